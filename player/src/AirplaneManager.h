// The show's one airplane container: creates and lists every airplane, holds
// the landmarks the main airplanes visit and the waypoint sequence they share,
// hands out flight levels and launches the background traffic at each cut.
#pragma once

#include <Engine/Timer.h>

#include <d3dx9.h>

#include <deque>
#include <string>
#include <vector>

class Airplane;
class MainAirplane;
class Object;
class Scene;

class AirplaneManager {
public:
    // One stop in the shared sequence; the landmark belongs to the scene, and the same one may
    // appear under several numbers.
    struct Waypoint {
        Object* controlPosition = nullptr;
        unsigned number = 0;
    };

    AirplaneManager();
    ~AirplaneManager();

    // The destructor deletes the airplanes, so a copy would delete them a second time.
    AirplaneManager(const AirplaneManager&) = delete;
    AirplaneManager& operator=(const AirplaneManager&) = delete;

    MainAirplane* AddMainAirplane(const std::string& name, Object* object);
    Airplane* AddDirigible(const std::string& name, Object* object);
    Airplane* AddFighter(const std::string& name, Object* object);
    Airplane* AddBomber(const std::string& name, Object* object);
    void AddMainControlPosition(Scene* scene, const std::string& name);
    void AddSecondaryControlPosition(Scene* scene, const std::string& name);

    // The control position of waypoint `number`; number moves on to the next.
    Object* GetWaypoint(Airplane* airplane, unsigned& number);
    void GenerateWaypoints(unsigned count);
    // Returns null when no landmark in the list is far enough from the previous one; a null
    // previous admits the whole list.
    Object* PickControlPosition(const std::vector<Object*>& list, Object* previous);
    void AssignMainFlightLevels();
    void SetNumBackgroundLevels(int count);
    void Update(Scene* scene);
    // The returned pointer stays owned by the manager and must not be deleted by the caller.
    Airplane* FindAirplane(const std::string& name) const;
    void SetTurnRadius(float radius);
    float GetTurnRadius() const { return turnRadius; }
    void SetChangeAltitudeInterval(float seconds);
    void DebugDraw();
    void DrawArea();

    const D3DXVECTOR3& GetAreaPosition() const { return areaPosition; }
    void SetAreaPosition(const D3DXVECTOR3& p) { areaPosition = p; }
    // Full edge lengths of the box DrawArea centres on the area position. Entry routes use the
    // radius instead, so the two must be kept in step by hand.
    const D3DXVECTOR3& GetAreaDimension() const { return areaDimension; }
    void SetAreaDimension(const D3DXVECTOR3& d) { areaDimension = d; }
    float GetAreaRadius() const { return areaRadius; }
    void SetAreaRadius(float r) { areaRadius = r; }
    float GetBaseAltitude() const { return baseAltitude; }
    void SetBaseAltitude(float a) { baseAltitude = a; }
    float GetLevelSpacing() const { return levelSpacing; }
    void SetLevelSpacing(float s) { levelSpacing = s; }
    float GetBackgroundLevelSpacing() const { return backgroundLevelSpacing; }
    void SetBackgroundLevelSpacing(float s) { backgroundLevelSpacing = s; }
    float GetBackgroundBaseHeight() const { return backgroundBaseHeight; }
    void SetBackgroundBaseHeight(float h) { backgroundBaseHeight = h; }
    // Only sets a flag: the launch happens in the next Update, and several requests before it
    // count as one.
    void RequestLaunch() { launchRequest = true; }
    bool IsLaunchRequested() const { return launchRequest; }

    size_t GetAirplaneCount() const { return airplanes.size(); }
    // The index is not checked and must be below the count; the same holds for GetMainAirplane.
    Airplane* GetAirplane(size_t i) const { return airplanes[i]; }
    size_t GetMainAirplaneCount() const { return mainAirplanes.size(); }
    MainAirplane* GetMainAirplane(size_t i) const { return mainAirplanes[i]; }
    MainAirplane* GetFirstMainAirplane() const { return mainAirplanes.empty() ? nullptr : mainAirplanes.front(); }
    const std::vector<MainAirplane*>& GetMainAirplanes() const { return mainAirplanes; }
    // Update reshuffles this list, so an index into it does not keep naming the same airplane.
    const std::vector<Airplane*>& GetBackgroundAirplanes() const { return backgroundAirplanes; }
    const std::deque<Waypoint>& GetWaypoints() const { return waypoints; }
    const std::vector<bool>& GetFreeBackgroundLevels() const { return freeBackgroundLevels; }

private:
    Airplane* AddBackgroundAirplane(const std::string& name, Object* object, const char* failure);

    D3DXVECTOR3 areaPosition{0.0f, 0.0f, 0.0f};
    D3DXVECTOR3 areaDimension{0.0f, 0.0f, 0.0f};
    float areaRadius = 0.0f;
    // New waypoints are appended at the back and old ones dropped from the front, so numbers rise
    // from front to back.
    std::deque<Waypoint> waypoints;
    std::vector<Object*> mainControlPositions;
    std::vector<Object*> secondaryControlPositions;
    std::vector<MainAirplane*> mainAirplanes;
    // The owning list, in the order of adding; the other two airplane lists only refer to its
    // entries.
    std::vector<Airplane*> airplanes;
    std::vector<Airplane*> backgroundAirplanes;
    float turnRadius = 700.0f;
    CLocalTimer localTimer;
    float baseAltitude = 300.0f;
    float levelSpacing = 30.0f;
    // Indexed by flight level, where true means free to hand out.
    std::vector<bool> freeBackgroundLevels;
    // Left at 0, all background levels would share the base height.
    float backgroundLevelSpacing = 0.0f;
    float backgroundBaseHeight = 0.0f;
    bool launchRequest = false;
};

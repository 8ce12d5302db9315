// One flying object of the show: a route, a speed, banking into turns and a
// transform written into the scene object that carries the model. Plain
// airplanes are the background traffic (fighters, bombers, the airship);
// MainAirplane adds the three airplanes the show films.
#pragma once

#include <Engine/Path.h>
#include <Engine/Timer.h>

// windows.h first: its GetObject macro then renames GetObject below the
// same way everywhere.
#include <windows.h>

#include <d3dx9.h>

#include <deque>
#include <string>
#include <vector>

class AirplaneManager;
class Object;
class Scene;

class Airplane {
public:
    Airplane(const std::string& name, Object* object, AirplaneManager* manager);
    virtual ~Airplane();

    Airplane(const Airplane&) = delete;
    Airplane& operator=(const Airplane&) = delete;

    // One frame of flight; the scene is the landscape scene (its camera is
    // what the main airplanes look at), unused here.
    virtual void Update(float dt, Scene* scene);
    virtual void DebugDraw();
    virtual void SetFlightLevel(int level) { flightLevel = level; }
    virtual int GetFlightLevel() const { return flightLevel; }

    // Launches a background airplane (and its escorts) across the flight area.
    void StartFlight();
    void BuildEntryRoute();
    // Flies another airplane's route at an offset: side (right of its heading),
    // forward and up.
    void FollowRouteOf(Airplane* other, const D3DXVECTOR3& offset);

    void SetVisible(bool value);
    void AddFollower(Airplane* follower);

    void UpdateRoll(float dt);
    float RollNoise(float timeOffset);
    void UpdateTransform();

    Object* GetObject() const { return object; }
    const D3DXVECTOR3& GetPosition() const { return position; }
    void SetPosition(const D3DXVECTOR3& p) { position = p; }
    const D3DXVECTOR3& GetDirection() const { return direction; }
    void SetDirection(const D3DXVECTOR3& d) { direction = d; }
    CPath& GetRoute() { return route; }
    float GetDistance() const { return distance; }
    void SetDistance(float d) { distance = d; }
    bool IsFlying() const { return flying; }
    bool IsVisible() const { return visible; }
    const std::string& GetName() const { return name; }
    AirplaneManager* GetManager() const { return manager; }
    float GetAltitude() const { return altitude; }
    void SetAltitude(float a) { altitude = a; }
    float GetSpeed() const { return speed; }
    void SetSpeed(float s) { speed = s; }
    float GetMinSpeed() const { return minSpeed; }
    void SetMinSpeed(float s) { minSpeed = s; }
    float GetMaxSpeed() const { return maxSpeed; }
    void SetMaxSpeed(float s) { maxSpeed = s; }
    void SetAcceleration(float a) { acceleration = a; }
    float GetCruisingSpeed() const { return cruisingSpeed; }
    void SetCruisingSpeed(float s) { cruisingSpeed = s; }
    void SetMaxDistanceToAirplane(float d) { maxDistanceToAirplane = d; }
    void SetMaxRoll(float degrees);
    void SetRollChangeSpeed(float degreesPerSecond);
    void SetRollFactor(float f) { rollFactor = f; }
    void SetRollOffset(float o) { rollOffset = o; }
    void SetRollNoiseFreq(float f) { rollNoiseFrequency = f; }
    void SetRollNoiseStrength(float s) { rollNoiseStrength = s; }
    float GetRoll() const { return roll; }
    float GetPitch() const { return pitch; }
    size_t GetFollowerCount() const { return followers.size(); }
    Airplane* GetFollower(size_t index) const { return followers[index]; }
    void SetLeader(Airplane* l) { leader = l; }
    Airplane* GetLeader() const { return leader; }
    float GetRemainingDistance();

protected:
    CLocalTimer localTimer;
    Object* object = nullptr;
    D3DXVECTOR3 direction{1.0f, 0.0f, 0.0f};
    D3DXVECTOR3 previousDirection{1.0f, 0.0f, 0.0f};
    D3DXVECTOR3 position{0.0f, 0.0f, 0.0f};
    float minSpeed = 60.0f;
    float maxSpeed = 180.0f;
    float speed = 80.0f;
    float cruisingSpeed = 80.0f;
    float acceleration = 10.0f;
    float maxDistanceToAirplane = 60.0f;
    AirplaneManager* manager = nullptr;
    CPath route;
    float distance = 0.0f;
    bool flying = false;
    float roll = 0.0f;
    float rollChange = 0.0f;
    float maxRoll = 0.6981317f;
    float rollFactor = 40.0f;
    float rollChangeSpeed = 0.8726647f;
    float rollOffset = 100.0f;
    float turnAngle = 0.0f;
    float rollNoiseFrequency = 0.0f;
    float rollNoiseStrength = 0.0f;
    std::deque<float> recentRollTargets;
    float pitch = 0.0f;
    std::string name;
    float altitude = 0.0f;
    std::vector<Airplane*> followers;
    Airplane* leader = nullptr;
    int flightLevel = -1;
    bool visible = false;
};

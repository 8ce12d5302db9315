// What the show films between two cuts: at each cut a shot mode, the main
// airplane to film and either one of the scene's animated cameras (grouped by
// the number in their names) or the one tracking camera, placed behind an
// airplane looking at a landmark or another airplane, or on the airplane's
// route looking ahead of it. While a tracking shot runs the camera follows
// its airplane and the look-at point wanders between nearby objects.
#pragma once

#include <Engine/Path.h>
#include <Engine/Timer.h>

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

class Airplane;
class Camera;
class MainAirplane;
class Object;
class Scene;

enum ShotMode : int32_t {
    ShotModeNone = 0,
    ShotModeTrackingHigh = 1, // behind the highest airplane, looking at a landmark or a background airplane
    ShotModeTrackingLow = 2, // behind the lowest airplane, looking at another main airplane
    ShotModeStaticHigh = 3, // on the highest airplane's route, above it
    ShotModeStaticLow = 4, // on the lowest airplane's route, near the ground
    ShotModeGroup = 5, // one of the scene's animated cameras
};

// What a cut produces.
struct CameraShot {
    Camera* camera = nullptr; // not owned; none: the scenes keep their camera
    float duration = 10.0f; // seconds
    int32_t group = 1; // group number of a group shot, -1 the tracking camera, 0 the cockpit
};

// One numbered group of the scene's animated cameras.
struct ShotGroup {
    std::vector<CameraShot> shots;
    std::vector<int32_t> useCounts; // one per shot
    int32_t current = -1; // the shot shown last, -1 before the first
    std::vector<int32_t> excluded; // indices not to be chosen

    // The least-shown shots other than the one shown last (that one alone
    // when nothing else is left).
    std::vector<int32_t> LeastUsedShots();
};

class AirplaneCameraDirector {
public:
    AirplaneCameraDirector();
    virtual ~AirplaneCameraDirector();

    AirplaneCameraDirector(const AirplaneCameraDirector&) = delete;
    AirplaneCameraDirector& operator=(const AirplaneCameraDirector&) = delete;

    void SetScenes(Scene* landscape, Scene* airplanes, Scene* airship);
    void SetTrackingCamera(Camera* camera);
    void AddFollowedAirplane(MainAirplane* airplane);
    void AddTrackingObject(Object* object);
    void AddTargetAirplane(Airplane* airplane);
    // Adds the shot to the group of its number; a number below 1 is no group.
    void AddShot(const CameraShot& shot);

    // At a cut: chooses the mode and sets up the next shot.
    CameraShot NextShot();
    // Every frame: the running shot's camera work (t in seconds).
    void UpdateShot(float t);
    // Whether the airplanes scene has been walked since anything in it last
    // moved: a tracking shot then finds its airplane where it is without a
    // walk of its own. The frame says so around its camera choice.
    void SetAirplanesSceneCurrent(bool current) { airplanesSceneCurrent = current; }

    // Settings (degrees where the name says angle).
    void SetHighOffset(float v) { highOffset = v; }
    void SetHighUpOffset(float v) { highUpOffset = v; }
    void SetLowOffset(float v) { lowOffset = v; }
    void SetLowDownOffset(float v) { lowDownOffset = v; }
    void SetHighShowTime(float v) { highShowTime = v; }
    void SetLowShowTime(float v) { lowShowTime = v; }
    void SetStaticShowTime(float v) { staticShowTime = v; }
    void SetStaticHighDirOffset(float v) { staticHighDirOffset = v; }
    void SetStaticHighUpOffset(float v) { staticHighUpOffset = v; }
    void SetStaticLowDirOffset(float v) { staticLowDirOffset = v; }
    void SetStaticLowDownOffset(float v) { staticLowDownOffset = v; }
    void SetHighMinAngle(float degrees) { highMinAngle = degrees / 57.295776f; }
    void SetLowMinAngle(float degrees) { lowMinAngle = degrees / 57.295776f; }
    void SetFocusMaxAngle(float degrees) { focusMaxAngle = degrees * 3.1415927f / 180.0f; }
    void SetFocusMaxDistance(float v) { focusMaxDistance = v; }
    void SetFocusTime(float v) { focusTime = v; }
    void SetChangeFocusTime(float v) { changeFocusTime = v; }
    void SetTrackingNoiseStrength(const D3DXVECTOR3& v) { trackingNoiseStrength = v; }
    void SetTrackingNoiseFrequency(const D3DXVECTOR3& v) { trackingNoiseFrequency = v; }
    void SetStaticNoiseStrength(const D3DXVECTOR3& v) { staticNoiseStrength = v; }
    void SetStaticNoiseFrequency(const D3DXVECTOR3& v) { staticNoiseFrequency = v; }
    void SetTrackingCameraNearPlane(float v);
    void SetTrackingCameraFarPlane(float v);

    float GetHighOffset() const { return highOffset; }
    float GetHighUpOffset() const { return highUpOffset; }
    float GetLowOffset() const { return lowOffset; }
    float GetLowDownOffset() const { return lowDownOffset; }
    float GetHighShowTime() const { return highShowTime; }
    float GetLowShowTime() const { return lowShowTime; }
    float GetStaticShowTime() const { return staticShowTime; }
    float GetStaticHighDirOffset() const { return staticHighDirOffset; }
    float GetStaticHighUpOffset() const { return staticHighUpOffset; }
    float GetStaticLowDirOffset() const { return staticLowDirOffset; }
    float GetStaticLowDownOffset() const { return staticLowDownOffset; }
    float GetHighMinAngle() const { return highMinAngle; } // radians
    float GetLowMinAngle() const { return lowMinAngle; }
    float GetFocusMaxAngle() const { return focusMaxAngle; }
    float GetFocusMaxDistance() const { return focusMaxDistance; }
    float GetFocusTime() const { return focusTime; }
    float GetChangeFocusTime() const { return changeFocusTime; }
    const D3DXVECTOR3& GetTrackingNoiseStrength() const { return trackingNoiseStrength; }
    const D3DXVECTOR3& GetTrackingNoiseFrequency() const { return trackingNoiseFrequency; }
    const D3DXVECTOR3& GetStaticNoiseStrength() const { return staticNoiseStrength; }
    const D3DXVECTOR3& GetStaticNoiseFrequency() const { return staticNoiseFrequency; }

    ShotMode GetMode() const { return mode; }
    void SetMode(ShotMode m) { mode = m; }
    MainAirplane* GetAirplane() const { return airplane; }
    void SetAirplane(MainAirplane* a) { airplane = a; }
    Object* GetTarget() const { return target; }
    const CameraShot& GetTrackingShot() const { return trackingShot; }
    Camera* GetTrackingCamera() const { return trackingShot.camera; }
    const std::vector<ShotGroup*>& GetGroups() const { return groups; }
    int32_t GetGroupIndex() const { return groupIndex; }
    int32_t GetGroupShotCount() const { return groupShotCount; }
    const std::vector<MainAirplane*>& GetFollowedAirplanes() const { return followedAirplanes; }
    const std::vector<Object*>& GetTrackingObjects() const { return trackingObjects; }
    const std::vector<Airplane*>& GetTargetAirplanes() const { return targetAirplanes; }
    const std::vector<Object*>& GetFocusCandidates() const { return focusCandidates; }
    Object* GetFocusObject() const { return focusObject; }
    Object* GetNextFocusObject() const { return nextFocusObject; }
    void SetFocusObject(Object* o) { focusObject = o; }
    float GetFocusBlend() const { return focusBlend; }
    float GetFocusTimer() const { return focusTimer; }
    const D3DXVECTOR3& GetLookAt() const { return lookAt; }
    float GetRouteDistance() const { return routeDistance; }
    float GetHeight() const { return height; }
    CLocalTimer& GetTimer() { return timer; }

    // The first choice of a run is always a group shot; tests start runs.
    static void ResetFirstShot() { s_FirstShot = true; }

protected:
    void ResetShotState();
    ShotMode ChooseMode();
    CameraShot GroupShot();
    void AdvanceGroupIndex();
    void ShuffleGroups();
    void MoveCameraToAirplane(Camera* camera, MainAirplane* chosen);
    MainAirplane* HighestAirplane() const;
    MainAirplane* LowestAirplane() const;
    bool ChooseHighTrackingTarget();
    bool ChooseLowTrackingTarget();
    void SetUpStaticShot();
    void UpdateFocus(float t);
    Object* ChooseNextFocusObject();
    void PlaceTrackingCamera(float offset, float verticalOffset);
    void UpdateStaticShot(float t);
    D3DXVECTOR3 Noise(const D3DXVECTOR3& strength, const D3DXVECTOR3& frequency, float scale);

    int32_t groupShotCount = 0;
    std::vector<ShotGroup*> groups; // index = group number - 1; null while a number has no camera
    Scene* landscapeScene = nullptr;
    Scene* airplanesScene = nullptr;
    Scene* airshipScene = nullptr;
    bool airplanesSceneCurrent = false;
    int32_t groupIndex = 0;
    ShotMode mode = ShotModeNone;
    CameraShot trackingShot;
    MainAirplane* airplane = nullptr;
    Object* target = nullptr;
    float highShowTime = 10.0f;
    float lowShowTime = 10.0f;
    float highOffset = 0.0f;
    float highUpOffset = 0.0f;
    float highMinAngle = 0.0f;
    float lowOffset = 0.0f;
    float lowDownOffset = 0.0f;
    float lowMinAngle = 0.0f;
    CPath route;
    float routeDistance = 0.0f;
    float height = 0.0f;
    float staticShowTime = 10.0f;
    float staticHighDirOffset = 0.0f;
    float staticHighUpOffset = 0.0f;
    float staticLowDirOffset = 0.0f;
    float staticLowDownOffset = 0.0f;
    std::vector<MainAirplane*> followedAirplanes;
    std::vector<Object*> trackingObjects;
    std::vector<Airplane*> targetAirplanes;
    D3DXVECTOR3 trackingNoiseStrength { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 trackingNoiseFrequency { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 staticNoiseStrength { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 staticNoiseFrequency { 0.0f, 0.0f, 0.0f };
    std::vector<Object*> focusCandidates;
    float focusMaxDistance = 0.0f;
    float focusMaxAngle = 0.0f;
    float focusTime = 0.0f;
    float focusTimer = 0.0f;
    float changeFocusTime = 0.0f;
    float focusBlend = 0.0f;
    Object* focusObject = nullptr;
    Object* nextFocusObject = nullptr;
    D3DXVECTOR3 lookAt { 0.0f, 0.0f, 0.0f };
    CLocalTimer timer;

    static bool s_FirstShot;
};

// The airplanes the show is about: they fly from landmark to landmark on
// generated routes, keep formation with the first one, swap flight levels,
// run their engines and animate their parts and engine sounds.
#pragma once

#include "Airplane.h"
#include "EngineSoundParams.h"
#include "InvisibleDraws.h"

#include <string>
#include <unordered_map>
#include <vector>

class Camera;
class GeomObject;

class MainAirplane : public Airplane {
public:
    // One animated part: the object and its local matrix when it was found.
    struct PartRecord {
        Object* object = nullptr;
        D3DXMATRIX rest;
    };
    struct EngineRecord {
        Object* object = nullptr;
        D3DXVECTOR3 pivot{0.0f, 0.0f, 0.0f};
    };
    struct NoisePair {
        float timeOffset = 0.0f;
        float factor = 1.0f;
    };

    MainAirplane(const std::string& name, Object* object, AirplaneManager* manager);
    ~MainAirplane() override;

    void Update(float dt, Scene* scene) override;
    void DebugDraw() override;
    void SetFlightLevel(int level) override;
    int GetFlightLevel() const override { return flightLevel; }

    void InitFlightLevel(int level);
    void GoToNextWaypoint();
    // Builds the route from P around A toward the midpoint M; B is replaced
    // by the random offset drawn for the new target.
    void BuildRoute(const D3DXVECTOR3& P, const D3DXVECTOR3& A, const D3DXVECTOR3& M, D3DXVECTOR3& B);
    void UpdateSpeed(float dt);
    void UpdateAltitude(float dt);
    bool CanSwapLevelWith(MainAirplane* other);
    void UpdatePitch(float dt);
    void UpdateRPM(float dt);
    void UpdateControlSurfaces(float dt);
    void UpdatePropellerBlur(Scene* scene);
    void UpdateEngineSounds(Scene* scene);

    // Parts, propellers, pilot and engine.
    void SetParts(Scene* scene, const std::string& leftAileron1, const std::string& leftAileron2,
        const std::string& rightAileron1, const std::string& rightAileron2, const std::string& elevator,
        const std::string& rudder, const std::string& engine);
    void SetPropellerSet(int set, const std::vector<GeomObject*>& objects);
    void SetSideBillboard(GeomObject* billboard)
    {
        sideBillboard = billboard;
        propellerQueued.clear();
    }
    GeomObject* GetSideBillboard() const { return sideBillboard; }
    void SetEngineDummy(Object* dummy) { engineDummy = dummy; }
    Object* GetEngineDummy() const { return engineDummy; }
    void SetCockpitCamera(Camera* camera) { cockpitCamera = camera; }
    Camera* GetCockpitCamera() const { return cockpitCamera; }
    void SetYawDummy(Object* dummy) { yawDummy = dummy; }
    Object* GetYawDummy() const { return yawDummy; }
    void SetPilotObjects(GeomObject* pilotObject, GeomObject* joystick1, GeomObject* joystick2);
    GeomObject* GetPilot() const { return pilot; }
    void SetPilotVisible(bool value);
    void SetScrewStartDisappearAngle(float degrees);
    void SetScrewDisappearAngle(float degrees);
    void SetBBStartAppearAngle(float degrees);
    void SetBBAppearAngle(float degrees);
    static void SetPartsAlpha(const std::vector<GeomObject*>& objects, float alpha);
    // The scene the propellers are drawn in: a blade set or billboard whose
    // alpha lets no pixel through leaves its render queue until it shows
    // again.
    void SetDrawingScene(Scene* scene)
    {
        drawingScene = scene;
        propellerQueued.clear();
    }
    // Lets go of the propellers' textures read for that (before the device
    // goes); they are read again when next needed.
    void ForgetPropellerTextures()
    {
        propellerVerdicts.clear();
        propellerTextures.Clear();
    }
    // The engine sound's frequency for an RPM before the noise is added.
    static float EngineSoundBaseFrequency(const EngineSoundParams& params, float rpm);

    // Tuning.
    void SetTurnRadius(float r) { turnRadius = r; }
    float GetTurnRadius() const { return turnRadius; }
    void SetAltitudeSpeed(float s) { altitudeSpeed = s; }
    float GetAltitudeSpeed() const { return altitudeSpeed; }
    void SetChangeAltitudeInterval(float seconds);
    void SetMaxPitch(float degrees);
    void SetPitchSpeed(float degreesPerSecond);
    void SetNotFilmed(bool value) { notFilmed = value; }
    bool IsNotFilmed() const { return notFilmed; }
    void SetMinRPM(float v) { minRPM = v; }
    float GetMinRPM() const { return minRPM; }
    void SetMaxRPM(float v) { maxRPM = v; }
    float GetMaxRPM() const { return maxRPM; }
    void SetWorkingRPM(float v) { workingRPM = v; rpm = v; }
    float GetWorkingRPM() const { return workingRPM; }
    void SetRPMAcceleration(float v) { rpmAcceleration = v; }
    float GetRPMAcceleration() const { return rpmAcceleration; }
    void SetRPMDeceleration(float v) { rpmDeceleration = v; }
    float GetRPMDeceleration() const { return rpmDeceleration; }
    void SetMaxRPMDecreaseSpeed(float v) { maxRPMDecreaseSpeed = v; }
    float GetMaxRPMDecreaseSpeed() const { return maxRPMDecreaseSpeed; }
    void SetMaxRPMIncreaseSpeed(float v) { maxRPMIncreaseSpeed = v; }
    float GetMaxRPMIncreaseSpeed() const { return maxRPMIncreaseSpeed; }
    float GetRPM() const { return rpm; }
    float GetTargetSpeed() const { return targetSpeed; }
    float GetTargetAltitude() const { return targetAltitude; }
    float GetVerticalSpeed() const { return verticalSpeed; }
    int GetPreviousFlightLevel() const { return previousFlightLevel; }
    float GetAltitudeChangeCooldown() const { return altitudeChangeCooldown; }
    float GetTargetRPM() const { return targetRPM; }
    Object* GetCurrentTarget() const { return currentTarget; }
    unsigned GetWaypointNumber() const { return waypointNumber; }
    const std::vector<D3DXVECTOR3>& GetKeyPoints() const { return keyPoints; }

    // Control-surface tuning (radians; the tuning converts from degrees).
    float elevatorRotationSpeed = 3.14159265f;
    float elevatorAngle = 0.0f;
    float elevatorMaxUp = 0.0f;
    float elevatorMaxDown = 0.0f;
    float aileronRotationSpeed = 3.14159265f;
    float aileronAngle = 0.0f;
    float aileronMaxRotation = 0.0f;
    NoisePair aileronNoise;
    NoisePair tailNoise;
    NoisePair flapsNoise;

protected:
    // GoToNextWaypoint; false (nothing changed) when the manager has no
    // waypoint to give.
    bool TakeNextWaypoint();

    Object* currentTarget = nullptr;
    unsigned waypointNumber = 0;
    D3DXVECTOR3 targetOffset{0.0f, 0.0f, 0.0f};
    float turnRadius = 700.0f;
    float offsetRadius = 200.0f;
    std::vector<D3DXVECTOR3> keyPoints;
    float targetSpeed = 0.0f;

    // left aileron 1, left aileron 2, right aileron 1, right aileron 2,
    // elevator, rudder
    PartRecord parts[6];
    EngineRecord engine;
    float engineAngle = 0.0f;
    float engineUpdateTimer = 0.0f;

    float previousAltitude = 0.0f;
    float altitudeSpeed = 5.0f;
    float verticalSpeed = 0.0f;
    float previousVerticalSpeed = 0.0f;
    float targetAltitude = 0.0f;
    int previousFlightLevel = -1;
    bool notFilmed = true;
    float altitudeChangeInterval = 0.0f;
    float altitudeChangeCooldown = 0.0f;
    float maxPitch = 0.0f;
    float pitchSpeed = 0.0f;

    float minRPM = 500.0f;
    float maxRPM = 1000.0f;
    float workingRPM = 700.0f;
    float rpm = 700.0f;
    float rpmAcceleration = 100.0f;
    float rpmDeceleration = 100.0f;
    float rpmRate = 0.0f;
    float maxRPMDecreaseSpeed = 100.0f;
    float maxRPMIncreaseSpeed = 100.0f;
    float targetRPM = 700.0f;

    std::vector<GeomObject*> propellerSets[3];
    GeomObject* sideBillboard = nullptr;
    Scene* drawingScene = nullptr;
    CTextureAlphaCache propellerTextures;
    // Whether a material draws nothing, by material, transparency and
    // texture-factor alpha (made from propellerTextures).
    MaterialVerdicts propellerVerdicts;
    // Whether each propeller part is in the drawing scene's render queue, as
    // found the first time (a search through the whole queue) and kept since
    // by putting it in or taking it out: the queue is searched again only
    // when a part's verdict changes.
    std::unordered_map<GeomObject*, bool> propellerQueued;
    // Sets the propeller part's alpha and keeps it in the drawing scene's
    // render queue only while it can show.
    void SetPropellerAlpha(GeomObject* object, float alpha);
    Object* engineDummy = nullptr;
    Camera* cockpitCamera = nullptr;
    float screwStartDisappearAngle = 0.0f;
    float screwDisappearAngle = 0.0f;
    float bbStartAppearAngle = 0.0f;
    float bbAppearAngle = 0.0f;
    GeomObject* pilot = nullptr;
    GeomObject* joystick1 = nullptr;
    GeomObject* joystick2 = nullptr;
    Object* yawDummy = nullptr;

public:
    // Each record draws its three noise seeds from rand() as it is made: the
    // records come last, after the target offset has taken its two draws.
    EngineSoundParams outsideEngineSound;
    EngineSoundParams cockpitEngineSound;
};

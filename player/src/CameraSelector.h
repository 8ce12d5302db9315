// The clock of the cuts over the camera director: a shot stays on screen for
// its duration, the picture fades to black before a cut and back after it,
// the new camera's key-frame animation is stretched over exactly the shot,
// and at a cut the picture can go over to the cockpit look-around camera.
#pragma once

#include "CameraDirector.h"

class StaticControlledCamera;

class CameraSelector : public AirplaneCameraDirector {
public:
    CameraSelector();
    ~CameraSelector() override;

    // The camera to draw this frame (none before the first shot has one);
    // cuts when the shot's time is up.
    Camera* Update();
    // 0 black, 1 the full picture: eased fades before and after each cut.
    float GetBrightness();
    // Asks for the cockpit view (a camera) or for leaving it (null); the
    // change happens at the next cut, which comes at most a black time later.
    void SetCockpitCamera(StaticControlledCamera* camera);
    StaticControlledCamera* GetCockpitCamera() const { return cockpitCamera; }
    void SetBlackTime(float seconds) { blackTime = seconds; }
    float GetBlackTime() const { return blackTime; }

    bool IsSwitched() const { return switched; }
    int32_t GetSwitchCount() const { return switchCount; }
    float GetSwitchTime() const { return switchTime; }
    const CameraShot& GetCurrentShot() const { return currentShot; }

private:
    CameraShot currentShot;
    float switchTime = 0.0f; // on the director's timer
    int32_t switchCount = 0;
    float blackTime = 1.0f;
    bool switched = false;
    StaticControlledCamera* cockpitCamera = nullptr;
    CameraShot cockpitShot { nullptr, 3.4028235e38f, 0 };
};

// The orbit camera: a controlled camera kept at a fixed distance from one
// airplane. The user turns it with the controlled camera's keys and mouse;
// it stands that distance back along its viewing direction, so it always
// looks at the airplane.
#pragma once

#include <Engine/ControlledCamera.h>

class MainAirplane;

class alignas(16) AirplaneRoundControlledCamera : public CControlledCamera {
public:
    AirplaneRoundControlledCamera();
    ~AirplaneRoundControlledCamera() override;

    // The one orbit camera, created on first use with its 20 ms control timer.
    static AirplaneRoundControlledCamera* Instance();
    // Replaces the orbit camera; a different previous one is deleted.
    static void SetInstance(AirplaneRoundControlledCamera* camera);

    void SetAirplane(MainAirplane* value) { airplane = value; }
    MainAirplane* GetAirplane() const { return airplane; }
    void SetOffset(float value) { offset = value; }
    float GetOffset() const { return offset; }
    void SetEnabled(bool value) { enabled = value; }
    bool IsEnabled() const { return enabled; }

    const float* GetPosition() override;
    void UpdateView() override;
    void UpdateControl() override;
    bool IsControlKey(int virtualKey) override;

private:
    MainAirplane* airplane = nullptr;
    float offset = 0.0f;
    bool enabled = true;
};

// The keys the orbit and cockpit cameras steer with: those of the free camera
// without the right and middle mouse buttons and Shift, and in letter mode
// without the arrow keys.
bool IsShowCameraControlKey(int virtualKey, bool letterKeys);

// The cockpit look-around camera: placed by a reference camera (the filmed
// airplane's cockpit camera) and turned by the mouse alone, left and right
// without limit and up and down within a cone.
#pragma once

#include <Engine/ControlledCamera.h>

#include <cstdint>

class alignas(16) StaticControlledCamera : public CControlledCamera {
public:
    StaticControlledCamera();
    ~StaticControlledCamera() override;

    // The one cockpit camera, created on first use with its 20 ms control timer.
    static StaticControlledCamera* Instance();
    // The cockpit camera if one exists (creates none).
    static StaticControlledCamera* GetInstance();
    // Replaces the cockpit camera; a different previous one is deleted.
    static void SetInstance(StaticControlledCamera* camera);

    void SetReferenceCamera(Camera* camera) { referenceCamera = camera; }
    Camera* GetReferenceCamera() const { return referenceCamera; }
    // How far the view may turn down (up) from level is 90 degrees less
    // this angle.
    void SetBottomConeAngle(float degrees) { bottomConeAngle = degrees / 57.295776f; }
    void SetTopConeAngle(float degrees) { topConeAngle = degrees / 57.295776f; }
    float GetBottomConeAngle() const { return bottomConeAngle; }
    float GetTopConeAngle() const { return topConeAngle; }
    void SetEnabled(bool value) { enabled = value; }
    bool IsEnabled() const { return enabled; }
    void ResetAngles()
    {
        yaw = 0.0f;
        pitch = 0.0f;
    }
    float GetYaw() const { return yaw; }
    float GetPitch() const { return pitch; }

    const float* GetPosition() override;
    void UpdateView() override;
    // Every 20 ms: the mouse motion since the last tick turns the view.
    void UpdateControl() override;
    bool IsControlKey(int virtualKey) override;

private:
    Camera* referenceCamera = nullptr;
    float bottomConeAngle = 0.0f;
    float topConeAngle = 0.0f;
    int32_t lastMouseTotals[4] = {};
    bool enabled = true;
};

/*
 * Turns mouse movement into a look-around view from a reference camera's position, through one
 * shared camera object. Instance creates the object and starts a 20 ms timer, whose ticks add the
 * movement to yaw and pitch while the camera is enabled. UpdateView then limits the pitch and
 * combines the angles with the reference camera's matrix. The timer has no window, so it ticks
 * only while the creating thread dispatches messages.
 */
#include "StaticControlledCamera.h"

#include <windows.h>

#include "AirplaneRoundControlledCamera.h"

#include <Engine/DirectInputMouse.h>
#include <Engine/Object.h>

#include <algorithm>
#include <cstring>

namespace {

StaticControlledCamera* s_Instance = nullptr;

void CALLBACK PollCockpitCamera(HWND, UINT, UINT_PTR, DWORD)
{
    // The timer keeps running after SetInstance(nullptr) has deleted the camera.
    if (s_Instance)
        s_Instance->UpdateControl();
}

constexpr float HalfPi = 1.5707964f;
// A mouse count turns the view by this many radians.
constexpr float RadiansPerCount = 0.002f;
constexpr float PitchLimit = 1.5607964f; // a hundredth short of straight up or down

} // namespace

StaticControlledCamera::StaticControlledCamera()
{
    // Never writes the free camera's saved states.
    saveStatesOnExit = false;
}

StaticControlledCamera::~StaticControlledCamera()
{
    if (parent)
        parent->RemoveChild(this);
}

StaticControlledCamera* StaticControlledCamera::Instance()
{
    if (!s_Instance) {
        s_Instance = new StaticControlledCamera();
        SetTimer(nullptr, 0, 20, PollCockpitCamera);
    }
    return s_Instance;
}

// Unlike Instance, creates nothing and may return null.
StaticControlledCamera* StaticControlledCamera::GetInstance()
{
    return s_Instance;
}

// Takes ownership: the old camera is deleted, so the new one must come from new. Passing the
// current one changes nothing, or it would be deleted while still in use.
void StaticControlledCamera::SetInstance(StaticControlledCamera* camera)
{
    if (s_Instance == camera)
        return;
    delete s_Instance;
    s_Instance = camera;
}

const float* StaticControlledCamera::GetPosition()
{
    return referenceCamera ? referenceCamera->GetPosition() : Camera::GetPosition();
}

void StaticControlledCamera::UpdateControl()
{
    if (!enabled)
        return;
    const int32_t* totals = DirectInputMouse::GetInstance()->Poll();
    // Poll returns running totals, so the movement is the difference from the last tick; 100
    // counts turn the view by 0.2 radians.
    const int32_t dx = totals[0] - lastMouseTotals[0];
    const int32_t dy = totals[1] - lastMouseTotals[1];
    std::memcpy(lastMouseTotals, totals, sizeof lastMouseTotals);
    yaw += float(dx) * RadiansPerCount;
    pitch = std::clamp(pitch + float(dy) * RadiansPerCount, -PitchLimit, PitchLimit);
}

void StaticControlledCamera::UpdateView()
{
    // A bottomConeAngle of 0.5 caps the pitch at about 1.07 radians; topConeAngle bounds the other
    // side likewise.
    pitch = std::min(pitch, HalfPi - bottomConeAngle);
    pitch = std::max(pitch, -(HalfPi - topConeAngle));
    if (referenceCamera) {
        // The turn happens in the reference camera's own frame: around the
        // cockpit position, following the airplane.
        D3DXMATRIX turn;
        D3DXMatrixRotationYawPitchRoll(&turn, -yaw, -pitch, 0.0f);
        // The turn stands on the left, so it applies first, and it has no translation, so the
        // position stays the reference camera's.
        worldMatrix = turn * referenceCamera->GetWorldMatrix();
    }
    Camera::UpdateView();
}

bool StaticControlledCamera::IsControlKey(int key)
{
    return IsShowCameraControlKey(key, wasdKeys);
}

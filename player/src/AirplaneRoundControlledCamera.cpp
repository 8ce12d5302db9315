/*
 * Keeps one shared orbit camera and drives it from a thread timer. Each tick passes through
 * UpdateControl, while UpdateView places the camera from the current view matrix and the
 * airplane's position. The timer starts with the camera that Instance creates, and its callback
 * runs from the message loop of the thread that made that call.
 */
#include "AirplaneRoundControlledCamera.h"

// Before the airplane headers: the system's GetObject macro renames their
// accessor the same way in declaration and use.
#include <windows.h>

#include "MainAirplane.h"

#include <Engine/Object.h>

namespace {

AirplaneRoundControlledCamera* s_Instance = nullptr;

void CALLBACK PollOrbitCamera(HWND, UINT, UINT_PTR, DWORD)
{
    // SetInstance(nullptr) deletes the camera while the timer keeps ticking, so a tick may find
    // none.
    if (s_Instance)
        s_Instance->UpdateControl();
}

} // namespace

bool IsShowCameraControlKey(int key, bool letterKeys)
{
    if (key == 0xFF || (key >= '0' && key <= '9') || key == 1 || key == 0x11 || key == 0x14)
        return true;
    // The letters and the arrow keys exclude each other: 'W' counts only with letterKeys, 0x26
    // only without.
    if (letterKeys)
        return key == 'A' || key == 'D' || key == 'F' || key == 'R' || key == 'S' || key == 'W';
    return key == 0x23 || (key >= 0x25 && key <= 0x28) || key == 0x2D;
}

AirplaneRoundControlledCamera::AirplaneRoundControlledCamera()
{
    // Never writes the free camera's saved states.
    saveStatesOnExit = false;
}

AirplaneRoundControlledCamera::~AirplaneRoundControlledCamera()
{
    // Detached first, or the parent would keep a pointer to a deleted child.
    if (parent)
        parent->RemoveChild(this);
}

AirplaneRoundControlledCamera* AirplaneRoundControlledCamera::Instance()
{
    if (!s_Instance) {
        s_Instance = new AirplaneRoundControlledCamera();
        SetTimer(nullptr, 0, 20, PollOrbitCamera);
    }
    return s_Instance;
}

void AirplaneRoundControlledCamera::SetInstance(AirplaneRoundControlledCamera* camera)
{
    // Without this test, passing the current camera would delete it and then store the dead
    // pointer.
    if (s_Instance == camera)
        return;
    delete s_Instance;
    s_Instance = camera;
}

const float* AirplaneRoundControlledCamera::GetPosition()
{
    return Camera::GetPosition();
}

void AirplaneRoundControlledCamera::UpdateView()
{
    // Without an airplane the camera stays where it was.
    if (airplane && airplane->GetObject()) {
        const float* t = airplane->GetObject()->GetPosition();
        // The matrix's third column is the viewing direction in the world. With the airplane at
        // (100, 200, 50), direction (0, 1, 0) and offset 30, p is (100, 170, 50) and position,
        // with y and z swapped, (100, 50, 170).
        D3DXVECTOR3 f(viewMatrix._13, viewMatrix._23, viewMatrix._33);
        D3DXVec3Normalize(&f, &f);
        const D3DXVECTOR3 p = D3DXVECTOR3(t[0], t[1], t[2]) - f * offset;
        position = D3DXVECTOR3(p.x, p.z, p.y);
        Camera::SetPosition(p);
    }
    CControlledCamera::UpdateView();
}

void AirplaneRoundControlledCamera::UpdateControl()
{
    if (enabled)
        CControlledCamera::UpdateControl();
}

bool AirplaneRoundControlledCamera::IsControlKey(int key)
{
    return IsShowCameraControlKey(key, wasdKeys);
}

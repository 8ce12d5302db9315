// What the camera tests share: the deterministic frame clock, the baked
// airplanes pack loaded into a scene without a device, hand-placed airplanes,
// a scripted mouse, and the log.
#pragma once

// First: the system's GetObject macro then renames the airplanes' accessor
// alike in their declaration and in the tests.
#include "LogCapture.h"
#include <windows.h>

#include "AirplaneManager.h"
#include "AirplaneRoundControlledCamera.h"
#include "MainAirplane.h"
#include "StaticControlledCamera.h"

#include <Engine/Camera.h>
#include <Engine/DirectInputMouse.h>
#include <Engine/Log.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/Timer.h>

#include <d3d9_fakes.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace camera_test {

constexpr float kStep = 0.02f; // seconds per simulated frame

// The deterministic clock of the testing mode, at a known time.
inline void StartClock()
{
    SetDeterministicTimeMode();
    GetGlobalTimer()->SetSpeed(kStep);
    GetGlobalTimer()->SetTime(0.0f);
}

// A fixture base that starts the deterministic clock before the fixture's
// members (airplanes, directors) take it as their parent clock.
struct ClockFirst {
    ClockFirst() { StartClock(); }
};

// Lines the program log got since construction.
using LogCapture = test_support::LogCapture;

// The baked content folder mounted in front of the main storage.
class ContentMount {
public:
    ContentMount()
        : disk(AEROLUME_CONTENT_DIR)
    {
        GetMainStorage()->AddStorage(&disk, true);
    }
    ~ContentMount() { GetMainStorage()->RemoveStorage(&disk); }

private:
    Storage::CDiskStorage disk;
};

// A scene loaded from one of the baked packs, without a device: the objects,
// cameras and their key frames are what the camera code works with.
inline std::unique_ptr<Scene> LoadPack(const std::string& name)
{
    ContentMount mount;
    auto scene = std::make_unique<Scene>(nullptr);
    scene->Load(name, nullptr);
    scene->GetRoot()->Update();
    return scene;
}

// An object at a world position (a child of no one).
inline std::unique_ptr<Object> ObjectAt(const std::string& name, float x, float y, float z)
{
    auto object = std::make_unique<Object>(name);
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    object->SetLocalMatrix(m);
    object->SetWorldMatrix(m);
    return object;
}

inline void MoveObject(Object* object, float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    object->SetLocalMatrix(m);
    object->SetWorldMatrix(m);
}

// A main airplane whose model sits at a place, with a flight level.
struct PlacedAirplane {
    std::unique_ptr<Object> body;
    std::unique_ptr<MainAirplane> airplane;

    PlacedAirplane(const std::string& name, float x, float y, float z, int level, AirplaneManager* manager = nullptr)
        : body(ObjectAt(name, x, y, z))
        , airplane(std::make_unique<MainAirplane>(name, body.get(), manager))
    {
        airplane->SetPosition(D3DXVECTOR3(x, y, z));
        airplane->SetFlightLevel(level);
    }
    void MoveTo(float x, float y, float z)
    {
        MoveObject(body.get(), x, y, z);
        airplane->SetPosition(D3DXVECTOR3(x, y, z));
    }
};

// A mouse whose relative motion the test scripts: each read reports the
// motion queued since the previous read.
class ScriptedMouse : public d3d9_fakes::Unknown<IDirectInputDevice8A> {
public:
    LONG dx = 0, dy = 0, dz = 0;
    int reads = 0;
    bool failing = false; // reads fail as with a device not acquired

    void Move(LONG x, LONG y, LONG z = 0)
    {
        dx += x;
        dy += y;
        dz += z;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD size, LPVOID data) override
    {
        ++reads;
        if (failing)
            return DIERR_NOTACQUIRED;
        if (size != sizeof(DIMOUSESTATE))
            return E_INVALIDARG;
        DIMOUSESTATE state {};
        state.lX = dx;
        state.lY = dy;
        state.lZ = dz;
        dx = dy = dz = 0;
        *static_cast<DIMOUSESTATE*>(data) = state;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DIDEVCAPS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(REFGUID, DIPROPHEADER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProperty(REFGUID, const DIPROPHEADER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Acquire() override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE Unacquire() override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, DIDEVICEOBJECTDATA*, LPDWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectInfo(DIDEVICEOBJECTINSTANCEA*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceInfo(DIDEVICEINSTANCEA*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID, const DIEFFECT*, IDirectInputEffect**, LPUNKNOWN) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKA, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEffectInfo(DIEFFECTINFOA*, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Poll() override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, const DIDEVICEOBJECTDATA*, LPDWORD, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCSTR, DWORD, DIFILEEFFECT*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BuildActionMap(DIACTIONFORMATA*, LPCSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActionMap(DIACTIONFORMATA*, LPCSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetImageInfo(DIDEVICEIMAGEINFOHEADERA*) override { return E_NOTIMPL; }
};

// Installs a scripted mouse as the program's reader for one test; the
// camera singletons the test made go with it.
class ScriptedMouseReader {
public:
    ScriptedMouseReader()
        : mouse(new ScriptedMouse())
    {
        mouse->AddRef(); // ours, beside the reader's
        DirectInputMouse::SetInstance(new DirectInputMouse(mouse));
    }
    ~ScriptedMouseReader()
    {
        DirectInputMouse::SetInstance(nullptr);
        mouse->Release();
    }
    ScriptedMouse* mouse;
};

// Deletes the camera singletons a test made, before its scenes go.
inline void ForgetCameraSingletons()
{
    StaticControlledCamera::SetInstance(nullptr);
    AirplaneRoundControlledCamera::SetInstance(nullptr);
    if (CControlledCamera* free = CControlledCamera::GetInstance()) {
        free->SetSaveStatesOnExit(false);
        CControlledCamera::SetInstance(nullptr);
    }
}

} // namespace camera_test

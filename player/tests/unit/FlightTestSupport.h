// What the flight tests share: the deterministic frame clock started before
// any object exists, scenes of plain dummies built in memory, the baked packs
// loaded on the recording device, log capture, and access to the airplanes'
// inner state for the cases that set it up directly.
#pragma once

#include "LogCapture.h"
#include "Airplane.h"
#include "AirplaneManager.h"
#include "MainAirplane.h"

#include <Engine/BufferManager.h>
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/Timer.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace flight_test {

constexpr float kPi = 3.14159265358979f;
constexpr float kStep = 0.02f; // seconds per simulated frame

inline float Degrees(float radians)
{
    return radians * 180.0f / kPi;
}

inline D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

inline float HorizontalDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

inline D3DXMATRIX Translation(const D3DXVECTOR3& p)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, p.x, p.y, p.z);
    return m;
}

inline bool NearMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance = 1e-4f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) > tolerance)
                return false;
    return true;
}

using LogCapture = test_support::LogCapture;

// The airplanes' protected state, reached the way a derived class may.
struct AirplaneAccess : Airplane {
    static float& Roll(Airplane& a) { return a.*(&AirplaneAccess::roll); }
    static float& RollChange(Airplane& a) { return a.*(&AirplaneAccess::rollChange); }
    static float& MaxRoll(Airplane& a) { return a.*(&AirplaneAccess::maxRoll); }
    static float& TurnAngle(Airplane& a) { return a.*(&AirplaneAccess::turnAngle); }
    static D3DXVECTOR3& PreviousDirection(Airplane& a) { return a.*(&AirplaneAccess::previousDirection); }
    static bool& Flying(Airplane& a) { return a.*(&AirplaneAccess::flying); }
    static float& Pitch(Airplane& a) { return a.*(&AirplaneAccess::pitch); }
};

struct MainAirplaneAccess : MainAirplane {
    static Object*& CurrentTarget(MainAirplane& a) { return a.*(&MainAirplaneAccess::currentTarget); }
    static unsigned& WaypointNumber(MainAirplane& a) { return a.*(&MainAirplaneAccess::waypointNumber); }
    static D3DXVECTOR3& TargetOffset(MainAirplane& a) { return a.*(&MainAirplaneAccess::targetOffset); }
    static float& OffsetRadius(MainAirplane& a) { return a.*(&MainAirplaneAccess::offsetRadius); }
    static float& TargetAltitude(MainAirplane& a) { return a.*(&MainAirplaneAccess::targetAltitude); }
    static float& PreviousAltitude(MainAirplane& a) { return a.*(&MainAirplaneAccess::previousAltitude); }
    static float& VerticalSpeed(MainAirplane& a) { return a.*(&MainAirplaneAccess::verticalSpeed); }
    static float& PreviousVerticalSpeed(MainAirplane& a) { return a.*(&MainAirplaneAccess::previousVerticalSpeed); }
    static float& Cooldown(MainAirplane& a) { return a.*(&MainAirplaneAccess::altitudeChangeCooldown); }
    static float& EngineAngle(MainAirplane& a) { return a.*(&MainAirplaneAccess::engineAngle); }
    static float& RPM(MainAirplane& a) { return a.*(&MainAirplaneAccess::rpm); }
    static float& TargetSpeed(MainAirplane& a) { return a.*(&MainAirplaneAccess::targetSpeed); }
};

// A fresh deterministic clock (each test runs in a process of its own), a
// seeded generator and an empty scene without a device.
class FlightTest : public ::testing::Test {
protected:
    // Before any member of a derived fixture makes a timer.
    FlightTest()
    {
        SetDeterministicTimeMode();
        GetGlobalTimer()->SetSpeed(kStep);
    }
    void SetUp() override
    {
        EXPECT_TRUE(dynamic_cast<CGlobalDebugTimer*>(GetGlobalTimer())) << "the frame clock is the testing clock";
        srand(7);
        scene = std::make_unique<Scene>(nullptr);
    }
    void TearDown() override { scene.reset(); }

    // A plain object at a local position, below a parent or the root.
    Object* AddDummy(const std::string& name, const D3DXVECTOR3& p, Object* parent = nullptr)
    {
        return Add(new Object(name), p, parent);
    }
    GeomObject* AddGeom(const std::string& name, const D3DXVECTOR3& p, Object* parent = nullptr)
    {
        return static_cast<GeomObject*>(Add(new GeomObject(name), p, parent));
    }
    Camera* AddCamera(const std::string& name, const D3DXVECTOR3& p)
    {
        return static_cast<Camera*>(Add(new Camera(name), p, nullptr));
    }
    void UpdateWorld() { scene->GetRoot()->Update(); }
    static void Tick() { GetGlobalTimer()->Tick(); }

    std::unique_ptr<Scene> scene;

private:
    Object* Add(Object* object, const D3DXVECTOR3& p, Object* parent)
    {
        object->SetLocalMatrix(Translation(p));
        if (parent)
            parent->AddChild(object);
        scene->AddObject(object);
        UpdateWorld();
        return object;
    }
};

// The baked packs on the recording device, read through a storage mount of
// the content folder.
class FlightPackTest : public FlightTest {
protected:
    void SetUp() override
    {
        FlightTest::SetUp();
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 240;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        platform::d3d9::CallLog* calls = nullptr;
        device = platform::d3d9::CreateRecordingDevice(pp, &calls);
        calls->SetEnabled(false);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        content.SetRoot(AEROLUME_CONTENT_DIR);
        GetMainStorage()->AddStorage(&content, true);
    }
    void TearDown() override
    {
        packs.clear();
        FlightTest::TearDown();
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&content);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        device->Release();
    }

    // A baked pack loaded into a scene of its own, world matrices computed.
    Scene* LoadPack(const std::string& name)
    {
        const std::string path = std::string(AEROLUME_CONTENT_DIR) + "/" + name;
        EXPECT_TRUE(std::ifstream(path).good()) << path << " was not baked";
        packs.push_back(std::make_unique<Scene>(device));
        Scene* loaded = packs.back().get();
        loaded->Load(name, nullptr);
        loaded->GetRoot()->Update();
        return loaded;
    }

    IDirect3DDevice9* device = nullptr;
    Storage::CDiskStorage content;
    std::vector<std::unique_ptr<Scene>> packs;
};

} // namespace flight_test

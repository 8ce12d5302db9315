// A framework application for tests: its Direct3D object is a FakeDirect3D
// over the recording device, fatal exits are recorded instead of taken, and
// message boxes are answered.
#pragma once

#include "FakeDirect3D.h"

#include <Engine/D3DApplication.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Timer.h>

#include <user/test_hooks.h>

#include <string>
#include <vector>

class TestApplication : public CD3DApplication {
public:
    explicit TestApplication(const char* commandLine = "", const platform::d3d9::RecordingOptions& options = {})
        : CD3DApplication(commandLine, "Test")
        , fake(new FakeDirect3D(options))
    {
        // The test keeps the fake readable after the framework released it.
        fake->AddRef();
        platform::user::testing::SetMessageBoxAnswer([this](HWND, const std::string& text, const std::string&, UINT) {
            messageBoxes.push_back(text);
            return IDOK;
        });
    }
    ~TestApplication() override
    {
        platform::user::testing::SetMessageBoxAnswer({});
        // The framework owns the first reference once it asked for the object;
        // a test that never created the device gives it back here.
        if (!handedOut)
            fake->Release();
        fake->Release();
    }

    FakeDirect3D* fake;
    std::vector<UINT> fatalExits;
    std::vector<std::string> messageBoxes;
    int restores = 0;
    int renders = 0;
    int updates = 0;
    HRESULT renderResult = S_OK;
    HRESULT initResult = S_OK;
    int released = 0;
    bool handedOut = false;

    std::string GetProductName() override { return "TestShow"; }
    HRESULT Render() override
    {
        ++renders;
        if (FAILED(renderResult))
            return renderResult;
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
        return S_OK;
    }
    HRESULT UpdateFrame() override
    {
        ++updates;
        return S_OK;
    }
    HRESULT InitDeviceObjects() override { return initResult; }
    HRESULT ReleaseDeviceObjects() override
    {
        ++released;
        return S_OK;
    }
    HRESULT RestoreDeviceObjects() override
    {
        ++restores;
        if (CDeviceStateManager::GetInstance()->ResetDevice(&m_PresentParams))
            m_pGlobalTimer->Resume();
        return S_OK;
    }

protected:
    IDirect3D9* CreateDirect3D() override
    {
        if (handedOut)
            fake->AddRef();
        handedOut = true;
        return fake;
    }
    void FatalExit(UINT code) override { fatalExits.push_back(code); }
};

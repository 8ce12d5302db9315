// A screensaver application for tests: the product hooks are empty, named
// objects get names of this test process, process starts, exits, waits and
// document opens are recorded, and the loading clock and window size are
// the test's. A device can be a recording device.
#pragma once

#include "../support/DeterministicClock.h"

#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/ScreensaverApp.h>
#include <Engine/Timer.h>
#include <Engine/WinHelpers.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

class TestScreensaverApp : public CScreensaverApp {
public:
    explicit TestScreensaverApp(const char* commandLine = "")
        : CScreensaverApp(commandLine)
    {
    }
    ~TestScreensaverApp() override
    {
        // The state manager was handed this device in AttachRecordingDevice; it gets a null device
        // here, before the base class destructor runs.
        if (m_pd3dDevice) {
            CDeviceStateManager::GetInstance()->ApplyDefaultStates(nullptr);
        }
    }

    HRESULT UpdateFrame() override { return S_OK; }
    void InitScene() override
    {
        ++sceneInits;
        m_nLoadingTotal = sceneSteps;
        // The hook runs after the total is set and before the first progress call, so what it does
        // falls in the middle of the load.
        if (duringSceneInit)
            duringSceneInit();
        // With the default of 0 steps no progress is reported; with 3 the calls are (0, 3), (1, 3)
        // and (2, 3).
        for (unsigned i = 0; i < sceneSteps; ++i)
            OnLoadingProgress(i, sceneSteps);
    }
    void ReservedHook56() override { }
    void UpdateScene() override { ++sceneUpdates; }

    // Gives the application a recording device with a back buffer of this
    // size, as the framework would after creating it.
    platform::d3d9::CallLog* AttachRecordingDevice(UINT width, UINT height)
    {
        D3DPRESENT_PARAMETERS params {};
        params.BackBufferWidth = width;
        params.BackBufferHeight = height;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.Windowed = TRUE;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        platform::d3d9::CallLog* log = nullptr;
        m_pd3dDevice = platform::d3d9::CreateRecordingDevice(params, &log);
        EXPECT_NE(m_pd3dDevice, nullptr);
        m_PresentParams = params;
        // Scales are relative to a 1024 x 768 layout: 800 x 600 gives 800 / 1024 = 0.78125 and 600
        // / 768 = 0.78125.
        m_fScaleX = float(width) / 1024.0f;
        m_fScaleY = float(height) / 768.0f;
        // Keeps GetWindowSize in step with the back buffer, whose size the test chose.
        windowSize = { LONG(width), LONG(height) };
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(m_pd3dDevice);
        return log;
    }

    // Not filled from the constructor's argument, which goes to the base class; it stays empty
    // until a test sets it.
    std::string commandLine;
    // The process id keeps test processes that run at the same time apart. Two applications in one
    // process get the same tag, so a saver and a wallpaper in one test can still meet through
    // their named objects.
    std::string instanceTag = "test-" + std::to_string(::getpid());
    std::vector<DWORD> pauses;
    int terminations = 0;
    std::vector<std::string> documents;
    std::vector<UINT> exits;
    std::vector<std::string> started;
    bool startSucceeds = false;
    bool passStartThrough = false;
    std::vector<std::vector<std::string>> reports;
    // Stands still until a test assigns it, so no result depends on how fast the test runs.
    double clock = 100.0;
    SIZE windowSize { 800, 600 };
    unsigned sceneSteps = 0;
    int sceneInits = 0;
    std::function<void()> duringSceneInit; // runs as the scene load begins
    int sceneUpdates = 0;
    int panelDraws = 0;
    bool controlHeld = false;
    DWORD idleClock = 5000;

    using CScreensaverApp::GetModeInstanceNames;

protected:
    InstanceNames GetModeInstanceNames(bool wallpaperMode) override
    {
        InstanceNames names = GetInstanceNames(wallpaperMode);
        names.mutexName += " " + instanceTag;
        names.eventName += " " + instanceTag;
        names.pauseEventName += " " + instanceTag;
        return names;
    }
    std::string GetFullCommandLine() override { return commandLine; }
    void PauseMilliseconds(DWORD milliseconds) override { pauses.push_back(milliseconds); }
    void TerminateOthers() override { ++terminations; }
    void OpenDocument(const std::string& path) override { documents.push_back(path); }
    // Notes the code and returns, so the caller's code after it still runs, unlike with a real
    // process exit.
    void ExitProcessNow(UINT code) override { exits.push_back(code); }
    bool StartProcess(const std::string& line, DWORD wait) override
    {
        // Noted before the outcome is chosen, so refused starts are in the list as well.
        started.push_back(line);
        if (passStartThrough)
            return CScreensaverApp::StartProcess(line, wait);
        // A refused start leaves the last error that a missing program would give, for callers
        // that report it.
        if (!startSucceeds)
            SetLastError(ERROR_FILE_NOT_FOUND);
        return startSucceeds;
    }
    void SendErrorReport(const std::vector<std::string>& attachments) override { reports.push_back(attachments); }
    double LoadingClockSeconds() override { return clock; }
    bool IsControlKeyHeld() override { return controlHeld; }
    DWORD IdleClockMilliseconds() override { return idleClock; }
    SIZE GetWindowSize() override { return windowSize; }
    void DrawTuningPanel(const TuningControl::CPanelStyle&) override { ++panelDraws; }
};

// The product key and the maker's key start empty in every test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ClearKeys(); }
    void TearDown() override { ClearKeys(); }
    static void ClearKeys()
    {
        // The product key lies below this one and goes with it. The results are not looked at,
        // since a key that is not there is already as wanted.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    }
    static void SetMakerValue(const char* name, const std::string& value)
    {
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", name, value, true);
    }
    static void SetProductValue(const char* name, const std::string& value)
    {
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Simple 3D Screensaver", name, value, true);
    }
    static void DeleteProductValue(const char* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Simple 3D Screensaver", 0,
                KEY_SET_VALUE | KEY_WOW64_64KEY, &key)
            == ERROR_SUCCESS) {
            RegDeleteValueA(key, name);
            RegCloseKey(key);
        }
    }
    static std::string ProductValue(const char* name)
    {
        // The marker is left in place when there is nothing to read, which lets a test tell an
        // absent value from an empty one.
        std::string value = "<missing>";
        ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Simple 3D Screensaver", name, value, true);
        return value;
    }
};

// Log text written since the mark.
class LogMark {
public:
    LogMark()
        : start(g_Log.GetText().size())
    {
    }
    std::string Text() const
    {
        const std::string all = g_Log.GetText();
        // A log no longer than at the mark gives empty text; if it had become shorter, substr
        // would throw for a start past the end.
        return all.size() > start ? all.substr(start) : std::string();
    }

private:
    size_t start;
};

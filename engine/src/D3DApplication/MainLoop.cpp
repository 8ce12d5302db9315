// The message loop, the frame, presentation and its pacing, clean-up and
// the error box.
#include <Engine/D3DApplication.h>

#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Font.h>
#include <Engine/RenderToTexture.h>
#include <Engine/Localization.h>
#include <Engine/Log.h>
#include <Engine/ManagedTexture.h>
#include <Engine/Timer.h>

#include <dxerr.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// 254/255 in single precision: at or above it the fade is over.
constexpr float FadeDoneLevel = 0.99607843f;

// The same addresses stand in the localisation table's keys; keep them in step.
const char* const HelpPageAddress = "https://www.quorvex.example/support";
const char* const SupportMailAddress = "support@quorvex.example";

} // namespace

bool FrameDueStep(float elapsed, float frameRateLimit, float* carry)
{
    const float interval = 1.0f / frameRateLimit;
    if (elapsed >= interval) {
        *carry = std::fmod(elapsed, interval);
        return true;
    }
    return false;
}

// Exactly 300 seconds is still too early; above that and up to 1800 an event is due, and beyond
// 1800 a screen view.
HeartbeatAction ChooseHeartbeat(float elapsed)
{
    if (elapsed <= 300.0f)
        return HeartbeatAction::None;
    return elapsed > 1800.0f ? HeartbeatAction::ScreenView : HeartbeatAction::Event;
}

// The finer timer resolution is held only for the sleep itself. Windows wants each timeBeginPeriod
// matched by a timeEndPeriod with the same value.
void CD3DApplication::SleepWithTimerResolution(DWORD milliseconds)
{
    timeBeginPeriod(m_uTimerPeriod);
    Sleep(milliseconds);
    timeEndPeriod(m_uTimerPeriod);
}

// Each turn either dispatches one message or does one idle pass, so frames are made only while the
// queue is empty. Testing mode has a loop of its own.
int CD3DApplication::Run()
{
    if (m_bTestingMode)
        return RunTestingMode();

    MSG msg {};
    // Looks without removing, so a WM_QUIT already waiting ends the loop before the first frame.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    while (msg.message != WM_QUIT) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            OnIdle();
            CheckMonitorPower();

            if (m_pAnalytics) {
                const float t = float(m_pAppTimer->GetTime());
                const HeartbeatAction action = ChooseHeartbeat(t - m_fLastHeartbeat);
                if (action != HeartbeatAction::None) {
                    if (action == HeartbeatAction::ScreenView)
                        SendAnalyticsScreenView(m_strScreenName);
                    else
                        SendAnalyticsEvent("supportSession");
                    // Read afresh after sending, so the next wait is counted from the end of this
                    // heartbeat.
                    m_fLastHeartbeat = float(m_pAppTimer->GetTime());
                }
            }

            if (m_bAppActive && m_bAppReady) {
                // A frame is drawn ahead and presented when its time comes. While it waits,
                // m_bRenderNeeded is false so that it is not drawn again; presenting it asks for
                // the next one.
                if (m_bRenderNeeded && FAILED(Render3DEnvironment())) {
                    // The close message is only posted, so the flag keeps further passes from
                    // rendering until it is handled.
                    m_bAppActive = 0;
                    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
                }
                // The order matters: IsNextFrameDue restarts the interval when it says yes, so a
                // frame that is due but not allowed is used up and the next test waits a full
                // interval.
                if (IsNextFrameDue() && IsRenderingAllowed()) {
                    Present();
                    m_bRenderNeeded = true;
                } else {
                    SleepWithTimerResolution(1);
                    m_bRenderNeeded = false;
                }
                if (m_dwMonitorOffTimeout != 0)
                    MonitorOffCountdown();
            } else
                SleepWithTimerResolution(100);
            if (m_dwSleepTimeout != 0)
                SleepCountdown();
        }
        if (m_bMonitorOff)
            SleepWithTimerResolution(500);
    }
    // For WM_QUIT this is the exit code given to PostQuitMessage.
    return int(msg.wParam);
}

// A true answer also restarts the timer, so ask once per frame. Restarting at the carry rather
// than at zero keeps small delays from lowering the average rate.
bool CD3DApplication::IsNextFrameDue()
{
    if (!m_pLimiterTimer)
        m_pLimiterTimer = new CMultimediaTimer();
    float carry = 0.0f;
    if (FrameDueStep(float(m_pLimiterTimer->GetTime()), m_fFrameRateLimit, &carry)) {
        m_pLimiterTimer->SetTime(carry);
        return true;
    }
    return false;
}

// Any failure returned from here makes Run close the window, so a lost device that may come back
// is reported as S_OK.
HRESULT CD3DApplication::Render3DEnvironment()
{
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (FAILED(hr)) {
        if (hr == D3DERR_DEVICELOST) {
            // Time stands still while the device is lost, and the sleep keeps the loop from
            // testing it without pause.
            m_pGlobalTimer->Pause();
            SleepWithTimerResolution(100);
            return S_OK;
        }
        if (hr == D3DERR_DEVICENOTRESET) {
            RestoreDeviceObjects();
            return S_OK;
        }
        LogMessage(&g_Log, "TestCooperativeLevel FAILED: %s\n", DXGetErrorStringA(hr));
        return hr;
    }

    m_pGlobalTimer->Tick();

    // m_bStepOnce lets a single update through while updates are switched off; it is cleared only
    // after the update succeeds.
    if (m_bUpdateFrames || m_bStepOnce) {
        hr = UpdateFrame();
        if (FAILED(hr))
            return hr;
        m_bStepOnce = 0;
    }

    if (m_bWallpaperMode && m_bRenderToDesktop && m_pDesktopRenderer) {
        IDirect3DTexture9* target = m_pDesktopRenderTarget ? m_pDesktopRenderTarget->GetTexture() : nullptr;
        IDirect3DSurface9* surface = nullptr;
        IDirect3DSurface9* depth = nullptr;
        // A missing texture becomes E_POINTER, so it takes the same path as a failed call: the
        // steps below are skipped and the redirection is switched off.
        HRESULT redirect = target ? target->GetSurfaceLevel(0, &surface) : E_POINTER;
        if (SUCCEEDED(redirect))
            m_pd3dDevice->GetDepthStencilSurface(&depth);
        if (SUCCEEDED(redirect))
            redirect = m_pd3dDevice->SetRenderTarget(0, surface);
        if (SUCCEEDED(redirect))
            redirect = m_pd3dDevice->SetDepthStencilSurface(depth);
        if (FAILED(redirect)) {
            // Present tests the same flag, so from this frame on it goes back to the ordinary swap
            // chain.
            m_bRenderToDesktop = false;
            LogMessage(&g_Log, "Failed to set render target: %s\n", DXGetErrorStringA(redirect));
        }
        // GetSurfaceLevel and GetDepthStencilSurface each add a reference; the device holds its
        // own to whatever was set.
        if (surface)
            surface->Release();
        if (depth)
            depth->Release();
    }

    hr = Render();
    if (FAILED(hr))
        return hr;

    // The splash's picture goes with a device loss (or was never drawn): a
    // target made again would show nothing of the loading screen, so the
    // fade goes on without it and no screen-sized target is kept for it.
    if (m_pSplash && !m_pSplash->HasTexture()) {
        LogMessage(&g_Log, "Deleting splash screen\n");
        delete m_pSplash;
        m_pSplash = nullptr;
    }
    if (m_fFadeLevel < FadeDoneLevel) {
        // The overlay thins out as the level rises: at 0.25 the splash or the colour covers the
        // frame with an alpha of 0.75.
        m_FadeColor[3] = 1.0f - m_fFadeLevel;
        if (m_pSplash && m_pSplash->IsValid()) {
            D3DVIEWPORT9 viewport {};
            m_pd3dDevice->GetViewport(&viewport);
            const RECT rect { 0, 0, LONG(viewport.Width - viewport.X), LONG(viewport.Height - viewport.Y) };
            m_pd3dDevice->BeginScene();
            DrawTexturedQuadAlpha(
                m_pd3dDevice, rect, m_pSplash->GetTexture(), ColorChannelToByte(1.0f - m_fFadeLevel), true, 0xFFFFFFFF);
            m_pd3dDevice->EndScene();
        } else
            DrawFadeQuad(m_pd3dDevice, m_FadeColor, float(m_PresentParams.BackBufferWidth),
                float(m_PresentParams.BackBufferHeight));
    } else if (m_pSplash) {
        LogMessage(&g_Log, "Deleting splash screen\n");
        delete m_pSplash;
        m_pSplash = nullptr;
    }

    AfterRender();

    if (!m_pFrameRateTimer)
        m_pFrameRateTimer = new CMultimediaTimer();
    ++m_nWindowFrames;
    ++m_dwFrameCount;
    const float t = float(m_pFrameRateTimer->GetTime());
    // The rate is an average over a window of a little more than a second: 61 frames in 1.02
    // seconds give about 59.8.
    if (t - m_fWindowStart > 1.0f) {
        m_fFramesPerSecond = float(m_nWindowFrames) / (t - m_fWindowStart);
        m_fWindowStart = t;
        m_nWindowFrames = 0;
    }

    // The application's clock starts from zero once the first frame has been drawn, so the time
    // spent loading is not counted.
    if (m_bFirstFrame) {
        m_bFirstFrame = false;
        m_pGlobalTimer->Resume();
        m_pAppTimer->SetTime(0.0f);
    }
    return S_OK;
}

// Blends one colour over the finished frame, with a quad in screen coordinates that needs no
// transforms. The render and texture stage states are changed between PushStates and PopStates, so
// an early return added in between would leave them unbalanced.
void CD3DApplication::DrawFadeQuad(IDirect3DDevice9* device, const float color[4], float width, float height)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    states->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // With an alpha of 0.75 the result is three quarters fade colour and one quarter of the frame
    // beneath.
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    struct Vertex {
        float x, y, z, rhw;
        DWORD color;
    };
    // Four floats and one colour, in the order the vertex format below declares; padding or
    // another field would make Direct3D misread the vertices.
    static_assert(sizeof(Vertex) == 20);
    const DWORD argb = PackColor(color[0], color[1], color[2], color[3]);
    // Starting at -1 makes sure the first row and column of pixels are covered, since Direct3D 9
    // places pixel centres on whole coordinates.
    const Vertex vertices[4] = {
        { -1.0f, -1.0f, 0.0f, 1.0f, argb },
        { width, -1.0f, 0.0f, 1.0f, argb },
        { width, height, 0.0f, 1.0f, argb },
        { -1.0f, height, 0.0f, 1.0f, argb },
    };
    const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };

    D3DVIEWPORT9 viewport { 0, 0, DWORD(width), DWORD(height), 0.0f, 1.0f };
    device->SetViewport(&viewport);
    states->SetRenderState(D3DRS_ZENABLE, 0);
    states->SetRenderState(D3DRS_FOGENABLE, 0);
    states->SetRenderState(D3DRS_COLORVERTEX, 1);
    device->BeginScene();
    device->SetTexture(0, nullptr);
    // Colour and alpha both come from the vertices alone, so no texture has a part in the result.
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Switches off the following stages, which could otherwise still blend in textures set up by
    // the scene.
    for (DWORD stage = 1; stage <= 2; ++stage) {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // Vertices and indices are read straight from the stack, so no buffer has to be created or
    // restored after a device loss.
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices, sizeof(Vertex));
    device->EndScene();
    states->PopStates();
}

// Returns S_OK even when the device's own Present fails; a lost device is noticed by
// TestCooperativeLevel in the next Render3DEnvironment.
HRESULT CD3DApplication::Present()
{
    if (m_bWallpaperMode && m_bRenderToDesktop && m_pDesktopRenderer) {
        CopyFrameToDesktop(this);
        return S_OK;
    }
    if (m_bMultiMonitor)
        CopyToAdditionalSwapChains();
    timeBeginPeriod(m_uTimerPeriod);
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    timeEndPeriod(m_uTimerPeriod);
    return S_OK;
}

// Takes things down from the dependent to the owner: device objects, swap chains, the device, then
// Direct3D. Pointers are cleared as they are released, so a later Shutdown finds nothing to
// release twice.
HRESULT CD3DApplication::Cleanup3DEnvironment()
{
    g_Log.SetLineLimit(-1);
    // Cleared before anything is released, so that Run does not render with objects already gone.
    m_bAppActive = 0;
    m_bAppReady = 0;
    if (m_pd3dDevice) {
        ReleaseDeviceObjects();
        DeleteDeviceObjects();
        if (m_bResetOnCleanup)
            m_pd3dDevice->Reset(&m_PresentParams);
        ShowWindow(m_hMainWnd, SW_HIDE);
        UpdateWindow(m_hMainWnd);
        for (auto& chain : m_pAdditionalSwapChains) {
            if (chain) {
                chain->Release();
                chain = nullptr;
            }
        }
        m_nAdditionalSwapChains = 0;
        LogMessage(&g_Log, "Release m_pd3dDevice\n");
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
        LogMessage(&g_Log, "Release m_pD3D\n");
        if (m_pD3D) {
            m_pD3D->Release();
            m_pD3D = nullptr;
        }
    }
    LogMessage(&g_Log, "FinalCleanup\n");
    return FinalCleanup();
}

// Tests each pointer before use, so it also works after Cleanup3DEnvironment has already released
// the device.
void CD3DApplication::Shutdown()
{
    if (m_pd3dDevice && m_bResetOnCleanup)
        m_pd3dDevice->Reset(m_pPresentParamsArray);
    ShowWindow(m_hMainWnd, SW_HIDE);
    UpdateWindow(m_hMainWnd);
    if (m_bChildOfDesktop) {
        if (HWND progman = FindWindowA("Progman", "Program Manager"))
            SendMessageA(progman, 0x52C, 13, 1);
    }
    LogMessage(&g_Log, "Release m_pd3dDevice\n");
    if (m_pd3dDevice) {
        for (auto& chain : m_pAdditionalSwapChains) {
            if (chain) {
                chain->Release();
                chain = nullptr;
            }
        }
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
    }
    LogMessage(&g_Log, "Release m_pD3D\n");
    if (m_pD3D) {
        m_pD3D->Release();
        m_pD3D = nullptr;
    }
    // The window may have been destroyed by its own close handling, in which case the handle is
    // stale and must not be destroyed again.
    if (m_hMainWnd && IsWindow(m_hMainWnd))
        DestroyWindow(m_hMainWnd);
}

// Shows the box and waits for the user, then asks the main window to close. The code comes back
// unchanged, so a caller can report and return it in one statement.
HRESULT CD3DApplication::DisplayErrorMsg(HRESULT code)
{
    std::string text;
    // HRESULT is signed and these codes have the top bit set; the cast makes them match the
    // unsigned constants of the cases.
    switch (uint32_t(code)) {
    case 0x8007000E:
        text = GetLocalizedText("Not enough memory.");
        break;
    case 0x82000001:
        text = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
               "installed on your\nsystem";
        break;
    case 0x82000003:
        text = GetLocalizedText(
            std::string("Could not find any compatible Direct3D devices.\nPlease refer to ") + HelpPageAddress);
        break;
    case 0x82000004:
        text = "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
               "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
        break;
    case 0x82000005:
        text = GetLocalizedText(
            std::string("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") + HelpPageAddress);
        break;
    case 0x82000006:
        text = "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
        break;
    case 0x82000007:
        text = "Your Direct3D hardware accelerator cannot\nrender into a window.\n";
        break;
    case 0x82000008:
        text = "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
               "settings.\n";
        break;
    case 0x82000009:
        text = "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
               "the current desktop display\nsettings.\n";
        break;
    case 0x8200000A:
        text = "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
        break;
    case 0x8200000B:
        text = "Could not load required media.";
        break;
    case 0x8200000C:
        text = "Could not reset the Direct3D device.";
        break;
    case 0x8200000D:
        text = GetLocalizedText(
            std::string("Could not initialize wallpaper mode. Please write us at ") + SupportMailAddress);
        break;
    case 0x8876017C:
        text = GetLocalizedText("Not enough video memory for selected mode.");
        break;
    default:
        text = "Generic application error. Enable\ndebug output for detailed information.";
        break;
    }
    // A growing string: translations of any length fit.
    text += "\n\n";
    text += GetLocalizedText("This screensaver will now exit.");
    // The converted text is a temporary that lives until MessageBoxA returns, which is as long as
    // its pointer is needed.
    MessageBoxA(nullptr, g_Localization.ToAnsiCodePage(text).c_str(), m_pszTitle, MB_ICONERROR);
    if (m_hMainWnd) {
        m_bAppActive = 0;
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
    return code;
}

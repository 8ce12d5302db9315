// Device objects of the screensaver application: the set-up after device
// creation (tuning bindings, viewports and aspect, font, gamma, hot keys,
// frame-rate limit, loading render target, scene and sound), the restore
// after a reset, and the loading screen that the scene loading redraws.
#include <Engine/ScreensaverApp.h>

#include <Engine/D3DHelpers.h>
#include <Engine/DebugInfo.h>
#include <Engine/DesktopRendering.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/RenderToTexture.h>
#include <Engine/WinHelpers.h>

#include <dxerr.h>
#include <dwmapi.h>
#include <mmsystem.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// 32:9, the widest back buffer shown without a limit.
constexpr float WidestAspectRatio = 3.5555556f;

} // namespace

// A localised format must take exactly the one integer the English text
// takes; anything else would read arguments that are not there.
bool IsSingleIntegerFormat(const std::string& format)
{
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        if (i < format.size() && format[i] == '%')
            continue;
        while (i < format.size() && std::strchr("-+ #0", format[i]))
            ++i;
        while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.'))
            ++i;
        if (i >= format.size() || (format[i] != 'i' && format[i] != 'd'))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

ViewportLayout ComputeRenderViewport(const D3DVIEWPORT9& full, float monitorAspectRatio, float emulatedAspectRatio)
{
    ViewportLayout layout { full, emulatedAspectRatio, false };
    const float width = float(full.Width);
    const float height = float(full.Height);
    if (width <= 0.0f || height <= 0.0f)
        return layout;
    const float a = width / height;
    if (a > WidestAspectRatio) {
        layout.emulatedAspectRatio = WidestAspectRatio;
        layout.aspectLimited = true;
    }
    const float c = monitorAspectRatio * height / width;
    // A monitor without a known shape leaves the whole viewport to the scene.
    if (!(c > 0.0f) || !std::isfinite(c))
        return layout;
    // The box never passes the viewport: where the monitor's shape and the
    // viewport's differ (a window on a wider or narrower desktop), the side
    // computed from the monitor's shape can come out longer than the
    // viewport's, and the margin beside it negative, which no DWORD holds.
    if (layout.emulatedAspectRatio > a) {
        layout.render.Height = DWORD(std::min(height, width / layout.emulatedAspectRatio * c));
        layout.render.Y = DWORD((height - float(layout.render.Height)) * 0.5f);
    } else {
        layout.render.Width = DWORD(std::min(width, height * layout.emulatedAspectRatio / c));
        layout.render.X = DWORD((width - float(layout.render.Width)) * 0.5f);
    }
    return layout;
}

RECT ComputeLogoRect(
    UINT imageWidth, UINT imageHeight, UINT backWidth, UINT backHeight, float aspectRatio, float lowestBottom)
{
    const float bbWidth = float(backWidth);
    const float bbHeight = float(backHeight);
    const float scale = aspectRatio > 1.0f ? bbHeight / 1080.0f : bbWidth / 1920.0f;
    const LONG w = LONG(float(imageWidth) * scale);
    const LONG h = LONG(float(imageHeight) * scale);
    RECT rect {};
    rect.left = LONG((bbWidth - float(w)) * 0.5f);
    rect.right = rect.left + w;
    rect.top = LONG((bbHeight - float(h)) * 0.5f);
    rect.bottom = rect.top + h;
    if (float(rect.bottom) > lowestBottom) {
        rect.bottom = LONG(lowestBottom);
        rect.top = rect.bottom - h;
    }
    return rect;
}

float TextScaleFactorForWidth(UINT width, const float steps[4])
{
    if (width <= 640)
        return steps[0];
    if (width <= 800)
        return steps[1];
    if (width <= 1024)
        return steps[2];
    if (width <= 1280)
        return steps[3];
    return 1.0f;
}

float FrameRateLimitFromText(const std::string& text, float defaultLimit)
{
    // As the C library's atoi reads it: leading blanks, a sign, digits; a
    // text without them reads as 0.
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 0)
        return float(value > INT_MAX ? INT_MAX : value);
    return defaultLimit;
}

int GammaRampEntry(WORD entry, double gamma)
{
    return gamma <= 1.0 ? GammaCurveLinear(entry, gamma) : GammaCurvePower(entry, gamma);
}

bool LoadingPercent(UINT progress, UINT total, uint8_t* percent)
{
    if (progress > total)
        return false;
    *percent = total ? uint8_t(float(progress) / float(total) * 100.0f) : uint8_t(100);
    return true;
}

float CScreensaverApp::GetTextScaleFactor()
{
    return TextScaleFactorForWidth(m_PresentParams.BackBufferWidth, m_fTextScaleSteps);
}

void CScreensaverApp::LoadFonts()
{
    if (!m_Font)
        m_Font = std::make_unique<Font>();
    if (GetLanguage() == "ru")
        m_Font->LoadFromResource("rusfont.fnt");
    else if (!m_Font->LoadFromFile("newfont.fnt"))
        m_Font->LoadFromResource("newfont.fnt");
    const int lineHeight = m_Font->GetLineHeight();
    // Without a font there is no line height to scale by.
    m_fTextScale = (lineHeight > 0 ? m_fScaleY * 15.0f / float(lineHeight) : 1.0f) * GetTextScaleFactor();
    m_TextColor[0] = m_TextColor[1] = m_TextColor[2] = 0.43137255f;
    m_TextColor[3] = 1.0f;
    m_Text.SetFont(m_Font.get());
}

HRESULT CScreensaverApp::InitDeviceObjects()
{
    CDebugInfo::GetInstance();
    m_TuningControl.AddChangeHandler3(
        "Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight", [](float x, float y, float lineHeight) {
            CDebugInfo::GetInstance()->SetTextPosition(int(x), int(y), int(lineHeight));
        });
    m_TuningControl.AddChangeHandler("Debug.VectorsLength", [](float value) { g_fDebugVectorsLength = value; });
    m_TuningControl.AddChangeHandler("Debug.TimerSpeed", [](float) {});
    m_TuningControl.RegisterValue("MultipassDepthBias", -0.00001f);
    m_TuningControl.AddChangeHandler("MultipassDepthBias", [](float value) {
        g_fMultipassDepthBias = value;
        SetMultipassDepthBias(value);
    });

    g_pSoundLoadingProgressHandler = this;

    // Viewports and aspect ratio.
    m_pd3dDevice->GetViewport(&m_FullViewport);
    m_RenderViewport = m_FullViewport;
    const ViewportLayout layout
        = ComputeRenderViewport(m_FullViewport, GetMonitorAspectRatio(), m_fEmulatedAspectRatio);
    m_RenderViewport = layout.render;
    m_fEmulatedAspectRatio = layout.emulatedAspectRatio;
    if (layout.aspectLimited)
        m_bAspectLimited = true;

    m_bWidescreenEmulation = false;
    if (!m_bWallpaperMode && GetIntSetting("WidescreenMode") != 0) {
        const int code = GetIntSetting("MonitorAspectRatio");
        if (code == 0 || code == 1)
            m_bWidescreenEmulation = true;
        else if (code == 4) {
            const DWORD monitor = DWORD(GetIntSetting("CurMonitor"));
            if (monitor < MaxAdapters && m_Adapters[monitor].d3ddmDesktop.Height > 0
                && float(m_Adapters[monitor].d3ddmDesktop.Width) / float(m_Adapters[monitor].d3ddmDesktop.Height)
                    < 1.59f)
                m_bWidescreenEmulation = true;
        }
    }
    m_fAspectRatio = (m_bWidescreenEmulation || m_bAspectLimited) ? m_fEmulatedAspectRatio : GetMonitorAspectRatio();
    m_bWideMonitor = double(GetMonitorAspectRatio()) > 1.6;

    LoadFonts();

    m_pDeviceStateManager = CDeviceStateManager::GetInstance();

    const int gammaControl = GetIntSetting("GammaControl");
    m_fGamma = float(gammaControl) / 100.0f + 0.5f;
    if (gammaControl != 50)
        ApplyGammaRamp(m_pd3dDevice, m_fGamma <= 1.0f ? GammaCurveLinear : GammaCurvePower, m_fGamma);

    if (m_Settings.HasValue("GraphicsQuality", Node::KindInt))
        m_bHighQualityTextures = GetIntSetting("GraphicsQuality") >= 2;
    else
        m_bHighQualityTextures = GetIntSetting("HighQualityTextures") != 0;

    g_pTextureSizeModifier = this;

    if (!m_bWallpaperMode && !m_bWindowMode && !m_bCursorInFullScreen)
        SetCursor(nullptr);

    ApplyTextureFiltering();

    // Taken before the keys are offered: a press while the scene loads holds.
    m_bShowFPS = m_bShowFPSAllowed && GetIntSetting("ShowFPS") != 0;

    auto hotKey = [this](intptr_t key) { return OnHotKey(key); };
    AddHelpLine(VK_F1, 0, WM_KEYDOWN, "F1", GetLocalizedText("- Help"), hotKey, VK_F1);
    if (!m_bWideMonitor)
        AddHelpLine('W', 0, WM_KEYDOWN, "W", GetLocalizedText("- Widescreen emulation"), hotKey, 'W');
    if (m_bShowFPSAllowed)
        AddHelpLine('F', 0, WM_KEYDOWN, "F", GetLocalizedText("- Show FPS"), hotKey, 'F');
    AddHelpLine('M', 0, WM_KEYDOWN, "M", GetLocalizedText("- Mute"), hotKey, 'M');
    AddHelpLine('P', 0, WM_KEYDOWN, "P", GetLocalizedText("- Take a screenshot to My Pictures"), hotKey, 'P');
    if (!m_bWallpaperMode)
        AddHelpLine('S', 0, WM_KEYDOWN, "S", GetLocalizedText("- Open settings"), hotKey, 'S');
    std::string videoRecording;
    if (SUCCEEDED(
            ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "EnableVideoRecording", videoRecording, true))
        && videoRecording == "1")
        AddHelpLine(VK_F9, 0, WM_KEYDOWN, "F9", GetLocalizedText("- Start/stop video recording"), hotKey, VK_F9);

    if (!m_bWallpaperMode) {
        std::string limit;
        if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "CustomFPSLimit", limit, true)))
            m_fFrameRateLimit = FrameRateLimitFromText(limit, 30.0f);
    }

    if (m_bWallpaperMode && m_bRenderToDesktop) {
        if (m_pDesktopRenderer && m_pDesktopRenderer->IsInitialized())
            m_pDesktopRenderer->ApplyDesktopBackground();
        ReadAutorunSetting();
        AddTrayIcon();
        WatchDesktopWallpaper();
    }

    if (m_bUseRenderToTexture) {
        m_pRenderToTexture = new CRenderToTexture();
        if (FAILED(m_pRenderToTexture->Initialize(
                m_pd3dDevice, false, m_PresentParams.BackBufferWidth, m_PresentParams.BackBufferHeight))) {
            delete m_pRenderToTexture;
            m_pRenderToTexture = nullptr;
        } else {
            // Only the last loading frame goes into the target, and Begin
            // makes a missing texture: a screen-sized texture need not be
            // held through the whole scene load.
            m_pRenderToTexture->ReleaseResources();
        }
    }

    InitScene();

    if (m_bSoundInitPending || m_bMusicInitPending) {
        LogMessage(&g_Log, "Sound initialization...\n");
        InitSounds();
        LogMessage(&g_Log, "Sound initialization completed\n");
    }

    if (m_bWallpaperMode) {
        // Muted are what the wallpaper does not play and what a stop taken
        // while loading muted before the sounds were there.
        if (m_bSoundReady && (!IsSoundsInWallpaper() || m_bSoundsMutedByWallpaper))
            ScreensaverSeams::ToggleSoundObjectsMute();
        if (m_bMusicReady && m_pMusicPlayer && (!IsMusicInWallpaper() || m_bMusicMutedByWallpaper))
            ScreensaverSeams::ToggleMusicMute(m_pMusicPlayer);
    }

    if (m_nLoadingProgress != m_nLoadingTotal)
        LogMessage(&g_Log, "Loading index: %u of %u (diff. %i)\n", m_nLoadingProgress, m_nLoadingTotal,
            int(m_nLoadingProgress - m_nLoadingTotal));

    DrawLoadingScreen(100000);

    // The last loading frame is where the framework fades from; it owns the
    // target from here on.
    if (m_pRenderToTexture) {
        delete m_pSplash;
        m_pSplash = m_pRenderToTexture;
        m_pRenderToTexture = nullptr;
    }
    return S_OK;
}

HRESULT CScreensaverApp::RestoreDeviceObjects()
{
    if (CDeviceStateManager::GetInstance()->ResetDevice(&m_PresentParams))
        GetGlobalTimer()->Resume();
    ApplyTextureFiltering();
    return S_OK;
}

void CScreensaverApp::OnLoadingProgress(unsigned, unsigned)
{
    DrawLoadingScreen(1);
    PumpLoadingMessages();
}

void CScreensaverApp::PumpLoadingMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_CLOSE) {
            EndWhileLoading();
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void CScreensaverApp::EndWhileLoading()
{
    // The overlay output has already changed the user's desktop: it gets its
    // settings and composition back before the end.
    if (m_bWallpaperMode && m_bRenderToDesktop && m_pDesktopRenderer && m_pDesktopRenderer->IsInitialized()) {
        m_pDesktopRenderer->RestoreUserDesktop();
        BOOL composition = FALSE;
        if (!(SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition))
            DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
    }
    // A testing run closed before its shots has failed, as one closed in its
    // frames does; a shown screen saver that is closed has done its work.
    if (m_bTestingMode)
        LogMessage(&g_Log, "Testing mode: closed while loading, run ended\n");
    ExitProcessNow(m_bTestingMode ? 1 : 0);
}

void CScreensaverApp::ModifyTextureSize(Map*, UINT* width, UINT* height)
{
    if (m_bHighQualityTextures)
        return;
    if (width)
        *width >>= 1;
    if (height)
        *height >>= 1;
}

SIZE CScreensaverApp::GetWindowSize()
{
    RECT window {};
    GetWindowRect(m_hMainWnd, &window);
    return { window.right - window.left, window.bottom - window.top };
}

double CScreensaverApp::LoadingClockSeconds()
{
    return double(timeGetTime()) / 1000.0;
}

void CScreensaverApp::DrawLoadingScreen(unsigned steps)
{
    LoadingScreenState& s = m_Loading;
    if (!s.coloursRead) {
        s.coloursRead = true;
        auto read = [this](const std::string& name, float fallback) {
            const float b = *m_TuningControl.RegisterValue(name + ".B", fallback);
            const float g = *m_TuningControl.RegisterValue(name + ".G", fallback);
            const float r = *m_TuningControl.RegisterValue(name + ".R", fallback);
            return PackColor(r, g, b, 1.0f);
        };
        s.helpColour = read("LoadingColors.Help", 0.549f);
        s.progressTextColour = read("LoadingColors.ProgressText", 0.431f);
        s.lineBackground = read("LoadingColors.ProgressLineBackground", 0.549f);
        s.lineForeground = read("LoadingColors.ProgressLineForeground", 1.0f);
    }

    const HRESULT cooperative = m_pd3dDevice->TestCooperativeLevel();
    if (cooperative == D3DERR_DEVICENOTRESET) {
        LogMessage(&g_Log, "DrawLoadingScreen: RestoreDeviceObjects\n");
        RestoreDeviceObjects();
        // A device the reset could not bring back is not drawn on (nor a
        // step counted): the next call tries the reset again.
        if (FAILED(m_pd3dDevice->TestCooperativeLevel()))
            return;
    } else if (FAILED(cooperative)) {
        LogMessage(&g_Log, "DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(cooperative));
        return;
    }

    const SIZE window = GetWindowSize();
    const float sx = float(window.cx) / 800.0f;
    const float sy = float(window.cy) / 600.0f;

    m_nLoadingProgress += steps;

    uint8_t percent = 0;
    if (!LoadingPercent(m_nLoadingProgress, m_nLoadingTotal, &percent)) {
        // 255 means nothing has been drawn yet: the first frame past the
        // total is still the 100 % frame the framework fades from.
        if (s.lastPercent >= 100 && s.lastPercent != 255) {
            if (s.logo) {
                s.logo->Release();
                s.logo = nullptr;
            }
            return;
        }
        percent = 100;
    }

    const double now = LoadingClockSeconds();
    if (!s.timeBaseSet) {
        s.timeBaseSet = true;
        s.lastDrawTime = now - 1.0;
    }
    if (!((now - s.lastDrawTime > 0.05 && percent != s.lastPercent) || percent == 100))
        return;
    s.lastDrawTime = now;

    // A target that cannot be made now leaves the frame to be presented.
    const bool toTarget = percent == 100 && m_pRenderToTexture && m_pRenderToTexture->IsValid()
        && SUCCEEDED(m_pRenderToTexture->Begin());
    s.lastPercent = percent;

    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const float bbWidth = float(m_PresentParams.BackBufferWidth);
    const float bbHeight = float(m_PresentParams.BackBufferHeight);

    if (!s.logoPrepared) {
        D3DXIMAGE_INFO info {};
        IDirect3DTexture9* logo = nullptr;
        // A logo in the working folder is drawn at its own size on a 1920 x
        // 1080 screen; its texture is made no larger than that.
        if (SUCCEEDED(D3DXGetImageInfoFromFileA("logo.jpg", &info))) {
            UINT w = 0, h = 0;
            LoosePictureSize(info.Width, info.Height, kMaxLogoPictureSide, "logo.jpg", &w, &h);
            if (FAILED(states->CreateTextureFromFileEx("logo.jpg", w, h, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                    D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &logo)))
                logo = nullptr;
        }
        if (!logo
            && FAILED(states->CreateTextureFromResourceEx(MAKEINTRESOURCEA(104), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &logo)))
            logo = nullptr;
        s.logo = logo;
        if (logo) {
            if (!s.lowestBottomSet) {
                s.lowestBottomSet = true;
                s.lowestBottom = sy * 450.0f;
            }
            s.logoRect = ComputeLogoRect(
                info.Width, info.Height, UINT(bbWidth), UINT(bbHeight), m_fAspectRatio, s.lowestBottom);
        }
        s.logoPrepared = true;
    }

    states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    states->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    m_pd3dDevice->BeginScene();

    if (s.logo)
        DrawTexturedQuadAlpha(m_pd3dDevice, s.logoRect, s.logo, 255, false, 0xFFFFFFFF);

    m_Text.Clear();
    std::string format = GetLocalizedText("Loading... %.1i%%");
    if (!IsSingleIntegerFormat(format))
        format = "Loading... %.1i%%";
    const std::string text = FormatString(format.c_str(), int(percent));
    auto channel = [](DWORD colour, int shift) { return float((colour >> shift) & 0xFF) / 255.0f; };
    m_Text.AddAlignedText(text.c_str(), sx * 400.0f, sy * 470.0f, 0.5f, 0.5f, channel(s.progressTextColour, 16),
        channel(s.progressTextColour, 8), channel(s.progressTextColour, 0), 1.0f, m_fTextScale * 1.5f);

    if (!m_bWallpaperMode)
        DrawHelpLines(s.helpColour, 37.0f, 645.0f, 15.0f);

    states->PushStates();

    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    static const WORD indices[6] = { 0, 1, 2, 0, 2, 3 };
    const float top = sy * 499.0f;
    const float bottom = top + bbHeight * 0.002f;
    const float left = sx * 330.0f;
    auto quad = [&](float right, DWORD colour) {
        const Vertex vertices[4] = {
            { left, top, 0.0f, 1.0f, colour },
            { right, top, 0.0f, 1.0f, colour },
            { right, bottom, 0.0f, 1.0f, colour },
            { left, bottom, 0.0f, 1.0f, colour },
        };
        m_pd3dDevice->DrawIndexedPrimitiveUP(
            D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices, sizeof(Vertex));
    };
    m_pd3dDevice->SetTexture(0, nullptr);
    m_pd3dDevice->SetTexture(1, nullptr);
    states->SetRenderState(D3DRS_ZENABLE, 0);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    quad(sx * 470.0f, s.lineBackground);
    quad(left + float(percent) / 100.0f * sx * 140.0f, s.lineForeground);

    DrawOverlayText();
    m_Text.Render();
    m_pd3dDevice->EndScene();

    if (toTarget)
        m_pRenderToTexture->End();
    else if (m_bWallpaperMode && m_bRenderToDesktop && m_pDesktopRenderer)
        CopyFrameToDesktop(this);
    else {
        if (m_bMultiMonitor)
            CopyToAdditionalSwapChains();
        m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
    states->PopStates();
}

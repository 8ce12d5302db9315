// Settings of the screensaver application: defaults and the product key,
// display modes per monitor, texture filtering, language and aspect ratio.
#include <Engine/ScreensaverApp.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Localization.h>
#include <Engine/Log.h>
#include <Engine/RenderToTexture.h>
#include <Engine/WinHelpers.h>

#include <algorithm>
#include <cstdlib>

namespace {

// First-adapter devices whose linear mip filtering is not to be trusted.
bool IsMipFilterBlacklisted(DWORD deviceId)
{
    switch (deviceId) {
    case 0x0020:
    case 0x0028:
    case 0x0029:
    case 0x002C:
    case 0x002D:
    case 0x00A0:
        return true;
    default:
        return false;
    }
}

} // namespace

// Code 4, the default in SetDefaultSettings, divides the desktop's size: 1920 by 1080 gives about
// 1.78. An unknown code, or code 4 with a height of 0, returns the caller's fallback.
float AspectRatioOfCode(int code, float desktopWidth, float desktopHeight, float fallback)
{
    switch (code) {
    case 0:
        return 1.25f;
    case 1:
        return 4.0f / 3.0f;
    case 2:
        return 16.0f / 9.0f;
    case 3:
        return 1.6f;
    case 4:
        // No desktop mode known: nothing to divide by.
        return desktopHeight > 0.0f ? desktopWidth / desktopHeight : fallback;
    case 5:
        return 7.0f / 3.0f;
    default:
        return fallback;
    }
}

// The text must match as a whole, the "3: " lead included. Anything else, an empty text too, gives
// English.
std::string LanguageFromRegistryText(const std::string& raw)
{
    if (raw == "3: de")
        return "de";
    if (raw == "3: fr")
        return "fr";
    if (raw == "3: ru")
        return "ru";
    return "en";
}

// Pulls the listed integer settings back into their ranges, both ends included, and logs each one
// it changes. A stored GammaControl of 150 becomes 100, a GraphicsQuality of -2 becomes 0.
void KeepSettingsInRange(Node& settings)
{
    static const struct {
        const char* name;
        int low;
        int high;
    } ranges[] = {
        { "GammaControl", 0, 100 },
        { "SoundsVolumePercentage", 0, 100 },
        { "MusicVolumePercentage", 0, 100 },
        { "GraphicsQuality", 0, 4 },
    };
    for (const auto& range : ranges) {
        // A setting that is absent or not an integer is left as it is. GraphicsQuality has no
        // default, so it can be absent here.
        if (!settings.HasValue(range.name, Node::KindInt))
            continue;
        Node::Value& value = settings.GetValue(range.name);
        const int stored = value.GetInt();
        const int kept = std::clamp(stored, range.low, range.high);
        if (kept == stored)
            continue;
        LogMessage(&g_Log, "Settings: the stored %s of %d is outside %d to %d; %d is used\n", range.name, stored,
            range.low, range.high, kept);
        value = Node::Value(kept);
    }
}

// Overwrites what m_Settings holds under these names, so it has to run before the registry is
// read. GraphicsQuality is not among them: a value set earlier survives.
void CScreensaverApp::SetDefaultSettings()
{
    static const struct {
        const char* name;
        int value;
    } defaults[] = {
        { "EnableMultiMonitorMode", 1 },
        { "ShowBlackScreens", 1 },
        { "ShowFPS", 0 },
        { "GammaControl", 50 },
        { "DisableOnMouseActivate", 1 },
        { "SoundsVolumePercentage", 100 },
        { "MusicVolumePercentage", 100 },
        { "DisableSound", 0 },
        { "DisableMusic", 0 },
        { "MonitorAspectRatio", 4 },
        { "WidescreenMode", 0 },
        { "HighQualityTextures", 1 },
    };
    for (const auto& entry : defaults)
        m_Settings.GetValue(entry.name) = Node::Value(entry.value);
}

// Builds the settings in layers: defaults, then the registry's values, then the range check, which
// comes last because the registry can hold any number. A failed load only logs a warning.
void CScreensaverApp::ReadSettings()
{
    LogMessage(&g_Log, "Reading m_Settings\n");
    SetDefaultSettings();
    // This runs before the registry load, so the number logged is the one m_Settings already held,
    // not the user's stored one.
    if (m_Settings.HasValue("GraphicsQuality", Node::KindInt))
        LogMessage(&g_Log, "Autodetected graphics quality: %i\n", GetIntSetting("GraphicsQuality"));
    if (!m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, GetProductKey()))
        LogMessage(&g_Log, "Warning: Can't load m_Settings!\n");
    KeepSettingsInRange(m_Settings);
}

// ReadSettings has to come first, because ChooseDisplayMode takes the mode from m_Settings. The
// result is S_OK even when the registry could not be read.
HRESULT CScreensaverApp::SetGraphicsQuality()
{
    ReadSettings();
    if (m_Settings.HasValue("GraphicsQuality", Node::KindInt))
        LogMessage(&g_Log, "Setting graphics quality: %i\n", GetIntSetting("GraphicsQuality"));
    // The tuning value is a float cut to a whole number: 0.9 still means full screen, 1.0 means
    // windowed.
    m_bWindowMode = BOOL(int(*m_TuningControl.RegisterValue("Windowed", 0.0f)));
    if (m_bWallpaperMode) {
        LogMessage(&g_Log, "Switching to windowed mode\n");
        m_bWindowMode = 1;
    }
    ChooseDisplayMode(m_dwCurrentAdapter);
    return S_OK;
}

// Takes the wanted mode from the settings or the desktop and stores what FindDisplayMode returns
// for it; the rest is logging. An index of MaxAdapters or more would reach past m_Adapters and is
// ignored.
void CScreensaverApp::ChooseDisplayMode(DWORD monitor)
{
    if (monitor >= MaxAdapters)
        return;
    AdapterInfo& adapter = m_Adapters[monitor];
    // A device index out of range falls back to the first device.
    DeviceInfo& device = adapter.devices[adapter.dwCurrentDevice < MaxDevicesPerAdapter ? adapter.dwCurrentDevice : 0];
    device.dwReserved = 0;

    // The monitor's own key goes first, with the plain name as the fallback: for monitor 1,
    // ModeWidth1 and then ModeWidth.
    auto setting = [&](const char* name) {
        return m_Settings.GetValueOr(FormatString("%s%i", name, int(monitor)), name).GetInt();
    };
    const int useDesktop = setting("UseDesktopRes");
    D3DDISPLAYMODE mode {};
    mode.Width = UINT(setting("ModeWidth"));
    mode.Height = UINT(setting("ModeHeight"));
    mode.Format = D3DFORMAT(setting("ModeFormat"));
    // Wallpaper mode takes the desktop's mode whatever UseDesktopRes says. Without a Direct3D
    // object the mode from the settings stays.
    if ((useDesktop || m_bWallpaperMode) && m_pD3D)
        m_pD3D->GetAdapterDisplayMode(monitor, &mode);

    device.dwCurrentMode = FindDisplayMode(monitor, mode);

    std::string monitorName;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
        if (m_Monitors[i].nAdapter == int(monitor)) {
            monitorName = m_Monitors[i].strMonitorDescription;
            break;
        }
    }
    const std::string format = GetD3DFormatName(mode.Format);
    LogMessage(&g_Log, "Monitor %s:\n", monitorName.c_str());
    LogMessage(&g_Log, useDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
        mode.Width, mode.Height, format.c_str());
    LogMessage(&g_Log, "Supported texture formats for %s:\n", format.c_str());
    LogTextureFormats(0, mode.Format);
    LogMessage(&g_Log, "Supported depth/stencil buffer formats for %s:\n", format.c_str());
    LogDepthFormats(mode.Format);
    LogMessage(&g_Log, "Supported render target texture formats for %s:\n", format.c_str());
    LogTextureFormats(D3DUSAGE_RENDERTARGET, mode.Format);
    LogMessage(&g_Log, "\n");
}

void CScreensaverApp::ApplyTextureFiltering()
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const DWORD filterCaps = m_DeviceCaps.TextureFilterCaps;
    const bool anisotropicAllowed = GetIntSetting("DisableAnisotropicFiltering") == 0;

    // Tries anisotropic, unless the user has disabled it, then linear, then point. If the device
    // offers none of them, the result is false, out stays untouched and the loop below leaves that
    // filter alone.
    auto choose = [&](DWORD anisotropic, DWORD linear, DWORD point, DWORD* out) {
        if (anisotropicAllowed && (filterCaps & anisotropic))
            *out = D3DTEXF_ANISOTROPIC;
        else if (filterCaps & linear)
            *out = D3DTEXF_LINEAR;
        else if (filterCaps & point)
            *out = D3DTEXF_POINT;
        else
            return false;
        return true;
    };
    DWORD mag = 0, min = 0;
    const bool setMag
        = choose(D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT, &mag);
    const bool setMin
        = choose(D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT, &min);
    for (DWORD stage = 0; stage < 8; ++stage) {
        if (setMag)
            states->SetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
        if (setMin)
            states->SetSamplerState(stage, D3DSAMP_MINFILTER, min);
    }

    if (m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
        // A listed device skips linear even if its caps offer it, and gets point filtering if it
        // has that. While mip is 0, the samplers keep the mip filter they had.
        DWORD mip = 0;
        if ((filterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
            && !IsMipFilterBlacklisted(m_Adapters[0].d3dAdapterIdentifier.DeviceId))
            mip = D3DTEXF_LINEAR;
        else if (filterCaps & D3DPTFILTERCAPS_MIPFPOINT)
            mip = D3DTEXF_POINT;
        if (mip) {
            for (DWORD stage = 0; stage < 8; ++stage)
                states->SetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
        }
    }

    // Normals are brought back to unit length after the transform, so that scaling an object does
    // not change its lighting.
    states->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    states->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    states->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    states->SetRenderState(D3DRS_LIGHTING, TRUE);
    states->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Ordinary alpha blending: a source alpha of 0.25 gives a quarter of the new colour and three
    // quarters of the old.
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_CLIPPING, TRUE);
    states->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // With the reference of 0 set below, pixels whose alpha is 0 are dropped and any higher alpha
    // passes.
    states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    states->SetRenderState(D3DRS_ALPHAREF, 0);

    const int mipLevels = int(*m_TuningControl.GetValuePointer("MipMapNumber"));
    g_MapMipLevels.diffuse = mipLevels;
    g_MapMipLevels.diffuseAlpha = mipLevels;
    g_MapMipLevels.alpha = mipLevels;
    g_MapMipLevels.light = mipLevels;
}

std::string CScreensaverApp::GetLocalizedText(std::string key)
{
    // The language is chosen once and kept while the flag is set, so a later change of the
    // registry value does not show in these texts.
    if (!m_bLocalizationSelected) {
        m_bLocalizationSelected = true;
        g_Localization.SelectLanguage(GetLanguage());
        g_Localization.SelectTextBlock("Screensaver");
    }
    return Translate(key);
}

std::string CScreensaverApp::GetLanguage()
{
    std::string raw;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "Language", raw, true);
    return LanguageFromRegistryText(raw);
}

float CScreensaverApp::GetMonitorAspectRatio()
{
    // A negative CurMonitor turns into a very large DWORD, so the one test below rejects it too.
    // Width and height then stay 0, and code 4 gives m_fAspectRatio.
    const DWORD monitor = DWORD(GetIntSetting("CurMonitor"));
    float width = 0.0f, height = 0.0f;
    if (monitor < MaxAdapters) {
        width = float(m_Adapters[monitor].d3ddmDesktop.Width);
        height = float(m_Adapters[monitor].d3ddmDesktop.Height);
    }
    return AspectRatioOfCode(GetIntSetting("MonitorAspectRatio"), width, height, m_fAspectRatio);
}

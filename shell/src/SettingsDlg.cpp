/*
 * Runs the settings dialog on top of the data held by SettingsDialogData. DoModal hands the object
 * to DialogProc, OnInitDialog loads settings and adapters and fills the controls, and later
 * control messages write their values into the settings map at once. The registry is written from
 * that map when OK is clicked, not on Cancel or closing. Combo items carry their meaning in the
 * item data, not in their position, and CurMonitor decides which monitor the mode controls read
 * and write.
 */
#include "SettingsDlg.h"

#include "PlaylistDlg.h"
#include "ShellAnalytics.h"
#include "ShellConstants.h"
#include "ShellTexts.h"
#include "resource.h"

#include "Engine/Localization.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/Log.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>

namespace {

// The text is a key for Translate, the code is the value stored as MonitorAspectRatio. The codes
// do not follow the list's order (5 stands before 4), so a position must not be taken for a code.
struct AspectItem {
    const char* text;
    int code;
};
const AspectItem AspectItems[] = {
    { "5:4 (most LCDs 17-19\")", 0 },
    { "4:3 (CRT, most LCDs 15, 20-21\")", 1 },
    { "16:9 (widescreen LCDs)", 2 },
    { "16:10 (most widescreen LCDs)", 3 },
    { "21:9 (ultra widescreen LCDs)", 5 },
    { "Autodetect", 4 },
};

// Indexed by GraphicsQuality; another name would need the clamp in UpdateQualityLabel and the
// trackbar's range of 0 to 4 changed as well.
const char* const QualityNames[] = { "Minimal", "Low", "Middle", "High", "Maximal" };

// The settings the check boxes show: any value but 0 is on.
const char* const SwitchSettings[]
    = { "DisableOnMouseActivate", "WidescreenMode", "DisableSound", "DisableMusic", "UsePlaylist", "ShowBlackScreens" };

// The maker's web sites by interface language.
const char* const WebSiteMain = "https://www.quorvex.example/";
const char* const WebSiteGerman = "https://www.quorvex.example/de/";
const char* const WebSiteFrench = "https://www.quorvex.example/fr/";
const char* const WebSiteRussian = "https://www.quorvex.example/ru/";

} // namespace

// Returns once the dialog has closed, with 0 whichever button closed it; OK has done its saving by
// then.
INT_PTR CSettingsDlg::DoModal(HWND owner)
{
    DialogBoxParamA(
        GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SETTINGS), owner, DialogProc, reinterpret_cast<LPARAM>(this));
    return 0;
}

HRESULT CSettingsDlg::AcceptDeviceFormat(const D3DCAPS9&, DWORD, D3DFORMAT)
{
    return S_OK;
}

// WM_INITDIALOG brings the object pointer, which is kept in the dialog's user slot for later
// messages. Some messages, such as WM_SETFONT, come earlier; they find no object, and FALSE leaves
// them to the default handling.
INT_PTR CALLBACK CSettingsDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        reinterpret_cast<CSettingsDlg*>(lParam)->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CSettingsDlg*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    return self ? self->ProcessWindowMessage(hwnd, msg, wParam, lParam) : FALSE;
}

bool CSettingsDlg::Checked(HWND box) const
{
    return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CSettingsDlg::SetChecked(HWND box, bool checked)
{
    SendMessageA(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Codes 0 and 1 are the narrow formats of AspectItems and qualify by themselves. For autodetect,
// code 4, the current monitor's desktop mode decides: 1280 x 1024 gives 1.25 and qualifies, 1920 x
// 1200 gives 1.6 and does not. An unknown monitor or a height of 0 counts as not available, which
// also avoids a division by zero.
bool CSettingsDlg::WidescreenAvailable(int code) const
{
    if (code == 0 || code == 1)
        return true;
    if (code != 4)
        return false;
    const UINT monitor = static_cast<UINT>(const_cast<CSettingsDlg*>(this)->GetInt("CurMonitor"));
    if (monitor >= m_AdapterCount || m_Adapters[monitor].desktopMode.Height == 0)
        return false;
    const D3DDISPLAYMODE& mode = m_Adapters[monitor].desktopMode;
    return static_cast<float>(mode.Width) / static_cast<float>(mode.Height) < 1.59f;
}

void CSettingsDlg::UpdateGammaLabel()
{
    // Maps 0..100 to 0.50..1.50, so the default of 50 shows as 1.00.
    const float gamma = static_cast<float>(GetInt("GammaControl")) / 100.0f + 0.5f;
    SetLocalizedWindowText(m_hGammaLabel, FormatString(Translate("Gamma control: %.2f").c_str(), double(gamma)));
}

void CSettingsDlg::UpdateSoundsLabel()
{
    // The translated text is itself the format, so a translation must keep the one integer and the
    // doubled percent sign; 40 shows as 40%.
    SetLocalizedWindowText(
        m_hSoundsLabel, FormatString(Translate("Sounds volume: %.01i%%").c_str(), GetInt("SoundsVolumePercentage")));
}

void CSettingsDlg::UpdateMusicLabel()
{
    SetLocalizedWindowText(
        m_hMusicLabel, FormatString(Translate("Music volume: %.01i%%").c_str(), GetInt("MusicVolumePercentage")));
}

void CSettingsDlg::UpdateQualityLabel()
{
    // The clamp keeps the index inside the five names, whatever the map holds.
    const int quality = std::clamp(GetInt("GraphicsQuality"), 0, 4);
    SetLocalizedWindowText(m_hQualityLabel,
        FormatString(Translate("Graphics quality: %s").c_str(), Translate(QualityNames[quality]).c_str()));
}

void CSettingsDlg::KeepStoredValuesInRange()
{
    // A value the registry holds that no control can show (a volume of 1000 %,
    // a quality of 99, a float or a text where a number belongs) shows as the
    // nearest value the control has, and that is what OK saves.
    KeepSettingsInRange(m_Settings);
    // Each listed switch ends up as exactly 0 or 1. OnCommand compares UsePlaylist with 1, so any
    // other nonzero value would leave the playlist button greyed out there.
    for (const char* name : SwitchSettings)
        SetInt(name, GetInt(name) != 0 ? 1 : 0);
    // A code outside the table would match no item; it becomes the first item's code, 0 for 5:4.
    const int aspect = GetInt("MonitorAspectRatio");
    if (std::none_of(std::begin(AspectItems), std::end(AspectItems),
            [aspect](const AspectItem& item) { return item.code == aspect; }))
        SetInt("MonitorAspectRatio", AspectItems[0].code);
}

// Works in a fixed order: language, control handles, data, then the controls. The controls are
// filled from the map, so it has to be loaded and in range first, and the label updates need the
// handles.
void CSettingsDlg::OnInitDialog()
{
    HWND hwnd = m_hWnd;
    g_Localization.SelectLanguage(GetUILanguage());
    g_Localization.SelectTextBlock("Screensaver Settings Dialog");
    g_Localization.TranslateWindowTexts(hwnd);

    m_hMonitors = GetDlgItem(hwnd, IDC_MONITORS);
    m_hVideoModes = GetDlgItem(hwnd, IDC_VIDEO_MODES);
    m_hAspect = GetDlgItem(hwnd, IDC_ASPECT);
    m_hBlankScreens = GetDlgItem(hwnd, IDC_BLANK_SCREENS);
    m_hUseDesktop = GetDlgItem(hwnd, IDC_USE_DESKTOP);
    m_hEnableSounds = GetDlgItem(hwnd, IDC_ENABLE_SOUNDS);
    m_hEnableMusic = GetDlgItem(hwnd, IDC_ENABLE_MUSIC);
    m_hExitOnMouse = GetDlgItem(hwnd, IDC_EXIT_ON_MOUSE);
    m_hWidescreen = GetDlgItem(hwnd, IDC_WIDESCREEN);
    m_hPlayMyMusic = GetDlgItem(hwnd, IDC_PLAY_MY_MUSIC);
    m_hGamma = GetDlgItem(hwnd, IDC_GAMMA);
    m_hSoundsVolume = GetDlgItem(hwnd, IDC_SOUNDS_VOLUME);
    m_hMusicVolume = GetDlgItem(hwnd, IDC_MUSIC_VOLUME);
    m_hQuality = GetDlgItem(hwnd, IDC_QUALITY);
    m_hGammaLabel = GetDlgItem(hwnd, IDC_GAMMA_LABEL);
    m_hSoundsLabel = GetDlgItem(hwnd, IDC_SOUNDS_LABEL);
    m_hMusicLabel = GetDlgItem(hwnd, IDC_MUSIC_LABEL);
    m_hQualityLabel = GetDlgItem(hwnd, IDC_QUALITY_LABEL);
    m_hEditPlaylist = GetDlgItem(hwnd, IDC_EDIT_PLAYLIST);

    InitSettingsDialogData();
    // The result is not needed here: without a usable adapter the counts are 0, and the monitor
    // and mode lists below come out empty.
    EnumerateDisplayAdapters();
    KeepStoredValuesInRange();

    // Box and setting are opposites: checked means DisableOnMouseActivate is 0. The sound and
    // music boxes below work the same way.
    SetChecked(m_hExitOnMouse, GetInt("DisableOnMouseActivate") == 0);

    const bool gamma = (m_PrimaryCaps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
    EnableWindow(m_hGamma, gamma);
    EnableWindow(m_hGammaLabel, gamma);
    // The range goes first, because a trackbar forces its position into the range it has at that
    // moment.
    SendMessageA(m_hGamma, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
    SendMessageA(m_hGamma, TBM_SETPOS, TRUE, GetInt("GammaControl"));
    UpdateGammaLabel();

    SetChecked(m_hWidescreen, GetInt("WidescreenMode") != 0);
    EnableWindow(m_hWidescreen, WidescreenAvailable(GetInt("MonitorAspectRatio")));

    SendMessageA(m_hAspect, CB_RESETCONTENT, 0, 0);
    int selected = 0;
    for (const AspectItem& item : AspectItems) {
        // The combo box reports where the item went; selecting by that index works even if the box
        // sorts its items.
        const int index = AddLocalizedComboItem(m_hAspect, Translate(item.text));
        SendMessageA(m_hAspect, CB_SETITEMDATA, static_cast<WPARAM>(index), item.code);
        if (item.code == GetInt("MonitorAspectRatio"))
            selected = index;
    }
    SendMessageA(m_hAspect, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);

    const bool sounds = GetInt("DisableSound") == 0;
    SetChecked(m_hEnableSounds, sounds);
    SendMessageA(m_hSoundsVolume, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
    SendMessageA(m_hSoundsVolume, TBM_SETPOS, TRUE, GetInt("SoundsVolumePercentage"));
    UpdateSoundsLabel();
    EnableWindow(m_hSoundsVolume, sounds);
    EnableWindow(m_hSoundsLabel, sounds);

    const bool music = GetInt("DisableMusic") == 0;
    const bool playlist = GetInt("UsePlaylist") != 0;
    SetChecked(m_hEnableMusic, music);
    SetChecked(m_hPlayMyMusic, playlist);
    SendMessageA(m_hMusicVolume, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
    SendMessageA(m_hMusicVolume, TBM_SETPOS, TRUE, GetInt("MusicVolumePercentage"));
    UpdateMusicLabel();
    EnableWindow(m_hEditPlaylist, playlist);
    // Without music the playlist controls are greyed out too, whatever UsePlaylist says; the
    // setting itself stays as it is.
    if (!music) {
        EnableWindow(m_hMusicVolume, FALSE);
        EnableWindow(m_hMusicLabel, FALSE);
        EnableWindow(m_hPlayMyMusic, FALSE);
        EnableWindow(m_hEditPlaylist, FALSE);
    }

    SendMessageA(m_hQuality, TBM_SETRANGE, TRUE, MAKELONG(0, 4));
    SendMessageA(m_hQuality, TBM_SETPOS, TRUE, GetInt("GraphicsQuality"));
    UpdateQualityLabel();

    EnumerateMonitors();
    EnumerateVideoModes();

    SetLocalizedWindowText(
        hwnd, FormatString(Translate("%s %s Configuration").c_str(), SHELL_PRODUCT_NAME, SHELL_PRODUCT_VERSION));
    ShowWindow(hwnd, SW_SHOWNORMAL);
    m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN_ICON));
    if (m_hIcon)
        SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
}

// The list holds up to two kinds of items, told apart by their data: i for monitor i alone, and
// 1000 + i for multi-monitor mode with i as master. OnMonitorChosen takes the number apart again,
// so both must agree on the 1000.
void CSettingsDlg::EnumerateMonitors()
{
    SendMessageA(m_hMonitors, CB_RESETCONTENT, 0, 0);
    SetChecked(m_hBlankScreens, GetInt("ShowBlackScreens") != 0);
    const bool several = m_MonitorCount > 1;
    EnableWindow(m_hBlankScreens, several);
    EnableWindow(m_hMonitors, several);

    const int current = GetInt("CurMonitor");
    for (UINT i = 0; i < m_MonitorCount; ++i) {
        if (m_Adapters[i].deviceCount == 0 || m_Adapters[i].devices[0].modeCount == 0)
            continue;
        const std::string name = FormatString("%s", m_Monitors[i].displayName);
        const LRESULT index = SendMessageA(m_hMonitors, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SendMessageA(m_hMonitors, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(i));
        if (static_cast<int>(i) == current)
            SendMessageA(m_hMonitors, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    if (several && m_PrimaryCaps.NumberOfAdaptersInGroup > 1) {
        // Counted once, before the loop: each pass adds an item, and a count taken anew would let
        // the loop chase its own additions.
        const int count = static_cast<int>(SendMessageA(m_hMonitors, CB_GETCOUNT, 0, 0));
        for (int item = 0; item < count; ++item) {
            const UINT i = static_cast<UINT>(SendMessageA(m_hMonitors, CB_GETITEMDATA, static_cast<WPARAM>(item), 0));
            // The monitor's name is ANSI text: the format joins it in that code page.
            const std::string text
                = FormatString(TranslateToAnsi("Multi-monitor: %s master").c_str(), m_Monitors[i].displayName);
            const int index
                = static_cast<int>(SendMessageA(m_hMonitors, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
            SendMessageA(m_hMonitors, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(1000 + i));
            // The master item takes over the selection made for the plain item above. The
            // blank-screens box is greyed out in this mode, as OnMonitorChosen also does.
            if (GetInt("EnableMultiMonitorMode") && current == static_cast<int>(i)) {
                SendMessageA(m_hMonitors, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
                EnableWindow(m_hBlankScreens, FALSE);
            }
        }
    }
}

// Rebuilds the mode list for the current monitor. Two modes are in play: the one shown, which is
// the desktop's while UseDesktopRes is set, and the monitor's own stored one, which goes into
// currentMode so that clearing the box can bring it back.
void CSettingsDlg::EnumerateVideoModes()
{
    SendMessageA(m_hVideoModes, CB_RESETCONTENT, 0, 0);
    const int c = GetInt("CurMonitor");
    const bool useDesktop = GetMonitorInt("UseDesktopRes", c) != 0;
    const UINT storedWidth = static_cast<UINT>(GetMonitorInt("ModeWidth", c));
    const UINT storedHeight = static_cast<UINT>(GetMonitorInt("ModeHeight", c));
    const D3DFORMAT storedFormat = static_cast<D3DFORMAT>(GetMonitorInt("ModeFormat", c));
    UINT width = storedWidth;
    UINT height = storedHeight;
    D3DFORMAT format = storedFormat;
    if (useDesktop) {
        if (IDirect3D9* d3d = CreateSettingsDirect3D()) {
            D3DDISPLAYMODE mode = {};
            // If the desktop's mode cannot be read, the stored one stays the wanted one.
            if (SUCCEEDED(d3d->GetAdapterDisplayMode(static_cast<UINT>(c), &mode))) {
                width = mode.Width;
                height = mode.Height;
                format = mode.Format;
            }
            d3d->Release();
        }
    }
    const UINT wanted = FindModeIndex(static_cast<UINT>(c), width, height, format);
    SetChecked(m_hUseDesktop, useDesktop);
    EnableWindow(m_hVideoModes, !useDesktop);
    // Guards the array access below: with no adapter found, CurMonitor names no valid record.
    if (c < 0 || static_cast<UINT>(c) >= m_AdapterCount)
        return;
    DeviceRecord& device = m_Adapters[c].devices[0];
    for (UINT j = 0; j < device.modeCount; ++j) {
        const std::string text = FormatString("%ld x %ld", long(device.modes[j].width), long(device.modes[j].height));
        const LRESULT index = SendMessageA(m_hVideoModes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageA(m_hVideoModes, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(j));
        if (j == wanted)
            SendMessageA(m_hVideoModes, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    // The monitor's own mode is the one the list shows whenever the desktop's
    // is not used: a stored mode the monitor does not offer (the hardware
    // default, a mode of another monitor) shows as the first item, and that
    // item is what OK saves.
    device.currentMode = FindModeIndex(static_cast<UINT>(c), storedWidth, storedHeight, storedFormat);
    // While the desktop's mode is used the stored one is left alone, even if the monitor does not
    // offer it; OnUseDesktopClicked settles it once the box is cleared.
    if (!useDesktop)
        StoreShownMode(c, device.currentMode);
}

// Writes the mode only if it differs from what GetMonitorInt already gives. A monitor that relies
// on the shared ModeWidth, ModeHeight and ModeFormat thus gets no values of its own while those
// fit. The caller must have checked c; on a device without modes j is 0 and the range check
// returns.
void CSettingsDlg::StoreShownMode(int c, UINT j)
{
    const DeviceRecord& device = m_Adapters[c].devices[0];
    if (j >= device.modeCount)
        return;
    const ModeRecord& mode = device.modes[j];
    if (GetMonitorInt("ModeWidth", c) == static_cast<int>(mode.width)
        && GetMonitorInt("ModeHeight", c) == static_cast<int>(mode.height)
        && GetMonitorInt("ModeFormat", c) == static_cast<int>(mode.format))
        return;
    SetInt(MonitorValueName("ModeWidth", c), static_cast<int>(mode.width));
    SetInt(MonitorValueName("ModeHeight", c), static_cast<int>(mode.height));
    SetInt(MonitorValueName("ModeFormat", c), static_cast<int>(mode.format));
}

// Item data of 1000 or more mean multi-monitor mode: 1001 switches it on and sets CurMonitor to 1,
// while 1 switches it off for the same monitor. CurMonitor has to be stored before
// EnumerateVideoModes, which reads it to fill the list.
void CSettingsDlg::OnMonitorChosen()
{
    const LRESULT selection = SendMessageA(m_hMonitors, CB_GETCURSEL, 0, 0);
    if (selection == CB_ERR)
        return;
    const int v = static_cast<int>(SendMessageA(m_hMonitors, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0));
    if (v < 1000) {
        SetInt("EnableMultiMonitorMode", 0);
        SetInt("CurMonitor", v);
    } else {
        SetInt("EnableMultiMonitorMode", 1);
        SetInt("CurMonitor", v - 1000);
    }
    EnumerateVideoModes();
    EnableWindow(m_hBlankScreens, GetInt("EnableMultiMonitorMode") == 0);
}

// An explicit choice is written under the monitor's own names even if it equals the shared value,
// so on monitor 1 and up it no longer follows changes made for monitor 0. currentMode keeps it for
// the return from the desktop's mode.
void CSettingsDlg::OnVideoModeChosen()
{
    const LRESULT selection = SendMessageA(m_hVideoModes, CB_GETCURSEL, 0, 0);
    const int c = GetInt("CurMonitor");
    if (selection == CB_ERR || c < 0 || static_cast<UINT>(c) >= m_AdapterCount)
        return;
    const UINT j = static_cast<UINT>(SendMessageA(m_hVideoModes, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0));
    DeviceRecord& device = m_Adapters[c].devices[0];
    if (j >= device.modeCount)
        return;
    device.currentMode = j;
    const ModeRecord& mode = device.modes[j];
    SetInt(MonitorValueName("ModeWidth", c), static_cast<int>(mode.width));
    SetInt(MonitorValueName("ModeHeight", c), static_cast<int>(mode.height));
    SetInt(MonitorValueName("ModeFormat", c), static_cast<int>(mode.format));
}

// Setting the box shows the desktop's mode but leaves currentMode and the stored mode untouched;
// clearing it selects currentMode again.
void CSettingsDlg::OnUseDesktopClicked()
{
    const bool s = Checked(m_hUseDesktop);
    const int c = GetInt("CurMonitor");
    SetInt(MonitorValueName("UseDesktopRes", c), s ? 1 : 0);
    SetChecked(m_hUseDesktop, s);
    EnableWindow(m_hVideoModes, !s);
    if (c < 0 || static_cast<UINT>(c) >= m_AdapterCount)
        return;
    const AdapterRecord& adapter = m_Adapters[c];
    const UINT index = s ? FindModeIndex(static_cast<UINT>(c), adapter.desktopMode.Width, adapter.desktopMode.Height,
                           adapter.desktopMode.Format)
                         : adapter.devices[0].currentMode;
    SendMessageA(m_hVideoModes, CB_SETCURSEL, index, 0);
    // Back on the monitor's own mode: the item shown is the mode saved.
    if (!s)
        StoreShownMode(c, index);
}

// A failed write is reported to the user but not to the caller: the result is 0 either way, and
// IDOK closes the dialog after the message.
int CSettingsDlg::SaveSettings()
{
    if (FAILED(SaveSettingsToRegistry()))
        LocalizedMessageBox(m_hWnd,
            Translate("Error writing to the system registry. Please NOTE: You need to have sufficient "
                      "administrative rights to run this program successfully."),
            Translate("Error!"), MB_ICONERROR);
    return 0;
}

// Called from inside EnumerateDisplayAdapters, so the records are complete, but in OnInitDialog
// KeepStoredValuesInRange has not run yet.
void CSettingsDlg::OnAdaptersEnumerated()
{
    BuildAnalyticsUserProperties(*this);
}

// The tags de, fr and ru have pages of their own; other languages get the main one. The query is
// added last and so goes with whichever address was picked.
void CSettingsDlg::VisitWebSite()
{
    SendShellAnalyticsEvent("VisitWebsiteClicked");
    const std::string language = g_Localization.GetLanguageTag();
    std::string address = WebSiteMain;
    if (language == "de")
        address = WebSiteGerman;
    else if (language == "fr")
        address = WebSiteFrench;
    else if (language == "ru")
        address = WebSiteRussian;
    address += "?source=aerolumeaircraft&url=settings_more";
    ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The position is asked from the trackbar, because WM_HSCROLL carries it only while the thumb is
// dragged, not for keys or clicks beside it. The handle tells which setting it belongs to.
void CSettingsDlg::OnHScroll(HWND trackbar)
{
    const int pos = static_cast<int>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
    if (trackbar == m_hGamma) {
        SetInt("GammaControl", pos);
        UpdateGammaLabel();
    } else if (trackbar == m_hSoundsVolume) {
        SetInt("SoundsVolumePercentage", pos);
        UpdateSoundsLabel();
    } else if (trackbar == m_hMusicVolume) {
        SetInt("MusicVolumePercentage", pos);
        UpdateMusicLabel();
    } else if (trackbar == m_hQuality) {
        SetInt("GraphicsQuality", pos);
        UpdateQualityLabel();
    }
}

// The handlers change the map; IDOK alone writes it to the registry. The notification code is
// checked because one control sends several kinds, and reacting to each would repeat the work. The
// playlist dialog stands apart: it saves on its own OK, so Cancel here does not undo it.
void CSettingsDlg::OnCommand(WORD id, WORD code)
{
    switch (id) {
    case IDOK:
        if (code == BN_CLICKED) {
            SaveSettings();
            EndDialog(m_hWnd, 0);
        }
        break;
    case IDCANCEL:
        if (code == BN_CLICKED)
            EndDialog(m_hWnd, 0);
        break;
    case IDC_USE_DESKTOP:
        if (code == BN_CLICKED)
            OnUseDesktopClicked();
        break;
    case IDC_VIDEO_MODES:
        if (code == CBN_SELENDOK)
            OnVideoModeChosen();
        break;
    case IDC_MONITORS:
        if (code == CBN_SELENDOK)
            OnMonitorChosen();
        break;
    case IDC_BLANK_SCREENS:
        if (code == BN_CLICKED)
            SetInt("ShowBlackScreens", Checked(m_hBlankScreens) ? 1 : 0);
        break;
    case IDC_EXIT_ON_MOUSE:
        if (code == BN_CLICKED)
            SetInt("DisableOnMouseActivate", Checked(m_hExitOnMouse) ? 0 : 1);
        break;
    case IDC_WIDESCREEN:
        if (code == BN_CLICKED)
            SetInt("WidescreenMode", Checked(m_hWidescreen) ? 1 : 0);
        break;
    case IDC_ASPECT: {
        const LRESULT selection = SendMessageA(m_hAspect, CB_GETCURSEL, 0, 0);
        if (selection == CB_ERR)
            break;
        const int aspect = static_cast<int>(SendMessageA(m_hAspect, CB_GETITEMDATA, static_cast<WPARAM>(selection), 0));
        // A changed selection just shows whether widescreen is possible with it; the setting is
        // stored when the choice is confirmed.
        if (code == CBN_SELCHANGE)
            EnableWindow(m_hWidescreen, WidescreenAvailable(aspect));
        else if (code == CBN_SELENDOK)
            SetInt("MonitorAspectRatio", aspect);
        break;
    }
    case IDC_ENABLE_SOUNDS:
        if (code == BN_CLICKED) {
            SetInt("DisableSound", Checked(m_hEnableSounds) ? 0 : 1);
            const bool on = GetInt("DisableSound") == 0;
            EnableWindow(m_hSoundsVolume, on);
            EnableWindow(m_hSoundsLabel, on);
        }
        break;
    case IDC_ENABLE_MUSIC:
        if (code == BN_CLICKED) {
            SetInt("DisableMusic", Checked(m_hEnableMusic) ? 0 : 1);
            const bool on = GetInt("DisableMusic") == 0;
            EnableWindow(m_hMusicVolume, on);
            EnableWindow(m_hMusicLabel, on);
            EnableWindow(m_hPlayMyMusic, on);
            // Editing needs both switches, so turning music back on does not enable the button by
            // itself.
            EnableWindow(m_hEditPlaylist, on && GetInt("UsePlaylist") == 1);
        }
        break;
    case IDC_PLAY_MY_MUSIC:
        if (code == BN_CLICKED) {
            SetInt("UsePlaylist", Checked(m_hPlayMyMusic) ? 1 : 0);
            EnableWindow(m_hEditPlaylist, GetInt("UsePlaylist") == 1);
        }
        break;
    case IDC_EDIT_PLAYLIST:
        if (code == BN_CLICKED) {
            CPlaylistDlg playlist(SHELL_PRODUCT_NAME);
            playlist.DoModal(GetActiveWindow());
        }
        break;
    case IDC_VISIT:
        if (code == BN_CLICKED)
            VisitWebSite();
        break;
    default:
        break;
    }
}

// TRUE tells the dialog manager that the message is handled, FALSE leaves it the default. For
// WM_INITDIALOG, TRUE also lets it give the focus to the first control.
BOOL CSettingsDlg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        m_hWnd = hwnd;
        OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CLOSE:
        // Closing the window acts like Cancel: the map is not saved.
        EndDialog(hwnd, 0);
        return TRUE;
    case WM_HSCROLL:
        OnHScroll(reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_DESTROY:
        if (m_hIcon) {
            DestroyIcon(m_hIcon);
            m_hIcon = nullptr;
        }
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

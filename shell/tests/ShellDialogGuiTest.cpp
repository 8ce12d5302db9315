// The settings dialog in this process on an X server: its texts in each
// interface language, the enabling rules of its controls and the monitor
// list of an adapter group. A timer looks at the open dialog and closes it.
// Needs DISPLAY (the gui test command starts Xvfb).
#include "PlaylistDlg.h"
#include "SettingsDlg.h"
#include "ShellConstants.h"
#include "ShellTestSupport.h"
#include "resource.h"

#include "Engine/Localization.h"
#include "Engine/Playlist.h"
#include "Engine/WinHelpers.h"

#include "d3d9_fakes.h"
#include "user/test_hooks.h"

#include <commctrl.h>
#include <dshow.h>

#include <cstdint>
#include <filesystem>
#include <strings.h>
#include <fstream>
#include <functional>

namespace {

using platform::user::testing::DialogControlText;

std::function<void(HWND)> g_Look;
// Looks at the dialog again once it runs on after g_Look (none if it ended).
std::function<void(HWND)> g_LookLater;
UINT_PTR g_LookTimer = 0;
std::string g_Failure;

void CALLBACK LookAtDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dialog = FindWindowA("#32770", nullptr);
    if (!dialog)
        return;
    KillTimer(nullptr, id);
    g_LookTimer = 0;
    if (g_Look)
        g_Look(dialog);
    if (g_LookLater && IsWindow(dialog)) {
        g_Look = std::move(g_LookLater);
        g_LookLater = nullptr;
        g_LookTimer = SetTimer(nullptr, 0, 50, LookAtDialog);
        return;
    }
    if (IsWindow(dialog))
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// Shows a dialog and lets `look` act on it once it is up. A dialog's end
// posts a quit message, which would end the next dialog of this process at
// once: what an earlier dialog left is dropped first.
template <class Dialog, class... Args> void ShowDialog(std::function<void(HWND)> look, Args&&... args)
{
    MSG stale;
    while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) { }
    g_Look = std::move(look);
    g_LookTimer = SetTimer(nullptr, 0, 50, LookAtDialog);
    Dialog dialog(std::forward<Args>(args)...);
    dialog.DoModal(nullptr);
    // A later look the dialog ended before is not left for the next dialog.
    if (g_LookTimer)
        KillTimer(nullptr, g_LookTimer);
    g_LookTimer = 0;
    g_LookLater = nullptr;
}

void RunPlaylist(std::function<void(HWND)> look)
{
    ShowDialog<CPlaylistDlg>(std::move(look), SHELL_PRODUCT_NAME);
}

class SettingsDialogGui : public ShellSandbox {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ShellSandbox::SetUp();
        g_Localization.SelectLanguage("en");
    }
    void TearDown() override
    {
        g_Look = nullptr;
        g_SettingsHardware = SettingsHardware();
        ShellSandbox::TearDown();
    }
    void Run(std::function<void(HWND)> look) { ShowDialog<CSettingsDlg>(std::move(look)); }
    static void Store(const char* name, const char* text)
    {
        ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, name, text, true), S_OK);
    }
    static std::string Text(HWND dialog, int id) { return DialogControlText(GetDlgItem(dialog, id)); }
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    // What a user's click on a check box does: the box changes, the dialog hears of it.
    static void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
};

struct LanguageCase {
    const char* name;
    const char* stored;
    const char* cancel;
    const char* videoGroup;
    const char* gamma;
    const char* aspect;
    const char* title;
};

class SettingsLanguageGui : public SettingsDialogGui, public ::testing::WithParamInterface<LanguageCase> { };

TEST_P(SettingsLanguageGui, TextsAppearInTheLanguage)
{
    const LanguageCase& c = GetParam();
    if (c.stored)
        Store("Language", c.stored);
    std::vector<std::string> seen;
    Run([&seen](HWND dialog) {
        seen = { Text(dialog, IDCANCEL), Text(dialog, IDC_VIDEO_MODE_GROUP), Text(dialog, IDC_GAMMA_LABEL),
            Text(dialog, IDC_ASPECT), DialogControlText(dialog) };
    });
    EXPECT_EQ(seen, (std::vector<std::string> { c.cancel, c.videoGroup, c.gamma, c.aspect, c.title }));
}

const LanguageCase LanguageCases[] = {
    { "English", nullptr, "Cancel", "Video mode selection", "Gamma control: 1.00", "Autodetect",
        "Aerolume Aircraft 3D Screensaver 1.2 Configuration" },
    { "German", "3: de", "Abbrechen", "Videomodus-Auswahl", "Gamma-Control: 1.00", "Automatische Erkennung",
        "Aerolume Aircraft 3D Screensaver 1.2 Konfiguration" },
    { "French", "3: fr", "Annuler", "Sélection du mode vidéo", "Contrôle gamma : 1.00", "Auto détection",
        "Configuration de Aerolume Aircraft 3D Screensaver 1.2" },
    { "Russian", "3: ru", "Отмена", "Выбор видео режима", "Управление гаммой: 1.00", "Автоопределение",
        "Настройки Aerolume Aircraft 3D Screensaver 1.2" },
};

INSTANTIATE_TEST_SUITE_P(Languages, SettingsLanguageGui, ::testing::ValuesIn(LanguageCases),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogGui, MusicAndPlaylistControlsFollowTheirBoxes)
{
    Store("UsePlaylist", "2: 0");
    std::vector<bool> seen;
    Run([&seen](HWND dialog) {
        auto note = [&seen, dialog] {
            seen.push_back(Enabled(dialog, IDC_MUSIC_VOLUME));
            seen.push_back(Enabled(dialog, IDC_PLAY_MY_MUSIC));
            seen.push_back(Enabled(dialog, IDC_EDIT_PLAYLIST));
        };
        note(); // music on, own list off
        Click(dialog, IDC_ENABLE_MUSIC);
        note(); // music off
        Click(dialog, IDC_ENABLE_MUSIC);
        note(); // on again, own list still off
        Click(dialog, IDC_PLAY_MY_MUSIC);
        note(); // own list on
        Click(dialog, IDC_ENABLE_MUSIC);
        Click(dialog, IDC_ENABLE_MUSIC);
        note(); // off and on again with the own list on
    });
    EXPECT_EQ(seen,
        (std::vector<bool> {
            true, true, false, false, false, false, true, true, false, true, true, true, true, true, true }));
}

TEST_F(SettingsDialogGui, QualityTrackbarNamesTheLevel)
{
    Store("Language", "3: de");
    std::string label;
    Run([&label](HWND dialog) {
        HWND quality = GetDlgItem(dialog, IDC_QUALITY);
        SendMessageA(quality, TBM_SETPOS, TRUE, 2);
        SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 2), reinterpret_cast<LPARAM>(quality));
        label = Text(dialog, IDC_QUALITY_LABEL);
    });
    EXPECT_EQ(label, "Grafikqualität: Mittel");
}

// A stored value no control can show shows as the nearest one the control
// has, and OK saves what was shown.
struct StoredValueCase {
    const char* name;
    const char* setting;
    const char* stored;
    int control; // a slider, a check box or the aspect list
    int shownPosition; // the slider's position or the box's check
    const char* label; // what the slider's label or the list shows
    int labelId;
    const char* saved;
};

void PrintTo(const StoredValueCase& c, std::ostream* os)
{
    *os << c.name;
}

const StoredValueCase StoredValueCases[] = {
    { "QualityAbove", "GraphicsQuality", "2: 99", IDC_QUALITY, 4, "Graphics quality: Maximal", IDC_QUALITY_LABEL,
        "2: 4" },
    { "QualityBelow", "GraphicsQuality", "2: -3", IDC_QUALITY, 0, "Graphics quality: Minimal", IDC_QUALITY_LABEL,
        "2: 0" },
    { "QualityInRange", "GraphicsQuality", "2: 3", IDC_QUALITY, 3, "Graphics quality: High", IDC_QUALITY_LABEL,
        "2: 3" },
    { "QualityAFloat", "GraphicsQuality", "1: 3.000000", IDC_QUALITY, 2, "Graphics quality: Middle", IDC_QUALITY_LABEL,
        "2: 2" },
    { "QualityAText", "GraphicsQuality", "3: high", IDC_QUALITY, 2, "Graphics quality: Middle", IDC_QUALITY_LABEL,
        "2: 2" },
    { "SoundsBelow", "SoundsVolumePercentage", "2: -5", IDC_SOUNDS_VOLUME, 0, "Sounds volume: 0%", IDC_SOUNDS_LABEL,
        "2: 0" },
    { "MusicAbove", "MusicVolumePercentage", "2: 1000", IDC_MUSIC_VOLUME, 100, "Music volume: 100%", IDC_MUSIC_LABEL,
        "2: 100" },
    { "MusicHuge", "MusicVolumePercentage", "2: 99999999999", IDC_MUSIC_VOLUME, 100, "Music volume: 100%",
        IDC_MUSIC_LABEL, "2: 100" },
    { "MusicAFloat", "MusicVolumePercentage", "1: 55.5", IDC_MUSIC_VOLUME, 40, "Music volume: 40%", IDC_MUSIC_LABEL,
        "2: 40" },
    { "GammaAbove", "GammaControl", "2: 250", IDC_GAMMA, 100, "Gamma control: 1.50", IDC_GAMMA_LABEL, "2: 100" },
    { "WidescreenSeven", "WidescreenMode", "2: 7", IDC_WIDESCREEN, BST_CHECKED, "", 0, "2: 1" },
    { "AspectUnknown", "MonitorAspectRatio", "2: 99", 0, 0, "5:4 (most LCDs 17-19\")", IDC_ASPECT, "2: 0" },
};

class StoredValueGui : public SettingsDialogGui, public ::testing::WithParamInterface<StoredValueCase> { };

TEST_P(StoredValueGui, ShowsTheNearestValidValueAndSavesIt)
{
    const StoredValueCase& c = GetParam();
    // Hardware whose defaults are known: 128 MB give quality 2 (beside music
    // at 40 %), what a stored value of the wrong kind shows.
    g_SettingsHardware.videoMemory = [] { return DWORD(128) << 20; };
    Store(c.setting, c.stored);
    int position = -1;
    std::string label;
    Run([&](HWND dialog) {
        if (c.control == IDC_WIDESCREEN)
            position = int(SendMessageA(GetDlgItem(dialog, c.control), BM_GETCHECK, 0, 0));
        else if (c.control)
            position = int(SendMessageA(GetDlgItem(dialog, c.control), TBM_GETPOS, 0, 0));
        if (c.labelId)
            label = Text(dialog, c.labelId);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    if (c.control) {
        EXPECT_EQ(position, c.shownPosition);
    }
    EXPECT_EQ(label, c.label);
    std::string text;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, c.setting, text, true), S_OK);
    EXPECT_EQ(text, c.saved);
}

INSTANTIATE_TEST_SUITE_P(Stored, StoredValueGui, ::testing::ValuesIn(StoredValueCases),
    [](const ::testing::TestParamInfo<StoredValueCase>& info) { return std::string(info.param.name); });

// Two heads of one adapter group.
IDirect3D9* MakeGroup()
{
    auto* d3d = new d3d9_fakes::Adapters;
    d3d->descriptionFormat = "Head %u";
    d3d->caps.NumberOfAdaptersInGroup = 2;
    const std::vector<D3DDISPLAYMODE> modes
        = { { 1920, 1080, 60, D3DFMT_X8R8G8B8 }, { 1280, 1024, 60, D3DFMT_X8R8G8B8 } };
    for (const D3DDISPLAYMODE& desktop : modes)
        d3d->adapters.push_back({ desktop, modes, 0 });
    return d3d;
}

TEST_F(SettingsDialogGui, AdapterGroupOffersMultiMonitorEntries)
{
    g_SettingsHardware.createDirect3D = MakeGroup;
    Store("EnableMultiMonitorMode", "2: 1");
    Store("CurMonitor", "2: 1");
    Store("MonitorAspectRatio", "2: 4");
    int count = 0;
    LPARAM data = 0;
    bool blankEnabled = true;
    bool widescreen = false;
    std::vector<std::string> modes;
    Run([&](HWND dialog) {
        HWND monitors = GetDlgItem(dialog, IDC_MONITORS);
        count = static_cast<int>(SendMessageA(monitors, CB_GETCOUNT, 0, 0));
        const LRESULT selected = SendMessageA(monitors, CB_GETCURSEL, 0, 0);
        data = SendMessageA(monitors, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
        blankEnabled = Enabled(dialog, IDC_BLANK_SCREENS);
        // Monitor 1's desktop is 1280 x 1024: widescreen emulation applies.
        widescreen = Enabled(dialog, IDC_WIDESCREEN);
        HWND list = GetDlgItem(dialog, IDC_VIDEO_MODES);
        const int n = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[64] = {};
            SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            modes.push_back(text);
        }
    });
    EXPECT_EQ(count, 4);
    EXPECT_EQ(data, 1001);
    EXPECT_FALSE(blankEnabled);
    EXPECT_TRUE(widescreen);
    EXPECT_EQ(modes, (std::vector<std::string> { "1920 x 1080", "1280 x 1024" }));
}

// Adapters with the modes a test gives, each a desktop of its first mode.
std::vector<std::vector<std::pair<UINT, UINT>>> g_AdapterModes;

IDirect3D9* MakeModes()
{
    auto* d3d = new d3d9_fakes::Adapters;
    d3d->caps.NumberOfAdaptersInGroup = 1;
    for (const auto& sizes : g_AdapterModes) {
        d3d9_fakes::Adapter adapter;
        adapter.vendor = 0;
        for (const auto& [width, height] : sizes)
            adapter.modes.push_back({ width, height, 60, D3DFMT_X8R8G8B8 });
        adapter.desktop = adapter.modes.front();
        d3d->adapters.push_back(adapter);
    }
    return d3d;
}

// What the user does in the mode controls, through the dialog's handlers.
struct ModeStep {
    enum Kind { ChooseMonitor, ChooseMode, ClickDesktop } kind;
    int item; // the monitor's or the mode's item
};

struct ModeCase {
    const char* name;
    std::vector<std::vector<std::pair<UINT, UINT>>> adapters;
    std::vector<std::pair<const char*, const char*>> stored;
    std::vector<ModeStep> steps;
    const char* shownAtOpening; // the mode list's text once the dialog is open
    std::vector<std::pair<const char*, const char*>> saved; // after OK; "" is absent
};

class SettingsModeGui : public SettingsDialogGui, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(SettingsModeGui, TheModeShownIsTheModeSaved)
{
    const ModeCase& c = GetParam();
    g_AdapterModes = c.adapters;
    g_SettingsHardware.createDirect3D = MakeModes;
    // No video memory known: the hardware defaults of an unknown machine.
    g_SettingsHardware.videoMemory = [] { return DWORD(0); };
    for (const auto& [name, text] : c.stored)
        Store(name, text);
    std::string shown;
    Run([&](HWND dialog) {
        shown = Text(dialog, IDC_VIDEO_MODES);
        for (const ModeStep& step : c.steps) {
            const int id = step.kind == ModeStep::ChooseMonitor ? IDC_MONITORS
                : step.kind == ModeStep::ChooseMode             ? IDC_VIDEO_MODES
                                                                : IDC_USE_DESKTOP;
            HWND control = GetDlgItem(dialog, id);
            if (step.kind == ModeStep::ClickDesktop) {
                Click(dialog, id);
                continue;
            }
            SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(step.item), 0);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(control));
        }
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    g_AdapterModes.clear();
    EXPECT_EQ(shown, c.shownAtOpening);
    for (const auto& [name, expected] : c.saved) {
        std::string text;
        ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, name, text, true);
        EXPECT_EQ(text, expected) << name;
    }
}

const ModeCase ModeCases[] = {
    // The default 800 x 600 is not offered: the one mode is shown and saved.
    { "OneModeDesktopUntouched", { { { 1280, 1024 } } }, {}, {}, "1280 x 1024",
        { { "ModeWidth", "2: 1280" }, { "ModeHeight", "2: 1024" }, { "ModeFormat", "2: 22" },
            { "UseDesktopRes", "2: 0" } } },
    { "StoredModeNotOfferedUntouched", { { { 1920, 1080 }, { 1280, 1024 } } },
        { { "ModeWidth", "2: 1024" }, { "ModeHeight", "2: 768" }, { "ModeFormat", "2: 23" } }, {}, "1920 x 1080",
        { { "ModeWidth", "2: 1920" }, { "ModeHeight", "2: 1080" }, { "ModeFormat", "2: 22" } } },
    { "StoredModeOfferedUntouched", { { { 1920, 1080 }, { 1280, 1024 } } },
        { { "ModeWidth", "2: 1280" }, { "ModeHeight", "2: 1024" }, { "ModeFormat", "2: 22" } }, {}, "1280 x 1024",
        { { "ModeWidth", "2: 1280" }, { "ModeHeight", "2: 1024" } } },
    { "ChoosingTheShownModeAgain", { { { 1920, 1080 }, { 1280, 1024 } } }, {}, { { ModeStep::ChooseMode, 0 } },
        "1920 x 1080", { { "ModeWidth", "2: 1920" }, { "ModeHeight", "2: 1080" } } },
    { "ChoosingAnotherMode", { { { 1920, 1080 }, { 1280, 1024 } } }, {}, { { ModeStep::ChooseMode, 1 } },
        "1920 x 1080", { { "ModeWidth", "2: 1280" }, { "ModeHeight", "2: 1024" } } },
    { "DesktopSettingsOn", { { { 1920, 1080 }, { 1280, 1024 } } }, {}, { { ModeStep::ClickDesktop, 0 } },
        "1920 x 1080", { { "UseDesktopRes", "2: 1" } } },
    { "DesktopSettingsOffShowsAndSavesTheStoredMode", { { { 1920, 1080 }, { 1280, 1024 } } },
        { { "UseDesktopRes", "2: 1" }, { "ModeWidth", "2: 1280" }, { "ModeHeight", "2: 1024" },
            { "ModeFormat", "2: 22" } },
        { { ModeStep::ClickDesktop, 0 } }, "1920 x 1080",
        { { "UseDesktopRes", "2: 0" }, { "ModeWidth", "2: 1280" }, { "ModeHeight", "2: 1024" } } },
    // The second monitor's values carry its index; the first monitor's stay.
    { "SecondMonitorGetsItsOwnValues", { { { 1920, 1080 }, { 1280, 1024 } }, { { 1600, 900 }, { 1024, 768 } } },
        { { "ModeWidth", "2: 1920" }, { "ModeHeight", "2: 1080" }, { "ModeFormat", "2: 22" } },
        { { ModeStep::ChooseMonitor, 1 }, { ModeStep::ChooseMode, 1 }, { ModeStep::ClickDesktop, 0 },
            { ModeStep::ClickDesktop, 0 } },
        "1920 x 1080",
        { { "CurMonitor", "2: 1" }, { "EnableMultiMonitorMode", "2: 0" }, { "ModeWidth1", "2: 1024" },
            { "ModeHeight1", "2: 768" }, { "ModeFormat1", "2: 22" }, { "UseDesktopRes1", "2: 0" },
            { "ModeWidth", "2: 1920" }, { "ModeHeight", "2: 1080" } } },
    // Shown for the second monitor without a choice: its first mode is saved
    // under its own names.
    { "SecondMonitorShownOnly", { { { 1920, 1080 } }, { { 1600, 900 } } },
        { { "ModeWidth", "2: 1920" }, { "ModeHeight", "2: 1080" }, { "ModeFormat", "2: 22" } },
        { { ModeStep::ChooseMonitor, 1 } }, "1920 x 1080",
        { { "ModeWidth1", "2: 1600" }, { "ModeHeight1", "2: 900" }, { "ModeWidth", "2: 1920" } } },
};

INSTANTIATE_TEST_SUITE_P(Modes, SettingsModeGui, ::testing::ValuesIn(ModeCases),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogGui, OkSavesAndCancelDoesNot)
{
    Run([](HWND dialog) { Click(dialog, IDC_WIDESCREEN); });
    std::string text;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "WidescreenMode", text, true), E_FAIL);
    Run([](HWND dialog) {
        Click(dialog, IDC_BLANK_SCREENS);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "GammaControl", text, true), S_OK);
    EXPECT_EQ(text, "2: 50");
}

// A registry that cannot be written: both dialogs say so and still close.
TEST_F(SettingsDialogGui, RegistryWriteFailuresAreReported)
{
    std::ofstream(Path("not-a-folder")) << "x";
    setenv("AEROLUME_REGISTRY", (Path("not-a-folder") + "/registry").c_str(), 1);
    std::vector<std::string> boxes;
    platform::user::testing::SetMessageBoxAnswer(
        [&boxes](HWND, const std::string& text, const std::string& caption, UINT) {
            boxes.push_back(caption + " " + text);
            return IDOK;
        });
    const auto pressOk = [](HWND dialog) { SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); };
    Run(pressOk);
    RunPlaylist(pressOk);
    platform::user::testing::SetMessageBoxAnswer(nullptr);
    const std::string expected = "Error! Error writing to the system registry. Please NOTE: You need to have "
                                 "sufficient administrative rights to run this program successfully.";
    EXPECT_EQ(boxes, (std::vector<std::string> { expected, expected }));
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
}

// A list too long for its key (lists of long names added until it holds
// more than the key may store) is not saved, and the dialog says so and
// stays open with the list as the user left it; the stored list stays too.
TEST_F(SettingsDialogGui, PlaylistTooLongForItsKeyStaysInTheDialog)
{
    const std::string earlier = Path("earlier.mp3") + "\n";
    Store("PlayList", earlier.c_str());
    // Missing files of long names: each list of 2,000 gives about 3.3 MB.
    std::string folder = Path("gone");
    for (int level = 0; level < 9; ++level)
        folder += "/" + std::string(200, char('a' + level));
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines += folder + "/" + std::to_string(i) + ".mp3\n";
    std::vector<std::string> lists;
    for (int i = 0; i < 6; ++i) {
        lists.push_back(Path("list" + std::to_string(i) + ".m3u"));
        std::ofstream(lists.back(), std::ios::binary) << lines;
    }
    platform::user::testing::SetFileChooserAnswer([&lists](const std::vector<std::string>&) { return lists; });
    std::vector<std::string> boxes;
    platform::user::testing::SetMessageBoxAnswer(
        [&boxes](HWND, const std::string& text, const std::string& caption, UINT) {
            boxes.push_back(caption + " " + text);
            return IDOK;
        });
    int added = 0, kept = 0;
    bool open = false;
    g_LookLater = [&](HWND dialog) {
        open = true;
        kept = static_cast<int>(SendMessageA(GetDlgItem(dialog, IDC_PLAYLIST), LVM_GETITEMCOUNT, 0, 0));
    };
    RunPlaylist([&](HWND dialog) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ADD, BN_CLICKED), 0);
        added = static_cast<int>(SendMessageA(GetDlgItem(dialog, IDC_PLAYLIST), LVM_GETITEMCOUNT, 0, 0));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    platform::user::testing::SetFileChooserAnswer(nullptr);
    platform::user::testing::SetMessageBoxAnswer(nullptr);
    EXPECT_GT(added, 6 * 1500);
    EXPECT_EQ(boxes,
        (std::vector<std::string> {
            "Error! The playlist is too long to be saved. Please remove some files from it." }));
    EXPECT_TRUE(open) << "the dialog closed, losing the user's list";
    EXPECT_EQ(kept, added);
    std::string stored;
    ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", stored, true), S_OK);
    EXPECT_EQ(stored, earlier);
}

TEST_F(SettingsDialogGui, PlaylistRemovesTheSelectedEntries)
{
    std::string stored;
    std::vector<std::string> files;
    for (const char* name : { "a.mp3", "b.ogg", "c.wav", "d.flac" }) {
        files.push_back(Path(name));
        std::ofstream(files.back()) << "x";
        stored += files.back() + "\n";
    }
    Store("PlayList", stored.c_str());
    std::vector<std::string> shown;
    RunPlaylist([&shown](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_PLAYLIST);
        LVITEMA select = {};
        select.stateMask = LVIS_SELECTED;
        select.state = LVIS_SELECTED;
        SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
        SendMessageA(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&select));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_REMOVE, BN_CLICKED), 0);
        const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[512] = {};
            LVITEMA item = {};
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            shown.push_back(text);
        }
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(shown, (std::vector<std::string> { files[1], files[2] }));
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", text, true);
    EXPECT_EQ(text, files[1] + "\n" + files[2] + "\n");
}

// Removing many selected entries looks at each row a few times, not at every
// row once a removal (a library's list of thousands of tracks, all selected,
// looked at millions of rows before).
TEST_F(SettingsDialogGui, PlaylistRemovesManySelectedEntriesInOnePass)
{
    constexpr int kEntries = 3000;
    std::string stored;
    std::vector<std::string> kept;
    for (int i = 0; i < kEntries; ++i) {
        const std::string file = Path("t" + std::to_string(i) + ".mp3");
        std::ofstream(file) << "x";
        stored += file + "\n";
        if (i % 1000 == 999)
            kept.push_back(file);
    }
    Store("PlayList", stored.c_str());
    std::vector<std::string> shown;
    uint64_t rowsLookedAt = 0;
    RunPlaylist([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_PLAYLIST);
        LVITEMA select = {};
        select.stateMask = LVIS_SELECTED;
        select.state = LVIS_SELECTED;
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&select));
        LVITEMA keep = {};
        keep.stateMask = LVIS_SELECTED;
        for (int i = 999; i < kEntries; i += 1000)
            SendMessageA(list, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&keep));
        const uint64_t before = platform::user::testing::ListViewRowsLookedAt();
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_REMOVE, BN_CLICKED), 0);
        rowsLookedAt = platform::user::testing::ListViewRowsLookedAt() - before;
        const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i)
            shown.push_back(platform::user::testing::ListViewItemText(list, i));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    EXPECT_EQ(shown, kept);
    EXPECT_LE(rowsLookedAt, uint64_t(4 * kEntries));
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", text, true);
    EXPECT_EQ(text, kept[0] + "\n" + kept[1] + "\n" + kept[2] + "\n");
}

// A name longer than any path, in a list another program stored, shows as
// its first characters (the view lays out a row's whole text at each draw);
// the list keeps it whole and OK saves it so. Past the missing names the
// opening looks up, the names are taken as they are.
TEST_F(SettingsDialogGui, PlaylistRowShowsTheStartOfANameLongerThanAnyPath)
{
    std::string stored;
    for (size_t i = 0; i < CPlaylist::kMaxMissingNames; ++i)
        stored += Path("gone" + std::to_string(i) + ".mp3") + "\n";
    const std::string longName = Path(std::string(size_t(1) << 20, 'a') + ".mp3");
    const std::string shortName = Path("b.mp3");
    stored += longName + "\n" + shortName + "\n";
    Store("PlayList", stored.c_str());
    std::vector<std::string> shown;
    RunPlaylist([&](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_PLAYLIST);
        const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i)
            shown.push_back(platform::user::testing::ListViewItemText(list, i));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_LE(shown[0].size(), size_t(4100));
    EXPECT_EQ(shown[0].substr(0, 4000), longName.substr(0, 4000));
    EXPECT_EQ(shown[0].substr(shown[0].size() - 3), "...");
    EXPECT_EQ(shown[1], shortName);
    std::string text;
    ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", text, true), S_OK);
    EXPECT_EQ(text, longName + "\n" + shortName + "\n");
}

// A tenth of a second of silence as a WAVE file, which the player's decoder
// opens like any music.
void WriteSilentWave(const std::string& path)
{
    const uint32_t rate = 8000, samples = rate / 10, dataSize = samples * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataSize);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataSize);
    out << std::string(dataSize, '\0');
}

std::vector<std::string> ListViewTexts(HWND list)
{
    std::vector<std::string> texts;
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[1024] = {};
        LVITEMA item = {};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        texts.push_back(text);
    }
    return texts;
}

// File names in Latin-1 letters, Cyrillic and CJK: chosen in the file chooser,
// stored as PlayList, shown again when the dialog reopens, and opened by the
// player's music as the player opens them.
TEST_F(SettingsDialogGui, FileNamesInAnyScriptGoFromTheChooserToThePlayersMusic)
{
    const std::string folder = Path("M\xc3\xbcsik");
    std::filesystem::create_directories(folder);
    const std::vector<std::string> names = { "Lied \xc3\xbc.wav", "\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f.wav",
        "\xe6\xad\x8c \xe3\x81\xa8\xe6\x9b\xb2.wav" };
    std::vector<std::string> chosen, expected;
    for (const std::string& name : names) {
        chosen.push_back(folder + "/" + name);
        // Several files come back as the folder and the names; the dialog
        // joins them with a backslash.
        expected.push_back(folder + "\\" + name);
        WriteSilentWave(chosen.back());
    }
    std::vector<std::string> filters;
    platform::user::testing::SetFileChooserAnswer([&](const std::vector<std::string>& shown) {
        filters = shown;
        return chosen;
    });
    std::vector<std::string> added;
    g_Localization.SelectLanguage("ru");
    RunPlaylist([&added](HWND dialog) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_ADD, BN_CLICKED), 0);
        added = ListViewTexts(GetDlgItem(dialog, IDC_PLAYLIST));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    platform::user::testing::SetFileChooserAnswer(nullptr);
    g_Localization.SelectLanguage("en");
    EXPECT_EQ(added, expected);
    ASSERT_GE(filters.size(), 2u);
    EXPECT_EQ(filters[0].substr(0, filters[0].find(" (")),
        "\xd0\x92\xd1\x81\xd0\xb5 \xd0\xbf\xd0\xbe\xd0\xb4\xd0\xb4\xd0\xb5\xd1\x80\xd0\xb6\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xb5"
        "\xd0\xbc\xd1\x8b\xd0\xb5 \xd1\x84\xd0\xbe\xd1\x80\xd0\xbc\xd0\xb0\xd1\x82\xd1\x8b");

    std::string stored;
    ASSERT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", stored, true), S_OK);
    EXPECT_EQ(stored, expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\n");

    std::vector<std::string> reopened;
    RunPlaylist([&reopened](HWND dialog) {
        HWND list = GetDlgItem(dialog, IDC_PLAYLIST);
        reopened = ListViewTexts(list);
        // What GTK draws for the items (UTF-8) is the same text.
        for (int i = 0; i < static_cast<int>(reopened.size()); ++i)
            EXPECT_EQ(platform::user::testing::ListViewItemText(list, i), reopened[static_cast<size_t>(i)]);
    });
    EXPECT_EQ(reopened, expected);

    // The player reads the same value and opens each entry for its music
    // (the mixer on SDL's silent driver: this machine may have no sound).
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const std::string previousDriver = driver ? driver : "";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CPlaylist music;
    music.Parse(std::string(), stored);
    ASSERT_EQ(music.GetCount(), 3);
    for (int i = 0; i < music.GetCount(); ++i) {
        const std::string path = music.GetItem(i);
        const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
        ASSERT_GT(length, 0);
        std::vector<WCHAR> wide(static_cast<size_t>(length));
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
        IGraphBuilder* one = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                      reinterpret_cast<void**>(&one)),
            S_OK);
        EXPECT_EQ(one->RenderFile(wide.data(), nullptr), S_OK) << path;
        one->Release();
    }
    if (driver)
        setenv("SDL_AUDIODRIVER", previousDriver.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

} // namespace

namespace {

// The program's manifest, which Windows reads before the program runs.
TEST(ShellManifest, DeclaresControlsVersionsDpiAndCodePage)
{
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(data, nullptr);
    const std::string text(data, SizeofResource(nullptr, found));
    for (const char* wanted :
        { "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
            "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", ">true</dpiAware>",
            ">PerMonitorV2</dpiAwareness>", ">UTF-8</activeCodePage>" })
        EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
}

} // namespace

namespace {

using platform::user::testing::ControlLayout;

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
        && inner.bottom <= outer.bottom;
}

std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ","
        + std::to_string(r.bottom) + ")";
}

// What does not fit in a dialog as GTK laid it out: a control outside the
// dialog or outside the frame its template puts it in, a text wider than its
// control. Also writes the dialog's picture.
std::vector<std::string> LayoutFaults(HWND dialog, const std::string& picture)
{
    struct Placed {
        int id;
        RECT planned;
        ControlLayout layout;
        bool frame;
        std::string text;
    };
    std::vector<Placed> controls;
    for (HWND child = GetTopWindow(dialog); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Placed p {};
        if (!platform::user::testing::DialogControlLayout(child, &p.layout))
            continue;
        p.id = GetDlgCtrlID(child);
        GetWindowRect(child, &p.planned);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<LPPOINT>(&p.planned), 2);
        char kind[64] = {};
        GetClassNameA(child, kind, sizeof kind);
        p.frame = strcasecmp(kind, "Button") == 0
            && (static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)) & BS_TYPEMASK) == BS_GROUPBOX;
        p.text = DialogControlText(child);
        controls.push_back(p);
    }
    std::vector<std::string> faults;
    RECT client;
    GetClientRect(dialog, &client);
    for (const Placed& c : controls) {
        const std::string name = std::to_string(c.id) + " \"" + c.text + "\" at " + Describe(c.layout.allocated);
        if (!Inside(c.layout.allocated, client))
            faults.push_back(name + " leaves the dialog " + Describe(client));
        if (!c.frame)
            for (const Placed& f : controls)
                if (f.frame && c.planned.left >= f.planned.left && c.planned.top >= f.planned.top
                    && c.planned.left < f.planned.right && c.planned.top < f.planned.bottom
                    && !Inside(c.layout.allocated, f.layout.allocated))
                    faults.push_back(name + " leaves the frame \"" + f.text + "\" " + Describe(f.layout.allocated));
        const int width = c.layout.allocated.right - c.layout.allocated.left;
        if (c.layout.textWidth > width)
            faults.push_back(name + " needs " + std::to_string(c.layout.textWidth) + " px");
    }
    EXPECT_TRUE(platform::user::testing::SaveDialogPicture(dialog, picture)) << picture;
    return faults;
}

struct LayoutCase {
    const char* name;
    const char* stored;
};

class DialogLayoutGui : public SettingsDialogGui, public ::testing::WithParamInterface<LayoutCase> { };

// Both dialogs in each language, on a machine with two monitors so that
// every control is in use. The pictures go to the test's output folder
// (AEROLUME_DIALOG_PICTURES, else the sandbox) for a person to look at.
TEST_P(DialogLayoutGui, EveryTextFitsItsControlAndEveryControlItsFrame)
{
    const LayoutCase& c = GetParam();
    if (c.stored)
        Store("Language", c.stored);
    Store("UsePlaylist", "2: 1");
    g_SettingsHardware.createDirect3D = MakeGroup;
    const char* folder = std::getenv("AEROLUME_DIALOG_PICTURES");
    const std::string pictures = folder && *folder ? folder : m_Folder;
    std::vector<std::string> settingsFaults, playlistFaults;
    Run([&](HWND dialog) { settingsFaults = LayoutFaults(dialog, pictures + "/settings-" + c.name + ".png"); });
    Store("PlayList", (Path("a long file name of a song.mp3") + "\n").c_str());
    std::ofstream(Path("a long file name of a song.mp3")) << "x";
    RunPlaylist([&](HWND dialog) { playlistFaults = LayoutFaults(dialog, pictures + "/playlist-" + c.name + ".png"); });
    g_Localization.SelectLanguage("en");
    EXPECT_EQ(settingsFaults, std::vector<std::string>());
    EXPECT_EQ(playlistFaults, std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogLayoutGui,
    ::testing::Values(LayoutCase { "English", nullptr }, LayoutCase { "German", "3: de" },
        LayoutCase { "French", "3: fr" }, LayoutCase { "Russian", "3: ru" }),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

} // namespace

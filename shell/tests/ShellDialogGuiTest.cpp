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
#include "Engine/WinHelpers.h"

#include "d3d9_fakes.h"
#include "user/test_hooks.h"

#include <commctrl.h>

#include <fstream>
#include <functional>

namespace {

using platform::user::testing::DialogControlText;

std::function<void(HWND)> g_Look;
std::string g_Failure;

void CALLBACK LookAtDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dialog = FindWindowA("#32770", nullptr);
    if (!dialog)
        return;
    KillTimer(nullptr, id);
    if (g_Look)
        g_Look(dialog);
    if (IsWindow(dialog))
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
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
    void Run(std::function<void(HWND)> look)
    {
        // The dialog's end posts a quit message, which would end the next
        // dialog of this process at once.
        MSG stale;
        while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) { }
        g_Look = std::move(look);
        SetTimer(nullptr, 0, 50, LookAtDialog);
        CSettingsDlg dialog;
        dialog.DoModal(nullptr);
    }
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

TEST_F(SettingsDialogGui, OutOfRangeQualityKeepsTheTemplateLabel)
{
    Store("GraphicsQuality", "2: 9");
    std::string label;
    Run([&label](HWND dialog) { label = Text(dialog, IDC_QUALITY_LABEL); });
    EXPECT_EQ(label, "Graphics quality: Medium");
}

// Two heads of one adapter group.
class GroupDirect3D : public d3d9_fakes::Direct3D {
public:
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 2; }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override
    {
        *id = {};
        std::snprintf(id->Description, sizeof id->Description, "Head %u", a);
        return D3D_OK;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT f) override { return f == D3DFMT_X8R8G8B8 ? 2 : 0; }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT f, UINT i, D3DDISPLAYMODE* m) override
    {
        *m = { i == 0 ? 1920u : 1280u, i == 0 ? 1080u : 1024u, 60, f };
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* m) override
    {
        *m = { a == 0 ? 1920u : 1280u, a == 0 ? 1080u : 1024u, 60, D3DFMT_X8R8G8B8 };
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* caps) override
    {
        *caps = {};
        caps->NumberOfAdaptersInGroup = 2;
        return D3D_OK;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
};

IDirect3D9* MakeGroup()
{
    return new GroupDirect3D;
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
    MSG stale;
    while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) { }
    g_Look = pressOk;
    SetTimer(nullptr, 0, 50, LookAtDialog);
    CPlaylistDlg playlist(SHELL_PRODUCT_NAME);
    playlist.DoModal(nullptr);
    platform::user::testing::SetMessageBoxAnswer(nullptr);
    const std::string expected = "Error! Error writing to the system registry. Please NOTE: You need to have "
                                 "sufficient administrative rights to run this program successfully.";
    EXPECT_EQ(boxes, (std::vector<std::string> { expected, expected }));
    EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);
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
    g_Look = [&shown](HWND dialog) {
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
    };
    SetTimer(nullptr, 0, 50, LookAtDialog);
    CPlaylistDlg playlist(SHELL_PRODUCT_NAME);
    playlist.DoModal(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string> { files[1], files[2] }));
    std::string text;
    ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "PlayList", text, true);
    EXPECT_EQ(text, files[1] + "\n" + files[2] + "\n");
}

} // namespace

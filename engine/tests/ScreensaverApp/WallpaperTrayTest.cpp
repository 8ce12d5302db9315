// The wallpaper mode's decisions (start, stop, pause, resume, restart), the
// tray icon, its balloon and its menu commands, the watch on the desktop
// picture, and the overlay output's pixel conversion and desktop settings.
#include "TestScreensaverApp.h"

#include <Engine/DesktopRendering.h>
#include <Engine/Localization.h>
#include <Engine/ManagedTexture.h>

#include "user/test_hooks.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace hooks = platform::user::testing;
namespace fs = std::filesystem;

// The same key that RegistryTest deletes around each test, so a value found here was written by
// the test itself.
const char* const RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Throws away what is queued for this thread without dispatching it, so no window procedure runs.
void DrainMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) { }
}

// Takes every message queued for the window and reports whether a WM_CLOSE was among them. Nothing
// is dispatched, so the window stays open, and a second call finds nothing unless a new close was
// posted.
bool TakeClose(HWND window)
{
    MSG msg;
    bool closed = false;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
        closed = closed || msg.message == WM_CLOSE;
    return closed;
}

// Counts the mute toggles the wallpaper makes.
class CountingSound final : public CSoundServices {
public:
    bool StartDirectSound(HWND) override { return true; }
    bool SetListenerDistanceFactor(float) override { return true; }
    void ReleaseDirectSound() override { }
    // Gives out whatever the test placed in musicPlayer; with the default null, no player comes
    // into being.
    CMusicPlayer* CreateMusicPlayer() override { return musicPlayer; }
    void DeleteMusicPlayer(CMusicPlayer*) override { }
    void StopMusicPlayer(CMusicPlayer*) override { }
    void ToggleMusicMute(CMusicPlayer*) override { ++musicToggles; }
    void SetMusicVolume(CMusicPlayer*, int) override { }
    void ToggleSoundObjectsMute() override { ++soundToggles; }
    void StopAndDeleteSound(SoundObject*) override { }
    void SetSoundVolume(SoundObject*, int) override { }
    bool HasSound3DBuffer(SoundObject*) override { return false; }
    void UpdateListener(Scene*) override { }
    int soundToggles = 0;
    int musicToggles = 0;
    CMusicPlayer* musicPlayer = nullptr; // what the load's music player is
};

// A wallpaper whose output came up, with a window that takes its messages,
// sounds and music ready, and a tray host that keeps the icons.
class WallpaperApp : public TestScreensaverApp {
public:
    explicit WallpaperApp(bool sounds = true, bool music = true)
        : TestScreensaverApp("/w")
    {
        // The sound member is already built when this body runs, and the destructor puts the
        // previous services back before the member goes.
        previous = RegisterSoundServices(&sound);
        SetDefaultSettings();
        m_Settings.GetValue("SoundsInWallpaper") = Node::Value(sounds ? 1 : 0);
        m_Settings.GetValue("MusicInWallpaper") = Node::Value(music ? 1 : 0);
        m_bSoundReady = true;
        // The address of an int serves as a non-null player. This works because CountingSound
        // takes the pointer without ever reading through it.
        m_pMusicPlayer = reinterpret_cast<CMusicPlayer*>(&musicPlayerStandIn);
        m_bRenderToDesktop = true;
        m_bAppActive = 1;
        m_strWallpaperTitle = "Test 3D Animated Wallpaper";
        // A message-only window is never shown, yet it has a queue, so posted messages such as
        // WM_CLOSE can be checked without a display.
        m_hMainWnd = CreateWindowExA(0, "Static", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~WallpaperApp() override
    {
        // Left-over messages are dropped while the window still exists, so none reaches a later
        // test on this thread.
        DrainMessages();
        if (m_hMainWnd)
            DestroyWindow(m_hMainWnd);
        m_hMainWnd = nullptr;
        // The player is not a real object, so the base class destructor must not find it.
        m_pMusicPlayer = nullptr;
        RegisterSoundServices(previous);
    }
    // Calls the handler directly and not through the queue, so the effects of a command are there
    // when this returns.
    LRESULT Command(WPARAM command) { return MsgProc(m_hMainWnd, WM_COMMAND, command, 0); }

    CountingSound sound;
    bool displayChanged = false;
    std::vector<TrayMenuSnapshot> menus;
    bool runMenuThread = false;

protected:
    bool HasDisplayModeChanged(DWORD) override { return displayChanged; }
    // Stands in for starting the menu thread and keeps a copy of the snapshot for the test. By
    // default it reports that no thread started; with runMenuThread set, the real thread function
    // runs and is joined before the return.
    bool StartTrayMenuThread(TrayMenuSnapshot* snapshot) override
    {
        menus.push_back(*snapshot);
        if (runMenuThread) {
            std::thread([snapshot] { TrayMenuThread(snapshot); }).join();
            return true;
        }
        return false;
    }

private:
    CSoundServices* previous = nullptr;
    int musicPlayerStandIn = 0;
};

// Sets the tray host for one scope and goes back to Auto at its end, not to an earlier setting.
// Declare it before the application, so that the application is destroyed while the host is still
// in place.
class TrayHostScope {
public:
    explicit TrayHostScope(hooks::TrayHost host) { hooks::SetTrayHost(host); }
    ~TrayHostScope() { hooks::SetTrayHost(hooks::TrayHost::Auto); }
};

// ---------------------------------------------------------------------------
// Start, stop, pause and resume

struct StateCase {
    const char* name;
    bool sounds, music;
    std::vector<const char*> steps;
    bool active;
    bool paused;
    int soundToggles, musicToggles;
};

class WallpaperStates : public RegistryTest, public ::testing::WithParamInterface<StateCase> { };

TEST_P(WallpaperStates, DrawingAndMutesFollowTheSteps)
{
    const StateCase& c = GetParam();
    WallpaperApp app(c.sounds, c.music);
    // Both applications of this test share the process tag in their named objects, so the saver
    // made below can reach this wallpaper.
    ASSERT_TRUE(app.AcquireSingleInstance());
    app.OnIdle(); // the first idle pass takes the time
    std::unique_ptr<TestScreensaverApp> saver;
    // A step name without a branch here does nothing, so a new step in the table needs its branch
    // as well.
    for (const std::string step : c.steps) {
        if (step == "stop")
            app.Command(ID_TRAY_STOP);
        else if (step == "start")
            app.Command(ID_TRAY_START);
        else if (step == "saver") {
            // A screen saver starts: it holds its mutex and signals the pause.
            saver = std::make_unique<TestScreensaverApp>();
            ASSERT_TRUE(saver->AcquireSingleInstance());
        } else if (step == "saverEnds")
            saver.reset();
        else if (step == "idle") {
            // Moves the test's clock past a full second without waiting: the first such step goes
            // from 5000 to 6100 ms.
            app.idleClock += 1100;
            app.OnIdle();
        }
    }
    EXPECT_EQ(app.m_bAppActive != 0, c.active);
    EXPECT_EQ(app.m_bPausedByScreensaver, c.paused);
    EXPECT_EQ(app.sound.soundToggles, c.soundToggles);
    EXPECT_EQ(app.sound.musicToggles, c.musicToggles);
    DrainMessages();
}

// Two rows traced: in ScreenSaverPausesWithinASecond music is off from the start, so the pause
// toggles just the sounds, 1 and 0. In StoppedWallpaperStaysStoppedAfterASaver the stop toggles
// both once, and the saver's coming and going adds nothing, so the totals stay 1 and 1 and the
// wallpaper is not marked as paused.
const StateCase stateCases[] = {
    { "StopMutesBoth", true, true, { "stop" }, false, false, 1, 1 },
    { "StopWithoutWallpaperSoundsMutesNothing", false, false, { "stop" }, false, false, 0, 0 },
    { "StartAfterStopUnmutesWhatStopMuted", true, true, { "stop", "start" }, true, false, 2, 2 },
    { "StartWhileRunningTogglesNothing", true, true, { "start" }, true, false, 0, 0 },
    { "ScreenSaverPausesWithinASecond", true, false, { "saver", "idle" }, false, true, 1, 0 },
    { "PauseHoldsWhileTheSaverRuns", true, true, { "saver", "idle", "idle" }, false, true, 1, 1 },
    { "ResumesOnceTheSaverIsGone", true, true, { "saver", "idle", "saverEnds", "idle" }, true, false, 2, 2 },
    { "StoppedWallpaperStaysStoppedAfterASaver", true, true, { "stop", "saver", "idle", "saverEnds", "idle" }, false,
        false, 1, 1 },
};

INSTANTIATE_TEST_SUITE_P(Cases, WallpaperStates, ::testing::ValuesIn(stateCases),
    [](const auto& info) { return std::string(info.param.name); });

// Tray commands taken while the scene loads, before its sounds and music are
// there, hold once the load ends: a stopped wallpaper stays stopped with both
// muted, and its start takes the mutes back.
struct LoadingCommandCase {
    const char* name;
    std::vector<WPARAM> whileLoading;
    bool active;
    int soundToggles, musicToggles;
    int soundTogglesStarted, musicTogglesStarted; // after a start once loaded
};

class CommandsWhileLoading : public RegistryTest, public ::testing::WithParamInterface<LoadingCommandCase> { };

TEST_P(CommandsWhileLoading, HoldOnceLoaded)
{
    const LoadingCommandCase& c = GetParam();
    WallpaperApp app;
    int musicPlayerStandIn = 0;
    // The load has to get its player from the sound services, so they are given a non-null one to
    // hand out.
    app.sound.musicPlayer = reinterpret_cast<CMusicPlayer*>(&musicPlayerStandIn);
    // The state the framework starts the load in.
    app.m_bSoundReady = false;
    // Takes back the finished state that the WallpaperApp constructor set, so that the load has
    // both sounds and music still to do.
    app.m_pMusicPlayer = nullptr;
    app.m_bSoundInitPending = true;
    app.m_bMusicInitPending = true;
    app.m_bAppActive = 1;
    app.AttachRecordingDevice(800, 600);
    // InitScene calls this, so the commands arrive while the sounds and the music are still
    // pending.
    app.duringSceneInit = [&] {
        for (WPARAM command : c.whileLoading)
            app.Command(command);
    };
    ASSERT_EQ(app.InitDeviceObjects(), S_OK);
    // Checked first, since toggle numbers would mean little if the load had not reached its sounds
    // and music.
    ASSERT_TRUE(app.m_bSoundReady);
    ASSERT_TRUE(app.m_bMusicReady);
    EXPECT_EQ(app.m_bAppActive != 0, c.active);
    EXPECT_EQ(app.sound.soundToggles, c.soundToggles);
    EXPECT_EQ(app.sound.musicToggles, c.musicToggles);
    // Cases that end active are not started again, so their last two numbers are not compared.
    if (!c.active) {
        app.Command(ID_TRAY_START);
        EXPECT_TRUE(app.m_bAppActive);
        EXPECT_EQ(app.sound.soundToggles, c.soundTogglesStarted);
        EXPECT_EQ(app.sound.musicToggles, c.musicTogglesStarted);
    }
}

// In StopThenStart the two commands cancel out before there is anything to mute, so nothing is
// toggled. In SoundsOffThenStop the end of the load mutes both, 1 and 1; the later start takes
// back the music alone, giving 1 and 2, because the sounds were switched off by their own entry.
const LoadingCommandCase loadingCommandCases[] = {
    { "None", {}, true, 0, 0, 0, 0 },
    { "Stop", { ID_TRAY_STOP }, false, 1, 1, 2, 2 },
    { "StopThenStart", { ID_TRAY_STOP, ID_TRAY_START }, true, 0, 0, 0, 0 },
    { "SoundsOff", { ID_TRAY_SOUNDS }, true, 1, 0, 1, 0 },
    { "SoundsOffThenStop", { ID_TRAY_SOUNDS, ID_TRAY_STOP }, false, 1, 1, 1, 2 },
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandsWhileLoading, ::testing::ValuesIn(loadingCommandCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, StartAfterTheDisplayChangedRestartsWithTheWallpaperSwitch)
{
    WallpaperApp app;
    app.Command(ID_TRAY_STOP);
    // Set after the stop, so it is the start command that meets the changed display and launches a
    // new process in place of going on.
    app.displayChanged = true;
    app.startSucceeds = true;
    app.Command(ID_TRAY_START);
    ASSERT_EQ(app.started.size(), 1u);
    EXPECT_EQ(app.started[0], BuildAutorunCommandLine());
    // The closing quote of the program path followed by the switch shows that the switch stands
    // outside the quotes.
    EXPECT_NE(app.started[0].find("\" /w"), std::string::npos);
    EXPECT_FALSE(app.m_bAppActive) << "this instance closes";
    EXPECT_TRUE(TakeClose(app.m_hMainWnd));
}

TEST_F(RegistryTest, FailedRestartAsksTheShellAndStillCloses)
{
    WallpaperApp app;
    // Set before the command, so text from earlier tests in the shared log cannot satisfy the
    // search.
    LogMark mark;
    app.startSucceeds = false;
    app.Command(ID_TRAY_RESTART);
    // The search ends at the bracket, which leaves the wording of the system's error out of the
    // comparison.
    EXPECT_NE(mark.Text().find("Restarting " + BuildAutorunCommandLine() + " ... failed ("), std::string::npos)
        << mark.Text();
    // After the refused start the same command line goes to OpenDocument, and the application
    // closes whether or not that helped.
    ASSERT_EQ(app.documents.size(), 1u);
    EXPECT_EQ(app.documents[0], BuildAutorunCommandLine());
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_TRUE(TakeClose(app.m_hMainWnd));
}

// ---------------------------------------------------------------------------
// Tray menu

struct MenuCase {
    const char* name;
    bool active, sounds, music, autorun;
};

// Needs neither registry nor application, because BuildTrayMenu gets the whole state and the
// translation as arguments.
class TrayMenu : public ::testing::TestWithParam<MenuCase> { };

TEST_P(TrayMenu, EntriesFollowTheWallpaperState)
{
    const MenuCase& c = GetParam();
    // The translation returns the key itself, so no language table is needed.
    const auto entries
        = BuildTrayMenu(c.active, c.sounds, c.music, c.autorun, [](const std::string& key) { return key; });
    // The id 0 stands for a separator; the loop below checks that exactly these places carry
    // MF_SEPARATOR.
    const std::vector<UINT> order = { ID_TRAY_START, ID_TRAY_STOP, 0, ID_TRAY_RESTART, 0, ID_TRAY_SOUNDS, ID_TRAY_MUSIC,
        0, ID_TRAY_SETTINGS, 0, ID_TRAY_AUTORUN, 0, ID_TRAY_EXIT };
    ASSERT_EQ(entries.size(), order.size());
    // The separators share id 0 and overwrite each other in the map, which does no harm as the
    // later checks look up command ids.
    std::map<UINT, UINT> flags;
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(entries[i].id, order[i]) << i;
        EXPECT_EQ((entries[i].flags & MF_SEPARATOR) != 0, order[i] == 0) << i;
        flags[entries[i].id] = entries[i].flags;
    }
    // A grey entry must have both bits, hence the comparison with the full mask; the entries
    // checked last must have neither of them and no check mark.
    const UINT grey = MF_GRAYED | MF_DISABLED;
    EXPECT_EQ((flags[ID_TRAY_START] & grey) == grey, c.active) << "Start is grey while running";
    EXPECT_EQ((flags[ID_TRAY_STOP] & grey) == grey, !c.active) << "Stop is grey while stopped or paused";
    EXPECT_EQ((flags[ID_TRAY_SOUNDS] & MF_CHECKED) != 0, c.sounds);
    EXPECT_EQ((flags[ID_TRAY_MUSIC] & MF_CHECKED) != 0, c.music);
    EXPECT_EQ((flags[ID_TRAY_AUTORUN] & MF_CHECKED) != 0, c.autorun);
    for (UINT id : { ID_TRAY_RESTART, ID_TRAY_SETTINGS, ID_TRAY_EXIT })
        EXPECT_EQ(flags[id] & (grey | MF_CHECKED), 0u) << id;
}

const MenuCase menuCases[] = {
    { "Running", true, false, false, false },
    { "Stopped", false, false, false, false },
    { "RunningWithEverythingOn", true, true, true, true },
    { "StoppedWithSoundsOnly", false, true, false, false },
    { "AutorunOnly", true, false, false, true },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayMenu, ::testing::ValuesIn(menuCases), [](const auto& info) { return std::string(info.param.name); });

TEST(TrayMenuLabels, LocalisedInTheMenuOrder)
{
    const std::map<std::string, std::string> de = { { "Start", "Start" }, { "Stop", "Stopp" }, { "Restart", "Restart" },
        { "Enable sounds", "Sounds aktivieren" }, { "Enable music", "Musik aktivieren" },
        { "Settings...", "Einstellungen..." }, { "Run at Windows startup", "Beim Windows-Start ausführen" },
        { "Exit", "Exit" } };
    // The at() call throws for a key that is not in the table, so a menu text with a new or
    // changed key fails the test.
    const auto entries = BuildTrayMenu(true, true, true, true, [&](const std::string& key) { return de.at(key); });
    std::vector<std::string> labels;
    for (const auto& entry : entries)
        if (!(entry.flags & MF_SEPARATOR))
            labels.push_back(entry.label);
    EXPECT_EQ(labels,
        (std::vector<std::string> { "Start", "Stopp", "Restart", "Sounds aktivieren", "Musik aktivieren",
            "Einstellungen...", "Beim Windows-Start ausführen", "Exit" }));
}

// ---------------------------------------------------------------------------
// Tray commands on the main thread

std::string AutorunValue()
{
    std::string value = "<missing>";
    // The marker stays when the value is absent. The tests need this, as autorun switched off
    // leaves an empty value and not a missing one.
    ReadRegistryString(HKEY_CURRENT_USER, RunKey, "QuorvexAnimatedWallpaper", value, true);
    return value;
}

TEST_F(RegistryTest, ExitClosesTheWallpaper)
{
    WallpaperApp app;
    EXPECT_EQ(app.Command(ID_TRAY_EXIT), 0);
    EXPECT_FALSE(app.m_bAppActive);
    // The close comes as a posted message, so it is looked for in the queue after the command has
    // returned.
    EXPECT_TRUE(TakeClose(app.m_hMainWnd));
}

TEST_F(RegistryTest, UnknownAndDismissedCommandsChangeNothing)
{
    WallpaperApp app;
    // A menu closed without a choice gives 0; the other two numbers belong to no entry that the
    // handler acts on.
    for (WPARAM command : { WPARAM(0), WPARAM(1005), WPARAM(1010) }) {
        EXPECT_EQ(app.Command(command), 0);
        EXPECT_TRUE(app.m_bAppActive) << command;
    }
    EXPECT_TRUE(app.started.empty());
    EXPECT_FALSE(TakeClose(app.m_hMainWnd));
    EXPECT_EQ(AutorunValue(), "<missing>");
}

TEST_F(RegistryTest, CommandWithAHighWordIsNoMenuCommand)
{
    WallpaperApp app;
    // Windows puts 0 in the high word of WM_COMMAND for a menu and 1 for an accelerator key, so
    // the exit id alone must not be enough to close.
    app.Command(MAKEWPARAM(ID_TRAY_EXIT, 1));
    EXPECT_TRUE(app.m_bAppActive);
}

TEST_F(RegistryTest, SoundAndMusicEntriesToggleTheirSettings)
{
    // Sounds start off and music on, so the two commands are seen switching in both directions.
    WallpaperApp app(false, true);
    app.Command(ID_TRAY_SOUNDS);
    EXPECT_TRUE(app.IsSoundsInWallpaper());
    // The setting is kept with a prefix before its value: \"2: 1\" once the sounds are on, and
    // below \"2: 0\" once the music is off.
    EXPECT_EQ(ProductValue("SoundsInWallpaper"), "2: 1");
    app.Command(ID_TRAY_MUSIC);
    EXPECT_FALSE(app.IsMusicInWallpaper());
    EXPECT_EQ(ProductValue("MusicInWallpaper"), "2: 0");
}

TEST_F(RegistryTest, SettingsEntryStartsTheShellWithItsSettingsSwitch)
{
    WallpaperApp app;
    app.startSucceeds = true;
    LogMark mark;
    app.Command(ID_TRAY_SETTINGS);
    ASSERT_EQ(app.started.size(), 1u);
    // The path is quoted so that spaces in it do not split it, and the switch follows outside the
    // quotes.
    EXPECT_EQ(app.started[0], "\"" + app.SettingsProgramPath() + "\" /c");
    EXPECT_NE(mark.Text().find("succeeded\n"), std::string::npos);
    EXPECT_TRUE(app.m_bAppActive) << "the wallpaper goes on";
}

TEST_F(RegistryTest, AutorunEntryWritesAndEmptiesTheRunValueAndTheAutostartEntry)
{
    WallpaperApp app;
    const char* registry = std::getenv("AEROLUME_REGISTRY");
    ASSERT_NE(registry, nullptr);
    // The autostart folder lies beside the registry file that the environment variable names.
    const fs::path entry = fs::path(registry).parent_path() / "autostart" / "QuorvexAnimatedWallpaper.desktop";
    std::error_code ignored;
    // RegistryTest clears keys but not files, so an entry from an earlier run is removed first.
    // The error code keeps a missing file from throwing.
    fs::remove(entry, ignored);

    app.Command(ID_TRAY_AUTORUN);
    EXPECT_TRUE(app.IsAutorunEnabled());
    EXPECT_EQ(AutorunValue(), BuildAutorunCommandLine());
    ASSERT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Exec="), std::string::npos);
    // The switch has to appear as a quoted argument of its own in the entry.
    EXPECT_NE(text.str().find("\"/w\""), std::string::npos) << text.str();

    // The entry is a toggle: the same command that switched autorun on now switches it off.
    app.Command(ID_TRAY_AUTORUN);
    EXPECT_FALSE(app.IsAutorunEnabled());
    EXPECT_EQ(AutorunValue(), "") << "switched off: an empty value, not a deleted one";
    EXPECT_FALSE(fs::exists(entry));
}

// ---------------------------------------------------------------------------
// Tray icon and balloon

TEST_F(RegistryTest, TrayIconCarriesTheTitleAndTheBalloonItsText)
{
    TrayHostScope host(hooks::TrayHost::Simulated);
    WallpaperApp app;
    app.AddTrayIcon();
    // TrayIcons gives the state at the time of the call, so it is asked again after each change.
    auto icons = hooks::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].owner, app.m_hMainWnd);
    EXPECT_EQ(icons[0].id, 15u);
    EXPECT_EQ(icons[0].callbackMessage, 2024u);
    EXPECT_EQ(icons[0].tip, "Test 3D Animated Wallpaper");
    EXPECT_EQ(icons[0].balloons, 0);

    app.ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
    icons = hooks::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].balloons, 1);
    EXPECT_EQ(icons[0].balloonTitle, "Test 3D Animated Wallpaper");
    EXPECT_EQ(icons[0].balloonText, "Wallpaper has been stopped.");
    // The call takes seconds and the icon data milliseconds: 3.0 becomes 3000.
    EXPECT_EQ(icons[0].balloonTimeout, 3000u);
    EXPECT_EQ(icons[0].balloonFlags, DWORD(NIIF_INFO));
    // The balloon must not leave its flag in the stored record, or adding the icon again from that
    // record would show the balloon once more.
    EXPECT_EQ(app.m_NotifyIconData.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP)) << "the stored record stays";

    app.RemoveTrayIcon();
    EXPECT_TRUE(hooks::TrayIcons().empty());
}

// The translations come in their language's code page (1251, 1252); the
// balloon and the menu get them in the ANSI one (UTF-8), which the tray
// icon's and the menu's A functions read.
TEST_F(RegistryTest, BalloonAndMenuTextsComeInTheAnsiCodePage)
{
    std::ifstream file(LANGUAGES_FILE, std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(g_Localization.LoadFromText(table));
    struct Case {
        const char* stored;
        const char* balloon;
        const char* settings;
    };
    const Case cases[] = {
        { "", "Wallpaper has been stopped.", "Settings..." },
        { "3: de", "Wallpaper wurde angehalten.", "Einstellungen..." },
        { "3: fr", "Wallpaper a été suspendu.", "Paramètres..." },
        { "3: ru", "Обои остановлены.", "Настройки..." },
    };
    // Stands outside the loop, so the host outlives each case's application.
    TrayHostScope host(hooks::TrayHost::Simulated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written before the application of this round is built, so that it finds the language in
        // its settings.
        SetProductValue("Language", c.stored);
        WallpaperApp app;
        app.AddTrayIcon();
        app.ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
        const auto icons = hooks::TrayIcons();
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0].balloonText, c.balloon);
        // Leaves the tray empty for the next case, which expects exactly one icon again.
        app.RemoveTrayIcon();

        // The tray callback carries the mouse event in lParam. The application is new in each
        // round, so its list holds just this one menu.
        app.OnTrayMessage(app.m_hMainWnd, WM_TRAYICON, 0, WM_RBUTTONUP);
        ASSERT_EQ(app.menus.size(), 1u);
        const auto& entries = app.menus[0].entries;
        // Looked up by id and not by position, so this test does not depend on the menu's order.
        const auto settings = std::find_if(
            entries.begin(), entries.end(), [](const TrayMenuEntry& e) { return e.id == ID_TRAY_SETTINGS; });
        ASSERT_NE(settings, entries.end());
        EXPECT_EQ(settings->label, c.settings);
    }
    // Undoes the language choice of the last case in the global object.
    g_Localization.SelectLanguage("en");
}

TEST_F(RegistryTest, TrayIconComesBackWhenTheShellRestarts)
{
    TrayHostScope host(hooks::TrayHost::Simulated);
    WallpaperApp app;
    app.AddTrayIcon();
    // Deletes the icon past the application, which still believes it to be there.
    Shell_NotifyIconA(NIM_DELETE, &app.m_NotifyIconData); // the shell went away with it
    ASSERT_TRUE(hooks::TrayIcons().empty());
    // Registering the same text gives the same message number everywhere in the session, so the
    // test and the application agree on it without sharing a constant.
    const UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    EXPECT_EQ(app.OnTrayMessage(app.m_hMainWnd, taskbarCreated, 0, 0), -1) << "passed on after the refresh";
    const auto icons = hooks::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, "Test 3D Animated Wallpaper");
}

TEST_F(RegistryTest, WithoutATrayHostTheIconCallsFailAndTheWallpaperGoesOn)
{
    TrayHostScope host(hooks::TrayHost::Absent);
    WallpaperApp app;
    app.AddTrayIcon();
    // AddTrayIcon gives no result to check, so the failure is read from the refresh; neither it
    // nor the balloon may stop the wallpaper.
    EXPECT_FALSE(app.RefreshTrayIcon());
    app.ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
    EXPECT_TRUE(hooks::TrayIcons().empty());
    EXPECT_TRUE(app.m_bAppActive);
}

// The result 0 means that the message ends here, and -1 that it goes on to further handling. The
// last number is how many menus were asked for.
struct TrayMessageCase {
    const char* name;
    UINT message;
    LPARAM lParam;
    LRESULT result;
    size_t menus;
};

class TrayMessages : public RegistryTest, public ::testing::WithParamInterface<TrayMessageCase> { };

TEST_P(TrayMessages, EndOrPassOn)
{
    const TrayMessageCase& c = GetParam();
    WallpaperApp app;
    EXPECT_EQ(app.OnTrayMessage(app.m_hMainWnd, c.message, 0, c.lParam), c.result);
    EXPECT_EQ(app.menus.size(), c.menus);
}

const TrayMessageCase trayMessageCases[] = {
    { "RightClickOpensTheMenu", WM_TRAYICON, WM_RBUTTONUP, 0, 1 },
    { "LeftClickDoesNothing", WM_TRAYICON, WM_LBUTTONUP, 0, 0 },
    { "MouseMoveOverTheIcon", WM_TRAYICON, WM_MOUSEMOVE, 0, 0 },
    { "DisplayChangeGoesOn", WM_DISPLAYCHANGE, 0, -1, 0 },
    { "OtherMessagesGoOn", WM_TIMER, 0, -1, 0 },
};

INSTANTIATE_TEST_SUITE_P(Cases, TrayMessages, ::testing::ValuesIn(trayMessageCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, MenuSnapshotIsTakenOnTheMainThread)
{
    WallpaperApp app(true, false);
    // With sounds on, music off and autorun on, the three check marks are not all alike, so a
    // mix-up of the arguments shows in the comparison.
    app.SetAutorunEnabled(true);
    app.OnTrayMessage(app.m_hMainWnd, WM_TRAYICON, 0, WM_RBUTTONUP);
    ASSERT_EQ(app.menus.size(), 1u);
    const TrayMenuSnapshot& menu = app.menus[0];
    EXPECT_EQ(menu.owner, app.m_hMainWnd);
    // The menu thread function receives nothing but this snapshot, so it has to hold finished
    // entries. They are compared whole, with ids, flags and translated labels.
    EXPECT_EQ(menu.entries,
        BuildTrayMenu(true, true, false, true, [&](const std::string& key) { return app.GetLocalizedText(key); }));
}

// ---------------------------------------------------------------------------
// The desktop picture

TEST_F(RegistryTest, NewDesktopPictureStopsTheWallpaperOnceWithABalloon)
{
    TrayHostScope host(hooks::TrayHost::Simulated);
    // Written before the watch begins, so this picture becomes the one that later changes are
    // measured against.
    WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/first.jpg", false);
    WallpaperApp app;
    app.AddTrayIcon();
    app.WatchDesktopWallpaper();
    EXPECT_EQ(app.m_strDesktopWallpaper, "/pictures/first.jpg");

    // Unchanged key: the message changes nothing but ends there.
    EXPECT_EQ(app.OnTrayMessage(app.m_hMainWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
    EXPECT_TRUE(app.m_bAppActive);

    WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/second.jpg", false);
    // The notice of a registry change can come a little after the write, so the message is
    // repeated every 10 ms, for up to about two seconds, until the wallpaper stops.
    for (int i = 0; i < 200 && app.m_bAppActive; ++i) {
        app.OnTrayMessage(app.m_hMainWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
        if (app.m_bAppActive)
            Sleep(10);
    }
    EXPECT_FALSE(app.m_bAppActive);
    auto icons = hooks::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    // However many messages the loop sent, the user sees one balloon.
    EXPECT_EQ(icons[0].balloons, 1);
    EXPECT_EQ(icons[0].balloonText, "Wallpaper has been stopped.");

    // The same picture set again: no change, no second stop.
    app.Command(ID_TRAY_START);
    WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", "/pictures/second.jpg", false);
    // Leaves time for the notice of this write to arrive, so the check below would catch a wrong
    // second stop.
    Sleep(100);
    app.OnTrayMessage(app.m_hMainWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0);
    EXPECT_TRUE(app.m_bAppActive);
    EXPECT_EQ(hooks::TrayIcons()[0].balloons, 1);
}

// ---------------------------------------------------------------------------
// Overlay pixels

struct PairCase {
    const char* name;
    BYTE left[4], right[4]; // blue, green, red, unused
    OverlayMacroPixel rgb;
};

class OverlayPairs : public ::testing::TestWithParam<PairCase> { };

TEST_P(OverlayPairs, StudioRangeConversion)
{
    const PairCase& c = GetParam();
    const OverlayMacroPixel p = ConvertRgbPair(c.left, c.right);
    // Converted to int so that a failure prints numbers and not characters.
    EXPECT_EQ(int(p.y0), int(c.rgb.y0));
    EXPECT_EQ(int(p.u), int(c.rgb.u));
    EXPECT_EQ(int(p.y1), int(c.rgb.y1));
    EXPECT_EQ(int(p.v), int(c.rgb.v));
}

// In the last row u is 128 for black and 129 for white; their mean of 128.5 is expected as 128.
// The 7 and 9 in the fourth bytes show that the unused byte has no influence.
const PairCase pairCases[] = {
    { "White", { 255, 255, 255, 0 }, { 255, 255, 255, 0 }, { 233, 129, 233, 129 } },
    { "Black", { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 16, 128, 16, 128 } },
    { "Red", { 0, 0, 255, 0 }, { 0, 0, 255, 0 }, { 79, 91, 79, 239 } },
    { "BlackBesideWhiteAveragesChroma", { 0, 0, 0, 7 }, { 255, 255, 255, 9 }, { 16, 128, 233, 128 } },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayPairs, ::testing::ValuesIn(pairCases), [](const auto& info) { return std::string(info.param.name); });

TEST(OverlayPixels, ShaderInputIsAveragedAndPackedInTheOverlaysOrder)
{
    const BYTE left[4] = { 100, 50, 200, 0 }; // U 100, V 50, Y 200
    const BYTE right[4] = { 110, 61, 20, 0 };
    const OverlayMacroPixel p = ConvertYuvPair(left, right);
    BYTE uyvy[4], yuy2[4];
    PackMacroPixel(p, OverlayFourCC::UYVY, uyvy);
    PackMacroPixel(p, OverlayFourCC::YUY2, yuy2);
    // The chroma is averaged downwards: U is (100 + 110) / 2 = 105 and V is (50 + 61) / 2 = 55.5,
    // which becomes 55. UYVY puts the chroma first and YUY2 the brightness first.
    EXPECT_EQ(std::vector<int>(uyvy, uyvy + 4), (std::vector<int> { 105, 200, 55, 20 }));
    EXPECT_EQ(std::vector<int>(yuy2, yuy2 + 4), (std::vector<int> { 200, 105, 20, 55 }));
}

TEST(OverlayPixels, OddWidthConvertsWholePairsIntoRowsOfThePitch)
{
    // 3 x 2 black pixels: one macro-pixel per row, the rest of the row untouched.
    const std::vector<BYTE> frame(3 * 2 * 4, 0);
    // The 0xEE filling makes every byte that the conversion writes visible, and so also one
    // written too far.
    std::vector<BYTE> out(2 * 8, 0xEE);
    // Two of the three pixels form one macro-pixel of 4 bytes and the third is dropped. The second
    // row starts at byte 8, as the pitch says, and not right behind the first.
    ConvertFrameToOverlay(frame.data(), 3, 2, false, OverlayFourCC::YUY2, out.data(), 8);
    const std::vector<BYTE> row = { 16, 128, 16, 128, 0xEE, 0xEE, 0xEE, 0xEE };
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + 8), row);
    EXPECT_EQ(std::vector<BYTE>(out.begin() + 8, out.end()), row);
}

TEST(OverlayPixels, MaskBits)
{
    EXPECT_EQ(LowestSetBit(0x00FF0000), 16);
    // An empty mask gives 0, the same as a mask whose lowest bit is bit 0, so callers cannot tell
    // the two apart by this result.
    EXPECT_EQ(LowestSetBit(0), 0);
    EXPECT_EQ(LowestSetBit(0x80000000u), 31);
    EXPECT_EQ(CountSetBits(0x00FF0000), 8);
    EXPECT_EQ(CountSetBits(0xF800), 5);
    EXPECT_EQ(CountSetBits(0xFFFFFFFFu), 32);
}

// ---------------------------------------------------------------------------
// The user's desktop settings around the overlay

class FakeRenderer final : public DesktopRenderer {
public:
    explicit FakeRenderer(int* colourKeys)
        : keys(colourKeys)
    {
        // Counts as ready from the start, without an Initialize call.
        initialized = true;
    }
    HRESULT Render(const BYTE*) override { return S_OK; }
    HRESULT SetColorKey(DWORD) override
    {
        // The count lies in the FakeDesktop that made the renderer, where the test can read it
        // without reaching the renderer.
        ++*keys;
        return S_OK;
    }
    bool yuv() const { return yuvInput; }
    int* keys;
};

// Replaces the making of the overlay renderer, so the handling of the user's settings can be
// tested without an overlay. With fails set it returns E_FAIL and no renderer.
class FakeDesktop final : public RenderToDesktop {
public:
    int colourKeys = 0;
    bool fails = false;

protected:
    std::unique_ptr<DesktopRenderer> MakeOverlayRenderer(int, int, HRESULT* hr) override
    {
        *hr = fails ? E_FAIL : S_OK;
        return fails ? nullptr : std::make_unique<FakeRenderer>(&colourKeys);
    }
};

// Gives each test the same known colour, style and picture. RegistryTest does not clear the
// Control Panel key, so all three are written anew in every SetUp.
class DesktopSettings : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The system colour reaches beyond this test, so the value found here is put back in
        // TearDown.
        savedColour = GetSysColor(COLOR_BACKGROUND);
        SetBackground(0x00336699);
        SetStyle("10");
        SetPicture("/home/user/beach.jpg");
    }
    void TearDown() override
    {
        SetBackground(savedColour);
        RegistryTest::TearDown();
    }
    static void SetBackground(DWORD colour)
    {
        const INT element = COLOR_BACKGROUND;
        const COLORREF value = colour;
        SetSysColors(1, &element, &value);
    }
    static void SetStyle(const std::string& style)
    {
        WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", style, false);
    }
    // The stored bytes of "WallpaperStyle": every write keeps the text's
    // terminating zero, which the comparison drops again.
    static std::string Style()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return "(no key)";
        char data[64] {};
        // Goes in as the room in bytes and comes back as the bytes stored: \"10\" gives 3 with its
        // zero, and the last line returns the first 2.
        DWORD size = sizeof data, type = 0;
        const LONG result
            = RegQueryValueExA(key, "WallpaperStyle", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (result != ERROR_SUCCESS || type != REG_SZ)
            return "(no text)";
        // The test for 0 comes first, as the index size - 1 would otherwise wrap round.
        if (size == 0 || data[size - 1] != '\0')
            return "(unterminated) " + std::string(data, size);
        return std::string(data, size - 1);
    }
    static void SetPicture(const std::string& path)
    {
        // The cast is needed because the parameter is not const, though setting just reads the
        // path. The last 0 asks for no broadcast of the change.
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), 0);
    }
    static std::string Picture()
    {
        // Zeroed first, so a failed call gives empty text and not left-over bytes.
        char buffer[260] {};
        SystemParametersInfoA(SPI_GETDESKWALLPAPER, 260, buffer, 0);
        return buffer;
    }
    DWORD savedColour = 0;
};

TEST_F(DesktopSettings, RestoreBeforeSaveChangesNothing)
{
    FakeDesktop desktop;
    // Nothing was saved, so there is nothing to go back to; writing empty values in its place
    // would lose the user's settings.
    EXPECT_EQ(desktop.RestoreUserDesktop(), E_FAIL);
    EXPECT_EQ(Style(), "10");
    EXPECT_EQ(Picture(), "/home/user/beach.jpg");
}

TEST_F(DesktopSettings, AppliedThenRestoredAsTheUserHadThem)
{
    FakeDesktop desktop;
    // The saving has to come before anything is applied, or the program's own style and picture
    // would be taken for the user's.
    desktop.SaveUserDesktop();
    ASSERT_EQ(desktop.CreateDesktopRenderer(64, 32), S_OK);
    desktop.ApplyDesktopBackground();
    EXPECT_EQ(Style(), "2");
    EXPECT_EQ(Picture(), desktop.GetBackgroundPicture());
    EXPECT_EQ(desktop.ApplyColorKey(), S_OK);
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), DesktopKeyColor);
    // The key goes both to the system colour and to the renderer, and to the latter once.
    EXPECT_EQ(desktop.colourKeys, 1);

    EXPECT_EQ(desktop.RestoreUserDesktop(), S_OK);
    EXPECT_EQ(Style(), "10");
    EXPECT_EQ(Picture(), "/home/user/beach.jpg");
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x00336699u);
}

TEST_F(DesktopSettings, WhatTheUserChangedMeanwhileStays)
{
    FakeDesktop desktop;
    desktop.SaveUserDesktop();
    ASSERT_EQ(desktop.CreateDesktopRenderer(64, 32), S_OK);
    desktop.ApplyDesktopBackground();
    desktop.ApplyColorKey();
    // Picture and colour now differ from what the program set, while the style does not. The
    // restore therefore leaves the first two alone and takes just the style back to 10.
    SetPicture("/home/user/mountain.jpg");
    SetBackground(0x00010203);
    EXPECT_EQ(desktop.RestoreUserDesktop(), S_OK);
    EXPECT_EQ(Picture(), "/home/user/mountain.jpg");
    EXPECT_EQ(Style(), "10") << "the style was still the program's";
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x00010203u);
}

TEST_F(DesktopSettings, FailedRendererLeavesNothingToDrawOn)
{
    FakeDesktop desktop;
    desktop.fails = true;
    EXPECT_TRUE(FAILED(desktop.CreateDesktopRenderer(64, 32)));
    EXPECT_FALSE(desktop.IsInitialized());
    EXPECT_EQ(desktop.ApplyColorKey(), E_FAIL);
    // The null frame shows that the call fails for want of a renderer before any pixels are
    // needed.
    EXPECT_EQ(desktop.RenderFrame(nullptr), E_FAIL);
    // The failed colour key must not have changed the user's background on the way.
    EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x00336699u);
}

TEST(OverlayRendererOnThisPlatform, DeclinesWithItsLogLines)
{
    LogMark mark;
    OverlayRenderer renderer;
    EXPECT_TRUE(FAILED(renderer.Initialize(640, 480)));
    EXPECT_FALSE(renderer.IsInitialized());
    const std::string log = mark.Text();
    // The positions are kept and not just the presence, because the test also asks that the start
    // is logged before the refusal.
    const size_t start = log.find("Initializing overlay desktop renderer.\n");
    const size_t declined = log.find("Error failed to set cooperative level to DDSCL_NORMAL.\n");
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(declined, std::string::npos) << log;
    EXPECT_LT(start, declined);
    EXPECT_EQ(log.find("Overlay initialized correctly."), std::string::npos) << log;
    // Release is called here after a failed Initialize, when no overlay was set up.
    renderer.Release();
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// The desktop output's set-up, search and release

TEST_F(RegistryTest, AutorunSwitchWritesTheRunValueAndTheAutostartEntryAtStart)
{
    const fs::path entry
        = fs::path(std::getenv("AEROLUME_REGISTRY")).parent_path() / "autostart" / "QuorvexAnimatedWallpaper.desktop";
    std::error_code ignored;
    // An entry left by an earlier test would make the check below pass without the switch doing
    // anything.
    fs::remove(entry, ignored);
    // The constructor alone does the writing; no command is sent in this test.
    TestScreensaverApp app("/w /a");
    EXPECT_EQ(AutorunValue(), BuildAutorunCommandLine());
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(app.IsAutorunEnabled()) << "the constructor clears both flags after the write";
}

TEST(DesktopWorker, WithoutADesktopNoWorkerIsFound)
{
    CDesktopServices* previous = RegisterDesktopServices(GetWallpaperDesktopServices());
    TestScreensaverApp app("/w");
    FindDesktopWorkerWindow(&app);
    EXPECT_EQ(app.m_hWallpaperParent, nullptr) << "headless: there is no desktop window to draw behind";
    // Puts the earlier services back, as the registration is shared by all tests in the process.
    RegisterDesktopServices(previous);
}

TEST(DesktopOutput, OverlaySetUpDeclinesHereAndLeavesNoOutput)
{
    CDesktopServices* previous = RegisterDesktopServices(GetWallpaperDesktopServices());
    {
        // The inner scope destroys the application, with the output objects it holds, while the
        // wallpaper services are still registered.
        TestScreensaverApp app("/w");
        app.AttachRecordingDevice(64, 32);
        LogMark mark;
        EXPECT_TRUE(FAILED(SetupDesktopRendering(&app)));
        EXPECT_FALSE(app.m_bRenderToDesktop);
        EXPECT_NE(mark.Text().find("Failed to initialize RenderToDesktop object: "), std::string::npos) << mark.Text();
        // After a failed set-up the objects are still there but not ready, so later code has to
        // ask IsInitialized and not just test the pointer.
        ASSERT_NE(app.m_pDesktopRenderer, nullptr);
        EXPECT_FALSE(app.m_pDesktopRenderer->IsInitialized());
        EXPECT_NE(app.m_pDesktopRenderTarget, nullptr);
        EXPECT_NE(app.m_pWallpaperLockableTexture, nullptr);
        // The copy of a frame finds no renderer and logs that once.
        LogMark copies;
        CopyFrameToDesktop(&app);
        CopyFrameToDesktop(&app);
        const std::string log = copies.Text();
        const std::string line = "Wallpaper render error: render to desktop is not initialized.\n";
        ASSERT_NE(log.find(line), std::string::npos) << log;
        // The second search starts one character past the first hit, so it finds a repeated line
        // but not the same one again.
        EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "one render error per run";
    }
    RegisterDesktopServices(previous);
}

// Reports its own destruction through a flag, which must therefore outlive the texture.
class CountedTexture final : public CManagedTexture {
public:
    CountedTexture(bool* destroyed)
        : CManagedTexture(4, 4)
        , gone(destroyed)
    {
    }
    ~CountedTexture() override { *gone = true; }
    bool* gone;
};

class CountedDesktop final : public RenderToDesktop {
public:
    explicit CountedDesktop(bool* destroyed)
        : gone(destroyed)
    {
    }
    ~CountedDesktop() override { *gone = true; }
    bool* gone;
};

TEST(DesktopOutput, TheFrameworkReleasesWhatTheOutputHolds)
{
    // Declared outside the inner scope, since the destructors write to them when the application
    // goes.
    bool target = false, texture = false, holder = false;
    {
        TestScreensaverApp app("/w");
        app.m_pDesktopRenderTarget = new CountedTexture(&target);
        // Takes the reference that the application is to give up when it is destroyed. The
        // renderer below is handed over without such a call.
        app.m_pDesktopRenderTarget->AddRef();
        app.m_pWallpaperTexture = new CountedTexture(&texture);
        app.m_pWallpaperTexture->AddRef();
        app.m_pDesktopRenderer = new CountedDesktop(&holder);
    }
    EXPECT_TRUE(target);
    EXPECT_TRUE(texture);
    EXPECT_TRUE(holder);
}

} // namespace

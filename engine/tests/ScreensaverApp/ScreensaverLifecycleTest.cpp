// Start-up and shutdown of the screensaver application: the single-instance
// handshake between two players, the restart switches, the steps before the
// framework takes over, the installed-file search, the idle hook, and the
// shutdown with its write-back and the settings start.
#include "TestScreensaverApp.h"
#include "hostile_files.h"

#include <Engine/Timer.h>

#include <user/test_hooks.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Works on the calling thread's queue only, which is why the runner thread below calls it for
// itself.
void DrainMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) { }
}

// Creates a folder beside the test registry file and returns its path without a trailing
// separator. AEROLUME_REGISTRY has to be set. Nothing here deletes the folder, so two tests using
// the same name would see each other's files.
std::string SandboxFolder(const char* name)
{
    const fs::path folder = fs::path(std::getenv("AEROLUME_REGISTRY")).parent_path() / name;
    fs::create_directories(folder);
    return folder.string();
}

// An output stream does not create folders, so the parents are made first. The searches only ask
// whether the file exists; its content does not matter.
void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// ---------------------------------------------------------------------------
// Single instance

class SingleInstance : public ::testing::TestWithParam<bool> { };

TEST_P(SingleInstance, SecondPlayerAsksTheFirstToQuitAndTakesOver)
{
    const char* mode = GetParam() ? "/w" : "";
    // The first player needs a thread of its own: a mutex belongs to a thread, and a second wait
    // on the same thread would succeed at once instead of finding it taken.
    TestScreensaverApp first(mode);
    std::promise<bool> acquired;
    std::atomic<bool> firstEnded { false };
    std::thread runner([&] {
        // The promise holds back the second player until the first owns the mutex; otherwise
        // either could come first.
        acquired.set_value(first.AcquireSingleInstance());
        first.m_bAppActive = 1;
        // The first player's message loop: its idle hook watches the event.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The deadline keeps a missed quit request from hanging the test. In that case firstEnded
        // stays false and the check after the join reports it.
        while (first.m_bAppActive && std::chrono::steady_clock::now() < deadline) {
            first.OnIdle();
            Sleep(5);
        }
        firstEnded = !first.m_bAppActive;
        DrainMessages();
        // The process ends: its handle closes and its thread leaves the
        // mutex abandoned, as an ending player does.
        CloseHandle(first.m_hInstanceMutex);
        // Cleared so that the closed handle is not used again when the first player is destroyed
        // on the main thread.
        first.m_hInstanceMutex = nullptr;
    });
    ASSERT_TRUE(acquired.get_future().get());

    TestScreensaverApp second(mode);
    // This call has to set the quit event, wait for the runner to leave, and accept an abandoned
    // mutex as its own. It succeeds only if all three work.
    EXPECT_TRUE(second.AcquireSingleInstance());
    runner.join();
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(second.terminations, 0);
    // Terminations and pauses belong to the path for a player that does not react. Both stay empty
    // when the first one quits by itself.
    EXPECT_TRUE(second.pauses.empty());
    EXPECT_NE(second.m_hQuitEvent, nullptr);
    EXPECT_NE(second.m_hInstanceMutex, nullptr);
}

TEST_P(SingleInstance, PlayerThatDoesNotQuitIsTerminatedThenTheSecondGivesUp)
{
    const char* mode = GetParam() ? "/w" : "";
    TestScreensaverApp first(mode);
    std::promise<bool> acquired;
    std::promise<void> done;
    std::thread holder([&] {
        acquired.set_value(first.AcquireSingleInstance());
        // This thread keeps the mutex and never runs the idle hook, so the quit event is set but
        // nobody answers it.
        done.get_future().wait();
        // Only the owning thread can release a mutex, so this cannot move to the main thread.
        ReleaseMutex(first.m_hInstanceMutex);
    });
    ASSERT_TRUE(acquired.get_future().get());

    TestScreensaverApp second(mode);
    EXPECT_FALSE(second.AcquireSingleInstance());
    EXPECT_EQ(second.terminations, 1);
    // Ten pauses of 500 ms each: the second player waits up to 5 seconds in all before it gives
    // up.
    EXPECT_EQ(second.pauses, std::vector<DWORD>(10, 500));
    EXPECT_EQ(second.m_hQuitEvent, nullptr) << "nothing else is set up";
    EXPECT_EQ(second.m_hInstanceMutex, nullptr);
    // A wait of 0 ms only probes the event. It is still set because the first player never
    // consumed it.
    EXPECT_EQ(WaitForSingleObject(first.m_hQuitEvent, 0), WAIT_OBJECT_0) << "the first was asked to quit";
    // The holder waits for this, so it must come before the join, and after the attempt above,
    // which needs the mutex to be held.
    done.set_value();
    holder.join();
}

INSTANTIATE_TEST_SUITE_P(Modes, SingleInstance, ::testing::Bool(),
    [](const auto& info) { return std::string(info.param ? "Wallpaper" : "Screensaver"); });

TEST(SingleInstanceModes, ScreenSaverBesideWallpaperPausesIt)
{
    TestScreensaverApp wallpaper("/w");
    ASSERT_TRUE(wallpaper.AcquireSingleInstance());
    ASSERT_NE(wallpaper.m_hPauseEvent, nullptr);
    TestScreensaverApp saver;
    EXPECT_TRUE(saver.AcquireSingleInstance());
    // Only a wallpaper has a pause event of its own. The saver signals the wallpaper's event and
    // leaves its quit event alone, so the two modes run side by side while two players of one mode
    // replace each other.
    EXPECT_EQ(saver.m_hPauseEvent, nullptr);
    EXPECT_EQ(saver.terminations, 0);
    EXPECT_EQ(WaitForSingleObject(wallpaper.m_hPauseEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(wallpaper.m_hQuitEvent, 0), WAIT_TIMEOUT) << "the wallpaper keeps running";
}

TEST(IdleHook, QuitRequestEndsThePlayerOnce)
{
    TestScreensaverApp app;
    ASSERT_TRUE(app.AcquireSingleInstance());
    app.m_bAppActive = 1;
    // A pass without a request must leave the player running; only then does the change after
    // SetEvent prove anything.
    app.OnIdle();
    EXPECT_TRUE(app.m_bAppActive);
    SetEvent(app.m_hQuitEvent);
    app.OnIdle();
    EXPECT_FALSE(app.m_bAppActive);
    // Made active again by hand: if the event were still set, the next pass would end the player a
    // second time.
    app.m_bAppActive = 1;
    app.OnIdle();
    EXPECT_TRUE(app.m_bAppActive) << "the event resets itself";
    DrainMessages();
}

TEST(IdleHook, ScreenSaverPausesTheWallpaperUntilItsMutexIsGone)
{
    TestScreensaverApp wallpaper("/w");
    ASSERT_TRUE(wallpaper.AcquireSingleInstance());
    wallpaper.m_bAppActive = 1;
    wallpaper.OnIdle(); // takes the time of the first check
    // Held by pointer so that the saver can be destroyed in the middle of the test, which is what
    // makes its mutex go away.
    auto saver = std::make_unique<TestScreensaverApp>();
    ASSERT_TRUE(saver->AcquireSingleInstance());

    // The hook measures from its last check. 500 ms is too early; with the 600 ms added below it
    // is 1100 ms, past the one-second limit, and the pause request is seen.
    wallpaper.idleClock += 500;
    wallpaper.OnIdle();
    EXPECT_TRUE(wallpaper.m_bAppActive) << "checked at most once a second";

    wallpaper.idleClock += 600;
    wallpaper.OnIdle();
    EXPECT_FALSE(wallpaper.m_bAppActive);
    // A pause and an end both clear m_bAppActive. This flag is what tells them apart and what
    // allows the hook to set the player active again.
    EXPECT_TRUE(wallpaper.m_bPausedByScreensaver);

    wallpaper.idleClock += 1100;
    wallpaper.OnIdle();
    EXPECT_FALSE(wallpaper.m_bAppActive) << "the screen saver still runs";

    saver.reset();
    wallpaper.idleClock += 1100;
    wallpaper.OnIdle();
    EXPECT_TRUE(wallpaper.m_bAppActive);
    EXPECT_FALSE(wallpaper.m_bPausedByScreensaver);
}

TEST(IdleHook, StoppedWallpaperIsNotPausedNorResumed)
{
    TestScreensaverApp wallpaper("/w");
    ASSERT_TRUE(wallpaper.AcquireSingleInstance());
    wallpaper.m_bAppActive = 0;
    // This first pass only takes the time, so that the 1100 ms added below are enough for a real
    // check.
    wallpaper.OnIdle();
    {
        TestScreensaverApp saver;
        ASSERT_TRUE(saver.AcquireSingleInstance());
        wallpaper.idleClock += 1100;
        wallpaper.OnIdle();
    }
    // The saver's request came while the wallpaper was already inactive, so it is not marked as
    // paused. With the saver gone, the next check therefore finds nothing to resume.
    EXPECT_FALSE(wallpaper.m_bPausedByScreensaver);
    wallpaper.idleClock += 1100;
    wallpaper.OnIdle();
    EXPECT_FALSE(wallpaper.m_bAppActive) << "a stopped wallpaper stays stopped";
}

// ---------------------------------------------------------------------------
// Create

// A player whose framework finds no Direct3D: Create runs every step of
// its own and then fails in the framework with the error box.
class NoDirect3DApp : public TestScreensaverApp {
public:
    using TestScreensaverApp::TestScreensaverApp;

protected:
    // No object means that the framework cannot start, which stops Create at a known point after
    // the application's own steps.
    IDirect3D9* CreateDirect3D() override { return nullptr; }
};

class StartUp : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The hook answers each message box at once, so no test waits for a user, and keeps its
        // texts for the checks.
        platform::user::testing::SetMessageBoxAnswer(
            [this](HWND, const std::string& text, const std::string& caption, UINT type) {
                boxes.push_back({ text, caption, type });
                return IDOK;
            });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it is removed before the fixture goes away.
        platform::user::testing::SetMessageBoxAnswer({});
        RegistryTest::TearDown();
    }
    struct Box {
        std::string text, caption;
        UINT type;
    };
    std::vector<Box> boxes;
};

TEST_F(StartUp, ShowNoResShowsItsMessageAndEndsBeforeTheMutex)
{
    TestScreensaverApp app;
    // The switch is read from the full command line, program path included, and not from the
    // constructor's argument.
    app.commandLine = "\"/opt/x/saver_player\" /SHOWNORES";
    EXPECT_EQ(app.Create(nullptr), E_FAIL);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't find the resource file! Please reinstall screensaver.");
    EXPECT_EQ(boxes[0].caption, "Error!");
    EXPECT_EQ(boxes[0].type, UINT(MB_ICONERROR));
    // In the tests the exit is only recorded, so Create goes on to return E_FAIL. The empty mutex
    // below shows that the switch is handled before the single-instance step.
    EXPECT_EQ(app.exits, std::vector<UINT> { 0 });
    EXPECT_EQ(app.m_hInstanceMutex, nullptr);
}

TEST_F(StartUp, ShowExceptionReportsLogAndDumpEvenWhileAnotherPlayerRuns)
{
    SetMakerValue("LogsRootDir", "D:\\Logs");
    TestScreensaverApp running;
    // With a player of the same mode already running, reaching the single-instance step would ask
    // it to quit. The untouched quit event at the end shows that the report comes first.
    ASSERT_TRUE(running.AcquireSingleInstance());

    TestScreensaverApp app;
    app.commandLine = "player /SHOWEXCEPTION";
    LogMark mark;
    EXPECT_EQ(app.Create(nullptr), E_FAIL);
    ASSERT_EQ(app.reports.size(), 1u);
    ASSERT_EQ(app.reports[0].size(), 2u);
    EXPECT_EQ(app.reports[0][0], "D:\\Logs\\Simple.log");
    EXPECT_GE(app.reports[0][1].size(), 12u);
    // 12 is the length of "minidump.dmp". Only the file name is compared, because the folder in
    // front of it is not fixed by the test.
    EXPECT_EQ(app.reports[0][1].substr(app.reports[0][1].size() - 12), "minidump.dmp");
    EXPECT_NE(mark.Text().find("Reading m_Settings\n"), std::string::npos);
    EXPECT_EQ(app.m_hInstanceMutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(running.m_hQuitEvent, 0), WAIT_TIMEOUT) << "the running player is left alone";
}

// How LogsRootDir names the case's folder.
enum class LogsRoot {
    Linux, // the folder's Linux path
    Windows, // a drive, backslashes and the last name in other letter case
    Empty, // no folder: the log goes to the platform's log folder
};

struct LoggingCase {
    const char* name;
    const char* disableLogging; // nullptr: missing
    // Has no effect with LogsRoot::Empty, where the path stays empty.
    bool trailingBackslash;
    bool fileExpected;
    LogsRoot root = LogsRoot::Linux;
};

// Turns "/tmp/a/Logs" into "C:\tmp\a\LOGS". The log must still arrive in the original folder, so
// the lookup has to drop the drive, turn the separators and ignore letter case. The input must not
// end in a slash, or there would be no last name left to change.
std::string WindowsFormOf(const std::string& linuxFolder)
{
    std::string path = "C:" + linuxFolder;
    std::replace(path.begin(), path.end(), '/', '\\');
    const size_t last = path.find_last_of('\\') + 1;
    std::transform(path.begin() + long(last), path.end(), path.begin() + long(last),
        [](char ch) { return char(std::toupper(static_cast<unsigned char>(ch))); });
    return path;
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of LoggingCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const LoggingCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartUpLogging : public StartUp, public ::testing::WithParamInterface<LoggingCase> { };

TEST_P(StartUpLogging, RunsTheStepsBeforeTheFramework)
{
    const LoggingCase& c = GetParam();
    const std::string folder = SandboxFolder(c.name);
    std::string logsRoot = c.root == LogsRoot::Windows ? WindowsFormOf(folder) : folder;
    if (c.root == LogsRoot::Empty)
        logsRoot.clear();
    else if (c.trailingBackslash)
        logsRoot += "\\";
    SetMakerValue("LogsRootDir", logsRoot);
    const fs::path expectedLog = c.root == LogsRoot::Empty
        ? fs::path(std::getenv("XDG_STATE_HOME")) / "aerolume" / "Simple.log"
        : fs::path(folder) / "Simple.log";
    // Folders survive from earlier runs, so an old log is removed first; otherwise its existence
    // would prove nothing about this one.
    fs::remove(expectedLog);
    // A null pointer leaves the value missing, which is a different case from a value that does
    // not disable logging.
    if (c.disableLogging)
        SetMakerValue("DisableLogging", c.disableLogging);
    SetProductValue("AppPath", "C:\\Program Files\\Simple");
    // The number after the colon is the setting: "2: 1" selects adapter 1 and "2: 3" gives quality
    // level 3 in the checks below.
    SetProductValue("CurMonitor", "2: 1");
    SetProductValue("EnableAntialiasing", "2: 1");
    SetProductValue("AntialiasingQualityLevel", "2: 3");
    SetProductValue("DisableMonitorSleep", "2: 1");

    NoDirect3DApp app;
    LogMark mark;
    EXPECT_EQ(app.Create(nullptr), E_FAIL);
    // Closed before the file is read back, so that everything logged has reached the disk.
    g_Log.Close();

    const std::string text = mark.Text();
    EXPECT_NE(text.find("Simple 3D Screensaver ? ("), std::string::npos) << text;
    EXPECT_NE(text.find("Architecture: x86\n"), std::string::npos);
    EXPECT_NE(text.find("Build Hash: \n"), std::string::npos);
    EXPECT_NE(text.find("Installation directory: C:\\Program Files\\Simple\n"), std::string::npos);
    EXPECT_EQ(fs::exists(expectedLog), c.fileExpected) << expectedLog;
    if (c.fileExpected) {
        std::ifstream in(expectedLog);
        const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(onDisk.find("Architecture: x86\n"), std::string::npos) << onDisk;
    }
    char system[MAX_PATH] {};
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_FALSE(fs::exists(fs::path(system) / "Simple.log")) << "the install folder is not the users' to write";
    // On Linux a backslash is an ordinary character in a file name. A Windows path that was not
    // translated would show up here as one oddly named file.
    for (const auto& entry : fs::directory_iterator(fs::current_path()))
        EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << "a Windows path taken as a name";

    // The cast picks the handler base of the application, since that is the pointer type the
    // control stores.
    EXPECT_EQ(app.m_TuningControl.m_pChangeHandler, static_cast<TuningControl::CChangeHandler*>(&app));
    EXPECT_EQ(app.m_dwCurrentAdapter, 1u);
    EXPECT_TRUE(app.m_bMultiMonitor) << "default EnableMultiMonitorMode";
    EXPECT_TRUE(app.m_bShowBlackScreens);
    EXPECT_TRUE(app.m_bAntialiasing);
    EXPECT_EQ(app.m_dwAntialiasingQuality, 3u);
    EXPECT_TRUE(app.m_bDisableMonitorSleep);
    EXPECT_NE(app.m_hQuitEvent, nullptr);
    SYSTEMTIME now {};
    GetSystemTime(&now);
    const std::string caption = app.m_pszTitle;
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the caption.
    EXPECT_EQ(caption.rfind("Simple 3D Screensaver", 0), 0u);
    EXPECT_NE(caption.find(std::to_string(now.wYear)), std::string::npos);
    ASSERT_FALSE(boxes.empty()) << "the framework reports the missing Direct3D";
}

// Of the values tried, only "1" turns the log file off; a missing value and "yes" both leave it
// on. The rows with different spellings of the folder all expect the file in the same place.
const LoggingCase loggingCases[] = {
    { "LogFileInLogsRootDir", nullptr, false, true },
    { "TrailingBackslashSamePath", nullptr, true, true },
    { "LoggingDisabled", "1", false, false },
    { "OtherDisableValueLogs", "yes", false, true },
    { "WindowsStyleLogsRootDir", nullptr, false, true, LogsRoot::Windows },
    { "WindowsStyleWithTrailingBackslash", nullptr, true, true, LogsRoot::Windows },
    { "EmptyLogsRootDirUsesTheLogFolder", nullptr, false, true, LogsRoot::Empty },
};

INSTANTIATE_TEST_SUITE_P(Cases, StartUpLogging, ::testing::ValuesIn(loggingCases),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Installed files

TEST_F(RegistryTest, AppPathIsTheOnlyRegistryCandidateWhenSet)
{
    const std::string appFolder = SandboxFolder("app");
    const std::string uninstall = SandboxFolder("uninstall");
    // The file exists in both folders, so the result shows which folder was chosen and not merely
    // where the file could be found.
    Touch(fs::path(appFolder) / "pack.sss");
    Touch(fs::path(uninstall) / "pack.sss");
    WriteRegistryString(HKEY_LOCAL_MACHINE,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Simple 3D Screensaver_is1", "InstallLocation",
        uninstall, false);
    TestScreensaverApp app;

    EXPECT_EQ(app.FindInstalledFile("pack.sss"), uninstall + "\\pack.sss");
    SetProductValue("AppPath", appFolder);
    EXPECT_EQ(app.FindInstalledFile("pack.sss"), appFolder + "\\pack.sss");
    // Takes the uninstall entries out again, so that later searches are not led to this test's
    // folders.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}

TEST_F(RegistryTest, BothUninstallKeysAreCandidatesInOrder)
{
    const std::string saverOnly = SandboxFolder("saver");
    const std::string withWallpaper = SandboxFolder("both");
    Touch(fs::path(withWallpaper) / "only-here.txt");
    const std::string base = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Simple 3D Screensaver";
    WriteRegistryString(HKEY_LOCAL_MACHINE, base + "_is1", "InstallLocation", saverOnly, false);
    WriteRegistryString(
        HKEY_LOCAL_MACHINE, base + " and Animated Wallpaper_is1", "InstallLocation", withWallpaper, false);
    TestScreensaverApp app;
    // The first key's folder does not hold the file yet, so the search moves on to the second.
    // Once the file exists in both, the first key wins; when neither has it, the result is an
    // empty string.
    EXPECT_EQ(app.FindInstalledFile("only-here.txt"), withWallpaper + "\\only-here.txt");
    Touch(fs::path(saverOnly) / "only-here.txt");
    EXPECT_EQ(app.FindInstalledFile("only-here.txt"), saverOnly + "\\only-here.txt");
    EXPECT_EQ(app.FindInstalledFile("nowhere.txt"), "");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
}

TEST_F(RegistryTest, ScenePackFolderKeepsItsBackslash)
{
    const std::string folder = SandboxFolder("pack");
    Touch(fs::path(folder) / "simple.sss");
    SetProductValue("AppPath", folder);
    TestScreensaverApp app;
    // Unlike FindInstalledFile, this returns only the folder, with the separator at its end, so a
    // file name can be added directly.
    EXPECT_EQ(app.FindScenePackFolder(), folder + "\\");
    EXPECT_TRUE(app.started.empty());
}

TEST_F(RegistryTest, MissingScenePackRestartsWithShowNoRes)
{
    TestScreensaverApp app;
    app.m_strLowerCaseName = "no-such-pack";
    // Makes the recorded start report success. The current process then ends with code 1 and
    // leaves the message to the new one, which was given /SHOWNORES.
    app.startSucceeds = true;
    LogMark mark;
    EXPECT_EQ(app.FindScenePackFolder(), "");
    EXPECT_NE(mark.Text().find("ERROR: Can't find external SSS file\n"), std::string::npos);
    ASSERT_EQ(app.started.size(), 1u);
    EXPECT_EQ(app.started[0].front(), '"');
    // The 12 characters are the closing quote, a space and the ten of /SHOWNORES. With the check
    // for the opening quote, this shows that the program path is quoted and the switch stays
    // outside the quotes.
    EXPECT_EQ(app.started[0].substr(app.started[0].size() - 12), "\" /SHOWNORES");
    EXPECT_EQ(app.exits, std::vector<UINT> { 1 });
}

TEST_F(RegistryTest, MissingScenePackWithFailedRestartGoesOn)
{
    TestScreensaverApp app;
    app.m_strLowerCaseName = "no-such-pack";
    // The start fails here, so the process must not exit: nobody else would be left to show
    // anything. The caller gets the empty folder.
    EXPECT_EQ(app.FindScenePackFolder(), "");
    EXPECT_TRUE(app.exits.empty());
}

// ---------------------------------------------------------------------------
// Tuning and debug keys

TEST(TuningKey, OnlyWithTuningControlAndEscapeSavesChangedValues)
{
    TestScreensaverApp off;
    EXPECT_FALSE(off.OnTuningKey(nullptr, WM_KEYDOWN, VK_DOWN, 0)) << "without EnableControl keys end the saver";

    TestScreensaverApp app;
    app.m_bAppActive = 1;
    // As the tuning file sets it: loaded with the value, so not a change.
    TuningControl::CValue* control = app.m_TuningControl.RegisterValueRecord(1.0f, "EnableControl");
    // A value counts as changed when m_fValue differs from m_fLoaded. Making them equal keeps the
    // control's own switch from causing a save.
    control->m_fLoaded = control->m_fValue;
    EXPECT_TRUE(app.OnTuningKey(nullptr, WM_CHAR, 'a', 0)) << "other messages are consumed";

    // The values are written to the current directory, so a file left there would spoil the check
    // that nothing was saved.
    fs::remove("values.txt");
    EXPECT_TRUE(app.OnTuningKey(nullptr, WM_KEYDOWN, VK_ESCAPE, 0));
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_FALSE(fs::exists("values.txt")) << "nothing changed, nothing saved";

    // The first Escape cleared the flag; it is set again so that the second one can be seen to end
    // the saver.
    app.m_bAppActive = 1;
    TuningControl::CValue* speed = app.m_TuningControl.RegisterValueRecord(1.0f, "Show.Speed");
    speed->m_fLoaded = 1.0f;
    // Loaded as 1 and now 2, so this is the one value that differs and makes Escape write the
    // file.
    speed->m_fValue = 2.0f;
    EXPECT_TRUE(app.OnTuningKey(nullptr, WM_KEYDOWN, VK_ESCAPE, 0));
    EXPECT_FALSE(app.m_bAppActive);
    EXPECT_TRUE(fs::exists("values.txt"));
    fs::remove("values.txt");
    DrainMessages();
}

TEST(TuningKey, EscapeClosesEvenWhenTheValuesCannotBeSaved)
{
    TestScreensaverApp app;
    app.m_bAppActive = 1;
    TuningControl::CValue* control = app.m_TuningControl.RegisterValueRecord(1.0f, "EnableControl");
    control->m_fLoaded = control->m_fValue;
    TuningControl::CValue* speed = app.m_TuningControl.RegisterValueRecord(1.0f, "Show.Speed");
    speed->m_fLoaded = 1.0f;
    speed->m_fValue = 2.0f;
    // A full disk: no byte of the values can be written.
    LogMark mark;
    ASSERT_TRUE(
        testsupport::WritesCutShortAt(0, [&] { EXPECT_TRUE(app.OnTuningKey(nullptr, WM_KEYDOWN, VK_ESCAPE, 0)); }));
    EXPECT_FALSE(app.m_bAppActive) << "the saver closes anyway";
    EXPECT_NE(mark.Text().find("values.txt: the tuning values were not saved"), std::string::npos) << mark.Text();
    // A failed save must not leave an empty or partial file behind, since that could be taken for
    // real values at the next start.
    EXPECT_FALSE(fs::exists("values.txt"));
    DrainMessages();
}

TEST(DebugKey, F1AndF2AreConsumedOthersNot)
{
    TestScreensaverApp app;
    EXPECT_TRUE(app.OnDebugKey(nullptr, WM_KEYDOWN, VK_F1, 0));
    EXPECT_TRUE(app.OnDebugKey(nullptr, WM_KEYDOWN, VK_F2, 0));
    EXPECT_FALSE(app.OnDebugKey(nullptr, WM_KEYDOWN, VK_F3, 0));
    // Only the press counts: the release of the same key is passed on.
    EXPECT_FALSE(app.OnDebugKey(nullptr, WM_KEYUP, VK_F1, 0));
}

// ---------------------------------------------------------------------------
// Shutdown

struct WriteBackCase {
    const char* name;
    int fpsPresses;
    int widescreenPresses;
    // The expected registry text after shutdown, where "<missing>" means that the value must not
    // have been created at all.
    const char* showFps;
    const char* widescreen;
};

class WriteBack : public RegistryTest, public ::testing::WithParamInterface<WriteBackCase> { };

TEST_P(WriteBack, WritesOnlyWhatTheHotKeysChanged)
{
    const WriteBackCase& c = GetParam();
    // Set before the application is built. Without this permission the 'F' key is refused, as
    // FpsNotAllowed shows, and there would be nothing to write back.
    SetMakerValue("EnableShowFPS", "1");
    TestScreensaverApp app;
    for (int i = 0; i < c.fpsPresses; ++i)
        app.OnHotKey('F');
    for (int i = 0; i < c.widescreenPresses; ++i)
        app.OnHotKey('W');
    EXPECT_EQ(app.DeleteDeviceObjects(), S_OK);
    EXPECT_EQ(ProductValue("ShowFPS"), c.showFps);
    EXPECT_EQ(ProductValue("WidescreenMode"), c.widescreen);
}

// Two presses bring the display back to off, yet "2: 0" is written: what counts is that the key
// was used, not whether the value changed in the end.
const WriteBackCase writeBackCases[] = {
    { "NoHotKeysWriteNothing", 0, 0, "<missing>", "<missing>" },
    { "FpsTwiceWritesOff", 2, 0, "2: 0", "<missing>" },
    { "FpsOnceWritesOn", 1, 0, "2: 1", "<missing>" },
    { "WidescreenOnce", 0, 1, "<missing>", "2: 1" },
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteBack, ::testing::ValuesIn(writeBackCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, ShutdownReportsFramesAndReleasesInOrder)
{
    TestScreensaverApp app;
    ASSERT_TRUE(app.AcquireSingleInstance());
    app.m_nFrameCount = 50;
    app.m_fMinFPS = 20.0f;
    app.m_fMaxFPS = 30.0f;
    // Puts the first frame two seconds into the past, so the average is 50 frames / 2 s = 25.0.
    app.m_fFirstFrameTime = float(app.m_AppTimer.GetTime()) - 2.0f;
    LogMark mark;
    app.DeleteDeviceObjects();
    const std::string text = mark.Text();
    EXPECT_NE(text.find("Average FPS: 25.0 (lowest: 20.0, highest: 30.0)\n"), std::string::npos) << text;
    size_t at = 0;
    for (const char* line : { "Deleting resources...\n", "Delete m_pMainScene\n", "Delete sounds\n",
             "Releasing DirectSound\n", "Releasing managers\n", "Deleting resources completed\n" }) {
        // Each search starts where the previous line was found, so the lines must appear in this
        // order and not merely exist.
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    EXPECT_EQ(app.m_hQuitEvent, nullptr);
    EXPECT_EQ(app.m_hPauseEvent, nullptr);
    EXPECT_STREQ(app.m_pszTitle, "");
}

TEST_F(RegistryTest, RunOfNoFramesLogsNoAverage)
{
    TestScreensaverApp app;
    LogMark mark;
    app.DeleteDeviceObjects();
    // With no frames there is neither a count nor a duration to divide, so the line is left out
    // instead of showing a meaningless number.
    EXPECT_EQ(mark.Text().find("Average FPS"), std::string::npos);
}

struct SettingsStartCase {
    const char* name;
    // Passes the start on to the real call instead of answering with the succeeds value, so the
    // failure logged in that case is a genuine one.
    bool realStart;
    bool succeeds;
    const char* logTail;
    bool helpPage;
};

class SettingsStart : public RegistryTest, public ::testing::WithParamInterface<SettingsStartCase> { };

TEST_P(SettingsStart, AfterTheLoopTheSettingsProgramOrTheHelpPage)
{
    const SettingsStartCase& c = GetParam();
    TestScreensaverApp app;
    // A testing run without shots: the loop ends at once.
    app.m_bTestingMode = true;
    // Zero shots are reached immediately, so Run goes through its end-of-loop work without drawing
    // a frame.
    app.m_nTestShots = 0;
    app.m_bOpenSettingsOnExit = true;
    app.passStartThrough = c.realStart;
    app.startSucceeds = c.succeeds;
    LogMark mark;
    EXPECT_EQ(app.Run(), 0);

    char system[2048] {};
    GetSystemDirectoryA(system, sizeof system);
    const std::string path = std::string(system) + "\\Simple 3D Screensaver.scr";
    ASSERT_EQ(app.started.size(), 1u);
    // The path contains spaces, so it has to be quoted in the command. The log line below shows it
    // without quotes.
    EXPECT_EQ(app.started[0], "\"" + path + "\"");
    EXPECT_NE(mark.Text().find("Opening settings window: " + path + " ... " + c.logTail), std::string::npos)
        << mark.Text();
    // The help page is only the replacement for a settings program that could not be started;
    // after a successful start no document may be opened.
    if (c.helpPage) {
        char windows[260] {};
        GetWindowsDirectoryA(windows, sizeof windows);
        EXPECT_EQ(app.documents, std::vector<std::string> { std::string(windows) + "\\Simple 3D Screensaver.html" });
    } else
        EXPECT_TRUE(app.documents.empty());
}

const SettingsStartCase settingsStartCases[] = {
    { "ShellMissingOpensHelpPage", true, false, "failed (2)\n", true },
    { "ShellStarted", false, true, "succeeded\n", false },
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsStart, ::testing::ValuesIn(settingsStartCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, RunWithoutSettingsKeyStartsNothing)
{
    TestScreensaverApp app;
    app.m_bTestingMode = true;
    app.m_nTestShots = 0;
    EXPECT_EQ(app.Run(), 0);
    // Same run as in SettingsStart but without m_bOpenSettingsOnExit, so the flag alone decides
    // whether anything is started.
    EXPECT_TRUE(app.started.empty());
    EXPECT_TRUE(app.documents.empty());
}

TEST(MuteMessage, MonitorPowerIsPassedOn)
{
    TestScreensaverApp app;
    // False means not consumed, for either wParam, so the message stays available to whoever comes
    // next.
    EXPECT_FALSE(app.OnMuteMessage(nullptr, WM_USER, 1, 0));
    EXPECT_FALSE(app.OnMuteMessage(nullptr, WM_USER, 0, 0));
}

} // namespace

namespace {

const char* const RunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string AutorunValue()
{
    // The preset text survives when the read finds no value. That keeps a missing value apart from
    // an empty one, which stands for "switched off".
    std::string value = "<missing>";
    ReadRegistryString(HKEY_CURRENT_USER, RunKey, "QuorvexAnimatedWallpaper", value, true);
    return value;
}

struct AutorunEndCase {
    const char* name;
    bool outputReady;
    bool changed;
    bool enabled;
    bool written;
};

class AutorunAtEnd : public RegistryTest, public ::testing::WithParamInterface<AutorunEndCase> { };

TEST_P(AutorunAtEnd, WrittenWhenTheWallpaperOutputCameUpAndTheSwitchChanged)
{
    const AutorunEndCase& c = GetParam();
    TestScreensaverApp app("/w");
    app.m_bTestingMode = true;
    app.m_nTestShots = 0;
    app.m_bRenderToDesktop = c.outputReady;
    // Setting the state does not mark it as changed; only MarkAutorunChanged does. The Unchanged
    // case relies on this.
    app.SetAutorunEnabled(c.enabled);
    if (c.changed)
        app.MarkAutorunChanged();
    EXPECT_EQ(app.Run(), 0);
    if (!c.written)
        EXPECT_EQ(AutorunValue(), "<missing>");
    else if (c.enabled)
        EXPECT_EQ(AutorunValue(), BuildAutorunCommandLine());
    else
        EXPECT_EQ(AutorunValue(), "") << "switched off: an empty value";
}

// Both conditions are needed: the output must have come up and the switch must have been used.
// Otherwise the registry stays as it was, even with autorun enabled.
const AutorunEndCase autorunEndCases[] = {
    { "EnabledAndChanged", true, true, true, true },
    { "DisabledAndChanged", true, true, false, true },
    { "Unchanged", true, false, true, false },
    { "OutputNeverCameUp", false, true, true, false },
};

INSTANTIATE_TEST_SUITE_P(Cases, AutorunAtEnd, ::testing::ValuesIn(autorunEndCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AutorunSettingMatchesTheCommandLineWithoutRegardToCase)
{
    TestScreensaverApp app("/w");
    app.SetAutorunEnabled(true);
    app.ReadAutorunSetting();
    EXPECT_TRUE(app.IsAutorunEnabled()) << "a missing value keeps the state";

    std::string upper = BuildAutorunCommandLine();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    WriteRegistryString(HKEY_CURRENT_USER, RunKey, "QuorvexAnimatedWallpaper", upper, true);
    // Switched off first, so that the true state afterwards can only come from matching the
    // upper-case command line.
    app.SetAutorunEnabled(false);
    app.ReadAutorunSetting();
    EXPECT_TRUE(app.IsAutorunEnabled());

    // A command for another program is not this player's autorun, even with the same /w switch, so
    // reading it turns the state off.
    WriteRegistryString(HKEY_CURRENT_USER, RunKey, "QuorvexAnimatedWallpaper", "\"/other/player\" /w", true);
    app.ReadAutorunSetting();
    EXPECT_FALSE(app.IsAutorunEnabled());
}

} // namespace

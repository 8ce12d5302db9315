// saver_player /w on an X server (Xvfb) with a stand-in desktop program: the
// show is drawn into the desktop window below its icons, without a tray host
// the wallpaper runs on, and the quit request of a second start or SIGTERM
// ends it through its own close, which gives the desktop back.
#include "ProgramTestSupport.h"
#include "StandInDesktop.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/named_objects.h"

using namespace playertest;

namespace {

constexpr unsigned long DesktopBlue = 0x0000FF;
constexpr unsigned long IconRed = 0xFF0000;

bool WaitFor(std::chrono::seconds timeout, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// The files of this test's named objects (its namespace's) in /dev/shm.
std::vector<std::string> NamedObjectFiles()
{
    const std::string prefix = platform::kernel::SegmentNameFor("").substr(1);
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string leaf = entry.path().filename().string();
        if (leaf.rfind(prefix, 0) == 0)
            found.push_back(leaf);
    }
    return found;
}

// saver_player /w on the stand-in desktop, until the show covers the
// desktop's background.
class WallpaperRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(PrepareMakerKey(folders));
        folders.PlaceProgramFiles(PLAYER_PROGRAM);
        ASSERT_TRUE(desktop.IsOpen());
        ASSERT_EQ(desktop.Pixel(400, 300), DesktopBlue);
        ASSERT_EQ(desktop.CountDrawnPixels(8), 0) << "only the desktop and its icon before the start";
        ASSERT_TRUE(NamedObjectFiles().empty());
    }

    void StartAndWaitForTheShow()
    {
        ASSERT_TRUE(child.Start(PLAYER_PROGRAM, { "/w" }, folders.Environment(false), folders.Run().string()));
        // The loading screen (its logo and progress bar) comes up on the
        // desktop, then the show, which covers the desktop's background.
        EXPECT_TRUE(WaitFor(std::chrono::seconds(120), [&] { return desktop.CountDrawnPixels(8) > 0; }))
            << "the loading screen never reached the desktop\n"
            << LogOf(folders);
        EXPECT_TRUE(WaitFor(std::chrono::seconds(120), [&] {
            return LogOf(folders).find("Total video memory used") != std::string::npos;
        })) << LogOf(folders);
        EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return desktop.Pixel(400, 300) != DesktopBlue; }))
            << LogOf(folders);
    }

    // It ends by itself with 0, the desktop's background back, and no named
    // object of it left in /dev/shm.
    void ExpectAnOrderlyEnd()
    {
        const ChildExit end = child.Wait(std::chrono::seconds(60));
        ASSERT_TRUE(end.exited) << LogOf(folders);
        EXPECT_EQ(end.signal, 0);
        EXPECT_EQ(end.exitCode, 0) << LogOf(folders);
        EXPECT_EQ(desktop.Pixel(400, 300), DesktopBlue) << "the desktop gets its background back";
        EXPECT_EQ(NamedObjectFiles(), std::vector<std::string> {});
    }

    PlayerFolders folders { std::filesystem::current_path(), "wallpaper" };
    StandInDesktop desktop;
    PlayerRunLock lock;
    ChildProcess child;
};

TEST_F(WallpaperRun, DrawsBehindTheIconsAndEndsOnTheQuitRequest)
{
    StartAndWaitForTheShow();
    EXPECT_EQ(desktop.Pixel(70, 60), IconRed) << "the desktop's icon stays above the wallpaper";
    EXPECT_TRUE(child.Running()) << "no tray host: the wallpaper runs on without its icon\n" << LogOf(folders);

    // A second start of the wallpaper asks the running one to quit through
    // the mode's named event.
    HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvex Animated Wallpaper event");
    ASSERT_NE(quit, nullptr) << LogOf(folders);
    SetEvent(quit);
    CloseHandle(quit);
    ExpectAnOrderlyEnd();
}

// The end of the session (or the system's shutdown) sends SIGTERM: the show
// closes as on Windows, through its own close.
TEST_F(WallpaperRun, EndsThroughItsOwnCloseOnSigterm)
{
    StartAndWaitForTheShow();
    ASSERT_TRUE(child.Running()) << LogOf(folders);
    ASSERT_FALSE(NamedObjectFiles().empty()) << "the player holds its named objects while it runs";
    kill(child.Pid(), SIGTERM);
    ExpectAnOrderlyEnd();
}

} // namespace

// saver_player /w on an X server (Xvfb) with a stand-in desktop program: the
// show is drawn into the desktop window below its icons, without a tray host
// the wallpaper runs on, and the quit request of a second start ends it and
// gives the desktop back.
#include "ProgramTestSupport.h"
#include "StandInDesktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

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

TEST(PlayerAsWallpaper, DrawsBehindTheIconsAndEndsOnTheQuitRequest)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    PlayerFolders folders(std::filesystem::current_path(), "wallpaper");
    ASSERT_TRUE(PrepareMakerKey(folders));
    folders.PlaceProgramFiles(PLAYER_PROGRAM);
    StandInDesktop desktop;
    ASSERT_TRUE(desktop.IsOpen());
    ASSERT_EQ(desktop.Pixel(400, 300), DesktopBlue);
    ASSERT_EQ(desktop.CountDrawnPixels(8), 0) << "only the desktop and its icon before the start";

    PlayerRunLock lock;
    ChildProcess child;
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
    EXPECT_EQ(desktop.Pixel(70, 60), IconRed) << "the desktop's icon stays above the wallpaper";

    EXPECT_TRUE(child.Running()) << "no tray host: the wallpaper runs on without its icon\n" << LogOf(folders);

    // A second start of the wallpaper asks the running one to quit through
    // the mode's named event.
    HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvex Animated Wallpaper event");
    ASSERT_NE(quit, nullptr) << LogOf(folders);
    SetEvent(quit);
    CloseHandle(quit);
    const ChildExit end = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(end.exited) << LogOf(folders);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 0) << LogOf(folders);
    EXPECT_EQ(desktop.Pixel(400, 300), DesktopBlue) << "the desktop gets its background back";
}

} // namespace

// saver_player on an X server (Xvfb): the window appears, the frame-rate and
// widescreen hot keys are taken, another key ends the saver, and the two
// display choices are written back to the product's registry key. Needs
// DISPLAY (the gui test command starts Xvfb) and xdotool.
#include "ProgramTestSupport.h"

#include <command_output.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace playertest;

namespace {

// Output of a shell command (xdotool), trimmed; empty when it failed.
constexpr auto* Capture = &testsupport::CommandOutput;

// The render pass reports the video memory in use once, after the first
// frame; from then on input counts.
bool WaitForFirstFrame(const PlayerFolders& folders, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (LogOf(folders).find("Total video memory used") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class PlayerOnDesktop : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
    }

    // Waits for a visible window of the child and returns its X id.
    std::string WaitForWindow(const ChildProcess& child, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string ids
                = Capture("xdotool search --onlyvisible --pid " + std::to_string(child.Pid()) + " 2>/dev/null");
            if (!ids.empty())
                return ids.substr(0, ids.find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::string();
    }
};

TEST_F(PlayerOnDesktop, KeyEndsTheSaverAndTheDisplayChoicesAreWrittenBack)
{
    PlayerFolders folders(std::filesystem::current_path(), "desktop");
    ASSERT_TRUE(PrepareMakerKey(folders));
    // The frame-rate hot key works only where the maker's key allows it.
    ASSERT_TRUE(SetMakerValue("EnableShowFPS", "1"));
    folders.PlaceProgramFiles(PLAYER_PROGRAM);

    PlayerRunLock lock;
    ChildProcess child;
    ASSERT_TRUE(child.Start(PLAYER_PROGRAM, {}, folders.Environment(false), folders.Run().string()));
    const std::string window = WaitForWindow(child, std::chrono::seconds(60));
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << LogOf(folders);

    // Input counts only once the first frame of the show is drawn.
    ASSERT_TRUE(WaitForFirstFrame(folders, std::chrono::seconds(60))) << LogOf(folders);
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " 2>/dev/null").c_str()), 0);
    // F shows the frame rate, W turns the widescreen emulation on: both are
    // hot keys and leave the saver running.
    ASSERT_EQ(std::system("xdotool key --delay 100 f w"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(child.Running());
    EXPECT_EQ(kill(child.Pid(), 0), 0) << "a hot key ended the saver\n" << LogOf(folders);

    // Any other key ends it.
    ASSERT_EQ(std::system("xdotool key x"), 0);
    const ChildExit end = child.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(end.exited) << "the saver did not end on a key press\n" << LogOf(folders);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 0) << LogOf(folders);

    std::string text;
    DWORD type = 0;
    ASSERT_TRUE(ReadProductValue("ShowFPS", &text, &type)) << LogOf(folders);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(text, "2: 1");
    ASSERT_TRUE(ReadProductValue("WidescreenMode", &text, &type)) << LogOf(folders);
    EXPECT_EQ(text, "2: 1");
}

// Without the hot keys nothing of the display choices is written.
TEST_F(PlayerOnDesktop, KeyWithoutHotKeysWritesNoDisplayChoices)
{
    PlayerFolders folders(std::filesystem::current_path(), "plain");
    ASSERT_TRUE(PrepareMakerKey(folders));
    folders.PlaceProgramFiles(PLAYER_PROGRAM);

    PlayerRunLock lock;
    ChildProcess child;
    ASSERT_TRUE(child.Start(PLAYER_PROGRAM, {}, folders.Environment(false), folders.Run().string()));
    const std::string window = WaitForWindow(child, std::chrono::seconds(60));
    ASSERT_FALSE(window.empty()) << "no window appeared\n" << LogOf(folders);
    ASSERT_TRUE(WaitForFirstFrame(folders, std::chrono::seconds(60))) << LogOf(folders);
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system("xdotool key x"), 0);
    const ChildExit end = child.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(end.exited) << "the saver did not end on a key press\n" << LogOf(folders);
    EXPECT_EQ(end.exitCode, 0) << LogOf(folders);

    std::string text;
    DWORD type = 0;
    EXPECT_FALSE(ReadProductValue("ShowFPS", &text, &type)) << text;
    EXPECT_FALSE(ReadProductValue("WidescreenMode", &text, &type)) << text;
}

} // namespace

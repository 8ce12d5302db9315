// saver_shell on an X server (Xvfb), worked with xdotool: the settings dialog
// writes what the user changed on OK and nothing on Cancel, and the playlist
// dialog adds a file through the file chooser. Needs DISPLAY (the gui test
// command starts Xvfb) and xdotool.
#include "ChildProcess.h"
#include "ShellConstants.h"
#include "ShellTestSupport.h"

#include <command_output.h>

#include "Engine/WinHelpers.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Runs a shell command line and hands back what it printed. The helpers below treat an empty
// result as "no such window".
constexpr auto* Capture = &testsupport::CommandOutput;

struct Geometry {
    int x = 0, y = 0;
};

// Fixture that drives one shell process per test from outside. A test starts the shell, waits for
// a window, takes its position once, and then clicks relative to that position. Stored values are
// read only after the shell has exited or its dialog has closed.
class ShellOnDesktop : public ShellSandbox {
protected:
    void SetUp() override
    {
        // Both checks come before the sandbox is set up, because GTEST_SKIP returns from SetUp and
        // keeps the test body from running.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed";
        ShellSandbox::SetUp();
    }

    void StartShell(const std::vector<std::string>& args)
    {
        // The memory backend keeps GSettings changes inside the shell process, so the user's
        // desktop settings are neither read nor altered.
        ASSERT_TRUE(m_Shell.Start(SHELL_PROGRAM, args,
            { { "AEROLUME_REGISTRY", Path("registry") }, { "GSETTINGS_BACKEND", "memory" } }, Path("work")));
    }

    // Waits for a visible window of the shell whose title holds `title`.
    std::string WaitForWindow(const std::string& title)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // With --all a window must match both the process id and the name. xdotool takes the
            // name as a pattern found anywhere in the title, and head keeps the first id if
            // several match. The title goes into single quotes, so it must not contain one.
            const std::string id = Capture("xdotool search --all --onlyvisible --pid " + std::to_string(m_Shell.Pid())
                + " --name '" + title + "' 2>/dev/null | head -1");
            if (!id.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // An empty string means the 30 seconds ran out; callers assert on it before using the id.
        return std::string();
    }

    // Polls until no visible window of the shell matches, so a hidden window counts as gone as
    // well as a destroyed one.
    bool WaitForGone(const std::string& title)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Capture("xdotool search --all --onlyvisible --pid " + std::to_string(m_Shell.Pid()) + " --name '"
                    + title + "' 2>/dev/null")
                    .empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void Focus(const std::string& window)
    {
        std::system(("xdotool windowfocus --sync " + window + " 2>/dev/null").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    Geometry Where(const std::string& window)
    {
        Geometry g;
        const std::string text = Capture("xdotool getwindowgeometry --shell " + window);
        // The %*d reads the window id without storing it. If the output does not match, the
        // coordinates stay 0.
        std::sscanf(text.c_str(), "WINDOW=%*d\nX=%d\nY=%d", &g.x, &g.y);
        return g;
    }

    // Clicks at a point given in dialog units of the window: the dialog
    // base units come from the font GTK draws with, which is the same for
    // this process and the shell.
    void ClickUnits(const Geometry& g, int x, int y)
    {
        const LONG units = GetDialogBaseUnits();
        // A horizontal dialog unit is a quarter of the low word, a vertical one an eighth of the
        // high word. With base units of 8 by 16, the point 280, 88 lies 560 pixels right and 176
        // down. Multiplying first keeps precision: with a base width of 7, x = 14 gives 24, not
        // 14.
        const int px = g.x + x * LOWORD(units) / 4;
        const int py = g.y + y * HIWORD(units) / 8;
        ASSERT_EQ(
            std::system(
                ("xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) + " click 1").c_str()),
            0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Takes xdotool key names separated by spaces, pressed one after another: "Up Return" is two
    // presses. They go to whichever window has the focus.
    void Keys(const std::string& keys)
    {
        ASSERT_EQ(std::system(("xdotool key --delay 60 " + keys).c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void TypeText(const std::string& text)
    {
        // The single quotes keep spaces and shell characters literal, so the text itself must not
        // contain a single quote.
        ASSERT_EQ(std::system(("xdotool type --delay 20 '" + text + "'").c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // True only for a normal exit with code 0 within 20 seconds; a crash or an error code fails
    // the test too.
    bool WaitForExit()
    {
        const playertest::ChildExit e = m_Shell.Wait(std::chrono::seconds(20));
        return e.exited && e.exitCode == 0;
    }

    static std::string Stored(const char* name)
    {
        // The result of the read is ignored: tests compare with "" to say that nothing was stored
        // under the name.
        std::string text;
        ReadRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, name, text, true);
        return text;
    }

    playertest::ChildProcess m_Shell;
};

TEST_F(ShellOnDesktop, SettingsOkWritesTheChangedValues)
{
    StartShell({ "/c" });
    const std::string window = WaitForWindow("Configuration");
    ASSERT_FALSE(window.empty());
    const Geometry g = Where(window);

    // Aspect ratio: from "Autodetect" one item up to "21:9".
    ClickUnits(g, 280, 88);
    Keys("Up Return");
    // "Exit on mouse move" on.
    ClickUnits(g, 14, 61);
    // Music volume: to the left end, then seven steps.
    ClickUnits(g, 260, 162);
    // Home makes the result independent of the slider's starting position. Each Right adds one,
    // hence the 7 expected below.
    Keys("Home Right Right Right Right Right Right Right");
    // OK.
    ClickUnits(g, 322, 18);
    ASSERT_TRUE(WaitForExit());

    EXPECT_EQ(Stored("MonitorAspectRatio"), "2: 5");
    // The stored value is the inverse of the check box: ticking "Exit on mouse move" stores 0.
    EXPECT_EQ(Stored("DisableOnMouseActivate"), "2: 0");
    EXPECT_EQ(Stored("MusicVolumePercentage"), "2: 7");
    // This value and the next were not touched in the dialog, yet OK stores them as well.
    EXPECT_EQ(Stored("SoundsVolumePercentage"), "2: 80");
    EXPECT_EQ(Stored("WidescreenMode"), "2: 0");
}

TEST_F(ShellOnDesktop, SettingsCancelWritesNothing)
{
    // A value stored beforehand shows that Cancel leaves it alone: the slider goes to its left
    // end, but 33 must remain.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, SHELL_PRODUCT_KEY, "MusicVolumePercentage", "2: 33", true), S_OK);
    StartShell({ "/c" });
    const std::string window = WaitForWindow("Configuration");
    ASSERT_FALSE(window.empty());
    const Geometry g = Where(window);
    ClickUnits(g, 14, 61);
    ClickUnits(g, 260, 162);
    Keys("Home");
    ClickUnits(g, 322, 37);
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(Stored("MusicVolumePercentage"), "2: 33");
    // Nothing was stored under these two names before the start, so they must still read as empty,
    // even though the mouse check box was clicked.
    EXPECT_EQ(Stored("DisableOnMouseActivate"), "");
    EXPECT_EQ(Stored("GammaControl"), "");
}

TEST_F(ShellOnDesktop, PlaylistAddsAFileThroughTheFileChooser)
{
    const std::string song = Path("music/song.mp3");
    std::filesystem::create_directories(Path("music"));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // shell starts.
    std::ofstream(song) << "not really music";

    StartShell({ "/c" });
    const std::string settings = WaitForWindow("Configuration");
    ASSERT_FALSE(settings.empty());
    const Geometry g = Where(settings);
    ClickUnits(g, 14, 176); // "Play my music"
    ClickUnits(g, 183, 176); // "Edit Playlist..."
    const std::string playlist = WaitForWindow("Playlist");
    ASSERT_FALSE(playlist.empty());
    const Geometry p = Where(playlist);
    ClickUnits(p, 41, 176); // "Add..."
    const std::string chooser = WaitForWindow("Open");
    ASSERT_FALSE(chooser.empty());
    Focus(chooser);
    // In the GTK file chooser Ctrl+L opens the location field, where a full path can be typed.
    Keys("ctrl+l");
    TypeText(song);
    Keys("Return");
    // The chooser has to be gone before the next click, which is aimed at the playlist dialog.
    ASSERT_TRUE(WaitForGone("Open"));
    ClickUnits(p, 93, 202); // OK of the playlist
    ASSERT_TRUE(WaitForGone("Playlist"));
    ClickUnits(g, 322, 37); // Cancel of the settings
    ASSERT_TRUE(WaitForExit());
    // The playlist's own OK stores the list, one path per line with a closing newline, even though
    // the settings dialog is then cancelled. The choice to use the playlist belongs to the
    // settings, so it is not stored.
    EXPECT_EQ(Stored("PlayList"), song + "\n");
    EXPECT_EQ(Stored("UsePlaylist"), "");
}

// The preview area of another program: an X window of this test.
class PreviewArea {
public:
    // An input-only area takes no window to paint in.
    PreviewArea(int width, int height, bool inputOnly = false)
    {
        // The area has its own connection to the X server. If that fails, Id() stays 0, which the
        // tests check.
        m_Display = XOpenDisplay(nullptr);
        if (!m_Display)
            return;
        XSetWindowAttributes attributes {};
        // X requires border width and depth 0 for an input-only window.
        m_Window = inputOnly
            ? XCreateWindow(m_Display, DefaultRootWindow(m_Display), 20, 20, static_cast<unsigned>(width),
                static_cast<unsigned>(height), 0, 0, InputOnly, CopyFromParent, 0, &attributes)
            : XCreateSimpleWindow(m_Display, DefaultRootWindow(m_Display), 20, 20, static_cast<unsigned>(width),
                static_cast<unsigned>(height), 0, 0, Background);
        XMapWindow(m_Display, m_Window);
        // Waits until the server has handled the requests, so the window exists before its id is
        // passed to another process.
        XSync(m_Display, False);
        m_Width = width;
        m_Height = height;
    }
    ~PreviewArea()
    {
        if (m_Window)
            XDestroyWindow(m_Display, m_Window);
        if (m_Display)
            XCloseDisplay(m_Display);
    }
    unsigned long Id() const { return m_Window; }
    void Destroy()
    {
        XDestroyWindow(m_Display, m_Window);
        XSync(m_Display, False);
        // Keeps the destructor from destroying the window a second time.
        m_Window = 0;
    }
    // The share of the area's pixels that are no longer its background, and
    // the mean colour of its top and bottom quarters.
    double Painted(unsigned long* topMean = nullptr, unsigned long* bottomMean = nullptr)
    {
        XImage* image = XGetImage(m_Display, m_Window, 0, 0, static_cast<unsigned>(m_Width),
            static_cast<unsigned>(m_Height), AllPlanes, ZPixmap);
        // Without an image the result is 0 and the two means are left as the caller set them.
        if (!image)
            return 0;
        long painted = 0;
        unsigned long top[3] = {}, bottom[3] = {};
        long topCount = 0, bottomCount = 0;
        for (int y = 0; y < m_Height; ++y)
            for (int x = 0; x < m_Width; ++x) {
                // Keeps the 24 colour bits, so that unused high bits cannot make a background
                // pixel look painted.
                const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
                painted += pixel != Background ? 1 : 0;
                // For a height of 100, rows 0 to 24 are the top and 75 to 99 the bottom; rows
                // between count only towards the painted share.
                unsigned long* sum = y < m_Height / 4 ? top : y >= m_Height * 3 / 4 ? bottom : nullptr;
                if (sum) {
                    sum[0] += (pixel >> 16) & 0xFF;
                    sum[1] += (pixel >> 8) & 0xFF;
                    sum[2] += pixel & 0xFF;
                    (y < m_Height / 4 ? topCount : bottomCount)++;
                }
            }
        XDestroyImage(image);
        // Averages each channel separately and packs the three again as 0xRRGGBB. The check for
        // zero matters for heights under 4, where the top quarter has no rows.
        auto mean
            = [](unsigned long* s, long n) { return n ? ((s[0] / n) << 16) | ((s[1] / n) << 8) | (s[2] / n) : 0ul; };
        if (topMean)
            *topMean = mean(top, topCount);
        if (bottomMean)
            *bottomMean = mean(bottom, bottomCount);
        return double(painted) / (double(m_Width) * m_Height);
    }

    static constexpr unsigned long Background = 0xFF00FF;

private:
    Display* m_Display = nullptr;
    ::Window m_Window = 0;
    int m_Width = 0;
    int m_Height = 0;
};

TEST_F(ShellOnDesktop, PreviewPaintsIntoAnotherProgramsWindowUntilItGoes)
{
    PreviewArea area(200, 100);
    ASSERT_NE(area.Id(), 0u);
    StartShell({ "/p", std::to_string(area.Id()) });
    double painted = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // For this area of 200 by 100, 0.99 means at least 19800 of 20000 pixels. The loop ends early
    // once that is reached.
    while (std::chrono::steady_clock::now() < deadline && painted < 0.99) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        painted = area.Painted();
    }
    unsigned long top = 0, bottom = 0;
    area.Painted(&top, &bottom);
    EXPECT_GE(painted, 0.99);
    // Upright: the sky (light, bluish grey) above the fields (darker, greener).
    const auto brightness = [](unsigned long c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); };
    // A picture drawn upside down would swap the two means and fail here.
    EXPECT_GT(brightness(top), brightness(bottom));
    EXPECT_GT(top & 0xFF, bottom & 0xFF);
    // The shell gets no other signal to stop: losing the window must make it exit with code 0.
    area.Destroy();
    EXPECT_TRUE(WaitForExit());
}

TEST_F(ShellOnDesktop, PreviewOfAWindowThatDoesNotExistEndsAtOnce)
{
    StartShell({ "/p", "12345" });
    EXPECT_TRUE(WaitForExit());
}

TEST_F(ShellOnDesktop, PreviewOfAWindowThatCannotHoldItEndsAtOnce)
{
    // The id is valid, but X does not allow an input-only window to have children that can be
    // drawn in.
    PreviewArea area(200, 100, true);
    ASSERT_NE(area.Id(), 0u);
    StartShell({ "/p", std::to_string(area.Id()) });
    EXPECT_TRUE(WaitForExit()); // while the area still exists
}

} // namespace

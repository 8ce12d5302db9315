// The GDI desktop renderer on a real X server (Xvfb): a stand-in desktop
// program keeps a desktop-type window (blue) with one icon window (red,
// 32 x 32 at 60, 50); the renderer finds the desktop's icon list view, draws
// a known frame into it, and the screen is read back through the X server.
// The frame shows where the list view's own picture has the key colour
// (the desktop's background colour set to the key), and nowhere when the
// background colour is another one.
#include <Engine/DesktopRendering.h>

#include <gtest/gtest.h>

#include "StandInDesktop.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int FrameWidth = 64, FrameHeight = 48;
constexpr unsigned long IconRed = 0xFF0000;

// The frame's colour at (x, y), y counted from the top: 0xRRGGBB.
unsigned long FrameColour(int x, int y)
{
    const unsigned long red = 40 + unsigned(x) * 3, green = 20 + unsigned(y) * 4;
    const unsigned long blue = x < FrameWidth / 2 ? 0x30 : 0xC0;
    return red << 16 | green << 8 | blue;
}

// The frame as the renderer takes it: 24-bit rows, bottom row first.
std::vector<BYTE> FramePixels()
{
    const size_t stride = (size_t(FrameWidth) * 3 + 3) / 4 * 4;
    std::vector<BYTE> rows(stride * FrameHeight, 0);
    for (int y = 0; y < FrameHeight; ++y)
        for (int x = 0; x < FrameWidth; ++x) {
            BYTE* p = rows.data() + size_t(FrameHeight - 1 - y) * stride + size_t(x) * 3;
            const unsigned long c = FrameColour(x, y);
            p[0] = BYTE(c);
            p[1] = BYTE(c >> 8);
            p[2] = BYTE(c >> 16);
        }
    return rows;
}

class BitBltRendererOnTheDesktop : public ::testing::Test {
protected:
    // One stand-in desktop for the whole program: the layer finds the
    // desktop window once.
    static void SetUpTestSuite()
    {
        if (std::getenv("DISPLAY"))
            desktop = new StandInDesktop;
    }
    static void TearDownTestSuite()
    {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(desktop->IsOpen());
        savedBackground = GetSysColor(COLOR_BACKGROUND);
    }
    void TearDown() override
    {
        if (!desktop)
            return;
        renderer.Release();
        const INT which = COLOR_BACKGROUND;
        SetSysColors(1, &which, &savedBackground);
    }
    static void SetBackground(COLORREF colour)
    {
        const INT which = COLOR_BACKGROUND;
        SetSysColors(1, &which, &colour);
    }
    // The screen as a picture to look at when a case fails (or always, with
    // BITBLT_SCREEN_DIR set).
    void KeepScreen(const char* name)
    {
        const char* folder = std::getenv("BITBLT_SCREEN_DIR");
        if (!folder && !HasFailure())
            return;
        const std::string path = std::string(folder              ? folder
                                         : std::getenv("TMPDIR") ? std::getenv("TMPDIR")
                                                                 : "/tmp")
            + "/" + name + ".ppm";
        if (desktop->SaveScreen(path.c_str()))
            std::printf("screen saved to %s\n", path.c_str());
    }

    static StandInDesktop* desktop;
    COLORREF savedBackground = 0;
    BitBltRenderer renderer;
};

StandInDesktop* BitBltRendererOnTheDesktop::desktop = nullptr;

TEST_F(BitBltRendererOnTheDesktop, FrameIsDrawnWhereTheListViewShowsTheKeyAndTheIconsStayOnTop)
{
    SetBackground(DesktopKeyColor);
    ASSERT_EQ(renderer.Initialize(FrameWidth, FrameHeight), S_OK);
    EXPECT_TRUE(renderer.IsInitialized());
    const std::vector<BYTE> frame = FramePixels();
    ASSERT_EQ(renderer.Render(frame.data()), S_OK);

    // Every pixel of the frame, at the top left of the desktop.
    int wrong = 0;
    for (int y = 0; y < FrameHeight; ++y)
        for (int x = 0; x < FrameWidth; ++x)
            if (desktop->Pixel(x, y) != FrameColour(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << desktop->Pixel(x, y) << " instead of "
                              << FrameColour(x, y);
    EXPECT_EQ(wrong, 0);
    // Beyond the frame the composition is empty (black); the stand-in's
    // icon window lies above the desktop window and keeps its colour.
    EXPECT_EQ(desktop->Pixel(FrameWidth, 0), 0u);
    EXPECT_EQ(desktop->Pixel(200, 150), 0u);
    EXPECT_EQ(desktop->Pixel(70, 60), IconRed);

    // A second frame replaces the first.
    std::vector<BYTE> dark(frame.size(), 0x08);
    ASSERT_EQ(renderer.Render(dark.data()), S_OK);
    EXPECT_EQ(desktop->Pixel(10, 10), 0x080808u);
    ASSERT_EQ(renderer.Render(frame.data()), S_OK);
    KeepScreen("bitblt_key_background");
}

TEST_F(BitBltRendererOnTheDesktop, ListViewCoversTheFrameWhereItsBackgroundIsNotTheKey)
{
    SetBackground(RGB(0x20, 0x60, 0xA0));
    ASSERT_EQ(renderer.Initialize(FrameWidth, FrameHeight), S_OK);
    const std::vector<BYTE> frame = FramePixels();
    ASSERT_EQ(renderer.Render(frame.data()), S_OK);
    EXPECT_EQ(desktop->Pixel(0, 0), 0x2060A0u);
    EXPECT_EQ(desktop->Pixel(FrameWidth / 2, FrameHeight / 2), 0x2060A0u);
    EXPECT_EQ(desktop->Pixel(300, 300), 0x2060A0u);
    EXPECT_EQ(desktop->Pixel(70, 60), IconRed);
    KeepScreen("bitblt_other_background");
}

TEST_F(BitBltRendererOnTheDesktop, FrameLargerThanTheListViewIsRefusedAndNothingIsKept)
{
    EXPECT_EQ(renderer.Initialize(FrameWidth, 100000), E_FAIL);
    EXPECT_FALSE(renderer.IsInitialized());
    const std::vector<BYTE> frame = FramePixels();
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);

    // The same renderer can then be set up with a frame that fits, and a
    // released one draws nothing.
    ASSERT_EQ(renderer.Initialize(FrameWidth, FrameHeight), S_OK);
    EXPECT_EQ(renderer.Render(nullptr), E_POINTER);
    renderer.Release();
    EXPECT_FALSE(renderer.IsInitialized());
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);
}

} // namespace

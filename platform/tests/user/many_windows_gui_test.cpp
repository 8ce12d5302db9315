// Other programs' windows by the tens of thousands on the display: the
// search for the desktop window reads them without ending the program and
// stops after a desktop's worth.
#include <windows.h>

#include <gtest/gtest.h>

// After GoogleTest: the X11 headers define None and Bool.
#include <X11/Xlib.h>

#include <cstdlib>

namespace {

TEST(ManyXWindows, TheDesktopWindowIsFoundPastAWindowOfManyChildren)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    // Past the 65,535 that a 16-bit count of children can say.
    const Window crowded = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    for (int i = 0; i < 70000; ++i)
        XCreateSimpleWindow(other, crowded, 0, 0, 1, 1, 0, 0, 0);
    XMapWindow(other, crowded);
    XSync(other, False);

    EXPECT_TRUE(FindWindowA("Progman", "Program Manager"));
    XCloseDisplay(other);
}

} // namespace

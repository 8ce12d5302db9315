// Another program's window keeps its title to itself: the layer wraps it as
// an HWND (a screen-saver manager hands windows over by number), but
// GetWindowTextA reads nothing from it, so no other program's document or
// page name can reach this program's log. The layer's own windows read as
// usual.
#include <windows.h>

#include <cstdint>

// Before Xlib, whose macros (None, Bool) clash with GoogleTest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

TEST(ForeignWindowTitle, ReadsNothing)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display, other, "Secret Document.docx - Editor");
    XMapWindow(display, other);
    XSync(display, False);

    const HWND wrapped = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(other));
    ASSERT_TRUE(IsWindow(wrapped));
    char title[256] = "unchanged";
    EXPECT_EQ(GetWindowTextA(wrapped, title, sizeof title), 0);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(GetWindowTextLengthA(wrapped), 0);

    HWND own = CreateWindowExA(0, "STATIC", "Own Title", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
        nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetWindowTextA(own, title, sizeof title), 9);
    EXPECT_STREQ(title, "Own Title");
    DestroyWindow(own);

    XDestroyWindow(display, other);
    XCloseDisplay(display);
}

} // namespace

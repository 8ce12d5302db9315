// Window classes and windows: creation and destruction messages, properties,
// geometry, Z order, the window tree and lookup.
#include "recorder.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace usertest;

namespace {

// Creates windows of a recording class and compares return values, the messages their procedure
// saw and the SDL window behind each handle. The fixture installs its own recorder through
// CurrentRecorder, and Make remembers each window so that TearDown can destroy what a test left
// alive. Tests usually clear the recorder just before the call of interest, so that creation
// messages do not mix with its results. The frame size test is parameterised, stands apart from
// this fixture and installs a recorder itself.
class WindowTest : public ::testing::Test {
protected:
    Recorder rec;
    void SetUp() override { CurrentRecorder() = &rec; }
    // The order matters: destroying windows still sends messages to the recorder, so the pointer
    // is cleared last, before rec goes away with the fixture.
    void TearDown() override
    {
        // Tests may have destroyed some of these already, directly or along with a parent or
        // owner, hence the IsWindow check.
        for (HWND h : created)
            if (IsWindow(h))
                DestroyWindow(h);
        Drain();
        CurrentRecorder() = nullptr;
    }
    // Returns null when creation fails, and then nothing is remembered for cleanup. The title is
    // fixed to "Test"; tests that need another one set it later or call CreateWindowExA
    // themselves.
    HWND Make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, DWORD ex = 0, LPVOID param = nullptr)
    {
        HWND hwnd = CreateWindowExA(ex, RecordingClass(), "Test", style, x, y, w, h, parent, nullptr, nullptr, param);
        if (hwnd)
            created.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> created;
};

TEST_F(WindowTest, ClassRegistrationErrors)
{
    // The class has to exist first, or the duplicate registration below would succeed.
    RecordingClass();
    WNDCLASSA wc {};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "recordingwindow"; // class names ignore case
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    // The name is free this time, so the missing procedure is the reason for the refusal.
    wc.lpfnWndProc = nullptr;
    wc.lpszClassName = "NoProc";
    EXPECT_EQ(RegisterClassA(&wc), 0);

    EXPECT_EQ(
        CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    // A living window of the class blocks its removal.
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    ASSERT_TRUE(h);
    EXPECT_FALSE(UnregisterClassA(RecordingClass(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    char name[64];
    // The result counts characters without the terminating zero: "RecordingWindow" has 15. With
    // room for 4 bytes, the next call keeps 3 characters and the zero.
    EXPECT_EQ(GetClassNameA(h, name, sizeof(name)), 15);
    EXPECT_STREQ(name, "RecordingWindow");
    EXPECT_EQ(GetClassNameA(h, name, 4), 3);
    EXPECT_STREQ(name, "Rec");
}

TEST_F(WindowTest, CreationSendsNcCreateCreateSizeMoveAndStaysHidden)
{
    int param = 42;
    // WS_VISIBLE is not given, so the window must stay hidden until ShowWindow is called further
    // down.
    HWND h = Make(WS_POPUP, 10, 20, 300, 200, nullptr, 0, &param);
    ASSERT_TRUE(h);
    auto msgs = rec.Messages();
    ASSERT_GE(msgs.size(), 4u);
    EXPECT_EQ(msgs[0], static_cast<UINT>(WM_NCCREATE));
    auto creates = rec.Only(WM_CREATE);
    ASSERT_EQ(creates.size(), 1u);
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(creates[0].lParam);
    (void)cs; // only valid during the call; checked through the handler below
    auto sizes = rec.Only(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    // WM_SIZE carries the client size. A plain popup has no frame, so it equals the 300 by 200
    // asked for.
    EXPECT_EQ(LOWORD(sizes[0].lParam), 300);
    EXPECT_EQ(HIWORD(sizes[0].lParam), 200);
    auto moves = rec.Only(WM_MOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(LOWORD(moves[0].lParam), 10);
    EXPECT_EQ(HIWORD(moves[0].lParam), 20);

    EXPECT_FALSE(IsWindowVisible(h));
    SDL_Window* sdl = platform::user::PeekSdlWindow(h);
    ASSERT_NE(sdl, nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN);
    int w = 0, hh = 0;
    SDL_GetWindowSize(sdl, &w, &hh);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(hh, 200);

    rec.Clear();
    // ShowWindow returns the earlier visibility, not success: FALSE for this first show, TRUE for
    // the hide below.
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);
    EXPECT_TRUE(rec.Has(WM_SHOWWINDOW));
    EXPECT_TRUE(rec.Has(WM_ACTIVATE));
    EXPECT_EQ(GetActiveWindow(), h);
    EXPECT_EQ(GetFocus(), h);
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(h));
}

TEST_F(WindowTest, CreateStructCarriesTheCreationParameters)
{
    int param = 7;
    LPVOID seenParam = nullptr;
    std::string seenName;
    // The structure is valid only while the message is handled, so the handler checks it here and
    // copies the name into a string. It captures locals by reference, which holds because
    // WM_CREATE arrives before Make returns.
    rec.handlers[WM_CREATE] = [&](HWND, WPARAM, LPARAM lp) -> LRESULT {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
        seenParam = cs->lpCreateParams;
        seenName = cs->lpszName;
        EXPECT_EQ(cs->cx, 64);
        EXPECT_EQ(cs->cy, 48);
        EXPECT_EQ(static_cast<DWORD>(cs->style) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
        return 0;
    };
    HWND h = Make(WS_POPUP, 0, 0, 64, 48, nullptr, WS_EX_TOPMOST, &param);
    ASSERT_TRUE(h);
    EXPECT_EQ(seenParam, &param);
    EXPECT_EQ(seenName, "Test");
    EXPECT_TRUE(GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(WindowTest, FailedCreationDestroysTheWindow)
{
    // A creation message and the answer that refuses it: FALSE for WM_NCCREATE, -1 for WM_CREATE.
    struct Case {
        UINT msg;
        LRESULT answer;
    };
    for (Case c : { Case { WM_NCCREATE, FALSE }, Case { WM_CREATE, -1 } }) {
        rec.Clear();
        // Without this, the refusing WM_NCCREATE handler of the first case would end the second
        // before WM_CREATE was sent.
        rec.handlers.clear();
        // CreateWindowExA returns null on failure, so the handle is caught inside the handler to
        // check afterwards that it is dead.
        HWND made = nullptr;
        rec.handlers[c.msg] = [&](HWND h, WPARAM, LPARAM) -> LRESULT {
            made = h;
            return c.answer;
        };
        EXPECT_EQ(Make(WS_POPUP, 0, 0, 10, 10), nullptr) << c.msg;
        EXPECT_FALSE(IsWindow(made));
        EXPECT_TRUE(rec.Has(WM_NCDESTROY)) << c.msg;
    }
}

TEST_F(WindowTest, DestroySendsDestroyParentFirstAndNcDestroyChildrenFirst)
{
    HWND parent = Make(WS_POPUP | WS_VISIBLE, 0, 0, 200, 200);
    HWND a = Make(WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent);
    HWND b = Make(WS_CHILD | WS_VISIBLE, 60, 0, 50, 50, parent);
    // The tree is parent over a and b, with grand below a. One valid outcome is WM_DESTROY to
    // parent, a, grand, b and WM_NCDESTROY to grand, a, b, parent. The order of a and b between
    // themselves is not checked.
    HWND grand = Make(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, a);
    ASSERT_TRUE(parent && a && b && grand);
    EXPECT_EQ(platform::user::PeekSdlWindow(a), nullptr); // children live inside the parent
    rec.Clear();
    ASSERT_TRUE(DestroyWindow(parent));

    std::vector<HWND> destroyOrder, ncOrder;
    for (auto& s : rec.seen) {
        if (s.msg == WM_DESTROY)
            destroyOrder.push_back(s.hwnd);
        if (s.msg == WM_NCDESTROY)
            ncOrder.push_back(s.hwnd);
    }
    ASSERT_EQ(destroyOrder.size(), 4u);
    EXPECT_EQ(destroyOrder.front(), parent);
    // Index of the handle in the recorded order, or the vector's size if it is not there.
    auto pos = [](const std::vector<HWND>& v, HWND h) { return std::find(v.begin(), v.end(), h) - v.begin(); };
    EXPECT_LT(pos(destroyOrder, a), pos(destroyOrder, grand));
    ASSERT_EQ(ncOrder.size(), 4u);
    EXPECT_EQ(ncOrder.back(), parent);
    EXPECT_LT(pos(ncOrder, grand), pos(ncOrder, a));
    for (HWND h : { parent, a, b, grand })
        EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(platform::user::PeekSdlWindow(parent), nullptr);
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, CloseThroughDefWindowProcDestroys)
{
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    // SC_CLOSE leads to WM_CLOSE, whose default handling destroys the window. This all happens
    // within the one send, so no message loop is run.
    SendMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(rec.Has(WM_CLOSE));
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowTest, WindowLongsAndExtraBytes)
{
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0);
    // The setter returns the previous value, here the initial 0. The new value needs more than 32
    // bits, so a slot that cut it to a LONG would fail the next check.
    EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 0x123456789ABLL), 0);
    EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0x123456789ABLL);

    EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
    // Static because a lambda converted to WNDPROC cannot capture locals. It is reset by hand,
    // since a static keeps its value if the test is repeated in one process.
    static int subclassCalls;
    subclassCalls = 0;
    WNDPROC sub = [](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_USER + 5)
            return ++subclassCalls + 100;
        return RecordingProc(hw, m, w, l);
    };
    LONG_PTR old = SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub));
    EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&RecordingProc));
    // The first counted call gives 1 + 100 = 101, which proves that the new procedure answered.
    // Other messages still go on to RecordingProc.
    EXPECT_EQ(SendMessageA(h, WM_USER + 5, 0, 0), 101);

    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
    // Visibility does not change through the style.
    SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    EXPECT_FALSE(IsWindowVisible(h));

    // A return of 0 could be the old value or a failure, so the value is read back. A
    // pointer-sized slot at offset 8 fills bytes 8 to 15 in a 64-bit build; one at offset 9 would
    // reach byte 16 and is refused.
    EXPECT_EQ(SetWindowLongPtrA(h, 8, 55), 0);
    EXPECT_EQ(GetWindowLongPtrA(h, 8), 55);
    EXPECT_EQ(GetWindowLongPtrA(h, 9), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    EXPECT_EQ(GetWindowLongPtrA(h, -100), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
}

// One row of the frame table. The name becomes the test's suffix, so it must be unique and made of
// letters, digits or underscores.
struct AdjustCase {
    const char* name;
    DWORD style;
    DWORD exStyle;
    RECT expected; // for the client rectangle (0,0)-(640,480)
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const AdjustCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdjustWindowRectTest : public ::testing::TestWithParam<AdjustCase> { };

TEST_P(AdjustWindowRectTest, FrameAroundClient)
{
    const auto& c = GetParam();
    RECT r { 0, 0, 640, 480 };
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, c.exStyle));
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);

    // A window made with that rectangle has the asked client size.
    Recorder rec;
    // No shared fixture does this here, so the recorder is installed by hand and must be taken out
    // again after DestroyWindow, before rec leaves scope.
    CurrentRecorder() = &rec;
    // The rectangle's negative left and top shift the window so that its client area begins at
    // (100,100). For "Overlapped", (-8,-31)-(648,488) gives a window at (92,69) of 656 by 519.
    // WS_CHILD is masked out because there is no parent.
    HWND h = CreateWindowExA(c.exStyle, RecordingClass(), "", c.style & ~WS_CHILD, r.left + 100, r.top + 100,
        r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    RECT client;
    GetClientRect(h, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    POINT origin {};
    ClientToScreen(h, &origin);
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 100);
    DestroyWindow(h);
    CurrentRecorder() = nullptr;
}

// Both captioned rows add the same 23 pixels above their side frame: 31 - 8 and 26 - 3.
// WS_EX_TOPMOST adds no frame.
INSTANTIATE_TEST_SUITE_P(Styles, AdjustWindowRectTest,
    ::testing::Values(AdjustCase { "Popup", WS_POPUP, 0, { 0, 0, 640, 480 } },
        AdjustCase { "PopupVisible", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, { 0, 0, 640, 480 } },
        AdjustCase { "PopupBorder", WS_POPUP | WS_BORDER, 0, { -1, -1, 641, 481 } },
        AdjustCase { "Overlapped", WS_OVERLAPPEDWINDOW, 0, { -8, -31, 648, 488 } },
        AdjustCase { "FixedCaption", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, { -3, -26, 643, 483 } },
        AdjustCase { "ClientEdge", WS_POPUP, WS_EX_CLIENTEDGE, { -2, -2, 642, 482 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ChildCoordinatesAreRelativeToTheParentClient)
{
    // The parent has no frame, so its client area starts at (100,50). The child at (10,20) is then
    // at (110,70) on screen, and its 30 by 40 size ends it at (140,110).
    HWND parent = Make(WS_POPUP | WS_VISIBLE, 100, 50, 400, 300);
    HWND child = Make(WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, parent);
    RECT wr;
    GetWindowRect(child, &wr);
    EXPECT_EQ(wr.left, 110);
    EXPECT_EQ(wr.top, 70);
    EXPECT_EQ(wr.right, 140);
    EXPECT_EQ(wr.bottom, 110);
    // Child point (5,5) becomes (115,75) on screen; less the parent's (100,50) that is (15,25).
    POINT p { 5, 5 };
    ClientToScreen(child, &p);
    EXPECT_EQ(p.x, 115);
    EXPECT_EQ(p.y, 75);
    ScreenToClient(parent, &p);
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 25);
    EXPECT_TRUE(IsChild(parent, child));
    EXPECT_FALSE(IsChild(child, parent));
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetAncestor(child, GA_ROOT), parent);
}

TEST_F(WindowTest, SetWindowPosMovesSizesAndHonoursTheChangingAnswer)
{
    HWND h = Make(WS_POPUP, 0, 0, 100, 100);
    rec.Clear();
    ASSERT_TRUE(SetWindowPos(h, nullptr, 30, 40, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE));
    auto moves = rec.Only(WM_MOVE);
    auto sizes = rec.Only(WM_SIZE);
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(moves[0].lParam, MAKELPARAM(30, 40));
    EXPECT_EQ(sizes[0].lParam, MAKELPARAM(200, 150));
    EXPECT_TRUE(rec.Has(WM_WINDOWPOSCHANGING));
    int w, hh;
    SDL_GetWindowSize(platform::user::PeekSdlWindow(h), &w, &hh);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(hh, 150);

    // The procedure may refuse the size change, as the wallpaper window does with Z order.
    rec.handlers[WM_WINDOWPOSCHANGING] = [](HWND, WPARAM, LPARAM lp) -> LRESULT {
        // lParam points to the pending request, and changing it in place changes what is carried
        // out. Only the size is dropped: the move to (0,0) still happens while the width stays
        // 200.
        reinterpret_cast<WINDOWPOS*>(lp)->flags |= SWP_NOSIZE;
        return 0;
    };
    SetWindowPos(h, nullptr, 0, 0, 500, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT rc;
    GetWindowRect(h, &rc);
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.right - rc.left, 200);

    // SWP_NOSENDCHANGING skips the question.
    rec.Clear();
    // The flags include 0x400, SWP_NOSENDCHANGING, but not 0x1, SWP_NOSIZE. The refusing handler
    // is still installed, so the new 120 by 80 size also shows that it was not asked.
    SetWindowPos(h, nullptr, 0, 0, 120, 80, 0x61E);
    EXPECT_FALSE(rec.Has(WM_WINDOWPOSCHANGING));
    GetClientRect(h, &rc);
    EXPECT_EQ(rc.right, 120);
    EXPECT_EQ(rc.bottom, 80);
    // The window was never shown and each call above forbade activation.
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

TEST_F(WindowTest, TopmostBandAndZOrder)
{
    // The creation order matters: a, b, top, c must give top, c, b, a from front to back.
    HWND a = Make(WS_POPUP, 0, 0, 10, 10);
    HWND b = Make(WS_POPUP, 0, 0, 10, 10);
    HWND top = Make(WS_POPUP, 0, 0, 10, 10, nullptr, WS_EX_TOPMOST);
    HWND c = Make(WS_POPUP, 0, 0, 10, 10);
    // Newest first, topmost windows above all others.
    EXPECT_EQ(GetTopWindow(nullptr), top);
    EXPECT_EQ(GetWindow(top, GW_HWNDNEXT), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Entering the topmost band places a at its front, above the older topmost window.
    EXPECT_EQ(GetTopWindow(nullptr), a);
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_FALSE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetTopWindow(nullptr), top);
    // Leaving the band puts a at the front of the ordinary windows, ahead of c, not back in its
    // old place at the end.
    EXPECT_EQ(GetWindow(top, GW_HWNDNEXT), a);
    SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetWindow(top, GW_HWNDLAST), a);
    // Top-level windows count as children of the desktop window, so its first child is the
    // frontmost one.
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), top);
}

TEST_F(WindowTest, FindWindowSearchesThisProcessOnly)
{
    HWND h = CreateWindowExA(
        0, RecordingClass(), "Aerolume Main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Added by hand because Make, which normally does it, has a fixed title.
    created.push_back(h);
    HWND child = Make(WS_CHILD, 0, 0, 5, 5, h);
    SetWindowTextA(child, "Inner");
    EXPECT_EQ(FindWindowA(RecordingClass(), "Aerolume Main"), h);
    EXPECT_EQ(FindWindowA(nullptr, "Aerolume Main"), h);
    EXPECT_EQ(FindWindowA("recordingwindow", nullptr) != nullptr, true);
    EXPECT_EQ(FindWindowA(RecordingClass(), "Other"), nullptr);
    // The desktop shell's windows do not exist here.
    EXPECT_EQ(FindWindowA("Progman", "Program Manager"), nullptr);
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, "WorkerW", nullptr), nullptr);
    EXPECT_EQ(FindWindowExA(h, nullptr, nullptr, "Inner"), child);
    // The search starts after the given child; as h has no other, nothing is found.
    EXPECT_EQ(FindWindowExA(h, child, nullptr, nullptr), nullptr);
    EXPECT_EQ(FindWindowA(nullptr, "Inner"), nullptr); // children are not top-level
}

TEST_F(WindowTest, WindowTextRoundTripAndTruncation)
{
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    ASSERT_TRUE(SetWindowTextA(h, "Aerolume Aircraft"));
    // Length without the terminating zero. The 8-byte buffer below therefore takes 7 characters
    // and the zero.
    EXPECT_EQ(GetWindowTextLengthA(h), 17);
    char buf[8];
    EXPECT_EQ(GetWindowTextA(h, buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "Aerolum");
    char big[64];
    EXPECT_EQ(GetWindowTextA(h, big, sizeof(big)), 17);
    EXPECT_STREQ(big, "Aerolume Aircraft");
    EXPECT_STREQ(SDL_GetWindowTitle(platform::user::PeekSdlWindow(h)), "Aerolume Aircraft");
    EXPECT_EQ(GetWindowTextA(reinterpret_cast<HWND>(0x7777), big, sizeof(big)), 0);
}

TEST_F(WindowTest, DesktopWindowCoversTheVirtualScreen)
{
    HWND d = GetDesktopWindow();
    ASSERT_TRUE(IsWindow(d));
    RECT r;
    ASSERT_TRUE(GetWindowRect(d, &r));
    // Compared with the metrics instead of fixed numbers, since the virtual screen depends on the
    // monitors and may start at a negative position.
    EXPECT_EQ(r.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_FALSE(DestroyWindow(d));
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
    EXPECT_NE(pid, 0u);
}

TEST_F(WindowTest, MaximizeMinimizeRestore)
{
    HWND h = Make(WS_POPUP, 10, 10, 100, 100);
    rec.Clear();
    ShowWindow(h, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(h));
    RECT rc;
    GetWindowRect(h, &rc);
    EXPECT_EQ(rc.left, 0);
    // With left at 0, the right edge equals the screen width.
    EXPECT_EQ(rc.right, GetSystemMetrics(SM_CXSCREEN)); // a popup covers the whole monitor
    EXPECT_EQ(rc.bottom, GetSystemMetrics(SM_CYSCREEN));
    auto sizes = rec.Only(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    // More than one WM_SIZE is allowed; the last one must describe the final state.
    EXPECT_EQ(sizes.back().wParam, static_cast<WPARAM>(SIZE_MAXIMIZED));

    rec.Clear();
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(h));
    sizes = rec.Only(WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().wParam, static_cast<WPARAM>(SIZE_MINIMIZED));
    ShowWindow(h, SW_RESTORE);
    // Checks just that the window is no longer minimised; whether it returns maximised is left
    // open.
    EXPECT_FALSE(IsIconic(h));
    EXPECT_TRUE(CloseWindow(h)); // minimises
    EXPECT_TRUE(IsIconic(h));
}

TEST_F(WindowTest, EnableWindowReportsThePreviousState)
{
    HWND h = Make(WS_POPUP, 0, 0, 10, 10);
    // The result tells whether the window was disabled before, so it is FALSE for the first call
    // and TRUE for the second. Both calls change the state, which makes two WM_ENABLE messages.
    EXPECT_FALSE(EnableWindow(h, FALSE));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_TRUE(EnableWindow(h, TRUE));
    EXPECT_TRUE(IsWindowEnabled(h));
    auto enables = rec.Only(WM_ENABLE);
    ASSERT_EQ(enables.size(), 2u);
    EXPECT_EQ(enables[0].wParam, static_cast<WPARAM>(FALSE));
}

TEST_F(WindowTest, PopupOwnerAndSetParent)
{
    HWND owner = Make(WS_POPUP, 0, 0, 10, 10);
    // For a popup, the parent argument names an owner. GetParent reports it, but the popup is not
    // a child and keeps an SDL window of its own.
    HWND popup = Make(WS_POPUP, 0, 0, 10, 10, owner);
    EXPECT_EQ(GetParent(popup), owner);
    EXPECT_EQ(GetWindow(popup, GW_OWNER), owner);
    EXPECT_FALSE(IsChild(owner, popup));
    EXPECT_NE(platform::user::PeekSdlWindow(popup), nullptr);

    HWND child = Make(WS_POPUP, 0, 0, 10, 10);
    // The style is switched to WS_CHILD before SetParent, so that the window becomes a real child.
    // SetParent returns the previous parent, the desktop for a top-level window.
    SetWindowLongA(child, GWL_STYLE, static_cast<LONG>(WS_CHILD));
    EXPECT_EQ(SetParent(child, owner), GetDesktopWindow());
    EXPECT_TRUE(IsChild(owner, child));
    // As a child it lives inside its parent's window, so its own SDL window is gone.
    EXPECT_EQ(platform::user::PeekSdlWindow(child), nullptr);
    EXPECT_EQ(SetParent(owner, child), nullptr); // no cycles

    // Owned windows go with their owner.
    DestroyWindow(owner);
    // The popup goes through ownership, the child through the window tree.
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, BridgeReportsClientSizeOfAnyWindow)
{
    // The frame takes 8 pixels on the left, right and bottom and 31 on top: 416 - 16 = 400 and 339
    // - 39 = 300.
    HWND parent = Make(WS_OVERLAPPEDWINDOW, 0, 0, 416, 339);
    HWND child = Make(WS_CHILD, 0, 0, 30, 20, parent);
    int w = 0, h = 0;
    ASSERT_TRUE(platform::user::GetWindowClientSize(parent, &w, &h));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    // A child has no SDL window, so its size must come from the window record itself.
    ASSERT_TRUE(platform::user::GetWindowClientSize(child, &w, &h));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    EXPECT_FALSE(platform::user::GetWindowClientSize(reinterpret_cast<HWND>(0x1234), &w, &h));
    EXPECT_TRUE(platform::user::IsHeadless());
}

} // namespace

// GTK on one thread of its own, on an X server (Xvfb) with a stand-in
// status-area host: the status icon is made and changed on one thread while
// others open popup menus, message boxes and dialog boxes, and GTK's answers
// come back to each as Windows does. GTK itself runs on its thread alone.
#include "StandInTray.h"
#include "dialog_template.h"
#include "user/gtk_bridge.h"
#include "user/test_hooks.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <shellapi.h>

// After GoogleTest and GTK: the X11 headers define None and Bool.
#include <gdk/gdkx.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace hooks = platform::user::testing;

constexpr UINT CallbackMessage = WM_USER + 1000;
constexpr UINT IconId = 7;

// Runs this thread's messages (each seen first by `onMessage`) until `done`
// or a generous time has passed.
bool PumpUntil(const std::function<bool()>& done, const std::function<void(const MSG&)>& onMessage = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (onMessage)
                onMessage(m);
            DispatchMessageA(&m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

class GtkThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        tray = std::make_unique<StandInTray>();
        ASSERT_TRUE(tray->IsOpen());
        hooks::SetTrayHost(hooks::TrayHost::Auto);
        owner = CreateWindowExA(0, "Static", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        icon.cbSize = sizeof icon;
        icon.hWnd = owner;
        icon.uID = IconId;
        icon.uFlags = NIF_MESSAGE | NIF_TIP | NIF_ICON;
        icon.uCallbackMessage = CallbackMessage;
        // The status icon's picture is made from these pixels on GTK's thread.
        icon.hIcon = static_cast<HICON>(
            LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
        ASSERT_NE(icon.hIcon, nullptr);
        std::strcpy(icon.szTip, "Aerolume");
        ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
    }
    void TearDown() override
    {
        hooks::SetTrayHost(hooks::TrayHost::Auto);
        if (owner)
            DestroyWindow(owner);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) { }
    }
    // The icon changes on this thread while other threads use GTK.
    void ChangeIcon(int round)
    {
        NOTIFYICONDATAA change = icon;
        change.uFlags = round % 3 == 0 ? NIF_INFO : NIF_TIP;
        std::snprintf(change.szTip, sizeof change.szTip, "round %d", round);
        std::snprintf(change.szInfo, sizeof change.szInfo, "balloon %d", round);
        EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &change)) << round;
        if (change.uFlags & NIF_TIP)
            lastTip = change.szTip;
    }
    static void ExpectGtkOnItsThreadOnly(const std::vector<DWORD>& others)
    {
        const DWORD gtk = hooks::GtkThreadId();
        ASSERT_NE(gtk, 0u);
        for (DWORD other : others)
            EXPECT_NE(gtk, other);
        EXPECT_EQ(hooks::GtkThreadsSeen(), std::vector<DWORD> { gtk });
    }

    std::unique_ptr<StandInTray> tray;
    HWND owner = nullptr;
    NOTIFYICONDATAA icon {};
    std::string lastTip;
};

// The tray menu's way: a thread of its own with a hidden window pops the
// menu up, gets the command back and posts it to the icon's owner.
TEST_F(GtkThread, PopupMenusOnOneThreadWhileTheStatusIconChangesOnAnother)
{
    // Chosen through GTK one after another; 0 dismisses the menu.
    const std::vector<UINT> choices { 1001, 1004, 0, 1003, 1001, 0, 1004, 1003 };
    std::atomic<DWORD> menuThread { 0 };
    std::thread menus([&] {
        menuThread = GetCurrentThreadId();
        HWND hidden = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        for (size_t i = 0; i < choices.size(); ++i) {
            HMENU menu = CreatePopupMenu();
            AppendMenuA(menu, MF_STRING, 1001, "&Start");
            AppendMenuA(menu, MF_STRING | MF_GRAYED | MF_DISABLED, 1002, "Stop");
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING | MF_CHECKED, 1003, "Enable sounds");
            AppendMenuA(menu, MF_STRING, 1004, "Exit");
            const UINT command = UINT(TrackPopupMenu(
                menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, 200 + int(i) * 10, 200, 0, hidden, nullptr));
            PostMessageA(owner, WM_COMMAND, command & 0xFFFF, 0);
            DestroyMenu(menu);
        }
        DestroyWindow(hidden);
    });

    std::vector<UINT> commands;
    std::vector<LPARAM> clicksSeen;
    std::vector<LPARAM> clicksMade;
    size_t next = 0;
    int round = 0;
    const bool finished = PumpUntil(
        [&] {
            ChangeIcon(++round);
            if (round % 4 == 0) {
                const LPARAM click = round % 8 ? WM_RBUTTONUP : WM_LBUTTONUP;
                EXPECT_TRUE(hooks::ClickTrayIcon(owner, IconId, UINT(click)));
                clicksMade.push_back(click);
            }
            if (next < choices.size() && hooks::ChooseFromOpenMenu(choices[next]))
                ++next;
            return commands.size() == choices.size();
        },
        [&](const MSG& m) {
            if (m.hwnd != owner)
                return;
            if (m.message == WM_COMMAND)
                commands.push_back(LOWORD(m.wParam));
            if (m.message == CallbackMessage) {
                EXPECT_EQ(m.wParam, IconId);
                clicksSeen.push_back(m.lParam);
            }
        });
    menus.join();
    EXPECT_TRUE(finished) << commands.size() << " of " << choices.size() << " menus ended";
    EXPECT_EQ(commands, choices);
    EXPECT_FALSE(hooks::ChooseFromOpenMenu(1001)) << "no menu is left open";
    // The icon's clicks went through GTK's signals to the owner's thread.
    PumpUntil([&] { return clicksSeen.size() >= clicksMade.size(); },
        [&](const MSG& m) {
            if (m.hwnd == owner && m.message == CallbackMessage)
                clicksSeen.push_back(m.lParam);
        });
    EXPECT_EQ(clicksSeen, clicksMade);
    ASSERT_EQ(hooks::TrayIcons().size(), 1u);
    EXPECT_EQ(hooks::TrayIcons()[0].tip, lastTip);
    EXPECT_EQ(hooks::TrayIcons()[0].balloons, round / 3);
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
    ExpectGtkOnItsThreadOnly({ GetCurrentThreadId(), menuThread });
}

// A dialog template in memory: an automatic check box (10) and an OK button.
std::vector<WORD> CheckBoxDialog()
{
    return usertest::DialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU, 2, { 10, 10, 120, 60 }, "Worker dialog")
        .Item(BS_AUTOCHECKBOX | WS_CHILD | WS_VISIBLE, { 7, 7, 100, 12 }, 10, 0x0080, "Check")
        .Item(BS_DEFPUSHBUTTON | WS_CHILD | WS_VISIBLE, { 7, 30, 50, 14 }, IDOK, 0x0080, "OK")
        .Words();
}

struct DialogRun {
    int clickNotifications = 0;
    bool notifiedDuringClick = false;
    UINT checkedAfterClick = 0;
    int notificationsOfSetCheck = 0;
    UINT checkedAfterSetCheck = 0;
};

INT_PTR CALLBACK CheckBoxDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam)
{
    static DialogRun* run = nullptr;
    switch (msg) {
    case WM_INITDIALOG: {
        run = reinterpret_cast<DialogRun*>(lParam);
        HWND check = GetDlgItem(dialog, 10);
        SendMessageA(check, BM_CLICK, 0, 0);
        run->notifiedDuringClick = run->clickNotifications == 1;
        run->checkedAfterClick = IsDlgButtonChecked(dialog, 10);
        const int before = run->clickNotifications;
        CheckDlgButton(dialog, 10, BST_UNCHECKED);
        run->notificationsOfSetCheck = run->clickNotifications - before;
        run->checkedAfterSetCheck = IsDlgButtonChecked(dialog, 10);
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == 10 && HIWORD(wParam) == BN_CLICKED)
            ++run->clickNotifications;
        if (LOWORD(wParam) == IDOK)
            EndDialog(dialog, 42);
        return TRUE;
    default:
        return FALSE;
    }
}

// A message box and a dialog box each on a worker thread while the icon
// changes on this one: the box answers through GTK, the dialog's control
// messages run on GTK and notify the dialog on its own thread.
TEST_F(GtkThread, MessageBoxAndDialogBoxOnWorkerThreads)
{
    std::atomic<DWORD> boxThread { 0 };
    std::atomic<int> boxAnswer { -1 };
    std::thread box([&] {
        boxThread = GetCurrentThreadId();
        boxAnswer = MessageBoxA(nullptr, "Stop the wallpaper?", "Aerolume", MB_YESNO | MB_ICONQUESTION);
    });
    std::atomic<DWORD> dialogThread { 0 };
    std::atomic<INT_PTR> dialogResult { -2 };
    DialogRun run;
    std::thread dialog([&] {
        dialogThread = GetCurrentThreadId();
        const std::vector<WORD> tmpl = CheckBoxDialog();
        dialogResult
            = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(tmpl.data()),
                nullptr, CheckBoxDialogProc, reinterpret_cast<LPARAM>(&run));
    });
    int round = 0;
    bool answered = false;
    const bool finished = PumpUntil([&] {
        ChangeIcon(++round);
        if (!answered)
            answered = hooks::AnswerOpenMessageBox(IDNO);
        return boxAnswer != -1 && dialogResult != -2;
    });
    box.join();
    dialog.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(boxAnswer, IDNO);
    EXPECT_FALSE(hooks::AnswerOpenMessageBox(IDYES)) << "the box is gone";
    EXPECT_EQ(dialogResult, 42);
    EXPECT_TRUE(run.notifiedDuringClick) << "BM_CLICK notifies before it returns";
    EXPECT_EQ(run.checkedAfterClick, UINT(BST_CHECKED));
    EXPECT_EQ(run.notificationsOfSetCheck, 0) << "a change made by a message notifies nobody";
    EXPECT_EQ(run.checkedAfterSetCheck, UINT(BST_UNCHECKED));
    ExpectGtkOnItsThreadOnly({ GetCurrentThreadId(), boxThread, dialogThread });
}

// What a window of the test's thread received, and whether it came while
// RunOnGtkThread was still running.
struct Received {
    UINT msg;
    WPARAM wParam;
    bool duringCall;
};
std::vector<Received> g_received;
bool g_inCall = false;

LRESULT CALLBACK ReceivingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg >= WM_APP && msg < WM_APP + 100)
        g_received.push_back({ msg, wParam, g_inCall });
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

gboolean DeliverOutsideACall(gpointer hwnd)
{
    platform::user::DeliverFromGtk(static_cast<HWND>(hwnd), WM_APP + 2, 0, 0);
    return G_SOURCE_REMOVE;
}

// What GTK's signals deliver reaches the window on its own thread: sent
// before RunOnGtkThread returns when the call caused it, else posted. Work
// that asks for the GTK thread from the GTK thread runs at once.
TEST(GtkBridge, DeliveriesReachTheWindowOnItsThread)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(platform::user::GtkAvailable());
    WNDCLASSA cls {};
    cls.lpfnWndProc = ReceivingProc;
    cls.lpszClassName = "AerolumeGtkBridgeTest";
    ASSERT_TRUE(RegisterClassA(&cls));
    HWND hwnd = CreateWindowExA(0, cls.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    g_received.clear();

    bool onGtkThread = false;
    bool nestedRan = false;
    g_inCall = true;
    ASSERT_TRUE(platform::user::RunOnGtkThread([&] {
        onGtkThread = platform::user::IsGtkThread();
        platform::user::DeliverFromGtk(hwnd, WM_APP + 1, 11, 0);
        platform::user::RunOnGtkThread([&] { nestedRan = true; });
        platform::user::DeliverFromGtk(hwnd, WM_APP + 1, 12, 0);
    }));
    g_inCall = false;
    EXPECT_TRUE(onGtkThread);
    EXPECT_FALSE(platform::user::IsGtkThread());
    EXPECT_TRUE(nestedRan);
    ASSERT_EQ(g_received.size(), 2u) << "sent before the call returned";
    EXPECT_EQ(g_received[0].wParam, 11u);
    EXPECT_EQ(g_received[1].wParam, 12u);
    EXPECT_TRUE(g_received[0].duringCall && g_received[1].duringCall);

    // From GTK's own loop (a user's click): posted, dispatched by this thread.
    g_received.clear();
    platform::user::RunOnGtkThread([&] { g_idle_add(DeliverOutsideACall, hwnd); });
    EXPECT_TRUE(g_received.empty()) << "nothing arrives before this thread looks at its queue";
    EXPECT_TRUE(PumpUntil([] { return !g_received.empty(); }));
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].msg, UINT(WM_APP + 2));
    DestroyWindow(hwnd);
    UnregisterClassA(cls.lpszClassName, nullptr);
}

// While a message box is up its thread runs its messages, as the modal loop
// of a message box does on Windows: timers and messages sent from other
// threads are answered, the owner is disabled; the box ends with its answer,
// with the owner's destruction or with WM_QUIT (posted again for the loop
// outside), the last two answering as closing it does.
enum class BoxEnd { Answered, OwnerDestroyed, Quit };
struct BoxEndCase {
    const char* name;
    BoxEnd end;
    int answer;
};

struct BoxState {
    std::atomic<HWND> owner { nullptr };
    std::atomic<int> timers { 0 };
    std::atomic<bool> ownerEnabledInBox { true };
};
BoxState* g_box = nullptr;

constexpr UINT DestroyYourself = WM_APP + 10;
constexpr UINT Quit = WM_APP + 11;
constexpr UINT Ping = WM_APP + 12;

LRESULT CALLBACK BoxOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_TIMER:
        g_box->ownerEnabledInBox = IsWindowEnabled(hwnd) != FALSE;
        ++g_box->timers;
        return 0;
    case DestroyYourself:
        DestroyWindow(hwnd);
        return 0;
    case Quit:
        PostQuitMessage(7);
        return 0;
    case Ping:
        return 42;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

class MessageBoxLoop : public ::testing::TestWithParam<BoxEndCase> { };

TEST_P(MessageBoxLoop, RunsTheThreadsMessagesUntilItEnds)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const BoxEndCase c = GetParam();
    BoxState state;
    g_box = &state;
    WNDCLASSA cls {};
    cls.lpfnWndProc = BoxOwnerProc;
    cls.lpszClassName = "AerolumeBoxOwner";
    ASSERT_TRUE(RegisterClassA(&cls));

    std::atomic<int> answer { -1 };
    bool ownerEnabledAfter = false;
    bool quitAfter = false;
    WPARAM quitCode = 0;
    std::thread box([&] {
        HWND hwnd = CreateWindowExA(
            0, cls.lpszClassName, "owner", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        SetTimer(hwnd, 1, 10, nullptr);
        state.owner = hwnd;
        answer = MessageBoxA(hwnd, "Stop the wallpaper?", "Aerolume", MB_YESNO | MB_ICONQUESTION);
        ownerEnabledAfter = IsWindow(hwnd) && IsWindowEnabled(hwnd);
        MSG m;
        quitAfter = PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        quitCode = m.wParam;
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    });
    // The box is up once its thread takes its timers.
    const bool up = PumpUntil([&] { return state.timers >= 2; });
    HWND owner = state.owner;
    DWORD_PTR pong = 0;
    const bool answeredPing = up && SendMessageTimeoutA(owner, Ping, 0, 0, SMTO_NORMAL, 5000, &pong);
    switch (c.end) {
    case BoxEnd::Answered:
        EXPECT_TRUE(PumpUntil([] { return hooks::AnswerOpenMessageBox(IDYES); }));
        break;
    case BoxEnd::OwnerDestroyed:
        PostMessageA(owner, DestroyYourself, 0, 0);
        break;
    case BoxEnd::Quit:
        PostMessageA(owner, Quit, 0, 0);
        break;
    }
    const bool ended = PumpUntil([&] { return answer != -1; });
    if (!ended)
        hooks::AnswerOpenMessageBox(IDYES);
    box.join();
    g_box = nullptr;
    UnregisterClassA(cls.lpszClassName, nullptr);

    EXPECT_TRUE(up) << "no timer ran while the box was up";
    EXPECT_TRUE(answeredPing) << "a message sent to the box's thread waited for the box";
    EXPECT_EQ(pong, 42u);
    EXPECT_FALSE(state.ownerEnabledInBox) << "the owner takes input while its box is up";
    EXPECT_TRUE(ended);
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(hooks::AnswerOpenMessageBox(IDYES)) << "the box is gone";
    EXPECT_EQ(ownerEnabledAfter, c.end != BoxEnd::OwnerDestroyed);
    EXPECT_EQ(quitAfter, c.end == BoxEnd::Quit) << "WM_QUIT is kept for the loop outside";
    if (c.end == BoxEnd::Quit) {
        EXPECT_EQ(quitCode, 7u);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, MessageBoxLoop,
    ::testing::Values(BoxEndCase { "Answered", BoxEnd::Answered, IDYES },
        BoxEndCase { "OwnerDestroyed", BoxEnd::OwnerDestroyed, IDNO }, BoxEndCase { "Quit", BoxEnd::Quit, IDNO }),
    [](const ::testing::TestParamInfo<BoxEndCase>& info) { return std::string(info.param.name); });

// A GTK window with a field in it, and what GTK's connection has asked of
// the server so far: another client of the X server sends it events.
class GtkSentEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(platform::user::GtkAvailable());
        ASSERT_TRUE(platform::user::RunOnGtkThread([&] {
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            entry = gtk_entry_new();
            gtk_container_add(GTK_CONTAINER(window), entry);
            gtk_widget_show_all(window);
            gtk_widget_grab_focus(entry);
            xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
        }));
        ASSERT_NE(xid, 0u);
        Settle();
    }
    void TearDown() override
    {
        if (window)
            platform::user::RunOnGtkThread([&] { gtk_widget_destroy(window); });
    }
    static unsigned long Requests()
    {
        unsigned long made = 0;
        platform::user::RunOnGtkThread(
            [&] { made = NextRequest(gdk_x11_display_get_xdisplay(gdk_display_get_default())); });
        return made;
    }
    // Until GTK has handled what came.
    static void Settle()
    {
        for (int i = 0; i < 40; ++i) {
            platform::user::RunOnGtkThread([] {
                while (gtk_events_pending())
                    gtk_main_iteration_do(FALSE);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    unsigned long xid = 0;
};

// Keys and the server's own kinds of events: the keys typed into the
// dialogs' fields (10,000 sent key events 8.4 s of processor time),
// window-state and keyboard-mapping notices cost a round trip each. None
// reaches GTK.
TEST_F(GtkSentEvents, NeverArrive)
{
    const unsigned long before = Requests();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    constexpr int kEach = 1000;
    for (int i = 0; i < kEach; ++i) {
        XEvent event {};
        event.xkey.type = i & 1 ? KeyRelease : KeyPress;
        event.xkey.window = xid;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.keycode = 38;
        event.xkey.same_screen = True;
        XSendEvent(display, xid, False, NoEventMask, &event);
        XEvent state {};
        state.xproperty.type = PropertyNotify;
        state.xproperty.window = xid;
        state.xproperty.atom = XInternAtom(display, "_NET_WM_STATE", False);
        XSendEvent(display, xid, False, NoEventMask, &state);
        XEvent mapping {};
        mapping.xmapping.type = MappingNotify;
        mapping.xmapping.request = MappingKeyboard;
        mapping.xmapping.first_keycode = 8;
        mapping.xmapping.count = 8;
        XSendEvent(display, xid, False, NoEventMask, &mapping);
    }
    XSync(display, False);
    XCloseDisplay(display);
    Settle();
    EXPECT_LT(Requests() - before, 50u) << kEach << " of each sent";
    std::string text;
    platform::user::RunOnGtkThread([&] { text = gtk_entry_get_text(GTK_ENTRY(entry)); });
    EXPECT_EQ(text, "");
}

// Client messages GTK answers with requests, sent over and over: a manager
// announcing the settings manager's or the status area's selection (GDK
// grabs the server and asks who owns it; the status icon, with no status
// area yet, the same: 100,000 announcements 6.0 s and 3.8 s of processor
// time) and the window manager's offer of focus (GDK sets the focus inside
// an error trap: 200,000 offers 29.9 s). One alone is answered; of many
// waiting at once, the first is and the rest add nothing.
TEST_F(GtkSentEvents, RepeatedRequestsAnsweredOnce)
{
    GtkStatusIcon* icon = nullptr;
    platform::user::RunOnGtkThread([&] {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        icon = gtk_status_icon_new_from_icon_name("application-x-executable");
        G_GNUC_END_IGNORE_DEPRECATIONS
    });
    struct Case {
        const char* name;
        bool toRoot;
        const char* type;
        const char* words[2];
    };
    const Case cases[] = {
        { "settings manager announced", true, "MANAGER", { nullptr, "_XSETTINGS_S0" } },
        { "status area announced", true, "MANAGER", { nullptr, "_NET_SYSTEM_TRAY_S0" } },
        { "focus offered", false, "WM_PROTOCOLS", { "WM_TAKE_FOCUS", nullptr } },
    };
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    constexpr int kTimes = 2000;
    for (const Case& c : cases) {
        const unsigned long root = DefaultRootWindow(display);
        const unsigned long target = c.toRoot ? root : xid;
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(display, c.type, False);
        event.xclient.format = 32;
        for (int i = 0; i < 2; ++i)
            if (c.words[i])
                event.xclient.data.l[i] = long(XInternAtom(display, c.words[i], False));
        // While GTK's thread is busy, so that all of them wait at once.
        auto requestsFor = [&](int times) {
            const unsigned long before = Requests();
            platform::user::RunOnGtkThread([&] {
                for (int i = 0; i < times; ++i)
                    XSendEvent(display, target, False, c.toRoot ? StructureNotifyMask : NoEventMask, &event);
                XSync(display, False);
            });
            Settle();
            return Requests() - before;
        };
        EXPECT_GT(requestsFor(1), 0u) << c.name << ": one alone is answered";
        EXPECT_LT(requestsFor(kTimes), 50u) << c.name << ", " << kTimes << " sent";
    }
    XCloseDisplay(display);
    platform::user::RunOnGtkThread([&] { g_object_unref(icon); });
}


// Another client changing our window's properties really (not sent), over
// and over while GTK's thread is busy: GDK reads a window's state or desktop
// again on each notice, a round trip each (100,000 changes of the state
// 3.3 s of processor time). Of like notices waiting at once GTK reads one,
// which finds the latest value. GDK's own round trip for the server's time
// (it changes a property of its own and waits for that very notice, taking it
// from wherever it stands in the queue) still ends each time amid the flood.
TEST_F(GtkSentEvents, RepeatedPropertyChangesReadOnce)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Atom cardinal = XInternAtom(display, "CARDINAL", False);
    const Atom atom = XInternAtom(display, "ATOM", False);
    const char* names[] = { "_NET_WM_STATE", "_NET_WM_DESKTOP" };
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    auto change = [&](const char* name, long value) {
        const bool state = std::strcmp(name, "_NET_WM_STATE") == 0;
        const unsigned long word = state ? (value & 1 ? above : 0) : static_cast<unsigned long>(value);
        XChangeProperty(display, xid, XInternAtom(display, name, False), state ? atom : cardinal, 32,
            PropModeReplace, reinterpret_cast<const unsigned char*>(&word), state && !(value & 1) ? 0 : 1);
    };
    constexpr int kTimes = 2000;
    for (const char* name : names) {
        auto requestsFor = [&](int times) {
            const unsigned long before = Requests();
            platform::user::RunOnGtkThread([&] {
                for (int i = 0; i < times; ++i)
                    change(name, i + 1);
                XSync(display, False);
            });
            Settle();
            return Requests() - before;
        };
        EXPECT_GT(requestsFor(1), 0u) << name << ": one alone is read";
        EXPECT_LT(requestsFor(kTimes), 50u) << name << ", " << kTimes << " changes";
    }

    // The server's time asked for twice while changes of the same window's
    // properties wait in the queue before and after GDK's own notice.
    std::atomic<int> times { 0 };
    auto asked = std::async(std::launch::async, [&] {
        platform::user::RunOnGtkThread([&] {
            GdkWindow* window = gtk_widget_get_window(this->window);
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < 200; ++i)
                    change(names[i & 1], i);
                XSync(display, False);
                if (gdk_x11_get_server_time(window) != 0)
                    ++times;
            }
        });
    });
    if (asked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "GDK still waits for its notice of the server's time";
        std::fflush(nullptr);
        std::_Exit(1); // GTK's thread never comes back
    }
    EXPECT_EQ(times, 2);
    Settle();
    XCloseDisplay(display);
}

// Another client changing the keyboard or pointer mapping really, over and
// over while GTK's thread is busy: each notice had GTK read the mapping
// again. Of like notices waiting at once GTK reads one.
TEST_F(GtkSentEvents, RepeatedMappingChangesReadOnce)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    const int keycode = last; // seldom bound to anything
    int perCode = 0;
    KeySym* original = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perCode);
    ASSERT_TRUE(original);
    unsigned char buttons[256] {};
    const int buttonCount = XGetPointerMapping(display, buttons, 256);
    ASSERT_GT(buttonCount, 2);
    struct Case {
        const char* name;
        std::function<void(int)> change;
    };
    const Case cases[] = {
        { "keyboard",
            [&](int i) {
                KeySym key = i & 1 ? XK_F14 : XK_F13;
                XChangeKeyboardMapping(display, keycode, 1, &key, 1);
            } },
        { "pointer",
            [&](int i) {
                unsigned char swapped[256];
                std::copy(buttons, buttons + buttonCount, swapped);
                if (i & 1)
                    std::swap(swapped[0], swapped[2]);
                XSetPointerMapping(display, swapped, buttonCount);
            } },
    };
    constexpr int kTimes = 2001;
    for (const Case& c : cases) {
        auto requestsFor = [&](int times) {
            const unsigned long before = Requests();
            platform::user::RunOnGtkThread([&] {
                for (int i = 0; i < times; ++i)
                    c.change(i);
                XSync(display, False);
            });
            Settle();
            return Requests() - before;
        };
        const unsigned long one = requestsFor(1);
        EXPECT_LT(requestsFor(kTimes), one + 50) << c.name << ", " << kTimes << " changes";
    }
    XChangeKeyboardMapping(display, keycode, perCode, original, 1);
    XFree(original);
    XSetPointerMapping(display, buttons, buttonCount);
    XSync(display, False);
    Settle();
    XCloseDisplay(display);
}

} // namespace

// What another client of the X server can send our windows without the user:
// files dropped on them (no window of this layer accepts dropped files, none
// asks for them), which are never taken nor answered; input events, which are not the user's input and never
// reach the program; other events the server alone makes, which must neither
// end the program nor cost it a request each; and changes of properties,
// which cost no more than their latest value.
#include "x_window_test.h"

#include <malloc.h>

// After GoogleTest: the X11 headers define None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace usertest;

namespace {

// The dropping program: its own connection and window, which owns the drag's
// selection and hands over a list of file names when asked.
class Dropper {
public:
    Dropper()
        : m_Display(XOpenDisplay(nullptr))
    {
        if (!m_Display)
            return;
        m_Window = XCreateSimpleWindow(m_Display, DefaultRootWindow(m_Display), 0, 0, 1, 1, 0, 0, 0);
        m_Selection = Intern("XdndSelection");
        m_UriList = Intern("text/uri-list");
        m_Finished = Intern("XdndFinished");
    }
    ~Dropper()
    {
        if (m_Display) {
            XDestroyWindow(m_Display, m_Window);
            XCloseDisplay(m_Display);
        }
    }
    Dropper(const Dropper&) = delete;
    Dropper& operator=(const Dropper&) = delete;

    bool Ok() const { return m_Display != nullptr; }

    struct Heard {
        bool asked = false; // for the names
        bool answered = false; // a status or the end of the drop
    };

    // Enter (offering its types as a list, `times` over), position and drop
    // on `target`; the names go over when the target converts the
    // selection. Listens for `wait`, pumping our messages meanwhile.
    Heard Drop(unsigned long target, const std::string& uriList, int times, std::chrono::milliseconds wait)
    {
        XSetSelectionOwner(m_Display, m_Selection, m_Window, CurrentTime);
        XChangeProperty(m_Display, m_Window, Intern("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&m_UriList), 1);
        for (int i = 0; i < times; ++i) {
            Send(target, "XdndEnter", { long(m_Window), (5L << 24) | 1, long(m_UriList), 0, 0 });
            Send(target, "XdndPosition",
                { long(m_Window), 0, (10L << 16) | 10L, CurrentTime, long(Intern("XdndActionCopy")) });
        }
        Send(target, "XdndDrop", { long(m_Window), 0, CurrentTime, 0, 0 });
        XFlush(m_Display);
        Heard heard;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            Drain();
            while (XPending(m_Display)) {
                XEvent event;
                XNextEvent(m_Display, &event);
                if (event.type == SelectionRequest) {
                    heard.asked = true;
                    Answer(event.xselectionrequest, uriList);
                } else if (event.type == ClientMessage)
                    heard.answered = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return heard;
    }

private:
    Atom Intern(const char* name) { return XInternAtom(m_Display, name, False); }

    void Send(unsigned long target, const char* type, std::initializer_list<long> values)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_Display;
        event.xclient.window = target;
        event.xclient.message_type = Intern(type);
        event.xclient.format = 32;
        int i = 0;
        for (long v : values)
            event.xclient.data.l[i++] = v;
        XSendEvent(m_Display, target, False, NoEventMask, &event);
    }

    void Answer(const XSelectionRequestEvent& request, const std::string& uriList)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = m_Display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = 0;
        if (request.target == m_UriList && request.property) {
            XChangeProperty(m_Display, request.requestor, request.property, m_UriList, 8, PropModeReplace,
                reinterpret_cast<const unsigned char*>(uriList.data()), int(uriList.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(m_Display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_Display);
    }

    Display* m_Display;
    Window m_Window = 0;
    Atom m_Selection = 0;
    Atom m_UriList = 0;
    Atom m_Finished = 0;
};

// Requests SDL's connection has made so far (each of the round trips SDL
// makes for an event is one).
unsigned long SdlRequests(HWND hwnd)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(platform::user::PeekSdlWindow(hwnd), &info))
        return 0;
    return NextRequest(info.info.x11.display);
}

size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Runs the queue until nothing has come for a while.
void DrainUntilQuiet()
{
    for (int quiet = 0; quiet < 20;) {
        quiet = Drain() ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The other client sends to the window.
using OtherClient = XWindowTest;

// No window here is a drop target, and another client's drops are not
// answered at all: SDL took the names of each (2,000 names of 1,000
// characters, 2 MB, a drop), and spent a round trip on each entering
// (100,000 held the pump 1.9 s) and a reply on each position (1.0 s).
using DroppedFiles = OtherClient;

TEST_F(DroppedFiles, NeverTaken)
{
    DrainUntilQuiet();
    Dropper dropper;
    ASSERT_TRUE(dropper.Ok());
    std::string uriList;
    for (int i = 0; i < 2000; ++i)
        uriList += "file:///tmp/" + std::to_string(i) + std::string(1000 - 12 - std::to_string(i).size(), 'a') + "\r\n";
    const size_t heap = HeapInUse();
    const unsigned long requests = SdlRequests(hwnd);
    constexpr int kTimes = 2000;
    const Dropper::Heard heard = dropper.Drop(xid, uriList, kTimes, std::chrono::milliseconds(500));
    EXPECT_FALSE(heard.asked);
    EXPECT_FALSE(heard.answered);
    EXPECT_LT(SdlRequests(hwnd) - requests, 50u) << kTimes << " entered and positioned";
    EXPECT_LT(HeapInUse(), heap + 2 * 1024 * 1024);
    EXPECT_FALSE(rec.Has(WM_DROPFILES));
}

// Keys, buttons, pointer motion, crossings and focus changes sent by another
// client (XSendEvent), as any program on the display can: none arrives. Before
// they were dropped, SDL looked through every queued event on each sent key
// release (100,000 sent key events held one look at the queue 13 s) and spent
// 0.1-0.25 ms on each sent button, focus or crossing event. The user's own
// input (from the devices, or XTest as the other tests here use) still comes.
using SentInput = OtherClient;

TEST_F(SentInput, NeverArrives)
{
    DrainUntilQuiet(); // what showing the window brought
    rec.Clear();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    constexpr int kEach = 2000;
    for (const int type : { KeyPress, ButtonPress, MotionNotify, EnterNotify, FocusIn }) {
        for (int i = 0; i < kEach; ++i) {
            XEvent event {};
            event.type = type;
            if (i & 1) // each press, entering or focus gain followed by its end
                event.type = type == KeyPress ? KeyRelease
                    : type == ButtonPress     ? ButtonRelease
                    : type == EnterNotify     ? LeaveNotify
                    : type == FocusIn         ? FocusOut
                                              : type;
            event.xany.window = xid;
            switch (type) {
            case KeyPress:
                event.xkey.keycode = 38;
                event.xkey.same_screen = True;
                break;
            case ButtonPress:
                event.xbutton.button = 1 + i % 3;
                event.xbutton.x = 10 + i % 100;
                event.xbutton.y = 10;
                event.xbutton.same_screen = True;
                break;
            case MotionNotify:
                event.xmotion.x = i % 300;
                event.xmotion.y = i % 200;
                event.xmotion.same_screen = True;
                break;
            case EnterNotify:
                event.xcrossing.mode = NotifyNormal;
                event.xcrossing.same_screen = True;
                break;
            default:
                event.xfocus.mode = NotifyNormal;
                event.xfocus.detail = NotifyNonlinear;
                break;
            }
            XSendEvent(display, xid, False, NoEventMask, &event);
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    DrainUntilQuiet();
    for (const UINT message : { UINT(WM_KEYDOWN), UINT(WM_KEYUP), UINT(WM_CHAR), UINT(WM_LBUTTONDOWN),
             UINT(WM_RBUTTONDOWN), UINT(WM_MBUTTONDOWN), UINT(WM_LBUTTONUP), UINT(WM_MOUSEMOVE), UINT(WM_SETFOCUS),
             UINT(WM_KILLFOCUS), UINT(WM_ACTIVATE) })
        EXPECT_EQ(rec.Only(message).size(), 0u) << "message " << std::hex << message;
}

Atom Intern(Display* display, const std::string& name)
{
    return XInternAtom(display, name.c_str(), False);
}

// Events of the server's own kinds, sent by another client instead: none
// reaches SDL. Some name what does not exist (SDL's request for it failed and
// Xlib's error handler ended the program) or say the screen's output is gone
// (SDL forgot its display and crashed on hiding a window); the others cost
// SDL a round trip each (a keyboard mapping the whole keymap), so a steady
// stream held the pump for good.
using SentEvents = OtherClient;

struct SentCase {
    const char* name;
    void (*fill)(Display* display, unsigned long target, int i, XEvent& event);
};

void FillOutputChange(Display* display, unsigned long target, XEvent& event, bool connected)
{
    int eventBase = 0;
    int errorBase = 0;
    ASSERT_TRUE(XRRQueryExtension(display, &eventBase, &errorBase));
    XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
    ASSERT_TRUE(resources && resources->noutput > 0);
    auto& change = reinterpret_cast<XRROutputChangeNotifyEvent&>(event);
    change.type = eventBase + RRNotify;
    change.subtype = RRNotify_OutputChange;
    change.window = target;
    change.output = connected ? 0x7ffff0 : resources->outputs[0]; // one that does not exist; the screen's own
    change.crtc = resources->ncrtc ? resources->crtcs[0] : 0;
    change.connection = connected ? RR_Connected : RR_Disconnected;
    XRRFreeScreenResources(resources);
}

const SentCase kNamingWhatIsNot[] = {
    { "property of an atom that does not exist",
        [](Display*, unsigned long, int, XEvent& event) {
            event.type = PropertyNotify;
            event.xproperty.window = 0;
            event.xproperty.atom = 0x7fffff;
        } },
    { "output that does not exist connected",
        [](Display* display, unsigned long target, int, XEvent& event) {
            FillOutputChange(display, target, event, true);
        } },
    { "the screen's output disconnected",
        [](Display* display, unsigned long target, int, XEvent& event) {
            FillOutputChange(display, target, event, false);
        } },
};

const SentCase kCostingRoundTrips[] = {
    { "keyboard mapping",
        [](Display*, unsigned long, int i, XEvent& event) {
            event.type = MappingNotify;
            event.xmapping.request = i & 1 ? MappingModifier : MappingKeyboard;
            event.xmapping.first_keycode = 8;
            event.xmapping.count = 8;
        } },
    { "key state", [](Display*, unsigned long, int, XEvent& event) { event.type = KeymapNotify; } },
    { "window state",
        [](Display* display, unsigned long, int, XEvent& event) {
            event.type = PropertyNotify;
            event.xproperty.atom = Intern(display, "_NET_WM_STATE");
        } },
    { "keyboard group",
        [](Display* display, unsigned long, int, XEvent& event) {
            event.type = PropertyNotify;
            event.xproperty.atom = Intern(display, "XKLAVIER_STATE");
        } },
    { "frame extents",
        [](Display* display, unsigned long, int, XEvent& event) {
            event.type = PropertyNotify;
            event.xproperty.atom = Intern(display, "_NET_FRAME_EXTENTS");
        } },
    { "root property",
        [](Display* display, unsigned long, int i, XEvent& event) {
            event.type = PropertyNotify;
            event.xproperty.window = DefaultRootWindow(display);
            event.xproperty.atom = Intern(display, "AEROLUME_SENT_" + std::to_string(i % 200));
        } },
};

// Sends `count` events made by `fill` to the window and waits until the
// program has handled them.
void SendFromOtherClient(unsigned long target, const SentCase& sent, int count)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    for (int i = 0; i < count; ++i) {
        XEvent event {};
        event.xany.window = target;
        sent.fill(display, target, i, event);
        XSendEvent(display, target, False, NoEventMask, &event);
    }
    XSync(display, False);
    XCloseDisplay(display);
    DrainUntilQuiet();
}

TEST_F(SentEvents, NamingWhatIsNotEndsNothing)
{
    for (const SentCase& sent : kNamingWhatIsNot) {
        SCOPED_TRACE(sent.name);
        SendFromOtherClient(xid, sent, 1);
        ShowWindow(hwnd, SW_HIDE);
        ShowWindow(hwnd, SW_SHOW);
        DrainUntilQuiet();
        EXPECT_TRUE(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL));
    }
}

TEST_F(SentEvents, CostNoRequests)
{
    DrainUntilQuiet();
    constexpr int kEach = 2000;
    for (const SentCase& sent : kCostingRoundTrips) {
        const unsigned long before = SdlRequests(hwnd);
        SendFromOtherClient(xid, sent, kEach);
        EXPECT_LT(SdlRequests(hwnd) - before, 50u) << sent.name << ", " << kEach << " sent";
    }
}

// Told by another client that the window was unmapped and mapped again, SDL
// took it for minimized and restored each time (100,000 such events held the
// pump 15.5 s of processor time, looking through the queue behind each).
TEST_F(SentEvents, ChangeNoState)
{
    DrainUntilQuiet();
    rec.Clear();
    SendFromOtherClient(xid,
        { "unmapped and mapped",
            [](Display*, unsigned long target, int i, XEvent& event) {
                event.type = i & 1 ? MapNotify : UnmapNotify;
                event.xmap.event = target;
                event.xmap.window = target;
            } },
        2000);
    EXPECT_FALSE(rec.Has(WM_SIZE));
    EXPECT_FALSE(IsIconic(hwnd));
}

// What the window manager legitimately sends still comes: the
// close request and the synthetic configure notice after a move (ICCCM).
TEST_F(SentEvents, WindowManagersStillHeard)
{
    DrainUntilQuiet();
    rec.Clear();
    SendFromOtherClient(xid,
        { "moved",
            [](Display*, unsigned long target, int, XEvent& event) {
                event.type = ConfigureNotify;
                event.xconfigure.event = target;
                event.xconfigure.window = target;
                event.xconfigure.x = 140;
                event.xconfigure.y = 90;
                event.xconfigure.width = 320;
                event.xconfigure.height = 240;
            } },
        1);
    EXPECT_TRUE(rec.Has(WM_MOVE));
    RECT rect {};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 140);
    EXPECT_EQ(rect.top, 90);
    SendFromOtherClient(xid,
        { "close",
            [](Display* display, unsigned long, int, XEvent& event) {
                event.type = ClientMessage;
                event.xclient.message_type = Intern(display, "WM_PROTOCOLS");
                event.xclient.format = 32;
                event.xclient.data.l[0] = long(Intern(display, "WM_DELETE_WINDOW"));
            } },
        1);
    EXPECT_TRUE(rec.Has(WM_CLOSE));
}

// Any client may change our windows' properties, and the root's, as fast as
// it likes: SDL reads a property (a round trip) on each change it cares about
// (100,000 changes of a window's state held the pump 4.6 s of processor time)
// and looks up the name of each changed root property (2.2 s). The latest
// value still comes through. Changes of other properties of the window in
// between, numbered 64 apart from the state's (when waiting notices were
// kept in 64 slots by number, each took the state's slot, and every state
// change was read again), change nothing.
TEST_F(SentEvents, PropertyChangesCostTheirLatestValue)
{
    DrainUntilQuiet();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Atom state = Intern(display, "_NET_WM_STATE");
    const Atom maximized[]
        = { Intern(display, "_NET_WM_STATE_MAXIMIZED_VERT"), Intern(display, "_NET_WM_STATE_MAXIMIZED_HORZ") };
    std::vector<Atom> names;
    for (int i = 0; i < 200; ++i)
        names.push_back(Intern(display, "AEROLUME_CHANGED_" + std::to_string(i)));
    std::vector<Atom> between;
    for (int i = 0; between.size() < 3; ++i) {
        const Atom other = Intern(display, "AEROLUME_BETWEEN_" + std::to_string(i));
        if ((other - state) % 64 == 0)
            between.push_back(other);
    }
    constexpr int kChanges = 2000;
    const unsigned long before = SdlRequests(hwnd);
    for (int i = 0; i < kChanges; ++i) {
        // Maximized and not in turn, ending maximized.
        XChangeProperty(display, xid, state, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(maximized), i & 1 ? 2 : 0);
        XChangeProperty(display, xid, between[i % between.size()], XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&i), 1);
        XChangeProperty(display, DefaultRootWindow(display), names[i % names.size()], XA_INTEGER, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&i), 1);
    }
    XSync(display, False);
    DrainUntilQuiet();
    EXPECT_LT(SdlRequests(hwnd) - before, 200u) << kChanges << " changes of each";
    EXPECT_TRUE(IsZoomed(hwnd));
    for (const Atom name : names)
        XDeleteProperty(display, DefaultRootWindow(display), name);
    XCloseDisplay(display);
}

// Another client changing the keyboard mapping really, over and over while
// the program is busy: SDL read the whole keymap again for each notice
// (700,000 changes of one key held the pump for good and 840 MB in Xlib's
// queue). Of notices waiting at once one is read, and the mapping it reads
// is the last.
TEST_F(OtherClient, KeyboardMappingChangesReadOnce)
{
    DrainUntilQuiet();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    const int keycode = last; // seldom bound to anything
    int perCode = 0;
    KeySym* original = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perCode);
    ASSERT_TRUE(original);
    auto changes = [&](int times) {
        const unsigned long before = SdlRequests(hwnd);
        for (int i = 0; i < times; ++i) {
            KeySym key = i & 1 ? XK_F14 : XK_F13; // ending on F13
            XChangeKeyboardMapping(display, keycode, 1, &key, 1);
        }
        XSync(display, False);
        DrainUntilQuiet();
        return SdlRequests(hwnd) - before;
    };
    const unsigned long one = changes(1);
    EXPECT_GT(one, 0u) << "one change alone is read";
    EXPECT_LT(changes(2001), one + 50) << "2,001 changes";
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(platform::user::PeekSdlWindow(hwnd), &info));
    EXPECT_EQ(XkbKeycodeToKeysym(info.info.x11.display, KeyCode(keycode), 0, 0), KeySym(XK_F13));
    XChangeKeyboardMapping(display, keycode, perCode, original, 1);
    XFree(original);
    XSync(display, False);
    DrainUntilQuiet();
    XCloseDisplay(display);
}

// The same for the pointer's buttons: SDL read the whole keymap again for
// each pointer mapping notice too.
TEST_F(OtherClient, PointerMappingChangesReadOnce)
{
    DrainUntilQuiet();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    unsigned char buttons[256] {};
    const int count = XGetPointerMapping(display, buttons, 256);
    ASSERT_GT(count, 2);
    auto changes = [&](int times) {
        const unsigned long before = SdlRequests(hwnd);
        for (int i = 0; i < times; ++i) {
            unsigned char mapping[256];
            std::copy(buttons, buttons + count, mapping);
            if (i & 1)
                std::swap(mapping[0], mapping[2]);
            XSetPointerMapping(display, mapping, count);
        }
        XSync(display, False);
        DrainUntilQuiet();
        return SdlRequests(hwnd) - before;
    };
    const unsigned long one = changes(1);
    EXPECT_LT(changes(2001), one + 50) << "2,001 changes";
    XSetPointerMapping(display, buttons, count);
    XSync(display, False);
    DrainUntilQuiet();
    XCloseDisplay(display);
}

// Another client resizing the window really (not a sent notice): the GL
// driver's buffers follow the window's size (16384 x 16384 took the show
// 1.1 GB; 32767 x 32767 ended it in Xlib). Past the screen the window goes
// back to its size, and the program is never told of the larger one; a size
// within the screen is kept.
using ResizedByAnotherClient = OtherClient;

TEST_F(ResizedByAnotherClient, NeverGrowsPastTheScreen)
{
    DrainUntilQuiet();
    const int maxWidth = GetSystemMetrics(SM_CXMAXTRACK), maxHeight = GetSystemMetrics(SM_CYMAXTRACK);
    ASSERT_LT(maxWidth, 16384);
    ASSERT_LT(maxHeight, 16384);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    struct Case {
        unsigned width, height;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        { 16384, 16384, 320, 240 },
        { 500, 400, 500, 400 },
        { 32767, 200, 500, 400 },
        { 300, 32767, 500, 400 },
        { unsigned(maxWidth), unsigned(maxHeight), maxWidth, maxHeight },
        { unsigned(maxWidth) + 1, 100, maxWidth, maxHeight },
    };
    for (const Case& c : cases) {
        rec.Clear();
        XResizeWindow(display, xid, c.width, c.height);
        XSync(display, False);
        DrainUntilQuiet();
        XSync(display, False);
        Window root;
        int x, y;
        unsigned width = 0, height = 0, border, depth;
        ASSERT_TRUE(XGetGeometry(display, xid, &root, &x, &y, &width, &height, &border, &depth));
        EXPECT_EQ(int(width), c.wantWidth) << c.width << " x " << c.height;
        EXPECT_EQ(int(height), c.wantHeight) << c.width << " x " << c.height;
        RECT client {};
        GetClientRect(hwnd, &client);
        EXPECT_EQ(client.right, c.wantWidth) << c.width << " x " << c.height;
        EXPECT_EQ(client.bottom, c.wantHeight) << c.width << " x " << c.height;
        for (const Seen& size : rec.Only(WM_SIZE)) {
            EXPECT_LE(LOWORD(size.lParam), maxWidth) << c.width << " x " << c.height;
            EXPECT_LE(HIWORD(size.lParam), maxHeight) << c.width << " x " << c.height;
        }
    }
    XCloseDisplay(display);
}

// The same as a flood, as a program resizing our window every few
// milliseconds can: the GL driver reads the window's size itself at each
// frame's first draw, so a size undone only when the pump next hears of it
// was still drawn at (32767 x 32767 ended the program in Xlib during the
// swap). Another client's resizes are only requests to us: the window never
// takes a size past the screen, even for a moment, and frames go on.
TEST_F(ResizedByAnotherClient, FloodNeverReachesTheDrawing)
{
    DrainUntilQuiet();
    SDL_Window* window = platform::user::GetSDLWindow(hwnd);
    ASSERT_TRUE(window);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    ASSERT_TRUE(context) << SDL_GetError();
    using ClearFn = void (*)(unsigned);
    using ClearColorFn = void (*)(float, float, float, float);
    const auto clear = reinterpret_cast<ClearFn>(SDL_GL_GetProcAddress("glClear"));
    const auto clearColor = reinterpret_cast<ClearColorFn>(SDL_GL_GetProcAddress("glClearColor"));
    ASSERT_TRUE(clear && clearColor);
    const int maxWidth = GetSystemMetrics(SM_CXMAXTRACK), maxHeight = GetSystemMetrics(SM_CYMAXTRACK);
    std::atomic<bool> stop { false };
    std::atomic<int> resizes { 0 };
    std::thread resizer([&] {
        Display* other = XOpenDisplay(nullptr);
        if (!other)
            return;
        for (int i = 0; !stop; ++i) {
            XResizeWindow(other, xid, 32767 - (i & 1), 32767);
            XFlush(other);
            resizes = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 5));
        }
        XCloseDisplay(other);
    });
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    unsigned largestWidth = 0, largestHeight = 0;
    for (int frame = 0; frame < 300 || (resizes < 200 && frame < 20000); ++frame) {
        Drain();
        SDL_GL_MakeCurrent(window, context);
        clearColor(0.f, 0.f, float(frame % 2), 1.f);
        clear(0x00004000); // the colour buffer
        SDL_GL_SwapWindow(window);
        ::Window root;
        int x, y;
        unsigned width = 0, height = 0, border, depth;
        if (XGetGeometry(display, xid, &root, &x, &y, &width, &height, &border, &depth)) {
            largestWidth = std::max(largestWidth, width);
            largestHeight = std::max(largestHeight, height);
        }
    }
    stop = true;
    resizer.join();
    EXPECT_GE(resizes, 200);
    EXPECT_LE(int(largestWidth), maxWidth);
    EXPECT_LE(int(largestHeight), maxHeight);
    DrainUntilQuiet();
    RECT client {};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    SDL_GL_DeleteContext(context);
    XCloseDisplay(display);
}

} // namespace

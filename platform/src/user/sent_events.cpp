// Events any client of the X server can send to our windows (XSendEvent)
// rather than the server's own. SDL spends far more on most than sending them
// costs, and some it trusts to name things that exist:
// - input (keys, buttons, motion, crossings, focus): on a key release SDL
//   looks through every event queued behind it (100,000 sent key events held
//   one look at the queue for 13 s);
// - keyboard mapping, key state and property changes: a round trip to the
//   server each (the whole keymap for a mapping), 40-70 us apiece, so a
//   steady stream of 15,000 a second holds the pump for good;
// - a property change naming an atom that does not exist, or a screen
//   output that does not: SDL's request fails and Xlib's error handler ends
//   the program; a screen's output said gone: SDL forgets the display the
//   windows are on and crashes when one is hidden.
// None of these comes sent from anyone we listen to, so they are dropped as
// SDL's connection reads them, before Xlib converts them (an extension's
// conversion may act on what it reads). The events that legitimately come
// sent pass: client messages (the window manager's protocols), the window
// manager's configure notices (ICCCM: after moving a window) and a selection
// owner's answer. Drag and drop messages are dropped too: no window here
// takes drops (none says it is aware of them), and SDL answers each all the
// same, a round trip on each
// entering (100,000 held the pump 1.9 s), a reply on each position (1.0 s).
// Property changes themselves any client may make, on our windows or the
// root, as fast as it likes (100,000 changes of a window's state held the
// pump 4.6 s of processor time, of the root's properties 2.2 s), so of them
// SDL sees only what it acts on: none on the root (it looks up each
// property's name there, a round trip, only to report a screen's colour
// profile, which this layer does not use), and on our windows a change only
// when no like notice of the same property is still waiting to be handled
// (SDL reads the property's value then, which already holds the later
// change).
// GTK's connection (the dialogs) drops the same sent events and no more (a
// file chooser takes drops; GTK watches the root's properties). There sent
// keys typed into the dialogs' fields (10,000
// sent key events 8.4 s of processor time), and sent window-state notices
// cost a round trip each (100,000: 7.0 s).
// GTK also answers two client messages with requests: a manager announcing
// it owns a selection (MANAGER, to the root: GDK grabs the server and asks
// who owns the settings manager's selection, the status icon asks the status
// area's; 100,000 announcements 6.0 s and 3.8 s of processor time) and the
// window manager's offer of focus (WM_TAKE_FOCUS: GDK sets the input focus
// inside an error trap whose list grows with every one still unanswered;
// 200,000 offers 29.9 s). Each has GTK look again at the selection's owner
// or give the focus to the same window, so one like a message still waiting
// in the queue adds nothing and is dropped. Real property changes GTK reads
// again on each notice too (a window's state or desktop, a round trip each:
// 100,000 of each 11.9 s of processor time with the sender's), so there as
// on SDL's connection a like notice still waiting takes the change's place;
// GTK watches the root's properties, so those are kept to one waiting too.
// Any client may also resize our windows, up to 32767 x 32767, and the GL
// driver reads a window's size itself at each frame's first draw: a program
// resizing ours every few milliseconds had frames drawn at that size before
// the pump could put the window back (the swap ended the program in Xlib).
// So the server asks us instead (ResizeRedirect on each window: only one
// client may hold it, and the window manager holds none on its clients): the
// latest size asked for each window is kept, and the pump gives it when it
// is within the screen (the window manager making a window full screen).
// Kept apart from the window layer's other files: Xlib's internal header
// clashes with the Windows types.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>

#include <cstdio>

namespace platform::user {

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

constexpr int kFirstExtensionEvent = 64;
constexpr int kSentFlag = 0x80;

bool MayComeSent(int type)
{
    return type == ClientMessage || type == ConfigureNotify || type == SelectionNotify;
}

// Xlib's own conversions (and the extensions'), which the filter hands every
// event the server made to: SDL's connection's and GTK's.
WireToEvent g_convert[kSentFlag] {};
Display* g_gtkDisplay = nullptr;
WireToEvent g_gtkConvert[kSentFlag] {};

// The drag and drop protocol's messages to a target.
Atom g_dropMessages[4] {};

bool IsDropMessage(const XClientMessageEvent& message)
{
    for (const Atom atom : g_dropMessages)
        if (message.message_type == atom)
            return true;
    return false;
}

bool IsRoot(Display* display, Window window)
{
    for (int screen = 0; screen < ScreenCount(display); ++screen)
        if (window == RootWindow(display, screen))
            return true;
    return false;
}

// Notices let through that still wait in Xlib's queue (a window's property
// changed or deleted; on GTK's connection also a client message it answers
// with requests), each with where it stands there. Events leave the queue
// from its head (neither connection takes these notices from its middle but
// GDK's time-stamp notice, never recorded), so a notice still waits while
// the head's place is not past it, and a like one that comes meanwhile adds
// nothing. Notices are told apart by all they say: with slots shared by
// hash, another client alternating a property with one sharing its slot had
// every change read again (20,000 window-state changes so interleaved cost
// SDL 60,000 requests). Past kMaxWaiting different ones waiting at once, the
// rest pass unrecorded: that many others come for each such one.
struct Notice {
    Window window = 0;
    Atom atom = 0;
    long kind = 0;
    unsigned long place = 0; // 0: none (Xlib's places start at 1)
};
constexpr size_t kMaxWaiting = 64;
using Notices = Notice[kMaxWaiting];
Notices g_notices; // SDL's connection, on SDL's thread
Notices g_gtkNotices; // GTK's, on GTK's thread

bool IsRepeatStillQueued(Display* display, Notices& notices, Window window, Atom atom, long kind)
{
    Notice* free = nullptr;
    for (Notice& notice : notices) {
        if (!display->head || display->head->qserial_num > notice.place) {
            if (!free)
                free = &notice;
        } else if (notice.window == window && notice.atom == atom && notice.kind == kind) {
            return true;
        }
    }
    if (free)
        *free = { window, atom, kind, display->next_event_serial_num };
    return false;
}

// A keyboard or pointer mapping changed: both connections read the whole
// keymap again for each notice (another client's 700,000 changes of one key,
// 0.4 s of its processor time, held SDL's pump for good and 840 MB in
// Xlib's queue). Xlib has noted each change as it converted it (with XKB,
// which keys changed), so the notice still waiting brings them all.
bool IsMappingStillQueued(Display* display, Notices& notices, const XMappingEvent& mapping)
{
    return mapping.type == MappingNotify
        && IsRepeatStillQueued(display, notices, 0, static_cast<Atom>(mapping.request), MappingNotify);
}

// GTK's names for the client messages it answers with requests.
Atom g_manager = 0;
Atom g_protocols = 0;
Atom g_takeFocus = 0;
// The property GDK changes to learn the server's time: it then waits with
// XIfEvent for that notice, taken from wherever it stands in the queue, so a
// later like one must never be taken for a repeat of it.
Atom g_gtkTimestamp = 0;

// GDK reads the words of these messages whatever their format says.
bool IsGtkRequestStillQueued(Display* display, const XClientMessageEvent& message)
{
    if (message.message_type == g_manager) // which selection: the second word
        return IsRepeatStillQueued(
            display, g_gtkNotices, message.window, static_cast<Atom>(message.data.l[1]), long(g_manager));
    if (message.message_type == g_protocols && static_cast<Atom>(message.data.l[0]) == g_takeFocus)
        return IsRepeatStillQueued(display, g_gtkNotices, message.window, g_takeFocus, long(g_protocols));
    return false;
}

// The latest size another client asked for each of our windows, until the
// pump gives or refuses it (SDL's connection, on SDL's thread).
Display* g_sdlDisplay = nullptr;
struct AskedSize {
    Window window = 0;
    int width = 0, height = 0;
};
constexpr size_t kMaxAskedSizes = 64;
AskedSize g_askedSizes[kMaxAskedSizes];
size_t g_askedCount = 0;

void NoteAskedSize(const XResizeRequestEvent& request)
{
    for (size_t i = 0; i < g_askedCount; ++i) {
        if (g_askedSizes[i].window == request.window) {
            g_askedSizes[i].width = request.width;
            g_askedSizes[i].height = request.height;
            return;
        }
    }
    if (g_askedCount < kMaxAskedSizes)
        g_askedSizes[g_askedCount++] = { request.window, request.width, request.height };
}

int g_redirectErrors = 0;

int CountRedirectError(Display*, XErrorEvent*)
{
    ++g_redirectErrors;
    return 0;
}

Bool ConvertUnlessSent(Display* display, XEvent* event, xEvent* wire)
{
    const int type = wire->u.u.type & (kSentFlag - 1);
    if ((wire->u.u.type & kSentFlag) && !MayComeSent(type))
        return False;
    if (display == g_gtkDisplay) {
        const WireToEvent convert = g_gtkConvert[type];
        if (!convert || !convert(display, event, wire))
            return False;
        if (event->type == ClientMessage)
            return !IsGtkRequestStillQueued(display, event->xclient);
        if (event->type == PropertyNotify && event->xproperty.atom != g_gtkTimestamp)
            return !IsRepeatStillQueued(display, g_gtkNotices, event->xproperty.window, event->xproperty.atom,
                event->xproperty.state);
        return !IsMappingStillQueued(display, g_gtkNotices, event->xmapping);
    }
    const WireToEvent convert = g_convert[type];
    if (!convert || !convert(display, event, wire))
        return False;
    if (event->type == ClientMessage && IsDropMessage(event->xclient))
        return False;
    if (event->type == ResizeRequest) {
        NoteAskedSize(event->xresizerequest);
        return False;
    }
    if (IsMappingStillQueued(display, g_notices, event->xmapping))
        return False;
    if (event->type == PropertyNotify
        && (IsRoot(display, event->xproperty.window)
            || IsRepeatStillQueued(display, g_notices, event->xproperty.window, event->xproperty.atom,
                event->xproperty.state)))
        return False;
    return True;
}

// The core events a client can send (GenericEvent it cannot), then every
// extension's (by now the connection's owner has set up those it uses).
void Filter(Display* display, WireToEvent* convert)
{
    for (int type = KeyPress; type < kSentFlag; ++type) {
        if (type >= GenericEvent && type < kFirstExtensionEvent)
            continue;
        convert[type] = XESetWireToEvent(display, type, ConvertUnlessSent);
    }
}

// The X connection and window of an SDL window; false when it is not X11's.
bool XWindowOf(SDL_Window* sdl, Display** display, Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
}

} // namespace

void DropSentEvents(SDL_Window* window)
{
    static bool installed = false; // SDL's one connection, on SDL's thread
    if (installed)
        return;
    Display* display = nullptr;
    Window xWindow = 0;
    if (!XWindowOf(window, &display, &xWindow))
        return;
    installed = true;
    g_sdlDisplay = display;
    const char* drop[] = { "XdndEnter", "XdndPosition", "XdndDrop", "XdndLeave" };
    static_assert(sizeof drop / sizeof *drop == sizeof g_dropMessages / sizeof *g_dropMessages);
    XInternAtoms(display, const_cast<char**>(drop), 4, False, g_dropMessages);
    Filter(display, g_convert);
}

void ResizeXWindow(SDL_Window* window, int width, int height)
{
    Display* display = nullptr;
    Window xWindow = 0;
    if (!XWindowOf(window, &display, &xWindow))
        return;
    XResizeWindow(display, xWindow, unsigned(width), unsigned(height));
    XFlush(display);
}

void RedirectResizes(SDL_Window* window)
{
    Display* display = nullptr;
    Window xWindow = 0;
    if (!XWindowOf(window, &display, &xWindow))
        return;
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, xWindow, &attributes))
        return;
    // Refused (BadAccess) when another client holds it already: sizes past
    // the screen are then undone as the pump hears of them.
    const auto previous = XSetErrorHandler(CountRedirectError);
    g_redirectErrors = 0;
    XSelectInput(display, xWindow, attributes.your_event_mask | ResizeRedirectMask);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_redirectErrors)
        std::fprintf(stderr, "Another client of the X server takes the resizes of window 0x%lx\n",
            static_cast<unsigned long>(xWindow));
}

bool HasAskedSizes()
{
    return g_askedCount != 0;
}

void GiveAskedSizes(int maxWidth, int maxHeight)
{
    if (!g_sdlDisplay || !g_askedCount)
        return;
    // A window may be gone by now (destroyed with the foreign window it was
    // put in): the server's refusal must not end the program.
    const auto previous = XSetErrorHandler(CountRedirectError);
    bool given = false;
    for (size_t i = 0; i < g_askedCount; ++i) {
        const AskedSize& asked = g_askedSizes[i];
        if (asked.width > 0 && asked.height > 0 && asked.width <= maxWidth && asked.height <= maxHeight) {
            XResizeWindow(g_sdlDisplay, asked.window, unsigned(asked.width), unsigned(asked.height));
            given = true;
        }
    }
    g_askedCount = 0;
    if (given)
        XSync(g_sdlDisplay, False);
    XSetErrorHandler(previous);
}

void DropSentEventsOnGtk()
{
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk) || g_gtkDisplay)
        return;
    g_gtkDisplay = gdk_x11_display_get_xdisplay(gdk);
    const char* answered[] = { "MANAGER", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "GDK_TIMESTAMP_PROP" };
    Atom atoms[4] {};
    static_assert(sizeof answered / sizeof *answered == sizeof atoms / sizeof *atoms);
    XInternAtoms(g_gtkDisplay, const_cast<char**>(answered), 4, False, atoms);
    g_manager = atoms[0];
    g_protocols = atoms[1];
    g_takeFocus = atoms[2];
    g_gtkTimestamp = atoms[3];
    Filter(g_gtkDisplay, g_gtkConvert);
}

} // namespace platform::user

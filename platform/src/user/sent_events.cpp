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
// Kept apart from the window layer's other files: Xlib's internal header
// clashes with the Windows types.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlibint.h>
#include <gdk/gdkx.h>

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

// The last property-change notice let through per slot (a window's property
// changed or deleted), and where it stands in Xlib's queue. Events leave the queue from its head (SDL takes no
// property notice from its middle), so the notice still waits there while
// the head's place is not past it. A slot shared by two properties only
// lets a repeated notice through.
struct Notice {
    Window window = 0;
    Atom atom = 0;
    int state = 0;
    unsigned long place = 0;
};
constexpr unsigned long kNoticeSlots = 64;
Notice g_notices[kNoticeSlots];

bool IsRepeatStillQueued(Display* display, const XPropertyEvent& change)
{
    Notice& last = g_notices[(change.window * 31 + change.atom) % kNoticeSlots];
    if (last.window == change.window && last.atom == change.atom && last.state == change.state && display->head
        && display->head->qserial_num <= last.place)
        return true;
    last = { change.window, change.atom, change.state, display->next_event_serial_num };
    return false;
}

Bool ConvertUnlessSent(Display* display, XEvent* event, xEvent* wire)
{
    const int type = wire->u.u.type & (kSentFlag - 1);
    if ((wire->u.u.type & kSentFlag) && !MayComeSent(type))
        return False;
    if (display == g_gtkDisplay) {
        const WireToEvent convert = g_gtkConvert[type];
        return convert && convert(display, event, wire);
    }
    const WireToEvent convert = g_convert[type];
    if (!convert || !convert(display, event, wire))
        return False;
    if (event->type == ClientMessage && IsDropMessage(event->xclient))
        return False;
    if (event->type == PropertyNotify
        && (IsRoot(display, event->xproperty.window) || IsRepeatStillQueued(display, event->xproperty)))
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

} // namespace

void DropSentEvents(SDL_Window* window)
{
    static bool installed = false; // SDL's one connection, on SDL's thread
    if (installed)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    installed = true;
    Display* display = info.info.x11.display;
    const char* drop[] = { "XdndEnter", "XdndPosition", "XdndDrop", "XdndLeave" };
    static_assert(sizeof drop / sizeof *drop == sizeof g_dropMessages / sizeof *g_dropMessages);
    XInternAtoms(display, const_cast<char**>(drop), 4, False, g_dropMessages);
    Filter(display, g_convert);
}

void DropSentEventsOnGtk()
{
    GdkDisplay* gdk = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(gdk) || g_gtkDisplay)
        return;
    g_gtkDisplay = gdk_x11_display_get_xdisplay(gdk);
    Filter(g_gtkDisplay, g_gtkConvert);
}

} // namespace platform::user

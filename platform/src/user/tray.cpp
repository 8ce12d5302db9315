// Shell_NotifyIcon: icons in the desktop's status area. On X11 a status-area
// host owns the selection _NET_SYSTEM_TRAY_S<screen>; while one runs, each
// icon is a GTK status icon whose clicks come back to the owner window as
// its callback message. Without a host every call fails, as on a desktop
// without a notification area. Balloons show as the icon's tooltip.
// The status icons live on the GTK thread (gtk_bridge.h): the records here
// change under the window layer's lock, GTK's side afterwards on that thread,
// and the clicks come back as posted messages.
#include "user/gtk_bridge.h"
#include "user/sdl_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shellapi.h>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// Shows programs' notification icons as GTK status icons and turns clicks on them into posted
// messages. Shell_NotifyIconA changes the record list under the window layer's lock, releases that
// lock and then has the GTK thread create, repaint or destroy the matching icon. A click travels
// the other way: the GTK handler carries owner and id, PostClick looks the record up and posts its
// callback message. One call runs at a time, and the call mutex is taken before the layer's lock.
// The testing functions replace the host, copy the records and imitate clicks along the same path.
struct Icon {
    testing::TrayIcon record {};
    GtkStatusIcon* gtk = nullptr;
};

// Read and changed under the window layer's lock. The icons lie in a vector, so adding or erasing
// one can move the others, and a pointer from FindIcon holds only until then.
struct TrayState {
    testing::TrayHost host = testing::TrayHost::Auto;
    std::vector<Icon> icons;
};

TrayState& Tray()
{
    // Allocated once and never freed, so it outlasts static destruction at exit.
    static auto* state = new TrayState;
    return *state;
}

// One Shell_NotifyIcon call at a time, across its GTK part too. GTK's
// callbacks never take it.
std::mutex& CallMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Xlib's default handler ends the process on a protocol error. This one lets the question about
// the tray host fail quietly.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

bool X11TrayHostRuns()
{
    if (IsHeadless())
        return false;
    // A connection of its own, opened and closed within this call, so the question does not touch
    // the event streams of SDL or GTK.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The handler is global to the process, not tied to the connection, so the previous one is put
    // back before returning.
    auto previous = XSetErrorHandler(IgnoreXErrors);
    char name[64];
    // On screen 0 the name becomes _NET_SYSTEM_TRAY_S0. An owner of that selection means a tray
    // host is running.
    std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(display));
    const Atom selection = XInternAtom(display, name, False);
    const bool owned = selection != None && XGetSelectionOwner(display, selection) != None;
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return owned;
}

// Whether icons can be shown, and whether they are GTK status icons.
bool HostRuns(bool* useGtk)
{
    *useGtk = false;
    switch (Tray().host) {
    case testing::TrayHost::Simulated:
        return true;
    case testing::TrayHost::Absent:
        return false;
    case testing::TrayHost::Auto:
        break;
    }
    if (!X11TrayHostRuns() || !GtkAvailable())
        return false;
    *useGtk = true;
    return true;
}

// An icon is identified by owner and id together, so two windows can both use id 1. The caller
// holds the layer's lock and keeps it for as long as it uses the pointer.
Icon* FindIcon(HWND owner, UINT id)
{
    for (Icon& icon : Tray().icons)
        if (icon.record.owner == owner && icon.record.id == id)
            return &icon;
    return nullptr;
}

std::string Bounded(const char* text, size_t size)
{
    // A field filled to its last byte has no terminator, so the search for the end stops at the
    // array's size.
    return std::string(text, strnlen(text, size));
}

// Copies the callback message under the lock and posts after releasing it. A click that arrives
// after the icon was deleted finds no record and is dropped, as is one for an icon without a
// callback message. The owner receives the id in wParam and the mouse message in lParam.
void PostClick(HWND owner, UINT id, UINT mouseMessage)
{
    UINT callback = 0;
    {
        Lock lk(Mutex());
        Icon* icon = FindIcon(owner, id);
        if (!icon || !icon->record.callbackMessage)
            return;
        callback = icon->record.callbackMessage;
    }
    PostMessageA(owner, callback, id, mouseMessage);
}

// Carries the key and not a pointer to the record, because records move within the vector. Each
// connected signal owns one, which FreeClickTarget deletes when GTK drops the closure.
struct ClickTarget {
    HWND owner;
    UINT id;
};

void OnGtkActivate(GtkStatusIcon*, gpointer data)
{
    auto* target = static_cast<ClickTarget*>(data);
    PostClick(target->owner, target->id, WM_LBUTTONUP);
}

void OnGtkPopupMenu(GtkStatusIcon*, guint, guint, gpointer data)
{
    auto* target = static_cast<ClickTarget*>(data);
    PostClick(target->owner, target->id, WM_RBUTTONUP);
}

void FreeClickTarget(gpointer data, GClosure*)
{
    delete static_cast<ClickTarget*>(data);
}

// What a status icon shows, gathered on the caller's thread.
struct IconLook {
    std::string tooltip;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// Once a record has had a balloon, its title and text replace the tip: title "Mail" and text "2
// new" give "Mail", a line break and "2 new". An image that is missing, unreadable or smaller than
// its stated size leaves width and height 0, which makes UpdateGtkIcon use a named icon.
IconLook LookOf(const testing::TrayIcon& record)
{
    IconLook look;
    look.tooltip = AnsiToUtf8(record.tip.c_str());
    if (record.balloons > 0)
        look.tooltip = AnsiToUtf8(record.balloonTitle.c_str()) + "\n" + AnsiToUtf8(record.balloonText.c_str());
    // UpdateGtkIcon reads width times height pixels without checking again, so a shorter buffer
    // has to be refused here.
    if (!record.icon || !IconPixels(record.icon, &look.width, &look.height, &look.argb) || look.width <= 0
        || look.height <= 0 || look.argb.size() < size_t(look.width) * size_t(look.height)) {
        look.width = look.height = 0;
        look.argb.clear();
    }
    return look;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// On the GTK thread.
void UpdateGtkIcon(GtkStatusIcon* gtk, const IconLook& look)
{
    gtk_status_icon_set_tooltip_text(gtk, look.tooltip.c_str());
    if (look.width > 0) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, look.width, look.height);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        // Rows of a pixbuf may be padded, so each row starts at y times the stride and not at y
        // times width times 4.
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (int y = 0; y < look.height; ++y)
            for (int x = 0; x < look.width; ++x) {
                const uint32_t p = look.argb[size_t(y) * size_t(look.width) + size_t(x)];
                guchar* out = pixels + y * stride + x * 4;
                // Reorders 0xAARRGGBB into the bytes R, G, B, A: 0x80FF4020 becomes FF, 40, 20,
                // 80.
                out[0] = guchar(p >> 16);
                out[1] = guchar(p >> 8);
                out[2] = guchar(p);
                out[3] = guchar(p >> 24);
            }
        gtk_status_icon_set_from_pixbuf(gtk, pixbuf);
        // The status icon keeps a reference of its own, so this one is given up.
        g_object_unref(pixbuf);
    } else {
        gtk_status_icon_set_from_icon_name(gtk, "application-x-executable");
    }
}

// On the GTK thread.
GtkStatusIcon* CreateGtkIcon(HWND owner, UINT id, const IconLook& look)
{
    GtkStatusIcon* gtk = gtk_status_icon_new();
    // Each handler gets a ClickTarget of its own, since each closure frees its data separately.
    g_signal_connect_data(
        gtk, "activate", G_CALLBACK(OnGtkActivate), new ClickTarget { owner, id }, FreeClickTarget, GConnectFlags(0));
    g_signal_connect_data(gtk, "popup-menu", G_CALLBACK(OnGtkPopupMenu), new ClickTarget { owner, id }, FreeClickTarget,
        GConnectFlags(0));
    UpdateGtkIcon(gtk, look);
    gtk_status_icon_set_visible(gtk, TRUE);
    return gtk;
}

// On the GTK thread.
void DestroyGtkIcon(GtkStatusIcon* gtk)
{
    gtk_status_icon_set_visible(gtk, FALSE);
    g_object_unref(gtk);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void DestroyGtkIcons(const std::vector<GtkStatusIcon*>& icons)
{
    // The lambda captures by reference, so the list has to live until the GTK thread has gone
    // through it.
    if (!icons.empty())
        RunOnGtkThread([&] {
            for (GtkStatusIcon* gtk : icons)
                DestroyGtkIcon(gtk);
        });
}

// Copies the fields that uFlags names into the record.
void ApplyFields(testing::TrayIcon& record, const NOTIFYICONDATAA& data)
{
    // Fields whose flag is not set keep their value, which lets NIM_MODIFY change the tip alone
    // and leave image and callback as they were.
    if (data.uFlags & NIF_MESSAGE)
        record.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON)
        record.icon = data.hIcon;
    if (data.uFlags & NIF_TIP)
        record.tip = Bounded(data.szTip, sizeof data.szTip);
    if (data.uFlags & NIF_INFO) {
        record.balloonTitle = Bounded(data.szInfoTitle, sizeof data.szInfoTitle);
        record.balloonText = Bounded(data.szInfo, sizeof data.szInfo);
        record.balloonTimeout = data.uTimeout;
        record.balloonFlags = data.dwInfoFlags;
        // The count only grows; from 1 on, LookOf shows the balloon in place of the tip.
        ++record.balloons;
    }
}

} // namespace

namespace testing {

void SetTrayHost(TrayHost host)
{
    std::lock_guard<std::mutex> call(CallMutex());
    // The GTK icons are gathered under the lock but destroyed after it is released: GTK's click
    // handlers take the same lock on their thread, so waiting for that thread while holding it
    // could block both.
    std::vector<GtkStatusIcon*> gone;
    {
        Lock lk(Mutex());
        for (Icon& icon : Tray().icons)
            if (icon.gtk)
                gone.push_back(icon.gtk);
        Tray().icons.clear();
        Tray().host = host;
    }
    DestroyGtkIcons(gone);
}

std::vector<TrayIcon> TrayIcons()
{
    Lock lk(Mutex());
    std::vector<TrayIcon> out;
    for (const Icon& icon : Tray().icons)
        out.push_back(icon.record);
    return out;
}

bool ClickTrayIcon(HWND owner, UINT id, UINT mouseMessage)
{
    // The icon stays while its signal runs: Shell_NotifyIcon waits for this.
    std::lock_guard<std::mutex> call(CallMutex());
    GtkStatusIcon* gtk = nullptr;
    {
        Lock lk(Mutex());
        const Icon* icon = FindIcon(owner, id);
        if (!icon)
            return false;
        gtk = icon->gtk;
    }
    // The two clicks GTK has signals for go through the real handlers. Other mouse messages, and
    // icons without a GTK side, go straight to PostClick.
    const char* signal = mouseMessage == WM_LBUTTONUP ? "activate"
        : mouseMessage == WM_RBUTTONUP                ? "popup-menu"
                                                      : nullptr;
    if (gtk && signal) {
        RunOnGtkThread([&] {
            // "popup-menu" takes a button and a time, here button 3, the right one; "activate"
            // takes no arguments.
            if (mouseMessage == WM_LBUTTONUP)
                g_signal_emit_by_name(gtk, signal);
            else
                g_signal_emit_by_name(gtk, signal, 3u, guint32(GDK_CURRENT_TIME));
        });
        return true;
    }
    PostClick(owner, id, mouseMessage);
    return true;
}

} // namespace testing

} // namespace platform::user

using namespace platform::user;

extern "C" BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data)
{
    if (!data || data->cbSize < offsetof(NOTIFYICONDATAA, szTip) + 64) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool useGtk = false;
    if (!HostRuns(&useGtk)) {
        // No notification area on this desktop.
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard<std::mutex> call(CallMutex());
    Lock lk(Mutex());
    TrayState& tray = Tray();
    Icon* icon = FindIcon(data->hWnd, data->uID);
    switch (message) {
    case NIM_ADD: {
        if (icon || !IsWindow(data->hWnd)) {
            SetLastErrorValue(icon ? ERROR_ALREADY_EXISTS : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        Icon added;
        added.record.owner = data->hWnd;
        added.record.id = data->uID;
        NOTIFYICONDATAA fields = *data;
        fields.uFlags &= ~NIF_INFO;
        ApplyFields(added.record, fields);
        if (data->uFlags & NIF_INFO)
            ApplyFields(added.record, *data);
        // The record is listed before its GTK icon exists; until that is made, its gtk pointer is
        // null.
        tray.icons.push_back(added);
        if (!useGtk)
            return TRUE;
        // A copy, since the lock is released before the GTK thread is asked to do its part.
        const testing::TrayIcon record = added.record;
        lk.unlock();
        const IconLook look = LookOf(record);
        GtkStatusIcon* gtk = nullptr;
        RunOnGtkThread([&] { gtk = CreateGtkIcon(record.owner, record.id, look); });
        lk.lock();
        // Found again by key, as the lock was released in between and older pointers into the
        // vector can no longer be relied on.
        if (Icon* still = FindIcon(record.owner, record.id))
            still->gtk = gtk;
        return TRUE;
    }
    case NIM_MODIFY: {
        if (!icon) {
            SetLastErrorValue(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        ApplyFields(icon->record, *data);
        GtkStatusIcon* gtk = icon->gtk;
        // Without a GTK side, as under the simulated host, changing the record is the whole job.
        if (!gtk)
            return TRUE;
        const testing::TrayIcon record = icon->record;
        lk.unlock();
        const IconLook look = LookOf(record);
        RunOnGtkThread([&] { UpdateGtkIcon(gtk, look); });
        return TRUE;
    }
    case NIM_DELETE: {
        if (!icon) {
            SetLastErrorValue(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        GtkStatusIcon* gtk = icon->gtk;
        // The pointer's distance from the start of the vector gives the index. The record goes
        // before the lock is released, so a click still under way finds nothing to post.
        tray.icons.erase(tray.icons.begin() + (icon - tray.icons.data()));
        lk.unlock();
        if (gtk)
            DestroyGtkIcons({ gtk });
        return TRUE;
    }
    // Both are accepted for a known icon and change nothing in its record.
    case NIM_SETFOCUS:
    case NIM_SETVERSION:
        if (!icon) {
            SetLastErrorValue(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        return TRUE;
    default:
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

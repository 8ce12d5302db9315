#include "user/gtk_bridge.h"
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::user {

namespace {
// Compact widgets, so that controls fit their dialog-unit rectangles.
const char* const DialogStyle = R"(
#dialog, #dialog * { font-family: Sans; font-size: 8pt; }
#dialog button { padding: 0px 4px; min-height: 0px; min-width: 0px; }
#dialog combobox button { padding: 0px 4px; min-height: 0px; }
#dialog checkbutton, #dialog radiobutton { padding: 0px; min-height: 0px; }
#dialog check, #dialog radio { min-width: 12px; min-height: 12px; margin: 0px 4px 0px 0px; }
#dialog scale { padding: 0px; min-height: 0px; }
#dialog scale slider { min-width: 10px; min-height: 10px; margin: -4px; }
#dialog frame > label { padding: 0px; }
)";

bool Headless()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(display && *display) && !(wayland && *wayland);
}
// GTK takes the user's locale for its texts, input methods and the like, but
// not for numbers: the programs read and write numbers as the Windows C
// runtime does, in the C locale, and other threads may be reading or writing
// them while GTK starts. So the categories are set one by one from the
// environment and LC_NUMERIC is never touched, instead of letting GTK set
// them all.
void TakeTheUsersLocaleButItsNumbers()
{
    gtk_disable_setlocale();
    for (int category : { LC_CTYPE, LC_COLLATE, LC_TIME, LC_MONETARY, LC_MESSAGES, LC_PAPER, LC_NAME, LC_ADDRESS,
             LC_TELEPHONE, LC_MEASUREMENT, LC_IDENTIFICATION })
        std::setlocale(category, "");
}
} // namespace

namespace {

// A piece of work for the GTK thread, and the messages its signals gave.
struct Request {
    const std::function<void()>* work = nullptr;
    struct Delivery {
        HWND hwnd;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Delivery> deliveries;
    bool done = false;
};

struct GtkThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    std::thread::id id;
    DWORD threadId = 0;
    GMainLoop* loop = nullptr;
    bool started = false;
    bool available = false;
    bool stopped = false;
    // Every thread that made GTK show, hide, realise or unrealise a widget.
    std::mutex seenMutex;
    std::set<DWORD> seen;
};

GtkThread& State()
{
    // Never destroyed: the thread may outlive the other statics at exit.
    static auto* state = new GtkThread;
    return *state;
}

std::atomic<uint64_t> g_Waits { 0 };

// The request the GTK thread is working on (set on the GTK thread only).
thread_local Request* t_serving = nullptr;

void NoteGtkUse()
{
    GtkThread& s = State();
    const DWORD self = GetCurrentThreadId();
    std::lock_guard<std::mutex> lk(s.seenMutex);
    s.seen.insert(self);
}

gboolean OnWidgetEmission(GSignalInvocationHint*, guint, const GValue*, gpointer)
{
    NoteGtkUse();
    return TRUE;
}

// Widgets come and go through these signals whoever makes them, so the
// record catches a GTK call on a wrong thread that bypassed RunOnGtkThread.
void WatchWidgetThreads()
{
    const GType widget = GTK_TYPE_WIDGET;
    g_type_class_unref(g_type_class_ref(widget));
    for (const char* signal : { "show", "hide", "realize", "unrealize" })
        if (const guint id = g_signal_lookup(signal, widget))
            g_signal_add_emission_hook(id, 0, OnWidgetEmission, nullptr, nullptr);
}

void GtkThreadMain()
{
    GtkThread& s = State();
    bool available = false;
    // This layer talks to X directly (SDL, the foreign preview windows).
    gdk_set_allowed_backends("x11,*");
    TakeTheUsersLocaleButItsNumbers();
    if (gtk_init_check(nullptr, nullptr)) {
        available = true;
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, DialogStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        WatchWidgetThreads();
        DropSentEventsOnGtk();
    }
    GMainLoop* loop = available ? g_main_loop_new(nullptr, FALSE) : nullptr;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        s.threadId = GetCurrentThreadId();
        s.available = available;
        s.loop = loop;
        s.started = true;
        s.stopped = !available;
    }
    s.changed.notify_all();
    if (!loop)
        return;
    g_main_loop_run(loop);
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        s.stopped = true;
        s.available = false;
    }
    s.changed.notify_all();
}

gboolean QuitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// At exit: the GTK thread ends its loop and is joined. Calls after this
// fail as without a display.
void StopGtkThread()
{
    GtkThread& s = State();
    GMainLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        if (!s.thread.joinable() || s.stopped || std::this_thread::get_id() == s.id)
            return;
        loop = s.loop;
    }
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, QuitLoop, loop, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    s.thread.join();
}

gboolean Serve(gpointer data)
{
    auto* request = static_cast<Request*>(data);
    Request* outer = t_serving;
    t_serving = request;
    (*request->work)();
    t_serving = outer;
    GtkThread& s = State();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        request->done = true;
    }
    s.changed.notify_all();
    return G_SOURCE_REMOVE;
}

} // namespace

bool GtkAvailable()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (Headless())
            return;
        GtkThread& s = State();
        s.thread = std::thread(GtkThreadMain);
        {
            std::unique_lock<std::mutex> lk(s.mutex);
            s.id = s.thread.get_id();
            s.changed.wait(lk, [&] { return s.started; });
        }
        if (!s.available) {
            s.thread.join();
            return;
        }
        std::atexit(StopGtkThread);
    });
    GtkThread& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.available;
}

bool IsGtkThread()
{
    GtkThread& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.started && s.id == std::this_thread::get_id();
}

bool RunOnGtkThread(const std::function<void()>& work)
{
    if (!GtkAvailable())
        return false;
    if (IsGtkThread()) {
        work();
        return true;
    }
    GtkThread& s = State();
    ++g_Waits;
    Request request;
    request.work = &work;
    {
        std::unique_lock<std::mutex> lk(s.mutex);
        if (s.stopped)
            return false;
        // Attached under the lock, so that the loop cannot stop between the
        // check and the attachment unnoticed.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, Serve, &request, nullptr);
        g_source_attach(source, nullptr);
        g_source_unref(source);
        s.changed.wait(lk, [&] { return request.done || s.stopped; });
        if (!request.done)
            return false;
    }
    for (const Request::Delivery& d : request.deliveries)
        SendMessageA(d.hwnd, d.msg, d.wParam, d.lParam);
    return true;
}

namespace {
gboolean RunPosted(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void DeletePosted(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}
} // namespace

bool PostToGtkThread(std::function<void()> work)
{
    if (!GtkAvailable())
        return false;
    GtkThread& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    if (s.stopped)
        return false;
    // The same priority as RunOnGtkThread's: GLib runs sources of one
    // priority in the order they were attached.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunPosted, new std::function<void()>(std::move(work)), DeletePosted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
}

void DeliverFromGtk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (t_serving)
        t_serving->deliveries.push_back({ hwnd, msg, wParam, lParam });
    else
        PostMessageA(hwnd, msg, wParam, lParam);
}

void GtkModalEnd::Finish(int result)
{
    // Notified under the lock: the waiter may return and destroy this at once.
    std::lock_guard<std::mutex> lk(m_Mutex);
    m_Done = true;
    m_Result = result;
    m_Changed.notify_all();
}

bool GtkModalEnd::Done()
{
    std::lock_guard<std::mutex> lk(m_Mutex);
    return m_Done;
}

int GtkModalEnd::Wait(int fallback)
{
    if (IsGtkThread()) {
        // Nothing of this layer opens modal GTK windows on the GTK thread;
        // should it, GTK's loop turns here until the end.
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_Mutex);
                if (m_Done)
                    return m_Result;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
    }
    GtkThread& s = State();
    std::unique_lock<std::mutex> lk(m_Mutex);
    while (!m_Done) {
        m_Changed.wait_for(lk, std::chrono::milliseconds(100));
        if (!m_Done) {
            std::lock_guard<std::mutex> state(s.mutex);
            if (s.stopped)
                return fallback;
        }
    }
    return m_Result;
}

namespace testing {

DWORD GtkThreadId()
{
    GtkThread& s = State();
    std::lock_guard<std::mutex> lk(s.mutex);
    return s.available ? s.threadId : 0;
}

uint64_t GtkThreadWaits()
{
    return g_Waits.load();
}

std::vector<DWORD> GtkThreadsSeen()
{
    GtkThread& s = State();
    std::lock_guard<std::mutex> lk(s.seenMutex);
    return std::vector<DWORD>(s.seen.begin(), s.seen.end());
}

} // namespace testing

std::string AnsiToUtf8(const char* text)
{
    if (!text || !*text)
        return std::string();
    const size_t length = std::strlen(text);
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0) > 0)
        return std::string(text, length);
    std::string out;
    out.reserve(length + length / 2);
    for (size_t i = 0; i < length;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t size = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
            : lead >= 0xF0 && lead <= 0xF4                                           ? 4
                                                                                     : 0;
        if (size > 0 && i + size <= length
            && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text + i, static_cast<int>(size), nullptr, 0) > 0) {
            out.append(text + i, size);
            i += size;
            continue;
        }
        WCHAR wide[2] = {};
        MultiByteToWideChar(1252, 0, text + i, 1, wide, 1);
        out += Utf16ToUtf8(wide);
        ++i;
    }
    return out;
}

std::string Utf16ToUtf8(const WCHAR* text)
{
    if (!text || !*text)
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

std::string Utf8ToAnsi(const std::string& text)
{
    return text;
}

} // namespace platform::user

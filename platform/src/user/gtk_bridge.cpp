#include "user/gtk_bridge.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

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
} // namespace

bool GtkAvailable()
{
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        if (Headless())
            return;
        // This layer talks to X directly (SDL, the foreign preview windows).
        gdk_set_allowed_backends("x11,*");
        available = gtk_init_check(nullptr, nullptr);
        if (!available)
            return;
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, DialogStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    });
    return available;
}

std::string AnsiToUtf8(const char* text)
{
    if (!text || !*text)
        return std::string();
    const int wide = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (wide <= 0)
        return text;
    std::basic_string<WCHAR> buffer(static_cast<size_t>(wide), 0);
    MultiByteToWideChar(CP_ACP, 0, text, -1, &buffer[0], wide);
    return Utf16ToUtf8(buffer.c_str());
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
    if (text.empty())
        return text;
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (wide <= 0)
        return text;
    std::basic_string<WCHAR> buffer(static_cast<size_t>(wide), 0);
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &buffer[0], wide);
    const int bytes = WideCharToMultiByte(CP_ACP, 0, buffer.c_str(), -1, nullptr, 0, "?", nullptr);
    if (bytes <= 0)
        return text;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, buffer.c_str(), -1, &out[0], bytes, "?", nullptr);
    out.resize(static_cast<size_t>(bytes - 1));
    return out;
}

} // namespace platform::user

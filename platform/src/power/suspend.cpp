// Suspend and hibernate through the login manager (org.freedesktop.login1 on
// the system bus), which decides whether this user may; and the monitor's
// power state from the DRM connectors. AEROLUME_NO_SUSPEND (set for every
// test) refuses all requests, so no test can put the machine to sleep.
#include "kernel/handles.h"
#include "system/adapters.h"
#include "system/test_hooks.h"

#include <powrprof.h>
#include <windows.h>

#include <gio/gio.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using platform::kernel::SetLastErrorValue;

std::mutex g_hookMutex;
platform::system::testing::PowerRequestHook g_hook;

DWORD ErrorOfDbus(const GError* error)
{
    if (!error)
        return ERROR_GEN_FAILURE;
    gchar* remote = g_dbus_error_get_remote_error(error);
    const std::string name = remote ? remote : "";
    g_free(remote);
    if (name == "org.freedesktop.DBus.Error.AccessDenied"
        || name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"
        || name == "org.freedesktop.login1.OperationInProgress")
        return ERROR_PRIVILEGE_NOT_HELD;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.UnknownMethod"
        || name == "org.freedesktop.DBus.Error.NotSupported" || name.empty())
        return ERROR_NOT_SUPPORTED;
    return ERROR_GEN_FAILURE;
}

// Asks the login manager whether it may ("CanSuspend"), then to do it
// ("Suspend"), without an interactive authorisation prompt. 0 or a Win32 error.
DWORD AskLoginManager(const std::string& method)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return ERROR_NOT_SUPPORTED; // no system bus: no login manager to ask
    }
    auto call = [&](const std::string& name, GVariant* args, const GVariantType* reply) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", name.c_str(), args, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    };
    DWORD result = 0;
    if (GVariant* can = call("Can" + method, nullptr, G_VARIANT_TYPE("(s)"))) {
        const gchar* answer = nullptr;
        g_variant_get(can, "(&s)", &answer);
        const std::string a = answer ? answer : "";
        if (a == "na")
            result = ERROR_NOT_SUPPORTED;
        else if (a != "yes")
            result = ERROR_PRIVILEGE_NOT_HELD; // "no", or "challenge" (would need a password prompt)
        g_variant_unref(can);
    } else {
        result = ErrorOfDbus(error);
        g_clear_error(&error);
    }
    if (result == 0) {
        if (GVariant* done = call(method, g_variant_new("(b)", FALSE), nullptr))
            g_variant_unref(done);
        else {
            result = ErrorOfDbus(error);
            g_clear_error(&error);
        }
    }
    g_object_unref(bus);
    return result;
}

BOOL Request(const std::string& method)
{
    platform::system::testing::PowerRequestHook hook;
    {
        std::lock_guard<std::mutex> lk(g_hookMutex);
        hook = g_hook;
    }
    DWORD error = 0;
    if (hook)
        error = DWORD(hook(method));
    else if (const char* off = std::getenv("AEROLUME_NO_SUSPEND"); off && *off && std::strcmp(off, "0") != 0)
        error = ERROR_PRIVILEGE_NOT_HELD; // test runs: refused as for a user without the right
    else
        error = AskLoginManager(method);
    if (error) {
        SetLastErrorValue(error);
        return FALSE;
    }
    return TRUE;
}

} // namespace

namespace platform::system::testing {
void SetPowerRequestHook(PowerRequestHook hook)
{
    std::lock_guard<std::mutex> lk(g_hookMutex);
    g_hook = std::move(hook);
}
} // namespace platform::system::testing

extern "C" {

BOOLEAN WINAPI SetSuspendState(BOOLEAN bHibernate, BOOLEAN, BOOLEAN)
{
    return Request(bHibernate ? "Hibernate" : "Suspend") ? TRUE : FALSE;
}

BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL)
{
    return Request(fSuspend ? "Suspend" : "Hibernate");
}

BOOL WINAPI GetDevicePowerState(HANDLE hDevice, BOOL* pfOn)
{
    if (!hDevice || hDevice == INVALID_HANDLE_VALUE || !platform::kernel::LookupHandle(hDevice)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!pfOn) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A display counts as off when every connected output is in a DPMS
    // power-saving state; outputs that say nothing leave it on.
    const std::string drm = platform::system::SysfsRoot() + "/class/drm";
    bool anyConnected = false, anyOn = false;
    if (DIR* d = opendir(drm.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.compare(0, 4, "card") != 0 || n.find('-') == std::string::npos)
                continue;
            std::string status, dpms;
            if (!platform::system::ReadFirstLine(drm + "/" + n + "/status", status) || status != "connected")
                continue;
            anyConnected = true;
            if (!platform::system::ReadFirstLine(drm + "/" + n + "/dpms", dpms) || dpms == "On")
                anyOn = true;
        }
        closedir(d);
    }
    *pfOn = (!anyConnected || anyOn) ? TRUE : FALSE;
    return TRUE;
}
}

// Power status from /sys/class/power_supply; power-setting notifications are
// registered but this platform never sends any.
#include "user/test_hooks.h"
#include "user/user_internal.h"

#include "kernel/handles.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

namespace platform::user {

using platform::kernel::SetLastErrorValue;

namespace {

// Shared by the status query and the test hook, so both hold Mutex() while they touch it. The
// string is allocated once and never freed, which keeps it usable during static destruction.
std::string& PowerRoot()
{
    static auto* root = new std::string("/sys/class/power_supply");
    return *root;
}

// Fails only when the file cannot be opened. An empty file succeeds with an empty string, so a
// caller that needs content has to check for it.
bool ReadLine(const std::string& path, std::string& out)
{
    std::ifstream f(path);
    if (!f)
        return false;
    std::getline(f, out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return true;
}

// The whole line must be one decimal number: "85" gives 85, while "85%" or an empty line fails. On
// failure out is left alone, so a default set by the caller survives.
bool ReadNumber(const std::string& path, long long& out)
{
    std::string s;
    if (!ReadLine(path, s) || s.empty())
        return false;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end)
        return false;
    out = v;
    return true;
}

// The address of a heap copy of this is the HPOWERNOTIFY handed to the application.
struct Registration {
    HANDLE recipient;
    GUID setting;
};

// The live handles, guarded by Mutex(). Membership here is what makes a handle valid.
std::set<Registration*>& Registrations()
{
    static auto* s = new std::set<Registration*>;
    return *s;
}

} // namespace

namespace testing {
void SetPowerSupplyRoot(const std::string& path)
{
    Lock lk(Mutex());
    PowerRoot() = path;
}
} // namespace testing

} // namespace platform::user

using namespace platform::user;
using platform::kernel::SetLastErrorValue;

extern "C" {

// Scans the supply directory once, adding up all system batteries, then turns the totals into one
// status. A directory that cannot be opened counts as having no battery and reports mains power.
BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS st)
{
    if (!st) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string root;
    {
        // Copied under the lock so that the file reads below run without holding it.
        Lock lk(Mutex());
        root = PowerRoot();
    }
    bool anyMains = false, mainsOnline = false, anyBattery = false, charging = false;
    long long capacitySum = 0, batteries = 0;
    long long energyNow = 0, energyFull = 0, powerNow = 0;
    bool haveEnergy = true;
    if (DIR* d = opendir(root.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string dir = root + "/" + name + "/";
            std::string type;
            if (!ReadLine(dir + "type", type))
                continue;
            if (type == "Mains") {
                anyMains = true;
                long long online = 0;
                if (ReadNumber(dir + "online", online) && online)
                    mainsOnline = true;
            } else if (type == "Battery") {
                // A battery without a "present" file counts as present.
                long long present = 1;
                ReadNumber(dir + "present", present);
                std::string scope;
                if (ReadLine(dir + "scope", scope) && scope == "Device")
                    continue; // a mouse or headset battery, not the system's
                if (!present)
                    continue;
                anyBattery = true;
                long long cap = -1;
                // A battery with no readable capacity stays out of both sum and count, so it does
                // not pull the average down.
                if (ReadNumber(dir + "capacity", cap)) {
                    capacitySum += std::clamp<long long>(cap, 0, 100);
                    ++batteries;
                }
                std::string status;
                if (ReadLine(dir + "status", status) && status == "Charging")
                    charging = true;
                long long en = 0, ef = 0, pn = 0;
                // Either a full energy set or a full charge set will do. Dividing amount by rate
                // gives hours in both cases.
                bool okE = (ReadNumber(dir + "energy_now", en) && ReadNumber(dir + "energy_full", ef)
                               && ReadNumber(dir + "power_now", pn))
                    || (ReadNumber(dir + "charge_now", en) && ReadNumber(dir + "charge_full", ef)
                        && ReadNumber(dir + "current_now", pn));
                if (okE) {
                    energyNow += en;
                    energyFull += ef;
                    // Only the size of the rate matters, so a negative reading is turned positive.
                    powerNow += pn < 0 ? -pn : pn;
                } else {
                    // One battery without readings makes the totals incomplete, so no time is
                    // given for the whole system.
                    haveEnergy = false;
                }
            }
        }
        closedir(d);
    }
    std::memset(st, 0, sizeof(*st));
    if (!anyBattery) {
        // A desktop: mains power unless the supplies say otherwise.
        st->ACLineStatus = (anyMains && !mainsOnline) ? AC_LINE_OFFLINE : AC_LINE_ONLINE;
        st->BatteryFlag = BATTERY_FLAG_NO_BATTERY;
        st->BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
        st->BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
        st->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
        return TRUE;
    }
    // With no mains supply listed, a charging battery is taken as proof of external power.
    st->ACLineStatus
        = anyMains ? (mainsOnline ? AC_LINE_ONLINE : AC_LINE_OFFLINE) : (charging ? AC_LINE_ONLINE : AC_LINE_OFFLINE);
    // A plain integer mean: 80 and 45 give 62.
    int percent = batteries ? static_cast<int>(capacitySum / batteries) : -1;
    st->BatteryLifePercent = percent < 0 ? BATTERY_PERCENTAGE_UNKNOWN : static_cast<BYTE>(percent);
    // Zero stays for the middle range, 33 to 66 percent; 5 to 32 is low, and 0 to 4 is both low
    // and critical.
    BYTE flag = 0;
    if (percent < 0)
        flag = BATTERY_FLAG_UNKNOWN;
    else if (percent > 66)
        flag = BATTERY_FLAG_HIGH;
    else if (percent < 5)
        flag = BATTERY_FLAG_LOW | BATTERY_FLAG_CRITICAL;
    else if (percent < 33)
        flag = BATTERY_FLAG_LOW;
    if (charging && flag != BATTERY_FLAG_UNKNOWN)
        flag |= BATTERY_FLAG_CHARGING;
    st->BatteryFlag = flag;
    st->BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
    st->BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    // Time left is known only while discharging at a measured rate.
    if (haveEnergy && powerNow > 0 && st->ACLineStatus == AC_LINE_OFFLINE) {
        // Hours become seconds, multiplying first to keep the fraction: 30000000 left at a rate of
        // 15000000 gives 7200.
        st->BatteryLifeTime = static_cast<DWORD>(energyNow * 3600 / powerNow);
        st->BatteryFullLifeTime = static_cast<DWORD>(energyFull * 3600 / powerNow);
    }
    return TRUE;
}

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting, DWORD flags)
{
    if (!setting || !recipient || flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(static_cast<HWND>(recipient))) {
        SetLastErrorValue(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Lock lk(Mutex());
    auto* r = new Registration { recipient, *setting };
    Registrations().insert(r);
    return r;
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY h)
{
    Lock lk(Mutex());
    auto* r = static_cast<Registration*>(h);
    // The erase compares only the pointer value, so a null, unknown or already released handle
    // fails here without being dereferenced.
    if (!Registrations().erase(r)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete r;
    return TRUE;
}

} // extern "C"

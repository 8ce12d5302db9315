// GetCurrentPowerPolicies from the login manager's configuration: its idle
// action and delay are the idle (sleep) policy, its key and lid handling the
// global policy. Linux has one policy for mains and battery, so Ac and Dc
// agree. The display timeout is the window layer's power-off timeout.
#include "kernel/handles.h"
#include "system/test_hooks.h"

#include <powrprof.h>
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::kernel::SetLastErrorValue;

// Guards g_configRoot, which SetConfigRoot may replace while another thread reads it.
std::mutex g_configMutex;
// Put in front of each path that LoginSettings looks at, so tests can supply their own
// configuration tree.
std::string g_configRoot;

std::string ConfigRoot()
{
    std::lock_guard<std::mutex> lk(g_configMutex);
    // The copy is made while the lock is held, so callers can use the result without it.
    return g_configRoot;
}

bool Exists(const std::string& path)
{
    struct stat st;
    // stat follows links and does not tell files from folders: either counts as existing, a
    // dangling link does not.
    return ::stat(path.c_str(), &st) == 0;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // have for non-ASCII bytes.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Reads the [Login] section's assignments; later files override earlier ones.
void ReadLoginConf(const std::string& path, std::map<std::string, std::string>& keys)
{
    // A file that cannot be opened yields no lines and leaves keys as they were, so the caller
    // need not check for it first.
    std::ifstream f(path);
    std::string line, section;
    while (std::getline(f, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[') {
            // Stays in force until the next header. Assignments before the first header belong to
            // no section and are dropped.
            section = line;
            continue;
        }
        // Only the first '=' separates, so a value may contain more of them.
        const size_t eq = line.find('=');
        if (section != "[Login]" || eq == std::string::npos)
            continue;
        // An empty value is stored too and replaces one from an earlier file; Get then answers
        // with the default, so "IdleAction=" resets the key.
        keys[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
}

// The full paths of the .conf files in a folder, sorted; empty when the folder cannot be opened.
std::vector<std::string> DropIns(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The length test protects the subtraction and also leaves out a file named just
            // ".conf".
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0)
                files.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The login manager's settings, or nothing when this system has none (no
// systemd and no configuration).
std::optional<std::map<std::string, std::string>> LoginSettings()
{
    const std::string root = ConfigRoot();
    const std::string main = root + "/etc/systemd/logind.conf";
    const std::vector<std::string> dropInDirs = { root + "/usr/lib/systemd/logind.conf.d",
        root + "/run/systemd/logind.conf.d", root + "/etc/systemd/logind.conf.d" };
    std::vector<std::string> dropIns;
    for (const auto& d : dropInDirs)
        for (auto& f : DropIns(d))
            dropIns.push_back(std::move(f));
    // A running systemd without any configuration file still counts: the map is then empty and the
    // callers' defaults apply.
    if (!Exists(main) && dropIns.empty() && !Exists(root + "/run/systemd/system"))
        return std::nullopt;
    std::map<std::string, std::string> keys;
    // Read before the drop-ins, since each later file overwrites the keys it sets again.
    ReadLoginConf(main, keys);
    // Drop-ins apply in file-name order whatever folder they are in.
    std::sort(dropIns.begin(), dropIns.end(), [](const std::string& a, const std::string& b) {
        // Compares what follows the last slash. 20-b.conf in /usr/lib is thus read after 10-a.conf
        // in /etc and wins where both set a key.
        return a.substr(a.rfind('/') + 1) < b.substr(b.rfind('/') + 1);
    });
    for (const auto& f : dropIns)
        ReadLoginConf(f, keys);
    return keys;
}

// A systemd time span ("30min", "1h 30min", "90", "infinity") in seconds;
// nothing for text it cannot read.
std::optional<uint64_t> ParseTimeSpan(const std::string& text)
{
    static const std::pair<const char*, double> units[]
        = { { "usec", 1e-6 }, { "us", 1e-6 }, { "msec", 1e-3 }, { "ms", 1e-3 }, { "seconds", 1 }, { "second", 1 },
              { "sec", 1 }, { "s", 1 }, { "minutes", 60 }, { "minute", 60 }, { "min", 60 }, { "m", 60 },
              { "hours", 3600 }, { "hour", 3600 }, { "hr", 3600 }, { "h", 3600 }, { "days", 86400 }, { "day", 86400 },
              { "d", 86400 }, { "weeks", 604800 }, { "week", 604800 }, { "w", 604800 } };
    // Gives the same empty result as unreadable text; GetCurrentPowerPolicies takes both as a
    // delay that never ends.
    if (text == "infinity")
        return std::nullopt;
    double total = 0;
    size_t i = 0;
    bool any = false;
    // Each round reads one number with its optional unit and adds it to the total: "1h 30min" is
    // 3600 + 1800 = 5400.
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == text.size())
            break;
        size_t start = i;
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
            ++i;
        // No digit or point where a number must start, as in "min" or "-5", rejects the whole
        // text, including parts already added.
        if (start == i)
            return std::nullopt;
        const double value = std::strtod(text.substr(start, i - start).c_str(), nullptr);
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t unitStart = i;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
            ++i;
        const std::string unit = text.substr(unitStart, i - unitStart);
        // 0 marks an unknown unit, which is rejected below; a number without a unit counts as
        // seconds. Units must match a whole table entry, including case.
        double factor = unit.empty() ? 1 : 0;
        for (const auto& [name, f] : units)
            if (unit == name)
                factor = f;
        if (factor == 0)
            return std::nullopt;
        total += value * factor;
        any = true;
    }
    // Text without any number gives nothing, and the upper bound keeps the result within the 32
    // bits of the caller's timeout field.
    if (!any || total > 0xFFFFFFFFu)
        return std::nullopt;
    // Fractions of a second are cut off: "1500ms" gives 1.
    return uint64_t(total);
}

// Maps a logind action word to the nearest Windows action. The variants that sleep first all
// become sleep, and the comparison is exact, including case.
POWER_ACTION ActionOf(const std::string& action)
{
    if (action == "suspend" || action == "hybrid-sleep" || action == "suspend-then-hibernate")
        return PowerActionSleep;
    if (action == "hibernate")
        return PowerActionHibernate;
    if (action == "poweroff" || action == "halt")
        return PowerActionShutdownOff;
    if (action == "reboot" || action == "kexec")
        return PowerActionShutdownReset;
    return PowerActionNone; // "ignore", "lock", and anything unknown
}

POWER_ACTION_POLICY PolicyOf(POWER_ACTION action)
{
    POWER_ACTION_POLICY p {};
    p.Action = action;
    // The flags describe how an action is carried out, so a policy without an action has none.
    p.Flags = action == PowerActionNone ? 0 : POWER_ACTION_QUERY_ALLOWED | POWER_ACTION_UI_ALLOWED;
    return p;
}

std::string Get(const std::map<std::string, std::string>& keys, const char* key, const char* fallback)
{
    auto it = keys.find(key);
    // An empty value counts as unset and gives the fallback.
    return it == keys.end() || it->second.empty() ? fallback : it->second;
}

} // namespace

namespace platform::system::testing {
void SetConfigRoot(const std::string& path)
{
    // Takes effect with the next GetCurrentPowerPolicies call, as the settings are read afresh
    // each time and not cached.
    std::lock_guard<std::mutex> lk(g_configMutex);
    g_configRoot = path;
}
} // namespace platform::system::testing

extern "C" BOOLEAN WINAPI GetCurrentPowerPolicies(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy)
{
    // Read before the pointers are looked at: a caller that passes two nulls still learns whether
    // there are settings.
    const auto keys = LoginSettings();
    if (!keys) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (policy) {
        // Fields not set below are reported as 0.
        std::memset(policy, 0, sizeof *policy);
        USER_POWER_POLICY& u = policy->user;
        u.Revision = 1;
        const POWER_ACTION idle = ActionOf(Get(*keys, "IdleAction", "ignore"));
        const auto delay = ParseTimeSpan(Get(*keys, "IdleActionSec", "30min"));
        // Without an action, or with an endless delay, the computer never
        // goes to sleep on its own.
        const ULONG idleTimeout = idle == PowerActionNone || !delay ? 0 : ULONG(*delay);
        // The action follows the timeout, so the two cannot disagree. With IdleAction=suspend and
        // IdleActionSec=infinity the timeout is 0 and the action is none; with the default delay
        // of 30min it is sleep after 1800 seconds.
        u.IdleAc = u.IdleDc = PolicyOf(idleTimeout ? idle : PowerActionNone);
        u.IdleTimeoutAc = u.IdleTimeoutDc = idleTimeout;
        u.IdleSensitivityAc = u.IdleSensitivityDc = 90;
        u.MaxSleepAc = u.MaxSleepDc = PowerSystemHibernate;
        int videoTimeout = 0;
        // A failed query or a negative answer becomes 0; a negative number would turn into a huge
        // timeout when converted to ULONG.
        if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &videoTimeout, 0) || videoTimeout < 0)
            videoTimeout = 0;
        u.VideoTimeoutAc = u.VideoTimeoutDc = ULONG(videoTimeout);
        MACHINE_POWER_POLICY& m = policy->mach;
        m.Revision = 1;
        m.MinSleepAc = m.MinSleepDc = PowerSystemSleeping1;
        m.ReducedLatencySleepAc = m.ReducedLatencySleepDc = PowerSystemSleeping1;
    }
    if (global) {
        std::memset(global, 0, sizeof *global);
        GLOBAL_USER_POWER_POLICY& g = global->user;
        g.Revision = 1;
        g.PowerButtonAc = g.PowerButtonDc = PolicyOf(ActionOf(Get(*keys, "HandlePowerKey", "poweroff")));
        g.SleepButtonAc = g.SleepButtonDc = PolicyOf(ActionOf(Get(*keys, "HandleSuspendKey", "suspend")));
        // Kept in a variable because it is both the battery policy and the fallback for mains
        // power.
        const std::string lid = Get(*keys, "HandleLidSwitch", "suspend");
        g.LidCloseDc = PolicyOf(ActionOf(lid));
        // Without a setting of its own, mains power follows HandleLidSwitch: if that is "ignore",
        // closing the lid does nothing on either supply.
        g.LidCloseAc = PolicyOf(ActionOf(Get(*keys, "HandleLidSwitchExternalPower", lid.c_str())));
        global->mach.Revision = 1;
        global->mach.LidOpenWakeAc = global->mach.LidOpenWakeDc = PowerSystemSleeping3;
    }
    return TRUE;
}

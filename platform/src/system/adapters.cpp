// Display adapters from /sys/class/drm: the PCI ids of each card, its kernel
// driver, its connected outputs and, where the driver reports it (amdgpu),
// its video memory. Other kernel drivers publish no memory figure; for them
// the GL driver's own report counts (Mesa's renderer query, NVIDIA's and
// ATI's memory extensions). A figure is never guessed from PCI aperture
// sizes, which say nothing about the memory behind them.
#include "system/adapters.h"
#include "system/test_hooks.h"
#include "d3d9/adapter.h"
#include "kernel/files_internal.h"

#include <dirent.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace platform::system {

namespace {

// Overrides shared by the root lookups and the testing setters. Each access takes `mutex`. An
// empty string means that no root was set, and an empty `fakeGL` means that the real GL driver is
// asked.
struct Roots {
    std::mutex mutex;
    std::string sysfs, procfs;
    std::optional<GLMemoryReport> fakeGL;
};

Roots& TheRoots()
{
    // Allocated once and never freed, so it stays usable even for code that runs during static
    // destruction.
    static auto* r = new Roots;
    return *r;
}

// The first non-empty source wins: the root set by a test, then the environment variable, then the
// fallback. The environment is read on each call, so a later change of it takes effect.
std::string RootFrom(const std::string& set, const char* env, const char* fallback)
{
    if (!set.empty())
        return set;
    const char* e = std::getenv(env);
    return e && *e ? std::string(e) : std::string(fallback);
}

// A folder that can't be opened gives an empty list, the same as an empty folder. The names are
// sorted because readdir promises no order.
std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(std::move(n));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "card12" -> 12; connectors ("card0-DP-1") and render nodes give -1.
long CardNumber(const std::string& name)
{
    // Five characters is the least that leaves a digit after "card"; a bare "card" is no card.
    if (name.size() < 5 || name.compare(0, 4, "card") != 0)
        return -1;
    long n = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        n = n * 10 + (name[i] - '0');
        // Checked after each digit, so a long run of digits can't overflow `n`: "card100000" is
        // accepted, "card100001" gives -1.
        if (n > 100000)
            return -1;
    }
    return n;
}

// An unknown vendor gives an empty string, and the description then drops the space after it too.
std::string VendorName(uint16_t vendor)
{
    switch (vendor) {
    case 0x1002:
        return "AMD";
    case 0x10DE:
        return "NVIDIA";
    case 0x8086:
        return "Intel";
    case 0x1AF4:
        return "Red Hat";
    case 0x15AD:
        return "VMware";
    case 0x1234:
        return "QEMU";
    default:
        return "";
    }
}

// The entry that keeps the adapter list from being empty when no PCI card was found.
DisplayAdapter SoftwareAdapter()
{
    DisplayAdapter a;
    a.bootVga = true;
    a.description = "Aerolume Software Display Adapter";
    a.pnpDeviceId = "ROOT\\DISPLAY\\0000";
    return a;
}

} // namespace

// Matches a case-sensitive substring, since renderer strings carry more text around the name, as
// in "llvmpipe (LLVM ...)".
bool IsSoftwareRenderer(const std::string& renderer)
{
    static const char* const software[] = { "llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader" };
    for (const char* s : software)
        if (renderer.find(s) != std::string::npos)
            return true;
    return false;
}

// Takes the first source with a figure above zero, in the order Mesa, NVIDIA, ATI; a reported zero
// counts as no figure. A software renderer gets none, as it has no video memory of its own.
GLVideoMemory VideoMemoryFromGL(const GLMemoryReport& r)
{
    GLVideoMemory m;
    if (IsSoftwareRenderer(r.renderer))
        return m;
    constexpr uint64_t KiB = 1024, MiB = 1024 * 1024;
    if (r.mesaVideoMemoryMB && *r.mesaVideoMemoryMB > 0) {
        m.total = *r.mesaVideoMemoryMB * MiB;
    } else if (r.nvxDedicatedKB && *r.nvxDedicatedKB > 0) {
        m.total = *r.nvxDedicatedKB * KiB;
        // Used memory is derived only when the available figure does not exceed the dedicated one,
        // so the difference can't fall below zero. With 8388608 KB dedicated and 6291456 KB
        // available, 2097152 KB (2 GiB) are in use.
        if (r.nvxAvailableKB && *r.nvxAvailableKB <= *r.nvxDedicatedKB)
            m.used = (*r.nvxDedicatedKB - *r.nvxAvailableKB) * KiB;
    } else if (r.atiTextureFreeKB && *r.atiTextureFreeKB > 0) {
        // This source tells only what is free, so there is nothing to subtract it from and `used`
        // stays unset.
        m.total = *r.atiTextureFreeKB * KiB;
    }
    return m;
}

// A report set by a test wins. The lock is released before the GL driver is queried, so a slow
// query does not hold up the root lookups. A failed query gives an empty report.
GLMemoryReport QueryGLMemoryReport()
{
    {
        std::lock_guard<std::mutex> lk(TheRoots().mutex);
        if (TheRoots().fakeGL)
            return *TheRoots().fakeGL;
    }
    platform::d3d9::GLLimits limits;
    if (!platform::d3d9::QueryGLLimits(&limits))
        return {};
    return limits.memory;
}

std::string SysfsRoot()
{
    std::lock_guard<std::mutex> lk(TheRoots().mutex);
    return RootFrom(TheRoots().sysfs, "AEROLUME_SYSFS_ROOT", "/sys");
}

std::string ProcfsRoot()
{
    std::lock_guard<std::mutex> lk(TheRoots().mutex);
    return RootFrom(TheRoots().procfs, "AEROLUME_PROCFS_ROOT", "/proc");
}

bool ReadFirstLine(const std::string& path, std::string& out)
{
    // The roots may be set from the environment: whatever lies there, only
    // the start of a regular file is read.
    constexpr size_t kMaxLineBytes = 64 * 1024; // a page of /sys, however large pages are
    std::string text, why;
    // A missing file is an ordinary answer, since many attributes exist for some drivers only, so
    // it is not logged. `errno` must be read before any other call can change it.
    if (!platform::kernel::ReadRegularFileStart(path, kMaxLineBytes, text, &why)) {
        if (errno != ENOENT && errno != ENOTDIR)
            std::fprintf(stderr, "system: %s refused: %s\n", path.c_str(), why.c_str());
        return false;
    }
    out = text.substr(0, text.find('\n'));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return true;
}

// Succeeds only when the whole line is one number, and leaves `out` alone otherwise. A leading
// sign is refused up front because strtoull would accept "-1" and wrap it to a huge value.
bool ReadUnsigned(const std::string& path, uint64_t& out)
{
    std::string s;
    if (!ReadFirstLine(path, s) || s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix decide: "0x1002" gives 4098 and "256" is decimal. `errno` is cleared
    // first because strtoull sets it on overflow but does not reset it on success.
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || end == s.c_str() || *end)
        return false;
    out = v;
    return true;
}

// Lists the cards with the boot display first and the rest by card number. The result holds at
// least one entry, which callers rely on when they index it.
std::vector<DisplayAdapter> ListDisplayAdapters()
{
    const std::string drm = SysfsRoot() + "/class/drm";
    std::vector<std::pair<long, std::string>> cards;
    const auto names = ListDir(drm);
    for (const auto& n : names)
        if (long k = CardNumber(n); k >= 0)
            cards.emplace_back(k, n);
    // Sorts by number, because the name order from ListDir puts "card10" before "card2".
    std::sort(cards.begin(), cards.end());

    std::vector<DisplayAdapter> out;
    for (const auto& [number, card] : cards) {
        const std::string dev = drm + "/" + card + "/device/";
        uint64_t vendor = 0, device = 0;
        // Only PCI devices carry the ids the PNP device id is made of.
        if (!ReadUnsigned(dev + "vendor", vendor) || !ReadUnsigned(dev + "device", device) || vendor > 0xFFFF
            || device > 0xFFFF)
            continue;
        DisplayAdapter a;
        a.card = card;
        a.vendorId = uint16_t(vendor);
        a.deviceId = uint16_t(device);
        uint64_t v = 0;
        if (ReadUnsigned(dev + "subsystem_vendor", v) && v <= 0xFFFF)
            a.subVendorId = uint16_t(v);
        if (ReadUnsigned(dev + "subsystem_device", v) && v <= 0xFFFF)
            a.subDeviceId = uint16_t(v);
        if (ReadUnsigned(dev + "revision", v) && v <= 0xFF)
            a.revision = uint8_t(v);
        // A card without a "boot_vga" file counts as not being the boot display.
        a.bootVga = ReadUnsigned(dev + "boot_vga", v) && v == 1;
        char link[512];
        // readlink adds no terminator, so one byte is kept back for it. The last component of the
        // target is the driver's name: ".../drivers/amdgpu" gives "amdgpu". Without a link the
        // name stays empty.
        ssize_t len = readlink((dev + "driver").c_str(), link, sizeof link - 1);
        if (len > 0) {
            link[len] = 0;
            const char* slash = std::strrchr(link, '/');
            a.driver = slash ? slash + 1 : link;
        }
        for (const auto& n : names)
            if (n.size() > card.size() + 1 && n.compare(0, card.size() + 1, card + "-") == 0) {
                // The dash in the compared prefix keeps "card1" from counting the outputs of
                // "card10", such as "card10-DP-1".
                std::string status;
                if (ReadFirstLine(drm + "/" + n + "/status", status) && status == "connected")
                    ++a.connectedOutputs;
            }
        uint64_t bytes = 0;
        // A total of zero is treated as no figure, which leaves the first adapter open to the GL
        // fallback below.
        if (ReadUnsigned(dev + "mem_info_vram_total", bytes) && bytes > 0) {
            a.videoMemory = bytes;
            if (ReadUnsigned(dev + "mem_info_vram_used", bytes))
                a.videoMemoryUsed = bytes;
        }
        if (ReadUnsigned(dev + "mem_info_gtt_total", bytes) && bytes > 0)
            a.sharedMemory = bytes;
        const std::string vendorName = VendorName(a.vendorId);
        char text[128];
        // Gives for example "Intel Display Adapter 8086:1234 (i915)". snprintf cuts an overlong
        // driver name to fit the buffer.
        std::snprintf(text, sizeof text, "%s%sDisplay Adapter %04X:%04X%s%s%s", vendorName.c_str(),
            vendorName.empty() ? "" : " ", unsigned(a.vendorId), unsigned(a.deviceId), a.driver.empty() ? "" : " (",
            a.driver.c_str(), a.driver.empty() ? "" : ")");
        a.description = text;
        char pnp[96];
        // SUBSYS puts the subsystem device before its vendor: device 0001 of vendor 1043 becomes
        // "SUBSYS_00011043".
        std::snprintf(pnp, sizeof pnp, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", unsigned(a.vendorId),
            unsigned(a.deviceId), unsigned(a.subDeviceId), unsigned(a.subVendorId), unsigned(a.revision));
        a.pnpDeviceId = pnp;
        out.push_back(std::move(a));
    }
    if (out.empty())
        out.push_back(SoftwareAdapter());
    else // the firmware's boot display is the primary adapter
        std::stable_partition(out.begin(), out.end(), [](const DisplayAdapter& a) { return a.bootVga; });
    // GL draws on the primary adapter: where its kernel driver gives no
    // figure, the GL driver's counts.
    if (!out[0].videoMemory) {
        // Reached only when the first adapter has no figure, so the GL driver is not queried
        // otherwise.
        const GLVideoMemory gl = VideoMemoryFromGL(QueryGLMemoryReport());
        out[0].videoMemory = gl.total;
        out[0].videoMemoryUsed = gl.used;
    }
    return out;
}

// Scans the adapters anew on each call. Zero means that the memory size is unknown.
uint64_t VideoMemoryForMonitor(size_t monitor)
{
    const auto adapters = ListDisplayAdapters();
    return adapters[AdapterIndexForMonitor(monitor, adapters)].videoMemory.value_or(0);
}

// Hands out monitors to adapters in list order, by their connected outputs. With outputs 2, 0 and
// 1, monitors 0 and 1 belong to adapter 0 and monitor 2 to adapter 2. A monitor beyond the last
// output falls back to adapter 0.
size_t AdapterIndexForMonitor(size_t monitor, const std::vector<DisplayAdapter>& adapters)
{
    size_t first = 0;
    for (size_t i = 0; i < adapters.size(); ++i) {
        if (monitor < first + adapters[i].connectedOutputs)
            return i;
        first += adapters[i].connectedOutputs;
    }
    return 0;
}

std::vector<DisplayMonitor> ListDisplayMonitors(const std::vector<DisplayAdapter>& adapters)
{
    std::vector<DisplayMonitor> out;
    DISPLAY_DEVICEA dd {};
    dd.cb = sizeof dd;
    for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &dd, 0); ++i) {
        if (!(dd.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) || (dd.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER))
            continue;
        DEVMODEA mode {};
        mode.dmSize = sizeof mode;
        if (!EnumDisplaySettingsA(dd.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
            continue;
        const LONG left = mode.dmPosition.x, top = mode.dmPosition.y;
        RECT r { left, top, left + LONG(mode.dmPelsWidth), top + LONG(mode.dmPelsHeight) };
        DisplayMonitor m;
        // The handle is null when no monitor meets the rectangle; the entry is still listed.
        m.handle = MonitorFromRect(&r, MONITOR_DEFAULTTONULL);
        m.deviceName = dd.DeviceName;
        m.primary = (dd.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        // `out.size()` is this monitor's position among those kept, so skipped display devices do
        // not shift the mapping to adapters.
        m.adapter = AdapterIndexForMonitor(out.size(), adapters);
        out.push_back(std::move(m));
        dd = {};
        dd.cb = sizeof dd;
    }
    return out;
}

namespace testing {

// Takes effect from the next lookup on; an empty path brings back the environment variable or the
// default.
void SetSysfsRoot(const std::string& path)
{
    std::lock_guard<std::mutex> lk(TheRoots().mutex);
    TheRoots().sysfs = path;
}

void SetProcfsRoot(const std::string& path)
{
    std::lock_guard<std::mutex> lk(TheRoots().mutex);
    TheRoots().procfs = path;
}

// An empty optional brings back the query of the real GL driver.
void SetGLMemoryReport(const std::optional<GLMemoryReport>& report)
{
    std::lock_guard<std::mutex> lk(TheRoots().mutex);
    TheRoots().fakeGL = report;
}

} // namespace testing

} // namespace platform::system

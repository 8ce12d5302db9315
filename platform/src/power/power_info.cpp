// CallNtPowerInformation(ProcessorInformation): each processor's clock in MHz
// from cpufreq (current, hardware maximum, and the policy's limit). Without
// cpufreq (virtual machines) /proc/cpuinfo gives the current clock, which
// then also stands for the maximum.
#include "kernel/files_internal.h"
#include "system/adapters.h"

#include "power/processor_power_information.h"

#include <ntstatus.h>
#include <powrprof.h>
#include <windows.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::system::ProcfsRoot;
using platform::system::ReadUnsigned;
using platform::system::SysfsRoot;

// Frequencies in MHz; 0 means not known, and ProcessorClocks fills such gaps from the other fields
// where it can.
struct Clock {
    ULONG current = 0, max = 0, limit = 0;
};

// The online processors' cpufreq folders, in processor order.
std::vector<std::string> OnlineProcessors()
{
    const std::string base = SysfsRoot() + "/devices/system/cpu";
    std::vector<std::pair<long, std::string>> cpus;
    if (DIR* d = opendir(base.c_str())) {
        while (dirent* e = readdir(d)) {
            const char* n = e->d_name;
            // The prefix alone also lets through names such as "cpufreq" and "cpuidle"; the digit
            // check below drops those.
            if (std::strncmp(n, "cpu", 3) != 0 || !n[3])
                continue;
            long k = 0;
            bool digits = true;
            for (const char* p = n + 3; *p; ++p) {
                // The bound on k is tested before the next multiplication, so a very long number
                // ends the scan instead of overflowing.
                if (*p < '0' || *p > '9' || k > 1000000) {
                    digits = false;
                    break;
                }
                k = k * 10 + (*p - '0');
            }
            if (!digits)
                continue;
            // Preset to 1, so a processor without the file counts as online; a 0 read from the
            // file leaves it out.
            uint64_t online = 1;
            ReadUnsigned(base + "/" + n + "/online", online); // cpu0 often has no such file
            if (online)
                cpus.emplace_back(k, base + "/" + n);
        }
        closedir(d);
    }
    // readdir gives no useful order. The pairs sort by number first, so cpu10 comes after cpu2,
    // where sorting by path would put it before.
    std::sort(cpus.begin(), cpus.end());
    std::vector<std::string> out;
    for (auto& c : cpus)
        out.push_back(std::move(c.second));
    return out;
}

// "cpu MHz : 2893.202" lines of /proc/cpuinfo, in processor order.
std::vector<ULONG> CpuinfoMhz()
{
    std::vector<ULONG> out;
    // A page or two a processor; the root may be set from the environment.
    constexpr size_t kMaxCpuinfoBytes = size_t(4) << 20;
    const std::string path = ProcfsRoot() + "/cpuinfo";
    std::string text, why;
    if (!platform::kernel::ReadRegularFileStart(path, kMaxCpuinfoBytes, text, &why)) {
        // A missing file is an ordinary case and stays quiet; other failures are reported. Both
        // give an empty list. errno has to be read before another call can change it.
        if (errno != ENOENT && errno != ENOTDIR)
            std::fprintf(stderr, "system: %s refused: %s\n", path.c_str(), why.c_str());
        return out;
    }
    std::istringstream f(text);
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, 7, "cpu MHz") != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        char* end = nullptr;
        const double mhz = std::strtod(line.c_str() + colon + 1, &end);
        // A value out of range is stored as 0 rather than skipped, because ProcessorClocks matches
        // the entries to processors by position. Others round to the nearest MHz: 2893.202 gives
        // 2893.
        out.push_back(mhz > 0 && mhz < 1e6 ? ULONG(mhz + 0.5) : 0);
    }
    return out;
}

ULONG KhzToMhz(uint64_t khz)
{
    // Rounds to the nearest MHz, so 2893702 kHz gives 2894, and caps the result at the largest
    // 32-bit value instead of letting it wrap.
    return ULONG((khz + 500) / 1000 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (khz + 500) / 1000);
}

std::vector<Clock> ProcessorClocks()
{
    const auto cpus = OnlineProcessors();
    const auto cpuinfo = CpuinfoMhz();
    size_t count = cpus.size();
    // Without processor folders the count comes from GetSystemInfo. The cpufreq block in the loop
    // is then skipped for each processor, and /proc/cpuinfo is the only source.
    if (count == 0) {
        SYSTEM_INFO si {};
        GetSystemInfo(&si);
        count = si.dwNumberOfProcessors;
    }
    std::vector<Clock> clocks(count);
    for (size_t i = 0; i < count; ++i) {
        Clock& c = clocks[i];
        uint64_t khz = 0;
        if (i < cpus.size()) {
            const std::string f = cpus[i] + "/cpufreq/";
            if (ReadUnsigned(f + "scaling_cur_freq", khz) || ReadUnsigned(f + "cpuinfo_cur_freq", khz))
                c.current = KhzToMhz(khz);
            if (ReadUnsigned(f + "cpuinfo_max_freq", khz))
                c.max = KhzToMhz(khz);
            if (ReadUnsigned(f + "scaling_max_freq", khz))
                c.limit = KhzToMhz(khz);
        }
        // Only a clock that cpufreq did not give is taken from here. Both lists are in processor
        // order, so the same index is used for both.
        if (!c.current && i < cpuinfo.size())
            c.current = cpuinfo[i];
        // The order of these fallbacks matters: max may borrow from limit or current, then limit
        // borrows from the finished max. With only a current clock of 2893, all three become 2893.
        if (!c.max)
            c.max = c.limit ? c.limit : c.current;
        if (!c.limit)
            c.limit = c.max;
    }
    return clocks;
}

} // namespace

extern "C" NTSTATUS WINAPI CallNtPowerInformation(
    POWER_INFORMATION_LEVEL level, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength)
{
    (void)input;
    (void)inputLength;
    if (level != ProcessorInformation)
        return STATUS_NOT_IMPLEMENTED;
    const auto clocks = ProcessorClocks();
    const size_t need = clocks.size() * sizeof(PROCESSOR_POWER_INFORMATION);
    // The buffer must hold all processors; no partial answer is written. This test comes before
    // the one for missing clocks, so a short buffer is reported first.
    if (!output || outputLength < need)
        return STATUS_BUFFER_TOO_SMALL;
    // A machine that reports no clock at all answers as one without the
    // information, so callers measure the clock themselves.
    if (std::none_of(clocks.begin(), clocks.end(), [](const Clock& c) { return c.current || c.max; }))
        return STATUS_NOT_SUPPORTED;
    auto* info = static_cast<PROCESSOR_POWER_INFORMATION*>(output);
    for (size_t i = 0; i < clocks.size(); ++i) {
        PROCESSOR_POWER_INFORMATION p {};
        // The position among the online processors, not the number in the folder name: with cpu1
        // offline, cpu2 is reported as 1.
        p.Number = ULONG(i);
        p.CurrentMhz = clocks[i].current;
        p.MaxMhz = clocks[i].max;
        p.MhzLimit = clocks[i].limit;
        // Copying bytes from a local structure asks no alignment of the caller's buffer. The
        // idle-state fields stay 0 from the initialisation.
        std::memcpy(info + i, &p, sizeof p);
    }
    return STATUS_SUCCESS;
}

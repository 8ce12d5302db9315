// One headless run of saver_player's testing mode in folders of its own, at
// a chosen graphics quality and desktop size, with the child's memory sampled
// while it runs: what the memory benchmark and the soak tool share.
//
// Three figures of a process's memory: VmRSS counts every resident page,
// clean copies of files (code, mapped data) that the kernel takes back by
// itself when memory runs short among them; RssAnon only the anonymous pages
// (heap, the driver's buffers), which the machine cannot get back without
// swap; PSS every resident page, each shared one divided among the processes
// that map it.
#pragma once

#include "ProgramTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <vector>

namespace showbench {

struct RssSample {
    double seconds; // since the start
    long kb; // VmRSS
    long anonKb; // RssAnon
    long pssKb; // Pss of smaps_rollup
};

struct ShowRunResult {
    bool ok = false;
    std::string error;
    long peakKb = 0; // the kernel's high-water mark of VmRSS (wait4)
    long peakAnonKb = 0, peakPssKb = 0; // the highest samples
    long endKb = 0; // the last sample before the program ended
    std::vector<RssSample> samples;
};

// A process's memory now, in kB; VmRSS 0 when it is gone.
inline RssSample MemoryOf(pid_t pid)
{
    RssSample s { 0, 0, 0, 0 };
    const auto field = [](const std::string& line, const char* name, long* kb) {
        const size_t n = std::char_traits<char>::length(name);
        if (line.compare(0, n, name) == 0)
            *kb = std::strtol(line.c_str() + n, nullptr, 10);
    };
    std::string line;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        field(line, "VmRSS:", &s.kb);
        field(line, "RssAnon:", &s.anonKb);
    }
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    while (std::getline(rollup, line))
        field(line, "Pss:", &s.pssKb);
    return s;
}

// The testing mode's screenshots in the run folder: "Aerolume Aircraft01.jpg",
// "Aerolume Aircraft02.jpg", and so on.
inline std::filesystem::path ShotPath(const std::filesystem::path& run, int n)
{
    return run / ("Aerolume Aircraft" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".jpg");
}

struct ShowRunOptions {
    std::filesystem::path base; // the run's folders go below it
    std::string name = "run";
    int quality = 4;
    int width = 1920, height = 1080; // the virtual monitor; the show uses the desktop's mode
    std::string testingSwitch = "/TESTINGMODE=3,1,1";
    std::chrono::seconds timeout { 600 };
    std::chrono::milliseconds sampleEvery { 200 };
    // Called with each sample as it is taken (the soak tool prints them).
    std::function<void(const RssSample&)> onSample;
    // A program the show runs under, by its full path and with its
    // arguments ("/usr/bin/heaptrack -o /tmp/show"): AEROLUME_SHOW_WRAPPER,
    // words split at spaces. The samples are then the wrapper's memory.
    std::vector<std::string> wrapper = WrapperFromEnvironment();
    // Variables set for the show beside the ones of the run's folders (an
    // empty value removes one).
    std::map<std::string, std::string> environment;

    // Where the program runs and leaves its screenshots.
    std::filesystem::path RunFolder() const { return base / name / "run"; }

    static std::vector<std::string> WrapperFromEnvironment()
    {
        std::vector<std::string> words;
        const char* env = std::getenv("AEROLUME_SHOW_WRAPPER");
        std::string word;
        for (const char* p = env ? env : "";; ++p) {
            if (*p == ' ' || *p == 0) {
                if (!word.empty())
                    words.push_back(std::move(word));
                word.clear();
                if (!*p)
                    break;
            } else
                word += *p;
        }
        return words;
    }
};

inline ShowRunResult RunShow(const char* program, const ShowRunOptions& o)
{
    ShowRunResult r;
    playertest::PlayerFolders folders(o.base, o.name);
    if (!playertest::PrepareMakerKey(folders) || !playertest::SetProductNumber("GraphicsQuality", o.quality)
        || !playertest::SetProductNumber("UseDesktopRes", 1)) {
        r.error = "cannot prepare the registry";
        return r;
    }
    folders.PlaceProgramFiles(program);
    auto env = folders.Environment(true);
    env["AEROLUME_VIRTUAL_MONITORS"] = std::to_string(o.width) + "x" + std::to_string(o.height);
    for (const auto& [name, value] : o.environment)
        env[name] = value;
    playertest::PlayerRunLock lock;
    playertest::ChildProcess child;
    std::vector<std::string> args(o.wrapper.begin() + (o.wrapper.empty() ? 0 : 1), o.wrapper.end());
    if (!o.wrapper.empty())
        args.push_back(program);
    args.push_back(o.testingSwitch);
    const std::string run = o.wrapper.empty() ? std::string(program) : o.wrapper[0];
    if (!child.Start(run, args, env, folders.Run().string())) {
        r.error = "cannot start saver_player";
        return r;
    }
    const pid_t pid = child.Pid();
    const auto deadline = child.StartTime() + o.timeout;
    for (;;) {
        RssSample s = MemoryOf(pid);
        // A zombie has no resident memory left: the run is over.
        if (s.kb > 0) {
            s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.StartTime()).count();
            r.samples.push_back(s);
            r.endKb = s.kb;
            r.peakAnonKb = std::max(r.peakAnonKb, s.anonKb);
            r.peakPssKb = std::max(r.peakPssKb, s.pssKb);
            if (o.onSample)
                o.onSample(s);
        }
        // Ended? Asked without reaping, so that Wait gets its resource use.
        siginfo_t info {};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid
            || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(o.sampleEvery);
    }
    const playertest::ChildExit end = child.Wait(std::chrono::seconds(5));
    // The high-water mark, or a sample above it (the two are counted apart).
    r.peakKb = end.peakRssKb;
    for (const RssSample& s : r.samples)
        r.peakKb = std::max(r.peakKb, s.kb);
    if (!end.exited || end.exitCode != 0) {
        r.error = "saver_player failed (see its log under " + folders.Root().string() + ")";
        return r;
    }
    r.ok = true;
    std::filesystem::remove_all(folders.Root());
    return r;
}

} // namespace showbench

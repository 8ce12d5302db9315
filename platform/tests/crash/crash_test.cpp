// A fatal signal reaches the unhandled-exception filter with the fault's
// code and address, and the report written from inside the filter reads back;
// the report reader refuses malformed reports with a reason.
#include "crash/crash_handler.h"
#include "crash/crash_report.h"

#include <windows.h>

#include <private_folder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <execinfo.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::crash::CrashReport;
using platform::crash::ReadCrashReport;
using platform::crash::WriteCrashReport;

class CrashFolder : public ::testing::Test {
protected:
    void SetUp() override { folder = testsupport::MakePrivateFolder("crash"); }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static std::string Slurp(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path folder;
};

using CrashReportFile = CrashFolder;

TEST_F(CrashReportFile, WrittenReportReadsBackWithTheLogTail)
{
    const std::string logPath = (folder / "player.log").string();
    const std::string log = std::string(platform::crash::MaxLogTail, 'a') + "last line\n";
    std::ofstream(logPath, std::ios::binary) << log;
    const int logFd = open(logPath.c_str(), O_RDONLY);
    const int fd = open((folder / "report").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    void* frames[] = { reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xfffffffffffffff0ull) };
    ASSERT_TRUE(WriteCrashReport(fd, SIGSEGV, reinterpret_cast<void*>(0x10), frames, 2, logFd));
    close(fd);
    close(logFd);

    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(folder / "report"), report, error)) << error;
    EXPECT_EQ(report.signal, SIGSEGV);
    EXPECT_EQ(report.signalName, "SIGSEGV");
    EXPECT_EQ(report.address, 0x10u);
    EXPECT_EQ(report.frames, (std::vector<std::uint64_t> { 0x1234, 0xfffffffffffffff0ull }));
    EXPECT_EQ(report.logTail, log.substr(log.size() - platform::crash::MaxLogTail)) << "only the log's tail";
}

TEST_F(CrashReportFile, NoLogGivesAnEmptyTail)
{
    const int fd = open((folder / "report").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(WriteCrashReport(fd, SIGABRT, nullptr, nullptr, 0, -1));
    close(fd);
    EXPECT_EQ(Slurp(folder / "report"), "AEROLUME CRASH REPORT 1\nsignal 6 SIGABRT\naddress 0x0\nlog 0\n");
}

struct BadReport {
    const char* name;
    std::string text;
    const char* error;
};

class CrashReportReader : public ::testing::TestWithParam<BadReport> { };

TEST_P(CrashReportReader, RefusesWithAReason)
{
    CrashReport report;
    std::string error;
    EXPECT_FALSE(ReadCrashReport(GetParam().text, report, error));
    EXPECT_EQ(error, GetParam().error);
}

const std::string Head = "AEROLUME CRASH REPORT 1\n";

const BadReport badReports[] = {
    { "Empty", "", "not a crash report" },
    { "OtherVersion", "AEROLUME CRASH REPORT 2\n", "not a crash report" },
    { "NoSignal", Head, "no signal line" },
    { "SignalZero", Head + "signal 0 X\n", "bad signal number" },
    { "SignalTooLarge", Head + "signal 65 X\n", "bad signal number" },
    { "SignalHuge", Head + "signal 99999999999999999999999 X\n", "bad signal number" },
    { "SignalWithoutName", Head + "signal 11\n", "bad signal number" },
    { "EmptyName", Head + "signal 11 \n", "bad signal name" },
    { "AddressNotHex", Head + "signal 11 SIGSEGV\naddress 12\n", "bad address line" },
    { "AddressTooLong", Head + "signal 11 SIGSEGV\naddress 0x11112222333344445\n", "bad address line" },
    { "UpperCaseHex", Head + "signal 11 SIGSEGV\naddress 0xAB\n", "bad address line" },
    { "NoLog", Head + "signal 11 SIGSEGV\naddress 0x0\nframe 0x1\n", "no log line" },
    { "BadFrame", Head + "signal 11 SIGSEGV\naddress 0x0\nframe 1\nlog 0\n", "bad frame line" },
    { "LogTooShort", Head + "signal 11 SIGSEGV\naddress 0x0\nlog 5\nabc", "log size does not match" },
    { "LogTooLong", Head + "signal 11 SIGSEGV\naddress 0x0\nlog 1\nabc", "log size does not match" },
    { "LogOverLimit", Head + "signal 11 SIGSEGV\naddress 0x0\nlog 65537\n", "bad log line" },
    { "UnknownLine", Head + "signal 11 SIGSEGV\naddress 0x0\nstack 2\nlog 0\n", "bad log line" },
    { "ThreadZero", Head + "signal 11 SIGSEGV\naddress 0x0\nthread 0\nlog 0\n", "bad thread line" },
    { "ThreadNotDecimal", Head + "signal 11 SIGSEGV\naddress 0x0\nthread 0x2\nlog 0\n", "bad thread line" },
    { "ThreadIdTooLarge", Head + "signal 11 SIGSEGV\naddress 0x0\nthread 4294967296\nlog 0\n", "bad thread line" },
    { "ThreadWithoutId", Head + "signal 11 SIGSEGV\naddress 0x0\nthread \nlog 0\n", "bad thread line" },
    { "BadFrameOfAThread", Head + "signal 11 SIGSEGV\naddress 0x0\nthread 7\nframe x\nlog 0\n", "bad frame line" },
    { "ThreadAfterLog", Head + "signal 11 SIGSEGV\naddress 0x0\nlog 0\nthread 7\n", "log size does not match" },
};

INSTANTIATE_TEST_SUITE_P(Cases, CrashReportReader, ::testing::ValuesIn(badReports),
    [](const auto& info) { return std::string(info.param.name); });

struct OverLimit {
    const char* name;
    std::string before; // written once
    std::string repeated; // written one time more than the writer writes
    int limit;
    const char* error;
};

class CrashReportReaderLimits : public ::testing::TestWithParam<OverLimit> { };

TEST_P(CrashReportReaderLimits, RefusesMoreThanTheWriterWrites)
{
    const OverLimit& c = GetParam();
    std::string text = Head + "signal 11 SIGSEGV\naddress 0x0\n" + c.before;
    for (int i = 0; i < c.limit; ++i)
        text += c.repeated;
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(text + "log 0\n", report, error)) << "at the limit: " << error;
    text += c.repeated + "log 0\n";
    EXPECT_FALSE(ReadCrashReport(text, report, error));
    EXPECT_EQ(error, c.error);
}

const OverLimit overLimits[] = {
    { "FaultingThreadsFrames", "", "frame 0x1\n", platform::crash::MaxFrames, "too many frames" },
    { "AnotherThreadsFrames", "thread 9\n", "frame 0x1\n", platform::crash::MaxFrames, "too many frames" },
    { "Threads", "", "thread 9\nframe 0x1\n", platform::crash::MaxThreads, "too many threads" },
};

INSTANTIATE_TEST_SUITE_P(Cases, CrashReportReaderLimits, ::testing::ValuesIn(overLimits),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashReportFile, OtherThreadsReadBackAfterTheFaultingOnes)
{
    platform::crash::ThreadBacktrace threads[2];
    threads[0].id = 4242;
    threads[0].frames[0] = reinterpret_cast<void*>(0xabc);
    threads[0].frames[1] = reinterpret_cast<void*>(0xdef);
    threads[0].frameCount = 2;
    threads[1].id = 7; // answered without frames
    void* frames[] = { reinterpret_cast<void*>(0x1234) };
    const int fd = open((folder / "report").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(WriteCrashReport(fd, SIGBUS, nullptr, frames, 1, threads, 2, -1));
    close(fd);
    const std::string text = Slurp(folder / "report");
    EXPECT_EQ(text,
        "AEROLUME CRASH REPORT 1\nsignal 7 SIGBUS\naddress 0x0\nframe 0x1234\n"
        "thread 4242\nframe 0xabc\nframe 0xdef\nthread 7\nlog 0\n");

    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(text, report, error)) << error;
    EXPECT_EQ(report.frames, std::vector<std::uint64_t> { 0x1234 });
    ASSERT_EQ(report.threads.size(), 2u);
    EXPECT_EQ(report.threads[0].id, 4242u);
    EXPECT_EQ(report.threads[0].frames, (std::vector<std::uint64_t> { 0xabc, 0xdef }));
    EXPECT_EQ(report.threads[1].id, 7u);
    EXPECT_TRUE(report.threads[1].frames.empty());
}

// The child's filter writes the report from inside the signal handler and
// ends the process with a code of its own. Death tests fork here (the fast
// style), so the child writes into the folder the parent made.
std::string g_ReportPath;

LONG WINAPI WriteReportAndExit(EXCEPTION_POINTERS* pointers)
{
    const platform::crash::Fault& fault = platform::crash::CurrentFault();
    const int fd = open(g_ReportPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    WriteCrashReport(
        fd, fault.signal, fault.address, fault.frames, fault.frameCount, fault.threads, fault.threadCount, -1);
    close(fd);
    _exit(pointers->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? 3 : 4);
}

// An address the compiler cannot see through.
volatile std::uintptr_t g_BadAddress = 0x40;

[[gnu::noinline]] void WriteThroughBadAddress()
{
    *reinterpret_cast<volatile int*>(g_BadAddress) = 1;
}

using FatalSignal = CrashFolder;

TEST_F(FatalSignal, SegmentationFaultReachesTheFilterWithItsAddress)
{
    g_ReportPath = (folder / "minidump.dmp").string();
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            WriteThroughBadAddress();
        },
        ::testing::ExitedWithCode(3), "");
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(g_ReportPath), report, error)) << error;
    EXPECT_EQ(report.signal, SIGSEGV);
    EXPECT_EQ(report.address, 0x40u);
    EXPECT_GE(report.frames.size(), 2u);
    EXPECT_EQ(std::filesystem::status(g_ReportPath).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(FatalSignal, StackOverflowStillReachesTheFilter)
{
    g_ReportPath = (folder / "minidump.dmp").string();
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            struct Recurse {
                [[gnu::noinline]] static int Down(volatile char* previous, long depth)
                {
                    volatile char frame[4096];
                    frame[0] = previous ? previous[0] : 1;
                    return depth > 0 ? Down(frame, depth - 1) + frame[1] : frame[0];
                }
            };
            Recurse::Down(nullptr, 1L << 40);
        },
        ::testing::ExitedWithCode(3), "");
    CrashReport report;
    std::string error;
    EXPECT_TRUE(ReadCrashReport(Slurp(g_ReportPath), report, error)) << error;
}

// A worker of the layer waits here while the main thread faults.
HANDLE g_WorkerWaiting = nullptr;
HANDLE g_NeverSet = nullptr;

[[gnu::noinline]] DWORD WINAPI BlockedWorker(LPVOID)
{
    SetEvent(g_WorkerWaiting);
    WaitForSingleObject(g_NeverSet, INFINITE);
    return 0;
}

TEST_F(FatalSignal, AWaitingWorkersBacktraceIsInTheReport)
{
    g_ReportPath = (folder / "minidump.dmp").string();
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            g_WorkerWaiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            g_NeverSet = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            CreateThread(nullptr, 0, BlockedWorker, nullptr, 0, nullptr);
            WaitForSingleObject(g_WorkerWaiting, INFINITE);
            Sleep(100); // into the wait
            WriteThroughBadAddress();
        },
        ::testing::ExitedWithCode(3), "");
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(g_ReportPath), report, error)) << error;
    EXPECT_EQ(report.address, 0x40u);
    // The forked child runs the faulting thread and the worker only (the
    // parent's registered threads are not in it).
    ASSERT_EQ(report.threads.size(), 1u);
    const auto start = std::uint64_t(reinterpret_cast<std::uintptr_t>(&BlockedWorker));
    EXPECT_TRUE(std::any_of(report.threads[0].frames.begin(), report.threads[0].frames.end(), [&](std::uint64_t frame) {
        return frame > start && frame - start < 256;
    })) << "BlockedWorker is not on the worker's stack";
}

// A thread a library started with pthread_create, never through the layer,
// waits here while the main thread faults.
std::atomic<pid_t> g_ForeignThreadId { 0 };

[[gnu::noinline]] void* ForeignWorker(void*)
{
    g_ForeignThreadId.store(pid_t(syscall(SYS_gettid)));
    for (;;)
        pause();
    return nullptr;
}

TEST_F(FatalSignal, AThreadTheLayerDidNotStartIsInTheReport)
{
    g_ReportPath = (folder / "minidump.dmp").string();
    const std::string idPath = (folder / "thread-id").string();
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            pthread_t thread {};
            pthread_create(&thread, nullptr, &ForeignWorker, nullptr);
            while (g_ForeignThreadId.load() == 0)
                Sleep(1);
            Sleep(100); // into the pause
            std::ofstream(idPath) << g_ForeignThreadId.load();
            WriteThroughBadAddress();
        },
        ::testing::ExitedWithCode(3), "");
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(g_ReportPath), report, error)) << error;
    const std::uint64_t id = std::stoull(Slurp(idPath));
    const auto foreign = std::find_if(report.threads.begin(), report.threads.end(),
        [&](const platform::crash::CrashReportThread& thread) { return thread.id == id; });
    ASSERT_NE(foreign, report.threads.end()) << "no backtrace of the pthread_create thread " << id;
    const auto start = std::uint64_t(reinterpret_cast<std::uintptr_t>(&ForeignWorker));
    EXPECT_TRUE(std::any_of(foreign->frames.begin(), foreign->frames.end(), [&](std::uint64_t frame) {
        return frame > start && frame - start < 256;
    })) << "ForeignWorker is not on the thread's stack";
}

// Threads that fault together: the filter notes each call (its thread and the
// fault it was given) and lingers, so that the others fault meanwhile.
std::string g_FilterCallsPath;
std::atomic<int> g_ThreadsReady { 0 };
std::atomic<bool> g_FaultNow { false };
constexpr int kFaultingThreads = 8;

LONG WINAPI NoteCallThenWriteReport(EXCEPTION_POINTERS* pointers)
{
    const int calls = open(g_FilterCallsPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    char line[64];
    const int length = std::snprintf(
        line, sizeof line, "%ld %p\n", long(syscall(SYS_gettid)), pointers->ExceptionRecord->ExceptionAddress);
    if (write(calls, line, size_t(length)) != length)
        _exit(5);
    close(calls);
    const timespec linger { 0, 300'000'000 };
    nanosleep(&linger, nullptr);
    return WriteReportAndExit(pointers);
}

[[gnu::noinline]] DWORD WINAPI FaultWithOthers(LPVOID parameter)
{
    ++g_ThreadsReady;
    while (!g_FaultNow.load())
        ;
    *reinterpret_cast<volatile int*>(0x1000 + 0x10 * reinterpret_cast<std::uintptr_t>(parameter)) = 1;
    return 0;
}

TEST_F(FatalSignal, ThreadsFaultingTogetherReportOneFault)
{
    g_ReportPath = (folder / "minidump.dmp").string();
    g_FilterCallsPath = (folder / "filter-calls").string();
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(&NoteCallThenWriteReport);
            for (std::uintptr_t i = 0; i < kFaultingThreads; ++i)
                CreateThread(nullptr, 0, FaultWithOthers, reinterpret_cast<LPVOID>(i), 0, nullptr);
            while (g_ThreadsReady.load() < kFaultingThreads)
                Sleep(1);
            g_FaultNow.store(true);
            for (;;)
                Sleep(1000);
        },
        ::testing::ExitedWithCode(3), "");
    const std::string calls = Slurp(g_FilterCallsPath);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(g_ReportPath), report, error)) << error;
    // The report is of the fault the filter was given.
    char address[32];
    std::snprintf(address, sizeof address, " %p\n", reinterpret_cast<void*>(report.address));
    EXPECT_NE(calls.find(address), std::string::npos) << calls << "report: " << address;
    EXPECT_GE(report.address, 0x1000u);
    EXPECT_LT(report.address, 0x1000u + 0x10 * kFaultingThreads);
}

// Faults that meet the report: in the filter, in the unwinder, in several
// threads of different kinds, during the collection of the other threads'
// backtraces. Each child is forked by hand so that the parent bounds its wait
// and kills a child that hangs; each must end, the way its case says.
extern "C" void __register_frame(void*);

std::atomic<bool> g_MainFaulted { false };

[[gnu::noinline]] DWORD WINAPI FaultAfterTheMainThread(LPVOID parameter)
{
    while (!g_MainFaulted.load())
        ;
    Sleep(DWORD(reinterpret_cast<std::uintptr_t>(parameter)));
    *reinterpret_cast<volatile int*>(0x2000) = 1;
    return 0;
}

[[gnu::noinline]] DWORD WINAPI AbortAfterTheMainThread(LPVOID)
{
    while (!g_MainFaulted.load())
        ;
    abort();
}

// A thread that answers no signal (as libraries' workers block them all).
[[gnu::noinline]] void* DeafWorker(void*)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    ++g_ThreadsReady;
    for (;;)
        pause();
    return nullptr;
}

// Returns through a stack pointer that points at nothing, as a smashed frame
// does.
[[gnu::noinline]] void LeaveTheStackPointerWild()
{
    asm volatile("mov $0x10, %%rsp\n\tret" ::: "memory");
}

// Holds the requests for its backtrace back until it has faulted.
[[gnu::noinline]] DWORD WINAPI LeaveTheStackPointerWildAfterTheMainThread(LPVOID)
{
    sigset_t requests;
    sigemptyset(&requests);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&requests, signal);
    pthread_sigmask(SIG_BLOCK, &requests, nullptr);
    ++g_ThreadsReady;
    while (!g_MainFaulted.load())
        ;
    Sleep(100);
    LeaveTheStackPointerWild();
    return 0;
}

LONG WINAPI FaultInTheFilter(EXCEPTION_POINTERS*)
{
    Sleep(100); // the other thread faults meanwhile and waits
    WriteThroughBadAddress();
    _exit(6);
}

// A program that takes its SIGALRM by a handler of its own and keeps it
// blocked in every thread (the threads started later inherit the mask).
void BlockAlarmsOfTheProgram()
{
    struct sigaction own { };
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    sigaction(SIGALRM, &own, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
}

struct ReportCase {
    const char* name;
    void (*child)();
    // How the child ends: one of two exit codes, or else a signal.
    int exitCode;
    int otherExitCode;
    int signal;
};

const ReportCase kReportCases[] = {
    { "UnwinderLockHeldByTheFault",
        [] {
            // The unwinder holds its lock while it classifies registered
            // unwind tables; a table whose first record's length points far
            // past it faults there, and the handler's own backtrace then waits
            // for that lock for good. The report's bound ends the process.
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            alignas(8) static std::uint32_t table[16] = { 0x7ffffff0u, 0, 1, 0 };
            __register_frame(table);
            void* frames[4];
            backtrace(frames, 4);
        },
        -1, -1, SIGALRM },
    { "FaultInAThreadThatBlocksTheFatalSignals",
        [] {
            // The system ends the process by the signal's default action;
            // nothing waits for good.
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            std::thread([] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                WriteThroughBadAddress();
            }).join();
        },
        -1, -1, SIGSEGV },
    { "FaultInTheFilterWhileAnotherThreadWaits",
        [] {
            SetUnhandledExceptionFilter(&FaultInTheFilter);
            CreateThread(nullptr, 0, FaultAfterTheMainThread, reinterpret_cast<LPVOID>(10), 0, nullptr);
            g_MainFaulted.store(true);
            WriteThroughBadAddress();
        },
        -1, -1, SIGSEGV },
    { "AbortInOneThreadWhileAnotherFaults",
        [] {
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            CreateThread(nullptr, 0, AbortAfterTheMainThread, nullptr, 0, nullptr);
            g_MainFaulted.store(true);
            WriteThroughBadAddress();
        },
        // One report, of whichever fault came first.
        3, 4, 0 },
    { "AlarmHandledAndBlockedByTheProgram",
        [] {
            // The program times with SIGALRM of its own, blocked in every
            // thread; the unwinder's lock held by a fault on another thread.
            // The bound still ends the process.
            BlockAlarmsOfTheProgram();
            alarm(1000);
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            std::thread([] {
                for (;;)
                    pause();
            }).detach();
            std::thread([] {
                alignas(8) static std::uint32_t table[16] = { 0x7ffffff0u, 0, 1, 0 };
                __register_frame(table);
                void* frames[4];
                backtrace(frames, 4);
            }).join();
        },
        -1, -1, SIGALRM },
    { "AlarmOfTheProgramPendingWhileBlocked",
        [] {
            // Its alarm came while blocked and waits to be taken: the report
            // and the restart still happen.
            BlockAlarmsOfTheProgram();
            kill(getpid(), SIGALRM);
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            WriteThroughBadAddress();
        },
        3, 3, 0 },
    { "StackPointerLeftWild",
        [] {
            // A smashed frame: the stack pointer restored from it points at
            // nothing, and unwinding from the fault reads there. The filter
            // still runs.
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            LeaveTheStackPointerWild();
        },
        3, 3, 0 },
    { "StackPointerLeftWildInAThreadWaitingForTheReport",
        [] {
            // A thread of the layer (with a stack for its faults) holds the
            // request for its backtrace back until it has faulted too and
            // waits for the report; it unwinds then.
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            CreateThread(nullptr, 0, LeaveTheStackPointerWildAfterTheMainThread, nullptr, 0, nullptr);
            while (g_ThreadsReady.load() < 1)
                Sleep(1);
            g_MainFaulted.store(true);
            WriteThroughBadAddress();
        },
        3, 3, 0 },
    { "FaultDuringTheCollectionOfBacktraces",
        [] {
            // The deaf worker keeps the collection waiting for its full
            // bound; another thread faults meanwhile.
            SetUnhandledExceptionFilter(&WriteReportAndExit);
            pthread_t deaf {};
            pthread_create(&deaf, nullptr, &DeafWorker, nullptr);
            while (g_ThreadsReady.load() < 1)
                Sleep(1);
            CreateThread(nullptr, 0, FaultAfterTheMainThread, reinterpret_cast<LPVOID>(100), 0, nullptr);
            g_MainFaulted.store(true);
            WriteThroughBadAddress();
        },
        3, 3, 0 },
};

class FatalSignalReport : public ::testing::TestWithParam<ReportCase> { };

TEST_P(FatalSignalReport, EndsTheProcessInBoundedTime)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        GetParam().child();
        _exit(0);
    }
    // Far beyond the report's bound, also on a loaded machine.
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 1200 && ended == 0; ++waited) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            Sleep(100);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the faulted process was still alive after 120 s";
    }
    if (GetParam().exitCode >= 0) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_TRUE(WEXITSTATUS(status) == GetParam().exitCode || WEXITSTATUS(status) == GetParam().otherExitCode)
            << WEXITSTATUS(status);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    }
}

INSTANTIATE_TEST_SUITE_P(Variations, FatalSignalReport, ::testing::ValuesIn(kReportCases),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(FatalSignalWithoutFilter, EndsTheProcessWithTheSignal)
{
    EXPECT_EXIT(
        {
            SetUnhandledExceptionFilter(nullptr);
            raise(SIGABRT);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST(ErrorMode, ReturnsThePreviousMode)
{
    SetErrorMode(0);
    EXPECT_EQ(SetErrorMode(SEM_NOGPFAULTERRORBOX), 0u);
    EXPECT_EQ(SetErrorMode(0), UINT(SEM_NOGPFAULTERRORBOX));
}

} // namespace

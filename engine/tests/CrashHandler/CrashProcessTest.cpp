// A program on the player's crash path faults on purpose: the report file is
// left at the minidump's place with the signal, the address and the log's
// tail, and the program is started again with "/SHOWEXCEPTION". Without a
// display the question cannot be shown, so nothing is sent.
#include "CrashChildSupport.h"

#include "crash/crash_report.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <sstream>

namespace {

using platform::crash::CrashReport;
using platform::crash::ReadCrashReport;

// One row drives one run. The word in `fault` goes to the child through Crash and is also the end
// of the log line looked for in the report's tail, so the child must log exactly the word it was
// given.
struct FaultCase {
    const char* name;
    const char* fault;
    int signal;
    // True where the signal comes from a bad memory access, for which the test expects the address
    // 0x40. An abort is raised by the program itself and has no such address, so its row leaves
    // the check out.
    bool faultAddressKnown;
    bool otherThreadWaits; // the main thread, waiting for the faulting worker
};

class FatalFault : public CrashChildFolder, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(FatalFault, LeavesTheReportAndRestartsWithShowException)
{
    const FaultCase& c = GetParam();
    const playertest::ChildExit crashed = Crash(c.fault);
    // The crashed process has to end by a normal exit with code 1 rather than die of the signal.
    // The exit code is looked at only once this holds.
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);

    const std::string note = WaitForRestartedRun();
    ASSERT_FALSE(note.empty()) << "the restarted run left no note";
    // The line breaks in both searches pin whole lines. Without them "sent" would also be found
    // inside "not sent", and the two outcomes could not be told apart.
    EXPECT_NE(note.find("/SHOWEXCEPTION\n"), std::string::npos) << note;
    EXPECT_NE(note.find("\nnot sent\n"), std::string::npos) << "no display, so no question and no mail: " << note;

    const std::filesystem::path dump = ReportPath();
    CrashReport report;
    std::string error;
    // Everything below reads fields that this call fills in, so a report that cannot be parsed
    // ends the test here with the parser's message.
    ASSERT_TRUE(ReadCrashReport(Slurp(dump), report, error)) << error;
    EXPECT_EQ(report.signal, c.signal);
    if (c.faultAddressKnown) {
        // The expected address is small but not zero, so a field that was left at zero does not
        // pass.
        EXPECT_EQ(report.address, 0x40u);
    }
    EXPECT_FALSE(report.frames.empty());
    if (c.otherThreadWaits) {
        // The faulting thread's frames are in `report.frames`, while `report.threads` holds the
        // others. The list must be known to have an entry before front() is called, since front()
        // on an empty vector is undefined.
        ASSERT_FALSE(report.threads.empty()) << "the waiting main thread's backtrace";
        EXPECT_FALSE(report.threads.front().frames.empty());
    }
    EXPECT_NE(report.logTail.find(std::string("Crash child about to fault: ") + c.fault), std::string::npos)
        << report.logTail;
    // The mask drops bits outside the nine permission bits and the set-id and sticky bits. What
    // remains must be exactly read and write for the owner (0600), so one extra bit for the group
    // or for others fails the test.
    EXPECT_EQ(std::filesystem::status(dump).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

const FaultCase faultCases[] = {
    { "SegmentationFault", "segv", SIGSEGV, true, false },
    { "Abort", "abort", SIGABRT, false, false },
    { "FaultOnAWorkerThread", "thread", SIGSEGV, true, true },
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatalFault, ::testing::ValuesIn(faultCases), [](const auto& info) { return std::string(info.param.name); });

using EveryThread = CrashChildFolder;

TEST_F(EveryThread, AWaitingWorkersBacktraceIsInTheReportBesideTheFaultingThreads)
{
    const playertest::ChildExit crashed = Crash("blocked");
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);
    EXPECT_FALSE(WaitForRestartedRun().empty());

    std::uint64_t workerId = 0, workerFunction = 0;
    // The note holds the worker's thread id and then the address of its function, both as decimal
    // numbers. The variables start at zero, so an empty text leaves the id at zero and the next
    // check reports it.
    std::istringstream(Slurp(folder / "worker.txt")) >> workerId >> workerFunction;
    ASSERT_NE(workerId, 0u) << "the child wrote no worker note";

    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(ReportPath()), report, error)) << error;
    EXPECT_EQ(report.address, 0x40u);
    EXPECT_FALSE(report.frames.empty()) << "the faulting main thread's backtrace";
    // The worker is looked up by its id, because the position of a thread in the report is not
    // something the test relies on.
    const auto worker = std::find_if(report.threads.begin(), report.threads.end(),
        [&](const platform::crash::CrashReportThread& thread) { return thread.id == workerId; });
    // The iterator is dereferenced below, so the test has to stop here when the id was not found.
    ASSERT_NE(worker, report.threads.end()) << "no backtrace of the waiting worker";
    // A return address inside the function the worker waits in.
    EXPECT_TRUE(std::any_of(worker->frames.begin(), worker->frames.end(), [&](std::uint64_t frame) {
        // A return address lies behind a call instruction and so is greater than the function's
        // start. Testing that first also keeps the unsigned subtraction from wrapping. With a
        // function at 0x1000, the frame 0x1040 passes (distance 64) and 0x1100 does not (distance
        // 256).
        return frame > workerFunction && frame - workerFunction < 256;
    })) << "BlockedWorker is not on the worker's stack";
}

using PlantedReport = CrashChildFolder;

TEST_F(PlantedReport, ALinkAtTheReportsPlaceIsReplacedNotFollowed)
{
    const std::filesystem::path victim = folder / "victim.txt";
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the child starts.
        std::ofstream(victim) << "keep me";
    }
    std::filesystem::create_directory(ReportPath().parent_path());
    // The first argument is the link's target and the second the link itself. The report's folder
    // has to exist by now, which is why the test makes it before the child has run.
    std::filesystem::create_symlink(victim, ReportPath());
    const playertest::ChildExit crashed = Crash("segv");
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);
    EXPECT_FALSE(WaitForRestartedRun().empty());
    // Three checks belong together: the victim's text shows that nothing was written through the
    // link, is_symlink looks at the place itself without following it, and the parse shows that a
    // real report now stands there.
    EXPECT_EQ(Slurp(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(ReportPath()));
    CrashReport report;
    std::string error;
    EXPECT_TRUE(ReadCrashReport(Slurp(ReportPath()), report, error)) << error;
}

TEST_F(PlantedReport, AnEarlierReportIsOverwritten)
{
    std::filesystem::create_directory(ReportPath().parent_path());
    {
        std::ofstream(ReportPath()) << "an older report";
    }
    const playertest::ChildExit crashed = Crash("abort");
    ASSERT_TRUE(crashed.exited);
    EXPECT_FALSE(WaitForRestartedRun().empty());
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(ReportPath()), report, error)) << error;
    // The planted text has no signal, so SIGABRT can only come from the run that was just made.
    EXPECT_EQ(report.signal, SIGABRT);
}

// A report folder that others may write into (or that is a link) is not
// used: no report is written there, and none is mailed from there.
TEST_F(PlantedReport, AReportFolderOthersMayWriteIsNotUsed)
{
    std::filesystem::create_directory(ReportPath().parent_path());
    // This is mode 0777, which gives the group and all others write access. The crash must still
    // end with exit code 1 and a restart; only the report is left out.
    std::filesystem::permissions(ReportPath().parent_path(), std::filesystem::perms::all);
    const playertest::ChildExit crashed = Crash("segv");
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);
    EXPECT_FALSE(WaitForRestartedRun().empty());
    EXPECT_FALSE(std::filesystem::exists(ReportPath()));
}

} // namespace

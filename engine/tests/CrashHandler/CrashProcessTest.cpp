// A program on the player's crash path faults on purpose: the report file is
// left at the minidump's place with the signal, the address and the log's
// tail, and the program is started again with "/SHOWEXCEPTION". Without a
// display the question cannot be shown, so nothing is sent.
#include "CrashChildSupport.h"

#include "crash/crash_report.h"

#include <csignal>

namespace {

using platform::crash::CrashReport;
using platform::crash::ReadCrashReport;

struct FaultCase {
    const char* name;
    const char* fault;
    int signal;
    bool faultAddressKnown;
};

class FatalFault : public CrashChildFolder, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(FatalFault, LeavesTheReportAndRestartsWithShowException)
{
    const FaultCase& c = GetParam();
    const playertest::ChildExit crashed = Crash(c.fault);
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);

    const std::string note = WaitForRestartedRun();
    ASSERT_FALSE(note.empty()) << "the restarted run left no note";
    EXPECT_NE(note.find("/SHOWEXCEPTION\n"), std::string::npos) << note;
    EXPECT_NE(note.find("\nnot sent\n"), std::string::npos) << "no display, so no question and no mail: " << note;

    const std::filesystem::path dump = folder / "minidump.dmp";
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(dump), report, error)) << error;
    EXPECT_EQ(report.signal, c.signal);
    if (c.faultAddressKnown) {
        EXPECT_EQ(report.address, 0x40u);
    }
    EXPECT_FALSE(report.frames.empty());
    EXPECT_NE(report.logTail.find(std::string("Crash child about to fault: ") + c.fault), std::string::npos)
        << report.logTail;
    EXPECT_EQ(std::filesystem::status(dump).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

const FaultCase faultCases[] = {
    { "SegmentationFault", "segv", SIGSEGV, true },
    { "Abort", "abort", SIGABRT, false },
    { "FaultOnAWorkerThread", "thread", SIGSEGV, true },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalFault, ::testing::ValuesIn(faultCases), [](const auto& info) { return std::string(info.param.name); });

using PlantedReport = CrashChildFolder;

TEST_F(PlantedReport, ALinkAtTheReportsPlaceIsReplacedNotFollowed)
{
    const std::filesystem::path victim = folder / "victim.txt";
    {
        std::ofstream(victim) << "keep me";
    }
    std::filesystem::create_symlink(victim, folder / "minidump.dmp");
    const playertest::ChildExit crashed = Crash("segv");
    ASSERT_TRUE(crashed.exited);
    EXPECT_EQ(crashed.exitCode, 1);
    EXPECT_FALSE(WaitForRestartedRun().empty());
    EXPECT_EQ(Slurp(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "minidump.dmp"));
    CrashReport report;
    std::string error;
    EXPECT_TRUE(ReadCrashReport(Slurp(folder / "minidump.dmp"), report, error)) << error;
}

TEST_F(PlantedReport, AnEarlierReportIsOverwritten)
{
    {
        std::ofstream(folder / "minidump.dmp") << "an older report";
    }
    const playertest::ChildExit crashed = Crash("abort");
    ASSERT_TRUE(crashed.exited);
    EXPECT_FALSE(WaitForRestartedRun().empty());
    CrashReport report;
    std::string error;
    ASSERT_TRUE(ReadCrashReport(Slurp(folder / "minidump.dmp"), report, error)) << error;
    EXPECT_EQ(report.signal, SIGABRT);
}

} // namespace

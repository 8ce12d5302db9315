// The program log: line prefixes, the line limit and backlog, the file, the
// formatting limits and writers on several threads.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "Engine/Log.h"
#include "TestSupport.h"
#include "hostile_files.h"

namespace {

// Gives every stamp the time 1:02:03.042, which the log writes as "01:02:03:0042 - ", the
// milliseconds padded to four digits.
void FixedClock(SYSTEMTIME* time)
{
    *time = SYSTEMTIME {};
    time->wHour = 1;
    time->wMinute = 2;
    time->wSecond = 3;
    time->wMilliseconds = 42;
}

// Shared by the whole process, so a test that expects exact stamps sets it to 0 first.
int g_ClockTick = 0;
// Each call is one millisecond later than the last, so the number in a prefix tells which stamp it
// was: the third reads 00:00:00:0003.
void CountingClock(SYSTEMTIME* time)
{
    *time = SYSTEMTIME {};
    time->wMilliseconds = static_cast<WORD>(++g_ClockTick);
}

class FixedClockTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogClock(FixedClock); }
    // The clock is set for the whole process; it is taken back here so that later tests do not run
    // on the fixed one.
    void TearDown() override { SetLogClock(nullptr); }
};

// Sixteen characters, which the size sums below count on. It must stay above kStampCases, whose
// initialisers use it: objects in one source file are initialised from top to bottom.
const std::string P = "01:02:03:0042 - ";

struct StampCase {
    const char* name;
    bool previousEndedWithNewLine;
    std::string message;
    std::string expected;
    // What AddLogTimestamps must return; a caller passes it back as previousEndedWithNewLine for
    // the next message.
    bool endsWithNewLine;
};

void PrintTo(const StampCase& c, std::ostream* os)
{
    *os << c.name;
}

// A prefix goes where a line begins, not after the message's last newline. "x\ny" continuing a
// line gets one, before y; "\n\n" on a fresh line gets two and no third. An empty message on a
// fresh line still yields a prefix and returns false, so the text that follows gets no second one.
const StampCase kStampCases[] = {
    { "TwoLinesAfterFinishedLine", true, "a\nb\n", P + "a\n" + P + "b\n", true },
    { "ContinuationOfALine", false, "rest\n", "rest\n", true },
    { "NoNewLine", true, "partial", P + "partial", false },
    { "EmptyAfterFinishedLine", true, "", P, false },
    { "InnerNewLineOnly", false, "x\ny", "x\n" + P + "y", false },
    { "BlankLines", true, "\n\n", P + "\n" + P + "\n", true },
};

// Takes WithParamInterface and not TestWithParam, because the latter is itself a Test and the
// class would then have two Test bases.
class Timestamps : public FixedClockTest, public ::testing::WithParamInterface<StampCase> { };

TEST_P(Timestamps, PrefixEveryLineStart)
{
    // A copy, because AddLogTimestamps changes the string in place and the parameter is const.
    std::string message = GetParam().message;
    EXPECT_EQ(AddLogTimestamps(message, GetParam().previousEndedWithNewLine), GetParam().endsWithNewLine);
    EXPECT_EQ(message, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Timestamps, ::testing::ValuesIn(kStampCases),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

TEST_F(FixedClockTest, LineWrittenInTwoCallsGetsOnePrefix)
{
    CLogFile log;
    // Ends without a newline, so m_bNewLine stays false and the next call continues the line
    // without a prefix of its own.
    LogMessage(&log, "%s", "first half, ");
    LogMessage(&log, "second half %d\n", 2);
    LogMessage(&log, "two\nlines\n");
    EXPECT_EQ(log.GetText(), P + "first half, second half 2\n" + P + "two\n" + P + "lines\n");
    EXPECT_TRUE(log.m_bNewLine);
}

TEST_F(FixedClockTest, LongMessageIsCutBeforeStamping)
{
    CLogFile log;
    std::string longText(20000, 'x');
    LogMessage(&log, "%s\n", longText.c_str());
    // The limit counts the message alone: the prefix comes on top of a full LogMessageMaxChars.
    // The cut takes the newline too, so whatever is logged next would continue this line.
    EXPECT_EQ(log.GetText(), P + std::string(LogMessageMaxChars, 'x'));
    EXPECT_FALSE(log.m_bNewLine) << "the cut dropped the newline";
}

TEST_F(FixedClockTest, StampedTextLongerThanTheBufferStaysWhole)
{
    CLogFile log;
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines += "abcdef\n";
    LogMessage(&log, "%s", lines.c_str());
    // 2000 lines of 7 characters go in as 14,000 and come out as 2000 * (16 + 7) = 46,000, since
    // each line gains a prefix after the message limit was applied.
    EXPECT_EQ(log.GetText().size(), 2000 * (P.size() + 7));
}

TEST(LogLineLimit, WarningBacklogAndFlush)
{
    // The stamps expected below count from 1, also when the test runs again in the same process.
    g_ClockTick = 0;
    SetLogClock(CountingClock);
    CLogFile log;
    log.SetLineLimit(2);
    LogMessage(&log, "one\n");
    LogMessage(&log, "two\n");
    const std::string warning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";
    // The warning follows at once on the second line, the one that reaches the limit. It has no
    // prefix and uses no tick: "later 1" gets tick 3.
    EXPECT_EQ(log.GetText(), "00:00:00:0001 - one\n00:00:00:0002 - two\n" + warning);
    for (int i = 1; i <= 12; ++i)
        LogMessage(&log, "later %d\n", i);
    // The backlog keeps the ten newest messages, so of the twelve "later" lines the first two are
    // gone.
    EXPECT_EQ(log.m_Backlog.size(), 10u);
    EXPECT_EQ(log.GetText().find("later"), std::string::npos);
    // Lifting the limit writes the backlog out, oldest first. The lines keep the stamps of when
    // they were logged: "later 3" was the fifth stamp and "later 12" the fourteenth.
    log.SetLineLimit(-1);
    std::string text = log.GetText();
    EXPECT_EQ(text.find("later 2\n"), std::string::npos);
    size_t at3 = text.find("00:00:00:0005 - later 3\n");
    size_t at12 = text.find("00:00:00:0014 - later 12\n");
    EXPECT_NE(at3, std::string::npos) << text;
    EXPECT_NE(at12, std::string::npos) << text;
    EXPECT_LT(at3, at12);
    EXPECT_TRUE(log.m_Backlog.empty());
    // This test has no fixture to take the clock back for it.
    SetLogClock(nullptr);
}

TEST(LogLineLimit, ZeroSuspendsWithoutWarning)
{
    CLogFile log;
    log.SetLineLimit(0);
    LogMessage(&log, "hidden\n");
    EXPECT_EQ(log.GetText(), "");
    // The message is held back but not lost; it waits in the backlog as it would after a limit was
    // reached.
    EXPECT_EQ(log.m_Backlog.size(), 1u);
}

TEST(LogFile, CloseWithoutFileChangesNothing)
{
    CLogFile log;
    LogMessage(&log, "kept\n");
    std::string before = log.GetText();
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(log.GetText(), before);
    EXPECT_FALSE(log.m_bOpen);
}

TEST(LogFile, OpenWritesThroughAndCloseKeepsMemory)
{
    auto folder = MakeTempFolder("logfile");
    auto path = folder / "saver.log";
    WriteFile(path, "old content that must go\n");
    // OpenLogFile works on the global g_Log, which may hold text of other tests, so the checks
    // search for their own lines and do not compare the whole text.
    LogMessage(&g_Log, "before the file\n");
    ASSERT_TRUE(OpenLogFile(path.string().c_str()));
    EXPECT_EQ(g_Log.GetFileName(), WindowsPathOf(path)) << "the full path, as the platform gives it";
    LogMessage(&g_Log, "into the file %d\n", 1);
    // Read while the log is still open, so the line is found only if it was flushed when written.
    std::string onDisk = ReadFile(path);
    EXPECT_EQ(onDisk.find("old content"), std::string::npos);
    // Opening empties the file and does not copy in what the log already held in memory.
    EXPECT_EQ(onDisk.find("before the file"), std::string::npos);
    EXPECT_NE(onDisk.find("into the file 1\n"), std::string::npos) << "flushed at once";
    EXPECT_TRUE(g_Log.Close());
    LogMessage(&g_Log, "after close\n");
    EXPECT_EQ(ReadFile(path).find("after close"), std::string::npos);
    // After Close the log goes on collecting in memory, with the file left as it was.
    EXPECT_NE(g_Log.GetText().find("after close"), std::string::npos);
}

TEST(LogFile, OpenFailsForMissingFolder)
{
    EXPECT_FALSE(OpenLogFile((MakeTempFolder("nolog") / "missing" / "x.log").string().c_str()));
}

// The log's name is known and its folder the user's: whatever was planted
// there must not carry the log into another file (truncating it) or make one
// elsewhere. The log is made new in its place; a folder there stays and the
// log is not opened.
TEST(LogFile, WhateverLiesUnderItsNameIsNotWrittenThrough)
{
    namespace fs = std::filesystem;
    // plant puts something under the log's name before the log is opened, and opened is the result
    // OpenLogFile must give. The plain function pointers work because none of the lambdas captures
    // anything.
    struct Case {
        const char* name;
        void (*plant)(const fs::path& log, const fs::path& victim);
        bool opened;
    };
    const Case cases[] = {
        { "LinkToAFileOfTheUser", [](const fs::path& l, const fs::path& v) { fs::create_symlink(v, l); }, true },
        { "HardLinkToAFileOfTheUser", [](const fs::path& l, const fs::path& v) { fs::create_hard_link(v, l); }, true },
        { "LinkToAFileNotMadeYet",
            [](const fs::path& l, const fs::path& v) {
                // Removed first, so the link points at nothing; opening the log through it would
                // create the file in the user's folder.
                fs::remove(v);
                fs::create_symlink(v, l);
            },
            true },
        { "LinkToAFolder",
            [](const fs::path& l, const fs::path& v) { fs::create_directory_symlink(v.parent_path(), l); }, true },
        { "Fifo",
            [](const fs::path& l, const fs::path&) { testsupport::MakeHostileFile(l, testsupport::Hostile::Fifo); },
            true },
        { "Folder",
            [](const fs::path& l, const fs::path&) { testsupport::MakeHostileFile(l, testsupport::Hostile::Folder); },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = MakeTempFolder(std::string("loglink_") + c.name);
        fs::create_directory(folder / "Logs");
        fs::create_directory(folder / "Mine");
        const fs::path log = folder / "Logs" / "Saver.log", victim = folder / "Mine" / "notes.txt";
        WriteFile(victim, "kept\n");
        c.plant(log, victim);
        // Taken after planting, because one case removes the victim.
        const bool victimThere = fs::exists(victim);
        bool opened = false;
        // Opening a FIFO for writing can block until a reader comes, so the open runs inside
        // ReturnsWithin and not directly in the test.
        EXPECT_TRUE(testsupport::ReturnsWithin(log, [&] { opened = OpenLogFile(log.string().c_str()); }));
        EXPECT_EQ(opened, c.opened);
        LogMessage(&g_Log, "this run's line\n");
        g_Log.Close();
        EXPECT_EQ(fs::exists(victim), victimThere);
        if (victimThere) {
            // At most 64 characters are compared, which is enough to see a change and keeps a
            // failure message short.
            EXPECT_EQ(ReadFile(victim).substr(0, 64), "kept\n");
        }
        // An iterator equal to the default one means an empty folder. Mine is empty just in the
        // case whose plant removed the victim, and a file created through the dangling link would
        // make it non-empty.
        EXPECT_EQ(fs::directory_iterator(folder / "Mine") == fs::directory_iterator(), !victimThere)
            << "nothing new beside the user's file";
        if (c.opened) {
            // symlink_status does not follow links, so a link still lying under the log's name is
            // not taken for a regular file. A hard link would look regular here; the check of the
            // victim's text covers that one.
            if (fs::is_regular_file(fs::symlink_status(log))) {
                EXPECT_NE(ReadFile(log).find("this run's line\n"), std::string::npos);
            } else {
                ADD_FAILURE() << "the log is not a file of its own";
            }
        } else {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(log)));
        }
    }
}

// The same folder as the program names it: a drive letter and backslashes.
std::string WindowsForm(const std::filesystem::path& path)
{
    // "/tmp/a/Logs/Saver.log" becomes "C:\\tmp\\a\\Logs\\Saver.log".
    std::string text = "C:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string SystemFolder()
{
    char folder[MAX_PATH] {};
    // GetSystemDirectoryA returns the number of characters written without the closing null, which
    // serves as the string's length; a return of 0 gives an empty string.
    return std::string(folder, GetSystemDirectoryA(folder, sizeof folder));
}

struct LogPlaceCase {
    // Also names the temporary folder and appears in the logged line, so it has to be fit for a
    // file name.
    const char* name;
    // The path given to OpenLogFile and where the file must be, in a fresh
    // folder that holds a subfolder "Logs".
    std::string (*given)(const std::filesystem::path& folder);
    std::filesystem::path (*lands)(const std::filesystem::path& folder);
};

void PrintTo(const LogPlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogFilePlace : public ::testing::TestWithParam<LogPlaceCase> { };

TEST_P(LogFilePlace, WindowsPathsOpenTheFileTheyName)
{
    auto folder = MakeTempFolder(GetParam().name);
    std::filesystem::create_directories(folder / "Logs");
    const std::filesystem::path lands = GetParam().lands(folder);
    // The system folder case lands outside the fresh folder, where a file from an earlier run
    // could otherwise pass for this one's. Removing a file that is not there is no error.
    std::filesystem::remove(lands);
    ASSERT_TRUE(OpenLogFile(GetParam().given(folder).c_str()));
    LogMessage(&g_Log, "placed %s\n", GetParam().name);
    g_Log.Close();
    EXPECT_NE(ReadFile(lands).find(std::string("placed ") + GetParam().name), std::string::npos) << lands;
    // A backslash is an ordinary character in a POSIX file name, so a path passed on untranslated
    // would make one file with backslashes in its name.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
    // Nor may a file appear under the system folder's name taken literally as a host path.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(SystemFolder()) / "Saver.log"));
}

// In FolderInOtherCase only "Logs" exists on disk, so the path with "LOGS" has to be matched
// without regard to case and must not fail or make a second folder.
const LogPlaceCase logPlaceCases[] = {
    { "DriveAndBackslashes", [](const std::filesystem::path& f) { return WindowsForm(f / "Logs" / "Saver.log"); },
        [](const std::filesystem::path& f) { return f / "Logs" / "Saver.log"; } },
    { "FolderInOtherCase", [](const std::filesystem::path& f) { return WindowsForm(f / "LOGS" / "Saver.log"); },
        [](const std::filesystem::path& f) { return f / "Logs" / "Saver.log"; } },
    { "SystemFolderMeansTheLogFolder", [](const std::filesystem::path&) { return SystemFolder() + "\\Saver.log"; },
        [](const std::filesystem::path&) {
            // XDG_STATE_HOME must be set before this runs: getenv returns null otherwise, and a
            // path cannot be built from that.
            return std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "aerolume" / "Saver.log";
        } },
};

INSTANTIATE_TEST_SUITE_P(Cases, LogFilePlace, ::testing::ValuesIn(logPlaceCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatStringLimits, ExactLimitKeptOneMoreGivesEmpty)
{
    EXPECT_EQ(FormatString("%s", std::string(4090, 'a').c_str()).size(), 4090u);
    // One character over the limit gives an empty string and not a shortened one, unlike
    // LogMessage, which cuts.
    EXPECT_EQ(FormatString("%s", std::string(4091, 'a').c_str()), "");
    EXPECT_EQ(FormatString("%s", ""), "");
    EXPECT_EQ(FormatString("%s.bak%i", "values.txt", 3), "values.txt.bak3");
}

TEST(LogThreads, EveryLineStaysWhole)
{
    CLogFile log;
    constexpr int Threads = 4, Lines = 500;
    std::vector<std::thread> writers;
    // The index is captured by value because the loop changes it while the threads run. The log is
    // captured by reference, which holds because the threads are joined before it goes.
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < Lines; ++i)
                LogMessage(&log, "thread %d line %d %s\n", t, i, "payload-payload-payload");
        });
    for (auto& w : writers)
        w.join();
    std::string text = log.GetText();
    // Runs on the real clock, so any digits pass in the stamp. Thread is a single \\d, which fits
    // up to ten threads.
    std::regex line("\\d\\d:\\d\\d:\\d\\d:\\d{4} - thread \\d line \\d+ payload-payload-payload");
    size_t count = 0, start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        EXPECT_TRUE(std::regex_match(text.substr(start, nl - start), line)) << text.substr(start, nl - start);
        ++count;
        start = nl + 1;
    }
    // 4 * 500 = 2000: the match above finds lines mixed into each other, this count finds lost
    // ones.
    EXPECT_EQ(count, static_cast<size_t>(Threads * Lines));
}

} // namespace

namespace {

// A log whose Write blocks until released, holding the log's lock meanwhile.
class BlockingLog : public CLog {
public:
    bool Write(const char*) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up this mutex, so the test can get in to set released. The predicate
        // guards against waking without cause and against a release that came before the wait
        // began.
        changed.wait(lock, [this] { return released; });
        return true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and written only under mutex, which is the test's own and not the log's
    // lock.
    bool entered = false, released = false;
};

TEST(LogThreads, CrashPathNeverWaitsForTheLog)
{
    BlockingLog blocking;
    std::thread writer([&] { LogMessage(&blocking, "held\n"); });
    {
        std::unique_lock<std::mutex> lock(blocking.mutex);
        // Once entered is set, the writer is inside Write and LogMessage holds the log's lock;
        // calling LogMessageNoWait earlier could find the lock free.
        blocking.changed.wait(lock, [&] { return blocking.entered; });
    }
    CLogFile other;
    // The call goes to a different log and still fails, so the lock is one for all logs. It
    // returns false at once where LogMessage would wait for the writer.
    EXPECT_FALSE(LogMessageNoWait(&other, "from the crash handler\n"));
    {
        std::lock_guard<std::mutex> lock(blocking.mutex);
        blocking.released = true;
    }
    blocking.changed.notify_all();
    // Joined before the second attempt, so the lock is certain to be free again.
    writer.join();
    EXPECT_TRUE(LogMessageNoWait(&other, "later\n"));
    EXPECT_NE(other.GetText().find("later\n"), std::string::npos);
}

} // namespace

namespace {

// What the log holds past its size limit: the first lines, one line saying
// it stopped growing, and at close its last messages, never more than the
// limit in memory or in the file.
class LogSizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = MakeTempFolder("logsize") / "saver.log";
        FILE* file = std::fopen(path.string().c_str(), "w+");
        ASSERT_NE(file, nullptr);
        // From here on the tests reach the file only by its path and never close the handle
        // themselves.
        log->AttachFile(file, path.string());
    }
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    std::filesystem::path path;
    // Held by pointer so that a test can destroy the log midway and then read what its end left in
    // the file.
    std::unique_ptr<CLogFile> log = std::make_unique<CLogFile>();
    // Only the end of the stop line, since its beginning is not needed to find it.
    const std::string stop = "and stopped growing; its last messages follow when it closes.\n";
};

TEST_F(LogSizeTest, AFloodKeepsTheFirstLinesAndTheLastWithinTheLimit)
{
    // What a script's loop of long lines writes in a fraction of a second.
    LogMessage(log.get(), "first line of the run\n");
    const std::string line(15000, 'x');
    // About 30 million characters in all, each message 15,001 before its stamp.
    for (int i = 0; i < 2000; ++i)
        LogMessage(log.get(), "%s\n", line.c_str());
    EXPECT_TRUE(log->IsFull());
    std::string text = log->GetText();
    // A sixteenth of the limit stays free for the last messages, which are added at close.
    EXPECT_LE(text.size(), LogSizeLimit - LogSizeLimit / 16);
    // Offset 16 is right behind the prefix, so this message is still the very first in the log.
    EXPECT_EQ(text.find("first line of the run\n"), 16u);
    EXPECT_EQ(Count(text, stop), 1u);
    EXPECT_EQ(text.substr(text.size() - stop.size()), stop) << "the stop line is the last line";
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both huge texts on a failure.
    EXPECT_TRUE(ReadFile(path) == text) << "the file holds what memory holds";

    // The last messages, even long ones written directly, come at close.
    for (int i = 0; i < 12; ++i)
        log->Write((std::string(300000, 'y') + "\n").c_str());
    LogMessage(log.get(), "last words\n");
    EXPECT_TRUE(log->GetText() == text) << "nothing more until the log closes";
    log->Close();
    text = log->GetText();
    EXPECT_LE(text.size(), LogSizeLimit);
    EXPECT_EQ(text.substr(text.size() - 11), "last words\n");
    // Twelve long writes and "last words" make thirteen messages, of which the last ten are kept:
    // nine long ones, each cut and marked, and the short one whole.
    EXPECT_EQ(Count(text, "more characters left out]\n"), 9u) << "ten entries, each cut to its share";
    EXPECT_TRUE(ReadFile(path) == text);
}

TEST_F(LogSizeTest, CleanUpAndExitWriteTheTailToTheFile)
{
    // The thousand lines come to about 24,900 characters with their stamps, so the log fills up
    // well before the loop ends.
    log->SetSizeLimit(16000);
    for (int i = 0; i < 1000; ++i)
        LogMessage(log.get(), "line %d\n", i);
    std::string text = log->GetText();
    EXPECT_NE(text.find(" - line 0\n"), std::string::npos);
    EXPECT_NE(text.find(stop), std::string::npos);
    EXPECT_EQ(text.find(" - line 989\n"), std::string::npos);
    // The framework's clean-up lifts the line limit, which writes the last
    // messages so far; what it logs after that comes when the log goes.
    log->SetLineLimit(-1);
    text = log->GetText();
    EXPECT_EQ(text.find(" - line 989\n"), std::string::npos);
    EXPECT_NE(text.find(" - line 990\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 9), "line 999\n");
    LogMessage(log.get(), "Deleting resources completed\n");
    // Destroying the log without calling Close must still write the pending tail, and the limit
    // holds for the file with the tail included.
    log.reset(); // as at the program's end
    const std::string onDisk = ReadFile(path);
    EXPECT_LE(onDisk.size(), 16000u);
    EXPECT_EQ(onDisk.substr(onDisk.size() - 29), "Deleting resources completed\n");
}

struct CutCase {
    const char* name;
    std::string written;
    std::string kept;
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class LogWriteCut : public ::testing::TestWithParam<CutCase> { };

TEST_P(LogWriteCut, OneWriteAddsAtMostItsLimit)
{
    CLogFile log;
    // Write is called directly and adds no stamp, so the kept text can be compared exactly.
    log.Write(GetParam().written.c_str());
    EXPECT_TRUE(log.GetText() == GetParam().kept) << log.GetText().size() << " characters";
}

// In OneOverKeepsItsLineEnd the newline is the one character over. It counts as left out, yet the
// note ends in a newline because the text did, so the next message starts on a line of its own.
// Text that ended without one gets the note without one.
const CutCase kCutCases[] = {
    { "AtTheLimit", std::string(LogWriteMaxChars, 'a'), std::string(LogWriteMaxChars, 'a') },
    { "OneOverKeepsItsLineEnd", std::string(LogWriteMaxChars, 'a') + "\n",
        std::string(LogWriteMaxChars, 'a') + "[... 1 more characters left out]\n" },
    { "FarOverWithoutLineEnd", std::string(LogWriteMaxChars + 5000, 'b'),
        std::string(LogWriteMaxChars, 'b') + "[... 5000 more characters left out]" },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, LogWriteCut, ::testing::ValuesIn(kCutCases), [](const auto& info) { return std::string(info.param.name); });

TEST_F(FixedClockTest, TheLongestStampedMessageIsNeverCut)
{
    CLogFile log;
    // The worst case for growth: every character is a newline and gains a prefix, so each becomes
    // 16 + 1 = 17 characters. The limit of a single Write must leave room for that.
    LogMessage(&log, "%s", std::string(LogMessageMaxChars, '\n').c_str());
    EXPECT_EQ(log.GetText().size(), LogMessageMaxChars * (P.size() + 1));
}

} // namespace

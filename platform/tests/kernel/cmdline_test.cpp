/*
 * Checks the rules that turn a command line into arguments and back, first on the functions
 * themselves and then through the Windows calls built around them. A table of lines with their
 * expected arguments pins down the splitter. The splitter then serves as the measure for the
 * joiner, since joining and splitting must give back the same list. The process's own command line
 * is compared with what Linux reports in /proc, and a helper program writes what its entry point
 * received to a temporary file for the last test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kernel/cmdline.h"
#include "files_fixture.h"
#include "kernel_test_util.h"

using platform::kernel::JoinCommandLine;
using platform::kernel::QuoteArgument;
using platform::kernel::SplitCommandLine;

namespace {

// args is the complete expected result, program name included. name becomes part of the GoogleTest
// name, so it must be unique and use only letters, digits and underscores.
struct SplitCase {
    const char* name;
    const char* line;
    std::vector<std::string> args;
};

// Test names and failure messages show the case name only.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

// The documented examples of the C runtime's rules, with a program name first.
const SplitCase kSplitCases[] = {
    { "QuotedArgumentKeepsBlanks", R"(p "a b c" d e)", { "p", "a b c", "d", "e" } },
    { "EscapedQuoteAndBackslash", R"(p "ab\"c" "\\" d)", { "p", "ab\"c", "\\", "d" } },
    { "BackslashesWithoutQuoteAreLiteral", R"(p a\\\b d"e f"g h)", { "p", "a\\\\\\b", "de fg", "h" } },
    { "OddBackslashesEscapeTheQuote", R"(p a\\\"b c d)", { "p", "a\\\"b", "c", "d" } },
    { "EvenBackslashesThenQuoteToggles", R"(p a\\\\"b c" d e)", { "p", "a\\\\b c", "d", "e" } },
    { "DoubledQuoteInsideQuotes", R"(p a"b"" c d)", { "p", "ab\" c d" } },
    { "EmptyQuotedArgument", R"(p "" x)", { "p", "", "x" } },
    { "TabsAndRunsOfBlanks", "p \t a \t\t b  ", { "p", "a", "b" } },
    { "QuotedProgramWithBlanks", R"("C:\Program Files\x.exe" /s)", { "C:\\Program Files\\x.exe", "/s" } },
    { "ProgramNameTakesNoEscapes", R"(C:\dir\"x" y)", { "C:\\dir\\\"x\"", "y" } },
    { "UnclosedQuoteRunsToTheEnd", R"(p "a b)", { "p", "a b" } },
    { "TrailingBackslashesKept", R"(p a\\ b\)", { "p", "a\\\\", "b\\" } },
    { "OnlyBlanks", "   ", {} },
    { "PlayerSwitches", R"("/opt/aerolume/saver_player" /SHOWNORES)", { "/opt/aerolume/saver_player", "/SHOWNORES" } },
};

class CommandLineSplit : public testing::TestWithParam<SplitCase> { };

// Backslashes are special only before a quote. Three and a quote give one backslash and a literal
// quote; four and a quote give two backslashes, and the quote opens or closes a quoted part. The
// program name differs: a leading quote delimits it, but backslashes and later quotes are kept as
// written.
TEST_P(CommandLineSplit, GivesTheDocumentedArguments)
{
    EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineSplit, testing::ValuesIn(kSplitCases),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(CommandLineJoin, QuotingRoundTripsThroughSplitting)
{
    const std::vector<std::string> awkward = {
        "plain",
        "two words",
        "",
        "quote\"inside",
        "trailing\\",
        "trailing space\\",
        "\\\\server\\share",
        "ends with quote\"",
        "a\\\"b",
        "tab\there",
        "\"",
        "\\\"",
    };
    for (const std::string& arg : awkward) {
        // The argument stands between two others, so a quoting mistake shows up as a merged or
        // split neighbour. If the last backslash of "trailing space\" were not doubled, it would
        // escape the closing quote and pull in "next".
        std::vector<std::string> args { "prog", arg, "next" };
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args)
            << "argument [" << arg << "] as " << JoinCommandLine(args);
    }
}

TEST(CommandLineJoin, QuotesOnlyWhenNeeded)
{
    EXPECT_EQ(QuoteArgument("/SHOWNORES"), "/SHOWNORES");
    EXPECT_EQ(QuoteArgument("C:\\dir\\"), "C:\\dir\\"); // no quotes: backslashes stay as they are
    EXPECT_EQ(QuoteArgument("a b\\"), "\"a b\\\\\"");
    // Without quotes an empty argument would vanish when the line is split.
    EXPECT_EQ(QuoteArgument(""), "\"\"");
    EXPECT_EQ(JoinCommandLine({ "/opt/my app/prog", "x" }), "\"/opt/my app/prog\" x");
}

TEST(CommandLine, GetCommandLineJoinsTheProcessArguments)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> expected;
    // The kernel ends each argument with a NUL, so the text between NULs is one argument, and two
    // NULs in a row give an empty one: "a\0\0b\0" yields "a", "" and "b".
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        expected.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // The program name in the Windows form, the arguments as given.
    ASSERT_FALSE(expected.empty());
    expected[0] = WindowsForm(expected[0]);
    EXPECT_EQ(SplitCommandLine(GetCommandLineA()), expected);
    // On two char pointers EXPECT_EQ compares the addresses, not the text.
    EXPECT_EQ(GetCommandLineA(), GetCommandLineA()); // one stable buffer
    std::wstring wide = GetCommandLineW();
    EXPECT_EQ(wide.size(), std::string(GetCommandLineA()).size()); // ASCII arguments
}

TEST(CommandLine, CommandLineToArgvWSplitsTheSameWay)
{
    int count = 0;
    // The line reads prog "a b" c\"d. The escaped quote is an ordinary character, so it opens no
    // quoted part.
    LPWSTR* argv = CommandLineToArgvW(L"prog \"a b\" c\\\"d", &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(std::wstring(argv[0]), L"prog");
    EXPECT_EQ(std::wstring(argv[1]), L"a b");
    EXPECT_EQ(std::wstring(argv[2]), L"c\"d");
    EXPECT_EQ(argv[3], nullptr);
    // The pointer array and its strings are one allocation, so a single LocalFree releases them
    // all.
    LocalFree(argv);
    EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
}

TEST(ProgramEntry, WinMainGetsTheCommandLineTailAndShowDefault)
{
    std::string out = kerneltest::TempPath("entry");
    std::string args = "entry " + kerneltest::Quoted(out) + " \"two words\" tail\\\\ \"q\\\"uote\"";
    ASSERT_EQ(kerneltest::RunHelper(args), 0u);
    auto lines = kerneltest::ReadLines(out);
    ASSERT_EQ(lines.size(), 4u);
    // The tail has no program name, and the splitter treats the first word by the program name's
    // rules. A dummy "prog" takes that place, so that "entry" is parsed as an ordinary argument.
    std::vector<std::string> tail = SplitCommandLine("prog " + lines[0]);
    EXPECT_EQ(tail, (std::vector<std::string> { "prog", "entry", out, "two words", "tail\\\\", "q\"uote" }));
    EXPECT_EQ(lines[1], "10"); // SW_SHOWDEFAULT
    EXPECT_EQ(lines[2], "instance");
    // The whole command line is the program followed by the same tail.
    EXPECT_EQ(SplitCommandLine(lines[3]),
        (std::vector<std::string> {
            WindowsForm(kerneltest::HelperPath()), "entry", out, "two words", "tail\\\\", "q\"uote" }));
    std::remove(out.c_str());
}

} // namespace

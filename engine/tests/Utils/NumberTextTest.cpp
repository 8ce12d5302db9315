// Numbers in stored texts: read as strtof and written as printf do in the C
// locale, which the test program runs in, so the C library is the oracle.
#include <gtest/gtest.h>

#include "Utils/NumberText.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Runs the same inputs through NumberText and the C library and compares results, so few expected
// numbers are written by hand. Reading is checked for the value and for the characters used,
// writing for the exact text at several decimal counts. Scanning is checked twice, against sscanf
// and against results listed with each case.
const char* const kReadCases[] = {
    "0.5",
    "  -1.25e2x",
    "+3",
    ".5",
    "5.",
    "5.e1",
    "\t\n 7",
    "1e",
    "1e+",
    "0x1.8p1",
    "0X10",
    "0x",
    "0xg",
    "inf",
    "-Infinity",
    "nan",
    "NaN(123)",
    "1e999",
    "-1e999",
    "1e-999",
    "340282356779733661637539395458142568448",
    "1e39",
    "0.000000000000000000000000000000000000000000001",
    "123456789012345678901234567890",
    "0,5",
    "1 2",
    "abc",
    "",
    "-",
    "+-1",
    "--1",
    "-+1",
    ".",
    "e5",
};

TEST(NumberTextRead, ReadsWhatStrtofReadsInTheCLocale)
{
    for (const char* text : kReadCases) {
        SCOPED_TRACE(text);
        char* end = nullptr;
        const float expected = std::strtof(text, &end);
        // Skipped white space counts as used: "  -1.25e2x" gives 9, two spaces and seven
        // characters of number, with the x left over.
        const size_t expectedUsed = size_t(end - text);
        // No case reads as 42, so finding it afterwards shows that a failed read did not write to
        // value.
        float value = 42.0f;
        const size_t used = NumberText::ReadFloat(text, value);
        EXPECT_EQ(used, expectedUsed);
        if (expectedUsed == 0) {
            EXPECT_EQ(value, 42.0f) << "left alone";
            continue;
        }
        // NaN compares unequal even to itself, so only its kind and sign can be checked.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(value));
            EXPECT_EQ(std::signbit(value), std::signbit(expected));
        } else {
            EXPECT_EQ(value, expected);
        }

        double d = 0.0;
        ASSERT_EQ(NumberText::ReadDouble(text, d), expectedUsed);
        // Taken anew rather than widened from the float: 1e39 overflows a float to infinity but is
        // finite as a double.
        const double expectedDouble = std::strtod(text, nullptr);
        if (!std::isnan(expectedDouble)) {
            EXPECT_EQ(d, expectedDouble);
        }
    }
}

TEST(NumberTextRead, StopsAtTheEndOfTheView)
{
    float value = 0.0f;
    // The view ends after three of five digits; a reader that ran on to the terminator would
    // return 5 and 12345.
    EXPECT_EQ(NumberText::ReadFloat(std::string_view("12345", 3), value), 3u);
    EXPECT_EQ(value, 123.0f);
}

TEST(NumberTextWrite, WritesWhatPrintfWritesInTheCLocale)
{
    // 2.5 and 3.5 with no decimals, and 0.125 with two, are exact ties, so they show the rounding
    // rule.
    const double values[] = { 0.0, -0.0, 0.5, -0.5, 0.79f, 0.01f, 1.0 / 3.0, 2.5, 3.5, 0.125, 1e-7, 123456.789, 1e20,
        double(FLT_MAX), -double(FLT_MAX), DBL_MAX, double(FLT_MIN), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
    for (double value : values) {
        for (int decimals : { 0, 2, 6, 10 }) {
            SCOPED_TRACE(testing::Message() << value << " with " << decimals);
            // DBL_MAX has 309 digits before the point, so with ten decimals it needs 320
            // characters and the terminator.
            char expected[512];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
            EXPECT_EQ(NumberText::Fixed(value, decimals), expected);
        }
    }
    EXPECT_EQ(NumberText::Fixed(0.5), "0.500000") << "six decimals unless told";
}

// Only the first count values are compared, so a case may leave out the rest.
struct ScanCase {
    const char* text;
    int count;
    float values[4];
};

TEST(NumberTextScan, MatchesAsSscanfDoes)
{
    // In "(0,5, 0,25, 0,75, 1)" each comma ends a number, so the four conversions take 0, 5, 0 and
    // 25. A space in the pattern matches any run of white space or none, but the comma does not
    // skip the one in "(1 , 2".
    const ScanCase cases[] = {
        { "(0.5, 0.25, 0.75, 1)", 4, { 0.5f, 0.25f, 0.75f, 1.0f } },
        { "(0.5,0.25,0.75,1)", 4, { 0.5f, 0.25f, 0.75f, 1.0f } },
        { "(1,   2,\t3, 4", 4, { 1, 2, 3, 4 } },
        { " (1, 2, 3, 4)", 0, {} },
        { "(1, 2, 3, 4) and more", 4, { 1, 2, 3, 4 } },
        { "(1 , 2, 3, 4)", 1, { 1 } },
        { "(0,5, 0,25, 0,75, 1)", 4, { 0, 5, 0, 25 } },
        { "1, 2, 3, 4", 0, {} },
        { "(1, x, 3, 4)", 1, { 1 } },
        { "(", 0, {} },
        { "", 0, {} },
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.text);
        float expected[4] = {}, got[4] = {};
        const int expectedCount
            = std::sscanf(c.text, "(%f, %f, %f, %f)", &expected[0], &expected[1], &expected[2], &expected[3]);
        const int count = NumberText::Scan(c.text, "(%f, %f, %f, %f)", got);
        EXPECT_EQ(count, c.count);
        // For "" and "(" the input ends before the first conversion, where sscanf returns the
        // negative EOF and Scan returns 0.
        EXPECT_EQ(count, expectedCount < 0 ? 0 : expectedCount) << "as sscanf counts";
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(got[i], c.values[i]);
            EXPECT_EQ(got[i], expected[i]);
        }
    }
}

} // namespace

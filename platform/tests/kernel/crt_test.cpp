#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::vector<int> Draw(int n)
{
    std::vector<int> values;
    for (int i = 0; i < n; ++i)
        values.push_back(rand());
    return values;
}

TEST(CRuntimeRand, FollowsTheWindowsGenerator)
{
    static_assert(RAND_MAX == 32767);
    srand(1);
    EXPECT_EQ(Draw(5), (std::vector<int> { 41, 18467, 6334, 26500, 19169 }));
    srand(1);
    EXPECT_EQ(Draw(1), (std::vector<int> { 41 })); // reseeding restarts the sequence
}

TEST(CRuntimeRand, KnownSequenceForAnotherSeed)
{
    srand(12345);
    // state = state * 214013 + 2531011, result = bits 16..30 of the state
    uint32_t state = 12345;
    for (int i = 0; i < 100; ++i) {
        state = state * 214013u + 2531011u;
        ASSERT_EQ(rand(), static_cast<int>((state >> 16) & 0x7fff)) << "draw " << i;
    }
}

TEST(CRuntimeRand, EachThreadStartsFromSeedOne)
{
    srand(999); // must not leak into the new thread
    std::vector<int> values;
    std::thread([&] { values = Draw(3); }).join();
    EXPECT_EQ(values, (std::vector<int> { 41, 18467, 6334 }));
}

TEST(CRuntimeRand, ValuesStayWithinRandMax)
{
    srand(7);
    for (int i = 0; i < 10000; ++i) {
        int v = rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, RAND_MAX);
    }
}

} // namespace

namespace {

// The layer reads the user's language from LANG but must never switch the C
// library's locale: numbers are written and read the C way everywhere.
TEST(CRuntimeLocale, LocaleQueriesLeaveNumberFormattingAlone)
{
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    char text[32];
    EXPECT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, sizeof text), 0);
    EXPECT_STREQ(text, ",");
    SYSTEMTIME date { 2022, 8, 0, 1, 0, 0, 0, 0 };
    EXPECT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &date, nullptr, text, sizeof text), 0);
    GetUserDefaultUILanguage();
    GetUserGeoID(GEOCLASS_NATION);

    std::snprintf(text, sizeof text, "%.10f", 0.5);
    EXPECT_STREQ(text, "0.5000000000");
    float parsed = 0;
    EXPECT_EQ(std::sscanf("2.25", "%f", &parsed), 1);
    EXPECT_EQ(parsed, 2.25f);
    unsetenv("LC_ALL");
    setenv("LANG", "C", 1);
}

} // namespace

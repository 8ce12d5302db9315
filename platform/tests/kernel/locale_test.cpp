/*
 * Checks the Windows locale, geography and date calls against tables of expected answers, with the
 * user's language taken from LANG and LC_ALL. Tests that depend on the user's locale build on a
 * fixture that sets those variables before the first call and resets them afterwards; tests that
 * pass a fixed locale id go without it. Several tests call a function twice, first with no buffer
 * to learn the size and then with a buffer of that size. Sizes include the terminating null. Error
 * checks clear the last error first, so that an older code cannot satisfy them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Sets LANG (and clears LC_ALL) for one test.
class LocaleEnvironment : public testing::Test {
protected:
    // Leaving lcAll null removes LC_ALL, so a value inherited from the shell cannot outrank the
    // lang being tested. Call this before the first locale query of a test.
    void SetLocale(const char* lang, const char* lcAll = nullptr)
    {
        setenv("LANG", lang, 1);
        if (lcAll)
            setenv("LC_ALL", lcAll, 1);
        else
            unsetenv("LC_ALL");
    }
    void TearDown() override
    {
        unsetenv("LC_ALL");
        // LANG goes to a fixed value, not back to what it was, so later tests in the same process
        // start from the POSIX locale whatever the shell had set.
        setenv("LANG", "C", 1);
    }
};

struct LanguageCase {
    const char* name;
    const char* lang;
    LANGID id;
    // GEOID_NOT_AVAILABLE where the locale names no known territory.
    GEOID nation;
    const char* iso639;
};

// Test names and failure messages show the case name only.
void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Language and nation are judged separately. en_GB still gives the id 0x0409 but nation 242, and
// ja_JP falls back to English while its nation stays 122. The rows also cover a name without a
// codeset (de_AT) and one with a modifier (@euro).
const LanguageCase kLanguageCases[] = {
    { "Russian", "ru_RU.UTF-8", 0x0419, 203, "ru" },
    { "AmericanEnglish", "en_US.UTF-8", 0x0409, 244, "en" },
    { "BritishEnglish", "en_GB.UTF-8", 0x0409, 242, "en" },
    { "German", "de_DE.UTF-8", 0x0407, 94, "de" },
    { "AustrianGerman", "de_AT", 0x0407, 14, "de" },
    { "French", "fr_FR.UTF-8@euro", 0x040C, 84, "fr" },
    { "OtherLanguageReadsAsEnglish", "ja_JP.UTF-8", 0x0409, 122, "en" },
    { "PosixLocale", "C", 0x0409, GEOID_NOT_AVAILABLE, "en" },
    { "UnknownTerritory", "en_ZZ", 0x0409, GEOID_NOT_AVAILABLE, "en" },
};

// LocaleEnvironment already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class UserLanguage : public LocaleEnvironment, public testing::WithParamInterface<LanguageCase> { };

TEST_P(UserLanguage, ComesFromTheLocaleVariables)
{
    const LanguageCase& c = GetParam();
    SetLocale(c.lang);
    EXPECT_EQ(GetUserDefaultUILanguage(), c.id);
    EXPECT_EQ(GetUserDefaultLangID(), c.id);
    EXPECT_EQ(GetSystemDefaultLangID(), c.id);
    // An LCID is the language id with a sort id in the bits above it; the default sort is 0, so
    // the two numbers are equal.
    EXPECT_EQ(GetUserDefaultLCID(), static_cast<LCID>(c.id));
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), c.nation);

    // What the analytics ask: the language's ISO name, sized first.
    int size = GetLocaleInfoA(GetUserDefaultUILanguage(), LOCALE_SISO639LANGNAME, nullptr, 0);
    // Two letters and the null make 3. This has to be asserted before the second call, which
    // passes size as the capacity of the three-byte array.
    ASSERT_EQ(size, 3);
    char iso[3];
    ASSERT_EQ(GetLocaleInfoA(GetUserDefaultUILanguage(), LOCALE_SISO639LANGNAME, iso, size), size);
    EXPECT_STREQ(iso, c.iso639);
}

// The case name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UserLanguage, testing::ValuesIn(kLanguageCases),
    [](const testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

TEST_F(LocaleEnvironment, LcAllOverridesLang)
{
    // The variables disagree on purpose: LANG alone would give 0x0409 and nation 244, so the
    // values below can only come from LC_ALL.
    SetLocale("en_US.UTF-8", "ru_RU.UTF-8");
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
    EXPECT_EQ(GetUserGeoID(GEOCLASS_NATION), 203);
}

TEST_F(LocaleEnvironment, GeoInfoGivesTheIsoCountryCode)
{
    SetLocale("de_DE.UTF-8");
    GEOID nation = GetUserGeoID(GEOCLASS_NATION);
    int size = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, 0);
    ASSERT_EQ(size, 3);
    char code[3];
    ASSERT_EQ(GetGeoInfoA(nation, GEO_ISO2, code, size, 0), 3);
    EXPECT_STREQ(code, "DE");
    SetLastError(0);
    // Two bytes would hold "DE" but not its null, so the call must fail instead of returning
    // unterminated text.
    EXPECT_EQ(GetGeoInfoA(nation, GEO_ISO2, code, 2, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetLastError(0);
    EXPECT_EQ(GetGeoInfoA(GEOID_NOT_AVAILABLE, GEO_ISO2, code, 3, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // LANG is still de_DE, so a nation is known here; the region class has no answer all the same.
    EXPECT_EQ(GetUserGeoID(GEOCLASS_REGION), GEOID_NOT_AVAILABLE);
}

struct InfoCase {
    const char* name;
    LCID locale;
    LCTYPE type;
    const char* value;
};

// Test names and failure messages show the case name only.
void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.name;
}

// These ids are passed straight to the call, so LANG plays no part. 0x0809 gives GB, although an
// en_GB user locale reports 0x0409. 0x0019 has no sublanguage and still finds the country of
// 0x0419. In the last row the flag bit must be masked off before the type is looked up.
const InfoCase kInfoCases[] = {
    { "RussianAnsiPage", 0x0419, LOCALE_IDEFAULTANSICODEPAGE, "1251" },
    { "RussianOemPage", 0x0419, LOCALE_IDEFAULTCODEPAGE, "866" },
    { "EnglishAnsiPage", 0x0409, LOCALE_IDEFAULTANSICODEPAGE, "1252" },
    { "EnglishName", 0x0409, LOCALE_SENGLANGUAGE, "English" },
    { "GermanCountry", 0x0407, LOCALE_SISO3166CTRYNAME, "DE" },
    { "BritishCountry", 0x0809, LOCALE_SISO3166CTRYNAME, "GB" },
    { "FrenchName", 0x040C, LOCALE_SNAME, "fr-FR" },
    { "LanguageIdInHex", 0x0419, LOCALE_ILANGUAGE, "0419" },
    { "GermanDecimal", 0x0407, LOCALE_SDECIMAL, "," },
    { "EnglishDecimal", 0x0409, LOCALE_SDECIMAL, "." },
    { "NeutralSublanguage", 0x0019, LOCALE_SISO3166CTRYNAME, "RU" },
    { "NoUserOverrideFlag", 0x0409, LOCALE_SISO639LANGNAME | LOCALE_NOUSEROVERRIDE, "en" },
};

class LocaleInfo : public testing::TestWithParam<InfoCase> { };

TEST_P(LocaleInfo, GivesTheDocumentedValue)
{
    const InfoCase& c = GetParam();
    // Zeroed, so that a failed call compares as an empty string and not as stray bytes.
    char buffer[64] = {};
    int n = GetLocaleInfoA(c.locale, c.type, buffer, sizeof buffer);
    // The count includes the null: "1251" gives 5.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.value) + 1));
    EXPECT_STREQ(buffer, c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleInfo, testing::ValuesIn(kInfoCases),
    [](const testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST(LocaleInfoErrors, UnknownLocalesTypesAndShortBuffers)
{
    char buffer[8];
    struct {
        LCID locale;
        LCTYPE type;
        int size;
        DWORD error;
    } cases[] = {
        { 0x0411, LOCALE_SISO639LANGNAME, 8, ERROR_INVALID_PARAMETER }, // Japanese: not kept
        { LOCALE_CUSTOM_UI_DEFAULT, LOCALE_SISO639LANGNAME, 8, ERROR_INVALID_PARAMETER },
        { 0x0409, 0x7777, 8, ERROR_INVALID_FLAGS },
        { 0x0409, LOCALE_SENGLANGUAGE, 7, ERROR_INSUFFICIENT_BUFFER }, // "English" needs 8
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetLocaleInfoA(c.locale, c.type, buffer, c.size), 0);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Rows give either a picture with flags 0, or a null picture, where the flags and the language in
// lang choose the format.
struct DateCase {
    const char* name;
    const char* lang;
    DWORD flags;
    const char* picture;
    SYSTEMTIME date;
    const char* expected;
};

// Test names and failure messages show the case name only.
void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.name;
}

// SYSTEMTIME puts the day of the week third and the day of the month fourth. The 0 here says
// Sunday, which the date itself contradicts.
const SYSTEMTIME kBaseDate { 2022, 8, 0, 1, 1, 35, 25, 0 }; // a Monday
const SYSTEMTIME kLeapDay { 2024, 2, 3, 29, 0, 0, 0, 0 };

// Repeating a letter widens the field: d gives 1, dd 01, ddd Mon and dddd Monday. Text in single
// quotes is copied as it is, and a doubled quote inside it gives one apostrophe, so 'o''clock'
// becomes o'clock.
const DateCase kDateCases[] = {
    { "CrashFilePicture", "C", 0, "ddMMyy", kBaseDate, "010822" },
    { "IsoPicture", "C", 0, "yyyy-MM-dd", kBaseDate, "2022-08-01" },
    { "ShortFields", "C", 0, "d/M/y", kBaseDate, "1/8/22" },
    { "Names", "C", 0, "dddd ddd, MMMM MMM", kBaseDate, "Monday Mon, August Aug" },
    { "QuotedText", "C", 0, "'Day' d 'o''clock' yyyy", kBaseDate, "Day 1 o'clock 2022" },
    { "Era", "C", 0, "yyyy gg", kBaseDate, "2022 A.D." },
    { "LeapDay", "C", 0, "dddd dd.MM.yyyy", kLeapDay, "Thursday 29.02.2024" },
    { "ShortDateUs", "en_US.UTF-8", DATE_SHORTDATE, nullptr, kBaseDate, "8/1/2022" },
    { "LongDateUs", "en_US.UTF-8", DATE_LONGDATE, nullptr, kBaseDate, "Monday, August 1, 2022" },
    { "ShortDateRussian", "ru_RU.UTF-8", DATE_SHORTDATE, nullptr, kBaseDate, "01.08.2022" },
    { "ShortDateGerman", "de_DE.UTF-8", DATE_SHORTDATE, nullptr, kBaseDate, "01.08.2022" },
    { "ShortDateFrench", "fr_FR.UTF-8", DATE_SHORTDATE, nullptr, kBaseDate, "01/08/2022" },
    { "NoFlagsMeansShort", "en_US.UTF-8", 0, nullptr, kBaseDate, "8/1/2022" },
};

class DateFormat : public LocaleEnvironment, public testing::WithParamInterface<DateCase> { };

TEST_P(DateFormat, FormatsTheDate)
{
    const DateCase& c = GetParam();
    SetLocale(c.lang);
    // The copy is given a Saturday, which fits neither the Monday nor the Thursday of the table,
    // so a weekday name read from the field would fail the cases that print one.
    SYSTEMTIME date = c.date;
    date.wDayOfWeek = 6; // ignored: computed from the date
    int size = GetDateFormatA(LOCALE_USER_DEFAULT, c.flags, &date, c.picture, nullptr, 0);
    ASSERT_EQ(size, static_cast<int>(std::strlen(c.expected) + 1));
    // size counts the null, so the string ends in one; comparing through c_str() stops there.
    std::string out(static_cast<size_t>(size), '\0');
    ASSERT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, c.flags, &date, c.picture, out.data(), size), size);
    EXPECT_STREQ(out.c_str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateFormat, testing::ValuesIn(kDateCases),
    [](const testing::TestParamInfo<DateCase>& info) { return info.param.name; });

TEST(DateFormatErrors, BadDatesFlagsAndBuffers)
{
    char out[32];
    // 2023 is not a leap year, so 29 February does not exist in it.
    SYSTEMTIME bad { 2023, 2, 0, 29, 0, 0, 0, 0 };
    SetLastError(0);
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &bad, "yyyy", out, sizeof out), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    // A picture and a format flag exclude each other, even with a valid date.
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &kBaseDate, "yyyy", out, sizeof out), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    SetLastError(0);
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &kBaseDate, nullptr, out, 32), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    SetLastError(0);
    // "2022-08-01" has 10 characters and needs 11 bytes, so this buffer size is one short.
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &kBaseDate, "yyyy-MM-dd", out, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The day is unknown, but a four-digit year and its null make 5 on any date.
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, "yyyy", out, sizeof out), 5); // today
}

} // namespace

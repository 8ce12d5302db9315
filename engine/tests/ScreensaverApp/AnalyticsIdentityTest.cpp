// The analytics identity in the registry: the client id is created once and
// kept, the session count grows and restarts on anything that is not a count.
#include "TestScreensaverApp.h"

#include <Engine/AnalyticsIdentity.h>

#include <regex>

namespace {

// Used with regex_match, which must cover the whole text: braces, lower-case digits or a trailing
// zero byte make it fail.
const std::regex GuidPattern("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// The raw bytes of a value under the maker's key (empty when missing).
std::string RawMakerValue(const char* name, DWORD* type)
{
    // Asks the registry directly, so that the value's type and its terminating zero stay visible
    // to the tests. A value longer than the 256 bytes of the buffer also gives an empty result.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key)
        != ERROR_SUCCESS)
        return {};
    char data[256] {};
    // Goes in as the room in the buffer and comes back as the number of bytes stored, the
    // terminating zero included.
    DWORD size = sizeof data;
    const LONG result = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(data, size) : std::string();
}

using ClientId = RegistryTest;

TEST_F(ClientId, IsCreatedOnceThenKept)
{
    // The pair holds the id and whether this call created it.
    const auto first = GetClientGuid();
    EXPECT_TRUE(first.second);
    EXPECT_TRUE(std::regex_match(first.first, GuidPattern)) << first.first;
    DWORD type = 0;
    EXPECT_EQ(RawMakerValue("ClientGuid", &type), first.first + '\0') << "stored with its terminating zero";
    EXPECT_EQ(type, DWORD(REG_SZ));

    const auto second = GetClientGuid();
    EXPECT_EQ(second.first, first.first);
    EXPECT_FALSE(second.second);
}

TEST_F(ClientId, StoredTextOfAnotherFormatIsUsedUnchanged)
{
    SetMakerValue("ClientGuid", "abc-lower-case");
    EXPECT_EQ(GetClientGuid(), std::make_pair(std::string("abc-lower-case"), false));
    // Only a missing value leads to a new id; an existing empty one is kept.
    SetMakerValue("ClientGuid", "");
    EXPECT_EQ(GetClientGuid(), std::make_pair(std::string(), false));
}

TEST(FormatGuidText, IsFreshAndUpperCase)
{
    const std::string a = FormatGuid(), b = FormatGuid();
    EXPECT_TRUE(std::regex_match(a, GuidPattern)) << a;
    EXPECT_NE(a, b);
}

struct SessionCase {
    const char* name;
    const char* stored; // null: no value
    int expected;
};

class SessionCount : public RegistryTest, public ::testing::WithParamInterface<SessionCase> { };

TEST_P(SessionCount, GrowsOrRestartsAtOne)
{
    const SessionCase& c = GetParam();
    if (c.stored)
        SetMakerValue("SessionCount", c.stored);
    // The first call covers the table's row, the second one below starts from the text that the
    // first has stored.
    EXPECT_EQ(IncrementSessionCount(), c.expected);
    DWORD type = 0;
    // The count is written back in plain form: "007" is stored as "8".
    EXPECT_EQ(RawMakerValue("SessionCount", &type), std::to_string(c.expected) + '\0');
    EXPECT_EQ(type, DWORD(REG_SZ));
    // 2147483647 is reached but not accepted as a start, so the count goes back to 1 instead of
    // overflowing an int.
    EXPECT_EQ(IncrementSessionCount(), c.expected == 2147483647 ? 1 : c.expected + 1);
}

// A valid count is made of digits only and is at most 2147483646, so that adding one still fits an
// int. The limit is on the value, not the length: "0002147483646" has 13 digits and is valid. A
// sign, a letter or an empty text restarts at 1.
const SessionCase sessionCases[] = {
    { "Missing", nullptr, 1 },
    { "FortyOne", "41", 42 },
    { "LeadingZeros", "007", 8 },
    { "ManyLeadingZeros", "00000000041", 42 },
    { "LargestWithLeadingZeros", "0002147483646", 2147483647 },
    { "Zero", "0", 1 },
    { "Zeros", "0000", 1 },
    { "Letters", "4a", 1 },
    { "Empty", "", 1 },
    { "Sign", "-5", 1 },
    { "PlusSign", "+5", 1 },
    { "LargestValid", "2147483646", 2147483647 },
    { "TooLarge", "2147483647", 1 },
    { "FarTooLarge", "99999999999999999999", 1 },
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionCount, ::testing::ValuesIn(sessionCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks the conversion between byte strings and wide strings for UTF-8, the ANSI and OEM pages
 * and the single-byte pages 1251 and 1252. Tables of matching texts are converted in both
 * directions, and two of the pages are also compared byte by byte with iconv. The remaining tests
 * cover lengths, buffer sizes, error codes, replacement of invalid input and default characters.
 * Two helpers do the usual pair of calls, one to measure and one to convert, while tests of a
 * single call's result or error use the Windows functions directly.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace {

// The first call measures and the second converts, and both must agree on the count. The explicit
// length lets embedded NULs through and adds no terminator. A failed call measures 0 and gives an
// empty string.
std::wstring ToWide(UINT cp, const std::string& bytes, DWORD flags = 0)
{
    int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    }
    return out;
}

// Works like ToWide. Both calls receive usedDefault, so the caller sees the value left by the
// converting call. The two optional arguments default to null because CP_UTF8 refuses them.
std::string ToBytes(UINT cp, const std::wstring& wide, BOOL* usedDefault = nullptr, const char* defaultChar = nullptr)
{
    int n
        = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, defaultChar, usedDefault);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(
                      cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, defaultChar, usedDefault),
            n);
    }
    return out;
}

// Each element of wide holds one UTF-16 unit although wchar_t has 32 bits. A character beyond
// U+FFFF must therefore be spelled as two surrogate values, as a wide literal would store it in
// one element.
struct RoundTrip {
    const char* name;
    UINT codePage;
    std::string bytes;
    std::wstring wide; // UTF-16 code units
};

// Test names and failure messages show the case name only.
void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

// The same character can sit at different bytes: the euro sign is 0x80 in 1252 but 0x88 in 1251.
// The row with an embedded NUL passes a length of 3, since a plain literal would end at the NUL.
const RoundTrip kRoundTrips[] = {
    { "AsciiAcp", CP_ACP, "Hello, world", L"Hello, world" },
    // The ANSI code page is UTF-8: names in any script pass through it.
    { "Latin1Acp", CP_ACP, "Lied \xC3\xBC.mp3", L"Lied \u00FC.mp3" },
    { "CyrillicAcp", CP_ACP, "\xD0\xBF\xD0\xB5\xD1\x81\xD0\xBD\xD1\x8F", L"\u043F\u0435\u0441\u043D\u044F" },
    { "CjkThreadAcp", CP_THREAD_ACP, "\xE6\xAD\x8C.ogg", L"\u6B4C.ogg" },
    { "EuroAndQuotes1252", 1252, "\x80 \x93x\x94 \x85", L"\u20AC \u201Cx\u201D \u2026" },
    { "Latin1Upper1252", 1252, "caf\xE9 \xC4\xD6\xDC\xDF\xFF", L"caf\u00E9 \u00C4\u00D6\u00DC\u00DF\u00FF" },
    { "UndefinedBytesAreControls1252", 1252, "\x81\x8D\x8F\x90\x9D", L"\u0081\u008D\u008F\u0090\u009D" },
    { "Cyrillic1251", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", L"\u041F\u0440\u0438\u0432\u0435\u0442" },
    { "YoAndSigns1251", 1251, "\xA8\xB8\xB9\x88", L"\u0401\u0451\u2116\u20AC" },
    { "Oem437", CP_OEMCP, "\x80\xB0\xE1", L"\u00C7\u2591\u00DF" },
    { "TwoByteUtf8", CP_UTF8, "\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9" },
    { "ThreeByteUtf8", CP_UTF8, "\xE2\x82\xAC\xE4\xB8\xAD", L"\u20AC\u4E2D" },
    { "BeyondBmpBecomesSurrogates", CP_UTF8, "\xF0\x9F\x98\x80", std::wstring { wchar_t(0xD83D), wchar_t(0xDE00) } },
    { "EmbeddedNul", CP_UTF8, std::string("a\0b", 3), std::wstring(L"a\0b", 3) },
};

class CodePageRoundTrip : public testing::TestWithParam<RoundTrip> { };

TEST_P(CodePageRoundTrip, ConvertsBothWays)
{
    const RoundTrip& c = GetParam();
    EXPECT_EQ(ToWide(c.codePage, c.bytes), c.wide);
    // Starts as TRUE, so the check for FALSE below proves that the conversion wrote it.
    BOOL usedDefault = TRUE;
    // CP_UTF8 by name rejects this pointer, while CP_ACP accepts it even though it also stands for
    // UTF-8. The test therefore looks at the constant passed in, not at the encoding behind it.
    BOOL* flag = c.codePage == CP_UTF8 ? nullptr : &usedDefault;
    EXPECT_EQ(ToBytes(c.codePage, c.wide, flag), c.bytes);
    if (flag) {
        EXPECT_FALSE(usedDefault);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CodePageRoundTrip, testing::ValuesIn(kRoundTrips),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// Our hand-written tables against the C library's converters, byte by byte.
class CodePageTable : public testing::TestWithParam<UINT> { };

TEST_P(CodePageTable, AgreesWithIconvOnEveryDefinedByte)
{
    std::string name = "CP" + std::to_string(GetParam());
    // Naming the byte order keeps iconv from writing a byte order mark first, and the four output
    // bytes can be read directly as a uint32_t on a little-endian host.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int compared = 0;
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        uint32_t out = 0;
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(&out);
        // iconv moves the pointers and lowers the counts as it works, so all of them are set up
        // again for each byte.
        size_t inLeft = 1, outLeft = sizeof out;
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
            // Returns the converter to its initial state, so a rejected byte can't affect the next
            // one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue; // undefined in the code page
        }
        WCHAR wide = 0;
        ASSERT_EQ(MultiByteToWideChar(GetParam(), 0, &in, 1, &wide, 1), 1);
        EXPECT_EQ(static_cast<uint32_t>(wide), out) << "byte 0x" << std::hex << b;
        ++compared;
    }
    iconv_close(cd);
    // Guards against a loop that passes by skipping nearly everything. Page 1252 leaves five bytes
    // undefined, so 256 - 5 = 251 are compared.
    EXPECT_GE(compared, 250);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageTable, testing::Values(1251u, 1252u),
    [](const testing::TestParamInfo<UINT>& info) { return "CP" + std::to_string(info.param); });

TEST(CodePages, AnsiAndOemPages)
{
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_TRUE(IsValidCodePage(1251));
    EXPECT_TRUE(IsValidCodePage(CP_UTF8));
    // A code page that exists on Windows is not automatically valid here: 932 is expected to be
    // refused.
    EXPECT_FALSE(IsValidCodePage(932));
}

// Code written for a single-byte ANSI code page passes its flags and default
// character with CP_ACP; they are accepted and never needed. UTF-8 named as
// such keeps the stricter rules.
TEST(CodePages, AnsiCallsOfSingleBytePagesStillWork)
{
    WCHAR wide[8] = {};
    // The length -1 counts the terminator: two bytes make one character, plus the NUL, so the
    // result is 2. The same flag with CP_UTF8 is an error.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xC3\xA9", -1, wide, 8), 2);
    EXPECT_EQ(wide[0], 0x00E9);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "\xC3\xA9", -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    char bytes[8] = {};
    BOOL usedDefault = TRUE;
    // One character becomes three bytes, plus the NUL, so 4. The default character and the flag
    // pointer are accepted, and the flag comes back FALSE because UTF-8 can hold the character.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u4E2D", -1, bytes, 8, "?", &usedDefault), 4);
    EXPECT_STREQ(bytes, "\xE4\xB8\xAD");
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4E2D", -1, bytes, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // One character, one byte of room: not enough for UTF-8.
    char one = 0;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00E9", 1, &one, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePages, MinusOneLengthIncludesTheTerminator)
{
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    WCHAR buffer[8];
    // Filled with a visible character, so that the NUL found at index 3 must have been written by
    // the call.
    std::fill(std::begin(buffer), std::end(buffer), L'x');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, buffer, 8), 4);
    EXPECT_EQ(buffer[3], L'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3); // an explicit length has no terminator

    // Page 1252 needs one byte for each character: 3 + 1 for the terminator is 4. The same text in
    // UTF-8 would take 6.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\u00E9t\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    char bytes[8];
    EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\u00E9t\u00E9", -1, bytes, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(bytes, "\xE9t\xE9");
}

TEST(CodePages, TooSmallBufferFailsWithoutWritingPastIt)
{
    // The array has three elements but the call is told of two, so the third is a guard that must
    // keep its x. The text needs five with its terminator.
    WCHAR wide[3] = { L'x', L'x', L'x' };
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(wide[2], L'x');

    char bytes[3] = { 'x', 'x', 'x' };
    // Clears the error left by the conversion above, which has the same code; otherwise the next
    // check could pass on the old value.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", -1, bytes, 2, nullptr, nullptr), 0); // needs 4
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(bytes[2], 'x');
}

struct BadCall {
    const char* name;
    UINT codePage;
    DWORD flags;
    const char* source;
    int sourceLength;
    // Zero in every row, so each call only measures. The errors must be reported then too, not
    // just when output is written.
    int outputSize;
    DWORD error;
};

// Test names and failure messages show the case name only.
void PrintTo(const BadCall& c, std::ostream* os)
{
    *os << c.name;
}

// The first rows have bad arguments, the Strict rows bad text. C0 AF is a two-byte form of the
// slash, 0x2F, which fits in one byte, and ED A0 80 encodes the surrogate U+D800; UTF-8 forbids
// both.
const BadCall kBadMultiByteCalls[] = {
    { "NullSource", CP_UTF8, 0, nullptr, -1, 0, ERROR_INVALID_PARAMETER },
    { "ZeroLength", CP_UTF8, 0, "abc", 0, 0, ERROR_INVALID_PARAMETER },
    { "NegativeLength", CP_UTF8, 0, "abc", -2, 0, ERROR_INVALID_PARAMETER },
    { "UnknownCodePage", 12345, 0, "abc", -1, 0, ERROR_INVALID_PARAMETER },
    { "PrecomposedWithUtf8", CP_UTF8, MB_PRECOMPOSED, "abc", -1, 0, ERROR_INVALID_FLAGS },
    { "StrictInvalidUtf8", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, 0, ERROR_NO_UNICODE_TRANSLATION },
    { "StrictTruncatedUtf8", CP_UTF8, MB_ERR_INVALID_CHARS, "\xE2\x82", 2, 0, ERROR_NO_UNICODE_TRANSLATION },
    { "StrictOverlongUtf8", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, 0, ERROR_NO_UNICODE_TRANSLATION },
    { "StrictEncodedSurrogate", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, 0, ERROR_NO_UNICODE_TRANSLATION },
};

class MultiByteErrors : public testing::TestWithParam<BadCall> { };

TEST_P(MultiByteErrors, FailWithTheWindowsError)
{
    const BadCall& c = GetParam();
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.source, c.sourceLength, nullptr, c.outputSize), 0);
    EXPECT_EQ(GetLastError(), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiByteErrors, testing::ValuesIn(kBadMultiByteCalls),
    [](const testing::TestParamInfo<BadCall>& info) { return info.param.name; });

// These sequences are converted without MB_ERR_INVALID_CHARS, so bad bytes become U+FFFD instead
// of failing the call.
struct Replacement {
    const char* name;
    std::string bytes;
    std::wstring wide;
};

// Test names and failure messages show the case name only.
void PrintTo(const Replacement& c, std::ostream* os)
{
    *os << c.name;
}

// A sequence that starts correctly and breaks off counts once: E2 82 gives one U+FFFD, and the z
// after it survives. If the second byte is already impossible, each byte counts alone. E0 must be
// followed by at least A0, so E0 80 80 gives three; F4 90 would start a value above U+10FFFF, so
// its four bytes give four.
const Replacement kReplacements[] = {
    { "StrayContinuation", "a\x80z", L"a\uFFFDz" },
    { "InvalidLeadByte", "\xFF", L"\uFFFD" },
    { "TruncatedSequenceIsOneReplacement", "\xE2\x82z", L"\uFFFDz" },
    { "OverlongIsRejectedBytewise", "\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD" },
    { "EncodedSurrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD" },
    { "BeyondUnicode", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD" },
};

class Utf8Replacement : public testing::TestWithParam<Replacement> { };

TEST_P(Utf8Replacement, InvalidInputBecomesReplacementCharacters)
{
    EXPECT_EQ(ToWide(CP_UTF8, GetParam().bytes), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Replacement, testing::ValuesIn(kReplacements),
    [](const testing::TestParamInfo<Replacement>& info) { return info.param.name; });

TEST(CodePages, UnmappableCharactersUseTheDefaultCharacter)
{
    BOOL used = FALSE;
    // Page 1252 has no Cyrillic letters. With no default character given, a question mark takes
    // the place of the letter and the flag is set.
    EXPECT_EQ(ToBytes(1252, L"a\u041Fb", &used), "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(ToBytes(1252, L"a\u041Fb", &used, "#"), "a#b");
    EXPECT_TRUE(used);
    // A surrogate pair is one character and one default character.
    std::wstring pair { L'x', wchar_t(0xD83D), wchar_t(0xDE00), L'y' };
    EXPECT_EQ(ToBytes(1251, pair, &used), "x?y");
    EXPECT_EQ(ToBytes(1251, L"\u00E9", &used), "?"); // é is not in 1251
}

TEST(CodePages, Utf8RefusesDefaultCharacterArguments)
{
    BOOL used = FALSE;
    char out[8];
    SetLastError(0);
    // Each of the two calls passes just one of the forbidden arguments, so either alone must be
    // enough for the refusal. The buffer is large enough, which rules out a size error.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, out, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, out, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, LoneSurrogatesToUtf8)
{
    std::wstring lone { L'a', wchar_t(0xD800), L'b' };
    // A lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split because a
    // hex escape takes all hex digits that follow, and "\xBDb" would swallow the b.
    EXPECT_EQ(ToBytes(CP_UTF8, lone),
        "a\xEF\xBF\xBD"
        "b");
    SetLastError(0);
    // With the strict flag the same text fails, even though this call only measures.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 3, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePages, WideLiteralBeyondBmpEncodesToUtf8)
{
    // A 32-bit wide literal holds the code point in one unit.
    std::wstring literal { wchar_t(0x1F600) };
    // The single unit gives the same four bytes as the surrogate pair D83D DE00. The way back is
    // not symmetric: those bytes always decode to the pair.
    EXPECT_EQ(ToBytes(CP_UTF8, literal), "\xF0\x9F\x98\x80");
}

} // namespace

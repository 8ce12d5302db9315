// Code-page conversions: the single-byte Windows code pages 1252 and 1251
// from our own tables, 437 (the OEM code page) from iconv, and UTF-8.
//
// The ANSI code page is UTF-8, as on a Windows that runs a program in UTF-8:
// the text of every A function (file names, the file chooser, window and
// dialog texts, the registry) is the bytes a Linux user's file names and
// texts are, so a name in any script goes from one A function to the next
// unchanged. Code that means 1252 or 1251 names it.
//
// Callers written for a single-byte ANSI code page pass CP_ACP with the
// flags and the default character of those pages; for CP_ACP they are
// accepted and have nothing to do.
//
// Bytes that a Windows code page leaves undefined map to the C1 control of
// the same value, as Windows does. Characters a code page cannot hold become
// the default character ('?' unless given); there is no "best fit".
#include "kernel/handles.h"

#include <iconv.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform::kernel {
namespace {

// Upper halves (0x80-0xFF) of the code pages.
// clang-format off
const uint16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D,
    0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
    0x0153, 0x009D, 0x017E, 0x0178, //
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD,
    0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3,
    0x00F4, 0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

const uint16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C,
    0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD,
    0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, //
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B,
    0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439,
    0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// clang-format on

struct SingleByteTable {
    uint16_t toWide[256];
    // The reverse of toWide. A character missing here is one the code page cannot hold, which is
    // how WideCharToMultiByte decides on the default character.
    std::unordered_map<uint32_t, uint8_t> fromWide;

    // Expects the 128 characters for bytes 0x80 to 0xFF. The lower half is ASCII in each page
    // handled here, so it is filled with the byte values themselves.
    void Build(const uint16_t* high)
    {
        for (int i = 0; i < 128; ++i)
            toWide[i] = static_cast<uint16_t>(i);
        for (int i = 0; i < 128; ++i)
            toWide[128 + i] = high[i];
        // Runs downwards so that if two bytes stand for the same character, the lower byte is
        // written last and wins.
        for (int i = 255; i >= 0; --i)
            fromWide[toWide[i]] = static_cast<uint8_t>(i);
    }
};

// Converts the upper 128 bytes one at a time and builds a table from them. Returns null when iconv
// doesn't know the name. The table is allocated for the life of the process, as TableFor keeps it
// in a static.
const SingleByteTable* TableFromIconv(const char* name)
{
    // Naming the byte order keeps iconv from writing a byte order mark, which would be taken for
    // the first character.
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    uint16_t high[128];
    for (int i = 0; i < 128; ++i) {
        char in = static_cast<char>(0x80 + i);
        unsigned char out[4] = {};
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        // Of the four bytes of room exactly two must be left, meaning one UTF-16 unit was written.
        // A byte that fails or gives anything else keeps its own value, so 0x81 would become
        // U+0081.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 2)
            high[i] = static_cast<uint16_t>(0x80 + i);
        else
            high[i] = static_cast<uint16_t>(out[0] | (out[1] << 8));
    }
    iconv_close(cd);
    auto* table = new SingleByteTable;
    table->Build(high);
    return table;
}

// Builds the tables on the first call, whichever page is asked for, and call_once makes later
// calls from other threads wait until they are complete. Null means the page is unsupported, or
// that iconv could not supply 437. UTF-8 has no table and gives null as well, so callers test for
// it first.
const SingleByteTable* TableFor(UINT codePage)
{
    static std::once_flag once;
    static const SingleByteTable* cp1252;
    static const SingleByteTable* cp1251;
    static const SingleByteTable* cp437;
    std::call_once(once, [] {
        auto* a = new SingleByteTable;
        a->Build(kCp1252High);
        cp1252 = a;
        auto* b = new SingleByteTable;
        b->Build(kCp1251High);
        cp1251 = b;
        cp437 = TableFromIconv("IBM437");
    });
    switch (codePage) {
    case 1252:
        return cp1252;
    case 1251:
        return cp1251;
    case 437:
        return cp437;
    default:
        return nullptr;
    }
}

// Replaces the symbolic code pages by real ones. Other values pass through unchanged, and an
// unknown one is refused later, when TableFor finds no table. The result no longer tells CP_ACP
// from an explicit CP_UTF8, so callers that treat the two differently must look at the original
// argument.
UINT ResolveCodePage(UINT codePage)
{
    switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
        return CP_UTF8;
    case CP_OEMCP:
        return 437;
    default:
        return codePage;
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes UTF-8 into code points; invalid sequences become U+FFFD, one per
// maximal bad subsequence, or fail when strict.
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::vector<uint32_t>& out)
{
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int length = 0;
        uint32_t cp = 0, min = 0;
        // The lead byte fixes the length. 0x80 to 0xC1 and 0xF5 to 0xFF match no range, so length
        // stays 0 and the byte is invalid by itself: continuation bytes, leads that could only
        // start overlong forms, and leads beyond U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
            min = 0x10000;
        }
        bool ok = length > 0;
        int used = 1;
        for (int k = 1; ok && k < length; ++k) {
            // Stops at the end of input or at a byte that is no continuation, without counting
            // that byte in used. E2 82 41 therefore gives one U+FFFD for the first two bytes and
            // then a plain A.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
            ++used;
            // Reject overlong forms, surrogates and values beyond U+10FFFF as
            // soon as the second byte shows them.
            if (k == 1
                && ((length == 3 && cp < 0x20) || (length == 3 && cp >= 0x360 && cp <= 0x37F)
                    || (length == 4 && cp < 0x10) || (length == 4 && cp > 0x10F))) {
                // After two bytes, cp holds the final value without its last 6 bits (three-byte
                // form) or 12 bits (four-byte form), so surrogates D800 to DFFF show up as 0x360
                // to 0x37F. The second byte is handed back by lowering used and is decoded anew:
                // ED A0 80 gives three U+FFFD, one per byte.
                ok = false;
                --used;
                break;
            }
        }
        if (ok && cp >= min) {
            out.push_back(cp);
            i += static_cast<size_t>(length);
        } else {
            if (strict)
                return false;
            out.push_back(kReplacement);
            i += static_cast<size_t>(used > 0 ? used : 1);
        }
    }
    return true;
}

// Writes one to four bytes without a terminator and returns their number, so out needs room for
// four. The value is not checked: the caller has already replaced lone surrogates and values above
// 0x10FFFF. U+20AC takes the three-byte form and becomes E2 82 AC.
int EncodeUtf8(uint32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

extern "C" UINT WINAPI GetACP(void)
{
    // Must agree with ResolveCodePage, which converts CP_ACP as UTF-8. A program that passes this
    // number explicitly gets the stricter flag rules of CP_UTF8, though.
    return CP_UTF8;
}
extern "C" UINT WINAPI GetOEMCP(void)
{
    // The same page that ResolveCodePage picks for CP_OEMCP.
    return 437;
}

extern "C" BOOL WINAPI IsValidCodePage(UINT CodePage)
{
    // The symbolic values up to CP_THREAD_ACP are not code pages in their own right and are
    // refused here, although the conversions accept CP_ACP, CP_OEMCP and CP_THREAD_ACP. UTF-8 is
    // tested by itself because it has no table.
    return CodePage == CP_UTF8 || (CodePage > CP_THREAD_ACP && TableFor(CodePage) != nullptr);
}

// Converts everything into a vector first and only then looks at the caller's buffer. The size
// query and the real call thus run the same code and agree on the count, and a failed call leaves
// the buffer untouched.
extern "C" int WINAPI MultiByteToWideChar(
    UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar)
{
    // A length of 0 is an error, not an empty conversion, and -1 is the one negative length
    // allowed. The pointer comparison refuses a conversion in place, but it only sees buffers that
    // start at the same address.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0
        || (cchWideChar > 0 && !lpWideCharStr)
        || static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = ResolveCodePage(CodePage);
    const SingleByteTable* table = cp == CP_UTF8 ? nullptr : TableFor(cp);
    if (cp != CP_UTF8 && !table) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Taken from the caller's CodePage, because cp is CP_UTF8 in both cases. An explicit CP_UTF8
    // accepts only MB_ERR_INVALID_CHARS, while the ANSI page also takes the flags of the
    // single-byte pages.
    const bool ansi = CodePage == CP_ACP || CodePage == CP_THREAD_ACP;
    DWORD allowed = cp == CP_UTF8 && !ansi
        ? MB_ERR_INVALID_CHARS
        : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if (dwFlags & ~allowed) {
        SetLastErrorValue(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted like any character: "abc" gives 4. With an
    // explicit length nothing is added, so the result is terminated only if the input included the
    // NUL.
    size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);

    std::vector<WCHAR> wide;
    wide.reserve(length);
    if (table) {
        // Each of the 256 byte values has an entry, so this path cannot fail and
        // MB_ERR_INVALID_CHARS changes nothing.
        for (size_t i = 0; i < length; ++i)
            wide.push_back(static_cast<WCHAR>(table->toWide[bytes[i]]));
    } else {
        std::vector<uint32_t> points;
        if (!DecodeUtf8(bytes, length, (dwFlags & MB_ERR_INVALID_CHARS) != 0, points)) {
            SetLastErrorValue(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        for (uint32_t cp32 : points) {
            // Beyond U+FFFF a character takes two units. U+1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            if (cp32 >= 0x10000) {
                cp32 -= 0x10000;
                wide.push_back(static_cast<WCHAR>(0xD800 + (cp32 >> 10)));
                wide.push_back(static_cast<WCHAR>(0xDC00 + (cp32 & 0x3FF)));
            } else {
                wide.push_back(static_cast<WCHAR>(cp32));
            }
        }
    }
    // The count is returned as an int, so a larger one could not be reported.
    if (wide.size() > 0x7FFFFFFF) {
        SetLastErrorValue(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    // A size query: returns the number of units needed and writes nothing.
    if (cchWideChar == 0)
        return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), lpWideCharStr);
    return static_cast<int>(wide.size());
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
    LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0
        || (cbMultiByte > 0 && !lpMultiByteStr)
        || static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = ResolveCodePage(CodePage);
    const SingleByteTable* table = cp == CP_UTF8 ? nullptr : TableFor(cp);
    if (cp != CP_UTF8 && !table) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As in MultiByteToWideChar, the original argument decides which of the two sets of UTF-8
    // rules applies.
    const bool ansi = CodePage == CP_ACP || CodePage == CP_THREAD_ACP;
    if (cp == CP_UTF8 && ansi) {
        // UTF-8 can hold everything: the default character is never used.
        if (dwFlags
            & ~static_cast<DWORD>(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR
                | WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS)) {
            SetLastErrorValue(ERROR_INVALID_FLAGS);
            return 0;
        }
        // The default character is dropped, but lpUsedDefaultChar stays in use and receives FALSE
        // below.
        lpDefaultChar = nullptr;
    } else if (cp == CP_UTF8) {
        // UTF-8 can hold everything: no default character to ask about.
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastErrorValue(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
            SetLastErrorValue(ERROR_INVALID_FLAGS);
            return 0;
        }
    } else if (dwFlags
        & ~static_cast<DWORD>(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS
            | WC_ERR_INVALID_CHARS)) {
        SetLastErrorValue(ERROR_INVALID_FLAGS);
        return 0;
    }
    // As in the other direction, -1 includes the terminator in the output and in the count.
    size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);

    std::string out;
    out.reserve(length);
    bool usedDefault = false;
    if (table) {
        // Only the first byte of the caller's string is used, which is enough for pages with one
        // byte per character.
        char defaultChar = lpDefaultChar ? *lpDefaultChar : '?';
        for (size_t i = 0; i < length; ++i) {
            uint32_t c = static_cast<uint32_t>(lpWideCharStr[i]);
            // The lookup comes before the surrogate test, so only characters the page cannot hold
            // reach the code below. An A followed by the pair for U+1F600 becomes "A?" in 1252,
            // two bytes from three units.
            auto it = table->fromWide.find(c);
            if (it != table->fromWide.end()) {
                out += static_cast<char>(it->second);
                continue;
            }
            // A surrogate pair is one character, and one default character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00
                && lpWideCharStr[i + 1] <= 0xDFFF)
                ++i;
            out += defaultChar;
            usedDefault = true;
        }
    } else {
        bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
        for (size_t i = 0; i < length; ++i) {
            uint32_t c = static_cast<uint32_t>(lpWideCharStr[i]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && lpWideCharStr[i + 1] >= 0xDC00
                && lpWideCharStr[i + 1] <= 0xDFFF) {
                // Joins the pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. Encoding the halves separately would produce two invalid three-byte
                // sequences.
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(lpWideCharStr[i + 1]) - 0xDC00);
                ++i;
            } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
                // A surrogate without its partner has no UTF-8 form. Strict calls fail, others
                // write U+FFFD, which takes three bytes and doesn't count as a use of the default
                // character.
                if (strict) {
                    SetLastErrorValue(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                c = kReplacement;
            }
            char buffer[4];
            out.append(buffer, static_cast<size_t>(EncodeUtf8(c, buffer)));
        }
    }
    if (out.size() > 0x7FFFFFFF) {
        SetLastErrorValue(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    // Set before the size is checked, so a size query or a call with too small a buffer also
    // learns whether characters would be lost.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    // Checked before copying, so a buffer that is too small is left as it was and no partial text
    // is written.
    if (out.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}

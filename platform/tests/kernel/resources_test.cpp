/*
 * Checks the resource, string, dialog, version and enumeration calls against resources compiled
 * into the test program, and against a small table that one fixture registers as a module of its
 * own. Load turns a name and type into a pointer and size by the usual find, load and lock calls;
 * the binary formats are then read field by field with U16, U32, Reader and VersionValue, so a
 * change of layout shows at the field concerned. The expected sizes, ids and texts must match the
 * resource script and its data files. Resource pointers are read in place and not released.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/modules_internal.h"
#include "resources_data/resources_test.h"

namespace {

struct Blob {
    const uint8_t* data = nullptr;
    DWORD size = 0;
};

// FindResourceA gives a descriptor, not data: LoadResource turns it into a handle, LockResource
// that into a pointer, and SizeofResource takes the descriptor again. A failed find returns an
// empty Blob, with null data, and leaves the last error for the caller's message.
Blob Load(HMODULE module, LPCSTR name, LPCSTR type)
{
    HRSRC r = FindResourceA(module, name, type);
    if (!r)
        return {};
    HGLOBAL g = LoadResource(module, r);
    return { static_cast<const uint8_t*>(LockResource(g)), SizeofResource(module, r) };
}

// Builds the little-endian value from single bytes, so p may be at an odd or unaligned address:
// the bytes 09 04 give 0x0409.
uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p)
{
    return U16(p) | (static_cast<uint32_t>(U16(p + 2)) << 16);
}

// ---- lookups in the program's own table, compiled from resources_test.rc ----

struct LookupCase {
    const char* label;
    // Either a text or a small number in the form of a pointer, as from MAKEINTRESOURCEA(104), so
    // it must not be read as a string unchecked; PrintTo shows the label alone.
    LPCSTR name;
    LPCSTR type;
    DWORD size;
    std::string prefix;
};
void PrintTo(const LookupCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProgramResources : public testing::TestWithParam<LookupCase> { };

TEST_P(ProgramResources, FoundWithTheExpectedData)
{
    const LookupCase& c = GetParam();
    for (HMODULE module : { HMODULE(nullptr), GetModuleHandleA(nullptr) }) {
        Blob b = Load(module, c.name, c.type);
        ASSERT_NE(b.data, nullptr) << "error " << GetLastError();
        EXPECT_EQ(b.size, c.size);
        ASSERT_GE(b.size, c.prefix.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data), c.prefix.size()), c.prefix);
    }
}

// The length is given because the first byte is zero; without it the string would be empty.
const std::string kPayloadStart("\x00\x01\x02\x03", 4);

// Several cases reach one resource by different spellings: "#104" is the number 104 as text, type
// 10 is RT_RCDATA, and names and types match in either case. BUILDHASH counts 11 bytes: 10
// characters and a zero byte.
INSTANTIATE_TEST_SUITE_P(Lookups, ProgramResources,
    testing::Values(LookupCase { "RcdataById", MAKEINTRESOURCEA(IDR_PAYLOAD), RT_RCDATA, 770, kPayloadStart },
        LookupCase { "RcdataByHashForm", "#104", RT_RCDATA, 770, kPayloadStart },
        LookupCase { "CustomTypeById", MAKEINTRESOURCEA(IDR_TUNING), "CONTROLFILE", 20, "Speed 1.5\n" },
        LookupCase { "CustomTypeAnyCase", MAKEINTRESOURCEA(IDR_TUNING), "ControlFile", 20, "Speed" },
        LookupCase { "QuotedTypeAndPathWithSpace", MAKEINTRESOURCEA(150), "JPEGFILE", 12, "\xff\xd8\xff\xe0" },
        LookupCase { "NameWithDot", "newfont.fnt", RT_RCDATA, 770, kPayloadStart },
        LookupCase { "NameInUpperCase", "NEWFONT.FNT", RT_RCDATA, 770, kPayloadStart },
        LookupCase { "InlineData", "BUILDHASH", RT_RCDATA, 11, std::string("1.0_abc123\0", 11) },
        LookupCase { "InlineDataMixedCase", "BuildHash", MAKEINTRESOURCEA(10), 11, "1.0_" },
        LookupCase { "FromSearchFolder", MAKEINTRESOURCEA(IDR_BAKED), RT_RCDATA, 14, "baked content\n" }),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.label); });

TEST(ProgramResourcesErrors, MissingTypeNameAndBadHandlesAreReported)
{
    SetLastError(0);
    // The errors tell how far the search got: no such type, then a known type without that name,
    // and below a module with no resources at all.
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_PAYLOAD), "NOSUCHTYPE"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(9999), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceA(nullptr, "#12x", RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    // A system module has no resources of the program.
    HMODULE kernel = GetModuleHandleA("kernel32");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(FindResourceA(kernel, MAKEINTRESOURCEA(IDR_PAYLOAD), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

    // Values that are not resources are refused, not read.
    int notAResource = 0;
    HRSRC bogus = reinterpret_cast<HRSRC>(&notAResource);
    EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
    EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HRSRC real = FindResourceA(nullptr, "#104", RT_RCDATA);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(real) + 8)), 0u);
    EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(&notAResource), "#104", RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProgramResourcesIcon, GroupNamesEachImageOfTheIconFile)
{
    Blob group = Load(nullptr, MAKEINTRESOURCEA(IDI_PLANE), RT_GROUP_ICON);
    ASSERT_NE(group.data, nullptr);
    // The group is a 6-byte header followed by one 14-byte entry per image: 6 + 2 * 14 = 34 bytes.
    ASSERT_EQ(group.size, 6u + 2 * 14);
    EXPECT_EQ(U16(group.data + 2), 1); // icons, not cursors
    ASSERT_EQ(U16(group.data + 4), 2);
    const uint8_t widths[] = { 1, 2 };
    for (int i = 0; i < 2; ++i) {
        const uint8_t* e = group.data + 6 + i * 14;
        EXPECT_EQ(e[0], widths[i]);
        EXPECT_EQ(U16(e + 6), 32); // bits per pixel
        uint32_t bytes = U32(e + 8);
        uint16_t id = U16(e + 12);
        // The group only describes the images. The id at the end of each entry names the RT_ICON
        // resource with the pixels, whose size must equal the byte count in the entry.
        Blob image = Load(nullptr, MAKEINTRESOURCEA(id), RT_ICON);
        ASSERT_NE(image.data, nullptr) << "image " << id;
        EXPECT_EQ(image.size, bytes);
        EXPECT_EQ(U32(image.data), 40u); // BITMAPINFOHEADER size
        EXPECT_EQ(U32(image.data + 4), widths[i]);
    }
}

// ---- strings ----

struct StringCase {
    const char* label;
    UINT id;
    int buffer;
    std::string expected;
};
void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.label;
}

class ProgramStrings : public testing::TestWithParam<StringCase> { };

TEST_P(ProgramStrings, LoadStringGivesAnsiText)
{
    const StringCase& c = GetParam();
    // One byte more than the call is told of, filled with '#', so that a write just past the limit
    // shows.
    std::vector<char> buf(static_cast<size_t>(c.buffer) + 1, '#');
    int n = LoadStringA(nullptr, c.id, buf.data(), c.buffer);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(buf.data()), c.expected);
    EXPECT_EQ(buf[static_cast<size_t>(c.buffer)], '#') << "wrote past the buffer";
}

// Sixteen strings share a block, numbered id / 16 + 1. Id 2 is missing from block 1, which exists
// because the title has id 1, while id 4000 belongs to block 251, which is missing altogether.
// With a buffer of 5, 4 bytes are left for text: "Caf" takes 3 and the two-byte é doesn't fit, so
// the result is 3.
INSTANTIATE_TEST_SUITE_P(Strings, ProgramStrings,
    testing::Values(StringCase { "Title", IDS_TITLE, 260, "Aerolume Aircraft 3D Screensaver" },
        // The ANSI code page is UTF-8; a character is never cut in two.
        StringCase { "Utf8", IDS_PRICE, 64, "Caf\xc3\xa9 5 \xe2\x82\xac \xe2\x80\x94 na\xc3\xafve" },
        StringCase { "CutBeforeAWholeCharacter", IDS_PRICE, 5, "Caf" },
        StringCase { "Joined", IDS_LONG, 100, "A longer string that is joined from two parts" },
        StringCase { "Truncated", IDS_TITLE, 9, "Aerolume" }, StringCase { "OnlyTheTerminatorFits", IDS_TITLE, 1, "" },
        StringCase { "MissingInAPresentBlock", 2, 16, "" }, StringCase { "MissingBlock", 4000, 16, "" }),
    [](const testing::TestParamInfo<StringCase>& info) { return std::string(info.param.label); });

TEST(ProgramStringsErrors, MissingStringSetsTheError)
{
    char buf[8];
    SetLastError(0);
    EXPECT_EQ(LoadStringA(nullptr, 2, buf, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadStringA(nullptr, IDS_TITLE, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- dialogs: the standard binary templates ----

struct Reader {
    // Cursor over a dialog template. begin is kept only for alignment, which counts from the start
    // of the template; there is no end pointer, so the tests compare the final position with the
    // size of the blob.
    const uint8_t* p;
    const uint8_t* begin;
    uint16_t Word()
    {
        uint16_t v = U16(p);
        p += 2;
        return v;
    }
    uint32_t Dword()
    {
        uint32_t v = U32(p);
        p += 4;
        return v;
    }
    // sz_Or_Ord: 0xFFFF + ordinal, or a UTF-16 string (ASCII here).
    std::string SzOrOrd()
    {
        // The words 0xFFFF 0x0080 give "#128". Otherwise the loop below takes words up to and
        // including the zero one, so an empty string still moves the cursor by 2 bytes.
        if (U16(p) == 0xFFFF) {
            p += 2;
            return "#" + std::to_string(Word());
        }
        std::string s;
        while (uint16_t c = Word())
            s.push_back(static_cast<char>(c));
        return s;
    }
    void Align4()
    {
        // Measured from begin and not from the address: offset 30 moves on to 32, offset 32 stays.
        while ((p - begin) % 4)
            ++p;
    }
};

TEST(ProgramDialogs, DialogTemplateHasHeaderFontAndItems)
{
    Blob b = Load(nullptr, MAKEINTRESOURCEA(IDD_REPORT), RT_DIALOG);
    ASSERT_NE(b.data, nullptr);
    Reader r { b.data, b.data };
    uint32_t style = r.Dword();
    EXPECT_EQ(style, 0x40u | 0x80u | 0x80000000u | 0x00C00000u | 0x00080000u);
    EXPECT_EQ(r.Dword(), 0u);
    ASSERT_EQ(r.Word(), 3); // items
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 211);
    EXPECT_EQ(r.Word(), 86);
    EXPECT_EQ(r.SzOrOrd(), ""); // menu
    EXPECT_EQ(r.SzOrOrd(), ""); // class
    EXPECT_EQ(r.SzOrOrd(), "Error");
    EXPECT_EQ(r.Word(), 8);
    EXPECT_EQ(r.SzOrOrd(), "MS Shell Dlg");

    struct Item {
        uint32_t style;
        int16_t x, y, cx, cy;
        uint16_t id;
        std::string cls, text;
    };
    const Item expected[] = {
        { 0x50020000u, 7, 7, 197, 20, IDC_TEXT, "#130", "This 3D screensaver has encountered a problem" },
        { 0x50010000u, 154, 65, 50, 14, 200, "#128", "Don't send" },
        { 0x50010001u, 72, 65, 76, 14, IDC_SEND, "#128", "Send Error Report" },
    };
    for (const Item& e : expected) {
        // Each item starts at a multiple of 4, but the texts before it can end at any even offset;
        // without this step the fields could be read from the wrong place.
        r.Align4();
        EXPECT_EQ(r.Dword(), e.style) << e.text;
        EXPECT_EQ(r.Dword(), 0u);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), e.x);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), e.y);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), e.cx);
        EXPECT_EQ(static_cast<int16_t>(r.Word()), e.cy);
        EXPECT_EQ(r.Word(), e.id);
        EXPECT_EQ(r.SzOrOrd(), e.cls);
        EXPECT_EQ(r.SzOrOrd(), e.text);
        EXPECT_EQ(r.Word(), 0); // creation data
    }
    EXPECT_EQ(static_cast<DWORD>(r.p - b.data), b.size);
}

TEST(ProgramDialogs, ExtendedTemplateKeepsClassNamesAndStyles)
{
    Blob b = Load(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), RT_DIALOG);
    ASSERT_NE(b.data, nullptr);
    Reader r { b.data, b.data };
    // The words 1 and 0xFFFF mark the extended form, where a plain template has its style. That
    // form adds help ids, orders the fields differently and gives the font a weight, italic and
    // charset.
    EXPECT_EQ(r.Word(), 1);
    EXPECT_EQ(r.Word(), 0xFFFF);
    EXPECT_EQ(r.Dword(), 0u); // help id
    EXPECT_EQ(r.Dword(), 0x80u); // WS_EX_TOOLWINDOW
    EXPECT_EQ(r.Dword(), 0x40u | 0x8u | 0x80000000u | 0x00C00000u | 0x00080000u);
    ASSERT_EQ(r.Word(), 4);
    r.p += 8; // rectangle
    EXPECT_EQ(r.SzOrOrd(), "");
    EXPECT_EQ(r.SzOrOrd(), "");
    EXPECT_EQ(r.SzOrOrd(), "Settings");
    EXPECT_EQ(r.Word(), 8);
    EXPECT_EQ(r.Word(), 400);
    EXPECT_EQ(*r.p++, 0); // italic
    EXPECT_EQ(*r.p++, 1); // charset
    EXPECT_EQ(r.SzOrOrd(), "MS Shell Dlg");

    struct Item {
        uint32_t style;
        // 32 bits in the extended form against 16 in the plain one, so an id of -1 reads as
        // 0xFFFFFFFF.
        uint32_t id;
        std::string cls, text;
    };
    const Item expected[] = {
        { 0x50000000u | 0x3u | 0x00200000u | 0x00010000u, IDC_MODES, "#133", "" },
        { 0x50000000u | 0x8u | 0x10u | 0x00010000u, IDC_GAMMA, "msctls_trackbar32", "" },
        { 0x50000000u | 0x3u | 0x00010000u, 1022, "#128", "Enable sounds" },
        { 0x50000000u, 0xFFFFFFFFu, "#130", "No group" },
    };
    for (const Item& e : expected) {
        r.Align4();
        EXPECT_EQ(r.Dword(), 0u); // help id
        EXPECT_EQ(r.Dword(), 0u);
        EXPECT_EQ(r.Dword(), e.style) << e.cls;
        r.p += 8;
        EXPECT_EQ(r.Dword(), e.id);
        EXPECT_EQ(r.SzOrOrd(), e.cls);
        EXPECT_EQ(r.SzOrOrd(), e.text);
        EXPECT_EQ(r.Word(), 0);
    }
    EXPECT_EQ(static_cast<DWORD>(r.p - b.data), b.size);
}

// ---- version information ----

// Finds the value of a node by its key path in a VS_VERSIONINFO tree.
const uint8_t* VersionValue(const uint8_t* node, const std::vector<std::string>& path, size_t depth, uint16_t* valueLen)
{
    // A node starts with three words, its length, the length of its value and a type, followed at
    // offset 6 by the key in UTF-16. The key must equal path[depth], or the whole branch is given
    // up. valueLen is rewritten at every node visited, so it means something only when the result
    // isn't null; the match is then the last to have written it.
    uint16_t length = U16(node);
    *valueLen = U16(node + 2);
    const uint8_t* p = node + 6;
    std::string key;
    while (uint16_t c = U16(p)) {
        key.push_back(static_cast<char>(c));
        p += 2;
    }
    p += 2;
    if (key != path[depth])
        return nullptr;
    // Rounds an offset from the node's start up to a multiple of 4. The key VS_VERSION_INFO with
    // its terminator takes 32 bytes after the 6-byte header, so its value starts not at 38 but at
    // 40.
    auto align = [&](const uint8_t* q) { return node + ((q - node + 3) & ~3); };
    p = align(p);
    if (depth + 1 == path.size())
        return p;
    // Type 1 marks text, whose length counts characters of two bytes; other values count bytes. So
    // 8 characters are 16 bytes to skip, and the fixed information is 52.
    size_t valueBytes = U16(node + 4) == 1 ? *valueLen * 2u : *valueLen;
    p = align(p + valueBytes);
    while (p < node + length) {
        if (const uint8_t* v = VersionValue(p, path, depth + 1, valueLen))
            return v;
        // A child's length leaves out the padding behind it, so the step to the next sibling has
        // to be rounded up.
        p = align(p + U16(p));
    }
    return nullptr;
}

TEST(ProgramVersion, FixedInfoAndStringsFollowTheStandardLayout)
{
    Blob b = Load(nullptr, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(U16(b.data), b.size);
    uint16_t len = 0;
    const uint8_t* fixed = VersionValue(b.data, { "VS_VERSION_INFO" }, 0, &len);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(len, 52);
    EXPECT_EQ(U32(fixed), 0xFEEF04BDu);
    EXPECT_EQ(U32(fixed + 8), 0x00010002u);
    EXPECT_EQ(U32(fixed + 12), 0x00030004u);
    EXPECT_EQ(U32(fixed + 16), 0x00010002u);
    EXPECT_EQ(U32(fixed + 24), 0x3Fu);
    EXPECT_EQ(U32(fixed + 32), 0x40004u);
    EXPECT_EQ(U32(fixed + 36), 1u);

    const uint8_t* company
        = VersionValue(b.data, { "VS_VERSION_INFO", "StringFileInfo", "040904b0", "CompanyName" }, 0, &len);
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(len, 8); // characters, with the terminator
    std::string text;
    for (int i = 0; i < 7; ++i)
        text.push_back(static_cast<char>(U16(company + 2 * i)));
    EXPECT_EQ(text, "Quorvex");
    const uint8_t* translation = VersionValue(b.data, { "VS_VERSION_INFO", "VarFileInfo", "Translation" }, 0, &len);
    ASSERT_NE(translation, nullptr);
    // Two words, language and code page. They match the key of the string table above: 0409 and
    // 04b0, which is 1200.
    EXPECT_EQ(len, 4);
    EXPECT_EQ(U16(translation), 0x409);
    EXPECT_EQ(U16(translation + 2), 1200);
}

TEST(ProgramVersion, VersionApiReadsTheRunningProgram)
{
    char exe[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(exe, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The result points into block, so block must outlive it. "\" asks for the fixed information
    // at the root.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);

    char* text = nullptr;
    // The key is written with a capital B here and a small one in the resource, so keys are
    // matched without regard to case. The text arrives as char, although the resource stores
    // UTF-16.
    ASSERT_TRUE(VerQueryValueA(
        block.data(), "\\StringFileInfo\\040904B0\\CompanyName", reinterpret_cast<LPVOID*>(&text), &len));
    EXPECT_STREQ(text, "Quorvex");
    EXPECT_EQ(len, 8u);
    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &len));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x409);
    EXPECT_EQ(translation[1], 1200);
    SetLastError(0);
    EXPECT_FALSE(
        VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Missing", reinterpret_cast<LPVOID*>(&text), &len));
}

TEST(ProgramVersion, OtherFilesHaveNoVersion)
{
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\no\\such\\file.exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// ---- enumeration ----

std::string Describe(LPCSTR v)
{
    // A number passed as a pointer can't be read as text, so IS_INTRESOURCE has to be asked first:
    // RT_ICON becomes "3".
    return IS_INTRESOURCE(v) ? std::to_string(reinterpret_cast<ULONG_PTR>(v)) : v;
}

TEST(ProgramEnumeration, TypesAndNamesInDirectoryOrder)
{
    std::vector<std::string> types;
    EXPECT_TRUE(EnumResourceTypesA(
        nullptr,
        [](HMODULE, LPSTR type, LONG_PTR p) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(p)->push_back(Describe(type));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&types)));
    // Names come first in alphabetical order, then numbers in rising order.
    EXPECT_EQ(types, (std::vector<std::string> { "CONTROLFILE", "JPEGFILE", "3", "5", "6", "10", "14", "16" }));

    std::vector<std::string> names;
    EXPECT_TRUE(EnumResourceNamesA(
        nullptr, RT_RCDATA,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR p) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(p)->push_back(Describe(name));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(names, (std::vector<std::string> { "BUILDHASH", "NEWFONT.FNT", "104", "209", "210" }));
}

TEST(ProgramEnumeration, StopAndMissingTypeAreReported)
{
    int calls = 0;
    SetLastError(0);
    EXPECT_FALSE(EnumResourceNamesA(
        nullptr, RT_RCDATA,
        [](HMODULE, LPCSTR, LPSTR, LONG_PTR p) -> BOOL {
            ++*reinterpret_cast<int*>(p);
            // FALSE ends the enumeration after the first name; the outer call then fails too, and
            // only the error tells a stop from a missing type.
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&calls)));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
    EXPECT_FALSE(EnumResourceNamesA(
        nullptr, "NOSUCHTYPE", [](HMODULE, LPCSTR, LPSTR, LONG_PTR) -> BOOL { return TRUE; }, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// ---- a table registered by the test: languages and damaged string blocks ----

class RegisteredTable : public testing::Test {
protected:
    // The three versions of one resource differ in a single letter, so the byte that Find returns
    // names the language chosen.
    static constexpr uint8_t kNeutral[] = { 'N' };
    static constexpr uint8_t kGerman[] = { 'D' };
    static constexpr uint8_t kEnglish[] = { 'E' };
    // Block 1 claims a 200-character string 0 but holds two bytes of it.
    static constexpr uint8_t kBrokenStrings[] = { 200, 0, 'A', 0 };
    // The first three entries have type LOGO and name PIC. The neutral one comes last of them, so
    // simply taking the first match would give 'D' and not 'N'.
    const platform::kernel::ResourceEntry entries[4] = {
        { "LOGO", "PIC", kGerman, 1, 0, 0, 0x0407, 0 },
        { "LOGO", "PIC", kEnglish, 1, 0, 0, 0x0409, 0 },
        { "LOGO", "PIC", kNeutral, 1, 0, 0, 0x0000, 0 },
        { nullptr, nullptr, kBrokenStrings, sizeof(kBrokenStrings), 6, 1, 0x0409, 0 },
    };
    const platform::kernel::ResourceTable table { platform::kernel::kResourceTableMagic, 4, entries };
    HMODULE module = nullptr;

    void SetUp() override { module = platform::kernel::RegisterResourceModule(&table); }
    void TearDown() override { platform::kernel::UnregisterResourceModule(module); }

    char Find(WORD language, bool ex)
    {
        // FindResourceExA takes the type before the name, FindResourceA the name before the type.
        // The 0 returned on failure can't be confused with the letters in the data.
        HRSRC r = ex ? FindResourceExA(module, "logo", "pic", language) : FindResourceA(module, "Pic", "Logo");
        if (!r)
            return 0;
        return *static_cast<const char*>(LockResource(LoadResource(module, r)));
    }
};

TEST_F(RegisteredTable, LanguageChoice)
{
    EXPECT_EQ(Find(0, false), 'N');
    EXPECT_EQ(Find(0, true), 'N');
    EXPECT_EQ(Find(0x0407, true), 'D');
    // The low ten bits hold it: 0x0807 & 0x3FF is 7, as for 0x0407, so the German entry serves.
    EXPECT_EQ(Find(0x0807, true), 'D'); // same primary language
    EXPECT_EQ(Find(0x0409, true), 'E');
    SetLastError(0);
    // 0x0419 has primary language 0x19, for which there is no entry; the neutral one isn't offered
    // instead.
    EXPECT_EQ(Find(0x0419, true), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    // The program's table does not see the test's.
    EXPECT_EQ(FindResourceA(nullptr, "PIC", "LOGO"), nullptr);
}

TEST_F(RegisteredTable, DamagedStringBlockIsRejected)
{
    char buf[300];
    SetLastError(0);
    // Id 0 lies in block 1. Its first word promises 200 characters, 400 bytes, where only 2
    // follow, so the length must be checked against the size of the resource before copying.
    EXPECT_EQ(LoadStringA(reinterpret_cast<HINSTANCE>(module), 0, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(buf[0], '\0');
}

// ---- FreeResource ----

// The pages resource: 256 blocks of 4 KiB, block i reading "[block 000i] ".
std::string ExpectedPages()
{
    std::string all;
    for (int i = 0; i < 256; ++i) {
        // A label has 13 characters, so 315 of them fill 4095 bytes and the block ends with the
        // "[" of the next, the rest of which substr cuts off.
        char label[24];
        std::snprintf(label, sizeof label, "[block %04d] ", i);
        std::string block;
        while (block.size() < 4096)
            block += label;
        all += block.substr(0, 4096);
    }
    return all;
}

// Resources stay where they are for the life of the program: FreeResource
// frees nothing (on Windows it always answers FALSE), whatever it is given,
// and every pointer reads the same bytes after it.
TEST(FreeResource, LeavesEveryResourceWhereItIs)
{
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(IDR_PAGES), RT_RCDATA);
    ASSERT_NE(r, nullptr);
    HGLOBAL handle = LoadResource(nullptr, r);
    const auto* data = static_cast<const uint8_t*>(LockResource(handle));
    ASSERT_NE(data, nullptr);
    const DWORD size = SizeofResource(nullptr, r);
    ASSERT_EQ(size, 256u * 4096u);
    const auto bytes = [&] { return std::string(reinterpret_cast<const char*>(data), size); };
    ASSERT_EQ(bytes(), ExpectedPages());
    Blob payload = Load(nullptr, MAKEINTRESOURCEA(IDR_PAYLOAD), RT_RCDATA);
    ASSERT_NE(payload.data, nullptr);
    const std::string payloadBytes(reinterpret_cast<const char*>(payload.data), payload.size);
    static const uint8_t kNotAResource[64] = {};
    // A real handle, another resource, memory that is no resource, an address inside the pages and
    // null: the answer must be FALSE for each of them.
    for (HGLOBAL h :
        { handle, HGLOBAL(const_cast<uint8_t*>(payload.data)), HGLOBAL(const_cast<uint8_t*>(kNotAResource)),
            HGLOBAL(const_cast<uint8_t*>(data + 4096)), HGLOBAL(nullptr) })
        EXPECT_FALSE(FreeResource(h));
    EXPECT_EQ(LockResource(handle), data);
    EXPECT_EQ(bytes(), ExpectedPages());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data), payload.size), payloadBytes);
}

} // namespace

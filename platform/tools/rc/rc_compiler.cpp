/*
 * Turns a Windows resource script into a sorted list of resources, and writes such a list as GNU
 * assembler source and as a make dependency file. Compile runs the stages in a fixed order: the
 * Preprocessor reads the script and its includes into logical lines and fills Macros, then the
 * Parser pulls tokens from the Lexer and evaluates numbers through Evaluator. Because
 * preprocessing ends before parsing starts, statements see a macro as the last directive left it.
 * The Lexer and Parser keep references into the Preprocessor's vectors, which must outlive them.
 * The first error ends the run as a CompileError.
 */
#include "rc_compiler.h"

#include "kernel/resources_table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace aerolume::rc {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Small helpers

namespace {

// Works byte by byte; the cast to unsigned char is needed because toupper is undefined for
// negative char values. In the default C locale just the ASCII letters change, so UTF-8 bytes
// above 0x7F come through as they were.
std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsIdentStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The empty string is refused before s[0] is looked at. A leading digit or a dot anywhere fails
// too, so "1A" and "newfont.fnt" are not identifiers, which NameOrId relies on to tell names from
// expressions.
bool IsIdentifier(const std::string& s)
{
    if (s.empty() || !IsIdentStart(s[0]))
        return false;
    return std::all_of(s.begin(), s.end(), IsIdentChar);
}

// Windows-1252 bytes 0x80-0x9F; 0 marks the five unassigned ones.
const char16_t kCp1252High[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0, 0x017E, 0x0178 };

// Bytes outside 0x80 to 0x9F have the same value in Unicode, so 0xE9 gives U+00E9. Byte 0x80 gives
// U+20AC from the table, while 0x81, whose entry is 0, is passed on as U+0081.
char16_t FromCp1252(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0)
        return kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b;
    return b;
}

// Scripts are UTF-8; a byte that does not start a valid UTF-8 sequence is
// taken as Windows-1252, so older scripts still read sensibly.
std::u16string ToUtf16(const std::string& s)
{
    std::u16string out;
    size_t i = 0;
    // A pass consumes either one whole sequence or a single byte, so the loop always moves
    // forward, whatever the input holds.
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t len = 0;
        // The lead byte gives the length and the top bits of the code point. A continuation byte
        // (0x80 to 0xBF) or a byte from 0xF8 up matches no case, leaves len at 0 and so falls to
        // Windows-1252 below.
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        }
        // Tests that the whole sequence fits before its bytes are read; a sequence cut off by the
        // end of the string counts as invalid. For C3 A9 the loop then computes (3 << 6) | 0x29 =
        // 0xE9.
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && len > 1) {
            // Smallest code point allowed for a sequence of that length, indexed by len. It
            // refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
            // reach. Surrogate values are refused as well, since they are not characters by
            // themselves.
            static const uint32_t kMin[] = { 0, 0, 0x80, 0x800, 0x10000 };
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
                ok = false;
        }
        if (!ok) {
            // Just the lead byte is consumed, and the bytes after it are examined afresh. E9
            // followed by 'a' therefore gives U+00E9 and then 'a', not one lost character.
            out.push_back(FromCp1252(b));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits a code point beyond 16 bits into a surrogate pair. For U+1F600 the remainder
            // is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Growing output buffer in the little-endian layout of Windows resources, whatever the byte order
// of the host: U16(0x0409) appends 09 04. The number writers drop bits beyond their width, so
// range checks belong to the callers.
class Bytes {
public:
    std::vector<uint8_t> data;
    void U8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    // Writes UTF-16 units and a terminating zero unit. Data that must have no terminator, such as
    // string table entries, is written unit by unit with U16 instead.
    void Str16(const std::u16string& s)
    {
        for (char16_t c : s)
            U16(c);
        U16(0);
    }
    // Pads with zeros to a multiple of n counted from the start of this buffer, not from any
    // address: a size of 6 with n = 4 gains two bytes. n must not be 0.
    void Align(size_t n)
    {
        while (data.size() % n)
            U8(0);
    }
    // Overwrites two bytes already written, for a length known only after the content. Both at and
    // at + 1 must lie inside the buffer.
    void Patch16(size_t at, uint32_t v)
    {
        data[at] = static_cast<uint8_t>(v & 0xFF);
        data[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    size_t Size() const { return data.size(); }
};

// Constants of the Windows headers that resource scripts use for styles,
// versions and languages. Scripts include <windows.h> or "winres.h" for them;
// the compiler knows them instead of reading those headers.
const std::map<std::string, int64_t>& BuiltinConstants()
{
    // Built once, on the first call, and shared by all later ones. The values are 64 bits wide, so
    // 0x80000000 stays positive and IDC_STATIC can be -1; they are narrowed when written out.
    // Lookup is case-sensitive, and a script's own macro of the same name wins because Expand
    // looks there first.
    static const std::map<std::string, int64_t> table = {
        // window styles
        { "WS_OVERLAPPED", 0x00000000 },
        { "WS_TILED", 0x00000000 },
        { "WS_POPUP", 0x80000000 },
        { "WS_CHILD", 0x40000000 },
        { "WS_MINIMIZE", 0x20000000 },
        { "WS_VISIBLE", 0x10000000 },
        { "WS_DISABLED", 0x08000000 },
        { "WS_CLIPSIBLINGS", 0x04000000 },
        { "WS_CLIPCHILDREN", 0x02000000 },
        { "WS_MAXIMIZE", 0x01000000 },
        { "WS_CAPTION", 0x00C00000 },
        { "WS_BORDER", 0x00800000 },
        { "WS_DLGFRAME", 0x00400000 },
        { "WS_VSCROLL", 0x00200000 },
        { "WS_HSCROLL", 0x00100000 },
        { "WS_SYSMENU", 0x00080000 },
        { "WS_THICKFRAME", 0x00040000 },
        { "WS_SIZEBOX", 0x00040000 },
        { "WS_GROUP", 0x00020000 },
        { "WS_TABSTOP", 0x00010000 },
        { "WS_MINIMIZEBOX", 0x00020000 },
        { "WS_MAXIMIZEBOX", 0x00010000 },
        { "WS_OVERLAPPEDWINDOW", 0x00CF0000 },
        { "WS_POPUPWINDOW", 0x80880000 },
        // extended window styles
        { "WS_EX_DLGMODALFRAME", 0x1 },
        { "WS_EX_NOPARENTNOTIFY", 0x4 },
        { "WS_EX_TOPMOST", 0x8 },
        { "WS_EX_ACCEPTFILES", 0x10 },
        { "WS_EX_TRANSPARENT", 0x20 },
        { "WS_EX_MDICHILD", 0x40 },
        { "WS_EX_TOOLWINDOW", 0x80 },
        { "WS_EX_WINDOWEDGE", 0x100 },
        { "WS_EX_CLIENTEDGE", 0x200 },
        { "WS_EX_CONTEXTHELP", 0x400 },
        { "WS_EX_RIGHT", 0x1000 },
        { "WS_EX_LEFT", 0 },
        { "WS_EX_RTLREADING", 0x2000 },
        { "WS_EX_LTRREADING", 0 },
        { "WS_EX_LEFTSCROLLBAR", 0x4000 },
        { "WS_EX_RIGHTSCROLLBAR", 0 },
        { "WS_EX_CONTROLPARENT", 0x10000 },
        { "WS_EX_STATICEDGE", 0x20000 },
        { "WS_EX_APPWINDOW", 0x40000 },
        { "WS_EX_LAYERED", 0x80000 },
        { "WS_EX_NOACTIVATE", 0x08000000 },
        { "WS_EX_OVERLAPPEDWINDOW", 0x300 },
        { "WS_EX_PALETTEWINDOW", 0x188 },
        // dialog styles
        { "DS_ABSALIGN", 0x1 },
        { "DS_SYSMODAL", 0x2 },
        { "DS_3DLOOK", 0x4 },
        { "DS_FIXEDSYS", 0x8 },
        { "DS_NOFAILCREATE", 0x10 },
        { "DS_LOCALEDIT", 0x20 },
        { "DS_SETFONT", 0x40 },
        { "DS_MODALFRAME", 0x80 },
        { "DS_NOIDLEMSG", 0x100 },
        { "DS_SETFOREGROUND", 0x200 },
        { "DS_CONTROL", 0x400 },
        { "DS_CENTER", 0x800 },
        { "DS_CENTERMOUSE", 0x1000 },
        { "DS_CONTEXTHELP", 0x2000 },
        { "DS_SHELLFONT", 0x48 },
        // buttons
        { "BS_PUSHBUTTON", 0x0 },
        { "BS_DEFPUSHBUTTON", 0x1 },
        { "BS_CHECKBOX", 0x2 },
        { "BS_AUTOCHECKBOX", 0x3 },
        { "BS_RADIOBUTTON", 0x4 },
        { "BS_3STATE", 0x5 },
        { "BS_AUTO3STATE", 0x6 },
        { "BS_GROUPBOX", 0x7 },
        { "BS_USERBUTTON", 0x8 },
        { "BS_AUTORADIOBUTTON", 0x9 },
        { "BS_PUSHBOX", 0xA },
        { "BS_OWNERDRAW", 0xB },
        { "BS_TYPEMASK", 0xF },
        { "BS_LEFTTEXT", 0x20 },
        { "BS_RIGHTBUTTON", 0x20 },
        { "BS_TEXT", 0x0 },
        { "BS_ICON", 0x40 },
        { "BS_BITMAP", 0x80 },
        { "BS_LEFT", 0x100 },
        { "BS_RIGHT", 0x200 },
        { "BS_CENTER", 0x300 },
        { "BS_TOP", 0x400 },
        { "BS_BOTTOM", 0x800 },
        { "BS_VCENTER", 0xC00 },
        { "BS_PUSHLIKE", 0x1000 },
        { "BS_MULTILINE", 0x2000 },
        { "BS_NOTIFY", 0x4000 },
        { "BS_FLAT", 0x8000 },
        // statics
        { "SS_LEFT", 0x0 },
        { "SS_CENTER", 0x1 },
        { "SS_RIGHT", 0x2 },
        { "SS_ICON", 0x3 },
        { "SS_BLACKRECT", 0x4 },
        { "SS_GRAYRECT", 0x5 },
        { "SS_WHITERECT", 0x6 },
        { "SS_BLACKFRAME", 0x7 },
        { "SS_GRAYFRAME", 0x8 },
        { "SS_WHITEFRAME", 0x9 },
        { "SS_USERITEM", 0xA },
        { "SS_SIMPLE", 0xB },
        { "SS_LEFTNOWORDWRAP", 0xC },
        { "SS_OWNERDRAW", 0xD },
        { "SS_BITMAP", 0xE },
        { "SS_ENHMETAFILE", 0xF },
        { "SS_ETCHEDHORZ", 0x10 },
        { "SS_ETCHEDVERT", 0x11 },
        { "SS_ETCHEDFRAME", 0x12 },
        { "SS_TYPEMASK", 0x1F },
        { "SS_REALSIZECONTROL", 0x40 },
        { "SS_NOPREFIX", 0x80 },
        { "SS_NOTIFY", 0x100 },
        { "SS_CENTERIMAGE", 0x200 },
        { "SS_RIGHTJUST", 0x400 },
        { "SS_REALSIZEIMAGE", 0x800 },
        { "SS_SUNKEN", 0x1000 },
        { "SS_EDITCONTROL", 0x2000 },
        { "SS_ENDELLIPSIS", 0x4000 },
        { "SS_PATHELLIPSIS", 0x8000 },
        { "SS_WORDELLIPSIS", 0xC000 },
        // edits
        { "ES_LEFT", 0x0 },
        { "ES_CENTER", 0x1 },
        { "ES_RIGHT", 0x2 },
        { "ES_MULTILINE", 0x4 },
        { "ES_UPPERCASE", 0x8 },
        { "ES_LOWERCASE", 0x10 },
        { "ES_PASSWORD", 0x20 },
        { "ES_AUTOVSCROLL", 0x40 },
        { "ES_AUTOHSCROLL", 0x80 },
        { "ES_NOHIDESEL", 0x100 },
        { "ES_OEMCONVERT", 0x400 },
        { "ES_READONLY", 0x800 },
        { "ES_WANTRETURN", 0x1000 },
        { "ES_NUMBER", 0x2000 },
        // combo boxes and list boxes
        { "CBS_SIMPLE", 0x1 },
        { "CBS_DROPDOWN", 0x2 },
        { "CBS_DROPDOWNLIST", 0x3 },
        { "CBS_OWNERDRAWFIXED", 0x10 },
        { "CBS_OWNERDRAWVARIABLE", 0x20 },
        { "CBS_AUTOHSCROLL", 0x40 },
        { "CBS_OEMCONVERT", 0x80 },
        { "CBS_SORT", 0x100 },
        { "CBS_HASSTRINGS", 0x200 },
        { "CBS_NOINTEGRALHEIGHT", 0x400 },
        { "CBS_DISABLENOSCROLL", 0x800 },
        { "CBS_UPPERCASE", 0x2000 },
        { "CBS_LOWERCASE", 0x4000 },
        { "LBS_NOTIFY", 0x1 },
        { "LBS_SORT", 0x2 },
        { "LBS_NOREDRAW", 0x4 },
        { "LBS_MULTIPLESEL", 0x8 },
        { "LBS_OWNERDRAWFIXED", 0x10 },
        { "LBS_OWNERDRAWVARIABLE", 0x20 },
        { "LBS_HASSTRINGS", 0x40 },
        { "LBS_USETABSTOPS", 0x80 },
        { "LBS_NOINTEGRALHEIGHT", 0x100 },
        { "LBS_MULTICOLUMN", 0x200 },
        { "LBS_WANTKEYBOARDINPUT", 0x400 },
        { "LBS_EXTENDEDSEL", 0x800 },
        { "LBS_DISABLENOSCROLL", 0x1000 },
        { "LBS_NODATA", 0x2000 },
        { "LBS_NOSEL", 0x4000 },
        { "LBS_STANDARD", 0xA00003 },
        { "SBS_HORZ", 0x0 },
        { "SBS_VERT", 0x1 },
        // common controls
        { "TBS_AUTOTICKS", 0x1 },
        { "TBS_VERT", 0x2 },
        { "TBS_HORZ", 0x0 },
        { "TBS_TOP", 0x4 },
        { "TBS_BOTTOM", 0x0 },
        { "TBS_LEFT", 0x4 },
        { "TBS_RIGHT", 0x0 },
        { "TBS_BOTH", 0x8 },
        { "TBS_NOTICKS", 0x10 },
        { "TBS_ENABLESELRANGE", 0x20 },
        { "TBS_FIXEDLENGTH", 0x40 },
        { "TBS_NOTHUMB", 0x80 },
        { "TBS_TOOLTIPS", 0x100 },
        { "LVS_ICON", 0x0 },
        { "LVS_REPORT", 0x1 },
        { "LVS_SMALLICON", 0x2 },
        { "LVS_LIST", 0x3 },
        { "LVS_SINGLESEL", 0x4 },
        { "LVS_SHOWSELALWAYS", 0x8 },
        { "LVS_SORTASCENDING", 0x10 },
        { "LVS_SORTDESCENDING", 0x20 },
        { "LVS_SHAREIMAGELISTS", 0x40 },
        { "LVS_NOLABELWRAP", 0x80 },
        { "LVS_AUTOARRANGE", 0x100 },
        { "LVS_EDITLABELS", 0x200 },
        { "LVS_OWNERDRAWFIXED", 0x400 },
        { "LVS_ALIGNTOP", 0x0 },
        { "LVS_ALIGNLEFT", 0x800 },
        { "LVS_OWNERDATA", 0x1000 },
        { "LVS_NOSCROLL", 0x2000 },
        { "LVS_NOCOLUMNHEADER", 0x4000 },
        { "LVS_NOSORTHEADER", 0x8000 },
        // dialog results and the static id
        { "IDOK", 1 },
        { "IDCANCEL", 2 },
        { "IDABORT", 3 },
        { "IDRETRY", 4 },
        { "IDIGNORE", 5 },
        { "IDYES", 6 },
        { "IDNO", 7 },
        { "IDCLOSE", 8 },
        { "IDHELP", 9 },
        { "IDC_STATIC", -1 },
        // version information
        { "VS_FF_DEBUG", 0x1 },
        { "VS_FF_PRERELEASE", 0x2 },
        { "VS_FF_PATCHED", 0x4 },
        { "VS_FF_PRIVATEBUILD", 0x8 },
        { "VS_FF_INFOINFERRED", 0x10 },
        { "VS_FF_SPECIALBUILD", 0x20 },
        { "VS_FFI_FILEFLAGSMASK", 0x3F },
        { "VOS_UNKNOWN", 0x0 },
        { "VOS_DOS", 0x10000 },
        { "VOS_NT", 0x40000 },
        { "VOS__WINDOWS32", 0x4 },
        { "VOS_NT_WINDOWS32", 0x40004 },
        { "VOS_DOS_WINDOWS32", 0x10004 },
        { "VFT_UNKNOWN", 0 },
        { "VFT_APP", 1 },
        { "VFT_DLL", 2 },
        { "VFT_DRV", 3 },
        { "VFT_FONT", 4 },
        { "VFT_VXD", 5 },
        { "VFT_STATIC_LIB", 7 },
        { "VFT2_UNKNOWN", 0 },
        // languages
        { "LANG_NEUTRAL", 0x00 },
        { "LANG_ENGLISH", 0x09 },
        { "LANG_GERMAN", 0x07 },
        { "LANG_FRENCH", 0x0C },
        { "LANG_RUSSIAN", 0x19 },
        { "SUBLANG_NEUTRAL", 0x0 },
        { "SUBLANG_DEFAULT", 0x1 },
        { "SUBLANG_SYS_DEFAULT", 0x2 },
        { "SUBLANG_ENGLISH_US", 0x1 },
        { "SUBLANG_ENGLISH_UK", 0x2 },
        { "SUBLANG_GERMAN", 0x1 },
        { "SUBLANG_FRENCH", 0x1 },
        { "SUBLANG_RUSSIAN_RUSSIA", 0x1 },
        // resource types
        { "RT_CURSOR", 1 },
        { "RT_BITMAP", 2 },
        { "RT_ICON", 3 },
        { "RT_MENU", 4 },
        { "RT_DIALOG", 5 },
        { "RT_STRING", 6 },
        { "RT_FONTDIR", 7 },
        { "RT_FONT", 8 },
        { "RT_ACCELERATOR", 9 },
        { "RT_RCDATA", 10 },
        { "RT_MESSAGETABLE", 11 },
        { "RT_GROUP_CURSOR", 12 },
        { "RT_GROUP_ICON", 14 },
        { "RT_VERSION", 16 },
        { "RT_DLGINCLUDE", 17 },
        { "RT_PLUGPLAY", 19 },
        { "RT_VXD", 20 },
        { "RT_ANICURSOR", 21 },
        { "RT_ANIICON", 22 },
        { "RT_HTML", 23 },
        { "RT_MANIFEST", 24 },
        { "CREATEPROCESS_MANIFEST_RESOURCE_ID", 1 },
        { "ISOLATIONAWARE_MANIFEST_RESOURCE_ID", 2 },
        { "VS_VERSION_INFO", 1 },
    };
    return table;
}

// Headers whose constants the compiler already knows.
bool IsKnownSystemHeader(const std::string& name)
{
    static const std::set<std::string> known
        = { "WINDOWS.H", "WINRES.H", "WINRESRC.H", "AFXRES.H", "COMMCTRL.H", "WINVER.H", "VERRSRC.H", "WINUSER.H",
              "WINNT.H", "WINBASE.H", "DLGS.H", "RICHEDIT.H", "NTDEF.H", "SDKDDKVER.H", "TARGETVER.H" };
    // Compares the file name alone, without its directory and without regard to case, so
    // <um/WinUser.h> matches WINUSER.H.
    return known.count(Upper(fs::path(name).filename().string())) != 0;
}

// Counted from the script at depth 0, so a chain of 32 headers below it is accepted and the 33rd
// fails. This is also what stops a header that includes itself.
constexpr int kMaxIncludeDepth = 32;
// Headers that each include the next one twice double the work at every
// level within the depth bound: a chain of 21 headers of 32 bytes took 22 s.
// Every inclusion counts, a header included again too.
constexpr int kMaxIncludes = 4096;
// 64 MiB, summed over the included files; a header included twice is charged twice. The script
// itself is held to its own limit below.
constexpr size_t kMaxIncludedBytes = size_t(64) << 20;
// The script itself, which the build's scripts keep to a few kilobytes.
constexpr size_t kMaxScriptBytes = kMaxIncludedBytes;
// A macro is not expanded inside its own expansion, so this bounds a chain of different macros
// that name one another.
constexpr int kMaxExpansionDepth = 64;
// Macros that double at each level would otherwise expand without end.
constexpr int kMaxExpansions = 10000;
// What expanding macros may cost in all the expressions of one script: the
// bytes of the bodies read plus the tokens they give at every level. A body
// of a thousand tokens used ten thousand times in one line of 22 KB took 18 s
// and 1.8 GB; a script's own identifiers cost a few units a use.
constexpr size_t kMaxExpansionWork = size_t(1) << 20;
// Parentheses, unary operators and conditionals nest by recursion, each
// level through the unary operators (a conditional's branches through their
// own count): 100,000 open parentheses overflowed the stack.
constexpr int kMaxExpressionNesting = 256;

} // namespace

CompileError::CompileError(std::string f, int l, const std::string& m)
    : std::runtime_error(f + ":" + std::to_string(l) + ": error: " + m)
    , file(std::move(f))
    , line(l)
    , message(m)
{
}

// Names are stored in upper case, so a script's "MyData" and MYDATA compare equal in the sort and
// in the duplicate check.
ResourceId ResourceId::Name(std::string s)
{
    ResourceId id;
    id.isNumber = false;
    id.name = Upper(std::move(s));
    return id;
}

bool ResourceId::operator<(const ResourceId& o) const
{
    // Named entries come before numbered ones, as in a Windows resource
    // directory; EnumResourceTypes and EnumResourceNames keep this order.
    if (isNumber != o.isNumber)
        return !isNumber;
    // Both sides are of the same kind here, so comparing the one field that kind uses gives a
    // consistent order. A mixed pair has already been settled above.
    return isNumber ? number < o.number : name < o.name;
}

// For error messages: quotes around a name set the name "10" apart from the number 10.
std::string ResourceId::Describe() const
{
    return isNumber ? std::to_string(number) : "\"" + name + "\"";
}

// ---------------------------------------------------------------------------
// Files

namespace {

class DiskFileSource : public FileSource {
public:
    // Returns at most limit + 1 bytes. The extra byte is how a caller learns that the file is too
    // long: it compares the size of the result with the limit it passed.
    std::optional<std::string> ReadAll(const std::string& path, size_t limit) override
    {
        // The overload with an error code reports a missing or unreachable path as false instead
        // of throwing. Directories and devices are refused as well.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        // Read up to the limit, not to the end: a sparse header of gigabytes
        // was read whole before its size was refused (3 GB: 68 s and 6 GB),
        // and a file under /proc gives no size and may never end.
        std::string text;
        std::vector<char> buffer(size_t(1) << 16);
        while (text.size() <= limit) {
            // Asks for no more than is left up to limit + 1. With a limit of 10 and a file of 100
            // bytes the first read takes 11 bytes, and the loop condition then ends the loop.
            in.read(buffer.data(), static_cast<std::streamsize>(std::min(buffer.size(), limit + 1 - text.size())));
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            text.append(buffer.data(), static_cast<size_t>(got));
        }
        // A normal end of file sets the eof and fail bits, so bad() alone is tested; it marks a
        // real read error, after which the text may be incomplete.
        if (in.bad())
            return std::nullopt;
        return text;
    }
    // Serves as the existence test too: FindInclude and ResolveFile take the first candidate path
    // that gets a value here.
    std::optional<uint64_t> RegularFileSize(const std::string& path) override
    {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            return std::nullopt;
        uint64_t size = fs::file_size(path, ec);
        if (ec)
            return std::nullopt;
        return size;
    }
    // Gives fewer than count bytes, possibly none, when the file ends early. That is not reported
    // as a failure, so callers must compare the size of the result with what they asked for.
    std::optional<std::string> ReadPart(const std::string& path, uint64_t offset, size_t count) override
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        in.seekg(static_cast<std::streamoff>(offset));
        std::string buf(count, '\0');
        in.read(buf.data(), static_cast<std::streamsize>(count));
        // gcount tells how much of the zero-filled buffer was really read; the rest is cut off so
        // that padding is not mistaken for file content.
        buf.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return buf;
    }
};

} // namespace

std::unique_ptr<FileSource> MakeDiskFileSource()
{
    return std::make_unique<DiskFileSource>();
}

// ---------------------------------------------------------------------------
// Expressions

namespace {

// A Number uses value, the other kinds use text. Ident tokens exist only between LexExpression and
// Expand, which replaces each one by numbers or operators or fails.
struct ExprToken {
    enum Kind { Number, Ident, Op } kind;
    int64_t value = 0;
    std::string text;
};

struct Location {
    std::string file;
    int line = 0;
};

// Being noreturn, it lets callers go on after a failed check without a return value, and lets
// checks such as a null optional hold for the code that follows.
[[noreturn]] void Fail(const Location& at, const std::string& message)
{
    throw CompileError(at.file, at.line, message);
}

// Splits expression text into tokens without looking at macros. The same function lexes the
// script's expressions and the macro bodies that Expand pulls in; at serves the error messages.
std::vector<ExprToken> LexExpression(const std::string& s, const Location& at)
{
    std::vector<ExprToken> out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t start = i;
            int base = 10;
            // Hexadecimal is the one prefix known. A leading zero does not mean octal, so 010 is
            // ten.
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                base = 16;
                i += 2;
            }
            uint64_t v = 0;
            // A decimal number has at least the digit that led here, but after 0x none has been
            // seen yet; a bare "0x" fails below because of this flag.
            bool any = base == 10;
            while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                int d = std::isdigit(static_cast<unsigned char>(s[i]))
                    ? s[i] - '0'
                    : std::tolower(static_cast<unsigned char>(s[i])) - 'a' + 10;
                // isxdigit also accepts a to f in decimal numbers. Stopping here leaves the letter
                // in place, and the test after the suffix then refuses "12ab" instead of reading
                // it as 12.
                if (d >= base)
                    break;
                v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
                // Checked after every digit, so v is at most 0xFFFFFFFF before the next
                // multiplication and the 64-bit sum cannot wrap round unnoticed.
                if (v > 0xFFFFFFFFull)
                    Fail(at, "number too large: " + s.substr(start, i + 1 - start));
                any = true;
                ++i;
            }
            // The suffix does not affect the value and is not kept in the token. Where L decides
            // between two and four bytes, Data and VersionBlock look at the expression text
            // themselves.
            while (i < s.size() && (s[i] == 'L' || s[i] == 'l' || s[i] == 'U' || s[i] == 'u'))
                ++i;
            if (!any || (i < s.size() && IsIdentChar(s[i])))
                Fail(at, "bad number in '" + s + "'");
            out.push_back({ ExprToken::Number, static_cast<int64_t>(v), {} });
        } else if (IsIdentStart(c)) {
            size_t start = i;
            while (i < s.size() && IsIdentChar(s[i]))
                ++i;
            out.push_back({ ExprToken::Ident, 0, s.substr(start, i - start) });
        } else {
            // Two-character operators are tried first so that "<<" does not come out as two "<".
            // On the last character compare sees a shorter string and matches none of them.
            static const char* const kTwo[] = { "<<", ">>", "<=", ">=", "==", "!=", "&&", "||" };
            std::string op(1, c);
            for (const char* two : kTwo)
                if (s.compare(i, 2, two) == 0)
                    op = two;
            // A lone '=' is not in the list, so an assignment is reported here, while "==" was
            // already recognised above.
            if (op.size() == 1 && std::string("+-*/%|&^~!<>()?:").find(c) == std::string::npos)
                Fail(at, std::string("unexpected character '") + c + "' in expression '" + s + "'");
            i += op.size();
            out.push_back({ ExprToken::Op, 0, op });
        }
    }
    return out;
}

// The macros known to a script, written by Compile and the Preprocessor and read by Evaluator. A
// name is in one of the two containers at most, since #define and #undef erase it from the other.
class Macros {
public:
    // Maps a name to its unexpanded body. The body is lexed when the macro is used, so it may
    // refer to macros defined later.
    std::map<std::string, std::string> objectLike;
    // Names alone: such macros may be defined and tested with #ifdef, but using one in an
    // expression is an error.
    std::set<std::string> functionLike;
    // Spent by the expressions evaluated so far (see kMaxExpansionWork).
    mutable size_t expansionWork = 0;

    // Leaves out the built-in constants; #ifdef and defined() add those themselves.
    bool Defined(const std::string& n) const { return objectLike.count(n) || functionLike.count(n); }
};

// Evaluates an integer expression. Identifiers are macros or built-in
// constants; in #if lines unknown identifiers are 0 as in C, elsewhere they
// are errors. "NOT x" clears x's bits from what the | chain has so far, which
// is how styles remove a default.
class Evaluator {
public:
    Evaluator(const Macros& macros, const Location& at, bool preprocessor)
        : m_macros(macros)
        , m_at(at)
        , m_preprocessor(preprocessor)
    {
    }

    // With hasBase the expression changes an existing value instead of starting a new one: base
    // 0x50000000 and "NOT 0x10000000" give 0x40000000. The base has no effect on #if lines.
    int64_t Evaluate(const std::string& text, int64_t base = 0, bool hasBase = false)
    {
        std::set<std::string> active;
        // Macros are replaced by their tokens before parsing, with no parentheses added, as in C:
        // with A defined as 1+2, "A*3" is 1+2*3 = 7.
        m_tokens = Expand(LexExpression(text, m_at), active, 0);
        m_pos = 0;
        if (m_tokens.empty())
            Fail(m_at, "expected an expression");
        int64_t v = ParseOrChain(base, hasBase);
        // The parser stops at the first token it cannot use, so leftovers such as the second
        // number in "1 2" must be refused here or they would be dropped silently.
        if (m_pos != m_tokens.size())
            Fail(m_at, "unexpected '" + Text(m_tokens[m_pos]) + "' in expression '" + text + "'");
        return v;
    }

private:
    static std::string Text(const ExprToken& t)
    {
        return t.kind == ExprToken::Number ? std::to_string(t.value) : t.text;
    }

    // Returns the tokens with macros and constants replaced by numbers and operators. active holds
    // the macros being expanded further up the recursion, which ends cycles such as A defined as B
    // and B as A.
    std::vector<ExprToken> Expand(const std::vector<ExprToken>& in, std::set<std::string>& active, int depth)
    {
        if (depth > kMaxExpansionDepth)
            Fail(m_at, "macro expansion too deep");
        std::vector<ExprToken> out;
        for (size_t i = 0; i < in.size(); ++i) {
            const ExprToken& t = in[i];
            if (t.kind != ExprToken::Ident) {
                out.push_back(t);
                continue;
            }
            // Must come before the macro lookup, since the operand is a name to test and not a
            // value: with A defined as 0, defined(A) is 1.
            if (m_preprocessor && t.text == "defined") {
                // defined NAME or defined(NAME)
                size_t j = i + 1;
                bool paren = j < in.size() && in[j].kind == ExprToken::Op && in[j].text == "(";
                if (paren)
                    ++j;
                if (j >= in.size() || in[j].kind != ExprToken::Ident)
                    Fail(m_at, "expected a name after 'defined'");
                bool d = m_macros.Defined(in[j].text) || BuiltinConstants().count(in[j].text);
                if (paren) {
                    ++j;
                    if (j >= in.size() || in[j].kind != ExprToken::Op || in[j].text != ")")
                        Fail(m_at, "expected ')' after 'defined(" + in[j - 1].text + "'");
                }
                out.push_back({ ExprToken::Number, d ? 1 : 0, {} });
                // Skips the operand and a closing parenthesis; the loop's own increment then moves
                // past the last of them.
                i = j;
                continue;
            }
            // Turned into an operator before macros are looked up, so a macro called NOT would
            // have no effect. Just the upper-case spelling is recognised.
            if (t.text == "NOT") {
                out.push_back({ ExprToken::Op, 0, "NOT" });
                continue;
            }
            auto it = m_macros.objectLike.find(t.text);
            // A macro met inside its own expansion is treated as if it were not defined as a
            // macro. "#define WS_CHILD WS_CHILD" therefore still reaches the built-in constant
            // further down.
            if (it != m_macros.objectLike.end() && !active.count(t.text)) {
                if (++m_expansions > kMaxExpansions)
                    Fail(m_at, "macro expansion too large");
                // Charged before the body is lexed, so a body that would pass the limit is refused
                // before the work is done.
                Spend(it->second.size());
                active.insert(t.text);
                auto sub = Expand(LexExpression(it->second, m_at), active, depth + 1);
                // Taken out again so that the same macro can be used side by side, as in "A|A";
                // only nested use is blocked.
                active.erase(t.text);
                // Tokens are charged at every level they are copied through, since each level
                // copies them into its own list.
                Spend(sub.size());
                out.insert(out.end(), sub.begin(), sub.end());
                continue;
            }
            if (m_macros.functionLike.count(t.text))
                Fail(m_at, "function-like macro '" + t.text + "' is not supported here");
            auto b = BuiltinConstants().find(t.text);
            if (b != BuiltinConstants().end()) {
                out.push_back({ ExprToken::Number, b->second, {} });
                continue;
            }
            if (m_preprocessor) {
                // Applies to plain words in #if lines; in a statement the same word is an error,
                // because a misspelt style must not count as 0.
                out.push_back({ ExprToken::Number, 0, {} });
                continue;
            }
            Fail(m_at, "unknown identifier '" + t.text + "'");
        }
        return out;
    }

    void Spend(size_t work)
    {
        // Written as a subtraction so that a large amount cannot wrap the sum round. The total
        // never exceeds the limit, as it is raised only after this test.
        if (work > kMaxExpansionWork - m_macros.expansionWork)
            Fail(m_at,
                "macro expansions come to more than " + std::to_string(kMaxExpansionWork) + " bytes and tokens in all");
        m_macros.expansionWork += work;
    }

    // Counts one level of nesting while it is open.
    class Nesting {
    public:
        explicit Nesting(Evaluator& e)
            : m_e(e)
        {
            // When this throws, the destructor does not run and the count stays one too high. That
            // has no effect, since the error also ends the use of this evaluator.
            if (++m_e.m_nesting > kMaxExpressionNesting)
                Fail(m_e.m_at, "expression nested more than " + std::to_string(kMaxExpressionNesting) + " deep");
        }
        ~Nesting() { --m_e.m_nesting; }
        // A copy would lower the count a second time when it is destroyed.
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Evaluator& m_e;
    };

    bool IsOp(const char* op) const
    {
        return m_pos < m_tokens.size() && m_tokens[m_pos].kind == ExprToken::Op && m_tokens[m_pos].text == op;
    }
    // Consumes the token just on a match, so the parse functions can try one operator after
    // another. Whole operators are compared: Accept("<") does not take the front of "<<".
    bool Accept(const char* op)
    {
        if (!IsOp(op))
            return false;
        ++m_pos;
        return true;
    }

    int64_t ParseOrChain(int64_t base, bool hasBase)
    {
        // The top level is the style chain: terms joined by '|', each may be
        // "NOT term". Logical operators bind looser only in #if lines.
        if (m_preprocessor)
            return ParseConditional();
        // Without a base the first term replaces the zero start value; with a base it is ORed in
        // like the later ones. Base 0x50000000 with "NOT 0x10000000 | 1" gives 0x40000000 and then
        // 0x40000001.
        int64_t acc = base;
        bool first = !hasBase;
        do {
            if (Accept("NOT")) {
                // Terms are read one level below '|', so NOT covers its own term and the chain
                // carries on after it: in "NOT A | B", B is added, not cleared.
                acc &= ~ParseXor();
            } else {
                int64_t v = ParseXor();
                acc = first ? v : (acc | v);
            }
            first = false;
        } while (Accept("|"));
        return acc;
    }

    // Both branches are evaluated and one is chosen afterwards, so a division by zero in the
    // branch not taken is still an error. The branches recurse here without first passing
    // ParseUnary, hence their own nesting count.
    int64_t ParseConditional()
    {
        int64_t c = ParseLogicalOr();
        if (Accept("?")) {
            Nesting level(*this);
            int64_t a = ParseConditional();
            if (!Accept(":"))
                Fail(m_at, "expected ':' in conditional expression");
            int64_t b = ParseConditional();
            return c ? a : b;
        }
        return c;
    }
    int64_t ParseLogicalOr()
    {
        int64_t v = ParseLogicalAnd();
        while (Accept("||")) {
            // The right side is read into a variable first. Put directly after || in C++, it would
            // be skipped when v is already true, and its tokens would be left unread.
            int64_t r = ParseLogicalAnd();
            v = (v || r) ? 1 : 0;
        }
        return v;
    }
    int64_t ParseLogicalAnd()
    {
        int64_t v = ParseBitOr();
        while (Accept("&&")) {
            // Read before combining for the same reason as in ParseLogicalOr.
            int64_t r = ParseBitOr();
            v = (v && r) ? 1 : 0;
        }
        return v;
    }
    // Reached in #if lines alone; in statements ParseOrChain takes the place of this level because
    // of NOT.
    int64_t ParseBitOr()
    {
        int64_t v = ParseXor();
        while (Accept("|"))
            v |= ParseXor();
        return v;
    }
    int64_t ParseXor()
    {
        int64_t v = ParseAnd();
        while (Accept("^"))
            v ^= ParseAnd();
        return v;
    }
    int64_t ParseAnd()
    {
        int64_t v = ParseEquality();
        while (Accept("&"))
            v &= ParseEquality();
        return v;
    }
    int64_t ParseEquality()
    {
        int64_t v = ParseRelational();
        for (;;) {
            if (Accept("=="))
                v = v == ParseRelational();
            else if (Accept("!="))
                v = v != ParseRelational();
            else
                return v;
        }
    }
    // Chains from left to right with 0 or 1 as the intermediate result: "3 > 2 > 1" becomes 1 > 1,
    // which is 0.
    int64_t ParseRelational()
    {
        int64_t v = ParseShift();
        for (;;) {
            if (Accept("<="))
                v = v <= ParseShift();
            else if (Accept(">="))
                v = v >= ParseShift();
            else if (Accept("<"))
                v = v < ParseShift();
            else if (Accept(">"))
                v = v > ParseShift();
            else
                return v;
        }
    }
    int64_t ParseShift()
    {
        int64_t v = ParseAdditive();
        for (;;) {
            bool left = Accept("<<");
            if (!left && !Accept(">>"))
                return v;
            int64_t n = ParseAdditive();
            // Shifting a 64-bit value by a negative count or by 64 and more is undefined in C++,
            // so it is refused first.
            if (n < 0 || n > 63)
                Fail(m_at, "shift count out of range");
            // Shifting left goes through an unsigned type because v may be negative. 1 << 31 stays
            // 0x80000000, while 0x80000000 << 1 gives 0x100000000, which Wrap reduces to 0.
            v = left ? static_cast<int64_t>(static_cast<uint64_t>(v) << n) : (v >> n);
            v = Wrap(v);
        }
    }
    int64_t ParseAdditive()
    {
        int64_t v = ParseMultiplicative();
        for (;;) {
            if (Accept("+"))
                v = Wrap(v + ParseMultiplicative());
            else if (Accept("-"))
                v = Wrap(v - ParseMultiplicative());
            else
                return v;
        }
    }
    int64_t ParseMultiplicative()
    {
        int64_t v = ParseUnary();
        for (;;) {
            bool mul = Accept("*");
            bool div = !mul && Accept("/");
            bool mod = !mul && !div && Accept("%");
            if (!mul && !div && !mod)
                return v;
            int64_t r = ParseUnary();
            // Covers % as well, since a remainder by zero is just as undefined as a quotient.
            if ((div || mod) && r == 0)
                Fail(m_at, "division by zero");
            v = Wrap(mul ? v * r : div ? v / r : v % r);
        }
    }
    int64_t ParseUnary()
    {
        // Every parenthesis and every unary operator passes through here, so this one guard bounds
        // their recursion.
        Nesting level(*this);
        if (Accept("-"))
            return Wrap(-ParseUnary());
        if (Accept("+"))
            return ParseUnary();
        if (Accept("~"))
            return Wrap(~ParseUnary());
        if (Accept("!"))
            return ParseUnary() ? 0 : 1;
        // Reached where NOT does not open a term of the style chain, as in "A & NOT B" or in #if
        // lines. There is no accumulated style here, so it is a plain complement.
        if (Accept("NOT"))
            return Wrap(~ParseUnary());
        return ParsePrimary();
    }
    int64_t ParsePrimary()
    {
        if (m_pos >= m_tokens.size())
            Fail(m_at, "expression ends too early");
        if (Accept("(")) {
            // Parentheses in a statement open a style chain of their own without a base. In "(A |
            // NOT B)" the NOT clears bits of A, but cannot reach a control's default style
            // outside.
            int64_t v = m_preprocessor ? ParseConditional() : ParseOrChain(0, false);
            if (!Accept(")"))
                Fail(m_at, "expected ')'");
            return v;
        }
        const ExprToken& t = m_tokens[m_pos];
        // Identifiers are gone after Expand, so what is refused here is an operator or a closing
        // parenthesis where a value should stand.
        if (t.kind != ExprToken::Number)
            Fail(m_at, "unexpected '" + Text(t) + "' in expression");
        ++m_pos;
        return t.value;
    }

    // Values stay within 32 bits (signed or not), like the compiler's own.
    static int64_t Wrap(int64_t v)
    {
        // Values from -0x80000000 to 0xFFFFFFFF are kept as they are, others are cut to their low
        // 32 bits and read as signed. -0xFFFFFFFF thus becomes 1. The numbers -1 and 0xFFFFFFFF
        // remain different in comparisons though both are stored as the same 32 bits.
        if (v > 0xFFFFFFFFll || v < -0x80000000ll)
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        return v;
    }

    const Macros& m_macros;
    Location m_at;
    bool m_preprocessor;
    std::vector<ExprToken> m_tokens;
    size_t m_pos = 0;
    // Counts for this evaluator, and so for one expression, unlike the work total in Macros, which
    // runs through the whole script.
    int m_expansions = 0;
    int m_nesting = 0;
};

// ---------------------------------------------------------------------------
// Preprocessor: includes, macros, conditionals and comments. What is left is
// a list of logical lines for the statement parser.

struct SourceLine {
    int file; // index into the file name list
    int line;
    std::string text;
};

class Preprocessor {
public:
    Preprocessor(FileSource& files, const Options& options, Macros& macros)
        : m_files(files)
        , m_options(options)
        , m_macros(macros)
    {
    }

    // Gets one entry for each inclusion, so a header included twice appears twice. SourceLine and
    // Token refer to entries by index, so entries must not be removed or reordered.
    std::vector<std::string> fileNames;
    // Script and headers in the order they were opened, repeats included; Compile drops the
    // repeats.
    std::vector<std::string> dependencies;
    std::vector<SourceLine> lines;

    void Run(const std::string& script)
    {
        auto text = m_files.ReadAll(script, kMaxScriptBytes);
        if (!text)
            throw CompileError(script, 0, "cannot read the script");
        // ReadAll stops one byte past the limit, so this comparison works without the whole file
        // having been read.
        if (text->size() > kMaxScriptBytes)
            throw CompileError(script, 0, "the script is longer than " + std::to_string(kMaxScriptBytes) + " bytes");
        Process(script, *text, 0, false);
    }

private:
    // State of one open #if. parentActive tells whether the surrounding text is in use, taken
    // whether a branch has been chosen already, active whether the current branch is in use, and
    // seenElse refuses a second #else or a late #elif.
    struct Cond {
        bool parentActive;
        bool taken;
        bool active;
        bool seenElse;
    };

    // Keeps every newline, so that line numbers counted on the result match the file.
    // unterminatedLine is set, to the line where the comment began, only if a block comment never
    // closes.
    static std::string StripComments(const std::string& text, const std::string& file, int& unterminatedLine)
    {
        std::string out;
        out.reserve(text.size());
        bool inString = false;
        int line = 1;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\n')
                ++line;
            if (inString) {
                out.push_back(c);
                // Copies an escaped character together with its backslash, so \" does not end the
                // string. A doubled quote needs no case of its own: it ends the string and at once
                // starts another, and both characters are copied.
                if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                    out.push_back(text[++i]);
                } else if (c == '"' || c == '\n') {
                    // A newline ends the string state too, so a missing quote affects one line
                    // instead of hiding the comments after it. The Lexer reports the unterminated
                    // string later.
                    inString = false;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
                out.push_back(c);
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                // Stops before the newline, which the main loop then copies and counts. A
                // backslash at the end of such a comment disappears with it and does not join the
                // next line.
                while (i + 1 < text.size() && text[i + 1] != '\n')
                    ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                int startLine = line;
                i += 2;
                bool closed = false;
                for (; i < text.size(); ++i) {
                    if (text[i] == '\n') {
                        ++line;
                        out.push_back('\n');
                    } else if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                        ++i;
                        closed = true;
                        break;
                    }
                }
                if (!closed) {
                    unterminatedLine = startLine;
                    return out;
                }
                out.push_back(' ');
            } else {
                out.push_back(c);
            }
        }
        (void)file;
        return out;
    }

    // Returns the first candidate that is a regular file, so the order of the search directories
    // decides between headers of the same name.
    std::optional<std::string> FindInclude(const std::string& name, const std::string& from, bool angle)
    {
        std::vector<std::string> candidates;
        if (fs::path(name).is_absolute()) {
            candidates.push_back(name);
        } else {
            // Quoted names are looked up next to the including file first, which may be a header
            // in another directory than the script. Names in angle brackets use the search
            // directories alone.
            if (!angle)
                candidates.push_back((fs::path(from).parent_path() / name).lexically_normal().string());
            for (const auto& dir : m_options.searchDirs)
                candidates.push_back((fs::path(dir) / name).lexically_normal().string());
        }
        for (const auto& c : candidates)
            if (m_files.RegularFileSize(c))
                return c;
        return std::nullopt;
    }

    // Handles one file and calls itself for each #include, so included lines land in the list at
    // the place of their directive. With headerOnly the directives take effect but other lines are
    // dropped.
    void Process(const std::string& path, const std::string& raw, int depth, bool headerOnly)
    {
        // Taken before any nested file is added, so this file's lines keep their own index after
        // an #include returns.
        int fileIndex = static_cast<int>(fileNames.size());
        fileNames.push_back(path);
        dependencies.push_back(path);
        int unterminated = 0;
        std::string text = StripComments(raw, path, unterminated);
        if (unterminated)
            throw CompileError(path, unterminated, "unterminated comment");
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text.erase(0, 3);

        // Local to the file: an #if must be closed in the file that opened it, and a header cannot
        // close one of its includer.
        std::vector<Cond> conds;
        auto active = [&] { return conds.empty() || conds.back().active; };
        std::istringstream in(text);
        std::string physical;
        int lineNo = 0;
        while (std::getline(in, physical)) {
            ++lineNo;
            // Joined lines are reported under the number of the first one.
            int startLine = lineNo;
            std::string logical = physical;
            // The carriage return goes before the test for a backslash, so continuation works in
            // files with Windows line ends.
            if (!logical.empty() && logical.back() == '\r')
                logical.pop_back();
            // Joins as many lines as end in a backslash. On the last line of the file there is
            // nothing to join, getline fails and the backslash stays in the text.
            while (!logical.empty() && logical.back() == '\\' && std::getline(in, physical)) {
                ++lineNo;
                logical.pop_back();
                if (!physical.empty() && physical.back() == '\r')
                    physical.pop_back();
                logical += physical;
            }
            Location at { path, startLine };
            size_t first = logical.find_first_not_of(" \t\f\v");
            if (first == std::string::npos)
                continue;
            if (logical[first] != '#') {
                // C declarations in headers are skipped this way, and the parser receives resource
                // statements only.
                if (active() && !headerOnly)
                    lines.push_back({ fileIndex, startLine, logical });
                continue;
            }
            size_t p = logical.find_first_not_of(" \t", first + 1);
            std::string rest = p == std::string::npos ? "" : logical.substr(p);
            size_t nameEnd = 0;
            while (nameEnd < rest.size() && IsIdentChar(rest[nameEnd]))
                ++nameEnd;
            std::string directive = rest.substr(0, nameEnd);
            std::string arg = rest.substr(nameEnd);
            size_t a = arg.find_first_not_of(" \t");
            arg = a == std::string::npos ? "" : arg.substr(a);
            // Trailing blanks must go, because #include looks at the last character for its
            // closing quote and #ifdef and #undef take the whole argument as a name.
            while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back())))
                arg.pop_back();

            if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
                bool parent = active();
                bool value = false;
                // Inside a skipped part the condition is not evaluated, so an expression that
                // would fail there does no harm. The level is still pushed, or its #endif would
                // close the wrong #if.
                if (parent) {
                    if (directive == "if") {
                        value = Evaluator(m_macros, at, true).Evaluate(arg) != 0;
                    } else {
                        if (!IsIdentifier(arg))
                            Fail(at, "#" + directive + " needs a macro name");
                        // Built-in constants count as defined, so a script's "#ifndef WS_CHILD"
                        // fallback is skipped.
                        value = m_macros.Defined(arg) || BuiltinConstants().count(arg);
                        if (directive == "ifndef")
                            value = !value;
                    }
                }
                conds.push_back({ parent, parent && value, parent && value, false });
            } else if (directive == "elif") {
                if (conds.empty() || conds.back().seenElse)
                    Fail(at, "#elif without #if");
                Cond& c = conds.back();
                bool value = false;
                // Evaluated only if it could still be chosen; after a branch was taken, the
                // condition may hold anything.
                if (c.parentActive && !c.taken)
                    value = Evaluator(m_macros, at, true).Evaluate(arg) != 0;
                c.active = c.parentActive && !c.taken && value;
                c.taken = c.taken || c.active;
            } else if (directive == "else") {
                if (conds.empty() || conds.back().seenElse)
                    Fail(at, "#else without #if");
                Cond& c = conds.back();
                c.seenElse = true;
                c.active = c.parentActive && !c.taken;
                // With #else chosen or passed over, the group is finished.
                c.taken = true;
            } else if (directive == "endif") {
                if (conds.empty())
                    Fail(at, "#endif without #if");
                conds.pop_back();
            } else if (!active()) {
                // Placed after the conditional directives, which must be followed in skipped parts
                // too, and before the others, so a skipped #include, #error or unknown directive
                // has no effect.
                continue;
            } else if (directive == "include") {
                if (arg.size() < 2
                    || !((arg.front() == '"' && arg.back() == '"') || (arg.front() == '<' && arg.back() == '>')))
                    Fail(at, "#include needs a \"file\" or <file>");
                bool angle = arg.front() == '<';
                std::string name = arg.substr(1, arg.size() - 2);
                if (depth + 1 > kMaxIncludeDepth)
                    Fail(at, "#include nested too deeply");
                auto found = FindInclude(name, path, angle);
                if (!found) {
                    // Asked only after the search failed: a file called windows.h in a search
                    // directory is read, not replaced by the built-in constants.
                    if (IsKnownSystemHeader(name))
                        continue;
                    Fail(at, "cannot find include file '" + name + "'");
                }
                if (++m_includes > kMaxIncludes)
                    Fail(at, "more than " + std::to_string(kMaxIncludes) + " #include in all");
                // Passes on what is left of the shared budget. With 10 bytes left, at most 11 are
                // read, and the size test below then fails.
                auto content = m_files.ReadAll(*found, kMaxIncludedBytes - m_includedBytes);
                if (!content)
                    Fail(at, "cannot read include file '" + *found + "'");
                if (content->size() > kMaxIncludedBytes - m_includedBytes)
                    Fail(at,
                        "the included files come to more than " + std::to_string(kMaxIncludedBytes)
                            + " bytes in all with '" + *found + "'");
                m_includedBytes += content->size();
                std::string ext = Upper(fs::path(*found).extension().string());
                // Decided by the extension of the file found, and inherited: whatever a .h file
                // includes is header-only as well, even an .rc file. Other extensions contribute
                // their statements.
                Process(*found, *content, depth + 1, headerOnly || ext == ".H" || ext == ".HPP" || ext == ".C");
            } else if (directive == "define") {
                size_t n = 0;
                while (n < arg.size() && IsIdentChar(arg[n]))
                    ++n;
                std::string name = arg.substr(0, n);
                if (!IsIdentifier(name))
                    Fail(at, "#define needs a macro name");
                // The parenthesis must follow the name directly, as in C: "A(x) x" is
                // function-like, while "A (1)" is an ordinary macro with the body "(1)".
                if (n < arg.size() && arg[n] == '(') {
                    m_macros.functionLike.insert(name);
                    m_macros.objectLike.erase(name);
                    continue;
                }
                std::string value = arg.substr(n);
                size_t v = value.find_first_not_of(" \t");
                // The body is stored as written and may be empty; such a macro expands to no
                // tokens at all. A later definition replaces the earlier one without a message.
                m_macros.objectLike[name] = v == std::string::npos ? "" : value.substr(v);
                m_macros.functionLike.erase(name);
            } else if (directive == "undef") {
                m_macros.objectLike.erase(arg);
                m_macros.functionLike.erase(arg);
            } else if (directive == "pragma" || directive == "line" || directive.empty()) {
                // #pragma code_page and the like: scripts are read as UTF-8.
            } else if (directive == "error") {
                Fail(at, "#error " + arg);
            } else {
                Fail(at, "unknown directive '#" + directive + "'");
            }
        }
        if (!conds.empty())
            throw CompileError(path, lineNo, "missing #endif");
    }

    FileSource& m_files;
    const Options& m_options;
    Macros& m_macros;
    // These two totals run over all nested calls of Process, so they bound the whole script and
    // not a single branch of includes.
    int m_includes = 0;
    size_t m_includedBytes = 0;
};

// ---------------------------------------------------------------------------
// Tokens of statements

struct Token {
    enum Kind { End, Word, String, Comma, Begin, Close } kind = End;
    std::string text; // word text, or string bytes after escapes
    bool wide = false;
    int file = 0;
    int line = 0;
};

// Produces statement tokens on demand with one token of look-ahead. It refers to the line and name
// lists without copying them, so they must be complete and must outlive it.
class Lexer {
public:
    Lexer(const std::vector<SourceLine>& lines, const std::vector<std::string>& fileNames)
        : m_lines(lines)
        , m_fileNames(fileNames)
    {
    }

    Token Next()
    {
        if (m_havePeek) {
            m_havePeek = false;
            return m_peek;
        }
        return Read();
    }
    // The reference points at the single look-ahead slot, which the next token read by Peek
    // overwrites. Copy the token if it is still needed after further tokens are taken.
    const Token& Peek()
    {
        if (!m_havePeek) {
            m_peek = Read();
            m_havePeek = true;
        }
        return m_peek;
    }
    Location At(const Token& t) const
    {
        if (t.kind == Token::End) {
            if (m_lines.empty())
                return { m_fileNames.empty() ? std::string() : m_fileNames[0], 0 };
            return { m_fileNames[m_lines.back().file], m_lines.back().line };
        }
        return { m_fileNames[t.file], t.line };
    }

private:
    Token Read()
    {
        for (;;) {
            if (m_line >= m_lines.size())
                return Token {};
            const std::string& s = m_lines[m_line].text;
            while (m_col < s.size() && std::isspace(static_cast<unsigned char>(s[m_col])))
                ++m_col;
            // Tokens end with their line, and the next logical line starts at column 0. A string
            // can span lines of the file only if a backslash joined them.
            if (m_col >= s.size()) {
                ++m_line;
                m_col = 0;
                continue;
            }
            Token t;
            t.file = m_lines[m_line].file;
            t.line = m_lines[m_line].line;
            char c = s[m_col];
            if (c == ',') {
                ++m_col;
                t.kind = Token::Comma;
                return t;
            }
            if (c == '{' || c == '}') {
                ++m_col;
                t.kind = c == '{' ? Token::Begin : Token::Close;
                return t;
            }
            // An L counts as a prefix just when the quote follows at once; otherwise it starts an
            // ordinary word such as LTEXT.
            if (c == '"' || ((c == 'L' || c == 'l') && m_col + 1 < s.size() && s[m_col + 1] == '"')) {
                t.wide = c != '"';
                m_col += t.wide ? 2 : 1;
                t.kind = Token::String;
                t.text = ReadString(s, Location { m_fileNames[t.file], t.line });
                return t;
            }
            size_t start = m_col;
            // Operators and parentheses stay in the word, so "WS_CHILD|WS_VISIBLE" is one token
            // and the same text with blanks is three; ExpressionText joins those. A word has at
            // least one character, as the characters that stop it were handled above.
            while (m_col < s.size() && !std::isspace(static_cast<unsigned char>(s[m_col])) && s[m_col] != ','
                && s[m_col] != '"' && s[m_col] != '{' && s[m_col] != '}')
                ++m_col;
            t.kind = Token::Word;
            t.text = s.substr(start, m_col - start);
            // BEGIN and END, in any case, become the same kinds as the braces, so the parser need
            // not tell the two spellings apart.
            std::string up = Upper(t.text);
            if (up == "BEGIN")
                t.kind = Token::Begin;
            else if (up == "END")
                t.kind = Token::Close;
            return t;
        }
    }

    // Starts with m_col just past the opening quote and leaves it just past the closing one. The
    // result is bytes, not characters: \x80 gives the single byte 0x80, which ToUtf16 later reads
    // as Windows-1252 if it is not part of valid UTF-8.
    std::string ReadString(const std::string& s, const Location& at)
    {
        std::string out;
        for (;;) {
            if (m_col >= s.size())
                Fail(at, "unterminated string");
            char c = s[m_col++];
            if (c == '"') {
                // A doubled quote stands for one quote: "say ""hi""" yields say "hi".
                if (m_col < s.size() && s[m_col] == '"') {
                    out.push_back('"');
                    ++m_col;
                    continue;
                }
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_col >= s.size())
                Fail(at, "unterminated string");
            char e = s[m_col++];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '"':
                out.push_back('"');
                break;
            case '\'':
                out.push_back('\'');
                break;
            case 'x':
            case 'X': {
                int v = 0, n = 0;
                // Takes two digits at most, so \x414 is the letter A followed by the digit 4.
                while (n < 2 && m_col < s.size() && std::isxdigit(static_cast<unsigned char>(s[m_col]))) {
                    char d = s[m_col++];
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10);
                    ++n;
                }
                if (n == 0)
                    Fail(at, "\\x needs hexadecimal digits");
                out.push_back(static_cast<char>(v));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0', n = 1;
                    // Up to three octal digits: \101 is 65, the letter A. \777 would be 511, and
                    // the mask reduces it to 255.
                    while (n < 3 && m_col < s.size() && s[m_col] >= '0' && s[m_col] <= '7') {
                        v = v * 8 + (s[m_col++] - '0');
                        ++n;
                    }
                    out.push_back(static_cast<char>(v & 0xFF));
                } else {
                    // Unknown escapes keep both characters, as Windows does.
                    out.push_back('\\');
                    out.push_back(e);
                }
            }
        }
    }

    const std::vector<SourceLine>& m_lines;
    const std::vector<std::string>& m_fileNames;
    // An index into m_lines, not a line number of the script; the latter is stored in the line
    // itself.
    size_t m_line = 0;
    size_t m_col = 0;
    Token m_peek;
    bool m_havePeek = false;
};

// ---------------------------------------------------------------------------
// Statements

struct Control {
    // One dialog item as parsed. Items are collected first and written afterwards, because the
    // dialog header in front of them holds their number.
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    // For the class and for the text, the flag chooses whether the ordinal or the string is
    // written; the other one is ignored.
    bool classIsOrdinal = true;
    uint16_t classOrdinal = 0;
    std::u16string className;
    bool textIsOrdinal = false;
    uint16_t textOrdinal = 0;
    std::u16string text;
};

// A node of the version tree. A BLOCK has children and no value of its own; a VALUE has no
// children and holds either text or binary, as isText says.
struct VersionNode {
    std::u16string key;
    bool isText = false;
    std::u16string text;
    std::vector<uint8_t> binary;
    std::vector<VersionNode> children;
};

// Recursive-descent parser over the Lexer's tokens. Each statement appends finished resources,
// except that strings are gathered in m_strings until the whole script has been read.
class Parser {
public:
    Parser(Lexer& lexer, const Macros& macros, FileSource& files, const Options& options,
        const std::vector<std::string>& fileNames)
        : m_lex(lexer)
        , m_macros(macros)
        , m_files(files)
        , m_options(options)
        , m_fileNames(fileNames)
    {
    }

    // In script order; Compile sorts them afterwards.
    std::vector<Resource> resources;
    // Files named by resources, for the dependency list; repeats are possible.
    std::vector<std::string> payloadFiles;

    void Run()
    {
        for (;;) {
            Token t = m_lex.Next();
            if (t.kind == Token::End)
                break;
            Statement(t);
        }
        // Runs last because one block of sixteen strings may be filled from several STRINGTABLE
        // statements.
        EmitStrings();
    }

private:
    Location At(const Token& t) const { return m_lex.At(t); }

    Token Expect(Token::Kind kind, const char* what)
    {
        Token t = m_lex.Next();
        if (t.kind != kind)
            Fail(At(t), std::string("expected ") + what + Found(t));
        return t;
    }
    // Supplies the tail of an "expected ..." message, including its leading comma or blank, so
    // callers append it directly.
    static std::string Found(const Token& t)
    {
        switch (t.kind) {
        case Token::End:
            return " but the script ends";
        case Token::Word:
            return ", found '" + t.text + "'";
        case Token::String:
            return ", found a string";
        case Token::Comma:
            return ", found ','";
        case Token::Begin:
            return ", found BEGIN";
        case Token::Close:
            return ", found END";
        }
        return {};
    }
    bool AcceptComma()
    {
        if (m_lex.Peek().kind != Token::Comma)
            return false;
        m_lex.Next();
        return true;
    }
    bool PeekWord(const char* upper) { return m_lex.Peek().kind == Token::Word && Upper(m_lex.Peek().text) == upper; }

    static bool EndsWithOperator(const std::string& s)
    {
        if (s.empty())
            return false;
        if (std::string("|&+-*/(~!^<>").find(s.back()) != std::string::npos)
            return true;
        // NOT counts as an operator only as a whole word: "NOT" and "(NOT" do, "KNOT" does not,
        // because the character before it belongs to the same identifier.
        return s.size() >= 3 && s.compare(s.size() - 3, 3, "NOT") == 0
            && (s.size() == 3 || !IsIdentChar(s[s.size() - 4]));
    }

    // Collects the words of one expression: it goes on while an operator
    // joins the words or a parenthesis is open.
    std::pair<std::string, Token> ExpressionText(const char* what)
    {
        Token first = m_lex.Next();
        if (first.kind != Token::Word)
            Fail(At(first), std::string("expected ") + what + Found(first));
        std::string text = first.text;
        int depth = 0;
        auto count = [&](const std::string& w) {
            for (char c : w)
                depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        };
        count(text);
        for (;;) {
            const Token& p = m_lex.Peek();
            // A comma, a string, BEGIN, END or the end of the script stops the expression even
            // inside open parentheses; the evaluator then reports the missing ')'.
            if (p.kind != Token::Word)
                break;
            // Words are joined when the text so far wants an operand, or when the next word begins
            // with an operator. "1 2" is therefore two expressions, while "1 -2" is one with the
            // value -1.
            bool join
                = depth > 0 || EndsWithOperator(text) || std::string("|&+-*/)^<>").find(p.text[0]) != std::string::npos;
            if (!join)
                break;
            Token w = m_lex.Next();
            text += " " + w.text;
            count(w.text);
        }
        // The first token goes back with the text so that errors point at the start of the
        // expression.
        return { text, first };
    }

    int64_t Expression(const char* what, int64_t base = 0, bool hasBase = false)
    {
        auto [text, first] = ExpressionText(what);
        return Evaluator(m_macros, At(first), false).Evaluate(text, base, hasBase);
    }

    int16_t Coordinate(const char* what)
    {
        // A copy, since Expression takes further tokens before the position is needed for the
        // message.
        Token at = m_lex.Peek();
        int64_t v = Expression(what);
        if (v < -32768 || v > 32767)
            Fail(At(at), std::string(what) + " out of range: " + std::to_string(v));
        return static_cast<int16_t>(v);
    }

    uint16_t Word16(const char* what)
    {
        Token at = m_lex.Peek();
        int64_t v = Expression(what);
        // Negative values are allowed and stored in two's complement, so -1 becomes 0xFFFF.
        if (v < -32768 || v > 65535)
            Fail(At(at), std::string(what) + " out of range: " + std::to_string(v));
        return static_cast<uint16_t>(v);
    }

    // Has no range check, as the evaluator already keeps values within 32 bits: -1, the value of
    // IDC_STATIC, becomes 0xFFFFFFFF.
    uint32_t Dword(const char* what, uint32_t base = 0, bool hasBase = false)
    {
        return static_cast<uint32_t>(Expression(what, base, hasBase));
    }

    // A resource name or type: a number, a macro, a quoted string or a bare
    // word (which may hold dots, as in newfont.fnt).
    ResourceId NameOrId(const Token& first, const char* what)
    {
        // A quoted string is a name even if it looks like a number, so "101" in quotes and 101 are
        // two different resources.
        if (first.kind == Token::String)
            return ResourceId::Name(first.text);
        if (first.kind != Token::Word)
            Fail(At(first), std::string("expected ") + what + Found(first));
        const std::string& w = first.text;
        bool numeric = std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '(' || w[0] == '-';
        // A word that no macro or constant defines is the name itself. This makes the meaning
        // depend on the headers: once IDI_MAIN is defined as 101, the same statement yields a
        // number.
        if (!numeric && IsIdentifier(w) && !m_macros.objectLike.count(w) && !BuiltinConstants().count(w)) {
            if (m_macros.functionLike.count(w))
                Fail(At(first), "function-like macro '" + w + "' is not supported here");
            return ResourceId::Name(w);
        }
        if (!numeric && !IsIdentifier(w))
            return ResourceId::Name(w);
        // An expression: the first word is already taken; put it back by
        // evaluating it together with any words that continue it.
        std::string text = w;
        // Another word is taken only after an operator, so that in "101 ICON" the type word is
        // left for Statement.
        while (EndsWithOperator(text) && m_lex.Peek().kind == Token::Word)
            text += " " + m_lex.Next().text;
        int64_t v = Evaluator(m_macros, At(first), false).Evaluate(text);
        if (v < 0 || v > 65535)
            Fail(At(first), std::string(what) + " must be 0 to 65535, not " + std::to_string(v));
        return ResourceId::Number(static_cast<uint16_t>(v));
    }

    // Dispatches one statement of the form name, type, content. first has already been taken from
    // the lexer; the handlers take the rest up to the end of the statement.
    void Statement(const Token& first)
    {
        if (first.kind == Token::Word) {
            std::string up = Upper(first.text);
            // These two have no name in front, so they must be tested before the first word is
            // read as one. Written in quotes, the same words are ordinary resource names.
            if (up == "STRINGTABLE") {
                StringTable(first);
                return;
            }
            if (up == "LANGUAGE") {
                // Becomes the default for the statements that follow, whereas a LANGUAGE inside a
                // resource changes that resource alone.
                m_language = Language();
                return;
            }
        }
        if (first.kind != Token::Word && first.kind != Token::String)
            Fail(At(first), "expected a resource statement" + Found(first));
        ResourceId name = NameOrId(first, "a resource name");
        Token typeTok = m_lex.Next();
        if (typeTok.kind != Token::Word && typeTok.kind != Token::String)
            Fail(At(typeTok), "expected a resource type after " + name.Describe() + Found(typeTok));
        // Type keywords are matched as bare words. A quoted "ICON" skips this part and makes a
        // custom type with that name.
        if (typeTok.kind == Token::Word) {
            std::string up = Upper(typeTok.text);
            if (up == "ICON")
                return Icon(name, typeTok);
            if (up == "DIALOG" || up == "DIALOGEX")
                return Dialog(name, typeTok, up == "DIALOGEX");
            if (up == "VERSIONINFO")
                return VersionInfo(name, typeTok);
            if (up == "RCDATA")
                return Data(name, ResourceId::Number(10), typeTok);
            if (up == "HTML")
                return Data(name, ResourceId::Number(23), typeTok);
            if (up == "BITMAP")
                return Data(name, ResourceId::Number(2), typeTok, true);
            static const std::set<std::string> unsupported = { "MENU", "MENUEX", "ACCELERATORS", "CURSOR", "FONT",
                "MESSAGETABLE", "TEXTINCLUDE", "DLGINIT", "TOOLBAR", "DESIGNINFO", "ANICURSOR", "ANIICON" };
            // Refused by name; otherwise such a word would be taken for a custom type and fail
            // later with a misleading message, or store the wrong data.
            if (unsupported.count(up))
                Fail(At(typeTok), "resource type " + up + " is not supported");
        }
        ResourceId type = NameOrId(typeTok, "a resource type");
        if (type.isNumber && type.number == 0)
            Fail(At(typeTok), "resource type 0 is not valid");
        Data(name, type, typeTok);
    }

    uint16_t Language()
    {
        uint16_t primary = Word16("a primary language");
        Expect(Token::Comma, "',' in LANGUAGE");
        uint16_t sub = Word16("a sublanguage");
        // The Windows language id: the sublanguage above ten bits of primary language. English (9)
        // with sublanguage 1 gives 0x400 | 0x09 = 0x0409.
        return static_cast<uint16_t>((sub << 10) | (primary & 0x3FF));
    }

    // Memory attributes and optional statements that may come before a
    // resource's data; they change nothing on this platform except LANGUAGE.
    void SkipAttributes(uint16_t& language, bool allowStatements)
    {
        static const std::set<std::string> attributes
            = { "PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE", "DISCARDABLE", "PURE", "IMPURE", "SHARED", "NONSHARED" };
        for (;;) {
            const Token& p = m_lex.Peek();
            if (p.kind != Token::Word)
                return;
            std::string up = Upper(p.text);
            if (attributes.count(up)) {
                m_lex.Next();
            } else if (allowStatements && up == "LANGUAGE") {
                m_lex.Next();
                language = Language();
            } else if (allowStatements && (up == "CHARACTERISTICS" || up == "VERSION")) {
                m_lex.Next();
                // The value is parsed so that its tokens are consumed, and then dropped.
                Dword("a number");
            } else {
                // The first word that is not an attribute stays in the lexer, since it may be the
                // file name or the start of the data.
                return;
            }
        }
    }

    std::string ResolveFile(const Token& t)
    {
        std::string name = t.text;
        if (name.empty())
            Fail(At(t), "empty file name");
        // String escapes have been applied by now, so a path written "res\new.ico" holds a newline
        // and fails here; it needs "\\" or '/'.
        if (name.find('\n') != std::string::npos || name.find('\0') != std::string::npos)
            Fail(At(t), "bad character in file name");
        // Backslashes that survived the escapes become path separators. "res\icon.ico" works
        // because \i is an unknown escape and keeps its backslash.
        std::replace(name.begin(), name.end(), '\\', '/');
        std::vector<std::string> tried;
        if (fs::path(name).is_absolute()) {
            tried.push_back(name);
        } else {
            // Relative to the file that holds the statement, which may be an included script in
            // another directory. The search directories come after it.
            fs::path scriptDir = fs::path(m_fileNames[t.file]).parent_path();
            tried.push_back((scriptDir / name).lexically_normal().string());
            for (const auto& dir : m_options.searchDirs)
                tried.push_back((fs::path(dir) / name).lexically_normal().string());
        }
        for (const auto& c : tried) {
            if (m_files.RegularFileSize(c)) {
                std::error_code ec;
                // The path ends up in an .incbin line, so an absolute one does not depend on the
                // directory in which the assembler runs. If it cannot be formed, the path as found
                // is used.
                fs::path abs = fs::absolute(c, ec);
                std::string result = ec ? c : abs.lexically_normal().string();
                payloadFiles.push_back(result);
                return result;
            }
        }
        std::string list;
        for (const auto& c : tried)
            list += (list.empty() ? "" : ", ") + c;
        Fail(At(t), "cannot find file '" + t.text + "' (looked for " + list + ")");
    }

    // Appends a resource with its identity and the position of its type word. The reference is
    // valid until the next resource is added, since the vector may move its elements.
    Resource& Add(const ResourceId& type, const ResourceId& name, uint16_t language, const Token& at)
    {
        Resource r;
        r.type = type;
        r.name = name;
        r.language = language;
        r.sourceFile = m_fileNames[at.file];
        r.sourceLine = at.line;
        resources.push_back(std::move(r));
        return resources.back();
    }

    void Data(const ResourceId& name, const ResourceId& type, const Token& at, bool bitmap = false)
    {
        uint16_t language = m_language;
        SkipAttributes(language, true);
        Token t = m_lex.Next();
        if (t.kind == Token::String || t.kind == Token::Word) {
            std::string path = ResolveFile(t);
            uint64_t size = *m_files.RegularFileSize(path);
            uint64_t offset = 0;
            if (bitmap) {
                // The resource keeps the bitmap without its 14-byte file header.
                auto head = m_files.ReadPart(path, 0, 2);
                // The size is tested before the header is taken off, so the subtraction below
                // cannot wrap round.
                if (size < 14 || !head || *head != "BM")
                    Fail(At(t), "'" + t.text + "' is not a BMP file");
                offset = 14;
                size -= 14;
            }
            if (size > 0xFFFFFFFFull)
                Fail(At(t), "'" + t.text + "' is larger than 4 GiB");
            Resource& r = Add(type, name, language, at);
            // Just the place is recorded; the bytes are brought in by the assembler. WriteAssembly
            // tells the two sorts apart by whether file is empty.
            r.file = path;
            r.fileOffset = offset;
            r.fileSize = size;
            return;
        }
        if (t.kind != Token::Begin)
            Fail(At(t), "expected a file name or BEGIN after " + type.Describe() + Found(t));
        if (bitmap)
            Fail(At(t), "BITMAP needs a file");
        Bytes b;
        for (;;) {
            Token item = m_lex.Peek();
            if (item.kind == Token::Close) {
                m_lex.Next();
                break;
            }
            if (item.kind == Token::String) {
                m_lex.Next();
                // Wide strings become UTF-16, narrow ones keep their bytes as they stand in the
                // script. Neither gets a terminator; a script that wants one writes \0.
                if (item.wide) {
                    for (char16_t c : ToUtf16(item.text))
                        b.U16(c);
                } else {
                    for (char c : item.text)
                        b.U8(static_cast<unsigned char>(c));
                }
            } else if (item.kind == Token::Word) {
                auto [text, first] = ExpressionText("a number");
                int64_t v = Evaluator(m_macros, At(first), false).Evaluate(text);
                // An L at the end of the expression text makes the number four bytes instead of
                // two: 1, 2L, "A" gives 01 00 02 00 00 00 41.
                bool dword = !text.empty() && (text.back() == 'L' || text.back() == 'l');
                if (dword)
                    b.U32(static_cast<uint32_t>(v));
                else
                    b.U16(static_cast<uint32_t>(v) & 0xFFFF);
            } else {
                Fail(At(item), "expected a string, a number or END in data" + Found(item));
            }
            // The comma may be left out before a string and before END, but not between two
            // numbers.
            if (!AcceptComma() && m_lex.Peek().kind != Token::Close && m_lex.Peek().kind != Token::String)
                Fail(At(m_lex.Peek()), "expected ',' between data items" + Found(m_lex.Peek()));
        }
        Resource& r = Add(type, name, language, at);
        r.bytes = std::move(b.data);
    }

    // Splits an icon file into one resource of type 3 for each image and a type 14 group under the
    // script's name, whose entries refer to the images by number.
    void Icon(const ResourceId& name, const Token& at)
    {
        uint16_t language = m_language;
        SkipAttributes(language, false);
        Token t = m_lex.Next();
        if (t.kind != Token::String && t.kind != Token::Word)
            Fail(At(t), "expected an icon file name" + Found(t));
        std::string path = ResolveFile(t);
        uint64_t size = *m_files.RegularFileSize(path);
        auto head = m_files.ReadPart(path, 0, 6);
        auto u16 = [](const std::string& s, size_t o) {
            return static_cast<uint32_t>(
                static_cast<unsigned char>(s[o]) | (static_cast<unsigned char>(s[o + 1]) << 8));
        };
        // Builds 32 bits from two little-endian halves, independent of the byte order of the host.
        auto u32 = [&](const std::string& s, size_t o) { return u16(s, o) | (u16(s, o + 2) << 16); };
        // An icon file starts with a zero word, then the type, 1 for icons, then the image count.
        // Cursor files differ in the type and are refused here.
        if (!head || head->size() < 6 || u16(*head, 0) != 0 || u16(*head, 2) != 1)
            Fail(At(t), "'" + t.text + "' is not an icon file");
        uint32_t count = u16(*head, 4);
        if (count == 0)
            Fail(At(t), "'" + t.text + "' holds no images");
        // A directory entry has 16 bytes. The count comes from a 16-bit field, so this is at most
        // 65535 * 16 = 1,048,560 bytes.
        auto dir = m_files.ReadPart(path, 6, count * 16);
        if (!dir || dir->size() != count * 16)
            Fail(At(t), "'" + t.text + "' is truncated: its directory names " + std::to_string(count) + " images");
        Bytes group;
        group.U16(0);
        group.U16(1);
        group.U16(count);
        for (uint32_t i = 0; i < count; ++i) {
            size_t o = i * 16;
            uint32_t bytes = u32(*dir, o + 8);
            uint32_t offset = u32(*dir, o + 12);
            // Comparing with size - offset, after offset itself was checked, avoids the sum offset
            // + bytes, which could wrap in 32 bits and let a bad entry pass.
            if (bytes == 0 || offset > size || bytes > size - offset)
                Fail(At(t), "'" + t.text + "': image " + std::to_string(i + 1) + " lies outside the file");
            if (m_nextIconId == 0xFFFF)
                Fail(At(t), "too many icon images");
            // Numbers run on through all icons of the script, starting at 1, so images of
            // different icons do not collide.
            uint16_t id = m_nextIconId++;
            Resource& image = Add(ResourceId::Number(3), ResourceId::Number(id), language, at);
            image.file = path;
            image.fileOffset = offset;
            image.fileSize = bytes;
            for (size_t k = 0; k < 4; ++k) // width, height, colour count, reserved
                group.U8(static_cast<unsigned char>((*dir)[o + k]));
            group.U16(u16(*dir, o + 4)); // planes
            group.U16(u16(*dir, o + 6)); // bit count
            group.U32(bytes);
            // Replaces the four-byte file offset of the directory entry, which makes a group entry
            // 14 bytes long instead of 16.
            group.U16(id);
        }
        Resource& r = Add(ResourceId::Number(14), name, language, at);
        r.bytes = std::move(group.data);
    }

    // Text or an ordinal: "text" or a number (ICON controls name an icon).
    void ControlText(Control& c)
    {
        const Token& p = m_lex.Peek();
        if (p.kind == Token::String) {
            c.text = ToUtf16(m_lex.Next().text);
            return;
        }
        Token first = p;
        // A bare word that is neither macro nor constant is taken as text, so ICON controls can
        // name their icon without quotes. Anything else is evaluated as a number.
        if (p.kind == Token::Word && IsIdentifier(p.text) && !m_macros.objectLike.count(p.text)
            && !BuiltinConstants().count(p.text)) {
            c.text = ToUtf16(m_lex.Next().text);
            return;
        }
        c.textIsOrdinal = true;
        c.textOrdinal = Word16("control text");
        (void)first;
    }

    // The six window classes that dialog templates can name by number. Others have no ordinal and
    // are written out by name.
    static std::optional<uint16_t> ClassOrdinal(const std::string& name)
    {
        static const std::map<std::string, uint16_t> ordinals = { { "BUTTON", 0x80 }, { "EDIT", 0x81 },
            { "STATIC", 0x82 }, { "LISTBOX", 0x83 }, { "SCROLLBAR", 0x84 }, { "COMBOBOX", 0x85 } };
        auto it = ordinals.find(Upper(name));
        if (it == ordinals.end())
            return std::nullopt;
        return it->second;
    }

    // Parses one control after its keyword has been taken. CONTROL spells out class and style
    // itself; the other keywords get theirs from the table. ex admits the help id, which exists
    // only in DIALOGEX.
    Control ParseControl(const Token& kw, bool ex)
    {
        constexpr uint32_t kChildVisible = 0x50000000; // WS_CHILD | WS_VISIBLE
        constexpr uint32_t kTabStop = 0x00010000, kGroup = 0x00020000, kBorder = 0x00800000;
        struct Kind {
            uint16_t cls;
            uint32_t style;
            bool hasText;
        };
        // For each keyword the window class, the style bits added to child and visible, and
        // whether a text comes first. DEFPUSHBUTTON for example starts as 0x50000000 | 0x1 |
        // 0x00010000 = 0x50010001.
        static const std::map<std::string, Kind> kinds = {
            { "LTEXT", { 0x82, 0x0 | kGroup, true } },
            { "RTEXT", { 0x82, 0x2 | kGroup, true } },
            { "CTEXT", { 0x82, 0x1 | kGroup, true } },
            { "PUSHBUTTON", { 0x80, 0x0 | kTabStop, true } },
            { "DEFPUSHBUTTON", { 0x80, 0x1 | kTabStop, true } },
            { "PUSHBOX", { 0x80, 0xA | kTabStop, true } },
            { "CHECKBOX", { 0x80, 0x2 | kTabStop, true } },
            { "AUTOCHECKBOX", { 0x80, 0x3 | kTabStop, true } },
            { "RADIOBUTTON", { 0x80, 0x4, true } },
            { "AUTORADIOBUTTON", { 0x80, 0x9, true } },
            { "STATE3", { 0x80, 0x5 | kTabStop, true } },
            { "AUTO3STATE", { 0x80, 0x6 | kTabStop, true } },
            { "GROUPBOX", { 0x80, 0x7, true } },
            { "EDITTEXT", { 0x81, 0x0 | kBorder | kTabStop, false } },
            { "COMBOBOX", { 0x85, 0x1 | kTabStop, false } },
            { "LISTBOX", { 0x83, 0x1 | kBorder, false } },
            { "SCROLLBAR", { 0x84, 0x0, false } },
            { "ICON", { 0x82, 0x3, true } },
        };
        Control c;
        std::string up = Upper(kw.text);
        if (up == "CONTROL") {
            ControlText(c);
            Expect(Token::Comma, "',' after the control text");
            c.id = Dword("a control id");
            Expect(Token::Comma, "',' after the control id");
            const Token& p = m_lex.Peek();
            std::string cls;
            if (p.kind == Token::String) {
                cls = m_lex.Next().text;
            } else if (p.kind == Token::Word && IsIdentifier(p.text) && !m_macros.objectLike.count(p.text)) {
                cls = m_lex.Next().text;
            } else {
                c.classOrdinal = Word16("a control class");
            }
            if (!cls.empty()) {
                auto ord = ClassOrdinal(cls);
                c.classIsOrdinal = ord.has_value();
                if (ord)
                    c.classOrdinal = *ord;
                else
                    c.className = ToUtf16(cls);
            }
            Expect(Token::Comma, "',' after the control class");
            // The default goes in as the base, so a script adds styles by naming them and hides
            // the control with NOT WS_VISIBLE.
            c.style = Dword("a control style", kChildVisible, true);
            Expect(Token::Comma, "',' after the control style");
            c.x = Coordinate("x");
            Expect(Token::Comma, "','");
            c.y = Coordinate("y");
            Expect(Token::Comma, "','");
            c.cx = Coordinate("width");
            Expect(Token::Comma, "','");
            c.cy = Coordinate("height");
            if (AcceptComma()) {
                c.exStyle = Dword("an extended style");
                // In a plain DIALOG the extra comma is left unread, and the Dialog loop then
                // refuses it as something that is not a control.
                if (ex && AcceptComma())
                    c.helpId = Dword("a help id");
            }
            return c;
        }
        auto it = kinds.find(up);
        if (it == kinds.end())
            Fail(At(kw), "unknown control '" + kw.text + "'");
        const Kind& k = it->second;
        c.classOrdinal = k.cls;
        if (k.hasText) {
            ControlText(c);
            Expect(Token::Comma, "',' after the control text");
        }
        c.id = Dword("a control id");
        Expect(Token::Comma, "',' after the control id");
        c.x = Coordinate("x");
        Expect(Token::Comma, "','");
        c.y = Coordinate("y");
        // For EDITTEXT this is 0x50000000 | 0x00800000 | 0x00010000 = 0x50810000, which the
        // optional style further down can add to or clear.
        uint32_t base = kChildVisible | k.style;
        c.style = base;
        if (up == "ICON") {
            // ICON text, id, x, y [, cx, cy [, style [, exstyle]]]
            if (AcceptComma()) {
                // ICON may leave out its size, which then stays 0 by 0; for the other keywords
                // width and height are required.
                c.cx = Coordinate("width");
                Expect(Token::Comma, "','");
                c.cy = Coordinate("height");
            }
        } else {
            Expect(Token::Comma, "','");
            c.cx = Coordinate("width");
            Expect(Token::Comma, "','");
            c.cy = Coordinate("height");
        }
        if (AcceptComma()) {
            c.style = Dword("a control style", base, true);
            if (AcceptComma()) {
                c.exStyle = Dword("an extended style");
                if (ex && AcceptComma())
                    c.helpId = Dword("a help id");
            }
        }
        return c;
    }

    // Writes a field that is either a number or a string. The word 0xFFFF announces a number: the
    // class BUTTON becomes FF FF 80 00. Strings end with a zero unit.
    static void SzOrOrd(Bytes& b, bool isOrdinal, uint16_t ordinal, const std::u16string& text)
    {
        if (isOrdinal) {
            b.U16(0xFFFF);
            b.U16(ordinal);
        } else {
            b.Str16(text);
        }
    }

    // Reads the header, the optional statements and the controls completely before writing
    // anything, because the template stores the final style and the number of controls first.
    void Dialog(const ResourceId& name, const Token& at, bool ex)
    {
        uint16_t language = m_language;
        SkipAttributes(language, false);
        int16_t x = Coordinate("x");
        Expect(Token::Comma, "',' after x");
        int16_t y = Coordinate("y");
        Expect(Token::Comma, "',' after y");
        int16_t cx = Coordinate("width");
        Expect(Token::Comma, "',' after the width");
        int16_t cy = Coordinate("height");
        uint32_t helpId = 0;
        if (ex && AcceptComma())
            helpId = Dword("a help id");

        constexpr uint32_t kDefaultStyle = 0x80880000; // WS_POPUP | WS_BORDER | WS_SYSMENU
        uint32_t style = kDefaultStyle, exStyle = 0;
        bool haveCaption = false, haveFont = false;
        std::u16string caption, face;
        bool menuIsOrdinal = false, classIsOrdinal = false;
        uint16_t menuOrdinal = 0, classOrdinal = 0;
        std::u16string menu, cls;
        uint16_t pointSize = 0, weight = 0;
        uint8_t italic = 0, charset = 1;
        for (;;) {
            const Token& p = m_lex.Peek();
            if (p.kind == Token::Begin)
                break;
            if (p.kind != Token::Word)
                Fail(At(p), "expected a dialog statement or BEGIN" + Found(p));
            Token kw = m_lex.Next();
            std::string up = Upper(kw.text);
            if (up == "STYLE") {
                // Replaces the default style as a whole; unlike for controls, NOT has no default
                // to clear here.
                style = Dword("a style");
            } else if (up == "EXSTYLE") {
                exStyle = Dword("an extended style");
            } else if (up == "CAPTION") {
                caption = ToUtf16(Expect(Token::String, "a caption string").text);
                haveCaption = true;
            } else if (up == "FONT") {
                pointSize = Word16("a point size");
                Expect(Token::Comma, "',' after the point size");
                face = ToUtf16(Expect(Token::String, "a font name").text);
                haveFont = true;
                if (ex && AcceptComma()) {
                    weight = Word16("a font weight");
                    if (AcceptComma()) {
                        italic = static_cast<uint8_t>(Dword("an italic flag"));
                        if (AcceptComma())
                            charset = static_cast<uint8_t>(Dword("a character set"));
                    }
                }
            } else if (up == "MENU" || up == "CLASS") {
                Token v = m_lex.Next();
                bool isOrd = false;
                uint16_t ord = 0;
                std::u16string text;
                if (v.kind == Token::String) {
                    text = ToUtf16(v.text);
                } else {
                    ResourceId id = NameOrId(v, up == "MENU" ? "a menu name" : "a class name");
                    isOrd = id.isNumber;
                    ord = id.number;
                    // The word as written in the script, since NameOrId turns names into upper
                    // case.
                    text = ToUtf16(id.isNumber ? std::string() : v.text);
                }
                if (up == "MENU") {
                    menuIsOrdinal = isOrd;
                    menuOrdinal = ord;
                    menu = text;
                } else {
                    classIsOrdinal = isOrd;
                    classOrdinal = ord;
                    cls = text;
                }
            } else if (up == "LANGUAGE") {
                language = Language();
            } else if (up == "CHARACTERISTICS" || up == "VERSION") {
                Dword("a number");
            } else {
                Fail(At(kw), "unknown dialog statement '" + kw.text + "'");
            }
        }
        // Applied after the loop, so a STYLE that follows CAPTION or FONT does not take the bits
        // away again.
        if (haveCaption)
            style |= 0x00C00000; // WS_CAPTION
        if (haveFont)
            style |= 0x40; // DS_SETFONT
        Token open = m_lex.Next();
        std::vector<Control> controls;
        for (;;) {
            Token t = m_lex.Next();
            if (t.kind == Token::Close)
                break;
            if (t.kind != Token::Word)
                Fail(At(t), "expected a control or END" + Found(t));
            controls.push_back(ParseControl(t, ex));
        }
        // The template stores the number of controls in 16 bits.
        if (controls.size() > 65535)
            Fail(At(open), "too many controls");

        Bytes b;
        if (ex) {
            // Version 1 and the word 0xFFFF mark an extended template. In it the help id and the
            // extended style precede the style; a plain template starts with the style.
            b.U16(1);
            b.U16(0xFFFF);
            b.U32(helpId);
            b.U32(exStyle);
            b.U32(style);
        } else {
            b.U32(style);
            b.U32(exStyle);
        }
        b.U16(static_cast<uint32_t>(controls.size()));
        b.U16(static_cast<uint16_t>(x));
        b.U16(static_cast<uint16_t>(y));
        b.U16(static_cast<uint16_t>(cx));
        b.U16(static_cast<uint16_t>(cy));
        // A missing menu or class is a single zero word.
        if (!menuIsOrdinal && menu.empty())
            b.U16(0);
        else
            SzOrOrd(b, menuIsOrdinal, menuOrdinal, menu);
        if (!classIsOrdinal && cls.empty())
            b.U16(0);
        else
            SzOrOrd(b, classIsOrdinal, classOrdinal, cls);
        b.Str16(caption);
        // Tests the style bit, not haveFont: a script can set the bit itself, for instance through
        // DS_SHELLFONT (0x48), and a reader then expects these fields. Without a FONT statement
        // they are a zero size and an empty name.
        if (style & 0x40) {
            b.U16(pointSize);
            if (ex) {
                b.U16(weight);
                b.U8(italic);
                b.U8(charset);
            }
            b.Str16(face);
        }
        for (const Control& c : controls) {
            // Each item starts at a multiple of four from the start of the template. The padding
            // depends on the texts before it, so it must be computed item by item.
            b.Align(4);
            if (ex) {
                b.U32(c.helpId);
                b.U32(c.exStyle);
                b.U32(c.style);
            } else {
                b.U32(c.style);
                b.U32(c.exStyle);
            }
            b.U16(static_cast<uint16_t>(c.x));
            b.U16(static_cast<uint16_t>(c.y));
            b.U16(static_cast<uint16_t>(c.cx));
            b.U16(static_cast<uint16_t>(c.cy));
            // Extended items have 32-bit ids, plain ones 16-bit ids; an IDC_STATIC of 0xFFFFFFFF
            // becomes 0xFFFF there.
            if (ex)
                b.U32(c.id);
            else
                b.U16(c.id & 0xFFFF);
            SzOrOrd(b, c.classIsOrdinal, c.classOrdinal, c.className);
            SzOrOrd(b, c.textIsOrdinal, c.textOrdinal, c.text);
            b.U16(0); // no creation data
        }
        Resource& r = Add(ResourceId::Number(5), name, language, at);
        r.bytes = std::move(b.data);
    }

    void StringTable(const Token& at)
    {
        uint16_t language = m_language;
        SkipAttributes(language, true);
        Expect(Token::Begin, "BEGIN after STRINGTABLE");
        for (;;) {
            const Token& p = m_lex.Peek();
            if (p.kind == Token::Close) {
                m_lex.Next();
                break;
            }
            // Copied, because p refers to the look-ahead slot, which the following calls
            // overwrite, and the position is needed for messages.
            Token idTok = p;
            uint16_t id = Word16("a string id");
            AcceptComma();
            Token s = Expect(Token::String, "a string");
            std::string text = s.text;
            // Neighbouring strings are joined as bytes before the conversion to UTF-16.
            while (m_lex.Peek().kind == Token::String)
                text += m_lex.Next().text;
            auto key = std::make_pair(language, id);
            // The check covers the whole script and not one table. The same id in another language
            // is a different key and is allowed.
            if (m_strings.count(key))
                Fail(At(idTok), "string " + std::to_string(id) + " is defined twice");
            std::u16string wide = ToUtf16(text);
            // The length is stored in 16 bits and counts UTF-16 units, so a character beyond 16
            // bits counts as two.
            if (wide.size() > 65535)
                Fail(At(idTok), "string " + std::to_string(id) + " is too long");
            m_strings[key] = { wide, At(idTok).line, idTok.file };
        }
        (void)at;
    }

    // Strings go out in blocks of sixteen: block n + 1 holds ids 16n to 16n + 15,
    // each a length and UTF-16 text without terminator.
    void EmitStrings()
    {
        std::map<std::pair<uint16_t, uint16_t>, std::vector<const StringEntry*>> blocks;
        for (const auto& [key, entry] : m_strings) {
            // Id 35 goes to block 35 / 16 + 1 = 3, slot 35 % 16 = 3. The largest id, 65535, gives
            // block 4096.
            auto& block = blocks[{ key.first, static_cast<uint16_t>(key.second / 16 + 1) }];
            // Sets up sixteen empty slots on the first visit; on later visits the size is already
            // right and the slots keep their pointers.
            block.resize(16, nullptr);
            block[key.second % 16] = &entry;
        }
        for (const auto& [key, entries] : blocks) {
            Bytes b;
            const StringEntry* first = nullptr;
            for (const StringEntry* e : entries) {
                if (!e) {
                    // A missing string is still written, as length 0, because a string is found by
                    // stepping over the ones before it in the block.
                    b.U16(0);
                    continue;
                }
                // The block is reported at its string with the lowest id. There is one, since a
                // block is created only for an existing string.
                if (!first)
                    first = e;
                b.U16(static_cast<uint32_t>(e->text.size()));
                for (char16_t c : e->text)
                    b.U16(c);
            }
            Resource r;
            r.type = ResourceId::Number(6);
            r.name = ResourceId::Number(key.second);
            r.language = key.first;
            r.sourceFile = m_fileNames[first->file];
            r.sourceLine = first->line;
            r.bytes = std::move(b.data);
            resources.push_back(std::move(r));
        }
    }

    // Packs up to four 16-bit parts into two words, missing ones being 0: "1,2,3,4" gives
    // 0x00010002 and 0x00030004, "6,1" gives 0x00060001 and 0.
    void VersionFixed(const char* what, uint32_t& ms, uint32_t& ls)
    {
        uint32_t parts[4] = { 0, 0, 0, 0 };
        parts[0] = Word16(what);
        for (int i = 1; i < 4 && AcceptComma(); ++i)
            parts[i] = Word16(what);
        ms = (parts[0] << 16) | parts[1];
        ls = (parts[2] << 16) | parts[3];
    }

    // Parses from BEGIN to the matching END; the caller has already read the key. at locates the
    // error for blocks nested too deeply.
    VersionNode VersionBlock(const std::u16string& key, const Token& at, int depth = 0)
    {
        // Real version resources nest two blocks; each level is a call here,
        // and 100,000 of them overflowed the stack.
        constexpr int kMaxVersionBlockDepth = 64;
        if (depth > kMaxVersionBlockDepth)
            Fail(At(at), "BLOCK nested more than " + std::to_string(kMaxVersionBlockDepth) + " deep");
        VersionNode node;
        node.key = key;
        Expect(Token::Begin, "BEGIN after BLOCK");
        for (;;) {
            Token t = m_lex.Next();
            if (t.kind == Token::Close)
                break;
            // Tokens that are not words leave up empty and reach the final else, so the end of the
            // script inside a block is reported there.
            std::string up = t.kind == Token::Word ? Upper(t.text) : std::string();
            if (up == "BLOCK") {
                std::u16string name = ToUtf16(Expect(Token::String, "a block name").text);
                node.children.push_back(VersionBlock(name, t, depth + 1));
            } else if (up == "VALUE") {
                VersionNode value;
                value.key = ToUtf16(Expect(Token::String, "a value name").text);
                bool any = false;
                while (AcceptComma()) {
                    const Token& p = m_lex.Peek();
                    if (p.kind == Token::String) {
                        value.isText = true;
                        value.text += ToUtf16(m_lex.Next().text);
                    } else {
                        auto [text, first] = ExpressionText("a value");
                        int64_t v = Evaluator(m_macros, At(first), false).Evaluate(text);
                        Bytes b;
                        // The same rule as for raw data: four bytes with an L, two without.
                        // "Translation", 0x409, 1200 thus stores 09 04 B0 04.
                        if (!text.empty() && (text.back() == 'L' || text.back() == 'l'))
                            b.U32(static_cast<uint32_t>(v));
                        else
                            b.U16(static_cast<uint32_t>(v) & 0xFFFF);
                        value.binary.insert(value.binary.end(), b.data.begin(), b.data.end());
                    }
                    any = true;
                    // Strings may follow one another without a comma.
                    while (m_lex.Peek().kind == Token::String) {
                        value.isText = true;
                        value.text += ToUtf16(m_lex.Next().text);
                    }
                }
                if (!any)
                    Fail(At(t), "VALUE needs ',' and a value");
                // A node has a single type and a single length, so it cannot hold both forms.
                if (value.isText && !value.binary.empty())
                    Fail(At(t), "VALUE mixes text and numbers");
                node.children.push_back(std::move(value));
            } else {
                Fail(At(t), "expected BLOCK, VALUE or END" + Found(t));
            }
        }
        return node;
    }

    static void WriteNode(Bytes& b, const VersionNode& n, const std::vector<uint8_t>* fixed = nullptr)
    {
        // Aligned before start is taken, so the padding in front of a node belongs to its parent's
        // length and not to its own.
        b.Align(4);
        size_t start = b.Size();
        b.U16(0); // length, patched below
        if (fixed) {
            b.U16(static_cast<uint32_t>(fixed->size()));
            b.U16(0);
        } else if (n.isText) {
            // For VALUE "A", "B" the value length is 2. The three header words and the key take 10
            // bytes, padding makes 12, and the text adds 4, so the node's length is 16.
            b.U16(static_cast<uint32_t>(n.text.size() + 1)); // in characters, with the terminator
            b.U16(1);
        } else {
            b.U16(static_cast<uint32_t>(n.binary.size()));
            b.U16(n.binary.empty() && !n.children.empty() ? 1 : 0);
        }
        b.Str16(n.key);
        b.Align(4);
        if (fixed)
            b.data.insert(b.data.end(), fixed->begin(), fixed->end());
        else if (n.isText)
            b.Str16(n.text);
        else
            b.data.insert(b.data.end(), n.binary.begin(), n.binary.end());
        // Children are written inside the node, and each aligns itself, so the length computed
        // below covers them.
        for (const VersionNode& c : n.children)
            WriteNode(b, c);
        size_t length = b.Size() - start;
        // The field has 16 bits; a longer node is stored as 0xFFFF.
        b.Patch16(start, static_cast<uint32_t>(std::min<size_t>(length, 0xFFFF)));
    }

    void VersionInfo(const ResourceId& name, const Token& at)
    {
        uint16_t language = m_language;
        uint32_t fileMS = 0, fileLS = 0, prodMS = 0, prodLS = 0;
        uint32_t flagsMask = 0, flags = 0, os = 0, type = 0, subtype = 0;
        for (;;) {
            const Token& p = m_lex.Peek();
            // BEGIN is only looked at, since VersionBlock expects to take it itself.
            if (p.kind == Token::Begin)
                break;
            if (p.kind != Token::Word)
                Fail(At(p), "expected a VERSIONINFO statement or BEGIN" + Found(p));
            Token kw = m_lex.Next();
            std::string up = Upper(kw.text);
            if (up == "FILEVERSION")
                VersionFixed("a version number", fileMS, fileLS);
            else if (up == "PRODUCTVERSION")
                VersionFixed("a version number", prodMS, prodLS);
            else if (up == "FILEFLAGSMASK")
                flagsMask = Dword("a flag mask");
            else if (up == "FILEFLAGS")
                flags = Dword("flags");
            else if (up == "FILEOS")
                os = Dword("an OS value");
            else if (up == "FILETYPE")
                type = Dword("a file type");
            else if (up == "FILESUBTYPE")
                subtype = Dword("a file subtype");
            else if (up == "LANGUAGE")
                language = Language();
            else
                Fail(At(kw), "unknown VERSIONINFO statement '" + kw.text + "'");
        }
        VersionNode root = VersionBlock(u"VS_VERSION_INFO", at);
        // The fixed part of a version resource: 13 words of 32 bits, 52 bytes in all, in the order
        // Windows defines. It is passed to WriteNode as the value of the root node.
        Bytes fixed;
        fixed.U32(0xFEEF04BD); // signature
        fixed.U32(0x00010000); // structure version 1.0
        fixed.U32(fileMS);
        fixed.U32(fileLS);
        fixed.U32(prodMS);
        fixed.U32(prodLS);
        fixed.U32(flagsMask);
        fixed.U32(flags);
        fixed.U32(os);
        fixed.U32(type);
        fixed.U32(subtype);
        // The last two words are the file date, left at zero, so the same script gives the same
        // bytes at each build.
        fixed.U32(0);
        fixed.U32(0);
        Bytes b;
        WriteNode(b, root, &fixed.data);
        Resource& r = Add(ResourceId::Number(16), name, language, at);
        r.bytes = std::move(b.data);
    }

    struct StringEntry {
        std::u16string text;
        int line;
        int file;
    };

    Lexer& m_lex;
    const Macros& m_macros;
    FileSource& m_files;
    const Options& m_options;
    const std::vector<std::string>& m_fileNames;
    // US English, until a LANGUAGE statement changes it.
    uint16_t m_language = 0x0409;
    uint16_t m_nextIconId = 1;
    // Keyed by language and id; the map's order gives the blocks in order, and its elements do not
    // move, so EmitStrings can point at them.
    std::map<std::pair<uint16_t, uint16_t>, StringEntry> m_strings;
};

} // namespace

Result Compile(const std::string& scriptPath, const Options& options, FileSource& files)
{
    Macros macros;
    // Defined before the script is read, so the #if lines can test them; a #define in the script
    // replaces the value.
    for (const auto& [name, value] : options.defines) {
        if (!IsIdentifier(name))
            throw CompileError("<command line>", 0, "bad macro name '" + name + "'");
        macros.objectLike[name] = value;
    }
    Preprocessor pre(files, options, macros);
    pre.Run(scriptPath);
    Lexer lexer(pre.lines, pre.fileNames);
    Parser parser(lexer, macros, files, options, pre.fileNames);
    parser.Run();

    Result result;
    result.resources = std::move(parser.resources);
    // Type first, then name, then language, with named entries before numbered ones. Equal entries
    // end up side by side, which the duplicate check below needs.
    std::stable_sort(result.resources.begin(), result.resources.end(), [](const Resource& a, const Resource& b) {
        if (!(a.type == b.type))
            return a.type < b.type;
        if (!(a.name == b.name))
            return a.name < b.name;
        return a.language < b.language;
    });
    for (size_t i = 1; i < result.resources.size(); ++i) {
        const Resource& a = result.resources[i - 1];
        const Resource& b = result.resources[i];
        if (a.type == b.type && a.name == b.name && a.language == b.language) {
            const Resource& later = a.sourceLine > b.sourceLine || a.sourceFile != b.sourceFile ? a : b;
            const Resource& earlier = &later == &a ? b : a;
            throw CompileError(later.sourceFile, later.sourceLine,
                "duplicate resource: type " + later.type.Describe() + ", name " + later.name.Describe()
                    + " (first defined at " + earlier.sourceFile + ":" + std::to_string(earlier.sourceLine) + ")");
        }
    }
    // Repeats are dropped by comparing path strings, and the first occurrence keeps its place, so
    // the script stays at the head of the list.
    std::set<std::string> seen;
    for (const auto& d : pre.dependencies)
        if (seen.insert(d).second)
            result.dependencies.push_back(d);
    for (const auto& d : parser.payloadFiles)
        if (seen.insert(d).second)
            result.dependencies.push_back(d);
    return result;
}

namespace {

std::string AsmString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Writes decimal bytes, 32 to a line, and nothing for size 0. The cast makes the stream print a
// number; a uint8_t would come out as a character.
void WriteByteLines(std::ostringstream& out, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; i += 32) {
        out << "\t.byte ";
        for (size_t k = i; k < std::min(size, i + 32); ++k)
            out << (k == i ? "" : ",") << static_cast<unsigned>(data[k]);
        out << "\n";
    }
}

} // namespace

// Emits the data of all resources, then the name strings, then a table of entries, and last the
// exported header that points to the table. Labels carry the index of a resource, so the data loop
// and the entry loop must go over the same list in the same order.
std::string WriteAssembly(const Result& result)
{
    std::ostringstream out;
    out << "/* Resources compiled by aerolume_rc; regenerated by the build. */\n";
    out << "\t.section .rodata.aerolume_resources,\"a\",@progbits\n";
    std::map<std::string, std::string> nameLabels;
    // Gives the label for a name, creating it on first use, so types and names with the same text
    // share one string. A number gets a null pointer instead and is stored in its own field.
    auto nameLabel = [&](const ResourceId& id) -> std::string {
        if (id.isNumber)
            return "0";
        auto it = nameLabels.find(id.name);
        if (it != nameLabels.end())
            return it->second;
        std::string label = ".Laerolume_rname_" + std::to_string(nameLabels.size());
        nameLabels[id.name] = label;
        return label;
    };
    for (size_t i = 0; i < result.resources.size(); ++i) {
        const Resource& r = result.resources[i];
        out << "\t.balign 16\n.Laerolume_rdata_" << i << ":\n";
        if (!r.file.empty()) {
            // An empty file emits no data; its start and end labels then coincide and the table
            // gets the size 0.
            if (r.fileSize > 0)
                out << "\t.incbin " << AsmString(r.file) << "," << r.fileOffset << "," << r.fileSize << "\n";
        } else {
            WriteByteLines(out, r.bytes.data(), r.bytes.size());
        }
        out << ".Laerolume_rdata_" << i << "_end:\n";
    }
    // Names as NUL-terminated bytes, so any character survives the assembler.
    std::vector<std::pair<std::string, std::string>> names;
    // Collects all labels before the strings are written. The entry loop asks for them again and
    // must find them existing, as a label created there would have no definition.
    for (const Resource& r : result.resources) {
        nameLabel(r.type);
        nameLabel(r.name);
    }
    for (const auto& [name, label] : nameLabels) {
        out << label << ":\n";
        std::vector<uint8_t> bytes(name.begin(), name.end());
        bytes.push_back(0);
        WriteByteLines(out, bytes.data(), bytes.size());
    }
    // The entries hold addresses, which the loader may have to adjust in position-independent
    // code; this section is writable for that and can be read-only afterwards.
    out << "\t.section .data.rel.ro.aerolume_resources,\"aw\",@progbits\n";
    out << "\t.balign 8\n.Laerolume_entries:\n";
    for (size_t i = 0; i < result.resources.size(); ++i) {
        const Resource& r = result.resources[i];
        std::string d = ".Laerolume_rdata_" + std::to_string(i);
        // Pointers to the type name and the item name, the data address and the data size, the
        // last as a difference of two labels for the assembler to work out.
        out << "\t.quad " << nameLabel(r.type) << "," << nameLabel(r.name) << "," << d << "," << d << "_end-" << d
            << "\n";
        // Numbers of type and name, or 0 where a name is used, then the language. The fourth value
        // fills the entry up to 40 bytes, so the next one is aligned to 8 again.
        out << "\t.short " << (r.type.isNumber ? r.type.number : 0) << "," << (r.name.isNumber ? r.name.number : 0)
            << "," << r.language << ",0\n";
    }
    out << "\t.globl " AEROLUME_RESOURCE_TABLE_SYMBOL "\n";
    out << "\t.type " AEROLUME_RESOURCE_TABLE_SYMBOL ",@object\n";
    out << "\t.size " AEROLUME_RESOURCE_TABLE_SYMBOL ",16\n";
    out << "\t.balign 16\n" AEROLUME_RESOURCE_TABLE_SYMBOL ":\n";
    // Two 32-bit values, then the 64-bit pointer: 16 bytes, as declared in the .size line. Whoever
    // reads the symbol depends on this layout.
    out << "\t.long " << platform::kernel::kResourceTableMagic << "," << result.resources.size() << "\n";
    out << "\t.quad " << (result.resources.empty() ? "0" : ".Laerolume_entries") << "\n";
    // Tells the linker that this object needs no executable stack; an assembler file without the
    // note may make it assume the opposite.
    out << "\t.section .note.GNU-stack,\"\",@progbits\n";
    return out.str();
}

// Writes one make rule, the target followed by a dependency per line with continued lines.
std::string WriteDepfile(const std::string& target, const std::vector<std::string>& dependencies)
{
    auto escape = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == ' ' || c == '#' || c == '\\')
                out.push_back('\\');
            if (c == '$')
                out.push_back('$');
            out.push_back(c);
        }
        return out;
    };
    std::string out = escape(target) + ":";
    for (const auto& d : dependencies)
        out += " \\\n  " + escape(d);
    return out + "\n";
}

} // namespace aerolume::rc

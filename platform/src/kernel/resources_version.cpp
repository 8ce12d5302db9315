// GetFileVersionInfo and VerQueryValue for the running program, from its
// VERSIONINFO resource.
//
// The block handed out is the resource (a VS_VERSIONINFO tree of UTF-16
// keys) followed by a same-sized area holding the text values converted to
// the ANSI code page at the offset of each value, so VerQueryValueA can
// return ANSI text from the caller's own block. The root node's wType, which
// the tree leaves 0, marks that the area is present.
#include <windows.h>
#include <winver.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/handles.h"
#include "kernel/modules_internal.h"
#include "kernel/paths.h"

namespace platform::kernel {
namespace {

// Each lookup starts in ProgramVersion, which accepts a file name only when it leads to the
// running executable and returns that program's version entry. GetFileVersionInfoSizeA and
// GetFileVersionInfoA both go through it. The second copies the tree into the caller's buffer and
// has Mirror fill the ANSI half. VerQueryValueA then works on that buffer alone, walking from node
// to node with ReadNode, so the layout written by one call must match the offsets computed by the
// other.
constexpr uint16_t kAnsiAreaMarker = 0x4E41; // "AN"

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40. Node values and children start on
// such offsets, counted from the start of the block.
size_t Align4(size_t v)
{
    return (v + 3) & ~size_t(3);
}

// The program's version resource, or null with the last error set.
const ResourceEntry* ProgramVersion(LPCSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = OpenPath(fileName);
    struct stat a, b;
    if (stat(path.c_str(), &a) != 0) {
        SetLastErrorValue(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Device and inode are compared rather than path text, so another spelling of the path or a
    // link to the executable is accepted too.
    if (stat(ExecutablePath().c_str(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
        // Only the running program's resources are readable here.
        SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16));
    if (!r) {
        SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // The resource handle is the address of the table entry itself. A node header is three 16-bit
    // fields, so a length below 6, or one beyond the entry's size, is rejected before anyone walks
    // the tree.
    auto* e = reinterpret_cast<const ResourceEntry*>(r);
    if (e->size < 6 || U16(e->data) > e->size || U16(e->data) < 6) {
        SetLastErrorValue(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return e;
}

// One decoded tree node. start and valueAt are offsets from the block's start, length covers the
// node with its children, and valueLength is the raw field whose unit ValueBytes settles.
struct Node {
    size_t start, length, valueAt;
    uint16_t valueLength, type;
    std::u16string key;
};

// Reads the node at `at`; false when it does not fit inside `limit`.
bool ReadNode(const uint8_t* block, size_t at, size_t limit, Node& n)
{
    if (at + 6 > limit)
        return false;
    n.start = at;
    n.length = U16(block + at);
    n.valueLength = U16(block + at + 2);
    n.type = U16(block + at + 4);
    if (n.length < 6 || at + n.length > limit)
        return false;
    // The key follows the 6-byte header and must end in a zero inside the node. For a root with
    // the 15-letter key VS_VERSION_INFO, p ends at 6 + 32 = 38 and valueAt becomes 40. valueAt can
    // lie past the node's end, so callers check the value's range themselves.
    size_t p = at + 6;
    n.key.clear();
    for (;;) {
        if (p + 2 > at + n.length)
            return false;
        char16_t c = U16(block + p);
        p += 2;
        if (!c)
            break;
        n.key.push_back(c);
    }
    n.valueAt = Align4(p);
    return true;
}

// Text nodes (type 1) count their value in UTF-16 units, others in bytes: a text valueLength of 5
// takes 10 bytes. The root's value is always binary, whatever its type field holds.
size_t ValueBytes(const Node& n, bool root)
{
    return (n.type == 1 && !root) ? n.valueLength * 2u : n.valueLength;
}

// Compares ASCII letters without regard to case. A key holding any unit from 0x80 up never
// matches.
bool SameKey(const std::u16string& key, const std::string& part)
{
    if (key.size() != part.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        char b = part[i];
        if (a >= 0x80 || std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
            return false;
    }
    return true;
}

char ToAnsi(char16_t c)
{
    static const char16_t high[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
        0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
        0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // The position in the table gives the byte: 0x20AC is at index 0 and returns 0x80. Zero
    // entries mark bytes with no character, and a zero input never gets here because values below
    // 0x80 have already returned.
    for (int i = 0; i < 32; ++i)
        if (high[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Writes the ANSI form of every text value of the subtree into `ansi`.
void Mirror(const uint8_t* block, size_t at, size_t limit, uint8_t* ansi, bool root, int depth)
{
    Node n;
    // The depth limit bounds the recursion when nodes are nested deeply.
    if (depth > 16 || !ReadNode(block, at, limit, n))
        return;
    size_t end = n.start + n.length;
    size_t bytes = ValueBytes(n, root);
    if (n.type == 1 && !root && n.valueAt + bytes <= end) {
        // Each UTF-16 unit becomes one byte at the same starting offset, so the ANSI text fits in
        // the room of the original. The last byte is then forced to zero, so the string ends even
        // if the resource left out its terminator.
        for (size_t i = 0; i < n.valueLength; ++i)
            ansi[n.valueAt + i] = static_cast<uint8_t>(ToAnsi(U16(block + n.valueAt + 2 * i)));
        if (n.valueLength)
            ansi[n.valueAt + n.valueLength - 1] = 0;
    }
    for (size_t child = Align4(n.valueAt + bytes); child + 6 <= end;) {
        Node c;
        if (!ReadNode(block, child, end, c))
            break;
        Mirror(block, child, end, ansi, false, depth + 1);
        // ReadNode accepts no length below 6, so each step moves forward and the loop ends.
        child = Align4(child + c.length);
    }
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

extern "C" DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle)
        *lpdwHandle = 0;
    const ResourceEntry* e = ProgramVersion(lptstrFilename);
    if (!e)
        return 0;
    // Room for the tree and its ANSI area, both rounded up: a 741-byte tree gives 2 * 744 = 1488.
    return static_cast<DWORD>(2 * Align4(U16(e->data)));
}

extern "C" BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    const ResourceEntry* e = ProgramVersion(lptstrFilename);
    if (!e)
        return FALSE;
    if (!lpData) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t length = U16(e->data);
    size_t area = Align4(length);
    auto* out = static_cast<uint8_t*>(lpData);
    // A short buffer gets as much of the tree as fits, without the ANSI area.
    size_t copy = std::min<size_t>(dwLen, length);
    std::memcpy(out, e->data, copy);
    // The ANSI area needs the full size reported by GetFileVersionInfoSizeA. With a 741-byte tree,
    // text at offset 100 gets its ANSI form at 744 + 100 = 844, where VerQueryValueA looks for it.
    if (dwLen >= 2 * area) {
        std::memset(out + length, 0, 2 * area - length);
        Mirror(e->data, 0, length, out + area, true, 0);
        if (U16(out + 4) == 0) {
            out[4] = kAnsiAreaMarker & 0xFF;
            out[5] = kAnsiAreaMarker >> 8;
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* block = static_cast<const uint8_t*>(pBlock);
    size_t length = U16(block);
    bool hasAnsi = U16(block + 4) == kAnsiAreaMarker;
    Node n;
    if (!ReadNode(block, 0, length, n)) {
        SetLastErrorValue(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    bool root = true;
    std::string path = lpSubBlock;
    size_t pos = 0;
    // Descends one path part per round. Runs of separators count as one, and an empty path or a
    // lone backslash stays at the root and yields its binary value.
    while (pos < path.size()) {
        while (pos < path.size() && (path[pos] == '\\' || path[pos] == '/'))
            ++pos;
        if (pos >= path.size())
            break;
        size_t next = path.find_first_of("\\/", pos);
        std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? path.size() : next;
        size_t end = n.start + n.length;
        bool found = false;
        for (size_t child = Align4(n.valueAt + ValueBytes(n, root)); child + 6 <= end;) {
            Node c;
            if (!ReadNode(block, child, end, c))
                break;
            if (SameKey(c.key, part)) {
                n = c;
                found = true;
                break;
            }
            child = Align4(child + c.length);
        }
        if (!found) {
            SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        // Cleared only after the child scan, which still needs to know whether the node it started
        // from was the root.
        root = false;
    }
    size_t bytes = ValueBytes(n, root);
    // A node without a value, such as one that only groups children, is reported as not found.
    if (n.valueLength == 0 || n.valueAt + bytes > n.start + n.length) {
        SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (n.type == 1 && !root) {
        if (!hasAnsi) {
            SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *lplpBuffer = const_cast<uint8_t*>(block + Align4(length) + n.valueAt);
    } else {
        *lplpBuffer = const_cast<uint8_t*>(block + n.valueAt);
    }
    // The length is in characters for text, counting the terminator, and in bytes for binary
    // values. The returned pointer lies inside the caller's block and lasts only as long as that
    // block.
    if (puLen)
        *puLen = n.valueLength;
    return TRUE;
}

// FindResource and friends over the tables the resource compiler links into
// a program. Resource data is read in place: LoadResource returns a pointer
// into the program's read-only data.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel/handles.h"
#include "kernel/modules_internal.h"

namespace platform::kernel {
namespace {

// Serves Win32 resource lookup, loading and enumeration from a module's resource table, scanned
// linearly on each call. A type or name from the caller is parsed into a key and matched against
// the table's entries, and a lookup keeps the entry whose language ranks best. The handle given
// out is the address of that table entry, checked again before its size or data is read. Loading
// yields a pointer to the entry's own data, so locking has nothing left to do. String loading goes
// through the same lookup to reach a block of sixteen strings, then walks it. Failures are
// reported through the last-error value.
struct Key {
    bool isNumber = true;
    uint16_t number = 0;
    std::string name; // upper case

    bool Matches(const char* entryName, uint16_t entryId) const
    {
        // A numbered key never matches a named entry, even one whose id field happens to be equal.
        if (isNumber)
            return entryName == nullptr && entryId == number;
        // The comparison is exact, so an entry is found by name only if the table holds that name
        // in upper case, as ParseKey makes the key.
        return entryName != nullptr && name == entryName;
    }
};

// A type or name as the API takes it: MAKEINTRESOURCE(n), "#n" or a name
// compared without regard to case.
std::optional<Key> ParseKey(LPCSTR value)
{
    Key k;
    // Must come before value is dereferenced: a small integer passed as a pointer is not readable
    // memory. Null also lands here, as number 0, which is why the callers refuse null first.
    if (IS_INTRESOURCE(value)) {
        k.number = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(value));
        return k;
    }
    if (value[0] == '#') {
        unsigned long n = 0;
        const char* p = value + 1;
        // A lone "#" is refused rather than read as number 0.
        if (!*p)
            return std::nullopt;
        for (; *p; ++p) {
            if (!std::isdigit(static_cast<unsigned char>(*p)))
                return std::nullopt;
            n = n * 10 + static_cast<unsigned long>(*p - '0');
            // Checked after every digit, so n cannot overflow however long the text is: "#65536"
            // reaches 6553, then 65536, and is refused, while "#65535" passes.
            if (n > 0xFFFF)
                return std::nullopt;
        }
        k.number = static_cast<uint16_t>(n);
        return k;
    }
    k.isNumber = false;
    for (const char* p = value; *p; ++p)
        k.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    return k;
}

// Named entries sort before numbered ones, names by text, numbers by value.
bool Before(const char* aName, uint16_t aId, const char* bName, uint16_t bId)
{
    // When exactly one side has a name, that side comes first; past this test both are named or
    // both are numbered.
    if ((aName == nullptr) != (bName == nullptr))
        return aName != nullptr;
    if (aName)
        return std::strcmp(aName, bName) < 0;
    return aId < bId;
}

// Equality that agrees with Before: two entries are the same exactly when neither sorts before the
// other. The enumerations use it to report a type or name once, though it may have many entries.
bool Same(const char* aName, uint16_t aId, const char* bName, uint16_t bId)
{
    if ((aName == nullptr) != (bName == nullptr))
        return false;
    return aName ? std::strcmp(aName, bName) == 0 : aId == bId;
}

// Language preference when none is asked for: neutral, then US English, then
// any English, then whatever there is.
int LanguageRank(uint16_t language, uint16_t wanted, bool exactOnly)
{
    // Lower ranks are better and -1 means unusable. With exactOnly and wanted 0x0809, an entry in
    // 0x0809 ranks 0, one in 0x0409 ranks 1 because the low ten bits (the primary language) agree,
    // and one in 0x0407 gets -1.
    if (language == wanted)
        return 0;
    if (exactOnly) {
        if ((language & 0x3FF) == (wanted & 0x3FF))
            return 1;
        return -1;
    }
    if (language == 0)
        return 1;
    if (language == 0x0409)
        return 2;
    if ((language & 0x3FF) == LANG_ENGLISH)
        return 3;
    return 4;
}

// Gets the module's table and accepts it only with the right magic and at least one entry, so
// callers may loop over entries without further checks. The error is set here only for an unusable
// table; when ResourceTableOf itself fails, its result is just passed on.
bool TableFor(HMODULE module, const ResourceTable** table)
{
    if (!ResourceTableOf(module, table))
        return false;
    if (!*table || (*table)->magic != kResourceTableMagic || (*table)->count == 0) {
        SetLastErrorValue(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

// The one lookup behind FindResourceA, FindResourceExA and LoadStringA. Returns a pointer into the
// table, which the caller does not own, or null.
const ResourceEntry* Find(HMODULE module, LPCSTR type, LPCSTR name, std::optional<uint16_t> language)
{
    if (!type || !name) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const ResourceTable* table = nullptr;
    if (!TableFor(module, &table))
        return nullptr;
    auto typeKey = ParseKey(type);
    auto nameKey = ParseKey(name);
    if (!typeKey) {
        SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!nameKey) {
        SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // These record how far the matching got, so that a failure can name the part that was missing.
    bool typeSeen = false, nameSeen = false;
    const ResourceEntry* best = nullptr;
    int bestRank = 1 << 30;
    // Language 0 (neutral) counts as no request, so it falls back to other languages just as
    // FindResourceA does; any other value limits the search to its primary language.
    bool exact = language.has_value() && *language != 0;
    uint16_t wanted = exact ? *language : 0;
    for (uint32_t i = 0; i < table->count; ++i) {
        const ResourceEntry& e = table->entries[i];
        if (!typeKey->Matches(e.typeName, e.typeId))
            continue;
        typeSeen = true;
        if (!nameKey->Matches(e.name, e.nameId))
            continue;
        nameSeen = true;
        int rank = LanguageRank(e.language, wanted, exact);
        // Strictly less, so among entries of equal rank the first in the table wins.
        if (rank >= 0 && rank < bestRank) {
            best = &e;
            bestRank = rank;
        }
    }
    // The language error can arise only when a specific language was asked for, since without one
    // every entry gets a usable rank.
    if (!best)
        SetLastErrorValue(!typeSeen ? ERROR_RESOURCE_TYPE_NOT_FOUND
                : !nameSeen         ? ERROR_RESOURCE_NAME_NOT_FOUND
                                    : ERROR_RESOURCE_LANG_NOT_FOUND);
    return best;
}

// Turns a caller's handle back into an entry. The address is checked against the known entries
// before anyone reads through it, so a stale or made-up handle ends in an error and null.
const ResourceEntry* CheckedEntry(HRSRC resource)
{
    auto entry = reinterpret_cast<const ResourceEntry*>(resource);
    if (!entry || !IsKnownResourceEntry(entry)) {
        SetLastErrorValue(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return entry;
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

// The API takes the name before the type here, but the type first in FindResourceExA; Find takes
// the type first, hence the swap.
extern "C" HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(Find(hModule, lpType, lpName, std::nullopt)));
}

extern "C" HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage)
{
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(Find(hModule, lpType, lpName, wLanguage)));
}

extern "C" DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo)
{
    const ResourceEntry* e = CheckedEntry(hResInfo);
    // 0 can mean a bad handle or an empty resource; only the bad handle sets the last error here.
    return e ? static_cast<DWORD>(e->size) : 0;
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo)
{
    // Stands in for an entry without data: returning null would look like a failure although the
    // resource exists.
    static const uint8_t kEmpty[1] = { 0 };
    const ResourceEntry* e = CheckedEntry(hResInfo);
    if (!e)
        return nullptr;
    return const_cast<uint8_t*>(e->data ? e->data : kEmpty);
}

extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData)
{
    // The handle from LoadResource already is the data pointer; null passes through unchanged.
    return hResData;
}

// Resources stay mapped for the life of the program, as on Windows, and
// their pointers stay valid: there is nothing to free. Their pages are clean
// copies of the program's file, which the kernel takes back by itself when
// memory runs short.
extern "C" BOOL WINAPI FreeResource(HGLOBAL)
{
    return FALSE;
}

extern "C" BOOL WINAPI EnumResourceTypesA(HMODULE hModule, ENUMRESTYPEPROCA lpEnumFunc, LONG_PTR lParam)
{
    if (!lpEnumFunc) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ResourceTable* table = nullptr;
    if (!TableFor(hModule, &table))
        return FALSE;
    // Holds one entry for each distinct type, the first met in the table. The list is complete and
    // sorted before the first callback runs.
    std::vector<const ResourceEntry*> types;
    for (uint32_t i = 0; i < table->count; ++i) {
        const ResourceEntry* e = &table->entries[i];
        bool seen = std::any_of(types.begin(), types.end(),
            [&](const ResourceEntry* t) { return Same(t->typeName, t->typeId, e->typeName, e->typeId); });
        if (!seen)
            types.push_back(e);
    }
    std::sort(types.begin(), types.end(), [](const ResourceEntry* a, const ResourceEntry* b) {
        return Before(a->typeName, a->typeId, b->typeName, b->typeId);
    });
    for (const ResourceEntry* t : types) {
        // The callback gets a named type as the table's own string and a numbered one as an
        // integer in the pointer, so it must test which it has before reading it.
        LPSTR type = t->typeName ? const_cast<LPSTR>(t->typeName) : MAKEINTRESOURCEA(t->typeId);
        // A callback returning false ends the enumeration, and the caller sees that as failure
        // with its own error code.
        if (!lpEnumFunc(hModule, type, lParam)) {
            SetLastErrorValue(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam)
{
    if (!lpEnumFunc || !lpType) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ResourceTable* table = nullptr;
    if (!TableFor(hModule, &table))
        return FALSE;
    auto typeKey = ParseKey(lpType);
    std::vector<const ResourceEntry*> names;
    // A type that does not parse, such as "#12a", skips the loop and ends in the same error as a
    // type with no entries.
    for (uint32_t i = 0; typeKey && i < table->count; ++i) {
        const ResourceEntry* e = &table->entries[i];
        if (!typeKey->Matches(e->typeName, e->typeId))
            continue;
        bool seen = std::any_of(names.begin(), names.end(),
            [&](const ResourceEntry* n) { return Same(n->name, n->nameId, e->name, e->nameId); });
        if (!seen)
            names.push_back(e);
    }
    if (names.empty()) {
        SetLastErrorValue(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    std::sort(names.begin(), names.end(),
        [](const ResourceEntry* a, const ResourceEntry* b) { return Before(a->name, a->nameId, b->name, b->nameId); });
    for (const ResourceEntry* n : names) {
        LPSTR name = n->name ? const_cast<LPSTR>(n->name) : MAKEINTRESOURCEA(n->nameId);
        // The type is handed on as the caller wrote it, not in its parsed or upper-case form; the
        // name comes from the table.
        if (!lpEnumFunc(hModule, lpType, name, lParam)) {
            SetLastErrorValue(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI EnumResourceLanguagesA(
    HMODULE hModule, LPCSTR lpType, LPCSTR lpName, ENUMRESLANGPROCA lpEnumFunc, LONG_PTR lParam)
{
    if (!lpEnumFunc || !lpType || !lpName) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ResourceTable* table = nullptr;
    if (!TableFor(hModule, &table))
        return FALSE;
    auto typeKey = ParseKey(lpType);
    auto nameKey = ParseKey(lpName);
    // Tells "nothing matched" from a finished enumeration. Unlike types and names, languages are
    // reported straight from the loop, in table order and without removing duplicates.
    bool any = false;
    for (uint32_t i = 0; typeKey && nameKey && i < table->count; ++i) {
        const ResourceEntry& e = table->entries[i];
        if (!typeKey->Matches(e.typeName, e.typeId) || !nameKey->Matches(e.name, e.nameId))
            continue;
        any = true;
        if (!lpEnumFunc(hModule, lpType, lpName, e.language, lParam)) {
            SetLastErrorValue(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    if (!any) {
        // Also the error when the type is missing or either key does not parse; the cases are not
        // told apart here.
        SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

extern "C" int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set early so that each later failure leaves the caller an empty string.
    lpBuffer[0] = '\0';
    if (uID > 0xFFFF) {
        SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Strings are stored in blocks of sixteen, numbered from 1: string 100 is in block 100 / 16 +
    // 1 = 7, at position 100 % 16 = 4.
    const ResourceEntry* block = Find(hInstance, MAKEINTRESOURCEA(6), MAKEINTRESOURCEA(uID / 16 + 1), std::nullopt);
    if (!block)
        return 0;
    // Sixteen counted UTF-16 strings; every count is checked against the size.
    const uint8_t* p = block->data;
    uint64_t left = block->size;
    // Builds each unit from two bytes, low byte first, so the data needs no alignment. The caller
    // must have checked that at + 1 is inside the block.
    auto word = [&](uint64_t at) { return static_cast<char16_t>(p[at] | (p[at + 1] << 8)); };
    uint64_t at = 0;
    // The strings have no index, so reaching position 4 means stepping over 0 to 3 by their
    // counts.
    for (UINT i = 0; i <= uID % 16; ++i) {
        if (at + 2 > left) {
            SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0;
        }
        uint64_t length = word(at);
        // The count is in UTF-16 units: a string of 3 takes 2 + 3 * 2 = 8 bytes with its count.
        if (at + 2 + length * 2 > left) {
            SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0;
        }
        if (i == uID % 16) {
            // An empty slot is how a block marks an id without a string, so it is reported as not
            // found.
            if (length == 0) {
                SetLastErrorValue(ERROR_RESOURCE_NAME_NOT_FOUND);
                return 0;
            }
            // In the ANSI code page (UTF-8); a character that does not fit
            // whole is left out with everything after it.
            std::vector<WCHAR> wide(static_cast<size_t>(length));
            for (uint64_t k = 0; k < length; ++k)
                wide[static_cast<size_t>(k)] = static_cast<WCHAR>(word(at + 2 + k * 2));
            int n = 0;
            for (size_t k = 0; k < wide.size(); ++k) {
                // A high surrogate followed by a low one is converted as one character; converted
                // singly, the halves could not give its UTF-8 form.
                const bool pair = wide[k] >= 0xD800 && wide[k] < 0xDC00 && k + 1 < wide.size() && wide[k + 1] >= 0xDC00
                    && wide[k + 1] < 0xE000;
                char bytes[8];
                const int size = WideCharToMultiByte(
                    CP_ACP, 0, &wide[k], pair ? 2 : 1, bytes, static_cast<int>(sizeof bytes), nullptr, nullptr);
                // One byte is kept for the terminator. With cchBufferMax 4, "ab" fills two bytes,
                // and a following two-byte character would make 4, over the limit of 3, so the
                // result is "ab" and 2 is returned.
                if (size <= 0 || n + size > cchBufferMax - 1)
                    break;
                std::memcpy(lpBuffer + n, bytes, static_cast<size_t>(size));
                n += size;
                if (pair)
                    ++k;
            }
            lpBuffer[n] = '\0';
            return n;
        }
        at += 2 + length * 2;
    }
    return 0;
}

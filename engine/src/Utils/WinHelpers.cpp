/*
 * Wraps registry access, a check for administrator rights and a measurement of the processor
 * clock. The registry functions open a key, do one operation and close it again, and share a
 * helper that picks the 64-bit view when a 32-bit process runs on 64-bit Windows. The clock speed
 * comes from counting processor cycles over a timed busy wait and taking off the cost of the
 * timing calls themselves. Failures come back as return values: an HRESULT, false, or a marker
 * count.
 */
#include "Engine/WinHelpers.h"

#include <vector>

#include "Utils/PlatformServices.h"

#include <windows.h>
#include <intrin.h>

// Functions looked up by name are cast through the generic function type.
template <class F> static F ProcAs(FARPROC proc)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}

// The functions are looked up at run time, and a missing one gives false instead of keeping the
// program from loading.
bool IsWow64()
{
    HMODULE kernel = ::GetModuleHandleA("kernel32");
    if (!kernel)
        return false;
    using NativeInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    auto nativeInfo = ProcAs<NativeInfoFunction>(::GetProcAddress(kernel, "GetNativeSystemInfo"));
    if (!nativeInfo)
        return false;
    SYSTEM_INFO info {};
    nativeInfo(&info);
    using IsWow64Function = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64 = ProcAs<IsWow64Function>(::GetProcAddress(kernel, "IsWow64Process"));
    BOOL wow64 = FALSE;
    if (isWow64 && isWow64(::GetCurrentProcess(), &wow64))
        return wow64 != FALSE;
    return false;
}

// A 32-bit process on 64-bit Windows is otherwise redirected to the 32-bit view of some keys.
// Elsewhere no flag is needed, so the request is dropped.
static REGSAM ViewFlag(bool use64BitView)
{
    return use64BitView && IsWow64() ? KEY_WOW64_64KEY : 0;
}

HRESULT ReadRegistryDword(const std::string& subKey, const std::string& valueName, DWORD* out)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | ViewFlag(true), &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0, size = 0;
    // Type and size are checked before any data is read, so the second query fills exactly one
    // DWORD. The caller's variable is written only after everything has succeeded.
    if (::RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_DWORD
        || size != sizeof(DWORD)) {
        ::RegCloseKey(key);
        return E_FAIL;
    }
    DWORD value = 0;
    size = sizeof value;
    if (::RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size)
        != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return E_FAIL;
    }
    if (::RegCloseKey(key) != ERROR_SUCCESS)
        return E_FAIL;
    *out = value;
    return S_OK;
}

HRESULT ReadRegistryString(
    HKEY root, const std::string& subKey, const std::string& valueName, std::string& out, bool use64BitView)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | ViewFlag(use64BitView), &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0, size = 0;
    // Only plain strings are accepted; REG_EXPAND_SZ is refused as well.
    if (::RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        ::RegCloseKey(key);
        return E_FAIL;
    }
    std::vector<char> data(size + 1, '\0');
    DWORD read = size;
    LSTATUS status
        = ::RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read);
    // The key is closed before the read's status is looked at, so a failed read does not leave it
    // open.
    if (::RegCloseKey(key) != ERROR_SUCCESS || status != ERROR_SUCCESS)
        return E_FAIL;
    // A value stored with no bytes still returns S_OK but leaves the caller's string as it was.
    if (read != 0) {
        // Ends at the first NUL or at the stored size, terminated or not.
        size_t length = 0;
        while (length < read && data[length] != '\0')
            ++length;
        out.assign(data.data(), length);
    }
    return S_OK;
}

// Creates the key if it does not exist. Failing to open or create it gives a plain E_FAIL; only
// the later steps report their own error.
HRESULT WriteRegistryString(
    HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text, bool use64BitView)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
            KEY_SET_VALUE | ViewFlag(use64BitView), nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return E_FAIL;
    // Stored with its terminating NUL, so no reader runs past the text. A
    // refusal is given as its error, so a caller can tell a text too long
    // for the key (ERROR_NOT_ENOUGH_QUOTA) from a key it may not write.
    LSTATUS status = ::RegSetValueExA(key, valueName.c_str(), 0, REG_SZ,
        reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    // Success is reported only after the flush has put the change on disk.
    if (status == ERROR_SUCCESS)
        status = ::RegFlushKey(key);
    if (status != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return HRESULT_FROM_WIN32(status);
    }
    return ::RegCloseKey(key) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// The null token means that of the calling thread. Membership counts only if the group is enabled
// there, so an administrator running without elevation gets false, as does any failure.
bool IsUserAdmin()
{
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(
            &authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    ::FreeSid(administrators);
    return member != FALSE;
}

// ---------------------------------------------------------------------------
// Processor clock

uint64_t MeasureTscCycles(void (*function)(int))
{
    try {
        uint64_t start = __rdtsc();
        function(50);
        return __rdtsc() - start;
    } catch (...) {
        // The largest count marks a failure; the CpuSpeed constructor reads it as -1 after its
        // cast to signed.
        return ~0ull;
    }
}

void BusyWaitMilliseconds(int milliseconds)
{
    int64_t frequency = 0;
    if (!Platform::QueryPerformanceFrequency(&frequency))
        return;
    // At a frequency of 10,000,000 per second, 50 ms make 10,000 * 50 = 500,000 ticks. The
    // division comes first and drops any remainder.
    int64_t ticks = (frequency / 1000) * milliseconds;
    int64_t start = 0, now = 0;
    Platform::QueryPerformanceCounter(&start);
    do {
        Platform::QueryPerformanceCounter(&now);
    } while (now - start < ticks);
}

// Makes the same calls as BusyWaitMilliseconds, but loops only while the difference equals the
// ticks exactly, so it normally ends after one pass and costs little more than the calls.
void BusyWaitOverhead(int milliseconds)
{
    int64_t frequency = 0;
    if (!Platform::QueryPerformanceFrequency(&frequency))
        return;
    int64_t ticks = (frequency / 1000) * milliseconds;
    int64_t start = 0, now = 0;
    Platform::QueryPerformanceCounter(&start);
    do {
        Platform::QueryPerformanceCounter(&now);
    } while (now - start == ticks);
}

CpuSpeed::CpuSpeed()
{
    m_iMHz = -1;
    int64_t a = static_cast<int64_t>(MeasureTscCycles(BusyWaitMilliseconds));
    int64_t b = static_cast<int64_t>(MeasureTscCycles(BusyWaitOverhead));
    // The wait is 50 ms, or 50,000 microseconds, and cycles per microsecond are MHz: a difference
    // of 150,000,000 gives 3000. The divisor must change along with the 50 in MeasureTscCycles.
    m_iMHz = static_cast<int>((a - b) / 50000);
}

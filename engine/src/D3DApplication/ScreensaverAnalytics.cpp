// The analytics identity of the installation. The analytics client itself is
// not part of this program yet: the framework's session start stays the one
// that sends nothing.
#include <Engine/AnalyticsIdentity.h>
#include <Engine/D3DApplication.h>
#include <Engine/WinHelpers.h>

#include <objbase.h>

#include <cstdio>
#include <string>

namespace {

const char* const MakerKey = "Software\\Quorvex";

bool ReadMakerText(const char* name, std::string& text)
{
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, name, text, true));
}

// The identity values are stored as their characters only, without a
// terminating zero; the registry string reader accepts both forms.
bool WriteMakerText(const char* name, const std::string& text)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, MakerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const bool written
        = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size()))
        == ERROR_SUCCESS;
    if (written)
        RegFlushKey(key);
    RegCloseKey(key);
    return written;
}

} // namespace

// Any text value named DisableAnalytics, also an empty one, switches analytics
// off; a value of another type does not.
bool IsAnalyticsDisabled()
{
    std::string text;
    return ReadMakerText("DisableAnalytics", text);
}

std::string FormatGuid()
{
    GUID guid {};
    CoCreateGuid(&guid);
    char text[40] {};
    snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(guid.Data1),
        unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
        guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::pair<std::string, bool> GetClientGuid()
{
    std::string stored;
    if (ReadMakerText("ClientGuid", stored))
        return { stored, false };
    const std::string created = FormatGuid();
    if (!WriteMakerText("ClientGuid", created))
        return { std::string(), false };
    return { created, true };
}

int IncrementSessionCount()
{
    std::string stored;
    long long value = -1;
    if (ReadMakerText("SessionCount", stored) && !stored.empty() && stored.size() <= 10
        && stored.find_first_not_of("0123456789") == std::string::npos) {
        value = std::stoll(stored);
        if (value > 2147483646)
            value = -1;
    }
    const int count = value < 0 ? 1 : int(value + 1);
    WriteMakerText("SessionCount", std::to_string(count));
    return count;
}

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

bool WriteMakerText(const char* name, const std::string& text)
{
    return SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, MakerKey, name, text, true));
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

// A valid count is a non-empty run of decimal digits up to 2147483646;
// leading zeros are allowed and carry no weight.
int IncrementSessionCount()
{
    std::string stored;
    long long value = -1;
    if (ReadMakerText("SessionCount", stored) && !stored.empty()
        && stored.find_first_not_of("0123456789") == std::string::npos) {
        const size_t first = stored.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? std::string("0") : stored.substr(first);
        if (digits.size() <= 10) {
            value = std::stoll(digits);
            if (value > 2147483646)
                value = -1;
        }
    }
    const int count = value < 0 ? 1 : int(value + 1);
    WriteMakerText("SessionCount", std::to_string(count));
    return count;
}

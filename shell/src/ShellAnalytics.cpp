#include "ShellAnalytics.h"

#include "ShellConstants.h"
#include "ShellTexts.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/D3DApplication.h"
#include "Engine/Log.h"

#include <windows.h>

#include <cstring>

std::vector<std::pair<std::string, std::string>> CollectAnalyticsUserProperties(const SettingsDialogData& data)
{
    std::vector<std::pair<std::string, std::string>> properties;
    const std::string language = GetUILanguage();
    properties.emplace_back("language", language);

    typedef LONG(WINAPI * RtlGetVersionProc)(PRTL_OSVERSIONINFOW);
    if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
        auto getVersion = reinterpret_cast<RtlGetVersionProc>(GetProcAddress(ntdll, "RtlGetVersion"));
        RTL_OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (getVersion && getVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version)) == 0)
            properties.emplace_back("os_version",
                FormatString(
                    "%i.%i.%i", int(version.dwMajorVersion), int(version.dwMinorVersion), int(version.dwBuildNumber)));
        FreeLibrary(ntdll);
    }

    properties.emplace_back("screen_count", FormatString("%u", data.m_MonitorCount));
    for (UINT i = 0; i < data.m_MonitorCount; ++i) {
        const RECT& rc = data.m_Monitors[i].rect;
        properties.emplace_back(i == 0 ? std::string("screen_size") : FormatString("screen_size%i", int(i + 1)),
            FormatString("%ix%i", int(rc.right - rc.left), int(rc.bottom - rc.top)));
    }

    const GEOID geo = GetUserGeoID(GEOCLASS_NATION);
    const int geoSize = GetGeoInfoA(geo, GEO_ISO2, nullptr, 0, 0);
    if (geoSize > 0) {
        std::string country(static_cast<size_t>(geoSize), '\0');
        if (GetGeoInfoA(geo, GEO_ISO2, &country[0], geoSize, 0) > 0) {
            country.resize(std::strlen(country.c_str()));
            properties.emplace_back("country", country);
        }
    }

    const LANGID uiLanguage = GetUserDefaultUILanguage();
    if (uiLanguage != 0x1400) {
        const int size = GetLocaleInfoA(uiLanguage, LOCALE_SISO639LANGNAME, nullptr, 0);
        if (size > 0) {
            std::string code(static_cast<size_t>(size), '\0');
            if (GetLocaleInfoA(uiLanguage, LOCALE_SISO639LANGNAME, &code[0], size) > 0) {
                code.resize(std::strlen(code.c_str()));
                properties.emplace_back("os_language", code);
            }
        }
    }
    return properties;
}

void BuildAnalyticsUserProperties(const SettingsDialogData&)
{
    if (IsAnalyticsDisabled())
        return;
    // No analytics client exists in this build: the report takes the path of
    // a switched-off client and sends nothing.
}

void SendShellAnalyticsEvent(const char*)
{
    // Without a running client there is nothing to send the event on.
}

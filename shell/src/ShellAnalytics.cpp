/*
 * Reports the opening of the settings through one GoogleAnalytics4 client that the whole process
 * shares. A start builds the client, gives it the application's identity, the screen size, the
 * language and the user properties, and sends the screen view last, after all of these are set.
 * Later events go to the same client, and they are dropped silently when no start has succeeded or
 * the client has been released.
 */
#include "ShellAnalytics.h"

#include "ShellConstants.h"
#include "ShellTexts.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/D3DApplication.h"
#include "Engine/GoogleAnalytics4.h"
#include "Engine/Log.h"

#include <windows.h>

#include <memory>

namespace {

// The client of this process: replaced by every start, kept until exit.
std::shared_ptr<GoogleAnalytics4>& CurrentClient()
{
    // Returned by reference, so that a start can replace the shared pointer and a release can
    // empty it in place.
    static std::shared_ptr<GoogleAnalytics4> client;
    return client;
}

} // namespace

std::string ShellAnalyticsAppName()
{
    std::string name = SHELL_APP_NAME;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

std::vector<std::pair<std::string, std::string>> CollectAnalyticsUserProperties(const SettingsDialogData& data)
{
    std::vector<std::pair<std::string, std::string>> properties;
    properties.emplace_back("language", GetUILanguage());

    // The system's own: the Windows version first, the country and the
    // interface language after the monitors.
    std::vector<std::pair<std::string, std::string>> system = CollectSystemAnalyticsProperties();
    for (const auto& property : system)
        if (property.first == "os_version")
            properties.push_back(property);

    properties.emplace_back("screen_count", FormatString("%u", data.m_MonitorCount));
    for (UINT i = 0; i < data.m_MonitorCount; ++i) {
        const RECT& rc = data.m_Monitors[i].rect;
        // The first monitor's name has no number and the rest count from 2: two monitors give
        // "screen_size" and "screen_size2". A rectangle from 1920 to 3200 across gives a width of
        // 1280.
        properties.emplace_back(i == 0 ? std::string("screen_size") : FormatString("screen_size%i", int(i + 1)),
            FormatString("%ix%i", int(rc.right - rc.left), int(rc.bottom - rc.top)));
    }

    for (const auto& property : system)
        if (property.first != "os_version")
            properties.push_back(property);
    return properties;
}

void BuildAnalyticsUserProperties(const SettingsDialogData& data)
{
    if (IsAnalyticsDisabled())
        return;
    const std::pair<std::string, bool> id = GetClientGuid();
    // Both early returns come before the session count is raised, and they leave a client from an
    // earlier start in place.
    if (id.first.empty())
        return;

    auto client = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), id.second, id.first);
    CurrentClient() = client;

    const std::string appName = ShellAnalyticsAppName();
    client->SetAppName(appName);
    client->SetAppVersion(SHELL_APP_VERSION);
    client->SetScreenResolution(
        FormatString("%ux%u", unsigned(GetSystemMetrics(SM_CXSCREEN)), unsigned(GetSystemMetrics(SM_CYSCREEN))));
    client->SetUserLanguage(GetUILanguage());
    for (const auto& [name, value] : CollectAnalyticsUserProperties(data))
        client->SetUserProperty(name, value);
    client->SendScreenView(FormatString("%s/%s", appName.c_str(), "Settings"));
}

void SendShellAnalyticsEvent(const char* name)
{
    if (const std::shared_ptr<GoogleAnalytics4>& client = CurrentClient())
        client->SendEvent(name);
}

void ReleaseShellAnalytics()
{
    CurrentClient().reset();
}

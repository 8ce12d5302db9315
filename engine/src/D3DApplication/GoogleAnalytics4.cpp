// The usage analytics client: every event is one request to the collector's
// "/g/collect?" endpoint with all fields in the query string and an empty
// body; and the session the framework starts once the device exists.
#include <Engine/AnalyticsIdentity.h>
#include <Engine/D3DApplication.h>
#include <Engine/GoogleAnalytics4.h>
#include <Engine/Log.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Timer.h>
#include <Engine/WinHelpers.h>

#include <mmsystem.h>
#include <urlmon.h>

#include <cstdlib>
#include <cstring>

namespace {

// Builds usage events as query strings and posts them through the client's own HttpRequest. The
// public senders all end in SendEventWithParameters, which joins the base query, the event's
// fields and the user properties, and moves on the shared state: hit counter, first-visit flag and
// time of the last event. StartAnalyticsSessionFor creates the client, sets its properties and
// only then sends the first events, because an event carries just what was set before it. The
// framework's own senders do nothing until that client exists.
const char* const MakerKey = "Software\\Quorvex";
const char* const InitialHeaders = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";

// An empty registry value counts as missing, so the fallback is used for it just as for a failed
// read.
std::string MakerSetting(const char* name, const char* fallback)
{
    std::string text;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, name, text, true)) || text.empty())
        return fallback;
    return text;
}

// Decides between the numeric and the text prefix of a field: "1500" passes, while "-5", "1.5" and
// an empty string do not.
bool OnlyDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

AnalyticsSettings ReadAnalyticsSettings()
{
    return { MakerSetting("AnalyticsMeasurementId", "G-PX3HNV5170"),
        MakerSetting("AnalyticsCollectorHost", "analytics.quorvex.example"),
        MakerSetting("AnalyticsOrigin", "https://www.quorvex.example") };
}

// Works byte by byte, so a space becomes "%20" and a character of several bytes becomes several
// escapes.
std::string UrlEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // Without the cast a byte above 127 could be negative, and its shifted value would index
        // outside the hex table.
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

namespace {

// The system's user-agent text, else the application's name and version.
std::string UserAgentFor(const std::string& name, const std::string& version)
{
    char buffer[1024] {};
    DWORD size = sizeof buffer;
    if (SUCCEEDED(ObtainUserAgentString(0, buffer, &size)))
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    return name + "/" + version;
}

} // namespace

// The application's name is not known yet, so without a system user-agent text the request starts
// out with just "/". BuildRequestHeaders supplies a fuller User-Agent header once the name is set.
GoogleAnalytics4::GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId)
    : m_Request(true, ReadAnalyticsSettings().collectorHost.c_str(), InitialHeaders, UserAgentFor("", ""))
    , m_strClientId(clientId)
    , m_nSessionCount(sessionCount)
    , m_bFirstVisit(firstVisit)
{
    const AnalyticsSettings settings = ReadAnalyticsSettings();
    m_strOrigin = settings.origin;
    m_strBaseQuery = "v=2&tid=" + settings.measurementId + "&cid=" + m_strClientId + "&seg=1";
    m_nSessionId = rand() % 1000000001;
    m_dwLastEventTime = timeGetTime();
}

// The event is sent from the destructor's body because m_Request, like the other members, is still
// alive there.
GoogleAnalytics4::~GoogleAnalytics4()
{
    SendEvent("end");
}

// The heartbeat's "supportSession" goes out as a page view without a location, so it repeats the
// last location stored.
void GoogleAnalytics4::SendEvent(const std::string& name)
{
    SendEventWithParameters(name == "supportSession" ? std::string("page_view") : name, Parameters());
}

// The page view goes first: it stores the location that the ScreenView event then carries as "dl"
// and "dt".
void GoogleAnalytics4::SendScreenView(const std::string& screen)
{
    const Parameters parameters { { "page_location", screen }, { "page_title", screen } };
    SendEventWithParameters("page_view", parameters);
    SendEventWithParameters("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(int value)
{
    SendEventWithParameters("timing", { { "value", std::to_string(value) } });
}

void GoogleAnalytics4::SendEventWithParameters(const std::string& name, Parameters parameters)
{
    std::string query = m_strBaseQuery;

    const DWORD now = timeGetTime();
    parameters["session_id"] = std::to_string(m_nSessionId);
    // Unsigned subtraction stays right when timeGetTime wraps after about 49.7 days: from
    // 0xFFFFFFF0 to 0x10 gives 32 milliseconds.
    parameters["engagement_time_msec"] = std::to_string(unsigned(now - m_dwLastEventTime));
    m_dwLastEventTime = timeGetTime();

    // The map puts the fields in key order whatever the order of assignment below, and a key set
    // twice keeps its last value.
    std::map<std::string, std::string> keys;
    if (m_bFirstVisit) {
        keys["_fv"] = "1";
        m_bFirstVisit = false;
    }
    // The first event carries "_ss" and "_s=1"; the second has no "_ss" and "_s=2".
    if (m_nHitCounter == 0) {
        keys["_ss"] = "1";
        m_nHitCounter = 1;
    } else {
        ++m_nHitCounter;
    }
    keys["sct"] = std::to_string(m_nSessionCount);
    keys["_s"] = std::to_string(m_nHitCounter);
    keys["_p"] = std::to_string(rand() % 2147483648LL);
    keys["en"] = name;

    // A page view takes only the location from its parameters; other events turn each parameter
    // into a field. SendTiming(1500), for instance, yields "epn.value=1500".
    if (name == "page_view") {
        const auto location = parameters.find("page_location");
        if (location != parameters.end())
            m_strPageLocation = location->second;
    } else {
        for (const auto& [parameter, value] : parameters) {
            if (parameter == "engagement_time_msec")
                keys["_et"] = value;
            else if (parameter == "session_id")
                keys["sid"] = value;
            else if (parameter == "debug_mode")
                keys["_dbg"] = "1";
            else if (OnlyDigits(value))
                keys["epn." + parameter] = value;
            else
                keys["ep." + parameter] = value;
        }
    }
    if (!m_strPageLocation.empty()) {
        keys["dl"] = m_strPageLocation;
        keys["dt"] = m_strPageLocation;
    }
    // A screen count of "2" becomes "upn.screen_count=2", while "1920x1080" is text and goes under
    // "up.screen_size".
    for (const auto& [property, value] : m_UserProperties)
        keys[(OnlyDigits(value) ? "upn." : "up.") + property] = value;

    // Only values are encoded, so property and parameter names must already be fit for a URL.
    for (const auto& [key, value] : keys)
        query += "&" + key + "=" + UrlEncode(value);
    Post("/g/collect?" + query);
}

// Appends to the base query rather than replacing a field, so call it once per client: a second
// call would add a second "sr". The text goes in unencoded. SetUserLanguage works the same way.
void GoogleAnalytics4::SetScreenResolution(const std::string& resolution)
{
    m_strScreenResolution = resolution;
    m_strBaseQuery += "&sr=" + resolution;
}

void GoogleAnalytics4::SetUserLanguage(const std::string& language)
{
    m_strUserLanguage = language;
    m_strBaseQuery += "&ul=" + language;
}

void GoogleAnalytics4::SetAppName(const std::string& name)
{
    m_strAppName = name;
    SetUserProperty("app_name", name);
    BuildRequestHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& version)
{
    m_strAppVersion = version;
    SetUserProperty("app_version", version);
    BuildRequestHeaders();
}

void GoogleAnalytics4::SetUserProperty(const std::string& name, const std::string& value)
{
    m_UserProperties[name] = value;
}

std::string GoogleAnalytics4::GetUserAgent()
{
    return UserAgentFor(m_strAppName, m_strAppVersion);
}

// Replaces the whole header text given at construction. It has to run again whenever the name or
// version changes, since both can be part of the user agent.
void GoogleAnalytics4::BuildRequestHeaders()
{
    const std::string headers = "User-Agent: " + GetUserAgent()
        + "\n"
          "Content-Length: 0\n"
          "Content-Type: text/plain; charset=utf-8\n"
          "Origin: "
        + m_strOrigin
        + "\n"
          "sec-fetch-site: cross-site\n"
          "sec-fetch-mode: no-cors\n"
          "sec-fetch-dest: empty\n"
          "Connection: close\n";
    m_Request.SetHeaders(headers.c_str());
}

void GoogleAnalytics4::Post(const std::string& path)
{
    m_Request.Send("POST", path.c_str(), "", "Application");
}

// The framework's side: the heartbeat and the session start.

void CD3DApplication::SendAnalyticsEvent(const std::string& name)
{
    if (m_pAnalytics)
        m_pAnalytics->SendEvent(name);
}

void CD3DApplication::SendAnalyticsScreenView(const std::string& screen)
{
    if (m_pAnalytics)
        m_pAnalytics->SendScreenView(screen);
}

// A property the system cannot supply is left out rather than sent empty.
std::vector<std::pair<std::string, std::string>> CollectSystemAnalyticsProperties()
{
    std::vector<std::pair<std::string, std::string>> properties;
    using RtlGetVersionProc = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
    // RtlGetVersion gives the real version, where GetVersionEx reports an older one to programs
    // whose manifest does not name the newer Windows.
    if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
        auto getVersion = reinterpret_cast<RtlGetVersionProc>(GetProcAddress(ntdll, "RtlGetVersion"));
        RTL_OSVERSIONINFOW version {};
        version.dwOSVersionInfoSize = sizeof version;
        if (getVersion && getVersion(&version) == 0)
            properties.emplace_back("os_version",
                FormatString(
                    "%i.%i.%i", int(version.dwMajorVersion), int(version.dwMinorVersion), int(version.dwBuildNumber)));
        FreeLibrary(ntdll);
    }
    const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
    char country[16] {};
    if (GetGeoInfoA(nation, GEO_ISO2, country, int(sizeof country), 0) > 0 && country[0])
        properties.emplace_back("country", country);
    const LANGID uiLanguage = GetUserDefaultUILanguage();
    char language[16] {};
    if (uiLanguage != 0x1400 && GetLocaleInfoA(uiLanguage, LOCALE_SISO639LANGNAME, language, int(sizeof language)) > 0
        && language[0])
        properties.emplace_back("os_language", language);
    return properties;
}

void StartAnalyticsSessionFor(CD3DApplication* app)
{
    std::string appName = app->GetProductName();
    for (char& c : appName)
        if (c == ' ')
            c = '_';

    const std::pair<std::string, bool> id = GetClientGuid();
    // Without an identifier no client is made and the session count is left alone; the null
    // m_pAnalytics then silences the later senders.
    if (id.first.empty())
        return;
    app->m_pAnalytics = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), id.second, id.first);
    GoogleAnalytics4& client = *app->m_pAnalytics;

    client.SetAppName(appName);
    const std::string hash = app->GetBuildHash();
    const size_t underscore = hash.rfind('_');
    // Version "1.2" with hash "main_ab12" gives "1.2.ab12"; a hash without an underscore is
    // appended whole.
    const std::string version
        = app->GetVersion() + "." + (underscore == std::string::npos ? hash : hash.substr(underscore + 1));
    client.SetAppVersion(version);
    client.SetScreenResolution(
        FormatString("%ux%u", unsigned(app->m_BackBufferDesc.Width), unsigned(app->m_BackBufferDesc.Height)));
    const std::string language = app->GetLanguage();
    client.SetUserLanguage(language);

    client.SetUserProperty("app_name", appName);
    client.SetUserProperty("app_version", version);
    client.SetUserProperty("language", language);
    client.SetUserProperty("is_wallpaper", app->m_bWallpaperMode ? "True" : "False");
    client.SetUserProperty("screen_count", FormatString("%u", unsigned(app->m_dwNumMonitors)));
    // The second bound keeps the index inside the monitor table. Numbering starts at the second
    // screen: "screen_size", then "screen_size2", "screen_size3".
    for (DWORD i = 0; i < app->m_dwNumMonitors && i < MaxMonitors; ++i) {
        const MonitorInfo& monitor = app->m_Monitors[i];
        client.SetUserProperty(i == 0 ? std::string("screen_size") : FormatString("screen_size%i", int(i + 1)),
            FormatString("%ix%i", monitor.right - monitor.left, monitor.bottom - monitor.top));
    }
    for (const auto& [name, value] : CollectSystemAnalyticsProperties())
        client.SetUserProperty(name, value);

    app->m_strScreenName = appName + "/" + (app->m_bWallpaperMode ? "Wallpaper" : "Screensaver");
    const double now = app->m_pAppTimer ? app->m_pAppTimer->GetTime() : 0.0;
    // The timer counts seconds and the event milliseconds, so 2.5 is sent as 2500.
    client.SendTiming(int(now * 1000.0));
    client.SendScreenView(app->m_strScreenName);
    // The main loop measures its heartbeat from here, so the first one falls due more than 300
    // seconds after this.
    app->m_fLastHeartbeat = float(now);
}

namespace {

class CAnalyticsSession final : public CAnalyticsServices {
public:
    void StartAnalyticsSession(CD3DApplication* app) override { StartAnalyticsSessionFor(app); }
};

} // namespace

CAnalyticsServices* GetAnalyticsSessionServices()
{
    static CAnalyticsSession services;
    return &services;
}

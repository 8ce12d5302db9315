// Anonymous usage analytics: fire-and-forget HTTP requests through WinInet
// (HttpRequest) and the client that builds each event as a request of the
// Google Analytics 4 measurement protocol (GoogleAnalytics4).
#pragma once

#include <windows.h>
#include <wininet.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Where the events go, from values under the maker's key with defaults:
// "AnalyticsMeasurementId" (G-PX3HNV5170), "AnalyticsCollectorHost" (the
// maker's placeholder collector) and "AnalyticsOrigin" (the maker's web site
// origin of the "Origin" header).
struct AnalyticsSettings {
    std::string measurementId;
    std::string collectorHost;
    std::string origin;
};
AnalyticsSettings ReadAnalyticsSettings();

// Sends requests in WinInet's asynchronous mode and never waits for them:
// each request's record (its handle and a copy of its body) goes to WinInet
// as the context value, and the status callback closes the finished request
// and frees the record.
class HttpRequest {
public:
    HttpRequest(bool secure, const char* host, const char* headers, const std::string& userAgent);
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;
    // Closes the connection and the session; requests under way finish.
    ~HttpRequest();

    // True only when the request completed at once; a request under way
    // returns false with ERROR_IO_PENDING as the last error.
    bool Send(const char* verb, const char* path, const char* body, const char* referrer);
    bool Get(const char* path, const char* referrer);
    bool Post(const char* path);
    bool Head(const char* path, const char* referrer);

    // Replace the host name and the header block; null clears them (the host
    // then is "localhost").
    void SetHost(const char* host);
    void SetHeaders(const char* headers);
    const std::string& GetHeaders() const { return m_strHeaders; }
    DWORD GetLastErrorCode() const { return m_dwLastError; }

    // The server's port instead of 443 or 80 (0 goes back to those), and the
    // secure flag; set before the first send (tests reach a loopback server).
    void SetPort(INTERNET_PORT port) { m_nPort = port; }
    void SetSecure(bool secure) { m_bSecure = secure; }

    static void CALLBACK StatusCallback(
        HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information, DWORD length);

private:
    HINTERNET m_hSession = nullptr;
    HINTERNET m_hConnection = nullptr;
    HINTERNET m_hRequest = nullptr;
    DWORD m_dwLastError = 0;
    bool m_bSecure = true;
    bool m_bHasHost = false;
    std::string m_strHost;
    std::string m_strHeaders;
    std::string m_strUserAgent;
    INTERNET_PORT m_nPort = 0;
};

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other
// byte becomes "%" and two upper-case hexadecimal digits.
std::string UrlEncode(const std::string& text);

class GoogleAnalytics4 {
public:
    using Parameters = std::map<std::string, std::string>;

    GoogleAnalytics4(int sessionCount, bool firstVisit, const std::string& clientId);
    GoogleAnalytics4(const GoogleAnalytics4&) = delete;
    GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;
    // Sends "end" and does not wait for it.
    virtual ~GoogleAnalytics4();

    // An event without parameters; "supportSession" goes out as "page_view".
    void SendEvent(const std::string& name);
    void SendEventWithParameters(const std::string& name, Parameters parameters);
    // "page_view", then "ScreenView", with the screen as location and title.
    void SendScreenView(const std::string& screen);
    void SendTiming(int value);

    void SetScreenResolution(const std::string& resolution);
    void SetUserLanguage(const std::string& language);
    void SetAppName(const std::string& name);
    void SetAppVersion(const std::string& version);
    void SetUserProperty(const std::string& name, const std::string& value);
    std::string GetUserAgent();
    void BuildRequestHeaders();
    void Post(const std::string& path);

    // The transport (tests point it at a loopback server).
    HttpRequest& Transport() { return m_Request; }
    int GetSessionId() const { return m_nSessionId; }

private:
    HttpRequest m_Request;
    std::string m_strClientId;
    std::string m_strBaseQuery;
    std::string m_strScreenResolution;
    std::string m_strUserLanguage;
    std::string m_strAppVersion;
    std::string m_strAppName = "undefined";
    std::string m_strPageLocation;
    DWORD m_dwLastEventTime = 0;
    int m_nSessionCount = 0;
    int m_nSessionId = 0;
    int m_nHitCounter = 0;
    bool m_bFirstVisit = false;
    std::map<std::string, std::string> m_UserProperties;
    std::string m_strOrigin;
};

class CD3DApplication;
class CAnalyticsServices;
// Creates the application's client (unless the installation has no client
// id) and sends the opening events: the timing and the screen view.
void StartAnalyticsSessionFor(CD3DApplication* app);
// What the player registers with RegisterAnalyticsServices.
CAnalyticsServices* GetAnalyticsSessionServices();

// The user properties of the system: "os_version", "country" and
// "os_language", each left out when the system cannot tell.
std::vector<std::pair<std::string, std::string>> CollectSystemAnalyticsProperties();

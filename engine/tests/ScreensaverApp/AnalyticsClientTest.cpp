// The analytics client against a loopback collector: the request line, every
// query field in its order, the header block, the hit counter, first visit
// and session start flags, the page location of page views, the session the
// framework starts, the heartbeat, and a switched-off or id-less
// installation that sends nothing. Every request is redirected to the
// loopback server, which still sees the host and port the client chose.
#include "LoopbackHttpServer.h"
#include "TestScreensaverApp.h"
#include "wininet/wininet_internal.h"

#include <Engine/GoogleAnalytics4.h>

#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The text is a std::string rather than a char pointer so that a row can carry a zero byte inside
// it.
struct UrlEncodeCase {
    const char* name;
    std::string text;
    const char* expected;
};

class UrlEncoding : public ::testing::TestWithParam<UrlEncodeCase> { };

TEST_P(UrlEncoding, PercentEncodesAllButUnreservedBytes)
{
    EXPECT_EQ(UrlEncode(GetParam().text), GetParam().expected);
}

// The rows hold one rule: letters, digits and - . _ ~ pass unchanged, and another byte becomes a
// percent sign with two upper-case hex digits. Bytes are encoded singly, so the two bytes of a
// UTF-8 letter give two groups, and a space gives %20, not a plus sign. "ZeroByte" passes its
// length 3, because a string built from the bare literal would end at the zero and hold only "a".
const UrlEncodeCase urlEncodeCases[] = {
    { "Utf8Letter", "\xC3\xA9", "%C3%A9" },
    { "Resolution", "1920x1080", "1920x1080" },
    { "Version", "10.0.19045", "10.0.19045" },
    { "ScreenName", "My_Saver/Screensaver", "My_Saver%2FScreensaver" },
    { "Unreserved", "a-b.c_d~e", "a-b.c_d~e" },
    { "SpaceAndSigns", "a b&c=d+e%", "a%20b%26c%3Dd%2Be%25" },
    { "ZeroByte", std::string("a\0b", 3), "a%00b" },
    { "Empty", "", "" },
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UrlEncoding, ::testing::ValuesIn(urlEncodeCases),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback collector configured under the maker's key.
class Collector : public RegistryTest {
protected:
    // The redirect needs the server's port, which is known here because the server is a member and
    // is constructed before SetUp runs.
    void SetUp() override
    {
        RegistryTest::SetUp();
        SetMakerValue("AnalyticsMeasurementId", "G-TEST000001");
        SetMakerValue("AnalyticsCollectorHost", "collector.test");
        SetMakerValue("AnalyticsOrigin", "https://www.maker.test");
        platform::wininet::testing::SetLoopbackRedirect(server.port);
    }
    // The redirect is taken away while the server still exists; the member is destroyed only with
    // the fixture, after TearDown.
    void TearDown() override
    {
        platform::wininet::testing::SetLoopbackRedirect(0);
        RegistryTest::TearDown();
    }

    // The values stay percent-encoded, so the tests compare with texts such as "a%20b", not "a b".
    static Fields Query(const LoopbackHttpServer::Request& request) { return request.QueryFields(); }
    // Order and repeated keys are kept, so comparing the result with a list also finds a misplaced
    // or doubled field.
    static std::vector<std::string> Keys(const Fields& fields)
    {
        std::vector<std::string> keys;
        for (const auto& field : fields)
            keys.push_back(field.first);
        return keys;
    }
    // The first match counts. "<absent>" tells a field that was not sent from one sent empty: in
    // ParametersGoToTheirKeys "ep.empty" gives "" while "sr" gives "<absent>".
    static std::string Value(const Fields& fields, const std::string& key)
    {
        for (const auto& field : fields)
            if (field.first == key)
                return field.second;
        return "<absent>";
    }
    // Empty text fails, and so does Value's "<absent>", so one check covers both a missing and a
    // malformed number.
    static bool Digits(const std::string& text)
    {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    }

    LoopbackHttpServer server;
};

// Three sending calls and the destructor make five requests: timing, page_view and ScreenView from
// the one screen view, page_view for "supportSession", then "end". The checks below index them in
// that order.
TEST_F(Collector, EventsGoOutAsMeasurementRequestsWithEveryField)
{
    // Kept outside the block because the sid fields are compared after the client is gone.
    int sessionId = 0;
    {
        // The 5 comes back as "sct" in each request, and true allows the "_fv" flag, which only
        // the first hit carries.
        GoogleAnalytics4 client(5, true, "CLIENT-ID");
        sessionId = client.GetSessionId();
        client.SetScreenResolution("1920x1080");
        client.SetUserLanguage("en");
        client.SetAppName("My_Saver");
        client.SetAppVersion("1.2.15.abc");
        // These two show how a property's value picks its key: the number "2" goes out as
        // "upn.screen_count", the text "False" as "up.is_wallpaper".
        client.SetUserProperty("screen_count", "2");
        client.SetUserProperty("is_wallpaper", "False");
        client.SendTiming(1234);
        client.SendScreenView("My_Saver/Screensaver");
        client.SendEvent("supportSession");
    } // the destructor sends "end"

    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(5);
    // A fatal check, since the code below reads requests[0] to requests[4].
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_GE(sessionId, 0);
    EXPECT_LE(sessionId, 1000000000);
    const std::string sid = std::to_string(sessionId);

    for (const LoopbackHttpServer::Request& r : requests) {
        EXPECT_EQ(r.method, "POST");
        // With start position 0, rfind can match only at the very beginning, so a result of 0
        // means the target starts with exactly this text, base fields in this order.
        EXPECT_EQ(r.target.rfind("/g/collect?v=2&tid=G-TEST000001&cid=CLIENT-ID&seg=1&sr=1920x1080&ul=en&", 0), 0u)
            << r.target;
        EXPECT_EQ(r.Header("Host"), "collector.test:443") << "secure, on the HTTPS port";
        EXPECT_EQ(r.Header("User-Agent"), "My_Saver/1.2.15.abc");
        // The data travels in the query alone, so the POST has an empty body and says so.
        EXPECT_EQ(r.Header("Content-Length"), "0");
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.Header("Origin"), "https://www.maker.test");
        EXPECT_EQ(r.Header("sec-fetch-site"), "cross-site");
        EXPECT_EQ(r.Header("sec-fetch-mode"), "no-cors");
        EXPECT_EQ(r.Header("sec-fetch-dest"), "empty");
        EXPECT_EQ(r.Header("Connection"), "close");
        EXPECT_EQ(r.Header("Referer"), "Application");
        EXPECT_EQ(r.body, "");
        const Fields fields = Query(r);
        EXPECT_TRUE(Digits(Value(fields, "_p")));
        // The number must stay below 2 to the power 31. It is read as 64 bits so that a larger one
        // fails the comparison instead of overflowing an int.
        EXPECT_LT(std::stoll(Value(fields, "_p")), 2147483648LL);
        EXPECT_EQ(Value(fields, "sct"), "5");
        EXPECT_EQ(Value(fields, "up.app_name"), "My_Saver");
        EXPECT_EQ(Value(fields, "up.app_version"), "1.2.15.abc");
        EXPECT_EQ(Value(fields, "up.is_wallpaper"), "False");
        EXPECT_EQ(Value(fields, "upn.screen_count"), "2");
    }

    // The first event of a first run: the fields in key order after the base.
    const Fields timing = Query(requests[0]);
    // After "ul" the keys follow byte order: an underscore sorts before lower-case letters, "_s"
    // before the longer "_ss", and the "up." keys before "upn." because a dot sorts before "n".
    EXPECT_EQ(Keys(timing),
        (std::vector<std::string> { "v", "tid", "cid", "seg", "sr", "ul", "_et", "_fv", "_p", "_s", "_ss", "en",
            "epn.value", "sct", "sid", "up.app_name", "up.app_version", "up.is_wallpaper", "upn.screen_count" }));
    EXPECT_EQ(Value(timing, "en"), "timing");
    EXPECT_EQ(Value(timing, "epn.value"), "1234");
    // Needs both the constructor's true and the first hit; the second hit below no longer has it.
    EXPECT_EQ(Value(timing, "_fv"), "1");
    EXPECT_EQ(Value(timing, "_ss"), "1");
    EXPECT_EQ(Value(timing, "_s"), "1");
    EXPECT_EQ(Value(timing, "sid"), sid);
    EXPECT_TRUE(Digits(Value(timing, "_et")));

    // The screen view's page view: the location as dl and dt, no session id
    // or engagement time, and the second hit carries no first-visit or
    // session-start flag.
    const Fields pageView = Query(requests[1]);
    EXPECT_EQ(Value(pageView, "en"), "page_view");
    EXPECT_EQ(Value(pageView, "_s"), "2");
    EXPECT_EQ(Value(pageView, "_ss"), "<absent>");
    EXPECT_EQ(Value(pageView, "_fv"), "<absent>");
    // The slash is encoded once. A second pass over the encoded text would turn %2F into %252F.
    EXPECT_EQ(Value(pageView, "dl"), "My_Saver%2FScreensaver");
    EXPECT_EQ(Value(pageView, "dt"), "My_Saver%2FScreensaver");
    EXPECT_EQ(Value(pageView, "sid"), "<absent>");
    EXPECT_EQ(Value(pageView, "_et"), "<absent>");
    EXPECT_EQ(Value(pageView, "ep.page_location"), "<absent>");

    // SendScreenView's second hit: it repeats the location as event parameters beside "dl", and
    // has the session id and engagement time that its page view leaves out.
    const Fields screenView = Query(requests[2]);
    EXPECT_EQ(Value(screenView, "en"), "ScreenView");
    EXPECT_EQ(Value(screenView, "_s"), "3");
    EXPECT_EQ(Value(screenView, "ep.page_location"), "My_Saver%2FScreensaver");
    EXPECT_EQ(Value(screenView, "ep.page_title"), "My_Saver%2FScreensaver");
    EXPECT_EQ(Value(screenView, "dl"), "My_Saver%2FScreensaver");
    EXPECT_EQ(Value(screenView, "sid"), sid);
    EXPECT_TRUE(Digits(Value(screenView, "_et")));

    // "supportSession" goes out as a page view of the remembered location.
    const Fields heartbeat = Query(requests[3]);
    EXPECT_EQ(Value(heartbeat, "en"), "page_view");
    EXPECT_EQ(Value(heartbeat, "dl"), "My_Saver%2FScreensaver");
    EXPECT_EQ(Value(heartbeat, "sid"), "<absent>");

    const Fields end = Query(requests[4]);
    EXPECT_EQ(Value(end, "en"), "end");
    // The hit counter includes page views: timing 1, page_view 2, ScreenView 3, the heartbeat's
    // page_view 4, end 5.
    EXPECT_EQ(Value(end, "_s"), "5");
    EXPECT_EQ(Value(end, "sid"), sid);
    EXPECT_TRUE(Digits(Value(end, "_et")));
}

TEST_F(Collector, ParametersGoToTheirKeys)
{
    {
        GoogleAnalytics4 client(1, false, "ID");
        // The value decides the prefix: "12" is all digits and goes to "epn.", while "a b", the
        // empty text and "12a" go to "ep.".
        client.SendEventWithParameters("custom",
            { { "debug_mode", "false" }, { "count", "12" }, { "label", "a b" }, { "empty", "" }, { "mixed", "12a" } });
    }
    // The second request is the destructor's "end"; only the first one is examined, so one is
    // enough to go on.
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(2);
    ASSERT_GE(requests.size(), 1u);
    const Fields fields = Query(requests[0]);
    EXPECT_EQ(Value(fields, "_dbg"), "1");
    EXPECT_EQ(Value(fields, "epn.count"), "12");
    EXPECT_EQ(Value(fields, "ep.label"), "a%20b");
    EXPECT_EQ(Value(fields, "ep.empty"), "");
    EXPECT_EQ(Value(fields, "ep.mixed"), "12a");
    EXPECT_EQ(Value(fields, "_fv"), "<absent>") << "not the installation's first visit";
    EXPECT_EQ(Value(fields, "tid"), "G-TEST000001");
    // No resolution was set on this client, and an unset base field is left out rather than sent
    // empty.
    EXPECT_EQ(Value(fields, "sr"), "<absent>");
    EXPECT_EQ(Value(fields, "dl"), "<absent>") << "no page view yet";
}

TEST_F(Collector, DefaultsNameThePlaceholderCollector)
{
    // The values written by SetUp must go first, or they would be read in place of the built-in
    // defaults.
    ClearKeys();
    const AnalyticsSettings settings = ReadAnalyticsSettings();
    EXPECT_EQ(settings.measurementId, "G-PX3HNV5170");
    EXPECT_EQ(settings.collectorHost, "analytics.quorvex.example");
    EXPECT_EQ(settings.origin, "https://www.quorvex.example");
}

// The application side: the session start and the heartbeat.
class AnalyticsApp : public TestScreensaverApp {
public:
    using CD3DApplication::SendAnalyticsEvent;
    using CD3DApplication::SendAnalyticsScreenView;
};

TEST_F(Collector, SessionStartSendsTimingAndScreenViewWithTheApplicationsProperties)
{
    {
        AnalyticsApp app;
        // The back buffer and the monitors get different sizes so that a mix-up shows: 1280x720
        // must arrive as "sr", the monitors' sizes as "up.screen_size" and "up.screen_size2".
        app.m_BackBufferDesc.Width = 1280;
        app.m_BackBufferDesc.Height = 720;
        app.m_dwNumMonitors = 2;
        app.m_Monitors[0].right = 1920;
        app.m_Monitors[0].bottom = 1080;
        // The second monitor lies to the right of the first, so its width is right minus left,
        // 3200 - 1920 = 1280; taking "right" alone would give 3200.
        app.m_Monitors[1].left = 1920;
        app.m_Monitors[1].right = 3200;
        app.m_Monitors[1].bottom = 1024;
        StartAnalyticsSessionFor(&app);
        ASSERT_NE(app.m_pAnalytics, nullptr);

        // Rebuilds the name the session start is expected to use, with blanks turned into
        // underscores.
        std::string name = app.GetProductName();
        for (char& c : name)
            if (c == ' ')
                c = '_';
        EXPECT_EQ(app.m_strScreenName, name + "/Screensaver");
        app.SendAnalyticsEvent("supportSession");
        app.SendAnalyticsScreenView(app.m_strScreenName);

        // Three requests come from the session start, one from the heartbeat and two from the
        // second screen view. The client is still alive, so there is no "end" yet.
        const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(6);
        ASSERT_EQ(requests.size(), 6u);
        const Fields timing = Query(requests[0]);
        EXPECT_EQ(Value(timing, "en"), "timing");
        EXPECT_EQ(Value(timing, "_fv"), "1") << "the id was created in this run";
        EXPECT_EQ(Value(timing, "sct"), "1");
        // 32 hex digits and 4 hyphens, the length of a newly made id.
        EXPECT_EQ(Value(timing, "cid").size(), 36u);
        EXPECT_EQ(Value(timing, "sr"), "1280x720");
        EXPECT_EQ(Value(timing, "ul"), app.GetLanguage());
        EXPECT_EQ(Value(timing, "up.app_name"), UrlEncode(name));
        EXPECT_EQ(Value(timing, "up.is_wallpaper"), "False");
        EXPECT_EQ(Value(timing, "upn.screen_count"), "2");
        EXPECT_EQ(Value(timing, "up.screen_size"), "1920x1080");
        EXPECT_EQ(Value(timing, "up.screen_size2"), "1280x1024");
        EXPECT_EQ(Value(timing, "up.language"), app.GetLanguage());
        EXPECT_EQ(Value(Query(requests[1]), "en"), "page_view");
        EXPECT_EQ(Value(Query(requests[2]), "en"), "ScreenView");
        EXPECT_EQ(Value(Query(requests[3]), "en"), "page_view");
        EXPECT_EQ(Value(Query(requests[4]), "en"), "page_view");
        EXPECT_EQ(Value(Query(requests[5]), "en"), "ScreenView");
    }
    // The application's end releases the client, which sends "end".
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(7);
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(Value(Query(requests[6]), "en"), "end");

    std::string count;
    // The stored count must agree with the "sct" of 1 that was sent.
    ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "SessionCount", count, true);
    EXPECT_EQ(count, "1");
}

TEST_F(Collector, AnInstallationWithoutAClientIdSendsNothing)
{
    // An empty value is a stored id, not a missing one: GetClientGuid hands it back unchanged, so
    // no new id is made and the session start creates no client.
    SetMakerValue("ClientGuid", "");
    {
        AnalyticsApp app;
        StartAnalyticsSessionFor(&app);
        EXPECT_EQ(app.m_pAnalytics, nullptr);
        // Both calls must do nothing when the application has no client.
        app.SendAnalyticsEvent("supportSession");
        app.SendAnalyticsScreenView("x");
    }
    // That nothing was sent can only be shown by waiting a while. The wait comes after the block,
    // so a message sent at the application's end would be caught too.
    EXPECT_TRUE(server.WaitForRequests(1, std::chrono::milliseconds(500)).empty());
}

} // namespace

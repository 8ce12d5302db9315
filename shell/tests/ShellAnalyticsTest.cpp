// The settings program's usage report against a loopback collector: the
// screen view with the machine's properties when the dialog opens, the
// button's event on the same client, the session counter, and a switched-off
// installation that sends nothing.
#include "LoopbackHttpServer.h"
#include "ShellAnalytics.h"
#include "ShellTestSupport.h"
#include "wininet/wininet_internal.h"

#include <Engine/WinHelpers.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each test runs the real sending code with its traffic turned to a server in this process, then
// reads what arrived. The analytics client lives outside the fixture and has to be released
// between tests.
class ShellAnalyticsTest : public ShellSandbox {
protected:
    void SetUp() override
    {
        ShellSandbox::SetUp();
        // These values are stored before any test creates a client, so the client finds them when
        // it starts.
        SetMakerValue("AnalyticsMeasurementId", "G-TEST000002");
        SetMakerValue("AnalyticsCollectorHost", "collector.test");
        SetMakerValue("AnalyticsOrigin", "https://www.maker.test");
        platform::wininet::testing::SetLoopbackRedirect(server.port);
    }
    void TearDown() override
    {
        // The client goes first, while the redirect still stands and the server still listens, so
        // a closing request such as its "end" event reaches the loopback server and not the
        // collector's host name.
        ReleaseShellAnalytics();
        platform::wininet::testing::SetLoopbackRedirect(0);
        ShellSandbox::TearDown();
    }
    static void SetMakerValue(const char* name, const std::string& value)
    {
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", name, value, true);
    }
    static std::string MakerValue(const char* name)
    {
        // A missing value leaves this text as it is, so a test can tell "never written" from an
        // empty value.
        std::string value = "<missing>";
        ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", name, value, true);
        return value;
    }
    // A machine with two monitors of 1920 x 1080 and 1280 x 1024.
    const SettingsDialogData& TwoMonitors()
    {
        data.m_MonitorCount = 2;
        data.m_Monitors[0].rect = { 0, 0, 1920, 1080 };
        data.m_Monitors[1].rect = { 1920, 0, 3200, 1024 };
        return data;
    }

    // Filled by TwoMonitors and not by an enumeration, so the reported sizes do not depend on the
    // machine.
    SettingsDialogData data;

    // A member is constructed before SetUp runs, so its port is known when the redirect is set.
    LoopbackHttpServer server;
};

TEST_F(ShellAnalyticsTest, OpeningTheDialogSendsTheSettingsScreenViewWithTheMachine)
{
    BuildAnalyticsUserProperties(TwoMonitors());
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(2);
    // Must stop the test on a mismatch: names below has two entries, and a third request would
    // index past its end.
    ASSERT_EQ(requests.size(), 2u);

    // "sr" is the real screen of the machine running the test, while screen_size comes from the
    // made-up monitors, so the two may differ.
    const std::string resolution = std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x"
        + std::to_string(GetSystemMetrics(SM_CYSCREEN));
    const char* names[] = { "page_view", "ScreenView" };
    for (size_t i = 0; i < requests.size(); ++i) {
        const LoopbackHttpServer::Request& fields = requests[i];
        EXPECT_EQ(fields.QueryValue("en"), names[i]);
        EXPECT_EQ(fields.QueryValue("tid"), "G-TEST000002");
        // The client's id is compared with the stored one, so the id sent must be the one kept in
        // the registry.
        EXPECT_EQ(fields.QueryValue("cid"), MakerValue("ClientGuid"));
        EXPECT_EQ(fields.QueryValue("sr"), resolution);
        // QueryValue gives the text still encoded, so the slash appears as %2F.
        EXPECT_EQ(fields.QueryValue("dl"), "Aerolume_Aircraft%2FSettings");
        EXPECT_EQ(fields.QueryValue("dt"), "Aerolume_Aircraft%2FSettings");
        EXPECT_EQ(fields.QueryValue("up.app_name"), "Aerolume_Aircraft");
        EXPECT_EQ(fields.QueryValue("up.app_version"), "1.2.15");
        // The count is sent as a number, with the prefix "upn.", and the texts with "up.".
        EXPECT_EQ(fields.QueryValue("upn.screen_count"), "2");
        EXPECT_EQ(fields.QueryValue("up.screen_size"), "1920x1080");
        EXPECT_EQ(fields.QueryValue("up.screen_size2"), "1280x1024");
        // No language is stored by this test, so only the presence of the field is checked.
        EXPECT_NE(fields.QueryValue("up.language"), "<absent>");
        EXPECT_EQ(fields.QueryValue("sct"), "1");
        EXPECT_EQ(requests[i].Header("User-Agent"), "Aerolume_Aircraft/1.2.15");
    }
    EXPECT_EQ(MakerValue("SessionCount"), "1");
}

TEST_F(ShellAnalyticsTest, TheButtonsEventGoesOutOnTheRunningClient)
{
    // Without a client the event is dropped and not kept for later: the first two requests after
    // the client starts are its screen view.
    SendShellAnalyticsEvent("VisitWebsiteClicked");
    EXPECT_TRUE(server.WaitForRequests(1, std::chrono::milliseconds(300)).empty()) << "no client yet";

    BuildAnalyticsUserProperties(TwoMonitors());
    SendShellAnalyticsEvent("VisitWebsiteClicked");
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(3);
    // Two requests of the screen view and one for the button make three, so the button's event is
    // at index 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].QueryValue("en"), "VisitWebsiteClicked");
}

TEST_F(ShellAnalyticsTest, EveryOpeningStartsANewSession)
{
    BuildAnalyticsUserProperties(TwoMonitors());
    // The second call replaces the running client, which ends the first session and raises the
    // stored counter to 2.
    BuildAnalyticsUserProperties(TwoMonitors());
    // Two screen views of two requests each, and the first client's "end".
    const std::vector<LoopbackHttpServer::Request> requests = server.WaitForRequests(5);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(MakerValue("SessionCount"), "2");
    int secondSession = 0;
    // Counts by session number and not by position, so it does not matter where the first client's
    // "end" arrives. That request does not carry session 2, which leaves the two of the second
    // screen view.
    for (const auto& request : requests)
        if (request.QueryValue("sct") == "2")
            ++secondSession;
    EXPECT_EQ(secondSession, 2);
}

TEST_F(ShellAnalyticsTest, SwitchedOffSendsNothing)
{
    // Has to be stored before the first call, which would otherwise start a client.
    SetMakerValue("DisableAnalytics", "1");
    BuildAnalyticsUserProperties(TwoMonitors());
    SendShellAnalyticsEvent("VisitWebsiteClicked");
    // Nothing is expected, so the wait is bounded at 500 ms; a longer limit would only slow the
    // test.
    EXPECT_TRUE(server.WaitForRequests(1, std::chrono::milliseconds(500)).empty());
    // The session counter is not even created, so a switched-off installation leaves no count
    // behind.
    EXPECT_EQ(MakerValue("SessionCount"), "<missing>");
}

} // namespace

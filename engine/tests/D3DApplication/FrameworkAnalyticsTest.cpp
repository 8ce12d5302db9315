// Device creation starts the analytics session through the registered
// services unless the administrator switched analytics off: the opening
// events reach a loopback collector, or nothing does.
#include "LoopbackHttpServer.h"
#include "TestApplication.h"
#include "wininet/wininet_internal.h"

#include <Engine/GoogleAnalytics4.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/WinHelpers.h>

#include <gtest/gtest.h>

namespace {

struct SwitchCase {
    const char* name;
    bool writeDisable;
    DWORD disableType;
    size_t expectedRequests;
};

class AnalyticsOnCreation : public ::testing::TestWithParam<SwitchCase> {
protected:
    void SetUp() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
        WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "AnalyticsCollectorHost", "collector.test", true);
        platform::wininet::testing::SetLoopbackRedirect(server.port);
        RegisterAnalyticsServices(GetAnalyticsSessionServices());
    }
    void TearDown() override
    {
        RegisterAnalyticsServices(nullptr);
        platform::wininet::testing::SetLoopbackRedirect(0);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
    }
    LoopbackHttpServer server;
};

TEST_P(AnalyticsOnCreation, SendsTheOpeningEventsUnlessSwitchedOff)
{
    const SwitchCase& c = GetParam();
    if (c.writeDisable) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex", 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const BYTE data[4] = { '0', 0, 0, 0 };
        RegSetValueExA(key, "DisableAnalytics", 0, c.disableType, data, c.disableType == REG_SZ ? 2 : 4);
        RegCloseKey(key);
    }
    {
        TestApplication app;
        ASSERT_EQ(app.Create(nullptr), S_OK);
        EXPECT_EQ(app.m_pAnalytics != nullptr, c.expectedRequests > 0);
        const auto requests
            = server.WaitForRequests(c.expectedRequests, std::chrono::milliseconds(c.expectedRequests ? 20000 : 500));
        ASSERT_EQ(requests.size(), c.expectedRequests);
        const char* events[] = { "en=timing", "en=page_view", "en=ScreenView" };
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].target.find(events[i]), std::string::npos) << requests[i].target;
            EXPECT_EQ(requests[i].Header("Host"), "collector.test:443");
        }
    }
}

const SwitchCase switchCases[] = {
    { "NoSwitch", false, REG_NONE, 3 },
    { "TextSwitchHoldingZero", true, REG_SZ, 0 },
    { "DwordSwitchDoesNotCount", true, REG_DWORD, 3 },
};

INSTANTIATE_TEST_SUITE_P(Cases, AnalyticsOnCreation, ::testing::ValuesIn(switchCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The framework's arithmetic and parsing: the aspect-keeping copy rectangle,
// the frame limiter, frame limits by refresh rate, the testing switch, the
// mode order and the heartbeat choice.
#include <Engine/D3DApplication.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct AspectCase {
    const char* name;
    UINT ws, hs, wd, hd;
    RECT expected;
};

class AspectSourceRectTest : public testing::TestWithParam<AspectCase> { };

TEST_P(AspectSourceRectTest, CutsTheCentredPartWithTheTargetsProportions)
{
    const AspectCase& c = GetParam();
    const RECT r = AspectSourceRect(c.ws, c.hs, c.wd, c.hd);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
}

INSTANTIATE_TEST_SUITE_P(Frames, AspectSourceRectTest,
    testing::Values(AspectCase { "WideToSquarish", 1920, 1080, 1280, 1024, { 285, 0, 1635, 1080 } },
        AspectCase { "SquarishToWide", 1280, 1024, 1920, 1080, { 0, 152, 1280, 872 } },
        AspectCase { "EqualRatiosCopyAll", 1920, 1080, 1280, 720, { 0, 0, 1920, 1080 } },
        AspectCase { "SameSize", 800, 600, 800, 600, { 0, 0, 800, 600 } },
        AspectCase { "PortraitTarget", 1600, 900, 900, 1600, { 546, 0, 1052, 900 } }),
    [](const testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.name); });

struct RefreshCase {
    DWORD hz;
    float limit;
};

class FrameLimitTest : public testing::TestWithParam<RefreshCase> { };

TEST_P(FrameLimitTest, MultiplesOf25Get25OthersGet30)
{
    EXPECT_EQ(FrameRateLimitForRefresh(GetParam().hz), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(Monitors, FrameLimitTest,
    testing::Values(RefreshCase { 75, 25 }, RefreshCase { 60, 30 }, RefreshCase { 100, 25 }, RefreshCase { 144, 30 },
        RefreshCase { 50, 25 }, RefreshCase { 0, 25 }),
    [](const testing::TestParamInfo<RefreshCase>& info) { return std::to_string(info.param.hz) + "Hz"; });

struct SwitchCase {
    const char* name;
    std::string commandLine;
    bool on;
    int shots, delay, interval;
};

class TestingSwitchTest : public testing::TestWithParam<SwitchCase> { };

TEST_P(TestingSwitchTest, ReadsThreeNumbersOrLeavesTheModeOff)
{
    const SwitchCase& c = GetParam();
    int shots = -1, delay = -1, interval = -1;
    ASSERT_EQ(ParseTestingSwitch(c.commandLine, &shots, &delay, &interval), c.on);
    if (c.on) {
        EXPECT_EQ(shots, c.shots);
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(interval, c.interval);
    } else {
        EXPECT_EQ(shots, -1) << "a refused switch must not write its numbers";
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, TestingSwitchTest,
    testing::Values(SwitchCase { "BetweenOtherWords", "/s /TESTINGMODE=3,10,5 /x", true, 3, 10, 5 },
        SwitchCase { "Alone", "/TESTINGMODE=0,0,0", true, 0, 0, 0 },
        SwitchCase { "TwoNumbers", "/s /TESTINGMODE=3,10", false, 0, 0, 0 },
        SwitchCase { "Absent", "/s", false, 0, 0, 0 }, SwitchCase { "Empty", "", false, 0, 0, 0 },
        SwitchCase { "LargestInt", "/TESTINGMODE=2147483647,1,1", true, 2147483647, 1, 1 },
        SwitchCase { "TooLargeForInt", "/TESTINGMODE=2147483648,1,1", false, 0, 0, 0 },
        SwitchCase { "HugeNumber", "/TESTINGMODE=1,99999999999999999999999,1", false, 0, 0, 0 },
        SwitchCase { "Negative", "/TESTINGMODE=-1,2,3", false, 0, 0, 0 },
        // The first place where three numbers follow counts.
        SwitchCase { "FirstCompleteSwitch", "/TESTINGMODE=1,2 /TESTINGMODE=4,5,6 /TESTINGMODE=7,8,9", true, 4, 5, 6 },
        SwitchCase { "NumbersRightAfterTheSwitch", "/TESTINGMODE= 1,2,3", false, 0, 0, 0 },
        SwitchCase { "TextAfterTheNumbers", "x/TESTINGMODE=1,2,3x", true, 1, 2, 3 },
        // Command lines of any length: tens of thousands of digits end the
        // reading with a refusal, leading zeros count for nothing.
        SwitchCase { "TensOfThousandsOfDigits", "/TESTINGMODE=1,5," + std::string(40000, '7'), false, 0, 0, 0 },
        SwitchCase {
            "TensOfThousandsOfLeadingZeros", "/TESTINGMODE=" + std::string(40000, '0') + "3,4,5", true, 3, 4, 5 },
        SwitchCase { "LongLineWithoutTheSwitch", std::string(100000, '/'), false, 0, 0, 0 }),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(CompareDisplayModes, OrdersByWidthHeightThenFormatDescending)
{
    const D3DDISPLAYMODE narrow { 640, 480, 60, D3DFMT_X8R8G8B8 };
    const D3DDISPLAYMODE wide { 800, 480, 60, D3DFMT_R5G6B5 };
    const D3DDISPLAYMODE tall { 640, 600, 60, D3DFMT_R5G6B5 };
    const D3DDISPLAYMODE narrow16 { 640, 480, 75, D3DFMT_R5G6B5 };
    EXPECT_LT(CompareDisplayModes(&narrow, &wide), 0);
    EXPECT_GT(CompareDisplayModes(&wide, &narrow), 0);
    EXPECT_LT(CompareDisplayModes(&narrow, &tall), 0);
    // R5G6B5 (23) sorts before X8R8G8B8 (22) at equal size.
    EXPECT_LT(CompareDisplayModes(&narrow16, &narrow), 0);
    // Refresh rates are not part of the order.
    const D3DDISPLAYMODE narrow75 { 640, 480, 75, D3DFMT_X8R8G8B8 };
    EXPECT_EQ(CompareDisplayModes(&narrow, &narrow75), 0);
}

TEST(FrameLimiter, CarriesTheRemainderSoTheAverageRateHolds)
{
    // Frames that take 1/20 s under a limit of 30 per second: each present is
    // late, and the carried remainder keeps the count at 30 per second over
    // the run instead of dropping to 20.
    const float limit = 30.0f;
    float limiterTime = 0.0f;
    int presents = 0;
    const float step = 0.001f;
    for (int ms = 0; ms < 10000; ++ms) {
        limiterTime += step;
        float carry = 0.0f;
        if (FrameDueStep(limiterTime, limit, &carry)) {
            ++presents;
            limiterTime = carry;
            EXPECT_LT(carry, 1.0f / limit);
        }
    }
    EXPECT_NEAR(presents, 300, 2);
}

TEST(FrameLimiter, NotDueBeforeTheInterval)
{
    float carry = -1.0f;
    EXPECT_FALSE(FrameDueStep(0.03f, 30.0f, &carry));
    EXPECT_EQ(carry, -1.0f);
    EXPECT_TRUE(FrameDueStep(0.05f, 30.0f, &carry));
    EXPECT_NEAR(carry, 0.05f - 1.0f / 30.0f, 1e-6f);
}

TEST(Heartbeat, EventBetween300And1800SecondsScreenViewAfter)
{
    EXPECT_EQ(ChooseHeartbeat(0.0f), HeartbeatAction::None);
    EXPECT_EQ(ChooseHeartbeat(300.0f), HeartbeatAction::None);
    EXPECT_EQ(ChooseHeartbeat(300.5f), HeartbeatAction::Event);
    EXPECT_EQ(ChooseHeartbeat(1800.0f), HeartbeatAction::Event);
    EXPECT_EQ(ChooseHeartbeat(1800.5f), HeartbeatAction::ScreenView);
}

} // namespace

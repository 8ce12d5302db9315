// Where the airplane generator starts clouds: ahead of the airplane on its
// route, spread across the flight direction and up or down; past the end of
// the route along its last direction; and along the warm-up track.
#include "FogCloudSupport.h"

#include "Airplane.h"
#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"

#include <Engine/Object.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using namespace fog_cloud_test;

class CloudGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        options.NewCloudCameraDistance = 3000;
        options.NewCloudPositionDispersionWidth = 2000;
        options.NewCloudPositionDispersionHeight = 150;
        generator.SetOptions(&options);
        std::srand(9);
    }
    // A straight route from `start` along `direction` (unit, horizontal)
    // over `length`, the airplane `distance` along it at height start.z.
    void Fly(const D3DXVECTOR3& start, const D3DXVECTOR3& direction, float length, float distance)
    {
        ASSERT_TRUE(airplane.GetRoute().BuildCustomPath({ start, start + direction * length }));
        airplane.SetDistance(distance);
        airplane.SetPosition(start + direction * distance);
        airplane.SetSpeed(80);
        generator.SetAirplane(&airplane);
    }
    TCloudParticleOptions options;
    Object body { "SC1_body" };
    Airplane airplane { "Main", &body, nullptr };
    CCloudAirplanePosGenerator generator;
};

struct Heading {
    const char* name;
    D3DXVECTOR3 direction;
};

const Heading kHeadings[] = {
    { "East", { 1, 0, 0 } },
    { "North", { 0, 1, 0 } },
    { "West", { -1, 0, 0 } },
    { "SouthWest", { -0.70710678f, -0.70710678f, 0 } },
};

class CloudGeneratorHeadings : public CloudGenerator, public ::testing::WithParamInterface<Heading> { };

// 3000 ahead along the route, at most 1000 to either side across it and at
// most 75 above or below the airplane's height.
TEST_P(CloudGeneratorHeadings, CloudsStartAheadSpreadAcrossTheFlight)
{
    const D3DXVECTOR3 d = GetParam().direction;
    const D3DXVECTOR3 start(500, -700, 320);
    Fly(start, d, 20000, 1200);
    const D3DXVECTOR3 ahead = start + d * (1200 + 3000);
    const D3DXVECTOR3 side(-d.y, d.x, 0);
    float widest = 0, highest = 0;
    for (int i = 0; i < 300; ++i) {
        const D3DXVECTOR3 offset = generator.GetNewCloudPosition() - ahead;
        const float along = D3DXVec3Dot(&offset, &d);
        const float across = D3DXVec3Dot(&offset, &side);
        EXPECT_NEAR(along, 0.0f, 0.05f);
        EXPECT_LE(std::fabs(across), 1000.0f + 0.05f);
        EXPECT_LE(std::fabs(offset.z), 75.0f + 1e-3f);
        widest = std::max(widest, std::fabs(across));
        highest = std::max(highest, std::fabs(offset.z));
    }
    EXPECT_GT(widest, 900.0f) << "the spread uses its whole width";
    EXPECT_GT(highest, 65.0f) << "the spread uses its whole height";
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudGeneratorHeadings, ::testing::ValuesIn(kHeadings),
    [](const ::testing::TestParamInfo<Heading>& info) { return std::string(info.param.name); });

TEST_F(CloudGenerator, WithoutSpreadTheCloudIsOnThePathAhead)
{
    options.NewCloudPositionDispersionWidth = 0;
    options.NewCloudPositionDispersionHeight = 0;
    Fly(D3DXVECTOR3(0, 0, 250), D3DXVECTOR3(0, 1, 0), 10000, 500);
    const D3DXVECTOR3 p = generator.GetNewCloudPosition();
    EXPECT_NEAR(p.x, 0.0f, 1e-3f);
    EXPECT_NEAR(p.y, 3500.0f, 1e-2f);
    EXPECT_NEAR(p.z, 250.0f, 1e-3f);
}

// 100 before the end of the route: 2900 beyond the end, straight on.
TEST_F(CloudGenerator, PastTheEndTheCloudGoesOnAlongTheLastDirection)
{
    options.NewCloudPositionDispersionWidth = 0;
    options.NewCloudPositionDispersionHeight = 0;
    const D3DXVECTOR3 a(0, 0, 300), b(1000, 0, 300), c(1000, 2000, 300);
    ASSERT_TRUE(airplane.GetRoute().BuildCustomPath({ a, b, c }));
    airplane.SetDistance(2900);
    airplane.SetPosition(D3DXVECTOR3(1000, 1900, 300));
    generator.SetAirplane(&airplane);
    const D3DXVECTOR3 p = generator.GetNewCloudPosition();
    EXPECT_NEAR(p.x, 1000.0f, 1e-2f);
    EXPECT_NEAR(p.y, 2000.0f + 2900.0f, 0.2f);
    EXPECT_NEAR(p.z, 300.0f, 1e-3f);
}

TEST_F(CloudGenerator, EachCloudWithAnAirplaneDrawsTwoRandomNumbers)
{
    Fly(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), 5000, 0);
    std::srand(21);
    std::rand();
    std::rand();
    const int third = std::rand();
    std::srand(21);
    generator.GetNewCloudPosition();
    EXPECT_EQ(std::rand(), third);
}

// Without an airplane every cloud starts at the origin and the random
// sequence is left alone.
TEST_F(CloudGenerator, WithoutAnAirplaneTheOriginAndNoRandomDraw)
{
    std::srand(21);
    const int first = std::rand();
    std::srand(21);
    EXPECT_EQ(generator.GetNewCloudPosition(), D3DXVECTOR3(0, 0, 0));
    EXPECT_EQ(std::rand(), first);
    // A warm-up begun without an airplane changes nothing of that.
    generator.BeginWarmUp(true, 60);
    EXPECT_TRUE(generator.IsWarmUp());
    EXPECT_EQ(generator.GetNewCloudPosition(), D3DXVECTOR3(0, 0, 0));
}

// The warm-up walks the approach line from half its travel behind the path
// start to the path start, then the path itself at the recorded speed.
TEST_F(CloudGenerator, TheWarmUpAnchorWalksTheApproachThenThePath)
{
    options.NewCloudPositionDispersionWidth = 0;
    options.NewCloudPositionDispersionHeight = 0;
    Fly(D3DXVECTOR3(100, 200, 300), D3DXVECTOR3(0, 1, 0), 20000, 0);
    generator.BeginWarmUp(true, 60);
    EXPECT_EQ(generator.GetPathStart(), D3DXVECTOR3(100, 200, 300));
    EXPECT_EQ(generator.GetStartDirection(), D3DXVECTOR3(0, 1, 0));
    EXPECT_FLOAT_EQ(generator.GetSpeed(), 80);

    struct Row {
        float time;
        D3DXVECTOR3 anchor;
    };
    // speed 80 x 60 s / 2 = 2400 units behind and ahead.
    const Row rows[] = {
        { 0, { 100, 200 - 2400, 300 } },
        { 15, { 100, 200 - 1200, 300 } },
        { 30, { 100, 200, 300 } },
        { 45, { 100, 200 + 1200, 300 } },
        { 60, { 100, 200 + 2400, 300 } },
    };
    for (const Row& row : rows) {
        generator.SetWarmUpTime(row.time);
        const D3DXVECTOR3 p = generator.GetNewCloudPosition();
        EXPECT_NEAR(p.x, row.anchor.x, 1e-2f) << "at " << row.time << " s";
        EXPECT_NEAR(p.y, row.anchor.y, 1e-2f) << "at " << row.time << " s";
        EXPECT_NEAR(p.z, row.anchor.z, 1e-3f) << "at " << row.time << " s";
    }

    generator.EndWarmUp();
    EXPECT_FALSE(generator.IsWarmUp());
    EXPECT_EQ(generator.GetWarmUpTime(), 0.0f);
    EXPECT_EQ(generator.GetWarmUpDuration(), 0.0f);
    EXPECT_NEAR(generator.GetNewCloudPosition().y, 200 + 3000, 1e-2f) << "back to clouds ahead";
}

} // namespace

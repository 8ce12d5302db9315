// Math helpers: ray and sphere tests, headings, angle interpolation, fast
// square roots, noise and the reference count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Engine/MathUtils.h"

namespace {

// As a float this rounds to slightly above pi, one reason the angle checks against it use a
// tolerance instead of exact equality.
constexpr float Pi = 3.14159265f;

TEST(MathRandom, ScalesTheCRuntimeGenerator)
{
    // min + rand() / 32767 * (max - min): 2 for rand() 0, 4 for 32767 (the
    // platform's generator, whose largest value is 32767).
    for (unsigned seed : { 1u, 7u, 12345u }) {
        std::srand(seed);
        int r = std::rand();
        // Seeding again replays the same sequence, so RandomFloat draws the very value held in r.
        // This works only while RandomFloat takes its value from the first rand() call it makes.
        std::srand(seed);
        EXPECT_FLOAT_EQ(RandomFloat(2.0f, 4.0f), 2.0f + static_cast<float>(r) / 32767.0f * 2.0f);
    }
    // The platform's generator keeps every draw inside the range.
    for (int i = 0; i < 10000; ++i) {
        float r = RandomFloat(2.0f, 4.0f);
        ASSERT_GE(r, 2.0f);
        ASSERT_LE(r, 4.0f);
    }
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
struct RayCase {
    const char* name;
    D3DXVECTOR3 origin, direction;
    bool hits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RayCase;
// without it a failure prints the raw bytes of the struct.
void PrintTo(const RayCase& c, std::ostream* os)
{
    *os << c.name;
}

// Against the unit box, Diagonal is inside all three slabs for t from 1 to 2. PassesBeside is
// inside x for t 1 to 2 but inside y for t -30 to -20, so the spans never overlap. In
// ParallelXOutsideXRange only the x slab can reject the ray.
const RayCase kRayCases[] = {
    { "InsidePointingAway", { 0.5f, 0.5f, 0.5f }, { 1, 1, 1 }, true },
    { "TowardsTheBox", { -5, 0.5f, 0.5f }, { 1, 0, 0 }, true },
    { "AwayFromTheBox", { -5, 0.5f, 0.5f }, { -1, 0, 0 }, false },
    { "ParallelOutsideSlab", { 0.5f, 5, 0.5f }, { 1, 0, 0 }, false },
    { "ParallelXOutsideXRange", { 5, 0.5f, 0.5f }, { 0, 1e-6f, 1 }, false },
    { "Diagonal", { -1, -1, -1 }, { 1, 1, 1 }, true },
    { "PassesBeside", { -1, 3, 0.5f }, { 1, 0.1f, 0 }, false },
};

class RayBox : public ::testing::TestWithParam<RayCase> { };

TEST_P(RayBox, SlabTest)
{
    D3DXVECTOR3 mn(0, 0, 0), mx(1, 1, 1);
    EXPECT_EQ(RayIntersectsBox(mn, mx, GetParam().origin, GetParam().direction), GetParam().hits);
}

INSTANTIATE_TEST_SUITE_P(Cases, RayBox, ::testing::ValuesIn(kRayCases),
    [](const ::testing::TestParamInfo<RayCase>& info) { return std::string(info.param.name); });

TEST(MathSphere, AxisAlignedAndOriented)
{
    D3DXVECTOR3 mn(0, 0, 0), mx(1, 1, 1);
    // The centre is exactly 1 from the face x = 1, so touching counts as a hit.
    EXPECT_TRUE(SphereIntersectsBox(mn, mx, 1.0f, D3DXVECTOR3(2, 0.5f, 0.5f)));
    EXPECT_FALSE(SphereIntersectsBox(mn, mx, 0.99f, D3DXVECTOR3(2, 0.5f, 0.5f)));
    EXPECT_TRUE(SphereIntersectsBox(mn, mx, 0.0f, D3DXVECTOR3(0.5f, 0.5f, 0.5f)));
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 10, 0, 0);
    // The moved box spans x 10 to 11, and the centre lies 0.4 beyond its face z = 1, within the
    // radius of 0.5.
    EXPECT_TRUE(SphereIntersectsOrientedBox(mn, mx, 0.5f, world, D3DXVECTOR3(10.5f, 0.5f, 1.4f)));
    EXPECT_FALSE(SphereIntersectsOrientedBox(mn, mx, 0.5f, world, D3DXVECTOR3(0.5f, 0.5f, 0.5f)));
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 2, 2, 2); // the radius shrinks in box space
    // Halving takes the centre to x = 2.25, a gap of 1.25 from the box. Radius 1 becomes 0.5 and
    // misses; radius 2.6 becomes 1.3 and reaches.
    EXPECT_FALSE(SphereIntersectsOrientedBox(mn, mx, 1.0f, scale, D3DXVECTOR3(4.5f, 1, 1)));
    EXPECT_TRUE(SphereIntersectsOrientedBox(mn, mx, 2.6f, scale, D3DXVECTOR3(4.5f, 1, 1)));
}

TEST(MathFrustum, PlaneSidesAndContainment)
{
    // Normal first, then the constant: x - 1 = 0, so the side is the sign of x - 1.
    const float plane[4] = { 1, 0, 0, -1 };
    EXPECT_EQ(PointPlaneSide(plane, D3DXVECTOR3(2, 0, 0)), 1);
    EXPECT_EQ(PointPlaneSide(plane, D3DXVECTOR3(1, 5, 5)), 0);
    EXPECT_EQ(PointPlaneSide(plane, D3DXVECTOR3(0, 0, 0)), -1);
    // Six planes of four floats with normals pointing inwards, enclosing -1 to 1 on each axis. At
    // z = 1 the last plane gives exactly 0, which still counts as inside.
    float cube[24] = { 1, 0, 0, 1, -1, 0, 0, 1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 1, 0, 0, -1, 1 };
    EXPECT_TRUE(IsPointInFrustum(cube, D3DXVECTOR3(0.5f, -0.5f, 1.0f)));
    EXPECT_FALSE(IsPointInFrustum(cube, D3DXVECTOR3(0.5f, -0.5f, 1.01f)));
}

TEST(MathHeadings, YawPitchBothWays)
{
    // Starting from 1 shows that the zeros expected below are really written.
    float yaw = 1, pitch = 1;
    DirectionToYawPitch(D3DXVECTOR3(-1, 0, 0), &yaw, &pitch);
    EXPECT_NEAR(yaw, Pi, 1e-6);
    EXPECT_FLOAT_EQ(pitch, 0.0f);
    DirectionToYawPitch(D3DXVECTOR3(0, 0, 1), &yaw, &pitch);
    EXPECT_EQ(yaw, 0.0f) << "a vertical direction has no yaw";
    EXPECT_NEAR(pitch, -Pi / 2, 1e-6);
    DirectionToYawPitch(D3DXVECTOR3(0, 1, 0), nullptr, &pitch); // either output may be null
    D3DXVECTOR3 d = YawPitchToDirection(Pi / 2, 0);
    EXPECT_NEAR(d.x, 0, 1e-6);
    EXPECT_NEAR(d.y, 1, 1e-6);
    D3DXVECTOR3 up = YawPitchToDirection(0, -Pi / 2);
    EXPECT_NEAR(up.z, 1, 1e-6) << "pitch -pi/2 looks up (z)";
    // The round trip holds because the yaw lies within -pi to pi and the pitch is short of
    // vertical, where yaw would be lost.
    D3DXVECTOR3 back = YawPitchToDirection(0.7f, -0.3f);
    DirectionToYawPitch(back, &yaw, &pitch);
    EXPECT_NEAR(yaw, 0.7f, 1e-5);
    EXPECT_NEAR(pitch, -0.3f, 1e-5);
}

TEST(MathAngles, ShortWayRound)
{
    // From 3 to -3 the short way is +0.28319, not -6; half of it added to 3 gives 3.14159. The
    // reverse case ends at -3.14159, the same heading with the other sign.
    EXPECT_NEAR(AngleLerp(3, -3, 0.5f), 3.14159f, 1e-4);
    EXPECT_NEAR(AngleLerp(-3, 3, 0.5f), -3.14159f, 1e-4);
    EXPECT_FLOAT_EQ(AngleLerp(0, 1, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(Lerp(2, 4, 0.5f), 3);
    // Rounding can push the cosine of parallel vectors just above 1, where acos gives NaN; the
    // result must still be exactly 0.
    EXPECT_EQ(AngleBetween(D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(2, 2, 0)), 0.0f);
    EXPECT_NEAR(AngleBetween(D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 3, 0)), Pi / 2, 1e-6);
    // The lengths 2 and 5 must not weigh in: a plain blend would give (1, 2.5), while the expected
    // result is the unit diagonal.
    D3DXVECTOR3 mid = DirectionLerp(D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 5, 0), 0.5f);
    EXPECT_NEAR(mid.x, std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(mid.y, std::sqrt(0.5f), 1e-5);
}

TEST(MathFastSqrt, FifteenBitsOfMantissa)
{
    EXPECT_EQ(FastSqrt(0.0f), 0.0f);
    EXPECT_EQ(FastSqrt(4.0f), 2.0f);
    EXPECT_NEAR(FastSqrt(2.0f), 1.41421f, 1e-4);
    // The ratio measures relative error, so one bound of 2^-15 serves roots from 0.001 to about
    // 3e10.
    for (float x : { 1e-6f, 0.3f, 1.0f, 7.5f, 123456.0f, 9.9e20f })
        EXPECT_NEAR(FastSqrt(x) / std::sqrt(x), 1.0f, 1.0f / 32768) << x;
}

// Noise is asked at an object's place, which a scene pack gives: past the
// range of an int (or not a number) the lattice cell wraps as a whole number
// does, with no conversion out of range (the sanitizer's build stopped there).
TEST(MathNoise, PlacesPastTheRangeOfAnIntWrapTheirCell)
{
    // Floats of this size are multiples of 256, so with a lattice repeating every 256 cells they
    // land on cell 0 with no fraction, just as 0 does.
    const float inCell = PerlinNoise3(0.0f, 0.5f, 0.25f);
    for (float far : { 3.0e9f, -3.0e9f, 1.0e30f, -1.0e30f, 3.4e38f }) {
        EXPECT_EQ(PerlinNoise3(far, 0.5f, 0.25f), inCell) << far;
        EXPECT_EQ(PerlinNoise3(0.5f, 0.25f, far), PerlinNoise3(0.5f, 0.25f, 0.0f)) << far;
    }
    for (float endless : { INFINITY, -INFINITY, NAN })
        EXPECT_TRUE(std::isnan(PerlinNoise3(endless, endless, endless))) << endless;
}

TEST(MathNoise, ReferenceProperties)
{
    // At whole coordinates the offset to the lattice corner is zero, so its gradient contributes
    // nothing.
    EXPECT_EQ(PerlinNoise3(1, 2, 3), 0.0f) << "zero at lattice points";
    float a = PerlinNoise3(0.3f, 1.7f, -2.2f);
    EXPECT_EQ(a, PerlinNoise3(0.3f, 1.7f, -2.2f));
    EXPECT_NE(a, 0.0f);
    // The reference value of improved noise at (3.14, 42, 7).
    EXPECT_NEAR(PerlinNoise3(3.14f, 42.0f, 7.0f), 0.13691995f, 1e-5);
    for (int i = 0; i < 200; ++i) {
        float n = PerlinNoise3(i * 0.37f, i * 0.11f, i * 0.73f);
        EXPECT_GE(n, -1.1f);
        EXPECT_LE(n, 1.1f);
    }
}

TEST(MathRefCounter, LastReleaseDestroys)
{
    // Static because a local class cannot use the function's automatic variables, and the count
    // must be readable after the object is gone.
    static int destroyed = 0;
    struct Counted : RefCounter {
        ~Counted() override { ++destroyed; }
    };
    // A new object starts at zero references, so it must be on the heap and needs an AddRef before
    // its first Release.
    auto* object = new Counted;
    EXPECT_EQ(object->GetRefCount(), 0);
    object->AddRef();
    object->AddRef();
    object->Release();
    EXPECT_EQ(destroyed, 0);
    // The second Release balances the second AddRef and deletes the object, so from here only the
    // static count may be read, not the pointer.
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

} // namespace

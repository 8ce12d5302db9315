// The cloud particle system without drawing: the tuning of its options, the
// emitter's clouds and boxes, a particle's life, and the system's update.
#include "FogCloudSupport.h"

#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using namespace fog_cloud_test;

// A generator that always answers the same point and counts the questions.
class FixedPosition : public CCloudPositionGenerator {
public:
    explicit FixedPosition(const D3DXVECTOR3& p)
        : point(p)
    {
    }
    // Replaces the random choice of a place, so tests know exactly where a cloud lies, and the
    // count shows how often the emitter asked for one.
    D3DXVECTOR3 GetNewCloudPosition() override
    {
        ++calls;
        return point;
    }
    D3DXVECTOR3 point;
    int calls = 0;
};

// The tuning control lives only for this call, so the caller gets the values read during Bind.
// Tests then change the returned fields directly instead of through notifications.
TCloudParticleOptions ShippedOptions()
{
    TuningControl tuning;
    LoadShippedTuning(tuning);
    TCloudParticleOptions options;
    options.Bind("Clouds", tuning);
    return options;
}

// ---- options ----

TEST(CloudOptions, BindTakesTheShippedValues)
{
    const TCloudParticleOptions o = ShippedOptions();
    EXPECT_FLOAT_EQ(o.ParticleStartTransparenceTime, 6);
    EXPECT_FLOAT_EQ(o.ParticleEndTransparenceTime, 2);
    EXPECT_FLOAT_EQ(o.ParticleMaxTransparence, 0.25f);
    EXPECT_FLOAT_EQ(o.ParticleStartSizeFrom, 60);
    EXPECT_FLOAT_EQ(o.ParticleStartSizeTo, 100);
    EXPECT_FLOAT_EQ(o.ParticleSizeSpeedFrom, 0);
    EXPECT_FLOAT_EQ(o.ParticleSizeSpeedTo, 0.5f);
    EXPECT_FLOAT_EQ(o.ParticleStartAngleFrom, 0.72f);
    EXPECT_FLOAT_EQ(o.ParticleStartAngleTo, 0.85f);
    EXPECT_FLOAT_EQ(o.ParticleAngleSpeedFrom, 0);
    EXPECT_FLOAT_EQ(o.ParticleAngleSpeedTo, 0);
    // The limit and the two box counts are integer fields, hence the exact comparison; the tuning
    // itself stores floats.
    EXPECT_EQ(o.MaxCloudsNumber, 11204);
    EXPECT_EQ(o.CloudBoxesNumberFrom, 2);
    EXPECT_EQ(o.CloudBoxesNumberTo, 4);
    EXPECT_FLOAT_EQ(o.TimePerCloudFrom, 2);
    EXPECT_FLOAT_EQ(o.TimePerCloudTo, 4);
    EXPECT_FLOAT_EQ(o.CloudSizeFrom, 50);
    EXPECT_FLOAT_EQ(o.CloudSizeTo, 200);
    EXPECT_FLOAT_EQ(o.NewCloudCameraDistance, 3000);
    EXPECT_FLOAT_EQ(o.NewCloudPositionDispersionWidth, 2000);
    EXPECT_FLOAT_EQ(o.NewCloudPositionDispersionHeight, 150);
    EXPECT_FLOAT_EQ(o.CloudsDensityFrom, 0.00003f);
    EXPECT_FLOAT_EQ(o.CloudsDensityTo, 0.00005f);
}

TEST(CloudOptions, IntegerFieldsTruncateTowardZeroAndFollowChanges)
{
    TuningControl tuning;
    TCloudParticleOptions o;
    o.Bind("Clouds", tuning);
    // Missing values are created as 0 and read at once.
    EXPECT_EQ(o.MaxCloudsNumber, 0);
    EXPECT_FLOAT_EQ(o.ParticleMaxTransparence, 0);
    *tuning.GetValuePointer("Clouds.MaxCloudsNumber") = 2.9f;
    // The field is checked only after the notification. The cast drops the fraction, so 2.9 gives
    // 2 and not 3.
    tuning.NotifyValueChanged("Clouds.MaxCloudsNumber", 2.9f);
    EXPECT_EQ(o.MaxCloudsNumber, 2);
    // Nothing is written to the control here: the field takes the value the notification carries.
    // Truncation turns -1.7 into -1, where rounding down would give -2.
    tuning.NotifyValueChanged("Clouds.CloudBoxesNumberTo", -1.7f);
    EXPECT_EQ(o.CloudBoxesNumberTo, -1);
    tuning.NotifyValueChanged("Clouds.ParticleMaxTransparence", 0.5f);
    EXPECT_FLOAT_EQ(o.ParticleMaxTransparence, 0.5f);
}

// ---- emitter ----

class CloudEmitter : public ::testing::Test {
protected:
    // The emitter holds pointers to the fixture's options and generator, so a test that edits
    // options changes what the next Step does. The fixed seed makes the random draws repeatable
    // from run to run.
    void SetUp() override
    {
        options = ShippedOptions();
        emitter.options = &options;
        emitter.positionGenerator = &generator;
        std::srand(7);
    }
    TCloudParticleOptions options;
    FixedPosition generator { D3DXVECTOR3(1000, -2000, 400) };
    CCloudEmitter emitter;
};

// Even a step of 0.01 s starts a cloud, so a fresh emitter has no initial wait. This step only
// draws the cloud's place, size, density, box count and the time to the next one; it returns 0
// because boxes come from the following steps.
TEST_F(CloudEmitter, TheFirstStepStartsACloudAtOnce)
{
    EXPECT_EQ(emitter.Step(0.01f), 0);
    EXPECT_EQ(emitter.state, 1);
    EXPECT_EQ(emitter.cloudsStarted, 1u);
    EXPECT_EQ(generator.calls, 1);
    EXPECT_EQ(emitter.cloudPoint, generator.point);
    EXPECT_GE(emitter.timeToNextCloud, 2.0f);
    EXPECT_LE(emitter.timeToNextCloud, 4.0f);
    EXPECT_GE(emitter.boxCount, 2u);
    EXPECT_LE(emitter.boxCount, 4u);
    EXPECT_GE(emitter.cloudSize, 50.0f);
    EXPECT_LE(emitter.cloudSize, 200.0f);
    EXPECT_GE(emitter.cloudDensity, 0.00003f);
    EXPECT_LE(emitter.cloudDensity, 0.00005f);
    EXPECT_TRUE(emitter.boxes.empty());
}

TEST_F(CloudEmitter, ACloudGetsOneBoxPerStepThenTheEmitterWaits)
{
    emitter.Step(0.01f);
    const unsigned boxCount = emitter.boxCount;
    for (unsigned n = 0; n < boxCount; ++n) {
        const int count = emitter.Step(0.01f);
        ASSERT_EQ(emitter.boxes.size(), size_t(n) + 1);
        const TCloudBox& box = emitter.currentBox;
        // Step returns the number of particles to make for the new box. The factors stay in this
        // order because float rounding in another order could carry the product across a whole
        // number and change the truncated count.
        EXPECT_EQ(count, int(box.sy * box.sx * box.sz * emitter.cloudDensity)) << "box " << n;
        EXPECT_GE(box.sx, 100.0f);
        EXPECT_LE(box.sx, 200.0f);
        EXPECT_GE(box.sy, 100.0f);
        EXPECT_LE(box.sy, 200.0f);
        EXPECT_GE(box.sz, 30.0f);
        EXPECT_LE(box.sz, 60.0f);
        // Only the first box is placed within the cloud size around the cloud's point. Later boxes
        // are attached to earlier ones and may reach farther out.
        if (n == 0) {
            for (float c : { box.x, box.y, box.z }) {
                EXPECT_GE(c, -emitter.cloudSize);
                EXPECT_LE(c, emitter.cloudSize);
            }
        }
    }
    // One more step after the last box closes the cloud: it makes nothing and only puts the
    // emitter back to state 0, waiting.
    EXPECT_EQ(emitter.Step(0.01f), 0);
    EXPECT_EQ(emitter.state, 0);
    // The next cloud waits for its time.
    EXPECT_EQ(emitter.Step(0.01f), 0);
    EXPECT_EQ(emitter.cloudsStarted, 1u);
    // A step as long as the remaining time is enough: a timer that arrives exactly at zero counts
    // as due.
    EXPECT_EQ(emitter.Step(emitter.timeToNextCloud), 0);
    EXPECT_EQ(emitter.cloudsStarted, 2u);
}

TEST_F(CloudEmitter, NoCloudStartsAfterTheLimit)
{
    // 200 steps of 1 s leave time for many more clouds at 2 to 4 s each, so it is the limit that
    // stops them. The generator is not asked for a place once the limit is reached.
    options.MaxCloudsNumber = 2;
    for (int i = 0; i < 200; ++i)
        emitter.Step(1.0f);
    EXPECT_EQ(emitter.cloudsStarted, 2u);
    EXPECT_EQ(generator.calls, 2);
}

// The limit is compared unsigned: a negative one sets none.
TEST_F(CloudEmitter, ANegativeLimitSetsNone)
{
    // Converted to unsigned, -1 becomes the largest value of the type, which the count of started
    // clouds does not reach.
    options.MaxCloudsNumber = -1;
    for (int i = 0; i < 200; ++i)
        emitter.Step(1.0f);
    EXPECT_GT(emitter.cloudsStarted, 20u);
}

TEST_F(CloudEmitter, NoBoxesEndEveryCloudAtOnce)
{
    // With both bounds at 0 every draw gives zero boxes. The clouds still start and are counted,
    // and the emitter must return to waiting instead of staying in the box state: 50 s hold more
    // than five waits of at most 4 s.
    options.CloudBoxesNumberFrom = 0;
    options.CloudBoxesNumberTo = 0;
    int particles = 0;
    for (int i = 0; i < 100; ++i)
        particles += emitter.Step(0.5f);
    EXPECT_EQ(particles, 0);
    EXPECT_GT(emitter.cloudsStarted, 5u);
    EXPECT_TRUE(emitter.boxes.empty());
}

// The upper bound comes only when rand() gives 32767.
TEST_F(CloudEmitter, BoxCountsComeFromTheLowerBoundUpToBelowTheUpper)
{
    // Setting the state and the timer back by hand makes each Step(0) start a new cloud, skipping
    // the boxes of the previous one, so 300 box counts are drawn quickly.
    std::set<unsigned> counts;
    for (int i = 0; i < 300; ++i) {
        emitter.state = 0;
        emitter.timeToNextCloud = 0;
        emitter.Step(0.0f);
        counts.insert(emitter.boxCount);
    }
    // The drawn value is truncated: 2.4 gives 2 and 3.98 gives 3, so the upper bound of 4 is
    // practically never met.
    EXPECT_EQ(counts, (std::set<unsigned> { 2, 3 }));
}

// Worked through: 150 * 150 * 45 is 1,012,500, times 0.00006 is 60.75, truncated to 60. A negative
// density must not yield a positive count.
TEST(CloudBox, ParticleCountFollowsVolumeAndDensity)
{
    TCloudBox box;
    box.sx = 150;
    box.sy = 150;
    box.sz = 45;
    EXPECT_EQ(box.ParticleCount(0.00006f), 60);
    EXPECT_EQ(box.ParticleCount(0.0f), 0);
    EXPECT_LE(box.ParticleCount(-0.001f), 0);
}

// With these numbers a neighbour on top starts at z = 5 + 40 = 45. One hanging below ends at z =
// 5, so it starts at 5 minus its own height, between -55 and -25. Sideways the offset is at most
// 0.8 of this box's size: 120 in x and 96 in y.
TEST(CloudBox, NeighboursSitOnTopOrHangBelowNearby)
{
    TCloudBox b;
    b.x = 10;
    b.y = -20;
    b.z = 5;
    b.sx = 150;
    b.sy = 120;
    b.sz = 40;
    std::srand(11);
    int above = 0, below = 0;
    for (int i = 0; i < 200; ++i) {
        const TCloudBox n = b.MakeNeighbour();
        EXPECT_GE(n.x, b.x - 0.8f * b.sx - 1e-3f);
        EXPECT_LE(n.x, b.x + 0.8f * b.sx + 1e-3f);
        EXPECT_GE(n.y, b.y - 0.8f * b.sy - 1e-3f);
        EXPECT_LE(n.y, b.y + 0.8f * b.sy + 1e-3f);
        EXPECT_GE(n.sz, 30.0f);
        EXPECT_LE(n.sz, 60.0f);
        if (n.z == b.z + b.sz)
            ++above;
        else if (n.z == b.z - n.sz)
            ++below;
        else
            ADD_FAILURE() << "the neighbour neither sits on the box nor hangs below it: z " << n.z;
    }
    // An even choice gives about 100 of each in 200 draws; 50 leaves wide room for chance while
    // still catching a strongly one-sided choice.
    EXPECT_GT(above, 50);
    EXPECT_GT(below, 50);
}

// Seven draws per neighbour (one of them unused): the sky of a seeded run
// stays the same.
TEST(CloudBox, ANeighbourDrawsSevenRandomNumbers)
{
    std::srand(3);
    for (int i = 0; i < 7; ++i)
        std::rand();
    // The number that follows seven draws marks the position in the sequence. After reseeding,
    // MakeNeighbour must leave the sequence at that same position, or every later random value of
    // a seeded run would shift.
    const int eighth = std::rand();
    std::srand(3);
    TCloudBox().MakeNeighbour();
    EXPECT_EQ(std::rand(), eighth);
}

// ---- a particle's life ----

class CloudParticleLife : public ::testing::Test {
protected:
    // The particle carries its own copies of the fade times but reaches the maximum alpha through
    // the options pointer, so both have to be set. At the origin its distance to a camera is
    // simply that camera's x.
    void SetUp() override
    {
        options = ShippedOptions();
        particle.options = &options;
        particle.fadeInTime = options.ParticleStartTransparenceTime;
        particle.fadeOutTime = options.ParticleEndTransparenceTime;
        particle.position = D3DXVECTOR3(0, 0, 0);
    }
    TCloudParticleOptions options;
    TCloudParticle particle;
    // The two cameras lie on either side of the shipped distance of 3000, beyond which an old
    // enough particle begins to fade.
    float farCamera[3] = { 3500, 0, 0 };
    float nearCamera[3] = { 2900, 0, 0 };
};

// Shipped fades (in 6 s, out 2 s), alpha 0.25, the camera farther than
// 3000: steps of 0.5 s.
TEST_F(CloudParticleLife, FadeInThenFadeOutFarFromTheCamera)
{
    struct Row {
        float age, alpha;
        bool fadingOut, dead;
    };
    // While fading, alpha is 0.25 * (1 - t / 2), with t the time spent in the fade. At age 7.0 t
    // is still 0; at 7.5 it is 0.5, giving 0.1875; at 9.5 it is 2.5, giving -0.0625, since the
    // value is not clamped. Death needs t above 2, hence the extra step.
    const Row rows[] = {
        { 0.5f, 0.25f * 0.5f / 6, false, false },
        { 3.0f, 0.25f * 0.5f, false, false },
        { 6.0f, 0.25f, false, false },
        // Older than 6 s and far: the fade-out starts at the end of this update.
        { 6.5f, 0.25f, true, false },
        { 7.0f, 0.25f, true, false },
        { 7.5f, 0.25f * 0.75f, true, false },
        { 8.0f, 0.25f * 0.5f, true, false },
        { 8.5f, 0.25f * 0.25f, true, false },
        { 9.0f, 0.0f, true, false }, // the timer is at 2, not above it
        { 9.5f, -0.25f * 0.25f, true, true },
    };
    // One particle runs through all rows, so they must stay in order of age.
    for (const Row& row : rows) {
        while (particle.age < row.age - 1e-3f)
            particle.Update(0.5f, farCamera);
        EXPECT_NEAR(particle.age, row.age, 1e-4f);
        EXPECT_NEAR(particle.alpha, row.alpha, 1e-4f) << "at " << row.age;
        EXPECT_EQ(particle.fadingOut != 0, row.fadingOut) << "at " << row.age;
        EXPECT_EQ(particle.dead, row.dead) << "at " << row.age;
    }
}

// A null camera gives no distance to judge by, so the particle stays. 200 steps make 100 s, far
// past the 6 s after which a distant camera would start the fade.
TEST_F(CloudParticleLife, NearTheCameraOrWithoutOneAParticleNeverFades)
{
    TCloudParticle unseen = particle;
    for (int i = 0; i < 200; ++i) {
        particle.Update(0.5f, nearCamera);
        unseen.Update(0.5f, nullptr);
    }
    for (const TCloudParticle* p : { &particle, &unseen }) {
        EXPECT_EQ(p->fadingOut, 0.0f);
        EXPECT_FALSE(p->dead);
        EXPECT_FLOAT_EQ(p->alpha, 0.25f);
    }
}

// A distance that is no number (the camera's or the particle's position)
// counts as far: the particle fades as it would far away, once old enough.
TEST_F(CloudParticleLife, ADistanceThatIsNoNumberCountsAsFar)
{
    // Ordered comparisons with NaN are false, so a plain test for "farther than 3000" would never
    // be met and such a particle would live for ever.
    const float nan = std::nanf("");
    struct Row {
        const char* what;
        D3DXVECTOR3 position;
        float camera[3];
    };
    const Row rows[] = {
        { "a camera nowhere", D3DXVECTOR3(0, 0, 0), { nan, nan, nan } },
        { "one camera coordinate no number", D3DXVECTOR3(0, 0, 0), { 0, nan, 0 } },
        { "a particle nowhere, the camera beside its cloud", D3DXVECTOR3(nan, 0, 0), { 0, 0, 0 } },
        { "a camera infinitely far", D3DXVECTOR3(0, 0, 0), { INFINITY, 0, 0 } },
    };
    for (const Row& row : rows) {
        TCloudParticle p = particle;
        p.position = row.position;
        // Twelve steps reach exactly 6 s, which is not yet older than the fade-in time; the
        // thirteenth, at 6.5 s, starts the fade.
        for (int i = 0; i < 12; ++i)
            p.Update(0.5f, row.camera);
        EXPECT_EQ(p.fadingOut, 0.0f) << row.what << ": not before 6 s";
        p.Update(0.5f, row.camera);
        EXPECT_NE(p.fadingOut, 0.0f) << row.what;
        for (int i = 0; i < 6 && !p.dead; ++i)
            p.Update(0.5f, row.camera);
        EXPECT_TRUE(p.dead) << row.what;
    }
}

// Once begun, the fade-out goes on even when the camera comes close again.
TEST_F(CloudParticleLife, AFadeOutOnceBegunGoesOn)
{
    // Fourteen steps reach 7 s, half a second after the fade was started. The near camera then
    // takes over for the remaining steps until death.
    for (int i = 0; i < 14; ++i)
        particle.Update(0.5f, farCamera);
    ASSERT_NE(particle.fadingOut, 0.0f);
    for (int i = 0; i < 6 && !particle.dead; ++i)
        particle.Update(0.5f, nearCamera);
    EXPECT_TRUE(particle.dead);
}

// With no fade-in there is no ramp to compute, and dividing the age by the fade-in time would be a
// division by zero.
TEST_F(CloudParticleLife, WithoutFadeInTheFirstUpdateGivesFullAlpha)
{
    particle.fadeInTime = 0;
    particle.Update(0.1f, nearCamera);
    EXPECT_FLOAT_EQ(particle.alpha, 0.25f);
}

TEST_F(CloudParticleLife, TheMaximumAlphaIsReadLiveAndTheAngleTurnsUnwrapped)
{
    particle.angle = 6.0f;
    particle.angleSpeed = 2.0f;
    for (int i = 0; i < 20; ++i)
        particle.Update(0.5f, nearCamera);
    // 20 steps of 0.5 s at 2 per second add 20 to the starting 6. The result is well past a full
    // turn and is kept as it is.
    EXPECT_NEAR(particle.angle, 26.0f, 1e-4f);
    options.ParticleMaxTransparence = 0.8f;
    particle.Update(0.5f, nearCamera);
    EXPECT_FLOAT_EQ(particle.alpha, 0.8f);
}

// ---- the system ----

class CloudSystem : public ::testing::Test {
protected:
    // The camera stands at the very point where the clouds are made, so no particle is far enough
    // away to fade for distance.
    void SetUp() override
    {
        clouds.options = ShippedOptions();
        clouds.emitter.positionGenerator = &generator;
        PlaceCamera(camera, D3DXVECTOR3(1000, -2000, 400), D3DXVECTOR3(0, 0, 400));
        CCloudParticleSystem::SetCamera(&camera);
        std::srand(5);
    }
    // The camera pointer is static and outlives the fixture, so it is cleared before the camera
    // member is destroyed.
    void TearDown() override { CCloudParticleSystem::SetCamera(nullptr); }
    CCloudParticleSystem clouds;
    FixedPosition generator { D3DXVECTOR3(1000, -2000, 400) };
    Camera camera { "Camera01" };
};

TEST_F(CloudSystem, ABoxIsFilledAtOnceWithParticlesInsideIt)
{
    clouds.Update(0.1f);
    EXPECT_TRUE(clouds.particles.empty()) << "the step that starts a cloud makes no particles";
    clouds.Update(0.1f);
    const TCloudBox box = clouds.emitter.currentBox;
    const size_t expected = size_t(box.ParticleCount(clouds.emitter.cloudDensity));
    ASSERT_GT(expected, 0u);
    ASSERT_EQ(clouds.particles.size(), expected);
    EXPECT_EQ(clouds.renderer.GetParticleCount(), expected);
    // A box's position is its lowest corner, relative to the cloud's point; particles fill it from
    // there by its size in the positive directions.
    const D3DXVECTOR3 origin = generator.point + D3DXVECTOR3(box.x, box.y, box.z);
    for (const TCloudParticle& p : clouds.particles) {
        EXPECT_GE(p.position.x, origin.x - 1e-2f);
        EXPECT_LE(p.position.x, origin.x + box.sx + 1e-2f);
        EXPECT_GE(p.position.y, origin.y - 1e-2f);
        EXPECT_LE(p.position.y, origin.y + box.sy + 1e-2f);
        EXPECT_GE(p.position.z, origin.z - 1e-2f);
        EXPECT_LE(p.position.z, origin.z + box.sz + 1e-2f);
        EXPECT_GE(p.size, 60.0f);
        EXPECT_LE(p.size, 100.0f);
        EXPECT_FLOAT_EQ(p.fadeInTime, 6.0f);
        EXPECT_FLOAT_EQ(p.fadeOutTime, 2.0f);
        EXPECT_FLOAT_EQ(p.age, 0.1f) << "a particle is aged in the update that makes it";
        EXPECT_EQ(p.colourFactor, 1.0f);
        EXPECT_FALSE(p.dead);
    }
}

// Fade times are copied at birth: a change reaches only later particles.
TEST_F(CloudSystem, FadeTimesReachOnlyParticlesBornAfterTheChange)
{
    clouds.Update(0.1f);
    clouds.Update(0.1f);
    const size_t first = clouds.particles.size();
    clouds.options.ParticleStartTransparenceTime = 1.0f;
    // Ends at the next box, whose particles are appended behind the first ones. Dead particles are
    // not removed in this test, so the size can only grow, and front and back stay the oldest and
    // the newest.
    while (clouds.particles.size() == first)
        clouds.Update(0.1f);
    EXPECT_FLOAT_EQ(clouds.particles.front().fadeInTime, 6.0f);
    EXPECT_FLOAT_EQ(clouds.particles.back().fadeInTime, 1.0f);
}

// A camera that stays among the clouds never sees one fade for distance:
// past the bound the oldest particles fade out, and the newest stay.
TEST_F(CloudSystem, AStillCameraKeepsTheNewestParticlesUpToTheBound)
{
    // Dense clouds, each of about 10,000 particles, all around the camera.
    clouds.options.CloudsDensityFrom = 0.004f;
    // An average box of 150 * 150 * 45 now holds about 4,050 particles, and a cloud has two or
    // three boxes.
    clouds.options.CloudsDensityTo = 0.004f;
    const float dt = 0.5f;
    // 2 / 0.5 + 2 = 6 updates from the start of a fade to death: four for the fade itself, one in
    // which its time is still 0, and one to pass above the limit.
    const size_t fadeSteps = size_t(clouds.options.ParticleEndTransparenceTime / dt) + 2;
    std::vector<size_t> born;
    size_t emitted = 0;
    for (int step = 0; step < 80; ++step) {
        const size_t before = clouds.particles.size();
        clouds.Update(dt);
        // Update leaves dead particles in the list, so the growth is exactly the number born;
        // freeing them before this line would spoil the count.
        born.push_back(clouds.particles.size() - before);
        emitted += born.back();
        clouds.DeleteDeadParticles();

        size_t steady = 0, recent = 0;
        bool steadySeen = false;
        for (const TCloudParticle& p : clouds.particles) {
            const bool fading = p.fadingOut != 0.0f;
            steady += !fading;
            // The list runs from oldest to newest, so the fading particles must all come before
            // the first steady one.
            ASSERT_FALSE(fading && steadySeen) << "a particle fades before an older one, step " << step;
            steadySeen = steadySeen || !fading;
        }
        // Adds up the births of the last six steps, starting from 0 while there are fewer, since
        // the unsigned subtraction would wrap.
        for (size_t k = born.size() > fadeSteps ? born.size() - fadeSteps : 0; k < born.size(); ++k)
            recent += born[k];
        ASSERT_LE(steady, CCloudParticleSystem::MaxLiveParticles) << "step " << step;
        // Particles pushed past the bound stay in the list while they fade, so the total may
        // exceed it, but by no more than the recent births that pushed them out.
        ASSERT_LE(clouds.particles.size(), CCloudParticleSystem::MaxLiveParticles + recent) << "step " << step;
        ASSERT_EQ(clouds.renderer.GetParticleCount(), clouds.particles.size());
    }
    ASSERT_GT(emitted, 5 * CCloudParticleSystem::MaxLiveParticles) << "the run went well past the bound";
    EXPECT_EQ(clouds.particles.back().fadingOut, 0.0f) << "the newest particle stays";
    EXPECT_FALSE(clouds.particles.back().dead);
}

TEST_F(CloudSystem, DeadParticlesAreFreedFromBothLists)
{
    clouds.Update(0.1f);
    clouds.Update(0.1f);
    const size_t count = clouds.particles.size();
    // With fewer than two particles, front and back would be the same one and the expected count -
    // 2 would not hold.
    ASSERT_GE(count, 2u);
    clouds.particles.front().dead = true;
    clouds.particles.back().dead = true;
    clouds.DeleteDeadParticles();
    EXPECT_EQ(clouds.particles.size(), count - 2);
    EXPECT_EQ(clouds.renderer.GetParticleCount(), count - 2);
}

} // namespace

// The main airplane's two engine loops: pitched by the RPM and mixed by the
// camera's distance to the engine, on a real sound device (SDL's dummy
// driver) with loops of the test's own.
#include "FlightTestSupport.h"
#include "private_folder.h"

#include <Engine/Sound.h>
#include <Engine/SoundObject.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace {

using namespace flight_test;

// A second of a quiet 16-bit mono tone at 22050 Hz.
void WriteLoop(const std::string& path)
{
    // One second holds 22050 frames of two bytes each. The 220 Hz tone completes a whole number of
    // cycles in that time, so the loop joins its own start without a jump.
    const uint32_t rate = 22050, frames = rate;
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        // The peak of 2000 is far below the 16-bit limit of 32767, so the cast cannot overflow.
        // The two pushes below store the low byte first, as WAV requires.
        const auto s = int16_t(2000.0 * std::sin(2.0 * 3.14159265358979 * 220.0 * i / rate));
        data.push_back(char(s & 0xFF));
        data.push_back(char((s >> 8) & 0xFF));
    }
    // Spelling out the bytes from low to high keeps the file little-endian whatever the host's own
    // byte order is.
    auto u32 = [](uint32_t v) { return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; };
    auto u16 = [](uint16_t v) { return std::string { char(v), char(v >> 8) }; };
    // In order: format 1 (PCM), one channel, the frame rate, 44100 bytes per second, 2 bytes per
    // frame and 16 bits per sample. The byte rate and frame size must change together with the
    // sample format.
    const std::string fmt = u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    const std::string body
        = "WAVE" + std::string("fmt ") + u32(uint32_t(fmt.size())) + fmt + "data" + u32(uint32_t(data.size())) + data;
    // The RIFF size counts what follows it: 4 + 8 + 16 + 8 + 44100 = 44136 bytes. The stream is a
    // temporary, so the file is flushed and closed when this statement ends, before SetUp loads
    // it.
    std::ofstream(path, std::ios::binary) << "RIFF" << u32(uint32_t(body.size())) << body;
}

// The tuning file's records: outside (700..6500 RPM onto 20000..36000 Hz)
// and cockpit (a fixed 44000 Hz), without frequency noise.
EngineSoundParams OutsideRecord()
{
    EngineSoundParams p;
    p.minRPM = 700;
    p.minFreq = 20000;
    p.maxRPM = 6500;
    p.maxFreq = 36000;
    return p;
}

EngineSoundParams CockpitRecord()
{
    // With equal frequencies at both ends the RPM has no influence, so a change of the cockpit
    // pitch in a test can come from the noise or the device range but not from the engine.
    EngineSoundParams p;
    p.minRPM = 0;
    p.minFreq = 44000;
    p.maxRPM = 10000;
    p.maxFreq = 44000;
    return p;
}

TEST(FlightEngineSoundFrequency, RPMMapsOntoTheFrequencyRange)
{
    srand(3);
    const EngineSoundParams outside = OutsideRecord(), cockpit = CockpitRecord();
    // 3600 RPM is the middle of the outside range: (3600 - 700) / 5800 = 0.5, hence 20000 + 0.5 x
    // 16000 = 28000 Hz. RPMs below 700 or above 6500 are held at the nearest end instead of being
    // extrapolated.
    const struct {
        float rpm, outsideHz, cockpitHz;
    } cases[] = { { 0, 20000, 44000 }, { 700, 20000, 44000 }, { 3600, 28000, 44000 }, { 6500, 36000, 44000 },
        { 9000, 36000, 44000 }, { 12000, 36000, 44000 } };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(MainAirplane::EngineSoundBaseFrequency(outside, c.rpm), c.outsideHz) << c.rpm;
        EXPECT_FLOAT_EQ(MainAirplane::EngineSoundBaseFrequency(cockpit, c.rpm), c.cockpitHz) << c.rpm;
    }
}

TEST(FlightEngineSoundFrequency, RecordsStartEmptyWithRandomSeeds)
{
    // The constructor draws its seeds from rand(), so a fixed start keeps the comparison of the
    // two records' seeds repeatable.
    srand(5);
    EngineSoundParams a, b;
    EXPECT_EQ(a.sound, nullptr);
    EXPECT_EQ(a.minRPM + a.minFreq + a.maxRPM + a.maxFreq + a.freqNoiseStrength + a.freqNoiseFrequency + a.radius
            + a.dampingDist,
        0.0f);
    // Seeds are raw rand() results stored as floats, so they must be whole numbers and not scaled
    // to 0..1.
    for (float seed : { a.seedX, a.seedY, a.seedZ, b.seedX }) {
        EXPECT_GE(seed, 0.0f);
        EXPECT_LE(seed, 32767.0f);
        EXPECT_EQ(seed, std::floor(seed));
    }
    EXPECT_NE(a.seedX, b.seedX);
}

class FlightEngineSoundTest : public FlightTest {
protected:
    void SetUp() override
    {
        FlightTest::SetUp();
        // The device has to exist before the loops are created on it. A failing ASSERT leaves
        // SetUp at once and the test body is then not run, though TearDown still is.
        ASSERT_EQ(InitDirectSound(nullptr), 0);
        loopPath = (testsupport::MakePrivateFolder("flight_sound") / "loop.wav").string();
        WriteLoop(loopPath);

        body = AddDummy("Dummy_SC1_01", { 0, 0, 0 });
        // The engine sits about 831 units from the body at the origin. Mixing by the distance to
        // the body instead of the engine would therefore fail the near cases below.
        engine = AddDummy("Dummy_SC1_02", { 100, 200, 800 });
        camera = AddCamera("Camera01", { 0, 0, 0 });
        scene->SetCamera(camera);
        plane = manager.AddMainAirplane("Main", body);
        plane->SetEngineDummy(engine);
        // Both objects load the same file but are separate, so pitch, volume and play state can be
        // checked independently.
        ASSERT_EQ(outside.Create(0, loopPath.c_str(), 0, true, true), 0);
        ASSERT_EQ(cockpit.Create(0, loopPath.c_str(), 0, true, true), 0);
        // Assigning a whole record also overwrites its sound pointer with null, so the pointer has
        // to be set after the record. The fixture keeps ownership of the sound objects.
        plane->outsideEngineSound = OutsideRecord();
        plane->outsideEngineSound.sound = &outside;
        plane->cockpitEngineSound = CockpitRecord();
        plane->cockpitEngineSound.sound = &cockpit;
    }
    void TearDown() override
    {
        // From here on the references and the pointers in the airplane's records dangle, so no
        // sound update may come after the resets.
        outsideSound.reset();
        cockpitSound.reset();
        ReleaseDirectSound();
        FlightTest::TearDown();
    }

    void CameraAt(float distance)
    {
        // Offsetting along one axis makes the distance to the engine exactly `distance`: 35 puts
        // the camera at (100, 235, 800).
        camera->SetLocalMatrix(Translation(PositionOf(engine) + D3DXVECTOR3(0, distance, 0)));
        UpdateWorld();
    }
    static DWORD Frequency(SoundObject& s)
    {
        // Zero is a frequency that no test expects, so a call that leaves the value untouched
        // shows up as a failure.
        DWORD f = 0;
        s.GetBuffer()->GetFrequency(&f);
        return f;
    }
    static LONG Volume(SoundObject& s)
    {
        LONG v = 0;
        s.GetBuffer()->GetVolume(&v);
        return v;
    }

    AirplaneManager manager;
    std::string loopPath;
    Object* body = nullptr;
    Object* engine = nullptr;
    Camera* camera = nullptr;
    MainAirplane* plane = nullptr;
    // Released before the sound device in TearDown.
    std::unique_ptr<SoundObject> outsideSound = std::make_unique<SoundObject>();
    std::unique_ptr<SoundObject> cockpitSound = std::make_unique<SoundObject>();
    // Members are initialised in the order of declaration, so these references must stay below the
    // pointers they dereference.
    SoundObject& outside = *outsideSound;
    SoundObject& cockpit = *cockpitSound;
};

TEST_F(FlightEngineSoundTest, LoopsArePitchedByTheRPM)
{
    // Without a camera only the mixing is skipped: nothing starts.
    scene->SetCamera(nullptr);
    // Setting the working RPM also sets the current RPM, so the pitch can be checked without
    // running UpdateRPM first.
    plane->SetWorkingRPM(6500.0f);
    plane->UpdateEngineSounds(scene.get());
    EXPECT_EQ(Frequency(outside), 36000u);
    EXPECT_FALSE(outside.IsPlaying());
    EXPECT_FALSE(cockpit.IsPlaying());

    scene->SetCamera(camera);
    plane->SetWorkingRPM(3600.0f);
    plane->UpdateEngineSounds(scene.get());
    EXPECT_EQ(Frequency(outside), 28000u);
    EXPECT_EQ(Frequency(cockpit), 44000u);
    EXPECT_TRUE(outside.IsPlaying());
    // 650 lies below the record's 700 RPM, so the pitch stops at the lower end, 20000 Hz.
    plane->SetWorkingRPM(650.0f);
    plane->UpdateEngineSounds(scene.get());
    EXPECT_EQ(Frequency(outside), 20000u);
}

TEST_F(FlightEngineSoundTest, FrequencyNoiseAndTheDeviceRange)
{
    const DSCAPS& caps = GetSoundDeviceCaps();
    ASSERT_GT(caps.dwMaxSecondarySampleRate, 0u);
    // At 6500 RPM the record asks for four times the highest rate of the device, and the cockpit
    // record below asks for 1 Hz. Both must end at the limits the device reports.
    plane->outsideEngineSound.maxFreq = float(caps.dwMaxSecondarySampleRate) * 4.0f;
    plane->cockpitEngineSound.minFreq = plane->cockpitEngineSound.maxFreq = 1.0f;
    plane->SetWorkingRPM(6500.0f);
    plane->UpdateEngineSounds(scene.get());
    EXPECT_EQ(Frequency(outside), caps.dwMaxSecondarySampleRate);
    EXPECT_EQ(Frequency(cockpit), caps.dwMinSecondarySampleRate);

    // A noise of 2000 Hz at half a cycle per second moves the pitch around
    // the RPM's frequency, never beyond the noise strength.
    plane->outsideEngineSound = OutsideRecord();
    // The fresh record has a null sound, so the loop is attached again.
    plane->outsideEngineSound.sound = &outside;
    plane->outsideEngineSound.freqNoiseStrength = 2000.0f;
    plane->outsideEngineSound.freqNoiseFrequency = 0.5f;
    // The drawn seed is replaced by a fixed value, so the noise curve does not depend on rand().
    plane->outsideEngineSound.seedZ = 0.37f;
    plane->SetWorkingRPM(3600.0f);
    // Both start values lie outside the expected band, so the first frame replaces them.
    DWORD lowest = 1000000, highest = 0;
    for (int frame = 0; frame < 500; ++frame) {
        // UpdateEngineSounds takes no time step, so the clock has to be moved on between calls for
        // the noise to change.
        Tick();
        plane->UpdateEngineSounds(scene.get());
        lowest = std::min(lowest, Frequency(outside));
        highest = std::max(highest, Frequency(outside));
    }
    // 3600 RPM gives 28000 Hz, and a strength of 2000 allows 26000 to 30000.
    EXPECT_GE(lowest, 26000u);
    EXPECT_LE(highest, 30000u);
    EXPECT_GT(highest - lowest, 200u) << "the noise moves the pitch";
}

// The two loops fade in opposite directions. With radius 100 and damping 50 the outside loop is
// silent at 10, half as loud at 75 and full at 500. With 20 and 30 the cockpit loop is full at 10,
// and at 35 it is half way out: (35 - 20) / 30 = 0.5.
struct MixCase {
    const char* name;
    float distance;
    float outsideRadius, outsideDamping, cockpitRadius, cockpitDamping;
    bool outsidePlays, cockpitPlays;
    LONG outsideVolume, cockpitVolume; // hundredths of a decibel
};

class FlightEngineSoundMix : public FlightEngineSoundTest, public ::testing::WithParamInterface<MixCase> { };

TEST_P(FlightEngineSoundMix, CameraDistanceMixesTheTwoLoops)
{
    const MixCase& c = GetParam();
    // Just the mixing fields are replaced, so the frequencies and sound pointers from SetUp stay
    // valid.
    plane->outsideEngineSound.radius = c.outsideRadius;
    plane->outsideEngineSound.dampingDist = c.outsideDamping;
    plane->cockpitEngineSound.radius = c.cockpitRadius;
    plane->cockpitEngineSound.dampingDist = c.cockpitDamping;
    CameraAt(c.distance);
    plane->UpdateEngineSounds(scene.get());
    EXPECT_EQ(outside.IsPlaying(), c.outsidePlays);
    EXPECT_EQ(cockpit.IsPlaying(), c.cockpitPlays);
    // Full volume is 0. The value for half fits 5000 x log10(0.5) = -1505, which is steeper than a
    // plain amplitude ratio. A silent loop is expected both stopped and at -10000.
    EXPECT_EQ(Volume(outside), c.outsideVolume);
    EXPECT_EQ(Volume(cockpit), c.cockpitVolume);
    if (c.outsidePlays) {
        EXPECT_EQ(outside.GetAttachedObject(), engine) << "the loop follows the engine";
    }
}

// 50 percent is -1505 hundredths of a decibel, 0 percent -10000.
INSTANTIATE_TEST_SUITE_P(Cases, FlightEngineSoundMix,
    ::testing::Values(MixCase { "InTheCockpit", 10, 100, 50, 20, 30, false, true, -10000, 0 },
        MixCase { "HalfwayOut", 75, 100, 50, 20, 30, true, false, -1505, -10000 },
        MixCase { "FarAway", 500, 100, 50, 20, 30, true, false, 0, -10000 },
        MixCase { "CockpitFadingOut", 35, 100, 50, 20, 30, false, true, -10000, -1505 },
        // The tuning file's values: outside everywhere, cockpit within 20.
        MixCase { "TuningFileNear", 4, 0, 0, 5, 15, true, true, 0, 0 },
        MixCase { "TuningFileFar", 300, 0, 0, 5, 15, true, false, 0, -10000 }),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

TEST_F(FlightEngineSoundTest, APlayingLoopIsNotRestarted)
{
    plane->outsideEngineSound.radius = 0;
    plane->outsideEngineSound.dampingDist = 0;
    CameraAt(100);
    plane->UpdateEngineSounds(scene.get());
    ASSERT_TRUE(outside.IsPlaying());
    // Moving to 0.5 makes a restart visible, because a restarted loop would be read near 0. The
    // tolerance of 0.05 leaves room for the loop playing on between the two reads.
    outside.SetPlayPosition(0.5f);
    const float position = outside.GetPlayPosition();
    plane->UpdateEngineSounds(scene.get());
    EXPECT_NEAR(outside.GetPlayPosition(), position, 0.05f);
}

} // namespace

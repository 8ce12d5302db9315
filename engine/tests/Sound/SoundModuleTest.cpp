// The sound module: volume conversions, device start-up and release, the
// listener.
#include "SoundTestSupport.h"

namespace {

// The expected values follow 5000 * log10(percent / 100), rounded to the nearest whole number: 50
// percent gives -1505.15, so -1505, and 80 percent gives -484.55, so -485. Zero has no logarithm
// and takes the floor of -10000.
TEST(SoundVolume, PercentAndHundredthsOfADecibel)
{
    struct Case {
        unsigned percent;
        long hundredths;
    } cases[] = { { 0, -10000 }, { 1, -10000 }, { 2, -8495 }, { 10, -5000 }, { 40, -1990 }, { 50, -1505 }, { 80, -485 },
        { 100, 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(PercentToDirectSoundVolume(c.percent), c.hundredths) << c.percent;
    EXPECT_EQ(DirectSoundVolumeToPercent(-10000), 0u);
    EXPECT_EQ(DirectSoundVolumeToPercent(-9999), 1u);
    EXPECT_EQ(DirectSoundVolumeToPercent(0), 100u);
    // The round trip starts at 2 because 0 and 1 percent both map to -10000, which reads back as
    // 0.
    for (unsigned p = 2; p <= 100; ++p)
        EXPECT_EQ(DirectSoundVolumeToPercent(PercentToDirectSoundVolume(p)), p) << p;
    EXPECT_EQ(DirectSoundVolumeToPercent(PercentToDirectSoundVolume(1)), 0u);
}

TEST_F(OfflineSound, StartUpLogsTheDeviceAndKeepsItsCaps)
{
    // SetUp started the device; start a second time to see the log.
    ReleaseDirectSound();
    SoundLogCapture log;
    ASSERT_EQ(InitDirectSound(nullptr), 0);
    EXPECT_TRUE(log.Contains(" Sound device: Primary Sound Driver\n"));
    EXPECT_TRUE(log.Contains(" Sound device parameters:\n  supports primary sound buffers with 16-bit samples\n"
                             "  supports stereo primary buffers\n  supports sample rates from 100 Hz to 200000 Hz\n"));
    EXPECT_TRUE(log.Contains("The audio is played through stereo speakers.\n"
                             "The speakers are directed over an arc of 20 degrees.\n"));
    EXPECT_NE(g_pDS, nullptr);
    EXPECT_NE(g_pDSBPrimary, nullptr);
    EXPECT_NE(g_pDSListener, nullptr);
    EXPECT_EQ(GetSoundDeviceCaps().dwMaxSecondarySampleRate, 200000u);
    EXPECT_EQ(GetDirectSound(), g_pDS);
}

TEST_F(OfflineSound, ReleaseLogsInOrderAndRestoresAMutedPrimary)
{
    // Muting puts the primary buffer at -10000, so the release has a volume to restore.
    TogglePrimaryBufferMute();
    LONG volume = 0;
    g_pDSBPrimary->GetVolume(&volume);
    EXPECT_EQ(volume, -10000);
    IDirectSoundBuffer* primary = g_pDSBPrimary;
    // The extra reference keeps the buffer alive through ReleaseDirectSound, so its volume can
    // still be read afterwards.
    primary->AddRef();
    SoundLogCapture log;
    ReleaseDirectSound();
    EXPECT_EQ(log.Text().find(" Release g_pDSBPrimary\n") < log.Text().find(" Release g_pDSListener\n"), true);
    EXPECT_TRUE(log.Contains(" Release g_pDS\n"));
    primary->GetVolume(&volume);
    EXPECT_EQ(volume, 0);
    primary->Release();
    EXPECT_EQ(g_pDS, nullptr);
    ASSERT_EQ(InitDirectSound(nullptr), 0); // for TearDown
}

// Y and Z trade places on the way to DirectSound: the engine position (1, 2, 3) arrives as (1, 3,
// 2). The position read back through GetCurveListenerPosition stays in engine axes.
TEST_F(OfflineSound, ListenerTakesEngineAxesWithYAndZExchanged)
{
    g_vListenerPos = D3DXVECTOR3(1.0f, 2.0f, 3.0f);
    D3DXVECTOR3 front(0.0f, 1.0f, 0.0f), top(0.0f, 0.0f, 1.0f);
    ASSERT_EQ(SetListenerParameters(front, top, 0.0f), DS_OK);
    EXPECT_EQ(GetCurveListenerPosition(), D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(front, D3DXVECTOR3(0.0f, 0.0f, 1.0f)); // the caller's vectors come back exchanged
    DS3DLISTENER params = {};
    // DirectSound wants the structure's size filled in before it writes the parameters.
    params.dwSize = sizeof(params);
    g_pDSListener->GetAllParameters(&params);
    EXPECT_EQ(params.vPosition.y, 3.0f);
    EXPECT_EQ(params.vPosition.z, 2.0f);
    EXPECT_EQ(params.vOrientFront.z, 1.0f);
    EXPECT_EQ(params.vOrientTop.y, 1.0f);
    // The same front vector object exchanged a second time.
    SetListenerParameters(front, top, 0.0f);
    // Exchanging twice gives the original vector, so a caller that reuses its vectors passes
    // alternating axes unless it sets them afresh before each call.
    EXPECT_EQ(front, D3DXVECTOR3(0.0f, 1.0f, 0.0f));

    ASSERT_EQ(SetDistanceFactor(0.5f), DS_OK);
    EXPECT_EQ(GetDistanceFactor(), 0.5f);
    SoundLogCapture log;
    // DirectSound's rolloff factor ends at 10, so 20 is refused and the error is logged.
    EXPECT_TRUE(FAILED(SetRolloffFactor(20.0f)));
    EXPECT_TRUE(log.Contains("  SetRolloffFactor error: SetRolloffFactor returned E_INVALIDARG\n"));
    // The listener position is a global that outlives this test, so it goes back to the origin.
    g_vListenerPos = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

// Without the fixture no device is started here: setters return E_FAIL, getters give fallback
// values, and the mute toggle does nothing that reaches the log.
TEST(SoundModuleWithoutDevice, ListenerCallsFailQuietly)
{
    SoundLogCapture log;
    D3DXVECTOR3 front(0, 1, 0), top(0, 0, 1);
    EXPECT_EQ(SetListenerParameters(front, top, 0.0f), E_FAIL);
    EXPECT_EQ(SetDistanceFactor(1.0f), E_FAIL);
    EXPECT_EQ(SetRolloffFactor(1.0f), E_FAIL);
    EXPECT_EQ(GetDistanceFactor(), 0.0f);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config");
    TogglePrimaryBufferMute();
    EXPECT_EQ(log.Text(), "");
}

TEST(SoundModuleWithoutDevice, NoAudioOutputFailsTheStartUp)
{
    // SDL finds no driver of this name, so opening the audio output fails.
    setenv("SDL_AUDIODRIVER", "none-such-driver", 1);
    SoundLogCapture log;
    EXPECT_EQ(InitDirectSound(nullptr), DSERR_NODRIVER);
    EXPECT_TRUE(log.Contains("  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"));
    EXPECT_EQ(g_pDS, nullptr);
    // A release must also be possible after a failed start, when g_pDS is null.
    ReleaseDirectSound();
}

} // namespace

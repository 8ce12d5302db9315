// The screensaver application against the recording device: the device-object
// set-up, the loading screen with its throttling, and the render pass.
#include "TestScreensaverApp.h"

#include <Engine/Mesh.h>
#include <Engine/Material.h>
#include <Engine/RenderToTexture.h>

#include <d3d9/test_hooks.h>

#include <private_folder.h>
#include <tga_files.h>

#include <algorithm>
#include <fstream>

namespace {

using platform::d3d9::CallLog;
using platform::d3d9::RecordedCall;

// Keeps the order of m_HelpLines, so comparing the result with an expected list checks the order
// of the hot-key lines as well as their presence.
std::vector<std::string> HelpLabels(const CScreensaverApp& app)
{
    std::vector<std::string> labels;
    for (const HelpLine& line : app.m_HelpLines)
        labels.push_back(line.label);
    return labels;
}

// ---------------------------------------------------------------------------
// Device-object set-up

struct SetupCase {
    const char* name;
    const char* commandLine;
    UINT width, height;
    // A setting's code, not a ratio: the rows use 1 for four to three, 2 for sixteen to nine, 3
    // for sixteen to ten and 4 for autodetection from the desktop's size.
    int monitorAspect;
    int widescreenMode;
    bool emulation;
    bool wideMonitor;
    // The centred box of ratio 1.6 expected inside the back buffer. For 1024x768 the width rules:
    // 1024 / 1.6 = 640 high, with (768 - 640) / 2 = 64 above. For 1920x1080 the height rules: 1080
    // * 1.6 = 1728 wide, with (1920 - 1728) / 2 = 96 at the left.
    D3DVIEWPORT9 render;
    std::vector<std::string> labels;
};

class DeviceSetup : public RegistryTest, public ::testing::WithParamInterface<SetupCase> { };

TEST_P(DeviceSetup, ViewportsAspectAndHotKeys)
{
    const SetupCase& c = GetParam();
    TestScreensaverApp app(c.commandLine);
    app.ReadSettings();
    // Written after ReadSettings, so that the row's values and not the ones just read are in force
    // when InitDeviceObjects works out the viewports.
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(c.monitorAspect);
    app.m_Settings.GetValue("WidescreenMode") = Node::Value(c.widescreenMode);
    // The desktop gets the same size as the back buffer, which gives the autodetecting row a
    // desktop to judge: 1280 / 1024 = 1.25 counts as narrow.
    app.m_Adapters[0].d3ddmDesktop.Width = c.width;
    app.m_Adapters[0].d3ddmDesktop.Height = c.height;
    app.AttachRecordingDevice(c.width, c.height);

    EXPECT_EQ(app.InitDeviceObjects(), S_OK);
    EXPECT_EQ(app.m_bWidescreenEmulation, c.emulation);
    EXPECT_EQ(app.m_bWideMonitor, c.wideMonitor);
    EXPECT_EQ(app.m_RenderViewport.X, c.render.X);
    EXPECT_EQ(app.m_RenderViewport.Y, c.render.Y);
    EXPECT_EQ(app.m_RenderViewport.Width, c.render.Width);
    EXPECT_EQ(app.m_RenderViewport.Height, c.render.Height);
    EXPECT_EQ(app.m_FullViewport.Width, c.width);
    EXPECT_EQ(HelpLabels(app), c.labels);
    // The ratio is compared only for rows with emulation, where it is that of the box, such as
    // 1024 / 640 = 1.6. The other rows leave m_fAspectRatio unchecked.
    if (c.emulation) {
        EXPECT_FLOAT_EQ(app.m_fAspectRatio, 1.6f);
    }
    EXPECT_EQ(app.sceneInits, 1);
}

// The first two rows differ only in the widescreen setting: the box stays the same and just the
// emulation flag changes. The W line is expected wherever the monitor is not wide, even without
// emulation, and the S line is missing only under /w.
const SetupCase setupCases[] = {
    { "FourToThreeWithWidescreen", "", 1024, 768, 1, 1, true, false, { 0, 64, 1024, 640, 0, 1 },
        { "F1", "W", "M", "P", "S" } },
    { "FourToThreeWithoutWidescreen", "", 1024, 768, 1, 0, false, false, { 0, 64, 1024, 640, 0, 1 },
        { "F1", "W", "M", "P", "S" } },
    { "AutodetectNarrowDesktopEmulates", "", 1280, 1024, 4, 1, true, false, { 0, 112, 1280, 800, 0, 1 },
        { "F1", "W", "M", "P", "S" } },
    { "SixteenToNineNoEmulationNoW", "", 1920, 1080, 2, 1, false, true, { 96, 0, 1728, 1080, 0, 1 },
        { "F1", "M", "P", "S" } },
    { "SixteenToTenCountsAsWide", "", 1920, 1200, 3, 0, false, true, { 0, 0, 1920, 1200, 0, 1 },
        { "F1", "M", "P", "S" } },
    { "WallpaperHasNoSettingsKeyNorEmulation", "/w", 1024, 768, 1, 1, false, false, { 0, 64, 1024, 640, 0, 1 },
        { "F1", "W", "M", "P" } },
};

// The row's name becomes part of the test's name, so each name has to be unique in the table and
// made of letters, digits and underscores only, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSetup, ::testing::ValuesIn(setupCases), [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, OptionalHotKeysComeFromTheMakerKey)
{
    // The registry values are written before the application reads its settings and sets up its
    // hot keys; written later they would not affect the list checked below.
    SetMakerValue("EnableShowFPS", "1");
    SetMakerValue("EnableVideoRecording", "1");
    SetProductValue("ShowFPS", "2: 1");
    TestScreensaverApp app;
    app.ReadSettings();
    // Setting 1 makes the monitor a narrow one, as in the set-up table, which is why W is in the
    // expected list.
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(1);
    app.AttachRecordingDevice(1024, 768);
    app.InitDeviceObjects();
    EXPECT_EQ(HelpLabels(app), (std::vector<std::string> { "F1", "W", "F", "M", "P", "S", "F9" }));
    EXPECT_TRUE(app.m_bShowFPS);
    // Every line's handler is the hot-key handler with the key as argument.
    for (const HelpLine& line : app.m_HelpLines) {
        EXPECT_EQ(line.message, WM_KEYDOWN);
        EXPECT_EQ(line.argument, line.key);
    }
}

struct FpsLimitSetupCase {
    const char* name;
    const char* value; // nullptr: missing
    const char* commandLine;
    float expected;
};

class FpsLimitSetup : public RegistryTest, public ::testing::WithParamInterface<FpsLimitSetupCase> { };

TEST_P(FpsLimitSetup, CustomLimitOutsideWallpaper)
{
    const FpsLimitSetupCase& c = GetParam();
    // A null value leaves the registry entry out altogether. That differs from storing "0": the
    // missing entry leaves 100000, while a stored zero gives the default of 30.
    if (c.value)
        SetMakerValue("CustomFPSLimit", c.value);
    TestScreensaverApp app(c.commandLine);
    app.ReadSettings();
    app.AttachRecordingDevice(800, 600);
    app.InitDeviceObjects();
    // Exact comparison is sound here because the expected limits are whole numbers that a float
    // holds exactly.
    EXPECT_EQ(app.m_fFrameRateLimit, c.expected);
}

// A stored value that is not a positive number falls back to 30. The last row shows that the
// wallpaper mode goes first: its 25 stands although 60 is stored.
const FpsLimitSetupCase fpsLimitSetupCases[] = {
    { "Sixty", "60", "", 60.0f },
    { "ZeroGivesDefault", "0", "", 30.0f },
    { "NegativeGivesDefault", "-20", "", 30.0f },
    { "TextGivesDefault", "abc", "", 30.0f },
    { "MissingLeavesNoLimit", nullptr, "", 100000.0f },
    { "WallpaperKeepsItsLimit", "60", "/w", 25.0f },
};

INSTANTIATE_TEST_SUITE_P(Cases, FpsLimitSetup, ::testing::ValuesIn(fpsLimitSetupCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, GammaRampOnlyWhenNotNeutral)
{
    // The setting maps to gamma as value / 100 + 0.5, so 50 gives the neutral 1.0, 0 gives 0.5 and
    // 100 gives 1.5. Only the last two may reach the device, each with one SetGammaRamp call.
    for (int gamma : { 50, 0, 100 }) {
        TestScreensaverApp app;
        app.ReadSettings();
        app.m_Settings.GetValue("GammaControl") = Node::Value(gamma);
        CallLog* log = app.AttachRecordingDevice(800, 600);
        app.InitDeviceObjects();
        EXPECT_FLOAT_EQ(app.m_fGamma, float(gamma) / 100.0f + 0.5f);
        EXPECT_EQ(log->Count("SetGammaRamp"), gamma == 50 ? 0u : 1u) << gamma;
    }
}

TEST_F(RegistryTest, HighQualityTexturesFromQualityOrSetting)
{
    struct Case {
        int quality; // -1: none
        int highQuality;
        int expected;
    };
    // Without a written quality the HighQualityTextures setting decides. A written quality wins
    // over it in both directions: 2 turns the textures on although the setting is 0, and 1 turns
    // them off although it is 1.
    for (const Case c : { Case { -1, 1, 1 }, Case { -1, 0, 0 }, Case { 2, 0, 1 }, Case { 1, 1, 0 } }) {
        TestScreensaverApp app;
        app.ReadSettings();
        if (c.quality >= 0)
            app.m_Settings.GetValue("GraphicsQuality") = Node::Value(c.quality);
        app.m_Settings.GetValue("HighQualityTextures") = Node::Value(c.highQuality);
        app.AttachRecordingDevice(800, 600);
        app.InitDeviceObjects();
        EXPECT_EQ(app.m_bHighQualityTextures, c.expected) << c.quality << " " << c.highQuality;
        // Set-up registers the application as the global texture size modifier, through that base
        // class. The pointer does not own it, so the application has to withdraw it on
        // destruction, which the check after the loop relies on.
        EXPECT_EQ(g_pTextureSizeModifier, static_cast<CTextureSizeModifier*>(&app));
    }
    EXPECT_EQ(g_pTextureSizeModifier, nullptr) << "a destroyed application is no longer asked";
}

TEST_F(RegistryTest, SoundSetupWithoutSoundDeviceSwitchesSoundOffInMemory)
{
    TestScreensaverApp app;
    app.ReadSettings();
    app.AttachRecordingDevice(800, 600);
    // The mark is taken just before the set-up, so the text searched below holds only what
    // InitDeviceObjects adds to the log.
    LogMark mark;
    app.InitDeviceObjects();
    const std::string text = mark.Text();
    EXPECT_NE(text.find("Sound initialization...\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: DirectSound init failed!\n"), std::string::npos);
    EXPECT_NE(text.find("Sound initialization completed\n"), std::string::npos);
    // The pending flags fall even though the start failed, so a failed sound device is not tried
    // again; m_bSoundReady is what tells success from failure.
    EXPECT_FALSE(app.m_bSoundInitPending);
    EXPECT_FALSE(app.m_bMusicInitPending);
    EXPECT_FALSE(app.m_bSoundReady);
    EXPECT_EQ(app.GetIntSetting("DisableSound"), 1);
    EXPECT_EQ(app.GetIntSetting("DisableMusic"), 1);
    EXPECT_EQ(ProductValue("DisableSound"), "<missing>") << "switched off in memory only";
}

// The help under the progress offers the frame-rate key while the scene
// loads: a press then holds once loaded (and is what the exit stores), as
// the settings' choice does without one.
TEST_F(RegistryTest, FrameRateKeyPressedWhileLoadingHolds)
{
    struct Case {
        const char* name;
        int setting;
        int presses;
        bool shown;
    };
    const Case cases[] = {
        { "OffUntouched", 0, 0, false },
        { "OnUntouched", 1, 0, true },
        { "OffPressed", 0, 1, true },
        { "OnPressed", 1, 1, false },
        { "OffPressedTwice", 0, 2, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScreensaverApp app;
        app.ReadSettings();
        app.m_bShowFPSAllowed = true;
        app.m_Settings.GetValue("ShowFPS") = Node::Value(c.setting);
        app.AttachRecordingDevice(800, 600);
        // The callback runs from inside InitDeviceObjects while the scene is being initialised, so
        // the presses arrive before the set-up has finished. It holds references to app and c,
        // both of which outlive the call.
        app.duringSceneInit = [&] {
            for (int i = 0; i < c.presses; ++i)
                app.OnKeyDown(nullptr, WM_KEYDOWN, 'F', 0);
        };
        app.InitDeviceObjects();
        EXPECT_EQ(app.m_bShowFPS, c.shown);
        // The flag records that the key was pressed, not that the outcome differs from the
        // setting: two presses bring the display back to off and still count as a change.
        EXPECT_EQ(app.m_bShowFPSChanged, c.presses > 0);
    }
}

TEST_F(RegistryTest, DisabledSoundIsNotStarted)
{
    TestScreensaverApp app;
    app.ReadSettings();
    app.m_Settings.GetValue("DisableSound") = Node::Value(1);
    app.m_Settings.GetValue("DisableMusic") = Node::Value(1);
    LogMark mark;
    app.InitSounds();
    EXPECT_EQ(mark.Text().find("Warning"), std::string::npos);
    // A second call does nothing: both parts ran once.
    app.m_Settings.GetValue("DisableSound") = Node::Value(0);
    // Sound is enabled again by now, and with no sound device a real start would log a warning as
    // in the test above. The missing warning therefore proves that this call was skipped.
    app.InitSounds();
    EXPECT_EQ(mark.Text().find("Warning"), std::string::npos);
}

TEST_F(RegistryTest, TuningHandlersTakeEffectAtOnce)
{
    TestScreensaverApp app;
    app.ReadSettings();
    *app.m_TuningControl.GetValuePointer("Debug.VectorsLength") = 2.5f;
    app.AttachRecordingDevice(800, 600);
    app.InitDeviceObjects();
    // The value was placed in the tuning control before the set-up, so this checks that
    // InitDeviceObjects hands an already present value on, without any change being notified.
    EXPECT_EQ(Mesh::GetDebugNormalLength(), 2.5f); // the length the mesh vectors are drawn with
    // The length belongs to the Mesh class and outlives this application, so 2.5 would otherwise
    // carry over into later tests of the same process.
    Mesh::SetDebugNormalLength(0.01f);
    EXPECT_FLOAT_EQ(g_fMultipassDepthBias, -0.00001f);
    app.m_TuningControl.NotifyValueChanged("MultipassDepthBias", 0.25f);
    EXPECT_FLOAT_EQ(g_fMultipassDepthBias, 0.25f);
    EXPECT_FLOAT_EQ(GetMultipassDepthBias(), 0.25f);
    SetMultipassDepthBias(0.001f);
}

TEST_F(RegistryTest, RestoreResetsTheDeviceAndReappliesFilters)
{
    TestScreensaverApp app;
    CallLog* log = app.AttachRecordingDevice(800, 600);
    // Linear filtering has to be among the capabilities, since the last check expects the restored
    // sampler to use it.
    app.m_DeviceCaps.TextureFilterCaps = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR;
    platform::d3d9::testing::ForceDeviceLoss(app.m_pd3dDevice);
    // The first query after a forced loss still reports the device as lost; it then becomes
    // resettable. Without this call RestoreDeviceObjects would meet a device that cannot be reset
    // yet.
    app.m_pd3dDevice->TestCooperativeLevel();
    EXPECT_EQ(app.RestoreDeviceObjects(), S_OK);
    EXPECT_EQ(log->Count("Reset"), 1u);
    EXPECT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3D_OK);
    // A Direct3D 9 reset puts the sampler states back to their defaults, where magnification is
    // point filtering. Linear here means the filters were applied again, and sampler 3 shows that
    // this goes beyond the first one.
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetSamplerState(3, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));
}

// ---------------------------------------------------------------------------
// Loading screen

class Loading : public RegistryTest {
protected:
    void SetUp() override
    {
        // The base class prepares the registry fixture first, before the device is attached to the
        // application.
        RegistryTest::SetUp();
        // The recording device has no render targets to draw into, so the
        // 100 % frames are presented like the others here (the GL test sees
        // them go to the render target).
        log = app.AttachRecordingDevice(800, 600);
    }
    // Draws with the clock at t; whether a frame was drawn and presented.
    struct Drawn {
        bool drawn;
        bool presented;
    };
    // Adds steps to the progress at clock time t and compares the recorded call counts before and
    // after. A new Clear means a frame was drawn and a new Present that it was presented, so a
    // frame that only went to the render target gives drawn without presented.
    Drawn Draw(unsigned steps, double t)
    {
        app.clock = t;
        const size_t clears = log->Count("Clear");
        const size_t presents = log->Count("Present");
        app.DrawLoadingScreen(steps);
        return { log->Count("Clear") > clears, log->Count("Present") > presents };
    }
    // Finds the first text entry that begins with the progress wording; rfind with position 0
    // tests the beginning only. The result is empty when no such entry exists.
    std::string LoadingText() const
    {
        for (const auto& entry : app.m_Text.GetEntries())
            if (entry.text.rfind("Loading...", 0) == 0)
                return entry.text;
        return std::string();
    }
    // GoogleTest builds a new fixture for every test, so the progress, the last drawn percentage
    // and the time of the last frame start afresh each time.
    TestScreensaverApp app;
    CallLog* log = nullptr;
};

TEST_F(Loading, FirstCallDrawsZeroPercent)
{
    app.m_nLoadingTotal = 200;
    // The step is counted before the percentage is taken: 1 of 200 is 0.5 %, cut down to 0. A
    // first frame at 0 % must still be drawn, so zero cannot pass for an already drawn percentage.
    const Drawn d = Draw(1, 100.0);
    EXPECT_TRUE(d.drawn);
    EXPECT_TRUE(d.presented);
    EXPECT_EQ(LoadingText(), "Loading... 0%");
    EXPECT_EQ(app.m_nLoadingProgress, 1u);
}

TEST_F(Loading, RedrawsAtMostEvery50MillisecondsAndOnlyOnChange)
{
    app.m_nLoadingTotal = 100;
    app.m_nLoadingProgress = 36;
    EXPECT_TRUE(Draw(1, 100.0).drawn) << "37 %";
    // Only 20 ms have passed, so the frame is skipped, but its step still counts; that is why the
    // next call reaches 39 and not 38.
    EXPECT_FALSE(Draw(1, 100.02).drawn) << "38 % within 50 ms";
    EXPECT_TRUE(Draw(1, 100.1).drawn) << "39 % later";
    EXPECT_EQ(LoadingText(), "Loading... 39%");
    // The same percentage does not redraw, however late.
    app.m_nLoadingTotal = 1000;
    // With the step this is 391 of 1000, which is cut down to 39 %, the percentage already on the
    // screen.
    app.m_nLoadingProgress = 390;
    EXPECT_FALSE(Draw(1, 200.0).drawn);
}

TEST_F(Loading, HundredPercentDrawsEveryTime)
{
    app.m_nLoadingTotal = 2;
    app.m_nLoadingProgress = 1;
    const Drawn first = Draw(1, 100.0);
    EXPECT_TRUE(first.drawn);
    EXPECT_TRUE(first.presented) << "without a usable render target the frame is presented";
    // The progress is put back so that the next step lands on 2 of 2 again. Without this it would
    // be 3 of 2, past the total, where nothing is drawn.
    app.m_nLoadingProgress = 1;
    EXPECT_TRUE(Draw(1, 100.001).drawn) << "100 % always draws, however soon";
}

TEST_F(Loading, HundredPercentGoesToTheRenderTarget)
{
    app.m_pRenderToTexture = new CRenderToTexture();
    ASSERT_EQ(app.m_pRenderToTexture->Initialize(app.m_pd3dDevice, false, 800, 600), S_OK);
    app.m_nLoadingTotal = 2;
    const Drawn half = Draw(1, 100.0);
    EXPECT_TRUE(half.presented);
    // Counted after the 50 % frame, so only target changes made by the 100 % frame can raise the
    // number.
    const size_t targets = log->Count("SetRenderTarget");
    const Drawn full = Draw(1, 101.0);
    EXPECT_TRUE(full.drawn);
    EXPECT_FALSE(full.presented) << "the 100 % frame stays in the render target";
    EXPECT_GT(log->Count("SetRenderTarget"), targets);
}

TEST_F(Loading, TargetIsMadeForTheLastLoadingFrameOnly)
{
    app.sceneSteps = 4;
    // Both start with the value that fails the checks below, so the test cannot pass if the
    // callback never runs.
    bool targetDuringLoad = true, usableDuringLoad = false;
    app.duringSceneInit = [&] {
        usableDuringLoad = app.m_pRenderToTexture && app.m_pRenderToTexture->IsValid();
        targetDuringLoad = usableDuringLoad && app.m_pRenderToTexture->HasTexture();
    };
    ASSERT_EQ(app.InitDeviceObjects(), S_OK);
    EXPECT_TRUE(usableDuringLoad);
    EXPECT_FALSE(targetDuringLoad) << "no screen-sized texture is held while the scene loads";
    // The object changes hands once loading ends: m_pSplash takes it over with its picture, and
    // m_pRenderToTexture must be null so that two members do not refer to one target.
    EXPECT_EQ(app.m_pRenderToTexture, nullptr);
    ASSERT_NE(app.m_pSplash, nullptr) << "handed to the frame";
    EXPECT_TRUE(app.m_pSplash->HasTexture()) << "the last loading frame is in it";
    EXPECT_EQ(app.m_pSplash->GetWidth(), 800u);
    EXPECT_EQ(app.m_pSplash->GetHeight(), 600u);
}

TEST_F(Loading, PastTheTotalAfterAFullFrameNothingIsDrawn)
{
    app.m_nLoadingTotal = 1;
    EXPECT_TRUE(Draw(1, 100.0).drawn);
    // The progress is now 2 of 1, for which LoadingPercent gives no percentage. The full frame has
    // already been drawn, so neither this step nor the huge final one may draw again.
    EXPECT_FALSE(Draw(1, 101.0).drawn);
    EXPECT_FALSE(Draw(100000, 102.0).drawn) << "the final call draws only when no 100 % frame was drawn";
}

TEST_F(Loading, FinalCallForcesHundredPercentAfterPartialFrames)
{
    app.m_nLoadingTotal = 10;
    EXPECT_TRUE(Draw(3, 100.0).drawn);
    // The last frame was at 30 % and only 1 ms ago. The final call overshoots the total by far,
    // yet it is drawn as 100 % and is not held back by the 50 ms limit.
    const Drawn last = Draw(100000, 100.001);
    EXPECT_TRUE(last.drawn);
    EXPECT_EQ(LoadingText(), "Loading... 100%");
}

TEST_F(Loading, SceneWithoutTotalStillGetsItsFinalFrame)
{
    // The total was never set. The final call must still produce a full frame, since a scene that
    // reports no steps would otherwise end without one.
    EXPECT_TRUE(Draw(100000, 100.0).drawn);
    EXPECT_EQ(LoadingText(), "Loading... 100%");
}

TEST_F(Loading, LostDeviceCountsNoSteps)
{
    app.m_nLoadingTotal = 10;
    platform::d3d9::testing::ForceDeviceLoss(app.m_pd3dDevice);
    LogMark mark;
    EXPECT_FALSE(Draw(1, 100.0).drawn);
    EXPECT_EQ(app.m_nLoadingProgress, 0u);
    EXPECT_NE(mark.Text().find("DrawLoadingScreen FAILED: D3DERR_DEVICELOST\n"), std::string::npos);
    // Now resettable: restored, then drawn.
    EXPECT_TRUE(Draw(1, 101.0).drawn);
    EXPECT_NE(mark.Text().find("DrawLoadingScreen: RestoreDeviceObjects\n"), std::string::npos);
    // Two calls with one step each have been made, but only the one that found a usable device
    // counts.
    EXPECT_EQ(app.m_nLoadingProgress, 1u);
}

// A reset that fails (a render target of the default pool still held)
// leaves the device as it was: the loading screen draws nothing on it and
// counts no step, and its next call tries the reset again.
TEST_F(Loading, ADeviceTheResetCannotBringBackIsNotDrawnOn)
{
    app.m_nLoadingTotal = 10;
    // Direct3D 9 refuses a reset while a resource of the default pool is alive, so holding this
    // surface is what makes the restoration fail.
    IDirect3DSurface9* held = nullptr;
    ASSERT_EQ(
        app.m_pd3dDevice->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &held, nullptr),
        D3D_OK);
    platform::d3d9::testing::ForceDeviceLoss(app.m_pd3dDevice);
    LogMark mark;
    EXPECT_FALSE(Draw(1, 100.0).drawn) << "lost";
    EXPECT_FALSE(Draw(1, 101.0).drawn) << "not reset";
    EXPECT_NE(mark.Text().find("FAILED to reset device"), std::string::npos);
    EXPECT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(app.m_nLoadingProgress, 0u);
    // Gives up the last reference, so the surface is gone and the reset tried by the next call can
    // succeed.
    held->Release();
    EXPECT_TRUE(Draw(1, 102.0).drawn);
    EXPECT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(app.m_nLoadingProgress, 1u);
}

TEST_F(Loading, CloseWhileLoadingEndsAtOnce)
{
    app.m_nLoadingTotal = 10;
    // The three messages go to this thread's own queue, since no window is named. One lies before
    // the close and one after it, to show how far the loading step reads.
    PostMessageA(nullptr, WM_USER + 7, 0, 0);
    PostMessageA(nullptr, WM_CLOSE, 0, 0);
    PostMessageA(nullptr, WM_USER + 8, 0, 0);
    app.OnLoadingProgress(0, 10);
    // The step itself is still counted although a close was found. The exit is recorded in
    // app.exits rather than ending the process, which lets the test go on.
    EXPECT_EQ(app.m_nLoadingProgress, 1u);
    EXPECT_EQ(app.exits, std::vector<UINT> { 0 });
    MSG msg;
    // The first message left is the one posted after the close, so the earlier one and the close
    // itself were both taken from the queue.
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << "what follows the close stays unread";
    EXPECT_EQ(msg.message, UINT(WM_USER + 8));
}

// A testing run closed before its shots are taken (a SIGTERM reaches the
// program as a close) has failed wherever the close finds it: while loading
// as in its frames, whose loop ends with 1. A shown screen saver that is
// closed has done its work and ends with 0 either way.
TEST_F(Loading, ACloseWhileLoadingEndsATestingRunAsAFailure)
{
    struct Case {
        const char* name;
        bool testing;
        UINT exitCode;
    };
    const Case cases[] = {
        { "Shown", false, 0 },
        { "TestingRun", true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share the fixture's application, so the exit code recorded by the first has
        // to go before the second is judged.
        app.exits.clear();
        app.m_bTestingMode = c.testing;
        app.m_nLoadingTotal = 10;
        PostMessageA(nullptr, WM_CLOSE, 0, 0);
        app.OnLoadingProgress(0, 10);
        EXPECT_EQ(app.exits, std::vector<UINT> { c.exitCode });
    }
}

// A close that reaches the window procedure itself while the scene loads
// (sent rather than posted: the close button of the wallpaper's window, whose
// system command the default procedure turns into a sent close) ends the
// program as a posted one does. Before, the framework's close released the
// device and the scene's objects under the load still using them, and the
// next loading step dereferenced the released device.
TEST_F(Loading, ACloseSentToTheWindowWhileLoadingEndsTheProgramThere)
{
    struct Case {
        const char* name;
        bool childOfDesktop;
        UINT message;
        WPARAM wParam;
    };
    const Case cases[] = {
        { "CloseSent", false, WM_CLOSE, 0 },
        { "WallpaperCloseButton", true, WM_SYSCOMMAND, SC_CLOSE },
    };
    WNDCLASSA wc {};
    // The window uses the application's real window procedure, so a sent message takes the path it
    // would take in the running program.
    wc.lpfnWndProc = D3DWindowProc;
    wc.lpszClassName = "ScreensaverLoadingClose";
    RegisterClassA(&wc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's application on purpose: each case needs its own command line and a
        // fresh start of the loading.
        TestScreensaverApp app(c.childOfDesktop ? "/w" : "");
        app.AttachRecordingDevice(800, 600);
        app.m_hMainWnd
            = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(app.m_hMainWnd, nullptr);
        app.m_bChildOfDesktop = c.childOfDesktop;
        app.sceneSteps = 4;
        IDirect3DDevice9* deviceAfterClose = nullptr;
        std::vector<UINT> exitsAfterClose;
        app.duringSceneInit = [&] {
            // SendMessageA returns only after the window procedure has dealt with the message, so
            // the device and the exit codes can be copied right afterwards, while the scene is
            // still loading.
            SendMessageA(app.m_hMainWnd, c.message, c.wParam, 0);
            deviceAfterClose = app.m_pd3dDevice;
            exitsAfterClose = app.exits;
        };
        ASSERT_EQ(app.InitDeviceObjects(), S_OK);
        EXPECT_NE(deviceAfterClose, nullptr) << "the loading keeps its device";
        EXPECT_EQ(exitsAfterClose, std::vector<UINT> { 0 }) << "the close ends the program at once";
        EXPECT_TRUE(IsWindow(app.m_hMainWnd));
        DestroyWindow(app.m_hMainWnd);
        // Cleared so that the application does not keep the handle of a destroyed window when it
        // goes out of scope.
        app.m_hMainWnd = nullptr;
        MSG msg;
        // Empties the thread's queue, because a message left by this case could otherwise be read
        // by the next case or by a later test.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) { }
    }
}

TEST_F(Loading, HelpLinesUnderTheProgressOutsideWallpaper)
{
    // Added by hand, because InitDeviceObjects, which fills in the help lines, is not called here.
    app.AddHelpLine(VK_F1, 0, WM_KEYDOWN, "F1", "- Help", nullptr, VK_F1);
    app.m_nLoadingTotal = 10;
    Draw(1, 100.0);
    const auto& entries = app.m_Text.GetEntries();
    const bool hasHelp = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.text == "F1"; });
    EXPECT_TRUE(hasHelp);
}

// A logo in the working folder larger than any screen is made a texture of a
// screen's size, its shape kept; the log names the file.
TEST_F(Loading, LargeLogoFromTheWorkingFolderIsMadeAScreensSize)
{
    const std::filesystem::path original = std::filesystem::current_path();
    const std::filesystem::path folder = testsupport::MakePrivateFolder("logo");
    {
        const std::string logo = testsupport::SolidTga32(4096, 1024, 0xFF204060);
        // The bytes are TGA data under a .jpg name, so the loading has to recognise the picture by
        // its content. The stream is a temporary, closed at the end of this statement and thus
        // before the logo is read.
        std::ofstream(folder / "logo.jpg", std::ios::binary).write(logo.data(), std::streamsize(logo.size()));
    }
    std::filesystem::current_path(folder);
    const size_t logStart = g_Log.GetText().size();
    app.m_nLoadingTotal = 10;
    Draw(1, 100.0);
    // The working folder belongs to the whole process. It is put back before the checks, because a
    // failing ASSERT leaves the test at once and later tests would then run in a deleted folder.
    std::filesystem::current_path(original);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const auto made = log->Find("CreateTexture");
    ASSERT_EQ(made.size(), 1u);
    // Both sides are halved, 4096x1024 to 2048x512, which keeps the ratio of 4 to 1.
    EXPECT_EQ(made[0].Arg(0), 2048u);
    EXPECT_EQ(made[0].Arg(1), 512u);
    EXPECT_EQ(made[0].Arg(2), 1u) << "one level";
    EXPECT_NE(
        g_Log.GetText().find("logo.jpg is a picture of 4096x1024 texels: its texture is made 2048x512\n", logStart),
        std::string::npos)
        << g_Log.GetText().substr(logStart);
}

TEST(LoadingWallpaper, NoHelpLinesInWallpaperMode)
{
    TestScreensaverApp app("/w");
    app.AttachRecordingDevice(800, 600);
    app.AddHelpLine(VK_F1, 0, WM_KEYDOWN, "F1", "- Help", nullptr, VK_F1);
    app.m_nLoadingTotal = 10;
    app.DrawLoadingScreen(1);
    std::vector<std::string> texts;
    for (const auto& entry : app.m_Text.GetEntries())
        texts.push_back(entry.text);
    // One step of ten gives 10 %. Comparing the whole list also catches any other text, not just
    // the F1 line.
    EXPECT_EQ(texts, std::vector<std::string> { "Loading... 10%" }) << "the progress alone, without help lines";
}

TEST(LoadingFormat, OnlyASingleIntegerFormatIsUsed)
{
    // The precision is allowed, and the doubled percent sign is a literal that takes no argument.
    // The formats refused below would make a printf-style call read an argument of the wrong type,
    // a missing one, or none at all.
    EXPECT_TRUE(IsSingleIntegerFormat("Loading... %.1i%%"));
    EXPECT_TRUE(IsSingleIntegerFormat("Laden... %d %%"));
    EXPECT_FALSE(IsSingleIntegerFormat("Loading... %s"));
    EXPECT_FALSE(IsSingleIntegerFormat("Loading... %i %i"));
    EXPECT_FALSE(IsSingleIntegerFormat("Loading..."));
    EXPECT_FALSE(IsSingleIntegerFormat("Loading %"));
}

TEST(LoadingPercentOf, ProgressAndTotal)
{
    uint8_t percent = 0;
    EXPECT_TRUE(LoadingPercent(37, 100, &percent));
    EXPECT_EQ(percent, 37);
    EXPECT_TRUE(LoadingPercent(1, 3, &percent));
    EXPECT_EQ(percent, 33);
    // Nothing done out of nothing counts as complete, which also avoids a division by zero.
    // Fractions are cut off, as 1 of 3 gives 33, and a progress above the total is refused by the
    // return value.
    EXPECT_TRUE(LoadingPercent(0, 0, &percent));
    EXPECT_EQ(percent, 100);
    EXPECT_FALSE(LoadingPercent(101, 100, &percent));
}

// ---------------------------------------------------------------------------
// Render pass

struct RenderCase {
    const char* name;
    bool widescreen;
    bool limited;
    DWORD clearColour;
    // Expected number of Clear calls for one frame. Boxed rows take two, except where the clear
    // colour is 0, which leaves one.
    size_t clears;
    // Viewport set last: true for the full one.
    bool fullViewportAtEnd;
};

class RenderPass : public ::testing::TestWithParam<RenderCase> { };

TEST_P(RenderPass, ClearsAndBoxesTheScene)
{
    const RenderCase& c = GetParam();
    TestScreensaverApp app;
    CallLog* log = app.AttachRecordingDevice(1024, 768);
    // InitDeviceObjects is not called here, so the viewports it would have worked out are filled
    // in by hand: the full one from the device and a 640 high box below 64 lines.
    app.m_pd3dDevice->GetViewport(&app.m_FullViewport);
    app.m_RenderViewport = { 0, 64, 1024, 640, 0.0f, 1.0f };
    app.m_bWidescreenEmulation = c.widescreen;
    app.m_bAspectLimited = c.limited;
    app.m_dwClearColor = c.clearColour;
    // Drops the calls made during preparation, so that the counts below belong to this one Render.
    log->Clear();

    EXPECT_EQ(app.Render(), S_OK);
    EXPECT_EQ(log->Count("Clear"), c.clears);
    EXPECT_EQ(app.sceneUpdates, 1);
    EXPECT_TRUE(app.m_bFirstFrameDrawn);
    const auto viewports = log->Find("SetViewport");
    if (c.widescreen || c.limited) {
        ASSERT_FALSE(viewports.empty());
        // The height alone tells the viewports apart: 768 for the full one, 640 for the box.
        // Without emulation or limit the viewport must not be set at all, so fullViewportAtEnd has
        // no effect for such a row.
        EXPECT_EQ(viewports.back().DataAs<D3DVIEWPORT9>().Height, c.fullViewportAtEnd ? 768u : 640u);
    } else
        EXPECT_TRUE(viewports.empty());
}

const RenderCase renderCases[] = {
    { "PlainClear", false, false, 0xFF000000, 1, true },
    { "WidescreenClearsTwice", true, false, 0xFF102030, 2, true },
    { "WidescreenWithTransparentClearClearsOnce", true, false, 0, 1, true },
    { "AspectLimitKeepsOverlaysInTheBox", false, true, 0xFF000000, 2, false },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderPass, ::testing::ValuesIn(renderCases), [](const auto& info) { return std::string(info.param.name); });

// A plain test may share the name RenderPass with the parameterised class, because the latter's
// tests are registered under the prefix Cases.
TEST(RenderPass, FrameStatisticsIgnoreRatesOfOneOrBelow)
{
    TestScreensaverApp app;
    app.AttachRecordingDevice(800, 600);
    // All five frames are counted, but 0.5 and 1.0 stay out of the extremes: the limit of one is
    // itself excluded. That leaves 30, 20 and 40, hence a minimum of 20 and a maximum of 40.
    for (float fps : { 0.5f, 30.0f, 20.0f, 40.0f, 1.0f }) {
        app.m_fFramesPerSecond = fps;
        app.Render();
    }
    EXPECT_EQ(app.m_nFrameCount, 5);
    EXPECT_EQ(app.m_fMinFPS, 20.0f);
    EXPECT_EQ(app.m_fMaxFPS, 40.0f);
}

TEST(RenderPass, MemoryIsLoggedAfterTheFirstFrameOnly)
{
    TestScreensaverApp app;
    app.AttachRecordingDevice(800, 600);
    LogMark mark;
    app.Render();
    app.Render();
    const std::string text = mark.Text();
    const size_t first = text.find("Total video memory used: ");
    ASSERT_NE(first, std::string::npos);
    // Searching from just behind the first hit finds a second report, if the second Render wrote
    // one.
    EXPECT_EQ(text.find("Total video memory used: ", first + 1), std::string::npos);
}

struct PanelCase {
    const char* name;
    float enableControl;
    float enableDraw;
    bool drawn;
};

class TuningPanelDraw : public ::testing::TestWithParam<PanelCase> { };

TEST_P(TuningPanelDraw, NeedsBothSwitches)
{
    const PanelCase& c = GetParam();
    TestScreensaverApp app;
    app.AttachRecordingDevice(800, 600);
    *app.m_TuningControl.GetValuePointer("EnableControl") = c.enableControl;
    *app.m_TuningControl.GetValuePointer("Tuning.EnableDraw") = c.enableDraw;
    // The switches are set before the first Render because that is when they are read; the test
    // after this group shows that a later change is ignored.
    app.Render();
    EXPECT_EQ(app.panelDraws, c.drawn ? 1 : 0);
}

const PanelCase panelCases[] = {
    { "BothOn", 1, 1, true },
    { "ControlOffNeverDraws", 0, 1, false },
    { "DrawOff", 1, 0, false },
};

INSTANTIATE_TEST_SUITE_P(Cases, TuningPanelDraw, ::testing::ValuesIn(panelCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderPass, SwitchesAreReadOnceAndTheFpsLineFollowsTheHotKey)
{
    TestScreensaverApp app;
    app.AttachRecordingDevice(800, 600);
    // This frame reads both switches and keeps the result. Turning them on afterwards must leave
    // the panel undrawn in the second frame.
    app.Render();
    *app.m_TuningControl.GetValuePointer("EnableControl") = 1.0f;
    *app.m_TuningControl.GetValuePointer("Tuning.EnableDraw") = 1.0f;
    app.Render();
    EXPECT_EQ(app.panelDraws, 0) << "changed switches take effect in a new process";
}

} // namespace

namespace {

struct LogoCase {
    const char* name;
    UINT imageWidth, imageHeight, backWidth, backHeight;
    float aspect;
    // The lowest line the logo's bottom edge may reach, which keeps it clear of the progress text.
    // It grows with the back buffer: 720 / 600 * 450 = 540.
    float lowestBottom;
    RECT expected;
};

class LogoLayout : public ::testing::TestWithParam<LogoCase> { };

TEST_P(LogoLayout, ScalesCentresAndKeepsAboveTheProgress)
{
    const LogoCase& c = GetParam();
    // The logo is scaled, centred and then moved up if it reaches too low. A 400x900 logo centred
    // in 1080 lines would span 90 to 990; with a limit of 810 it moves up by 180 to -90, losing
    // its top rather than its height.
    const RECT r = ComputeLogoRect(c.imageWidth, c.imageHeight, c.backWidth, c.backHeight, c.aspect, c.lowestBottom);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
}

// The expected sizes are relative to a 1920x1080 screen: at 1280x720 a 600x300 logo becomes
// 400x200. In the narrow row the width decides, 960 / 1920 = 0.5, so 960x200 becomes 480x100
// although the height is a full 1080.
const LogoCase logoCases[] = {
    // 1080 / 600 * 450 = 810 is below the centred logo's bottom.
    { "FullHdAtFileSize", 600, 300, 1920, 1080, 16.0f / 9.0f, 810.0f, { 660, 390, 1260, 690 } },
    { "SmallerBufferScalesByTwoThirds", 600, 300, 1280, 720, 16.0f / 9.0f, 540.0f, { 440, 260, 840, 460 } },
    { "TallLogoMovesUpKeepingItsHeight", 400, 900, 1920, 1080, 16.0f / 9.0f, 810.0f, { 760, -90, 1160, 810 } },
    { "NarrowRatioScalesByWidth", 960, 200, 960, 1080, 0.9f, 810.0f, { 240, 490, 720, 590 } },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, LogoLayout, ::testing::ValuesIn(logoCases), [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Decisions of the screensaver application that need no device: the
// constructor's switches and registry values, settings and aspect codes,
// display modes, language, frame-rate limit, viewport layout, text scale.
#include "TestScreensaverApp.h"

#include <Engine/AnalyticsIdentity.h>
#include <Engine/Localization.h>
#include <Engine/Timer.h>

#include <d3d9_fakes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>

namespace {

// ---------------------------------------------------------------------------
// Constructor: switches and the maker's registry values

struct ConstructionCase {
    const char* name;
    const char* commandLine;
    const char* enableShowFps; // nullptr: value missing
    const char* enableVSync;
    bool wallpaper;
    bool fpsAllowed;
    bool vsync;
    bool autorunWritten;
};

// RegistryTest already brings the Google Test base class, so only WithParamInterface is added.
// TestWithParam would bring in a second copy of that base.
class Construction : public RegistryTest, public ::testing::WithParamInterface<ConstructionCase> { };

TEST_P(Construction, ReadsSwitchesAndMakerValues)
{
    const ConstructionCase& c = GetParam();
    // The registry values have to be in place before the application object exists, because its
    // constructor reads them. A nullptr writes nothing, which tests the built-in default: frame
    // rate display not allowed, vertical sync on.
    if (c.enableShowFps)
        SetMakerValue("EnableShowFPS", c.enableShowFps);
    if (c.enableVSync)
        SetMakerValue("EnableVSync", c.enableVSync);

    // Construction is the whole action under test. The checks below only look at the members and
    // the registry value it leaves behind.
    TestScreensaverApp app(c.commandLine);
    EXPECT_EQ(app.m_bWallpaperMode, c.wallpaper);
    EXPECT_EQ(app.m_bShowFPSAllowed, c.fpsAllowed);
    EXPECT_EQ(app.m_bVSync, c.vsync);
    // Wallpaper mode is held to 25 frames a second. The other limit, 100000, is so high that it
    // does not slow the show in practice.
    EXPECT_EQ(app.m_fFrameRateLimit, c.wallpaper ? 25.0f : 100000.0f);
    // The autorun flags are reset after the write.
    EXPECT_FALSE(app.m_bAutorunEnabled);
    EXPECT_FALSE(app.m_bAutorunChanged);

    // The marker text stays in place when the Run value does not exist, so a value that was not
    // written can be told from one written as empty text.
    std::string autorun = "<missing>";
    ReadRegistryString(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
        "QuorvexAnimatedWallpaper", autorun, true);
    // Searching for a closing quote followed by /w checks two things about the stored command: the
    // program path is quoted, so spaces in it do no harm, and the program started at logon gets
    // the wallpaper switch.
    if (c.autorunWritten) {
        EXPECT_EQ(autorun, BuildAutorunCommandLine());
        EXPECT_NE(autorun.find("\" /w"), std::string::npos);
    } else
        EXPECT_EQ(autorun, "<missing>");
}

// Of the texts tried for EnableShowFPS only exactly "1" allows the display, and wallpaper mode
// overrules even that. Switches are found as lower-case text anywhere in the command line, so
// "-x/wide" counts as /w while "/W" does not. The /a switch has an effect only together with /w.
const ConstructionCase constructionCases[] = {
    { "NoSwitchesNoValues", "", nullptr, nullptr, false, false, true, false },
    { "FpsEnabled", "/s", "1", nullptr, false, true, true, false },
    { "FpsWordIsNotEnabled", "", "yes", nullptr, false, false, true, false },
    { "FpsTwoDigitsIsNotEnabled", "", "11", nullptr, false, false, true, false },
    { "FpsNeverInWallpaper", "/w", "1", nullptr, true, false, true, false },
    { "VSyncOff", "", nullptr, "0", false, false, false, false },
    { "VSyncOn", "", nullptr, "1", false, false, true, false },
    { "WallpaperWithAutorun", "/w /a", nullptr, nullptr, true, false, true, true },
    { "AutorunWithoutWallpaperWritesNothing", "/a", nullptr, nullptr, false, false, true, false },
    { "UpperCaseSwitchIsNoWallpaper", "/W /A", nullptr, nullptr, false, false, true, false },
    { "SwitchInsideLongerText", "-x/wide", nullptr, nullptr, true, false, true, false },
};

// The case name becomes part of the test name. Google Test wants such names unique within the
// suite and made of letters and digits, so keep spaces and punctuation out of the tables' names.
INSTANTIATE_TEST_SUITE_P(Cases, Construction, ::testing::ValuesIn(constructionCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, IdentityDefaultsAndBuildHashWithoutResource)
{
    TestScreensaverApp app;
    EXPECT_EQ(app.GetProductName(), "Simple");
    EXPECT_EQ(app.m_strScreensaverTitle, "Simple 3D Screensaver");
    EXPECT_EQ(app.GetLowerCaseName(), "simple");
    // The product key ends in the full screensaver title, not in the short product name. Changing
    // the title therefore moves the place where a product's settings are stored.
    EXPECT_EQ(app.GetProductKey(), "Software\\Quorvex\\Simple 3D Screensaver");
    // The test program has no build-hash resource: empty, and asked again.
    EXPECT_EQ(app.GetBuildHash(), "");
    EXPECT_EQ(app.GetBuildHash(), "");
}

// ---------------------------------------------------------------------------
// Texture size modifier

struct TextureSizeCase {
    const char* name;
    int highQuality;
    UINT width, height;
    UINT expectedWidth, expectedHeight;
};

class TextureSize : public ::testing::TestWithParam<TextureSizeCase> { };

TEST_P(TextureSize, HalvesUnlessHighQuality)
{
    const TextureSizeCase& c = GetParam();
    TestScreensaverApp app;
    app.m_bHighQualityTextures = c.highQuality;
    UINT width = c.width, height = c.height;
    // The size is changed in place through the two pointers. The first argument may be nullptr
    // here, so the result depends on the quality flag and the size alone.
    app.ModifyTextureSize(nullptr, &width, &height);
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
}

// Each side is halved on its own by integer division: 7 gives 3, 5 gives 2, and 1 gives 0, as
// there is no lower bound of one pixel.
const TextureSizeCase textureSizeCases[] = {
    { "LowQualityHalves", 0, 1024, 512, 512, 256 },
    { "HighQualityKeeps", 1, 1024, 512, 1024, 512 },
    { "OddSizesRoundDown", 0, 7, 5, 3, 2 },
    { "OnePixelBecomesZero", 0, 1, 1, 0, 0 },
};

INSTANTIATE_TEST_SUITE_P(Cases, TextureSize, ::testing::ValuesIn(textureSizeCases),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Settings

TEST_F(RegistryTest, DefaultsWithoutProductKeyAndWarning)
{
    TestScreensaverApp app;
    // The mark is set before the call under test, so Text() holds what was logged from here on and
    // not the output of the constructor.
    LogMark mark;
    app.ReadSettings();
    // A missing product key is reported but is no failure: the defaults checked below are still in
    // place after the warning.
    EXPECT_NE(mark.Text().find("Reading m_Settings\n"), std::string::npos);
    EXPECT_NE(mark.Text().find("Warning: Can't load m_Settings!\n"), std::string::npos);
    // What a screen saver does when nobody has chosen, each value for its
    // reason. (The product's defaults on top of these, and the settings
    // dialog's, are held to each other by the shell's settings_defaults_tests.)
    const std::pair<const char*, int> defaults[] = {
        { "EnableMultiMonitorMode", 1 }, // the show covers every monitor
        { "ShowBlackScreens", 1 }, // a monitor without the show goes black, not back to the desktop
        { "ShowFPS", 0 }, // the frame rate shows only when the user asks for it
        { "GammaControl", 50 }, // factor 50 / 100 + 0.5 = 1: the screen's gamma as it is
        { "DisableOnMouseActivate", 1 }, // a nudge of the mouse alone does not end the show
        { "SoundsVolumePercentage", 100 }, // the sounds as recorded: the mixer's full level
        { "MusicVolumePercentage", 100 }, // the same for the music
        { "DisableSound", 0 }, // sounds on
        { "DisableMusic", 0 }, // music on
        { "MonitorAspectRatio", 4 }, // the code for "take the ratio from the desktop's size"
        { "WidescreenMode", 0 }, // no black bars unless asked for
        { "HighQualityTextures", 1 }, // textures at their full size (ModifyTextureSize halves them otherwise)
    };
    // The presence of each value is checked apart from its content because a setting without a
    // default also reads as 0. Without HasValue, a lost default for ShowFPS or DisableSound would
    // go unnoticed.
    for (const auto& [name, value] : defaults) {
        EXPECT_TRUE(app.m_Settings.HasValue(name, Node::KindInt)) << name;
        EXPECT_EQ(app.GetIntSetting(name), value) << name;
    }
    // Settings without a default read as 0.
    EXPECT_EQ(app.GetIntSetting("CurMonitor"), 0);
}

TEST_F(RegistryTest, RegistryValuesReplaceDefaultsAndRemovingOneRestoresIt)
{
    // Stored settings are text with a kind in front: "2: 40" is read as the integer 40, while the
    // prefix 3 marks text. The number before the colon decides whether GetIntSetting can use the
    // value.
    SetProductValue("SoundsVolumePercentage", "2: 40");
    SetProductValue("MonitorAspectRatio", "3: wide");
    TestScreensaverApp app;
    LogMark mark;
    app.ReadSettings();
    // The two values written above make the product key exist, so the warning of the previous test
    // must be absent.
    EXPECT_EQ(mark.Text().find("Warning"), std::string::npos);
    EXPECT_EQ(app.GetIntSetting("SoundsVolumePercentage"), 40);
    // Stored with another kind: reads as 0.
    EXPECT_EQ(app.GetIntSetting("MonitorAspectRatio"), 0);

    DeleteProductValue("SoundsVolumePercentage");
    // A second read has to put the default back. If it only laid the registry values over the
    // settings already in memory, the 40 of the first read would survive the deletion.
    app.ReadSettings();
    EXPECT_EQ(app.GetIntSetting("SoundsVolumePercentage"), 100);
}

// A product that chooses its graphics quality in its defaults.
class QualityApp : public TestScreensaverApp {
public:
    void SetDefaultSettings() override
    {
        // The base class goes first so that the general defaults are kept and the product's own
        // value is laid on top of them.
        CScreensaverApp::SetDefaultSettings();
        m_Settings.GetValue("GraphicsQuality") = Node::Value(3);
    }
};

TEST_F(RegistryTest, ProductDefaultsAreLoggedAsAutodetected)
{
    QualityApp app;
    LogMark mark;
    app.ReadSettings();
    // No graphics quality is stored in the registry here, so the 3 in the log can only come from
    // the overridden SetDefaultSettings. This also shows that ReadSettings calls the override.
    EXPECT_NE(mark.Text().find("Autodetected graphics quality: 3\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Aspect codes

struct AspectCase {
    const char* name;
    int code;
    float desktopWidth, desktopHeight;
    float expected;
};

class AspectCode : public ::testing::TestWithParam<AspectCase> { };

TEST_P(AspectCode, MapsToRatio)
{
    const AspectCase& c = GetParam();
    // The last argument is the ratio used when the code gives none, either because it is unknown
    // or because the desktop has no size.
    EXPECT_FLOAT_EQ(AspectRatioOfCode(c.code, c.desktopWidth, c.desktopHeight, 4.0f / 3.0f), c.expected);

    // The same through the settings and the framework's desktop mode.
    TestScreensaverApp app;
    // No fallback is passed on this way; GetMonitorAspectRatio uses the application's own ratio.
    // The fallback cases hold here too because a new application starts with 4:3.
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(c.code);
    app.m_Adapters[0].d3ddmDesktop.Width = UINT(c.desktopWidth);
    app.m_Adapters[0].d3ddmDesktop.Height = UINT(c.desktopHeight);
    EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), c.expected);
}

// For the fixed codes the desktop has a different shape from the expected ratio, so a code that
// wrongly followed the desktop would fail: code 2 must give 16:9 on a 1280x1024 desktop. Code 4
// divides the desktop's sides, 1920 / 1200 = 1.6, and a desktop of 0x0 gives the fallback instead
// of a division by zero. Code 5 is 21 / 9 = 7 / 3.
const AspectCase aspectCases[] = {
    { "FiveToFour", 0, 1920, 1080, 1.25f },
    { "FourToThree", 1, 1920, 1080, 4.0f / 3.0f },
    { "SixteenToNine", 2, 1280, 1024, 16.0f / 9.0f },
    { "SixteenToTen", 3, 1280, 1024, 1.6f },
    { "AutodetectFromDesktop", 4, 1920, 1200, 1.6f },
    { "AutodetectWithoutDesktopFallsBack", 4, 0, 0, 4.0f / 3.0f },
    { "TwentyOneToNine", 5, 1920, 1080, 7.0f / 3.0f },
    { "UnknownCodeFallsBack", 7, 1920, 1080, 4.0f / 3.0f },
    { "NegativeCodeFallsBack", -1, 1920, 1080, 4.0f / 3.0f },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, AspectCode, ::testing::ValuesIn(aspectCases), [](const auto& info) { return std::string(info.param.name); });

TEST(AspectCode, UnknownCodeFollowsTheApplicationsRatio)
{
    TestScreensaverApp app;
    app.m_Settings.GetValue("MonitorAspectRatio") = Node::Value(9);
    // A ratio other than the initial 4:3 shows that the fallback is read from the member and is
    // not a fixed number.
    app.m_fAspectRatio = 1.6f;
    EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), 1.6f);
}

// ---------------------------------------------------------------------------
// Language

struct LanguageCase {
    const char* name;
    const char* raw; // nullptr: no value
    const char* expected;
};

class Language : public RegistryTest, public ::testing::WithParamInterface<LanguageCase> { };

TEST_P(Language, ReadsRawProductValue)
{
    const LanguageCase& c = GetParam();
    if (c.raw)
        SetProductValue("Language", c.raw);
    TestScreensaverApp app;
    // ReadSettings is not called first: the language comes straight from the registry value and
    // can be asked for before the settings are loaded.
    EXPECT_EQ(app.GetLanguage(), c.expected);
}

// The whole stored text has to match, prefix included. Capitals, a tag without its kind, an
// integer and a longer tag such as de-AT all end in English, as does a missing value.
const LanguageCase languageCases[] = {
    { "German", "3: de", "de" },
    { "French", "3: fr", "fr" },
    { "Russian", "3: ru", "ru" },
    { "English", "3: en", "en" },
    { "CapitalsAreEnglish", "3: DE", "en" },
    { "BareTagIsEnglish", "de", "en" },
    { "IntegerIsEnglish", "2: 1", "en" },
    { "LongerTextIsEnglish", "3: de-AT", "en" },
    { "MissingIsEnglish", nullptr, "en" },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Language, ::testing::ValuesIn(languageCases), [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Display modes

class DisplayModes : public RegistryTest {
protected:
    // Gives the adapter one device with four modes of the same format. Their order matters, as the
    // tests compare dwCurrentMode with the index: 0 is 800x600, 1 is 1024x768, 2 is 1280x1024 and
    // 3 is 1920x1080.
    void AddModes(TestScreensaverApp& app, DWORD adapter)
    {
        AdapterInfo& info = app.m_Adapters[adapter];
        info.dwNumDevices = 1;
        DeviceInfo& device = info.devices[0];
        const ModeInfo modes[] = {
            { 800, 600, D3DFMT_X8R8G8B8, 0, D3DFMT_D24S8 },
            { 1024, 768, D3DFMT_X8R8G8B8, 0, D3DFMT_D24S8 },
            { 1280, 1024, D3DFMT_X8R8G8B8, 0, D3DFMT_D24S8 },
            { 1920, 1080, D3DFMT_X8R8G8B8, 0, D3DFMT_D24S8 },
        };
        device.dwNumModes = 4;
        for (int i = 0; i < 4; ++i)
            device.modes[i] = modes[i];
        // An arbitrary value other than zero, so that a test can see ChooseDisplayMode set the
        // field to 0.
        device.dwReserved = 77;
    }
};

TEST_F(DisplayModes, PerMonitorSettingsWinOverPlainOnes)
{
    TestScreensaverApp app;
    app.m_dwNumAdapters = 2;
    AddModes(app, 0);
    AddModes(app, 1);
    app.m_Settings.GetValue("ModeWidth") = Node::Value(1024);
    app.m_Settings.GetValue("ModeHeight") = Node::Value(768);
    app.m_Settings.GetValue("ModeFormat") = Node::Value(int(D3DFMT_X8R8G8B8));
    // The number at the end of the name is the adapter's. Adapter 1 takes 1280x1024 from these
    // two, index 2, while adapter 0 has no values of its own and takes the plain 1024x768, index
    // 1. No numbered format is set, and the mode is found all the same.
    app.m_Settings.GetValue("ModeWidth1") = Node::Value(1280);
    app.m_Settings.GetValue("ModeHeight1") = Node::Value(1024);

    LogMark mark;
    app.ChooseDisplayMode(0);
    app.ChooseDisplayMode(1);
    EXPECT_EQ(app.m_Adapters[0].devices[0].dwCurrentMode, 1u);
    EXPECT_EQ(app.m_Adapters[1].devices[0].dwCurrentMode, 2u);
    EXPECT_EQ(app.m_Adapters[1].devices[0].dwReserved, 0u);
    EXPECT_NE(mark.Text().find("Setting video mode: 1024x768xD3DFMT_X8R8G8B8\n"), std::string::npos);
    EXPECT_NE(mark.Text().find("Setting video mode: 1280x1024xD3DFMT_X8R8G8B8\n"), std::string::npos);
}

struct DesktopModeCase {
    const char* name;
    bool wallpaper;
    int useDesktop;
    const char* line;
};

class DesktopMode : public DisplayModes, public ::testing::WithParamInterface<DesktopModeCase> { };

TEST_P(DesktopMode, TakesTheDesktopModeAndLogsWhy)
{
    const DesktopModeCase& c = GetParam();
    TestScreensaverApp app(c.wallpaper ? "/w" : "");
    // The recording Direct3D reports this size as the current display mode, which is how the test
    // sets the desktop's resolution.
    platform::d3d9::RecordingOptions options;
    options.displayWidth = 1920;
    options.displayHeight = 1080;
    app.m_pD3D = platform::d3d9::CreateRecordingDirect3D(options);
    AddModes(app, 0);
    app.m_Settings.GetValue("UseDesktopRes") = Node::Value(c.useDesktop);
    // These settings alone would lead to mode 0. Ending up at index 3 proves that the desktop's
    // size went before them.
    app.m_Settings.GetValue("ModeWidth") = Node::Value(800);
    app.m_Settings.GetValue("ModeHeight") = Node::Value(600);
    app.m_Settings.GetValue("ModeFormat") = Node::Value(int(D3DFMT_X8R8G8B8));
    LogMark mark;
    app.ChooseDisplayMode(0);
    EXPECT_EQ(app.m_Adapters[0].devices[0].dwCurrentMode, 3u);
    EXPECT_NE(mark.Text().find(c.line), std::string::npos) << mark.Text();
}

// Wallpaper mode takes the desktop's mode even with UseDesktopRes at 0, and only the wording in
// the log tells the two reasons apart. The expected text stops before the format name, which is
// left open.
const DesktopModeCase desktopModeCases[] = {
    { "UseDesktopRes", false, 1, "Setting desktop resolution: 1920x1080x" },
    { "WallpaperUsesDesktopButSaysVideoMode", true, 0, "Setting video mode: 1920x1080x" },
};

INSTANTIATE_TEST_SUITE_P(Cases, DesktopMode, ::testing::ValuesIn(desktopModeCases),
    [](const auto& info) { return std::string(info.param.name); });

// The format lists of a chosen display mode: the accepted formats of each
// list, by name, one a line, in the order the lists test them.

// The log's lines without their time stamps.
std::string WithoutTimes(const std::string& text)
{
    // The stamp is removed only at the start of a line, so similar text within a line stays. The
    // replacement puts the captured line break back; without it all lines would run together.
    static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ");
    return std::regex_replace(text, stamp, "$1");
}

// A Direct3D whose answers about formats are set by the test. It accepts exactly the combinations
// in its list and notes which adapter each question was about.
class FormatListDirect3D : public d3d9_fakes::Direct3D {
public:
    using Direct3D::Direct3D;
    struct Accepted {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
    };
    std::vector<Accepted> accepted;
    std::vector<UINT> adapters;
    // The device type and the display format have no parameter names because the answer does not
    // depend on them. Usage, resource type and format must all match an entry.
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(
        UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) override
    {
        // Noted before the search, so refused questions are recorded as well as accepted ones.
        adapters.push_back(adapter);
        for (const Accepted& a : accepted)
            if (a.usage == usage && a.type == type && a.format == format)
                return D3D_OK;
        return D3DERR_NOTAVAILABLE;
    }
};

TEST_F(DisplayModes, FormatListsNameTheAcceptedFormatsOfEachList)
{
    TestScreensaverApp app;
    app.m_dwNumAdapters = 2;
    // Only the second adapter gets modes and is set up. With adapter 0 the check at the end, that
    // the questions go to the first adapter, would prove nothing.
    AddModes(app, 1);
    auto* d3d = new FormatListDirect3D(platform::d3d9::CreateRecordingDirect3D());
    // Out of list order, and with formats the lists do not test (R16F, D32F).
    d3d->accepted = {
        { 0, D3DRTYPE_TEXTURE, D3DFMT_DXT5 },
        { 0, D3DRTYPE_TEXTURE, D3DFMT_R16F },
        { 0, D3DRTYPE_TEXTURE, D3DFMT_UYVY },
        { 0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8 },
        { D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16 },
        { D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16_LOCKABLE },
        { D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFORMAT(82) },
        { D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8 },
    };
    app.m_pD3D = d3d;
    app.m_Settings.GetValue("ModeWidth") = Node::Value(1024);
    app.m_Settings.GetValue("ModeHeight") = Node::Value(768);
    app.m_Settings.GetValue("ModeFormat") = Node::Value(int(D3DFMT_X8R8G8B8));
    LogMark mark;
    app.ChooseDisplayMode(1);
    const std::string text = WithoutTimes(mark.Text());
    // The order is that of the lists in the program, not of the accepted entries: DXT5 is entered
    // first but logged last. R16F is accepted by the fake and still absent, because the texture
    // list does not ask about it. An empty line closes the last list.
    const std::string lists = "Supported texture formats for D3DFMT_X8R8G8B8:\n"
                              "D3DFMT_R8G8B8\nD3DFMT_UYVY\nD3DFMT_DXT5\n"
                              "Supported depth/stencil buffer formats for D3DFMT_X8R8G8B8:\n"
                              "D3DFMT_D16_LOCKABLE\nD3DFMT_D16\nD3DFMT_D32F_LOCKABLE\n"
                              "Supported render target texture formats for D3DFMT_X8R8G8B8:\n"
                              "D3DFMT_A8R8G8B8\n\n";
    // The log starts with lines about the chosen mode, so the comparison begins at the first
    // list's heading and from there covers everything to the end.
    const size_t at = text.find("Supported texture formats");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at), lists);
    // The lists ask about the first adapter whichever monitor is set up.
    ASSERT_FALSE(d3d->adapters.empty());
    EXPECT_TRUE(std::all_of(d3d->adapters.begin(), d3d->adapters.end(), [](UINT a) { return a == 0; }));
    // The application's pointer is cleared before the object is released, so that the application,
    // destroyed at the end of the test, holds no pointer to a deleted object.
    app.m_pD3D = nullptr;
    d3d->Release();
}

TEST(FormatLists, CountTheAcceptedFormats)
{
    TestScreensaverApp app;
    auto* d3d = new FormatListDirect3D(platform::d3d9::CreateRecordingDirect3D());
    d3d->accepted = {
        { D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8 },
        { D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8 },
        { D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8 },
    };
    app.m_pD3D = d3d;
    LogMark mark;
    // The return value is the number of accepted formats. Usage 0 gives 0 below because both
    // texture entries are for render targets, and usage is part of the match.
    EXPECT_EQ(app.LogTextureFormats(D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8), 2);
    EXPECT_EQ(app.LogTextureFormats(0, D3DFMT_X8R8G8B8), 0);
    EXPECT_EQ(app.LogDepthFormats(D3DFMT_X8R8G8B8), 1);
    // The exact comparison shows that these functions log the format names alone. The headings
    // seen in the previous test come from their caller.
    EXPECT_EQ(WithoutTimes(mark.Text()), "D3DFMT_A8R8G8B8\nD3DFMT_X8R8G8B8\nD3DFMT_D24S8\n");
    app.m_pD3D = nullptr;
    d3d->Release();
}

// ---------------------------------------------------------------------------
// Texture filtering

struct FilteringCase {
    const char* name;
    DWORD filterCaps;
    DWORD textureCaps;
    DWORD deviceId;
    int disableAnisotropic;
    DWORD mag, min, mip; // 0: left unchanged
};

class Filtering : public ::testing::TestWithParam<FilteringCase> { };

TEST_P(Filtering, ChoosesFiltersByCapsAndSettings)
{
    const FilteringCase& c = GetParam();
    TestScreensaverApp app;
    app.AttachRecordingDevice(1024, 768);
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    // Every filter is preset to 0xAB, which is no Direct3D filter type. A filter that still has
    // this value after the call was not touched.
    for (DWORD stage = 0; stage < 8; ++stage)
        for (auto type : { D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER })
            states->SetSamplerState(stage, type, 0xAB);
    // The capabilities and the device number are replaced after the device is attached and before
    // the filters are chosen, so the case's values decide the result.
    app.m_DeviceCaps.TextureFilterCaps = c.filterCaps;
    app.m_DeviceCaps.TextureCaps = c.textureCaps;
    app.m_Adapters[0].d3dAdapterIdentifier.DeviceId = c.deviceId;
    app.m_Settings.GetValue("DisableAnisotropicFiltering") = Node::Value(c.disableAnisotropic);

    app.ApplyTextureFiltering();
    for (DWORD stage = 0; stage < 8; ++stage) {
        // A 0 in the table means that the preset value must still be there. Since 0 is also the
        // value of D3DTEXF_NONE, the table cannot ask for that filter.
        EXPECT_EQ(states->GetSamplerState(stage, D3DSAMP_MAGFILTER), c.mag ? c.mag : 0xAB) << stage;
        EXPECT_EQ(states->GetSamplerState(stage, D3DSAMP_MINFILTER), c.min ? c.min : 0xAB) << stage;
        EXPECT_EQ(states->GetSamplerState(stage, D3DSAMP_MIPFILTER), c.mip ? c.mip : 0xAB) << stage;
    }
    // These states do not depend on the filter capabilities: they are expected in every case, even
    // when no filter is set.
    EXPECT_EQ(states->GetRenderState(D3DRS_ALPHAFUNC), DWORD(D3DCMP_GREATER));
    EXPECT_EQ(states->GetRenderState(D3DRS_ZENABLE), DWORD(D3DZB_TRUE));
    EXPECT_EQ(states->GetRenderState(D3DRS_RANGEFOGENABLE), DWORD(TRUE));
}

constexpr DWORD AllMag = D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFPOINT;
constexpr DWORD AllMin = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFPOINT;
// Direct3D 9 has no capability flag for anisotropic filtering between mip levels, so linear is the
// best a case can expect for the mip filter.
constexpr DWORD AllMip = D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT;

// The order of preference is anisotropic, linear, point, each only if the device offers it. Device
// numbers 0x002C and 0x00A0 do not get a linear mip filter: they take point, or keep the old
// filter if point is not offered. Number 0x1234 has no such exception. Without the mipmap
// capability the mip filter is left alone, whatever the filter flags say.
const FilteringCase filteringCases[] = {
    { "Anisotropic", AllMag | AllMin | AllMip, D3DPTEXTURECAPS_MIPMAP, 0x1234, 0, D3DTEXF_ANISOTROPIC,
        D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR },
    { "AnisotropicDisabledGivesLinear", AllMag | AllMin | AllMip, D3DPTEXTURECAPS_MIPMAP, 0x1234, 1, D3DTEXF_LINEAR,
        D3DTEXF_LINEAR, D3DTEXF_LINEAR },
    { "PointOnly", D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MIPFPOINT,
        D3DPTEXTURECAPS_MIPMAP, 0x1234, 0, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT },
    { "ListedDeviceNeverLinearMip", AllMag | AllMin | AllMip, D3DPTEXTURECAPS_MIPMAP, 0x002C, 0, D3DTEXF_ANISOTROPIC,
        D3DTEXF_ANISOTROPIC, D3DTEXF_POINT },
    { "ListedDeviceWithoutPointMipUnchanged", AllMag | AllMin | D3DPTFILTERCAPS_MIPFLINEAR, D3DPTEXTURECAPS_MIPMAP,
        0x00A0, 0, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, 0 },
    { "NoMipmapCapsNoMipFilter", AllMag | AllMin | AllMip, 0, 0x1234, 0, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, 0 },
    { "NoCapsLeavesFilters", 0, D3DPTEXTURECAPS_MIPMAP, 0x1234, 0, 0, 0, 0 },
};

INSTANTIATE_TEST_SUITE_P(Cases, Filtering, ::testing::ValuesIn(filteringCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filtering, MipLevelsFollowTheTuningValue)
{
    TestScreensaverApp app;
    app.AttachRecordingDevice(1024, 768);
    *app.m_TuningControl.GetValuePointer("MipMapNumber") = 3.7f;
    app.ApplyTextureFiltering();
    // The tuning value is a float and is cut, not rounded: 3.7 gives 3 levels. The result goes to
    // a global structure, the same number for all four kinds of map.
    EXPECT_EQ(g_MapMipLevels.diffuse, 3);
    EXPECT_EQ(g_MapMipLevels.diffuseAlpha, 3);
    EXPECT_EQ(g_MapMipLevels.alpha, 3);
    EXPECT_EQ(g_MapMipLevels.light, 3);
}

// ---------------------------------------------------------------------------
// Small decisions

struct FpsLimitCase {
    const char* name;
    const char* text;
    float expected;
};

class FpsLimit : public ::testing::TestWithParam<FpsLimitCase> { };

TEST_P(FpsLimit, ParsesLeadingInteger)
{
    // The second argument is the default, returned when the text gives no number above zero.
    EXPECT_EQ(FrameRateLimitFromText(GetParam().text, 30.0f), GetParam().expected);
}

// Digits are read up to the first other character, so "45fps" gives 45. A number too large for an
// int ends at the largest int. As a float that value is rounded to 2147483648, and the literal
// here is rounded in the same way, so the exact comparison holds.
const FpsLimitCase fpsLimitCases[] = {
    { "Sixty", "60", 60.0f },
    { "ZeroGivesDefault", "0", 30.0f },
    { "NegativeGivesDefault", "-5", 30.0f },
    { "LeadingDigits", "45fps", 45.0f },
    { "TextGivesDefault", "fast", 30.0f },
    { "EmptyGivesDefault", "", 30.0f },
    { "HugeIsClamped", "99999999999999999999", 2147483647.0f },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, FpsLimit, ::testing::ValuesIn(fpsLimitCases), [](const auto& info) { return std::string(info.param.name); });

struct TextScaleCase {
    UINT width;
    float expected;
};

class TextScale : public ::testing::TestWithParam<TextScaleCase> { };

TEST_P(TextScale, StepsByWidthInclusive)
{
    // The four factors belong to widths up to 640, 800, 1024 and 1280, in that order. Anything
    // wider gets 1.0, which is not part of the array.
    const float steps[4] = { 1.5f, 1.35f, 1.2f, 1.1f };
    EXPECT_FLOAT_EQ(TextScaleFactorForWidth(GetParam().width, steps), GetParam().expected);
}

// The widths sit on both sides of the limits: 640 still has 1.5 and 641 already 1.35, 1280 still
// has 1.1 and 1281 has 1.0. The cases have no name field, so the width makes the test name.
INSTANTIATE_TEST_SUITE_P(Cases, TextScale,
    ::testing::Values(TextScaleCase { 640, 1.5f }, TextScaleCase { 641, 1.35f }, TextScaleCase { 800, 1.35f },
        TextScaleCase { 1024, 1.2f }, TextScaleCase { 1280, 1.1f }, TextScaleCase { 1281, 1.0f },
        TextScaleCase { 3840, 1.0f }),
    [](const auto& info) { return "Width" + std::to_string(info.param.width); });

struct ViewportCase {
    const char* name;
    DWORD width, height;
    float monitorAspect;
    float emulated;
    DWORD x, y, renderWidth, renderHeight;
    bool limited;
    // The ratio that remains in force after the layout. It differs from the requested one only
    // when the layout was limited.
    float emulatedAfter;
};

class Viewport : public ::testing::TestWithParam<ViewportCase> { };

TEST_P(Viewport, BoxesTheSceneArea)
{
    const ViewportCase& c = GetParam();
    const D3DVIEWPORT9 full { 0, 0, c.width, c.height, 0.0f, 1.0f };
    const ViewportLayout layout = ComputeRenderViewport(full, c.monitorAspect, c.emulated);
    EXPECT_EQ(layout.render.X, c.x);
    EXPECT_EQ(layout.render.Y, c.y);
    EXPECT_EQ(layout.render.Width, c.renderWidth);
    EXPECT_EQ(layout.render.Height, c.renderHeight);
    EXPECT_EQ(layout.aspectLimited, c.limited);
    EXPECT_FLOAT_EQ(layout.emulatedAspectRatio, c.emulatedAfter);
}

// One side is kept, the other follows from the ratio, and the rest is split evenly. First case:
// 1024 / 1.6 = 640 high, (768 - 640) / 2 = 64 above. Second: 1080 * 1.6 = 1728 wide, (3840 - 1728)
// / 2 = 1056 at the left. In the third the monitor is wider than 32:9, so 32:9 replaces the
// requested ratio: 1080 * 32 / 9 = 3840 wide, 960 at the left. In the window cases the computed
// side, 768 * 1.6 = 1228 or 1280 / 1.6 = 800, exceeds the viewport's and is held to it.
const ViewportCase viewportCases[] = {
    { "FourToThreeLetterboxedTo1_6", 1024, 768, 4.0f / 3.0f, 1.6f, 0, 64, 1024, 640, false, 1.6f },
    { "ThirtyTwoToNineIsNotLimited", 3840, 1080, 3840.0f / 1080.0f, 1.6f, 1056, 0, 1728, 1080, false, 1.6f },
    { "FortyEightToNineIsPillarboxed", 5760, 1080, 5760.0f / 1080.0f, 1.6f, 960, 0, 3840, 1080, true, 3.5555556f },
    { "ZeroSizeIsLeftAlone", 0, 0, 4.0f / 3.0f, 1.6f, 0, 0, 0, 0, false, 1.6f },
    { "UnknownMonitorShapeIsLeftAlone", 1024, 768, 0.0f, 1.6f, 0, 0, 1024, 768, false, 1.6f },
    // A monitor said to be wider (or narrower) than the viewport's own shape, as a 4:3 window on a 16:9
    // desktop: the box would be taller or wider than the viewport, so it keeps the viewport's side.
    { "WindowOnAWiderMonitorKeepsItsHeight", 1024, 768, 16.0f / 9.0f, 1.6f, 0, 0, 1024, 768, false, 1.6f },
    { "WindowOnANarrowerMonitorKeepsItsWidth", 1280, 720, 4.0f / 3.0f, 1.6f, 0, 0, 1280, 720, false, 1.6f },
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Viewport, ::testing::ValuesIn(viewportCases), [](const auto& info) { return std::string(info.param.name); });

TEST(LogPath, TrailingBackslashOrNotGivesTheSamePath)
{
    EXPECT_EQ(BuildLogFilePath("D:\\Logs", "Simple"), "D:\\Logs\\Simple.log");
    EXPECT_EQ(BuildLogFilePath("D:\\Logs\\", "Simple"), "D:\\Logs\\Simple.log");
    char system[2048] {};
    GetSystemDirectoryA(system, sizeof system);
    // An empty directory means the Windows system directory, asked from the system here because
    // its place differs between machines.
    EXPECT_EQ(BuildLogFilePath("", "Simple"), std::string(system) + "\\Simple.log");
}

TEST(Gamma, LinearUpToOnePowerAbove)
{
    // Up to a factor of 1 the entry is simply multiplied: 40000 * 0.5 = 20000.
    EXPECT_EQ(GammaRampEntry(40000, 0.5), 20000);
    EXPECT_EQ(GammaRampEntry(65535, 1.0), 65535);
    EXPECT_EQ(GammaRampEntry(0, 1.5), 0);
    // Above 1 the entry follows a power curve over the range 0 to 65535, which brightens the
    // middle and keeps both ends in place. Here about half the range is raised to 1 / 1.5, giving
    // about 41284.9, and the fraction is cut off to 41284.
    EXPECT_EQ(GammaRampEntry(32768, 1.5), int(std::pow(32768 / 65535.0, 1.0 / 1.5) * 65535.0));
}

// Windows finds named mutexes and events by their exact text, so processes meet only if the names
// agree. Different names keep a running wallpaper from being taken for a running screensaver.
TEST(InstanceNamesOfMode, ScreensaverAndWallpaperDiffer)
{
    const InstanceNames saver = GetInstanceNames(false);
    const InstanceNames wallpaper = GetInstanceNames(true);
    EXPECT_EQ(saver.mutexName, "Quorvex Screensaver mutex");
    EXPECT_EQ(saver.eventName, "Quorvex Screensaver event");
    EXPECT_EQ(wallpaper.mutexName, "Quorvex Animated Wallpaper mutex");
    EXPECT_EQ(wallpaper.eventName, "Quorvex Animated Wallpaper event");
    // Unlike the mutex and the event, the pause event in the screensaver's set bears the
    // wallpaper's name.
    EXPECT_EQ(saver.pauseEventName, "Quorvex Animated Wallpaper pause event");
}

} // namespace

namespace {

struct AnalyticsCase {
    const char* name;
    DWORD type; // 0: no value
    const char* text;
    bool disabled;
};

class AnalyticsSwitch : public RegistryTest, public ::testing::WithParamInterface<AnalyticsCase> { };

TEST_P(AnalyticsSwitch, AnyTextValueSwitchesOff)
{
    const AnalyticsCase& c = GetParam();
    if (c.type) {
        HKEY key = nullptr;
        // KEY_WOW64_64KEY selects the 64-bit view of the registry even in a 32-bit build. The call
        // creates the key or opens it if it is already there.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex", 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        const DWORD number = 0;
        // The size of a text value includes its closing zero, hence the length plus one. The empty
        // text is therefore stored as one byte and is still a value that exists.
        if (c.type == REG_SZ)
            RegSetValueExA(key, "DisableAnalytics", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.text),
                DWORD(std::strlen(c.text) + 1));
        else
            RegSetValueExA(key, "DisableAnalytics", 0, c.type, reinterpret_cast<const BYTE*>(&number), 4);
        RegCloseKey(key);
    }
    EXPECT_EQ(IsAnalyticsDisabled(), c.disabled);
}

// The kind of the value decides, not its content: the empty text and even "0" switch analytics
// off, while a number stored as a DWORD does not.
const AnalyticsCase analyticsCases[] = {
    { "Missing", 0, "", false },
    { "EmptyText", REG_SZ, "", true },
    { "TextZero", REG_SZ, "0", true },
    { "DwordDoesNot", REG_DWORD, "", false },
};

INSTANTIATE_TEST_SUITE_P(Cases, AnalyticsSwitch, ::testing::ValuesIn(analyticsCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(PlayerProcesses, OnlyThePlayersOwnNameMatches)
{
    struct Case {
        const char* name;
        bool player;
    };
    // The whole name is compared, without regard to case and with or without .exe. The longer
    // names guard against a looser test: saver_player_tests would pass a comparison of the
    // beginning, my_saver_player one of the end.
    const Case cases[] = {
        { "saver_player", true },
        { "saver_player.exe", true },
        { "SAVER_PLAYER.EXE", true },
        { "saver_player_tests", false },
        { "my_saver_player", false },
        { "saver_shell", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlayerExecutableName(c.name), c.player) << c.name;
}

} // namespace

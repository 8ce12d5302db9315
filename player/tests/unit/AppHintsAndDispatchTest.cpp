// The control hints' layout and drawing, the tuning change dispatch with the
// scene labels, and the units hook-up on the shipped airplanes pack and
// scripts.
#include "AppShowSupport.h"
#include "private_folder.h"

#include <fstream>

#include <Engine/GeomObject.h>
#include <Engine/LuaBinding.h>
#include <Engine/Scene.h>
#include <Engine/TuningControl.h>
#include <Engine/Unit.h>
#include <Engine/UnitController.h>
#include <Engine/UnitManager.h>

namespace {

using apptest::ShowTest;

// RECT is a plain Windows struct without operator==, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Streamed into the failed expectations below, so that a wrong rectangle shows its actual edges
// and not just "false".
std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", "
        + std::to_string(r.bottom) + ")";
}

// ---------------------------------------------------------------------------
// Layout

struct RectCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores only.
    const char* name;
    UINT width, height;
    float aspect;
    RECT enter, mouse;
};

// GoogleTest finds this operator through the argument's type and prints the case by name; without
// it the parameter would show up as raw bytes.
std::ostream& operator<<(std::ostream& out, const RectCase& c)
{
    return out << c.name;
}

// The 1920 x 1080 row, worked through for the Enter picture: 584 x 2.4 = 1401.6 -> 1401 on the
// left. Its 35 units of width become 84 pixels, times (4/3) / (16/9) = 0.75 gives 63, so the right
// edge is 1464. The height has no such factor: 45 x 1.8 = 81, from 828 down to 909.
const RectCase kRectCases[] = {
    // 584 x 1.28 = 747.52 -> 747; 35 x 1.28 = 44.8, + 747 = 791.8 -> 791.
    { "At1024x768", 1024, 768, 4.0f / 3.0f, { 747, 588, 791, 646 }, { 757, 682, 790, 739 } },
    { "At800x600", 800, 600, 4.0f / 3.0f, { 584, 460, 619, 505 }, { 592, 533, 618, 578 } },
    // Wide: the pictures get narrower by the aspect ratio, not lower.
    { "At1920x1080", 1920, 1080, 16.0f / 9.0f, { 1401, 828, 1464, 909 }, { 1420, 959, 1466, 1040 } },
};

class ControlHintRects : public testing::TestWithParam<RectCase> { };

TEST_P(ControlHintRects, ScaleWithTheBackBufferAndAspect)
{
    const RectCase& c = GetParam();
    const RECT enter = EnterHintRect(c.width, c.height, c.aspect);
    const RECT mouse = MouseHintRect(c.width, c.height, c.aspect);
    // Both rectangles are checked with EXPECT, so a wrong Enter rectangle does not hide a wrong
    // mouse one.
    EXPECT_TRUE(SameRect(enter, c.enter)) << Describe(enter);
    EXPECT_TRUE(SameRect(mouse, c.mouse)) << Describe(mouse);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlHintRects, testing::ValuesIn(kRectCases),
    [](const testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

// Font scales by screen width, the narrowest first. The two layout tests get 1.5 at 640 pixels and
// 1.35 at 800; at 2560 they expect 1.0, which is not in the table but applies beyond its last
// step.
const float kFontSteps[4] = { 1.5f, 1.35f, 1.2f, 1.1f };

// The banner draws the hints 380 units higher.
TEST(ControlHintLayout, BannerOffsetMovesEverythingUp)
{
    // At 800 x 600 one layout unit is one pixel, so the offset can be read straight off the edges:
    // 460 - 380 = 80, 505 - 380 = 125 and 533 - 380 = 153.
    const ControlHintsLayout layout = LayOutControlHints(
        EnterHintRect(800, 600, 4.0f / 3.0f), MouseHintRect(800, 600, 4.0f / 3.0f), 800, 600, -380, kFontSteps);
    EXPECT_EQ(layout.enter.top, 80);
    EXPECT_EQ(layout.enter.bottom, 125);
    EXPECT_EQ(layout.mouse.top, 153);
    EXPECT_FLOAT_EQ(layout.fontScale, 1.35f);
    // Of the three lines only the first is expected to depend on the font scale: 111 - 5 x 1.35 =
    // 104.25.
    EXPECT_FLOAT_EQ(layout.textY[0], 111.0f - 5.0f * 1.35f);
    EXPECT_FLOAT_EQ(layout.textY[1], 121.0f);
    EXPECT_FLOAT_EQ(layout.textY[2], 181.0f);
    EXPECT_FLOAT_EQ(layout.textX, 625.0f);
    EXPECT_TRUE(layout.texts);
}

TEST(ControlHintLayout, TextsNeedEightHundredPixels)
{
    // 640 pixels lie below the limit, while the test above expects texts at exactly 800. The font
    // scale is filled in even when the texts are off.
    const ControlHintsLayout narrow = LayOutControlHints(
        EnterHintRect(640, 480, 4.0f / 3.0f), MouseHintRect(640, 480, 4.0f / 3.0f), 640, 480, 0, kFontSteps);
    EXPECT_FALSE(narrow.texts);
    EXPECT_FLOAT_EQ(narrow.fontScale, 1.5f);
    const ControlHintsLayout wide = LayOutControlHints(
        EnterHintRect(2560, 1440, 16.0f / 9.0f), MouseHintRect(2560, 1440, 16.0f / 9.0f), 2560, 1440, 0, kFontSteps);
    EXPECT_TRUE(wide.texts);
    EXPECT_FLOAT_EQ(wide.fontScale, 1.0f);
}

// ---------------------------------------------------------------------------
// Pictures and drawing

// Without the picture files and the program's resources every picture is
// reported and left out; the rectangles are made anyway.
TEST_F(ShowTest, MissingHintPicturesAreReportedAndSkipped)
{
    platform::d3d9::CallLog* log = Attach(1024, 768);
    // Capturing starts after Attach, so the text holds what InitControlHintSprites logs and
    // nothing from setting up the device.
    scene_test::LogCapture capture;
    app->InitControlHintSprites();
    const std::string text = capture.Text();
    // Both Enter pictures are reported under the same resource name, hence two lines, while the
    // two mouse pictures have a name each. The line break in the search text keeps a longer name
    // that starts the same way from being counted.
    size_t enterLines = 0;
    for (size_t at = text.find("IDR_SPRITE_ENTER\n"); at != std::string::npos;
         at = text.find("IDR_SPRITE_ENTER\n", at + 1))
        ++enterLines;
    EXPECT_EQ(enterLines, 2u) << text;
    EXPECT_TRUE(capture.Contains("ERROR: Can't create texture IDR_SPRITE_MOUSE\n"));
    EXPECT_TRUE(capture.Contains("ERROR: Can't create texture IDR_SPRITE_MOUSE_TGA\n"));
    for (IDirect3DTexture9* texture : app->m_pHintTextures)
        EXPECT_EQ(texture, nullptr);
    // The same numbers as the 1024 x 768 layout case; index 0 is the Enter key and index 1 the
    // mouse.
    EXPECT_TRUE(SameRect(app->m_HintRects[0], RECT { 747, 588, 791, 646 }));
    EXPECT_TRUE(SameRect(app->m_HintRects[1], RECT { 757, 682, 790, 739 }));

    // Forgets the calls made so far, so that the draw counts below belong to DrawControlHints
    // alone.
    log->Clear();
    app->DrawControlHints(255, false, 0);
    EXPECT_EQ(log->Count("DrawPrimitiveUP") + log->Count("DrawIndexedPrimitiveUP"), 0u);
}

// A folder of its own with the baked pictures in it, as the working folder.
class HintPictures : public ShowTest {
protected:
    // The base set-up runs first because it provides the app. The switch to the new folder comes
    // last, so a relative content path still resolves against the old working folder while the
    // files are copied.
    void SetUp() override
    {
        ShowTest::SetUp();
        // The working folder belongs to the whole process, so it is kept here for TearDown to put
        // back; otherwise later tests would run in a deleted folder.
        original = std::filesystem::current_path();
        folder = testsupport::MakePrivateFolder("hints");
        // The tests get copies, not the shipped files themselves, because one of them overwrites
        // the pictures.
        for (const char* name : { "enter.jpg", "enter.tga", "mouse.jpg", "mouse.tga" })
            std::filesystem::copy_file(std::string(AEROLUME_CONTENT_DIR) + "/" + name, folder / name);
        std::filesystem::current_path(folder);
    }
    // The process has to leave the folder before it is removed, as Windows does not delete a
    // current directory. The error code overload keeps a failed removal from throwing and failing
    // the test.
    void TearDown() override
    {
        std::filesystem::current_path(original);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        ShowTest::TearDown();
    }
    std::filesystem::path original, folder;
};

TEST_F(HintPictures, PicturesFromTheWorkingFolderAreCountedAndDrawn)
{
    platform::d3d9::CallLog* log = Attach(1024, 768);
    // The state manager is a singleton whose total may already hold other textures, so only the
    // growth from here on is compared.
    const DWORD before = CDeviceStateManager::GetInstance()->GetLoadedTextureMemory();
    scene_test::LogCapture capture;
    app->InitControlHintSprites();
    EXPECT_FALSE(capture.Contains("ERROR")) << capture.Text();
    DWORD sizes = 0;
    for (IDirect3DTexture9* texture : app->m_pHintTextures) {
        // An assertion that ends the test, because the next line uses the texture.
        ASSERT_NE(texture, nullptr);
        sizes += GetTextureMemorySize(texture);
    }
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory() - before, sizes);

    // Help mode: the .jpg pictures, unblended; banner mode: the .tga ones.
    for (const bool banner : { false, true }) {
        SCOPED_TRACE(banner ? "banner" : "help");
        // The call log and the text list are both emptied for each pass, so the two viewport calls
        // and six text entries expected below are those of a single draw.
        log->Clear();
        app->m_Text.Clear();
        app->DrawControlHints(200, banner, banner ? -380 : 0);
        const auto textures = log->Find("SetTexture");
        bool enterDrawn = false, mouseDrawn = false;
        const int enter = banner ? CAerolumeAircraftApp::HintEnterBanner : CAerolumeAircraftApp::HintEnterHelp;
        const int mouse = banner ? CAerolumeAircraftApp::HintMouseBanner : CAerolumeAircraftApp::HintMouseHelp;
        // SetTexture takes the stage and then the texture, so argument 1 is the pointer. The flags
        // are or-ed together: a picture may be bound at any stage and in any order, among other
        // textures.
        for (const auto& call : textures) {
            enterDrawn |= call.Arg(1) == uint64_t(uintptr_t(app->m_pHintTextures[enter]));
            mouseDrawn |= call.Arg(1) == uint64_t(uintptr_t(app->m_pHintTextures[mouse]));
        }
        EXPECT_TRUE(enterDrawn);
        EXPECT_TRUE(mouseDrawn);
        // The viewport is the one the caller had.
        const auto viewports = log->Find("SetViewport");
        ASSERT_EQ(viewports.size(), 2u);
        // Three lines, each a black shadow and the hint colour.
        const auto& entries = app->m_Text.GetEntries();
        // Has to stop the test when it fails: the loop reads entries in pairs up to i + 1, and the
        // text checks use indices up to 4.
        ASSERT_EQ(entries.size(), 6u);
        // Even entries are the shadows and odd ones the coloured text on top. Both carry the alpha
        // passed in, 200 / 255.
        for (size_t i = 0; i < entries.size(); i += 2) {
            EXPECT_FLOAT_EQ(entries[i].r, 0.0f);
            EXPECT_NEAR(entries[i].a, 200.0f / 255.0f, 1e-6f);
            // Only help mode has a fixed colour to compare with; the banner's colour comes from
            // the tuning values and has a test of its own below.
            if (!banner) {
                EXPECT_NEAR(entries[i + 1].r, 140.0f / 255.0f, 1e-6f);
            }
            EXPECT_NEAR(entries[i + 1].a, 200.0f / 255.0f, 1e-6f);
        }
        EXPECT_EQ(entries[0].text, "- cockpit view");
        EXPECT_EQ(entries[2].text, "  on/off");
        EXPECT_EQ(entries[4].text, "- look around");
    }
}

// A run-length TGA of one colour (image type 10, 32 bits, top-left origin):
// a few hundred kilobytes that decode to width x height texels. Width is a
// multiple of 128, so no run crosses a row.
std::vector<char> RunLengthTga(unsigned width, unsigned height)
{
    // A TGA header is 18 bytes. The fields left at zero mean no image ID, no colour map and an
    // origin of 0, 0.
    std::vector<char> file(18, 0);
    file[2] = 10;
    // Sizes are stored as 16 bits with the low byte first: 8192 is 0x2000 and becomes 0x00, 0x20.
    file[12] = char(width & 0xFF);
    file[13] = char(width >> 8);
    file[14] = char(height & 0xFF);
    file[15] = char(height >> 8);
    file[16] = 32;
    // Bit 5 puts the origin at the top left, and the low four bits give 8 bits of alpha per texel.
    file[17] = 0x28;
    // The first byte is the packet header: its high bit marks a run and the low seven bits hold
    // the length less one, so 0xFF repeats the texel 128 times. The texel follows as blue, green,
    // red, alpha.
    const char packet[5] = { char(0xFF), char(0x40), char(0x80), char(0xC0), char(0xFF) };
    // One packet for every 128 texels: 8192 x 2048 takes 64 x 2048 = 131072 packets, or 655360
    // bytes, for 64 MB of decoded texels.
    for (size_t n = size_t(width) / 128 * height; n > 0; --n)
        file.insert(file.end(), packet, packet + 5);
    return file;
}

// The shipped pictures are made as they are: their sides rounded up to powers
// of two, with all their levels.
TEST_F(HintPictures, ShippedPicturesKeepTheirSizeAndLevels)
{
    Attach(1024, 768);
    app->InitControlHintSprites();
    // The Enter key is 140 x 180 texels, the mouse 104 x 180.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        IDirect3DTexture9* texture = app->m_pHintTextures[i];
        ASSERT_NE(texture, nullptr);
        // The enum's values are compared by name, so the test does not depend on the order of the
        // four pictures in the array.
        const bool enter = i == CAerolumeAircraftApp::HintEnterHelp || i == CAerolumeAircraftApp::HintEnterBanner;
        D3DSURFACE_DESC desc {};
        texture->GetLevelDesc(0, &desc);
        // 140 rounds up to 256 and 104 to 128; the shared height of 180 rounds up to 256.
        EXPECT_EQ(desc.Width, enter ? 256u : 128u);
        EXPECT_EQ(desc.Height, 256u);
        // The longer side decides the number of levels: 256, 128, 64, 32, 16, 8, 4, 2, 1 makes
        // nine for both shapes.
        EXPECT_EQ(texture->GetLevelCount(), 9u);
    }
}

// A picture in the working folder far larger than a hint is ever drawn is
// made a texture of a hint's size; the log names the file.
TEST_F(HintPictures, LargePicturesAreMadeAHintsSize)
{
    Attach(1920, 1080);
    const std::vector<char> large = RunLengthTga(8192, 2048);
    for (const char* name : { "enter.jpg", "enter.tga", "mouse.jpg", "mouse.tga" }) {
        // Replaces the copies that SetUp made. The .jpg names get TGA bytes too, so the test
        // relies on the format being told from the content. The stream closes at the end of each
        // turn, which puts the bytes on disk before the app reads them.
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(large.data(), std::streamsize(large.size()));
    }
    const DWORD before = CDeviceStateManager::GetInstance()->GetLoadedTextureMemory();
    scene_test::LogCapture capture;
    app->InitControlHintSprites();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        IDirect3DTexture9* texture = app->m_pHintTextures[i];
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC desc {};
        texture->GetLevelDesc(0, &desc);
        EXPECT_LE(desc.Width, 512u);
        EXPECT_LE(desc.Height, 512u);
        // Its shape is kept.
        EXPECT_EQ(desc.Width, desc.Height * 4);
    }
    // The largest total allowed: four textures of 512 x 128 texels at 4 bytes, times 4/3 for the
    // smaller levels, about 1.4 million bytes. The extra 64 bytes leave room for the last levels,
    // whose height stays at 1 and no longer shrinks by four.
    EXPECT_LE(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory() - before, 4u * 512 * 128 * 4 * 4 / 3 + 64);
    for (const char* name : { "enter.jpg", "enter.tga", "mouse.jpg", "mouse.tga" })
        EXPECT_TRUE(capture.Contains(std::string(name) + " is a picture of 8192x2048 texels")) << capture.Text();
}

// The colours are written after the pictures are made, so drawing has to read them afresh. For the
// blue one, 229 + 256 = 485 = 0x1E5, whose low byte is 229 again. The height of the first line is
// 111 - 6.75 = 104.25, rounded down to 104 and moved to the pixel's middle at 104.5.
TEST_F(HintPictures, BannerTextTakesTheLogoColour)
{
    Attach(800, 600);
    app->InitControlHintSprites();
    *app->m_TuningControl.GetValuePointer("LogoColorR") = 238.0f;
    *app->m_TuningControl.GetValuePointer("LogoColorG") = 236.0f;
    *app->m_TuningControl.GetValuePointer("LogoColorB") = 229.0f + 256.0f; // low byte kept
    app->DrawControlHints(255, true, -380);
    const auto& entries = app->m_Text.GetEntries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_NEAR(entries[1].r, 238.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(entries[1].g, 236.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(entries[1].b, 229.0f / 255.0f, 1e-6f);
    // First line at 111 - 5 x font scale (1.35 at 800 pixels).
    EXPECT_FLOAT_EQ(entries[0].y, std::floor(111.0f - 5.0f * 1.35f) + 0.5f);
}

TEST_F(HintPictures, NarrowScreenDrawsPicturesWithoutTexts)
{
    platform::d3d9::CallLog* log = Attach(640, 480);
    app->InitControlHintSprites();
    log->Clear();
    // Goes through the whole overlay instead of calling DrawControlHints, so other textures may be
    // set as well; that is why the count below is a minimum, one for each picture.
    app->DrawOverlayText();
    EXPECT_TRUE(app->m_Text.GetEntries().empty());
    EXPECT_GE(log->Count("SetTexture"), 2u);
}

// ---------------------------------------------------------------------------
// Tuning change dispatch

struct DispatchCase {
    const char* name;
    const char* path;
    // The part of the application expected to handle the change, or None when the path belongs to
    // none of them.
    TuningDispatch part;
};

std::ostream& operator<<(std::ostream& out, const DispatchCase& c)
{
    return out << c.name;
}

// Prefixes are compared case by case as plain text. "Debug" and "Units" match without a following
// dot, so "DebugX" and "UnitsX" count as theirs, while "Sounds." includes the dot and turns
// "SoundsVolume" away. A path shorter than a prefix, the empty one included, must not match it.
const DispatchCase kDispatchCases[] = {
    { "DebugAnything", "Debug.VectorsLength", TuningDispatch::Debug },
    { "DebugAlone", "Debug", TuningDispatch::Debug },
    { "DebugWithoutDot", "DebugX", TuningDispatch::Debug },
    { "Airplanes", "Airplanes.TurnRadius", TuningDispatch::Airplanes },
    { "AirplaneWithoutS", "Airplane.TurnRadius", TuningDispatch::None },
    { "ObjectNoise", "ObjectNoise.Main.Frequency.x", TuningDispatch::ObjectNoise },
    { "CameraSelector", "CameraSelector.Enable", TuningDispatch::CameraSelector },
    { "Sounds", "Sounds.CockpitRadius", TuningDispatch::Sounds },
    { "SoundsNeedsTheDot", "SoundsVolume", TuningDispatch::None },
    { "Units", "Units.Enable", TuningDispatch::Units },
    { "UnitsPrefixAlone", "UnitsX", TuningDispatch::Units },
    { "ShorterThanPrefix", "Unit", TuningDispatch::None },
    { "CaseMatters", "units.Enable", TuningDispatch::None },
    { "Empty", "", TuningDispatch::None },
    { "Fog", "Fog.Controller.Density", TuningDispatch::None },
};

class TuningDispatchTable : public testing::TestWithParam<DispatchCase> { };

TEST_P(TuningDispatchTable, FirstMatchingPrefixDecides)
{
    EXPECT_EQ(DispatchOfTuningPath(GetParam().path), GetParam().part);
}

INSTANTIATE_TEST_SUITE_P(Cases, TuningDispatchTable, testing::ValuesIn(kDispatchCases),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// Counts the geometry objects that have both label bits, 1 and 8, set; one bit alone does not
// count. The type is checked before the cast because a scene also holds objects of other kinds.
// The scene must not be null.
int LabelledObjects(Scene* scene)
{
    int count = 0;
    for (const auto& [name, object] : scene->GetObjects())
        if (object->GetType() == OBJECT_TYPE_GEOMETRY && (static_cast<GeomObject*>(object)->GetDebugFlags() & 9) == 9)
            ++count;
    return count;
}

// A scene that is missing (before the set-up, or one that failed to load)
// is passed over, and the scenes after it still get their labels.
TEST_F(ShowTest, LabelsOfAMissingSceneAreSkipped)
{
    // The two helpers are static and have to accept null themselves, apart from the path through
    // OnValueChanged tested next.
    CAerolumeAircraftApp::ShowSceneLabels(nullptr);
    CAerolumeAircraftApp::HideSceneLabels(nullptr);
    *app->m_TuningControl.GetValuePointer("Debug.DrawLabels") = 1.0f;
    app->OnValueChanged("Debug.DrawLabels", 1.0f); // before the set-up: no scenes

    Attach();
    LoadScenes();
    Scene* main = app->m_pMainScene;
    // Takes the first scene away from the app for one change only. It is put back straight
    // afterwards, so the app is whole again before the fixture tears it down.
    app->m_pMainScene = nullptr;
    app->OnValueChanged("Debug.DrawLabels", 1.0f);
    app->m_pMainScene = main;
    // Zero shows that the landscape really was left out; with its pointer in place the same change
    // labels two objects, as the next test expects.
    EXPECT_EQ(LabelledObjects(main), 0);
    EXPECT_EQ(LabelledObjects(app->m_pAirplanesScene), 5);
    EXPECT_EQ(LabelledObjects(app->m_pAirshipScene), 2);
}

// Any "Debug" change re-applies the labels of all three scenes from
// "Debug.DrawLabels"; other debug bits stay.
TEST_F(ShowTest, DebugChangesShowAndHideTheLabels)
{
    Attach();
    LoadScenes();
    GeomObject* terrain = app->m_pMainScene->FindGeomObject("Terrain");
    // Bit 2 lies outside the label mask of 9, so it stands for the other debug bits that have to
    // survive.
    terrain->SetDebugFlags(2);
    *app->m_TuningControl.GetValuePointer("Debug.DrawLabels") = 1.0f;
    app->OnValueChanged("Debug.DrawLabels", 1.0f);
    EXPECT_EQ(LabelledObjects(app->m_pMainScene), 2);
    EXPECT_EQ(LabelledObjects(app->m_pAirplanesScene), 5);
    EXPECT_EQ(LabelledObjects(app->m_pAirshipScene), 2);

    *app->m_TuningControl.GetValuePointer("Debug.DrawLabels") = 0.0f;
    // Names another "Debug" value and passes 2.0 on purpose: the labels must follow the 0 stored
    // under "Debug.DrawLabels", not the argument.
    app->OnValueChanged("Debug.VectorsLength", 2.0f);
    for (Scene* scene : { app->m_pMainScene, app->m_pAirplanesScene, app->m_pAirshipScene })
        EXPECT_EQ(LabelledObjects(scene), 0);
    // With labels shown the flags are 2 | 9 = 11; hiding them clears only the 9 and leaves 2.
    EXPECT_EQ(terrain->GetDebugFlags(), 2);
}

// The tuning tree tells the application of every change.
TEST_F(ShowTest, TuningTreeChangesReachTheDispatch)
{
    *app->m_TuningControl.GetValuePointer("Units.Enable") = 0.0f;
    // Registers the app as the receiver, so that the notifications below reach it through the tree
    // and not by a direct call.
    app->m_TuningControl.SetChangeHandler(app.get());
    app->m_TuningControl.NotifyValueChanged("Units.Enable", 0.0f);
    // Off and then on again: whatever the flag was at the start, at least one of the two
    // notifications has to change it.
    EXPECT_EQ(app->m_bUnitsEnabled, 0);
    *app->m_TuningControl.GetValuePointer("Units.Enable") = 1.0f;
    app->m_TuningControl.NotifyValueChanged("Units.Enable", 1.0f);
    EXPECT_EQ(app->m_bUnitsEnabled, 1);
}

// ---------------------------------------------------------------------------
// Units on the shipped airplanes pack and scripts

class ShowUnits : public ShowTest {
protected:
    // The files go into the storage before LoadShowScenes reads them, and the tuning text is
    // loaded before InitUnits looks at it. A fatal failure in here makes GoogleTest skip the
    // test's body, so a missing content file does not lead to crashes later on.
    void SetUp() override
    {
        ShowTest::SetUp();
        storage.files["SC_flight.SSS"] = apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_DIR) + "/SC_flight.SSS");
        storage.files["UnitUtil.lua"]
            = apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_SOURCE_DIR) + "/UnitUtil.lua");
        storage.files["Units.lua"] = apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_SOURCE_DIR) + "/Units.lua");
        ASSERT_FALSE(storage.files["SC_flight.SSS"].empty());
        ASSERT_FALSE(storage.files["Units.lua"].empty());
        const std::string tuning
            = apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_SOURCE_DIR) + "/ControlFile.txt");
        ASSERT_TRUE(app->m_TuningControl.LoadFromText(tuning, TuningControl::KeepDisabled));
        Attach();
        // Differs from the 4 that the tuning file gives "Units.SettingsLevel", which lets the
        // first test tell where the final value came from.
        SetQuality(3);
        app->LoadShowScenes();
    }
    // One flag for each unit, in the manager's order. InitUnits must have run, since the
    // controller is used without a check.
    std::vector<bool> DebugFlags()
    {
        std::vector<bool> flags;
        for (CUnit* unit : app->m_pUnitController->GetUnitManager()->GetUnits())
            flags.push_back(unit->GetOutputDebugInfo());
        return flags;
    }
};

TEST_F(ShowUnits, InitStartsThePilotsWithTheQualityAsSettingsLevel)
{
    // Checked before InitUnits, so the 3 found afterwards can only have been written by it from
    // the graphics quality.
    EXPECT_FLOAT_EQ(app->m_TuningControl.GetValue("Units.SettingsLevel"), 4.0f) << "the tuning file's value";
    app->InitUnits();
    ASSERT_NE(app->m_pUnitController, nullptr);
    ASSERT_TRUE(app->m_pUnitController->IsInitialized());
    EXPECT_EQ(app->m_pUnitController->GetUnitManager()->GetUnits().size(), 3u);
    EXPECT_FLOAT_EQ(app->m_TuningControl.GetValue("Units.SettingsLevel"), 3.0f);
    EXPECT_EQ(app->m_bUnitsEnabled, 1);
    EXPECT_EQ(DebugFlags(), (std::vector<bool> { false, false, false }));
}

struct DebugInfoCase {
    const char* name;
    float value;
    // The flags expected afterwards, one for each of the three units in the manager's order.
    std::vector<bool> flags;
};

std::ostream& operator<<(std::ostream& out, const DebugInfoCase& c)
{
    return out << c.name;
}

// ShowUnits already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ShowUnitsDebugInfo : public ShowUnits, public testing::WithParamInterface<DebugInfoCase> { };

TEST_P(ShowUnitsDebugInfo, SelectsAllOneOrNone)
{
    app->InitUnits();
    ASSERT_TRUE(app->m_pUnitController->IsInitialized());
    // Every flag starts out true, so a false in the result must have been written by the change
    // and is not just the default.
    for (CUnit* unit : app->m_pUnitController->GetUnitManager()->GetUnits())
        unit->SetOutputDebugInfo(true);
    *app->m_TuningControl.GetValuePointer("Units.OutputDebugInfo") = GetParam().value;
    app->OnValueChanged("Units.OutputDebugInfo", GetParam().value);
    EXPECT_EQ(DebugFlags(), GetParam().flags);
}

// The value counts units from 1: 2.0 is the flag at index 1, and 1.9 is cut to 1 and picks the
// first unit. -1 is the only negative number that selects them all, and 4 is already past the
// three units.
const DebugInfoCase kDebugInfoCases[] = {
    { "MinusOneSelectsAll", -1.0f, { true, true, true } },
    { "ZeroSelectsNone", 0.0f, { false, false, false } },
    { "TwoSelectsTheSecond", 2.0f, { false, true, false } },
    { "FractionTruncates", 1.9f, { true, false, false } },
    { "PastTheLastSelectsNone", 4.0f, { false, false, false } },
    { "OtherNegativeSelectsNone", -2.0f, { false, false, false } },
};

INSTANTIATE_TEST_SUITE_P(Cases, ShowUnitsDebugInfo, testing::ValuesIn(kDebugInfoCases),
    [](const testing::TestParamInfo<DebugInfoCase>& info) { return std::string(info.param.name); });

// While "Units.Enable" is 0 the frame leaves the units alone: neither their
// behaviours nor the script's Render run; they go on where they stopped once
// it is back above 0.
TEST_F(ShowUnits, TheFrameSkipsTheUnitsWhileTheyAreDisabled)
{
    app->InitUnits();
    ASSERT_TRUE(app->m_pUnitController->IsInitialized());
    lua_State* L = app->m_pUnitController->GetLuaState();
    // Runs after InitUnits because lua_Proxy has to exist by then; adding a method to a missing
    // table would be a Lua error. The new Render replaces any earlier one and only counts its
    // calls. luaL_dostring returns 0 on success.
    ASSERT_EQ(luaL_dostring(L, "Renders = 0; function lua_Proxy:Render() Renders = Renders + 1 end"), 0);
    // Reads the global counter. The value pushed by lua_getfield is popped again, so the stack the
    // frame also works with stays as it was.
    auto renders = [L] {
        lua_getfield(L, LUA_GLOBALSINDEX, "Renders");
        const int n = int(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return n;
    };
    // Stores the value and then announces it, as changing it through the pointer does not call
    // OnValueChanged.
    auto setEnable = [this](float value) {
        *app->m_TuningControl.GetValuePointer("Units.Enable") = value;
        app->OnValueChanged("Units.Enable", value);
    };
    app->UpdateScene();
    EXPECT_EQ(renders(), 1);
    setEnable(0.0f);
    for (int i = 0; i < 3; ++i)
        app->UpdateScene();
    EXPECT_EQ(renders(), 1);
    setEnable(1.0f);
    app->UpdateScene();
    // Two and not five: the three frames skipped while disabled are not made up for later.
    EXPECT_EQ(renders(), 2);
}

// A units script that the storage lacks leaves the controller off; the
// frame runs without it.
TEST_F(ShowUnits, MissingScriptLeavesTheUnitsOff)
{
    // Takes out the scripts that SetUp stored; the airplanes pack stays, so the scenes are
    // complete and only the scripts are lacking.
    storage.files.erase("Units.lua");
    storage.files.erase("UnitUtil.lua");
    app->InitUnits();
    // The controller object exists even when its start fails, so a non-null pointer alone does not
    // mean that the units are running; IsInitialized tells.
    ASSERT_NE(app->m_pUnitController, nullptr);
    EXPECT_FALSE(app->m_pUnitController->IsInitialized());
    // Neither call has a result to check: the test is that a units change and a whole frame get
    // through with the controller off.
    app->OnValueChanged("Units.OutputDebugInfo", 1.0f);
    app->UpdateScene();
}

} // namespace

// The scene set-up: the quality switches from the graphics quality and the
// pixel-shader version, the loading total, the environment cube, the
// objects that lose their own ambient colour and the hidden "_hide" objects.
#include "AppShowSupport.h"

#include <Engine/GeomObject.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>

#include <cstring>
#include <string>

namespace {

using apptest::ShowTest;

struct QualityCase {
    const char* name;
    int quality;
    int pixelShader; // major * 10 + minor
    bool highQualityTextures, shadows, clouds, water, bump;
};

std::ostream& operator<<(std::ostream& out, const QualityCase& c)
{
    return out << c.name;
}

const QualityCase kQualityCases[] = {
    { "MinimalWithShaders", 0, 30, false, false, false, false, false },
    { "LowWithShaders", 1, 30, false, false, false, false, false },
    { "MediumWithShader20", 2, 20, true, false, false, true, true },
    { "MediumWithShader14", 2, 14, true, false, false, false, false },
    { "HighWithShader30", 3, 30, true, true, false, true, true },
    { "HighWithShader14", 3, 14, true, false, false, false, false },
    { "MaximalWithShader14CloudsOnly", 4, 14, true, false, true, false, false },
    { "MaximalWithShader20", 4, 20, true, true, true, true, true },
    { "MaximalWithoutShaders", 4, 0, true, false, true, false, false },
};

class ShowQualityDecision : public testing::TestWithParam<QualityCase> { };

TEST_P(ShowQualityDecision, FollowsQualityAndPixelShader)
{
    const QualityCase& c = GetParam();
    const ShowQuality q = DecideShowQuality(c.quality, c.pixelShader);
    EXPECT_EQ(q.highQualityTextures, c.highQualityTextures);
    EXPECT_EQ(q.shadows, c.shadows);
    EXPECT_EQ(q.clouds, c.clouds);
    EXPECT_EQ(q.water, c.water);
    EXPECT_EQ(q.bump, c.bump);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowQualityDecision, testing::ValuesIn(kQualityCases),
    [](const testing::TestParamInfo<QualityCase>& info) { return std::string(info.param.name); });

TEST(ShowQualityDecision, PixelShaderNumberIsMajorTimesTenPlusMinor)
{
    EXPECT_EQ(PixelShaderNumber(D3DPS_VERSION(1, 4)), 14);
    EXPECT_EQ(PixelShaderNumber(D3DPS_VERSION(2, 0)), 20);
    EXPECT_EQ(PixelShaderNumber(D3DPS_VERSION(3, 0)), 30);
    EXPECT_EQ(PixelShaderNumber(0), 0);
}

// The device's caps and the stored setting reach the switches; a setting
// stored as text counts as quality 0.
TEST_F(ShowTest, LoadingTheScenesSetsTheSwitchesFromTheDevice)
{
    Attach(800, 600, D3DPS_VERSION(1, 4));
    SetQuality(4);
    app->LoadShowScenes();
    EXPECT_EQ(app->m_nGraphicsQuality, 4);
    EXPECT_TRUE(app->m_bClouds);
    EXPECT_FALSE(app->m_bBump);
    EXPECT_FALSE(app->m_bWater);
    EXPECT_FALSE(app->m_bShadows);
    EXPECT_EQ(app->m_bHighQualityTextures, 1);
}

TEST_F(ShowTest, QualityStoredAsTextSwitchesEverythingOff)
{
    Attach(800, 600, D3DPS_VERSION(3, 0));
    app->m_Settings.GetValue("GraphicsQuality") = Node::Value("4");
    storage.files["Environment.dds"] = apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_DIR) + "/Environment.dds");
    app->InitScene();
    EXPECT_EQ(app->m_nGraphicsQuality, 0);
    EXPECT_EQ(app->m_bShadows + app->m_bClouds + app->m_bWater + app->m_bBump, 0);
    EXPECT_EQ(app->m_bHighQualityTextures, 0);
    EXPECT_EQ(app->m_pEnvironmentTexture, nullptr) << "the cube is only for bump or water";
}

// The total counts the items of the three packs, and 145 sound steps unless
// sound is disabled.
TEST_F(ShowTest, LoadingTotalCountsThePacksAndTheSounds)
{
    Attach();
    app->m_Settings.GetValue("DisableSound") = Node::Value(0);
    app->LoadShowScenes();
    EXPECT_EQ(app->m_nLoadingTotal, apptest::kStandInItems + 145);
    // Every loaded item was reported to the loading screen.
    EXPECT_EQ(app->m_nLoadingProgress, apptest::kStandInItems);
}

TEST_F(ShowTest, LoadingTotalWithoutSoundHasNoSoundSteps)
{
    Attach();
    app->LoadShowScenes();
    EXPECT_EQ(app->m_nLoadingTotal, apptest::kStandInItems);
}

TEST_F(ShowTest, MissingPackIsReportedAndTheSetUpGoesOn)
{
    Attach();
    storage.files.erase("all_airship.SSS");
    scene_test::LogCapture capture;
    app->InitScene();
    EXPECT_TRUE(capture.Contains("FAILED to load scene file: all_airship.SSS\n")) << capture.Text();
    ASSERT_NE(app->m_pAirshipScene, nullptr);
    EXPECT_EQ(app->m_nLoadingTotal, apptest::kStandInItems - 3);
    EXPECT_NE(app->m_pAirplanesScene->FindGeomObject("Fuselage_SC1"), nullptr);
}

TEST_F(ShowTest, SetUpAnnouncesItsStepsInOrder)
{
    Attach(800, 600, D3DPS_VERSION(2, 0));
    SetQuality(3);
    scene_test::LogCapture capture;
    app->InitScene();
    const std::string log = capture.Text();
    size_t at = 0;
    for (const char* line : { "Loading scene...\n", "Init shadow object lists.\n", "Init stencil shadows.\n",
             "Init noise\n", "Init airplanes\n", "Init cameras\n", "Init sounds\n", "Init water.\n" }) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << log;
        at = found;
    }
}

TEST_F(ShowTest, ShadowAndWaterStepsOnlyWhenOn)
{
    Attach(800, 600, D3DPS_VERSION(1, 4));
    SetQuality(4);
    scene_test::LogCapture capture;
    app->InitScene();
    EXPECT_FALSE(capture.Contains("Init stencil shadows.\n"));
    EXPECT_FALSE(capture.Contains("Init water.\n"));
    EXPECT_TRUE(capture.Contains("Init airplanes\n"));
}

// The three scenes share the landscape's light list.
TEST_F(ShowTest, ScenesShareTheLandscapeLightList)
{
    Attach();
    app->LoadShowScenes();
    ASSERT_NE(app->m_pMainScene, nullptr);
    EXPECT_EQ(app->m_pAirplanesScene->GetLightSlotManager(), app->m_pMainScene->GetLightSlotManager());
    EXPECT_EQ(app->m_pAirshipScene->GetLightSlotManager(), app->m_pMainScene->GetLightSlotManager());
}

// The airplanes and the airship draw with the global ambient colour; the
// landscape keeps its pack's.
TEST_F(ShowTest, AirplanesAndAirshipLoseTheirOwnAmbient)
{
    Attach();
    LoadScenes();
    EXPECT_TRUE(app->m_pMainScene->FindGeomObject("Terrain")->HasAmbientOverride());
    for (Scene* scene : { app->m_pAirplanesScene, app->m_pAirshipScene })
        for (const auto& [name, object] : scene->GetObjects())
            if (object->GetType() == OBJECT_TYPE_GEOMETRY) {
                EXPECT_FALSE(static_cast<GeomObject*>(object)->HasAmbientOverride()) << name;
            }
}

// "_hide" in the name hides the object and its geometry below it; "Hide01"
// lacks the underscore and lower case and stays.
TEST_F(ShowTest, HideObjectsAndTheirDescendantsAreInvisible)
{
    Attach();
    LoadScenes();
    struct Expect {
        const char* name;
        bool visible;
    };
    for (const Expect e : { Expect { "Wing_hide_01", false }, Expect { "Strut01", false }, Expect { "Bolt01", false },
             Expect { "Hide01", true }, Expect { "Fuselage_SC1", true } }) {
        GeomObject* object = app->m_pAirplanesScene->FindGeomObject(e.name);
        ASSERT_NE(object, nullptr) << e.name;
        EXPECT_EQ(object->IsVisible(), e.visible) << e.name;
    }
}

// With bump or water on, "Environment.dds" from the storage becomes the
// environment cube and counts as loaded texture memory; without the file
// the set-up goes on without it.
TEST_F(ShowTest, EnvironmentCubeLoadsWhenBumpOrWaterIsOn)
{
    Attach(800, 600, D3DPS_VERSION(2, 0));
    SetQuality(2);
    const std::string cube = apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_DIR) + "/Environment.dds");
    ASSERT_FALSE(cube.empty());
    storage.files["Environment.dds"] = cube;
    const DWORD before = CDeviceStateManager::GetInstance()->GetLoadedTextureMemory();
    app->InitScene();
    ASSERT_NE(app->m_pEnvironmentTexture, nullptr);
    EXPECT_GE(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory() - before,
        GetCubeTextureMemorySize(app->m_pEnvironmentTexture));
}

// A cube of `side` texels a face in DXT1 blocks, one level, every block the
// same colour.
std::string Dxt1CubeDds(uint32_t side)
{
    std::string bytes(128, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char(v >> (8 * i));
    };
    std::memcpy(bytes.data(), "DDS ", 4);
    put32(4, 124);
    put32(8, 0x1 | 0x2 | 0x4 | 0x1000); // caps, height, width, pixel format
    put32(12, side);
    put32(16, side);
    put32(76, 32);
    put32(80, 0x4); // FourCC
    put32(84, 0x31545844); // DXT1
    put32(108, 0x1000 | 0x8); // texture, complex
    put32(112, 0x200 | 0xFC00); // cube map, all six faces
    const char block[8] = { char(0x1F), char(0xF8), char(0x1F), char(0xF8), 0, 0, 0, 0 };
    for (size_t n = 6 * size_t(side / 4) * (side / 4); n > 0; --n)
        bytes.append(block, 8);
    return bytes;
}

// A cube far larger than it is sampled is made half a loose picture's side;
// the log names the file. The shipped one keeps its 128 texels and levels.
TEST_F(ShowTest, EnvironmentCubeIsMadeNoLargerThanItIsUsed)
{
    struct Case {
        const char* name;
        std::string file;
        UINT side, levels;
        bool logged;
    };
    const Case cases[] = {
        { "shipped", apptest::ReadFileBytes(std::string(AEROLUME_CONTENT_DIR) + "/Environment.dds"), 128, 8, false },
        { "large", Dxt1CubeDds(2048), 512, 10, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Attach(800, 600, D3DPS_VERSION(2, 0));
        SetQuality(2);
        storage.files["Environment.dds"] = c.file;
        scene_test::LogCapture capture;
        app->InitScene();
        ASSERT_NE(app->m_pEnvironmentTexture, nullptr);
        D3DSURFACE_DESC desc {};
        app->m_pEnvironmentTexture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.side);
        EXPECT_EQ(app->m_pEnvironmentTexture->GetLevelCount(), c.levels);
        EXPECT_EQ(capture.Contains("Environment.dds is a picture of 2048x2048 texels: its texture is made 512x512\n"),
            c.logged)
            << capture.Text();
    }
}

TEST_F(ShowTest, EnvironmentCubeMissingOrBrokenStaysNull)
{
    for (const char* content : { static_cast<const char*>(nullptr), "not a texture" }) {
        SCOPED_TRACE(content ? "broken" : "missing");
        TearDown();
        SetUp();
        Attach(800, 600, D3DPS_VERSION(2, 0));
        SetQuality(2);
        if (content)
            storage.files["Environment.dds"] = content;
        app->InitScene();
        EXPECT_EQ(app->m_pEnvironmentTexture, nullptr);
        EXPECT_TRUE(app->m_bWater);
    }
}

// The landscape's two boxes are static and sit in its culling tree; the
// other scenes build none.
TEST_F(ShowTest, LandscapeBuildsItsOctree)
{
    Attach();
    app->LoadShowScenes();
    COctreeManager* octree = app->m_pMainScene->GetOctree();
    ASSERT_NE(octree, nullptr);
    EXPECT_NE(octree->GetRoot(), nullptr);
    EXPECT_EQ(octree->GetStaticObjects().size(), 2u);
    EXPECT_EQ(app->m_pAirplanesScene->GetOctree()->GetRoot(), nullptr);
}

} // namespace

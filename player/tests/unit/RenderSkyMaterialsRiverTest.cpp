// The skybox, the aircraft materials with their bump records, the bump
// switch-off of the low qualities and the river water, on the recording
// device with saver_player's own effects and tuning file.
#include "RenderTestSupport.h"

#include "BumpEffectVariables.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/TexMap.h>
#include <Engine/Technique.h>
#include <Engine/TuningControl.h>

#include <d3dx9.h>

#include <cmath>

namespace {

using namespace render_test;
using scene_test::LogCapture;

// A null variable becomes four NaNs, and NaN lies within no tolerance, so a lookup that found
// nothing fails the comparison in ExpectVector with its label and does not crash the test on a
// null dereference.
D3DXVECTOR4 VectorOf(const EffectVariablePtr& variable)
{
    return variable ? *variable->GetVector() : D3DXVECTOR4(NAN, NAN, NAN, NAN);
}

// The tolerance is absolute, which suits colours, powers and displacements. A value much smaller
// than 1e-6 would pass even against zero, so such values need a check of their own.
void ExpectVector(const D3DXVECTOR4& v, float x, float y, float z, float w, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-6f) << what;
    EXPECT_NEAR(v.y, y, 1e-6f) << what;
    EXPECT_NEAR(v.z, z, 1e-6f) << what;
    EXPECT_NEAR(v.w, w, 1e-6f) << what;
}

// ---- skybox ----

struct SkyboxCase {
    const char* name;
    int quality;
    int level;
    const char* pack;
};

// Level 0 serves quality 0, level 1 serves qualities 1 to 3 and level 2 serves quality 4 alone.
// Values outside 0 to 4 are not clamped to the nearest end: 5 gives level 0, the smallest pack,
// and not level 2.
const SkyboxCase kSkyboxCases[] = {
    { "Quality0", 0, 0, "Skybox512.sss" },
    { "Quality1", 1, 1, "Skybox1024.sss" },
    { "Quality2", 2, 1, "Skybox1024.sss" },
    { "Quality3", 3, 1, "Skybox1024.sss" },
    { "Quality4", 4, 2, "Skybox2048.sss" },
    { "QualityAbove4", 5, 0, "Skybox512.sss" },
    { "NegativeQuality", -1, 0, "Skybox512.sss" },
};

class SkyboxLevel : public testing::TestWithParam<SkyboxCase> { };

TEST_P(SkyboxLevel, FollowsTheGraphicsQuality)
{
    const SkyboxCase& c = GetParam();
    EXPECT_EQ(CAerolumeAircraftApp::SkyboxLevelForQuality(c.quality), c.level);
    EXPECT_STREQ(CAerolumeAircraftApp::SkyboxPackForLevel(c.level), c.pack);
}

// The case's name becomes the suffix of the test's name. GoogleTest wants these suffixes unique
// and without characters such as a minus sign, which is why the table spells out NegativeQuality.
INSTANTIATE_TEST_SUITE_P(Render, SkyboxLevel, testing::ValuesIn(kSkyboxCases),
    [](const testing::TestParamInfo<SkyboxCase>& info) { return std::string(info.param.name); });

// A texture-size modifier that halves every texture, as the framework's
// does without high-quality textures.
struct HalvingModifier final : CTextureSizeModifier {
    // If this reached the sky's loading, the 512 texels of Skybox512.sss would arrive as 256,
    // which the width check of the test below would catch.
    void ModifyTextureSize(Map*, UINT* width, UINT* height) override
    {
        *width /= 2;
        *height /= 2;
    }
};

using RenderSkybox = RenderShowTest;

// The loader's global settings are set to values the sky must not use, so the test can tell both
// that InitSkybox overrides them while it loads and that it puts them back afterwards.
TEST_F(RenderSkybox, LoadsThePackOfTheQualityAtFullSizeWithOneMipLevel)
{
    HalvingModifier halving;
    g_pTextureSizeModifier = &halving;
    // These zeros differ from the single mip level expected of the sky's textures, so a loader
    // that simply kept the current setting could not be mistaken for one that sets its own.
    const MapMipLevels mipLevels { 0, 0, 0, 0 };
    g_MapMipLevels = mipLevels;
    app->m_nGraphicsQuality = 0;
    LogCapture captured;

    app->InitSkybox();

    // The loader's settings are back as they were.
    EXPECT_EQ(g_pTextureSizeModifier, &halving);
    EXPECT_EQ(g_MapMipLevels.diffuse, 0);
    // The global points at a local object, so it is cleared before the first ASSERT. An ASSERT
    // returns from the function at once and would otherwise leave the pointer dangling for the
    // tests that follow.
    g_pTextureSizeModifier = nullptr;

    EXPECT_EQ(app->m_nSkyboxLevel, 0);
    EXPECT_TRUE(captured.Contains("Loading Skybox512.sss\n"));
    ASSERT_NE(app->m_pSkyboxScene, nullptr);
    GeomObject* sky = app->m_pSkyboxScene->FindGeomObject("Skybox01");
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(app->m_pSkyboxObject, sky);
    // Without this check a sky object with no meshes would pass, because the loop below would run
    // zero times.
    ASSERT_GT(sky->GetMeshCount(), 0u);
    for (size_t i = 0; i < sky->GetMeshCount(); ++i) {
        Mesh* mesh = sky->GetMesh(i);
        EXPECT_FALSE(mesh->IsCullingEnabled()) << "the sky is never culled";
        Map* diffuse = mesh->GetMaterial()->GetMap(MAP_DIFFUSE);
        ASSERT_GT(diffuse->GetFrameCount(), 0u);
        // GetFrames hands out base textures, while GetLevelDesc belongs to the two-dimensional
        // kind, hence the cast. The sky's diffuse maps must therefore be plain textures and not
        // cubes.
        auto* texture = static_cast<IDirect3DTexture9*>(diffuse->GetFrames()[0]);
        D3DSURFACE_DESC desc {};
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, 512u) << "not halved";
        EXPECT_EQ(texture->GetLevelCount(), 1u);
    }
}

// RenderSkybox has to borrow the landscape's camera, change projection and render states, and
// leave no trace of it. The test plants recognisable state first, reads the recorded device calls
// for the drawing, and then compares the state with what it planted.
TEST_F(RenderSkybox, DrawsBehindEverythingWithTheLandscapeCameraAndRestoresTheProjection)
{
    ScenePack::Scene landscape;
    scene_test::AddCamera(&landscape, "Camera01", 0, -100, 10, 1.0f, 4.0f / 3.0f, 1.0f, 43000.0f);
    Scene* main = LoadPack(landscape, "landscape.SSS");
    main->SetCamera(main->FindCamera("Camera01"));
    app->m_pMainScene = main;
    app->m_nGraphicsQuality = 0;
    app->InitSkybox();
    ASSERT_NE(app->m_pSkyboxObject, nullptr);

    D3DXMATRIX before;
    // This projection cannot pass for the sky's own: with near 2 and far 20 its _33 is 20 / 18,
    // about 1.11, and its _43 is about -2.22, against the 0.0001 and 0.999 looked for below.
    D3DXMatrixPerspectiveFovLH(&before, 0.5f, 1.0f, 2.0f, 20.0f);
    states->SetTransform(D3DTS_PROJECTION, &before);
    // Fog starts switched on so that the check at the end would notice if the sky's drawing turned
    // it off and did not restore it.
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    Camera* skyCamera = app->m_pSkyboxScene->GetCamera();
    // Loading the sky may have touched the device as well. Clearing here leaves only the calls
    // made by RenderSkybox in the log.
    log->Clear();

    app->RenderSkybox();

    // The sky was drawn with the landscape camera's projection pushed to the
    // far end of the depth range.
    bool skyProjection = false;
    size_t drawsAfter = 0;
    // The calls are walked in the order they were made. A draw counts only once the sky's
    // projection has been seen, so geometry drawn before the projection was set does not satisfy
    // the test.
    for (const auto& call : log->Calls()) {
        if (call.name == "SetTransform" && call.Arg(0) == D3DTS_PROJECTION) {
            const D3DXMATRIX m = call.DataAs<D3DXMATRIX>();
            // The two tolerances follow the size of the values: 1e-9 is strict enough for 0.0001,
            // while a float near 0.999 has steps of about 6e-8 and needs the wider 1e-6.
            if (std::fabs(m._33 - 0.0001f) < 1e-9f && std::fabs(m._43 - 0.999f) < 1e-6f)
                skyProjection = true;
        }
        if (skyProjection && call.name == "DrawIndexedPrimitive")
            ++drawsAfter;
    }
    EXPECT_TRUE(skyProjection);
    EXPECT_GT(drawsAfter, 0u);
    EXPECT_EQ(*states->GetTransform(D3DTS_PROJECTION), before);
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
    // Level 0 means that each push of device states made while drawing was matched by a pop.
    EXPECT_EQ(states->GetStateLevel(), 0);
    EXPECT_EQ(app->m_pSkyboxScene->GetCamera(), skyCamera);
}

TEST_F(RenderSkybox, AMissingPackLeavesAnEmptySkyThatDrawsNothing)
{
    storage.files.clear();
    app->m_nGraphicsQuality = 0;
    // A sky pack that does not parse stands in for the missing one.
    storage.files["Skybox512.sss"] = "not a pack";
    app->InitSkybox();
    EXPECT_EQ(app->m_pSkyboxObject, nullptr);
    // The log is emptied after the failed load, so the zero draws counted below speak for
    // RenderSkybox alone.
    log->Clear();
    app->RenderSkybox();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
    EXPECT_EQ(states->GetStateLevel(), 0);
}

// ---- aircraft materials ----

// The airplanes pack of these tests: one material per case, each on a box.
ScenePack::Scene MaterialsPack()
{
    ScenePack::Scene pack;
    AddImage(&pack, "skin.tga", 0xFF808080u);
    AddImage(&pack, "wing_obj.tga", 0xFF8080FFu);
    AddImage(&pack, "wing_nrm.tga", 0xFF8080FFu);
    struct M {
        const char* name;
        const char* bump;
    };
    // The part of a name before the underscore picks the family, and the bump texture's name picks
    // the space. Metadv appears with both kinds of bump map to show that the two choices are
    // independent. metadv_x has a bump map and fails only by its case, and Woodadv_NoBump is an
    // advanced name that lacks one.
    const M materials[] = {
        { "Metadv_Wing", "wing_obj.tga" },
        { "Metadv_Tail", "wing_nrm.tga" },
        { "Al_Cowling", "wing_nrm.tga" },
        { "Alenv_Cowling", "wing_nrm.tga" },
        { "metadv_x", "wing_nrm.tga" },
        { "Woodadv_NoBump", nullptr },
        { "Plain", nullptr },
    };
    float x = 0;
    for (const M& m : materials) {
        auto* material = pack.add_material();
        scene_test::SetMaterial(material, m.name, 1, 1, 1);
        AddTextureMap(material, "Diffuse", "skin.tga");
        // The bump map goes on texture coordinate channel 1 while the diffuse map stays on 0. The
        // sorting test expects this 1 again as BumpTexCoordIndex, which a default of 0 would not
        // produce.
        if (m.bump)
            AddTextureMap(material, "Bump", m.bump, 1);
        scene_test::AddGeomObject(&pack, std::string("Box_") + m.name, "", x, 0, 0, 1.0f, m.name);
        x += 5;
    }
    return pack;
}

using RenderAircraftMaterials = RenderShowTest;

TEST_F(RenderAircraftMaterials, SortsTheMaterialsIntoTheirFamilies)
{
    // The cube has to exist before InitAircraftMaterials runs, since the reflecting material is
    // expected to hold this very pointer. The fixture's TearDown releases it.
    D3DXCreateCubeTexture(device, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &app->m_pEnvironmentTexture);
    ASSERT_NE(app->m_pEnvironmentTexture, nullptr);
    app->m_pAirplanesScene = LoadPack(MaterialsPack(), "flight.SSS");
    LogCapture captured;

    app->InitAircraftMaterials();

    Scene* scene = app->m_pAirplanesScene;
    struct Expected {
        const char* material;
        const char* pattern;
    };
    const Expected expected[] = {
        { "Metadv_Wing", "AircraftObjSpace.*" },
        { "Metadv_Tail", "AircraftTanSpace.*" },
        { "Al_Cowling", "AircraftTanSpace.*" },
        { "Alenv_Cowling", "AircraftTanSpace.*" },
    };
    // The name pattern alone would not prove that the material can be drawn. The last check of
    // each round therefore asks for a chosen effect, meaning that the pattern matched an effect
    // the material could take. For the two other coordinate indices only their presence is
    // required, not a value.
    for (const Expected& e : expected) {
        Material* m = scene->FindMaterial(e.material);
        ASSERT_NE(m, nullptr) << e.material;
        EXPECT_EQ(m->GetEffectName(), e.pattern) << e.material;
        EXPECT_EQ(m->GetIntVariables().at("BumpTexCoordIndex").value, 1) << e.material;
        EXPECT_EQ(m->GetIntVariables().count("LightTexCoordIndex"), 1u) << e.material;
        EXPECT_EQ(m->GetIntVariables().count("EnvironmentAlphaTexCoordIndex"), 1u) << e.material;
        EXPECT_FALSE(m->GetEffect().GetChosenEffectName().empty()) << e.material << " has no effect";
    }
    // One record per advanced material with a bump map.
    EXPECT_EQ(app->m_BumpVariables.size(), 4u);

    // Only the reflecting family gets the environment cube.
    Material* alenv = scene->FindMaterial("Alenv_Cowling");
    EXPECT_TRUE(alenv->IsMapUsed(MAP_ENVIRONMENT));
    EXPECT_EQ(
        static_cast<EnvironmentMap*>(alenv->GetMap(MAP_ENVIRONMENT))->GetCubeTexture(), app->m_pEnvironmentTexture);
    EXPECT_FALSE(scene->FindMaterial("Al_Cowling")->IsMapUsed(MAP_ENVIRONMENT));

    // Lower case is no family; an advanced material without bump is warned
    // about and keeps its pattern.
    EXPECT_EQ(scene->FindMaterial("metadv_x")->GetEffectName(), "Basic.*");
    EXPECT_TRUE(captured.Contains("WARNING: Advanced material Woodadv_NoBump doesn't contain bump texture!\n"));
    // A material outside the advanced families is not warned about, whether it has a bump map,
    // like metadv_x, or none, like Plain.
    EXPECT_FALSE(captured.Contains("WARNING: Advanced material metadv_x"));
    EXPECT_FALSE(captured.Contains("WARNING: Advanced material Plain"));
}

// The bump map's name tells object space ("..._obj.xyz") from tangent
// space, up to the longest name a pack may give (a file's path).
TEST_F(RenderAircraftMaterials, BumpMapNamesOfAnyLengthTellTheirSpace)
{
    ScenePack::Scene pack;
    // The suffix _obj.tga2 has 9 characters, so the stem gets 251. The longest name then has
    // exactly 260 characters and the two with a three-letter extension have 259.
    const std::string stem(260 - std::string("_obj.tga2").size(), 'w');
    AddImage(&pack, "skin.tga", 0xFF808080u);
    for (const char* end : { "_obj.tga", "_nrm.tga", "_obj.tga2" })
        AddImage(&pack, stem + end, 0xFF8080FFu);
    // The marker counts only when exactly three extension letters follow it. The third name also
    // contains _obj, but its extension has four letters, so it is treated as tangent space.
    const struct {
        const char* material;
        const char* bump;
        const char* pattern;
    } cases[] = {
        { "Metadv_Object", "_obj.tga", "AircraftObjSpace.*" },
        { "Metadv_Tangent", "_nrm.tga", "AircraftTanSpace.*" },
        { "Metadv_LongExtension", "_obj.tga2", "AircraftTanSpace.*" },
    };
    float x = 0;
    for (const auto& c : cases) {
        auto* material = pack.add_material();
        scene_test::SetMaterial(material, c.material, 1, 1, 1);
        AddTextureMap(material, "Diffuse", "skin.tga");
        AddTextureMap(material, "Bump", stem + c.bump, 1);
        scene_test::AddGeomObject(&pack, std::string("Box_") + c.material, "", x, 0, 0, 1.0f, c.material);
        x += 5;
    }
    app->m_pAirplanesScene = LoadPack(pack, "flight.SSS");
    app->InitAircraftMaterials();
    for (const auto& c : cases) {
        Material* m = app->m_pAirplanesScene->FindMaterial(c.material);
        ASSERT_NE(m, nullptr) << c.material;
        EXPECT_EQ(m->GetEffectName(), c.pattern) << c.material;
    }
}

TEST_F(RenderAircraftMaterials, RecordsCarryTheirFamilysTuningIntoTheSharedEffectVariables)
{
    app->m_pAirplanesScene = LoadPack(MaterialsPack(), "flight.SSS");
    app->InitAircraftMaterials();
    Scene* scene = app->m_pAirplanesScene;

    struct Family {
        const char* material;
        float specularPower;
        float diffuse[3];
        float specular[3];
    };
    // Both materials take their values from the family named before the underscore, for example
    // Bump.Metadv.SpecularPower for Metadv_Wing. The ambient colour is global, so the loop expects
    // the same one for both families.
    const Family families[] = {
        { "Metadv_Wing", 15, { 1, 1, 1 }, { 1, 0.87f, 0.65f } },
        { "Al_Cowling", 8, { 0, 0, 0 }, { 0.9f, 0.76f, 0.58f } },
    };
    for (const Family& f : families) {
        Technique* technique = scene->FindMaterial(f.material)->GetTechnique();
        ASSERT_NE(technique, nullptr) << f.material;
        const std::shared_ptr<CBumpEffectVariables>* found = nullptr;
        // The right record is recognised by identity: it must hold the same variable object as the
        // material's technique, not an equal copy. This makes the test independent of the order of
        // the records. The null check keeps a record without a specular colour from matching by
        // accident.
        for (const auto& record : app->m_BumpVariables)
            if (record->GetSpecularColor()
                && record->GetSpecularColor() == technique->GetVariables().at("SpecularColor").variable)
                found = &record;
        ASSERT_NE(found, nullptr) << f.material << ": no record shares the effect's variable";
        ExpectVector(VectorOf((*found)->GetSpecularPower()), f.specularPower, f.specularPower, f.specularPower,
            f.specularPower, f.material);
        ExpectVector(VectorOf((*found)->GetDiffuseColor()), f.diffuse[0], f.diffuse[1], f.diffuse[2], 1, f.material);
        ExpectVector(
            VectorOf((*found)->GetSpecularColor()), f.specular[0], f.specular[1], f.specular[2], 1, f.material);
        ExpectVector(VectorOf((*found)->GetAmbientColor()), 0.47f, 0.61f, 0.670001f, 1, f.material);
    }

    // One change of the global ambient reaches every record at once.
    *app->m_TuningControl.GetValuePointer("Ambient.g") = 0.25f;
    // Writing through the pointer only changes the stored value. The notification is what runs the
    // handlers through which the records pass the new value on to their effects.
    app->m_TuningControl.NotifyValueChanged("Ambient.g", 0.25f);
    int withAmbient = 0;
    for (const auto& record : app->m_BumpVariables)
        if (record->GetAmbientColor()) {
            ++withAmbient;
            EXPECT_FLOAT_EQ(record->GetAmbientColor()->GetVector()->y, 0.25f);
        }
    // The count proves that the loop compared something: all four records of this pack have an
    // ambient variable, so none was skipped by the null check.
    EXPECT_EQ(withAmbient, 4);
    // A family value reaches only its family.
    *app->m_TuningControl.GetValuePointer("Bump.Metadv.SpecularPower") = 3.0f;
    app->m_TuningControl.NotifyValueChanged("Bump.Metadv.SpecularPower", 3.0f);
    Technique* wing = scene->FindMaterial("Metadv_Wing")->GetTechnique();
    Technique* cowling = scene->FindMaterial("Al_Cowling")->GetTechnique();
    EXPECT_FLOAT_EQ(wing->GetVariables().at("SpecularPower").variable->GetVector()->x, 3.0f);
    // The cowling still has the 8 it was given at the start, although the wing went from 15 to 3.
    EXPECT_FLOAT_EQ(cowling->GetVariables().at("SpecularPower").variable->GetVector()->x, 8.0f);
}

// The handlers on a technique of their own: which variables a record finds,
// and what it does with variables of another kind.
TEST(RenderBumpEffectVariables, WritesOnlyVariablesItFoundAndOnlyAsVectors)
{
    // Locals are destroyed in reverse order, so the tree, and with it the handlers that hold the
    // records, outlives the technique declared below it.
    TuningControl tuning;
    *tuning.RegisterValue("Bump.Met.SpecularPower", 0.0f) = 11.0f;
    *tuning.RegisterValue("Bump.Met.DiffuseColor.r", 0.0f) = 0.5f;
    Technique technique;
    technique.AddVariable("SpecularPower", 0);
    technique.AddVariable("DiffuseColor", 0);
    // A DWORD variable of the same name keeps its kind and value.
    technique.AddVariable("AmbientColor", 0);
    // The record looks variables up by name and would find this one too. Writing a colour into it
    // would change its type, so the type and the 7 are both checked after Create.
    technique.GetVariable("AmbientColor")->SetDWORD(7);

    auto record = CBumpEffectVariables::Create(&technique, &tuning, "Bump.Met");
    // The record must hold the technique's own variable, because a write to a copy would not reach
    // the effect. Names the technique lacks, such as FresnelPower, stay null in the record.
    EXPECT_EQ(record->GetSpecularPower(), technique.GetVariables().at("SpecularPower").variable);
    EXPECT_EQ(record->GetFresnelPower(), nullptr);
    EXPECT_EQ(record->GetSpecularColor(), nullptr);
    ExpectVector(VectorOf(record->GetSpecularPower()), 11, 11, 11, 11, "SpecularPower");
    // Only the red component was registered, with 0.5. Green and blue come out as 0, and the
    // fourth component is 1 without having a tuning value.
    ExpectVector(VectorOf(record->GetDiffuseColor()), 0.5f, 0, 0, 1, "DiffuseColor");
    EXPECT_EQ(record->GetAmbientColor()->GetType(), TVDWORD);
    EXPECT_EQ(*record->GetAmbientColor()->GetDWORD(), 7u);

    // Without an effect a record holds nothing and its handlers do nothing.
    auto empty = CBumpEffectVariables::Create(nullptr, &tuning, "Bump.Met");
    EXPECT_EQ(empty->GetSpecularPower(), nullptr);
    // Reaching the next statement is the whole check here: the notification must not trip over the
    // record that has no variables.
    tuning.NotifyValueChanged("Bump.Met.SpecularPower", 2.0f);
    // The tree keeps the records alive through its handlers.
    std::weak_ptr<CBumpEffectVariables> weak = record;
    // This gives up the test's own reference. A weak pointer does not keep its object alive, so
    // one that has not expired shows that another owner remains.
    record.reset();
    EXPECT_FALSE(weak.expired());
}

// ---- bump maps off ----

using RenderDisableBumpMaps = RenderShowTest;

TEST_F(RenderDisableBumpMaps, SwitchesBumpAndEnvAlphaOffAndMarksOnlyChangedMaterials)
{
    ScenePack::Scene pack;
    AddImage(&pack, "skin.tga", 0xFF808080u);
    AddImage(&pack, "bump.tga", 0xFF8080FFu);
    AddImage(&pack, "envalpha.tga", 0xFF404040u);
    auto* bumped = pack.add_material();
    scene_test::SetMaterial(bumped, "Metadv_Bumped", 1, 1, 1);
    AddTextureMap(bumped, "Diffuse", "skin.tga");
    AddTextureMap(bumped, "Bump", "bump.tga");
    AddTextureMap(bumped, "EnvAlpha", "envalpha.tga");
    auto* plain = pack.add_material();
    scene_test::SetMaterial(plain, "Plain", 1, 1, 1);
    AddTextureMap(plain, "Diffuse", "skin.tga");
    scene_test::AddGeomObject(&pack, "Bumped", "", 0, 0, 0, 1.0f, "Metadv_Bumped");
    scene_test::AddGeomObject(&pack, "Plain", "", 5, 0, 0, 1.0f, "Plain");
    scene_test::AddCamera(&pack, "Camera01", 0, -10, 0);
    Scene* scene = LoadPack(pack, "bumps.SSS");
    Material* b = scene->FindMaterial("Metadv_Bumped");
    Material* p = scene->FindMaterial("Plain");
    ASSERT_TRUE(b->IsMapUsed(MAP_BUMP));
    ASSERT_TRUE(b->IsMapUsed(MAP_ENV_ALPHA));
    // Updating both materials first clears their dirty marks. A mark found after the call below
    // can then only come from DisableBumpMaps.
    b->UpdateEffect();
    p->UpdateEffect();
    ASSERT_FALSE(b->IsDirty());

    // The pattern matches every object name, so the callback is handed the camera as well as the
    // two boxes and has to cope with objects that carry no meshes.
    scene->ForEachObjectMatching(".*", CAerolumeAircraftApp::DisableBumpMaps);

    EXPECT_FALSE(b->IsMapUsed(MAP_BUMP));
    EXPECT_FALSE(b->IsMapUsed(MAP_ENV_ALPHA));
    EXPECT_TRUE(b->IsMapUsed(MAP_DIFFUSE));
    EXPECT_TRUE(b->IsDirty()) << "the material must choose an effect without normal maps";
    EXPECT_FALSE(p->IsDirty()) << "nothing changed on it";
    // Cameras and objects without meshes are passed over.
    CAerolumeAircraftApp::DisableBumpMaps(scene->FindCamera("Camera01"));
    // A null object is accepted too and must be ignored.
    CAerolumeAircraftApp::DisableBumpMaps(nullptr);
}

// ---- river ----

// The landscape of the river tests: River01 with its colour texture and a
// child, River02 with `meshes` meshes, and the light.
ScenePack::Scene RiverPack(int meshes, bool withRiver02 = true)
{
    // The river and the water use different images, so a test can tell whether River02 shows its
    // own texture or the one taken over from River01.
    ScenePack::Scene pack;
    AddImage(&pack, "river.tga", 0xFF305060u);
    AddImage(&pack, "water.tga", 0xFF102030u);
    auto* colour = pack.add_material();
    scene_test::SetMaterial(colour, "RiverColour", 1, 1, 1);
    AddTextureMap(colour, "Diffuse", "river.tga");
    auto* water = pack.add_material();
    scene_test::SetMaterial(water, "Water", 1, 1, 1);
    AddTextureMap(water, "Diffuse", "water.tga");
    auto* other = pack.add_material();
    scene_test::SetMaterial(other, "Bank", 1, 1, 1);
    AddTextureMap(other, "Diffuse", "water.tga");
    scene_test::AddGeomObject(&pack, "River01", "", 0, 0, 0, 1.0f, "RiverColour");
    scene_test::AddGeomObject(&pack, "River01_Part", "River01", 2, 0, 0, 1.0f, "RiverColour");
    if (withRiver02) {
        // River02 is assembled by hand because the second mesh must sit in the same mesh frame as
        // the first. The count is only compared with 1, so any larger number gives exactly two
        // meshes: Water first, then Bank.
        auto* g = pack.add_geomobject();
        scene_test::SetObject(g->mutable_object(), "River02");
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        scene_test::QuadMesh(frame->add_mesh(), 10.0f, "Water");
        if (meshes > 1)
            scene_test::QuadMesh(frame->add_mesh(), 5.0f, "Bank");
    }
    AddLight(&pack, "Omni01", 10, 20, 30);
    return pack;
}

using RenderRiver = RenderShowTest;

TEST_F(RenderRiver, RebuildsRiver02sMaterialForTheWaterEffect)
{
    ASSERT_EQ(
        D3DXCreateCubeTexture(device, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &app->m_pEnvironmentTexture), D3D_OK);
    Scene* scene = LoadPack(RiverPack(1), "landscape.SSS");
    app->m_pMainScene = scene;
    Material* colour = scene->FindMaterial("RiverColour");
    // The pointer is fetched before InitRiver, while the texture can still be reached through
    // River01's untouched material. No reference is added, as it only serves for comparison.
    IDirect3DBaseTexture9* riverTexture = colour->GetMap(MAP_DIFFUSE)->GetFrames()[0];
    LogCapture captured;

    app->InitRiver();

    EXPECT_FALSE(scene->FindGeomObject("River01")->IsVisible());
    EXPECT_FALSE(scene->FindGeomObject("River01_Part")->IsVisible());
    Material* water = scene->FindMaterial("Water");
    ASSERT_EQ(app->m_pRiverMaterial, water);
    ASSERT_NE(app->m_pWaterBumpTexture, nullptr) << "Bump.dds comes from saver_player's resources";
    ASSERT_EQ(water->GetMap(MAP_DIFFUSE)->GetFrameCount(), 1u);
    // The water's own image has been replaced, not joined by a second frame: the map still has one
    // frame, and that is River01's texture.
    EXPECT_EQ(water->GetMap(MAP_DIFFUSE)->GetFrames()[0], riverTexture);
    ASSERT_EQ(water->GetMap(MAP_BUMP)->GetFrameCount(), 1u);
    EXPECT_EQ(water->GetMap(MAP_BUMP)->GetFrames()[0], app->m_pWaterBumpTexture);
    EXPECT_TRUE(water->IsMapUsed(MAP_BUMP));
    EXPECT_TRUE(water->IsMapUsed(MAP_ENVIRONMENT));
    EXPECT_EQ(
        static_cast<EnvironmentMap*>(water->GetMap(MAP_ENVIRONMENT))->GetCubeTexture(), app->m_pEnvironmentTexture);
    EXPECT_EQ(water->GetEffectName(), "RiverDiffuseBump");
    // InitRiver only names the effect. The dirty mark makes the material choose it at its next
    // update, which the following test observes after UpdateRiverWater.
    EXPECT_TRUE(water->IsDirty());
    EXPECT_FALSE(captured.Contains("WARNING: River object"));
}

TEST_F(RenderRiver, FeedsTheWaterEffectFromTheTuningValuesFogLightAndTime)
{
    Scene* scene = LoadPack(RiverPack(1), "landscape.SSS");
    app->m_pMainScene = scene;
    app->InitRiver();
    *app->m_TuningControl.GetValuePointer("Fog.Density") = 0.00009f;
    *app->m_TuningControl.GetValuePointer("Fog.ColorR") = 0.5f;
    *app->m_TuningControl.GetValuePointer("Fog.ColorG") = 0.6f;
    *app->m_TuningControl.GetValuePointer("Fog.ColorB") = 0.7f;
    // The fog values above were written after InitRiver and without a notification, so they can
    // reach the effect only if UpdateRiverWater reads the tuning tree itself on each call.
    app->m_AppTimer.SetTime(10.0);
    LogCapture captured;

    app->UpdateRiverWater("RiverWater");

    Material* water = scene->FindMaterial("Water");
    EXPECT_EQ(water->GetEffect().GetChosenEffectName(), "RiverDiffuseBump");
    Technique* effect = water->GetTechnique();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->GetTechniqueName(), "BumpPass");
    // The lambda reads the variable anew each time it is called, so the same helper shows the new
    // values after the second update. A name the effect does not have makes at() throw.
    auto v = [effect](const char* name) { return VectorOf(effect->GetVariables().at(name).variable); };
    ExpectVector(v("LightPosition"), 10, 20, 30, 1, "LightPosition");
    // At 10 seconds 0.3 and 0.2 mean rates of 0.03 and 0.02 per second, so 20 seconds must give
    // the 0.6 and 0.4 checked at the end. The other two displacements run at their own rates, some
    // of them negative.
    ExpectVector(v("BumpTexCoordDispl1"), 0.3f, 0.2f, 0, 0, "BumpTexCoordDispl1");
    ExpectVector(v("BumpTexCoordDispl2"), 0.02f, -0.1f, 0, 0, "BumpTexCoordDispl2");
    ExpectVector(v("BumpTexCoordDispl3"), -0.01f, 0.002f, 0, 0, "BumpTexCoordDispl3");
    ExpectVector(v("BumpTexCoordTile"), 0.2f, 0.2f, 0.2f, 0.2f, "BumpTexCoordTile");
    // The density 0.00009 squared is 8.1e-9. ExpectVector's tolerance of 1e-6 would accept zero
    // here, so the first and last components are compared with a much finer one.
    EXPECT_NEAR(v("FogDensitySquare").x, 8.1e-9f, 1e-12f);
    EXPECT_NEAR(v("FogDensitySquare").w, 8.1e-9f, 1e-12f);
    ExpectVector(v("fvDiffuseColor"), 0, 0.08f, 0.05f, 1, "fvDiffuseColor");
    ExpectVector(v("fvSpecularColor"), 0.79f, 0.65f, 0.5f, 1, "fvSpecularColor");
    ExpectVector(v("SpecularPower"), 15, 15, 15, 15, "SpecularPower");
    ExpectVector(v("FresnelPower"), 3.7f, 3.7f, 3.7f, 3.7f, "FresnelPower");
    ExpectVector(v("BumpStrength"), 0.11f, 0.11f, 0.11f, 0.11f, "BumpStrength");
    ExpectVector(v("fvFogColor"), 0.5f, 0.6f, 0.7f, 1, "fvFogColor");
    // The shipped effect has every variable the river writes.
    EXPECT_FALSE(captured.Contains("Can't find variable"));

    // The displacements grow with time at their constant rates.
    app->m_AppTimer.SetTime(20.0);
    app->UpdateRiverWater("RiverWater");
    ExpectVector(v("BumpTexCoordDispl1"), 0.6f, 0.4f, 0, 0, "BumpTexCoordDispl1 at 20 s");
}

TEST_F(RenderRiver, ATwoMeshRiverWarnsOnceAndTakesOnlyTheFirstMesh)
{
    Scene* scene = LoadPack(RiverPack(2), "landscape.SSS");
    app->m_pMainScene = scene;
    LogCapture captured;
    app->InitRiver();
    const std::string text = captured.Text();
    const std::string warning = "WARNING: River object contain more than 1 meshes!";
    ASSERT_NE(text.find(warning), std::string::npos);
    // The second search starts one character behind the first hit, so finding nothing means that
    // the warning was logged exactly once.
    EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos);
    EXPECT_EQ(app->m_pRiverMaterial, scene->FindMaterial("Water"));
    EXPECT_NE(scene->FindMaterial("Bank")->GetEffectName(), "RiverDiffuseBump");
}

TEST_F(RenderRiver, LowPixelShadersAndAMissingRiver02LeaveTheWaterOff)
{
    Scene* scene = LoadPack(RiverPack(1), "landscape.SSS");
    app->m_pMainScene = scene;
    // The fixture allows pixel shader 2.0, so the limit has to be lowered before InitRiver, which
    // decides by it whether to set up the water at all.
    app->m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    app->InitRiver();
    EXPECT_EQ(app->m_pWaterBumpTexture, nullptr) << "Bump.dds is not loaded below pixel shader 2.0";
    // River01 stays visible in this case, since there is no water surface to take its place.
    EXPECT_TRUE(scene->FindGeomObject("River01")->IsVisible());
    EXPECT_EQ(app->m_pRiverMaterial, nullptr);
    log->Clear();
    app->UpdateRiverWater("RiverWater");
    // With no river material the update must return before it makes a single device call.
    EXPECT_TRUE(log->Calls().empty());

    app->m_pMainScene = LoadPack(RiverPack(1, false), "dry.SSS");
    // The shader version is raised again so that the absent River02 is the only reason left for
    // having no water.
    app->m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    LogCapture captured;
    app->InitRiver();
    EXPECT_EQ(app->m_pRiverMaterial, nullptr);
    // River01 is hidden before River02 is looked for or regardless of the result, so this
    // landscape shows neither of them. The absence is not reported in the log either.
    EXPECT_FALSE(app->m_pMainScene->FindGeomObject("River01")->IsVisible());
    EXPECT_FALSE(captured.Contains("River"));
}

} // namespace

// Materials and their effects: the choice of an effect by the used maps, the
// per-frame parameters a technique receives, advanced-lighting passes, the
// compiled variants of meta effects and reloaded effects.
#include "SceneTestSupport.h"

#include <Engine/EffectManager.h>
#include <Engine/Material.h>
#include <Engine/Scene.h>
#include <Engine/Technique.h>
#include <Engine/TuningControl.h>

#include "private_folder.h"

#include <cfloat>
#include <filesystem>
#include <cstring>

namespace {

using namespace scene_test;

// Builds an effect text with one technique and one pass. The condition gets one Texture element
// per name, so an empty list gives an empty condition, which is the one that fits a material
// without maps. The pass text is inserted as raw XML and must be well formed.
std::string Header(const std::string& name, const std::vector<std::string>& textures, const std::string& technique,
    const std::string& pass = "")
{
    std::string text = "<Effect><Name>" + name + "</Name><Condition>";
    for (const std::string& t : textures)
        text += "<Texture>" + t + "</Texture>";
    return text + "</Condition><Technique><Name>" + technique + "</Name><Pass>" + pass + "</Pass></Technique></Effect>";
}

// Float render states such as the fog distances and the depth bias travel through a DWORD
// parameter as their bit pattern. A numeric cast would turn 0.25f into 0, while this gives
// 0x3E800000. The copy through memcpy avoids the undefined behaviour of reading a float through a
// DWORD pointer.
DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

class MaterialEffectTest : public SceneTest {
protected:
    // The base set-up has to run first; the two texts are then added to the storage, so that
    // combinations with a light map have an effect to find. A test may still replace or add files,
    // as long as it does so before its material makes the first choice.
    void SetUp() override
    {
        SceneTest::SetUp();
        storage.files["BasicDiffuseLight.xml"] = Header("BasicDiffuseLight", { "Diffuse", "Light" }, "T");
        storage.files["BasicDiffuseLightBump.xml"]
            = Header("BasicDiffuseLightBump", { "Diffuse", "Light", "Bump" }, "T");
    }
};

struct ChoiceRow {
    const char* name;
    std::vector<MapId> maps;
    // The name of the effect that must be chosen, or "-" when no effect may fit.
    const char* effect;
};

class MaterialChoiceTest : public MaterialEffectTest, public ::testing::WithParamInterface<ChoiceRow> { };

TEST_P(MaterialChoiceTest, ChoosesTheEffectWhoseConditionListsExactlyTheUsedMaps)
{
    const ChoiceRow& row = GetParam();
    Material material;
    for (MapId id : row.maps)
        material.SetMapUsed(id, true);
    // The capture has to exist before GetPassCount, because that call makes the choice and writes
    // the failure line.
    LogCapture capture;
    const int passes = material.GetPassCount();
    if (std::string(row.effect) == "-") {
        EXPECT_EQ(passes, 0);
        EXPECT_EQ(material.GetTechnique(), nullptr);
        EXPECT_TRUE(capture.Contains(": FAILED to find suitable effect \"Basic.*\" with maps:"));
        // A material without a fitting effect refuses its passes.
        EXPECT_EQ(material.ApplyPass(device, 0), E_FAIL);
    } else {
        EXPECT_EQ(passes, 1);
        // The chosen name comes from the effect's own Name element, so the row compares against
        // the text built by Header and not against a file name.
        EXPECT_EQ(material.GetEffect().GetChosenEffectName(), row.effect);
        ASSERT_NE(material.GetTechnique(), nullptr);
        EXPECT_EQ(material.ApplyPass(device, 0), S_OK);
    }
}

// The condition must equal the set of used maps; a superset is not enough. LightAlone therefore
// fails although two effects list Light among others. The order of setting the maps has no
// influence, and MAP_DIFFUSE_ALPHA satisfies a condition that asks for Diffuse. The row names
// become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Maps, MaterialChoiceTest,
    ::testing::Values(ChoiceRow { "NoMaps", {}, "BasicPlain" },
        ChoiceRow { "Diffuse", { MAP_DIFFUSE }, "BasicDiffuse" },
        ChoiceRow { "DiffuseLight", { MAP_DIFFUSE, MAP_LIGHT }, "BasicDiffuseLight" },
        ChoiceRow { "LightDiffuseInOtherOrder", { MAP_LIGHT, MAP_DIFFUSE }, "BasicDiffuseLight" },
        ChoiceRow { "DiffuseLightBump", { MAP_DIFFUSE, MAP_LIGHT, MAP_BUMP }, "BasicDiffuseLightBump" },
        ChoiceRow { "CombinedAlphaCountsAsDiffuse", { MAP_DIFFUSE_ALPHA }, "BasicDiffuse" },
        ChoiceRow { "LightAlone", { MAP_LIGHT }, "-" }),
    [](const ::testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

TEST_F(MaterialEffectTest, KeepsTheEarlierEffectWhenANewChoiceFails)
{
    Material material;
    ASSERT_EQ(material.GetPassCount(), 1);
    // The new pattern makes the next GetPassCount search again. The search fails and is logged,
    // but the material goes on drawing with BasicPlain and its one pass instead of dropping to
    // zero passes.
    material.SetEffectName("Missing.*");
    LogCapture capture;
    EXPECT_EQ(material.GetPassCount(), 1);
    EXPECT_TRUE(capture.Contains(": FAILED to find suitable effect \"Missing.*\" with maps:"));
    EXPECT_EQ(material.GetEffect().GetChosenEffectName(), "BasicPlain");
}

TEST_F(MaterialEffectTest, WithoutATechniqueTheEffectDrawsTheFixedFunctionPass)
{
    Material material;
    // The effect is used directly, without the material's GetPassCount, so no choice has been made
    // and there is no technique. In that state the effect itself still reports one pass, the
    // fixed-function one.
    MaterialEffect& effect = material.GetEffect();
    EXPECT_EQ(effect.GetPassCount(), 1);
    // Starts from a different colour operation, so that SELECTARG1 below can only come from
    // ApplyPass.
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    LogCapture capture;
    effect.ApplyPass(0);
    effect.ApplyPass(0);
    EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLORARG1), DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(manager->GetTextureStageState(1, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE));
    // The missing effect is reported once, at the first pass.
    const std::string text = capture.Text();
    const std::string message = ": FAILED to find suitable effect \"Basic.*\" with maps:";
    ASSERT_NE(text.find(message), std::string::npos);
    // The second search starts one character after the first hit. Finding nothing there proves
    // that two ApplyPass calls wrote only one message.
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos);
}

// ---- per-frame parameters ----

const char kParameters[] = R"~(
<VertexShaderConstant Type="Matrix" Value="Variable:WorldViewMatrix"/>
<VertexShaderConstant Type="Matrix" Value="Variable:InverseTransposeWorldViewMatrix"/>
<VertexShaderConstant Type="Float4" Value="Variable:EyePosition"/>
<VertexShaderConstant Type="Float4" Value="Variable:FogLinearParameters"/>
<VertexShaderConstant Type="Float4" Value="Variable:FogColor"/>
<VertexShaderConstant Type="Float4" Value="Variable:AmbientColor"/>
<VertexShaderConstant Type="Float4" Value="Variable:MaterialDiffuse"/>
<VertexShaderConstant Type="Float4" Value="Variable:LightRangeValues"/>
<VertexShaderConstant Type="Float4" Value="Variable:LightMaterialDiffuse"/>
<VertexShaderConstant Type="Float4" Value="Variable:ClipPlane"/>
<VertexShaderConstant Type="Float4" Value="Variable:Time"/>
<VertexShaderConstant Type="Float4" Value="Variable:Unrelated"/>
<RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
<RenderState State="Ambient" Value="Variable:Ambient"/>
)~";

// Sets known device state, applies one pass and reads back what each variable of kParameters
// received. The values come from the state manager's transforms, render states and lights and from
// the material's colours, so all of these must be set before ApplyPass.
TEST_F(MaterialEffectTest, ParametersCarryTheFrameState)
{
    storage.files["BasicPlain.xml"] = Header("BasicPlain", {}, "T", kParameters);
    Material material;
    D3DMATERIAL9 colours {};
    colours.Diffuse = { 0.5f, 0.25f, 1.0f, 1.0f };
    material.SetColors(colours);
    D3DXMATRIX world, view;
    D3DXMatrixIdentity(&world);
    D3DXMatrixTranslation(&view, 0, 0, 5);
    manager->SetTransform(D3DTS_WORLD, &world);
    manager->SetTransform(D3DTS_VIEW, &view);
    // Fog distances are float render states and go in as bit patterns. Start 100 and end 600 give
    // x = 1 / (600 - 100) = 0.002 and y = 600 in FogLinearParameters.
    manager->SetRenderState(D3DRS_FOGSTART, Bits(100));
    manager->SetRenderState(D3DRS_FOGEND, Bits(600));
    // Colours are packed as ARGB. The vector is ordered red, green, blue, alpha, so 0x80FF0000
    // arrives as (1, 0, 0, 128/255).
    manager->SetRenderState(D3DRS_FOGCOLOR, 0x80FF0000);
    manager->SetRenderState(D3DRS_AMBIENT, 0xFF336699);
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = { 1, 1, 0.5f, 1 };
    light.Attenuation1 = 0.5f;
    // The only enabled light sits in slot 2 and not in slot 0, so the single-light variables have
    // to look for the enabled slot.
    manager->SetLight(2, &light);
    manager->EnableLight(2, true);

    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    Technique* technique = material.GetTechnique();
    ASSERT_NE(technique, nullptr);
    // Both lambdas return copies and look the variable up again on each call, so a call after a
    // later ApplyPass sees the new value while worldView keeps the old one. They dereference the
    // result, so the variable must already hold a value of that kind.
    auto vector = [&](const char* name) { return *technique->GetVariable(name)->GetVector(); };
    auto matrix = [&](const char* name) { return *technique->GetVariable(name)->GetMatrix(); };

    const D3DXMATRIX worldView = matrix("WorldViewMatrix");
    EXPECT_FLOAT_EQ(worldView._34, 5.0f); // transposed: the translation in the fourth column
    EXPECT_FLOAT_EQ(worldView._43, 0.0f);
    // The inverse of the translation by 5 has -5 in _43. Its transpose moves that to _34, and the
    // transposition applied to matrices for the shader brings it back to _43.
    EXPECT_FLOAT_EQ(matrix("InverseTransposeWorldViewMatrix")._43, -5.0f);
    EXPECT_EQ(vector("EyePosition"), D3DXVECTOR4(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(vector("FogLinearParameters").x, 0.002f);
    EXPECT_FLOAT_EQ(vector("FogLinearParameters").y, 600.0f);
    EXPECT_EQ(vector("FogColor"), D3DXVECTOR4(1, 0, 0, 128.0f / 255.0f));
    EXPECT_FLOAT_EQ(vector("AmbientColor").x, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(vector("AmbientColor").z, 0x99 / 255.0f);
    EXPECT_EQ(vector("MaterialDiffuse"), D3DXVECTOR4(0.5f, 0.25f, 1.0f, 1.0f));
    // The light has linear attenuation 0.5 and no range. The array test further down expects the
    // same w with linear attenuation 0.5 and a range of 100, so the range does not enter into it
    // here.
    EXPECT_FLOAT_EQ(vector("LightRangeValues").w, 0.08f);
    // Material diffuse times light diffuse per channel: 0.5 * 1, 0.25 * 1, 1 * 0.5 and 1 * 1.
    EXPECT_EQ(vector("LightMaterialDiffuse"), D3DXVECTOR4(0.5f, 0.25f, 0.5f, 1.0f));
    EXPECT_EQ(vector("ClipPlane"), D3DXVECTOR4(0, 0, 0, 1));
    EXPECT_EQ(*technique->GetVariable("TextureFactor")->GetDWORD(), 0xFF000000u);
    EXPECT_EQ(*technique->GetVariable("Ambient")->GetDWORD(), 0xFF336699u);
    // A name that nobody supplies stays undefined, and the pass is applied all the same.
    EXPECT_EQ(technique->GetVariable("Unrelated")->GetType(), TVUndefined);

    // The next pass sends the frame state of that moment.
    D3DXMatrixTranslation(&view, 0, 0, 7);
    manager->SetTransform(D3DTS_VIEW, &view);
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    EXPECT_FLOAT_EQ(matrix("WorldViewMatrix")._34, 7.0f);
}

// For a used map the technique can ask for the texture and, by suffixes on the map's name, for its
// coordinate index and address mode. The last two must arrive as DWORDs, since they feed a texture
// stage state and a sampler state, while the bare name gives a texture.
TEST_F(MaterialEffectTest, MapVariablesFollowTheirSlot)
{
    storage.files["BasicDiffuse.xml"] = Header("BasicDiffuse", { "Diffuse" }, "T",
        R"~(<Stage><Texture Value="Variable:Diffuse"/>
<TextureStageState State="TexCoordIndex" Value="Variable:DiffuseTexCoordIndex"/>
<SamplerState State="AddressU" Value="Variable:DiffuseAddressU"/></Stage>)~");
    Material material;
    material.SetMapUsed(MAP_DIFFUSE, true);
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    Technique* technique = material.GetTechnique();
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(technique->GetVariable("DiffuseTexCoordIndex")->GetType(), TVDWORD);
    EXPECT_EQ(
        *technique->GetVariable("DiffuseAddressU")->GetDWORD(), DWORD(material.GetMap(MAP_DIFFUSE)->GetAddressU()));
    EXPECT_EQ(technique->GetVariable("Diffuse")->GetType(), TVTexture);
}

TEST_F(MaterialEffectTest, IntegerVariablesReachTheTechnique)
{
    storage.files["BasicPlain.xml"]
        = Header("BasicPlain", {}, "T", R"~(<RenderState State="TextureFactor" Value="Variable:Tint"/>)~");
    Material material;
    // A plain effect's choice clears the table, so the values come after it.
    ASSERT_EQ(material.GetPassCount(), 1);
    material.SetIntVariable("Tint", 0x12345678);
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), 0x12345678u);
    // Tint is only copied into the technique and does not shape the effect's text, so a new value
    // leaves the material clean and the next pass picks it up without another choice.
    material.SetIntVariable("Tint", 7);
    EXPECT_FALSE(material.IsDirty());
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), 7u);
}

TEST_F(MaterialEffectTest, TheNormalisationCubeMapPointsEachTexelAtItsDirection)
{
    storage.files["BasicPlain.xml"]
        = Header("BasicPlain", {}, "T", R"~(<Stage><Texture Value="Variable:NormalizationCubeMap"/></Stage>)~");
    Material material;
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    IDirect3DCubeTexture9* cube = GetNormalizationCubeMap();
    ASSERT_NE(cube, nullptr);
    // The variable must hold the very cube map that GetNormalizationCubeMap returns, not a second
    // one built for the material.
    EXPECT_EQ(*material.GetTechnique()->GetVariable("NormalizationCubeMap")->GetTexture(), cube);
    struct Texel {
        D3DCUBEMAP_FACES face;
        int row, column;
        // The direction's x, y and z are packed into red, green and blue, with -1 stored as 00, 0
        // as 80 and 1 as FF. So +X becomes 0x00FF8080 and -Z becomes 0x00808000.
        DWORD value;
    };
    // Texel (128, 128) of a face points along the face's axis (no
    // half-texel offset).
    const Texel texels[] = { { D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0x00FF8080 },
        { D3DCUBEMAP_FACE_NEGATIVE_Z, 128, 128, 0x00808000 }, { D3DCUBEMAP_FACE_POSITIVE_Y, 128, 128, 0x0080FF80 } };
    for (const Texel& t : texels) {
        SCOPED_TRACE(int(t.face));
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(t.face, 0, &surface), D3D_OK);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Pitch counts bytes and may be larger than the width of a row, so the row offset is added
        // on a byte pointer and only then is the row indexed as DWORDs.
        const DWORD texel = reinterpret_cast<const DWORD*>(
            static_cast<const BYTE*>(locked.pBits) + size_t(t.row) * size_t(locked.Pitch))[t.column];
        // GetCubeMapSurface hands out a reference of its own. Unlock and release come before the
        // comparison, which works on the copied texel.
        surface->UnlockRect();
        surface->Release();
        EXPECT_EQ(texel, t.value);
    }
}

// ---- advanced lighting ----

TEST_F(MaterialEffectTest, OmniPassDrawsAmbientThenEveryLight)
{
    // The technique name OmniPass, together with an ambient effect, turns on advanced lighting.
    // The two passes written here are then repeated for each enabled light.
    storage.files["BasicPlain.xml"] = "<Effect><Name>BasicPlain</Name><Condition/><Technique><Name>OmniPass</Name>"
                                      "<Pass/><Pass/></Technique></Effect>";
    storage.files["AmbientPlain.xml"] = Header("AmbientPlain", {}, "A");
    SetMultipassDepthBias(0.25f);
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    // The slots have gaps on purpose, so a light's slot number and its position among the enabled
    // lights are not the same.
    for (DWORD slot : { 1u, 3u, 6u }) {
        manager->SetLight(slot, &light);
        manager->EnableLight(slot, true);
    }
    Material material;
    material.SetAmbientEffectName("Ambient.*");
    // One ambient pass plus two passes for each of three lights gives 1 + 3 * 2 = 7. Passes 1 and
    // 2 belong to slot 1, passes 3 and 4 to slot 3, and passes 5 and 6 to slot 6.
    EXPECT_EQ(material.GetPassCount(), 7);
    EXPECT_TRUE(material.IsAdvancedLighting());
    MaterialEffect& effect = material.GetEffect();
    EXPECT_EQ(effect.GetLightIndexForPass(1), 1);
    EXPECT_EQ(effect.GetLightIndexForPass(2), 1);
    EXPECT_EQ(effect.GetLightIndexForPass(6), 6);
    for (int pass = 0; pass < 7; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(material.ApplyPass(device, pass), S_OK);
        // The ambient pass alone writes depth, without a bias. The light passes draw the same
        // geometry over it, so they leave depth unwritten and use the multipass bias.
        EXPECT_EQ(manager->GetRenderState(D3DRS_ZWRITEENABLE), DWORD(pass == 0 ? TRUE : FALSE));
        EXPECT_EQ(manager->GetRenderState(D3DRS_DEPTHBIAS), pass == 0 ? 0u : Bits(0.25f));
    }
    // The bias is set through a free function and not on the material, so 0.25 must not be left
    // behind for the tests that follow.
    SetMultipassDepthBias(0.001f);
}

// ---- meta effects and reloads ----

const char kMeta[] = R"~(<Effect><Name>MetaPlain</Name><Condition></Condition>
<Technique><Name>T</Name><Pass><lua>
for i = 1, Variable.Layers do print('<RenderState State="AlphaBlendEnable" Value="True"/>') end
</lua></Pass></Technique></Effect>)~";

// The script in kMeta reads Variable.Layers while the text is generated, so the value decides what
// is compiled: with 2 it prints the render state twice. Such a value is marked static, and a
// compiled variant is shared by materials whose static values are equal.
TEST_F(MaterialEffectTest, EqualStaticValuesShareOneCompiledVariant)
{
    storage.files["meta.xml"] = kMeta;
    Material first, second, third;
    for (Material* m : { &first, &second, &third })
        m->SetEffectName("Meta.*");
    // The values are set before the first choice here. That works because a meta effect keeps the
    // integer table through its choice, unlike a plain effect.
    first.SetIntVariable("Layers", 2);
    second.SetIntVariable("Layers", 2);
    third.SetIntVariable("Layers", 3);
    EffectManager* effects = EffectManager::GetInstance(GetMainStorage());
    ASSERT_EQ(first.GetPassCount(), 1);
    EXPECT_TRUE(first.GetIntVariables().at("Layers").isStatic);
    // Expecting exactly 1 relies on the manager having no compiled effects when the test starts.
    // From there the second material with Layers 2 adds nothing, while the values 3 and 4 add one
    // variant each.
    EXPECT_EQ(effects->GetCompiledEffectCount(), 1u);
    ASSERT_EQ(second.GetPassCount(), 1);
    EXPECT_EQ(effects->GetCompiledEffectCount(), 1u);
    ASSERT_EQ(third.GetPassCount(), 1);
    EXPECT_EQ(effects->GetCompiledEffectCount(), 2u);
    // A changed static value makes the material compile again.
    third.SetIntVariable("Layers", 4);
    // Unlike an ordinary integer variable, a changed static value marks the material dirty,
    // because the compiled text no longer matches it.
    EXPECT_TRUE(third.IsDirty());
    ASSERT_EQ(third.GetPassCount(), 1);
    EXPECT_EQ(effects->GetCompiledEffectCount(), 3u);
}

// A text that asks for another variable on each run is compiled after a
// bounded number of runs, with a line naming the effect.
TEST_F(MaterialEffectTest, ATextThatReadsNewNamesForeverIsCompiledAfterBoundedRuns)
{
    // The variable name is made from the clock and a random number, so another run practically
    // always asks for a name that is not in the table yet, and the set of static values never
    // settles.
    storage.files["meta.xml"] = R"~(<Effect><Name>MetaRestless</Name><Condition></Condition>
<Technique><Name>T</Name><Pass><lua>
local v = Variable["v" .. os.clock() .. "_" .. tostring(math.random(1, 1000000000))]
print('<RenderState State="AlphaBlendEnable" Value="True"/>')
</lua></Pass></Technique></Effect>)~";
    Material material;
    material.SetEffectName("Meta.*");
    LogCapture capture;
    ASSERT_EQ(material.GetPassCount(), 1);
    EXPECT_TRUE(capture.Contains("ERROR: meta effect MetaRestless still reads new variables")) << capture.Text();
    // Names that were read end up in the material's table, so its size shows that the number of
    // runs was limited.
    EXPECT_LE(material.GetIntVariables().size(), 40u);
}

// The dump of compiled meta texts lands in a real folder, under a file name
// the effect's name cannot lead out of.
TEST_F(MaterialEffectTest, CompiledMetaTextsAreDumpedIntoTheirFolder)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("meta-dump");
    const std::filesystem::path before = std::filesystem::current_path();
    // The dump folder is created relative to the current directory, which is therefore moved into
    // a private folder. It is put back before the checks, which use absolute paths built from that
    // folder.
    std::filesystem::current_path(folder);
    std::string meta = kMeta;
    // The 9 is the length of "MetaPlain". The new name contains a backslash and a slash; both must
    // become underscores in the file name, while the dots may stay, which gives Meta.._x_y.xml.
    meta.replace(meta.find("MetaPlain"), 9, "Meta..\\x/y");
    storage.files["meta.xml"] = meta;
    // The switch is static and applies to all materials, so it is on only around the block that
    // compiles.
    Material::SetDumpCompiledMetaEffects(true);
    {
        Material material;
        material.SetEffectName("Meta.*");
        material.SetIntVariable("Layers", 2);
        EXPECT_EQ(material.GetPassCount(), 1);
    }
    Material::SetDumpCompiledMetaEffects(false);
    std::filesystem::current_path(before);
    const std::filesystem::path dumped = folder / "CompiledMetaEffects" / "Meta.._x_y.xml";
    EXPECT_TRUE(std::filesystem::is_regular_file(dumped));
    // Counts regular files in the whole tree, so a second dump or one written to another subfolder
    // would show up.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    std::filesystem::remove_all(folder);
}

TEST_F(MaterialEffectTest, AReloadedEffectMakesItsMaterialsChooseAgain)
{
    Material plain;
    Material textured;
    // This material chooses BasicDiffuse and serves as the control: a notice about BasicPlain must
    // not touch it.
    textured.SetMapUsed(MAP_DIFFUSE, true);
    ASSERT_EQ(plain.GetPassCount(), 1);
    plain.SetIntVariable("Tint", 1);
    ASSERT_EQ(textured.GetPassCount(), 1);
    ASSERT_EQ(plain.ApplyPass(device, 0), S_OK);
    auto reloaded = std::make_shared<Effect>();
    // The notice is matched by name, so an otherwise empty effect is enough to stand for a reload
    // of BasicPlain.
    reloaded->SetName("BasicPlain");
    EffectManager::GetInstance(GetMainStorage())->NotifyObservers(reloaded);
    EXPECT_TRUE(plain.IsDirty());
    EXPECT_FALSE(textured.IsDirty());
    // The entry itself survives the reload, otherwise at() would throw. Only its link to a
    // technique variable must be null, because the next choice brings another technique with other
    // variables.
    EXPECT_EQ(plain.GetIntVariables().at("Tint").variable, nullptr);
}

// ---- tuning bindings ----

TEST_F(MaterialEffectTest, NamedComponentsFollowTheirTuningPaths)
{
    // ParamY binds one component to a tuning value, and Params binds all four to the same one.
    // Plain names no parameter and must stay untouched.
    storage.files["BasicPlain.xml"] = Header("BasicPlain", {}, "T",
        R"~(<VertexShaderConstant Type="Float4" Value="Variable:Tint" ParamY="TintY"/>
<VertexShaderConstant Type="Float4" Value="Variable:Glow" Params="Glow"/>
<VertexShaderConstant Type="Float4" Value="Variable:Plain"/>)~");
    TuningControl tuning;
    tuning.RegisterValue("M.TintY", 0.5f);
    tuning.RegisterValue("M.Glow", 2.0f);
    auto material = std::make_unique<Material>();
    ASSERT_EQ(material->GetPassCount(), 1);
    Technique* technique = material->GetTechnique();
    ASSERT_NE(technique, nullptr);
    // Gives the unbound components known values, so that after binding only y differs: (1, 0.5, 1,
    // 1).
    technique->GetVariable("Tint")->SetVector(1, 1, 1, 1);
    // The prefix is put in front of the names in the text, so "M." and "TintY" lead to the
    // registered "M.TintY". Binding also copies the current values at once, before any handler has
    // run.
    material->BindTuningValues(&tuning, "M.");
    EXPECT_EQ(*technique->GetVariable("Tint")->GetVector(), D3DXVECTOR4(1, 0.5f, 1, 1));
    EXPECT_EQ(*technique->GetVariable("Glow")->GetVector(), D3DXVECTOR4(2, 2, 2, 2));
    EXPECT_EQ(technique->GetVariable("Plain")->GetType(), TVUndefined);

    *tuning.GetValuePointer("M.TintY") = 0.25f;
    // Writing through the value pointer notifies nobody; the technique changes only when the
    // handlers are called.
    tuning.CallAllChangeHandlers();
    EXPECT_EQ(*technique->GetVariable("Tint")->GetVector(), D3DXVECTOR4(1, 0.25f, 1, 1));

    // The handlers outlive the material and then do nothing.
    material.reset();
    *tuning.GetValuePointer("M.TintY") = 0.75f;
    // The handlers stay registered after the material is gone, so they have to notice that
    // themselves and must not write through a stale pointer.
    tuning.CallAllChangeHandlers();
}

// The technique form: its handlers go quiet once the technique is replaced
// by another's contents or destroyed.
TEST_F(MaterialEffectTest, TechniqueTuningHandlersEndWithTheirTechnique)
{
    TuningControl tuning;
    tuning.RegisterValue("T.TintY", 0.5f);
    auto technique = std::make_unique<Technique>();
    technique->AddVariable("Tint", 0, "", "TintY");
    technique->GetVariable("Tint")->SetVector(1, 1, 1, 1);
    technique->BindTuningValues(&tuning, "T.");
    EXPECT_EQ(*technique->GetVariable("Tint")->GetVector(), D3DXVECTOR4(1, 0.5f, 1, 1));
    *tuning.GetValuePointer("T.TintY") = 0.25f;
    tuning.CallAllChangeHandlers();
    EXPECT_EQ(*technique->GetVariable("Tint")->GetVector(), D3DXVECTOR4(1, 0.25f, 1, 1));

    Technique other;
    other.AddVariable("Tint", 0, "", "TintY");
    // All components are 2, so a write by an old handler would be visible as y = 0.75 after the
    // assignment.
    other.GetVariable("Tint")->SetVector(2, 2, 2, 2);
    *technique = other;
    *tuning.GetValuePointer("T.TintY") = 0.75f;
    tuning.CallAllChangeHandlers();
    EXPECT_EQ(*technique->GetVariable("Tint")->GetVector(), D3DXVECTOR4(2, 2, 2, 2));

    technique.reset();
    tuning.CallAllChangeHandlers(); // nothing to write into
}

TEST_F(MaterialEffectTest, AComponentOfAnotherKindIsLeftAlone)
{
    storage.files["BasicPlain.xml"] = Header(
        "BasicPlain", {}, "T", R"~(<VertexShaderConstant Type="Matrix" Value="Variable:Frame" ParamX="FrameX"/>)~");
    Material material;
    ASSERT_EQ(material.GetPassCount(), 1);
    Technique* technique = material.GetTechnique();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Gives the variable its matrix kind first. A component write applies to vectors, and turning
    // the matrix into a vector would lose the value and break the Matrix constant that uses it.
    technique->GetVariable("Frame")->SetMatrix(identity);
    SetMaterialVariableComponent(&material, "Frame", 0, 9.0f);
    EXPECT_EQ(technique->GetVariable("Frame")->GetType(), TVMatrix);
    EXPECT_EQ(*technique->GetVariable("Frame")->GetMatrix(), identity);
    // Writing a component of a name the technique does not use must not add that name to it.
    SetMaterialVariableComponent(&material, "NotUsed", 0, 9.0f);
    EXPECT_FALSE(technique->IsVariableUsed("NotUsed"));
}

// ---- techniques by name, copies ----

const char kTwoTechniques[] = R"~(<Effect><Name>BasicPlain</Name><Condition></Condition>
<Technique><Name>First</Name><Pass></Pass></Technique>
<Technique><Name>Second</Name><Pass></Pass><Pass></Pass></Technique></Effect>)~";

// SetTechnique returns true only when the selection really changes. It needs an effect to have
// been chosen, and a repeated or unknown name returns false and leaves the current technique in
// place.
TEST_F(MaterialEffectTest, SetTechniqueSelectsByNameOnceAnEffectIsFound)
{
    storage.files["BasicPlain.xml"] = kTwoTechniques;
    Material material;
    EXPECT_FALSE(material.SetTechnique("Second")); // no effect chosen yet
    ASSERT_EQ(material.GetPassCount(), 1);
    EXPECT_EQ(material.GetTechnique()->GetTechniqueName(), "First");
    EXPECT_TRUE(material.SetTechnique("Second"));
    EXPECT_EQ(material.GetTechnique()->GetTechniqueName(), "Second");
    EXPECT_FALSE(material.SetTechnique("Second")); // the name given last
    EXPECT_FALSE(material.SetTechnique("Third"));
    EXPECT_EQ(material.GetTechnique()->GetTechniqueName(), "Second");
    EXPECT_TRUE(material.SetTechnique("First"));
    EXPECT_EQ(material.GetTechnique()->GetTechniqueName(), "First");
}

TEST_F(MaterialEffectTest, ACopyChoosesItsOwnEffectAndTechnique)
{
    storage.files["BasicPlain.xml"] = kTwoTechniques;
    Material source;
    ASSERT_EQ(source.GetPassCount(), 1);
    ASSERT_TRUE(source.SetTechnique("Second"));
    // The copy is made from a source that has already chosen, so a copy that merely took over the
    // source's technique pointer or selection would be caught below.
    Material copy(source, "Hull_2");
    EXPECT_EQ(copy.GetName(), "Hull_2");
    ASSERT_EQ(copy.GetPassCount(), 1);
    ASSERT_NE(copy.GetTechnique(), nullptr);
    EXPECT_NE(copy.GetTechnique(), source.GetTechnique()); // a technique of its own
    EXPECT_EQ(copy.GetTechnique()->GetTechniqueName(), "First"); // not the source's choice
    EXPECT_EQ(source.GetTechnique()->GetTechniqueName(), "Second");
    // Variables set on the copy stay with the copy.
    copy.GetTechnique()->GetVariable("Tint")->SetVector(1, 0, 0, 1);
    // GetVariable returns an object even for a name that the effect text does not mention; its
    // type stays TVUndefined until a value is set.
    EXPECT_EQ(source.GetTechnique()->GetVariable("Tint")->GetType(), TVUndefined);
}

TEST_F(MaterialEffectTest, ACopyWritesItsIntegerVariablesIntoItsOwnTechnique)
{
    // A meta effect keeps the integer table through its choice.
    storage.files["meta.xml"] = R"~(<Effect><Name>MetaTint</Name><Condition></Condition>
<Technique><Name>T</Name><Pass><lua>print('<RenderState State="TextureFactor" Value="Variable:Tint"/>')</lua>
</Pass></Technique></Effect>)~";
    Material source;
    // The full name works as a pattern too. It is matched against the Name element, since the file
    // itself is called meta.xml.
    source.SetEffectName("MetaTint");
    ASSERT_EQ(source.GetPassCount(), 1);
    source.SetIntVariable("Tint", 3);
    ASSERT_EQ(source.ApplyPass(device, 0), S_OK); // binds the source's technique
    ASSERT_EQ(*source.GetTechnique()->GetVariable("Tint")->GetDWORD(), 3u);
    // Copied after the source has bound Tint to its technique. If the copy kept that link, its 9
    // would be written into the source's variable.
    Material copy(source, "Copy");
    ASSERT_EQ(copy.GetPassCount(), 1);
    copy.SetIntVariable("Tint", 9);
    ASSERT_EQ(copy.ApplyPass(device, 0), S_OK);
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), 9u);
    EXPECT_EQ(*copy.GetTechnique()->GetVariable("Tint")->GetDWORD(), 9u);
    EXPECT_EQ(*source.GetTechnique()->GetVariable("Tint")->GetDWORD(), 3u);
    // Applying the source again must send its own 3, although the copy's 9 was the last value on
    // the device.
    ASSERT_EQ(source.ApplyPass(device, 0), S_OK);
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), 3u);
}

// ---- the array forms of the light variables ----

const char kLightArrays[] = R"~(
<VertexShaderConstant Type="Float4Array" ArraySize="4" Value="Variable:LightPosition"/>
<VertexShaderConstant Type="Float4Array" ArraySize="4" Value="Variable:LightRangeValues"/>
<VertexShaderConstant Type="Float4Array" ArraySize="4" Value="Variable:LightMaterialDiffuse"/>
<VertexShaderConstant Type="Float4Array" ArraySize="4" Value="Variable:LightMaterialSpecular"/>
<VertexShaderConstant Type="Float4Array" ArraySize="4" Value="Variable:LightDirection"/>)~";

// Loads two point lights into a scene, assigns slots and checks how each array variable is filled.
// The arrays have room for four entries, but the variables differ in whether they hold only the
// lights or are padded to the full size.
TEST_F(MaterialEffectTest, LightArraysHoldTheAssignedLightsAndFillTheRest)
{
    storage.files["BasicPlain.xml"] = Header("BasicPlain", {}, "T", kLightArrays);
    ScenePack::Scene pack;
    for (int i = 0; i < 2; ++i) {
        auto* light = pack.add_light();
        // The x position is 10 * i and the blue diffuse 0.25 * (i + 1), so the two lamps can be
        // told apart and their order in the arrays is checked.
        SetObject(light->mutable_object(), "Lamp" + std::to_string(i), "", float(10 * i), 2, 3);
        light->set_type(ScenePack::Light::POINT);
        SetColor(light->mutable_diffuse(), 0.5f, 1, 0.25f * float(i + 1), 1);
        SetColor(light->mutable_specular(), 1, 1, 1, 1);
        SetColor(light->mutable_ambient(), 0, 0, 0, 1);
        light->set_range(100);
        light->set_attenconst(1);
        light->set_attenlinear(0.5f);
    }
    storage.files["lamps.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("lamps.SSS", nullptr);

    Material material;
    D3DMATERIAL9 colours {};
    colours.Diffuse = { 1, 0.5f, 1, 1 };
    colours.Specular = { 0.5f, 0.5f, 0.5f, 1 };
    material.SetColors(colours);
    ASSERT_EQ(material.GetPassCount(), 1);
    Technique* technique = material.GetTechnique();
    auto array = [&](const char* name) {
        const EffectVariablePtr& v = technique->GetVariable(name);
        // Copies the entries out, so that later passes cannot change them. An array that was never
        // filled has a count of 0 and gives an empty vector.
        return std::vector<D3DXVECTOR4>(v->GetVectorArray(), v->GetVectorArray() + v->GetVectorCount());
    };
    // Before any light slot was assigned the arrays are left alone.
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    EXPECT_TRUE(array("LightPosition").empty());

    // Loading the scene does not give its lights slots; this call does, and only the pass after it
    // fills the arrays.
    scene.GetLightSlotManager()->AssignSlots();
    ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
    // Unused positions are padded with the largest float and w = 0, while a real lamp has w = 1.
    const D3DXVECTOR4 far(FLT_MAX, FLT_MAX, FLT_MAX, 0);
    EXPECT_EQ(
        array("LightPosition"), (std::vector<D3DXVECTOR4> { { 0, 2, 3, 1 }, { 10, 2, 3, 1 }, far, far })); // N entries
    EXPECT_EQ(array("LightRangeValues"),
        (std::vector<D3DXVECTOR4> { { 1, 0.5f, 0, 0.08f }, { 1, 0.5f, 0, 0.08f } })); // L entries
    // Each lamp's diffuse is multiplied by the material's (1, 0.5, 1, 1). Lamp 0 gives (0.5, 1 *
    // 0.5, 0.25, 1), lamp 1 the same with blue 0.5, and the unused entries are zero.
    EXPECT_EQ(array("LightMaterialDiffuse"),
        (std::vector<D3DXVECTOR4> {
            { 0.5f, 0.5f, 0.25f, 1 }, { 0.5f, 0.5f, 0.5f, 1 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } }));
    EXPECT_EQ(array("LightMaterialSpecular"),
        (std::vector<D3DXVECTOR4> { { 0.5f, 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 0.5f, 1 } })); // min(N, L)
    const std::vector<D3DXVECTOR4> directions = array("LightDirection");
    ASSERT_EQ(directions.size(), 4u);
    // Only the size and the zero padding are checked; the lamps are point lights, and the test
    // fixes no direction for them.
    EXPECT_EQ(directions[3], D3DXVECTOR4(0, 0, 0, 0));
}

// ---- the scene's material tuning ----

TEST_F(MaterialEffectTest, SceneTuningBindsMaterialsAndRebindsAfterAReload)
{
    storage.files["BasicPlain.xml"] = Header(
        "BasicPlain", {}, "T", R"~(<VertexShaderConstant Type="Float4" Value="Variable:Shine" Params="Shine"/>)~");
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Bump_Roof_1", 1, 1, 1);
    SetMaterial(pack.add_material(), "Bump_Roof_2", 1, 1, 1);
    storage.files["roofs.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("roofs.SSS", nullptr);
    TuningControl tuning;
    // The path leaves out the number at the end of the material names, so Bump_Roof_1 and
    // Bump_Roof_2 form one group, Roof, with a single Shine value.
    tuning.RegisterValue("BumpMaterials.Roof.Shine", 3.0f);

    scene.OnEffectUpdated({}); // nothing is bound yet: nothing happens
    // The test does not ask the materials for their pass count, so after this call each roof must
    // already have a technique to bind to.
    scene.BindTuning("Scene.", &tuning);
    Material* roofs[2] = { scene.FindMaterial("Bump_Roof_1"), scene.FindMaterial("Bump_Roof_2") };
    // Both materials' "Shine" reach the group's one value through the alias.
    *tuning.GetValuePointer("BumpMaterials.Roof.Shine") = 4.0f;
    tuning.CallAllChangeHandlers();
    for (Material* roof : roofs)
        EXPECT_EQ(*roof->GetTechnique()->GetVariable("Shine")->GetVector(), D3DXVECTOR4(4, 4, 4, 4));

    // A reload gives the materials new techniques; the scene binds them again.
    auto reloaded = std::make_shared<Effect>();
    reloaded->SetName("BasicPlain");
    EffectManager::GetInstance(GetMainStorage())->NotifyObservers(reloaded);
    // Comes after NotifyObservers, which makes the materials choose again. Without this second
    // binding the handlers would still belong to the replaced techniques, and the 5 would not
    // reach the new ones.
    scene.OnEffectUpdated(reloaded);
    *tuning.GetValuePointer("BumpMaterials.Roof.Shine") = 5.0f;
    tuning.CallAllChangeHandlers();
    for (Material* roof : roofs)
        EXPECT_EQ(*roof->GetTechnique()->GetVariable("Shine")->GetVector(), D3DXVECTOR4(5, 5, 5, 5));
}

} // namespace

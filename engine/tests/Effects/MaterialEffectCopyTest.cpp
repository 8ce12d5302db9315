// What the materials' copies of their effects hold and draw: every material
// copies the techniques of the effect it chooses, a scene holds thousands of
// materials, and each mesh of a material draws all passes of its technique.
#include "EffectTestSupport.h"

#include "../Scene/SceneTestSupport.h"
#include "../support/HeapInUse.h"

#include <Engine/BufferManager.h>
#include <Engine/EffectManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Material.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <memory>

namespace {

using MaterialEffectCopyTest = FolderStorageDeviceTest;

// Eight lamps, each enabled and holding a light slot, while the object lives.
struct EightLamps {
    EightLamps()
    {
        for (int i = 0; i < 8; ++i) {
            lamps.push_back(std::make_unique<Light>("Lamp" + std::to_string(i)));
            lights.AddLight(lamps.back().get(), true);
            lamps.back()->Enable();
        }
        lights.AssignSlots();
    }
    std::vector<std::unique_ptr<Light>> lamps;
    LightSlotManager lights;
};

// Passes of `states` render states each.
std::string Passes(int passes, int states)
{
    std::string pass = "<Pass>";
    for (int i = 0; i < states; ++i)
        pass += "<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>";
    pass += "</Pass>";
    std::string text;
    for (int i = 0; i < passes; ++i)
        text += pass;
    return text;
}

std::string EffectText(const std::string& name, const std::string& technique, const std::string& body)
{
    return "<Effect><Name>" + name + "</Name><Condition></Condition><Technique><Name>" + technique + "</Name>" + body
        + "</Technique></Effect>";
}

// The most a material draws of a technique's passes, and the states that
// make such a technique nearly as large as the effect reader lets it be.
constexpr int kPasses = 16;
constexpr int kStates = 25;

struct CopyRow {
    const char* name;
    std::string (*files)(); // "name=text" pairs separated by '\0'
    const char* effect;
    const char* ambient;
    const char* refusedFile;
};

// A plain effect, a meta effect whose text prints the same (its materials
// copy its compiled variant) and an advanced-lighting effect whose ambient
// effect is the large one.
const CopyRow kCopyRows[] = {
    { "Plain", [] { return "large.xml=" + EffectText("Large", "T", Passes(kPasses, kStates)); }, "Large", "Basic.*",
        "large.xml" },
    { "Meta",
        [] {
            return "meta.xml="
                + EffectText("MetaLarge", "T",
                    "<lua>local p = '<Pass>' .. string.rep('<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>', "
                        + std::to_string(kStates) + ") .. '</Pass>' print(string.rep(p, " + std::to_string(kPasses)
                        + "))</lua>");
        },
        "MetaLarge", "Basic.*", "meta.xml" },
    { "Ambient",
        [] {
            return "lit.xml=" + EffectText("Lit", "OmniPass", "<Pass/>") + std::string(1, '\0')
                + "ambient.xml=" + EffectText("AmbientLarge", "A", Passes(kPasses, kStates));
        },
        "Lit", "Ambient.*", "ambient.xml" },
};

class MaterialEffectCopyRows : public MaterialEffectCopyTest, public ::testing::WithParamInterface<CopyRow> { };

// An effect file of 60 KB within the reader's bound of a technique made
// every material of a scene hold 120 KB of copies (a scene's 4,096
// materials: 490 MB). The copies of all materials hold at most their total;
// a material past it draws with the fixed-function pipeline, said once for
// the file, and a material let go gives its room back.
TEST_P(MaterialEffectCopyRows, CopiesStopAtTheirTotal)
{
    const CopyRow& row = GetParam();
    const std::string files = row.files();
    for (size_t at = 0; at < files.size();) {
        const size_t end = std::min(files.find('\0', at), files.size());
        const std::string file = files.substr(at, end - at);
        WriteText(folder / file.substr(0, file.find('=')), file.substr(file.find('=') + 1));
        at = end + 1;
    }
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    manager->SetLight(0, &light);
    manager->EnableLight(0, true);
    LogCapture log;
    const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
    const size_t before = HeapInUse();
    constexpr size_t kMaterials = 4096;
    auto materials = std::make_unique<std::vector<Material>>(kMaterials);
    size_t drawn = 0, fixed = 0;
    for (Material& material : *materials) {
        material.SetEffectName(row.effect);
        material.SetAmbientEffectName(row.ambient);
        const int passes = material.GetPassCount();
        ASSERT_EQ(material.ApplyPass(device, 0), S_OK);
        if (material.GetTechnique()) {
            ASSERT_EQ(fixed, 0u) << "a material drew its effect after one was refused";
            EXPECT_EQ(passes, row.ambient[0] == 'A' ? 1 + kPasses : kPasses);
            ++drawn;
        } else {
            EXPECT_EQ(passes, 1);
            ++fixed;
        }
    }
    const size_t grown = HeapInUse() - std::min(before, HeapInUse());
    EXPECT_LE(MaterialEffect::GetEffectCopyBytes(), MaterialEffect::MaxEffectCopyBytes);
    EXPECT_GT(MaterialEffect::GetEffectCopyBytes() - chargedBefore, MaterialEffect::MaxEffectCopyBytes / 10 * 9);
    EXPECT_LT(grown, MaterialEffect::MaxEffectCopyBytes * 5 / 2) << drawn << " materials drew their effect";
    EXPECT_GT(fixed, 0u);
    EXPECT_EQ(log.Count("ERROR: the materials' copies of their effects would hold more than "
                  + std::to_string(MaterialEffect::MaxEffectCopyBytes) + " bytes with another copy of "),
        log.Count(": material"))
        << log.Text().substr(0, 2000);
    EXPECT_EQ(log.Count(std::string(row.refusedFile) + ": material"), 1u) << log.Text().substr(0, 2000);

    // A copy of a material finds no room either.
    Material copy(materials->front(), "Copy");
    EXPECT_EQ(copy.GetPassCount(), 1);
    EXPECT_EQ(copy.GetTechnique(), nullptr);

    materials.reset();
    EXPECT_EQ(MaterialEffect::GetEffectCopyBytes(), chargedBefore);
    Material again;
    again.SetEffectName(row.effect);
    again.SetAmbientEffectName(row.ambient);
    EXPECT_GT(again.GetPassCount(), 1);
    EXPECT_NE(again.GetTechnique(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Effects, MaterialEffectCopyRows, ::testing::ValuesIn(kCopyRows),
    [](const ::testing::TestParamInfo<CopyRow>& info) { return std::string(info.param.name); });

// The shipped effect of the most maps, on every material a scene may hold:
// each draws it.
TEST_F(MaterialEffectCopyTest, AScenesMaterialsAllDrawTheShippedEffectOfTheMostMaps)
{
    for (const char* name : { "AircraftTanSpaceDiffuseBumpEnvAlphaLight.xml", "AerolumeEffects.lua" })
        std::filesystem::copy_file(std::filesystem::path(AEROLUME_CONTENT_SOURCE) / "effects" / name, folder / name);
    LogCapture log;
    const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
    constexpr size_t kMaterials = 4096;
    auto materials = std::make_unique<std::vector<Material>>(kMaterials);
    for (size_t i = 0; i < kMaterials; ++i) {
        Material& material = (*materials)[i];
        for (MapId id : { MAP_DIFFUSE, MAP_BUMP, MAP_ENVIRONMENT, MAP_ENV_ALPHA, MAP_LIGHT })
            material.SetMapUsed(id, true);
        material.SetEffectName("Aircraft.*");
        ASSERT_EQ(material.GetPassCount(), 2) << i;
        ASSERT_NE(material.GetTechnique(), nullptr) << i;
    }
    const size_t charged = MaterialEffect::GetEffectCopyBytes() - chargedBefore;
    EXPECT_GT(charged, kMaterials * (size_t(8) << 10));
    EXPECT_LT(charged, MaterialEffect::MaxEffectCopyBytes / 4 * 3);
    EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text().substr(0, 2000);
    RecordProperty("ChargedBytes", std::to_string(charged));
}

// A technique of 500 empty passes (3.6 KB of file) lit by 8 lights drew
// 4,500 passes for each mesh of each of its materials, 10 ms of processor
// time a mesh. A technique, or an ambient technique, of more passes than a
// material draws is refused, said once for the file, and its materials draw
// with the fixed-function pipeline; one of as many passes is drawn.
TEST_F(MaterialEffectCopyTest, TechniquesOfMorePassesThanAMaterialDrawsAreRefused)
{
    // An advanced-lighting technique's passes are drawn once for each of up
    // to eight lights, its ambient technique's once: together at most 24 a
    // mesh. The line names the file of the technique left out.
    struct Row {
        const char* effect;
        int passes;
        int ambientPasses; // -1: lit, without an ambient effect
        bool drawn;
        bool ambientRefused;
        const char* said;
    };
    const std::string most = " a material draws";
    const Row rows[] = {
        { "Most", kPasses, 0, true, false, "" },
        { "More", kPasses + 1, 0, false, false, "17 passes, more than the 16 a material draws" },
        { "Many", 500, 0, false, false, "500 passes, more than the 16 a material draws" },
        { "LitMost", 1, kPasses, true, false, "" },
        { "LitMore", 1, kPasses + 1, false, true, "17 passes, more than the 16 a material draws" },
        { "LitTwoEach", 2, 8, true, false, "" },
        { "LitThreeEach", 3, 1, false, false, "25 passes a mesh, more than the 24 a material draws a mesh in" },
        { "LitSixteenEach", kPasses, kPasses, false, false,
            "16 passes, drawn for each of up to 8 lights with 16 ambient passes: 144 passes a mesh" },
        { "LitAlone", 4, -1, false, false, "4 passes, drawn for each of up to 8 lights with 0 ambient passes" },
    };
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    for (DWORD slot = 0; slot < 8; ++slot) {
        manager->SetLight(slot, &light);
        manager->EnableLight(slot, true);
    }
    for (const Row& row : rows) {
        const std::string name = row.effect;
        const bool lit = row.ambientPasses != 0;
        WriteText(folder / (name + ".xml"), EffectText(name, lit ? "OmniPass" : "T", Passes(row.passes, 0)));
        if (row.ambientPasses > 0)
            WriteText(folder / (name + "Ambient.xml"), EffectText(name + "Ambient", "A", Passes(row.ambientPasses, 0)));
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.effect);
        const std::string name = row.effect;
        const bool lit = row.ambientPasses != 0;
        LogCapture log;
        Material first, second;
        for (Material* material : { &first, &second }) {
            material->SetEffectName(name);
            material->SetAmbientEffectName(name + "Ambient");
            const int passes = material->GetPassCount();
            ASSERT_EQ(material->ApplyPass(device, 0), S_OK);
            if (row.drawn) {
                EXPECT_NE(material->GetTechnique(), nullptr);
                EXPECT_EQ(passes, lit ? 8 * row.passes + row.ambientPasses : row.passes);
            } else {
                EXPECT_EQ(material->GetTechnique(), nullptr);
                EXPECT_EQ(passes, 1);
            }
        }
        EXPECT_EQ(log.Count(most), row.drawn ? 0u : 1u) << log.Text().substr(0, 2000);
        if (!row.drawn) {
            const std::string file = name + (row.ambientRefused ? "Ambient" : "") + ".xml";
            EXPECT_EQ(log.Count(file + " has "), 1u) << log.Text().substr(0, 2000);
            EXPECT_EQ(log.Count(row.said), 1u) << log.Text().substr(0, 2000);
        }
    }
}

// A lit material switched to another technique of its effect draws it for
// each light as it drew the one it selected: the switch is refused, said
// once for the file, where that would pass the passes a mesh is drawn in
// (a technique of 16 passes with 8 ambient passes: 136 a mesh), and the
// material keeps drawing what it drew.
TEST_F(MaterialEffectCopyTest, LitMaterialsSwitchOnlyToTechniquesOfThePassesAMeshIsDrawnIn)
{
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    for (DWORD slot = 0; slot < 8; ++slot) {
        manager->SetLight(slot, &light);
        manager->EnableLight(slot, true);
    }
    WriteText(folder / "Switch.xml",
        "<Effect><Name>Switch</Name><Condition></Condition><Technique><Name>OmniPass</Name>" + Passes(1, 0)
            + "</Technique><Technique><Name>Two</Name>" + Passes(2, 0) + "</Technique><Technique><Name>Many</Name>"
            + Passes(kPasses, 0) + "</Technique></Effect>");
    WriteText(folder / "SwitchAmbient.xml", EffectText("SwitchAmbient", "A", Passes(8, 0)));
    LogCapture log;
    Material material;
    material.SetEffectName("Switch");
    material.SetAmbientEffectName("SwitchAmbient");
    EXPECT_EQ(material.GetPassCount(), 16);
    EXPECT_TRUE(material.SetTechnique("Two"));
    EXPECT_EQ(material.GetPassCount(), 24);
    EXPECT_FALSE(material.SetTechnique("Many"));
    EXPECT_EQ(material.GetPassCount(), 24);
    ASSERT_NE(material.GetTechnique(), nullptr);
    EXPECT_EQ(material.GetTechnique()->GetTechniqueName(), "Two");
    EXPECT_EQ(log.Count("Switch.xml has 16 passes, drawn for each of up to 8 lights with 8 ambient passes: 136 passes a "
                        "mesh, more than the 24"),
        1u)
        << log.Text().substr(0, 2000);
    EXPECT_FALSE(material.SetTechnique("Many"));
    EXPECT_EQ(log.Count("Switch.xml has "), 1u) << log.Text().substr(0, 2000);
    EXPECT_TRUE(material.SetTechnique("OmniPass"));
    EXPECT_EQ(material.GetPassCount(), 16);
}

// An effect of the light arrays a material fills for each pass: four arrays
// of `size` elements, in passes of two (each within the registers a pass may
// send).
std::string LightArrayEffect(const std::string& name, const std::string& technique, int size)
{
    std::string body;
    const char* arrays[] = { "LightPosition", "LightMaterialDiffuse", "LightRange", "LightDirection" };
    for (int pass = 0; pass < 2; ++pass) {
        body += "<Pass>";
        for (int i = 0; i < 2; ++i)
            body += "<VertexShaderConstant Type=\"Float4Array\" Register=\"" + std::to_string(i * size)
                + "\" ArraySize=\"" + std::to_string(size) + "\" Value=\"Variable:" + arrays[pass * 2 + i] + "\"/>";
        body += "</Pass>";
    }
    return EffectText(name, technique, body);
}

// A material keeps the elements of every light array it binds, as many as
// the array's variable may take, for its technique and its ambient
// technique: with arrays of 256 each material held 32 KB more than its copy
// was charged (a scene's 4,096 materials 210 MB beyond the copies' total).
// What the materials hold grows no faster than what they are charged.
TEST_F(MaterialEffectCopyTest, AMaterialsLightArraysAreChargedWithItsCopy)
{
    const EightLamps lamps;
    for (int size : { 8, 256 }) {
        const std::string lit = "Lit" + std::to_string(size), ambient = "Ambient" + std::to_string(size);
        WriteText(folder / (lit + ".xml"), LightArrayEffect(lit, "OmniPass", size));
        WriteText(folder / (ambient + ".xml"), LightArrayEffect(ambient, "A", size));
    }
    constexpr size_t kMaterials = 256;
    LogCapture log;
    struct Held {
        size_t heap, charged;
    };
    auto hold = [&](int size) {
        const std::string lit = "Lit" + std::to_string(size), ambient = "Ambient" + std::to_string(size);
        const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
        const size_t before = HeapInUse();
        auto materials = std::make_unique<std::vector<Material>>(kMaterials);
        for (Material& material : *materials) {
            material.SetEffectName(lit);
            material.SetAmbientEffectName(ambient);
            EXPECT_EQ(material.GetPassCount(), 2 + 8 * 2) << log.Text().substr(0, 2000);
            EXPECT_EQ(material.ApplyPass(device, 3), S_OK);
        }
        if (Technique* technique = materials->front().GetTechnique())
            EXPECT_EQ(technique->GetVariable("LightRange")->GetVectorCount(), unsigned(size));
        else
            ADD_FAILURE() << "no technique";
        const Held held = { HeapInUse() - std::min(before, HeapInUse()),
            MaterialEffect::GetEffectCopyBytes() - chargedBefore };
        materials.reset();
        return held;
    };
    const Held small = hold(8);
    const Held large = hold(256);
    EXPECT_EQ(log.Count("ERROR"), 0u) << log.Text().substr(0, 2000);
    const size_t grown = large.heap - std::min(small.heap, large.heap);
    const size_t charged = large.charged - std::min(small.charged, large.charged);
    EXPECT_GT(grown, kMaterials * 8 * 248 * sizeof(D3DXVECTOR4) / 2) << "the arrays are held";
    EXPECT_LE(grown, charged / 4 * 5 + kMaterials * 1024) << grown / kMaterials << " bytes a material grown, "
                                                           << charged / kMaterials << " charged";
    manager->SetLightsOwner(nullptr);
}

} // namespace

namespace {

// What the copies of a material's techniques come to now, counted as they
// were charged.
size_t CopyBytesNow(Material& material)
{
    MaterialEffect& effect = material.GetEffect();
    size_t bytes = 0;
    for (int i = 0; i < effect.GetOwnEffect().GetTechniqueCount(); ++i)
        bytes += effect.GetOwnEffect().GetTechnique(i).CopyBytes();
    if (effect.IsAdvancedLighting())
        bytes += effect.GetAmbientTechnique().CopyBytes();
    return bytes;
}

} // namespace

// Choosing and drawing a technique binds the material's values and lights
// to the variables of its copy: names the copy does not hold were given
// variables of their own, which no pass reads. A meta effect of 200 bytes
// reading 64 names of 56 characters made each material hold 62 KB, 514
// bytes of it charged (a scene's 4,096 materials 246 MB beyond the copies'
// total), and an advanced-lighting technique 4.8 KB beyond its charge. A
// drawn material's copies hold what they were charged, and drawing holds
// nothing more.
TEST_F(MaterialEffectCopyTest, DrawingAMaterialAddsNothingToItsCopy)
{
    struct Case {
        const char* name;
        const char* effect;
        std::string text;
        int passes;
    } const cases[] = {
        { "meta effect reading names", "Names",
            EffectText("Names", "T",
                "<Pass><lua>for i = 1, 64 do local _ = Variable[string.format('%056d', i)] end</lua></Pass>"),
            1 },
        { "advanced lighting", "Omni", EffectText("Omni", "OmniPass", "<Pass/>"), 1 + 8 },
    };
    WriteText(folder / "ambient.xml", EffectText("Ambient", "A", "<Pass/>"));
    const EightLamps lamps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(folder / (std::string(c.effect) + ".xml"), c.text);
        EffectManager::DestroyInstance();
        LogCapture log;
        constexpr size_t kMaterials = 256;
        const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
        auto materials = std::make_unique<std::vector<Material>>(kMaterials);
        for (Material& material : *materials) {
            material.SetEffectName(c.effect);
            material.SetAmbientEffectName("Ambient");
            ASSERT_EQ(material.GetPassCount(), c.passes) << log.Text().substr(0, 2000);
        }
        auto copies = [&] {
            size_t bytes = 0;
            for (Material& material : *materials)
                bytes += CopyBytesNow(material);
            return bytes;
        };
        const size_t copiesChosen = copies();
        EXPECT_LE(copiesChosen, MaterialEffect::GetEffectCopyBytes() - chargedBefore)
            << "the copies hold no more than they were charged";
        const size_t chosen = HeapInUse();
        for (Material& material : *materials) {
            for (int pass = 0; pass < c.passes; ++pass)
                EXPECT_EQ(material.ApplyPass(device, pass), S_OK);
            calls->Clear();
        }
        const size_t grown = HeapInUse() - std::min(chosen, HeapInUse());
        EXPECT_LT(grown, kMaterials * 256) << grown / kMaterials << " bytes a material grown by drawing";
        EXPECT_EQ(copies(), copiesChosen) << "drawing adds nothing to the copies";
        EXPECT_EQ(log.Count("ERROR"), 0u) << log.Text().substr(0, 2000);
    }
    manager->SetLightsOwner(nullptr);
}

// Each name a material's meta effect reads is bound for the material, in
// its int variables and its static bindings: 64 names of 64 characters (a
// 200-byte effect) made each material hold 23 KB, 514 bytes of it charged,
// and the 12,288 materials of three scenes 283 MB. The names are charged
// with the copies of the effects; past their total a material binds no
// more, is compiled with the values it read so far (said once, naming the
// file), and draws on.
TEST_F(MaterialEffectCopyTest, TheNamesAMaterialBindsAreChargedWithItsCopy)
{
    WriteText(folder / "names.xml",
        EffectText("Names", "T",
            "<Pass><lua>for i = 1, 64 do local _ = Variable[string.format('%064d', i)] end</lua></Pass>"));
    LogCapture log;
    EffectManager::GetInstance(GetMainStorage());
    constexpr size_t kMaterials = 12288;
    const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
    auto materials = std::make_unique<std::vector<Material>>(kMaterials);
    const size_t before = HeapInUse();
    size_t bound = 0;
    for (Material& material : *materials) {
        material.SetEffectName("Names");
        ASSERT_EQ(material.GetPassCount(), 1) << log.Text().substr(0, 2000);
        EXPECT_EQ(material.ApplyPass(device, 0), S_OK);
        calls->Clear();
        bound += material.GetIntVariables().size();
    }
    const size_t grown = HeapInUse() - std::min(before, HeapInUse());
    const size_t charged = MaterialEffect::GetEffectCopyBytes() - chargedBefore;
    EXPECT_GT(bound, kMaterials / 2 * 64) << "the names are bound";
    EXPECT_LT(bound, kMaterials * 64) << "the names stop at the total";
    EXPECT_LE(MaterialEffect::GetEffectCopyBytes(), MaterialEffect::MaxEffectCopyBytes);
    EXPECT_LE(grown, charged / 4 * 5 + kMaterials * 512)
        << grown / kMaterials << " bytes a material grown, " << charged / kMaterials << " charged";
    EXPECT_EQ(log.Count("bytes with another name that meta effect Names (names.xml) reads: material "), 1u)
        << log.Text().substr(0, 2000);
    materials.reset();
    EXPECT_EQ(MaterialEffect::GetEffectCopyBytes(), chargedBefore);
}

// An advanced-lighting material runs its ambient meta effect for the values
// of its maps; materials that choose the same file as their own effect run
// it for theirs. The ambient run was made on the effect every material
// copies: those chosen after it took its result (a text printing 4 MB made
// each hold 4 MB, charged 516 bytes) and its techniques compiled for the
// lit material's values in place of their own.
TEST_F(MaterialEffectCopyTest, AnAmbientRunLeavesTheEffectOthersChooseAsItWas)
{
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    manager->SetLight(0, &light);
    manager->EnableLight(0, true);
    WriteText(folder / "lit.xml", EffectText("Lit", "OmniPass", "<Pass/>"));
    // As many passes as the light map's coordinate index and one, beside a
    // comment of a megabyte.
    WriteText(folder / "ambient.xml",
        EffectText("Ambient", "A",
            "<lua>print(string.rep('<Pass/>', Variable.LightTexCoordIndex + 1) .. '<!--' .. string.rep('x', 2^20) "
            ".. '-->')</lua>"));
    LogCapture log;
    EffectManager::GetInstance(GetMainStorage());
    Material lit;
    lit.GetMap(MAP_LIGHT)->SetTexCoordIndex(2);
    lit.SetEffectName("Lit");
    lit.SetAmbientEffectName("Ambient");
    ASSERT_EQ(lit.GetPassCount(), 3 + 1) << log.Text().substr(0, 2000);
    EXPECT_EQ(lit.ApplyPass(device, 0), S_OK);

    constexpr size_t kMaterials = 32;
    auto materials = std::make_unique<std::vector<Material>>(kMaterials);
    const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
    const size_t before = HeapInUse();
    for (Material& material : *materials) {
        material.SetEffectName("Ambient");
        EXPECT_EQ(material.GetPassCount(), 1) << "the material's own values";
        EXPECT_EQ(material.ApplyPass(device, 0), S_OK);
        calls->Clear();
    }
    const size_t grown = HeapInUse() - std::min(before, HeapInUse());
    const size_t charged = MaterialEffect::GetEffectCopyBytes() - chargedBefore;
    EXPECT_LE(grown, charged / 4 * 5 + kMaterials * 16384)
        << grown / kMaterials << " bytes a material grown, " << charged / kMaterials << " charged";
    EXPECT_EQ(log.Count("ERROR"), 0u) << log.Text().substr(0, 2000);

    // The lit material's ambient technique stays its own.
    Material second;
    second.GetMap(MAP_LIGHT)->SetTexCoordIndex(2);
    second.SetEffectName("Lit");
    second.SetAmbientEffectName("Ambient");
    EXPECT_EQ(second.GetPassCount(), 3 + 1);
}

// A scene's materials give back what they were charged when the scene goes,
// the materials its packs replaced and those its clones made among them: a
// show loads and frees scenes for as long as it runs.
TEST_F(MaterialEffectCopyTest, ScenesLoadedAndFreedGiveBackTheirCharge)
{
    WriteText(folder / "names.xml",
        EffectText("Names", "T",
            "<Pass><lua>for i = 1, 16 do local _ = Variable[string.format('%032d', i)] end</lua></Pass>"));
    constexpr int kMaterials = 128;
    ScenePack::Scene pack;
    for (int i = 0; i < kMaterials; ++i) {
        scene_test::SetMaterial(pack.add_material(), "M" + std::to_string(i), 1, 0, 0);
        scene_test::AddGeomObject(&pack, "O" + std::to_string(i), "", 0, float(i), 0, 1, "M" + std::to_string(i));
    }
    scene_test::AddCamera(&pack, "Cam", 0, 0, 0);
    WriteText(folder / "materials.SSS", scene_test::Serialize(pack));
    LogCapture log;
    EffectManager::GetInstance(GetMainStorage());
    const size_t chargedBefore = MaterialEffect::GetEffectCopyBytes();
    size_t chargedFirst = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            Scene scene(device);
            auto draw = [&scene] {
                size_t drawn = 0;
                scene.ForEachMaterialMatching(
                    ".*",
                    [](Material* material, void* user) {
                        material->SetEffectName("Names");
                        if (material->GetPassCount() == 1 && material->ApplyPass(nullptr, 0) == S_OK
                            && material->GetIntVariables().size() == 16)
                            ++*static_cast<size_t*>(user);
                    },
                    &drawn);
                return drawn;
            };
            scene.Load("materials.SSS", nullptr);
            EXPECT_EQ(draw(), size_t(kMaterials));
            // Loaded again, the pack replaces every material.
            scene.Load("materials.SSS", nullptr);
            for (int i = 0; i < kMaterials / 4; ++i)
                ASSERT_NE(scene.FindGeomObject("O" + std::to_string(i))->Clone("_c", &scene, scene.GetRoot()), nullptr);
            const size_t drawn = draw();
            calls->Clear();
            EXPECT_EQ(drawn, size_t(kMaterials + kMaterials / 4));
            const size_t charged = MaterialEffect::GetEffectCopyBytes() - chargedBefore;
            EXPECT_GT(charged, (drawn + kMaterials) * 16 * 32);
            if (round == 0)
                chargedFirst = charged;
            EXPECT_EQ(charged, chargedFirst);
        }
        EXPECT_EQ(MaterialEffect::GetEffectCopyBytes(), chargedBefore);
    }
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
}

// Meta effects run for materials: a material's runs share one update's
// instructions, and a text with all its copies stops at a total.
#include "EffectTestSupport.h"

#include "../support/HeapInUse.h"

#include <Engine/EffectManager.h>
#include <Engine/Material.h>
#include <Engine/Storage.h>

namespace {

using MaterialMetaTextTest = FolderStorageDeviceTest;

// A costly text that reads a new variable on every run: each of a
// material's runs used to get a whole update's instructions (32 runs, 3 s of
// plain loops for one material; 151 s of loops copying a 60 KB string), and
// every further material of the effect paid the same again. A material's
// runs share one update's instructions, and the text with all its copies
// stops at its total, saying so once.
TEST_F(MaterialMetaTextTest, CostlyTextsRunWithinOneUpdatePerMaterialAndATotalOverall)
{
    WriteText(folder / "meta.xml",
        "<Effect><Name>MetaCostly</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
        "local v = Variable['v' .. os.clock() .. '_' .. tostring(math.random(1, 1000000000))]"
        " print('<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>')"
        "</lua><lua>while true do end</lua><lua>while true do end</lua><lua>while true do end</lua>"
        "</Pass></Technique></Effect>");
    LogCapture log;
    constexpr int kMaterials = 6;
    std::vector<Material> materials(kMaterials);
    long long runOfOne = 0;
    for (int i = 0; i < kMaterials; ++i) {
        SCOPED_TRACE(i);
        materials[i].SetEffectName("Meta.*");
        // What printed before the budget ran out, or nothing once the
        // total is spent: the material goes on either way.
        materials[i].GetPassCount();
        if (i == 0) {
            EXPECT_EQ(log.Count("instruction limit reached"), 3u) << log.Text().substr(0, 3000);
            EXPECT_EQ(materials[i].GetPassCount(), 1);
            runOfOne = materials[i].GetEffect().GetOwnEffect().GetMetaText().GetInstructionsRun();
            EXPECT_GE(runOfOne, MetaTextUpdateInstructionLimit);
            EXPECT_LT(runOfOne, MetaTextUpdateInstructionLimit + MetaTextInstructionLimit / 10);
        }
    }
    EXPECT_EQ(log.Count("ERROR: meta effect MetaCostly runs more than " + std::to_string(MetaTextUpdateInstructionLimit)
                  + " instructions in its 1 runs for one material: it is compiled with the values it read so far"),
        4u)
        << log.Text().substr(0, 3000);
    EXPECT_EQ(log.Count("has run more than " + std::to_string(MetaTextTotalInstructionLimit)
                  + " instructions over its updates"),
        1u)
        << log.Text().substr(0, 3000);
    EXPECT_EQ(log.Count("instruction limit reached"), 12u);
    const long long total = materials.back().GetEffect().GetOwnEffect().GetMetaText().GetInstructionsRun();
    EXPECT_GE(total, MetaTextTotalInstructionLimit);
    EXPECT_LT(total, MetaTextTotalInstructionLimit + MetaTextInstructionLimit / 10);
}

// Each effect file's text has a total of its own, and a mount may hold
// thousands of files: costly texts in N files ran N texts' totals (each 24 s
// of processor time with copying blocks at the time; a mount of 65,536 such
// files, days). The texts of one host stop together at the program's total,
// said once, and their materials go on.
TEST_F(MaterialMetaTextTest, TheTextsOfAllEffectFilesStopAtOneTotal)
{
    constexpr int kFiles = int(MetaTextProgramInstructionLimit / MetaTextTotalInstructionLimit) + 2;
    // A material's runs spend at most an update; these spend a text's total.
    constexpr int kMaterialsOfAFile = int(MetaTextTotalInstructionLimit / MetaTextUpdateInstructionLimit) + 1;
    for (int f = 0; f < kFiles; ++f)
        WriteText(folder / ("meta" + std::to_string(f) + ".xml"),
            "<Effect><Name>Costly" + std::to_string(f)
                + "</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
                  "local v = Variable['v' .. os.clock() .. '_' .. tostring(math.random(1, 1000000000))]"
                  "</lua><lua>while true do end</lua><lua>while true do end</lua><lua>while true do end</lua>"
                  "</Pass></Technique></Effect>");
    LogCapture log;
    std::vector<Material> materials(kFiles * kMaterialsOfAFile);
    for (size_t i = 0; i < materials.size(); ++i) {
        materials[i].SetEffectName("Costly" + std::to_string(i / kMaterialsOfAFile));
        EXPECT_EQ(materials[i].GetPassCount(), 1) << i;
    }
    const LuaHost& host = EffectManager::GetInstance(GetMainStorage())->GetLuaContext();
    EXPECT_GE(host.GetInstructionsRun(), MetaTextProgramInstructionLimit);
    EXPECT_LT(host.GetInstructionsRun(), MetaTextProgramInstructionLimit + MetaTextInstructionLimit / 10);
    EXPECT_EQ(log.Count("Error: the meta effects have run more than " + std::to_string(MetaTextProgramInstructionLimit)
                  + " instructions together"),
        1u)
        << log.Text().substr(0, 3000);
}

// Every material of a meta effect held its own copies of the text, of its
// plain pieces and of the text the blocks made: a 4 MB effect file took 12 MB
// a material (50 materials: 595 MB). The materials share the text and keep
// only what was compiled from it.
TEST_F(MaterialMetaTextTest, MaterialsOfOneMetaEffectShareItsText)
{
    constexpr size_t kTextBytes = size_t(2) << 20;
    WriteText(folder / "large.xml",
        "<Effect><Name>Large</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
        "print('<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>')</lua></Pass></Technique>"
        "</Effect><!--"
            + std::string(kTextBytes, 'x') + "-->");
    LogCapture log;
    constexpr size_t kMaterials = 40;
    const size_t before = HeapInUse();
    std::vector<Material> materials(kMaterials);
    for (Material& material : materials) {
        material.SetEffectName("Large");
        EXPECT_EQ(material.GetPassCount(), 1);
    }
    // The file's effect holds the text and its pieces; the materials a little.
    const size_t grown = HeapInUse() - std::min(before, HeapInUse());
    EXPECT_LT(grown, 4 * kTextBytes + kMaterials * (size_t(64) << 10));
    EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text().substr(0, 2000);
}

// A text that reads a new name on every run is run 32 times for every
// material, each time in a freshly opened state, whose opening was not
// charged: a 200-byte file ran 54 us a run on 1 instruction of the budget
// (500 materials: 0.87 s; a show's 16,384: 28 s) and never reached a total.
// Each run is charged its fresh state, so the totals bound the runs too.
TEST_F(MaterialMetaTextTest, EachRunIsChargedTheStateItOpens)
{
    WriteText(folder / "rounds.xml",
        "<Effect><Name>Rounds</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
        "local v = Variable['v' .. os.clock() .. '_' .. tostring(math.random(1, 1000000000))]</lua></Pass>"
        "</Technique></Effect>");
    LogCapture log;
    constexpr size_t kMaterials = 20;
    std::vector<Material> materials(kMaterials);
    for (Material& material : materials) {
        material.SetEffectName("Rounds");
        EXPECT_EQ(material.GetPassCount(), 1);
    }
    EXPECT_EQ(log.Count("still reads new variables after 32 runs"), kMaterials);
    const LuaHost& host = EffectManager::GetInstance(GetMainStorage())->GetLuaContext();
    EXPECT_GE(host.GetInstructionsRun(), (long long)(kMaterials) * 32 * 500);
}

// Every material ran its meta effect's text before the compiled variants
// were looked up, and the run's result was then thrown away for the
// variant: a pack of a few thousand materials of one effect spent the
// text's and then every text's instruction total, and from then on the
// show's own meta effects got no Lua output until the device was made again
// (a text of 0.6 M instructions a material: from the 40th on, materials got the variant of no Lua output). What a text read settles
// the same way for the same values, so the materials after the first of a
// set of values take the variant without running the text.
TEST_F(MaterialMetaTextTest, MaterialsWithValuesSeenBeforeTakeTheirVariantWithoutRunningTheText)
{
    WriteText(folder / "costly.lua", "local n = 0 for i = 1, 150000 do n = n + i end");
    WriteText(folder / "costly.xml",
        "<Effect><Name>Costly</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
        "require('costly') print(Variable.Passes == 2 and '</Pass><Pass>' or '')"
        "</lua></Pass></Technique></Effect>");
    WriteText(folder / "shown.xml",
        "<Effect><Name>Shown</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
        "print('<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>')</lua></Pass></Technique></Effect>");
    LogCapture log;
    const LuaHost& host = EffectManager::GetInstance(GetMainStorage())->GetLuaContext();
    Material first;
    first.SetEffectName("Costly");
    first.SetIntVariable("Passes", 1);
    ASSERT_EQ(first.GetPassCount(), 1);
    const long long ofOne = host.GetInstructionsRun();
    ASSERT_GT(ofOne, 200000);
    // Enough materials to spend every total many times over.
    const size_t count = size_t(3 * MetaTextProgramInstructionLimit / ofOne);
    std::vector<Material> materials(count);
    for (size_t i = 0; i < count; ++i) {
        const int passes = 1 + int(i % 2);
        materials[i].SetEffectName("Costly");
        materials[i].SetIntVariable("Passes", passes);
        ASSERT_EQ(materials[i].GetPassCount(), passes) << i;
    }
    // The show's own effect still runs.
    Material shown;
    shown.SetEffectName("Shown");
    EXPECT_EQ(shown.GetPassCount(), 1);
    EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text().substr(0, 2000);
    // The text ran for its first material and once more for the other value.
    EXPECT_LT(host.GetInstructionsRun(), 3 * ofOne);
}

// What runs of a text read is forgotten with the text: a file changed on
// disk is run again for values seen before, and a text read once, whose
// file's text is let go, is still the one its materials take.
TEST_F(MaterialMetaTextTest, NamesReadAreForgottenWhenTheFileChanges)
{
    auto text = [](const char* name) {
        return std::string("<Effect><Name>Reads</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
                           "print(Variable.")
            + name + " == 2 and '</Pass><Pass>' or '')</lua></Pass></Technique></Effect>";
    };
    WriteText(folder / "reads.xml", text("A"));
    std::filesystem::last_write_time(
        folder / "reads.xml", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    LogCapture log;
    auto passes = [](int a, int b) {
        Material material;
        material.SetEffectName("Reads");
        material.SetIntVariable("A", a);
        material.SetIntVariable("B", b);
        return material.GetPassCount();
    };
    EXPECT_EQ(passes(2, 1), 2);
    EXPECT_EQ(passes(2, 1), 2);
    EXPECT_EQ(passes(1, 2), 1);
    WriteText(folder / "reads.xml", text("B"));
    EffectManager::GetInstance(GetMainStorage())->UpdateEffectFiles();
    EXPECT_EQ(passes(2, 1), 1);
    EXPECT_EQ(passes(1, 2), 2);
    EXPECT_EQ(passes(1, 2), 2);
    EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text().substr(0, 2000);
}

// A shipped meta effect ran some 6,500 instructions for each material (the
// first 22,000, with its requires' loads): a pack's most materials, 4,096,
// of one of them spent its total from about the 3,700th on (logged), and
// with a second such pack the texts' common total too, after which every
// meta effect first used got no Lua output. The text runs once; every
// material gets what the first got.
TEST_F(MaterialMetaTextTest, ThousandsOfMaterialsOfAShippedMetaEffectAllGetItsTechnique)
{
    for (const char* name : { "BasicDiffuse.xml", "AerolumeEffects.lua" })
        std::filesystem::copy_file(std::filesystem::path(AEROLUME_CONTENT_SOURCE) / "effects" / name, folder / name);
    LogCapture log;
    const LuaHost& host = EffectManager::GetInstance(GetMainStorage())->GetLuaContext();
    constexpr size_t kMaterials = 4096;
    std::vector<Material> materials(kMaterials);
    int passes = 0;
    long long ofOne = 0;
    for (size_t i = 0; i < kMaterials; ++i) {
        materials[i].SetMapUsed(MAP_DIFFUSE, true);
        materials[i].SetEffectName("BasicDiffuse");
        if (i == 0) {
            passes = materials[i].GetPassCount();
            ofOne = host.GetInstructionsRun();
            ASSERT_GT(passes, 0);
        }
        ASSERT_EQ(materials[i].GetPassCount(), passes) << i;
    }
    EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text().substr(0, 2000);
    EXPECT_EQ(host.GetInstructionsRun(), ofOne);
}

// Each name a meta effect's text reads is bound for the material, held by
// it, its bindings and its compiled variant's key: a text reading 256 new
// names of 240 characters on each of its 32 runs made every material hold
// 7.8 MB (120 materials, 940 MB, before the text's total ran out). A
// material binds at most 64 names of 4 KiB together, said once for the
// text, and the material is compiled with what it bound; a text reading 64
// names binds them all.
TEST_F(MaterialMetaTextTest, MaterialsBindAFewNamesOfTheirMetaEffect)
{
    struct Case {
        const char* name;
        const char* names; // Lua: the names the text reads, in `names`
        size_t bound; // the names bound, 0 when that depends on the clock
        int passes; // 2 when n64 is among them
        bool said;
    } const cases[] = {
        { "64 names", "for k = 1, 64 do names[k] = string.format('n%02d', k) end", 64, 2, false },
        { "new long names on every run",
            "local p = string.rep('x', 230) .. os.clock() for k = 1, 256 do names[k] = p .. k end", 0, 1, true },
        { "many short names", "for k = 1, 1000 do names[k] = 'n' .. k end", 64, 1, true },
        { "long names", "for k = 1, 20 do names[k] = k .. string.rep('y', 250) end", 16, 1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectManager::DestroyInstance();
        WriteText(folder / "names.xml",
            std::string("<Effect><Name>Names</Name><Condition></Condition><Technique><Name>T</Name><Pass><lua>"
                        "local names = {} ")
                + c.names
                + " for k = 1, #names do local _ = Variable[names[k]] end"
                  " print(Variable.n64 == 2 and '</Pass><Pass>' or '')</lua></Pass></Technique></Effect>");
        LogCapture log;
        const size_t before = HeapInUse();
        std::vector<Material> materials(20);
        for (Material& material : materials) {
            material.SetEffectName("Names");
            material.SetIntVariable("n64", 2);
            ASSERT_EQ(material.GetPassCount(), c.passes);
        }
        size_t bound = 0, bytes = 0;
        for (const auto& [name, entry] : materials.back().GetIntVariables())
            if (entry.isStatic) {
                ++bound;
                bytes += name.size();
            }
        EXPECT_LE(bound, 64u);
        EXPECT_LE(bytes, 4096u);
        if (c.bound) {
            EXPECT_EQ(bound, c.bound);
        }
        EXPECT_LT(HeapInUse() - std::min(before, HeapInUse()), size_t(16) << 20);
        EXPECT_EQ(log.Count("reads more than 64 variables or 4096 bytes of their names"), c.said ? 1u : 0u)
            << log.Text().substr(0, 2000);
    }
}

// Every variant of a meta effect was kept for as long as the manager
// lives: 4,096 materials, each giving a 300-byte effect of 150 passes a
// value of its own, left the manager holding 351 MB once they were gone.
// The variants kept hold 32 MiB at most; past it a variant is not kept,
// said once naming the file, and its materials still get it (ten
// techniques of 15 passes, as many passes as a material draws of one).
TEST_F(MaterialMetaTextTest, TheVariantsKeptStayWithinTheirBound)
{
    WriteText(folder / "variants.xml",
        "<Effect><Name>Variants</Name><Condition></Condition><lua>"
        "local a = Variable.A local t = {} for i = 1, 15 do"
        " t[i] = '<Pass><RenderState State=\"AlphaRef\" Value=\"' .. a .. '\"/></Pass>' end"
        " for k = 1, 10 do print('<Technique><Name>T' .. k .. '</Name>' .. table.concat(t) .. '</Technique>') end"
        "</lua></Effect>");
    LogCapture log;
    EffectManager::GetInstance(GetMainStorage());
    const size_t before = HeapInUse();
    for (int i = 0; i < 4096; ++i) {
        Material material;
        material.SetEffectName("Variants");
        material.SetIntVariable("A", i);
        ASSERT_EQ(material.GetPassCount(), 15) << i;
        ASSERT_EQ(material.GetEffect().GetOwnEffect().GetTechniqueCount(), 10);
        ASSERT_EQ(material.GetEffect().GetOwnEffect().GetTechnique(0).GetPass(0).GetRenderStates().size(), 1u);
    }
    const size_t held = HeapInUse();
    EffectManager::DestroyInstance();
    const size_t left = HeapInUse();
    EXPECT_LT(held - std::min(held, left), size_t(100) << 20) << (held - before) / 1048576.0;
    EXPECT_EQ(log.Count("the compiled meta effects kept hold more than 33554432 bytes: the variants of variants.xml"), 1u)
        << log.Text().substr(0, 2000);
    EXPECT_EQ(log.Count("ERROR"), 1u) << log.Text().substr(0, 2000);
}

} // namespace

// Effects and meta effects, the effect manager's choice of effects, its
// compiled-effect cache, reloads and observers, and bad effect files.
#include "EffectTestSupport.h"

#include "../support/HeapInUse.h"
#include "peak_memory.h"

#include <Engine/Light.h>
#include <Engine/Material.h>
#include <Engine/Technique.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

std::string Header(const std::string& name, const std::vector<std::string>& textures)
{
    std::string text = "<Effect><Name>" + name + "</Name><Condition>";
    for (const std::string& t : textures)
        text += "<Texture>" + t + "</Texture>";
    return text + "</Condition><Technique><Name>" + name + "Technique</Name><Pass/></Technique></Effect>";
}

// An effect of one technique whose pass sends the light array
// LightMaterialSpecular, of `size` elements, to vertex shader register 0.
std::string LightArrayEffect(const char* name, const char* technique, int size)
{
    return "<Effect><Name>" + std::string(name) + "</Name><Condition/><Technique><Name>" + technique
        + "</Name><Pass><VertexShaderConstant Type=\"Float4Array\" Register=\"0\" ArraySize=\""
        + std::to_string(size)
        + "\" Value=\"Variable:LightMaterialSpecular\"/><VertexShader><Declaration><Stream><Register "
          "Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/></Stream></Declaration><Code>vs_1_1\n"
          "dcl_position v0\nmov oPos, v0\n</Code></VertexShader></Pass></Technique></Effect>";
}

// Gives the material the effect `pattern` chooses (and `ambient` as its
// ambient effect, when given) and its light map on texture coordinates
// `index`, so that a meta effect reading LightTexCoordIndex runs with a value
// of the material's own, and compiles it.
void CompileWithLightIndex(Material& material, const char* pattern, size_t index, const char* ambient = nullptr)
{
    material.SetEffectName(pattern);
    if (ambient)
        material.SetAmbientEffectName(ambient);
    material.GetMap(MAP_LIGHT)->SetTexCoordIndex(uint16_t(index));
    material.SetMapUsed(MAP_LIGHT, true);
    material.GetPassCount();
}

// Eight lamps in one light slot manager, the first one on and given its
// slot. The device's lights are let go of when they end.
class EightLamps {
public:
    explicit EightLamps(CDeviceStateManager* manager)
        : manager(manager)
    {
        for (int i = 0; i < 8; ++i) {
            lamps.push_back(std::make_unique<Light>("Lamp" + std::to_string(i)));
            lights.AddLight(lamps.back().get(), true);
        }
        lamps[0]->Enable();
        lights.AssignSlots();
    }
    ~EightLamps() { manager->SetLightsOwner(nullptr); }
    EightLamps(const EightLamps&) = delete;
    EightLamps& operator=(const EightLamps&) = delete;

    // All eight come on and take their slots.
    void AllOn()
    {
        for (const auto& lamp : lamps)
            lamp->Enable();
        lights.AssignSlots();
    }

private:
    CDeviceStateManager* manager;
    std::vector<std::unique_ptr<Light>> lamps;
    LightSlotManager lights;
};

class EffectManagerTest : public RecordingDeviceTest {
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        folder = MakeTempFolder();
        storage.SetRoot(folder.string() + "/");
    }
    void TearDown() override
    {
        RecordingDeviceTest::TearDown();
        SetRequireStorage(nullptr);
    }
    void Write(const std::string& name, const std::string& text) { WriteText(folder / name, text); }
    EffectManager* Manager() { return EffectManager::GetInstance(&storage); }
    std::string Find(const std::vector<std::string>& maps, const char* pattern)
    {
        Effect* effect = Manager()->FindEffect(maps, pattern);
        return effect ? effect->GetName() : std::string("-");
    }
    // The file just written is left out before its header is read, said
    // once, holding little more than its text while it is looked at.
    void ExpectLeftOutBeforeTheHeaderReader(const std::string& file, const char* pattern)
    {
        LogCapture log;
        testsupport::PeakMegabytesSinceLastCall();
        const long base = testsupport::PeakMegabytesSinceLastCall();
        EXPECT_EQ(Find({}, pattern), "-");
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall(), base + 24);
        EXPECT_EQ(log.Count("effect file " + file + " could hold more than 262144 elements"), 1u)
            << log.Text().substr(0, 2000);
    }

    // `count` materials of the effect `name`, each of one pass, and the heap
    // each of them took.
    std::vector<Material> MaterialsOf(const char* name, size_t count, size_t* grownEach)
    {
        const size_t before = HeapInUse();
        std::vector<Material> materials(count);
        for (Material& material : materials) {
            material.SetEffectName(name);
            EXPECT_EQ(material.GetPassCount(), 1);
        }
        *grownEach = (HeapInUse() - std::min(before, HeapInUse())) / count;
        return materials;
    }

    std::filesystem::path folder;
    CDiskStorage storage;
};

// Links to one large effect file each held a copy of its text: 200 links to
// a 4 MiB file held 804 MB and took 41 s. All effect texts together stay
// within their bound; each file past it is refused with a line naming it,
// and the ones read before still serve.
TEST_F(EffectManagerTest, LinksToOneLargeFileShareTheBoundOfAllEffectTexts)
{
    const std::string body = Header("Big", {});
    Write("big.xml", body + "<!--" + std::string(4 * 1024 * 1024 - body.size() - 16, 'x') + "-->");
    const size_t links = 20;
    for (size_t i = 0; i < links; ++i)
        std::filesystem::create_symlink(folder / "big.xml", folder / ("link" + std::to_string(i) + ".xml"));
    LogCapture log;
    EXPECT_EQ(Find({}, "Big"), "Big");
    size_t refused = 0;
    for (size_t at = log.Text().find("more than the"); at != std::string::npos;
         at = log.Text().find("more than the", at + 1))
        ++refused;
    const size_t fitting = size_t(EffectFile::MaxAllEffectTextBytes / (4 * 1024 * 1024));
    EXPECT_EQ(refused, links + 1 - fitting) << log.Text();
    EXPECT_NE(log.Text().find("link9.xml"), std::string::npos) << log.Text();
}

// A file left out once read (too many nodes for the header's reader, a name
// too long) let its text go, and what it had read no longer counted: 1,024
// links to one such 4 MiB file were each read and weighed whole (4 GiB, some
// 15 s at start). What is read counts against the bound of all effect texts,
// kept or not.
TEST_F(EffectManagerTest, FilesLeftOutOnceReadCountAgainstTheBoundOfAllEffectTexts)
{
    struct Case {
        const char* name;
        std::string head; // padded to nearly 4 MiB
        const char* said;
    };
    const std::string longName = "<Effect><Name>" + std::string(300, 'n') + "</Name><Condition/></Effect>";
    const Case cases[] = {
        { "too many nodes", "<a/>", "could hold more than 262144 elements" },
        { "a name too long", longName + "<!--", "has a name of 300 characters" },
    };
    ASSERT_EQ(EffectFile::MaxAllEffectTextBytes / (4 * 1024 * 1024 - 4096), 16u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Sixteen fit, with room for the good effect read first.
        const size_t size = 4 * 1024 * 1024 - 4096;
        std::string text = c.head;
        while (text.size() + 4 <= size)
            text += c.head == "<a/>" ? c.head : std::string(4, 'x');
        Write("big.xml", text);
        const size_t links = 20;
        for (size_t i = 0; i < links; ++i)
            std::filesystem::create_symlink(folder / "big.xml", folder / ("link" + std::to_string(i) + ".xml"));
        Write("a_good.xml", Header("Good", {}));
        LogCapture log;
        EXPECT_EQ(Find({}, "Good"), "Good");
        const size_t fitting = size_t(EffectFile::MaxAllEffectTextBytes / size);
        EXPECT_EQ(log.Count(c.said), fitting) << log.Text().substr(0, 3000);
        EXPECT_EQ(log.Count("more than the"), links + 1 - fitting) << log.Text().substr(0, 3000);
        EffectManager::DestroyInstance();
    }
}

TEST_F(EffectManagerTest, FindEffectByPatternAndMaps)
{
    Write("a.xml", Header("BasicDiffuse", { "Diffuse" }));
    Write("b.xml", Header("BasicDiffuseBump", { "Diffuse", "Bump" }));
    Write("c.xml", Header("BasicPlain", {}));
    Write("d.xml", Header("BasicDiffuseSecond", { "Diffuse" }));
    Write("e.xml", Header("Night.BasicDiffuseNight", { "Diffuse" }));
    Write("notes.txt", Header("BasicText", {}));
    struct Case {
        std::vector<std::string> maps;
        const char* pattern;
        const char* found;
    };
    const Case cases[] = {
        { {}, "Basic.*", "BasicPlain" },
        { { "Diffuse" }, "Basic.*", "BasicDiffuse" },
        { { "Diffuse", "Bump" }, "Basic.*", "BasicDiffuseBump" },
        { { "Bump", "Diffuse" }, "Basic.*", "BasicDiffuseBump" },
        { { "Diffuse", "Bump", "Light" }, "Basic.*", "-" },
        { { "Diffuse", "Light" }, "Basic.*", "-" },
        { { "Diffuse" }, "Diffuse", "-" },
        { { "Diffuse" }, "BasicDiffuseS.*", "BasicDiffuseSecond" },
        { { "diffuse" }, "Basic.*", "-" },
        { {}, "BasicText", "-" },
        { { "Diffuse" }, "(unclosed", "-" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(c.maps, c.pattern), c.found) << c.pattern << " with " << c.maps.size() << " maps";
    EXPECT_TRUE(Manager()->AreFilesLoaded());
    EXPECT_EQ(Manager()->GetEffectFiles().size(), 5u);

    // With a material set name its effects win over every plain match.
    LogCapture log;
    Manager()->SetMaterialSetName("Night");
    EXPECT_EQ(Find({ "Diffuse" }, "Basic.*"), "Night.BasicDiffuseNight");
    EXPECT_EQ(log.Text(), "");
    Manager()->SetMaterialSetName("Day");
    EXPECT_TRUE(log.Contains("EffectManager::SetMaterialSetName(): Material set name is already set. Loaded "
                             "materials won't be changed.\n"));
    EXPECT_EQ(Find({ "Diffuse" }, "Basic.*"), "BasicDiffuse");
    EXPECT_EQ(Manager()->FindEffectByName("BasicPlain")->GetName(), "BasicPlain");
    EXPECT_EQ(Manager()->FindEffectByName("Basic.*"), nullptr);
}

TEST_F(EffectManagerTest, ChoiceReadsOnlyHeadersAndLoadsTheChosenFileOnce)
{
    Write("a.xml", Header("First", {}));
    Write("b.xml", Header("Second", { "Light" }));
    // A listed name that cannot be opened fits nothing.
    std::filesystem::create_directory(folder / "folder.xml");
    Effect* first = Manager()->FindEffect({}, ".*");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "First");
    EXPECT_EQ(first->GetFileName(), "a.xml");
    EXPECT_EQ(first->GetTechniqueCount(), 1);
    EXPECT_EQ(Manager()->FindEffect({}, "F.*"), first);
    for (const auto& file : Manager()->GetEffectFiles()) {
        if (file->GetFileName() == "folder.xml") {
            EXPECT_FALSE(file->IsOpen());
            EXPECT_TRUE(file->GetEffect().expired());
        }
    }
    EXPECT_EQ(Manager()->FindEffect({ "Missing" }, ".*"), nullptr);
}

TEST_F(EffectManagerTest, NewManagerAfterDestroy)
{
    EffectManager* first = Manager();
    Manager()->FindEffect({}, ".*");
    EffectManager::DestroyInstance();
    EXPECT_EQ(EffectManager::GetInstanceIfCreated(), nullptr);
    EffectManager* second = Manager();
    EXPECT_FALSE(second->AreFilesLoaded());
    EXPECT_TRUE(second->GetObservers().empty());
    (void)first;
}

class Observer : public EffectUpdateObserver {
public:
    Observer(std::vector<std::string>& heard, std::string name)
        : heard(heard)
        , name(std::move(name))
    {
    }
    void OnEffectUpdated(std::weak_ptr<Effect> effect) override
    {
        auto locked = effect.lock();
        heard.push_back(name + ":" + (locked ? locked->GetName() : std::string("?")));
    }
    std::vector<std::string>& heard;
    std::string name;
};

TEST_F(EffectManagerTest, ReloadsChangedFilesAndTellsTheObservers)
{
    Write("a.xml", Header("Alpha", {}));
    Write("b.xml", Header("Beta", {}));
    Write("c.xml", Header("Gamma", {}));
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : { "a.xml", "b.xml", "c.xml" })
        std::filesystem::last_write_time(folder / name, old);
    ASSERT_NE(Manager()->FindEffect({}, "Alpha"), nullptr);
    Manager()->AddCompiledEffect("a.xml", { { "X", 1 } }, Effect());

    std::vector<std::string> heard;
    Observer scene(heard, "scene");
    auto first = std::make_unique<Observer>(heard, "first");
    Observer second(heard, "second");
    ASSERT_EQ(Manager()->GetObservers().size(), 3u);

    LogCapture log;
    Manager()->UpdateEffectFiles();
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(Manager()->GetCompiledEffectCount(), 1u);

    first.reset();
    Write("a.xml", Header("AlphaNew", {}));
    Write("c.xml", Header("GammaNew", {}));
    Manager()->UpdateEffectFiles();
    EXPECT_TRUE(log.Contains("Update effect file: a.xml\n"));
    EXPECT_TRUE(log.Contains("Update effect file: c.xml\n"));
    EXPECT_FALSE(log.Contains("b.xml"));
    EXPECT_EQ(
        heard, (std::vector<std::string> { "scene:AlphaNew", "second:AlphaNew", "scene:GammaNew", "second:GammaNew" }));
    EXPECT_EQ(Manager()->GetCompiledEffectCount(), 0u);
    EXPECT_EQ(Find({}, "AlphaNew"), "AlphaNew");
}

// A scene's materials share a few patterns, and a mounted folder may hold
// tens of thousands of effect files: every material compared its pattern
// with every file's name (16,384 materials over 65,535 files took about
// 20 s). A pattern with its maps is chosen once, and a plain name is looked
// up by name; which file is chosen stays the first that fits.
TEST_F(EffectManagerTest, MaterialsSharingAPatternOrNamingTheirEffectCompareFewNames)
{
    const size_t count = 200;
    for (size_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03zu.xml", i);
        Write(name, Header("E" + std::to_string(i), { "Diffuse" }));
    }
    Write("twin_a.xml", Header("Twin", { "Light" }));
    Write("twin_b.xml", Header("Twin", { "Diffuse" }));
    Write("twin_c.xml", Header("Twin", { "Diffuse" }));
    struct Row {
        std::vector<std::string> maps;
        const char* pattern;
        const char* file; // chosen, or "-"
        bool plain; // compares only the names equal to it
    };
    const Row rows[] = {
        { { "Diffuse" }, "E199", "f199.xml", true },
        { { "Diffuse" }, "E1.9", "f109.xml", false },
        { { "Diffuse" }, "Twin", "twin_b.xml", true },
        { { "Light" }, "Twin", "twin_a.xml", true },
        { {}, "Twin", "-", true },
        { { "Diffuse" }, "Tw.n", "twin_b.xml", false },
        { { "Diffuse" }, "Nobody", "-", true },
        { { "Diffuse" }, "E(", "-", false },
        { { "Diffuse" }, "E7", "f007.xml", true },
    };
    uint64_t afterFirstRound = 0;
    for (int round = 0; round < 50; ++round) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.pattern);
            const uint64_t before = Manager()->GetNamesCompared();
            Effect* effect = Manager()->FindEffect(row.maps, row.pattern);
            EXPECT_EQ(effect ? effect->GetFileName() : std::string("-"), row.file);
            if (round == 0 && row.plain) {
                EXPECT_LE(Manager()->GetNamesCompared() - before, 3u);
            }
        }
        if (round == 0)
            afterFirstRound = Manager()->GetNamesCompared();
    }
    EXPECT_LE(afterFirstRound, 3 * (count + 3));
    EXPECT_EQ(Manager()->GetNamesCompared(), afterFirstRound) << "choices made again";
    const uint64_t beforeByName = Manager()->GetNamesCompared();
    EXPECT_EQ(Manager()->FindEffectByName("Twin")->GetFileName(), "twin_a.xml");
    EXPECT_LE(Manager()->GetNamesCompared() - beforeByName, 2u);
}

// Materials with patterns of their own still meet every effect file: a
// folder of tens of thousands made each such material cost about a
// millisecond. The files past the bound are left out, said once naming the
// first of them, and those before it serve as before.
TEST_F(EffectManagerTest, EffectFilesPastTheirBoundAreLeftOutAndSaidSo)
{
    const size_t bound = EffectManager::MaxEffectFiles;
    for (size_t i = 0; i < bound + 5; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05zu.xml", i);
        Write(name, Header("E" + std::to_string(i), {}));
    }
    LogCapture log;
    EXPECT_EQ(Find({}, "E0"), "E0");
    EXPECT_EQ(Find({}, ("E" + std::to_string(bound - 1)).c_str()), "E" + std::to_string(bound - 1));
    EXPECT_EQ(Find({}, ("E" + std::to_string(bound)).c_str()), "-");
    EXPECT_EQ(Manager()->GetEffectFiles().size(), bound);
    char said[128];
    std::snprintf(said, sizeof said,
        "ERROR: more than %zu effect files: f%05zu.xml and the 4 listed after it are left out\n", bound, bound);
    EXPECT_TRUE(log.Contains(said)) << log.Text();
    const uint64_t before = Manager()->GetNamesCompared();
    EXPECT_EQ(Find({}, "Z.*"), "-");
    EXPECT_EQ(Manager()->GetNamesCompared() - before, bound);
}

// Each pattern may take its own allowance of matching steps (about 3 ms),
// and a scene's materials may each bring a backtracking pattern of their
// own: 16,384 of them took about a minute. All patterns share one total;
// past it, patterns choose no effect (said once), while choices already made
// and plain names still serve.
TEST_F(EffectManagerTest, PatternsOfManyMaterialsShareOneTotalOfSteps)
{
    Write("a.xml", Header(std::string(200, 'a'), {}));
    Write("b.xml", Header("Good", {}));
    LogCapture log;
    EXPECT_EQ(Find({}, "Go.*"), "Good");
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(Find({}, ("(a|a)*b" + std::to_string(i) + "|Good").c_str()), "-");
    // One pattern's allowance: a base and a share per character given.
    const uint64_t onePattern = 1000000 + 64 * (16 + 200 + 4);
    EXPECT_LE(Manager()->GetPatternSteps(), EffectManager::MaxPatternSteps + onePattern);
    const std::string said = "matching steps in all";
    const std::string text = log.Text();
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << "said once";
    EXPECT_EQ(Find({}, "Go.*"), "Good");
    EXPECT_EQ(Find({}, "Good"), "Good");
    EXPECT_EQ(Find({}, "G.*d"), "-");
}

// A material lit a light at a time holds its ambient effect: it looked for
// it by walking the effect files (up to 1,024 for every such material),
// loading every effect listed before it, chosen or not (its messages logged,
// its shaders built). Only the chosen file's effect loads, and it still
// outlives a re-read of its file.
TEST_F(EffectManagerTest, AnAmbientEffectIsHeldWithoutLoadingOtherEffectFiles)
{
    Write("a_unchosen.xml",
        "<Effect><Name>Unchosen</Name><Condition/><Technique><Name>T</Name><Pass>"
        "<RenderState State=\"NoSuchState\" Value=\"1\"/></Pass></Technique></Effect>");
    Write("b_lit.xml",
        "<Effect><Name>Lit</Name><Condition/><Technique><Name>OmniPass</Name><Pass/><Pass/></Technique>"
        "</Effect>");
    Write("c_ambient.xml", Header("AmbientPlain", {}));
    std::filesystem::last_write_time(
        folder / "c_ambient.xml", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    Manager();
    LogCapture log;
    Material material;
    material.SetEffectName("Lit");
    material.SetAmbientEffectName("Ambient.*");
    material.GetPassCount();
    EXPECT_TRUE(material.GetEffect().IsAdvancedLighting());
    const Effect* ambient = material.GetEffect().GetAmbientEffect();
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->GetName(), "AmbientPlain");
    EXPECT_EQ(log.Text().find("a_unchosen.xml"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("NoSuchState"), std::string::npos) << log.Text();

    Write("c_ambient.xml", Header("AmbientOther", {}));
    Manager()->UpdateEffectFiles();
    EXPECT_EQ(material.GetEffect().GetAmbientEffect(), ambient);
    EXPECT_EQ(ambient->GetName(), "AmbientPlain");
}

// A copy of a material (an object's clone) copies its techniques. A copy
// whose own lookup of its ambient effect failed kept the source's ambient
// technique, whose light arrays pointed into the source's storage: once more
// lights came on and the source's arrays grew, the copy's ambient pass sent
// freed memory (a heap-use-after-free on every such draw). A copied technique
// takes no array of its source; its material gives it its own.
TEST_F(EffectManagerTest, ACopiedMaterialsLightArraysNeverPointIntoItsSource)
{
    LogCapture log;
    Write("lit.xml", LightArrayEffect("Lit", "OmniPass", 8));
    Write("ambient.xml", LightArrayEffect("Ambient", "A", 8));
    Manager();
    EightLamps lamps(manager);
    {
        Material source;
        source.SetEffectName("Lit");
        source.SetAmbientEffectName("Ambient");
        ASSERT_EQ(source.GetPassCount(), 2) << log.Text(); // the ambient pass and one light's
        ASSERT_EQ(source.ApplyPass(device, 0), S_OK);
        Material copy(source, "Copy");
        copy.SetAmbientEffectName("NoSuchAmbient"); // its lookup fails
        ASSERT_EQ(copy.GetPassCount(), 2);
        EXPECT_TRUE(log.Contains("FAILED to find suitable ambient effect \"NoSuchAmbient\"")) << log.Text();
        const EffectVariablePtr sourceArray = source.GetAmbientTechnique()->GetVariable("LightMaterialSpecular");
        const EffectVariablePtr copyArray = copy.GetAmbientTechnique()->GetVariable("LightMaterialSpecular");
        ASSERT_TRUE(sourceArray && copyArray);
        ASSERT_NE(sourceArray->GetVectorArray(), nullptr);
        EXPECT_NE(copyArray->GetVectorArray(), sourceArray->GetVectorArray());
        ASSERT_EQ(copy.ApplyPass(device, 0), S_OK);
        // More lights come on: the source's arrays take more elements.
        lamps.AllOn();
        ASSERT_EQ(source.ApplyPass(device, 0), S_OK);
        ASSERT_EQ(source.ApplyPass(device, 1), S_OK);
        // The copy's ambient pass sends what is its own: the material has no
        // colours, so each element it sends is zero.
        float sent[8][4];
        std::fill(&sent[0][0], &sent[0][0] + 32, 1.0f);
        ASSERT_EQ(device->SetVertexShaderConstantF(0, &sent[0][0], 8), S_OK);
        ASSERT_EQ(copy.ApplyPass(device, 0), S_OK);
        ASSERT_EQ(device->GetVertexShaderConstantF(0, &sent[0][0], 8), S_OK);
        for (UINT i = 0; i < copyArray->GetVectorCount(); ++i)
            EXPECT_EQ(D3DXVECTOR4(sent[i]), D3DXVECTOR4(0, 0, 0, 0)) << i;
    }
}

// A material lit a light at a time binds a light array of its own technique
// and one of its ambient technique. Both took their elements from one buffer
// kept for the parameter: when the ambient array, updated after the own one,
// grew that buffer for more lights, the own technique's array still pointed
// at the buffer it had replaced, and its light pass sent freed memory (the
// first draw after more lights came on). Each bound array has its own.
TEST_F(EffectManagerTest, TheLightArraysOfAMaterialsTwoTechniquesNeverShareStorage)
{
    LogCapture log;
    Write("lit.xml", LightArrayEffect("Lit", "OmniPass", 2));
    Write("ambient.xml", LightArrayEffect("Ambient", "A", 8));
    Manager();
    EightLamps lamps(manager);
    {
        Material material;
        material.SetEffectName("Lit");
        material.SetAmbientEffectName("Ambient");
        ASSERT_EQ(material.GetPassCount(), 2) << log.Text(); // the ambient pass and one light's
        ASSERT_EQ(material.ApplyPass(device, 1), S_OK);
        const EffectVariablePtr own = material.GetTechnique()->GetVariable("LightMaterialSpecular");
        const EffectVariablePtr ambient = material.GetAmbientTechnique()->GetVariable("LightMaterialSpecular");
        ASSERT_TRUE(own && ambient);
        lamps.AllOn();
        for (int pass : { 1, 0, 1 }) {
            SCOPED_TRACE(pass);
            // The material has no colours, so each element it sends is zero.
            float sent[8][4];
            std::fill(&sent[0][0], &sent[0][0] + 32, 1.0f);
            ASSERT_EQ(device->SetVertexShaderConstantF(0, &sent[0][0], 8), S_OK);
            ASSERT_EQ(material.ApplyPass(device, pass), S_OK);
            ASSERT_EQ(device->GetVertexShaderConstantF(0, &sent[0][0], 8), S_OK);
            const EffectVariablePtr& applied = pass == 0 ? ambient : own;
            EXPECT_EQ(applied->GetVectorCount(), pass == 0 ? 8u : 2u);
            for (UINT i = 0; i < applied->GetVectorCount(); ++i)
                EXPECT_EQ(D3DXVECTOR4(sent[i]), D3DXVECTOR4(0, 0, 0, 0)) << i;
        }
        EXPECT_NE(own->GetVectorArray(), ambient->GetVectorArray());
    }
}

// A meta effect serving as ambient effect was run and compiled again for
// every material lit a light at a time (an effect printing 4 MB: about 0.1 s
// a material, 4,096 materials of a pack some 7 minutes). It is run once for
// each set of values; the materials share the variant.
TEST_F(EffectManagerTest, AnAmbientMetaEffectRunsOnceForEachSetOfValues)
{
    Write("lit.xml",
        "<Effect><Name>Lit</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>OmniPass</Name>"
        "<Pass/><Pass/></Technique></Effect>");
    Write("ambient.xml",
        "<Effect><Name>AmbientMeta</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>A</"
        "Name><Pass><lua>"
        "print('<RenderState State=\"TextureFactor\" Value=\"' .. Variable.LightTexCoordIndex .. '\"/>')"
        "</lua></Pass></Technique></Effect>");
    LogCapture log;
    const LuaHost& host = Manager()->GetLuaContext();
    std::vector<Material> materials(6);
    for (size_t i = 0; i < materials.size(); ++i) {
        SCOPED_TRACE(i);
        Material& material = materials[i];
        material.SetEffectName("Lit");
        material.SetAmbientEffectName("Ambient.*");
        material.GetMap(MAP_LIGHT)->SetTexCoordIndex(i < 3 ? 1 : 2);
        material.SetMapUsed(MAP_LIGHT, true);
        const long long before = host.GetInstructionsRun();
        material.GetPassCount();
        EXPECT_EQ(host.GetInstructionsRun() > before, i == 0 || i == 3);
    }
    EXPECT_EQ(log.Text().find("rror"), std::string::npos) << log.Text();
}

// Each distinct set of values a meta effect runs with is compiled on its
// own, and a pack gives each material the texture coordinates it likes: a
// 4 MB effect was read again for every material (about 50 ms each; a pack of
// 4,096 materials with coordinates of their own, some minutes). What the
// meta effects of one manager compile stays within a total; past it a
// result is left without techniques, said once with the file's name.
TEST_F(EffectManagerTest, MetaEffectsCompileWithinATotalWhateverValuesMaterialsGive)
{
    struct Case {
        const char* name;
        bool ambient;
    };
    const Case cases[] = { { "as the ambient effect", true }, { "as the material's own effect", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("lit.xml",
            "<Effect><Name>Lit</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>OmniPass</"
            "Name><Pass/></Technique></Effect>");
        // Spaces, which the reader passes over quickly.
        const size_t resultBytes = 3 << 20;
        Write("meta.xml",
            "<Effect><Name>Meta</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>A</Name><Pass>"
            "<lua>print('<RenderState State=\"TextureFactor\" Value=\"' .. Variable.LightTexCoordIndex .. '\"/>')"
            "</lua></Pass></Technique>"
                + std::string(resultBytes, ' ') + "</Effect>");
        LogCapture log;
        const LuaHost& host = Manager()->GetLuaContext();
        const size_t fitting = MetaTextProgramCompileLimit / resultBytes;
        std::vector<Material> materials(fitting + 3);
        size_t compiled = 0;
        for (size_t i = 0; i < materials.size(); ++i) {
            Material& material = materials[i];
            CompileWithLightIndex(material, c.ambient ? "Lit" : "Meta", i, c.ambient ? "Meta" : nullptr);
            const bool hasTechnique = c.ambient
                ? material.GetAmbientTechnique() && material.GetAmbientTechnique()->GetPassCount() > 0
                : material.GetEffect().GetOwnEffect().GetTechniqueCount() > 0;
            compiled += hasTechnique ? 1 : 0;
            // The first ones compile; none past the total.
            EXPECT_EQ(hasTechnique, i < fitting) << i;
        }
        EXPECT_EQ(compiled, fitting);
        EXPECT_LE(host.GetCompiledBytes(), MetaTextProgramCompileLimit);
        EXPECT_NE(log.Text().find("compiled more than"), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("meta.xml"), std::string::npos) << log.Text();
        materials.clear();
        EffectManager::DestroyInstance();
    }
}

// The results' byte total did not bound the XML reader's work, which goes by
// nodes: a meta effect of a few hundred bytes printing 1 MB of empty
// elements, given values of their own by 64 materials, took 27 s of
// processor time. The results of all compiles share a total of nodes too;
// past it the variants are left without techniques, said once with the
// file's name.
TEST_F(EffectManagerTest, MetaEffectsCompileWithinATotalOfNodes)
{
    const size_t resultNodes = EffectFileParser::MaxNodes - 64;
    Write("meta.xml",
        "<Effect><Name>Meta</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>A</Name><Pass>"
        "<lua>print('<RenderState State=\"TextureFactor\" Value=\"' .. Variable.LightTexCoordIndex .. '\"/>')"
        " print(string.rep('<a/>', "
            + std::to_string(resultNodes) + "))</lua></Pass></Technique></Effect>");
    LogCapture log;
    const LuaHost& host = Manager()->GetLuaContext();
    const size_t fitting = MetaTextProgramCompileNodeLimit / resultNodes;
    ASSERT_EQ(fitting, MetaTextProgramCompileNodeLimit / (resultNodes + 32));
    // Far within the bytes the results may come to.
    ASSERT_LT((fitting + 2) * 4 * resultNodes, MetaTextProgramCompileLimit);
    std::vector<Material> materials(fitting + 2);
    for (size_t i = 0; i < materials.size(); ++i) {
        Material& material = materials[i];
        CompileWithLightIndex(material, "Meta", i);
        EXPECT_EQ(material.GetEffect().GetOwnEffect().GetTechniqueCount() > 0, i < fitting) << i;
    }
    EXPECT_LE(host.GetCompiledNodes(), MetaTextProgramCompileNodeLimit);
    EXPECT_EQ(log.Count("compiled more than " + std::to_string(MetaTextProgramCompileNodeLimit)), 1u)
        << log.Text().substr(0, 3000);
    EXPECT_NE(log.Text().find("meta.xml and every later"), std::string::npos) << log.Text().substr(0, 3000);
}

// Past the total the result was still put together for every material and
// every run of its text: 4,096 materials giving a 4 MiB meta effect values
// of their own took 3.7 s (most for results left out), and a text reading a
// new name on each of its 32 runs put 128 MiB together for each material.
// A result is put together only for a compile within the total.
TEST_F(EffectManagerTest, MetaEffectResultsArePutTogetherOnlyToBeCompiled)
{
    const struct {
        const char* name;
        const char* block;
    } rows[] = {
        { "one run a material", "" },
        { "a new name on every run", "local _ = Variable['V' .. os.clock() .. math.random()]" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t resultBytes = 3 << 20;
        Write("meta.xml",
            "<Effect><Name>Meta</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>A</Name><Pass>"
            "<lua>"
                + std::string(row.block)
                + " print('<RenderState State=\"TextureFactor\" Value=\"' .. Variable.LightTexCoordIndex .. '\"/>')"
                  "</lua></Pass></Technique>"
                + std::string(resultBytes, ' ') + "</Effect>");
        LogCapture log;
        const LuaHost& host = Manager()->GetLuaContext();
        const size_t fitting = MetaTextProgramCompileLimit / resultBytes;
        std::vector<Material> materials(fitting + 40);
        size_t compiled = 0;
        for (size_t i = 0; i < materials.size(); ++i) {
            Material& material = materials[i];
            CompileWithLightIndex(material, "Meta", i);
            compiled += material.GetEffect().GetOwnEffect().GetTechniqueCount() > 0 ? 1 : 0;
        }
        EXPECT_EQ(compiled, fitting);
        EXPECT_LE(host.GetResultBytesBuilt(), MetaTextProgramCompileLimit);
        EXPECT_GE(host.GetResultBytesBuilt(), fitting * resultBytes);
        materials.clear();
        EffectManager::DestroyInstance();
    }
}

// Every document builds its shaders, each a compile of its own, and each
// set of values a meta effect runs with is a document: a 5 KB effect of 32
// shaders took 13.5 s for 16 materials giving it values of their own (a
// pack's 4,096, about an hour). The shaders built for the effects of one
// manager are bounded in all; past the bound shaders are left out, said once
// with the file's name.
TEST_F(EffectManagerTest, EffectsBuildABoundedNumberOfShadersInAll)
{
    std::string shaders;
    for (int k = 0; k < 32; ++k)
        shaders += "<VertexShader><Code>vs_1_1\nmov oPos, c<lua>print(Variable.LightTexCoordIndex % 90)</lua>\n"
                   "</Code></VertexShader>";
    Write("meta.xml",
        "<Effect><Name>Meta</Name><Condition><Texture>Light</Texture></Condition><Technique><Name>A</Name><Pass>"
            + shaders + "</Pass></Technique></Effect>");
    LogCapture log;
    EffectManager* manager = Manager();
    const size_t variants = EffectManager::MaxShaders / 32 + 4;
    std::vector<Material> materials(variants);
    for (size_t i = 0; i < materials.size(); ++i)
        CompileWithLightIndex(materials[i], "Meta", i);
    EXPECT_EQ(manager->GetShadersBuilt(), EffectManager::MaxShaders);
    EXPECT_EQ(log.Count("shaders in all"), 1u) << log.Text().substr(0, 2000);
    EXPECT_NE(log.Text().find("meta.xml"), std::string::npos) << log.Text().substr(0, 2000);
    // The first variants have all their shaders.
    EXPECT_EQ(materials[0].GetTechnique()->GetPass(0).GetVertexShaders().size(), 32u);
}

// Every manager (the device's every rebuild makes one) gave require its
// patterns anew, beside those of the managers before it: a name was looked
// for once more with each, and after a thousand rebuilds each require
// walked two thousand patterns. What require looks in goes with its manager.
TEST_F(EffectManagerTest, EachManagerRequiresThroughItsOwnPatterns)
{
    const std::string text = "<Effect><Name>R</Name><Technique><Name>A</Name><Pass><lua>require(string.rep('a', 300))"
                             "</lua></Pass></Technique></Effect>";
    for (int rebuild = 0; rebuild < 3; ++rebuild) {
        SCOPED_TRACE(rebuild);
        Effect effect;
        effect.GetMetaText().SetLuaHost(&Manager()->GetLuaContext());
        ASSERT_TRUE(effect.LoadMetaEffect(text.data(), text.size()));
        LogCapture log;
        effect.GetMetaText().Update(StaticVariableMap());
        // One line for each of the manager's two patterns.
        EXPECT_EQ(log.Count("finds no file"), 2u) << log.Text();
        EffectManager::DestroyInstance();
    }
}

// Effects of one technique padded to 4 MiB, plain and with a Lua block, and
// the most each may hold once loaded.
struct FourMiBEffect {
    const char* name;
    const char* blocks;
    double mostMiB;
};
constexpr FourMiBEffect kFourMiBEffects[] = { { "plain.xml", "", 0.5 }, { "meta.xml", "<lua>print('')</lua>", 8.5 } };

std::string FourMiBEffectText(const FourMiBEffect& row)
{
    return "<Effect><Name>E</Name><Technique><Name>A</Name><Pass/></Technique></Effect><!--"
        + std::string((size_t(4) << 20) - 300, 'x') + "-->" + row.blocks;
}

// An effect kept its file's text twice in its meta text, whole and as the
// one piece split of it, also when it held no Lua block (8 MiB beside a
// 4 MiB file, for as long as the effect lives). An effect without blocks
// keeps no text; a meta effect its text and its pieces.
TEST_F(EffectManagerTest, AnEffectWithoutLuaBlocksKeepsNoCopyOfItsText)
{
    for (const FourMiBEffect& row : kFourMiBEffects) {
        SCOPED_TRACE(row.name);
        Write(row.name, FourMiBEffectText(row));
        const size_t before = HeapInUse();
        const std::shared_ptr<Effect> effect = Manager()->LoadEffectFile(row.name);
        ASSERT_TRUE(effect);
        EXPECT_LT(double(HeapInUse()) - double(before), row.mostMiB * 1048576.0);
        EXPECT_EQ(effect->GetName(), "E");
    }
}

// An effect file kept the text it was read with for as long as the manager
// lived, also once its effect was made from it: a 4 MiB meta effect was
// held three times over (12 MiB; the bound of all effect texts, 64 MiB,
// made 192 MiB), a 4 MiB plain effect once beside all it read from it. The
// file lets its text go once the effect holds what it needs.
TEST_F(EffectManagerTest, AnEffectFileLetsItsTextGoOnceItsEffectIsMade)
{
    for (const FourMiBEffect& row : kFourMiBEffects) {
        SCOPED_TRACE(row.name);
        EffectManager::DestroyInstance();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Write(row.name, FourMiBEffectText(row));
        const size_t before = HeapInUse();
        Effect* effect = Manager()->FindEffectByName("E");
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->GetName(), "E");
        EXPECT_LT(double(HeapInUse()) - double(before), row.mostMiB * 1048576.0);
        // Asked again, the file gives the effect it made.
        EXPECT_EQ(Manager()->FindEffectByName("E"), effect);
    }
}

// Each build of a source that keeps the HLSL compiler busy to its limit
// takes two seconds or more: the manager's 256 builds of such shaders held
// the program about nine minutes. Once the builds of all effects have taken
// their bound, every later shader is left out, said once naming the file
// whose shaders were refused first. Here the builds are charged so much
// beforehand that only the next build fits.
TEST_F(EffectManagerTest, ShaderBuildsOfAllEffectsStopAtTheirTimeBound)
{
    for (const char* name : { "first.xml", "second.xml" })
        Write(name,
            "<Effect><Name>" + std::string(name) + "</Name><Technique><Name>A</Name><Pass>"
                + "<VertexShader><Code>vs_1_1\nmov oPos, c0\n</Code></VertexShader>"
                + "<PixelShader><Code>ps_1_1\nmov r0, c0\n</Code></PixelShader></Pass></Technique></Effect>");
    LogCapture log;
    EffectManager* manager = Manager();
    manager->AddShaderBuildTime(EffectManager::MaxShaderBuildSeconds - 1e-9);
    const std::shared_ptr<Effect> first = manager->LoadEffectFile("first.xml");
    const std::shared_ptr<Effect> second = manager->LoadEffectFile("second.xml");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(manager->GetShadersBuilt(), 1u);
    EXPECT_EQ(first->GetTechnique(0).GetPass(0).GetVertexShaders().size(), 1u);
    EXPECT_EQ(first->GetTechnique(0).GetPass(0).GetPixelShaders().size(), 0u);
    EXPECT_EQ(second->GetTechnique(0).GetPass(0).GetVertexShaders().size(), 0u);
    EXPECT_EQ(log.Count("shader builds have taken"), 1u) << log.Text();
    EXPECT_NE(log.Text().find("the shaders of first.xml and of every later effect are left out"), std::string::npos)
        << log.Text();
    EXPECT_GT(manager->GetShaderBuildSeconds(), EffectManager::MaxShaderBuildSeconds);
}

// Every material copies its effect's techniques, variables and names: a
// 1 MiB effect file of empty passes made each copy hold about 26 MB, one of
// distinct variables about 32 MB, and a pack's 4,096 materials could copy
// it each. The techniques of an effect hold at most their bound; a technique
// past it is left out, said naming the file, and those before it serve.
TEST_F(EffectManagerTest, WhatMaterialsCopyOfAnEffectIsBounded)
{
    struct Shape {
        const char* name;
        std::string piece; // '#' is replaced by the piece's number, '@' by a register
        bool ownTechnique; // each piece a technique of its own, else all in one pass
    };
    const std::string longName(2000, 'n');
    const Shape shapes[] = {
        { "empty passes", "<Pass/>", false },
        { "empty techniques", "<Technique><Name>T</Name></Technique>", true },
        { "literal states", "<Pass><RenderState State=\"Ambient\" Value=\"1\"/></Pass>", false },
        { "distinct variables", "<Pass><RenderState State=\"Ambient\" Value=\"Variable:v#\"/></Pass>", false },
        { "long variable names", "<Pass><RenderState State=\"Ambient\" Value=\"Variable:" + longName + "#\"/></Pass>",
            false },
        { "long tuning names",
            "<Pass><VertexShaderConstant Register=\"@\" Type=\"Float4\" Value=\"Variable:v#\" Params=\"" + longName
                + "\"/></Pass>",
            false },
    };
    constexpr size_t kFileBytes = size_t(1) << 20;
    constexpr size_t kMaterials = 8;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string bulk;
        for (size_t i = 0; bulk.size() < kFileBytes; ++i) {
            std::string piece = shape.piece;
            for (const auto& [mark, number] : { std::pair('#', i), std::pair('@', i % 200) })
                for (size_t at = piece.find(mark); at != std::string::npos; at = piece.find(mark))
                    piece.replace(at, 1, std::to_string(number));
            bulk += piece;
        }
        EffectManager::DestroyInstance();
        Write("big.xml",
            "<Effect><Name>Big</Name><Condition/><Technique><Name>First</Name><Pass/></Technique>"
                + (shape.ownTechnique ? bulk : "<Technique><Name>Bulk</Name>" + bulk + "</Technique>") + "</Effect>");
        LogCapture log;
        Manager();
        Material first;
        first.SetEffectName("Big");
        ASSERT_EQ(first.GetPassCount(), 1);
        size_t grownEach = 0;
        std::vector<Material> materials = MaterialsOf("Big", kMaterials, &grownEach);
        EXPECT_LT(grownEach, 2 * EffectFileParser::MaxTechniqueBytes + (size_t(64) << 10));
        ASSERT_NE(materials[0].GetTechnique(), nullptr);
        EXPECT_EQ(materials[0].GetTechnique()->GetTechniqueName(), "First");
        EXPECT_TRUE(log.Contains("Messages on load effect file big.xml")) << log.Text().substr(0, 2000);
        EXPECT_TRUE(log.Contains("which every material of the effect copies: it is left out"))
            << log.Text().substr(0, 2000);
    }
}

// Beside its techniques every material copies its effect's name and
// condition, which the file's header does not bound: the reader takes the
// last Name and every Condition of the document, a meta effect its first
// name on one line (even inside a comment) and whatever its result names.
// A 1 MiB later name made each copy hold 1 MB, a later condition of 1 MiB
// of textures 3.4 MB. A name past the bound of effect names and a condition
// of more textures than a material has maps, or of names longer than an
// effect's, are left out, said naming the file.
TEST_F(EffectManagerTest, TheNameAndConditionMaterialsCopyAreBounded)
{
    const std::string longName(size_t(1) << 20, 'n');
    std::string textures;
    while (textures.size() < (size_t(1) << 20))
        textures += "<Texture>a</Texture>";
    const std::string pass = "<Technique><Name>T</Name><Pass/></Technique>";
    struct Row {
        const char* what;
        std::string text;
        const char* said;
    };
    const Row rows[] = {
        { "a later name", "<Effect><Name>Big</Name><Condition/>" + pass + "<Name>" + longName + "</Name></Effect>",
            "has a name of 1048576 characters" },
        { "a later condition",
            "<Effect><Name>Big</Name><Condition/>" + pass + "<Condition>" + textures + "</Condition></Effect>",
            "textures in its condition" },
        { "a long texture name",
            "<Effect><Name>Big</Name><Condition/>" + pass + "<Condition><Texture>" + longName
                + "</Texture></Condition></Effect>",
            "textures in its condition" },
        { "a meta name on one line",
            "<Effect><Name>Big<!--\n--></Name><Condition/><!-- <Name>" + longName + "</Name> -->"
                + "<Technique><Name>T</Name><lua>print('<Pass/>')</lua></Technique></Effect>",
            "has a name of 1048576 characters" },
        { "a meta result's name",
            "<Effect><Name>Big</Name><Condition></Condition>"
            "<lua>print('<Name>' .. string.rep('n', 2^20) .. '</Name>')</lua>"
                + pass + "</Effect>",
            "has a name of 1048576 characters" },
        { "a meta result's condition",
            "<Effect><Name>Big</Name><Condition></Condition>"
            "<lua>print('<Condition>' .. string.rep('<Texture>a</Texture>', 2^16) .. '</Condition>')</lua>"
                + pass + "</Effect>",
            "textures in its condition" },
    };
    constexpr size_t kMaterials = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EffectManager::DestroyInstance();
        Write("big.xml", row.text);
        LogCapture log;
        Manager();
        Material first;
        first.SetEffectName("Big");
        ASSERT_EQ(first.GetPassCount(), 1)
            << log.Text().substr(log.Text().size() - std::min<size_t>(log.Text().size(), 3000));
        size_t grownEach = 0;
        std::vector<Material> materials = MaterialsOf("Big", kMaterials, &grownEach);
        EXPECT_LT(grownEach, size_t(64) << 10) << grownEach;
        EXPECT_LE(first.GetEffect().GetOwnEffect().GetName().size(), EffectFile::MaxEffectNameLength);
        EXPECT_LE(first.GetEffect().GetOwnEffect().GetCondition().size(), Effect::MaxConditionTextures);
        EXPECT_TRUE(log.Contains(row.said)) << log.Text().substr(0, 2000);
        EXPECT_TRUE(log.Contains("big.xml")) << log.Text().substr(0, 2000);
    }
}

// The header of every effect file is kept for as long as the manager
// lives: a 4 MiB condition of empty textures held 17 MB beside its text, a
// manager's 64 MiB of effect texts 270 MB. A condition past the bounds,
// which no material's maps match, is not kept, said naming the file; the
// effect is still found by its name. (Blanks keep the textures within the
// nodes an effect document may hold.)
TEST_F(EffectManagerTest, AHeaderConditionPastItsBoundsIsNotKept)
{
    constexpr int kFiles = 4;
    std::string textures;
    while (textures.size() < (size_t(4) << 20) - 200)
        textures += "<Texture/>          ";
    for (int i = 0; i < kFiles; ++i)
        Write("big" + std::to_string(i) + ".xml",
            "<Effect><Name>Big" + std::to_string(i) + "</Name><Condition>" + textures
                + "</Condition><Technique><Name>T</Name><Pass/></Technique></Effect>");
    Write("long.xml",
        "<Effect><Name>Long</Name><Condition><Texture>" + std::string(300, 't')
            + "</Texture></Condition><Technique><Name>T</Name><Pass/></Technique></Effect>");
    LogCapture log;
    const size_t before = HeapInUse();
    EXPECT_EQ(Find({}, "Big0"), "-");
    const size_t grown = HeapInUse() - std::min(before, HeapInUse());
    EXPECT_LT(grown, kFiles * (size_t(5) << 20)) << grown;
    EXPECT_EQ(Find({ std::string(300, 't') }, "Long"), "-");
    ASSERT_NE(Manager()->FindEffectByName("Long"), nullptr);
    EXPECT_EQ(Manager()->FindEffectByName("Long")->GetTechniqueCount(), 1);
    for (const char* name : { "big0.xml", "big3.xml", "long.xml" })
        EXPECT_EQ(log.Count(std::string("effect file ") + name + " has more than 16 textures in its condition"), 1u)
            << log.Text().substr(0, 2000);
}

// Every effect file's header is read by an XML reader that makes a node of
// some seventy bytes for each element, attribute and text: a 4 MiB file of
// empty elements held 73 MB while its header was read, whether its effect
// was ever chosen or not. A text that could make more nodes than an effect
// document may hold is left out before that reader, said naming the file;
// one at the effect reader's own bound is still chosen and read.
TEST_F(EffectManagerTest, HeadersOfManyNodesAreLeftOutBeforeTheReader)
{
    const std::string head = "<Effect><Name>Many</Name><Technique><Name>T</Name><Pass/></Technique>";
    const char* const pieces[] = { "<a/>", "<a b='1' c='2' d='3'/>", "<b>x</b>y", "<lua>a=b</lua>" };
    for (const char* piece : pieces) {
        SCOPED_TRACE(piece);
        EffectManager::DestroyInstance();
        std::string text = head;
        while (text.size() < (size_t(4) << 20) - 64)
            text += piece;
        Write("many.xml", text + "</Effect>");
        std::string().swap(text);
        ExpectLeftOutBeforeTheHeaderReader("many.xml", "Many");
    }
    EffectManager::DestroyInstance();
    std::string text = head;
    size_t nodes = 7;
    for (; nodes + 1 < EffectFileParser::MaxNodes; nodes += 2)
        text += "<a b='1'/>";
    Write("many.xml", text + "</Effect>");
    LogCapture log;
    EXPECT_EQ(Find({}, "Many"), "Many") << log.Text().substr(0, 2000);
    ASSERT_NE(Manager()->FindEffectByName("Many"), nullptr);
    EXPECT_EQ(Manager()->FindEffectByName("Many")->GetTechniqueCount(), 1);
}

// Byte totals did not bound the XML readers' work, which goes by nodes: 64
// files of 1 MB of empty elements, within the texts' byte total, took 24 s
// of processor time at start (their headers, then their effects). All effect
// files' texts share a total of nodes too; each file past it is left out
// with a line naming it, and the ones before it still serve.
TEST_F(EffectManagerTest, EffectFilesShareATotalOfNodes)
{
    // As many nodes as one document may hold, to within a few.
    const size_t bigNodes = EffectFileParser::MaxNodes - 16;
    std::string big = "<Effect><Name>Big</Name></Effect>";
    big.reserve(big.size() + 4 * bigNodes);
    for (size_t i = 0; i < bigNodes; ++i)
        big += "<a/>";
    Write("big.xml", big);
    std::string().swap(big);
    const size_t links = 20;
    char name[32];
    for (size_t i = 0; i < links; ++i) {
        std::snprintf(name, sizeof name, "link%02zu.xml", i);
        std::filesystem::create_symlink(folder / "big.xml", folder / name);
    }
    Write("a_good.xml", Header("Good", {}));
    // Far within the bytes all effect texts may come to.
    ASSERT_LT((links + 1) * 4 * bigNodes, EffectFile::MaxAllEffectTextBytes);
    const size_t fitting = EffectFile::MaxAllEffectNodes / (bigNodes + 8);
    ASSERT_EQ(fitting, EffectFile::MaxAllEffectNodes / bigNodes);
    ASSERT_LT(fitting, links);
    LogCapture log;
    EXPECT_EQ(Find({}, "Good"), "Good");
    EXPECT_EQ(log.Count("all effect files may hold together"), links + 1 - fitting) << log.Text().substr(0, 3000);
    std::snprintf(name, sizeof name, "link%02zu.xml", fitting - 1);
    EXPECT_NE(log.Text().find(std::string("effect file ") + name + " could hold"), std::string::npos)
        << log.Text().substr(0, 3000);
    EXPECT_NE(Manager()->FindEffectByName("Big"), nullptr);
    EXPECT_EQ(Manager()->FindEffectByName("Good")->GetTechniqueCount(), 1);
}

// The header's XML reader reads a file in UTF-16 or UTF-32 as well, by its
// byte order mark or its first '<'. Counted byte by byte, a big-endian
// UTF-16 text of elements named by a character whose first byte is '/',
// each followed by a text whose first byte is '<', looked like none at all
// and made 840,000 nodes of 4 MiB (47 MB while read). Each width and byte
// order is counted character by character and left out alike. (The effect
// reader takes no such text: it reads one byte a character.)
TEST_F(EffectManagerTest, HeadersInEveryEncodingAreCountedByTheirCharacters)
{
    struct Encoding {
        const char* name;
        size_t width;
        bool bigEndian;
        std::string mark;
    };
    const Encoding encodings[] = {
        { "UTF-16BE", 2, true, "\xFE\xFF" },
        { "UTF-16BE without a mark", 2, true, "" },
        { "UTF-16LE", 2, false, "\xFF\xFE" },
        { "UTF-32BE", 4, true, std::string("\0\0\xFE\xFF", 4) },
        { "UTF-32LE", 4, false, std::string("\xFF\xFE\0\0", 4) },
    };
    const auto encode = [](const Encoding& encoding, const std::u32string& text) {
        std::string bytes = encoding.mark;
        for (const char32_t c : text)
            for (size_t b = 0; b < encoding.width; ++b) {
                const size_t shift = 8 * (encoding.bigEndian ? encoding.width - 1 - b : b);
                bytes += char((c >> shift) & 0xFF);
            }
        return bytes;
    };
    const std::u32string head = U"<Effect><Name>Wide</Name><Technique><Name>T</Name><Pass/></Technique>";
    for (const Encoding& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        EffectManager::DestroyInstance();
        std::u32string text = head;
        while ((text.size() + 16) * encoding.width < (size_t(4) << 20))
            text += U"<\u2F41/>\u3C2F";
        Write("wide.xml", encode(encoding, text + U"</Effect>"));
        std::u32string().swap(text);
        ExpectLeftOutBeforeTheHeaderReader("wide.xml", "Wide");
    }
}

// What a choice depends on changes: re-read files, the material set name,
// files loaded again. The same pattern then chooses afresh.
TEST_F(EffectManagerTest, RememberedChoicesFollowReloadsAndTheMaterialSetName)
{
    Write("a.xml", Header("Alpha", {}));
    Write("b.xml", Header("Beta", {}));
    Write("c.xml", Header("Night.Alpha", {}));
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : { "a.xml", "b.xml", "c.xml" })
        std::filesystem::last_write_time(folder / name, old);
    auto file = [&](const std::vector<std::string>& maps, const char* pattern) {
        Effect* effect = Manager()->FindEffect(maps, pattern);
        return effect ? effect->GetFileName() : std::string("-");
    };
    EXPECT_EQ(file({}, "Alpha"), "a.xml");
    EXPECT_EQ(file({}, "A.*"), "a.xml");
    EXPECT_EQ(file({}, "Gone"), "-");
    EXPECT_EQ(Manager()->FindEffectByName("Alpha")->GetFileName(), "a.xml");

    Write("a.xml", Header("Gone", {}));
    Write("b.xml", Header("Alpha", {}));
    Manager()->UpdateEffectFiles();
    EXPECT_EQ(file({}, "Alpha"), "b.xml");
    EXPECT_EQ(file({}, "A.*"), "b.xml");
    EXPECT_EQ(file({}, "Gone"), "a.xml");
    EXPECT_EQ(Manager()->FindEffectByName("Alpha")->GetFileName(), "b.xml");

    Manager()->SetMaterialSetName("Night");
    EXPECT_EQ(file({}, "Alpha"), "c.xml");
    EXPECT_EQ(file({}, "A.*"), "c.xml");
    EXPECT_EQ(Manager()->FindEffectByName("Alpha")->GetFileName(), "c.xml");

    Write("d.xml", Header("Delta", {}));
    EXPECT_EQ(file({}, "Delta"), "-");
    EXPECT_EQ(file({}, "D.*"), "-");
    Manager()->LoadEffectFiles();
    EXPECT_EQ(file({}, "Delta"), "d.xml");
    EXPECT_EQ(file({}, "D.*"), "d.xml");
    EXPECT_EQ(Manager()->FindEffectByName("Delta")->GetFileName(), "d.xml");
}

TEST_F(EffectManagerTest, ObserversFindOrMakeTheManager)
{
    EffectManager::DestroyInstance();
    std::vector<std::string> heard;
    {
        // The first observer makes the manager over the main storage.
        Observer observer(heard, "o");
        ASSERT_NE(EffectManager::GetInstanceIfCreated(), nullptr);
        EXPECT_EQ(EffectManager::GetInstanceIfCreated()->GetObservers().size(), 1u);
        EffectManager::DestroyInstance();
    }
    // Leaving after the manager went makes no new one.
    EXPECT_EQ(EffectManager::GetInstanceIfCreated(), nullptr);
}

// Observers leave in any order and some come back (a scene binding its
// tuning goes to the end); those left are told in the order they came, and
// one removed by another while they are told is not told.
TEST_F(EffectManagerTest, ObserversKeepTheirOrderWhateverLeaves)
{
    std::vector<std::string> heard;
    std::vector<std::unique_ptr<Observer>> observers;
    for (int i = 0; i < 12; ++i)
        observers.push_back(std::make_unique<Observer>(heard, std::to_string(i)));
    struct Step {
        std::vector<int> leave;
        std::vector<int> moveToEnd;
        std::string told;
    };
    const Step steps[] = {
        { {}, {}, "0 1 2 3 4 5 6 7 8 9 10 11" },
        { { 0, 2, 4 }, {}, "1 3 5 6 7 8 9 10 11" },
        // More gaps than observers: the list is closed up.
        { { 5, 6, 7, 9, 11 }, { 1 }, "3 8 10 1" },
        { { 3 }, { 8, 3 }, "10 1 8" },
        { { 10, 1, 8 }, {}, "" },
    };
    EffectManager* manager = Manager();
    for (const Step& step : steps) {
        for (int i : step.leave)
            observers[size_t(i)].reset();
        for (int i : step.moveToEnd)
            if (observers[size_t(i)]) {
                manager->RemoveObserver(observers[size_t(i)].get());
                manager->AddObserver(observers[size_t(i)].get());
            }
        heard.clear();
        manager->NotifyObservers(std::weak_ptr<Effect>());
        std::string told;
        for (const std::string& h : heard)
            told += (told.empty() ? "" : " ") + h.substr(0, h.find(':'));
        EXPECT_EQ(told, step.told);
        EXPECT_EQ(manager->GetObservers().size(), heard.size());
    }

    class Remover : public EffectUpdateObserver {
    public:
        void OnEffectUpdated(std::weak_ptr<Effect>) override { victim.reset(); }
        std::unique_ptr<Observer> victim;
    };
    Remover remover;
    remover.victim = std::make_unique<Observer>(heard, "victim");
    Observer after(heard, "after");
    heard.clear();
    manager->NotifyObservers(std::weak_ptr<Effect>());
    EXPECT_EQ(heard, std::vector<std::string> { "after:?" });
}

TEST_F(EffectManagerTest, CompiledEffectCacheKeysOnFileAndValues)
{
    Effect compiled;
    compiled.SetName("Variant");
    Manager()->AddCompiledEffect("m.xml", { { "A", 1 }, { "B", 2 } }, compiled);
    ASSERT_NE(Manager()->FindCompiledEffect("m.xml", { { "A", 1 }, { "B", 2 } }), nullptr);
    EXPECT_EQ(Manager()->FindCompiledEffect("m.xml", { { "A", 1 }, { "B", 2 } })->GetName(), "Variant");
    EXPECT_EQ(Manager()->FindCompiledEffect("m.xml", { { "A", 1 }, { "B", 3 } }), nullptr);
    EXPECT_EQ(Manager()->FindCompiledEffect("n.xml", { { "A", 1 }, { "B", 2 } }), nullptr);
    EXPECT_EQ(Manager()->FindCompiledEffect("m.xml", {}), nullptr);
}

// ---- meta effects ----

const char kMeta[] = R"~(<Effect>
<Name>MatDiffMixTest</Name>
<Condition><Texture>Diffuse</Texture><Texture Type="2D">Diffuse2</Texture></Condition>
<Technique><Name>Mix</Name><Pass>
<lua>
if Variable.MatDiffMixType == 1 then
  print('<RenderState State="AlphaBlendEnable" Value="True"/>')
else
  print('<RenderState State="AlphaBlendEnable" Value="False"/>')
end
for i = 0, Variable.MatDiffMixIndex do print('<Stage><TextureStageState State="ColorOp" Value="Add"/></Stage>') end
</lua>
</Pass></Technique></Effect>)~";

TEST_F(EffectManagerTest, MetaEffectsCompileOneVariantPerSetOfValues)
{
    Write("mix.xml", kMeta);
    Effect* loaded = Manager()->FindEffect({ "Diffuse2", "Diffuse" }, "MatDiffMix.*");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsMetaEffect());
    EXPECT_FALSE(loaded->IsCompiled());
    EXPECT_EQ(loaded->GetName(), "MatDiffMixTest");
    EXPECT_EQ(loaded->GetCondition().size(), 2u);
    EXPECT_EQ(loaded->GetTechniqueCount(), 0);

    // What a material does: evaluate with its statics until no new name is
    // read, then compile its own copy unless the cache holds one.
    Effect copy = *loaded;
    StaticVariableMap statics;
    std::map<std::string, int> values;
    int type = 1, index = 2;
    SetLuaTextName(copy.GetName());
    for (;;) {
        const std::set<std::string> unknown = copy.GetMetaText().Update(statics);
        if (unknown.empty())
            break;
        for (const std::string& name : unknown)
            statics[name] = name == "MatDiffMixType" ? &type : &index;
    }
    for (const auto& [name, value] : statics)
        values[name] = *value;
    ASSERT_EQ(Manager()->FindCompiledEffect("mix.xml", values), nullptr);
    copy.CompileMetaEffect();
    Manager()->AddCompiledEffect("mix.xml", values, copy);
    EXPECT_TRUE(copy.IsCompiled());
    ASSERT_EQ(copy.GetTechniqueCount(), 1);
    const Pass& pass = copy.GetTechnique(0).GetPass(0);
    EXPECT_EQ(*pass.GetRenderStates()[0].value->GetDWORD(), 1u);
    EXPECT_EQ(pass.GetTextureStageStates().size(), 3u);
    Effect* cached = Manager()->FindCompiledEffect("mix.xml", values);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->GetTechnique(0).GetPass(0).GetTextureStageStates().size(), 3u);
    // Compiling again parses the same result again.
    copy.CompileMetaEffect();
    EXPECT_EQ(copy.GetTechniqueCount(), 1);
    // The manager's own effect stays unevaluated.
    EXPECT_FALSE(loaded->GetMetaText().IsUpdated());

    LogCapture log;
    MakeMetaEffectWithoutStaticVariables(loaded);
    EXPECT_TRUE(log.Contains("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"));
    EXPECT_TRUE(loaded->IsCompiled());
    EXPECT_EQ(loaded->GetTechnique(0).GetPass(0).GetTextureStageStates().size(), 1u);
}

struct BlockCase {
    const char* name;
    const char* text;
    const char* effectName;
    size_t conditions;
    const char* logged; // empty: nothing
};

const BlockCase kBlockCases[] = {
    { "OneLine", "<Effect><Name>N</Name><Condition><Texture>Diffuse</Texture></Condition><lua></lua></Effect>", "N", 1,
        "" },
    { "ConditionOverLines", "<Effect><Name>N</Name><Condition>\n<Texture>Diffuse</Texture>\n</Condition><lua></lua>",
        "N", 0, "" },
    { "TwoConditions",
        "<Condition><Texture>A</Texture></Condition><Condition><Texture>B</Texture><Texture>C</Texture></Condition>"
        "<lua></lua>",
        "", 1, "Error: second Condition block in meta effect \n" },
    { "TwoNames", "<Name>First</Name><Name>Second</Name><lua></lua>", "First", 0, "" },
    { "NameOverLinesThenOnOne", "<Name>\nA\n</Name><Name>x\n<Name>B</Name><lua></lua>", "B", 0, "" },
    { "NoNameOnOneLine", "<Name>A\n</Name><Name>\n<Name>\n</Name><lua></lua>", "", 0, "" },
    { "NoLuaBlock", "<Effect><Name>Plain</Name><luax>print(1)</luax></Effect>", "", 0, "" },
};

class MetaBlockTest : public RecordingDeviceTest, public ::testing::WithParamInterface<BlockCase> { };

TEST_P(MetaBlockTest, ReadsNameAndConditionFromTheRawText)
{
    const BlockCase& c = GetParam();
    Effect effect;
    LogCapture log;
    const bool meta = effect.LoadMetaEffect(c.text, std::strlen(c.text));
    EXPECT_EQ(meta, std::string(c.name) != "NoLuaBlock");
    EXPECT_EQ(effect.GetName(), c.effectName);
    EXPECT_EQ(effect.GetCondition().size(), c.conditions);
    if (std::strlen(c.logged))
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    else
        EXPECT_EQ(log.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Blocks, MetaBlockTest, ::testing::ValuesIn(kBlockCases),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// The name and the condition are the first blocks on one line: every
// opening was searched to the next closing, so 4 MiB of openings each
// followed by a line break were searched to the far end for each (256 KiB
// took 4.4 s, 4 MiB some twenty minutes). The text is walked once.
TEST(MetaBlockSearchTest, OpeningsEachBeforeALineBreakAreWalkedOnce)
{
    std::string text;
    while (text.size() < (size_t(4) << 20))
        text += "<Name>\n<Condition>\r";
    text += "<Name>Big</Name><Condition><Texture>Diffuse</Texture></Condition><lua></lua>";
    Effect effect;
    ASSERT_TRUE(effect.LoadMetaEffect(text.data(), text.size()));
    EXPECT_EQ(effect.GetName(), "Big");
    EXPECT_EQ(effect.GetCondition().size(), 1u);
}

TEST_F(EffectManagerTest, SelectValidTechniqueSkipsWhatTheDeviceRefuses)
{
    Effect effect;
    effect.SetName("Fx");
    Technique refused;
    refused.SetName("Refused");
    Pass pass;
    pass.AddTextureStageState(0, D3DTSS_COLOROP, 99, nullptr);
    refused.AddPass(pass);
    effect.AddTechnique(refused);
    Technique accepted;
    accepted.SetName("Accepted");
    accepted.AddPass(Pass());
    effect.AddTechnique(accepted);
    EXPECT_EQ(effect.SelectValidTechnique().GetTechniqueName(), "Accepted");
    EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));

    Effect none;
    none.SetName("Empty");
    LogCapture log;
    Technique& empty = none.SelectValidTechnique();
    EXPECT_EQ(empty.GetPassCount(), 0);
    EXPECT_TRUE(log.Contains("Error: Can't find valid technique in effect Empty\n"));
}

// ---- bad effect files ----

struct BadFileCase {
    const char* name;
    const char* text;
    const char* logged;
};

const BadFileCase kBadFiles[] = {
    { "UnknownState",
        "<Effect><Name>Bad</Name><Technique><Pass><RenderState State='Shiny' Value='True'/></Pass></Technique>"
        "</Effect>",
        "Messages on load effect file bad.xml:\n" },
    { "UnknownValue",
        "<Effect><Name>Bad</Name><Technique><Pass><RenderState State='CullMode' Value='Both'/></Pass></Technique>"
        "</Effect>",
        "Error: Find: Both; expected: CCW, CW, NONE.\n" },
    { "WrongConstantType",
        "<Effect><Name>Bad</Name><Technique><Pass><VertexShaderConstant Type='Float3' Value='Variable:X'/></Pass>"
        "</Technique></Effect>",
        "Error in VertexShaderConstant->Type: Find Float3;" },
    { "BrokenXml", "<Effect><Name>Bad</Name><Technique><Pass><RenderState State='ZEnable' Value=", "" },
    { "ShaderDoesNotAssemble",
        "<Effect><Name>Bad</Name><Technique><Pass><PixelShader><Code>ps_2_0\nnonsense r0\n</Code></PixelShader>"
        "</Pass></Technique></Effect>",
        "Error in pixel shader: \n" },
    { "LuaError", "<Effect><Name>Bad</Name><lua>error('broken block')</lua></Effect>",
        "Error CLuaMetaText::Update in block 0 of the meta effect 'Bad' of bad.xml:\n" },
    { "LuaLogs", "<Effect><Name>Bad</Name><lua>PrintToLog('said')</lua></Effect>", "bad.xml(0) - said" },
    { "RunawayLua", "<Effect><Name>Bad</Name><lua>while true do end</lua></Effect>", "instruction limit" },
    // A chunk whose parse would take 100 s in one call.
    { "LuaLoadsALongParse",
        "<Effect><Name>Bad</Name><lua>print(load('x = a' .. string.rep(' or a', 2e5)))</lua></Effect>",
        "instruction limit" },
    { "LuaReachesForFiles", "<Effect><Name>Bad</Name><lua>io.open('x', 'w')</lua></Effect>",
        "Error CLuaMetaText::Update in block 0 of the meta effect 'Bad' of bad.xml:\n" },
    { "Empty", "", "" },
    { "Binary", "\x01\x02\xff<Effect", "" },
};

class BadEffectFileTest : public EffectManagerTest, public ::testing::WithParamInterface<BadFileCase> { };

TEST_P(BadEffectFileTest, LogsWithTheFileNameAndLeavesTheProgramWhole)
{
    Write("good.xml", Header("Good", {}));
    Write("bad.xml", GetParam().text);
    LogCapture log;
    Effect* effect = Manager()->FindEffect({}, "Bad");
    if (effect && effect->IsMetaEffect())
        MakeMetaEffectWithoutStaticVariables(effect);
    if (std::strlen(GetParam().logged)) {
        EXPECT_TRUE(log.Contains(GetParam().logged)) << log.Text();
    }
    if (effect && !effect->IsMetaEffect() && std::strlen(GetParam().logged)) {
        EXPECT_TRUE(log.Contains("Messages on load effect file bad.xml:\n")) << log.Text();
    }
    if (effect && effect->IsMetaEffect()) {
        EXPECT_TRUE(log.Contains("bad.xml")) << log.Text();
    }
    Effect* good = Manager()->FindEffect({}, "Good");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->GetTechniqueCount(), 1);
    std::shared_ptr<Effect> direct = Manager()->LoadEffectFile("bad.xml");
    (void)direct;
}

INSTANTIATE_TEST_SUITE_P(Files, BadEffectFileTest, ::testing::ValuesIn(kBadFiles),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Texts that would take the recursive readers (the regular-expression
// matcher, the XML reader) past the stack are refused before they reach them.
TEST_F(EffectManagerTest, NamesAndNestingPastTheLimitsAreRefused)
{
    const std::string deep = [] {
        std::string t;
        for (int i = 0; i < 100000; ++i)
            t += "<a>";
        for (int i = 0; i < 100000; ++i)
            t += "</a>";
        return t;
    }();
    // The XML reader ends a processing instruction, a declaration or unknown
    // markup at its first '>', and a character reference at its first ';'.
    std::string deeper;
    for (int i = 0; i < 200000; ++i)
        deeper += "<a>";
    // The XML reader looks for each attribute among the element's others:
    // 200,000 of them (2 MB) took 150 s.
    std::string attributes;
    for (int i = 0; i < 20000; ++i)
        attributes += " a" + std::to_string(i) + "=''";
    const struct {
        const char* name;
        std::string text;
        const char* pattern; // nullptr: loaded by file name
        const char* logged;
    } rows[] = {
        { "LongName", "<Effect><Name>" + std::string(100000, 'B') + "</Name><Technique><Pass/></Technique></Effect>",
            "B*", "has a name of 100000 characters" },
        { "DeepDocument", "<Effect><Name>Bad</Name><Technique><Pass>" + deep + "</Pass></Technique></Effect>", "Bad",
            "nests elements 100003 levels deep" },
        { "DeepMetaText",
            "<Effect><Name>Bad</Name><Technique><Pass><lua>print(string.rep('<a>', 100000))</lua></Pass>"
            "</Technique></Effect>",
            "Bad", "nests elements" },
        { "DeepNameBlock", "<Effect><Name>" + deep + "</Name><lua></lua></Effect>", "", "Name block nests elements" },
        { "DeepBehindAnInstruction",
            "<Effect><Name>Bad</Name><Technique><Pass><?x >" + deeper + "?></Pass></Technique></Effect>", "Bad",
            "nests elements 200003 levels deep" },
        { "DeepBehindADeclaration", "<?xml >" + deeper, nullptr, "nests elements 200000 levels deep" },
        { "DeepBehindADoctype", "<!DOCTYPE [ <!x>" + deeper + "]>", nullptr, "nests elements 200000 levels deep" },
        { "DeepBehindAReferenceInAValue",
            "<Effect><Name>Bad</Name><Technique><Pass x=\"&#x\" y='x;\">" + deeper + "'></Pass></Technique></Effect>",
            "Bad", "nests elements 200003 levels deep" },
        { "ManyAttributes",
            "<Effect><Name>Bad</Name><Technique><Pass><RenderState" + attributes + "/></Pass></Technique></Effect>",
            "Bad", "has an element of 20000 attributes, more than 64: it is not read" },
        { "ManyAttributesFromAMetaText",
            "<Effect><Name>Bad</Name><Technique><Pass><lua>local t = {} for i = 1, 20000 do t[i] = 'a' .. i .. "
            "'=\"\"' end print('<RenderState ' .. table.concat(t, ' ') .. '/>')</lua></Pass></Technique></Effect>",
            "Bad", "has an element of 20000 attributes" },
        { "MetaTextPrintsTooMuch",
            "<Effect><Name>Bad</Name><Technique><Pass><lua>local s = string.rep('a', 2^21) "
            "for i = 1, 1000 do print(s) end</lua></Pass></Technique></Effect>",
            "Bad", "the meta effect 'Bad' of bad.xml comes to more than" },
        { "DeepMetaTextBehindAnInstruction",
            "<Effect><Name>Bad</Name><Technique><Pass><lua>print('<?x >' .. string.rep('<a>', 200000) .. '?>')"
            "</lua></Pass></Technique></Effect>",
            "Bad", "nests elements 200003 levels deep" },
    };
    Write("good.xml", Header("Good", {}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Write("bad.xml", row.text);
        LogCapture log;
        std::shared_ptr<Effect> loaded = row.pattern ? nullptr : Manager()->LoadEffectFile("bad.xml");
        Effect* effect = row.pattern ? Manager()->FindEffect({}, row.pattern) : loaded.get();
        if (effect && effect->IsMetaEffect())
            MakeMetaEffectWithoutStaticVariables(effect);
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text().substr(0, 2000);
        if (effect) {
            EXPECT_EQ(effect->GetTechniqueCount(), 0);
        }
        ASSERT_NE(Manager()->FindEffect({}, "Good"), nullptr);
        EffectManager::DestroyInstance();
    }
    LogCapture log;
    EXPECT_EQ(Manager()->FindEffect({}, std::string(100000, 'G').c_str()), nullptr);
    EXPECT_TRUE(log.Contains("an effect pattern of 100000 characters fits no effect"));
}

TEST_F(EffectManagerTest, LoadEffectFileGivesAnUnsharedEffect)
{
    Write("a.xml", Header("Alpha", { "Diffuse" }));
    std::shared_ptr<Effect> loaded = Manager()->LoadEffectFile("a.xml");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetName(), "Alpha");
    EXPECT_EQ(loaded->GetFileName(), "a.xml");
    EXPECT_NE(loaded.get(), Manager()->FindEffect({ "Diffuse" }, "Alpha"));
    std::shared_ptr<Effect> missing = Manager()->LoadEffectFile("missing.xml");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetName(), "");
    Write("notxml.xml", "<Other/>");
    EXPECT_EQ(Manager()->LoadEffectFile("notxml.xml"), nullptr);
}

} // namespace

namespace {

// Every effect file the content ships reads without a message, its shaders
// build on the device and its first technique validates; meta effects are
// compiled with every static variable they read at 0.
TEST_F(EffectManagerTest, ContentEffectFilesLoad)
{
    // The builds' bounds are the clock's: the shipped shaders took 38.7 s of
    // the manager's 40 (10.6 s of processor time) with three processes to
    // every core. Here they catch a hang only; the shaders' count is checked
    // below.
    struct RestoreBounds {
        ~RestoreBounds()
        {
            EffectManager::SetShaderBuildSecondsForTesting(EffectManager::MaxShaderBuildSeconds);
            EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(
                EffectFileParser::MaxShaderBuildSecondsPerDocument);
        }
    } restore;
    constexpr double kHangSeconds = 900;
    EffectManager::SetShaderBuildSecondsForTesting(kHangSeconds);
    EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(kHangSeconds);
    std::error_code error;
    size_t checked = 0;
    long long mostRun = 0;
    size_t mostTechniqueBytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(AEROLUME_CONTENT_SOURCE, error)) {
        if (entry.path().extension() != ".xml")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("<Effect") == std::string::npos)
            continue;
        SCOPED_TRACE(entry.path().string());
        storage.SetRoot(entry.path().parent_path().string() + "/");
        Effect effect;
        effect.GetMetaText().SetLuaHost(&Manager()->GetLuaContext());
        LogCapture log;
        if (effect.LoadMetaEffect(text.data(), text.size())) {
            StaticVariableMap statics;
            int zero = 0;
            for (;;) {
                const std::set<std::string> unknown = effect.GetMetaText().Update(statics);
                if (unknown.empty())
                    break;
                for (const std::string& name : unknown)
                    statics[name] = &zero;
            }
            effect.CompileMetaEffect();
            mostRun = std::max(mostRun, effect.GetMetaText().GetInstructionsRun());
        } else {
            EffectFileParser parser;
            EXPECT_TRUE(parser.ReadText(text.data(), text.size(), &effect));
            for (const std::string& message : parser.GetMessages())
                ADD_FAILURE() << message;
        }
        EXPECT_EQ(log.Text(), "");
        EXPECT_GT(effect.GetTechniqueCount(), 0);
        size_t techniqueBytes = 0;
        for (int i = 0; i < effect.GetTechniqueCount(); ++i)
            techniqueBytes += effect.GetTechnique(i).CopyBytes();
        mostTechniqueBytes = std::max(mostTechniqueBytes, techniqueBytes);
        if (effect.GetTechniqueCount() > 0) {
            EXPECT_EQ(&effect.SelectValidTechnique(), &effect.GetTechnique(0));
        }
        ++checked;
    }
    ASSERT_FALSE(error) << AEROLUME_CONTENT_SOURCE << ": " << error.message();
    // Every file of the effects folder is an effect file; meta effects
    // elsewhere in the content come on top.
    size_t shipped = 0;
    for (const auto& entry : std::filesystem::directory_iterator(AEROLUME_CONTENT_SOURCE "/effects"))
        shipped += entry.path().extension() == ".xml";
    EXPECT_GT(shipped, 0u);
    EXPECT_GE(checked, shipped);
    RecordProperty("EffectFiles", int(checked));
    // Every material of an effect runs its text: the shipped ones stay far
    // within what a text and its copies may run together (about 6,000
    // instructions counted, 20,000 to 35,000 with the processor time of
    // their loads and requires).
    RecordProperty("MostInstructionsOfAText", std::to_string(mostRun));
    // Every material copies its effect's techniques (the copy is bounded by
    // EffectFileParser::MaxTechniqueBytes).
    RecordProperty("MostTechniqueBytesOfAnEffect", std::to_string(mostTechniqueBytes));
    // The shipped shaders build far within what the builds of one manager
    // may take.
    RecordProperty("ShaderBuildSeconds", std::to_string(Manager()->GetShaderBuildSeconds()));
    RecordProperty("ShadersBuilt", int(Manager()->GetShadersBuilt()));
    EXPECT_LT(Manager()->GetShadersBuilt() * 4, EffectManager::MaxShaders);
    EXPECT_LT(mostRun * 200, MetaTextTotalInstructionLimit);
}

} // namespace

namespace {

// A disk storage that counts the files it opens and closes.
class CountingStorage : public Storage::IStorage {
public:
    explicit CountingStorage(const std::string& root)
        : disk(root)
    {
    }
    Storage::IStorageFile* Open(const char* name) override
    {
        Storage::IStorageFile* file = disk.Open(name);
        opened += file ? 1 : 0;
        return file;
    }
    void Close(Storage::IStorageFile* file) override
    {
        ++closed;
        disk.Close(file);
    }
    bool Enumerate(const char* pattern, std::vector<std::string>* names) override
    {
        return disk.Enumerate(pattern, names);
    }
    int64_t GetModificationTime(const char* name) override { return disk.GetModificationTime(name); }

    CDiskStorage disk;
    int opened = 0;
    int closed = 0;
};

// The list keeps each file's text, never the storage's open file: the
// storage that served it may be gone when the effect is chosen.
TEST_F(EffectManagerTest, EffectFilesAreClosedOnceRead)
{
    Write("a.xml", Header("Alpha", {}));
    Write("b.xml", Header("Beta", {}));
    CountingStorage counting(folder.string() + "/");
    EffectManager* manager = EffectManager::GetInstance(&counting);
    ASSERT_NE(manager->FindEffect({}, "Beta"), nullptr);
    EXPECT_EQ(counting.opened, 2);
    EXPECT_EQ(counting.closed, 2);
    ASSERT_NE(manager->FindEffect({}, "Alpha"), nullptr); // from the kept text
    EXPECT_EQ(counting.opened, 2);
    EffectManager::DestroyInstance();
    EXPECT_EQ(counting.closed, 2);
}

} // namespace

namespace {

// Effect files hold text outside ASCII only in comments, in UTF-8 (some
// with a byte-order mark) or in a single-byte Cyrillic code page.
TEST_F(EffectManagerTest, CommentsOutsideAsciiDoNotDisturb)
{
    Write("bom.xml",
        "\xEF\xBB\xBF<Effect><!-- \xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 --><Name>Bom</Name>"
        "<Condition><Texture>Diffuse</Texture></Condition><Technique><Pass/></Technique></Effect>");
    Write("cyr.xml",
        "<Effect><!-- \xD2\xE5\xEA\xF1\xF2 --><Name>Cyrillic</Name><Technique><Pass>"
        "<PixelShader><Code>ps_1_1\n; \xD2\xE5\xEA\xF1\xF2\nmov r0, c0\n</Code></PixelShader>"
        "</Pass></Technique></Effect>");
    LogCapture log;
    Effect* bom = Manager()->FindEffect({ "Diffuse" }, "Bom");
    ASSERT_NE(bom, nullptr);
    EXPECT_EQ(bom->GetTechniqueCount(), 1);
    Effect* cyrillic = Manager()->FindEffect({}, "Cyrillic");
    ASSERT_NE(cyrillic, nullptr);
    ASSERT_EQ(cyrillic->GetTechniqueCount(), 1);
    EXPECT_EQ(cyrillic->GetTechnique(0).GetPass(0).GetPixelShaders().size(), 1u);
    EXPECT_EQ(log.Text(), "");
}

} // namespace

namespace {

TEST_F(EffectManagerTest, TheApplicationsDestroyCallEndsTheManager)
{
    CEffectServices* previous = RegisterEffectServices(GetEffectManagerServices());
    ASSERT_NE(Manager(), nullptr);
    ScreensaverSeams::DestroyEffectManager();
    EXPECT_EQ(EffectManager::GetInstanceIfCreated(), nullptr);
    ScreensaverSeams::DestroyEffectManager(); // nothing left to end
    RegisterEffectServices(previous);
}

} // namespace

#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Mesh.h>
#include <Engine/RenderQueue.h>
#include <Engine/Scene.h>

#include <tga_files.h>

#include "Scene/ScenePackIO.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace {

struct Part final : RenderQueueObjectPart {
    Part(const char* n, int32_t g, float k)
        : name(n)
    {
        group = g;
        key = k;
    }
    void Render() override { }
    void PrepareSortKey() override { }
    const char* name;
};

TEST(RenderQueueOrder, OpaqueByBufferNearFirstThenTransparentFarFirst)
{
    Part nearA("nearA", 100001, 5.0f), farA("farA", 100001, 50.0f), firstBuffer("firstBuffer", 100000, 99.0f),
        transparentFar("transparentFar", 200000, -10.0f), transparentNear("transparentNear", 200000, -5.0f),
        meshOne("meshOne", 100001, 5.0001f);
    std::vector<RenderQueueObjectPart*> parts
        = { &transparentNear, &farA, &meshOne, &transparentFar, &nearA, &firstBuffer };
    std::sort(parts.begin(), parts.end(), CompareRenderQueueParts);
    std::vector<std::string> order;
    for (auto* p : parts)
        order.push_back(static_cast<Part*>(p)->name);
    EXPECT_EQ(order,
        (std::vector<std::string> { "firstBuffer", "nearA", "meshOne", "farA", "transparentFar", "transparentNear" }));
}

TEST(RenderQueueOrder, NotANumberIsNeverBefore)
{
    Part a("a", 100000, std::nanf("")), b("b", 100000, 1.0f);
    EXPECT_FALSE(CompareRenderQueueParts(&a, &b));
    EXPECT_FALSE(CompareRenderQueueParts(&b, &a));
}

// Scenes of bumpy meshes: the tangent frames they build at their first draw.
class RenderQueueDrawTest : public scene_test::SceneTest {
protected:
    // The bump effect, and the pack's material "Bumpy" drawn with it: its
    // bump map shows the pack's picture "ridges.tga", its diffuse map
    // `diffuse`, another picture of the pack unless it is the same.
    void AddBumpyMaterial(ScenePack::Scene& pack, const std::string& diffuse)
    {
        storage.files["BasicBump.xml"] = scene_test::BumpEffect();
        std::vector<std::pair<std::string, uint32_t>> pictures = { { "ridges.tga", 0xFF2680DAu } };
        if (diffuse != pictures[0].first)
            pictures.emplace_back(diffuse, 0xFFE0D0B0u);
        for (const auto& [name, colour] : pictures) {
            auto* image = pack.add_textureimage();
            image->set_name(name);
            image->set_data(testsupport::Tga32<std::string>(4, 4, std::vector<uint32_t>(16, colour)));
        }
        auto* bumpy = pack.add_material();
        scene_test::SetMaterial(bumpy, "Bumpy", 1, 1, 1);
        for (const char* type : { "Diffuse", "Bump" }) {
            auto* map = bumpy->add_texturemap();
            map->set_typename_(type);
            map->set_texcoordchannel(0);
            map->add_texture(type == std::string("Diffuse") ? diffuse : "ridges.tga");
        }
    }

    // A quad facing the eye; mirrored, the second triangle runs s the other
    // way, so that the seam splits two of its vertices.
    static std::vector<scene_test::PNT> QuadVertices(bool mirrored)
    {
        return { { 0, 0, 0, 0, -1, 0, 0, 0 }, { 1, 0, 0, 0, -1, 0, 1, 0 }, { 0, 0, 1, 0, -1, 0, 0, 1 },
            { -1, 0, 0, 0, -1, 0, mirrored ? 1.0f : -1.0f, 0 } };
    }
    static std::vector<uint16_t> QuadIndices(int repeats)
    {
        std::vector<uint16_t> indices;
        for (int r = 0; r < repeats; ++r)
            indices.insert(indices.end(), { 0, 2, 1, 0, 3, 2 });
        return indices;
    }

    // The pack `file`: `meshes` objects "Quad<i>" of one bumpy mesh each, and
    // a camera looking at them.
    void StoreQuads(const std::string& file, int meshes, const std::vector<scene_test::PNT>& vertices,
        const std::vector<uint16_t>& indices)
    {
        using namespace scene_test;
        ScenePack::Scene pack;
        AddBumpyMaterial(pack, "ridges.tga");
        for (int i = 0; i < meshes; ++i) {
            AddGeomObject(&pack, "Quad" + std::to_string(i), "", float(i) * 3 - 10, 20, 0, 0, "");
            auto* frame = pack.mutable_geomobject(pack.geomobject_size() - 1)->add_meshframe();
            frame->set_time(0);
            SetMeshData(frame->add_mesh(), vertices, indices, "Bumpy");
        }
        AddCamera(&pack, "Eye", 0, -50, 0);
        storage.files[file] = Serialize(pack);
    }
};

// A mesh whose technique reads tangents builds them at its first draw, which
// gives it new vertex and index buffers. Built while the queue draws, each
// mesh's new buffers made the pooled device buffer grow by a block and be
// written whole again, once per mesh: the first frame of a pack of many such
// meshes took time with the square of their count. The queue builds them all
// before it asks for any buffer, so each pool is made once, at its full size.
TEST_F(RenderQueueDrawTest, MeshesBuildTheirTangentsBeforeAnyBufferIsAskedFor)
{
    using namespace scene_test;
    ScenePack::Scene pack;
    AddBumpyMaterial(pack, "stone.tga");
    // 24 vertices of 32 bytes a box: a growth block of the pool holds some 200.
    constexpr int kBoxes = 2000;
    for (int i = 0; i < kBoxes; ++i)
        AddGeomObject(&pack, "Box" + std::to_string(i), "", float(i % 100) * 2.5f - 125, 200 + float(i / 100) * 3, 0,
            1.0f, "Bumpy");
    AddCamera(&pack, "Eye", 0, -50, 0);
    storage.files["boxes.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("boxes.SSS", nullptr);
    ASSERT_EQ(scene.GetObjects().size(), size_t(kBoxes) + 1);
    log->Clear();
    scene.Render();
    size_t built = 0;
    for (int i = 0; i < kBoxes; ++i)
        built += scene.FindGeomObject("Box" + std::to_string(i))->GetMesh(0)->AreTangentsBuilt();
    EXPECT_EQ(built, size_t(kBoxes));
    const size_t vertexBuffers = log->Count("CreateVertexBuffer"), indexBuffers = log->Count("CreateIndexBuffer");
    // The boxes' vertices and their tangents: two pools.
    EXPECT_LE(vertexBuffers, 2u);
    EXPECT_LE(indexBuffers, 1u);
}

// The tangent frames a mesh builds at its first draw hold some three times
// its indices' bytes and more as its vertices split: a pack within its byte
// limit made the program hold gigabytes more in its first frame. The scene
// charges them before they are built; those past its bound are not built
// (one line names the file), and their meshes draw as they were loaded.
struct TangentBoundCase {
    const char* name;
    int meshes; // objects of one mesh each
    bool mirrored; // 4 vertices whose seam splits two of them, else 4 vertices of one frame
    int repeats; // of each mesh's triangles
    // The bound: frames of so many whole meshes, and of so many split vertices more.
    int wholeMeshes;
    int splitVertices;
    int built;
};

void PrintTo(const TangentBoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class TangentBound : public RenderQueueDrawTest, public ::testing::WithParamInterface<TangentBoundCase> { };

TEST_P(TangentBound, FramesPastTheSceneBoundAreNotBuilt)
{
    using namespace scene_test;
    const TangentBoundCase& c = GetParam();
    const std::vector<PNT> vertices = QuadVertices(c.mirrored);
    const std::vector<uint16_t> indices = QuadIndices(c.repeats);
    StoreQuads("quads.SSS", c.meshes, vertices, indices);
    Scene scene(device);
    scene.Load("quads.SSS", nullptr);
    const size_t whole = Mesh::TangentFrameBytes(indices.size(), vertices.size(), sizeof(PNT));
    const size_t perVertex = Mesh::TangentFrameBytes(0, 1, sizeof(PNT)) - Mesh::TangentFrameBytes(0, 0, sizeof(PNT));
    const size_t bound = size_t(c.wholeMeshes) * whole + size_t(c.splitVertices) * perVertex;
    scene.SetTangentByteBound(bound);
    LogCapture capture;
    scene.Render();
    scene.Render();
    EXPECT_LE(scene.GetTangentBytes(), bound);
    int built = 0;
    for (int i = 0; i < c.meshes; ++i) {
        const Mesh* mesh = scene.FindGeomObject("Quad" + std::to_string(i))->GetMesh(0);
        EXPECT_TRUE(mesh->AreTangentsBuilt()) << i; // tried once
        if (mesh->GetTangentBuffer(false)) {
            ++built;
            continue;
        }
        // Refused: drawn from what was loaded.
        EXPECT_EQ(mesh->GetVertexCount32(), vertices.size()) << i;
        EXPECT_EQ(mesh->GetIndexCount(), indices.size()) << i;
    }
    EXPECT_EQ(built, c.built);
    const std::string line = "of quads.SSS gets no tangents: its tangent frames";
    EXPECT_EQ(capture.Count(line), c.built < c.meshes ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Scene, TangentBound,
    ::testing::Values(TangentBoundCase { "ManyIndices", 6, false, 2000, 3, 0, 3 },
        TangentBoundCase { "SplitsPastTheBound", 1, true, 1, 1, 1, 0 },
        TangentBoundCase { "SplitsWithinTheBound", 1, true, 1, 1, 2, 1 },
        TangentBoundCase { "AllWithin", 4, true, 50, 4, 8, 4 }),
    [](const ::testing::TestParamInfo<TangentBoundCase>& info) { return std::string(info.param.name); });

// Each scene's tangent frames are bounded, and the player holds four scenes:
// the frames of all the scenes alive are bounded together. A mesh past that
// total draws as it was loaded, with a line naming it; a scene that goes
// gives its bytes back.
TEST_F(RenderQueueDrawTest, TheTangentFramesOfAllScenesAreBoundedTogether)
{
    const std::vector<scene_test::PNT> vertices = QuadVertices(false);
    const std::vector<uint16_t> indices = QuadIndices(1);
    StoreQuads("quads.SSS", 1, vertices, indices);
    const size_t whole = Mesh::TangentFrameBytes(indices.size(), vertices.size(), sizeof(scene_test::PNT));
    auto others = std::make_unique<Scene>(device);
    // The other scenes hold all but fewer bytes than the quad's frames take.
    const uint64_t room = kMaxProgramTangentBytes - Scene::GetProgramTangentBytes();
    ASSERT_GT(room, whole);
    ASSERT_TRUE(others->ChargeTangentFrames(size_t(room - whole + 1), "others", 0));
    {
        Scene scene(device);
        scene.Load("quads.SSS", nullptr);
        test_support::LogCapture capture;
        scene.Render();
        const Mesh* mesh = scene.FindGeomObject("Quad0")->GetMesh(0);
        EXPECT_TRUE(mesh->AreTangentsBuilt()); // tried once
        EXPECT_EQ(mesh->GetTangentBuffer(false), nullptr);
        EXPECT_EQ(scene.GetTangentBytes(), 0u);
        EXPECT_EQ(capture.Count("ERROR: mesh 0 of object Quad0 of quads.SSS gets no tangents: its tangent frames ("
                      + std::to_string(whole) + " bytes) would take what the tangent frames of all scenes hold past "
                      + std::to_string(kMaxProgramTangentBytes >> 20) + " MiB\n"),
            1u)
            << capture.Text().substr(0, 2000);
    }
    others.reset();
    Scene later(device);
    later.Load("quads.SSS", nullptr);
    later.Render();
    EXPECT_NE(later.FindGeomObject("Quad0")->GetMesh(0)->GetTangentBuffer(false), nullptr);
    EXPECT_EQ(later.GetTangentBytes(), whole);
    EXPECT_EQ(Scene::GetProgramTangentBytes(), whole);
}

// Light culling leaves out the lights out of an object's reach when every
// one of its meshes is lit a pass per light. Each mesh drawn asked that of
// every mesh of its object: an object of 32,768 meshes (a pack of 263 KB)
// took 8 s a frame. It is asked once an object a draw, and its answer holds.
class LightCullingDrawTest : public RenderQueueDrawTest {
protected:
    // An object of `meshes` triangles, those from `plainFrom` on of a
    // material not lit per light, and a light far out of its reach.
    size_t DrawAndCountLightsSwitchedOff(int meshes, int plainFrom)
    {
        using namespace scene_test;
        storage.files["PerLight.xml"] = "<Effect><Name>PerLight</Name><Condition/><Technique><Name>OmniPass</Name>"
                                        "<Pass/></Technique></Effect>";
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Lit", 1, 1, 1);
        SetMaterial(pack.add_material(), "Plain", 1, 1, 1);
        auto* light = pack.add_light();
        SetObject(light->mutable_object(), "Far", "", 0, 5000, 0);
        light->set_type(ScenePack::Light::POINT);
        SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
        SetColor(light->mutable_specular(), 1, 1, 1, 1);
        SetColor(light->mutable_ambient(), 0, 0, 0, 1);
        light->set_range(10);
        auto* g = pack.add_geomobject();
        SetObject(g->mutable_object(), "Many", "", 0, 50, 0);
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        for (int i = 0; i < meshes; ++i)
            SetMeshData(frame->add_mesh(),
                { { 0, 0, 0, 0, -1, 0, 0, 0 }, { 1, 0, 0, 0, -1, 0, 1, 0 }, { 0, 0, 1, 0, -1, 0, 0, 1 } }, { 0, 1, 2 },
                i < plainFrom ? "Lit" : "Plain");
        AddCamera(&pack, "Eye", 0, -50, 0);
        storage.files["many.SSS"] = Serialize(pack);
        Scene scene(device);
        scene.Load("many.SSS", nullptr);
        scene.FindMaterial("Lit")->SetEffectName("PerLight");
        EXPECT_EQ(scene.GetObjects().size(), 3u);
        log->Clear();
        scene.Render();
        return log->Count("LightEnable");
    }
};

TEST_F(LightCullingDrawTest, LightsOutOfReachAreLeftOutOnlyWhenEveryMeshIsLitPerLight)
{
    const size_t plain = DrawAndCountLightsSwitchedOff(2, 1);
    EXPECT_GE(DrawAndCountLightsSwitchedOff(2, 2), plain + 4);
    // The light goes off and on again about each mesh drawn.
    constexpr int kMany = 32768; // the most meshes a scene holds
    const size_t many = DrawAndCountLightsSwitchedOff(kMany, kMany);
    EXPECT_GE(many, plain + 2 * kMany);
    EXPECT_LE(many, plain + 2 * kMany + 2);
}

// Only the lights holding one of the device's eight slots this frame light a
// mesh, so only they are culled. Every light of the scene was looked at for
// every mesh drawn: 256 lights and 16,000 meshes lit a pass per light took
// 0.28 s a frame against 0.08 s for 8 lights. A light left without a slot
// still named the slot it held last, and culling it or leaving an object out
// by it switched off the light that holds that slot now.
TEST_F(LightCullingDrawTest, OnlyLightsHoldingASlotAreCulled)
{
    using namespace scene_test;
    storage.files["PerLight.xml"] = "<Effect><Name>PerLight</Name><Condition/><Technique><Name>OmniPass</Name>"
                                    "<Pass/></Technique></Effect>";
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Lit", 1, 1, 1);
    // Lights A0-A7 reach the object; A8, the last in slot order, does not and
    // leaves it out.
    for (int i = 0; i < 9; ++i) {
        auto* light = pack.add_light();
        SetObject(light->mutable_object(), "A" + std::to_string(i), "", 0, i < 8 ? 50.0f : 5000.0f, 0);
        light->set_type(ScenePack::Light::POINT);
        SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
        SetColor(light->mutable_specular(), 1, 1, 1, 1);
        SetColor(light->mutable_ambient(), 0, 0, 0, 1);
        light->set_range(i < 8 ? 1000.0f : 10.0f);
    }
    pack.mutable_light(8)->add_excludedobject("Box");
    AddGeomObject(&pack, "Box", "", 0, 50, 0, 1.0f, "Lit");
    AddCamera(&pack, "Eye", 0, -50, 0);
    storage.files["slots.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("slots.SSS", nullptr);
    scene.FindMaterial("Lit")->SetEffectName("PerLight");
    // With A0-A4 off, A8 takes slot 3; with them on again, A3 takes it and
    // A8 is left without one.
    for (int i = 0; i < 5; ++i)
        scene.FindLight("A" + std::to_string(i))->Disable();
    scene.Render();
    ASSERT_EQ(scene.FindLight("A8")->GetSlotIndex(), 3);
    for (int i = 0; i < 5; ++i)
        scene.FindLight("A" + std::to_string(i))->Enable();
    log->Clear();
    scene.Render();
    // Once the slots are given out, the box draws under all eight.
    const auto& calls = log->Calls();
    const auto given
        = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) { return call.name == "SetLight"; });
    ASSERT_NE(given, calls.rend());
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 9u); // the ambient pass and a pass a light
    for (auto call = given.base(); call != calls.end(); ++call)
        if (call->name == "LightEnable") {
            EXPECT_NE(call->Arg(1), 0u) << "slot " << call->Arg(0) << " switched off";
        }
}

// An object keeps the lights leaving it out in address order, each once, and
// a draw looks up only the eight holding a slot in that list: going through
// the whole list for every mesh drawn cost 200 lights each leaving out 32,768
// objects (an 82 MB pack) 80 ms a frame more than the same pack without the
// lists. Lights leaving an object out still go off for its draw only.
TEST_F(LightCullingDrawTest, LightsLeavingOutAnObjectGoOffForItsDrawOnly)
{
    using namespace scene_test;
    constexpr int kLights = 40;
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Wood", 1, 1, 1);
    // Given in the order opposite to their addresses' the more likely.
    for (int i = kLights; i-- > 0;) {
        auto* light = pack.add_light();
        SetObject(light->mutable_object(), "L" + std::to_string(i), "", 0, 50, 10);
        light->set_type(ScenePack::Light::POINT);
        SetColor(light->mutable_diffuse(), 1, 1, 1, 1);
        SetColor(light->mutable_specular(), 1, 1, 1, 1);
        SetColor(light->mutable_ambient(), 0, 0, 0, 1);
        light->set_range(1000.0f);
        light->add_excludedobject("Left");
        if (i % 2)
            light->add_excludedobject("Half");
    }
    AddGeomObject(&pack, "Left", "", -2, 50, 0, 1.0f, "Wood");
    AddGeomObject(&pack, "Half", "", 0, 50, 0, 1.0f, "Wood");
    AddGeomObject(&pack, "Open", "", 2, 50, 0, 1.0f, "Wood");
    AddCamera(&pack, "Eye", 0, -50, 0);
    storage.files["left.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("left.SSS", nullptr);
    for (const char* name : { "Left", "Half" }) {
        const std::vector<Light*>& excluded = scene.FindGeomObject(name)->GetExcludedLights();
        EXPECT_EQ(excluded.size(), name == std::string("Left") ? size_t(kLights) : size_t(kLights / 2)) << name;
        EXPECT_TRUE(std::is_sorted(excluded.begin(), excluded.end(), std::less<>())) << name;
        EXPECT_EQ(std::adjacent_find(excluded.begin(), excluded.end()), excluded.end()) << name;
    }
    // However the lights are told.
    {
        GeomObject lone("Lone");
        Light a("A"), b("B");
        Light* low = std::min(&a, &b, std::less<>());
        Light* high = low == &a ? &b : &a;
        for (Light* light : { high, low, high })
            lone.AddExcludedLight(light);
        EXPECT_EQ(lone.GetExcludedLights(), (std::vector<Light*> { low, high }));
    }
    scene.Render();
    log->Clear();
    scene.Render();
    // Which of the slots are lit at each draw, in the order drawn.
    std::vector<unsigned> litAtDraws;
    unsigned lit = 0xFFu;
    for (const auto& call : log->Calls()) {
        if (call.name == "LightEnable" && call.Arg(0) < 8)
            lit = call.Arg(1) ? lit | (1u << call.Arg(0)) : lit & ~(1u << call.Arg(0));
        else if (call.name == "DrawIndexedPrimitive")
            litAtDraws.push_back(lit);
    }
    // The slot holders are the lights given first: every other one of them
    // leaves out "Half".
    unsigned halfLit = 0;
    const auto& active = static_cast<const LightSlotManager*>(manager->GetLightsOwner())->GetActiveLights();
    ASSERT_EQ(active.size(), 8u);
    for (unsigned slot = 0; slot < 8; ++slot) {
        const auto& list = scene.FindGeomObject("Half")->GetExcludedLights();
        if (std::find(list.begin(), list.end(), active[slot]) == list.end())
            halfLit |= 1u << slot;
    }
    std::vector<unsigned> expected = { 0u, halfLit, 0xFFu };
    std::sort(litAtDraws.begin(), litAtDraws.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(litAtDraws, expected);
}

} // namespace

// Opaque parts sort by vertex buffer in the groups below the transparent
// ones. A pack of a vertex format a mesh makes a buffer a mesh; loaded again
// and again, its buffers come back at new addresses. Each address once took
// an ordinal for good: a few loads gave ordinals past 100,000, so the opaque
// parts of every scene loaded later sorted among and after the transparent
// ones, and the ordinals kept growing.
TEST_F(RenderQueueDrawTest, OpaquePartsStayBeforeTransparentOnesOverManyLoads)
{
    using namespace scene_test;
    log->SetEnabled(false);
    ResetVertexBufferOrdinals();
    constexpr int kFormats = 32768;
    constexpr int32_t kTransparentGroup = 200000;
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "M", 1, 1, 1);
    auto* g = pack.add_geomobject();
    SetObject(g->mutable_object(), "Formats", "", 0, 50, 0);
    auto* frame = g->add_meshframe();
    frame->set_time(0);
    const uint16_t triangle[3] = { 0, 1, 2 };
    for (int i = 0; i < kFormats; ++i) {
        // Positions and eight texture coordinates of one to four floats each.
        DWORD fvf = D3DFVF_XYZ | D3DFVF_TEX8;
        UINT size = 12;
        for (int c = 0; c < 8; ++c) {
            const DWORD code = DWORD(i >> (2 * c)) & 3;
            fvf |= code << (16 + 2 * c);
            size += 4 * (code == D3DFVF_TEXTUREFORMAT1 ? 1 : code + 2);
        }
        auto* mesh = frame->add_mesh();
        mesh->set_materialname("M");
        mesh->set_vertexformat(int(fvf));
        mesh->set_numvertices(3);
        std::string vertices(size * 3, '\0');
        const float corners[9] = { 0, 0, 0, 1, 0, 0, 0, 0, 1 };
        for (int k = 0; k < 3; ++k)
            std::memcpy(&vertices[size_t(k) * size], &corners[k * 3], 12);
        mesh->set_vertices(vertices);
        mesh->set_numindices(3);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(triangle), sizeof(triangle)));
    }
    AddCamera(&pack, "Eye", 0, -50, 0);
    storage.files["formats.SSS"] = Serialize(pack);
    ScenePack::Scene small;
    SetMaterial(small.add_material(), "M", 1, 1, 1);
    AddGeomObject(&small, "Box", "", 0, 50, 0, 1.0f, "M");
    AddCamera(&small, "Eye", 0, -50, 0);
    storage.files["small.SSS"] = Serialize(small);

    for (int load = 0; load < 6; ++load) {
        Scene scene(device);
        scene.Load("formats.SSS", nullptr);
        ASSERT_EQ(scene.GetRenderQueue().GetSize(), size_t(kFormats));
        scene.Render();
        int32_t highest = 0;
        for (RenderQueueObjectPart* part : scene.GetRenderQueue().GetParts())
            highest = std::max(highest, part->group);
        EXPECT_LT(highest, kTransparentGroup) << "load " << load;
    }
    Scene scene(device);
    scene.Load("small.SSS", nullptr);
    scene.Render();
    ASSERT_EQ(scene.GetRenderQueue().GetSize(), 1u);
    const auto* box = static_cast<GeomObjectPart*>(scene.GetRenderQueue().GetParts()[0]);
    EXPECT_FALSE(box->IsTransparent());
    EXPECT_LT(box->GetGroup(), kTransparentGroup);
}

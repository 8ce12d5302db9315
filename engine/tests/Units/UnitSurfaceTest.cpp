#include "UnitsTestSupport.h"
#include "hostile_files.h"

#include <Engine/GeomObject.h>
#include <Engine/UnitSurface.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <unistd.h>

namespace {

using namespace units_test;

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutFloat(std::string& s, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(s, v);
}

std::string Header(float extent, float origin, int32_t w, int32_t h)
{
    std::string s;
    PutFloat(s, extent);
    PutFloat(s, extent);
    PutFloat(s, 1);
    PutFloat(s, 1);
    PutFloat(s, origin);
    PutFloat(s, origin);
    Put32(s, uint32_t(w));
    Put32(s, uint32_t(h));
    return s;
}

void Record(std::string& s, int32_t row, int32_t column, float z)
{
    Put32(s, uint32_t(row));
    Put32(s, uint32_t(column));
    PutFloat(s, 0);
    PutFloat(s, 0);
    PutFloat(s, z);
}

class UnitSurfaceTest : public UnitsSceneTest {
protected:
    GeomObject* Floor() { return scene->FindGeomObject("Floor"); }
};

TEST_F(UnitSurfaceTest, GeneratesOneNodePerRayHitAndRoundTripsThroughTheFile)
{
    LoadScene({}, 5.0f); // a 10 x 10 floor at height 0
    CUnitSurface surface;
    ASSERT_TRUE(surface.Generate(Floor(), 2, 2));
    ASSERT_TRUE(surface.IsActive());
    const RegularNet& net = surface.GetNet();
    EXPECT_FLOAT_EQ(net.GetCellSizeX(), 5.0f);
    EXPECT_FLOAT_EQ(net.GetCellSizeY(), 5.0f);
    int nodes = 0;
    for (int r = 0; r <= 2; ++r)
        for (int c = 0; c <= 2; ++c)
            if (const RegularNet::Node* node = net.GetNode(r, c)) {
                ++nodes;
                EXPECT_FLOAT_EQ(node->x, -5.0f + 5.0f * float(c));
                EXPECT_FLOAT_EQ(node->y, -5.0f + 5.0f * float(r));
                EXPECT_NEAR(node->z, 0.0f, 1e-5f);
            }
    EXPECT_EQ(nodes, 9);
    EXPECT_EQ(net.GetNode(1, 1)->links.size(), 8u);

    ASSERT_TRUE(surface.Save("UnitSurface.bin"));
    const std::string bytes = ReadFile("UnitSurface.bin");
    EXPECT_EQ(bytes.size(), 32u + 9u * 20u);

    storage.files["UnitSurface.bin"] = bytes;
    CUnitSurface loaded;
    ASSERT_TRUE(loaded.Load("UnitSurface.bin"));
    for (int r = 0; r <= 2; ++r)
        for (int c = 0; c <= 2; ++c) {
            const RegularNet::Node* a = net.GetNode(r, c);
            const RegularNet::Node* b = loaded.GetNet().GetNode(r, c);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(a->Position(), b->Position());
            EXPECT_EQ(a->links.size(), b->links.size());
        }
    EXPECT_FLOAT_EQ(loaded.GetNet().GetCellSizeX(), 5.0f);
}

TEST_F(UnitSurfaceTest, HeightOnATiltedPlaneFromEitherTriangle)
{
    ScenePack::Scene pack;
    SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
    auto* plane = pack.add_geomobject();
    SetObject(plane->mutable_object(), "Tilted");
    auto* frame = plane->add_meshframe();
    frame->set_time(0);
    FloorMesh(frame->add_mesh(), 10, 3, "Paint", 0.5f); // z = 3 + 0.5 x
    storage.files["tilt.SSS"] = Serialize(pack);
    scene = std::make_unique<Scene>(device);
    scene->Load("tilt.SSS", nullptr);

    CUnitSurface surface;
    ASSERT_TRUE(surface.Generate(scene->FindGeomObject("Tilted"), 4, 4));
    struct Case {
        float x, y;
    } cases[] = { { 1.0f, 0.5f }, { 0.5f, 4.0f }, { -7.3f, -2.2f }, { 9.9f, 9.9f }, { -9.9f, 3.0f } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        D3DXVECTOR3 out(0, 0, -100);
        ASSERT_TRUE(surface.GetHeight(c.x, c.y, out));
        EXPECT_NEAR(out.z, 3 + 0.5f * c.x, 1e-3f);
    }
    EXPECT_NEAR(surface.GetLowestHeight(), -2.0f, 1e-3f);
    EXPECT_NEAR(surface.GetHighestHeight(), 8.0f, 1e-3f);
}

TEST_F(UnitSurfaceTest, MissingCornersAndEdges)
{
    CUnitSurface surface;
    D3DXVECTOR3 untouched(1, 2, 3);
    EXPECT_TRUE(surface.GetHeight(0, 0, untouched)); // inactive: true, nothing written
    EXPECT_EQ(untouched, D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(surface.FindNodeAt(0, 0), nullptr);
    D3DXVECTOR3 anywhere(500, 500, 0);
    EXPECT_TRUE(surface.IsOnSurface(anywhere));
    scene_test::LogCapture log;
    EXPECT_FALSE(surface.Save("never.bin"));
    EXPECT_TRUE(log.Contains("Error while saving surface. Trying to save uninitialized surface.\n"));
    EXPECT_FALSE(std::ifstream("never.bin").good());

    RegularNet& net = surface.GetNet();
    net.Init(0, 0, 4, 4, 5, 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (!(r == 1 && c == 1))
                net.AddNode(r, c, 1.0f);
    surface.Finish();
    D3DXVECTOR3 out(7, 7, 7);
    EXPECT_FALSE(surface.GetHeight(0.5f, 0.5f, out)); // cell (0, 0) misses (1, 1)
    EXPECT_EQ(out, D3DXVECTOR3(7, 7, 7));
    EXPECT_TRUE(surface.GetHeight(2.5f, 2.5f, out));
    // Just beyond the last row: the neighbour probes find a node of it.
    const RegularNet::Node* node = surface.FindNodeAt(2.2f, 4.3f);
    ASSERT_NE(node, nullptr);
    EXPECT_FLOAT_EQ(node->y, 4.0f);
    D3DXVECTOR3 near(4.5f, 4.5f, 1);
    EXPECT_TRUE(surface.IsOnSurface(near));
    D3DXVECTOR3 far(40, 40, 1);
    EXPECT_FALSE(surface.IsOnSurface(far));
}

TEST_F(UnitSurfaceTest, GenerationWithoutAnObjectFails)
{
    CUnitSurface surface;
    scene_test::LogCapture log;
    EXPECT_FALSE(surface.Generate(nullptr, 2, 2));
    EXPECT_TRUE(log.Contains("Error while generating surface. Object to generate surface does not exist.\n"));
    EXPECT_FALSE(surface.IsActive());
}

TEST_F(UnitSurfaceTest, ObstaclesRemoveTheNodesTheyCover)
{
    LoadScene({ { "Rock", 0, 0 } }, 5.0f);
    CUnitSurface surface;
    surface.AddObstacle(nullptr);
    surface.AddObstacle(scene->FindGeomObject("RockMesh")); // a 2 x 2 box around the centre node
    ASSERT_TRUE(surface.Generate(Floor(), 10, 10));
    EXPECT_EQ(surface.GetNode(5, 5), nullptr);
    EXPECT_NE(surface.GetNode(5, 7), nullptr);
}

// A degenerate cell (a width below the float's resolution) has a flat normal:
// the height is the division's infinite or undefined result, not a refusal.
TEST_F(UnitSurfaceTest, AFlatCellNormalGivesTheDivisionsResult)
{
    CUnitSurface surface;
    RegularNet& net = surface.GetNet();
    net.Init(0, 0, std::numeric_limits<float>::denorm_min(), 0.1f, 2, 2);
    net.AddNode(0, 0, 0);
    net.AddNode(0, 1, 1);
    net.AddNode(1, 1, 2);
    net.AddNode(1, 0, 3);
    surface.Finish();
    D3DXVECTOR3 out(0, 0.05f, 7);
    EXPECT_TRUE(surface.GetHeight(0, 0.05f, out));
    EXPECT_FALSE(std::isfinite(out.z)) << out.z;
    EXPECT_EQ(out.y, 0.05f);
}

TEST_F(UnitSurfaceTest, FilesAreCheckedBeforeTheyAreTrusted)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        int nodes;
    };
    std::string good = Header(4, 0, 4, 4);
    Record(good, 0, 0, 1);
    Record(good, 4, 4, 2);
    Record(good, 9, 9, 3); // outside the grid: ignored
    std::string truncated = good + std::string(7, '\0');
    Case cases[] = {
        { "empty", "", false, 0 },
        { "shorter than the header", Header(4, 0, 4, 4).substr(0, 31), false, 0 },
        { "good", good, true, 2 },
        { "truncated last record", truncated, true, 2 },
        { "huge cell counts", Header(4, 0, 0x7fffffff, 0x7fffffff), false, 0 },
        // A grid of no cells, or of no node the file gives, places no unit.
        { "no cells", Header(4, 0, 0, 0), false, 0 },
        { "no cells across", Header(4, 0, 0, 4) + good.substr(32), false, 0 },
        { "negative cells", Header(4, 0, -5, 3), false, 0 },
        { "most negative cells", Header(4, 0, INT32_MIN, INT32_MIN), false, 0 },
        { "no nodes", Header(4, 0, 4, 4), false, 0 },
        { "no node within the grid", Header(4, 0, 4, 4) + good.substr(72), false, 0 },
        // Numbers past a float's range make no grid: each of its cells would
        // span all the others.
        { "infinite extent", Header(INFINITY, 0, 1024, 1024), false, 0 },
        { "extent not a number", Header(NAN, 0, 4, 4), false, 0 },
        { "infinite origin", Header(4, -INFINITY, 4, 4), false, 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage.files["UnitSurface.bin"] = c.bytes;
        CUnitSurface surface;
        scene_test::LogCapture log;
        EXPECT_EQ(surface.Load("UnitSurface.bin"), c.loads);
        EXPECT_EQ(surface.IsActive(), c.loads);
        // A refusal names the file.
        EXPECT_EQ(log.Contains("Error while loading surface \"UnitSurface.bin\""), !c.loads) << log.Text();
        if (c.loads) {
            EXPECT_EQ(int(surface.GetNet().GetNodeList().size()), c.nodes);
            // Points far off the net, whatever its counts, find a node or none
            // without overflowing the distance in cells.
            for (const float far : { -1e30f, 1e30f }) {
                const D3DXVECTOR3 point(far, -far, 0);
                RegularNet::Node* nearest = surface.GetNet().FindNearestNode(point);
                EXPECT_EQ(nearest == nullptr, c.nodes == 0);
            }
        }
    }
    storage.files.erase("UnitSurface.bin");
    CUnitSurface missing;
    EXPECT_FALSE(missing.Load("UnitSurface.bin"));
}

// Saving writes the file in the working folder, where anything may lie
// under its name or the name it is written under first: a FIFO nobody read
// held the start for good. The save returns either way; what it can replace
// (a FIFO, a link, a file) takes the surface, a folder under the temporary
// name is gone past, and a folder under the file's own name is said in the
// log.
TEST_F(UnitSurfaceTest, SavingReturnsWhateverLiesUnderTheFilesName)
{
    LoadScene({}, 5.0f);
    CUnitSurface surface;
    ASSERT_TRUE(surface.Generate(Floor(), 2, 2));
    const std::filesystem::path path = std::filesystem::absolute("UnitSurface.bin");
    const std::filesystem::path temporary = std::filesystem::absolute("UnitSurface.bin.tmp");
    for (const std::filesystem::path& where : { path, temporary })
        for (const testsupport::HostileCase& c : testsupport::kHostileFiles) {
            SCOPED_TRACE(where.filename().string() + " " + c.name);
            std::filesystem::remove_all(path);
            std::filesystem::remove_all(temporary);
            testsupport::MakeHostileFile(where, c.kind);
            scene_test::LogCapture log;
            auto save = std::async(std::launch::async, [&] { return surface.Save("UnitSurface.bin"); });
            const bool returned = save.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(returned);
            if (!returned) { // let the blocked open go on, so the test ends
                const int reader = open(where.c_str(), O_RDONLY | O_NONBLOCK);
                save.wait();
                close(reader);
                continue;
            }
            const bool saved = save.get();
            if (c.kind == testsupport::Hostile::Folder && where == path) {
                EXPECT_FALSE(saved);
                EXPECT_TRUE(log.Contains("Error while saving surface \"UnitSurface.bin\": the file cannot be written."))
                    << log.Text();
            } else {
                EXPECT_TRUE(saved) << log.Text();
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
                EXPECT_EQ(ReadFile(path.string()).size(), 32u + 9u * 20u);
            }
        }
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(temporary);
}

// A save cut short (a full disk, here a limit on the size of the files the
// process may write) leaves the last whole file under the name: the next
// start must not read the cut one as a smaller surface.
TEST_F(UnitSurfaceTest, ASaveCutShortLeavesTheLastWholeFile)
{
    LoadScene({}, 5.0f);
    CUnitSurface small;
    ASSERT_TRUE(small.Generate(Floor(), 2, 2));
    ASSERT_TRUE(small.Save("UnitSurface.bin"));
    const std::string whole = ReadFile("UnitSurface.bin");
    ASSERT_EQ(whole.size(), 32u + 9u * 20u);

    CUnitSurface large; // 441 nodes: 8,852 bytes, past the limit below
    ASSERT_TRUE(large.Generate(Floor(), 20, 20));
    scene_test::LogCapture log;
    bool done = true;
    ASSERT_TRUE(testsupport::WritesCutShortAt(4096, [&] { done = large.Save("UnitSurface.bin"); }));

    EXPECT_FALSE(done);
    EXPECT_TRUE(log.Contains("Error while saving surface \"UnitSurface.bin\": the file cannot be written."))
        << log.Text();
    const std::string left = ReadFile("UnitSurface.bin");
    EXPECT_EQ(left.size(), whole.size());
    EXPECT_TRUE(left == whole);
    storage.files["UnitSurface.bin"] = left;
    CUnitSurface next;
    ASSERT_TRUE(next.Load("UnitSurface.bin"));
    EXPECT_EQ(next.GetNet().GetNodeList().size(), 9u);
    // Nothing of the cut save stays beside it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("UnitSurface.bin.tmp")));

    // A save that is not cut replaces the file whole.
    ASSERT_TRUE(large.Save("UnitSurface.bin"));
    EXPECT_EQ(ReadFile("UnitSurface.bin").size(), 32u + 441u * 20u);
}

} // namespace

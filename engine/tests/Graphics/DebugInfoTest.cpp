/*
 * Checks the debug overlay by what it queues and by what it sends to a recording device. Tests add
 * shapes, texts, timed messages and graph values to the CDebugInfo singleton, then read its meshes
 * and text entries back or look at the call log. World shapes gather in a line mesh and a triangle
 * mesh, graphs in a mesh of screen lines, while timed messages and labels are read back after
 * Draw. The first tests drive SimpleMesh directly to pin down how its buffers grow. The singleton
 * is destroyed after each test, so nothing queued carries over.
 */
#include "FontFixtures.h"
#include "TestDevice.h"

#include <Engine/DebugInfo.h>
#include <Engine/SimpleMesh.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

class OverlayTest : public RecordingDeviceTest<::testing::Test, 320, 240, D3DFMT_UNKNOWN> {
protected:
    void TearDown() override
    {
        // The overlay goes first, while the device and managers that the base fixture tears down
        // still exist.
        CDebugInfo::DestroyInstance();
        RecordingDeviceTest::TearDown();
    }

    // A camera at the origin looking along +z over the 320x240 screen.
    static void LookAlongZ()
    {
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, 1), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        // The field of view is 1 radian high and the depth range 1 to 100, so a point at z = 10 is
        // visible and, lying on the axis, lands at the screen's centre (160, 120).
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 320.0f / 240.0f, 1.0f, 100.0f);
        CDeviceStateManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
        CDeviceStateManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
    }
};

// ---- simple meshes ----

using Lines = SimpleMesh<SimpleWorldVertex, D3DPT_LINELIST>;

// One mesh runs through all the draws in order; the capacities and the buffer count are those
// after the last one.
struct CapacityCase {
    const char* name;
    std::vector<std::pair<int, int>> draws; // vertices, indices per draw
    int vertexCapacity, indexCapacity;
    size_t vertexBuffersMade;
};

class MeshCapacityTest : public OverlayTest, public ::testing::WithParamInterface<CapacityCase> { };

// A buffer that is too small is made anew for 1.2 times the needed count, cut to a whole number:
// 10 gives 12, 13 gives 15 (from 15.6) and 1 stays 1. A draw that fits leaves the capacity alone.
TEST_P(MeshCapacityTest, GrowsByOnePointTwo)
{
    Lines mesh;
    for (auto [vertices, indices] : GetParam().draws) {
        mesh.Clear();
        for (int i = 0; i < vertices; ++i)
            mesh.AddVertex({ float(i), 0, 0, 0 });
        // Indices wrap around so that they stay within the vertices added; the max keeps the case
        // without vertices from dividing by zero.
        for (int i = 0; i < indices; ++i)
            mesh.AddIndex(UINT(i % std::max(1, vertices)));
        mesh.Draw();
    }
    EXPECT_EQ(mesh.GetVertexCapacity(), GetParam().vertexCapacity);
    EXPECT_EQ(mesh.GetIndexCapacity(), GetParam().indexCapacity);
    EXPECT_EQ(CVertexBufferManager::GetInstance()->GetBufferInfos().size(), GetParam().vertexBuffersMade);
}

// In "Outgrown" the second draw needs 13 vertices where 12 fit, so a second vertex buffer of 15 is
// made, while its 20 indices still fit in 24. "FitsLater" uses exactly 12 and must not grow. With
// vertices or indices lacking altogether, no buffer is made at all.
INSTANTIATE_TEST_SUITE_P(Draws, MeshCapacityTest,
    ::testing::Values(CapacityCase { "First", { { 10, 20 } }, 12, 24, 1 },
        CapacityCase { "FitsLater", { { 10, 20 }, { 12, 20 } }, 12, 24, 1 },
        CapacityCase { "Outgrown", { { 10, 20 }, { 13, 20 } }, 15, 24, 2 },
        CapacityCase { "OneVertex", { { 1, 2 } }, 1, 2, 1 },
        CapacityCase { "NoIndicesNoBuffers", { { 5, 0 } }, 0, 0, 0 },
        CapacityCase { "NoVerticesNoBuffers", { { 0, 4 } }, 0, 0, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayTest, OddIndexCountDrawsWholeLinesOnly)
{
    Lines mesh;
    for (int i = 0; i < 3; ++i)
        mesh.AddIndex(mesh.AddVertex({ 0, 0, float(i), 0 }));
    log->Clear();
    mesh.Draw();
    const auto draws = log->Find("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Arg(0), uint64_t(D3DPT_LINELIST));
    // Argument 3 of DrawIndexedPrimitive is the vertex count and argument 5 the primitive count.
    // Three indices make 3 / 2 = 1 line; the third index is left over, though all three vertices
    // are still passed.
    EXPECT_EQ(draws[0].Arg(3), 3u);
    EXPECT_EQ(draws[0].Arg(5), 1u);
}

// ---- the overlay's shapes ----

std::set<std::tuple<float, float, float>> Points(const Lines& mesh)
{
    // A set drops repeated corners and forgets their order, so shapes can be compared by position
    // alone. The floats must match exactly, which suits coordinates that are computed without
    // rounding.
    std::set<std::tuple<float, float, float>> points;
    for (const SimpleWorldVertex& v : mesh.GetVertices())
        points.insert({ v.x, v.y, v.z });
    return points;
}

TEST_F(OverlayTest, PointMarkerCornersAndApexes)
{
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    overlay->AddPointMarker(D3DXVECTOR3(0, 0, 0), 1, 0, 0, 1);
    // 24 indices are 12 lines, the number of edges of a double pyramid with four corners and two
    // apexes.
    EXPECT_EQ(overlay->GetWorldLines().GetIndices().size(), 24u);
    const std::set<std::tuple<float, float, float>> expected = { { -2.5f, -2.5f, 0 }, { 2.5f, -2.5f, 0 },
        { 2.5f, 2.5f, 0 }, { -2.5f, 2.5f, 0 }, { 0, 0, 3.75f }, { 0, 0, -3.75f } };
    EXPECT_EQ(Points(overlay->GetWorldLines()), expected);
    // The four floats 1, 0, 0, 1 are red, green, blue and alpha; they are packed with alpha in the
    // top byte, which gives 0xFFFF0000.
    EXPECT_EQ(overlay->GetWorldLines().GetVertices()[0].color, 0xFFFF0000u);
}

TEST_F(OverlayTest, ArrowAlongZPutsTheTipOnePastTheEnd)
{
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    overlay->AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 10), 1, 1, 1, 1);
    const auto& vertices = overlay->GetWorldTriangles().GetVertices();
    ASSERT_EQ(vertices.size(), 18u);
    // Vertex 2 is the tip of the head. The shaft ends at z = 10 and the tip lies one unit further
    // along it, at 11; vertices 0 and 1 are the two ends of the head's base.
    EXPECT_FLOAT_EQ(vertices[2].z, 11.0f);
    EXPECT_FLOAT_EQ(vertices[2].x, 0.0f);
    // The head is one unit wide across the shaft.
    EXPECT_NEAR(std::hypot(vertices[1].x - vertices[0].x, vertices[1].y - vertices[0].y), 1.0f, 1e-5f);
}

// kind picks the call in the switch of the test below, and lines is the number of index pairs that
// call must leave in the world line mesh.
struct ShapeCase {
    const char* name;
    int kind;
    size_t lines;
};

class ShapeLineCountTest : public OverlayTest, public ::testing::WithParamInterface<ShapeCase> { };

TEST_P(ShapeLineCountTest, Lines)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    const D3DXVECTOR3 c(1, 2, 3);
    D3DXMATRIX m;
    D3DXMatrixRotationZ(&m, 0.5f);
    switch (GetParam().kind) {
    case 0:
        o->AddGrid(c, 10, 4, 2, 1, 1, 1, 1, 1);
        break;
    case 1:
        // With no columns there are no cells, so even three rows must give no lines.
        o->AddGrid(c, 10, 4, 0, 3, 1, 1, 1, 1);
        break;
    case 2:
        o->AddBox(c, D3DXVECTOR3(1, 2, 3), m, 1, 1, 1, 1);
        break;
    case 3:
        o->AddSphere(2, c, 1, 1, 1, 1);
        break;
    case 4:
        o->AddCone(c, D3DXVECTOR3(0, 0, 1), 3, 1, 1, 1, 1, 1);
        break;
    case 5:
        o->AddCylinder(c, D3DXVECTOR3(0, 0, 1), 3, true, false, 1, 1, 1, 1, 0, 1);
        break;
    default:
        o->AddAlignedBox(c, 1, 1, 1, 1, 1, 1, 1);
        break;
    }
    // A line list takes two indices per line, so half the index count is the number of lines.
    EXPECT_EQ(o->GetWorldLines().GetIndices().size() / 2, GetParam().lines);
}

// Circles are drawn with 40 segments, a cone's half rim with 20 and a
// cylinder's rims with 80.
INSTANTIATE_TEST_SUITE_P(Shapes, ShapeLineCountTest,
    ::testing::Values(ShapeCase { "GridTwoByOne", 0, (2 + 1) + (1 + 1) }, // a line each side of every cell
        ShapeCase { "GridWithoutColumns", 1, 0 }, //
        ShapeCase { "Box", 2, 12 }, // its edges
        ShapeCase { "Sphere", 3, 3 * 40 }, // three great circles
        ShapeCase { "Cone", 4, 21 + 20 }, // a line from the apex to each of 21 rim points, 20 rim segments
        ShapeCase { "CylinderWithTopSpokes", 5, 80 * 4 }, // per segment: both rims, a side, a spoke
        ShapeCase { "AlignedBox", 6, 12 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayTest, BoxCornersTurnWithoutTranslation)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 100, 100, 100); // a translation must not move the box
    o->AddBox(D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(2, 2, 2), m, 1, 1, 1, 1);
    std::set<std::tuple<float, float, float>> corners;
    // The box is given by its centre and full size: centre (1, 0, 0) and size 2 reach from 0 to 2
    // in x and from -1 to 1 in y and z. Only the rotation part of the matrix may turn these
    // corners.
    for (float x : { 0.0f, 2.0f })
        for (float y : { -1.0f, 1.0f })
            for (float z : { -1.0f, 1.0f })
                corners.insert({ x, y, z });
    EXPECT_EQ(Points(o->GetWorldLines()), corners);
    EXPECT_EQ(o->GetWorldLines().GetIndices().size(), 2u * 12u);
}

// ---- texts, console and graphs ----

TEST_F(OverlayTest, MissingFontsAreLoggedOnce)
{
    // The capture has to be in place before the first GetInstance, because the message is written
    // while the singleton is being made.
    LogCapture capture;
    CDebugInfo::GetInstance();
    EXPECT_TRUE(capture.Contains("CDebugInfo: FAILED to find any fonts\n"));
}

TEST_F(OverlayTest, TimedMessagesAtTheTextCursor)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    // The text cursor starts at y = 20 and moves 10 down per line. The two messages are therefore
    // placed at 20 and 30, each with half a pixel added, and the cursor ends at 20 + 2 * 10 = 40.
    o->SetTextPosition(1400, 20, 10);
    o->AddTimedMessage(5.0f, "first %d", 1);
    o->AddTimedMessage(5.0f, "second");
    o->Draw();
    const auto& entries = o->GetMainText().GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "first 1");
    EXPECT_FLOAT_EQ(entries[0].y, 20.5f);
    EXPECT_FLOAT_EQ(entries[1].y, 30.5f);
    EXPECT_EQ(o->GetCurrentY(), 40);
    // Clear drops the placed entries and moves the cursor back to its start, but the timed
    // messages stay queued, so that the next Draw can place them again.
    o->Clear();
    EXPECT_EQ(o->GetCurrentY(), 20);
    EXPECT_TRUE(o->GetMainText().GetEntries().empty());
    EXPECT_EQ(o->GetTimedMessages().size(), 2u);
}

TEST_F(OverlayTest, ExpiredTimedMessagesAreRemoved)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    // A duration of zero has run out by the time Draw looks at it, so only the second message is
    // left.
    o->AddTimedMessage(0.0f, "gone");
    o->AddTimedMessage(10.0f, "stays");
    o->Draw();
    ASSERT_EQ(o->GetTimedMessages().size(), 1u);
    EXPECT_EQ(o->GetTimedMessages()[0].text, "stays");
}

TEST_F(OverlayTest, PrintfCutsAt2046Characters)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    const std::string longText(3000, 'x');
    o->Printf("%s", longText.c_str());
    ASSERT_TRUE(o->HasPrintfLines());
    // Of the 3000 characters the first 2046 are kept as one line; the rest is dropped and not
    // carried into another line.
    EXPECT_EQ(o->GetPrintfLines().front().size(), 2046u);
    o->Clear();
    EXPECT_FALSE(o->HasPrintfLines());
}

TEST_F(OverlayTest, GraphDrawsNewestValuesRightAndAFrame)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    o->AddGraphValue("fps", 1.0f);
    o->AddGraphValue("fps", 2.0f);
    // Each value becomes a vertical line of two vertices, drawn from the middle by value times the
    // scale of 3. The newest, 2.0, rises 6 pixels at column 108, and the older 1.0 rises 3 pixels
    // one column to its left. Screen y grows downwards, so rising means subtracting.
    o->DrawGraph(10, 20, 100, 42, "fps", 3.0f, 1, 1, 1, 1, 0, 0, 0, 1);
    const auto& v = o->GetScreenLines().GetVertices();
    ASSERT_EQ(v.size(), 12u); // 2 columns + 4 frame sides
    // middle = (42 - 2) / 2 + 20 + 1 = 41; newest at column 10 + 100 - 2.
    EXPECT_FLOAT_EQ(v[0].x, 108.0f);
    EXPECT_FLOAT_EQ(v[0].y, 41.0f);
    EXPECT_FLOAT_EQ(v[1].y, 41.0f - 6.0f);
    EXPECT_FLOAT_EQ(v[2].x, 107.0f);
    EXPECT_FLOAT_EQ(v[3].y, 41.0f - 3.0f);
    // A missing series draws only the name and the frame, and exists now.
    o->Clear();
    o->DrawGraph(0, 0, 50, 20, "none", 1.0f, 1, 1, 1, 1, 1, 1, 1, 1);
    // Four frame sides with two vertices each make 8; there are no value columns.
    EXPECT_EQ(o->GetScreenLines().GetVertices().size(), 8u);
    ASSERT_NE(o->GetGraph("none"), nullptr);
}

TEST_F(OverlayTest, GraphSeriesAreBounded)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    // New values go in at the back, and a full series gives up old ones to stay within its bound,
    // so the last value added must still be there.
    for (int i = 0; i < 3000; ++i)
        o->AddGraphValue("s", float(i));
    ASSERT_EQ(o->GetGraph("s")->size(), CDebugInfo::MaxGraphValues);
    EXPECT_EQ(o->GetGraph("s")->back(), 2999.0f);
}

TEST_F(OverlayTest, LabelsSplitLinesAndSkipPointsBehindTheCamera)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    // Labels are given in world space and need the view and projection to find their place on the
    // screen.
    LookAlongZ();
    o->AddLabel(D3DXVECTOR3(0, 0, 10), "a\n\nb", 1, 1, 1, 1, 1.0f);
    o->AddLabel(D3DXVECTOR3(0, 0, -10), "behind", 1, 1, 1, 1, 1.0f);
    o->Draw();
    const auto& entries = o->GetLabelText().GetEntries();
    // "a\n\nb" gives three entries, since the empty line between the breaks keeps its own entry
    // and so its height. The label at z = -10 gives none.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].text, "");
    // The axis projects to the screen's centre, (160, 120), and text positions carry half a pixel
    // on top.
    EXPECT_FLOAT_EQ(entries[0].x, 160.5f);
    EXPECT_FLOAT_EQ(entries[0].y, 120.5f);
}

// The line height comes from the font file: a label's lines step by it in
// floats (the step of the third line overflowed an int at a height of
// 2,000,000,000 and put it at -294,967,296).
TEST_F(OverlayTest, LabelLinesStepByAnyLineHeightTheFontGives)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    const std::vector<uint8_t> bytes = MakeFont('0', 2000000000, 64, 32, { { 'a', 0, 0, 0, 0, 4, 4, 4 } }, {}, {});
    uint32_t offset = 0, size = 0;
    // Parsing the tables is enough here: it gives the overlay's own font its line height, and the
    // offset and size that come back are not used.
    ASSERT_TRUE(o->GetFont().ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size));
    LookAlongZ();
    o->AddLabel(D3DXVECTOR3(0, 0, 10), "a\na\na", 1, 1, 1, 1, 1.0f);
    o->Draw();
    const auto& entries = o->GetLabelText().GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    // The order of the lines is what can be relied on. Around 2,000,000,000 neighbouring floats
    // are 128 apart, so exact positions would be lost to rounding.
    EXPECT_LT(entries[0].y, entries[1].y);
    EXPECT_LT(entries[1].y, entries[2].y);
}

TEST_F(OverlayTest, ImmediateTextReplacesThePreviousOne)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    // The last argument selects the immediate text, which is kept apart from the main text and
    // holds just the latest string.
    o->AddText(5, 5, "one", 1, 1, 1, 1, 1.0f, true);
    o->AddText(5, 5, "two", 1, 1, 1, 1, 1.0f, true);
    ASSERT_EQ(o->GetImmediateText().GetEntries().size(), 1u);
    EXPECT_EQ(o->GetImmediateText().GetEntries()[0].text, "two");
    EXPECT_TRUE(o->GetMainText().GetEntries().empty());
}

TEST_F(OverlayTest, DrawRestoresEveryState)
{
    CDebugInfo* o = CDebugInfo::GetInstance();
    // One shape for each mesh, namely world lines, world triangles and screen lines, which
    // accounts for the three draws expected below.
    o->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), 1, 1, 1, 1);
    o->AddTriangle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0), 1, 1, 1, 1);
    o->AddScreenLine(0, 0, 10, 10, 1, 1, 1, 1);
    log->Clear();
    o->Draw();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 3u);
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    // Lighting on and counter-clockwise culling are the device's defaults from before Draw. A
    // level of 0 shows that every push inside Draw met its pop; one missed pop would leave later
    // changes on the wrong level.
    EXPECT_EQ(m->GetRenderState(D3DRS_LIGHTING), DWORD(TRUE));
    EXPECT_EQ(m->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(m->GetStateLevel(), 0);
}

} // namespace

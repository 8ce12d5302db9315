#include "FontFixtures.h"
#include "TestDevice.h"

#include <Engine/CachedText.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

namespace {

// Layout needs the font's tables and the buffers' system-memory copies only,
// so these tests run without a device.
class CachedTextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        const std::vector<uint8_t> bytes = MakeSampleFont();
        uint32_t offset, size;
        ASSERT_TRUE(font.ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size));
        text.SetFont(&font);
    }
    void TearDown() override
    {
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
    }
    // x of the top-left corner of each laid-out quad.
    std::vector<float> QuadLefts() const
    {
        std::vector<float> xs;
        for (int q = 0; q < text.GetQuadCount(); ++q)
            xs.push_back(text.GetVertices()[4 * q].x);
        return xs;
    }
    Font font;
    CachedText text;
};

TEST_F(CachedTextLayoutTest, PositionsSnapToPixelCentres)
{
    text.AddText("A", 10.7f, 20.2f, 1, 1, 1, 1, 1.0f);
    EXPECT_FLOAT_EQ(text.GetEntries()[0].x, 10.5f);
    EXPECT_FLOAT_EQ(text.GetEntries()[0].y, 20.5f);
    text.AddText("A", -0.2f, 3.0f, 1, 1, 1, 1, 1.0f);
    EXPECT_FLOAT_EQ(text.GetEntries()[1].x, -0.5f);
}

struct WidthCase {
    const char* name;
    const char* text;
    float scale;
    int returned; // AddText's width, cut toward zero
};

class TextWidthTest : public CachedTextLayoutTest, public ::testing::WithParamInterface<WidthCase> { };

TEST_P(TextWidthTest, AddTextReturnsTheWidth)
{
    EXPECT_EQ(text.AddText(GetParam().text, 0, 0, 1, 1, 1, 1, GetParam().scale), GetParam().returned);
}

INSTANTIATE_TEST_SUITE_P(Texts, TextWidthTest,
    ::testing::Values(WidthCase { "Empty", "", 1.0f, 0 }, WidthCase { "One", "A", 1.0f, 10 },
        WidthCase { "KernedPair", "AV", 1.0f, 19 }, // 10 - 3 + 12
        WidthCase { "CutTowardZero", "A", 1.29f, 12 }, // 12.9
        WidthCase { "UndefinedBytesTakeNoSpace", "A\nA", 1.0f, 20 },
        // Measuring pairs a byte with the very next one: 'A' before '?' gets
        // no kerning although 'V' follows.
        WidthCase { "MeasureKernsOnlyTheNextByte", "A?V", 1.0f, 22 }),
    [](const auto& info) { return std::string(info.param.name); });

// Advances and kerning as large as a font file can give: the width AddText
// returns is kept within 2^30 pixels either way (it used to turn a width of
// 6e9 into an int, which gave -2^31).
TEST(CachedTextWidth, HugeAdvancesAreKeptInRange)
{
    CDeviceStateManager::SetInstance(new CDeviceStateManager());
    const std::vector<uint8_t> bytes = MakeFont('0', 16, 64, 32,
        { { 'A', 0, 0, 0, 0, 4, 4, 2000000000 }, { 'N', 0, 0, 0, 0, 4, 4, -2000000000 } }, {}, MakeTga(64, 32));
    Font font;
    uint32_t offset = 0, size = 0;
    ASSERT_TRUE(font.ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size));
    CachedText text;
    text.SetFont(&font);
    const struct {
        const char* text;
        int width;
    } rows[] = { { "AAA", 1 << 30 }, { "NNN", -(1 << 30) }, { "AN", 0 } };
    for (const auto& row : rows)
        EXPECT_EQ(text.AddText(row.text, 0, 0, 1, 1, 1, 1, 1.0f), row.width) << row.text;
    CDeviceStateManager::SetInstance(nullptr);
}

TEST_F(CachedTextLayoutTest, AlignedTextMovesByItsSize)
{
    text.AddAlignedText("AV", 100.0f, 50.0f, 1.0f, 0.0f, 1, 1, 1, 1, 1.0f);
    EXPECT_FLOAT_EQ(text.GetEntries()[0].x, 81.5f); // ends at x = 100
    text.AddAlignedText("A", 100.0f, 50.0f, 0.0f, 1.0f, 1, 1, 1, 1, 2.0f);
    EXPECT_FLOAT_EQ(text.GetEntries()[1].y, 18.5f); // bottom at y = 50: 16 x 2 above
    text.AddAlignedText("AV", 100.0f, 50.0f, 0.5f, 0.5f, 1, 1, 1, 1, 1.0f);
    EXPECT_FLOAT_EQ(text.GetEntries()[2].x, 90.5f);
    EXPECT_FLOAT_EQ(text.GetEntries()[2].y, 42.5f);
}

TEST_F(CachedTextLayoutTest, QuadsCarryOffsetsKerningAndScale)
{
    text.AddText("AVB", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 2.0f);
    text.Build();
    ASSERT_EQ(text.GetQuadCount(), 3);
    // pen: A at 0; V at 10 - 3 = 7 (kerning A-V); B at 19 + 1 offset.
    EXPECT_EQ(QuadLefts(), (std::vector<float> { 0.5f, 0.5f + 14.0f, 0.5f + 40.0f }));
    const CachedText::Vertex* b = text.GetVertices() + 8;
    EXPECT_FLOAT_EQ(b[0].y, 0.5f + 4.0f);
    EXPECT_FLOAT_EQ(b[2].x - b[0].x, 16.0f);
    EXPECT_FLOAT_EQ(b[2].y - b[0].y, 28.0f);
    EXPECT_FLOAT_EQ(b[2].u, 0.625f);
    EXPECT_EQ(b[0].color, 0xFFFF0000u);
    EXPECT_FLOAT_EQ(b[0].rhw, 1.0f);
}

TEST_F(CachedTextLayoutTest, LayoutKernsAcrossUndefinedBytes)
{
    text.AddText("A\nV", 0.0f, 0.0f, 1, 1, 1, 1, 1.0f);
    text.Build();
    ASSERT_EQ(text.GetQuadCount(), 2);
    EXPECT_EQ(QuadLefts(), (std::vector<float> { 0.5f, 7.5f }));
}

TEST_F(CachedTextLayoutTest, TextAddedAfterALayoutWaitsForTheNextBuild)
{
    text.AddText("A", 0, 0, 1, 1, 1, 1, 1.0f);
    text.Build();
    text.AddText("VV", 0, 20, 1, 1, 1, 1, 1.0f);
    EXPECT_TRUE(text.IsBuilt());
    EXPECT_EQ(text.GetQuadCount(), 1);
    text.Build();
    EXPECT_EQ(text.GetQuadCount(), 3);
    text.Clear();
    EXPECT_EQ(text.GetTotalCharacters(), 0);
    EXPECT_FALSE(text.IsBuilt());
    EXPECT_EQ(text.GetCharacterCapacity(), 1001); // from the first layout; buffers stay
}

TEST_F(CachedTextLayoutTest, BuffersGrowWithAMargin)
{
    text.AddText(std::string(5000, 'A'), 0, 0, 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetCharacterCapacity(), 6000);
    EXPECT_EQ(text.GetQuadCount(), 5000);
    text.AddText(std::string(500, 'V'), 0, 0, 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetCharacterCapacity(), 6000);
    text.AddText(std::string(600, 'V'), 0, 0, 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetCharacterCapacity(), 7100);
    EXPECT_EQ(text.GetQuadCount(), 6100);
}

// Past what 16-bit indices address the quads wrapped onto the first ones,
// and a frame's text sized its buffers without bound (112 bytes a glyph, the
// size wrapping past 4 GiB into a small buffer written whole).
TEST_F(CachedTextLayoutTest, OneLayoutHoldsWhatItsIndicesAddress)
{
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        text.AddText(std::string(10000, 'A'), 0, float(i), 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetCharacterCapacity(), CachedText::MaxQuads);
    EXPECT_EQ(text.GetQuadCount(), CachedText::MaxQuads);
    // The first entry whole, then the second as far as it fits.
    EXPECT_EQ(text.GetVertices()[4 * (CachedText::MaxQuads - 1)].y, 1.5f);
    EXPECT_TRUE(log.Contains("more than 16384 glyphs"));
    text.Clear();
    text.AddText(std::string(100, 'A'), 0, 0, 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetQuadCount(), 100);
}

struct ClipCase {
    const char* name;
    float x, y; // the glyph 'A' is 10 x 16
    bool visible;
};

class TextClipTest : public CachedTextLayoutTest, public ::testing::WithParamInterface<ClipCase> { };

TEST_P(TextClipTest, QuadAgainstTheRectangles)
{
    // Outer 0..100 x 0..100, inner 20..80 x 20..80.
    text.SetClipRects(0, 100, 0, 100, 20, 20, 80, 80);
    text.AddText("A", GetParam().x, GetParam().y, 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetQuadCount(), GetParam().visible ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Positions, TextClipTest,
    ::testing::Values(ClipCase { "InsideBoth", 30, 30, true }, ClipCase { "InsideOuterOnly", 2, 2, true },
        ClipCase { "WhollyLeft", -50, 30, false }, ClipCase { "WhollyBelow", 30, 150, false },
        ClipCase { "CrossingOuterEdge", 95, 30, false }, ClipCase { "CrossingTopEdge", 30, -5, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CachedTextLayoutTest, NoClippingKeepsEveryQuad)
{
    text.AddText("AAA", -5000, -5000, 1, 1, 1, 1, 1.0f);
    text.Build();
    EXPECT_EQ(text.GetQuadCount(), 3);
}

// ---- drawing on the recording device ----

class CachedTextDrawTest : public CachedTextLayoutTest {
protected:
    void SetUp() override
    {
        CachedTextLayoutTest::SetUp();
        device = CreateWindowedRecordingDevice(320, 240, D3DFMT_UNKNOWN, &log);
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    void TearDown() override
    {
        CachedTextLayoutTest::TearDown();
        if (device)
            device->Release();
    }
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
};

TEST_F(CachedTextDrawTest, OneDrawForAllEntriesAndStatesRestored)
{
    text.AddText("AV", 0, 0, 1, 1, 1, 1, 1.0f);
    text.AddText("B", 0, 20, 1, 1, 1, 1, 1.0f);
    log->Clear();
    text.Render();
    auto draws = log->Find("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Arg(3), 12u); // 4 x 3 vertices
    EXPECT_EQ(draws[0].Arg(5), 6u);
    const auto fvf = log->Last("SetFVF");
    ASSERT_NE(fvf, nullptr);
    EXPECT_EQ(fvf->Arg(0), uint64_t(CachedText::FVF));
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetStateLevel(), 0);
    // A second render only draws.
    log->Clear();
    text.Render();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 1u);
}

TEST_F(CachedTextDrawTest, PointFilteringWhenLinearIsOff)
{
    text.SetLinearFiltering(false);
    text.AddText("A", 0, 0, 1, 1, 1, 1, 1.0f);
    log->Clear();
    text.Render();
    int points = 0;
    for (const auto& call : log->Find("SetSamplerState"))
        if (call.Arg(0) == 0 && call.Arg(2) == D3DTEXF_POINT)
            ++points;
    // MAG and MIN are POINT by default already, so only MIP is sent.
    EXPECT_EQ(points, 1);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 1u);
}

TEST_F(CachedTextDrawTest, EmptyTextDrawsNothing)
{
    log->Clear();
    text.Render();
    text.AddText("", 0, 0, 1, 1, 1, 1, 1.0f);
    text.Render();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
}

} // namespace

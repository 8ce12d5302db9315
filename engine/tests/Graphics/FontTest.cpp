#include "../support/LogCapture.h"
#include "FontFixtures.h"
#include "TestDevice.h"
#include "hostile_files.h"
#include "private_folder.h"

#include <Engine/CachedText.h>
#include <Engine/Font.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// ---- colours ----

struct ColorCase {
    const char* name;
    float value;
    uint8_t byte;
};

class ColorChannelTest : public ::testing::TestWithParam<ColorCase> { };

TEST_P(ColorChannelTest, Byte)
{
    EXPECT_EQ(ColorChannelToByte(GetParam().value), GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(Values, ColorChannelTest,
    ::testing::Values(ColorCase { "One", 1.0f, 255 }, ColorCase { "AboveOne", 3.0f, 255 },
        ColorCase { "Zero", 0.0f, 0 }, ColorCase { "Negative", -0.5f, 0 }, ColorCase { "Half", 0.5f, 128 },
        ColorCase { "JustBelowOne", 0.999f, 255 }, ColorCase { "Small", 0.002f, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackColor, ArgbFromTheHighByteDown)
{
    EXPECT_EQ(PackColor(1.0f, 0.0f, 0.5f, 0.25f), 0x40FF0080u);
}

// ---- reading the binary format (no device needed) ----

class FontTablesTest : public ::testing::Test {
protected:
    bool Parse(const std::vector<uint8_t>& bytes)
    {
        uint32_t offset = 0, size = 0;
        return font.ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size);
    }
    Font font;
};

TEST_F(FontTablesTest, GlyphsAndKerning)
{
    ASSERT_TRUE(Parse(MakeSampleFont()));
    EXPECT_EQ(font.GetLineHeight(), 16);
    const Font::Glyph& b = font.GetGlyph('B');
    EXPECT_TRUE(b.defined);
    EXPECT_FALSE(font.GetGlyph('C').defined);
    EXPECT_FLOAT_EQ(b.width, 8.0f);
    EXPECT_FLOAT_EQ(b.du, 8.0f / 64.0f);
    EXPECT_FLOAT_EQ(b.dv, 14.0f / 32.0f);
    ASSERT_EQ(b.texCoords.size(), 4u);
    EXPECT_EQ(b.texCoords[0], std::make_pair(0.5f, 0.5f));
    EXPECT_EQ(b.texCoords[2], std::make_pair(0.625f, 0.9375f));
    EXPECT_FLOAT_EQ(b.xOffset, 1.0f);
    EXPECT_FLOAT_EQ(b.yOffset, 2.0f);
    EXPECT_EQ(font.GetGlyph('A').KerningBefore('V'), -3);
    EXPECT_EQ(font.GetGlyph('A').KerningBefore('B'), 2);
    EXPECT_EQ(font.GetGlyph('V').KerningBefore('A'), 0);
}

struct VersionCase {
    const char* name;
    char version;
    uint8_t expectedByte; // where the code 0x20AC lands
};

class FontVersionTest : public FontTablesTest, public ::testing::WithParamInterface<VersionCase> { };

TEST_P(FontVersionTest, CodeOfAGlyphRecord)
{
    // The euro sign as a UTF-16 unit is 0x80 in the ANSI code page; read as
    // a byte the record's first byte is 0xAC.
    ASSERT_TRUE(Parse(MakeFont(GetParam().version, 16, 64, 32, { { 0x20AC, 0, 0, 0, 0, 4, 4, 4 } }, {}, {})));
    EXPECT_TRUE(font.GetGlyph(GetParam().expectedByte).defined);
    EXPECT_FALSE(font.GetGlyph(GetParam().expectedByte == 0x80 ? 0xAC : 0x80).defined);
}

INSTANTIATE_TEST_SUITE_P(Versions, FontVersionTest,
    ::testing::Values(VersionCase { "Version0", '0', 0xAC }, VersionCase { "Version1", '1', 0x80 },
        VersionCase { "Version2", '2', 0xAC }, VersionCase { "NotADigit", 'x', 0xAC }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontTablesTest, KerningIsUtf16AlsoInVersion0)
{
    ASSERT_TRUE(Parse(MakeFont('0', 16, 64, 32, { { 0xE9, 0, 0, 0, 0, 4, 4, 4 }, { 0x80, 0, 0, 0, 0, 4, 4, 4 } },
        { { 0x00E9, 0x20AC, -5 } }, {})));
    EXPECT_EQ(font.GetGlyph(0xE9).KerningBefore(0x80), -5);
}

TEST_F(FontTablesTest, RepeatedCodeKeepsLastSizesAndFirstCoordinates)
{
    ASSERT_TRUE(
        Parse(MakeFont('0', 16, 64, 64, { { 'x', 0, 0, 0, 0, 8, 8, 8 }, { 'x', 3, 0, 32, 32, 4, 4, 5 } }, {}, {})));
    const Font::Glyph& g = font.GetGlyph('x');
    EXPECT_FLOAT_EQ(g.width, 4.0f);
    EXPECT_FLOAT_EQ(g.xAdvance, 5.0f);
    ASSERT_EQ(g.texCoords.size(), 8u);
    EXPECT_EQ(g.texCoords[0], std::make_pair(0.0f, 0.0f));
}

// The font is loaded again whenever the device is made again, and the debug
// page reloads its file on request. Each load added to the glyphs of the one
// before: the first font's coordinates were drawn, its glyphs and kerning
// stayed, and every glyph's coordinates grew by four a load.
TEST_F(FontTablesTest, ALoadAgainLeavesNothingOfTheFontBefore)
{
    ASSERT_TRUE(Parse(MakeSampleFont()));
    ASSERT_TRUE(Parse(MakeFont('0', 20, 64, 64, { { 'A', 0, 0, 32, 32, 6, 6, 7 } }, {}, {})));
    const Font::Glyph& a = font.GetGlyph('A');
    ASSERT_EQ(a.texCoords.size(), 4u);
    EXPECT_EQ(a.texCoords[0], std::make_pair(0.5f, 0.5f));
    EXPECT_FLOAT_EQ(a.xAdvance, 7.0f);
    EXPECT_EQ(a.KerningBefore('V'), 0);
    EXPECT_FALSE(font.GetGlyph('V').defined);
    EXPECT_FALSE(font.GetGlyph('B').defined);
    EXPECT_EQ(font.GetLineHeight(), 20);
    for (int load = 0; load < 3; ++load)
        ASSERT_TRUE(Parse(MakeSampleFont()));
    EXPECT_EQ(font.GetGlyph('A').texCoords.size(), 4u);
    EXPECT_EQ(font.GetGlyph('A').KerningBefore('V'), -3);
}

struct BadFontCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Truncated(size_t drop)
{
    std::vector<uint8_t> bytes = MakeSampleFont();
    bytes.resize(bytes.size() - drop);
    return bytes;
}

std::vector<uint8_t> WithField(size_t offset, uint32_t value)
{
    std::vector<uint8_t> bytes = MakeSampleFont();
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
}

// A font of the given line height with an 'A' and a 'W' of the given size.
std::vector<uint8_t> WithGlyphOfSize(int32_t lineHeight, int32_t width, int32_t height)
{
    return MakeFont('0', lineHeight, 64, 32, { { 'A', 0, 0, 0, 0, 1, 1, 1 }, { 'W', 0, 0, 16, 0, width, height, 12 } },
        {}, MakeTga(64, 32));
}

class BadFontTest : public FontTablesTest, public ::testing::WithParamInterface<BadFontCase> { };

TEST_P(BadFontTest, RejectedAndFontUnchanged)
{
    ASSERT_TRUE(Parse(MakeSampleFont()));
    EXPECT_FALSE(Parse(GetParam().bytes));
    EXPECT_EQ(font.GetLineHeight(), 16);
    EXPECT_TRUE(font.GetGlyph('A').defined);
    EXPECT_FALSE(font.LoadFromMemory(GetParam().bytes.data(), uint32_t(GetParam().bytes.size())));
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadFontTest,
    ::testing::Values(BadFontCase { "Empty", {} }, BadFontCase { "ShortHeader", std::vector<uint8_t>(31, 0) },
        BadFontCase { "WrongMagic", WithField(0, 0x31746E66) }, BadFontCase { "PageCutShort", Truncated(1) },
        BadFontCase { "GlyphCountPastTheEnd", WithField(24, 100000) },
        BadFontCase { "KerningCountPastTheEnd", WithField(28, 0x7FFFFFFF) },
        BadFontCase { "NegativeGlyphCount", WithField(24, 0xFFFFFFFF) },
        BadFontCase { "PageSizePastTheEnd", WithField(20, 0x7FFFFFF0) },
        BadFontCase { "ZeroPageWidth", WithField(12, 0) },
        BadFontCase { "NegativePageHeight", WithField(16, 0xFFFFFFFF) },
        // Text is drawn at 15 pixels a line: a glyph many lines high or wide
        // is a quad over the whole screen for every character.
        BadFontCase { "ZeroLineHeight", WithField(8, 0) },
        BadFontCase { "NegativeLineHeight", WithField(8, 0xFFFFFFFF) },
        BadFontCase { "LineHeightOneWithGlyphsOfThePage", WithGlyphOfSize(1, 64, 32) },
        BadFontCase { "GlyphHigherThanFourLines", WithGlyphOfSize(16, 10, 65) },
        BadFontCase { "GlyphWiderThanFourLines", WithGlyphOfSize(16, 65, 16) },
        BadFontCase { "GlyphOfTheLargestSize", WithGlyphOfSize(16, 0x7FFFFFFF, 0x7FFFFFFF) },
        BadFontCase { "NegativeGlyphWidth", WithGlyphOfSize(16, -8, 16) },
        BadFontCase { "NegativeGlyphHeight", WithGlyphOfSize(16, 8, -16) }),
    [](const auto& info) { return std::string(info.param.name); });

// A glyph up to four lines high and wide is in proportion, at any line
// height: large type and wide glyphs of a font made elsewhere still load.
TEST_F(FontTablesTest, GlyphsUpToFourLinesLoad)
{
    for (int32_t lineHeight : { 1, 16, 1000000000 }) {
        const int32_t side = lineHeight > 16 ? 64 : 4 * lineHeight;
        ASSERT_TRUE(Parse(WithGlyphOfSize(lineHeight, side, side))) << lineHeight;
        EXPECT_EQ(font.GetLineHeight(), lineHeight);
        EXPECT_FLOAT_EQ(font.GetGlyph('W').height, float(side));
    }
    ASSERT_TRUE(Parse(WithGlyphOfSize(16, 0, 0)));
    EXPECT_TRUE(font.GetGlyph('W').defined);
}

// ---- loading with a device ----

class FontDeviceTest : public RecordingDeviceTest<> { };

TEST_F(FontDeviceTest, LoadCreatesThePageAndCountsIt)
{
    Font font;
    const std::vector<uint8_t> bytes = MakeSampleFont();
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), uint32_t(bytes.size())));
    ASSERT_NE(font.GetTexture(), nullptr);
    D3DSURFACE_DESC desc {};
    font.GetTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(font.GetTexture()->GetLevelCount(), 1u);
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory(), 64u * 32u * 4u);
    // A reload replaces the page.
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory(), 2u * 64u * 32u * 4u);
}

// A page picture of 16384 x 4096 texels (a few kilobytes of run-length file)
// made a texture of 256 MB that the font kept (6 s and 854 MB to make on the
// OpenGL device). The page texture keeps no side past kMaxFontPageSide, both
// sides halved together; a page within it is made at its own size, as before.
TEST_F(FontDeviceTest, PageTextureKeepsWithinTheLongestSide)
{
    struct Case {
        const char* name;
        uint16_t width, height; // of the page picture
        UINT madeWidth, madeHeight;
    };
    const Case cases[] = {
        { "within the bound", 4096, 8, 4096, 8 },
        { "wide", 16384, 16, 4096, 4 },
        { "tall, rounded up first", 3, 5000, 2, 4096 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes
            = MakeFont('0', 16, 64, 32, { { 'A', 0, 0, 0, 0, 10, 16, 10 } }, {}, MakeTga(c.width, c.height));
        test_support::LogCapture log;
        Font font;
        ASSERT_TRUE(font.LoadFromMemory(bytes.data(), uint32_t(bytes.size()), "wide.fnt"));
        D3DSURFACE_DESC desc {};
        ASSERT_EQ(font.GetTexture()->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.madeWidth);
        EXPECT_EQ(desc.Height, c.madeHeight);
        EXPECT_EQ(font.GetTexture()->GetLevelCount(), 1u);
        const bool bounded = c.width > kMaxFontPageSide || c.height > kMaxFontPageSide;
        EXPECT_EQ(log.Contains("The font page of wide.fnt"), bounded) << log.Text();
        EXPECT_TRUE(font.GetGlyph('A').defined);
    }
}

TEST_F(FontDeviceTest, BadPageKeepsTablesAndFails)
{
    Font font;
    std::vector<uint8_t> page(20, 0x55);
    const std::vector<uint8_t> bytes = MakeFont('0', 16, 64, 32, { { 'A', 0, 0, 0, 0, 10, 16, 10 } }, {}, page);
    EXPECT_FALSE(font.LoadFromMemory(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_TRUE(font.GetGlyph('A').defined);
}

TEST_F(FontDeviceTest, LoadFromFileAndMissingSources)
{
    const std::vector<uint8_t> bytes = MakeSampleFont();
    const std::string path = (testsupport::MakePrivateFolder("font") / "sample.fnt").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Font font;
    EXPECT_TRUE(font.LoadFromFile(path.c_str()));
    Font missing;
    EXPECT_FALSE(missing.LoadFromFile((path + ".none").c_str()));
    EXPECT_FALSE(missing.LoadFromResource("NO_SUCH_FONT.FNT"));
}

// "newfont.fnt" in the working folder may be anything: only a regular file
// of a font's size is read, and the refusal is logged with its name.
class FontHostileFileTest : public FontDeviceTest, public ::testing::WithParamInterface<testsupport::HostileCase> { };

TEST_P(FontHostileFileTest, IsRefusedBeforeReading)
{
    const std::string path = (testsupport::MakePrivateFolder("font") / "newfont.fnt").string();
    testsupport::MakeHostileFile(path, GetParam().kind);
    test_support::LogCapture log;
    Font font;
    EXPECT_FALSE(font.LoadFromFile(path.c_str()));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_TRUE(log.Contains(path)) << log.Text();
}

// A font file whose line height is 1 and whose glyphs are as large as its
// page: the refusal names the file, and nothing of it is kept.
TEST_F(FontDeviceTest, OutOfProportionFileIsRefusedWithItsName)
{
    const std::string path = (testsupport::MakePrivateFolder("font") / "newfont.fnt").string();
    const std::vector<uint8_t> bytes = WithGlyphOfSize(1, 64, 32);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    test_support::LogCapture log;
    Font font;
    EXPECT_FALSE(font.LoadFromFile(path.c_str()));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(font.GetLineHeight(), 0);
    EXPECT_FALSE(font.GetGlyph('W').defined);
    EXPECT_TRUE(log.Contains(path)) << log.Text();
    EXPECT_TRUE(log.Contains("out of proportion")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FontHostileFileTest, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontDeviceTest, DrawRectDrawsTwoTrianglesAndRestoresStates)
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    log->Clear();
    Font::DrawRect(nullptr, 30, 20, 10, 5, 1.0f, 0.0f, 0.0f, 0.5f);
    const auto draws = log->Find("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].Arg(0), uint64_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draws[0].Arg(3), 4u);
    EXPECT_EQ(draws[0].Arg(5), 2u);
    EXPECT_EQ(m->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(m->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(m->GetStateLevel(), 0);
}

// The rectangle's buffers outlive the buffer managers that made them: once
// those are destroyed and made anew (the new ones often at the old
// addresses), the next rectangle is still drawn, from buffers of the new ones.
TEST_F(FontDeviceTest, DrawRectDrawsAgainAfterTheBufferManagersAreMadeAnew)
{
    for (int round = 0; round < 3; ++round) {
        log->Clear();
        Font::DrawRect(nullptr, 30, 20, 10, 5, 1.0f, 0.0f, 0.0f, 0.5f);
        EXPECT_EQ(log->Find("DrawIndexedPrimitive").size(), 1u) << "round " << round;
        // Destroyed in the order that lets each new one take its old address.
        CIndexBufferManager::DestroyInstance();
        CVertexBufferManager::DestroyInstance();
    }
}

} // namespace

namespace {

TEST_F(FontDeviceTest, LoadedTextureWrappersCountWhatTheyLoad)
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    const std::vector<uint8_t> tga = MakeTga(16, 8);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(m->CreateTextureFromFileInMemory(tga.data(), UINT(tga.size()), &texture), D3D_OK);
    const DWORD first = m->GetLoadedTextureMemory();
    EXPECT_EQ(first, GetTextureMemorySize(texture));
    EXPECT_GE(first, 16u * 8u * 4u);
    texture->Release();
    IDirect3DTexture9* missing = nullptr;
    EXPECT_NE(m->CreateTextureFromFile("no-such-picture.tga", &missing), D3D_OK);
    EXPECT_NE(m->CreateTextureFromResource("NO_SUCH_PICTURE", &missing), D3D_OK);
    EXPECT_EQ(m->GetLoadedTextureMemory(), first);
    EXPECT_EQ(m->GetTotalVideoMemory(), first);
}

} // namespace

namespace {

// The baked fonts of the content generator, when the build has made them.
struct EmbeddedCase {
    const char* name;
    const char* file;
    const char* sample; // text every one of whose bytes has a glyph
    bool kerned;
};

class EmbeddedFontTest : public FontDeviceTest, public ::testing::WithParamInterface<EmbeddedCase> { };

TEST_P(EmbeddedFontTest, LoadsWithPageGlyphsAndConsistentKerning)
{
    const std::string path = std::string(AEROLUME_CONTENT_DIR) + "/" + GetParam().file;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        GTEST_SKIP() << path << " is not baked in this build";
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Font font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), uint32_t(bytes.size())));
    EXPECT_GT(font.GetLineHeight(), 0);
    ASSERT_NE(font.GetTexture(), nullptr);
    for (const char* p = GetParam().sample; *p; ++p)
        EXPECT_TRUE(font.GetGlyph(uint8_t(*p)).defined) << *p;
    EXPECT_EQ(!font.GetKerningPairs().empty(), GetParam().kerned);
    CachedText text;
    text.SetFont(&font);
    EXPECT_GT(text.GetTextWidth(GetParam().sample, 1.0f), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Fonts, EmbeddedFontTest,
    ::testing::Values(EmbeddedCase { "NewFont", "newfont.fnt", "Loading 100% AVATAR Wave", true },
        EmbeddedCase { "RusFont", "rusfont.fnt", "Loading 100%", true },
        EmbeddedCase { "SmallFont", "SmallFont.fnt", "FPS: 60.0", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks the text font from three sides: parsing a description held in memory, measuring text, and
 * loading and drawing from files on a recording device. The parser tests need no device and read
 * the results through the font's getters. The drawing test rebuilds the background rectangle from
 * the recorded calls and the vertex buffer they name. The file tests write a picture and a
 * description under one base name, since loading takes that name and finds both by their
 * extensions. Many cases use extreme numbers, to hold the arithmetic to a fixed range.
 */
#include "../support/LogCapture.h"
#include "FontFixtures.h"
#include "TestDevice.h"
#include "hostile_files.h"
#include "private_folder.h"

#include <Engine/Font.h>
#include <Engine/TextFont.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace {

// Only ids 65 and 66 fit a byte-sized table; 300 and -4 are there to be ignored, with an advance
// of 99 that would stand out. The kerning line is there to show that it has no effect on widths.
const char kDescription[] = "info face=\"Test\" size=16\n"
                            "common lineHeight=18 base=16 scaleW=64 scaleH=32 pages=1\n"
                            "page id=0 file=\"test.tga\"\n"
                            "chars count=4\n"
                            "char id=65 x=8 y=16 width=10 height=12 xoffset=1 yoffset=9 xadvance=11 page=0\n"
                            "char id=300 x=0 y=0 width=5 height=5 xoffset=0 yoffset=0 xadvance=99 page=0\n"
                            "char id=-4 x=0 y=0 width=5 height=5 xoffset=0 yoffset=0 xadvance=99 page=0\n"
                            "char id=66 x=0 y=0 width=4 height=4 xoffset=0 yoffset=7 xadvance=5 page=0\n"
                            "kerning first=65 second=66 amount=-2\n";

class TextFontTest : public ::testing::Test {
protected:
    // The - 1 leaves out the terminating zero, since the parser is given a length.
    void SetUp() override { font.ParseDescription(kDescription, sizeof(kDescription) - 1); }
    TextFont font;
};

TEST_F(TextFontTest, CommonAndCharLines)
{
    EXPECT_EQ(font.GetLineHeight(), 18u);
    EXPECT_EQ(font.GetBase(), 10); // base - 6
    EXPECT_FLOAT_EQ(font.GetHeight(), 10.0f);
    // Coordinates are fractions of the 64 x 32 page: x = 8 gives 8/64 and y = 16 gives 16/32 =
    // 0.5. The y offset is 9 - 7 = 2.
    const TextFont::Glyph& a = font.GetGlyph('A');
    EXPECT_FLOAT_EQ(a.u, 8.0f / 64.0f);
    EXPECT_FLOAT_EQ(a.v, 0.5f);
    EXPECT_FLOAT_EQ(a.du, 10.0f / 64.0f);
    EXPECT_FLOAT_EQ(a.yOffset, 2.0f); // yoffset - 7
    EXPECT_FLOAT_EQ(a.xAdvance, 11.0f);
}

// The base loses 6 pixels in signed arithmetic: a small base gives a small
// negative number, never a wrapped huge one, and scaling stays sane.
struct BaseCase {
    const char* name;
    // Kept as text, because the largest case doesn't fit an int.
    const char* base;
    int reduced;
    float scaleForTwenty; // after SetHeight(20)
};

class TextFontBaseTest : public ::testing::TestWithParam<BaseCase> { };

TEST_P(TextFontBaseTest, BaseLosesSixInSignedArithmetic)
{
    const BaseCase& c = GetParam();
    const std::string description = std::string("common lineHeight=8 base=") + c.base + " scaleW=64 scaleH=64 pages=1\n"
        + "char id=65 x=0 y=0 width=4 height=4 xoffset=0 yoffset=7 xadvance=5 page=0\n";
    TextFont font;
    font.ParseDescription(description.data(), description.size());
    EXPECT_EQ(font.GetBase(), c.reduced);
    EXPECT_FLOAT_EQ(font.GetHeight(), float(c.reduced));
    font.SetHeight(20.0f);
    // The scale is the wanted height over the reduced base: 20 / 10 = 2. A reduced base of 0 or
    // below can't serve as a divisor, so the scale stays 1, yet GetHeight still reports the 20
    // that was set.
    EXPECT_FLOAT_EQ(font.GetScale(), c.scaleForTwenty);
    EXPECT_FLOAT_EQ(font.GetHeight(), 20.0f);
    // Two advances of 5 make 10, multiplied by the scale and cut to a whole number: 20 for the
    // ordinary font, 0 for the largest base.
    EXPECT_EQ(font.GetTextWidth("AA"), uint32_t(10 * c.scaleForTwenty));
}

// "Six" is the edge where the reduced base reaches exactly 0. For "Largest", 4294967295 - 6 is
// still beyond an int and is held at 2147483647.
INSTANTIATE_TEST_SUITE_P(TextFont, TextFontBaseTest,
    ::testing::Values(BaseCase { "Ordinary", "16", 10, 2.0f }, BaseCase { "Six", "6", 0, 1.0f },
        BaseCase { "Five", "5", -1, 1.0f }, BaseCase { "Zero", "0", -6, 1.0f },
        BaseCase { "Largest", "4294967295", 2147483647, 20.0f / 2147483647.0f }),
    [](const ::testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

// The y offset loses 7 pixels in signed arithmetic too: the smallest offset
// a line can give stays the most negative, never wraps to a huge positive one.
TEST(TextFontOffsetTest, YOffsetLosesSevenWithoutWrapping)
{
    const std::string description = "common lineHeight=8 base=16 scaleW=64 scaleH=64 pages=1\n"
                                    "char id=65 x=0 y=0 width=4 height=4 xoffset=0 yoffset=-2147483648 xadvance=5 "
                                    "page=0\n"
                                    "char id=66 x=0 y=0 width=4 height=4 xoffset=0 yoffset=2147483647 xadvance=5 "
                                    "page=0\n";
    TextFont font;
    ASSERT_TRUE(font.ParseDescription(description.data(), description.size()));
    // A float this large can't show a difference of 7, so these lines check sign and magnitude: a
    // wrapped result would come out near +2147483641 here.
    EXPECT_FLOAT_EQ(font.GetGlyph('A').yOffset, -2147483655.0f);
    EXPECT_FLOAT_EQ(font.GetGlyph('B').yOffset, 2147483640.0f);
}

TEST_F(TextFontTest, IdsOutsideTheTableAreIgnored)
{
    // Id 300 cut to a byte would land on 44 and -4 on 252; either would show its advance of 99 in
    // this loop.
    for (int c = 0; c < 256; ++c) {
        if (c != 'A' && c != 'B') {
            EXPECT_EQ(font.GetGlyph(uint8_t(c)).xAdvance, 0.0f) << c;
        }
    }
}

struct WidthCase {
    const char* name;
    const char* text;
    float height; // 0 keeps the scale at 1
    uint32_t width;
};

// TextFontTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TextFontWidthTest : public TextFontTest, public ::testing::WithParamInterface<WidthCase> { };

TEST_P(TextFontWidthTest, Width)
{
    // SetHeight is skipped for 0, leaving the font at its natural height of 10 and scale 1.
    if (GetParam().height > 0)
        font.SetHeight(GetParam().height);
    EXPECT_EQ(font.GetTextWidth(GetParam().text), GetParam().width);
}

// "AB" is 11 + 5 = 16; the kerning amount of -2 would make it 14. The unknown '?' adds nothing, so
// "A?A" is 22. A height of 15 over the base of 10 scales 16 to 24.
INSTANTIATE_TEST_SUITE_P(Texts, TextFontWidthTest,
    ::testing::Values(WidthCase { "Empty", "", 0, 0 }, WidthCase { "NoKerningInTextFonts", "AB", 0, 16 },
        WidthCase { "UnknownBytesAddNothing", "A?A", 0, 22 }, WidthCase { "Scaled", "AB", 15.0f, 24 },
        WidthCase { "ScaleCutsTheSum", "A", 13.0f, 14 }), // 11 x 1.3 = 14.3
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFontParse, LongLinesAndEndsWithoutNewline)
{
    // The long tail comes after the needed fields. It must neither spoil the values before it nor
    // swallow the glyph line that follows, which itself ends without a newline.
    std::string text = "common lineHeight=20 base=16 scaleW=64 scaleH=64 pages=1 " + std::string(5000, 'x') + "\n";
    text += "char id=67 x=0 y=0 width=2 height=2 xoffset=0 yoffset=0 xadvance=7 page=0";
    TextFont font;
    font.ParseDescription(text.data(), text.size());
    EXPECT_EQ(font.GetLineHeight(), 20u);
    EXPECT_FLOAT_EQ(font.GetGlyph('C').xAdvance, 7.0f);
}

// Every glyph's texture coordinates are divided by the page size of the
// common line: a description without one, or with a page of no size, is
// refused and leaves the font as it was; the line may come after the glyphs.
struct PageSizeCase {
    const char* name;
    // The whole description, handed to the parser as it stands.
    std::string text;
    bool accepted;
};

// GoogleTest finds this by argument type and prints the name instead of the several lines of
// `text`.
void PrintTo(const PageSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextFontPageSizeTest : public ::testing::TestWithParam<PageSizeCase> { };

// On a 32 x 32 page this gives u = 8/32 = 0.25 and dv = 4/32 = 0.125, the values checked for the
// accepted case.
const std::string kGlyphLine = "char id=67 x=8 y=8 width=4 height=4 xoffset=0 yoffset=0 xadvance=7 page=0\n";

TEST_P(TextFontPageSizeTest, GlyphsNeedAPageSize)
{
    const PageSizeCase& c = GetParam();
    TextFont font;
    EXPECT_EQ(font.ParseDescription(c.text.data(), c.text.size()), c.accepted);
    const TextFont::Glyph& g = font.GetGlyph('C');
    // Holds for refused descriptions too: a division by a page size of 0 would leave infinity or
    // NaN in the glyph.
    for (float value : { g.u, g.v, g.du, g.dv })
        EXPECT_TRUE(std::isfinite(value)) << value;
    if (c.accepted) {
        EXPECT_FLOAT_EQ(g.u, 0.25f);
        EXPECT_FLOAT_EQ(g.dv, 0.125f);
    } else {
        EXPECT_EQ(g.xAdvance, 0.0f) << "the font is left as it was";
        EXPECT_EQ(font.GetPageWidth(), 0u);
    }
}

// Either side being 0 is enough for refusal, and so is a common line that ends before scaleH. In
// the accepted case the glyph is read before the page size is known, so its coordinates can't be
// final until the common line has been seen.
INSTANTIATE_TEST_SUITE_P(Descriptions, TextFontPageSizeTest,
    ::testing::Values(PageSizeCase { "NoCommonLine", "info face=\"x\"\n" + kGlyphLine, false },
        PageSizeCase { "ZeroWidth", "common lineHeight=8 base=8 scaleW=0 scaleH=32 pages=1\n" + kGlyphLine, false },
        PageSizeCase { "ZeroHeight", "common lineHeight=8 base=8 scaleW=32 scaleH=0 pages=1\n" + kGlyphLine, false },
        PageSizeCase { "CommonLineCutShort", "common lineHeight=8 base=8 scaleW=32\n" + kGlyphLine, false },
        PageSizeCase { "Empty", "", false },
        PageSizeCase {
            "CommonAfterTheGlyphs", kGlyphLine + "common lineHeight=8 base=8 scaleW=32 scaleH=32 pages=1\n", true }),
    [](const auto& info) { return std::string(info.param.name); });

// Advances as large as a description can give: a text's width is kept
// within 2^30 pixels and is never below 0 (the sum used to overflow an int:
// "AAA" measured 4,147,483,648 and "N" 2,294,967,296).
TEST(TextFontParse, WidthsOfHugeAdvancesAreKeptInRange)
{
    // One 'A' of 2,000,000,000 already exceeds the limit of 2^30 = 1,073,741,824, and 100,000 of
    // them would pass 32 bits many times over. "AN" gives 0 whether the limit is applied at each
    // glyph or to the final sum.
    const std::string description
        = "common lineHeight=8 base=8 scaleW=64 scaleH=64 pages=1\n"
          "char id=65 x=0 y=0 width=4 height=4 xoffset=0 yoffset=0 xadvance=2000000000 page=0\n"
          "char id=78 x=0 y=0 width=4 height=4 xoffset=0 yoffset=0 xadvance=-2000000000 "
          "page=0\n";
    TextFont font;
    ASSERT_TRUE(font.ParseDescription(description.data(), description.size()));
    const struct {
        std::string text;
        uint32_t width;
    } rows[] = { { "A", 1u << 30 }, { "AAA", 1u << 30 }, { std::string(100000, 'A'), 1u << 30 }, { "N", 0 },
        { "NNN", 0 }, { "AN", 0 } };
    // Only the first 8 characters go into the message, because one row is 100,000 long.
    for (const auto& row : rows)
        EXPECT_EQ(font.GetTextWidth(row.text.c_str()), row.width) << row.text.substr(0, 8);
}

// The background goes behind the text as one rectangle in the ARGB colour,
// two pixels wider than the text on each side; a transparent one is not drawn.
struct BackgroundCase {
    const char* name;
    uint32_t argb;
    // Whether a background draw is expected; the text itself is drawn either way.
    bool drawn;
};

// Test names and failure messages show the case name only.
void PrintTo(const BackgroundCase& c, std::ostream* os)
{
    *os << c.name;
}

// The recording fixture takes its base as a template argument, so the device setup and the
// parameter share a single Test base.
class TextFontBackgroundTest : public RecordingDeviceTest<::testing::TestWithParam<BackgroundCase>> { };

TEST_P(TextFontBackgroundTest, DrawnBehindTheTextInItsColour)
{
    const BackgroundCase& c = GetParam();
    const std::string name = (testsupport::MakePrivateFolder("textfont") / "test").string();
    const std::vector<uint8_t> tga = MakeTga(64, 32);
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the font opens it. The description below is written the same way.
    std::ofstream(name + ".tga", std::ios::binary)
        .write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size()));
    std::ofstream(name + ".fnt", std::ios::binary) << kDescription;
    TextFont font;
    ASSERT_EQ(font.CreateFromFiles(device, name.c_str()), S_OK);
    font.SetBackgroundColour(c.argb);
    // Leaves only the calls of DrawText in the log, which the loop below counts and follows.
    log->Clear();
    font.DrawText(40, 30, "AB");

    // Must match the layout of the background's vertices in the buffer: position with rhw, then
    // the colour, 20 bytes in all.
    struct RectVertex {
        float x, y, z, rhw;
        DWORD color;
    };
    std::vector<RectVertex> rect;
    size_t draws = 0;
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0;
    for (const auto& call : log->Calls()) {
        // Remembers the latest binding of stream 0, its buffer and byte offset, so that a draw can
        // be traced to the vertices it used.
        if (call.name == "SetStreamSource" && call.Arg(0) == 0) {
            stream = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t(call.Arg(1)));
            // The increment stands before the test of c.drawn, so draws are counted in the
            // transparent case as well; only the first draw has its vertices read.
            offset = UINT(call.Arg(2));
        } else if (call.name == "DrawIndexedPrimitive" && ++draws == 1 && c.drawn) {
            // The first draw is the background: its four vertices as drawn.
            ASSERT_NE(stream, nullptr);
            void* data = nullptr;
            ASSERT_EQ(stream->Lock(offset, 4 * sizeof(RectVertex), &data, D3DLOCK_READONLY), D3D_OK);
            rect.assign(static_cast<RectVertex*>(data), static_cast<RectVertex*>(data) + 4);
            stream->Unlock();
        }
    }
    // With a transparent background, the single draw left is the text.
    EXPECT_EQ(draws, c.drawn ? 2u : 1u) << "the background, then the text";
    if (!c.drawn)
        return;
    ASSERT_EQ(rect.size(), 4u);
    // "AB" is 16 wide and the font 10 high, so the rectangle runs from x = 38 to 40 + 16 + 2 = 58
    // and from y = 29 to 30 + 10 + 1 = 41. The margin is two pixels at the sides but one above and
    // below.
    const float right = 40.0f + float(font.GetTextWidth("AB")) + 2.0f;
    const float bottom = float(int(30.0f + font.GetHeight() + 1.0f));
    // The order is part of the check: upper left, upper right, lower left, lower right.
    const float corners[4][2] = { { 38, 29 }, { right, 29 }, { 38, bottom }, { right, bottom } };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rect[size_t(i)].color, c.argb) << i;
        EXPECT_FLOAT_EQ(rect[size_t(i)].x, corners[i][0]) << i;
        EXPECT_FLOAT_EQ(rect[size_t(i)].y, corners[i][1]) << i;
    }
}

// Only the alpha byte decides: 0x01 is enough to draw, while full white with alpha 0 is skipped.
INSTANTIATE_TEST_SUITE_P(TextFont, TextFontBackgroundTest,
    ::testing::Values(BackgroundCase { "HalfRed", 0x80FF0000u, true },
        BackgroundCase { "OpaqueEveryChannel", 0xFF123456u, true },
        BackgroundCase { "FaintestAlpha", 0x01FFFFFFu, true }, BackgroundCase { "Transparent", 0x00FFFFFFu, false }),
    [](const ::testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Loading from files: the description must be a regular file of a text's
// size with a page size; anything else fails with a log line naming it.
class TextFontFilesTest : public RecordingDeviceTest<> {
protected:
    void SetUp() override
    {
        // This override replaces the base version, so it has to be called by hand; without it
        // there would be no device.
        RecordingDeviceTest<>::SetUp();
        // Path without extension; the picture is written here and each test adds its own .fnt
        // file.
        name = (testsupport::MakePrivateFolder("textfont") / "test").string();
        const std::vector<uint8_t> tga = MakeTga(64, 32);
        std::ofstream(name + ".tga", std::ios::binary)
            .write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size()));
    }
    std::string name;
};

TEST_F(TextFontFilesTest, DescriptionWithoutPageSizeIsRefused)
{
    std::ofstream(name + ".fnt", std::ios::binary) << "info face=\"x\"\n" << kGlyphLine;
    // Hides the fixture's `log` of device calls; in this test the name means the engine's text
    // log.
    test_support::LogCapture log;
    TextFont font;
    EXPECT_EQ(font.CreateFromFiles(device, name.c_str()), E_FAIL);
    EXPECT_TRUE(log.Contains(name + ".fnt has no page size")) << log.Text();
}

// The page picture, like a binary font's, is made no wider or taller than
// kMaxFontPageSide, with a line naming it.
TEST_F(TextFontFilesTest, PageTextureKeepsWithinTheLongestSide)
{
    const std::vector<uint8_t> tga = MakeTga(16384, 16);
    // Opening the file for output empties it, so this replaces the 64 x 32 picture from SetUp.
    std::ofstream(name + ".tga", std::ios::binary)
        .write(reinterpret_cast<const char*>(tga.data()), std::streamsize(tga.size()));
    std::ofstream(name + ".fnt", std::ios::binary) << kDescription;
    test_support::LogCapture log;
    TextFont font;
    ASSERT_EQ(font.CreateFromFiles(device, name.c_str()), S_OK);
    D3DSURFACE_DESC desc {};
    ASSERT_EQ(font.GetTexture()->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, kMaxFontPageSide);
    // The height falls from 16 to 4, so both sides shrink and not just the overlong one. The
    // description still speaks of a 64 x 32 page, and loading succeeds all the same.
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_TRUE(log.Contains(name + ".tga is a picture of 16384x16")) << log.Text();
}

// Takes the files and the device from the fixture and adds only the kind of bad description as a
// parameter.
class TextFontHostileDescription : public TextFontFilesTest,
                                   public ::testing::WithParamInterface<testsupport::HostileCase> { };

TEST_P(TextFontHostileDescription, IsRefusedBeforeReading)
{
    // The picture from SetUp is in order, so the failure has to come from the description, and the
    // log must name that file.
    testsupport::MakeHostileFile(name + ".fnt", GetParam().kind);
    test_support::LogCapture log;
    TextFont font;
    EXPECT_EQ(font.CreateFromFiles(device, name.c_str()), E_FAIL);
    EXPECT_TRUE(log.Contains(name + ".fnt")) << log.Text();
}

// Draws its cases from the shared list, so an entry added there is tested here too.
INSTANTIATE_TEST_SUITE_P(Kinds, TextFontHostileDescription, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The baked bitmap fonts, read as the fnt0 layout defines them.
#include "asset_files.h"
#include "codepages.h"
#include "text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace content_test;

namespace {

// One baked font and what the tests demand of it. Each entry of kFontCases becomes one FontTest
// parameter, so every TEST_P below runs once per font.
struct FontCase {
    const char* name;
    const char* file;
    // Turns extraCharacters into the byte codes the glyphs are listed under; kerning pairs do not
    // go through it.
    int codePage;
    // Characters every text drawn with the font may use, besides 32..126.
    const char* extraCharacters;
    bool kerned;
    // Both bounds are inclusive, in pixels.
    int minLineHeight, maxLineHeight;
};

const FontCase kFontCases[] = {
    // Latin interface font: 192..255 and the punctuation German and French use.
    { "newfont", "newfont.fnt", 1252, "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿœŒŸ«»€’‘“”„…–—°",
        true, 20, 34 },
    // Cyrillic interface font: А..я and Ё ё № « » and the dashes and quotes.
    { "rusfont", "rusfont.fnt", 1251, "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяЁё№«»…–—“”„",
        true, 20, 34 },
    // Debug console font: drawn unscaled on lines 10 pixels apart.
    { "SmallFont", "SmallFont.fnt", 1252, "", false, 8, 10 },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FontCase; without it a failure would print the struct as raw bytes.
void PrintTo(const FontCase& c, std::ostream* os)
{
    *os << c.name;
}

class FontTest : public testing::TestWithParam<FontCase> {
protected:
    // Every font serves at least the 95 printable ASCII characters, so the
    // checks below that walk the glyphs never walk an empty list.
    static constexpr size_t kPrintable = 127 - 32;
    void SetUp() override
    {
        // GoogleTest builds a new fixture for every test, so each one parses the file afresh and
        // shares no state.
        font = ParseFnt(ReadBytes(ContentPath(GetParam().file)));
        // A fatal failure in SetUp keeps the test body from running, so no test works on a font
        // with fewer than 95 glyphs.
        ASSERT_GE(font.glyphs.size(), kPrintable) << GetParam().file;
    }
    FntFile font;
};

TEST_P(FontTest, HeaderDescribesOneUncompressedPage)
{
    // The version is the character '0', not the number zero.
    EXPECT_EQ(font.version, '0');
    EXPECT_EQ(font.pageWidth, 512);
    EXPECT_EQ(font.pageHeight, 512);
    // An 18-byte TGA header and four bytes per pixel: 18 + 1,048,576 = 1,048,594 bytes. Run-length
    // packing or a trailing footer would change the sum.
    EXPECT_EQ(font.imageSize, 18 + 512 * 512 * 4);
    EXPECT_GE(font.lineHeight, GetParam().minLineHeight);
    EXPECT_LE(font.lineHeight, GetParam().maxLineHeight);
    Picture page = DecodeTga32(font.image);
    EXPECT_EQ(page.width, font.pageWidth);
    EXPECT_EQ(page.height, font.pageHeight);
}

TEST_P(FontTest, EveryCharacterTheTextsUseHasOneGlyph)
{
    std::map<std::uint32_t, int> count;
    for (const FntGlyph& g : font.glyphs) {
        EXPECT_LT(g.code, 256u) << "version 0 codes are one byte with three zero bytes";
        ++count[g.code];
    }
    for (const auto& [code, n] : count)
        EXPECT_EQ(n, 1) << "code " << code << " listed twice";
    std::u32string wanted;
    for (char32_t c = 32; c < 127; ++c)
        wanted.push_back(c);
    wanted += content::Utf32(GetParam().extraCharacters);
    for (char32_t c : wanted) {
        // A negative result means the code page has no such character. In 1251 the letter А
        // (U+0410) gives byte 192, and that byte is the glyph code looked up.
        int byte = content::UnicodeToCodePage(GetParam().codePage, c);
        ASSERT_GE(byte, 0) << "U+" << std::hex << static_cast<unsigned>(c) << " is not in the code page";
        EXPECT_EQ(count.count(static_cast<std::uint32_t>(byte)), 1u)
            << "no glyph for byte " << byte << " (U+" << std::hex << static_cast<unsigned>(c) << ")";
    }
}

TEST_P(FontTest, GlyphCellsLieOnThePageWithoutOverlapping)
{
    for (const FntGlyph& g : font.glyphs) {
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_GE(g.width, 0);
        EXPECT_GE(g.height, 0);
        // The right and bottom edges are exclusive: a cell at x 500 with width 12 ends at 512 and
        // still fits.
        EXPECT_LE(g.x + g.width, font.pageWidth) << "code " << g.code;
        EXPECT_LE(g.y + g.height, font.pageHeight) << "code " << g.code;
        EXPECT_GT(g.xAdvance, 0) << "code " << g.code;
    }
    for (size_t i = 0; i < font.glyphs.size(); ++i) {
        for (size_t j = i + 1; j < font.glyphs.size(); ++j) {
            const FntGlyph &a = font.glyphs[i], &b = font.glyphs[j];
            // Two cells are apart if one ends at or before the start of the other on either axis.
            // Touching is allowed: a cell at x 10 with width 8 ends at 18, where the next may
            // begin.
            bool apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
            EXPECT_TRUE(apart) << "codes " << a.code << " and " << b.code << " share page pixels";
        }
    }
}

// Lines of text are stacked one line height apart: a glyph that reached far
// outside its line would run into the next help line.
TEST_P(FontTest, GlyphsStayWithinTheirLine)
{
    // Integer division: a line height of 20 gives a slack of 3 pixels, so a glyph may cover rows
    // -3 up to 23.
    const int slack = font.lineHeight / 8 + 1;
    size_t drawn = 0;
    for (const FntGlyph& g : font.glyphs) {
        // A glyph without rows cannot leave its line, and skipping it keeps it out of the ink
        // count below.
        if (g.height == 0)
            continue;
        ++drawn;
        EXPECT_GE(g.yOffset, -slack) << "code " << g.code;
        EXPECT_LE(g.yOffset + g.height, font.lineHeight + slack) << "code " << g.code;
    }
    EXPECT_GE(drawn, kPrintable - 1) << "every printable character but the space has ink";
}

TEST_P(FontTest, PageHoldsWhiteGlyphsWithCoverageInAlpha)
{
    Picture page = DecodeTga32(font.image);
    std::vector<bool> inCell(static_cast<size_t>(page.width) * page.height, false);
    const FntGlyph* letterA = nullptr;
    const FntGlyph* space = nullptr;
    for (const FntGlyph& g : font.glyphs) {
        for (int y = g.y; y < g.y + g.height; ++y)
            for (int x = g.x; x < g.x + g.width; ++x)
                inCell[static_cast<size_t>(y) * page.width + x] = true;
        if (g.code == 'A')
            letterA = &g;
        if (g.code == ' ')
            space = &g;
    }
    // Faults are counted and checked once after the loop; an expectation per pixel could report
    // 262,144 failures for one bad page.
    int colourWrong = 0, strayAlpha = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const std::uint8_t* p = page.At(x, y);
            // Transparent pixels must be white too, because filtering blends the colour of
            // neighbouring pixels into a glyph's edge.
            colourWrong += (p[0] != 255 || p[1] != 255 || p[2] != 255);
            strayAlpha += (!inCell[static_cast<size_t>(y) * page.width + x] && p[3] != 0);
        }
    }
    EXPECT_EQ(colourWrong, 0) << "glyphs are white; the text colour comes from the vertices";
    EXPECT_EQ(strayAlpha, 0) << "coverage outside every cell bleeds into neighbouring glyphs";

    ASSERT_NE(letterA, nullptr);
    int darkest = 0;
    double ink = 0;
    for (int y = letterA->y; y < letterA->y + letterA->height; ++y)
        for (int x = letterA->x; x < letterA->x + letterA->width; ++x) {
            // Despite the name this keeps the highest alpha, that is the most opaque pixel.
            darkest = std::max<int>(darkest, page.At(x, y)[3]);
            // Adds up coverage in whole pixels, so two pixels at half alpha count as about one.
            // The sum must exceed the cell height, which means more than one full pixel per row on
            // average.
            ink += page.At(x, y)[3] / 255.0;
        }
    EXPECT_GT(darkest, 200) << "the A has solid strokes";
    EXPECT_GT(ink, letterA->height) << "the A is drawn";
    // The cell's outermost pixels are clear, so filtering at the quad's edge fades out.
    for (int x = letterA->x; x < letterA->x + letterA->width; ++x) {
        EXPECT_EQ(page.At(x, letterA->y)[3], 0);
        EXPECT_EQ(page.At(x, letterA->y + letterA->height - 1)[3], 0);
    }
    ASSERT_NE(space, nullptr);
    for (int y = space->y; y < space->y + space->height; ++y)
        for (int x = space->x; x < space->x + space->width; ++x)
            EXPECT_EQ(page.At(x, y)[3], 0) << "the space is blank";
}

TEST_P(FontTest, KerningPairsNameGlyphsThroughTheSystemCodePage)
{
    if (!GetParam().kerned) {
        EXPECT_TRUE(font.kerning.empty());
        return;
    }
    ASSERT_FALSE(font.kerning.empty());
    std::set<std::uint32_t> codes;
    for (const FntGlyph& g : font.glyphs)
        codes.insert(g.code);
    std::set<std::pair<int, int>> pairs;
    int av = 0;
    for (const FntKerning& k : font.kerning) {
        // The reader converts each UTF-16 unit through code page 1252, the
        // system's, whichever code page the font itself serves.
        int first = content::UnicodeToCodePage(1252, k.first);
        int second = content::UnicodeToCodePage(1252, k.second);
        ASSERT_GE(first, 0) << "unit " << k.first << " has no byte";
        ASSERT_GE(second, 0) << "unit " << k.second << " has no byte";
        // The byte is looked up among the font's own codes. In rusfont a pair naming U+00C0
        // becomes byte 192 through 1252, which is the glyph of the Cyrillic А.
        EXPECT_TRUE(codes.count(static_cast<std::uint32_t>(first))) << first;
        EXPECT_TRUE(codes.count(static_cast<std::uint32_t>(second))) << second;
        EXPECT_NE(k.amount, 0);
        // With a line height of 20 a pair may move by at most 6 pixels either way.
        EXPECT_LE(std::abs(k.amount), font.lineHeight / 3);
        // The order within a pair counts, so A before V and V before A are two different entries.
        EXPECT_TRUE(pairs.insert({ first, second }).second) << "pair listed twice";
        if (first == 'A' && second == 'V')
            av = k.amount;
    }
    // av stays 0 when the pair is not listed, so this also fails for a missing pair.
    EXPECT_LT(av, 0) << "A and V move together";
}

TEST(SmallFont, IsMonospacedForTheDebugColumns)
{
    FntFile font = ParseFnt(ReadBytes(ContentPath("SmallFont.fnt")));
    std::set<std::int32_t> advances;
    for (const FntGlyph& g : font.glyphs)
        if (g.code >= 32 && g.code < 127)
            advances.insert(g.xAdvance);
    ASSERT_FALSE(font.glyphs.empty());
    // One distinct advance means that every printable character is equally wide; no printable
    // glyphs at all would give 0 and fail as well.
    EXPECT_EQ(advances.size(), 1u);
}

// The name becomes the last part of the test's name, as in
// Fonts/FontTest.GlyphsStayWithinTheirLine/rusfont, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fonts, FontTest, testing::ValuesIn(kFontCases),
    [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

} // namespace

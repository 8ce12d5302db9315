// The generator's shared helpers: coverage of filled shapes, write-if-changed
// and the code-page tables the fonts are built from.
#include "codepages.h"
#include "files.h"
#include "image.h"
#include "private_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using content::Contour;
using content::Mask;
using content::Path;

// Covered area in pixels. The cap makes a pixel count once even if its stored coverage exceeds 1.
double MaskSum(const Mask& m)
{
    double sum = 0;
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x)
            sum += std::min(1.0f, m.At(x, y));
    return sum;
}

struct AreaCase {
    const char* name;
    Path path;
    double area;
    double tolerance;
};

// Works on a copy, so the caller's contour keeps its direction.
Contour Reversed(Contour c)
{
    std::reverse(c.begin(), c.end());
    return c;
}

// Areas are in pixels. The overlapping squares share 5 x 10, so their union is 100 + 100 - 50 =
// 150; if opposite directions cancelled out, the shared part would vanish and leave 100. The
// border case keeps only the 5 x 5 corner inside the mask. Tolerances are wider where edges cut
// through pixels.
const AreaCase kAreas[] = {
    { "rect_on_pixel_grid", { content::Rect(4, 4, 10, 6) }, 60, 0.01 },
    { "rect_off_grid", { content::Rect(4.25, 3.5, 10.5, 6.25) }, 10.5 * 6.25, 0.3 },
    { "triangle", { { { 2, 2 }, { 30, 2 }, { 2, 30 } } }, 28 * 28 / 2.0, 0.5 },
    { "circle", { content::Ellipse(16, 16, 10, 10, 256) }, M_PI * 100, 1.0 },
    // Shapes that overlap unite whichever way their points run.
    { "overlap_same_direction", { content::Rect(2, 2, 10, 10), content::Rect(7, 2, 10, 10) }, 150, 0.01 },
    { "overlap_opposite_direction", { content::Rect(2, 2, 10, 10), Reversed(content::Rect(7, 2, 10, 10)) }, 150, 0.01 },
    { "clipped_at_the_border", { content::Rect(-5, -5, 10, 10) }, 25, 0.01 },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AreaCase.
void PrintTo(const AreaCase& c, std::ostream* os)
{
    *os << c.name;
}

class FillArea : public testing::TestWithParam<AreaCase> { };

TEST_P(FillArea, CoverageAddsUpToTheShapesArea)
{
    Mask m(32, 32);
    m.FillPath(GetParam().path);
    EXPECT_NEAR(MaskSum(m), GetParam().area, GetParam().tolerance);
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, FillArea, testing::ValuesIn(kAreas),
    [](const testing::TestParamInfo<AreaCase>& info) { return std::string(info.param.name); });

TEST(WriteIfChanged, WritesOnlyDifferentBytes)
{
    namespace fs = std::filesystem;
    fs::path dir = testsupport::MakePrivateFolder("content_write_if_changed");
    fs::path file = dir / "sub" / "asset.bin";
    EXPECT_TRUE(content::WriteIfChanged(file, { 1, 2, 3 })) << "creates missing folders";
    EXPECT_FALSE(content::WriteIfChanged(file, { 1, 2, 3 }));
    EXPECT_TRUE(content::WriteIfChanged(file, { 1, 2, 4 })) << "same size, other bytes";
    // A prefix of what the file holds: the read below shows that the old third byte is gone.
    EXPECT_TRUE(content::WriteIfChanged(file, { 1, 2 }));
    EXPECT_EQ(content::ReadFileBytes(file), (content::Bytes { 1, 2 }));
    EXPECT_FALSE(fs::exists(dir / "sub" / "asset.bin.tmp"));
    // A failed EXPECT does not end the test, so this cleanup still runs after one.
    fs::remove_all(dir);
}

struct CodePageCase {
    const char* name;
    int codePage;
    std::uint8_t byte;
    char32_t character; // 0: the byte is undefined
};

// Some entries tell the two pages apart: 0xFF is ÿ in 1252 but я in 1251, and the euro sits at
// 0x80 or 0x88. A lookup in the wrong table fails on them.
const CodePageCase kCodePages[] = {
    { "ascii_1252", 1252, 'A', U'A' },
    { "euro_1252", 1252, 0x80, U'€' },
    { "oe_1252", 1252, 0x9C, U'œ' },
    { "guillemet_1252", 1252, 0xAB, U'«' },
    { "y_diaeresis_1252", 1252, 0xFF, U'ÿ' },
    { "undefined_1252", 1252, 0x81, 0 },
    { "euro_1251", 1251, 0x88, U'€' },
    { "yo_upper_1251", 1251, 0xA8, U'Ё' },
    { "numero_1251", 1251, 0xB9, U'№' },
    { "a_1251", 1251, 0xC0, U'А' },
    { "ya_1251", 1251, 0xFF, U'я' },
    { "undefined_1251", 1251, 0x98, 0 },
};

void PrintTo(const CodePageCase& c, std::ostream* os)
{
    *os << c.name;
}

class CodePages : public testing::TestWithParam<CodePageCase> { };

TEST_P(CodePages, MapBothWays)
{
    const CodePageCase& c = GetParam();
    EXPECT_EQ(content::CodePageToUnicode(c.codePage, c.byte), c.character);
    // An undefined byte has no character to map back from.
    if (c.character != 0) {
        EXPECT_EQ(content::UnicodeToCodePage(c.codePage, c.character), c.byte);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, CodePages, testing::ValuesIn(kCodePages),
    [](const testing::TestParamInfo<CodePageCase>& info) { return std::string(info.param.name); });

// The parameterised suite registers as Tables/CodePages, so this plain test can use the name
// CodePages beside it.
TEST(CodePages, CharactersOutsideThePageHaveNoByte)
{
    // -1 lies outside 0..255 and so cannot be mistaken for a byte.
    EXPECT_EQ(content::UnicodeToCodePage(1252, U'Ж'), -1);
    EXPECT_EQ(content::UnicodeToCodePage(1251, U'é'), -1);
    EXPECT_EQ(content::UnicodeToCodePage(1251, U'’'), 0x92);
}

} // namespace

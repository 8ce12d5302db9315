// The baked pictures: sizes, formats and the edges the programs rely on.
#include "asset_files.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace content_test;

namespace {

enum class Kind { Jpeg, Tga };

struct PictureCase {
    const char* name;
    const char* file;
    Kind kind;
    int width, height;
    // The rectangle (in 800 x 600 layout units) the picture is stretched
    // into; 0 when it is drawn at its own size.
    int targetWidth, targetHeight;
};

const PictureCase kPictures[] = {
    { "logo", "logo.jpg", Kind::Jpeg, 1024, 512, 0, 0 },
    { "enter_help", "enter.jpg", Kind::Jpeg, 140, 180, 35, 45 },
    { "mouse_help", "mouse.jpg", Kind::Jpeg, 104, 180, 26, 45 },
    { "enter_banner", "enter.tga", Kind::Tga, 140, 180, 35, 45 },
    { "mouse_banner", "mouse.tga", Kind::Tga, 104, 180, 26, 45 },
    { "preview", "preview.jpg", Kind::Jpeg, 152, 112, 0, 0 },
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    *os << c.file;
}

Picture Load(const PictureCase& c)
{
    Bytes data = ReadBytes(ContentPath(c.file));
    return c.kind == Kind::Jpeg ? DecodeJpeg(data) : DecodeTga32(data);
}

class PictureTest : public testing::TestWithParam<PictureCase> { };

TEST_P(PictureTest, DecodesAtItsSize)
{
    Picture p = Load(GetParam());
    EXPECT_EQ(p.width, GetParam().width);
    EXPECT_EQ(p.height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PictureTest, testing::ValuesIn(kPictures),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// Stretched pictures keep their proportions in the rectangle they are drawn into.
TEST(Hints, MatchTheShapeOfTheirRectangles)
{
    for (const PictureCase& c : kPictures) {
        if (c.targetWidth == 0)
            continue;
        double picture = static_cast<double>(c.width) / c.height;
        double target = static_cast<double>(c.targetWidth) / c.targetHeight;
        EXPECT_NEAR(picture / target, 1.0, 0.03) << c.file;
    }
}

int MaxChannel(const std::uint8_t* p)
{
    return std::max({ p[0], p[1], p[2] });
}

// The logo is drawn without blending, centred on the black loading screen at
// its own size on a 1080-line buffer, its bottom kept above 810: its border
// must be black and its height at most 540.
TEST(Logo, FadesToBlackAndFitsAboveTheLoadingText)
{
    Picture p = DecodeJpeg(ReadBytes(ContentPath("logo.jpg")));
    EXPECT_LE(p.height, 540);
    EXPECT_LE(p.width, 1920);
    int brightest = 0;
    for (int x = 0; x < p.width; ++x)
        for (int y : { 0, 1, p.height - 2, p.height - 1 })
            brightest = std::max(brightest, MaxChannel(p.At(x, y)));
    for (int y = 0; y < p.height; ++y)
        for (int x : { 0, 1, p.width - 2, p.width - 1 })
            brightest = std::max(brightest, MaxChannel(p.At(x, y)));
    EXPECT_LE(brightest, 10);
    EXPECT_GT(MaxChannel(p.At(p.width / 2, p.height / 2)), 100) << "the logo itself is visible";
}

// Help-mode hints are drawn without blending on black; banner-mode hints are
// blended over the show by their alpha.
TEST(Hints, HelpPicturesSitOnBlackAndBannerPicturesOnNothing)
{
    for (const char* file : { "enter.jpg", "mouse.jpg" }) {
        Picture p = DecodeJpeg(ReadBytes(ContentPath(file)));
        for (auto [x, y] :
            { std::pair { 0, 0 }, { p.width - 1, 0 }, { 0, p.height - 1 }, { p.width - 1, p.height - 1 } })
            EXPECT_LE(MaxChannel(p.At(x, y)), 10) << file;
        EXPECT_GT(MaxChannel(p.At(p.width / 2, p.height * 3 / 4)), 60) << file;
    }
    for (const char* file : { "enter.tga", "mouse.tga" }) {
        Picture p = DecodeTga32(ReadBytes(ContentPath(file)));
        for (auto [x, y] :
            { std::pair { 0, 0 }, { p.width - 1, 0 }, { 0, p.height - 1 }, { p.width - 1, p.height - 1 } })
            EXPECT_EQ(p.At(x, y)[3], 0) << file;
        EXPECT_EQ(p.At(p.width / 2, p.height * 3 / 4)[3], 255) << file;
    }
}

TEST(Icon, HoldsThreeSizesOfThirtyTwoBitImagesWithMasks)
{
    Bytes ico = ReadBytes(ContentPath("icon.ico"));
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(U16(ico, 0), 0u);
    EXPECT_EQ(U16(ico, 2), 1u) << "type icon";
    ASSERT_EQ(U16(ico, 4), 3u);
    const int sizes[] = { 16, 32, 48 };
    for (int i = 0; i < 3; ++i) {
        size_t e = 6 + 16 * static_cast<size_t>(i);
        const int s = sizes[i];
        EXPECT_EQ(ico[e], s);
        EXPECT_EQ(ico[e + 1], s);
        EXPECT_EQ(U16(ico, e + 6), 32u) << "bits per pixel";
        std::uint32_t size = U32(ico, e + 8), offset = U32(ico, e + 12);
        ASSERT_LE(static_cast<size_t>(offset) + size, ico.size());
        const size_t maskStride = ((s + 31) / 32) * 4;
        EXPECT_EQ(size, 40 + s * s * 4 + maskStride * s);
        EXPECT_EQ(U32(ico, offset), 40u) << "BITMAPINFOHEADER";
        EXPECT_EQ(I32(ico, offset + 4), s);
        EXPECT_EQ(I32(ico, offset + 8), 2 * s) << "colour and mask rows";
        EXPECT_EQ(U16(ico, offset + 14), 32u);
        // Rows run bottom-up: the first row is the bottom one.
        size_t pixels = offset + 40;
        auto alpha = [&](int x, int y) { return ico[pixels + (static_cast<size_t>(s - 1 - y) * s + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0) << "round icon, clear corner";
        EXPECT_EQ(alpha(s / 2, s / 2), 255);
        size_t mask = pixels + static_cast<size_t>(s) * s * 4;
        EXPECT_TRUE(ico[mask + maskStride * (s - 1)] & 0x80) << "the AND mask hides the top-left corner";
        EXPECT_FALSE(ico[mask + maskStride * (s / 2) + (s / 2) / 8] & (0x80 >> ((s / 2) % 8)));
    }
}

} // namespace

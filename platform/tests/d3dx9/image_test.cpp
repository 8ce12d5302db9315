// The image readers, writers, texel conversion, DXT blocks and resampling.
#include "d3dx9/image.h"
#include "peak_memory.h"

#include <gtest/gtest.h>

#include <zlib.h>
// The Windows base types already name INT32; keep the JPEG library from declaring its own.
#define XMD_H
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace platform::d3dx9;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t Texel(const Image& image, uint32_t x, uint32_t y, uint32_t level = 0, uint32_t face = 0)
{
    uint32_t c;
    std::memcpy(&c, image.Level(face, level) + (size_t(y) * LevelDim(image.width, level) + x) * 4, 4);
    return c;
}

// ---- TGA ----

Bytes TgaHeader(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor, uint8_t mapType = 0,
    uint16_t mapLength = 0, uint8_t mapBits = 0)
{
    Bytes b = { 0, mapType, type, 0, 0 };
    Put16(b, mapLength);
    b.push_back(mapBits);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(depth);
    b.push_back(descriptor);
    return b;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A run-length encoded BMP (compression 1 for 8 bits, 2 for 4 bits) with a
// three-colour palette: 0 black, 1 red, 2 green.
Bytes RleBmp(uint32_t bits, int32_t width, int32_t height, const Bytes& stream)
{
    Bytes b = { 'B', 'M' };
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 54 + 12);
    Put32(b, 40);
    Put32(b, uint32_t(width));
    Put32(b, uint32_t(height));
    Put16(b, 1);
    Put16(b, bits);
    Put32(b, bits == 8 ? 1 : 2);
    Put32(b, uint32_t(stream.size()));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 3); // colours used
    Put32(b, 0);
    return Cat(Cat(b, { 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0 }), stream);
}
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

// A BMP of one texel of 16 or 32 bits with explicit bit fields, and an alpha mask when `a` is not 0.
Bytes BitFieldBmp(uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t pixel)
{
    Bytes f = { 'B', 'M' };
    Put32(f, 0);
    Put32(f, 0);
    Put32(f, 54 + (a ? 16 : 12));
    Put32(f, 40);
    Put32(f, 1);
    Put32(f, 1);
    Put16(f, 1);
    Put16(f, bits);
    Put32(f, a ? 6 : 3);
    for (int i = 0; i < 5; ++i)
        Put32(f, 0);
    for (uint32_t mask : { r, g, b })
        Put32(f, mask);
    if (a)
        Put32(f, a);
    Put32(f, pixel); // a row of one 16-bit texel is padded to four bytes
    return f;
}

// A DDS whose FourCC field holds a floating-point D3DFORMAT number.
Bytes FloatDds(uint32_t w, uint32_t h, uint32_t format, const Bytes& texels);

void PutHalf(Bytes& b, uint16_t h)
{
    Put16(b, h);
}
void PutFloat(Bytes& b, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}

struct ReadCase {
    const char* name;
    std::function<Bytes()> file;
    uint32_t width, height;
    uint32_t sourceFormat;
    // Expected texels, row by row from the top, A8R8G8B8.
    std::vector<uint32_t> texels;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImageReads : public testing::TestWithParam<ReadCase> { };

TEST_P(ImageReads, DecodesToTopDownArgb)
{
    const ReadCase& c = GetParam();
    const Bytes file = c.file();
    Image image;
    std::string why;
    ASSERT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << why;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.sourceFormat, c.sourceFormat);
    ASSERT_EQ(image.format, fmt::A8R8G8B8);
    ASSERT_EQ(image.data.size(), size_t(c.width) * c.height * 4);
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(Texel(image, x, y), c.texels[y * c.width + x]) << "texel " << x << "," << y;

    Image info;
    ASSERT_EQ(ReadImageInfo(file.data(), file.size(), &info, &why), S_OK) << why;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.sourceFormat, c.sourceFormat);
    EXPECT_TRUE(info.data.empty());
}

const ReadCase kReadCases[] = {
    { "Tga32BottomUp",
        [] {
            // Stored bottom row first: the first texel in the file is the lower-left one.
            return Cat(
                TgaHeader(2, 2, 2, 32, 0x08), { 1, 2, 3, 4, 5, 6, 7, 8, /* top row: */ 9, 10, 11, 12, 13, 14, 15, 16 });
        },
        2, 2, fmt::A8R8G8B8, { 0x0C0B0A09, 0x100F0E0D, 0x04030201, 0x08070605 } },
    { "Tga32TopDownRightToLeft",
        [] {
            return Cat(TgaHeader(2, 2, 1, 32, 0x38), { 1, 2, 3, 4, 5, 6, 7, 8 });
        },
        2, 1, fmt::A8R8G8B8, { 0x08070605, 0x04030201 } },
    { "TgaRle32BottomUpRightToLeft",
        [] {
            // A run of 3 crossing from the bottom row into the top one, each row stored from its right end.
            return Cat(TgaHeader(10, 2, 2, 32, 0x18), { 0x82, 1, 2, 3, 4, /* raw */ 0x00, 5, 6, 7, 8 });
        },
        2, 2, fmt::A8R8G8B8, { 0x08070605, 0x04030201, 0x04030201, 0x04030201 } },
    { "Tga24TopDown",
        [] {
            return Cat(TgaHeader(2, 1, 1, 24, 0x20), { 0x30, 0x20, 0x10 });
        },
        1, 1, fmt::R8G8B8, { 0xFF102030 } },
    { "Tga16WithAlphaBit",
        [] {
            return Cat(TgaHeader(2, 2, 1, 16, 0x21), { 0x1F, 0x80, 0x00, 0x7C });
        },
        2, 1, fmt::A1R5G5B5, { 0xFF0000FF, 0x00FF0000 } },
    { "TgaGrey",
        [] {
            return Cat(TgaHeader(3, 2, 1, 8, 0x20), { 0x00, 0x80 });
        },
        2, 1, fmt::L8, { 0xFF000000, 0xFF808080 } },
    { "TgaRleRunAndRawAcrossRows",
        [] {
            // A run of 3 then a raw packet of 1: the run crosses from the first stored row into the second.
            return Cat(TgaHeader(10, 2, 2, 32, 0x28), { 0x82, 1, 2, 3, 4, /* raw */ 0x00, 5, 6, 7, 8 });
        },
        2, 2, fmt::A8R8G8B8, { 0x04030201, 0x04030201, 0x04030201, 0x08070605 } },
    { "TgaColourMapped",
        [] {
            Bytes b = TgaHeader(1, 3, 1, 8, 0x20, 1, 2, 24);
            return Cat(b, { /* map */ 0, 0, 255, 0, 255, 0, /* indices */ 0, 1, 0 });
        },
        3, 1, fmt::P8, { 0xFFFF0000, 0xFF00FF00, 0xFFFF0000 } },
    { "Bmp24BottomUpPaddedRows",
        [] {
            // 3 texels of 3 bytes = 9 bytes, padded to 12 per row.
            Bytes b = { 'B', 'M' };
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 54);
            Put32(b, 40);
            Put32(b, 3);
            Put32(b, 2);
            Put16(b, 1);
            Put16(b, 24);
            for (int i = 0; i < 6; ++i)
                Put32(b, 0);
            return Cat(b, { 1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0, /* top: */ 4, 4, 4, 5, 5, 5, 6, 6, 6, 0, 0, 0 });
        },
        3, 2, fmt::R8G8B8, { 0xFF040404, 0xFF050505, 0xFF060606, 0xFF010101, 0xFF020202, 0xFF030303 } },
    { "Bmp32TopDownIgnoresUndeclaredAlpha",
        [] {
            Bytes b = { 'B', 'M' };
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 54);
            Put32(b, 40);
            Put32(b, 1);
            Put32(b, uint32_t(-2));
            Put16(b, 1);
            Put16(b, 32);
            for (int i = 0; i < 6; ++i)
                Put32(b, 0);
            return Cat(b, { 0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00 });
        },
        1, 2, fmt::X8R8G8B8, { 0xFF302010, 0xFF605040 } },
    { "Bmp8Palette",
        [] {
            Bytes b = { 'B', 'M' };
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 54 + 8);
            Put32(b, 40);
            Put32(b, 2);
            Put32(b, 1);
            Put16(b, 1);
            Put16(b, 8);
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 2); // colours used
            Put32(b, 0);
            return Cat(b, { 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, /* pixels */ 1, 0, 0, 0 });
        },
        2, 1, fmt::P8, { 0xFF00FF00, 0xFF0000FF } },
    { "Bmp1Bit",
        [] {
            Bytes b = { 'B', 'M' };
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 54 + 8);
            Put32(b, 40);
            Put32(b, 3);
            Put32(b, 1);
            Put16(b, 1);
            Put16(b, 1);
            for (int i = 0; i < 6; ++i)
                Put32(b, 0);
            return Cat(b, { 0, 0, 0, 0, 255, 255, 255, 0, /* 1 0 1 */ 0xA0, 0, 0, 0 });
        },
        3, 1, fmt::P8, { 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF } },
    { "Bmp16BitFields565",
        [] {
            Bytes b = { 'B', 'M' };
            Put32(b, 0);
            Put32(b, 0);
            Put32(b, 66);
            Put32(b, 40);
            Put32(b, 2);
            Put32(b, 1);
            Put16(b, 1);
            Put16(b, 16);
            Put32(b, 3);
            for (int i = 0; i < 5; ++i)
                Put32(b, 0);
            Put32(b, 0xF800);
            Put32(b, 0x07E0);
            Put32(b, 0x001F);
            return Cat(b, { 0x00, 0xF8, 0xE0, 0x07 });
        },
        2, 1, fmt::R5G6B5, { 0xFFFF0000, 0xFF00FF00 } },
    // Fields wider than eight bits keep their top eight; a two-bit alpha stretches to 255.
    { "Bmp32BitFields10_10_10_2", [] { return BitFieldBmp(32, 0x3FF00000, 0x000FFC00, 0x3FF, 0xC0000000, 0xFFF00200); },
        1, 1, fmt::A8R8G8B8, { 0xFFFF0080 } },
    { "Bmp8RleRunsLiteralsAndDelta",
        [] {
            // Bottom row: two reds, then three literals (green, black, red)
            // of which the last falls off the row; the top row starts with a
            // delta of one, one green, and the image ends early.
            return RleBmp(8, 4, 2, { 2, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 1, 0, 1, 2, 0, 1 });
        },
        4, 2, fmt::P8, { kBlack, kGreen, kBlack, kBlack, kRed, kRed, kGreen, kBlack } },
    { "Bmp4RleAlternatingRunAndOddLiteral",
        [] {
            // A run of three alternating red and green, then three literal
            // nibbles (green, red, green) padded to a whole word.
            return RleBmp(4, 6, 1, { 3, 0x12, 0, 3, 0x21, 0x20, 0, 1 });
        },
        6, 1, fmt::P8, { kRed, kGreen, kRed, kGreen, kRed, kGreen } },
    { "Bmp8RleRunPastTheRowDoesNotWrap",
        [] {
            return RleBmp(8, 2, 2, { 200, 1, 0, 0, 1, 2, 0, 1 });
        },
        2, 2, fmt::P8, { kGreen, kBlack, kRed, kRed } },
    { "Bmp8RleDeltaOutOfTheImageEndsIt",
        [] {
            return RleBmp(8, 2, 2, { 1, 1, 0, 2, 250, 0, 2, 2 });
        },
        2, 2, fmt::P8, { kBlack, kBlack, kRed, kBlack } },
    // A stream may end without its end-of-image mark once the last row is filled or ended.
    { "Bmp8RleWithoutEndMark",
        [] {
            return RleBmp(8, 2, 1, { 2, 2 });
        },
        2, 1, fmt::P8, { kGreen, kGreen } },
    { "Bmp8RleEndingWithItsLastEndOfLine",
        [] {
            return RleBmp(8, 2, 2, { 1, 1, 0, 0, 1, 2, 0, 0 });
        },
        2, 2, fmt::P8, { kGreen, kBlack, kRed, kBlack } },
    { "TgaGreyWithAlpha",
        [] {
            return Cat(TgaHeader(3, 2, 1, 16, 0x28), { 0x80, 0x40, 0xFF, 0x00 });
        },
        2, 1, fmt::A8L8, { 0x40808080, 0x00FFFFFF } },
    { "TgaGreyWithAlphaRunLength",
        [] {
            return Cat(TgaHeader(11, 3, 1, 16, 0x28), { 0x81, 0x10, 0xFF, /* raw */ 0x00, 0x20, 0x80 });
        },
        3, 1, fmt::A8L8, { 0xFF101010, 0xFF101010, 0x80202020 } },
    { "DdsR16F",
        [] {
            Bytes t;
            PutHalf(t, 0x3C00); // 1.0
            PutHalf(t, 0x3800); // 0.5
            return FloatDds(2, 1, 111, t);
        },
        2, 1, 111, { 0xFFFFFFFF, 0xFF80FFFF } },
    { "DdsG16R16F",
        [] {
            Bytes t;
            PutHalf(t, 0x3800); // red 0.5
            PutHalf(t, 0x0000); // green 0
            return FloatDds(1, 1, 112, t);
        },
        1, 1, 112, { 0xFF8000FF } },
    { "DdsA16B16G16R16F",
        [] {
            Bytes t;
            for (uint16_t h : { 0x3C00, 0x3400, 0x0000, 0x3800 }) // 1, 0.25, 0, 0.5
                PutHalf(t, h);
            return FloatDds(1, 1, 113, t);
        },
        1, 1, 113, { 0x80FF4000 } },
    { "DdsR32FClampsToTheUnitRange",
        [] {
            Bytes t;
            PutFloat(t, 2.0f);
            PutFloat(t, -1.0f);
            return FloatDds(2, 1, 114, t);
        },
        2, 1, 114, { 0xFFFFFFFF, 0xFF00FFFF } },
    { "DdsA32B32G32R32F",
        [] {
            Bytes t;
            for (float f : { 0.2f, 0.4f, 0.6f, 1.0f })
                PutFloat(t, f);
            return FloatDds(1, 1, 116, t);
        },
        1, 1, 116, { 0xFF336699 } },
};

INSTANTIATE_TEST_SUITE_P(D3DXImage, ImageReads, testing::ValuesIn(kReadCases),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- bad input: every case must be refused with D3DXERR_INVALIDDATA and leave the image empty ----

struct BadCase {
    const char* name;
    std::function<Bytes()> file;
    // The fault lies in the pixel data, which a header-only read does not look at.
    bool inBody = false;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes GoodBmp()
{
    Bytes b = { 'B', 'M' };
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, 1);
    Put32(b, 1);
    Put16(b, 1);
    Put16(b, 24);
    for (int i = 0; i < 6; ++i)
        Put32(b, 0);
    return Cat(b, { 1, 2, 3, 0 });
}

Bytes DdsHeader(uint32_t w, uint32_t h, uint32_t mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits, uint32_t r,
    uint32_t g, uint32_t b, uint32_t a, uint32_t caps2 = 0)
{
    Bytes d(128, 0);
    std::memcpy(d.data(), "DDS ", 4);
    Set32(d, 4, 124);
    Set32(d, 8, 0x1007 | (mips ? 0x20000 : 0));
    Set32(d, 12, h);
    Set32(d, 16, w);
    Set32(d, 28, mips);
    Set32(d, 76, 32);
    Set32(d, 80, pfFlags);
    Set32(d, 84, fourCC);
    Set32(d, 88, bits);
    Set32(d, 92, r);
    Set32(d, 96, g);
    Set32(d, 100, b);
    Set32(d, 104, a);
    Set32(d, 108, 0x1000);
    Set32(d, 112, caps2);
    return d;
}

Bytes FloatDds(uint32_t w, uint32_t h, uint32_t format, const Bytes& texels)
{
    return Cat(DdsHeader(w, h, 0, 0x4, format, 0, 0, 0, 0, 0), texels);
}

Bytes DdsArgb(uint32_t w, uint32_t h, uint32_t mips)
{
    Bytes d = DdsHeader(w, h, mips, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    for (uint32_t l = 0; l < std::max(mips, 1u); ++l)
        for (uint32_t i = 0; i < LevelDim(w, l) * LevelDim(h, l); ++i)
            Put32(d, 0xFF000000u | (l << 16) | i);
    return d;
}

const BadCase kBadCases[] = {
    { "BmpRle8WithFourBits",
        [] {
            Bytes b = RleBmp(4, 2, 1, { 0, 1 });
            Set32(b, 30, 1);
            return b;
        } },
    { "BmpRle4WithEightBits",
        [] {
            Bytes b = RleBmp(8, 2, 1, { 0, 1 });
            Set32(b, 30, 2);
            return b;
        } },
    { "BmpRleTopDown",
        [] {
            return RleBmp(8, 2, -1, { 2, 1, 0, 1 });
        } },
    // Run-length data cut short before its end-of-image mark and before its last row was filled: refused as
    // a cut JPEG, PNG or TGA is, not shown with the rest black.
    { "BmpRle8StreamEndsInALiteral",
        [] {
            return RleBmp(8, 3, 1, { 1, 2, 0, 9, 1 });
        },
        true },
    { "BmpRle4StreamEndsInALiteral",
        [] {
            return RleBmp(4, 6, 1, { 0, 5, 0x12 });
        },
        true },
    { "BmpRle8StreamEndsInADelta",
        [] {
            return RleBmp(8, 4, 2, { 1, 1, 0, 2, 1 });
        },
        true },
    { "BmpRle8StreamEndsBeforeTheLastRow",
        [] {
            return RleBmp(8, 2, 2, { 2, 1 });
        },
        true },
    { "BmpRle8StreamEndsInsideTheLastRow",
        [] {
            return RleBmp(8, 3, 2, { 0, 0, 2, 1 });
        },
        true },
    { "DdsDoubleGreenRedFloat", [] { return FloatDds(1, 1, 115, Bytes(8, 0)); } },
    { "DdsFloatPixelsTruncated", [] { return FloatDds(2, 2, 116, Bytes(16, 0)); } },
    { "TgaGreyOf24Bits",
        [] {
            return Cat(TgaHeader(3, 1, 1, 24, 0), { 1, 2, 3 });
        } },
    { "TgaTruncatedHeader",
        [] {
            return Bytes { 0, 0, 2, 0, 0 };
        } },
    { "TgaUnknownType",
        [] {
            return Cat(TgaHeader(7, 1, 1, 32, 0), { 1, 2, 3, 4 });
        } },
    { "TgaZeroWidth", [] { return TgaHeader(2, 0, 1, 32, 0); } },
    { "TgaOddDepth",
        [] {
            return Cat(TgaHeader(2, 1, 1, 12, 0), { 1, 2 });
        } },
    { "TgaPixelsTruncated",
        [] {
            return Cat(TgaHeader(2, 2, 2, 32, 0), { 1, 2, 3, 4 });
        } },
    { "TgaRleEndsEarly",
        [] {
            return Cat(TgaHeader(10, 4, 1, 32, 0), { 0x81, 1, 2, 3, 4 });
        },
        true },
    { "TgaRleRawPacketPastData",
        [] {
            return Cat(TgaHeader(10, 4, 1, 24, 0), { 0x03, 1, 2, 3 });
        },
        true },
    // 60000 x 60000 from a 30-byte file: refused before allocating.
    { "TgaHugeRleFromTinyFile",
        [] {
            return Cat(TgaHeader(10, 60000, 60000, 32, 0), { 0xFF, 1, 2, 3, 4 });
        } },
    { "TgaRleHugerThanInputCanFill",
        [] {
            return Cat(TgaHeader(10, 16000, 16000, 32, 0), { 0xFF, 1, 2, 3, 4 });
        } },
    { "TgaIndexOutsideMap",
        [] {
            return Cat(TgaHeader(1, 1, 1, 8, 0x20, 1, 1, 24), { 0, 0, 255, /* index */ 5 });
        },
        true },
    { "TgaColourMappedWithoutMap", [] { return Cat(TgaHeader(1, 1, 1, 8, 0x20), { 0 }); } },
    { "TgaMapPastEnd", [] { return Cat(TgaHeader(1, 1, 1, 8, 0x20, 1, 200, 24), { 0 }); } },
    { "BmpUnknownHeaderSize",
        [] {
            Bytes b = GoodBmp();
            Set32(b, 14, 41);
            return b;
        } },
    { "BmpPixelsTruncated",
        [] {
            Bytes b = GoodBmp();
            b.erase(b.end() - 2, b.end());
            return b;
        } },
    { "BmpPixelOffsetPastEnd",
        [] {
            Bytes b = GoodBmp();
            Set32(b, 10, 0x7FFFFFFF);
            return b;
        } },
    { "BmpRleCompressed",
        [] {
            Bytes b = GoodBmp();
            Set32(b, 30, 1);
            return b;
        } },
    { "BmpMostNegativeHeight",
        [] {
            Bytes b = GoodBmp();
            Set32(b, 22, 0x80000000u);
            return b;
        } },
    { "BmpHugeWidth",
        [] {
            Bytes b = GoodBmp();
            Set32(b, 18, 0x7FFFFFFF);
            return b;
        } },
    { "BmpPaletteTooLarge",
        [] {
            Bytes b = GoodBmp();
            b[28] = 8;
            Set32(b, 46, 300);
            return b;
        } },
    // Masks with gaps in their run of bits gave channel values past 255 that ran into the next channel.
    { "BmpRedMaskWithAGap", [] { return BitFieldBmp(32, 0x0F00000F, 0xFF00, 0xF0, 0, 0x0F00000F); } },
    { "Bmp16GreenMaskWithAGap", [] { return BitFieldBmp(16, 0xF800, 0x0660, 0x1F, 0, 0x0660); } },
    { "BmpAlphaMaskWithAGap", [] { return BitFieldBmp(32, 0xFF0000, 0xFF00, 0xFE, 0x81000000, 0x81000000); } },
    // 16384 x 16384 is within the edge limit but over the texel limit.
    { "TgaTooManyTexels", [] { return TgaHeader(3, 16384, 16384, 8, 0); } },
    { "DdsTruncatedHeader",
        [] {
            return Bytes { 'D', 'D', 'S', ' ', 124, 0, 0, 0 };
        } },
    { "DdsBadHeaderSize",
        [] {
            Bytes d = DdsArgb(2, 2, 1);
            Set32(d, 4, 100);
            return d;
        } },
    { "DdsDataTruncated",
        [] {
            Bytes d = DdsArgb(4, 4, 3);
            d.pop_back();
            return d;
        } },
    { "DdsTooManyMips", [] { return DdsArgb(4, 4, 4); } },
    { "DdsHugeSizeTinyFile", [] { return DdsHeader(0xFFFFFFFF, 0xFFFFFFFF, 1, 0x4, fmt::DXT1, 0, 0, 0, 0, 0); } },
    { "DdsUnknownFourCC",
        [] {
            Bytes d = DdsHeader(4, 4, 1, 0x4, fmt::FourCC('A', 'T', 'I', '2'), 0, 0, 0, 0, 0);
            d.resize(d.size() + 16);
            return d;
        } },
    { "DdsUnknownMasks",
        [] {
            Bytes d = DdsHeader(1, 1, 1, 0x40, 0, 32, 0xFF, 0xFF, 0xFF, 0);
            Put32(d, 0);
            return d;
        } },
    { "DdsPartialCube",
        [] {
            Bytes d = DdsHeader(4, 4, 1, 0x4, fmt::DXT1, 0, 0, 0, 0, 0, 0x200 | 0x400 | 0x800);
            d.resize(d.size() + 8 * 6);
            return d;
        } },
    { "DdsVolume",
        [] {
            Bytes d = DdsHeader(4, 4, 1, 0x4, fmt::DXT1, 0, 0, 0, 0, 0, 0x200000);
            d.resize(d.size() + 64);
            return d;
        } },
    // Each face within the texel bound, but six faces of one-byte texels decode to four times the file: a
    // 255 MB cube of 6688 a side (a pack's largest picture) took 1 GB decoded, 1.28 GB at its peak.
    { "DdsCubeDecodingPastTheImageBound",
        [] {
            Bytes d = DdsHeader(4000, 4000, 1, 0x20000, 0, 8, 0xFF, 0, 0, 0, 0xFE00);
            d.resize(d.size() + size_t(6) * 4000 * 4000);
            return d;
        } },
};

class ImageRejects : public testing::TestWithParam<BadCase> { };

TEST_P(ImageRejects, WithInvalidDataAndNothingAllocated)
{
    const Bytes file = GetParam().file();
    Image image;
    image.width = 99;
    std::string why;
    EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), kInvalidData);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.data.empty());
    Image info;
    if (!GetParam().inBody) {
        EXPECT_EQ(ReadImageInfo(file.data(), file.size(), &info, nullptr), kInvalidData);
    }
}

INSTANTIATE_TEST_SUITE_P(D3DXImage, ImageRejects, testing::ValuesIn(kBadCases),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(D3DXImage, EmptyAndGarbageInputAreRejected)
{
    Image image;
    EXPECT_EQ(ReadImage(nullptr, 0, &image), kInvalidData);
    const Bytes jpegStart = { 0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F' };
    EXPECT_EQ(ReadImage(jpegStart.data(), jpegStart.size(), &image), kInvalidData);
    const Bytes pngStart = { 0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0 };
    EXPECT_EQ(ReadImage(pngStart.data(), pngStart.size(), &image), kInvalidData);
}

// ---- DDS ----

TEST(D3DXImage, DdsArgbWithMipChain)
{
    const Bytes file = DdsArgb(4, 2, 3);
    Image image;
    ASSERT_EQ(ReadImage(file.data(), file.size(), &image), S_OK);
    EXPECT_EQ(image.mipLevels, 3u);
    EXPECT_EQ(image.fileFormat, iff::DDS);
    EXPECT_EQ(image.sourceFormat, fmt::A8R8G8B8);
    EXPECT_EQ(Texel(image, 3, 1, 0), 0xFF000007u);
    EXPECT_EQ(Texel(image, 1, 0, 1), 0xFF010001u);
    EXPECT_EQ(Texel(image, 0, 0, 2), 0xFF020000u);
}

TEST(D3DXImage, DdsSixteenBitAndLuminanceLayouts)
{
    Bytes d = DdsHeader(2, 1, 0, 0x40, 0, 16, 0x7C00, 0x3E0, 0x1F, 0);
    Put16(d, 0x7C00);
    Put16(d, 0x001F);
    Image image;
    ASSERT_EQ(ReadImage(d.data(), d.size(), &image), S_OK);
    EXPECT_EQ(image.sourceFormat, fmt::X1R5G5B5);
    EXPECT_EQ(Texel(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Texel(image, 1, 0), 0xFF0000FFu);

    Bytes l = DdsHeader(1, 1, 1, 0x20000 | 0x1, 0, 16, 0xFF, 0, 0, 0xFF00);
    Put16(l, 0x8040);
    ASSERT_EQ(ReadImage(l.data(), l.size(), &image), S_OK);
    EXPECT_EQ(image.sourceFormat, fmt::A8L8);
    EXPECT_EQ(Texel(image, 0, 0), 0x80404040u);
}

// A DXT1 block: colour 0 pure red, colour 1 pure blue, indices 0, 1, 2, 3 on the first row.
Bytes RedBlueBlock()
{
    Bytes b;
    Put16(b, 0xF800);
    Put16(b, 0x001F);
    Put32(b, 0b11100100);
    return b;
}

TEST(D3DXImage, DdsDxt1KeptCompressedWithMips)
{
    Bytes d = DdsHeader(8, 4, 3, 0x4, fmt::DXT1, 0, 0, 0, 0, 0);
    for (int i = 0; i < 2 + 1 + 1; ++i)
        d = Cat(d, RedBlueBlock());
    Image image;
    ASSERT_EQ(ReadImage(d.data(), d.size(), &image), S_OK);
    EXPECT_EQ(image.format, fmt::DXT1);
    EXPECT_EQ(image.sourceFormat, fmt::DXT1);
    EXPECT_EQ(image.mipLevels, 3u);
    EXPECT_EQ(image.data.size(), 32u);
    Decompress(&image);
    ASSERT_EQ(image.format, fmt::A8R8G8B8);
    EXPECT_EQ(Texel(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Texel(image, 1, 0), 0xFF0000FFu);
    EXPECT_EQ(Texel(image, 2, 0), 0xFFAA0055u); // two thirds red
    EXPECT_EQ(Texel(image, 3, 0), 0xFF5500AAu);
    EXPECT_EQ(Texel(image, 4, 0), 0xFFFF0000u); // second block
    EXPECT_EQ(Texel(image, 0, 0, 2), 0xFFFF0000u); // 2x1 level inside one block
}

TEST(D3DXImage, DdsCubeOfDxt5)
{
    Bytes d = DdsHeader(4, 4, 1, 0x4, fmt::DXT5, 0, 0, 0, 0, 0, 0x200 | 0xFC00);
    for (int face = 0; face < 6; ++face) {
        d.push_back(uint8_t(face * 40)); // alpha 0
        d.push_back(0); // alpha 1
        for (int i = 0; i < 6; ++i)
            d.push_back(0);
        d = Cat(d, RedBlueBlock());
    }
    Image image;
    ASSERT_EQ(ReadImage(d.data(), d.size(), &image), S_OK);
    EXPECT_EQ(image.faces, 6u);
    EXPECT_EQ(image.format, fmt::DXT5);
    Decompress(&image);
    for (uint32_t face = 0; face < 6; ++face)
        EXPECT_EQ(Texel(image, 0, 0, 0, face), (uint32_t(face * 40) << 24) | 0xFF0000u) << "face " << face;
}

TEST(D3DXImage, DxtAlphaModes)
{
    uint32_t texels[16];
    // DXT1 with colour 0 <= colour 1: index 3 is transparent black, index 2 the average.
    Bytes b;
    Put16(b, 0x001F);
    Put16(b, 0xF800);
    Put32(b, 0b11100100);
    DecodeDxtBlock(b.data(), fmt::DXT1, texels);
    EXPECT_EQ(texels[2], 0xFF7F007Fu);
    EXPECT_EQ(texels[3], 0x00000000u);
    // DXT3 explicit alpha: nibbles 0..F.
    Bytes d3 = { 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE };
    d3 = Cat(d3, RedBlueBlock());
    DecodeDxtBlock(d3.data(), fmt::DXT3, texels);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(texels[i] >> 24, uint32_t(i * 17));
    // DXT5 six-value mode has 0 and 255 at indices 6 and 7.
    Bytes d5 = { 10, 200, 6, 7 << 1, 0, 0, 0, 0 }; // texel 0: index 6, texel 3: index 7, texel 4: index 0
    d5 = Cat(d5, RedBlueBlock());
    DecodeDxtBlock(d5.data(), fmt::DXT5, texels);
    EXPECT_EQ(texels[0] >> 24, 0u);
    EXPECT_EQ(texels[3] >> 24, 255u);
    EXPECT_EQ(texels[4] >> 24, 10u);
}

TEST(D3DXImage, DxtEncodeRoundTripsFlatAndPunchThroughBlocks)
{
    for (DxtFit fit : { DxtFit::Best, DxtFit::Quick }) {
        SCOPED_TRACE(fit == DxtFit::Best ? "best fit" : "quick fit");
        uint32_t in[16], out[16];
        for (auto& t : in)
            t = 0xFF00FF00u;
        in[5] = 0x00000000u;
        uint8_t block[16];
        EncodeDxtBlock(in, fmt::DXT1, block, fit);
        DecodeDxtBlock(block, fmt::DXT1, out);
        EXPECT_EQ(out[0], 0xFF00FF00u);
        EXPECT_EQ(out[5] >> 24, 0u);

        for (int i = 0; i < 16; ++i)
            in[i] = (uint32_t(i * 17) << 24) | 0x00FF0000u;
        EncodeDxtBlock(in, fmt::DXT5, block, fit);
        DecodeDxtBlock(block, fmt::DXT5, out);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(int(out[i] >> 24), i * 17, 19);
            EXPECT_EQ(out[i] & 0xFFFFFF, 0xFF0000u);
        }
    }
}

// Colour blocks that lie on a line through colour space come back close to
// what went in, whichever way the line runs: channels rising together, one
// rising while another falls (the bounding box of such a block spans the
// wrong diagonal), and two colours on such a line; with either fit.
TEST(D3DXImage, DxtColourBlocksAlongAnyLineComeBackClose)
{
    struct Case {
        const char* name;
        uint32_t (*texel)(int i);
    };
    const Case cases[] = {
        { "rising together",
            [](int i) { return 0xFF000000u | uint32_t(40 + i * 8) << 16 | uint32_t(30 + i * 6) << 8 | 0x40u; } },
        { "red against green",
            [](int i) { return 0xFF000000u | uint32_t(40 + i * 8) << 16 | uint32_t(220 - i * 8) << 8 | 0x40u; } },
        { "green against blue", [](int i) { return 0xFF800000u | uint32_t(i * 8) << 8 | uint32_t(255 - i * 8); } },
        { "two colours", [](int i) { return (i + i / 4) % 2 ? 0xFFF01010u : 0xFF10F0F0u; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t format : { fmt::DXT1, fmt::DXT5 })
            for (DxtFit fit : { DxtFit::Best, DxtFit::Quick }) {
                uint32_t in[16], out[16];
                for (int i = 0; i < 16; ++i)
                    in[i] = c.texel(i);
                uint8_t block[16];
                EncodeDxtBlock(in, format, block, fit);
                DecodeDxtBlock(block, format, out);
                int worst = 0;
                for (int i = 0; i < 16; ++i)
                    for (int shift = 0; shift < 24; shift += 8)
                        worst = std::max(worst, std::abs(int((in[i] >> shift) & 0xFF) - int((out[i] >> shift) & 0xFF)));
                // Sixteen steps over at most 120 levels on four palette entries
                // (40 apart) with 5-6-5 endpoints.
                EXPECT_LE(worst, 24) << "format " << format << (fit == DxtFit::Best ? " best" : " quick");
            }
    }
}

// ---- the DXT colour encoder's fit ----

// Squared colour error over a block's texels (those that must stay opaque
// when the block has transparent ones).
uint64_t ColourError(const uint32_t in[16], const uint32_t out[16], bool punchThrough)
{
    uint64_t error = 0;
    for (int i = 0; i < 16; ++i) {
        if (punchThrough && (in[i] >> 24) < 128)
            continue;
        for (int shift = 0; shift < 24; shift += 8) {
            const int64_t d = int64_t((in[i] >> shift) & 0xFF) - int64_t((out[i] >> shift) & 0xFF);
            error += uint64_t(d * d);
        }
    }
    return error;
}

// The least error a colour half with endpoints c0, c1 (in that order) can
// give, each texel on its nearest palette entry, the palette read back
// through the decoder. Index 3 of DXT1's three-colour mode is transparent
// and serves no opaque texel.
uint64_t EndpointError(const uint32_t in[16], uint32_t c0, uint32_t c1, uint32_t format)
{
    Bytes b;
    if (format == fmt::DXT5)
        b = { 255, 255, 0, 0, 0, 0, 0, 0 };
    Put16(b, c0);
    Put16(b, c1);
    Put32(b, 0b11100100);
    uint32_t palette[16];
    DecodeDxtBlock(b.data(), format, palette);
    const uint32_t entries = format == fmt::DXT1 && c0 <= c1 ? 3 : 4;
    uint64_t error = 0;
    for (int i = 0; i < 16; ++i) {
        uint64_t nearest = UINT64_MAX;
        for (uint32_t k = 0; k < entries; ++k) {
            uint64_t d = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int64_t v = int64_t((in[i] >> shift) & 0xFF) - int64_t((palette[k] >> shift) & 0xFF);
                d += uint64_t(v * v);
            }
            nearest = std::min(nearest, d);
        }
        error += nearest;
    }
    return error;
}

uint32_t Round565(double r, double g, double b)
{
    auto level = [](double v, int max) { return uint32_t(std::clamp(std::lround(v * max / 255.0), 0l, long(max))); };
    return level(r, 31) << 11 | level(g, 63) << 5 | level(b, 31);
}

// The error of endpoints at the corners of the block's bounding box, in
// four-colour order or DXT1's three-colour order.
uint64_t BoxError(const uint32_t in[16], uint32_t format, bool threeColour = false)
{
    uint32_t lo = 0xFFFFFF, hi = 0;
    for (int i = 0; i < 16; ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t v = (in[i] >> shift) & 0xFF, mask = 0xFFu << shift;
            lo = (lo & ~mask) | std::min(lo & mask, v << shift);
            hi = (hi & ~mask) | std::max(hi & mask, v << shift);
        }
    auto round = [](uint32_t c) { return Round565((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); };
    const uint32_t a = round(hi), b = round(lo);
    return threeColour ? EndpointError(in, std::min(a, b), std::max(a, b), format)
                       : EndpointError(in, std::max(a, b), std::min(a, b), format);
}

// The error of the fits an encoder without refinement chooses from, worked
// out as it works them out: endpoints at the corners of the block's bounding
// box, and at the ends of the texels' spread along their principal axis
// (power iteration in floats from the widest channel's covariance), both
// rounded to 5:6:5 in four-colour order. Opaque blocks only.
uint64_t UnrefinedError(const uint32_t in[16], uint32_t format)
{
    const uint64_t box = BoxError(in, format);
    float points[16][3], mean[3] = { 0, 0, 0 };
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            points[i][ch] = float((in[i] >> (8 * ch)) & 0xFF); // b, g, r
            mean[ch] += points[i][ch];
        }
    for (float& m : mean)
        m /= 16.0f;
    float cov[3][3] = {};
    for (auto& p : points)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                cov[a][b] += (p[a] - mean[a]) * (p[b] - mean[b]);
    int widest = 0;
    for (int a = 1; a < 3; ++a)
        if (cov[a][a] > cov[widest][widest])
            widest = a;
    float axis[3] = { cov[0][widest], cov[1][widest], cov[2][widest] };
    for (int iteration = 0; iteration < 8; ++iteration) {
        float next[3];
        for (int a = 0; a < 3; ++a)
            next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2];
        const float length = std::max({ std::fabs(next[0]), std::fabs(next[1]), std::fabs(next[2]) });
        if (length <= 0.0f)
            return box;
        for (int a = 0; a < 3; ++a)
            axis[a] = next[a] / length;
    }
    float minT = 0, maxT = 0;
    for (auto& p : points) {
        const float t = (p[0] - mean[0]) * axis[0] + (p[1] - mean[1]) * axis[1] + (p[2] - mean[2]) * axis[2];
        minT = std::min(minT, t);
        maxT = std::max(maxT, t);
    }
    const float norm = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    auto at = [&](float t) {
        float c[3];
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = float(int(std::clamp(mean[ch] + axis[ch] * t / norm + 0.5f, 0.0f, 255.0f)));
        return Round565(c[2], c[1], c[0]);
    };
    const uint32_t a = at(maxT), b = at(minT);
    return std::min(box, EndpointError(in, std::max(a, b), std::min(a, b), format));
}

uint64_t EncodedError(const uint32_t in[16], uint32_t format)
{
    uint8_t block[16];
    uint32_t out[16];
    EncodeDxtBlock(in, format, block);
    DecodeDxtBlock(block, format, out);
    return ColourError(in, out, format == fmt::DXT1);
}

struct Texels {
    uint32_t t[16];
};

// Blocks of the kinds that show the fit's faults. Mixed blocks (several
// colours off one line, like a roundel's edge on olive fabric) are where
// endpoints straight from the box or the axis lose most.
struct FitCase {
    const char* name;
    Texels texels;
    bool mixed;
};

std::vector<FitCase> FitCases()
{
    auto fill = [](auto texel) {
        Texels t;
        for (int i = 0; i < 16; ++i)
            t.t[i] = 0xFF000000u | texel(i % 4, i / 4);
        return t;
    };
    return {
        { "four saturated colours in quarters", fill([](int x, int y) {
             const uint32_t c[4] = { 0xC81E28, 0xF0F0F0, 0x1E3C96, 0x74683F };
             return c[(y / 2) * 2 + x / 2];
         }),
            true },
        { "roundel edge: red, white and blue on olive", fill([](int x, int y) {
             return x + y < 2 ? 0x74683Fu : x + y < 4 ? 0x2A3C8Cu : x + y < 5 ? 0xEEEEE6u : 0xC0282Cu;
         }),
            true },
        { "three colours off one line", fill([](int x, int y) {
             return (x + 2 * y) % 3 == 0 ? 0xE02020u : (x + 2 * y) % 3 == 1 ? 0x20E020u : 0x2020E0u;
         }),
            false }, // the line through one and the middle of the others is already the best
        { "two clusters with noise", fill([](int x, int y) {
             const uint32_t n = uint32_t((x * 7 + y * 13) % 9);
             return (x + y) % 2 ? 0x3A5A20u + n * 0x010101u : 0xB0A070u + n * 0x010001u;
         }),
            false },
        { "diagonal gradient", fill([](int x, int y) {
             return uint32_t(20 + 30 * (x + y)) << 16 | uint32_t(200 - 25 * x) << 8 | uint32_t(40 + 20 * y);
         }),
            false },
        { "nearly flat", fill([](int x, int y) { return 0x7B3C91u + uint32_t((x * 3 + y) % 3) * 0x010101u; }), false },
        { "one outlier", fill([](int x, int y) { return x == 3 && y == 1 ? 0xF0F020u : 0x406080u; }), false },
    };
}

TEST(D3DXImage, DxtRefinedFitIsNeverWorseThanTheUnrefinedOne)
{
    for (const FitCase& c : FitCases()) {
        SCOPED_TRACE(c.name);
        for (uint32_t format : { fmt::DXT1, fmt::DXT5 }) {
            const uint64_t unrefined = UnrefinedError(c.texels.t, format);
            const uint64_t refined = EncodedError(c.texels.t, format);
            EXPECT_LE(refined, unrefined) << "format " << format;
            if (c.mixed) {
                EXPECT_LT(refined, unrefined) << "format " << format;
            }
        }
    }
    // Random blocks of every sort: scattered colours, two colours with noise,
    // a gradient with noise; the same blocks every run.
    std::mt19937 random(36);
    uint64_t refinedSum = 0, unrefinedSum = 0;
    for (int n = 0; n < 600; ++n) {
        Texels block;
        const uint32_t a = random() & 0xFFFFFF, b = random() & 0xFFFFFF;
        for (int i = 0; i < 16; ++i) {
            const int noise = int(random() % 24) - 12;
            const uint32_t cluster = (random() & 1) ? a : b;
            auto channel = [&](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
            uint32_t texel = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                int v = n % 3 == 0 ? int(random() & 0xFF)
                    : n % 3 == 1   ? channel(cluster, shift) + noise
                                   : channel(a, shift) + (channel(b, shift) - channel(a, shift)) * i / 15 + noise;
                texel |= uint32_t(std::clamp(v, 0, 255)) << shift;
            }
            block.t[i] = texel;
        }
        for (uint32_t format : { fmt::DXT1, fmt::DXT5 }) {
            const uint64_t unrefined = UnrefinedError(block.t, format);
            const uint64_t refined = EncodedError(block.t, format);
            ASSERT_LE(refined, unrefined) << "block " << n << " format " << format;
            refinedSum += refined;
            unrefinedSum += unrefined;
        }
    }
    EXPECT_LT(refinedSum, unrefinedSum);
}

TEST(D3DXImage, DxtEncodingIsTheSameBytesEveryTime)
{
    for (const FitCase& c : FitCases())
        for (uint32_t format : { fmt::DXT1, fmt::DXT5 })
            for (DxtFit fit : { DxtFit::Best, DxtFit::Quick }) {
                uint8_t first[16], again[16];
                EncodeDxtBlock(c.texels.t, format, first, fit);
                EncodeDxtBlock(c.texels.t, format, again, fit);
                EXPECT_EQ(std::memcmp(first, again, format == fmt::DXT1 ? 8 : 16), 0)
                    << c.name << " format " << format << (fit == DxtFit::Best ? " best" : " quick");
            }
}

// A flat block of any colour comes back within one step per channel, where
// its nearest 5:6:5 colour can be four steps off; with either fit.
TEST(D3DXImage, DxtFlatBlocksOfAnyColourComeBackWithinOneStep)
{
    for (uint32_t format : { fmt::DXT1, fmt::DXT5 })
        for (DxtFit fit : { DxtFit::Best, DxtFit::Quick })
            for (uint32_t v = 0; v < 256; ++v) {
                const uint32_t colour = 0xFF000000u | v << 16 | (255 - v) << 8 | ((v * 7 + 3) & 0xFF);
                uint32_t in[16], out[16];
                std::fill(in, in + 16, colour);
                uint8_t block[16];
                EncodeDxtBlock(in, format, block, fit);
                DecodeDxtBlock(block, format, out);
                for (int shift = 0; shift < 32; shift += 8)
                    ASSERT_LE(std::abs(int((out[0] >> shift) & 0xFF) - int((colour >> shift) & 0xFF)), 1)
                        << std::hex << "colour " << colour << " format " << std::dec << format
                        << (fit == DxtFit::Best ? " best" : " quick");
                for (int i = 1; i < 16; ++i)
                    ASSERT_EQ(out[i], out[0]);
            }
}

// Black, white and mid grey fit DXT1's three-colour mode exactly (its
// midpoint is the grey); an opaque block in that mode still never decodes a
// transparent texel. DXT5's colour half has no such mode and stays close.
TEST(D3DXImage, DxtOpaqueBlocksUseTheThreeColourModeOnlyWithoutTransparency)
{
    uint32_t in[16], out[16];
    for (int i = 0; i < 16; ++i)
        in[i] = i % 3 == 0 ? 0xFF000000u : i % 3 == 1 ? 0xFFFFFFFFu : 0xFF7F7F7Fu;
    uint8_t block[16];
    EncodeDxtBlock(in, fmt::DXT1, block);
    EXPECT_LE(block[0] | block[1] << 8, block[2] | block[3] << 8) << "three-colour order";
    DecodeDxtBlock(block, fmt::DXT1, out);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i] >> 24, 0xFFu) << "texel " << i;
    EXPECT_LE(ColourError(in, out, true), 16u * 3);

    // DXT5: alpha ramps and the colour stays within a third of the range.
    for (int i = 0; i < 16; ++i)
        in[i] = (in[i] & 0xFFFFFF) | uint32_t(i * 17) << 24;
    EncodeDxtBlock(in, fmt::DXT5, block);
    DecodeDxtBlock(block, fmt::DXT5, out);
    EXPECT_LE(ColourError(in, out, false), UnrefinedError(in, fmt::DXT5));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(int(out[i] >> 24), i * 17, 19) << "texel " << i;
}

// Punch-through blocks: transparent texels stay transparent whatever the
// colours around them, and the opaque ones keep a close fit.
TEST(D3DXImage, DxtPunchThroughKeepsTransparentTexelsAndFitsTheRest)
{
    for (const FitCase& c : FitCases()) {
        SCOPED_TRACE(c.name);
        Texels block = c.texels;
        for (int i : { 0, 5, 10, 15 })
            block.t[i] &= 0x00FFFFFFu;
        block.t[7] = (block.t[7] & 0xFFFFFF) | 0x7F000000u; // just below half: transparent
        block.t[8] = (block.t[8] & 0xFFFFFF) | 0x80000000u; // half: opaque
        uint8_t bytes[8];
        uint32_t out[16];
        for (DxtFit fit : { DxtFit::Quick, DxtFit::Best }) {
            EncodeDxtBlock(block.t, fmt::DXT1, bytes, fit);
            DecodeDxtBlock(bytes, fmt::DXT1, out);
            for (int i = 0; i < 16; ++i) {
                const bool transparent = i == 0 || i == 5 || i == 10 || i == 15 || i == 7;
                EXPECT_EQ(out[i] >> 24, transparent ? 0u : 0xFFu)
                    << "texel " << i << (fit == DxtFit::Best ? " best" : " quick");
            }
        }
        // The opaque texels (texel 8 standing in for the transparent ones)
        // fit no worse than endpoints at their bounding box's corners.
        uint32_t opaque[16], decoded[16];
        for (int i = 0; i < 16; ++i) {
            opaque[i] = out[i] >> 24 ? block.t[i] : block.t[8];
            decoded[i] = out[i] >> 24 ? out[i] : out[8];
        }
        EXPECT_LE(ColourError(opaque, decoded, false), BoxError(opaque, fmt::DXT1, true));
    }
}

// ---- texel conversion ----

struct ConversionCase {
    uint32_t format;
    uint32_t argb;
    uint32_t roundTrip;
};

TEST(D3DXImage, TexelConversionRoundTrips)
{
    const ConversionCase cases[] = {
        { fmt::A8R8G8B8, 0x80123456, 0x80123456 },
        { fmt::X8R8G8B8, 0x80123456, 0xFF123456 },
        { fmt::A8B8G8R8, 0x80123456, 0x80123456 },
        { fmt::R8G8B8, 0x80123456, 0xFF123456 },
        { fmt::R5G6B5, 0x00FF8000, 0xFFFF8200 },
        { fmt::X1R5G5B5, 0x00FF0000, 0xFFFF0000 },
        { fmt::A1R5G5B5, 0x7FFFFFFF, 0x00FFFFFF },
        { fmt::A4R4G4B4, 0x88FF0011, 0x88FF0011 },
        { fmt::X4R4G4B4, 0x00FF0011, 0xFFFF0011 },
        { fmt::A8R3G3B2, 0x40FFFFFF, 0x40FFFFFF },
        { fmt::R3G3B2, 0x00000000, 0xFF000000 },
        { fmt::A8, 0x7F123456, 0x7F000000 },
        { fmt::L8, 0x00808080, 0xFF808080 },
        { fmt::A8L8, 0x40FFFFFF, 0x40FFFFFF },
        { fmt::A4L4, 0xFF000000, 0xFF000000 },
    };
    for (const auto& c : cases) {
        uint8_t packed[4] = { 0, 0, 0, 0 };
        PackRow(&c.argb, packed, 1, c.format);
        uint32_t back = 0;
        UnpackRow(packed, &back, 1, c.format);
        EXPECT_EQ(back, c.roundTrip) << "format " << c.format;
    }
}

// Floating-point formats go through 8 bits a channel: in the unit range they
// come back as they were; channels they lack read as 1.
TEST(D3DXImage, FloatFormatsRoundTripThroughEightBits)
{
    const ConversionCase cases[] = {
        { fmt::R16F, 0x12345678, 0xFF34FFFF },
        { fmt::G16R16F, 0x12345678, 0xFF3456FF },
        { fmt::A16B16G16R16F, 0x80FF4001, 0x80FF4001 },
        { fmt::R32F, 0x00AB0000, 0xFFABFFFF },
        { fmt::A32B32G32R32F, 0x01020304, 0x01020304 },
    };
    for (const auto& c : cases) {
        uint8_t packed[16] = {};
        PackRow(&c.argb, packed, 1, c.format);
        uint32_t back = 0;
        UnpackRow(packed, &back, 1, c.format);
        EXPECT_EQ(back, c.roundTrip) << "format " << c.format;
        EXPECT_EQ(BytesPerTexel(c.format),
            c.format == fmt::R16F                ? 2u
                : c.format == fmt::A32B32G32R32F ? 16u
                : c.format == fmt::A16B16G16R16F ? 8u
                                                 : 4u);
    }
    // Every 8-bit value survives the half-precision round trip.
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t argb = (v << 24) | (v << 16) | (v << 8) | v;
        uint8_t packed[8] = {};
        PackRow(&argb, packed, 1, fmt::A16B16G16R16F);
        uint32_t back = 0;
        UnpackRow(packed, &back, 1, fmt::A16B16G16R16F);
        EXPECT_EQ(back, argb) << v;
    }
}

TEST(D3DXImage, PackedLayoutsHaveTheDocumentedBitPositions)
{
    const uint32_t red = 0xFFFF0000;
    uint8_t p[4] = {};
    PackRow(&red, p, 1, fmt::R5G6B5);
    EXPECT_EQ(p[0] | (p[1] << 8), 0xF800);
    PackRow(&red, p, 1, fmt::A4R4G4B4);
    EXPECT_EQ(p[0] | (p[1] << 8), 0xFF00);
    PackRow(&red, p, 1, fmt::A1R5G5B5);
    EXPECT_EQ(p[0] | (p[1] << 8), 0xFC00);
    PackRow(&red, p, 1, fmt::R8G8B8);
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[0], 0);
}

// ---- resampling ----

TEST(D3DXImage, ResampleFilters)
{
    const uint32_t src[4] = { 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000 };
    uint32_t dst[4] = {};
    Resample(reinterpret_cast<const uint8_t*>(src), 2, 2, 8, reinterpret_cast<uint8_t*>(dst), 1, 1, 4, filter::Box);
    EXPECT_EQ(dst[0], 0xFF404040u);
    Resample(reinterpret_cast<const uint8_t*>(src), 2, 2, 8, reinterpret_cast<uint8_t*>(dst), 1, 1, 4, filter::Point);
    EXPECT_EQ(dst[0], 0xFFFF0000u);
    // Shrinking 3 to 2 weighs each source texel by the part of it a destination texel covers.
    const uint32_t three[3] = { 0xFF000000, 0xFF00005A, 0xFF0000B4 };
    Resample(
        reinterpret_cast<const uint8_t*>(three), 3, 1, 12, reinterpret_cast<uint8_t*>(dst), 2, 1, 8, filter::Triangle);
    EXPECT_EQ(dst[0], 0xFF00001Eu); // (0 + 90 / 2) / 1.5 = 30
    EXPECT_EQ(dst[1], 0xFF000096u); // (90 / 2 + 180) / 1.5 = 150
    // NONE keeps the corner and clears what the source does not cover.
    Resample(reinterpret_cast<const uint8_t*>(src), 1, 1, 8, reinterpret_cast<uint8_t*>(dst), 2, 2, 8, filter::None);
    EXPECT_EQ(dst[0], 0xFF000000u);
    EXPECT_EQ(dst[1], 0u);
    EXPECT_EQ(dst[3], 0u);
    // Growing 1x1 to 2x2 with a linear filter repeats the texel.
    const uint32_t one = 0x80402010;
    Resample(reinterpret_cast<const uint8_t*>(&one), 1, 1, 4, reinterpret_cast<uint8_t*>(dst), 2, 2, 8,
        filter::Triangle | filter::Dither);
    for (uint32_t t : dst)
        EXPECT_EQ(t, one);
}

// ---- writers ----

std::vector<uint32_t> Gradient(uint32_t w, uint32_t h)
{
    std::vector<uint32_t> t(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            t[y * w + x] = 0x80000000u | ((x * 255 / (w - 1)) << 16) | ((y * 255 / (h - 1)) << 8) | 0x40;
    return t;
}

TEST(D3DXImage, BmpWriteReadsBackExactly)
{
    const uint32_t w = 5, h = 3;
    const auto t = Gradient(w, h);
    for (bool alpha : { false, true }) {
        Bytes file;
        ASSERT_EQ(WriteBmp(reinterpret_cast<const uint8_t*>(t.data()), w, h, w * 4, alpha, &file), S_OK);
        Image image;
        std::string why;
        ASSERT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << why;
        EXPECT_EQ(image.sourceFormat, alpha ? fmt::A8R8G8B8 : fmt::R8G8B8);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                EXPECT_EQ(Texel(image, x, y), alpha ? t[y * w + x] : (t[y * w + x] | 0xFF000000u));
    }
}

TEST(D3DXImage, PngWriteReadsBackExactly)
{
    const uint32_t w = 7, h = 4;
    const auto t = Gradient(w, h);
    Bytes file;
    ASSERT_EQ(WritePng(reinterpret_cast<const uint8_t*>(t.data()), w, h, w * 4, true, &file), S_OK);
    Image image;
    ASSERT_EQ(ReadImage(file.data(), file.size(), &image), S_OK);
    EXPECT_EQ(image.fileFormat, iff::PNG);
    EXPECT_EQ(image.sourceFormat, fmt::A8R8G8B8);
    for (uint32_t i = 0; i < w * h; ++i)
        EXPECT_EQ(Texel(image, i % w, i / w), t[i]);
}

// A PNG chunk with its check sum.
Bytes PngChunk(const char* type, const Bytes& body)
{
    Bytes chunk
        = { uint8_t(body.size() >> 24), uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size()) };
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(uint8_t(crc >> (24 - 8 * i)));
    return chunk;
}

// Deflated `bytes`.
Bytes Deflated(const Bytes& bytes)
{
    Bytes packed(compressBound(uLong(bytes.size())));
    uLongf packedSize = uLongf(packed.size());
    EXPECT_EQ(compress2(packed.data(), &packedSize, bytes.data(), uLong(bytes.size()), 9), Z_OK);
    packed.resize(packedSize);
    return packed;
}

// A colour profile of `size` bytes whose header libpng takes, and which it reads whole before refusing it.
Bytes ColourProfile(uint32_t size)
{
    Bytes profile(size, 0);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            profile[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    be32(0, size);
    be32(8, 0x02100000); // version 2.1
    std::memcpy(profile.data() + 12, "mntrRGB XYZ ", 12); // display, RGB data, XYZ connection space
    std::memcpy(profile.data() + 36, "acsp", 4);
    be32(68, 0xF6D6); // the D50 illuminant
    be32(72, 0x10000);
    be32(76, 0xD32D);
    return profile;
}

// Text chunks hold nothing of the picture, yet libpng inflated each compressed one before the image data (up to
// 8 MB each): a thousand of them, 7.7 MB of file, kept it busy for 42 s over a 7 x 4 picture. It inflated every
// colour profile after one that fell short of its checks too (200 of them: 5.5 s), though a file has one at
// most. A picture with such chunks reads as the same picture, the chunks left unread.
TEST(D3DXImage, PngChunksThatHoldNoTexelsAreLeftUnread)
{
    const uint32_t w = 7, h = 4;
    const auto t = Gradient(w, h);
    Bytes plain;
    ASSERT_EQ(WritePng(reinterpret_cast<const uint8_t*>(t.data()), w, h, w * 4, true, &plain), S_OK);
    const Bytes packedText = Deflated(Bytes(7900000, 0));
    const struct {
        const char* type;
        Bytes head; // keyword and the fields before the compressed part
        Bytes rest;
    } kinds[] = {
        { "tEXt", { 'k', 0 }, Bytes(8000, 'x') },
        { "zTXt", { 'k', 0, 0 }, packedText }, // deflate
        { "iTXt", { 'k', 0, 1, 0, 0, 0 }, packedText }, // compressed, deflate, no language, no translated keyword
        { "iCCP", { 'p', 0, 0 }, Deflated(ColourProfile(7900000)) },
        // Suggested palettes and Exif data: libpng keeps every palette (a 120 MB file of them held 195 MB) and
        // reads Exif data a byte at a time into a buffer of its own (one chunk of 120 MB: 229 MB, 4.6 s).
        { "sPLT", { 'p', 0, 8 }, Bytes(6 * 1000, 1) },
        { "eXIf", { 'M', 'M', 0, '*' }, Bytes(8000, 1) },
        // Calibrations and physical scales: libpng reads each one whole into a buffer before checking its size
        // (one chunk of 120 MB: 115 MB, 0.9 s).
        { "pCAL", { 'p', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2 }, Bytes(8000, 1) },
        { "sCAL", { 1, '1', 0 }, Bytes(8000, '1') },
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type);
        const Bytes chunk = PngChunk(kind.type, Cat(kind.head, kind.rest));
        Bytes chunks;
        for (int i = 0; i < 1000; ++i)
            chunks.insert(chunks.end(), chunk.begin(), chunk.end());
        Bytes file = plain;
        file.insert(file.begin() + 33, chunks.begin(), chunks.end()); // after IHDR
        // libpng is given none of the texts and one profile at most.
        const Bytes given = PngWithoutChunksLeftOut(file.data(), file.size());
        int texts = 0, profiles = 0, chunkCount = 0;
        for (size_t at = 8; at + 12 <= given.size(); ++chunkCount) {
            const std::string type(given.begin() + at + 4, given.begin() + at + 8);
            texts += type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "sPLT" || type == "eXIf"
                || type == "pCAL" || type == "sCAL";
            profiles += type == "iCCP";
            at += 12 + ((size_t(given[at]) << 24) | (size_t(given[at + 1]) << 16) | (size_t(given[at + 2]) << 8)
                | size_t(given[at + 3]));
        }
        EXPECT_EQ(texts, 0); // nor palettes, Exif data, calibrations or scales
        EXPECT_LE(profiles, 1);
        EXPECT_GE(chunkCount, 3); // IHDR, IDAT, IEND kept
        Image image;
        std::string why;
        ASSERT_EQ(ReadImageInfo(file.data(), file.size(), &image, &why), S_OK) << why;
        ASSERT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << why;
        for (uint32_t i = 0; i < w * h; ++i)
            EXPECT_EQ(Texel(image, i % w, i / w), t[i]);
    }
}

// A PNG of one texel of a palette (of one colour unless given), in two parts that other chunks can be put
// between: its signature, header and palette, then its image data and end.
Bytes OneTexelPaletteStart(const Bytes& colours = { 0x10, 0x20, 0x30 })
{
    const Bytes signature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    return Cat(Cat(signature, PngChunk("IHDR", { 0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0 })), PngChunk("PLTE", colours));
}

Bytes OneTexelPaletteEnd()
{
    return Cat(PngChunk("IDAT", Deflated({ 0, 0 })), PngChunk("IEND", {}));
}

// A header read needs the chunks that say what the picture is (the critical
// ones and its transparency), not the others before the image data: a private
// chunk of 200 MB beside a text chunk was copied whole for every look at the
// header (0.12 s and 200 MB each), and without the text chunk libpng checked
// its sum through all its bytes.
TEST(D3DXImage, PngHeaderReadsGiveLibpngOnlyTheChunksThatDescribeThePicture)
{
    const uint32_t w = 3, h = 2;
    const auto t = Gradient(w, h);
    Bytes plain;
    ASSERT_EQ(WritePng(reinterpret_cast<const uint8_t*>(t.data()), w, h, w * 4, true, &plain), S_OK);
    // One texel of a palette of one colour, transparent or not.
    const Bytes palette = OneTexelPaletteStart();
    const Bytes paletteEnd = OneTexelPaletteEnd();
    const Bytes large = PngChunk("prIv", Bytes(size_t(48) << 20, 7));
    Bytes manyTransparencies;
    const Bytes opaque = PngChunk("tRNS", { 0xFF });
    for (int i = 0; i < 4000000; ++i)
        manyTransparencies.insert(manyTransparencies.end(), opaque.begin(), opaque.end());
    const struct {
        const char* name;
        Bytes file;
        uint32_t format;
        size_t given; // what a header read gives libpng
    } cases[] = {
        { "PrivateChunkAndText",
            Cat(Cat(Bytes(plain.begin(), plain.begin() + 33), large),
                Cat(PngChunk("tEXt", { 'k', 0, 'v' }), Bytes(plain.begin() + 33, plain.end()))),
            fmt::A8R8G8B8, 41 },
        { "PrivateChunkAlone",
            Cat(Cat(Bytes(plain.begin(), plain.begin() + 33), large), Bytes(plain.begin() + 33, plain.end())),
            fmt::A8R8G8B8, 41 },
        { "GammaAndBackground",
            Cat(Cat(Bytes(plain.begin(), plain.begin() + 33), PngChunk("gAMA", { 0, 0, 0xB1, 0x8F })),
                Cat(PngChunk("bKGD", { 0, 1, 0, 2, 0, 3 }), Bytes(plain.begin() + 33, plain.end()))),
            fmt::A8R8G8B8, 41 },
        { "PaletteWithTransparency", Cat(Cat(palette, large), Cat(PngChunk("tRNS", { 0x80 }), paletteEnd)),
            fmt::A8R8G8B8, 41 + 15 + 13 },
        { "PaletteOpaque", Cat(Cat(palette, large), paletteEnd), fmt::X8R8G8B8, 41 + 15 },
        // A file has one transparency at most; libpng warned of each one after it (4 million: 52 MB copied).
        { "PaletteWithManyTransparencies",
            Cat(Cat(palette, PngChunk("tRNS", { 0x80 })), Cat(manyTransparencies, paletteEnd)), fmt::A8R8G8B8,
            41 + 15 + 13 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PngWithoutChunksLeftOut(c.file.data(), c.file.size(), true).size(), c.given);
        testsupport::PeakMegabytesSinceLastCall();
        const long before = testsupport::PeakMegabytesSinceLastCall();
        Image info;
        std::string why;
        ASSERT_EQ(ReadImageInfo(c.file.data(), c.file.size(), &info, &why), S_OK) << why;
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall() - before, 24); // not a copy of the 48 MB chunk
        Image image;
        ASSERT_EQ(ReadImage(c.file.data(), c.file.size(), &image, &why), S_OK) << why;
        EXPECT_EQ(info.width, image.width);
        EXPECT_EQ(info.height, image.height);
        EXPECT_EQ(info.sourceFormat, c.format);
        EXPECT_EQ(image.sourceFormat, c.format);
    }
}

// Nor are the chunks that say what the picture is copied for libpng beyond the
// sizes it takes: a transparency longer than any palette (which libpng ignores)
// is left out, and an IHDR of other than 13 bytes, a palette of more than 256
// colours or a critical chunk libpng does not know before the image data is
// refused before any copy. One of 200 MB was copied whole for every look at the
// header before libpng refused or passed it (0.15-0.42 s and 200 MB a look).
TEST(D3DXImage, PngChunksThatDescribeThePictureAreCopiedOnlyWithinTheirSizes)
{
    const uint32_t w = 3, h = 2;
    const auto t = Gradient(w, h);
    Bytes plain;
    ASSERT_EQ(WritePng(reinterpret_cast<const uint8_t*>(t.data()), w, h, w * 4, false, &plain), S_OK);
    const Bytes palette = OneTexelPaletteStart();
    const Bytes paletteEnd = OneTexelPaletteEnd();
    const auto inPlain = [&](const Bytes& chunk) {
        return Cat(Cat(Bytes(plain.begin(), plain.begin() + 33), chunk), Bytes(plain.begin() + 33, plain.end()));
    };
    const Bytes large(size_t(48) << 20, 7);
    const struct {
        const char* name;
        Bytes file;
        uint32_t format; // 0: refused, naming the chunk
        const char* refused;
    } cases[] = {
        { "LongTransparencyOfAPalette", Cat(Cat(palette, PngChunk("tRNS", large)), paletteEnd), fmt::X8R8G8B8, "" },
        { "LongTransparencyBesideAValidOne",
            Cat(Cat(palette, Cat(PngChunk("tRNS", large), PngChunk("tRNS", { 0x80 }))), paletteEnd), fmt::A8R8G8B8,
            "" },
        { "LongTransparencyOfColours", inPlain(PngChunk("tRNS", large)), fmt::A8R8G8B8, "" },
        { "UnknownCriticalChunk", inPlain(PngChunk("PRIV", large)), 0, "PRIV" },
        { "SmallUnknownCriticalChunk", inPlain(PngChunk("PRIV", { 1, 2, 3 })), 0, "PRIV" },
        { "LongPaletteOfAPalette", Cat(Cat(palette, PngChunk("PLTE", large)), paletteEnd), 0, "PLTE" },
        { "LongPaletteOfColours", inPlain(PngChunk("PLTE", large)), 0, "PLTE" },
        { "LongSecondHeader", inPlain(PngChunk("IHDR", large)), 0, "IHDR" },
        { "EndBeforeTheImageData", inPlain(PngChunk("IEND", large)), 0, "IEND" },
        // What libpng takes stays as it was.
        { "PaletteOf256Colours",
            Cat(Cat(OneTexelPaletteStart(Bytes(768, 9)), PngChunk("tRNS", Bytes(256, 0x80))), paletteEnd),
            fmt::A8R8G8B8, "" },
        { "SuggestedPaletteOfColours", inPlain(PngChunk("PLTE", { 1, 2, 3 })), fmt::A8R8G8B8, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PeakMegabytesSinceLastCall();
        const long before = testsupport::PeakMegabytesSinceLastCall();
        Image info;
        std::string whyInfo;
        const HRESULT infoResult = ReadImageInfo(c.file.data(), c.file.size(), &info, &whyInfo);
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall() - before, 24); // not a copy of the 48 MB chunk
        Image image;
        std::string why;
        const HRESULT result = ReadImage(c.file.data(), c.file.size(), &image, &why);
        if (c.format == 0) {
            EXPECT_EQ(infoResult, kInvalidData);
            EXPECT_EQ(result, kInvalidData);
            EXPECT_NE(whyInfo.find(std::string("the ") + c.refused + " chunk at byte "), std::string::npos) << whyInfo;
            EXPECT_EQ(why, whyInfo);
            continue;
        }
        ASSERT_EQ(infoResult, S_OK) << whyInfo;
        ASSERT_EQ(result, S_OK) << why;
        EXPECT_EQ(info.sourceFormat, c.format);
        EXPECT_EQ(image.sourceFormat, c.format);
        EXPECT_EQ(info.width, image.width);
    }
}

TEST(D3DXImage, JpegWriteReadsBackClosely)
{
    const uint32_t w = 16, h = 16;
    const auto t = Gradient(w, h);
    Bytes file;
    ASSERT_EQ(WriteJpeg(reinterpret_cast<const uint8_t*>(t.data()), w, h, w * 4, &file), S_OK);
    Image image;
    ASSERT_EQ(ReadImage(file.data(), file.size(), &image), S_OK);
    EXPECT_EQ(image.fileFormat, iff::JPG);
    EXPECT_EQ(image.sourceFormat, fmt::X8R8G8B8);
    for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t c = Texel(image, i % w, i / w);
        EXPECT_EQ(c >> 24, 0xFFu);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(int((c >> (8 * ch)) & 0xFF), int((t[i] >> (8 * ch)) & 0xFF), 12) << "texel " << i;
    }
    // Cut short, the file is refused rather than half-read.
    file.resize(file.size() / 3);
    EXPECT_EQ(ReadImage(file.data(), file.size(), &image), kInvalidData);
}

// ---- headers that promise more than their file holds ----

Bytes ProgressiveJpeg(uint32_t edge, int extra, bool flat = false);

// A JPEG from the codec library's compressor, grey (one component) or colour: `code` sets the coding on the
// library's defaults and hands it the picture, as rows or as coefficients.
template <typename Code> Bytes CompressedJpeg(uint32_t width, uint32_t height, int components, Code code)
{
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    code(info);
    jpeg_finish_compress(&info);
    Bytes file(mem, mem + size);
    jpeg_destroy_compress(&info);
    std::free(mem);
    return file;
}

// Starts the compressor, set up as asked, and hands it its rows: row(y, samples) fills the samples of row y.
template <typename Row> void WriteJpegRows(jpeg_compress_struct& info, Row row)
{
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> samples(size_t(info.image_width) * info.input_components);
    while (info.next_scanline < info.image_height) {
        row(info.next_scanline, samples);
        JSAMPROW p = samples.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
}

// A JPEG from the codec library, flat grey or a pattern, coded as asked.
struct JpegCoding {
    uint32_t width;
    uint32_t height;
    int components; // 1 grey, 3 colour
    bool progressive;
    bool arithmetic;
    bool flat = true;
};
Bytes CodedJpeg(const JpegCoding& coding)
{
    return CompressedJpeg(coding.width, coding.height, coding.components, [&](jpeg_compress_struct& info) {
        if (coding.progressive)
            jpeg_simple_progression(&info);
        info.arith_code = coding.arithmetic;
        WriteJpegRows(info, [&](uint32_t y, std::vector<uint8_t>& row) {
            for (size_t x = 0; x < row.size(); ++x)
                row[x] = coding.flat ? 128 : uint8_t((x * 7 + y * 3) ^ (x * y));
        });
    });
}

// The file with its first scan (header and data) repeated `times` times after it.
Bytes WithFirstScanRepeated(Bytes file, int times)
{
    auto scanAt = [&](size_t from) {
        for (size_t i = from; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xDA)
                return i;
        return file.size() - 2;
    };
    const size_t first = scanAt(0);
    const Bytes scan(file.begin() + long(first), file.begin() + long(scanAt(first + 2)));
    for (int i = 0; i < times; ++i)
        file.insert(file.begin() + long(first), scan.begin(), scan.end());
    return file;
}

// A JPEG file with its frame header's size changed (the data then ends long before the image).
Bytes WithFrameSize(Bytes file, uint32_t width, uint32_t height)
{
    for (size_t i = 0; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height);
            file[i + 7] = uint8_t(width >> 8);
            file[i + 8] = uint8_t(width);
            break;
        }
    return file;
}

// A JPEG written by the codec with its frame header's size changed.
Bytes JpegClaiming(uint32_t width, uint32_t height, uint32_t realEdge = 16)
{
    const std::vector<uint32_t> flat(size_t(realEdge) * realEdge, 0xFF808080u);
    Bytes file;
    EXPECT_EQ(WriteJpeg(reinterpret_cast<const uint8_t*>(flat.data()), realEdge, realEdge, realEdge * 4, &file), S_OK);
    return WithFrameSize(std::move(file), width, height);
}

// Comment segments of `bytes` in all inserted after SOI: they make a file long without holding any texel.
Bytes PaddedWithComments(Bytes file, size_t bytes)
{
    Bytes pad;
    while (pad.size() < bytes) {
        const size_t n = std::min<size_t>(60000, bytes - pad.size());
        pad.insert(pad.end(), { 0xFF, 0xFE, uint8_t((n + 2) >> 8), uint8_t(n + 2) });
        pad.insert(pad.end(), n, 'x');
    }
    file.insert(file.begin() + 2, pad.begin(), pad.end());
    return file;
}

// `bytes` zero bytes added to the last scan's coded data (before EOI).
Bytes WithLongerLastScan(Bytes file, size_t bytes)
{
    file.insert(file.end() - 2, bytes, 0);
    return file;
}

// A PNG written by the codec with its IHDR's size changed (and its check sum made good).
Bytes PngClaiming(uint32_t width, uint32_t height)
{
    const std::vector<uint32_t> flat(16 * 16, 0xFF808080u);
    Bytes file;
    EXPECT_EQ(WritePng(reinterpret_cast<const uint8_t*>(flat.data()), 16, 16, 64, true, &file), S_OK);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    be32(16, width); // after the signature, the chunk length and "IHDR"
    be32(20, height);
    be32(29, uint32_t(crc32(0, file.data() + 12, 17)));
    return file;
}

struct PromiseCase {
    const char* name;
    std::function<Bytes()> make;
};

// A few hundred bytes declaring 16384 x 4096 texels: each reader used to allocate the 256 MB first (and a JPEG
// then "decoded" seconds of grey from missing data, a PNG failed only after it); now the header is refused.
const PromiseCase kPromiseCases[] = {
    { "JpegOf629Bytes", [] { return JpegClaiming(16384, 4096); } },
    { "PngOf100Bytes", [] { return PngClaiming(16384, 4096); } },
    // Found by the fuzzer: libpng allocated a chunk's declared 1.9 GB before reading it (13 s, then failed).
    { "PngChunkLongerThanTheFile",
        [] {
            Bytes file = PngClaiming(16, 16);
            const Bytes chunk = { 0x70, 0, 0, 0, 't', 'E', 'X', 't', 'k', 0, 'v', 0, 0, 0, 0 };
            file.insert(file.begin() + 33, chunk.begin(), chunk.end()); // after IHDR
            return file;
        } },
    { "BmpRleEndingAtOnce",
        [] {
            return RleBmp(8, 16384, 4096, { 0, 1 });
        } },
    // 5 KB of text made a 16 x 16 PNG long enough for the size it claimed: 256 MB, then "not enough data".
    { "PngPaddedWithText",
        [] {
            Bytes file = PngClaiming(16384, 4096);
            Bytes chunk = { 0, 0, 0x14, 0, 't', 'E', 'X', 't', 'k', 0 };
            chunk.resize(8 + 0x1400, 'x');
            const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
            for (int i = 0; i < 4; ++i)
                chunk.push_back(uint8_t(crc >> (24 - 8 * i)));
            file.insert(file.begin() + 33, chunk.begin(), chunk.end()); // after IHDR
            return file;
        } },
    // 64 KB of comments made a 16-texel JPEG long enough for the size it claimed: 256 MB of grey.
    { "JpegPaddedWithComments", [] { return PaddedWithComments(JpegClaiming(16384, 4096), 65536); } },
    // A progressive file is decoded into every block's coefficients first: 70 KB of scans took 384 MB for
    // them on top of the 256 MB output, 643 MB in all.
    { "ProgressiveJpegWhoseBufferOutgrowsItsScans",
        [] { return WithLongerLastScan(WithFrameSize(ProgressiveJpeg(16, 0), 16384, 4096), 70000); } },
};

class HeaderPromise : public testing::TestWithParam<PromiseCase> { };

TEST_P(HeaderPromise, IsRefusedBeforeDecoding)
{
    const Bytes file = GetParam().make();
    Image image;
    std::string why;
    EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), kInvalidData);
    EXPECT_NE(why.find("holds"), std::string::npos) << why;
    EXPECT_TRUE(image.data.empty());
    EXPECT_EQ(ReadImageInfo(file.data(), file.size(), &image, &why), kInvalidData);
}

INSTANTIATE_TEST_SUITE_P(D3DXImage, HeaderPromise, testing::ValuesIn(kPromiseCases),
    [](const auto& info) { return std::string(info.param.name); });

using testsupport::PeakMegabytesSinceLastCall;

// Run-length files decode into the image they return and nowhere else: a 1 MB run-length TGA of 16384 x 4096
// texels peaked at twice its 256 MB (a stream-order copy, then the image in rows from the top).
TEST(D3DXImage, RunLengthPicturesAreDecodedOnce)
{
    constexpr uint32_t kWidth = 4096, kHeight = 4096;
    constexpr long kDecodedMegabytes = long(uint64_t(kWidth) * kHeight * 4 >> 20);
    const auto tga = [](uint8_t descriptor) {
        Bytes file = TgaHeader(10, kWidth, kHeight, 32, descriptor);
        for (uint64_t left = uint64_t(kWidth) * kHeight; left > 0; left -= 128)
            file.insert(file.end(), { 0xFF, 1, 2, 3, 4 });
        return file;
    };
    const auto bmp = [] {
        Bytes stream;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; x += 255)
                stream.insert(stream.end(), { uint8_t(std::min<uint32_t>(255, kWidth - x)), 1 });
            stream.insert(stream.end(), { 0, 0 });
        }
        return RleBmp(8, kWidth, kHeight, stream);
    };
    const struct {
        const char* name;
        Bytes file;
        uint32_t corner; // the top-left texel
    } cases[] = {
        { "TGA bottom-up", tga(0x08), 0x04030201 },
        { "TGA top-down, right to left", tga(0x38), 0x04030201 },
        { "BMP", bmp(), kRed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeakMegabytesSinceLastCall();
        const long before = PeakMegabytesSinceLastCall();
        Image image;
        std::string why;
        ASSERT_EQ(ReadImage(c.file.data(), c.file.size(), &image, &why), S_OK) << why;
        EXPECT_EQ(Texel(image, 0, 0), c.corner);
        EXPECT_EQ(Texel(image, kWidth - 1, kHeight - 1), c.corner);
        // The image alone; the address sanitizer's heap adds up to an eighth for its shadow. A second copy, or
        // the BMP's colour indices on the side (a byte a texel), is past the bound.
        EXPECT_LT(PeakMegabytesSinceLastCall() - before, kDecodedMegabytes + kDecodedMegabytes * 3 / 16);
    }
}

// Reading a PNG's header hands libpng its chunks up to the image data and no further: with a text chunk (a
// program's name, as many writers add) the header read of a 64 MB file copied the whole file, its image data
// left out of nothing, to learn a size from its first 33 bytes.
TEST(D3DXImage, APngHeaderIsReadWithoutACopyOfItsImageData)
{
    constexpr uint32_t kWidth = 4096, kHeight = 4096;
    Bytes rows((size_t(kWidth) * 4 + 1) * kHeight, 0x40); // every channel 0x40, each row led by filter 0 (none)
    for (uint32_t y = 0; y < kHeight; ++y)
        rows[size_t(y) * (size_t(kWidth) * 4 + 1)] = 0;
    Bytes packed(compressBound(uLong(rows.size())));
    uLongf packedSize = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packedSize, rows.data(), uLong(rows.size()), 0), Z_OK); // stored
    packed.resize(packedSize);
    Bytes().swap(rows);
    const Bytes header = { 0, 0, kWidth >> 8, 0, 0, 0, kHeight >> 8, 0, 8, 6, 0, 0, 0 }; // 8-bit RGBA
    const Bytes signature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    const std::string software = "Software";
    Bytes text(software.begin(), software.end());
    text.insert(text.end(), { 0, 'x' });
    Bytes file = Cat(Cat(signature, PngChunk("IHDR", header)), PngChunk("tEXt", text));
    const Bytes data = PngChunk("IDAT", packed);
    Bytes().swap(packed);
    file.insert(file.end(), data.begin(), data.end());
    const Bytes end = PngChunk("IEND", {});
    file.insert(file.end(), end.begin(), end.end());
    ASSERT_GT(file.size(), size_t(64) << 20);

    PeakMegabytesSinceLastCall();
    const long before = PeakMegabytesSinceLastCall();
    Image image;
    std::string why;
    ASSERT_EQ(ReadImageInfo(file.data(), file.size(), &image, &why), S_OK) << why;
    EXPECT_EQ(image.width, kWidth);
    EXPECT_EQ(image.height, kHeight);
    EXPECT_EQ(image.sourceFormat, fmt::A8R8G8B8);
    EXPECT_LT(PeakMegabytesSinceLastCall() - before, 16) << "a copy of the file is 64 MB";
    ASSERT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << why;
    EXPECT_EQ(Texel(image, kWidth - 1, kHeight - 1), 0x40404040u);
}

// The bound leaves room: flat pictures, the most a real encoder compresses, still read.
TEST(D3DXImage, FlatPicturesOfManyTexelsStillRead)
{
    const uint32_t edge = 2048;
    const std::vector<uint32_t> flat(size_t(edge) * edge, 0xFF808080u);
    Bytes jpeg, png;
    ASSERT_EQ(WriteJpeg(reinterpret_cast<const uint8_t*>(flat.data()), edge, edge, edge * 4, &jpeg), S_OK);
    ASSERT_EQ(WritePng(reinterpret_cast<const uint8_t*>(flat.data()), edge, edge, edge * 4, false, &png), S_OK);
    const Bytes progressive = ProgressiveJpeg(edge, 0, true);
    for (const Bytes* file : std::initializer_list<const Bytes*> { &jpeg, &png, &progressive }) {
        Image image;
        std::string why;
        EXPECT_EQ(ReadImage(file->data(), file->size(), &image, &why), S_OK) << why;
        EXPECT_EQ(image.width, edge);
    }
}

// A PNG of the given header fields whose image data are `rows` deflated with `excess` zero bytes after them, in
// IDAT chunks of at most `chunkBytes` with a text chunk between each two.
Bytes PngWithExcess(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint8_t interlace,
    const Bytes& rows, size_t excess, size_t chunkBytes = SIZE_MAX)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    Bytes packed;
    uint8_t buffer[65536];
    const Bytes zeros(1 << 20, 0);
    const auto feed = [&](const uint8_t* in, size_t bytes, int flush) {
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = uInt(bytes);
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof(buffer);
            deflate(&stream, flush);
            packed.insert(packed.end(), buffer, buffer + sizeof(buffer) - stream.avail_out);
        } while (stream.avail_in > 0 || stream.avail_out == 0);
    };
    feed(rows.data(), rows.size(), Z_NO_FLUSH);
    for (size_t left = excess; left > 0; left -= std::min(left, zeros.size()))
        feed(zeros.data(), std::min(left, zeros.size()), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    const Bytes header
        = { uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 24),
              uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height), depth, colourType, 0, 0, interlace };
    Bytes file = Cat({ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' }, PngChunk("IHDR", header));
    for (size_t at = 0; at < packed.size(); at += chunkBytes) {
        if (at > 0)
            file = Cat(file, PngChunk("tEXt", { 'k', 0, 'v' }));
        file = Cat(file,
            PngChunk(
                "IDAT", Bytes(packed.begin() + at, packed.begin() + at + std::min(chunkBytes, packed.size() - at))));
    }
    return Cat(file, PngChunk("IEND", {}));
}

// Once the last row is read, libpng's sequential reader inflates whatever is left of the image data before it
// calls the excess a warning: a 1 MB PNG of one texel inflated a gigabyte of zeros after its row (1.2 s), one of
// 256 MB would have for minutes. The rows are read so that nothing past them is inflated: image data longer than
// the rows read as their rows; image data ending before the last row are refused.
TEST(D3DXImage, PngImageDataPastTheRowsAreLeftUninflated)
{
    const Bytes greyRow = { 0, 0x80 }; // filter byte, one texel
    // 3 x 3 grey, interlaced: passes 1, 4, 5 (a row of two texels), 6 (two rows of one) and 7 (the middle row).
    const Bytes interlacedRows = { 0, 1, 0, 2, 0, 3, 4, 0, 5, 0, 6, 0, 8, 8, 8 };
    // No IDAT before IEND, then a chunk claiming 2 GB: what follows IEND is no chunk to walk.
    Bytes noImageData = PngWithExcess(1, 1, 8, 0, 0, greyRow, 0);
    noImageData.resize(33);
    noImageData = Cat(Cat(noImageData, PngChunk("IEND", {})), { 0x7F, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 0 });
    const struct {
        const char* name;
        Bytes file;
        bool refused;
        uint32_t corner;
    } cases[] = {
        { "one texel, 64 MB after it", PngWithExcess(1, 1, 8, 0, 0, greyRow, 64 << 20), false, 0xFF808080u },
        { "in many chunks among texts", PngWithExcess(1, 1, 8, 0, 0, greyRow, 16 << 20, 100), false, 0xFF808080u },
        { "interlaced, 16 MB after it", PngWithExcess(3, 3, 8, 0, 1, interlacedRows, 16 << 20), false, 0xFF010101u },
        { "a kilobyte after it", PngWithExcess(1, 1, 8, 0, 0, greyRow, 1024), false, 0xFF808080u },
        { "interlaced, exactly its rows", PngWithExcess(3, 3, 8, 0, 1, interlacedRows, 0), false, 0xFF010101u },
        { "16-bit RGBA, exactly its rows", PngWithExcess(5, 1, 16, 6, 0, Cat({ 0 }, Bytes(40, 0xFF)), 0), false,
            0xFFFFFFFFu },
        { "one row of two", PngWithExcess(1, 2, 8, 0, 0, greyRow, 0), true, 0 },
        { "interlaced, its last pass missing", PngWithExcess(3, 3, 8, 0, 1, Bytes(12, 0), 0), true, 0 },
        { "none, a long chunk after its end", noImageData, true, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string why;
        if (c.refused) {
            EXPECT_EQ(ReadImage(c.file.data(), c.file.size(), &image, &why), kInvalidData);
            EXPECT_NE(why.find("end before its last row"), std::string::npos) << why;
            EXPECT_TRUE(image.data.empty());
        } else {
            EXPECT_EQ(ReadImageInfo(c.file.data(), c.file.size(), &image, &why), S_OK) << why;
            ASSERT_EQ(ReadImage(c.file.data(), c.file.size(), &image, &why), S_OK) << why;
            EXPECT_EQ(Texel(image, 0, 0), c.corner);
        }
    }
}

// A PNG written by libpng of the given kind with noise for texels (the same, interlaced or not, for a seed), a
// transparent colour, a gamma or an sRGB intent.
struct PngKind {
    uint32_t width, height;
    int depth, colourType;
    bool interlaced;
    bool transparent;
    int gamma; // 0: none; else 100000 x the file's gamma
    bool srgb;
};

Bytes NoisyPng(const PngKind& kind, uint32_t seed)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes file;
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, size_t bytes) {
            auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + bytes);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, kind.width, kind.height, kind.depth, kind.colourType,
        kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    std::mt19937 random(seed);
    const int colours = 1 << std::min(kind.depth, 8);
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> palette(static_cast<size_t>(colours));
        for (png_color& colour : palette)
            colour = { uint8_t(random()), uint8_t(random()), uint8_t(random()) };
        png_set_PLTE(png, info, palette.data(), colours);
    }
    if (kind.transparent) {
        Bytes alphas(static_cast<size_t>(colours));
        for (uint8_t& alpha : alphas)
            alpha = uint8_t(random());
        const uint16_t level = uint16_t(random() & ((1u << kind.depth) - 1));
        png_color_16 colour { 0, level, level, level, level };
        png_set_tRNS(png, info, alphas.data(), kind.colourType == PNG_COLOR_TYPE_PALETTE ? colours : 0, &colour);
    }
    if (kind.gamma)
        png_set_gAMA_fixed(png, info, kind.gamma);
    if (kind.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const int channels = kind.colourType == 2 ? 3 : kind.colourType == 4 ? 2 : kind.colourType == 6 ? 4 : 1;
    std::vector<Bytes> rows(kind.height, Bytes((size_t(kind.width) * channels * kind.depth + 7) / 8));
    for (uint32_t y = 0; y < kind.height; ++y)
        for (uint8_t& byte : rows[y])
            // Every third row of zeros, so a transparent colour is met.
            byte = kind.transparent && kind.colourType != PNG_COLOR_TYPE_PALETTE && y % 3 == 0 ? 0 : uint8_t(random());
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (Bytes& row : rows)
            png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return file;
}

// What libpng's simplified API makes of a PNG as 8-bit BGRA, or nothing when it fails.
Bytes SimplifiedBgra(const Bytes& file)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    image.format = PNG_FORMAT_BGRA;
    Bytes texels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, texels.data(), 0, nullptr))
        return {};
    return texels;
}

// The rows are read as libpng's simplified API reads them, texel for texel: every colour type and depth, with a
// transparent colour, a gamma of the file's own or an sRGB intent; and the seeds. Interlaced, they read as the
// same texels not interlaced do (the simplified API itself reads 16-bit interlaced files otherwise).
TEST(D3DXImage, PngRowsReadAsTheSimplifiedApiReadsThem)
{
    struct Case {
        std::string name;
        Bytes file, plain; // `plain`: the same texels, not interlaced
    };
    std::vector<Case> cases;
    const std::pair<int, std::vector<int>> depths[] = { { PNG_COLOR_TYPE_GRAY, { 1, 2, 4, 8, 16 } },
        { PNG_COLOR_TYPE_RGB, { 8, 16 } }, { PNG_COLOR_TYPE_PALETTE, { 1, 2, 4, 8 } },
        { PNG_COLOR_TYPE_GRAY_ALPHA, { 8, 16 } }, { PNG_COLOR_TYPE_RGB_ALPHA, { 8, 16 } } };
    uint32_t seed = 1;
    const auto add = [&](const std::string& name, PngKind kind) {
        kind.interlaced = false;
        const Bytes plain = NoisyPng(kind, seed);
        kind.interlaced = true;
        cases.push_back({ name, plain, plain });
        cases.push_back({ name + ", interlaced", NoisyPng(kind, seed++), plain });
    };
    for (const auto& [colourType, bits] : depths)
        for (const int depth : bits)
            for (int extra = 0; extra < 4; ++extra) {
                const bool alpha = colourType & PNG_COLOR_MASK_ALPHA;
                add("type " + std::to_string(colourType) + ", " + std::to_string(depth) + " bits, kind "
                        + std::to_string(extra),
                    { 13 + uint32_t(extra), 11 - uint32_t(extra), depth, colourType, false, extra == 1 && !alpha,
                        extra == 2 ? 100000 : extra == 3 ? 80000 : 0, extra == 0 });
            }
    // Images narrower or lower than some passes.
    for (const auto& [width, height] : { std::pair { 1u, 1u }, { 1u, 9u }, { 9u, 1u }, { 2u, 2u }, { 5u, 3u } })
        for (const auto& [depth, colourType] : { std::pair { 8, 2 }, { 16, 6 }, { 4, 3 } })
            add(std::to_string(width) + "x" + std::to_string(height) + ", type " + std::to_string(colourType),
                { width, height, depth, colourType, false, colourType == 3, 0, false });
    for (const auto& entry : std::filesystem::recursive_directory_iterator(AEROLUME_IMAGE_SEEDS))
        if (entry.is_regular_file() && entry.path().extension() == ".png") {
            std::ifstream in(entry.path(), std::ios::binary);
            const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            cases.push_back({ entry.path().filename().string(), file, file });
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = SimplifiedBgra(c.plain);
        ASSERT_FALSE(expected.empty());
        Image image, header;
        std::string why;
        ASSERT_EQ(ReadImage(c.file.data(), c.file.size(), &image, &why), S_OK) << why;
        ASSERT_EQ(ReadImageInfo(c.file.data(), c.file.size(), &header, &why), S_OK) << why;
        EXPECT_EQ(image.sourceFormat, header.sourceFormat);
        EXPECT_TRUE(image.data == expected);
    }
}

// The chunks of a PNG: each one's offset and whole length (head, body and CRC), up to and with IEND.
std::vector<std::pair<size_t, size_t>> PngChunks(const Bytes& file)
{
    std::vector<std::pair<size_t, size_t>> chunks;
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = (size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8
                                  | file[at + 3])
            + 12;
        chunks.emplace_back(at, length);
        if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0)
            break;
        at += length;
    }
    return chunks;
}

// A damaged PNG reads as libpng's simplified API reads it, or is refused with nothing left behind: a CRC wrong in
// each chunk in turn, its IDAT run broken by a private chunk, APNG frames around it. Cut at any byte (inside a
// chunk's head, body or CRC, inside the last row, between IDAT chunks) it is refused or, cut after its rows, reads
// whole. The pictures plain, interlaced, 16-bit and a palette with fewer transparencies than colours, in IDAT
// chunks of 64 bytes; the 16-bit interlaced one read as its texels are, as the same picture not interlaced.
TEST(D3DXImage, DamagedPngsReadWholeOrNotAtAll)
{
    const auto png = [](const PngKind& kind, size_t shortTransparency = 0) {
        Bytes file = NoisyPng(kind, 7);
        if (shortTransparency) { // the palette's transparencies cut to their first few
            for (const auto& [at, length] : PngChunks(file))
                if (std::memcmp(file.data() + at + 4, "tRNS", 4) == 0) {
                    const Bytes body(file.begin() + long(at) + 8, file.begin() + long(at) + 8 + long(shortTransparency));
                    const Bytes chunk = PngChunk("tRNS", body);
                    file.erase(file.begin() + long(at), file.begin() + long(at + length));
                    file.insert(file.begin() + long(at), chunk.begin(), chunk.end());
                    break;
                }
        }
        // The image data again, in chunks of at most 64 bytes.
        Bytes imageData, head, tail;
        for (const auto& [at, length] : PngChunks(file)) {
            const Bytes chunk(file.begin() + long(at), file.begin() + long(at + length));
            if (std::memcmp(chunk.data() + 4, "IDAT", 4) == 0)
                imageData.insert(imageData.end(), chunk.begin() + 8, chunk.end() - 4);
            else
                (imageData.empty() ? head : tail).insert((imageData.empty() ? head : tail).end(), chunk.begin(),
                    chunk.end());
        }
        Bytes out = Cat(Bytes(file.begin(), file.begin() + 8), head);
        for (size_t at = 0; at < imageData.size(); at += 64)
            out = Cat(out,
                PngChunk("IDAT",
                    Bytes(imageData.begin() + long(at),
                        imageData.begin() + long(std::min(imageData.size(), at + 64)))));
        return Cat(out, tail);
    };
    const struct {
        const char* name;
        Bytes file;
        bool libpngReadsItsTexels; // not a 16-bit interlaced picture
        Bytes plain; // else the same texels, not interlaced
    } pictures[] = {
        { "RGB", png({ 9, 7, 8, PNG_COLOR_TYPE_RGB, false, false, 0, false }), true, {} },
        { "RGB, interlaced, gamma", png({ 9, 7, 8, PNG_COLOR_TYPE_RGB, true, false, 80000, false }), true, {} },
        { "16-bit grey and alpha, interlaced", png({ 6, 5, 16, PNG_COLOR_TYPE_GRAY_ALPHA, true, false, 0, false }),
            false, png({ 6, 5, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, false, 0, false }) },
        { "palette, 3 of 16 transparencies", png({ 31, 9, 4, PNG_COLOR_TYPE_PALETTE, false, true, 0, false }, 3),
            true, {} },
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const Bytes& whole = picture.file;
        const Bytes expected = SimplifiedBgra(picture.libpngReadsItsTexels ? whole : picture.plain);
        ASSERT_FALSE(expected.empty());
        const auto chunks = PngChunks(whole);
        ASSERT_GE(std::count_if(chunks.begin(), chunks.end(),
                      [&](const auto& c) { return std::memcmp(whole.data() + c.first + 4, "IDAT", 4) == 0; }),
            3);
        // Ours reads as the simplified API reads `file`, or refuses it where that refuses it too (or, for a file
        // cut short, anywhere); libpng reads on to the end, so a file cut after its last row still reads whole.
        const auto readsAsLibpng = [&](const Bytes& file, const std::string& damage, bool cut = false) {
            SCOPED_TRACE(damage);
            const Bytes theirs = SimplifiedBgra(file);
            Image image, header;
            std::string why;
            const HRESULT result = ReadImage(file.data(), file.size(), &image, &why);
            if (FAILED(result)) {
                EXPECT_TRUE(image.data.empty());
                EXPECT_EQ(image.width, 0u);
                EXPECT_FALSE(why.empty());
                EXPECT_TRUE(cut || theirs.empty());
                return;
            }
            EXPECT_EQ(ReadImageInfo(file.data(), file.size(), &header, &why), S_OK) << why;
            EXPECT_EQ(header.width, image.width);
            EXPECT_EQ(header.height, image.height);
            EXPECT_FALSE(theirs.empty() && !cut);
            EXPECT_TRUE(image.data == (theirs.empty() || !picture.libpngReadsItsTexels ? expected : theirs));
        };
        for (size_t length = 0; length < whole.size(); ++length)
            readsAsLibpng(Bytes(whole.begin(), whole.begin() + long(length)), "cut at " + std::to_string(length), true);
        for (const auto& [at, length] : chunks) {
            Bytes file = whole;
            file[at + length - 1] ^= 0x40;
            readsAsLibpng(file, "a wrong CRC in the chunk at " + std::to_string(at));
        }
        const auto firstImageData = std::find_if(chunks.begin(), chunks.end(),
            [&](const auto& c) { return std::memcmp(whole.data() + c.first + 4, "IDAT", 4) == 0; });
        const size_t second = (firstImageData + 1)->first;
        Bytes broken = whole;
        const Bytes privateChunk = PngChunk("prIv", { 1, 2, 3 });
        broken.insert(broken.begin() + long(second), privateChunk.begin(), privateChunk.end());
        readsAsLibpng(broken, "a private chunk between IDAT chunks");
        // An animation's control before the image data and a frame after them, as an APNG has.
        Bytes animated = whole;
        const Bytes frame = PngChunk("fdAT", Bytes(40, 0x55));
        const size_t end = chunks.back().first;
        animated.insert(animated.begin() + long(end), frame.begin(), frame.end());
        const Bytes control = Cat(PngChunk("acTL", { 0, 0, 0, 2, 0, 0, 0, 0 }), PngChunk("fcTL", Bytes(26, 0)));
        animated.insert(animated.begin() + long(firstImageData->first), control.begin(), control.end());
        readsAsLibpng(animated, "APNG chunks");
        Image image;
        std::string why;
        ASSERT_EQ(ReadImage(animated.data(), animated.size(), &image, &why), S_OK) << why;
        EXPECT_TRUE(image.data == expected);
    }
}

// Arithmetic coding spends a small fraction of a bit on a block like its neighbours: a flat 4096 x 4096 picture
// codes in 3 bytes of scan, and even a 64 x 64 one was refused as holding more than its file. They read whole.
TEST(D3DXImage, FlatArithmeticCodedJpegsRead)
{
    const JpegCoding codings[] = {
        { 64, 64, 3, false, true },
        { 256, 256, 1, true, true },
        { 2048, 2048, 3, false, true },
        { 4096, 1024, 3, true, true },
        { 1024, 4096, 1, true, true },
    };
    for (const JpegCoding& coding : codings) {
        const Bytes file = CodedJpeg(coding);
        SCOPED_TRACE(testing::Message() << coding.width << "x" << coding.height << " in " << file.size()
                                        << (coding.progressive ? " bytes, progressive" : " bytes"));
        Image image;
        std::string why;
        ASSERT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << why;
        EXPECT_EQ(image.width, coding.width);
        EXPECT_EQ(image.height, coding.height);
        EXPECT_EQ(Texel(image, coding.width - 1, coding.height - 1) & 0xFFFFFF, 0x808080u);
        EXPECT_EQ(ReadImageInfo(file.data(), file.size(), &image, &why), S_OK) << why;
    }
}

// A progressive JPEG whose first scan is repeated `extra` times (each repetition decoding cleanly as the first
// did); a gradient or a flat grey.
Bytes ProgressiveJpeg(uint32_t edge, int extra, bool flat)
{
    Bytes file = CompressedJpeg(edge, edge, 3, [&](jpeg_compress_struct& info) {
        jpeg_simple_progression(&info);
        WriteJpegRows(info, [&](uint32_t y, std::vector<uint8_t>& row) {
            for (size_t x = 0; x < row.size(); ++x)
                row[x] = flat ? 128 : uint8_t(x * 7 + y * 3);
        });
    });
    return WithFirstScanRepeated(std::move(file), extra);
}

// Every scan passes over the whole image: 10,000 scans of 11 bytes over 16384 x 4096 took 71 s; a file of the
// size limit could keep the decoder busy for days. Files with more scans than an encoder writes are refused.
TEST(D3DXImage, JpegScansAreBounded)
{
    for (int extra : { 0, kMaxJpegScans - 10 }) {
        const Bytes file = ProgressiveJpeg(64, extra);
        Image image;
        std::string why;
        EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << extra << ": " << why;
    }
    const Bytes file = ProgressiveJpeg(64, 2000);
    Image image;
    std::string why;
    EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), kInvalidData);
    EXPECT_NE(why.find("scans"), std::string::npos) << why;
    EXPECT_TRUE(image.data.empty());
}

// The library reads on past the end of a file cut short as zeros: a picture cut at 90% came out whole, its last
// tenth grey. Cut within a scan, with or without an end marker after the cut, a file is refused; whole but for
// its end marker, a Huffman-coded file reads. An arithmetic-coded scan reads zeros past a marker by rule, so
// there only the end of the file tells a cut.
TEST(D3DXImage, JpegsCutShortAreRefused)
{
    for (bool progressive : { false, true })
        for (bool arithmetic : { false, true }) {
            SCOPED_TRACE(testing::Message()
                << (progressive ? "progressive" : "baseline") << (arithmetic ? ", arithmetic" : ", Huffman"));
            const Bytes whole = CodedJpeg({ 256, 256, 3, progressive, arithmetic, false });
            Image complete;
            std::string why;
            ASSERT_EQ(ReadImage(whole.data(), whole.size(), &complete, &why), S_OK) << why;
            const Bytes cut(whole.begin(), whole.begin() + long(whole.size() * 9 / 10));
            std::vector<Bytes> files = { cut };
            if (!arithmetic)
                files.push_back(Cat(cut, { 0xFF, 0xD9 }));
            for (const Bytes& file : files) {
                Image image;
                EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), kInvalidData);
                EXPECT_NE(why.find("remature end"), std::string::npos) << why;
                EXPECT_TRUE(image.data.empty());
            }
            if (!arithmetic) {
                const Bytes withoutEnd(whole.begin(), whole.end() - 2);
                Image image;
                ASSERT_EQ(ReadImage(withoutEnd.data(), withoutEnd.size(), &image, &why), S_OK) << why;
                EXPECT_EQ(image.data, complete.data);
            }
        }
}

// An arithmetic-coded scan decodes every block it covers, however few its bytes: 90 scans over 16384 x 4096
// took 8 s. The scans of one file visit a bounded number of blocks; the zeros after the last scan keep the file
// as long as the byte bounds of Huffman-coded files ask, so only the visits refuse it.
TEST(D3DXImage, JpegScansVisitABoundedNumberOfBlocks)
{
    const Bytes file = WithLongerLastScan(WithFirstScanRepeated(CodedJpeg({ 16384, 4096, 1, true, true }), 40), 200000);
    Image image;
    std::string why;
    EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), kInvalidData);
    EXPECT_NE(why.find("blocks"), std::string::npos) << why;
    EXPECT_TRUE(image.data.empty());
}

// A grey JPEG coded by the codec library from coefficients: every block's last coefficient `last`, the others
// `others`, in the scans given (a scan: its band's first and last coefficient and its successive approximation
// bits; none for one sequential scan), with a restart marker every `restartRows` rows of blocks (none for 0).
Bytes JpegOfCoefficients(uint32_t width, uint32_t height, bool arithmetic, std::vector<jpeg_scan_info> scans,
    JCOEF last, JCOEF others = 0, int restartRows = 0)
{
    return CompressedJpeg(width, height, 1, [&](jpeg_compress_struct& info) {
        info.arith_code = arithmetic;
        info.restart_in_rows = restartRows;
        if (!scans.empty()) {
            info.scan_info = scans.data();
            info.num_scans = int(scans.size());
        }
        const JDIMENSION across = (width + 7) / 8, down = (height + 7) / 8;
        jvirt_barray_ptr blocks = (*info.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE, across, down, 1);
        jpeg_write_coefficients(&info, &blocks);
        for (JDIMENSION y = 0; y < down; ++y) {
            JBLOCKARRAY row
                = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), blocks, y, 1, TRUE);
            for (JDIMENSION x = 0; x < across; ++x) {
                std::fill_n(row[0][x], DCTSIZE2, others);
                row[0][x][DCTSIZE2 - 1] = last;
            }
        }
    });
}

// The file with its last scan (header and data) repeated `times` times after it.
Bytes WithLastScanRepeated(Bytes file, int times)
{
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA)
            lastScan = i;
    const Bytes scan(file.begin() + long(lastScan), file.end() - 2);
    for (int i = 0; i < times; ++i)
        file.insert(file.end() - 2, scan.begin(), scan.end());
    return file;
}

jpeg_scan_info GreyScan(int first, int last, int high, int low)
{
    jpeg_scan_info scan {};
    scan.comps_in_scan = 1;
    scan.Ss = first;
    scan.Se = last;
    scan.Ah = high;
    scan.Al = low;
    return scan;
}

// A block costs a step for each coefficient of a scan's band, and arithmetic coding takes those steps without a
// bit when every block is like the one before: a refining scan of all 63 coefficients over 16384 x 4096 took
// 0.3 s in 12 bytes, and 30 of them (within the block bound) 17 s. The coefficients the scans decode together are
// bounded; the usual scans of the same picture read.
TEST(D3DXImage, JpegScansDecodeABoundedNumberOfCoefficients)
{
    const std::vector<jpeg_scan_info> scans = { GreyScan(0, 0, 0, 0), GreyScan(1, 63, 0, 1), GreyScan(1, 63, 1, 0) };
    const Bytes usual = JpegOfCoefficients(16384, 4096, true, scans, 2);
    Image image;
    std::string why;
    ASSERT_EQ(ReadImage(usual.data(), usual.size(), &image, &why), S_OK) << why;
    EXPECT_EQ(image.width, 16384u);
    image = {};
    const Bytes refinedAgain = WithLastScanRepeated(usual, 9);
    EXPECT_EQ(ReadImage(refinedAgain.data(), refinedAgain.size(), &image, &why), kInvalidData);
    EXPECT_NE(why.find("coefficients"), std::string::npos) << why;
    EXPECT_TRUE(image.data.empty());
}

// The file with `inserted` before the first `before` (0xFF and the code after it) of its first scan's data.
Bytes WithBytesInItsScan(Bytes file, uint8_t before, const Bytes& inserted)
{
    size_t at = 2;
    while (at + 3 < file.size() && !(file[at] == 0xFF && file[at + 1] == 0xDA))
        at += 2 + ((size_t(file[at + 2]) << 8) | file[at + 3]);
    at += 2 + ((size_t(file[at + 2]) << 8) | file[at + 3]);
    for (; at + 1 < file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] == before) {
            file.insert(file.begin() + long(at), inserted.begin(), inserted.end());
            return file;
        }
    ADD_FAILURE() << "no 0xFF " << int(before) << " in the scan";
    return file;
}

// What a case puts in a file, which the decoders pass over to read the same picture.
enum class PassedOver {
    nothing,
    fillByte, // another 0xFF before the first stuffed 0xFF of the first scan
    temBeforeRestart, // TEM before the first restart marker, which the decoders skip to find it
    reservedBeforeRestart, // a reserved code and a word that reads as a length, likewise
    emptyComment, // a comment of length 0 after SOI, which the decoders take as 2
    shortApplicationSegment, // an APP1 of length 1, likewise
};

Bytes WithPassedOver(Bytes file, PassedOver what)
{
    const auto afterStart = [&](const Bytes& inserted) {
        file.insert(file.begin() + 2, inserted.begin(), inserted.end());
        return file;
    };
    switch (what) {
    case PassedOver::nothing:
        return file;
    case PassedOver::fillByte:
        return WithBytesInItsScan(file, 0x00, { 0xFF });
    case PassedOver::temBeforeRestart:
        return WithBytesInItsScan(file, 0xD0, { 0xFF, 0x01 });
    case PassedOver::reservedBeforeRestart:
        return WithBytesInItsScan(file, 0xD0, { 0xFF, 0x02, 0x00, 0x02 });
    case PassedOver::emptyComment:
        return afterStart({ 0xFF, 0xFE, 0x00, 0x00 });
    case PassedOver::shortApplicationSegment:
        return afterStart({ 0xFF, 0xE1, 0x00, 0x01 });
    }
    return file;
}

// An arithmetic coder spends a fraction of a bit on a decision it has learnt to expect: every coefficient 512
// costs a bit for its sign and about twenty decisions for its magnitude, and 25 MB of them held one call 21 s.
// Past 4 MB of such scans a file is refused; the same picture coded with Huffman codes reads, as does a smaller
// one coded the same way. What the decoders pass over in the data changes none of that. The scans' bytes were
// counted only up to the first fill byte (an 8 MB file of such coefficients with one was read as 12 bytes of
// scans and held one call 8 s, and the Huffman-coded picture with one was refused as holding more texels than
// its scans), and only up to a TEM or reserved code before a restart marker, past which the decoders look for
// the restart and decode on (a 5 MB file with one was read as a few kilobytes of scans and held one call 4 s),
// and not at all past a comment or application segment of a length below 2, which the decoders read as 2 (a 5 MB
// file behind one held one call 4-5 s, and a Huffman-coded picture behind one was refused as holding no scans).
TEST(D3DXImage, ArithmeticCodedJpegsHaveBoundedScans)
{
    struct Case {
        uint32_t width, height;
        bool arithmetic;
        JCOEF last, others; // every block's last coefficient and the others
        int restartRows;
        PassedOver passedOver;
        bool reads;
    };
    const Case cases[] = {
        { 8192, 5120, true, 512, 512, 0, PassedOver::nothing, false },
        { 8192, 5120, true, 512, 512, 0, PassedOver::fillByte, false },
        { 8192, 5120, true, 512, 512, 1, PassedOver::temBeforeRestart, false },
        { 8192, 5120, true, 512, 512, 1, PassedOver::reservedBeforeRestart, false },
        { 8192, 5120, true, 512, 512, 0, PassedOver::emptyComment, false },
        { 8192, 5120, true, 512, 512, 0, PassedOver::shortApplicationSegment, false },
        { 4096, 4096, false, 1, 1, 0, PassedOver::nothing, true }, // more than 4 MB of scans
        { 4096, 4096, false, 1, 1, 1, PassedOver::reservedBeforeRestart, true },
        { 8192, 6144, false, 1, 0, 0, PassedOver::fillByte, true },
        { 4096, 4096, false, 1, 1, 0, PassedOver::shortApplicationSegment, true },
        { 2048, 2048, true, 512, 512, 1, PassedOver::temBeforeRestart, true },
    };
    for (const Case& c : cases) {
        const Bytes file = WithPassedOver(
            JpegOfCoefficients(c.width, c.height, c.arithmetic, {}, c.last, c.others, c.restartRows), c.passedOver);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.arithmetic ? " arithmetic" : " Huffman")
                                        << ", " << file.size() << " bytes, restarts every " << c.restartRows
                                        << " rows, passed over " << int(c.passedOver));
        Image image;
        std::string why;
        if (c.reads) {
            ASSERT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << why;
            EXPECT_EQ(image.width, c.width);
            if (!c.arithmetic) {
                EXPECT_GT(file.size(), kMaxArithmeticJpegScanBytes);
            }
            continue;
        }
        EXPECT_GT(file.size(), kMaxArithmeticJpegScanBytes);
        EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), kInvalidData);
        EXPECT_NE(why.find("arithmetic-coded scans"), std::string::npos) << why;
        EXPECT_TRUE(image.data.empty());
        EXPECT_EQ(ReadImageInfo(file.data(), file.size(), &image, &why), kInvalidData);
    }
}

TEST(D3DXImage, DdsWriteReadsBackExactly)
{
    const auto t = Gradient(3, 2);
    Bytes file;
    ASSERT_EQ(WriteDds(reinterpret_cast<const uint8_t*>(t.data()), 3, 2, 12, &file), S_OK);
    Image image;
    ASSERT_EQ(ReadImage(file.data(), file.size(), &image), S_OK);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(Texel(image, i % 3, i / 3), t[i]);
}

} // namespace

namespace {

// The fuzz seeds must be files the readers accept, or the fuzzers start from nothing.
TEST(D3DXImage, EveryFuzzSeedIsAcceptedAndDecodes)
{
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(AEROLUME_IMAGE_SEEDS)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Image image;
        std::string why;
        EXPECT_EQ(ReadImage(file.data(), file.size(), &image, &why), S_OK) << entry.path() << ": " << why;
        ++count;
    }
    EXPECT_GE(count, 15);
}

} // namespace

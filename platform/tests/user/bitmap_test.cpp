// Memory bitmaps read back as DIB rows, DIB sections, copies between memory
// DCs (BitBlt, TransparentBlt, PrintWindow), and icons made of bitmaps: row
// order, pixel formats, clipping, colour keys, the description queries and
// bad handles.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads a bitmap as 32-bit rows. The sign of height picks the order, positive for bottom-up and
// negative for top-down, and lines sizes the buffer, so it may ask for more rows than exist. The
// number of rows copied goes to read.
std::vector<uint32_t> ReadRows(HBITMAP bitmap, LONG width, LONG height, UINT start, UINT lines, int* read)
{
    // GetDIBits wants a DC but the bitmap is not selected into it, so a fresh one is enough.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Filled with a marker, so rows that GetDIBits leaves out do not pass for black pixels.
    std::vector<uint32_t> rows(size_t(width) * lines, 0xDEADBEEF);
    *read = GetDIBits(dc, bitmap, start, lines, rows.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    return rows;
}

struct RowCase {
    const char* name;
    LONG biHeight; // > 0 bottom-up
    // Scan lines are counted from the bottom when biHeight is positive, so start 0 is then the
    // lowest row of the picture.
    UINT start, lines;
    // Rows really copied, which is less than lines when the bitmap ends first.
    int read;
    std::vector<uint32_t> first; // the first column of each returned row
};

void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

class DibRowsTest : public ::testing::TestWithParam<RowCase> { };

TEST_P(DibRowsTest, RowsComeInTheAskedOrder)
{
    const RowCase& c = GetParam();
    // 2 x 3, 32 bits: row y holds 0x100 * y + x.
    const uint32_t pixels[6] = { 0x000, 0x001, 0x100, 0x101, 0x200, 0x201 };
    // At 32 bits a row of two pixels is 8 bytes, so the array needs no padding.
    HBITMAP bitmap = CreateBitmap(2, 3, 1, 32, pixels);
    ASSERT_NE(bitmap, nullptr);
    int read = 0;
    const std::vector<uint32_t> rows = ReadRows(bitmap, 2, c.biHeight, c.start, c.lines, &read);
    EXPECT_EQ(read, c.read);
    // The rows are two pixels wide, so index i * 2 is the first pixel of row i, whose value names
    // the source row.
    for (size_t i = 0; i < c.first.size(); ++i)
        EXPECT_EQ(rows[i * 2], c.first[i]) << "row " << i;
    EXPECT_TRUE(DeleteObject(bitmap));
}

INSTANTIATE_TEST_SUITE_P(Orders, DibRowsTest,
    ::testing::Values(RowCase { "BottomUp", 3, 0, 3, 3, { 0x200, 0x100, 0x000 } },
        RowCase { "TopDown", -3, 0, 3, 3, { 0x000, 0x100, 0x200 } },
        RowCase { "BottomUpFromTheSecondScanLine", 3, 1, 5, 2, { 0x100, 0x000 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bitmaps, OneBitPixelsReadAsBlackAndWhiteAndDescribeThemselves)
{
    // The highest bit is the leftmost pixel: 0xA0 begins 101 and 0x40 begins 010, which gives
    // white, black, white over black, white, black.
    const uint8_t bits[4] = { 0xA0, 0, 0x40, 0 }; // rows word aligned
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 1, bits);
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm {};
    ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // Three pixels need one byte, rounded up to the 2-byte alignment of CreateBitmap rows. DIB
    // rows are aligned to 4 bytes instead.
    EXPECT_EQ(bm.bmWidthBytes, 2);
    int read = 0;
    const std::vector<uint32_t> rows = ReadRows(bitmap, 3, -2, 0, 2, &read);
    ASSERT_EQ(read, 2);
    EXPECT_EQ(rows, (std::vector<uint32_t> { 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF, 0 }));
    DeleteObject(bitmap);
}

TEST(Bitmaps, BadArgumentsAreRefused)
{
    EXPECT_EQ(CreateBitmap(0, 4, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr) << "only 1 and 32 bits";
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    BITMAP bm {};
    EXPECT_EQ(GetObjectA(bitmap, 4, &bm), 0) << "too small for a BITMAP";
    int read = -1;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    // The only field that is wrong here, so the zero result below can be put down to the depth.
    info.bmiHeader.biBitCount = 8;
    uint32_t out[4];
    read = GetDIBits(dc, bitmap, 0, 2, out, &info, DIB_RGB_COLORS);
    EXPECT_EQ(read, 0) << "only 24- and 32-bit rows";
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap)) << "already gone";
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), 0);
}

// ---- DIB sections, BitBlt, TransparentBlt, PrintWindow ----

BITMAPINFO RgbInfo(LONG width, LONG height, WORD bpp)
{
    // A negative height describes top-down rows, and callers pass it through unchanged. Zeroed
    // fields leave the image size and the palette count unset, which BI_RGB allows.
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bpp;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// Bytes in a DIB row, rounded up to a multiple of 4. Three 24-bit pixels are 72 bits: (72 + 31) /
// 32 is 3, so the row takes 12 bytes, of which 9 are used.
size_t Stride(LONG width, WORD bpp)
{
    return ((size_t(width) * bpp + 31) / 32) * 4;
}

// A picture of distinct colours, 0x00RRGGBB.
uint32_t Colour(int x, int y)
{
    // Red grows with x, green with y and blue with both, so swapped rows, columns or channels all
    // show. Colour(2, 1) is 0x122133. For the small pictures used here no channel carries into the
    // next.
    return 0x102030u + uint32_t(x) * 0x010000u + uint32_t(y) * 0x000100u + uint32_t(x + y);
}

// Rows of `Colour` laid out as a DIB of the given format.
std::vector<uint8_t> DibRows(LONG width, LONG height, WORD bpp, bool bottomUp)
{
    const size_t stride = Stride(width, bpp);
    std::vector<uint8_t> rows(stride * size_t(height), 0xEE); // padding must not matter
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A bottom-up DIB stores the lowest picture row first: with height 2, row 0 goes to
            // stored row 1.
            const int stored = bottomUp ? int(height) - 1 - y : y;
            uint8_t* p = rows.data() + size_t(stored) * stride + size_t(x) * (bpp / 8);
            const uint32_t v = Colour(x, y);
            // DIB pixels are stored blue, green, red, the reverse of how 0x00RRGGBB reads.
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
            if (bpp == 32)
                p[3] = 0;
        }
    return rows;
}

// One pixel of a memory DC's bitmap, read with GetDIBits (32-bit, top-down).
uint32_t PixelOf(HBITMAP bitmap, int x, int y)
{
    // The size comes from the bitmap itself, so the whole picture is read to give one pixel; x and
    // y must lie inside it.
    BITMAP bm {};
    if (GetObjectA(bitmap, sizeof bm, &bm) != int(sizeof bm))
        return 0xDEADBEEF;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info = RgbInfo(bm.bmWidth, -bm.bmHeight, 32);
    std::vector<uint32_t> rows(size_t(bm.bmWidth) * size_t(bm.bmHeight), 0xDEADBEEF);
    const int read = GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), rows.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    // The mask drops the unused top byte. 0xDEADBEEF has that byte set, so a failed read can never
    // equal an expected colour.
    return read == bm.bmHeight ? rows[size_t(y) * size_t(bm.bmWidth) + size_t(x)] & 0xFFFFFF : 0xDEADBEEF;
}

// The layout of the section and that of the rows written to it, chosen separately so that
// SetDIBits has to convert depth and flip rows.
struct DibCase {
    const char* name;
    WORD sectionBpp;
    bool sectionTopDown;
    WORD inputBpp;
    bool inputBottomUp;
};

void PrintTo(const DibCase& c, std::ostream* os)
{
    *os << c.name;
}

class DibSectionTest : public ::testing::TestWithParam<DibCase> { };

// SetDIBits puts each row where the section's own layout says (bits pointer
// read directly), and GetDIBits gives the same picture back in another
// format. Width 3 makes 24-bit rows carry padding.
TEST_P(DibSectionTest, RowsWrittenAreWhereTheBitsPointerSaysAndReadBackTheSame)
{
    const DibCase& c = GetParam();
    const LONG width = 3, height = 2;
    BITMAPINFO sectionInfo = RgbInfo(width, c.sectionTopDown ? -height : height, c.sectionBpp);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &sectionInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);

    const std::vector<uint8_t> input = DibRows(width, height, c.inputBpp, c.inputBottomUp);
    BITMAPINFO inputInfo = RgbInfo(width, c.inputBottomUp ? height : -height, c.inputBpp);
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SetDIBits(dc, section, 0, UINT(height), input.data(), &inputInfo, DIB_RGB_COLORS), height);

    // The same picture laid out directly in the section's own format, without going through any
    // bitmap function.
    const std::vector<uint8_t> expected = DibRows(width, height, c.sectionBpp, !c.sectionTopDown);
    const auto* got = static_cast<const uint8_t*>(bits);
    const size_t stride = Stride(width, c.sectionBpp);
    // Compares only the bytes that hold pixels, 9 of the 12 in a 24-bit row, since what the
    // padding holds is not promised.
    for (int row = 0; row < height; ++row)
        for (size_t b = 0; b < size_t(width) * (c.sectionBpp / 8); ++b)
            EXPECT_EQ(got[size_t(row) * stride + b], expected[size_t(row) * stride + b])
                << "row " << row << " byte " << b;

    // The read back is 24-bit bottom-up whatever the section is, so its layout must not show in
    // the result.
    BITMAPINFO outInfo = RgbInfo(width, height, 24);
    std::vector<uint8_t> out(Stride(width, 24) * height, 0xEE);
    EXPECT_EQ(GetDIBits(dc, section, 0, UINT(height), out.data(), &outInfo, DIB_RGB_COLORS), height);
    const std::vector<uint8_t> bottomUp24 = DibRows(width, height, 24, true);
    for (int row = 0; row < height; ++row)
        for (size_t b = 0; b < size_t(width) * 3; ++b)
            EXPECT_EQ(out[size_t(row) * Stride(width, 24) + b], bottomUp24[size_t(row) * Stride(width, 24) + b]);

    // With room for a full DIBSECTION, GetObject fills in the header as well. Its height keeps the
    // sign the section was created with, and the bits pointer is the one given out at creation.
    DIBSECTION ds {};
    ASSERT_EQ(GetObjectA(section, sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, c.sectionBpp);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, LONG(stride));
    EXPECT_EQ(ds.dsBmih.biHeight, c.sectionTopDown ? -height : height);
    DeleteDC(dc);
    // The pixel memory belongs to the section and goes with it, so the reads through bits have to
    // come before this.
    EXPECT_TRUE(DeleteObject(section));
}

// Covers both depths and both row orders of the section; only the last case needs neither a
// conversion of depth nor a flip.
INSTANTIATE_TEST_SUITE_P(Formats, DibSectionTest,
    ::testing::Values(DibCase { "BottomUp24From24BottomUp", 24, false, 24, true },
        DibCase { "TopDown24From32BottomUp", 24, true, 32, true },
        DibCase { "BottomUp32From24TopDown", 32, false, 24, false },
        DibCase { "TopDown32From32TopDown", 32, true, 32, false }),
    [](const auto& info) { return std::string(info.param.name); });

// A memory DC holding a 4 x 4 picture of `Colour`, and one of 4 x 4 grey.
struct TwoMemoryDcs {
    HDC src = CreateCompatibleDC(nullptr), dst = CreateCompatibleDC(nullptr);
    HBITMAP srcBitmap = nullptr, dstBitmap = nullptr;
    HGDIOBJ oldSrc = nullptr, oldDst = nullptr;
    // dstBpp changes the destination only. The source is always 32-bit, so passing 24 makes a blit
    // convert.
    TwoMemoryDcs(WORD dstBpp = 32)
    {
        // Top-down, with four 32-bit pixels to a row and so no padding, which lets the rows be
        // copied straight into the bits.
        BITMAPINFO info = RgbInfo(4, -4, 32);
        void* bits = nullptr;
        srcBitmap = CreateDIBSection(src, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const std::vector<uint8_t> rows = DibRows(4, 4, 32, false);
        std::copy(rows.begin(), rows.end(), static_cast<uint8_t*>(bits));
        // Bottom-up, the opposite of the source, so a blit that ignores row order puts pixels in
        // the wrong rows.
        BITMAPINFO dstInfo = RgbInfo(4, 4, dstBpp);
        dstBitmap = CreateDIBSection(dst, &dstInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The bitmap that came with the DC is kept, because it has to be selected again before
        // ours can be deleted.
        oldSrc = SelectObject(src, srcBitmap);
        oldDst = SelectObject(dst, dstBitmap);
        const RECT all { 0, 0, 4, 4 };
        HBRUSH grey = CreateSolidBrush(RGB(0xAA, 0xAA, 0xAA));
        FillRect(dst, &all, grey);
        DeleteObject(grey);
    }
    ~TwoMemoryDcs()
    {
        // A bitmap that is selected in a DC cannot be deleted, so the old ones go back first, then
        // the DCs are deleted and the bitmaps last.
        SelectObject(src, oldSrc);
        SelectObject(dst, oldDst);
        DeleteDC(src);
        DeleteDC(dst);
        DeleteObject(srcBitmap);
        DeleteObject(dstBitmap);
    }
};

// What an untouched destination pixel reads as. No pixel of the 4 x 4 source has this value, since
// its red stays between 0x10 and 0x13.
constexpr uint32_t Grey = 0xAAAAAA;

// A destination pixel and the 0x00RRGGBB value expected there.
struct Probe {
    int x, y;
    uint32_t value;
};

struct BlitCase {
    const char* name;
    // The destination corner and size, then the source corner, in the order of BitBlt's own
    // arguments.
    int x, y, cx, cy, x1, y1;
    std::vector<Probe> probes;
};

void PrintTo(const BlitCase& c, std::ostream* os)
{
    *os << c.name;
}

class BitBltTest : public ::testing::TestWithParam<BlitCase> { };

TEST_P(BitBltTest, CopiesTheClippedRectangle)
{
    const BlitCase& c = GetParam();
    TwoMemoryDcs dcs;
    // Clipping is no failure: even a rectangle with nothing left to copy returns TRUE.
    EXPECT_TRUE(BitBlt(dcs.dst, c.x, c.y, c.cx, c.cy, dcs.src, c.x1, c.y1, SRCCOPY));
    for (const Probe& p : c.probes)
        EXPECT_EQ(PixelOf(dcs.dstBitmap, p.x, p.y), p.value) << "at " << p.x << ", " << p.y;
}

// Cutting the destination moves the source corner along with it: drawn at (-1, -2), pixel (0, 0)
// takes source (1, 2). With the source corner at (2, -1), pixel (0, 1) takes source (2, 0), while
// (0, 0) would need row -1 and (2, 1) would need column 4, so both stay grey.
INSTANTIATE_TEST_SUITE_P(Rectangles, BitBltTest,
    ::testing::Values(BlitCase { "Whole", 0, 0, 4, 4, 0, 0, { { 0, 0, Colour(0, 0) }, { 3, 3, Colour(3, 3) } } },
        BlitCase { "MovedInside", 1, 2, 2, 1, 0, 1,
            { { 1, 2, Colour(0, 1) }, { 2, 2, Colour(1, 1) }, { 3, 2, Grey }, { 1, 1, Grey }, { 0, 2, Grey } } },
        BlitCase { "DestinationOffTheTopLeft", -1, -2, 3, 3, 0, 0,
            { { 0, 0, Colour(1, 2) }, { 1, 0, Colour(2, 2) }, { 2, 0, Grey }, { 0, 1, Grey } } },
        BlitCase { "DestinationOffTheBottomRight", 3, 3, 4, 4, 0, 0,
            { { 3, 3, Colour(0, 0) }, { 2, 3, Grey }, { 3, 2, Grey } } },
        BlitCase { "SourceOffItsEdgeLeavesTheRestAlone", 0, 0, 4, 4, 2, -1,
            { { 0, 1, Colour(2, 0) }, { 1, 3, Colour(3, 2) }, { 0, 0, Grey }, { 2, 1, Grey }, { 3, 3, Grey } } },
        BlitCase { "NothingToCopy", 0, 0, 0, 4, 0, 0, { { 0, 0, Grey } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitBlt, ConvertsBetweenFormatsAndFillsBlackOrWhite)
{
    TwoMemoryDcs into24(24);
    // CAPTUREBLT is a flag added to the operation, so it must not make SRCCOPY look like an
    // unsupported one.
    ASSERT_TRUE(BitBlt(into24.dst, 0, 0, 4, 4, into24.src, 0, 0, SRCCOPY | CAPTUREBLT));
    EXPECT_EQ(PixelOf(into24.dstBitmap, 2, 1), Colour(2, 1));
    // BLACKNESS and WHITENESS read no source, so a null source DC is allowed here although SRCCOPY
    // refuses it.
    ASSERT_TRUE(BitBlt(into24.dst, 0, 0, 2, 1, nullptr, 0, 0, BLACKNESS));
    ASSERT_TRUE(BitBlt(into24.dst, 2, 0, 2, 1, nullptr, 0, 0, WHITENESS));
    EXPECT_EQ(PixelOf(into24.dstBitmap, 1, 0), 0u);
    EXPECT_EQ(PixelOf(into24.dstBitmap, 2, 0), 0xFFFFFFu);

    // A monochrome bitmap keeps white as white and makes every other colour black.
    HDC mono = CreateCompatibleDC(nullptr);
    // A new memory DC holds a 1 x 1 monochrome bitmap, so a bitmap compatible with it has one bit
    // per pixel.
    HBITMAP monoBitmap = CreateCompatibleBitmap(mono, 4, 1);
    HGDIOBJ old = SelectObject(mono, monoBitmap);
    ASSERT_NE(old, nullptr);
    // The source is the row just filled, two black pixels followed by two white ones.
    ASSERT_TRUE(BitBlt(mono, 0, 0, 4, 1, into24.dst, 0, 0, SRCCOPY));
    EXPECT_EQ(PixelOf(monoBitmap, 1, 0), 0u);
    EXPECT_EQ(PixelOf(monoBitmap, 3, 0), 0xFFFFFFu);
    SelectObject(mono, old);
    DeleteDC(mono);
    DeleteObject(monoBitmap);
}

TEST(Bitmaps, CompatibleBitmapsTakeTheFormatOfTheirDc)
{
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    struct {
        const char* name;
        HDC dc;
        int width;
        WORD bpp;
        // The expected width. Zero is no error: it gives a 1 x 1 monochrome bitmap even for the
        // screen DC.
        LONG side;
    } cases[] = {
        { "screen DC", screen, 5, 32, 5 },
        { "new memory DC (its 1 x 1 monochrome bitmap)", memory, 5, 1, 5 },
        { "zero width", screen, 0, 1, 1 },
    };
    for (const auto& c : cases) {
        HBITMAP bitmap = CreateCompatibleBitmap(c.dc, c.width, 5);
        ASSERT_NE(bitmap, nullptr) << c.name;
        BITMAP bm {};
        ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), int(sizeof bm)) << c.name;
        EXPECT_EQ(bm.bmBitsPixel, c.bpp) << c.name;
        EXPECT_EQ(bm.bmWidth, c.side) << c.name;
        // Only DIB sections expose their pixel memory through this field.
        EXPECT_EQ(bm.bmBits, nullptr) << c.name;
        DeleteObject(bitmap);
    }
    HBITMAP colour = CreateCompatibleBitmap(screen, 2, 2);
    // Changes what the memory DC is compatible with: it followed its monochrome bitmap before, and
    // follows this 32-bit one now.
    HGDIOBJ old = SelectObject(memory, colour);
    HBITMAP second = CreateCompatibleBitmap(memory, 2, 2);
    BITMAP bm {};
    GetObjectA(second, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32) << "like the bitmap now selected";
    SelectObject(memory, old);
    DeleteObject(second);
    DeleteObject(colour);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

struct KeyCase {
    const char* name;
    // The destination rectangle, then the source rectangle. Where their sizes differ the picture
    // is stretched or shrunk.
    int xd, yd, wd, hd, xs, ys, ws, hs;
    std::vector<Probe> probes;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransparentBltTest : public ::testing::TestWithParam<KeyCase> { };

// The key is the colour of source pixel (1, 1); it never reaches the
// destination.
TEST_P(TransparentBltTest, KeyColourLeavesTheDestination)
{
    const KeyCase& c = GetParam();
    TwoMemoryDcs dcs;
    const uint32_t key = Colour(1, 1);
    // A COLORREF has red in its lowest byte, the reverse of Colour, so the channels are taken
    // apart and passed to RGB: 0x112132 becomes 0x322111.
    const UINT keyRef = RGB((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
    EXPECT_TRUE(TransparentBlt(dcs.dst, c.xd, c.yd, c.wd, c.hd, dcs.src, c.xs, c.ys, c.ws, c.hs, keyRef));
    for (const Probe& p : c.probes)
        EXPECT_EQ(PixelOf(dcs.dstBitmap, p.x, p.y), p.value) << "at " << p.x << ", " << p.y;
}

// Stretched from 2 x 2, each source pixel covers a 2 x 2 block, so the key at (1, 1) leaves
// destination (2, 2) to (3, 3) grey. Shrunk from 4 x 4, every second pixel is taken: (1, 1) shows
// source (2, 2) and the key is not sampled at all. In the last case only source (3, 3) exists, so
// just one pixel is drawn.
INSTANTIATE_TEST_SUITE_P(Keys, TransparentBltTest,
    ::testing::Values(KeyCase { "SameSize", 0, 0, 4, 4, 0, 0, 4, 4,
                          { { 0, 0, Colour(0, 0) }, { 1, 1, Grey }, { 2, 1, Colour(2, 1) }, { 3, 3, Colour(3, 3) } } },
        KeyCase { "StretchedTwice", 0, 0, 4, 4, 0, 0, 2, 2,
            { { 0, 0, Colour(0, 0) }, { 1, 1, Colour(0, 0) }, { 2, 0, Colour(1, 0) }, { 3, 1, Colour(1, 0) },
                { 2, 2, Grey }, { 3, 3, Grey }, { 0, 3, Colour(0, 1) } } },
        KeyCase { "Shrunk", 0, 0, 2, 2, 0, 0, 4, 4,
            { { 0, 0, Colour(0, 0) }, { 1, 0, Colour(2, 0) }, { 1, 1, Colour(2, 2) }, { 2, 2, Grey } } },
        KeyCase { "SourceBeyondItsEdge", 2, 2, 2, 2, 3, 3, 2, 2,
            { { 2, 2, Colour(3, 3) }, { 3, 2, Grey }, { 2, 3, Grey }, { 3, 3, Grey } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitBlt, BadArgumentsAreRefusedAndChangeNothing)
{
    TwoMemoryDcs dcs;
    // The calls run while the table is being built, one after another on the same pair of DCs. The
    // pixel checks at the end therefore cover them all together.
    struct {
        const char* name;
        BOOL result;
    } cases[] = {
        { "unsupported raster operation", BitBlt(dcs.dst, 0, 0, 4, 4, dcs.src, 0, 0, 0x00EE0086 /* SRCPAINT */) },
        { "negative width", BitBlt(dcs.dst, 0, 0, -4, 4, dcs.src, 0, 0, SRCCOPY) },
        { "no source DC", BitBlt(dcs.dst, 0, 0, 4, 4, nullptr, 0, 0, SRCCOPY) },
        { "no destination DC", BitBlt(reinterpret_cast<HDC>(0x1234), 0, 0, 4, 4, dcs.src, 0, 0, SRCCOPY) },
        { "transparent, negative height", TransparentBlt(dcs.dst, 0, 0, 4, -4, dcs.src, 0, 0, 4, 4, 0) },
        { "transparent, no source", TransparentBlt(dcs.dst, 0, 0, 4, 4, nullptr, 0, 0, 4, 4, 0) },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.result) << c.name;
    EXPECT_EQ(PixelOf(dcs.dstBitmap, 0, 0), Grey);
    EXPECT_EQ(PixelOf(dcs.dstBitmap, 3, 3), Grey);
}

TEST(Bitmaps, BadDibSectionsAreRefusedWithNoBitsPointer)
{
    struct {
        const char* name;
        BITMAPINFO info;
        UINT usage;
        HANDLE section;
        DWORD error;
    } cases[] = {
        { "8 bits per pixel", RgbInfo(4, 4, 8), DIB_RGB_COLORS, nullptr, ERROR_INVALID_PARAMETER },
        { "zero height", RgbInfo(4, 0, 32), DIB_RGB_COLORS, nullptr, ERROR_INVALID_PARAMETER },
        { "negative width", RgbInfo(-4, 4, 32), DIB_RGB_COLORS, nullptr, ERROR_INVALID_PARAMETER },
        { "too large", RgbInfo(100000, 4, 32), DIB_RGB_COLORS, nullptr, ERROR_INVALID_PARAMETER },
        { "palette colours", RgbInfo(4, 4, 32), 1 /* DIB_PAL_COLORS */, nullptr, ERROR_INVALID_PARAMETER },
        { "in a file mapping", RgbInfo(4, 4, 32), DIB_RGB_COLORS, reinterpret_cast<HANDLE>(0x40), ERROR_NOT_SUPPORTED },
    };
    for (auto& c : cases) {
        // Starts non-null, since a caller may look only at the pointer: a refused section has to
        // clear it.
        void* bits = reinterpret_cast<void*>(0x1);
        // Cleared so that an error left by the case before cannot stand in for this one.
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(nullptr, &c.info, c.usage, &bits, c.section, 0), nullptr) << c.name;
        EXPECT_EQ(bits, nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // Sixteen bits per pixel is the one thing wrong: the bitmap is real, and 64 bytes would hold
    // even four rows of four 32-bit pixels.
    BITMAPINFO bad = RgbInfo(4, 4, 16);
    HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);
    const uint8_t rows[64] {};
    EXPECT_EQ(SetDIBits(nullptr, bitmap, 0, 4, rows, &bad, DIB_RGB_COLORS), 0) << "16-bit rows";
    DeleteObject(bitmap);
}

TEST(Bitmaps, ABitmapIsInOneDcAtATimeAndIsNotDeletedWhileSelected)
{
    HDC first = CreateCompatibleDC(nullptr), second = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    // The return value is the DC's default bitmap, needed later to free ours.
    HGDIOBJ stock = SelectObject(first, bitmap);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(second, bitmap), nullptr) << "already in the first DC";
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
    // With a null buffer GetObject only returns the size needed, which is enough to show that the
    // refused delete left the handle valid.
    EXPECT_EQ(GetObjectA(bitmap, 0, nullptr), int(sizeof(BITMAP))) << "still there";
    // SelectObject returns the object it replaces, so this also proves that our bitmap was still
    // the selected one.
    EXPECT_EQ(SelectObject(first, stock), bitmap);
    EXPECT_NE(SelectObject(second, bitmap), nullptr) << "free again";
    DeleteDC(second); // deleting the DC lets the bitmap go
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(first));
    EXPECT_FALSE(DeleteDC(first));
}

// A window prints its background into a memory DC: the client area alone,
// or at its place inside the frame when the whole window is asked for.
TEST(PrintWindow, DrawsTheWindowsBackgroundIntoAMemoryDc)
{
    WNDCLASSA wc {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PrintWindowTest";
    wc.hbrBackground = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    RegisterClassA(&wc);
    struct {
        const char* name;
        DWORD style;
        UINT flags;
    } cases[] = {
        { "popup", WS_POPUP, 0 },
        { "framed, client only", WS_OVERLAPPEDWINDOW, PW_CLIENTONLY },
        { "framed, whole window", WS_OVERLAPPEDWINDOW, 0 },
    };
    for (const auto& c : cases) {
        HWND hwnd
            = CreateWindowExA(0, wc.lpszClassName, "", c.style, 0, 0, 120, 90, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr) << c.name;
        RECT client {}, window {};
        GetClientRect(hwnd, &client);
        GetWindowRect(hwnd, &window);
        POINT corner {};
        ClientToScreen(hwnd, &corner);
        const bool whole = !(c.flags & PW_CLIENTONLY);
        // The client area's offset inside the window, found in screen coordinates. It is zero for
        // a client-only print, where the client corner lands at the bitmap's own corner.
        const int dx = whole ? corner.x - window.left : 0, dy = whole ? corner.y - window.top : 0;

        HDC dc = CreateCompatibleDC(nullptr);
        // Larger than the 120 x 90 window, so there are pixels beyond the client area to probe.
        // They are expected to read as zero until something is drawn on them.
        HBITMAP bitmap = CreateBitmap(160, 130, 1, 32, nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        ASSERT_TRUE(PrintWindow(hwnd, dc, c.flags)) << c.name;
        EXPECT_EQ(PixelOf(bitmap, dx, dy), 0x123456u) << c.name;
        // The client rectangle starts at 0 and excludes its right and bottom edges, so the last
        // painted pixel is one less in each direction.
        EXPECT_EQ(PixelOf(bitmap, dx + client.right - 1, dy + client.bottom - 1), 0x123456u) << c.name;
        EXPECT_EQ(PixelOf(bitmap, dx + client.right, dy), 0u) << c.name << ": nothing right of the client area";
        // Without an offset there is no column to the left, and x = -1 would read outside the
        // bitmap.
        if (dx > 0) {
            EXPECT_EQ(PixelOf(bitmap, dx - 1, dy), 0u) << c.name << ": the frame is not drawn";
        }
        // Puts the old bitmap back first; otherwise DeleteObject would refuse ours as still in
        // use.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        DestroyWindow(hwnd);
    }
    HDC memory = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(PrintWindow(nullptr, memory, 0));
    DeleteDC(memory);
    // A class can only be unregistered once its windows are gone, which the loop has seen to.
    UnregisterClassA(wc.lpszClassName, nullptr);
    DeleteObject(wc.hbrBackground);
}

TEST(Icons, IndirectCursorGivesBackCopiesOfItsMasksAndItsHotSpot)
{
    // Each row is padded to two bytes. Without a colour bitmap the mask holds two halves, the AND
    // mask above the XOR mask, so these four rows describe a cursor 4 wide and 2 high: AND bits
    // set, XOR bits clear.
    const uint8_t maskBits[8] = { 0xF0, 0, 0xF0, 0, 0x00, 0, 0x00, 0 };
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, maskBits);
    // fIcon is FALSE, which makes this a cursor and the hot spot (2, 1) count; an icon's hot spot
    // is its centre.
    ICONINFO in { FALSE, 2, 1, mask, nullptr };
    HICON cursor = CreateIconIndirect(&in);
    ASSERT_NE(cursor, nullptr);
    DeleteObject(mask); // the cursor keeps its own copy

    ICONINFO out {};
    ASSERT_TRUE(GetIconInfo(cursor, &out));
    EXPECT_FALSE(out.fIcon);
    EXPECT_EQ(out.xHotspot, 2u);
    EXPECT_EQ(out.yHotspot, 1u);
    EXPECT_EQ(out.hbmColor, nullptr);
    BITMAP bm {};
    ASSERT_EQ(GetObjectA(out.hbmMask, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmHeight, 4);
    // GetIconInfo makes new bitmaps for the caller, who has to delete them; the cursor itself is
    // not affected.
    EXPECT_TRUE(DeleteObject(out.hbmMask));
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_FALSE(GetIconInfo(cursor, &out)) << "a destroyed cursor has no image";
}

TEST(Icons, SystemArrowIsAMonochromeCursorWithItsHotSpotAtThePoint)
{
    ICONINFO info {};
    // A system cursor is shared, so unlike the one made above it is not destroyed here.
    ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 0u);
    EXPECT_EQ(info.yHotspot, 0u);
    EXPECT_EQ(info.hbmColor, nullptr);
    BITMAP bm {};
    ASSERT_EQ(GetObjectA(info.hbmMask, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 32);
    // Twice the cursor's 32 rows, because the AND and XOR masks are stacked in one bitmap.
    EXPECT_EQ(bm.bmHeight, 64);
    DeleteObject(info.hbmMask);
}

} // namespace

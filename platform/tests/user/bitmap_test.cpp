// Memory bitmaps read back as 32-bit DIB rows, and icons made of bitmaps:
// row order, one-bit pixels, the description queries and bad handles.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint32_t> ReadRows(HBITMAP bitmap, LONG width, LONG height, UINT start, UINT lines, int* read)
{
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> rows(size_t(width) * lines, 0xDEADBEEF);
    *read = GetDIBits(dc, bitmap, start, lines, rows.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    return rows;
}

struct RowCase {
    const char* name;
    LONG biHeight; // > 0 bottom-up
    UINT start, lines;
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
    HBITMAP bitmap = CreateBitmap(2, 3, 1, 32, pixels);
    ASSERT_NE(bitmap, nullptr);
    int read = 0;
    const std::vector<uint32_t> rows = ReadRows(bitmap, 2, c.biHeight, c.start, c.lines, &read);
    EXPECT_EQ(read, c.read);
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
    const uint8_t bits[4] = { 0xA0, 0, 0x40, 0 }; // rows word aligned
    HBITMAP bitmap = CreateBitmap(3, 2, 1, 1, bits);
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm {};
    ASSERT_EQ(GetObjectA(bitmap, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 1);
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
    info.bmiHeader.biBitCount = 24;
    uint32_t out[4];
    read = GetDIBits(dc, bitmap, 0, 2, out, &info, DIB_RGB_COLORS);
    EXPECT_EQ(read, 0) << "only 32-bit rows";
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap)) << "already gone";
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), 0);
}

TEST(Icons, IndirectCursorGivesBackCopiesOfItsMasksAndItsHotSpot)
{
    const uint8_t maskBits[8] = { 0xF0, 0, 0xF0, 0, 0x00, 0, 0x00, 0 };
    HBITMAP mask = CreateBitmap(4, 4, 1, 1, maskBits);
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
    EXPECT_TRUE(DeleteObject(out.hbmMask));
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_FALSE(GetIconInfo(cursor, &out)) << "a destroyed cursor has no image";
}

TEST(Icons, SystemArrowIsAMonochromeCursorWithItsHotSpotAtThePoint)
{
    ICONINFO info {};
    ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 0u);
    EXPECT_EQ(info.yHotspot, 0u);
    EXPECT_EQ(info.hbmColor, nullptr);
    BITMAP bm {};
    ASSERT_EQ(GetObjectA(info.hbmMask, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 64);
    DeleteObject(info.hbmMask);
}

} // namespace

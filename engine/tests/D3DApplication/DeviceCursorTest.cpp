// The device cursor made from an icon or cursor handle, on the recording
// device: the image the device receives (transparent where the AND mask is
// set, opaque colour elsewhere), its size and its hot spot.
#include "TestApplication.h"

#include <Engine/D3DHelpers.h>

#include <d3d9/recording_device.h>
#include <d3d9/test_hooks.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace {

// One-bit rows of an 8-pixel-wide bitmap: two bytes per row (word aligned).
std::vector<uint8_t> MonoRows(const std::vector<uint8_t>& bytes)
{
    // The input has one byte for each row, and a zero byte is added behind each: 0xC0 becomes 0xC0
    // 0x00. The second byte lies outside the bitmap's width and only fills the row up to a word.
    std::vector<uint8_t> out;
    for (uint8_t b : bytes) {
        out.push_back(b);
        out.push_back(0);
    }
    return out;
}

struct CursorCase {
    const char* name;
    // The handle is made by a function called inside the test, so no cursor is created while the
    // table of cases is being registered.
    std::function<HICON()> make;
    UINT width, height;
    POINT hotSpot;
    // Gives the 32-bit ARGB value expected at a position, with 0 for a transparent pixel.
    std::function<uint32_t(UINT x, UINT y)> expected;
};

void PrintTo(const CursorCase& c, std::ostream* os)
{
    *os << c.name;
}

HICON MonochromeCursor()
{
    // AND: the two left columns transparent. XOR: white on the diagonal.
    std::vector<uint8_t> rows(8, 0xC0);
    // The highest bit is the leftmost pixel, so row 0 gets 0x80 and row 7 gets 0x01. These eight
    // rows follow the AND rows and form the lower half of the mask.
    for (int y = 0; y < 8; ++y)
        rows.push_back(uint8_t(0x80 >> y));
    const std::vector<uint8_t> bits = MonoRows(rows);
    HBITMAP mask = CreateBitmap(8, 16, 1, 1, bits.data());
    // FALSE makes this a cursor, for which the hot spot (3, 5) counts. Without a colour bitmap the
    // mask holds both halves, hence 16 rows for a cursor that is 8 high.
    ICONINFO ii { FALSE, 3, 5, mask, nullptr };
    HICON cursor = CreateIconIndirect(&ii);
    // CreateIconIndirect copies the bitmaps, so the caller still owns its own and deletes it.
    DeleteObject(mask);
    return cursor;
}

HICON ColourCursor()
{
    // 4 x 3: the right column transparent; each texel's colour tells its place.
    const std::vector<uint8_t> maskBits = MonoRows({ 0x10, 0x10, 0x10 });
    std::vector<uint32_t> colour;
    // The row goes into the red byte and the column into the blue one, so swapped or flipped rows
    // show up. The pixel at x = 2, y = 1 is 0x00112032. The top byte is left at zero here, yet the
    // device is expected to get 0xFF there for visible pixels.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            colour.push_back(0x00102030u + (y << 16) + x);
    // The mask byte 0x10 has only the fourth bit from the left set, which is column 3, the last of
    // the four.
    HBITMAP mask = CreateBitmap(4, 3, 1, 1, maskBits.data());
    HBITMAP bitmap = CreateBitmap(4, 3, 1, 32, colour.data());
    ICONINFO ii { FALSE, 1, 2, mask, bitmap };
    HICON cursor = CreateIconIndirect(&ii);
    DeleteObject(mask);
    DeleteObject(bitmap);
    return cursor;
}

class DeviceCursorTest : public testing::TestWithParam<CursorCase> {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.Windowed = TRUE;
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { device->Release(); }
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
};

TEST_P(DeviceCursorTest, DeviceGetsTheMaskedImageAndTheHotSpot)
{
    const CursorCase& c = GetParam();
    HICON cursor = c.make();
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(SetDeviceCursor(device, cursor), S_OK);

    const auto* call = log->Last("SetCursorProperties");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->Arg(0), uint64_t(c.hotSpot.x));
    EXPECT_EQ(call->Arg(1), uint64_t(c.hotSpot.y));
    const auto* create = log->Last("CreateOffscreenPlainSurface");
    ASSERT_NE(create, nullptr);
    // The arguments are width, height, format and pool, so numbers 2 and 3 are the format with an
    // alpha channel and the scratch pool.
    EXPECT_EQ(create->Arg(2), uint64_t(D3DFMT_A8R8G8B8));
    EXPECT_EQ(create->Arg(3), uint64_t(D3DPOOL_SCRATCH));

    std::vector<uint32_t> image;
    UINT w = 0, h = 0;
    POINT hot {};
    // The log has only the call's arguments, so the pixels themselves are read back from the
    // device.
    ASSERT_TRUE(platform::d3d9::testing::ReadDeviceCursor(device, &image, &w, &h, &hot));
    // The sizes are asserted before the loop, because the image is indexed with y * w + x and a
    // wrong size would compare the wrong pixels.
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    EXPECT_EQ(hot.x, c.hotSpot.x);
    EXPECT_EQ(hot.y, c.hotSpot.y);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            ASSERT_EQ(image[y * w + x], c.expected(x, y)) << std::hex << "pixel " << std::dec << x << "," << y;
    DestroyCursor(cursor);
}

// In the monochrome case the AND mask wins over the XOR half: the pixels (0, 0) and (1, 1) are on
// the white diagonal but lie in the two transparent columns, so 0 is expected. Elsewhere the
// diagonal is white and the rest opaque black.
INSTANTIATE_TEST_SUITE_P(Cursors, DeviceCursorTest,
    testing::Values(CursorCase { "MonochromeIsHalfTheMaskHigh", MonochromeCursor, 8, 8, { 3, 5 },
                        [](UINT x, UINT y) -> uint32_t { return x < 2 ? 0u : (x == y ? 0xFFFFFFFFu : 0xFF000000u); } },
        CursorCase { "ColourKeepsRowOrderAndMasksItsRightColumn", ColourCursor, 4, 3, { 1, 2 },
            [](UINT x, UINT y) -> uint32_t { return x == 3 ? 0u : 0xFF102030u + (y << 16) + x; } },
        // The system arrow: a 32 x 64 monochrome mask, so a 32-pixel-high image.
        CursorCase { "SystemArrow", [] { return LoadCursorA(nullptr, IDC_ARROW); }, 32, 32, { 0, 0 },
            [](UINT x, UINT y) -> uint32_t {
                // The arrow is a triangle, 17 rows high and at most 12 columns wide, with a black
                // outline and a white inside. Row 5 covers columns 0 to 5, of which 0 and 5 are
                // black; row 16 is all outline.
                const bool inside = y < 17 && x <= y && x < 12;
                const bool edge = inside && (x == 0 || x == y || x == 11 || y == 16);
                return !inside ? 0u : (edge ? 0xFF000000u : 0xFFFFFFFFu);
            } }),
    [](const testing::TestParamInfo<CursorCase>& info) { return std::string(info.param.name); });

// Only the device of the parameterised fixture is used here. A TEST_F has no parameter, so
// GetParam must not be called.
TEST_F(DeviceCursorTest, HandleWithoutAnImageFailsAndSetsNoCursor)
{
    int notACursor = 0;
    EXPECT_EQ(SetDeviceCursor(device, reinterpret_cast<HICON>(&notACursor)), E_FAIL);
    EXPECT_EQ(SetDeviceCursor(device, nullptr), E_FAIL);
    // The handle has to be rejected before the device is touched: neither a surface nor a cursor
    // may have been asked for.
    EXPECT_EQ(log->Count("SetCursorProperties"), 0u);
    EXPECT_EQ(log->Count("CreateOffscreenPlainSurface"), 0u);
}

TEST_F(DeviceCursorTest, MaskOfOneRowHasNoImageAndFails)
{
    // A monochrome mask needs an AND and an XOR half.
    const std::vector<uint8_t> bits = MonoRows({ 0 });
    HBITMAP mask = CreateBitmap(8, 1, 1, 1, bits.data());
    ICONINFO ii { FALSE, 0, 0, mask, nullptr };
    HICON cursor = CreateIconIndirect(&ii);
    DeleteObject(mask);
    // The image is half as high as a monochrome mask, and half of one row leaves no row at all.
    EXPECT_EQ(SetDeviceCursor(device, cursor), E_FAIL);
    EXPECT_EQ(log->Count("SetCursorProperties"), 0u);
    DestroyCursor(cursor);
}

// ---- device creation ----

struct CreationCase {
    const char* name;
    bool fullScreen;
    bool cursorOption;
    bool expectCursor;
};

void PrintTo(const CreationCase& c, std::ostream* os)
{
    *os << c.name;
}

// Chooses between window and full screen through the quality hook. The flag must be set before
// Create, which is where the mode takes effect.
class CursorApplication : public TestApplication {
public:
    bool fullScreen = false;
    HRESULT SetGraphicsQuality() override
    {
        // The member says "window mode", the flag says "full screen", so the value is turned
        // round.
        m_bWindowMode = fullScreen ? 0 : 1;
        return S_OK;
    }
};

class CursorOnCreationTest : public testing::TestWithParam<CreationCase> { };

TEST_P(CursorOnCreationTest, FullScreenDeviceShowsTheClassCursorOnlyWhenAsked)
{
    const CreationCase& c = GetParam();
    CursorApplication app;
    app.fullScreen = c.fullScreen;
    app.m_bCursorInFullScreen = c.cursorOption;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    platform::d3d9::CallLog* calls = platform::d3d9::GetCallLog(app.m_pd3dDevice);
    ASSERT_NE(calls, nullptr);
    // The cursor is set exactly once or not at all. The windowed row has the option on and still
    // expects none, which shows that the option counts only in full screen.
    EXPECT_EQ(calls->Count("SetCursorProperties"), c.expectCursor ? 1u : 0u);
    const auto* show = calls->Last("ShowCursor");
    if (c.expectCursor) {
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->Arg(0), uint64_t(TRUE));
        std::vector<uint32_t> image;
        UINT w = 0, h = 0;
        POINT hot {};
        ASSERT_TRUE(platform::d3d9::testing::ReadDeviceCursor(app.m_pd3dDevice, &image, &w, &h, &hot));
        EXPECT_EQ(w, 32u) << "the class cursor is the system arrow";
        EXPECT_EQ(h, 32u);
    } else
        EXPECT_EQ(show, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, CursorOnCreationTest,
    testing::Values(CreationCase { "FullScreenWithOption", true, true, true },
        CreationCase { "FullScreenWithoutOption", true, false, false },
        CreationCase { "WindowedWithOption", false, true, false }),
    [](const testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.name); });

} // namespace

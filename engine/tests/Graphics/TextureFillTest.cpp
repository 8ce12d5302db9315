// The fill and alpha operations of the texel conversion module, as tables of
// texels: one memory surface per format, and textures of the recording
// device for the per-level operations.
#include "TestDevice.h"

#include <Engine/DeviceStateManager.h>
#include <Engine/ManagedTexture.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

namespace {

// A surface of any format whose texels live in memory; rows are padded so
// that a wrong pitch shows.
class BytesSurface : public d3d9_fakes::Surface {
public:
    // Each row gets 8 bytes beyond its texels: three texels of 3 bytes make a pitch of 17. The
    // buffer starts as zeros, which PaddingUntouched relies on. pitch here is the member, so it
    // must stay declared before bytes, or the buffer would be sized from an unset value.
    BytesSurface(UINT width, UINT height, D3DFORMAT format, UINT texelBytes)
        : width(width)
        , height(height)
        , format(format)
        , texelBytes(texelBytes)
        , pitch(width * texelBytes + 8)
        , bytes(size_t(pitch) * height, 0)
    {
    }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        *desc = {};
        desc->Format = format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Width = width;
        desc->Height = height;
        return D3D_OK;
    }
    // Ignores the rectangle and the flags and hands out the whole buffer, so a caller always gets
    // the address of texel (0, 0).
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT*, DWORD) override
    {
        // A refused lock leaves the caller's D3DLOCKED_RECT unfilled and the count unchanged, so
        // code that goes on to write or unlock after the failure would show up.
        if (failLock)
            return D3DERR_INVALIDCALL;
        ++locks;
        locked->pBits = bytes.data();
        locked->Pitch = INT(pitch);
        return D3D_OK;
    }
    HRESULT UnlockRect() override
    {
        --locks;
        return D3D_OK;
    }
    // Copies only texelBytes bytes into a zeroed 32-bit value. On a little-endian machine a 2-byte
    // texel therefore reads as 0x0000FBE0, and narrow formats can be compared with plain
    // constants.
    uint32_t Texel(UINT x, UINT y) const
    {
        uint32_t v = 0;
        std::memcpy(&v, &bytes[size_t(y) * pitch + size_t(x) * texelBytes], texelBytes);
        return v;
    }
    // Writes the low texelBytes bytes of the value to each texel and steps over the row padding,
    // so the padding check stays valid after a fill.
    void Fill(uint32_t value)
    {
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x)
                std::memcpy(&bytes[size_t(y) * pitch + size_t(x) * texelBytes], &value, texelBytes);
    }
    // Looks for any byte past the texels that is no longer zero. With three 2-byte texels a row
    // has a pitch of 14, and bytes 6 to 13 are checked. A stray write of zero goes unnoticed.
    bool PaddingUntouched() const
    {
        for (UINT y = 0; y < height; ++y)
            for (UINT i = width * texelBytes; i < pitch; ++i)
                if (bytes[size_t(y) * pitch + i] != 0)
                    return false;
        return true;
    }

    UINT width, height;
    D3DFORMAT format;
    UINT texelBytes, pitch;
    std::vector<uint8_t> bytes;
    bool failLock = false;
    // Successful locks minus unlocks. Zero after a call means that each lock taken was given back.
    int locks = 0;
};

// ---- FillSurfaceWithColor ----

struct ColourCase {
    const char* name;
    D3DFORMAT format;
    UINT texelBytes;
    // Raw texel bits put in every texel before the call; only the low texelBytes bytes count. They
    // differ from the expected bits where the case must prove that old bits are replaced.
    uint32_t before;
    D3DXCOLOR colour;
    uint32_t after;
};

// GoogleTest finds this overload through the argument's type and prints the case name in place of
// a dump of the struct's bytes.
void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class FillWithColourTest : public ::testing::TestWithParam<ColourCase> { };

TEST_P(FillWithColourTest, EveryTexelTakesTheColourAndItsAlpha)
{
    const ColourCase& c = GetParam();
    BytesSurface surface(3, 2, c.format, c.texelBytes);
    surface.Fill(c.before);
    // D3D_OK is expected in each case, also for the format outside the table, whose texels must
    // stay as they were.
    EXPECT_EQ(FillSurfaceWithColor(&surface, c.colour), D3D_OK);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 3; ++x)
            EXPECT_EQ(surface.Texel(x, y), c.after) << std::hex << "texel " << x << "," << y;
    EXPECT_TRUE(surface.PaddingUntouched());
    EXPECT_EQ(surface.locks, 0);
}

// Expected bits follow from cutting each 8-bit channel down to its field. For R5G6B5, red 255
// becomes 31 and green 127 becomes 31 of 63, so 0xF800 + 0x03E0 = 0xFBE0. The one-bit alpha of
// A1R5G5B5 is set by 1 but not by 0.99. In V8U8 red lands in the low byte and green in the high
// byte; in L6V5U5 blue fills the top six bits.
INSTANTIATE_TEST_SUITE_P(Formats, FillWithColourTest,
    ::testing::Values(
        // red 255, green 127 (0.5 truncated), blue 0, alpha 63
        ColourCase { "A8R8G8B8", D3DFMT_A8R8G8B8, 4, 0xFFFFFFFF, D3DXCOLOR(1, 0.5f, 0, 0.25f), 0x3FFF7F00 },
        ColourCase { "X8R8G8B8WritesTheXByte", D3DFMT_X8R8G8B8, 4, 0, D3DXCOLOR(1, 0.5f, 0, 0.25f), 0x3FFF7F00 },
        ColourCase { "R8G8B8HasNoAlpha", D3DFMT_R8G8B8, 3, 0, D3DXCOLOR(0, 0, 1, 1), 0x0000FF },
        ColourCase { "R5G6B5HasNoAlpha", D3DFMT_R5G6B5, 2, 0, D3DXCOLOR(1, 0.5f, 0, 0.25f), 0xFBE0 },
        ColourCase { "A1R5G5B5Opaque", D3DFMT_A1R5G5B5, 2, 0, D3DXCOLOR(1, 0.5f, 0, 1), 0xFDE0 },
        ColourCase { "A1R5G5B5AlmostOpaqueIsClear", D3DFMT_A1R5G5B5, 2, 0xFFFF, D3DXCOLOR(1, 0.5f, 0, 0.99f), 0x7DE0 },
        ColourCase { "A4R4G4B4", D3DFMT_A4R4G4B4, 2, 0, D3DXCOLOR(1, 0.5f, 0, 0.5f), 0x7F70 },
        ColourCase { "X4R4G4B4WritesTheXField", D3DFMT_X4R4G4B4, 2, 0, D3DXCOLOR(0, 0, 1, 1), 0xF00F },
        ColourCase { "A8R3G3B2", D3DFMT_A8R3G3B2, 2, 0, D3DXCOLOR(1, 0.5f, 0, 0.5f), 0x7FEC },
        ColourCase { "V8U8HasNoAlpha", D3DFMT_V8U8, 2, 0, D3DXCOLOR(1, 0.5f, 0, 1), 0x7FFF },
        ColourCase { "L6V5U5HasNoAlpha", D3DFMT_L6V5U5, 2, 0, D3DXCOLOR(0, 1, 1, 1), 0xFFE0 },
        ColourCase {
            "FormatOutsideTheTableIsLeftAlone", D3DFMT_A8B8G8R8, 4, 0x12345678, D3DXCOLOR(1, 1, 1, 1), 0x12345678 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SetSurfaceAlphaFromColor ----

struct AlphaCase {
    const char* name;
    D3DFORMAT format;
    UINT texelBytes;
    uint32_t before;
    uint32_t after;
};

void PrintTo(const AlphaCase& c, std::ostream* os)
{
    *os << c.name;
}

class AlphaFromColourTest : public ::testing::TestWithParam<AlphaCase> { };

// The colour bits must come back unchanged and only the alpha field may differ. The call gives no
// result to check, so the texels and the lock count are all the evidence.
TEST_P(AlphaFromColourTest, AlphaBecomesTheMeanOfTheTexelsOwnColour)
{
    const AlphaCase& c = GetParam();
    BytesSurface surface(2, 3, c.format, c.texelBytes);
    surface.Fill(c.before);
    SetSurfaceAlphaFromColor(&surface);
    for (UINT y = 0; y < 3; ++y)
        for (UINT x = 0; x < 2; ++x)
            EXPECT_EQ(surface.Texel(x, y), c.after) << std::hex << "texel " << x << "," << y;
    EXPECT_EQ(surface.locks, 0);
}

// The mean is cut to the width of the alpha field. Pure red gives 85, which is 5 in four bits, so
// 0x0F00 becomes 0x5F00. In A1R5G5B5 that same 85 clears the bit, and only a mean of full white
// sets it. Formats without alpha keep their texels.
INSTANTIATE_TEST_SUITE_P(Formats, AlphaFromColourTest,
    ::testing::Values(
        // (1 + 127/255 + 0) / 3 x 255 = 127.3
        AlphaCase { "A8R8G8B8", D3DFMT_A8R8G8B8, 4, 0x00FF7F00, 0x7FFF7F00 },
        AlphaCase { "A8R8G8B8OldAlphaReplaced", D3DFMT_A8R8G8B8, 4, 0xFF000000, 0x00000000 },
        AlphaCase { "A1R5G5B5White", D3DFMT_A1R5G5B5, 2, 0x7FFF, 0xFFFF },
        AlphaCase { "A1R5G5B5RedOnlyClearsTheBit", D3DFMT_A1R5G5B5, 2, 0xFC00, 0x7C00 },
        AlphaCase { "A4R4G4B4", D3DFMT_A4R4G4B4, 2, 0x0F00, 0x5F00 },
        // red 7 and blue 3: (1 + 0 + 1) / 3 x 255 = 170
        AlphaCase { "A8R3G3B2", D3DFMT_A8R3G3B2, 2, 0x00E3, 0xAAE3 },
        AlphaCase { "R5G6B5HasNoAlpha", D3DFMT_R5G6B5, 2, 0xFFFF, 0xFFFF },
        AlphaCase { "V8U8HasNoAlpha", D3DFMT_V8U8, 2, 0x1234, 0x1234 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceFills, LockFailureIsReturnedAndNothingIsWritten)
{
    BytesSurface surface(2, 2, D3DFMT_A8R8G8B8, 4);
    surface.Fill(0x11223344);
    surface.failLock = true;
    EXPECT_EQ(FillSurfaceWithColor(&surface, D3DXCOLOR(1, 1, 1, 1)), D3DERR_INVALIDCALL);
    EXPECT_EQ(FillSurfaceFromImage(&surface, FloatImage(2, 2)), D3DERR_INVALIDCALL);
    // This call has no status to return, so a failed lock can only be seen by the texels staying
    // as they were.
    SetSurfaceAlphaFromColor(&surface);
    surface.failLock = false;
    EXPECT_EQ(surface.Texel(1, 1), 0x11223344u);
    // A null surface gives the same error code as a refused lock.
    EXPECT_EQ(FillSurfaceWithColor(nullptr, D3DXCOLOR(1, 1, 1, 1)), D3DERR_INVALIDCALL);
}

// ---- FillSurfaceFromImage ----

TEST(SurfaceFills, ImageIsIndexedByColumnThenRowAndCoversOnlyItsOwnSize)
{
    // 3 columns, 2 rows; the surface has a third row the image does not cover.
    FloatImage image(3, 2);
    // The first index is the column, so this is the last texel of the first row. Swapped indices
    // would place it outside the two rows.
    image(2, 0) = { 1.0f, 0.0f, 0.0f };
    image(0, 1) = { 0.0f, 0.0f, 1.0f };
    image(1, 1) = { 1.0f, 1.0f, 1.0f };
    BytesSurface surface(3, 3, D3DFMT_A8R8G8B8, 4);
    // A marker value that no image texel produces, so covered and uncovered texels can be told
    // apart.
    surface.Fill(0xDEADBEEF);
    ASSERT_EQ(FillSurfaceFromImage(&surface, image), D3D_OK);
    // This texel was never assigned in the image, so it comes out black, and the mean of black
    // also makes its alpha 0.
    EXPECT_EQ(surface.Texel(0, 0), 0x00000000u);
    EXPECT_EQ(surface.Texel(2, 0), 0x55FF0000u); // alpha (1 + 0 + 0) / 3 x 255 = 85
    EXPECT_EQ(surface.Texel(0, 1), 0x550000FFu);
    EXPECT_EQ(surface.Texel(1, 1), 0xFFFFFFFFu);
    for (UINT x = 0; x < 3; ++x)
        EXPECT_EQ(surface.Texel(x, 2), 0xDEADBEEFu) << "row outside the image";
}

// ---- textures on the recording device ----

class TextureFillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = CreateWindowedRecordingDevice(16, 16, D3DFMT_UNKNOWN, &log);
        ASSERT_NE(device, nullptr);
    }
    // Runs even when an assertion in SetUp fails, hence the null checks. The texture is released
    // before the device that made it.
    void TearDown() override
    {
        if (texture)
            texture->Release();
        if (device)
            device->Release();
    }
    void Make(UINT size, UINT levels, D3DFORMAT format)
    {
        ASSERT_EQ(device->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        // The tests address levels by number, so the chain must have exactly the requested length.
        ASSERT_EQ(texture->GetLevelCount(), levels);
    }
    // T must be as wide as one texel of the format: uint32_t for A8R8G8B8, uint16_t for R5G6B5 and
    // A4R4G4B4. The checks use EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    template <typename T> T Texel(UINT level, UINT x, UINT y)
    {
        D3DLOCKED_RECT r {};
        T v {};
        EXPECT_EQ(texture->LockRect(level, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::memcpy(&v, static_cast<uint8_t*>(r.pBits) + size_t(y) * r.Pitch + x * sizeof(T), sizeof(T));
        texture->UnlockRect(level);
        return v;
    }
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    platform::d3d9::CallLog* log = nullptr;
};

TEST_F(TextureFillTest, FunctionIsCalledForEveryTexelOfEveryLevelWithThatLevelsSize)
{
    Make(4, 3, D3DFMT_A8R8G8B8);
    std::vector<std::vector<int>> seen(3);
    // Level, column and row each go into a channel of their own, so mixed-up arguments change the
    // stored colour as well as the list.
    FillTextureFromFunction(texture, [&](float* rgb, UINT level, UINT x, UINT y) {
        // The factor stays 4 on every level, so the 2 x 2 level gives 0, 1, 4, 5. The lists also
        // fix the order: row by row, left to right.
        seen[level].push_back(int(y * 4 + x));
        rgb[0] = float(level) * 0.5f;
        rgb[1] = float(x) * 0.25f;
        rgb[2] = float(y) * 0.25f;
    });
    EXPECT_EQ(seen[0], (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));
    EXPECT_EQ(seen[1], (std::vector<int> { 0, 1, 4, 5 }));
    EXPECT_EQ(seen[2], (std::vector<int> { 0 }));
    // level 1, texel (1, 1): red 127, green 63, blue 63, alpha (0.5 + 0.25 + 0.25) / 3 x 255 = 85
    EXPECT_EQ(Texel<uint32_t>(1, 1, 1), 0x557F3F3Fu);
    // level 0, texel (3, 0): green 191, alpha 0.25 x 255 = 63
    EXPECT_EQ(Texel<uint32_t>(0, 3, 0), 0x3F00BF00u);
}

TEST_F(TextureFillTest, EmptyFunctionThrowsAndLeavesTheTextureUnlocked)
{
    Make(4, 2, D3DFMT_A8R8G8B8);
    // Calling an empty std::function throws. Whatever lock is held at that moment must be released
    // while the exception passes through.
    EXPECT_THROW(FillTextureFromFunction(texture, TexelFunction()), std::bad_function_call);
    D3DLOCKED_RECT r {};
    EXPECT_EQ(texture->LockRect(0, &r, nullptr, 0), D3D_OK) << "no level was left locked";
    texture->UnlockRect(0);
}

TEST_F(TextureFillTest, ImageFillsEachLevelFromItsTopLeftRegion)
{
    Make(4, 2, D3DFMT_R5G6B5);
    FloatImage image(4, 4);
    for (UINT x = 0; x < 4; ++x)
        for (UINT y = 0; y < 4; ++y)
            image(x, y) = { x == 1 ? 1.0f : 0.0f, 0.0f, y == 1 ? 1.0f : 0.0f };
    // Smaller levels are not scaled down from the image: the 2 x 2 level takes columns 0 and 1 of
    // rows 0 and 1. Column 1 is red and row 1 is blue, so texel (1, 1) is both, 0xF81F, on level 1
    // too.
    FillTextureFromImage(texture, image);
    EXPECT_EQ(Texel<uint16_t>(0, 1, 0), 0xF800);
    EXPECT_EQ(Texel<uint16_t>(0, 0, 1), 0x001F);
    EXPECT_EQ(Texel<uint16_t>(0, 3, 3), 0x0000);
    EXPECT_EQ(Texel<uint16_t>(1, 1, 1), 0xF81F);
    EXPECT_EQ(Texel<uint16_t>(1, 1, 0), 0xF800);
}

TEST_F(TextureFillTest, AlphaFromColourCoversEveryLevel)
{
    Make(2, 2, D3DFMT_A4R4G4B4);
    for (UINT level = 0; level < 2; ++level) {
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(level, &s), D3D_OK);
        EXPECT_EQ(FillSurfaceWithColor(s, D3DXCOLOR(0, 1, 0, 0)), D3D_OK);
        // GetSurfaceLevel adds a reference to the surface, which has to be given back for each
        // level.
        s->Release();
    }
    SetTextureAlphaFromColor(texture);
    // Green alone has a mean of 85, which is 5 in four bits. The fill left 0x00F0, so the result
    // is 0x50F0 on both levels.
    EXPECT_EQ(Texel<uint16_t>(0, 1, 1), 0x50F0);
    EXPECT_EQ(Texel<uint16_t>(1, 0, 0), 0x50F0);
}

} // namespace

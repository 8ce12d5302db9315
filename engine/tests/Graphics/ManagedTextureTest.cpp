/*
 * Checks texel reading and writing, whole-texture conversion and the lifetime of a texture that is
 * made on demand. The texel tests pass plain memory through ReadTexel into a D3DXCOLOR and, for
 * round trips, on through WriteTexel, so they need no device. The other tests share a fixture that
 * creates a recording device, then a state manager on top of it, and takes them down in the
 * opposite order. Conversion is judged by filling managed textures and reading back a single texel
 * of a level, the on-demand texture by counting CreateTexture calls in the device's log across a
 * reset.
 */
#include "TestDevice.h"

#include <Engine/ManagedTexture.h>

#include <d3d9/recording_device.h>
#include <d3d9/test_hooks.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// ---- texels, on plain memory ----

struct SameFormatCase {
    const char* name;
    D3DFORMAT format;
    uint16_t writtenMask; // the fields a write stores
};

class SameFormatTest : public ::testing::TestWithParam<SameFormatCase> { };

TEST_P(SameFormatTest, EveryValueComesBackUnchanged)
{
    const SameFormatCase& c = GetParam();
    // The counter is 32 bits wide because a uint16_t would wrap to 0 before reaching 0x10000 and
    // the loop would not end.
    for (uint32_t v = 0; v < 0x10000; ++v) {
        const uint16_t source = uint16_t(v);
        D3DXCOLOR colour;
        ASSERT_TRUE(ReadTexel(&source, c.format, 0, &colour));
        // Unwritten bits start as ones so that clearing them shows up. For X1R5G5B5 and v = 0x0001
        // the destination goes from 0x8000 to 0x8001: the low 15 bits match the source and the top
        // bit stays set although the source has it clear.
        uint16_t destination = uint16_t(~c.writtenMask); // the bits a write keeps
        ASSERT_TRUE(WriteTexel(&destination, c.format, 0, colour));
        ASSERT_EQ(destination & c.writtenMask, source & c.writtenMask) << std::hex << v;
        ASSERT_EQ(destination & ~c.writtenMask & 0xFFFF, ~c.writtenMask & 0xFFFF) << std::hex << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SameFormatTest,
    ::testing::Values(SameFormatCase { "R5G6B5", D3DFMT_R5G6B5, 0xFFFF },
        SameFormatCase { "A1R5G5B5", D3DFMT_A1R5G5B5, 0x7FFF }, SameFormatCase { "X1R5G5B5", D3DFMT_X1R5G5B5, 0x7FFF },
        SameFormatCase { "A4R4G4B4", D3DFMT_A4R4G4B4, 0x0FFF }, SameFormatCase { "X4R4G4B4", D3DFMT_X4R4G4B4, 0x0FFF },
        SameFormatCase { "A8R3G3B2", D3DFMT_A8R3G3B2, 0x00FF }, SameFormatCase { "V8U8", D3DFMT_V8U8, 0xFFFF },
        SameFormatCase { "L6V5U5", D3DFMT_L6V5U5, 0xFFFF }),
    [](const auto& info) { return std::string(info.param.name); });

struct WidenCase {
    const char* name;
    uint16_t x1r5g5b5;
    uint8_t red8;
};

class WidenTest : public ::testing::TestWithParam<WidenCase> { };

TEST_P(WidenTest, FiveBitRedInAnEightBitChannel)
{
    // Red sits in bits 10 to 14 of X1R5G5B5, so 5 becomes 0x1400 with green and blue at zero.
    const uint16_t source = uint16_t(GetParam().x1r5g5b5 << 10);
    D3DXCOLOR colour;
    ASSERT_TRUE(ReadTexel(&source, D3DFMT_X1R5G5B5, 0, &colour));
    uint8_t texel[4] = { 0, 0, 0, 0x5A };
    ASSERT_TRUE(WriteTexel(texel, D3DFMT_A8R8G8B8, 0, colour));
    // A8R8G8B8 lies in memory as blue, green, red, alpha, which puts red at index 2.
    EXPECT_EQ(texel[2], GetParam().red8);
    EXPECT_EQ(texel[3], 0x5A); // alpha is never written
}

// Five and Full rule out a plain shift by three, which would give 40 and 248. Scaling gives 5 *
// 255 / 31 = 41.1, stored as 41, and 31 becomes exactly 255.
INSTANTIATE_TEST_SUITE_P(Values, WidenTest,
    ::testing::Values(WidenCase { "One", 1, 8 }, WidenCase { "Five", 5, 41 }, WidenCase { "Full", 31, 255 },
        WidenCase { "Zero", 0, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Texels, R5G6B5WhiteBecomesFullChannels)
{
    const uint16_t white = 0xFFFF;
    D3DXCOLOR colour;
    ASSERT_TRUE(ReadTexel(&white, D3DFMT_R5G6B5, 0, &colour));
    uint8_t texel[4] = { 1, 2, 3, 0x40 };
    WriteTexel(texel, D3DFMT_A8R8G8B8, 0, colour);
    EXPECT_EQ(texel[0], 255);
    EXPECT_EQ(texel[1], 255);
    EXPECT_EQ(texel[2], 255);
    EXPECT_EQ(texel[3], 0x40);
}

TEST(Texels, ColumnsAndThreeByteTexels)
{
    const uint8_t row[9] = { 1, 2, 3, 10, 20, 30, 100, 200, 250 };
    D3DXCOLOR colour;
    // Column 2 of a three-byte format starts at byte 6, so the texel is 100, 200, 250 in blue,
    // green, red order. The format has no alpha, and the reader is expected to report 0 for it.
    ASSERT_TRUE(ReadTexel(row, D3DFMT_R8G8B8, 2, &colour));
    EXPECT_FLOAT_EQ(colour.r, 250 / 255.0f);
    EXPECT_FLOAT_EQ(colour.b, 100 / 255.0f);
    EXPECT_FLOAT_EQ(colour.a, 0.0f);
}

// An unsupported format must be reported by the return value and leave the output argument as it
// was, for writes and reads alike.
TEST(Texels, FormatsOutsideTheTableAreNotTouched)
{
    uint32_t texel = 0x12345678;
    D3DXCOLOR colour(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(WriteTexel(&texel, D3DFMT_A2R10G10B10, 0, colour));
    EXPECT_EQ(texel, 0x12345678u);
    EXPECT_FALSE(ReadTexel(&texel, D3DFMT_L8, 0, &colour));
    EXPECT_FLOAT_EQ(colour.r, 0.1f);
}

// ---- textures on the recording device ----

class TextureDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = CreateWindowedRecordingDevice(64, 64, D3DFMT_UNKNOWN, &log, &params);
        // A fatal failure here skips the test body, but TearDown still runs, hence its null check
        // on the device.
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    void TearDown() override
    {
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
    }
    // Fills every level with one 32-bit value, so it suits only formats of four bytes per texel.
    // The caller owns the returned reference. A failed creation is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value, and the result is then null.
    IDirect3DTexture9* Make(UINT size, UINT levels, D3DFORMAT format, uint32_t fill)
    {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        for (DWORD level = 0; t && level < t->GetLevelCount(); ++level) {
            D3DLOCKED_RECT r {};
            D3DSURFACE_DESC d {};
            t->GetLevelDesc(level, &d);
            if (SUCCEEDED(t->LockRect(level, &r, nullptr, 0))) {
                // Rows are stepped by Pitch, which may be larger than Width * 4.
                for (UINT y = 0; y < d.Height; ++y)
                    for (UINT x = 0; x < d.Width; ++x)
                        std::memcpy(static_cast<uint8_t*>(r.pBits) + y * r.Pitch + x * 4, &fill, 4);
                t->UnlockRect(level);
            }
        }
        return t;
    }
    // Returns the top left texel of a level, or 0 when the lock fails.
    uint32_t Texel(IDirect3DTexture9* t, UINT level)
    {
        D3DLOCKED_RECT r {};
        uint32_t v = 0;
        if (SUCCEEDED(t->LockRect(level, &r, nullptr, D3DLOCK_READONLY))) {
            std::memcpy(&v, r.pBits, 4);
            t->UnlockRect(level);
        }
        return v;
    }
    D3DPRESENT_PARAMETERS params {};
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
};

TEST_F(TextureDeviceTest, ColourReplacedAlphaMaskKept)
{
    IDirect3DTexture9* mask = Make(8, 1, D3DFMT_A8R8G8B8, 0x7F000000);
    IDirect3DTexture9* colour = Make(8, 1, D3DFMT_X8R8G8B8, 0xFF102030);
    EXPECT_TRUE(ConvertTexture(mask, colour));
    EXPECT_EQ(Texel(mask, 0), 0x7F102030u);
    mask->Release();
    colour->Release();
}

TEST_F(TextureDeviceTest, DifferentLevelCountsConvertTheCommonOnes)
{
    // Nine levels run from 256 down to 1 and eight stop at 2. Levels 0 to 7 are still converted
    // although the call returns false, and level 8 keeps its fill of 0.
    IDirect3DTexture9* d = Make(256, 9, D3DFMT_A8R8G8B8, 0);
    IDirect3DTexture9* s = Make(256, 8, D3DFMT_X8R8G8B8, 0x00AABBCC);
    EXPECT_FALSE(ConvertTexture(d, s));
    EXPECT_EQ(Texel(d, 7), 0x00AABBCCu);
    EXPECT_EQ(Texel(d, 8), 0u);
    d->Release();
    s->Release();
}

TEST_F(TextureDeviceTest, DxtSourceIsRefusedUntouched)
{
    IDirect3DTexture9* d = Make(8, 1, D3DFMT_A8R8G8B8, 0x11223344);
    IDirect3DTexture9* s = nullptr;
    // Created directly because Make writes four bytes per texel, which does not fit a
    // block-compressed format.
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &s, nullptr), D3D_OK);
    LogCapture capture;
    EXPECT_FALSE(ConvertTexture(d, s));
    EXPECT_TRUE(capture.Contains("FAILED to read info from DXT texture!\n"));
    EXPECT_EQ(Texel(d, 0), 0x11223344u);
    d->Release();
    s->Release();
}

TEST_F(TextureDeviceTest, ManagedTextureIsMadeOnceAndAgainAfterALoss)
{
    auto* holder = new CManagedTexture(32, 16);
    holder->AddRef();
    // Clearing after construction makes the counts below cover only what GetTexture and the reset
    // cause.
    log->Clear();
    // The pointer is borrowed: the holder keeps the reference, so the test does not release it and
    // must not use it after the reset.
    IDirect3DTexture9* first = holder->GetTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(holder->GetTexture(), first);
    EXPECT_EQ(log->Count("CreateTexture"), 1u);
    D3DSURFACE_DESC desc {};
    first->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    // Direct3D 9 allows render targets only in the default pool, whose resources must be released
    // before a device reset can succeed.
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    // The reset succeeds only because the holder gave its texture back.
    ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&params));
    EXPECT_NE(holder->GetTexture(), nullptr);
    // One creation before the reset and one after it, so the holder makes the new texture once.
    EXPECT_EQ(log->Count("CreateTexture"), 2u);
    EXPECT_EQ(holder->GetCreateResult(), D3D_OK);
    const size_t registered = CDeviceStateManager::GetInstance()->GetDeviceObjectCount();
    holder->Release(); // the last reference destroys it
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetDeviceObjectCount(), registered - 1);
}

} // namespace

// The textured screen rectangle on the OpenGL device: each texel of a 4 x 4
// texture covers its own block of the frame exactly (no half-pixel shift,
// no bleeding between blocks), blended over the frame by the texel's alpha.
#include "../support/GLTestDevice.h"

#include <Engine/BufferManager.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>

#include <d3d9.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Both sizes divide evenly by the four texels, giving blocks of 16 x 12 pixels, so no pixel
// straddles two texels.
constexpr UINT kWidth = 64;
constexpr UINT kHeight = 48;
constexpr D3DCOLOR kBackground = 0xFF000040;

// Row by row from the top; A, R, G, B.
constexpr uint32_t kTexels[4][4] = {
    { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00FFFFFF },
    { 0x80FFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF },
    { 0xFF808080, 0x40FF0000, 0xFF000000, 0xFF123456 },
    { 0xFFFFFFFF, 0xFF404040, 0xC000FF00, 0xFF654321 },
};

// Source-alpha blending on each colour channel, with 127 added to round to nearest; the result is
// opaque. For texel 0x80FFFFFF over 0xFF000040, alpha is 128: red and green give 32767 / 255 =
// 128, blue gives 40895 / 255 = 160, together 0xFF8080A0. Alpha 0 returns the background's colour
// unchanged.
uint32_t Blend(uint32_t texel, uint32_t background)
{
    const uint32_t a = texel >> 24;
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (texel >> shift) & 0xFF, d = (background >> shift) & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// Within two steps per channel (blending rounds differently on drivers).
bool Close(uint32_t got, uint32_t want)
{
    // Shifts 0, 8 and 16 cover blue, green and red; alpha is not compared. The casts to int let
    // the difference go below zero.
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

class HelpersGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override { CreateDevice(kWidth, kHeight, false); }
    void TearDown() override
    {
        // The device may be null if SetUp failed. Otherwise its bindings are cleared first, then
        // the texture and the buffer managers go, and the device is released last, so that nothing
        // made on it is carried into the next test.
        if (device) {
            device->SetTexture(0, nullptr);
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetIndices(nullptr);
        }
        if (texture)
            texture->Release();
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }
    void MakeTexture()
    {
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT r {};
        ASSERT_EQ(texture->LockRect(0, &r, nullptr, 0), D3D_OK);
        // Copied row by row because the pitch may be larger than the 16 bytes that four texels
        // take.
        for (int y = 0; y < 4; ++y)
            std::memcpy(static_cast<uint8_t*>(r.pBits) + y * r.Pitch, kTexels[y], 16);
        texture->UnlockRect(0);
    }
    IDirect3DTexture9* texture = nullptr;
};

TEST_F(HelpersGLTest, RectangleMapsEachTexelOntoItsBlockAndBlendsByItsAlpha)
{
    MakeTexture();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    DXUtil::DrwaRect(device, int(kWidth), int(kHeight), texture);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const std::vector<uint32_t> frame = ReadBackBuffer();

    int wrong = 0;
    for (UINT y = 0; y < kHeight; ++y)
        for (UINT x = 0; x < kWidth; ++x) {
            // Integer division finds the block: pixel 20,30 lies in row 2, column 1, texel
            // 0x40FF0000, which should blend to 0xFF400030.
            const uint32_t want = Blend(kTexels[y / 12][x / 16], kBackground);
            const uint32_t got = frame[y * kWidth + x] | 0xFF000000;
            // Only a mismatch raises the count. The first five are printed and the rest just
            // counted, so a wholly wrong frame doesn't flood the output.
            if (!Close(got, want) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " is " << got << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(HelpersGLTest, OffsetRectangleLeavesTheRestOfTheFrame)
{
    MakeTexture();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Position 8,4 and size 16 x 16, so each texel covers 4 x 4 pixels here.
    DXUtil::DrwaRect(device, 8, 4, 16, 16, texture);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const std::vector<uint32_t> frame = ReadBackBuffer();
    for (UINT y = 0; y < kHeight; ++y)
        for (UINT x = 0; x < kWidth; ++x) {
            // Right and bottom edges are exclusive. The test also guards the unsigned subtractions
            // below, which would wrap left of or above the rectangle. Pixel 13,9 is inside and
            // takes row 1, column 1.
            const bool inside = x >= 8 && x < 24 && y >= 4 && y < 20;
            const uint32_t want = inside ? Blend(kTexels[(y - 4) / 4][(x - 8) / 4], kBackground) : kBackground;
            ASSERT_TRUE(Close(frame[y * kWidth + x], want))
                << "pixel " << x << "," << y << std::hex << " is " << frame[y * kWidth + x] << ", expected " << want;
        }
}

} // namespace

// The D3DX loaders on the recording device: what the engine's unit tests get.
#include <d3dx9.h>

#include "d3d9/recording_device.h"
#include "d3dx9/image.h"
#include "private_folder.h"
#include "tga_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Tga32TopDown(uint16_t w, uint16_t h, const std::vector<uint32_t>& texels)
{
    return testsupport::Tga32<Bytes>(w, h, texels);
}

// Each test gets a fresh device and call log, so the counts in one test are not affected by
// another. The fixture releases only the device; the log is a borrowed pointer that nothing here
// frees.
class D3DXOnRecordingDevice : public testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        device_ = platform::d3d9::CreateRecordingDevice(pp, &log_);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when the assertion in SetUp has failed, so the pointer may
        // still be null here.
        if (device_) {
            // Release returns the references left, so zero means the test and the loaders gave
            // back all of theirs. A failed ASSERT leaves a test before its own Release calls and
            // may show up here as a second failure.
            EXPECT_EQ(device_->Release(), 0u) << "a D3DX call kept a reference";
        }
    }
    IDirect3DDevice9* device_ = nullptr;
    platform::d3d9::CallLog* log_ = nullptr;
};

TEST_F(D3DXOnRecordingDevice, TextureFromTgaKeepsTexelsAndBuildsMips)
{
    const std::vector<uint32_t> texels = { 0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF };
    const Bytes file = Tga32TopDown(2, 2, texels);
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info;
    // With default sizes and levels the 2x2 picture should give a full chain of two levels, 2x2
    // and 1x1, and the unknown format leaves the choice to the file's 32-bit texels.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), UINT(file.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                  D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, &info,
                  nullptr, &texture),
        S_OK);
    EXPECT_EQ(log_->Count("CreateTexture"), 1u);
    EXPECT_EQ(texture->GetLevelCount(), 2u);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), S_OK);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 2; ++x) {
            uint32_t c;
            // Rows are stepped by Pitch, which may be larger than the 8 bytes of two texels.
            std::memcpy(&c, static_cast<uint8_t*>(rect.pBits) + y * rect.Pitch + x * 4, 4);
            EXPECT_EQ(c, texels[y * 2 + x]);
        }
    texture->UnlockRect(0);
    ASSERT_EQ(texture->LockRect(1, &rect, nullptr, D3DLOCK_READONLY), S_OK);
    uint32_t average;
    std::memcpy(&average, rect.pBits, 4);
    texture->UnlockRect(1);
    // The box average of the four texels: each colour channel 0x40 + 0x40 from the white texel, alpha 0xE0.
    EXPECT_NEAR(int(average >> 24), (255 * 3 + 128) / 4, 1);
    // Blue, green and red are each full in one pure texel and in the white one: 510 / 4 is 127.5,
    // so 127 and 128 both pass whichever way the filter rounds.
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(int((average >> (8 * ch)) & 0xFF), (255 + 255) / 4, 1);
    texture->Release();
}

TEST_F(D3DXOnRecordingDevice, DxtCubeAndRenderTargetTexture)
{
    // A cube DDS of DXT1 4x4 faces.
    Bytes file(128, 0);
    // Offsets count from the start of the file, the four magic bytes included.
    auto set = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    set(4, 124);
    set(8, 0x1007);
    set(12, 4);
    set(16, 4);
    set(76, 32);
    set(80, 0x4);
    set(84, D3DFMT_DXT1);
    set(108, 0x1008);
    set(112, 0x200 | 0xFC00);
    for (int face = 0; face < 6; ++face) {
        // The end colours are little-endian 0xF800 and 0x001F. The first index byte holds the face
        // number, which makes the six blocks distinguishable.
        const uint8_t block[8] = { 0x00, 0xF8, 0x1F, 0x00, uint8_t(face), 0, 0, 0 };
        file.insert(file.end(), block, block + 8);
    }
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, file.data(), UINT(file.size()), &cube), S_OK);
    D3DSURFACE_DESC desc;
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &rect, nullptr, D3DLOCK_READONLY), S_OK);
    // Negative Z is the last of the six faces, number 5, so byte 4 of its block must be 5; a block
    // from another face would show its own number.
    EXPECT_EQ(static_cast<uint8_t*>(rect.pBits)[4], 5);
    cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
    cube->Release();

    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(
        D3DXCreateTexture(device_, 100, 50, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target), S_OK);
    target->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 100u);
    // Masked, so that other usage bits the device may report do not matter.
    EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, DWORD(D3DUSAGE_RENDERTARGET));
    target->Release();
}

TEST_F(D3DXOnRecordingDevice, ScreenshotPathSavesAScratchSurface)
{
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr), S_OK);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(surface->LockRect(&rect, nullptr, 0), S_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 8; ++x) {
            // The steps keep each channel within its byte: the last texel, x = 7 and y = 3, is
            // 0xFFE0C000.
            const uint32_t c = 0xFF000000u | (x * 32 << 16) | (y * 64 << 8);
            std::memcpy(static_cast<uint8_t*>(rect.pBits) + y * rect.Pitch + x * 4, &c, 4);
        }
    surface->UnlockRect();
    const std::string path = (testsupport::MakePrivateFolder("recording") / "recording.jpg").string();
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr), S_OK);
    D3DXIMAGE_INFO info;
    // Only size and format are compared, since JPEG is lossy and the texels would not come back
    // exactly.
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), S_OK);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.Height, 4u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    surface->Release();
}

} // namespace

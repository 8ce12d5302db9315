// D3DX on the OpenGL device: loaded textures keep their texels and blocks,
// and a rendered frame saves as JPEG and BMP.
#include <d3dx9.h>

#include "gl_fixture.h"
#include "private_folder.h"

#include <filesystem>
#include <string>

namespace {

using d3d9test::GLDeviceTest;

class D3DXOnGLDevice : public GLDeviceTest { };

TEST_F(D3DXOnGLDevice, LoadedTexturesReadBackAsLoaded)
{
    // A 4x4 DXT1 DDS: kept compressed, its block read back unchanged.
    std::vector<uint8_t> dds(128, 0);
    // Offsets count from the start of the file, so the four magic bytes shift each header field by
    // 4. memcpy stores the value in host byte order, which must be little-endian as DDS requires.
    auto set = [&](size_t at, uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
    std::memcpy(dds.data(), "DDS ", 4);
    set(4, 124);
    set(8, 0x1007);
    set(12, 4);
    set(16, 4);
    set(76, 32);
    set(80, 0x4);
    set(84, D3DFMT_DXT1);
    set(108, 0x1000);
    // One DXT1 block covers all 4x4 texels: the RGB565 endpoints 0xF800 (red) and 0x001F (blue),
    // low byte first, then one index byte per row. 0xE4 is 11 10 01 00 in binary, so each row uses
    // colours 0, 1, 2, 3 from left to right.
    const uint8_t block[8] = { 0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4 };
    dds.insert(dds.end(), block, block + 8);
    IDirect3DTexture9* texture = nullptr;
    // D3DFMT_UNKNOWN takes the format from the file, so the texture stays DXT1 and the lock shows
    // the block itself instead of decoded texels.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, dds.data(), UINT(dds.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                  0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
        S_OK);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), S_OK);
    EXPECT_EQ(0, std::memcmp(rect.pBits, block, 8));
    texture->UnlockRect(0);
    texture->Release();
}

TEST_F(D3DXOnGLDevice, RenderedFrameSavesAsJpegAndBmp)
{
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3060C0, 1.0f, 0), S_OK);
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), S_OK);
    const std::filesystem::path folder = testsupport::MakePrivateFolder("frame");
    for (D3DXIMAGE_FILEFORMAT format : { D3DXIFF_JPG, D3DXIFF_BMP }) {
        const std::string path = (folder / (format == D3DXIFF_JPG ? "frame.jpg" : "frame.bmp")).string();
        ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), format, backBuffer, nullptr, nullptr), S_OK);
        IDirect3DTexture9* texture = nullptr;
        // The NONPOW2 defaults keep the file's own size, and no filter is applied, so a pixel of
        // the frame has the same row and column in the texture.
        ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                      D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            S_OK);
        D3DLOCKED_RECT rect;
        ASSERT_EQ(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), S_OK);
        uint32_t centre;
        // Rows are Pitch bytes apart, which may exceed the width times 4. A8R8G8B8 takes 4 bytes a
        // pixel, so this reads column 32 of the middle row.
        std::memcpy(&centre, static_cast<uint8_t*>(rect.pBits) + (d3d9test::kSize / 2) * rect.Pitch + 4 * 32, 4);
        texture->UnlockRect(0);
        // JPEG is lossy, so the colour is compared with a tolerance of 4; the BMP pass shares that
        // check.
        EXPECT_TRUE(Near(Rgb(centre), 0x3060C0, 4)) << std::hex << centre;
        texture->Release();
    }
    backBuffer->Release();
}

} // namespace

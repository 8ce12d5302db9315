// What the engine's GL tests share: a Direct3D device on OpenGL (offscreen)
// with a fresh device state manager, read-back of the back buffer, and golden
// pictures kept as PPM files compared channel by channel.
#pragma once

#include <Engine/DeviceStateManager.h>

#include <d3d9.h>

#include <ppm_files.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace gl_test {

class GLDeviceTest : public ::testing::Test {
protected:
    // Creates the device with a back buffer of the given size (and a depth
    // buffer when asked) and a state manager with the default states.
    void CreateDevice(UINT width, UINT height, bool depth = true)
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr) << "no OpenGL 4.5 driver";
        params.BackBufferWidth = width;
        params.BackBufferHeight = height;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = depth ? TRUE : FALSE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                      &params, &device),
            D3D_OK);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    // Drops the state manager and the device; call after the users of both.
    void ReleaseDevice()
    {
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        device = nullptr;
        d3d = nullptr;
    }

    // The back buffer as X8R8G8B8 pixels, row after row.
    std::vector<uint32_t> ReadBackBuffer()
    {
        const UINT width = params.BackBufferWidth, height = params.BackBufferHeight;
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        IDirect3DSurface9* sys = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(bb, sys), D3D_OK);
        std::vector<uint32_t> pixels(size_t(width) * height);
        D3DLOCKED_RECT lr {};
        EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < height; ++y)
            std::memcpy(&pixels[size_t(y) * width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, width * 4);
        sys->UnlockRect();
        sys->Release();
        bb->Release();
        return pixels;
    }
    uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) const
    {
        return pixels[size_t(y) * params.BackBufferWidth + size_t(x)] & 0xFFFFFF;
    }

    // Compares with the golden picture at path: the number of pixels whose
    // worst channel is more than `tolerance` off. With AEROLUME_UPDATE_GOLDEN
    // set the picture is written there instead (and -1 returned); with
    // `pictureVariable` set in the environment it is also written to the
    // file that names.
    int CompareWithGolden(const std::vector<uint32_t>& pixels, const std::string& path, int tolerance = 8,
        const char* pictureVariable = nullptr)
    {
        const UINT width = params.BackBufferWidth, height = params.BackBufferHeight;
        if (const char* out = pictureVariable ? std::getenv(pictureVariable) : nullptr)
            WritePpm(out, width, height, pixels);
        if (std::getenv("AEROLUME_UPDATE_GOLDEN")) {
            WritePpm(path, width, height, pixels);
            return -1;
        }
        testsupport::PpmPicture golden;
        std::string error;
        if (!testsupport::ReadPpm(path, &golden, &error)) {
            ADD_FAILURE() << error;
            return int(pixels.size());
        }
        if (golden.width != width || golden.height != height) {
            ADD_FAILURE() << path << " is " << golden.width << " x " << golden.height << ", the frame " << width
                          << " x " << height;
            return int(pixels.size());
        }
        int differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            if (ChannelDifference(pixels[i], golden.pixels[i]) > tolerance)
                ++differing;
        return differing;
    }

    static void WritePpm(const std::string& path, UINT width, UINT height, const std::vector<uint32_t>& pixels)
    {
        testsupport::WritePpm(path, width, height, pixels);
    }
    static int ChannelDifference(uint32_t a, uint32_t b) { return testsupport::ChannelDifference(a, b); }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS params {};
};

} // namespace gl_test

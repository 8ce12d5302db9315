// A small OpenGL-backed device for pixel tests: 64x64 X8R8G8B8 back buffer
// with a D24S8 depth-stencil buffer, a hidden window of its own, and helpers
// that draw and read pixels back through the Direct3D API.
#pragma once

#include <d3d9.h>

#include "d3d9/test_hooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace d3d9test {

// The back buffer's width and height, which At and FullQuad also rely on.
constexpr UINT kSize = 64;

// The position is already in pixels, so no matrices apply to it. As with the other vertex types
// here, the field order must match the format constant that follows.
struct RhwVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};
constexpr DWORD kRhwFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct RhwTexVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
// One texture coordinate set, which has two floats by default: u and v.
constexpr DWORD kRhwTexFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL;

struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};
constexpr DWORD kColorFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// Copies the float's bits without converting the value, for render states that carry a float in a
// DWORD: 1.0f becomes 0x3F800000, not 1.
inline DWORD F2DW(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

inline D3DMATRIX IdentityMatrix()
{
    D3DMATRIX m {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Left-handed perspective projection (as D3DX builds it).
inline D3DMATRIX Perspective(float fovY, float aspect, float zn, float zf)
{
    D3DMATRIX m {};
    // The cotangent of half the vertical angle: 90 degrees gives 1, and a narrower angle gives a
    // larger scale.
    const float ys = 1.0f / std::tan(fovY / 2.0f);
    m._11 = ys / aspect;
    m._22 = ys;
    // Together with _43 this maps zn to depth 0 and zf to 1. With zn = 1 and zf = 100, _33 is
    // 1.0101 and _43 is -1.0101, so z = 100 gives 100 and dividing by w = 100 yields 1. The two
    // distances must differ.
    m._33 = zf / (zf - zn);
    // Copies the view-space z into w, so the later division by w makes distant things smaller.
    m._34 = 1.0f;
    m._43 = -zn * zf / (zf - zn);
    return m;
}

class GLDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr) << "no OpenGL 4.5 driver";
        D3DPRESENT_PARAMETERS pp = Params();
        // No window is named here or in the parameters.
        ASSERT_EQ(d3d_->CreateDevice(
                      D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
            D3D_OK);
    }
    void TearDown() override
    {
        if (device_) {
            // Tests must release the surfaces, textures and buffers they obtain, or the device's
            // count doesn't reach zero here.
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_)
            d3d_->Release();
    }

    // Returns a fresh copy, so a test can alter it for a device or Reset of its own without
    // affecting others.
    static D3DPRESENT_PARAMETERS Params()
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = kSize;
        pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }

    // The pixels of a render-target surface (A8R8G8B8 or X8R8G8B8), top row first.
    std::vector<uint32_t> ReadSurface(IDirect3DSurface9* rt)
    {
        D3DSURFACE_DESC d;
        rt->GetDesc(&d);
        IDirect3DSurface9* sys = nullptr;
        // GetRenderTargetData needs a system-memory surface of the same size and format as its
        // source.
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
        EXPECT_EQ(device_->GetRenderTargetData(rt, sys), D3D_OK);
        D3DLOCKED_RECT lr;
        std::vector<uint32_t> out(size_t(d.Width) * d.Height);
        EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Rows are packed as they are copied, since the pitch may exceed width * 4. Four bytes per
        // pixel are assumed.
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[size_t(y) * d.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, d.Width * 4);
        sys->UnlockRect();
        sys->Release();
        return out;
    }

    std::vector<uint32_t> ReadBackBuffer()
    {
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        auto out = ReadSurface(bb);
        // GetBackBuffer added a reference, which has to go before TearDown checks the count.
        bb->Release();
        return out;
    }

    // Drops the top byte, which has no defined value in an X8R8G8B8 surface.
    static uint32_t Rgb(uint32_t argb) { return argb & 0x00FFFFFF; }
    // The default width suits the back buffer; pass w for a surface of another width. At(p, 3, 2)
    // reads index 2 * 64 + 3 = 131.
    static uint32_t At(const std::vector<uint32_t>& p, UINT x, UINT y, UINT w = kSize) { return p[size_t(y) * w + x]; }

    // True when every channel of a and b differ by at most tol.
    static bool Near(uint32_t a, uint32_t b, int tol = 2)
    {
        // Visits shifts 0, 8 and 16, so the top byte isn't compared. With a tolerance of 2, 0x10
        // and 0x12 match but 0x10 and 0x13 don't.
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tol)
                return false;
        return true;
    }

    // Takes two opposite corners in pixels and draws them as a two-triangle strip. It leaves the
    // vertex format changed and uses whatever render states the test has set.
    void Quad(float x1, float y1, float x2, float y2, D3DCOLOR c, float z = 0.5f)
    {
        const RhwVertex v[4] = {
            { x1, y1, z, 1.0f, c },
            { x2, y1, z, 1.0f, c },
            { x1, y2, z, 1.0f, c },
            { x2, y2, z, 1.0f, c },
        };
        ASSERT_EQ(device_->SetFVF(kRhwFvf), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwVertex)), D3D_OK);
    }

    // A full-screen quad in screen space covering every pixel exactly.
    void FullQuad(D3DCOLOR c, float z = 0.5f) { Quad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, c, z); }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

} // namespace d3d9test

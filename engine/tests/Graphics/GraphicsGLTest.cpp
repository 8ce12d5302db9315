// The render framework's services on the OpenGL device: a small frame with a
// render target, text and simple meshes against a golden image, and the same
// frame drawn with the state cache on and off.
#include "FontFixtures.h"

#include <Engine/BufferManager.h>
#include <Engine/CachedText.h>
#include <Engine/DebugInfo.h>
#include <Engine/Font.h>
#include <Engine/RenderToTexture.h>
#include <Engine/SimpleMesh.h>

#include <d3d9.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr UINT kWidth = 64;
constexpr UINT kHeight = 48;

struct TexVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};

class GraphicsGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr) << "no OpenGL 4.5 driver";
        params.BackBufferWidth = kWidth;
        params.BackBufferHeight = kHeight;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                      &params, &device),
            D3D_OK);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        // A font whose glyphs are solid boxes.
        const std::vector<uint8_t> bytes = MakeSampleFont();
        ASSERT_TRUE(font.LoadFromMemory(bytes.data(), uint32_t(bytes.size())));
    }
    void TearDown() override
    {
        target.reset();
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        fontHolder.reset();
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }

    // 1. Clear to dark blue. 2. Draw a red target with a green square into a
    // render target and show it in the top-left quarter. 3. Yellow text
    // "AVB" at (30, 4). 4. A white diagonal line and a cyan triangle from
    // simple meshes. 5. A half-transparent white rectangle at the bottom.
    void DrawFrame()
    {
        CDeviceStateManager* m = CDeviceStateManager::GetInstance();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
        device->BeginScene();

        if (!target) {
            target = std::make_unique<CRenderToTexture>();
            ASSERT_EQ(target->Initialize(device, true, 32, 32), S_OK);
        }
        target->SetClearColor(1, 0, 0, 1);
        ASSERT_EQ(target->Begin(), S_OK);
        Font::DrawRect(device, 8, 8, 24, 24, 0, 1, 0, 1);
        ASSERT_EQ(target->End(), S_OK);

        m->PushStates();
        m->SetRenderState(D3DRS_LIGHTING, FALSE);
        m->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        m->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetTexture(0, target->GetTexture());
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        const TexVertex quad[4] = { { 0, 0, 0, 1, 0xFFFFFFFF, 0, 0 }, { 24, 0, 0, 1, 0xFFFFFFFF, 1, 0 },
            { 0, 24, 0, 1, 0xFFFFFFFF, 0, 1 }, { 24, 24, 0, 1, 0xFFFFFFFF, 1, 1 } };
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexVertex));
        device->SetTexture(0, nullptr);
        m->PopStates();

        CachedText text;
        text.SetFont(&font);
        text.SetLinearFiltering(false);
        text.AddText("AVB", 30.0f, 4.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f);
        text.Render();

        SimpleMesh<SimpleScreenVertex, D3DPT_LINELIST> lines;
        SimpleMesh<SimpleScreenVertex, D3DPT_TRIANGLELIST> triangles;
        lines.AddIndex(lines.AddVertex({ 28.5f, 24.5f, 0, 1, 0xFFFFFFFF }));
        lines.AddIndex(lines.AddVertex({ 60.5f, 44.5f, 0, 1, 0xFFFFFFFF }));
        triangles.AddIndex(triangles.AddVertex({ 4, 28, 0, 1, 0xFF00FFFF }));
        triangles.AddIndex(triangles.AddVertex({ 20, 28, 0, 1, 0xFF00FFFF }));
        triangles.AddIndex(triangles.AddVertex({ 4, 44, 0, 1, 0xFF00FFFF }));
        m->PushStates();
        m->SetRenderState(D3DRS_LIGHTING, FALSE);
        m->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetTexture(0, nullptr);
        lines.Draw();
        triangles.Draw();
        m->PopStates();

        Font::DrawRect(device, 24, 38, 56, 46, 1, 1, 1, 0.5f);

        // States set to what the cache believes the device holds: a cache
        // that disagrees with the device shows here, as a triangle that is
        // not culled or one that is blended.
        m->PushStates();
        m->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        m->SetRenderState(D3DRS_LIGHTING, FALSE);
        m->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTexture(0, nullptr);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        const SimpleScreenVertex culled[3]
            = { { 40, 26, 0, 1, 0xFFFF00FF }, { 40, 34, 0, 1, 0xFFFF00FF }, { 48, 26, 0, 1, 0xFFFF00FF } };
        const SimpleScreenVertex opaque[3]
            = { { 48, 30, 0, 1, 0x20FF8000 }, { 56, 30, 0, 1, 0x20FF8000 }, { 48, 38, 0, 1, 0x20FF8000 } };
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, culled, sizeof(SimpleScreenVertex));
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, opaque, sizeof(SimpleScreenVertex));
        m->PopStates();
        device->EndScene();
        EXPECT_EQ(m->GetStateLevel(), 0);
    }

    std::vector<uint32_t> ReadBackBuffer()
    {
        IDirect3DSurface9* bb = nullptr;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
        IDirect3DSurface9* sys = nullptr;
        EXPECT_EQ(
            device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
            D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(bb, sys), D3D_OK);
        std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
        D3DLOCKED_RECT lr {};
        EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < kHeight; ++y)
            std::memcpy(
                &pixels[size_t(y) * kWidth], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, kWidth * 4);
        sys->UnlockRect();
        sys->Release();
        bb->Release();
        return pixels;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS params {};
    Font font;
    std::unique_ptr<Font> fontHolder;
    std::unique_ptr<CRenderToTexture> target;
};

std::string GoldenPath()
{
    return std::string(AEROLUME_GRAPHICS_TEST_DIR) + "/golden/frame.ppm";
}

void WritePpm(const std::string& path, const std::vector<uint32_t>& pixels)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    for (uint32_t p : pixels) {
        const char rgb[3] = { char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF) };
        out.write(rgb, 3);
    }
}

bool ReadPpm(const std::string& path, std::vector<uint32_t>* pixels)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned w = 0, h = 0, max = 0;
    if (!(in >> magic >> w >> h >> max) || magic != "P6" || w != kWidth || h != kHeight || max != 255)
        return false;
    in.get();
    pixels->resize(size_t(w) * h);
    for (uint32_t& p : *pixels) {
        unsigned char rgb[3];
        if (!in.read(reinterpret_cast<char*>(rgb), 3))
            return false;
        p = 0xFF000000u | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | rgb[2];
    }
    return true;
}

int ChannelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift : { 0, 8, 16 })
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

TEST_F(GraphicsGLTest, FrameMatchesTheGoldenImage)
{
    DrawFrame();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    if (std::getenv("AEROLUME_UPDATE_GOLDEN")) {
        WritePpm(GoldenPath(), pixels);
        GTEST_SKIP() << "golden image written";
    }
    std::vector<uint32_t> golden;
    ASSERT_TRUE(ReadPpm(GoldenPath(), &golden)) << GoldenPath();
    int differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (ChannelDifference(pixels[i], golden[i]) > 8)
            ++differing;
    // A few edge pixels may round differently between drivers.
    EXPECT_LE(differing, 4) << "pixels off the golden image";
    // Spot checks that say what the picture is.
    auto at = [&](int x, int y) { return pixels[size_t(y) * kWidth + size_t(x)] & 0xFFFFFF; };
    EXPECT_EQ(at(2, 2), 0xFF0000u); // the render target's red
    EXPECT_EQ(at(12, 12), 0x00FF00u); // its green square
    EXPECT_EQ(at(35, 12), 0xFFFF00u); // the text's first glyph
    EXPECT_EQ(at(6, 30), 0x00FFFFu); // the triangle
    EXPECT_EQ(at(62, 2), 0x000040u); // the clear colour
    EXPECT_EQ(at(42, 27), 0x000040u); // the culled triangle is not there
    EXPECT_EQ(at(49, 31), 0xFF8000u); // the other one is opaque
}

TEST_F(GraphicsGLTest, StateCacheOnAndOffDrawTheSamePicture)
{
    DrawFrame();
    const std::vector<uint32_t> cached = ReadBackBuffer();
    CDeviceStateManager::GetInstance()->SetFilteringEnabled(false);
    DrawFrame();
    DrawFrame(); // twice, so states left behind by the first pass would show
    const std::vector<uint32_t> uncached = ReadBackBuffer();
    int differing = 0;
    for (size_t i = 0; i < cached.size(); ++i)
        if (cached[i] != uncached[i])
            ++differing;
    EXPECT_EQ(differing, 0);
}

TEST_F(GraphicsGLTest, FrameSurvivesADeviceReset)
{
    DrawFrame();
    const std::vector<uint32_t> before = ReadBackBuffer();
    ASSERT_TRUE(CDeviceStateManager::GetInstance()->ResetDevice(&params));
    DrawFrame();
    EXPECT_EQ(ReadBackBuffer(), before);
}

} // namespace

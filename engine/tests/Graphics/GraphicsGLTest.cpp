// The render framework's services on the OpenGL device: a small frame with a
// render target, text and simple meshes against a golden image, and the same
// frame drawn with the state cache on and off.
#include "../support/GLTestDevice.h"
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

class GraphicsGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override
    {
        CreateDevice(kWidth, kHeight);
        if (HasFatalFailure())
            return;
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
        ReleaseDevice();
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

    Font font;
    std::unique_ptr<Font> fontHolder;
    std::unique_ptr<CRenderToTexture> target;
};

std::string GoldenPath()
{
    return std::string(AEROLUME_GRAPHICS_TEST_DIR) + "/golden/frame.ppm";
}

TEST_F(GraphicsGLTest, FrameMatchesTheGoldenImage)
{
    DrawFrame();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    const int differing = CompareWithGolden(pixels, GoldenPath());
    if (differing < 0)
        GTEST_SKIP() << "golden image written";
    // A few edge pixels may round differently between drivers.
    EXPECT_LE(differing, 4) << "pixels off the golden image";
    // Spot checks that say what the picture is.
    auto at = [&](int x, int y) { return At(pixels, x, y); };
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

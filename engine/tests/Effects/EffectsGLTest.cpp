// One quad drawn through a fixed-function effect, an assembly-shader effect
// and an HLSL effect on the OpenGL device, each read back and compared with
// the colours worked out by hand.
#include "../support/GLTestDevice.h"
#include "EffectTestSupport.h"

#include <d3dx9math.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr UINT kSize = 32;
constexpr D3DCOLOR kClear = 0xFF102030;

struct QuadVertex {
    float x, y, z;
    float u, v;
};

// The whole viewport; the shader effects scale it to its middle half.
const QuadVertex kQuad[4] = {
    { -1, -1, 0.5f, 0, 1 },
    { -1, 1, 0.5f, 0, 0 },
    { 1, -1, 0.5f, 1, 1 },
    { 1, 1, 0.5f, 1, 0 },
};

const char kFixedFunction[] = R"~(<Effect><Name>FixedTint</Name><Technique><Name>Tint</Name><Pass>
  <RenderState State="Lighting" Value="False"/>
  <RenderState State="ZEnable" Value="False"/>
  <RenderState State="CullMode" Value="None"/>
  <RenderState State="TextureFactor" Value="Variable:Tint"/>
  <Stage>
    <TextureStageState State="ColorOp" Value="SelectArg1"/>
    <TextureStageState State="ColorArg1" Value="TFactor"/>
    <TextureStageState State="AlphaOp" Value="SelectArg1"/>
    <TextureStageState State="AlphaArg1" Value="TFactor"/>
  </Stage>
</Pass></Technique></Effect>)~";

const char kAssembly[] = R"~(<Effect><Name>AsmColour</Name><Technique><Name>Asm</Name><Pass>
  <RenderState State="ZEnable" Value="False"/>
  <RenderState State="CullMode" Value="None"/>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShaderConstant Type="Float4" Value="(0.25, 0.5, 1.0, 1.0)"/>
  <PixelShaderConstant Type="Float4" Value="Variable:Factor"/>
  <VertexShader><Declaration><Stream>
    <Register Number="0" Type="Float3" Semantics="Position"/>
    <Register Number="1" Type="Float2" Semantics="TexCoord"/>
  </Stream></Declaration><Code><![CDATA[vs_1_1
dcl_position v0
m4x4 oPos, v0, c0
mov oD0, c4
]]></Code></VertexShader>
  <PixelShader><Code><![CDATA[ps_1_1
mul r0, v0, c0
]]></Code></PixelShader>
</Pass></Technique></Effect>)~";

const char kHlsl[] = R"~(<Effect><Name>HlslTexture</Name><Technique><Name>Hlsl</Name><Pass>
  <RenderState State="ZEnable" Value="False"/>
  <RenderState State="CullMode" Value="None"/>
  <Stage><Texture Value="Variable:Diffuse"/>
    <SamplerState State="MagFilter" Value="Point"/><SamplerState State="MinFilter" Value="Point"/>
    <SamplerState State="MipFilter" Value="None"/></Stage>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>
  <VertexShader><Declaration><Stream>
    <Register Number="0" Type="Float3" Semantics="Position"/>
    <Register Number="1" Type="Float2" Semantics="TexCoord"/>
  </Stream></Declaration><Code Type="hlsl"><![CDATA[
struct VO { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VO main(float4 p : POSITION, float2 t : TEXCOORD0)
{
    VO o;
    o.pos = mul(p, WorldViewProjectionMatrix);
    o.uv = t;
    return o;
}
]]></Code></VertexShader>
  <PixelShader><Code Type="hlsl"><![CDATA[
float4 main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(Diffuse, uv) * Tint;
}
]]></Code></PixelShader>
</Pass></Technique></Effect>)~";

class EffectsGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override { CreateDevice(kSize, kSize, false); }
    void TearDown() override
    {
        if (texture)
            texture->Release();
        ReleaseDevice();
    }

    // Reads the document; its first technique must hold one pass.
    Technique Load(const char* text)
    {
        Effect effect;
        EffectFileParser parser;
        parser.ReadText(text, std::strlen(text), &effect);
        EXPECT_TRUE(parser.GetMessages().empty()) << parser.GetMessages()[0];
        EXPECT_EQ(effect.GetTechniqueCount(), 1);
        if (effect.GetTechniqueCount() != 1)
            return Technique();
        EXPECT_EQ(effect.GetTechnique(0).GetPassCount(), 1);
        EXPECT_EQ(&effect.SelectValidTechnique(), &effect.GetTechnique(0));
        return effect.GetTechnique(0);
    }

    // Draws the quad through the technique's pass and reads the frame back.
    std::vector<uint32_t> Draw(Technique& technique, const char* name)
    {
        CDeviceStateManager* m = CDeviceStateManager::GetInstance();
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
        device->BeginScene();
        device->SetVertexShader(nullptr);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        m->PushStates();
        technique.ApplyPass(0);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kQuad, sizeof(QuadVertex));
        m->PopStates();
        device->EndScene();

        const std::vector<uint32_t> pixels = ReadBackBuffer();
        // The frame, to look at: AEROLUME_EFFECT_PICTURES names a folder.
        if (const char* folder = std::getenv("AEROLUME_EFFECT_PICTURES"))
            WritePpm(std::string(folder) + "/" + name + ".ppm", kSize, kSize, pixels);
        return pixels;
    }

    static void ExpectColour(uint32_t pixel, int r, int g, int b, const char* where)
    {
        EXPECT_NEAR(int((pixel >> 16) & 0xFF), r, 2) << where;
        EXPECT_NEAR(int((pixel >> 8) & 0xFF), g, 2) << where;
        EXPECT_NEAR(int(pixel & 0xFF), b, 2) << where;
    }

    // A matrix that halves x and y: the quad covers the middle half.
    static D3DXMATRIX Half() { return D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

    IDirect3DTexture9* texture = nullptr;
};

TEST_F(EffectsGLTest, FixedFunctionEffect)
{
    Technique technique = Load(kFixedFunction);
    technique.SetDWORD("Tint", 0xFF4080C0);
    const std::vector<uint32_t> pixels = Draw(technique, "effect_fixed");
    ExpectColour(pixels[16 * kSize + 16], 0x40, 0x80, 0xC0, "middle");
    ExpectColour(pixels[1 * kSize + 1], 0x40, 0x80, 0xC0, "corner");
}

TEST_F(EffectsGLTest, AssemblyShaderEffect)
{
    Technique technique = Load(kAssembly);
    technique.SetMatrix("WorldViewProjectionMatrix", Half());
    technique.SetVector("Factor", 1.0f, 1.0f, 0.5f, 1.0f);
    const std::vector<uint32_t> pixels = Draw(technique, "effect_assembly");
    // Vertex colour (0.25, 0.5, 1) times the factor (1, 1, 0.5).
    ExpectColour(pixels[16 * kSize + 16], 64, 128, 128, "middle");
    ExpectColour(pixels[12 * kSize + 20], 64, 128, 128, "inside");
    ExpectColour(pixels[2 * kSize + 2], 0x10, 0x20, 0x30, "corner");
}

TEST_F(EffectsGLTest, HlslEffect)
{
    // Two texels across: left orange, right blue.
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr {};
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    static_cast<uint32_t*>(lr.pBits)[0] = 0xFFFF8000;
    static_cast<uint32_t*>(lr.pBits)[1] = 0xFF0000FF;
    texture->UnlockRect(0);

    Technique technique = Load(kHlsl);
    technique.SetMatrix("WorldViewProjectionMatrix", Half());
    technique.SetVector("Tint", 0.5f, 1.0f, 1.0f, 1.0f);
    technique.SetTexture("Diffuse", texture);
    const std::vector<uint32_t> pixels = Draw(technique, "effect_hlsl");
    // The quad spans x 8 to 24: its left half samples the orange texel,
    // its right half the blue one, each red channel halved by the tint.
    ExpectColour(pixels[16 * kSize + 11], 128, 128, 0, "left");
    ExpectColour(pixels[16 * kSize + 20], 0, 0, 255, "right");
    ExpectColour(pixels[2 * kSize + 30], 0x10, 0x20, 0x30, "outside");
}

// Every shader of an effect document is a compile of its own: a document
// that holds many more than any effect needs builds the first 32 and says
// that it left the rest out.
TEST_F(EffectsGLTest, ShadersPastTheDocumentsBoundAreLeftOut)
{
    std::string text = "<Effect><Name>Many</Name><Technique><Pass>";
    for (int i = 0; i < 100; ++i)
        text += "<PixelShader><Match Value=\"Variable:Pick\" Equal=\"" + std::to_string(i)
            + "\"/><Code><![CDATA[ps_1_1\nmov r0, c0\n]]></Code></PixelShader>";
    text += "</Pass></Technique></Effect>";
    Effect effect;
    EffectFileParser parser;
    parser.ReadText(text.c_str(), text.size(), &effect);
    ASSERT_EQ(parser.GetMessages().size(), 1u);
    EXPECT_EQ(parser.GetMessages()[0], "Effect Many: more than 32 shaders; the rest are left out\n");
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    EXPECT_EQ(effect.GetTechnique(0).GetPass(0).GetPixelShaders().size(), 32u);
}

} // namespace

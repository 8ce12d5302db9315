// Pixel shaders behind the fixed-function vertex stage: once a pixel shader
// is set the stage operations are ignored, and the shader reads every
// texture coordinate the vertices carry, whatever COLOROP says and whether a
// texture is bound. Expected pixels are worked out by hand; a program that
// cannot be built makes its draws fail and says so once.
#include "gl_fixture.h"

#include "d3d9/shader/tokens.h"

#include <d3dx9.h>

#include <cmath>
#include <functional>
#include <string>

using namespace d3d9test;

namespace {

struct Tex2Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u0, v0, u1, v1;
};
constexpr DWORD kTex2Fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;
constexpr DWORD kTex1Fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr D3DCOLOR kClear = 0xFF112233;
constexpr D3DCOLOR kTexel = 0xFF406080;

// Coordinate set 0 is (0.25, 0.5), set 1 (0.75, 0.125); the shaders keep
// red and green of the coordinate and write blue 0.
uint32_t Rg(float r, float g)
{
    auto q = [](float f) { return uint32_t(std::lround(f * 255.0f)); };
    return q(r) << 16 | q(g) << 8;
}

enum Setup : unsigned {
    kNone = 0,
    kTextureOnStage1 = 1, // a texture on stage 1, whose COLOROP stays DISABLE
    kStage0ReadsSet1 = 2, // TEXCOORDINDEX of stage 0 is 1
    kStage1HalfTransform = 4, // stage 1: COUNT2 with a matrix halving u and v
    kOneSet = 8, // the vertices carry set 0 only
};

struct StageCase {
    const char* name;
    const char* source;
    unsigned setup;
    uint32_t expected;
};

void PrintTo(const StageCase& c, std::ostream* os)
{
    *os << c.name;
}

class PixelShaderOverFixedFunction : public GLDeviceTest, public ::testing::WithParamInterface<StageCase> {
protected:
    void TearDown() override
    {
        if (device_) {
            device_->SetPixelShader(nullptr);
            device_->SetTexture(1, nullptr);
        }
        if (shader_)
            shader_->Release();
        if (texture_)
            texture_->Release();
        GLDeviceTest::TearDown();
    }

    void BindTexture(DWORD stage)
    {
        ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture_->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = kTexel;
        texture_->UnlockRect(0);
        ASSERT_EQ(device_->SetTexture(stage, texture_), D3D_OK);
    }

    // A screen quad over the whole target with constant coordinates.
    HRESULT DrawQuad(DWORD fvf)
    {
        const float e = kSize - 0.5f;
        const Tex2Vertex v[4] = { { -0.5f, -0.5f, 0.5f, 1, 0xFF204080, 0.25f, 0.5f, 0.75f, 0.125f },
            { e, -0.5f, 0.5f, 1, 0xFF204080, 0.25f, 0.5f, 0.75f, 0.125f },
            { -0.5f, e, 0.5f, 1, 0xFF204080, 0.25f, 0.5f, 0.75f, 0.125f },
            { e, e, 0.5f, 1, 0xFF204080, 0.25f, 0.5f, 0.75f, 0.125f } };
        const UINT stride = fvf == kTex1Fvf ? UINT(sizeof(Tex2Vertex) - 8) : UINT(sizeof(Tex2Vertex));
        // With one set the vertices are packed closer: copy them so.
        uint8_t packed[sizeof(v)];
        for (int i = 0; i < 4; ++i)
            std::memcpy(packed + i * stride, &v[i], stride);
        EXPECT_EQ(device_->SetFVF(fvf), D3D_OK);
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        const HRESULT hr = device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, packed, stride);
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        return hr;
    }

    IDirect3DPixelShader9* shader_ = nullptr;
    IDirect3DTexture9* texture_ = nullptr;
};

TEST_P(PixelShaderOverFixedFunction, ReadsEveryCoordinateTheVerticesCarry)
{
    const StageCase& c = GetParam();
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXAssembleShader(c.source, UINT(std::strlen(c.source)), nullptr, nullptr, 0, &code, &errors), D3D_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors)
        errors->Release();
    ASSERT_EQ(device_->CreatePixelShader(static_cast<DWORD*>(code->GetBufferPointer()), &shader_), D3D_OK);
    code->Release();
    ASSERT_EQ(device_->SetPixelShader(shader_), D3D_OK);
    // Stage states at their defaults, except what the case says.
    if (c.setup & kTextureOnStage1)
        BindTexture(1);
    if (c.setup & kStage0ReadsSet1) {
        ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1), D3D_OK);
    }
    if (c.setup & kStage1HalfTransform) {
        D3DMATRIX m = IdentityMatrix();
        m._11 = m._22 = 0.5f;
        ASSERT_EQ(device_->SetTransform(D3DTS_TEXTURE1, &m), D3D_OK);
        ASSERT_EQ(device_->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2), D3D_OK);
    }
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(DrawQuad(c.setup & kOneSet ? kTex1Fvf : kTex2Fvf), D3D_OK);
    const auto px = ReadBackBuffer();
    EXPECT_TRUE(Near(Rgb(At(px, 10, 10)), c.expected)) << std::hex << Rgb(At(px, 10, 10)) << " want " << c.expected;
    EXPECT_EQ(Rgb(At(px, 0, 0)), Rgb(At(px, kSize - 1, kSize - 1)));
}

// ps 1.x `def` keeps blue out of the comparison (the coordinates' third component).
INSTANTIATE_TEST_SUITE_P(Versions, PixelShaderOverFixedFunction,
    ::testing::Values(StageCase { "Ps11Texcoord0", "ps_1_1\ndef c1, 1, 1, 0, 1\ntexcoord t0\nmul r0, t0, c1\n", kNone,
                          Rg(0.25f, 0.5f) },
        StageCase {
            "Ps11Texcoord1", "ps_1_1\ndef c1, 1, 1, 0, 1\ntexcoord t1\nmul r0, t1, c1\n", kNone, Rg(0.75f, 0.125f) },
        StageCase {
            "Ps12Texcoord1", "ps_1_2\ndef c1, 1, 1, 0, 1\ntexcoord t1\nmul r0, t1, c1\n", kNone, Rg(0.75f, 0.125f) },
        StageCase {
            "Ps13Texcoord1", "ps_1_3\ndef c1, 1, 1, 0, 1\ntexcoord t1\nmul r0, t1, c1\n", kNone, Rg(0.75f, 0.125f) },
        StageCase { "Ps14Texcrd1", "ps_1_4\ndef c1, 1, 1, 0, 1\ntexcrd r0.rgb, t1\nmul r0, r0, c1\n", kNone,
            Rg(0.75f, 0.125f) },
        StageCase {
            "Ps20Texcoord1", "ps_2_0\ndcl t1.xy\nmov r0, c0\nmov r0.xy, t1\nmov oC0, r0\n", kNone, Rg(0.75f, 0.125f) },
        StageCase {
            "Ps2xTexcoord1", "ps_2_x\ndcl t1.xy\nmov r0, c0\nmov r0.xy, t1\nmov oC0, r0\n", kNone, Rg(0.75f, 0.125f) },
        StageCase { "Ps30Texcoord1", "ps_3_0\ndcl_texcoord1 v0.xy\nmov r0, c0\nmov r0.xy, v0\nmov oC0, r0\n", kNone,
            Rg(0.75f, 0.125f) },
        // Samplers on stages whose COLOROP is DISABLE.
        StageCase { "Ps11TexOnDisabledStage", "ps_1_1\ntex t1\nmov r0, t1\n", kTextureOnStage1, kTexel & 0xFFFFFF },
        StageCase {
            "Ps14TexldOnDisabledStage", "ps_1_4\ntexld r1, t1\nmov r0, r1\n", kTextureOnStage1, kTexel & 0xFFFFFF },
        StageCase { "Ps20TexldOnDisabledStage", "ps_2_0\ndcl t1.xy\ndcl_2d s1\ntexld r0, t1, s1\nmov oC0, r0\n",
            kTextureOnStage1, kTexel & 0xFFFFFF },
        // The coordinate stage states still apply.
        StageCase { "Ps20Stage0ReadsSet1", "ps_2_0\ndcl t0.xy\nmov r0, c0\nmov r0.xy, t0\nmov oC0, r0\n",
            kStage0ReadsSet1, Rg(0.75f, 0.125f) },
        StageCase { "Ps20Stage1Transformed", "ps_2_0\ndcl t1.xy\nmov r0, c0\nmov r0.xy, t1\nmov oC0, r0\n",
            kStage1HalfTransform, Rg(0.375f, 0.0625f) },
        // A set the vertices lack reads as (0, 0, 0, 1).
        StageCase { "Ps20MissingSet", "ps_2_0\ndcl t1\nmov r0, t1\nmov r0.z, c0.x\nmov oC0, r0\n", kOneSet, 0 },
        StageCase { "Ps11MissingSet", "ps_1_1\ndef c1, 1, 1, 1, 1\ntexcoord t1\nmul r0, t1, c1\n", kOneSet, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a program that cannot be built ----

// Byte code carrying GLSL that this process's compiler sealed, which the
// device takes as it is: here GLSL that does not compile.
std::vector<DWORD> BrokenGlslPixelShader()
{
    const uint8_t kinds[16] = {};
    const auto t = platform::d3d9::shader::PackCompiledGlsl(
        D3DPS_VERSION(2, 0), "#version 450 core\nthis is not GLSL;\n", 0, kinds);
    return std::vector<DWORD>(t.begin(), t.end());
}

// Byte code is outside input: a container of the compiler's layout whose
// GLSL this process did not make (read from a file, say) is refused when the
// shader is created, and the driver never sees its text, be it GLSL the
// translator never writes or an expression nested deeper than the driver's
// compiler takes on its stack.
TEST_F(PixelShaderOverFixedFunction, GlslFromElsewhereNeverReachesTheDriver)
{
    auto foreign = [](const std::string& text) {
        std::vector<DWORD> words((text.size() + 4) / 4 + platform::d3d9::shader::kGlslSealTokens, 0);
        std::memcpy(words.data(), text.data(), text.size());
        std::vector<DWORD> t = { D3DPS_VERSION(2, 0), 0, platform::d3d9::shader::kGlslTag, 0, 0, 0, 0, 0 };
        t.insert(t.end(), words.begin(), words.end());
        t[1] = DWORD((t.size() - 2) << 16) | 0xFFFE;
        t.push_back(0x0000FFFF);
        return t;
    };
    std::string deep = "#version 450 core\nvec4 aerolume_post(vec4 c);\nlayout(location = 0) out vec4 o;\n"
                       "void main() { float x = 1.0";
    for (int i = 0; i < 40000; ++i) // as much as a comment holds
        deep += "+1.";
    deep += "; o = aerolume_post(vec4(x)); }\n";
    const struct {
        const char* name;
        std::string glsl;
    } cases[] = {
        { "text the translator never writes",
            "#version 450 core\nvec4 aerolume_post(vec4 c);\nlayout(location = 0) out vec4 o;\n"
            "void main() { o = aerolume_post(vec4(0.0, 1.0, 0.0, 1.0)); }\n" },
        { "a deep expression", deep },
    };
    for (const auto& c : cases) {
        const std::vector<DWORD> code = foreign(c.glsl);
        ::testing::internal::CaptureStderr();
        const HRESULT hr = device_->CreatePixelShader(code.data(), &shader_);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(hr, D3DERR_INVALIDCALL) << c.name;
        EXPECT_NE(
            log.find("pixel shader not created: a compiled shader's GLSL was not made by this program's compiler"),
            std::string::npos)
            << c.name << ": " << log;
        if (SUCCEEDED(hr)) { // the text goes to the driver at the draw
            EXPECT_EQ(device_->SetPixelShader(shader_), D3D_OK);
            DrawQuad(kTex2Fvf);
            device_->SetPixelShader(nullptr);
            shader_->Release();
            shader_ = nullptr;
        }
    }
    // The device draws on with its own stages.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0), D3D_OK);
    EXPECT_EQ(DrawQuad(kTex2Fvf), D3D_OK);
    EXPECT_EQ(Rgb(At(ReadBackBuffer(), 10, 10)), 0x204080u);
}

TEST_F(PixelShaderOverFixedFunction, DrawWithAProgramThatCannotBeBuiltFailsAndSaysSoOnce)
{
    const std::vector<DWORD> code = BrokenGlslPixelShader();
    ASSERT_EQ(device_->CreatePixelShader(code.data(), &shader_), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(shader_), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0), D3D_OK);
    ::testing::internal::CaptureStderr();
    const HRESULT first = DrawQuad(kTex2Fvf);
    const HRESULT second = DrawQuad(kTex2Fvf);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, D3DERR_INVALIDCALL);
    EXPECT_EQ(second, D3DERR_INVALIDCALL);
    const std::string said = "fail with D3DERR_INVALIDCALL";
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once: " << log;
    // The device keeps working once the shader goes.
    ASSERT_EQ(device_->SetPixelShader(nullptr), D3D_OK);
    EXPECT_EQ(DrawQuad(kTex2Fvf), D3D_OK);
    EXPECT_EQ(Rgb(At(ReadBackBuffer(), 10, 10)), 0x204080u);
}

} // namespace

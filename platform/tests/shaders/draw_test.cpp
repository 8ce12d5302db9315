// Shaders assembled, translated and drawn on a small render target; every
// expected pixel is worked out by hand from Direct3D's definition of the
// instruction.
#include <d3d9.h>
#include <d3dx9.h>

#include "../d3d9/gl_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using d3d9test::GLDeviceTest;
using d3d9test::kSize;

// The field order has to follow kFvf: position, then diffuse colour, then one pair of texture
// coordinates. The draws pass sizeof(Vertex), 24 bytes, as the stride, so a field added here
// without a matching FVF flag shifts what the device reads for each later vertex.
struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Red, green and blue all differ, so a swapped channel shows in the result. As floats they are
// about 0.125, 0.251 and 0.502.
constexpr D3DCOLOR kVertexColor = 0xFF204080;
// Doubles as the answer for a pixel that was rejected: the texkill case and the alpha test expect
// this colour without its alpha, so it must stay unlike every colour those shaders write.
constexpr D3DCOLOR kClear = 0xFF112233;
constexpr D3DCOLOR kTexel = 0xFF406080;

// Colour of float channels as the render target stores them.
uint32_t Pack(float r, float g, float b)
{
    // Clamping comes before scaling because several expected values leave 0..1, such as 1 - 0.75 +
    // 0.125 - 0.5 = -0.125, which has to become 0. lround takes halves away from zero: 0.5 gives
    // 127.5 and is stored as 128, 0.25 gives 63.75 and is stored as 64.
    auto q = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    // Red lands in bits 16 to 23 and alpha is left out, so Pack(0.25, 0.5, 0.75) is 0x4080BF.
    // Results can be compared with it after their alpha has been dropped.
    return q(r) << 16 | q(g) << 8 | q(b);
}

// The constants every case sees.
const float kC0[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
// Each of red, green and blue is smaller or larger than in c0 in a known pattern (smaller, larger,
// larger compared with c0 as less, greater, greater), which the min, max, slt, sge and predicate
// cases rely on. The alpha of 0.5 is the exponent of the pow case and adds 1 * 0.5 to dp4.
const float kC1[4] = { 0.5f, 0.25f, 0.125f, 0.5f };
// The alpha of 0.4 is stored as 102, between the two alpha references 0x40 (64) and 0x80 (128) of
// the alpha test case.
const float kC2[4] = { 0.1f, 0.2f, 0.3f, 0.4f };

// Hands position, colour and texture coordinates on unchanged, so a pixel shader sees exactly the
// vertex values and the result depends on the pixel shader alone.
const char* kPassVs = "vs_1_1\n"
                      "dcl_position v0\n"
                      "dcl_color v1\n"
                      "dcl_texcoord v2\n"
                      "mov oPos, v0\n"
                      "mov oD0, v1\n"
                      "mov oT0, v2\n";

class ShaderDraw : public GLDeviceTest {
protected:
    // Assembles the source and returns a pointer into the buffer left in *keep. The caller owns
    // that buffer, must start with a null pointer in it, and must hold it for as long as the code
    // is read. A source that does not assemble records a failure and gives null.
    DWORD* Code(const std::string& src, ID3DXBuffer** keep)
    {
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXAssembleShader(src.c_str(), UINT(src.size()), nullptr, nullptr, 0, keep, &errors);
        // The assembler's text and the source go into the message, so a failing case can be read
        // without a debugger. The error buffer is released only afterwards because the message
        // reads from it.
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "") << src;
        if (errors)
            errors->Release();
        return *keep ? static_cast<DWORD*>((*keep)->GetBufferPointer()) : nullptr;
    }

    // Returns a shader whose one reference belongs to the caller, or null after recording a
    // failure when assembling or creating it did not work. Callers therefore check for null before
    // binding.
    IDirect3DVertexShader9* Vs(const std::string& src)
    {
        ID3DXBuffer* b = nullptr;
        DWORD* code = Code(src, &b);
        IDirect3DVertexShader9* s = nullptr;
        if (code) {
            EXPECT_EQ(device_->CreateVertexShader(code, &s), D3D_OK) << src;
        }
        // The code buffer goes away before the shader is first drawn with, so every test also
        // relies on the device keeping what it needs of the code at creation.
        if (b)
            b->Release();
        return s;
    }

    // The pixel-stage twin of Vs, with the same ownership: the caller releases the shader, and
    // null means the failure is already recorded.
    IDirect3DPixelShader9* Ps(const std::string& src)
    {
        ID3DXBuffer* b = nullptr;
        DWORD* code = Code(src, &b);
        IDirect3DPixelShader9* s = nullptr;
        if (code) {
            EXPECT_EQ(device_->CreatePixelShader(code, &s), D3D_OK) << src;
        }
        if (b)
            b->Release();
        return s;
    }

    // Loads c0, c1 and c2 into both the vertex and the pixel stage, since either may be the one
    // under test. Shaders that need further values define them from c3 or c10 upwards so as not to
    // hide these three. An ASSERT that fails in here leaves just this helper, not the test that
    // called it.
    void SetConstants()
    {
        for (UINT r = 0; r < 3; ++r) {
            const float* c = r == 0 ? kC0 : r == 1 ? kC1 : kC2;
            ASSERT_EQ(device_->SetVertexShaderConstantF(r, c, 1), D3D_OK);
            ASSERT_EQ(device_->SetPixelShaderConstantF(r, c, 1), D3D_OK);
        }
    }

    // All four texels are the same, so the result does not depend on filtering, on the coordinates
    // or on half-pixel offsets. The texture is kept in texture_ and released by TearDown.
    void BindTexture()
    {
        ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(texture_->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // Rows are Pitch bytes apart, which may be more than 2 * 4, so the row address is computed
        // in bytes before it is read as DWORDs.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = kTexel;
        texture_->UnlockRect(0);
        ASSERT_EQ(device_->SetTexture(0, texture_), D3D_OK);
    }

    // A clip-space quad over the whole target, colour and texture coordinate constant.
    uint32_t DrawCentre()
    {
        // The four corners share one colour and one coordinate pair, so interpolation yields the
        // same inputs at every pixel. The order is that of a strip: top left, top right, bottom
        // left, bottom right. Depth 0.5 is what the table fog cases compute with.
        const Vertex v[4] = {
            { -1, 1, 0.5f, kVertexColor, 0.25f, 0.75f },
            { 1, 1, 0.5f, kVertexColor, 0.25f, 0.75f },
            { -1, -1, 0.5f, kVertexColor, 0.25f, 0.75f },
            { 1, -1, 0.5f, kVertexColor, 0.25f, 0.75f },
        };
        // The checks here are EXPECT, not ASSERT, because ASSERT cannot be used in a function that
        // returns a value. Clearing before each draw removes the previous result, so repeated
        // calls in one test are independent.
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        EXPECT_EQ(device_->SetFVF(kFvf), D3D_OK);
        EXPECT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        // Depth testing and culling are off so that nothing but the shader, the alpha test and fog
        // decides the pixel. A test that needs depth has to issue its own draw instead of calling
        // this.
        EXPECT_EQ(device_->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
        EXPECT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        // The centre lies well inside the quad, so edge rules play no part.
        return Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2));
    }

    // Runs after every test, also after one that left early on an ASSERT, so it unbinds whatever
    // may still be bound. The device can be null when the base set-up did not provide one. The
    // base TearDown comes last because the calls above still use the device.
    void TearDown() override
    {
        if (device_) {
            device_->SetVertexShader(nullptr);
            device_->SetPixelShader(nullptr);
            device_->SetTexture(0, nullptr);
        }
        if (texture_)
            texture_->Release();
        GLDeviceTest::TearDown();
    }

    // Null unless BindTexture ran.
    IDirect3DTexture9* texture_ = nullptr;
};

// The last two members have defaults, so a case that needs no texture and no boolean constant
// gives just name, shader and result. The name becomes part of the test's name, which limits it to
// letters, digits and underscores and requires it to be unique in the list.
struct PixelCase {
    const char* name;
    const char* ps;
    uint32_t expected;
    bool texture = false;
    // BOOL and not bool, because its address is passed straight to SetPixelShaderConstantB, which
    // reads a BOOL-sized element.
    BOOL b0 = FALSE;
};

class PixelShaders : public ShaderDraw, public ::testing::WithParamInterface<PixelCase> { };

// Constants and texture are set first, then the shaders are created and bound, then one pixel is
// drawn and compared. Both shaders are unbound before the test gives up its own references.
TEST_P(PixelShaders, DrawWhatDirect3DComputes)
{
    const PixelCase& c = GetParam();
    SetConstants();
    if (c.texture)
        BindTexture();
    // Set for every case, also those that do not read b0, so a value cannot carry over from
    // elsewhere.
    ASSERT_EQ(device_->SetPixelShaderConstantB(0, &c.b0, 1), D3D_OK);
    IDirect3DVertexShader9* vs = Vs(kPassVs);
    IDirect3DPixelShader9* ps = Ps(c.ps);
    ASSERT_TRUE(vs && ps);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
    const uint32_t got = DrawCentre();
    EXPECT_TRUE(Near(got, c.expected)) << std::hex << "got " << got << " want " << c.expected;
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

// Alpha is masked off because DrawCentre returns a colour without it.
const uint32_t kVertexRgb = kVertexColor & 0xFFFFFF;
const uint32_t kTexelRgb = kTexel & 0xFFFFFF;

INSTANTIATE_TEST_SUITE_P(Instructions, PixelShaders,
    ::testing::Values(PixelCase { "mov", "ps_2_0\nmov oC0, c0", Pack(0.25f, 0.5f, 0.75f) },
        PixelCase { "add", "ps_2_0\nadd r0, c0, c1\nmov oC0, r0", Pack(0.75f, 0.75f, 0.875f) },
        PixelCase { "sub", "ps_2_0\nsub r0, c0, c1\nmov oC0, r0", Pack(0.0f, 0.25f, 0.625f) },
        PixelCase { "mul", "ps_2_0\nmul r0, c0, c1\nmov oC0, r0", Pack(0.125f, 0.125f, 0.09375f) },
        PixelCase { "mad", "ps_2_0\nmad r0, c0, c1, c2\nmov oC0, r0", Pack(0.225f, 0.325f, 0.39375f) },
        PixelCase { "dp3", "ps_2_0\ndp3 r0, c0, c1\nmov oC0, r0", Pack(0.34375f, 0.34375f, 0.34375f) },
        PixelCase { "dp4", "ps_2_0\ndp4 r0, c0, c1\nmov oC0, r0", Pack(0.84375f, 0.84375f, 0.84375f) },
        PixelCase { "min_max", "ps_2_0\nmin r0, c0, c1\nmax r1, c0, c1\nmov r0.z, r1.z\nmov oC0, r0",
            Pack(0.25f, 0.25f, 0.75f) },
        PixelCase { "cmp", "ps_2_0\ndef c3, -1, 0, 1, 0\ncmp r0, c3, c0, c1\nmov oC0, r0", Pack(0.5f, 0.5f, 0.75f) },
        PixelCase { "lrp", "ps_2_0\nlrp r0, c1, c0, c2\nmov oC0, r0", Pack(0.175f, 0.275f, 0.35625f) },
        PixelCase { "rcp_rsq_exp",
            "ps_2_0\ndef c3, 4, 16, -2, 0.25\nrcp r0.x, c3.x\nrsq r0.y, c3.y\nexp r0.z, c3.z\nmov oC0, r0",
            Pack(0.25f, 0.25f, 0.25f) },
        PixelCase { "log_pow",
            "ps_2_0\ndef c3, 4, 0, 0, 0.25\nlog r0.x, c3.x\nmul r0.x, r0.x, c3.w\npow r0.y, c3.w, c1.w\nmov r0.z, "
            "c1.z\nmov oC0, r0",
            Pack(0.5f, 0.5f, 0.125f) },
        PixelCase { "swizzle", "ps_2_0\nmov oC0, c0.zyxw", Pack(0.75f, 0.5f, 0.25f) },
        PixelCase { "replicate", "ps_2_0\nmov oC0, c0.y", Pack(0.5f, 0.5f, 0.5f) },
        PixelCase { "write_mask", "ps_2_0\nmov r0, c0\nmov r0.xz, c1\nmov oC0, r0", Pack(0.5f, 0.5f, 0.125f) },
        PixelCase { "negate", "ps_2_0\nadd r0, c0, -c1\nmov oC0, r0", Pack(0.0f, 0.25f, 0.625f) },
        PixelCase { "abs", "ps_3_0\ndef c3, -0.5, -0.25, 0, 0\nadd oC0, c3_abs, c2", Pack(0.6f, 0.45f, 0.3f) },
        PixelCase { "saturate", "ps_2_0\nadd_sat r0, c0, c0\nsub r0, r0, c1\nmov oC0, r0", Pack(0.0f, 0.75f, 0.875f) },
        PixelCase { "ps11_bx2", "ps_1_1\ndef c3, 0.75, 0.625, 1, 1\nmov r0, c3_bx2", Pack(0.5f, 0.25f, 1.0f) },
        PixelCase { "ps11_comp_bias", "ps_1_1\nadd r0, 1-c0, c1_bias", Pack(0.75f, 0.25f, 0.0f) },
        PixelCase { "ps11_shift", "ps_1_1\nmul_x2 r0, c0, c1", Pack(0.25f, 0.25f, 0.1875f) },
        PixelCase { "ps11_half_shift", "ps_1_1\nadd_d2 r0, c0, c1", Pack(0.375f, 0.375f, 0.4375f) },
        PixelCase { "ps11_cnd", "ps_1_1\ndef c3, 0, 0, 0, 0.75\nmov r0.a, c3.a\ncnd r0, r0.a, c0, c1",
            Pack(0.25f, 0.5f, 0.75f) },
        PixelCase { "vertex_colour", "ps_2_0\ndcl v0\nmov oC0, v0", kVertexRgb },
        PixelCase { "ps11_vertex_colour", "ps_1_1\nmov r0, v0", kVertexRgb },
        PixelCase { "texcoord", "ps_2_0\ndcl t0.xy\nmov r0, c3\nmov r0.xy, t0\nmov oC0, r0\ndef c3, 0, 0, 0, 0",
            Pack(0.25f, 0.75f, 0.0f) },
        PixelCase { "ps14_texcrd", "ps_1_4\ntexcrd r0.rgb, t0\nmov r0.b, c0.b", Pack(0.25f, 0.75f, 0.75f) },
        PixelCase { "ps11_texcoord", "ps_1_1\ntexcoord t0\nmov r0, t0", Pack(0.25f, 0.75f, 0.0f) },
        PixelCase { "texld", "ps_2_0\ndcl_2d s0\ndcl t0.xy\ntexld r0, t0, s0\nmov oC0, r0", kTexelRgb, true },
        PixelCase { "ps11_tex_modulate", "ps_1_1\ntex t0\nmul r0, t0, c0",
            Pack(0x40 / 255.0f * 0.25f, 0x60 / 255.0f * 0.5f, 0x80 / 255.0f * 0.75f), true },
        PixelCase { "ps14_texld", "ps_1_4\ntexld r0, t0", kTexelRgb, true },
        PixelCase { "rep_integer",
            "ps_3_0\ndefi i0, 3, 0, 0, 0\ndef c3, 0, 0, 0, 0\nmov r0, c3\nrep i0\nadd r0, r0, c2\nendrep\nmov oC0, r0",
            Pack(0.3f, 0.6f, 0.9f) },
        PixelCase { "if_bool_true", "ps_3_0\nif b0\nmov r0, c0\nelse\nmov r0, c1\nendif\nmov oC0, r0",
            Pack(0.25f, 0.5f, 0.75f), false, TRUE },
        PixelCase { "if_bool_false", "ps_3_0\nif b0\nmov r0, c0\nelse\nmov r0, c1\nendif\nmov oC0, r0",
            Pack(0.5f, 0.25f, 0.125f), false, FALSE },
        PixelCase { "loop_relative",
            "ps_3_0\ndefi i0, 2, 0, 1, 0\ndef c3, 0, 0, 0, 0\nmov r0, c3\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov "
            "oC0, r0",
            Pack(0.75f, 0.75f, 0.875f) },
        // v[aL] reads the input the loop counter names: the colour, then the texture coordinates.
        PixelCase { "ps30_relative_input",
            "ps_3_0\ndcl_color v0\ndcl_texcoord0 v1\ndefi i0, 2, 0, 1, 0\ndef c3, 0, 0, 0, 0\nmov r0, c3\nloop aL, i0\n"
            "add r0, r0, v[aL]\nendloop\nmov oC0, r0",
            Pack(0x20 / 255.0f + 0.25f, 0x40 / 255.0f + 0.75f, 0x80 / 255.0f) },
        PixelCase { "predicate", "ps_3_0\nsetp_gt p0, c0, c1\nmov r0, c2\n(p0) mov r0, c0\nmov oC0, r0",
            Pack(0.1f, 0.5f, 0.75f) },
        PixelCase { "texkill", "ps_2_0\ndef c3, 1, -1, 1, 1\nmov r0, c3\ntexkill r0\nmov oC0, c0", kClear & 0xFFFFFF }),
    [](const auto& info) { return std::string(info.param.name); });

// There is no pixel shader member: the colour the vertex shader writes reaches the target through
// the fixed-function stage. The name has the same limits as in PixelCase.
struct VertexCase {
    const char* name;
    const char* vs; // writes oD0; the pixel stage is the fixed-function one
    uint32_t expected;
};

class VertexShaders : public ShaderDraw, public ::testing::WithParamInterface<VertexCase> { };

// No pixel shader is bound, so a wrong pixel points at the vertex shader or at the hand-over to
// the fixed-function stage.
TEST_P(VertexShaders, DrawWhatDirect3DComputes)
{
    const VertexCase& c = GetParam();
    SetConstants();
    IDirect3DVertexShader9* vs = Vs(c.vs);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    const uint32_t got = DrawCentre();
    EXPECT_TRUE(Near(got, c.expected)) << std::hex << "got " << got << " want " << c.expected;
    device_->SetVertexShader(nullptr);
    vs->Release();
}

// A macro and not a constant, because string literals next to each other are joined at compile
// time. It ends with a newline and has already written oPos, so a case appends just the
// instructions that produce the colour.
#define VS11 "vs_1_1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\n"

// Worked examples: lit of (0.5, 0.5, 0, 2) is (1, 0.5, 0.5 ^ 2 = 0.25). dst is (1, 0.5 * 0.25,
// c0.z). expp of -0.5 is (2 ^ -1, -0.5 - (-1), 2 ^ -0.5), that is (0.5, 0.5, 0.70711). frc of
// -0.25 is 0.75 because it subtracts the floor, -1. In the last case i0 = (1, 1, 0) runs one pass
// with aL = 1, so v[1], the colour, is written to o[1 + 1] and replaces the c0 put there earlier.
INSTANTIATE_TEST_SUITE_P(Instructions, VertexShaders,
    ::testing::Values(VertexCase { "constant", VS11 "mov oD0, c0", Pack(0.25f, 0.5f, 0.75f) },
        VertexCase { "vertex_colour", VS11 "mov oD0, v1", kVertexColor & 0xFFFFFF },
        VertexCase {
            "relative_a0", VS11 "def c10, 2, 1, 0, 0\nmov a0.x, c10.x\nmov oD0, c[a0.x]", Pack(0.1f, 0.2f, 0.3f) },
        VertexCase { "relative_a0_offset", VS11 "def c10, 1.75, 1, 0, 0\nmov a0.x, c10.x\nmov oD0, c[a0.x + 1]",
            Pack(0.1f, 0.2f, 0.3f) }, // mov to a0 floors 1.75 to 1: c[1 + 1]
        VertexCase { "lit", VS11 "def c10, 0.5, 0.5, 0, 2\nlit r0, c10\nmov oD0, r0", Pack(1.0f, 0.5f, 0.25f) },
        VertexCase { "dst", VS11 "dst r0, c0, c1\nmov oD0, r0", Pack(1.0f, 0.125f, 0.75f) },
        VertexCase { "expp", VS11 "def c10, -0.5, 0, 0, 0\nexpp r0, c10.x\nmov oD0, r0", Pack(0.5f, 0.5f, 0.70711f) },
        VertexCase { "slt_sge", VS11 "slt r0.xy, c0, c1\nsge r0.z, c0, c1\nmov oD0, r0", Pack(1.0f, 0.0f, 1.0f) },
        VertexCase { "frc", VS11 "def c10, 1.25, 2.5, -0.25, 0\nfrc r0, c10\nmov oD0, r0", Pack(0.25f, 0.5f, 0.75f) },
        VertexCase { "colour_is_clamped", VS11 "def c10, 2, -1, 0.5, 1\nmov oD0, c10", Pack(1.0f, 0.0f, 0.5f) },
        VertexCase { "vs20_loop_bool",
            "vs_2_0\ndcl_position v0\nmov oPos, v0\ndefi i0, 2, 0, 1, 0\ndefb b1, true\n"
            "def c10, 0, 0, 0, 0\nmov r0, c10\nif b1\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nendif\nmov oD0, r0",
            Pack(0.75f, 0.75f, 0.875f) },
        VertexCase { "vs30_outputs", "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_color o1\nmov o0, v0\nmov o1, c1",
            Pack(0.5f, 0.25f, 0.125f) },
        // v[aL] reads the input the loop counter names, o[a0.x + n] writes the output.
        VertexCase { "vs30_relative_input_and_output",
            "vs_3_0\ndcl_position v0\ndcl_color v1\ndcl_position o0\ndcl_color o2\ndefi i0, 1, 1, 0, 0\n"
            "def c10, 1, 0, 0, 0\nmov o0, v0\nmov o2, c0\nmova a0.x, c10.x\nloop aL, i0\nmov o[a0.x + 1], v[aL]\n"
            "endloop",
            kVertexColor & 0xFFFFFF }),
    [](const auto& info) { return std::string(info.param.name); });

// The alpha test and fog stay device state behind a pixel shader.
TEST_F(ShaderDraw, AlphaTestAndFogApplyAfterThePixelShader)
{
    SetConstants();
    IDirect3DVertexShader9* vs = Vs(kPassVs);
    // Both shaders differ just in the constant they return, so the alpha test alone explains a
    // different outcome.
    IDirect3DPixelShader9* opaque = Ps("ps_2_0\nmov oC0, c0"); // alpha 1
    IDirect3DPixelShader9* faint = Ps("ps_2_0\nmov oC0, c2"); // alpha 0.4 (102)
    ASSERT_TRUE(vs && opaque && faint);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER), D3D_OK);
    // With GREATER the opaque pixel passes (255 > 128) and the faint one does not (102 > 128 is
    // false).
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAREF, 0x80), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(opaque), D3D_OK);
    EXPECT_TRUE(Near(DrawCentre(), Pack(0.25f, 0.5f, 0.75f)));
    ASSERT_EQ(device_->SetPixelShader(faint), D3D_OK);
    // Compared exactly, without tolerance: a rejected pixel is not written, so the clear colour
    // has to come back bit for bit.
    EXPECT_EQ(DrawCentre(), kClear & 0xFFFFFFu);
    // Lowering the reference to 64 lets the same shader through (102 > 64). This shows that the
    // draw before was stopped by the alpha test and not by a shader that draws nothing.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAREF, 0x40), D3D_OK);
    EXPECT_TRUE(Near(DrawCentre(), Pack(0.1f, 0.2f, 0.3f)));
    // Switched off before the fog part, so that a wrong fog result cannot be mistaken for a
    // rejected pixel.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE), D3D_OK);

    // Linear table fog over the depth 0.5 of the quad, half way from start 0 to end 1.
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGENABLE, TRUE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFF), D3D_OK);
    const float start = 0.0f, end = 1.0f;
    // Render states carry DWORDs, so a float state is passed as its bit pattern. A plain
    // conversion would turn 1.0 into the integer 1, which read as a float is almost zero.
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGSTART, d3d9test::F2DW(start)), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGEND, d3d9test::F2DW(end)), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(opaque), D3D_OK);
    // The factor is (1 - 0.5) / (1 - 0) = 0.5, so each channel is half shader colour and half
    // white: 0.25 * 0.5 + 0.5 = 0.625. The second DrawCentre is part of the failure message and
    // runs just when the check fails.
    EXPECT_TRUE(Near(DrawCentre(), Pack(0.625f, 0.75f, 0.875f))) << std::hex << DrawCentre();
    device_->SetRenderState(D3DRS_FOGENABLE, FALSE);

    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vs->Release();
    opaque->Release();
    faint->Release();
}

// A relatively addressed read of a register the shader defines gives the
// definition, whatever the program set there (infinities and huge values
// among it), and a read of a register it does not define gives what the
// program set, infinities too.
TEST_F(ShaderDraw, RelativeReadsTakeDefinitionsOverWhatTheProgramSet)
{
    // Infinities and NaN turn an arithmetic way of choosing between two values into NaN, since
    // infinity * 0 is NaN. Choosing by multiplying with 0 or 1 would therefore show up in these
    // cases.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        UINT reg; // c[a0.x + 1] with a0.x = 1
        // The fourth component stays 1, an ordinary alpha, while the first three carry the extreme
        // values.
        float set[4];
        uint32_t expected;
    } cases[] = {
        { "defined, the program set infinities", 2, { inf, -inf, nan, 1 }, Pack(0.25f, 0.5f, 0.75f) },
        { "defined, the program set huge values", 2, { 1e30f, -3e38f, 1e8f, 1 }, Pack(0.25f, 0.5f, 0.75f) },
        { "not defined, infinities", 3, { inf, -inf, 1e30f, 1 }, Pack(1.0f, 0.0f, 1.0f) },
    };
    // The third case reads c3, which the shader does not define: positive infinity and 1e30 clamp
    // to 1 and negative infinity to 0, giving (1, 0, 1).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must precede the next call: SetConstants writes c2 as well and would otherwise overwrite
        // the extreme values of the first two cases.
        SetConstants();
        ASSERT_EQ(device_->SetVertexShaderConstantF(c.reg, c.set, 1), D3D_OK);
        const float index[4] = { 1, 0, 0, 0 }; // set here, so that the driver cannot fold the reads
        ASSERT_EQ(device_->SetVertexShaderConstantF(4, index, 1), D3D_OK);
        // Both variants define c2 and read c4.x = 1 as the index, so the offset decides the
        // register: 1 + 1 is the defined c2, 1 + 2 is c3 next to it. The definition is present in
        // both, which makes the last case a check that it does not spread to its neighbour.
        IDirect3DVertexShader9* vs = Vs(VS11 "def c2, 0.25, 0.5, 0.75, 1\nmov a0.x, c4.x\n"
            + std::string(c.reg == 2 ? "mov oD0, c[a0.x + 1]" : "mov oD0, c[a0.x + 2]"));
        ASSERT_NE(vs, nullptr);
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        const uint32_t got = DrawCentre();
        EXPECT_TRUE(Near(got, c.expected)) << std::hex << "got " << got << " want " << c.expected;
        device_->SetVertexShader(nullptr);
        vs->Release();
    }
}

// Programs choose their shader paths from these values. The number of vertex constants is checked
// as a lower bound because 256 is what shader model 2 and later promise, and a device may report
// more.
TEST_F(ShaderDraw, CapsReportShaderModelThree)
{
    D3DCAPS9 caps;
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_GE(caps.MaxVertexShaderConst, 256u);
}

// Direct3D 9 runs rep and loop at most 255 times, whatever the integer
// register holds. A run's loops end once they have spent what straight code
// of the stage's operations bound holds (2,048 in a pixel shader), a read
// at a computed place weighing its share of those operations: Direct3D 9
// runs up to 65,535 instructions (the caps' MaxPShaderInstructionsExecuted),
// and on a renderer that draws on the CPU a run that long over the screen
// holds a draw for tens of seconds.
TEST_F(ShaderDraw, LoopsStopAtDirect3DsLimits)
{
    struct Case {
        const char* name;
        // Just the body: the test puts the version line, the definitions of c3, c4 and c5 and the
        // clearing of r0 in front of it. The body adds into r0 and copies it to oC0.
        const char* ps;
        int i0; // set by the application when the shader does not define it
        // Both ends are included. A known number of passes gets a narrow window, 255 * 0.002 * 255
        // = 130 give or take 1. The nested cases get a wide one because just the order of
        // magnitude is fixed: 256 additions of 2^-12 give 0.0625, or 16 of 255.
        uint32_t low, high; // the red channel drawn
    };
    // c3.x = 0.002: 255 passes give 0.51 (130); 1,000 would saturate.
    // c4.x = 2^-12: the nested loops below run more than 256 additions (16)
    // and fewer than 2,570 (160), where their counts would saturate; those
    // that read at the loop's index fewer than 330 (20).
    const Case cases[] = {
        { "rep defined beyond 255", "rep i0\nadd r0, r0, c3\nendrep\ndefi i0, 1000, 0, 0, 0\nmov oC0, r0", 0, 129,
            131 },
        { "loop defined beyond 255", "loop aL, i0\nadd r0, r0, c3\nendloop\ndefi i0, 1000, 0, 1, 0\nmov oC0, r0", 0,
            129, 131 },
        { "rep set beyond 255", "rep i0\nadd r0, r0, c3\nendrep\nmov oC0, r0", 1000, 129, 131 },
        { "loop set beyond 255", "loop aL, i0\nadd r0, r0, c3\nendloop\nmov oC0, r0", 1000, 129, 131 },
        { "rep set negative", "rep i0\nadd r0, r0, c3\nendrep\nmov oC0, r0", -5, 0, 0 },
        { "rep set to the largest int", "rep i0\nadd r0, r0, c3\nendrep\nmov oC0, r0", 0x7FFFFFFF, 129, 131 },
        { "nested reps beyond the executed instructions",
            "rep i1\nrep i1\nrep i1\nrep i1\nadd r0, r0, c4\nendrep\nendrep\nendrep\nendrep\nmov oC0, r0\n"
            "defi i1, 255, 0, 0, 0",
            0, 16, 160 },
        { "nested loops beyond the executed instructions",
            "loop aL, i1\nloop aL, i1\nloop aL, i1\nadd r0, r0, c4\nendloop\nendloop\nendloop\nmov oC0, r0\n"
            "defi i1, 255, 0, 1, 0",
            0, 16, 160 },
        { "a call inside nested reps",
            "rep i1\nrep i1\nrep i1\ncall l1\nendrep\nendrep\nendrep\nmov oC0, r0\nret\n"
            "label l1\nadd r0, r0, c4\nadd r0, r0, c4\nret\ndefi i1, 255, 0, 0, 0",
            0, 16, 160 },
        { "nested loops reading at the loop's index",
            "loop aL, i2\nloop aL, i2\nadd r0, r0, c[aL + 4]\nendloop\nendloop\nmov oC0, r0\n"
            "defi i2, 255, 0, 0, 0",
            0, 4, 20 },
    };
    SetConstants();
    IDirect3DVertexShader9* vs = Vs(kPassVs);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout is count, start, step: rep uses the count alone, loop uses all three. Cases
        // that define i0 themselves pass 0 here, so if the application's value won over the
        // definition they would run no pass and draw 0 instead of about 130.
        const int i0[4] = { c.i0, 0, 1, 0 };
        ASSERT_EQ(device_->SetPixelShaderConstantI(0, i0, 1), D3D_OK);
        // c5 clears the sum in r0 and sets alpha to 1. The definition of i0 or i1 may follow in
        // the body after the loop that uses it, so the cases also cover definitions placed late in
        // the source.
        IDirect3DPixelShader9* ps = Ps(std::string("ps_3_0\ndef c3, 0.002, 0, 0, 0\ndef c4, 0.000244140625, 0, 0, "
                                                   "0\ndef c5, 0, 0, 0, 1\nmov r0, c5\n")
            + c.ps);
        ASSERT_NE(ps, nullptr);
        ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
        // One channel is enough, since c3 and c4 are zero outside x. The shift binds tighter than
        // the mask, so this is (value >> 16) & 0xFF.
        const uint32_t red = DrawCentre() >> 16 & 0xFF;
        EXPECT_GE(red, c.low);
        EXPECT_LE(red, c.high);
        device_->SetPixelShader(nullptr);
        ps->Release();
    }
    device_->SetVertexShader(nullptr);
    vs->Release();
}

// A shader that calls a label it does not define is refused when it is
// created, not at its first draw; the same shader with the label is created.
TEST_F(ShaderDraw, CallsToMissingLabelsAreRefusedAtCreation)
{
    // Each source has a call whose label is appended later, so the refused and the accepted shader
    // differ in that subroutine alone.
    const std::string vs = "vs_2_0\ndcl_position v0\nmov oPos, v0\ncall l3\nret\n";
    const std::string ps = "ps_3_0\ndef c0, 1, 0, 0, 1\ncall l1\nmov oC0, c0\nret\n";
    for (const bool defined : { false, true }) {
        ID3DXBuffer* vb = nullptr;
        ID3DXBuffer* pb = nullptr;
        // Uses Code directly, because Vs and Ps would record a failure when creation is refused,
        // which is the expected outcome of the first pass. The checks below require the assembler
        // to accept both sources, so the refusal has to come from the device.
        const DWORD* vcode = Code(vs + (defined ? "label l3\nret\n" : ""), &vb);
        const DWORD* pcode = Code(ps + (defined ? "label l1\nmov r0, c0\nret\n" : ""), &pb);
        ASSERT_NE(vcode, nullptr);
        ASSERT_NE(pcode, nullptr);
        IDirect3DVertexShader9* v = nullptr;
        IDirect3DPixelShader9* p = nullptr;
        EXPECT_EQ(device_->CreateVertexShader(vcode, &v), defined ? D3D_OK : D3DERR_INVALIDCALL);
        EXPECT_EQ(device_->CreatePixelShader(pcode, &p), defined ? D3D_OK : D3DERR_INVALIDCALL);
        // Refusal must also leave the output pointer null; a shader handed out together with an
        // error code would count as a failure.
        EXPECT_EQ(v != nullptr, defined);
        EXPECT_EQ(p != nullptr, defined);
        if (v)
            v->Release();
        if (p)
            p->Release();
        // Released after both creations, because vcode and pcode point into these buffers.
        vb->Release();
        pb->Release();
    }
}

// A pixel shader over the fixed-function vertex path: screen-space vertices.
TEST_F(ShaderDraw, PixelShaderWithFixedFunctionVertices)
{
    // No vertex shader is bound here, so v0 has to be supplied by the fixed-function path from the
    // diffuse colour of the quad.
    IDirect3DPixelShader9* ps = Ps("ps_2_0\ndcl v0\nmul r0, v0, c0\nmov oC0, r0");
    ASSERT_NE(ps, nullptr);
    SetConstants();
    ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
    // Depth is cleared too, because this test draws without the render states DrawCentre sets and
    // takes the depth test as it finds it.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    // The shader multiplies this colour by c0: red 0x80 / 255 * 0.25 is about 0.125, green 1 *
    // 0.5, blue 0x40 / 255 * 0.75 about 0.188.
    FullQuad(0xFF80FF40);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_TRUE(Near(Rgb(At(ReadBackBuffer(), 10, 10)), Pack(0x80 / 255.0f * 0.25f, 0.5f, 0x40 / 255.0f * 0.75f)));
    device_->SetPixelShader(nullptr);
    ps->Release();
}

// The half-pixel convention matches the fixed-function path: a vertex shader
// quad ending on pixel edges covers exactly the same pixels.
TEST_F(ShaderDraw, PositionFollowsTheFixedFunctionConvention)
{
    // The position goes through unchanged, so any shift of the covered columns comes from how the
    // device maps clip space to pixels.
    IDirect3DVertexShader9* vs = Vs(VS11 "mov oD0, v1");
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    // Covers the left half of the target. The right edge at x = 0 falls exactly on a pixel centre,
    // the one place where an error of half a pixel or a different edge rule changes the result.
    const Vertex v[4] = {
        { -1, 1, 0.5f, 0xFFFFFFFF, 0, 0 },
        { 0, 1, 0.5f, 0xFFFFFFFF, 0, 0 },
        { -1, -1, 0.5f, 0xFFFFFFFF, 0, 0 },
        { 0, -1, 0.5f, 0xFFFFFFFF, 0, 0 },
    };
    // Black with the white quad on top, so each checked pixel is either covered or not, and the
    // comparisons can be exact.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const auto px = ReadBackBuffer();
    // Direct3D 9 maps x = -1 .. 0 to 0 .. 32 with pixel centres on whole
    // coordinates: the top-left rule takes columns 0 .. 31.
    EXPECT_EQ(Rgb(At(px, 0, 10)), 0xFFFFFFu);
    // The last column inside and the first one outside are both checked: a quad shifted to the
    // left loses column 31, one shifted to the right gains column 32.
    EXPECT_EQ(Rgb(At(px, 31, 10)), 0xFFFFFFu);
    EXPECT_EQ(Rgb(At(px, 32, 10)), 0u);
    device_->SetVertexShader(nullptr);
    vs->Release();
}

// ---- ps 1.x texture-address instructions ----
//
// Stage 0 holds one texel S, stages 1 and 2 a 4x4 grid whose texel (x, y) is
// (0x20 + 0x40x, 0x20 + 0x40y, 0x80), stage 3 a cube with one colour a face.
// Texture coordinate sets 0-3 are constants of the vertex shader (c10-c13),
// the same over the whole quad; point filtering, clamped addresses.

constexpr D3DCOLOR kS = 0xC04080E0; // a 0.753, r 0.251, g 0.502, b 0.878
// The texel as a sampler returns it, each byte divided by 255. The expected values below are
// computed from these and not from rounded decimals.
const float kSa = 0xC0 / 255.0f, kSr = 0x40 / 255.0f, kSg = 0x80 / 255.0f, kSb = 0xE0 / 255.0f;

// Red tells the column and green the row, so a wrong texel shows which coordinate went astray: the
// steps are 0x20, 0x60, 0xA0, 0xE0, and Grid(3, 0) is 0xE02080. x and y must stay in 0..3, as 4
// would carry out of the byte.
uint32_t Grid(int x, int y)
{
    return uint32_t(0x20 + 0x40 * x) << 16 | uint32_t(0x20 + 0x40 * y) << 8 | 0x80u;
}

// +X, -X, +Y, -Y, +Z, -Z
constexpr uint32_t kFace[6] = { 0xC00000, 0x00C000, 0x0000C0, 0xC0C000, 0x00C0C0, 0xC000C0 };

struct AddressCase {
    const char* name;
    const char* ps;
    // Given as {} by cases whose coordinates come from a register, which makes all four sets zero.
    float tc[4][4]; // texture coordinate sets 0-3
    uint32_t expected;
};

class TextureAddress : public ShaderDraw, public ::testing::WithParamInterface<AddressCase> {
protected:
    // Runs the base set-up first and returns early when that leaves no device. The shaders under
    // test then find stages 0 to 3, their samplers and the bump states of stage 1 ready, and a
    // case adds just coordinates and shaders.
    void SetUp() override
    {
        ShaderDraw::SetUp();
        if (!device_)
            return;
        ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &source_, nullptr), D3D_OK);
        Fill(source_, 1, [](int, int) { return uint32_t(kS); });
        ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &grid_, nullptr), D3D_OK);
        Fill(grid_, 4, [](int x, int y) { return 0xFF000000u | Grid(x, y); });
        ASSERT_EQ(device_->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube_, nullptr), D3D_OK);
        // One texel a face is enough: any direction that selects the face returns its colour. The
        // index serves both as the face enumerator and as the index into kFace, so kFace has to
        // keep the order of the enumeration.
        for (int f = 0; f < 6; ++f) {
            D3DLOCKED_RECT lr;
            ASSERT_EQ(cube_->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
            *static_cast<DWORD*>(lr.pBits) = 0xFF000000u | kFace[f];
            cube_->UnlockRect(D3DCUBEMAP_FACES(f), 0);
        }
        // The grid is bound twice because the two-row instructions sample at stage 2 while the
        // single-register ones sample at stage 1.
        IDirect3DBaseTexture9* stages[4] = { source_, grid_, grid_, cube_ };
        for (DWORD i = 0; i < 4; ++i) {
            ASSERT_EQ(device_->SetTexture(i, stages[i]), D3D_OK);
            // Point filtering returns one exact texel instead of a blend, and clamping keeps a
            // coordinate beyond 1 in the last column, where wrapping would start again at the
            // first.
            device_->SetSamplerState(i, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            device_->SetSamplerState(i, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            device_->SetSamplerState(i, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
            device_->SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            device_->SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        }
        // Stage 1: u' = u + du + dv, v' = v (the matrix is not symmetric, so a
        // transposed one reads another texel); luminance 0.5 b + 0.25.
        SetStage(1, D3DTSS_BUMPENVMAT00, 1.0f);
        // Direct3D adds (00) du + (10) dv to u and (01) du + (11) dv to v. With du = 0.251 and dv
        // = 0.502 a start at (0.125, 0.125) moves to (0.878, 0.125), texel (3, 0). Swapping 01 and
        // 10 would give (0.376, 0.376), texel (1, 1).
        SetStage(1, D3DTSS_BUMPENVMAT01, 0.0f);
        SetStage(1, D3DTSS_BUMPENVMAT10, 1.0f);
        SetStage(1, D3DTSS_BUMPENVMAT11, 0.0f);
        // For the source texel the luminance is 0.5 * 0.878 + 0.25, about 0.689, far enough from 1
        // that leaving out the scaling is noticed.
        SetStage(1, D3DTSS_BUMPENVLSCALE, 0.5f);
        SetStage(1, D3DTSS_BUMPENVLOFFSET, 0.25f);
    }

    // Clears stages 1 to 3 and leaves stage 0 to ShaderDraw::TearDown, which has to come last
    // because it goes on to the base tear-down.
    void TearDown() override
    {
        if (device_)
            for (DWORD i = 1; i < 4; ++i)
                device_->SetTexture(i, nullptr);
        // The casts give 2-D and cube textures one common type, which the braced list needs.
        // Pointers can be null when SetUp stopped half way.
        for (IDirect3DBaseTexture9* t : { static_cast<IDirect3DBaseTexture9*>(source_),
                 static_cast<IDirect3DBaseTexture9*>(grid_), static_cast<IDirect3DBaseTexture9*>(cube_) })
            if (t)
                t->Release();
        ShaderDraw::TearDown();
    }

    // Writes level 0 of an n by n texture with 32-bit texels, asking the callable for the value at
    // each (x, y). n must match the size the texture was created with, as it is not checked here.
    template <class F> void Fill(IDirect3DTexture9* t, int n, F texel)
    {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
        t->UnlockRect(0);
    }

    // For the states that hold a float, such as the bump matrix and the luminance values; they
    // travel as the bits of the float. States that hold flags are set directly.
    void SetStage(DWORD stage, D3DTEXTURESTAGESTATETYPE type, float value)
    {
        ASSERT_EQ(device_->SetTextureStageState(stage, type, d3d9test::F2DW(value)), D3D_OK);
    }

    // Binds the pass-through vertex shader with the coordinate sets of `tc`.
    IDirect3DVertexShader9* CoordinateShader(const float (&tc)[4][4])
    {
        // Set i goes to constant 10 + i, which the shader copies to coordinate register i. Coming
        // from constants and not from vertices, the coordinates are equal at every pixel. The
        // caller binds the returned shader and releases it; the constants are device state, so the
        // next call replaces them for any such shader.
        for (UINT i = 0; i < 4; ++i)
            EXPECT_EQ(device_->SetVertexShaderConstantF(10 + i, tc[i], 1), D3D_OK);
        IDirect3DVertexShader9* vs = Vs("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oT0, c10\nmov oT1, c11\n"
                                        "mov oT2, c12\nmov oT3, c13\nmov oD0, c14\n");
        EXPECT_NE(vs, nullptr);
        return vs;
    }

    IDirect3DTexture9* source_ = nullptr;
    IDirect3DTexture9* grid_ = nullptr;
    IDirect3DCubeTexture9* cube_ = nullptr;
};

// SetConstants is not called here, so a case that reads pixel constants defines them in its own
// source.
TEST_P(TextureAddress, DrawWhatDirect3DComputes)
{
    const AddressCase& c = GetParam();
    IDirect3DVertexShader9* vs = CoordinateShader(c.tc);
    IDirect3DPixelShader9* ps = Ps(c.ps);
    ASSERT_TRUE(vs && ps);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
    const uint32_t got = DrawCentre();
    EXPECT_TRUE(Near(got, c.expected)) << std::hex << "got " << got << " want " << c.expected;
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

// Takes the channels apart, scales each and lets Pack clamp and round. Grid(3, 0) at 0.689 turns
// red 224 into 154, green 32 into 22 and blue 128 into 88.
uint32_t Scaled(uint32_t rgb, float k)
{
    return Pack(
        float(rgb >> 16 & 0xFF) / 255.0f * k, float(rgb >> 8 & 0xFF) / 255.0f * k, float(rgb & 0xFF) / 255.0f * k);
}

// u and v of texel (x, y) of the grid, at its centre.
#define CELL(x, y)                                                                                                     \
    {                                                                                                                  \
        (x) / 4.0f + 0.125f, (y) / 4.0f + 0.125f, 0.0f, 0.0f                                                           \
    }
// As a matrix row it contributes 0 to the result, and as a coordinate set it names the first
// corner of the texture.
#define NONE                                                                                                           \
    {                                                                                                                  \
        0.0f, 0.0f, 0.0f, 0.0f                                                                                         \
    }
// Loads the source texel into t0, which the instruction under test then uses as its offsets, its
// coordinates or the vector of its dot products.
#define TEX0 "tex t0\n"

// A coordinate times 4, rounded down, is the texel: texreg2ar reads u = a = 0.753 (x 3) and v = r
// = 0.251 (y 1), texreg2gb u = g = 0.502 (x 2) and v = b = 0.878 (y 3). texbem_offset starts at u
// = -0.625 and adds r + g = 0.753, giving 0.128 (x 0); without its own coordinates it would read x
// 3. In the vspec case the eye (1, 0, 0.5) is taken from the w components of sets 1 to 3, so it
// reflects as in the spec case.
INSTANTIATE_TEST_SUITE_P(Instructions, TextureAddress,
    ::testing::Values(
        // u' = 0.125 + r + g = 0.878 (x 3), v' = 0.125 (y 0).
        AddressCase {
            "texbem", "ps_1_1\n" TEX0 "texbem t1, t0\nmov r0, t1", { NONE, CELL(0, 0), NONE, NONE }, Grid(3, 0) },
        AddressCase { "texbem_offset_from_own_coordinates", "ps_1_1\n" TEX0 "texbem t1, t0\nmov r0, t1",
            { NONE, { 0.125f - 0.75f, 0.625f, 0, 0 }, NONE, NONE }, Grid(0, 2) },
        // The same texel scaled by the luminance 0.5 b + 0.25.
        AddressCase { "texbeml", "ps_1_1\n" TEX0 "texbeml t1, t0\nmov r0, t1", { NONE, CELL(0, 0), NONE, NONE },
            Scaled(Grid(3, 0), 0.5f * kSb + 0.25f) },
        AddressCase { "texreg2ar", "ps_1_1\n" TEX0 "texreg2ar t1, t0\nmov r0, t1", {}, Grid(3, 1) },
        AddressCase { "texreg2gb", "ps_1_1\n" TEX0 "texreg2gb t1, t0\nmov r0, t1", {}, Grid(2, 3) },
        AddressCase { "texreg2rgb", "ps_1_2\n" TEX0 "texreg2rgb t1, t0\nmov r0, t1", {}, Grid(1, 2) },
        // u = (0.5, 0.5, 0.25) . (r, g, b) = 0.596 (x 2), v = 0.
        AddressCase { "texdp3tex", "ps_1_2\n" TEX0 "texdp3tex t1, t0\nmov r0, t1",
            { NONE, { 0.5f, 0.5f, 0.25f, 0 }, NONE, NONE }, Grid(2, 0) },
        AddressCase { "texdp3", "ps_1_2\n" TEX0 "texdp3 t1, t0\nmov r0, t1",
            { NONE, { 0.5f, 0.5f, 0.25f, 0 }, NONE, NONE },
            Pack(0.5f * kSr + 0.5f * kSg + 0.25f * kSb, 0.5f * kSr + 0.5f * kSg + 0.25f * kSb,
                0.5f * kSr + 0.5f * kSg + 0.25f * kSb) },
        // u = r (x 1) from set 1, v = b (y 3) from set 2.
        AddressCase { "texm3x2tex", "ps_1_1\n" TEX0 "texm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2",
            { NONE, { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, NONE }, Grid(1, 3) },
        AddressCase { "texm3x3", "ps_1_2\n" TEX0 "texm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3",
            { NONE, { 0.5f, 0, 0, 0 }, { 0, 0.5f, 0, 0 }, { 0, 0, 0.5f, 0 } },
            Pack(0.5f * kSr, 0.5f * kSg, 0.5f * kSb) },
        // The normal (0.025, -0.502, 0) points at the -Y face.
        AddressCase { "texm3x3tex",
            "ps_1_1\n" TEX0 "texm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3tex t3, t0\nmov r0, t3",
            { NONE, { 0.1f, 0, 0, 0 }, { 0, -1, 0, 0 }, NONE }, kFace[3] },
        // Normal (0, 0, b) reflects the eye (1, 0, 0.5) to (-1, 0, 0.5): the -X face.
        AddressCase { "texm3x3spec",
            "ps_1_1\ndef c0, 1, 0, 0.5, 0\n" TEX0 "texm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, c0\n"
            "mov r0, t3",
            { NONE, NONE, NONE, { 0, 0, 1, 0 } }, kFace[1] },
        AddressCase { "texm3x3vspec",
            "ps_1_1\n" TEX0 "texm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3vspec t3, t0\nmov r0, t3",
            { NONE, { 0, 0, 0, 1 }, { 0, 0, 0, 0 }, { 0, 0, 1, 0.5f } }, kFace[1] },
        // bem writes r1.rg = c0.rg + M(stage 1) c1.rg = (0.875, 0.125); phase 2 samples stage 1 there.
        AddressCase { "bem",
            "ps_1_4\ndef c0, 0.125, 0.125, 0, 0\ndef c1, 0.25, 0.5, 0, 0\nbem r1.rg, c0, c1\nphase\ntexld r1, r1\n"
            "mov r0, r1",
            {}, Grid(3, 0) },
        // Registers hold [-8, 8]: 4 x4 = 16 is kept as 8, and 8 / 16 gives 0.5.
        AddressCase { "ps11_register_range",
            "ps_1_1\ndef c0, 1, 1, 1, 1\ndef c1, 0.0625, 0.0625, 0.0625, 1\nmul_x4 r1, c0, c0\nmul_x4 r1, r1, c0\n"
            "mul r0, r1, c1",
            {}, Pack(0.5f, 0.5f, 0.5f) },
        AddressCase { "ps14_register_range",
            "ps_1_4\ndef c0, 1, 1, 1, 1\ndef c1, 0.0625, 0.0625, 0.0625, 1\nmul_x4 r1, c0, c0\nmul_x4 r1, r1, c0\n"
            "mul r0, r1, c1",
            {}, Pack(0.5f, 0.5f, 0.5f) },
        // Constants are read in [-1, 1].
        AddressCase { "ps11_constant_range",
            "ps_1_1\ndef c0, 4, 4, -4, 1\ndef c1, 0.25, 0.5, -0.125, 1\nmul r0, c0, c1", {},
            Pack(0.25f, 0.5f, 0.125f) }),
    [](const auto& info) { return std::string(info.param.name); });

// The bump matrix and luminance are stage state read at each draw: changing
// them between draws of the same shaders moves the texel read and its scale.
TEST_F(TextureAddress, BumpStatesChangeBetweenDraws)
{
    // Starts at texel (0, 0), so any move away from it comes from the bump matrix.
    const float tc[4][4] = { NONE, CELL(0, 0), NONE, NONE };
    IDirect3DVertexShader9* vs = CoordinateShader(tc);
    IDirect3DPixelShader9* ps = Ps("ps_1_1\n" TEX0 "texbeml t1, t0\nmov r0, t1");
    ASSERT_TRUE(vs && ps);
    // Both shaders are bound once and stay bound over all draws below. The later results can
    // therefore change just through the stage states, which would go unnoticed if the states were
    // fixed when a shader is created or bound.
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
    const float l = 0.5f * kSb + 0.25f;
    EXPECT_TRUE(Near(DrawCentre(), Scaled(Grid(3, 0), l)));
    // v' = v + r + g: (0.125, 0.878) is texel (0, 3); luminance 1.
    SetStage(1, D3DTSS_BUMPENVMAT00, 0.0f);
    SetStage(1, D3DTSS_BUMPENVMAT10, 0.0f);
    SetStage(1, D3DTSS_BUMPENVMAT01, 1.0f);
    SetStage(1, D3DTSS_BUMPENVMAT11, 1.0f);
    // With scale 0 and offset 1 the luminance is 1 whatever the blue of the source is, so the
    // plain grid colour is expected.
    SetStage(1, D3DTSS_BUMPENVLSCALE, 0.0f);
    SetStage(1, D3DTSS_BUMPENVLOFFSET, 1.0f);
    const uint32_t got = DrawCentre();
    EXPECT_TRUE(Near(got, Grid(0, 3))) << std::hex << "got " << got << " want " << Grid(0, 3);
    // Another stage's matrix leaves this draw alone.
    SetStage(2, D3DTSS_BUMPENVMAT00, 1.0f);
    // The shader samples at stage 1, so a value written for stage 2 must not move the texel.
    EXPECT_TRUE(Near(DrawCentre(), Grid(0, 3)));
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

// ps 1.x declares no sampler types: `tex` samples what is bound, cube or 2-D,
// and the same shader follows when the texture changes.
TEST_F(TextureAddress, Ps1TexSamplesTheKindOfTheBoundTexture)
{
    // Created once, before the textures change, and used for all steps, so the shader object
    // itself has to cope with both kinds of texture.
    IDirect3DPixelShader9* ps = Ps("ps_1_1\ntex t0\nmov r0, t0");
    ASSERT_NE(ps, nullptr);
    // The steps go from cube to 2-D and back, so both directions of the change are covered. (0, 0,
    // 1) selects +Z, and (-1, 0.5, 0) selects -X because x has the largest magnitude.
    const struct {
        IDirect3DBaseTexture9* texture;
        float tc[4][4];
        uint32_t expected;
    } steps[] = {
        { cube_, { { 0, 0, 1, 0 }, NONE, NONE, NONE }, kFace[4] },
        { grid_, { CELL(2, 1), NONE, NONE, NONE }, Grid(2, 1) },
        { cube_, { { -1, 0.5f, 0, 0 }, NONE, NONE, NONE }, kFace[1] },
    };
    for (const auto& step : steps) {
        // A new vertex shader for each step, because CoordinateShader loads the coordinates and
        // creates the shader together.
        IDirect3DVertexShader9* vs = CoordinateShader(step.tc);
        ASSERT_NE(vs, nullptr);
        ASSERT_EQ(device_->SetTexture(0, step.texture), D3D_OK);
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
        const uint32_t got = DrawCentre();
        EXPECT_TRUE(Near(got, step.expected)) << std::hex << "got " << got << " want " << step.expected;
        device_->SetVertexShader(nullptr);
        vs->Release();
    }
    device_->SetPixelShader(nullptr);
    // Puts the source texel back on stage 0, where SetUp had it.
    device_->SetTexture(0, source_);
    ps->Release();
}

// D3DTTFF_PROJECTED divides the coordinates of ps_1_1-1_3 `tex` by the last
// counted one (w when the count is 0 behind a vertex shader); ps_1_4 projects
// in the shader and ignores the flag.
TEST_F(TextureAddress, Ps11TexHonoursProjectedCoordinates)
{
    // All coordinates are chosen to tell the divisors apart. (1.25, 0.75) over 2 is (0.625,
    // 0.375), texel (2, 1). In the COUNT3 case the third component is 2 and w is 4, and dividing
    // by w would read (0.3125, 0.1875), texel (1, 0). Undivided, 1.25 clamps to column 3 and 0.75
    // is row 3.
    const struct {
        const char* ps;
        DWORD flags;
        float tc1[4];
        uint32_t expected;
    } cases[] = {
        { "ps_1_1\ntex t1\nmov r0, t1", D3DTTFF_DISABLE, { 0.625f, 0.375f, 0, 1 }, Grid(2, 1) },
        { "ps_1_1\ntex t1\nmov r0, t1", D3DTTFF_PROJECTED, { 1.25f, 0.75f, 0, 2 }, Grid(2, 1) },
        { "ps_1_3\ntex t1\nmov r0, t1", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, { 1.25f, 0.75f, 2, 4 }, Grid(2, 1) },
        { "ps_1_1\ntex t1\nmov r0, t1", D3DTTFF_DISABLE, { 1.25f, 0.75f, 2, 4 }, Grid(3, 3) }, // clamped
        { "ps_1_4\ntexld r1, t1\nmov r0, r1", D3DTTFF_PROJECTED, { 1.25f, 0.75f, 0, 2 }, Grid(3, 3) },
    };
    for (const auto& c : cases) {
        // An array member cannot initialise an array row, so the four values are copied one by
        // one. The set goes to index 1 because the shaders read t1.
        const float tc[4][4] = { NONE, { c.tc1[0], c.tc1[1], c.tc1[2], c.tc1[3] }, NONE, NONE };
        IDirect3DVertexShader9* vs = CoordinateShader(tc);
        IDirect3DPixelShader9* ps = Ps(c.ps);
        ASSERT_TRUE(vs && ps);
        // Set before the draw for every case, including the ones that disable it, because the flag
        // stays on the stage from one case to the next.
        ASSERT_EQ(device_->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags), D3D_OK);
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
        const uint32_t got = DrawCentre();
        EXPECT_TRUE(Near(got, c.expected))
            << c.ps << " flags " << c.flags << std::hex << " got " << got << " want " << c.expected;
        device_->SetVertexShader(nullptr);
        device_->SetPixelShader(nullptr);
        vs->Release();
        ps->Release();
    }
    // Stage state outlives the loop, so the flag is cleared again at the end.
    device_->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// texm3x2depth and texdepth replace the depth of the pixel: a second quad at
// depth 0.4 with the test LESS is hidden behind depth 0.25 and drawn over 0.5.
TEST_F(TextureAddress, DepthInstructionsReplaceThePixelDepth)
{
    const struct {
        const char* ps;
        // The depth is z / w = tc1.x * r / g, so tc1.x = 0.25 * g / r yields 0.25. The texdepth
        // cases divide the red of r5 by its green, 0.125 / 0.5 = 0.25, and leave this at 0.
        float tc1x; // texm3x2depth: z = tc1.x r, w = g
        // The depth the first quad should leave behind, on one side or the other of the 0.4 of the
        // second quad.
        float depth;
    } cases[] = {
        { "ps_1_3\n" TEX0 "texm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, c2", 0.25f * kSg / kSr, 0.25f },
        { "ps_1_3\n" TEX0 "texm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, c2", 0.5f * kSg / kSr, 0.5f },
        { "ps_1_4\ndef c0, 0.125, 0.5, 0, 0\nmov r5, c0\nphase\ntexdepth r5\nmov r0, c2", 0, 0.25f },
        { "ps_1_4\ndef c0, 0.25, 0.5, 0, 0\nmov r5, c0\nphase\ntexdepth r5\nmov r0, c2", 0, 0.5f },
    };
    // Loaded into c2 because the ps_1_4 cases define c0 themselves. It is the colour that stays
    // visible when the second quad is hidden.
    const float front[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    ASSERT_EQ(device_->SetPixelShaderConstantF(2, front, 1), D3D_OK);
    for (const auto& c : cases) {
        // The row (0, 1, 0) in set 2 picks the green of the source texel, which becomes w.
        const float tc[4][4] = { NONE, { c.tc1x, 0, 0, 0 }, { 0, 1, 0, 0 }, NONE };
        IDirect3DVertexShader9* vs = CoordinateShader(tc);
        IDirect3DPixelShader9* ps = Ps(c.ps);
        ASSERT_TRUE(vs && ps) << c.ps;
        // The drawing is spelled out here instead of using DrawCentre, which turns the depth test
        // off and clears the colour alone.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        // ALWAYS makes the first quad write its depth without being tested, so the second quad is
        // the only one whose visibility depends on a comparison.
        device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
        device_->SetFVF(kFvf);
        // The vertices lie at 0.9, not at either expected depth. If the shader's depth were
        // ignored, the second quad at 0.4 would pass in every case and the two cases with 0.25
        // would fail.
        const Vertex v[4] = {
            { -1, 1, 0.9f, kVertexColor, 0, 0 },
            { 1, 1, 0.9f, kVertexColor, 0, 0 },
            { -1, -1, 0.9f, kVertexColor, 0, 0 },
            { 1, -1, 0.9f, kVertexColor, 0, 0 },
        };
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        // The second quad goes through the fixed-function path, so its own depth is what gets
        // compared.
        device_->SetVertexShader(nullptr);
        device_->SetPixelShader(nullptr);
        device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        // Without a texture on stage 0 the second quad keeps its plain green; the source texel
        // would tint it.
        device_->SetTexture(0, nullptr);
        // The half-pixel offset puts the quad's edges between pixel centres, so it covers the
        // whole target.
        Quad(-0.5f, -0.5f, kSize - 0.5f, kSize - 0.5f, 0xFF00FF00, 0.4f);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        // The next case loads t0 from stage 0 again.
        device_->SetTexture(0, source_);
        const uint32_t got = Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2));
        // 0.4 < 0.25 is false, so the first colour stays; 0.4 < 0.5 is true, so green replaces it.
        const uint32_t want = c.depth < 0.4f ? Pack(0.25f, 0.5f, 0.75f) : 0x00FF00u;
        EXPECT_TRUE(Near(got, want)) << c.ps << std::hex << " got " << got << " want " << want;
        vs->Release();
        ps->Release();
    }
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
}

// ---- vertex texture fetch ----

// vs_3_0 texldl reads D3DVERTEXTEXTURESAMPLER0..3, never the pixel stages'
// textures: each vertex sampler holds a float texture of its own colour.
TEST_F(ShaderDraw, VertexShadersFetchFromTheVertexSamplers)
{
    // Bound to all four pixel stages, this white texel gives away a fetch from the wrong set of
    // samplers. White also leaves the colour unchanged when the fixed-function pixel stage
    // multiplies by it.
    IDirect3DTexture9* pixel = nullptr;
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pixel, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(pixel->LockRect(0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = 0xFFFFFFFF;
    pixel->UnlockRect(0);
    for (DWORD i = 0; i < 4; ++i)
        ASSERT_EQ(device_->SetTexture(i, pixel), D3D_OK);
    // 2x1 texels: the left one black, the right one (0.25 (i + 1), 0.5, 1 - 0.25 i).
    IDirect3DTexture9* vertex[4] = {};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(
            device_->CreateTexture(2, 1, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED, &vertex[i], nullptr), D3D_OK);
        ASSERT_EQ(vertex[i]->LockRect(0, &lr, nullptr, 0), D3D_OK);
        // The format stores four floats a texel in the order red, green, blue, alpha, so the array
        // below can be copied as it is. With a single row, Pitch plays no part.
        float* p = static_cast<float*>(lr.pBits);
        // Red rises and blue falls with the sampler number, from (0.25, 0.5, 1) to (1, 0.5, 0.25),
        // so mixed-up samplers are told apart. The black left texel shows a fetch that ignores u.
        const float texels[8] = { 0, 0, 0, 1, 0.25f * float(i + 1), 0.5f, 1.0f - 0.25f * float(i), 1 };
        std::copy(texels, texels + 8, p);
        vertex[i]->UnlockRect(0);
        const DWORD sampler = D3DVERTEXTEXTURESAMPLER0 + DWORD(i);
        ASSERT_EQ(device_->SetTexture(sampler, vertex[i]), D3D_OK);
        ASSERT_EQ(device_->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
        ASSERT_EQ(device_->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
        ASSERT_EQ(device_->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE), D3D_OK);
    }
    // With two texels the centres lie at u = 0.25 and 0.75. The fourth component is the mip level
    // for texldl, since a vertex shader has no neighbouring pixels to derive one from.
    const float at[4] = { 0.75f, 0.5f, 0.0f, 0.0f }; // the right texel, level 0
    ASSERT_EQ(device_->SetVertexShaderConstantF(10, at, 1), D3D_OK);
    for (int i = 0; i < 4; ++i) {
        const std::string s = std::to_string(i);
        // The sampler number appears twice, in the declaration and in the fetch, and both have to
        // name the same one.
        IDirect3DVertexShader9* vs = Vs("vs_3_0\ndcl_position v0\ndcl_2d s" + s
            + "\ndcl_position o0\ndcl_color o1\nmov o0, v0\ntexldl r0, c10, s" + s + "\nmov o1, r0\n");
        ASSERT_NE(vs, nullptr);
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        const uint32_t got = DrawCentre();
        const uint32_t want = Pack(0.25f * float(i + 1), 0.5f, 1.0f - 0.25f * float(i));
        EXPECT_TRUE(Near(got, want)) << "s" << i << std::hex << " got " << got << " want " << want;
        device_->SetVertexShader(nullptr);
        vs->Release();
    }
    // Linear filtering between the two texels.
    ASSERT_EQ(device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
    // u = 0.5 lies midway between the two centres, so each texel weighs one half: black and (0.25,
    // 0.5, 1) give (0.125, 0.25, 0.5).
    const float between[4] = { 0.5f, 0.5f, 0.0f, 0.0f };
    ASSERT_EQ(device_->SetVertexShaderConstantF(10, between, 1), D3D_OK);
    IDirect3DVertexShader9* vs
        = Vs("vs_3_0\ndcl_position v0\ndcl_2d s0\ndcl_position o0\ndcl_color o1\nmov o0, v0\ntexldl o1, c10, s0\n");
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    EXPECT_TRUE(Near(DrawCentre(), Pack(0.125f, 0.25f, 0.5f))) << std::hex << DrawCentre();
    device_->SetVertexShader(nullptr);
    vs->Release();
    for (DWORD i = 0; i < 4; ++i) {
        // Cleared by hand because the shared TearDown resets just stage 0 of the pixel samplers.
        device_->SetTexture(D3DVERTEXTEXTURESAMPLER0 + i, nullptr);
        device_->SetTexture(i, nullptr);
        vertex[i]->Release();
    }
    pixel->Release();
}

// ---- fog behind vertex shaders ----

struct FogCase {
    const char* name;
    const char* ps; // nullptr: the fixed-function pixel stage
    // The modes as D3DFOG values. A table mode other than none is expected to win over the vertex
    // fog.
    DWORD vertexMode, tableMode;
    BOOL enable;
    // 1 means no fog at all, 0 would be the pure fog colour.
    float factor; // the share of the vertex colour that is left
};

class VertexShaderFog : public ShaderDraw, public ::testing::WithParamInterface<FogCase> { };

// The vertex shader writes the colour (0.25, 0.5, 0.75) and oFog 0.25; the fog
// is white. Vertex fog is the shader's oFog whatever FOGVERTEXMODE says; table
// fog (linear from 0 to 1 over the depth 0.5 of the quad) ignores oFog.
TEST_P(VertexShaderFog, BlendsTheFogColour)
{
    const FogCase& c = GetParam();
    SetConstants();
    IDirect3DVertexShader9* vs = Vs(VS11 "def c10, 0.25, 0, 0, 0\nmov oD0, c0\nmov oFog, c10.x");
    // A null shader is a valid choice here, as it selects the fixed-function pixel stage. The
    // check below accepts null just when the case asked for it.
    IDirect3DPixelShader9* ps = c.ps ? Ps(c.ps) : nullptr;
    ASSERT_NE(vs, nullptr);
    ASSERT_TRUE(!c.ps || ps);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGENABLE, c.enable), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGCOLOR, 0xFFFFFFFF), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGSTART, d3d9test::F2DW(0.0f)), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGEND, d3d9test::F2DW(1.0f)), D3D_OK);
    // Set so that the EXP mode has a definite result of its own: over the depth 0.5 it would be e
    // ^ -0.5, about 0.61, well away from the 0.25 the shader writes.
    ASSERT_EQ(device_->SetRenderState(D3DRS_FOGDENSITY, d3d9test::F2DW(1.0f)), D3D_OK);
    const float f = c.factor;
    // What is left of the colour plus white for the rest. With the factor 0.25 the result is
    // (0.8125, 0.875, 0.9375); with 1 the colour is unchanged.
    const uint32_t want = Pack(0.25f * f + 1 - f, 0.5f * f + 1 - f, 0.75f * f + 1 - f);
    const uint32_t got = DrawCentre();
    EXPECT_TRUE(Near(got, want)) << std::hex << "got " << got << " want " << want;
    // Turned off before the shaders are released, so the device is left without fog whatever the
    // case enabled.
    device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vs->Release();
    if (ps)
        ps->Release();
}

// The factors separate the sources: 0.25 is the shader's oFog, 0.5 is linear fog computed from
// depth. The cases with a vertex mode of linear or exp still expect 0.25, so a device that
// computes vertex fog from that mode fails them. In the last case both kinds are requested and the
// table decides.
INSTANTIATE_TEST_SUITE_P(Modes, VertexShaderFog,
    ::testing::Values(FogCase { "fixed_pixel_mode_none", nullptr, D3DFOG_NONE, D3DFOG_NONE, TRUE, 0.25f },
        FogCase { "fixed_pixel_mode_linear", nullptr, D3DFOG_LINEAR, D3DFOG_NONE, TRUE, 0.25f },
        FogCase { "ps11_mode_none", "ps_1_1\nmov r0, v0", D3DFOG_NONE, D3DFOG_NONE, TRUE, 0.25f },
        FogCase { "ps20_mode_exp", "ps_2_0\ndcl v0\nmov oC0, v0", D3DFOG_EXP, D3DFOG_NONE, TRUE, 0.25f },
        FogCase { "fog_off", "ps_2_0\ndcl v0\nmov oC0, v0", D3DFOG_NONE, D3DFOG_NONE, FALSE, 1.0f },
        FogCase { "table_fixed_pixel", nullptr, D3DFOG_NONE, D3DFOG_LINEAR, TRUE, 0.5f },
        FogCase { "table_ps20", "ps_2_0\ndcl v0\nmov oC0, v0", D3DFOG_EXP, D3DFOG_LINEAR, TRUE, 0.5f }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// HLSL with Direct3D 9 register declarations, compiled and drawn against
// the equivalent assembly.
#include <d3d9.h>
#include <d3dx9.h>

#include "../d3d9/gl_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using d3d9test::GLDeviceTest;
using d3d9test::kSize;

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

const char* kHlslVs = "float4x4 WorldViewProj : register(c4);\n"
                      "float4 Tint : register(c1);\n"
                      "struct VO { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD0; };\n"
                      "VO Entry(float4 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0)\n"
                      "{\n"
                      "    VO o;\n"
                      "    o.pos = mul(p, WorldViewProj);\n"
                      "    o.col = c * Tint;\n"
                      "    o.uv = t;\n"
                      "    return o;\n"
                      "}\n";
const char* kAsmVs = "vs_1_1\ndcl_position v0\ndcl_color v1\ndcl_texcoord v2\n"
                     "m4x4 oPos, v0, c4\nmul oD0, v1, c1\nmov oT0, v2\n";
const char* kHlslPs = "sampler S : register(s0);\n"
                      "float4 K : register(c2);\n"
                      "float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR\n"
                      "{\n"
                      "    return tex2D(S, uv) * c + K;\n"
                      "}\n";
const char* kAsmPs = "ps_2_0\ndcl v0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmad r0, r0, v0, c2\nmov oC0, r0\n";

struct Compiled {
    HRESULT hr;
    std::vector<DWORD> code;
    std::string errors;
};

Compiled Compile(const char* src, const char* entry, const char* profile)
{
    Compiled c;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    c.hr = D3DXCompileShader(src, UINT(std::strlen(src)), nullptr, nullptr, entry, profile, 0, &code, &errors, nullptr);
    if (code) {
        c.code.resize(code->GetBufferSize() / 4);
        std::memcpy(c.code.data(), code->GetBufferPointer(), c.code.size() * 4);
        code->Release();
    }
    if (errors) {
        c.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return c;
}

Compiled Assemble(const char* src)
{
    Compiled c;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    c.hr = D3DXAssembleShader(src, UINT(std::strlen(src)), nullptr, nullptr, 0, &code, &errors);
    if (code) {
        c.code.resize(code->GetBufferSize() / 4);
        std::memcpy(c.code.data(), code->GetBufferPointer(), c.code.size() * 4);
        code->Release();
    }
    if (errors)
        errors->Release();
    return c;
}

class Hlsl : public GLDeviceTest {
protected:
    std::vector<uint32_t> Draw(const std::vector<DWORD>& vsCode, const std::vector<DWORD>& psCode)
    {
        IDirect3DVertexShader9* vs = nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(device_->CreateVertexShader(vsCode.data(), &vs), D3D_OK);
        EXPECT_EQ(device_->CreatePixelShader(psCode.data(), &ps), D3D_OK);
        if (!vs || !ps)
            return {};
        const float tint[4] = { 1.0f, 0.5f, 1.0f, 1.0f }, k[4] = { 0.125f, 0.0f, 0.25f, 0.0f };
        const float m[16] = { 0.5f, 0, 0, 0.25f, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
        device_->SetVertexShaderConstantF(1, tint, 1);
        device_->SetVertexShaderConstantF(4, m, 4);
        device_->SetPixelShaderConstantF(2, k, 1);
        IDirect3DTexture9* tex = nullptr;
        EXPECT_EQ(device_->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        tex->LockRect(0, &lr, nullptr, 0);
        static_cast<DWORD*>(lr.pBits)[0] = 0xFF806040;
        static_cast<DWORD*>(lr.pBits)[1] = 0xFF20A0C0;
        tex->UnlockRect(0);
        device_->SetTexture(0, tex);
        device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        const Vertex v[4] = {
            { -1, 1, 0.5f, 0xFFFFFFFF, 0, 0 },
            { 1, 1, 0.5f, 0xFF80FF40, 1, 0 },
            { -1, -1, 0.5f, 0xFFFFFFFF, 0, 1 },
            { 1, -1, 0.5f, 0xFF80FF40, 1, 1 },
        };
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->BeginScene();
        device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetVertexShader(vs);
        device_->SetPixelShader(ps);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        device_->EndScene();
        auto px = ReadBackBuffer();
        device_->SetVertexShader(nullptr);
        device_->SetPixelShader(nullptr);
        device_->SetTexture(0, nullptr);
        tex->Release();
        vs->Release();
        ps->Release();
        return px;
    }
};

TEST_F(Hlsl, DrawsTheSamePixelsAsTheAssembly)
{
    Compiled hv = Compile(kHlslVs, "Entry", "vs_2_0"), hp = Compile(kHlslPs, "main", "ps_2_0");
    ASSERT_EQ(hv.hr, D3D_OK) << hv.errors;
    ASSERT_EQ(hp.hr, D3D_OK) << hp.errors;
    Compiled av = Assemble(kAsmVs), ap = Assemble(kAsmPs);
    ASSERT_EQ(av.hr, D3D_OK);
    ASSERT_EQ(ap.hr, D3D_OK);
    const auto a = Draw(av.code, ap.code);
    const auto h = Draw(hv.code, hp.code);
    ASSERT_EQ(a.size(), size_t(kSize) * kSize);
    ASSERT_EQ(h.size(), a.size());
    // x' = 0.5 x + 0.25: the quad covers 24 .. 55; something textured is there.
    EXPECT_EQ(Rgb(At(a, 10, 32)), 0u);
    EXPECT_NE(Rgb(At(a, 30, 32)), 0u);
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differ += !Near(a[i], h[i], 1);
    EXPECT_EQ(differ, 0);
}

TEST(HlslErrors, LineAndColumnInTheCompilerForm)
{
    const struct {
        const char* src;
        const char* profile;
        const char* where;
    } cases[] = {
        { "float4 main() : COLOR\n{\n    return undefinedThing;\n}\n", "ps_2_0", "memory(3," },
        { "float4 main() : COLOR { return 1; }\n", "ps_9_9", "memory(1,1)" },
        { "float4 Other() : COLOR { return 1; }\n", "ps_2_0", "memory(" },
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.src, "main", c.profile);
        EXPECT_TRUE(FAILED(r.hr)) << c.src;
        EXPECT_TRUE(r.code.empty());
        EXPECT_EQ(r.errors.rfind(c.where, 0), 0u) << r.errors;
        EXPECT_NE(r.errors.find(": error X"), std::string::npos) << r.errors;
    }
}

} // namespace

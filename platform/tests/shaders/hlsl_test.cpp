// HLSL with Direct3D 9 register declarations, compiled and drawn against
// the equivalent assembly.
#include <d3d9.h>
#include <d3dx9.h>

#include "../d3d9/gl_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// The same pixel shader written with Direct3D 10 style texture and sampler
// objects, which the compiler takes under ps_2_0 in its compatibility mode.
TEST_F(Hlsl, TextureObjectsDrawAsTheirSamplers)
{
    const char* ps = "Texture2D Diffuse : register(t0);\n"
                     "SamplerState Point : register(s0);\n"
                     "float4 K : register(c2);\n"
                     "float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR\n"
                     "{\n"
                     "    return Diffuse.Sample(Point, uv) * c + K;\n"
                     "}\n";
    Compiled hv = Compile(kHlslVs, "Entry", "vs_2_0"), hp = Compile(ps, "main", "ps_2_0");
    ASSERT_EQ(hv.hr, D3D_OK) << hv.errors;
    ASSERT_EQ(hp.hr, D3D_OK) << hp.errors;
    Compiled av = Assemble(kAsmVs), ap = Assemble(kAsmPs);
    const auto a = Draw(av.code, ap.code);
    const auto h = Draw(hv.code, hp.code);
    ASSERT_EQ(h.size(), a.size());
    EXPECT_NE(Rgb(At(a, 30, 32)), 0u);
    int differ = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differ += !Near(a[i], h[i], 1);
    EXPECT_EQ(differ, 0);
}

// A video frame's planes through one sampler state: each texture object
// takes a sampler register of its own (Y s0, U s1, V s2, as the textures
// are read), where the application sets the three textures and their state.
// Y differs in each quadrant, U from left to right, V from top to bottom, so
// a plane read from another unit shows in the colours.
TEST_F(Hlsl, OneSamplerStateSamplesThreePlanes)
{
    const char* source = "Texture2D PlaneY : register(t0);\n"
                         "Texture2D PlaneU : register(t1);\n"
                         "Texture2D PlaneV : register(t2);\n"
                         "SamplerState Planes = sampler_state\n"
                         "{\n"
                         "    AddressU = Clamp;\n"
                         "    AddressV = Clamp;\n"
                         "    MinFilter = Linear;\n"
                         "    MagFilter = Linear;\n"
                         "};\n"
                         "struct PixelIn\n"
                         "{\n"
                         "    float4 pos : SV_POSITION;\n"
                         "    float2 uv : TEXCOORD0;\n"
                         "    float4 tint : COLOR0;\n"
                         "};\n"
                         "float4 main(PixelIn i) : SV_TARGET\n"
                         "{\n"
                         "    const float3 bias = { -16.0 / 255.0, -0.5, -0.5 };\n"
                         "    float3 yuv;\n"
                         "    yuv.x = PlaneY.Sample(Planes, i.uv).r;\n"
                         "    yuv.y = PlaneU.Sample(Planes, i.uv).r;\n"
                         "    yuv.z = PlaneV.Sample(Planes, i.uv).r;\n"
                         "    yuv += bias;\n"
                         "    float4 rgb;\n"
                         "    rgb.r = dot(yuv, float3(1.164, 0.0, 1.596));\n"
                         "    rgb.g = dot(yuv, float3(1.164, -0.392, -0.813));\n"
                         "    rgb.b = dot(yuv, float3(1.164, 2.017, 0.0));\n"
                         "    rgb.a = 1.0;\n"
                         "    return rgb * i.tint;\n"
                         "}\n";
    Compiled c = Compile(source, "main", "ps_2_0");
    ASSERT_EQ(c.hr, D3D_OK) << c.errors;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(c.code.data(), &ps), D3D_OK);

    const uint8_t y[2][2] = { { 0x30, 0xA0 }, { 0x70, 0xE0 } }, u[2] = { 0x50, 0xB0 }, v[2] = { 0x60, 0xC0 };
    struct Plane {
        UINT width, height;
        std::vector<uint8_t> texels; // rows top first
    };
    const Plane planes[3] = {
        { 2, 2, { y[0][0], y[0][1], y[1][0], y[1][1] } },
        { 2, 1, { u[0], u[1] } },
        { 1, 2, { v[0], v[1] } },
    };
    IDirect3DTexture9* textures[3] = {};
    for (DWORD k = 0; k < 3; ++k) {
        const Plane& p = planes[k];
        ASSERT_EQ(
            device_->CreateTexture(p.width, p.height, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &textures[k], nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(textures[k]->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT row = 0; row < p.height; ++row)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + row * lr.Pitch, &p.texels[row * p.width], p.width);
        textures[k]->UnlockRect(0);
        device_->SetTexture(k, textures[k]);
        device_->SetSamplerState(k, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device_->SetSamplerState(k, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device_->SetSamplerState(k, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device_->SetSamplerState(k, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    const float e = kSize - 0.5f;
    const d3d9test::RhwTexVertex quad[4] = {
        { -0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0 },
        { e, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0 },
        { -0.5f, e, 0.5f, 1, 0xFFFFFFFF, 0, 1 },
        { e, e, 0.5f, 1, 0xFFFFFFFF, 1, 1 },
    };
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    device_->SetPixelShader(ps);
    device_->SetFVF(d3d9test::kRhwTexFvf);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
    device_->EndScene();
    const std::vector<uint32_t> px = ReadBackBuffer();

    auto channel = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            const float yy = y[row][col] / 255.0f - 16.0f / 255.0f, uu = u[col] / 255.0f - 0.5f,
                        vv = v[row] / 255.0f - 0.5f;
            const uint32_t want = channel(1.164f * yy + 1.596f * vv) << 16
                | channel(1.164f * yy - 0.392f * uu - 0.813f * vv) << 8 | channel(1.164f * yy + 2.017f * uu);
            const uint32_t got = Rgb(At(px, UINT(16 + 32 * col), UINT(16 + 32 * row)));
            EXPECT_TRUE(Near(got, want)) << std::hex << "quadrant " << row << col << ": got " << got << " want "
                                         << want;
        }
    }
    device_->SetPixelShader(nullptr);
    for (DWORD k = 0; k < 3; ++k) {
        device_->SetTexture(k, nullptr);
        textures[k]->Release();
    }
    ps->Release();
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

// Arrays, structs and matrix arrays of constants read the registers their
// declarations name; every register around them holds 1 so that an
// off-by-one read shows.
TEST_F(Hlsl, ConstantArraysAndStructsReadTheirRegisters)
{
    const char* src = "float4 K[3] : register(c3);\n"
                      "struct Pair { float4 a; float4 b; };\n"
                      "Pair P : register(c7);\n"
                      "float4x3 M[2] : register(c10);\n"
                      "float4 main() : COLOR\n"
                      "{\n"
                      "    return K[2] + P.b + float4(mul(float4(1, 0, 0, 0), M[1]), 0);\n"
                      "}\n";
    Compiled c = Compile(src, "main", "ps_2_0");
    ASSERT_EQ(c.hr, D3D_OK) << c.errors;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(c.code.data(), &ps), D3D_OK);
    const float ones[4] = { 1, 1, 1, 1 };
    for (UINT r = 0; r < 20; ++r)
        device_->SetPixelShaderConstantF(r, ones, 1);
    // K[2] = c5, P.b = c8; M[1] is c13-c15, one register a column: its first row is their x.
    const float k2[4] = { 0.125f, 0.125f, 0.125f, 1 }, pb[4] = { 0.25f, 0, 0.5f, 0 };
    const float m0[4] = { 0.25f, 1, 1, 1 }, m1[4] = { 0.5f, 1, 1, 1 }, m2[4] = { 0.125f, 1, 1, 1 };
    device_->SetPixelShaderConstantF(5, k2, 1);
    device_->SetPixelShaderConstantF(8, pb, 1);
    device_->SetPixelShaderConstantF(13, m0, 1);
    device_->SetPixelShaderConstantF(14, m1, 1);
    device_->SetPixelShaderConstantF(15, m2, 1);
    ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    FullQuad(0xFFFFFFFF);
    device_->EndScene();
    const uint32_t got = Rgb(At(ReadBackBuffer(), 10, 10));
    EXPECT_TRUE(Near(got, 0xA0A0C0)) << std::hex << got; // (0.625, 0.625, 0.75)
    device_->SetPixelShader(nullptr);
    ps->Release();
}

// A constant structure's members read their registers whatever their names:
// the GLSL translation changes some (runs of '_' made one, names GLSL keeps
// for itself, names that then meet, many names that become one), and the
// fill of the constants names each member as the GLSL declares it.
TEST_F(Hlsl, ConstantStructMembersOfAnyNameReadTheirRegisters)
{
    std::vector<std::string> oneName; // q_a, q__a, ...: seventeen names of one GLSL name
    for (int k = 1; k <= 17; ++k)
        oneName.push_back("q" + std::string(size_t(k), '_') + "a");
    const struct {
        const char* name;
        std::vector<std::string> members;
        size_t read; // the member returned
    } cases[] = {
        { "a double underscore", { "a__x", "a__b" }, 1 },
        { "names that meet", { "a__b", "a_b" }, 1 },
        { "names that meet, the first read", { "a__b", "a_b" }, 0 },
        { "a name GLSL keeps for itself", { "k", "input" }, 1 },
        { "a name of the translation's own form", { "k", "_m0" }, 1 },
        { "many names of one GLSL name", oneName, 16 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = "struct S {";
        for (const std::string& m : c.members)
            src += " float4 " + m + ";";
        src += " };\nS P : register(c7);\nfloat4 main() : COLOR { return P." + c.members[c.read] + "; }\n";
        const Compiled compiled = Compile(src.c_str(), "main", "ps_2_0");
        ASSERT_EQ(compiled.hr, D3D_OK) << compiled.errors;
        IDirect3DPixelShader9* ps = nullptr;
        ASSERT_EQ(device_->CreatePixelShader(compiled.code.data(), &ps), D3D_OK);
        const float ones[4] = { 1, 1, 1, 1 }, want[4] = { 0.25f, 0.5f, 0.75f, 1 };
        for (UINT r = 0; r < 7 + c.members.size(); ++r)
            device_->SetPixelShaderConstantF(r, ones, 1);
        device_->SetPixelShaderConstantF(UINT(7 + c.read), want, 1);
        ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->BeginScene();
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        FullQuad(0xFFFFFFFF);
        device_->EndScene();
        const uint32_t got = Rgb(At(ReadBackBuffer(), 10, 10));
        EXPECT_TRUE(Near(got, 0x4080BF)) << std::hex << got;
        device_->SetPixelShader(nullptr);
        ps->Release();
    }
}

// Every vertex input semantic reaches the vertex shader from the vertex
// data: a declaration with one element of the semantic beside the position,
// a vertex shader that passes the element on as its colour.
struct SemanticCase {
    const char* name;
    BYTE usage, usageIndex, type;
    std::vector<uint8_t> data; // the element's bytes in every vertex
    const char* semantic;
    const char* scale; // applied to the input in the shader
    uint32_t expected;
};

std::vector<uint8_t> Floats(std::initializer_list<float> v)
{
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
}

class VertexSemantics : public GLDeviceTest, public ::testing::WithParamInterface<SemanticCase> { };

TEST_P(VertexSemantics, BindToTheVertexData)
{
    const SemanticCase& c = GetParam();
    const std::string vsSource = std::string("struct VS_IN { float4 pos : POSITION; float4 x : ") + c.semantic
        + "; };\nstruct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; };\n"
          "VS_OUT main(VS_IN i) { VS_OUT o; o.pos = float4(i.pos.xy, 0.5, 1); o.col = float4((i.x * "
        + c.scale + ").xyz, 1); return o; }\n";
    // The pixel shader's input struct is the vertex shader's output: its POSITION goes unused.
    const char* psSource = "struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; };\n"
                           "float4 main(VS_OUT i) : COLOR { return i.col; }\n";
    Compiled vc = Compile(vsSource.c_str(), "main", "vs_1_1"), pc = Compile(psSource, "main", "ps_1_1");
    ASSERT_EQ(vc.hr, D3D_OK) << vc.errors;
    ASSERT_EQ(pc.hr, D3D_OK) << pc.errors;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(vc.code.data(), &vs), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(pc.code.data(), &ps), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, c.type, D3DDECLMETHOD_DEFAULT, c.usage, c.usageIndex },
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
    const float corners[4][2] = { { -1, 1 }, { 1, 1 }, { -1, -1 }, { 1, -1 } };
    std::vector<uint8_t> vertices;
    for (const auto& xy : corners) {
        const float pos[3] = { xy[0], xy[1], 0.5f };
        vertices.insert(
            vertices.end(), reinterpret_cast<const uint8_t*>(pos), reinterpret_cast<const uint8_t*>(pos + 3));
        vertices.insert(vertices.end(), c.data.begin(), c.data.end());
    }
    const UINT stride = UINT(12 + c.data.size());
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetVertexDeclaration(decl);
    device_->SetVertexShader(vs);
    device_->SetPixelShader(ps);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), stride), D3D_OK);
    device_->EndScene();
    const uint32_t got = Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2));
    EXPECT_TRUE(Near(got, c.expected)) << std::hex << "got " << got << " want " << c.expected;
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    device_->SetVertexDeclaration(nullptr);
    decl->Release();
    vs->Release();
    ps->Release();
}

INSTANTIATE_TEST_SUITE_P(Hlsl, VertexSemantics,
    ::testing::Values(SemanticCase { "normal", D3DDECLUSAGE_NORMAL, 0, D3DDECLTYPE_FLOAT3,
                          Floats({ 0.25f, 0.5f, 0.75f }), "NORMAL", "1", 0x4080C0 },
        SemanticCase { "tangent", D3DDECLUSAGE_TANGENT, 0, D3DDECLTYPE_FLOAT4, Floats({ 0.75f, 0.5f, 0.25f, 1 }),
            "TANGENT", "1", 0xC08040 },
        SemanticCase { "binormal", D3DDECLUSAGE_BINORMAL, 0, D3DDECLTYPE_FLOAT3, Floats({ 0.5f, 0.25f, 1 }), "BINORMAL",
            "1", 0x8040FF },
        SemanticCase { "blendweight", D3DDECLUSAGE_BLENDWEIGHT, 0, D3DDECLTYPE_FLOAT2, Floats({ 1, 0.25f }),
            "BLENDWEIGHT", "1", 0xFF4000 },
        SemanticCase { "blendindices", D3DDECLUSAGE_BLENDINDICES, 0, D3DDECLTYPE_UBYTE4, { 64, 128, 192, 255 },
            "BLENDINDICES", "(1.0 / 255.0)", 0x4080C0 },
        SemanticCase { "color1", D3DDECLUSAGE_COLOR, 1, D3DDECLTYPE_D3DCOLOR, { 0xC0, 0x80, 0x40, 0xFF }, "COLOR1", "1",
            0x4080C0 },
        SemanticCase { "psize", D3DDECLUSAGE_PSIZE, 0, D3DDECLTYPE_FLOAT1, Floats({ 0.5f }), "PSIZE", "1", 0x800000 },
        SemanticCase { "texcoord5", D3DDECLUSAGE_TEXCOORD, 5, D3DDECLTYPE_FLOAT4, Floats({ 0, 1, 0.5f, 1 }),
            "TEXCOORD5", "1", 0x00FF80 }),
    [](const auto& info) { return std::string(info.param.name); });

// Serves "common.hlsl" from memory and counts what it opened and closed.
class MemoryInclude final : public ID3DXInclude {
public:
    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override
    {
        if (std::string(name) != "common.hlsl")
            return E_FAIL;
        lastType = type;
        ++opened;
        *data = text;
        *bytes = UINT(std::strlen(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override
    {
        closed += data == text;
        return S_OK;
    }
    const char* text = "float4 Tint : register(c1);\n#define HALF 0.5\n";
    D3DXINCLUDE_TYPE lastType = D3DXINC_SYSTEM;
    int opened = 0, closed = 0;
};

TEST(HlslPreprocessor, MacrosAndIncludesReachTheCompiler)
{
    auto compile = [](const char* src, const D3DXMACRO* defines, ID3DXInclude* include, std::string* errors) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* messages = nullptr;
        const HRESULT hr = D3DXCompileShader(
            src, UINT(std::strlen(src)), defines, include, "main", "ps_2_0", 0, &code, &messages, nullptr);
        if (messages) {
            *errors = static_cast<const char*>(messages->GetBufferPointer());
            messages->Release();
        }
        if (code)
            code->Release();
        return hr;
    };
    std::string errors;
    const char* scaled = "float4 main() : COLOR { return float4(SCALE, SCALE, SCALE, 1); }\n";
    const D3DXMACRO defines[] = { { "SCALE", "0.5" }, { nullptr, nullptr } };
    EXPECT_EQ(compile(scaled, defines, nullptr, &errors), D3D_OK) << errors;
    EXPECT_TRUE(FAILED(compile(scaled, nullptr, nullptr, &errors))) << "SCALE is undefined without the macro";
    const D3DXMACRO bad[] = { { "TWO WORDS", "1" }, { nullptr, nullptr } };
    EXPECT_TRUE(FAILED(compile(scaled, bad, nullptr, &errors)));
    EXPECT_NE(errors.find("invalid macro"), std::string::npos) << errors;

    MemoryInclude include;
    const char* including = "#include \"common.hlsl\"\nfloat4 main() : COLOR { return Tint * HALF; }\n";
    EXPECT_EQ(compile(including, nullptr, &include, &errors), D3D_OK) << errors;
    EXPECT_EQ(include.opened, 1);
    EXPECT_EQ(include.closed, 1);
    EXPECT_EQ(include.lastType, D3DXINC_LOCAL);
    const char* missing = "float4 Tint;\n#include \"missing.hlsl\"\nfloat4 main() : COLOR { return Tint; }\n";
    EXPECT_TRUE(FAILED(compile(missing, nullptr, &include, &errors)));
    EXPECT_EQ(errors.rfind("memory(2,", 0), 0u) << errors;
}

// Pixel shaders of the forms real programs write, each drawn over the
// fixed-function vertex stage: a full-screen quad of colour 0x4080C0, pixel
// constants c2 = (2, 0, 0, 0) and c3 = (1, 1, 1, 1).
struct PixelFormCase {
    const char* name;
    const char* source;
    const char* profile;
    uint32_t expected;
};

class PixelForms : public GLDeviceTest, public ::testing::WithParamInterface<PixelFormCase> { };

TEST_P(PixelForms, DrawOverTheFixedFunctionStage)
{
    const PixelFormCase& c = GetParam();
    Compiled pc = Compile(c.source, "main", c.profile);
    ASSERT_EQ(pc.hr, D3D_OK) << pc.errors;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(pc.code.data(), &ps), D3D_OK);
    const float two[4] = { 2, 0, 0, 0 }, ones[4] = { 1, 1, 1, 1 };
    device_->SetPixelShaderConstantF(2, two, 1);
    device_->SetPixelShaderConstantF(3, ones, 1);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    device_->SetPixelShader(ps);
    FullQuad(0xFF4080C0);
    device_->EndScene();
    const uint32_t got = Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2));
    EXPECT_TRUE(Near(got, c.expected)) << std::hex << "got " << got << " want " << c.expected;
    device_->SetPixelShader(nullptr);
    ps->Release();
}

INSTANTIATE_TEST_SUITE_P(Hlsl, PixelForms,
    ::testing::Values(PixelFormCase { "centroid_colour",
                          "float4 main(float4 c : COLOR0_centroid) : COLOR { return c; }\n", "ps_2_0", 0x4080C0 },
        PixelFormCase { "centroid_struct_member",
            "struct PS_IN { float4 c : COLOR0_CENTROID; float2 uv : TEXCOORD0_centroid; };\n"
            "float4 main(PS_IN i) : COLOR { return i.c + float4(i.uv, 0, 0); }\n",
            "ps_2_0", 0x4080C0 },
        PixelFormCase { "empty_input_struct",
            "struct VS_INPUT {};\nfloat4 main(VS_INPUT i) : COLOR { return float4(0.25, 0.5, 0.75, 1); }\n", "ps_2_0",
            0x4080BF },
        PixelFormCase { "int_and_bool_constants",
            "int N : register(c2);\nbool B : register(c3);\n"
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    float4 r = float4(N * 0.125, c.y, 0, 1);\n"
            "    if (B)\n        r.z = 1;\n    return r;\n}\n",
            "ps_2_0", 0x4080FF },
        // A scalar cast to a vector or matrix fills every component with it,
        // whether the compiler folds the value or reads it from a register.
        PixelFormCase { "scalar_zero_cast_to_matrix_and_vector",
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    float4x4 m = (float4x4)0;\n"
            "    float4 z = (float4)0;\n    return mul(c, m) + z + float4(0.25, 0.5, 0.75, 1);\n}\n",
            "ps_2_0", 0x4080BF },
        PixelFormCase { "scalar_cast_to_square_matrix",
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    float3x3 m = (float3x3)1.5;\n"
            "    return float4(mul(float3(0.125, 0.0625, 0.0625), m), 1);\n}\n",
            "ps_2_0", 0x606060 },
        // Integer and bool literals, folded into constant matrices at file
        // level and in expressions.
        PixelFormCase { "integer_literals_cast_to_matrices",
            "static const float2x2 Z = (float2x2)0;\nstatic const float4x4 One = (float4x4)1;\n"
            "float4 main(float4 c : COLOR0) : COLOR\n{\n"
            "    float4 r = mul(float4(0.125, 0, 0, 0), One);\n"
            "    r.xy += mul(float2(1, 1), Z);\n"
            "    r += mul(float4(0.0625, 0, 0, 0), (float4x4) -1);\n"
            "    r.z += mul(float3(0.125, 0, 0), (float3x3)true).x;\n"
            "    r.x += mul(float4(0.0625, 0, 0, 0), (half4x4)0x2u).y;\n"
            "    r.w = 1;\n    return r;\n}\n",
            "ps_3_0", 0x301030 },
        // So are constant expressions of integer or bool type: names
        // declared const, groups, members and casts of them.
        PixelFormCase { "integer_constants_cast_to_matrices",
            "static const int I = 1;\nstatic const bool T = true;\nstatic const uint U = 2;\n"
            "static const int2 V = int2(1, 2);\n"
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    const int L = 1;\n"
            "    float4 r = mul(float4(0.0625, 0, 0, 0), (float4x4)I);\n"
            "    r += mul(float4(0.03125, 0, 0, 0), (float4x4)(1 + 1));\n"
            "    r.x += mul(float3(0.0625, 0, 0), (float3x3)T).x;\n"
            "    r.y += mul(float4(0.03125, 0, 0, 0), (float4x4)U).y;\n"
            "    r.z += mul(float2(0.0625, 0), (float2x2)V.x).y;\n"
            "    r += mul(float4(0.0625, 0, 0, 0), (float4x4)(int)L);\n"
            "    r.x += mul(float4(0.125, 0, 0, 0), (float4x4)int(1)).z;\n"
            "    r.w = 1;\n    return r;\n}\n",
            "ps_3_0", 0x604040 },
        // Matrix components read one at a time or a whole row at once, and
        // written through a swizzle, read the right values.
        PixelFormCase { "matrix_components_rows_and_swizzle_writes",
            "float4 main(float4 c : COLOR0) : COLOR\n{\n"
            "    float4x4 m = float4x4(c, float4(0.25, 0.5, 0.75, 1), (float4)0, (float4)0);\n"
            "    float4x4 t = m;\n    t._31_32 = c.zx;\n"
            "    return float4(m._21_22_23_24.z, m._m01, t._31 + t._m20_m21_m22_m23.y - c.x, 1);\n}\n",
            "ps_3_0", 0xBF80C0 },
        PixelFormCase { "register_scalar_cast_to_matrix_and_vector",
            "float4 K : register(c2);\n"
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    float4x4 m = (float4x4)(K.x - 2);\n"
            "    float3x3 t = (float3x3)(K.x * 0.75);\n    float4 z = (float4)(K.y);\n"
            "    return mul(c, m) + z + float4(mul(float3(0.125, 0.0625, 0.0625), t), 1);\n}\n",
            "ps_2_0", 0x606060 }),
    [](const auto& info) { return std::string(info.param.name); });

// A compiled loop of any count ends once the run has spent what straight
// code of the stage's operations bound holds (2,048 statements in a pixel
// shader; Direct3D 9 runs up to 65,535 instructions, the caps'
// MaxPShaderInstructionsExecuted, which on a renderer that draws on the CPU
// holds a draw over the screen for tens of seconds): each pass adds 2^-12 to
// red, so a loop cut there draws red from 8 to 160 (128 to 2,570 passes)
// where one that ran its count would saturate. A loop within the limit runs
// every pass.
TEST_F(Hlsl, LoopsEndOnceTheRunHasSpentItsInstructions)
{
    struct Case {
        const char* name;
        std::string body; // the statements between `float4 r = ...;` and `return r;`
        uint32_t low, high; // the red channel drawn
    };
    // `count` expressions writing `to` at the places 0 to count - 1, each
    // followed by `after`.
    auto writes = [](const std::string& to, int count, const std::string& after) {
        std::string out;
        for (int k = 0; k < count; ++k)
            out += to + "[" + std::to_string(k) + "] = r" + after;
        return out;
    };
    // `count` statements writing each of the members a and b of `to` at
    // the places 0 to count - 1.
    auto members = [](const std::string& to, int count) {
        std::string out;
        for (int k = 0; k < count; ++k)
            out += to + "[" + std::to_string(k) + "].a = r; " + to + "[" + std::to_string(k) + "].b = r; ";
        return out;
    };
    // A loop writing its array parameter at constant places.
    const std::string fill = "void Fill(inout float4 a[32], inout float4 r)\n{\n"
                             "    for (int i = 0; i < int(N); i++) { "
        + writes("a", 32, "; ") + "r.x += T; }\n}\n";
    const Case cases[] = {
        { "a loop within the limit", "for (int i = 0; i < 200; i++) r.x += 1.0 / 256.0;", 198, 200 },
        { "for", "for (int i = 0; i < int(N); i++) { r.x += S; r.y += S; r.z += S; }", 8, 160 },
        { "while", "int i = 0;\nwhile (i < int(N)) { r.x += S; r.y += S; i++; }", 8, 160 },
        { "do while", "float i = 0;\ndo { r.x += S; r.y += S; i += 1; } while (i < N);", 8, 160 },
        { "endless", "for (;;) { r.x += S; r.y += S; if (r.w < 0) break; }", 8, 160 },
        { "nested", "for (int i = 0; i < int(N); i++)\nfor (int j = 0; j < int(N); j++) { r.x += S; r.y += S; }", 8,
            160 },
        { "a long function called in a loop", "for (int i = 0; i < int(N); i++) r = Long(r);", 8, 160 },
        // Each read at the loop's index weighs as straight code's: fewer
        // than 330 passes.
        { "reading constants at the loop's index", "for (int i = 0; i < int(N); i++) r.x += S * K[i % 4].x;", 2,
            20 },
        // What a loop's header, or a condition, runs on every pass counts
        // as the body's statements do: 48 multiplications a pass, fewer
        // than 45 passes.
        { "statements folded into a for's header",
            "for (int i = 0; i < int(N); i++, r.x += S * W) r.y += S;", 0, 3 },
        { "a condition", "for (int i = 0; i < int(N); i++) { if (r.x * W > 2.0) break; r.x += S; }", 0, 3 },
        // An integer division or remainder, done one component at a time,
        // and a function computed as a long series weigh what they cost the
        // renderer that draws on the CPU: fewer than 100 passes (160 to 220
        // when each weighed one).
        { "integer remainders",
            "int4 q = int4(r * 8.0) + 7;\nfor (int i = 0; i < int(N); i++) { q = (q * 3 + i) % 7; r.x += S; }\n"
            "r.z += q.x * 1e-9;",
            1, 6 },
        { "integer divisions",
            "int4 q = int4(r * 8.0) + 7;\nfor (int i = 0; i < int(N); i++) { q = q / (q.yzwx + 2) + 9; r.x += S; }\n"
            "r.z += q.x * 1e-9;",
            1, 6 },
        { "powers", "for (int i = 0; i < int(N); i++) { r.y = pow(r.y + 0.5, 1.5); r.x += S; }", 1, 5 },
        // A product of 4 x 4 matrices is 16 dot products: fewer than 100
        // passes (220 when it weighed one).
        { "matrix products",
            "float4x4 m = float4x4(r, r.yzwx, r.zwxy, r.wxyz);\n"
            "for (int i = 0; i < int(N); i++) { m = mul(m, m * 0.5); r.x += S; }\nr.z += m[0].x * 1e-9;",
            1, 6 },
        // An array written at a computed place and copied whole, or given
        // to a function (copied in, and out again), weighs at each copy
        // what the renderer that draws on the CPU spends moving the
        // registers it holds: a loop copying 32 registers runs 1 to 6
        // passes, each adding 1/64 to red (7 to 17 passes when each
        // register weighed one). A structure's member read or written is
        // no copy of the whole structure.
        { "an array copied whole",
            "float4 a[32];\nfor (int j = 0; j < 32; j++) a[j] = r;\nfloat4 b[32];\n"
            "for (int i = 0; i < int(N); i++) { b = a; b[i & 31] = r; a = b; r.x += T; }\n"
            "r.z += a[int(r.y * 30.0) & 31].x * 1e-9;",
            4, 24 },
        { "an array passed to a function that writes it",
            "float4 a[32];\nfor (int j = 0; j < 32; j++) a[j] = r;\n"
            "for (int i = 0; i < int(N); i++) { Put(a, r, i); r.x += T; }\n"
            "r.z += a[int(r.y * 30.0) & 31].x * 1e-9;",
            4, 24 },
        { "an array given to a function's out parameter",
            "float4 a[32];\nfor (int j = 0; j < 32; j++) a[j] = r;\n"
            "for (int i = 0; i < int(N); i++) { Set(a, a, r, i); r.x += T; }\n"
            "r.z += a[int(r.y * 30.0) & 31].x * 1e-9;",
            4, 24 },
        { "a structure holding an array copied whole",
            "Holder h;\nfor (int j = 0; j < 32; j++) h.a[j] = r;\nHolder g;\n"
            "for (int i = 0; i < int(N); i++) { g = h; g.a[i & 31] = r; h = g; r.x += T; }\n"
            "r.z += h.a[int(r.y * 30.0) & 31].x * 1e-9;",
            4, 24 },
        // So does an element that still is an array, or a structure (about
        // 50 passes when such a copy weighed nothing).
        { "an array's element holding an array copied whole",
            "Holder hs[2];\nfor (int j = 0; j < 32; j++) { hs[0].a[j] = r; hs[1].a[j] = r; }\n"
            "for (int i = 0; i < int(N); i++) { hs[i & 1] = hs[0]; hs[0].a[i & 31] = r; r.x += T; }\n"
            "r.z += hs[1].a[3].x * 1e-9;",
            4, 24 },
        { "an array's structure copied whole",
            "Wide ws[2];\nws[0] = (Wide)0; ws[1] = (Wide)0;\n"
            "for (int i = 0; i < int(N); i++) { ws[i & 1] = ws[0]; ws[0].w5 += r; r.x += T; }\n"
            "r.z += ws[1].w3.x * 1e-9;",
            4, 32 },
        { "an array's row copied whole",
            "float4 t[2][32];\nfor (int j = 0; j < 32; j++) { t[0][j] = r; t[1][j] = r; }\n"
            "for (int i = 0; i < int(N); i++) { t[i & 1] = t[0]; t[0][i & 31] = r; r.x += T; }\n"
            "r.z += t[1][3].x * 1e-9;",
            4, 24 },
        { "an array of matrices copied whole",
            "float4x4 m[8];\nfor (int j = 0; j < 8; j++) m[j] = float4x4(r, r, r, r);\nfloat4x4 n[8];\n"
            "for (int i = 0; i < int(N); i++) { n = m; n[i & 7][0] = r; m = n; r.x += T; }\n"
            "r.z += m[int(r.y * 30.0) & 7][1].x * 1e-9;",
            4, 24 },
        // So does a constant array copied into one written at a computed
        // place, built element by element or copied from the constant
        // (as it is when also read at a computed place): a copy of 16
        // registers runs 1 to 16 passes (about 45 when it weighed its
        // elements' constructors, or nothing).
        { "a constant array built into one copied whole",
            "float4 b[16];\n"
            "for (int i = 0; i < int(N); i++) { b = Table; b[i & 15] = r; r.x += T; "
            "r.y += b[int(r.x * 30.0) & 15].x * 1e-9; }",
            4, 64 },
        { "a constant array copied whole",
            "float4 b[16];\n"
            "for (int i = 0; i < int(N); i++) { b = Table; b[i & 15] = r; r.x += T; "
            "r.y += (b[int(r.x * 30.0) & 15].x + Table[int(r.y * 30.0) & 15].x) * 1e-9; }",
            4, 64 },
        // Each register written at a constant place into an array kept in
        // memory (indexed somewhere at a computed place, of more than 16
        // registers) weighs as much as the driver's compiler spends on it
        // in a loop it unrolls as far as the run's spending lets it: 1 or
        // 2 passes (about 6, and a first full-screen draw of 5 to 6 s, when
        // each weighed as a register of its copy; about 40 when each
        // weighed one).
        { "an array kept in memory written at constant places",
            "float4 a[32];\nfor (int j = 0; j < 32; j++) a[j] = r;\n"
            "for (int i = 0; i < int(N); i++) { " + writes("a", 32, "; ") + "r.x += T; "
            "r.y += a[int(r.x * 30.0) & 31].x * 1e-9; }",
            4, 8 },
        { "writes into an array kept in memory in a loop's header",
            "float4 a[32];\nfor (int j = 0; j < 32; j++) a[j] = r;\n"
            "for (int i = 0; i < int(N); " + writes("a", 32, ", ") + "i++) { r.x += T; "
            "r.y += a[int(r.x * 30.0) & 31].x * 1e-9; }",
            4, 8 },
        { "a structure's array kept in memory written at constant places",
            "Holder h;\nfor (int j = 0; j < 32; j++) h.a[j] = r;\n"
            "for (int i = 0; i < int(N); i++) { " + writes("h.a", 32, "; ") + "r.x += T; "
            "r.y += h.a[int(r.x * 30.0) & 31].x * 1e-9; }",
            4, 8 },
        // So does each write into an array that shares the memory of one
        // indexed at a computed place: a function's array parameter given
        // it, a copy of it (chains of copies too), and each member written
        // of an array of structures (40 passes and 3 to 4 s a full-screen
        // draw when they weighed one).
        { "an array parameter kept in memory written at constant places",
            "float4 t[32];\nfor (int j = 0; j < 32; j++) t[j] = r;\nFill(t, r);\n"
            "r.y += t[int(r.x * 30.0) & 31].x * 1e-9;",
            4, 64 },
        { "a copy of an array kept in memory written at constant places",
            "float4 a[32];\nfor (int j = 0; j < 32; j++) a[j] = r;\nfloat4 b[32] = a;\nfloat4 c[32] = b;\n"
            "for (int i = 0; i < int(N); i++) { " + writes("c", 32, "; ") + "r.x += T; r.y += c[3].x * 1e-9; }\n"
            "a = c;\nr.y += a[int(r.x * 30.0) & 31].x * 1e-9;",
            4, 64 },
        { "an array of structures kept in memory written at its members",
            "Pair p[16];\nfor (int j = 0; j < 16; j++) { p[j].a = r; p[j].b = r; }\n"
            "for (int i = 0; i < int(N); i++) { " + members("p", 16)
                + "r.x += T; r.y += p[int(r.x * 30.0) & 15].a.x * 1e-9; }",
            4, 64 },
        // So does an array of 16 registers: 40 passes each writing its 16
        // registers held every full-screen draw for 1.3 to 3.6 s (a loop of
        // unknown count 4.1 to 4.6 s) when its writes weighed one.
        { "a small array written at constant places",
            "float4 a[16];\nfor (int j = 0; j < 16; j++) a[j] = r;\n"
            "for (int i = 0; i < 40; i++) { " + writes("a", 16, "; ") + "r.x += 1.0 / 256.0; "
            "r.y += a[int(r.x * 30.0) & 15].x * 1e-9; }",
            2, 8 },
        // A small array copied in a loop costs little and runs on.
        { "a small array copied whole",
            "float4 a[2] = { r, r };\nfloat4 b[2];\n"
            "for (int i = 0; i < 40; i++) { b = a; b[i & 1] = r; a = b; r.x += 1.0 / 256.0; }\n"
            "r.z += a[int(r.y * 30.0) & 1].x * 1e-9;",
            39, 40 },
    };
    const float counts[4] = { 1e9f, 0, 0, 0 };
    device_->SetPixelShaderConstantF(0, counts, 1);
    const float ones[16] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    device_->SetPixelShaderConstantF(1, ones, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string("float N : register(c0);\nfloat4 K[4] : register(c1);\n"
                                               "static const float S = 1.0 / 4096.0;\n"
                                               "#define W2 (r.w * r.w)\n#define W8 (W2 * W2 * W2 * W2)\n"
                                               "#define W (W8 * W8 * W8 * W8 * W8 * W8)\n"
                                               "float4 Long(float4 r)\n{\n    r.x += S;\n    r.y *= 0.5;\n"
                                               "    r.y += 0.25;\n    r.z = r.y * r.y;\n    r.z -= 0.0625;\n"
                                               "    return r;\n}\n"
                                               "static const float T = 1.0 / 64.0;\n"
                                               "static const float4 Table[16] = { float4(0, 0, 0, 1), float4(1, 0, 0, 1),\n"
                                               "    float4(2, 0, 0, 1), float4(3, 0, 0, 1), float4(4, 0, 0, 1), float4(5, 0, 0, 1),\n"
                                               "    float4(6, 0, 0, 1), float4(7, 0, 0, 1), float4(8, 0, 0, 1), float4(9, 0, 0, 1),\n"
                                               "    float4(10, 0, 0, 1), float4(11, 0, 0, 1), float4(12, 0, 0, 1),\n"
                                               "    float4(13, 0, 0, 1), float4(14, 0, 0, 1), float4(15, 0, 0, 1) };\n"
                                               "void Put(inout float4 a[32], float4 x, int i) { a[i & 31] = x; }\n"
                                               "void Set(out float4 o[32], float4 a[32], float4 x, int i) { o = a; o[i & 31] = x; }\n"
                                               "struct Holder { float4 a[32]; };\n"
                                               "struct Pair { float4 a, b; };\n"
                                               "struct Wide { float4 w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13,\n"
                                               "    w14, w15, w16, w17, w18, w19, w20, w21, w22, w23, w24, w25, w26, w27, w28,\n"
                                               "    w29, w30, w31; };\n"
                                               + fill + "float4 main() : COLOR\n{\n    float4 r = float4(0, 0, 0, 1);\n")
            + c.body + "\n    return r;\n}\n";
        Compiled pc = Compile(source.c_str(), "main", "ps_3_0");
        ASSERT_EQ(pc.hr, D3D_OK) << pc.errors;
        IDirect3DPixelShader9* ps = nullptr;
        ASSERT_EQ(device_->CreatePixelShader(pc.code.data(), &ps), D3D_OK);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->BeginScene();
        device_->SetPixelShader(ps);
        FullQuad(0xFF4080C0);
        device_->EndScene();
        const uint32_t red = Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)) >> 16;
        EXPECT_GE(red, c.low);
        EXPECT_LE(red, c.high);
        device_->SetPixelShader(nullptr);
        ps->Release();
    }
}

// Version 3 shaders pass TEXCOORD8 to TEXCOORD15 from the vertex to the
// pixel stage, compiled or assembled, in any pairing.
TEST_F(Hlsl, Version3CarriesTexcoordsBeyondSeven)
{
    const char* hlslVs = "struct VO { float4 pos : POSITION; float4 a : TEXCOORD8; float4 b : TEXCOORD15; };\n"
                         "VO main(float4 p : POSITION)\n{\n    VO o;\n    o.pos = float4(p.xy, 0.5, 1);\n"
                         "    o.a = float4(0.25, 0.5, 0, 1);\n    o.b = float4(0, 0, 0.75, 0);\n    return o;\n}\n";
    const char* hlslPs = "float4 main(float4 a : TEXCOORD8, float4 b : TEXCOORD15) : COLOR { return a + b; }\n";
    const char* asmVs = "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord8 o1\ndcl_texcoord15 o2\n"
                        "def c0, 0.25, 0.5, 0, 1\ndef c1, 0, 0, 0.75, 0\nmov o0, v0\nmov o1, c0\nmov o2, c1\n";
    const char* asmPs = "ps_3_0\ndcl_texcoord8 v0\ndcl_texcoord15 v1\nadd oC0, v0, v1\n";
    const Compiled vss[2] = { Compile(hlslVs, "main", "vs_3_0"), Assemble(asmVs) };
    const Compiled pss[2] = { Compile(hlslPs, "main", "ps_3_0"), Assemble(asmPs) };
    for (const Compiled& c : { vss[0], vss[1], pss[0], pss[1] })
        ASSERT_EQ(c.hr, D3D_OK) << c.errors;
    const d3d9test::ColorVertex quad[4] = {
        { -1, 1, 0.5f, 0xFFFFFFFF },
        { 1, 1, 0.5f, 0xFFFFFFFF },
        { -1, -1, 0.5f, 0xFFFFFFFF },
        { 1, -1, 0.5f, 0xFFFFFFFF },
    };
    for (int v = 0; v < 2; ++v) {
        for (int p = 0; p < 2; ++p) {
            IDirect3DVertexShader9* vs = nullptr;
            IDirect3DPixelShader9* ps = nullptr;
            ASSERT_EQ(device_->CreateVertexShader(vss[v].code.data(), &vs), D3D_OK);
            ASSERT_EQ(device_->CreatePixelShader(pss[p].code.data(), &ps), D3D_OK);
            device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            device_->BeginScene();
            device_->SetFVF(d3d9test::kColorFvf);
            device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            device_->SetVertexShader(vs);
            device_->SetPixelShader(ps);
            EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
            device_->EndScene();
            const uint32_t got = Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2));
            EXPECT_TRUE(Near(got, 0x4080BF)) << std::hex << got << " vertex " << v << " pixel " << p;
            device_->SetVertexShader(nullptr);
            device_->SetPixelShader(nullptr);
            vs->Release();
            ps->Release();
        }
    }
}

// Arrays of scalars, vectors and matrices read at an index the shader
// computes take each element from its own registers: they are filled in a
// loop, an element's registers apart; an array read only at numbers (L),
// a line an element.
TEST_F(Hlsl, ConstantArraysReadAtComputedIndices)
{
    const char* src = "float4 Index : register(c0);\n"
                      "float4 K[40] : register(c3);\n"
                      "float W[10] : register(c50);\n"
                      "float4x3 M[5] : register(c70);\n"
                      "float4 L[4] : register(c90);\n"
                      "float4 main() : COLOR\n"
                      "{\n"
                      "    return K[Index.x] + W[Index.y] + float4(mul(float4(1, 0, 0, 0), M[Index.z]), 0)\n"
                      "        + (L[3] - L[1]) + (K[5] - K[4]);\n"
                      "}\n";
    Compiled c = Compile(src, "main", "ps_3_0");
    ASSERT_EQ(c.hr, D3D_OK) << c.errors;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(c.code.data(), &ps), D3D_OK);
    // Every register holds its own number in x, y and z, scaled; the matrices'
    // first row is the x of their three registers.
    for (UINT r = 0; r < 100; ++r) {
        const float v[4] = { float(r) / 512, float(r) / 1024, float(r) / 2048, 0 };
        device_->SetPixelShaderConstantF(r, v, 1);
    }
    const struct {
        int k, w, m;
    } cases[] = { { 0, 0, 0 }, { 39, 9, 4 }, { 17, 3, 2 } };
    for (const auto& t : cases) {
        const float index[4] = { float(t.k), float(t.w), float(t.m), 0 };
        device_->SetPixelShaderConstantF(0, index, 1);
        ASSERT_EQ(device_->SetPixelShader(ps), D3D_OK);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->BeginScene();
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        FullQuad(0xFFFFFFFF);
        device_->EndScene();
        // K[k] = c(3+k); W[w] = c(50+w).x; M[m]'s first row: c(70+3m), c(71+3m), c(72+3m) x;
        // L[3] - L[1] is two registers' step, K[5] - K[4] one.
        const int kr = 3 + t.k, wr = 50 + t.w, mr = 70 + 3 * t.m;
        const float rgb[3] = { float(kr) / 512 + float(wr) / 512 + float(mr) / 512 + 3.0f / 512,
            float(kr) / 1024 + float(wr) / 512 + float(mr + 1) / 512 + 3.0f / 1024,
            float(kr) / 2048 + float(wr) / 512 + float(mr + 2) / 512 + 3.0f / 2048 };
        uint32_t want = 0;
        for (float f : rgb)
            want = want << 8 | uint32_t(std::lround(std::min(f, 1.0f) * 255));
        const uint32_t got = Rgb(At(ReadBackBuffer(), 10, 10));
        EXPECT_TRUE(Near(got, want)) << t.k << " " << t.w << " " << t.m << ": " << std::hex << got << " " << want;
    }
    device_->SetPixelShader(nullptr);
    ps->Release();
}

TEST(HlslErrors, ConstantsTheRegistersCannotHold)
{
    const struct {
        const char* src;
        const char* text;
        const char* profile = "ps_3_0";
    } cases[] = {
        { "int2x2 N : register(c0);\nfloat4 main() : COLOR { return N[0].xyxy; }\n", "int and bool matrices" },
        { "double D : register(c0);\nfloat4 main() : COLOR { return float(D); }\n", "only float, int and bool" },
        { "float4 G[2][2] : register(c0);\nfloat4 main() : COLOR { return G[1][1]; }\n", "one-dimensional" },
        { "float4 F : register(c224);\nfloat4 main() : COLOR { return F; }\n", "beyond the last constant register" },
        { "float4 F : register(c256);\nfloat4 main() : POSITION { return F; }\n", "beyond the last constant register",
            "vs_3_0" },
        { "float4 I[229] : register(c28);\nfloat4 main(float i : TEXCOORD0) : POSITION { return I[int(i)]; }\n",
            "'I[228]' lies beyond the last constant register", "vs_3_0" },
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.src, "main", c.profile);
        EXPECT_TRUE(FAILED(r.hr)) << c.src;
        EXPECT_NE(r.errors.find(c.text), std::string::npos) << c.src << r.errors;
    }
}

} // namespace

// HLSL as D3D9-era programs write it, through D3DXCompileShader: what
// compiles, the register each sampler takes, the container's version, and
// the D3DX-style messages for what cannot be supported.
#include <d3d9.h>
#include <d3dx9.h>

#include "d3dx9/shader/hlsl.h"
#include <names_of_one_hash.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every test starts with the front end's children's whole shared budget of
// processor time: a test that compiles many large sources in the child must
// not leave the tests after it (all in this one process) without it.
class FreshCompilerTime : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { platform::d3dx9::SetCompilerTimeForTesting(2, 16); }
};
const bool kFreshCompilerTime = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshCompilerTime);
    return true;
}();

struct Compiled {
    HRESULT hr;
    std::vector<DWORD> code;
    std::string errors;
    std::string Glsl() const { return code.size() > 8 ? reinterpret_cast<const char*>(code.data() + 8) : ""; }
};

Compiled Compile(const std::string& src, const char* profile, const char* entry = "main")
{
    Compiled c;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    c.hr = D3DXCompileShader(
        src.c_str(), UINT(src.size()), nullptr, nullptr, entry, profile, 0, &code, &errors, nullptr);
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

// Compiles `source` for `profile` in this process and in the child: with a
// `refusal`, no byte code and exactly that message from both; without one,
// byte code from both.
void ExpectRefusedOrCompiled(const std::string& source, const char* profile, const std::string& refusal)
{
    using platform::d3dx9::FrontEndIn;
    for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
        const auto r = platform::d3dx9::CompileHlsl(source, "memory", "main", profile, nullptr, nullptr, where);
        if (!refusal.empty()) {
            EXPECT_TRUE(r.tokens.empty()) << profile << "\n" << source;
            EXPECT_EQ(r.messages, refusal) << profile << "\n" << source;
        } else {
            EXPECT_FALSE(r.tokens.empty()) << profile << "\n" << source << r.messages;
        }
    }
}

const char* const kPixelMain = "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv); }\n";

struct FormCase {
    const char* name;
    std::string source;
    const char* profile;
    std::vector<std::string> glsl; // fragments the GLSL holds
};

class Forms : public ::testing::TestWithParam<FormCase> { };

TEST_P(Forms, Compile)
{
    const FormCase& c = GetParam();
    Compiled r = Compile(c.source, c.profile);
    ASSERT_EQ(r.hr, D3D_OK) << r.errors;
    const std::string g = r.Glsl();
    for (const std::string& f : c.glsl)
        EXPECT_NE(g.find(f), std::string::npos) << f << "\n" << g;
}

INSTANTIATE_TEST_SUITE_P(Hlsl, Forms,
    ::testing::Values(
        // The effect framework's initialisers and texture objects are ignored.
        FormCase { "sampler_state_initialiser",
            std::string(
                "texture DiffuseMap;\nsampler S : register(s2) = sampler_state\n{\n    Texture = <DiffuseMap>;\n"
                "    MinFilter = Linear;\n    AddressU = Wrap;\n};\n")
                + kPixelMain,
            "ps_2_0", { "binding = 2) uniform sampler2D S;" } },
        FormCase { "sampler2D_state_with_parentheses",
            std::string("Texture2D T;\nsampler2D S = sampler_state { Texture = (T); MipFilter = None; };\n")
                + kPixelMain,
            "ps_2_0", { "binding = 0) uniform sampler2D S;" } },
        // An effect file: its techniques and passes are the framework's, the
        // entry point compiles as in a plain source.
        FormCase { "effect_file",
            "uniform float4x4 WVP : WORLDVIEWPROJECTION;\nuniform texture Tex;\n"
            "sampler S = sampler_state { Texture = <Tex>; };\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv); }\n"
            "technique T0 < string Name = \"sky {\"; >\n{\n    pass P0\n    {\n        CullMode = None;\n"
            "        PixelShader = compile ps_2_0 main();\n    }\n}\n"
            "Technique Fallback { pass { PixelShader = NULL; } }\n",
            "ps_2_0", { "binding = 0) uniform sampler2D S;" } },
        // Skinning: a function body indexes within a call's arguments by a
        // member or an element of its own locals (no parameter's array size).
        FormCase { "indices_read_inside_calls",
            "float4x3 Bones[26] : register(c0);\nfloat4x4 VP;\n"
            "struct VS_IN { float4 pos : POSITION; float4 idx : BLENDINDICES; };\n"
            "float4 main(VS_IN input) : POSITION\n{\n    int4 index = D3DCOLORtoUBYTE4(input.idx);\n"
            "    int indices[4] = { index.x, index.y, index.z, index.w };\n"
            "    float3 p = mul(input.pos, Bones[index.x]) + mul(input.pos, Bones[indices[1]]);\n"
            "    p += mul(input.pos, Bones[(int)input.idx.z]) + mul(input.pos, Bones[max(index.w, 0)]);\n"
            "    return mul(float4(p, 1), VP);\n}\n",
            "vs_2_0", {} },
        // A comparison before a call is no template's type: the call's
        // arguments index by locals after `<` and `>` in one statement.
        FormCase { "indices_read_inside_calls_after_comparisons",
            "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
            "    float2 offsets[2] = { float2(0, 0), float2(1, 1) };\n    int k = (int)uv.y;\n"
            "    float d = uv.x;\n    if (d < 0.5 && d > length(offsets[k]))\n        d = 0;\n"
            "    bool inside = uv.x < 0.5 && uv.y > abs(offsets[k].x);\n"
            "    return inside ? d : d > 0 ? 1 : k < 1 && k > max(offsets[k], 0).y;\n}\n",
            "ps_3_0", {} },
        // A call after a block's closing brace, after a comma of an
        // expression (a statement's or a loop's) or inside an initialiser
        // list indexes by locals: no declaration's parameters.
        FormCase { "indices_read_inside_calls_after_blocks_and_commas",
            "struct Tint { float4 c; };\n"
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    float4 k[2] = { c, c };\n    int2 t = 0;\n"
            "    float a = 0, b = max(k[t.x].x, 0);\n    if (c.x > 0) { t = 1; } else { t = 0; }\n"
            "    clip(k[t.x].x);\n    struct Local { float4 d; } l;\n    l.d = c;\n"
            "    t.y = 1, clip(k[t.y].y);\n    Tint u = { max(k[t.x], l.d) }, v = u;\n"
            "    for (int i = 0, j = 1; i < 2; i++, a += max(k[t.x].x, j)) { }\n"
            "    for (t.x = 0, b = min(k[t.x].x, 1); t.x < 1; t.x++) { }\n"
            "    switch (t.x) { case 1: t.y = 0, clip(k[t.y].x); break; default: t.y = 1, clip(k[t.y].y); }\n"
            "    [branch] if (c.y > 0) t.x = 0, clip(k[t.x].z); else t.x = 1, clip(k[t.x].w);\n"
            "    for (int n = 0; n < 2; n++) t.x = n, clip(k[t.x].x);\n"
            "    return v.c * a * b;\n}\n",
            "ps_3_0", {} },
        // A parameter's array size of constants, intrinsics, constructors and casts.
        FormCase { "parameter_array_sizes",
            "static const int Sizes[2] = { 2, 3 };\nstatic const int4 Counts = int4(2, 3, 4, 5);\n"
            "float f(float a[Sizes[0] * Counts.x - max(2, 4) + int(2.5) + (int)true]) { return a[0] + a[1]; }\n"
            "float4 main() : COLOR { float b[3] = { 1, 2, 3 }; return f(b); }\n",
            "ps_2_0", {} },
        // Samplers without a register take the free ones, never a taken one.
        FormCase { "samplers_without_registers",
            "sampler2D A = sampler_state { MinFilter = Point; };\nsampler2D B;\nsampler2D C : register(s0);\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(A, uv) + tex2D(B, uv) + tex2D(C, uv); }\n",
            "ps_2_0",
            { "binding = 1) uniform sampler2D A;", "binding = 2) uniform sampler2D B;",
                "binding = 0) uniform sampler2D C;" } },
        // A plain sampler takes its dimension from the lookups that read it.
        FormCase { "plain_sampler_read_as_cube",
            "uniform sampler Env : register(s1);\nsampler Flat : register(s0);\n"
            "float4 main(float3 d : TEXCOORD0) : COLOR\n{\n    return texCUBE(Env, d) + tex2D(Flat, d.xy);\n}\n",
            "ps_2_0", { "binding = 1) uniform samplerCube Env;", "binding = 0) uniform sampler2D Flat;" } },
        FormCase { "plain_sampler_read_as_volume_and_cube_lod",
            "sampler Vol;\nsampler Sky = sampler_state { MipFilter = Linear; };\n"
            "float4 main(float3 d : TEXCOORD0) : COLOR\n{\n"
            "    return tex3D(Vol, d) + texCUBElod(Sky, float4(d, 0));\n}\n",
            "ps_3_0", { "uniform sampler3D Vol;", "uniform samplerCube Sky;" } },
        // Annotations and strings, with backslashes single, doubled and last.
        FormCase { "annotations_and_strings",
            std::string(
                "string Description = \"C:\\maps\\wood.dds\";\nstring Folder = \"C:\\maps\\\";\n"
                "texture Map < string ResourceName = \"C:\\maps\\\\wood.dds\"; string Dir = \"C:\\\\maps\\\\\"; >;\n"
                "float Power < string UIName = \"Power \\\"p\\\"\"; float UIMin = 0.0; > : register(c1) = 2.0;\n"
                "sampler S < string Tex = \"a\\b.dds\"; > : register(s0);\n")
                + "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv) * Power; }\n",
            "ps_2_0", { "aerolume_pc[1]" } },
        // A single component of a float1 can be written.
        FormCase { "float1_component_writes",
            "float1 K : register(c3);\nstruct O { float1 f : COLOR0; };\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n    float1 a = K;\n    a.x = a.x * 0.5;\n    a.r += uv.x;\n"
            "    O o;\n    o.f.x = a;\n    return float4(a, o.f, 0, float1(1));\n}\n",
            "ps_2_0", {} },
        // A pixel shader input struct shared with the vertex shader: its POSITION is unused.
        FormCase { "pixel_input_with_unused_position",
            "struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD1; };\n"
            "float4 main(VS_OUT i) : COLOR { return i.col * i.uv.y; }\n",
            "ps_2_0", { "aerolume_color0", "aerolume_texcoord1" } },
        FormCase { "vpos_and_vface",
            "float4 main(float2 p : VPOS, float f : VFACE) : COLOR { return float4(p * 0.01, f, 1); }\n", "ps_3_0",
            { "gl_FragCoord.xy - 0.5", "gl_FrontFacing" } },
        FormCase { "empty_input_structs",
            "struct VS_IN { };\nstruct VS_OUT { float4 pos : POSITION; };\n"
            "VS_OUT main(VS_IN i) { VS_OUT o; o.pos = float4(0, 0, 0, 1); return o; }\n",
            "vs_2_0", { "gl_Position" } },
        FormCase {
            "empty_pixel_input", "struct PS_IN { };\nfloat4 main(PS_IN i) : COLOR { return 1; }\n", "ps_2_0", {} },
        // _centroid on an input semantic: the input interpolates at the centroid.
        FormCase { "centroid_inputs",
            "struct PS_IN { float4 col : COLOR0_centroid; float2 uv : TEXCOORD1_CENTROID; float4 p : TEXCOORD2; };\n"
            "float4 main(PS_IN i, float3 n : TEXCOORD3_centroid) : COLOR { return i.col * i.uv.x + i.p + n.x; }\n",
            "ps_3_0",
            { "centroid in vec4 aerolume_color0;", "centroid in vec4 aerolume_texcoord1;",
                "\nin vec4 aerolume_texcoord2;", "centroid in vec4 aerolume_texcoord3;" } },
        FormCase { "centroid_in_ps20", "float4 main(float2 uv : TEXCOORD0_centroid) : COLOR { return uv.xyxy; }\n",
            "ps_2_0", { "centroid in vec4 aerolume_texcoord0;" } },
        // Direct3D 10 style texture and sampler objects, as the compiler's
        // compatibility mode takes them under shader model 2: the texture
        // is sampled on the unit of the sampler object's register.
        FormCase { "texture_and_sampler_objects",
            "Texture2D Diffuse : register(t0);\nSamplerState Linear : register(s3);\n"
            "TextureCube<float4> Sky;\nSamplerState SkySampler : register(s1);\n"
            "float4 main(float2 uv : TEXCOORD0, float3 d : TEXCOORD1) : COLOR\n{\n"
            "    return Diffuse.Sample(Linear, uv) * Sky.Sample(SkySampler, d);\n}\n",
            "ps_2_0", { "binding = 3) uniform sampler2D", "binding = 1) uniform samplerCube" } },
        // A sampler object that samples several textures gives each its
        // own register: the first the object's, the others the lowest that
        // no sampler declares, in the order the code reads them.
        FormCase { "one_sampler_state_for_three_textures",
            "Texture2D Luma : register(t0);\nTexture2D Blue : register(t1);\nTexture2D Red : register(t2);\n"
            "SamplerState Planes = sampler_state { AddressU = Clamp; MinFilter = Linear; };\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
            "    return float4(Luma.Sample(Planes, uv).r, Blue.Sample(Planes, uv).r, Red.Sample(Planes, uv).r, "
            "1);\n}\n",
            "ps_2_0",
            { "binding = 0) uniform sampler2D aerolume_Luma;", "binding = 1) uniform sampler2D aerolume_Blue;",
                "binding = 2) uniform sampler2D aerolume_Red;" } },
        FormCase { "texture_object_through_a_sampler_without_register",
            "namespace Maps { Texture2D Diffuse : register(t0); }\nSamplerState Linear;\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR { return Maps::Diffuse.Sample(Linear, uv); }\n",
            "ps_2_0", { "binding = 0) uniform sampler2D aerolume_Maps_Diffuse;" } },
        FormCase { "shared_sampler_object_around_taken_registers",
            "sampler2D Old : register(s0);\nTextureCube Sky;\nTexture2D Map;\nTexture2D Detail;\n"
            "SamplerState Shared : register(s2);\nSamplerState Own : register(s1);\n"
            "float4 main(float3 d : TEXCOORD0) : COLOR\n{\n"
            "    return Sky.Sample(Shared, d) + Map.Sample(Own, d.xy) + Detail.Sample(Shared, d.yz)\n"
            "        + Map.Sample(Shared, d.zx) + tex2D(Old, d.xy);\n}\n",
            "ps_3_0",
            { "binding = 2) uniform samplerCube aerolume_Sky;", "binding = 1) uniform sampler2D aerolume_Map;",
                "binding = 3) uniform sampler2D aerolume_Detail;", "binding = 4) uniform sampler2D aerolume_Map_1;",
                "binding = 0) uniform sampler2D Old;" } },
        FormCase { "texture_objects_beside_effect_textures",
            "texture OldStyle;\nsampler2D S = sampler_state { Texture = <OldStyle>; };\n"
            "Texture2D T;\nSamplerState P : register(s2);\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv) + T.SampleLevel(P, uv, 0); }\n",
            "ps_3_0", { "binding = 2) uniform sampler2D", "uniform sampler2D S;" } },
        // Vertex shaders have 256 constant registers, pixel shaders 224.
        FormCase { "vertex_constant_c255",
            "float4 Last : register(c255);\nfloat4 main(float4 p : POSITION) : POSITION { return p * Last; }\n",
            "vs_3_0", { "aerolume_vc[255]" } },
        FormCase { "vertex_instance_array_to_c255",
            "float4 InstanceData[228] : register(c20);\n"
            "float4 main(float4 p : POSITION, float i : TEXCOORD0) : POSITION { return p * InstanceData[int(i)]; }\n",
            "vs_3_0",
            { "aerolume_e < 228; ++aerolume_e)\n    aerolume_g0.InstanceData[aerolume_e] = aerolume_vc[20 + "
              "aerolume_e];" } },
        // Arrays of scalars, vectors and matrices fill in a loop, not a line
        // a register (the driver's compiler took 7 s over 220 such lines
        // read at a computed index); each element starts a register.
        FormCase { "array_filled_in_a_loop",
            "float4x3 Bones[20] : register(c10);\nfloat Weights[30] : register(c80);\nint2 Counts[4] : "
            "register(c120);\n"
            "float4 main(float4 p : POSITION, float i : TEXCOORD0) : POSITION\n"
            "{ return float4(mul(p, Bones[int(i)]), Weights[int(i)] * Counts[int(i)].y); }\n",
            "vs_3_0",
            { "aerolume_e < 20; ++aerolume_e)\n", "aerolume_vc[10 + 3 * aerolume_e]",
                "aerolume_vc[12 + 3 * aerolume_e]",
                "aerolume_e < 30; ++aerolume_e)\n    aerolume_g0.Weights[aerolume_e] = aerolume_vc[80 + aerolume_e].x;",
                "aerolume_e < 4; ++aerolume_e)\n    aerolume_g0.Counts[aerolume_e] = ivec2(aerolume_vc[120 + "
                "aerolume_e].xy);" } },
        // An array read only at numbers fills a line an element; a loop
        // starts at a uniform the program leaves zero.
        FormCase { "array_read_at_numbers_fills_a_line_an_element",
            "float4 Lights[3] : register(c4);\nfloat4 Bones[4] : register(c8);\n"
            "float4 main(float4 p : POSITION, float i : TEXCOORD0) : POSITION\n"
            "{ return p * Lights[0] + Lights[2] + Bones[int(i)]; }\n",
            "vs_3_0",
            { "aerolume_g0.Lights[0] = aerolume_vc[4];\n    aerolume_g0.Lights[1] = aerolume_vc[5];\n"
              "    aerolume_g0.Lights[2] = aerolume_vc[6];\n",
                "uniform int aerolume_zero;\n",
                "for (int aerolume_e = aerolume_zero; aerolume_e < 4; ++aerolume_e)\n"
                "    aerolume_g0.Bones[aerolume_e] = aerolume_vc[8 + aerolume_e];" } },
        FormCase { "pixel_constant_c223", "float4 Last : register(c223);\nfloat4 main() : COLOR { return Last; }\n",
            "ps_3_0", { "aerolume_pc[223]" } },
        // An array of empty structures, of any length, fills nothing.
        FormCase { "empty_structure_array",
            "struct Nothing { };\nNothing many[2147483647];\nfloat4 K : register(c5);\n"
            "float4 main() : COLOR { return K; }\n",
            "ps_3_0", { "aerolume_pc[5]" } },
        // int and bool constants read the float registers.
        FormCase { "int_and_bool_constants",
            "int fResolution : register(c2);\nbool Enabled : register(c3);\nint2 Size : register(c4);\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
            "    float4 r = float4(uv * fResolution, Size);\n    if (Enabled) r *= 0.5;\n    return r;\n}\n",
            "ps_3_0", { "int(aerolume_pc[2].x)", "aerolume_pc[3].x != 0.0", "ivec2(aerolume_pc[4].xy)" } },
        // A bool arrives as a uint from the front end; a uint stays a number.
        FormCase { "uint_and_bool_constants",
            "bool B : register(c3);\nuint U : register(c5);\nbool2 On : register(c6);\nuint2 N : register(c7);\n"
            "float4 main() : COLOR { return B ? U : On.x ? N.y : 2; }\n",
            "ps_3_0",
            { "uint((aerolume_pc[3].x != 0.0))", "uint(max(aerolume_pc[5].x, 0.0))",
                "uvec2(notEqual(aerolume_pc[6].xy, vec2(0.0)))", "uvec2(max(aerolume_pc[7].xy, vec2(0.0)))" } },
        // The vertex input semantics bind to their attribute locations.
        FormCase { "vertex_semantics",
            "float4x4 WVP : register(c0);\n"
            "struct VS_IN { float4 pos : POSITION; float3 n : NORMAL; float3 t : TANGENT; float3 b : BINORMAL;\n"
            "    float4 bw : BLENDWEIGHT; float4 bi : BLENDINDICES; float4 col : COLOR0; float4 spec : COLOR1;\n"
            "    float2 uv : TEXCOORD0; };\n"
            "struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; float3 l : TEXCOORD1; float size : PSIZE; };\n"
            "VS_OUT main(VS_IN i)\n{\n    VS_OUT o;\n    o.pos = mul(i.pos, WVP);\n"
            "    o.col = i.col * i.bw + i.bi / 255.0 + i.spec;\n    o.l = float3(dot(i.t, 1), dot(i.b, 1), dot(i.n, "
            "1));\n"
            "    o.size = 1;\n    return o;\n}\n",
            "vs_2_0",
            { "layout(location = 0) in", "layout(location = 1) in", "layout(location = 2) in",
                "layout(location = 3) in", "layout(location = 4) in", "layout(location = 5) in",
                "layout(location = 6) in", "layout(location = 7) in", "layout(location = 15) in" } },
        // The pre-check reads array sizes as operands and operators taking
        // turns and bindings to their closing parenthesis: every form an
        // expression or a binding may take compiles.
        FormCase { "parameter_array_sizes_of_every_form",
            "#define N 4\nstatic const float4 P = float4(1, 2, 3, 4);\n"
            "float Sum(float a[N * 2 - (N)], float b[-(-4)], float c[+4u], float d[0x4], float e[(int)4.0],\n"
            "    float f[int (4)], float g[1 << 2], float h[8 >> 1], float i[1 ? 4 : 2], float j[!0 + 3],\n"
            "    float k[~0 & 4], float l[max(2, 4)], float m[(N == 4) ? 4 : 1], float n[(int)P.w], float o[N/*4*/])\n"
            "{ return a[0] + b[1] + c[2] + d[3] + e[0] + f[1] + g[2] + h[3] + i[0] + j[1] + k[2] + l[3] + m[0] + "
            "n[1] + o[2]; }\n"
            "float4 main(float4 c : COLOR0) : COLOR\n{\n    float a[4] = { c.x, c.y, c.z, c.w };\n"
            "    return Sum(a, a, a, a, a, a, a, a, a, a, a, a, a, a, a);\n}\n",
            "ps_3_0", {} },
        FormCase { "register_bindings_of_every_form",
            "float4 A : register(c0);\nfloat4 B : register( c1 );\nfloat4 C : register(ps, c2);\n"
            "float4 D : register(ps_3_0, c3) : register(vs, c9);\nfloat4 E[2] : register(c4), F : register(c6);\n"
            "float4 G : MYSEMANTIC : register(c7);\nfloat4 H : register(c8) < string UIName = \"h\"; >;\n"
            "float4 J[2] : register(c[10]);\nbool On : register(b0);\nint Count : register(i0);\n"
            "cbuffer Block : register(b1) { float4 K : packoffset(c12); float L : packoffset(c13.x); };\n"
            "sampler2D S0 : register(s0);\nvector<float, 4> V;\nmatrix<float, 4, 4> M;\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n"
            "    return A + B + C + D + E[1] + F + G + H + J[1] + (On ? Count : 0) + K + L + tex2D(S0, uv) + "
            "mul(V, M);\n}\n",
            "ps_3_0", {} }),
    [](const auto& info) { return std::string(info.param.name); });

// Sources of the forms that crash the HLSL front end's parser (a structure
// declaring a variable named by a type keyword, a structure member without
// a name, brackets closed out of order, a parameter's array size that is
// not one expression, a uniform named like an earlier texture or sampler)
// fail with a message before the parser sees them; the program goes on,
// and the next compile works. Other crashes end only the child process the
// front end runs in.
TEST(HlslErrors, FrontEndCrashesAreErrors)
{
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        { "struct VS_OUT { float4 pos : POSITION; float4 col : COLOR0; float2 uv : TEXCOORD1; }int;\n"
          "float4 main(VS_OUT i) : COL",
            "memory(1,1): error X3000: a structure declares a variable named 'int'" },
        // A file-level name that is a type keyword, then a declaration left
        // unfinished.
        { "float4 int;\nfloat x", "memory(1,1): error X3000: a declaration is named 'int', a type" },
        { "static float4 a, int;\nfloat", "memory(1,1): error X3000: a declaration is named 'int', a type" },
        { "float4 b;\ntypedef float4 half;\nfloat x",
            "memory(2,1): error X3000: a declaration is named 'half', a type" },
        // A name no declaration gave yet, read through a member, an index or
        // a call's result in a parameter's array size.
        { "float n(float[z.sa]", "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float n(float p[z[1]]);",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main(float p[z .x] : TEXCOORD0) : COLOR { return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "struct T { float n(float p[z.x]); };",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        // Declared inside a function body too (where a call's arguments
        // index freely).
        { "float4 main() : COLOR { float n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { if (1) { vector<float, 4> n(float p[z[1]]); } return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { Buffer<vector<float, 4> > n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { bool b = 1 < 2; matrix < float , 4 , 4 > n(float p[z * 2]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        // after a structure written as the type, or as a template's type
        // argument, and in a declaration's list (a loop's first statement's
        // too).
        { "float4 main() : COLOR { struct { float4 a; } n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "struct B { float4 b; };\nfloat4 main() : COLOR { class S : B { float4 a; } n(float p[z.x]); return 0; }",
            "memory(2,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { StructuredBuffer<struct { float4 a; }> n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "struct B { float4 b; };\n"
          "float4 main() : COLOR { Texture2D<struct S : B { float4 a; }> n(float p[z.x]); return 0; }",
            "memory(2,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { float m, n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { struct { float4 a; } l = { 1 }, n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { if (1) ; else const vector<float, 4> m[2] = { 1, 2 }, n(float p[z[1]]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { for (int i = 0, n(float p[z.x]); ;) { } return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { int s = 1; switch (s) { default: float m, n(float p[z.x]); } return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { if (1) ; else [loop] while (1) float m, n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { for (int i = 0; i < 2; i++) float m, n(float p[z.x]); return 0; }",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float4 main() : COLOR { const float n(float p[z().x]), m; return 0; }",
            "memory(1,1): error X3000: a call's result is read before its function is declared" },
        { "float m(float z) { return z; }\nfloat n(float p[z.x]);",
            "memory(2,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float n(float p[z().x]);",
            "memory(1,1): error X3000: a call's result is read before its function is declared" },
        // or through an operator, a conditional or an intrinsic's argument.
        { "float n(float[z*sa]", "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float n(float p[z + 1]);",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float n(float p[1 ? z : 2]);",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "float n(float p[max(z, 1)]);",
            "memory(1,1): error X3000: 'z' is not declared before the array size that uses it" },
        { "struct VS_OUT { float4 pos : POSITION; };\nfloat4 mtruct VS_OUT { float4 pos : POSITION; float4 ; }\n",
            "memory(2,1): error X3000: a block opens where no structure" },
        { "struct VS_OUT { float4 pos : POSITION; float4 ; };\n",
            "memory(1,1): error X3000: a structure member has no name" },
        { "struct S { float4 o: OPs pS { float4 pos : POSITION; };\n"
          "float4 mtruct VS_OUT { float4 o: OPs pSITION; uint14 ; }\n",
            "memory(1,1): error X3000: a block opens where no structure, constant buffer or function body "
            "begins" },
        { "struct S { float4 a; struct { float4 b; float4 ; } c; };\n",
            "memory(1,1): error X3000: a structure member has no name" },
        { "struct VS_INPUT {};\nfloat4 main(VS_INPUT i) VS_INPUT {};\n",
            "memory(2,1): error X3000: a block opens where no structure" },
        { "float4 main(float p[ P4: POSITION, float s : COLOR) : COLOR { return p * s; }\n",
            "memory(1,1): error X3000: ':' inside an array size" },
        { "float4 main(float p[ 4, float s : COLOR) : COLOR { return p * s; }\n",
            "memory(1,1): error X3000: ',' inside an array size" },
        { "float4 main(float p[ 4 float s) : COLOR { return p * s; }\nfloat4 f(float4 c) { return c; }",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[ 4 ) : COLOR { return p; }\nfloat4 f(float4 c) { return c; }",
            "memory(1,1): error X3000: ')' closes an open '['" },
        { "float4 main(float4 c : COLOR0, float p[4", "memory(1,1): error X3000: an array size is not closed" },
        { "float4 main(float4 c : COLOR0,\n float p[4 ) : COLOR { return c; }\n",
            "memory(2,1): error X3000: ')' closes an open '['" },
        // A register left open runs on into the next name of the declaration.
        { "float WVP;float4 L:register(c WVP", "memory(1,1): error X3000: 'WVP' is declared again with another type" },
        { "float W;\nfloat4 L : register(vs, c2 W;\n",
            "memory(2,1): error X3000: 'W' is declared again with another type" },
        { "float W;\nfloat4 L : packoffset(c0.x W;\n",
            "memory(2,1): error X3000: 'W' is declared again with another type" },
        // A parameter's array size the parser cannot read as an expression.
        { "float n(float[.]", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[*])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[4 * * 2])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[(.)])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[4+.])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[[4]])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[=])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float n(float x[a.])", "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float[\n.] c : COLOR) : COLOR { return 0; }",
            "memory(2,1): error X3000: an array size is not one expression" },
        // A file-level array size that runs on inside its parentheses.
        { "int P[(c P", "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 a;\nfloat4 P[(1 + c P;\n", "memory(2,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[4 5]) : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[Size(a b)]) : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[(4) N]) : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[4 \\]) : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size holds a character that no expression has" },
        // Characters outside the language reach the parser as "<bad token>".
        { "float4 main(float p[4 $]) : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[\xec\xd5\xcb main(float2 c : CO",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "float4 main(float p[Size(2", "memory(1,1): error X3000: an array size is not closed" },
        // Outside a parameter list, the name after the size is taken for
        // the next variable, the same one again.
        { "float4 b[c b;\nfloat4 main() : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size is not one expression" },
        { "sampler2D S;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR b[at b b[",
            "memory(2,1): error X3000: an array size is not one expression" },
        // The name after a register left open, declared again as it was.
        { "float Inst[]:register Inst[]",
            "memory(1,1): error X3000: 'Inst' is declared again after a register left open" },
        { "float X[2];\nfloat Y : register(c0 X[2];\nfloat4 main() : COLOR { return X[0]; }\n",
            "memory(2,1): error X3000: 'X' is declared again after a register left open" },
        { "float4 X[2] : packoffset X[2];\nfloat4 main() : COLOR { return X[0]; }\n",
            "memory(1,1): error X3000: 'X' is declared again after a register left open" },
        // So it is after a brace or a semicolon, which no size holds.
        { "\nint P[({c P", "memory(2,1): error X3000: an array size is not closed" },
        { "int P[{c P})];\nfloat4 main() : COLOR { return 1; }\n",
            "memory(1,1): error X3000: an array size is not closed" },
        // The preprocessor stops at a stray '#' and says so.
        { "float4 main(float p[4 #]) : COLOR { return 1; }\n",
            "memory(1,1): error X3000: '#' : preprocessor directive cannot be preceded by another token" },
        // A uniform named like a texture or sampler declared before it: as
        // a variable after a function's semantic (where its body belongs),
        // in a list, after an initialiser, in a namespace.
        { "Texture2D Diffuse : register(t0);\nSamplerState Linear : register(s3);\n"
          "float4 main(float2 uv : TEXCOORD0) : COLOR Diffuse.Sample(Linear, uv);\n}\n",
            "memory(3,1): error X3000: 'Diffuse' is declared again with another type" },
        { "SamplerState Linear;\nfloat4 main(float2 uv : TEXCOORD0) Linear;\n",
            "memory(2,1): error X3000: 'Linear' is declared again with another type" },
        { "sampler2D S;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv); }\nuniform float4 a, S;\n",
            "memory(3,1): error X3000: 'S' is declared again with another type" },
        { "struct Holder { sampler2D s; float4 a; };\nHolder H;\nfloat4x4 H[2] : register(c0);\n",
            "memory(3,1): error X3000: 'H' is declared again with another type" },
        { "Texture2D<float4> T;\nfloat4 k = T.Sample(S, 0) * 2 T;\n",
            "memory(2,1): error X3000: 'T' is declared again with another type" },
        { "namespace N { TextureCube T; }\nnamespace N { bool T; }\n",
            "memory(2,1): error X3000: 'T' is declared again with another type" },
        { "typedef sampler2D Sam;\nSam T, U;\nextern float4 U : register(c1) < string name = \"u\"; >;\n",
            "memory(3,1): error X3000: 'U' is declared again with another type" },
        // A uniform named like a type that a structure or typedef declares.
        { "struct VST{};float VST", "memory(1,1): error X3000: 'VST' is declared again with another type" },
        { "class Base { };\nstruct Lit : Base { float4 c; };\nfloat4 Lit[2] : register(c0);\n",
            "memory(3,1): error X3000: 'Lit' is declared again with another type" },
        { "typedef float4 Colour, Tint[2];\nfloat4x4 Tint;\n",
            "memory(2,1): error X3000: 'Tint' is declared again with another type" },
        { "typedef struct { float a; } Pair;\nbool Pair = true;\n",
            "memory(2,1): error X3000: 'Pair' is declared again with another type" },
        { "float b b[", "memory(1,1): error X3000: 'b' is declared again with another type" },
        // The front end keeps the names of types declared in a namespace
        // outside it.
        { "namespace N { struct S { float4 c; }; }\nfloat4 S;\n",
            "memory(2,1): error X3000: 'S' is declared again with another type" },
        { "namespace N { namespace M { typedef float2 Pair; } }\nbool Pair;\n",
            "memory(2,1): error X3000: 'Pair' is declared again with another type" },
        { "float4 K[2] : register(c0);\nfloat4 K[3] : register(c4);\n",
            "memory(2,1): error X3000: 'K' is declared again with another type" },
        // An entry point's parameter without a name, where its definition
        // is (other functions may leave one unnamed).
        { "float4 main(float2 p : VPOS,\n    float : VFACE) : COLOR { return float4(p, 0, 1); }\n",
            "memory(2,1): error X3000: parameter 2 of the entry point 'main' has no name" },
        { "struct PS_IN { float4 c : COLOR0; };\nfloat4 main(float4 c : COLOR0) : COLOR;\n"
          "float4 main(in PS_IN) : COLOR { return 1; }\n",
            "memory(3,1): error X3000: parameter 1 of the entry point 'main' has no name" },
        { "void main(out vector<float, 4> : COLOR0, float4 c[2]) { }\n",
            "memory(1,1): error X3000: parameter 1 of the entry point 'main' has no name" },
        { "float4 main(uniform float4 k : register(c0), float[2]) : COLOR { return k; }\n",
            "memory(1,1): error X3000: parameter 2 of the entry point 'main' has no name" },
        // Intrinsics the front end declares but does not implement, also
        // where the source's own function of the name takes other
        // arguments; `isfinite` of a matrix.
        { "float4 main(float3 p : TEXCOORD0) : COLOR { return noise(p); }\n",
            "memory(1,1): error X3000: the intrinsic 'noise' is not supported" },
        { "uint4 u;\nfloat4 main() : COLOR { return float4(msad4(u.x, u.xy, u)); }\n",
            "memory(2,1): error X3000: the intrinsic 'msad4' is not supported" },
        { "float4 main(float4 c : COLOR0) : COLOR { return CheckAccessFullyMapped(c.x); }\n",
            "memory(1,1): error X3000: the intrinsic 'CheckAccessFullyMapped' is not supported" },
        { "float4 main() : COLOR\n{\n    return GetRenderTargetSampleCount ();\n}\n",
            "memory(3,1): error X3000: the intrinsic 'GetRenderTargetSampleCount' is not supported" },
        { "float noise(float3 p) { return p.x; }\nfloat4 main(float2 p : TEXCOORD0) : COLOR { return noise(p); }\n",
            "memory(1,1): error X3000: the intrinsic 'noise' is not supported" },
        { "float4x4 M;\nfloat4 main() : COLOR { return (float4)isfinite(M)[0]; }\n",
            "memory(2,1): error X3000: 'isfinite' is not supported in a source that uses matrices" },
        { "float2x2 K;\nfloat4 main(float4 c : COLOR0) : COLOR { return any(isfinite(K * c.x)); }\n",
            "memory(2,1): error X3000: 'isfinite' is not supported in a source that uses matrices" },
        // A parameter's qualifier outside a parameter list.
        { "out", "memory(1,1): error X3000: 'out' qualifies only a function's parameters" },
        { "float4 k;\ninout float", "memory(2,1): error X3000: 'inout' qualifies only a function's parameters" },
        { "float4 main() : COLOR { in float4 c; return c; }\n",
            "memory(1,1): error X3000: 'in' qualifies only a function's parameters" },
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.source, "ps_2_0");
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
        EXPECT_TRUE(r.code.empty());
        EXPECT_EQ(r.errors.rfind(c.message, 0), 0u) << c.source << "\n" << r.errors;
    }
    // Comments, preprocessor lines, methods and nested braces are no
    // structure members; a conditional inside an index is no open bracket.
    Compiled fine = Compile(
        "// struct { i++; }\n#define OPEN {\nstruct L { float4 c; float4 Lit() { float4 k; k = c; return k; } };\n"
        "cbuffer Extra : register(b1) { float4 e; };\nstatic const float4 K[2] = { { 1, 2, 3, 4 }, "
        "{ 5, 6, 7, 8 } };\nL light : register(c0);\n"
        "float4 main(float4 c : COLOR0) : COLOR { float4 r = light.c; r++; "
        "return r * c * K[(c.x > 0 ? 1 : 0)].x; }\n",
        "ps_3_0");
    EXPECT_EQ(fine.hr, D3D_OK) << fine.errors;
    // A parameter's array size may cast, call and nest.
    Compiled sized
        = Compile("float Sum(float p[(int)2.5 * min(2, (3))]) { return p[0] + p[3]; }\n"
                  "float4 main(float4 c : COLOR0) : COLOR { float a[4] = { 1, 2, 3, 4 }; return c * Sum(a); }\n",
            "ps_3_0");
    EXPECT_EQ(sized.hr, D3D_OK) << sized.errors;
    // Names used again where that is no redefinition (a local, structure
    // members, another namespace, a variable named like its own type), a
    // name cast in an initialiser, and a prototype before its definition
    // compile.
    Compiled names = Compile("Texture2D T : register(t0);\nSamplerState S : register(s0);\n"
                             "typedef float4 Colour;\nstruct Spare { Colour c; };\nuniform Spare Spare;\n"
                             "struct Light { float4 T; float4 S; };\nLight light;\nnamespace Other { float4 T; }\n"
                             "static const float scale = 2;\n"
                             "float4 tint = (float4) scale, factor = float4(scale, 1, 1, 1);\n"
                             "float4 Lit(float4 c) : COLOR;\nfloat4 Lit(float4 c) : COLOR { return c * light.S; }\n"
                             "float4 main(float2 uv : TEXCOORD0) : COLOR\n{\n    float4 c = Lit(T.Sample(S, uv));\n"
                             "    {\n        float4 T = c * 2, Colour = T;\n        c = Colour;\n    }\n"
                             "    return c * light.T * tint * factor * Other::T;\n}\n",
        "ps_2_0");
    EXPECT_EQ(names.hr, D3D_OK) << names.errors;
    // Other functions may leave a parameter unnamed; `void` names none.
    Compiled unnamed = Compile("float4 Scale(float4 c, float) { return c * 2; }\n"
                               "float4 Scale(float4 c, float s);\nfloat4 main(void) : COLOR { return Scale(1, 0); }\n",
        "ps_2_0");
    EXPECT_EQ(unnamed.hr, D3D_OK) << unnamed.errors;
    // A namespace's closing brace declares nothing: a type keyword may
    // begin the next declaration.
    Compiled spaced = Compile("namespace Palette { float4 Warm; }\nfloat4 Cool : register(c1);\n"
                              "float4 main() : COLOR { return Palette::Warm + Cool; }\n",
        "ps_2_0");
    EXPECT_EQ(spaced.hr, D3D_OK) << spaced.errors;
    // `isfinite` of a vector, in a source without matrices, compiles.
    Compiled finite
        = Compile("float4 main(float4 c : COLOR0) : COLOR { return (float4)isfinite(c / c.x) * c; }\n", "ps_2_0");
    EXPECT_EQ(finite.hr, D3D_OK) << finite.errors;
    // A type declared in a namespace is used by its name alone; a variable
    // of the namespace may take the same name.
    Compiled scoped = Compile("namespace Parts { struct Part { float4 c; }; float4 Part; }\nPart p;\n"
                              "float4 main() : COLOR { return p.c + Parts::Part; }\n",
        "ps_2_0");
    EXPECT_EQ(scoped.hr, D3D_OK) << scoped.errors;
}

// Serves one header from memory and counts what it opened and closed.
class OneHeader final : public ID3DXInclude {
public:
    explicit OneHeader(const char* text)
        : text_(text)
    {
    }
    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR, LPCVOID, LPCVOID* data, UINT* bytes) override
    {
        ++opened;
        *data = text_;
        *bytes = UINT(std::strlen(text_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override
    {
        closed += data == text_;
        return S_OK;
    }
    int opened = 0, closed = 0;

private:
    const char* text_;
};

// The crash forms are looked for in what the parser reads: a form that a
// macro or a header makes is refused (at its line), one in a section the
// preprocessor leaves out is not, and neither are names that conditional
// sections declare each their own way.
TEST(HlslErrors, CrashFormsAfterThePreprocessor)
{
    const char* branches = "#ifdef USE_MAP\nsampler2D Tint;\n"
                           "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Tint, uv); }\n#else\n"
                           "float4 Tint;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return Tint; }\n#endif\n";
    for (const std::string& source : { std::string(branches), "#define USE_MAP\n" + std::string(branches) }) {
        const Compiled r = Compile(source, "ps_2_0");
        EXPECT_EQ(r.hr, D3D_OK) << source << r.errors;
    }
    const Compiled left
        = Compile("#if 0\nstruct S { float4 ; };\n#endif\nfloat4 main() : COLOR { return 1; }\n", "ps_2_0");
    EXPECT_EQ(left.hr, D3D_OK) << left.errors;

    const Compiled macro = Compile(
        "#define STATE(n) SamplerState n\nSTATE(Linear);\nfloat4 Linear;\nfloat4 main() : COLOR { return 1; }\n",
        "ps_2_0");
    EXPECT_EQ(macro.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(macro.errors.rfind("memory(3,1): error X3000: 'Linear' is declared again with another type", 0), 0u)
        << macro.errors;

    OneHeader header("SamplerState Linear;\n");
    const char* source = "float4 a;\n#include \"states.fxh\"\nfloat4 Linear;\nfloat4 main() : COLOR { return a; }\n";
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_EQ(D3DXCompileShader(
                  source, UINT(std::strlen(source)), nullptr, &header, "main", "ps_2_0", 0, &code, &errors, nullptr),
        D3DXERR_INVALIDDATA);
    ASSERT_NE(errors, nullptr);
    const std::string text = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(text.rfind("memory(3,1): error X3000: 'Linear' is declared again with another type", 0), 0u) << text;
    EXPECT_EQ(header.opened, 1);
    EXPECT_EQ(header.closed, 1);
    // A source that compiles opens its header once too.
    const char* fine = "#include \"states.fxh\"\nfloat4 main() : COLOR { return 1; }\n";
    EXPECT_EQ(D3DXCompileShader(
                  fine, UINT(std::strlen(fine)), nullptr, &header, "main", "ps_2_0", 0, &code, nullptr, nullptr),
        D3D_OK);
    ASSERT_NE(code, nullptr);
    code->Release();
    EXPECT_EQ(header.opened, 2);
    EXPECT_EQ(header.closed, 2);
}

// The front end in this process (the fuzz target's way) gives what the
// child process gives, code and messages alike.
TEST(HlslFrontEnd, InThisProcessAsInTheChild)
{
    const struct {
        const char* source;
        const char* profile;
    } cases[] = {
        { "float4x4 WVP : register(c0);\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, WVP); }\n",
            "vs_2_0" },
        { "sampler S;\nfloat4 main(float2 uv : TEXCOORD0_centroid) : COLOR { return tex2D(S, uv); }\n", "ps_3_0" },
        { "float4 main() : COLOR\n{\n    return undefinedThing;\n}\n", "ps_2_0" },
        { "#include \"missing.fxh\"\nfloat4 main() : COLOR { return 1; }\n", "ps_2_0" },
    };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const auto& c : cases) {
        const auto child = CompileHlsl(c.source, "memory", "main", c.profile, nullptr, nullptr, FrontEndIn::Child);
        const auto here = CompileHlsl(c.source, "memory", "main", c.profile, nullptr, nullptr, FrontEndIn::ThisProcess);
        EXPECT_EQ(here.tokens, child.tokens) << c.source;
        EXPECT_EQ(here.messages, child.messages) << c.source;
    }
}

// A bool matrix made at run time from values of another type ends the SPIR-V
// writer with a null dereference (a crash of the process running the front
// end): it is refused with its line, in this process as in the child; bool
// matrices that are constants or copies compile.
TEST(HlslFrontEnd, BoolMatricesMadeFromOtherTypesAreRefusedBeforeTheWriter)
{
    const struct {
        const char* body;
        int line; // of the refusal, 0: compiles
    } cases[] = {
        { "bool2x2 t = v.x > 0;\n", 3 },
        { "bool2x2 t = bool2x2(v.x > 0, 1, 0, 1);\n", 3 },
        { "bool2x2 t = bool2x2(bool2(v.x > 0, 1), bool2(0, 1));\n", 3 },
        { "bool2x2 t = (bool2x2)v;\n", 3 },
        { "float2x2 m = float2x2(v);\nbool2x2 t = m > 0;\n", 4 },
        { "typedef bool2x2 B;\nB t = B(v.x > 0, 1, 0, 1);\n", 4 },
        { "matrix<bool, 2, 2> t = matrix<bool, 2, 2>(v.x > 0, 1, 0, 1);\n", 3 },
        { "bool2x2 t = bool2x2(true, true, false, true);\n", 0 },
        { "bool2x2 t = 0;\nt[0] = v.xy > 0;\n", 0 },
        { "bool2x2 u = 0;\nbool2x2 t = u;\nt._m11 = v.y > 0;\n", 0 },
    };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const auto& c : cases) {
        const std::string source = "float4 main(float4 v : TEXCOORD0) : COLOR\n{\n" + std::string(c.body)
            + "return float4(t[0], t[1]);\n}\n";
        ExpectRefusedOrCompiled(source, "ps_3_0",
            c.line ? std::string("memory(" + std::to_string(c.line)
                + ",1): error X3000: a bool matrix made from values of another type is not supported\n")
                   : std::string());
    }
}

// SPIR-V has no int or uint matrices: the writer dereferenced null on an
// integer matrix added, subtracted, divided, taken modulo, negated, masked or
// shifted, and what it wrote of the rest (`*`, `~`, functions, conversions,
// constants) reached the device as GLSL's missing `imat2` and `umat2`, so
// that every draw failed. Any int or uint matrix is refused with its line,
// in this process as in the child; float matrices of the same forms compile.
TEST(HlslFrontEnd, IntegerMatricesAreRefused)
{
    const char* const forms[] = { "t + t", "t - 1", "t / t", "t % 2", "-t", "t & t", "t | 1", "t ^ t", "t << 1",
        "t >> 1", "t + (int)v.x", "t * t", "2 * t", "~t", "abs(t)", "max(t, t)" };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    auto source = [](const std::string& type, const char* e) {
        return "float4 main(float4 v : TEXCOORD0) : COLOR\n{\n" + type + " t = " + type + "(v);\n" + type + " u = " + e
            + ";\nreturn float4(u[0], u[1]);\n}\n";
    };
    for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
        for (const char* type : { "int2x2", "uint2x2" }) {
            for (const char* e : forms) {
                const auto r = CompileHlsl(source(type, e), "memory", "main", "ps_3_0", nullptr, nullptr, where);
                EXPECT_TRUE(r.tokens.empty()) << type << " " << e;
                EXPECT_EQ(r.messages,
                    "memory(3,1): error X3000: an int or uint matrix is not supported (a float matrix is)\n")
                    << type << " " << e;
            }
        }
        for (const char* code : { "float2x2 u = (int2x2)float2x2(v);", "int2x2 u = { 1, 0, 0, 1 };",
                 "float2x2 u = (float2x2)((int2x2)v.x * 2);" }) {
            const std::string text = "float4 main(float4 v : TEXCOORD0) : COLOR\n{\n" + std::string(code)
                + "\nreturn float4(u[0], u[1]);\n}\n";
            const auto r = CompileHlsl(text, "memory", "main", "ps_3_0", nullptr, nullptr, where);
            EXPECT_TRUE(r.tokens.empty()) << code;
            EXPECT_EQ(
                r.messages, "memory(3,1): error X3000: an int or uint matrix is not supported (a float matrix is)\n")
                << code;
        }
        for (const char* e : forms) {
            if (std::string_view(e).find_first_of("&|^<>%~") != std::string_view::npos)
                continue; // no bitwise operations on floats
            const auto r = CompileHlsl(source("float2x2", e), "memory", "main", "ps_3_0", nullptr, nullptr, where);
            EXPECT_FALSE(r.tokens.empty()) << e << ": " << r.messages;
        }
    }
}

// The SPIR-V writer cannot write a read of several matrix components that
// are not one whole row in order: it wrote the selector's last number in
// their place (`float4(W._41_42_43, 1)` became `vec4(2, 1.0)`) or
// dereferenced null where they were an operand. Such reads are refused with
// their line, in this process as in the child, in both stages; one
// component, one whole row, an assignment to a swizzle and a swizzle in a
// function never called compile.
TEST(HlslFrontEnd, MatrixSwizzleReadsTheWriterCannotWriteAreRefused)
{
    const struct {
        const char* code;
        int line; // of the refusal, 0: compiles
    } cases[] = {
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn float4(W._41_42_43, 1);\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn float4(W._m30_m31_m32, 1);\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat3 t = W._41_42_43;\nreturn float4(t, 1);\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn float4(W._41_42_43 + 1, 1);\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn W._11_22_33_44;\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn W._14_24_34_44;\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn W._44_43_42_41;\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn all(W._m00_m00) ? 1 : 0;\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn (W._m10_m01).x;\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn float4((bool2)W._m10_m01, 0, 1);\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn dot(W._41_42_43, v.xyz);\n}\n", 3 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nhalf4x4 h = W;\n"
          "return float4(max(h._11_12, h._21_22), 0, 1);\n}\n",
            4 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat4x4 t = W;\nt._41_42 = t._43_44;\nreturn t[3];\n}\n", 4 },
        { "void f(out float2 a) { a = 1; }\nfloat4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat4x4 t = W;\n"
          "f(t._41_42);\nreturn t[3];\n}\n",
            5 },
        { "static const float4x4 K = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };\n"
          "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn float4(K._41_42_43, 1);\n}\n",
            4 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn float4(W._41_42_43_44.xyz, W._m00);\n}\n", 0 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn W._m30_m31_m32_m33 + W._41 + W[1];\n}\n", 0 },
        { "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat4x4 t = W;\nt._41_42_43 = v.xyz;\n"
          "t._11_22 = v.xy;\nreturn t[3] + t[0];\n}\n",
            0 },
        { "float3 f() { return W._41_42_43 + 1; }\nfloat4 main(float4 v : TEXCOORD0) : COLOR\n{\nreturn v;\n}\n", 0 },
    };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const auto& c : cases) {
        const std::string source = "float4x4 W;\n" + std::string(c.code);
        for (const char* profile : { "ps_3_0", "vs_3_0" }) {
            std::string code = source;
            if (profile[0] == 'v') {
                const size_t at = code.find("TEXCOORD0) : COLOR");
                code.replace(at, 18, "POSITION) : POSITION");
            }
            ExpectRefusedOrCompiled(code, profile,
                c.line ? std::string("memory(" + std::to_string(c.line + 1)
                    + ",1): error X3000: a swizzle of several matrix components other than one whole row is "
                      "not supported\n")
                       : std::string());
        }
    }
}

// An assignment to several matrix components is split by the parser into
// reads of the value's components typed as floats: where the value is a
// scalar or a structure variable the writer dereferenced null, where it is
// an int or uint vector for an int or uint matrix the optimizer's folding
// did on a constant, and where it is a bool vector the translation assigned
// bools to numbers. Those are refused with their line, in this process as
// in the child; values the components take as they are compile.
TEST(HlslFrontEnd, MatrixComponentAssignmentsFromValuesTheWriterCannotReadAreRefused)
{
    const struct {
        const char* type;
        const char* assignment;
        bool refused;
    } cases[] = {
        { "float2x2", "u._11_21 = f;", true },
        { "float2x2", "u._11_21 = s;", true },
        { "float2x2", "u._11_21 = c;", true },
        { "half2x2", "u._m00_m10 = f;", true },
        { "float2x2", "u._11_21 = v.xy;", false },
        { "float2x2", "u._11_21 = d;", false },
        { "float2x2", "u._11_21 = (bool2)v.xy;", false },
        { "float4x4", "u._41_42_43 = v.xyz;", false },
        { "float2x2", "u._m11 = k;", false },
    };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const auto& c : cases) {
        const std::string source = "struct S { float a; };\nfloat4 main(float4 v : TEXCOORD0) : COLOR\n{\n"
                                   "int k = 1; float f = v.y; int2 d = (int2)v.zw; bool2 c = v.xy > 0; S s; s.a = 1;\n"
            + std::string(c.type) + " u = (" + c.type + ")v.x;\n" + c.assignment
            + "\nreturn float4(u[0][0], u[1][0], u[1][1], 1);\n}\n";
        ExpectRefusedOrCompiled(source, "ps_3_0",
            c.refused ? std::string(
                "memory(6,1): error X3000: an assignment to several matrix components from a value of this type "
                "is not supported\n")
                      : std::string());
    }
}

// The writer has no bitwise operations or shifts on matrices (of floats or
// of any other type, a matrix on either side): it dereferenced null. They
// are refused with their line, in this process as in the child; those of
// vectors and scalars compile.
TEST(HlslFrontEnd, BitwiseOperationsWithMatrixOperandsAreRefused)
{
    const struct {
        const char* statement;
        bool refused;
    } cases[] = {
        { "float2x2 r = m & m;", true },
        { "float2x2 r = m | 1;", true },
        { "float2x2 r = m ^ (int)v.z;", true },
        { "float2x2 r = m << 1;", true },
        { "float2x2 r = m >> (uint)v.z;", true },
        { "float2 t = v.xy << m; float2x2 r = float2x2(t, t);", true },
        { "double4 e = v; float2 t = e << (uint2x3)m; float2x2 r = float2x2(t, t);", true },
        { "float2x2 r = m; r &= m;", true },
        { "float2 t = v.xy & 1; float2x2 r = float2x2(t, t);", false },
        { "int2 t = (int2)v.xy << 2; float2x2 r = float2x2(t, t);", false },
        { "float2x2 r = m % m;", false },
    };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const auto& c : cases) {
        const std::string source = "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat2x2 m = (float2x2)v.x;\n"
            + std::string(c.statement) + "\nreturn float4(r[0], r[1]);\n}\n";
        ExpectRefusedOrCompiled(source, "ps_3_0",
            c.refused ? std::string(
                "memory(4,1): error X3000: a bitwise operation or shift with a matrix operand is not supported\n")
                      : std::string());
    }
}

// A matrix of one column (`float4x1`, `int1x1`) indexed has rows of one
// component that the optimizer and the translation cannot subdivide: a
// write through an index or a component selector ended the front end by
// SIGSEGV in the optimizer, a read failed in the translation. Both are
// refused with their line, in this process as in the child; matrices of one
// row and one-column matrices used whole compile.
TEST(HlslFrontEnd, ElementsOfMatricesOfOneColumnAreRefused)
{
    const struct {
        const char* globals;
        const char* statement;
        bool refused;
    } cases[] = {
        { "float4x1 U; float4 w;", "half4x1 c = U; c[0][0] += w; float4 r = float4(c[0][0], c[1][0], 0, 1);", true },
        { "float4x1 U;", "float4x1 c = U; c[0][0] = v.x; float4 r = c[3][0];", true },
        { "float1x1 U;", "int k = 3; half1x1 c = U; c[0][0] = k; float4 r = float4(c[0][0], 0, 0, 1);", true },
        { "float1x1 U;", "float1x1 c = U; c[0][0] += v.x; float4 r = c[0][0];", true },
        { "float4x1 U;", "float4x1 c = U; c._21 = v.x; float4 r = c._11;", true },
        { "float4x1 U;", "float4 r = U._21;", true },
        { "float4x1 U[2];", "float4 r = U[1][2][0];", true },
        { "float4x4 A; float4x1 B;", "float4 r = float4(mul(A, B)[0], 1, 1, 1);", true },
        { "float1x4 U;", "float1x4 c = U; c[0][1] += v.x; float4 r = c[0];", false },
        { "float4x1 A; float1x4 B;", "float4 r = mul(A, B)[0];", false },
        { "float2x1 B;", "float4 r = float4(mul(v.xy, B), 0, 1, 1);", false },
        { "float4x4 A[2];", "float4 r = A[1][2];", false },
    };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const auto& c : cases) {
        const std::string source = std::string(c.globals) + "\nfloat4 main(float4 v : TEXCOORD0) : COLOR\n{\n"
            + c.statement + "\nreturn r;\n}\n";
        ExpectRefusedOrCompiled(source, "ps_3_0",
            c.refused ? std::string(
                "memory(4,1): error X3000: an element or component of a matrix of one column (such as float4x1) "
                "is not supported\n")
                      : std::string());
    }
}

// The SPIR-V writer stores frexp's exponent through the address of its
// second argument: where that is a constant or a variable of another type
// read through a conversion (`int e`, `bool e`, an int vector's component),
// it ended the front end by SIGSEGV. Such calls are refused with their line,
// in this process as in the child; an exponent that is a float variable, an
// element or a swizzle of one compiles, and so do sincos's out arguments of
// other types.
TEST(HlslFrontEnd, FrexpExponentsWithoutAnAddressOfTheValuesTypeAreRefused)
{
    const std::string frexp
        = "memory(3,1): error X3000: frexp's exponent must be a variable (or an element of one) of the same type as "
          "its value\n";
    const struct {
        const char* statement;
        const std::string& refusal;
    } cases[] = {
        { "int e; float f = frexp(v.x, e); float4 r = f + e;", frexp },
        { "uint e; float f = frexp(v.x, e); float4 r = f + e;", frexp },
        { "bool e; float f = frexp(v.x, e); float4 r = f + e;", frexp },
        { "double e; float f = frexp(v.x, e); float4 r = f + e;", frexp },
        { "int2 e = 0; float f = frexp(v.x, e.x); float4 r = f + e.x;", frexp },
        { "int2 e; float2 f = frexp(v.xy, e); float4 r = f.xyxy + e.xyxy;", frexp },
        { "float f = frexp(v.x, 3.0); float4 r = f;", frexp },
        { "int e; frexp(v.x, e); float4 r = e;", frexp },
        { "float e; float f = frexp(v.x, e); float4 r = f + e;", "" },
        { "float2 e; float2 f = frexp(v.xy, e); float4 r = f.xyxy + e.xyxy;", "" },
        { "float4 e = 0; float2 f = frexp(v.xy, e.zx); float4 r = f.xyxy + e;", "" },
        { "float e[2]; float f = frexp(v.x, e[1]); float4 r = f + e[1];", "" },
        { "half e; float f = frexp(v.x, e); float4 r = f + e;", "" },
        { "int s; int2 c = 0; sincos(v.x, s, c.y); float4 r = s + c.y;", "" },
        { "float2x2 m = 0; float4 r = 0; sincos(v.x, m[1].x, r.w); r.x = m._21;", "" },
    };
    for (const auto& c : cases) {
        const std::string source = std::string("float4 main(float4 v : TEXCOORD0) : COLOR\n{\n") + c.statement
            + "\nreturn r;\n}\n";
        ExpectRefusedOrCompiled(source, "ps_3_0", c.refusal);
    }
}

// A matrix constructor given a matrix among several arguments reaches an
// assertion of the GLSL translation. It is refused with its line before the
// translation, in this process as in the child; a matrix made from one
// matrix, and vectors made from a matrix and more, compile.
TEST(HlslFrontEnd, MatrixConstructorsWithAMatrixAmongSeveralArgumentsAreRefused)
{
    const struct {
        const char* statement;
        bool refused;
    } cases[] = {
        { "float2x3 q = float2x3(1, m, 1);", true },
        { "float2x3 q = float2x3(1, 1, m);", true },
        { "float2x3 q = float2x3(m, 1, 1);", true },
        { "double4x2 d = (double4x2)v.x; half2x3 q = half2x3(1, v.y, d, v.z, 1, v.w);", true },
        { "float2x3 q = float2x3(1, 1, (float4x2)v.x);", true },
        { "float3x2 q = float3x2(1, m, 1);", true },
        { "float2x4 q = float2x4(m, m);", true },
        { "float2x3 q = (float2x3)(float4x4)v.x;", false },
        { "float2x2 q = float2x2(m);", false },
        { "float2x3 q = float2x3(v.xyz, v.xyz);", false },
        { "float3x3 q = float3x3((float3x3)(float4x4)v.x);", false },
    };
    for (const auto& c : cases) {
        const std::string source = "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat2x2 m = (float2x2)v.x;\n"
            + std::string(c.statement) + "\nreturn float4(q[0].xy, q[1].xy) + float4(m[0], m[1]);\n}\n";
        ExpectRefusedOrCompiled(source, "ps_3_0",
            c.refused ? std::string("memory(4,1): error X3000: a matrix constructor with a matrix among several "
                                    "arguments is not supported\n")
                      : std::string());
    }
}

// What the GLSL translation stops on by a failed assertion (a matrix
// constructor with a matrix among several arguments, asfloat of a bool)
// ends only the compile's child, as a crash of the front end does: with the
// refusals that name those forms turned off, the compile fails with a
// message and the calling process goes on. Each compile runs in a forked
// copy of the test, where a translation in the calling process would end
// that copy instead of the test program.
TEST(HlslFrontEnd, FormsThatStopTheTranslationEndOnlyTheChild)
{
    const char* const statements[] = {
        "float2x2 m = (float2x2)v.x; float2x3 q = float2x3(1, m, 1); float4 r = float4(q[0].xy, q[1].xy);",
        "bool2 t = v.xy > 0; float2 u = asfloat(t.x); float4 r = float4(u, u);",
    };
    for (const char* profile : { "ps_3_0", "vs_3_0" }) {
        for (const char* statement : statements) {
            const std::string source = "float4 main(float4 v : TEXCOORD0) : COLOR\n{\n" + std::string(statement)
                + "\nreturn r;\n}\n";
            EXPECT_EXIT(
                {
                    platform::d3dx9::SetTranslationFormChecksForTesting(false);
                    const auto r = platform::d3dx9::CompileHlsl(source, "memory", "main", profile);
                    std::fputs(r.messages.c_str(), stderr);
                    std::_Exit(r.tokens.empty() ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "memory\\(1,1\\): error X3000: the HLSL compiler failed on this source")
                << profile << " " << statement;
        }
    }
}

// The front end writes SPIR-V operations on numbers with bool operands where
// a bool's bits are reinterpreted or a bool is taken modulo in place, and the
// GLSL translation ends its process with a failed assertion on them. They
// are refused with a message before the translation; bools converted,
// compared and combined as bools compile.
TEST(HlslFrontEnd, NumberOperationsOnBoolsAreRefusedBeforeTheTranslation)
{
    const char* const refused[] = { "float2 u = asfloat(t.x);", "float2 u = asfloat(t);", "float2 u = asfloat(t.xy);",
        "bool2 u = t; u %= u;", "bool2 u = t; u %= 1;" };
    const char* const compiled[] = { "float2 u = (float2)t;", "float2 u = t;", "bool2 u = t == t;",
        "bool2 u = t && !t;", "bool2 u = t; u &= u; u |= t; u ^= t;", "float2 u = asfloat((uint2)t);",
        "int2 u = asint(t);", "uint2 u = asuint(t);", "int2 u = t; u %= 2;", "float2 u = t ? 1 : 0;" };
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    auto source = [](const char* e) {
        return "float4 main(float4 v : TEXCOORD0) : COLOR\n{\nbool2 t = v.xy > 0;\n" + std::string(e)
            + "\nreturn float4(u, u);\n}\n";
    };
    for (const char* profile : { "ps_3_0", "vs_3_0" }) {
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            for (const char* e : refused) {
                const auto r = CompileHlsl(source(e), "memory", "main", profile, nullptr, nullptr, where);
                EXPECT_TRUE(r.tokens.empty()) << profile << " " << e;
                EXPECT_EQ(r.messages,
                    "memory(1,1): error X3000: an operation on numbers applied to a bool (such as asfloat of a "
                    "bool, or a bool taken modulo) is not supported\n")
                    << profile << " " << e;
            }
            for (const char* e : compiled) {
                const auto r = CompileHlsl(source(e), "memory", "main", profile, nullptr, nullptr, where);
                EXPECT_FALSE(r.tokens.empty()) << profile << " " << e << ": " << r.messages;
            }
        }
    }
}

// What the calling process reads of a source, of its messages and of the
// GLSL it gets back is read in one pass, however long a run of text is: a
// comment, a run of spaces in a declaration, an #error line of hundreds of
// thousands of characters compile or fail with their message.
TEST(HlslErrors, LongRunsOfTextCompileOrFailWithTheirMessage)
{
    const std::string main = "float4 main(float4 c : COLOR0) : COLOR { return c * k; }\n";
    std::string words;
    for (int i = 0; i < 100000; ++i)
        words += " ab";
    const struct {
        const char* name;
        std::string source;
        const char* message; // null: compiles
    } cases[] = {
        { "comment", "// bool " + std::string(300000, 'a') + "\nstatic const float k = 1;\n" + main, nullptr },
        { "spaces", "static const bool" + std::string(300000, ' ') + "b = true;\nstatic const float k = b;\n" + main,
            nullptr },
        // The front end itself refuses names of more than 1,023 characters.
        { "error line", "#error " + std::string(300000, 'e') + "\n" + main,
            "memory(1,1): error X3000: '' : name too long\nmemory(1,1): error X3000: '#error' : eeee" },
        { "error words", "static const float k = 1;\n#error" + words + "\n" + main,
            "memory(2,1): error X3000: '#error' : ab ab ab" },
    };
    for (const auto& c : cases) {
        const Compiled r = Compile(c.source, "ps_2_0");
        if (!c.message) {
            EXPECT_EQ(r.hr, D3D_OK) << c.name << ": " << r.errors.substr(0, 200);
            EXPECT_FALSE(r.code.empty()) << c.name;
        } else {
            EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.name;
            EXPECT_EQ(r.errors.rfind(c.message, 0), 0u) << c.name << ": " << r.errors.substr(0, 200);
        }
    }
}

// A source of a few lines can make the front end repeat one message tens of
// thousands of times, each quoting a long name (4,096 undeclared names of
// 1,000 characters from 12 levels of doubling macros: 4 MB of messages, 17 MB
// at 14 levels): the compile keeps the first 64 KiB of them, whole lines, and
// says the rest is left out, in this process as from the child.
TEST(HlslErrors, RepeatedMessagesAreKeptWithinABound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    const std::string name(1000, 'a');
    std::string source = "#define N " + name + ";\n#define D0 N N\n";
    for (int i = 1; i < 12; ++i)
        source += "#define D" + std::to_string(i) + " D" + std::to_string(i - 1) + " D" + std::to_string(i - 1) + "\n";
    source += "float4 main() : COLOR { D11 return 1; }\n";
    const std::string first = "error X3000: '" + name + "' : unknown variable\n";
    const std::string last = "memory(1,1): error X3000: more messages follow, left out past 64 KiB\n";
    for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
        const auto r = CompileHlsl(source, "memory", "main", "ps_2_0", nullptr, nullptr, where);
        EXPECT_TRUE(r.tokens.empty());
        EXPECT_LE(r.messages.size(), size_t(64 << 10) + last.size());
        EXPECT_GT(r.messages.size(), size_t(32 << 10));
        EXPECT_EQ(r.messages.rfind("memory(14,", 0), 0u) << r.messages.substr(0, 200);
        EXPECT_LT(r.messages.find(first), 20u) << r.messages.substr(0, 200);
        ASSERT_GE(r.messages.size(), last.size());
        EXPECT_EQ(r.messages.substr(r.messages.size() - last.size()), last);
    }
    // A source with a few messages keeps them all.
    const auto few = CompileHlsl("float4 main() : COLOR { return " + name + "; }\n", "memory", "main", "ps_2_0");
    EXPECT_EQ(few.messages.find("left out"), std::string::npos) << few.messages.substr(0, 200);
    EXPECT_NE(few.messages.find("unknown variable"), std::string::npos) << few.messages.substr(0, 200);
}

// The front end's parser descends once per level of brackets: sources that
// nest blocks or namespaces deeper than any shader does are refused before
// it, in this process as in the child; those that nest as deep as shaders do
// compile.
TEST(HlslFrontEnd, DeepNestingIsRefusedBeforeTheParser)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    auto repeat = [](const char* text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const std::string message
        = "memory(1,1): error X3000: brackets, braces and parentheses nest deeper than 256 levels";
    const std::string deep[] = {
        "float4 main() : COLOR {" + repeat("{", 200000) + repeat("}", 200000) + " return 1; }\n",
        repeat("namespace N {", 200000) + repeat("}", 200000) + "\nfloat4 main() : COLOR { return 1; }\n",
        "float4 main() : COLOR { return " + repeat("(", 200000) + "1" + repeat(")", 200000) + "; }\n",
        // Closed as deep as it opened or not at all.
        "float4 main() : COLOR {" + repeat("{", 200000) + "\n",
    };
    for (const std::string& source : deep)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            const auto r = CompileHlsl(source, "memory", "main", "ps_2_0", nullptr, nullptr, where);
            EXPECT_TRUE(r.tokens.empty());
            EXPECT_EQ(r.messages.rfind(message, 0), 0u) << r.messages;
        }
    const std::string shallow[] = {
        "float4 main() : COLOR {" + repeat("{", 100) + repeat("}", 100) + " return 1; }\n",
        repeat("namespace N {", 50) + "float4 k;" + repeat("}", 50) + "\nfloat4 main() : COLOR { return 1; }\n",
        "float4 main() : COLOR { return " + repeat("(", 200) + "1" + repeat(")", 200) + "; }\n",
    };
    for (const std::string& source : shallow)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            const auto r = CompileHlsl(source, "memory", "main", "ps_2_0", nullptr, nullptr, where);
            EXPECT_FALSE(r.tokens.empty()) << r.messages;
        }
}

// The check before the parser keeps the file-level names it met. A source
// chooses its names, so it can choose names whose hashes share one bucket
// of a hash set: 65,535 of them (a 512 KB source) kept the check busy for
// 37 s, beyond every compile's time, where 65,535 ordinary names take a
// tenth of a second. Names that share a bucket are still told apart: those
// declared are known in a parameter's array size, another is refused.
TEST(HlslFrontEnd, NamesWhoseHashesShareABucketAreToldApart)
{
    // 5,001 names of 64 letters that share one hash, so one bucket whatever the set's size.
    std::vector<std::string> names = testsupport::NamesOfOneHash(
        5001, 4, [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    ASSERT_EQ(std::hash<std::string> {}(names.front()), std::hash<std::string> {}(names.back()));
    const std::string unknown = names.back();
    names.pop_back();
    std::string declarations;
    for (const std::string& name : names)
        declarations += "static const int " + name + " = 2; ";
    declarations += "\n";
    auto using_ = [&](const std::string& size) {
        return declarations + "float f(float v[" + size + "]) { return v[0]; }\n"
            + "float4 main() : COLOR { return 1; }\n";
    };
    std::string why;
    int line = 0;
    for (const std::string& known : { names.front(), names[names.size() / 2], names.back() })
        EXPECT_TRUE(platform::d3dx9::FrontEndTakesSafely(using_(known), "main", &why, &line)) << known << ": " << why;
    EXPECT_FALSE(platform::d3dx9::FrontEndTakesSafely(using_(unknown), "main", &why, &line));
    EXPECT_EQ(why, "'" + unknown + "' is not declared before the array size that uses it");
    EXPECT_EQ(line, 2);
}

// The GLSL translation runs in this process and names each local once, trying
// name_1, name_2, ... until one is free, in a hash set: thousands of locals of
// one name, or of names sharing one hash, cost it work quadratic in their
// number (7,000 locals named x in a 116 KB source took 2.2 s here, outside
// the compiler's processor limit). Past a few locals of one name, and past
// some thousand names, a local goes unnamed; the shader still compiles, and
// the names the translation had to make free stay few.
TEST(HlslFrontEnd, LocalsOfOneNameOrOneHashAreNamedWithinABound)
{
    const std::vector<std::string> hashed = testsupport::NamesOfOneHash(
        1200, 2, [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    ASSERT_EQ(std::hash<std::string> {}(hashed.front()), std::hash<std::string> {}(hashed.back()));
    std::string oneName, oneHash, parameters = "float4 f(";
    for (int i = 0; i < 600; ++i)
        oneName += "{ float4 x = v; r += x; }\n";
    for (size_t i = 0; i < 1100; ++i) // more than the bound, within a vertex shader's operations
        oneHash += "float4 " + hashed[i] + " = v; r += " + hashed[i] + ";\n";
    for (int i = 0; i < 1200; ++i)
        parameters += std::string(i ? ", " : "") + "float4 " + hashed[i];
    parameters += ") { return " + hashed[0] + " + " + hashed[1199] + "; }\n";
    auto shader = [](const std::string& head, const std::string& body, const char* output = "COLOR") {
        return head + "float4 main(float4 v : TEXCOORD0) : " + output + " { float4 r = 0;\n" + body + "return r; }\n";
    };
    std::string call = "r = f(v";
    for (int i = 1; i < 1200; ++i)
        call += ", v";
    call += ");\n";
    const struct {
        const char* name;
        std::string source;
        std::vector<std::string> names; // of them, the GLSL holds no more than `most`
        size_t most;
        const char* profile;
    } cases[] = {
        { "locals named x", shader("", oneName), {}, 16, "ps_3_0" },
        { "locals of one hash", shader("", oneHash, "POSITION"), hashed, 1024, "vs_3_0" },
        { "parameters of one hash", shader(parameters, call), hashed, 1024, "ps_3_0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Compiled r = Compile(c.source, c.profile);
        EXPECT_EQ(r.hr, D3D_OK) << r.errors.substr(0, 400);
        const std::string g = r.Glsl();
        std::set<std::string> held; // the names of the source, and those made from x, that the GLSL holds
        for (size_t i = 0; i < g.size();) {
            if (!std::isalpha(static_cast<unsigned char>(g[i]))) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < g.size() && (std::isalnum(static_cast<unsigned char>(g[end])) || g[end] == '_'))
                ++end;
            const std::string word = g.substr(i, end - i);
            if (c.names.empty() ? word == "x" || word.rfind("x_", 0) == 0
                                : std::find(c.names.begin(), c.names.end(), word) != c.names.end())
                held.insert(word);
            i = end;
        }
        EXPECT_GT(held.size(), c.most / 2);
        EXPECT_LE(held.size(), c.most);
    }
}

// The translation makes each name a GLSL name first (marks made '_', runs of
// '_' made one), so `q_a__b` and `q__a_b` become one name there, which it
// then makes free by trying name_1, name_2, ...: 16,384 variables, or members
// of one structure, named so took it 19 s in this process. Variables, types
// and members alike keep their names only up to a few that become one; the
// shader still compiles.
TEST(HlslFrontEnd, NamesThatBecomeOneInTheTranslationAreNamedWithinABound)
{
    std::vector<std::string> names; // q_a_b_..._k written with one or two '_' before each letter
    for (unsigned bits = 0; bits < 2048; ++bits) {
        std::string n = "q";
        for (int k = 0; k < 11; ++k)
            n += std::string((bits >> k) & 1 ? "__" : "_") + char('a' + k);
        names.push_back(n);
    }
    const std::string one = "q_a_b_c_d_e_f_g_h_i_j_k";
    auto lists = [&](const std::string& type) { // declaration lists within the operators a statement may hold
        std::string s;
        for (size_t i = 0; i < names.size(); ++i)
            s += (i % 1000 ? ", " : i ? ";\n" + type + " " : type + " ") + names[i];
        return s + ";\n";
    };
    std::string types, uses; // a quarter of them: the GLSL of them all is too large a shader
    for (size_t i = 0; i < names.size() / 4; ++i) {
        types += "struct " + names[i] + " { float a" + std::to_string(i) + "; };\n";
        uses += "{ " + names[i] + " s; s.a" + std::to_string(i) + " = v.x; r.x += s.a" + std::to_string(i) + "; }\n";
    }
    auto shader = [](const std::string& head, const std::string& body) {
        return head + "float4 main(float4 v : TEXCOORD0) : COLOR { float4 r = 0;\n" + body + "return r; }\n";
    };
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        { "variables", shader(lists("static float4"), "r += " + names[0] + " + " + names[2047] + ";\n") },
        { "members of one structure",
            shader("struct T {\n" + lists("float4") + "};\nstatic T t;\n",
                "t." + names[2047] + " = v; r += t." + names[0] + " + t." + names[2047] + ";\n") },
        { "types", shader(types, uses) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Compiled r = Compile(c.source, "ps_3_0");
        ASSERT_EQ(r.hr, D3D_OK) << r.errors.substr(0, 400);
        const std::string g = r.Glsl();
        std::set<std::string> held; // the names the GLSL makes of that one
        for (size_t at = g.find(one); at != std::string::npos; at = g.find(one, at + 1)) {
            size_t end = at + one.size();
            while (end < g.size() && (std::isalnum(static_cast<unsigned char>(g[end])) || g[end] == '_'))
                ++end;
            held.insert(g.substr(at, end - at));
        }
        EXPECT_GE(held.size(), 1u);
        EXPECT_LE(held.size(), 16u);
    }
}

// A front end's child that stops answering (stopped, or waiting on a lock
// another thread held at the fork: no processor time, so its processor limit
// never ends it) is ended after the wait, and the compile fails with a
// message; the next compile works.
TEST(HlslFrontEnd, AChildThatStopsAnsweringIsEnded)
{
    // Calls that double at every level: half a second of the child's work.
    std::string source = "float f9(float x) { return sin(x); }\n";
    for (int i = 8; i >= 0; --i)
        source += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i + 1) + "(x) + f"
            + std::to_string(i + 1) + "(x * 2); }\n";
    source += "float4 main(float4 c : COLOR0) : COLOR { return f0(c.x); }\n";
    // Stops the first child this thread starts.
    const std::string children = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/children";
    std::atomic<bool> done { false };
    std::atomic<int> stopped { 0 };
    std::thread watcher([&] {
        while (!done && !stopped) {
            std::ifstream list(children);
            int pid = 0;
            if (list >> pid && pid > 0 && kill(pid, SIGSTOP) == 0)
                stopped = pid;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    platform::d3dx9::SetFrontEndWaitForTesting(1000);
    const auto start = std::chrono::steady_clock::now();
    const Compiled r = Compile(source, "ps_3_0");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    watcher.join();
    platform::d3dx9::SetFrontEndWaitForTesting(60000);
    ASSERT_NE(stopped, 0) << "the child ended before it could be stopped";
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(r.errors.find("the HLSL compiler did not answer within 1 seconds"), std::string::npos) << r.errors;
    EXPECT_LT(seconds, 30.0);
    EXPECT_NE(kill(stopped, 0), 0) << "the stopped child is gone";
    EXPECT_EQ(Compile("float4 main() : COLOR { return 1; }\n", "ps_2_0").hr, D3D_OK);
}

// Compiles `source` with the front end in its child and in this process
// (unless `inThisProcess` is false): it compiles when `message` is empty, and
// is refused with `message` otherwise.
void ExpectCompilesInBoth(const std::string& name, const std::string& source, const std::string& message,
    const char* profile = "ps_3_0", bool inThisProcess = true)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const FrontEndIn where : { FrontEndIn::Child, FrontEndIn::ThisProcess }) {
        if (where == FrontEndIn::ThisProcess && !inThisProcess)
            continue;
        const auto r = CompileHlsl(source, "memory", "main", profile, nullptr, nullptr, where);
        if (message.empty()) {
            EXPECT_FALSE(r.tokens.empty()) << name << ": " << r.messages;
        } else {
            EXPECT_TRUE(r.tokens.empty()) << name;
            EXPECT_EQ(r.messages, message) << name;
        }
    }
}

// A header that includes itself twice opens twice as many at every level of
// the preprocessor's include depth: the compile stops after a bounded number
// of openings with a message, in this process as in the child, however the
// application's handler answers.
TEST(HlslFrontEnd, IncludesThatMultiplyAreBounded)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
        OneHeader twice("#include \"self.h\"\n#include \"self.h\"\nstatic const float k = 1;\n");
        const std::string source = "#include \"self.h\"\nfloat4 main() : COLOR { return 1; }\n";
        const auto r = CompileHlsl(source, "memory", "main", "ps_2_0", nullptr, &twice, where);
        EXPECT_TRUE(r.tokens.empty());
        EXPECT_NE(r.messages.find("more than 256 #include files"), std::string::npos) << r.messages.substr(0, 300);
        EXPECT_LE(twice.opened, 257);
        EXPECT_EQ(twice.closed, twice.opened);
    }
}

// The front end and its optimiser work on the stack once per operator of an
// expression and per nested statement (an `else if` chain nests too), and so
// does the GLSL writer; the optimiser
// expands calls of the source's own functions into their callers. Sources
// far beyond what shaders write are refused before the parser, in this
// process as in the child; sources within the bounds compile.
TEST(HlslFrontEnd, LongChainsAndDeepStatementsAreRefusedBeforeTheParser)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    auto body = [](const std::string& statements) {
        return "float4 main(float4 c : COLOR0) : COLOR { float a = c.x; " + statements + " return a; }\n";
    };
    // f0 calls f1 twice, f1 calls f2 twice...: 2^(levels+1) - 2 calls expanded
    // (the leaves' one multiplication keeps the operations of 128 within
    // the bound).
    auto callTree = [](int levels) {
        std::string src = "float f" + std::to_string(levels) + "(float x) { return x * x; }\n";
        for (int i = levels - 1; i >= 0; --i)
            src += "float f" + std::to_string(i) + "(float x) { return f" + std::to_string(i + 1) + "(x) + f"
                + std::to_string(i + 1) + "(x * 2); }\n";
        return src + "float4 main(float4 c : COLOR0) : COLOR { return f0(c.x); }\n";
    };
    auto callChain = [](int length) {
        std::string src = "float g" + std::to_string(length) + "(float x) { return sin(x); }\n";
        for (int i = length - 1; i >= 0; --i)
            src += "float g" + std::to_string(i) + "(float x) { return g" + std::to_string(i + 1) + "(x) * 2; }\n";
        return src + "float4 main(float4 c : COLOR0) : COLOR { return g0(c.x); }\n";
    };
    const std::string operators = "memory(1,1): error X3000: a statement holds more than 2048 operators";
    const std::string nesting = "memory(1,1): error X3000: statements nest deeper than 64 levels";
    const struct {
        const char* name;
        std::string source;
        std::string message;
    } refused[] = {
        { "sums", body("a = a" + repeat(" + a", 100000) + ";"), operators },
        { "products", body("a = a" + repeat(" * a", 100000) + ";"), operators },
        { "conditionals", body("a = " + repeat("a ? a : ", 100000) + "a;"), operators },
        { "negations", body("a = " + repeat("- ", 100000) + "a;"), operators },
        { "increments", body(repeat("++", 100000) + "a;"), operators },
        { "casts", body("a = " + repeat("(float)", 100000) + "a;"), operators },
        { "assignments", body("a" + repeat(" = a", 100000) + ";"), operators },
        { "sequence", body("a = (a" + repeat(", a", 100000) + ");"), operators },
        { "swizzles", body("c = c" + repeat(".xyzw", 100000) + ";"), operators },
        { "loops", body(repeat("while (a > 0) ", 1000) + "a = 1;"), nesting },
        { "conditions", body(repeat("if (a > 0) ", 10000) + "a = 1;"), nesting },
        { "else if chain", body("if (a > 0) { a = 1; }" + repeat(" else if (a > 0) { a = 1; }", 10000)), nesting },
        { "do loops", body(repeat("do ", 1000) + "a = 1;" + repeat(" while (a > 0);", 1000)), nesting },
        { "braced loops", body(repeat("for (;a > 0;) { ", 200) + "a = 1;" + repeat(" }", 200)), nesting },
        { "statements", body(repeat("a = a + 1; ", 100000)),
            "memory(1,1): error X3000: the source holds more than 65536 names, numbers and marks" },
        { "call tree", callTree(12),
            "memory(11,1): error X3000: the calls of 'f2' expand to more than 1024 calls of the source's functions" },
        { "call chain", callChain(6000),
            "memory(1026,1): error X3000: the calls of 'g4975' expand to more than 1024 calls of the source's "
            "functions" },
    };
    for (const auto& c : refused)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            const auto r = CompileHlsl(c.source, "memory", "main", "ps_3_0", nullptr, nullptr, where);
            EXPECT_TRUE(r.tokens.empty()) << c.name;
            EXPECT_EQ(r.messages.rfind(c.message, 0), 0u) << c.name << ": " << r.messages.substr(0, 300);
        }
    const struct {
        const char* name;
        std::string source;
    } taken[] = {
        { "sums", body("a = a" + repeat(" + a", 1000) + ";") },
        { "table", "static const float t[3000] = { " + repeat("-1, ", 2999) + "-1 };\n" + body("a = t[a];") },
        // 60 levels, 10 of them loops (the most a shader may hold).
        { "loops", body(repeat("if (a > 1) ", 50) + repeat("while (a > 0) ", 10) + "a = 1;") },
        { "else if chain", body("if (a > 0) { a = 1; }" + repeat(" else if (a > 1) { a = 2; }", 60)) },
        { "do loops",
            body(repeat("if (a > 1) { ", 20) + repeat("do { ", 10) + "a = a - 1;" + repeat(" } while (a > 0);", 10)
                + repeat(" }", 20)) },
        { "many statements", body(repeat("if (a > 0) { a = a * 0.5; } ", 400)) },
        { "call tree", callTree(7) },
        { "call chain", callChain(28) },
    };
    for (const auto& c : taken)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            const auto r = CompileHlsl(c.source, "memory", "main", "ps_3_0", nullptr, nullptr, where);
            EXPECT_FALSE(r.tokens.empty()) << c.name << ": " << r.messages.substr(0, 300);
        }
}

// The arrays of a shader's own variables reach the driver's compiler as
// they are, which spends time and memory on every element: a local
// `float a[100000]` of a 100-byte source kept the first draw busy for 72 s
// and 3 GB, `float a[1000000]` took more memory than the machine had. The
// arrays of locals, statics and the copies of arrays passed to functions
// are held to 4,096 components together, the largest named; uniform arrays
// stay held to the registers.
TEST(HlslFrontEnd, OwnArraysAreHeldToABound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    const std::string read = "float4 main(float2 uv : TEXCOORD0) : COLOR { ";
    const std::string bound = "memory(1,1): error X3000: the shader's own arrays hold more than 4096 components ";
    const struct {
        const char* name;
        std::string source;
        std::string message; // empty: compiles
        bool inThisProcess = true;
    } cases[] = {
        { "local", read + "float a[100000]; a[uv.x] = 1; return a[uv.y]; }\n", bound + "('a' holds 100000)" },
        { "local of millions", read + "float a[4294967295]; a[uv.x] = 1; return a[uv.y]; }\n",
            bound + "('a' holds 4294967295)" },
        { "static", "static float4 s[2000];\n" + read + "s[uv.x] = 1; return s[uv.y]; }\n",
            bound + "('s' holds 8000)" },
        { "structures", "struct S { float4 p; float q[4]; };\n" + read + "S a[1024]; return a[uv.x].q[uv.y]; }\n",
            bound + "('a' holds 8192)" },
        { "nested", read + "float a[64][128]; a[uv.x][uv.y] = 1; return a[uv.y][uv.x]; }\n",
            bound + "('a' holds 8192)" },
        { "several", read + "float a[3000], b[3000]; a[uv.x] = 1; b[uv.y] = 2; return a[uv.y] + b[uv.x]; }\n",
            bound + "('a' holds 3000)" },
        { "passed to a function",
            "float f(float a[3000], float i) { return a[i]; }\n" + read
                + "float a[3000]; a[uv.x] = 1; return f(a, uv.y); }\n",
            bound + "('a' holds 3000)" },
        // The front end writes the initialiser of a million elements with a
        // length that wraps; the array is named by its size. In this process
        // the front end takes 340 MB for it first.
        { "initialised", "struct S { float a[1000000]; };\n" + read + "S s = (S)0; return s.a[uv.y]; }\n",
            "memory(1,1): error X3000: an array of the shader holds 1000000 components, more than the 4096 its "
            "own arrays may hold",
            false },
        // Read at a number: one read at a computed index is held to 32
        // registers (OwnVariablesReadAtComputedPlacesAreHeldToABound).
        { "within", read + "float4 a[1024]; a[uv.x] = 1; return a[3]; }\n", "" },
        { "uniform", "float4 k[200];\n" + read + "return k[uv.x]; }\n", "" },
        { "constant table", "static const float t[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };\n" + read + "return t[uv.x]; }\n",
            "" },
    };
    for (const auto& c : cases)
        ExpectCompilesInBoth(
            c.name, c.source, c.message.empty() ? c.message : c.message + "\n", "ps_3_0", c.inThisProcess);
}

// The driver's compiler expands every call of a shader's functions into
// its caller and takes time by the operations it is given: a function of a
// hundred statements called 28 times (a 3 KB source) kept the first draw
// busy for 100 s, a thousand calls would for hours; a pixel shader of 1,400
// chained matrix statements for 17 s; a thousand reads of a uniform array at
// computed indices for 42 s. What compiled HLSL gives the driver is held to
// the operations byte code may give it (2,048 for a pixel shader, 2,560 for
// a vertex shader), every call expanded and each computed index weighing as
// a relative read.
TEST(HlslFrontEnd, OperationsOfExpandedCallsAreHeldToTheByteCodesBound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
#if defined(__SANITIZE_ADDRESS__)
    // The instrumented child expands these calls several times slower than
    // the product's, past its processor limits on a busy machine; what is
    // tested here is the operations bound, not the time.
    platform::d3dx9::SetCompilerTimeForTesting(30, 240);
#endif
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const std::string step = "x = saturate(mul(-abs(x), M));\n";
    auto calls = [&](int statements, int times) {
        return "float4x4 M;\nfloat4 g(float4 x)\n{\n" + repeat(step, statements)
            + "return x;\n}\nfloat4 main(float4 c : COLOR0) : COLOR\n{\nfloat4 x = c;\n" + repeat("x = g(x);\n", times)
            + "return x;\n}\n";
    };
    // f0 calls f1 twice, f1 calls f2 twice...; each does `statements` steps.
    auto callTree = [&](int levels, int statements) {
        std::string src = "float4x4 M;\nfloat4 f" + std::to_string(levels) + "(float4 x) { " + repeat(step, statements)
            + "return x; }\n";
        for (int i = levels - 1; i >= 0; --i)
            src += "float4 f" + std::to_string(i) + "(float4 x) { " + repeat(step, statements) + "return f"
                + std::to_string(i + 1) + "(f" + std::to_string(i + 1) + "(x)); }\n";
        return src + "float4 main(float4 c : COLOR0) : COLOR { return f0(c); }\n";
    };
    auto chain = [&](int statements) {
        return "float4x4 M;\nfloat4 main(float4 c : COLOR0) : COLOR\n{\nfloat4 x = c;\n" + repeat(step, statements)
            + "return x;\n}\n";
    };
    auto reads = [&](int count, const char* output = "COLOR") {
        std::string src
            = "float4 k[220];\nfloat4 main(float2 uv : TEXCOORD0) : " + std::string(output) + "\n{\nfloat4 s = 0;\n";
        for (int i = 1; i <= count; ++i)
            src += "s += k[uv.y * " + std::to_string(i) + "];\n";
        return src + "return s;\n}\n";
    };
    // `statement` `times` over on integers (q, k) and floats (x, c).
    auto lines = [&](const std::string& statement, int times) {
        return "float4 main(float4 c : COLOR0) : COLOR\n{\nint4 k = int4(c * 1000) + 7;\nint4 q = k;\n"
               "uint4 u = uint4(k);\nfloat4 x = c;\n"
            + repeat(statement, times) + "return x + float4(q) + float4(u);\n}\n";
    };
    // `statement` `times` over on 4 x 4 matrices (m, k), a 3 x 4 one (t)
    // and a vector (x).
    auto matrices = [&](const std::string& statement, int times) {
        return "float4 main(float4 c : COLOR0) : COLOR\n{\nfloat4x4 m = float4x4(c, c.yzwx, c.zwxy, c.wxyz);\n"
               "float4x4 k = m * 0.25;\nfloat3x4 t = (float3x4)k;\nfloat4 x = c;\n"
            + repeat(statement, times) + "return x + m[0] + t[1];\n}\n";
    };
    // The same on a structure's member (s.m), the structure's variable
    // sharing its name with another function's vector parameter.
    auto members = [&](const std::string& statement, int times) {
        return "struct Pair { float4x4 m; float4 v; };\nfloat4 g(float4 s) { return s * 2; }\n"
               "float4 main(float4 c : COLOR0) : COLOR\n{\nfloat4x4 m = float4x4(c, c.yzwx, c.zwxy, c.wxyz);\n"
               "Pair s;\ns.m = m * 0.25;\ns.v = c;\n"
            + repeat(statement, times) + "return g(s.v + m[0]);\n}\n";
    };
    // An array of `registers` registers written at computed places and
    // copied whole `copies` times a pass of a loop whose count is not a
    // constant, back and forth between two arrays.
    auto copies = [&](int registers, int copies) {
        const std::string n = std::to_string(registers);
        std::string src = "float4 c;\nfloat4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat4 t[" + n + "];\nfloat4 u[" + n
            + "];\nfor (int j = 0; j < " + n
            + "; j++) t[j] = v * float(j);\nfloat4 x = v;\n"
              "for (int i = 0; i < int(c.x * 10000.0); i++) {\n";
        for (int k = 0; k < copies; ++k)
            src += k % 2 ? "t = u; t[" + std::to_string(k) + "] = x;\n"
                         : "u = t; u[(i + " + std::to_string(k) + ") & 31] = x;\n";
        return src + "x += t[5] + u[5];\n}\nreturn x;\n}\n";
    };
    // An array of `registers` registers written at a computed place, and
    // `writes` times at constant places a pass of a loop whose count is not
    // a constant, each element copied from another array.
    auto stores = [&](int registers, int writes) {
        const std::string n = std::to_string(registers);
        std::string src = "float4 c;\nfloat4 main(float4 v : TEXCOORD0) : COLOR\n{\nfloat4 t[" + n + "];\nfloat4 u[" + n
            + "];\nfor (int j = 0; j < " + n
            + "; j++) t[j] = v * float(j);\nfloat4 x = v;\n"
              "for (int i = 0; i < int(c.x * 10000.0); i++) {\n";
        for (int k = 0; k < writes; ++k)
            src += "u[" + std::to_string(k % registers) + "] = t[" + std::to_string(k % registers) + "];\n";
        return src + "u[i % " + n + "] = x;\nx += u[5];\nt[3] = x;\n}\nreturn x;\n}\n";
    };
    // An array of `registers` registers read at a computed place, written
    // at its `writes` first places in each of `blocks` conditional blocks
    // (or in straight code, the value changing between the runs of writes).
    auto blocks = [&](int blocks, int writes, bool conditional, const char* output = "COLOR", int registers = 32) {
        const std::string n = std::to_string(registers);
        std::string src = "float4 c;\nfloat4 main(float4 v : TEXCOORD0) : " + std::string(output) + "\n{\nfloat4 t[" + n
            + "];\nfor (int j = 0; j < " + n + "; j++) t[j] = v * float(j);\nfloat4 x = v;\n";
        for (int b = 0; b < blocks; ++b) {
            src += conditional ? "if (c.y > " + std::to_string(b) + ") {\n" : "";
            for (int k = 0; k < writes; ++k)
                src += "t[" + std::to_string(k) + "] = x;\n";
            src += conditional ? "x.y += 0.25;\n}\n" : "x.y += 0.25;\n";
        }
        return src + "return t[int(v.x * " + std::to_string(registers - 2) + ".0) & " + std::to_string(registers - 1)
            + "];\n}\n";
    };
    // The same of a matrix read at a computed row: `writes` stores of its
    // rows in each block, each reading the next.
    auto matrixBlocks = [&](int blocks, int writes, const char* output = "COLOR") {
        std::string src = "float4 c;\nfloat4 main(float4 v : TEXCOORD0) : " + std::string(output)
            + "\n{\nfloat4x4 t = float4x4(v, v.yzwx, v.zwxy, v.wxyz);\nfloat4 x = v;\n";
        for (int b = 0; b < blocks; ++b) {
            src += "if (c.y > " + std::to_string(b) + ") {\n";
            for (int k = 0; k < writes; ++k) {
                const std::string r = std::to_string(k % 4), next = std::to_string((k + 1) % 4);
                src += "t[" + r + "] = x + t[" + next + "];\n";
            }
            src += "x.y += 0.25;\n}\n";
        }
        return src + "return t[int(v.x * 2.0) & 3];\n}\n";
    };
    // `count` texture samples, each at coordinates the one before gives.
    auto samples = [&](int count) {
        return "sampler S : register(s0);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR\n{\nfloat4 s = 0;\n"
            + repeat("s += tex2D(S, uv + s.xy);\n", count) + "return s;\n}\n";
    };
    // The same of a sampler of another kind (`3D`, `CUBE`), each sample
    // `sample` with `s` added to its coordinates.
    auto samplesOf = [&](const std::string& kind, const std::string& sample, int count) {
        return "sampler" + kind + " S : register(s0);\nfloat4 main(float4 uv : TEXCOORD0) : COLOR\n{\nfloat4 s = 0;\n"
            + repeat("s += " + sample + ";\n", count) + "return s;\n}\n";
    };
    auto refusal = [](int most) {
        return "memory(1,1): error X3000: the shader compiles to more than " + std::to_string(most)
            + " GLSL operations, every call of its functions expanded\n";
    };
    const struct {
        const char* name;
        std::string source;
        const char* profile;
        std::string message; // empty: compiles
    } cases[] = {
        { "calls of a long function", calls(100, 28), "ps_3_0", refusal(2048) },
        { "calls of calls", callTree(6, 40), "ps_3_0", refusal(2048) },
        { "long chain", chain(1400), "ps_3_0", refusal(2048) },
        { "chain past the bound", chain(200), "ps_3_0", refusal(2048) },
        { "computed indices", reads(1000), "ps_3_0", refusal(2048) },
        { "vertex calls", calls(100, 60), "vs_3_0", refusal(2560) },
        { "vertex chain past the bound", chain(240), "vs_3_0", refusal(2560) },
        // A vertex shader is given a little more than a pixel shader is.
        { "vertex chain", chain(200), "vs_3_0", "" },
        { "few calls", calls(20, 8), "ps_3_0", "" },
        { "short tree", callTree(3, 10), "ps_3_0", "" },
        { "shorter chain", chain(150), "ps_2_0", "" },
        { "some computed indices", reads(150), "ps_3_0", "" },
        // A computed index weighs the same share of either stage's bound:
        // 1,600 such reads kept a vertex shader's first draw busy for 45 s.
        { "vertex computed indices", reads(300, "POSITION"), "vs_3_0", refusal(2560) },
        { "some vertex computed indices", reads(180, "POSITION"), "vs_3_0", "" },
        // Integer divisions and remainders, and the functions computed as
        // long series, weigh what the renderer that draws on the CPU spends
        // on them: 1,000 remainders, each one operator, kept the first draw
        // busy for 260 s.
        { "integer remainders", lines("q = q % k;\n", 1000), "ps_3_0", refusal(2048) },
        { "integer divisions", lines("q = q / k;\n", 1000), "ps_3_0", refusal(2048) },
        { "integer divisions of a constant", lines("q.x = (q.y * 3) / 7;\n", 600), "ps_3_0", refusal(2048) },
        { "unsigned divisions", lines("u = u / uint4(k);\n", 1000), "ps_3_0", refusal(2048) },
        { "powers", lines("x = pow(x, c);\n", 1000), "ps_3_0", refusal(2048) },
        { "sines", lines("x = sin(x) + cos(c);\n", 500), "ps_3_0", refusal(2048) },
        { "some integer divisions", lines("q = q / k + q % k;\n", 25), "ps_3_0", "" },
        { "some powers", lines("x = pow(x, c);\n", 100), "ps_3_0", "" },
        // Floating-point division is not an integer's.
        { "float divisions", lines("x = x / c + x / 3.0;\n", 300), "ps_3_0", "" },
        // A min or max whose bounds vary weighs what byte code's instruction
        // does, a clamp both: 1,000 clamps of a value between two others,
        // each one call, kept the first draw busy for 26 s. Constant bounds
        // (saturate) cost the driver's compiler far less.
        { "clamps between values", lines("x = clamp(x, c, x.wzyx);\n", 600), "ps_3_0", refusal(2048) },
        { "mins of maxes", lines("x = min(max(x, c), x.yzwx);\n", 600), "ps_3_0", refusal(2048) },
        { "some clamps between values", lines("x = clamp(x, c, x.wzyx);\n", 300), "ps_3_0", "" },
        { "clamps to constants", lines("x = clamp(x, 0.25, 0.75);\n", 450), "ps_3_0", "" },
        // A built-in the driver's compiler expands weighs about what it
        // spends on it: 1,000 refractions, each one call, kept the first
        // draw busy for 9.3 s and every later one for 4.4 s.
        { "refractions", lines("x = refract(x, c, 0.5);\n", 400), "ps_3_0", refusal(2048) },
        { "normalisations", lines("x = normalize(x + c);\n", 500), "ps_3_0", refusal(2048) },
        { "smooth steps", lines("x = smoothstep(c, x, x);\n", 500), "ps_3_0", refusal(2048) },
        { "reciprocal square roots", lines("x = rsqrt(x);\n", 800), "ps_3_0", refusal(2048) },
        { "some normalisations", lines("x = normalize(x + c);\n", 200), "ps_3_0", "" },
        // So do the built-ins the renderer that draws on the CPU computes at
        // length: 675 `ldexp`, each one call, kept the first draw busy for
        // 40 s, 675 `isinf` for 16 s, 225 arc tangents of two arguments for
        // 10 s; `lerp`, `fmod`, `reflect` and `faceforward` cost about twice
        // what a call of one operation may.
        { "exponents put in", lines("x = ldexp(x, q);\n", 200), "ps_3_0", refusal(2048) },
        { "infinity tests", lines("q = int4(isinf(x)) + q;\n", 200), "ps_3_0", refusal(2048) },
        { "NaN tests", lines("q = int4(isnan(x)) + q;\n", 400), "ps_3_0", refusal(2048) },
        { "half-precision unpackings", lines("x.x = f16tof32(u.x);\n", 400), "ps_3_0", refusal(2048) },
        { "half-precision packings", lines("u.x = f32tof16(x.x);\n", 400), "ps_3_0", refusal(2048) },
        { "arc tangents of two arguments", lines("x = atan2(x, c);\n", 150), "ps_3_0", refusal(2048) },
        { "interpolations", lines("x = lerp(x, c, x);\n", 700), "ps_3_0", refusal(2048) },
        { "floating-point remainders", lines("x = fmod(x, c);\n", 700), "ps_3_0", refusal(2048) },
        { "reflections", lines("x = reflect(x, c);\n", 700), "ps_3_0", refusal(2048) },
        { "vectors faced forward", lines("x = faceforward(x, c, x);\n", 700), "ps_3_0", refusal(2048) },
        { "filter widths", lines("x = fwidth(x) + c;\n", 500), "ps_3_0", refusal(2048) },
        { "distances", lines("x = distance(x, c);\n", 600), "ps_3_0", refusal(2048) },
        { "arc tangents of one argument", lines("x = atan(x);\n", 200), "ps_3_0", "" },
        { "some interpolations", lines("x = lerp(x, c, x);\n", 400), "ps_3_0", "" },
        // A matrix product is a dot product for each component it makes, a
        // determinant one for each column: 1,000 products of 4 x 4
        // matrices, each one operator, kept the first draw busy for 28 s.
        { "products of 4 x 4 matrices", matrices("m = mul(m, k);\n", 200), "ps_3_0", refusal(2048) },
        { "products of products", matrices("m = mul(mul(m, k), mul(k, m));\n", 60), "ps_3_0", refusal(2048) },
        { "products with a transpose", matrices("m = mul(transpose(m), k);\n", 200), "ps_3_0", refusal(2048) },
        { "products of 3 x 4 matrices", matrices("t = mul(t, k);\n", 200), "ps_3_0", refusal(2048) },
        { "vertex products of 4 x 4 matrices", matrices("m = mul(m, k);\n", 200), "vs_3_0", refusal(2560) },
        { "determinants", matrices("m[0].x = determinant(m);\n", 600), "ps_3_0", refusal(2048) },
        { "some products of 4 x 4 matrices", matrices("m = mul(m, k);\n", 100), "ps_3_0", "" },
        { "products of a structure's members", members("m = mul(m, s.m);\n", 200), "ps_3_0", refusal(2048) },
        { "vertex products of a structure's members", members("m = mul(s.m, m);\n", 200), "vs_3_0", refusal(2560) },
        { "some products of a structure's members", members("m = mul(m, s.m);\n", 100), "ps_3_0", "" },
        // A copy of an array of more than 32 registers weighs more for each
        // register the larger the array: one copy of 200 registers a pass
        // kept the first draw busy for 18 s, two of 96 for 14 s and four
        // of 40 for 6.8 s, where seven of 32 took 2.9 s.
        { "copies of an array of 200 registers", copies(200, 1), "ps_3_0", refusal(2048) },
        { "copies of an array of 96 registers", copies(96, 2), "ps_3_0", refusal(2048) },
        { "copies of an array of 64 registers", copies(64, 1), "ps_3_0", refusal(2048) },
        { "copies of an array of 40 registers", copies(40, 4), "ps_3_0", refusal(2048) },
        { "vertex copies of an array of 64 registers", copies(64, 1), "vs_3_0", refusal(2560) },
        { "a copy of an array of 44 registers", copies(44, 1), "ps_3_0", "" },
        { "copies of an array of 32 registers", copies(32, 7), "ps_3_0", "" },
        { "copies of an array of 16 registers", copies(16, 12), "ps_3_0", "" },
        // So does each register written at a constant place into an array
        // the driver's compiler keeps in memory (indexed somewhere at a
        // computed place): 200 such writes into an array of 200 registers
        // kept the first draw busy for 16 s, 64 into one of 64 every draw
        // for 8.6 s.
        { "writes into an array of 200 registers kept in memory", stores(200, 200), "ps_3_0", refusal(2048) },
        { "writes into an array of 64 registers kept in memory", stores(64, 64), "ps_3_0", refusal(2048) },
        { "vertex writes into an array of 64 registers kept in memory", stores(64, 64), "vs_3_0", refusal(2560) },
        { "writes into an array of 32 registers kept in memory", stores(32, 200), "ps_3_0", "" },
        { "writes into an array of 16 registers", stores(16, 64), "ps_3_0", "" },
        // The driver's compiler spends far more on such a store than its
        // run costs when no later store in the same straight code drops
        // it: 192 of them in six conditional blocks kept the first draw
        // busy for 4.9 to 5.8 s, in a vertex shader 4.7 s; straight code
        // writing the same places again and again costs it little.
        { "writes kept in memory in conditional blocks", blocks(6, 32, true), "ps_3_0", refusal(2048) },
        { "writes kept in memory in two conditional blocks", blocks(2, 32, true), "ps_3_0", refusal(2048) },
        { "vertex writes kept in memory in conditional blocks", blocks(6, 32, true, "POSITION"), "vs_3_0",
            refusal(2560) },
        { "some writes kept in memory in conditional blocks", blocks(2, 16, true), "ps_3_0", "" },
        // Whatever the array's size: 384 stores into an array of 16
        // registers in 24 conditional blocks kept the first draw busy for
        // 13 s and every later one for 2.2 s (768 of them for 86 s and
        // 4 s), in a vertex shader 11 s; 384 into an array of 4 registers
        // for 14 s and 1.7 s.
        { "writes into an array of 16 registers in conditional blocks", blocks(24, 16, true, "COLOR", 16), "ps_3_0",
            refusal(2048) },
        { "writes into an array of 4 registers in conditional blocks", blocks(96, 4, true, "COLOR", 4), "ps_3_0",
            refusal(2048) },
        { "vertex writes into an array of 16 registers in conditional blocks", blocks(24, 16, true, "POSITION", 16),
            "vs_3_0", refusal(2560) },
        { "some writes into an array of 16 registers in conditional blocks", blocks(3, 16, true, "COLOR", 16), "ps_3_0",
            "" },
        { "writes kept in memory overwritten in straight code", blocks(6, 32, false), "ps_3_0", "" },
        // A matrix read at a computed row is kept in memory as an array of
        // its columns is: 640 stores of its rows in 40 conditional blocks
        // kept the first draw busy for 8.3 s and every later one for 1.4 s,
        // in a vertex shader 4.9 s.
        { "matrix rows kept in memory in conditional blocks", matrixBlocks(40, 16), "ps_3_0", refusal(2048) },
        { "vertex matrix rows kept in memory in conditional blocks", matrixBlocks(40, 16, "POSITION"), "vs_3_0",
            refusal(2560) },
        { "some matrix rows kept in memory in conditional blocks", matrixBlocks(3, 16), "ps_3_0", "" },
        // A texture sample weighs in straight code what it weighs in a
        // loop and in byte code: 500 samples, each one call, took 2.3 s of
        // processor time every full-screen draw.
        { "texture samples", samples(400), "ps_3_0", refusal(2048) },
        { "some texture samples", samples(120), "ps_3_0", "" },
        // A volume's sample weighs three times a 2-D one's, a cube's twice:
        // 203 samples of a volume, each weighed as a 2-D one, kept the first
        // draw busy for 8.7 s and every later one for 3.8 s.
        { "volume samples", samplesOf("3D", "tex3D(S, uv.xyz + s.xyz)", 100), "ps_3_0", refusal(2048) },
        { "volume samples at a level", samplesOf("3D", "tex3Dlod(S, uv + s)", 100), "ps_3_0", refusal(2048) },
        { "projected volume samples", samplesOf("3D", "tex3Dproj(S, uv + s)", 100), "ps_3_0", refusal(2048) },
        { "cube samples", samplesOf("CUBE", "texCUBE(S, uv.xyz + s.xyz)", 140), "ps_3_0", refusal(2048) },
        { "biased cube samples", samplesOf("CUBE", "texCUBEbias(S, uv + s)", 140), "ps_3_0", refusal(2048) },
        { "cube samples by gradients", samplesOf("CUBE", "texCUBEgrad(S, uv.xyz + s.xyz, uv.xyz, uv.zyx)", 140),
            "ps_3_0", refusal(2048) },
        { "some volume samples", samplesOf("3D", "tex3D(S, uv.xyz + s.xyz)", 60), "ps_3_0", "" },
        { "some cube samples", samplesOf("CUBE", "texCUBE(S, uv.xyz + s.xyz)", 90), "ps_3_0", "" },
        { "vectors by matrices", matrices("x = mul(x, m) + mul(t, x).xyzx;\n", 100), "ps_3_0", "" },
    };
    for (const auto& c : cases)
        ExpectCompilesInBoth(c.name, c.source, c.message, c.profile);
}

// The driver's compiler grows far faster than a shader's loops: loops whose
// counts are not constants, one after another, nested or in a function
// called again and again, are held to the byte code's bound of 16, each
// function's counted once per call. The copy of a constant array read at a
// computed index fills in a loop of its own, which counts beside them (16
// such arrays and no other loop kept the first draw busy for 34 s); an array
// read only at numbers fills without one.
TEST(HlslFrontEnd, LoopsOfExpandedCallsAreHeldToTheByteCodesBound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    const std::string loop = "for (int i = 0; i < int(N); i++) { r.x += r.y; if (r.x > r.z) r.y = sin(r.x); }\n";
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    auto shader = [](const std::string& function, const std::string& body) {
        return "float N;\nfloat4 K[8];\n" + function
            + "float4 main(float4 c : COLOR0) : COLOR\n{\nfloat4 r = c + K[7];\n" + body + "return r;\n}\n";
    };
    // `arrays` constant arrays (of 2 to 32 registers, all at c10), each read
    // at a computed index, or at numbers only.
    auto arrays = [&](int count, bool computed, int loops) {
        std::string declared, read;
        for (int k = 0; k < count; ++k) {
            const std::string a = "A" + std::to_string(k);
            declared += "float4 " + a + "[" + std::to_string(2 << (k % 5)) + "] : register(c10);\n";
            read += "r += " + a + (computed ? "[int(c.y)];\n" : "[1] + " + a + "[0];\n");
        }
        return shader(declared, read + repeat(loop, loops));
    };
    auto sequence = [&](int loops) { return shader("", repeat(loop, loops)); };
    auto nested = [&](int loops) {
        std::string body;
        for (int k = 0; k < loops; ++k)
            body += "for (int i" + std::to_string(k) + " = 0; i" + std::to_string(k) + " < int(N); i"
                + std::to_string(k) + "++)\n";
        return shader("", body + "r.x += r.y;\n");
    };
    auto called = [&](int calls) {
        return shader("float4 L(float4 r)\n{\n" + loop + "return r;\n}\n", repeat("r = L(r);\n", calls));
    };
    auto kinds = [&](int loops) {
        return shader("",
            "int j = 0;\nwhile (j < int(N)) { r.x += r.y; j++; }\n"
            "int k = 0;\ndo { r.x += r.y; k++; } while (k < int(N));\n"
                + repeat(loop, loops - 2));
    };
    const std::string refusal
        = "memory(1,1): error X3000: the shader holds more than 10 loops, counting each function once per call\n";
    const struct {
        const char* name;
        std::string source;
        std::string message; // empty: compiles
    } cases[] = {
        { "10 in sequence", sequence(10), "" },
        { "11 in sequence", sequence(11), refusal },
        { "16 in sequence", sequence(16), refusal },
        { "10 nested", nested(10), "" },
        { "11 nested", nested(11), refusal },
        { "a function called 10 times", called(10), "" },
        { "a function called 11 times", called(11), refusal },
        { "for, while and do, 10 in all", kinds(10), "" },
        { "for, while and do, 11 in all", kinds(11), refusal },
        { "10 arrays read at computed indices", arrays(10, true, 0), "" },
        { "16 arrays read at computed indices", arrays(16, true, 0), refusal },
        { "an array read at a computed index and 9 loops", arrays(1, true, 9), "" },
        { "an array read at a computed index and 10 loops", arrays(1, true, 10), refusal },
        { "100 arrays read at numbers and 10 loops", arrays(100, false, 10), "" },
    };
    for (const auto& c : cases)
        ExpectCompilesInBoth(c.name, c.source, c.message);
}

// The driver's compiler keeps the shader's own arrays that it indexes at a
// computed place in registers and grows far faster than they do: 8 local
// arrays of 32 registers filled in one loop and each read once at a
// computed index kept the first draw busy for 17 s, 16 for 91 s. The
// components of the shader's own variables (not its constants) read at
// computed places are held to Direct3D 9's 32 temporary registers, the
// reads to 16 (an array of 2 registers read 64 times: 8.2 s), and the reads
// times the registers of those variables to 128 (4 arrays of 8 registers
// filled in one loop and read 16 times: 8 s), each function's counted once
// per call. Writes at computed places cost it about as much each, whatever
// the variable holds (240 writes to an array of 8 registers: 9.5 s in a
// vertex shader): they are held to 32. A matrix is an array of its rows
// to it.
TEST(HlslFrontEnd, OwnVariablesReadAtComputedPlacesAreHeldToABound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    auto shader = [](const std::string& file, const std::string& body) {
        return "float N;\n" + file + "float4 main(float4 c : COLOR0) : COLOR\n{\nfloat4 r = c;\n" + body
            + "return r;\n}\n";
    };
    // `count` local arrays of `size` registers filled in one loop, each read
    // at a computed index or at numbers.
    auto filled = [&](int count, int size, bool computed) {
        std::string declared, fill, read;
        for (int k = 0; k < count; ++k) {
            const std::string t = "t" + std::to_string(k);
            declared += "float4 " + t + "[" + std::to_string(size) + "];\n";
            fill += t + "[i] = c * (i + " + std::to_string(k) + ");\n";
            read += "r += " + t + (computed ? "[int(c.y)];\n" : "[0] + " + t + "[1];\n");
        }
        return shader(
            "", declared + "for (int i = 0; i < " + std::to_string(size) + "; i++) {\n" + fill + "}\n" + read);
    };
    const std::string local
        = "float4 L(float4 c, float y)\n{\nfloat4 t[32];\nfor (int i = 0; i < 32; i++) t[i] = c * i;\n"
          "return t[int(y)];\n}\n";
    const std::string structure = "struct S { float4 a, b, c, d; };\n";
    auto structures = [&](int size) {
        const std::string n = std::to_string(size);
        return shader(structure,
            "S t[" + n + "];\nfor (int i = 0; i < " + n
                + "; i++) { t[i].a = c * i; t[i].b = c; t[i].c = c + i; t[i].d = c * c; }\n"
                  "r += t[int(c.y)].a + t[int(c.x)].d;\n");
    };
    auto tables = [&](int count) {
        std::string declared, read;
        for (int k = 0; k < count; ++k) {
            declared += "static const float4 T" + std::to_string(k) + "[32] = {";
            for (int e = 0; e < 32; ++e)
                declared += (e ? ", " : "") + std::string("float4(") + std::to_string(e) + ", 1, 2, 3)";
            declared += "};\n";
            read += "r += T" + std::to_string(k) + "[int(c.y)];\n";
        }
        return shader(declared, read);
    };
    // An array of `size` registers filled in a loop and read `count` times at computed indices.
    auto reads = [&](int size, int count) {
        std::string read = "float4 t[" + std::to_string(size) + "];\nfor (int i = 0; i < " + std::to_string(size)
            + "; i++) t[i] = c * i;\n";
        for (int k = 0; k < count; ++k)
            read += "r += t[int(c.y) + " + std::to_string(k) + "];\n";
        return shader("", read);
    };
    // An array of `size` registers filled in a loop and written `count` times at computed indices.
    auto writes = [&](int size, int count) {
        std::string write = "float4 t[" + std::to_string(size) + "];\nfor (int i = 0; i < " + std::to_string(size)
            + "; i++) t[i] = c * i;\n";
        for (int k = 0; k < count; ++k)
            write += "t[(int(c.y) + " + std::to_string(k) + ") % " + std::to_string(size) + "] = t["
                + std::to_string(k % size) + "] + c;\n";
        return shader("", write + "r += t[0] + t[1];\n");
    };
    // A local matrix of `rows` rows written, then read, at computed rows:
    // the driver's compiler takes those as an array's elements (220 writes of
    // a float4x4's rows kept the first draw busy for 8 s, 120 reads 4 s).
    auto matrix = [&](int rows, int writeCount, int readCount) {
        const std::string n = std::to_string(rows);
        std::string body = "float" + n + "x4 m = float" + n + "x4(c";
        for (int k = 1; k < rows; ++k)
            body += ", c * " + std::to_string(k + 1);
        body += ");\n";
        for (int k = 0; k < writeCount; ++k)
            body
                += "m[(int(c.y) + " + std::to_string(k) + ") % " + n + "] = m[" + std::to_string(k % rows) + "] + c;\n";
        for (int k = 0; k < readCount; ++k)
            body += "r += m[(int(c.x) + " + std::to_string(k) + ") % " + n + "];\n";
        return shader("", body);
    };
    const std::string written = "memory(1,1): error X3000: the shader writes its own variables at computed places "
                                "more than 32 times, counting each function once per call\n";
    const std::string many = "memory(1,1): error X3000: the shader reads its own variables at computed places more "
                             "than 16 times, counting each function once per call\n";
    const std::string heavy = "memory(1,1): error X3000: the shader's reads of its own variables at computed places "
                              "weigh more than 128, each the registers those variables hold, counting each function "
                              "once per call\n";
    const std::string refusal = "memory(1,1): error X3000: the shader reads more than 32 registers of its own "
                                "variables at computed places, counting each function once per call\n";
    const struct {
        const char* name;
        std::string source;
        std::string message; // empty: compiles
    } cases[] = {
        { "an array of 32 registers", filled(1, 32, true), "" },
        { "an array of 33 registers", filled(1, 33, true), refusal },
        { "two arrays of 32 registers", filled(2, 32, true), refusal },
        { "eight arrays of 4 registers", filled(8, 4, true), heavy },
        { "4 reads of 32 registers", reads(32, 4), "" },
        { "5 reads of 32 registers", reads(32, 5), heavy },
        { "16 reads of 2 registers", reads(2, 16), "" },
        { "17 reads of 2 registers", reads(2, 17), many },
        { "16 reads of 8 registers", reads(8, 16), "" },
        { "four arrays of 8 registers", filled(4, 8, true), "" },
        { "eight arrays of 32 registers read at numbers", filled(8, 32, false), "" },
        { "a function's array, one call", shader(local, "r += L(c, c.y);\n"), "" },
        { "a function's array, two calls", shader(local, "r += L(c, c.y);\nr += L(c, c.x);\n"), refusal },
        { "structures of 32 registers", structures(8), "" },
        { "structures of 36 registers", structures(9), refusal },
        { "a static array", shader("static float4 s[40];\n", "s[int(c.x)] = c;\nr += s[int(c.y)];\n"), refusal },
        { "vectors indexed", shader("", "float4 v = c * 2;\nfloat4 w = c * 3;\nr.x += v[int(c.y)] + w[int(c.x)];\n"),
            "" },
        { "16 constant tables", tables(16), "" },
        { "a fill and 31 writes of 8 registers", writes(8, 31), "" },
        { "a fill and 32 writes of 8 registers", writes(8, 32), written },
        { "a fill and 100 writes of 32 registers", writes(32, 100), written },
        { "32 writes and 16 reads of a matrix's rows", matrix(4, 32, 16), "" },
        { "33 writes of a matrix's rows", matrix(4, 33, 0), written },
        { "220 writes of a 3x4 matrix's rows", matrix(3, 220, 0), written },
        { "17 reads of a matrix's rows", matrix(4, 0, 17), many },
    };
    for (const auto& c : cases)
        ExpectCompilesInBoth(c.name, c.source, c.message);
}

// The driver's compiler grows with the square of a shader's switch labels
// (one switch of 1,000 cases, a 30 KB source, kept the first draw busy for
// 35 s): more than 128 labels, each function's counted once per call, are
// refused.
// The GLSL translation, in this process, goes a call deeper for each
// condition, loop or switch of a function after the one before it: 2,000
// conditions in a row (60 KB) ran it out of an 8 MB stack. A function holds
// at most 512 of them; another function has its own.
TEST(HlslFrontEnd, ConstructsOfAFunctionAreHeldToABound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    auto conditions = [](int n, const std::string& then) {
        std::string s;
        for (int j = 0; j < n; ++j)
            s += "if (r.y > " + std::to_string(j) + ".0) " + then + "\n";
        return s;
    };
    auto shader = [](const std::string& functions, const std::string& body) {
        return functions + "float4 main(float4 c : COLOR0) : COLOR\n{\nfloat4 r = c;\n" + body + "return r;\n}\n";
    };
    const std::string helper = "float4 H(float4 r)\n{\n" + conditions(300, "r.x += r.z;") + "return r;\n}\n";
    const std::string refusal
        = "memory(1,1): error X3000: a function of the shader holds more than 512 conditions, loops and switches\n";
    const struct {
        const char* name;
        std::string source;
        std::string message; // empty: compiles
    } table[] = {
        { "500 conditions", shader("", conditions(500, "r.x += r.z;")), "" },
        { "520 conditions", shader("", conditions(520, "r.x += r.z;")), refusal },
        { "2,000 conditions", shader("", conditions(2000, "r.x += r.z;")), refusal },
        { "1,500 breaks in a loop",
            shader("", "for (int i = 0; i < 4; i++) {\n" + conditions(1500, "break;") + "r.x += r.z;\n}\n"), refusal },
        { "300 in a function and 300 in main", shader(helper, "r = H(r);\n" + conditions(300, "r.x += r.z;")), "" },
    };
    // The bound applies to what either front end gives; the child's takes
    // seconds over these sources in an instrumented build.
    for (const auto& c : table) {
        const auto r = CompileHlsl(c.source, "memory", "main", "ps_3_0", nullptr, nullptr, FrontEndIn::ThisProcess);
        if (c.message.empty()) {
            EXPECT_FALSE(r.tokens.empty()) << c.name << ": " << r.messages;
        } else {
            EXPECT_TRUE(r.tokens.empty()) << c.name;
            EXPECT_EQ(r.messages, c.message) << c.name;
        }
    }
}

TEST(HlslFrontEnd, SwitchLabelsOfExpandedCallsAreHeldToABound)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    // Many children, each near the operations' bounds: the shared time is
    // generous (under the address sanitizer on a busy machine they spent the
    // usual 16 s), so only the bounds under test refuse.
    platform::d3dx9::SetCompilerTimeForTesting(2, 120);
    auto cases = [](int n, bool withDefault) {
        std::string s = "switch (int(r.x)) {\n";
        for (int j = 0; j < n; ++j)
            s += "case " + std::to_string(j) + ": r.y += " + std::to_string(j) + ".0; break;\n";
        return s + (withDefault ? "default: r.y = 0.0; break;\n" : "") + "}\n";
    };
    auto shader = [](const std::string& body) {
        return "float4 main(float4 c : COLOR0) : COLOR\n{\nfloat4 r = c;\n" + body + "return r;\n}\n";
    };
    auto called = [&](int calls) {
        std::string body;
        for (int k = 0; k < calls; ++k)
            body += "r = S(r);\n";
        return "float4 S(float4 r)\n{\n" + cases(32, false) + "return r;\n}\n" + shader(body);
    };
    const std::string refusal = "memory(1,1): error X3000: the shader's switches hold more than 128 case labels, "
                                "counting each function once per call\n";
    const struct {
        const char* name;
        std::string source;
        std::string message; // empty: compiles
    } table[] = {
        { "one switch of 128 labels", shader(cases(127, true)), "" },
        { "one switch of 129 labels", shader(cases(128, true)), refusal },
        { "one switch of 1,000 labels", shader(cases(1000, false)), refusal },
        { "two switches of 64 labels", shader(cases(64, false) + cases(64, false)), "" },
        { "two switches of 65 labels", shader(cases(65, false) + cases(65, false)), refusal },
        { "a function of 32 labels called 4 times", called(4), "" },
        { "a function of 32 labels called 5 times", called(5), refusal },
    };
    for (const auto& c : table)
        ExpectCompilesInBoth(c.name, c.source, c.message);
}

// The driver's compiler takes time and memory by how deep functions call one
// another: a chain of 1,000 functions each calling the one before kept the
// first draw busy for 9.9 s and took 1.4 GB. Past 32 levels, the entry point
// and its wrapper counted, the shader is refused; many functions side by
// side compile.
TEST(HlslFrontEnd, DeepChainsOfCallsAreRefused)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    // Many children, each near the operations' bounds: the shared time is
    // generous (under the address sanitizer on a busy machine they spent the
    // usual 16 s), so only the bounds under test refuse.
    platform::d3dx9::SetCompilerTimeForTesting(2, 120);
    auto chain = [](int n) {
        std::string s = "float4 f0(float4 x) { return x * 1.01; }\n";
        for (int k = 1; k < n; ++k)
            s += "float4 f" + std::to_string(k) + "(float4 x) { return f" + std::to_string(k - 1) + "(x) + 0.5; }\n";
        return s + "float4 main(float4 c : COLOR0) : COLOR0 { return f" + std::to_string(n - 1) + "(c); }\n";
    };
    auto sideBySide = [](int n) {
        std::string s, body;
        for (int k = 0; k < n; ++k) {
            s += "float4 f" + std::to_string(k) + "(float4 x) { return x * " + std::to_string(k + 2) + ".0; }\n";
            body += "r = f" + std::to_string(k) + "(r);\n";
        }
        return s + "float4 main(float4 c : COLOR0) : COLOR0 {\nfloat4 r = c;\n" + body + "return r;\n}\n";
    };
    const std::string refusal = "memory(1,1): error X3000: the shader's functions call one another more than 32 deep\n";
    const struct {
        const char* name;
        const char* profile;
        std::string source;
        std::string message; // empty: compiles
    } table[] = {
        { "a chain of 30 functions", "ps_3_0", chain(30), "" },
        { "a chain of 31 functions", "ps_3_0", chain(31), refusal },
        { "a chain of 500 functions", "ps_3_0", chain(500), refusal },
        { "a chain of 1,000 functions", "ps_3_0", chain(1000), refusal },
        { "a chain of 31 functions in a vertex shader", "vs_3_0", chain(31), refusal },
        { "100 functions called from the entry point", "ps_3_0", sideBySide(100), "" },
    };
    for (const auto& c : table)
        ExpectCompilesInBoth(c.name, c.source, c.message, c.profile);
}

// Macros that expand to macros, each twice the one before, make the
// preprocessor's output grow with the power of their levels: a source of a
// few hundred bytes kept the child busy for half a minute. What macros make
// is measured before the preprocessor runs, through the source, the
// application's macros and #include files (and the lines of conditions,
// which expand as the text does), and refused far above what shaders use,
// in this process as in the child; macros of real shaders' shapes compile.
TEST(HlslFrontEnd, MacrosThatMultiplyAreRefusedBeforeThePreprocessor)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    // Many children, each near the operations' bounds: the shared time is
    // generous (under the address sanitizer on a busy machine they spent the
    // usual 16 s), so only the bounds under test refuse.
    platform::d3dx9::SetCompilerTimeForTesting(2, 120);
    // M0 is `x+x`, each next level M(i-1)+M(i-1), used once in main.
    auto doubling = [](int levels, const std::string& first) {
        std::string src = "#define " + first + "0 x+x\n";
        for (int i = 1; i < levels; ++i)
            src += "#define " + first + std::to_string(i) + " " + first + std::to_string(i - 1) + "+" + first
                + std::to_string(i - 1) + "\n";
        return src;
    };
    auto use = [](const std::string& name) {
        return "float4 main(float4 c : COLOR0) : COLOR { float x = c.x; return " + name + "; }\n";
    };
    // F(x) writes its argument twice: F(F(...F(x)...)) doubles per level of the call.
    auto nestedCalls = [](int levels) {
        std::string calls = "x";
        for (int i = 0; i < levels; ++i)
            calls = "F(" + calls + ")";
        return "#define F(a) (a+a)\nfloat4 main(float4 c : COLOR0) : COLOR { float x = c.x; return " + calls + "; }\n";
    };
    // `open` + `x` + `close`, nested `levels` deep, in main.
    auto nested = [](const std::string& macros, const std::string& open, const std::string& close, int levels) {
        std::string calls = "x";
        for (int i = 0; i < levels; ++i)
            calls = open + calls + close;
        return macros + "float4 main(float4 c : COLOR0) : COLOR { float x = c.x; return " + calls + "; }\n";
    };
    // `open` + `inner` + `close`, nested `levels` deep.
    auto deep = [](const std::string& open, const std::string& inner, const std::string& close, int levels) {
        std::string calls = inner;
        for (int i = 0; i < levels; ++i)
            calls = open + calls + close;
        return calls;
    };
    // `c` defined as `body` inside main, where `expression` is returned.
    auto selfNamed = [](const std::string& body, const std::string& expression) {
        return "#define ID(a) a\nfloat4 main(float4 c : COLOR0) : COLOR\n{\n#define c " + body + "\nreturn "
            + expression + ";\n}\n";
    };
    const std::string refusal = "memory(1,1): error X3000: the source's macros expand to more than 1048576 tokens";
    // F writes its argument twice and sixty tokens of its own.
    std::string ones;
    for (int i = 0; i < 30; ++i)
        ones += "+1";
    const std::string longF = "#define F(a) (a" + ones + "+a)\n";
    // M0 is `first`, each next level names the one before twice.
    auto twice = [](int levels, const std::string& first) {
        std::string src = "#define M0 " + first + "\n";
        for (int i = 1; i < levels; ++i)
            src += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
        return src;
    };
    auto crLines = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', '\r');
        return text;
    };
    auto crlfLines = [](const std::string& text) {
        std::string out;
        for (const char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string name1000(1000, 'm');
    const std::string declare1000 = "static const float " + name1000 + " = 0;\n";
    std::string ring = doubling(24, "A");
    ring.replace(ring.find("#define A14 A13+A13"), 19, "#define A14 A13+A23");
    const struct {
        const char* name;
        std::string source;
        bool header; // the 28 levels are served for every #include
        bool refused;
    } cases[] = {
        { "28 levels", doubling(28, "A") + use("A27"), false, true },
        { "24 levels", doubling(24, "A") + use("A23"), false, true },
        { "defined after the macro naming it", "#define B A23\n" + doubling(24, "A") + use("B"), false, true },
        { "calls nested in the source", nestedCalls(24), false, true },
        { "calls nested in macros",
            "#define F(a) (a+a)\n#define G(a) F(F(F(F(a))))\n#define H(a) G(G(G(G(G(a)))))\n" + use("H(x)"), false,
            true },
        { "in a header", "#include \"levels.h\"\n" + use("A27"), true, true },
        // Conditions and line directives expand their macros too, and make
        // no output while they do.
        { "in an #if", doubling(28, "A") + "#if A27\n#endif\n" + use("x"), false, true },
        { "in an #elif", doubling(28, "A") + "#if 0\n#elif A27 > 0\n#endif\n" + use("x"), false, true },
        { "in a #line", doubling(28, "A") + "#line 5 A27\n" + use("x"), false, true },
        { "tested by #if defined",
            doubling(28, "A") + "#if defined(A27) && defined A26 && defined ( A25 )\n#endif\n" + use("x"), false,
            false },
        { "10 levels", doubling(10, "A") + use("A9"), false, false },
        { "calls nested 8 deep", nestedCalls(8), false, false },
        { "a macro naming itself", "#define x x\n#define y (x+x)\n" + use("y"), false, false },
        // Macros naming each other leave a name only inside its own
        // expansion: entered at A23, the ring through A14 doubles nine
        // more times.
        { "a ring entered at its far end", ring + use("A23"), false, true },
        { "a ring of function-like macros", "#define F(a) G(a+a)\n#define G(a) F(a)\n" + use("F(x)"), false, true },
        { "a ring that does not grow",
            "#define f g\n#define g f\nfloat4 f(float4 v) { return v; }\n"
            "float4 main(float4 c : COLOR0) : COLOR { return f(c); }\n",
            false, false },
        { "a ring left unused", ring + use("x"), false, false },
        // Macros the source never reaches are never expanded, whatever
        // they would make.
        { "a ring of function-like macros left unused",
            "#define F(a) G(a+a)\n#define G(a) F(a)\n#define ID(a) a\n" + use("ID(ID(ID(x)))"), false, false },
        { "a ring of function-like macros reached through an alias",
            "#define F(a) G(a+a)\n#define G(a) F(a)\n#define H F\n" + use("H(x)"), false, true },
        { "a ring of function-like macros reached through a pasted name",
            "#define F(a) G(a+a)\n#define G(a) F(a)\n#define P(a, b) a##b\n" + use("P(F, 0)(x)"), false, true },
        { "doubling macros left unused", doubling(28, "A") + use("x"), false, false },
        { "a self-naming function-like macro", "#define mul(a, b) mul(a, b)\nfloat4x4 m;\n" + use("mul(mul(c, m), m)"),
            false, false },
        // A function-like macro called through what another expands to:
        // the parentheses after the expansion are its call.
        { "called through an alias", nested("#define F(a) (a+a)\n#define G F\n", "G(", ")", 24), false, true },
        { "called through an alias of an alias",
            nested("#define F(a) (a+a)\n#define G F\n#define H G\n", "H(", ")", 24), false, true },
        { "called after a call", nested("#define F(a) (a+a)\n#define G(a) F\n", "G(0)(", ")", 24), false, true },
        { "named by a parameter and called",
            nested("#define F(a) (a+a)\n#define APPLY(f, v) f(v)\n", "APPLY(F, ", ")", 24), false, true },
        // The expansion ends inside parentheses it leaves open: its last name
        // is still called by the parentheses after it.
        { "called after parentheses left open", nested("#define F(a) (a+a)\n#define G y(z F\n", "G(", ")", 24), false,
            true },
        { "writing its argument before parentheses it leaves open",
            nested("#define F(a) (a+a(\n#define G y(z F\n", "G(", ")", 24), false, true },
        // A number ends where its digits do: the name after it is a use.
        { "writing its argument after a number", nested("#define F(a) (1a+a)\n", "F(", ")", 24), false, true },
        { "writing its argument after a number's suffix", nested("#define F(a) (1.5ha+0x1Fula+a)\n", "F(", ")", 16),
            false, true },
        { "numbers with suffixes, a few levels", nested("#define F(a) (a*1.5f+a*0x1F+1e3*a+2u)\n", "F(", ")", 4), false,
            false },
        { "writing its argument before parentheses it closes", nested("#define F(a) a(a+)\n", "F(", ")", 24), false,
            true },
        { "writing its argument before parentheses it closes, through an alias",
            nested("#define F(a) a(a+)\n#define G F\n", "G(", ")", 24), false, true },
        { "named by an argument and called after the call",
            nested("#define F(a) (a+a)\n#define ID(a) a\n", "ID(F)(", ")", 24), false, true },
        { "called through an alias a few times", nested("#define F(a) (a+a)\n#define G F\n", "G(", ")", 6), false,
            false },
        // What the called macro makes of its own counts at every level too:
        // 2^15 copies of sixty tokens.
        { "named by an argument, its own tokens at every level", nested(longF + "#define ID(a) a\n", "ID(F)(", ")", 15),
            false, true },
        { "called through an alias, its own tokens at every level", nested(longF + "#define G F\n", "G(", ")", 15),
            false, true },
        { "named by a parameter, its own tokens at every level",
            nested(longF + "#define APPLY(f, v) f(v)\n", "APPLY(F, ", ")", 15), false, true },
        { "named by an argument, its own tokens a few levels", nested(longF + "#define ID(a) a\n", "ID(F)(", ")", 6),
            false, false },
        // A name pasted together may name any macro, and be called.
        { "a pasted name", doubling(21, "A") + "#define PASTE(a, b) a##b\n" + use("PASTE(A, 20)"), false, true },
        { "a pasted name a few levels", doubling(10, "A") + "#define PASTE(a, b) a##b\n" + use("PASTE(A, 9)"), false,
            false },
        // Macros that make nothing still cost their expansion, and long
        // names their bytes.
        { "2^22 expansions of nothing", twice(23, "") + "M22\n" + use("x"), false, true },
        { "2^15 names of a thousand bytes", twice(16, "+" + name1000) + declare1000 + use("x M15"), false, true },
        { "2^10 names of a thousand bytes", twice(11, "+" + name1000) + declare1000 + use("x M10"), false, false },
        { "named by a parameter and called a few times",
            nested("#define F(a) (a+a)\n#define APPLY(f, v) f(v)\n", "APPLY(F, ", ")", 6), false, false },
        { "named by a parameter and called twice",
            nested("#define F(a) (a+a)\n#define TWICE(f, v) (f(v) + f(v))\n", "TWICE(F, ", ")", 4), false, false },
        // A macro's name left in its own expansion expands again wherever
        // that expansion is scanned again, as an argument is in the body
        // it is written into: each level of calls multiplies it.
        { "an alias naming itself before a call it leaves open",
            "#define F(a)a+a\n#define G G(G(G F\n" + use(deep("G(", "G", ")", 9)), false, true },
        { "an alias naming itself before a call it leaves open, around a variable",
            "#define F(a)a+a\n#define G G(G(G F\n" + use(deep("G(", "x", ")", 10)), false, true },
        { "a macro naming itself twice, in arguments", selfNamed("c*c", deep("ID(", "c", ")", 24)), false, true },
        { "a macro naming itself twice, in arguments a few levels", selfNamed("c*c", deep("ID(", "c", ")", 3)), false,
            false },
        { "a macro naming itself once, in arguments", selfNamed("c", deep("ID(", "c", ")", 24)), false, false },
        { "a function-like macro naming itself, in arguments",
            "#define ID(a) a\n#define G(a) G(a a)\n" + use(deep("ID(", "G(x)", ")", 24)), false, true },
        { "a macro naming itself in another's argument, in arguments",
            "#define ID(a) a\n#define F(a) a a\n#define G F(G)\n" + use(deep("ID(", "G", ")", 24)), false, true },
        { "a macro pasting a name busy at the time, in arguments",
            "#define ID(a) a\n#define P(a, b) a##b\n#define GG P(G, G) P(G, G)\n" + use(deep("ID(", "GG", ")", 24)),
            false, true },
        { "a macro calling a parameter given its own name, in arguments",
            "#define ID(a) a\n#define F(a) a(a) a(a)\n" + use(deep("ID(", "F(F)", ")", 24)), false, true },
        { "a macro calling a parameter given its own name by another",
            "#define ID(a) a\n#define F(a) a(a) a(a)\n#define H(a) F(a)\n" + use(deep("ID(", "H(F)", ")", 24)), false,
            true },
        { "a macro calling a parameter given its own name, through an alias",
            "#define ID(a) a\n#define F(a) a(a) a(a)\n#define G F\n" + use(deep("ID(", "G(F)", ")", 24)), false, true },
        // An expansion that leaves a call open takes what follows it as the
        // call's arguments, as many times as the macro writes them.
        { "a call left open", "#define F(a) (a+a)\n#define G F(\n" + use(deep("G(", "x", ")", 24) + ")"), false, true },
        { "a call left open once", "#define F(a) (a+a)\n#define G F(\n" + use("G x)"), false, false },
        // The preprocessor ends a line at a carriage return alone, and
        // reads comment marks and quotes inside a literal as the literal's.
        { "on lines ended by carriage returns", crLines(doubling(24, "A") + use("A23")), false, true },
        { "on lines ended by both", crlfLines(doubling(24, "A") + use("A23")), false, true },
        { "after a string holding a comment mark", "#define S \"/*\"\n" + doubling(24, "A") + use("A23") + "// */\n",
            false, true },
        { "after a string holding an escaped quote",
            "#define S \"\\\"/*\"\n" + doubling(24, "A") + use("A23") + "// */\n", false, true },
        { "writing its argument after a quote in a character",
            "#define F(a) '\"' (a+a)\n" + use(deep("F(", "x", ")", 24)), false, true },
        { "after strings holding comment marks, a few levels",
            "#define S \"//\" \"/*\" '\"'\n" + doubling(10, "A") + use("A9"), false, false },
    };
    const std::string levels = doubling(28, "A");
    for (const auto& c : cases)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            OneHeader header(levels.c_str());
            const auto r
                = CompileHlsl(c.source, "memory", "main", "ps_3_0", nullptr, c.header ? &header : nullptr, where);
            if (c.refused) {
                EXPECT_TRUE(r.tokens.empty()) << c.name;
                EXPECT_EQ(r.messages.rfind(refusal, 0), 0u) << c.name << ": " << r.messages.substr(0, 300);
            } else {
                EXPECT_FALSE(r.tokens.empty()) << c.name << ": " << r.messages.substr(0, 300);
            }
        }
    // The application's macros are measured with the source's.
    std::vector<std::string> names, values;
    for (int i = 0; i < 28; ++i) {
        names.push_back("A" + std::to_string(i));
        values.push_back(i ? "A" + std::to_string(i - 1) + "+A" + std::to_string(i - 1) : "x+x");
    }
    std::vector<D3DXMACRO> defines;
    for (size_t i = 0; i < names.size(); ++i)
        defines.push_back({ names[i].c_str(), values[i].c_str() });
    defines.push_back({ nullptr, nullptr });
    const auto r
        = CompileHlsl(use("A27"), "memory", "main", "ps_3_0", defines.data(), nullptr, FrontEndIn::ThisProcess);
    EXPECT_TRUE(r.tokens.empty());
    EXPECT_NE(r.messages.find("macros expand to more than"), std::string::npos) << r.messages.substr(0, 300);
}

// The macro measure reads the source again with every #include file the
// preprocessor opens: a large source that opens many headers is refused
// once the reading passes its bound, before the child's processor time is
// spent; one that opens a few compiles. The children's shared processor
// time starts afresh and generous (the measure is slow under the address
// sanitizer, and earlier tests of this process may have spent the budget),
// so only the measure's own bound can refuse the source.
TEST(HlslFrontEnd, MeasuringMacrosOverManyIncludesIsBounded)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    platform::d3dx9::SetCompilerTimeForTesting(2, 120);
    // 150,000 tokens the preprocessor skips, after `includes` headers.
    auto source = [](int includes) {
        std::string s;
        for (int i = 0; i < includes; ++i)
            s += "#include \"h.h\"\n";
        s += "#if 0\n";
        for (int i = 0; i < 25000; ++i)
            s += "x = x + 1;\n";
        return s + "#endif\nfloat4 main() : COLOR { return k; }\n";
    };
    const struct {
        int includes;
        bool refused;
    } cases[] = { { 250, true }, { 8, false } };
    for (const auto& c : cases)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            OneHeader header("#ifndef H\n#define H\nstatic const float k = 1;\n#endif\n");
            const auto r = CompileHlsl(source(c.includes), "memory", "main", "ps_2_0", nullptr, &header, where);
            if (c.refused) {
                EXPECT_TRUE(r.tokens.empty()) << c.includes;
                EXPECT_NE(r.messages.find("memory(1,1): error X3000: the source and its #include files take more "
                                          "than 67108864 tokens to measure their macros"),
                    std::string::npos)
                    << c.includes << ": " << r.messages.substr(0, 300);
            } else {
                EXPECT_FALSE(r.tokens.empty()) << c.includes << ": " << r.messages.substr(0, 300);
            }
        }
    platform::d3dx9::SetCompilerTimeForTesting(2, 16);
}

// The preprocessor compares each parameter of a macro with those before it
// and each token of its body with every parameter: a macro of 100,000
// parameters (a 689 KB source) kept it busy for 6 s. More parameters than
// real shaders use are refused before it runs, in a header or the source,
// in this process as in the child.
TEST(HlslFrontEnd, MacrosOfManyParametersAreRefusedBeforeThePreprocessor)
{
    using platform::d3dx9::CompileHlsl;
    using platform::d3dx9::FrontEndIn;
    // P(p0, ..., p<n-1>) adds its parameters; main calls it with n ones.
    auto many = [](int n) {
        std::string params, body, args;
        for (int i = 0; i < n; ++i) {
            params += (i ? ",p" : "p") + std::to_string(i);
            body += (i ? "+p" : "p") + std::to_string(i);
            args += i ? ",1" : "1";
        }
        return std::make_pair("#define P(" + params + ") (" + body + ")\n",
            "float4 main(float4 c : COLOR0) : COLOR { return c * P(" + args + "); }\n");
    };
    const std::string refusal = "memory(1,1): error X3000: a macro of the source takes more than 256 parameters";
    const struct {
        int parameters;
        bool inHeader;
        bool refused;
    } cases[] = {
        { 256, false, false },
        { 256, true, false },
        { 257, false, true },
        { 257, true, true },
        { 100000, false, true },
    };
    for (const auto& c : cases)
        for (const FrontEndIn where : { FrontEndIn::ThisProcess, FrontEndIn::Child }) {
            const auto [macro, use] = many(c.parameters);
            OneHeader header(macro.c_str());
            const std::string source = c.inHeader ? "#include \"many.h\"\n" + use : macro + use;
            const auto r = CompileHlsl(source, "memory", "main", "ps_3_0", nullptr, &header, where);
            const std::string name = std::to_string(c.parameters) + (c.inHeader ? " in a header" : " in the source");
            if (c.refused) {
                EXPECT_TRUE(r.tokens.empty()) << name;
                EXPECT_EQ(r.messages.rfind(refusal, 0), 0u) << name << ": " << r.messages.substr(0, 300);
            } else {
                EXPECT_FALSE(r.tokens.empty()) << name << ": " << r.messages.substr(0, 300);
            }
        }
}

// Expansion the macro measure lets through (here, its bound raised) stops at
// the limits of the child the front end runs in: it ends at its memory
// limit, half a gigabyte beyond the program's, and the compile fails with a
// message naming the limit.
TEST(HlslFrontEnd, ExpansionWithoutEndStopsAtTheChildsLimit)
{
    platform::d3dx9::SetMacroExpansionBoundForTesting(uint64_t(1) << 62);
    std::string source = "#define M0 " + std::string(1000, 'm') + "\n";
    for (int i = 1; i <= 40; ++i)
        source += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    source += "#define PASTE(a, b) a##b\nPASTE(M, 40)\nfloat4 main() : COLOR { return 1; }\n";
    const Compiled r = Compile(source, "ps_2_0");
    platform::d3dx9::SetMacroExpansionBoundForTesting(0);
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
#if defined(__SANITIZE_ADDRESS__)
    // The instrumented child's own allocator gives up first, without a limit to name.
    EXPECT_NE(r.errors.find("the HLSL compiler failed on this source"), std::string::npos) << r.errors;
#else
    EXPECT_NE(r.errors.find("the HLSL compiler failed on this source: it reached its limit of 512 MiB of memory"),
        std::string::npos)
        << r.errors;
#endif
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, self.ru_maxrss + (1024l << 10)) << "kilobytes at the child's peak";
    // The next compile works.
    EXPECT_EQ(Compile("float4 main() : COLOR { return 1; }\n", "ps_2_0").hr, D3D_OK);
}

// Macros whose pasted names expand to nothing keep the preprocessor busy
// without taking memory (the measure's bound raised to let them through).
// Each child ends at its
// own seconds plus what remains of the budget the program's children share:
// the first such source spends the budget, the next ones only their own
// seconds, and a real shader still compiles.
TEST(HlslFrontEnd, PastedExpansionSpendsTheChildrensSharedTimeOnce)
{
    std::string source = "#define M0\n";
    for (int i = 1; i <= 40; ++i)
        source += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    source += "#define PASTE(a, b) a##b\nPASTE(M, 40)\nfloat4 main() : COLOR { return 1; }\n";
    platform::d3dx9::SetCompilerTimeForTesting(1, 2);
    platform::d3dx9::SetMacroExpansionBoundForTesting(uint64_t(1) << 62);
    const char* const limits[] = { "3 seconds", "1 second", "1 second" };
    for (const char* limit : limits) {
        const Compiled r = Compile(source, "ps_2_0");
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
        EXPECT_NE(r.errors.find(std::string("the HLSL compiler failed on this source: it reached its limit of ") + limit
                      + " of processor time"),
            std::string::npos)
            << r.errors;
    }
    platform::d3dx9::SetMacroExpansionBoundForTesting(0);
    EXPECT_EQ(Compile("float4 main(float4 c : COLOR0) : COLOR { return c * 2; }\n", "ps_2_0").hr, D3D_OK);
    platform::d3dx9::SetCompilerTimeForTesting(2, 16);
}

// Version 1 targets compile to shader model 2, the lowest the device runs
// compiled shaders as; version 2 and 3 targets keep theirs.
TEST(HlslProfiles, TakeTheLowestModelTheDeviceRuns)
{
    const char* vs = "float4 main(float4 p : POSITION) : POSITION { return p; }\n";
    const char* ps = "float4 main(float4 c : COLOR0) : COLOR { return c; }\n";
    const struct {
        const char* profile;
        DWORD version; // 0: refused
    } cases[] = {
        { "vs_1_1", 0xFFFE0200 },
        { "vs_2_0", 0xFFFE0200 },
        { "vs_2_a", 0xFFFE0200 },
        { "vs_3_0", 0xFFFE0300 },
        { "ps_1_1", 0xFFFF0200 },
        { "ps_1_3", 0xFFFF0200 },
        { "ps_1_4", 0xFFFF0200 },
        { "PS_2_0", 0xFFFF0200 },
        { "ps_2_b", 0xFFFF0200 },
        { "ps_3_0", 0xFFFF0300 },
        { "ps_1_5", 0 },
        { "ps_1_9", 0 },
        { "vs_1_0", 0 },
        { "vs_4_0", 0 },
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.profile[0] == 'v' ? vs : ps, c.profile);
        if (!c.version) {
            EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.profile;
            EXPECT_EQ(r.errors.rfind("memory(1,1): error X3000: invalid profile", 0), 0u) << r.errors;
            continue;
        }
        ASSERT_EQ(r.hr, D3D_OK) << c.profile << ": " << r.errors;
        EXPECT_EQ(r.code[0], c.version) << c.profile;
    }
}

// What cannot be supported fails in the D3DX form at the line and column of
// the semantic, never with a shader that draws something else.
TEST(HlslErrors, UnsupportedSemanticsAtTheirPlace)
{
    const struct {
        const char* source;
        const char* profile;
        const char* message;
    } cases[] = {
        { "struct PS_IN { float2 uv : TEXCOORD0;\n  float4 pos : POSITION; };\n"
          "float4 main(PS_IN i) : COLOR { return i.pos; }\n",
            "ps_2_0", "memory(2,16): error X3000: input semantic POSITION0 is not supported in a pixel shader" },
        { "float4 main(float4 p : POSITION,\n    float4 n : NORMAL1) : POSITION { return p + n; }\n", "vs_2_0",
            "memory(2,16): error X3000: input semantic NORMAL1 is not supported in a vertex shader" },
        { "float4 main(float4 p : POSITION, out float4 t : TANGENT) : POSITION { t = p; return p; }\n", "vs_2_0",
            "memory(1,49): error X3000: output semantic TANGENT0 is not supported in a vertex shader" },
        // Version 2 has eight texture coordinate outputs.
        { "float4 main(float4 p : POSITION, out float4 t : TEXCOORD8) : POSITION { t = p; return p; }\n", "vs_2_0",
            "memory(1,49): error X3000: output semantic TEXCOORD8 is not supported in a vertex shader" },
        { "float4 main(float4 t : TEXCOORD8) : COLOR { return t; }\n", "ps_2_0",
            "memory(1,24): error X3000: input semantic TEXCOORD8 is not supported in a pixel shader" },
        { "float4 main(float4 t : TEXCOORD16) : COLOR { return t; }\n", "ps_3_0",
            "memory(1,24): error X3000: input semantic TEXCOORD16 is not supported in a pixel shader" },
        { "float4 main(float4 p : POSITION, float s : PSIZE, float3 b : BINORMAL) : POSITION { return p * s + b.x; }\n",
            "vs_2_0",
            "memory(1,62): error X3000: input semantic BINORMAL0 is not supported in a vertex shader together with "
            "PSIZE0" },
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.source, c.profile);
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.source;
        EXPECT_TRUE(r.code.empty());
        EXPECT_EQ(r.errors, std::string(c.message) + "\n");
    }
}

// Direct3D 9 samples one texture per sampler register: two sampler objects
// of one register that sample two textures, or a register taken twice, are
// refused by name.
TEST(HlslErrors, SamplerObjectsOneTextureEach)
{
    const struct {
        const char* source;
        const char* text;
    } cases[] = {
        { "Texture2D A;\nTexture2D B;\nSamplerState S : register(s0);\nSamplerState P : register(s0);\n"
          "float4 main(float2 uv : TEXCOORD0) : COLOR { return A.Sample(S, uv) + B.Sample(P, uv); }\n",
            "sampler register s0 of 'P' holds both 'A' and 'B'" },
        { "Texture2D A;\nSamplerState S : register(s1);\nsampler2D Old : register(s1);\n"
          "float4 main(float2 uv : TEXCOORD0) : COLOR { return A.Sample(S, uv) + tex2D(Old, uv); }\n",
            "sampler register s1 of 'S' is taken by another sampler" },
    };
    for (const auto& c : cases) {
        Compiled r = Compile(c.source, "ps_2_0");
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.source;
        EXPECT_NE(r.errors.find(c.text), std::string::npos) << r.errors;
    }
}

// The processor time this thread has used, in seconds.
double ThreadSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Before the front end, the source is read once: texture declarations that
// stay (their objects' methods are called) were each read on to the end of
// the source (80,000 of `Texture2D T<;` in 1 MB took 70 s), and each
// rewritten literal or sampler moved the rest of the source (340,000 casts
// in 4 MB took 15 s), and a cast's operand is read no further than a few
// hundred characters. All now take a fraction of a second; the bound below
// only tells a pass over the source from one per declaration.
TEST(HlslFrontEnd, PreparingASourceReadsItOnce)
{
    const std::string sample = "\nfloat4 f() : COLOR { return T.Sample(S, 0) + texCUBE(C, 0) + tex3D(V, 0); }\n";
    std::string kept, casts, castsPrepared, constants = "static const int I = 1;", constantsPrepared = constants;
    for (int i = 0; i < 80000; ++i)
        kept += "Texture2D T<;";
    for (int i = 0; i < 340000; ++i) {
        casts += i % 2 ? "(float2x2)0;" : "sampler C;sampler V;";
        castsPrepared += i % 2 ? "(float2x2)0.0;" : "samplerCUBE C;sampler3D V;";
    }
    for (int i = 0; i < 200000; ++i) {
        constants += "(float4x4)(I + 1);";
        constantsPrepared += "(float4x4)((I + 1) + 0.0);";
    }
    // Casts of casts: each operand is read no further than a few hundred
    // characters, the outer casts of a longer chain are left as they are.
    std::string chains = "static const int I = 1;", chain;
    for (int i = 0; i < 100; ++i)
        chain += "(float4x4)";
    for (int i = 0; i < 4000; ++i)
        chains += chain + "I;";
    const struct {
        const char* name;
        std::string source, prepared;
    } cases[] = {
        { "kept textures", kept + sample, kept + sample },
        { "casts and samplers", casts + sample, castsPrepared + sample },
        { "constants cast to matrices", constants + sample, constantsPrepared + sample },
        { "chains of casts", chains + sample, "" },
        { "a const parameter", "float3x3 F(const float4x4 M) { return (float3x3)M; }" + sample,
            "float3x3 F(const float4x4 M) { return (float3x3)M; }" + sample },
        { "declarations", "Texture2D<float4> T<string a = \"x;\";>; texture U; Texture2D W;" + sample,
            "Texture2D<float4> T<string a = \"  \";>;" + std::string(11, ' ') + std::string(13, ' ') + sample },
    };
    // The bound stands far above what reading each source once costs; the
    // instrumented build runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
    constexpr double kMostSeconds = 12.0;
#else
    constexpr double kMostSeconds = 3.0;
#endif
    for (const auto& c : cases) {
        const double before = ThreadSeconds();
        const std::string prepared = platform::d3dx9::PrepareHlsl(c.source);
        const double seconds = ThreadSeconds() - before;
        if (!c.prepared.empty()) {
            EXPECT_EQ(prepared.size(), c.prepared.size()) << c.name;
            EXPECT_TRUE(prepared == c.prepared) << c.name << ": " << prepared.substr(0, 200);
        }
        EXPECT_LT(seconds, kMostSeconds) << c.name;
    }
}

} // namespace

#include "d3d9/shader/tokens.h"
#include "d3d9/shader_bridge.h"
#include "d3dx9/shader/assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::d3d9::ShaderStage;
using platform::d3d9::ShaderTranslation;
using platform::d3d9::TranslateShader;

struct BadCase {
    const char* name;
    ShaderStage stage;
    std::vector<DWORD> tokens;
    const char* error;
};

class BadByteCode : public ::testing::TestWithParam<BadCase> { };

TEST_P(BadByteCode, IsRefusedWithAReason)
{
    const BadCase& c = GetParam();
    ShaderTranslation t;
    std::string error;
    EXPECT_EQ(TranslateShader(c.stage, c.tokens.data(), c.tokens.size(), &t, &error), D3DERR_INVALIDCALL);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(t.glsl.empty());
}

INSTANTIATE_TEST_SUITE_P(Translator, BadByteCode,
    ::testing::Values(BadCase { "empty", ShaderStage::Vertex, {}, "byte code" },
        BadCase { "pixel_code_as_vertex", ShaderStage::Vertex, { 0xFFFF0200, 0xFFFF }, "not vertex shader" },
        BadCase { "vertex_code_as_pixel", ShaderStage::Pixel, { 0xFFFE0200, 0xFFFF }, "not pixel shader" },
        BadCase { "unknown_version", ShaderStage::Vertex, { 0xFFFE0400, 0xFFFF }, "unsupported shader version 4.0" },
        BadCase { "no_end_token", ShaderStage::Vertex, { 0xFFFE0101, 0x00000001, 0x800F0000, 0xA0E40000 },
            "without an end token" },
        BadCase { "instruction_past_end", ShaderStage::Vertex, { 0xFFFE0200, 0x05000001, 0x800F0000, 0xFFFF },
            "runs past the end" },
        BadCase { "comment_past_end", ShaderStage::Pixel, { 0xFFFF0200, 0x7FFFFFFE, 0xFFFF }, "comment runs past" },
        BadCase {
            "unknown_opcode", ShaderStage::Pixel, { 0xFFFF0200, 0x01000061, 0x800F0000, 0xFFFF }, "unknown opcode 97" },
        BadCase { "param_without_marker", ShaderStage::Vertex,
            { 0xFFFE0200, 0x02000001, 0x000F0000, 0x00E40000, 0xFFFF }, "marker bit" },
        // A call to a label the shader does not define (the assembler takes it).
        BadCase { "call_without_label", ShaderStage::Vertex, { 0xFFFE0200, 0x01000019, 0xA0E417FF, 0xFFFF },
            "call to label l2047, which the shader does not define" },
        BadCase { "callnz_without_label", ShaderStage::Vertex,
            { 0xFFFE0200, 0x0200001A, 0xA0E41003, 0xE0E40800, 0x0000001C, 0x0100001E, 0xA0E41002, 0x0000001C, 0xFFFF },
            "call to label l3, which" },
        BadCase { "call_of_a_constant", ShaderStage::Vertex,
            { 0xFFFE0200, 0x01000019, 0xA0E40003, 0x0100001E, 0xA0E41003, 0x0000001C, 0xFFFF }, "names a label" },
        BadCase { "texm3x2tex_without_its_pad", ShaderStage::Pixel,
            { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000048, 0xB00F0001, 0xB0E40000, 0xFFFF },
            "texm3x2tex does not follow its texm3x2pad" },
        BadCase { "texm3x3tex_after_one_pad", ShaderStage::Pixel,
            { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000049, 0xB00F0001, 0xB0E40000, 0x0000004A, 0xB00F0002,
                0xB0E40000, 0xFFFF },
            "texm3x3tex does not follow its texm3x3pad" },
        BadCase { "pad_without_closing_instruction", ShaderStage::Pixel,
            { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000047, 0xB00F0001, 0xB0E40000, 0xFFFF },
            "has no closing instruction" },
        BadCase { "texbem_in_ps14", ShaderStage::Pixel, { 0xFFFF0104, 0x00000043, 0x800F0001, 0x80E40000, 0xFFFF },
            "texbem is not valid" },
        BadCase { "texm3x2depth_before_ps13", ShaderStage::Pixel,
            { 0xFFFF0102, 0x00000042, 0xB00F0000, 0x00000047, 0xB00F0001, 0xB0E40000, 0x00000054, 0xB00F0002,
                0xB0E40000, 0xFFFF },
            "texm3x2depth is not valid" },
        BadCase { "texdepth_other_than_r5", ShaderStage::Pixel, { 0xFFFF0104, 0x00000057, 0x800F0001, 0xFFFF },
            "texdepth writes r5" },
        BadCase { "bem_in_vertex_shader", ShaderStage::Vertex,
            { 0xFFFE0101, 0x00000059, 0x80030001, 0xA0E40000, 0xA0E40001, 0xFFFF }, "bem is not valid" },
        BadCase { "texture_sampling_in_vertex_1x", ShaderStage::Vertex, { 0xFFFE0101, 0x00000042, 0x800F0000, 0xFFFF },
            "texld" },
        BadCase { "temp_out_of_range", ShaderStage::Vertex, { 0xFFFE0300, 0x02000001, 0x800F0040, 0xA0E40000, 0xFFFF },
            "r64" },
        BadCase { "unclosed_block", ShaderStage::Pixel, { 0xFFFF0300, 0x01000028, 0xE0E40800, 0xFFFF }, "not closed" },
        BadCase { "endif_without_if", ShaderStage::Pixel, { 0xFFFF0300, 0x0000002B, 0xFFFF }, "without its opening" },
        // texldd r0, r1, s2047, r2, r3: the sampler number is checked before it indexes anything.
        BadCase { "texldd_sampler_out_of_range", ShaderStage::Pixel,
            { 0xFFFF0300, 0x0500005D, 0x800F0000, 0x80E40001, 0xA0E40FFF, 0x80E40002, 0x80E40003, 0xFFFF },
            "sampler s2047 is out of range" },
        // Relative addressing where no register array exists is refused, not ignored.
        BadCase { "relative_temp", ShaderStage::Vertex,
            { 0xFFFE0300, 0x03000001, 0x800F0000, 0x80E42001, 0xB0000000, 0xFFFF }, "cannot be addressed relatively" },
        // dcl_psize v0; dcl_binormal v1: the two usages share one vertex attribute.
        BadCase { "psize_and_binormal", ShaderStage::Vertex,
            { 0xFFFE0200, 0x0200001F, 0x80000004, 0x900F0000, 0x0200001F, 0x80000007, 0x900F0001, 0xFFFF },
            "shares its vertex attribute" },
        BadCase { "relative_input_before_v3", ShaderStage::Vertex,
            { 0xFFFE0200, 0x03000001, 0x800F0000, 0x90E42001, 0xB0000000, 0xFFFF }, "needs shader model 3" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Translator, VertexShaderFollowsTheDeviceConventions)
{
    // vs_1_1: dcl_position v0; dcl_texcoord1 v3; m4x4 oPos, v0, c4; mov oT0, v3
    const std::vector<DWORD> code = { 0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x80010005,
        0x900F0003, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40004, 0x00000001, 0xE00F0000, 0x90E40003, 0xFFFF };
    ShaderTranslation t;
    std::string error;
    ASSERT_EQ(TranslateShader(ShaderStage::Vertex, code.data(), code.size(), &t, &error), D3D_OK) << error;
    EXPECT_EQ(t.version, 0xFFFE0101u);
    const std::string& g = t.glsl;
    EXPECT_NE(g.find("layout(location = 0) in vec4 v0;"), std::string::npos) << g;
    EXPECT_NE(g.find("layout(location = 8) in vec4 v3;"), std::string::npos) << g; // texcoord1
    // Rows of the constant registers, in order, never transposed.
    EXPECT_NE(g.find("dot(v0, c[4]), dot(v0, c[5]), dot(v0, c[6]), dot(v0, c[7])"), std::string::npos) << g;
    EXPECT_NE(g.find("gl_Position.xy += T_posFixup.xy * gl_Position.w;"), std::string::npos) << g;
}

TEST(Translator, PixelSamplersFollowTheirDeclarations)
{
    // ps_2_0: dcl_cube s2; dcl t0; texld r0, t0, s2; mov oC0, r0
    const std::vector<DWORD> code = { 0xFFFF0200, 0x0200001F, 0x98000000, 0xA00F0802, 0x0200001F, 0x80000000,
        0xB00F0000, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40802, 0x02000001, 0x800F0800, 0x80E40000, 0xFFFF };
    ShaderTranslation t;
    std::string error;
    ASSERT_EQ(TranslateShader(ShaderStage::Pixel, code.data(), code.size(), &t, &error), D3D_OK) << error;
    EXPECT_EQ(t.samplerMask, 1u << 2);
    EXPECT_EQ(t.samplerKind[2], 3);
    EXPECT_NE(t.glsl.find("uniform samplerCube s2;"), std::string::npos) << t.glsl;
}

// Byte code the translator takes from outside: flow control nested deeper
// than any shader does (each level indents every line of GLSL within it),
// more instructions than Direct3D 9 runs, and subroutines whose calls, once
// the driver's compiler expands them into their callers, double at every
// level, are refused with a reason instead of making text or work many times
// their own size.
TEST(Translator, ByteCodeBeyondDirect3DLimitsIsRefused)
{
    // Byte code assembled from `version` and the pieces in turn, each piece
    // (its instructions' tokens) repeated as often as it says.
    auto code = [](const char* version, std::initializer_list<std::pair<std::string, int>> pieces) {
        std::vector<uint32_t> t;
        for (const auto& [text, times] : pieces) {
            const auto a = platform::d3dx9::Assemble(std::string(version) + "\n" + text, "memory", nullptr, nullptr);
            EXPECT_FALSE(a.tokens.empty()) << text << ": " << a.messages;
            if (a.tokens.size() < 2)
                return std::vector<uint32_t>();
            if (t.empty())
                t.push_back(a.tokens.front());
            for (int i = 0; i < times; ++i)
                t.insert(t.end(), a.tokens.begin() + 1, a.tokens.end() - 1);
        }
        t.push_back(0x0000FFFF);
        return t;
    };
    std::string doubling = "call l0\nmov oC0, r0\nret\n";
    for (int i = 0; i < 40; ++i)
        doubling += "label l" + std::to_string(i) + "\ncall l" + std::to_string(i + 1) + "\ncall l"
            + std::to_string(i + 1) + "\nret\n";
    doubling += "label l40\nadd r0, r0, c0\nret\n";
    const struct {
        const char* name;
        std::vector<uint32_t> tokens;
        const char* error; // null: translates
    } cases[] = {
        { "nested conditions",
            code("ps_3_0",
                { { "defb b0, true", 1 }, { "if b0", 10000 }, { "mov r0, c0", 1 }, { "endif", 10000 },
                    { "mov oC0, r0", 1 } }),
            "flow control nests deeper than 64 levels" },
        { "nested repeats",
            code("vs_3_0",
                { { "defi i0, 2, 0, 0, 0\ndcl_position o0", 1 }, { "rep i0", 10000 }, { "mov r0, c0", 1 },
                    { "endrep", 10000 }, { "mov o0, r0", 1 } }),
            "flow control nests deeper than 64 levels" },
        { "instructions", code("ps_3_0", { { "add r0, r0, c0", 40000 }, { "mov oC0, r0", 1 } }),
            "more than 32768 instructions" },
        { "doubling calls", code("ps_3_0", { { doubling, 1 } }),
            "subroutine calls expand the shader to more than 65536 instructions" },
        { "calls of itself",
            code("ps_3_0", { { "call l0\nmov oC0, r0\nret\nlabel l0\ncall l1\nret\nlabel l1\ncall l0\nret", 1 } }),
            "subroutine l0 calls itself" },
        { "nested as deep as allowed",
            code("ps_3_0",
                { { "defb b0, true", 1 }, { "if b0", 64 }, { "mov r0, c0", 1 }, { "endif", 64 },
                    { "mov oC0, r0", 1 } }),
            nullptr },
        { "calls within the bound",
            code("ps_3_0",
                { { "call l0\ncall l0\nmov oC0, r0\nret\nlabel l0\ncall l1\ncall l1\nret\nlabel l1\nadd r0, r0, "
                    "c0\nret",
                    1 } }),
            nullptr },
    };
    for (const auto& c : cases) {
        ASSERT_GT(c.tokens.size(), 2u) << c.name;
        const auto stage = (c.tokens[0] >> 16) == 0xFFFE ? ShaderStage::Vertex : ShaderStage::Pixel;
        ShaderTranslation t;
        std::string error;
        const HRESULT hr
            = TranslateShader(stage, reinterpret_cast<const DWORD*>(c.tokens.data()), c.tokens.size(), &t, &error);
        if (c.error) {
            EXPECT_EQ(hr, D3DERR_INVALIDCALL) << c.name << ": " << t.glsl.size() << " bytes of GLSL";
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(hr, D3D_OK) << c.name << ": " << error;
        }
    }
}

// The driver's compiler takes time by the operations it is given (a matrix
// instruction is a dot product per row, each source modifier, saturation and
// relatively addressed read more) and, for relative reads, time growing with
// their square: byte code within Direct3D's slot limit whose instructions
// expand to many operations is refused instead of keeping the first draw busy
// for minutes (8,192 `m4x4_sat` of negated absolute swizzled sources took
// two), and so is a chain of instructions each reading the one before, whose
// time grows with its square (5,300 chained `add` took 42 s; 1,270 of them,
// at the vertex bound, 1.7 s), as is GLSL past 2 MiB (deeply indented lines,
// here `break` 62 levels deep, which is no operation). The driver expands
// each call of a subroutine into its caller, so the bounds hold for the
// program the calls expand to. A relative read weighs 1/256 of the bound
// (2,000 reads took 7.4 s), four times that where the shader defines
// constants, which it reads through tables of them.
TEST(Translator, ByteCodeMakingGlslBeyondTheDriversMeansIsRefused)
{
    std::string calls;
    for (int k = 0; k < 30; ++k)
        calls += "call l1\n";
    const std::string thirtyCalls = calls + "ret\nlabel l1";
    const std::string oneCall = "call l1\nret\nlabel l1";
    std::string nested = "defb b0, true";
    for (int k = 0; k < 60; ++k)
        nested += "\nif b0";
    // Lines of no operations at that depth.
    const std::string breaks = nested + "\ndefi i0, 1, 0, 0, 0\nrep i0";
    using platform::d3d9::shader::ModAbs;
    using platform::d3d9::shader::ModAbsNeg;
    using platform::d3d9::shader::ModDz;
    using platform::d3d9::shader::ModNone;
    using platform::d3d9::shader::ModSign;
    const struct {
        const char* version;
        const char* head; // declarations before the instructions
        const char* instruction;
        uint32_t modifier; // given to each of its sources in the byte code
        int times;
        const char* error; // null: translates
    } cases[] = {
        { "vs_3_0", "", "m4x4_sat r0, c[a0.x+5].wzyx, c[a0.x+5].wzyx", ModDz, 32768, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "add r0, r0, c[a0.x+5]", ModNone, 6400, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "add r0, r0, c[a0.x+5]", ModNone, 1000, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "add r0, r0, c[a0.x+5]", ModNone, 250, "more than 2560 GLSL operations" },
        { "vs_3_0", "def c250, 1, 2, 3, 4", "add r0, r0, c[a0.x+5]", ModNone, 64, "more than 2560 GLSL operations" },
        { "vs_3_0", "def c250, 1, 2, 3, 4", "add r0, r0, c[a0.x+5]", ModNone, 50, nullptr },
        { "vs_3_0", "defi i0, 255, 0, 1, 0\nloop aL, i0", "add r0, r0, c[aL+5]", ModNone, 250,
            "more than 2560 GLSL operations" },
        { "ps_3_0", "defi i0, 255, 0, 1, 0\nloop aL, i0", "add r0, r0, c[aL+5]", ModNone, 250,
            "more than 2048 GLSL operations" },
        { "ps_3_0", "", "add r0, r0, c[aL+5]", ModNone, 2100, "more than 2048 GLSL operations" },
        { "vs_3_0", "", "m4x4_sat r0, c5.wzyx, c6.wzyx", ModAbsNeg, 8192, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "m4x4_sat r0, c5.wzyx, c6.wzyx", ModAbsNeg, 112, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "m4x4_sat r0, c5.wzyx, c6.wzyx", ModDz, 32768, "more than 2560 GLSL operations" },
        { "ps_2_0", "def c1, 1.5, -2.25, 3.125, -4.0625\ndef c2, 0.5, 0.25, 0.125, 0.0625",
            "dp2add_sat r0, c1.wzyx, c2.wzyx, c1.w", ModDz, 32768, "more than 2048 GLSL operations" },
        { "ps_1_4", "def c1, 1.5, -2.25, 3.125, -4.0625\ndef c2, 0.5, 0.25, 0.125, 0.0625", "mad_x4_sat r0, c1, c2, c1",
            ModSign, 32768, "more than 2048 GLSL operations" },
        { "vs_3_0", "", "add r0, r0, c5", ModNone, 32768, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "add r0, r0, c5", ModNone, 1281, "more than 2560 GLSL operations" },
        { "vs_3_0", "", "m4x4 r0, r1, c5", ModNone, 8192, "more than 2560 GLSL operations" },
        { "vs_3_0", breaks.c_str(), "break", ModNone, 32000, "more than 2 MiB of GLSL" },
        { "vs_3_0", "", "add r0, r0, c[a0.x+5]", ModNone, 175, nullptr },
        { "vs_3_0", "", "add r0, r0, c5", ModNone, 1270, nullptr },
        { "vs_3_0", "", "mad r0, r0, -c5.wzyx, r1_abs", ModNone, 500, nullptr },
        { "ps_3_0", "", "mad_sat r0, r0, -c5.wzyx, r1", ModAbs, 4000, "more than 2048 GLSL operations" },
        { "ps_3_0", "", "m4x4_sat r0, r0.wzyx, c6.wzyx", ModAbsNeg, 700, "more than 2048 GLSL operations" },
        { "ps_3_0", "", "m4x4_sat r0, r0.wzyx, c6.wzyx", ModAbsNeg, 90, "more than 2048 GLSL operations" },
        { "ps_3_0", "dcl_2d s0", "texld r0, r0, s0", ModNone, 1000, "more than 2048 GLSL operations" },
        { "vs_3_0", "dcl_2d s0", "texldl r0, r0, s0", ModNone, 4000, "more than 2560 GLSL operations" },
        { "ps_3_0", "", "mad_sat r0, r0, -c5.wzyx, r1", ModAbs, 250, nullptr },
        // Instructions written as built-ins the driver's compiler expands
        // weigh as compiled HLSL's do: 1,000 `lrp` of a register by itself
        // kept the first draw busy for 3.6 s.
        { "ps_3_0", "", "lrp r0, r0, c5, r0", ModNone, 700, "more than 2048 GLSL operations" },
        { "ps_3_0", "", "nrm r0, r0", ModNone, 450, "more than 2048 GLSL operations" },
        { "ps_3_0", "", "lrp r0, r0, c5, r0", ModNone, 450, nullptr },
        { "ps_3_0", "", "m4x4_sat r0, r0.wzyx, c6.wzyx", ModAbsNeg, 88, nullptr },
        { "ps_3_0", "dcl_2d s0", "texld r0, r0, s0", ModNone, 180, nullptr },
        // A sample weighs by its sampler's kind, a volume's three times a
        // 2-D one's and a cube's twice: 203 samples of a volume, each
        // weighed as a 2-D one, kept the first draw busy for 8.7 s.
        { "ps_3_0", "dcl_volume s0", "texld r0, r0, s0", ModNone, 120, "more than 2048 GLSL operations" },
        { "ps_3_0", "dcl_cube s0", "texldl r0, r0, s0", ModNone, 150, "more than 2048 GLSL operations" },
        { "ps_3_0", "dcl_cube s0", "texldd r0, r0, s0, r1, r2", ModNone, 150, "more than 2048 GLSL operations" },
        { "ps_3_0", "dcl_volume s0", "texld r0, r0, s0", ModNone, 70, nullptr },
        { "ps_3_0", "dcl_cube s0", "texldl r0, r0, s0", ModNone, 100, nullptr },
        { "vs_3_0", "dcl_2d s0", "texldl r0, r0, s0", ModNone, 230, nullptr },
        { "vs_3_0", "", "m4x4 r0, r1, c5", ModNone, 400, nullptr },
        { "vs_3_0", "", "m4x4_sat r0, c5.wzyx, c6.wzyx", ModAbsNeg, 110, nullptr },
        { "vs_3_0", nested.c_str(), "mov r0, r1", ModNone, 2000, "a block is not closed" },
        { "vs_3_0", thirtyCalls.c_str(), "add r0, r0, c[a0.x+5]", ModNone, 150, "relatively more than 256" },
        { "vs_3_0", thirtyCalls.c_str(), "m4x4_sat r0, c5.wzyx, c6.wzyx", ModAbsNeg, 100,
            "expand the shader to more than 2560 GLSL operations" },
        { "vs_3_0", oneCall.c_str(), "add r0, r0, c[a0.x+5]", ModNone, 150, nullptr },
        { "vs_3_0", oneCall.c_str(), "m4x4_sat r0, c5.wzyx, c6.wzyx", ModAbsNeg, 100, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instruction);
        const std::string start = std::string(c.version) + "\n" + c.head + "\n";
        const auto head = platform::d3dx9::Assemble(start, "memory", nullptr, nullptr);
        const auto one = platform::d3dx9::Assemble(start + c.instruction + "\n", "memory", nullptr, nullptr);
        ASSERT_GT(one.tokens.size(), head.tokens.size()) << one.messages;
        std::vector<uint32_t> instr(one.tokens.begin() + long(head.tokens.size()) - 1, one.tokens.end() - 1);
        if (c.modifier != ModNone) {
            // Past the instruction and destination tokens, each source and its address token.
            for (size_t k = 2 + ((instr[1] >> 13) & 1); k < instr.size(); ++k) {
                instr[k] = (instr[k] & ~0x0F000000u) | c.modifier << 24;
                if ((instr[k] >> 13 & 1) && c.version[3] >= '2')
                    ++k;
            }
        }
        std::vector<uint32_t> t(head.tokens.begin(), head.tokens.end() - 1);
        for (int i = 0; i < c.times; ++i)
            t.insert(t.end(), instr.begin(), instr.end());
        t.push_back(0x0000FFFF);
        ShaderTranslation out;
        std::string error;
        const auto stage = c.version[0] == 'v' ? ShaderStage::Vertex : ShaderStage::Pixel;
        const HRESULT hr = TranslateShader(stage, reinterpret_cast<const DWORD*>(t.data()), t.size(), &out, &error);
        if (c.error) {
            EXPECT_EQ(hr, D3DERR_INVALIDCALL) << out.glsl.size() << " bytes of GLSL";
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(hr, D3D_OK) << error;
        }
    }
}

// A pass of a loop spends what its samples weigh by their samplers' kinds,
// as straight code does: weighed as 2-D ones, a run's loops would sample a
// volume as often as a 2-D texture, at three times the cost.
TEST(Translator, LoopPassesWeighSamplesByTheirSamplersKind)
{
    using namespace platform::d3d9::shader;
    auto spent = [](const std::string& declaration) -> long {
        const auto code = platform::d3dx9::Assemble(
            "ps_3_0\n" + declaration + "\ndefi i0, 255, 0, 0, 0\nrep i0\ntexld r0, r0, s0\nendrep\nmov oC0, r0\n",
            "memory", nullptr, nullptr);
        ShaderTranslation t;
        std::string error;
        EXPECT_EQ(TranslateShader(ShaderStage::Pixel, reinterpret_cast<const DWORD*>(code.tokens.data()),
                      code.tokens.size(), &t, &error),
            D3D_OK)
            << code.messages << error;
        const size_t at = t.glsl.find("aerolume_spent += ");
        return at == std::string::npos ? -1 : std::stol(t.glsl.substr(at + 18));
    };
    const long flat = spent("dcl_2d s0");
    ASSERT_GT(flat, 0);
    EXPECT_EQ(spent("dcl_cube s0") - flat, long(kCubeSampleOperations - kSampleOperations));
    EXPECT_EQ(spent("dcl_volume s0") - flat, long(kVolumeSampleOperations - kSampleOperations));
}

// The driver's compiler takes time and memory by how deep subroutines call
// one another (a chain of 1,000 took 14.8 s and 1.7 GB at the first draw):
// past 32 levels, the main program counted, the shader is refused.
TEST(Translator, DeepChainsOfSubroutineCallsAreRefused)
{
    auto chain = [](int n) {
        std::string s = "vs_3_0\ncall l0\nret\n";
        for (int k = 0; k < n; ++k)
            s += "label l" + std::to_string(k) + "\nadd r0, r0, c1\n"
                + (k + 1 < n ? "call l" + std::to_string(k + 1) + "\n" : "") + "ret\n";
        return s;
    };
    for (const auto& [n, refused] : { std::pair { 31, false }, { 32, true }, { 1000, true } }) {
        const auto a = platform::d3dx9::Assemble(chain(n), "memory", nullptr, nullptr);
        ASSERT_FALSE(a.tokens.empty()) << a.messages;
        ShaderTranslation out;
        std::string error;
        const HRESULT hr = TranslateShader(
            ShaderStage::Vertex, reinterpret_cast<const DWORD*>(a.tokens.data()), a.tokens.size(), &out, &error);
        EXPECT_EQ(hr, refused ? D3DERR_INVALIDCALL : D3D_OK) << n << ": " << error;
        if (refused) {
            EXPECT_NE(error.find("nest deeper than 32 levels"), std::string::npos) << error;
        }
    }
}

// A relative read of the constants of a shader that defines some goes
// through constant tables: a copy of the constants with the definitions
// written into it kept the first draw busy for 9.5 s for a single read.
TEST(Translator, RelativeReadsSeeDefinedConstantsWithoutACopy)
{
    const auto a = platform::d3dx9::Assemble(
        "vs_3_0\ndef c250, 1, 2, 3, 4\ndcl_position v0\nmova a0.x, v0.x\nmov r0, c[a0.x+5]\nadd r0, r0, c250\n",
        "memory", nullptr, nullptr);
    ASSERT_FALSE(a.tokens.empty()) << a.messages;
    ShaderTranslation out;
    std::string error;
    ASSERT_EQ(TranslateShader(ShaderStage::Vertex, reinterpret_cast<const DWORD*>(a.tokens.data()), a.tokens.size(),
                  &out, &error),
        D3D_OK)
        << error;
    EXPECT_EQ(out.glsl.find("vec4 c["), std::string::npos) << out.glsl;
    EXPECT_EQ(out.glsl.find("c[250] ="), std::string::npos) << out.glsl;
    EXPECT_NE(out.glsl.find("aerolume_cdef[clamp(5 + a0.x, 0, 255)]"), std::string::npos) << out.glsl;
    EXPECT_NE(out.glsl.find("vec4(1.0, 2.0, 3.0, 4.0)"), std::string::npos) << out.glsl;
}

// Relatively addressed inputs and outputs (v[aL], o[a0.x]) are read from a
// copy of the inputs and written to the outputs as an array's elements: a
// function choosing among the inputs for each read (120 reads: 27.7 s at the
// first draw) or a switch over the outputs for each write (120 writes: 8.2 s)
// cost the driver's compiler seconds. Up to the operations' bound they
// translate, reads and writes alike.
TEST(Translator, RelativeInputsAndOutputsAreArrays)
{
    struct Case {
        const char* profile;
        const char* head;
        const char* access;
        int times;
        const char* want; // in the GLSL
    } cases[] = {
        { "vs_3_0", "dcl_position v0\ndcl_texcoord0 v1\n", "add r0, r0, v[aL+1]", 1,
            "aerolume_vrel[clamp(1 + aL1, 0, 15)]" },
        { "vs_3_0", "dcl_position v0\ndcl_texcoord0 v1\n", "add r0, r0, v[aL]", 150, "aerolume_vrel = vec4[](v0, v1," },
        { "ps_3_0", "dcl_texcoord0 v0\ndcl_texcoord1 v1\n", "add r0, r0, v[aL]", 150, "aerolume_vrel[clamp(0 + aL1, 0, 9)]" },
        { "vs_3_0", "dcl_position o0\ndcl_texcoord0 o1\n", "mov o[aL+1].xy, r0", 1,
            "aerolume_o[clamp(1 + aL1, 0, 11)].xy = (r0).xy;" },
        { "vs_3_0", "dcl_position o0\ndcl_texcoord0 o1\n", "mov o[aL], r0", 150, "#define o1 aerolume_o[1]" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.access + " x" + std::to_string(c.times));
        std::string src = std::string(c.profile) + "\n" + c.head + "defi i0, 8, 0, 1, 0\nmov r0, c0\nloop aL, i0\n";
        for (int k = 0; k < c.times; ++k)
            src += std::string(c.access) + "\n";
        src += "endloop\n";
        src += c.profile[0] == 'v' ? "mov o0, r0\n" : "mov oC0, r0\n";
        const auto a = platform::d3dx9::Assemble(src, "memory", nullptr, nullptr);
        ASSERT_FALSE(a.tokens.empty()) << a.messages;
        ShaderTranslation out;
        std::string error;
        ASSERT_EQ(TranslateShader(c.profile[0] == 'v' ? ShaderStage::Vertex : ShaderStage::Pixel,
                      reinterpret_cast<const DWORD*>(a.tokens.data()), a.tokens.size(), &out, &error),
            D3D_OK)
            << error;
        EXPECT_NE(out.glsl.find(c.want), std::string::npos) << out.glsl.substr(0, 4000);
        EXPECT_EQ(out.glsl.find("switch"), std::string::npos);
        EXPECT_EQ(out.glsl.find("aerolume_vrel("), std::string::npos);
    }
}

// The driver's compiler weighs each loop against every one that runs before
// or around it, and its time grows far faster than the loops: byte code of
// more than 10 rep and loop instructions, each subroutine counted once per
// call, is refused instead of keeping the first draw busy for seconds (16
// reps one after another, with or without a condition inside, took 26 to
// 31 s).
TEST(Translator, ByteCodeOfManyLoopsIsRefused)
{
    auto repeat = [](const std::string& text, int times) {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += text;
        return s;
    };
    const std::string head = "vs_3_0\ndefi i0, 255, 0, 1, 0\ndcl_position v0\ndcl_position o0\n";
    const std::string tail = "mov o0, r0\n";
    const std::string rep = "rep i0\nadd r0, r0, c0\nendrep\n";
    const std::string loop = "loop aL, i0\nadd r0, r0, c[aL]\nendloop\n";
    const std::string conditional = "rep i0\nadd r0.x, r0.x, r0.y\nif_gt r0.x, r0.z\nsincos r0.y, r0.x\nendif\nendrep\n";
    const std::string routine = "ret\nlabel l1\n" + rep + "ret\n";
    const struct {
        const char* name;
        std::string source;
        bool refused;
    } cases[] = {
        { "reps in sequence within the bound", head + repeat(rep, 10) + tail, false },
        { "reps in sequence past the bound", head + repeat(rep, 11) + tail, true },
        { "reps of a condition each within the bound", head + repeat(conditional, 10) + tail, false },
        { "reps of a condition each past the bound", head + repeat(conditional, 11) + tail, true },
        { "16 reps of a condition each", head + repeat(conditional, 16) + tail, true },
        { "reps and loops past the bound", head + repeat(rep, 6) + repeat(loop, 5) + tail, true },
        { "nested within the bound", head + repeat("rep i0\n", 10) + "add r0, r0, c0\n" + repeat("endrep\n", 10) + tail,
            false },
        { "nested past the bound", head + repeat("rep i0\n", 11) + "add r0, r0, c0\n" + repeat("endrep\n", 11) + tail,
            true },
        { "a subroutine's loop called within the bound", head + repeat("call l1\n", 10) + tail + routine, false },
        { "a subroutine's loop called past the bound", head + repeat("call l1\n", 11) + tail + routine, true },
        { "calls inside a loop past the bound",
            head + "loop aL, i0\n" + repeat("call l1\n", 10) + "endloop\n" + tail + routine, true },
        { "a subroutine called nowhere", head + repeat(rep, 10) + tail + routine, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = platform::d3dx9::Assemble(c.source, "memory", nullptr, nullptr);
        ASSERT_FALSE(a.tokens.empty()) << a.messages;
        ShaderTranslation t;
        std::string error;
        const HRESULT hr = TranslateShader(
            ShaderStage::Vertex, reinterpret_cast<const DWORD*>(a.tokens.data()), a.tokens.size(), &t, &error);
        if (c.refused) {
            EXPECT_EQ(hr, D3DERR_INVALIDCALL);
            EXPECT_NE(error.find("more than 10 rep and loop instructions"), std::string::npos) << error;
        } else {
            EXPECT_EQ(hr, D3D_OK) << error;
        }
    }
}

// Compiled HLSL reaches the device as GLSL inside a comment, sealed by the
// compiler of this process.
std::vector<DWORD> Sealed(DWORD version, const std::string& glsl)
{
    uint8_t kinds[16] = {};
    kinds[3] = 2;
    const auto t = platform::d3d9::shader::PackCompiledGlsl(version, glsl, 1u << 3, kinds);
    return std::vector<DWORD>(t.begin(), t.end());
}

TEST(Translator, CompiledContainerCarriesItsGlsl)
{
    const std::string glsl = "#version 450 core\nvoid main() {}\n";
    const auto code = Sealed(0xFFFF0200, glsl);
    ShaderTranslation t;
    std::string error;
    ASSERT_EQ(TranslateShader(ShaderStage::Pixel, code.data(), code.size(), &t, &error), D3D_OK) << error;
    EXPECT_EQ(t.glsl, glsl);
    EXPECT_EQ(t.samplerMask, 1u << 3);
    EXPECT_EQ(t.samplerKind[3], 2);
    // The wrong stage, a missing end token or unterminated text are refused.
    EXPECT_EQ(TranslateShader(ShaderStage::Vertex, code.data(), code.size(), &t, &error), D3DERR_INVALIDCALL);
    EXPECT_EQ(TranslateShader(ShaderStage::Pixel, code.data(), code.size() - 1, &t, &error), D3DERR_INVALIDCALL);
    auto bad = code;
    for (size_t i = 8; i + 1 < bad.size(); ++i)
        bad[i] = 0x41414141;
    EXPECT_EQ(TranslateShader(ShaderStage::Pixel, bad.data(), bad.size(), &t, &error), D3DERR_INVALIDCALL);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

// Byte code is outside input (effect files, caches): GLSL that this
// process's compiler did not make, or that was changed after it, never
// reaches the driver, however well-formed its container.
TEST(Translator, CompiledGlslFromElsewhereIsRefused)
{
    const std::string glsl = "#version 450 core\nvoid main() {}\n";
    const struct {
        const char* name;
        std::function<void(std::vector<DWORD>&)> change;
    } cases[] = {
        { "a container made elsewhere",
            [&](std::vector<DWORD>& t) {
                // The same layout and text, its seal left as zeros.
                t[t.size() - 3] = 0;
                t[t.size() - 2] = 0;
            } },
        { "a seal copied onto other text", [](std::vector<DWORD>& t) { reinterpret_cast<char*>(&t[8])[19] = 'x'; } },
        { "another sampler mask", [](std::vector<DWORD>& t) { t[3] = 1; } },
        { "another sampler kind", [](std::vector<DWORD>& t) { t[4] = 0; } },
        { "another version", [](std::vector<DWORD>& t) { t[0] = 0xFFFF0300; } },
    };
    for (const auto& c : cases) {
        auto code = Sealed(0xFFFF0200, glsl);
        c.change(code);
        ShaderTranslation t;
        std::string error;
        EXPECT_EQ(TranslateShader(ShaderStage::Pixel, code.data(), code.size(), &t, &error), D3DERR_INVALIDCALL)
            << c.name;
        EXPECT_EQ(error, "a compiled shader's GLSL was not made by this program's compiler") << c.name;
        EXPECT_TRUE(t.glsl.empty()) << c.name;
    }
}

} // namespace

/*
 * Checks the D3DX shader assembler by giving it source text and comparing the tokens, or the place
 * and wording of the error, with what is expected. Many tests go through one helper that turns the
 * returned buffers into a plain vector and string and releases them; tests that need their own
 * include handler or raw arguments call the library directly and release what they get. Tables
 * drive the encoding, error and limit checks, one test per row, while others build large sources
 * in code to reach the bounds on includes, macros and reading. The tests share no mutable state,
 * so their order does not matter.
 */
#include <d3d9.h>
#include <d3dx9.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The outcome of one assembly in plain containers, so a test has no buffers to release. A buffer
// the call did not return leaves its member empty, which is how the error tests see that a failed
// assembly gave no code.
struct Assembled {
    HRESULT hr;
    std::vector<DWORD> tokens;
    std::string errors;
};

// Assembles from memory with no include handler and no flags. The optional defines must end with
// an entry of null pointers, as D3DX reads the array up to that entry.
Assembled Assemble(const std::string& src, const D3DXMACRO* defines = nullptr)
{
    Assembled a;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    a.hr = D3DXAssembleShader(src.c_str(), UINT(src.size()), defines, nullptr, 0, &code, &errors);
    if (code) {
        // The buffer size is in bytes and a token is a 4-byte DWORD, so 20 bytes become 5 tokens.
        a.tokens.resize(code->GetBufferSize() / 4);
        std::memcpy(a.tokens.data(), code->GetBufferPointer(), a.tokens.size() * 4);
        code->Release();
    }
    if (errors) {
        // The error buffer holds NUL-terminated text, so the copy stops at the NUL and the string
        // ends with the last character of the message.
        a.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return a;
}

// The tokens of one statement: everything between the version and end tokens.
struct EncodingCase {
    const char* name;
    const char* source;
    std::vector<DWORD> body;
};

class Encoding : public ::testing::TestWithParam<EncodingCase> { };

TEST_P(Encoding, MatchesTheTokenFormat)
{
    const EncodingCase& c = GetParam();
    Assembled a = Assemble(c.source);
    ASSERT_EQ(a.hr, D3D_OK) << a.errors;
    // Version and end token are the least a shader can have. With fewer than two tokens the range
    // begin() + 1 to end() - 1 below would run backwards, so the test has to stop here.
    ASSERT_GE(a.tokens.size(), 2u);
    EXPECT_EQ(a.tokens.back(), 0x0000FFFFu);
    // The version token is cut off unchecked; VersionTokensOfEveryProfile compares it for each
    // profile.
    std::vector<DWORD> body(a.tokens.begin() + 1, a.tokens.end() - 1);
    EXPECT_EQ(body, c.body);
}

// In a parameter token bit 31 is set, the low bits hold the register number, and bits 16 to 19 are
// a write mask or bits 16 to 23 a swizzle: 0x800F0000 is r0 with all components, 0xA0E40001 is c1
// as .xyzw, and 0x55 in place of 0xE4 replicates y. From version 2 on, bits 24 to 27 of an
// instruction count the tokens after it, so mov is 0x02000001 there but 0x00000001 in vs_1_1.
// Relative addressing sets 0x2000 and, from version 2, adds a token for the address register,
// which makes the count 3.
INSTANTIATE_TEST_SUITE_P(Statements, Encoding,
    ::testing::Values(EncodingCase { "vs11_mov", "vs_1_1\nmov r0, c1", { 0x00000001, 0x800F0000, 0xA0E40001 } },
        EncodingCase { "vs11_relative_has_no_address_token", "vs_1_1\nmov r0, c[a0.x + 3]",
            { 0x00000001, 0x800F0000, 0xA0E42003 } },
        EncodingCase { "vs20_relative_has_address_token", "vs_2_0\nmov r0, c[a0.x + 3]",
            { 0x03000001, 0x800F0000, 0xA0E42003, 0xB0000000 } },
        EncodingCase { "vs20_dcl_texcoord1", "vs_2_0\ndcl_texcoord1 v2", { 0x0200001F, 0x80010005, 0x900F0002 } },
        EncodingCase { "vs11_dcl_position", "vs_1_1\ndcl_position v0", { 0x0000001F, 0x80000000, 0x900F0000 } },
        EncodingCase { "vs20_def", "vs_2_0\ndef c3, 1, 0.5, 0, -1",
            { 0x05000051, 0xA00F0003, 0x3F800000, 0x3F000000, 0x00000000, 0xBF800000 } },
        EncodingCase { "ps20_dcl_2d", "ps_2_0\ndcl_2d s0", { 0x0200001F, 0x90000000, 0xA00F0800 } },
        EncodingCase { "ps20_texld", "ps_2_0\ntexld r0, t0, s0", { 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800 } },
        EncodingCase { "ps20_texldp", "ps_2_0\ntexldp r0, t0, s1", { 0x03010042, 0x800F0000, 0xB0E40000, 0xA0E40801 } },
        EncodingCase { "ps30_modifiers", "ps_3_0\nadd_sat r0.xy, -c1.wzyx, r2_abs",
            { 0x03000002, 0x80130000, 0xA11B0001, 0x8BE40002 } },
        EncodingCase { "replicate_swizzle", "vs_1_1\nrcp r1.w, c0.y", { 0x00000006, 0x80080001, 0xA0550000 } },
        EncodingCase { "ps14_texld", "ps_1_4\ntexld r0, t0", { 0x00000042, 0x800F0000, 0xB0E40000 } },
        EncodingCase { "ps11_tex", "ps_1_1\ntex t0", { 0x00000042, 0xB00F0000 } },
        EncodingCase { "ps11_coissue", "ps_1_1\n+mov r0.a, c0", { 0x40000001, 0x80080000, 0xA0E40000 } },
        EncodingCase { "ps11_shift_and_bx2", "ps_1_1\nmul_x2 r0, c0_bx2, 1-c1",
            { 0x00000005, 0x810F0000, 0xA4E40000, 0xA6E40001 } },
        EncodingCase { "ps2x_setp", "ps_2_x\nsetp_gt p0, r0, c0", { 0x0301005E, 0xB00F1000, 0x80E40000, 0xA0E40000 } },
        EncodingCase { "ps2x_if_bool", "ps_2_x\nif b0\nendif", { 0x01000028, 0xE0E40800, 0x0000002B } },
        EncodingCase {
            "ps30_predicated", "ps_3_0\n(!p0.y) mov r0, c0", { 0x13000001, 0x800F0000, 0xBD551000, 0xA0E40000 } },
        EncodingCase { "vs30_output", "vs_3_0\ndcl_color1 o3.xyz", { 0x0200001F, 0x8001000A, 0xE0070003 } },
        EncodingCase { "vs30_dcl_texcoord15", "vs_3_0\ndcl_texcoord15 v1", { 0x0200001F, 0x800F0005, 0x900F0001 } },
        // An index in brackets without an address register names the register.
        EncodingCase { "constant_index", "vs_2_0\nmov r0, c[5]", { 0x02000001, 0x800F0000, 0xA0E40005 } },
        EncodingCase { "constant_base_and_index", "vs_2_0\nmov r0, c4[2]", { 0x02000001, 0x800F0000, 0xA0E40006 } },
        // The relative token: a0 with its swizzle as written (.xyzw without
        // one, a single component replicated), aL with .xyzw.
        EncodingCase { "relative_a0_without_component", "vs_2_0\nmov r0, c0[a0]",
            { 0x03000001, 0x800F0000, 0xA0E42000, 0xB0E40000 } },
        EncodingCase { "relative_a0_full_swizzle", "vs_2_0\nmov r0, c0[a0.xyww]",
            { 0x03000001, 0x800F0000, 0xA0E42000, 0xB0F40000 } },
        EncodingCase {
            "relative_a0_w", "vs_2_0\nmov r0, c[a0.w + 5]", { 0x03000001, 0x800F0000, 0xA0E42005, 0xB0FF0000 } },
        EncodingCase { "relative_with_source_swizzle_and_negation", "vs_2_0\nmov r0, -c0[a0.w+5].x",
            { 0x03000001, 0x800F0000, 0xA1002005, 0xB0FF0000 } },
        EncodingCase { "relative_two_sources", "vs_2_0\nadd r0, c0[a0.x], c1[a0.y]",
            { 0x05000002, 0x800F0000, 0xA0E42000, 0xB0000000, 0xA0E42001, 0xB0550000 } },
        EncodingCase { "relative_offset_first", "vs_2_0\nmov r0, c[7 + a0.y]",
            { 0x03000001, 0x800F0000, 0xA0E42007, 0xB0550000 } },
        EncodingCase {
            "relative_loop_counter", "vs_3_0\nmov r0, c[aL]", { 0x03000001, 0x800F0000, 0xA0E42000, 0xF0E40800 } },
        EncodingCase { "vs20_loop_reads_constants_by_aL", "vs_2_0\nloop aL, i0\nmov r0, c0[aL]\nendloop",
            { 0x0200001B, 0xF0E40800, 0xF0E40000, 0x03000001, 0x800F0000, 0xA0E42000, 0xF0E40800, 0x0000001D } },
        EncodingCase {
            "vs30_relative_input", "vs_3_0\nmov r0, v[aL + 12]", { 0x03000001, 0x800F0000, 0x90E4200C, 0xF0E40800 } },
        // Relative input registers are not checked against the register count.
        EncodingCase { "vs30_relative_input_beyond_v15", "vs.3.0\nadd r0, v20[aL], r2",
            { 0x04000002, 0x800F0000, 0x90E42014, 0xF0E40800, 0x80E40002 } },
        EncodingCase { "vs30_relative_output", "vs_3_0\nmov o[ a0.x + 12 ], r1",
            { 0x03000001, 0xE00F200C, 0xB0000000, 0x80E40001 } },
        EncodingCase { "ps30_relative_input", "ps_3_0\nmov r0, v[ aL + 12 ]",
            { 0x03000001, 0x800F0000, 0x90E4200C, 0xF0E40800 } },
        EncodingCase { "ps30_loop_reads_inputs_by_aL", "ps_3_0\nloop aL, i0\nmov r0, v0[aL]\nendloop",
            { 0x0200001B, 0xF0E40800, 0xF0E40000, 0x03000001, 0x800F0000, 0x90E42000, 0xF0E40800, 0x0000001D } },
        EncodingCase { "breakp", "ps_2_x\nbreakp !p0.y", { 0x01000060, 0xBD551000 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Assembler, VersionTokensOfEveryProfile)
{
    // The high half is 0xFFFE for vertex and 0xFFFF for pixel shaders, the low half is major and
    // minor number. The _x profiles take minor number 1, so vs_2_x is 0xFFFE0201. One row is
    // written with dots, as ps.1.4, to cover that spelling too.
    const struct {
        const char* source;
        DWORD version;
    } cases[] = {
        { "vs_1_1", 0xFFFE0101 },
        { "vs_2_0", 0xFFFE0200 },
        { "vs_2_x", 0xFFFE0201 },
        { "vs_3_0", 0xFFFE0300 },
        { "ps_1_1", 0xFFFF0101 },
        { "ps_1_2", 0xFFFF0102 },
        { "ps_1_3", 0xFFFF0103 },
        { "ps.1.4", 0xFFFF0104 },
        { "ps_2_0", 0xFFFF0200 },
        { "ps_2_x", 0xFFFF0201 },
        { "ps_3_0", 0xFFFF0300 },
    };
    for (const auto& c : cases) {
        Assembled a = Assemble(c.source);
        ASSERT_EQ(a.hr, D3D_OK) << c.source << ": " << a.errors;
        // A source of nothing but its version is a complete shader, so the whole output is
        // compared: the version token directly followed by the end token.
        EXPECT_EQ(a.tokens, (std::vector<DWORD> { c.version, 0x0000FFFF })) << c.source;
    }
}

TEST(Assembler, CommentsAndMacrosKeepLineNumbers)
{
    // The second entry is the terminator. It also serves further down as an empty list of its own.
    const D3DXMACRO defines[] = { { "SOURCE", "c3" }, { nullptr, nullptr } };
    Assembled a
        = Assemble("; header\n/* two\nlines */ vs_1_1\n#define DEST r1\nmov DEST, SOURCE // trailing\n", defines);
    ASSERT_EQ(a.hr, D3D_OK) << a.errors;
    // Both kinds of macro reach the tokens: DEST from the source gives r1 in 0x800F0001, and
    // SOURCE from the defines gives c3 in 0xA0E40003.
    EXPECT_EQ(a.tokens, (std::vector<DWORD> { 0xFFFE0101, 0x00000001, 0x800F0001, 0xA0E40003, 0x0000FFFF }));

    Assembled bad = Assemble("; header\n/* two\nlines */ vs_1_1\n#define DEST r1\nmov DEST, SOURCE\n", defines + 1);
    EXPECT_EQ(bad.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(bad.errors.find("memory(5,"), std::string::npos) << bad.errors;
}

// The preprocessor: macros are not expanded inside their own expansion,
// #define continues over backslashes, #line renumbers the lines after it.
TEST(Assembler, PreprocessorAsACPreprocessor)
{
    const struct {
        const char* source;
        std::vector<DWORD> body; // between the version and end tokens; empty: expect the error
        // This pointer picks the branch in the loop: when it is set, only the error is compared
        // and body is ignored.
        const char* error;
    } cases[] = {
        // A macro naming itself stays as it is: c1 is c1, not an endless expansion.
        { "vs_1_1\n#define c1 c1\nmov r0, c1", { 0x00000001, 0x800F0000, 0xA0E40001 }, nullptr },
        // Each macro names the other: A -> B -> A stops at the second A.
        { "vs_1_1\n#define A B\n#define B A\nmov r0, A", {}, "memory(4,9): error X5002: register 'A'" },
        // A body that repeats its own name many times expands once.
        { "vs_1_1\n#define X X X X X X X X X X X X X X X X\nmov r0, X", {}, "memory(3,9): error X5002" },
        { "vs_1_1\n#define SRC c2, \\\n   c3\nadd r0, SRC\nmov r1, c4",
            { 0x00000002, 0x800F0000, 0xA0E40002, 0xA0E40003, 0x00000001, 0x800F0001, 0xA0E40004 }, nullptr },
        { "vs_1_1\n#define A c1\n#undef A\nmov r0, A", {}, "memory(4,9)" },
        { "vs_1_1\n#line 40 \"other.vsh\"\nmov r0, c0\nmov r0, q0", {}, "memory(41,9): error X5002" },
        { "vs_1_1\nmov r0, \\\nc0\nmov r0, q0", {}, "memory(4,9): error X5002" },
    };
    for (const auto& c : cases) {
        Assembled a = Assemble(c.source);
        if (c.error) {
            EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA) << c.source;
            // rfind from position 0 can match only at the very start, so this is a starts-with
            // test: the message has to open with the position, not just contain it somewhere.
            EXPECT_EQ(a.errors.rfind(c.error, 0), 0u) << c.source << "\n" << a.errors;
            continue;
        }
        ASSERT_EQ(a.hr, D3D_OK) << c.source << "\n" << a.errors;
        EXPECT_EQ(std::vector<DWORD>(a.tokens.begin() + 1, a.tokens.end() - 1), c.body) << c.source;
    }
}

struct ErrorCase {
    const char* name;
    const char* source;
    // Compared as the start of the message after "memory", so it may stop early: "(2," fixes the
    // line and leaves the column open.
    const char* where; // "(line,col)"
    // A part of the message that may stand anywhere in it, so rows can name just the words that
    // tell this error from others.
    const char* text;
};

class Errors : public ::testing::TestWithParam<ErrorCase> { };

// A failed assembly has to give the error code, no tokens at all, and a message in the form
// memory(line,col): error X followed by its number and text, with a line break at the end.
TEST_P(Errors, NameLineAndColumn)
{
    const ErrorCase& c = GetParam();
    Assembled a = Assemble(c.source);
    EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
    EXPECT_TRUE(a.tokens.empty());
    EXPECT_EQ(a.errors.rfind(std::string("memory") + c.where, 0), 0u) << a.errors;
    EXPECT_NE(a.errors.find("): error X"), std::string::npos) << a.errors;
    EXPECT_NE(a.errors.find(c.text), std::string::npos) << a.errors;
    EXPECT_EQ(a.errors.back(), '\n');
}

// Lines and columns count from 1: in "mov r0, q1" the q is the ninth character, so the row expects
// (2,9). Faults of a whole instruction are placed at its first character, as in the row with two
// leading spaces, which expects column 3. In the last row each macro holds eight of the one
// before, so E stands for 8^5 = 32768 times "c0", about 96 KiB with the spaces, which passes the
// 64 KiB a line may expand to.
INSTANTIATE_TEST_SUITE_P(Assembly, Errors,
    ::testing::Values(ErrorCase { "unknown_register", "vs_1_1\nmov r0, q1", "(2,9)", "unknown register" },
        ErrorCase { "unknown_instruction", "vs_1_1\n  foo r0, c0", "(2,3)", "unknown instruction 'foo'" },
        ErrorCase { "missing_comma", "vs_1_1\nmov r0 c0", "(2,8)", "',' is expected" },
        ErrorCase { "bad_write_mask", "ps_2_0\nmov r0.xq, c0", "(2,9)", "write mask" },
        ErrorCase { "mask_out_of_order", "ps_2_0\nmov r0.yx, c0", "(2,9)", "in order" },
        ErrorCase { "unknown_version", "vs_9_9\n", "(1,1)", "unknown shader version" },
        ErrorCase { "no_version", "; nothing\n", "(1,1)", "no version" },
        ErrorCase { "instruction_not_in_version", "ps_1_1\ntexld r0, t0, s0", "(2,1)", "'texld' needs ps_1_4" },
        ErrorCase { "flow_control_in_vs11", "vs_1_1\nrep i0", "(2,1)", "not supported in vs_1_1" },
        ErrorCase { "temp_out_of_range", "vs_1_1\nmov r12, c0", "(2,5)", "invalid register 'r12'" },
        ErrorCase { "ps_constant_out_of_range", "ps_2_0\nmov r0, c32", "(2,9)", "invalid register 'c32'" },
        ErrorCase { "vs_register_in_ps", "ps_2_0\nmov oPos, c0", "(2,5)", "invalid register" },
        ErrorCase { "relative_in_ps", "ps_2_0\nmov r0, c[a0.x]", "(2,", "unknown register 'a0'" },
        ErrorCase { "trailing_text", "vs_1_1\nmov r0, c0, c1", "(2,11)", "unexpected text" },
        ErrorCase { "bad_modifier", "ps_1_1\nmov r0, c0_foo", "(2,", "unknown source modifier" },
        ErrorCase { "ps1_modifier_in_ps2", "ps_2_0\nmov r0, c0_bx2", "(2,", "only valid in ps_1_x" },
        ErrorCase { "defb_value", "vs_2_0\ndefb b0, maybe", "(2,", "'true' or 'false'" },
        ErrorCase { "include_missing", "vs_1_1\n#include \"no-such-file.vsh\"", "(2,1)", "cannot open include" },
        // What the real assembler refuses.
        ErrorCase { "repeated_result_modifier", "ps_1_1\nmov_x2_x2 r0, c0", "(2,1)", "'_x2' repeats" },
        ErrorCase { "two_scales", "ps_1_1\nmov_x2_d2 r0, c0", "(2,1)", "'_d2' repeats" },
        ErrorCase { "repeated_saturate", "ps_2_0\nmov_sat_sat r0, c0", "(2,1)", "'_sat' repeats" },
        ErrorCase { "fractional_relative_offset", "vs_2_0\nmov r0, c[aL + 3.4]", "(2,", "must be an integer" },
        ErrorCase { "fractional_index", "vs_2_0\nmov r0, c[3.0]", "(2,", "must be an integer" },
        ErrorCase { "two_address_registers", "vs_2_0\nmov r0, c[a0.x + a0.y]", "(2,", "one address register" },
        ErrorCase { "temp_takes_no_index", "vs_2_0\nmov r0, r2[1]", "(2,9)", "takes no index" },
        ErrorCase { "relative_input_before_v3", "vs_2_0\nmov r0, v[a0.x]", "(2,9)", "cannot be addressed" },
        // aL is a scalar; vs_1_1 addresses with a0.x and nothing else.
        ErrorCase { "aL_takes_no_swizzle", "ps_3_0\nmov r0, v[aL.x + 12]", "(2,", "aL takes no swizzle" },
        ErrorCase { "vs11_a0_without_component", "vs_1_1\nmov r0, c0[a0]", "(2,", "a0.x only" },
        ErrorCase { "vs11_a0_y", "vs_1_1\nmov r0, c0[a0.y]", "(2,", "a0.x only" },
        ErrorCase { "vs11_a0_swizzle", "vs_1_1\nmov r0, c0[a0.xx]", "(2,", "a0.x only" },
        ErrorCase { "vs11_aL", "vs_1_1\nmov r0, c0[aL]", "(2,12)", "invalid register 'aL'" },
        ErrorCase { "address_swizzle_too_long", "vs_2_0\nmov r0, c0[a0.xyzwx]", "(2,", "address component" },
        ErrorCase { "pp_in_vs30", "vs_3_0\nmov_pp r0, c0", "(2,1)", "'_pp' is not valid in vs_3_0" },
        ErrorCase { "centroid_dcl_in_vs30", "vs_3_0\ndcl_texcoord_centroid o0", "(2,1)", "'_centroid' is not valid" },
        ErrorCase { "pp_dcl_in_vs30", "vs_3_0\ndcl_texcoord0_pp v0", "(2,1)", "'_pp' is not valid" },
        // A usage index is all its digits.
        ErrorCase { "usage_index_16", "vs_3_0\ndcl_texcoord16 v0", "(2,1)", "usage index out of range" },
        ErrorCase { "usage_index_of_three_digits", "vs_3_0\ndcl_texcoord123 v0", "(2,1)", "usage index out of range" },
        ErrorCase { "usage_index_past_any_integer", "vs_3_0\ndcl_color99999999999999999999999 v0", "(2,1)",
            "usage index out of range" },
        ErrorCase { "defi_beyond_int", "vs_2_0\ndefi i0, 1, 3000000000, 0, 0", "(2,13)", "out of range" },
        ErrorCase { "defi_below_int", "vs_2_0\ndefi i0, -1e20, 0, 0, 0", "(2,10)", "out of range" },
        ErrorCase { "function_like_macro", "vs_1_1\n#define F(x) x", "(2,1)", "parameters are not supported" },
        ErrorCase { "define_without_name", "vs_1_1\n#define", "(2,1)", "needs a macro name" },
        // Macros that name each other grow without recursion: the expansion is bounded.
        ErrorCase { "exponential_macros",
            "vs_1_1\n#define A c0 c0 c0 c0 c0 c0 c0 c0\n#define B A A A A A A A A\n#define C B B B B B B B B\n"
            "#define D C C C C C C C C\n#define E D D D D D D D D\nmov r0, E",
            "(7,1)", "more than 64 KiB" }),
    [](const auto& info) { return std::string(info.param.name); });

// The preprocessor's work is bounded however the source is made: a chain
// of macros that each name the next, lines that each expand to nearly
// 64 KiB, a file that includes itself again and again.
// Headers that each include the next level four times: 4^10 openings once
// expanded. One assembly opens at most 256 #include files.
TEST(Assembler, IncludesThatMultiplyAreBounded)
{
    // An include handler that makes its files up on request: h0 includes h1 four times, h1
    // includes h2 four times, and so on down to h10, which is empty. The nesting is only eleven
    // files deep and would end by itself, after 1398101 openings, so what has to stop it is a
    // count of openings, not a check for depth or endless recursion.
    class Levels final : public ID3DXInclude {
    public:
        HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override
        {
            ++opened;
            // The name is "h" and the level, so skipping one character leaves the number: "h3"
            // gives 3.
            const int level = std::atoi(name + 1);
            auto* text = new std::string;
            // The level is tested in the loop condition, so level 10 writes no line and its text
            // stays empty.
            for (int i = 0; level < 10 && i < 4; ++i)
                *text += "#include \"h" + std::to_string(level + 1) + "\"\n";
            *data = text->c_str();
            *bytes = UINT(text->size());
            // The pointer given out has to stay valid after Open returns, so the handler keeps the
            // text. Each string sits in its own allocation because growth of the vector would move
            // the string objects, and a short string keeps its characters inside the object.
            texts_.emplace_back(text);
            return S_OK;
        }
        // Nothing is freed here; the texts live until the handler itself is destroyed.
        HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { return S_OK; }
        int opened = 0;

    private:
        std::vector<std::unique_ptr<std::string>> texts_;
    } levels;
    const std::string source = "vs_1_1\n#include \"h0\"\nmov r0, c0\n";
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The handler has to be passed in, so the call is made directly and its buffers are handled in
    // this test.
    EXPECT_EQ(D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, &levels, 0, &code, &errors),
        D3DXERR_INVALIDDATA);
    // Stops the test here if there is no message, since the next line reads through the pointer.
    ASSERT_NE(errors, nullptr);
    const std::string text = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
    EXPECT_EQ(code, nullptr);
    EXPECT_NE(text.find("more than 256 #include files"), std::string::npos) << text;
    // The handler counts for itself, so this proves that the assembler stops asking, and does not
    // merely complain after opening everything.
    EXPECT_LE(levels.opened, 256);
}

// Directives make no lines but are read all the same: 256 openings of a
// 4 MiB file of #undef lines took 56 s. What one assembly reads, each file
// as often as it is opened, is bounded.
TEST(Assembler, IncludesOfDirectivesAreBounded)
{
    // An include handler that answers every name with the same text and counts the calls. It hands
    // out a pointer into its own string, so text must not change while an assembly runs.
    class Directives final : public ID3DXInclude {
    public:
        HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR, LPCVOID, LPCVOID* data, UINT* bytes) override
        {
            ++opened;
            *data = text.c_str();
            *bytes = UINT(text.size());
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Close(LPCVOID) override { return S_OK; }
        std::string text;
        int opened = 0;
    } directives;
    // Each line is 9 bytes and 466032 of them make exactly 4194288, where the loop ends, 16 bytes
    // short of 4 MiB.
    while (directives.text.size() < (4u << 20) - 16)
        directives.text += "#undef X\n";
    std::string source = "vs_1_1\n";
    // Eight includes are twice what the bound lets through, so the count of openings checked below
    // shows where reading stopped.
    for (int i = 0; i < 8; ++i)
        source += "#include \"d\"\n";
    source += "mov r0, c0\n";
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_EQ(D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, &directives, 0, &code, &errors),
        D3DXERR_INVALIDDATA);
    EXPECT_EQ(code, nullptr);
    ASSERT_NE(errors, nullptr);
    const std::string text = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
    EXPECT_EQ(text.rfind("memory(5,1): error X5000: the source with its includes and macros reads more than 16 MiB", 0),
        0u)
        << text;
    // The fourth file is opened before it is refused, and the four includes after it are not
    // reached.
    EXPECT_EQ(directives.opened, 4);
    // Three such openings stay within the bound.
    source = "vs_1_1\n#include \"d\"\n#include \"d\"\n#include \"d\"\nmov r0, c0\n";
    code = nullptr;
    // Three files make 12582864 bytes, well below 16 MiB. The error buffer is optional, and null
    // is passed for it here.
    EXPECT_EQ(D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, &directives, 0, &code, nullptr), D3D_OK);
    if (code)
        code->Release();
}

// Six sources each run into one bound of the preprocessor and must be refused with the message of
// that bound. Two more, one at the nesting limit and one with 32768 instructions, must still
// assemble, so that a bound cannot be tightened without a test failing.
TEST(Assembler, PreprocessorWorkIsBounded)
{
    std::string chain = "vs_1_1\n#define M0 c0\n";
    for (int i = 1; i <= 200000; ++i)
        chain += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "\n";
    chain += "mov r0, M200000\n";
    // Every word starts a chain 64 macros deep that ends in an empty one:
    // 3.8 MB of such lines took 12 s while the expansion stayed small.
    std::string empties = "vs_1_1\n#define M0\n";
    for (int i = 1; i <= 63; ++i)
        empties += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "\n";
    std::string words;
    for (int i = 0; i < 16000; ++i)
        words += "M63,";
    for (int i = 0; i < 60; ++i)
        empties += words + "\n";
    // One line of 60000 characters is below 64 KiB, so no single line is refused. Only the sum
    // over all lines is too large: the 280th brings it to 16800000, past 16 MiB, and 400 lines
    // leave room to spare.
    std::string wide = "vs_1_1\n#define W " + std::string(60000, 'w') + "\n";
    for (int i = 0; i < 400; ++i)
        wide += "W\n";
    // A line takes memory beside its text: a megabyte of empty or short
    // lines would otherwise hold over a gigabyte at the 16 MiB bound.
    const std::string empty = "vs_3_0\n" + std::string(1000000, '\n');
    // A macro that names an empty one of a long name reads the name at
    // every use and makes nothing: 500,000 uses of a 60,000-character name
    // took 75 s. It assembled when the preprocessor counted only what it made.
    const std::string longName(60000, 'N');
    std::string names = "vs_1_1\n#define " + longName + "\n#define A " + longName + "\n";
    for (int i = 0; i < 2000; ++i)
        names += "A ";
    names += "\nmov r0, c0\n";
    // The text is only 2 MB. The 16 MiB bound is reached only if a line is charged more than about
    // 33 bytes on average, though it holds just 4.
    std::string shortLines = "vs_3_0\n";
    for (int i = 0; i < 500000; ++i)
        shortLines += "nop\n";
    const struct {
        const char* name;
        std::string source;
        // A lone "(" accepts any position, for the rows where the line depends on how much each
        // line is charged.
        const char* where;
        const char* text;
    } cases[] = {
        { "chain", chain, "(200003,1)", "macros nest more than 64 deep" },
        { "empty chains", empties, "(67,1)", "macros expand more than 1048576 times" },
        { "wide", wide, "(", "more than 16 MiB" },
        { "long names", names, "(4,1)", "reads more than 16 MiB" },
        { "empty lines", empty, "(", "more than 16 MiB" },
        { "short lines", shortLines, "(", "more than 16 MiB" },
    };
    for (const auto& c : cases) {
        const Assembled a = Assemble(c.source);
        EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA) << c.name;
        EXPECT_EQ(a.errors.rfind(std::string("memory") + c.where, 0), 0u) << c.name << ": " << a.errors;
        EXPECT_NE(a.errors.find(c.text), std::string::npos) << c.name << ": " << a.errors;
    }
    // Sixty-four macros deep still assemble.
    std::string deep = "vs_1_1\n#define M0 c0\n";
    // M63 down to M0 is 64 macros, exactly the depth allowed; one more definition in the chain
    // would be refused.
    for (int i = 1; i <= 63; ++i)
        deep += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + "\n";
    EXPECT_EQ(Assemble(deep + "mov r0, M63\n").hr, D3D_OK);
    // A shader of every instruction slot, each line commented, still assembles.
    std::string full = "vs_3_0\n";
    // Together with the short lines above, this fences in the charge per line: 32768 lines have to
    // fit into 16 MiB, so a line of 59 characters may cost no more than 512 bytes in all.
    for (int i = 0; i < 32768; ++i)
        full += "add r0, r0, c0 // " + std::string(40, 'c') + "\n";
    EXPECT_EQ(Assemble(full).hr, D3D_OK);
}

// The numbers of a bracketed index add up however many there are: a sum
// past 2^32 wrapped round to a register that exists (c[100000 + ... + 67301]
// was c5), where any sum past the registers is refused.
TEST(Assembler, IndexSumsPastTheRegistersAreRefused)
{
    // Writes total as a sum of terms of at most 100000, so 250000 becomes 100000+100000+50000.
    // Every number in the source is small by itself and only their sum gets large, so a range
    // check on single numbers would not catch it.
    auto sum = [](const std::string& prefix, uint64_t total, const std::string& suffix) {
        std::string terms;
        // The comparison is strict, so a total of exactly 100000 is written as one number, not as
        // 100000+0.
        for (; total > 100000; total -= 100000)
            terms += "100000+";
        return prefix + terms + std::to_string(total) + suffix;
    };
    // 4294967301, which is 42949 terms of 100000 and 67301. In 32 bits it would be 5, the number
    // of a register that exists. The cast makes the shift 64 bits wide, so the test's own value
    // does not wrap.
    const uint64_t wrapsToFive = (uint64_t(1) << 32) + 5;
    // The three rows cover the places where such a sum can stand: alone in the brackets, added to
    // a number before them, and as the offset of an address register.
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        { "plain", sum("vs_2_0\nmov r0, c[", wrapsToFive, "]\n") },
        { "after a register number", sum("vs_2_0\nmov r0, c0[", wrapsToFive, "]\n") },
        { "relative", sum("vs_2_0\nmova a0.x, c0.x\nmov r0, c[a0.x + ", wrapsToFive, "]\n") },
    };
    for (const auto& c : cases) {
        const Assembled a = Assemble(c.source);
        EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA) << c.name;
        // The source runs to about 300000 characters, so the message is cut to 200 in the failure
        // output in case it is long.
        EXPECT_NE(a.errors.find("invalid register"), std::string::npos) << c.name << ": " << a.errors.substr(0, 200);
    }
    // 255 is the highest constant register number used here that must pass; it needs no splitting,
    // so the source is simply c[255].
    EXPECT_EQ(Assemble(sum("vs_2_0\nmov r0, c[", 255, "]\n")).hr, D3D_OK);
}

TEST(Assembler, NullArgumentsAreRefused)
{
    // Starts as a non-null value that points to nothing, so the null check at the end passes only
    // if a failing call cleared it. It must not be released or read before that.
    ID3DXBuffer* code = reinterpret_cast<ID3DXBuffer*>(1);
    EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
    // A file that cannot be opened counts as bad data, while a null source is an invalid call, so
    // the two failures give different codes.
    EXPECT_EQ(
        D3DXAssembleShaderFromFileA("/no/such/file.vsh", nullptr, nullptr, 0, &code, nullptr), D3DXERR_INVALIDDATA);
    EXPECT_EQ(code, nullptr);
}

TEST(Buffer, CreateGivesZeroedBytesAndCountsReferences)
{
    ID3DXBuffer* b = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(16, &b), D3D_OK);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    const auto* p = static_cast<const unsigned char*>(b->GetBufferPointer());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0);
    void* same = nullptr;
    // A successful QueryInterface adds a reference, which makes two. The two releases therefore
    // return 1 and 0, and b must not be used after the second.
    ASSERT_EQ(b->QueryInterface(IID_ID3DXBuffer, &same), S_OK);
    EXPECT_EQ(same, b);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
    // A size of zero is no error: it gives a real buffer object that has to be released like any
    // other.
    ID3DXBuffer* empty = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(0, &empty), D3D_OK);
    EXPECT_EQ(empty->GetBufferSize(), 0u);
    empty->Release();
}

// ---- validation: instruction slots and register numbers per version ----

std::string Repeat(const std::string& line, int n)
{
    // Every copy ends in a line break, the last one too, so text can be appended directly. After a
    // version line, copy n stands on line n + 1.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line + "\n";
    return s;
}

// Holds std::string and not const char*, as the sources are put together at run time and a row has
// to own its text.
struct LimitCase {
    std::string name;
    std::string source;
    std::string where; // "(line,col)"
    std::string text;
};

class Limits : public ::testing::TestWithParam<LimitCase> { };

// The reported line is the proof that counting stops at the first instruction over the limit. An
// assembler that only compared totals at the end could give the right count but not this position.
TEST_P(Limits, AreReportedAtTheInstruction)
{
    const LimitCase& c = GetParam();
    Assembled a = Assemble(c.source);
    EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
    EXPECT_TRUE(a.tokens.empty());
    EXPECT_EQ(a.errors.rfind("memory" + c.where + ": error X", 0), 0u) << a.errors;
    EXPECT_NE(a.errors.find(c.text), std::string::npos) << a.errors;
}

std::vector<LimitCase> LimitCases()
{
    const std::string mov = "mov r0, c0";
    return {
        // Instruction slots.
        { "vs11_128_slots", "vs_1_1\n" + Repeat(mov, 129), "(130,1)",
            "too many instruction slots (129); vs_1_1 allows 128" },
        { "vs11_m4x4_takes_four", "vs_1_1\n" + Repeat("m4x4 r0, v0, c0", 32) + mov, "(34,1)",
            "too many instruction slots (129)" },
        { "vs11_exp_takes_ten", "vs_1_1\n" + Repeat("exp r0, c0.x", 12) + Repeat(mov, 9), "(22,1)",
            "too many instruction slots (129)" },
        { "vs20_256_slots", "vs_2_0\n" + Repeat(mov, 257), "(258,1)", "vs_2_0 allows 256" },
        { "ps11_8_arithmetic", "ps_1_1\n" + Repeat(mov, 9), "(10,1)",
            "too many arithmetic instruction slots (9); ps_1_1 allows 8" },
        { "ps13_4_texture", "ps_1_3\ntex t0\ntex t1\ntex t2\ntex t3\ntexkill t0", "(6,1)",
            "too many texture instruction slots (5); ps_1_3 allows 4" },
        { "ps11_texture_address_counts_as_texture",
            "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\n"
            "texm3x3tex t3, t0\ntexbem t3, t0",
            "(6,1)", "too many texture instruction slots (5)" },
        { "ps14_8_arithmetic_per_phase", "ps_1_4\n" + Repeat(mov, 8) + "phase\n" + Repeat(mov, 9), "(19,1)",
            "too many arithmetic instruction slots (9); ps_1_4 allows per phase 8" },
        { "ps14_6_texture_per_phase", "ps_1_4\n" + Repeat("texcrd r0.rgb, t0", 7), "(8,1)",
            "too many texture instruction slots (7); ps_1_4 allows per phase 6" },
        { "ps14_bem_takes_two", "ps_1_4\nbem r1.rg, c0, c1\n" + Repeat(mov, 7), "(9,1)",
            "too many arithmetic instruction slots (9)" },
        { "ps20_64_arithmetic", "ps_2_0\n" + Repeat("mov r0, c0", 65), "(66,1)",
            "too many arithmetic instruction slots (65); ps_2_0 allows 64" },
        { "ps20_sincos_takes_eight", "ps_2_0\n" + Repeat("sincos r0.xy, c0.x, c1, c2", 8) + mov, "(10,1)",
            "too many arithmetic instruction slots (65)" },
        { "ps20_32_texture", "ps_2_0\ndcl t0\ndcl_2d s0\n" + Repeat("texld r0, t0, s0", 33), "(36,1)",
            "too many texture instruction slots (33); ps_2_0 allows 32" },
        { "ps2x_512_slots", "ps_2_x\n" + Repeat(mov, 513), "(514,1)", "ps_2_x allows 512" },
        // Register numbers by version and kind.
        { "ps11_r2", "ps_1_1\nmov r2, c0", "(2,5)", "invalid register 'r2'" },
        { "ps14_r6", "ps_1_4\nmov r6, c0", "(2,5)", "invalid register 'r6'" },
        { "ps11_c8", "ps_1_1\nmov r0, c8", "(2,9)", "invalid register 'c8'" },
        { "ps11_t4", "ps_1_1\ntex t4", "(2,5)", "invalid register 't4'" },
        { "ps14_t6", "ps_1_4\ntexcrd r0.rgb, t6", "(2,16)", "invalid register 't6'" },
        { "ps11_colour_output", "ps_1_1\nmov oC0, c0", "(2,5)", "invalid register 'oC0'" },
        { "ps30_has_no_t", "ps_3_0\nmov r0, t0", "(2,9)", "invalid register 't0'" },
        { "ps20_r12", "ps_2_0\nmov r12, c0", "(2,5)", "invalid register 'r12'" },
        { "vs11_oD2", "vs_1_1\nmov oD2, c0", "(2,5)", "invalid register 'oD2'" },
        { "vs20_no_samplers", "vs_2_0\ndcl_2d s0", "(2,8)", "invalid register 's0'" },
        { "vs30_four_samplers", "vs_3_0\ndcl_2d s4", "(2,8)", "invalid register 's4'" },
        { "vs20_no_predicate", "vs_2_0\nmov r0, p0", "(2,9)", "invalid register 'p0'" },
        { "ps20_no_integer_constants", "ps_2_0\nmov r0, i0", "(2,9)", "invalid register 'i0'" },
        // Instructions by version.
        { "ps20_no_flow_control", "ps_2_0\nrep i0", "(2,1)", "not supported in ps_2_0" },
        { "ps20_no_defb", "ps_2_0\ndefb b0, true", "(2,1)", "not supported in ps_2_0" },
        { "ps2x_no_loop", "ps_2_x\nloop aL, i0", "(2,1)", "not supported in ps_2_x" },
        { "vs20_no_setp", "vs_2_0\nsetp_gt p0, r0, c0", "(2,1)", "not supported in vs_2_0" },
        { "ps11_texdepth", "ps_1_1\ntexdepth r5", "(2,1)", "'texdepth' is not supported in ps_1_1" },
        { "ps14_texbem", "ps_1_4\ntexbem t1, t0", "(2,1)", "'texbem' is not supported in ps_1_4" },
        { "ps11_texreg2rgb", "ps_1_1\ntexreg2rgb t1, t0", "(2,1)", "not supported in ps_1_1" },
        { "ps12_texm3x2depth", "ps_1_2\ntexm3x2depth t2, t0", "(2,1)", "not supported in ps_1_2" },
        { "ps13_phase", "ps_1_3\nphase", "(2,1)", "'phase' is not supported in ps_1_3" },
        { "vs11_bem", "vs_1_1\nbem r0.rg, c0, c1", "(2,1)", "not supported in vs_1_1" },
        // Operands of the ps 1.x texture-address instructions and bem.
        { "texbem_writes_texture_registers", "ps_1_1\ntex t0\ntexbem r1, t0", "(3,1)",
            "'texbem' reads and writes texture registers" },
        { "texbem_reads_a_lower_register", "ps_1_1\ntex t1\ntexbem t1, t1", "(3,1)",
            "must read a texture register below" },
        { "texm3x3spec_eye_from_constant",
            "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\n"
            "texm3x3spec t3, t0, t1",
            "(5,1)", "eye vector from a constant register" },
        { "texdepth_r5", "ps_1_4\nphase\ntexdepth r4", "(3,1)", "'texdepth' writes r5 only" },
        { "bem_rg", "ps_1_4\nbem r1, c0, c1", "(2,1)", "'bem' writes .rg only" },
        { "bem_in_phase_two", "ps_1_4\nphase\nbem r1.rg, c0, c1", "(3,1)", "before the phase marker" },
        { "bem_once", "ps_1_4\nbem r1.rg, c0, c1\nbem r2.rg, c0, c1", "(3,1)", "bem once" },
        { "one_phase_marker", "ps_1_4\nphase\nphase", "(3,1)", "one phase marker" },
        { "texm3x2tex_without_pad", "ps_1_1\ntex t0\ntexm3x2tex t2, t0", "(3,1)", "must follow one texm3x2pad" },
        { "texm3x3tex_after_one_pad", "ps_1_1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3tex t2, t0", "(4,1)",
            "must follow two texm3x3pad" },
        { "pad_rows_interrupted", "ps_1_1\ntex t0\ntexm3x3pad t1, t0\nmov r0, t0", "(4,1)",
            "interrupts the texm3x3pad rows" },
        { "mixed_pad_rows", "ps_1_1\ntex t0\ntexm3x2pad t1, t0\ntexm3x3pad t2, t0", "(4,1)",
            "does not continue the rows" },
        { "pad_rows_left_open", "ps_1_1\ntex t0\ntexm3x2pad t1, t0", "(3,1)",
            "texm3x2pad rows without their closing instruction" },
    };
}

// The table is built once for the suite, and the row names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Validation, Limits, ::testing::ValuesIn(LimitCases()), [](const auto& info) { return info.param.name; });

// At their limits the same shaders assemble.
TEST(Assembler, ShadersAtTheLimitsAssemble)
{
    const std::string mov = "mov r0, c0";
    // Counterparts of the refused sources, so that a limit set too low is noticed as well. The
    // eight co-issued pairs are 16 instructions but use the 8 arithmetic slots of ps_1_1. The
    // ps_1_4 source fills 6 texture and 8 arithmetic slots in both phases, and the ps_2_0 one has
    // 32 texture and 64 arithmetic instructions, which count apart.
    const std::string sources[] = {
        "vs_1_1\n" + Repeat(mov, 128),
        "vs_1_1\n" + Repeat("m4x4 r0, v0, c0", 32),
        "vs_2_0\n" + Repeat(mov, 256),
        "ps_1_1\ntex t0\ntex t1\ntex t2\ntex t3\n" + Repeat(mov, 8),
        // A co-issued pair shares one slot.
        "ps_1_1\n" + Repeat("mov r0.rgb, c0\n+mov r0.a, c1", 8),
        "ps_1_4\n" + Repeat("texcrd r0.rgb, t0", 6) + Repeat(mov, 8) + "phase\n" + Repeat("texld r1, r0", 6)
            + Repeat(mov, 8),
        "ps_1_3\ntex t0\ntexm3x2pad t1, t0\ntexm3x2depth t2, t0\nmov r0, t2",
        "ps_2_0\ndcl t0\ndcl_2d s0\n" + Repeat("texld r0, t0, s0", 32) + Repeat(mov, 64),
        "ps_2_x\nmov r31, c0\nsetp_gt p0, r0, c0\nif b0\nendif",
        "vs_3_0\ndcl_2d s3\ndcl_position o0\ntexldl o0, c0, s3",
        "vs_2_0\nloop aL, i0\nmov r0, c[aL]\nendloop",
    };
    for (const std::string& src : sources) {
        Assembled a = Assemble(src);
        // Sources can run to hundreds of lines, so a failure prints just the first 80 characters,
        // enough to tell the version and the repeated instruction.
        EXPECT_EQ(a.hr, D3D_OK) << src.substr(0, 80) << "\n" << a.errors;
    }
}

} // namespace


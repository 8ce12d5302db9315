#include <d3d9.h>
#include <d3dx9.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Assembled {
    HRESULT hr;
    std::vector<DWORD> tokens;
    std::string errors;
};

Assembled Assemble(const std::string& src, const D3DXMACRO* defines = nullptr)
{
    Assembled a;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    a.hr = D3DXAssembleShader(src.c_str(), UINT(src.size()), defines, nullptr, 0, &code, &errors);
    if (code) {
        a.tokens.resize(code->GetBufferSize() / 4);
        std::memcpy(a.tokens.data(), code->GetBufferPointer(), a.tokens.size() * 4);
        code->Release();
    }
    if (errors) {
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
    ASSERT_GE(a.tokens.size(), 2u);
    EXPECT_EQ(a.tokens.back(), 0x0000FFFFu);
    std::vector<DWORD> body(a.tokens.begin() + 1, a.tokens.end() - 1);
    EXPECT_EQ(body, c.body);
}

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
        EncodingCase { "vs30_output", "vs_3_0\ndcl_color1 o3.xyz", { 0x0200001F, 0x8001000A, 0xE0070003 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Assembler, VersionTokensOfEveryProfile)
{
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
        EXPECT_EQ(a.tokens, (std::vector<DWORD> { c.version, 0x0000FFFF })) << c.source;
    }
}

TEST(Assembler, CommentsAndMacrosKeepLineNumbers)
{
    const D3DXMACRO defines[] = { { "SOURCE", "c3" }, { nullptr, nullptr } };
    Assembled a
        = Assemble("; header\n/* two\nlines */ vs_1_1\n#define DEST r1\nmov DEST, SOURCE // trailing\n", defines);
    ASSERT_EQ(a.hr, D3D_OK) << a.errors;
    EXPECT_EQ(a.tokens, (std::vector<DWORD> { 0xFFFE0101, 0x00000001, 0x800F0001, 0xA0E40003, 0x0000FFFF }));

    Assembled bad = Assemble("; header\n/* two\nlines */ vs_1_1\n#define DEST r1\nmov DEST, SOURCE\n", defines + 1);
    EXPECT_EQ(bad.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(bad.errors.find("memory(5,"), std::string::npos) << bad.errors;
}

struct ErrorCase {
    const char* name;
    const char* source;
    const char* where; // "(line,col)"
    const char* text;
};

class Errors : public ::testing::TestWithParam<ErrorCase> { };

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
        ErrorCase { "include_missing", "vs_1_1\n#include \"no-such-file.vsh\"", "(2,1)", "cannot open include" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Assembler, NullArgumentsAreRefused)
{
    ID3DXBuffer* code = reinterpret_cast<ID3DXBuffer*>(1);
    EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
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
    ASSERT_EQ(b->QueryInterface(IID_ID3DXBuffer, &same), S_OK);
    EXPECT_EQ(same, b);
    EXPECT_EQ(b->Release(), 1u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
    ID3DXBuffer* empty = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(0, &empty), D3D_OK);
    EXPECT_EQ(empty->GetBufferSize(), 0u);
    empty->Release();
}

} // namespace

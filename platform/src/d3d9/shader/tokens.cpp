/*
 * Serves two jobs: finding an instruction's row in one constant table, and carrying compiled GLSL
 * inside a byte code comment that ends in a keyed hash. PackCompiledGlsl lays out the tokens and
 * appends the seal; CompiledGlslSealHolds hashes the same tokens again and compares. Both go
 * through Seal, so they must agree on which tokens are covered, and they share a key that lasts as
 * long as the process.
 */
#include "d3d9/shader/tokens.h"

#include <cctype>
#include <cstring>
#include <random>

namespace platform::d3d9::shader {

namespace {

// Source counts are those of the shader model 2 forms; the 1.x texture
// instructions whose forms differ are handled where they are parsed.
constexpr OpInfo kOps[] = {
    { OpNop, "nop", 0, 0 },
    { OpMov, "mov", 1, 1 },
    { OpAdd, "add", 1, 2 },
    { OpSub, "sub", 1, 2 },
    { OpMad, "mad", 1, 3 },
    { OpMul, "mul", 1, 2 },
    { OpRcp, "rcp", 1, 1 },
    { OpRsq, "rsq", 1, 1 },
    { OpDp3, "dp3", 1, 2 },
    { OpDp4, "dp4", 1, 2 },
    { OpMin, "min", 1, 2 },
    { OpMax, "max", 1, 2 },
    { OpSlt, "slt", 1, 2 },
    { OpSge, "sge", 1, 2 },
    { OpExp, "exp", 1, 1 },
    { OpLog, "log", 1, 1 },
    { OpLit, "lit", 1, 1 },
    { OpDst, "dst", 1, 2 },
    { OpLrp, "lrp", 1, 3 },
    { OpFrc, "frc", 1, 1 },
    { OpM4x4, "m4x4", 1, 2 },
    { OpM4x3, "m4x3", 1, 2 },
    { OpM3x4, "m3x4", 1, 2 },
    { OpM3x3, "m3x3", 1, 2 },
    { OpM3x2, "m3x2", 1, 2 },
    { OpCall, "call", 0, 1 },
    { OpCallnz, "callnz", 0, 2 },
    { OpLoop, "loop", 0, 2 },
    { OpRet, "ret", 0, 0 },
    { OpEndloop, "endloop", 0, 0 },
    { OpLabel, "label", 0, 1 },
    { OpDcl, "dcl", 1, 0 },
    { OpPow, "pow", 1, 2 },
    { OpCrs, "crs", 1, 2 },
    { OpSgn, "sgn", 1, 3 },
    { OpAbs, "abs", 1, 1 },
    { OpNrm, "nrm", 1, 1 },
    { OpSincos, "sincos", 1, 3 },
    { OpRep, "rep", 0, 1 },
    { OpEndrep, "endrep", 0, 0 },
    { OpIf, "if", 0, 1 },
    { OpIfc, "ifc", 0, 2 },
    { OpElse, "else", 0, 0 },
    { OpEndif, "endif", 0, 0 },
    { OpBreak, "break", 0, 0 },
    { OpBreakc, "breakc", 0, 2 },
    { OpMova, "mova", 1, 1 },
    { OpDefb, "defb", 1, 1 },
    { OpDefi, "defi", 1, 4 },
    { OpTexcoord, "texcoord", 1, 0 },
    { OpTexkill, "texkill", 1, 0 },
    { OpTex, "texld", 1, 2 },
    { OpTexbem, "texbem", 1, 1 },
    { OpTexbeml, "texbeml", 1, 1 },
    { OpTexreg2ar, "texreg2ar", 1, 1 },
    { OpTexreg2gb, "texreg2gb", 1, 1 },
    { OpTexm3x2pad, "texm3x2pad", 1, 1 },
    { OpTexm3x2tex, "texm3x2tex", 1, 1 },
    { OpTexm3x3pad, "texm3x3pad", 1, 1 },
    { OpTexm3x3tex, "texm3x3tex", 1, 1 },
    { OpTexm3x3spec, "texm3x3spec", 1, 2 },
    { OpTexm3x3vspec, "texm3x3vspec", 1, 1 },
    { OpExpp, "expp", 1, 1 },
    { OpLogp, "logp", 1, 1 },
    { OpCnd, "cnd", 1, 3 },
    { OpDef, "def", 1, 4 },
    { OpTexreg2rgb, "texreg2rgb", 1, 1 },
    { OpTexdp3tex, "texdp3tex", 1, 1 },
    { OpTexm3x2depth, "texm3x2depth", 1, 1 },
    { OpTexdp3, "texdp3", 1, 1 },
    { OpTexm3x3, "texm3x3", 1, 1 },
    { OpTexdepth, "texdepth", 1, 0 },
    { OpCmp, "cmp", 1, 3 },
    { OpBem, "bem", 1, 2 },
    { OpDp2add, "dp2add", 1, 3 },
    { OpDsx, "dsx", 1, 1 },
    { OpDsy, "dsy", 1, 1 },
    { OpTexldd, "texldd", 1, 4 },
    { OpSetp, "setp", 1, 2 },
    { OpTexldl, "texldl", 1, 2 },
    { OpBreakp, "break_pred", 0, 1 },
    { OpPhase, "phase", 0, 0 },
};

} // namespace

// Returns a pointer into the static table, so callers never free it. The reserved opcode 75 and
// the comment and end tokens have no row and give nullptr, which is why a parser must handle the
// latter two first.
const OpInfo* FindOp(uint32_t op)
{
    for (const OpInfo& o : kOps)
        if (o.op == op)
            return &o;
    return nullptr;
}

// Only the argument is lowercased, so table names must stay lowercase. The whole name has to
// match: "TEXLD" finds texld, while "mov_sat" finds nothing.
const OpInfo* FindOpByName(std::string_view name)
{
    for (const OpInfo& o : kOps) {
        std::string_view n = o.name;
        // Equal lengths also keep name[i] in range below.
        if (n.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == n[i];
        if (same)
            return &o;
    }
    return nullptr;
}

namespace {

// `bits` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
uint64_t Rotate(uint64_t v, int bits)
{
    return (v << bits) | (v >> (64 - bits));
}

// SipHash-2-4 of `bytes` under the key k0, k1.
uint64_t SipHash(uint64_t k0, uint64_t k1, const unsigned char* bytes, size_t size)
{
    uint64_t v0 = k0 ^ 0x736f6d6570736575ull, v1 = k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = k0 ^ 0x6c7967656e657261ull, v3 = k1 ^ 0x7465646279746573ull;
    auto round = [&] {
        v0 += v1;
        v1 = Rotate(v1, 13) ^ v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = Rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = Rotate(v1, 17) ^ v2;
        v2 = Rotate(v2, 32);
    };
    // Two rounds for each message word, the 2 of SipHash-2-4; the four closing rounds are the 4.
    auto absorb = [&](uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        // Built from the highest byte down, so the first byte ends up lowest whatever the
        // machine's byte order.
        uint64_t m = 0;
        for (int b = 7; b >= 0; --b)
            m = m << 8 | bytes[i + size_t(b)];
        absorb(m);
    }
    // The last word holds the size's low byte on top and the 0 to 7 leftover bytes below. For 44
    // bytes, five full words are followed by one with 4 bytes and the length.
    uint64_t last = uint64_t(size) << 56;
    for (size_t b = 0; i + b < size; ++b)
        last |= uint64_t(bytes[i + b]) << (8 * b);
    absorb(last);
    v2 ^= 0xff;
    for (int r = 0; r < 4; ++r)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The seal of the version token and the comment's `words` tokens before the seal.
uint64_t Seal(const uint32_t* tokens, size_t words)
{
    // Initialised on the first call and kept; a new key per call would make every comparison fail.
    static const std::pair<uint64_t, uint64_t> key = [] {
        std::random_device source;
        uint64_t k[2] = {};
        for (uint64_t& part : k)
            part = uint64_t(source()) << 32 | source();
        return std::make_pair(k[0], k[1]);
    }();
    // The 2 adds the version token and the comment header, so the header's length is sealed too.
    std::vector<unsigned char> bytes((2 + words) * 4);
    std::memcpy(bytes.data(), tokens, bytes.size());
    return SipHash(key.first, key.second, bytes.data(), bytes.size());
}

} // namespace

std::vector<uint32_t> PackCompiledGlsl(
    uint32_t version, const std::string& glsl, uint32_t samplerMask, const uint8_t kinds[16])
{
    std::vector<uint32_t> t = { version, 0, kGlslTag, samplerMask, 0, 0, 0, 0 };
    std::memcpy(&t[4], kinds, 16);
    // Ten bytes take 3 tokens; eight also take 3, the last all zero, since the reader rejects text
    // without a NUL.
    const size_t text = glsl.size() / 4 + 1; // a NUL at least
    const size_t words = 6 + text + kGlslSealTokens;
    // The header's length field has 15 bits.
    if (words > 0x7FFF)
        return {};
    t.resize(8 + text, 0);
    std::memcpy(&t[8], glsl.data(), glsl.size());
    // Must be set before sealing, because the hash covers it.
    t[1] = OpComment | uint32_t(words) << 16;
    const uint64_t seal = Seal(t.data(), words - kGlslSealTokens);
    t.push_back(uint32_t(seal));
    t.push_back(uint32_t(seal >> 32));
    t.push_back(kEndToken);
    return t;
}

// The caller must ensure that 2 + `words` tokens are readable; the tag and end token are not
// checked here.
bool CompiledGlslSealHolds(const uint32_t* tokens, size_t words)
{
    // Keeps the subtraction below from wrapping around.
    if (words < kGlslSealTokens)
        return false;
    const uint64_t seal = Seal(tokens, words - kGlslSealTokens);
    return tokens[2 + words - 2] == uint32_t(seal) && tokens[2 + words - 1] == uint32_t(seal >> 32);
}

} // namespace platform::d3d9::shader

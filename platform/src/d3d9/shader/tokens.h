// The Direct3D 9 shader token format: opcodes, register types and the bit
// fields of instruction and parameter tokens, shared by the assembler and the
// translator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::d3d9::shader {

// The loops a shader may hold (rep and loop of byte code; for, while and do
// of HLSL), every call expanded. Each translated loop leaves once the run
// has spent its instructions, and the driver's compiler weighs each such
// loop against all that run before it or around it: on the renderer that
// draws on the CPU, loops one after another took 0.25 to 0.45 s at 10, 0.6
// to 1 s at 12, 3 to 4.5 s at 14 and 25 to 31 s at 16, with or without
// conditions of their own; 16 nested 4.4 s. Shaders use a handful.
constexpr size_t kMaxShaderLoops = 10;

// How many reads at an index computed while the shader runs (byte code's
// relatively addressed registers, compiled HLSL's arrays) a shader's
// operations leave room for, whatever its stage: each weighs that share of
// the stage's bound. On the renderer that draws on the CPU 256 relative
// reads of the constants took 2.3 s at the first draw, 2,000 7.4 s.
constexpr size_t kMaxComputedReads = 256;

// What a texture sample weighs in a shader's operations besides its call:
// of a 2-D texture, of a cube (a face chosen and its coordinates found
// first) and of a volume (two layers filtered). On the renderer that draws
// on the CPU 203 chained samples of a volume, each weighed as a 2-D one,
// kept the first full-screen draw at 1920 x 1080 busy for 8.7 s of
// processor time and every later one for 3.8 s, of a cube 6.8 s and 3.0 s,
// where as many 2-D samples took 3.8 s and 1.9 s.
constexpr size_t kSampleOperations = 8;
constexpr size_t kCubeSampleOperations = 16;
constexpr size_t kVolumeSampleOperations = 24;

// What a sample weighs (above) by the kind of its sampler as the shader
// declares it: 3 a cube, 4 a volume, anything else 2-D.
constexpr size_t SampleOperations(int kind)
{
    return kind == 4 ? kVolumeSampleOperations : kind == 3 ? kCubeSampleOperations : kSampleOperations;
}

// What a call of a function the renderer that draws on the CPU computes as a
// long series weighs in a shader's operations (trigonometric and hyperbolic
// functions and their inverses, exp, log and their base-2 forms; pow, a
// logarithm and a power, twice that), and an integer division or remainder,
// done there one component at a time: on that renderer 100 of them took
// 0.2 to 0.8 s of processor time a full-screen draw at 1920 x 1080 (integer
// divisions 1.6 s) where 100 additions took 0.03 s, and the first draw 0.7
// to 4.4 s (pow the most); weighed as one operation, 1,000 integer
// remainders kept the first draw busy for 260 s and every later one for
// 16 s.
constexpr size_t kSeriesOperations = 8;
constexpr size_t kIntegerDivisionOperations = 16;

// What each register of an array (or of a structure holding one) weighs in
// a shader's operations where a statement names the array whole, at each
// end of a copy (its source, an array constructor's elements among them, and
// the array it goes to, a declaration's too), or given to a function and
// copied back. The driver's compiler keeps an array written at a computed
// place in memory and moves it component by component at each copy: on the
// renderer that draws on the CPU a loop copying an array of 32 registers
// twice a pass took 0.18 s of processor time a pass of a full-screen draw
// at 1920 x 1080, where straight code of the operations bound takes about
// 1.2 s in all; weighed one a register, such loops (arrays of vectors, of
// matrices, of structures, in structures, given to functions) held every
// draw for 1.7 to 5 s, copies of a constant array 5.6 s; weighed four 0.7
// to 1.4 s.
constexpr size_t kWholeArrayRegisterOperations = 4;

// The driver's compiler spends far more on a copy of an array of more than
// kSmallArrayRegisters registers (an array's element too): on the renderer
// that draws on the CPU the first full-screen draw at 1920 x 1080 spent,
// beyond every later one, about 0.01 s of processor time for each register
// copied up to 32 (7 copies of 32 registers 2.2 s, 12 of 16 1.3 s) but 0.03
// to 0.04 s from 40 to 96 (4 copies of 40 3.9 s, 2 of 48 3.5 s, 1 of 88
// 3.2 s, 2 of 96 9.4 s) and more beyond (1 of 128 6.8 s, of 200 15.7 s),
// each register weighed 4. Past that size each register weighs half the
// registers copied, so that the operations bound holds such copies to about
// 2 s: one copy of up to 44 registers (2.0 s; an array's element of 44,
// 3.0 s).
constexpr size_t kSmallArrayRegisters = 32;

// What a copy of `registers` registers weighs at each end (above); past
// any bound long before it could overflow.
constexpr uint64_t WholeArrayOperations(uint64_t registers)
{
    if (registers <= kSmallArrayRegisters)
        return registers * kWholeArrayRegisterOperations;
    if (registers >= (uint64_t(1) << 24))
        return uint64_t(1) << 48;
    return registers * registers * kWholeArrayRegisterOperations / 8;
}

// The driver's compiler keeps an array that is read or written at a
// computed place in memory, and stores each write to it, at a constant
// place too, as a register a copy of the whole array moves. On the
// renderer that draws on the CPU, loops writing such an array at constant
// places, each write weighed as one operation, held every full-screen draw
// at 1920 x 1080 for 2.5 s (20 registers), 5.5 s (32) and 8.6 s (64),
// where 64 writes a pass into an array of 16 took 1.2 s; 200 writes into
// one of 200 registers kept the first draw busy for 16 s.
//
// The driver's compiler spends far more on each such store than its run
// costs when it cannot drop it (a store in a condition's block, or in a
// loop it unrolls as far as the run's spending lets it, that a later one
// in the same straight run of stores does not overwrite): on the renderer
// that draws on the CPU each took about 0.025 s of processor time at the
// first draw, whatever the array's size (from 4 to 32 registers) and
// whatever the stage: 192 stores into an array of 32 registers in six
// conditional blocks, or 32 a pass in a loop, kept the first full-screen
// draw at 1920 x 1080 busy for 4.6 to 6.3 s (every later one for 1.2 to
// 1.8 s), 64 stores for 1.9 s, 384 into an array of 16 registers in 24
// blocks for 13 s (2.2 s), into one of 4 in 96 blocks for 14 s (1.7 s),
// where straight code of the operations bound takes about 1 s. Each such
// stored register weighs at least this much, so that the operations bound
// holds them to 64 (80 in a vertex shader).
constexpr size_t kStoredRegisterCompileOperations = 32;

// What a write at a constant place of one register of an array of
// `registers` registers kept in memory weighs: a register of a copy of the
// whole array at both ends (WholeArrayOperations), and at least what the
// driver's compiler spends on it (above).
constexpr uint64_t StoredRegisterOperations(uint64_t registers)
{
    if (registers == 0)
        return 0;
    const uint64_t run = 2 * WholeArrayOperations(registers) / registers;
    return run > kStoredRegisterCompileOperations ? run : kStoredRegisterCompileOperations;
}

// How deep a shader's subroutines or functions may call one another, its
// main program (and compiled HLSL's wrapper) counted; Direct3D 9 nests
// subroutine calls 4 deep. The driver's compiler takes time and memory by
// the depth: a chain of 1,000 took 9.9 s and 1.4 GB at the first draw
// (byte code's 14.8 s and 1.7 GB), 300 0.6 s.
constexpr size_t kMaxCallDepth = 32;

enum Opcode : uint32_t {
    OpNop = 0,
    OpMov,
    OpAdd,
    OpSub,
    OpMad,
    OpMul,
    OpRcp,
    OpRsq,
    OpDp3,
    OpDp4,
    OpMin,
    OpMax,
    OpSlt,
    OpSge,
    OpExp,
    OpLog,
    OpLit,
    OpDst,
    OpLrp,
    OpFrc,
    OpM4x4,
    OpM4x3,
    OpM3x4,
    OpM3x3,
    OpM3x2,
    OpCall,
    OpCallnz,
    OpLoop,
    OpRet,
    OpEndloop,
    OpLabel,
    OpDcl,
    OpPow,
    OpCrs,
    OpSgn,
    OpAbs,
    OpNrm,
    OpSincos,
    OpRep,
    OpEndrep,
    OpIf,
    OpIfc,
    OpElse,
    OpEndif,
    OpBreak,
    OpBreakc,
    OpMova,
    OpDefb,
    OpDefi,
    OpTexcoord = 64,
    OpTexkill,
    OpTex,
    OpTexbem,
    OpTexbeml,
    OpTexreg2ar,
    OpTexreg2gb,
    OpTexm3x2pad,
    OpTexm3x2tex,
    OpTexm3x3pad,
    OpTexm3x3tex,
    OpReserved0,
    OpTexm3x3spec,
    OpTexm3x3vspec,
    OpExpp,
    OpLogp,
    OpCnd,
    OpDef,
    OpTexreg2rgb,
    OpTexdp3tex,
    OpTexm3x2depth,
    OpTexdp3,
    OpTexm3x3,
    OpTexdepth,
    OpCmp,
    OpBem,
    OpDp2add,
    OpDsx,
    OpDsy,
    OpTexldd,
    OpSetp,
    OpTexldl,
    OpBreakp,
    OpPhase = 0xFFFD,
    OpComment = 0xFFFE,
    OpEnd = 0xFFFF,
};

enum RegType : uint32_t {
    RegTemp = 0,
    RegInput = 1,
    RegConst = 2,
    RegAddr = 3,
    RegTexture = 3,
    RegRastOut = 4,
    RegAttrOut = 5,
    RegTexCrdOut = 6,
    RegOutput = 6,
    RegConstInt = 7,
    RegColorOut = 8,
    RegDepthOut = 9,
    RegSampler = 10,
    RegConst2 = 11,
    RegConst3 = 12,
    RegConst4 = 13,
    RegConstBool = 14,
    RegLoop = 15,
    RegTempFloat16 = 16,
    RegMisc = 17,
    RegLabel = 18,
    RegPredicate = 19,
};

enum SrcMod : uint32_t {
    ModNone = 0,
    ModNeg,
    ModBias,
    ModBiasNeg,
    ModSign,
    ModSignNeg,
    ModComp,
    ModX2,
    ModX2Neg,
    ModDz,
    ModDw,
    ModAbs,
    ModAbsNeg,
    ModNot,
};

constexpr uint32_t kVertexVersion = 0xFFFE0000u;
constexpr uint32_t kPixelVersion = 0xFFFF0000u;
constexpr uint32_t kEndToken = 0x0000FFFFu;
constexpr uint32_t kIdentitySwizzle = 0xE4u;

// Result modifiers (destination bits 20-23).
constexpr uint32_t kDstSaturate = 1, kDstPartial = 2, kDstCentroid = 4;
// Comparison controls of ifc, breakc and setp (instruction bits 16-23).
enum Comparison : uint32_t { CmpGt = 1, CmpEq, CmpGe, CmpLt, CmpNe, CmpLe };
// texld controls.
constexpr uint32_t kTexProject = 1, kTexBias = 2;

inline uint32_t ParamRegType(uint32_t t)
{
    return ((t >> 28) & 7) | ((t >> 8) & 0x18);
}
inline uint32_t ParamRegNum(uint32_t t)
{
    return t & 0x7FF;
}
inline uint32_t MakeParam(uint32_t type, uint32_t num)
{
    return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (num & 0x7FF);
}
constexpr uint32_t kRelativeBit = 1u << 13;

// A shader compiled from HLSL travels as byte code holding only a version
// token and one comment: kGlslTag, the sampler mask, sixteen sampler kinds
// (bytes), the NUL-terminated GLSL (following the shader_bridge.h
// conventions) padded to whole tokens and a seal of two tokens, then the end
// token. The seal is a keyed hash (SipHash-2-4) of the version token and the
// comment under a key this process draws at random when it starts compiling:
// the device hands the driver GLSL that this process's compiler made, never
// text that byte code from elsewhere (a file, a cache) carries.
constexpr uint32_t kGlslTag = 0x534C4741u; // "AGLS"
constexpr size_t kGlslSealTokens = 2;

// The byte code of a compiled shader of version token `version`; empty when
// the GLSL does not fit in a comment.
std::vector<uint32_t> PackCompiledGlsl(
    uint32_t version, const std::string& glsl, uint32_t samplerMask, const uint8_t kinds[16]);

// Whether byte code of the form above (`tokens`: the version token, the
// comment's header and its `words` tokens) carries this process's seal.
bool CompiledGlslSealHolds(const uint32_t* tokens, size_t words);

struct OpInfo {
    uint32_t op;
    const char* name;
    int dst; // 0 or 1
    int src; // source parameter count
};

// The instruction table; nullptr for an unknown opcode.
const OpInfo* FindOp(uint32_t op);
const OpInfo* FindOpByName(std::string_view name);

} // namespace platform::d3d9::shader

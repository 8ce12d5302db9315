#include "d3d9/shader/tokens.h"

#include <cctype>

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

const OpInfo* FindOp(uint32_t op)
{
    for (const OpInfo& o : kOps)
        if (o.op == op)
            return &o;
    return nullptr;
}

const OpInfo* FindOpByName(std::string_view name)
{
    for (const OpInfo& o : kOps) {
        std::string_view n = o.name;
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

} // namespace platform::d3d9::shader

// Direct3D 9 shader byte code to GLSL 4.50. Every register becomes a global
// variable; subroutines become functions; the main program is a function too
// so that `ret` can leave it before the outputs are written.
#include "d3d9/shader/tokens.h"
#include "d3d9/shader_bridge.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <array>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace platform::d3d9 {

using namespace shader;

namespace {

struct Param {
    uint32_t token = 0;
    bool hasRel = false;
    uint32_t rel = 0; // the address token (shader model 2 and later)
    uint32_t type() const { return ParamRegType(token); }
    uint32_t num() const { return ParamRegNum(token); }
};

struct Instr {
    uint32_t op = 0;
    uint32_t control = 0;
    bool predicated = false;
    const OpInfo* info = nullptr;
    bool hasDst = false;
    Param dst;
    std::vector<Param> src;
    Param pred;
    uint32_t dclToken = 0;
    uint32_t literal[4] = {};
};

struct Failure {
    std::string text;
};

// What Direct3D 9 runs at most, and bounds the GLSL written from byte code
// keeps within: each level of flow control indents every line within it, and
// the driver's compiler expands every subroutine call into its caller.
constexpr size_t kMaxInstructions = 32768; // instruction slots of shader model 3
// What the driver's compiler is given at most. Its time grows with the GLSL
// (about 3-7 s a MiB on the renderer that draws on the CPU) and, for the
// relatively addressed reads, faster than their number (each weighs a
// share of the operations, kMaxComputedReads): 32,768 plain instructions
// make about 1 MiB, and skinning reads a few dozen registers relatively.
constexpr size_t kMaxGlslBytes = size_t(2) << 20;
constexpr size_t kMaxRelativeReads = kMaxComputedReads;
constexpr int kMaxFlowNesting = 64; // levels of if, rep and loop (Direct3D 9 takes 24)
constexpr size_t kMaxExpandedInstructions = 65536; // once every call is expanded

std::string F(float f)
{
    if (std::isnan(f))
        return "(0.0/0.0)";
    if (std::isinf(f))
        return f > 0 ? "(1.0/0.0)" : "(-1.0/0.0)";
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", double(f));
    std::string s = b;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

std::string I(long v)
{
    return std::to_string(v);
}

// Whether `text` names the identifier `word`.
bool Uses(const std::string& text, const std::string& word)
{
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1))
        if ((p == 0 || !ident(text[p - 1])) && (p + word.size() >= text.size() || !ident(text[p + word.size()])))
            return true;
    return false;
}

class Translator {
public:
    Translator(ShaderStage stage, const DWORD* t, size_t n)
        : stage_(stage)
        , tokens_(t)
        , count_(n)
    {
    }

    void Run(ShaderTranslation* out);

private:
    bool vs() const { return stage_ == ShaderStage::Vertex; }
    size_t MaxOperations() const { return vs() ? kMaxVertexOperations : kMaxPixelOperations; }
    const char* pre() const { return vs() ? "aerolume_v" : "aerolume_p"; }
    uint32_t Next(size_t* pos)
    {
        if (*pos >= count_)
            throw Failure { "the byte code ends without an end token" };
        return tokens_[(*pos)++];
    }
    void Parse();
    void CheckCalls();
    std::map<uint32_t, size_t> Expanded(const std::map<uint32_t, size_t>& own, size_t most) const;
    void MeasureLoops();
    size_t RunCost(const Instr& in) const;
    Param ReadParam(size_t* pos, size_t end);
    std::string RegName(const Param& p, int offset = 0);
    std::string RelativeIndex(const Param& p, uint32_t n, uint32_t limit);
    std::string Src(const Param& p, int offset = 0);
    std::string Scalar(const Param& p) { return "(" + Src(p) + ").w"; }
    std::string Mask(const Param& p) const;
    void Emit(const std::string& s)
    {
        body_ << std::string(indent_ * 4, ' ') << s << "\n";
        operations_ += GlslOperations(s);
    }
    void NestDeeper() const
    {
        if (indent_ > kMaxFlowNesting)
            throw Failure { "flow control nests deeper than " + I(kMaxFlowNesting) + " levels" };
    }
    void Assign(const Instr& in, const std::string& value);
    // The iteration count of rep and loop in the x of integer register `i`.
    static std::string LoopCount(const std::string& i)
    {
        return "clamp(int(" + i + ".x), 0, " + I(kMaxLoopCount) + ")";
    }
    // What one run may spend in loops: the operations of the largest
    // straight shader of the stage (see RunCost).
    void SpendOnEachPass()
    {
        Emit("if (aerolume_spent > " + I(long(MaxOperations())) + "u) break;");
        Emit("aerolume_spent += " + I(long(loopCost_[at_])) + "u;");
    }
    void Instruction(const Instr& in);
    std::string Sample(const Instr& in, int sampler, const std::string& coord, const char* fn = "texture",
        const std::string& extra = "");
    std::string CompareOp(uint32_t c);
    // A call names a label of the shader (the assembler takes any label
    // number; the device refuses a call that leads nowhere).
    void Callee(const Param& p) const
    {
        if (p.type() != RegLabel)
            throw Failure { "a call names a label register" };
        if (!labels_.count(p.num()))
            throw Failure { "call to label l" + I(p.num()) + ", which the shader does not define" };
    }
        [[noreturn]] void Unsupported(const Instr& in)
    {
        throw Failure { std::string("unsupported instruction ") + (in.info ? in.info->name : "?") };
    }

    ShaderStage stage_;
    const DWORD* tokens_;
    size_t count_;
    uint32_t major_ = 0, minor_ = 0;
    std::vector<Instr> code_;
    std::map<uint32_t, std::array<float, 4>> defF_;
    std::map<uint32_t, std::array<int, 4>> defI_;
    std::map<uint32_t, bool> defB_;
    std::map<uint32_t, uint32_t> inputUsage_, outputUsage_; // register -> dcl token
    uint8_t samplerKind_[32] = {};
    uint32_t samplerMask_ = 0;
    bool relConst_ = false;
    bool definedInRange_ = false; // a def of a constant register that relative reads reach
    bool relInput_ = false; // v[aL + n]: the inputs are read through aerolume_vrel
    bool relOutput_ = false; // o[a0.x + n]: the outputs are the elements of aerolume_o
    std::set<uint32_t> labels_;
    struct Routine {
        size_t own = 0; // instructions
        size_t cost = 0; // what one run of them spends (RunCost)
        std::vector<uint32_t> calls;
    };
    static constexpr uint32_t kMain = ~0u; // the main program among the routines
    std::map<uint32_t, Routine> routines_; // by label
    std::vector<uint32_t> finished_; // the routines reached from the main program, callees first
    std::map<uint32_t, size_t> expanded_; // a subroutine's instructions with its calls expanded
    std::map<uint32_t, size_t> expandedCost_; // and what one run of it spends, likewise
    std::vector<size_t> loopCost_; // by instruction: what one pass of a rep or loop body executes
    size_t at_ = 0; // the instruction being translated
    size_t relativeReads_ = 0; // in the GLSL written
    size_t operations_ = 0; // in the GLSL written, as Operations counts them
    std::ostringstream body_;
    int indent_ = 1;
    int loopDepth_ = 0;
    int maxLoopDepth_ = 0;
    bool inFunction_ = true;
    // ps 1.x texture-address state: the registers and dot products of the
    // texm3x2pad / texm3x3pad rows waiting for their closing instruction.
    std::vector<uint32_t> padRegs_;
    bool writesDepth_ = false;
    bool ps1() const { return !vs() && major_ == 1; }
    std::string TexCoord(uint32_t m) const { return "aerolume_texcoord" + I(m); }
    std::string SampleAs(const Instr& in, uint32_t unit, int kind, const std::string& coord)
    {
        if (unit >= 8)
            throw Failure { "texture register t" + I(unit) + " is out of range" };
        if (!samplerKind_[unit])
            samplerKind_[unit] = uint8_t(kind);
        return Sample(in, int(unit), coord);
    }
    void TextureAddress(const Instr& in);
};

Param Translator::ReadParam(size_t* pos, size_t end)
{
    if (*pos >= end)
        throw Failure { "an instruction is shorter than its parameters" };
    Param p;
    p.token = tokens_[(*pos)++];
    if (!(p.token & 0x80000000u))
        throw Failure { "a parameter token lacks its marker bit" };
    if (p.token & kRelativeBit) {
        p.hasRel = true;
        if (major_ >= 2) {
            if (*pos >= end)
                throw Failure { "a relative address token is missing" };
            p.rel = tokens_[(*pos)++];
        } else {
            p.rel = MakeParam(RegAddr, 0); // a0.x
        }
    }
    return p;
}

void Translator::Parse()
{
    if (count_ < 2)
        throw Failure { "the byte code is too short" };
    const uint32_t v = tokens_[0];
    const uint32_t want = vs() ? kVertexVersion : kPixelVersion;
    if ((v & 0xFFFF0000u) != want)
        throw Failure { vs() ? "not vertex shader byte code" : "not pixel shader byte code" };
    major_ = (v >> 8) & 0xFF;
    minor_ = v & 0xFF;
    const bool ok = vs()
        ? (major_ == 1 && minor_ <= 1) || ((major_ == 2 || major_ == 3) && (minor_ == 0 || minor_ == 1))
        : (major_ == 1 && minor_ <= 4) || ((major_ == 2 || major_ == 3) && (minor_ == 0 || minor_ == 1));
    if (!ok)
        throw Failure { "unsupported shader version " + I(major_) + "." + I(minor_) };
    size_t pos = 1;
    size_t instructions = 0;
    for (;;) {
        const uint32_t tok = Next(&pos);
        const uint32_t op = tok & 0xFFFF;
        if (op == OpEnd)
            break;
        if (op == OpComment) {
            const size_t len = (tok >> 16) & 0x7FFF;
            if (len > count_ - pos)
                throw Failure { "a comment runs past the end of the byte code" };
            pos += len;
            continue;
        }
        Instr in;
        in.op = op;
        in.control = (tok >> 16) & 0xFF;
        in.predicated = (tok >> 28) & 1;
        in.info = FindOp(op);
        if (!in.info)
            throw Failure { "unknown opcode " + I(op) };
        size_t end;
        if (major_ >= 2) {
            const size_t len = (tok >> 24) & 0xF;
            if (len > count_ - pos)
                throw Failure { std::string("instruction ") + in.info->name + " runs past the end of the byte code" };
            end = pos + len;
        } else {
            // Version 1 tokens carry no length: the parameters follow from the opcode.
            size_t n = size_t(in.info->dst + in.info->src);
            if (op == OpDcl)
                n = 2;
            else if (op == OpTex || op == OpTexcoord)
                n = (!vs() && major_ == 1 && minor_ == 4) ? 2 : 1;
            else if (op == OpDef)
                n = 5;
            else if (op == OpSincos || op == OpSgn)
                n = 4;
            end = pos;
            for (size_t k = 0; k < n; ++k) {
                if (end >= count_)
                    throw Failure { std::string("instruction ") + in.info->name
                        + " runs past the end of the byte code" };
                const uint32_t t = tokens_[end++];
                (void)t;
            }
        }
        if (op == OpDcl) {
            if (end - pos < 2)
                throw Failure { "dcl is too short" };
            in.dclToken = tokens_[pos++];
            in.hasDst = true;
            in.dst = ReadParam(&pos, end);
        } else if (op == OpDef || op == OpDefi || op == OpDefb) {
            in.hasDst = true;
            in.dst = ReadParam(&pos, end);
            const size_t n = op == OpDefb ? 1 : 4;
            if (end - pos < n)
                throw Failure { std::string(in.info->name) + " is too short" };
            for (size_t k = 0; k < n; ++k)
                in.literal[k] = tokens_[pos++];
        } else {
            if (in.info->dst) {
                in.hasDst = true;
                in.dst = ReadParam(&pos, end);
            }
            if (in.predicated)
                in.pred = ReadParam(&pos, end);
            while (pos < end)
                in.src.push_back(ReadParam(&pos, end));
        }
        if (pos != end)
            throw Failure { std::string("instruction ") + in.info->name + " has the wrong length" };
        if (op != OpDcl && op != OpDef && op != OpDefi && op != OpDefb && ++instructions > kMaxInstructions)
            throw Failure { "the byte code holds more than " + I(long(kMaxInstructions)) + " instructions" };
        code_.push_back(std::move(in));
    }
    CheckCalls();
}

// The program once the driver expands every call into its caller: no
// subroutine may call itself, and the whole stays within
// kMaxExpandedInstructions. The calls are followed on a stack of their own;
// the routines are kept in the order they were finished (each after those
// it calls) for Expanded.
void Translator::CheckCalls()
{
    uint32_t current = kMain;
    for (const Instr& in : code_) {
        if (in.op == OpLabel && !in.src.empty()) {
            current = in.src[0].num();
            routines_[current];
            continue;
        }
        Routine& r = routines_[current];
        ++r.own;
        r.cost += RunCost(in);
        if ((in.op == OpCall || in.op == OpCallnz) && !in.src.empty() && in.src[0].type() == RegLabel)
            r.calls.push_back(in.src[0].num());
    }
    std::set<uint32_t> open, done;
    std::vector<std::pair<uint32_t, size_t>> path { { kMain, 0 } }; // a routine and its next call
    open.insert(kMain);
    while (!path.empty()) {
        auto& [label, next] = path.back();
        const Routine& r = routines_[label];
        if (next < r.calls.size()) {
            const uint32_t callee = r.calls[next++];
            if (done.count(callee) || !routines_.count(callee))
                continue; // followed already, or refused where the call is translated
            if (open.count(callee))
                throw Failure { "subroutine l" + I(callee) + " calls itself" };
            open.insert(callee);
            path.emplace_back(callee, 0);
            continue;
        }
        finished_.push_back(label);
        done.insert(label);
        open.erase(label);
        path.pop_back();
    }
    // How deep the calls nest, the main program the first level.
    std::map<uint32_t, size_t> depth;
    for (const uint32_t label : finished_) {
        size_t d = 1;
        for (const uint32_t callee : routines_.at(label).calls)
            if (const auto e = depth.find(callee); e != depth.end())
                d = std::max(d, e->second + 1);
        depth[label] = d;
    }
    std::map<uint32_t, size_t> own, cost;
    for (const auto& [label, r] : routines_) {
        own[label] = r.own;
        cost[label] = r.cost;
    }
    expanded_ = Expanded(own, kMaxExpandedInstructions);
    expandedCost_ = Expanded(cost, MaxOperations());
    if (expanded_[kMain] > kMaxExpandedInstructions)
        throw Failure { "subroutine calls expand the shader to more than " + I(long(kMaxExpandedInstructions))
            + " instructions" };
    if (depth[kMain] > kMaxCallDepth)
        throw Failure { "subroutine calls nest deeper than " + I(long(kMaxCallDepth)) + " levels" };
}

// Each routine's `own` measure with that of every routine it calls added
// once per call, as the driver's compiler sees it; values stop just past `most`.
std::map<uint32_t, size_t> Translator::Expanded(const std::map<uint32_t, size_t>& own, size_t most) const
{
    std::map<uint32_t, size_t> expanded;
    for (const uint32_t label : finished_) {
        const auto o = own.find(label);
        size_t total = std::min(o == own.end() ? 0 : o->second, most + 1);
        for (const uint32_t callee : routines_.at(label).calls) {
            const auto e = expanded.find(callee);
            total = std::min(total + (e == expanded.end() ? 0 : e->second), most + 1);
        }
        expanded[label] = total;
    }
    return expanded;
}

// What an instruction spends of a run's loops: one, a read or write at a
// computed place the share of the stage's operations such a place weighs in
// straight code (kMaxComputedReads) and a texture sample what its
// sampler's kind weighs more (SampleOperations). Direct3D 9 runs up to
// 65,535 instructions in one run (kMaxInstructionsExecuted): on the renderer that draws on the CPU a pixel
// shader that loops that long holds a draw over a 1920 x 1080 target for
// 24 s of processor time adding a constant, 42 s sampling a texture and
// 121 s reading constants at the loop's index, where straight code of the
// stage's operations bound takes 0.4 s. Loops leave once the run has spent
// the operations of the stage's largest straight shader: 0.5 to 2.5 s.
size_t Translator::RunCost(const Instr& in) const
{
    size_t computed = in.hasDst && in.dst.hasRel ? 1 : 0;
    for (const Param& p : in.src)
        computed += p.hasRel ? 1 : 0;
    size_t sample = 0;
    if (in.op == OpTex || in.op == OpTexldd || in.op == OpTexldl) {
        const uint32_t s = major_ == 1 ? in.dst.num() : in.src.size() > 1 ? in.src[1].num() : 0;
        sample = SampleOperations(s < 16 ? samplerKind_[vs() ? 16 + s : s] : 2);
    }
    return 1 + computed * (MaxOperations() / kMaxComputedReads) + sample;
}

// What one pass of each rep or loop body spends (RunCost): its own
// instructions, the opening and closing ones and every subroutine it calls
// expanded (a nested loop counts its body itself). The translated loop adds
// it to the run's count on each pass and leaves once the run has spent
// MaxOperations().
void Translator::MeasureLoops()
{
    loopCost_.assign(code_.size(), 0);
    std::vector<size_t> open; // the rep and loop instructions around the current one
    for (size_t k = 0; k < code_.size(); ++k) {
        const Instr& in = code_[k];
        if (in.op == OpLabel) {
            open.clear(); // a label inside a block is refused where it is translated
            continue;
        }
        size_t cost = RunCost(in);
        if ((in.op == OpCall || in.op == OpCallnz) && !in.src.empty())
            if (const auto e = expandedCost_.find(in.src[0].num()); e != expandedCost_.end())
                cost += e->second;
        if (!open.empty())
            loopCost_[open.back()] = std::min(loopCost_[open.back()] + cost, MaxOperations() + 1);
        if (in.op == OpRep || in.op == OpLoop) {
            loopCost_[k] = 1;
            open.push_back(k);
        } else if ((in.op == OpEndrep || in.op == OpEndloop) && !open.empty()) {
            open.pop_back();
        }
    }
}

std::string Translator::Mask(const Param& p) const
{
    const uint32_t m = (p.token >> 16) & 0xF;
    if (m == 0xF || m == 0)
        return "";
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        if (m & (1u << i))
            s += "xyzw"[i];
    return s;
}

// The register number plus the address register of a relative operand,
// clamped to the registers that exist.
std::string Translator::RelativeIndex(const Param& p, uint32_t n, uint32_t limit)
{
    if (++relativeReads_ > kMaxRelativeReads)
        throw Failure { "the shader reads registers relatively more than " + I(long(kMaxRelativeReads)) + " times" };
    // Through the tables of the defined registers, four times that.
    operations_ += MaxOperations() / kMaxComputedReads * (definedInRange_ ? 4 : 1);
    const uint32_t rt = ParamRegType(p.rel);
    const char comp = "xyzw"[(p.rel >> 16) & 3];
    std::string idx;
    if (rt == RegAddr && vs())
        idx = I(n) + " + a0." + comp;
    else if (rt == RegLoop)
        idx = I(n) + " + aL" + I(loopDepth_);
    else
        throw Failure { "unsupported relative address register" };
    return "clamp(" + idx + ", 0, " + I(limit - 1) + ")";
}

std::string Translator::RegName(const Param& p, int offset)
{
    const uint32_t n = p.num() + uint32_t(offset);
    const std::string N = I(n);
    if (p.hasRel && p.type() != RegConst && p.type() != RegInput && p.type() != RegOutput)
        throw Failure { "register type " + I(p.type()) + " cannot be addressed relatively" };
    switch (p.type()) {
    case RegTemp:
        if (n >= 32)
            throw Failure { "temporary register r" + N + " is out of range" };
        return "r" + N;
    case RegInput:
        if (p.hasRel) {
            // Version 3 only: v[aL + n] reads the inputs as an array.
            if (major_ < 3)
                throw Failure { "relative addressing of input registers needs shader model 3" };
            relInput_ = true;
            return "aerolume_vrel[" + RelativeIndex(p, n, vs() ? 16 : 10) + "]";
        }
        if (n >= 16)
            throw Failure { "input register v" + N + " is out of range" };
        return "v" + N;
    case RegConst: {
        const uint32_t limit = vs() ? 256 : 224;
        if (p.hasRel) {
            relConst_ = true;
            const std::string index = RelativeIndex(p, n, limit);
            // The registers the shader defines read as defined, whatever
            // the program set there (a blend of the two would give NaN for
            // an infinity the program set and lose huge values).
            return definedInRange_
                ? "(aerolume_cset[" + index + "] > 0.5 ? aerolume_cdef[" + index + "] : c[" + index + "])"
                : "c[" + index + "]";
        }
        if (n >= limit)
            throw Failure { "constant register c" + N + " is out of range" };
        std::string value = "c[" + N + "]";
        if (defF_.count(n)) {
            const auto& d = defF_[n];
            value = "vec4(" + F(d[0]) + ", " + F(d[1]) + ", " + F(d[2]) + ", " + F(d[3]) + ")";
        }
        // Version 1 pixel shaders see constants in [-1, 1].
        return ps1() ? "clamp(" + value + ", -1.0, 1.0)" : value;
    }
    case RegAddr: // a0 in vertex shaders, t# in pixel shaders
        if (vs())
            return "vec4(a0)";
        if (n >= 8)
            throw Failure { "texture register t" + N + " is out of range" };
        return "t" + N;
    case RegConstInt:
        if (n >= 16)
            throw Failure { "integer register i" + N + " is out of range" };
        return "vec4(i" + N + ")";
    case RegConstBool:
        if (n >= 16)
            throw Failure { "boolean register b" + N + " is out of range" };
        return "b" + N;
    case RegRastOut:
        return n == 0 ? "oPos" : n == 1 ? "oFog" : "oPts";
    case RegAttrOut:
        return "oD" + I(n & 1);
    case RegOutput:
        if (p.hasRel)
            throw Failure { "an output register is addressed relatively outside a write" };
        if (n >= 12)
            throw Failure { "output register o" + N + " is out of range" };
        return major_ >= 3 ? "o" + N : "oT" + I(n & 7);
    case RegColorOut:
        return "oC" + I(n & 3);
    case RegDepthOut:
        return "oDepth";
    case RegLoop:
        return "vec4(aL" + I(loopDepth_) + ")";
    case RegMisc:
        return n == 0 ? "vPos" : "vFace";
    case RegPredicate:
        return "p0";
    default:
        throw Failure { "unsupported register type " + I(p.type()) };
    }
}

std::string Translator::Src(const Param& p, int offset)
{
    std::string r = RegName(p, offset);
    if (p.type() == RegPredicate)
        r = "vec4(" + r + ")";
    const uint32_t sw = (p.token >> 16) & 0xFF;
    if (sw != kIdentitySwizzle) {
        r = "(" + r + ").";
        for (int i = 0; i < 4; ++i)
            r += "xyzw"[(sw >> (2 * i)) & 3];
    }
    switch ((p.token >> 24) & 0xF) {
    case ModNone:
        return r;
    case ModNeg:
        return "(-" + r + ")";
    case ModBias:
        return "(" + r + " - 0.5)";
    case ModBiasNeg:
        return "(0.5 - " + r + ")";
    case ModSign:
        return "(2.0 * " + r + " - 1.0)";
    case ModSignNeg:
        return "(1.0 - 2.0 * " + r + ")";
    case ModComp:
        return "(1.0 - " + r + ")";
    case ModX2:
        return "(2.0 * " + r + ")";
    case ModX2Neg:
        return "(-2.0 * " + r + ")";
    case ModDz:
        return "(" + r + " / " + r + ".z)";
    case ModDw:
        return "(" + r + " / " + r + ".w)";
    case ModAbs:
        return "abs(" + r + ")";
    case ModAbsNeg:
        return "(-abs(" + r + "))";
    case ModNot:
        return "(1.0 - " + r + ")";
    default:
        throw Failure { "unknown source modifier" };
    }
}

void Translator::Assign(const Instr& in, const std::string& value)
{
    const Param& d = in.dst;
    std::string v = "(" + value + ")";
    const int shift = int(int32_t(d.token << 4) >> 28); // signed 4 bits at 24
    if (shift > 0)
        v = "(" + v + " * " + F(float(1 << shift)) + ")";
    else if (shift < 0)
        v = "(" + v + " / " + F(float(1 << -shift)) + ")";
    if ((d.token >> 20) & kDstSaturate)
        v = "clamp(" + v + ", 0.0, 1.0)";
    // Version 1 pixel shader registers hold [-8, 8] (the caps' PixelShader1xMaxValue);
    // texture coordinates read by texcrd keep their range.
    if (ps1() && in.op != OpTexcoord && (d.type() == RegTemp || d.type() == RegTexture))
        v = "clamp(" + v + ", " + F(-kPixelShader1xMaxValue) + ", " + F(kPixelShader1xMaxValue) + ")";
    if (d.type() == RegOutput && d.hasRel) {
        // o[a0.x + n] (vs_3_0): the output registers are an array's elements.
        if (major_ < 3 || !vs())
            throw Failure { "relative addressing of output registers needs vs_3_0" };
        if (in.predicated)
            throw Failure { "a predicated write to a relatively addressed output is not supported" };
        Emit("aerolume_o[" + RelativeIndex(d, d.num(), 12) + "]" + Mask(d) + " = " + v + Mask(d) + ";");
        return;
    }
    std::string name = RegName(d);
    if (d.type() == RegAddr && vs()) {
        // mov to a0 floors in version 1; mova rounds to nearest.
        v = in.op == OpMova ? "ivec4(floor(" + v + " + 0.5))" : "ivec4(floor(" + v + "))";
        name = "a0";
    }
    if (d.type() == RegPredicate)
        name = "p0";
    const std::string m = Mask(d);
    if (name == "oFog" || name == "oPts" || name == "oDepth") {
        Emit(name + " = (" + v + ").x;");
        return;
    }
    if (in.predicated) {
        const std::string cond = "bvec4(" + Src(in.pred) + ")";
        v = "mix(" + name + ", " + v + ", " + cond + ")";
    }
    Emit(name + m + " = (" + v + ")" + m + ";");
}

std::string Translator::Sample(const Instr&, int s, const std::string& coord, const char* fn, const std::string& extra)
{
    if (s < 0 || s >= 16)
        throw Failure { "sampler s" + I(s) + " is out of range" };
    const int unit = vs() ? 16 + s : s;
    samplerMask_ |= 1u << unit % 32;
    if (!samplerKind_[unit])
        samplerKind_[unit] = 2;
    operations_ += SampleOperations(samplerKind_[unit]);
    // Version 1 pixel shaders declare no sampler types: the device defines
    // AEROLUME_KIND_<unit> from the bound texture (see the declarations in Run).
    if (ps1())
        return "AEROLUME_SAMPLE_" + I(unit) + "(" + coord + ")";
    const int kind = samplerKind_[unit];
    const std::string c = kind == 2 ? "(" + coord + ").xy" : "(" + coord + ").xyz";
    return std::string(fn) + "(s" + I(unit) + ", " + c + extra + ")";
}

std::string Translator::CompareOp(uint32_t c)
{
    switch (c) {
    case CmpGt:
        return " > ";
    case CmpEq:
        return " == ";
    case CmpGe:
        return " >= ";
    case CmpLt:
        return " < ";
    case CmpNe:
        return " != ";
    case CmpLe:
        return " <= ";
    default:
        throw Failure { "unknown comparison" };
    }
}

void Translator::Instruction(const Instr& in)
{
    auto need = [&](size_t n) {
        if (in.src.size() < n)
            throw Failure { std::string("instruction ") + in.info->name + " lacks a source" };
    };
    const auto& s = in.src;
    switch (in.op) {
    case OpNop:
    case OpDcl:
    case OpDef:
    case OpDefi:
    case OpDefb:
    case OpPhase:
        return;
    case OpMov:
    case OpMova:
        need(1);
        return Assign(in, Src(s[0]));
    case OpAdd:
        need(2);
        return Assign(in, Src(s[0]) + " + " + Src(s[1]));
    case OpSub:
        need(2);
        return Assign(in, Src(s[0]) + " - " + Src(s[1]));
    case OpMul:
        need(2);
        return Assign(in, Src(s[0]) + " * " + Src(s[1]));
    case OpMad:
        need(3);
        return Assign(in, Src(s[0]) + " * " + Src(s[1]) + " + " + Src(s[2]));
    case OpRcp:
        need(1);
        return Assign(in, "vec4(1.0 / " + Scalar(s[0]) + ")");
    case OpRsq:
        need(1);
        return Assign(in, "vec4(inversesqrt(abs(" + Scalar(s[0]) + ")))");
    case OpDp3:
        need(2);
        return Assign(in, "vec4(dot((" + Src(s[0]) + ").xyz, (" + Src(s[1]) + ").xyz))");
    case OpDp4:
        need(2);
        return Assign(in, "vec4(dot(" + Src(s[0]) + ", " + Src(s[1]) + "))");
    case OpMin:
        need(2);
        return Assign(in, "min(" + Src(s[0]) + ", " + Src(s[1]) + ")");
    case OpMax:
        need(2);
        return Assign(in, "max(" + Src(s[0]) + ", " + Src(s[1]) + ")");
    case OpSlt:
        need(2);
        return Assign(in, "vec4(lessThan(" + Src(s[0]) + ", " + Src(s[1]) + "))");
    case OpSge:
        need(2);
        return Assign(in, "vec4(greaterThanEqual(" + Src(s[0]) + ", " + Src(s[1]) + "))");
    case OpExp:
        need(1);
        return Assign(in, "vec4(exp2(" + Scalar(s[0]) + "))");
    case OpExpp:
        need(1);
        if (major_ < 2) {
            const std::string x = Scalar(s[0]);
            return Assign(in, "vec4(exp2(floor(" + x + ")), fract(" + x + "), exp2(" + x + "), 1.0)");
        }
        return Assign(in, "vec4(exp2(" + Scalar(s[0]) + "))");
    case OpLog:
    case OpLogp:
        need(1);
        return Assign(in, "vec4(log2(abs(" + Scalar(s[0]) + ")))");
    case OpLit: {
        need(1);
        const std::string x = Src(s[0]);
        return Assign(in, "aerolume_lit(" + x + ")");
    }
    case OpDst:
        need(2);
        return Assign(in,
            "vec4(1.0, (" + Src(s[0]) + ").y * (" + Src(s[1]) + ").y, (" + Src(s[0]) + ").z, (" + Src(s[1]) + ").w)");
    case OpLrp:
        need(3);
        return Assign(in, "mix(" + Src(s[2]) + ", " + Src(s[1]) + ", " + Src(s[0]) + ")");
    case OpFrc:
        need(1);
        return Assign(in, "fract(" + Src(s[0]) + ")");
    case OpM4x4:
    case OpM4x3:
    case OpM3x4:
    case OpM3x3:
    case OpM3x2: {
        need(2);
        const int rows = in.op == OpM4x4 || in.op == OpM3x4 ? 4 : in.op == OpM3x2 ? 2 : 3;
        const bool four = in.op == OpM4x4 || in.op == OpM4x3;
        std::string v = "vec4(";
        for (int k = 0; k < 4; ++k) {
            if (k)
                v += ", ";
            if (k >= rows) {
                v += "0.0";
                continue;
            }
            v += four ? "dot(" + Src(s[0]) + ", " + Src(s[1], k) + ")"
                      : "dot((" + Src(s[0]) + ").xyz, (" + Src(s[1], k) + ").xyz)";
        }
        return Assign(in, v + ")");
    }
    case OpPow:
        need(2);
        return Assign(in, "vec4(pow(abs(" + Scalar(s[0]) + "), " + Scalar(s[1]) + "))");
    case OpCrs:
        need(2);
        return Assign(in, "vec4(cross((" + Src(s[0]) + ").xyz, (" + Src(s[1]) + ").xyz), 0.0)");
    case OpSgn:
        need(1);
        return Assign(in, "sign(" + Src(s[0]) + ")");
    case OpAbs:
        need(1);
        return Assign(in, "abs(" + Src(s[0]) + ")");
    case OpNrm: {
        need(1);
        const std::string x = Src(s[0]);
        return Assign(in, "(" + x + " * inversesqrt(dot((" + x + ").xyz, (" + x + ").xyz)))");
    }
    case OpSincos: {
        need(1);
        const std::string x = Scalar(s[0]);
        return Assign(in, "vec4(cos(" + x + "), sin(" + x + "), 0.0, 0.0)");
    }
    case OpCmp:
        need(3);
        return Assign(in, "mix(" + Src(s[2]) + ", " + Src(s[1]) + ", greaterThanEqual(" + Src(s[0]) + ", vec4(0.0)))");
    case OpCnd:
        need(3);
        return Assign(in, "mix(" + Src(s[2]) + ", " + Src(s[1]) + ", greaterThan(" + Src(s[0]) + ", vec4(0.5)))");
    case OpDp2add:
        need(3);
        return Assign(in, "vec4(dot((" + Src(s[0]) + ").xy, (" + Src(s[1]) + ").xy) + " + Scalar(s[2]) + ")");
    case OpDsx:
        need(1);
        return Assign(in, "dFdx(" + Src(s[0]) + ")");
    case OpDsy:
        need(1);
        return Assign(in, "dFdy(" + Src(s[0]) + ")");
    case OpSetp: {
        need(2);
        std::string fn;
        switch (in.control) {
        case CmpGt:
            fn = "greaterThan";
            break;
        case CmpEq:
            fn = "equal";
            break;
        case CmpGe:
            fn = "greaterThanEqual";
            break;
        case CmpLt:
            fn = "lessThan";
            break;
        case CmpNe:
            fn = "notEqual";
            break;
        case CmpLe:
            fn = "lessThanEqual";
            break;
        default:
            throw Failure { "unknown comparison" };
        }
        const std::string m = Mask(in.dst);
        Emit("p0" + m + " = " + fn + "(" + Src(s[0]) + ", " + Src(s[1]) + ")" + m + ";");
        return;
    }
    case OpTexkill: {
        const std::string m = Mask(in.dst);
        const std::string r = RegName(in.dst);
        if (major_ < 2)
            Emit("if (any(lessThan((" + r + ").xyz, vec3(0.0)))) discard;");
        else if (m.empty())
            Emit("if (any(lessThan(" + r + ", vec4(0.0)))) discard;");
        else if (m.size() == 2)
            Emit("if (" + r + m + " < 0.0) discard;");
        else
            Emit("if (any(lessThan(" + r + m + ", vec" + I(long(m.size() - 1)) + "(0.0)))) discard;");
        return;
    }
    case OpTexbem:
    case OpTexbeml:
    case OpTexreg2ar:
    case OpTexreg2gb:
    case OpTexreg2rgb:
    case OpTexm3x2pad:
    case OpTexm3x2tex:
    case OpTexm3x2depth:
    case OpTexm3x3pad:
    case OpTexm3x3tex:
    case OpTexm3x3spec:
    case OpTexm3x3vspec:
    case OpTexm3x3:
    case OpTexdp3:
    case OpTexdp3tex:
    case OpTexdepth:
    case OpBem:
        return TextureAddress(in);
    case OpTexcoord:
        if (major_ == 1 && minor_ < 4)
            return Assign(in, "clamp(vec4(aerolume_texcoord" + I(in.dst.num()) + ".xyz, 1.0), 0.0, 1.0)");
        need(1);
        return Assign(in, Src(s[0]));
    case OpTex:
        if (vs())
            Unsupported(in);
        if (major_ == 1 && minor_ < 4) {
            // D3DTTFF_PROJECTED applies here: the device defines AEROLUME_PROJ_<stage>
            // as the component to divide by.
            const std::string n = I(in.dst.num());
            return Assign(in, Sample(in, int(in.dst.num()), "AEROLUME_PROJECT_" + n + "(aerolume_texcoord" + n + ")"));
        }
        if (major_ == 1) {
            need(1);
            return Assign(in, Sample(in, int(in.dst.num()), Src(s[0])));
        }
        need(2);
        if (s[1].type() != RegSampler)
            throw Failure { "texld needs a sampler" };
        {
            std::string coord = Src(s[0]);
            std::string extra;
            if (in.control == kTexProject)
                coord = "(" + coord + " / (" + coord + ").w)";
            else if (in.control == kTexBias)
                extra = ", (" + coord + ").w";
            std::string v = Sample(in, int(s[1].num()), coord, "texture", extra);
            const uint32_t sw = (s[1].token >> 16) & 0xFF;
            if (sw != kIdentitySwizzle) {
                v = "(" + v + ").";
                for (int i = 0; i < 4; ++i)
                    v += "xyzw"[(sw >> (2 * i)) & 3];
            }
            return Assign(in, v);
        }
    case OpTexldl:
        need(2);
        if (s[1].type() != RegSampler)
            throw Failure { "texldl needs a sampler" };
        return Assign(in, Sample(in, int(s[1].num()), Src(s[0]), "textureLod", ", (" + Src(s[0]) + ").w"));
    case OpTexldd:
        need(4);
        if (s[1].type() != RegSampler)
            throw Failure { "texldd needs a sampler" };
        if (s[1].num() >= 16)
            throw Failure { "sampler s" + I(s[1].num()) + " is out of range" };
        {
            const int unit = vs() ? 16 + int(s[1].num()) : int(s[1].num());
            const bool two = !samplerKind_[unit] || samplerKind_[unit] == 2;
            const std::string sw = two ? ").xy" : ").xyz";
            return Assign(in,
                Sample(in, int(s[1].num()), Src(s[0]), "textureGrad", ", (" + Src(s[2]) + sw + ", (" + Src(s[3]) + sw));
        }
    case OpIf:
        need(1);
        NestDeeper();
        if (s[0].type() == RegPredicate)
            Emit("if (" + std::string((s[0].token >> 24 & 0xF) == ModNot ? "!" : "") + "p0."
                + "xyzw"[(s[0].token >> 16) & 3] + ") {");
        else
            Emit("if (" + std::string((s[0].token >> 24 & 0xF) == ModNot ? "!" : "") + RegName(s[0]) + ") {");
        ++indent_;
        return;
    case OpIfc:
        need(2);
        NestDeeper();
        Emit("if (" + Src(s[0]) + ".x" + CompareOp(in.control) + Src(s[1]) + ".x) {");
        ++indent_;
        return;
    case OpElse:
        --indent_;
        Emit("} else {");
        ++indent_;
        return;
    case OpEndif:
    case OpEndrep:
    case OpEndloop:
        if (indent_ <= 1)
            throw Failure { std::string(in.info->name) + " without its opening instruction" };
        --indent_;
        Emit("}");
        if (in.op == OpEndloop)
            --loopDepth_;
        return;
    case OpRep:
        need(1);
        NestDeeper();
        Emit("for (int rep" + I(indent_) + " = 0; rep" + I(indent_) + " < " + LoopCount(RegName(s[0])) + "; ++rep"
            + I(indent_) + ") {");
        ++indent_;
        SpendOnEachPass();
        return;
    case OpLoop: {
        need(2);
        NestDeeper();
        const std::string i = RegName(s[1]);
        ++loopDepth_;
        maxLoopDepth_ = std::max(maxLoopDepth_, loopDepth_);
        const std::string a = "aL" + I(loopDepth_);
        const std::string k = "loop" + I(indent_);
        Emit(a + " = int(" + i + ".y);");
        Emit("for (int " + k + " = 0; " + k + " < " + LoopCount(i) + "; ++" + k + ", " + a + " += int(" + i + ".z)) {");
        ++indent_;
        SpendOnEachPass();
        return;
    }
    case OpBreak:
        Emit("break;");
        return;
    case OpBreakc:
        need(2);
        Emit("if (" + Src(s[0]) + ".x" + CompareOp(in.control) + Src(s[1]) + ".x) break;");
        return;
    case OpBreakp:
        need(1);
        Emit("if (" + std::string((s[0].token >> 24 & 0xF) == ModNot ? "!" : "") + "p0."
            + "xyzw"[(s[0].token >> 16) & 3] + ") break;");
        return;
    case OpLabel:
        need(1);
        if (indent_ != 1)
            throw Failure { "label inside a block" };
        if (inFunction_)
            body_ << "}\n";
        body_ << "void aerolume_l" << s[0].num() << "() {\n";
        inFunction_ = true;
        return;
    case OpRet:
        if (indent_ == 1 && inFunction_) {
            body_ << "}\n";
            inFunction_ = false;
        } else {
            Emit("return;");
        }
        return;
    case OpCall:
        need(1);
        Callee(s[0]);
        Emit("aerolume_l" + I(s[0].num()) + "();");
        return;
    case OpCallnz:
        need(2);
        Callee(s[0]);
        Emit("if (" + std::string((s[1].token >> 24 & 0xF) == ModNot ? "!" : "")
            + (s[1].type() == RegPredicate ? "p0." + std::string(1, "xyzw"[(s[1].token >> 16) & 3]) : RegName(s[1]))
            + ") aerolume_l" + I(s[0].num()) + "();");
        return;
    default:
        Unsupported(in);
    }
}

// The ps 1.x texture-address instructions. The destination register number
// names both the texture coordinate set and the stage sampled; the bump
// environment matrix and luminance are the device's stage states
// (S_bumpMatrix[stage] = 00, 01, 10, 11; S_bumpLuminance[stage] = scale, offset).
void Translator::TextureAddress(const Instr& in)
{
    const std::string name = in.info->name;
    if (!ps1() || (minor_ == 4) != (in.op == OpTexdepth || in.op == OpBem))
        throw Failure { "instruction " + name + " is not valid in this shader version" };
    const bool from12 = in.op == OpTexdp3 || in.op == OpTexdp3tex || in.op == OpTexm3x3 || in.op == OpTexreg2rgb;
    if ((from12 && minor_ < 2) || (in.op == OpTexm3x2depth && minor_ < 3))
        throw Failure { "instruction " + name + " is not valid in this shader version" };
    const uint32_t m = in.dst.num();
    if (in.op != OpBem && in.op != OpTexdepth && in.dst.type() != RegTexture)
        throw Failure { "instruction " + name + " needs a texture register destination" };
    const size_t want = in.op == OpTexdepth ? 0 : in.op == OpBem || in.op == OpTexm3x3spec ? 2 : 1;
    if (in.src.size() < want)
        throw Failure { "instruction " + name + " lacks a source" };
    const std::string src = want ? Src(in.src[0]) : "";
    auto dot = [&](uint32_t set) { return "dot(" + TexCoord(set) + ".xyz, (" + src + ").xyz)"; };
    // The rows a closing instruction needs: texm3x2 one pad, texm3x3 two.
    auto rows = [&](size_t n) {
        if (padRegs_.size() != n)
            throw Failure { "instruction " + name + " does not follow its " + (n == 1 ? "texm3x2pad" : "texm3x3pad")
                + " rows" };
        padRegs_.clear();
    };
    auto bump = [&](const std::string& d) {
        return "vec2(dot((" + d + ").rg, S_bumpMatrix[" + I(m) + "].xz), dot((" + d + ").rg, S_bumpMatrix[" + I(m)
            + "].yw))";
    };
    const std::string normal = "vec3(aerolume_pad.xy, " + dot(m) + ")";
    switch (in.op) {
    case OpTexbem:
    case OpTexbeml: {
        if (m >= 8)
            throw Failure { "texture register t" + I(m) + " is out of range" };
        std::string v = SampleAs(in, m, 2, "vec4(" + TexCoord(m) + ".xy + " + bump(src) + ", 0.0, 1.0)");
        if (in.op == OpTexbeml)
            v = "vec4((" + v + ").rgb * ((" + src + ").b * S_bumpLuminance[" + I(m) + "].x + S_bumpLuminance[" + I(m)
                + "].y), (" + v + ").a)";
        return Assign(in, v);
    }
    case OpTexreg2ar:
        return Assign(in, SampleAs(in, m, 2, "vec4((" + src + ").ar, 0.0, 1.0)"));
    case OpTexreg2gb:
        return Assign(in, SampleAs(in, m, 2, "vec4((" + src + ").gb, 0.0, 1.0)"));
    case OpTexreg2rgb:
        return Assign(in, SampleAs(in, m, 2, "vec4((" + src + ").rgb, 1.0)"));
    case OpTexdp3tex:
        return Assign(in, SampleAs(in, m, 2, "vec4(" + dot(m) + ", 0.0, 0.0, 1.0)"));
    case OpTexdp3:
        return Assign(in, "vec4(" + dot(m) + ")");
    case OpTexm3x2pad:
    case OpTexm3x3pad: {
        const size_t limit = in.op == OpTexm3x2pad ? 1 : 2;
        if (padRegs_.size() >= limit)
            throw Failure { "too many " + name + " rows" };
        Emit(std::string("aerolume_pad.") + "xy"[padRegs_.size()] + " = " + dot(m) + ";");
        padRegs_.push_back(m);
        return;
    }
    case OpTexm3x2tex:
        rows(1);
        return Assign(in, SampleAs(in, m, 2, "vec4(aerolume_pad.x, " + dot(m) + ", 0.0, 1.0)"));
    case OpTexm3x2depth: {
        rows(1);
        // The pad row gives z, this one w; a w of 0 gives the far plane.
        Emit("aerolume_pad.y = " + dot(m) + ";");
        Emit("oDepth = aerolume_pad.y == 0.0 ? 1.0 : aerolume_pad.x / aerolume_pad.y;");
        writesDepth_ = true;
        return Assign(in, "vec4(oDepth)");
    }
    case OpTexm3x3:
        rows(2);
        return Assign(in, "vec4(" + normal + ", 1.0)");
    case OpTexm3x3tex:
        rows(2);
        return Assign(in, SampleAs(in, m, 3, "vec4(" + normal + ", 1.0)"));
    case OpTexm3x3spec:
    case OpTexm3x3vspec: {
        const std::vector<uint32_t> pads = padRegs_;
        rows(2);
        // The eye vector: a constant, or the w of the three coordinate sets.
        const std::string eye = in.op == OpTexm3x3spec
            ? "(" + Src(in.src[1]) + ").xyz"
            : "vec3(" + TexCoord(pads[0]) + ".w, " + TexCoord(pads[1]) + ".w, " + TexCoord(m) + ".w)";
        Emit("aerolume_n = " + normal + ";");
        Emit("aerolume_e = " + eye + ";");
        return Assign(in,
            SampleAs(in, m, 3,
                "vec4(2.0 * aerolume_n * dot(aerolume_n, aerolume_e) / dot(aerolume_n, aerolume_n) - aerolume_e, "
                "1.0)"));
    }
    case OpTexdepth: {
        if (in.dst.type() != RegTemp || m != 5)
            throw Failure { "texdepth writes r5 only" };
        Emit("oDepth = r5.g == 0.0 ? 1.0 : r5.r / r5.g;");
        writesDepth_ = true;
        return;
    }
    case OpBem: {
        if (in.dst.type() != RegTemp || m >= 8)
            throw Failure { "bem writes a temporary register" };
        return Assign(in, "vec4((" + src + ").rg + " + bump(Src(in.src[1])) + ", 0.0, 0.0)");
    }
    default:
        Unsupported(in);
    }
}

void Translator::Run(ShaderTranslation* out)
{
    Parse();
    // Declarations and definitions first: they apply to the whole program.
    for (const Instr& in : code_) {
        const uint32_t n = in.dst.num();
        if (in.op == OpDef)
            std::memcpy(defF_[n].data(), in.literal, 16);
        else if (in.op == OpDefi)
            for (int k = 0; k < 4; ++k)
                defI_[n][k] = int32_t(in.literal[k]);
        else if (in.op == OpDefb)
            defB_[n] = in.literal[0] != 0;
        else if (in.op == OpDcl) {
            const uint32_t t = in.dst.type();
            if (t == RegSampler) {
                const uint32_t kind = (in.dclToken >> 27) & 0xF;
                if (kind < 2 || kind > 4)
                    throw Failure { "unknown sampler type" };
                if (n < 16)
                    samplerKind_[vs() ? 16 + n : n] = uint8_t(kind);
            } else if (t == RegInput || (vs() && t == RegOutput && major_ >= 3)) {
                (t == RegInput ? inputUsage_ : outputUsage_)[n] = in.dclToken;
            }
        } else if (in.op == OpLabel && !in.src.empty())
            labels_.insert(in.src[0].num());
        for (const Param& p : in.src)
            if (p.type() == RegConst && p.hasRel)
                relConst_ = true;
        if (vs() && major_ >= 3 && in.hasDst && in.dst.type() == RegOutput && in.dst.hasRel)
            relOutput_ = true;
    }
    for (const auto& [n, d] : defF_)
        definedInRange_ = definedInRange_ || (relConst_ && n < uint32_t(vs() ? 256 : 224));
    MeasureLoops();
    // The program.
    body_ << "void aerolume_main() {\n";
    // What each routine writes, to bound the program its calls expand to.
    std::map<uint32_t, size_t> glslBytes, relativeReads, operations, loops;
    uint32_t routine = kMain;
    for (at_ = 0; at_ < code_.size(); ++at_) {
        const Instr& in = code_[at_];
        if (in.op == OpLabel && !in.src.empty())
            routine = in.src[0].num();
        const size_t bytes = size_t(body_.tellp()), reads = relativeReads_, ops = operations_;
        Instruction(in);
        if (size_t(body_.tellp()) > kMaxGlslBytes)
            throw Failure { "the shader translates to more than " + I(long(kMaxGlslBytes >> 20)) + " MiB of GLSL" };
        if (operations_ > MaxOperations())
            throw Failure { "the shader translates to more than " + I(long(MaxOperations())) + " GLSL operations" };
        glslBytes[routine] += size_t(body_.tellp()) - bytes;
        relativeReads[routine] += relativeReads_ - reads;
        operations[routine] += operations_ - ops;
        if (in.op == OpRep || in.op == OpLoop)
            ++loops[routine];
    }
    if (Expanded(loops, kMaxShaderLoops)[kMain] > kMaxShaderLoops)
        throw Failure { "the shader holds more than " + I(long(kMaxShaderLoops))
            + " rep and loop instructions, counting each subroutine once per call" };
    if (Expanded(glslBytes, kMaxGlslBytes)[kMain] > kMaxGlslBytes)
        throw Failure { "subroutine calls expand the shader to more than " + I(long(kMaxGlslBytes >> 20))
            + " MiB of GLSL" };
    if (Expanded(relativeReads, kMaxRelativeReads)[kMain] > kMaxRelativeReads)
        throw Failure { "subroutine calls expand the shader to read registers relatively more than "
            + I(long(kMaxRelativeReads)) + " times" };
    const size_t expandedOperations = Expanded(operations, MaxOperations())[kMain];
    if (expandedOperations > MaxOperations())
        throw Failure { "subroutine calls expand the shader to more than " + I(long(MaxOperations()))
            + " GLSL operations" };
    if (inFunction_)
        body_ << "}\n";
    if (indent_ != 1)
        throw Failure { "a block is not closed" };
    if (!padRegs_.empty())
        throw Failure { "a texm3x2pad or texm3x3pad row has no closing instruction" };

    std::ostringstream g;
    const std::string P = pre();
    g << "#version 450 core\n";
    g << "uniform vec4 " << P << "c[" << (vs() ? 256 : 224) << "];\n";
    g << "uniform ivec4 " << P << "i[16];\nuniform bool " << P << "b[16];\n";
    if (vs())
        g << "uniform vec4 T_posFixup;\n";
    g << "vec4 r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, "
         "r22, "
         "r23, r24, r25, r26, r27, r28, r29, r30, r31;\n";
    g << "ivec4 a0;\nbvec4 p0;\nuint aerolume_spent = 0u;\n";
    g << "int aL0";
    for (int k = 1; k <= maxLoopDepth_; ++k)
        g << ", aL" << k;
    g << ";\n";
    g << "#define c " << P << "c\n";
    if (definedInRange_) {
        // Relative reads see the defined registers through constant tables:
        // a copy of the constants with the definitions written into it
        // keeps the driver's compiler busy for seconds for a single read.
        const uint32_t limit = vs() ? 256 : 224;
        std::string values, set;
        for (uint32_t n = 0; n < limit; ++n) {
            const auto d = defF_.find(n);
            values += std::string(n ? ", " : "") + (d == defF_.end() ? "vec4(0.0)"
                : "vec4(" + F(d->second[0]) + ", " + F(d->second[1]) + ", " + F(d->second[2]) + ", "
                    + F(d->second[3]) + ")");
            set += std::string(n ? ", " : "") + (d == defF_.end() ? "0.0" : "1.0");
        }
        g << "const vec4 aerolume_cdef[" << limit << "] = vec4[](" << values << ");\n";
        g << "const float aerolume_cset[" << limit << "] = float[](" << set << ");\n";
    }
    for (int k = 0; k < 16; ++k) {
        if (defI_.count(k)) {
            const auto& d = defI_[k];
            g << "const ivec4 i" << k << " = ivec4(" << d[0] << ", " << d[1] << ", " << d[2] << ", " << d[3] << ");\n";
        } else {
            g << "#define i" << k << " " << P << "i[" << k << "]\n";
        }
        if (defB_.count(k))
            g << "const bool b" << k << " = " << (defB_[k] ? "true" : "false") << ";\n";
        else
            g << "#define b" << k << " " << P << "b[" << k << "]\n";
    }
    const char* samplerType[] = { "", "", "sampler2D", "samplerCube", "sampler3D" };
    for (int u = 0; u < 32; ++u) {
        if (!samplerKind_[u] || !(samplerMask_ & (1u << u % 32)))
            continue;
        if (ps1()) {
            const std::string U = I(u), K = "AEROLUME_KIND_" + U;
            g << "#ifndef " << K << "\n#define " << K << " " << int(samplerKind_[u]) << "\n#endif\n";
            g << "#if " << K << " == 3\nlayout(binding = " << U << ") uniform samplerCube s" << U << ";\n";
            g << "#define AEROLUME_SAMPLE_" << U << "(c) texture(s" << U << ", (c).xyz)\n#else\n";
            g << "layout(binding = " << U << ") uniform sampler2D s" << U << ";\n";
            g << "#define AEROLUME_SAMPLE_" << U << "(c) texture(s" << U << ", (c).xy)\n#endif\n";
            g << "#ifdef AEROLUME_PROJ_" << U << "\n#define AEROLUME_PROJECT_" << U << "(c) ((c) / (c)[AEROLUME_PROJ_"
              << U << "])\n#else\n#define AEROLUME_PROJECT_" << U << "(c) (c)\n#endif\n";
            continue;
        }
        g << "layout(binding = " << u << ") uniform " << samplerType[samplerKind_[u]] << " s" << u << ";\n";
    }
    auto usageOf = [](uint32_t dcl) { return dcl & 0x1F; };
    auto indexOf = [](uint32_t dcl) { return (dcl >> 16) & 0xF; };
    std::ostringstream head, tail;
    if (vs()) {
        uint32_t taken = 0; // attribute locations: usages that share one cannot both be read
        for (int k = 0; k < 16; ++k) {
            auto it = inputUsage_.find(k);
            const int loc = it == inputUsage_.end()
                ? -1
                : AttributeLocation(BYTE(usageOf(it->second)), BYTE(indexOf(it->second)));
            if (loc >= 0 && (taken & (1u << loc)))
                throw Failure { "input v" + I(k) + " shares its vertex attribute with another input" };
            if (loc >= 0)
                taken |= 1u << loc;
            if (loc >= 0)
                g << "layout(location = " << loc << ") in vec4 v" << k << ";\n";
            else
                g << "const vec4 v" << k << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        }
        g << "out vec4 aerolume_color0;\nout vec4 aerolume_color1;\nout float aerolume_fog;\n";
        for (int k = 0; k < 8; ++k)
            g << "out vec4 aerolume_texcoord" << k << ";\n";
        g << "vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0), oD0 = vec4(0.0), oD1 = vec4(0.0);\nfloat oFog = 1.0, oPts = 1.0;\n";
        g << "vec4 oT0, oT1, oT2, oT3, oT4, oT5, oT6, oT7;\n";
        // Relatively addressed writes reach them as an array's elements: a
        // switch over the registers for each write kept the driver's
        // compiler busy for seconds (120 writes: 8.2 s at the first draw).
        if (relOutput_) {
            g << "vec4 aerolume_o[12];\n";
            for (int k = 0; k < 12; ++k)
                g << "#define o" << k << " aerolume_o[" << k << "]\n";
        } else {
            g << "vec4 o0, o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11;\n";
        }
        if (major_ >= 3) {
            std::set<uint32_t> extra;
            for (const auto& [reg, dcl] : outputUsage_) {
                const uint32_t u = usageOf(dcl), x = indexOf(dcl);
                const std::string o = "o" + I(reg);
                if (u == 0 /* POSITION */ && x == 0)
                    tail << "    oPos = " << o << ";\n";
                else if (u == 10 /* COLOR */ && x < 2)
                    tail << "    oD" << x << " = " << o << ";\n";
                else if (u == 5 /* TEXCOORD */ && x < 8)
                    tail << "    oT" << x << " = " << o << ";\n";
                else if (u == 5 && x < 16) {
                    // TEXCOORD8 to TEXCOORD15 go to version 3 pixel shaders only.
                    if (extra.insert(x).second)
                        g << "out vec4 aerolume_texcoord" << x << ";\n";
                    tail << "    aerolume_texcoord" << x << " = " << o << ";\n";
                }
                else if (u == 11 /* FOG */)
                    tail << "    oFog = " << o << ".x;\n";
                else if (u == 4 /* PSIZE */)
                    tail << "    oPts = " << o << ".x;\n";
            }
        }
        tail << "    gl_Position = oPos;\n";
        tail << "    gl_Position.xy += T_posFixup.xy * gl_Position.w;\n";
        tail << "    gl_PointSize = oPts;\n";
        // Vertex colours are clamped before they are interpolated.
        tail << "    aerolume_color0 = clamp(oD0, 0.0, 1.0);\n    aerolume_color1 = clamp(oD1, 0.0, 1.0);\n    "
                "aerolume_fog = oFog;\n";
        for (int k = 0; k < 8; ++k)
            tail << "    aerolume_texcoord" << k << " = oT" << k << ";\n";
    } else {
        g << "layout(location = 0) out vec4 aerolume_out;\n";
        g << "vec4 oC0 = vec4(0.0), oC1, oC2, oC3;\nfloat oDepth;\n";
        g << "vec4 t0, t1, t2, t3, t4, t5, t6, t7;\n";
        g << "vec4 v0, v1, v2, v3, v4, v5, v6, v7, v8, v9;\nvec4 vPos, vFace;\n";
        if (major_ == 1) {
            g << "vec3 aerolume_pad, aerolume_n, aerolume_e;\n";
            const std::string b = body_.str();
            if (Uses(b, "S_bumpMatrix"))
                g << "uniform vec4 S_bumpMatrix[8];\n";
            if (Uses(b, "S_bumpLuminance"))
                g << "uniform vec4 S_bumpLuminance[8];\n";
        }
        bool writesDepth = writesDepth_;
        for (const Instr& in : code_)
            if (in.hasDst && in.dst.type() == RegDepthOut)
                writesDepth = true;
        if (major_ >= 3) {
            for (const auto& [reg, dcl] : inputUsage_) {
                const uint32_t u = usageOf(dcl), x = indexOf(dcl);
                if (reg >= 10)
                    continue;
                if (u == 10 && x < 2)
                    head << "    v" << reg << " = " << (x ? "aerolume_color1" : "aerolume_color0") << ";\n";
                else if (u == 5 && x < 16)
                    head << "    v" << reg << " = aerolume_texcoord" << x << ";\n";
                else
                    head << "    v" << reg << " = vec4(0.0);\n";
            }
            head << "    vPos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
            head << "    vFace = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
        } else {
            const std::string b = body_.str();
            if (Uses(b, "v0"))
                head << "    v0 = aerolume_color0;\n";
            if (Uses(b, "v1"))
                head << "    v1 = aerolume_color1;\n";
            if (major_ >= 2 || minor_ == 4)
                for (int k = 0; k < 8; ++k)
                    if (Uses(b, "t" + I(k)))
                        head << "    t" << k << " = aerolume_texcoord" << k << ";\n";
        }
        // Only the inputs read are declared: the program fails to link when
        // the other stage does not write one.
        const std::string used = head.str() + body_.str();
        if (Uses(used, "aerolume_color0"))
            g << "in vec4 aerolume_color0;\n";
        if (Uses(used, "aerolume_color1"))
            g << "in vec4 aerolume_color1;\n";
        for (int k = 0; k < 16; ++k)
            if (Uses(used, "aerolume_texcoord" + I(k)))
                g << "in vec4 aerolume_texcoord" << k << ";\n";
        // The device supplies aerolume_post: fog (before version 3) and the alpha test.
        if (major_ == 1)
            tail << "    aerolume_out = aerolume_post(clamp(r0, 0.0, 1.0));\n"; // version 1 colours never leave [0, 1]
        else
            tail << "    aerolume_out = aerolume_post(oC0);\n";
        if (writesDepth)
            tail << "    gl_FragDepth = clamp(oDepth, 0.0, 1.0);\n";
    }
    g << "vec4 aerolume_lit(vec4 s) {\n"
         "    float p = clamp(s.w, -128.0, 128.0);\n"
         "    return vec4(1.0, max(s.x, 0.0), s.x > 0.0 && s.y > 0.0 ? pow(s.y, p) : 0.0, 1.0);\n"
         "}\n";
    if (!vs())
        g << "vec4 aerolume_post(vec4 color);\n";
    // Relatively addressed reads of the inputs read a copy of them made
    // before the program runs: a function choosing among the registers,
    // called for each read, kept the driver's compiler busy for half a
    // minute (120 reads: 27.7 s at the first draw).
    if (relInput_) {
        const int inputs = vs() ? 16 : 10;
        g << "vec4 aerolume_vrel[" << inputs << "];\n";
        head << "    aerolume_vrel = vec4[](";
        for (int k = 0; k < inputs; ++k)
            head << (k ? ", v" : "v") << k;
        head << ");\n";
    }
    for (uint32_t l : labels_)
        g << "void aerolume_l" << l << "();\n";
    g << body_.str();
    g << "void main() {\n";
    g << head.str();
    g << "    aerolume_main();\n";
    g << tail.str();
    g << "}\n";
    out->glsl = g.str();
    out->operations = expandedOperations;
    out->version = tokens_[0];
    out->samplerMask = samplerMask_ & 0xFFFF;
    for (int k = 0; k < 16; ++k)
        out->samplerKind[k] = samplerKind_[k];
}

} // namespace

size_t GlslOperations(std::string_view line)
{
    // What a call of a built-in weighs where the driver's compiler spends
    // more on it than on an operator (any other call weighs one): on the
    // renderer that draws on the CPU, chains of them at the operations bound,
    // each weighed as one call, kept the first full-screen draw at 1920 x
    // 1080 busy for many times what chains of additions or sines do there
    // (about 2.5 s of processor time, later draws 1.3 s). The functions
    // computed as long series (kSeriesOperations; pow a logarithm and a
    // power, twice that); built-ins that expand into several operations,
    // weighing about what byte code spells them out in (a normalisation is a
    // dot product, a reciprocal square root and a product; 1,000
    // refractions took 9.3 s at the first draw and 4.4 s at every later
    // one); and those the renderer computes at length: 675 `ldexp` took
    // 40 s, 675 `isinf` 16 s, 144 lines of four half-precision unpackings
    // 8.2 s, 1,012 `mix` 4.5 s, `mod`, `reflect` and `faceforward` 1.7 to
    // 1.8 s a later draw.
    static const std::map<std::string_view, size_t> kWeights = {
        { "sin", kSeriesOperations },
        { "cos", kSeriesOperations },
        { "tan", kSeriesOperations },
        { "asin", kSeriesOperations },
        { "acos", kSeriesOperations },
        { "atan", kSeriesOperations },
        { "sinh", kSeriesOperations },
        { "cosh", kSeriesOperations },
        { "tanh", kSeriesOperations },
        { "asinh", kSeriesOperations },
        { "acosh", kSeriesOperations },
        { "atanh", kSeriesOperations },
        { "exp", kSeriesOperations },
        { "log", kSeriesOperations },
        { "exp2", kSeriesOperations },
        { "log2", kSeriesOperations },
        { "pow", 2 * kSeriesOperations },
        { "ldexp", 4 * kSeriesOperations },
        { "isinf", 2 * kSeriesOperations },
        { "packHalf2x16", kSeriesOperations },
        { "unpackHalf2x16", kSeriesOperations },
        { "refract", 8 },
        { "normalize", 4 },
        { "smoothstep", 4 },
        { "isnan", 4 },
        { "inversesqrt", 3 },
        { "mix", 3 },
        { "mod", 3 },
        { "reflect", 3 },
        { "faceforward", 3 },
        { "fwidth", 3 },
        { "distance", 2 },
    };
    // An arc tangent of two arguments (HLSL's atan2) weighs this more than
    // one of a single argument: 225 of them took 10 s at the first draw.
    constexpr size_t kTwoArgumentArcTangent = 2 * kSeriesOperations;
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    size_t n = 0;
    // For each open parenthesis, whether it is an arc tangent's call not yet
    // past its first argument.
    std::vector<bool> open;
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (std::isdigit(static_cast<unsigned char>(c))
            || (c == '.' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])))) {
            // A number, its exponent's sign with it.
            while (i < line.size()
                && (ident(line[i]) || line[i] == '.'
                    || ((line[i] == '-' || line[i] == '+') && (line[i - 1] == 'e' || line[i - 1] == 'E'))))
                ++i;
        } else if (ident(c)) {
            const size_t from = i;
            while (i < line.size() && ident(line[i]))
                ++i;
            size_t j = i;
            while (j < line.size() && line[j] == ' ')
                ++j;
            if (j < line.size() && line[j] == '(') {
                const std::string_view name = line.substr(from, i - from);
                const auto w = kWeights.find(name);
                n += w == kWeights.end() ? 1 : w->second;
                open.push_back(name == "atan");
                i = j + 1;
            }
        } else if (c == '(') {
            open.push_back(false);
            ++i;
        } else if (c == ')') {
            if (!open.empty())
                open.pop_back();
            ++i;
        } else if (c == ',') {
            if (!open.empty() && open.back()) {
                n += kTwoArgumentArcTangent;
                open.back() = false;
            }
            ++i;
        } else if (std::strchr("+-*/%<>=!&|^?", c)) {
            // GLSL's remainder takes integers only.
            n += c == '%' ? kIntegerDivisionOperations : 1;
            // Two-character operators are one.
            ++i;
            if (i < line.size() && (line[i] == '=' || line[i] == c))
                ++i;
        } else {
            ++i;
        }
    }
    return n;
}

HRESULT TranslateShader(
    ShaderStage stage, const DWORD* tokens, size_t count, ShaderTranslation* out, std::string* error)
{
    if (!tokens || !out) {
        if (error)
            *error = "no byte code";
        return D3DERR_INVALIDCALL;
    }
    try {
        if (count >= 3 && (tokens[1] & 0xFFFF) == OpComment && tokens[2] == kGlslTag) {
            const size_t len = (tokens[1] >> 16) & 0x7FFF;
            const uint32_t want = stage == ShaderStage::Vertex ? kVertexVersion : kPixelVersion;
            if ((tokens[0] & 0xFFFF0000u) != want)
                throw Failure { stage == ShaderStage::Vertex ? "not vertex shader byte code"
                                                             : "not pixel shader byte code" };
            if (len < 6 + 1 + kGlslSealTokens || len > count - 2 || count - 2 - len < 1 || tokens[2 + len] != kEndToken)
                throw Failure { "a compiled shader's GLSL is damaged" };
            const char* text = reinterpret_cast<const char*>(tokens + 8);
            const size_t bytes = (len - 6 - kGlslSealTokens) * 4;
            const size_t n = strnlen(text, bytes);
            if (n == bytes || n == 0)
                throw Failure { "a compiled shader's GLSL is damaged" };
            if (!CompiledGlslSealHolds(tokens, len))
                throw Failure { "a compiled shader's GLSL was not made by this program's compiler" };
            ShaderTranslation result;
            result.glsl.assign(text, n);
            result.version = tokens[0];
            result.samplerMask = tokens[3] & 0xFFFF;
            std::memcpy(result.samplerKind, tokens + 4, 16);
            *out = std::move(result);
            return D3D_OK;
        }
        Translator t(stage, tokens, count);
        ShaderTranslation result;
        t.Run(&result);
        *out = std::move(result);
        return D3D_OK;
    } catch (const Failure& f) {
        if (error)
            *error = f.text;
        return D3DERR_INVALIDCALL;
    }
}

} // namespace platform::d3d9

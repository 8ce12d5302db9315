/*
 * Links, keeps and feeds the GL programs that Direct3D 9 draws run on. SelectFixed or SelectShader
 * reduces a draw's state to a key; a new key gets its two stage sources joined into one text, and
 * LinkShared links that text or hands back the program linked from it before. Entries of programs_
 * and shaderPrograms_ are therefore users of shared entries in linked_, and ReleaseShared deletes
 * a program with its last user. Budgets of time, link count and shader operations can refuse a new
 * link, and selection then gives refused_. SendUniforms and SendShaderConstants write through
 * currentInfo_ to the GL program in use, so they follow a selection and the binding of its
 * program. ShareShaderId, LetGoOfShader and DropShaderPrograms tie shader programs to the life of
 * their shaders.
 */
#include "d3d9/gl_programs.h"

#include "d3d9/device_base.h"
#include "d3d9/gl_logs.h"
#include "d3d9/gl_state_cache.h"
#include "d3d9/shader_bridge.h"

#include <atomic>
#include <chrono>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform::d3d9 {

namespace {

void CopyValue(const D3DCOLORVALUE& c, float out[4])
{
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

// Direct3D multiplies row vectors from the left, so Mul(a, b) is the transform that applies a
// first and b second; world * view * projection is built in that order.
D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// The texture units a linked program reads (bit i: unit i), from its active
// sampler uniforms.
uint32_t SampledUnits(GLuint program)
{
    GLint count = 0;
    // Runs over the active uniforms, so a sampler the linker dropped as unused claims no unit.
    // Samplers set to units 0 and 3 give the mask 9 (binary 1001).
    gl.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    uint32_t units = 0;
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        gl.GetActiveUniform(program, GLuint(i), sizeof(name), nullptr, &size, &type, name);
        switch (type) {
        case GL_SAMPLER_1D:
        case GL_SAMPLER_2D:
        case GL_SAMPLER_3D:
        case GL_SAMPLER_CUBE:
        case GL_SAMPLER_1D_SHADOW:
        case GL_SAMPLER_2D_SHADOW:
        case GL_SAMPLER_CUBE_SHADOW:
        case GL_SAMPLER_2D_ARRAY:
        case GL_SAMPLER_2D_ARRAY_SHADOW:
        case GL_INT_SAMPLER_2D:
        case GL_UNSIGNED_INT_SAMPLER_2D:
            break;
        default:
            // Inside the switch, continue goes on with the loop's next uniform, while the break
            // above leaves only the switch and carries on to the lookup.
            continue;
        }
        const GLint location = gl.GetUniformLocation(program, name);
        if (location < 0)
            continue;
        // Sampler arrays are not made here; one unit a uniform.
        GLint unit = -1;
        // The value of a sampler uniform is its unit. It is read as it stands at this moment, so a
        // unit assigned to the program later would not show in the mask.
        gl.GetUniformiv(program, location, &unit);
        // A shift by 32 or more is undefined for a 32-bit mask, so units outside 0 to 31 are left
        // out.
        if (unit >= 0 && unit < 32)
            units |= 1u << unit;
    }
    return units;
}

} // namespace

// Makes the inverse transpose of the upper left 3x3 of m, which keeps normals perpendicular to
// their surfaces under uneven scaling. The result is a 4x4 in rows of four floats, with no
// translation. A uniform scale of 2 gives A = 4, det = 8 and s = 0.125, so the diagonal becomes 4
// * 0.125 = 0.5.
void NormalMatrix(const D3DMATRIX& m, float out[16])
{
    const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    // A matrix that flattens space has no inverse; s = 0 then makes the 3x3 part all zeros in
    // place of infinities or NaNs.
    const float s = std::fabs(det) > 1e-20f ? 1.0f / det : 0.0f;
    // inverse = adj / det; transposed inverse = cofactor matrix / det.
    const float cof[9] = { A, B, C, -(b * i - c * h), a * i - c * g, -(a * h - b * g), b * f - c * e, -(a * f - c * d),
        a * e - b * d };
    std::memset(out, 0, 64);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            out[r * 4 + k] = cof[r * 3 + k] * s;
    out[15] = 1.0f;
}

// Wraps a vertex shader's main in a new one that runs it and then corrects its output for GL: clip
// distances when shaderClipPlanes is set, and a flipped y. The body of the given source stays
// untouched; a macro renames its main. Source without a #version line and a line break after it is
// returned as it came, with neither step added.
std::string DeviceVertexStage(const std::string& glsl, uint8_t shaderClipPlanes)
{
    const size_t line = glsl.find('\n');
    if (glsl.compare(0, 8, "#version") != 0 || line == std::string::npos)
        return glsl;
    // GLSL wants #version ahead of everything but comments and blank space, so the macro goes in
    // right after that line.
    std::string out = glsl.substr(0, line + 1);
    out += "#define main aerolume_vertex_main\n";
    out.append(glsl, line + 1, std::string::npos);
    // Ends the renaming before the wrapper's own main is written, which would otherwise become a
    // second aerolume_vertex_main.
    out += "\n#undef main\n";
    if (shaderClipPlanes)
        out += "out float gl_ClipDistance[6];\nuniform vec4 S_clipPlane[6];\n";
    out += "void main() {\n    aerolume_vertex_main();\n";
    if (shaderClipPlanes) {
        // The distances are taken from a position without the T_posFixup shift and before y is
        // flipped, so the planes meet the coordinates they were given in. In a viewport 640 wide
        // the shift is w / 640, half a pixel, as a pixel spans 2 / 640 in normalised coordinates.
        out += "    vec4 clipPos = vec4(gl_Position.xy - T_posFixup.xy * gl_Position.w, gl_Position.zw);\n";
        for (int i = 0; i < 6; ++i)
            if (shaderClipPlanes & (1u << i))
                out += "    gl_ClipDistance[" + std::to_string(i) + "] = dot(clipPos, S_clipPlane[" + std::to_string(i)
                    + "]);\n";
    }
    // Must stay the last step: the clip distances above read gl_Position with y not yet flipped.
    out += "    gl_Position.y = -gl_Position.y;\n}\n";
    return out;
}

namespace {

// What of FixedTransforms a program's uniform needs made.
enum : uint32_t {
    // One bit for each group made together. MakeTransforms takes a set of these as its `need`, and
    // transformsMade_ records in the same bits what is already up to date.
    kMakeWorldView = 1u << 0,
    kMakeWorldViewProj = 1u << 1,
    kMakeNormalMatrix = 1u << 2,
    kMakeWorld = 1u << 3,
    kMakeViewport = 1u << 4, // posFixup, viewportRHW, depthRHW
};

uint32_t TransformsMadeFor(const FixedUniform& u)
{
    // A uniform's offset counts floats while offsetof counts bytes, hence the factor of 4: a
    // matrix placed second in the struct has offset 16 and matches byte 64.
    switch (u.offset * 4) {
    case offsetof(FixedTransforms, worldView):
        return kMakeWorldView;
    case offsetof(FixedTransforms, worldViewProj):
        return kMakeWorldViewProj;
    case offsetof(FixedTransforms, normalMatrix):
        return kMakeNormalMatrix;
    case offsetof(FixedTransforms, world):
        return kMakeWorld;
    default:
        return kMakeViewport;
    }
}

} // namespace

// Looks up once, after linking, all that later draws need to know of the program. Since locations
// and the two index lists grow by push_back, this runs once for a ProgramInfo. A program of 0 (a
// failed link) gets -1 for every location, no uniforms to send and no units.
void ProgramInfo::ReadProgram()
{
    const auto& list = FixedFunctionUniforms();
    for (size_t i = 0; i < list.size(); ++i) {
        const FixedUniform& u = list[i];
        // Pushed even when it is -1, so that locations has the same indices as
        // FixedFunctionUniforms(); SendUniforms uses one index for both. The lists store that
        // index as a uint8_t, which limits the table to 256 uniforms.
        locations.push_back(program ? gl.GetUniformLocation(program, u.name) : -1);
        if (locations.back() < 0)
            continue;
        (u.transforms ? transformUniforms : stateUniforms).push_back(uint8_t(i));
        if (u.transforms)
            transformsUsed |= TransformsMadeFor(u);
    }
    units = program ? SampledUnits(program) : 0;
    // The order is the one SendShaderConstants indexes: float, integer and boolean constants of
    // the vertex stage at 0 to 2, those of the pixel stage at 3 to 5.
    const char* names[6] = { "aerolume_vc", "aerolume_vi", "aerolume_vb", "aerolume_pc", "aerolume_pi", "aerolume_pb" };
    for (int i = 0; i < 6; ++i)
        constants[i] = program ? gl.GetUniformLocation(program, names[i]) : -1;
}

// Deletes through linked_, where each program stands once; going through the key maps would delete
// a program shared by two keys twice. The pointers in those maps dangle after linked_ is cleared
// and are dropped without being followed. Shader ids and the link times charged to them are left
// in place. The GL context has to be current.
void GLProgramCache::Destroy()
{
    for (auto& [source, info] : linked_)
        gl.DeleteProgram(info.program);
    linked_.clear();
    heldOperations_ = 0;
    programs_.clear();
    shaderPrograms_.clear();
    currentProgram_ = 0;
    currentInfo_ = nullptr;
    undrawn_ = nullptr;
}

// Returns a linked program, or 0 with the driver's messages appended to `log`. Both stages are
// compiled before either result is looked at, so one failure reports the errors of both.
GLuint GLProgramCache::Compile(const std::string& vs, const std::string& fs, std::string* log, const char* kind)
{
    const auto start = std::chrono::steady_clock::now();
    ++programsLinked_;
    // Its destructor reports the time on whichever return is taken, so failed compiles and links
    // are logged like successful ones.
    struct Logged {
        const std::chrono::steady_clock::time_point start;
        const char* kind;
        ~Logged()
        {
            TheProgramLog().Linked(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), kind);
        }
    } logged { start, kind };
    auto stage = [&](GLenum type, const std::string& src) -> GLuint {
        GLuint sh = gl.CreateShader(type);
        const char* p = src.c_str();
        gl.ShaderSource(sh, 1, &p, nullptr);
        gl.CompileShader(sh);
        GLint ok = 0;
        gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buf[4096] = {};
            gl.GetShaderInfoLog(sh, sizeof(buf), nullptr, buf);
            *log += buf;
            gl.DeleteShader(sh);
            return 0;
        }
        return sh;
    };
    GLuint v = stage(GL_VERTEX_SHADER, vs);
    GLuint f = stage(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) {
        if (v)
            gl.DeleteShader(v);
        if (f)
            gl.DeleteShader(f);
        return 0;
    }
    GLuint prog = gl.CreateProgram();
    gl.AttachShader(prog, v);
    gl.AttachShader(prog, f);
    gl.LinkProgram(prog);
    // Detached and deleted, the stage objects go at once: an attached one
    // would keep its source and the driver's compiled form of it for as long
    // as the program lives, beside the linked program that alone is used.
    gl.DetachShader(prog, v);
    gl.DetachShader(prog, f);
    gl.DeleteShader(v);
    gl.DeleteShader(f);
    // Mesa's shader cache can claim success for a bad shader: the link status decides.
    GLint linked = 0;
    gl.GetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked) {
        char buf[4096] = {};
        gl.GetProgramInfoLog(prog, sizeof(buf), nullptr, buf);
        *log += buf;
        gl.DeleteProgram(prog);
        return 0;
    }
    return prog;
}

namespace {

// How many keys of each kind (fixed function; shaders with the states
// their program depends on) keep their program. Every combination of the
// states the code depends on is a key of its own, and states come from
// outside (an effect's passes set stages, lighting, fog, alpha test and
// clip planes): a file of a thousand passes each setting other stage
// operations links a thousand programs, and the driver keeps the better
// part of a megabyte for each of them (about 0.7 MB, 77 ms to link, on a
// renderer that draws on the CPU). Far beyond what a show draws; past it
// the keys of that kind start over, and those drawn again link again.
std::atomic<size_t> g_programBound { kProgramBound };

// Said once a device: the keys of `kind` start over.
void SayKeysStartOver(uint64_t* said, size_t keys, const char* kind)
{
    // The counter rises on each call though only the first prints, so *said also tells how many
    // times the keys started over.
    if (!(*said)++)
        std::fprintf(stderr,
            "d3d9: the draws asked for more than %zu %s programs; they are let go of and built again as they are "
            "drawn\n",
            keys, kind);
}

} // namespace

void SetProgramBoundForTesting(size_t keys)
{
    // Read at the next selection that needs a new key: lowering it trims nothing by itself, but
    // the first new key past it empties the map of its kind.
    g_programBound = keys;
}

namespace {
// Atomic, so that a setter may run on another thread than the one drawing. Selections load the
// value anew at each check and use a changed one at once.
std::atomic<double> g_shaderLinkSeconds { kShaderLinkSeconds };
} // namespace

void SetShaderLinkSecondsForTesting(double seconds)
{
    g_shaderLinkSeconds = seconds;
}

namespace {
// The limits MayLinkThisFrame holds the cache's running sums against, and the operations that
// programs of application shaders may hold at one time.
std::atomic<double> g_frameLinkSeconds { kFrameLinkSeconds };
std::atomic<uint64_t> g_frameLinksAlways { kFrameLinksAlways };
std::atomic<double> g_frameLinkProcessorSeconds { kFrameLinkProcessorSeconds };
std::atomic<double> g_deviceLinkProcessorSeconds { kDeviceLinkProcessorSeconds };
std::atomic<size_t> g_heldShaderOperations { kHeldShaderOperations };

// The key of a program in the cache's linked programs: the vertex stage's
// length first, so that no two pairs of sources give one key.
std::string SourceKey(const std::string& vs, const std::string& fs)
{
    // The length settles where the vertex source ends: the pairs "ab" + "c" and "a" + "bc" would
    // both read "abc", but become "2:abc" and "1:abc".
    std::string source = std::to_string(vs.size());
    source += ':';
    source += vs;
    source += fs;
    return source;
}
} // namespace

void SetFrameLinkBoundForTesting(double seconds, uint64_t linksAlways, double processorSeconds)
{
    g_frameLinkSeconds = seconds;
    g_frameLinksAlways = linksAlways;
    g_frameLinkProcessorSeconds = processorSeconds;
}

void SetDeviceLinkProcessorSecondsForTesting(double seconds)
{
    g_deviceLinkProcessorSeconds = seconds;
}

void SetHeldShaderOperationsForTesting(size_t operations)
{
    g_heldShaderOperations = operations;
}

// Processor time of the calling thread alone, so two readings can be subtracted only when the same
// thread took them. Work a driver does on threads of its own is not in it; the wall-clock sums
// cover that. Gives 0 if the clock cannot be read.
double ThreadProcessorSeconds()
{
    timespec t {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Tells whether the budgets leave room for one more link. It changes no sum, and each of its two
// messages is printed once; callers ask only when the source is not linked yet.
bool GLProgramCache::MayLinkThisFrame()
{
    if (linkProcessorSeconds_ >= g_deviceLinkProcessorSeconds.load()) {
        if (!std::exchange(deviceRefusalSaid_, true))
            std::fprintf(stderr,
                "d3d9: the device's draws spent %.1f s of processor time linking programs, past the %.0f s a device "
                "may; draws that need another new program fail with D3DERR_INVALIDCALL, those linked draw on\n",
                linkProcessorSeconds_, g_deviceLinkProcessorSeconds.load());
        return false;
    }
    // A frame is refused only if both sides fail. Were the limits 2 s, 8 links and 1 s of
    // processor time, a ninth link would pass at 1.5 s of linking and be refused at 2.5 s; at 2.5
    // s a fifth link would still pass with 0.5 s of processor time spent.
    if ((frameLinks_ < g_frameLinksAlways.load() && frameLinkProcessorSeconds_ < g_frameLinkProcessorSeconds.load())
        || frameLinkSeconds_ < g_frameLinkSeconds.load())
        return true;
    if (!std::exchange(frameRefusalSaid_, true))
        std::fprintf(stderr,
            "d3d9: the draws of one frame spent %.1f s (%.1f s of processor time) linking %llu programs, past the "
            "%.1f s a frame may after its first %llu or %.1f s of processor time; draws that need another new "
            "program fail with D3DERR_INVALIDCALL and link in a later frame\n",
            frameLinkSeconds_, frameLinkProcessorSeconds_, static_cast<unsigned long long>(frameLinks_),
            g_frameLinkSeconds.load(), static_cast<unsigned long long>(g_frameLinksAlways.load()),
            g_frameLinkProcessorSeconds.load());
    return false;
}

// The frame is charged both times, the device processor time only, so waiting for a busy machine
// does not use up what a device may spend over its life.
void GLProgramCache::SpendLinkWork(double seconds, double processorSeconds)
{
    frameLinkSeconds_ += seconds;
    frameLinkProcessorSeconds_ += processorSeconds;
    linkProcessorSeconds_ += processorSeconds;
}

// Drivers may put off part of their compiling until a program's first draw, so that draw's time is
// charged like linking. undrawn_ is cleared so that later draws of the program are not charged;
// frameLinks_ stays, as LinkShared counted the link already.
void GLProgramCache::FirstDrawTook(double seconds, double processorSeconds)
{
    undrawn_ = nullptr;
    SpendLinkWork(seconds, processorSeconds);
}

// Gives up each key's use before the map is cleared. A program whose source the other map also
// uses survives, and the rest are deleted.
template <typename Keys> void GLProgramCache::DropPrograms(Keys* keys)
{
    for (auto& [key, info] : *keys)
        ReleaseShared(info);
    keys->clear();
}

// Returns null when the program in use already fits the key, refused_ when a budget forbids the
// link, and otherwise the program's info for the caller to bind. With `filter` false it never
// answers null. A returned info can have a program of 0, if its link failed.
const ProgramInfo* GLProgramCache::SelectFixed(const FixedFunctionKey& key, bool filter)
{
    if (currentProgram_ && key == currentKey_ && filter && !currentIsShader_)
        return nullptr;
    currentIsShader_ = false;
    auto it = programs_.find(key);
    if (it == programs_.end()) {
        std::string source = SourceKey(DeviceVertexStage(FixedFunctionVertexShader(key), 0), "");
        // Taken before the fragment source is appended, so it marks where that begins; LinkShared
        // cuts the joined text there.
        const size_t vertexEnd = source.size();
        source += FixedFunctionFragmentShader(key);
        // A source linked under another key costs no link, so it passes even when the budgets are
        // spent.
        if (!linked_.contains(source) && !MayLinkThisFrame()) {
            currentKey_ = key;
            currentInfo_ = &refused_;
            return &refused_;
        }
        // Comes after the refusal, so a refused key empties nothing, and before LinkShared, so the
        // new entry is not among those dropped.
        if (programs_.size() >= g_programBound) {
            SayKeysStartOver(&fixedProgramsDropped_, programs_.size(), "fixed-function");
            DropPrograms(&programs_);
        }
        std::string log;
        bool built = false;
        ProgramInfo* info = LinkShared(std::move(source), vertexEnd, "fixed", &built, &log);
        // A failed link stays in the maps with program 0. The same key then finds it again without
        // another attempt, and `built` keeps the message to the first time.
        if (built && !info->program)
            std::fprintf(stderr, "d3d9: fixed-function program failed; its draws fail with D3DERR_INVALIDCALL: %s\n",
                log.c_str());
        it = programs_.emplace(key, info).first;
    }
    currentKey_ = key;
    currentInfo_ = it->second;
    return it->second;
}

// The counterpart of SelectFixed for draws with a vertex shader, a pixel shader or both; a stage
// without one is generated from `fixed`. The results mean the same. The key holds whatever the two
// sources depend on: a state that alters the text but is missing from the key would draw with a
// program made for other states.
const ProgramInfo* GLProgramCache::SelectShader(const DeviceState& state, const FixedFunctionKey& fixed, bool filter)
{
    ShaderProgramKey key;
    // An id of 0 marks a stage without a shader, and the tests of key.vs and key.ps below rely on
    // that.
    key.vs = state.vertexShader ? state.vertexShader->glShader : 0;
    key.ps = state.pixelShader ? state.pixelShader->glShader : 0;
    // Behind a vertex shader every plane's distance is written whenever one
    // is on, and GL clips by those enabled: the mask is no part of the
    // program (64 masks linked a heavy shader 64 times).
    if (key.vs)
        key.clipPlanes = state.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F ? 0x3F : 0;
    if (!key.vs || !key.ps) {
        // The generated stage may depend on any field of `fixed`, so the key takes all of it; with
        // two shaders just the four fields below count, and other fixed-function states cause no
        // new program.
        key.fixed = fixed;
    } else {
        // The pixel shader's program still depends on the fog and alpha-test state.
        key.fixed.fogKind = fixed.fogKind;
        key.fixed.fogMode = fixed.fogMode;
        key.fixed.fogUsesW = fixed.fogUsesW;
        key.fixed.alphaFunc = fixed.alphaFunc;
    }
    // ps 1.x declares no sampler types: the bound textures choose them.
    const DWORD psVersion = state.pixelShader && !state.pixelShader->code.empty() ? state.pixelShader->code[0] : 0;
    // A shader's first token has the major version in bits 8 to 15 and the minor in bits 0 to 7:
    // 0xFFFF0104 is ps_1_4, which passes this test but not the `< 4` below.
    const bool ps1 = ((psVersion >> 8) & 0xFF) == 1;
    // Bits 0 to 7 mark stages with a texture that is no cube, bits 8 to 15 those with a cube. A 2D
    // texture on stage 0 and a cube on stage 2 give 0x401, which later becomes AEROLUME_KIND_0 2
    // and AEROLUME_KIND_2 3. An empty stage sets no bit and gets no define.
    if (ps1)
        for (int i = 0; i < 8; ++i)
            if (const TextureCommon* t = ToTexture(state.textures[i]))
                key.ps1Kinds |= 1u << (t->resourceType() == D3DRTYPE_CUBETEXTURE ? 8 + i : i);
    // ps_1_1 to ps_1_3 honour D3DTTFF_PROJECTED: divide by the last of the
    // counted coordinates, by w when the count is left 0 behind a vertex shader.
    if (ps1 && (psVersion & 0xFF) < 4)
        for (int i = 0; i < 8; ++i)
            if (const DWORD f = state.stageStates[i][D3DTSS_TEXTURETRANSFORMFLAGS]; f & D3DTTFF_PROJECTED) {
                // Two bits a stage hold the index of the dividing coordinate, 0 meaning no
                // division. A count of 3 on stage 1 gives 2 << 2 = 8; counts of 0, 1 and 4 give 3,
                // which is w.
                const DWORD count = f & 0xFF;
                key.ps1Projected |= (count == 2 || count == 3 ? count - 1 : 3u) << (2 * i);
            }
    // currentIsShader_ matters here because the fixed-function and shader keys are remembered
    // separately: after a fixed-function draw currentShaderKey_ can still equal this key while
    // another program is in use.
    if (currentProgram_ && currentIsShader_ && key == currentShaderKey_ && filter)
        return nullptr;
    auto it = shaderPrograms_.find(key);
    if (it == shaderPrograms_.end()) {
        std::string log;
        std::string pixel;
        if (state.pixelShader) {
            pixel = state.pixelShader->glsl
                + PixelPostlude(psVersion, fixed.fogKind, fixed.fogMode, fixed.fogUsesW != 0, fixed.alphaFunc);
            std::string kinds;
            for (int i = 0; i < 8; ++i)
                if (key.ps1Kinds & (0x101u << i))
                    kinds += "#define AEROLUME_KIND_" + std::to_string(i) + ((key.ps1Kinds >> i) & 1 ? " 2\n" : " 3\n");
            for (int i = 0; i < 8; ++i)
                if (const uint32_t c = (key.ps1Projected >> (2 * i)) & 3)
                    kinds += "#define AEROLUME_PROJ_" + std::to_string(i) + " " + std::to_string(c) + "\n";
            // The defines go behind the first line, as #version has to stay ahead of them.
            if (!kinds.empty())
                pixel.insert(pixel.find('\n') + 1, kinds);
        }
        // A shader whose programs took long to link already is linked for no
        // more states: its draws with new ones fail.
        for (const uint32_t id : { key.vs, key.ps }) {
            const auto spent = id ? linkSeconds_.find(id) : linkSeconds_.end();
            if (spent == linkSeconds_.end() || spent->second.seconds <= g_shaderLinkSeconds.load())
                continue;
            // The flag lives beside the shader's time, so the message comes once for each shader.
            if (!std::exchange(spent->second.said, true))
                std::fprintf(stderr,
                    "d3d9: the programs of a %s shader took %.1f s to link, past the %.0f s one shader may take; "
                    "its draws with states it was not linked for fail with D3DERR_INVALIDCALL\n",
                    id == key.vs ? "vertex" : "pixel", spent->second.seconds, g_shaderLinkSeconds.load());
            // The refused key becomes the current one and currentInfo_ moves to refused_, so
            // nothing keeps pointing at the program of the draw before.
            currentShaderKey_ = key;
            currentIsShader_ = true;
            currentInfo_ = &refused_;
            return &refused_;
        }
        std::string source = SourceKey(
            DeviceVertexStage(
                state.vertexShader ? state.vertexShader->glsl : FixedFunctionVertexShader(fixed), key.clipPlanes),
            "");
        const size_t vertexEnd = source.size();
        source += state.pixelShader ? pixel : FixedFunctionFragmentShader(fixed);
        // The weight of a new program is the sum of its shaders' operation counts; a
        // fixed-function stage adds nothing.
        size_t operations = 0;
        for (const uint32_t id : { key.vs, key.ps })
            if (const auto ops = shaderOperations_.find(id); id && ops != shaderOperations_.end())
                operations += ops->second;
        const bool linked = linked_.contains(source);
        // With 900 operations held and a limit of 1000, a program of 150 is refused while one of
        // 100 still fits. A source already linked was counted when it was built and passes at any
        // total.
        const bool held = linked || heldOperations_ + operations <= g_heldShaderOperations.load();
        if (!held && !std::exchange(heldRefusalSaid_, true))
            std::fprintf(stderr,
                "d3d9: the device's programs hold shaders of %zu GLSL operations, and another of %zu would pass the "
                "%zu they may; draws that need it fail with D3DERR_INVALIDCALL until programs go with their shaders\n",
                heldOperations_, operations, g_heldShaderOperations.load());
        // MayLinkThisFrame is asked only for a source that is held and not linked, so its messages
        // are not printed for a draw refused for its operations.
        if (!held || (!linked && !MayLinkThisFrame())) {
            currentShaderKey_ = key;
            currentIsShader_ = true;
            currentInfo_ = &refused_;
            return &refused_;
        }
        // Only a key that gets its program lets the others go: one refused
        // leaves those linked drawing.
        if (shaderPrograms_.size() >= g_programBound) {
            SayKeysStartOver(&shaderProgramsDropped_, shaderPrograms_.size(), "shader");
            DropPrograms(&shaderPrograms_);
        }
        bool built = false;
        const auto started = std::chrono::steady_clock::now();
        ProgramInfo* info = LinkShared(std::move(source), vertexEnd, "shader", &built, &log);
        // Only a real link is charged. The operations are stored in the info too, so that
        // ReleaseShared takes off exactly what was added here, also for a link that failed.
        if (built) {
            info->operations = operations;
            heldOperations_ += operations;
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Each of the two shaders is charged the whole time, since the measurement cannot be
            // split: a 3 s link adds 3 s to both.
            for (const uint32_t id : { key.vs, key.ps })
                if (id)
                    linkSeconds_[id].seconds += took;
        }
        if (built && !info->program)
            std::fprintf(stderr,
                "d3d9: the program of vertex %s and pixel %s failed; its draws fail with D3DERR_INVALIDCALL: %s\n",
                state.vertexShader ? "shader" : "fixed function", state.pixelShader ? "shader" : "fixed function",
                log.c_str());
        it = shaderPrograms_.emplace(key, info).first;
    }
    currentShaderKey_ = key;
    currentIsShader_ = true;
    currentInfo_ = it->second;
    return it->second;
}

// Finds or links the program of a joined source and counts the caller as a user. `vertexEnd` is
// where the fragment source begins, and `built` tells whether a link was tried, not whether it
// worked. Each call needs one ReleaseShared in return.
ProgramInfo* GLProgramCache::LinkShared(
    std::string source, size_t vertexEnd, const char* kind, bool* built, std::string* log)
{
    auto [it, added] = linked_.try_emplace(std::move(source));
    ProgramInfo& info = it->second;
    *built = added;
    if (added) {
        const auto started = std::chrono::steady_clock::now();
        const double processorStarted = ThreadProcessorSeconds();
        const std::string& key = it->first;
        // Undoes SourceKey: for "3:abcxy" with vertexEnd 5 the vertex source starts at 2 and is
        // "abc", and the fragment source is "xy". The first colon is the right one, since only
        // digits come before it.
        const size_t vertexStart = key.find(':') + 1;
        // Points at the key inside the map's own entry, for ReleaseShared to find it by. This
        // needs linked_ to leave its entries in place while others come and go.
        info.source = &key;
        info.program = Compile(key.substr(vertexStart, vertexEnd - vertexStart), key.substr(vertexEnd), log, kind);
        info.ReadProgram();
        SpendLinkWork(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            ThreadProcessorSeconds() - processorStarted);
        ++frameLinks_;
        // Marks the program as one whose first draw is still to be charged through FirstDrawTook;
        // a failed link has no such draw.
        undrawn_ = info.program ? &info : nullptr;
    }
    ++info.users;
    return &info;
}

// Gives up one key's use of a program and deletes it with the last. `info` may be gone afterwards,
// so callers must drop their pointer to it unread.
void GLProgramCache::ReleaseShared(ProgramInfo* info)
{
    if (--info->users > 0)
        return;
    // Forgetting the current program makes the next selection return an info to bind. Otherwise a
    // matching key could answer null for a program that no longer exists.
    if (currentInfo_ == info || currentProgram_ == info->program) {
        currentProgram_ = 0;
        currentInfo_ = nullptr;
    }
    if (undrawn_ == info)
        undrawn_ = nullptr;
    gl.DeleteProgram(info->program);
    heldOperations_ -= info->operations;
    linked_.erase(linked_.find(*info->source)); // found first: the key lives in the entry
}

// Fills the parts of transforms_ that `need` names and that are not made yet since the last
// change. Programs drawn with the same transforms share the results: a second one that also wants
// the normal matrix adds just that.
void GLProgramCache::MakeTransforms(const DeviceState& state, uint32_t need)
{
    need &= ~transformsMade_;
    if (!need)
        return;
    FixedTransforms* t = &transforms_;
    const D3DMATRIX& world = state.transforms[D3DTS_WORLD];
    if (need & (kMakeWorldView | kMakeWorldViewProj | kMakeNormalMatrix)) {
        // The world-view matrix leads to the other two.
        D3DMATRIX wv;
        if (transformsMade_ & kMakeWorldView) {
            std::memcpy(&wv, t->worldView, 64);
        } else {
            wv = Mul(world, state.transforms[D3DTS_VIEW]);
            std::memcpy(t->worldView, &wv, 64);
            // The product was needed on the way to the other two, so it is recorded as made even
            // if the program did not ask for it.
            need |= kMakeWorldView;
        }
        if (need & kMakeWorldViewProj) {
            const D3DMATRIX wvp = Mul(wv, state.transforms[D3DTS_PROJECTION]);
            std::memcpy(t->worldViewProj, &wvp, 64);
        }
        if (need & kMakeNormalMatrix)
            NormalMatrix(wv, t->normalMatrix);
    }
    if (need & kMakeWorld)
        std::memcpy(t->world, &world, 64);
    if (need & kMakeViewport) {
        const D3DVIEWPORT9& vp = state.viewport;
        // Width and Height must not be 0. A viewport of 640 x 480 gives a posFixup of 1/640 and
        // -1/480, half a pixel in normalised coordinates, and viewportRHW scales of 2/640 and
        // 2/480.
        t->posFixup[0] = 1.0f / float(vp.Width);
        t->posFixup[1] = -1.0f / float(vp.Height);
        t->posFixup[2] = t->posFixup[3] = 0.0f;
        t->viewportRHW[0] = float(vp.X);
        t->viewportRHW[1] = float(vp.Y);
        t->viewportRHW[2] = 2.0f / float(vp.Width);
        t->viewportRHW[3] = 2.0f / float(vp.Height);
        t->depthRHW[0] = vp.MinZ;
        // An empty or reversed depth range gives a scale of 0 in place of a division by zero; a
        // range of 0.25 to 0.75 gives 2.
        t->depthRHW[1] = vp.MaxZ > vp.MinZ ? 1.0f / (vp.MaxZ - vp.MinZ) : 0.0f;
        t->depthRHW[2] = t->depthRHW[3] = 0.0f;
    }
    transformsMade_ |= need;
}

// Works in two steps: `dirty` renews the shared values and raises their serial, then the current
// program is sent what its own copy lacks. A program not drawn for a while catches up by its
// serial even when `dirty` is 0. Needs a current info, with its program in use in GL. `filter`
// false sends everything again.
void GLProgramCache::SendUniforms(const DeviceState& state, uint32_t dirty, bool filter)
{
    // The transforms are made when a program needs them, only those it uses.
    if (dirty & (kDirtyTransforms | kDirtyViewport | kDirtyFixedUniforms)) {
        // Only marks the transforms as stale; MakeTransforms computes them again when a program
        // that uses them is drawn.
        transformsMade_ = 0;
        ++transformSerial_;
    }
    if (dirty & (kDirtyLighting | kDirtyFixedUniforms)) {
        // Lights follow the view matrix (SetTransform(VIEW) marks lighting); the rest changes per pass.
        FixedState* s = &fixedState_;
        // Clears the light slots too, so a light that was switched off leaves no values behind.
        std::memset(s, 0, sizeof(FixedState));
        for (int i = 0; i < 8; ++i)
            std::memcpy(s->texMatrix[i], &state.transforms[D3DTS_TEXTURE0 + i], 64);
        CopyValue(state.material.Diffuse, s->matDiffuse);
        CopyValue(state.material.Ambient, s->matAmbient);
        CopyValue(state.material.Specular, s->matSpecular);
        CopyValue(state.material.Emissive, s->matEmissive);
        s->matPower[0] = state.material.Power;
        ColorToFloats(state.renderStates[D3DRS_AMBIENT], s->globalAmbient);
        const D3DMATRIX& v = state.transforms[D3DTS_VIEW];
        int n = 0;
        for (const auto& [index, slot] : state.lights) {
            // Enabled lights are packed into slots 0 to 7 whatever their index: with lights 2 and
            // 5 on, they go to slots 0 and 1. Those past the eighth are skipped.
            if (!slot.enabled || n >= 8)
                continue;
            const D3DLIGHT9& l = slot.light;
            CopyValue(l.Diffuse, s->lightDiffuse[n]);
            CopyValue(l.Specular, s->lightSpecular[n]);
            CopyValue(l.Ambient, s->lightAmbient[n]);
            const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
            // Positions go to view space with the translation row of the view matrix, directions
            // below without it, since moving the camera does not turn a light.
            s->lightPosition[n][0] = px * v._11 + py * v._21 + pz * v._31 + v._41;
            s->lightPosition[n][1] = px * v._12 + py * v._22 + pz * v._32 + v._42;
            s->lightPosition[n][2] = px * v._13 + py * v._23 + pz * v._33 + v._43;
            const float dx = l.Direction.x, dy = l.Direction.y, dz = l.Direction.z;
            s->lightDirection[n][0] = dx * v._11 + dy * v._21 + dz * v._31;
            s->lightDirection[n][1] = dx * v._12 + dy * v._22 + dz * v._32;
            s->lightDirection[n][2] = dx * v._13 + dy * v._23 + dz * v._33;
            // Sent as a unit vector (the vertex stage takes it as one).
            const float length = std::sqrt(s->lightDirection[n][0] * s->lightDirection[n][0]
                + s->lightDirection[n][1] * s->lightDirection[n][1]
                + s->lightDirection[n][2] * s->lightDirection[n][2]);
            // A direction of zero length stays zero, as dividing by it would give NaNs.
            if (length > 0.0f)
                for (int c = 0; c < 3; ++c)
                    s->lightDirection[n][c] /= length;
            // A directional light has no range, so it gets one near the largest float, which no
            // distance in a scene reaches.
            s->lightAtten[n][0] = l.Type == D3DLIGHT_DIRECTIONAL ? 3.4e38f : l.Range;
            s->lightAtten[n][1] = l.Attenuation0;
            s->lightAtten[n][2] = l.Attenuation1;
            s->lightAtten[n][3] = l.Attenuation2;
            // Theta and Phi are whole cone angles, so half of each is the angle from the axis.
            // Stored as a cosine, it compares with a dot product: a cone of 60 degrees gives
            // cos(30) = 0.866.
            s->lightSpot[n][0] = std::cos(l.Theta * 0.5f);
            s->lightSpot[n][1] = std::cos(l.Phi * 0.5f);
            s->lightSpot[n][2] = l.Falloff;
            ++n;
        }
        const DWORD* rs = state.renderStates;
        ColorToFloats(rs[D3DRS_FOGCOLOR], s->fogColor);
        // These render states carry the bits of a float in a DWORD; converting the number instead
        // would turn 1.0f into 1065353216.
        s->fogParams[0] = BitsToFloat(rs[D3DRS_FOGSTART]);
        s->fogParams[1] = BitsToFloat(rs[D3DRS_FOGEND]);
        s->fogParams[2] = BitsToFloat(rs[D3DRS_FOGDENSITY]);
        ColorToFloats(rs[D3DRS_TEXTUREFACTOR], s->textureFactor);
        // Kept on the scale of 0 to 255, not divided down to 0 to 1 as colours are.
        s->alphaRef[0] = float(rs[D3DRS_ALPHAREF] & 0xFF);
        for (int i = 0; i < 8; ++i) {
            const DWORD* t = state.stageStates[i];
            ColorToFloats(t[D3DTSS_CONSTANT], s->stageConstant[i]);
            s->bumpMatrix[i][0] = BitsToFloat(t[D3DTSS_BUMPENVMAT00]);
            s->bumpMatrix[i][1] = BitsToFloat(t[D3DTSS_BUMPENVMAT01]);
            s->bumpMatrix[i][2] = BitsToFloat(t[D3DTSS_BUMPENVMAT10]);
            s->bumpMatrix[i][3] = BitsToFloat(t[D3DTSS_BUMPENVMAT11]);
            s->bumpLuminance[i][0] = BitsToFloat(t[D3DTSS_BUMPENVLSCALE]);
            s->bumpLuminance[i][1] = BitsToFloat(t[D3DTSS_BUMPENVLOFFSET]);
        }
        std::memcpy(s->clipPlane, state.clipPlanes, sizeof(s->clipPlane));
        s->pointSize[0] = BitsToFloat(rs[D3DRS_POINTSIZE]);
        ++stateSerial_;
    }
    // Each program holds its own copy of the uniforms: send what it has not seen.
    ProgramInfo& p = *currentInfo_;
    const bool sendTransforms = p.transformSerial != transformSerial_ || !filter;
    const bool sendState = p.stateSerial != stateSerial_ || !filter;
    if (!sendTransforms && !sendState)
        return;
    const auto& list = FixedFunctionUniforms();
    const auto send = [&](const std::vector<uint8_t>& uniforms, const void* values, void* sentValues) {
        for (const uint8_t i : uniforms) {
            const FixedUniform& u = list[i];
            const float* base = static_cast<const float*>(values) + u.offset;
            // Only what differs from the program's copy (a world matrix
            // change leaves the viewport's uniforms alone).
            float* sent = static_cast<float*>(sentValues) + u.offset;
            // Bytes of the whole array: a matrix has 16 floats and a vector 4, so eight texture
            // matrices compare as 512 bytes.
            const size_t bytes = size_t(u.count) * (u.matrix ? 64 : 16);
            // Until the program is primed its sent copies match nothing GL holds, so the first
            // time all is sent whatever they contain.
            if (p.primed && filter && std::memcmp(sent, base, bytes) == 0)
                continue;
            std::memcpy(sent, base, bytes);
            // GL_TRUE transposes on upload: the matrices are stored by rows, while GL reads
            // columns.
            if (u.matrix)
                gl.UniformMatrix4fv(p.locations[i], u.count, GL_TRUE, base);
            else
                gl.Uniform4fv(p.locations[i], u.count, base);
        }
    };
    if (sendTransforms) {
        MakeTransforms(state, p.transformsUsed);
        send(p.transformUniforms, &transforms_, &p.sentTransforms);
    }
    if (sendState)
        send(p.stateUniforms, &fixedState_, &p.sentState);
    // Set after both sends, so the program counts as up to date until a serial moves on.
    p.transformSerial = transformSerial_;
    p.stateSerial = stateSerial_;
    p.primed = true;
}

void GLProgramCache::SendShaderConstants(const DeviceState& state)
{
    // Constants change between draws far more often than programs: send them every draw.
    const GLint* loc = currentInfo_->constants;
    // A location is -1 when the program does not use that set of constants, as with a
    // fixed-function stage. Like all glUniform calls these write to the program in use, which has
    // to be the one of currentInfo_.
    if (loc[0] >= 0)
        gl.Uniform4fv(loc[0], kVsConstF, &state.vsConstF[0][0]);
    if (loc[1] >= 0)
        gl.Uniform4iv(loc[1], 16, &state.vsConstI[0][0]);
    if (loc[2] >= 0)
        gl.Uniform1iv(loc[2], 16, reinterpret_cast<const GLint*>(state.vsConstB));
    // BOOL is a 32-bit integer, so the array can be passed as GLints as it is.
    if (loc[3] >= 0)
        gl.Uniform4fv(loc[3], kPsConstF, &state.psConstF[0][0]);
    if (loc[4] >= 0)
        gl.Uniform4iv(loc[4], 16, &state.psConstI[0][0]);
    if (loc[5] >= 0)
        gl.Uniform1iv(loc[5], 16, reinterpret_cast<const GLint*>(state.psConstB));
}

// Gives shaders of the same stage, version token and GLSL one id, so that equal shaders created
// separately share their keys and programs. Each call counts a user, to be given back through
// LetGoOfShader.
uint32_t GLProgramCache::ShareShaderId(
    char stage, const std::vector<DWORD>& code, const std::string& glsl, size_t operations)
{
    std::string key(1, stage);
    key += std::to_string(code.empty() ? 0u : code[0]); // the version token: a pixel program's ending follows it
    key += '\n';
    key += glsl;
    const auto it = sharedShaders_.try_emplace(std::move(key)).first;
    SharedShader& shared = it->second;
    // Only the first user takes a new id and records its operations. Both stages draw from one
    // counter, so an id stands for one shader of one stage, and ids are not used again after their
    // shader is gone.
    if (shared.users++ == 0) {
        shared.id = ++shaderSerial_;
        // Lets LetGoOfShader get from an id to its entry. The pointer leads into the map's own
        // key, so it holds as long as that entry does.
        sharedShaderKeys_[shared.id] = &it->first;
        shaderOperations_[shared.id] = operations;
    }
    return shared.id;
}

// Gives back one use of an id. True means that no shader uses it any longer and its programs can
// go through DropShaderPrograms; false means they must stay. An id that is not known also gives
// true.
bool GLProgramCache::LetGoOfShader(uint32_t id)
{
    // A shared id keeps its programs while another shader still uses it.
    if (auto k = sharedShaderKeys_.find(id); k != sharedShaderKeys_.end()) {
        auto shared = sharedShaders_.find(*k->second);
        if (shared != sharedShaders_.end() && --shared->second.users > 0)
            return false;
        if (shared != sharedShaders_.end())
            sharedShaders_.erase(shared);
        // The pointer in this entry dangles once the shared entry is erased, so it is removed
        // right after and not followed again.
        sharedShaderKeys_.erase(k);
    }
    linkSeconds_.erase(id);
    shaderOperations_.erase(id);
    return true;
}

// Removes every key that names the shader in either stage. Its programs are deleted unless another
// key shares their source, and their operations then make room for new ones. The id must not be 0,
// which would match all keys with a fixed-function stage.
void GLProgramCache::DropShaderPrograms(uint32_t id)
{
    for (auto it = shaderPrograms_.begin(); it != shaderPrograms_.end();) {
        if (it->first.vs == id || it->first.ps == id) {
            ReleaseShared(it->second);
            // erase gives the iterator behind the removed entry, so the loop steps forward itself
            // only when it keeps one.
            it = shaderPrograms_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace platform::d3d9

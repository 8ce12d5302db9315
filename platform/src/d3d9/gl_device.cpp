// The OpenGL 4.5 device.
//
// Conventions:
// - Every colour and depth surface is stored with Direct3D's top row first,
//   so viewports, scissors, read-backs, uploads and sampling use Direct3D's
//   coordinates unchanged; only the final copy to the window flips. Every
//   vertex stage ends by negating y (DeviceVertexStage): with the
//   lower-left clip origin that puts Direct3D's top row at GL's window row
//   0, the row stored first. Pixels whose centre lies exactly on an edge
//   then follow Direct3D's top-left rule: GL's tie rule is top-left in its
//   own window coordinates, and with this mapping its top edges are
//   Direct3D's top edges on the back buffer and on render targets alike.
//   (The upper-left clip origin gives the same placement but Direct3D's
//   bottom edges.) GL measures winding in its window with y up, where
//   Direct3D's rows run downwards: a triangle clockwise on Direct3D's
//   screen is counter-clockwise there, so glFrontFace(GL_CCW) makes
//   Direct3D's clockwise faces the front faces on every target.
// - Depth runs from 0 to 1 in clip space (GL_ZERO_TO_ONE).
// - Every vertex path adds half a pixel (Direct3D samples pixel centres at
//   integer coordinates).
// - Matrices are uploaded as Direct3D keeps them (row vectors, row-major
//   uniform blocks, `v * M` in GLSL).
// - The back buffer is an object of ours; Present copies it into a retained
//   front texture (with the gamma ramp as a pass when it is not identity)
//   and from there to the window.
#include "d3d9/adapter.h"
#include "d3d9/device_base.h"
#include "d3d9/fixed_function.h"
#include "d3d9/formats.h"
#include "d3d9/fvf.h"
#include "d3d9/gl_context.h"
#include "d3d9/shader_bridge.h"
#include "d3dx9/image.h"
#include "system/adapters.h"
#include "user/display_modes.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace platform::d3d9 {

namespace {

// Texture units: the pixel samplers 0-15 on units 0-15, the vertex samplers
// (D3DVERTEXTEXTURESAMPLER0..3, state slots 17-20) on units 16-19, where the
// translated vertex shaders read them.
constexpr int kGLUnits = 20;
constexpr int UnitSlot(int unit)
{
    return unit < 16 ? unit : unit + 1;
}

float BitsToFloat(DWORD d)
{
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

void ColorToFloats(D3DCOLOR c, float out[4])
{
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

void CopyValue(const D3DCOLORVALUE& c, float out[4])
{
    out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a;
}

D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// Transposed inverse of the upper 3x3 (normals under row vectors).
void NormalMatrix(const D3DMATRIX& m, float out[16])
{
    const float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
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

GLenum BlendFactor(DWORD b)
{
    switch (b) {
    case D3DBLEND_ZERO:
        return GL_ZERO;
    case D3DBLEND_ONE:
        return GL_ONE;
    case D3DBLEND_SRCCOLOR:
        return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
        return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
        return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
        return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
        return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
        return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
        return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
        return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
        return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
        return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
        return GL_ONE_MINUS_CONSTANT_COLOR;
    case D3DBLEND_SRCCOLOR2:
        return GL_SRC1_COLOR;
    case D3DBLEND_INVSRCCOLOR2:
        return GL_ONE_MINUS_SRC1_COLOR;
    default:
        return GL_ONE;
    }
}

void BlendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d)
{
    if (src == D3DBLEND_BOTHSRCALPHA) {
        *s = GL_SRC_ALPHA, *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        *s = GL_ONE_MINUS_SRC_ALPHA, *d = GL_SRC_ALPHA;
    } else {
        *s = BlendFactor(src), *d = BlendFactor(dst);
    }
}

GLenum BlendOp(DWORD o)
{
    switch (o) {
    case D3DBLENDOP_SUBTRACT:
        return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT:
        return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN:
        return GL_MIN;
    case D3DBLENDOP_MAX:
        return GL_MAX;
    default:
        return GL_FUNC_ADD;
    }
}

GLenum CompareFunc(DWORD c)
{
    switch (c) {
    case D3DCMP_NEVER:
        return GL_NEVER;
    case D3DCMP_LESS:
        return GL_LESS;
    case D3DCMP_EQUAL:
        return GL_EQUAL;
    case D3DCMP_LESSEQUAL:
        return GL_LEQUAL;
    case D3DCMP_GREATER:
        return GL_GREATER;
    case D3DCMP_NOTEQUAL:
        return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

GLenum StencilOp(DWORD o)
{
    switch (o) {
    case D3DSTENCILOP_ZERO:
        return GL_ZERO;
    case D3DSTENCILOP_REPLACE:
        return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT:
        return GL_INCR;
    case D3DSTENCILOP_DECRSAT:
        return GL_DECR;
    case D3DSTENCILOP_INVERT:
        return GL_INVERT;
    case D3DSTENCILOP_INCR:
        return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

GLenum AddressMode(DWORD a)
{
    switch (a) {
    case D3DTADDRESS_MIRROR:
        return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER:
        return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
        return GL_MIRROR_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE t)
{
    switch (t) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

bool NoAlphaFormat(D3DFORMAT f)
{
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_X4R4G4B4 || f == D3DFMT_X8B8G8R8
        || f == D3DFMT_R5G6B5 || f == D3DFMT_R8G8B8;
}

// The GL format a colour surface is stored in. A 16-bit back buffer draws
// into 8 bits a channel (displays here are 24-bit): many blends one over
// another would otherwise round red and blue to 5 bits and green to 6 at every
// step and drift in colour. The program still sees R5G6B5 everywhere: reads
// and writes convert through the format's own 5-6-5 layout.
GLenum StorageFormat(const Surface* s)
{
    if (s->owner && !s->container && s->desc.Format == D3DFMT_R5G6B5)
        return GL_RGB8;
    return s->format->glInternal;
}

// An 8-bit channel as a display of that many bits shows it.
uint32_t Quantise(uint32_t v, int bits)
{
    const uint32_t q = (v * ((1u << bits) - 1) + 127) / 255;
    return (q << (8 - bits)) | (q >> (2 * bits - 8));
}

// A presented frame as a 16-bit display holds it.
void QuantiseTo565(uint32_t* argb, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = argb[i];
        argb[i] = (p & 0xFF000000u) | (Quantise((p >> 16) & 0xFF, 5) << 16) | (Quantise((p >> 8) & 0xFF, 6) << 8)
            | Quantise(p & 0xFF, 5);
    }
}

// A persistently mapped buffer written as a ring; four fenced quarters keep
// the CPU from overwriting what the GPU has yet to read. It starts small
// (what the drawing from user memory writes in a frame is a few kB: many
// frames fit in a quarter, so a wait at a quarter's fence finds frames long
// finished) and grows when one allocation is more than a quarter holds.
class RingBuffer {
public:
    bool Create(GLsizeiptr size)
    {
        size_ = size;
        chunk_ = size / 4;
        head_ = 0;
        current_ = 0;
        gl.CreateBuffers(1, &buffer_);
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        gl.NamedBufferStorage(buffer_, size, nullptr, flags);
        mapped_ = static_cast<uint8_t*>(gl.MapNamedBufferRange(buffer_, 0, size, flags));
        return mapped_ != nullptr;
    }
    void Destroy()
    {
        for (auto& f : fences_)
            if (f) {
                gl.DeleteSync(f);
                f = nullptr;
            }
        if (buffer_)
            gl.DeleteBuffers(1, &buffer_);
        buffer_ = 0;
        if (!retired_.empty())
            gl.DeleteBuffers(GLsizei(retired_.size()), retired_.data());
        retired_.clear();
    }
    // Offset of `bytes` free bytes aligned to `align`; -1 when it cannot fit.
    GLintptr Alloc(GLsizeiptr bytes, GLsizeiptr align)
    {
        if (bytes > chunk_ && !Grow(bytes + align))
            return -1;
        GLintptr off = (head_ + align - 1) / align * align;
        if (off + bytes > size_)
            off = 0;
        const int last = int((off + bytes - 1) / chunk_);
        while (current_ != last) {
            fences_[current_] = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            current_ = (current_ + 1) % 4;
            if (fences_[current_]) {
                gl.ClientWaitSync(fences_[current_], GL_SYNC_FLUSH_COMMANDS_BIT, 5'000'000'000ull);
                gl.DeleteSync(fences_[current_]);
                fences_[current_] = nullptr;
            }
        }
        head_ = off + bytes;
        return off;
    }
    uint8_t* At(GLintptr off) { return mapped_ + off; }
    GLuint buffer() const { return buffer_; }

private:
    // A new ring whose quarter holds `bytes`. The old buffer is kept (not
    // deleted) until the ring goes: draws already made may still read it,
    // and vertex arrays that name it must not meet its name again on
    // another buffer.
    bool Grow(GLsizeiptr bytes)
    {
        GLsizeiptr size = size_;
        while (size / 4 < bytes)
            size *= 2;
        for (auto& f : fences_)
            if (f) {
                gl.DeleteSync(f);
                f = nullptr;
            }
        const RingBuffer old = *this;
        retired_.push_back(buffer_);
        if (Create(size))
            return true;
        std::fprintf(stderr, "d3d9: the %lld-byte upload ring could not be made\n", static_cast<long long>(size));
        gl.DeleteBuffers(1, &buffer_);
        retired_.pop_back();
        *this = old; // its fences went; its quarters are waited for no more
        return false;
    }

    std::vector<GLuint> retired_;
    GLuint buffer_ = 0;
    uint8_t* mapped_ = nullptr;
    GLsizeiptr size_ = 0, chunk_ = 0;
    GLintptr head_ = 0;
    int current_ = 0;
    GLsync fences_[4] = {};
};

struct RasterCache {
    bool depthTest = false;
    GLenum depthFunc = GL_LESS;
    bool depthMask = true;
    bool blend = false;
    GLenum srcRGB = GL_ONE, dstRGB = GL_ZERO, srcA = GL_ONE, dstA = GL_ZERO, eqRGB = GL_FUNC_ADD, eqA = GL_FUNC_ADD;
    DWORD blendColor = 0;
    bool cull = false;
    GLenum cullFace = GL_BACK;
    bool stencil = false;
    GLenum sFunc[2] = { GL_ALWAYS, GL_ALWAYS };
    GLint sRef = 0;
    GLuint sMask = 0xFF;
    GLenum sFail[2] = { GL_KEEP, GL_KEEP }, sZFail[2] = { GL_KEEP, GL_KEEP }, sPass[2] = { GL_KEEP, GL_KEEP };
    GLuint sWriteMask = 0xFF;
    GLuint colorMask = 0xF;
    GLenum polygonMode = GL_FILL;
    bool offset = false;
    float offsetFactor = 0.0f, offsetUnits = 0.0f;
    bool multisample = true;
    GLuint sampleMask = 0xFFFFFFFF;
    bool clip[6] = {};
};

// The parameters of a unit's GL sampler object (GL's defaults to begin with).
struct SamplerParams {
    GLint wrap[3] = { GL_REPEAT, GL_REPEAT, GL_REPEAT };
    GLint mag = GL_LINEAR, min = GL_NEAREST_MIPMAP_LINEAR;
    float border[4] = {};
    float anisotropy = 1.0f, lodBias = 0.0f, minLod = -1000.0f;
    bool operator==(const SamplerParams&) const = default;
};

// The texture units a linked program reads (bit i: unit i), from its active
// sampler uniforms.
uint32_t SampledUnits(GLuint program)
{
    GLint count = 0;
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
            continue;
        }
        const GLint location = gl.GetUniformLocation(program, name);
        if (location < 0)
            continue;
        // Sampler arrays are not made here; one unit a uniform.
        GLint unit = -1;
        gl.GetUniformiv(program, location, &unit);
        if (unit >= 0 && unit < 32)
            units |= 1u << unit;
    }
    return units;
}

// States that cannot change what a draw writes take one value each, so that
// equivalent Direct3D states reach GL as the same state: drivers that build
// code per state combination (llvmpipe's shader variants) then build one.
void CanonicalRaster(RasterCache* r, bool multisampled)
{
    const RasterCache defaults;
    // A depth test that passes everything and writes nothing is no test.
    if (r->depthTest && r->depthFunc == GL_ALWAYS && !r->depthMask)
        r->depthTest = false;
    if (!r->depthTest) {
        // Without the test GL writes no depth either.
        r->depthFunc = defaults.depthFunc;
        r->depthMask = false;
    }
    // Blending that keeps the destination (ZERO, ONE added, or subtracted
    // from it) writes nothing to those channels: they are masked instead, so
    // a depth or stencil pass drawn that way neither reads nor writes colour.
    if (r->blend) {
        auto keeps = [](GLenum src, GLenum dst, GLenum eq) {
            return src == GL_ZERO && dst == GL_ONE && (eq == GL_FUNC_ADD || eq == GL_FUNC_REVERSE_SUBTRACT);
        };
        if (keeps(r->srcRGB, r->dstRGB, r->eqRGB))
            r->colorMask &= ~0x7u;
        if (keeps(r->srcA, r->dstA, r->eqA))
            r->colorMask &= ~0x8u;
        // What a masked channel group would blend with is never seen.
        if ((r->colorMask & 0x7) == 0)
            r->srcRGB = r->srcA, r->dstRGB = r->dstA, r->eqRGB = r->eqA;
        else if ((r->colorMask & 0x8) == 0)
            r->srcA = r->srcRGB, r->dstA = r->dstRGB, r->eqA = r->eqRGB;
    }
    // Blending that gives the source unchanged, or writes nothing, is no blending.
    const bool passThrough = r->srcRGB == GL_ONE && r->dstRGB == GL_ZERO && r->srcA == GL_ONE && r->dstA == GL_ZERO
        && r->eqRGB == GL_FUNC_ADD && r->eqA == GL_FUNC_ADD;
    if (passThrough || r->colorMask == 0)
        r->blend = false;
    if (r->blend) {
        // MIN and MAX take no factors.
        if (r->eqRGB == GL_MIN || r->eqRGB == GL_MAX)
            r->srcRGB = r->dstRGB = GL_ONE;
        if (r->eqA == GL_MIN || r->eqA == GL_MAX)
            r->srcA = r->dstA = GL_ONE;
        auto constant = [](GLenum f) {
            return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR || f == GL_CONSTANT_ALPHA
                || f == GL_ONE_MINUS_CONSTANT_ALPHA;
        };
        if (!constant(r->srcRGB) && !constant(r->dstRGB) && !constant(r->srcA) && !constant(r->dstA))
            r->blendColor = defaults.blendColor;
    } else {
        r->srcRGB = defaults.srcRGB, r->dstRGB = defaults.dstRGB, r->srcA = defaults.srcA, r->dstA = defaults.dstA;
        r->eqRGB = defaults.eqRGB, r->eqA = defaults.eqA;
        r->blendColor = defaults.blendColor;
    }
    // A stencil test that passes everything and changes nothing is no test.
    auto keeps
        = [](GLenum fail, GLenum zfail, GLenum pass) { return fail == GL_KEEP && zfail == GL_KEEP && pass == GL_KEEP; };
    if (r->stencil && r->sFunc[0] == GL_ALWAYS && r->sFunc[1] == GL_ALWAYS
        && (r->sWriteMask == 0
            || (keeps(r->sFail[0], r->sZFail[0], r->sPass[0]) && keeps(r->sFail[1], r->sZFail[1], r->sPass[1]))))
        r->stencil = false;
    if (r->stencil) {
        const bool compares = !(r->sFunc[0] == GL_ALWAYS || r->sFunc[0] == GL_NEVER)
            || !(r->sFunc[1] == GL_ALWAYS || r->sFunc[1] == GL_NEVER);
        if (!compares)
            r->sMask = defaults.sMask;
        bool replaces = false;
        for (int f = 0; f < 2; ++f)
            replaces = replaces || r->sFail[f] == GL_REPLACE || r->sZFail[f] == GL_REPLACE || r->sPass[f] == GL_REPLACE;
        if (!compares && !replaces)
            r->sRef = defaults.sRef;
    } else {
        for (int f = 0; f < 2; ++f) {
            r->sFunc[f] = defaults.sFunc[f];
            r->sFail[f] = defaults.sFail[f], r->sZFail[f] = defaults.sZFail[f], r->sPass[f] = defaults.sPass[f];
        }
        r->sRef = defaults.sRef;
        r->sMask = defaults.sMask;
        r->sWriteMask = defaults.sWriteMask;
    }
    // Coverage masks mean nothing to a single-sample target.
    if (!multisampled) {
        r->multisample = defaults.multisample;
        r->sampleMask = defaults.sampleMask;
    }
}

// A vertex stage as the device runs it: the generated or translated GLSL
// leaves Direct3D's clip-space position (half-pixel offset included) in
// gl_Position; its main is wrapped to flip y into the device's orientation
// (see the file comment). Behind a vertex shader the user clip planes are
// in clip space: the wrapper measures the shader's output position (without
// the half-pixel offset) against each plane of `shaderClipPlanes`
// (D3DRS_CLIPPLANEENABLE). Only enabled planes are written: Mesa clips by
// every written distance when none is enabled. The fixed-function stage
// writes its own, from the world-space position.
std::string DeviceVertexStage(const std::string& glsl, uint8_t shaderClipPlanes)
{
    const size_t line = glsl.find('\n');
    if (glsl.compare(0, 8, "#version") != 0 || line == std::string::npos)
        return glsl;
    std::string out = glsl.substr(0, line + 1);
    out += "#define main aerolume_vertex_main\n";
    out.append(glsl, line + 1, std::string::npos);
    out += "\n#undef main\n";
    if (shaderClipPlanes)
        out += "out float gl_ClipDistance[6];\nuniform vec4 S_clipPlane[6];\n";
    out += "void main() {\n    aerolume_vertex_main();\n";
    if (shaderClipPlanes) {
        out += "    vec4 clipPos = vec4(gl_Position.xy - T_posFixup.xy * gl_Position.w, gl_Position.zw);\n";
        for (int i = 0; i < 6; ++i)
            if (shaderClipPlanes & (1u << i))
                out += "    gl_ClipDistance[" + std::to_string(i) + "] = dot(clipPos, S_clipPlane[" + std::to_string(i)
                    + "]);\n";
    }
    out += "    gl_Position.y = -gl_Position.y;\n}\n";
    return out;
}

const char* kBlitVS = R"(#version 450 core
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* kGammaFS = R"(#version 450 core
layout(binding = 0) uniform sampler2D image;
layout(binding = 1) uniform sampler2D ramp;
layout(location = 0) out vec4 outColor;
void main() {
    vec4 c = texelFetch(image, ivec2(gl_FragCoord.xy), 0);
    ivec3 i = ivec3(clamp(c.rgb, 0.0, 1.0) * 255.0 + 0.5);
    outColor = vec4(texelFetch(ramp, ivec2(i.r, 0), 0).r, texelFetch(ramp, ivec2(i.g, 0), 0).g,
                    texelFetch(ramp, ivec2(i.b, 0), 0).b, 1.0);
}
)";

// The frame clock: with AEROLUME_FRAME_CLOCK naming a file, every swap
// appends the steady clock's time in nanoseconds as one line, so a tool
// outside the program measures frame times where the frame reaches the
// window.
// A file named by an environment variable, open for writing while it lives;
// null when the variable is unset or empty or the file cannot be made.
class EnvironmentFile {
public:
    explicit EnvironmentFile(const char* variable)
    {
        if (const char* path = std::getenv(variable); path && *path)
            file_ = std::fopen(path, "w");
    }
    ~EnvironmentFile()
    {
        if (file_)
            std::fclose(file_);
    }
    EnvironmentFile(const EnvironmentFile&) = delete;
    EnvironmentFile& operator=(const EnvironmentFile&) = delete;
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

class FrameClock {
public:
    void Swapped()
    {
        ++swaps_;
        if (!file_.get())
            return;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::fprintf(file_.get(), "%lld\n", static_cast<long long>(std::chrono::nanoseconds(now).count()));
    }

    // Swaps so far, counted whether or not a file is written.
    uint64_t Swaps() const { return swaps_; }

private:
    EnvironmentFile file_ { "AEROLUME_FRAME_CLOCK" };
    uint64_t swaps_ = 0;
};

FrameClock& TheFrameClock()
{
    static FrameClock clock;
    return clock;
}

// The program log: with AEROLUME_PROGRAM_LOG naming a file, every program
// the device links appends one line: the swaps before it (the frame it was
// built in, 0 while loading before the first present), the milliseconds the
// compile and link took, what it is ("fixed", "shader" or "device") and the
// steady clock's time in nanoseconds when it was done (the frame clock's
// clock), so that long frames can be lined up with the programs built in
// them.
class ProgramLog {
public:
    void Linked(double ms, const char* kind)
    {
        std::FILE* file = file_.get();
        if (!file)
            return;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::fprintf(file, "%llu %.2f %s %lld\n", static_cast<unsigned long long>(TheFrameClock().Swaps()), ms, kind,
            static_cast<long long>(std::chrono::nanoseconds(now).count()));
        std::fflush(file);
    }

private:
    EnvironmentFile file_ { "AEROLUME_PROGRAM_LOG" };
};

ProgramLog& TheProgramLog()
{
    static ProgramLog log;
    return log;
}

} // namespace

class GLDevice final : public DeviceBase {
public:
    GLDevice(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
        : DeviceBase(d3d, adapter, type, focus, flags, nullptr)
        , direct3d_(d3d)
    {
        if (const char* env = std::getenv("AEROLUME_D3D9_NO_STATE_FILTER"))
            filterStates_ = !(env[0] == '1');
    }

    ~GLDevice() override;

    HRESULT CreateContext(const D3DPRESENT_PARAMETERS& p, std::string* error);

    // The adapter's video memory, as DirectDraw and WMI report it; 0 when
    // neither the kernel nor the GL driver says (software renderers).
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override
    {
        const uint64_t bytes = platform::system::VideoMemoryForMonitor(adapter());
        return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : UINT(bytes);
    }

    // ---- hooks ----
    HRESULT CreateSurfaceStorage(Surface* s) override;
    HRESULT CreateTextureStorage(TextureCommon* t) override;
    HRESULT CreateBufferStorage(BufferCommon* b) override;
    HRESULT CreateSwapChainStorage(SwapChain* c) override;
    void DestroySwapChainStorage(SwapChain* c) override;
    void ResourceDestroyed(ResourceData* r) override;
    void DeclarationDestroyed(VertexDeclaration* d) override;
    void ShaderDestroyed(uint32_t id) override;
    void UploadSurface(Surface* s, const RECT& r) override;
    void ReadBackSurface(Surface* s) override;
    bool DropsCpuCopy(const Surface* s) const override;
    // Every buffer with a GL copy keeps its contents there alone; a lock
    // works on a block of the locked bytes (BufferCommon).
    bool DropsCpuCopy(const BufferCommon* b) const override { return b->glBuffer != 0; }
    void ReadBackBuffer(BufferCommon* b, UINT offset, UINT size, void* out) override;
    uint8_t* MapBuffer(BufferCommon* b) override
    {
        if (!b->glBuffer)
            return nullptr;
        MakeCurrent();
        return static_cast<uint8_t*>(
            gl.MapNamedBufferRange(b->glBuffer, 0, b->size(), GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
    }
    void UnmapBuffer(BufferCommon* b) override
    {
        if (!b->glBuffer)
            return;
        MakeCurrent();
        gl.UnmapNamedBuffer(b->glBuffer);
    }
    void UploadBuffer(BufferCommon* b, UINT offset, UINT size, const void* data, bool discard) override;
    void GenerateMips(TextureCommon* t) override;
    HRESULT TranslateVertexShader(VertexShader* s) override
    {
        const HRESULT hr = Translate(ShaderStage::Vertex, s->code, &s->glsl);
        s->glShader = SUCCEEDED(hr) ? ShareShaderId('v', s->code, s->glsl) : ++shaderSerial_;
        return hr;
    }
    HRESULT TranslatePixelShader(PixelShader* s) override
    {
        const HRESULT hr = Translate(ShaderStage::Pixel, s->code, &s->glsl);
        s->glShader = SUCCEEDED(hr) ? ShareShaderId('p', s->code, s->glsl) : ++shaderSerial_;
        return hr;
    }
    HRESULT DoClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT DoDraw(D3DPRIMITIVETYPE type, UINT primCount, UINT startVertex, bool indexed, INT baseVertex,
        UINT startIndex, UINT minIndex, UINT numVertices) override;
    HRESULT DoDrawUP(D3DPRIMITIVETYPE type, UINT primCount, const void* vertices, UINT stride, const void* indices,
        D3DFORMAT indexFormat, UINT minIndex, UINT numVertices) override;
    HRESULT DoPresent(SwapChain* chain, const RECT* src, const RECT* dst, HWND override) override;
    HRESULT DoFrontBufferData(SwapChain* chain, Surface* dest) override;
    HRESULT DoStretchRect(Surface* src, const RECT& sr, Surface* dst, const RECT& dr, D3DTEXTUREFILTERTYPE f) override;
    HRESULT DoColorFill(Surface* s, const RECT& r, D3DCOLOR color) override;
    void DoReset() override;
    void DoFinish() override
    {
        MakeCurrent();
        gl.Finish();
    }
    void DisplayModesLost() override;
    void CursorChanged() override;
    // Whether a present may give the back buffer's texture to the front
    // instead of copying the frame.
    bool HandsOverBackBuffer(const SwapChain* c) const;
    bool ReadPresentedFrame(SwapChain* chain, std::vector<uint32_t>* argb, UINT* width, UINT* height) override;
    void Finish() override
    {
        MakeCurrent();
        gl.Finish();
    }
    uint64_t ProgramsLinked() const override { return programsLinked_; }
    void SetFlushWhileDrawing(bool enabled) override
    {
        MakeCurrent();
        flushWhileDrawing_ = enabled;
        if (!enabled)
            ForgetFlushFences();
    }
    uint64_t FlushesWhileDrawing() const override { return flushesWhileDrawing_; }
    size_t FlushesUndrawn() const override { return flushFences_.size(); }
    void SetDecodeAlphaBlocks(bool enabled) override { decodeAlphaBlocks_ = enabled; }
    std::string PresentedState() override;
    bool ContextWasReset() override
    {
        if (!robust_)
            return false;
        MakeCurrent();
        return gl.GetGraphicsResetStatus() != GL_NO_ERROR;
    }

private:
    void MakeCurrent(SDL_Window* window = nullptr)
    {
        SDL_Window* w = window ? window : window_;
        if (SDL_GL_GetCurrentContext() != context_ || SDL_GL_GetCurrentWindow() != w)
            SDL_GL_MakeCurrent(w, context_);
    }
    HRESULT Translate(ShaderStage stage, const std::vector<DWORD>& code, std::string* glsl);
    // Full-screen implicit chains put their head's monitor in the back
    // buffer's mode; windowed ones, a released or lost device give it back.
    void EnterDisplayMode(SwapChain* c);
    void LeaveDisplayMode(SwapChain* c);
    void Attach(GLuint fbo, Surface* colour, Surface* depth);
    void AttachColour(GLuint fbo, Surface* s);
    bool PrepareDraw(D3DPRIMITIVETYPE type);
    void ApplyFramebuffer();
    void ApplyRaster();
    void ApplyProgram();
    void ApplyShaderProgram(const FixedFunctionKey& key);
    void ApplyShaderConstants();
    void ApplyUniforms();
    void ApplyTextures();
    TextureCommon* UnitTexture(int unit);
    void TextureKinds(uint8_t kinds[8]);
    void BindDraw(GLuint fbo)
    {
        if (fbo != boundDrawFbo_ || !filterStates_) {
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            boundDrawFbo_ = fbo;
        }
    }
    void ApplySamplers();
    bool BindStreams();
    GLuint Compile(const std::string& vs, const std::string& fs, std::string* log, const char* kind);
    void ReadSurfacePixels(Surface* s, void* out);

    Direct3D* direct3d_;
    SDL_Window* window_ = nullptr; // the device window (implicit chain)
    bool ownsWindow_ = false;
    void* context_ = nullptr;
    GLuint drawFbo_ = 0, readFbo_ = 0, tmpFbo_ = 0, emptyVao_ = 0;
    RingBuffer vertices_, indices_;
    struct ProgramInfo {
        GLuint program = 0;
        std::vector<GLint> locations; // per FixedFunctionUniforms() entry
        uint64_t transformSerial = 0, stateSerial = 0; // what it holds
        // The values it holds, so that only changed uniforms are sent.
        FixedTransforms sentTransforms {};
        FixedState sentState {};
        bool primed = false;
        uint32_t units = 0; // the texture units it samples (bit i: unit i)
        GLint constants[6] = { -1, -1, -1, -1, -1, -1 }; // aerolume_vc, _vi, _vb, _pc, _pi, _pb
        uint32_t users = 0; // the program keys that name it
        const std::string* source = nullptr; // its key in linked_
        // Reads the uniforms' locations and the sampled units of a
        // just-linked program (nothing when it failed).
        void ReadProgram()
        {
            for (const FixedUniform& u : FixedFunctionUniforms())
                locations.push_back(program ? gl.GetUniformLocation(program, u.name) : -1);
            units = program ? SampledUnits(program) : 0;
            const char* names[6]
                = { "aerolume_vc", "aerolume_vi", "aerolume_vb", "aerolume_pc", "aerolume_pi", "aerolume_pb" };
            for (int i = 0; i < 6; ++i)
                constants[i] = program ? gl.GetUniformLocation(program, names[i]) : -1;
        }
    };
    // Linked programs by their two stages' source: keys that differ only in
    // what the generated code never reads (an argument the operation
    // ignores, a state that needs no code) share one program. The driver
    // keeps a good deal for every program it links (each stage's compiled
    // form, copies of the fragment stage for its own line and point
    // stages), so one program a source, not one a key.
    std::unordered_map<std::string, ProgramInfo> linked_;
    // The program of these two stages, linked when no key has linked it
    // yet (`*built` then true, `log` the driver's complaint when it failed).
    ProgramInfo* LinkShared(
        const std::string& vs, const std::string& fs, const char* kind, bool* built, std::string* log);
    // A key lets go of its program; the last one deletes it.
    void ReleaseShared(ProgramInfo* info);
    // Programs with a translated shader in either stage: the shaders' ids and,
    // for a fixed-function stage, its key.
    struct ShaderProgramKey {
        uint32_t vs = 0, ps = 0;
        uint32_t ps1Kinds = 0; // ps 1.x: bit i a 2-D texture on stage i, bit 8 + i a cube
        uint32_t ps1Projected = 0; // ps_1_1-1_3: 2 bits a stage, the component tex divides by
        uint32_t clipPlanes = 0; // behind a vertex shader: the enabled user clip planes
        FixedFunctionKey fixed {};
        bool operator==(const ShaderProgramKey& o) const
        {
            return vs == o.vs && ps == o.ps && ps1Kinds == o.ps1Kinds && ps1Projected == o.ps1Projected
                && clipPlanes == o.clipPlanes && fixed == o.fixed;
        }
    };
    struct ShaderProgramKeyHash {
        size_t operator()(const ShaderProgramKey& k) const
        {
            return k.fixed.Hash() ^ (size_t(k.vs) * 0x9E3779B97F4A7C15ull) ^ (size_t(k.ps) << 32) ^ k.ps1Kinds
                ^ (size_t(k.ps1Projected) << 16) ^ (size_t(k.clipPlanes) << 56);
        }
    };
    std::unordered_map<ShaderProgramKey, ProgramInfo*, ShaderProgramKeyHash> shaderPrograms_;
    ShaderProgramKey currentShaderKey_ {};
    bool currentIsShader_ = false;
    uint32_t shaderSerial_ = 0;
    // Shaders of one stage and version with the same translated source share
    // one id, and so the programs built with it (an application may create
    // the same shader for each of many objects): the id's users, and the
    // sharing key of each id.
    uint32_t ShareShaderId(char stage, const std::vector<DWORD>& code, const std::string& glsl);
    struct SharedShader {
        uint32_t id = 0;
        uint32_t users = 0;
    };
    std::unordered_map<std::string, SharedShader> sharedShaders_;
    std::unordered_map<uint32_t, std::string> sharedShaderKeys_;
    std::unordered_map<FixedFunctionKey, ProgramInfo*, FixedFunctionKeyHash> programs_;
    FixedFunctionKey currentKey_ {};
    GLuint currentProgram_ = 0;
    ProgramInfo* currentInfo_ = nullptr;
    FixedTransforms transforms_ {};
    FixedState fixedState_ {};
    uint64_t transformSerial_ = 1, stateSerial_ = 1;
    GLuint gammaProgram_ = 0, gammaRamp_ = 0, scratchTexture_ = 0;
    UINT scratchWidth_ = 0, scratchHeight_ = 0;
    GLuint samplers_[kGLUnits] = {};
    // What each unit's sampler object holds, when known.
    SamplerParams appliedSampler_[kGLUnits] = {};
    bool samplerKnown_[kGLUnits] = {};
    SamplerParams WantedSampler(int unit, const TextureCommon* t);
    // The units the current program samples: only they have textures bound
    // and samplers kept up to date (a texture left bound elsewhere is no
    // part of the draw).
    uint32_t unitsInUse_ = 0;
    void UseProgram(const ProgramInfo& info)
    {
        if (info.program != currentProgram_ || !filterStates_) {
            gl.UseProgram(info.program);
            currentProgram_ = info.program;
        }
        if (info.units != unitsInUse_) {
            unitsInUse_ = info.units;
            dirty_ |= kDirtyTextures | kDirtySamplers;
        }
    }
    GLuint boundTexture_[kGLUnits] = {};
    // The texture object of each unit as last resolved (a cast per unit is
    // not free): the state's pointer and what it is.
    IDirect3DBaseTexture9* unitObject_[kGLUnits] = {};
    TextureCommon* unitTexture_[kGLUnits] = {};
    uint8_t programKinds_[8] = {}; // the stage texture kinds the current program was chosen with
    GLuint boundDrawFbo_ = ~0u; // the draw framebuffer binding as set through BindDraw
    RasterCache raster_;
    bool rasterValid_ = false;
    Surface* boundColour_ = nullptr;
    Surface* boundDepth_ = nullptr;
    VertexDeclaration* boundVao_ = nullptr;
    SDL_Cursor* cursor_ = nullptr;
    bool fbValid_ = false;
    bool robust_ = false; // the context reports resets
    // Back buffers whose texture went to the front at a present and whose
    // chain: until something draws into, reads or writes such a buffer, the
    // frame it is to hold is the front texture's, copied back on first use
    // (Restore), so that it keeps the frame as a copying present would. A
    // frame that starts with a clear of all of it needs no copy.
    std::vector<std::pair<const Surface*, SwapChain*>> handedOver_;
    GLuint restoreFbo_ = 0;
    void Restore(const Surface* s);
    void Forget(const Surface* s)
    {
        std::erase_if(handedOver_, [s](const auto& e) { return e.first == s; });
    }
    bool HandedOver(const Surface* s) const
    {
        return std::any_of(handedOver_.begin(), handedOver_.end(), [s](const auto& e) { return e.first == s; });
    }
    // A depth-stencil surface whose stencil holds one value everywhere (a
    // clear of all of it, and no draw with stencil writes since), and that
    // value. A depth clear then clears the stencil to it as well, which the
    // driver does without reading the buffer (a depth-only clear of a packed
    // buffer reads and writes every pixel), and a stencil clear to the same
    // value has nothing to do.
    const Surface* uniformStencil_ = nullptr;
    uint8_t uniformStencilValue_ = 0;
    void StencilWritten(const Surface* s)
    {
        if (s == uniformStencil_)
            uniformStencil_ = nullptr;
    }
    uint64_t programsLinked_ = 0; // every program this device compiled and linked
    // A renderer that draws on the CPU (llvmpipe) rasterizes what was flushed
    // in its own threads while this one records the next draws; unflushed,
    // a frame's draws wait for the swap and those threads sit idle until
    // then. Draws flush what they recorded once this long has passed: every
    // flush is a scene of its own to set up and bin, so more often leaves
    // the threads less to do between scenes (at 1 ms the show at 1920x1080
    // ran 2 frames a second slower; at 4 ms its frames varied more).
    static constexpr std::chrono::microseconds kFlushInterval { 2000 };
    // How far recording may run ahead of rasterizing: llvmpipe makes a new
    // scene for every flush while the earlier ones are still being drawn,
    // and a finished scene keeps its binned triangles until that scene is
    // used again, so a burst of flushes far ahead (the frames in a cloud)
    // leaves memory behind for good (scenes of two milliseconds hold some
    // 15 MB more of the show's than scenes of one). A flush (and a present)
    // that would have more than this many flushes undrawn waits for the
    // oldest.
    static constexpr size_t kFlushesAhead = 8;
    bool flushWhileDrawing_ = false;
    // Such a renderer decodes a block at every sample it takes of a
    // compressed texture; with an alpha block besides the colour block (DXT2
    // to DXT5) that costs the most, and the show's textures of those formats
    // are few: decoded, they take some 3 MB more (its DXT1 ones would take
    // 110 MB more). Textures made while this is set keep their texels
    // decoded in GL.
    bool decodeAlphaBlocks_ = false;
    bool KeepsDecoded(const FormatInfo* f) const
    {
        return decodeAlphaBlocks_ && f && f->compressed && f->format != D3DFMT_DXT1;
    }
    std::chrono::steady_clock::time_point lastFlush_ {};
    uint64_t flushesWhileDrawing_ = 0;
    std::deque<GLsync> flushFences_; // the flushes not known to be drawn, oldest first
    void FlushWhenDue();
    void PaceFlushes();
    void ForgetFlushFences();
};

// ---- creation ----

HRESULT CreateGLDevice(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
    D3DPRESENT_PARAMETERS* params, UINT heads, IDirect3DDevice9** out)
{
    auto* device = new GLDevice(d3d, adapter, type, focus, flags);
    std::string error;
    HRESULT hr = device->CreateContext(*params, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "d3d9: CreateDevice failed: %s\n", error.c_str());
        device->Release();
        return hr;
    }
    hr = device->Initialise(params, heads);
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *out = device;
    return D3D_OK;
}

HRESULT GLDevice::CreateContext(const D3DPRESENT_PARAMETERS& p, std::string* error)
{
    LogWorkarounds();
    SDL_Window* app = p.hDeviceWindow ? platform::user::GetSDLWindow(p.hDeviceWindow) : nullptr;
    if (app) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
        context_ = SDL_GL_CreateContext(app);
        if (!context_) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
            context_ = SDL_GL_CreateContext(app);
        }
        if (context_)
            window_ = app;
    }
    if (!context_) {
        int w = p.BackBufferWidth ? int(p.BackBufferWidth) : 640;
        int h = p.BackBufferHeight ? int(p.BackBufferHeight) : 480;
        if (!CreateHiddenGLWindow(w, h, &window_, &context_, error))
            return D3DERR_NOTAVAILABLE;
        ownsWindow_ = true;
    }
    MakeCurrent();
    std::string missing;
    if (!LoadGLFunctions(&missing)) {
        *error = "missing " + missing;
        return D3DERR_NOTAVAILABLE;
    }
    if (const GLubyte* renderer = gl.GetString(GL_RENDERER)) {
        const bool software = platform::system::IsSoftwareRenderer(reinterpret_cast<const char*>(renderer));
        flushWhileDrawing_ = WorkaroundActive("flush-while-drawing") && software;
        decodeAlphaBlocks_ = WorkaroundActive("decode-alpha-blocks") && software;
    }
    GLint strategy = 0;
    gl.GetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    gl.GetError();
    robust_ = strategy == GL_LOSE_CONTEXT_ON_RESET;
    gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    gl.FrontFace(GL_CCW);
    gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    gl.Enable(GL_PROGRAM_POINT_SIZE);
    gl.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.CreateFramebuffers(1, &drawFbo_);
    gl.CreateFramebuffers(1, &readFbo_);
    gl.CreateFramebuffers(1, &tmpFbo_);
    gl.CreateVertexArrays(1, &emptyVao_);
    if (!vertices_.Create(256 << 10) || !indices_.Create(64 << 10)) {
        *error = "persistent buffer mapping failed";
        return D3DERR_NOTAVAILABLE;
    }
    gl.CreateSamplers(kGLUnits, samplers_);
    for (int i = 0; i < kGLUnits; ++i)
        gl.BindSampler(GLuint(i), samplers_[i]);
    std::string log;
    gammaProgram_ = Compile(kBlitVS, kGammaFS, &log, "device");
    if (!gammaProgram_) {
        *error = "gamma program: " + log;
        return D3DERR_NOTAVAILABLE;
    }
    gl.CreateTextures(GL_TEXTURE_2D, 1, &gammaRamp_);
    gl.TextureStorage2D(gammaRamp_, 1, GL_RGBA16, 256, 1);
    return D3D_OK;
}

GLDevice::~GLDevice()
{
    if (!context_)
        return;
    MakeCurrent();
    ReleaseBindings();
    for (auto& [fvf, decl] : fvfDeclarations_)
        decl->Release();
    fvfDeclarations_.clear();
    if (autoDepthStencil_)
        autoDepthStencil_->Release();
    autoDepthStencil_ = nullptr;
    for (UINT i = 0; i < heads_ && i < chains_.size(); ++i)
        if (chains_[i]) {
            LeaveDisplayMode(chains_[i]);
            DestroySwapChainStorage(chains_[i]);
        }
    for (auto& [source, info] : linked_)
        gl.DeleteProgram(info.program);
    gl.DeleteProgram(gammaProgram_);
    gl.DeleteTextures(1, &gammaRamp_);
    if (scratchTexture_)
        gl.DeleteTextures(1, &scratchTexture_);
    gl.DeleteSamplers(kGLUnits, samplers_);
    gl.DeleteFramebuffers(1, &drawFbo_);
    gl.DeleteFramebuffers(1, &readFbo_);
    gl.DeleteFramebuffers(1, &tmpFbo_);
    gl.DeleteVertexArrays(1, &emptyVao_);
    ForgetFlushFences();
    vertices_.Destroy();
    indices_.Destroy();
    if (cursor_)
        SDL_FreeCursor(cursor_);
    // Objects the application still holds lose their GL names with the context.
    for (ResourceData* r : resources_)
        r->Detach();
    resources_.clear();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
    if (ownsWindow_)
        SDL_DestroyWindow(window_);
}

GLuint GLDevice::Compile(const std::string& vs, const std::string& fs, std::string* log, const char* kind)
{
    const auto start = std::chrono::steady_clock::now();
    ++programsLinked_;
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

HRESULT GLDevice::Translate(ShaderStage stage, const std::vector<DWORD>& code, std::string* glsl)
{
    ShaderTranslation t;
    std::string error;
    HRESULT hr = TranslateShader(stage, code.data(), code.size(), &t, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "d3d9: %s shader not created: %s\n", stage == ShaderStage::Vertex ? "vertex" : "pixel",
            error.c_str());
        return D3DERR_INVALIDCALL;
    }
    *glsl = t.glsl;
    return D3D_OK;
}

// ---- storage ----

HRESULT GLDevice::CreateSurfaceStorage(Surface* s)
{
    MakeCurrent();
    const FormatInfo* f = s->format;
    if (!f)
        return D3DERR_INVALIDCALL;
    const GLsizei samples = s->desc.MultiSampleType == D3DMULTISAMPLE_NONE ? 0
        : s->desc.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE            ? GLsizei(direct3d_->SampleCounts().at(
                         std::min<size_t>(s->desc.MultiSampleQuality, direct3d_->SampleCounts().size() - 1)))
                                                                           : GLsizei(s->desc.MultiSampleType);
    StencilWritten(s);
    while (gl.GetError() != GL_NO_ERROR) { }
    if (samples == 0 && !s->IsDepthStencil()) {
        gl.CreateTextures(GL_TEXTURE_2D, 1, &s->glTexture);
        gl.TextureStorage2D(s->glTexture, 1, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
        gl.TextureParameteri(s->glTexture, GL_TEXTURE_MAX_LEVEL, 0);
        GLint sw[4] = { GLint(f->swizzle[0]), GLint(f->swizzle[1]), GLint(f->swizzle[2]), GLint(f->swizzle[3]) };
        gl.TextureParameteriv(s->glTexture, GL_TEXTURE_SWIZZLE_RGBA, sw);
    } else {
        gl.CreateRenderbuffers(1, &s->glRenderbuffer);
        gl.NamedRenderbufferStorageMultisample(
            s->glRenderbuffer, samples, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
    }
    if (gl.GetError() == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    if (s->IsDepthStencil() && f->stencilBits && s->glRenderbuffer) {
        // What a new depth-stencil buffer holds is undefined; cleared once,
        // its stencil is known, and depth clears need not keep it pixel by
        // pixel.
        Attach(tmpFbo_, nullptr, s);
        gl.Disable(GL_SCISSOR_TEST);
        gl.DepthMask(GL_TRUE);
        gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
        rasterValid_ = false;
        dirty_ |= kDirtyScissor | kDirtyRaster;
        gl.ClearNamedFramebufferfi(tmpFbo_, GL_DEPTH_STENCIL, 0, 1.0f, 0);
        Attach(tmpFbo_, nullptr, nullptr);
        uniformStencil_ = s;
        uniformStencilValue_ = 0;
    }
    return D3D_OK;
}

HRESULT GLDevice::CreateTextureStorage(TextureCommon* t)
{
    MakeCurrent();
    const FormatInfo* f = t->format;
    if (!f)
        return D3DERR_INVALIDCALL;
    while (gl.GetError() != GL_NO_ERROR) { }
    gl.CreateTextures(t->faces() == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 1, &t->glTexture);
    t->glDecoded = KeepsDecoded(f);
    gl.TextureStorage2D(t->glTexture, GLsizei(t->levels), t->glDecoded ? GL_RGBA8 : f->glInternal, GLsizei(t->width),
        GLsizei(t->height));
    gl.TextureParameteri(t->glTexture, GL_TEXTURE_MAX_LEVEL, GLint(t->levels - 1));
    GLint sw[4] = { GLint(f->swizzle[0]), GLint(f->swizzle[1]), GLint(f->swizzle[2]), GLint(f->swizzle[3]) };
    gl.TextureParameteriv(t->glTexture, GL_TEXTURE_SWIZZLE_RGBA, sw);
    const GLenum e = gl.GetError();
    if (e == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    if (e != GL_NO_ERROR)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT GLDevice::CreateBufferStorage(BufferCommon* b)
{
    MakeCurrent();
    while (gl.GetError() != GL_NO_ERROR) { }
    gl.CreateBuffers(1, &b->glBuffer);
    gl.NamedBufferData(
        b->glBuffer, b->size(), b->Memory(), (b->usage() & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (gl.GetError() == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    if (DropsCpuCopy(b))
        b->ReleaseMemory();
    return D3D_OK;
}

HRESULT GLDevice::CreateSwapChainStorage(SwapChain* c)
{
    // Head 0 is the context's own window; the other heads of an adapter
    // group present into their device windows like additional chains.
    if (c->implicit && c->index == 0) {
        c->window = window_;
        c->ownsWindow = false;
        if (ownsWindow_)
            SDL_SetWindowSize(window_, int(c->params.BackBufferWidth), int(c->params.BackBufferHeight));
    } else if (!c->window) {
        SDL_Window* app = c->params.hDeviceWindow ? platform::user::GetSDLWindow(c->params.hDeviceWindow) : nullptr;
        if (app && (SDL_GetWindowFlags(app) & SDL_WINDOW_OPENGL)) {
            c->window = app;
        } else {
            c->window = SDL_CreateWindow("Direct3D", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                int(c->params.BackBufferWidth), int(c->params.BackBufferHeight), SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            c->ownsWindow = c->window != nullptr;
        }
        if (!c->window)
            return D3DERR_NOTAVAILABLE;
    }
    if (c->implicit && !c->params.Windowed)
        EnterDisplayMode(c);
    else if (c->implicit)
        LeaveDisplayMode(c);
    MakeCurrent(static_cast<SDL_Window*>(c->window));
    if (SDL_GL_SetSwapInterval(c->params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1) != 0
        && !WorkaroundActive("no-swap-interval"))
        return D3DERR_NOTAVAILABLE;
    MakeCurrent();
    HRESULT hr = CreateSurfaceStorage(c->backBuffer.get());
    if (FAILED(hr))
        return hr;
    gl.CreateTextures(GL_TEXTURE_2D, 1, &c->glFrontTexture);
    gl.TextureStorage2D(
        c->glFrontTexture, 1, GL_RGBA8, GLsizei(c->params.BackBufferWidth), GLsizei(c->params.BackBufferHeight));
    if (const FormatInfo* f = c->backBuffer->format) {
        // Set up as the back buffer's texture is, since the two may trade
        // places at a present.
        gl.TextureParameteri(c->glFrontTexture, GL_TEXTURE_MAX_LEVEL, 0);
        const GLint sw[4] = { GLint(f->swizzle[0]), GLint(f->swizzle[1]), GLint(f->swizzle[2]), GLint(f->swizzle[3]) };
        gl.TextureParameteriv(c->glFrontTexture, GL_TEXTURE_SWIZZLE_RGBA, sw);
    }
    gl.CreateFramebuffers(1, &c->glFrontFramebuffer);
    gl.NamedFramebufferTexture(c->glFrontFramebuffer, GL_COLOR_ATTACHMENT0, c->glFrontTexture, 0);
    c->glFrontWidth = c->params.BackBufferWidth;
    c->glFrontHeight = c->params.BackBufferHeight;
    c->presented = false;
    fbValid_ = false;
    return D3D_OK;
}

void GLDevice::EnterDisplayMode(SwapChain* c)
{
    auto* win = static_cast<SDL_Window*>(c->window);
    if (win) {
        SDL_DisplayMode mode {};
        mode.w = int(c->params.BackBufferWidth);
        mode.h = int(c->params.BackBufferHeight);
        mode.refresh_rate = int(c->params.FullScreen_RefreshRateInHz);
        SDL_SetWindowDisplayMode(win, &mode);
        SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN);
    }
    // SDL switched a real display already; the window layer's answers (and
    // a virtual monitor's mode) follow.
    if (const AdapterInfo* a = direct3d_->Adapter(adapter_ + c->index)) {
        const DWORD bpp = c->params.BackBufferFormat == D3DFMT_R5G6B5 ? 16 : 32;
        // The device window covers the monitor at the mode's size.
        const HWND window = c->params.hDeviceWindow ? c->params.hDeviceWindow : (c->index == 0 ? focus_ : nullptr);
        const LONG r = platform::user::EnterFullScreenMode(this, a->deviceName.c_str(), c->params.BackBufferWidth,
            c->params.BackBufferHeight, bpp, c->params.FullScreen_RefreshRateInHz, window);
        if (r != DISP_CHANGE_SUCCESSFUL)
            std::fprintf(stderr, "d3d9: %s keeps its mode for the %ux%u full-screen device (%ld)\n",
                a->deviceName.c_str(), c->params.BackBufferWidth, c->params.BackBufferHeight, long(r));
    }
}

void GLDevice::LeaveDisplayMode(SwapChain* c)
{
    auto* win = static_cast<SDL_Window*>(c->window);
    if (win && (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN))
        SDL_SetWindowFullscreen(win, 0);
    if (const AdapterInfo* a = direct3d_->Adapter(adapter_ + c->index))
        platform::user::LeaveFullScreenMode(this, a->deviceName.c_str());
}

void GLDevice::DisplayModesLost()
{
    for (UINT i = 0; i < heads_ && i < chains_.size(); ++i)
        if (chains_[i])
            LeaveDisplayMode(chains_[i]);
}

void GLDevice::DestroySwapChainStorage(SwapChain* c)
{
    if (!context_)
        return;
    MakeCurrent();
    if (c->backBuffer) {
        Surface* bb = c->backBuffer.get();
        Forget(bb);
        if (bb->glTexture)
            gl.DeleteTextures(1, &bb->glTexture);
        if (bb->glRenderbuffer)
            gl.DeleteRenderbuffers(1, &bb->glRenderbuffer);
        bb->glTexture = bb->glRenderbuffer = 0;
    }
    if (c->glFrontTexture)
        gl.DeleteTextures(1, &c->glFrontTexture);
    if (c->glFrontFramebuffer)
        gl.DeleteFramebuffers(1, &c->glFrontFramebuffer);
    c->glFrontTexture = c->glFrontFramebuffer = 0;
    if (c->ownsWindow && c->window) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(c->window));
        c->window = nullptr;
        c->ownsWindow = false;
    }
    if (!c->implicit) {
        // An additional chain going away leaves the device's list.
        for (auto& slot : chains_)
            if (slot == c)
                slot = nullptr;
        while (chains_.size() > heads_ && !chains_.back())
            chains_.pop_back();
    }
    boundColour_ = boundDepth_ = nullptr;
    fbValid_ = false;
}

void GLDevice::ResourceDestroyed(ResourceData* r)
{
    if (!context_)
        return;
    MakeCurrent();
    if (auto* s = dynamic_cast<Surface*>(r)) {
        if (s->glTexture)
            gl.DeleteTextures(1, &s->glTexture);
        if (s->glRenderbuffer)
            gl.DeleteRenderbuffers(1, &s->glRenderbuffer);
        s->glTexture = s->glRenderbuffer = 0;
        StencilWritten(s);
        Forget(s);
        if (boundColour_ == s || boundDepth_ == s) {
            boundColour_ = boundDepth_ = nullptr;
            fbValid_ = false;
        }
    } else if (auto* t = dynamic_cast<TextureCommon*>(r)) {
        for (int i = 0; i < kGLUnits; ++i)
            if (unitTexture_[i] == t)
                unitObject_[i] = nullptr, unitTexture_[i] = nullptr;
        if (t->glTexture) {
            for (auto& b : boundTexture_)
                if (b == t->glTexture)
                    b = 0;
            gl.DeleteTextures(1, &t->glTexture);
        }
        t->glTexture = 0;
        for (UINT f = 0; f < t->faces(); ++f)
            for (UINT l = 0; l < t->levels; ++l)
                if (boundColour_ == t->Level(f, l)) {
                    boundColour_ = nullptr;
                    fbValid_ = false;
                }
    } else if (auto* b = dynamic_cast<BufferCommon*>(r)) {
        if (b->glBuffer) {
            gl.DeleteBuffers(1, &b->glBuffer);
            b->glBuffer = 0;
        }
    }
}

void GLDevice::DeclarationDestroyed(VertexDeclaration* d)
{
    if (!context_)
        return;
    MakeCurrent();
    if (d->glVertexArray)
        gl.DeleteVertexArrays(1, &d->glVertexArray);
    d->glVertexArray = 0;
    if (boundVao_ == d)
        boundVao_ = nullptr;
}

void GLDevice::UploadSurface(Surface* s, const RECT& r)
{
    const FormatInfo* f = s->format;
    GLuint tex = s->container ? s->container->glTexture : s->glTexture;
    if (!tex || !f || !s->HasMemory())
        return;
    MakeCurrent();
    if (!handedOver_.empty())
        Restore(s);
    const GLint level = s->container ? GLint(s->level) : 0;
    const bool cube = s->container && s->container->faces() == 6;
    if (f->compressed && s->container && s->container->glDecoded) {
        // Whole levels, decoded to A8R8G8B8 (blue, green, red, alpha bytes).
        const UINT w = s->desc.Width, h = s->desc.Height;
        std::vector<uint8_t> argb(size_t(w) * h * 4);
        platform::d3dx9::DecompressLevel(s->Memory(), uint32_t(f->format), w, h, argb.data(), w * 4);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(w));
        if (cube)
            gl.TextureSubImage3D(tex, level, 0, 0, GLint(s->face), GLsizei(w), GLsizei(h), 1, GL_BGRA,
                GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        else
            gl.TextureSubImage2D(
                tex, level, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        return;
    }
    if (f->compressed) {
        // Whole levels: compressed sub-rectangles would need block-aligned row lengths.
        const GLsizei size = GLsizei(LevelSize(*f, s->desc.Width, s->desc.Height));
        if (cube)
            gl.CompressedTextureSubImage3D(tex, level, 0, 0, GLint(s->face), GLsizei(s->desc.Width),
                GLsizei(s->desc.Height), 1, f->glInternal, size, s->Memory());
        else
            gl.CompressedTextureSubImage2D(
                tex, level, 0, 0, GLsizei(s->desc.Width), GLsizei(s->desc.Height), f->glInternal, size, s->Memory());
        return;
    }
    if (!f->glFormat) {
        // A layout GL cannot take: converted row by row to 16-bit RGBA.
        const uint32_t w = uint32_t(r.right - r.left), h = uint32_t(r.bottom - r.top);
        std::vector<int16_t> rgba(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            ConvertForUpload(s->desc.Format,
                s->Memory() + size_t(r.top + LONG(y)) * s->pitch() + size_t(r.left) * f->bytesPerBlock, w,
                &rgba[size_t(y) * w * 4]);
        if (cube)
            gl.TextureSubImage3D(
                tex, level, r.left, r.top, GLint(s->face), GLsizei(w), GLsizei(h), 1, GL_RGBA, GL_SHORT, rgba.data());
        else
            gl.TextureSubImage2D(tex, level, r.left, r.top, GLsizei(w), GLsizei(h), GL_RGBA, GL_SHORT, rgba.data());
        return;
    }
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(s->desc.Width));
    const uint8_t* p = s->Memory() + size_t(r.top) * s->pitch() + size_t(r.left) * f->bytesPerBlock;
    if (cube)
        gl.TextureSubImage3D(tex, level, r.left, r.top, GLint(s->face), r.right - r.left, r.bottom - r.top, 1,
            f->glFormat, f->glType, p);
    else
        gl.TextureSubImage2D(tex, level, r.left, r.top, r.right - r.left, r.bottom - r.top, f->glFormat, f->glType, p);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GLDevice::ReadSurfacePixels(Surface* s, void* out)
{
    const FormatInfo* f = s->format;
    MakeCurrent();
    GLuint fbo = readFbo_;
    GLuint resolved = 0;
    AttachColour(readFbo_, s);
    if (s->desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
        // Resolve into a plain texture first.
        gl.CreateTextures(GL_TEXTURE_2D, 1, &resolved);
        gl.TextureStorage2D(resolved, 1, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
        gl.NamedFramebufferTexture(tmpFbo_, GL_COLOR_ATTACHMENT0, resolved, 0);
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, 0, 0, GLint(s->desc.Width), GLint(s->desc.Height), 0, 0,
            GLint(s->desc.Width), GLint(s->desc.Height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        fbo = tmpFbo_;
    }
    gl.NamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadPixels(0, 0, GLsizei(s->desc.Width), GLsizei(s->desc.Height), f->glFormat, f->glType, out);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (resolved) {
        gl.NamedFramebufferTexture(tmpFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
        gl.DeleteTextures(1, &resolved);
    }
}

// Textures that are only sampled (not render targets, not dynamic, not
// written again and again) keep their contents in GL alone; the level memory comes back after
// each upload and a later lock reads the GL copy. Formats the upload
// converts cannot be read back as they were written, so they keep theirs.
bool GLDevice::DropsCpuCopy(const Surface* s) const
{
    const FormatInfo* f = s->format;
    if (!f || (!f->compressed && !f->glFormat) || s->IsRenderTarget() || s->IsDepthStencil()
        || s->desc.MultiSampleType != D3DMULTISAMPLE_NONE || (s->desc.Usage & D3DUSAGE_DYNAMIC)
        || s->writes() > Surface::kWritesBeforeKeeping)
        return false;
    if (s->pool() != D3DPOOL_MANAGED && s->pool() != D3DPOOL_DEFAULT)
        return false;
    // Decoded texels cannot give the blocks back.
    if (s->container && s->container->glDecoded)
        return false;
    return s->container ? s->container->glTexture != 0 : s->glTexture != 0;
}

void GLDevice::ReadBackSurface(Surface* s)
{
    const FormatInfo* f = s->format;
    if (!f || s->IsDepthStencil())
        return;
    const GLuint tex = s->container ? s->container->glTexture : s->glTexture;
    if (s->container && s->container->glDecoded)
        return; // the memory keeps the blocks
    if (tex && !s->IsRenderTarget()) {
        // Sampled textures straight from the texture: any format, level and
        // cube face, as the upload wrote it.
        MakeCurrent();
        const GLint level = s->container ? GLint(s->level) : 0;
        const GLint face = s->container && s->container->faces() == 6 ? GLint(s->face) : 0;
        const GLsizei size = GLsizei(LevelSize(*f, s->desc.Width, s->desc.Height));
        if (f->compressed)
            gl.GetCompressedTextureSubImage(
                tex, level, 0, 0, face, GLsizei(s->desc.Width), GLsizei(s->desc.Height), 1, size, s->Memory());
        else if (f->glFormat)
            gl.GetTextureSubImage(tex, level, 0, 0, face, GLsizei(s->desc.Width), GLsizei(s->desc.Height), 1,
                f->glFormat, f->glType, size, s->Memory());
        return;
    }
    if (f->compressed || !f->glFormat)
        return;
    const bool hasGL = s->glTexture || s->glRenderbuffer || (s->container && s->container->glTexture);
    if (!hasGL)
        return;
    ReadSurfacePixels(s, s->Memory());
}

void GLDevice::ReadBackBuffer(BufferCommon* b, UINT offset, UINT size, void* out)
{
    if (!b->glBuffer)
        return;
    MakeCurrent();
    gl.GetNamedBufferSubData(b->glBuffer, offset, size, out);
}

void GLDevice::UploadBuffer(BufferCommon* b, UINT offset, UINT size, const void* data, bool discard)
{
    if (!b->glBuffer)
        return;
    MakeCurrent();
    if (discard)
        gl.InvalidateBufferData(b->glBuffer);
    gl.NamedBufferSubData(b->glBuffer, offset, size, data);
}

void GLDevice::GenerateMips(TextureCommon* t)
{
    if (!t->glTexture)
        return;
    MakeCurrent();
    gl.GenerateTextureMipmap(t->glTexture);
}

// ---- framebuffers ----

void GLDevice::Restore(const Surface* s)
{
    for (auto it = handedOver_.begin(); it != handedOver_.end(); ++it) {
        if (it->first != s)
            continue;
        SwapChain* c = it->second;
        handedOver_.erase(it);
        if (!restoreFbo_)
            gl.CreateFramebuffers(1, &restoreFbo_);
        gl.NamedFramebufferTexture(restoreFbo_, GL_COLOR_ATTACHMENT0, s->glTexture, 0);
        gl.Disable(GL_SCISSOR_TEST);
        dirty_ |= kDirtyScissor;
        const GLint w = GLint(s->desc.Width), h = GLint(s->desc.Height);
        gl.BlitNamedFramebuffer(
            c->glFrontFramebuffer, restoreFbo_, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.NamedFramebufferTexture(restoreFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
        return;
    }
}

void GLDevice::AttachColour(GLuint fbo, Surface* s)
{
    if (!s) {
        gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
        return;
    }
    if (!handedOver_.empty())
        Restore(s);
    if (s->container) {
        if (s->container->faces() == 6)
            gl.NamedFramebufferTextureLayer(
                fbo, GL_COLOR_ATTACHMENT0, s->container->glTexture, GLint(s->level), GLint(s->face));
        else
            gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s->container->glTexture, GLint(s->level));
    } else if (s->glTexture) {
        gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s->glTexture, 0);
    } else {
        gl.NamedFramebufferRenderbuffer(fbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s->glRenderbuffer);
    }
}

void GLDevice::Attach(GLuint fbo, Surface* colour, Surface* depth)
{
    AttachColour(fbo, colour);
    gl.NamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    gl.NamedFramebufferRenderbuffer(fbo, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (depth && depth->glRenderbuffer) {
        const GLenum at = depth->format->stencilBits ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        gl.NamedFramebufferRenderbuffer(fbo, at, GL_RENDERBUFFER, depth->glRenderbuffer);
    }
}

void GLDevice::ApplyFramebuffer()
{
    Surface* colour = state_.renderTargets[0];
    Surface* depth = state_.depthStencil;
    if (!fbValid_ || colour != boundColour_ || depth != boundDepth_ || !filterStates_) {
        Attach(drawFbo_, colour, depth);
        boundColour_ = colour;
        boundDepth_ = depth;
        fbValid_ = true;
        BindDraw(drawFbo_);
    }
}

// ---- clears and copies ----

HRESULT GLDevice::DoClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    MakeCurrent();
    if (Surface* target = state_.renderTargets[0]; target && !handedOver_.empty() && (flags & D3DCLEAR_TARGET)) {
        // Cleared whole, it needs nothing of the frame it held.
        const D3DVIEWPORT9& v = state_.viewport;
        const bool scissored = state_.renderStates[D3DRS_SCISSORTESTENABLE]
            && (state_.scissor.left > 0 || state_.scissor.top > 0 || state_.scissor.right < LONG(target->desc.Width)
                || state_.scissor.bottom < LONG(target->desc.Height));
        if (count == 0 && v.X == 0 && v.Y == 0 && v.Width >= target->desc.Width && v.Height >= target->desc.Height
            && !scissored && (state_.renderStates[D3DRS_COLORWRITEENABLE] & 0xF) == 0xF)
            Forget(target);
    }
    ApplyFramebuffer();
    BindDraw(drawFbo_);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
    gl.Enable(GL_SCISSOR_TEST);
    rasterValid_ = false;
    dirty_ |= kDirtyScissor | kDirtyRaster;
    float c[4];
    ColorToFloats(color, c);
    const float rgba[4] = { c[0], c[1], c[2], NoAlphaFormat(state_.renderTargets[0]->desc.Format) ? 1.0f : c[3] };
    const D3DVIEWPORT9& vp = state_.viewport;
    RECT clip { LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height) };
    if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
        clip.left = std::max(clip.left, state_.scissor.left);
        clip.top = std::max(clip.top, state_.scissor.top);
        clip.right = std::min(clip.right, state_.scissor.right);
        clip.bottom = std::min(clip.bottom, state_.scissor.bottom);
    }
    const Surface* ds = state_.depthStencil;
    const bool hasStencil = ds && ds->format->stencilBits;
    const uint8_t stencilValue = uint8_t(stencil & 0xFF);
    const bool known = hasStencil && uniformStencil_ == ds;
    DWORD what = flags;
    uint8_t stencilTo = stencilValue;
    if (!hasStencil) {
        what &= ~DWORD(D3DCLEAR_STENCIL);
    } else if (known && (what & D3DCLEAR_ZBUFFER) && !(what & D3DCLEAR_STENCIL)) {
        what |= D3DCLEAR_STENCIL; // to the value it holds
        stencilTo = uniformStencilValue_;
    } else if (known && !(what & D3DCLEAR_ZBUFFER) && stencilValue == uniformStencilValue_) {
        what &= ~DWORD(D3DCLEAR_STENCIL); // holds that value already
    }
    auto clearRect = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
        x1 = std::max(x1, clip.left), y1 = std::max(y1, clip.top);
        x2 = std::min(x2, clip.right), y2 = std::min(y2, clip.bottom);
        if (x1 >= x2 || y1 >= y2)
            return false;
        gl.Scissor(x1, y1, x2 - x1, y2 - y1);
        if (what & D3DCLEAR_TARGET)
            gl.ClearNamedFramebufferfv(drawFbo_, GL_COLOR, 0, rgba);
        if ((what & D3DCLEAR_ZBUFFER) && (what & D3DCLEAR_STENCIL)) {
            gl.ClearNamedFramebufferfi(drawFbo_, GL_DEPTH_STENCIL, 0, z, GLint(stencilTo));
        } else {
            if (what & D3DCLEAR_ZBUFFER)
                gl.ClearNamedFramebufferfv(drawFbo_, GL_DEPTH, 0, &z);
            if (what & D3DCLEAR_STENCIL) {
                const GLint s = GLint(stencilTo);
                gl.ClearNamedFramebufferiv(drawFbo_, GL_STENCIL, 0, &s);
            }
        }
        // Whether this rectangle is all of the depth-stencil surface.
        return ds && x1 <= 0 && y1 <= 0 && x2 >= LONG(ds->desc.Width) && y2 >= LONG(ds->desc.Height);
    };
    bool whole = false;
    if (what & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
        if (count == 0)
            whole = clearRect(clip.left, clip.top, clip.right, clip.bottom);
        for (DWORD i = 0; i < count; ++i)
            whole = clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2) || whole;
    }
    if (hasStencil && (flags & D3DCLEAR_STENCIL)) {
        if (whole) {
            uniformStencil_ = ds;
            uniformStencilValue_ = stencilValue;
        } else if (known && stencilValue != uniformStencilValue_) {
            uniformStencil_ = nullptr;
        }
    }
    return D3D_OK;
}

HRESULT GLDevice::DoColorFill(Surface* s, const RECT& r, D3DCOLOR color)
{
    MakeCurrent();
    AttachColour(tmpFbo_, s);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    float c[4];
    ColorToFloats(color, c);
    if (NoAlphaFormat(s->desc.Format))
        c[3] = 1.0f;
    gl.ClearNamedFramebufferfv(tmpFbo_, GL_COLOR, 0, c);
    AttachColour(tmpFbo_, nullptr);
    rasterValid_ = false;
    dirty_ |= kDirtyScissor | kDirtyRaster;
    return D3D_OK;
}

HRESULT GLDevice::DoStretchRect(Surface* s, const RECT& sr, Surface* d, const RECT& dr, D3DTEXTUREFILTERTYPE f)
{
    MakeCurrent();
    gl.Disable(GL_SCISSOR_TEST);
    dirty_ |= kDirtyScissor;
    if (s->IsDepthStencil()) {
        StencilWritten(d);
        Attach(readFbo_, nullptr, s);
        Attach(tmpFbo_, nullptr, d);
        GLbitfield mask = GL_DEPTH_BUFFER_BIT | (s->format->stencilBits ? GL_STENCIL_BUFFER_BIT : 0);
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, 0, 0, GLint(s->desc.Width), GLint(s->desc.Height), 0, 0,
            GLint(d->desc.Width), GLint(d->desc.Height), mask, GL_NEAREST);
        Attach(readFbo_, nullptr, nullptr);
        Attach(tmpFbo_, nullptr, nullptr);
        return D3D_OK;
    }
    AttachColour(readFbo_, s);
    AttachColour(tmpFbo_, d);
    gl.NamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
    const bool scaled = (sr.right - sr.left) != (dr.right - dr.left) || (sr.bottom - sr.top) != (dr.bottom - dr.top);
    if (s->desc.MultiSampleType != D3DMULTISAMPLE_NONE && scaled) {
        // Resolve at the source size, then scale.
        GLuint tmp = 0, tmpFbo = 0;
        gl.CreateTextures(GL_TEXTURE_2D, 1, &tmp);
        gl.TextureStorage2D(tmp, 1, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
        gl.CreateFramebuffers(1, &tmpFbo);
        gl.NamedFramebufferTexture(tmpFbo, GL_COLOR_ATTACHMENT0, tmp, 0);
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo, 0, 0, GLint(s->desc.Width), GLint(s->desc.Height), 0, 0,
            GLint(s->desc.Width), GLint(s->desc.Height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.BlitNamedFramebuffer(tmpFbo, tmpFbo_, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right,
            dr.bottom, GL_COLOR_BUFFER_BIT, f == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        gl.DeleteFramebuffers(1, &tmpFbo);
        gl.DeleteTextures(1, &tmp);
    } else {
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right,
            dr.bottom, GL_COLOR_BUFFER_BIT, f == D3DTEXF_LINEAR && scaled ? GL_LINEAR : GL_NEAREST);
    }
    AttachColour(readFbo_, nullptr);
    AttachColour(tmpFbo_, nullptr);
    if (d->container && (d->container->usage() & D3DUSAGE_AUTOGENMIPMAP))
        d->container->mipsDirty = true;
    return D3D_OK;
}

// ---- presentation ----

HRESULT GLDevice::DoPresent(SwapChain* c, const RECT* src, const RECT* dst, HWND)
{
    MakeCurrent();
    Surface* bb = c->backBuffer.get();
    const GLint w = GLint(bb->desc.Width), h = GLint(bb->desc.Height);
    gl.Disable(GL_SCISSOR_TEST);
    dirty_ |= kDirtyScissor;
    const bool unchanged = HandedOver(bb); // nothing touched it since it went to the front
    if (!unchanged || !c->gammaIdentity) {
        AttachColour(readFbo_, bb);
        gl.NamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
    }
    if (unchanged && c->gammaIdentity) {
        // The front texture holds the frame already.
    } else if (c->gammaIdentity && HandsOverBackBuffer(c)) {
        // Its texture becomes the front one and the old front texture takes
        // the next frame, so the frame is not copied (unless the back buffer
        // is used before it is cleared whole).
        AttachColour(readFbo_, nullptr);
        std::swap(bb->glTexture, c->glFrontTexture);
        gl.NamedFramebufferTexture(c->glFrontFramebuffer, GL_COLOR_ATTACHMENT0, c->glFrontTexture, 0);
        handedOver_.emplace_back(bb, c);
        fbValid_ = false;
    } else if (c->gammaIdentity) {
        gl.BlitNamedFramebuffer(
            readFbo_, c->glFrontFramebuffer, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        // The ramp as a final pass: back buffer -> scratch -> ramp -> front.
        if (!scratchTexture_ || scratchWidth_ != UINT(w) || scratchHeight_ != UINT(h)) {
            if (scratchTexture_)
                gl.DeleteTextures(1, &scratchTexture_);
            gl.CreateTextures(GL_TEXTURE_2D, 1, &scratchTexture_);
            gl.TextureStorage2D(scratchTexture_, 1, GL_RGBA8, w, h);
            scratchWidth_ = UINT(w), scratchHeight_ = UINT(h);
        }
        gl.NamedFramebufferTexture(tmpFbo_, GL_COLOR_ATTACHMENT0, scratchTexture_, 0);
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.NamedFramebufferTexture(tmpFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
        uint16_t ramp[256 * 4];
        for (int i = 0; i < 256; ++i) {
            ramp[i * 4 + 0] = c->gamma.red[i];
            ramp[i * 4 + 1] = c->gamma.green[i];
            ramp[i * 4 + 2] = c->gamma.blue[i];
            ramp[i * 4 + 3] = 0xFFFF;
        }
        gl.TextureSubImage2D(gammaRamp_, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_SHORT, ramp);
        BindDraw(c->glFrontFramebuffer);
        gl.Viewport(0, 0, w, h);
        gl.Disable(GL_DEPTH_TEST);
        gl.Disable(GL_STENCIL_TEST);
        gl.Disable(GL_BLEND);
        gl.Disable(GL_CULL_FACE);
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        gl.UseProgram(gammaProgram_);
        gl.BindTextureUnit(0, scratchTexture_);
        gl.BindTextureUnit(1, gammaRamp_);
        gl.BindSampler(0, 0);
        gl.BindSampler(1, 0);
        gl.BindVertexArray(emptyVao_);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.BindSampler(0, samplers_[0]);
        gl.BindSampler(1, samplers_[1]);
        boundTexture_[0] = boundTexture_[1] = 0;
        currentProgram_ = 0;
        boundVao_ = nullptr;
        rasterValid_ = false;
        fbValid_ = false;
        dirty_ |= kDirtyRaster | kDirtyViewport | kDirtyProgram | kDirtyTextures | kDirtyVertexInput | kDirtyIndices;
    }
    AttachColour(readFbo_, nullptr);
    c->presented = true;
    // To the window: flip rows (the window's framebuffer has its origin at the bottom).
    auto* win = static_cast<SDL_Window*>(c->window);
    MakeCurrent(win);
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(win, &ww, &wh);
    RECT s = src ? *src : RECT { 0, 0, w, h };
    RECT d = dst ? *dst : RECT { 0, 0, ww, wh };
    BindDraw(0);
    gl.Disable(GL_SCISSOR_TEST);
    const bool scaled = (s.right - s.left) != (d.right - d.left) || (s.bottom - s.top) != (d.bottom - d.top);
    gl.BlitNamedFramebuffer(c->glFrontFramebuffer, 0, s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right,
        wh - d.bottom, GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
    SDL_GL_SwapWindow(win);
    TheFrameClock().Swapped();
    if (flushWhileDrawing_)
        PaceFlushes();
    lastFlush_ = std::chrono::steady_clock::now();
    MakeCurrent();
    fbValid_ = false;
    return D3D_OK;
}

bool GLDevice::HandsOverBackBuffer(const SwapChain* c) const
{
    const Surface* bb = c->backBuffer.get();
    return c->params.SwapEffect == D3DSWAPEFFECT_DISCARD && bb && bb->glTexture && !bb->container
        && StorageFormat(bb) == GL_RGBA8 && bb->desc.Width == c->glFrontWidth && bb->desc.Height == c->glFrontHeight;
}

bool GLDevice::ReadPresentedFrame(SwapChain* c, std::vector<uint32_t>* argb, UINT* width, UINT* height)
{
    if (!c->presented || !c->glFrontTexture)
        return false;
    MakeCurrent();
    *width = c->glFrontWidth;
    *height = c->glFrontHeight;
    argb->assign(size_t(*width) * *height, 0);
    gl.GetTextureSubImage(c->glFrontTexture, 0, 0, 0, 0, GLsizei(*width), GLsizei(*height), 1, GL_BGRA,
        GL_UNSIGNED_BYTE, GLsizei(argb->size() * 4), argb->data());
    for (auto& p : *argb)
        p |= 0xFF000000u;
    return true;
}

HRESULT GLDevice::DoFrontBufferData(SwapChain* c, Surface* dest)
{
    // The frame sits where its window is on the adapter's desktop; a
    // full-screen chain is the whole display.
    int x = 0, y = 0;
    const bool ours = (c->implicit && c->index == 0) ? ownsWindow_ : c->ownsWindow;
    const bool fullScreen = c->implicit && !c->params.Windowed;
    if (!ours && !fullScreen && c->window) {
        SDL_GetWindowPosition(static_cast<SDL_Window*>(c->window), &x, &y);
        const POINT origin = direct3d_->DesktopOrigin(adapter_);
        x -= origin.x, y -= origin.y;
    }
    // The part of the destination the frame covers: read there straight
    // from the front texture; the rest is black.
    const bool have = c->presented && c->glFrontTexture;
    const long W = long(dest->desc.Width), H = long(dest->desc.Height);
    const long left = have ? std::clamp<long>(x, 0, W) : 0, top = have ? std::clamp<long>(y, 0, H) : 0;
    const long right = have ? std::clamp<long>(long(x) + long(c->glFrontWidth), left, W) : 0;
    const long bottom = have ? std::clamp<long>(long(y) + long(c->glFrontHeight), top, H) : 0;
    uint8_t* mem = dest->Memory();
    const size_t pitch = dest->pitch();
    for (long row = 0; row < H; ++row) {
        auto* out = reinterpret_cast<uint32_t*>(mem + size_t(row) * pitch);
        if (row < top || row >= bottom) {
            std::fill(out, out + W, 0xFF000000u);
        } else {
            std::fill(out, out + left, 0xFF000000u);
            std::fill(out + right, out + W, 0xFF000000u);
        }
    }
    if (right <= left || bottom <= top)
        return D3D_OK;
    MakeCurrent();
    uint8_t* first = mem + size_t(top) * pitch + size_t(left) * 4;
    gl.PixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / 4));
    gl.GetTextureSubImage(c->glFrontTexture, 0, GLint(left - x), GLint(top - y), 0, GLsizei(right - left),
        GLsizei(bottom - top), 1, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(mem + pitch * size_t(H) - first), first);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (long row = top; row < bottom; ++row) {
        auto* out = reinterpret_cast<uint32_t*>(mem + size_t(row) * pitch) + left;
        const size_t n = size_t(right - left);
        if (c->params.BackBufferFormat == D3DFMT_R5G6B5)
            QuantiseTo565(out, n);
        for (size_t i = 0; i < n; ++i)
            out[i] |= 0xFF000000u;
    }
    return D3D_OK;
}

void GLDevice::DoReset()
{
    // Reset rebuilds head 0 only; the other heads of a group take their
    // modes again after a loss.
    for (UINT i = 1; i < heads_ && i < chains_.size(); ++i)
        if (chains_[i] && !chains_[i]->params.Windowed)
            EnterDisplayMode(chains_[i]);
    rasterValid_ = false;
    fbValid_ = false;
    boundColour_ = boundDepth_ = nullptr;
    uniformStencil_ = nullptr;
    currentProgram_ = 0;
    std::fill(std::begin(samplerKnown_), std::end(samplerKnown_), false);
}

void GLDevice::CursorChanged()
{
    if (!ownsWindow_ && cursorVisible_ && !cursorImage_.empty()) {
        SDL_Surface* img = SDL_CreateRGBSurfaceWithFormatFrom(cursorImage_.data(), int(cursorWidth_),
            int(cursorHeight_), 32, int(cursorWidth_ * 4), SDL_PIXELFORMAT_ARGB8888);
        if (img) {
            SDL_Cursor* c = SDL_CreateColorCursor(img, cursorHotSpot_.x, cursorHotSpot_.y);
            SDL_FreeSurface(img);
            if (c) {
                SDL_SetCursor(c);
                if (cursor_)
                    SDL_FreeCursor(cursor_);
                cursor_ = c;
            }
        }
    }
}

// ---- drawing ----

std::string GLDevice::PresentedState()
{
    MakeCurrent();
    std::string out;
    auto add = [&out](const char* name, double v) {
        char buf[64];
        std::snprintf(buf, sizeof(buf), " %s=%g", name, v);
        out += buf;
    };
    const struct {
        const char* name;
        GLenum cap;
    } caps[]
        = { { "blend", GL_BLEND }, { "depth", GL_DEPTH_TEST }, { "stencil", GL_STENCIL_TEST }, { "cull", GL_CULL_FACE },
              { "offset", GL_POLYGON_OFFSET_FILL }, { "multisample", GL_MULTISAMPLE }, { "sampleMask", GL_SAMPLE_MASK },
              { "clip0", GL_CLIP_DISTANCE0 }, { "clip1", GL_CLIP_DISTANCE1 }, { "clip2", GL_CLIP_DISTANCE2 },
              { "clip3", GL_CLIP_DISTANCE3 }, { "clip4", GL_CLIP_DISTANCE4 }, { "clip5", GL_CLIP_DISTANCE5 } };
    for (const auto& c : caps)
        add(c.name, gl.IsEnabled(c.cap));
    const struct {
        const char* name;
        GLenum what;
    } ints[] = { { "srcRGB", GL_BLEND_SRC_RGB }, { "dstRGB", GL_BLEND_DST_RGB }, { "srcA", GL_BLEND_SRC_ALPHA },
        { "dstA", GL_BLEND_DST_ALPHA }, { "eqRGB", GL_BLEND_EQUATION_RGB }, { "eqA", GL_BLEND_EQUATION_ALPHA },
        { "depthFunc", GL_DEPTH_FUNC }, { "sFunc", GL_STENCIL_FUNC }, { "sRef", GL_STENCIL_REF },
        { "sMask", GL_STENCIL_VALUE_MASK }, { "sFail", GL_STENCIL_FAIL }, { "sZFail", GL_STENCIL_PASS_DEPTH_FAIL },
        { "sPass", GL_STENCIL_PASS_DEPTH_PASS }, { "sWrite", GL_STENCIL_WRITEMASK }, { "bFunc", GL_STENCIL_BACK_FUNC },
        { "bRef", GL_STENCIL_BACK_REF }, { "bMask", GL_STENCIL_BACK_VALUE_MASK }, { "bFail", GL_STENCIL_BACK_FAIL },
        { "bZFail", GL_STENCIL_BACK_PASS_DEPTH_FAIL }, { "bPass", GL_STENCIL_BACK_PASS_DEPTH_PASS },
        { "bWrite", GL_STENCIL_BACK_WRITEMASK }, { "cullFace", GL_CULL_FACE_MODE }, { "program", GL_CURRENT_PROGRAM } };
    for (const auto& i : ints) {
        GLint v = 0;
        gl.GetIntegerv(i.what, &v);
        add(i.name, v);
    }
    GLint sampleMask = 0;
    gl.GetIntegeri_v(GL_SAMPLE_MASK_VALUE, 0, &sampleMask);
    add("sampleMaskValue", double(uint32_t(sampleMask)));
    GLboolean depthWrite = GL_FALSE, colour[4] = {};
    gl.GetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    gl.GetBooleanv(GL_COLOR_WRITEMASK, colour);
    add("depthWrite", depthWrite);
    add("colourMask", colour[0] | colour[1] << 1 | colour[2] << 2 | colour[3] << 3);
    float blendColour[4] = {};
    gl.GetFloatv(GL_BLEND_COLOR, blendColour);
    for (float c : blendColour)
        add("blendColour", c);
    for (GLuint unit = 0; unit < GLuint(kGLUnits); ++unit) {
        GLint tex2D = 0, cube = 0, sampler = 0;
        gl.GetIntegeri_v(GL_TEXTURE_BINDING_2D, unit, &tex2D);
        gl.GetIntegeri_v(GL_TEXTURE_BINDING_CUBE_MAP, unit, &cube);
        gl.GetIntegeri_v(GL_SAMPLER_BINDING, unit, &sampler);
        out += " | unit" + std::to_string(unit);
        add("tex2D", tex2D);
        add("cube", cube);
        if (!sampler)
            continue;
        const GLenum params[]
            = { GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER };
        for (GLenum p : params) {
            GLint v = 0;
            gl.GetSamplerParameteriv(GLuint(sampler), p, &v);
            add("param", v);
        }
        float border[4] = {}, bias = 0, minLod = 0, aniso = 1;
        gl.GetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_BORDER_COLOR, border);
        gl.GetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_LOD_BIAS, &bias);
        gl.GetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_MIN_LOD, &minLod);
        if (direct3d_->limits().maxAnisotropy > 1.0f)
            gl.GetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_MAX_ANISOTROPY, &aniso);
        for (float b : border)
            add("border", b);
        add("lodBias", bias);
        add("minLod", minLod);
        add("anisotropy", aniso);
    }
    return out;
}

void GLDevice::ApplyRaster()
{
    const DWORD* rs = state_.renderStates;
    const bool f = filterStates_ && rasterValid_;
    RasterCache want;
    Surface* ds = state_.depthStencil;
    want.depthTest = ds && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    want.depthFunc = CompareFunc(rs[D3DRS_ZFUNC]);
    want.depthMask = rs[D3DRS_ZWRITEENABLE] != 0;
    want.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &want.srcRGB, &want.dstRGB);
    want.eqRGB = BlendOp(rs[D3DRS_BLENDOP]);
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &want.srcA, &want.dstA);
        want.eqA = BlendOp(rs[D3DRS_BLENDOPALPHA]);
    } else {
        want.srcA = want.srcRGB, want.dstA = want.dstRGB, want.eqA = want.eqRGB;
    }
    want.blendColor = rs[D3DRS_BLENDFACTOR];
    want.cull = rs[D3DRS_CULLMODE] != D3DCULL_NONE;
    // Clockwise faces are GL's front faces here (see the file comment).
    want.cullFace = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    const bool hasStencil = ds && ds->format->stencilBits;
    want.stencil = hasStencil && rs[D3DRS_STENCILENABLE];
    const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    want.sFunc[0] = CompareFunc(rs[D3DRS_STENCILFUNC]);
    want.sFail[0] = StencilOp(rs[D3DRS_STENCILFAIL]);
    want.sZFail[0] = StencilOp(rs[D3DRS_STENCILZFAIL]);
    want.sPass[0] = StencilOp(rs[D3DRS_STENCILPASS]);
    want.sFunc[1] = twoSided ? CompareFunc(rs[D3DRS_CCW_STENCILFUNC]) : want.sFunc[0];
    want.sFail[1] = twoSided ? StencilOp(rs[D3DRS_CCW_STENCILFAIL]) : want.sFail[0];
    want.sZFail[1] = twoSided ? StencilOp(rs[D3DRS_CCW_STENCILZFAIL]) : want.sZFail[0];
    want.sPass[1] = twoSided ? StencilOp(rs[D3DRS_CCW_STENCILPASS]) : want.sPass[0];
    want.sRef = GLint(rs[D3DRS_STENCILREF] & 0xFF);
    want.sMask = rs[D3DRS_STENCILMASK] & 0xFF;
    want.sWriteMask = rs[D3DRS_STENCILWRITEMASK] & 0xFF;
    want.colorMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    if (NoAlphaFormat(state_.renderTargets[0]->desc.Format))
        want.colorMask &= 0x7; // the alpha of an X format stays 1
    want.polygonMode = rs[D3DRS_FILLMODE] == D3DFILL_POINT ? GL_POINT
        : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME          ? GL_LINE
                                                           : GL_FILL;
    const float bias = BitsToFloat(rs[D3DRS_DEPTHBIAS]);
    const float slope = BitsToFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    const int depthBits = ds ? std::min<int>(ds->format->depthBits, 24) : 24;
    want.offset = bias != 0.0f || slope != 0.0f;
    want.offsetFactor = slope;
    want.offsetUnits = bias * float(1 << depthBits);
    want.multisample = rs[D3DRS_MULTISAMPLEANTIALIAS] != 0;
    want.sampleMask = rs[D3DRS_MULTISAMPLEMASK];
    // Pre-transformed vertices are not clipped by the user planes; a vertex
    // shader's output always is (the planes are then in clip space).
    for (int i = 0; i < 6; ++i)
        want.clip[i] = (rs[D3DRS_CLIPPLANEENABLE] & (1u << i))
            && (state_.vertexShader || !(state_.declaration && state_.declaration->layout.positionT));
    const bool multisampled = state_.renderTargets[0]->desc.MultiSampleType != D3DMULTISAMPLE_NONE;
    CanonicalRaster(&want, multisampled);

    RasterCache& c = raster_;
    auto toggle = [](GLenum cap, bool on) { on ? gl.Enable(cap) : gl.Disable(cap); };
    if (!f || c.depthTest != want.depthTest)
        toggle(GL_DEPTH_TEST, want.depthTest);
    if (!f || c.depthFunc != want.depthFunc)
        gl.DepthFunc(want.depthFunc);
    if (!f || c.depthMask != want.depthMask)
        gl.DepthMask(want.depthMask ? GL_TRUE : GL_FALSE);
    if (!f || c.blend != want.blend)
        toggle(GL_BLEND, want.blend);
    if (!f || c.srcRGB != want.srcRGB || c.dstRGB != want.dstRGB || c.srcA != want.srcA || c.dstA != want.dstA)
        gl.BlendFuncSeparate(want.srcRGB, want.dstRGB, want.srcA, want.dstA);
    if (!f || c.eqRGB != want.eqRGB || c.eqA != want.eqA)
        gl.BlendEquationSeparate(want.eqRGB, want.eqA);
    if (!f || c.blendColor != want.blendColor) {
        float bc[4];
        ColorToFloats(want.blendColor, bc);
        gl.BlendColor(bc[0], bc[1], bc[2], bc[3]);
    }
    if (!f || c.cull != want.cull)
        toggle(GL_CULL_FACE, want.cull);
    if (!f || c.cullFace != want.cullFace)
        gl.CullFace(want.cullFace);
    if (!f || c.stencil != want.stencil)
        toggle(GL_STENCIL_TEST, want.stencil);
    if (!f || c.sFunc[0] != want.sFunc[0] || c.sRef != want.sRef || c.sMask != want.sMask)
        gl.StencilFuncSeparate(GL_FRONT, want.sFunc[0], want.sRef, want.sMask);
    if (!f || c.sFunc[1] != want.sFunc[1] || c.sRef != want.sRef || c.sMask != want.sMask)
        gl.StencilFuncSeparate(GL_BACK, want.sFunc[1], want.sRef, want.sMask);
    if (!f || c.sFail[0] != want.sFail[0] || c.sZFail[0] != want.sZFail[0] || c.sPass[0] != want.sPass[0])
        gl.StencilOpSeparate(GL_FRONT, want.sFail[0], want.sZFail[0], want.sPass[0]);
    if (!f || c.sFail[1] != want.sFail[1] || c.sZFail[1] != want.sZFail[1] || c.sPass[1] != want.sPass[1])
        gl.StencilOpSeparate(GL_BACK, want.sFail[1], want.sZFail[1], want.sPass[1]);
    if (!f || c.sWriteMask != want.sWriteMask)
        gl.StencilMaskSeparate(GL_FRONT_AND_BACK, want.sWriteMask);
    if (!f || c.colorMask != want.colorMask)
        gl.ColorMask(want.colorMask & 1 ? GL_TRUE : GL_FALSE, want.colorMask & 2 ? GL_TRUE : GL_FALSE,
            want.colorMask & 4 ? GL_TRUE : GL_FALSE, want.colorMask & 8 ? GL_TRUE : GL_FALSE);
    if (!f || c.polygonMode != want.polygonMode)
        gl.PolygonMode(GL_FRONT_AND_BACK, want.polygonMode);
    if (!f || c.offset != want.offset) {
        toggle(GL_POLYGON_OFFSET_FILL, want.offset);
        toggle(GL_POLYGON_OFFSET_LINE, want.offset);
        toggle(GL_POLYGON_OFFSET_POINT, want.offset);
    }
    if (!f || c.offsetFactor != want.offsetFactor || c.offsetUnits != want.offsetUnits)
        gl.PolygonOffset(want.offsetFactor, want.offsetUnits);
    if (!f || c.multisample != want.multisample)
        toggle(GL_MULTISAMPLE, want.multisample);
    if (!f || c.sampleMask != want.sampleMask) {
        toggle(GL_SAMPLE_MASK, want.sampleMask != 0xFFFFFFFF);
        gl.SampleMaski(0, want.sampleMask);
    }
    for (int i = 0; i < 6; ++i)
        if (!f || c.clip[i] != want.clip[i])
            toggle(GLenum(GL_CLIP_DISTANCE0 + i), want.clip[i]);
    raster_ = want;
    rasterValid_ = true;
}

TextureCommon* GLDevice::UnitTexture(int unit)
{
    IDirect3DBaseTexture9* obj = state_.textures[UnitSlot(unit)];
    if (obj != unitObject_[unit]) {
        unitObject_[unit] = obj;
        unitTexture_[unit] = ToTexture(obj);
    }
    return unitTexture_[unit];
}

// What the programs depend on of the bound textures: the kind on stages 0-7.
void GLDevice::TextureKinds(uint8_t kinds[8])
{
    for (int i = 0; i < 8; ++i) {
        const TextureCommon* t = UnitTexture(i);
        kinds[i] = !t ? 0 : t->resourceType() == D3DRTYPE_CUBETEXTURE ? 3 : 2;
    }
}

void GLDevice::ApplyProgram()
{
    uint8_t kinds[8];
    TextureKinds(kinds);
    std::memcpy(programKinds_, kinds, sizeof(kinds));
    FixedFunctionKey key;
    BuildFixedFunctionKey(state_, state_.declaration->layout, kinds, &key);
    if (state_.vertexShader || state_.pixelShader)
        return ApplyShaderProgram(key);
    if (currentProgram_ && key == currentKey_ && filterStates_ && !currentIsShader_)
        return;
    currentIsShader_ = false;
    auto it = programs_.find(key);
    if (it == programs_.end()) {
        std::string log;
        bool built = false;
        ProgramInfo* info = LinkShared(DeviceVertexStage(FixedFunctionVertexShader(key), 0),
            FixedFunctionFragmentShader(key), "fixed", &built, &log);
        if (built && !info->program)
            std::fprintf(stderr, "d3d9: fixed-function program failed; its draws fail with D3DERR_INVALIDCALL: %s\n",
                log.c_str());
        it = programs_.emplace(key, info).first;
    }
    currentKey_ = key;
    currentInfo_ = it->second;
    UseProgram(*it->second);
}

void GLDevice::ApplyUniforms()
{
    if (dirty_ & (kDirtyTransforms | kDirtyViewport | kDirtyFixedUniforms)) {
        FixedTransforms* t = &transforms_;
        const D3DMATRIX& world = state_.transforms[D3DTS_WORLD];
        const D3DMATRIX wv = Mul(world, state_.transforms[D3DTS_VIEW]);
        const D3DMATRIX wvp = Mul(wv, state_.transforms[D3DTS_PROJECTION]);
        std::memcpy(t->worldView, &wv, 64);
        std::memcpy(t->worldViewProj, &wvp, 64);
        NormalMatrix(wv, t->normalMatrix);
        std::memcpy(t->world, &world, 64);
        const D3DVIEWPORT9& vp = state_.viewport;
        t->posFixup[0] = 1.0f / float(vp.Width);
        t->posFixup[1] = -1.0f / float(vp.Height);
        t->posFixup[2] = t->posFixup[3] = 0.0f;
        t->viewportRHW[0] = float(vp.X);
        t->viewportRHW[1] = float(vp.Y);
        t->viewportRHW[2] = 2.0f / float(vp.Width);
        t->viewportRHW[3] = 2.0f / float(vp.Height);
        t->depthRHW[0] = vp.MinZ;
        t->depthRHW[1] = vp.MaxZ > vp.MinZ ? 1.0f / (vp.MaxZ - vp.MinZ) : 0.0f;
        t->depthRHW[2] = t->depthRHW[3] = 0.0f;
        ++transformSerial_;
    }
    if (dirty_ & (kDirtyLighting | kDirtyFixedUniforms)) {
        // Lights follow the view matrix (SetTransform(VIEW) marks lighting); the rest changes per pass.
        FixedState* s = &fixedState_;
        std::memset(s, 0, sizeof(FixedState));
        for (int i = 0; i < 8; ++i)
            std::memcpy(s->texMatrix[i], &state_.transforms[D3DTS_TEXTURE0 + i], 64);
        CopyValue(state_.material.Diffuse, s->matDiffuse);
        CopyValue(state_.material.Ambient, s->matAmbient);
        CopyValue(state_.material.Specular, s->matSpecular);
        CopyValue(state_.material.Emissive, s->matEmissive);
        s->matPower[0] = state_.material.Power;
        ColorToFloats(state_.renderStates[D3DRS_AMBIENT], s->globalAmbient);
        const D3DMATRIX& v = state_.transforms[D3DTS_VIEW];
        int n = 0;
        for (const auto& [index, slot] : state_.lights) {
            if (!slot.enabled || n >= 8)
                continue;
            const D3DLIGHT9& l = slot.light;
            CopyValue(l.Diffuse, s->lightDiffuse[n]);
            CopyValue(l.Specular, s->lightSpecular[n]);
            CopyValue(l.Ambient, s->lightAmbient[n]);
            const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
            s->lightPosition[n][0] = px * v._11 + py * v._21 + pz * v._31 + v._41;
            s->lightPosition[n][1] = px * v._12 + py * v._22 + pz * v._32 + v._42;
            s->lightPosition[n][2] = px * v._13 + py * v._23 + pz * v._33 + v._43;
            const float dx = l.Direction.x, dy = l.Direction.y, dz = l.Direction.z;
            s->lightDirection[n][0] = dx * v._11 + dy * v._21 + dz * v._31;
            s->lightDirection[n][1] = dx * v._12 + dy * v._22 + dz * v._32;
            s->lightDirection[n][2] = dx * v._13 + dy * v._23 + dz * v._33;
            s->lightAtten[n][0] = l.Type == D3DLIGHT_DIRECTIONAL ? 3.4e38f : l.Range;
            s->lightAtten[n][1] = l.Attenuation0;
            s->lightAtten[n][2] = l.Attenuation1;
            s->lightAtten[n][3] = l.Attenuation2;
            s->lightSpot[n][0] = std::cos(l.Theta * 0.5f);
            s->lightSpot[n][1] = std::cos(l.Phi * 0.5f);
            s->lightSpot[n][2] = l.Falloff;
            ++n;
        }
        const DWORD* rs = state_.renderStates;
        ColorToFloats(rs[D3DRS_FOGCOLOR], s->fogColor);
        s->fogParams[0] = BitsToFloat(rs[D3DRS_FOGSTART]);
        s->fogParams[1] = BitsToFloat(rs[D3DRS_FOGEND]);
        s->fogParams[2] = BitsToFloat(rs[D3DRS_FOGDENSITY]);
        ColorToFloats(rs[D3DRS_TEXTUREFACTOR], s->textureFactor);
        s->alphaRef[0] = float(rs[D3DRS_ALPHAREF] & 0xFF);
        for (int i = 0; i < 8; ++i) {
            const DWORD* t = state_.stageStates[i];
            ColorToFloats(t[D3DTSS_CONSTANT], s->stageConstant[i]);
            s->bumpMatrix[i][0] = BitsToFloat(t[D3DTSS_BUMPENVMAT00]);
            s->bumpMatrix[i][1] = BitsToFloat(t[D3DTSS_BUMPENVMAT01]);
            s->bumpMatrix[i][2] = BitsToFloat(t[D3DTSS_BUMPENVMAT10]);
            s->bumpMatrix[i][3] = BitsToFloat(t[D3DTSS_BUMPENVMAT11]);
            s->bumpLuminance[i][0] = BitsToFloat(t[D3DTSS_BUMPENVLSCALE]);
            s->bumpLuminance[i][1] = BitsToFloat(t[D3DTSS_BUMPENVLOFFSET]);
        }
        std::memcpy(s->clipPlane, state_.clipPlanes, sizeof(s->clipPlane));
        s->pointSize[0] = BitsToFloat(rs[D3DRS_POINTSIZE]);
        ++stateSerial_;
    }
    // Each program holds its own copy of the uniforms: send what it has not seen.
    ProgramInfo& p = *currentInfo_;
    const bool sendTransforms = p.transformSerial != transformSerial_ || !filterStates_;
    const bool sendState = p.stateSerial != stateSerial_ || !filterStates_;
    if (!sendTransforms && !sendState)
        return;
    const auto& list = FixedFunctionUniforms();
    for (size_t i = 0; i < list.size(); ++i) {
        const FixedUniform& u = list[i];
        const GLint loc = p.locations[i];
        if (loc < 0 || (u.transforms ? !sendTransforms : !sendState))
            continue;
        const float* base = (u.transforms ? reinterpret_cast<const float*>(&transforms_)
                                          : reinterpret_cast<const float*>(&fixedState_))
            + u.offset;
        // Only what differs from the program's copy (a world matrix change
        // leaves the viewport's uniforms alone).
        float* sent
            = (u.transforms ? reinterpret_cast<float*>(&p.sentTransforms) : reinterpret_cast<float*>(&p.sentState))
            + u.offset;
        const size_t bytes = size_t(u.count) * (u.matrix ? 64 : 16);
        if (p.primed && filterStates_ && std::memcmp(sent, base, bytes) == 0)
            continue;
        std::memcpy(sent, base, bytes);
        if (u.matrix)
            gl.UniformMatrix4fv(loc, u.count, GL_TRUE, base);
        else
            gl.Uniform4fv(loc, u.count, base);
    }
    p.transformSerial = transformSerial_;
    p.stateSerial = stateSerial_;
    p.primed = true;
}

// ---- translated shaders ----

void GLDevice::ApplyShaderProgram(const FixedFunctionKey& fixed)
{
    ShaderProgramKey key;
    key.vs = state_.vertexShader ? state_.vertexShader->glShader : 0;
    key.ps = state_.pixelShader ? state_.pixelShader->glShader : 0;
    if (key.vs)
        key.clipPlanes = state_.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F;
    if (!key.vs || !key.ps) {
        key.fixed = fixed;
    } else {
        // The pixel shader's program still depends on the fog and alpha-test state.
        key.fixed.fogKind = fixed.fogKind;
        key.fixed.fogMode = fixed.fogMode;
        key.fixed.fogUsesW = fixed.fogUsesW;
        key.fixed.alphaFunc = fixed.alphaFunc;
    }
    // ps 1.x declares no sampler types: the bound textures choose them.
    const DWORD psVersion = state_.pixelShader && !state_.pixelShader->code.empty() ? state_.pixelShader->code[0] : 0;
    const bool ps1 = ((psVersion >> 8) & 0xFF) == 1;
    if (ps1)
        for (int i = 0; i < 8; ++i)
            if (const TextureCommon* t = ToTexture(state_.textures[i]))
                key.ps1Kinds |= 1u << (t->resourceType() == D3DRTYPE_CUBETEXTURE ? 8 + i : i);
    // ps_1_1 to ps_1_3 honour D3DTTFF_PROJECTED: divide by the last of the
    // counted coordinates, by w when the count is left 0 behind a vertex shader.
    if (ps1 && (psVersion & 0xFF) < 4)
        for (int i = 0; i < 8; ++i)
            if (const DWORD f = state_.stageStates[i][D3DTSS_TEXTURETRANSFORMFLAGS]; f & D3DTTFF_PROJECTED) {
                const DWORD count = f & 0xFF;
                key.ps1Projected |= (count == 2 || count == 3 ? count - 1 : 3u) << (2 * i);
            }
    if (currentProgram_ && currentIsShader_ && key == currentShaderKey_ && filterStates_)
        return;
    auto it = shaderPrograms_.find(key);
    if (it == shaderPrograms_.end()) {
        std::string log;
        std::string pixel;
        if (state_.pixelShader) {
            pixel = state_.pixelShader->glsl
                + PixelPostlude(psVersion, fixed.fogKind, fixed.fogMode, fixed.fogUsesW != 0, fixed.alphaFunc);
            std::string kinds;
            for (int i = 0; i < 8; ++i)
                if (key.ps1Kinds & (0x101u << i))
                    kinds += "#define AEROLUME_KIND_" + std::to_string(i) + ((key.ps1Kinds >> i) & 1 ? " 2\n" : " 3\n");
            for (int i = 0; i < 8; ++i)
                if (const uint32_t c = (key.ps1Projected >> (2 * i)) & 3)
                    kinds += "#define AEROLUME_PROJ_" + std::to_string(i) + " " + std::to_string(c) + "\n";
            if (!kinds.empty())
                pixel.insert(pixel.find('\n') + 1, kinds);
        }
        bool built = false;
        ProgramInfo* info = LinkShared(
            DeviceVertexStage(
                state_.vertexShader ? state_.vertexShader->glsl : FixedFunctionVertexShader(fixed), key.clipPlanes),
            state_.pixelShader ? pixel : FixedFunctionFragmentShader(fixed), "shader", &built, &log);
        if (built && !info->program)
            std::fprintf(stderr,
                "d3d9: the program of vertex %s and pixel %s failed; its draws fail with D3DERR_INVALIDCALL: %s\n",
                state_.vertexShader ? "shader" : "fixed function", state_.pixelShader ? "shader" : "fixed function",
                log.c_str());
        it = shaderPrograms_.emplace(key, info).first;
    }
    currentShaderKey_ = key;
    currentIsShader_ = true;
    currentInfo_ = it->second;
    UseProgram(*it->second);
}

GLDevice::ProgramInfo* GLDevice::LinkShared(
    const std::string& vs, const std::string& fs, const char* kind, bool* built, std::string* log)
{
    // The vertex stage's length first: no two pairs of sources give one key.
    std::string source = std::to_string(vs.size());
    source += ':';
    source += vs;
    source += fs;
    auto [it, added] = linked_.try_emplace(std::move(source));
    ProgramInfo& info = it->second;
    *built = added;
    if (added) {
        info.source = &it->first;
        info.program = Compile(vs, fs, log, kind);
        info.ReadProgram();
    }
    ++info.users;
    return &info;
}

void GLDevice::ReleaseShared(ProgramInfo* info)
{
    if (--info->users > 0)
        return;
    if (currentInfo_ == info || currentProgram_ == info->program) {
        currentProgram_ = 0;
        currentInfo_ = nullptr;
    }
    gl.DeleteProgram(info->program);
    linked_.erase(linked_.find(*info->source)); // found first: the key lives in the entry
}

void GLDevice::ApplyShaderConstants()
{
    // Constants change between draws far more often than programs: send them every draw.
    const GLint* loc = currentInfo_->constants;
    if (loc[0] >= 0)
        gl.Uniform4fv(loc[0], kVsConstF, &state_.vsConstF[0][0]);
    if (loc[1] >= 0)
        gl.Uniform4iv(loc[1], 16, &state_.vsConstI[0][0]);
    if (loc[2] >= 0)
        gl.Uniform1iv(loc[2], 16, reinterpret_cast<const GLint*>(state_.vsConstB));
    if (loc[3] >= 0)
        gl.Uniform4fv(loc[3], kPsConstF, &state_.psConstF[0][0]);
    if (loc[4] >= 0)
        gl.Uniform4iv(loc[4], 16, &state_.psConstI[0][0]);
    if (loc[5] >= 0)
        gl.Uniform1iv(loc[5], 16, reinterpret_cast<const GLint*>(state_.psConstB));
}

uint32_t GLDevice::ShareShaderId(char stage, const std::vector<DWORD>& code, const std::string& glsl)
{
    std::string key(1, stage);
    key += std::to_string(code.empty() ? 0u : code[0]); // the version token: a pixel program's ending follows it
    key += '\n';
    key += glsl;
    SharedShader& shared = sharedShaders_[key];
    if (shared.users++ == 0) {
        shared.id = ++shaderSerial_;
        sharedShaderKeys_[shared.id] = std::move(key);
    }
    return shared.id;
}

void GLDevice::ShaderDestroyed(uint32_t id)
{
    if (!id || !context_)
        return;
    // A shared id keeps its programs while another shader still uses it.
    if (auto k = sharedShaderKeys_.find(id); k != sharedShaderKeys_.end()) {
        auto shared = sharedShaders_.find(k->second);
        if (shared != sharedShaders_.end() && --shared->second.users > 0)
            return;
        if (shared != sharedShaders_.end())
            sharedShaders_.erase(shared);
        sharedShaderKeys_.erase(k);
    }
    MakeCurrent();
    for (auto it = shaderPrograms_.begin(); it != shaderPrograms_.end();) {
        if (it->first.vs == id || it->first.ps == id) {
            ReleaseShared(it->second);
            it = shaderPrograms_.erase(it);
        } else {
            ++it;
        }
    }
}

void GLDevice::ApplyTextures()
{
    for (int i = 0; i < kGLUnits; ++i) {
        TextureCommon* t = (unitsInUse_ & (1u << i)) ? UnitTexture(i) : nullptr;
        if (t && t->mipsDirty) {
            gl.GenerateTextureMipmap(t->glTexture);
            t->mipsDirty = false;
        }
        const GLuint name = t ? t->glTexture : 0;
        if (name != boundTexture_[i] || !filterStates_) {
            gl.BindTextureUnit(GLuint(i), name);
            boundTexture_[i] = name;
        }
    }
}

// A unit's sampler as GL needs it for the texture bound there, with what
// cannot matter to that texture left at one value.
SamplerParams GLDevice::WantedSampler(int unit, const TextureCommon* t)
{
    SamplerParams p;
    p.minLod = 0.0f;
    if (!t)
        return p; // an empty unit reads a constant
    const DWORD* s = state_.samplerStates[UnitSlot(unit)];
    // Seamless cube filtering (enabled for the context) takes no wrap modes;
    // 2-D textures have no third coordinate.
    if (t->faces() != 6) {
        p.wrap[0] = GLint(AddressMode(s[D3DSAMP_ADDRESSU]));
        p.wrap[1] = GLint(AddressMode(s[D3DSAMP_ADDRESSV]));
        if (p.wrap[0] == GL_CLAMP_TO_BORDER || p.wrap[1] == GL_CLAMP_TO_BORDER)
            ColorToFloats(s[D3DSAMP_BORDERCOLOR], p.border);
    }
    const DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER];
    // One level has nothing to choose between.
    const DWORD mip = t->levels > 1 ? s[D3DSAMP_MIPFILTER] : DWORD(D3DTEXF_NONE);
    p.mag = mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR;
    const bool linearMin = !(min == D3DTEXF_POINT || min == D3DTEXF_NONE);
    if (mip == D3DTEXF_NONE)
        p.min = linearMin ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT)
        p.min = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
        p.min = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    const float maxAniso = direct3d_->limits().maxAnisotropy;
    const bool aniso = min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC;
    if (maxAniso > 1.0f && aniso)
        p.anisotropy = std::min(maxAniso, float(std::max<DWORD>(1, s[D3DSAMP_MAXANISOTROPY])));
    // The level of detail picks a level and chooses between the two
    // filters: with one level and one filter it decides nothing.
    if (mip != D3DTEXF_NONE || p.min != p.mag || p.anisotropy > 1.0f) {
        p.lodBias = BitsToFloat(s[D3DSAMP_MIPMAPLODBIAS]);
        p.minLod = float(s[D3DSAMP_MAXMIPLEVEL]);
    }
    return p;
}

void GLDevice::ApplySamplers()
{
    for (int i = 0; i < kGLUnits; ++i) {
        if (!(unitsInUse_ & (1u << i)))
            continue;
        const SamplerParams want = WantedSampler(i, UnitTexture(i));
        SamplerParams& have = appliedSampler_[i];
        const bool all = !samplerKnown_[i] || !filterStates_;
        if (!all && want == have)
            continue;
        const GLuint smp = samplers_[i];
        static const GLenum wraps[3] = { GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R };
        for (int k = 0; k < 3; ++k)
            if (all || want.wrap[k] != have.wrap[k])
                gl.SamplerParameteri(smp, wraps[k], want.wrap[k]);
        if (all || std::memcmp(want.border, have.border, sizeof(want.border)) != 0)
            gl.SamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, want.border);
        if (all || want.mag != have.mag)
            gl.SamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, want.mag);
        if (all || want.min != have.min)
            gl.SamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, want.min);
        if (direct3d_->limits().maxAnisotropy > 1.0f && (all || want.anisotropy != have.anisotropy))
            gl.SamplerParameterf(smp, GL_TEXTURE_MAX_ANISOTROPY, want.anisotropy);
        if (all || want.lodBias != have.lodBias)
            gl.SamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, want.lodBias);
        if (all || want.minLod != have.minLod)
            gl.SamplerParameterf(smp, GL_TEXTURE_MIN_LOD, want.minLod);
        have = want;
        samplerKnown_[i] = true;
    }
}

bool GLDevice::BindStreams()
{
    VertexDeclaration* d = state_.declaration;
    if (!d->glVertexArray) {
        gl.CreateVertexArrays(1, &d->glVertexArray);
        for (const auto& e : d->elements) {
            const int loc = AttributeLocation(e.Usage, e.UsageIndex);
            if (loc < 0)
                continue;
            GLint size = 4;
            GLenum type = GL_FLOAT;
            GLboolean norm = GL_FALSE;
            switch (e.Type) {
            case D3DDECLTYPE_FLOAT1:
                size = 1;
                break;
            case D3DDECLTYPE_FLOAT2:
                size = 2;
                break;
            case D3DDECLTYPE_FLOAT3:
                size = 3;
                break;
            case D3DDECLTYPE_FLOAT4:
                size = 4;
                break;
            case D3DDECLTYPE_D3DCOLOR:
                size = GL_BGRA, type = GL_UNSIGNED_BYTE, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_UBYTE4:
                type = GL_UNSIGNED_BYTE;
                break;
            case D3DDECLTYPE_UBYTE4N:
                type = GL_UNSIGNED_BYTE, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_SHORT2:
                size = 2, type = GL_SHORT;
                break;
            case D3DDECLTYPE_SHORT4:
                type = GL_SHORT;
                break;
            case D3DDECLTYPE_SHORT2N:
                size = 2, type = GL_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_SHORT4N:
                type = GL_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_USHORT2N:
                size = 2, type = GL_UNSIGNED_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_USHORT4N:
                type = GL_UNSIGNED_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_UDEC3:
                type = GL_UNSIGNED_INT_2_10_10_10_REV;
                break;
            case D3DDECLTYPE_DEC3N:
                type = GL_INT_2_10_10_10_REV, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_FLOAT16_2:
                size = 2, type = GL_HALF_FLOAT;
                break;
            case D3DDECLTYPE_FLOAT16_4:
                type = GL_HALF_FLOAT;
                break;
            default:
                continue;
            }
            gl.EnableVertexArrayAttrib(d->glVertexArray, GLuint(loc));
            gl.VertexArrayAttribFormat(d->glVertexArray, GLuint(loc), size, type, norm, e.Offset);
            gl.VertexArrayAttribBinding(d->glVertexArray, GLuint(loc), e.Stream);
        }
    }
    if (boundVao_ != d || !filterStates_) {
        gl.BindVertexArray(d->glVertexArray);
        boundVao_ = d;
    }
    for (UINT n = 0; n < UINT(kMaxStreams); ++n) {
        if (!(d->streamMask & (1u << n)))
            continue;
        const StreamBinding& s = state_.streams[n];
        if (!s.buffer || !s.buffer->glBuffer || s.buffer->MappedForLock())
            return false;
        if (!filterStates_ || d->glStreamBuffer[n] != s.buffer->glBuffer || d->glStreamOffset[n] != s.offset
            || d->glStreamStride[n] != s.stride) {
            gl.VertexArrayVertexBuffer(d->glVertexArray, n, s.buffer->glBuffer, s.offset, GLsizei(s.stride));
            d->glStreamBuffer[n] = s.buffer->glBuffer;
            d->glStreamOffset[n] = s.offset;
            d->glStreamStride[n] = s.stride;
        }
    }
    return true;
}

// False when the draw cannot be made: its program does not build (said
// once, when it was first built); the draw then fails.
bool GLDevice::PrepareDraw(D3DPRIMITIVETYPE)
{
    MakeCurrent();
    if (!filterStates_)
        dirty_ = kDirtyAll;
    if (dirty_ & kDirtyFramebuffer || !fbValid_) {
        ApplyFramebuffer();
        dirty_ &= ~kDirtyFramebuffer;
    }
    BindDraw(drawFbo_);
    if (dirty_ & kDirtyViewport) {
        const D3DVIEWPORT9& vp = state_.viewport;
        gl.Viewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
        gl.DepthRangef(vp.MinZ, vp.MaxZ);
    }
    if (dirty_ & kDirtyScissor) {
        if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
            gl.Enable(GL_SCISSOR_TEST);
            const RECT& r = state_.scissor;
            gl.Scissor(r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
        } else {
            gl.Disable(GL_SCISSOR_TEST);
        }
    }
    if (dirty_ & kDirtyRaster || !rasterValid_)
        ApplyRaster();
    if (dirty_ & kDirtyProgram || !currentProgram_) {
        ApplyProgram();
    } else if (dirty_ & kDirtyTextures) {
        // Another texture of the same kind leaves the program as it is.
        uint8_t kinds[8];
        TextureKinds(kinds);
        if (std::memcmp(kinds, programKinds_, sizeof(kinds)) != 0 || !filterStates_)
            ApplyProgram();
    }
    if (!currentProgram_)
        return false;
    if (state_.renderStates[D3DRS_STENCILENABLE] && (state_.renderStates[D3DRS_STENCILWRITEMASK] & 0xFF))
        StencilWritten(state_.depthStencil);
    ApplyUniforms();
    if (currentIsShader_)
        ApplyShaderConstants();
    if (dirty_ & kDirtyTextures)
        ApplyTextures();
    else
        for (int i = 0; i < kGLUnits; ++i)
            if (TextureCommon* t = (unitsInUse_ & (1u << i)) ? UnitTexture(i) : nullptr; t && t->mipsDirty) {
                ApplyTextures();
                break;
            }
    // A unit's sampler follows its texture too (its levels and kind).
    if (dirty_ & (kDirtySamplers | kDirtyTextures))
        ApplySamplers();
    dirty_ &= kDirtyVertexInput | kDirtyIndices;
    return true;
}

// AEROLUME_D3D9_DEBUG=1 checks the framebuffer and GL errors around every draw.
static bool DebugChecks()
{
    static const bool on = [] {
        const char* e = std::getenv("AEROLUME_D3D9_DEBUG");
        return e && e[0] == '1';
    }();
    return on;
}

static void CheckGL(const char* where, GLuint fbo)
{
    if (!DebugChecks())
        return;
    const GLenum status = gl.CheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        std::fprintf(stderr, "d3d9: %s: framebuffer incomplete 0x%x\n", where, status);
    for (GLenum e = gl.GetError(); e != GL_NO_ERROR; e = gl.GetError())
        std::fprintf(stderr, "d3d9: %s: GL error 0x%x\n", where, e);
}

HRESULT GLDevice::DoDraw(
    D3DPRIMITIVETYPE type, UINT count, UINT start, bool indexed, INT base, UINT startIndex, UINT, UINT)
{
    if (!PrepareDraw(type))
        return D3DERR_INVALIDCALL;
    if (!BindStreams())
        return D3DERR_INVALIDCALL;
    const GLsizei n = GLsizei(VertexCountFor(type, count));
    if (indexed && state_.indices->MappedForLock())
        return D3DERR_INVALIDCALL;
    if (indexed) {
        VertexDeclaration* d = state_.declaration;
        const GLuint ib = state_.indices->glBuffer;
        if (d->glElementBuffer != ib || !filterStates_) {
            gl.VertexArrayElementBuffer(d->glVertexArray, ib);
            d->glElementBuffer = ib;
        }
        const bool wide = state_.indices->format == D3DFMT_INDEX32;
        gl.DrawElementsBaseVertex(PrimitiveMode(type), n, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(uintptr_t(startIndex) * (wide ? 4 : 2)), base);
    } else {
        gl.DrawArrays(PrimitiveMode(type), GLint(start), n);
    }
    CheckGL("DrawPrimitive", drawFbo_);
    dirty_ &= ~(kDirtyVertexInput | kDirtyIndices);
    FlushWhenDue();
    return D3D_OK;
}

void GLDevice::FlushWhenDue()
{
    if (!flushWhileDrawing_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush_ >= kFlushInterval) {
        PaceFlushes();
        gl.Flush();
        lastFlush_ = now;
        ++flushesWhileDrawing_;
    }
}

void GLDevice::PaceFlushes()
{
    if (GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        flushFences_.push_back(fence);
    while (flushFences_.size() > kFlushesAhead) {
        gl.ClientWaitSync(flushFences_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, 5'000'000'000ull);
        gl.DeleteSync(flushFences_.front());
        flushFences_.pop_front();
    }
}

void GLDevice::ForgetFlushFences()
{
    for (GLsync fence : flushFences_)
        gl.DeleteSync(fence);
    flushFences_.clear();
}

HRESULT GLDevice::DoDrawUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride, const void* indices,
    D3DFORMAT indexFormat, UINT minIndex, UINT numVertices)
{
    if (!PrepareDraw(type))
        return D3DERR_INVALIDCALL;
    VertexDeclaration* d = state_.declaration;
    if (d->streamMask & ~1u)
        return D3DERR_INVALIDCALL; // user pointers feed stream 0 only
    const GLsizei n = GLsizei(VertexCountFor(type, count));
    const size_t vertexBytes = size_t(indices ? minIndex + numVertices : UINT(n)) * stride;
    // The vertices start a whole number of strides into the ring: stream 0
    // stays bound at the ring's start and the draw names its first vertex.
    // Moving the binding with every draw would have drivers treat the vertex
    // array as changing all the time (Mesa then lays its attributes out anew
    // after a few draws and builds another vertex stage for that layout).
    const GLsizeiptr align = stride ? GLsizeiptr(stride) : 16;
    const GLintptr voff = vertices_.Alloc(GLsizeiptr(vertexBytes), align);
    if (voff < 0)
        return D3DERR_INVALIDCALL;
    std::memcpy(vertices_.At(voff), vertices, vertexBytes);
    const GLintptr bindOffset = stride ? 0 : voff;
    const GLint firstVertex = stride ? GLint(voff / GLintptr(stride)) : 0;
    if (!d->glVertexArray) {
        // Build the attribute formats once (no streams are needed for that).
        const uint32_t mask = d->streamMask;
        d->streamMask = 0;
        BindStreams();
        d->streamMask = mask;
    }
    if (boundVao_ != d || !filterStates_) {
        gl.BindVertexArray(d->glVertexArray);
        boundVao_ = d;
    }
    if (d->glStreamBuffer[0] != vertices_.buffer() || d->glStreamOffset[0] != UINT(bindOffset)
        || d->glStreamStride[0] != stride || !filterStates_) {
        gl.VertexArrayVertexBuffer(d->glVertexArray, 0, vertices_.buffer(), bindOffset, GLsizei(stride));
        d->glStreamBuffer[0] = vertices_.buffer();
        d->glStreamOffset[0] = UINT(bindOffset);
        d->glStreamStride[0] = stride;
    }
    if (indices) {
        const size_t isize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
        const GLintptr ioff = indices_.Alloc(GLsizeiptr(size_t(n) * isize), 4);
        if (ioff < 0)
            return D3DERR_INVALIDCALL;
        std::memcpy(indices_.At(ioff), indices, size_t(n) * isize);
        if (d->glElementBuffer != indices_.buffer() || !filterStates_) {
            gl.VertexArrayElementBuffer(d->glVertexArray, indices_.buffer());
            d->glElementBuffer = indices_.buffer();
        }
        gl.DrawElementsBaseVertex(PrimitiveMode(type), n, isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(uintptr_t(ioff)), firstVertex);
    } else {
        gl.DrawArrays(PrimitiveMode(type), firstVertex, n);
    }
    CheckGL("DrawPrimitiveUP", drawFbo_);
    FlushWhenDue();
    return D3D_OK;
}

} // namespace platform::d3d9

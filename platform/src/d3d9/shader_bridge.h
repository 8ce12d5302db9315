// The seam between the device and the shader translator (byte code to
// GLSL). The device stores every shader's byte code and asks this function
// for GLSL.
//
// Conventions the translated GLSL follows (version 450 core), so that any
// vertex stage (translated or the generated fixed-function one) links with
// any pixel stage:
// - vertex inputs at the locations of AttributeLocation(usage, index);
// - float constants in `uniform vec4 aerolume_vc[256]` (vertex) and
//   `uniform vec4 aerolume_pc[224]` (pixel), as raw rows: never transposed;
//   integer and boolean constants in `aerolume_vi[16]` / `aerolume_pi[16]`
//   (ivec4) and `aerolume_vb[16]` / `aerolume_pb[16]` (bool);
// - pixel samplers `s0` .. `s15` on texture units 0 .. 15 (vertex samplers
//   on 16 ..), bound by `layout(binding = n)`;
// - the vertex shader ends with `gl_Position.xy += T_posFixup.xy * gl_Position.w;`,
//   the fixed-function path's own half-pixel uniform;
// - vertex outputs and pixel inputs are named by register: `aerolume_color0`,
//   `aerolume_color1` (vec4), `aerolume_texcoord0` .. `aerolume_texcoord7`
//   (vec4), `aerolume_fog` (float) - the names the fixed-function stages
//   use too (texcoord i is the coordinate of stage i); every vertex shader
//   writes texcoords 0 .. 7, a version 3 one also those of 8 .. 15 that it
//   outputs (`aerolume_texcoord8` .. `aerolume_texcoord15`, which only a
//   version 3 pixel shader reads: 16 texture coordinates between version 3
//   stages); a pixel shader declares only the inputs it reads;
// - the pixel shader's colour passes through `vec4 aerolume_post(vec4)`,
//   which it declares and the device defines (PixelPostlude): the fog of
//   shader models 1 and 2 and the alpha test stay device state;
// - ps 1.x samplers take their type from the macro AEROLUME_KIND_<unit>
//   (2: 2-D, 3: cube), which the device defines after the #version line
//   from the texture bound there; without it the instruction's own kind;
//   for ps_1_1 to ps_1_3 `tex` also divides by the component
//   AEROLUME_PROJ_<unit> (1: y, 2: z, 3: w) when the device defines it
//   (D3DTTFF_PROJECTED);
// - the ps 1.x texture-address instructions read the bump environment
//   stage states from `uniform vec4 S_bumpMatrix[8]` (00, 01, 10, 11) and
//   `S_bumpLuminance[8]` (scale, offset), the fixed-function uniforms.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::d3d9 {

enum class ShaderStage { Vertex, Pixel };

// The range of ps 1.x registers (D3DCAPS9::PixelShader1xMaxValue): results
// are clamped to [-value, value].
constexpr float kPixelShader1xMaxValue = 8.0f;

// What one run of a shader executes at most (D3DCAPS9::MaxVShaderInstructionsExecuted
// and MaxPShaderInstructionsExecuted): a loop of the GLSL the device runs
// leaves once the run has spent them, so that no draw runs loops beyond what
// straight code of the largest shader costs. The iteration count of rep and
// loop stops at kMaxLoopCount as Direct3D 9's does.
constexpr uint32_t kMaxInstructionsExecuted = 65535;
constexpr int kMaxLoopCount = 255;

// What the driver's compiler is given of one shader at most, in GLSL
// operations (GlslOperations), every call of its functions expanded into
// the caller as the compiler expands it. The compiler takes time by the
// operations it is given, however short their text (a matrix instruction is
// a dot product per row, each source modifier, saturation and relative read
// one or more operations more), and, where each instruction reads the result
// of the one before, by about the square of that chain: on the renderer that
// draws on the CPU a first draw takes about 2 s of processor time for 2,560
// in a vertex shader whose every `add` reads the one before (the dearest
// shape: 5,300 such took 42 s; chained `m4x4_sat` of negated absolute
// swizzled sources 1.1 s for 2,678, 9.9 s for 10,688), and about 2 s for
// 2,048 in a pixel shader (chained `add` or `m4x4_sat`). Instructions that
// do not read one another cost far less (32,768 operations of them took
// about 3 s). The shaders the program ships take at most about a hundred.
constexpr size_t kMaxVertexOperations = 2560;
constexpr size_t kMaxPixelOperations = 2048;
// What a read at an index computed while the shader runs weighs besides the
// operations of its index.
constexpr size_t kRelativeReadOperations = 8;

// The operations a line of GLSL asks of the compiler: its operators and
// calls (constructors among them), a remainder and the built-ins in the
// translator's table of weights (the series functions, those that expand,
// those the renderer that draws on the CPU computes at length) weighing what
// that renderer spends on them; names, numbers, swizzles, parentheses and
// indexing are none (the translator counts a relative read where it makes
// one).
size_t GlslOperations(std::string_view line);

struct ShaderTranslation {
    std::string glsl;
    DWORD version = 0; // the version token
    uint32_t samplerMask = 0; // samplers the shader reads
    uint8_t samplerKind[16] = {}; // 2: 2-D, 3: cube, 4: volume
    bool writesFog = false;
    bool writesPointSize = false;
    size_t operations = 0; // GLSL operations of the main program, every subroutine call expanded
};

// Translates byte code (`tokens` DWORDs up to and including the end token).
// On failure returns a failing HRESULT and says why in `error`, naming the
// instruction it could not translate.
HRESULT TranslateShader(
    ShaderStage stage, const DWORD* tokens, size_t count, ShaderTranslation* out, std::string* error);

// The definition of aerolume_post for a pixel shader of version `version`:
// fog of `fogKind` (0 none, 1 or 3 vertex, 2 table; `fogMode` D3DFOG_*, table fog
// from w when `fogUsesW`) and the alpha test `alphaFunc` (D3DCMP_*, 0 off).
std::string PixelPostlude(DWORD version, int fogKind, int fogMode, bool fogUsesW, int alphaFunc);

// The vertex attribute location of a declaration usage; -1 when the layer
// has no location for it.
int AttributeLocation(BYTE usage, BYTE usageIndex);

} // namespace platform::d3d9

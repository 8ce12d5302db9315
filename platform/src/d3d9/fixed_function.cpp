/*
 * Turns Direct3D 9 fixed-function state into GLSL source. BuildFixedFunctionKey boils the device
 * state and vertex layout down to a key that holds what changes the program text, and the vertex
 * and fragment generators then work from that key alone. Values that change without changing the
 * text, such as matrices, colours and light positions, are read from uniforms, whose names, shapes
 * and struct offsets come from one table. The two shaders meet through the aerolume_* varyings, so
 * both must be generated from the same key for their declarations to agree.
 */
#include "d3d9/fixed_function.h"

#include "d3d9/device_base.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace platform::d3d9 {

// Compares raw bytes, any padding included, so two keys match only if both were zeroed as a whole
// before being filled. The memset in BuildFixedFunctionKey sees to that.
bool FixedFunctionKey::operator==(const FixedFunctionKey& o) const
{
    return std::memcmp(this, &o, sizeof(*this)) == 0;
}

size_t FixedFunctionKey::Hash() const
{
    // Hashes the same bytes that operator== compares, so equal keys get equal hashes. Each byte is
    // xored in before the multiply, which makes its position count. A 32-bit size_t keeps the low
    // half of the result.
    const auto* p = reinterpret_cast<const uint8_t*>(this);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof(*this); ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return size_t(h);
}

namespace {

// Which material colour source applies: a vertex colour only when the vertex has it.
uint8_t Source(DWORD src, bool colorVertex, const VertexLayout& l)
{
    // With colour-per-vertex off, the material wins whatever the source state says. A source the
    // vertex lacks also ends at the material: COLOR2 on a layout with only colour 0 gives
    // D3DMCS_MATERIAL, not COLOR1.
    if (!colorVertex)
        return D3DMCS_MATERIAL;
    if (src == D3DMCS_COLOR1 && l.hasColor0)
        return D3DMCS_COLOR1;
    if (src == D3DMCS_COLOR2 && l.hasColor1)
        return D3DMCS_COLOR2;
    return D3DMCS_MATERIAL;
}

bool UsesTexture(const FixedFunctionKey::Stage& s)
{
    // The mask drops the complement and alpha-replicate bits, so a modified texture argument still
    // counts. All six arguments are checked even if the operation ignores some: SELECTARG2 with a
    // texture in colour argument 1 still reports a use.
    auto is = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    // These operations read the texture without naming it in an argument: the blends take its
    // alpha, and the bump ones take its channels to shift the next stage's lookup.
    if (s.colorOp == D3DTOP_BLENDTEXTUREALPHA || s.colorOp == D3DTOP_BLENDTEXTUREALPHAPM
        || s.alphaOp == D3DTOP_BLENDTEXTUREALPHA || s.alphaOp == D3DTOP_BLENDTEXTUREALPHAPM
        || s.colorOp == D3DTOP_BUMPENVMAP || s.colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
        return true;
    return is(s.colorArg1) || is(s.colorArg2) || is(s.colorArg0) || is(s.alphaArg1) || is(s.alphaArg2)
        || is(s.alphaArg0);
}

// The stage states that make a stage's texture coordinate.
void CoordinateStates(const DWORD* t, FixedFunctionKey::Stage* s)
{
    // The state packs two values: the vertex coordinate set in the low bits and the generation
    // mode in the high word. For example 0x20001 gives coordSet 1 and coordGen 2, the view-space
    // position.
    s->coordSet = uint8_t(t[D3DTSS_TEXCOORDINDEX] & 7);
    s->coordGen = uint8_t((t[D3DTSS_TEXCOORDINDEX] >> 16) & 7);
    if (s->coordGen > 3)
        s->coordGen = 0; // sphere maps are not reported in the caps
    const DWORD ttf = t[D3DTSS_TEXTURETRANSFORMFLAGS];
    // The low three bits are the component count and the projected flag is a separate bit.
    // D3DTTFF_COUNT3 | D3DTTFF_PROJECTED gives transformCount 3 and projected set. A count above 4
    // becomes 0, which means no texture matrix.
    s->transformCount = uint8_t(ttf & 7) > 4 ? 0 : uint8_t(ttf & 7);
    s->projected = (ttf & D3DTTFF_PROJECTED) != 0;
}

// Whether an alpha test with this function passes a pixel of alpha `a`
// (0-255) against the reference `ref` (0-255).
bool AlphaTestPasses(uint8_t func, DWORD a, DWORD ref)
{
    // Must give the same answers as the GLSL conditions from Compare, because
    // BuildFixedFunctionKey uses this result to drop the shader's test. Unknown functions pass in
    // both.
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < ref;
    case D3DCMP_EQUAL:
        return a == ref;
    case D3DCMP_LESSEQUAL:
        return a <= ref;
    case D3DCMP_GREATER:
        return a > ref;
    case D3DCMP_NOTEQUAL:
        return a != ref;
    case D3DCMP_GREATEREQUAL:
        return a >= ref;
    default:
        return true;
    }
}

} // namespace

bool WritesTexCoord(const FixedFunctionKey& k, int i)
{
    // A pixel shader may read a coordinate whether or not the key knows of a texture, and its key
    // leaves textureKind at 0, so all its stages are written. Otherwise a stage without a texture
    // kind needs no varying, and the fragment shader declares none for it.
    return i < k.stageCount && (k.pixelShader || k.stages[i].textureKind);
}

void BuildFixedFunctionKey(const DeviceState& st, const VertexLayout& l, const uint8_t kinds[8], FixedFunctionKey* k)
{
    // Clears padding as well as fields, which the bytewise compare and hash depend on. It also
    // supplies meaningful zeros: the end of the light list, no fog, no alpha test, no texture.
    std::memset(k, 0, sizeof(*k));
    const DWORD* rs = st.renderStates;
    k->positionT = l.positionT;
    k->hasNormal = l.hasNormal;
    k->hasColor0 = l.hasColor0;
    k->hasColor1 = l.hasColor1;
    for (int i = 0; i < 8; ++i)
        k->texCoordSize[i] = (l.texCoordMask & (1u << i)) ? l.texCoordSize[i] : 0;
    // Pre-transformed vertices are never lit.
    k->lighting = rs[D3DRS_LIGHTING] && !l.positionT;
    // The lighting choices stay zero for unlit drawing, so changing them does not lead to another
    // program.
    if (k->lighting) {
        k->normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
        k->localViewer = rs[D3DRS_LOCALVIEWER] != 0;
        const bool cv = rs[D3DRS_COLORVERTEX] != 0;
        k->diffuseSource = Source(rs[D3DRS_DIFFUSEMATERIALSOURCE], cv, l);
        k->ambientSource = Source(rs[D3DRS_AMBIENTMATERIALSOURCE], cv, l);
        k->specularSource = Source(rs[D3DRS_SPECULARMATERIALSOURCE], cv, l);
        k->emissiveSource = Source(rs[D3DRS_EMISSIVEMATERIALSOURCE], cv, l);
        // Enabled lights are packed to the front, at most eight, in the container's order. If only
        // lights 2 and 5 are on, they take slots 0 and 1. The shader indexes the S_light* arrays
        // by slot, so the uniform values must be packed in this same order.
        int n = 0;
        for (const auto& [index, slot] : st.lights)
            if (slot.enabled && n < 8)
                k->lightTypes[n++] = uint8_t(slot.light.Type);
    }
    k->specularEnable = rs[D3DRS_SPECULARENABLE] != 0;
    if (rs[D3DRS_FOGENABLE]) {
        // Table fog takes precedence over vertex fog. The kinds are 1 for a factor computed per
        // vertex, 2 for one computed per pixel, and 3 for one supplied with the vertex; 0 is no
        // fog.
        const DWORD table = rs[D3DRS_FOGTABLEMODE], vertex = rs[D3DRS_FOGVERTEXMODE];
        if (table != D3DFOG_NONE && table <= D3DFOG_LINEAR) {
            k->fogKind = 2;
            k->fogMode = uint8_t(table);
            // Eye-relative depth when the projection is perspective (a "w-friendly" one).
            k->fogUsesW = !l.positionT && st.transforms[D3DTS_PROJECTION]._34 != 0.0f;
            if (l.positionT)
                k->fogUsesW = 0;
        } else if (vertex != D3DFOG_NONE && vertex <= D3DFOG_LINEAR && !l.positionT) {
            // Pre-transformed vertices do not get here: they have no view-space position to
            // measure from, so without table fog they use the supplied factor.
            k->fogKind = 1;
            k->fogMode = uint8_t(vertex);
            k->rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
        } else {
            // The fog factor comes with the vertex, in the specular alpha.
            k->fogKind = 3;
        }
    }
    // Every plane's distance is written whenever one is on, and GL clips by
    // those enabled: the mask is no part of the program (64 masks linked
    // every other combination of states 64 times).
    if (!l.positionT)
        k->clipPlanes = rs[D3DRS_CLIPPLANEENABLE] & 0x3F ? 0x3F : 0;
    k->flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // Zero stands for no test, so ALWAYS is left out and shares a program with a disabled test. An
    // out-of-range function becomes ALWAYS, whose generated condition is always true.
    if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
        k->alphaFunc = uint8_t(rs[D3DRS_ALPHAFUNC] >= D3DCMP_NEVER && rs[D3DRS_ALPHAFUNC] <= D3DCMP_ALWAYS
                ? rs[D3DRS_ALPHAFUNC]
                : DWORD(D3DCMP_ALWAYS));
    // Tells the vertex shader whether anything reads the lit specular colour, so that it can skip
    // the highlight sums. A stage argument that names specular sets it further down, even when the
    // final specular add is off.
    k->specularSeen = k->lighting && k->specularEnable;
    if (st.pixelShader) {
        k->pixelShader = 1;
        // What the pixel shader reads is not looked at here, so lit specular is kept whenever
        // there is lighting, and all eight coordinates are described.
        k->specularSeen = k->lighting;
        k->stageCount = 8;
        for (int i = 0; i < 8; ++i)
            CoordinateStates(st.stageStates[i], &k->stages[i]);
        // The combiner states stay out of the key, so changing them under a pixel shader does not
        // make a new vertex program. Leaving here also skips the texture factor shortcut, which
        // reasons from those states.
        return;
    }
    for (int i = 0; i < 8; ++i) {
        const DWORD* t = st.stageStates[i];
        // The first disabled or invalid colour operation ends the cascade. With MODULATE, DISABLE,
        // ADD in stages 0 to 2, stageCount is 1 and stage 2 stays zero, so its leftover settings
        // cannot split the key.
        if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] > D3DTOP_LERP || t[D3DTSS_COLOROP] == 0)
            break;
        FixedFunctionKey::Stage& s = k->stages[i];
        s.colorOp = uint8_t(t[D3DTSS_COLOROP]);
        s.colorArg0 = uint8_t(t[D3DTSS_COLORARG0]);
        s.colorArg1 = uint8_t(t[D3DTSS_COLORARG1]);
        s.colorArg2 = uint8_t(t[D3DTSS_COLORARG2]);
        // An unknown alpha operation is treated as disabled, which makes the stage keep the alpha
        // of current.
        s.alphaOp = uint8_t(t[D3DTSS_ALPHAOP] <= D3DTOP_LERP ? t[D3DTSS_ALPHAOP] : DWORD(D3DTOP_DISABLE));
        s.alphaArg0 = uint8_t(t[D3DTSS_ALPHAARG0]);
        s.alphaArg1 = uint8_t(t[D3DTSS_ALPHAARG1]);
        s.alphaArg2 = uint8_t(t[D3DTSS_ALPHAARG2]);
        s.resultTemp = (t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        const bool bumpBefore = i > 0
            && (k->stages[i - 1].colorOp == D3DTOP_BUMPENVMAP
                || k->stages[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE);
        // A stage that does not use its texture keeps kind 0, so whatever is bound there does not
        // affect the key. A stage right after a bump stage gets its kind and coordinates even if
        // none of its arguments names the texture.
        if (UsesTexture(s) || bumpBefore) {
            s.textureKind = kinds[i];
            CoordinateStates(t, &s);
        }
        k->stageCount = uint8_t(i + 1);
        const auto specular = [](uint8_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_SPECULAR; };
        if (k->lighting
            && (specular(s.colorArg0) || specular(s.colorArg1) || specular(s.colorArg2) || specular(s.alphaArg0)
                || specular(s.alphaArg1) || specular(s.alphaArg2)))
            k->specularSeen = 1;
    }
    // An alpha test of the texture factor's alpha alone has the same answer
    // for every pixel: when it passes, there is no test (a pixel stage that
    // may discard makes the rasterizer run it before the depth and stencil
    // writes of every pixel, a stencil pass's in particular).
    if (k->alphaFunc && k->stageCount == 1 && !k->stages[0].resultTemp) {
        // The arguments are compared unmasked, so a complemented factor does not qualify. With
        // factor 0x80FFFFFF, GREATER and reference 0x40, 128 > 64 passes and the test is dropped.
        // A failing test has to stay, since the discard is what removes the pixels. The factor and
        // reference thus affect the key here, so a change to either can call for a rebuilt key.
        const FixedFunctionKey::Stage& s = k->stages[0];
        const bool factorAlpha = (s.alphaOp == D3DTOP_SELECTARG1 && s.alphaArg1 == D3DTA_TFACTOR)
            || (s.alphaOp == D3DTOP_SELECTARG2 && s.alphaArg2 == D3DTA_TFACTOR);
        if (factorAlpha
            && AlphaTestPasses(k->alphaFunc, (rs[D3DRS_TEXTUREFACTOR] >> 24) & 0xFF, rs[D3DRS_ALPHAREF] & 0xFF))
            k->alphaFunc = 0;
    }
}

// ---- GLSL ----

std::string FixedFunctionUniformBlocks()
{
    // Default-block uniforms: matrices are set transposed, so in GLSL they
    // are Direct3D's row-vector matrices and `v * M` applies them.
    std::string d;
    // Both shaders get this same list, so a uniform has one type wherever it appears. An entry
    // with a count of 8 and the matrix flag becomes "uniform mat4 S_texMatrix[8];", while a count
    // of 1 is written without brackets.
    for (const FixedUniform& u : FixedFunctionUniforms())
        d += std::string("uniform ") + (u.matrix ? "mat4 " : "vec4 ") + u.name
            + (u.count > 1 ? "[" + std::to_string(u.count) + "]" : "") + ";\n";
    return d;
}

// The table is built once, on the first call, and the returned reference stays valid for the rest
// of the program.
const std::vector<FixedUniform>& FixedFunctionUniforms()
{
// The uniform's name is made from the field's name, and the generators spell those names out in
// strings. Renaming a struct field therefore breaks the GLSL, not the C++ build. Offsets are in
// four-byte units: byte offset 64 becomes 16. The fourth value tells FixedTransforms entries from
// FixedState ones.
#define T_(field, m, n)                                                                                                \
    FixedUniform                                                                                                       \
    {                                                                                                                  \
        "T_" #field, m, n, true, offsetof(FixedTransforms, field) / 4                                                  \
    }
#define S_(field, m, n)                                                                                                \
    FixedUniform                                                                                                       \
    {                                                                                                                  \
        "S_" #field, m, n, false, offsetof(FixedState, field) / 4                                                      \
    }
    static const std::vector<FixedUniform> list = {
        T_(worldView, true, 1),
        T_(worldViewProj, true, 1),
        T_(normalMatrix, true, 1),
        T_(world, true, 1),
        T_(posFixup, false, 1),
        T_(viewportRHW, false, 1),
        T_(depthRHW, false, 1),
        S_(texMatrix, true, 8),
        S_(matDiffuse, false, 1),
        S_(matAmbient, false, 1),
        S_(matSpecular, false, 1),
        S_(matEmissive, false, 1),
        S_(matPower, false, 1),
        S_(globalAmbient, false, 1),
        S_(lightDiffuse, false, 8),
        S_(lightSpecular, false, 8),
        S_(lightAmbient, false, 8),
        S_(lightPosition, false, 8),
        S_(lightDirection, false, 8),
        S_(lightAtten, false, 8),
        S_(lightSpot, false, 8),
        S_(fogColor, false, 1),
        S_(fogParams, false, 1),
        S_(textureFactor, false, 1),
        S_(alphaRef, false, 1),
        S_(stageConstant, false, 8),
        S_(bumpMatrix, false, 8),
        S_(bumpLuminance, false, 8),
        S_(clipPlane, false, 6),
        S_(pointSize, false, 1),
    };
#undef T_
#undef S_
    return list;
}

namespace {

std::string N(int i)
{
    return std::to_string(i);
}

// Gives the share of the pixel's own colour that remains: 1 is no fog, 0 is full fog. S_fogParams
// holds start, end and density in x, y and z. Linear fog from 10 to 50 at distance 20 gives 30 /
// 40 = 0.75. The result is not clamped, so callers do that, and d must be a single term or
// bracketed because it is pasted in as is.
std::string FogFactor(int mode, const std::string& d)
{
    switch (mode) {
    case D3DFOG_LINEAR:
        return "((S_fogParams.y - " + d + ") / (S_fogParams.y - S_fogParams.x))";
    case D3DFOG_EXP:
        return "exp(-(S_fogParams.z * " + d + "))";
    case D3DFOG_EXP2:
        return "exp(-((S_fogParams.z * " + d + ") * (S_fogParams.z * " + d + ")))";
    default:
        return "1.0";
    }
}

bool StageSamples(const FixedFunctionKey& k, int i)
{
    // A kind alone is not enough: a stage that got one merely for following a bump stage, without
    // using its texture, is not sampled.
    const auto& s = k.stages[i];
    return s.textureKind != 0
        && (UsesTexture(s)
            || (i + 1 < k.stageCount && k.stages[i].colorOp >= D3DTOP_BUMPENVMAP
                && k.stages[i].colorOp <= D3DTOP_BUMPENVMAPLUMINANCE));
}

} // namespace

std::string FixedFunctionVertexShader(const FixedFunctionKey& k)
{
    std::string s = "#version 450 core\n";
    s += FixedFunctionUniformBlocks();
    // Attribute locations are fixed: 0 position, 3 normal, 5 and 6 colours, 7 to 14 texture
    // coordinates. The vertex array setup must use the same numbers. Optional inputs are declared
    // only when the layout has them, and later code tests the same flags before naming them.
    s += "layout(location = 0) in vec4 inPosition;\n";
    if (k.hasNormal)
        s += "layout(location = 3) in vec3 inNormal;\n";
    if (k.hasColor0)
        s += "layout(location = 5) in vec4 inColor0;\n";
    if (k.hasColor1)
        s += "layout(location = 6) in vec4 inColor1;\n";
    for (int i = 0; i < 8; ++i)
        if (k.texCoordSize[i])
            s += "layout(location = " + N(7 + i) + ") in vec4 inTex" + N(i) + ";\n";
    const std::string q = k.flatShade ? "flat " : "";
    s += q + "out vec4 aerolume_color0;\n" + q + "out vec4 aerolume_color1;\nout float aerolume_fog;\n";
    for (int i = 0; i < k.stageCount; ++i)
        if (WritesTexCoord(k, i))
            s += "out vec4 aerolume_texcoord" + N(i) + ";\n";
    if (k.clipPlanes)
        s += "out float gl_ClipDistance[6];\n";
    s += "void main() {\n";
    if (k.positionT) {
        // Screen-space vertices: x, y in pixels, z the depth, w holds 1/w.
        s += "    float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;\n";
        // Maps pixels to the -1 to 1 range and flips y, since Direct3D counts rows downwards. With
        // origin 0 and a scale of 2/640, x = 320 gives 320 * 2/640 - 1 = 0.
        s += "    vec2 ndc = vec2((inPosition.x - T_viewportRHW.x) * T_viewportRHW.z - 1.0,\n"
             "                    1.0 - (inPosition.y - T_viewportRHW.y) * T_viewportRHW.w);\n";
        s += "    float z = (inPosition.z - T_depthRHW.x) * T_depthRHW.y;\n";
        // Multiplying by w cancels the divide the GPU does later, so the vertex lands on its pixel
        // while varyings are still interpolated with perspective.
        s += "    gl_Position = vec4(ndc * w, z * w, w);\n";
        // There is no real view-space position for these vertices, so only the depth is filled in,
        // for code below that reads viewPos.
        s += "    vec4 viewPos = vec4(0.0, 0.0, w, 1.0);\n";
    } else {
        s += "    vec4 pos = vec4(inPosition.xyz, 1.0);\n";
        s += "    vec4 viewPos = pos * T_worldView;\n";
        s += "    gl_Position = pos * T_worldViewProj;\n";
        if (k.clipPlanes) {
            // The planes are tested against the world-space position, so S_clipPlane must hold
            // world-space planes. A negative distance is clipped.
            s += "    vec4 worldPos = pos * T_world;\n";
            for (int i = 0; i < 6; ++i)
                if (k.clipPlanes & (1 << i))
                    s += "    gl_ClipDistance[" + N(i) + "] = dot(worldPos, S_clipPlane[" + N(i) + "]);\n";
        }
    }
    // Scaled by w so that the shift is constant on screen after the divide: 0.001 at w = 10 adds
    // 0.01, which divides back to 0.001.
    s += "    gl_Position.xy += T_posFixup.xy * gl_Position.w;\n";
    // BuildFixedFunctionKey leaves points at zero, so a caller drawing points has to set it on the
    // finished key before looking up or generating a program.
    if (k.points)
        s += "    gl_PointSize = S_pointSize.x;\n";
    // A vertex without colours counts as white diffuse and black specular, so modulating with the
    // first or adding the second changes nothing.
    const std::string c0 = k.hasColor0 ? "inColor0" : "vec4(1.0)";
    const std::string c1 = k.hasColor1 ? "inColor1" : "vec4(0.0)";
    // Besides lighting, generated coordinates from the normal (1) or the reflection vector (3)
    // need it. The coordinate code below relies on this having declared the variable.
    const bool needNormal = k.lighting || [&] {
        for (int i = 0; i < k.stageCount; ++i)
            if (WritesTexCoord(k, i) && (k.stages[i].coordGen == 1 || k.stages[i].coordGen == 3))
                return true;
        return false;
    }();
    if (needNormal && !k.positionT) {
        // A missing normal becomes zero, which makes every diffuse and highlight term zero and
        // leaves ambient and emissive light. The length check on the next step keeps such a normal
        // from being normalized into undefined values.
        s += k.hasNormal ? "    vec3 normal = inNormal * mat3(T_normalMatrix);\n" : "    vec3 normal = vec3(0.0);\n";
        if (k.normalize)
            s += "    if (dot(normal, normal) > 0.0) normal = normalize(normal);\n";
    }
    if (k.lighting) {
        auto src = [&](uint8_t source, const char* material) -> std::string {
            if (source == D3DMCS_COLOR1)
                return c0;
            if (source == D3DMCS_COLOR2)
                return c1;
            return material;
        };
        s += "    vec4 mDiffuse = " + src(k.diffuseSource, "S_matDiffuse") + ";\n";
        s += "    vec4 mAmbient = " + src(k.ambientSource, "S_matAmbient") + ";\n";
        s += "    vec4 mSpecular = " + src(k.specularSource, "S_matSpecular") + ";\n";
        s += "    vec4 mEmissive = " + src(k.emissiveSource, "S_matEmissive") + ";\n";
        s += "    vec3 ambient = S_globalAmbient.rgb;\n    vec3 diffuse = vec3(0.0);\n    vec3 specular = vec3(0.0);\n";
        // Without a local viewer the eye direction is constant, towards the viewer along negative
        // z in Direct3D's view space. It is declared under the same flag as the highlight code
        // that uses it.
        if (k.specularSeen)
            s += k.localViewer ? "    vec3 toEye = -normalize(viewPos.xyz);\n"
                               : "    vec3 toEye = vec3(0.0, 0.0, -1.0);\n";
        // A zero type ends the list, which works because the key packs its lights without gaps.
        for (int i = 0; i < 8 && k.lightTypes[i]; ++i) {
            const std::string I = "[" + N(i) + "]";
            s += "    {\n";
            if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
                s += "        vec3 L = -S_lightDirection" + I + ".xyz;\n        float att = 1.0;\n";
            } else {
                // A vertex exactly at the light has no direction to it, so a fixed one is used
                // instead of dividing by zero.
                s += "        vec3 toLight = S_lightPosition" + I + ".xyz - viewPos.xyz;\n";
                s += "        float d = length(toLight);\n        vec3 L = d > 0.0 ? toLight / d : vec3(0.0, 0.0, "
                     "1.0);\n";
                // S_lightAtten holds the range in x and the constant, linear and quadratic factors
                // in y, z and w. With factors 1, 0 and 0.25 at distance 2, the result is 1 / (1 +
                // 1) = 0.5. The lower bound covers factors that add up to nothing.
                s += "        float att = d > S_lightAtten" + I + ".x ? 0.0 : 1.0 / max(S_lightAtten" + I
                    + ".y + S_lightAtten" + I + ".z * d + S_lightAtten" + I + ".w * d * d, 1e-6);\n";
                if (k.lightTypes[i] == D3DLIGHT_SPOT) {
                    // rho is the cosine of the angle off the spot's axis, so S_lightSpot.x and .y
                    // must be cosines too, of the inner and outer cone. With 0.9 and 0.5, a rho of
                    // 0.7 and a falloff of 1 give 0.2 / 0.4 = 0.5.
                    s += "        float rho = dot(-L, S_lightDirection" + I + ".xyz);\n";
                    s += "        float ct = S_lightSpot" + I + ".x, cp = S_lightSpot" + I + ".y;\n";
                    s += "        float spot = rho > ct ? 1.0 : (rho <= cp ? 0.0 : pow(clamp((rho - cp) / max(ct - cp, "
                         "1e-6), 0.0, 1.0), S_lightSpot"
                        + I + ".z));\n";
                    s += "        att *= spot;\n";
                }
            }
            s += "        float nl = max(dot(normal, L), 0.0);\n";
            s += "        ambient += att * S_lightAmbient" + I + ".rgb;\n";
            s += "        diffuse += att * nl * S_lightDiffuse" + I + ".rgb;\n";
            if (k.specularSeen) {
                // A face turned away from the light gets no highlight, even where the half vector
                // would give one. The power check avoids pow(0, 0), which GLSL leaves undefined.
                s += "        if (nl > 0.0 && S_matPower.x > 0.0) {\n";
                s += "            vec3 H = normalize(L + toEye);\n";
                s += "            specular += att * pow(max(dot(normal, H), 0.0), S_matPower.x) * S_lightSpecular" + I
                    + ".rgb;\n";
                s += "        }\n";
            }
            s += "    }\n";
        }
        // Lights affect colour but not opacity: alpha comes straight from the diffuse source.
        s += "    aerolume_color0 = vec4(clamp(mEmissive.rgb + mAmbient.rgb * ambient + mDiffuse.rgb * diffuse, 0.0, "
             "1.0), "
             "clamp(mDiffuse.a, 0.0, 1.0));\n";
        // Specular alpha is not lit either. The vertex's own value passes through, for stages that
        // read it as an argument.
        s += "    aerolume_color1 = vec4(clamp(mSpecular.rgb * specular, 0.0, 1.0), "
            + (k.hasColor1 ? std::string("inColor1.a") : std::string("0.0")) + ");\n";
    } else {
        s += "    aerolume_color0 = " + c0 + ";\n    aerolume_color1 = " + c1 + ";\n";
    }
    // Fog factor.
    switch (k.fogKind) {
    // For a view position of (3, 0, 4), range fog measures 5 and plain fog measures 4.
    case 1:
        s += "    float fogDist = " + std::string(k.rangeFog ? "length(viewPos.xyz)" : "abs(viewPos.z)") + ";\n";
        s += "    aerolume_fog = clamp(" + FogFactor(k.fogMode, "fogDist") + ", 0.0, 1.0);\n";
        break;
    case 3:
        s += k.hasColor1 ? "    aerolume_fog = inColor1.a;\n" : "    aerolume_fog = 1.0;\n";
        break;
    // Covers no fog and per-pixel fog. The varying is declared in both cases, so it still gets a
    // value.
    default:
        s += "    aerolume_fog = 1.0;\n";
        break;
    }
    // Texture coordinates per stage.
    for (int i = 0; i < k.stageCount; ++i) {
        const auto& st = k.stages[i];
        if (!WritesTexCoord(k, i))
            continue;
        std::string tc;
        switch (st.coordGen) {
        // Generation modes: 1 is the view-space normal, 2 the view-space position, 3 the
        // reflection vector. Pre-transformed vertices have no normal variable, so modes 1 and 3
        // fall back to a constant.
        case 1:
            tc = k.positionT ? "vec4(0.0, 0.0, 0.0, 1.0)" : "vec4(normal, 1.0)";
            break;
        case 2:
            tc = "vec4(viewPos.xyz, 1.0)";
            break;
        case 3:
            tc = k.positionT ? "vec4(0.0, 0.0, 0.0, 1.0)"
                             : "vec4(reflect("
                    + std::string(k.localViewer ? "normalize(viewPos.xyz)" : "vec3(0.0, 0.0, 1.0)") + ", normal), 1.0)";
            break;
        default: {
            // Missing components: the one after the last given is 1, the rest 0.
            switch (k.texCoordSize[st.coordSet]) {
            case 0:
                tc = "vec4(0.0, 0.0, 0.0, 1.0)";
                break;
            case 1:
                tc = "vec4(inTex" + N(st.coordSet) + ".x, 1.0, 0.0, 0.0)";
                break;
            // The 1 in the third place lets the third row of a texture matrix act as a translation
            // for two-component coordinates, since the vector multiplies from the left.
            case 2:
                tc = "vec4(inTex" + N(st.coordSet) + ".xy, 1.0, 0.0)";
                break;
            case 3:
                tc = "vec4(inTex" + N(st.coordSet) + ".xyz, 1.0)";
                break;
            default:
                tc = "inTex" + N(st.coordSet);
                break;
            }
        }
        }
        // The whole matrix is applied for any nonzero count. The count itself matters later, when
        // the fragment shader picks the divisor for projection.
        if (st.transformCount)
            tc = "(" + tc + " * S_texMatrix[" + N(i) + "])";
        s += "    aerolume_texcoord" + N(i) + " = " + tc + ";\n";
    }
    s += "}\n";
    return s;
}

namespace {

std::string Arg(const FixedFunctionKey& k, int stage, uint8_t a, bool alpha)
{
    std::string v;
    switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        v = "diffuse";
        break;
    case D3DTA_CURRENT:
        v = "current";
        break;
    case D3DTA_TEXTURE:
        // A stage with no texture reads as opaque white, and no texN variable exists for it.
        v = k.stages[stage].textureKind ? "tex" + N(stage) : "vec4(1.0)";
        break;
    case D3DTA_TFACTOR:
        v = "S_textureFactor";
        break;
    case D3DTA_SPECULAR:
        v = "specular";
        break;
    case D3DTA_TEMP:
        v = "temp";
        break;
    case D3DTA_CONSTANT:
        v = "S_stageConstant[" + N(stage) + "]";
        break;
    default:
        v = "vec4(1.0)";
        break;
    }
    // Replication comes before the complement, so both flags together give one minus alpha in all
    // channels. It is skipped for alpha because the final ".a" picks the same value. Stage 0's
    // texture with the complement flag gives "(vec4(1.0) - tex0).rgb".
    if ((a & D3DTA_ALPHAREPLICATE) && !alpha)
        v = v + ".aaaa";
    if (a & D3DTA_COMPLEMENT)
        v = "(vec4(1.0) - " + v + ")";
    return alpha ? v + ".a" : v + ".rgb";
}

std::string Op(const FixedFunctionKey& k, int stage, uint8_t op, uint8_t a0, uint8_t a1, uint8_t a2, bool alpha)
{
    // Arg returns a single term with a swizzle, so the pieces below can be joined by operators
    // without extra brackets. The finished expression may leave the 0 to 1 range; the caller
    // clamps it.
    const std::string x0 = Arg(k, stage, a0, alpha), x1 = Arg(k, stage, a1, alpha), x2 = Arg(k, stage, a2, alpha);
    const std::string T = alpha ? "float" : "vec3";
    const std::string one = alpha ? "1.0" : "vec3(1.0)";
    const std::string half = alpha ? "0.5" : "vec3(0.5)";
    const std::string texA = k.stages[stage].textureKind ? "tex" + N(stage) + ".a" : "1.0";
    const std::string a1a = Arg(k, stage, uint8_t(a1 & ~D3DTA_ALPHAREPLICATE), true);
    switch (op) {
    case D3DTOP_SELECTARG1:
        return x1;
    case D3DTOP_SELECTARG2:
        return x2;
    case D3DTOP_MODULATE:
        return x1 + " * " + x2;
    case D3DTOP_MODULATE2X:
        return "2.0 * " + x1 + " * " + x2;
    case D3DTOP_MODULATE4X:
        return "4.0 * " + x1 + " * " + x2;
    case D3DTOP_ADD:
        return x1 + " + " + x2;
    // Shifts the sum by a half so that 0.5 is neutral: 0.75 + 0.5 - 0.5 stays 0.75.
    case D3DTOP_ADDSIGNED:
        return x1 + " + " + x2 + " - " + half;
    case D3DTOP_ADDSIGNED2X:
        return "2.0 * (" + x1 + " + " + x2 + " - " + half + ")";
    case D3DTOP_SUBTRACT:
        return x1 + " - " + x2;
    case D3DTOP_ADDSMOOTH:
        return x1 + " + " + x2 + " - " + x1 + " * " + x2;
    // In the blends the alpha is the weight of argument 1: at 1 the result is argument 1, at 0 it
    // is argument 2.
    case D3DTOP_BLENDDIFFUSEALPHA:
        return "mix(" + x2 + ", " + x1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
        return "mix(" + x2 + ", " + x1 + ", " + texA + ")";
    case D3DTOP_BLENDFACTORALPHA:
        return "mix(" + x2 + ", " + x1 + ", S_textureFactor.a)";
    // Argument 1 is taken as already multiplied by its alpha, so only argument 2 is scaled.
    case D3DTOP_BLENDTEXTUREALPHAPM:
        return x1 + " + " + x2 + " * (1.0 - " + texA + ")";
    case D3DTOP_BLENDCURRENTALPHA:
        return "mix(" + x2 + ", " + x1 + ", current.a)";
    case D3DTOP_PREMODULATE:
        return x1;
    // This and the next three mix an argument's colour with its own alpha, which makes sense for
    // colour only. As alpha operations they return argument 1.
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
        return alpha ? x1 : x1 + " + " + a1a + " * " + x2;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
        return alpha ? x1 : x1 + " * " + x2 + " + " + a1a;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return alpha ? x1 : "(1.0 - " + a1a + ") * " + x2 + " + " + x1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return alpha ? x1 : "(" + one + " - " + x1 + ") * " + x2 + " + " + a1a;
    case D3DTOP_DOTPRODUCT3: {
        const std::string c1 = Arg(k, stage, a1, false), c2 = Arg(k, stage, a2, false);
        // Colours store vectors shifted into 0 to 1, so they are expanded back to -1 to 1 first.
        // (0.5, 0.5, 1) with itself becomes (0, 0, 1) squared, which is 1. The colour arguments
        // are fetched afresh because x1 and x2 are single floats in the alpha case.
        const std::string d = "clamp(dot((" + c1 + " - vec3(0.5)) * 2.0, (" + c2 + " - vec3(0.5)) * 2.0), 0.0, 1.0)";
        return alpha ? d : T + "(" + d + ")";
    }
    case D3DTOP_MULTIPLYADD:
        return x0 + " + " + x1 + " * " + x2;
    case D3DTOP_LERP:
        // Argument 0 is the weight of argument 1.
        return "mix(" + x2 + ", " + x1 + ", " + x0 + ")";
    // Bump stages leave the colour alone; their work is done on the next stage's texture
    // coordinates in FixedFunctionFragmentShader.
    case D3DTOP_BUMPENVMAP:
    case D3DTOP_BUMPENVMAPLUMINANCE:
    default:
        return alpha ? "current.a" : "current.rgb";
    }
}

// The returned text refers to the shader variables a and r, which must be in scope and on the same
// 0 to 255 scale.
const char* Compare(uint8_t f)
{
    switch (f) {
    case D3DCMP_NEVER:
        return "false";
    case D3DCMP_LESS:
        return "a < r";
    case D3DCMP_EQUAL:
        return "a == r";
    case D3DCMP_LESSEQUAL:
        return "a <= r";
    case D3DCMP_GREATER:
        return "a > r";
    case D3DCMP_NOTEQUAL:
        return "a != r";
    case D3DCMP_GREATEREQUAL:
        return "a >= r";
    default:
        return "true";
    }
}

} // namespace

std::string FixedFunctionFragmentShader(const FixedFunctionKey& k)
{
    std::string s = "#version 450 core\n";
    s += FixedFunctionUniformBlocks();
    const std::string q = k.flatShade ? "flat " : "";
    s += q + "in vec4 aerolume_color0;\n" + q + "in vec4 aerolume_color1;\nin float aerolume_fog;\n";
    for (int i = 0; i < k.stageCount; ++i) {
        const auto& st = k.stages[i];
        // Without a pixel shader this is the same condition as WritesTexCoord, so each input here
        // has a matching vertex output.
        if (!st.textureKind)
            continue;
        s += "in vec4 aerolume_texcoord" + N(i) + ";\n";
        // The sampler binding equals the stage number, so textures must be bound to the same
        // units. Kind 3 is a cube map; other nonzero kinds are sampled as 2D.
        s += "layout(binding = " + N(i) + ") uniform " + (st.textureKind == 3 ? "samplerCube" : "sampler2D") + " s"
            + N(i) + ";\n";
    }
    s += "layout(location = 0) out vec4 outColor;\n";
    s += "void main() {\n";
    s += "    vec4 diffuse = aerolume_color0;\n    vec4 specular = aerolume_color1;\n";
    // The first stage sees the vertex diffuse as current, and with no stages at all it becomes the
    // output.
    s += "    vec4 current = diffuse;\n    vec4 temp = vec4(0.0);\n";
    for (int i = 0; i < k.stageCount; ++i) {
        const auto& st = k.stages[i];
        const std::string I = N(i);
        if (st.textureKind && StageSamples(k, i)) {
            std::string tc = "aerolume_texcoord" + I;
            if (st.textureKind == 3) {
                s += "    vec4 tex" + I + " = texture(s" + I + ", " + tc + ".xyz);\n";
            } else {
                s += "    vec2 uv" + I + " = " + tc + ".xy";
                // Divides by the last component the transform produced: with a count of 3 that is
                // index 2, so (4, 2, 2) looks up (2, 1). A count below 2 does no divide.
                if (st.projected && st.transformCount >= 2)
                    s += " / " + tc + "[" + N(st.transformCount - 1) + "]";
                s += ";\n";
                if (i > 0
                    && (k.stages[i - 1].colorOp == D3DTOP_BUMPENVMAP
                        || k.stages[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
                    && k.stages[i - 1].textureKind) {
                    // The previous texture's red and green go through a 2x2 matrix to shift this
                    // lookup. With red 0.5, green 0.25 and matrix (0.1, 0, 0, 0.2), u and v each
                    // move by 0.05. Stages are emitted in order, so that texture variable already
                    // exists.
                    const std::string P = N(i - 1);
                    s += "    uv" + I + " += vec2(tex" + P + ".r * S_bumpMatrix[" + P + "].x + tex" + P
                        + ".g * S_bumpMatrix[" + P + "].z, tex" + P + ".r * S_bumpMatrix[" + P + "].y + tex" + P
                        + ".g * S_bumpMatrix[" + P + "].w);\n";
                }
                s += "    vec4 tex" + I + " = texture(s" + I + ", uv" + I + ");\n";
                if (i > 0 && k.stages[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE && k.stages[i - 1].textureKind) {
                    const std::string P = N(i - 1);
                    // Blue is scaled and offset into a brightness for this texture's colour, with
                    // alpha left alone. Blue 0.5, scale 1 and offset 0.25 give 0.75.
                    s += "    tex" + I + ".rgb *= clamp(tex" + P + ".b * S_bumpLuminance[" + P
                        + "].x + S_bumpLuminance[" + P + "].y, 0.0, 1.0);\n";
                }
            }
        } else if (st.textureKind) {
            s += "    vec4 tex" + I + " = vec4(1.0);\n";
        }
        const std::string dest = st.resultTemp ? "temp" : "current";
        // The block scope lets each stage reuse the names c and a. Both are computed before the
        // destination is written, so the alpha expression still reads the old current.
        s += "    {\n";
        s += "        vec3 c = " + Op(k, i, st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2, false) + ";\n";
        // A dot product puts its result in alpha too, so the stage's alpha operation is not used.
        if (st.colorOp == D3DTOP_DOTPRODUCT3)
            s += "        float a = c.r;\n";
        else if (st.alphaOp == D3DTOP_DISABLE)
            s += "        float a = current.a;\n";
        else
            s += "        float a = " + Op(k, i, st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2, true) + ";\n";
        // Clamping after each stage matters: 0.8 + 0.5 must reach the next stage as 1.0, not 1.3.
        s += "        " + dest + " = clamp(vec4(c, a), 0.0, 1.0);\n";
        s += "    }\n";
    }
    // The result is always current, so a value left in temp counts only if a later stage read it.
    s += "    vec4 color = current;\n";
    if (k.specularEnable)
        s += "    color.rgb = clamp(color.rgb + specular.rgb, 0.0, 1.0);\n";
    if (k.fogKind == 2) {
        // gl_FragCoord.w holds the reciprocal of clip-space w, so inverting it gives the eye depth
        // of a perspective projection. Otherwise the window depth is used.
        const std::string d = k.fogUsesW ? "(1.0 / gl_FragCoord.w)" : "gl_FragCoord.z";
        s += "    float fog = clamp(" + FogFactor(k.fogMode, d) + ", 0.0, 1.0);\n";
        s += "    color.rgb = mix(S_fogColor.rgb, color.rgb, fog);\n";
    } else if (k.fogKind) {
        // Fog blends colour only, so the alpha test below sees the stages' alpha unchanged.
        s += "    color.rgb = mix(S_fogColor.rgb, color.rgb, clamp(aerolume_fog, 0.0, 1.0));\n";
    }
    if (k.alphaFunc) {
        // Alpha is rounded to a whole 0 to 255 step so that EQUAL and NOTEQUAL work: 0.5 becomes
        // floor(128.0) = 128. S_alphaRef.x must hold the reference on that scale, not as a
        // fraction.
        s += "    float a = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n    float r = S_alphaRef.x;\n";
        s += "    if (!(" + std::string(Compare(k.alphaFunc)) + ")) discard;\n";
    }
    s += "    outColor = color;\n}\n";
    return s;
}

} // namespace platform::d3d9

/*
 * Translates Direct3D 9 render and sampler states into OpenGL ones and sends GL the differences
 * from what it was last sent. RasterFromStates builds a complete RasterCache from the device state
 * and has CanonicalRaster fold equivalent states into one; ApplyRaster then compares it with
 * raster_, sends what differs and records it. Samplers take the same path from WantedSampler to
 * ApplySampler, with one record per texture unit, and need the sampler objects that Create makes
 * and binds first. ApplyDepthFunction is a shortcut for a change of the depth comparison alone,
 * working on the same raster_ record. The records hold only while GL's state changes through these
 * methods; with `filter` off they are not relied on and everything is sent again.
 * ReadPresentedState bypasses the records and asks GL itself.
 */
#include "d3d9/gl_state_cache.h"

#include "d3d9/device_base.h"

#include <algorithm>

namespace platform::d3d9 {

namespace {

// A value outside the list becomes GL_ONE. The two "both" factors set source and destination
// together, so BlendPair takes them out before calling this.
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
    // The second colour output of the fragment stage (dual-source blending).
    case D3DBLEND_SRCCOLOR2:
        return GL_SRC1_COLOR;
    case D3DBLEND_INVSRCCOLOR2:
        return GL_ONE_MINUS_SRC1_COLOR;
    default:
        return GL_ONE;
    }
}

// The "both" values are read from the source factor alone and decide the pair: with
// D3DBLEND_BOTHSRCALPHA as `src`, whatever `dst` holds is ignored.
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

// SUBTRACT is source minus destination and REVSUBTRACT destination minus source, in both APIs.
// D3DBLENDOP_ADD and unknown values take the default.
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

// Serves the depth test and both stencil faces. D3DCMP_ALWAYS and unknown values fall to
// GL_ALWAYS, the value CanonicalRaster looks for when it drops a test.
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

// The names cross over: Direct3D's plain INCR and DECR wrap, while GL's plain ones saturate. In an
// 8-bit stencil buffer holding 255, INCRSAT (GL_INCR) leaves 255 and INCR (GL_INCR_WRAP) gives 0.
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

// D3DTADDRESS_WRAP and unknown values repeat. WantedSampler compares the result with
// GL_CLAMP_TO_BORDER to decide whether the border colour matters.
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

// States that cannot change what a draw writes take one value each, so that
// equivalent Direct3D states reach GL as the same state: drivers that build
// code per state combination (llvmpipe's shader variants) then build one.
void CanonicalRaster(RasterCache* r, bool multisampled)
{
    // Fields that have no effect go back to these initial values, so that two states differing
    // only in such fields compare equal in ApplyRaster. The order of the steps below matters:
    // masking channels can make blending needless, and that is only seen afterwards.
    const RasterCache defaults;
    // A depth test that passes everything and writes nothing is no test.
    if (r->depthTest && r->depthFunc == GL_ALWAYS && !r->depthMask)
        r->depthTest = false;
    if (!r->depthTest) {
        // Without the test GL writes no depth either.
        r->depthFunc = defaults.depthFunc;
        // glClear obeys the depth mask too, so a depth clear after such a state needs the mask
        // turned on first.
        r->depthMask = false;
    }
    // Blending that keeps the destination (ZERO, ONE added, or subtracted
    // from it) writes nothing to those channels: they are masked instead, so
    // a depth or stencil pass drawn that way neither reads nor writes colour.
    if (r->blend) {
        // With ZERO and ONE, ADD gives src*0 + dst*1 and REVERSE_SUBTRACT dst*1 - src*0, both the
        // destination. SUBTRACT would give src*0 - dst*1, so it does not qualify.
        auto keeps = [](GLenum src, GLenum dst, GLenum eq) {
            return src == GL_ZERO && dst == GL_ONE && (eq == GL_FUNC_ADD || eq == GL_FUNC_REVERSE_SUBTRACT);
        };
        // Example: mask 0xF with ZERO, ONE, ADD for colour and ONE, ZERO, ADD for alpha. The mask
        // becomes 0x8, colour then copies alpha's factors, and the test below finds a
        // pass-through, so blending goes off and only alpha is written.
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
    // Must follow the masking above, which may just have cleared the last channel of the mask.
    if (passThrough || r->colorMask == 0)
        r->blend = false;
    // Tested again, since the step above may have turned blending off.
    if (r->blend) {
        // MIN and MAX take no factors.
        if (r->eqRGB == GL_MIN || r->eqRGB == GL_MAX)
            r->srcRGB = r->dstRGB = GL_ONE;
        if (r->eqA == GL_MIN || r->eqA == GL_MAX)
            r->srcA = r->dstA = GL_ONE;
        // BlendFactor yields only the two colour forms; the alpha forms are covered in case a
        // state comes to hold them. As long as one of the four factors is constant the blend
        // colour has to be kept.
        auto constant = [](GLenum f) {
            return f == GL_CONSTANT_COLOR || f == GL_ONE_MINUS_CONSTANT_COLOR || f == GL_CONSTANT_ALPHA
                || f == GL_ONE_MINUS_CONSTANT_ALPHA;
        };
        if (!constant(r->srcRGB) && !constant(r->dstRGB) && !constant(r->srcA) && !constant(r->dstA))
            r->blendColor = defaults.blendColor;
    } else {
        // With blending off GL reads none of these, so leftovers of an earlier blend must not make
        // two opaque states differ.
        r->srcRGB = defaults.srcRGB, r->dstRGB = defaults.dstRGB, r->srcA = defaults.srcA, r->dstA = defaults.dstA;
        r->eqRGB = defaults.eqRGB, r->eqA = defaults.eqA;
        r->blendColor = defaults.blendColor;
    }
    // A stencil test that passes everything and changes nothing is no test.
    auto keeps
        = [](GLenum fail, GLenum zfail, GLenum pass) { return fail == GL_KEEP && zfail == GL_KEEP && pass == GL_KEEP; };
    // Both faces have to pass everything, since one switch serves both. Changing nothing means
    // either a zero write mask or KEEP in all three operations of both faces.
    if (r->stencil && r->sFunc[0] == GL_ALWAYS && r->sFunc[1] == GL_ALWAYS
        && (r->sWriteMask == 0
            || (keeps(r->sFail[0], r->sZFail[0], r->sPass[0]) && keeps(r->sFail[1], r->sZFail[1], r->sPass[1]))))
        r->stencil = false;
    if (r->stencil) {
        // ALWAYS and NEVER decide without looking at the stored value, so the read mask counts
        // only when at least one face really compares.
        const bool compares = !(r->sFunc[0] == GL_ALWAYS || r->sFunc[0] == GL_NEVER)
            || !(r->sFunc[1] == GL_ALWAYS || r->sFunc[1] == GL_NEVER);
        if (!compares)
            r->sMask = defaults.sMask;
        // The reference value has two uses: the comparison, and what GL_REPLACE writes. It may be
        // reset only when neither face uses it either way.
        bool replaces = false;
        for (int f = 0; f < 2; ++f)
            replaces = replaces || r->sFail[f] == GL_REPLACE || r->sZFail[f] == GL_REPLACE || r->sPass[f] == GL_REPLACE;
        if (!compares && !replaces)
            r->sRef = defaults.sRef;
    } else {
        // A disabled test also writes no stencil, so the operations and masks are free to go back
        // to their initial values.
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

} // namespace

// Formats without an alpha channel of their own: the X formats, whose spare bits are not alpha,
// and the two that have colour bits only. RasterFromStates keeps alpha writes away from such
// targets.
bool NoAlphaFormat(D3DFORMAT f)
{
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_X4R4G4B4 || f == D3DFMT_X8B8G8R8
        || f == D3DFMT_R5G6B5 || f == D3DFMT_R8G8B8;
}

// Reads the whole raster state afresh from the device state and changes neither GL nor the cache;
// the result is meant for ApplyRaster. Render target 0 must be set, as its format and sample type
// are read without a check, while the depth-stencil surface may be null.
RasterCache RasterFromStates(const DeviceState& state)
{
    const DWORD* rs = state.renderStates;
    RasterCache want;
    Surface* ds = state.depthStencil;
    // Without a depth surface the test is off whatever D3DRS_ZENABLE says, and CanonicalRaster
    // then clears the depth writes as well.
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
        // Without separate alpha blending, alpha follows the colour factors and operation, already
        // translated above.
        want.srcA = want.srcRGB, want.dstA = want.dstRGB, want.eqA = want.eqRGB;
    }
    want.blendColor = rs[D3DRS_BLENDFACTOR];
    want.cull = rs[D3DRS_CULLMODE] != D3DCULL_NONE;
    // Clockwise faces are GL's front faces here (see gl_device.cpp).
    want.cullFace = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    // A depth format without stencil bits turns the test off, even if the application enabled it.
    const bool hasStencil = ds && ds->format->stencilBits;
    want.stencil = hasStencil && rs[D3DRS_STENCILENABLE];
    const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    // Index 0 is GL's front face, the clockwise one, and index 1 the back face. In one-sided mode
    // the back face copies the front one, so both windings behave alike.
    want.sFunc[0] = CompareFunc(rs[D3DRS_STENCILFUNC]);
    want.sFail[0] = StencilOp(rs[D3DRS_STENCILFAIL]);
    want.sZFail[0] = StencilOp(rs[D3DRS_STENCILZFAIL]);
    want.sPass[0] = StencilOp(rs[D3DRS_STENCILPASS]);
    want.sFunc[1] = twoSided ? CompareFunc(rs[D3DRS_CCW_STENCILFUNC]) : want.sFunc[0];
    want.sFail[1] = twoSided ? StencilOp(rs[D3DRS_CCW_STENCILFAIL]) : want.sFail[0];
    want.sZFail[1] = twoSided ? StencilOp(rs[D3DRS_CCW_STENCILZFAIL]) : want.sZFail[0];
    want.sPass[1] = twoSided ? StencilOp(rs[D3DRS_CCW_STENCILPASS]) : want.sPass[0];
    // Reference and masks are cut to 8 bits, so that values differing only in higher bits reach GL
    // as one state.
    want.sRef = GLint(rs[D3DRS_STENCILREF] & 0xFF);
    want.sMask = rs[D3DRS_STENCILMASK] & 0xFF;
    want.sWriteMask = rs[D3DRS_STENCILWRITEMASK] & 0xFF;
    // Bits 0 to 3 are red, green, blue and alpha, the order ApplyRaster unpacks them in.
    want.colorMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    if (NoAlphaFormat(state.renderTargets[0]->desc.Format))
        want.colorMask &= 0x7; // the alpha of an X format stays 1
    want.polygonMode = rs[D3DRS_FILLMODE] == D3DFILL_POINT ? GL_POINT
        : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME          ? GL_LINE
                                                           : GL_FILL;
    // These render states hold the bit pattern of a float in a DWORD; converting the number
    // instead would give a huge bias.
    const float bias = BitsToFloat(rs[D3DRS_DEPTHBIAS]);
    const float slope = BitsToFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // Direct3D's bias is a depth value, while GL counts in steps of the depth buffer, hence the
    // scaling by 2 to the depth bits: a bias of 0.001 is about 65.5 units at 16 bits and 16777.2
    // at 24. More bits count as 24, which also keeps the shift within an int.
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
            && (state.vertexShader || !(state.declaration && state.declaration->layout.positionT));
    // Canonicalising comes last, when every field is filled in, because it weighs fields against
    // each other.
    const bool multisampled = state.renderTargets[0]->desc.MultiSampleType != D3DMULTISAMPLE_NONE;
    CanonicalRaster(&want, multisampled);
    return want;
}

// `s` is one sampler's states, indexed by D3DSAMP_ values, `t` the texture bound there or null,
// and `maxAniso` the driver's limit. Settings that cannot affect the result stay at their
// defaults, so ApplySampler has fewer changes to send.
SamplerParams WantedSampler(const DWORD* s, const TextureCommon* t, float maxAniso)
{
    SamplerParams p;
    p.minLod = 0.0f;
    if (!t)
        return p; // an empty unit reads a constant
    // Seamless cube filtering (enabled for the context) takes no wrap modes;
    // 2-D textures have no third coordinate.
    if (t->faces() != 6) {
        p.wrap[0] = GLint(AddressMode(s[D3DSAMP_ADDRESSU]));
        p.wrap[1] = GLint(AddressMode(s[D3DSAMP_ADDRESSV]));
        // The border colour is taken only when an axis can show it; otherwise a change of
        // D3DSAMP_BORDERCOLOR would cost a GL call for nothing.
        if (p.wrap[0] == GL_CLAMP_TO_BORDER || p.wrap[1] == GL_CLAMP_TO_BORDER)
            ColorToFloats(s[D3DSAMP_BORDERCOLOR], p.border);
    }
    const DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER];
    // One level has nothing to choose between.
    const DWORD mip = t->levels > 1 ? s[D3DSAMP_MIPFILTER] : DWORD(D3DTEXF_NONE);
    // POINT and NONE mean nearest, and every other filter, anisotropic included, counts as linear
    // here.
    p.mag = mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR;
    const bool linearMin = !(min == D3DTEXF_POINT || min == D3DTEXF_NONE);
    // GL joins the filter within a level and the one between levels in one value: linear
    // minification with a POINT mip filter gives GL_LINEAR_MIPMAP_NEAREST. Without a mip filter
    // the value must be one without MIPMAP, so that only the base level is read.
    if (mip == D3DTEXF_NONE)
        p.min = linearMin ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT)
        p.min = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
        p.min = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    const bool aniso = min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC;
    // The application's setting is kept between 1 and the driver's limit: 0 becomes 1, and 16 with
    // a limit of 8 becomes 8.
    if (maxAniso > 1.0f && aniso)
        p.anisotropy = std::min(maxAniso, float(std::max<DWORD>(1, s[D3DSAMP_MAXANISOTROPY])));
    // The level of detail picks a level and chooses between the two
    // filters: with one level and one filter it decides nothing.
    if (mip != D3DTEXF_NONE || p.min != p.mag || p.anisotropy > 1.0f) {
        p.lodBias = BitsToFloat(s[D3DSAMP_MIPMAPLODBIAS]);
        // Despite its name D3DSAMP_MAXMIPLEVEL is the most detailed level allowed, and level 0 is
        // the largest, so it is GL's minimum: 2 keeps levels 0 and 1 from being used.
        p.minLod = float(s[D3DSAMP_MAXMIPLEVEL]);
    }
    return p;
}

// Each unit gets a sampler object that stays bound to it. A bound sampler object overrides the
// texture's own parameters, so ApplySampler only edits the objects and need not bind anything.
// Needs a current context.
void GLStateCache::Create()
{
    gl.CreateSamplers(kGLUnits, samplers_);
    for (int i = 0; i < kGLUnits; ++i)
        gl.BindSampler(GLuint(i), samplers_[i]);
}

void GLStateCache::Destroy()
{
    gl.DeleteSamplers(kGLUnits, samplers_);
}

// `want` should come from RasterFromStates. Related fields are compared in groups because one GL
// call sets them together. With `filter` off, or before the first call, every state is sent.
void GLStateCache::ApplyRaster(const RasterCache& want, bool filter)
{
    const bool f = filter && rasterValid_;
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
    // The reference and read mask are shared by the faces but sent with each face's function, so a
    // change of either has to reach both calls.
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
    // GL has a switch per polygon mode and obeys the one of the mode in use. Setting all three
    // keeps the bias working when the fill mode changes to lines or points.
    if (!f || c.offset != want.offset) {
        toggle(GL_POLYGON_OFFSET_FILL, want.offset);
        toggle(GL_POLYGON_OFFSET_LINE, want.offset);
        toggle(GL_POLYGON_OFFSET_POINT, want.offset);
    }
    if (!f || c.offsetFactor != want.offsetFactor || c.offsetUnits != want.offsetUnits)
        gl.PolygonOffset(want.offsetFactor, want.offsetUnits);
    if (!f || c.multisample != want.multisample)
        toggle(GL_MULTISAMPLE, want.multisample);
    // An all-ones mask excludes no sample, so the test is then switched off. Word 0 covers samples
    // 0 to 31, all that a DWORD can describe.
    if (!f || c.sampleMask != want.sampleMask) {
        toggle(GL_SAMPLE_MASK, want.sampleMask != 0xFFFFFFFF);
        gl.SampleMaski(0, want.sampleMask);
    }
    for (int i = 0; i < 6; ++i)
        if (!f || c.clip[i] != want.clip[i])
            toggle(GLenum(GL_CLIP_DISTANCE0 + i), want.clip[i]);
    // Recorded only after every comparison, as `c` refers to raster_ and still had to show the old
    // values.
    raster_ = want;
    rasterValid_ = true;
}

// Changes only the depth comparison, without building a whole RasterCache. True means GL now has
// it; false means nothing was sent and the state has to go through RasterFromStates and
// ApplyRaster, because the change may alter more than the function. Other states must be unchanged
// since the last ApplyRaster, as they are not looked at here.
bool GLStateCache::ApplyDepthFunction(const DeviceState& state, bool filter)
{
    const GLenum func = CompareFunc(state.renderStates[D3DRS_ZFUNC]);
    // A test that is off may come on, and one that always passes may go.
    if (!rasterValid_ || !raster_.depthTest || func == GL_ALWAYS)
        return false;
    if (raster_.depthFunc != func || !filter) {
        gl.DepthFunc(func);
        // The record has to follow, or the next ApplyRaster would compare with a function GL no
        // longer has.
        raster_.depthFunc = func;
    }
    return true;
}

// Brings the sampler object of unit `i`, which must be below kGLUnits, to `want`. `anisotropic`
// says whether the driver knows the anisotropy parameter; where it does not, setting it would
// raise a GL error, so it is left out.
void GLStateCache::ApplySampler(int i, const SamplerParams& want, bool filter, bool anisotropic)
{
    SamplerParams& have = appliedSampler_[i];
    // A unit whose contents are unknown is sent whole, since `have` then says nothing about GL.
    const bool all = !samplerKnown_[i] || !filter;
    if (!all && want == have)
        return;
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
    if (anisotropic && (all || want.anisotropy != have.anisotropy))
        gl.SamplerParameterf(smp, GL_TEXTURE_MAX_ANISOTROPY, want.anisotropy);
    if (all || want.lodBias != have.lodBias)
        gl.SamplerParameterf(smp, GL_TEXTURE_LOD_BIAS, want.lodBias);
    if (all || want.minLod != have.minLod)
        gl.SamplerParameterf(smp, GL_TEXTURE_MIN_LOD, want.minLod);
    have = want;
    samplerKnown_[i] = true;
}

// Clears only the flags; the old parameters stay in appliedSampler_ but are not trusted, so the
// next ApplySampler of each unit sends everything. For use when the sampler objects may have
// changed some other way.
void GLStateCache::ForgetSamplers()
{
    std::fill(std::begin(samplerKnown_), std::end(samplerKnown_), false);
}

// Describes GL's actual state as text, " name=value" after another, with a " | unitN" section for
// each texture unit. As it queries the driver, it can show where GL differs from what the cache
// recorded. The queries change no state; `maxAnisotropy` tells whether anisotropy can be asked
// for.
std::string ReadPresentedState(float maxAnisotropy)
{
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
    // GL returns the mask as a signed integer; without the cast a full mask would read as -1.
    add("sampleMaskValue", double(uint32_t(sampleMask)));
    GLboolean depthWrite = GL_FALSE, colour[4] = {};
    gl.GetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    gl.GetBooleanv(GL_COLOR_WRITEMASK, colour);
    add("depthWrite", depthWrite);
    // Packed as in RasterCache::colorMask, red in bit 0 to alpha in bit 3, so all channels on
    // reads 15.
    add("colourMask", colour[0] | colour[1] << 1 | colour[2] << 2 | colour[3] << 3);
    float blendColour[4] = {};
    gl.GetFloatv(GL_BLEND_COLOR, blendColour);
    for (float c : blendColour)
        add("blendColour", c);
    for (GLuint unit = 0; unit < GLuint(kGLUnits); ++unit) {
        GLint tex2D = 0, cube = 0, sampler = 0;
        // The indexed queries name the unit themselves, so the active texture unit need not be
        // switched and restored.
        gl.GetIntegeri_v(GL_TEXTURE_BINDING_2D, unit, &tex2D);
        gl.GetIntegeri_v(GL_TEXTURE_BINDING_CUBE_MAP, unit, &cube);
        gl.GetIntegeri_v(GL_SAMPLER_BINDING, unit, &sampler);
        out += " | unit" + std::to_string(unit);
        add("tex2D", tex2D);
        add("cube", cube);
        // Name 0 means no sampler object is bound, so there are no parameters to ask for and the
        // unit's entry ends with its textures.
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
        // Where anisotropy is not supported the query would be an error, and the value stays at 1,
        // meaning none.
        if (maxAnisotropy > 1.0f)
            gl.GetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_MAX_ANISOTROPY, &aniso);
        for (float b : border)
            add("border", b);
        add("lodBias", bias);
        add("minLod", minLod);
        add("anisotropy", aniso);
    }
    return out;
}

} // namespace platform::d3d9

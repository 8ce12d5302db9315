/*
 * Carries the API side of a Direct3D 9 device: it checks arguments, keeps bound objects and states
 * in state_, and passes valid work on to hooks such as DoDraw, DoClear and DoPresent. Setters
 * store their value and add bits to dirty_, which tell the drawing side what to refresh before the
 * next draw. Many calls are first written to log_ when the device has one. Initialise must succeed
 * before the device is used, because ResetState, Reset and Present take chains_[0] for granted;
 * coop_ then decides whether work is carried out, dropped or refused. The hooks at the end are the
 * plain memory versions, which work on the surfaces' CPU copies and accept draws without drawing.
 */
#include "d3d9/device_base.h"
#include "system/heap.h"

#include "d3d9/adapter.h"
#include "d3d9/fvf.h"
#include "user/sdl_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::d3d9 {

namespace {

// Render states are DWORDs, so a float state travels as its bit pattern: 1.0f is stored as
// 0x3F800000, not as 1. memcpy reads the bits without breaking the aliasing rules.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

D3DMATRIX Identity()
{
    D3DMATRIX m {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Rows of a times columns of b. Direct3D transforms row vectors, so a takes effect before b, which
// MultiplyTransform relies on. The result is built in a local, so a caller may store it over one
// of the inputs.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// Which dirty groups a render state touches.
uint32_t RenderStateDirty(DWORD s)
{
    // The result is a set of bits that SetRenderState ORs into dirty_. A state missing from its
    // group here would still be stored and returned, but a change to it would not reach the
    // drawing side.
    switch (s) {
    case D3DRS_ZFUNC:
        return kDirtyDepthFunc;
    case D3DRS_ZENABLE:
    case D3DRS_FILLMODE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_CULLMODE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_MULTISAMPLEMASK:
    case D3DRS_COLORWRITEENABLE:
    case D3DRS_BLENDOP:
    case D3DRS_SLOPESCALEDEPTHBIAS:
    case D3DRS_TWOSIDEDSTENCILMODE:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
    case D3DRS_CCW_STENCILFUNC:
    case D3DRS_BLENDFACTOR:
    case D3DRS_DEPTHBIAS:
    case D3DRS_SEPARATEALPHABLENDENABLE:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA:
        return kDirtyRaster;
    case D3DRS_SCISSORTESTENABLE:
        return kDirtyScissor;
    // The enable mask matters twice: to the program and to the raster state, so both groups are
    // marked.
    case D3DRS_CLIPPLANEENABLE:
        return kDirtyProgram | kDirtyRaster;
    // These states choose what the fixed-function program does as well as the values it reads, so
    // the program and its uniforms are both marked.
    case D3DRS_SHADEMODE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
        return kDirtyProgram | kDirtyFixedUniforms;
    case D3DRS_AMBIENT:
        return kDirtyLighting;
    // An alpha test of the texture factor's alpha is decided when the key is
    // made (see BuildFixedFunctionKey).
    case D3DRS_ALPHAREF:
    case D3DRS_TEXTUREFACTOR:
        return kDirtyProgram | kDirtyFixedUniforms;
    // These are plain numbers read by the program. Changing them leaves the choice of program
    // alone, so fog or point-size animation costs a uniform update and no program lookup.
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
        return kDirtyFixedUniforms;
    default:
        return 0; // kept and returned, no effect on drawing
    }
}

// Records the call (under `name`: a shared helper records its caller's name).
#define REC_AS(name, ...)                                                                                              \
    do {                                                                                                               \
        if (log_ && log_->enabled())                                                                                   \
            log_->Add(RecordedCall { name, { __VA_ARGS__ }, {} });                                                     \
    } while (0)
// Like REC_AS, but also copies `size` bytes behind `data` at the time of the call, since the
// application may reuse that memory afterwards. A null pointer gives an empty payload. The
// arguments sit inside the enabled() test, so they are not evaluated when nothing is recorded.
#define RECD_AS(name, data, size, ...)                                                                                 \
    do {                                                                                                               \
        if (log_ && log_->enabled()) {                                                                                 \
            const uint8_t* p_ = reinterpret_cast<const uint8_t*>(data);                                                \
            log_->Add(RecordedCall {                                                                                   \
                name, { __VA_ARGS__ }, p_ ? std::vector<uint8_t>(p_, p_ + (size)) : std::vector<uint8_t>() });         \
        }                                                                                                              \
    } while (0)
// __func__ is the name of the function the macro is expanded in, so this form belongs directly in
// the public method. The methods use it ahead of their argument checks, so a refused call is
// recorded too.
#define REC(...) REC_AS(__func__, __VA_ARGS__)
#define RECD(data, size, ...) RECD_AS(__func__, data, size, __VA_ARGS__)
#define A(x) RecordArg(x)

// Puts a counted reference into a slot and drops the one it held. Slots of state_ go through here,
// so a bound object stays alive while it is bound, even after the application has released it.
// Either side may be null.
template <class T> void Replace(T*& slot, T* value)
{
    // The new reference is taken before the old one is dropped. If value is already in the slot
    // and the slot holds the last reference, releasing first would destroy the object that is
    // about to be stored.
    if (value)
        value->AddRef();
    if (slot)
        slot->Release();
    slot = value;
}

// An unchecked downcast: it holds because surfaces handed to this device are expected to be
// Surface objects of this implementation. Null stays null, so callers test the result.
Surface* ToSurface(IDirect3DSurface9* s)
{
    return static_cast<Surface*>(s);
}

// Right and bottom are exclusive, as elsewhere in Direct3D: a 640x480 surface gives {0, 0, 640,
// 480}, which ValidRect accepts.
RECT FullRect(const Surface* s)
{
    return RECT { 0, 0, LONG(s->desc.Width), LONG(s->desc.Height) };
}

// The device's copy of a new object, by its kind.
HRESULT CreateStorage(DeviceBase* device, Surface* s)
{
    return device->CreateSurfaceStorage(s);
}
// HandOutNew calls CreateStorage with its own object type, and overload resolution picks the hook:
// Texture and CubeTexture both arrive here, VertexBuffer and IndexBuffer in the buffer version. A
// new resource class needs a base that matches exactly one of them.
HRESULT CreateStorage(DeviceBase* device, TextureCommon* t)
{
    return device->CreateTextureStorage(t);
}
HRESULT CreateStorage(DeviceBase* device, BufferCommon* b)
{
    return device->CreateBufferStorage(b);
}

// Copies a state to the caller (refused when the pointer is null).
template <class T> HRESULT CopyOut(const T& value, T* out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = value;
    return D3D_OK;
}

// Hands what a slot binds to the caller, with a reference (null when
// nothing is bound).
template <class T, class I> HRESULT GiveBound(T* bound, I** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = bound;
    if (bound)
        bound->AddRef();
    return D3D_OK;
}

// Hands a new object out, after giving it the device's copy when `stored`
// (the pools only the CPU reads have none); the object goes when that fails.
template <class T, class I> HRESULT HandOutNew(DeviceBase* device, T* object, bool stored, I** out)
{
    // The callers set *out to null beforehand, so when the storage fails the application sees a
    // null pointer together with the error code.
    if (stored) {
        const HRESULT hr = CreateStorage(device, object);
        if (FAILED(hr)) {
            object->Release();
            return hr;
        }
    }
    *out = object;
    // No AddRef: the reference the object was created with passes to the caller. That is also why
    // the single Release above is enough to get rid of an object that failed.
    return D3D_OK;
}

// A texture's level count: 0 asks for the whole chain, and so does
// AUTOGENMIPMAP (which allows no more than 1); false when not allowed.
bool ChooseLevels(UINT w, UINT h, DWORD usage, UINT* levels)
{
    // A 256x64 texture has a full chain of 9 levels (256 down to 1). A request of 0 becomes 9, 4
    // stays 4 and 10 is refused; with AUTOGENMIPMAP both 0 and 1 become 9, and 2 is refused.
    const UINT full = FullMipCount(w, h);
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && *levels > 1)
        return false;
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) || *levels == 0)
        *levels = full;
    return *levels <= full;
}

} // namespace

// Maps Direct3D's sampler numbers, which have a gap, onto a dense array index. 0 to 15 stay as
// they are; D3DDMAPSAMPLER (256) becomes 16 and the four vertex samplers (257 to 260) become 17 to
// 20. Everything else gives -1, which callers must test before indexing textures or samplerStates.
int SamplerSlot(DWORD s)
{
    if (s < 16)
        return int(s);
    if (s >= D3DDMAPSAMPLER && s <= D3DVERTEXTEXTURESAMPLER3)
        return int(16 + s - D3DDMAPSAMPLER);
    return -1;
}

// Writes Direct3D's initial values into *st. It does not touch references to bound objects, nor
// the viewport and scissor; ResetState releases the bindings before this call and sets the other
// two after it.
void SetDefaultStates(DeviceState* st, bool zEnable)
{
    DWORD* rs = st->renderStates;
    // Everything not named below starts as 0, which is FALSE for switches such as alpha blending,
    // fog, stencil and scissor test.
    std::fill(rs, rs + kMaxRenderStates, 0u);
    // Depth testing starts enabled just when there is an automatic depth buffer to test against;
    // ResetState passes that in.
    rs[D3DRS_ZENABLE] = zEnable ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_ALPHATESTENABLE] = FALSE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAREF] = 0;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGCOLOR] = 0;
    rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    rs[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs[D3DRS_FOGEND] = FloatBits(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_VERTEXBLEND] = D3DVBF_DISABLE;
    rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
    rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
    rs[D3DRS_POINTSCALE_B] = FloatBits(0.0f);
    rs[D3DRS_POINTSCALE_C] = FloatBits(0.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
    rs[D3DRS_DEBUGMONITORTOKEN] = 0xBAADCAFE;
    rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    // One bit per channel, so 0xF writes red, green, blue and alpha.
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_TWEENFACTOR] = FloatBits(0.0f);
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
    rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
    rs[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(1.0f);
    rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
    rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.0f);
    rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] = rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    for (int s = 0; s < kMaxStages; ++s) {
        DWORD* t = st->stageStates[s];
        std::fill(t, t + kMaxStageStates, 0u);
        // Stage 0 multiplies the texture with the current colour and the later stages are off. A
        // disabled colour operation ends the chain of stages, so by default one texture is
        // applied; ValidateDevice stops at the same point.
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Stage s reads texture coordinate set s until the application says otherwise.
        t[D3DTSS_TEXCOORDINDEX] = DWORD(s);
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    // This covers every slot SamplerSlot can return, the displacement and vertex samplers
    // included, so GetSamplerState has a proper default for them too.
    for (int s = 0; s < kMaxSamplers; ++s) {
        DWORD* t = st->samplerStates[s];
        std::fill(t, t + kMaxSamplerStates, 0u);
        t[D3DSAMP_ADDRESSU] = t[D3DSAMP_ADDRESSV] = t[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        t[D3DSAMP_MAGFILTER] = t[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        t[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        t[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (auto& m : st->transforms)
        m = Identity();
    st->material = D3DMATERIAL9 {};
    st->lights.clear();
    std::memset(st->clipPlanes, 0, sizeof(st->clipPlanes));
    std::memset(st->vsConstF, 0, sizeof(st->vsConstF));
    std::memset(st->vsConstI, 0, sizeof(st->vsConstI));
    std::memset(st->vsConstB, 0, sizeof(st->vsConstB));
    std::memset(st->psConstF, 0, sizeof(st->psConstF));
    std::memset(st->psConstI, 0, sizeof(st->psConstI));
    std::memset(st->psConstB, 0, sizeof(st->psConstB));
    // A frequency of 1 means ordinary, non-instanced vertex data; 0 would not be a valid default
    // here.
    for (auto& s : st->streams)
        s.frequency = 1;
    st->fvf = 0;
    st->softwareVertexProcessing = FALSE;
    st->nPatchMode = 0.0f;
}

// Keeps a reference on the Direct3D object and takes ownership of `log`, which may be null and is
// deleted in the destructor. No swap chain exists yet: the device is unusable until Initialise has
// succeeded.
DeviceBase::DeviceBase(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, CallLog* log)
    : d3d_(d3d)
    , adapter_(adapter)
    , type_(type)
    , focus_(focus)
    , flags_(flags)
    , log_(log)
{
    d3d_->AddRef();
    d3d_->GetDeviceCaps(adapter, type, &caps_);
    // Only the device's own copy of the caps gets this bit; the Direct3D object's answer for the
    // adapter stays as it was.
    if (flags & D3DCREATE_PUREDEVICE)
        caps_.DevCaps |= D3DDEVCAPS_PUREDEVICE;
}

// Takes the device apart from the outside in: its bindings, its cached declarations, the depth
// buffer and swap chains, then the back-pointers of objects that live on. It also has to cope with
// a device whose Initialise stopped half way, hence the null checks on the depth buffer and the
// chains.
DeviceBase::~DeviceBase()
{
    // Bindings go first, so objects that were alive just because they were bound are dropped here,
    // before the loops below detach what remains.
    ReleaseBindings();
    // The cache holds the reference each declaration was created with, separate from the one
    // state_.declaration took when it was bound.
    for (auto& [fvf, decl] : fvfDeclarations_)
        decl->Release();
    fvfDeclarations_.clear();
    if (autoDepthStencil_)
        autoDepthStencil_->Release();
    autoDepthStencil_ = nullptr;
    for (size_t i = 0; i < chains_.size(); ++i) {
        // A null entry is a free slot that CreateAdditionalSwapChain may fill again.
        if (!chains_[i])
            continue;
        // The first heads_ chains belong to the device and are deleted. Later ones were handed to
        // the application with their reference, so deleting them would leave it with a dangling
        // pointer; they are told that the device is gone instead.
        if (i < heads_)
            delete chains_[i];
        else
            chains_[i]->Detach();
    }
    chains_.clear();
    // Objects the application still holds outlive the device without it.
    for (ResourceData* r : resources_)
        r->Detach();
    resources_.clear();
    // children_ holds the addresses of the objects' own device pointers. Setting those to null
    // keeps an object that outlives the device from reaching into freed memory.
    for (DeviceBase** slot : children_)
        *slot = nullptr;
    children_.clear();
    d3d_->Release();
    delete log_;
}

HRESULT DeviceBase::Initialise(const D3DPRESENT_PARAMETERS& p)
{
    return Initialise(&p, 1);
}

// Builds the device's own swap chains, one per head, then the automatic depth buffer, then the
// default state. The first head's parameters alone decide about the depth buffer. After a failure
// the device is incomplete and is meant to be destroyed, not used.
HRESULT DeviceBase::Initialise(const D3DPRESENT_PARAMETERS* heads, UINT count)
{
    if (!heads || count == 0)
        return D3DERR_INVALIDCALL;
    const D3DPRESENT_PARAMETERS& p = heads[0];
    // Every head is created before any storage, so a failure leaves a
    // device the destructor takes apart whole.
    heads_ = count;
    // Chain i belongs to head i. As these are pushed first, an index below heads_ means a chain of
    // the device itself and a higher one an additional chain; the destructor, LiveResetBlockers
    // and CreateAdditionalSwapChain all depend on that split.
    for (UINT i = 0; i < count; ++i)
        chains_.push_back(new SwapChain(this, i, heads[i], true));
    HRESULT hr = D3D_OK;
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = CreateSwapChainStorage(chains_[i]);
    if (FAILED(hr))
        return hr;
    if (p.EnableAutoDepthStencil) {
        hr = CreateAutoDepthStencil(p);
        if (FAILED(hr))
            return hr;
    }
    // Comes last because it binds the back buffer of chain 0 and the automatic depth buffer, which
    // must both exist by now.
    ResetState();
    return D3D_OK;
}

// Drops the references held by state_ and leaves null slots. The textures are kept as interface
// pointers, so their type is given explicitly; for the rest the cast null is needed because a bare
// nullptr cannot tell the template its type.
void DeviceBase::ReleaseBindings()
{
    for (auto& t : state_.textures)
        Replace<IDirect3DBaseTexture9>(t, nullptr);
    for (auto& s : state_.streams)
        Replace(s.buffer, static_cast<VertexBuffer*>(nullptr));
    Replace(state_.indices, static_cast<IndexBuffer*>(nullptr));
    Replace(state_.declaration, static_cast<VertexDeclaration*>(nullptr));
    Replace(state_.vertexShader, static_cast<VertexShader*>(nullptr));
    Replace(state_.pixelShader, static_cast<PixelShader*>(nullptr));
    for (auto& rt : state_.renderTargets)
        Replace(rt, static_cast<Surface*>(nullptr));
    Replace(state_.depthStencil, static_cast<Surface*>(nullptr));
}

// Returns the device to its freshly created state. It needs chains_[0] with a back buffer, so it
// runs at the end of Initialise and of a successful Reset, after those have been built.
void DeviceBase::ResetState()
{
    ReleaseBindings();
    SetDefaultStates(&state_, autoDepthStencil_ != nullptr);
    Surface* bb = chains_[0]->backBuffer.get();
    Replace(state_.renderTargets[0], bb);
    // Replace adds a reference for the binding, on top of the one autoDepthStencil_ holds itself.
    // With no automatic buffer this binds null.
    Replace(state_.depthStencil, autoDepthStencil_);
    state_.viewport = { 0, 0, bb->desc.Width, bb->desc.Height, 0.0f, 1.0f };
    state_.scissor = FullRect(bb);
    // The drawing side may still hold values from before the reset, so every group is marked for
    // refresh.
    dirty_ = kDirtyAll;
}

// Counts what keeps Reset from going ahead: resources flagged countsForReset, additional swap
// chains, and outside references to the implicit back buffer or the automatic depth buffer. Reset
// only asks whether the result is above zero.
int DeviceBase::LiveResetBlockers() const
{
    int n = 0;
    for (ResourceData* r : resources_)
        if (r->countsForReset)
            ++n;
    // Starts at heads_ because the device's own chains are rebuilt by a reset and do not stand in
    // its way.
    for (size_t i = heads_; i < chains_.size(); ++i)
        if (chains_[i])
            ++n;
    // References the application still holds to the implicit back buffer or
    // the automatic depth buffer (beyond the device's own and its bindings').
    if (SwapChain* c = chains_.empty() ? nullptr : chains_[0]) {
        // The count is read by adding a reference and looking at what AddRef returns. One
        // reference is the device's own, plus one for each target slot holding the back buffer.
        // With the buffer bound once, own is 2 and AddRef returns 3, which is fine; one reference
        // held by the application makes it 4 and counts as a blocker.
        ULONG own = 1;
        for (Surface* rt : state_.renderTargets)
            own += rt == c->backBuffer.get();
        if (c->AddRef() > own + 1)
            ++n;
        // Takes back the reference that was added for counting.
        c->Release();
    }
    if (autoDepthStencil_) {
        // The same count for the depth buffer: one reference for the member and one more while it
        // is bound. In Reset the bindings are already released, so own is 1 and a result above 2
        // means that the application holds it.
        const ULONG own = 1 + (state_.depthStencil == autoDepthStencil_);
        if (autoDepthStencil_->AddRef() > own + 1)
            ++n;
        autoDepthStencil_->Release();
    }
    return n;
}

// ---- general ----

HRESULT STDMETHODCALLTYPE DeviceBase::TestCooperativeLevel()
{
    REC();
    // A reset GL context has lost every object: the device stays lost (it
    // cannot be rebuilt in place), so the application stops drawing.
    if (ContextWasReset())
        return D3DERR_DEVICELOST;
    // The application is expected to poll this: Lost is reported once and turns into NotReset,
    // which lasts until a Reset succeeds. Reset refuses while the state is still Lost, so this
    // call has to come first.
    switch (coop_) {
    case Coop::Ok:
        return D3D_OK;
    case Coop::Lost:
        // The loss is reported once; then the device can be reset.
        coop_ = Coop::NotReset;
        return D3DERR_DEVICELOST;
    case Coop::NotReset:
        return D3DERR_DEVICENOTRESET;
    }
    return D3D_OK;
}

UINT STDMETHODCALLTYPE DeviceBase::GetAvailableTextureMem()
{
    REC();
    // Converts megabytes to bytes in 32 bits: 512 gives 536870912. textureMemoryMB has to stay
    // below 4096, since 4096 would wrap to 0.
    return static_cast<Direct3D*>(d3d_)->limits().textureMemoryMB * 1024u * 1024u;
}

HRESULT STDMETHODCALLTYPE DeviceBase::EvictManagedResources()
{
    REC();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetDirect3D(IDirect3D9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = d3d_;
    d3d_->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetDeviceCaps(D3DCAPS9* caps)
{
    // Answers from the copy made in the constructor, so the pure-device bit added there is
    // included.
    return CopyOut(caps_, caps);
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetDisplayMode(UINT i, D3DDISPLAYMODE* mode)
{
    SwapChain* c = Chain(i);
    if (!c)
        return D3DERR_INVALIDCALL;
    return c->GetDisplayMode(mode);
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p)
{
    if (!p)
        return D3DERR_INVALIDCALL;
    p->AdapterOrdinal = adapter_;
    p->DeviceType = type_;
    p->hFocusWindow = focus_;
    p->BehaviorFlags = flags_;
    return D3D_OK;
}

// Copies the bitmap into cursorImage_, so the application may change or release its surface
// afterwards. The device keeps no reference to it.
HRESULT STDMETHODCALLTYPE DeviceBase::SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* bitmap)
{
    REC(A(x), A(y), A(bitmap));
    Surface* s = ToSurface(bitmap);
    // Besides the format, the hot spot must lie inside the bitmap: on a 32x32 image 31 is the last
    // valid coordinate.
    if (!s || s->desc.Format != D3DFMT_A8R8G8B8 || x >= s->desc.Width || y >= s->desc.Height)
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT lr;
    if (FAILED(s->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
        return D3DERR_INVALIDCALL;
    cursorWidth_ = s->desc.Width;
    cursorHeight_ = s->desc.Height;
    cursorImage_.resize(size_t(cursorWidth_) * cursorHeight_);
    // Rows are copied one at a time because the locked surface may have padding after each row,
    // while cursorImage_ is tightly packed: at a width of 32, row 2 starts at element 64.
    for (UINT row = 0; row < cursorHeight_; ++row)
        std::memcpy(&cursorImage_[size_t(row) * cursorWidth_], static_cast<uint8_t*>(lr.pBits) + size_t(row) * lr.Pitch,
            cursorWidth_ * 4);
    s->UnlockRect();
    cursorHotSpot_ = { LONG(x), LONG(y) };
    // Called after the image, its size and the hot spot are all in place, so the hook never sees a
    // new image with an old hot spot.
    CursorChanged();
    return D3D_OK;
}

void STDMETHODCALLTYPE DeviceBase::SetCursorPosition(int x, int y, DWORD flags)
{
    REC(A(x), A(y), A(flags));
    cursorPos_ = { x, y };
}

// Returns the visibility before the call, as Direct3D does, and lets the hook know even when
// nothing changed.
BOOL STDMETHODCALLTYPE DeviceBase::ShowCursor(BOOL show)
{
    REC(A(show));
    BOOL old = cursorVisible_;
    cursorVisible_ = show != FALSE;
    CursorChanged();
    return old;
}

// ---- swap chains, reset, present ----

HRESULT STDMETHODCALLTYPE DeviceBase::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* p, IDirect3DSwapChain9** out)
{
    REC(A(p), A(out));
    if (!p || !out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // The defaults are filled into a copy. The caller's structure is written back on success
    // alone, so a refused call leaves it as it was.
    D3DPRESENT_PARAMETERS params = *p;
    if (!params.Windowed)
        return D3DERR_INVALIDCALL; // only the implicit chain may be full screen
    // Fields left open take the values of the device's first chain; an unset buffer count becomes
    // 1.
    if (params.BackBufferFormat == D3DFMT_UNKNOWN)
        params.BackBufferFormat = chains_[0]->params.BackBufferFormat;
    const FormatInfo* f = FindFormat(params.BackBufferFormat);
    if (!f || !(f->uses & kUseRenderTarget))
        return D3DERR_INVALIDCALL;
    if (params.BackBufferWidth == 0)
        params.BackBufferWidth = chains_[0]->params.BackBufferWidth;
    if (params.BackBufferHeight == 0)
        params.BackBufferHeight = chains_[0]->params.BackBufferHeight;
    if (params.BackBufferCount == 0)
        params.BackBufferCount = 1;
    // The index is provisional: it is right when the chain is appended, and is corrected below
    // when a free slot is found.
    auto* chain = new SwapChain(this, UINT(chains_.size()), params, false);
    // The storage is made before the chain enters chains_, so a failure can simply delete it and
    // nothing else refers to it.
    HRESULT hr = CreateSwapChainStorage(chain);
    if (FAILED(hr)) {
        delete chain;
        return hr;
    }
    // Reuse a free slot so indices stay small.
    for (size_t i = heads_; i < chains_.size(); ++i) {
        // With one head and chains_ holding {implicit, null, other}, the new chain gets index 1
        // and the vector does not grow.
        if (!chains_[i]) {
            chain->index = UINT(i);
            chains_[i] = chain;
            *out = chain;
            *p = params;
            return D3D_OK;
        }
    }
    // chains_ stores a plain pointer and takes no reference; the application owns the chain. Until
    // it is gone, LiveResetBlockers counts it and Reset is refused.
    chains_.push_back(chain);
    *out = chain;
    *p = params;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetSwapChain(UINT i, IDirect3DSwapChain9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Only the chains of the device itself (one per head of an adapter group).
    if (i >= heads_)
        return D3DERR_INVALIDCALL;
    *out = chains_[i];
    chains_[i]->AddRef();
    return D3D_OK;
}

UINT STDMETHODCALLTYPE DeviceBase::GetNumberOfSwapChains()
{
    return heads_;
}

// Rebuilds the first swap chain with new parameters and puts all state back to defaults. The order
// is: check the parameters, drop the device's bindings, refuse if the application still holds
// blocking objects, rebuild the storage, then reset the state. The caller's structure is updated
// at the very end.
HRESULT STDMETHODCALLTYPE DeviceBase::Reset(D3DPRESENT_PARAMETERS* p)
{
    REC(A(p));
    if (!p)
        return D3DERR_INVALIDCALL;
    // A device just lost must first be polled with TestCooperativeLevel, which moves it to
    // NotReset.
    if (coop_ == Coop::Lost)
        return D3DERR_DEVICELOST;
    D3DPRESENT_PARAMETERS params = *p;
    if (params.BackBufferFormat == D3DFMT_UNKNOWN && params.Windowed)
        params.BackBufferFormat = chains_[0]->params.BackBufferFormat;
    const FormatInfo* f = FindFormat(params.BackBufferFormat);
    if (!f || !(f->uses & kUseRenderTarget)) {
        // A reset with unusable parameters leaves the device in NotReset, so drawing and
        // presenting stay off until a later Reset succeeds.
        coop_ = Coop::NotReset;
        return D3DERR_INVALIDCALL;
    }
    if (params.EnableAutoDepthStencil) {
        const FormatInfo* d = FindFormat(params.AutoDepthStencilFormat);
        if (!d || !(d->uses & kUseDepthStencil)) {
            coop_ = Coop::NotReset;
            return D3DERR_INVALIDCALL;
        }
    }
    int cw = 0, ch = 0;
    const HWND window = params.hDeviceWindow ? params.hDeviceWindow : focus_;
    // A device with a call log skips this, so its sizes do not depend on a real window. Otherwise
    // a request of 0x600 on a window with a 1024x700 client area becomes 1024x600: just the zero
    // dimension is replaced.
    if ((params.BackBufferWidth == 0 || params.BackBufferHeight == 0) && params.Windowed && window && !log_
        && platform::user::GetWindowClientSize(window, &cw, &ch) && cw > 0 && ch > 0) {
        // A zero size takes the window's client area (a resized window).
        if (params.BackBufferWidth == 0)
            params.BackBufferWidth = UINT(cw);
        if (params.BackBufferHeight == 0)
            params.BackBufferHeight = UINT(ch);
    }
    // Still zero means there was no usable window size, so the previous back-buffer size is kept.
    if (params.BackBufferWidth == 0)
        params.BackBufferWidth = chains_[0]->params.BackBufferWidth;
    if (params.BackBufferHeight == 0)
        params.BackBufferHeight = chains_[0]->params.BackBufferHeight;
    if (params.BackBufferCount == 0)
        params.BackBufferCount = 1;
    // Must come before the count below: otherwise objects held by nothing but the device's own
    // bindings would block the reset.
    ReleaseBindings();
    if (LiveResetBlockers() > 0) {
        // Direct3D refuses while any D3DPOOL_DEFAULT object lives; the device
        // stays lost until a reset succeeds.
        coop_ = Coop::NotReset;
        return D3DERR_INVALIDCALL;
    }
    // An open scene does not survive a reset; the application has to call BeginScene again.
    inScene_ = false;
    SwapChain* old = chains_[0];
    // The storage goes while the chain still describes the old back buffer; after the next lines
    // the old description is gone.
    DestroySwapChainStorage(old);
    old->params = params;
    // The SwapChain object stays and just its back buffer is replaced. Starting from the old
    // description keeps the fields a reset does not change, such as usage and pool.
    D3DSURFACE_DESC d = old->backBuffer->desc;
    d.Format = params.BackBufferFormat;
    d.Width = params.BackBufferWidth;
    d.Height = params.BackBufferHeight;
    d.MultiSampleType = params.MultiSampleType;
    d.MultiSampleQuality = params.MultiSampleQuality;
    old->backBuffer = std::make_unique<Surface>(this, d, nullptr, 0, 0, old);
    // The old depth buffer goes even when no new one is requested. ResetState then binds null and
    // starts with depth testing off.
    if (autoDepthStencil_) {
        autoDepthStencil_->Release();
        autoDepthStencil_ = nullptr;
    }
    HRESULT hr = CreateSwapChainStorage(old);
    if (SUCCEEDED(hr) && params.EnableAutoDepthStencil)
        hr = CreateAutoDepthStencil(params);
    if (FAILED(hr)) {
        coop_ = Coop::NotReset;
        return hr;
    }
    // The hook runs once the new storage exists and before the default state is applied.
    DoReset();
    ResetState();
    // Reached when every step has worked; the earlier returns after a failure leave NotReset
    // behind.
    coop_ = Coop::Ok;
    *p = params;
    return D3D_OK;
}

// The common path for binding a counted object. With filterStates_ on, binding the same object
// again does nothing; with it off, the groups are marked dirty even then. The result tells the
// caller whether the binding was carried out, which SetVertexDeclaration uses to decide whether
// the FVF follows.
template <class T> bool DeviceBase::Rebind(T*& slot, T* value, uint32_t dirty)
{
    if (filterStates_ && slot == value)
        return false;
    Replace(slot, value);
    dirty_ |= dirty;
    return true;
}

HRESULT DeviceBase::CreateAutoDepthStencil(const D3DPRESENT_PARAMETERS& p)
{
    // Stored in the member before its storage is made, so when the storage fails the destructor or
    // the next Reset still releases it.
    autoDepthStencil_
        = new Surface(this, BackBufferSizedDesc(p, p.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL), nullptr, 0, 0);
    // The device owns this surface, so its existence must not block a reset. LiveResetBlockers
    // looks at its reference count instead.
    autoDepthStencil_->countsForReset = false;
    return CreateSurfaceStorage(autoDepthStencil_);
}

HRESULT STDMETHODCALLTYPE DeviceBase::Present(const RECT* src, const RECT* dst, HWND wnd, const RGNDATA*)
{
    // The device presents every head of its adapter group.
    HRESULT hr = PresentSwapChain(chains_[0], src, dst, wnd, 0);
    // The rectangles and the window apply to the first head; the others present their whole back
    // buffer to their own window. The loop stops at the first failure and returns its code.
    for (UINT i = 1; i < heads_ && SUCCEEDED(hr); ++i)
        hr = PresentSwapChain(chains_[i], nullptr, nullptr, nullptr, 0);
    return hr;
}

HRESULT DeviceBase::PresentSwapChain(SwapChain* chain, const RECT* src, const RECT* dst, HWND wnd, DWORD flags)
{
    // Recorded under a fixed name with the chain's index, so a present looks the same in the log
    // whether it came through the device or through a swap chain.
    if (log_ && log_->enabled())
        log_->Add(RecordedCall { "Present", { A(chain->index), A(src), A(dst), A(wnd), A(flags) }, {} });
    // Unlike draws, which are quietly dropped on a lost device, a present reports the loss; this
    // is how an application learns of it during its frame loop.
    if (coop_ != Coop::Ok)
        return D3DERR_DEVICELOST;
    if (inScene_)
        return D3DERR_INVALIDCALL;
    const Surface* bb = chain->backBuffer.get();
    // The source must be a non-empty part of the back buffer. The destination below is only
    // required to be non-empty, so it may reach beyond the window.
    if (src
        && (src->left < 0 || src->top < 0 || src->right > LONG(bb->desc.Width) || src->bottom > LONG(bb->desc.Height)
            || src->left >= src->right || src->top >= src->bottom))
        return D3DERR_INVALIDCALL;
    if (dst && (dst->left >= dst->right || dst->top >= dst->bottom))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DoPresent(chain, src, dst, wnd);
    // The first present after many resources were made: what loading freed
    // goes back to the system.
    platform::system::ReturnFreedHeapWhenDue();
    return hr;
}

// Reads the frame last shown on a chain. The destination has to be 32-bit ARGB in a pool the CPU
// reads, because the memory version writes whole uint32_t pixels straight into it.
HRESULT DeviceBase::FrontBufferData(SwapChain* chain, IDirect3DSurface9* dest)
{
    if (log_ && log_->enabled())
        log_->Add(RecordedCall { "GetFrontBufferData", { A(chain->index), A(dest) }, {} });
    Surface* s = ToSurface(dest);
    if (!s || s->desc.Format != D3DFMT_A8R8G8B8 || (s->pool() != D3DPOOL_SYSTEMMEM && s->pool() != D3DPOOL_SCRATCH))
        return D3DERR_INVALIDCALL;
    if (coop_ != Coop::Ok)
        return D3DERR_DEVICELOST;
    return DoFrontBufferData(chain, s);
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetBackBuffer(UINT i, UINT b, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (i >= heads_)
        return D3DERR_INVALIDCALL;
    return chains_[i]->GetBackBuffer(b, type, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetRasterStatus(UINT i, D3DRASTER_STATUS* s)
{
    SwapChain* c = Chain(i);
    return c ? c->GetRasterStatus(s) : D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetDialogBoxMode(BOOL)
{
    return D3D_OK;
}

void STDMETHODCALLTYPE DeviceBase::SetGammaRamp(UINT i, DWORD flags, const D3DGAMMARAMP* ramp)
{
    RECD(ramp, ramp ? sizeof(D3DGAMMARAMP) : 0, A(i), A(flags));
    SwapChain* c = Chain(i);
    if (!c || !ramp)
        return;
    c->gamma = *ramp;
    c->gammaIdentity = true;
    // A neutral ramp maps entry k to k * 257, which spreads 8 bits over 16: 128 becomes 32896 and
    // 255 becomes 65535. One entry that differs in one channel is enough to clear the flag.
    for (int k = 0; k < 256; ++k)
        if (ramp->red[k] != k * 257 || ramp->green[k] != k * 257 || ramp->blue[k] != k * 257)
            c->gammaIdentity = false;
}

void STDMETHODCALLTYPE DeviceBase::GetGammaRamp(UINT i, D3DGAMMARAMP* ramp)
{
    SwapChain* c = Chain(i);
    if (c && ramp)
        *ramp = c->gamma;
}

// ---- resource creation ----

HRESULT STDMETHODCALLTYPE DeviceBase::CreateTexture(
    UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out, HANDLE* shared)
{
    REC(A(w), A(h), A(levels), A(usage), A(format), A(pool), A(out), A(shared));
    // The pools are numbered from DEFAULT (0) to SCRATCH (3), so the last test refuses unknown
    // values. Shared handles are not supported.
    if (!out || shared || w == 0 || h == 0 || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* f = FindFormat(format);
    if (!f || (f->uses & kUseDepthStencil))
        return D3DERR_INVALIDCALL;
    // Scratch textures stay in CPU memory, so they may have formats and sizes the device itself
    // could not use.
    if (pool != D3DPOOL_SCRATCH) {
        // DYNAMIC and WRITEONLY say how the memory is used and have no bearing on the format, so
        // they are removed before the format is checked.
        if (FAILED(d3d_->CheckDeviceFormat(adapter_, type_, D3DFMT_X8R8G8B8,
                usage & ~D3DUSAGE_DYNAMIC & ~D3DUSAGE_WRITEONLY, D3DRTYPE_TEXTURE, format)))
            return D3DERR_INVALIDCALL;
        if (w > caps_.MaxTextureWidth || h > caps_.MaxTextureHeight)
            return D3DERR_INVALIDCALL;
    }
    // Targets are written by the device, so they must live in its own pool.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    // Compressed formats store blocks of 4x4 pixels, so the top level must be whole blocks: 64x32
    // passes, 66x32 does not.
    if (f->compressed && ((w & 3) || (h & 3)))
        return D3DERR_INVALIDCALL;
    // ChooseLevels also replaces `levels` with the real count, so it has to run before the texture
    // is constructed below.
    if (((usage & D3DUSAGE_AUTOGENMIPMAP) && pool == D3DPOOL_SYSTEMMEM) || !ChooseLevels(w, h, usage, &levels))
        return D3DERR_INVALIDCALL;
    // Default and managed textures get storage on the device; system-memory and scratch ones exist
    // in CPU memory alone.
    return HandOutNew(this, new Texture(this, w, h, levels, usage, format, pool),
        pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateVolumeTexture(
    UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** out, HANDLE*)
{
    REC(A(out));
    if (out)
        *out = nullptr;
    return D3DERR_NOTAVAILABLE; // volume textures are not reported in the caps
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateCubeTexture(
    UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** out, HANDLE* shared)
{
    REC(A(edge), A(levels), A(usage), A(format), A(pool), A(out), A(shared));
    if (!out || shared || edge == 0 || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* f = FindFormat(format);
    if (!f || (f->uses & kUseDepthStencil))
        return D3DERR_INVALIDCALL;
    if (pool != D3DPOOL_SCRATCH
        && FAILED(d3d_->CheckDeviceFormat(adapter_, type_, D3DFMT_X8R8G8B8,
            usage & ~D3DUSAGE_DYNAMIC & ~D3DUSAGE_WRITEONLY, D3DRTYPE_CUBETEXTURE, format)))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    if (f->compressed && (edge & 3))
        return D3DERR_INVALIDCALL;
    // The faces are square, so the edge serves as both width and height when the levels are
    // chosen.
    if (!ChooseLevels(edge, edge, usage, &levels))
        return D3DERR_INVALIDCALL;
    return HandOutNew(this, new CubeTexture(this, edge, levels, usage, format, pool),
        pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateVertexBuffer(
    UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out, HANDLE* shared)
{
    REC(A(length), A(usage), A(fvf), A(pool), A(out), A(shared));
    if (!out || shared || length == 0 || pool == D3DPOOL_SCRATCH || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    // A buffer that names an FVF must hold at least one vertex of it: position plus diffuse colour
    // takes 16 bytes, so a length of 12 is refused. Without an FVF any non-zero length will do.
    if (fvf && length < FvfVertexSize(fvf))
        return D3DERR_INVALIDCALL;
    return HandOutNew(this, new VertexBuffer(this, length, usage, fvf, pool), pool != D3DPOOL_SYSTEMMEM, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateIndexBuffer(
    UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** out, HANDLE* shared)
{
    REC(A(length), A(usage), A(format), A(pool), A(out), A(shared));
    if (!out || shared || length == 0 || pool == D3DPOOL_SCRATCH || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    return HandOutNew(this, new IndexBuffer(this, length, usage, format, pool), pool != D3DPOOL_SYSTEMMEM, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateRenderTarget(UINT w, UINT h, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms,
    DWORD quality, BOOL lockable, IDirect3DSurface9** out, HANDLE* shared)
{
    REC(A(w), A(h), A(format), A(ms), A(quality), A(lockable), A(out), A(shared));
    if (!out || shared)
        return D3DERR_INVALIDCALL;
    return CreateTargetSurface(w, h, format, D3DUSAGE_RENDERTARGET, ms, quality, lockable != FALSE, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT format,
    D3DMULTISAMPLE_TYPE ms, DWORD quality, BOOL discard, IDirect3DSurface9** out, HANDLE* shared)
{
    REC(A(w), A(h), A(format), A(ms), A(quality), A(discard), A(out), A(shared));
    if (!out || shared)
        return D3DERR_INVALIDCALL;
    // `discard` is recorded and otherwise unused, and surfaces made this way are not lockable.
    return CreateTargetSurface(w, h, format, D3DUSAGE_DEPTHSTENCIL, ms, quality, false, out);
}

// Shared by render targets and depth buffers, which differ in `usage` and in the format ability it
// calls for. Both callers have already checked that `out` is not null.
HRESULT DeviceBase::CreateTargetSurface(UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DMULTISAMPLE_TYPE ms,
    DWORD quality, bool lockable, IDirect3DSurface9** out)
{
    if (w == 0 || h == 0)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* f = FindFormat(format);
    const uint32_t use = usage == D3DUSAGE_RENDERTARGET ? kUseRenderTarget : kUseDepthStencil;
    if (!f || !(f->uses & use) || w > caps_.MaxTextureWidth || h > caps_.MaxTextureHeight)
        return D3DERR_INVALIDCALL;
    // CheckDeviceMultiSampleType fills in the number of quality levels, so it has to run, and
    // succeed, before quality is compared: with 4 levels, 0 to 3 are valid. Without multisampling
    // the check is skipped.
    DWORD levels = 0;
    if (ms != D3DMULTISAMPLE_NONE
        && (FAILED(d3d_->CheckDeviceMultiSampleType(adapter_, type_, format, TRUE, ms, &levels)) || quality >= levels))
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d { format, D3DRTYPE_SURFACE, usage, D3DPOOL_DEFAULT, ms, quality, w, h };
    auto* s = new Surface(this, d, nullptr, 0, 0);
    s->lockable = lockable;
    return HandOutNew(this, s, true, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateOffscreenPlainSurface(
    UINT w, UINT h, D3DFORMAT format, D3DPOOL pool, IDirect3DSurface9** out, HANDLE* shared)
{
    REC(A(w), A(h), A(format), A(pool), A(out), A(shared));
    if (!out || shared || w == 0 || h == 0 || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FormatInfo* f = FindFormat(format);
    if (!f || (f->uses & kUseDepthStencil))
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d { format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, w, h };
    // Just the default pool has a copy on the device. Managed was refused above, and the other two
    // pools are read by the CPU.
    return HandOutNew(this, new Surface(this, d, nullptr, 0, 0), pool == D3DPOOL_DEFAULT, out);
}

// ---- copies between surfaces ----

bool DeviceBase::ValidRect(const Surface* s, const RECT& r) const
{
    // Accepts non-empty rectangles that lie wholly inside the surface, with exclusive right and
    // bottom edges. The memory copies below compute addresses from these rectangles without
    // further checks, so callers must test them here first.
    return r.left >= 0 && r.top >= 0 && r.right <= LONG(s->desc.Width) && r.bottom <= LONG(s->desc.Height)
        && r.left < r.right && r.top < r.bottom;
}

// Copies from system memory to a default-pool surface of the same format, without scaling or
// conversion. Depth buffers cannot be filled this way.
HRESULT STDMETHODCALLTYPE DeviceBase::UpdateSurface(
    IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const POINT* dstPoint)
{
    REC(A(src), A(srcRect), A(dst), A(dstPoint));
    Surface* s = ToSurface(src);
    Surface* d = ToSurface(dst);
    if (!s || !d || s->pool() != D3DPOOL_SYSTEMMEM || d->pool() != D3DPOOL_DEFAULT || s->desc.Format != d->desc.Format
        || d->IsDepthStencil() || !s->format)
        return D3DERR_INVALIDCALL;
    RECT r = srcRect ? *srcRect : FullRect(s);
    POINT p = dstPoint ? *dstPoint : POINT { 0, 0 };
    // The destination takes its size from the source: a 32x16 source rectangle placed at (8, 4)
    // covers {8, 4, 40, 20}, which must fit as well.
    RECT dr { p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top) };
    if (!ValidRect(s, r) || !ValidRect(d, dr))
        return D3DERR_INVALIDCALL;
    // ORing the four coordinates tests them at once: if one is not a multiple of 4, a low bit
    // survives. 8, 4, 0 and 6 give 14, and 14 & 3 is 2, so the call is refused because a copy can
    // only start on a block edge.
    if (s->format->compressed && ((r.left | r.top | p.x | p.y) & 3))
        return D3DERR_INVALIDCALL;
    return DoUpdateSurface(s, r, d, p);
}

HRESULT STDMETHODCALLTYPE DeviceBase::UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst)
{
    REC(A(src), A(dst));
    TextureCommon* s = ToTexture(src);
    TextureCommon* d = ToTexture(dst);
    if (!s || !d || s->pool() != D3DPOOL_SYSTEMMEM || d->pool() != D3DPOOL_DEFAULT
        || s->resourceType() != d->resourceType() || s->d3dFormat != d->d3dFormat || s->width < d->width
        || s->height < d->height)
        return D3DERR_INVALIDCALL;
    // Source levels are matched by size: the source may have more top levels.
    UINT skip = 0;
    // Finds the source level as wide as the destination's top level. A 256x256 source and a 64x64
    // destination give skip 2, so source level 2 goes to destination level 0; the height is
    // compared afterwards.
    while (skip < s->levels && std::max(1u, s->width >> skip) > d->width)
        ++skip;
    if (std::max(1u, s->width >> skip) != d->width || std::max(1u, s->height >> skip) != d->height)
        return D3DERR_INVALIDCALL;
    // With a full chain of 9 levels in that source and 7 in the destination, min(7, 9 - 2) copies
    // 7. A destination with AUTOGENMIPMAP receives its top level here and the rest from
    // GenerateMips.
    const UINT count = (d->usage() & D3DUSAGE_AUTOGENMIPMAP) ? 1 : std::min(d->levels, s->levels - skip);
    for (UINT f = 0; f < d->faces(); ++f)
        for (UINT l = 0; l < count; ++l) {
            Surface* ss = s->Level(f, l + skip);
            Surface* ds = d->Level(f, l);
            HRESULT hr = DoUpdateSurface(ss, FullRect(ss), ds, POINT { 0, 0 });
            if (FAILED(hr))
                return hr;
        }
    if (d->usage() & D3DUSAGE_AUTOGENMIPMAP)
        GenerateMips(d);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst)
{
    REC(A(rt), A(dst));
    Surface* s = ToSurface(rt);
    Surface* d = ToSurface(dst);
    if (!s || !d || !s->IsRenderTarget() || d->pool() != D3DPOOL_SYSTEMMEM || s->desc.Format != d->desc.Format
        || s->desc.Width != d->desc.Width || s->desc.Height != d->desc.Height)
        return D3DERR_INVALIDCALL;
    // Reading calls report a lost device, because the caller would otherwise use pixels that were
    // never delivered. StretchRect, ColorFill and Clear return success and do nothing instead.
    if (coop_ != Coop::Ok)
        return D3DERR_DEVICELOST;
    return DoGetRenderTargetData(s, d);
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetFrontBufferData(UINT i, IDirect3DSurface9* dst)
{
    SwapChain* c = Chain(i);
    if (!c)
        return D3DERR_INVALIDCALL;
    return FrontBufferData(c, dst);
}

HRESULT STDMETHODCALLTYPE DeviceBase::StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
    const RECT* dstRect, D3DTEXTUREFILTERTYPE filter)
{
    REC(A(src), A(srcRect), A(dst), A(dstRect), A(filter));
    Surface* s = ToSurface(src);
    Surface* d = ToSurface(dst);
    if (!s || !d || s == d || s->pool() != D3DPOOL_DEFAULT || d->pool() != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    // The destination is a render target (or a texture level of one) or a
    // plain offscreen surface; depth copies are whole-surface only.
    if (!d->IsRenderTarget() && !(d->desc.Usage == 0 && !d->container) && !d->IsDepthStencil())
        return D3DERR_INVALIDCALL;
    // Depth copies to depth and colour to colour; there is no conversion between the two.
    if (s->IsDepthStencil() != d->IsDepthStencil())
        return D3DERR_INVALIDCALL;
    RECT sr = srcRect ? *srcRect : FullRect(s);
    RECT dr = dstRect ? *dstRect : FullRect(d);
    if (!ValidRect(s, sr) || !ValidRect(d, dr))
        return D3DERR_INVALIDCALL;
    // A depth copy must be made outside a scene, with null rectangles and with surfaces of the
    // same format and size.
    if (s->IsDepthStencil()) {
        if (srcRect || dstRect || inScene_ || s->desc.Format != d->desc.Format || s->desc.Width != d->desc.Width
            || s->desc.Height != d->desc.Height)
            return D3DERR_INVALIDCALL;
    }
    if (s->format && d->format && (s->format->compressed || d->format->compressed))
        return D3DERR_INVALIDCALL;
    if (coop_ != Coop::Ok)
        return D3D_OK;
    // NONE is turned into POINT, so the hook has just two filters to deal with.
    return DoStretchRect(s, sr, d, dr, filter == D3DTEXF_NONE ? D3DTEXF_POINT : filter);
}

HRESULT STDMETHODCALLTYPE DeviceBase::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color)
{
    REC(A(surface), A(rect), A(color));
    Surface* s = ToSurface(surface);
    if (!s || s->pool() != D3DPOOL_DEFAULT || s->IsDepthStencil() || !s->format || s->format->compressed)
        return D3DERR_INVALIDCALL;
    if (!s->IsRenderTarget() && s->container)
        return D3DERR_INVALIDCALL; // texture levels only when they are render targets
    RECT r = rect ? *rect : FullRect(s);
    if (!ValidRect(s, r))
        return D3DERR_INVALIDCALL;
    if (coop_ != Coop::Ok)
        return D3D_OK;
    return DoColorFill(s, r, color);
}

// ---- render targets ----

HRESULT STDMETHODCALLTYPE DeviceBase::SetRenderTarget(DWORD index, IDirect3DSurface9* rt)
{
    REC(A(index), A(rt));
    // The limit comes from the reported caps, so NumSimultaneousRTs must not exceed the number of
    // slots in state_.renderTargets.
    if (index >= caps_.NumSimultaneousRTs)
        return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(rt);
    // Target 0 may not be unbound, since SetViewport reads its size without a null check. The
    // other targets accept null.
    if (index == 0 && !s)
        return D3DERR_INVALIDCALL;
    if (s && !s->IsRenderTarget())
        return D3DERR_INVALIDCALL;
    Replace(state_.renderTargets[index], s);
    // As in Direct3D, a new first target resets the viewport and the scissor to its full size. An
    // application that wants a smaller viewport must set it after the target.
    if (index == 0) {
        state_.viewport = { 0, 0, s->desc.Width, s->desc.Height, 0.0f, 1.0f };
        state_.scissor = FullRect(s);
    }
    dirty_ |= kDirtyFramebuffer | kDirtyViewport | kDirtyScissor | kDirtyFixedUniforms | kDirtyRaster;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetRenderTarget(DWORD index, IDirect3DSurface9** out)
{
    if (!out || index >= caps_.NumSimultaneousRTs)
        return D3DERR_INVALIDCALL;
    *out = state_.renderTargets[index];
    // An empty slot is reported as NOTFOUND with a null result, unlike GetTexture, which returns
    // success for an empty stage.
    if (!*out)
        return D3DERR_NOTFOUND;
    (*out)->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetDepthStencilSurface(IDirect3DSurface9* ds)
{
    REC(A(ds));
    Surface* s = ToSurface(ds);
    // Null is allowed and means drawing without a depth buffer.
    if (s && !s->IsDepthStencil())
        return D3DERR_INVALIDCALL;
    Replace(state_.depthStencil, s);
    dirty_ |= kDirtyFramebuffer | kDirtyRaster;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetDepthStencilSurface(IDirect3DSurface9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = state_.depthStencil;
    if (!*out)
        return D3DERR_NOTFOUND;
    (*out)->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::BeginScene()
{
    REC();
    // Scenes do not nest. The flag also guards other calls: draws need an open scene, while a
    // present and a depth StretchRect are refused during one.
    if (inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::EndScene()
{
    REC();
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    inScene_ = false;
    SceneEnded();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::Clear(
    DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    RECD(rects, rects ? count * sizeof(D3DRECT) : 0, A(count), A(rects), A(flags), A(color), A(z), A(stencil));
    // A count without rectangles is refused, and so is a call that names nothing to clear.
    if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    // Clearing depth or stencil needs a bound depth buffer, and stencil also needs a format with
    // stencil bits: D24X8 is refused, D24S8 is accepted.
    if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
        if (!state_.depthStencil)
            return D3DERR_INVALIDCALL;
        if ((flags & D3DCLEAR_STENCIL) && state_.depthStencil->format->stencilBits == 0)
            return D3DERR_INVALIDCALL;
    }
    if (z < 0.0f || z > 1.0f)
        return D3DERR_INVALIDCALL;
    if (coop_ != Coop::Ok)
        return D3D_OK;
    return DoClear(count, rects, flags, color, z, stencil);
}

// ---- transforms, viewport, material, lights, clip planes ----

HRESULT STDMETHODCALLTYPE DeviceBase::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m)
{
    RECD(m, m ? sizeof(D3DMATRIX) : 0, A(t), A(m));
    // The cast to unsigned turns a negative value into a huge one, so a single comparison covers
    // both ends of the range.
    if (!m || UINT(t) >= UINT(kMaxTransforms))
        return D3DERR_INVALIDCALL;
    // Compares bytes, so 0.0 and -0.0 count as different. That costs one needless update at worst
    // and cannot miss a real change.
    if (filterStates_ && std::memcmp(&state_.transforms[t], m, sizeof(D3DMATRIX)) == 0)
        return D3D_OK;
    state_.transforms[t] = *m;
    dirty_ |= kDirtyTransforms;
    // Lights are given in world space while fixed-function lighting works in view space, so a new
    // view matrix makes the prepared light values stale.
    if (t == D3DTS_VIEW)
        dirty_ |= kDirtyLighting;
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7)
        dirty_ |= kDirtyFixedUniforms;
    if (t == D3DTS_PROJECTION)
        dirty_ |= kDirtyProgram;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m)
{
    if (!m || UINT(t) >= UINT(kMaxTransforms))
        return D3DERR_INVALIDCALL;
    *m = state_.transforms[t];
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m)
{
    RECD(m, m ? sizeof(D3DMATRIX) : 0, A(t), A(m));
    if (!m || UINT(t) >= UINT(kMaxTransforms))
        return D3DERR_INVALIDCALL;
    // The new matrix goes on the left, so it takes effect before the transform already stored:
    // multiplying a translation into the world matrix moves the object in its own space.
    const D3DMATRIX r = Multiply(*m, state_.transforms[t]);
    // The product is stored through SetTransform, which also marks the right groups. Filtering is
    // switched off for that call so the transform is marked even when the product equals the old
    // value, and logging is paused so the log shows one MultiplyTransform and no extra
    // SetTransform.
    const bool f = filterStates_;
    filterStates_ = false;
    const bool logged = log_ && log_->enabled();
    if (logged)
        log_->SetEnabled(false);
    SetTransform(t, &r);
    // Switched back on just when it was on before, so a paused log stays paused.
    if (logged)
        log_->SetEnabled(true);
    filterStates_ = f;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetViewport(const D3DVIEWPORT9* vp)
{
    RECD(vp, vp ? sizeof(D3DVIEWPORT9) : 0, A(vp));
    if (!vp)
        return D3DERR_INVALIDCALL;
    const Surface* rt = state_.renderTargets[0];
    // The sums are made in 64 bits: X = 0xFFFFFFF0 with Width = 0x20 would wrap to 0x10 in 32 bits
    // and pass. The depth tests are written as negated ranges so that NaN is refused too. MinZ may
    // be larger than MaxZ.
    if (vp->Width == 0 || vp->Height == 0 || uint64_t(vp->X) + vp->Width > rt->desc.Width
        || uint64_t(vp->Y) + vp->Height > rt->desc.Height || !(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f)
        || !(vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f))
        return D3DERR_INVALIDCALL;
    state_.viewport = *vp;
    dirty_ |= kDirtyViewport | kDirtyFixedUniforms;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetViewport(D3DVIEWPORT9* vp)
{
    return CopyOut(state_.viewport, vp);
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetMaterial(const D3DMATERIAL9* m)
{
    RECD(m, m ? sizeof(D3DMATERIAL9) : 0, A(m));
    if (!m)
        return D3DERR_INVALIDCALL;
    state_.material = *m;
    dirty_ |= kDirtyLighting;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetMaterial(D3DMATERIAL9* m)
{
    return CopyOut(state_.material, m);
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetLight(DWORD i, const D3DLIGHT9* l)
{
    RECD(l, l ? sizeof(D3DLIGHT9) : 0, A(i), A(l));
    if (!l || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL || l->Range < 0.0f)
        return D3DERR_INVALIDCALL;
    // The map creates the slot when the index is new, so indices may be sparse and there is no
    // fixed upper limit. The slot's enabled flag is left alone.
    state_.lights[i].light = *l;
    dirty_ |= kDirtyLighting;
    // The program depends on the lights that are on, so a change to a disabled light does not
    // touch it; LightEnable marks it later.
    if (state_.lights[i].enabled)
        dirty_ |= kDirtyProgram;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetLight(DWORD i, D3DLIGHT9* l)
{
    auto it = state_.lights.find(i);
    if (!l || it == state_.lights.end())
        return D3DERR_INVALIDCALL;
    *l = it->second.light;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::LightEnable(DWORD i, BOOL enable)
{
    REC(A(i), A(enable));
    auto it = state_.lights.find(i);
    if (it == state_.lights.end()) {
        // Enabling an unset light gives Direct3D's default light: white,
        // directional, along +z.
        LightSlot slot;
        slot.light = D3DLIGHT9 {};
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = { 1.0f, 1.0f, 1.0f, 0.0f };
        slot.light.Direction = { 0.0f, 0.0f, 1.0f };
        it = state_.lights.emplace(i, slot).first;
    }
    // Reduces the BOOL to true or false, so 1 and 2 both mean enabled and do not look like a
    // change.
    const bool on = enable != FALSE;
    if (it->second.enabled != on || !filterStates_) {
        it->second.enabled = on;
        dirty_ |= kDirtyLighting | kDirtyProgram;
    }
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetLightEnable(DWORD i, BOOL* enable)
{
    auto it = state_.lights.find(i);
    if (!enable || it == state_.lights.end())
        return D3DERR_INVALIDCALL;
    // Direct3D returns a non-zero value for enabled lights (128 on its runtime).
    *enable = it->second.enabled ? 128 : FALSE;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetClipPlane(DWORD i, const float* plane)
{
    RECD(plane, plane ? 16 : 0, A(i), A(plane));
    if (!plane || i >= DWORD(kMaxClipPlanes))
        return D3DERR_INVALIDCALL;
    // A plane is four floats, 16 bytes. Storing one does not switch it on; the
    // D3DRS_CLIPPLANEENABLE mask does that.
    std::memcpy(state_.clipPlanes[i], plane, 16);
    dirty_ |= kDirtyFixedUniforms;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetClipPlane(DWORD i, float* plane)
{
    if (!plane || i >= DWORD(kMaxClipPlanes))
        return D3DERR_INVALIDCALL;
    std::memcpy(plane, state_.clipPlanes[i], 16);
    return D3D_OK;
}

// ---- render, stage and sampler states ----

HRESULT STDMETHODCALLTYPE DeviceBase::SetRenderState(D3DRENDERSTATETYPE s, DWORD v)
{
    REC(A(s), A(v));
    if (UINT(s) >= UINT(kMaxRenderStates))
        return D3DERR_INVALIDCALL;
    if (filterStates_ && state_.renderStates[s] == v)
        return D3D_OK;
    // States without an effect on drawing are stored as well, so GetRenderState returns what was
    // set; RenderStateDirty gives 0 for them.
    state_.renderStates[s] = v;
    dirty_ |= RenderStateDirty(s);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetRenderState(D3DRENDERSTATETYPE s, DWORD* v)
{
    if (!v || UINT(s) >= UINT(kMaxRenderStates))
        return D3DERR_INVALIDCALL;
    *v = state_.renderStates[s];
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** out)
{
    REC(A(out));
    if (out)
        *out = nullptr;
    return D3DERR_INVALIDCALL; // state blocks are not implemented
}

HRESULT STDMETHODCALLTYPE DeviceBase::BeginStateBlock()
{
    REC();
    // Refused like CreateStateBlock, so setters keep applying their values at once and are never
    // collected into a block.
    return D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceBase::EndStateBlock(IDirect3DStateBlock9** out)
{
    REC(A(out));
    if (out)
        *out = nullptr;
    return D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetClipStatus(const D3DCLIPSTATUS9* s)
{
    // The status is not stored; GetClipStatus answers with zeros whatever was set.
    return s ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetClipStatus(D3DCLIPSTATUS9* s)
{
    return CopyOut(D3DCLIPSTATUS9 { 0, 0 }, s);
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetTexture(DWORD stage, IDirect3DBaseTexture9** out)
{
    const int slot = SamplerSlot(stage);
    if (!out || slot < 0)
        return D3DERR_INVALIDCALL;
    *out = state_.textures[slot];
    if (*out)
        (*out)->AddRef();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetTexture(DWORD stage, IDirect3DBaseTexture9* t)
{
    REC(A(stage), A(t));
    const int slot = SamplerSlot(stage);
    if (slot < 0)
        return D3DERR_INVALIDCALL;
    const TextureCommon* after = ToTexture(t);
    // Textures in system memory or scratch have no copy on the device, so there would be nothing
    // to sample from.
    if (t && (!after || after->pool() == D3DPOOL_SYSTEMMEM || after->pool() == D3DPOOL_SCRATCH))
        return D3DERR_INVALIDCALL;
    if (filterStates_ && state_.textures[slot] == t)
        return D3D_OK;
    // The kind of the texture the stage held, read before the stage lets go
    // of it: its reference can be the last one.
    const TextureCommon* before = ToTexture(state_.textures[slot]);
    // Swapping one 2D texture for another marks the textures alone. Going from 2D to cube, or to
    // or from an empty stage, also asks for another program.
    const bool kindChanges = !before || !after || before->resourceType() != after->resourceType();
    Replace(state_.textures[slot], t);
    dirty_ |= kDirtyTextures;
    // The fixed-function code depends on whether a stage has a texture and of which kind.
    if (kindChanges || !filterStates_)
        dirty_ |= kDirtyProgram;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD* v)
{
    if (!v || stage >= DWORD(kMaxStages) || UINT(t) >= UINT(kMaxStageStates))
        return D3DERR_INVALIDCALL;
    *v = state_.stageStates[stage][t];
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD v)
{
    REC(A(stage), A(t), A(v));
    if (stage >= DWORD(kMaxStages) || UINT(t) >= UINT(kMaxStageStates))
        return D3DERR_INVALIDCALL;
    if (filterStates_ && state_.stageStates[stage][t] == v)
        return D3D_OK;
    state_.stageStates[stage][t] = v;
    // The bump matrix, its scale and offset and the stage constant are just values read by the
    // program. The other stage states, such as operations and arguments, change the program
    // itself.
    switch (t) {
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
    case D3DTSS_CONSTANT:
        dirty_ |= kDirtyFixedUniforms;
        break;
    default:
        dirty_ |= kDirtyProgram | kDirtyFixedUniforms;
        break;
    }
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD* v)
{
    const int slot = SamplerSlot(sampler);
    if (!v || slot < 0 || UINT(t) >= UINT(kMaxSamplerStates))
        return D3DERR_INVALIDCALL;
    *v = state_.samplerStates[slot][t];
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD v)
{
    REC(A(sampler), A(t), A(v));
    const int slot = SamplerSlot(sampler);
    // The slot is tested before it is used as an index, since SamplerSlot returns -1 for unknown
    // samplers.
    if (slot < 0 || UINT(t) >= UINT(kMaxSamplerStates))
        return D3DERR_INVALIDCALL;
    if (filterStates_ && state_.samplerStates[slot][t] == v)
        return D3D_OK;
    state_.samplerStates[slot][t] = v;
    dirty_ |= kDirtySamplers;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::ValidateDevice(DWORD* passes)
{
    REC(A(passes));
    if (!passes)
        return D3DERR_INVALIDCALL;
    *passes = 1;
    // Every stage operation and argument the caps report is implemented;
    // reject what they do not.
    for (int s = 0; s < kMaxStages; ++s) {
        // Stages run in order up to the first disabled colour operation, so what later stages
        // contain does not matter.
        const DWORD op = state_.stageStates[s][D3DTSS_COLOROP];
        if (op == D3DTOP_DISABLE)
            break;
        // Operations are numbered from 1 and operation n has bit n - 1 in the caps: MODULATE is 4,
        // so its bit is 1 << 3, or 8. The range test must come first, because an operation of 0
        // would make the shift invalid.
        if (op < D3DTOP_DISABLE || op > D3DTOP_LERP || !(caps_.TextureOpCaps & (1u << (op - 1))))
            return D3DERR_UNSUPPORTEDCOLOROPERATION;
        const DWORD aop = state_.stageStates[s][D3DTSS_ALPHAOP];
        if (aop < D3DTOP_DISABLE || aop > D3DTOP_LERP || !(caps_.TextureOpCaps & (1u << (aop - 1))))
            return D3DERR_UNSUPPORTEDALPHAOPERATION;
    }
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetPaletteEntries(UINT, const PALETTEENTRY*)
{
    return D3DERR_INVALIDCALL;
}
HRESULT STDMETHODCALLTYPE DeviceBase::GetPaletteEntries(UINT, PALETTEENTRY*)
{
    return D3DERR_INVALIDCALL;
}
HRESULT STDMETHODCALLTYPE DeviceBase::SetCurrentTexturePalette(UINT)
{
    return D3DERR_INVALIDCALL;
}
HRESULT STDMETHODCALLTYPE DeviceBase::GetCurrentTexturePalette(UINT*)
{
    return D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetScissorRect(const RECT* r)
{
    RECD(r, r ? sizeof(RECT) : 0, A(r));
    // An empty rectangle is allowed; one with its edges the wrong way round is not.
    if (!r || r->left > r->right || r->top > r->bottom)
        return D3DERR_INVALIDCALL;
    state_.scissor = *r;
    dirty_ |= kDirtyScissor;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetScissorRect(RECT* r)
{
    return CopyOut(state_.scissor, r);
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetSoftwareVertexProcessing(BOOL b)
{
    // Kept so that it can be read back. No group is marked, so the setting has no effect on
    // drawing.
    state_.softwareVertexProcessing = b;
    return D3D_OK;
}

BOOL STDMETHODCALLTYPE DeviceBase::GetSoftwareVertexProcessing()
{
    return state_.softwareVertexProcessing;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetNPatchMode(float n)
{
    state_.nPatchMode = n;
    return D3D_OK;
}

float STDMETHODCALLTYPE DeviceBase::GetNPatchMode()
{
    return state_.nPatchMode;
}

// ---- drawing ----

HRESULT DeviceBase::CheckDraw(D3DPRIMITIVETYPE type, UINT count) const
{
    // The checks common to all four draw calls: a known primitive type, an open scene and a vertex
    // declaration, set directly or through SetFVF. A count of zero passes here, and the callers
    // turn it into a successful call that does nothing.
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN)
        return D3DERR_INVALIDCALL;
    if (!inScene_)
        return D3DERR_INVALIDCALL;
    if (!state_.declaration)
        return D3DERR_INVALIDCALL;
    (void)count;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count)
{
    REC(A(type), A(start), A(count));
    HRESULT hr = CheckDraw(type, count);
    if (FAILED(hr))
        return hr;
    // Comes after the checks, so a wrong call still fails when it has nothing to draw or the
    // device is lost.
    if (count == 0 || coop_ != Coop::Ok)
        return D3D_OK;
    // Non-indexed: the base, start index and lowest index are all 0, and the vertex count follows
    // from the primitive, so 2 triangles in a list make 6 vertices and in a strip 4.
    return DoDraw(type, count, start, false, 0, 0, 0, VertexCountFor(type, count));
}

HRESULT STDMETHODCALLTYPE DeviceBase::DrawIndexedPrimitive(
    D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices, UINT startIndex, UINT count)
{
    REC(A(type), A(base), A(minIndex), A(numVertices), A(startIndex), A(count));
    HRESULT hr = CheckDraw(type, count);
    if (FAILED(hr))
        return hr;
    if (!state_.indices)
        return D3DERR_INVALIDCALL;
    // The index range must fit in the buffer. Two list triangles from index 6 need (6 + 6) * 2 =
    // 24 bytes with 16-bit indices. The sum is made in 64 bits, so a large startIndex cannot wrap
    // round and pass.
    const UINT indexSize = state_.indices->format == D3DFMT_INDEX32 ? 4 : 2;
    if ((uint64_t(startIndex) + VertexCountFor(type, count)) * indexSize > state_.indices->size())
        return D3DERR_INVALIDCALL;
    if (count == 0 || coop_ != Coop::Ok)
        return D3D_OK;
    return DoDraw(type, count, 0, true, base, startIndex, minIndex, numVertices);
}

HRESULT STDMETHODCALLTYPE DeviceBase::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride)
{
    REC(A(type), A(count), A(data), A(stride));
    HRESULT hr = CheckDraw(type, count);
    if (FAILED(hr))
        return hr;
    if (!data || stride == 0)
        return D3DERR_INVALIDCALL;
    // Direct3D unbinds stream 0 and the indices after a user-pointer draw.
    Replace(state_.streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
    state_.streams[0].offset = state_.streams[0].stride = 0;
    Replace(state_.indices, static_cast<IndexBuffer*>(nullptr));
    dirty_ |= kDirtyVertexInput | kDirtyIndices;
    // The bindings above are already gone at this point, so a draw of zero primitives or on a lost
    // device leaves the same state behind as a real one.
    if (count == 0 || coop_ != Coop::Ok)
        return D3D_OK;
    // Null indices with an UNKNOWN format tell the hook that this draw is not indexed.
    return DoDrawUP(type, count, data, stride, nullptr, D3DFMT_UNKNOWN, 0, VertexCountFor(type, count));
}

HRESULT STDMETHODCALLTYPE DeviceBase::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
    UINT count, const void* indices, D3DFORMAT indexFormat, const void* data, UINT stride)
{
    REC(A(type), A(minIndex), A(numVertices), A(count), A(indices), A(indexFormat), A(data), A(stride));
    HRESULT hr = CheckDraw(type, count);
    if (FAILED(hr))
        return hr;
    if (!data || !indices || stride == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // Stream 0 and the indices are unbound as in DrawPrimitiveUP; the application must set them
    // again before its next buffer draw.
    Replace(state_.streams[0].buffer, static_cast<VertexBuffer*>(nullptr));
    state_.streams[0].offset = state_.streams[0].stride = 0;
    Replace(state_.indices, static_cast<IndexBuffer*>(nullptr));
    dirty_ |= kDirtyVertexInput | kDirtyIndices;
    if (count == 0 || coop_ != Coop::Ok)
        return D3D_OK;
    return DoDrawUP(type, count, data, stride, indices, indexFormat, minIndex, numVertices);
}

HRESULT STDMETHODCALLTYPE DeviceBase::ProcessVertices(
    UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD)
{
    REC();
    return D3DERR_INVALIDCALL; // not implemented
}

// ---- vertex input ----

VertexDeclaration* DeviceBase::DeclarationForFvf(DWORD fvf)
{
    // One declaration is kept per FVF for the life of the device. Repeated SetFVF calls therefore
    // give the same pointer, which lets Rebind recognise an unchanged binding.
    auto it = fvfDeclarations_.find(fvf);
    if (it != fvfDeclarations_.end())
        return it->second;
    std::vector<D3DVERTEXELEMENT9> elements;
    // An FVF that cannot be expressed as elements gives null, which SetFVF reports as an invalid
    // call; nothing is cached for it.
    if (!FvfToElements(fvf, &elements))
        return nullptr;
    auto* d = new VertexDeclaration(this, elements.data(), int(elements.size()), fvf);
    // The creation reference stays with the cache until the destructor. The returned pointer is
    // borrowed, and Rebind takes its own reference.
    fvfDeclarations_[fvf] = d;
    return d;
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateVertexDeclaration(
    const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** out)
{
    // Counted before the call is recorded, because the count gives the size of the payload. A
    // negative count means the elements are refused; it is recorded with no payload and rejected
    // below.
    const int n = CountDeclElements(e);
    RECD(e, n > 0 ? size_t(n) * sizeof(D3DVERTEXELEMENT9) : 0, A(e), A(out));
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (n < 0)
        return D3DERR_INVALIDCALL;
    // A usage and index may appear only once.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (e[i].Usage == e[j].Usage && e[i].UsageIndex == e[j].UsageIndex)
                return D3DERR_INVALIDCALL;
    *out = new VertexDeclaration(this, e, n, 0);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl)
{
    REC(A(decl));
    // After a real change the FVF follows the declaration: one made from an FVF brings its code
    // along, one made from elements has 0, and null gives 0 too.
    auto* d = static_cast<VertexDeclaration*>(decl);
    // Raster: clip planes skip pre-transformed vertices.
    if (Rebind(state_.declaration, d, kDirtyVertexInput | kDirtyProgram | kDirtyRaster))
        state_.fvf = d ? d->fvf : 0;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetVertexDeclaration(IDirect3DVertexDeclaration9** out)
{
    return GiveBound(state_.declaration, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetFVF(DWORD fvf)
{
    REC(A(fvf));
    if (fvf == 0) {
        state_.fvf = 0;
        return D3D_OK; // Direct3D ignores a zero FVF
    }
    VertexDeclaration* d = DeclarationForFvf(fvf);
    if (!d)
        return D3DERR_INVALIDCALL;
    // Stored even when Rebind finds the same declaration, since an earlier SetFVF(0) may have
    // cleared the code and left the declaration bound.
    state_.fvf = fvf;
    Rebind(state_.declaration, d, kDirtyVertexInput | kDirtyProgram | kDirtyRaster);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetFVF(DWORD* fvf)
{
    return CopyOut(state_.fvf, fvf);
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride)
{
    REC(A(n), A(vb), A(offset), A(stride));
    if (n >= UINT(kMaxStreams))
        return D3DERR_INVALIDCALL;
    auto* b = static_cast<VertexBuffer*>(vb);
    // The offset must lie inside the buffer: 96 bytes allow 0 to 95. With no buffer the offset is
    // not checked, so a stream can be unbound with whatever value is passed.
    if (b && offset >= b->size() && b->size() > 0 && offset != 0)
        return D3DERR_INVALIDCALL;
    StreamBinding& s = state_.streams[n];
    // All three parts must match to skip the call, because the same buffer with another offset or
    // stride is a different input.
    if (filterStates_ && s.buffer == b && s.offset == offset && s.stride == stride)
        return D3D_OK;
    Replace(s.buffer, b);
    s.offset = offset;
    s.stride = stride;
    dirty_ |= kDirtyVertexInput;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetStreamSource(UINT n, IDirect3DVertexBuffer9** vb, UINT* offset, UINT* stride)
{
    if (n >= UINT(kMaxStreams) || !vb || !offset || !stride)
        return D3DERR_INVALIDCALL;
    const StreamBinding& s = state_.streams[n];
    *vb = s.buffer;
    if (s.buffer)
        s.buffer->AddRef();
    *offset = s.offset;
    *stride = s.stride;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetStreamSourceFreq(UINT n, UINT setting)
{
    REC(A(n), A(setting));
    if (n >= UINT(kMaxStreams))
        return D3DERR_INVALIDCALL;
    state_.streams[n].frequency = setting;
    dirty_ |= kDirtyVertexInput;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetStreamSourceFreq(UINT n, UINT* setting)
{
    if (n >= UINT(kMaxStreams) || !setting)
        return D3DERR_INVALIDCALL;
    *setting = state_.streams[n].frequency;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::SetIndices(IDirect3DIndexBuffer9* ib)
{
    REC(A(ib));
    Rebind(state_.indices, static_cast<IndexBuffer*>(ib), kDirtyIndices);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE DeviceBase::GetIndices(IDirect3DIndexBuffer9** out)
{
    return GiveBound(state_.indices, out);
}

// ---- shaders and constants ----

// What sets the two kinds of shader apart.
template <> struct DeviceBase::ShaderKind<IDirect3DVertexShader9> {
    // The upper half of a shader's first token tells its kind: vs_3_0 begins with 0xFFFE0300 and
    // ps_3_0 with 0xFFFF0300. CreateShader compares this half, so a pixel shader passed to
    // CreateVertexShader is refused.
    static constexpr DWORD kVersionKind = 0xFFFE0000u;
    // A pointer to member: it names the slot in DeviceState, and state_.*kSlot reaches it. That
    // lets SetShader and GetShader serve both kinds with the same code.
    static constexpr VertexShader* DeviceState::*kSlot = &DeviceState::vertexShader;
    // Fog and clip planes are done differently behind a vertex shader.
    static constexpr uint32_t kDirty = kDirtyProgram | kDirtyShaderConstants | kDirtyFixedUniforms | kDirtyRaster;
    static HRESULT Translate(DeviceBase* device, VertexShader* s) { return device->TranslateVertexShader(s); }
};
template <> struct DeviceBase::ShaderKind<IDirect3DPixelShader9> {
    static constexpr DWORD kVersionKind = 0xFFFF0000u;
    static constexpr PixelShader* DeviceState::*kSlot = &DeviceState::pixelShader;
    static constexpr uint32_t kDirty = kDirtyProgram | kDirtyShaderConstants;
    static HRESULT Translate(DeviceBase* device, PixelShader* s) { return device->TranslatePixelShader(s); }
};

// Creates a shader of either kind; ShaderKind supplies what differs. `call` is the public method's
// name, so the log shows CreateVertexShader or CreatePixelShader and not this helper.
template <class Iface> HRESULT DeviceBase::CreateShader(const char* call, const DWORD* code, Iface** out)
{
    using Kind = ShaderKind<Iface>;
    // The length is in DWORDs, hence n * 4 bytes in the log. 0 means no usable code, and testing
    // it first below keeps code[0] from being read in that case.
    const size_t n = ShaderCodeLength(code);
    RECD_AS(call, code, n * 4, A(code), A(out));
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (n == 0 || (code[0] & 0xFFFF0000u) != Kind::kVersionKind)
        return D3DERR_INVALIDCALL;
    auto* s = new Shader<Iface>(this, std::vector<DWORD>(code, code + n));
    // The shader is translated now, so an unsupported one fails at creation and not at its first
    // draw. It works on its own copy of the tokens, and the application may free its array
    // afterwards.
    HRESULT hr = Kind::Translate(this, s);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    *out = s;
    return D3D_OK;
}

// Null unbinds the shader and hands that half of the pipeline back to the fixed-function path.
template <class Iface> HRESULT DeviceBase::SetShader(const char* call, Iface* shader)
{
    using Kind = ShaderKind<Iface>;
    REC_AS(call, A(shader));
    Rebind(state_.*Kind::kSlot, static_cast<Shader<Iface>*>(shader), Kind::kDirty);
    return D3D_OK;
}

template <class Iface> HRESULT DeviceBase::GetShader(Iface** out)
{
    return GiveBound(state_.*ShaderKind<Iface>::kSlot, out);
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out)
{
    return CreateShader(__func__, code, out);
}
HRESULT STDMETHODCALLTYPE DeviceBase::SetVertexShader(IDirect3DVertexShader9* shader)
{
    return SetShader(__func__, shader);
}
HRESULT STDMETHODCALLTYPE DeviceBase::GetVertexShader(IDirect3DVertexShader9** out)
{
    return GetShader(out);
}
HRESULT STDMETHODCALLTYPE DeviceBase::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out)
{
    return CreateShader(__func__, code, out);
}
HRESULT STDMETHODCALLTYPE DeviceBase::SetPixelShader(IDirect3DPixelShader9* shader)
{
    return SetShader(__func__, shader);
}
HRESULT STDMETHODCALLTYPE DeviceBase::GetPixelShader(IDirect3DPixelShader9** out)
{
    return GetShader(out);
}

// Generates one Set and Get pair. Limit counts registers and Width the values in each, so start
// and count are registers too: with a limit of 256, start 250 and count 6 fits and count 7 does
// not. Two float registers copy 2 * 4 * 4 = 32 bytes. The 64-bit sum keeps a huge start from
// wrapping. These setters do not filter repeated values.
#define CONSTANT_SETTER(Name, Array, Limit, Type, Width)                                                               \
    HRESULT STDMETHODCALLTYPE DeviceBase::Set##Name(UINT start, const Type* data, UINT count)                          \
    {                                                                                                                  \
        RECD(data, data ? size_t(count) * sizeof(Type) * (Width) : 0, A(start), A(data), A(count));                    \
        if (!data || uint64_t(start) + count > uint64_t(Limit))                                                        \
            return D3DERR_INVALIDCALL;                                                                                 \
        std::memcpy(&state_.Array[start], data, size_t(count) * sizeof(Type) * (Width));                               \
        dirty_ |= kDirtyShaderConstants;                                                                               \
        return D3D_OK;                                                                                                 \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE DeviceBase::Get##Name(UINT start, Type* data, UINT count)                                \
    {                                                                                                                  \
        if (!data || uint64_t(start) + count > uint64_t(Limit))                                                        \
            return D3DERR_INVALIDCALL;                                                                                 \
        std::memcpy(data, &state_.Array[start], size_t(count) * sizeof(Type) * (Width));                               \
        return D3D_OK;                                                                                                 \
    }

CONSTANT_SETTER(VertexShaderConstantF, vsConstF, kVsConstF, float, 4)
CONSTANT_SETTER(VertexShaderConstantI, vsConstI, 16, int, 4)
CONSTANT_SETTER(VertexShaderConstantB, vsConstB, 16, BOOL, 1)
CONSTANT_SETTER(PixelShaderConstantF, psConstF, kPsConstF, float, 4)
CONSTANT_SETTER(PixelShaderConstantI, psConstI, 16, int, 4)
CONSTANT_SETTER(PixelShaderConstantB, psConstB, 16, BOOL, 1)

HRESULT STDMETHODCALLTYPE DeviceBase::DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*)
{
    return D3DERR_INVALIDCALL;
}
HRESULT STDMETHODCALLTYPE DeviceBase::DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*)
{
    return D3DERR_INVALIDCALL;
}
HRESULT STDMETHODCALLTYPE DeviceBase::DeletePatch(UINT)
{
    return D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE DeviceBase::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** out)
{
    REC(A(type), A(out));
    // The type is tested before `out`, so a support check with a null pointer gets the true
    // answer: D3D_OK for event queries and NOTAVAILABLE for the rest.
    if (type != D3DQUERYTYPE_EVENT)
        return D3DERR_NOTAVAILABLE;
    if (!out)
        return D3D_OK; // a support check
    *out = new Query(this, type);
    return D3D_OK;
}

// ---- memory implementations of the hooks (recording device) ----

HRESULT DeviceBase::DoClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float, DWORD)
{
    // The memory version clears the first colour target and nothing else. Depth and stencil
    // requests succeed without effect.
    Surface* rt = state_.renderTargets[0];
    if (!(flags & D3DCLEAR_TARGET) || !rt || !rt->format || rt->format->compressed)
        return D3D_OK;
    const D3DVIEWPORT9& vp = state_.viewport;
    // Clears are limited to the viewport: with one at (10, 10) of size 100x100, the rectangle {0,
    // 0, 50, 50} fills {10, 10, 50, 50}. The clipping also keeps DoColorFill inside the surface,
    // since it does not check its rectangle.
    auto fill = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
        x1 = std::max<LONG>(x1, LONG(vp.X));
        y1 = std::max<LONG>(y1, LONG(vp.Y));
        x2 = std::min<LONG>(x2, LONG(vp.X + vp.Width));
        y2 = std::min<LONG>(y2, LONG(vp.Y + vp.Height));
        if (x1 < x2 && y1 < y2)
            DoColorFill(rt, RECT { x1, y1, x2, y2 }, color);
    };
    // No rectangles means the whole target, still cut down to the viewport by fill.
    if (count == 0)
        fill(0, 0, LONG(rt->desc.Width), LONG(rt->desc.Height));
    for (DWORD i = 0; i < count; ++i)
        fill(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    return D3D_OK;
}

HRESULT DeviceBase::DoDraw(D3DPRIMITIVETYPE, UINT, UINT, bool, INT, UINT, UINT, UINT)
{
    // The call has passed its checks and is reported as done, but no pixels change. On a device
    // that uses these versions, images come from clears, fills and copies alone.
    return D3D_OK;
}

HRESULT DeviceBase::DoDrawUP(D3DPRIMITIVETYPE, UINT, const void*, UINT, const void*, D3DFORMAT, UINT, UINT)
{
    return D3D_OK;
}

HRESULT DeviceBase::DoPresent(SwapChain* chain, const RECT*, const RECT*, HWND)
{
    // Turns the back buffer into an opaque 32-bit copy that ReadPresentedFrame and
    // DoFrontBufferData read later. The rectangles and the window are ignored, so the whole buffer
    // becomes the frame.
    Surface* bb = chain->backBuffer.get();
    // The size is stored with the copy, because a reset may give the back buffer another size
    // while the last frame is still wanted.
    chain->frontWidth = bb->desc.Width;
    chain->frontHeight = bb->desc.Height;
    // Starts as opaque black, so pixels of a format that ReadPixelARGB cannot read stay black.
    // Alpha is forced to 0xFF for the others.
    chain->frontCopy.assign(size_t(bb->desc.Width) * bb->desc.Height, 0xFF000000u);
    const uint8_t* mem = bb->Memory();
    for (UINT y = 0; y < bb->desc.Height; ++y)
        for (UINT x = 0; x < bb->desc.Width; ++x) {
            uint32_t argb = 0;
            if (ReadPixelARGB(bb->desc.Format, mem + size_t(y) * bb->pitch() + x * bb->format->bytesPerBlock, &argb))
                chain->frontCopy[size_t(y) * bb->desc.Width + x] = argb | 0xFF000000u;
        }
    return D3D_OK;
}

bool DeviceBase::ReadPresentedFrame(SwapChain* chain, std::vector<uint32_t>* argb, UINT* width, UINT* height)
{
    // Nothing has been presented on this chain yet; the outputs are left untouched.
    if (chain->frontCopy.empty())
        return false;
    *argb = chain->frontCopy;
    *width = chain->frontWidth;
    *height = chain->frontHeight;
    return true;
}

HRESULT DeviceBase::DoFrontBufferData(SwapChain* chain, Surface* dest)
{
    uint8_t* mem = dest->Memory();
    // The frame is copied to the top-left corner without scaling. For a 640x480 frame and an
    // 800x600 destination, columns from 640 and rows from 480 become opaque black.
    for (UINT y = 0; y < dest->desc.Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(mem + size_t(y) * dest->pitch());
        for (UINT x = 0; x < dest->desc.Width; ++x)
            row[x] = (x < chain->frontWidth && y < chain->frontHeight)
                ? chain->frontCopy[size_t(y) * chain->frontWidth + x]
                : 0xFF000000u;
    }
    return D3D_OK;
}

HRESULT DeviceBase::DoStretchRect(Surface* s, const RECT& sr, Surface* d, const RECT& dr, D3DTEXTUREFILTERTYPE)
{
    // Depth surfaces are accepted but not copied in the memory version.
    if (s->IsDepthStencil())
        return D3D_OK;
    const uint8_t* sm = s->Memory();
    uint8_t* dm = d->Memory();
    // These widths and heights are above zero because StretchRect has passed both rectangles
    // through ValidRect, so the divisions below cannot divide by zero.
    const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    for (LONG y = 0; y < dh; ++y)
        for (LONG x = 0; x < dw; ++x) {
            // Takes the nearest source pixel, whatever the filter. Shrinking 4 columns to 2 picks
            // (0 + 2) / 2 = 1 and (4 + 2) / 2 = 3; stretching 2 to 4 picks 0, 0, 1, 1. The product
            // is made in 64 bits so large surfaces do not overflow.
            const LONG sx = sr.left + LONG((int64_t(x) * sw + sw / 2) / dw);
            const LONG sy = sr.top + LONG((int64_t(y) * sh + sh / 2) / dh);
            uint32_t argb = 0;
            // Going through ARGB allows source and destination to differ in format. When the
            // source format cannot be read, the destination pixel keeps its value.
            if (ReadPixelARGB(s->desc.Format,
                    sm + size_t(std::min(sy, sr.bottom - 1)) * s->pitch()
                        + size_t(std::min(sx, sr.right - 1)) * s->format->bytesPerBlock,
                    &argb))
                WritePixelARGB(d->desc.Format, argb,
                    dm + size_t(dr.top + y) * d->pitch() + size_t(dr.left + x) * d->format->bytesPerBlock);
        }
    // The loop has changed the CPU copy only; this passes the changed rectangle on to the device's
    // copy.
    UploadSurface(d, dr);
    return D3D_OK;
}

HRESULT DeviceBase::DoColorFill(Surface* s, const RECT& r, D3DCOLOR color)
{
    // The colour is converted once into the surface's format and then copied to each pixel; 16
    // bytes hold even a format of four 32-bit floats. A format that cannot be written fails here,
    // before memory is touched.
    uint8_t pixel[16] {};
    if (!WritePixelARGB(s->desc.Format, color, pixel))
        return D3DERR_INVALIDCALL;
    uint8_t* mem = s->Memory();
    const UINT bpp = s->format->bytesPerBlock;
    // The rectangle is used as given. ColorFill has validated it and DoClear has clipped it.
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
            std::memcpy(mem + size_t(y) * s->pitch() + size_t(x) * bpp, pixel, bpp);
    UploadSurface(s, r);
    return D3D_OK;
}

HRESULT DeviceBase::DoGetRenderTargetData(Surface* s, Surface* d)
{
    // Brings the device's pixels into the surface's memory first, since the CPU copy may be
    // missing or out of date.
    ReadBackSurface(s);
    // One block copy is enough, because GetRenderTargetData has made sure that both surfaces have
    // the same format and size.
    std::memcpy(d->Memory(), s->Memory(), size_t(LevelSize(*s->format, s->desc.Width, s->desc.Height)));
    // Surfaces that do not keep a CPU copy give back the memory that was needed for this read.
    if (DropsCpuCopy(s))
        s->ReleaseMemory();
    return D3D_OK;
}

HRESULT DeviceBase::DoUpdateSurface(Surface* s, const RECT& r, Surface* d, POINT p)
{
    const FormatInfo& f = *s->format;
    // Rows and columns are counted in blocks for compressed formats. In DXT1, with 8 bytes per
    // block, a 16x8 rectangle at (8, 4) has 2 rows of 4 * 8 = 32 bytes, starting at block row 1
    // and byte 16. In other formats a block is one pixel.
    const UINT rows = RowCount(f, UINT(r.bottom - r.top));
    const UINT bytes = RowPitch(f, UINT(r.right - r.left));
    const UINT sRow = f.compressed ? UINT(r.top) / 4 : UINT(r.top);
    const UINT dRow = f.compressed ? UINT(p.y) / 4 : UINT(p.y);
    const UINT sCol = (f.compressed ? UINT(r.left) / 4 : UINT(r.left)) * f.bytesPerBlock;
    const UINT dCol = (f.compressed ? UINT(p.x) / 4 : UINT(p.x)) * f.bytesPerBlock;
    const uint8_t* sm = s->Memory();
    const bool drops = DropsCpuCopy(d);
    // When the destination's current pixels are held by the device alone, they are fetched before
    // the copy, so the parts of its memory outside the rectangle hold real contents and not
    // leftovers.
    if ((!d->CpuIsMaster() || drops) && !d->HasMemory())
        ReadBackSurface(d);
    uint8_t* dm = d->Memory();
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(dm + size_t(dRow + y) * d->pitch() + dCol, sm + size_t(sRow + y) * s->pitch() + sCol, bytes);
    // Uploads just the changed rectangle, and does so before the memory is released below.
    UploadSurface(d, RECT { p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top) });
    if (drops)
        d->ReleaseMemory();
    return D3D_OK;
}

} // namespace platform::d3d9

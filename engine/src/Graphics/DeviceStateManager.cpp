/*
 * Mirrors the state of a Direct3D 9 device so that repeated settings can be skipped and groups of
 * changes undone. Setters compare with the cache, save the old value the first time a state
 * changes within a push level, then update device and cache; PopStates puts the saved values back.
 * ApplyDefaultStates supplies the device and must match its real state, so it belongs right after
 * creation and is repeated by ResetDevice. The same singleton also keeps transforms, a clip plane
 * in world and clip space, lights, and the list of device objects to notify before a reset.
 */
#include <Engine/DeviceStateManager.h>

#include <Engine/Log.h>
#include <Engine/MathUtils.h>

#include <dxerr.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

CDeviceStateManager* g_instance = nullptr;

// Destroys the instance when the program ends; the pointer itself is plain
// data, so objects destroyed later still see a null instance, not a freed one.
struct InstanceKeeper {
    ~InstanceKeeper()
    {
        delete g_instance;
        g_instance = nullptr;
    }
};

// The keeper is built on first use, before an instance is stored. A static CDeviceObject reaches
// this through its constructor, so the keeper is complete before that object is; destruction runs
// in reverse, and the object can still unregister from a living manager.
InstanceKeeper& Keeper()
{
    static InstanceKeeper keeper;
    return keeper;
}

// Inverse of reading a float state: 1.0f becomes 0x3F800000, the form SetRenderState and
// SetTextureStageState expect for float values.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// One row serves three uses: the starting value of the cache, the text name, and the choice of
// states in SelfTest. The value is the raw DWORD, so floats appear as bit patterns; 0x42800000 is
// 64.0. Each state number must lie below RenderStateCount, because ApplyDefaultStates uses it as
// an index without a check.
struct RenderStateDefault {
    DWORD state;
    const char* name;
    DWORD value;
};

// The render states the program uses, their names and the values a new or
// reset device starts with.
const RenderStateDefault kRenderStates[] = {
    { 7, "ZEnable", 1 }, // the device always has an automatic depth buffer
    { 8, "FillMode", 3 },
    { 9, "ShadeMode", 2 },
    { 14, "ZWriteEnable", 1 },
    { 15, "AlphaTestEnable", 0 },
    { 16, "LastPixel", 1 },
    { 19, "SrcBlend", 2 },
    { 20, "DestBlend", 1 },
    { 22, "CullMode", 3 },
    { 23, "ZFunc", 4 },
    { 24, "AlphaRef", 0 },
    { 25, "AlphaFunc", 8 },
    { 26, "DitherEnable", 0 },
    { 27, "AlphaBlendEnable", 0 },
    { 28, "FogEnable", 0 },
    { 29, "SpecularEnable", 0 },
    { 34, "FogColor", 0 },
    { 35, "FogTableMode", 0 },
    { 36, "FogStart", 0x00000000 },
    { 37, "FogEnd", 0x3F800000 },
    { 38, "FogDensity", 0x3F800000 },
    { 48, "RangeFogEnable", 0 },
    { 52, "StencilEnable", 0 },
    { 53, "StencilFail", 1 },
    { 54, "StencilZFail", 1 },
    { 55, "StencilPass", 1 },
    { 56, "StencilFunc", 8 },
    { 57, "StencilRef", 0 },
    { 58, "StencilMask", 0xFFFFFFFF },
    { 59, "StencilWriteMask", 0xFFFFFFFF },
    { 60, "TextureFactor", 0xFFFFFFFF },
    { 128, "Wrap0", 0 },
    { 129, "Wrap1", 0 },
    { 130, "Wrap2", 0 },
    { 131, "Wrap3", 0 },
    { 132, "Wrap4", 0 },
    { 133, "Wrap5", 0 },
    { 134, "Wrap6", 0 },
    { 135, "Wrap7", 0 },
    { 136, "Clipping", 1 },
    { 137, "Lighting", 1 },
    { 139, "Ambient", 0 },
    { 140, "FogVertexMode", 0 },
    { 141, "ColorVertex", 1 },
    { 142, "LocalViewer", 1 },
    { 143, "NormalizeNormals", 0 },
    { 145, "DiffuseMaterialSource", 1 },
    { 146, "SpecularMaterialSource", 2 },
    { 147, "AmbientMaterialSource", 0 },
    { 148, "EmissiveMaterialSource", 0 },
    { 151, "VertexBlend", 0 },
    { 152, "ClipPlaneEnable", 0 },
    { 154, "PointSize", 0x3F800000 },
    { 155, "PointSizeMin", 0x3F800000 },
    { 156, "PointSpriteEnable", 0 },
    { 157, "PointScaleEnable", 0 },
    { 158, "PointScaleA", 0x3F800000 },
    { 159, "PointScaleB", 0 },
    { 160, "PointScaleC", 0 },
    { 161, "MultiSampleAntialias", 1 },
    { 162, "MultiSampleMask", 0xFFFFFFFF },
    { 163, "PatchEdgeStyle", 0 },
    { 165, "DebugMonitorToken", 0xBAADCAFE },
    { 166, "PointSizeMax", 0x42800000 },
    { 167, "IndexedVertexBlendEnable", 0 },
    { 168, "ColorWriteEnable", 0x0000000F },
    { 170, "TweenFactor", 0 },
    { 171, "BlendOp", 1 },
    { 195, "DepthBias", 0 },
};
// The dump code lists the same 69 states under its own assertion, so a new row here usually calls
// for an entry there too.
static_assert(std::size(kRenderStates) == 69);

struct StageStateName {
    DWORD type;
    const char* name;
};

// Besides giving names, this is the list SelfTest picks from, so every type in it gets sent to the
// device.
const StageStateName kStageStates[] = {
    { 1, "ColorOp" },
    { 2, "ColorArg1" },
    { 3, "ColorArg2" },
    { 4, "AlphaOp" },
    { 5, "AlphaArg1" },
    { 6, "AlphaArg2" },
    { 7, "BumpEnvMat00" },
    { 8, "BumpEnvMat01" },
    { 9, "BumpEnvMat10" },
    { 10, "BumpEnvMat11" },
    { 11, "TexCoordIndex" },
    { 22, "BumpEnvLScale" },
    { 23, "BumpEnvLOffset" },
    { 24, "TextureTransformFlags" },
    { 26, "ColorArg0" },
    { 27, "AlphaArg0" },
    { 28, "ResultArg" },
};
static_assert(std::size(kStageStates) == 17);

// Packs the sparse transform numbers into slots 0 to 14, so the transforms array needs at least 15
// entries. Texture transforms follow the six fixed slots: D3DTS_TEXTURE0 + 3 goes to 6 + 3 = 9.
// World matrices from 260 upwards fall into slot 14, where the last one written replaces the
// others.
int TransformSlot(D3DTRANSFORMSTATETYPE type)
{
    switch (DWORD(type)) {
    case D3DTS_VIEW:
        return 0;
    case 256: // WORLD
        return 1;
    case D3DTS_PROJECTION:
        return 2;
    case 257:
        return 3;
    case 258:
        return 4;
    case 259:
        return 5;
    default:
        if (DWORD(type) >= D3DTS_TEXTURE0 && DWORD(type) <= D3DTS_TEXTURE0 + 7)
            return 6 + int(type - D3DTS_TEXTURE0);
        return 14; // every other transform shares one slot
    }
}

const char* ErrorName(HRESULT hr)
{
    const char* name = DXGetErrorStringA(hr);
    // The result is passed to a %s in the log call, which must not receive a null pointer.
    return name ? name : "";
}

} // namespace

// ---------------------------------------------------------------------------
// CDeviceObject

CDeviceObject::CDeviceObject()
{
    // Creates the manager if this is the first object. The list holds a plain pointer, which the
    // destructor takes out again.
    CDeviceStateManager::GetInstance()->AddDeviceObject(this);
}

// A copy is a separate object with its own address, so it has to register itself. A
// compiler-generated copy constructor would skip that, and the copy would miss the notice before a
// reset.
CDeviceObject::CDeviceObject(const CDeviceObject&)
    : CDeviceObject()
{
}

CDeviceObject::~CDeviceObject()
{
    // GetInstance would build a new manager during shutdown; this form returns null once the
    // manager is gone.
    if (CDeviceStateManager* manager = CDeviceStateManager::GetInstanceIfCreated())
        manager->RemoveDeviceObject(this);
}

// ---------------------------------------------------------------------------
// The instance

CDeviceStateManager* CDeviceStateManager::GetInstance()
{
    // Must come before the instance is created, so that something is in place to delete it at
    // exit.
    Keeper();
    if (!g_instance)
        g_instance = new CDeviceStateManager();
    return g_instance;
}

CDeviceStateManager* CDeviceStateManager::GetInstanceIfCreated()
{
    return g_instance;
}

// Takes ownership of the given manager and deletes the previous one. Null is allowed: the next
// GetInstance then creates a fresh manager.
void CDeviceStateManager::SetInstance(CDeviceStateManager* manager)
{
    Keeper();
    // Setting the current instance again would otherwise delete it and then store the dead
    // pointer.
    if (manager == g_instance)
        return;
    delete g_instance;
    g_instance = manager;
}

CDeviceStateManager::CDeviceStateManager()
{
    // Zeros are placeholders, not the device's defaults; the real starting values arrive with
    // ApplyDefaultStates.
    std::memset(stageStates, 0, sizeof(stageStates));
    std::memset(stageFlags, 0, sizeof(stageFlags));
    std::memset(stageTop, 0, sizeof(stageTop));
    std::memset(samplerStates, 0, sizeof(samplerStates));
    std::memset(samplerFlags, 0, sizeof(samplerFlags));
    std::memset(samplerTop, 0, sizeof(samplerTop));
    std::memset(renderStates, 0, sizeof(renderStates));
    std::memset(renderFlags, 0, sizeof(renderFlags));
    std::memset(renderTop, 0, sizeof(renderTop));
    // Identity matrices give GetTransform and the clip plane calculation something usable before
    // the first SetTransform.
    for (D3DXMATRIX& m : transforms)
        D3DXMatrixIdentity(&m);
    std::memset(lights, 0, sizeof(lights));
    std::memset(&caps, 0, sizeof(caps));
}

CDeviceStateManager::~CDeviceStateManager() = default;

// ---------------------------------------------------------------------------
// States

void CDeviceStateManager::ApplyDefaultStates(IDirect3DDevice9* newDevice)
{
    // Only the cache is filled here; nothing is sent. The device must therefore really be in its
    // default state, or the setters would later skip calls for values it does not hold.
    device = newDevice;
    for (const RenderStateDefault& entry : kRenderStates)
        renderStates[entry.state] = entry.value;
    for (int stage = 0; stage < StageCount; ++stage) {
        // The states of all stages lie in one flat array, a row of StageTypeCount entries per
        // stage. The setter, getter and PopStates compute the same stage * StageTypeCount + type.
        DWORD* s = &stageStates[stage * StageTypeCount];
        // Direct3D starts with stage 0 modulating the texture with the current colour and the
        // later stages switched off.
        s[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        for (int t = D3DTSS_BUMPENVMAT00; t <= D3DTSS_BUMPENVMAT11; ++t)
            s[t] = 0;
        // Each stage starts with the coordinate set of its own number.
        s[D3DTSS_TEXCOORDINDEX] = DWORD(stage);
        s[D3DTSS_BUMPENVLSCALE] = 0;
        s[D3DTSS_BUMPENVLOFFSET] = 0;
        s[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        s[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        s[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        s[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (int sampler = 0; sampler < SamplerCount; ++sampler) {
        DWORD* s = &samplerStates[sampler * SamplerTypeCount];
        s[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        s[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_BORDERCOLOR] = 0;
        s[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MIPMAPLODBIAS] = 0;
        s[D3DSAMP_MAXMIPLEVEL] = 0;
        s[D3DSAMP_MAXANISOTROPY] = 1;
        s[D3DSAMP_SRGBTEXTURE] = 0;
        s[D3DSAMP_ELEMENTINDEX] = 0;
        s[D3DSAMP_DMAPOFFSET] = 0;
    }
}

// Saves one old value per state and level. Say SrcBlend is 2 when a level opens: setting 5 records
// {19, 2}, and setting 6 records nothing more because the flag is already up. PopStates then
// returns straight to 2.
void CDeviceStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (DWORD(state) >= DWORD(RenderStateCount)) {
        LogMessage(&g_Log, "CDeviceStateManager: render state %u out of range\n", unsigned(state));
        return;
    }
    DWORD& cached = renderStates[state];
    // An unchanged value normally needs no call. With filtering switched off and a device present
    // it is sent anyway, but not recorded, since there is nothing to undo.
    if (value == cached) {
        if (filteringEnabled || !device)
            return;
    } else if (!renderFlags[level][state]) {
        // The flag limits each state to one entry per level, so a level's list cannot grow beyond
        // RenderStateCount entries.
        renderFlags[level][state] = 1;
        renderStack[level][renderTop[level]++] = { DWORD(state), cached };
    }
    if (device)
        device->SetRenderState(state, value);
    // Updated even without a device, so PushStates and PopStates work on the cache alone. The
    // reference still names the old value until here, which is why the entry above must be saved
    // first.
    cached = value;
}

void CDeviceStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    // Both parts need checking: a type that is too large could still give an index inside the
    // array, but in the row of the next stage.
    if (stage >= DWORD(StageCount) || DWORD(type) >= DWORD(StageTypeCount)) {
        LogMessage(&g_Log, "CDeviceStateManager: texture stage state %u of stage %u out of range\n", unsigned(type),
            unsigned(stage));
        return;
    }
    const DWORD index = stage * StageTypeCount + type;
    DWORD& cached = stageStates[index];
    if (value == cached) {
        if (filteringEnabled || !device)
            return;
    } else if (!stageFlags[level][index]) {
        stageFlags[level][index] = 1;
        stageStack[level][stageTop[level]++] = { stage, DWORD(type), cached };
    }
    if (device)
        device->SetTextureStageState(stage, type, value);
    cached = value;
}

void CDeviceStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    if (sampler >= DWORD(SamplerCount) || DWORD(type) >= DWORD(SamplerTypeCount)) {
        LogMessage(&g_Log, "CDeviceStateManager: sampler state %u of sampler %u out of range\n", unsigned(type),
            unsigned(sampler));
        return;
    }
    const DWORD index = sampler * SamplerTypeCount + type;
    DWORD& cached = samplerStates[index];
    if (value == cached) {
        if (filteringEnabled || !device)
            return;
    } else if (!samplerFlags[level][index]) {
        samplerFlags[level][index] = 1;
        // Uses the same entry layout as the stage list, with the sampler number in the stage
        // field.
        samplerStack[level][samplerTop[level]++] = { sampler, DWORD(type), cached };
    }
    if (device)
        device->SetSamplerState(sampler, type, value);
    cached = value;
}

DWORD CDeviceStateManager::GetRenderState(D3DRENDERSTATETYPE state) const
{
    // Answers from the cache without asking the device, and gives 0 for a state out of range,
    // which cannot be told apart from a stored 0.
    return DWORD(state) < DWORD(RenderStateCount) ? renderStates[state] : 0;
}

DWORD CDeviceStateManager::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const
{
    if (stage >= DWORD(StageCount) || DWORD(type) >= DWORD(StageTypeCount))
        return 0;
    return stageStates[stage * StageTypeCount + type];
}

DWORD CDeviceStateManager::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const
{
    if (sampler >= DWORD(SamplerCount) || DWORD(type) >= DWORD(SamplerTypeCount))
        return 0;
    return samplerStates[sampler * SamplerTypeCount + type];
}

void CDeviceStateManager::PushStates()
{
    // Levels run from 0 to LevelCount - 1, with 0 as the base. After an ignored push the caller's
    // matching PopStates would undo the enclosing level instead, so nesting must stay within the
    // limit.
    if (level + 1 >= LevelCount) {
        LogMessage(&g_Log, "CDeviceStateManager: PushStates beyond %d levels ignored\n", LevelCount - 1);
        return;
    }
    ++level;
    // The arrays of this level may still hold marks from an earlier push at the same depth. A
    // leftover flag would stop the old value from being saved, and PopStates could not restore it.
    std::memset(renderFlags[level], 0, sizeof(renderFlags[level]));
    std::memset(stageFlags[level], 0, sizeof(stageFlags[level]));
    std::memset(samplerFlags[level], 0, sizeof(samplerFlags[level]));
    // Resetting the counts is enough to discard old entries, since the lists are read only up to
    // them.
    renderTop[level] = 0;
    stageTop[level] = 0;
    samplerTop[level] = 0;
}

void CDeviceStateManager::PopStates()
{
    // The base level records changes as well, but they cannot be undone: there is no level below
    // to return to.
    if (level == 0) {
        LogMessage(&g_Log, "CDeviceStateManager: PopStates at the base level ignored\n");
        return;
    }
    // The order of the entries does not matter, as each state occurs at most once per level. The
    // level below needs no record of these changes, because they are gone by the time it is active
    // again.
    for (int i = 0; i < renderTop[level]; ++i) {
        const RenderEntry& e = renderStack[level][i];
        // A state the caller has already set back by hand costs no device call.
        if (renderStates[e.state] != e.previous) {
            if (device)
                device->SetRenderState(D3DRENDERSTATETYPE(e.state), e.previous);
            renderStates[e.state] = e.previous;
        }
    }
    for (int i = 0; i < stageTop[level]; ++i) {
        const StageEntry& e = stageStack[level][i];
        DWORD& cached = stageStates[e.stage * StageTypeCount + e.type];
        if (cached != e.previous) {
            if (device)
                device->SetTextureStageState(e.stage, D3DTEXTURESTAGESTATETYPE(e.type), e.previous);
            cached = e.previous;
        }
    }
    for (int i = 0; i < samplerTop[level]; ++i) {
        // The stage field holds the sampler number in this list.
        const StageEntry& e = samplerStack[level][i];
        DWORD& cached = samplerStates[e.stage * SamplerTypeCount + e.type];
        if (cached != e.previous) {
            if (device)
                device->SetSamplerState(e.stage, D3DSAMPLERSTATETYPE(e.type), e.previous);
            cached = e.previous;
        }
    }
    // Comes last because the three loops above still use the level as an index.
    --level;
}

// ---------------------------------------------------------------------------
// Transforms and the clip plane

D3DXMATRIX* CDeviceStateManager::GetTransform(D3DTRANSFORMSTATETYPE type)
{
    // Gives direct access to the cached matrix. Writing through the pointer reaches neither the
    // device nor the clip plane flag; passing the same pointer to SetTransform does both.
    return &transforms[TransformSlot(type)];
}

HRESULT CDeviceStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    D3DXMATRIX& slot = transforms[TransformSlot(type)];
    // Callers may pass the pointer they got from GetTransform, and SetProjectionScale passes the
    // slot itself. Copying a block onto itself with memcpy is undefined, so that case is skipped.
    if (&slot != matrix)
        std::memcpy(&slot, matrix, sizeof(D3DMATRIX));
    HRESULT hr = D3D_OK;
    // A scale of zero or below leaves the projection as it is, and the test on _33 prevents a
    // division by zero further down.
    if (type == D3DTS_PROJECTION && projectionScale > FLT_EPSILON && std::fabs(slot._33) > FLT_EPSILON) {
        // Push the near plane out by the scale: a cheap depth bias for
        // everything drawn with this projection.
        const float farPlane = slot._43 / (1.0f - slot._33);
        // These formulas undo D3DXMatrixPerspectiveFovLH, so they need a projection of that form.
        // With near 1 and far 101, _33 is 1.01 and _43 is -1.01; the far plane comes out as -1.01
        // / -0.01 = 101 and the near plane as (1 - 1 / 1.01) * 101 = 1. A scale of 0.5 then moves
        // the near plane to 1.5.
        const float fov = 2.0f * std::atan(1.0f / slot._22);
        const float aspect = slot._22 / slot._11;
        const float nearPlane = (1.0f - 1.0f / slot._33) * farPlane * (1.0f + projectionScale);
        D3DXMATRIX scaled;
        D3DXMatrixPerspectiveFovLH(&scaled, fov, aspect, nearPlane, farPlane);
        // Only the device gets the scaled matrix. The slot keeps the original, so a later change
        // of scale starts from there and does not add up with the previous one.
        if (device)
            hr = device->SetTransform(type, &scaled);
    } else if (device) {
        hr = device->SetTransform(type, &slot);
    }
    // The clip-space plane depends on view and projection. World matrices do not affect it, since
    // the plane is given in world space.
    if (type == D3DTS_VIEW || type == D3DTS_PROJECTION)
        clipPlaneDirty = true;
    return hr;
}

void CDeviceStateManager::SetProjectionScale(float scale)
{
    if (std::fabs(projectionScale - scale) > FLT_EPSILON) {
        projectionScale = scale;
        // Sends the stored, unscaled projection again so the new scale takes effect at once. The
        // result of the device call is not passed on.
        SetTransform(D3DTS_PROJECTION, &transforms[TransformSlot(D3DTS_PROJECTION)]);
    }
}

HRESULT CDeviceStateManager::SetClipPlane(DWORD index, const float* plane)
{
    if (!plane)
        return D3DERR_INVALIDCALL;
    // One plane is remembered whatever the index, and SendClipPlane sends it as plane 0, so the
    // switching between spaces applies to plane 0.
    clipPlaneDirty = true;
    worldClipPlane = D3DXPLANE(plane[0], plane[1], plane[2], plane[3]);
    // Without a device the call reports an error, yet the plane has been stored and is sent by a
    // later update.
    return device ? device->SetClipPlane(index, plane) : D3DERR_INVALIDCALL;
}

// Returns true if the plane was recalculated and false if the stored result was still current, so
// it can be called before each use at little cost.
bool CDeviceStateManager::ComputeClipPlane()
{
    if (!clipPlaneDirty)
        return false;
    clipSpaceClipPlane = worldClipPlane;
    D3DXMATRIX m;
    // D3DX multiplies row vectors from the left, so view comes before projection.
    D3DXMatrixMultiply(&m, &transforms[TransformSlot(D3DTS_VIEW)], &transforms[TransformSlot(D3DTS_PROJECTION)]);
    D3DXMatrixInverse(&m, nullptr, &m);
    // Planes transform by the inverse transpose of the matrix used for points. For a view that
    // only adds 5 to z and an identity projection, the world plane z = 2, stored as (0, 0, 1, -2),
    // becomes (0, 0, 1, -7), which is z = 7.
    D3DXMatrixTranspose(&m, &m);
    D3DXPLANE transformed;
    D3DXPlaneTransform(&transformed, &clipSpaceClipPlane, &m);
    clipSpaceClipPlane = transformed;
    clipPlaneDirty = false;
    return true;
}

bool CDeviceStateManager::IsClipPlaneEnabled() const
{
    // Tests bit 0 alone, the bit for plane 0, and reads the cached mask.
    return (renderStates[D3DRS_CLIPPLANEENABLE] & 1) != 0;
}

// Goes to the device directly. SetClipPlane would overwrite the stored world plane with the
// clip-space one and mark the result as outdated.
void CDeviceStateManager::SendClipPlane(const D3DXPLANE& plane)
{
    if (device) {
        const float p[4] = { plane.a, plane.b, plane.c, plane.d };
        device->SetClipPlane(0, p);
    }
}

// Direct3D 9 reads clip planes in clip space when a vertex shader is bound and in world space for
// fixed-function drawing, so the bound shader decides which form is sent. True is returned only
// when the device changes over from the world form to the clip-space form.
bool CDeviceStateManager::UpdateClipPlane()
{
    if (!IsClipPlaneEnabled() || !device)
        return false;
    IDirect3DVertexShader9* shader = nullptr;
    device->GetVertexShader(&shader);
    if (shader) {
        // The getter added a reference; just the fact that a shader is bound matters, so it is
        // given back at once.
        shader->Release();
        const bool wasWorld = worldPlaneOnDevice;
        ComputeClipPlane();
        SendClipPlane(clipSpaceClipPlane);
        worldPlaneOnDevice = false;
        return wasWorld;
    }
    SendClipPlane(worldClipPlane);
    worldPlaneOnDevice = true;
    return false;
}

void CDeviceStateManager::ApplyClipSpaceClipPlane()
{
    // Unlike UpdateClipPlane, this does not look at the bound shader; the caller must know that
    // the coming draw uses one.
    if (!IsClipPlaneEnabled())
        return;
    ComputeClipPlane();
    SendClipPlane(clipSpaceClipPlane);
    worldPlaneOnDevice = false;
}

void CDeviceStateManager::ApplyWorldSpaceClipPlane()
{
    // Counterpart for fixed-function drawing. The world plane is sent as it was given, so no
    // calculation is needed.
    if (!IsClipPlaneEnabled())
        return;
    SendClipPlane(worldClipPlane);
    worldPlaneOnDevice = true;
}

// ---------------------------------------------------------------------------
// Lights

HRESULT CDeviceStateManager::EnableLight(DWORD index, bool enable)
{
    if (index >= DWORD(LightCount)) {
        LogMessage(&g_Log, "CDeviceStateManager: light %u out of range\n", unsigned(index));
        return D3DERR_INVALIDCALL;
    }
    // Leaving early when nothing changes keeps the counter right: enabling the same light twice
    // must add one, not two. It also means such a call succeeds without a device.
    if ((lights[index].enabled != 0) == enable)
        return S_OK;
    if (!device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->LightEnable(index, enable ? TRUE : FALSE);
    if (FAILED(hr))
        return hr;
    // Flag and counter change together, and only after the device accepted the call, so a failure
    // leaves both as they were.
    lights[index].enabled = enable ? 1 : 0;
    enabledLightCount += enable ? 1 : -1;
    return hr;
}

HRESULT CDeviceStateManager::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (index >= DWORD(LightCount) || !light) {
        LogMessage(&g_Log, "CDeviceStateManager: light %u out of range\n", unsigned(index));
        return D3DERR_INVALIDCALL;
    }
    // Lights differ from render states here: without a device the new values are not stored.
    if (!device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = device->SetLight(index, light);
    if (SUCCEEDED(hr))
        lights[index].light = *light;
    return hr;
}

HRESULT CDeviceStateManager::GetLight(DWORD index, D3DLIGHT9* light) const
{
    if (index >= DWORD(LightCount) || !light)
        return D3DERR_INVALIDCALL;
    *light = lights[index].light;
    // E_FAIL here means the light is disabled; its data has been copied all the same. Callers that
    // want only the data must not treat this result as an empty output.
    return lights[index].enabled ? S_OK : E_FAIL;
}

bool CDeviceStateManager::IsLightEnabled(DWORD index) const
{
    return index < DWORD(LightCount) && lights[index].enabled != 0;
}

// ---------------------------------------------------------------------------
// Device objects and reset

void CDeviceStateManager::AddDeviceObject(CDeviceObject* object)
{
    deviceObjects.push_back(object);
}

// Removes every occurrence of the pointer and does nothing if it is not listed.
void CDeviceStateManager::RemoveDeviceObject(CDeviceObject* object)
{
    deviceObjects.erase(std::remove(deviceObjects.begin(), deviceObjects.end(), object), deviceObjects.end());
}

void CDeviceStateManager::ReleaseAllDeviceObjects()
{
    // A copy, so an object that unregisters another while letting go of its
    // resources cannot invalidate the walk.
    const std::vector<CDeviceObject*> objects = deviceObjects;
    for (CDeviceObject* object : objects) {
        // An earlier OnLostDevice may have destroyed this object. If A's handler deletes B, B is
        // still in the copy but no longer in the live list, and calling it would touch freed
        // memory.
        if (std::find(deviceObjects.begin(), deviceObjects.end(), object) != deviceObjects.end())
            object->OnLostDevice();
    }
}

bool CDeviceStateManager::ResetDevice(D3DPRESENT_PARAMETERS* presentParameters)
{
    // Must happen before Reset, which fails while resources in the default pool still exist. It
    // runs even without a device, and the objects stay released if the reset fails.
    ReleaseAllDeviceObjects();
    if (!device)
        return false;
    HRESULT hr = device->Reset(presentParameters);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "FAILED to reset device: %s\n", ErrorName(hr));
        // Half a second of waiting keeps a caller that retries in a loop from hammering a device
        // that is not ready.
        Sleep(500);
        return false;
    }
    // A successful Reset returns the device to its default states, so the cache has to follow.
    // With the old values left in place, the setters would skip calls that are now needed.
    ApplyDefaultStates(device);
    return true;
}

const D3DCAPS9* CDeviceStateManager::GetCaps()
{
    // Queries the device on each call and overwrites the same member, so an earlier returned
    // pointer sees the new data. Without a device the previous contents are returned, zeros at
    // first.
    if (device)
        device->GetDeviceCaps(&caps);
    return &caps;
}

// ---------------------------------------------------------------------------
// Names and the self-test

std::string CDeviceStateManager::GetRenderStateName(DWORD state)
{
    // Built from the table on the first call and kept, so later lookups do not repeat the work.
    static const std::map<DWORD, std::string> names = [] {
        std::map<DWORD, std::string> m;
        for (const RenderStateDefault& e : kRenderStates)
            m[e.state] = e.name;
        return m;
    }();
    auto it = names.find(state);
    return it == names.end() ? std::string() : it->second;
}

std::string CDeviceStateManager::GetTextureStageStateName(DWORD type)
{
    for (const StageStateName& e : kStageStates)
        if (e.type == type)
            return e.name;
    // An empty string marks an unknown type, as in GetRenderStateName.
    return std::string();
}

// Sets random states and checks after each one that device and cache agree. The device must
// support reading states back. Changes made while no level of the test's own is open are not
// undone, so the caller should expect altered states afterwards.
void CDeviceStateManager::SelfTest()
{
    if (!device)
        return;
    int openedLevels = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        for (int i = 0; i < 5000; ++i) {
            if (rand() & 1) {
                const DWORD stage = DWORD(rand() % 4);
                const DWORD type = kStageStates[rand() % int(std::size(kStageStates))].type;
                DWORD value;
                switch (type) {
                case D3DTSS_COLOROP:
                case D3DTSS_ALPHAOP:
                    // Gives 1 to 24, valid texture operations; 0 is not one.
                    value = DWORD(rand() % 24 + 1);
                    break;
                case 7:
                case 8:
                case 9:
                case 10:
                case 22:
                case 23:
                    // Microsoft's rand goes up to 32767, so the quotient lies between 0 and 1.
                    value = FloatBits(float(rand()) / 32767.0f);
                    break;
                case D3DTSS_TEXCOORDINDEX:
                    value = DWORD(rand() % 8);
                    break;
                default: // arguments and transform flags
                    value = DWORD(rand() % 5);
                    break;
                }
                SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), value);
                DWORD deviceValue = 0;
                device->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &deviceValue);
                const DWORD managerValue = GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type));
                // This also exposes a wrong restore by PopStates: if a random value equals the
                // cache, the filter skips the call, and the device still shows what it really
                // holds.
                if (deviceValue != managerValue)
                    LogMessage(&g_Log,
                        "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                        "DeviceValue: %s)\n",
                        unsigned(stage), GetTextureStageStateName(type).c_str(),
                        std::to_string(int(managerValue)).c_str(), std::to_string(int(deviceValue)).c_str());
            } else {
                const DWORD state = kRenderStates[rand() % int(std::size(kRenderStates))].state;
                DWORD value;
                switch (state) {
                case 8:
                case 9:
                case 22:
                    value = DWORD(rand() % 3 + 1);
                    break;
                case 19:
                case 20:
                    value = DWORD(rand() % 13 + 1);
                    break;
                case 23:
                case 25:
                case 53:
                case 54:
                case 55:
                case 56:
                    value = DWORD(rand() % 8 + 1);
                    break;
                case 24:
                case 34:
                case 57:
                case 58:
                case 59:
                case 60:
                case 139:
                case 152:
                case 162:
                    // One rand call yields 15 bits on Microsoft's runtime, so two are combined to
                    // reach the upper half; bits 15 and 31 stay zero.
                    value = DWORD(rand()) | (DWORD(rand()) << 16);
                    break;
                case 36:
                case 37:
                case 38:
                case 154:
                case 155:
                case 158:
                case 159:
                case 160:
                case 166:
                case 170:
                    value = FloatBits(RandomFloat(0.0f, 1.0f));
                    break;
                case 145:
                case 146:
                case 147:
                case 148:
                    value = DWORD(rand() % 3);
                    break;
                case 35:
                case 140:
                    value = DWORD(rand() % 4);
                    break;
                case 151:
                    // The valid values come in two groups, 0 to 3 and 255 to 256, so one group is
                    // chosen first.
                    value = (rand() & 1) ? DWORD(255 + rand() % 2) : DWORD(rand() % 4);
                    break;
                case 171:
                    value = DWORD(rand() % 5 + 1);
                    break;
                case 195:
                    value = DWORD(rand() % 17);
                    break;
                default:
                    // The wrap states hold one flag per coordinate, four bits in all, hence 0 to
                    // 15. The remaining states get 0 or 1.
                    if (state >= 128 && state <= 135)
                        value = DWORD(rand() % 16);
                    else
                        value = DWORD(rand() % 2);
                    break;
                }
                SetRenderState(D3DRENDERSTATETYPE(state), value);
                DWORD deviceValue = 0;
                device->GetRenderState(D3DRENDERSTATETYPE(state), &deviceValue);
                const DWORD managerValue = GetRenderState(D3DRENDERSTATETYPE(state));
                if (deviceValue != managerValue)
                    LogMessage(&g_Log,
                        "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                        GetRenderStateName(state).c_str(), std::to_string(int(managerValue)).c_str(),
                        std::to_string(int(deviceValue)).c_str());
            }
        }
        // After about one pass in ten, a level is opened or closed with equal chance, so states
        // are set at varying depths.
        if (rand() % 10 == 0) {
            if (rand() & 1) {
                // The second test matters because SelfTest may start at a deeper level. A push
                // that was refused must not be counted, or the test would later pop a level
                // belonging to the caller.
                if (openedLevels < 9 && level + 1 < LevelCount) {
                    PushStates();
                    ++openedLevels;
                }
            } else if (openedLevels > 0) {
                PopStates();
                --openedLevels;
            }
        }
    }
    // Closes what is still open, so the level ends where it began: with 3 open levels the body
    // runs three times, with 0 not at all.
    while (openedLevels-- > 0)
        PopStates();
}

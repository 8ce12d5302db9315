#include "CloudParticleRender.h"

#include "CloudParticleSystem.h"
#include "ColorBytes.h"

#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/RenderQueue.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const char* const ShaderFileName = "particle.vsh";
// The source file named in the shader's error line.
const char* const SourceFileName = "Particles/CloudParticleRender";

struct AngleTables {
    float sine[CCloudParticleRenderer::TableSize];
    float cosine[CCloudParticleRenderer::TableSize];

    AngleTables()
    {
        // The angle advances in float steps, as the tables were always built.
        float x = 0.0f;
        for (unsigned i = 0; i < CCloudParticleRenderer::TableSize; ++i) {
            sine[i] = std::sin(x);
            cosine[i] = std::cos(x);
            x += 0.001f;
        }
    }
};

const AngleTables& Tables()
{
    static const AngleTables tables;
    return tables;
}

// What the shader does to a particle near the eye (particle.vsh): it is gone
// at a depth of one size and nearer, and drawn on a square this much
// smaller nearer than eight sizes.
constexpr float NearFadeEnd = 1.0f;
constexpr float TrimDepth = 8.0f;
constexpr float TrimScale = 0.78125f;

// A particle is large, and may be drawn at half size, when each texel of its
// picture spans this many pixels of the frame or more; huge, and may be drawn
// at a quarter of the size, at HugeTexelPixels. A picture whose second level,
// magnified back, gives its first within DetailTolerance steps (its alpha,
// and each colour times the alpha: what the blending takes) has no detail a
// half-size drawing would lose from one pixel a texel on. (At a quarter of
// the size the picture is filtered twice on its way back, which blurs more
// than one level's difference: huge stays at four pixels a texel.)
constexpr float LargeTexelPixels = 2.0f;
constexpr float SmoothLargeTexelPixels = 1.0f;
constexpr float HugeTexelPixels = 4.0f;
constexpr int DetailTolerance = 4;

// Against what the depth buffer holds where a particle's square, this many
// pixels wider each way (twice as many for one that may be drawn at a
// quarter of the size), lies on the screen, a particle is in front when its
// view depth times this factor is less than that's nearest view depth, and
// behind when it is more than that's farthest times the factor squared (room
// for the device's rounding, and for the overlay's depth between the two).
constexpr float NearerThanDepth = 1.001f;
constexpr float DepthRegionMargin = 4.0f;

// The levels of the picture a particle's hexagon must hold are those of
// its level of detail and the next, this much finer or coarser (a
// rasteriser's estimate may be off by as much).
constexpr float LevelRoom = 0.5f;
// What a hexagon must leave to the shader unchanged: its near fade (full
// from a depth of two of the corner offset's lengths on) and its trim (at
// eight lengths), with room for the shader's rounding.
constexpr float DepthMargin = 1.01f;
// A hexagon around a disc of radius r has corners at r / cos 30 degrees.
constexpr float HexagonCorner = 1.1547005f;
// A texel counts as able to pass the alpha test when texel alpha times
// vertex alpha reaches this much of one step (some room for the device's
// rounding), and a sample reaches up to this far from a texel's centre
// (bilinear filtering mixes the texels around it).
constexpr float AlphaTestRoom = 0.9f;
constexpr float FilterReach = 1.5f;

// The overlay of the half-size pass. t0 holds the half-size frame with the
// large particles blended over it (colour) and their summed coverage
// (alpha), t1 the half-size frame as it was before them. What the particles
// changed is laid over the full-size frame: out = t0 - t1 (1 - a), alpha a,
// blended (ONE, INVSRCALPHA), so that
//     frame' = t0 + (frame - t1) (1 - a):
// the frame's own detail wherever the particles leave it visible, and where
// they cover it, the colour the blending gave in 8 bits, with the rounding
// the blending into the frame itself has. Onto the frame, out is first
// worked out texel for texel at half size (resolved) and then filtered up:
// one texture to read at every pixel of the frame instead of two.
const char* const OverlayShader = "ps_2_0\n"
                                  "def c0, 1, 0, 0, 0\n"
                                  "dcl t0.xy\n"
                                  "dcl_2d s0\n"
                                  "dcl_2d s1\n"
                                  "texld r0, t0, s0\n"
                                  "texld r1, t0, s1\n"
                                  "sub r2.w, c0.x, r0.w\n"
                                  "mad r2.xyz, -r1, r2.w, r0\n"
                                  "mov r2.w, r0.w\n"
                                  "mov oC0, r2\n";

} // namespace

// The half-size pass's targets, A8R8G8B8 render-target textures of half the
// frame's width and height: the frame scaled down ("under"), the same with
// the large particles over it ("clouds") and what those changed
// ("resolved"); and the nested pass's two of half their width and height
// again. They go with the device.
class CCloudReducedTarget : public CDeviceObject {
public:
    ~CCloudReducedTarget() override { Release(); }
    void OnLostDevice() override
    {
        Release();
        failed = false;
    }

    // Makes the targets for a frame of width x height pixels when missing or
    // of another size; false when they cannot be made.
    bool Prepare(IDirect3DDevice9* device, UINT frameWidth, UINT frameHeight)
    {
        const UINT w = (frameWidth + 1) / 2, h = (frameHeight + 1) / 2;
        if (under.texture && (w != width || h != height))
            Release();
        if (under.texture || failed)
            return under.texture != nullptr;
        HRESULT hr = S_OK;
        for (Target* t : { &under, &clouds, &resolved, &quarterUnder, &quarterClouds }) {
            const bool quarter = t == &quarterUnder || t == &quarterClouds;
            hr = device->CreateTexture(quarter ? (w + 1) / 2 : w, quarter ? (h + 1) / 2 : h, 1, D3DUSAGE_RENDERTARGET,
                D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t->texture, nullptr);
            if (FAILED(hr) || !t->texture || FAILED(hr = t->texture->GetSurfaceLevel(0, &t->surface)) || !t->surface)
                break;
            CDeviceStateManager::GetInstance()->AddCreatedTextureMemory(GetTextureMemorySize(t->texture));
        }
        if (under.surface && clouds.surface && resolved.surface && quarterUnder.surface && quarterClouds.surface) {
            width = w;
            height = h;
            return true;
        }
        LogMessage(&g_Log, "Clouds: no half-size targets %u x %u (%s); drawn at full size\n", w, h,
            DXGetErrorStringA(FAILED(hr) ? hr : E_FAIL));
        Release();
        failed = true;
        return false;
    }

    struct Target {
        IDirect3DTexture9* texture = nullptr;
        IDirect3DSurface9* surface = nullptr;
    };
    Target under, clouds, resolved, quarterUnder, quarterClouds;
    UINT width = 0, height = 0; // the half-size ones'
    IDirect3DPixelShader9* overlay = nullptr;
    bool overlayFailed = false; // for good: the shader is ours

private:
    void Release()
    {
        for (Target* t : { &under, &clouds, &resolved, &quarterUnder, &quarterClouds }) {
            if (t->surface)
                t->surface->Release();
            if (t->texture)
                t->texture->Release();
            *t = Target {};
        }
        width = height = 0;
    }

    bool failed = false; // until the next device reset
};

bool CollectDepthBoxes(Scene& scene, std::vector<TCloudDepthBox>& boxes)
{
    for (RenderQueueObjectPart* p : scene.GetRenderQueue().GetParts()) {
        const auto* part = dynamic_cast<const GeomObjectPart*>(p);
        if (!part || !part->GetOwner())
            return false;
        const GeomObject& owner = *part->GetOwner();
        const Mesh* mesh = part->GetMesh();
        if (!owner.IsVisible() || !mesh)
            continue; // drawn as nothing
        if (owner.GetMeshFrameCount() > 0 || mesh->UsesHardwareSkinning())
            return false;
        // Skinned on the CPU: the positions blended this frame are in the
        // vertex buffer's own copy. Until the first blend the mesh draws as
        // loaded, as an unskinned one does: the bounds kept at load, moved
        // with its object (its vertices read every frame took a pack of a
        // million skinned vertices 11 ms a frame).
        const VertexBufferPtr& buffer = mesh->GetManagedVertexBuffer();
        if (mesh->GetBlendData().empty() || !buffer || !buffer->HasOwnCopy()) {
            if (!mesh->IsValid())
                return false;
            if (mesh->GetVertexCount32() > 0 || mesh->GetBlendData().empty())
                boxes.push_back({ mesh->GetLocalBoundsMin(), mesh->GetLocalBoundsMax(), owner.GetWorldMatrix() });
            continue;
        }
        const UINT stride = mesh->GetStride(), count = mesh->GetVertexCount32();
        if (stride < sizeof(D3DXVECTOR3) || size_t(count) * stride > buffer->GetSize())
            return false;
        TCloudDepthBox box {};
        D3DXMatrixIdentity(&box.world);
        const auto* bytes = static_cast<const unsigned char*>(buffer->GetData(false));
        box.min = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
        box.max = -box.min;
        for (UINT i = 0; i < count; ++i) {
            D3DXVECTOR3 v;
            std::memcpy(&v, bytes + size_t(i) * stride, sizeof v);
            D3DXVec3TransformCoord(&v, &v, &owner.GetWorldMatrix());
            D3DXVec3Minimize(&box.min, &box.min, &v);
            D3DXVec3Maximize(&box.max, &box.max, &v);
        }
        if (count > 0)
            boxes.push_back(box);
    }
    return true;
}

CCloudParticleRenderer::CCloudParticleRenderer() = default;

CCloudParticleRenderer::~CCloudParticleRenderer()
{
    if (reducedTarget && reducedTarget->overlay)
        reducedTarget->overlay->Release();
    if (vertexShader)
        vertexShader->Release();
    if (vertexDeclaration)
        vertexDeclaration->Release();
}

unsigned CCloudParticleRenderer::TableIndex(float angle)
{
    // trunc(999 a) reduced into 0..6279; negative indices wrap upward. The
    // 64-bit conversion keeps long-lived, fast-turning angles defined.
    long long index = static_cast<long long>(999.0f * angle) % static_cast<long long>(TableSize);
    if (index < 0)
        index += TableSize;
    return static_cast<unsigned>(index);
}

float CCloudParticleRenderer::TableSin(float angle)
{
    return Tables().sine[TableIndex(angle)];
}

float CCloudParticleRenderer::TableCos(float angle)
{
    return Tables().cosine[TableIndex(angle)];
}

void CCloudParticleRenderer::ForgetDeadParticles()
{
    particles.remove_if([](const TCloudParticle* p) { return p->dead; });
}

void CCloudParticleRenderer::Render()
{
    if (!ok || particles.empty())
        return;
    Prepare();
    if (!ok)
        return;

    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();

    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    D3DMATERIAL9 material {};
    material.Diffuse = { 1.0f, 1.0f, 1.0f, 1.0f };
    material.Ambient = { 1.0f, 1.0f, 1.0f, 1.0f };
    material.Power = 1.0f;
    device->SetMaterial(&material);

    D3DXMATRIX view, projection;
    D3DXMatrixTranspose(&view, states->GetTransform(D3DTS_VIEW));
    D3DXMatrixTranspose(&projection, states->GetTransform(D3DTS_PROJECTION));
    device->SetVertexShaderConstantF(0, &view._11, 4);
    device->SetVertexShaderConstantF(4, &projection._11, 4);
    const float one[4] = { 1.0f, 0.0f, 0.0f, 0.0f };
    device->SetVertexShaderConstantF(8, one, 1);

    device->SetVertexShader(vertexShader);
    device->SetVertexDeclaration(vertexDeclaration);
    device->SetPixelShader(nullptr);
    vertexBuffer->Update();
    indexBuffer->Update();
    device->SetStreamSource(0, vertexBuffer->GetBuffer(), vertexBuffer->GetOffset(), sizeof(TCloudParticleVertex));
    device->SetIndices(indexBuffer->GetBuffer());

    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_AMBIENT, 0);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    states->SetRenderState(D3DRS_ALPHAREF, 1);

    // Every reference may have gone with its dead particle this frame.
    const Range all { 0, vertexCount, 0, indexCount };
    if (cover.reduced) {
        auto between = [](const Range& from, const Range& to) {
            return Range { from.firstVertex, to.firstVertex - from.firstVertex, from.firstIndex,
                to.firstIndex - from.firstIndex };
        };
        const Range end { vertexCount, 0, indexCount, 0 };
        const Range small = between(Range {}, largeStart);
        const Range big = between(largeStart, cover.quartered ? hugeStart : end);
        const Range huge = cover.quartered ? between(hugeStart, end) : Range {};
        DrawParticles(small);
        if (!DrawReduced(big, huge, true)) {
            cover.reduced = cover.quartered = false;
            DrawParticles(between(largeStart, end));
        }
    } else {
        DrawParticles(all);
        if (reducedEnabled && !reducedPrimed && indexCount > 0)
            DrawReduced(firstParticle, firstParticle, false);
    }

    states->PopStates();
}

IDirect3DTexture9* CCloudParticleRenderer::GetReducedTexture() const
{
    return reducedTarget ? reducedTarget->clouds.texture : nullptr;
}

IDirect3DTexture9* CCloudParticleRenderer::GetQuarterTexture() const
{
    return reducedTarget ? reducedTarget->quarterClouds.texture : nullptr;
}

void CCloudParticleRenderer::DrawParticles(const Range& range)
{
    // A draw of nothing is not a valid call.
    if (range.indices > 0)
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, range.firstVertex, range.vertices,
            indexBuffer->GetStartIndex() + range.firstIndex, range.indices / 3);
}

void CCloudParticleRenderer::BindParticles()
{
    device->SetTexture(0, texture);
    device->SetVertexShader(vertexShader);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(vertexDeclaration);
    device->SetStreamSource(0, vertexBuffer->GetBuffer(), vertexBuffer->GetOffset(), sizeof(TCloudParticleVertex));
    device->SetIndices(indexBuffer->GetBuffer());
}

bool CCloudParticleRenderer::DrawReduced(const Range& range, const Range& huge, bool keep)
{
    reducedPrimed = true;
    if (!reducedTarget)
        reducedTarget = std::make_unique<CCloudReducedTarget>();
    CCloudReducedTarget& t = *reducedTarget;
    if (!t.overlay && !t.overlayFailed) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr
            = D3DXAssembleShader(OverlayShader, UINT(std::strlen(OverlayShader)), nullptr, nullptr, 0, &code, &errors);
        if (SUCCEEDED(hr) && code)
            hr = device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &t.overlay);
        if (FAILED(hr) || !t.overlay) {
            LogMessage(&g_Log, "Clouds: no overlay shader (%s); drawn at full size\n",
                errors ? static_cast<const char*>(errors->GetBufferPointer()) : DXGetErrorStringA(hr));
            t.overlay = nullptr;
            t.overlayFailed = true;
        }
        if (code)
            code->Release();
        if (errors)
            errors->Release();
    }
    D3DVIEWPORT9 viewport {};
    device->GetViewport(&viewport);
    if (!t.overlay || !t.Prepare(device, viewport.Width, viewport.Height))
        return false;
    IDirect3DSurface9* frame = nullptr;
    if (FAILED(device->GetRenderTarget(0, &frame)) || !frame)
        return false;
    const RECT area { LONG(viewport.X), LONG(viewport.Y), LONG(viewport.X + viewport.Width),
        LONG(viewport.Y + viewport.Height) };
    IDirect3DSurface9* depth = nullptr;
    device->GetDepthStencilSurface(&depth); // none is fine
    RECT scissor {};
    device->GetScissorRect(&scissor);
    const RECT whole { 0, 0, LONG(t.width), LONG(t.height) };
    if (!StartTarget(frame, &area, t.under.texture, t.under.surface, t.clouds.surface, whole)) {
        frame->Release();
        if (depth)
            depth->Release();
        return false;
    }

    // The view and projection map the frame's viewport onto the whole
    // target, at half the pixels each way (a quarter in the nested one).
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    auto drawIntoTarget = [&](const Range& run) {
        BindParticles();
        states->PushStates();
        states->SetRenderState(D3DRS_ZENABLE, FALSE);
        states->SetRenderState(D3DRS_STENCILENABLE, FALSE);
        states->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
        states->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
        states->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
        states->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
        states->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
        DrawParticles(run);
        states->PopStates();
    };
    drawIntoTarget(range);
    if (huge.indices > 0) {
        // The half-size target is to the nested pass what the frame is to
        // the half-size one; its alpha, the coverage so far, is blended as
        // the colour is, so it ends as the coverage of both runs.
        const RECT quarter { 0, 0, LONG((t.width + 1) / 2), LONG((t.height + 1) / 2) };
        if (StartTarget(t.clouds.surface, nullptr, t.quarterUnder.texture, t.quarterUnder.surface,
                t.quarterClouds.surface, quarter)) {
            drawIntoTarget(huge);
            device->SetRenderTarget(0, t.clouds.surface);
            LayOver(t.quarterClouds.texture, t.quarterUnder.texture, whole, false, 0.0f);
        } else {
            device->SetRenderTarget(0, t.clouds.surface);
            cover.quartered = false;
            drawIntoTarget(huge);
        }
    }
    // Drawn only so the device builds what this path needs: the overlay
    // then changes nothing.
    if (!keep)
        StartTarget(nullptr, nullptr, t.under.texture, nullptr, t.clouds.surface, whole);
    device->SetRenderTarget(0, t.resolved.surface);
    LayOver(t.clouds.texture, t.under.texture, whole, false, 0.0f, true);

    device->SetRenderTarget(0, frame);
    device->SetDepthStencilSurface(depth);
    device->SetViewport(&viewport);
    device->SetScissorRect(&scissor);
    frame->Release();
    const bool hasDepth = depth != nullptr;
    if (depth)
        depth->Release();

    // Large particles behind what the depth buffer holds change the frame
    // only where it holds nothing in front of them, as drawn there each:
    // the overlay is tested against the depth at maskDepth.
    if (keep) {
        LayOver(t.resolved.texture, nullptr, area, cover.masked, cover.masked ? cover.maskDepth : 0.0f);
    } else {
        // Both ways, so the device builds both then (the overlay changes
        // nothing here).
        LayOver(t.resolved.texture, nullptr, area, false, 0.0f);
        if (hasDepth)
            LayOver(t.resolved.texture, nullptr, area, true, 0.0f);
    }
    BindParticles();
    return true;
}

bool CCloudParticleRenderer::StartTarget(IDirect3DSurface9* frame, const RECT* area, IDirect3DTexture9* under,
    IDirect3DSurface9* underSurface, IDirect3DSurface9* clouds, const RECT& whole)
{
    if (frame && FAILED(device->StretchRect(frame, area, underSurface, nullptr, D3DTEXF_LINEAR)))
        return false;
    device->SetRenderTarget(0, clouds);
    device->SetDepthStencilSurface(nullptr);
    // One copy texel for texel: the colour of the frame beneath, alpha 0.
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    states->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    states->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    states->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    DrawTexturedQuad(device, whole, under, 0, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF);
    states->PopStates();
    return true;
}

void CCloudParticleRenderer::LayOver(
    IDirect3DTexture9* clouds, IDirect3DTexture9* under, const RECT& area, bool masked, float z, bool resolve)
{
    CCloudReducedTarget& t = *reducedTarget;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    const D3DTEXTUREFILTERTYPE filter = resolve ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    for (DWORD sampler = 0; sampler < 2; ++sampler) {
        states->SetSamplerState(sampler, D3DSAMP_MINFILTER, filter);
        states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, filter);
        states->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    states->SetRenderState(D3DRS_ZENABLE, masked ? D3DZB_TRUE : D3DZB_FALSE);
    states->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, resolve ? FALSE : TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    states->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    struct Vertex {
        float x, y, z, rhw;
        float u, v;
    };
    // Pixel centres on texel centres: each pixel is filtered from the four
    // target pixels around it.
    const float l = float(area.left) - 0.5f, r = float(area.right) - 0.5f;
    const float top = float(area.top) - 0.5f, b = float(area.bottom) - 0.5f;
    const Vertex quad[4] = {
        { l, top, z, 1, 0, 0 },
        { r, top, z, 1, 1, 0 },
        { l, b, z, 1, 0, 1 },
        { r, b, z, 1, 1, 1 },
    };
    device->SetTexture(0, clouds);
    device->SetTexture(1, under);
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    if (under) {
        device->SetPixelShader(t.overlay);
    } else {
        // Resolved already: the texture as it is.
        states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetPixelShader(nullptr);
    }
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    device->SetPixelShader(nullptr);
    device->SetTexture(1, nullptr);
    states->PopStates();
}

void CCloudParticleRenderer::Prepare()
{
    if (!vertexBuffer || !indexBuffer) {
        device = CDeviceStateManager::GetInstance()->GetDevice();
        fvf = ParticleFVF;
        if (!device) {
            ok = false;
            return;
        }
        vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(MaxVertices * sizeof(TCloudParticleVertex),
            fvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Particles");
        indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(MaxIndices * sizeof(WORD), D3DFMT_INDEX16,
            D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Particles");
        if (ok && !vertexShader)
            ok = CreateVertexShader();
    }
    if (ok)
        ok = FillVertices();
}

bool CCloudParticleRenderer::FillVertices()
{
    auto* vertices = vertexBuffer ? static_cast<TCloudParticleVertex*>(vertexBuffer->GetData(true)) : nullptr;
    auto* indices = indexBuffer ? static_cast<WORD*>(indexBuffer->GetData(true)) : nullptr;
    if (!vertices || !indices)
        return false;

    // The live particles, at most as many as the buffer holds, in the order
    // of birth; dead references are dropped.
    std::vector<const TCloudParticle*>& drawn = drawnParticles;
    drawn.clear();
    for (auto it = particles.begin(); it != particles.end();) {
        if ((*it)->dead) {
            it = particles.erase(it);
            continue;
        }
        if (drawn.size() < MaxParticles)
            drawn.push_back(*it);
        ++it;
    }

    MeasureCover(drawn);
    // With the half-size target in use the small particles go first, then
    // the large ones, those magnified four times or more last (each kind in
    // the order of birth), whether or not the large ones take the targets
    // this frame: a frame that switches changes only their resolution, not
    // which particle lies over which. Large particles that the depth buffer
    // keeps at full size go between the small and the others. Without the
    // target, all in the order of birth.
    cover.reduced = reducedEnabled && cover.large > cover.largeFullSize && cover.largeScreens >= ReducedTargetScreens;
    cover.quartered = cover.reduced && cover.hugeScreens >= QuarterTargetScreens;

    // A square is four vertices and two triangles (split along corners
    // 1-3), a hexagon six and four. A particle gets its hexagon while the
    // buffer keeps room for the rest as squares.
    static const WORD squareIndices[6] = { 0, 1, 3, 1, 2, 3 };
    static const WORD hexagonIndices[12] = { 0, 1, 3, 1, 2, 3, 3, 4, 5, 3, 5, 0 };
    unsigned written = 0, indexed = 0, left = unsigned(drawn.size());
    auto write = [&](const TCloudParticle& p, float hexagon) {
        --left;
        if (written + 6 + 4 * left > MaxVertices)
            hexagon = 0.0f;
        const unsigned count = hexagon > 0.0f ? 6 : 4;
        hexagons += count == 6;
        const WORD* pattern = hexagon > 0.0f ? hexagonIndices : squareIndices;
        for (unsigned k = 0; k < 3 * (count - 2); ++k)
            indices[indexed++] = WORD(written + pattern[k]);
        const DWORD a = TruncatedColorByte(p.alpha);
        const DWORD r = TruncatedColorByte(p.colourFactor * colour.r);
        const DWORD g = TruncatedColorByte(p.colourFactor * colour.g);
        const DWORD b = TruncatedColorByte(p.colourFactor * colour.b);
        const D3DCOLOR c = (a << 24) | (r << 16) | (g << 8) | b;
        static const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        // The square's corners, at texture coordinates uv.
        float corner[4][2];
        float angle = p.angle;
        for (auto& o : corner) {
            o[0] = p.size * TableCos(angle);
            o[1] = p.size * TableSin(angle);
            angle += 1.5707964f;
        }
        TCloudParticleVertex* v = vertices + written;
        written += count;
        for (unsigned k = 0; k < count; ++k) {
            v[k].x = p.position.x;
            v[k].y = p.position.y;
            v[k].z = p.position.z;
            v[k].color = c;
        }
        if (count == 4) {
            for (unsigned k = 0; k < 4; ++k) {
                v[k].ox = corner[k][0];
                v[k].oy = corner[k][1];
                v[k].u = uv[k][0];
                v[k].v = uv[k][1];
            }
            return;
        }
        // The square maps texture coordinates (u, v) to the offset
        // (u - 0.5) U + (v - 0.5) V; the hexagon's corners go through the
        // same map, so every texel lands where it would on the square.
        const float U[2] = { corner[1][0] - corner[0][0], corner[1][1] - corner[0][1] };
        const float V[2] = { corner[3][0] - corner[0][0], corner[3][1] - corner[0][1] };
        static const float unit[6][2] = { { 1.0f, 0.0f }, { 0.5f, 0.8660254f }, { -0.5f, 0.8660254f }, { -1.0f, 0.0f },
            { -0.5f, -0.8660254f }, { 0.5f, -0.8660254f } };
        for (unsigned k = 0; k < 6; ++k) {
            const float du = hexagon * unit[k][0], dv = hexagon * unit[k][1];
            v[k].ox = du * U[0] + dv * V[0];
            v[k].oy = du * U[1] + dv * V[1];
            v[k].u = 0.5f + du;
            v[k].v = 0.5f + dv;
        }
    };
    firstParticle = Range {};
    // A particle taking a target this frame gets the outline of that
    // resolution.
    auto add = [&](size_t i) {
        const bool reduced = cover.reduced && (large[i] == Large || large[i] == Huge);
        const bool quartered = cover.quartered && large[i] == Huge;
        write(*drawn[i], quartered ? outlineQuarter[i] : reduced ? outlineHalf[i] : outline[i]);
        if (firstParticle.indices == 0)
            firstParticle = Range { 0, written, 0, indexed };
    };
    largeStart = hugeStart = Range {};
    if (reducedEnabled) {
        for (const unsigned char kind : { Small, LargeFullSize, Large, Huge }) {
            if (kind == Large)
                largeStart = Range { written, 0, indexed, 0 };
            if (kind == Huge)
                hugeStart = Range { written, 0, indexed, 0 };
            for (size_t i = 0; i < drawn.size(); ++i)
                if (large[i] == kind)
                    add(i);
        }
    } else {
        for (size_t i = 0; i < drawn.size(); ++i)
            add(i);
    }
    vertexCount = written;
    indexCount = indexed;
    return true;
}

void CCloudParticleRenderer::MeasureCover(const std::vector<const TCloudParticle*>& drawn)
{
    cover = TCloudCover {};
    cover.particles = unsigned(drawn.size());
    large.assign(drawn.size(), Small);
    outline.assign(drawn.size(), 0.0f);
    outlineHalf.assign(drawn.size(), 0.0f);
    outlineQuarter.assign(drawn.size(), 0.0f);
    hexagons = 0;
    if (hexagonsEnabled)
        MeasureReach();
    MeasureDetail();
    D3DVIEWPORT9 viewport {};
    if (!device || FAILED(device->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0)
        return;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const D3DXMATRIX& view = *states->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX& projection = *states->GetTransform(D3DTS_PROJECTION);
    float texels = 128.0f;
    D3DSURFACE_DESC desc {};
    if (texture && SUCCEEDED(texture->GetLevelDesc(0, &desc)) && desc.Width > 0)
        texels = float(std::min(desc.Width, desc.Height));
    const float w = float(viewport.Width), h = float(viewport.Height);
    const float halfW = 0.5f * w, halfH = 0.5f * h;
    const float screen = w * h;
    MeasureDepthRegions(view, projection, w, h);
    largeSpans.clear();
    for (size_t i = 0; i < drawn.size(); ++i) {
        const TCloudParticle& p = *drawn[i];
        const D3DXVECTOR3& q = p.position;
        const float z = q.x * view._13 + q.y * view._23 + q.z * view._33 + view._43;
        const float s = std::fabs(p.size);
        // Faded out near the eye, behind it, or too faint to pass the alpha
        // test: no pixel.
        if (!(s > 0.0f) || !(z > NearFadeEnd * s) || TruncatedColorByte(p.alpha) <= 1)
            continue;
        const float x = q.x * view._11 + q.y * view._21 + q.z * view._31 + view._41;
        const float y = q.x * view._12 + q.y * view._22 + q.z * view._32 + view._42;
        // From the centre to a corner, in pixels each way.
        const float rx = s / z * std::fabs(projection._11) * halfW;
        const float ry = s / z * std::fabs(projection._22) * halfH;
        const bool isLarge = std::min(rx, ry) * 1.4142136f >= largeTexelPixels * texels;
        const bool isHuge = std::min(rx, ry) * 1.4142136f >= HugeTexelPixels * texels;
        const float k = z < TrimDepth * s ? TrimScale : 1.0f;
        const float cx = halfW * (1.0f + x / z * projection._11 + projection._31);
        const float cy = halfH * (1.0f - y / z * projection._22 - projection._32);
        const float across = std::max(0.0f, std::min(w, cx + k * rx) - std::max(0.0f, cx - k * rx));
        const float down = std::max(0.0f, std::min(h, cy + k * ry) - std::max(0.0f, cy - k * ry));
        // The square is half of the box around its corners' reach.
        const float screens = 0.5f * across * down / screen;
        cover.screens += screens;
        // The hexagon: a disc around every texel that can pass the alpha test
        // at this particle's alpha, in texture units, with the corners'
        // offset lengths (the shader's size) kept where the shader's near
        // fade and trim treat the hexagon as they do the square.
        const float texelPixels = std::min(rx, ry) * 1.4142136f / texels;
        // Drawn at half size (a quarter), the device samples a level (two)
        // coarser: `coarser` levels more.
        auto hexagon = [&](float coarser) {
            if (reach.empty() || !(texelPixels > 0.0f) || texels != reachTexels)
                return 0.0f;
            // The finest level of detail the device may sample, with a level
            // of room for its estimate, and the next one for trilinear
            // filtering.
            const float lod = -std::log2(texelPixels) + coarser;
            const size_t levels = reach.size() / 256;
            const size_t level = lod < -LevelRoom ? 0 : std::min(size_t(lod + LevelRoom) + 1, levels - 1);
            const float disc = reach[level * 256 + TruncatedColorByte(p.alpha)];
            float corner = disc > 0.0f ? HexagonCorner * disc / texels : 0.0f;
            // The corner's offset length, the square's corner being at
            // sqrt(1/2) in texture units and at the size.
            float length = s * corner * 1.4142136f;
            if (z < TrimDepth * DepthMargin * length) {
                // The shader may trim the hexagon like the square: drawn large
                // enough to hold the disc trimmed.
                corner /= TrimScale;
                length /= TrimScale;
            }
            // The hexagon's share of the square drawn otherwise.
            const float hexagonArea
                = 2.5980762f * corner * corner * (z < TrimDepth * length ? TrimScale * TrimScale : 1.0f);
            const float squareArea = z < TrimDepth * s ? TrimScale * TrimScale : 1.0f;
            // Corners past the square's edge (by at most 1 - corner) sample
            // the picture's far side through any address mode: clear there.
            if (z >= 2.0f * NearFadeEnd * DepthMargin * std::max(s, length) && hexagonArea < squareArea
                && corner <= 1.0f - std::max(disc, 0.0f) / texels)
                return std::max(corner, 1e-30f);
            return 0.0f;
        };
        outline[i] = hexagon(0.0f);
        outlineHalf[i] = isLarge ? hexagon(1.0f) : outline[i];
        outlineQuarter[i] = isHuge ? hexagon(2.0f) : outlineHalf[i];
        if (!isLarge)
            continue;
        ++cover.large;
        // Drawn at half size, a particle reaches up to three pixels past its
        // square: a pixel of the target spans two of the frame, and the
        // overlay filters between neighbouring ones. At a quarter of the
        // size, up to six: a pixel spans four, and two overlays filter.
        large[i] = Large;
        const float margin = isHuge ? 2.0f * DepthRegionMargin : DepthRegionMargin;
        largeSpans.push_back({ unsigned(i), z, screens, cx - rx - margin, cy - ry - margin, cx + rx + margin,
            cy + ry + margin, isHuge });
    }
    if (largeSpans.empty())
        return;
    // Every large particle meets every region: past the budget they meet the
    // one region around them all, nearest and farthest of them all, so that
    // the frame's work grows with the particles and the regions, not with
    // their product. A particle in front of or behind that region is so of
    // every region it holds; others only stay at full size.
    if (depthRegions.size() > 1 && largeSpans.size() > MaxDepthComparisons / depthRegions.size()) {
        DepthRegion all = depthRegions.front();
        for (const DepthRegion& r : depthRegions) {
            all.nearest = std::min(all.nearest, r.nearest);
            all.farthest = std::max(all.farthest, r.farthest);
            all.left = std::min(all.left, r.left);
            all.top = std::min(all.top, r.top);
            all.right = std::max(all.right, r.right);
            all.bottom = std::max(all.bottom, r.bottom);
        }
        depthRegions.assign(1, all);
    }
    // Where the large ones lie against what the depth buffer holds: in front
    // of all of it their squares overlap, or behind the farthest of it that
    // any large square overlaps (those overlapping none count as both).
    auto overlaps = [](const LargeSpan& p, const DepthRegion& r) {
        return p.left < r.right && r.left < p.right && p.top < r.bottom && r.top < p.bottom;
    };
    float farthest = -FLT_MAX;
    for (const DepthRegion& r : depthRegions)
        if (std::any_of(largeSpans.begin(), largeSpans.end(), [&](const LargeSpan& p) { return overlaps(p, r); }))
            farthest = std::max(farthest, r.farthest);
    float frontScreens = 0.0f, backScreens = 0.0f;
    for (LargeSpan& p : largeSpans) {
        bool any = false;
        p.front = true;
        for (const DepthRegion& r : depthRegions)
            if (overlaps(p, r)) {
                any = true;
                p.front = p.front && p.z * NearerThanDepth < r.nearest;
            }
        p.back = !any || p.z > farthest * NearerThanDepth * NearerThanDepth;
        frontScreens += p.front ? p.screens : 0.0f;
        backScreens += p.back ? p.screens : 0.0f;
    }
    // One kind takes the target, whichever covers more.
    cover.masked = backScreens > frontScreens;
    cover.largeScreens = cover.masked ? backScreens : frontScreens;
    for (const LargeSpan& p : largeSpans)
        if (!(cover.masked ? p.back : p.front)) {
            large[p.index] = LargeFullSize;
            ++cover.largeFullSize;
        } else if (p.huge) {
            large[p.index] = Huge;
            ++cover.huge;
            cover.hugeScreens += p.screens;
        }
    if (cover.masked) {
        // The overlay's device depth: at a view depth behind all the buffer
        // holds where large squares lie, in front of the large ones behind it.
        const float z = farthest * NearerThanDepth;
        const float depth = (z * projection._33 + projection._43) / (z * projection._34);
        cover.maskDepth = viewport.MinZ + depth * (viewport.MaxZ - viewport.MinZ);
    }
}

void CCloudParticleRenderer::MeasureDepthRegions(
    const D3DXMATRIX& view, const D3DXMATRIX& projection, float width, float height)
{
    depthRegions.clear();
    if (!depthInUse)
        return;
    // Anything, anywhere: no particle is clear of it.
    const DepthRegion everything { -FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX };
    // A perspective projection, depth growing with the view depth from a near
    // plane in front of the eye, is what the regions are measured for.
    const float nearPlane = projection._33 > 0.0f ? -projection._43 / projection._33 : 0.0f;
    const bool perspective = projection._14 == 0.0f && projection._24 == 0.0f && projection._34 > 0.0f
        && projection._44 == 0.0f && projection._13 == 0.0f && projection._23 == 0.0f && nearPlane > 0.0f;
    if (!depthBounded || !perspective) {
        depthRegions.push_back(everything);
        return;
    }
    for (const TCloudDepthBox& box : depthBoxes) {
        // Corner k takes max on the axes of k's bits; an edge joins two
        // corners one bit apart.
        D3DXMATRIX toView;
        D3DXMatrixMultiply(&toView, &box.world, &view);
        D3DXVECTOR3 v[8];
        for (int k = 0; k < 8; ++k) {
            const D3DXVECTOR3 corner(
                k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y, k & 4 ? box.max.z : box.min.z);
            D3DXVec3TransformCoord(&v[k], &corner, &toView);
        }
        DepthRegion r { FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX };
        bool drawn = false;
        auto include = [&](const D3DXVECTOR3& p) {
            drawn = true;
            const float clipW = p.z * projection._34;
            const float x
                = (p.x * projection._11 + p.y * projection._21 + p.z * projection._31 + projection._41) / clipW;
            const float y
                = (p.x * projection._12 + p.y * projection._22 + p.z * projection._32 + projection._42) / clipW;
            r.nearest = std::min(r.nearest, p.z);
            r.farthest = std::max(r.farthest, p.z);
            r.left = std::min(r.left, 0.5f * width * (1.0f + x));
            r.right = std::max(r.right, 0.5f * width * (1.0f + x));
            r.top = std::min(r.top, 0.5f * height * (1.0f - y));
            r.bottom = std::max(r.bottom, 0.5f * height * (1.0f - y));
        };
        // The box's corners in front of the near plane, and where its edges
        // cross that plane: the outline of what the device can draw of it.
        for (const D3DXVECTOR3& p : v)
            if (p.z >= nearPlane)
                include(p);
        for (int k = 0; k < 8; ++k)
            for (int bit = 1; bit < 8; bit <<= 1) {
                const D3DXVECTOR3 &a = v[k], &b = v[k | bit];
                if (!(k & bit) && (a.z < nearPlane) != (b.z < nearPlane)) {
                    const float t = (nearPlane - a.z) / (b.z - a.z);
                    include(D3DXVECTOR3(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), nearPlane));
                }
            }
        // All of it behind the near plane draws nothing; a point the
        // projection cannot take, anything.
        if (!drawn)
            continue;
        if (!std::isfinite(r.nearest) || !std::isfinite(r.farthest) || !std::isfinite(r.left) || !std::isfinite(r.right)
            || !std::isfinite(r.top) || !std::isfinite(r.bottom)) {
            depthRegions.assign(1, everything);
            return;
        }
        if (r.right >= 0.0f && r.left <= width && r.bottom >= 0.0f && r.top <= height)
            depthRegions.push_back(r);
    }
}

void CCloudParticleRenderer::MeasureDetail()
{
    if (texture == detailTexture)
        return;
    detailTexture = texture;
    largeTexelPixels = LargeTexelPixels;
    D3DSURFACE_DESC fine {}, coarse {};
    if (!texture || texture->GetLevelCount() < 2 || FAILED(texture->GetLevelDesc(0, &fine))
        || FAILED(texture->GetLevelDesc(1, &coarse)) || fine.Format != D3DFMT_A8R8G8B8
        || coarse.Format != D3DFMT_A8R8G8B8 || fine.Width < 2 || fine.Height < 2 || coarse.Width != fine.Width / 2
        || coarse.Height != fine.Height / 2)
        return;
    D3DLOCKED_RECT a {}, b {};
    if (FAILED(texture->LockRect(0, &a, nullptr, D3DLOCK_READONLY)) || !a.pBits)
        return;
    if (FAILED(texture->LockRect(1, &b, nullptr, D3DLOCK_READONLY)) || !b.pBits) {
        texture->UnlockRect(0);
        return;
    }
    // Each texel of the first level against the second level filtered
    // there as the device filters it when magnifying: bilinear, between the
    // four texel centres around, wrapping at the edges.
    auto texelOf = [&](const D3DLOCKED_RECT& l, UINT x, UINT y, int channel) {
        return int(static_cast<const unsigned char*>(l.pBits)[size_t(y) * size_t(l.Pitch) + 4 * x + size_t(channel)]);
    };
    const int cw = int(coarse.Width), ch = int(coarse.Height);
    bool smooth = true;
    for (UINT y = 0; y < fine.Height && smooth; ++y)
        for (UINT x = 0; x < fine.Width && smooth; ++x) {
            // Texel centre x + 0.5 lands at (x + 0.5) / 2 on the coarse level:
            // a quarter of the way from one coarse centre to the next.
            const int x0 = (int(x) - 1) >> 1, y0 = (int(y) - 1) >> 1;
            const float fx = (x & 1) ? 0.25f : 0.75f, fy = (y & 1) ? 0.25f : 0.75f;
            const UINT xa = UINT((x0 + cw) % cw), xb = UINT((x0 + 1) % cw);
            const UINT ya = UINT((y0 + ch) % ch), yb = UINT((y0 + 1) % ch);
            auto filtered = [&](int c) {
                const float top = float(texelOf(b, xa, ya, c)) * (1.0f - fx) + float(texelOf(b, xb, ya, c)) * fx;
                const float bottom = float(texelOf(b, xa, yb, c)) * (1.0f - fx) + float(texelOf(b, xb, yb, c)) * fx;
                return top * (1.0f - fy) + bottom * fy;
            };
            // What the blending takes: the alpha, and each colour times it.
            const float alpha = filtered(3), fineAlpha = float(texelOf(a, x, y, 3));
            smooth = std::fabs(alpha - fineAlpha) <= float(DetailTolerance);
            for (int c = 0; c < 3 && smooth; ++c)
                smooth = std::fabs(filtered(c) * alpha - float(texelOf(a, x, y, c)) * fineAlpha)
                    <= float(DetailTolerance) * 255.0f;
        }
    texture->UnlockRect(1);
    texture->UnlockRect(0);
    if (smooth)
        largeTexelPixels = SmoothLargeTexelPixels;
}

void CCloudParticleRenderer::MeasureReach()
{
    if (texture == reachTexture)
        return;
    reachTexture = texture;
    reach.clear();
    reachTexels = 0.0f;
    D3DSURFACE_DESC desc {};
    if (!texture || FAILED(texture->GetLevelDesc(0, &desc)) || desc.Format != D3DFMT_A8R8G8B8 || desc.Width == 0
        || desc.Width != desc.Height)
        return;
    const DWORD levels = std::max<DWORD>(texture->GetLevelCount(), 1);
    std::vector<float> measured(size_t(levels) * 256, -1.0f);
    const float middle = 0.5f * float(desc.Width);
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC d {};
        D3DLOCKED_RECT locked {};
        if (FAILED(texture->GetLevelDesc(level, &d)) || d.Format != D3DFMT_A8R8G8B8
            || FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)) || !locked.pBits)
            return;
        // The farthest texel centre from the picture's centre at each
        // alpha, in texels of the first level, a sample reaching that far
        // and a texel's filter footprint beyond it.
        const float texel = float(desc.Width) / float(std::max<UINT>(d.Width, 1));
        const float footprint = FilterReach * texel;
        float* farthest = measured.data() + size_t(level) * 256;
        for (UINT y = 0; y < d.Height; ++y) {
            const auto* row = static_cast<const unsigned char*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
            const float dy = (float(y) + 0.5f) * texel - middle;
            for (UINT x = 0; x < d.Width; ++x) {
                const float dx = (float(x) + 0.5f) * texel - middle;
                float& f = farthest[row[4 * x + 3]];
                f = std::max(f, std::sqrt(dx * dx + dy * dy) + footprint);
            }
        }
        texture->UnlockRect(level);
        // At this alpha or more; on this level or any finer one.
        for (int t = 254; t >= 0; --t)
            farthest[t] = std::max(farthest[t], farthest[t + 1]);
        if (level > 0)
            for (int t = 0; t < 256; ++t)
                farthest[t] = std::max(farthest[t], farthest[t - 256]);
    }
    // A texel of alpha t drawn at vertex alpha a passes the test when
    // t a / 255 > 1 (the factors of the shader only lower a); a = 0 never.
    reach.assign(size_t(levels) * 256, -1.0f);
    for (DWORD level = 0; level < levels; ++level)
        for (int a = 1; a < 256; ++a) {
            const int least = std::max(int(std::ceil(AlphaTestRoom * 255.0f / float(a))), 0);
            if (least <= 255)
                reach[size_t(level) * 256 + size_t(a)] = measured[size_t(level) * 256 + size_t(least)];
        }
    reachTexels = float(desc.Width);
}

bool CCloudParticleRenderer::CreateVertexShader()
{
    std::vector<uint8_t> text;
    if (!Storage::ReadStorageFile(GetMainStorage(), ShaderFileName, Storage::kMaxTextFileBytes, "shader", text)) {
        LogMessage(&g_Log, "FAILED to load particle vertex shader file: particle.vsh\n");
        return false;
    }

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(
        reinterpret_cast<const char*>(text.data()), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (FAILED(hr) && errors) {
        LogMessage(&g_Log, "%s (%s): %s\n", "CCloudParticleRenderer::CreateVertexShader", SourceFileName,
            static_cast<const char*>(errors->GetBufferPointer()));
        errors->Release();
        if (code)
            code->Release();
        return false;
    }
    if (errors)
        errors->Release();

    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0 },
        { 0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0 },
        { 0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1 },
        D3DDECL_END(),
    };
    HRESULT declared = device->CreateVertexDeclaration(elements, &vertexDeclaration);
    if (FAILED(declared))
        LogMessage(&g_Log, "FAILED to create particle vertex declaration: %s\n", DXGetErrorStringA(declared));
    bool result = SUCCEEDED(declared);

    if (code) {
        const HRESULT created
            = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vertexShader);
        if (FAILED(created))
            LogMessage(&g_Log, "Can't create vertex shader: %s\n", DXGetErrorStringA(created));
        result = SUCCEEDED(created);
        code->Release();
    }
    return result;
}

#include "CloudParticleRender.h"

#include "CloudParticleSystem.h"
#include "ColorBytes.h"

#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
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
// picture spans this many pixels of the frame or more.
constexpr float LargeTexelPixels = 2.0f;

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
// the blending into the frame itself has.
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

// The half-size pass's two targets, A8R8G8B8 render-target textures of half
// the frame's width and height: the frame scaled down ("under") and the same
// with the large particles over it ("clouds"). They go with the device.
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
        for (Target* t : { &under, &clouds }) {
            hr = device->CreateTexture(
                w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t->texture, nullptr);
            if (FAILED(hr) || !t->texture || FAILED(hr = t->texture->GetSurfaceLevel(0, &t->surface)) || !t->surface)
                break;
            CDeviceStateManager::GetInstance()->AddCreatedTextureMemory(GetTextureMemorySize(t->texture));
        }
        if (under.surface && clouds.surface) {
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
    Target under, clouds;
    UINT width = 0, height = 0;
    IDirect3DPixelShader9* overlay = nullptr;
    bool overlayFailed = false; // for good: the shader is ours

private:
    void Release()
    {
        for (Target* t : { &under, &clouds }) {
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
        const Range small { 0, largeStart.firstVertex, 0, largeStart.firstIndex };
        const Range big { largeStart.firstVertex, vertexCount - largeStart.firstVertex, largeStart.firstIndex,
            indexCount - largeStart.firstIndex };
        DrawParticles(small);
        if (!DrawReduced(big, true)) {
            cover.reduced = false;
            DrawParticles(big);
        }
    } else {
        DrawParticles(all);
        if (reducedEnabled && !reducedPrimed && indexCount > 0)
            DrawReduced(firstParticle, false);
    }

    states->PopStates();
}

IDirect3DTexture9* CCloudParticleRenderer::GetReducedTexture() const
{
    return reducedTarget ? reducedTarget->clouds.texture : nullptr;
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

bool CCloudParticleRenderer::DrawReduced(const Range& range, bool keep)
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
    if (FAILED(device->StretchRect(frame, &area, t.under.surface, nullptr, D3DTEXF_LINEAR))) {
        frame->Release();
        return false;
    }
    IDirect3DSurface9* depth = nullptr;
    device->GetDepthStencilSurface(&depth); // none is fine
    RECT scissor {};
    device->GetScissorRect(&scissor);

    // The clouds' target starts as the frame beneath, with no coverage.
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const RECT whole { 0, 0, LONG(t.width), LONG(t.height) };
    // One copy texel for texel: the colour of the frame beneath, alpha 0.
    auto startClouds = [&]() {
        states->PushStates();
        states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        states->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        states->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        states->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        DrawTexturedQuad(device, whole, t.under.texture, 0, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF);
        states->PopStates();
    };
    device->SetRenderTarget(0, t.clouds.surface);
    device->SetDepthStencilSurface(nullptr);
    startClouds();

    // The view and projection map the frame's viewport onto the whole
    // target, at half the pixels each way.
    BindParticles();
    states->PushStates();
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    states->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    states->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
    DrawParticles(range);
    states->PopStates();
    // Drawn only so the device builds what this path needs: the overlay
    // then changes nothing.
    if (!keep)
        startClouds();

    device->SetRenderTarget(0, frame);
    device->SetDepthStencilSurface(depth);
    device->SetViewport(&viewport);
    device->SetScissorRect(&scissor);
    frame->Release();
    if (depth)
        depth->Release();

    states->PushStates();
    for (DWORD sampler = 0; sampler < 2; ++sampler) {
        states->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        states->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    states->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    struct Vertex {
        float x, y, z, rhw;
        float u, v;
    };
    // Pixel centres on texel centres: each frame pixel is filtered from the
    // four target pixels around it.
    const float l = float(area.left) - 0.5f, r = float(area.right) - 0.5f;
    const float top = float(area.top) - 0.5f, b = float(area.bottom) - 0.5f;
    const Vertex quad[4] = {
        { l, top, 0, 1, 0, 0 },
        { r, top, 0, 1, 1, 0 },
        { l, b, 0, 1, 0, 1 },
        { r, b, 0, 1, 1, 1 },
    };
    device->SetTexture(0, t.clouds.texture);
    device->SetTexture(1, t.under.texture);
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetPixelShader(t.overlay);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    device->SetPixelShader(nullptr);
    device->SetTexture(1, nullptr);
    states->PopStates();
    BindParticles();
    return true;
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
    // the large ones (each kind in the order of birth), whether or not the
    // large ones take it this frame: a frame that switches between the two
    // changes only their resolution, not which particle lies over which.
    // Without it, all in the order of birth.
    cover.reduced = reducedEnabled && !depthInUse && cover.large > 0 && cover.largeScreens >= ReducedTargetScreens;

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
    auto add = [&](size_t i) {
        write(*drawn[i], outline[i]);
        if (firstParticle.indices == 0)
            firstParticle = Range { 0, written, 0, indexed };
    };
    largeStart = Range {};
    if (reducedEnabled) {
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                largeStart = Range { written, 0, indexed, 0 };
            for (size_t i = 0; i < drawn.size(); ++i)
                if (bool(large[i]) == (pass == 1))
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
    large.assign(drawn.size(), 0);
    outline.assign(drawn.size(), 0.0f);
    hexagons = 0;
    if (hexagonsEnabled)
        MeasureReach();
    D3DVIEWPORT9 viewport {};
    if (!device || FAILED(device->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0)
        return;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const D3DXMATRIX& view = *states->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX& projection = *states->GetTransform(D3DTS_PROJECTION);
    // At two pixels a texel, a particle drawn at half the size loses none of
    // its picture.
    float texels = 128.0f;
    D3DSURFACE_DESC desc {};
    if (texture && SUCCEEDED(texture->GetLevelDesc(0, &desc)) && desc.Width > 0)
        texels = float(std::min(desc.Width, desc.Height));
    const float w = float(viewport.Width), h = float(viewport.Height);
    const float halfW = 0.5f * w, halfH = 0.5f * h;
    const float screen = w * h;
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
        const bool isLarge = std::min(rx, ry) * 1.4142136f >= LargeTexelPixels * texels;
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
        if (!reach.empty() && texelPixels > 0.0f && texels == reachTexels) {
            // The finest level of detail the device may sample, with a level
            // of room for its estimate, and the next one for trilinear
            // filtering.
            const float lod = -std::log2(texelPixels);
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
                && corner <= 1.0f - std::max(disc, 0.0f) / texels) {
                outline[i] = std::max(corner, 1e-30f);
            }
        }
        if (isLarge) {
            large[i] = 1;
            ++cover.large;
            cover.largeScreens += screens;
        }
    }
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
    Storage::IStorageFile* file = GetMainStorage()->Open(ShaderFileName);
    if (!file) {
        LogMessage(&g_Log, "FAILED to load particle vertex shader file: particle.vsh\n");
        return false;
    }
    const int size = file->GetSize();
    std::vector<char> text(size > 0 ? size_t(size) : 0);
    const bool read = text.empty() || file->Read(text.data(), size);
    GetMainStorage()->Close(file);
    if (!read) {
        LogMessage(&g_Log, "FAILED to load particle vertex shader file: particle.vsh\n");
        return false;
    }

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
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

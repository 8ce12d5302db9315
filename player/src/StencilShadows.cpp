// The stencil pass of the airplanes' shadows.
#include "StencilShadows.h"

#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Object.h>
#include <Engine/TexMap.h>

#include <d3dx9math.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Every stage off, no textures; stage 0 passes the texture factor on.
void SelectTextureFactorOnly(CDeviceStateManager* states, IDirect3DDevice9* device)
{
    for (DWORD stage = 0; stage < 8; ++stage) {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(stage, nullptr);
    }
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

// The texture whose alpha cuts the holes of a part: the first frame of its
// material's DiffuseAlpha map, else of its Alpha map; null for none.
IDirect3DBaseTexture9* AlphaSource(const Material* material)
{
    if (!material)
        return nullptr;
    for (int id : { MAP_DIFFUSE_ALPHA, MAP_ALPHA }) {
        const Map* map = material->GetMap(id);
        if (map && map->GetFrameCount() > 0)
            return map->GetFrames()[0];
    }
    return nullptr;
}

bool IsEmpty(const RECT& r)
{
    return r.left >= r.right || r.top >= r.bottom;
}

// Widens `rect` to hold `box`; an empty rectangle holds nothing.
void Widen(RECT* rect, const RECT& box)
{
    if (IsEmpty(box))
        return;
    if (IsEmpty(*rect)) {
        *rect = box;
        return;
    }
    rect->left = std::min(rect->left, box.left);
    rect->top = std::min(rect->top, box.top);
    rect->right = std::max(rect->right, box.right);
    rect->bottom = std::max(rect->bottom, box.bottom);
}

RECT Intersection(const RECT& a, const RECT& b)
{
    return { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
}

// The part of the viewport that the convex hull of the points (clip space)
// covers, a pixel more on every side; empty when nothing of it lies beyond
// the near plane or in the viewport. Nothing in front of the near plane (clip
// z below 0) is drawn, so the hull counts with its points beyond it and the
// points where the segments between them pierce it (the hull's corners on
// the plane are among those). False when a counted point is not in front of
// the eye, so that the hull has no bounded picture.
bool ProjectHull(const D3DXVECTOR4* points, int count, const D3DVIEWPORT9& viewport, RECT* hull)
{
    *hull = RECT { 0, 0, 0, 0 };
    float xMin = FLT_MAX, yMin = FLT_MAX, xMax = -FLT_MAX, yMax = -FLT_MAX; // normalised, y up
    bool any = false;
    const auto add = [&](const D3DXVECTOR4& clip) {
        if (!(clip.w > 1e-6f))
            return false;
        const float x = clip.x / clip.w, y = clip.y / clip.w;
        xMin = std::min(xMin, x), xMax = std::max(xMax, x);
        yMin = std::min(yMin, y), yMax = std::max(yMax, y);
        any = true;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        const D3DXVECTOR4& a = points[i];
        if (a.z >= 0.0f && !add(a))
            return false;
        for (int j = i + 1; j < count; ++j) {
            const D3DXVECTOR4& b = points[j];
            if ((a.z >= 0.0f) != (b.z >= 0.0f) && !add(a + (b - a) * (a.z / (a.z - b.z))))
                return false;
        }
    }
    if (!any || xMax < -1.0f || xMin > 1.0f || yMax < -1.0f || yMin > 1.0f)
        return true; // on the eye's side of the near plane, or off the viewport
    const auto clamp = [](float v) { return std::min(1.0f, std::max(-1.0f, v)); };
    const float w = float(viewport.Width), h = float(viewport.Height);
    const LONG x0 = LONG(viewport.X) + LONG(std::floor((clamp(xMin) + 1.0f) * 0.5f * w)) - 1;
    const LONG x1 = LONG(viewport.X) + LONG(std::ceil((clamp(xMax) + 1.0f) * 0.5f * w)) + 1;
    const LONG y0 = LONG(viewport.Y) + LONG(std::floor((1.0f - clamp(yMax)) * 0.5f * h)) - 1;
    const LONG y1 = LONG(viewport.Y) + LONG(std::ceil((1.0f - clamp(yMin)) * 0.5f * h)) + 1;
    const RECT all { LONG(viewport.X), LONG(viewport.Y), LONG(viewport.X + viewport.Width),
        LONG(viewport.Y + viewport.Height) };
    *hull = Intersection(RECT { x0, y0, x1, y1 }, all);
    if (IsEmpty(*hull))
        *hull = RECT { 0, 0, 0, 0 };
    return true;
}

} // namespace

bool AddProjectedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXMATRIX& world,
    const D3DXMATRIX& viewProjection, const D3DVIEWPORT9& viewport, RECT* rect)
{
    if (boxMin.x > boxMax.x || boxMin.y > boxMax.y || boxMin.z > boxMax.z)
        return true;
    const D3DXMATRIX toClip = world * viewProjection;
    D3DXVECTOR4 corners[8];
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR3 p(corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
            corner & 4 ? boxMax.z : boxMin.z);
        D3DXVec3Transform(&corners[corner], &p, &toClip);
    }
    RECT box {};
    if (!ProjectHull(corners, 8, viewport, &box))
        return false;
    Widen(rect, box);
    return true;
}

bool ProjectSweptBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXMATRIX& world,
    const D3DXVECTOR3& direction, float from, float to, const D3DXMATRIX& viewProjection,
    const D3DVIEWPORT9& viewport, RECT* rect)
{
    *rect = RECT { 0, 0, 0, 0 };
    if (boxMin.x > boxMax.x || boxMin.y > boxMax.y || boxMin.z > boxMax.z)
        return true;
    D3DXVECTOR4 points[16];
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR3 p(corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
            corner & 4 ? boxMax.z : boxMin.z);
        D3DXVECTOR3 placed;
        D3DXVec3TransformCoord(&placed, &p, &world);
        const D3DXVECTOR3 start = placed + direction * from, end = placed + direction * to;
        D3DXVec3Transform(&points[2 * corner], &start, &viewProjection);
        D3DXVec3Transform(&points[2 * corner + 1], &end, &viewProjection);
    }
    return ProjectHull(points, 16, viewport, rect);
}

CStencilShadowMask::CStencilShadowMask(
    const std::vector<GeomObject*>& depthObjects, const std::vector<GeomObject*>& casters)
    : m_DepthObjects(depthObjects)
{
    m_Volumes.reserve(casters.size());
    // The volumes share one budget of vertices: casters past it get none.
    size_t room = kMaxShadowVolumeVerticesInAll;
    for (GeomObject* caster : casters) {
        CShadowVolume volume;
        volume.Init(caster, room);
        room -= std::min(room, size_t(volume.GetVertexCount()));
        m_Volumes.push_back(volume);
    }
}

CStencilShadowMask::~CStencilShadowMask()
{
    for (CShadowVolume& volume : m_Volumes)
        volume.Release();
}

void CStencilShadowMask::AimAtLight(CShadowVolume& volume) const
{
    if (!m_pLight || !volume.GetObject())
        return;
    const float* o = volume.GetObject()->GetPosition();
    const float* l = m_pLight->GetPosition();
    D3DXVECTOR3 direction(o[0] - l[0], o[1] - l[1], o[2] - l[2]);
    D3DXVec3Normalize(&direction, &direction);
    volume.SetLightVector(D3DXVECTOR4(direction.x, direction.y, direction.z, 0.0f));
}

void CStencilShadowMask::RenderDepth()
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    // Depth only: the colour buffer is kept by a ZERO / ONE blend; the alpha
    // test keeps the holes of alpha-mapped parts open.
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    SelectTextureFactorOnly(states, device);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (GeomObject* object : m_DepthObjects) {
        if (!object)
            continue;
        for (size_t m = 0; m < object->GetMeshCount(); ++m) {
            Mesh* mesh = object->GetMesh(m);
            if (!mesh)
                continue;
            Material* material = mesh->GetMaterial();
            states->SetRenderState(D3DRS_ALPHAREF, DWORD(material ? material->GetAlphaRef() : 0));
            if (IDirect3DBaseTexture9* alpha = AlphaSource(material)) {
                device->SetTexture(0, alpha);
                states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            } else {
                device->SetTexture(0, nullptr);
                states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
            }
            mesh->SetUseMaterial(false);
            object->RenderMesh(device, int(m));
            mesh->SetUseMaterial(true);
        }
    }
    device->SetTexture(0, nullptr);
}

namespace {

// The box an object's rectangles are made from: its local box and a tenth
// more on every side, room for what moves inside it.
void MarginBox(const GeomObject* object, D3DXVECTOR3* boxMin, D3DXVECTOR3* boxMax)
{
    const D3DXVECTOR3 mn = object->GetLocalBoundingBoxMin(), mx = object->GetLocalBoundingBoxMax();
    const D3DXVECTOR3 margin = (mx - mn) * 0.1f;
    *boxMin = mn - margin;
    *boxMax = mx + margin;
}

} // namespace

bool CStencilShadowMask::DepthObjectsRect(IDirect3DDevice9* device, RECT* rect, std::vector<RECT>* each) const
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    D3DVIEWPORT9 viewport {};
    if (!device || FAILED(device->GetViewport(&viewport)))
        return false;
    const D3DXMATRIX viewProjection = *states->GetTransform(D3DTS_VIEW) * *states->GetTransform(D3DTS_PROJECTION);
    *rect = RECT { 0, 0, 0, 0 };
    if (each)
        each->clear();
    for (GeomObject* object : m_DepthObjects) {
        if (!object)
            continue;
        D3DXVECTOR3 mn, mx;
        MarginBox(object, &mn, &mx);
        RECT own { 0, 0, 0, 0 };
        if (!AddProjectedBox(mn, mx, object->GetWorldMatrix(), viewProjection, viewport, &own))
            return false;
        Widen(rect, own);
        if (each && !IsEmpty(own))
            each->push_back(own);
    }
    return true;
}

RECT CStencilShadowMask::VolumeRect(
    IDirect3DDevice9* device, const CShadowVolume& volume, const std::vector<RECT>& depthRects) const
{
    RECT all { 0, 0, 0, 0 };
    for (const RECT& r : depthRects)
        Widen(&all, r);
    const GeomObject* object = volume.GetObject();
    D3DVIEWPORT9 viewport {};
    if (!object || !device || FAILED(device->GetViewport(&viewport)))
        return all;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const D3DXMATRIX viewProjection = *states->GetTransform(D3DTS_VIEW) * *states->GetTransform(D3DTS_PROJECTION);
    // The shader moves every vertex by the shift along the light vector and
    // the extruded ones by the length more.
    const D3DXVECTOR4& light = volume.GetLightVector();
    const float shift = GetShadowVolumeShift(), length = volume.GetLength();
    D3DXVECTOR3 mn, mx;
    MarginBox(object, &mn, &mx);
    RECT swept {};
    if (!ProjectSweptBox(mn, mx, object->GetWorldMatrix(), D3DXVECTOR3(light.x, light.y, light.z),
            std::min(shift, shift + length), std::max(shift, shift + length), viewProjection, viewport, &swept))
        return all;
    RECT rect { 0, 0, 0, 0 };
    for (const RECT& r : depthRects)
        Widen(&rect, Intersection(swept, r));
    return rect;
}

int CStencilShadowMask::Render(bool depthPrePass)
{
    if (!m_bEnabled)
        return 1;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    states->PushStates();
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (depthPrePass)
        RenderDepth();

    // The volumes: depth test without depth writes, no colour.
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    SelectTextureFactorOnly(states, device);
    device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
    states->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    states->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    states->SetRenderState(D3DRS_STENCILREF, 1);
    states->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
    states->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    states->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    states->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INCRSAT);
    states->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    states->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);

    // Where no depth object was drawn the depth is the cleared far plane, no
    // volume fails the depth test there and the count stays 0: the volumes
    // need filling only over the depth objects' part of the screen, and not
    // at all when that is empty.
    for (CShadowVolume& volume : m_Volumes) {
        AimAtLight(volume);
        volume.SetLength(m_fVolumeLength);
    }
    // Every volume draws with the same shader: it is read and made once, by
    // the first volume that draws, and a file that cannot make it is tried
    // no more.
    if (!m_bShaderShared) {
        for (CShadowVolume& volume : m_Volumes)
            if (volume.GetVertexCount() > 0 && volume.GetTriangleCount() > 0) {
                volume.CreateVertexShader();
                for (CShadowVolume& other : m_Volumes)
                    if (&other != &volume)
                        other.ShareShader(volume);
                m_bShaderShared = true;
                break;
            }
    }
    RECT saved {}, bounds {};
    std::vector<RECT> depthRects;
    const bool bounded = DepthObjectsRect(device, &bounds, &depthRects);
    // Until they have been drawn once, the volumes are drawn even with
    // nothing to fill (scissored away), so that what the device builds for
    // their first draws is built at the start, not in the middle of the show.
    if (bounded && IsEmpty(bounds) && m_bVolumesDrawn) {
        states->PopStates();
        return 0;
    }
    // Each volume within what it can reach of that part: its caster's box
    // swept along the light.
    std::vector<RECT> volumeRects;
    const bool scissor = bounded && SUCCEEDED(device->GetScissorRect(&saved));
    if (scissor) {
        // Every volume meets every depth object's part: past the budget they
        // meet the part all of them cover together, which holds the others,
        // so that the frame's work grows with the volumes and the depth
        // objects, not with their product. The scissor only grows; outside
        // the depth objects the count stays 0 anyway.
        if (depthRects.size() > 1 && m_Volumes.size() > kMaxScissorComparisons / depthRects.size())
            depthRects.assign(1, bounds);
        volumeRects.reserve(m_Volumes.size());
        for (const CShadowVolume& volume : m_Volumes)
            volumeRects.push_back(VolumeRect(device, volume, depthRects));
        states->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    }
    const auto renderVolumes = [&] {
        for (size_t i = 0; i < m_Volumes.size(); ++i) {
            if (scissor) {
                if (IsEmpty(volumeRects[i]) && m_bVolumesDrawn)
                    continue;
                device->SetScissorRect(&volumeRects[i]);
            }
            m_Volumes[i].Render();
        }
    };

    // Back faces behind the airplanes count up ...
    renderVolumes();
    // ... front faces behind them count down.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0000FF);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    states->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_DECRSAT);
    states->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    renderVolumes();
    m_bVolumesDrawn = true;

    states->PopStates();
    if (scissor)
        device->SetScissorRect(&saved);
    return 0;
}

void CStencilShadowMask::DebugRender()
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
    states->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    for (CShadowVolume& volume : m_Volumes) {
        AimAtLight(volume);
        volume.Render();
    }
    states->PopStates();
}

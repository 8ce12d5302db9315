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
    // Nothing is drawn in front of the near plane (clip z below 0): the box
    // counts with the part of it beyond, whose corners are the box's own
    // there and the points where its edges pierce the plane.
    D3DXVECTOR4 points[8 + 12];
    int count = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const D3DXVECTOR4& a = corners[corner];
        if (a.z >= 0.0f)
            points[count++] = a;
        for (int axis = 1; axis < 8; axis <<= 1) {
            if (corner & axis)
                continue; // each edge once, from its lower corner
            const D3DXVECTOR4& b = corners[corner | axis];
            if ((a.z >= 0.0f) != (b.z >= 0.0f))
                points[count++] = a + (b - a) * (a.z / (a.z - b.z));
        }
    }
    if (count == 0)
        return true; // wholly on the eye's side of the near plane
    float xMin = FLT_MAX, yMin = FLT_MAX, xMax = -FLT_MAX, yMax = -FLT_MAX; // normalised, y up
    for (int i = 0; i < count; ++i) {
        const D3DXVECTOR4& clip = points[i];
        if (!(clip.w > 1e-6f))
            return false;
        const float x = clip.x / clip.w, y = clip.y / clip.w;
        xMin = std::min(xMin, x), xMax = std::max(xMax, x);
        yMin = std::min(yMin, y), yMax = std::max(yMax, y);
    }
    if (xMax < -1.0f || xMin > 1.0f || yMax < -1.0f || yMin > 1.0f)
        return true; // off the viewport
    const auto clamp = [](float v) { return std::min(1.0f, std::max(-1.0f, v)); };
    const float w = float(viewport.Width), h = float(viewport.Height);
    const LONG x0 = LONG(viewport.X) + LONG(std::floor((clamp(xMin) + 1.0f) * 0.5f * w)) - 1;
    const LONG x1 = LONG(viewport.X) + LONG(std::ceil((clamp(xMax) + 1.0f) * 0.5f * w)) + 1;
    const LONG y0 = LONG(viewport.Y) + LONG(std::floor((1.0f - clamp(yMax)) * 0.5f * h)) - 1;
    const LONG y1 = LONG(viewport.Y) + LONG(std::ceil((1.0f - clamp(yMin)) * 0.5f * h)) + 1;
    const LONG vx0 = LONG(viewport.X), vy0 = LONG(viewport.Y);
    const LONG vx1 = vx0 + LONG(viewport.Width), vy1 = vy0 + LONG(viewport.Height);
    const RECT box { std::max(x0, vx0), std::max(y0, vy0), std::min(x1, vx1), std::min(y1, vy1) };
    if (box.left >= box.right || box.top >= box.bottom)
        return true;
    if (rect->left >= rect->right || rect->top >= rect->bottom) {
        *rect = box;
    } else {
        rect->left = std::min(rect->left, box.left);
        rect->top = std::min(rect->top, box.top);
        rect->right = std::max(rect->right, box.right);
        rect->bottom = std::max(rect->bottom, box.bottom);
    }
    return true;
}

CStencilShadowMask::CStencilShadowMask(
    const std::vector<GeomObject*>& depthObjects, const std::vector<GeomObject*>& casters)
    : m_DepthObjects(depthObjects)
{
    m_Volumes.reserve(casters.size());
    for (GeomObject* caster : casters) {
        CShadowVolume volume;
        volume.Init(caster);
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

bool CStencilShadowMask::DepthObjectsRect(IDirect3DDevice9* device, RECT* rect) const
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    D3DVIEWPORT9 viewport {};
    if (!device || FAILED(device->GetViewport(&viewport)))
        return false;
    const D3DXMATRIX viewProjection = *states->GetTransform(D3DTS_VIEW) * *states->GetTransform(D3DTS_PROJECTION);
    *rect = RECT { 0, 0, 0, 0 };
    for (GeomObject* object : m_DepthObjects) {
        if (!object)
            continue;
        // A tenth more on every side: room for what moves inside the box.
        const D3DXVECTOR3 mn = object->GetLocalBoundingBoxMin(), mx = object->GetLocalBoundingBoxMax();
        const D3DXVECTOR3 margin = (mx - mn) * 0.1f;
        if (!AddProjectedBox(mn - margin, mx + margin, object->GetWorldMatrix(), viewProjection, viewport, rect))
            return false;
    }
    return true;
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
    RECT saved {}, bounds {};
    const bool bounded = DepthObjectsRect(device, &bounds);
    if (bounded && (bounds.left >= bounds.right || bounds.top >= bounds.bottom)) {
        states->PopStates();
        return 0;
    }
    const bool scissor = bounded && SUCCEEDED(device->GetScissorRect(&saved));
    if (scissor) {
        device->SetScissorRect(&bounds);
        states->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    }

    // Back faces behind the airplanes count up ...
    for (CShadowVolume& volume : m_Volumes)
        volume.Render();
    // ... front faces behind them count down.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0000FF);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    states->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_DECRSAT);
    states->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    for (CShadowVolume& volume : m_Volumes)
        volume.Render();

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

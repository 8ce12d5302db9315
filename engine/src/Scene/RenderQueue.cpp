#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Mesh.h>
#include <Engine/RenderQueue.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Opaque parts sort in the groups from 100000 up, one a vertex buffer, below
// the transparent parts' 200000. Buffers made and dropped leave their
// addresses behind: packs of many vertex formats loaded again and again gave
// ordinals past 100,000, whose opaque parts then drew among and after the
// transparent ones of every scene loaded later. Past this many the ordinals
// start again; parts that share one then are only ordered by distance.
constexpr size_t kMaxVertexBufferOrdinals = 65536;

std::map<IDirect3DVertexBuffer9*, int32_t>& VertexBufferOrdinals()
{
    static std::map<IDirect3DVertexBuffer9*, int32_t> ordinals;
    return ordinals;
}

uint64_t s_RenderQueuePass = 0;

} // namespace

void ResetVertexBufferOrdinals()
{
    VertexBufferOrdinals().clear();
}

uint64_t RenderQueuePass()
{
    return s_RenderQueuePass;
}

GeomObjectPart::GeomObjectPart(GeomObject* partOwner, int index)
    : owner(partOwner)
    , meshIndex(index)
    , transparent(partOwner->GetMesh(size_t(index)) && partOwner->GetMesh(size_t(index))->IsTransparent())
{
    group = transparent ? 200000 : 100000;
}

Mesh* GeomObjectPart::GetMesh() const
{
    return owner->GetMesh(size_t(meshIndex));
}

void GeomObjectPart::PrepareSortKey()
{
    float d = 0.0f;
    if (Camera* camera = Camera::GetCurrentCamera()) {
        const float* c = camera->GetPosition();
        const float* p = owner->GetPosition();
        const float dx = c[0] - p[0], dy = c[1] - p[1], dz = c[2] - p[2];
        d = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    if (std::isnan(d))
        d = 0.0f;
    key = d + float(meshIndex) * 0.0001f;
    if (transparent)
        key = -key;
    if (!groupFixed && !transparent) {
        groupFixed = true;
        Mesh* mesh = GetMesh();
        IDirect3DVertexBuffer9* buffer = mesh ? mesh->GetVertexBuffer() : nullptr;
        auto& ordinals = VertexBufferOrdinals();
        auto it = ordinals.find(buffer);
        if (it == ordinals.end()) {
            if (ordinals.size() >= kMaxVertexBufferOrdinals)
                ordinals.clear();
            it = ordinals.emplace(buffer, int32_t(ordinals.size())).first;
        }
        group = 100000 + it->second;
    }
}

void GeomObjectPart::PrepareDraw()
{
    // Each mesh that built its tangents while the queue draws would make its
    // buffer pool grow and be written whole again: once per mesh. Only the
    // meshes the draw would not cull by the frustum are prepared.
    Mesh* mesh = owner->IsVisible() ? GetMesh() : nullptr;
    if (mesh && (!mesh->IsCullingEnabled() || mesh->IsInFrustum(Camera::GetCurrentFrustumPlanes())))
        mesh->PrepareDraw();
}

void GeomObjectPart::Render()
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    if (transparent) {
        m->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        m->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    } else {
        m->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        m->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    }
    owner->RenderMesh(m->GetDevice(), meshIndex);
}

bool CompareRenderQueueParts(const RenderQueueObjectPart* left, const RenderQueueObjectPart* right)
{
    if (left->group != right->group)
        return left->group < right->group;
    return right->key > left->key;
}

void RenderQueue::AddParts(RenderQueueObject* object)
{
    for (int i = 0; i < object->GetPartCount(); ++i)
        parts.push_back(object->GetPart(i));
}

void RenderQueue::RemoveParts(RenderQueueObject* object)
{
    for (int i = 0; i < object->GetPartCount(); ++i) {
        auto it = std::find(parts.begin(), parts.end(), object->GetPart(i));
        if (it != parts.end())
            parts.erase(it);
    }
}

void RenderQueue::Render()
{
    ++s_RenderQueuePass;
    for (RenderQueueObjectPart* p : parts)
        p->PrepareDraw();
    for (RenderQueueObjectPart* p : parts)
        p->PrepareSortKey();
    std::sort(parts.begin(), parts.end(), CompareRenderQueueParts);
    for (RenderQueueObjectPart* p : parts)
        p->Render();
}

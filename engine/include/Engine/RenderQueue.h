// The render queue: one part per mesh of every geometry object; each frame
// every part computes its sort key, the queue is sorted (opaque parts by
// vertex buffer and near to far, then transparent parts far to near) and
// every part draws itself.
#pragma once

#include <cstdint>
#include <vector>

class GeomObject;
class Mesh;

class RenderQueueObjectPart {
public:
    virtual void Render() = 0;
    virtual void PrepareSortKey() = 0;
    // What the first draw would do that makes new buffers, done for every
    // part before any part's buffers are asked for.
    virtual void PrepareDraw() { }
    virtual ~RenderQueueObjectPart() = default;

    int32_t group = 0;
    float key = 0.0f;
};

class RenderQueueObject {
public:
    virtual int GetPartCount() = 0;
    virtual RenderQueueObjectPart* GetPart(int index) = 0;

protected:
    ~RenderQueueObject() = default;
};

class GeomObjectPart final : public RenderQueueObjectPart {
public:
    GeomObjectPart(GeomObject* owner, int meshIndex);

    void Render() override;
    void PrepareSortKey() override;
    void PrepareDraw() override;
    void SetGroup(int32_t value)
    {
        group = value;
        groupFixed = true;
    }
    void SetTransparent(bool value) { transparent = value; }
    bool IsTransparent() const { return transparent; }
    int32_t GetGroup() const { return group; }
    Mesh* GetMesh() const;
    GeomObject* GetOwner() const { return owner; }
    int GetMeshIndex() const { return meshIndex; }

private:
    GeomObject* owner;
    int meshIndex;
    bool groupFixed = false;
    bool transparent;
};

bool CompareRenderQueueParts(const RenderQueueObjectPart* left, const RenderQueueObjectPart* right);

class RenderQueue {
public:
    void AddParts(RenderQueueObject* object);
    void RemoveParts(RenderQueueObject* object);
    void Render();
    std::vector<RenderQueueObjectPart*>& GetParts() { return parts; }
    size_t GetSize() const { return parts.size(); }

private:
    std::vector<RenderQueueObjectPart*> parts;
};

// For tests: forgets the vertex-buffer ordinals of the opaque groups.
void ResetVertexBufferOrdinals();

// The number of the queue draw under way, or of the last one: counts up at
// the start of every queue's draw. What an object works out once for all its
// meshes holds for the draw of that number.
uint64_t RenderQueuePass();

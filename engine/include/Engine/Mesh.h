// Meshes: one drawable part of a geometry object in the pooled vertex and
// 16-bit index buffers, with CPU copies of both, a material, optional skin
// data and the geometry queries that culling, picking and animation use.
#pragma once

#include <Engine/BufferManager.h>
#include <Engine/MathUtils.h>
#include <Engine/Object.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EffectVariable;
class GeomObject;
class Material;
class OccluderSet;
class Scene;

#pragma pack(push, 1)
// The blend part of a skinned scene-pack vertex; index 255 marks an unused slot.
struct BlendRecord {
    float weight0, weight1, weight2;
    uint8_t index[4];
};
#pragma pack(pop)
static_assert(sizeof(BlendRecord) == 16);

// An integer key of a point on a grid of 1/factor: the coordinates times the
// factor, truncated toward zero (saturated at the int range, NaN as 0). Keys
// order by x, then y, then z, for ordered maps that weld vertices.
struct QuantizedPoint {
    QuantizedPoint(const D3DXVECTOR3& point, float factor);
    bool operator<(const QuantizedPoint& other) const;
    bool operator==(const QuantizedPoint& other) const;
    int x, y, z;
};

struct MeshBone {
    std::string name;
    uint8_t index = 0;
};

struct MeshTreeNode {
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<MeshTreeNode> children;
    D3DXVECTOR3 centre { 0, 0, 0 };
    float size = 0.0f;
};

// One vertex frame of a mesh-frame animation: positions and normals.
class SoftwareMesh : public RefCounter {
public:
    struct Vertex {
        D3DXVECTOR3 position;
        D3DXVECTOR3 normal;
    };
    explicit SoftwareMesh(const ScenePack::Mesh& message);
    SoftwareMesh() = default;
    const std::vector<Vertex>& GetVertices() const { return vertices; }
    size_t GetVertexCount() const { return vertices.size(); }
    std::vector<Vertex> vertices;
};

class Mesh : public RefCounter {
public:
    // Builds the mesh from its message. A mesh whose data do not hold
    // together is left empty: IsValid() is false and the reason was logged.
    Mesh(const ScenePack::Mesh& message, Scene* scene, GeomObject* owner, unsigned meshIndex, bool optimize);
    Mesh(const Mesh& source);
    Mesh& operator=(const Mesh&) = delete;
    ~Mesh() override;

    // Checks the data of a mesh message; false with the reason when it
    // cannot make a mesh.
    static bool CheckMessage(const ScenePack::Mesh& message, std::string* why);
    bool IsValid() const { return valid; }

    Mesh* Clone();
    // The bytes a copy made by Clone holds of its own.
    size_t GetCopyBytes() const;
    void Render(IDirect3DDevice9* device);
    void UploadVertices(bool variant);
    void ComputeSmoothNormals();
    void WriteMeshInfo(const std::string& directory);
    void SetDumpRenderInfo(bool on) { dumpRenderInfo = on; }
    D3DXVECTOR3 GetBoundingBoxMin(const D3DXMATRIX& matrix) const;
    D3DXVECTOR3 GetBoundingBoxMax(const D3DXMATRIX& matrix) const;

    void SetMaterial(Material* value);
    Material* GetMaterial() const { return material; }
    bool IsTransparent() const { return transparent; }
    void SetTransparent(bool value) { transparent = value; }
    void SetCullingEnabled(bool on) { cullingEnabled = on; }
    bool IsCullingEnabled() const { return cullingEnabled; }
    void SetCullModeOverride(int mode) { cullModeOverride = mode; }
    int GetCullModeOverride() const { return cullModeOverride; }
    void SetUseMaterial(bool on) { useMaterial = on; }
    bool SetUseOwnVertexShader(bool on)
    {
        setFvfPerPass = !on;
        return setFvfPerPass;
    }
    void SetOwner(GeomObject* object, unsigned index)
    {
        owner = object;
        meshIndex = index;
    }
    GeomObject* GetOwner() const { return owner; }
    void SetOccluders(OccluderSet* set) { occluders = set; }
    OccluderSet* GetOccluders() const { return occluders; }

    uint16_t GetVertexCount() const { return uint16_t(vertexCount); }
    uint32_t GetVertexCount32() const { return vertexCount; }
    uint32_t GetFaceCount() const { return faceCount; }
    uint32_t GetIndexCount() const { return 3 * faceCount; }
    uint16_t GetIndex(size_t i) const { return (*indexData)[i]; }
    const std::vector<uint16_t>& GetIndices() const { return *indexData; }
    const std::vector<uint8_t>& GetVertexData() const { return *vertexData; }
    DWORD GetFvf() const { return fvf; }
    UINT GetStride() const { return stride; }
    IDirect3DVertexBuffer9* GetVertexBuffer();
    DWORD GetVertexBufferUsage() const;
    const VertexBufferPtr& GetManagedVertexBuffer() const { return vertexBuffer; }
    const IndexBufferPtr& GetManagedIndexBuffer() const { return indexBuffer; }
    const VertexBufferPtr& GetManagedBoneInfoBuffer() const { return boneInfoBuffer; }
    size_t GetBoneCount() const { return bones.size(); }
    const MeshBone& GetBone(size_t i) const { return bones[i]; }
    uint8_t GetBoneIndex(size_t i) const { return bones[i].index; }
    const std::vector<BlendRecord>& GetBlendData() const { return blendData; }
    bool UsesHardwareSkinning() const { return hardwareSkinning; }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return corners; }
    // The box around the vertices as loaded, in the mesh's own space (the
    // corners above are its corners).
    const D3DXVECTOR3& GetLocalBoundsMin() const { return boundsMin; }
    const D3DXVECTOR3& GetLocalBoundsMax() const { return boundsMax; }
    bool UsesSmoothNormals() const { return smoothNormals; }
    const std::vector<uint8_t>& GetSmoothedVertexData() const { return smoothedVertexData; }

    // Tangent space for bump-mapped materials (a second stream of 32 bytes a
    // vertex); built at most once, on first need.
    void PrepareTangents();
    // Chooses the material's effect and builds the tangent stream its
    // technique reads, as drawing would: a renderer calls it for every mesh
    // before it asks for any buffer, so that the new buffers of all meshes
    // are placed at once.
    void PrepareDraw();
    void EnsureTangents();
    bool TangentsMissing() const { return !tangentsBuilt && !tangentBuffer[smoothNormals ? 1 : 0]; }
    void BuildTangents(bool smooth, bool loaded);
    // What a mesh holds for its tangent frames once built, for so many
    // indices and vertices of `stride` bytes after splitting: the indices as
    // 32-bit numbers and in an index buffer of their own, which the device
    // copies (8 bytes an index), for each vertex a copy of it and of its
    // frame, each also the device's, and the number of the vertex it was made
    // from (twice its stride and 68 bytes), and the records of the buffers
    // (under 2 KB). The scene charges them before they are built.
    static size_t TangentFrameBytes(size_t indexCount, size_t vertexCount, size_t stride)
    {
        return indexCount * 8 + vertexCount * (2 * stride + 68) + 2048;
    }
    // Forgets what a build or a cache gave before the frames were refused.
    void DropTangentFrames(bool smooth);
    bool AreTangentsBuilt() const { return tangentsBuilt; }
    const VertexBufferPtr& GetTangentBuffer(bool smooth) const { return tangentBuffer[smooth ? 1 : 0]; }
    const std::vector<uint32_t>& GetVertexMapping() const { return vertexMapping; }
    // Writes the two cache files of the tangent space under "Tangents".
    void WriteTangentCache(bool smooth);
    static void DisableTangentCache();
    static bool IsTangentCacheEnabled();
    // Reading the cache stays off in the program; tests switch it on.
    static void SetTangentCacheEnabled(bool on);

    void SetHardwareSkinning(bool on);
    void CreateBoneInfoBuffer();
    // Per bone index: the owner's bind-pose world matrix times the inverse of
    // the bone object's (identity for a bone the scene lacks).
    void PrepareBoneOffsets();
    // Three rows per bone (the transposed upper 4 x 3 part of offset x bone
    // world) for the effect variable "BoneMatrices".
    const std::vector<D3DXVECTOR4>& ComputeBonePalette();
    // Writes the palette into the material technique's "BoneMatrices" and
    // binds the bone-info stream at the given index; returns the next free
    // stream (the same one when there is no such variable).
    UINT BindBonePalette(IDirect3DDevice9* device, UINT stream);
    void AppendBoneNameSuffix(const std::string& suffix);
    void RenameBone(const std::string& oldName, const std::string& newName);

    // Geometry queries.
    bool IsVisible(bool recompute);
    bool IsInFrustum(const float planes[6][4]) const;
    bool IsOccluded(IDirect3DDevice9* device);
    bool IsOccludedNow();
    bool IntersectRay(D3DXVECTOR3* point, int* triangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
        const D3DXMATRIX& world) const;
    void BuildBoundingTree();
    // Debug drawing on the overlay: the wireframe with normal (red), tangent
    // (green) and binormal (blue) lines; the cubes of the bounding tree that
    // hold triangles; a box around each bone object.
    void DrawTangentSpace();
    void DrawBoundingTree(const D3DXMATRIX& matrix) const;
    void DrawBones();
    static void SetDebugNormalLength(float length);
    static float GetDebugNormalLength();
    const MeshTreeNode& GetBoundingTree() const { return treeRoot; }
    void CopyVertices(void* destination, UINT size, DWORD destinationFvf) const;
    HRESULT CopyVerticesTo(IDirect3DVertexBuffer9* buffer) const;
    HRESULT CopyIndicesTo(IDirect3DIndexBuffer9* buffer) const;
    void CopyIndices(void* destination, UINT maximumBytes) const;
    void InterpolateFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b);
    void SortFaces(const D3DXVECTOR3& eye, const D3DXMATRIX& world, bool farthestFirst);
    void SetVertexBufferUsage(DWORD usage);
    void ReleaseBuffers();
    static bool CompareByVertexBuffer(Mesh* a, Mesh* b);

    static void SetOptimizeMeshes(bool on);
    static bool GetOptimizeMeshes();
    static unsigned GetTriangleCount();
    static void ResetTriangleCount();
    static void AddTriangles(unsigned n);
    static unsigned GetDrawCount();
    static void ResetDrawCount();

private:
    friend class SkeletalAnimationModifierSSE; // turns two texture sets into three
    bool ReadTangentCache(bool smooth);
    bool tangentsBuilt = false;
    VertexBufferPtr tangentBuffer[2];
    std::vector<uint32_t> vertexMapping;
    std::vector<uint32_t> indices32;

    void CreateBuffers(bool optimise);
    DWORD DefaultUsage() const;
    std::string BufferTag(const char* suffix) const;
    const std::string& OwnerName() const;

    std::shared_ptr<std::vector<uint8_t>> vertexData;
    std::vector<uint8_t> smoothedVertexData;
    bool smoothedReady = false;
    uint32_t vertexCount = 0;
    std::shared_ptr<std::vector<uint16_t>> indexData;
    uint32_t faceCount = 0;
    Material* material = nullptr;
    const void* lastTechnique = nullptr;
    bool omniPassTechnique = false;
    DWORD fvf = 0;
    std::vector<BlendRecord> blendData;
    bool transparent = false;
    VertexBufferPtr vertexBuffer;
    UINT stride = 0;
    IndexBufferPtr indexBuffer;
    int cullModeOverride = 0;
    D3DXVECTOR3 boundsMin { 0, 0, 0 }, boundsMax { 0, 0, 0 };
    std::vector<D3DXVECTOR3> corners;
    float visibilityPlanes[6][4] = {};
    bool visible = true;
    D3DXMATRIX visibilityWorld {};
    bool cullingEnabled = true;
    bool setFvfPerPass = true;
    bool useMaterial = true;
    std::vector<MeshBone> bones;
    bool dumpRenderInfo = false;
    GeomObject* owner = nullptr;
    unsigned meshIndex = 0;
    bool uploadedVariant = false;
    bool uploadedOnce = false;
    OccluderSet* occluders = nullptr;
    bool occluded = false;
    bool customUsage = false;
    DWORD usage = 0;
    std::vector<D3DXVECTOR3> treePoints;
    MeshTreeNode treeRoot;
    Scene* scene = nullptr;
    VertexBufferPtr boneInfoBuffer;
    std::vector<D3DXMATRIX> boneOffsets;
    std::vector<Object*> boneObjects;
    std::vector<D3DXVECTOR4> bonePalette;
    Material* paletteMaterial = nullptr;
    std::weak_ptr<EffectVariable> paletteVariable;
    bool boneOffsetsReady = false;
    bool hardwareSkinning = false;
    bool smoothNormals = false;
    bool valid = false;
    // The default material made for a material name the scene lacks (owned).
    std::shared_ptr<Material> ownMaterial;
};

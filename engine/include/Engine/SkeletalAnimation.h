// CPU skinning: every vertex of a skinned mesh is moved by the weighted sum of
// up to four bone matrices. The kernels come in an SSE form, which the
// modifier uses, and a plain scalar form that the SSE one is checked against.
#pragma once
#include <Engine/Object.h>
#include <Engine/Timer.h>
#include <d3dx9math.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Scene;

// The layout of a vertex decoded from its FVF code.
struct FVFVertexLayout {
    explicit FVFVertexLayout(uint32_t fvf);
    uint32_t fvf;
    uint32_t vertexSize;
    bool hasPosition;
    bool hasNormal;
    bool hasDiffuse;
    bool hasSpecular;
    int32_t texCoordCount;
    std::vector<int32_t> texCoordSizes;
    int32_t normalOffset;
    int32_t diffuseOffset;
    int32_t specularOffset;
    std::vector<int32_t> texCoordOffsets;
};

namespace Skinning {

// One skinned vertex as the kernels read it: 64 bytes, or 80 with two more
// texture pairs.
struct SkinRecord {
    float position[4]; // world space at set-up, w = 1
    float normal[4]; // w = 0
    float weights[4]; // normalised
    float uv0[2];
    uint32_t count; // used index slots; they come first
    uint8_t indices[4]; // palette indices, 255 = unused
};
static_assert(sizeof(SkinRecord) == 64);
constexpr uint32_t ExtendedRecordSize = 80; // uv1 and uv2 follow

constexpr int PaletteSize = 255;

// Writes count vertices (position, normal, uv0 and, for 80-byte records, uv1
// and uv2) to destination, one destination stride apart. With tangents given
// (32 bytes a vertex: tangent, binormal as float4), they are turned by the
// same blended matrix into tangentsOut. A vertex whose used weights sum to 0
// keeps its bind position, normal and tangents.
void SkinSSE(const uint8_t* records, uint32_t recordSize, uint32_t count, const D3DXMATRIX* palette,
    uint8_t* destination, uint32_t destinationStride, const float* tangents, float* tangentsOut);
void SkinScalar(const uint8_t* records, uint32_t recordSize, uint32_t count, const D3DXMATRIX* palette,
    uint8_t* destination, uint32_t destinationStride, const float* tangents, float* tangentsOut);

// A 64-byte aligned byte block for records and tangents.
struct AlignedBytes {
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Free> data;
    size_t size = 0;
    void Assign(size_t bytes); // zero-filled
    uint8_t* Get() const { return data.get(); }
};

} // namespace Skinning

class SkeletalAnimationModifierSSE : public ObjectModifier {
public:
    struct BoneEntry {
        D3DXMATRIX offset; // inverse world matrix of the bone at set-up
        Object* object = nullptr;
    };
    struct SkinMesh {
        Skinning::AlignedBytes records;
        Skinning::AlignedBytes tangents;
        int32_t stride = 64;
        size_t mesh = 0; // the object's mesh they skin
        uint32_t RecordCount() const { return stride ? uint32_t(records.size / uint32_t(stride)) : 0; }
    };

    explicit SkeletalAnimationModifierSSE(Scene* scene);
    ~SkeletalAnimationModifierSSE() override;

    void Apply(Object* object) override;
    std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

    void SetUp(GeomObject* object);
    void AddBone(Object* bone, int index);
    void RemoveBone(int index);
    void SetEnabled(bool on) { enabled = on; }
    static void SetSkinningEnabled(bool on);
    static bool GetSkinningEnabled();

    bool IsSetUp() const { return isSetUp; }
    int32_t GetBoneCount() const { return boneCount; }
    const BoneEntry& GetBoneEntry(int index) const { return boneTable[size_t(index)]; }
    const D3DXMATRIX& GetPaletteMatrix(int index) const { return palette[size_t(index)]; }
    size_t GetSkinMeshCount() const { return skinRecords.size(); }
    const SkinMesh& GetSkinMesh(size_t k) const { return skinRecords[k]; }
    CLocalTimer& GetTimer() { return timer; }

private:
    bool NeedsSetUp(GeomObject* object) const;

    std::vector<SkinMesh> skinRecords;
    std::vector<BoneEntry> boneTable;
    D3DXMATRIX* palette = nullptr; // as many matrices as boneTable has entries, 64-byte aligned
    int32_t boneCount = 0;
    bool isSetUp = false;
    Scene* scene;
    bool enabled = true;
    CLocalTimer timer;
};

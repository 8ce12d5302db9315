// Geometry objects: scene nodes that carry meshes, with an optional mesh-frame
// (vertex) animation, per-object render-state overrides and light selection,
// bounds, ray and screen tests, deep cloning and a debug overlay.
#pragma once

#include <Engine/Mesh.h>
#include <Engine/Object.h>
#include <Engine/ObjectInformation.h>
#include <Engine/RenderQueue.h>

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDebugInfo;
class COctreeManager;
class Light;
class Material;
class Scene;

// A render-time profiling record of one geometry object: seven counters
// (the fifth starts at 1) and four growing lists. The records live in one
// program-wide list until the program ends.
struct CQueryRenderTimeEntity {
    CQueryRenderTimeEntity();
    uint32_t counters[7] = { 0, 0, 0, 0, 1, 0, 0 };
    std::vector<uint32_t> lists[4];
};

class alignas(16) GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
public:
    struct MeshFrame {
        float time = 0.0f;
        std::vector<SoftwareMesh*> meshes;
    };
    struct MeshAnimation {
        float length = 0.0f;
        float start = 0.0f;
        int32_t loops = -1;
        bool playing = false;
        bool rewindWhenFinished = false;
        CLocalTimer timer { 1.0f, 0.0f, GetGlobalTimer() };
        // The frames' times in order, shared with the object's copies.
        std::shared_ptr<const std::vector<float>> frameTimes;
        const std::vector<float>& FrameTimes() const;
    };
    // The mesh frames, shared by an object and its copies: nothing changes
    // a table while another object holds it.
    using MeshFrameTable = std::vector<MeshFrame>;

    explicit GeomObject(const std::string& name);
    GeomObject(const ScenePack::GeomObject& message, Scene* scene);
    GeomObject(const GeomObject& source, const std::string& name);
    ~GeomObject() override;

    int GetType() const override { return OBJECT_TYPE_GEOMETRY; }
    bool HasGeometry() const override { return true; }
    bool IsTransparent() const override;
    void UpdateAnimation() override;
    bool IsVisible() const override { return visible; }

    // Object information.
    std::string GetInformationName() const override { return GetName(); }
    unsigned GetVertexCount() const override;
    unsigned GetFaceCount() const override;
    const float* GetInformationPosition() override { return GetPosition(); }
    bool HitTest(float x, float y, float* distance) override;
    bool IsInformationVisible() const override { return visible; }

    // Render queue.
    int GetPartCount() override { return int(meshes.size()); }
    RenderQueueObjectPart* GetPart(int index) override;
    size_t GetMadePartCount() const { return parts.size(); }

    // Meshes and materials.
    size_t GetMeshCount() const { return meshes.size(); }
    Mesh* GetMesh(size_t index) const { return index < meshes.size() ? meshes[index] : nullptr; }
    void RemoveMesh(Mesh* mesh, Scene* scene);
    void ReplaceMaterial(Material* newMaterial, Material* oldMaterial);
    void SetAlphaRef(int value);
    void SetMapFrameRate(unsigned framesPerSecond, int slot);
    void SetCullMode(int mode);
    void SetDumpRenderInformation(bool on);
    void SetSkinning(bool on);
    bool IsSkinning() const;
    void BuildBoundingTrees();
    void SortFaces(const D3DXVECTOR3& point, bool farthestFirst);

    // Visibility and culling.
    void SetVisible(bool value, bool recursive);
    bool IsInFrustum(bool recompute);
    void SetOccluderTest() { occluderTest = true; }
    void ClearOccluderTest() { occluderTest = false; }
    bool GetOccluderTest() const { return occluderTest; }
    void SetLightCulling(bool on) { lightCulling = on; }
    void AddExcludedLight(Light* light);
    const std::vector<Light*>& GetExcludedLights() const { return excludedLights; }
    void SetOccluded(bool value) { occluded = value; }
    bool IsOccluded() const { return occluded; }
    bool GetOcclusionCulling() const { return occlusionCulling; }
    // The static-object tree that holds this object (made dynamic, it leaves it).
    void SetOctreeEntry(COctreeManager* manager) { octreeEntry = manager; }
    COctreeManager* GetOctreeEntry() const { return octreeEntry; }

    // Render-state overrides.
    void SetAmbientOverride(D3DCOLOR color)
    {
        ambientOverride = color;
        hasAmbientOverride = true;
    }
    D3DCOLOR GetAmbientOverride() const { return ambientOverride; }
    bool HasAmbientOverride() const { return hasAmbientOverride; }
    void ClearAmbientOverride() { hasAmbientOverride = false; }
    void SetSrcBlendOverride(int value)
    {
        srcBlendOverride = value;
        hasSrcBlendOverride = true;
    }
    void SetDestBlendOverride(int value)
    {
        destBlendOverride = value;
        hasDestBlendOverride = true;
    }
    void SetFogColorOverride(D3DCOLOR color)
    {
        fogColorOverride = color;
        hasFogColorOverride = true;
    }
    D3DCOLOR GetFogColorOverride() const { return fogColorOverride; }
    void SetAlphaTestOverride(int value)
    {
        alphaTestOverride = value;
        hasAlphaTestOverride = true;
    }
    void SetAlphaBlendOverride(bool value)
    {
        alphaBlendOverride = value;
        hasAlphaBlendOverride = true;
    }
    void SetFogEnableOverride(bool value)
    {
        fogEnableOverride = value;
        hasFogEnableOverride = true;
    }
    void SetDepthBiasOverride(float value)
    {
        depthBiasOverride = value;
        hasDepthBiasOverride = true;
    }
    void SetFogDensityOverride(float value)
    {
        fogDensityOverride = value;
        hasFogDensityOverride = true;
    }
    void SetZWrite(int value) { zWrite = value; }
    void SetRenderStateOverride(int state, int value) { renderStateOverrides[state] = value; }
    void RemoveRenderStateOverride(int state) { renderStateOverrides.erase(state); }

    // Mesh animation.
    void AddMeshFrame(uint32_t timeMs, const std::vector<SoftwareMesh*>& softwareMeshes);
    size_t GetMeshFrameCount() const { return meshFrames ? meshFrames->size() : 0; }
    const MeshFrame& GetMeshFrame(size_t index) const { return (*meshFrames)[index]; }
    void StartMeshAnimation(uint32_t start, uint32_t end, uint32_t position, float speed, int32_t loops, bool rewind);
    void StopMeshAnimation() { meshAnimation.playing = false; }
    bool IsMeshAnimationPlaying() const { return meshAnimation.playing; }
    void SetMeshAnimationSpeed(float speed) { meshAnimation.timer.SetSpeed(speed); }
    float GetMeshAnimationProgress();
    uint32_t GetMeshAnimationStartTime() const;
    uint32_t GetMeshAnimationEndTime() const;
    void AddMeshTimeEvent(float time, std::function<void(int, Object*, float)> callback, int value);
    const MeshAnimation& GetMeshAnimation() const { return meshAnimation; }

    // Bounds and picking.
    D3DXVECTOR3 GetBoundingBoxMin(bool recursive);
    D3DXVECTOR3 GetBoundingBoxMax(bool recursive);
    D3DXVECTOR3 GetLocalBoundingBoxMin() const { return localBoundsMin; }
    D3DXVECTOR3 GetLocalBoundingBoxMax() const { return localBoundsMax; }
    D3DXVECTOR3 GetLocalBoundingBoxSize() const { return localBoundsMax - localBoundsMin; }
    bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
    bool GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY);

    // Drawing.
    void RenderMesh(IDirect3DDevice9* device, int meshIndex);
    void ApplyRenderStateOverrides();
    void SelectLights(std::vector<Light*>& lights);
    // 0x01 axes, 0x02 bounding box, 0x08 the name where the object is on
    // screen, 0x10 the name at the screen edge when it is not, 0x20 the
    // meshes' tangent-space wireframes.
    void DebugOverlay(int meshIndex);
    void SetDebugFlags(int bits) { debugFlags |= bits; }
    void ClearDebugFlags(int bits) { debugFlags &= ~bits; }
    int GetDebugFlags() const { return debugFlags; }
    static void SetDebugAxisLength(float length) { s_DebugAxisLength = length; }

    GeomObject* Clone(const std::string& postfix, Scene* scene, Object* newParent);
    // Whether the object was made as a copy of another.
    bool IsCopy() const { return isCopy; }
    // The bytes a copy of the object holds of its own (what it shares with
    // its source, key and mesh frames and vertex data, not counted).
    size_t GetCopyBytes() const;

    // Profiling: the record is made on the first call and kept by the
    // program-wide list; clearing only forgets it here.
    CQueryRenderTimeEntity* CreateRenderTimeEntity();
    CQueryRenderTimeEntity* GetRenderTimeEntity() const { return renderTimeEntity; }
    void ClearRenderTimeEntity() { renderTimeEntity = nullptr; }
    // The number of records the program-wide list holds.
    static size_t GetRenderTimeEntityCount();

    // The geometry object being drawn (read by the material passes).
    static GeomObject* GetCurrentRenderObject() { return s_CurrentRenderObject; }

protected:
    void LeaveStaticSet() override;

private:
    // The bounds of the meshes (and of those of the geometry below when
    // recursive): `combine` folds a mesh's bound or a child's into one.
    template <typename Combine> D3DXVECTOR3 GatherBounds(bool recursive, float start, Combine combine);
    void DrawNameLabel(CDebugInfo* debug);
    struct FrameLookup {
        size_t index = 0;
        float fraction = 0.0f;
        float keyTime = 0.0f;
        bool hasKeyTime = false;
    };
    FrameLookup LookupFrame();
    void ComputeLocalBounds();
    void SwitchLightOff(Light* light, std::vector<Light*>& lights);
    // Whether every mesh's material lights it a pass per light, as the
    // queue's draw under way finds.
    bool AllMeshesLitPerLight();

    std::vector<Mesh*> meshes;
    std::vector<Light*> excludedLights;
    bool hasExcludedLights = false;
    MeshAnimation meshAnimation;
    std::shared_ptr<MeshFrameTable> meshFrames;
    bool isCopy = false;
    bool visible = true;
    D3DCOLOR ambientOverride = 0;
    bool hasAmbientOverride = false;
    int zWrite = 1;
    float depthBiasOverride = 0.0f;
    bool hasDepthBiasOverride = false;
    int cullMode = 1;
    int srcBlendOverride = 0;
    bool hasSrcBlendOverride = false;
    int destBlendOverride = 0;
    bool hasDestBlendOverride = false;
    D3DCOLOR fogColorOverride = 0;
    bool hasFogColorOverride = false;
    int alphaTestOverride = 0;
    bool hasAlphaTestOverride = false;
    bool alphaBlendOverride = false;
    bool hasAlphaBlendOverride = false;
    bool fogEnableOverride = true;
    bool hasFogEnableOverride = false;
    float previousMeshKeyTime = 0.0f;
    // The frame and blend the meshes were last blended to: every walk of a
    // frame sees the same time, and a blend costs every vertex again.
    size_t blendedMeshFrame = SIZE_MAX;
    float blendedMeshFraction = 0.0f;
    std::vector<AnimationTimeEvent> meshTimeEvents;
    int debugFlags = 0;
    bool occluderTest = true;
    bool occlusionCulling = true;
    bool occluded = false;
    COctreeManager* octreeEntry = nullptr;
    D3DXVECTOR3 localBoundsMin, localBoundsMax;
    std::vector<std::shared_ptr<GeomObjectPart>> parts;
    bool lightCulling = true;
    uint64_t litPerLightPass = UINT64_MAX;
    bool litPerLight = false;
    float fogDensityOverride = 0.0f;
    bool hasFogDensityOverride = false;
    std::map<int, int> renderStateOverrides;
    CQueryRenderTimeEntity* renderTimeEntity = nullptr;

    static GeomObject* s_CurrentRenderObject;
    static float s_DebugAxisLength;
};

// A scene: every object, material and light of the scene packs loaded into
// it, kept by name under the root "SceneRoot", with its render queue, its
// light-slot manager, its texture cache and its cache of parsed packs. It
// draws itself once per frame.
#pragma once

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Material.h>
#include <Engine/Object.h>
#include <Engine/RenderQueue.h>

#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class COctreeManager;
class OccluderSet;
class TuningControl;
class CSceneServices;

class Scene : public EffectUpdateObserver {
public:
    class CLoadingProgressHandler {
    public:
        virtual void OnLoadingProgress(int index, unsigned total) = 0;

    protected:
        ~CLoadingProgressHandler() = default;
    };

    explicit Scene(IDirect3DDevice9* device);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    virtual ~Scene();

    // Objects. The scene takes the object, and links it below its root when
    // it has no parent; or it refuses it with a log line (its name taken, the
    // scene's objects, meshes or lights at their bounds, too deep below the
    // root) and deletes it, false. An object the scene holds is taken again.
    bool AddObject(Object* object);
    // Deletes an object the scene does not hold, unlinked from its parent;
    // whatever hangs below it goes to the root, where the scene walks it.
    void DiscardObject(Object* object);
    void RemoveObject(Object* object);
    Object* FindObject(const std::string& name, int type) const;
    GeomObject* FindGeomObject(const std::string& name) const;
    Light* FindLight(const std::string& name) const;
    Camera* FindCamera(const std::string& name) const;
    // The objects of the kind whose whole name matches the regular
    // expression, in name order; none for a pattern that is no expression.
    std::vector<Object*> FindObjects(const std::string& pattern, int type) const;
    void ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& function);
    void ForEachObjectMatching(
        const std::string& pattern, const std::function<void(Object*, int)>& function, int value);
    void ForEachMaterialMatching(const std::string& pattern, void (*function)(Material*, void*), void* user);
    void ForEachMaterialMatching(const std::string& pattern, void (*function)(Material*));
    void SetCamera(Camera* camera) { currentCamera = camera; }
    Camera* GetCamera() const { return currentCamera; }
    // The current camera becomes the program's controlled camera, made from
    // the current one on first use.
    void UseControlledCamera();
    const std::map<std::string, Object*>& GetObjects() const { return objects; }
    // Every object the scene owns: those of GetObjects and those whose names
    // were taken when they came.
    size_t GetHeldObjectCount() const { return objects.size() + rejectedObjects.size(); }
    // The meshes of every geometry object the scene took.
    size_t GetHeldMeshCount() const { return heldMeshes; }
    // The bytes the copies the scene took hold of their own.
    size_t GetCopyBytes() const { return copyBytes; }

    // Materials and textures.
    Material* FindMaterial(const std::string& name) const;
    void AddMaterial(const std::string& name, Material* material);
    // A clone's copy of a material, charged to the copies' bytes with the
    // bytes it holds of its own (measured against their bound before).
    void AddMaterialCopy(const std::string& name, Material* material, size_t bytes);
    // The material of a mesh naming none the scene has: one of its own, made
    // with the name, as many as the scene may hold materials; past them, one
    // the scene shares among such meshes (said once a load, naming the file).
    std::shared_ptr<Material> MakeMeshMaterial(const std::string& name);
    Material* GetMaterialByIndex(size_t i) const;
    size_t GetMaterialCount() const { return materials.size(); }
    IDirect3DBaseTexture9* FindTexture(const std::string& name, int mapId) const;
    void AddTexture(const std::string& name, int mapId, IDirect3DBaseTexture9* texture);
    size_t GetTextureCount() const { return textures.size(); }
    // Before a map makes a texture of an image for the scene: charges the
    // texels the image can make (its size rounded up to powers of two, six
    // faces for a cube) against the scene's bound, and the texture against
    // the number a scene holds, or refuses the image with a log line naming
    // it (the first of a load; the rest are counted).
    bool ChargeTextureImage(const void* data, UINT size, const std::string& name);
    // The same for texels a map makes beyond its images (an environment
    // map's cube), `width` x `height` a face.
    bool ChargeTexels(uint64_t texels, const std::string& name, UINT width, UINT height);
    // Before a map reads a picture's file (the pack's own or one from a
    // mount): charges its bytes against what the scene's maps may read, eight
    // bytes for each texel of the bound, or refuses the file with a log line
    // naming it (the first of a load; the rest are counted). A file that
    // makes no texture is read again by every map naming it; of one whose
    // texels are charged, the bytes they account for are given back.
    bool ChargeTextureFile(uint64_t bytes, const std::string& name);
    // Before a mesh builds its tangent frames: charges the bytes they will
    // hold against what the scene's tangent frames may hold, and against what
    // those of all the scenes alive may hold together, or refuses them with a
    // log line naming the mesh and the file (the first refusal; the rest are
    // counted). A scene that goes gives its bytes back.
    bool ChargeTangentFrames(size_t bytes, const std::string& objectName, unsigned meshIndex);
    size_t GetTangentBytes() const { return tangentBytes; }
    static uint64_t GetProgramTangentBytes();
    // The bound of them: the scene-pack limit unless set lower.
    void SetTangentByteBound(size_t bytes) { tangentByteBound = bytes; }
    // The texels charged for the scene's textures, and their bound (the
    // scene-pack limit unless set lower).
    uint64_t GetTextureTexels() const { return textureTexels; }
    // The texels charged by all the scenes alive, held to a bound of their own.
    static uint64_t GetProgramTextureTexels();
    void SetTextureTexelBound(uint64_t texels) { textureTexelBound = texels; }

    // Lights.
    LightSlotManager* GetLightSlotManager() const { return lightSlots; }
    void ShareLightList(LightSlotManager* shared);
    void EnableAllLights();
    void DisableAllLights();
    const std::vector<Light*>& GetLights() const { return lights; }

    // Loading.
    unsigned LoadScenePack(const std::string& fileName);
    void Load(const std::string& fileName, CLoadingProgressHandler* handler);
    void SetLoadingHook(const std::string& pattern, std::function<void(bool)> hook);
    void AddSmoothNormalsPattern(const std::string& pattern) { smoothNormalPatterns.push_back(pattern); }
    bool IsSmoothNormalsObject(const std::string& name) const;
    void SetName(const std::string& value) { sceneName = value; }
    const std::string& GetName() const { return sceneName; }
    unsigned GetTotalItemCount() const { return totalItemCount; }
    bool HasCachedPack(const std::string& fileName) const { return packCache.count(fileName) != 0; }

    // Tuning of the lights and materials under a prefix.
    void BindTuning(const std::string& prefix, TuningControl* tuning);
    void BindLightTuning(const std::string& prefix, TuningControl* tuning);
    void BindMaterialTuning(const std::string& prefix, TuningControl* tuning);
    // After reloaded effects: the handlers run again and the materials'
    // new techniques are bound.
    void OnEffectUpdated(std::weak_ptr<Effect> effect) override;

    // Static objects in their culling tree, built once after loading.
    void BuildOctree();
    void CullStaticObjects();
    void SetOctreeEnabled(bool on);
    int GetCulledStaticObjectCount() const;
    void PrintStaticObjects() const;
    void DrawOctreeDebug() const;
    void AddExcludedStaticObject(GeomObject* object);
    void AddExcludedStaticObject(const std::string& name);
    void RemoveStaticObject(GeomObject* object);
    void RemoveStaticObject(Object* object);
    COctreeManager* GetOctree() const { return octree.get(); }

    // Occluders: geometry objects whose names contain "Occluder".
    void EnableOccluders();
    void DisableOccluders();
    OccluderSet* GetOccluderSet() const { return occluderSet.get(); }

    // Drawing: Render updates the scene graph and draws it from the scene's
    // camera; Draw draws it as it stands, nothing moved on.
    void Render();
    void Draw();
    RenderQueue& GetRenderQueue() { return renderQueue; }
    GeomObject* GetRoot() const { return root; }
    IDirect3DDevice9* GetDevice() const { return device; }

private:
    void CallLoadingHooks(const std::string& name, bool value);

    std::string lastFileName;
    std::map<std::string, Object*> objects;
    GeomObject* root;
    std::map<std::string, Material*> materials;
    std::vector<Light*> lights;
    Camera* currentCamera = nullptr;
    std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> textures;
    IDirect3DDevice9* device;
    bool ownsLightSlots = true;
    LightSlotManager* lightSlots;
    std::map<std::string, std::function<void(bool)>> loadingHooks;
    std::unique_ptr<OccluderSet> occluderSet;
    std::unique_ptr<COctreeManager> octree;
    RenderQueue renderQueue;
    std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> packCache;
    unsigned totalItemCount = 0;
    TuningControl* tuning = nullptr;
    std::string sceneName;
    std::vector<std::string> smoothNormalPatterns;
    // Objects whose names were taken when they were loaded, and materials
    // replaced by a later one of the same name: the scene still owns them.
    std::vector<Object*> rejectedObjects;
    std::vector<Material*> replacedMaterials;
    size_t heldMeshes = 0;
    size_t copyBytes = 0;
    size_t tangentBytes = 0;
    size_t tangentByteBound;
    size_t tangentsRefused = 0;
    uint64_t textureTexels = 0;
    uint64_t textureTexelBound;
    uint64_t textureFileBytes = 0;
    size_t texturesCharged = 0;
    size_t texturesRefused = 0;
    size_t meshMaterialsMade = 0;
    size_t meshMaterialsShared = 0;
    std::shared_ptr<Material> sharedMeshMaterial;
};

std::string MakeTuningPathPart(const std::string& name);
// The scene graph's services for the application (RegisterSceneServices).
CSceneServices* GetSceneGraphServices();
// A colour as packed ARGB, each channel clamped to 0..255.
D3DCOLOR PackColor(const D3DXCOLOR& color);

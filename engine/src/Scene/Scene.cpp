#include <Engine/ControlledCamera.h>
#include <Engine/Log.h>
#include <Engine/EffectManager.h>
#include <Engine/Font.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/TuningControl.h>

#include "ScenePackIO.h"
#include "Utils/BoundedRegex.h"

#include <google/protobuf/io/coded_stream.h>

#include <d3dx9tex.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <map>
#include <unordered_map>
#include <set>
#include <string_view>

namespace {

// A name pattern, compiled once. Neither a pattern nor a name longer than
// the longest name a pack may give is matched: a longer pattern matches
// nothing, a longer name (a script may make one) is matched by no pattern.
// A pattern that takes more than its allowance of work (logged) matches no
// further name.
class NamePattern {
public:
    explicit NamePattern(const std::string& pattern)
    {
        if (pattern.size() > kMaxObjectNameLength) {
            LogMessage(&g_Log, "ERROR: a name pattern of %zu characters, more than %zu, matches no name\n",
                pattern.size(), kMaxObjectNameLength);
            return;
        }
        expression = std::make_unique<BoundedRegex>(pattern, false, "the name pattern");
    }
    bool Matches(const std::string& name) const
    {
        return expression && name.size() <= kMaxObjectNameLength && expression->Matches(name);
    }

private:
    std::unique_ptr<BoundedRegex> expression;
};

bool WholeMatch(const std::string& pattern, const std::string& text)
{
    return NamePattern(pattern).Matches(text);
}

struct EnvironmentAmbient {
    bool hasAmbient = false;
    D3DXCOLOR color { 0, 0, 0, 1 };
    // Ordered, as every set of a pack's names: a hash of names can be aimed
    // (names made to share one hash cost a step for each before them).
    std::set<std::string, std::less<>> excluded;
    bool IsExcluded(const std::string& name) const { return hasAmbient && excluded.count(name) != 0; }
};

constexpr size_t kNoGivenParent = SIZE_MAX;

// One object a pack gives, and what the scene makes of it.
struct GivenObject {
    ScenePack::ObjectProperties* properties = nullptr;
    ScenePack::GeomObject* geometry = nullptr; // a geometry object's message
    const char* kind = "";
    size_t meshes = 0;
    bool light = false;
    bool kept = true;
    size_t parent = kNoGivenParent; // a given object, or else
    Object* outsideParent = nullptr; // one the scene holds (its root when none is named)
    Object* made = nullptr;
};

// Which objects the scene takes: those whose data can build one, as many as
// the scene has room for, with their meshes. A pack's key frames make at most
// so many slots together; an object past that keeps only its first key frame.
void TakeGivenObjects(
    std::vector<GivenObject>& given, const std::string& fileName, size_t held, size_t heldMeshes, size_t heldLights)
{
    size_t taken = 0, leftOut = 0, slots = 0, meshes = heldMeshes, leftOutForMeshes = 0, lights = heldLights,
           leftOutLights = 0, frameEntries = 0;
    for (GivenObject& g : given) {
        std::string why;
        if (!CheckObjectProperties(*g.properties, &why)) {
            LogMessage(&g_Log, "ERROR: %s \"%s\" is skipped: %s\n", g.kind,
                ShownObjectName(g.properties->name()).c_str(), why.c_str());
            g.kept = false;
            continue;
        }
        if (held + taken >= kMaxSceneObjects) {
            g.kept = false;
            ++leftOut;
            continue;
        }
        if (g.meshes > kMaxSceneMeshes - std::min(meshes, kMaxSceneMeshes)) {
            g.kept = false;
            ++leftOutForMeshes;
            continue;
        }
        if (g.light && lights >= kMaxSceneLights) {
            g.kept = false;
            ++leftOutLights;
            continue;
        }
        lights += g.light ? 1 : 0;
        meshes += g.meshes;
        ++taken;
        const size_t tableSlots = KeySlotCount(*g.properties);
        if (tableSlots > 1 && slots + tableSlots > kScenePackKeySlotLimit) {
            LogMessage(&g_Log,
                "ERROR: %s \"%s\" of %s keeps only its first key frame: the key frames of the pack would make "
                "more than %zu time slots\n",
                g.kind, g.properties->name().c_str(), fileName.c_str(), kScenePackKeySlotLimit);
            g.properties->mutable_matrixframe()->DeleteSubrange(1, g.properties->matrixframe_size() - 1);
        } else
            slots += tableSlots;
        if (g.geometry && g.geometry->meshframe_size() > 1) {
            // Every mesh frame after the first makes a frame entry and a
            // vertex frame for each of its meshes (the object reads no more
            // than 65,535 of one).
            size_t entries = 0;
            for (int f = 1; f < g.geometry->meshframe_size(); ++f)
                entries += 1 + size_t(g.geometry->meshframe(f).mesh_size() & 0xFFFF);
            if (entries > kScenePackMeshFrameEntryLimit - std::min(frameEntries, kScenePackMeshFrameEntryLimit)) {
                LogMessage(&g_Log,
                    "ERROR: object \"%s\" of %s keeps only its first mesh frame: the meshes of the pack's later mesh "
                    "frames would make more than %zu frame entries\n",
                    ShownObjectName(g.properties->name()).c_str(), fileName.c_str(), kScenePackMeshFrameEntryLimit);
                g.geometry->mutable_meshframe()->DeleteSubrange(1, g.geometry->meshframe_size() - 1);
            } else
                frameEntries += entries;
        }
    }
    if (leftOut > 0)
        LogMessage(&g_Log, "ERROR: %zu objects of %s are skipped: a scene holds at most %zu objects\n", leftOut,
            fileName.c_str(), kMaxSceneObjects);
    if (leftOutLights > 0)
        LogMessage(&g_Log, "ERROR: %zu lights of %s are skipped: a scene holds at most %zu lights\n", leftOutLights,
            fileName.c_str(), kMaxSceneLights);
    if (leftOutForMeshes > 0)
        LogMessage(&g_Log, "ERROR: %zu objects of %s are skipped: a scene holds at most %zu meshes\n", leftOutForMeshes,
            fileName.c_str(), kMaxSceneMeshes);
}

// The parents above an object of the scene, remembered for every object
// passed on the way up.
size_t OutsideDepth(Object* object, std::unordered_map<const Object*, size_t>& known)
{
    std::vector<Object*> path;
    size_t depth = 0;
    for (Object* up = object; up; up = up->GetParent()) {
        if (auto it = known.find(up); it != known.end()) {
            depth = it->second;
            break;
        }
        path.push_back(up);
    }
    // `depth` is that of the object above the last one on the path.
    for (size_t i = path.size(); i-- > 0;) {
        depth = i + 1 == path.size() && !path[i]->GetParent() ? 0 : depth + 1;
        known[path[i]] = depth;
    }
    return known[object];
}

// Settles where every taken object goes, as linking them one by one in name
// order would: under the first object given of its parent's name, else the
// scene's object of that name, else the root. A parent that descends from
// the object would close a loop, which every walk of the hierarchy would
// follow for ever: of each loop, the object linked last goes to the root.
// Objects deeper than the bound are not taken, nor any below them. Linear in
// the objects. Returns the kept objects in link order.
std::vector<size_t> PlaceGivenObjects(std::vector<GivenObject>& given, const std::map<std::string, Object*>& objects,
    Object* root, const std::string& fileName)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < given.size(); ++i)
        if (given[i].kept)
            order.push_back(i);
    auto nameOf = [&](size_t i) -> const std::string& { return given[i].properties->name(); };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nameOf(a) < nameOf(b); });
    for (size_t i : order) {
        const std::string& parentName = given[i].properties->parentname();
        auto first = std::lower_bound(order.begin(), order.end(), parentName,
            [&](size_t k, const std::string& name) { return nameOf(k) < name; });
        if (first != order.end() && nameOf(*first) == parentName) {
            given[i].parent = *first;
        } else {
            auto existing = objects.find(parentName);
            given[i].outsideParent = existing != objects.end() ? existing->second : root;
        }
    }

    // Loops: each walk up stops at an object seen before; one that is on the
    // walk itself closes a loop.
    std::vector<size_t> rank(given.size(), 0);
    for (size_t r = 0; r < order.size(); ++r)
        rank[order[r]] = r;
    enum : uint8_t { Unseen, OnWalk, Settled };
    std::vector<uint8_t> state(given.size(), Unseen);
    std::vector<size_t> walk;
    for (size_t start : order) {
        walk.clear();
        size_t i = start;
        while (i != kNoGivenParent && state[i] == Unseen) {
            state[i] = OnWalk;
            walk.push_back(i);
            i = given[i].parent;
        }
        if (i != kNoGivenParent && state[i] == OnWalk) {
            auto loop = std::find(walk.begin(), walk.end(), i);
            const size_t last
                = *std::max_element(loop, walk.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
            LogMessage(&g_Log,
                "ERROR: object \"%s\" would descend from itself through its parent \"%s\": "
                "it is linked to the scene root\n",
                nameOf(last).c_str(), given[last].properties->parentname().c_str());
            given[last].parent = kNoGivenParent;
            given[last].outsideParent = root;
        }
        for (size_t w : walk)
            state[w] = Settled;
    }

    // Depths, each object's from its parent's.
    constexpr size_t kUnknown = SIZE_MAX;
    std::vector<size_t> depth(given.size(), kUnknown);
    std::unordered_map<const Object*, size_t> outside;
    for (size_t start : order) {
        walk.clear();
        size_t i = start;
        while (depth[i] == kUnknown) {
            walk.push_back(i);
            if (given[i].parent == kNoGivenParent)
                break;
            i = given[i].parent;
        }
        for (size_t w = walk.size(); w-- > 0;) {
            const GivenObject& g = given[walk[w]];
            depth[walk[w]]
                = 1 + (g.parent == kNoGivenParent ? OutsideDepth(g.outsideParent, outside) : depth[g.parent]);
        }
    }
    std::vector<size_t> kept;
    for (size_t i : order) {
        if (depth[i] <= kMaxObjectDepth) {
            kept.push_back(i);
            continue;
        }
        given[i].kept = false;
        // One line for the top of what is cut off.
        if (given[i].parent == kNoGivenParent || depth[given[i].parent] <= kMaxObjectDepth)
            LogMessage(&g_Log,
                "ERROR: object \"%s\" of %s is skipped with everything below it: it would lie %zu levels below "
                "the scene root, more than %zu\n",
                nameOf(i).c_str(), fileName.c_str(), depth[i], kMaxObjectDepth);
    }
    return kept;
}

// The places in `objects` (sorted, each once) of those of `names` that name
// one of them, each once, in their order. The names are taken out and
// dropped: a pack may give millions of a few bytes each.
std::vector<uint32_t> TakeObjectsNamed(
    google::protobuf::RepeatedPtrField<std::string>* names, const std::vector<std::string_view>& objects)
{
    google::protobuf::RepeatedPtrField<std::string> taken;
    taken.Swap(names);
    std::vector<bool> seen(objects.size(), false);
    std::vector<uint32_t> found;
    for (const std::string& name : taken) {
        const auto at = std::lower_bound(objects.begin(), objects.end(), std::string_view(name));
        if (at == objects.end() || *at != name || seen[size_t(at - objects.begin())])
            continue;
        seen[size_t(at - objects.begin())] = true;
        found.push_back(uint32_t(at - objects.begin()));
    }
    return found;
}

bool IsDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string MakeTuningPathPart(const std::string& name)
{
    std::string s = name;
    std::replace(s.begin(), s.end(), ' ', '_');
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

D3DCOLOR PackColor(const D3DXCOLOR& c)
{
    // Each channel saturates, NaN to 0: a pack's colour can be any float.
    return PackColor(c.r, c.g, c.b, c.a);
}

Scene::Scene(IDirect3DDevice9* sceneDevice)
    : root(new GeomObject("SceneRoot"))
    , device(sceneDevice)
    , lightSlots(new LightSlotManager())
    , occluderSet(std::make_unique<OccluderSet>())
    , octree(std::make_unique<COctreeManager>(this))
    , tangentByteBound(kMaxSceneTangentBytes)
    , textureTexelBound(kMaxSceneTextureTexels)
{
}

namespace {

// Whether `amount` fits in what `held` leaves of `bound`.
bool FitsWithin(uint64_t held, uint64_t amount, uint64_t bound)
{
    return amount <= bound - std::min(held, bound);
}

// A total the scenes alive share, held to a bound of its own.
class SceneTotal {
public:
    explicit SceneTotal(uint64_t limit)
        : bound(limit)
    {
    }
    // Adds `amount` if the total stays within its bound.
    bool Take(uint64_t amount)
    {
        uint64_t was = held.load();
        do {
            if (!FitsWithin(was, amount, bound))
                return false;
        } while (!held.compare_exchange_weak(was, was + amount));
        return true;
    }
    void GiveBack(uint64_t amount)
    {
        uint64_t was = held.load();
        while (!held.compare_exchange_weak(was, was - std::min(was, amount))) { }
    }
    uint64_t Held() const { return held.load(); }

private:
    std::atomic<uint64_t> held { 0 };
    const uint64_t bound;
};

// The texels and the tangent-frame bytes charged by the scenes alive.
SceneTotal g_ProgramTextureTexels(kMaxProgramTextureTexels);
SceneTotal g_ProgramTangentBytes(kMaxProgramTangentBytes);

// A charge refused: the first refusal says why (`say`), the rest are
// counted.
template <typename Say> bool RefuseCharge(size_t& refused, Say say)
{
    if (refused++ == 0)
        say();
    return false;
}

} // namespace

uint64_t Scene::GetProgramTextureTexels()
{
    return g_ProgramTextureTexels.Held();
}

uint64_t Scene::GetProgramTangentBytes()
{
    return g_ProgramTangentBytes.Held();
}

Scene::~Scene()
{
    g_ProgramTextureTexels.GiveBack(textureTexels);
    g_ProgramTangentBytes.GiveBack(tangentBytes);
    for (auto& [n, object] : objects)
        delete object;
    for (Object* object : rejectedObjects)
        delete object;
    for (auto& [n, material] : materials)
        delete material;
    for (Material* material : replacedMaterials)
        delete material;
    for (auto& [key, texture] : textures)
        if (texture)
            texture->Release();
    if (ownsLightSlots)
        delete lightSlots;
    delete root;
}

bool Scene::AddObject(Object* object)
{
    if (!object)
        return false;
    const std::string& name = object->GetName();
    if (auto held = objects.find(name); held != objects.end() && held->second == object)
        return true;
    const bool geometry = object->GetType() == OBJECT_TYPE_GEOMETRY;
    const size_t meshCount = geometry ? static_cast<GeomObject*>(object)->GetMeshCount() : 0;
    const size_t ownBytes
        = geometry && static_cast<GeomObject*>(object)->IsCopy() ? static_cast<GeomObject*>(object)->GetCopyBytes() : 0;
    std::string why;
    // Names are held to the length of a pack's, whoever makes them: a
    // script's would be held several times over, outside its memory limit.
    if (name.size() > kMaxObjectNameLength)
        why = "its name is longer than " + std::to_string(kMaxObjectNameLength) + " characters";
    else if (objects.count(name))
        why = "its name is taken";
    else if (GetHeldObjectCount() >= kMaxSceneObjects)
        why = "the scene holds " + std::to_string(kMaxSceneObjects) + " objects, the most it may";
    else if (meshCount > kMaxSceneMeshes - std::min(heldMeshes, kMaxSceneMeshes))
        why = "its meshes would take the scene past " + std::to_string(kMaxSceneMeshes) + " meshes";
    else if (ownBytes > kMaxSceneCopyBytes - std::min(copyBytes, kMaxSceneCopyBytes))
        why = "as a copy it would take what the scene's copies hold past " + std::to_string(kMaxSceneCopyBytes >> 20)
            + " MiB";
    else if (object->GetType() == OBJECT_TYPE_LIGHT && lights.size() >= kMaxSceneLights)
        why = "the scene holds " + std::to_string(kMaxSceneLights) + " lights, the most it may";
    else if (object->GetParent() && object->GetParent()->GetDepth() >= kMaxObjectDepth)
        why = "it would lie more than " + std::to_string(kMaxObjectDepth) + " levels below the scene root";
    else if (!object->GetParent() && !root->AddChild(object))
        why = "it does not fit below the scene root";
    if (!why.empty()) {
        LogMessage(
            &g_Log, "ERROR: object \"%s\" is not added to the scene: %s\n", ShownObjectName(name).c_str(), why.c_str());
        DiscardObject(object);
        return false;
    }
    heldMeshes += meshCount;
    copyBytes += ownBytes;
    objects[name] = object;
    if (name.compare(0, 3, "bb_") == 0)
        object->billboard = true;
    if (name.compare(0, 4, "bb2_") == 0) {
        object->billboard = true;
        object->billboardAroundZ = false;
    }
    if (object->GetType() == OBJECT_TYPE_GEOMETRY) {
        auto* geom = static_cast<GeomObject*>(object);
        if (geom->GetMeshCount() > 0) {
            renderQueue.AddParts(geom);
            for (size_t i = 0; i < geom->GetMeshCount(); ++i)
                geom->GetMesh(i)->SetOccluders(occluderSet.get());
            if (name.find("Occluder") != std::string::npos) {
                occluderSet->AddOccluder(geom);
                geom->ClearOccluderTest();
                geom->SetVisible(false, false);
            }
        }
    }
    if (object->GetType() == OBJECT_TYPE_LIGHT) {
        auto* light = static_cast<Light*>(object);
        light->Enable();
        lightSlots->AddLight(light, true);
        lights.push_back(light);
    }
    return true;
}

void Scene::DiscardObject(Object* object)
{
    if (!object)
        return;
    if (auto held = objects.find(object->GetName()); held != objects.end() && held->second == object)
        return;
    while (object->HasChildren())
        root->LinkChild(object->GetChildren().back());
    if (Object* parent = object->GetParent())
        parent->RemoveChild(object);
    delete object;
}

void Scene::RemoveObject(Object* object)
{
    if (!object)
        return;
    for (auto it = objects.begin(); it != objects.end(); ++it)
        if (it->second == object) {
            objects.erase(it);
            break;
        }
    if (object->GetType() == OBJECT_TYPE_GEOMETRY) {
        auto* geom = static_cast<GeomObject*>(object);
        if (geom->GetMadePartCount() > 0)
            renderQueue.RemoveParts(geom);
    }
}

void Scene::UseControlledCamera()
{
    currentCamera = CControlledCamera::Instance(currentCamera);
}

Object* Scene::FindObject(const std::string& name, int type) const
{
    auto it = objects.find(name);
    if (it == objects.end())
        return nullptr;
    if (type != OBJECT_TYPE_PLAIN && it->second->GetType() != type)
        return nullptr;
    return it->second;
}

GeomObject* Scene::FindGeomObject(const std::string& name) const
{
    return static_cast<GeomObject*>(FindObject(name, OBJECT_TYPE_GEOMETRY));
}

Light* Scene::FindLight(const std::string& name) const
{
    return static_cast<Light*>(FindObject(name, OBJECT_TYPE_LIGHT));
}

Camera* Scene::FindCamera(const std::string& name) const
{
    return static_cast<Camera*>(FindObject(name, OBJECT_TYPE_CAMERA));
}

std::vector<Object*> Scene::FindObjects(const std::string& pattern, int type) const
{
    std::vector<Object*> found;
    const NamePattern expression(pattern);
    for (const auto& [name, object] : objects)
        if (object->GetType() == type && expression.Matches(name))
            found.push_back(object);
    return found;
}

void Scene::ForEachObjectMatching(const std::string& pattern, const std::function<void(Object*)>& function)
{
    const NamePattern expression(pattern);
    for (auto& [name, object] : objects)
        if (expression.Matches(name))
            function(object);
}

void Scene::ForEachObjectMatching(
    const std::string& pattern, const std::function<void(Object*, int)>& function, int value)
{
    const NamePattern expression(pattern);
    for (auto& [name, object] : objects)
        if (expression.Matches(name))
            function(object, value);
}

void Scene::ForEachMaterialMatching(const std::string& pattern, void (*function)(Material*, void*), void* user)
{
    const NamePattern expression(pattern);
    for (auto& [name, material] : materials)
        if (expression.Matches(name))
            function(material, user);
}

void Scene::ForEachMaterialMatching(const std::string& pattern, void (*function)(Material*))
{
    const NamePattern expression(pattern);
    for (auto& [name, material] : materials)
        if (expression.Matches(name))
            function(material);
}

Material* Scene::FindMaterial(const std::string& name) const
{
    auto it = materials.find(name);
    return it == materials.end() ? nullptr : it->second;
}

void Scene::AddMaterial(const std::string& name, Material* material)
{
    Material*& slot = materials[name];
    // Meshes of an earlier pack may still draw with the material replaced.
    if (slot && slot != material)
        replacedMaterials.push_back(slot);
    slot = material;
}

void Scene::AddMaterialCopy(const std::string& name, Material* material, size_t bytes)
{
    AddMaterial(name, material);
    copyBytes += bytes;
}

std::shared_ptr<Material> Scene::MakeMeshMaterial(const std::string& name)
{
    // Each takes some 7 KB: a pack's 32,768 meshes of a few bytes each,
    // naming no material, held 290 MB of them.
    if (meshMaterialsMade < kMaxSceneMaterials) {
        ++meshMaterialsMade;
        return std::make_shared<Material>(Material(), name);
    }
    if (meshMaterialsShared++ == 0)
        LogMessage(&g_Log,
            "ERROR: mesh material \"%s\" of %s is not made: meshes naming no material of the scene have at most "
            "%zu materials of their own; the rest share one\n",
            ShownObjectName(name).c_str(), lastFileName.c_str(), kMaxSceneMaterials);
    if (!sharedMeshMaterial)
        sharedMeshMaterial = std::make_shared<Material>(Material(), name);
    return sharedMeshMaterial;
}

Material* Scene::GetMaterialByIndex(size_t i) const
{
    auto it = materials.begin();
    std::advance(it, std::min(i, materials.size()));
    return it == materials.end() ? nullptr : it->second;
}

IDirect3DBaseTexture9* Scene::FindTexture(const std::string& name, int mapId) const
{
    auto it = textures.find({ name, mapId });
    return it == textures.end() ? nullptr : it->second;
}

void Scene::AddTexture(const std::string& name, int mapId, IDirect3DBaseTexture9* texture)
{
    IDirect3DBaseTexture9*& slot = textures[{ name, mapId }];
    if (slot && slot != texture)
        slot->Release();
    slot = texture;
}

bool Scene::ChargeTextureImage(const void* data, UINT size, const std::string& name)
{
    D3DXIMAGE_INFO info {};
    if (FAILED(D3DXGetImageInfoFromFileInMemory(data, size, &info)))
        return true; // nothing is made of it
    auto roundUp = [](uint64_t v) {
        uint64_t p = 1;
        while (p < v)
            p <<= 1;
        return p;
    };
    const uint64_t texels = roundUp(info.Width) * roundUp(info.Height) * roundUp(std::max<UINT>(info.Depth, 1))
        * (info.ResourceType == D3DRTYPE_CUBETEXTURE ? 6 : 1);
    if (!ChargeTexels(texels, name, info.Width, info.Height))
        return false;
    // The file's bytes its texels account for (16 bytes a texel of the widest
    // format, twice that with a strip's levels) are charged by the texels:
    // floating-point pictures were refused by their bytes at part of the
    // scene's texels. Bytes beyond them stay charged.
    constexpr uint64_t kFileBytesPerTexel = 32;
    textureFileBytes -= std::min({ textureFileBytes, uint64_t(size), texels * kFileBytesPerTexel });
    return true;
}

bool Scene::ChargeTexels(uint64_t texels, const std::string& name, UINT width, UINT height)
{
    const bool countFits = texturesCharged < kMaxSceneTextures;
    const bool sceneFits = FitsWithin(textureTexels, texels, textureTexelBound);
    if (countFits && sceneFits && g_ProgramTextureTexels.Take(texels)) {
        textureTexels += texels;
        ++texturesCharged;
        return true;
    }
    return RefuseCharge(texturesRefused, [&] {
        if (!countFits)
            LogMessage(&g_Log, "ERROR: texture %s of %s (%ux%u) is not loaded: the scene holds %zu textures already\n",
                ShownObjectName(name).c_str(), lastFileName.c_str(), unsigned(width), unsigned(height),
                kMaxSceneTextures);
        else if (sceneFits)
            LogMessage(&g_Log,
                "ERROR: texture %s of %s (%ux%u) is not loaded: the textures of all scenes would hold more than %llu "
                "million texels\n",
                ShownObjectName(name).c_str(), lastFileName.c_str(), unsigned(width), unsigned(height),
                static_cast<unsigned long long>(kMaxProgramTextureTexels / 1000000));
        else
            LogMessage(&g_Log,
                "ERROR: texture %s of %s (%ux%u) is not loaded: the scene's textures would hold more than %llu "
                "million texels\n",
                ShownObjectName(name).c_str(), lastFileName.c_str(), unsigned(width), unsigned(height),
                static_cast<unsigned long long>(textureTexelBound / 1000000));
    });
}

bool Scene::ChargeTextureFile(uint64_t bytes, const std::string& name)
{
    const uint64_t bound = std::min(textureTexelBound, UINT64_MAX / 8) * 8;
    if (FitsWithin(textureFileBytes, bytes, bound)) {
        textureFileBytes += bytes;
        return true;
    }
    return RefuseCharge(texturesRefused, [&] {
        LogMessage(&g_Log,
            "ERROR: texture %s of %s (a file of %llu bytes) is not read: the scene's maps would read more than %llu MB "
            "of pictures\n",
            ShownObjectName(name).c_str(), lastFileName.c_str(), static_cast<unsigned long long>(bytes),
            static_cast<unsigned long long>(bound >> 20));
    });
}

bool Scene::ChargeTangentFrames(size_t bytes, const std::string& objectName, unsigned meshIndex)
{
    const bool sceneFits = FitsWithin(tangentBytes, bytes, tangentByteBound);
    if (sceneFits && g_ProgramTangentBytes.Take(bytes)) {
        tangentBytes += bytes;
        return true;
    }
    return RefuseCharge(tangentsRefused, [&] {
        if (sceneFits)
            LogMessage(&g_Log,
                "ERROR: mesh %u of object %s of %s gets no tangents: its tangent frames (%zu bytes) would take what "
                "the tangent frames of all scenes hold past %zu MiB\n",
                meshIndex, ShownObjectName(objectName).c_str(), lastFileName.c_str(), bytes,
                kMaxProgramTangentBytes >> 20);
        else
            LogMessage(&g_Log,
                "ERROR: mesh %u of object %s of %s gets no tangents: its tangent frames (%zu bytes) would take what "
                "the scene's tangent frames hold past %zu MiB\n",
                meshIndex, ShownObjectName(objectName).c_str(), lastFileName.c_str(), bytes, tangentByteBound >> 20);
    });
}

void Scene::ShareLightList(LightSlotManager* shared)
{
    if (ownsLightSlots)
        delete lightSlots;
    ownsLightSlots = false;
    lightSlots = shared;
    for (Light* light : lights)
        lightSlots->AddLight(light, false);
    lightSlots->RecomputeSlotIndexes();
}

void Scene::EnableAllLights()
{
    for (Light* light : lights)
        light->Enable();
    lightSlots->RecomputeSlotIndexes();
}

void Scene::DisableAllLights()
{
    for (Light* light : lights)
        light->Disable();
    lightSlots->RecomputeSlotIndexes();
}

bool Scene::IsSmoothNormalsObject(const std::string& name) const
{
    for (const std::string& pattern : smoothNormalPatterns)
        if (WholeMatch(pattern, name))
            return true;
    return false;
}

void Scene::SetLoadingHook(const std::string& pattern, std::function<void(bool)> hook)
{
    loadingHooks[pattern] = std::move(hook);
}

void Scene::CallLoadingHooks(const std::string& name, bool value)
{
    for (auto& [pattern, hook] : loadingHooks)
        if (WholeMatch(pattern, name) && hook)
            hook(value);
}

unsigned Scene::LoadScenePack(const std::string& fileName)
{
    Storage::CMainStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(fileName.c_str());
    totalItemCount = 0;
    if (!file)
        return 0;
    // What the parser would take is measured first: a pack of many small
    // messages would take many times its size.
    {
        StorageFileInputStream measured(file);
        ScenePackMeasure measure;
        std::string why;
        const bool within = MeasureScenePack(&measured, uint64_t(std::max(0, file->GetSize())), &measure, &why);
        if (!within) {
            LogMessage(&g_Log, "ERROR: scene file %s is not read: %s\n", fileName.c_str(), why.c_str());
            storage->Close(file);
            packCache[fileName] = nullptr;
            return 0;
        }
    }
    file->Seek(0);
    auto stream = std::make_unique<StorageFileInputStream>(file);
    auto pack = std::make_unique<ScenePack::Scene>();
    bool parsed;
    {
        google::protobuf::io::CodedInputStream input(stream.get());
        input.SetTotalBytesLimit(kScenePackByteLimit);
        parsed = ParseScenePackFrom(&input, pack.get());
    }
    if (!parsed)
        LogMessage(&g_Log, "FAILED to parse scene file: %s\n", fileName.c_str());
    storage->Close(file);
    totalItemCount = unsigned(pack->textureimage_size() + pack->material_size() + pack->geomobject_size()
        + pack->camera_size() + pack->light_size());
    packCache[fileName] = std::move(pack);
    return totalItemCount;
}

void Scene::Load(const std::string& fileName, CLoadingProgressHandler* handler)
{
    lastFileName = fileName;
    if (sceneName.empty())
        sceneName = fileName;
    std::unique_ptr<Storage::CDiskStorage> sideFolder;
    if (fileName.size() > 4) {
        const std::string folder = fileName.substr(0, fileName.size() - 4) + ".textures";
        if (IsDirectory(folder)) {
            sideFolder = std::make_unique<Storage::CDiskStorage>();
            sideFolder->SetRoot(folder);
            GetMainStorage()->AddStorage(sideFolder.get(), false);
        }
    }
    if (!packCache.count(fileName))
        LoadScenePack(fileName);
    std::unique_ptr<ScenePack::Scene>& entry = packCache[fileName];
    if (!entry) {
        LogMessage(&g_Log, "FAILED to load scene file: %s\n", fileName.c_str());
        if (sideFolder)
            GetMainStorage()->RemoveStorage(sideFolder.get());
        return;
    }
    ScenePack::Scene& pack = *entry;
    int progress = 0;
    const unsigned total = totalItemCount;
    auto report = [&] {
        if (handler)
            handler->OnLoadingProgress(progress, total);
        ++progress;
    };

    ScenePackImages images;
    for (const ScenePack::TextureImage& image : pack.textureimage()) {
        images.Add(image);
        report();
    }
    images.Sort();
    // Metadata texts are read as JSON, which takes some 30 times their bytes
    // (every value of two bytes a node of its own): a pack's are read up to a
    // total, those past it left out.
    size_t metadataBytes = 0, metadataLeftOut = 0;
    auto allowMetadata = [&](auto& message, const char* kind, const std::string& name) {
        if (!message.has_metadata())
            return;
        if (message.metadata().size() <= kScenePackMetadataBytes - metadataBytes) {
            metadataBytes += message.metadata().size();
            return;
        }
        if (metadataLeftOut++ == 0)
            LogMessage(&g_Log,
                "ERROR: the metadata of %s \"%s\" of %s (%zu bytes) is left out: the pack's metadata would take more "
                "than %zu bytes\n",
                kind, ShownObjectName(name).c_str(), fileName.c_str(), message.metadata().size(),
                kScenePackMetadataBytes);
        message.clear_metadata();
    };
    size_t materialsLeftOut = 0;
    texturesRefused = 0; // each load logs its first refusal and their count
    meshMaterialsShared = 0;
    // Every frame of a map looks its picture up by name (in every storage
    // when it is missing): the pack's maps name frames up to a total, a map
    // without any counting as one; the frames and maps past it are left out.
    size_t mapFrames = 0, mapsCut = 0, namesCut = 0;
    // A frame naming a texture longer than a file's path is left out first.
    auto dropLongNames = [&](ScenePack::TextureMap& map, const ScenePack::Material& message) {
        auto* names = map.mutable_texture();
        int kept = 0;
        for (int i = 0; i < names->size(); ++i) {
            if (names->Get(i).size() > kMaxTextureNameLength) {
                if (namesCut++ == 0)
                    LogMessage(&g_Log,
                        "ERROR: map %s of material \"%s\" of %s leaves out a texture name of %zu characters, longer "
                        "than %zu\n",
                        ShownObjectName(map.typename_()).c_str(), ShownObjectName(message.name()).c_str(),
                        fileName.c_str(), names->Get(i).size(), kMaxTextureNameLength);
                continue;
            }
            if (kept != i)
                names->SwapElements(i, kept);
            ++kept;
        }
        names->DeleteSubrange(kept, names->size() - kept);
    };
    auto boundMapFrames = [&](ScenePack::Material& message) {
        auto* maps = message.mutable_texturemap();
        int kept = 0;
        for (; kept < maps->size(); ++kept) {
            const size_t room = kScenePackMapFrameLimit - std::min(mapFrames, kScenePackMapFrameLimit);
            ScenePack::TextureMap& map = *maps->Mutable(kept);
            dropLongNames(map, message);
            const size_t frames = size_t(map.texture_size());
            if (room == 0 || frames > room) {
                if (mapsCut++ == 0)
                    LogMessage(&g_Log,
                        "ERROR: map %s of material \"%s\" of %s loses frames: the pack's maps would name more than "
                        "%zu frames\n",
                        ShownObjectName(map.typename_()).c_str(), ShownObjectName(message.name()).c_str(),
                        fileName.c_str(), kScenePackMapFrameLimit);
                if (room == 0)
                    break;
                map.mutable_texture()->DeleteSubrange(int(room), int(frames - room));
            }
            mapFrames += std::max<size_t>(1, size_t(map.texture_size()));
        }
        if (kept < maps->size()) {
            mapsCut += size_t(maps->size() - kept) - 1;
            maps->DeleteSubrange(kept, maps->size() - kept);
        }
    };
    for (ScenePack::Material& message : *pack.mutable_material()) {
        if (materials.size() + replacedMaterials.size() >= kMaxSceneMaterials) {
            ++materialsLeftOut;
            report();
            continue;
        }
        if (message.name().size() > kMaxObjectNameLength) {
            LogMessage(&g_Log, "ERROR: a material of %s is skipped: its name of %zu characters is longer than %zu\n",
                fileName.c_str(), message.name().size(), kMaxObjectNameLength);
            report();
            continue;
        }
        allowMetadata(message, "material", message.name());
        boundMapFrames(message);
        CallLoadingHooks(message.name(), true);
        AddMaterial(message.name(), new Material(message, images, this));
        CallLoadingHooks(message.name(), false);
        report();
    }
    if (texturesRefused > 0)
        LogMessage(&g_Log,
            "ERROR: %zu textures of %s are not loaded: the scene's textures would hold more than %llu "
            "million texels or %zu textures, or read more than %llu MB of pictures\n",
            texturesRefused, fileName.c_str(), static_cast<unsigned long long>(textureTexelBound / 1000000),
            kMaxSceneTextures, static_cast<unsigned long long>(std::min(textureTexelBound, UINT64_MAX / 8) * 8 >> 20));
    if (namesCut > 1)
        LogMessage(&g_Log, "ERROR: %zu texture names of %s longer than %zu characters are left out\n", namesCut,
            fileName.c_str(), kMaxTextureNameLength);
    if (mapsCut > 0)
        LogMessage(&g_Log, "ERROR: %zu maps of %s lose frames: the pack's maps would name more than %zu frames\n",
            mapsCut, fileName.c_str(), kScenePackMapFrameLimit);
    if (materialsLeftOut > 0)
        LogMessage(&g_Log, "ERROR: %zu materials of %s are skipped: a scene holds at most %zu materials\n",
            materialsLeftOut, fileName.c_str(), kMaxSceneMaterials);
    EnvironmentAmbient environment;
    bool hasEnvironment = false;
    if (pack.has_environment()) {
        hasEnvironment = true;
        if (pack.environment().has_ambient()) {
            environment.hasAmbient = true;
            ColorFromScenePack(environment.color, pack.environment().ambient());
            environment.color.a = 1.0f;
        }
    }

    // The objects, lights first, then geometry, then cameras: which of them
    // the scene takes and where each goes is settled before any is made.
    std::vector<GivenObject> given;
    given.reserve(size_t(pack.light_size()) + size_t(pack.geomobject_size()) + size_t(pack.camera_size()));
    for (ScenePack::Light& message : *pack.mutable_light())
        given.push_back({ message.mutable_object(), nullptr, "light", 0, true });
    for (ScenePack::GeomObject& message : *pack.mutable_geomobject())
        given.push_back({ message.mutable_object(), &message, "object",
            message.meshframe_size() > 0 ? size_t(message.meshframe(0).mesh_size()) : 0 });
    for (ScenePack::Camera& message : *pack.mutable_camera())
        given.push_back({ message.mutable_object(), nullptr, "camera" });
    TakeGivenObjects(given, fileName, GetHeldObjectCount(), heldMeshes, lights.size());
    const std::vector<size_t> linkOrder = PlaceGivenObjects(given, objects, root, fileName);
    for (GivenObject& g : given)
        if (g.kept)
            allowMetadata(*g.properties, g.kind, g.properties->name());
    // A light and the environment leave out the pack's own geometry objects
    // by name. Each list is read once, into the places of the names it gives
    // among those objects' (each place once), and its names dropped before
    // anything else reads them: other names (a pack may give millions of a
    // few bytes each) are never kept.
    std::vector<std::string_view> geometryNames;
    for (const GivenObject& g : given)
        if (g.kept && g.geometry)
            geometryNames.push_back(g.properties->name());
    std::sort(geometryNames.begin(), geometryNames.end());
    geometryNames.erase(std::unique(geometryNames.begin(), geometryNames.end()), geometryNames.end());
    std::vector<std::vector<uint32_t>> leftOutBy(size_t(pack.light_size()));
    for (int l = 0; l < pack.light_size(); ++l) {
        std::vector<uint32_t> named = TakeObjectsNamed(pack.mutable_light(l)->mutable_excludedobject(), geometryNames);
        if (given[size_t(l)].kept)
            leftOutBy[size_t(l)] = std::move(named);
    }
    if (hasEnvironment)
        for (uint32_t i : TakeObjectsNamed(pack.mutable_environment()->mutable_ambientexcludedobject(), geometryNames))
            environment.excluded.emplace(geometryNames[i]);
    if (metadataLeftOut > 1)
        LogMessage(&g_Log, "ERROR: the metadata of %zu materials and objects of %s is left out\n", metadataLeftOut,
            fileName.c_str());

    size_t next = 0;
    for (const ScenePack::Light& message : pack.light()) {
        GivenObject& g = given[next++];
        if (g.kept) {
            const std::string& name = message.object().name();
            CallLoadingHooks(name, true);
            g.made = new Light(message);
            CallLoadingHooks(name, false);
        }
        report();
    }
    // The object taking each name: of the objects sharing a name only the
    // first given can join the scene (the others are refused as taken names
    // and never drawn).
    std::vector<GeomObject*> takingName(geometryNames.size(), nullptr);
    for (const ScenePack::GeomObject& message : pack.geomobject()) {
        GivenObject& g = given[next++];
        if (g.kept) {
            const std::string& name = message.object().name();
            CallLoadingHooks(name, true);
            GeomObject* object = new GeomObject(message, this);
            CallLoadingHooks(name, false);
            if (hasEnvironment && environment.hasAmbient && !environment.IsExcluded(name))
                object->SetAmbientOverride(PackColor(environment.color));
            GeomObject*& taking
                = takingName[size_t(std::lower_bound(geometryNames.begin(), geometryNames.end(), std::string_view(name))
                    - geometryNames.begin())];
            if (!taking)
                taking = object;
            g.made = object;
        }
        report();
    }
    // Each light is left out of the objects its list names. The lists are
    // not copied into every light (some 64 bytes for each light and object
    // named) nor a table by name: a 307 MB pack of 256 lights each leaving
    // out 65,000 objects held 3 GB while loading, against its limit of
    // 1.8 GB, and kept 1.2 GB. Only the object taking a name is told: telling
    // all that share it let 256 lights leaving out one name given to 65,000
    // objects (a pack of 6 MB) keep 128 MB.
    // The lights go in their addresses' order, the order each object keeps
    // them in: every light told joins the end of the object's list.
    std::vector<std::pair<Light*, size_t>> leavingOut;
    for (size_t l = 0; l < leftOutBy.size(); ++l)
        if (!leftOutBy[l].empty())
            leavingOut.emplace_back(static_cast<Light*>(given[l].made), l);
    std::sort(leavingOut.begin(), leavingOut.end(),
        [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
    for (const auto& [light, l] : leavingOut) {
        for (uint32_t i : leftOutBy[l])
            takingName[i]->AddExcludedLight(light);
        leftOutBy[l] = {};
    }
    if (meshMaterialsShared > 1)
        LogMessage(&g_Log, "ERROR: %zu meshes of %s naming no material of the scene share one material\n",
            meshMaterialsShared, fileName.c_str());
    for (const ScenePack::Camera& message : pack.camera()) {
        GivenObject& g = given[next++];
        if (g.kept) {
            const std::string& name = message.object().name();
            CallLoadingHooks(name, true);
            Camera* camera = new Camera(message);
            g.made = camera;
            CallLoadingHooks(name, false);
            if (!currentCamera)
                currentCamera = camera;
        }
        report();
    }

    for (size_t i : linkOrder) {
        const GivenObject& g = given[i];
        Object* parent = g.parent != kNoGivenParent ? given[g.parent].made : g.outsideParent;
        parent->LinkChild(g.made);
        if (objects.count(g.made->GetName())) {
            // What the pack links below it stays in place: the scene keeps it.
            LogMessage(&g_Log, "ERROR: object \"%s\" already exists in the scene!\n", g.made->GetName().c_str());
            if (g.made->GetType() == OBJECT_TYPE_GEOMETRY)
                heldMeshes += static_cast<GeomObject*>(g.made)->GetMeshCount();
            rejectedObjects.push_back(g.made);
        } else
            AddObject(g.made);
    }
    packCache.erase(fileName);
    root->Update();
    if (sideFolder) {
        GetMainStorage()->RemoveStorage(sideFolder.get());
    }
}

void Scene::BindTuning(const std::string& prefix, TuningControl* tuningControl)
{
    EffectManager* effects = EffectManager::GetInstance(GetMainStorage());
    effects->RemoveObserver(this);
    effects->AddObserver(this);
    tuning = tuningControl;
    BindLightTuning(prefix, tuningControl);
    BindMaterialTuning(prefix, tuningControl);
}

void Scene::BindMaterialTuning(const std::string& prefix, TuningControl* t)
{
    if (!t)
        return;
    for (const auto& [materialName, material] : materials)
        material->BindTuningValues(t, prefix + "Materials." + MakeTuningPathPart(materialName) + ".");
    t->AddRegexAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

void Scene::OnEffectUpdated(std::weak_ptr<Effect>)
{
    if (!tuning)
        return;
    tuning->CallAllChangeHandlers();
    BindMaterialTuning("Scene.", tuning);
}

void Scene::BindLightTuning(const std::string& prefix, TuningControl* t)
{
    for (Light* light : lights) {
        const std::string P = prefix + MakeTuningPathPart(light->GetName()) + ".";
        const std::string C = P + "Color";
        const D3DLIGHT9& record = light->GetD3DLight();
        t->RegisterValue(P + "AttenuationConst", record.Attenuation0);
        t->RegisterValue(P + "AttenuationLinear", record.Attenuation1);
        t->RegisterValue(P + "AttenuationQuadratic", record.Attenuation2);
        t->RegisterValue(P + "Range", light->GetRange());
        t->RegisterValue(P + "Enable", 1.0f);
        t->AddChangeHandler3(P + "AttenuationConst", P + "AttenuationLinear", P + "AttenuationQuadratic",
            [light](float a, float b, float c) { light->SetAttenuation(a, b, c); });
        t->AddChangeHandler(P + "Range", [light](float v) { light->SetRange(v); });
        t->AddChangeHandler(P + "ShaderAttenuationSmooth", [light](float v) { light->SetShaderAttenuationSmooth(v); });
        t->AddChangeHandler(P + "Enable", [light](float v) {
            if (v > 0.5f)
                light->Enable();
            else
                light->Disable();
        });
        t->RegisterValue(C + ".r", record.Diffuse.r);
        t->RegisterValue(C + ".g", record.Diffuse.g);
        t->RegisterValue(C + ".b", record.Diffuse.b);
        t->AddChangeHandler3(C + ".r", C + ".g", C + ".b", [light](float r, float g, float b) {
            light->SetDiffuse(r, g, b);
            light->SetSpecular(r, g, b);
        });
    }
}

void Scene::Render()
{
    if (currentCamera) {
        Object::SetRenderCamera(currentCamera);
        Map::SetEnvironmentCamera(currentCamera);
        Map::SetProjectionCamera(currentCamera);
    }
    root->Update();
    Draw();
}

void Scene::Draw()
{
    if (currentCamera) {
        Object::SetRenderCamera(currentCamera);
        Map::SetEnvironmentCamera(currentCamera);
        Map::SetProjectionCamera(currentCamera);
        currentCamera->Apply(device);
    }
    // Without a camera this uses the frustum of the camera applied last; the
    // occluders need an eye, so they give no volumes then.
    octree->Cull();
    occluderSet->Update(currentCamera);
    lightSlots->AssignSlots();
    renderQueue.Render();
}

void Scene::BuildOctree()
{
    octree->Build();
}

void Scene::CullStaticObjects()
{
    octree->Cull();
}

void Scene::SetOctreeEnabled(bool on)
{
    octree->SetEnabled(on);
}

int Scene::GetCulledStaticObjectCount() const
{
    return octree->GetCulledCount();
}

void Scene::PrintStaticObjects() const
{
    octree->PrintStaticObjects();
}

void Scene::DrawOctreeDebug() const
{
    octree->DrawDebug();
}

void Scene::AddExcludedStaticObject(GeomObject* object)
{
    octree->AddExcludedStaticObject(object);
}

void Scene::AddExcludedStaticObject(const std::string& name)
{
    octree->AddExcludedStaticObject(name);
}

void Scene::RemoveStaticObject(GeomObject* object)
{
    octree->RemoveStaticObject(object);
}

void Scene::RemoveStaticObject(Object* object)
{
    octree->RemoveStaticObject(object);
}

void Scene::EnableOccluders()
{
    occluderSet->Enable();
}

void Scene::DisableOccluders()
{
    occluderSet->Disable();
}

#include <Engine/ControlledCamera.h>
#include <Engine/Log.h>
#include <Engine/EffectManager.h>
#include <Engine/Font.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/TuningControl.h>

#include "ScenePackIO.h"

#include <google/protobuf/io/coded_stream.h>

#include <windows.h>

#include <algorithm>
#include <regex>

namespace {

// A name pattern, compiled once. The matcher of std::regex recurses once per
// character of the name and of the pattern: neither longer than the longest
// name a pack may give reaches it. A longer pattern matches nothing, a longer
// name (a script may make one) is matched by no pattern.
class NamePattern {
public:
    explicit NamePattern(const std::string& pattern)
    {
        if (pattern.size() > kMaxObjectNameLength) {
            LogMessage(&g_Log, "ERROR: a name pattern of %zu characters, more than %zu, matches no name\n",
                pattern.size(), kMaxObjectNameLength);
            return;
        }
        try {
            expression = std::regex(pattern, std::regex::ECMAScript);
            valid = true;
        } catch (const std::regex_error&) {
            LogMessage(&g_Log, "ERROR: bad name pattern \"%s\"\n", pattern.c_str());
        }
    }
    bool Matches(const std::string& name) const
    {
        return valid && name.size() <= kMaxObjectNameLength && std::regex_match(name, expression);
    }

private:
    std::regex expression;
    bool valid = false;
};

bool WholeMatch(const std::string& pattern, const std::string& text)
{
    return NamePattern(pattern).Matches(text);
}

struct EnvironmentAmbient {
    bool hasAmbient = false;
    D3DXCOLOR color { 0, 0, 0, 1 };
    std::vector<std::string> excluded;
    bool IsExcluded(const std::string& name) const
    {
        return hasAmbient && std::find(excluded.begin(), excluded.end(), name) != excluded.end();
    }
};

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
{
}

Scene::~Scene()
{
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

void Scene::AddObject(Object* object)
{
    if (!object)
        return;
    if (objects.count(object->GetName())) {
        LogMessage(&g_Log, "ERROR: object \"%s\" already exists in the scene!\n", object->GetName().c_str());
        return;
    }
    objects[object->GetName()] = object;
    const std::string& name = object->GetName();
    if (name.compare(0, 3, "bb_") == 0)
        object->billboard = true;
    if (name.compare(0, 4, "bb2_") == 0) {
        object->billboard = true;
        object->billboardAroundZ = false;
    }
    if (!object->GetParent())
        root->AddChild(object);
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
    auto stream = std::make_unique<StorageFileInputStream>(file);
    auto pack = std::make_unique<ScenePack::Scene>();
    bool parsed;
    {
        google::protobuf::io::CodedInputStream input(stream.get());
        input.SetTotalBytesLimit(kScenePackByteLimit);
        parsed = pack->ParseFromCodedStream(&input);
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
    const ScenePack::Scene& pack = *entry;
    int progress = 0;
    const unsigned total = totalItemCount;
    auto report = [&] {
        if (handler)
            handler->OnLoadingProgress(progress, total);
        ++progress;
    };

    ScenePackImages images;
    for (const ScenePack::TextureImage& image : pack.textureimage()) {
        images[image.name()] = &image;
        report();
    }
    for (const ScenePack::Material& message : pack.material()) {
        if (message.name().size() > kMaxObjectNameLength) {
            LogMessage(&g_Log, "ERROR: a material of %s is skipped: its name of %zu characters is longer than %zu\n",
                fileName.c_str(), message.name().size(), kMaxObjectNameLength);
            report();
            continue;
        }
        CallLoadingHooks(message.name(), true);
        AddMaterial(message.name(), new Material(message, images, this));
        CallLoadingHooks(message.name(), false);
        report();
    }
    EnvironmentAmbient environment;
    bool hasEnvironment = false;
    if (pack.has_environment()) {
        hasEnvironment = true;
        if (pack.environment().has_ambient()) {
            environment.hasAmbient = true;
            ColorFromScenePack(environment.color, pack.environment().ambient());
            environment.color.a = 1.0f;
        }
        environment.excluded.assign(
            pack.environment().ambientexcludedobject().begin(), pack.environment().ambientexcludedobject().end());
    }

    std::multimap<std::string, Object*> created;
    std::vector<Light*> newLights;
    auto refuse = [&](const char* kind, const ScenePack::ObjectProperties& properties) {
        std::string why;
        if (CheckObjectProperties(properties, &why))
            return false;
        // A name can be as long as the pack: the log line shows its start.
        const std::string& name = properties.name();
        const std::string shown = name.size() > 64 ? name.substr(0, 64) + "..." : name;
        LogMessage(&g_Log, "ERROR: %s \"%s\" is skipped: %s\n", kind, shown.c_str(), why.c_str());
        return true;
    };
    for (const ScenePack::Light& message : pack.light()) {
        const std::string& name = message.object().name();
        if (!refuse("light", message.object())) {
            CallLoadingHooks(name, true);
            Light* light = new Light(message);
            created.emplace(name, light);
            newLights.push_back(light);
            CallLoadingHooks(name, false);
        }
        report();
    }
    for (const ScenePack::GeomObject& message : pack.geomobject()) {
        const std::string& name = message.object().name();
        if (!refuse("object", message.object())) {
            CallLoadingHooks(name, true);
            GeomObject* object = new GeomObject(message, this);
            CallLoadingHooks(name, false);
            if (hasEnvironment && environment.hasAmbient && !environment.IsExcluded(name))
                object->SetAmbientOverride(PackColor(environment.color));
            for (Light* light : newLights)
                if (light->IsExcluded(name))
                    object->AddExcludedLight(light);
            created.emplace(name, object);
        }
        report();
    }
    for (const ScenePack::Camera& message : pack.camera()) {
        const std::string& name = message.object().name();
        if (!refuse("camera", message.object())) {
            CallLoadingHooks(name, true);
            Camera* camera = new Camera(message);
            created.emplace(name, camera);
            CallLoadingHooks(name, false);
            if (!currentCamera)
                currentCamera = camera;
        }
        report();
    }

    for (auto& [name, object] : created) {
        Object* parent = nullptr;
        auto found = created.find(object->GetParentName());
        if (found != created.end())
            parent = found->second;
        else if (auto existing = objects.find(object->GetParentName()); existing != objects.end())
            parent = existing->second;
        else
            parent = root;
        // A parent that descends from the object would close a loop that
        // every recursive walk of the hierarchy follows for ever.
        bool loop = false;
        for (Object* up = parent; up; up = up->GetParent())
            if (up == object) {
                loop = true;
                break;
            }
        if (loop) {
            LogMessage(&g_Log,
                "ERROR: object \"%s\" would descend from itself through its parent \"%s\": "
                "it is linked to the scene root\n",
                object->GetName().c_str(), object->GetParentName().c_str());
            parent = root;
        }
        parent->AddChild(object);
        if (objects.count(object->GetName())) {
            AddObject(object); // logs the repeated name
            rejectedObjects.push_back(object);
        } else
            AddObject(object);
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

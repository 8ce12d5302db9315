#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Scene.h>

#include "Scene/ScenePackIO.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

constexpr const char* kMapIdNames[kMapSlotCount] = { "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
    "Light", "DiffuseAlpha", "EnvAlpha", "Projection", "Specular" };
constexpr const char* kSlotNames[kMapSlotCount] = { "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
    "Light", "Diffuse", "EnvironmentAlpha", "Projection", "Specular" };

MaterialEffectSystem* g_EffectSystem = nullptr;
std::map<int, bool> g_MapKindEnabled;

D3DCOLORVALUE ColorValue(float r, float g, float b, float a)
{
    return D3DCOLORVALUE { r, g, b, a };
}

D3DCOLORVALUE FromPack(const ScenePack::Color& c)
{
    return ColorValue(c.r(), c.g(), c.b(), c.a());
}

} // namespace

MapId MapIdFromName(const std::string& name)
{
    for (int i = 0; i < kMapSlotCount; ++i)
        if (name == kMapIdNames[i])
            return MapId(i);
    return MAP_UNKNOWN;
}

const char* MapIdName(int id)
{
    return id >= 0 && id < kMapSlotCount ? kMapIdNames[id] : "Unknown";
}

void SetMaterialEffectSystem(MaterialEffectSystem* system)
{
    g_EffectSystem = system;
}
MaterialEffectSystem* GetMaterialEffectSystem()
{
    return g_EffectSystem;
}

// ---- MaterialEffect ----

MaterialEffect::MaterialEffect(Material* material)
    : owner(material)
    , timer(1.0f, 0.0f, GetGlobalTimer())
{
    PointEntriesAtOwnMaps();
    for (int i = 0; i < kMapSlotCount; ++i)
        entries[i].slotName = kSlotNames[i];
}

MaterialEffect::MaterialEffect(const MaterialEffect& source)
    : owner(source.owner)
    , timer(source.timer)
{
    *this = source;
}

MaterialEffect& MaterialEffect::operator=(const MaterialEffect& s)
{
    if (this == &s)
        return *this;
    effectFound = s.effectFound;
    reportMissing = s.reportMissing;
    effectName = s.effectName;
    ambientEffectName = s.ambientEffectName;
    chosenEffectName = s.chosenEffectName;
    technique = nullptr; // a copy selects its own
    timer = s.timer;
    diffuse = s.diffuse;
    diffuse2 = s.diffuse2;
    diffuse3 = s.diffuse3;
    alpha = s.alpha;
    light = s.light;
    environment = s.environment;
    diffuseAlpha = s.diffuseAlpha;
    envAlpha = s.envAlpha;
    projection = s.projection;
    bump = s.bump;
    specular = s.specular;
    for (int i = 0; i < kMapSlotCount; ++i) {
        entries[i].slotName = s.entries[i].slotName;
        entries[i].used = s.entries[i].used;
    }
    PointEntriesAtOwnMaps();
    advancedLighting = false;
    passCount = 0;
    valid = false;
    texCoordChanged = s.texCoordChanged;
    return *this;
}

void MaterialEffect::PointEntriesAtOwnMaps()
{
    Map* maps[kMapSlotCount] = { &diffuse, &diffuse2, &diffuse3, &bump, &environment, &alpha, &light, &diffuseAlpha,
        &envAlpha, &projection, &specular };
    for (int i = 0; i < kMapSlotCount; ++i)
        entries[i].map = maps[i];
}

std::vector<std::string> MaterialEffect::GetUsedSlotNames() const
{
    std::vector<std::string> names;
    for (const MapEntry& e : entries)
        if (e.used)
            names.push_back(e.slotName);
    return names;
}

void MaterialEffect::ChooseEffect()
{
    advancedLighting = false;
    valid = false;
    if (!g_EffectSystem) {
        // No effect system: every material draws its fixed-function pass.
        effectFound = false;
        return;
    }
    if (g_EffectSystem->ChooseEffect(*owner, *this)) {
        effectFound = true;
        return;
    }
    std::string text = FormatString(
        "%s: FAILED to find suitable effect \"%s\" with maps:", owner->GetName().c_str(), effectName.c_str());
    for (const std::string& n : GetUsedSlotNames())
        text += " " + n;
    LogMessage(&g_Log, "%s\n", text.c_str());
}

void MaterialEffect::SelectTechnique()
{
    if (!g_EffectSystem) {
        technique = nullptr;
        passCount = GetPassCount();
        valid = true;
        return;
    }
    if (!effectFound)
        return;
    technique = g_EffectSystem->SelectTechnique(*owner, *this);
    advancedLighting = technique && g_EffectSystem->IsAdvancedLighting(technique);
    passCount = GetPassCount();
    valid = technique != nullptr;
}

int MaterialEffect::GetPassCount()
{
    if (!technique || !g_EffectSystem)
        passCount = 1;
    else
        passCount = g_EffectSystem->GetPassCount(*owner, *this);
    return passCount;
}

void MaterialEffect::ApplyPass(int pass)
{
    if (!effectFound && reportMissing && g_EffectSystem) {
        GeomObject* current = GeomObject::GetCurrentRenderObject();
        std::string text = FormatString("%s: FAILED to find suitable effect \"%s\" with maps:",
            current ? current->GetName().c_str() : "", effectName.c_str());
        for (const std::string& n : GetUsedSlotNames())
            text += " " + n;
        LogMessage(&g_Log, "%s\n", text.c_str());
        reportMissing = false;
    }
    if (!technique || !g_EffectSystem) {
        ApplyFixedFunctionPass();
        return;
    }
    g_EffectSystem->ApplyPass(*owner, *this, pass);
}

void MaterialEffect::ApplyFixedFunctionPass()
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    // With no effect system at all the diffuse map (or the combined
    // diffuse-alpha map) modulates the lit colour; otherwise the material
    // colour alone is drawn.
    Map* textured = nullptr;
    if (!g_EffectSystem) {
        if (entries[MAP_DIFFUSE_ALPHA].used)
            textured = entries[MAP_DIFFUSE_ALPHA].map;
        else if (entries[MAP_DIFFUSE].used)
            textured = entries[MAP_DIFFUSE].map;
    }
    IDirect3DBaseTexture9* texture = textured ? textured->GetCurrentTexture() : nullptr;
    if (texture) {
        if (IDirect3DDevice9* device = m->GetDevice())
            device->SetTexture(0, texture);
        m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, textured->GetTexCoordIndex());
        m->SetSamplerState(0, D3DSAMP_ADDRESSU, textured->GetAddressU());
        m->SetSamplerState(0, D3DSAMP_ADDRESSV, textured->GetAddressV());
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    } else {
        if (IDirect3DDevice9* device = m->GetDevice())
            device->SetTexture(0, nullptr);
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }
    m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// ---- Material ----

Material::Material()
    : effect(this)
{
    colors.Diffuse = ColorValue(1, 1, 1, 1);
    colors.Ambient = ColorValue(1, 1, 1, 1);
}

Material::Material(const ScenePack::Material& message, const ScenePackImages& images, Scene* scene)
    : effect(this)
{
    name = message.name();
    colors.Diffuse = FromPack(message.diffuse());
    colors.Ambient = FromPack(message.ambient());
    colors.Specular = FromPack(message.specular());
    colors.Emissive = FromPack(message.emissive());
    colors.Power = message.power();
    if (message.has_metadata()) {
        try {
            properties = std::make_shared<const nlohmann::json>(nlohmann::json::parse(message.metadata()));
        } catch (const nlohmann::json::exception& e) {
            LogMessage(&g_Log, "ERROR: material %s has metadata that is not JSON: %s\n", name.c_str(), e.what());
        }
    }
    alphaRef = message.has_alpharef() ? message.alpharef() : 0;
    twoSided = message.has_twosided() ? message.twosided() : false;
    for (const ScenePack::TextureMap& map : message.texturemap()) {
        const MapId id = MapIdFromName(map.typename_());
        if (id != MAP_UNKNOWN && id != MAP_PROJECTION && id != MAP_SPECULAR && !IsMapKindEnabled(id))
            continue;
        MaterialEffect::MapEntry& entry = effect.GetEntry(id == MAP_UNKNOWN ? 0 : id);
        switch (id) {
        case MAP_DIFFUSE:
        case MAP_DIFFUSE2:
        case MAP_DIFFUSE3:
        case MAP_BUMP:
        case MAP_LIGHT:
        case MAP_ENV_ALPHA:
            entry.map->LoadFromTextureMap(map, images, scene, "");
            entry.used = entry.map->GetFrameCount() >= 1;
            break;
        case MAP_ENVIRONMENT:
            entry.map->LoadFromTextureMap(map, images, scene, "");
            entry.used = entry.map->GetFrameCount() >= 1 || entry.map->GetCurrentTexture() != nullptr;
            break;
        case MAP_ALPHA: {
            MaterialEffect::MapEntry& diffuse = effect.GetEntry(MAP_DIFFUSE);
            if (diffuse.used && (diffuse.map->GetAddressModeBits() & 2)) {
                MaterialEffect::MapEntry& combined = effect.GetEntry(MAP_DIFFUSE_ALPHA);
                combined.map->LoadWithDiffuse(map, images, scene, diffuse.map);
                diffuse.used = false;
                combined.used = combined.map->GetFrameCount() >= 1;
            } else {
                entry.map->LoadFromTextureMap(map, images, scene, "");
                entry.used = entry.map->GetFrameCount() >= 1;
            }
            break;
        }
        case MAP_DIFFUSE_ALPHA:
            entry.map->LoadWithDiffuse(map, images, scene, nullptr);
            entry.used = entry.map->GetFrameCount() >= 1;
            break;
        default:
            LogMessage(&g_Log, "ERROR: material %s, unknown map id %s\n", name.c_str(), map.typename_().c_str());
            break;
        }
    }
    dirty = true;
}

Material::Material(const Material& source, const std::string& newName)
    : colors(source.colors)
    , name(source.name)
    , twoSided(source.twoSided)
    , effect(source.effect)
    , alphaRef(source.alphaRef)
    , intVariables(source.intVariables)
    , dirty(source.dirty)
    , properties(source.properties)
{
    effect.SetOwner(this);
    effect.ChooseEffect();
    name = newName;
    dirty = true;
}

Material::~Material() = default;

void Material::SetEffectName(const std::string& pattern)
{
    effect.SetEffectName(pattern);
    dirty = true;
}

void Material::SetAmbientEffectName(const std::string& pattern)
{
    effect.SetAmbientEffectName(pattern);
    dirty = true;
}

void Material::SetIntVariable(const std::string& variable, int value)
{
    IntVariable& entry = intVariables[variable];
    const int old = entry.value;
    entry.value = value;
    if (entry.isStatic && old != value)
        dirty = true;
}

void Material::UpdateEffect()
{
    if (!dirty)
        return;
    effect.ChooseEffect();
    UpdateColorMix();
    effect.SelectTechnique();
    dirty = false;
}

void Material::UpdateColorMix()
{
    if (!properties || !properties->is_object() || !properties->contains("diffuseMixMode"))
        return;
    try {
        const std::string modeText = properties->at("diffuseMixMode").get<std::string>();
        if (effect.GetChosenEffectName().find("MatDiffMix") == std::string::npos) {
            effect.SetEffectName("MatDiffMix.*");
            effect.ChooseEffect();
        }
        intVariables["MatDiffMixType"].isStatic = true;
        intVariables["MatDiffMixIndex"].isStatic = true;
        static const std::map<std::string, int> kModes
            = { { "MULTIPLY", 1 }, { "OVERLAY", 2 }, { "ADD", 3 }, { "COLOR", 4 }, { "SCREEN", 5 } };
        int mode = 1;
        auto it = kModes.find(modeText);
        if (it != kModes.end())
            mode = it->second;
        else
            LogMessage(&g_Log, "Error: Unknown color mix mode: %s in material %s.\n", modeText.c_str(), name.c_str());
        SetIntVariable("MatDiffMixType", mode);
        int index = 0;
        if (properties->contains("diffuseMixIndex")) {
            const nlohmann::json& v = properties->at("diffuseMixIndex");
            if (v.is_boolean())
                index = v.get<bool>() ? 1 : 0;
            else if (v.is_number_float())
                index = int(std::trunc(v.get<double>()));
            else if (v.is_number())
                index = v.get<int>();
            else
                LogMessage(&g_Log, "Error: diffuseMixIndex of material %s is not a number.\n", name.c_str());
        }
        SetIntVariable("MatDiffMixIndex", index);
    } catch (const nlohmann::json::exception& e) {
        LogMessage(&g_Log, "Error: bad diffuseMixMode in material %s: %s\n", name.c_str(), e.what());
    }
}

const void* Material::GetTechnique()
{
    UpdateEffect();
    return effect.IsValid() ? effect.GetTechnique() : nullptr;
}

bool Material::IsAdvancedLighting()
{
    return effect.IsAdvancedLighting();
}

bool Material::RequiresTangents()
{
    const void* t = effect.GetTechnique();
    return t && g_EffectSystem && g_EffectSystem->RequiresTangents(t);
}

bool Material::HasAlphaMap() const
{
    return IsMapUsed(MAP_ALPHA) || IsMapUsed(MAP_DIFFUSE_ALPHA);
}

int Material::GetPassCount()
{
    UpdateEffect();
    if (!effect.IsValid())
        return 0;
    return effect.GetPassCount();
}

int Material::GetUsedMapMask() const
{
    int mask = 0;
    for (int i = 0; i < kMapSlotCount; ++i)
        if (IsMapUsed(i))
            mask |= 1 << i;
    return mask;
}

void Material::SetMapUsed(int id, bool used)
{
    MaterialEffect::MapEntry& e = effect.GetEntry(id);
    if (e.used != used) {
        e.used = used;
        dirty = true;
    }
}

void Material::SetMapFrameRate(unsigned framesPerSecond, int id)
{
    GetMap(id)->SetFrameRate(float(framesPerSecond));
}

HRESULT Material::ApplyPass(IDirect3DDevice9* device, int pass)
{
    UpdateEffect();
    if (!effect.IsValid())
        return E_FAIL;
    if (device)
        device->SetMaterial(&colors);
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->SetRenderState(D3DRS_ALPHAREF, DWORD(alphaRef));
    m->SetRenderState(D3DRS_CULLMODE, twoSided ? D3DCULL_NONE : D3DCULL_CCW);
    effect.ApplyPass(pass);
    if (effect.TakeTexCoordChanged())
        dirty = true;
    return S_OK;
}

void Material::PrintMaps() const
{
    LogMessage(&g_Log, "Material: %s\n", name.c_str());
    std::set<std::string> used;
    for (int i = 0; i < kMapSlotCount; ++i)
        if (IsMapUsed(i))
            used.insert(kMapIdNames[i]);
    std::string text;
    for (const std::string& n : used)
        text += (text.empty() ? "" : ", ") + n;
    LogMessage(&g_Log, "Maps: %s\n", text.c_str());
}

void Material::SetMapKindEnabled(int id, bool enabled)
{
    g_MapKindEnabled[id] = enabled;
}

bool Material::IsMapKindEnabled(int id)
{
    auto it = g_MapKindEnabled.find(id);
    return it == g_MapKindEnabled.end() || it->second;
}

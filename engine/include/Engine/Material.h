// Materials: the Direct3D material colours, two-sidedness, the alpha-test
// reference, eleven texture-map slots, integer effect variables and the user
// properties of a surface. The material's effect decides how its passes are
// drawn; without an effect the passes use the fixed-function pipeline.
#pragma once

#include <Engine/Object.h>
#include <Engine/TexMap.h>

#include <d3d9.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class Scene;
class Material;

// The kinds of texture map, by the names a scene pack gives them.
enum MapId {
    MAP_DIFFUSE = 0,
    MAP_DIFFUSE2 = 1,
    MAP_DIFFUSE3 = 2,
    MAP_BUMP = 3,
    MAP_ENVIRONMENT = 4,
    MAP_ALPHA = 5,
    MAP_LIGHT = 6,
    MAP_DIFFUSE_ALPHA = 7,
    MAP_ENV_ALPHA = 8,
    MAP_PROJECTION = 9,
    MAP_SPECULAR = 10,
    MAP_UNKNOWN = 11,
};
constexpr int kMapSlotCount = 11;
MapId MapIdFromName(const std::string& name);
const char* MapIdName(int id);

enum ColorMixMode { COLOR_MIX_MULTIPLY = 1, COLOR_MIX_OVERLAY, COLOR_MIX_ADD, COLOR_MIX_COLOR, COLOR_MIX_SCREEN };

// The chosen effect of a material and its eleven map slots. Choosing an
// effect, selecting its technique and applying its passes with their
// parameters belong to the effect system, which plugs in through
// MaterialEffectSystem; with none plugged in every material draws one
// fixed-function pass.
class MaterialEffect {
public:
    struct MapEntry {
        std::string slotName;
        Map* map = nullptr;
        bool used = false;
    };

    explicit MaterialEffect(Material* owner);
    MaterialEffect(const MaterialEffect& source);
    MaterialEffect& operator=(const MaterialEffect& source);

    Map* GetMap(int id) const { return entries[size_t(id)].map; }
    MapEntry& GetEntry(int id) { return entries[size_t(id)]; }
    const MapEntry& GetEntry(int id) const { return entries[size_t(id)]; }
    // Slot names of the used entries in MapId order.
    std::vector<std::string> GetUsedSlotNames() const;

    void ChooseEffect();
    void SelectTechnique();
    int GetPassCount();
    void ApplyPass(int pass);
    void ApplyFixedFunctionPass();

    bool IsValid() const { return valid; }
    bool IsEffectFound() const { return effectFound; }
    const void* GetTechnique() const { return technique; }
    bool IsAdvancedLighting() const { return advancedLighting; }
    const std::string& GetEffectName() const { return effectName; }
    void SetEffectName(const std::string& pattern) { effectName = pattern; }
    const std::string& GetAmbientEffectName() const { return ambientEffectName; }
    void SetAmbientEffectName(const std::string& pattern) { ambientEffectName = pattern; }
    const std::string& GetChosenEffectName() const { return chosenEffectName; }
    CLocalTimer& GetTimer() { return timer; }
    void SetOwner(Material* material) { owner = material; }
    bool TakeTexCoordChanged()
    {
        const bool was = texCoordChanged;
        texCoordChanged = false;
        return was;
    }

private:
    void PointEntriesAtOwnMaps();

    bool effectFound = false;
    bool reportMissing = true;
    std::string effectName = "Basic.*";
    std::string ambientEffectName = "Basic.*";
    std::string chosenEffectName;
    const void* technique = nullptr;
    Material* owner;
    CLocalTimer timer;
    MapEntry entries[kMapSlotCount];
    DiffuseMap diffuse, diffuse2, diffuse3;
    AlphaMap alpha;
    LightMap light;
    EnvironmentMap environment;
    DiffuseAlphaMap diffuseAlpha;
    AlphaMap envAlpha;
    ProjectionMap projection;
    DiffuseMap bump;
    EnvironmentMap specular;
    bool advancedLighting = false;
    int passCount = 0;
    bool valid = false;
    bool texCoordChanged = false;
};

// Where the effect system plugs into materials. Each operation gets the
// material's effect; the effect system keeps what it chooses for it.
class MaterialEffectSystem {
public:
    // Chooses the effect for the used slots; false when none fits.
    virtual bool ChooseEffect(Material& material, MaterialEffect& effect) = 0;
    // Selects the technique; null when the effect has none.
    virtual const void* SelectTechnique(Material& material, MaterialEffect& effect) = 0;
    virtual int GetPassCount(Material& material, MaterialEffect& effect) = 0;
    virtual void ApplyPass(Material& material, MaterialEffect& effect, int pass) = 0;
    virtual bool IsAdvancedLighting(const void* technique) = 0;
    virtual bool RequiresTangents(const void* technique) = 0;
    virtual ~MaterialEffectSystem() = default;
};
void SetMaterialEffectSystem(MaterialEffectSystem* system);
MaterialEffectSystem* GetMaterialEffectSystem();

class Material {
public:
    struct IntVariable {
        bool isStatic = false;
        int value = 0;
    };

    Material();
    Material(const ScenePack::Material& message, const ScenePackImages& images, Scene* scene);
    Material(const Material& source, const std::string& name);
    Material& operator=(const Material&) = delete;
    virtual ~Material();

    std::string GetName() const { return name; }

    void SetEffectName(const std::string& pattern);
    void SetAmbientEffectName(const std::string& pattern);
    std::string GetEffectName() const { return effect.GetEffectName(); }
    void SetIntVariable(const std::string& variable, int value);
    const std::map<std::string, IntVariable>& GetIntVariables() const { return intVariables; }
    void UpdateEffect();
    bool IsDirty() const { return dirty; }

    const void* GetTechnique();
    bool IsAdvancedLighting();
    bool RequiresTangents();
    bool HasAlphaMap() const;
    int GetPassCount();
    int GetUsedMapMask() const;
    int GetAlphaRef() const { return alphaRef; }
    void SetAlphaRef(int value) { alphaRef = value; }
    bool IsTwoSided() const { return twoSided; }
    const D3DMATERIAL9& GetColors() const { return colors; }
    void SetColors(const D3DMATERIAL9& value) { colors = value; }
    const nlohmann::json* GetProperties() const { return properties.get(); }

    Map* GetMap(int id) const { return effect.GetMap(id); }
    bool IsMapUsed(int id) const { return effect.GetEntry(id).used; }
    void SetMapUsed(int id, bool used);
    void SetMapFrameRate(unsigned framesPerSecond, int id);
    CLocalTimer& GetTimer() { return effect.GetTimer(); }
    MaterialEffect& GetEffect() { return effect; }

    HRESULT ApplyPass(IDirect3DDevice9* device, int pass);
    void PrintMaps() const;

    static void SetMapKindEnabled(int id, bool enabled);
    static bool IsMapKindEnabled(int id);

private:
    void UpdateColorMix();

    D3DMATERIAL9 colors {};
    std::string name;
    bool twoSided = true;
    MaterialEffect effect;
    int alphaRef = 0;
    std::map<std::string, IntVariable> intVariables;
    bool dirty = true;
    std::shared_ptr<const nlohmann::json> properties;
};

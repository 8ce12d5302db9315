// Materials: the Direct3D material colours, two-sidedness, the alpha-test
// reference, eleven texture-map slots, integer effect variables and the user
// properties of a surface. The material's effect decides how its passes are
// drawn; without an effect the passes use the fixed-function pipeline.
#pragma once

#include <Engine/Effect.h>
#include <Engine/EffectManager.h>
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

class TuningControl;

// The variables of one technique that a map slot feeds: the texture named
// after the slot and its texture-coordinate index, transform, transform
// flags and address modes.
class MapBinding {
public:
    void Bind(Technique& technique, const std::string& slotName);
    void Apply(Map& map, bool force);

private:
    EffectVariablePtr texture, texCoordIndex, transformMatrix, transformFlags, addressU, addressV;
};

// The per-frame parameters that a technique may read by name.
enum class EffectParameter {
    WorldViewProjectionMatrix,
    ViewProjectionMatrix,
    WorldViewMatrix,
    WorldMatrix,
    InverseWorldMatrix,
    InverseTransposeWorldMatrix,
    InverseTransposeWorldViewMatrix,
    InverseTransposeViewMatrix,
    ProjectionMatrix,
    ViewMatrix,
    EyePosition,
    TextureFactor,
    NormalizationCubeMap,
    MaterialDiffuse,
    EnvironmentType,
    SpecularType,
    FogColor,
    FogDensity,
    FogLinearParameters,
    Ambient,
    AmbientColor,
    Time,
    DepthBias,
    ClipPlane,
    LightPosition,
    LightRangeValues,
    LightMaterialAmbient,
    LightMaterialDiffuse,
    LightMaterialSpecular,
    LightRange,
    LightDirection,
    ShaderLightParameters,
};

void SetMultipassDepthBias(float bias);
float GetMultipassDepthBias();
IDirect3DCubeTexture9* GetNormalizationCubeMap();
// Creates and fills the normalisation cube map on the device state
// manager's device when it does not exist yet; null after a failure.
IDirect3DCubeTexture9* UpdateNormalizationCubeMap();

// The chosen effect of a material and its eleven map slots: the choice of an
// effect from the effect manager by the used maps, the technique, the map
// and parameter bindings and the passes.
class MaterialEffect {
public:
    struct MapEntry {
        std::string slotName;
        Map* map = nullptr;
        bool used = false;
    };

    // Every material holds a copy of its effect's techniques (and of its
    // ambient technique): an effect reads in within the effect reader's
    // bound, but a scene holds thousands of materials. The copies hold at
    // most this much together, counted as the reader counts a technique,
    // the variables of its literal values included (a copy of a shared
    // effect shares those, a material's own compiled variant holds its
    // own); a material whose copy would pass it draws with the
    // fixed-function pipeline. A scene's 4,096 materials of the shipped
    // effect of the most maps count 149 MB.
    static constexpr size_t MaxEffectCopyBytes = size_t(224) << 20;
    // What the copies of all materials hold now, counted so.
    static size_t GetEffectCopyBytes();

    explicit MaterialEffect(Material* owner);
    MaterialEffect(const MaterialEffect& source);
    MaterialEffect& operator=(const MaterialEffect& source);
    ~MaterialEffect();

    Map* GetMap(int id) const { return entries[size_t(id)].map; }
    MapEntry& GetEntry(int id) { return entries[size_t(id)]; }
    const MapEntry& GetEntry(int id) const { return entries[size_t(id)]; }
    // Slot names of the used entries in MapId order.
    std::vector<std::string> GetUsedSlotNames() const;

    void ChooseEffect();
    void SelectTechnique();
    bool SetTechnique(const std::string& name);
    int GetPassCount();
    void ApplyPass(int pass);
    void ApplyFixedFunctionPass();
    int GetLightIndexForPass(int pass) const;
    void UpdateMaps(int lightIndex);
    void BindParameters(Technique& technique);
    void UpdateParameters(int lightIndex);
    void BindLightVariables();
    void SetLightParameters(int slot);
    bool EnableAdvancedLighting() { return advancedLighting = true; }
    const Effect* GetAmbientEffect() const { return ambientEffect.get(); }

    bool IsValid() const { return valid; }
    void Invalidate() { valid = false; }
    bool IsEffectFound() const { return effectFound; }
    // Charges the material with `next` as its copy of its effect; past the
    // copies' total the material lets its copy go, draws with the
    // fixed-function pipeline and says so, and false is returned.
    bool HoldOwnEffect(const Effect& next);
    bool IsCopyRefused() const { return copyRefused; }
    // Charges the material with `bytes` for the names it binds for its
    // meta effect's text, with the copies of all materials; past their
    // total the charge stays as it was and false is returned.
    bool ChargeBindings(size_t bytes);
    Technique* GetTechnique() const { return technique; }
    Technique& GetAmbientTechnique() { return ambientTechnique; }
    Effect& GetOwnEffect() { return ownEffect; }
    bool TakeStaticsReset()
    {
        const bool was = staticsReset;
        staticsReset = false;
        return was;
    }
    std::map<int, int>& GetTexCoordIndices() { return texCoordIndices; }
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
    // A parameter bound to a variable of the technique or the ambient
    // technique, with the elements an array parameter sends: the variable
    // points into them, so no two variables share them.
    struct BoundParameter {
        EffectVariablePtr variable;
        EffectParameter id;
        std::vector<D3DXVECTOR4> array;
    };

    void PointEntriesAtOwnMaps();
    void BindMaps();
    void SetupAmbientEffect();
    void ApplyLightingPass(int pass);
    void ApplyAmbientPass(int pass);
    void UpdateParameter(BoundParameter& bound, int lightIndex);
    // Lets the bound parameters go; a variable left pointing at the elements
    // they held sends none.
    void UnbindParameters();
    // Sets what the material's copy in `held` is charged to `bytes`, unless
    // that would take the copies of all materials past their total.
    static bool Charge(size_t& held, size_t bytes);
    void RefuseCopy(const std::string& fileName);
    void UseFixedFunction();

    Effect ownEffect;
    // What the copies of the effect and of the ambient technique are
    // charged, and whether the last choice found no room for them.
    size_t ownEffectBytes = 0;
    size_t ambientBytes = 0;
    size_t bindingBytes = 0;
    bool copyRefused = false;
    bool effectFound = false;
    bool staticsReset = false;
    bool reportMissing = true;
    std::string effectName = "Basic.*";
    std::string ambientEffectName = "Basic.*";
    std::string chosenEffectName;
    Technique* technique = nullptr;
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
    std::vector<MapBinding> mapBindings;
    std::vector<BoundParameter> parameters;
    bool advancedLighting = false;
    // The ambient effect is shared with the effect manager's entry, so a
    // destroyed manager or a re-read header leaves nothing dangling.
    std::shared_ptr<Effect> ambientEffect;
    Technique ambientTechnique;
    EffectVariablePtr lightVariables[8];
    MapBinding ambientDiffuse, ambientLight, ambientEnvironment, ambientBump, ambientEnvAlpha;
    EffectVariablePtr ambientTextureFactor;
    int passCount = 0;
    bool valid = false;
    bool texCoordChanged = false;
    std::map<int, int> texCoordIndices;
    std::string techniqueName;
};

class Material : public EffectUpdateObserver {
public:
    struct IntVariable {
        EffectVariablePtr variable;
        bool isStatic = false;
        // Whether the technique was asked for `variable` (which stays null
        // when it holds no variable of the name).
        bool lookedUp = false;
        int value = 0;
    };

    Material();
    Material(const ScenePack::Material& message, const ScenePackImages& images, Scene* scene);
    Material(const Material& source, const std::string& name);
    Material& operator=(const Material&) = delete;
    ~Material() override;

    std::string GetName() const { return name; }

    void SetEffectName(const std::string& pattern);
    void SetAmbientEffectName(const std::string& pattern);
    std::string GetEffectName() const { return effect.GetEffectName(); }
    void SetIntVariable(const std::string& variable, int value);
    const std::map<std::string, IntVariable>& GetIntVariables() const { return intVariables; }
    void ApplyIntVariables();
    void UpdateEffect();
    void CompileStaticVariables();
    bool SetTechnique(const std::string& name);
    bool IsDirty() const { return dirty; }
    void OnEffectUpdated(std::weak_ptr<Effect> effect) override;
    void BindTuningValues(TuningControl* tuning, const std::string& prefix);
    // Tuning handlers hold this weakly: once the material is gone they do
    // nothing.
    std::weak_ptr<int> GetTuningToken() const { return tuningToken; }

    Technique* GetTechnique();
    Technique* GetAmbientTechnique();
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

    static void SetDumpCompiledMetaEffects(bool dump);
    static void SetMapKindEnabled(int id, bool enabled);
    static bool IsMapKindEnabled(int id);

private:
    void UpdateColorMix();
    // What the material holds for the names of its int variables and its
    // static bindings, as ChargeBindings is given it.
    size_t BindingBytes() const;

    D3DMATERIAL9 colors {};
    std::string name;
    bool twoSided = true;
    MaterialEffect effect;
    int alphaRef = 0;
    std::map<std::string, IntVariable> intVariables;
    StaticVariableMap staticBindings;
    bool dirty = true;
    std::shared_ptr<const nlohmann::json> properties;
    std::shared_ptr<int> tuningToken = std::make_shared<int>(0);
};

// What the tuning handlers of effect variables call: component 0 to 3 of
// the float4 variable of that name.
void SetMaterialVariableComponent(Material* material, const std::string& name, int component, float value);
void SetTechniqueVariableComponent(Technique* technique, const std::string& name, int component, float value);

/*
 * Chooses an effect for a material from the maps it uses, compiles the variant its values call
 * for, and sets the device up for each pass. State flows through a dirty flag: setters raise it,
 * and UpdateEffect then chooses the effect, mixes in the metadata, compiles and selects a
 * technique, in that order. ApplyPass on a material updates first and then hands the pass to its
 * MaterialEffect, which draws with its own copy of the effect or with a plain fixed-function pass.
 * The copies, ambient techniques and bound names are charged against one shared byte total, so
 * each replacement must go through Charge. Tuning handlers write single vector components and
 * check a weak token before touching their target.
 */
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Light.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/TuningControl.h>

#include "Scene/ScenePackIO.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace {

// Indexed by MapId, so the order must follow the enum. MapIdFromName matches these spellings
// exactly, case included.
constexpr const char* kMapIdNames[kMapSlotCount] = { "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
    "Light", "DiffuseAlpha", "EnvAlpha", "Projection", "Specular" };
// The prefix each map's variables carry in an effect, in the same order as the names above.
// DiffuseAlpha shares "Diffuse" with the plain diffuse map, so an effect sees one diffuse slot
// whichever of the two is used.
constexpr const char* kSlotNames[kMapSlotCount] = { "Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
    "Light", "Diffuse", "EnvironmentAlpha", "Projection", "Specular" };

// While set, CompileStaticVariables runs each text itself and does not take names the manager
// remembers, because only a run leaves a result to write out.
bool g_DumpCompiledMetaEffects = false;
// The meta effects whose materials found no room for another name (each
// said once).
std::set<std::string> g_BindingsRefused;
// Holds only the kinds that were switched on or off: an id without an entry counts as enabled.
std::map<int, bool> g_MapKindEnabled;
// What the materials' copies of their effects hold together, and the effect
// files whose copies found no room (each said once).
size_t g_EffectCopyBytes = 0;
std::set<std::string> g_EffectCopiesRefused;

// The most passes a material draws a technique in: a pass is drawn for every
// mesh of the material, and for each light of an advanced-lighting technique
// (the shipped effects draw at most 2). A technique of 500 empty passes, lit
// by 8 lights, drew 4,500 passes a mesh, 10 ms of processor time for each
// mesh before the device saw a triangle: a hundred meshes of it take a
// second a frame.
constexpr int kMostTechniquePasses = 16;
std::set<std::string> g_PassesRefused;

// Whether a material draws the technique: not when it has more passes than
// that, said once for the file.
bool PassesFit(const Technique& technique, const std::string& fileName)
{
    if (technique.GetPassCount() <= kMostTechniquePasses)
        return true;
    // The insertion succeeds once for a file, which keeps the message to one. LitPassesFit shares
    // the set, so a file refused here is not reported there again.
    if (g_PassesRefused.insert(fileName).second)
        LogMessage(&g_Log,
            "ERROR: technique \"%s\" of %s has %d passes, more than the %d a material draws: its materials draw "
            "without it\n",
            CutLogText(technique.GetTechniqueName().c_str(), 64).c_str(),
            fileName.empty() ? "an effect without a file" : fileName.c_str(), technique.GetPassCount(),
            kMostTechniquePasses);
    return false;
}

// The most passes an advanced-lighting material draws a mesh in: its
// technique's passes once for each enabled light (up to the device's eight)
// and its ambient technique's passes once. Each pass draws the mesh's every
// pixel again: a technique of 16 passes with an ambient technique of 16 drew
// a mesh 144 times under eight lights (a textured floor filling a 1024x768
// screen took 1.2-1.5 s a frame on the software rasterizer), where a pass for
// each light and one ambient pass draw it 9 times (0.23 s); 24 passes took
// 0.31-0.34 s.
constexpr int kMostLights = 8;
// 16 + 8 = 24. A technique of one pass may have an ambient technique of 16 (8 + 16), one of two
// passes leaves room for 8 ambient passes (16 + 8), and one of three leaves none (24 + 0).
constexpr int kMostLitMeshPasses = kMostTechniquePasses + kMostLights;

// Whether a material draws the advanced-lighting technique with that
// ambient technique: not when under eight lights they would draw a mesh in
// more passes than that, said once for the file.
bool LitPassesFit(const Technique& technique, const std::string& fileName, const Technique& ambient)
{
    // The worst case of eight lights is taken, not the number now enabled, so the answer does not
    // change as lights go on and off. Two passes with nine ambient passes give 2 * 8 + 9 = 25 and
    // are refused.
    const int passes = technique.GetPassCount() * kMostLights + ambient.GetPassCount();
    if (passes <= kMostLitMeshPasses)
        return true;
    if (g_PassesRefused.insert(fileName).second)
        LogMessage(&g_Log,
            "ERROR: technique \"%s\" of %s has %d passes, drawn for each of up to %d lights with %d ambient passes: "
            "%d passes a mesh, more than the %d a material draws a mesh in: its materials draw without it\n",
            CutLogText(technique.GetTechniqueName().c_str(), 64).c_str(),
            fileName.empty() ? "an effect without a file" : fileName.c_str(), technique.GetPassCount(), kMostLights,
            ambient.GetPassCount(), passes, kMostLitMeshPasses);
    return false;
}

// One technique over the bound refuses the whole effect, because SetTechnique may later switch the
// material to any technique in it.
bool PassesFit(const Effect& effect)
{
    for (int i = 0; i < effect.GetTechniqueCount(); ++i)
        if (!PassesFit(effect.GetTechnique(i), effect.GetFileName()))
            return false;
    return true;
}

// Sums what the techniques say a copy of them holds. The meta text is not part of the figure,
// which is why its result is dropped after compiling.
size_t EffectCopyBytes(const Effect& effect)
{
    size_t bytes = 0;
    for (int i = 0; i < effect.GetTechniqueCount(); ++i)
        bytes += effect.GetTechnique(i).CopyBytes();
    return bytes;
}

D3DCOLORVALUE ColorValue(float r, float g, float b, float a)
{
    return D3DCOLORVALUE { r, g, b, a };
}

D3DCOLORVALUE FromPack(const ScenePack::Color& c)
{
    return ColorValue(c.r(), c.g(), c.b(), c.a());
}

} // namespace

// Returns MAP_UNKNOWN for a name outside the table, which callers must test before using the id as
// an index.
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

// ---- MaterialEffect ----

MaterialEffect::MaterialEffect(Material* material)
    : owner(material)
    , timer(1.0f, 0.0f, GetGlobalTimer())
{
    // The entries hold pointers into this same object, so they are set here and again after every
    // assignment.
    PointEntriesAtOwnMaps();
    for (int i = 0; i < kMapSlotCount; ++i)
        entries[i].slotName = kSlotNames[i];
}

// The owner is taken from the source because the assignment leaves it alone. Whoever copies for
// another material must call SetOwner afterwards, as the copying constructor of Material does.
MaterialEffect::MaterialEffect(const MaterialEffect& source)
    : owner(source.owner)
    , timer(source.timer)
{
    *this = source;
}

// Gives all three charges back to the shared total. Without this the total would only grow, and
// later materials would be refused their copies.
MaterialEffect::~MaterialEffect()
{
    Charge(ownEffectBytes, 0);
    Charge(ambientBytes, 0);
    Charge(bindingBytes, 0);
}

size_t MaterialEffect::GetEffectCopyBytes()
{
    return g_EffectCopyBytes;
}

// Replaces the amount held by one of a material's charges. The old amount is released first, so a
// replacement needs room only for the difference. With a limit of 100, a total of 90 and 30 held,
// the total falls to 60: asking for 35 succeeds and makes it 95, asking for 50 fails and leaves it
// at 60 with nothing held.
bool MaterialEffect::Charge(size_t& held, size_t bytes)
{
    g_EffectCopyBytes -= held;
    held = 0;
    // Taking the smaller of the limit and the total keeps the unsigned subtraction from wrapping
    // round to a huge amount of room.
    if (bytes > MaxEffectCopyBytes - std::min(MaxEffectCopyBytes, g_EffectCopyBytes))
        return false;
    g_EffectCopyBytes += bytes;
    held = bytes;
    return true;
}

// Unlike Charge, a refusal leaves the earlier amount in place, since the names already bound are
// still held.
bool MaterialEffect::ChargeBindings(size_t bytes)
{
    const size_t was = bindingBytes;
    if (Charge(bindingBytes, bytes))
        return true;
    // This fits again, because the same amount was released just above and nothing was charged in
    // between.
    Charge(bindingBytes, was);
    return false;
}

// Marks this material each time, while the log names an effect file once. SelectTechnique reads
// the mark and draws the material without its effect.
void MaterialEffect::RefuseCopy(const std::string& fileName)
{
    copyRefused = true;
    if (g_EffectCopiesRefused.insert(fileName).second)
        LogMessage(&g_Log,
            "ERROR: the materials' copies of their effects would hold more than %zu bytes with another copy of %s: "
            "material %s draws without it, as do further materials while the copies hold that much\n",
            MaxEffectCopyBytes, fileName.empty() ? "an effect without a file" : fileName.c_str(),
            owner ? owner->GetName().c_str() : "");
}

// Checks the passes and charges the bytes, but does not copy: on true the caller assigns ownEffect
// itself. On false the old copy is gone, its charge is released and copyRefused is set, so the
// caller must not go on to assign.
bool MaterialEffect::HoldOwnEffect(const Effect& next)
{
    const bool fits = PassesFit(next);
    if (fits && Charge(ownEffectBytes, EffectCopyBytes(next)))
        return true;
    Charge(ownEffectBytes, 0);
    // The name is copied before ownEffect is emptied, because next can be ownEffect itself:
    // CompileStaticVariables passes it after compiling in place.
    const std::string fileName = next.GetFileName();
    ownEffect = Effect();
    if (fits)
        RefuseCopy(fileName);
    else
        copyRefused = true;
    return false;
}

// Leaves the material drawable without an effect. With no technique, ApplyPass takes the
// fixed-function path, and one pass with valid set makes callers draw it once where an invalid
// effect would not be drawn at all. The ambient technique and its charge go too.
void MaterialEffect::UseFixedFunction()
{
    technique = nullptr;
    advancedLighting = false;
    mapBindings.clear();
    UnbindParameters();
    ambientTechnique.Clear();
    Charge(ambientBytes, 0);
    passCount = 1;
    valid = true;
}

// Copies the choice and the maps but not the selection. The technique pointer and bindings of the
// source lead into the source's own effect, so they are cleared here and the copy stays invalid
// until SelectTechnique runs on it. The owner is kept.
MaterialEffect& MaterialEffect::operator=(const MaterialEffect& s)
{
    if (this == &s)
        return *this;
    // Taken before HoldOwnEffect, which may set it to true when the copy finds no room. In the
    // other order that refusal would be overwritten.
    copyRefused = s.copyRefused;
    if (HoldOwnEffect(s.ownEffect))
        ownEffect = s.ownEffect;
    effectFound = s.effectFound;
    staticsReset = s.staticsReset;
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
    // The loop above copies only names and flags: each entry's map pointer must lead to this
    // object's map, not to the source's.
    PointEntriesAtOwnMaps();
    advancedLighting = false;
    passCount = 0;
    valid = false;
    texCoordChanged = s.texCoordChanged;
    texCoordIndices = s.texCoordIndices;
    techniqueName = s.techniqueName;
    mapBindings.clear();
    UnbindParameters();
    ambientEffect = s.ambientEffect;
    // Without room the ambient technique is left empty. SetupAmbientEffect charges and fills it
    // anew when a lit technique is next selected.
    if (Charge(ambientBytes, s.ambientTechnique.CopyBytes()))
        ambientTechnique = s.ambientTechnique;
    else
        ambientTechnique.Clear();
    return *this;
}

void MaterialEffect::PointEntriesAtOwnMaps()
{
    // The order must match MapId and the name tables, because entries are addressed by map id
    // everywhere else.
    Map* maps[kMapSlotCount] = { &diffuse, &diffuse2, &diffuse3, &bump, &environment, &alpha, &light, &diffuseAlpha,
        &envAlpha, &projection, &specular };
    for (int i = 0; i < kMapSlotCount; ++i)
        entries[i].map = maps[i];
}

// The names come out in slot order and are what an effect is searched by. Since two slots are
// called "Diffuse", that name appears twice if both are marked used.
std::vector<std::string> MaterialEffect::GetUsedSlotNames() const
{
    std::vector<std::string> names;
    for (const MapEntry& e : entries)
        if (e.used)
            names.push_back(e.slotName);
    return names;
}

namespace {

// The format must take exactly two strings, the owner and then the pattern. Callers log the result
// through "%s\n", so a percent sign in a name is not read as a format.
std::string MissingEffectText(
    const char* format, const std::string& owner, const std::string& pattern, const std::vector<std::string>& names)
{
    std::string text = FormatString(format, owner.c_str(), pattern.c_str());
    for (const std::string& n : names)
        text += " " + n;
    return text;
}

EffectManager* Manager()
{
    return EffectManager::GetInstance(GetMainStorage());
}

} // namespace

// Looks up the six variables of one slot by joining names: for "Bump" these are Bump,
// BumpTexCoordIndex, BumpTransformMatrix, BumpTransformFlags, BumpAddressU and BumpAddressV. Those
// the technique does not have stay empty and are skipped by Apply.
void MapBinding::Bind(Technique& technique, const std::string& slotName)
{
    texture = technique.LookUpVariable(slotName);
    texCoordIndex = technique.LookUpVariable(slotName + "TexCoordIndex");
    transformMatrix = technique.LookUpVariable(slotName + "TransformMatrix");
    transformFlags = technique.LookUpVariable(slotName + "TransformFlags");
    addressU = technique.LookUpVariable(slotName + "AddressU");
    addressV = technique.LookUpVariable(slotName + "AddressV");
}

// Writes a map's state into the variables found by Bind. An unchanged map is skipped, except when
// forced: variables that were just bound have not received the map's values yet, whether or not
// the map has changed since.
void MapBinding::Apply(Map& map, bool force)
{
    if (!map.HasChanged() && !force)
        return;
    if (texture)
        texture->SetTexture(map.GetCurrentTexture());
    if (texCoordIndex)
        texCoordIndex->SetDWORD(map.GetTexCoordIndex());
    if (transformMatrix)
        transformMatrix->SetMatrix(*map.GetTextureMatrix());
    if (transformFlags)
        transformFlags->SetDWORD(map.GetTextureTransformFlags());
    if (addressU)
        addressU->SetDWORD(DWORD(map.GetAddressU()));
    if (addressV)
        addressV->SetDWORD(DWORD(map.GetAddressV()));
}

// Searches by the used slots and the name pattern and takes a copy of what is found. When nothing
// is found it logs and keeps what was chosen before. Either way the effect is invalid afterwards,
// until SelectTechnique has run.
void MaterialEffect::ChooseEffect()
{
    advancedLighting = false;
    const std::vector<std::string> names = GetUsedSlotNames();
    if (Effect* found = Manager()->FindEffect(names, effectName.c_str())) {
        effectFound = true;
        // Tells CompileStaticVariables to forget the bindings made for the previous effect, whose
        // text may read other names.
        staticsReset = true;
        // A new choice gets a new try at finding room: HoldOwnEffect sets the mark again if there
        // is still none.
        copyRefused = false;
        if (HoldOwnEffect(*found)) {
            ownEffect = *found;
            if (ownEffect.IsMetaEffect())
                ownEffect.GetMetaText().Parse();
        }
        chosenEffectName = found->GetName();
        // The pointer led into the effect that has just been replaced or emptied, so it must not
        // outlive it.
        technique = nullptr;
        techniqueName.clear();
    } else {
        LogMessage(&g_Log, "%s\n",
            MissingEffectText(
                "%s: FAILED to find suitable effect \"%s\" with maps:", owner->GetName(), effectName, names)
                .c_str());
    }
    valid = false;
}

void MaterialEffect::BindMaps()
{
    // Every slot gets a binding so that the vector can be indexed by map id, but only used maps
    // are written, and those by force because the variables are newly bound.
    mapBindings.assign(kMapSlotCount, MapBinding());
    for (int i = 0; i < kMapSlotCount; ++i) {
        mapBindings[size_t(i)].Bind(*technique, entries[i].slotName);
        if (entries[i].used) {
            entries[i].map->UpdateTransform();
            mapBindings[size_t(i)].Apply(*entries[i].map, true);
        }
    }
}

// Binds the first technique of the chosen effect and makes the material valid. It must follow
// CompileStaticVariables, since compiling replaces the techniques this points at. The passes are
// applied once here between PushStates and PopStates, so each return after the push has to pop
// first.
void MaterialEffect::SelectTechnique()
{
    if (!effectFound)
        return;
    // Refusal still gives a drawable material, where an effect without techniques further down
    // leaves it invalid.
    if (copyRefused) {
        UseFixedFunction();
        return;
    }
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->PushStates();
    if (ownEffect.GetTechniqueCount() == 0) {
        LogMessage(&g_Log, "Can't find valid technique in selected effect %s\n%s", ownEffect.GetName().c_str(), "");
        technique = nullptr;
        valid = false;
        m->PopStates();
        return;
    }
    technique = &ownEffect.GetTechnique(0);
    BindMaps();
    // Drops the parameters of the technique used before. The ambient technique's are added later
    // by SetupAmbientEffect, so this must not be moved after that call.
    UnbindParameters();
    BindParameters(*technique);
    // The technique's name alone turns on drawing once per light.
    if (technique->GetTechniqueName() == "OmniPass") {
        advancedLighting = true;
        BindLightVariables();
        SetupAmbientEffect();
        // The ambient technique's pass count is known only after SetupAmbientEffect. That call can
        // set copyRefused itself, in which case the check is skipped and its message is not added
        // to the first.
        if (!copyRefused && !LitPassesFit(*technique, ownEffect.GetFileName(), ambientTechnique))
            copyRefused = true;
        if (copyRefused) {
            UseFixedFunction();
            m->PopStates();
            return;
        }
        auto* slots = static_cast<LightSlotManager*>(m->GetLightsOwner());
        if (slots && !slots->GetActiveLights().empty())
            SetLightParameters(0);
    } else {
        // An effect chosen earlier may have been lit: its ambient technique would otherwise stay
        // held and charged.
        ambientTechnique.Clear();
        Charge(ambientBytes, 0);
    }
    UpdateParameters(0);
    passCount = GetPassCount();
    UpdateMaps(0);
    for (int i = 0; i < passCount; ++i)
        technique->ApplyPass(i);
    valid = true;
    m->PopStates();
}

// Finds and binds the technique that draws the ambient passes of a lit material. It is searched by
// fewer maps than the main effect: bump and environment alpha count only along with an environment
// map, and the combined diffuse-alpha map counts as diffuse. For a meta effect the variant for the
// current texture coordinate sets is used.
void MaterialEffect::SetupAmbientEffect()
{
    std::vector<std::string> names;
    if (entries[MAP_DIFFUSE].used || entries[MAP_DIFFUSE_ALPHA].used)
        names.push_back("Diffuse");
    if (entries[MAP_LIGHT].used)
        names.push_back("Light");
    if (entries[MAP_ENVIRONMENT].used) {
        names.push_back("Environment");
        if (entries[MAP_BUMP].used)
            names.push_back("Bump");
        if (entries[MAP_ENV_ALPHA].used)
            names.push_back("EnvironmentAlpha");
    }
    EffectManager* manager = Manager();
    std::shared_ptr<Effect> held = manager->FindHeldEffect(names, ambientEffectName.c_str());
    Effect* found = held.get();
    if (!found) {
        LogMessage(&g_Log, "%s\n",
            MissingEffectText("%s: FAILED to find suitable ambient effect \"%s\" with maps:", owner->GetName(),
                ambientEffectName, names)
                .c_str());
        return;
    }
    // Held, so that the effect outlives a re-read header.
    ambientEffect = held;
    Effect variant;
    if (found->IsMetaEffect()) {
        found->GetMetaText().Parse();
        int bump = int(entries[MAP_BUMP].map->GetTexCoordIndex());
        int light = int(entries[MAP_LIGHT].map->GetTexCoordIndex());
        int envAlpha = int(entries[MAP_ENV_ALPHA].map->GetTexCoordIndex());
        // The run takes pointers to the three integers, so they must live until Update returns.
        // The key below holds the same values by copy, because it is used to find the variant
        // again later.
        StaticVariableMap values = { { "BumpTexCoordIndex", &bump }, { "LightTexCoordIndex", &light },
            { "EnvironmentAlphaTexCoordIndex", &envAlpha } };
        // Run and compiled once for each set of values: the materials lit
        // this way share the variant. It is run on a copy: the manager's
        // effect is what every material choosing the file copies, and a run
        // on it handed them its result (a text printing 4 MB made each of
        // them hold 4 MB) and techniques compiled for these values in place
        // of their own.
        const EffectManager::StaticValues key = { { "BumpTexCoordIndex", bump }, { "LightTexCoordIndex", light },
            { "EnvironmentAlphaTexCoordIndex", envAlpha } };
        if (Effect* cached = manager->FindCompiledEffect(found->GetFileName(), key)) {
            found = cached;
        } else {
            variant = *found;
            SetLuaTextName(found->GetFileName());
            variant.GetMetaText().Update(values);
            variant.CompileMetaEffect();
            // The printed text is needed only for compiling, so it is dropped before the variant
            // is handed to the manager.
            variant.GetMetaText().DropResult();
            manager->AddCompiledEffect(found->GetFileName(), key, variant);
            // From here found may point at the local variant, so the technique has to be copied
            // out of it before the method returns.
            found = &variant;
        }
    }
    if (found->GetTechniqueCount() > 0) {
        // Only the first technique is tested, because it is the only one copied and drawn.
        if (!PassesFit(found->GetTechnique(0), found->GetFileName())) {
            copyRefused = true;
            return;
        }
        // Charged before the copy is made. On refusal the material is marked and SelectTechnique
        // turns to the fixed-function pass.
        if (!Charge(ambientBytes, found->GetTechnique(0).CopyBytes())) {
            RefuseCopy(found->GetFileName());
            return;
        }
        ambientTechnique = found->GetTechnique(0);
    }
    if (entries[MAP_DIFFUSE].used || entries[MAP_DIFFUSE_ALPHA].used)
        ambientDiffuse.Bind(ambientTechnique, "Diffuse");
    if (entries[MAP_LIGHT].used)
        ambientLight.Bind(ambientTechnique, "Light");
    // Receives the device's ambient colour in ApplyAmbientPass.
    ambientTextureFactor = ambientTechnique.LookUpVariable("TextureFactor");
    if (entries[MAP_ENVIRONMENT].used) {
        ambientEnvironment.Bind(ambientTechnique, "Environment");
        if (entries[MAP_BUMP].used)
            ambientBump.Bind(ambientTechnique, "Bump");
        if (entries[MAP_ENV_ALPHA].used)
            ambientEnvAlpha.Bind(ambientTechnique, "EnvironmentAlpha");
    }
    // Added to the parameters bound for the main technique, without unbinding those, so that both
    // techniques are kept up to date.
    BindParameters(ambientTechnique);
}

// Switches to another technique of the same effect and binds everything to it. Returns false, with
// the current technique kept, for an unknown name, for the name switched to last and for a
// technique with too many lit passes. The switch lasts until a dirty material is next updated, as
// SelectTechnique goes back to the first technique.
bool MaterialEffect::SetTechnique(const std::string& name)
{
    if (!effectFound || name == techniqueName)
        return false;
    for (int i = 0; i < ownEffect.GetTechniqueCount(); ++i) {
        if (ownEffect.GetTechnique(i).GetTechniqueName() != name)
            continue;
        // A lit material draws the technique it switches to for each light,
        // as it drew the one it selected: held to the same passes a mesh.
        if (advancedLighting && !LitPassesFit(ownEffect.GetTechnique(i), ownEffect.GetFileName(), ambientTechnique))
            return false;
        technique = &ownEffect.GetTechnique(i);
        BindMaps();
        UnbindParameters();
        BindParameters(*technique);
        // UnbindParameters dropped the ambient technique's parameters as well, so a lit material
        // binds them again.
        if (advancedLighting)
            BindParameters(ambientTechnique);
        techniqueName = name;
        return true;
    }
    return false;
}

// Counted anew at each call, because the number of enabled lights can change between frames. A lit
// technique of one pass with three lights enabled and two ambient passes gives 1 * 3 + 2 = 5.
// Without a technique there is the single fixed-function pass.
int MaterialEffect::GetPassCount()
{
    if (!technique) {
        passCount = 1;
        return passCount;
    }
    passCount = technique->GetPassCount();
    if (advancedLighting)
        passCount
            = passCount * CDeviceStateManager::GetInstance()->GetEnabledLightCount() + ambientTechnique.GetPassCount();
    return passCount;
}

// Turns a pass number into the device slot of the light it draws. With two ambient passes and one
// pass per light, pass 3 gives n = 1, the second enabled light: if slots 0 and 4 are on, the
// result is 4. Returns -1 without a technique or when fewer lights are enabled than the pass
// needs.
int MaterialEffect::GetLightIndexForPass(int pass) const
{
    const int perLight = technique ? technique->GetPassCount() : 0;
    if (perLight == 0)
        return -1;
    const int ambient = advancedLighting ? ambientTechnique.GetPassCount() : 0;
    const int n = (pass - ambient) / perLight;
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    int seen = 0;
    for (DWORD slot = 0; slot < 8; ++slot) {
        if (!m->IsLightEnabled(slot))
            continue;
        if (seen == n)
            return int(slot);
        // Counts only enabled slots, since the lights need not occupy neighbouring ones.
        ++seen;
    }
    return -1;
}

// Moves the used maps on and writes those that changed, then updates the parameters for the given
// light. Called for each pass and once while a technique is selected.
void MaterialEffect::UpdateMaps(int lightIndex)
{
    for (int i = 0; i < kMapSlotCount; ++i) {
        if (!entries[i].used)
            continue;
        entries[i].map->UpdateTransform();
        // The bindings are empty until a technique has been bound, so the size is checked before
        // indexing.
        if (size_t(i) < mapBindings.size())
            mapBindings[size_t(i)].Apply(*entries[i].map, false);
    }
    UpdateParameters(lightIndex);
}

// Prepares the device for one pass. Maps and parameters are written first, because the technique's
// pass reads its variables when it is applied.
void MaterialEffect::ApplyPass(int pass)
{
    // Reported once for the material, under the name of the object being drawn, which helps to
    // find where the material is used.
    if (!effectFound && reportMissing) {
        GeomObject* current = GeomObject::GetCurrentRenderObject();
        LogMessage(&g_Log, "%s\n",
            MissingEffectText("%s: FAILED to find suitable effect \"%s\" with maps:",
                current ? current->GetName() : std::string(), effectName, GetUsedSlotNames())
                .c_str());
        reportMissing = false;
    }
    if (!technique) {
        ApplyFixedFunctionPass();
        return;
    }
    // These are the coordinate sets that the text of the meta effect was run with. A difference
    // means the compiled variant no longer fits. The new index is stored, so one change raises the
    // flag once, and Material::ApplyPass answers it by marking the material dirty.
    for (auto& [id, index] : texCoordIndices) {
        const int now = int(entries[id].map->GetTexCoordIndex());
        if (now != index) {
            texCoordChanged = true;
            index = now;
        }
    }
    UpdateMaps(GetLightIndexForPass(pass));
    if (advancedLighting) {
        ApplyLightingPass(pass);
        return;
    }
    technique->ApplyPass(pass);
}

// Ambient passes come first, then all passes of one light before those of the next. With one
// ambient pass and two per light, pass 4 belongs to the second light ((4 - 1) / 2 = 1) and is the
// technique's pass 1 ((4 - 1) % 2 = 1).
void MaterialEffect::ApplyLightingPass(int pass)
{
    const int ambient = ambientTechnique.GetPassCount();
    if (pass < ambient) {
        ApplyAmbientPass(pass);
    } else {
        const int light = GetLightIndexForPass(pass);
        if (light < 0)
            LogMessage(&g_Log,
                "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                owner->GetName().c_str());
        else
            SetLightParameters(light);
        const int perLight = technique->GetPassCount();
        if (perLight > 0)
            technique->ApplyPass((pass - ambient) % perLight);
    }
    // Set after the pass is applied, so that they hold over anything the technique sets. Only the
    // first pass writes depth; the later ones draw the same triangles again and take a bias
    // against the depth it left.
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
    float bias = pass == 0 ? 0.0f : GetMultipassDepthBias();
    DWORD bits;
    // The render state takes a DWORD holding the bits of the float, so the bits are copied and the
    // value is not converted: 1.0f has to arrive as 0x3F800000, not as 1.
    std::memcpy(&bits, &bias, sizeof bits);
    m->SetRenderState(D3DRS_DEPTHBIAS, bits);
}

// Writes the maps into the ambient technique's variables and applies one of its passes. The writes
// are forced because these bindings are separate from those UpdateMaps serves. The diffuse slot is
// filled from the combined map if that has frames, otherwise from the plain one.
void MaterialEffect::ApplyAmbientPass(int pass)
{
    if (entries[MAP_DIFFUSE_ALPHA].map->GetFrameCount() > 0)
        ambientDiffuse.Apply(*entries[MAP_DIFFUSE_ALPHA].map, true);
    else if (entries[MAP_DIFFUSE].map->GetFrameCount() > 0)
        ambientDiffuse.Apply(*entries[MAP_DIFFUSE].map, true);
    if (entries[MAP_LIGHT].used)
        ambientLight.Apply(*entries[MAP_LIGHT].map, true);
    if (entries[MAP_ENVIRONMENT].used) {
        ambientEnvironment.Apply(*entries[MAP_ENVIRONMENT].map, true);
        if (entries[MAP_BUMP].used)
            ambientBump.Apply(*entries[MAP_BUMP].map, true);
        if (entries[MAP_ENV_ALPHA].used)
            ambientEnvAlpha.Apply(*entries[MAP_ENV_ALPHA].map, true);
    }
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    // The ambient colour reaches the pass as the texture factor. That is why, after the pass is
    // applied, stage 0 takes its second colour argument from the factor and the device's own
    // lighting is switched off.
    if (ambientTextureFactor)
        ambientTextureFactor->SetDWORD(m->GetRenderState(D3DRS_AMBIENT));
    ambientTechnique.ApplyPass(pass);
    m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Draws the interpolated diffuse colour and alpha alone. Stage 0 selects them without reading a
// texture, and disabling stage 1 ends the chain, so stages left set by an earlier material have no
// effect.
void MaterialEffect::ApplyFixedFunctionPass()
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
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

// Builds the material from its pack message. Maps are loaded in the order of the message, which
// matters for an alpha map. No effect is searched here: the dirty flag leaves that to the first
// use.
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
        // Metadata that does not parse costs the material only its properties, not the load: they
        // stay null and UpdateColorMix then does nothing.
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
        // Unknown names pass this test on purpose, to be logged by the default branch below.
        // Projection and specular maps have no case of their own and end there as well.
        if (id != MAP_UNKNOWN && id != MAP_PROJECTION && id != MAP_SPECULAR && !IsMapKindEnabled(id))
            continue;
        // For an unknown id entry 0 only serves as a valid reference: the default branch does not
        // touch it.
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
            // An environment map counts as used with a current texture even if it has no frames,
            // unlike the other kinds.
            entry.used = entry.map->GetFrameCount() >= 1 || entry.map->GetCurrentTexture() != nullptr;
            break;
        case MAP_ALPHA: {
            MaterialEffect::MapEntry& diffuse = effect.GetEntry(MAP_DIFFUSE);
            // The alpha map is combined with the diffuse map only if that one was loaded before it
            // and its address mode asks for it. An alpha map that comes first is loaded on its
            // own.
            if (diffuse.used && (diffuse.map->GetAddressModeBits() & 2)) {
                MaterialEffect::MapEntry& combined = effect.GetEntry(MAP_DIFFUSE_ALPHA);
                combined.map->LoadWithDiffuse(map, images, scene, diffuse.map);
                // The combined map takes over the "Diffuse" slot name, so the plain entry is
                // retired to keep the name from being used twice.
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

// Copies a material under a new name. The static bindings are deliberately not in the list: they
// hold pointers into the source's variables and are made anew when the copy is compiled.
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
    // Must come before ChooseEffect, which logs under the owner's name and would otherwise still
    // refer to the source.
    effect.SetOwner(this);
    effect.ChooseEffect();
    name = newName;
    dirty = true;
    // The copied bindings point into the source's technique: the copy binds
    // its own at its first pass.
    for (auto& entry : intVariables) {
        entry.second.variable.reset();
        entry.second.lookedUp = false;
    }
}

Material::~Material() = default;

void Material::SetDumpCompiledMetaEffects(bool dump)
{
    g_DumpCompiledMetaEffects = dump;
}

// Only records the pattern. The search runs at the next UpdateEffect, so several changes in a row
// cost one search.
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

// A plain value is kept and written into the technique by ApplyIntVariables at the next pass. A
// static value that changes needs another compiled variant, so it marks the material dirty;
// setting the same value again costs nothing.
void Material::SetIntVariable(const std::string& variable, int value)
{
    IntVariable& entry = intVariables[variable];
    const int old = entry.value;
    entry.value = value;
    if (entry.isStatic && old != value) {
        dirty = true;
        // A static value selects the compiled variant; it must never be
        // written into a technique's variable.
        if (!entry.variable)
            entry.variable = std::make_shared<EffectVariable>(variable.c_str(), "");
    }
}

void Material::ApplyIntVariables()
{
    // A value is written into the technique's variable of its name; a name
    // the technique does not hold is not given a variable (which no pass
    // would read): a meta effect's material binds up to 64 names, and the
    // variables made for them were each material's 40 KB more than its
    // copy was charged.
    for (auto& [variableName, entry] : intVariables) {
        if (!entry.variable && !entry.lookedUp) {
            // Material::ApplyPass has updated the material before this loop, so the call returns
            // at once. Keep that order: an update can add to or clear intVariables, which is being
            // iterated here.
            UpdateEffect();
            if (effect.IsValid() && effect.GetTechnique()) {
                entry.variable = effect.GetTechnique()->LookUpVariable(variableName);
                // Asked once: a name the technique does not hold is not
                // looked for again at every pass.
                entry.lookedUp = true;
            }
        }
        if (!entry.variable)
            continue;
        // A variable that already holds another type, such as a vector, is left alone, so an equal
        // name cannot turn it into a number.
        if (entry.variable->GetType() == TVUndefined || entry.variable->GetType() == TVDWORD)
            entry.variable->SetDWORD(DWORD(entry.value));
    }
}

// Brings a dirty material up to date. The order is fixed: the colour mix may choose a different
// effect, compiling needs the final choice, and the technique is selected from the compiled
// result.
void Material::UpdateEffect()
{
    if (!dirty)
        return;
    CDeviceStateManager::GetInstance();
    effect.ChooseEffect();
    UpdateColorMix();
    CompileStaticVariables();
    effect.SelectTechnique();
    // Cleared last, because SetIntVariable, called on the way from UpdateColorMix, can raise it
    // again for values this update already takes in.
    dirty = false;
}

namespace {

// The heap a string keeps beside itself.
size_t StringHeapBytes(const std::string& text)
{
    // Short text is taken to fit inside the string object. With a 32-byte string and 8-byte
    // pointers, a name of 15 characters counts as 0 and one of 20 as 20 + 1 + 16 = 37.
    return text.size() < sizeof(std::string) / 2 ? 0 : text.size() + 1 + 2 * sizeof(void*);
}

// A name among the int variables and among the static bindings: a map node
// each (its links and colour, and the heap's header), with the name.
size_t IntVariableBytes(const std::string& name)
{
    return sizeof(std::map<std::string, Material::IntVariable>::value_type) + 6 * sizeof(void*)
        + StringHeapBytes(name);
}

size_t StaticBindingBytes(const std::string& name)
{
    return sizeof(StaticVariableMap::value_type) + 6 * sizeof(void*) + StringHeapBytes(name);
}

// The values a material's bindings give its meta effect's text.
EffectManager::StaticValues ValuesOf(const StaticVariableMap& bindings)
{
    // Follows the pointers and copies the integers, so the result stays fixed as a key while the
    // bound variables go on changing. Bindings without a target are left out.
    EffectManager::StaticValues values;
    for (const auto& [variableName, target] : bindings)
        if (target)
            values[variableName] = *target;
    return values;
}

// Writes a compiled meta text to "CompiledMetaEffects\<effect name>.xml" in
// the working folder. The name comes from the effect file: characters that
// a file name cannot hold, separators among them, become '_'.
void DumpCompiledMetaEffect(const std::string& effectName, const std::string& text)
{
    // A name such as "a/b:c" becomes "a_b_c". A zero character is replaced as well, since strchr
    // also matches the end of its list.
    std::string fileName = effectName.empty() ? std::string("_") : effectName;
    for (char& c : fileName)
        if (std::strchr("\\/:*?\"<>|", c) || static_cast<unsigned char>(c) < 32)
            c = '_';
    // Fails harmlessly when the folder exists already. If it could not be made, opening the file
    // fails and is logged.
    CreateDirectoryA("CompiledMetaEffects", nullptr);
    FILE* file = nullptr;
    if (fopen_s(&file, ("CompiledMetaEffects\\" + fileName + ".xml").c_str(), "wb") != 0 || !file) {
        LogMessage(&g_Log, "ERROR: the compiled meta effect %s could not be written\n", effectName.c_str());
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

} // namespace

// Counts everything bound now. A name that is both a variable and a static binding is stored twice
// and so counted twice.
size_t Material::BindingBytes() const
{
    size_t bytes = 0;
    for (const auto& [variableName, entry] : intVariables)
        bytes += IntVariableBytes(variableName);
    for (const auto& [variableName, target] : staticBindings)
        bytes += StaticBindingBytes(variableName);
    return bytes;
}

// Finds which variables the meta text reads and compiles the variant for their values. Each run
// reports names; new ones are bound to an integer and the text runs again, since a value may lead
// it to read others. This ends when a run brings nothing new or a bound is reached. The variant is
// then taken from the manager if another material has compiled it, or compiled and shared.
void Material::CompileStaticVariables()
{
    Effect& own = effect.GetOwnEffect();
    // A material without room for its copy keeps its values for when it
    // has room again.
    if (effect.IsCopyRefused())
        return;
    // A plain effect has no text to read the values, so the variables, the bindings and their
    // charge are all dropped.
    if (!own.IsMetaEffect()) {
        intVariables.clear();
        staticBindings.clear();
        effect.ChargeBindings(0);
        return;
    }
    // The effect was chosen anew, so its names have to be learned again. The values in
    // intVariables are kept: a name the new text also reads gets the value set before.
    if (effect.TakeStaticsReset()) {
        staticBindings.clear();
        for (auto& entry : intVariables)
            entry.second.isStatic = false;
    }
    CLuaMetaText& text = own.GetMetaText();
    const std::string& fileName = own.GetFileName();
    EffectManager* manager = nullptr;
    if (!text.IsUpdated()) {
        own.ResetCompiled();
        manager = EffectManager::GetInstance(GetMainStorage());
        // A run's result is kept only for a variant not compiled before: the
        // names a run reads are what the materials of the same values learn
        // from the manager instead, once one of them has run its text to
        // settled values (a pack of thousands of materials otherwise spends
        // the instruction totals the show's own effects run within).
        // A material binds at most a few names (the shipped texts read none,
        // a real one a handful): each is held by the material, its bindings
        // and its compiled variant's key, and a text reading 256 new names
        // of 256 characters a run made each material hold 7.8 MB (120 of
        // them 940 MB). Past the bound the text is compiled with the values
        // bound so far, which settles as any run does, so that the names
        // are remembered as well and looking them up costs little.
        constexpr size_t kMostStaticNames = 64;
        constexpr size_t kMostStaticNameBytes = 4096;
        size_t nameBytes = 0;
        for (const auto& [variableName, target] : staticBindings)
            nameBytes += variableName.size();
        // Remembered names are stored under the file name, so an effect without one always runs
        // its text.
        bool remember = !fileName.empty() && !g_DumpCompiledMetaEffects;
        std::vector<std::pair<EffectManager::StaticValues, std::set<std::string>>> runs;
        bool whole = true;
        bool settled = false;
        // A text that reads a new name on every run would go on for ever: a
        // real effect settles within a few rounds, and the rounds share one
        // update's instructions.
        constexpr int kMaxStaticRounds = 32;
        long long budget = MetaTextUpdateInstructionLimit;
        for (int round = 0;; ++round) {
            if (round == kMaxStaticRounds) {
                LogMessage(&g_Log,
                    "ERROR: meta effect %s still reads new variables after %d runs: it is compiled with the "
                    "values it read so far\n",
                    own.GetName().c_str(), kMaxStaticRounds);
                break;
            }
            if (budget <= 0) {
                LogMessage(&g_Log,
                    "ERROR: meta effect %s runs more than %lld instructions in its %d runs for one material: it is "
                    "compiled with the values it read so far\n",
                    own.GetName().c_str(), MetaTextUpdateInstructionLimit, round);
                break;
            }
            remember = remember && staticBindings.size() <= kMostStaticNames;
            const EffectManager::StaticValues known
                = remember ? ValuesOf(staticBindings) : EffectManager::StaticValues();
            std::set<std::string> names;
            // Another material with the same values has already run this text, so its names are
            // taken and the run is saved.
            if (const std::set<std::string>* read = remember ? manager->FindNamesRead(fileName, known) : nullptr) {
                names = *read;
            } else {
                SetLuaTextName(fileName);
                names = text.Update(staticBindings, &budget);
                // A single run that was cut short may have missed names, so it keeps the whole
                // series from being remembered.
                whole = whole && text.RanWhole();
                if (remember)
                    runs.emplace_back(known, names);
            }
            if (names.empty()) {
                settled = true;
                break;
            }
            bool added = false;
            bool full = false;
            bool noRoom = false;
            for (const std::string& variableName : names) {
                if (staticBindings.count(variableName))
                    continue;
                // The smaller of the two keeps the unsigned subtraction from wrapping. With 4090
                // bytes of names held, one of 6 characters still fits in the 4096 and one of 7
                // does not.
                if (staticBindings.size() >= kMostStaticNames
                    || variableName.size() > kMostStaticNameBytes - std::min(kMostStaticNameBytes, nameBytes)) {
                    full = true;
                    break;
                }
                // The names a material binds are charged with the copies
                // of the effects: 64 names of 64 characters are 23 KB a
                // material, held by thousands of them.
                const size_t more = StaticBindingBytes(variableName)
                    + (intVariables.count(variableName) ? 0 : IntVariableBytes(variableName));
                // The sum is the material's whole amount with the new name included, because
                // ChargeBindings replaces the earlier charge and does not add to it.
                if (!effect.ChargeBindings(BindingBytes() + more)) {
                    noRoom = true;
                    break;
                }
                nameBytes += variableName.size();
                IntVariable& entry = intVariables[variableName];
                entry.isStatic = true;
                // Points into a map node, which stays in place as other names are added, so the
                // binding holds for as long as the entry exists.
                int* target = &entry.value;
                for (int i = 0; i < kMapSlotCount; ++i) {
                    const MaterialEffect::MapEntry& e = effect.GetEntry(i);
                    // A name made of a used slot and "TexCoordIndex" takes its value from the map,
                    // not from the variable of that name. With a bump map on coordinate set 1,
                    // "BumpTexCoordIndex" is bound to 1, and the stored index is what
                    // MaterialEffect::ApplyPass watches for changes.
                    if (e.used && variableName == e.slotName + "TexCoordIndex") {
                        int& stored = effect.GetTexCoordIndices()[i];
                        stored = int(e.map->GetTexCoordIndex());
                        target = &stored;
                    }
                }
                staticBindings[variableName] = target;
                added = true;
            }
            if (noRoom) {
                if (g_BindingsRefused.insert(fileName).second)
                    LogMessage(&g_Log,
                        "ERROR: the materials' copies of their effects would hold more than %zu bytes with another "
                        "name that meta effect %s (%s) reads: material %s is compiled with the values it read so "
                        "far, as are further materials while the copies hold that much\n",
                        MaterialEffect::MaxEffectCopyBytes, own.GetName().c_str(),
                        fileName.empty() ? "an effect without a file" : fileName.c_str(), name.c_str());
                settled = true;
                break;
            }
            if (full) {
                if (text.TakeFirstReportOfManyNames())
                    LogMessage(&g_Log,
                        "ERROR: meta effect %s (%s) reads more than %zu variables or %zu bytes of their names for "
                        "one material: its materials are compiled with the values they read so far\n",
                        own.GetName().c_str(), fileName.c_str(), kMostStaticNames, kMostStaticNameBytes);
                settled = true;
                break;
            }
            // Every name read was bound already, so another run with the same values would read
            // nothing new.
            if (!added) {
                settled = true;
                break;
            }
        }
        // Stored only once the series has ended by itself or at the bounds on names: after the
        // limit on rounds or on instructions settled is still false.
        if (remember && settled && whole)
            for (const auto& [known, names] : runs)
                manager->AddNamesRead(fileName, known, names);
        if (g_DumpCompiledMetaEffects)
            DumpCompiledMetaEffect(own.GetName(), text.GetResult());
    }
    // The text was not run again and the earlier compile still stands, so there is nothing to
    // replace.
    if (own.IsCompiled())
        return;
    if (!manager)
        manager = EffectManager::GetInstance(GetMainStorage());
    const EffectManager::StaticValues values = ValuesOf(staticBindings);
    // Every material and every variant holds a compiled copy: the text it was
    // compiled from (megabytes at most) is made again when it is updated.
    if (Effect* cached = manager->FindCompiledEffect(fileName, values)) {
        // On refusal HoldOwnEffect has emptied the material's copy, and SelectTechnique draws
        // without it.
        if (effect.HoldOwnEffect(*cached)) {
            own = *cached;
            // The copy keeps the room of the text it replaced.
            own.GetMetaText().DropResult();
        }
    } else {
        if (!text.IsUpdated()) {
            // The names came from the manager, and the variant is not kept.
            long long budget = MetaTextUpdateInstructionLimit;
            SetLuaTextName(fileName);
            text.Update(staticBindings, &budget);
        }
        own.CompileMetaEffect();
        own.GetMetaText().DropResult();
        // Given to the manager before the charge is tried, because HoldOwnEffect empties own when
        // there is no room and nothing would be left to share.
        manager->AddCompiledEffect(own.GetFileName(), values, own);
        effect.HoldOwnEffect(own);
    }
    effect.Invalidate();
}

bool Material::SetTechnique(const std::string& techniqueName)
{
    return effect.SetTechnique(techniqueName);
}

// Called with an effect that was read again. The material reacts only if it is the effect it chose
// or its ambient one, compared by name. The variables looked up earlier belong to the replaced
// technique, so they are dropped and found again at a later pass.
void Material::OnEffectUpdated(std::weak_ptr<Effect> updated)
{
    // Held for the length of the call; if the effect is already gone there is nothing to do.
    std::shared_ptr<Effect> reloaded = updated.lock();
    if (!reloaded)
        return;
    const std::string reloadedName = reloaded->GetName();
    const Effect* ambient = effect.GetAmbientEffect();
    if (reloadedName != effect.GetChosenEffectName() && !(ambient && ambient->GetName() == reloadedName))
        return;
    dirty = true;
    for (auto& entry : intVariables) {
        entry.second.variable.reset();
        entry.second.lookedUp = false;
    }
}

// Turns the metadata's mix mode and index into the two static variables of a mixing effect. It
// switches the material to such an effect unless the chosen one's name already contains
// "MatDiffMix".
void Material::UpdateColorMix()
{
    if (!properties || !properties->is_object() || !properties->contains("diffuseMixMode"))
        return;
    try {
        const std::string modeText = properties->at("diffuseMixMode").get<std::string>();
        if (effect.GetChosenEffectName().find("MatDiffMix") == std::string::npos) {
            effect.SetEffectName("MatDiffMix.*");
            // Searched at once, because UpdateEffect has already made its choice and goes straight
            // on to compile what is chosen here.
            effect.ChooseEffect();
        }
        // Marked static before the values are set, so that SetIntVariable treats a change as a
        // choice of variant and does not leave it to be written into the technique.
        intVariables["MatDiffMixType"].isStatic = true;
        intVariables["MatDiffMixIndex"].isStatic = true;
        static const std::map<std::string, int> kModes
            = { { "MULTIPLY", 1 }, { "OVERLAY", 2 }, { "ADD", 3 }, { "COLOR", 4 }, { "SCREEN", 5 } };
        // An unknown mode is logged and falls back to 1, the same as MULTIPLY.
        int mode = 1;
        auto it = kModes.find(modeText);
        if (it != kModes.end())
            mode = it->second;
        else
            LogMessage(&g_Log, "Error: Unknown color mix mode: %s in material %s.\n", modeText.c_str(), name.c_str());
        SetIntVariable("MatDiffMixType", mode);
        int index = 0;
        if (properties->contains("diffuseMixIndex")) {
            // A boolean gives 0 or 1, a fraction is cut toward zero (2.9 becomes 2, -2.9 becomes
            // -2), and integers past the int range are held at its ends, so 3000000000 becomes
            // 2147483647. Anything else is logged and leaves 0.
            const nlohmann::json& v = properties->at("diffuseMixIndex");
            if (v.is_boolean())
                index = v.get<bool>() ? 1 : 0;
            else if (v.is_number_float()) {
                // Saturated: the conversion of a value past the int range is undefined.
                const double d = std::trunc(v.get<double>());
                if (std::isnan(d))
                    index = 0;
                else if (d <= double(std::numeric_limits<int>::min()))
                    index = std::numeric_limits<int>::min();
                else if (d >= double(std::numeric_limits<int>::max()))
                    index = std::numeric_limits<int>::max();
                else
                    index = int(d);
            } else if (v.is_number_unsigned())
                index = int(std::min<uint64_t>(v.get<uint64_t>(), uint64_t(std::numeric_limits<int>::max())));
            else if (v.is_number())
                index = int(std::clamp<int64_t>(v.get<int64_t>(), std::numeric_limits<int>::min(),
                    std::numeric_limits<int>::max()));
            else
                LogMessage(&g_Log, "Error: diffuseMixIndex of material %s is not a number.\n", name.c_str());
        }
        SetIntVariable("MatDiffMixIndex", index);
    } catch (const nlohmann::json::exception& e) {
        LogMessage(&g_Log, "Error: bad diffuseMixMode in material %s: %s\n", name.c_str(), e.what());
    }
}

// Returns null both for an invalid effect and for a material drawn with the fixed-function pass,
// so null alone does not mean that nothing is drawn.
Technique* Material::GetTechnique()
{
    UpdateEffect();
    return effect.IsValid() ? effect.GetTechnique() : nullptr;
}

// For a valid material without advanced lighting this is an empty technique, not null.
Technique* Material::GetAmbientTechnique()
{
    UpdateEffect();
    return effect.IsValid() ? &effect.GetAmbientTechnique() : nullptr;
}

bool Material::IsAdvancedLighting()
{
    // Answers for the technique selected last and does not update a dirty material, as
    // RequiresTangents also does not. Call GetTechnique or GetPassCount first when the answer must
    // be current.
    return effect.IsAdvancedLighting();
}

bool Material::RequiresTangents()
{
    const Technique* t = effect.GetTechnique();
    return t && t->UsesTangents();
}

bool Material::HasAlphaMap() const
{
    return IsMapUsed(MAP_ALPHA) || IsMapUsed(MAP_DIFFUSE_ALPHA);
}

int Material::GetPassCount()
{
    UpdateEffect();
    // No passes means that a caller looping over them draws nothing for an invalid effect.
    if (!effect.IsValid())
        return 0;
    return effect.GetPassCount();
}

// Bit i stands for map id i: diffuse (0) and bump (3) together give 1 + 8 = 9.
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
    // The effect is searched by the used slots, so a real change needs a new choice, while
    // repeating the same value must not cause one.
    if (e.used != used) {
        e.used = used;
        dirty = true;
    }
}

void Material::SetMapFrameRate(unsigned framesPerSecond, int id)
{
    GetMap(id)->SetFrameRate(float(framesPerSecond));
}

// Sets up one pass of the material, updating it first. The int variables are written before the
// effect's pass, which reads them. Returns E_FAIL and sets nothing when no valid effect could be
// selected.
HRESULT Material::ApplyPass(IDirect3DDevice9* device, int pass)
{
    UpdateEffect();
    if (!effect.IsValid())
        return E_FAIL;
    // Without a device only the material colours are skipped; the rest goes through the state
    // manager.
    if (device)
        device->SetMaterial(&colors);
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->SetRenderState(D3DRS_ALPHAREF, DWORD(alphaRef));
    m->SetRenderState(D3DRS_CULLMODE, twoSided ? D3DCULL_NONE : D3DCULL_CCW);
    ApplyIntVariables();
    effect.ApplyPass(pass);
    // This pass was still drawn with the old variant. Clearing the text's result and marking the
    // material dirty makes the next use run and compile it for the new coordinate sets.
    if (effect.TakeTexCoordChanged()) {
        effect.GetOwnEffect().GetMetaText().ClearResult();
        dirty = true;
    }
    return S_OK;
}

void Material::PrintMaps() const
{
    LogMessage(&g_Log, "Material: %s\n", name.c_str());
    // The set puts the names in alphabetical order, not in slot order.
    std::set<std::string> used;
    for (int i = 0; i < kMapSlotCount; ++i)
        if (IsMapUsed(i))
            used.insert(kMapIdNames[i]);
    std::string text;
    for (const std::string& n : used)
        text += (text.empty() ? "" : ", ") + n;
    LogMessage(&g_Log, "Maps: %s\n", text.c_str());
}

// Read while a material is built from its pack, so materials that already exist keep the maps they
// loaded.
void Material::SetMapKindEnabled(int id, bool enabled)
{
    g_MapKindEnabled[id] = enabled;
}

bool Material::IsMapKindEnabled(int id)
{
    auto it = g_MapKindEnabled.find(id);
    return it == g_MapKindEnabled.end() || it->second;
}

// ---- tuning bindings ----

void SetTechniqueVariableComponent(Technique* technique, const std::string& name, int component, float value)
{
    // Whether the variable is used is asked before it is fetched, so a tuning value for a name the
    // technique does not use is ignored.
    if (!technique || component < 0 || component > 3 || !technique->IsVariableUsed(name))
        return;
    const EffectVariablePtr& variable = technique->GetVariable(name);
    if (!variable || (variable->GetType() != TVUndefined && variable->GetType() != TVVector))
        return;
    // The current vector is copied so that the other three components are written back unchanged:
    // setting component 2 of (1, 2, 3, 4) to 9 gives (1, 2, 9, 4).
    D3DXVECTOR4 v = *variable->GetVector();
    float* c[4] = { &v.x, &v.y, &v.z, &v.w };
    *c[component] = value;
    variable->SetVector(v.x, v.y, v.z, v.w);
}

void SetMaterialVariableComponent(Material* material, const std::string& name, int component, float value)
{
    if (!material)
        return;
    // A dirty material would replace its technique at the next pass and lose the value, so it is
    // updated before the write.
    material->UpdateEffect();
    SetTechniqueVariableComponent(material->GetTechnique(), name, component, value);
}

void Technique::BindTuningValues(Material* material, TuningControl* tuning, const std::string& prefix)
{
    if (!tuning)
        return;
    // The handlers may outlive the material. They hold only this weak token and a plain pointer,
    // and use the pointer after finding the token alive. Without a material the token is empty and
    // counts as expired, so the handlers do nothing.
    const std::weak_ptr<int> token = material ? material->GetTuningToken() : std::weak_ptr<int>();
    for (const auto& [variableName, entry] : m_Variables)
        for (int i = 0; i < 4; ++i) {
            if (entry.componentNames[i].empty())
                continue;
            // The variable's name is copied into the handler and looked up at each change, so the
            // handler still works after the material has selected another technique.
            tuning->AddChangeHandler(
                prefix + entry.componentNames[i], [material, token, name = variableName, i](float v) {
                    if (!token.expired())
                        SetMaterialVariableComponent(material, name, i, v);
                });
        }
}

// These handlers write into this very technique object, where the overload with a material finds
// that material's current technique each time. The token guards against the technique being gone.
void Technique::BindTuningValues(TuningControl* tuning, const std::string& prefix)
{
    if (!tuning)
        return;
    const std::weak_ptr<int> token = m_TuningToken;
    for (const auto& [variableName, entry] : m_Variables)
        for (int i = 0; i < 4; ++i) {
            if (entry.componentNames[i].empty())
                continue;
            tuning->AddChangeHandler(prefix + entry.componentNames[i], [this, token, name = variableName, i](float v) {
                if (!token.expired())
                    SetTechniqueVariableComponent(this, name, i, v);
            });
        }
}

void Material::BindTuningValues(TuningControl* tuning, const std::string& prefix)
{
    // Updated first, so that the component names come from the technique the material will draw
    // with. Nothing is bound for a material without one.
    UpdateEffect();
    if (Technique* t = effect.IsValid() ? effect.GetTechnique() : nullptr)
        t->BindTuningValues(this, tuning, prefix);
}

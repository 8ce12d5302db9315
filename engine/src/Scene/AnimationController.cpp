/*
 * Keeps a table of named frame ranges, each tied to a scene object, and plays them by name. The
 * Add methods file entries; Start and StartBlended look one up, turn its frames into milliseconds
 * and pass the range to the object, which holds the playing state that later queries read back.
 * Skeletal entries also put a skinning modifier on a second object, shared between controllers
 * through a map of weak pointers. The overloads taking a lua_State pop their arguments, last one
 * first, and then call the plain methods. Skinned objects must still exist when the last
 * controller using them is destroyed.
 */
#include <Engine/AnimationController.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/SkeletalAnimation.h>

extern "C" {
#include <lua.h>
}

#include <unordered_map>

namespace {

struct MillisecondRange {
    uint32_t start, end;
};

// The object's own frame length, in seconds, sets the scale: at 0.04 s a frame, frames 30 to 75
// become 1200 to 3000 ms. The range is worked out anew at each start and not stored in the entry.
MillisecondRange RangeOf(const AnimationController::AnimationEntry& entry)
{
    // A script's frame numbers times the pack's frame length may lie past the
    // int range (or be no number): clamped, as every script number is.
    const double d = entry.object->GetFrameDuration();
    return { uint32_t(LuaNumberToInt(float(float(entry.startFrame) * d * 1000.0))),
        uint32_t(LuaNumberToInt(float(float(entry.endFrame) * d * 1000.0))) };
}

// The skinning of each object, shared by every controller that animates it
// (scripts give each unit a controller and may name any object): another
// would skin the same vertices again, from records of its own.
std::unordered_map<const GeomObject*, std::weak_ptr<SkeletalAnimationModifierSSE>>& Skinnings()
{
    // Weak pointers keep the map from counting as an owner, so the use_count test in the
    // destructor sees only the controllers' own references.
    static std::unordered_map<const GeomObject*, std::weak_ptr<SkeletalAnimationModifierSSE>> skinnings;
    return skinnings;
}

// Compares addresses only. AddSkeletalAnimation uses it because a live modifier found in the map
// proves nothing about the object: the key is a bare address, and the modifier may no longer be
// attached there.
bool Carries(const Object* object, const ObjectModifier* modifier)
{
    for (int i = 0; i < object->GetModifierCount(); ++i)
        if (object->GetModifier(i) == modifier)
            return true;
    return false;
}

// A mesh slot may be null and is then skipped. Culling goes off when an object gets its skinning
// and comes back on when the last controller lets go of it.
void SetMeshCulling(GeomObject* object, bool on)
{
    for (size_t m = 0; m < object->GetMeshCount(); ++m)
        if (Mesh* mesh = object->GetMesh(m))
            mesh->SetCullingEnabled(on);
}

// The Lua entry points read their arguments from the top of the stack down,
// each only while one is left: past the last, index -1 would reach below the
// calling function's frame (and a string conversion would overwrite it).
int IsBoolean(lua_State* L, int index)
{
    // lua_isboolean is a macro and has no address, so TopIs needs this real function to point at.
    return lua_isboolean(L, index);
}

bool TopIs(lua_State* L, int (*check)(lua_State*, int))
{
    // The depth test must come first, as it guards the read at index -1. Lua's own checks are
    // loose: lua_isstring also accepts a number, and lua_isnumber a string that reads as one.
    return lua_gettop(L) >= 1 && check(L, -1);
}

// Takes the string on top of the stack off it.
std::string PopString(lua_State* L)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    // The copy has to be made before the pop, since Lua owns the text and may free it once the
    // value is off the stack. Passing the length keeps zero bytes inside the string; a value with
    // no text gives an empty string.
    std::string value = text ? std::string(text, length) : std::string();
    lua_pop(L, 1);
    return value;
}

double PopNumber(lua_State* L)
{
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

bool PopBoolean(lua_State* L)
{
    bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

// Only logs a mismatch and leaves the stack as it is. The expected depth is taken on entry, less
// the number of arguments the function is to pop.
void CheckStack(lua_State* L, int expected, const char* function)
{
    int actual = lua_gettop(L);
    if (actual != expected) {
        LogMessage(&g_Log, "ERROR: Function AnimationController:%s stack size error. \n", function);
        LogMessage(&g_Log, "       Stack size before %d after %d\n", expected, actual);
    }
}

} // namespace

AnimationController::AnimationController()
    : clock(1.0f, 0.0f, GetGlobalTimer())
{
}

AnimationController::~AnimationController()
{
    // The map's keys are views into the names held by the entries, so it is emptied before they
    // are freed. The same order is kept for the skeletal pair below.
    firstByName.clear();
    entries.clear();
    for (auto& skeletal : skeletalEntries) {
        if (skeletal->modifier.use_count() > 1)
            continue; // another controller still skins the object
        auto shared = Skinnings().find(skeletal->object);
        // The slot is erased only while it still refers to this modifier; it may have been given a
        // newer one for the same address.
        if (shared != Skinnings().end() && shared->second.lock() == skeletal->modifier)
            Skinnings().erase(shared);
        // The object was handed a bare pointer, so the modifier must be detached before clearing
        // skeletalEntries drops the last reference and frees it.
        skeletal->object->RemoveModifier(skeletal->modifier.get());
        SetMeshCulling(skeletal->object, true);
    }
    skeletalByName.clear();
    skeletalEntries.clear();
}

void AnimationController::AddMatrixAnimation(
    const std::string& name, Object* object, int32_t startFrame, int32_t endFrame)
{
    AddEntry(std::make_unique<AnimationEntry>(
        AnimationEntry { name, object, startFrame, endFrame, 1.0f, ANIMATION_MATRIX }));
}

// The object must really be a GeomObject: the mesh kind makes later calls cast it to one without a
// check.
void AnimationController::AddMeshAnimation(
    const std::string& name, Object* object, int32_t startFrame, int32_t endFrame)
{
    AddEntry(
        std::make_unique<AnimationEntry>(AnimationEntry { name, object, startFrame, endFrame, 1.0f, ANIMATION_MESH }));
}

// Works in two steps. The skinned object is prepared once per name in this controller, then an
// entry is filed on the skeleton object, which is the one that gets started and timed. Further
// animations for the same skinned name skip straight to the second step. If the skinned object is
// not found nothing is added; if only the skeleton is missing, the skinning stays in place without
// an entry.
void AnimationController::AddSkeletalAnimation(const std::string& name, int32_t startFrame, int32_t endFrame,
    Scene* scene, const std::string& skeletonObjectName, const std::string& skinnedObjectName)
{
    if (!skeletalByName.count(std::string_view(skinnedObjectName))) {
        GeomObject* skinned = scene ? scene->FindGeomObject(skinnedObjectName) : nullptr;
        if (!skinned) {
            LogMessage(
                &g_Log, "Error while adding animation no GeomObject with name \"%s\"\n", skinnedObjectName.c_str());
            return;
        }
        auto entry = std::make_unique<SkeletalEntry>();
        entry->name = skinnedObjectName;
        entry->object = skinned;
        // For an object not seen before, the index operator creates an empty slot, whose lock
        // gives null and leads to a new modifier. The reference lets the new one be stored without
        // a second lookup.
        std::weak_ptr<SkeletalAnimationModifierSSE>& shared = Skinnings()[skinned];
        entry->modifier = shared.lock();
        // Reuse needs both a living modifier and one still attached to this object; otherwise a
        // fresh one is made, attached and published for other controllers.
        if (!entry->modifier || !Carries(skinned, entry->modifier.get())) {
            entry->modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene);
            skinned->AddModifier(entry->modifier.get());
            shared = entry->modifier;
        }
        skinned->SetVisible(true, false);
        for (Object* child : skinned->GetChildren())
            if (child->GetType() == OBJECT_TYPE_GEOMETRY)
                static_cast<GeomObject*>(child)->SetVisible(true, true);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // The object's own local placement is dropped for the identity, and Update is called only
        // after that change.
        skinned->SetLocalMatrix(identity);
        if (skinned->IsStatic())
            skinned->MakeDynamic();
        skinned->Update();
        SetMeshCulling(skinned, false);
        // The key views the name inside the heap-allocated entry, which stays put when the pointer
        // moves into the vector. This line must precede the move, after which entry is null.
        skeletalByName.emplace(std::string_view(entry->name), entry.get());
        skeletalEntries.push_back(std::move(entry));
    }
    Object* skeleton = scene ? scene->FindObject(skeletonObjectName, OBJECT_TYPE_PLAIN) : nullptr;
    if (!skeleton) {
        LogMessage(&g_Log, "Error while adding animation no object with name \"%s\"\n", skeletonObjectName.c_str());
        return;
    }
    AddEntry(std::make_unique<AnimationEntry>(
        AnimationEntry { name, skeleton, startFrame, endFrame, 1.0f, ANIMATION_SKELETAL }));
}

// The first entry with a name wins. If "walk" is added twice, the second is kept in the list,
// where IsPlaying still asks about it, but lookups by name return the first.
void AnimationController::AddEntry(std::unique_ptr<AnimationEntry> entry)
{
    AnimationEntry* added = entry.get();
    entries.push_back(std::move(entry));
    firstByName.try_emplace(std::string_view(added->name), added);
}

// Returns null for an unknown name, which callers must test. The pointer stays good while the
// controller lives, because entries are allocated singly and are not removed before the
// destructor.
AnimationController::AnimationEntry* AnimationController::FindAnimation(const std::string& name) const
{
    const auto found = firstByName.find(std::string_view(name));
    return found != firstByName.end() ? found->second : nullptr;
}

// Position is in seconds and is scaled to milliseconds like the range, so 1.5 becomes 1500. The
// entry becomes current, which the speed and progress methods depend on. False means only that the
// name is unknown; what the object does with the request is not checked.
bool AnimationController::Start(const std::string& name, float position, int32_t loops, bool recursive, bool rewind)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry) {
        LogMessage(&g_Log, "Error at function AnimationController::Start no animation with given name \"%s\".\n",
            name.c_str());
        return false;
    }
    current = entry;
    MillisecondRange range = RangeOf(*entry);
    float positionMs = position * 1000.0f;
    // The position of an animation set's next entry comes from its speed,
    // which a script may make infinite or no number: clamped as every script
    // number is, where its conversion to an integer would be undefined.
    if (entry->kind == ANIMATION_MESH)
        static_cast<GeomObject*>(entry->object)
            ->StartMeshAnimation(
                range.start, range.end, uint32_t(LuaNumberToInt(positionMs)), entry->speed, loops, rewind);
    else
        entry->object->StartAnimation(positionMs, range.start, range.end, entry->speed, loops, recursive, rewind);
    return true;
}

bool AnimationController::StartBlended(
    const std::string& name, float blend, int32_t loops, float position, bool recursive, bool rewind)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry) {
        LogMessage(&g_Log, "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
            name.c_str());
        return false;
    }
    current = entry;
    // Mesh animations have no blended start here, so they are refused and the caller gets false.
    if (entry->kind == ANIMATION_MESH) {
        LogMessage(&g_Log,
            "Error at function AnimationController::StartBlended impossible to start mesh animation with blending.\n");
        return false;
    }
    MillisecondRange range = RangeOf(*entry);
    entry->object->StartAnimationBlended(
        position * 1000.0f, range.start, range.end, entry->speed, blend, loops, recursive, rewind);
    return true;
}

// Chooses the blended start for a blend time other than exactly zero. On success the start time is
// written back into the caller's parameters; on failure they are left untouched.
bool AnimationController::Start(AnimationParameters& p)
{
    if (p.name.empty()) {
        LogMessage(&g_Log, "Error at function AnimationController::Start wrong animation parameters.\n");
        return false;
    }
    bool started = p.blendTime != 0.0f
        ? StartBlended(p.name, p.blendTime, p.loops, p.startPosition, p.recursive, p.rewind)
        : Start(p.name, p.startPosition, p.loops, p.recursive, p.rewind);
    if (!started)
        return false;
    p.startTime = GetTime();
    return true;
}

void AnimationController::Stop(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry) {
        LogMessage(
            &g_Log, "Error at function AnimationController::Stop no animation with given name \"%s\".\n", name.c_str());
        return;
    }
    // Stopping sets the object's speed to zero and leaves entry->speed alone, so the next start
    // uses the entry's earlier speed again.
    entry->object->SetAnimationSpeed(0.0f);
}

void AnimationController::SetAnimationSpeed(const std::string& name, float speed)
{
    // Zero is refused because GetEntryLength divides by the speed.
    if (speed <= 0.0f) {
        LogMessage(&g_Log,
            "Error at function AnimationController::SetAnimationSpeed animation speed must be positive number "
            "\"%s\".\n",
            name.c_str());
        return;
    }
    AnimationEntry* entry = FindAnimation(name);
    if (!entry) {
        LogMessage(&g_Log,
            "Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
            name.c_str());
        return;
    }
    SetEntrySpeed(entry, speed);
}

// The speed is always stored, but passed on to the object only if this entry is the current one
// and is playing. For other entries it takes effect at their next start.
void AnimationController::SetEntrySpeed(AnimationEntry* entry, float speed)
{
    entry->speed = speed;
    if (entry != current || !IsEntryPlaying(entry))
        return;
    if (entry->kind == ANIMATION_MESH)
        static_cast<GeomObject*>(entry->object)->SetMeshAnimationSpeed(speed);
    else
        entry->object->SetAnimationSpeed(speed);
}

// Length in seconds at the entry's speed: frames 10 to 60 at 0.04 s a frame and speed 2 give 50 *
// 0.04 / 2 = 1 second.
float AnimationController::GetEntryLength(const AnimationEntry* entry) const
{
    return float(entry->endFrame - entry->startFrame) * entry->object->GetFrameDuration() / entry->speed;
}

float AnimationController::GetAnimationLength(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry) {
        LogMessage(&g_Log, "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
            name.c_str());
        return 0.0f;
    }
    return GetEntryLength(entry);
}

// The question goes to the object and not to the entry, so two entries of the same kind on one
// object both count as playing when either runs.
bool AnimationController::IsEntryPlaying(const AnimationEntry* entry) const
{
    if (entry->kind == ANIMATION_MESH)
        return static_cast<const GeomObject*>(entry->object)->IsMeshAnimationPlaying();
    return entry->object->IsAnimationStarted(false);
}

bool AnimationController::IsAnimationStarted(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry) {
        LogMessage(&g_Log,
            "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown animation "
            "\"%s\".\n",
            name.c_str());
        return false;
    }
    // Until this controller has started something the answer is false, even if the object is being
    // moved by other means.
    return current && IsEntryPlaying(entry);
}

bool AnimationController::IsPlaying() const
{
    if (!current)
        return false;
    for (const auto& entry : entries)
        if (IsEntryPlaying(entry.get()))
            return true;
    return false;
}

// Zero stands both for an animation at its beginning and for one that is not playing;
// IsEntryPlaying tells them apart.
float AnimationController::GetEntryProgress(const AnimationEntry* entry) const
{
    if (!current || !IsEntryPlaying(entry))
        return 0.0f;
    if (entry->kind == ANIMATION_MESH)
        return static_cast<GeomObject*>(entry->object)->GetMeshAnimationProgress();
    return entry->object->GetAnimationProgress();
}

// Unlike the other lookups by name, an unknown one gives zero without a log line.
float AnimationController::GetAnimationProgress(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    return entry ? GetEntryProgress(entry) : 0.0f;
}

// The modifiers are shared, so this also switches skinning for other controllers that animate the
// same objects.
void AnimationController::SetSkinningEnabled(bool on)
{
    for (auto& skeletal : skeletalEntries)
        skeletal->modifier->SetEnabled(on);
}

float AnimationController::GetTime()
{
    return float(clock.GetTime());
}

void AnimationController::AddAnimation(lua_State* L, Object* object)
{
    // Three arguments are consumed: name, start frame and end frame, pushed in that order and so
    // popped in reverse. A bad one ends the call early, with those already popped gone and the
    // rest still on the stack.
    int expected = lua_gettop(L) - 3;
    static const char* bad = "Units Error: bad parameters at function AnimationController::AddAnimation\n";
    if (!TopIs(L, lua_isnumber)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    int32_t endFrame = LuaNumberToInt(PopNumber(L));
    if (!TopIs(L, lua_isnumber)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    int32_t startFrame = LuaNumberToInt(PopNumber(L));
    if (!TopIs(L, lua_isstring)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    std::string name = PopString(L);
    AddMatrixAnimation(name, object, startFrame, endFrame);
    CheckStack(L, expected, "AddAnimation");
}

void AnimationController::Start(lua_State* L)
{
    // Four arguments are consumed, from the top: rewind, recursive, loop count and name. Scripts
    // cannot give a position here; playing begins from zero.
    int expected = lua_gettop(L) - 4;
    static const char* bad = "Units Error: bad parameters at function AnimationController::Start\n";
    if (!TopIs(L, IsBoolean)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    bool rewind = PopBoolean(L);
    if (!TopIs(L, IsBoolean)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    bool recursive = PopBoolean(L);
    if (!TopIs(L, lua_isnumber)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    int32_t loops = LuaNumberToInt(PopNumber(L));
    if (!TopIs(L, lua_isstring)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    std::string name = PopString(L);
    Start(name, 0.0f, loops, recursive, rewind);
    CheckStack(L, expected, "Start");
}

void AnimationController::Stop(lua_State* L)
{
    int expected = lua_gettop(L) - 2;
    static const char* bad = "Units Error: bad parameters at function AnimationController::Stop\n";
    if (!TopIs(L, IsBoolean)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    // The flag is popped only to reach the name beneath it; its value plays no part in stopping.
    PopBoolean(L);
    if (!TopIs(L, lua_isstring)) {
        LogMessage(&g_Log, "%s", bad);
        return;
    }
    std::string name = PopString(L);
    Stop(name);
    CheckStack(L, expected, "Stop");
}

int AnimationController::GetAnimationLength(lua_State* L)
{
    if (!TopIs(L, lua_isstring)) {
        LogMessage(&g_Log, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
        // A number is pushed on the bad path too, because the returned 1 promises Lua one result.
        lua_pushnumber(L, 0);
        return 1;
    }
    std::string name = PopString(L);
    lua_pushnumber(L, GetAnimationLength(name));
    return 1;
}

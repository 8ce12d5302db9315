// The unit's animations (unblocked starts, speed-dependent animations, the
// collision animation and the animation set) and its behaviour coroutines.
#include <Engine/Unit.h>

#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>
#include <Engine/DebugInfo.h>

#include "LuaGlobals.h"
#include "Scene/ScenePackIO.h"
#include "UnitsLog.h"

#include <algorithm>
#include <optional>

namespace {

// coroutine.create(<unit>[<function>]) with the unit on the stack below the
// function name; run inside a protected call so that a script that replaced
// the globals only produces an error value.
int CreateCoroutineChunk(lua_State* L)
{
    // 1: the unit value, 2: the function name
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    lua_remove(L, -2);
    lua_call(L, 1, 1);
    return 1;
}

// Whether the coroutine has ended, by returning or by an error: such a
// coroutine cannot be resumed again.
bool CoroutineEnded(lua_State* L, lua_State* thread)
{
    if (!thread || thread == L)
        return false;
    const int status = lua_status(thread);
    return (status == 0 && lua_gettop(thread) == 0) || (status != 0 && status != LUA_YIELD);
}

// Lets go of the coroutine's global (at index 1 its name, the thread at
// `index`) when it still holds that ended coroutine.
void ClearEndedCoroutine(lua_State* L, int index)
{
    lua_pushvalue(L, 1);
    lua_rawget(L, LUA_GLOBALSINDEX);
    const bool same = lua_rawequal(L, -1, index) != 0;
    lua_pop(L, 1);
    if (!same)
        return;
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// Whether the global of that name holds no coroutine that can be resumed.
bool NoCoroutineLeft(lua_State* L, const std::string& globalName)
{
    PushRawGlobal(L, globalName.c_str());
    const bool none = !lua_isthread(L, -1) || CoroutineEnded(L, lua_tothread(L, -1));
    lua_pop(L, 1);
    return none;
}

// coroutine.resume(<global>, <unit>) with the coroutine's global name and the
// unit on the stack; returns whether the coroutine has ended (then its global
// is let go of). An error inside the coroutine ends it silently, except the
// instruction limit's, which is raised again here to be logged.
int ResumeCoroutineChunk(lua_State* L)
{
    // 1: the coroutine's global name, 2: the unit value
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 1));
    const int thread = lua_gettop(L); // kept, so that it can be compared after the resume
    if (CoroutineEnded(L, lua_tothread(L, thread))) {
        ClearEndedCoroutine(L, thread);
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 1));
    lua_pushvalue(L, 2);
    lua_call(L, 2, 2);
    const bool ended = CoroutineEnded(L, lua_tothread(L, thread));
    if (ended)
        ClearEndedCoroutine(L, thread);
    if (!lua_toboolean(L, -2) && LuaInstructionLimitReached(L))
        return lua_error(L);
    lua_pushboolean(L, ended);
    return 1;
}

// Why the controller cannot start an animation with these parameters (each
// try would log that it failed), or null.
const char* WhyAnimationCannotStart(const AnimationController& animations, const AnimationParameters& parameters)
{
    const AnimationController::AnimationEntry* entry = animations.FindAnimation(parameters.name);
    if (!entry)
        return "is not among the unit's animations; it starts once added";
    if (entry->kind == ANIMATION_MESH && parameters.blendTime != 0.0f)
        return "is a mesh animation, which cannot start with a blend";
    return nullptr;
}

} // namespace

void CUnit::PushSelf(lua_State* L) const
{
    if (luaReference != LUA_NOREF && luaReference != LUA_REFNIL)
        lua_rawgeti(L, LUA_REGISTRYINDEX, luaReference);
    else
        PushRawGlobal(L, name.c_str());
}

void CUnit::CreateCoroutine(lua_State* L, const std::string& function, const std::string& globalName)
{
    lua_pushcfunction(L, CreateCoroutineChunk);
    PushSelf(L);
    lua_pushlstring(L, function.data(), function.size());
    if (CallLuaLimited(L, 2, 1, UnitsSetupInstructionLimit) != 0) {
        LogLuaError(L);
        // No global holds the error text: the pass finds none to resume,
        // says so once and lets go of the name, where one global a failed
        // creation left for good filled the globals table after some 16,000.
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    SetRawGlobal(L, globalName.c_str());
    coroutineNames.push_back(globalName);
    ++coroutinesMade;
}

void CUnit::StartBehaviour(lua_State* L, const std::string& behaviour)
{
    CreateCoroutine(L, behaviour, name + "_coroutine");
}

void CUnit::AddCoroutine(lua_State* L, const std::string& function)
{
    // Numbered by the coroutines made, not those left: an ended one leaves
    // the list, and a number taken again could name one still running.
    CreateCoroutine(L, function, FormatString("%s_coroutine%zu", name.c_str(), coroutinesMade + 1));
}

bool CUnit::ResumeCoroutines(lua_State* L, UnitsFrameBudget& budget)
{
    // By index, over the coroutines the unit held when the pass began: those
    // that its behaviours add while it runs (at the list's end) wait for the
    // next pass. A pass that the last frame's budget cut goes on from where
    // it stopped to where the list ended when the pass began, and ends
    // there. A pass that came to the coroutines added in it never ended
    // while each coroutine started the next before it ended; one that went
    // round again to those it had resumed already, or on to those added
    // after it began, never ended while the coroutines needed more than a
    // frame's budget together (40 busy coroutines that each start the next
    // as they end): either way the unit spent every frame's budget and went
    // first again in the next, so that no other unit ran.
    const size_t count = passEnd > 0 ? std::min(passEnd, coroutineNames.size()) : coroutineNames.size();
    const size_t first = passEnd > 0 ? std::min(nextCoroutine, count) : 0;
    nextCoroutine = 0;
    passEnd = 0;
    bool whole = true;
    bool ended = false;
    for (size_t i = first; i < count; ++i) {
        if (budget.Spent()) {
            nextCoroutine = i;
            passEnd = count;
            whole = false;
            break;
        }
        const std::string coroutine = coroutineNames[i];
        lua_pushcfunction(L, ResumeCoroutineChunk);
        lua_pushlstring(L, coroutine.data(), coroutine.size());
        PushSelf(L);
        const int status = budget.Call(L, 2, 1, UnitsResumeInstructionLimit);
        if (status != 0) {
            const bool stopped = UnitsCallStoppedAtBudget(L);
            const std::string error = LuaErrorText(L, -1);
            if (UnitsLogOnce(this, coroutine + '\n' + error)) {
                // Each unit's behaviour can fail with a text of its own
                // every frame: its lines share the script's room, except
                // those saying that its budget stopped it.
                std::optional<UnitsScriptLogScope> room;
                std::optional<UnitsStopLogScope> stop;
                if (stopped)
                    stop.emplace();
                else
                    room.emplace(L);
                LogMessage(&g_Log, "Error while updating units (coroutine %s).\n", coroutine.c_str());
                LogUnitsCallError(L, error, stopped);
                LogUnitNameLine(name);
            }
        }
        // A coroutine that has ended (by returning, by an error, at its
        // budget), or whose global holds none, leaves the list: one that
        // stayed was called every frame for nothing, so that a behaviour
        // starting a short coroutine now and then spent the whole frame's
        // budget on thousands of ended ones.
        if (status == 0 ? lua_toboolean(L, -1) != 0 : NoCoroutineLeft(L, coroutine)) {
            // What the unit counted for its record (see AddUnit, AddCoroutine).
            heldMemory.Release(
                name.size() + LuaHeldEntryBytes + (coroutine == name + "_coroutine" ? sizeof("_coroutine") : 24));
            coroutineNames[i].clear();
            ended = true;
        }
        lua_pop(L, 1);
    }
    if (ended)
        RetireEndedCoroutines();
    return whole;
}

void CUnit::RetireEndedCoroutines()
{
    size_t kept = 0, next = 0, end = 0;
    for (size_t i = 0; i < coroutineNames.size(); ++i) {
        std::string& coroutine = coroutineNames[i];
        if (i == nextCoroutine)
            next = kept;
        if (coroutine.empty())
            continue;
        if (kept != i)
            coroutineNames[kept] = std::move(coroutine);
        ++kept;
        if (i < passEnd)
            end = kept;
    }
    coroutineNames.resize(kept);
    nextCoroutine = kept > 0 && next < kept ? next : 0;
    passEnd = nextCoroutine < end ? end : 0;
}

// ---------------------------------------------------------------- unblocked starts

bool CUnit::StartUnblockedAnimation(const std::string& animation, int cycles, bool children, bool reset)
{
    if (!animationController->Start(animation, 0.0f, cycles, children, reset)) {
        LogMessage(&g_Log, "\tFailed to start animation \"%s\" for unit \"%s\"\n", ShownObjectName(animation).c_str(),
            name.c_str());
        return false;
    }
    lastAnimation.name = animation;
    lastAnimation.loops = cycles;
    lastAnimation.blendTime = 0;
    lastAnimation.startPosition = 0;
    lastAnimation.recursive = children;
    lastAnimation.rewind = reset;
    return true;
}

bool CUnit::StartUnblockedAnimationBlending(
    const std::string& animation, int cycles, float blend, bool children, bool reset)
{
    if (!animationController->StartBlended(animation, blend, cycles, 0.0f, children, reset)) {
        LogMessage(&g_Log, "\tFailed to start animation \"%s\" for unit \"%s\"\n", ShownObjectName(animation).c_str(),
            name.c_str());
        return false;
    }
    lastAnimation.name = animation;
    lastAnimation.loops = cycles;
    lastAnimation.blendTime = blend;
    lastAnimation.startPosition = 0;
    lastAnimation.recursive = children;
    lastAnimation.rewind = reset;
    return true;
}

// ---------------------------------------------------------------- speed-dependent animations

void CUnit::AddSpeedDependentAnimation(float reference, const std::string& animation)
{
    // Not a number is no speed either: kept, it made the animation's speed
    // not a number every frame, an entry its binding did not count.
    if (!(reference > 0)) {
        LogMessage(&g_Log, "Failed to add speed dependent animation, unit speed must be > 0.\n");
        return;
    }
    if (reference < 0.001f)
        reference = 0.001f;
    AnimationController::AnimationEntry* entry = animationController->FindAnimation(animation);
    if (!entry) {
        LogMessage(&g_Log, "Failed to add speed dependent animation, no animation with name %s.\n",
            ShownObjectName(animation).c_str());
        return;
    }
    const auto [at, added] = speedDependentIndex.try_emplace(entry, speedDependentAnimations.size());
    if (!added) {
        speedDependentAnimations[at->second].referenceSpeed = reference;
        return;
    }
    speedDependentAnimations.push_back({ entry, reference });
}

void CUnit::UpdateSpeedDependentAnimations()
{
    for (const auto& entry : speedDependentAnimations) {
        float s = speed / entry.referenceSpeed;
        if (scale > 0)
            s /= scale;
        animationController->SetEntrySpeed(entry.animation, s);
    }
}

// ---------------------------------------------------------------- collision animation

void CUnit::UpdateCollisionAnimation()
{
    if (!(blocked || restoreAnimation) || !collisionAnimationEnabled)
        return;
    if (restoreAnimation) {
        if (!lastAnimation.name.empty())
            animationController->Start(lastAnimation);
        restoreAnimation = false;
    } else if (!collisionAnimation.name.empty()) {
        // Asked every frame the unit stays blocked: why it cannot start is
        // said once for the unit (a name not added yet may be added later).
        if (const char* why = WhyAnimationCannotStart(*animationController, collisionAnimation)) {
            if (UnitsLogOnce(this, std::string("collision animation\n") + why + '\n' + collisionAnimation.name)) {
                LogMessage(&g_Log, "Units Error: the collision animation \"%s\" %s.\n",
                    ShownObjectName(collisionAnimation.name).c_str(), why);
                LogNameLine();
            }
        } else if (!animationController->IsAnimationStarted(collisionAnimation.name)) {
            animationController->Start(collisionAnimation);
        }
    }
}

// ---------------------------------------------------------------- animation set

void CUnit::AddAnimationToSet(const std::string& animation)
{
    if (!animationController->FindAnimation(animation)) {
        LogMessage(&g_Log, "Error at CUnit::AddAnimationToSet failed to add animation %s to set,\n",
            ShownObjectName(animation).c_str());
        LogMessage(&g_Log, " animation with given name was not added to controller\n");
        return;
    }
    animationSet.push_back(animation);
    setCursor = 0;
}

void CUnit::SetAnimationSetLoop(bool value)
{
    animationSetLoop = value;
    setCursor = 0;
}

std::string CUnit::GetCurrentSetAnimationName() const
{
    return setCursor < GetAnimationSetSize() ? GetAnimationSetEntry(setCursor) : std::string();
}

std::string CUnit::AdvanceAnimationSet()
{
    if (animationSetLoop) {
        if (setCursor >= GetAnimationSetSize())
            setCursor = 0;
        else if (++setCursor >= GetAnimationSetSize())
            setCursor = 0;
    } else {
        if (GetAnimationSetSize() > 0) {
            std::string& played = animationSet[setPlayed];
            heldMemory.Release(played.size() + LuaHeldEntryBytes);
            std::string().swap(played);
            if (++setPlayed * 2 >= animationSet.size()) {
                animationSet.erase(animationSet.begin(), animationSet.begin() + std::ptrdiff_t(setPlayed));
                setPlayed = 0;
            }
        }
        setCursor = 0;
    }
    return GetCurrentSetAnimationName();
}

void CUnit::UpdateAnimationSet()
{
    if (!useAnimationSet || GetAnimationSetSize() == 0)
        return;
    std::string current = GetCurrentSetAnimationName();
    AnimationController::AnimationEntry* entry = animationController->FindAnimation(current);
    if (!entry)
        return;
    const float dt = FrameTime();
    const bool running = animationController->GetCurrentAnimation() && animationController->IsEntryPlaying(entry);
    float offset = 0;
    bool start = true;
    if (running) {
        const float length = animationController->GetAnimationLength(current);
        const float progress = animationController->GetAnimationProgress(current);
        const float remaining = length - progress * length;
        if (dt > remaining) {
            setAnimationStarted = false;
            current = AdvanceAnimationSet();
            if (current.empty())
                return;
            const AnimationController::AnimationEntry* next = animationController->FindAnimation(current);
            offset = (dt - remaining) * (next ? next->speed : 1.0f);
        } else {
            start = false;
        }
    } else if (setAnimationStarted) {
        const float length = animationController->GetAnimationLength(current);
        const float over = (animationController->GetTime() - setAnimation.startTime - length) * entry->speed;
        offset = dt * entry->speed + over;
        setAnimationStarted = false;
        current = AdvanceAnimationSet();
        if (current.empty())
            return;
    }
    if (start) {
        setAnimation.name = current;
        setAnimation.loops = 1;
        setAnimation.blendTime = 0;
        setAnimation.startPosition = offset;
        setAnimation.recursive = true;
        setAnimation.rewind = false;
        animationController->Start(setAnimation);
        setAnimationStarted = true;
    }
    const float p = animationController->GetAnimationProgress(current);
    // Asked, not added: an entry made here would be held with nothing counted.
    const auto found = setSpeeds.find(current);
    const std::pair<float, float> speeds = found != setSpeeds.end() ? found->second : std::pair<float, float>();
    speed = (1 - p) * speeds.first + p * speeds.second;
    if (outputDebugInfo && !UnitsOverlayFull()) {
        CDebugInfo* overlay = CDebugInfo::GetInstance();
        overlay->AddText(400, 100, FormatString("Num animations in set: %d", int(GetAnimationSetSize())).c_str(), 1, 1,
            1, 1, 1.0f, false);
        // An animation set at a speed a script made infinite gives no number
        // for its progress: an empty bar, without turning it into an integer.
        const int done = p >= 0.0f ? int(std::min(p, 1.0f) * 100) : -1;
        std::string bar = "[[[";
        for (int i = 0; i < 100; ++i)
            bar += i <= done ? "|" : " ";
        bar += "]]]";
        overlay->AddText(
            400, 110, FormatString("%s, progress: %s", current.c_str(), bar.c_str()).c_str(), 1, 1, 1, 1, 1.0f, false);
        // A screenful of the set, then how many more it holds.
        const size_t listed = std::min(GetAnimationSetSize(), UnitsOverlayMostSetLines);
        for (size_t i = 0; i < listed; ++i) {
            const AnimationController::AnimationEntry* e = animationController->FindAnimation(GetAnimationSetEntry(i));
            overlay->AddText(400, unsigned(130 + 10 * i),
                FormatString("%s (%f)", GetAnimationSetEntry(i).c_str(), double(e ? e->speed : 0.0f)).c_str(), 1, 1, 1,
                1, 1.0f, false);
        }
        if (listed < GetAnimationSetSize())
            overlay->AddText(400, unsigned(130 + 10 * listed),
                FormatString("... and %zu more", GetAnimationSetSize() - listed).c_str(), 1, 1, 1, 1, 1.0f, false);
    }
}

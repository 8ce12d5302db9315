// The 92 Lua methods of the class "Unit": each reads its arguments last
// first, logs the method's message on a wrong kind and returns its fallback;
// wrong kinds never raise Lua errors (only the class checks of object and
// unit arguments do).
#include <Engine/Unit.h>

#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>
#include <Engine/LuaObjects.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/UnitManager.h>
#include <Engine/UnitSurface.h>

#include "LuaArgs.h"
#include "Scene/ScenePackIO.h"
#include "ObjectWalk.h"
#include "UnitsLog.h"

#include <cmath>
#include <cstdlib>

// Lets scripts drive a unit: the table at the end maps script names to members that read
// arguments, act on the unit and push results. Work whose size depends on data is charged to the
// script's instruction budget, and whatever the unit keeps is counted in heldMemory, or in
// pathMemory for its path, before it is made. Paths that grow as a side effect of other methods
// are handled around the call: BeforeLuaMethod caps what the path may hold, and
// ChargeLuaMethodWork charges the work done and brings the count into line. Simple setters share
// one template, which reads a value and hands it to a lambda.
const char CUnit::className[] = "Unit";

namespace {

void Log(const char* text)
{
    // The text goes in as an argument to "%s" and not as the format, so a percent sign in it is
    // printed as it stands.
    LogMessage(&g_Log, "%s", text);
}

// Reads the arguments; a wrong one logs its message and the unit's name line.
template <class... T> bool ReadArgs(lua_State* L, const CUnit* unit, const LuaArgMessages& messages, T&... out)
{
    // On false the outputs may be unset or only partly filled: arguments are read last first, so
    // those after the wrong one may already be written. Callers therefore return their fallback
    // without looking at them.
    if (ReadLuaArgs(L, messages, out...))
        return true;
    LogUnitNameLine(unit->GetName());
    return false;
}

// Counts what a call makes the unit hold; past the state's memory limit the
// call is refused with a log line naming the unit and a Lua error.
void Hold(lua_State* L, const CUnit* unit, LuaHeldMemory& memory, size_t bytes, const char* what)
{
    // Callers hold the bytes before they change the unit, so a refusal leaves the unit as it was.
    // Doing the change first would leave something kept with nothing counted for it.
    if (!memory.Charge(L, bytes))
        RefuseScriptMemory(L, unit, what, unit->GetName());
}

// Counts what the unit's path will hold in place of what it held. Refused,
// the path is given up too: kept, it would be held with nothing counted.
void HoldPath(lua_State* L, const CUnit* unit, CPath& path, LuaHeldMemory& memory, size_t bytes, const char* what)
{
    // The old count goes first so that a replacement is not measured on top of what it replaces.
    // With a limit of 100, 30 held elsewhere and 50 by the old path, a new path of 60 fits as 30 +
    // 60 = 90; with the old count kept it would come to 140 and be refused.
    memory.ReleaseAll();
    if (memory.Charge(L, bytes))
        return;
    // The count is already zero here, so emptying the path makes the two agree again before the
    // error leaves this function.
    path.Clear();
    RefuseScriptMemory(L, unit, what, unit->GetName());
}

// An animation entry of the unit's controller with its name.
size_t AnimationBytes(const std::string& name)
{
    // Three parts: the fixed size of the entry, the characters of its name, and a flat allowance
    // for keeping one entry in a container.
    return sizeof(AnimationController::AnimationEntry) + name.size() + LuaHeldEntryBytes;
}

// What copying the path costs the budget: the bytes of its points, nodes,
// control points and curve segments, charged as copied text is. A custom
// path may have tens of thousands of points, and a loop setting one of
// 32,768 (some 80 us a copy), charged as a call, ran for as long as its
// resume's time allowed.
size_t PathCopyInstructions(CPath& path)
{
    // Sizes are taken from element counts, not capacities, so the figure follows what a copy has
    // to move. All four lists count, since a path may carry net nodes and a built curve besides
    // its points.
    const size_t bytes = path.GetPoints().size() * sizeof(CPath::PathPoint)
        + path.GetNodePath().size() * sizeof(RegularNet::Node*)
        + path.GetCurve().GetControlPoints().size() * sizeof(D3DXVECTOR3)
        + path.GetCurve().GetSegments().size() * sizeof(CBezierPath::Segment);
    // Whole division rounds down, so a path with fewer bytes than one instruction's worth adds
    // nothing to the flat charge of the call.
    return bytes / kLuaTextBytesPerInstruction;
}

D3DXVECTOR3 ObjectPosition(Object* object)
{
    // The three floats are copied out, so the vector keeps the position read here even if the
    // object is moved later in the same call.
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

} // namespace

// A curve's resampling counts its samples (and the segments it looks at);
// each sample then becomes a spline segment measured at some thirty points
// when the curve is next asked for a position, in the same call: this many
// instructions' time for each in all (a path of 32,768 points took 75 ms).
constexpr size_t kInstructionsPerCurveWork = 8;

void CUnit::ChargeLuaMethodWork(lua_State* L)
{
    // Both counters are taken before the test of L, so a call without a state takes them as well
    // and merely charges nobody. A net count of 40 and a curve count of 100 give 40 + 100 * 8 =
    // 840 instructions. A unit without a surface adds 0 for the net.
    const size_t work
        = (surface ? surface->GetNet().TakeWork() : 0) + path.GetCurve().TakeWork() * kInstructionsPerCurveWork;
    if (!L)
        return;
    ChargeLuaWork(L, work);
    // The unit's path counts what it holds now, whichever method made it (a
    // path over the surface may have thousands of points); one that would
    // not fit was not made.
    const bool refused = path.TakeRefused();
    // The path itself is asked what it holds, so methods that build one through movement need no
    // counting of their own.
    const size_t held = path.HeldBytes();
    // The usual case: the path was not refused and its size is what was last counted, so the
    // memory count need not be touched.
    if (!refused && held == pathMemory.GetBytes())
        return;
    // Released before charging for the same reason as in HoldPath. When the path was refused, the
    // test below stops before Charge, so the count stays at zero, which matches the path being
    // cleared.
    pathMemory.ReleaseAll();
    if (refused || !pathMemory.Charge(L, held)) {
        path.Clear();
        RefuseScriptMemory(L, this, "Unit: a path over the surface", name);
    }
}

void CUnit::BeforeLuaMethod(lua_State* L)
{
    // A new path takes the place of the old one, so the old one's bytes are available to it too.
    // With 1000 bytes left in the state and 200 counted for the present path, the new one may hold
    // up to 1200. This must be set before the method runs, as the path is built inside it.
    path.SetMostHeldBytes(LuaHeldMemory::LeftInState(L) + pathMemory.GetBytes());
}

// ---------------------------------------------------------------- placement

int CUnit::l_SetPosition(lua_State* L)
{
    D3DXVECTOR3 v;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::SetPosition\n", v.x, v.y, v.z))
        return 0;
    // The script gets no value back from this call or from ForceSetPosition; of the three placing
    // methods only SetRandomPosition returns a result.
    SetPositionChecked(v);
    return 0;
}

int CUnit::l_ForceSetPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::ForceSetPosition\n", v.x, v.y, v.z))
        return 0;
    // The stack checks rest on the reader popping what it reads: top was taken before reading, so
    // after three arguments it must be three lower, for example 3 before and 0 here. A new method
    // must subtract its argument count and add one for each value it has pushed by then.
    CheckLuaStack(L, "CUnit::ForceSetPosition", top - 3);
    ForceSetPosition(v);
    return 0;
}

int CUnit::l_SetRandomPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    float radius;
    if (!ReadArgs(L, this, "Units Error: bad parameter(%d) at function Unit::SetRandomPosition expected number.\n", v.x,
            v.y, v.z, radius)) {
        // False is also what a wrong argument gives, so a script that tests the result treats both
        // cases as not placed.
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, SetRandomPosition(v, radius));
    // Four arguments are gone and one boolean has been pushed, so a call that began with a top of
    // 4 must stand at 1 here.
    CheckLuaStack(L, "Unit::SetRandomPosition", top - 4 + 1);
    return 1;
}

int CUnit::l_GetPosition(lua_State* L)
{
    // Emptying the stack drops any arguments the script passed, leaving the vector as the only
    // value. The stack checks of the other methods are not needed for that reason.
    lua_settop(L, 0);
    PushLuaVector(L, position.x, position.y, position.z);
    return 1;
}

int CUnit::l_GetDirection(lua_State* L)
{
    lua_settop(L, 0);
    D3DXVECTOR3 d;
    // The result is normalised into a local, so the script gets a direction of unit length while
    // the unit's own vector keeps its length.
    D3DXVec3Normalize(&d, &direction);
    PushLuaVector(L, d.x, d.y, d.z);
    return 1;
}

int CUnit::l_GetName(lua_State* L)
{
    // The length is passed along, so a name with a zero byte in it reaches the script whole. The
    // other getters that return std::string text do the same.
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

// ---------------------------------------------------------------- animations

int CUnit::l_AddSkeletalAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation, root, meshName;
    int start, end;
    // The name is tested only once all the arguments have been read, since the second half of the
    // condition is skipped when the first fails. Either way the method leaves before anything is
    // charged or held.
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n", animation, root,
            meshName, start, end)
        || AnimationNameRefused(animation, "Unit:AddSkeletalAnimation", name))
        return 0;
    // A skinned object the controller has not met before takes an entry of
    // its own, with its name, and the skinning's data for its vertices:
    // counted first, given back when none was made.
    GeomObject* skinnedObject = scene ? scene->FindGeomObject(meshName) : nullptr;
    // The search for the skinned object is paid for before the controller makes it, so its cost
    // counts even when it finds an entry to reuse.
    ChargeLuaWork(L, SkinningWalkInstructions(*animationController, skinnedObject, meshName));
    const size_t skinned = SkinnedEntryBytes(meshName) + SkinDataBytes(skinnedObject);
    Hold(L, this, heldMemory, AnimationBytes(animation) + skinned, "Unit:AddSkeletalAnimation");
    // The entry count before and after the call is how this method learns whether a skinned entry
    // was made. If the animation takes 100 bytes and the skinning 400, 500 are held at first; when
    // the count has not grown, 400 are given back and the 100 for the animation stay.
    const size_t skinnedBefore = animationController->GetSkeletalEntryCount();
    animationController->AddSkeletalAnimation(animation, start, end, scene, root, meshName);
    if (animationController->GetSkeletalEntryCount() == skinnedBefore)
        heldMemory.Release(skinned);
    CheckLuaStackOld(L, "ERROR: Function Unit:InitAnimation stack size error. \n", top, top - 5);
    return 0;
}

int CUnit::l_AddMeshAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    int start, end;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::AddMeshAnimation\n", animation, start, end)
        || AnimationNameRefused(animation, "Unit:AddMeshAnimation", name))
        return 0;
    // Without a mesh no animation is made, so nothing may be counted either. Both tests must stay
    // alike, and the hold must come first so that a refusal leaves the controller untouched. The
    // arguments are read and checked in any case, so wrong ones are logged even for a unit with no
    // mesh.
    if (mesh)
        Hold(L, this, heldMemory, AnimationBytes(animation), "Unit:AddMeshAnimation");
    if (mesh)
        animationController->AddMeshAnimation(animation, mesh, start, end);
    CheckLuaStackOld(L, "ERROR: Function Unit:AddMeshAnimation stack size error. \n", top, top - 3);
    return 0;
}

int CUnit::l_AddMatrixAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    int start, end;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::AddMatrixAnimation\n", animation, start, end)
        || AnimationNameRefused(animation, "Unit:AddMatrixAnimation", name))
        return 0;
    // The same pattern as in AddMeshAnimation, but it depends on model: a unit with a mesh and no
    // model gets nothing here and is charged nothing.
    if (model)
        Hold(L, this, heldMemory, AnimationBytes(animation), "Unit:AddMatrixAnimation");
    if (model)
        animationController->AddMatrixAnimation(animation, model, start, end);
    CheckLuaStackOld(L, "ERROR: Function Unit:AddMatrixAnimation stack size error. \n", top, top - 3);
    return 0;
}

int CUnit::l_StartUnblockedAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    int cycles;
    bool children, reset;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::StartUnblockedAnimation\n", animation, cycles,
            children, reset))
        return 0;
    // The number of objects depends on the animation and on whether children take part, so it is
    // worked out from the same arguments that are passed to the start below. Changing one call
    // without the other would make the charge wrong.
    ChargeObjectWalk(L, AnimationWalkObjects(*animationController, animation, children));
    StartUnblockedAnimation(animation, cycles, children, reset);
    CheckLuaStackOld(L, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n", top, top - 4);
    return 0;
}

int CUnit::l_StartUnblockedAnimationBlending(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    int cycles;
    float blend;
    bool children, reset;
    if (!ReadArgs(L, this, "Units Error: bad parameter %d at function Unit::StartUnblockedAnimationBlending\n",
            animation, cycles, blend, children, reset))
        return 0;
    // The stack is checked once the arguments are read and before the animation starts, so the
    // expected top has only the five arguments taken off.
    CheckLuaStack(L, "CUnit::StartUnblockedAnimationBlending", top - 5);
    ChargeObjectWalk(L, AnimationWalkObjects(*animationController, animation, children));
    StartUnblockedAnimationBlending(animation, cycles, blend, children, reset);
    return 0;
}

int CUnit::l_GetAnimationLength(lua_State* L)
{
    std::string animation;
    // Uses ReadLuaArgs directly, so a wrong argument logs the message alone, without the line
    // naming the unit. The fallback is the number 0, so a script can still do arithmetic with the
    // result.
    if (!ReadLuaArgs(
            L, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n", animation)) {
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, animationController->GetAnimationLength(animation));
    return 1;
}

int CUnit::l_StopAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    bool flag;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::StopAnimation\n", animation, flag))
        return 0;
    // The walk is counted with the default for children, because stopping takes no such argument
    // from the script.
    ChargeObjectWalk(L, AnimationWalkObjects(*animationController, animation));
    animationController->Stop(animation);
    CheckLuaStackOld(L, "ERROR: Function Unit:StopAnimation stack size error. \n", top, top - 2);
    return 0;
}

int CUnit::l_IsAnimationStarted(lua_State* L)
{
    std::string animation;
    if (!ReadArgs(L, this, "Units Error: bad parameter(1) at function Unit::IsAnimationStarted. expected string\n",
            animation)) {
        // A wrong argument reads as not started, so a script that waits for an animation to end
        // does not wait on a bad name's kind.
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, animationController->IsAnimationStarted(animation));
    return 1;
}

// ---------------------------------------------------------------- movement

int CUnit::l_FollowPath(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n", v.x, v.y, v.z))
        return 0;
    CheckLuaStack(L, "CUnit::FollowPath", top - 3);
    FollowPathStep(v);
    return 0;
}

int CUnit::l_FollowRoundPath(lua_State* L)
{
    const int top = lua_gettop(L);
    Object *centre, *end;
    if (!ReadLuaArgs(
            L, "Error at function CUnit::FollowRoundPath bad parameter(%d). Expected lua_Object. \n", centre, end))
        return 0;
    // Both objects have been popped by now, yet their pointers are still used below: they are
    // scene objects read out of the arguments, not stack slots.
    CheckLuaStack(L, "CUnit::FollowRoundPath", top - 2);
    // The positions are read anew at each call, so a script that calls this repeatedly follows
    // objects that move. FollowRoundPathPos ends in the same step with fixed points.
    FollowRoundPathStep(ObjectPosition(centre), ObjectPosition(end));
    return 0;
}

int CUnit::l_FollowRoundPathPos(lua_State* L)
{
    D3DXVECTOR3 centre, end;
    // Six plain numbers, the centre first and then the end point, in the same order in which
    // FollowRoundPath takes its two objects.
    if (!ReadArgs(L, this, "Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n",
            centre.x, centre.y, centre.z, end.x, end.y, end.z))
        return 0;
    FollowRoundPathStep(centre, end);
    return 0;
}

int CUnit::l_MoveTo(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n", v.x, v.y, v.z))
        return 0;
    CheckLuaStack(L, "CUnit::MoveTo", top - 3);
    MoveToStep(v);
    return 0;
}

int CUnit::l_Move(lua_State*)
{
    // Takes no arguments: anything a script passes is ignored, and no value is returned.
    Move();
    return 0;
}

int CUnit::l_OnPosition(lua_State* L)
{
    // Only reports the flag the unit keeps; asking neither moves the unit nor clears the flag.
    lua_pushboolean(L, onPosition);
    return 1;
}

int CUnit::l_TurnToObject(lua_State* L)
{
    const int top = lua_gettop(L);
    Object* object;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n", object)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Checked before the result is pushed, so the expected top is one less for the object and
    // nothing is added. Moved below the push, it would have to expect one more.
    CheckLuaStackOld(L, "ERROR: Function Unit:TurnTo stack size error. \n", top, top - 1);
    lua_pushboolean(L, TurnToPoint(ObjectPosition(object)));
    return 1;
}

int CUnit::l_TurnToUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* other;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n", other)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    CheckLuaStackOld(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", top, top - 1);
    // The model's position is preferred, as it is where the other unit stands in the scene; a unit
    // without a model falls back on the position it stores itself.
    lua_pushboolean(L, TurnToPoint(other->model ? ObjectPosition(other->model) : other->position));
    return 1;
}

int CUnit::l_TurnToPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    // Wrong arguments give the script no value at all, which it sees as nil. That tests as false,
    // like the boolean the other turning methods push.
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n", v.x, v.y, v.z))
        return 0;
    CheckLuaStackOld(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", top, top - 3);
    lua_pushboolean(L, TurnToPoint(v));
    return 1;
}

int CUnit::l_TurnToPositionAtOnce(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    // A list of messages gives each argument its own text, in the order of the outputs: a wrong y
    // logs the second. A single message, as in most methods here, serves for any of the arguments.
    if (!ReadLuaArgs(L,
            { "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X position.)\n",
                "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y position.)\n",
                "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n" },
            v.x, v.y, v.z))
        return 0;
    CheckLuaStack(L, "CUnit::TurnToPositionAtOnce", top - 3);
    TurnToPointAtOnce(v);
    return 0;
}

int CUnit::l_TurnToPathDirection(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    if (!ReadArgs(
            L, this, "Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n", v.x, v.y, v.z)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    CheckLuaStack(L, "CUnit::TurnToPathDirection", top - 3);
    lua_pushboolean(L, TurnToPathDirectionStep(v));
    return 1;
}

int CUnit::l_GetDistanceToUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* other;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n", other)) {
        // The fallback is false and not 0 because Lua takes 0 as true and as a genuine distance. A
        // script can test the result first; comparing it with a number without testing raises a
        // Lua error.
        lua_pushboolean(L, 0);
        return 1;
    }
    CheckLuaStackOld(L, "ERROR: Function Unit:GetDistanceToUnit stack size error. \n", top, top - 1);
    // The distance is measured in all three axes, so a difference in height counts: an offset of
    // (3, 4, 12) gives 13, not 5. Both ends are stored positions, where TurnToUnit prefers the
    // other unit's model.
    const D3DXVECTOR3 d = other->position - position;
    lua_pushnumber(L, D3DXVec3Length(&d));
    return 1;
}

int CUnit::l_GetDistanceToObject(lua_State* L)
{
    const int top = lua_gettop(L);
    Object* object;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n", object)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // One end is the object's position and the other the unit's stored position, so the unit needs
    // no model for this.
    const D3DXVECTOR3 d = ObjectPosition(object) - position;
    lua_pushnumber(L, D3DXVec3Length(&d));
    CheckLuaStack(L, "CUnit::GetDistanceToObject", top - 1 + 1);
    return 1;
}

int CUnit::l_Link(lua_State* L)
{
    // Read as lua_Object and not as Object, so that a missing wrapper and a wrapper with no scene
    // object behind it can be told apart and logged with different lines.
    lua_Object* object = nullptr;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::Link\n", object))
        return 0;
    if (!object) {
        Log("CUnit::Link wrong argument passed\n");
        LogNameLine();
        return 0;
    }
    if (!object->GetSceneObject()) {
        Log("CUnit::Link lua_Object does not have attached Object\n");
        LogNameLine();
        return 0;
    }
    // An object cannot become a child of its own descendant.
    for (Object* up = model; up; up = up->GetParent())
        if (up == object->GetSceneObject())
            return 0;
    // The walk above starts at model itself, so linking the model to itself is refused as well as
    // linking one of its ancestors. For a unit without a model that loop does not run at all, and
    // this test keeps the null parent from the link. Neither case logs anything.
    if (!model)
        return 0;
    // Linking looks down the linked object's subtree for its depth.
    ChargeObjectWalk(L, CountSubtreeObjects(object->GetSceneObject()));
    LinkKeepingPlacement(object->GetSceneObject(), model);
    return 0;
}

int CUnit::l_Unlink(lua_State* L)
{
    lua_Object* object = nullptr;
    if (!ReadArgs(L, this, "Units Error: bad parameters at function Unit::UnLink\n", object))
        return 0;
    if (!object) {
        Log("CUnit::Unlink wrong argument passed\n");
        LogNameLine();
        return 0;
    }
    if (!object->GetSceneObject()) {
        Log("CUnit::Unlink lua_Object does not have attached Object\n");
        LogNameLine();
        return 0;
    }
    // Only a direct child of this unit's model is unlinked: an object deeper in the subtree, or
    // linked to another unit, is left alone without a log line. The scene's root is needed because
    // it becomes the new parent.
    if (model && scene && scene->GetRoot() && object->GetSceneObject()->GetParent() == model) {
        ChargeObjectWalk(L, CountSubtreeObjects(object->GetSceneObject()));
        UnlinkKeepingPlacement(object->GetSceneObject(), model, scene->GetRoot());
    }
    return 0;
}

// ---------------------------------------------------------------- plain settings

namespace {

// A setter of one value: reads it, checks the stack when a label is given.
template <class V, class F> int Setter(lua_State* L, CUnit* unit, const char* message, const char* label, F apply)
{
    // V decides which kind of argument the reader expects, so a setter chooses it by the template
    // argument. The lambda runs inside this call and is not kept, which is why it may capture L
    // and the unit by reference.
    const int top = lua_gettop(L);
    V value;
    if (!ReadArgs(L, unit, message, value))
        return 0;
    // The check comes before the value is applied, so it covers only the reading of the argument.
    // A setter that passes null for the label does without it.
    if (label)
        CheckLuaStack(L, label, top - 1);
    apply(value);
    return 0;
}

} // namespace

int CUnit::l_SetSpeed(lua_State* L)
{
    return Setter<float>(
        L, this, "Units Error: bad parameters at function Unit::SetSpeed \n", nullptr, [&](float v) { speed = v; });
}

int CUnit::l_GetSpeed(lua_State* L)
{
    lua_pushnumber(L, speed);
    return 1;
}

int CUnit::l_SetUseSmoothRotation(lua_State* L)
{
    return Setter<bool>(L, this, "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n",
        "CUnit::SetUseSmoothRotation", [&](bool v) { useSmoothRotation = v; });
}

int CUnit::l_SetRotationSpeed(lua_State* L)
{
    // Scripts give degrees, while the unit stores radians; GetRotationSpeed turns them back. The
    // conversion has to stay on both sides for a script to read back what it set.
    return Setter<float>(L, this, "Units Error: bad parameters at function Unit::SetRotationSpeed \n", nullptr,
        [&](float v) { SetRotationSpeedDegrees(v); });
}

int CUnit::l_GetRotationSpeed(lua_State* L)
{
    // The factor is 180 divided by pi, turning radians into degrees: a stored 1.5708 is returned
    // as about 90.
    lua_pushnumber(L, rotationSpeed * 57.295776f);
    return 1;
}

int CUnit::l_SetZPosChangeSpeed(lua_State* L)
{
    return Setter<float>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n", nullptr, [&](float v) {
            // A value the unit refuses only leads to a log line. The script gets no error and no
            // return value, so the log is the only sign that the setting was not taken.
            if (!SetZPosChangeSpeed(v))
                Log("Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
        });
}

int CUnit::l_GetRadius(lua_State* L)
{
    lua_pushnumber(L, radius);
    return 1;
}

int CUnit::l_SetRadius(lua_State* L)
{
    return Setter<float>(
        L, this, "Units Error: bad parameters at function Unit::SetRadius \n", nullptr, [&](float v) { radius = v; });
}

int CUnit::l_SetGetPositionFromSurface(lua_State* L)
{
    return Setter<bool>(L, this, "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n", nullptr,
        [&](bool v) { SetGetPositionFromSurface(v); });
}

int CUnit::l_SetAllowPriorityWhileResolving(lua_State* L)
{
    return Setter<bool>(L, this, "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n",
        nullptr, [&](bool v) { allowPriorityWhileResolving = v; });
}

int CUnit::l_SetAnimationSpeed(lua_State* L)
{
    std::string animation;
    float value;
    if (!ReadArgs(L, this,
            { "Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n",
                "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n" },
            animation, value))
        return 0;
    // Paid for before the change, with the same count of objects that StopAnimation uses for an
    // animation's walk.
    ChargeObjectWalk(L, AnimationWalkObjects(*animationController, animation));
    animationController->SetAnimationSpeed(animation, value);
    return 0;
}

int CUnit::l_OutputDebugInfo(lua_State* L)
{
    // A unit that outputs its debug information logs a line when it ends,
    // perhaps when collected long after: the line is paid for when asked.
    return Setter<bool>(L, this, "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n",
        nullptr, [&](bool v) {
            // Only the change from off to on is charged, because one line is logged at the end
            // however often it was asked for. The calls true, true, false, true pay twice: at the
            // first and at the last.
            if (v && !outputDebugInfo)
                ChargeLuaWork(L, kLuaInstructionsPerLogLine);
            outputDebugInfo = v;
        });
}

int CUnit::l_AllowAvoidingCollisions(lua_State* L)
{
    return Setter<bool>(L, this,
        "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n", nullptr,
        [&](bool v) { allowAvoidingCollisions = v; });
}

int CUnit::l_SetVisible(lua_State* L)
{
    return Setter<bool>(L, this, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n",
        nullptr, [&](bool v) {
            // With no mesh there is nothing to walk and nothing is charged, but SetVisible is
            // still called, so the unit learns of the setting either way.
            if (mesh)
                ChargeObjectWalk(L, CountSubtreeObjects(mesh));
            SetVisible(v);
        });
}

int CUnit::l_SetMaxSpeed(lua_State* L)
{
    // Each limit is stored by itself and not compared with the other, so a script may call
    // SetMaxSpeed and SetMinSpeed in either order.
    return Setter<float>(L, this, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n",
        "CUnit::SetMaxSpeed", [&](float v) { maxSpeed = v; });
}

int CUnit::l_SetMinSpeed(lua_State* L)
{
    return Setter<float>(L, this, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n",
        "CUnit::SetMinSpeed", [&](float v) { minSpeed = v; });
}

int CUnit::l_SetAccelerationDist(lua_State* L)
{
    // Goes through the unit's own method and not straight into a field, as SetDecelerationDist
    // does too; the rotation distances further down are plain assignments.
    return Setter<float>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
        "CUnit::SetAccelerationDist", [&](float v) { SetAccelerationDist(v); });
}

int CUnit::l_SetDecelerationDist(lua_State* L)
{
    return Setter<float>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
        "CUnit::SetDecelerationDist", [&](float v) { SetDecelerationDist(v); });
}

int CUnit::l_SetUseAcceleration(lua_State* L)
{
    return Setter<bool>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
        "CUnit::SetUseAcceleration", [&](bool v) { SetUseAcceleration(v); });
}

int CUnit::l_SetAccelerationType(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string type;
    if (!ReadArgs(
            L, this, "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n", type))
        return 0;
    CheckLuaStack(L, "CUnit::SetAccelerationType", top - 1);
    // The comparison is exact and depends on case: "automatic" matches neither name, so it is
    // logged and the type set earlier stays in force.
    if (type == "Automatic")
        accelerationType = AccelerationAutomatic;
    else if (type == "Manual")
        accelerationType = AccelerationManual;
    else
        Log("Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
            "Manual).\n");
    return 0;
}

int CUnit::l_SetDestSpeed(lua_State* L)
{
    return Setter<float>(L, this, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
        "CUnit::SetDestSpeed", [&](float v) { destinationSpeed = v; });
}

int CUnit::l_SetMaxRotSpeed(lua_State* L)
{
    return Setter<float>(L, this, "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
        "CUnit::SetMaxRotSpeed", [&](float v) { maxRotSpeed = v; });
}

int CUnit::l_SetMinRotSpeed(lua_State* L)
{
    return Setter<float>(L, this, "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
        "CUnit::SetMinRotSpeed", [&](float v) { minRotSpeed = v; });
}

int CUnit::l_SetRotAccelerationDist(lua_State* L)
{
    return Setter<float>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
        "CUnit::SetRotAccelerationDist", [&](float v) { rotAccelerationDist = v; });
}

int CUnit::l_SetRotDecelerationDist(lua_State* L)
{
    return Setter<float>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
        "CUnit::SetRotDecelerationDist", [&](float v) { rotDecelerationDist = v; });
}

int CUnit::l_SetUseRotAcceleration(lua_State* L)
{
    // Switched through the unit's method, like SetUseAcceleration, so anything the unit does on
    // the change is not bypassed.
    return Setter<bool>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
        "CUnit::SetUseRotAcceleration", [&](bool v) { SetUseRotAcceleration(v); });
}

int CUnit::l_IsValidSurfacePosition(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 v;
    if (!ReadArgs(
            L, this, "Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", v.x, v.y, v.z)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // A copy is handed to the lookup, which takes it by name as its third argument; it is not
    // looked at afterwards, as only the returned truth value matters here.
    D3DXVECTOR3 scratch = v;
    // A unit with no surface has nothing to restrict it, so every position counts as valid. With a
    // surface, the lookup uses x and y to decide.
    const bool valid = !surface || surface->GetHeight(v.x, v.y, scratch);
    lua_pushboolean(L, valid);
    CheckLuaStack(L, "CUnit::IsValidSurfacePosition", top - 3 + 1);
    return 1;
}

int CUnit::l_PushLowerPriorityFromPath(lua_State* L)
{
    return Setter<bool>(L, this,
        "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
        "CUnit::PushLowerPriorityFromPath", [&](bool v) { pushLowerPriorityFromPath = v; });
}

int CUnit::l_SetUsageFrustumCulling(lua_State* L)
{
    // This walk is charged at a rate of its own for each object and not through ChargeObjectWalk:
    // a mesh of 10 objects costs 10 times the constant. Turning culling on is not charged.
    return Setter<bool>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
        "CUnit::SetUsageFrustumCulling", [&](bool v) {
            // Turned off, the mesh is walked to show it.
            if (!v && mesh)
                ChargeLuaWork(L, CountSubtreeObjects(mesh) * kFlagWalkInstructionsPerObject);
            SetUsageFrustumCulling(v);
        });
}

int CUnit::l_SetBoundingBoxScale(lua_State* L)
{
    return Setter<float>(L, this,
        "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
        "CUnit::SetBoundingBoxScale", [&](float v) { SetBoundingBoxScale(v); });
}

// ---------------------------------------------------------------- surface and paths

int CUnit::l_GetRandomSurfacePosition(lua_State* L)
{
    const int top = lua_gettop(L);
    // The origin is the answer when there is no surface, the surface is not active or it yields no
    // node. The script always gets a vector, but cannot tell this case from a node that lies at
    // the origin.
    D3DXVECTOR3 p(0, 0, 0);
    if (surface && surface->IsActive())
        if (const RegularNet::Node* node = surface->GetRandomNode())
            p = node->Position();
    PushLuaVector(L, p.x, p.y, p.z);
    CheckLuaStack(L, "CUnit::GetRandomSurfacePosition", top + 1);
    return 1;
}

int CUnit::l_GetRandomSurfacePositionEx(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 centre;
    float inner, outer;
    // Wrong arguments return no value, while a search that finds nothing still returns a vector. A
    // script can thus tell the two apart.
    if (!ReadArgs(L, this,
            "Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx expected number \n", centre.x,
            centre.y, centre.z, inner, outer))
        return 0;
    D3DXVECTOR3 p(0, 0, 0);
    if (surface && surface->IsActive()) {
        const RegularNet::Node* node = surface->GetRandomNodeInRing(centre, inner, outer);
        // An empty ring falls back on a node from anywhere on the surface. With an inner radius of
        // 5, an outer one of 10 and no node between them, the result may lie far outside the ring,
        // so a script that needs the distance must check it.
        if (!node)
            node = surface->GetRandomNode();
        if (node)
            p = node->Position();
    }
    PushLuaVector(L, p.x, p.y, p.z);
    CheckLuaStack(L, "CUnit::GetRandomSurfacePositionEx", top - 5 + 1);
    return 1;
}

int CUnit::l_GetPathLength(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, path.GetLength());
    CheckLuaStack(L, "CUnit::GetPathLength", top + 1);
    return 1;
}

int CUnit::l_GetPositionOnPath(lua_State* L)
{
    const int top = lua_gettop(L);
    // The same value that BuildIntermediatePath uses as the point where the unit leaves its
    // present path.
    lua_pushnumber(L, pathDistance);
    CheckLuaStack(L, "CUnit::GetPositionOnPath", top + 1);
    return 1;
}

int CUnit::l_SetPositionOnPath(lua_State* L)
{
    return Setter<float>(L, this, "Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n",
        "CUnit::SetPositionOnPath", [&](float v) { SetPathPosition(v); });
}

int CUnit::l_SetCustomPath(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string pathName;
    if (!ReadArgs(L, this, "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n", pathName))
        return 0;
    CheckLuaStack(L, "CUnit::SetCustomPath", top - 1);
    // With no manager, or no path of that name, the unit keeps the path it had and nothing is
    // logged or returned.
    if (manager)
        if (CPath* custom = manager->GetCustomPath(pathName)) {
            // The cost of the copy is charged before the old path is given up, so the order is
            // work, then memory, then the copy itself.
            ChargeLuaWork(L, PathCopyInstructions(*custom));
            // The copy takes the place of what the unit's path held.
            HoldPath(L, this, path, pathMemory, custom->HeldBytes(), "Unit:SetCustomPath");
            // Reached only when the memory was granted; on a refusal the path has been emptied and
            // the error has left the method. The unit gets a copy, so the manager's path remains
            // for other units. The position along the path is not reset here, as it is in
            // BuildIntermediatePath.
            path = *custom;
        }
    return 0;
}

int CUnit::l_SetPathLoop(lua_State* L)
{
    return Setter<bool>(L, this, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
        "CUnit::SetPathLoop", [&](bool v) { path.SetLoop(v); });
}

int CUnit::l_BuildIntermediatePath(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string pathName;
    float extra;
    if (!ReadArgs(L, this,
            { "Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n",
                "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n" },
            pathName, extra))
        return 0;
    // A unit without a manager is treated as if the name were unknown, so both end in the same log
    // line and nil.
    CPath* custom = manager ? manager->GetCustomPath(pathName) : nullptr;
    if (!custom) {
        LogMessage(&g_Log, "Error at function CUnit::BuildIntermediatePath, no path with name %s.\n",
            ShownObjectName(pathName).c_str());
        LogNameLine();
        lua_pushnil(L);
    } else {
        // Filled in by the build and returned to the script on success. Every failure returns nil,
        // so a script can test the result before using it as a number, even when it is 0.
        float joined = 0;
        // The count starts from room for four points, whatever the old path held.
        // ChargeLuaMethodWork later puts what the path really holds in its place, so this figure
        // need only be enough to refuse the build when memory is short.
        HoldPath(L, this, path, pathMemory, LuaHeldPathPointBytes * 4, "Unit:BuildIntermediatePath");
        if (path.BuildIntermediatePath(pathDistance, custom, joined, extra)) {
            // The order matters: the build needs the unit's distance along the old path, and only
            // then does the position start again. A unit 120 along its path has the new one built
            // from 120 and stands at 0 on it.
            SetPathPosition(0);
            lua_pushnumber(L, joined);
        } else {
            Log("Error at function CUnit::BuildIntermediatePath failed to build path.\n");
            LogNameLine();
            lua_pushnil(L);
        }
        // The custom path makes its own curve the first time it is joined
        // (and keeps it): charged to this call as the unit's own curve is,
        // where a loop joining six paths of 32,768 points, each for a call's
        // flat charge, ran 2.3 s in one resume.
        ChargeLuaWork(L, custom->GetCurve().TakeWork() * kInstructionsPerCurveWork);
    }
    // Each of the three outcomes pushes exactly one value, so a single check serves for all: two
    // arguments off, one result on. A new branch must push one as well.
    CheckLuaStack(L, "CUnit::BuildIntermediatePath", top - 2 + 1);
    return 1;
}

int CUnit::l_AddSpeedDependentAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    float reference;
    // The messages number the arguments last first.
    if (!ReadArgs(L, this,
            { "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n",
                "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n" },
            animation, reference))
        return 0;
    CheckLuaStack(L, "CUnit::AddSpeedDependentAnimation", top - 2);
    // Counted only when the call can add a record: the animation is known, the reference is above
    // zero and the entry is not yet in speedDependentIndex. Giving a new reference for an
    // animation already recorded takes no further memory.
    if (const AnimationController::AnimationEntry* entry = animationController->FindAnimation(animation);
        entry && reference > 0 && !speedDependentIndex.count(entry))
        Hold(L, this, heldMemory, LuaHeldEntryBytes, "Unit:AddSpeedDependentAnimation");
    AddSpeedDependentAnimation(reference, animation);
    return 0;
}

int CUnit::l_GetNearestUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* nearest = GetNearestUnit();
    // The neighbour is handed over as its own Lua object; nil means that none was found, so
    // scripts must test the result before calling methods on it.
    if (nearest)
        nearest->PushSelf(L);
    else
        lua_pushnil(L);
    CheckLuaStack(L, "CUnit::GetNearestUnit", top + 1);
    return 1;
}

int CUnit::l_IsInFOV(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* other;
    if (!ReadArgs(L, this, "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n", other)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, IsInFOV(other));
    CheckLuaStack(L, "CUnit::IsInFOV", top - 1 + 1);
    return 1;
}

int CUnit::l_SetFOV(lua_State* L)
{
    // Kept as the script gave it, with no conversion, unlike the rotation speed, which is given in
    // degrees and stored in radians.
    return Setter<float>(L, this, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n",
        "CUnit::SetFOV", [&](float v) { fov = v; });
}

int CUnit::l_GetGeomObjectName(lua_State* L)
{
    const int top = lua_gettop(L);
    // A unit without a mesh gives an empty string and not nil. Lua takes an empty string as true,
    // so a script has to compare with "" to notice it.
    const std::string text = mesh ? mesh->GetInformationName() : std::string();
    lua_pushlstring(L, text.data(), text.size());
    CheckLuaStack(L, "CUnit::GetGeomObjectName", top + 1);
    return 1;
}

int CUnit::l_GetRootDummyName(lua_State* L)
{
    const int top = lua_gettop(L);
    const std::string text = model ? model->GetName() : std::string();
    lua_pushlstring(L, text.data(), text.size());
    CheckLuaStack(L, "CUnit::GetRootDummyName", top + 1);
    return 1;
}

int CUnit::l_SetVariable(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string key, value;
    if (!ReadArgs(L, this, "Error at function CUnit::SetVariable bad parameter %d, expected string.\n", key, value))
        return 0;
    CheckLuaStack(L, "CUnit::SetVariable", top - 2);
    // What is held follows the text stored. A new key "hp" with value "100" holds 2 + 3 characters
    // and one entry; setting it to "5" gives 2 back. The sizes must be read before the strings are
    // moved from, as a moved string no longer tells its length.
    auto it = variables.find(key);
    if (it == variables.end()) {
        Hold(L, this, heldMemory, key.size() + value.size() + LuaHeldEntryBytes, "Unit:SetVariable");
        variables.emplace(std::move(key), std::move(value));
    } else {
        // Only the growth is held, and it is held before the old value is replaced, so after a
        // refusal the variable still has its old text. A value of equal length releases 0.
        if (value.size() > it->second.size())
            Hold(L, this, heldMemory, value.size() - it->second.size(), "Unit:SetVariable");
        else
            heldMemory.Release(it->second.size() - value.size());
        it->second = std::move(value);
    }
    return 0;
}

int CUnit::l_GetVariable(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string key;
    if (!ReadArgs(L, this, "Error at function CUnit::GetVariable bad parameter 1, expected string.\n", key)) {
        lua_pushnil(L);
        return 1;
    }
    // An unknown key gives nil, the same as a key of the wrong kind, while a variable set to an
    // empty string gives that empty string.
    auto it = variables.find(key);
    if (it == variables.end())
        lua_pushnil(L);
    else
        lua_pushlstring(L, it->second.data(), it->second.size());
    CheckLuaStack(L, "CUnit::GetVariable", top - 1 + 1);
    return 1;
}

int CUnit::l_SetCollisionExternalAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    int cycles;
    float blend;
    bool children, reset;
    if (!ReadArgs(L, this, "Units Error: bad parameter %d at function Unit::SetCollisionExternalAnimation\n", animation,
            cycles, blend, children, reset))
        return 0;
    CheckLuaStack(L, "CUnit::SetCollisionExternalAnimation", top - 5);
    // Tested before the count and the settings are touched, so a refused name leaves the earlier
    // collision animation in force.
    if (AnimationNameRefused(animation, "Unit:SetCollisionExternalAnimation", name))
        return 0;
    // Kept by name, whatever animations there are: one of that name may come later.
    if (animation.size() > collisionAnimation.name.size())
        Hold(L, this, heldMemory, animation.size() - collisionAnimation.name.size(),
            "Unit:SetCollisionExternalAnimation");
    else
        heldMemory.Release(collisionAnimation.name.size() - animation.size());
    // Moved only after the lengths have been compared above. The count follows the longer or
    // shorter name: going from 3 to 7 characters holds 4 more, and going back releases 4.
    collisionAnimation.name = std::move(animation);
    collisionAnimation.loops = cycles;
    collisionAnimation.blendTime = blend;
    collisionAnimation.startPosition = 0;
    collisionAnimation.recursive = children;
    collisionAnimation.rewind = reset;
    // Setting the animation also turns it on, even if it was switched off before. A script that
    // wants it prepared but idle has to switch it off afterwards.
    collisionAnimationEnabled = true;
    return 0;
}

int CUnit::l_EnableCollisionExtarnalAnimation(lua_State* L)
{
    // Changes the flag alone; the name, loops and blend time stay as they were, so the animation
    // can be switched off and on without being set again.
    return Setter<bool>(L, this,
        "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
        "CUnit::EnableCollisionExtarnalAnimation", [&](bool v) { collisionAnimationEnabled = v; });
}

int CUnit::l_GetRandomSurfacePositionCollection(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string collectionName;
    if (!ReadArgs(L, this,
            "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n",
            collectionName))
        return 0;
    D3DXVECTOR3 p(0, 0, 0);
    // The test for an empty collection must come before the choice, since a remainder by zero is
    // undefined. Otherwise the remainder is a valid index: with 5 nodes, a random 17 picks index
    // 2. No surface, an unknown name or an empty collection all return the origin.
    if (surface)
        if (const NodeCollection* collection = surface->GetNet().FindCollection(collectionName))
            if (!collection->GetNodes().empty())
                p = collection->GetNodes()[size_t(rand()) % collection->GetNodes().size()]->Position();
    PushLuaVector(L, p.x, p.y, p.z);
    CheckLuaStack(L, "CUnit::GetRandomSurfacePositionCollection", top - 1 + 1);
    return 1;
}

int CUnit::l_SetUseSmoothPath(lua_State* L)
{
    // The flag is kept in the path object and not in the unit, as the loop flag is.
    return Setter<bool>(L, this, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n",
        "CUnit::SetUseSmoothPath", [&](bool v) { path.SetSmoothNodePath(v); });
}

int CUnit::l_SetScale(lua_State* L)
{
    return Setter<float>(L, this, "Error at function CUnit::SetScale bad parameter 1, expected float.\n",
        "CUnit::SetScale", [&](float v) { SetScale(v); });
}

int CUnit::l_GetScale(lua_State* L)
{
    lua_pushnumber(L, scale);
    return 1;
}

// ---------------------------------------------------------------- animation set and coroutines

int CUnit::l_SetUseAnimationSet(lua_State* L)
{
    return Setter<bool>(L, this, "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n",
        "CUnit::SetUseAnimationSet", [&](bool v) {
            // Using the set turns the collision animation off, but leaving the set does not turn
            // it back on. SetCollisionExternalAnimation called later enables it again without
            // touching useAnimationSet, so the order of the calls decides.
            useAnimationSet = v;
            if (v)
                collisionAnimationEnabled = false;
        });
}

int CUnit::l_AddAnimationToSet(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    if (!ReadArgs(L, this, "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n", animation))
        return 0;
    CheckLuaStack(L, "CUnit::AddAnimationToSet", top - 1);
    // An animation the controller does not know is not counted. A known one is counted at each
    // call, because the set may hold the same name many times.
    if (animationController->FindAnimation(animation))
        Hold(L, this, heldMemory, animation.size() + LuaHeldEntryBytes, "Unit:AddAnimationToSet");
    AddAnimationToSet(animation);
    return 0;
}

int CUnit::l_AddSetAnimationParameters(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    float startSpeed, endSpeed;
    if (!ReadArgs(L, this,
            { "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n",
                "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n",
                "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n" },
            animation, startSpeed, endSpeed))
        return 0;
    CheckLuaStack(L, "CUnit::AddSetAnimationParameters", top - 3);
    // The test must come before the assignment below, since indexing the map creates the entry.
    // Giving new speeds to a name already there replaces them and holds nothing more. The
    // controller is not asked, so speeds may be given before the animation exists.
    if (!setSpeeds.count(animation))
        Hold(L, this, heldMemory, animation.size() + LuaHeldEntryBytes, "Unit:AddSetAnimationParameters");
    setSpeeds[animation] = { startSpeed, endSpeed };
    return 0;
}

int CUnit::l_GetAnimationSpeed(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    if (!ReadArgs(L, this, "Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n", animation))
        return 0;
    const AnimationController::AnimationEntry* entry = animationController->FindAnimation(animation);
    // An unknown animation gives 0, which a script cannot tell from an animation whose speed was
    // set to 0.
    lua_pushnumber(L, entry ? entry->speed : 0.0f);
    CheckLuaStack(L, "CUnit::GetAnimationSpeed", top - 1 + 1);
    return 1;
}

int CUnit::l_SetAnimationSetLoop(lua_State* L)
{
    return Setter<bool>(L, this, "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n",
        "CUnit::SetAnimationSetLoop", [&](bool v) { SetAnimationSetLoop(v); });
}

int CUnit::l_GetNumAnimationsInSet(lua_State* L)
{
    const int top = lua_gettop(L);
    // Converted to double because Lua's numbers are passed as such; a count of entries is far
    // below the size at which whole numbers lose precision.
    lua_pushnumber(L, double(GetAnimationSetSize()));
    CheckLuaStack(L, "CUnit::GetNumAnimationsInSet", top + 1);
    return 1;
}

int CUnit::l_GetNumAnimationsInSetName(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string animation;
    if (!ReadArgs(L, this, "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n",
            animation))
        return 0;
    // Counts the unbroken run of this name from the set's cursor, not all its entries. In a set of
    // walk, walk, run, walk with the cursor at 0, "walk" gives 2; with the cursor at 2 it gives 0.
    // The charge below adds one for the entry that ends the run, so a short name with a count of 2
    // costs 3.
    int count = 0;
    for (size_t i = setCursor; i < GetAnimationSetSize() && GetAnimationSetEntry(i) == animation; ++i)
        ++count;
    // Each entry compared counts, with its name: a set may hold a million
    // entries of one name, and a resume asking for them again and again was
    // stopped only by the time its walks took (some 30 of 7 ms each).
    ChargeLuaWork(L, (size_t(count) + 1) * (1 + animation.size() / kLuaTextBytesPerInstruction));
    lua_pushnumber(L, count);
    CheckLuaStack(L, "CUnit::GetNumAnimationsInSetName", top - 1 + 1);
    return 1;
}

int CUnit::l_GetCurrentSetAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    // Kept in a local so that the text outlives the push, which makes Lua's own copy of it.
    const std::string current = GetCurrentSetAnimationName();
    lua_pushlstring(L, current.data(), current.size());
    CheckLuaStack(L, "CUnit::GetCurrentSetAnimation", top + 1);
    return 1;
}

int CUnit::l_AddCoroutine(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string function;
    if (!ReadArgs(L, this, "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n", function))
        return 0;
    // The coroutine's global name and the unit's record of it.
    Hold(L, this, heldMemory, name.size() + 24 + LuaHeldEntryBytes, "Unit:AddCoroutine");
    // Runs after the memory is held, and the check that follows shows that it left nothing on the
    // stack: only the one argument may be gone.
    AddCoroutine(L, function);
    CheckLuaStack(L, "CUnit::AddCoroutine", top - 1);
    return 0;
}

int CUnit::l_GetUnitState(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushstring(L, GetStateText());
    CheckLuaStack(L, "CUnit::GetUnitState", top + 1);
    return 1;
}

int CUnit::l_WasCollisionDetected(lua_State* L)
{
    const int top = lua_gettop(L);
    // Reading does not clear the flag, so asking twice in a row gives the same answer.
    lua_pushboolean(L, collisionDetected);
    CheckLuaStack(L, "CUnit::WasCollisiontDetected", top + 1);
    return 1;
}

// A method can be called by scripts only if it is listed here, and the strings are the names
// scripts use: "c_TurnToUnit" differs from its member's name, and the spelling of
// "EnableCollisionExtarnalAnimation" is part of what scripts rely on. The pair of nulls marks the
// end and must stay last, as the array carries no count.
const LuaMethodEntry<CUnit> CUnit::methods[] = {
    { "SetPosition", &CUnit::l_SetPosition },
    { "ForceSetPosition", &CUnit::l_ForceSetPosition },
    { "SetRandomPosition", &CUnit::l_SetRandomPosition },
    { "GetPosition", &CUnit::l_GetPosition },
    { "GetDirection", &CUnit::l_GetDirection },
    { "GetName", &CUnit::l_GetName },
    { "AddSkeletalAnimation", &CUnit::l_AddSkeletalAnimation },
    { "AddMeshAnimation", &CUnit::l_AddMeshAnimation },
    { "AddMatrixAnimation", &CUnit::l_AddMatrixAnimation },
    { "StartUnblockedAnimation", &CUnit::l_StartUnblockedAnimation },
    { "StartUnblockedAnimationBlending", &CUnit::l_StartUnblockedAnimationBlending },
    { "GetAnimationLength", &CUnit::l_GetAnimationLength },
    { "StopAnimation", &CUnit::l_StopAnimation },
    { "IsAnimationStarted", &CUnit::l_IsAnimationStarted },
    { "FollowPath", &CUnit::l_FollowPath },
    { "FollowRoundPath", &CUnit::l_FollowRoundPath },
    { "FollowRoundPathPos", &CUnit::l_FollowRoundPathPos },
    { "MoveTo", &CUnit::l_MoveTo },
    { "Move", &CUnit::l_Move },
    { "OnPosition", &CUnit::l_OnPosition },
    { "TurnToObject", &CUnit::l_TurnToObject },
    { "c_TurnToUnit", &CUnit::l_TurnToUnit },
    { "TurnToPosition", &CUnit::l_TurnToPosition },
    { "TurnToPositionAtOnce", &CUnit::l_TurnToPositionAtOnce },
    { "TurnToPathDirection", &CUnit::l_TurnToPathDirection },
    { "GetDistanceToUnit", &CUnit::l_GetDistanceToUnit },
    { "GetDistanceToObject", &CUnit::l_GetDistanceToObject },
    { "Link", &CUnit::l_Link },
    { "Unlink", &CUnit::l_Unlink },
    { "SetSpeed", &CUnit::l_SetSpeed },
    { "GetSpeed", &CUnit::l_GetSpeed },
    { "SetUseSmoothRotation", &CUnit::l_SetUseSmoothRotation },
    { "SetRotationSpeed", &CUnit::l_SetRotationSpeed },
    { "GetRotationSpeed", &CUnit::l_GetRotationSpeed },
    { "SetZPosChangeSpeed", &CUnit::l_SetZPosChangeSpeed },
    { "GetRadius", &CUnit::l_GetRadius },
    { "SetRadius", &CUnit::l_SetRadius },
    { "SetGetPositionFromSurface", &CUnit::l_SetGetPositionFromSurface },
    { "SetAllowPriorityWhileResolving", &CUnit::l_SetAllowPriorityWhileResolving },
    { "SetAnimationSpeed", &CUnit::l_SetAnimationSpeed },
    { "OutputDebugInfo", &CUnit::l_OutputDebugInfo },
    { "AllowAvoidingCollisions", &CUnit::l_AllowAvoidingCollisions },
    { "SetVisible", &CUnit::l_SetVisible },
    { "SetMaxSpeed", &CUnit::l_SetMaxSpeed },
    { "SetMinSpeed", &CUnit::l_SetMinSpeed },
    { "SetAccelerationDist", &CUnit::l_SetAccelerationDist },
    { "SetDecelerationDist", &CUnit::l_SetDecelerationDist },
    { "SetUseAcceleration", &CUnit::l_SetUseAcceleration },
    { "SetAccelerationType", &CUnit::l_SetAccelerationType },
    { "SetDestSpeed", &CUnit::l_SetDestSpeed },
    { "SetMaxRotSpeed", &CUnit::l_SetMaxRotSpeed },
    { "SetMinRotSpeed", &CUnit::l_SetMinRotSpeed },
    { "SetRotAccelerationDist", &CUnit::l_SetRotAccelerationDist },
    { "SetRotDecelerationDist", &CUnit::l_SetRotDecelerationDist },
    { "SetUseRotAcceleration", &CUnit::l_SetUseRotAcceleration },
    { "IsValidSurfacePosition", &CUnit::l_IsValidSurfacePosition },
    { "PushLowerPriorityFromPath", &CUnit::l_PushLowerPriorityFromPath },
    { "SetUsageFrustumCulling", &CUnit::l_SetUsageFrustumCulling },
    { "SetBoundingBoxScale", &CUnit::l_SetBoundingBoxScale },
    { "GetRandomSurfacePosition", &CUnit::l_GetRandomSurfacePosition },
    { "GetRandomSurfacePositionEx", &CUnit::l_GetRandomSurfacePositionEx },
    { "GetPathLength", &CUnit::l_GetPathLength },
    { "GetPositionOnPath", &CUnit::l_GetPositionOnPath },
    { "SetPositionOnPath", &CUnit::l_SetPositionOnPath },
    { "SetCustomPath", &CUnit::l_SetCustomPath },
    { "SetPathLoop", &CUnit::l_SetPathLoop },
    { "BuildIntermediatePath", &CUnit::l_BuildIntermediatePath },
    { "AddSpeedDependentAnimation", &CUnit::l_AddSpeedDependentAnimation },
    { "GetNearestUnit", &CUnit::l_GetNearestUnit },
    { "IsInFOV", &CUnit::l_IsInFOV },
    { "SetFOV", &CUnit::l_SetFOV },
    { "GetGeomObjectName", &CUnit::l_GetGeomObjectName },
    { "GetRootDummyName", &CUnit::l_GetRootDummyName },
    { "SetVariable", &CUnit::l_SetVariable },
    { "GetVariable", &CUnit::l_GetVariable },
    { "SetCollisionExternalAnimation", &CUnit::l_SetCollisionExternalAnimation },
    { "EnableCollisionExtarnalAnimation", &CUnit::l_EnableCollisionExtarnalAnimation },
    { "GetRandomSurfacePositionCollection", &CUnit::l_GetRandomSurfacePositionCollection },
    { "SetUseSmoothPath", &CUnit::l_SetUseSmoothPath },
    { "SetScale", &CUnit::l_SetScale },
    { "GetScale", &CUnit::l_GetScale },
    { "SetUseAnimationSet", &CUnit::l_SetUseAnimationSet },
    { "AddAnimationToSet", &CUnit::l_AddAnimationToSet },
    { "AddSetAnimationParameters", &CUnit::l_AddSetAnimationParameters },
    { "GetAnimationSpeed", &CUnit::l_GetAnimationSpeed },
    { "SetAnimationSetLoop", &CUnit::l_SetAnimationSetLoop },
    { "GetNumAnimationsInSet", &CUnit::l_GetNumAnimationsInSet },
    { "GetNumAnimationsInSetName", &CUnit::l_GetNumAnimationsInSetName },
    { "GetCurrentSetAnimation", &CUnit::l_GetCurrentSetAnimation },
    { "AddCoroutine", &CUnit::l_AddCoroutine },
    { "GetUnitState", &CUnit::l_GetUnitState },
    { "WasCollisionDetected", &CUnit::l_WasCollisionDetected },
    { nullptr, nullptr },
};

// A scripted unit: a figure of the scene that a Lua behaviour drives frame by
// frame. It ties a model object (whose local matrix receives the unit's
// placement), the geometry object that gives its size, its own animation
// controller, a path over the unit surface, a local clock and the coroutines
// of its behaviour. Scripts see it as an instance of the Lua class "Unit".
#pragma once

#include <Engine/AnimationController.h>
#include <Engine/LuaBinding.h>
#include <Engine/LuaHeldMemory.h>
#include <Engine/Path.h>
#include <Engine/Timer.h>

#include <d3dx9math.h>

#include <cfloat>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CUnitSurface;
class GeomObject;
class Object;
class Scene;
class UnitManager;
class lua_Object;

enum UnitState : int32_t { UnitMoving = 1, UnitResolve = 2, UnitAvoid = 3 };
enum AccelerationType : int32_t { AccelerationAutomatic = 1, AccelerationManual = 2 };

// The start record of an animation (name, cycles, blend, offset, flags).
using AnimationStartParameters = AnimationParameters;

class CUnit {
public:
    static const char className[];
    static const LuaMethodEntry<CUnit> methods[];

    struct SpeedDependentAnimation {
        AnimationController::AnimationEntry* animation;
        float referenceSpeed;
    };

    CUnit();
    ~CUnit();
    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;

    // Set-up (UnitManager::AddUnit).
    void SetModel(Object* model);
    void SetMesh(GeomObject* mesh);
    void SetName(const std::string& value) { name = value; }
    void SetScene(Scene* value) { scene = value; }
    void SetSurface(CUnitSurface* value);
    void SetUnitNumber(int value) { unitNumber = value; }
    void SetManager(UnitManager* value) { manager = value; }
    void StartBehaviour(lua_State* L, const std::string& behaviour);
    void CopySettings(const CUnit& source);

    // Per frame: false when the frame's budget left some of the unit's
    // coroutines for the next frame.
    bool Update(lua_State* L, UnitsFrameBudget& budget);
    void ApplyPosition(float previousHeight);
    void UpdateBoundingBoxCorners();
    void UpdateFrustumVisibility();
    void DrawDebugInfo();
    void DrawBoundingBox();

    // Movement (one frame each).
    void FollowPathStep(const D3DXVECTOR3& target);
    void MoveToStep(const D3DXVECTOR3& target);
    void FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
    void Move();
    void UpdateSpeed();
    float TurnTowards(float target);
    float TurnTowardsAccelerated(float target);
    bool DetectCollisions();
    bool PushLowerPriorityUnit(CUnit* other);
    void ResolveCollision(float step);
    int GetAvoidSide(CUnit* other);
    bool TryAvoidPath(CUnit* other, int side, float distance);
    CUnit* FindHeadOnUnit();
    bool IsHeadOn(CUnit* other);
    bool TurnToPoint(const D3DXVECTOR3& point);
    bool TurnToPathDirectionStep(const D3DXVECTOR3& target);
    void TurnToPointAtOnce(const D3DXVECTOR3& point);

    // Placement and queries.
    bool SetPositionChecked(const D3DXVECTOR3& point);
    void ForceSetPosition(const D3DXVECTOR3& point);
    bool SetRandomPosition(const D3DXVECTOR3& centre, float radius);
    bool SetPathPosition(float distance);
    bool IsInFOV(CUnit* other) const;
    CUnit* GetNearestUnit();

    // Animations and coroutines.
    void AddCoroutine(lua_State* L, const std::string& function);
    // Resumes each coroutine once while the frame's budget lasts, starting
    // with those that the last frame left out (those added meanwhile wait
    // for the next pass); false when some wait again.
    bool ResumeCoroutines(lua_State* L, UnitsFrameBudget& budget);
    void UpdateAnimationSet();
    std::string GetCurrentSetAnimationName() const;
    std::string AdvanceAnimationSet();
    void AddSpeedDependentAnimation(float speed, const std::string& animation);
    void UpdateSpeedDependentAnimations();
    void UpdateCollisionAnimation();
    bool StartUnblockedAnimation(const std::string& animation, int cycles, bool children, bool reset);
    bool StartUnblockedAnimationBlending(
        const std::string& animation, int cycles, float blend, bool children, bool reset);
    void AddAnimationToSet(const std::string& animation);
    void SetAnimationSetLoop(bool value);

    // Native setters with the rules of the Lua setters.
    void SetSpeed(float value) { speed = value; }
    void SetRotationSpeedDegrees(float degrees) { rotationSpeed = degrees / 57.295776f; }
    bool SetZPosChangeSpeed(float value);
    void SetRadius(float value) { radius = value; }
    void SetGetPositionFromSurface(bool value);
    void SetAccelerationDist(float value) { accelerationDist = value < 0.1f ? 0.1f : value; }
    void SetDecelerationDist(float value) { decelerationDist = value < 0.1f ? 0.1f : value; }
    void SetUseAcceleration(bool value);
    void SetUseRotAcceleration(bool value);
    void SetUsageFrustumCulling(bool value);
    void SetBoundingBoxScale(float value);
    void SetOutputDebugInfo(bool value) { outputDebugInfo = value; }
    void SetScale(float value);
    void SetVisible(bool value);
    void SetAllowAvoidingCollisions(bool value) { allowAvoidingCollisions = value; }
    void SetPushLowerPriorityFromPath(bool value) { pushLowerPriorityFromPath = value; }
    void SetAllowPriorityWhileResolving(bool value) { allowPriorityWhileResolving = value; }
    void SetUseSmoothRotation(bool value) { useSmoothRotation = value; }
    void SetAccelerationType(AccelerationType value) { accelerationType = value; }
    void SetDestSpeed(float value) { destinationSpeed = value; }
    void SetMaxSpeed(float value) { maxSpeed = value; }
    void SetMinSpeed(float value) { minSpeed = value; }
    void SetFOV(float value) { fov = value; }
    void SetPositionDirect(const D3DXVECTOR3& value) { position = value; }
    void SetDirection(const D3DXVECTOR3& value) { direction = value; }
    void SetHeadingAngle(float value) { headingAngle = value; }

    // Getters.
    const std::string& GetName() const { return name; }
    Object* GetModel() const { return model; }
    GeomObject* GetMesh() const { return mesh; }
    AnimationController* GetAnimationController() const { return animationController; }
    UnitManager* GetManager() const { return manager; }
    CUnitSurface* GetSurface() const { return surface; }
    float GetRadius() const { return radius; }
    CPath& GetPath() { return path; }
    float GetSpeed() const { return speed; }
    float GetPathDistance() const { return pathDistance; }
    int GetUnitNumber() const { return unitNumber; }
    const D3DXVECTOR3& GetPosition() const { return position; }
    const D3DXVECTOR3& GetTarget() const { return target; }
    const D3DXVECTOR3& GetDirection() const { return direction; }
    CLocalTimer& GetClock() { return clock; }
    const std::vector<std::string>& GetCoroutineNames() const { return coroutineNames; }
    float GetWaitUntil() const { return waitUntil; }
    bool IsOnPosition() const { return onPosition; }
    float GetHeadingAngle() const { return headingAngle; }
    float GetRotationSpeed() const { return rotationSpeed; }
    float GetZPosChangeSpeed() const { return heightChangeSpeed; }
    UnitState GetState() const { return state; }
    const char* GetStateText() const;
    int GetAvoidSideValue() const { return avoidSide; }
    bool WasCollisionDetected() const { return collisionDetected; }
    bool IsInFrustum() const { return inFrustum; }
    const D3DXVECTOR3* GetBoxCorners() const { return boxCorners; }
    float GetScale() const { return scale; }
    float GetBoundingBoxScale() const { return boundingBoxScale; }
    bool IsBlocked() const { return blocked; }
    float GetMaxSpeed() const { return maxSpeed; }
    float GetMinSpeed() const { return minSpeed; }
    float GetAccelerationDist() const { return accelerationDist; }
    float GetDecelerationDist() const { return decelerationDist; }
    AccelerationType GetAccelerationType() const { return accelerationType; }
    float GetFOV() const { return fov; }
    // The animation set's entries still to play (all of them with loop).
    size_t GetAnimationSetSize() const { return animationSet.size() - setPlayed; }
    const std::string& GetAnimationSetEntry(size_t i) const { return animationSet[setPlayed + i]; }
    bool GetOutputDebugInfo() const { return outputDebugInfo; }
    bool GetUsageFrustumCulling() const { return usageFrustumCulling; }
    const std::map<std::string, std::string>& GetVariables() const { return variables; }
    void SetVariable(const std::string& key, const std::string& value) { variables[key] = value; }
    // What the unit's scripts made it hold, counted against the state's limit.
    size_t GetHeldBytes() const { return heldMemory.GetBytes() + pathMemory.GetBytes(); }
    // Charges the surface searches of a method to the script's budget (with
    // a null state, forgets the work done before it).
    void ChargeLuaMethodWork(lua_State* L);
    // Bounds what a path the method builds may hold by what the state has left.
    void BeforeLuaMethod(lua_State* L);

    // The Lua methods (arguments on the stack after self).
    int l_SetPosition(lua_State* L);
    int l_ForceSetPosition(lua_State* L);
    int l_SetRandomPosition(lua_State* L);
    int l_GetPosition(lua_State* L);
    int l_GetDirection(lua_State* L);
    int l_GetName(lua_State* L);
    int l_AddSkeletalAnimation(lua_State* L);
    int l_AddMeshAnimation(lua_State* L);
    int l_AddMatrixAnimation(lua_State* L);
    int l_StartUnblockedAnimation(lua_State* L);
    int l_StartUnblockedAnimationBlending(lua_State* L);
    int l_GetAnimationLength(lua_State* L);
    int l_StopAnimation(lua_State* L);
    int l_IsAnimationStarted(lua_State* L);
    int l_FollowPath(lua_State* L);
    int l_FollowRoundPath(lua_State* L);
    int l_FollowRoundPathPos(lua_State* L);
    int l_MoveTo(lua_State* L);
    int l_Move(lua_State* L);
    int l_OnPosition(lua_State* L);
    int l_TurnToObject(lua_State* L);
    int l_TurnToUnit(lua_State* L);
    int l_TurnToPosition(lua_State* L);
    int l_TurnToPositionAtOnce(lua_State* L);
    int l_TurnToPathDirection(lua_State* L);
    int l_GetDistanceToUnit(lua_State* L);
    int l_GetDistanceToObject(lua_State* L);
    int l_Link(lua_State* L);
    int l_Unlink(lua_State* L);
    int l_SetSpeed(lua_State* L);
    int l_GetSpeed(lua_State* L);
    int l_SetUseSmoothRotation(lua_State* L);
    int l_SetRotationSpeed(lua_State* L);
    int l_GetRotationSpeed(lua_State* L);
    int l_SetZPosChangeSpeed(lua_State* L);
    int l_GetRadius(lua_State* L);
    int l_SetRadius(lua_State* L);
    int l_SetGetPositionFromSurface(lua_State* L);
    int l_SetAllowPriorityWhileResolving(lua_State* L);
    int l_SetAnimationSpeed(lua_State* L);
    int l_OutputDebugInfo(lua_State* L);
    int l_AllowAvoidingCollisions(lua_State* L);
    int l_SetVisible(lua_State* L);
    int l_SetMaxSpeed(lua_State* L);
    int l_SetMinSpeed(lua_State* L);
    int l_SetAccelerationDist(lua_State* L);
    int l_SetDecelerationDist(lua_State* L);
    int l_SetUseAcceleration(lua_State* L);
    int l_SetAccelerationType(lua_State* L);
    int l_SetDestSpeed(lua_State* L);
    int l_SetMaxRotSpeed(lua_State* L);
    int l_SetMinRotSpeed(lua_State* L);
    int l_SetRotAccelerationDist(lua_State* L);
    int l_SetRotDecelerationDist(lua_State* L);
    int l_SetUseRotAcceleration(lua_State* L);
    int l_IsValidSurfacePosition(lua_State* L);
    int l_PushLowerPriorityFromPath(lua_State* L);
    int l_SetUsageFrustumCulling(lua_State* L);
    int l_SetBoundingBoxScale(lua_State* L);
    int l_GetRandomSurfacePosition(lua_State* L);
    int l_GetRandomSurfacePositionEx(lua_State* L);
    int l_GetPathLength(lua_State* L);
    int l_GetPositionOnPath(lua_State* L);
    int l_SetPositionOnPath(lua_State* L);
    int l_SetCustomPath(lua_State* L);
    int l_SetPathLoop(lua_State* L);
    int l_BuildIntermediatePath(lua_State* L);
    int l_AddSpeedDependentAnimation(lua_State* L);
    int l_GetNearestUnit(lua_State* L);
    int l_IsInFOV(lua_State* L);
    int l_SetFOV(lua_State* L);
    int l_GetGeomObjectName(lua_State* L);
    int l_GetRootDummyName(lua_State* L);
    int l_SetVariable(lua_State* L);
    int l_GetVariable(lua_State* L);
    int l_SetCollisionExternalAnimation(lua_State* L);
    int l_EnableCollisionExtarnalAnimation(lua_State* L);
    int l_GetRandomSurfacePositionCollection(lua_State* L);
    int l_SetUseSmoothPath(lua_State* L);
    int l_SetScale(lua_State* L);
    int l_GetScale(lua_State* L);
    int l_SetUseAnimationSet(lua_State* L);
    int l_AddAnimationToSet(lua_State* L);
    int l_AddSetAnimationParameters(lua_State* L);
    int l_GetAnimationSpeed(lua_State* L);
    int l_SetAnimationSetLoop(lua_State* L);
    int l_GetNumAnimationsInSet(lua_State* L);
    int l_GetNumAnimationsInSetName(lua_State* L);
    int l_GetCurrentSetAnimation(lua_State* L);
    int l_AddCoroutine(lua_State* L);
    int l_GetUnitState(lua_State* L);
    int l_WasCollisionDetected(lua_State* L);

private:
    enum class StepKind { FollowPath, MoveTo, RoundPath };
    void PathStep(StepKind kind, const D3DXVECTOR3& goal, const D3DXVECTOR3& arcCentre);
    bool BuildStepPath(StepKind kind);
    float Now();
    float FrameTime();
    bool AcceptedBySurface(D3DXVECTOR3& point);
    void SetModelMatrix(float angle);
    void SetSkeletalModifiersEnabled(bool on);
    void LogNameLine() const;
    void PushVectorTable(lua_State* L, const D3DXVECTOR3& v);
    void PushUnitGlobal(lua_State* L, CUnit* unit);
    void CreateCoroutine(lua_State* L, const std::string& function, const std::string& globalName);
    void PushSelf(lua_State* L) const;

    bool boundToGlobal = true;
    // The registry reference that the manager keeps to the unit's userdata.
    int luaReference = LUA_NOREF;
    std::string name;
    Object* model = nullptr;
    GeomObject* mesh = nullptr;
    Scene* scene = nullptr;
    // Inside the object, so that it counts where the object does.
    AnimationController animations;
    AnimationController* animationController = &animations;
    UnitManager* manager = nullptr;
    CUnitSurface* surface = nullptr;
    float radius = 0.0f;
    CPath path;
    float speed = 10.0f;
    float pathDistance = 0.0f;
    int unitNumber = 0;
    float resolveTimeLeft = 0.0f;
    D3DXVECTOR3 position { 0, 0, 0 };
    D3DXVECTOR3 target { FLT_MAX, FLT_MAX, FLT_MAX };
    D3DXVECTOR3 direction;
    CLocalTimer clock;
    std::vector<std::string> coroutineNames; // those not ended
    size_t coroutinesMade = 0;
    // Drops the names that the last pass of ResumeCoroutines found ended.
    void RetireEndedCoroutines();
    size_t nextCoroutine = 0; // the first to resume in the next pass
    size_t passEnd = 0; // where a cut pass ends (0: the next pass is a new one)
    float waitUntil = 0.0f;
    bool onPosition = true;
    bool useSmoothRotation = true;
    float headingAngle = FLT_MAX;
    float rotationSpeed = 1.5707964f;
    float heightChangeSpeed = 0.0f;
    UnitState state = UnitMoving;
    int avoidSide = 1;
    std::vector<CUnit*> collidingUnits;
    bool getPositionFromSurface = true;
    bool allowPriorityWhileResolving = false;
    D3DXVECTOR3 arcCentre { FLT_MAX, FLT_MAX, FLT_MAX };
    D3DXVECTOR3 arcEnd { FLT_MAX, FLT_MAX, FLT_MAX };
    bool outputDebugInfo = false;
    bool allowAvoidingCollisions = false;
    float avoidUntil = 0.0f;
    bool useAcceleration = false;
    AccelerationType accelerationType = AccelerationAutomatic;
    float destinationSpeed = 10.0f;
    float maxSpeed = 10.0f;
    float minSpeed = 1.0f;
    float accelerationDist = 10.0f;
    float decelerationDist = 10.0f;
    bool useRotAcceleration = false;
    float maxRotSpeed = 1.5707964f;
    float minRotSpeed = 0.15707964f;
    float rotAccelerationDist = 0.7853982f;
    float rotDecelerationDist = 0.7853982f;
    D3DXVECTOR3 turnStartDirection { FLT_MAX, FLT_MAX, FLT_MAX };
    bool collisionDetected = false;
    bool pushLowerPriorityFromPath = false;
    bool usageFrustumCulling = false;
    bool inFrustum = true;
    float boundingBoxScale = 1.0f;
    D3DXVECTOR3 boxCorners[8] = {};
    std::vector<SpeedDependentAnimation> speedDependentAnimations;
    // Where each animation stands in that list: a script's call for one of
    // its animations finds it in a few comparisons, where a walk over the
    // list made 4,000 calls over 100,000 entries take 0.15 s in one resume.
    std::map<const AnimationController::AnimationEntry*, size_t> speedDependentIndex;
    float fov = 1.5707964f;
    std::map<std::string, std::string> variables;
    bool blocked = false;
    bool restoreAnimation = false;
    AnimationStartParameters lastAnimation;
    bool collisionAnimationEnabled = false;
    AnimationStartParameters collisionAnimation;
    float scale = 1.0f;
    // Without loop each entry played leaves the set from the front: it is
    // emptied and passed over, and the entries passed over are given back
    // in one move once they are as many as those left.
    std::vector<std::string> animationSet;
    size_t setPlayed = 0;
    size_t setCursor = 0;
    std::map<std::string, std::pair<float, float>> setSpeeds;
    AnimationStartParameters setAnimation;
    bool useAnimationSet = false;
    bool setAnimationStarted = false;
    bool animationSetLoop = false;
    // The variables, coroutine names, animations and lists the scripts added,
    // and the custom path the unit copied.
    LuaHeldMemory heldMemory;
    LuaHeldMemory pathMemory;

    friend class UnitManager;
};

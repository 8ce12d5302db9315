// The units of the scene and the named custom paths along which they move:
// the Lua object "Manager" (class "UnitManager") through which the units
// script adds, clones and finds units, builds custom paths and fills node
// collections of the unit surface.
#pragma once

#include <Engine/LuaBinding.h>
#include <Engine/LuaHeldMemory.h>
#include <Engine/Path.h>

#include <d3dx9math.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CUnit;
class CUnitSurface;
class Scene;

class UnitManager {
public:
    static const char className[];
    static const LuaMethodEntry<UnitManager> methods[];
    // The most units a manager runs: every frame each moving unit looks at
    // every other one. The shipped script has three.
    static constexpr size_t MaxUnits = 1024;
    // The most steps of a "FilletRect" path's rounded ends, and what each
    // of its points costs of the script's instruction budget.
    static constexpr int MaxFilletRectSteps = 4096;
    static constexpr size_t kFilletRectInstructionsPerPoint = 64;
    // What copying one object of a cloned unit's model costs of the budget.
    static constexpr size_t kCloneInstructionsPerObject = 256;
    // What looking at one object of the model costs when a clone is planned
    // (its name with the postfix, the scene's object of that name), charged
    // whether or not the clone is then made (some 0.5 us).
    static constexpr size_t kClonePlanInstructionsPerObject = 8;

    explicit UnitManager(lua_State* L);
    ~UnitManager();
    UnitManager(const UnitManager&) = delete;
    UnitManager& operator=(const UnitManager&) = delete;

    void SetScene(Scene* value) { scene = value; }
    void SetSurface(CUnitSurface* value) { surface = value; }
    Scene* GetScene() const { return scene; }
    CUnitSurface* GetSurface() const { return surface; }

    // Updates every unit; their coroutines run while the frame's budget
    // lasts, starting with the unit that the last frame's budget cut.
    void Update(lua_State* L, UnitsFrameBudget& budget);
    void DrawPathsDebugInfo();
    CUnit* AddUnit(const std::string& model, const std::string& mesh, const std::string& unitName,
        const std::string& behaviour, lua_State* L);
    CUnit* FindUnit(const std::string& name) const;
    void DeleteUnit(CUnit* unit);
    void DeleteUnitByName(const std::string& name);
    bool CollidesWithOtherUnit(const D3DXVECTOR3& point, const CUnit* unit) const;
    CUnit* GetNearestUnit(const CUnit* unit) const;
    CPath* GetCustomPath(const std::string& name) const;
    D3DXVECTOR3 GetRandomCollectionPosition(const std::string& collection);
    const std::vector<CUnit*>& GetUnits() const { return units; }
    bool GetOutputDebugInfo() const { return outputDebugInfo; }
    const std::vector<D3DXVECTOR3>& GetPendingPoints() const { return pendingPoints; }
    size_t GetCustomPathCount() const { return customPaths.size(); }
    // What the scripts made the manager hold: path points, custom paths, node collections.
    size_t GetHeldBytes() const { return heldMemory.GetBytes(); }
    // Charges the surface searches of a method to the script's budget (with
    // a null state, forgets the work done before it).
    void ChargeLuaMethodWork(lua_State* L);
    // A unit that is being destroyed by the Lua collector leaves the list.
    void ForgetUnit(CUnit* unit);

    int l_AddUnit(lua_State* L);
    int l_SetUsageFrustumCulling(lua_State* L);
    int l_SetBoundingBoxScale(lua_State* L);
    int l_OutputDebugInfo(lua_State* L);
    int l_Clone(lua_State* L);
    int l_GetUnit(lua_State* L);
    int l_AddCustomPathPoint(lua_State* L);
    int l_BuildCustomPath(lua_State* L);
    int l_SetPathLoop(lua_State* L);
    int l_AddNodesToCollectionByPosition(lua_State* L);
    int l_AddNodesToCollectionByBoundingBox(lua_State* L);
    int l_ReversePathPoints(lua_State* L);

private:
    bool Clone(const std::string& unitName, const std::string& postfix, const std::string& behaviour, lua_State* L);
    void BuildCustomPath(lua_State* L, const std::string& name, const std::string& type);
    void ClearPendingPoints();
    // Makes room for that many waiting points, counted; past the limit,
    // refuses the call.
    void HoldPendingRoom(lua_State* L, size_t points, const char* what);
    // Raises the Lua error of a unit past MaxUnits (logged once).
    void RefuseUnitPastTheMost(lua_State* L, const std::string& unitName);
    // Counts what a call makes the manager hold; past the limit, refuses it.
    void Hold(lua_State* L, size_t bytes, const char* what);
    void StoreCustomPath(lua_State* L, const std::string& name, std::unique_ptr<CPath> path);
    // Refuses a custom path of that many points before it is made when it
    // would hold more than the state has left (a Lua error and a log line).
    void RefusePathPastTheRoom(lua_State* L, const std::string& name, size_t points);
    // Whether a custom path would have more points than it may (logged, and
    // the waiting points dropped).
    bool TooManyPathPoints(const std::string& name, size_t points);

    std::vector<CUnit*> units;
    Scene* scene = nullptr;
    CUnitSurface* surface = nullptr;
    int nextUnitNumber = 1;
    int firstUnitNumber = 0; // the unit whose coroutines go first next frame
    lua_State* state;
    std::map<std::string, std::unique_ptr<CPath>> customPaths;
    std::vector<D3DXVECTOR3> pendingPoints;
    bool outputDebugInfo = false;
    // Registry references that keep each listed unit's userdata alive.
    std::map<CUnit*, int> unitReferences;
    LuaHeldMemory heldMemory;
};

// The units of the scene and the named custom paths along which they move:
// the Lua object "Manager" (class "UnitManager") through which the units
// script adds, clones and finds units, builds custom paths and fills node
// collections of the unit surface.
#pragma once

#include <Engine/LuaBinding.h>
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

    explicit UnitManager(lua_State* L);
    ~UnitManager();
    UnitManager(const UnitManager&) = delete;
    UnitManager& operator=(const UnitManager&) = delete;

    void SetScene(Scene* value) { scene = value; }
    void SetSurface(CUnitSurface* value) { surface = value; }
    Scene* GetScene() const { return scene; }
    CUnitSurface* GetSurface() const { return surface; }

    void Update(lua_State* L);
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
    void BuildCustomPath(const std::string& name, const std::string& type);
    void StorePath(const std::string& name, std::unique_ptr<CPath> path, const char* failure);

    std::vector<CUnit*> units;
    Scene* scene = nullptr;
    CUnitSurface* surface = nullptr;
    int nextUnitNumber = 1;
    lua_State* state;
    std::map<std::string, std::unique_ptr<CPath>> customPaths;
    std::vector<D3DXVECTOR3> pendingPoints;
    bool outputDebugInfo = false;
    // Registry references that keep each listed unit's userdata alive.
    std::map<CUnit*, int> unitReferences;
};

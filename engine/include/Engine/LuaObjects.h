// Scene objects seen from the units scripts: "lua_Scene" looks objects up by
// name and wraps them, "lua_Object" wraps any scene object and
// "lua_GeomObject" a geometry object. Every wrapper becomes the Lua global
// named after its scene object; wrappers never delete the scene objects.
#pragma once

#include <Engine/AnimationController.h>
#include <Engine/LuaBinding.h>
#include <Engine/LuaHeldMemory.h>

#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;
class lua_Object;
class lua_Proxy;

class lua_Scene {
public:
    static const char className[];
    static const LuaMethodEntry<lua_Scene> methods[];

    lua_Scene() = default;
    ~lua_Scene();
    lua_Scene(const lua_Scene&) = delete;
    lua_Scene& operator=(const lua_Scene&) = delete;

    void SetScene(Scene* value) { scene = value; }
    Scene* GetScene() const { return scene; }
    void SetOwner(lua_Proxy* value) { owner = value; }
    const std::vector<lua_Object*>& GetWrappers() const { return wrappers; }
    void DeleteLuaObject(lua_State* L, lua_Object* wrapper);
    void DeleteLuaGeomObject(lua_State* L, lua_Object* wrapper);
    void DeleteAll(lua_State* L);
    // A wrapper that the collector deletes leaves the list.
    void Forget(lua_Object* wrapper);

    int l_GetObject(lua_State* L);
    int l_GetGeomObject(lua_State* L);

private:
    int Wrap(lua_State* L, Object* object, bool geometry);
    void Delete(lua_State* L, lua_Object* wrapper, const char* label);

    Scene* scene = nullptr;
    std::vector<lua_Object*> wrappers;
    lua_Proxy* owner = nullptr;
};

class lua_Object {
public:
    static const char className[];
    static const LuaMethodEntry<lua_Object> methods[];

    lua_Object();
    virtual ~lua_Object();
    lua_Object(const lua_Object&) = delete;
    lua_Object& operator=(const lua_Object&) = delete;
    virtual void DrawDebugInfo();

    void SetObject(Object* value) { object = value; }
    Object* GetSceneObject() const { return object; }
    void SetScene(Scene* value) { scene = value; }
    void SetDebugOutput(bool value) { debugOutput = value; }
    int GetKind() const { return kind; }
    AnimationController* GetAnimationController() const { return animationController; }
    void SetListOwner(lua_Scene* value) { listOwner = value; }
    void SetLuaReference(int value) { luaReference = value; }
    int GetLuaReference() const { return luaReference; }

    int l_GetPosition(lua_State* L);
    int l_SetPosition(lua_State* L);
    int l_AddAnimation(lua_State* L);
    int l_StartAnimation(lua_State* L);
    int l_StopAnimation(lua_State* L);
    int l_Link(lua_State* L);
    int l_Unlink(lua_State* L);
    int l_Clone(lua_State* L);
    int l_GetName(lua_State* L);
    int l_IsAnimationStarted(lua_State* L);
    int l_StartUnblockedAnimation(lua_State* L);
    int l_OutputDebugInfo(lua_State* L);
    int l_SetBoundingBoxSize(lua_State* L);
    int l_SetStartAnimationFromParent(lua_State* L);
    int l_GetDistanceToUnit(lua_State* L);
    int l_SetAnimationSpeed(lua_State* L);
    int l_PrintHierarchyToLog(lua_State* L);
    int l_SetMatrixFromObject(lua_State* L);
    int l_SetMatrixFromObjectAbs(lua_State* L);
    int l_RotateX(lua_State* L);
    int l_RotateY(lua_State* L);
    int l_RotateZ(lua_State* L);
    int l_SetScale(lua_State* L);
    // lua_GeomObject's own methods.
    int l_GeomClone(lua_State* L);
    int l_IsVisible(lua_State* L);
    int l_SetVisible(lua_State* L);
    int l_AddMeshAnimation(lua_State* L);
    int l_AddSkeletalAnimation(lua_State* L);
    int l_SetMaterial(lua_State* L);

protected:
    void LogObjectLine() const;
    void LogGeometryLine() const;
    int Rotate(lua_State* L, int axis, const char* message, const char* label);
    int Reparent(lua_State* L, bool link);
    // Counts an animation entry the script adds; past the limit, refuses it.
    void HoldAnimation(lua_State* L, size_t nameSize, const char* what);

    bool debugOutput = false;
    float boxSize = 50.0f;
    Object* object = nullptr;
    Scene* scene = nullptr;
    // Inside the object, so that it counts where the object does.
    AnimationController animations;
    AnimationController* animationController = &animations;
    int kind = 1;
    lua_Scene* listOwner = nullptr;
    int luaReference = LUA_NOREF;
    // The animations the scripts added.
    LuaHeldMemory heldMemory;
};

class lua_GeomObject : public lua_Object {
public:
    static const char className[];
    static const LuaMethodEntry<lua_GeomObject> methods[];

    lua_GeomObject();
    ~lua_GeomObject() override;
    GeomObject* GetGeomObject() const;
};

// What a controller holds for a skinned object it meets first in a skeletal
// animation a script adds: the object's entry with its name, and the index's.
inline size_t SkinnedEntryBytes(const std::string& skinnedName)
{
    return sizeof(AnimationController::SkeletalEntry) + skinnedName.size() + LuaHeldEntryBytes;
}

// Makes `child` a child of `parent` keeping its world placement.
void LinkKeepingPlacement(Object* child, Object* parent);
// Moves `child` under `root` keeping its world placement (relative to the
// root's local matrix).
void UnlinkKeepingPlacement(Object* child, Object* oldParent, Object* root);

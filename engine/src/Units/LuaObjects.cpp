#include <Engine/LuaObjects.h>

#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>
#include <Engine/LuaProxy.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/Unit.h>
#include <Engine/UnitManager.h>

#include "LuaArgs.h"
#include "LuaGlobals.h"
#include "ObjectWalk.h"
#include "Scene/ScenePackIO.h"
#include "UnitsLog.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

const char lua_Scene::className[] = "lua_Scene";
const char lua_Object::className[] = "lua_Object";
const char lua_GeomObject::className[] = "lua_GeomObject";

namespace {

void Log(const char* text)
{
    LogMessage(&g_Log, "%s", text);
}

void LogObjectName(const Object* object)
{
    LogMessage(&g_Log, "\tObject name: \"%s\"\n", object ? object->GetName().c_str() : "");
}

// Reads the arguments; a wrong one logs its message and the object's name line.
template <class... T> bool ReadArgs(lua_State* L, const lua_Object* wrapper, const LuaArgMessages& messages, T&... out)
{
    if (ReadLuaArgs(L, messages, out...))
        return true;
    LogObjectName(wrapper->GetSceneObject());
    return false;
}

// Whether the copies of objects whose longest name has that length, with the
// postfix, keep within the length a pack's names have; logs when not. A
// script's postfix of any length would otherwise be held by every copy.
bool CopyNamesFit(size_t longest, const std::string& postfix, const Object* object)
{
    if (postfix.size() <= kMaxObjectNameLength - std::min(longest, kMaxObjectNameLength))
        return true;
    LogMessage(&g_Log,
        "Object Error: the object is not cloned: with a postfix of %zu characters its copies' names would be longer "
        "than %zu characters.\n",
        postfix.size(), kMaxObjectNameLength);
    LogObjectName(object);
    return false;
}

// What copying one material for a clone costs of the budget (some 11 us).
constexpr size_t kCloneInstructionsPerMaterial = 6000;

// The materials that a clone of the subtree with that postfix copies (those
// of its geometry objects' meshes whose copy the scene does not hold yet),
// and the meshes looked at to find them.
struct MaterialCopies {
    size_t copied = 0;
    size_t meshes = 0;
};
MaterialCopies MaterialsCopied(const Scene& scene, GeomObject* root, const std::string& postfix)
{
    MaterialCopies result;
    std::set<std::string> names;
    const auto add = [&](Object* object) {
        if (object->GetType() != OBJECT_TYPE_GEOMETRY)
            return;
        auto* geometry = static_cast<GeomObject*>(object);
        result.meshes += geometry->GetMeshCount();
        for (size_t i = 0; i < geometry->GetMeshCount(); ++i)
            if (const Mesh* mesh = geometry->GetMesh(i); mesh && mesh->GetMaterial())
                names.insert(mesh->GetMaterial()->GetName() + postfix);
    };
    add(root);
    root->ForEachDescendant(add);
    result.copied = size_t(std::count_if(
        names.begin(), names.end(), [&scene](const std::string& name) { return !scene.FindMaterial(name); }));
    return result;
}

// Counts what copies of objects may make the program hold against the
// script's memory; past its limit the clone is refused with a Lua error.
void HoldCopies(lua_State* L, LuaHeldMemory& memory, const void* place, size_t bytes, const char* what)
{
    if (!memory.Charge(L, bytes))
        RefuseScriptMemory(L, place, what, std::string());
}

// Starts the animation named by the arguments (name, loops, children, rewind),
// charged first for the objects the start walks: its object's subtree when the
// children start too.
void StartAnimationCharged(lua_State* L, AnimationController& animations)
{
    if (lua_gettop(L) >= 4 && lua_isstring(L, -4) && lua_isboolean(L, -2)) {
        size_t length = 0;
        const char* name = lua_tolstring(L, -4, &length);
        ChargeObjectWalk(L, AnimationWalkObjects(animations, std::string(name, length), lua_toboolean(L, -2) != 0));
    }
    animations.Start(L);
}

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

} // namespace

void LinkKeepingPlacement(Object* child, Object* parent)
{
    const D3DXMATRIX parentWorld = child->GetParent() ? child->GetParent()->GetWorldMatrix() : Identity();
    D3DXMATRIX inverse, local;
    D3DXMatrixInverse(&inverse, nullptr, &parent->GetWorldMatrix());
    D3DXMatrixMultiply(&local, &child->GetLocalMatrix(), &parentWorld);
    D3DXMatrixMultiply(&local, &local, &inverse);
    if (parent->AddChild(child)) // refused (logged) when too deep
        child->SetLocalMatrix(local);
}

void UnlinkKeepingPlacement(Object* child, Object* oldParent, Object* root)
{
    const D3DXMATRIX parentWorld = child->GetParent() ? child->GetParent()->GetWorldMatrix() : Identity();
    D3DXMATRIX inverse, local;
    D3DXMatrixInverse(&inverse, nullptr, &root->GetLocalMatrix());
    D3DXMatrixMultiply(&local, &child->GetLocalMatrix(), &parentWorld);
    D3DXMatrixMultiply(&local, &local, &inverse);
    child->SetLocalMatrix(local);
    oldParent->RemoveChild(child);
    root->AddChild(child);
}

// ---------------------------------------------------------------- lua_Scene

lua_Scene::~lua_Scene()
{
    if (owner)
        owner->OnSceneDeleted();
    for (lua_Object* wrapper : wrappers)
        wrapper->SetListOwner(nullptr);
}

void lua_Scene::Forget(lua_Object* wrapper)
{
    // Looked for from the back: when the state closes with the wrappers still
    // in the list (a teardown cut short by a state its script keeps full),
    // the collector ends them last made first, so that each is found at once
    // (a search from the front took 2.2 s for 120,000 wrappers).
    const auto found = std::find(wrappers.rbegin(), wrappers.rend(), wrapper);
    if (found != wrappers.rend())
        wrappers.erase(std::next(found).base());
}

void lua_Scene::Delete(lua_State* L, lua_Object* wrapper, const char* label)
{
    const int top = lua_gettop(L);
    const int reference = wrapper->GetLuaReference();
    Forget(wrapper);
    wrapper->SetListOwner(nullptr);
    LuaBinding<lua_Object>::Destroy(wrapper);
    // The wrapper's own userdata loses its metatable, not whatever the
    // global of the object's name holds now.
    if (reference != LUA_NOREF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
        DetachLuaUserdata(L, -1);
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
    }
    CheckLuaStack(L, label, top);
}

void lua_Scene::DeleteLuaObject(lua_State* L, lua_Object* wrapper)
{
    Delete(L, wrapper, "lua_Scene::DeleteLuaObject");
}

void lua_Scene::DeleteLuaGeomObject(lua_State* L, lua_Object* wrapper)
{
    Delete(L, wrapper, "lua_Scene::DeleteLuaGeomObject");
}

void lua_Scene::DeleteAll(lua_State* L)
{
    // The list is let go of whole first: each wrapper searched for in it as
    // it leaves made the teardown quadratic (131,072 wrappers, two for each
    // object a scene may hold: seconds at the program's end).
    std::vector<lua_Object*> all;
    all.swap(wrappers);
    for (lua_Object* wrapper : all) {
        wrapper->SetListOwner(nullptr);
        if (wrapper->GetKind() == 1 || wrapper->GetKind() == 2)
            DeleteLuaObject(L, wrapper);
    }
}

int lua_Scene::Wrap(lua_State* L, Object* object, bool geometry)
{
    lua_Object* wrapper = geometry ? static_cast<lua_Object*>(LuaBinding<lua_GeomObject>::CreateOnStack(L))
                                   : LuaBinding<lua_Object>::CreateOnStack(L);
    if (!wrapper) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, -1);
    wrapper->SetLuaReference(luaL_ref(L, LUA_REGISTRYINDEX));
    SetRawGlobal(L, object->GetName().c_str());
    wrapper->SetObject(object);
    wrapper->SetScene(scene);
    wrapper->SetListOwner(this);
    wrappers.push_back(wrapper);
    PushRawGlobal(L, object->GetName().c_str());
    return 1;
}

int lua_Scene::l_GetObject(lua_State* L)
{
    std::string name;
    if (!ReadLuaArgs(L, "Error in function Scene:GetObject bad parameters\n", name)) {
        lua_pushnil(L);
        return 1;
    }
    // The look-up compares the name with the wrappers made so far.
    for (size_t i = 0; i < wrappers.size(); ++i)
        if (wrappers[i]->GetSceneObject() && wrappers[i]->GetSceneObject()->GetName() == name) {
            ChargeLuaWork(L, i + 1);
            PushRawGlobal(L, name.c_str());
            return 1;
        }
    ChargeLuaWork(L, wrappers.size());
    Object* object = scene ? scene->FindObject(name, OBJECT_TYPE_PLAIN) : nullptr;
    if (!object) {
        LogMessage(
            &g_Log, "Error in function Scene:GetObject() no object with name \"%s\"\n", ShownObjectName(name).c_str());
        lua_pushnil(L);
        return 1;
    }
    return Wrap(L, object, false);
}

int lua_Scene::l_GetGeomObject(lua_State* L)
{
    std::string name;
    if (!ReadLuaArgs(L, "Error in function Scene:GetObject bad parameters\n", name)) {
        lua_pushnil(L);
        return 1;
    }
    ChargeLuaWork(L, wrappers.size());
    for (lua_Object* wrapper : wrappers) {
        if (!wrapper->GetSceneObject() || wrapper->GetSceneObject()->GetName() != name)
            continue;
        if (wrapper->GetKind() == 2) {
            PushRawGlobal(L, name.c_str());
            return 1;
        }
        LogMessage(&g_Log, "Warning. There is object and GeomObject in scene with name \"%s\"\n",
            ShownObjectName(name).c_str());
    }
    Object* object = scene ? scene->FindObject(name, OBJECT_TYPE_PLAIN) : nullptr;
    if (!object || object->GetType() != OBJECT_TYPE_GEOMETRY) {
        LogMessage(&g_Log, "Error in function Scene:GetGeomObject() no object with name \"%s\"\n",
            ShownObjectName(name).c_str());
        lua_pushnil(L);
        return 1;
    }
    return Wrap(L, object, true);
}

const LuaMethodEntry<lua_Scene> lua_Scene::methods[] = {
    { "GetObject", &lua_Scene::l_GetObject },
    { "GetGeomObject", &lua_Scene::l_GetGeomObject },
    { nullptr, nullptr },
};

// ---------------------------------------------------------------- lua_Object

lua_Object::lua_Object() = default;

lua_Object::~lua_Object()
{
    if (debugOutput && object)
        LogMessage(&g_Log, kind == 1 ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
            object->GetName().c_str());
    if (listOwner)
        listOwner->Forget(this);
    UnitsLogForget(this);
}

lua_GeomObject::lua_GeomObject()
{
    kind = 2;
}

lua_GeomObject::~lua_GeomObject()
{
    if (debugOutput && object)
        LogMessage(&g_Log, "\tLuaGeomObject \"%s\" deleted.\n", object->GetName().c_str());
}

GeomObject* lua_GeomObject::GetGeomObject() const
{
    return object && object->GetType() == OBJECT_TYPE_GEOMETRY ? static_cast<GeomObject*>(object) : nullptr;
}

void lua_Object::LogObjectLine() const
{
    LogObjectName(object);
}

void lua_Object::LogGeometryLine() const
{
    LogMessage(&g_Log, "\tlua_GeomObject name: \"%s\"\n", object ? object->GetName().c_str() : "");
}

void lua_Object::DrawDebugInfo()
{
    if (!debugOutput || !object || UnitsOverlayFull())
        return;
    const float* p = object->GetPosition();
    const D3DXVECTOR3 position(p[0], p[1], p[2]);
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const D3DXMATRIX* view = states->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX* projection = states->GetTransform(D3DTS_PROJECTION);
    if (view && projection && states->GetDevice()) {
        D3DXVECTOR3 inView, projected;
        D3DXVec3TransformCoord(&inView, &position, view);
        D3DXVec3TransformCoord(&projected, &inView, projection);
        D3DVIEWPORT9 vp {};
        states->GetDevice()->GetViewport(&vp);
        if (projected.x > -1 && projected.x < 1 && projected.y > -1 && projected.y < 1 && inView.z > 0)
            overlay->AddText(unsigned(float(vp.X) + (projected.x + 1) * float(vp.Width) / 2),
                unsigned(float(vp.Y) + (1 - projected.y) * float(vp.Height) / 2), object->GetName().c_str(), 255, 255,
                255, 255, 1.0f, false);
    }
    const float h = boxSize / 2;
    D3DXVECTOR3 c[8];
    for (int i = 0; i < 8; ++i)
        c[i] = position + D3DXVECTOR3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h);
    const int edges[12][2] = { { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 }, { 0, 2 }, { 1, 3 }, { 4, 6 }, { 5, 7 }, { 0, 4 },
        { 1, 5 }, { 2, 6 }, { 3, 7 } };
    for (const auto& e : edges)
        overlay->AddLine(c[e[0]], c[e[1]], 255, 255, 255, 255);
}

int lua_Object::l_GetPosition(lua_State* L)
{
    lua_settop(L, 0);
    if (!object) {
        PushLuaVector(L, 0, 0, 0);
        return 1;
    }
    const float* p = object->GetPosition();
    PushLuaVector(L, p[0], p[1], p[2]);
    return 1;
}

int lua_Object::l_SetPosition(lua_State* L)
{
    float x, y, z;
    if (PopLuaArgs(L, x, y, z) || !object) {
        Log("Object Error: bad parameters at function Object::SetPosition\n");
        LogObjectLine();
        return 0;
    }
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    object->SetLocalMatrix(m);
    // The root has no parent: its world placement is the translation itself.
    object->UpdateWorldMatrix(object->GetParent() ? object->GetParent()->GetWorldMatrix() : Identity());
    return 0;
}

void lua_Object::HoldAnimation(lua_State* L, size_t nameSize, const char* what)
{
    if (!heldMemory.Charge(L, sizeof(AnimationController::AnimationEntry) + nameSize + LuaHeldEntryBytes))
        RefuseScriptMemory(L, this, what, std::string());
}

int lua_Object::l_AddAnimation(lua_State* L)
{
    if (!object)
        return 0;
    // The name is the third argument from the top.
    HoldAnimation(L, lua_gettop(L) >= 3 && lua_isstring(L, -3) ? lua_objlen(L, -3) : 0, "lua_Object:AddAnimation");
    animationController->AddAnimation(L, object);
    return 0;
}

int lua_Object::l_StartAnimation(lua_State* L)
{
    StartAnimationCharged(L, *animationController);
    return 0;
}

int lua_Object::l_StartUnblockedAnimation(lua_State* L)
{
    StartAnimationCharged(L, *animationController);
    return 0;
}

int lua_Object::l_StopAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    bool flag;
    if (!ReadLuaArgs(L, "Units Error: bad parameters at function AnimationController::Stop\n", name, flag))
        return 0;
    ChargeObjectWalk(L, AnimationWalkObjects(*animationController, name));
    animationController->Stop(name);
    CheckLuaStackOld(L, "ERROR: Function AnimationController:Stop stack size error. \n", top, top - 2);
    return 0;
}

int lua_Object::Reparent(lua_State* L, bool link)
{
    lua_Object* other = nullptr;
    PopLuaArgs(L, other);
    if (!other) {
        Log(link ? "lua_Object::Link wrong argument passed\n" : "lua_Object::Unlink wrong argument passed\n");
        return 0;
    }
    if (!other->object || !object) {
        Log(link ? "lua_Object::Link lua_Object does not have attached Object\n"
                 : "lua_Object::Unlink lua_Object does not have attached Object\n");
        return 0;
    }
    if (other->object == object)
        return 0;
    if (link) {
        // An object cannot become a child of its own descendant.
        for (Object* up = object; up; up = up->GetParent())
            if (up == other->object)
                return 0;
        // Linking looks down the linked object's subtree for its depth.
        ChargeObjectWalk(L, CountSubtreeObjects(other->object));
        LinkKeepingPlacement(other->object, object);
    } else if (scene && scene->GetRoot() && other->object->GetParent() == object) {
        ChargeObjectWalk(L, CountSubtreeObjects(other->object));
        UnlinkKeepingPlacement(other->object, object, scene->GetRoot());
    }
    return 0;
}

int lua_Object::l_Link(lua_State* L)
{
    return Reparent(L, true);
}

int lua_Object::l_Unlink(lua_State* L)
{
    return Reparent(L, false);
}

int lua_Object::l_Clone(lua_State* L)
{
    std::string postfix;
    if (PopLuaArgs(L, postfix) || !object) {
        Log("Object Error: bad parameters at function lua_Object::Clone\n");
        LogObjectLine();
        return 0;
    }
    if (!CopyNamesFit(object->GetName().size(), postfix, object))
        return 0;
    if (!scene || !object->GetParent() || scene->FindObject(object->GetName() + postfix, OBJECT_TYPE_PLAIN))
        return 0;
    // The copy, with its meshes, is charged before it is made (and refused
    // again once the scene is full).
    const Object* const copied[] = { object };
    ChargeLuaWork(L, UnitManager::kCloneInstructionsPerObject + CountMeshes(copied) * kCloneInstructionsPerMesh);
    // What the copy's meshes may build for themselves is counted against the
    // script's memory, and given back when the scene refuses the copy.
    const size_t tangents = CopiedTangentBytes(object);
    HoldCopies(L, heldMemory, this, tangents, "lua_Object:Clone");
    Object* copy = object->GetType() == OBJECT_TYPE_GEOMETRY
        ? new GeomObject(*static_cast<GeomObject*>(object), object->GetName() + postfix)
        : new Object(*object, object->GetName() + postfix);
    if (!scene->AddObject(copy))
        heldMemory.Release(tangents);
    return 0;
}

int lua_Object::l_GeomClone(lua_State* L)
{
    std::string postfix, parentName;
    GeomObject* geometry
        = object && object->GetType() == OBJECT_TYPE_GEOMETRY ? static_cast<GeomObject*>(object) : nullptr;
    if (PopLuaArgs(L, postfix, parentName) || !geometry) {
        Log("Object Error: bad parameters at function lua_GeomObject::Clone\n");
        LogObjectLine();
        return 0;
    }
    if (!scene)
        return 0;
    // The whole subtree is copied: charged as a unit's clone is, first.
    size_t objects = 1, longest = geometry->GetName().size();
    geometry->ForEachDescendant([&](Object* descendant) {
        ++objects;
        longest = std::max(longest, descendant->GetName().size());
    });
    // The walk is charged whether or not the clone is then refused (a name
    // taken, too long): refused clones of a subtree of 65,000 objects, asked
    // for again and again, spent every frame's time allowance.
    ChargeObjectWalk(L, objects);
    if (!CopyNamesFit(longest, postfix, geometry))
        return 0;
    Object* parent = scene->FindObject(parentName, OBJECT_TYPE_PLAIN);
    if (!parent)
        parent = geometry->GetParent();
    if (scene->FindObject(geometry->GetName() + postfix, OBJECT_TYPE_PLAIN))
        return 0;
    // Each material of the subtree's meshes is copied under the postfix, once
    // for the scene, and a copy holds some 7 KB beside the effect's techniques
    // it copies, none of it counted among the copies' bytes: 500 clones of an
    // object of 64 materials made 32,000 of them (271 MB for 39 MB counted).
    // The scene's materials keep within the bound a pack's have.
    // The meshes are copied, or looked at to find whether the clone passes a
    // bound of the scene.
    const MaterialCopies materials = MaterialsCopied(*scene, geometry, postfix);
    ChargeLuaWork(L, materials.meshes * kCloneInstructionsPerMesh);
    if (materials.copied > kMaxSceneMaterials - std::min(scene->GetMaterialCount(), kMaxSceneMaterials)) {
        LogMessage(&g_Log,
            "Object Error: the object is not cloned: the %zu copies of its materials would take the scene past %zu "
            "materials.\n",
            materials.copied, kMaxSceneMaterials);
        LogObjectName(geometry);
        return 0;
    }
    ChargeLuaWork(
        L, objects * UnitManager::kCloneInstructionsPerObject + materials.copied * kCloneInstructionsPerMaterial);
    // What the copies' meshes may build for themselves is counted against the
    // script's memory, and given back when no copy is made.
    size_t tangents = CopiedTangentBytes(geometry);
    geometry->ForEachDescendant([&tangents](Object* descendant) { tangents += CopiedTangentBytes(descendant); });
    HoldCopies(L, heldMemory, this, tangents, "lua_GeomObject:Clone");
    if (!geometry->Clone(postfix, scene, parent))
        heldMemory.Release(tangents);
    return 0;
}

int lua_Object::l_GetName(lua_State* L)
{
    const std::string name = object ? object->GetName() : std::string();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int lua_Object::l_IsAnimationStarted(lua_State* L)
{
    std::string name;
    if (!ReadArgs(L, this,
            "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n", name)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, animationController->IsAnimationStarted(name));
    return 1;
}

int lua_Object::l_OutputDebugInfo(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on;
    if (!ReadArgs(L, this, "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n", on))
        return 0;
    debugOutput = on;
    CheckLuaStack(L, "lua_Object::OutputDebugInfo", top - 1);
    return 0;
}

int lua_Object::l_SetBoundingBoxSize(lua_State* L)
{
    const int top = lua_gettop(L);
    float size;
    if (!ReadArgs(L, this, "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n", size))
        return 0;
    boxSize = size;
    CheckLuaStack(L, "lua_Object::SetBoundingBoxSize", top - 1);
    return 0;
}

int lua_Object::l_SetStartAnimationFromParent(lua_State* L)
{
    const int top = lua_gettop(L);
    bool withParent, all;
    if (!ReadArgs(L, this,
            "Error at function lua_Object::SetStartAnimationFromParent bad parameter %d expected boolean.\n",
            withParent, all))
        return 0;
    CheckLuaStack(L, "lua_Object::SetStartAnimationFromParent", top - 2);
    if (!object)
        return 0;
    ChargeObjectWalk(L, all ? CountSubtreeObjects(object) : 1);
    object->SetStartAnimationFromParent(withParent, all);
    return 0;
}

int lua_Object::l_GetDistanceToUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    CUnit* unit = nullptr;
    if (!ReadArgs(L, this, "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n", unit)) {
        lua_pushnumber(L, 0);
        return 1;
    }
    float distance = 0;
    if (unit && object) {
        const float* p = object->GetPosition();
        const D3DXVECTOR3 d = unit->GetPosition() - D3DXVECTOR3(p[0], p[1], p[2]);
        distance = D3DXVec3Length(&d);
    }
    lua_pushnumber(L, distance);
    CheckLuaStack(L, "lua_Object::GetDistanceToUnit", top - 1 + 1);
    return 1;
}

int lua_Object::l_SetAnimationSpeed(lua_State* L)
{
    std::string name;
    float speed;
    if (!ReadArgs(L, this,
            { "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n",
                "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n" },
            name, speed))
        return 0;
    ChargeObjectWalk(L, AnimationWalkObjects(*animationController, name));
    animationController->SetAnimationSpeed(name, speed);
    return 0;
}

int lua_Object::l_PrintHierarchyToLog(lua_State* L)
{
    if (!object)
        return 0;
    Log("Hierarchy.\n");
    // Past kMarks levels the depth is written as a number, so that a line
    // stays short: a script can link objects into a chain as deep as the
    // scene allows.
    constexpr size_t kMarks = 64;
    // The method's call charges each line it logs when it returns: the walk
    // stops at the line that takes the last of the budget, so that the call
    // ends the script there.
    const long long left = std::max(LuaInstructionsLeft(L), 0LL);
    size_t lines = 1;
    const size_t most = size_t(left) / kLuaInstructionsPerLogLine + 1;
    object->WalkDown([&](Object* o, size_t depth) {
        if (lines >= most)
            return false;
        ++lines;
        if (depth <= kMarks)
            LogMessage(&g_Log, "%s\"%s\"\n", std::string(depth, '-').c_str(), o->GetName().c_str());
        else
            LogMessage(&g_Log, "(%u)\"%s\"\n", unsigned(depth), o->GetName().c_str());
        return true;
    });
    return 0;
}

int lua_Object::l_SetMatrixFromObject(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_Object* other = LuaBinding<lua_Object>::Check(L, top > 0 ? top : 1);
    if (other && other->object && object)
        object->SetLocalMatrix(other->object->GetLocalMatrix());
    lua_pop(L, 1);
    CheckLuaStack(L, "lua_Object::SetMatrixFromObject", top - 1);
    return 0;
}

int lua_Object::l_SetMatrixFromObjectAbs(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_Object* other = LuaBinding<lua_Object>::Check(L, top > 0 ? top : 1);
    if (other && other->object && object)
        object->SetLocalMatrix(other->object->GetWorldMatrix());
    lua_pop(L, 1);
    CheckLuaStack(L, "lua_Object::SetMatrixFromObjectAbs", top - 1);
    return 0;
}

int lua_Object::Rotate(lua_State* L, int axis, const char* message, const char* label)
{
    const int top = lua_gettop(L);
    float value;
    if (PopLuaArgs(L, value) || !object) {
        Log(message);
        LogObjectLine();
        return 0;
    }
    D3DXMATRIX m;
    const float angle = value * 3.1415927f / 180.0f;
    switch (axis) {
    case 0:
        D3DXMatrixRotationX(&m, angle);
        break;
    case 1:
        D3DXMatrixRotationY(&m, angle);
        break;
    case 2:
        D3DXMatrixRotationZ(&m, angle);
        break;
    default:
        D3DXMatrixScaling(&m, value, value, value);
        break;
    }
    D3DXMATRIX local;
    D3DXMatrixMultiply(&local, &m, &object->GetLocalMatrix());
    object->SetLocalMatrix(local);
    CheckLuaStack(L, label, top - 1);
    return 0;
}

int lua_Object::l_RotateX(lua_State* L)
{
    return Rotate(L, 0, "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n",
        "lua_Object::RotateX");
}

int lua_Object::l_RotateY(lua_State* L)
{
    return Rotate(L, 1, "Object Error: bad parameter (1) at function lua_Object::RotateY expected number\n",
        "lua_Object::RotateY");
}

int lua_Object::l_RotateZ(lua_State* L)
{
    return Rotate(L, 2, "Object Error: bad parameter (1) at function lua_Object::RotateZ expected number\n",
        "lua_Object::RotateZ");
}

int lua_Object::l_SetScale(lua_State* L)
{
    return Rotate(L, 3, "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n",
        "lua_Object::SetScale");
}

int lua_Object::l_IsVisible(lua_State* L)
{
    lua_pushboolean(L, object && object->IsVisible());
    return 1;
}

int lua_Object::l_SetVisible(lua_State* L)
{
    bool visible;
    GeomObject* geometry
        = object && object->GetType() == OBJECT_TYPE_GEOMETRY ? static_cast<GeomObject*>(object) : nullptr;
    if (PopLuaArgs(L, visible) || !geometry) {
        Log("Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
        LogObjectLine();
        return 0;
    }
    ChargeObjectWalk(L, CountSubtreeObjects(geometry));
    geometry->SetVisible(visible, false);
    for (Object* child : geometry->GetChildren())
        if (child->GetType() == OBJECT_TYPE_GEOMETRY)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
    return 0;
}

int lua_Object::l_AddMeshAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    int start, end;
    if (PopLuaArgs(L, name, start, end) || !object || object->GetType() != OBJECT_TYPE_GEOMETRY) {
        Log("lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
        LogGeometryLine();
        return 0;
    }
    HoldAnimation(L, name.size(), "lua_GeomObject:AddMeshAnimation");
    animationController->AddMeshAnimation(name, object, start, end);
    CheckLuaStack(L, "lua_GeomObject::AddMeshAnimation", top - 3);
    return 0;
}

int lua_Object::l_AddSkeletalAnimation(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name, root;
    int start, end;
    if (PopLuaArgs(L, name, root, start, end) || !object) {
        Log("lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
        LogGeometryLine();
        return 0;
    }
    // The first such call skins the object the scene finds by its name,
    // walking its subtree: charged first.
    ChargeLuaWork(L,
        SkinningWalkInstructions(
            *animationController, scene ? scene->FindGeomObject(object->GetName()) : nullptr, object->GetName()));
    // The object's skinned entry, made by the first such call, is counted
    // with it and the skinning's data for its vertices, and given back when
    // none was made.
    const size_t skinned = SkinnedEntryBytes(object->GetName())
        + SkinDataBytes(object->GetType() == OBJECT_TYPE_GEOMETRY ? static_cast<GeomObject*>(object) : nullptr);
    HoldAnimation(L, name.size() + skinned, "lua_GeomObject:AddSkeletalAnimation");
    const size_t skinnedBefore = animationController->GetSkeletalEntryCount();
    animationController->AddSkeletalAnimation(name, start, end, scene, root, object->GetName());
    if (animationController->GetSkeletalEntryCount() == skinnedBefore)
        heldMemory.Release(skinned);
    CheckLuaStack(L, "lua_GeomObject::AddSkeletalAnimation", top - 4);
    return 0;
}

int lua_Object::l_SetMaterial(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string materialName;
    float number;
    if (!ReadLuaArgs(L,
            { "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n",
                "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n" },
            materialName, number)) {
        LogGeometryLine();
        return 0;
    }
    Material* material = scene ? scene->FindMaterial(materialName) : nullptr;
    if (!material) {
        LogMessage(
            &g_Log, "Error at function lua_GeomObject::SetMaterial, no material with name %s.\n", materialName.c_str());
        LogGeometryLine();
        return 0;
    }
    GeomObject* geometry
        = object && object->GetType() == OBJECT_TYPE_GEOMETRY ? static_cast<GeomObject*>(object) : nullptr;
    const int count = geometry ? int(geometry->GetMeshCount()) : 0;
    const double truncated = double(number);
    if (!(truncated > -1.0 && truncated < double(count))) {
        LogMessage(&g_Log, "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
            count - 1);
        LogGeometryLine();
        return 0;
    }
    geometry->GetMesh(size_t(LuaNumberToInt(number)))->SetMaterial(material);
    CheckLuaStack(L, "lua_GeomObject::SetMaterial", top - 2);
    return 0;
}

const LuaMethodEntry<lua_Object> lua_Object::methods[] = {
    { "GetPosition", &lua_Object::l_GetPosition },
    { "SetPosition", &lua_Object::l_SetPosition },
    { "AddAnimation", &lua_Object::l_AddAnimation },
    { "StartAnimation", &lua_Object::l_StartAnimation },
    { "StopAnimation", &lua_Object::l_StopAnimation },
    { "Link", &lua_Object::l_Link },
    { "Unlink", &lua_Object::l_Unlink },
    { "Clone", &lua_Object::l_Clone },
    { "GetName", &lua_Object::l_GetName },
    { "IsAnimationStarted", &lua_Object::l_IsAnimationStarted },
    { "StartUnblockedAnimation", &lua_Object::l_StartUnblockedAnimation },
    { "OutputDebugInfo", &lua_Object::l_OutputDebugInfo },
    { "SetBoundingBoxSize", &lua_Object::l_SetBoundingBoxSize },
    { "SetStartAnimationFromParent", &lua_Object::l_SetStartAnimationFromParent },
    { "GetDistanceToUnit", &lua_Object::l_GetDistanceToUnit },
    { "SetAnimationSpeed", &lua_Object::l_SetAnimationSpeed },
    { "PrintHierarchyToLog", &lua_Object::l_PrintHierarchyToLog },
    { "SetMatrixFromObject", &lua_Object::l_SetMatrixFromObject },
    { "SetMatrixFromObjectAbs", &lua_Object::l_SetMatrixFromObjectAbs },
    { "RotateX", &lua_Object::l_RotateX },
    { "RotateY", &lua_Object::l_RotateY },
    { "RotateZ", &lua_Object::l_RotateZ },
    { "SetScale", &lua_Object::l_SetScale },
    { nullptr, nullptr },
};

const LuaMethodEntry<lua_GeomObject> lua_GeomObject::methods[] = {
    { "GetPosition", &lua_Object::l_GetPosition },
    { "SetPosition", &lua_Object::l_SetPosition },
    { "AddAnimation", &lua_Object::l_AddAnimation },
    { "StartAnimation", &lua_Object::l_StartAnimation },
    { "StopAnimation", &lua_Object::l_StopAnimation },
    { "Link", &lua_Object::l_Link },
    { "Unlink", &lua_Object::l_Unlink },
    { "Clone", &lua_Object::l_GeomClone },
    { "GetName", &lua_Object::l_GetName },
    { "IsAnimationStarted", &lua_Object::l_IsAnimationStarted },
    { "StartUnblockedAnimation", &lua_Object::l_StartUnblockedAnimation },
    { "SetStartAnimationFromParent", &lua_Object::l_SetStartAnimationFromParent },
    { "GetDistanceToUnit", &lua_Object::l_GetDistanceToUnit },
    { "IsVisible", &lua_Object::l_IsVisible },
    { "SetVisible", &lua_Object::l_SetVisible },
    { "AddMeshAnimation", &lua_Object::l_AddMeshAnimation },
    { "AddSkeletalAnimation", &lua_Object::l_AddSkeletalAnimation },
    { "SetMaterial", &lua_Object::l_SetMaterial },
    { nullptr, nullptr },
};

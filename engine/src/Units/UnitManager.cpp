#include <Engine/UnitManager.h>

#include <Engine/DebugInfo.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/MathUtils.h>
#include <Engine/Mesh.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/Unit.h>
#include <Engine/UnitSurface.h>

#include "LuaArgs.h"
#include "LuaGlobals.h"
#include "ObjectWalk.h"
#include "Scene/ScenePackIO.h"
#include "UnitsLog.h"

#include <Engine/LuaLibraries.h>

#include <algorithm>
#include <cmath>
#include <deque>

const char UnitManager::className[] = "UnitManager";

namespace {

float Distance2D(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

void Log(const char* text)
{
    LogMessage(&g_Log, "%s", text);
}

// A unit's name is held to the length a pack's names have: every frame each
// of its coroutines is resumed through a global named after it, so thirty
// idle units named with 2 MiB cost some 85 ms a frame outside every budget.
// True, with a log line naming the method, when `name` is longer.
bool UnitNameRefused(const std::string& name, const char* what)
{
    if (name.size() <= kMaxObjectNameLength)
        return false;
    LogMessage(&g_Log, "Units Error: %s refused the unit \"%s\": its name has %zu characters, at most %zu.\n", what,
        ShownObjectName(name).c_str(), name.size(), kMaxObjectNameLength);
    return true;
}

} // namespace

UnitManager::UnitManager(lua_State* L)
    : state(L)
{
}

UnitManager::~UnitManager()
{
    UnitsLogForget(this);
    while (!units.empty())
        DeleteUnit(units.front());
    customPaths.clear();
    // Only the controller's manager has a scene: one that a script made
    // itself ends silently, so that a loop of them cannot fill the log.
    if (scene)
        LogMessage(&g_Log, "Unit manager deleted. \n");
}

void UnitManager::ForgetUnit(CUnit* unit)
{
    units.erase(std::remove(units.begin(), units.end(), unit), units.end());
    auto it = unitReferences.find(unit);
    if (it != unitReferences.end()) {
        // The collector is deleting this unit: its userdata is already
        // unreachable, so the reference only has to go.
        if (state)
            luaL_unref(state, LUA_REGISTRYINDEX, it->second);
        unitReferences.erase(it);
    }
}

void UnitManager::DeleteUnit(CUnit* unit)
{
    if (!unit)
        return;
    units.erase(std::remove(units.begin(), units.end(), unit), units.end());
    unit->manager = nullptr;
    auto it = unitReferences.find(unit);
    const int reference = it != unitReferences.end() ? it->second : LUA_NOREF;
    if (it != unitReferences.end())
        unitReferences.erase(it);
    if (unit->boundToGlobal && state && reference != LUA_NOREF) {
        const int top = lua_gettop(state);
        LuaBinding<CUnit>::Destroy(unit);
        // Detach the unit's own userdata (not whatever the global of its
        // name holds now) and drop the reference that kept it alive.
        lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
        DetachLuaUserdata(state, -1);
        lua_pop(state, 1);
        luaL_unref(state, LUA_REGISTRYINDEX, reference);
        CheckLuaStack(state, "UnitManager::DeleteUnit", top);
        return;
    }
    LuaBinding<CUnit>::Destroy(unit);
}

void UnitManager::DeleteUnitByName(const std::string& name)
{
    CUnit* unit = FindUnit(name);
    if (!unit) {
        LogMessage(&g_Log, "Error while deleting unit. No unit with name. \"%s\"\n", ShownObjectName(name).c_str());
        return;
    }
    DeleteUnit(unit);
}

void UnitManager::Update(lua_State* L, UnitsFrameBudget& budget)
{
    const int top = lua_gettop(L);
    // A behaviour may delete or add units while the pass runs: walk by index
    // over a copy of the list (in the order of the unit numbers), from the
    // unit that the last frame's budget cut. A unit of the copy still runs
    // when the list still holds it, found by its number (the list is kept in
    // their order), not by a search of the whole list for each unit: some
    // half a million comparisons a frame with the most units.
    std::vector<std::pair<int, CUnit*>> current;
    current.reserve(units.size());
    for (CUnit* unit : units)
        current.emplace_back(unit->GetUnitNumber(), unit);
    const size_t first = std::find_if(current.begin(), current.end(), [&](const auto& entry) {
        return entry.first >= firstUnitNumber;
    }) - current.begin();
    firstUnitNumber = 0;
    const auto held = [this](int number, const CUnit* unit) {
        const auto at = std::lower_bound(units.begin(), units.end(), number,
            [](const CUnit* listed, int wanted) { return listed->GetUnitNumber() < wanted; });
        return at != units.end() && *at == unit;
    };
    for (size_t k = 0; k < current.size(); ++k) {
        const auto [number, unit] = current[(first + k) % current.size()];
        if (!held(number, unit))
            continue;
        if (!unit->Update(L, budget) && firstUnitNumber == 0)
            firstUnitNumber = number;
    }
    CheckLuaStackOld(L, "ERROR: Function UnitManager:Update stack size error. \n", top, top);
    if (outputDebugInfo)
        DrawPathsDebugInfo();
}

void UnitManager::DrawPathsDebugInfo()
{
    for (auto& entry : customPaths) {
        if (UnitsOverlayFull())
            break;
        entry.second->DebugDraw();
    }
}

CUnit* UnitManager::FindUnit(const std::string& name) const
{
    for (CUnit* unit : units)
        if (unit->GetName() == name)
            return unit;
    return nullptr;
}

bool UnitManager::CollidesWithOtherUnit(const D3DXVECTOR3& point, const CUnit* unit) const
{
    for (const CUnit* other : units)
        if (other != unit
            && Distance2D(point, other->GetPosition()) < (unit ? unit->GetRadius() : 0.0f) + other->GetRadius())
            return true;
    return false;
}

CUnit* UnitManager::GetNearestUnit(const CUnit* unit) const
{
    CUnit* best = nullptr;
    float bestDistance = 0;
    for (CUnit* other : units) {
        if (other == unit)
            continue;
        const D3DXVECTOR3 d = other->GetPosition() - unit->GetPosition();
        const float distance = D3DXVec3Length(&d);
        if (!best || distance < bestDistance) {
            best = other;
            bestDistance = distance;
        }
    }
    return best;
}

CPath* UnitManager::GetCustomPath(const std::string& name) const
{
    auto it = customPaths.find(name);
    return it == customPaths.end() ? nullptr : it->second.get();
}

D3DXVECTOR3 UnitManager::GetRandomCollectionPosition(const std::string& collection)
{
    if (surface)
        if (const RegularNet::Node* node = surface->GetNet().GetRandomCollectionNode(collection))
            return node->Position();
    return D3DXVECTOR3(0, 0, 0);
}

// ---------------------------------------------------------------- adding and cloning

CUnit* UnitManager::AddUnit(const std::string& modelName, const std::string& meshName, const std::string& unitName,
    const std::string& behaviour, lua_State* L)
{
    if (units.size() >= MaxUnits) {
        LogMessage(&g_Log, "Error while adding unit \"%s\". The manager already runs %u units, the most it may.\n",
            ShownObjectName(unitName).c_str(), unsigned(MaxUnits));
        return nullptr;
    }
    if (UnitNameRefused(unitName, "UnitManager:AddUnit"))
        return nullptr;
    Object* model = scene ? scene->FindObject(modelName, OBJECT_TYPE_PLAIN) : nullptr;
    if (!model) {
        LogMessage(&g_Log, "Error while adding unit. Unit Model name \"%s\" is incorrect\n",
            ShownObjectName(modelName).c_str());
        return nullptr;
    }
    GeomObject* mesh = scene->FindGeomObject(meshName);
    if (!mesh) {
        LogMessage(
            &g_Log, "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", ShownObjectName(meshName).c_str());
        return nullptr;
    }
    if (FindUnit(unitName)) {
        LogMessage(&g_Log, "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
        return nullptr;
    }
    CUnit* unit = LuaBinding<CUnit>::CreateOnStack(L);
    if (!unit)
        return nullptr;
    // The unit keeps its name and its behaviour's coroutine name, which the
    // script's globals of those names need not keep alive.
    if (!unit->heldMemory.Charge(L, 2 * unitName.size() + sizeof("_coroutine") + 2 * LuaHeldEntryBytes)) {
        lua_pop(L, 1); // a unit without a manager, left to the collector
        RefuseScriptMemory(L, this, "UnitManager:AddUnit", std::string());
    }
    lua_pushvalue(L, -1);
    unitReferences[unit] = luaL_ref(L, LUA_REGISTRYINDEX);
    unit->luaReference = unitReferences[unit];
    SetRawGlobal(L, unitName.c_str());

    unit->SetModel(model);
    unit->SetMesh(mesh);
    unit->SetName(unitName);
    unit->SetScene(scene);
    unit->SetSurface(surface);
    if (surface)
        unit->heightChangeSpeed = (surface->GetNet().GetCellSizeX() + surface->GetNet().GetCellSizeY()) / 2;
    unit->SetUnitNumber(nextUnitNumber++);
    unit->SetManager(this);
    units.push_back(unit);
    std::stable_sort(units.begin(), units.end(),
        [](const CUnit* a, const CUnit* b) { return a->GetUnitNumber() < b->GetUnitNumber(); });
    unit->StartBehaviour(L, behaviour);
    return unit;
}

bool UnitManager::Clone(
    const std::string& unitName, const std::string& postfix, const std::string& behaviour, lua_State* L)
{
    CUnit* source = FindUnit(unitName);
    if (!source) {
        LogMessage(
            &g_Log, "Error at function UnitManager::Clone no unit with name %s.\n", ShownObjectName(unitName).c_str());
        return false;
    }
    if (postfix.empty()) {
        Log("Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
        return false;
    }
    if (behaviour.empty()) {
        Log("Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
        return false;
    }
    if (UnitNameRefused(unitName + postfix, "UnitManager:Clone"))
        return false;
    if (FindUnit(unitName + postfix)) {
        LogMessage(&g_Log,
            "Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
            (unitName + postfix).c_str());
        return false;
    }
    Object* sourceModel = source->GetModel();
    GeomObject* sourceMesh = source->GetMesh();
    if (!sourceModel || !sourceMesh || !scene)
        return false;

    std::vector<Object*> collected;
    std::deque<Object*> queue { sourceModel };
    while (!queue.empty()) {
        Object* object = queue.front();
        queue.pop_front();
        collected.push_back(object);
        for (Object* child : object->GetChildren())
            queue.push_back(child);
    }
    // The plan looks at every object of the model before it may refuse the
    // clone, which a script may ask for again at once: charged first, or a
    // loop of refused clones spent every frame's time allowance (a model of
    // 65,000 objects whose mesh lies outside it: 35 ms a call, for a call's
    // flat charge).
    if (L)
        ChargeLuaWork(L, collected.size() * kClonePlanInstructionsPerObject);
    // A copy's name is its object's with the postfix: held to the length a
    // pack's names have, or each copy would hold the script's text (a
    // postfix of 16 MiB made some 100 MB that no limit counted, each call).
    size_t longest = 0;
    for (const Object* object : collected)
        longest = std::max(longest, object->GetName().size());
    if (postfix.size() > kMaxObjectNameLength - std::min(longest, kMaxObjectNameLength)) {
        LogMessage(&g_Log,
            "Error at function UnitManager::Clone unit \"%s\" is not cloned: with a postfix of %zu characters its "
            "copies' names would be longer than %zu characters.\n",
            ShownObjectName(unitName).c_str(), postfix.size(), kMaxObjectNameLength);
        return false;
    }
    // What the clone holds of each object of the model: a copy made now, or
    // the scene's object of the copy's name when it holds one already (the
    // scene keeps its object). An object that is not copied (a light or a
    // camera; the model, when it is plain and has no parent) takes what lies
    // below it out of the clone: their copies would be linked below the
    // source's own objects, and each clone would copy the ones before it.
    const auto copied = [](const Object* object) {
        return object->GetType() == OBJECT_TYPE_GEOMETRY
            || (object->GetType() == OBJECT_TYPE_PLAIN && object->GetParent());
    };
    std::map<Object*, Object*> held; // null: a copy is made
    for (Object* object : collected) {
        if (object != sourceModel && !held.count(object->GetParent()))
            continue;
        if (Object* taken = scene->FindObject(object->GetName() + postfix, OBJECT_TYPE_PLAIN))
            held[object] = taken;
        else if (copied(object))
            held[object] = nullptr;
    }
    // A clone whose model's copy would not be its unit's model, or would not
    // hold its unit's mesh, is refused before anything is copied: its copies
    // would stay in the scene as no unit's, and a copy linked below the
    // source's uncopied model joins the subtree the next clone copies, so
    // that 20 refused clones of such a unit filled the scene's 65,536 objects.
    if (!held.count(sourceModel)) {
        LogMessage(&g_Log,
            "Error at function UnitManager::Clone unit \"%s\" is not cloned: its model \"%s\" is not copied.\n",
            ShownObjectName(unitName).c_str(), ShownObjectName(sourceModel->GetName()).c_str());
        return false;
    }
    if (!held.count(sourceMesh) && !scene->FindGeomObject(sourceMesh->GetName() + postfix)) {
        if (std::find(collected.begin(), collected.end(), sourceMesh) == collected.end())
            LogMessage(&g_Log,
                "Error at function UnitManager::Clone unit \"%s\" is not cloned: its mesh \"%s\" lies outside its "
                "model \"%s\".\n",
                ShownObjectName(unitName).c_str(), ShownObjectName(sourceMesh->GetName()).c_str(),
                ShownObjectName(sourceModel->GetName()).c_str());
        else
            LogMessage(&g_Log,
                "Error at function UnitManager::Clone unit \"%s\" is not cloned: its mesh \"%s\" lies below an "
                "object of its model \"%s\" that is not copied.\n",
                ShownObjectName(unitName).c_str(), ShownObjectName(sourceMesh->GetName()).c_str(),
                ShownObjectName(sourceModel->GetName()).c_str());
        return false;
    }
    // Every object of the model is copied, with its meshes (and refused
    // again once the scene is full): the copies are charged before they are
    // made.
    if (L)
        ChargeLuaWork(
            L, collected.size() * kCloneInstructionsPerObject + CountMeshes(collected) * kCloneInstructionsPerMesh);
    // What the copies' meshes may build for themselves is counted against the
    // script's memory, and what a refused copy would have built given back.
    size_t tangents = 0;
    for (const auto& [object, taken] : held)
        if (!taken)
            tangents += CopiedTangentBytes(object);
    if (L)
        Hold(L, tangents, "UnitManager:Clone");
    // Each copy is linked as it is made, its parent's copy made before it
    // (the objects come level by level): a copy joins its source's parent
    // at the end of its children, where moving it on finds it at once, while
    // copies made all first made the source's parent hold them all and each
    // move search among them (a flat model of 32,000 objects: 0.35 s).
    std::map<Object*, Object*> copies;
    for (Object* object : collected) {
        const auto plan = held.find(object);
        if (plan == held.end())
            continue;
        if (plan->second) {
            copies[object] = plan->second;
            continue;
        }
        const std::string copyName = object->GetName() + postfix;
        Object* copy = object->GetType() == OBJECT_TYPE_GEOMETRY
            ? new GeomObject(*static_cast<GeomObject*>(object), copyName)
            : new Object(*object, copyName);
        copies[object] = copy;
        // The model's copy goes beside it; any other below its parent's.
        Object* newParent = object == sourceModel ? object->GetParent() : copies[object->GetParent()];
        if (object != sourceModel && !newParent) { // the copy of its parent was refused
            copies[object] = nullptr;
            if (L)
                heldMemory.Release(CopiedTangentBytes(object));
            scene->DiscardObject(copy);
            continue;
        }
        if (newParent)
            newParent->AddChild(copy);
        // The copy's bones take the postfix before the scene charges the copy,
        // which counts their names.
        if (copy->GetType() == OBJECT_TYPE_GEOMETRY) {
            auto* geometry = static_cast<GeomObject*>(copy);
            for (size_t i = 0; i < geometry->GetMeshCount(); ++i)
                if (Mesh* mesh = geometry->GetMesh(i))
                    mesh->AppendBoneNameSuffix(postfix);
        }
        if (!scene->AddObject(copy)) {
            copies[object] = nullptr;
            if (L)
                heldMemory.Release(CopiedTangentBytes(object));
            continue;
        }
    }
    CUnit* clone
        = AddUnit(sourceModel->GetName() + postfix, sourceMesh->GetName() + postfix, unitName + postfix, behaviour, L);
    if (!clone)
        return false;
    clone->CopySettings(*source);
    return true;
}

// ---------------------------------------------------------------- custom paths

void UnitManager::StoreCustomPath(lua_State* L, const std::string& name, std::unique_ptr<CPath> path)
{
    const size_t bytes = path->HeldBytes() + name.size() + LuaHeldEntryBytes;
    if (!heldMemory.Charge(L, bytes)) {
        ClearPendingPoints();
        RefuseScriptMemory(L, this, "UnitManager:BuildCustomPath", std::string());
    }
    customPaths[name] = std::move(path);
}

bool UnitManager::TooManyPathPoints(const std::string& name, size_t points)
{
    if (points <= MostPathPoints)
        return false;
    LogMessage(&g_Log,
        "Error at function UnitManager::BuildCustomPath failed to build path \"%s\": it would have %zu points, at "
        "most %zu.\n",
        ShownObjectName(name).c_str(), points, MostPathPoints);
    ClearPendingPoints();
    return true;
}

void UnitManager::RefusePathPastTheRoom(lua_State* L, const std::string& name, size_t points)
{
    // A waiting point is counted as its coordinates, a point of the path as
    // all it makes (LuaHeldPathPointBytes): the path is refused before it is
    // made, not once it is, when it would hold more than the state has left.
    const size_t room = LuaHeldMemory::LeftInState(L);
    const size_t fixed = name.size() + LuaHeldEntryBytes;
    if (room >= fixed && points <= (room - fixed) / LuaHeldPathPointBytes)
        return;
    ClearPendingPoints();
    RefuseScriptMemory(L, this, "UnitManager:BuildCustomPath", std::string());
}

void UnitManager::ChargeLuaMethodWork(lua_State* L)
{
    const size_t work = surface ? surface->GetNet().TakeWork() : 0;
    if (L)
        ChargeLuaWork(L, work);
}

void UnitManager::Hold(lua_State* L, size_t bytes, const char* what)
{
    if (!heldMemory.Charge(L, bytes))
        RefuseScriptMemory(L, this, what, std::string());
}

// The waiting points are counted as the room their list holds: it grows by
// doubling, and is let go of whole when the points go.
void UnitManager::HoldPendingRoom(lua_State* L, size_t points, const char* what)
{
    const size_t room = pendingPoints.capacity();
    if (points <= room)
        return;
    size_t grown = std::max(points, room * 2);
    if (!heldMemory.Charge(L, (grown - room) * sizeof(D3DXVECTOR3))) {
        grown = points;
        Hold(L, (grown - room) * sizeof(D3DXVECTOR3), what);
    }
    pendingPoints.reserve(grown);
}

void UnitManager::ClearPendingPoints()
{
    heldMemory.Release(pendingPoints.capacity() * sizeof(D3DXVECTOR3));
    std::vector<D3DXVECTOR3>().swap(pendingPoints);
}

void UnitManager::BuildCustomPath(lua_State* L, const std::string& name, const std::string& type)
{
    if (name.empty()) {
        Log("Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty string.\n");
        ClearPendingPoints();
        return;
    }
    if (customPaths.count(name)) {
        LogMessage(&g_Log,
            "Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s already "
            "exist.\n",
            ShownObjectName(name).c_str());
        ClearPendingPoints();
        return;
    }
    if (pendingPoints.empty()) {
        Log("Error at function UnitManager::BuildCustomPath failed to build new path, no added path points.\n");
        return;
    }
    if (type != "Points" && type != "PointsSurface" && type != "FilletRect") {
        Log("Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n");
        return;
    }
    if (type == "PointsSurface") {
        if (pendingPoints.size() < 2) {
            Log("Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
            return;
        }
        auto path = std::make_unique<CPath>();
        path->SetSurface(surface);
        std::vector<D3DXVECTOR3> collected;
        for (size_t i = 0; i + 1 < pendingPoints.size(); ++i) {
            const D3DXVECTOR3& a = pendingPoints[i];
            const D3DXVECTOR3& b = pendingPoints[i + 1];
            ChargeLuaWork(L, 16); // the look-ups of the segment's ends
            RegularNet::Node* destination = surface ? surface->FindNodeAt(b.x, b.y) : nullptr;
            if (!destination) {
                Log("Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
                continue;
            }
            RegularNet::Node* start = surface->GetNet().FindStartNodeTowards(a, destination);
            std::vector<RegularNet::Node*> nodes;
            bool ok = start != nullptr;
            if (ok) {
                if (start == destination)
                    nodes.push_back(start);
                else
                    ok = surface->GetNet().FindPath(start, destination, nodes, true);
            }
            // Each search is charged as it ends: a path over many points
            // stops at the script's budget, not after all its searches.
            ChargeLuaWork(L, surface->GetNet().TakeWork() + nodes.size());
            if (!ok) {
                Log("Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
                ClearPendingPoints();
                return;
            }
            if (TooManyPathPoints(name, collected.size() + nodes.size()))
                return;
            RefusePathPastTheRoom(L, name, collected.size() + nodes.size());
            for (const auto* node : nodes)
                collected.push_back(node->Position());
        }
        if (pendingPoints.front() == pendingPoints.back() && !collected.empty()
            && collected.back() != collected.front())
            collected.push_back(collected.front());
        if (path->BuildCustomPath(collected))
            StoreCustomPath(L, name, std::move(path));
        else
            Log("Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n");
        ClearPendingPoints();
        return;
    }
    if (type == "FilletRect") {
        if (pendingPoints.size() < 3) {
            Log("Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points for "
                "fillet rect path must be 3.\n");
            return;
        }
        const D3DXVECTOR3 p0 = pendingPoints[0], p1 = pendingPoints[1];
        const float r = pendingPoints[2].x;
        // At least 5 steps; past the most, the path is refused.
        const int N = std::max(5, LuaNumberToInt(pendingPoints[2].y));
        ClearPendingPoints();
        if (N > MaxFilletRectSteps) {
            LogMessage(&g_Log,
                "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path \"%s\": %d steps "
                "asked for, at most %d.\n",
                ShownObjectName(name).c_str(), N, MaxFilletRectSteps);
            return;
        }
        // Each of its points is worked out, then walked by the path.
        ChargeLuaWork(L, size_t(5 * N) * kFilletRectInstructionsPerPoint);
        D3DXVECTOR3 d = p1 - p0;
        const float length = D3DXVec3Length(&d);
        D3DXVec3Normalize(&d, &d);
        const D3DXVECTOR3 n(d.y, -d.x, 0);
        const D3DXVECTOR3 m = (p0 + p1) * 0.5f;
        const int H = N / 2;
        HoldPendingRoom(L, size_t(3 * N + 2 * H + 5), "UnitManager:BuildCustomPath");
        const float s = length / 2 / float(H);
        const float pi = 3.1415927f;
        std::vector<D3DXVECTOR3>& out = pendingPoints;
        for (int i = 0; i <= H; ++i)
            out.push_back(m - n * r + d * (s * float(i)));
        float a0 = 0, a1 = 0;
        DirectionToYawPitch(-n, &a0, nullptr);
        for (int j = 1; j <= N + 1; ++j) {
            const float a = a0 - float(j) * pi / float(N + 2);
            out.push_back(D3DXVECTOR3(p1.x + r * std::cos(a), p1.y + r * std::sin(a), p1.z));
        }
        for (int j = 0; j <= N; ++j)
            out.push_back(m + n * r + d * (length / 2) - d * (length / float(N) * float(j)));
        DirectionToYawPitch(n, &a1, nullptr);
        for (int k = 1; k <= N + 2; ++k) {
            const float a = a1 - float(k) * pi / float(N + 2);
            out.push_back(D3DXVECTOR3(p0.x + r * std::cos(a), p0.y + r * std::sin(a), p0.z));
        }
        for (int k = 1; k <= H - 1; ++k)
            out.push_back(p0 - n * r + d * (s * float(k)));
        out.push_back(out.front());
    }
    if (TooManyPathPoints(name, pendingPoints.size()))
        return;
    RefusePathPastTheRoom(L, name, pendingPoints.size());
    auto path = std::make_unique<CPath>();
    path->SetSurface(surface);
    if (path->BuildCustomPath(pendingPoints))
        StoreCustomPath(L, name, std::move(path));
    else
        Log("Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n");
    ClearPendingPoints();
}

// ---------------------------------------------------------------- Lua methods

void UnitManager::RefuseUnitPastTheMost(lua_State* L, const std::string& unitName)
{
    if (units.size() < MaxUnits)
        return;
    if (UnitsLogOnce(this, "most units"))
        LogMessage(&g_Log, "Error while adding unit \"%s\". The manager already runs %u units, the most it may.\n",
            ShownObjectName(unitName).c_str(), unsigned(MaxUnits));
    luaL_error(L, "UnitManager: no more than %d units", int(MaxUnits));
}

int UnitManager::l_AddUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string modelName, meshName, unitName, behaviour;
    if (!ReadLuaArgs(L, "Units Error: bad parameters at function UnitManager::AddUnit\n", modelName, meshName, unitName,
            behaviour))
        return 0;
    RefuseUnitPastTheMost(L, unitName);
    if (AddUnit(modelName, meshName, unitName, behaviour, L))
        CheckLuaStackOld(L, "ERROR: Function UnitManager:AddUnit stack size error. \n", top, top - 4);
    return 0;
}

int UnitManager::l_SetUsageFrustumCulling(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on;
    if (!ReadLuaArgs(
            L, "Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n", on))
        return 0;
    CheckLuaStack(L, "UnitManager::SetUsageFrustumCulling", top - 1);
    // Turned off, each unit's mesh is walked to show it: a thousand units
    // sharing a mesh of 60,000 objects took 2 s in this one call.
    for (CUnit* unit : units) {
        if (!on && unit->GetMesh())
            ChargeLuaWork(L, CountSubtreeObjects(unit->GetMesh()) * kFlagWalkInstructionsPerObject);
        unit->SetUsageFrustumCulling(on);
    }
    return 0;
}

int UnitManager::l_SetBoundingBoxScale(lua_State* L)
{
    const int top = lua_gettop(L);
    float value;
    if (!ReadLuaArgs(
            L, "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n", value))
        return 0;
    CheckLuaStack(L, "UnitManager::SetBoundingBoxScale", top - 1);
    for (CUnit* unit : units)
        unit->SetBoundingBoxScale(value);
    return 0;
}

int UnitManager::l_OutputDebugInfo(lua_State* L)
{
    const int top = lua_gettop(L);
    bool on;
    if (!ReadLuaArgs(L, "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n", on))
        return 0;
    CheckLuaStack(L, "UnitManager::OutputDebugInfo", top - 1);
    outputDebugInfo = on;
    for (CUnit* unit : units)
        unit->SetOutputDebugInfo(on);
    return 0;
}

int UnitManager::l_Clone(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string unitName, postfix, behaviour;
    if (!ReadLuaArgs(L, "Error at function UnitManager::Clone() bad parameter %d string expected.\n", unitName, postfix,
            behaviour)) {
        lua_pushboolean(L, 0);
        return 1;
    }
    RefuseUnitPastTheMost(L, unitName + postfix);
    lua_pushboolean(L, Clone(unitName, postfix, behaviour, L));
    CheckLuaStack(L, "UnitManager::Clone", top - 3 + 1);
    return 1;
}

int UnitManager::l_GetUnit(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name;
    if (!ReadLuaArgs(L, "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n", name)) {
        lua_pushnil(L);
        return 1;
    }
    CUnit* unit = FindUnit(name);
    if (!unit) {
        LogMessage(
            &g_Log, "Error at function UnitManager::GetUnit no unit with name %s.\n", ShownObjectName(name).c_str());
        lua_pushnil(L);
        return 1;
    }
    unit->PushSelf(L);
    CheckLuaStack(L, "UnitManager::GetUnit", top - 1 + 1);
    return 1;
}

int UnitManager::l_AddCustomPathPoint(lua_State* L)
{
    const int top = lua_gettop(L);
    D3DXVECTOR3 point;
    if (!ReadLuaArgs(L, "Error at function UnitManager::AddCustomPathPoint bad parameter %d expected number.\n",
            point.x, point.y, point.z))
        return 0;
    CheckLuaStack(L, "UnitManager::AddCustomPathPoint", top - 3);
    HoldPendingRoom(L, pendingPoints.size() + 1, "UnitManager:AddCustomPathPoint");
    pendingPoints.push_back(point);
    return 0;
}

int UnitManager::l_BuildCustomPath(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string name, type;
    if (!ReadLuaArgs(
            L, "Error at function UnitManager::BuildCustomPath bad parameter %d, string expected. \n", name, type))
        return 0;
    CheckLuaStack(L, "UnitManager::BuildCustomPath", top - 2);
    BuildCustomPath(L, name, type);
    return 0;
}

int UnitManager::l_SetPathLoop(lua_State* L)
{
    std::string name;
    bool loop;
    if (PopLuaArgs(L, name, loop))
        return 0;
    if (CPath* path = GetCustomPath(name))
        path->SetLoop(loop);
    return 0;
}

int UnitManager::l_AddNodesToCollectionByPosition(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string collection;
    D3DXVECTOR3 centre;
    float radius;
    if (PopLuaArgs(L, collection, centre.x, centre.y, centre.z, radius))
        return 0;
    if (surface) {
        RegularNet& net = surface->GetNet();
        NodeCollection* found = net.FindCollection(collection);
        // Every call looks at every node twice (to count, then to add) and
        // may add them all again. What the collection will hold is counted
        // before it is made or grows, as the room its list takes: a call
        // refused leaves it as it was.
        ChargeLuaWork(L, 2 * net.GetNodeList().size());
        const size_t room = found ? found->GetNodes().capacity() : 0;
        const size_t needed = (found ? found->GetNodes().size() : 0) + net.CountNodesWithin(centre, radius);
        const size_t entry = found ? 0 : collection.size() + LuaHeldEntryBytes;
        size_t grown = needed <= room ? room : std::max(needed, room * 2);
        if (!heldMemory.Charge(L, (grown - room) * sizeof(RegularNet::Node*) + entry)) {
            grown = std::max(needed, room);
            Hold(L, (grown - room) * sizeof(RegularNet::Node*) + entry, "UnitManager:AddNodesToCollectionByPosition");
        }
        NodeCollection* target = found ? found : net.CreateCollection(collection);
        target->Reserve(grown);
        target->AddNodes(centre, radius);
    }
    CheckLuaStack(L, "UnitManager::AddNodesToCollectionByPosition", top - 5);
    return 0;
}

int UnitManager::l_AddNodesToCollectionByBoundingBox(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string collection, objectName;
    if (PopLuaArgs(L, collection, objectName))
        return 0;
    GeomObject* object = scene ? scene->FindGeomObject(objectName) : nullptr;
    if (!object) {
        LogMessage(&g_Log, "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
            ShownObjectName(objectName).c_str());
    } else if (surface) {
        if (!surface->GetNet().FindCollection(collection))
            Hold(L, collection.size() + LuaHeldEntryBytes, "UnitManager:AddNodesToCollectionByBoundingBox");
        surface->GetNet().AddNodesByBoundingBox(collection, object);
    }
    CheckLuaStack(L, "UnitManager::AddNodesToCollectionByBoundingBox", top - 2);
    return 0;
}

int UnitManager::l_ReversePathPoints(lua_State* L)
{
    // Every waiting point moves, charged as copied text is, by its bytes: a
    // script may keep millions waiting, and a loop of reversals of 4 million
    // (1.7 ms each, charged as a call) ran as long as its resume's time
    // allowed.
    ChargeLuaWork(L, pendingPoints.size() * sizeof(D3DXVECTOR3) / kLuaTextBytesPerInstruction);
    std::reverse(pendingPoints.begin(), pendingPoints.end());
    return 0;
}

const LuaMethodEntry<UnitManager> UnitManager::methods[] = {
    { "AddUnit", &UnitManager::l_AddUnit },
    { "SetUsageFrustumCulling", &UnitManager::l_SetUsageFrustumCulling },
    { "SetBoundingBoxScale", &UnitManager::l_SetBoundingBoxScale },
    { "OutputDebugInfo", &UnitManager::l_OutputDebugInfo },
    { "Clone", &UnitManager::l_Clone },
    { "GetUnit", &UnitManager::l_GetUnit },
    { "AddCustomPathPoint", &UnitManager::l_AddCustomPathPoint },
    { "BuildCustomPath", &UnitManager::l_BuildCustomPath },
    { "SetPathLoop", &UnitManager::l_SetPathLoop },
    { "AddNodesToCollectionByPosition", &UnitManager::l_AddNodesToCollectionByPosition },
    { "AddNodesToCollectionByBoundingBox", &UnitManager::l_AddNodesToCollectionByBoundingBox },
    { "ReversePathPoints", &UnitManager::l_ReversePathPoints },
    { nullptr, nullptr },
};

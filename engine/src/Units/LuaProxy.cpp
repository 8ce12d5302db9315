#include <Engine/LuaProxy.h>

#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>
#include <Engine/LuaObjects.h>
#include <Engine/TuningControl.h>

#include "LuaArgs.h"
#include "LuaGlobals.h"
#include "Scene/ScenePackIO.h"
#include "UnitsLog.h"

#include <algorithm>

const char lua_Proxy::className[] = "lua_Proxy";

namespace {

// coroutine.create(<global function>) and its first resume with the
// argument, inside a protected call.
int RunHandlerChunk(lua_State* L)
{
    // 1: the function's global name, 2: the coroutine's global name, 3: the value
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 1));
    lua_call(L, 1, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 2));
    lua_getfield(L, -2, "resume");
    lua_insert(L, -2);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 2);
    if (!lua_toboolean(L, -2) && LuaInstructionLimitReached(L))
        return lua_error(L);
    return 0;
}

// coroutine.create(Proxy.Render) stored as "Proxy_Coroutine", resumed once
// with "Proxy".
int RenderChunk(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_getfield(L, LUA_GLOBALSINDEX, "Proxy");
    lua_getfield(L, -1, "Render");
    lua_remove(L, -2);
    lua_call(L, 1, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "Proxy_Coroutine");
    lua_getfield(L, -1, "resume");
    lua_getfield(L, LUA_GLOBALSINDEX, "Proxy_Coroutine");
    lua_getfield(L, LUA_GLOBALSINDEX, "Proxy");
    lua_call(L, 2, 2);
    // Errors inside Render end it silently; the instruction limit's is
    // raised again here to be logged.
    if (!lua_toboolean(L, -2) && LuaInstructionLimitReached(L))
        return lua_error(L);
    return 0;
}

// What a new tuning value of that path may take: a node of the tuning tree
// per part of the path, with its name.
size_t TuningPathBytes(const std::string& path)
{
    size_t parts = 1;
    for (char c : path)
        parts += c == '.';
    return path.size() + parts * 256;
}

// Why a tuning value of that path may not be added for the script, or null:
// its name must be one the saved tuning file can hold and read back, and the
// values a script adds stay few, so that the file stays within what is read
// at the next start.
const char* RefusedTuningPath(const std::string& path, size_t added)
{
    if (path.size() > lua_Proxy::MaxTuningNameBytes || !TuningControl::IsWritablePath(path))
        return "it is not a name the tuning file can hold (names of letters, digits and '_' joined by '.')";
    if (added >= lua_Proxy::MaxScriptTuningValues)
        return "the script has added the most tuning values it may";
    return nullptr;
}

// The registrations a script may make: every tuning change publishes each of
// them again and runs its handler, outside the script's own instruction
// budget, so that 260,000 of them (as many as the state's memory holds) made
// one change take some 70 ms, or with handlers that fail, 0.2 s and a log
// line each. A script has at most MaxScriptTuningValues values of its own.
constexpr size_t MaxCtrlValues = lua_Proxy::MaxScriptTuningValues;

// Why a registration may not be made, or null: its global's and handler's
// names are held to the length a pack's names have, as every tuning change
// names them again (81 of 1 MiB made one change take 0.2 to 1.3 s).
const char* RefusedRegistration(const std::string& globalName, const std::string& handler, size_t registered)
{
    if (globalName.size() > kMaxObjectNameLength)
        return "its global's name is longer than 256 characters";
    if (handler.size() > kMaxObjectNameLength)
        return "its handler's name is longer than 256 characters";
    if (registered >= MaxCtrlValues)
        return "the script has made the most registrations it may (1024)";
    return nullptr;
}

} // namespace

bool lua_Proxy::MayAddTuningValue(const std::string& path, const char* method)
{
    if (tuning->HasLeaf(path))
        return true;
    const char* why = RefusedTuningPath(path, addedTuningValues);
    if (!why) {
        ++addedTuningValues;
        return true;
    }
    if (!UnitsLogOnce(this, std::string(method) + why))
        return false;
    // The name as far as a log line shows it, without its control characters.
    std::string shown = path.substr(0, 80);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    LogMessage(&g_Log, "Units Error: lua_Proxy:%s of \"%s\" refused the tuning value \"%s\": %s.\n", method,
        scriptName.c_str(), shown.c_str(), why);
    return false;
}

void LuaCtrlValue::Update(lua_State* L, UnitsFrameBudget* budget)
{
    const int top = lua_gettop(L);
    const float value = tuning ? *tuning->GetValuePointer(path) : 0.0f;
    lua_pushnumber(L, value);
    SetRawGlobal(L, name.c_str());
    waiting = runHandler && budget && budget->Spent();
    if (runHandler && !waiting) {
        lua_pushcfunction(L, RunHandlerChunk);
        lua_pushlstring(L, handler.data(), handler.size());
        const std::string coroutineName = handler + "_coroutine";
        lua_pushlstring(L, coroutineName.data(), coroutineName.size());
        lua_pushnumber(L, value);
        const int status = budget ? budget->Call(L, 3, 0, UnitsResumeInstructionLimit)
                                  : CallLuaLimited(L, 3, 0, UnitsResumeInstructionLimit);
        if (status != 0) {
            // Said once for each text over all registrations: 1024 handlers
            // that fail wrote 1024 lines (75 KB) on every tuning change.
            const std::string error = LuaErrorText(L, -1);
            if (UnitsLogOnce(logPlace, error))
                LogUnitsCallError(L, error, UnitsCallStoppedAtBudget(L));
            lua_pop(L, 1);
        }
    }
    CheckLuaStack(L, "LuaCtrlValue::Update", top);
}

void LuaCtrlValue::RunWaiting(lua_State* L, UnitsFrameBudget& budget)
{
    if (waiting && !budget.Spent())
        Update(L, &budget);
}

lua_Proxy::lua_Proxy(lua_State* L)
    : state(L)
    , clock(1.0f, 0.0f, GetGlobalTimer())
{
}

lua_Proxy::~lua_Proxy()
{
    DeleteScene();
    ctrlValues.clear();
    UnitsLogForget(this);
    UnitsLogForget(&ctrlValues);
    // Only the controller's proxy has a scene: one that a script made
    // itself ends silently, so that a loop of them cannot fill the log.
    if (scene)
        LogMessage(&g_Log, "Lua proxy deleted.\n");
}

void lua_Proxy::DeleteScene()
{
    if (!sceneWrapper)
        return;
    const int top = lua_gettop(state);
    lua_Scene* wrapper = sceneWrapper;
    sceneWrapper = nullptr;
    sceneCreated = false;
    wrapper->SetOwner(nullptr);
    wrapper->DeleteAll(state);
    LuaBinding<lua_Scene>::Destroy(wrapper);
    if (sceneReference != LUA_NOREF) {
        lua_rawgeti(state, LUA_REGISTRYINDEX, sceneReference);
        DetachLuaUserdata(state, -1);
        lua_pop(state, 1);
        luaL_unref(state, LUA_REGISTRYINDEX, sceneReference);
        sceneReference = LUA_NOREF;
    }
    CheckLuaStack(state, "lua_Proxy::DeleteScene", top);
}

void lua_Proxy::AddChangedName(const std::string& name)
{
    if (changedNames.size() < MaxChangedNames)
        changedNames.push_back(name);
}

bool lua_Proxy::IsChanged(const std::string& name) const
{
    return std::find(changedNames.begin(), changedNames.end(), name) != changedNames.end();
}

void lua_Proxy::UpdateCtrlValues(lua_State* L, UnitsFrameBudget& budget)
{
    for (size_t i = 0; i < ctrlValues.size(); ++i)
        ctrlValues[i]->Update(L, &budget);
}

void lua_Proxy::RunWaitingHandlers(lua_State* L, UnitsFrameBudget& budget)
{
    // By index: a handler may register further values.
    for (size_t i = 0; i < ctrlValues.size(); ++i)
        ctrlValues[i]->RunWaiting(L, budget);
}

bool lua_Proxy::Update(lua_State* L, UnitsFrameBudget& budget)
{
    if (budget.Spent())
        return false;
    if (sceneWrapper) {
        const std::vector<lua_Object*> wrappers = sceneWrapper->GetWrappers();
        for (lua_Object* wrapper : wrappers)
            wrapper->DrawDebugInfo();
    }
    const int top = lua_gettop(L);
    if (lastStackTop != 2147483647 && lastStackTop != top && UnitsLogOnce(this, "stack size is changing"))
        LogMessage(&g_Log, "ERROR stack size is changing.");
    lastStackTop = top;
    lua_pushcfunction(L, RenderChunk);
    if (budget.Call(L, 0, 0, UnitsResumeInstructionLimit) != 0) {
        const std::string error = LuaErrorText(L, -1);
        if (error.find("instruction limit reached") != std::string::npos) {
            // Cut at its budget, frame after frame: said once.
            if (!renderCutLogged) {
                renderCutLogged = true;
                LogMessage(&g_Log,
                    "Units Error: lua_Proxy:Render of \"%s\" ran past its instruction budget; it is cut there every "
                    "frame.\n",
                    scriptName.c_str());
                LogUnitsScriptText(L, "LUA: ", error);
                LogMessage(&g_Log, "\tUnit name: \"Proxy\"\n");
            }
        } else if (UnitsLogOnce(this, error)) {
            LogUnitsScriptText(L, "LUA: ", error);
        }
        lua_pop(L, 1);
    }
    ClearChangedNames();
    return true;
}

int lua_Proxy::l_GetScene(lua_State* L)
{
    if (sceneCreated) {
        PushRawGlobal(L, sceneGlobalName.c_str());
        return 1;
    }
    lua_Scene* wrapper = LuaBinding<lua_Scene>::CreateOnStack(L);
    if (!wrapper) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, -1);
    sceneReference = luaL_ref(L, LUA_REGISTRYINDEX);
    SetRawGlobal(L, sceneGlobalName.c_str());
    wrapper->SetScene(scene);
    wrapper->SetOwner(this);
    sceneWrapper = wrapper;
    sceneCreated = true;
    PushRawGlobal(L, sceneGlobalName.c_str());
    return 1;
}

int lua_Proxy::l_RegisterInCtrl(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string globalName, tuningName, handler;
    bool runHandler;
    if (!ReadLuaArgs(L,
            { "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n",
                "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n",
                "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n",
                "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n" },
            globalName, tuningName, runHandler, handler))
        return 0;
    if (const char* why = RefusedRegistration(globalName, handler, ctrlValues.size())) {
        if (UnitsLogOnce(this, std::string("RegisterInCtrl") + why))
            LogMessage(&g_Log, "Units Error: lua_Proxy:RegisterInCtrl of \"%s\" refused the global \"%s\": %s.\n",
                scriptName.c_str(), ShownObjectName(globalName).c_str(), why);
        return 0;
    }
    if (tuning && !MayAddTuningValue("LuaVariables." + tuningName, "RegisterInCtrl"))
        return 0;
    // The registration, and the tuning value it makes under "LuaVariables.".
    if (!heldMemory.Charge(L,
            sizeof(LuaCtrlValue) + globalName.size() + 2 * handler.size()
                + TuningPathBytes("LuaVariables." + tuningName) + 3 * LuaHeldEntryBytes))
        RefuseScriptMemory(L, this, "lua_Proxy:RegisterInCtrl", std::string());
    ctrlValues.push_back(std::make_unique<LuaCtrlValue>(globalName, tuningName, handler, runHandler, tuning, &ctrlValues));
    ctrlValues.back()->Update(L);
    CheckLuaStack(L, "lua_Proxy::RegisterInCtrl", top - 4);
    return 0;
}

int lua_Proxy::l_GetTime(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, clock.GetTime());
    CheckLuaStack(L, "lua_Proxy::GetTime", top + 1);
    return 1;
}

int lua_Proxy::l_GetElapsedTime(lua_State* L)
{
    const int top = lua_gettop(L);
    lua_pushnumber(L, clock.GetFrameDelta());
    CheckLuaStack(L, "lua_Proxy::GetElapsedTime", top + 1);
    return 1;
}

int lua_Proxy::l_GetCtrlValue(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string path;
    if (!ReadLuaArgs(L, "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n", path)) {
        lua_pushnil(L);
        return 1;
    }
    if (!tuning) {
        LogMessage(&g_Log, "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
        lua_pushnil(L);
        return 1;
    }
    // A path not yet known becomes a tuning value that the program keeps.
    if (!tuning->HasLeaf(path) && !MayAddTuningValue(path, "GetCtrlValue")) {
        lua_pushnil(L);
        return 1;
    }
    if (!tuning->HasLeaf(path) && !heldMemory.Charge(L, TuningPathBytes(path)))
        RefuseScriptMemory(L, this, "lua_Proxy:GetCtrlValue", std::string());
    lua_pushnumber(L, *tuning->GetValuePointer(path));
    CheckLuaStack(L, "lua_Proxy::GetCtrlValue", top);
    return 1;
}

int lua_Proxy::l_ValueChanged(lua_State* L)
{
    const int top = lua_gettop(L);
    std::string path;
    if (!ReadLuaArgs(L, "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n", path)) {
        lua_pushnil(L);
        return 1;
    }
    if (!tuning) {
        LogMessage(&g_Log, "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
        lua_pushnil(L);
        return 1;
    }
    lua_pushboolean(L, IsChanged(path));
    CheckLuaStack(L, "lua_Proxy::ValueChanged", top);
    return 1;
}

const LuaMethodEntry<lua_Proxy> lua_Proxy::methods[] = {
    { "GetScene", &lua_Proxy::l_GetScene },
    { "RegisterInCtrl", &lua_Proxy::l_RegisterInCtrl },
    { "GetTime", &lua_Proxy::l_GetTime },
    { "GetElapsedTime", &lua_Proxy::l_GetElapsedTime },
    { "GetCtrlValue", &lua_Proxy::l_GetCtrlValue },
    { "ValueChanged", &lua_Proxy::l_ValueChanged },
    { nullptr, nullptr },
};

// Fuzz target for the units' Lua state as a script meets it: the input runs
// as a units script in a state made as the unit controller makes its own,
// with the units' classes and a "Manager", a "Proxy" and a unit "U" (no
// scene), and a global function "Behaviour", when the script makes one, runs
// as a unit's coroutine for a few frames. Every call is held to the units'
// instruction budgets and all the script makes the program hold to the
// state's memory limit, so that nothing may crash, hang or take the memory.
#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/LuaLibraries.h>
#include <Engine/LuaObjects.h>
#include <Engine/LuaProxy.h>
#include <Engine/Unit.h>
#include <Engine/UnitManager.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// coroutine.create(Behaviour), stored as the global "Behaviour_coroutine".
int CreateChunk(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_getfield(L, LUA_GLOBALSINDEX, "Behaviour");
    lua_call(L, 1, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "Behaviour_coroutine");
    return 0;
}

// coroutine.resume(Behaviour_coroutine).
int ResumeChunk(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_getfield(L, LUA_GLOBALSINDEX, "Behaviour_coroutine");
    lua_call(L, 1, 0);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_Log.SetLineLimit(0);
    lua_State* L = InitLuaState();
    if (!L)
        std::abort();
    LuaBinding<lua_Proxy>::Register(L);
    LuaBinding<lua_Scene>::Register(L);
    LuaBinding<lua_Object>::Register(L);
    LuaBinding<lua_GeomObject>::Register(L);
    LuaBinding<CUnit>::Register(L);
    LuaBinding<UnitManager>::Register(L);
    if (luaL_loadstring(L, "Manager = UnitManager(); Proxy = lua_Proxy(); U = Unit()") != 0
        || lua_pcall(L, 0, 0, 0) != 0)
        std::abort();
    const char* text = reinterpret_cast<const char*>(data);
    if (LoadLuaText(L, text, size, "Units.lua") == 0 && CallLuaLimited(L, 0, 0, UnitsSetupInstructionLimit) == 0) {
        // Raw: the script may have given the globals an __index that fails.
        lua_pushstring(L, "Behaviour");
        lua_rawget(L, LUA_GLOBALSINDEX);
        const bool behaviour = lua_isfunction(L, -1);
        lua_pop(L, 1);
        if (behaviour) {
            lua_pushcfunction(L, CreateChunk);
            if (CallLuaLimited(L, 0, 0, UnitsSetupInstructionLimit) != 0)
                lua_pop(L, 1);
        }
        if (behaviour) {
            for (int frame = 0; frame < 3; ++frame) {
                lua_pushcfunction(L, ResumeChunk);
                if (CallLuaLimited(L, 0, 0, UnitsResumeInstructionLimit) != 0)
                    break;
            }
        }
    }
    lua_settop(L, 0);
    lua_close(L);
    g_Log.m_Backlog.clear();
    return 0;
}

// Fuzz target for the argument checks of the units' Lua classes: the input
// picks methods of every bound class and the kinds and values of their
// arguments. A wrong kind may log or raise a Lua error; nothing may crash,
// and the state stays usable afterwards.
#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/LuaObjects.h>
#include <Engine/LuaProxy.h>
#include <Engine/Unit.h>
#include <Engine/UnitManager.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Float()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
};

template <class T> std::vector<const char*> MethodNames()
{
    std::vector<const char*> names;
    for (const LuaMethodEntry<T>* row = T::methods; row->name; ++row)
        names.push_back(row->name);
    return names;
}

// The instances the calls use, as globals.
const char* const kInstances[] = { "U1", "Manager", "Proxy", "MainScene", "Obj", "Geom", "U2" };

void PushArgument(lua_State* L, Input& in)
{
    switch (in.Byte() % 13) {
    case 0:
        lua_pushnil(L);
        break;
    case 1:
        lua_pushboolean(L, in.Byte() & 1);
        break;
    case 2:
        lua_pushnumber(L, double(int8_t(in.Byte())));
        break;
    case 3:
        lua_pushnumber(L, double(in.Float()));
        break;
    case 4: {
        const size_t length = in.Byte() % 16;
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text.push_back(char(in.Byte()));
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 5:
        lua_pushfstring(L, "%d", int(int8_t(in.Byte())));
        break;
    case 6:
        lua_newtable(L);
        break;
    case 7:
        lua_pushcfunction(L, [](lua_State*) { return 0; });
        break;
    default:
        lua_getfield(L, LUA_GLOBALSINDEX, kInstances[in.Byte() % 7]);
        break;
    }
}

// The state every input runs in: made once, since a new LuaJIT state and its
// closing cost milliseconds each. Each input starts from the same globals:
// the class tables and library functions as registered (whatever an input
// stored over them is put back), nothing else; the instances of the previous
// input are collected.
lua_State* SharedState()
{
    static lua_State* const state = [] {
        lua_State* L = InitLuaState();
        if (!L)
            std::abort();
        LuaBinding<lua_Proxy>::Register(L);
        LuaBinding<lua_Scene>::Register(L);
        LuaBinding<lua_Object>::Register(L);
        LuaBinding<lua_GeomObject>::Register(L);
        LuaBinding<CUnit>::Register(L);
        LuaBinding<UnitManager>::Register(L);
        const char* baseline = "local base = {}; for k, v in pairs(_G) do base[k] = v end; return base";
        if (luaL_loadstring(L, baseline) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            std::abort();
        lua_setfield(L, LUA_REGISTRYINDEX, "fuzz_baseline");
        return L;
    }();
    return state;
}

void ResetGlobals(lua_State* L)
{
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz_baseline"); // 1
    lua_pushvalue(L, LUA_GLOBALSINDEX); // 2
    lua_newtable(L); // 3: the globals the input added
    int extra = 0;
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, 1);
        const bool known = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (!known) {
            lua_pushvalue(L, -1);
            lua_rawseti(L, 3, ++extra);
        }
    }
    for (int i = 1; i <= extra; ++i) {
        lua_rawgeti(L, 3, i);
        lua_pushnil(L);
        lua_rawset(L, 2);
    }
    lua_pushnil(L);
    while (lua_next(L, 1) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, 2);
    }
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_Log.SetLineLimit(0);
    lua_State* L = SharedState();
    const char* setup = "U1 = Unit(); U2 = Unit:new(); Manager = UnitManager(); Proxy = lua_Proxy();"
                        "MainScene = lua_Scene(); Obj = lua_Object(); Geom = lua_GeomObject()";
    if (luaL_loadstring(L, setup) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        std::abort();

    static const std::vector<const char*> classes[] = { MethodNames<CUnit>(), MethodNames<UnitManager>(),
        MethodNames<lua_Proxy>(), MethodNames<lua_Scene>(), MethodNames<lua_Object>(), MethodNames<lua_GeomObject>() };
    const char* const classNames[]
        = { "Unit", "UnitManager", "lua_Proxy", "lua_Scene", "lua_Object", "lua_GeomObject" };
    const char* const selves[] = { "U1", "Manager", "Proxy", "MainScene", "Obj", "Geom" };

    Input in { data, size };
    for (int call = 0; call < 64 && !in.Empty(); ++call) {
        const int cls = in.Byte() % 6;
        const int top = lua_gettop(L);
        // Mostly a method, sometimes a constructor: `new`, the class table
        // itself or its metatable's `__call`.
        const uint8_t pick = in.Byte();
        const char* method = classes[cls][pick % classes[cls].size()];
        const int constructor = (pick & 0xE0) == 0xE0 ? 1 + pick % 3 : 0;
        lua_getfield(L, LUA_GLOBALSINDEX, classNames[cls]);
        if (constructor == 1)
            lua_getfield(L, -1, "new");
        else if (constructor == 2)
            lua_pushvalue(L, -1);
        else if (constructor == 3) {
            lua_getmetatable(L, -1);
            lua_getfield(L, -1, "__call");
            lua_remove(L, -2);
        } else
            lua_getfield(L, -1, method);
        lua_remove(L, -2);
        // Mostly the right self (or class table), sometimes any value or none.
        int count = 0;
        const uint8_t self = in.Byte();
        if (self % 8 == 0) {
            PushArgument(L, in);
            ++count;
        } else if (self % 8 != 1) {
            lua_getfield(L, LUA_GLOBALSINDEX, constructor ? classNames[cls] : selves[cls]);
            ++count;
        }
        const int extra = in.Byte() % 8;
        for (int i = 0; i < extra; ++i)
            PushArgument(L, in);
        count += extra;
        // Now and then the call runs in a coroutine that is dropped afterwards.
        if (in.Byte() % 4 == 0) {
            lua_State* thread = lua_newthread(L);
            lua_insert(L, top + 1);
            lua_xmove(L, thread, count + 1);
            lua_resume(thread, count);
        } else
            lua_pcall(L, count, LUA_MULTRET, 0);
        lua_settop(L, top);
        // Instances made here and dropped are collected while the state runs.
        if (constructor)
            lua_gc(L, LUA_GCSTEP, 0);
    }
    // The state is still usable.
    if (luaL_loadstring(L, "assert(U1:GetName() == '')") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        std::abort();
    ResetGlobals(L);
    // The log keeps its recent lines while the line limit is 0: left over,
    // they make libFuzzer take the input for a leak and scan the whole heap.
    g_Log.m_Backlog.clear();
    return 0;
}

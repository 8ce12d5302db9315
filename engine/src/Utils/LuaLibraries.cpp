#include <Engine/LuaLibraries.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

#include <cstdlib>
#include <string>

namespace {

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void ClearGlobal(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

// load(chunk [, chunkname]) and loadstring(text [, chunkname]) for text
// only: a reader function's pieces are joined first.
int TextLoad(lua_State* L)
{
    std::string text;
    if (lua_type(L, 1) == LUA_TSTRING) {
        size_t size = 0;
        const char* data = lua_tolstring(L, 1, &size);
        text.assign(data, size);
    } else if (lua_type(L, 1) == LUA_TFUNCTION) {
        for (;;) {
            lua_pushvalue(L, 1);
            lua_call(L, 0, 1);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            if (lua_type(L, -1) != LUA_TSTRING)
                return luaL_error(L, "reader function must return a string");
            size_t size = 0;
            const char* piece = lua_tolstring(L, -1, &size);
            if (size == 0) {
                lua_pop(L, 1);
                break;
            }
            text.append(piece, size);
            lua_pop(L, 1);
        }
    } else {
        return luaL_argerror(L, 1, "string expected");
    }
    const char* chunkName = luaL_optstring(L, 2, text.c_str());
    if (LoadLuaText(L, text.data(), text.size(), chunkName) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

void KeepOsFunctions(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "os");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 0, 4);
    for (const char* name : { "clock", "date", "difftime", "time" }) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "os");
    lua_pop(L, 1);
}

// Once the limit is reached every further instruction fails too, so that
// a chunk cannot carry on by catching the error with pcall.
void CountHook(lua_State* L, lua_Debug*)
{
    lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "instruction limit reached");
}

// The allocator of a state held to a limit. Its bookkeeping goes with the
// last block the state frees (lua_close frees the state itself last), so a
// state needs nothing but lua_close; `started`, while the state is being
// made, tells NewLuaState whether anything was allocated at all.
struct LimitedAllocator {
    size_t used = 0;
    size_t limit = 0;
    bool* started = nullptr;
};

void* LimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize)
{
    LimitedAllocator* allocator = static_cast<LimitedAllocator*>(ud);
    const size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        allocator->used -= held;
        if (allocator->used == 0)
            delete allocator;
        return nullptr;
    }
    if (newSize > held && newSize - held > allocator->limit - allocator->used)
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    allocator->used = allocator->used - held + newSize;
    if (allocator->started)
        *allocator->started = true;
    return moved;
}

} // namespace

size_t LuaStateMemoryLimit(LuaStateKind kind)
{
    return kind == LuaStateKind::Effects ? size_t(64) << 20 : size_t(256) << 20;
}

lua_State* NewLuaState(LuaStateKind kind)
{
    bool started = false;
    LimitedAllocator* allocator = new LimitedAllocator { 0, LuaStateMemoryLimit(kind), &started };
    lua_State* L = lua_newstate(LimitedAlloc, allocator);
    if (L)
        allocator->started = nullptr;
    else if (!started)
        delete allocator; // nothing was allocated, so nothing freed it
    return L;
}

void OpenLuaLibraries(lua_State* L, LuaStateKind kind)
{
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(L, luaopen_os, LUA_OSLIBNAME);
    KeepOsFunctions(L);
    ClearGlobal(L, "dofile");
    ClearGlobal(L, "loadfile");
    lua_pushcfunction(L, TextLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    lua_pushcfunction(L, TextLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    // The base library of this Lua brings the coroutine table along.
    if (kind != LuaStateKind::Units)
        ClearGlobal(L, "coroutine");
}

int LoadLuaText(lua_State* L, const char* text, size_t size, const char* chunkName)
{
    return luaL_loadbufferx(L, text, size, chunkName, "t");
}

void LimitLuaInstructions(lua_State* L, int instructions)
{
    if (instructions <= 0) {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    lua_sethook(L, CountHook, LUA_MASKCOUNT, instructions);
}

/*
 * Counts the bytes the program holds for a units script outside the Lua heap, so that both
 * together keep within the units state's limit. Each holder keeps its own share, and the holders
 * of one state add to a total shared through its registry. Charge refuses without changing either
 * count, and Release gives bytes back to both.
 */
#include <Engine/LuaHeldMemory.h>

#include <Engine/LuaLibraries.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <new>
#include <utility>

namespace {

// The registry key of the state's count: a userdata holding a shared
// pointer, released by the collector when the state closes. The count is
// the one the state's allocator checks, where the state has one.
char kTotalKey = 0;

using TotalPointer = std::shared_ptr<LuaHeldBytes>;

// Drops only the registry's share of the count: a holder that has charged keeps it alive, so
// Release still works after the state closes.
int CollectTotal(lua_State* L)
{
    if (auto* holder = static_cast<TotalPointer*>(lua_touserdata(L, 1)))
        holder->~TotalPointer();
    return 0;
}

TotalPointer* FindTotal(lua_State* L)
{
    return static_cast<TotalPointer*>(FindLuaRegistryUserdata(L, &kTotalKey));
}

TotalPointer& StateTotal(lua_State* L)
{
    if (TotalPointer* found = FindTotal(L))
        return *found;
    lua_pushlightuserdata(L, &kTotalKey);
    TotalPointer count = LuaStateHeldBytes(L);
    if (!count)
        count = std::make_shared<LuaHeldBytes>();
    // Built before its metatable is set, so that __gc cannot meet an unbuilt pointer.
    auto* holder = new (lua_newuserdata(L, sizeof(TotalPointer))) TotalPointer(std::move(count));
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, CollectTotal);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return *holder;
}

size_t StateBytes(lua_State* L)
{
    // Whole kilobytes plus the remainder: 3 and 200 give 3272.
    return size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(L, LUA_GCCOUNTB, 0));
}

} // namespace

bool LuaHeldMemory::Charge(lua_State* L, size_t more)
{
    if (more == 0)
        return true;
    if (!total)
        total = StateTotal(L);
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    const size_t used = StateBytes(L) + total->bytes;
    // Subtracting avoids a sum that could wrap: with 900 used of 1000, 100 passes and 101 is
    // refused.
    if (used > limit || more > limit - used)
        return false;
    total->bytes += more;
    bytes += more;
    return true;
}

void LuaHeldMemory::Release(size_t less)
{
    // Clamped so that one holder cannot give back another's share.
    if (less > bytes)
        less = bytes;
    if (less == 0 || !total)
        return;
    total->bytes -= less;
    bytes -= less;
}

size_t LuaHeldMemory::LeftInState(lua_State* L)
{
    const size_t limit = LuaStateMemoryLimit(LuaStateKind::Units);
    const size_t used = StateBytes(L) + HeldByState(L);
    return used < limit ? limit - used : 0;
}

size_t LuaHeldMemory::HeldByState(lua_State* L)
{
    const TotalPointer* found = FindTotal(L);
    return found && *found ? (*found)->bytes : 0;
}

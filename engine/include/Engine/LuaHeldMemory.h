// The program's own memory that the scripts of one Lua state make it hold:
// unit variables, coroutine names, custom paths and their points, tuning
// registrations, animation lists, node collections. Each holder counts its
// bytes against the state's memory limit together with the state's own
// memory, so that no script can make the program hold more than its state
// may; a charge past the limit is refused and the holder keeps what it had.
// The state's allocator counts the held bytes too, so that the state cannot
// grow past the limit after them. The count outlives the state: a holder may
// give its bytes back after the state is closed.
#pragma once

#include <Engine/LuaLibraries.h>

#include <cstddef>
#include <memory>

struct lua_State;

class LuaHeldMemory {
public:
    LuaHeldMemory() = default;
    ~LuaHeldMemory() { ReleaseAll(); }
    LuaHeldMemory(const LuaHeldMemory&) = delete;
    LuaHeldMemory& operator=(const LuaHeldMemory&) = delete;

    // Counts `bytes` more for this holder; false, with nothing counted, when
    // the state's memory and what its scripts hold would pass the limit.
    bool Charge(lua_State* L, size_t bytes);
    // Gives back bytes (at most what the holder has).
    void Release(size_t bytes);
    void ReleaseAll() { Release(bytes); }
    size_t GetBytes() const { return bytes; }

    // What all holders of the state's scripts hold together.
    static size_t HeldByState(lua_State* L);
    // What may still be charged before the state's limit.
    static size_t LeftInState(lua_State* L);

private:
    std::shared_ptr<LuaHeldBytes> total;
    size_t bytes = 0;
};

// What a holder counts for a string kept in a container: its text and the
// container's bookkeeping of one entry.
constexpr size_t LuaHeldEntryBytes = 128;

#include <Engine/LuaLibraries.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
#include <lualib.h>
}

#include "LuaStringMatch.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

void* FindLuaRegistryUserdata(lua_State* L, const void* key)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* found = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return found;
}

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

// Blocks of this size and more are counted by the power of two of their
// size: one instruction may touch a whole string (comparing, concatenating,
// converting it to a number), so the hook runs more often while large ones
// are held.
constexpr size_t kLargeBlock = size_t(64) << 10;
constexpr int kSizeClasses = 64;
// Blocks of this size and more have the clock looked at (see LimitedAlloc).
constexpr size_t kTimedBlock = size_t(4) << 10;

// Instructions between two calls of the count hook at most.
constexpr int kHookIntervalMost = 1000;

// What a state's library functions share: the running call's instruction
// budget and how deeply C functions calling back into Lua are nested. A
// state made by NewLuaState keeps it with its allocator, which counts the
// large blocks; the state's registry points to it, so that every coroutine
// finds it.
struct Sandbox {
    long long remaining = 0; // instructions the running call may still use
    int interval = 0; // instructions between two calls of the count hook
    int fullInterval = 0; // the interval while no large block is held
    // The interval that the time taken per instruction allows (see
    // CountHook); kept from one call to the next, as the tables and strings
    // that make instructions slow are.
    int timedInterval = kHookIntervalMost;
    long long slowest = 0; // the wall clock of the slowest interval since, halved as said
    long long quickSinceSlow = 0; // instructions that ran at their worth since
    bool limited = false;
    int callbackDepth = 0;
    long long lastClock = 0; // the thread's processor time at the last look
    long long lastWall = 0; // the wall clock then
    long long lastHookWall = 0; // the wall clock at the count hook's last call
    int hooksSinceClock = 0;
    long long chargedSinceClock = 0; // instructions and work charged since then
    lua_State* state = nullptr; // set for a state of NewLuaState
    int largeBlocks[kSizeClasses] = {};
};

char kSandboxKey = 0;

Sandbox* FindSandbox(lua_State* L)
{
    return static_cast<Sandbox*>(FindLuaRegistryUserdata(L, &kSandboxKey));
}

Sandbox* AllocatorSandbox(lua_State* L);

Sandbox* MakeSandbox(lua_State* L)
{
    if (Sandbox* sandbox = FindSandbox(L))
        return sandbox;
    lua_pushlightuserdata(L, &kSandboxKey);
    Sandbox* sandbox = AllocatorSandbox(L);
    if (sandbox)
        lua_pushlightuserdata(L, sandbox);
    else
        sandbox = new (lua_newuserdata(L, sizeof(Sandbox))) Sandbox();
    lua_rawset(L, LUA_REGISTRYINDEX);
    return sandbox;
}

constexpr int kHookInterval = kHookIntervalMost;
// What one interval's instructions may touch while large blocks are held:
// the interval shrinks with the largest of them.
constexpr size_t kBytesBetweenHooks = size_t(16) << 20;
// The work the interpreter does inside one instruction cannot be counted, so
// the processor time this thread spends in a call counts too: one instruction for every this
// many nanoseconds, when that is more than the instructions counted (a plain
// instruction takes one or two). The clock is read every few calls of the
// hook, and at every call while large blocks are held.
// A build instrumented by the address sanitizer runs every instruction and
// allocation several times slower, so its time is worth fewer instructions.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long kNanosecondsPerInstruction = 1000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long long kNanosecondsPerInstruction = 1000;
#else
constexpr long long kNanosecondsPerInstruction = 100;
#endif
#else
constexpr long long kNanosecondsPerInstruction = 100;
#endif
constexpr int kHooksPerClockRead = 16;

// The wall clock in 100 ns units: cheap to read, unlike the thread's
// processor time, and never behind it.
long long WallTime()
{
    static const long long frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 0;
    }();
    LARGE_INTEGER now;
    if (frequency == 0 || !QueryPerformanceCounter(&now))
        return 0;
    return now.QuadPart / frequency * 10000000 + now.QuadPart % frequency * 10000000 / frequency;
}

// One instruction may do work that no count sees and no large block shows:
// a table store whose keys share one chain of the table's hash re-inserts
// every key along that chain when the table grows (2,047 number keys of one
// chain, a 48 KB table: 1.5 ms in one store), so the 16 hooks between looks
// at the clock ran seconds. The clock is looked at too once the wall clock
// has run on past what those hooks' instructions are worth.
constexpr long long kWallTimeBetweenClockReads
    = (long long)(kHooksPerClockRead)*kHookInterval * kNanosecondsPerInstruction / 100;

// The processor time this thread has used, in 100 ns units: the time of the
// program's other threads (rendering, sound) is no script's work.
long long ThreadProcessorTime()
{
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    const auto units = [](const FILETIME& time) {
        return static_cast<long long>(static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    };
    return units(kernel) + units(user);
}

// The interval that the large blocks held allow.
int SizeInterval(const Sandbox& sandbox)
{
    for (int size = kSizeClasses - 1; size >= 0; --size) {
        if (sandbox.largeBlocks[size] == 0)
            continue;
        const size_t bytes = size_t(2) << size; // the class's largest block
        const size_t interval = std::max<size_t>(1, kBytesBetweenHooks / bytes);
        return int(std::min<size_t>(interval, size_t(sandbox.fullInterval)));
    }
    return sandbox.fullInterval;
}

int HookInterval(const Sandbox& sandbox)
{
    return std::min(SizeInterval(sandbox), sandbox.timedInterval);
}

// Raises the limit's error, placed at the Lua function `level` up the stack
// (0 in the hook, which runs as part of the function it interrupts).
[[noreturn]] void InstructionLimitReached(lua_State* L, Sandbox* sandbox, int level);

// The processor time since the last look, as far as it goes beyond what was
// counted meanwhile (so counted work is not paid twice).
long long TimeBeyondTheCount(Sandbox& sandbox)
{
    sandbox.hooksSinceClock = 0;
    const long long now = ThreadProcessorTime();
    const long long spent = (now - sandbox.lastClock) * 100 / kNanosecondsPerInstruction;
    const long long beyond = spent > sandbox.chargedSinceClock ? spent - sandbox.chargedSinceClock : 0;
    sandbox.lastClock = now;
    sandbox.lastWall = WallTime();
    sandbox.chargedSinceClock = 0;
    return beyond;
}

// One instruction may take a long time that nothing counts and no large
// block shows (a store that makes a table of 65,536 number keys of one chain
// re-insert them: 1.3 s), so one interval of such instructions ran many
// times a call's budget (5.2 s on 0.2 s, at every call once the table was
// made). An interval whose wall clock ran more than twice what its
// instructions are worth may have held one instruction that took it all:
// the interval shrinks so that such an instruction would take no more than
// the hooks between looks at the clock are worth, down to one instruction,
// and the time taken is halved again for every full interval's instructions
// that run at their worth, so that a few quick instructions between slow
// ones do not widen it again. An interval shorter than a full one's worth
// is never slow: at one instruction the hook's own time is most of it.
constexpr long long kSlowInterval = (long long)(kHookIntervalMost)*kNanosecondsPerInstruction / 100;

void TimeTheInterval(Sandbox& sandbox, long long elapsed)
{
    const long long worth = (long long)(sandbox.interval) * kNanosecondsPerInstruction / 100 + 1;
    if (elapsed > 2 * worth && elapsed > kSlowInterval) {
        sandbox.slowest = std::max(sandbox.slowest, elapsed);
        sandbox.quickSinceSlow = 0;
    } else if (sandbox.slowest > 0) {
        sandbox.quickSinceSlow += sandbox.interval;
        for (; sandbox.quickSinceSlow >= kHookIntervalMost; sandbox.quickSinceSlow -= kHookIntervalMost)
            sandbox.slowest /= 2;
    }
    sandbox.timedInterval = sandbox.slowest > 0
        ? int(std::clamp<long long>(kWallTimeBetweenClockReads / sandbox.slowest, 1, kHookIntervalMost))
        : kHookIntervalMost;
}

// Once the limit is reached every further instruction fails too, so that
// a chunk cannot carry on by catching the error with pcall.
void CountHook(lua_State* L, lua_Debug*)
{
    Sandbox* sandbox = FindSandbox(L);
    if (sandbox && sandbox->limited) {
        long long charge = sandbox->interval;
        sandbox->chargedSinceClock += charge;
        const long long now = WallTime();
        TimeTheInterval(*sandbox, now - sandbox->lastHookWall);
        sandbox->lastHookWall = now;
        if (++sandbox->hooksSinceClock >= kHooksPerClockRead || SizeInterval(*sandbox) < sandbox->fullInterval
            || now - sandbox->lastWall >= kWallTimeBetweenClockReads) {
            charge += TimeBeyondTheCount(*sandbox);
            // The look itself is no instruction's time.
            sandbox->lastHookWall = sandbox->lastWall;
        }
        sandbox->remaining -= charge;
        if (sandbox->remaining > 0) {
            const int interval = HookInterval(*sandbox);
            if (interval != sandbox->interval) {
                sandbox->interval = interval;
                lua_sethook(L, CountHook, LUA_MASKCOUNT, interval);
            }
            return;
        }
    }
    InstructionLimitReached(L, sandbox, 0);
}

void InstructionLimitReached(lua_State* L, Sandbox* sandbox, int level)
{
    if (sandbox)
        sandbox->interval = 1;
    lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    luaL_where(L, level);
    lua_pushstring(L, "instruction limit reached");
    lua_concat(L, 2);
    lua_error(L);
    for (;;) { } // lua_error does not return
}

// How a library function's work is charged to the budget, and whether it
// calls back into Lua.
enum GuardFlags {
    kCallsBack = 1, // counts as a callback: may call Lua
    kResults = 2, // one instruction per result and per 64 bytes of text
    kTableSize = 4, // one per element of the table argument
    kSortSize = 8, // n log n for the table argument
    kTextSize = 16, // one per 64 bytes of the text argument
    kHeapSize = 32, // one per 64 bytes held, unless asked for the count
    kJoinedText = 64, // one per 16 bytes of what it joins, before it runs
    kFormatText = 128, // four per byte of the text argument, before it runs
    kCountedOrder = 256, // one per comparison made without running Lua (sort)
    kInsertPosition = 512, // one per element moved up to a position below 1
};

// What one byte of a time format costs: each conversion asks the C library to
// format the time, about 0.4 us (a 2 MiB format of "%c" ran 0.87 s in one
// call).
constexpr size_t kInstructionsPerFormatByte = 4;

// The text a joining function (table.concat, string.format) copies into a
// buffer that grows as it goes: its string arguments, and for a table the
// elements it joins with the separator between them. Charged before the
// call, since the copy runs in one C call that may fill the state's memory.
size_t JoinedTextBytes(lua_State* L, int arguments)
{
    size_t bytes = 0;
    for (int i = 1; i <= arguments; ++i)
        if (lua_type(L, i) == LUA_TSTRING)
            bytes += lua_objlen(L, i);
    if (lua_type(L, 1) != LUA_TTABLE)
        return bytes;
    const size_t separator = lua_type(L, 2) == LUA_TSTRING ? lua_objlen(L, 2) : 0;
    // The positions as the join reads them: within the int range.
    const auto position = [](lua_Number n) {
        return !(n == n) || n < -2147483648.0 ? -2147483648LL : n > 2147483647.0 ? 2147483647LL : (long long)(n);
    };
    const long long first = lua_isnumber(L, 3) ? position(lua_tonumber(L, 3)) : 1;
    const long long last = lua_isnumber(L, 4) ? position(lua_tonumber(L, 4)) : (long long)(lua_objlen(L, 1));
    // Up to the first element that is not text, where the join stops too;
    // the walk itself is charged as it goes.
    size_t walked = 0;
    for (long long k = first; k <= last; ++k) {
        lua_rawgeti(L, 1, int(k));
        const bool text = lua_isstring(L, -1) != 0;
        const size_t length = lua_type(L, -1) == LUA_TSTRING ? lua_objlen(L, -1) : 32;
        lua_pop(L, 1);
        if (!text)
            break;
        bytes += length + separator;
        if (++walked % 65536 == 0)
            ChargeLuaWork(L, 65536);
    }
    return bytes;
}

// One comparison of a sort given no order function, or a C function as one
// (upvalue 1): such comparisons run no instruction the count hook sees, and
// the library's quicksort makes about n * n / 4 of them for numbers in an
// order made for it (40,000 numbers held one call 5 s), so each is charged.
int CountedComparison(lua_State* L)
{
    ChargeLuaWork(L, 1);
    lua_settop(L, 2);
    if (lua_isnil(L, lua_upvalueindex(1))) {
        lua_pushboolean(L, lua_lessthan(L, 1, 2));
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

// The elements table.insert(t, position, value) moves: those from the end
// down to the position, which it takes as a 32-bit integer. A position past
// that range (or none at all) comes to its lowest value, so a position below
// 1 may move some two billion elements in one call (16 s) whatever the
// table holds; those from 1 up move at most the table's length.
size_t InsertMoves(lua_State* L)
{
    if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TTABLE || !lua_isnumber(L, 2))
        return 0;
    const lua_Number asked = lua_tonumber(L, 2);
    if (asked >= 1 && asked < 2147483648.0)
        return 0;
    const long long position = asked > -2147483648.0 && asked < 1 ? (long long)(asked) : -2147483648LL;
    return size_t((long long)(lua_objlen(L, 1)) + 1 - position);
}

// A library function (upvalue 1) called with its work charged as its flags
// (upvalue 2) say.
int GuardedFunction(lua_State* L)
{
    const int flags = int(lua_tointeger(L, lua_upvalueindex(2)));
    int arguments = lua_gettop(L);
    size_t before = 0;
    if ((flags & (kTableSize | kSortSize)) && lua_type(L, 1) == LUA_TTABLE) {
        const size_t size = lua_objlen(L, 1);
        before = size;
        if (flags & kSortSize)
            for (size_t n = size; n > 1; n /= 2)
                before += size;
    }
    if ((flags & kTextSize) && lua_type(L, 1) == LUA_TSTRING)
        before += lua_objlen(L, 1) / 64;
    if ((flags & kFormatText) && lua_type(L, 1) == LUA_TSTRING)
        before += lua_objlen(L, 1) * kInstructionsPerFormatByte;
    if ((flags & kHeapSize) && !(lua_type(L, 1) == LUA_TSTRING && std::strcmp(lua_tostring(L, 1), "count") == 0))
        before += size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 16;
    if (flags & kJoinedText)
        before += JoinedTextBytes(L, arguments) / 16;
    if (flags & kInsertPosition)
        before += InsertMoves(L);
    ChargeLuaWork(L, before);
    if ((flags & kCountedOrder) && arguments >= 1 && (lua_isnoneornil(L, 2) || lua_iscfunction(L, 2))) {
        arguments = std::max(arguments, 2);
        lua_settop(L, arguments);
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, CountedComparison, 1);
        lua_replace(L, 2);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    if (flags & kCallsBack)
        CallLuaCallback(L, arguments, LUA_MULTRET);
    else
        lua_call(L, arguments, LUA_MULTRET);
    const int results = lua_gettop(L);
    if (flags & kResults) {
        size_t after = size_t(results);
        for (int i = 1; i <= results; ++i)
            if (lua_type(L, i) == LUA_TSTRING)
                after += lua_objlen(L, i) / 64;
        ChargeLuaWork(L, after);
    }
    return results;
}

// Replaces table[name] (the table on top of the stack) by its guarded form.
void Guard(lua_State* L, const char* name, int flags)
{
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushinteger(L, flags);
    lua_pushcclosure(L, GuardedFunction, 2);
    lua_setfield(L, -2, name);
}

// coroutine.wrap (upvalue 1) whose functions resume as guarded callbacks:
// a coroutine resumed from inside another nests on the C stack.
int GuardedWrap(lua_State* L)
{
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    lua_pushinteger(L, kCallsBack);
    lua_pushcclosure(L, GuardedFunction, 2);
    return 1;
}

// The collector's step multiplier a script may set at most: each step of
// the collector, taken every kilobyte allocated, does work in proportion to
// it, and 0 or a number past the int range means no bound, so that every
// allocation collects the whole heap, work that the count hook sees as one
// instruction (a block of 2 million instructions ran 5.7 s). Five times the
// collector's own.
constexpr lua_Number kMostGcStepMultiplier = 1000;

// A whole collection, or a step of many kilobytes, runs inside one call of
// the collector, whose time grows with the objects it frees rather than with
// the bytes its charge is reckoned by (a units state holding 95 MB of some two
// million dead short strings: 1.16 s in one call on a budget of 0.2 s). In a
// limited call they are taken as the collector's single steps instead, with
// the clock looked at between them, so that the budget ends them as it ends
// any other work; the rest of the collection is left to the collector.
int CollectInSteps(lua_State* L, Sandbox& sandbox, bool whole, lua_Integer steps)
{
    // A whole collection finishes the cycle under way, then runs one more:
    // what was garbage at the call is gone at the end of the second.
    int cyclesLeft = whole ? 2 : 1;
    bool finished = false;
    for (lua_Integer step = 0; whole || step < std::max<lua_Integer>(1, steps); ++step) {
        if (lua_gc(L, LUA_GCSTEP, 0) != 0) {
            finished = true;
            if (--cyclesLeft == 0)
                break;
        }
        if (WallTime() - sandbox.lastWall >= kWallTimeBetweenClockReads) {
            sandbox.remaining -= TimeBeyondTheCount(sandbox);
            if (sandbox.remaining <= 0)
                InstructionLimitReached(L, &sandbox, 1);
        }
    }
    if (whole)
        lua_pushinteger(L, 0);
    else
        lua_pushboolean(L, finished);
    return 1;
}

// collectgarbage (upvalue 1) with the step multiplier held within 1 and
// kMostGcStepMultiplier.
int BoundedCollectGarbage(lua_State* L)
{
    const char* option = lua_isnoneornil(L, 1) ? "collect" : lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    const bool whole = std::strcmp(option, "collect") == 0;
    Sandbox* sandbox = FindSandbox(L);
    if (sandbox && sandbox->limited && (whole || std::strcmp(option, "step") == 0))
        return CollectInSteps(L, *sandbox, whole, whole ? 0 : luaL_optinteger(L, 2, 0));
    if (lua_type(L, 1) == LUA_TSTRING && std::strcmp(lua_tostring(L, 1), "setstepmul") == 0) {
        const lua_Number asked = lua_isnumber(L, 2) ? lua_tonumber(L, 2) : 0;
        if (lua_gettop(L) < 2)
            lua_settop(L, 2);
        lua_pushnumber(L, asked >= 1 ? std::min(asked, kMostGcStepMultiplier) : 1);
        lua_replace(L, 2);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// load(chunk [, chunkname]) and loadstring(text [, chunkname]) for text
// only: a reader function's pieces are joined in the state's memory.
int TextLoad(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        lua_settop(L, 2);
        LuaTextJoiner joined(L);
        for (;;) {
            lua_pushvalue(L, 1);
            CallLuaCallback(L, 0, 1);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            if (lua_type(L, -1) != LUA_TSTRING)
                return luaL_error(L, "reader function must return a string");
            if (lua_objlen(L, -1) == 0) {
                lua_pop(L, 1);
                break;
            }
            joined.AddTop();
        }
        joined.Finish();
    } else if (lua_type(L, 1) == LUA_TSTRING) {
        lua_settop(L, 2);
        lua_pushvalue(L, 1);
    } else {
        return luaL_argerror(L, 1, "string expected");
    }
    size_t size = 0;
    const char* text = lua_tolstring(L, 3, &size);
    ChargeLuaWork(L, size / 16);
    const char* chunkName = luaL_optstring(L, 2, text);
    if (LoadLuaText(L, text, size, chunkName) == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// xpcall runs its handler where the error was raised. The instruction
// limit's error is raised inside the count hook, and there the interpreter
// calls no hook: a handler that looped, or resumed a coroutine that did, ran
// outside every budget for good (a handler of 10^9 steps held one call 7 s).
// Each handler is wrapped so that it is not run for that error, whose text
// xpcall returns as it is; for any other error it runs within the budget as
// before (an error it raises itself then ends it as xpcall's own).
int GuardedErrorHandler(lua_State* L)
{
    lua_settop(L, 1);
    const Sandbox* sandbox = FindSandbox(L);
    if (sandbox && sandbox->limited && sandbox->remaining <= 0)
        return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// The handler as xpcall is given it; what is no function is left to
// xpcall's own refusal.
int WrapErrorHandler(lua_State* L)
{
    lua_settop(L, 1);
    if (lua_isfunction(L, 1))
        lua_pushcclosure(L, GuardedErrorHandler, 1);
    return 1;
}

// Replaces xpcall by a Lua function that calls it in a tail call with the
// handler wrapped, so that a coroutine may still yield inside it; a state
// where that cannot be made has no xpcall.
void GuardXpcall(lua_State* L)
{
    static const char chunk[]
        = "local xpcall, wrap = ... return function(f, handler, ...) return xpcall(f, wrap(handler), ...) end";
    if (luaL_loadbuffer(L, chunk, sizeof(chunk) - 1, "=xpcall") == 0) {
        lua_getfield(L, LUA_GLOBALSINDEX, "xpcall");
        lua_pushcfunction(L, WrapErrorHandler);
        if (lua_pcall(L, 2, 1, 0) != 0 || !lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    } else {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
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

// The allocator of a state held to a limit. Its bookkeeping goes with the
// last block the state frees (lua_close frees the state itself last), so a
// state needs nothing but lua_close; `started`, while the state is being
// made, tells NewLuaState whether anything was allocated at all.
struct LimitedAllocator {
    size_t used = 0;
    size_t limit = 0;
    bool* started = nullptr;
    Sandbox sandbox;
    // What the state's scripts make the program hold beside the state.
    std::shared_ptr<LuaHeldBytes> held = std::make_shared<LuaHeldBytes>();
};

int SizeClass(size_t bytes)
{
    return int(std::bit_width(bytes)) - 1;
}

// A table's hash part is one block of 24 bytes a node, a power of two of
// them. LuaJIT's hash of a number can be turned back, so keys that all share
// one chain are cheap to make, and a store that gives such a table a larger
// hash part puts every key in again down that chain: inside one instruction,
// which no hook interrupts, in time that grows with the square of the keys
// (65,536 took 2.7 s, 131,072 12.5 s; a constructor sizes the part at once,
// so nothing before that store runs long). A block of exactly that size for
// more than 16,384 nodes is refused as memory past the limit is, so that such
// a store takes some 0.2 s at most. A string or array of that exact size is
// refused with it; no script comes near one.
constexpr size_t kHashNodeBytes = 24;
constexpr size_t kMostHashNodes = 16384;

bool IsLargeHashPart(size_t bytes)
{
    if (bytes % kHashNodeBytes != 0)
        return false;
    const size_t nodes = bytes / kHashNodeBytes;
    return nodes > kMostHashNodes && (nodes & (nodes - 1)) == 0;
}

void* LimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize)
{
    LimitedAllocator* allocator = static_cast<LimitedAllocator*>(ud);
    Sandbox& sandbox = allocator->sandbox;
    const size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        if (held >= kLargeBlock)
            --sandbox.largeBlocks[SizeClass(held)];
        allocator->used -= held;
        if (allocator->used == 0)
            delete allocator;
        return nullptr;
    }
    if (newSize > held) {
        const size_t taken = allocator->used + allocator->held->bytes;
        if (taken >= allocator->limit || newSize - held > allocator->limit - taken || IsLargeHashPart(newSize))
            return nullptr;
    }
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    allocator->used = allocator->used - held + newSize;
    if (allocator->started)
        *allocator->started = true;
    if (held >= kLargeBlock)
        --sandbox.largeBlocks[SizeClass(held)];
    // A block of some size may start work inside one instruction that the
    // count hook cannot see until that instruction ends (a table re-inserting
    // its keys into a new node array): once the wall clock has run past what
    // the hooks between looks are worth, the hook looks at the clock at the
    // next instruction rather than at the end of its interval.
    if (newSize >= kTimedBlock && sandbox.limited && sandbox.state && sandbox.interval > 1
        && WallTime() - sandbox.lastWall >= kWallTimeBetweenClockReads) {
        sandbox.interval = 1;
        lua_sethook(sandbox.state, CountHook, LUA_MASKCOUNT, 1);
    }
    if (newSize >= kLargeBlock) {
        ++sandbox.largeBlocks[SizeClass(newSize)];
        // The hook takes its shorter interval at the next instruction.
        if (sandbox.limited && sandbox.state && sandbox.interval > 1 && HookInterval(sandbox) < sandbox.interval) {
            sandbox.interval = 1;
            lua_sethook(sandbox.state, CountHook, LUA_MASKCOUNT, 1);
        }
    }
    return moved;
}

LimitedAllocator* StateAllocator(lua_State* L)
{
    void* ud = nullptr;
    if (lua_getallocf(L, &ud) != LimitedAlloc)
        return nullptr;
    return static_cast<LimitedAllocator*>(ud);
}

Sandbox* AllocatorSandbox(lua_State* L)
{
    LimitedAllocator* allocator = StateAllocator(L);
    return allocator ? &allocator->sandbox : nullptr;
}

} // namespace

std::shared_ptr<LuaHeldBytes> LuaStateHeldBytes(lua_State* L)
{
    LimitedAllocator* allocator = StateAllocator(L);
    return allocator ? allocator->held : nullptr;
}

size_t LuaStateMemoryLimit(LuaStateKind kind)
{
    return kind == LuaStateKind::Effects ? size_t(64) << 20 : size_t(256) << 20;
}

lua_State* NewLuaState(LuaStateKind kind)
{
    bool started = false;
    LimitedAllocator* allocator = new LimitedAllocator();
    allocator->limit = LuaStateMemoryLimit(kind);
    allocator->started = &started;
    lua_State* L = lua_newstate(LimitedAlloc, allocator);
    if (L) {
        allocator->started = nullptr;
        allocator->sandbox.state = L;
    } else if (!started)
        delete allocator; // nothing was allocated, so nothing freed it
    return L;
}

void OpenLuaLibraries(lua_State* L, LuaStateKind kind)
{
    MakeSandbox(L);
    OpenLibrary(L, luaopen_base, "");
    OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary(L, luaopen_os, LUA_OSLIBNAME);
    KeepOsFunctions(L);
    ClearGlobal(L, "dofile");
    ClearGlobal(L, "loadfile");
    // A proxy's __gc would run Lua while the collector holds the hooks off.
    ClearGlobal(L, "newproxy");
    lua_pushcfunction(L, TextLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    lua_pushcfunction(L, TextLoad);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    GuardXpcall(L);

    // The functions that call back into Lua, or whose work grows with their
    // arguments or results, are guarded.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    Guard(L, "tostring", kCallsBack | kResults);
    Guard(L, "tonumber", kTextSize);
    Guard(L, "unpack", kResults);
    Guard(L, "select", kResults);
    Guard(L, "collectgarbage", kHeapSize);
    lua_getfield(L, -1, "collectgarbage");
    lua_pushcclosure(L, BoundedCollectGarbage, 1);
    lua_setfield(L, -2, "collectgarbage");
    // print calls the script's tostring, or looks it up through the
    // globals' metatable.
    Guard(L, "print", kCallsBack);
    lua_pop(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_STRLIBNAME);
    SetLuaStringMatchFunctions(L);
    Guard(L, "format", kCallsBack | kResults | kJoinedText);
    for (const char* name : { "byte", "char", "dump", "lower", "rep", "reverse", "sub", "upper" })
        Guard(L, name, kResults);
    lua_pop(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_TABLIBNAME);
    Guard(L, "concat", kTableSize | kResults | kJoinedText);
    Guard(L, "insert", kTableSize | kInsertPosition);
    Guard(L, "remove", kTableSize);
    Guard(L, "maxn", kTableSize);
    Guard(L, "sort", kCallsBack | kSortSize | kCountedOrder);
    Guard(L, "foreach", kCallsBack | kTableSize);
    Guard(L, "foreachi", kCallsBack | kTableSize);
    lua_pop(L, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_OSLIBNAME);
    Guard(L, "date", kResults | kFormatText);
    // time reads the fields of its table, whose __index may run Lua.
    Guard(L, "time", kCallsBack);
    lua_pop(L, 1);

    // The base library of this Lua brings the coroutine table along.
    if (kind != LuaStateKind::Units) {
        ClearGlobal(L, "coroutine");
        return;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    if (lua_istable(L, -1)) {
        Guard(L, "resume", kCallsBack);
        lua_getfield(L, -1, "wrap");
        lua_pushcclosure(L, GuardedWrap, 1);
        lua_setfield(L, -2, "wrap");
    }
    lua_pop(L, 1);
}

namespace {

// The parser matches gotos and labels in time that grows with the square of
// their count (65,000 gotos, a 450 KB text, took 6 s in one call), and it
// makes each break a goto to its loop's end (32,000 `do break end` in one
// loop, a 416 KB text, took 1.1 s), so a chunk holds at most this many of
// them together. A "goto", "break" or "::" inside a string or a comment
// counts too: no real chunk comes near.
constexpr size_t kMaxGotosAndLabels = 4096;

bool IsNamePart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The places where `word` stands as a whole name.
size_t CountWord(const char* text, size_t size, const char* word)
{
    const size_t length = std::strlen(word);
    size_t count = 0;
    for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, word[0], size - (at - text))));) {
        const size_t left = size - size_t(at - text);
        if (left >= length && std::memcmp(at, word, length) == 0 && (at == text || !IsNamePart(at[-1]))
            && (left == length || !IsNamePart(at[length])))
            ++count;
        ++at;
    }
    return count;
}

size_t CountGotosAndLabels(const char* text, size_t size)
{
    if (!text || size == 0)
        return 0;
    const size_t count = CountWord(text, size, "goto") + CountWord(text, size, "break");
    size_t colons = 0;
    for (const char* at = text; (at = static_cast<const char*>(std::memchr(at, ':', size - (at - text))));) {
        if (size - (at - text) >= 2 && at[1] == ':') {
            ++colons;
            at += 2;
        } else {
            ++at;
        }
    }
    return count + colons / 2;
}

// The parser's work grows faster than the text in places: a name is looked
// up among the locals of every function it is nested in (a megabyte of calls
// inside 190 nested functions of 199 locals each took 12 s), and a chain of
// `or`s walks its whole list of jumps at every operand (a megabyte of them
// took 100 s before the parser refused the chain as too long). So the
// parser is given the text in pieces, and at each piece the processor time
// it took so far counts: in a limited call against the call's budget, as all
// work does, and otherwise against an allowance of its own, more than ten
// times what a real chunk of the largest size takes (40 ms for 4 MiB).
constexpr size_t kLoadPiece = 1024;
constexpr long long kLoadInstructions = 5000000;

struct LoadReader {
    const char* text;
    size_t size;
    size_t given = 0;
    Sandbox* sandbox; // the state's, when its call is limited
    long long start = 0; // the thread's processor time at the start, otherwise
};

const char* ReadLoadPiece(lua_State* L, void* data, size_t* size)
{
    LoadReader& reader = *static_cast<LoadReader*>(data);
    if (reader.given > 0) {
        if (reader.sandbox && reader.sandbox->limited) {
            reader.sandbox->remaining -= TimeBeyondTheCount(*reader.sandbox);
            if (reader.sandbox->remaining <= 0)
                InstructionLimitReached(L, reader.sandbox, 1);
        } else if ((ThreadProcessorTime() - reader.start) * 100 / kNanosecondsPerInstruction > kLoadInstructions) {
            lua_pushfstring(L, "chunk takes the parser more than %d instructions' time", int(kLoadInstructions));
            lua_error(L);
        }
    }
    *size = std::min(kLoadPiece, reader.size - reader.given);
    const char* piece = reader.text + reader.given;
    reader.given += *size;
    return *size ? piece : nullptr;
}

// What a load leaves for LoadLuaText: the chunk, or the error, is kept in
// the registry under this key between the protected call and the caller's
// stack, since a protected call of a C function gives back no results.
char kLoadedKey = 0;

struct LoadCall {
    const char* text;
    size_t size;
    const char* chunkName;
    int status = 0;
};

int LoadInState(lua_State* L)
{
    LoadCall& call = *static_cast<LoadCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (CountGotosAndLabels(call.text, call.size) > kMaxGotosAndLabels) {
        lua_pushfstring(L, "chunk has more than %d gotos, breaks and labels", int(kMaxGotosAndLabels));
        call.status = LUA_ERRSYNTAX;
    } else {
        Sandbox* sandbox = FindSandbox(L);
        LoadReader reader { call.text ? call.text : "", call.text ? call.size : 0, 0,
            sandbox && sandbox->limited ? sandbox : nullptr };
        if (!reader.sandbox)
            reader.start = ThreadProcessorTime();
        call.status = lua_loadx(L, ReadLoadPiece, &reader, call.chunkName, "t");
    }
    lua_pushlightuserdata(L, &kLoadedKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

} // namespace

// The load runs inside a protected call as a whole: what it makes in the
// state (the refusal's text, the chunk, a step of the collector after the
// parser, which may make the string table anew) fails there as any script's
// allocation does when an earlier chunk left the state full, rather than
// outside every protected call, where Lua's error ends the program. Taking
// the result back out and clearing its key make nothing new.
int LoadLuaText(lua_State* L, const char* text, size_t size, const char* chunkName)
{
    LoadCall call { text, size, chunkName };
    const int status = lua_cpcall(L, LoadInState, &call);
    if (status != 0)
        return status;
    lua_pushlightuserdata(L, &kLoadedKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, &kLoadedKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return call.status;
}

void LimitLuaInstructions(lua_State* L, int instructions)
{
    Sandbox* sandbox = MakeSandbox(L);
    if (instructions <= 0) {
        // What ran after the hook's last look at the clock (instructions
        // short of its interval, an error unwinding) counts at its time.
        if (sandbox->limited)
            sandbox->remaining -= TimeBeyondTheCount(*sandbox);
        sandbox->limited = false;
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    sandbox->limited = true;
    sandbox->remaining = instructions;
    sandbox->fullInterval = instructions < kHookInterval ? instructions : kHookInterval;
    sandbox->interval = HookInterval(*sandbox);
    sandbox->lastClock = ThreadProcessorTime();
    sandbox->lastWall = WallTime();
    sandbox->lastHookWall = sandbox->lastWall;
    sandbox->hooksSinceClock = 0;
    sandbox->chargedSinceClock = 0;
    lua_sethook(L, CountHook, LUA_MASKCOUNT, sandbox->interval);
}

int CallLuaLimited(lua_State* L, int arguments, int results, int instructions)
{
    Sandbox* sandbox = MakeSandbox(L);
    if (sandbox->limited) {
        // Called from a script (a handler run by a method the script called):
        // the script's own budget goes on, and the call nests on the C stack.
        if (sandbox->callbackDepth >= LuaCallbackDepthLimit) {
            lua_pop(L, arguments + 1);
            lua_pushstring(L, "stack overflow");
            return LUA_ERRRUN;
        }
        ++sandbox->callbackDepth;
        const int status = lua_pcall(L, arguments, results, 0);
        --sandbox->callbackDepth;
        return status;
    }
    LimitLuaInstructions(L, instructions);
    const int status = lua_pcall(L, arguments, results, 0);
    LimitLuaInstructions(L, 0);
    return status;
}

bool LuaInstructionLimitReached(lua_State* L)
{
    const Sandbox* sandbox = FindSandbox(L);
    return sandbox && sandbox->limited && sandbox->remaining <= 0;
}

long long LuaInstructionsLeft(lua_State* L)
{
    const Sandbox* sandbox = FindSandbox(L);
    return sandbox ? sandbox->remaining : 0;
}

void ChargeLuaWork(lua_State* L, size_t instructions)
{
    if (instructions == 0)
        return;
    Sandbox* sandbox = FindSandbox(L);
    if (!sandbox || !sandbox->limited)
        return;
    const long long charge = instructions > size_t(1) << 40 ? (long long)(1) << 40 : (long long)(instructions);
    sandbox->remaining -= charge;
    sandbox->chargedSinceClock += charge;
    // Work charged by estimate may take longer than estimated (a listing of
    // a large folder for each require): the clock is looked at once as much
    // has been charged as the hook lets run between its looks, or the
    // estimates alone would spend the budget before the clock is read.
    if (sandbox->chargedSinceClock >= (long long)(kHooksPerClockRead)*sandbox->fullInterval)
        sandbox->remaining -= TimeBeyondTheCount(*sandbox);
    if (sandbox->remaining <= 0)
        InstructionLimitReached(L, sandbox, 1);
}

void CallLuaCallback(lua_State* L, int arguments, int results)
{
    Sandbox* sandbox = FindSandbox(L);
    if (!sandbox) {
        lua_call(L, arguments, results);
        return;
    }
    if (sandbox->callbackDepth >= LuaCallbackDepthLimit)
        luaL_error(L, "stack overflow");
    ++sandbox->callbackDepth;
    const int status = lua_pcall(L, arguments, results, 0);
    --sandbox->callbackDepth;
    if (status != 0)
        lua_error(L);
}

// The libraries that the program's Lua states offer. Lua text comes from
// content files, so it reaches no files, processes or environment: the base
// library without its file loaders, table, math, string and an os table with
// only the clock and date functions. Chunks load as text only.
#pragma once

#include <cstddef>
#include <memory>

struct lua_State;

enum class LuaStateKind {
    Effects, // the effect manager's state of meta-effect blocks
    Units, // the scripted units; keeps the coroutine functions
};

// The most memory a state of the kind may hold: an allocation past it fails
// as Lua's "not enough memory" error, which the running chunk's pcall takes,
// so that no script can take the program's memory (a string.rep of a
// gigabyte, a string doubled in a loop). Far beyond what the shipped
// meta-effect blocks and unit scripts use.
size_t LuaStateMemoryLimit(LuaStateKind kind);

// A new state whose memory is held to the kind's limit (its libraries not
// yet open), or null. lua_close ends it as any other.
lua_State* NewLuaState(LuaStateKind kind);

// Opens the libraries of a new state of the given kind.
void OpenLuaLibraries(lua_State* state, LuaStateKind kind);

// The program's own memory that a state's scripts make it hold (see
// LuaHeldMemory). A state made by NewLuaState counts it with its own memory
// against its limit, so that neither can grow past the limit by the other:
// held bytes counted first leave the state only the rest, and a state grown
// first leaves the holders only the rest. Shared, since a holder may give its
// bytes back after the state is closed.
struct LuaHeldBytes {
    size_t bytes = 0;
};
// The count of a state made by NewLuaState, or null for any other state.
std::shared_ptr<LuaHeldBytes> LuaStateHeldBytes(lua_State* state);

// Loads a chunk of Lua text (precompiled chunks are refused, and so are
// chunks of more than 4,096 gotos, breaks and labels, which the parser would take
// seconds over) onto the stack; the result is that of luaL_loadbuffer. The
// parser's processor time counts against the running call's budget, or
// outside a limited call against an allowance of its own (half a second), past
// which the load fails. The load runs in a protected call of its own, so that
// a state left full fails it with "not enough memory" even between calls.
int LoadLuaText(lua_State* state, const char* text, size_t size, const char* chunkName);

// Every following call of a chunk on this state fails with a Lua error once
// it has run the given number of instructions since LimitLuaInstructions was
// last called; 0 removes the limit. Work that the library functions do
// inside one call (copying, matching, moving table elements, collecting
// garbage) counts as instructions too, so that no call runs long. The limit
// needs the interpreter, so the state's JIT compiler is switched off.
// Removing the limit charges what ran since the count last looked at the
// processor time, so that a call shorter than the count hook's interval
// counts too.
void LimitLuaInstructions(lua_State* state, int instructions);

// Whether the running call has spent its instruction budget.
bool LuaInstructionLimitReached(lua_State* state);
// What the running limited call, or else the last one, has left of its
// budget (counted in steps of the count hook's interval, and once the limit
// is removed with the time since its last step; 0 or less once spent).
long long LuaInstructionsLeft(lua_State* state);

// lua_pcall held to the given number of instructions (as above); the limit
// is removed again afterwards. Called while a limited call runs (from a C
// function that the script called), it runs within that call's budget and
// counts as a callback (see CallLuaCallback).
int CallLuaLimited(lua_State* state, int arguments, int results, int instructions);

// Charges work done inside a C function to the running call's instruction
// budget (nothing without a limit); raises the limit's error once it is
// spent.
void ChargeLuaWork(lua_State* state, size_t instructions);

// lua_call for a C function that calls back into Lua (a replacement
// function, a comparison, a reader): such calls nest on the C stack, so past
// LuaCallbackDepthLimit of them the call fails with "stack overflow"
// instead of overflowing it.
void CallLuaCallback(lua_State* state, int arguments, int results);
constexpr int LuaCallbackDepthLimit = 100;

// The userdata that the state's registry holds under the light userdata
// `key`, or null: how a library finds its own record of a state.
void* FindLuaRegistryUserdata(lua_State* state, const void* key);

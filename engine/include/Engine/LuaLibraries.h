// The libraries that the program's Lua states offer. Lua text comes from
// content files, so it reaches no files, processes or environment: the base
// library without its file loaders, table, math, string and an os table with
// only the clock and date functions. Chunks load as text only.
#pragma once

#include <cstddef>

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

// Loads a chunk of Lua text (precompiled chunks are refused) onto the stack;
// the result is that of luaL_loadbuffer.
int LoadLuaText(lua_State* state, const char* text, size_t size, const char* chunkName);

// Every following call of a chunk on this state fails with a Lua error once
// it has run the given number of instructions since LimitLuaInstructions was
// last called; 0 removes the limit. The limit needs the interpreter, so the
// state's JIT compiler is switched off.
void LimitLuaInstructions(lua_State* state, int instructions);

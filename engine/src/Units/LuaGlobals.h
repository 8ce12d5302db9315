// The globals that the program itself reads and writes in the units' state.
// It does so raw: a metatable that a script gave the globals table would run
// the script's functions there, and the program touches its globals where no
// instruction budget may be running (the set-up, a tuning change, a frame's
// start of a resume, the teardown), so that a `while true do end` in them
// would hang the program for good. Its methods do so too: a method that ran
// such a function would nest a call of the interpreter on the C stack, which
// nothing counts, and a metamethod that calls the method again recursed until
// the C stack overflowed (a units script that called Unit:GetPosition from
// the globals' __index, hopping into a new coroutine every thousand calls,
// ended the program past some 22,000 levels, within its set-up budget).
#pragma once

struct lua_State;

// Pushes the global of that name as the globals table holds it.
void PushRawGlobal(lua_State* L, const char* name);
// Sets the global of that name to the value on top of the stack, which it pops.
void SetRawGlobal(lua_State* L, const char* name);

// The globals that the program itself reads and writes in the units' state.
// It does so raw: a metatable that a script gave the globals table would run
// the script's functions there, and the program touches its globals where no
// instruction budget may be running (the set-up, a tuning change, a frame's
// start of a resume, the teardown), so that a `while true do end` in them
// would hang the program for good.
#pragma once

struct lua_State;

// Pushes the global of that name as the globals table holds it.
void PushRawGlobal(lua_State* L, const char* name);
// Sets the global of that name to the value on top of the stack, which it pops.
void SetRawGlobal(lua_State* L, const char* name);

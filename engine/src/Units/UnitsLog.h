// The units' own log helpers. Messages that a per-frame path would repeat
// are written once: the first time for a given place and text, never again.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

// True the first time this place reports this text. A place remembers at
// most UnitsLogTextsPerPlace texts (by their hashes); past them it reports
// nothing more, so that a script making a new error text every frame makes
// neither the log nor the memory grow.
bool UnitsLogOnce(const void* place, const std::string& text);
constexpr size_t UnitsLogTextsPerPlace = 16;
// A place that goes away forgets its texts (another object may take its address).
void UnitsLogForget(const void* place);
// The texts remembered over all places.
size_t UnitsLogRemembered();

// The line that follows a unit's error message and names the unit.
void LogUnitNameLine(const std::string& name);

// Refuses what a script asked for past its memory limit (see LuaHeldMemory):
// logs it once for the place, with the unit's name line when a name is
// given, and raises the Lua error.
[[noreturn]] void RefuseScriptMemory(lua_State* L, const void* place, const char* what, const std::string& unitName);

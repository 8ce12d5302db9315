// The units' own log helpers. Messages that a per-frame path would repeat
// are written once: the first time for a given place and text, never again.
#pragma once

#include <Engine/Log.h>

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

// Whether the frame's debug overlay holds as much as the units may draw:
// their debug drawing (units, paths, objects) stops there, so that a script
// with many paths or objects cannot make a frame's overlay (and its time)
// grow with what it holds. Far more than a screen shows.
bool UnitsOverlayFull();
constexpr size_t UnitsOverlayMostLineVertices = size_t(1) << 20;
// Texts past the layout's glyphs would not show anyway.
constexpr size_t UnitsOverlayMostTexts = 16384;
// The lines a unit's animation set lists on the overlay, then their count.
constexpr size_t UnitsOverlayMostSetLines = 32;

// What a units script's print may write to the standard output over its
// state's life, as much as the program's log holds: past it the script's
// lines are dropped, which the log says once, naming the script.
constexpr size_t UnitsPrintLimit = size_t(4) << 20;
// What a units script's own texts (its _ToLog lines and the error texts of
// its calls, which it makes as long as it likes) and the lines its method
// calls make the program log (see UnitsScriptLogScope) may write to the
// program log in a frame, stamps included, as a meta text's update may: past
// it they are left out, which
// the log says once, naming the script. One resume of _ToLog lines wrote
// 2.6 MB, of failing coroutine creations 3.9 MB, and a tuning change ran a
// failing handler's error line for each of 1024 registrations, so that each
// filled the whole log at once.
constexpr size_t UnitsScriptLogPerFrame = size_t(64) << 10;
// Writes "<prefix><text>" as a log line while the frame's room lasts.
void LogUnitsScriptText(lua_State* L, const char* prefix, const std::string& text);
// Whether the call of the units script that just failed was stopped at its
// instruction budget, having spent all of it.
bool UnitsCallStoppedAtBudget(lua_State* L);
// Writes "LUA: <error>" for a failed call of the units script: while the
// frame's room lasts, or, for a call stopped at its budget, whatever the room
// has left and cut to the length of a pack's names, as the lines that say
// which call it was (see UnitsStopLogScope).
void LogUnitsCallError(lua_State* L, const std::string& error, bool stopped);
// While it lives, the lines logged on this thread pass whatever room a units
// script has left: the lines saying that a call of the script was stopped at
// its budget, which a user must see even when the script's own lines have
// spent the room. Each such call spent a whole resume's budget, so that a
// frame holds a few of them at most.
class UnitsStopLogScope {
public:
    UnitsStopLogScope();
    ~UnitsStopLogScope();
    UnitsStopLogScope(const UnitsStopLogScope&) = delete;
    UnitsStopLogScope& operator=(const UnitsStopLogScope&) = delete;

private:
    LogMessageFilter outer;
};
// A new frame of the units: the room is whole again.
void StartUnitsLogFrame(lua_State* L);

// Names the script whose lines the state's print writes, for that log line.
void SetUnitsPrintScript(lua_State* L, const std::string& script);

// The line that follows a unit's error message and names the unit.
void LogUnitNameLine(const std::string& name);

// A name a script gives an animation is held to the length a pack's object
// names have: every frame a unit's set, speeds and collision animation look
// their names up, copy and compare them, so a name of 32 MiB cost a unit
// some 0.1 s a frame outside every budget. True, with a log line naming the
// method (`what`) and the unit, when `name` is longer and is refused.
bool AnimationNameRefused(const std::string& name, const char* what, const std::string& unitName);

// Refuses what a script asked for past its memory limit (see LuaHeldMemory):
// logs it once for the place, with the unit's name line when a name is
// given, and raises the Lua error.
[[noreturn]] void RefuseScriptMemory(lua_State* L, const void* place, const char* what, const std::string& unitName);

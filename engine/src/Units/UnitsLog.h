// The units' own log helpers. Messages that a per-frame path would repeat
// are written once: the first time for a given place and text, never again.
#pragma once

#include <string>

// True the first time this place reports this text.
bool UnitsLogOnce(const void* place, const std::string& text);

// The line that follows a unit's error message and names the unit.
void LogUnitNameLine(const std::string& name);

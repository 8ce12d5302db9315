// The installation's analytics identity under the maker's key: a random
// client id, the number of analytics sessions, and the administrator's
// switch that turns analytics off. Shared by the player and the settings
// program; every call goes to the registry.
#pragma once

#include <string>
#include <utility>

// True when the value DisableAnalytics can be read as text (any text).
bool IsAnalyticsDisabled();

// A fresh GUID as 36 upper-case hexadecimal characters with hyphens.
std::string FormatGuid();

// The client id, created and stored on first use; the flag is true only in
// the call that created it. An empty id means the id could not be stored.
std::pair<std::string, bool> GetClientGuid();

// Adds one to SessionCount and returns the new count (1 when the stored
// count is missing or not a valid count).
int IncrementSessionCount();

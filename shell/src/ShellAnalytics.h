// The shell's usage report: one screen view per opening of the settings.
#pragma once

#include "SettingsData.h"

#include <string>
#include <utility>
#include <vector>

// The product name with every blank replaced by an underscore.
std::string ShellAnalyticsAppName();

// The user properties describing this machine, in the order they are sent.
std::vector<std::pair<std::string, std::string>> CollectAnalyticsUserProperties(const SettingsDialogData& data);

// Starts the analytics client and sends the settings screen view.
void BuildAnalyticsUserProperties(const SettingsDialogData& data);

// Sends one event on the running client, if there is one.
void SendShellAnalyticsEvent(const char* name);

// Drops the running client (it sends its closing event); tests use it to
// end one client before the next.
void ReleaseShellAnalytics();

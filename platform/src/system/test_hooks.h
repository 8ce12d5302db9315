// Test hooks of the system information area: fake sysfs and procfs trees, a
// fake GL driver memory report, and a stand-in for the request that suspends
// the computer.
#pragma once

#include "system/adapters.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::system::testing {

// Stands in for the GL driver's memory report; empty asks the driver again.
void SetGLMemoryReport(const std::optional<GLMemoryReport>& report);

// Reads sysfs (and procfs) from these folders instead of /sys and /proc; an
// empty text goes back to the environment and the defaults.
void SetSysfsRoot(const std::string& path);
void SetProcfsRoot(const std::string& path);

// Reads the login manager's configuration from this folder ("etc/systemd"
// and "run/systemd" below it) instead of "/".
void SetConfigRoot(const std::string& path);

// Receives the suspend and hibernate requests instead of the login manager:
// gets the method name ("Suspend" or "Hibernate") and returns the Win32 error
// to report (0 for success). An empty function sends requests for real.
using PowerRequestHook = std::function<unsigned(const std::string& method)>;
void SetPowerRequestHook(PowerRequestHook hook);

} // namespace platform::system::testing

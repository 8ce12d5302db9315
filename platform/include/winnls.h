// Locale information, date formatting and code-page constants (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

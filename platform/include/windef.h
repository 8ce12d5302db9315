// Window-manager types of the Windows API: window, device-context and
// other GUI handles, rectangles, points and sizes.
#pragma once

#include "minwindef.h"

// WinMM: multimedia timers and timer resolution.
#pragma once

#include "minwindef.h"
#include "winerror.h"

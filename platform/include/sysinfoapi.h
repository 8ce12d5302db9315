// System information, version and wall-clock time (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

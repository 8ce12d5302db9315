// Compiler intrinsics: CPUID and the time-stamp counter.
#pragma once

#include "minwindef.h"
#include "winerror.h"

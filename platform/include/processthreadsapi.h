// Threads and processes (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

// Synchronisation: critical sections, mutexes, events, waits (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

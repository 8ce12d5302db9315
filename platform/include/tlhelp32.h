// Process snapshots (kernel32 Tool Help).
#pragma once

#include "minwindef.h"
#include "winerror.h"

// The registry (advapi32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

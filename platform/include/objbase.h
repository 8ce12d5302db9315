// COM start-up and GUID creation (ole32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

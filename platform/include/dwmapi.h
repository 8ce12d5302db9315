// The desktop composition manager (dwmapi).
#pragma once

#include "minwindef.h"
#include "winerror.h"

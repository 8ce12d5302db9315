// D3DX 9 math.
#pragma once

#include "minwindef.h"
#include "winerror.h"

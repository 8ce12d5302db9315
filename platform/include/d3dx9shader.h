// D3DX 9 shader assembly and compilation.
#pragma once

#include "minwindef.h"
#include "winerror.h"

// D3DX 9: umbrella header.
#pragma once

#include "minwindef.h"
#include "winerror.h"

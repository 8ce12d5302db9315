// D3DX 9 core: ID3DXBuffer.
#pragma once

#include "minwindef.h"
#include "winerror.h"

// D3DX 9 textures, image files and surfaces.
#pragma once

#include "minwindef.h"
#include "winerror.h"

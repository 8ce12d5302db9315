// D3DX 9 vertex formats and mesh helpers.
#pragma once

#include "minwindef.h"
#include "winerror.h"
#include "d3d9.h"

// Bytes of one vertex of the flexible vertex format, with the TEXCOORDSIZE bits of every set.
extern "C" UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);

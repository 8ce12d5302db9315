// D3DX 9 vertex formats and mesh helpers.
#pragma once

#include "minwindef.h"
#include "winerror.h"
#include "d3d9.h"

// Bytes of one vertex of the flexible vertex format, with the TEXCOORDSIZE bits of every set.
extern "C" UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);

// Reorders the faces of an indexed triangle list for the post-transform vertex cache: new face k is old face
// pFaceRemap[k].
extern "C" HRESULT WINAPI D3DXOptimizeFaces(
    LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices, DWORD* pFaceRemap);
// Numbers the vertices in the order the faces first use them: old vertex v moves to position pVertexRemap[v]
// (vertices no face uses follow, in their old order).
extern "C" HRESULT WINAPI D3DXOptimizeVertices(
    LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices, DWORD* pVertexRemap);

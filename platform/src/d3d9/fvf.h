// Flexible vertex formats: their sizes and the declarations they stand for.
#pragma once

#include <d3d9.h>

#include <vector>

namespace platform::d3d9 {

// Bytes per vertex of an FVF code; 0 for a code Direct3D rejects.
UINT FvfVertexSize(DWORD fvf);

// The vertex elements an FVF code describes (stream 0, in FVF order),
// without the end marker. False for a code Direct3D rejects.
bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* elements);

// Size in bytes of one element of a declaration type; 0 for UNUSED or bad types.
UINT DeclTypeSize(BYTE type);

// Number of elements before the end marker, or -1 when the list is malformed
// (no end marker within MAXD3DDECLLENGTH, bad type, usage or stream).
int CountDeclElements(const D3DVERTEXELEMENT9* elements);

// Vertices drawn for a primitive count.
UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT primitiveCount);

} // namespace platform::d3d9

/*
 * Unpacks the bits of an FVF code into a list of vertex elements and holds the size and count
 * rules for declarations and primitives. FvfToElements rejects bad codes first, then appends
 * elements in a fixed order at a running offset that advances by DeclTypeSize. FvfVertexSize runs
 * the same expansion and adds up the sizes, so size and layout cannot disagree. CountDeclElements
 * uses the same size table to spot bad types. No state is kept between calls.
 */
#include "d3d9/fvf.h"

namespace platform::d3d9 {

namespace {

// Floats per texture coordinate set from its two FVF size bits.
UINT TexCoordFloats(DWORD fvf, UINT set)
{
    // Each set has two bits from bit 16 up: set 0 uses bits 16-17, set 7 bits 30-31. The codes do
    // not follow the float count: D3DFVF_TEXTUREFORMAT2 is 0, so a set with no size bits falls to
    // the default of two floats.
    switch ((fvf >> (16 + set * 2)) & 3) {
    case D3DFVF_TEXTUREFORMAT1:
        return 1;
    case D3DFVF_TEXTUREFORMAT3:
        return 3;
    case D3DFVF_TEXTUREFORMAT4:
        return 4;
    default:
        return 2;
    }
}

bool ValidFvf(DWORD fvf)
{
    const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field is four bits wide and can hold up to 15, but there are size bits for eight
    // sets only.
    if (texCount > 8)
        return false;
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    switch (pos) {
    case 0:
    case D3DFVF_XYZ:
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
    case D3DFVF_XYZW:
        break;
    default:
        return false;
    }
    // Pre-transformed vertices carry no normal.
    if (pos == D3DFVF_XYZRHW && (fvf & D3DFVF_NORMAL))
        return false;
    return true;
}

} // namespace

bool FvfToElements(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* out)
{
    if (!ValidFvf(fvf))
        return false;
    out->clear();
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index) {
        // The element takes the offset before it advances, so elements are packed without padding:
        // XYZ | NORMAL | TEX1 gives offsets 0, 12 and 24, and 32 bytes in all.
        out->push_back({ 0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index });
        offset = WORD(offset + DeclTypeSize(type));
    };
    const DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (pos == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    } else if (pos == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    } else if (pos != 0) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // The blend codes step by 2, so XYZB3 gives (10 - 6) / 2 + 1 = 3 floats. XYZW is
        // numerically above them all and would pass this test too, which is why it has its own
        // branch earlier.
        if (pos >= D3DFVF_XYZB1) {
            // XYZB1..B5: 1..5 floats of blend data; the last may be packed indices.
            int betas = int((pos - D3DFVF_XYZB1) / 2 + 1);
            const bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
            // Packed indices use up one beta: XYZB4 with D3DFVF_LASTBETA_UBYTE4 leaves three
            // weights, while XYZB1 leaves none and the loop adds nothing.
            int weights = lastIndices ? betas - 1 : betas;
            // Five weights do not fit one element: four, then one more.
            for (BYTE index = 0; weights > 0; ++index) {
                const int n = weights > 4 ? 4 : weights;
                // FLOAT1 to FLOAT4 are consecutive values, so n floats map to FLOAT1 + n - 1.
                add(BYTE(D3DDECLTYPE_FLOAT1 + n - 1), D3DDECLUSAGE_BLENDWEIGHT, index);
                weights -= n;
            }
            if (lastIndices)
                add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                    D3DDECLUSAGE_BLENDINDICES, 0);
        }
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    const UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT i = 0; i < texCount; ++i)
        add(BYTE(D3DDECLTYPE_FLOAT1 + TexCoordFloats(fvf, i) - 1), D3DDECLUSAGE_TEXCOORD, BYTE(i));
    return true;
}

UINT FvfVertexSize(DWORD fvf)
{
    std::vector<D3DVERTEXELEMENT9> elements;
    if (!FvfToElements(fvf, &elements))
        return 0;
    // Stays 0 for a valid code that names no fields, the same result as for a rejected one.
    UINT size = 0;
    for (const auto& e : elements)
        size += DeclTypeSize(e.Type);
    return size;
}

UINT DeclTypeSize(BYTE type)
{
    switch (type) {
    case D3DDECLTYPE_FLOAT1:
        return 4;
    case D3DDECLTYPE_FLOAT2:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2:
        return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4:
        return 8;
    default:
        // CountDeclElements takes this 0 as the sign of an invalid type.
        return 0;
    }
}

int CountDeclElements(const D3DVERTEXELEMENT9* e)
{
    if (!e)
        return -1;
    // One step more than MAXD3DDECLLENGTH, so a list of the full length can still show its end
    // marker.
    for (int i = 0; i < MAXD3DDECLLENGTH + 1; ++i) {
        // Tested before the range checks, which would reject the marker for its stream number of
        // 0xFF. A list that starts with the marker counts as 0.
        if (e[i].Stream == 0xFF && e[i].Type == D3DDECLTYPE_UNUSED)
            return i;
        if (e[i].Stream >= 16 || DeclTypeSize(e[i].Type) == 0 || e[i].Usage > MAXD3DDECLUSAGE
            || e[i].UsageIndex > MAXD3DDECLUSAGEINDEX || e[i].Method > MAXD3DDECLMETHOD)
            return -1;
    }
    return -1;
}

UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT n)
{
    switch (type) {
    case D3DPT_POINTLIST:
        return n;
    case D3DPT_LINELIST:
        return n * 2;
    case D3DPT_LINESTRIP:
        // A strip shares vertices, so 10 lines need 11; without the test, zero lines would still
        // ask for one vertex.
        return n ? n + 1 : 0;
    case D3DPT_TRIANGLELIST:
        return n * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return n ? n + 2 : 0;
    default:
        return 0;
    }
}

} // namespace platform::d3d9

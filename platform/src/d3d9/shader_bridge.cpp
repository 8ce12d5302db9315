#include "d3d9/shader_bridge.h"

namespace platform::d3d9 {

int AttributeLocation(BYTE usage, BYTE index)
{
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT:
        return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT:
        return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_BLENDINDICES:
        return index == 0 ? 2 : -1;
    case D3DDECLUSAGE_NORMAL:
        return index == 0 ? 3 : -1;
    case D3DDECLUSAGE_PSIZE:
        return index == 0 ? 4 : -1;
    case D3DDECLUSAGE_COLOR:
        return index < 2 ? 5 + index : -1;
    case D3DDECLUSAGE_TEXCOORD:
        return index < 8 ? 7 + index : -1;
    case D3DDECLUSAGE_TANGENT:
        return index == 0 ? 15 : -1;
    default:
        return -1;
    }
}

} // namespace platform::d3d9

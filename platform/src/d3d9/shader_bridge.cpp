#include "d3d9/shader_bridge.h"

namespace platform::d3d9 {

std::string PixelPostlude(DWORD version, int fogKind, int fogMode, bool fogUsesW, int alphaFunc)
{
    std::string s = "uniform vec4 S_alphaRef;\nuniform vec4 S_fogColor;\nuniform vec4 S_fogParams;\n";
    // Shader model 3 computes its own fog.
    if (((version >> 8) & 0xFF) >= 3)
        fogKind = 0;
    // Behind a vertex shader, vertex fog is the shader's oFog whatever
    // FOGVERTEXMODE says; kind 3 (the specular alpha of transformed
    // vertices) reaches the pixel stage the same way.
    const bool vertexFog = fogKind == 1 || fogKind == 3;
    if (vertexFog)
        s += "in float aerolume_fog;\n";
    s += "vec4 aerolume_post(vec4 color) {\n";
    if (fogKind) {
        std::string f = "1.0";
        const std::string d = vertexFog ? "" : fogUsesW ? "(1.0 / gl_FragCoord.w)" : "gl_FragCoord.z";
        if (vertexFog)
            f = "aerolume_fog";
        else if (fogMode == D3DFOG_LINEAR)
            f = "((S_fogParams.y - " + d + ") / (S_fogParams.y - S_fogParams.x))";
        else if (fogMode == D3DFOG_EXP)
            f = "exp(-(S_fogParams.z * " + d + "))";
        else if (fogMode == D3DFOG_EXP2)
            f = "exp(-((S_fogParams.z * " + d + ") * (S_fogParams.z * " + d + ")))";
        s += "    color.rgb = mix(S_fogColor.rgb, color.rgb, clamp(" + f + ", 0.0, 1.0));\n";
    }
    if (alphaFunc) {
        const char* test = "true";
        switch (alphaFunc) {
        case D3DCMP_NEVER:
            test = "false";
            break;
        case D3DCMP_LESS:
            test = "a < r";
            break;
        case D3DCMP_EQUAL:
            test = "a == r";
            break;
        case D3DCMP_LESSEQUAL:
            test = "a <= r";
            break;
        case D3DCMP_GREATER:
            test = "a > r";
            break;
        case D3DCMP_NOTEQUAL:
            test = "a != r";
            break;
        case D3DCMP_GREATEREQUAL:
            test = "a >= r";
            break;
        default:
            break;
        }
        // Direct3D compares the alpha as the 8-bit value the reference is.
        s += "    float a = floor(clamp(color.a, 0.0, 1.0) * 255.0 + 0.5);\n    float r = S_alphaRef.x;\n";
        s += std::string("    if (!(") + test + ")) discard;\n";
    }
    s += "    return color;\n}\n";
    return s;
}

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
    // GL promises 16 attributes (llvmpipe has no more) and the other usages
    // take them all: the binormal shares the point size's, which only point
    // sprites carry, and they have no tangent frame.
    case D3DDECLUSAGE_BINORMAL:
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

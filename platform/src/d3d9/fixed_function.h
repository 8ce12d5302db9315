// The fixed-function pipeline as generated GLSL. The key holds exactly the
// states that change the code; everything else travels in two uniform
// blocks (per-draw transforms, and the slower-changing rest). Programs are
// cached by key, so a key must be cheap to build and compare.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9 {

struct DeviceState;
struct VertexLayout;

struct FixedFunctionKey {
    struct Stage {
        uint8_t colorOp, colorArg0, colorArg1, colorArg2;
        uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
        uint8_t resultTemp; // RESULTARG is TEMP
        uint8_t textureKind; // 0 none, 2 two-dimensional, 3 cube
        uint8_t coordSet; // TEXCOORDINDEX's set
        uint8_t coordGen; // TEXCOORDINDEX >> 16 (0 pass-through, 1 normal, 2 position, 3 reflection)
        uint8_t transformCount; // TEXTURETRANSFORMFLAGS count (0: no transform)
        uint8_t projected;
    };
    // vertex input
    uint8_t positionT;
    uint8_t hasNormal;
    uint8_t hasColor0;
    uint8_t hasColor1;
    uint8_t texCoordSize[8]; // floats per set, 0 when absent
    uint8_t points; // the draw is a point list: the vertex stage writes the point size
    // lighting
    uint8_t lighting;
    uint8_t normalize;
    uint8_t localViewer;
    uint8_t diffuseSource, ambientSource, specularSource, emissiveSource; // D3DMCS_* after COLORVERTEX
    uint8_t lightTypes[8]; // enabled lights in slot order; 0 ends the list
    uint8_t specularEnable;
    // The lit highlight is seen: SPECULARENABLE, a stage reading
    // D3DTA_SPECULAR or a pixel shader reading the second colour. Without
    // it the vertex stage computes no highlight.
    uint8_t specularSeen;
    // fog: 0 none, 1 vertex (computed), 2 table (per pixel), 3 vertex from specular alpha
    uint8_t fogKind;
    uint8_t fogMode; // D3DFOG_*
    uint8_t rangeFog;
    uint8_t fogUsesW; // table fog from eye depth w rather than z
    uint8_t clipPlanes; // mask
    uint8_t flatShade;
    uint8_t alphaFunc; // D3DCMP_*; 0 when alpha test is off
    // A pixel shader replaces the stages: the vertex stage then writes the
    // coordinates of all eight stages (TEXCOORDINDEX and the texture
    // transform of each), whatever their operations and textures, and the
    // stages' operations stay out of the key.
    uint8_t pixelShader;
    uint8_t stageCount;
    Stage stages[8];

    bool operator==(const FixedFunctionKey& o) const;
    size_t Hash() const;
};

struct FixedFunctionKeyHash {
    size_t operator()(const FixedFunctionKey& k) const { return k.Hash(); }
};

// Builds the key from the device state and the bound vertex layout.
// `textureKinds[i]` is the kind of the texture bound to stage i (0, 2, 3).
void BuildFixedFunctionKey(
    const DeviceState& state, const VertexLayout& layout, const uint8_t textureKinds[8], FixedFunctionKey* key);

// True when the vertex stage of `key` writes aerolume_texcoord<stage>.
bool WritesTexCoord(const FixedFunctionKey& key, int stage);

// Per-draw uniforms, matrices as Direct3D keeps them (row vectors).
struct alignas(16) FixedTransforms {
    float worldView[16];
    float worldViewProj[16];
    float normalMatrix[16];
    float world[16];
    float posFixup[4]; // half-pixel offset in clip space: x, y (times w)
    float viewportRHW[4]; // X, Y, 2/Width, 2/Height of the viewport (pre-transformed vertices)
    float depthRHW[4]; // MinZ, 1/(MaxZ-MinZ)
};

// Uniforms that change between passes rather than between draws.
struct alignas(16) FixedState {
    float texMatrix[8][16];
    float matDiffuse[4], matAmbient[4], matSpecular[4], matEmissive[4];
    float matPower[4];
    float globalAmbient[4];
    float lightDiffuse[8][4];
    float lightSpecular[8][4];
    float lightAmbient[8][4];
    float lightPosition[8][4]; // view space
    float lightDirection[8][4]; // view space, unit length, towards where the light shines
    float lightAtten[8][4]; // range, attenuation 0, 1, 2
    float lightSpot[8][4]; // cos(theta/2), cos(phi/2), falloff
    float fogColor[4];
    float fogParams[4]; // start, end, density
    float textureFactor[4];
    float alphaRef[4]; // x: reference 0..255
    float stageConstant[8][4];
    float bumpMatrix[8][4]; // 00, 01, 10, 11
    float bumpLuminance[8][4]; // scale, offset
    float clipPlane[6][4]; // world space
    float pointSize[4];
};

// GLSL 4.50 core sources for a key.
std::string FixedFunctionVertexShader(const FixedFunctionKey& key);
std::string FixedFunctionFragmentShader(const FixedFunctionKey& key);

// The GLSL declarations of the uniforms (shared by the two stages).
std::string FixedFunctionUniformBlocks();

// Every uniform of the generated code: GLSL name, matrix or vec4, array
// length, which staging structure (FixedTransforms or FixedState) and the
// offset in floats there.
struct FixedUniform {
    const char* name;
    bool matrix;
    int count;
    bool transforms;
    size_t offset;
};
const std::vector<FixedUniform>& FixedFunctionUniforms();

} // namespace platform::d3d9

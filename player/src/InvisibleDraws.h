// Draws that cannot change a pixel for their alpha alone: a fixed-function
// pass whose alpha, as its texture stages make it, never gets through the
// alpha test (or blends in nothing and writes no depth or stencil) costs
// the rasterizer every fragment and shows nothing. The show leaves such
// draws out (the propellers' blade sets the RPM has faded out).
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <cstddef>
#include <map>
#include <tuple>

class GeomObject;
class Material;

// The alpha side of one texture stage (D3DTOP_* operations, D3DTA_*
// arguments). A stage whose colour operation is D3DTOP_DISABLE ends the
// cascade.
struct StageAlphaStates {
    DWORD colorOp = D3DTOP_DISABLE;
    DWORD alphaOp = D3DTOP_DISABLE;
    DWORD alphaArg1 = D3DTA_TEXTURE;
    DWORD alphaArg2 = D3DTA_CURRENT;
};

// The largest alpha, in 255ths, of what the stages read.
struct StageAlphaInputs {
    unsigned textureFactor = 255; // D3DRS_TEXTUREFACTOR's alpha byte
    unsigned diffuse = 255; // the interpolated diffuse colour
    unsigned texture[8] = { 255, 255, 255, 255, 255, 255, 255, 255 }; // each stage's texture
};

// The largest alpha (in 255ths, 0..255) the stages can put out. An
// operation or argument without a bound worked out here gives 255; a
// product of two partial values is rounded up by a fraction of a step, so
// that the device's own rounding cannot go past the bound.
double LargestStageAlpha(const StageAlphaStates* stages, size_t count, const StageAlphaInputs& inputs);

// The output-merger states a draw's alpha meets.
struct DrawAlphaStates {
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    DWORD alphaRef = 0;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE;
    DWORD destBlend = D3DBLEND_ZERO;
    DWORD blendOp = D3DBLENDOP_ADD;
    bool depthWrite = true;
    bool stencil = false;
};

// Whether no fragment whose alpha is at most largestAlpha can pass the
// alpha test.
bool AlphaTestRejectsAll(DWORD func, DWORD ref, double largestAlpha);

// Whether a draw whose alpha is at most largestAlpha changes nothing in the
// target, depth or stencil buffer: its alpha test rejects every fragment,
// or it blends with a zero source alpha and writes neither depth nor
// stencil.
bool DrawChangesNothing(const DrawAlphaStates& states, double largestAlpha);

// Reads each texture's largest alpha once (all levels; 255 for formats
// without alpha or that cannot be read) and keeps a reference to it, so
// that a remembered texture cannot be replaced by another one at the same
// address.
class CTextureAlphaCache {
public:
    CTextureAlphaCache() = default;
    CTextureAlphaCache(const CTextureAlphaCache&) = delete;
    CTextureAlphaCache& operator=(const CTextureAlphaCache&) = delete;
    ~CTextureAlphaCache();

    unsigned LargestAlpha(IDirect3DBaseTexture9* texture);
    void Clear();

private:
    std::map<IDirect3DBaseTexture9*, unsigned> known_;
};

// The largest alpha of one surface's texels (255 when its format is not
// read here or it cannot be locked).
unsigned LargestSurfaceAlpha(IDirect3DSurface9* surface);

// Whether every pass of the material's chosen technique changes nothing,
// drawn as a part of the render queue (transparent parts with the alpha
// test and source-alpha blending on, the others with both off), with
// textureFactorAlpha as the alpha of the texture factor the material's maps
// give (the "TextureFactor" effect variable). A pass with a pixel shader,
// or states this cannot read, counts as drawing.
bool MaterialDrawsNothing(
    Material* material, bool transparent, unsigned textureFactorAlpha, CTextureAlphaCache& textures);

// MaterialDrawsNothing's answers by material, transparency and texture
// factor alpha, for callers that ask again every frame.
using MaterialVerdicts = std::map<std::tuple<Material*, bool, unsigned>, bool>;

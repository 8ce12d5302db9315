// The OpenGL pipeline state the device has set, kept so that a draw sends
// only what changed: blending, depth, stencil, culling, masks and bias (the
// raster state), each unit's sampler object and bound texture. Also how
// Direct3D's render and sampler states become that state.
#pragma once

#include "d3d9/gl_context.h"

#include <d3d9.h>

#include <cstring>
#include <string>

namespace platform::d3d9 {

struct DeviceState;
class TextureCommon;

// Texture units: the pixel samplers 0-15 on units 0-15, the vertex samplers
// (D3DVERTEXTEXTURESAMPLER0..3, state slots 17-20) on units 16-19, where the
// translated vertex shaders read them.
constexpr int kGLUnits = 20;
constexpr int UnitSlot(int unit)
{
    return unit < 16 ? unit : unit + 1;
}

inline float BitsToFloat(DWORD d)
{
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

inline void ColorToFloats(D3DCOLOR c, float out[4])
{
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

// Formats whose alpha reads 1 whatever is written.
bool NoAlphaFormat(D3DFORMAT f);

struct RasterCache {
    bool depthTest = false;
    GLenum depthFunc = GL_LESS;
    bool depthMask = true;
    bool blend = false;
    GLenum srcRGB = GL_ONE, dstRGB = GL_ZERO, srcA = GL_ONE, dstA = GL_ZERO, eqRGB = GL_FUNC_ADD, eqA = GL_FUNC_ADD;
    DWORD blendColor = 0;
    bool cull = false;
    GLenum cullFace = GL_BACK;
    bool stencil = false;
    GLenum sFunc[2] = { GL_ALWAYS, GL_ALWAYS };
    GLint sRef = 0;
    GLuint sMask = 0xFF;
    GLenum sFail[2] = { GL_KEEP, GL_KEEP }, sZFail[2] = { GL_KEEP, GL_KEEP }, sPass[2] = { GL_KEEP, GL_KEEP };
    GLuint sWriteMask = 0xFF;
    GLuint colorMask = 0xF;
    GLenum polygonMode = GL_FILL;
    bool offset = false;
    float offsetFactor = 0.0f, offsetUnits = 0.0f;
    bool multisample = true;
    GLuint sampleMask = 0xFFFFFFFF;
    bool clip[6] = {};
};

// The raster state a draw needs under the device's state, with states that
// cannot change what it writes taking one value each (CanonicalRaster).
RasterCache RasterFromStates(const DeviceState& state);

// The parameters of a unit's GL sampler object (GL's defaults to begin with).
struct SamplerParams {
    GLint wrap[3] = { GL_REPEAT, GL_REPEAT, GL_REPEAT };
    GLint mag = GL_LINEAR, min = GL_NEAREST_MIPMAP_LINEAR;
    float border[4] = {};
    float anisotropy = 1.0f, lodBias = 0.0f, minLod = -1000.0f;
    bool operator==(const SamplerParams&) const = default;
};

// A unit's sampler as GL needs it for the texture bound there (`t`, null
// for none) under its sampler states, with what cannot matter to that
// texture left at one value.
SamplerParams WantedSampler(const DWORD* samplerStates, const TextureCommon* t, float maxAnisotropy);

class GLStateCache {
public:
    // Makes a sampler object for every unit and binds it there.
    void Create();
    void Destroy();

    // Sends what differs from the raster state last sent (all of it when
    // `filter` is off or nothing is known).
    void ApplyRaster(const RasterCache& want, bool filter);
    // Only the depth function changed since the raster state was last
    // applied: sends it and says true, or says false when that change
    // takes more than the function (the test turns on or off) and the
    // whole state is to be applied.
    bool ApplyDepthFunction(const DeviceState& state, bool filter);
    // Something set the raster state behind the cache's back.
    void InvalidateRaster() { rasterValid_ = false; }
    bool rasterValid() const { return rasterValid_; }

    // Sets a unit's sampler object up as `want` says.
    void ApplySampler(int unit, const SamplerParams& want, bool filter, bool anisotropic);
    // The samplers' parameters are no longer known (a reset).
    void ForgetSamplers();
    GLuint sampler(int unit) const { return samplers_[unit]; }

    void BindTexture(int unit, GLuint name, bool filter)
    {
        if (name != boundTexture_[unit] || !filter) {
            gl.BindTextureUnit(GLuint(unit), name);
            boundTexture_[unit] = name;
            unitsBound_ = name ? unitsBound_ | (1u << unit) : unitsBound_ & ~(1u << unit);
        }
    }
    // A unit's binding changed behind the cache's back.
    void TextureUnbound(int unit)
    {
        boundTexture_[unit] = 0;
        unitsBound_ &= ~(1u << unit);
    }
    // A texture is deleted: GL unbinds it from every unit.
    void TextureDeleted(GLuint name)
    {
        for (int i = 0; i < kGLUnits; ++i)
            if (boundTexture_[i] == name)
                TextureUnbound(i);
    }
    // The units holding a texture as far as the cache knows (bit i: unit i).
    uint32_t unitsBound() const { return unitsBound_; }

private:
    RasterCache raster_;
    bool rasterValid_ = false;
    GLuint samplers_[kGLUnits] = {};
    // What each unit's sampler object holds, when known.
    SamplerParams appliedSampler_[kGLUnits] = {};
    bool samplerKnown_[kGLUnits] = {};
    GLuint boundTexture_[kGLUnits] = {};
    uint32_t unitsBound_ = 0;
};

// The pipeline state the driver holds, read back from it (the test hook
// PresentedState).
std::string ReadPresentedState(float maxAnisotropy);

} // namespace platform::d3d9

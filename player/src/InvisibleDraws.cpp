#include "InvisibleDraws.h"

#include <Engine/EffectVariable.h>
#include <Engine/Material.h>
#include <Engine/TexMap.h>
#include <Engine/Technique.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// A product of two values that are neither nothing nor everything may come
// out of the device's fixed-point or float arithmetic a little higher than
// the exact one.
constexpr double kProductSlack = 1.0 / 64.0;

double Modulate(double a, double b)
{
    const double product = a * b / 255.0;
    const bool exact = a == 0.0 || b == 0.0 || a == 255.0 || b == 255.0;
    return std::min(255.0, exact ? product : product + kProductSlack);
}

double ArgumentAlpha(DWORD arg, size_t stage, double current, const StageAlphaInputs& inputs)
{
    // The complement's lower bound is not known here; the alpha-replicate
    // modifier does not change an alpha.
    if (arg & D3DTA_COMPLEMENT)
        return 255.0;
    switch (arg & ~DWORD(D3DTA_ALPHAREPLICATE)) {
    case D3DTA_DIFFUSE:
        return std::min(inputs.diffuse, 255u);
    case D3DTA_CURRENT:
        return current;
    case D3DTA_TEXTURE:
        return std::min(inputs.texture[stage], 255u);
    case D3DTA_TFACTOR:
        return std::min(inputs.textureFactor, 255u);
    default: // specular, temporary register, per-stage constant, unknown
        return 255.0;
    }
}

} // namespace

double LargestStageAlpha(const StageAlphaStates* stages, size_t count, const StageAlphaInputs& inputs)
{
    // The first stage's "current" is the diffuse colour.
    double current = std::min(inputs.diffuse, 255u);
    for (size_t i = 0; i < count && i < 8; ++i) {
        const StageAlphaStates& s = stages[i];
        if (s.colorOp == D3DTOP_DISABLE)
            break;
        const double a = ArgumentAlpha(s.alphaArg1, i, current, inputs);
        const double b = ArgumentAlpha(s.alphaArg2, i, current, inputs);
        switch (s.alphaOp) {
        case D3DTOP_SELECTARG1:
            current = a;
            break;
        case D3DTOP_SELECTARG2:
            current = b;
            break;
        case D3DTOP_MODULATE:
            current = Modulate(a, b);
            break;
        case D3DTOP_MODULATE2X:
            current = std::min(255.0, 2.0 * Modulate(a, b));
            break;
        case D3DTOP_MODULATE4X:
            current = std::min(255.0, 4.0 * Modulate(a, b));
            break;
        case D3DTOP_ADD:
            current = std::min(255.0, a + b);
            break;
        default: // a disabled alpha beside an enabled colour is undefined
            return 255.0;
        }
    }
    return current;
}

bool AlphaTestRejectsAll(DWORD func, DWORD ref, double largestAlpha)
{
    // Only the low byte is a reference value; anything above is not read
    // the same way by every device.
    if (ref > 255)
        return false;
    const double r = double(ref);
    switch (func) {
    case D3DCMP_NEVER:
        return true;
    case D3DCMP_LESS: // alpha may be 0
        return ref == 0;
    case D3DCMP_EQUAL:
    case D3DCMP_GREATEREQUAL:
        return largestAlpha < r;
    case D3DCMP_GREATER:
        return largestAlpha <= r;
    case D3DCMP_NOTEQUAL:
        return largestAlpha == 0.0 && ref == 0;
    default: // LESSEQUAL and ALWAYS pass alpha 0; unknown functions
        return false;
    }
}

bool DrawChangesNothing(const DrawAlphaStates& states, double largestAlpha)
{
    if (states.alphaTest && AlphaTestRejectsAll(states.alphaFunc, states.alphaRef, largestAlpha))
        return true;
    // source * 0 + destination * 1 leaves the target as it was; the depth
    // and stencil writes would still happen.
    return states.blend && states.blendOp == D3DBLENDOP_ADD && states.srcBlend == D3DBLEND_SRCALPHA
        && states.destBlend == D3DBLEND_INVSRCALPHA && largestAlpha == 0.0 && !states.depthWrite && !states.stencil;
}

// ---- textures ----

namespace {

unsigned LargestDxt5BlockAlpha(const uint8_t* block)
{
    const unsigned a0 = block[0], a1 = block[1];
    uint64_t indices = 0;
    for (int i = 0; i < 6; ++i)
        indices |= uint64_t(block[2 + i]) << (8 * i);
    // Each palette entry rounded up: decoders differ in how they round the
    // interpolated ones.
    unsigned palette[8] = { a0, a1 };
    if (a0 > a1) {
        for (unsigned i = 2; i < 8; ++i)
            palette[i] = ((8 - i) * a0 + (i - 1) * a1 + 6) / 7;
    } else {
        for (unsigned i = 2; i < 6; ++i)
            palette[i] = ((6 - i) * a0 + (i - 1) * a1 + 4) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    unsigned largest = 0;
    for (int t = 0; t < 16; ++t)
        largest = std::max(largest, palette[(indices >> (3 * t)) & 7]);
    return largest;
}

unsigned LargestDxt3BlockAlpha(const uint8_t* block)
{
    unsigned largest = 0;
    for (int i = 0; i < 8; ++i)
        largest = std::max({ largest, unsigned(block[i] & 15u), unsigned(block[i] >> 4) });
    return largest * 17;
}

} // namespace

unsigned LargestSurfaceAlpha(IDirect3DSurface9* surface)
{
    D3DSURFACE_DESC desc {};
    if (!surface || FAILED(surface->GetDesc(&desc)))
        return 255;
    const D3DFORMAT format = desc.Format;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_A8 && format != D3DFMT_DXT5 && format != D3DFMT_DXT3)
        return 255;
    D3DLOCKED_RECT locked {};
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)) || !locked.pBits)
        return 255;
    unsigned largest = 0;
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    if (format == D3DFMT_DXT5 || format == D3DFMT_DXT3) {
        const UINT blocksWide = (desc.Width + 3) / 4, blocksHigh = (desc.Height + 3) / 4;
        for (UINT y = 0; y < blocksHigh; ++y)
            for (UINT x = 0; x < blocksWide; ++x) {
                const uint8_t* block = bits + size_t(y) * size_t(locked.Pitch) + size_t(x) * 16;
                largest = std::max(
                    largest, format == D3DFMT_DXT5 ? LargestDxt5BlockAlpha(block) : LargestDxt3BlockAlpha(block));
            }
    } else {
        const size_t step = format == D3DFMT_A8 ? 1 : 4, offset = format == D3DFMT_A8 ? 0 : 3;
        for (UINT y = 0; y < desc.Height; ++y) {
            const uint8_t* row = bits + size_t(y) * size_t(locked.Pitch);
            for (UINT x = 0; x < desc.Width; ++x)
                largest = std::max(largest, unsigned(row[x * step + offset]));
        }
    }
    surface->UnlockRect();
    return largest;
}

CTextureAlphaCache::~CTextureAlphaCache()
{
    Clear();
}

void CTextureAlphaCache::Clear()
{
    for (auto& [texture, largest] : known_)
        texture->Release();
    known_.clear();
}

unsigned CTextureAlphaCache::LargestAlpha(IDirect3DBaseTexture9* texture)
{
    // A missing texture samples as opaque black.
    if (!texture)
        return 255;
    auto it = known_.find(texture);
    if (it != known_.end())
        return it->second;
    unsigned largest = 255;
    if (texture->GetType() == D3DRTYPE_TEXTURE) {
        auto* plain = static_cast<IDirect3DTexture9*>(texture);
        largest = 0;
        // Every level: a filtered level can reach above the top one.
        for (DWORD level = 0; level < plain->GetLevelCount() && largest < 255; ++level) {
            IDirect3DSurface9* surface = nullptr;
            if (FAILED(plain->GetSurfaceLevel(level, &surface)) || !surface) {
                largest = 255;
                break;
            }
            largest = std::max(largest, LargestSurfaceAlpha(surface));
            surface->Release();
        }
    }
    texture->AddRef();
    known_.emplace(texture, largest);
    return largest;
}

// ---- materials ----

namespace {

// A state's value when the pass gives it: a literal, or the texture factor
// the material's maps give. Other variables are not read here.
bool PassValue(const EffectVariablePtr& value, unsigned textureFactorAlpha, DWORD* out)
{
    if (!value)
        return false;
    // The names the effect parser gives the literal values of a pass.
    const std::string name = value->GetName();
    if (name == "LocalRenderState" || name == "LocalTextureStageState") {
        *out = *value->GetDWORD();
        return true;
    }
    if (name == "TextureFactor") {
        *out = DWORD(std::min(textureFactorAlpha, 255u)) << 24;
        return true;
    }
    return false;
}

constexpr DWORD kUnknownArgument = 0xFFFFFFFF;

bool PassDrawsNothing(
    const Pass& pass, Material* material, bool transparent, unsigned textureFactorAlpha, CTextureAlphaCache& textures)
{
    if (!pass.GetPixelShaders().empty())
        return false;

    // What the render queue and the material set before the pass.
    DrawAlphaStates states;
    states.alphaTest = transparent;
    states.blend = transparent;
    if (transparent) {
        states.srcBlend = D3DBLEND_SRCALPHA;
        states.destBlend = D3DBLEND_INVSRCALPHA;
    }
    states.alphaRef = DWORD(material->GetAlphaRef());
    // Left by earlier draws unless the pass sets them.
    bool funcKnown = false, blendOpKnown = false, depthWriteKnown = false, stencilKnown = false;
    StageAlphaInputs inputs;
    for (const LocalRenderState& r : pass.GetRenderStates()) {
        DWORD v = 0;
        const bool known = PassValue(r.value, textureFactorAlpha, &v);
        // A state that decides whether a pixel shows must have a value
        // known here; the depth and stencil writes and the factor may not.
        const bool decides = r.state == D3DRS_ALPHATESTENABLE || r.state == D3DRS_ALPHAFUNC || r.state == D3DRS_ALPHAREF
            || r.state == D3DRS_ALPHABLENDENABLE || r.state == D3DRS_SRCBLEND || r.state == D3DRS_DESTBLEND
            || r.state == D3DRS_BLENDOP;
        if (decides && !known)
            return false;
        switch (r.state) {
        case D3DRS_ALPHATESTENABLE:
            states.alphaTest = v != 0;
            break;
        case D3DRS_ALPHAFUNC:
            states.alphaFunc = v;
            funcKnown = true;
            break;
        case D3DRS_ALPHAREF:
            states.alphaRef = v;
            break;
        case D3DRS_ALPHABLENDENABLE:
            states.blend = v != 0;
            break;
        case D3DRS_SRCBLEND:
            states.srcBlend = v;
            break;
        case D3DRS_DESTBLEND:
            states.destBlend = v;
            break;
        case D3DRS_BLENDOP:
            states.blendOp = v;
            blendOpKnown = true;
            break;
        case D3DRS_ZWRITEENABLE:
            depthWriteKnown = known;
            states.depthWrite = !known || v != 0;
            break;
        case D3DRS_STENCILENABLE:
            stencilKnown = known;
            states.stencil = !known || v != 0;
            break;
        case D3DRS_TEXTUREFACTOR:
            inputs.textureFactor = known ? unsigned(v >> 24) : 255u;
            break;
        default:
            break;
        }
    }
    if (!funcKnown)
        states.alphaTest = false;
    if (!blendOpKnown || !depthWriteKnown || !stencilKnown)
        states.blend = false;

    // The stages the pass sets; the one after them is disabled (Pass::Apply).
    StageAlphaStates stages[8];
    bool colorOpSet[8] = {}, alphaOpSet[8] = {};
    int highest = -1;
    for (StageAlphaStates& s : stages)
        s.alphaArg1 = s.alphaArg2 = kUnknownArgument;
    for (const LocalTextureStageState& r : pass.GetTextureStageStates()) {
        if (r.stage >= 8)
            return false;
        highest = std::max(highest, int(r.stage));
        DWORD v = 0;
        const bool known = PassValue(r.value, textureFactorAlpha, &v);
        StageAlphaStates& s = stages[r.stage];
        switch (r.type) {
        case D3DTSS_COLOROP:
            if (!known)
                return false;
            s.colorOp = v;
            colorOpSet[r.stage] = true;
            break;
        case D3DTSS_ALPHAOP:
            if (!known)
                return false;
            s.alphaOp = v;
            alphaOpSet[r.stage] = true;
            break;
        case D3DTSS_ALPHAARG1:
            s.alphaArg1 = known ? v : kUnknownArgument;
            break;
        case D3DTSS_ALPHAARG2:
            s.alphaArg2 = known ? v : kUnknownArgument;
            break;
        default:
            break;
        }
    }
    for (const LocalSamplerState& r : pass.GetSamplerStates())
        highest = std::max(highest, int(r.sampler));
    for (const LocalTexture& r : pass.GetTextures()) {
        if (r.stage >= 8)
            return false;
        highest = std::max(highest, int(r.stage));
        unsigned largest = 255;
        const MapId id = r.texture ? MapIdFromName(r.texture->GetName()) : MAP_UNKNOWN;
        if (id != MAP_UNKNOWN) {
            const Map* map = material->GetMap(id);
            if (map && map->GetFrameCount() > 0) {
                largest = 0;
                for (size_t f = 0; f < map->GetFrameCount(); ++f)
                    largest = std::max(largest, textures.LargestAlpha(map->GetFrames()[f]));
            }
        }
        inputs.texture[r.stage] = largest;
    }
    if (highest < 0 || highest >= 8)
        return false;
    for (int i = 0; i <= highest; ++i) {
        // A stage the pass leaves to earlier draws.
        if (!colorOpSet[i] || (stages[i].colorOp != D3DTOP_DISABLE && !alphaOpSet[i]))
            return false;
        if (stages[i].colorOp == D3DTOP_DISABLE)
            break;
    }
    return DrawChangesNothing(states, LargestStageAlpha(stages, size_t(highest) + 1, inputs));
}

} // namespace

bool MaterialDrawsNothing(
    Material* material, bool transparent, unsigned textureFactorAlpha, CTextureAlphaCache& textures)
{
    if (!material)
        return false;
    Technique* technique = material->GetTechnique();
    if (!technique || technique->GetPassCount() == 0)
        return false;
    for (int p = 0; p < technique->GetPassCount(); ++p)
        if (!PassDrawsNothing(technique->GetPass(p), material, transparent, textureFactorAlpha, textures))
            return false;
    return true;
}

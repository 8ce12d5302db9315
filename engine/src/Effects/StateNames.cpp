// The names of Direct3D 9 states and values in effect documents: the
// Direct3D names without their prefix and without inner underscores, for a
// chosen subset of each enumeration.
#include <Engine/EffectFileParser.h>

#include "Utils/NumberText.h"

#include <cstdio>
#include <cstring>

namespace {

// Tells ParseValue how to read the text given for a state. The state tables below attach a kind to
// each state number, KindOf finds it again, and ValueTable supplies the names for the kinds that
// are read by name. A new kind read by name needs a table and a case there; otherwise its lookup
// runs against the empty table.
enum class ValueKind {
    None,
    TextureOperation,
    TextureArgument,
    Float,
    CoordinateIndex,
    TransformFlags,
    AddressMode,
    Filter,
    Number,
    ZBuffer,
    FillMode,
    ShadeMode,
    Boolean,
    BlendFactor,
    CullMode,
    Comparison,
    FogMode,
    StencilOperation,
    MaterialSource,
    VertexBlend,
    PatchEdgeStyle,
    DebugMonitorToken,
    BlendOperation,
};

// One row serves both directions: MakeNames uses name and number to find a state, and KindOf uses
// number and kind to read its value.
struct StateInfo {
    const char* name;
    DWORD number;
    ValueKind kind;
};

// Builds a row from a single word, so text and D3DRS_ constant cannot drift apart. It fits only
// constants without a further underscore; D3DRS_POINTSIZE_MIN and its like are written out by hand
// in the table.
#define RS(name, kind)                                                                                                 \
    {                                                                                                                  \
#name, DWORD(D3DRS_##name), ValueKind::kind                                                                    \
    }

// The numbers are those of D3DTEXTURESTAGESTATETYPE, gaps included. They overlap with the sampler
// numbers below (1 is COLOROP here and ADDRESSU there), so a number means something only together
// with its own table.
const StateInfo kTextureStageStates[] = {
    { "COLOROP", 1, ValueKind::TextureOperation },
    { "COLORARG1", 2, ValueKind::TextureArgument },
    { "COLORARG2", 3, ValueKind::TextureArgument },
    { "ALPHAOP", 4, ValueKind::TextureOperation },
    { "ALPHAARG1", 5, ValueKind::TextureArgument },
    { "ALPHAARG2", 6, ValueKind::TextureArgument },
    { "BUMPENVMAT00", 7, ValueKind::Float },
    { "BUMPENVMAT01", 8, ValueKind::Float },
    { "BUMPENVMAT10", 9, ValueKind::Float },
    { "BUMPENVMAT11", 10, ValueKind::Float },
    { "TEXCOORDINDEX", 11, ValueKind::CoordinateIndex },
    { "BUMPENVLSCALE", 22, ValueKind::Float },
    { "BUMPENVLOFFSET", 23, ValueKind::Float },
    { "TEXTURETRANSFORMFLAGS", 24, ValueKind::TransformFlags },
    { "COLORARG0", 26, ValueKind::TextureArgument },
    { "ALPHAARG0", 27, ValueKind::TextureArgument },
    { "RESULTARG", 28, ValueKind::TextureArgument },
};

const StateInfo kSamplerStates[] = {
    { "ADDRESSU", 1, ValueKind::AddressMode },
    { "ADDRESSV", 2, ValueKind::AddressMode },
    { "ADDRESSW", 3, ValueKind::AddressMode },
    { "BORDERCOLOR", 4, ValueKind::Number },
    { "MAGFILTER", 5, ValueKind::Filter },
    { "MINFILTER", 6, ValueKind::Filter },
    { "MIPFILTER", 7, ValueKind::Filter },
    { "MIPMAPLODBIAS", 8, ValueKind::Float },
    { "MAXMIPLEVEL", 9, ValueKind::Number },
    { "MAXANISOTROPY", 10, ValueKind::Number },
};

const StateInfo kRenderStates[] = {
    RS(ZENABLE, ZBuffer),
    RS(FILLMODE, FillMode),
    RS(SHADEMODE, ShadeMode),
    RS(ZWRITEENABLE, Boolean),
    RS(ALPHATESTENABLE, Boolean),
    RS(LASTPIXEL, Boolean),
    RS(SRCBLEND, BlendFactor),
    RS(DESTBLEND, BlendFactor),
    RS(CULLMODE, CullMode),
    RS(ZFUNC, Comparison),
    RS(ALPHAREF, Number),
    RS(ALPHAFUNC, Comparison),
    RS(DITHERENABLE, Boolean),
    RS(ALPHABLENDENABLE, Boolean),
    RS(FOGENABLE, Boolean),
    RS(SPECULARENABLE, Boolean),
    RS(FOGCOLOR, Number),
    RS(FOGTABLEMODE, FogMode),
    RS(FOGSTART, Float),
    RS(FOGEND, Float),
    RS(FOGDENSITY, Float),
    RS(DEPTHBIAS, Float),
    RS(RANGEFOGENABLE, Boolean),
    RS(STENCILENABLE, Boolean),
    RS(STENCILFAIL, StencilOperation),
    RS(STENCILZFAIL, StencilOperation),
    RS(STENCILPASS, StencilOperation),
    RS(STENCILFUNC, Comparison),
    RS(STENCILREF, Number),
    RS(STENCILMASK, Number),
    RS(STENCILWRITEMASK, Number),
    RS(TEXTUREFACTOR, Number),
    RS(WRAP0, Number),
    RS(WRAP1, Number),
    RS(WRAP2, Number),
    RS(WRAP3, Number),
    RS(WRAP4, Number),
    RS(WRAP5, Number),
    RS(WRAP6, Number),
    RS(WRAP7, Number),
    RS(CLIPPING, Boolean),
    RS(LIGHTING, Boolean),
    RS(AMBIENT, Number),
    RS(FOGVERTEXMODE, FogMode),
    RS(COLORVERTEX, Boolean),
    RS(LOCALVIEWER, Boolean),
    RS(NORMALIZENORMALS, Boolean),
    RS(DIFFUSEMATERIALSOURCE, MaterialSource),
    RS(SPECULARMATERIALSOURCE, MaterialSource),
    RS(AMBIENTMATERIALSOURCE, MaterialSource),
    RS(EMISSIVEMATERIALSOURCE, MaterialSource),
    RS(VERTEXBLEND, VertexBlend),
    RS(CLIPPLANEENABLE, Number),
    RS(POINTSIZE, Float),
    { "POINTSIZEMIN", DWORD(D3DRS_POINTSIZE_MIN), ValueKind::Float },
    RS(POINTSPRITEENABLE, Boolean),
    RS(POINTSCALEENABLE, Boolean),
    { "POINTSCALEA", DWORD(D3DRS_POINTSCALE_A), ValueKind::Float },
    { "POINTSCALEB", DWORD(D3DRS_POINTSCALE_B), ValueKind::Float },
    { "POINTSCALEC", DWORD(D3DRS_POINTSCALE_C), ValueKind::Float },
    RS(MULTISAMPLEANTIALIAS, Boolean),
    RS(MULTISAMPLEMASK, Number),
    RS(PATCHEDGESTYLE, PatchEdgeStyle),
    RS(DEBUGMONITORTOKEN, DebugMonitorToken),
    { "POINTSIZEMAX", DWORD(D3DRS_POINTSIZE_MAX), ValueKind::Float },
    RS(INDEXEDVERTEXBLENDENABLE, Boolean),
    RS(COLORWRITEENABLE, Number),
    RS(TWEENFACTOR, Float),
    RS(BLENDOP, BlendOperation),
};
#undef RS

// Numbers of D3DTRANSFORMSTATETYPE. The kind is None because these rows serve only the name
// lookup. World matrices are not listed, so naming one is reported as an error.
const StateInfo kTransforms[] = {
    { "VIEW", 2, ValueKind::None },
    { "PROJECTION", 3, ValueKind::None },
    { "TEXTURE0", 16, ValueKind::None },
    { "TEXTURE1", 17, ValueKind::None },
    { "TEXTURE2", 18, ValueKind::None },
    { "TEXTURE3", 19, ValueKind::None },
    { "TEXTURE4", 20, ValueKind::None },
    { "TEXTURE5", 21, ValueKind::None },
    { "TEXTURE6", 22, ValueKind::None },
    { "TEXTURE7", 23, ValueKind::None },
};

// Takes the array by reference so that its length is deduced, and rows can be added without
// keeping a count. If a name occurred twice, the later row would win.
template <size_t N> NameTable MakeNames(const StateInfo (&states)[N])
{
    NameTable table;
    for (const StateInfo& s : states)
        table[s.name] = s.number;
    return table;
}

// Returns the kind of the first row with this number. A number that is not listed gives None,
// which ParseValue turns into 0 without an error.
template <size_t N> ValueKind KindOf(const StateInfo (&states)[N], DWORD number)
{
    for (const StateInfo& s : states)
        if (s.number == number)
            return s.kind;
    return ValueKind::None;
}

// Each kind has its own table because the same word differs between enumerations: DISABLE is 1 as
// a texture operation but 0 as a transform flag, and ZERO is 1 as a blend factor but 2 as a
// stencil operation. The tables are static, so the returned reference stays valid after the call.
const NameTable& ValueTable(ValueKind kind)
{
    static const NameTable textureOperation
        = { { "DISABLE", 1 }, { "SELECTARG1", 2 }, { "SELECTARG2", 3 }, { "MODULATE", 4 }, { "MODULATE2X", 5 },
              { "MODULATE4X", 6 }, { "ADD", 7 }, { "ADDSIGNED", 8 }, { "ADDSIGNED2X", 9 }, { "SUBTRACT", 10 },
              { "ADDSMOOTH", 11 }, { "BLENDDIFFUSEALPHA", 12 }, { "BLENDTEXTUREALPHA", 13 }, { "BLENDFACTORALPHA", 14 },
              { "BLENDTEXTUREALPHAPM", 15 }, { "BLENDCURRENTALPHA", 16 }, { "PREMODULATE", 17 },
              { "MODULATEALPHAADDCOLOR", 18 }, { "MODULATECOLORADDALPHA", 19 }, { "MODULATEINVALPHAADDCOLOR", 20 },
              { "MODULATEINVCOLORADDALPHA", 21 }, { "BUMPENVMAP", 22 }, { "BUMPENVMAPLUMINANCE", 23 },
              { "DOTPRODUCT3", 24 }, { "MULTIPLYADD", 25 }, { "LERP", 26 } };
    static const NameTable textureArgument = { { "DIFFUSE", 0 }, { "CURRENT", 1 }, { "TEXTURE", 2 }, { "TFACTOR", 3 },
        { "SPECULAR", 4 }, { "TEMP", 5 }, { "SELECTMASK", 15 } };
    static const NameTable coordinateGeneration = { { "CAMERASPACENORMAL", 0x10000 },
        { "CAMERASPACEPOSITION", 0x20000 }, { "CAMERASPACEREFLECTIONVECTOR", 0x30000 } };
    // Combined flags are whole keys, not parsed at the bar. The text must therefore put the count
    // first and have no spaces: COUNT3|PROJECTED is 3 + 256 = 259.
    static const NameTable transformFlags = { { "DISABLE", 0 }, { "COUNT1", 1 }, { "COUNT2", 2 }, { "COUNT3", 3 },
        { "COUNT4", 4 }, { "PROJECTED", 256 }, { "COUNT1|PROJECTED", 257 }, { "COUNT2|PROJECTED", 258 },
        { "COUNT3|PROJECTED", 259 }, { "COUNT4|PROJECTED", 260 } };
    static const NameTable addressMode
        = { { "WRAP", 1 }, { "MIRROR", 2 }, { "CLAMP", 3 }, { "BORDER", 4 }, { "MIRRORONCE", 5 } };
    static const NameTable filter = { { "NONE", 0 }, { "POINT", 1 }, { "LINEAR", 2 }, { "ANISOTROPIC", 3 } };
    // ZENABLE has a third value, USEW, which is why it does not use the Boolean kind.
    static const NameTable zBuffer = { { "FALSE", 0 }, { "TRUE", 1 }, { "USEW", 2 } };
    static const NameTable fillMode = { { "POINT", 1 }, { "WIREFRAME", 2 }, { "SOLID", 3 } };
    static const NameTable shadeMode = { { "FLAT", 1 }, { "GOURAUD", 2 }, { "PHONG", 3 } };
    static const NameTable blendFactor = { { "ZERO", 1 }, { "ONE", 2 }, { "SRCCOLOR", 3 }, { "INVSRCCOLOR", 4 },
        { "SRCALPHA", 5 }, { "INVSRCALPHA", 6 }, { "DESTALPHA", 7 }, { "INVDESTALPHA", 8 }, { "DESTCOLOR", 9 },
        { "INVDESTCOLOR", 10 }, { "SRCALPHASAT", 11 }, { "BOTHSRCALPHA", 12 }, { "BOTHINVSRCALPHA", 13 } };
    static const NameTable cullMode = { { "NONE", 1 }, { "CW", 2 }, { "CCW", 3 } };
    static const NameTable comparison = { { "NEVER", 1 }, { "LESS", 2 }, { "EQUAL", 3 }, { "LESSEQUAL", 4 },
        { "GREATER", 5 }, { "NOTEQUAL", 6 }, { "GREATEREQUAL", 7 }, { "ALWAYS", 8 } };
    static const NameTable fogMode = { { "NONE", 0 }, { "EXP", 1 }, { "EXP2", 2 }, { "LINEAR", 3 } };
    static const NameTable stencilOperation = { { "KEEP", 1 }, { "ZERO", 2 }, { "REPLACE", 3 }, { "INCRSAT", 4 },
        { "DECRSAT", 5 }, { "INVERT", 6 }, { "INCR", 7 }, { "DECR", 8 } };
    static const NameTable materialSource = { { "MATERIAL", 0 }, { "COLOR1", 1 }, { "COLOR2", 2 } };
    static const NameTable vertexBlend = { { "DISABLE", 0 }, { "1WEIGHTS", 1 }, { "2WEIGHTS", 2 }, { "3WEIGHTS", 3 },
        { "TWEENING", 255 }, { "0WEIGHTS", 256 } };
    static const NameTable patchEdgeStyle = { { "DISCRETE", 0 }, { "CONTINUOUS", 1 } };
    static const NameTable debugMonitorToken = { { "ENABLE", 0 }, { "DISABLE", 1 } };
    static const NameTable blendOperation
        = { { "ADD", 1 }, { "SUBTRACT", 2 }, { "REVSUBTRACT", 3 }, { "MIN", 4 }, { "MAX", 5 } };
    // Serves the kinds that ParseValue reads without names. A lookup in it finds nothing and adds
    // nothing to the error text.
    static const NameTable none;
    switch (kind) {
    case ValueKind::TextureOperation:
        return textureOperation;
    case ValueKind::TextureArgument:
        return textureArgument;
    case ValueKind::CoordinateIndex:
        return coordinateGeneration;
    case ValueKind::TransformFlags:
        return transformFlags;
    case ValueKind::AddressMode:
        return addressMode;
    case ValueKind::Filter:
        return filter;
    case ValueKind::ZBuffer:
        return zBuffer;
    case ValueKind::FillMode:
        return fillMode;
    case ValueKind::ShadeMode:
        return shadeMode;
    case ValueKind::BlendFactor:
        return blendFactor;
    case ValueKind::CullMode:
        return cullMode;
    case ValueKind::Comparison:
        return comparison;
    case ValueKind::FogMode:
        return fogMode;
    case ValueKind::StencilOperation:
        return stencilOperation;
    case ValueKind::MaterialSource:
        return materialSource;
    case ValueKind::VertexBlend:
        return vertexBlend;
    case ValueKind::PatchEdgeStyle:
        return patchEdgeStyle;
    case ValueKind::DebugMonitorToken:
        return debugMonitorToken;
    case ValueKind::BlendOperation:
        return blendOperation;
    default:
        return none;
    }
}

// Changes the letters a to z only and does not depend on the locale. Table keys are upper case, so
// this is what lets a document write SrcAlpha for SRCALPHA.
std::string Upper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

// C's "%i" conversion, then "0x%x"; the 32-bit pattern of the result.
bool ReadNumber(const std::string& text, DWORD& value)
{
    // A 64-bit integer holds colours such as 0xFFFFFFFF, which would not fit a signed 32-bit one.
    long long number = 0;
    // The base follows the prefix: 0x means hexadecimal and a leading 0 octal, so 010 is read as
    // 8. Text after the number is ignored.
    if (std::sscanf(text.c_str(), "%lli", &number) == 1) {
        // Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF.
        value = DWORD(number);
        return true;
    }
    unsigned int hex = 0;
    if (std::sscanf(text.c_str(), "0x%x", &hex) == 1) {
        value = hex;
        return true;
    }
    return false;
}

// Returns the DWORD that Direct3D expects for the state. 0 is also a valid result, for example for
// FALSE or the filter NONE, so a caller must recognise failure by the error text and should pass
// it in empty. On failure that text says what would have been accepted.
DWORD ParseValue(ValueKind kind, const std::string& text, std::string& error)
{
    DWORD value = 0;
    switch (kind) {
    case ValueKind::None:
        return 0;
    case ValueKind::Float: {
        float f = 0;
        // A result of 0 from ReadFloat is taken as no number read.
        if (NumberText::ReadFloat(text, f) == 0) {
            error = "float number";
            return 0;
        }
        // Float states are passed as the bits of the float, not as a rounded integer: 1.0 becomes
        // 0x3F800000. The material code turns them back the same way when it reads fog and depth
        // bias.
        std::memcpy(&value, &f, 4);
        return value;
    }
    case ValueKind::Number:
        if (!ReadNumber(text, value)) {
            error = "dec or hex number";
            return 0;
        }
        return value;
    case ValueKind::Boolean: {
        const std::string upper = Upper(text);
        if (upper == "TRUE")
            return 1;
        // Anything but the two words sets the error and still returns 0, the same value as FALSE.
        if (upper != "FALSE")
            error = "TRUE or FALSE";
        return 0;
    }
    case ValueKind::CoordinateIndex: {
        // A plain number is tried first, as the usual value is the index of a coordinate set. Only
        // text that is not a number is looked up by name, so CAMERASPACENORMAL gives 0x10000.
        if (ReadNumber(text, value))
            return value;
        // Collects the list of names separately, so that the message can mention numbers too. It
        // stays empty when the name is found, and that is the test for success below.
        std::string names;
        value = LookupName(ValueTable(kind), Upper(text), names);
        if (!names.empty())
            error = "Dec or Hex number or " + names;
        return value;
    }
    // The remaining kinds accept only names from their table, and LookupName writes the error
    // itself.
    default:
        return LookupName(ValueTable(kind), Upper(text), error);
    }
}

} // namespace

// Finds the number for a name. When the name is missing it returns 0 and appends the accepted
// names to error, separated by commas. Earlier text in error is kept, so pass an empty string if
// its emptiness is to signal success.
DWORD LookupName(const NameTable& table, const std::string& upperName, std::string& error)
{
    // Converts again even though ParseValue has already done so, because the Find methods pass the
    // name as it was written.
    std::string name = Upper(upperName);
    auto it = table.find(name);
    if (it != table.end())
        return it->second;
    // Keeps the separator away from the first name, giving a list such as FALSE, TRUE, USEW.
    bool first = true;
    for (const auto& [entry, number] : table) {
        if (!first)
            error += ", ";
        error += entry;
        first = false;
    }
    return 0;
}

// Turns a state's name into the number that ParseTextureStageStateValue expects. An unknown name
// gives 0, which no row of the table uses.
DWORD EffectFileParser::FindTextureStageState(const std::string& name, std::string& error)
{
    // Built on the first call and reused afterwards, so repeated lookups do not rebuild the map
    // from the rows.
    static const NameTable table = MakeNames(kTextureStageStates);
    return LookupName(table, name, error);
}

DWORD EffectFileParser::FindSamplerState(const std::string& name, std::string& error)
{
    static const NameTable table = MakeNames(kSamplerStates);
    return LookupName(table, name, error);
}

// Names are matched without regard to case but must be spelled without the prefix and underscores:
// PointSizeMin is found, POINTSIZE_MIN is not.
DWORD EffectFileParser::FindRenderState(const std::string& name, std::string& error)
{
    static const NameTable table = MakeNames(kRenderStates);
    return LookupName(table, name, error);
}

// TEXTURE0 to TEXTURE7 map to 16 to 23, so the number is 16 plus the texture stage.
DWORD EffectFileParser::FindTransformType(const std::string& name, std::string& error)
{
    static const NameTable table = MakeNames(kTransforms);
    return LookupName(table, name, error);
}

// state must come from FindTextureStageState, since the number alone selects how value is read.
// For COLOROP, number 1, the kind is TextureOperation and the text Modulate2x gives 5. After a
// failed name lookup the state is 0, whose kind is None, so no second error is added.
DWORD EffectFileParser::ParseTextureStageStateValue(DWORD state, const std::string& value, std::string& error)
{
    return ParseValue(KindOf(kTextureStageStates, state), value, error);
}

// Expects a number from FindSamplerState. State 6, MINFILTER, with the text linear gives 2, while
// BORDERCOLOR takes a decimal or hexadecimal number.
DWORD EffectFileParser::ParseSamplerStateValue(DWORD state, const std::string& value, std::string& error)
{
    return ParseValue(KindOf(kSamplerStates, state), value, error);
}

// Expects a number from FindRenderState. The kind decides the form of the result: FOGEND with 100
// gives the float bits 0x42C80000, but ALPHAREF with 100 gives the integer 100.
DWORD EffectFileParser::ParseRenderStateValue(DWORD state, const std::string& value, std::string& error)
{
    return ParseValue(KindOf(kRenderStates, state), value, error);
}

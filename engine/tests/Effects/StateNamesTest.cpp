// The state and value names of effect documents and their error texts.
#include <Engine/EffectFileParser.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives table rows through the name lookups and value parsers of EffectFileParser and checks both
// the number returned and the error text. A value row first turns its state name into a state
// number with the lookup of its kind, then hands that number and the value text to the parser of
// the same kind. Name rows stop after the lookup, which they hold as a function pointer. Results
// are judged by the error string, since a returned 0 can be a real value as well as the mark of a
// refusal. The last test checks the lists of accepted names that an unknown name puts into the
// error.
enum class Kind { TextureStage, Sampler, Render };

// One state and value pair, with the number the parser must return for it. Rows with an error text
// carry an expected of 0, though the test compares refused values with 0 directly.
struct ValueCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters and digits.
    const char* name;
    Kind kind;
    const char* state;
    const char* value;
    DWORD expected;
    const char* error; // empty when the value is accepted; a prefix otherwise
};

// Float states expect the bit pattern of the float, not a rounded integer: "1.0" gives 0x3F800000.
// Flags joined with a bar are added up, so "Count2|Projected" is 2 + 256 = 258, while blanks
// around the bar get the value refused. Numbers follow the C prefixes: "0x10" is 16 and "010" is
// 8. In "1|CAMERASPACEPOSITION" the leading number alone counts, giving 1.
const ValueCase kValueCases[] = {
    { "ColorOpMixedCase", Kind::TextureStage, "ColorOp", "Modulate2x", 5, "" },
    { "ColorOpUpper", Kind::TextureStage, "COLOROP", "MODULATE2X", 5, "" },
    { "OperationWithUnderscore", Kind::TextureStage, "colorop", "ModulateAlpha_AddColor", 0,
        "ADD, ADDSIGNED, ADDSIGNED2X, ADDSMOOTH, BLENDCURRENTALPHA, BLENDDIFFUSEALPHA, BLENDFACTORALPHA, "
        "BLENDTEXTUREALPHA, BLENDTEXTUREALPHAPM, BUMPENVMAP, BUMPENVMAPLUMINANCE, DISABLE, DOTPRODUCT3, LERP, "
        "MODULATE, MODULATE2X, MODULATE4X, MODULATEALPHAADDCOLOR, MODULATECOLORADDALPHA, "
        "MODULATEINVALPHAADDCOLOR, MODULATEINVCOLORADDALPHA, MULTIPLYADD, PREMODULATE, SELECTARG1, SELECTARG2, "
        "SUBTRACT" },
    { "ArgumentTFactor", Kind::TextureStage, "ColorArg2", "TFactor", 3, "" },
    { "ArgumentComplement", Kind::TextureStage, "ColorArg1", "Texture|Complement", 0, "CURRENT, DIFFUSE" },
    { "TexCoordDecimal", Kind::TextureStage, "TexCoordIndex", "1", 1, "" },
    { "TexCoordHex", Kind::TextureStage, "TexCoordIndex", "0x10", 16, "" },
    { "TexCoordOctal", Kind::TextureStage, "TexCoordIndex", "010", 8, "" },
    { "TexCoordGeneration", Kind::TextureStage, "TexCoordIndex", "CameraSpacePosition", 0x20000, "" },
    { "TexCoordJoined", Kind::TextureStage, "TexCoordIndex", "1|CAMERASPACEPOSITION", 1, "" },
    { "TexCoordSphereMap", Kind::TextureStage, "TexCoordIndex", "SphereMap", 0,
        "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR" },
    { "TransformFlagsProjected", Kind::TextureStage, "TextureTransformFlags", "Count2|Projected", 258, "" },
    { "TransformFlagsBlanks", Kind::TextureStage, "TextureTransformFlags", "Count2 | Projected", 0,
        "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, COUNT4, "
        "COUNT4|PROJECTED, DISABLE, PROJECTED" },
    { "BumpFloatZero", Kind::TextureStage, "BumpEnvMat00", "0.0", 0, "" },
    { "BumpFloatBad", Kind::TextureStage, "BumpEnvMat00", "abc", 0, "float number" },
    { "SamplerClamp", Kind::Sampler, "AddressU", "Clamp", 3, "" },
    { "SamplerFilterBad", Kind::Sampler, "MagFilter", "GaussianQuad", 0, "ANISOTROPIC, LINEAR, NONE, POINT" },
    { "SamplerLodBias", Kind::Sampler, "MipMapLodBias", "1.0", 0x3F800000, "" },
    { "SamplerNumberBad", Kind::Sampler, "MaxAnisotropy", "many", 0, "dec or hex number" },
    { "BooleanTrue", Kind::Render, "ZWriteEnable", "true", 1, "" },
    { "BooleanFalse", Kind::Render, "AlphaBlendEnable", "False", 0, "" },
    { "BooleanDigit", Kind::Render, "ZWriteEnable", "1", 0, "TRUE or FALSE" },
    { "ZEnableTrue", Kind::Render, "ZEnable", "true", 1, "" },
    { "ZEnableUseW", Kind::Render, "ZEnable", "UseW", 2, "" },
    { "ZEnableBad", Kind::Render, "ZEnable", "1", 0, "FALSE, TRUE, USEW" },
    { "TextureFactorPattern", Kind::Render, "TextureFactor", "0xFF808080", 0xFF808080, "" },
    { "AlphaRef", Kind::Render, "AlphaRef", "100", 100, "" },
    { "StencilRefHexZero", Kind::Render, "StencilRef", "0x0", 0, "" },
    { "DepthBias", Kind::Render, "DepthBias", "-0.0001", 0xB8D1B717, "" },
    { "VertexBlendZero", Kind::Render, "VertexBlend", "0Weights", 256, "" },
    { "VertexBlendTweening", Kind::Render, "VertexBlend", "Tweening", 255, "" },
    { "CullMode", Kind::Render, "CullMode", "CCW", 3, "" },
    { "BlendOp", Kind::Render, "BlendOp", "RevSubtract", 3, "" },
    { "StencilPass", Kind::Render, "StencilPass", "IncrSat", 4, "" },
    { "MaterialSource", Kind::Render, "DiffuseMaterialSource", "Color1", 1, "" },
};

class StateValueTest : public ::testing::TestWithParam<ValueCase> { };

// Runs in two steps because the value parsers take the number of a state, not its name. One error
// string serves both steps, so it must still be empty when the second begins.
TEST_P(StateValueTest, ReadsTheValue)
{
    const ValueCase& c = GetParam();
    std::string error;
    DWORD state = 0;
    switch (c.kind) {
    case Kind::TextureStage:
        state = EffectFileParser::FindTextureStageState(c.state, error);
        break;
    case Kind::Sampler:
        state = EffectFileParser::FindSamplerState(c.state, error);
        break;
    case Kind::Render:
        state = EffectFileParser::FindRenderState(c.state, error);
        break;
    }
    // An ASSERT, because a failed lookup leaves no meaningful state number for the value parser;
    // the test ends here and prints the state name.
    ASSERT_EQ(error, "") << c.state;
    DWORD value = 0;
    switch (c.kind) {
    case Kind::TextureStage:
        value = EffectFileParser::ParseTextureStageStateValue(state, c.value, error);
        break;
    case Kind::Sampler:
        value = EffectFileParser::ParseSamplerStateValue(state, c.value, error);
        break;
    case Kind::Render:
        value = EffectFileParser::ParseRenderStateValue(state, c.value, error);
        break;
    }
    // An empty expected error marks an accepted value. The error decides this and not the number:
    // "0.0" for BumpEnvMat00 is accepted and yields 0, just what "abc" yields when refused.
    if (std::strlen(c.error) == 0) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(value, c.expected);
    } else {
        // A search backwards from position 0 can match only at the start, so this is a prefix
        // test: the row's "CURRENT, DIFFUSE" may be followed by further names. If the parser
        // reported nothing, the search returns npos and the check fails.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(value, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, StateValueTest, ::testing::ValuesIn(kValueCases),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// A single lookup by name, without a value. Texts differ in case on purpose: "view" and "BLENDOP"
// must be found just as "PointSizeMin" is.
struct NameCase {
    const char* name;
    // The lookups share this signature, so one table can mix texture stage, sampler, render and
    // transform names.
    DWORD (*find)(const std::string&, std::string&);
    const char* text;
    DWORD expected; // ~0u: unknown
};

// Unknown rows pin down what the lookups must refuse: a name with its D3DTSS_ prefix, and names
// such as "World" or "SRGBTexture" that the parser does not offer. Texture transforms count up
// from 16, so "Texture7" is 16 + 7 = 23.
const NameCase kNameCases[] = {
    { "TextureStagePrefixed", EffectFileParser::FindTextureStageState, "D3DTSS_COLOROP", ~0u },
    { "TextureStageConstant", EffectFileParser::FindTextureStageState, "Constant", ~0u },
    { "ResultArg", EffectFileParser::FindTextureStageState, "ResultArg", 28 },
    { "SamplerSrgb", EffectFileParser::FindSamplerState, "SRGBTexture", ~0u },
    { "SamplerAnisotropy", EffectFileParser::FindSamplerState, "MaxAnisotropy", 10 },
    { "RenderScissor", EffectFileParser::FindRenderState, "ScissorTestEnable", ~0u },
    { "RenderSeparateAlpha", EffectFileParser::FindRenderState, "SeparateAlphaBlendEnable", ~0u },
    { "RenderPointSizeMin", EffectFileParser::FindRenderState, "PointSizeMin", 155 },
    { "RenderPointScaleC", EffectFileParser::FindRenderState, "PointScaleC", 160 },
    { "RenderDepthBias", EffectFileParser::FindRenderState, "DepthBias", 195 },
    { "RenderBlendOp", EffectFileParser::FindRenderState, "BLENDOP", 171 },
    { "TransformWorld", EffectFileParser::FindTransformType, "World", ~0u },
    { "TransformTexture7", EffectFileParser::FindTransformType, "Texture7", 23 },
    { "TransformView", EffectFileParser::FindTransformType, "view", 2 },
};

class StateNameTest : public ::testing::TestWithParam<NameCase> { };

TEST_P(StateNameTest, FindsTheState)
{
    std::string error;
    const DWORD state = GetParam().find(GetParam().text, error);
    // The table's ~0u is never compared with the result. It selects this branch, where the lookup
    // must return 0 and leave some error text, whose wording is checked in the list test below.
    if (GetParam().expected == ~0u) {
        EXPECT_EQ(state, 0u);
        EXPECT_FALSE(error.empty());
    } else {
        EXPECT_EQ(error, "");
        EXPECT_EQ(state, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, StateNameTest, ::testing::ValuesIn(kNameCases),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The error text is the sorted list of accepted names, so adding or removing a state in the parser
// changes the strings and the count expected here.
TEST(StateNameListTest, ErrorTextsListEveryNameInOrder)
{
    std::string error;
    EffectFileParser::FindTextureStageState("Nothing", error);
    EXPECT_EQ(error,
        "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, BUMPENVMAT01, "
        "BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, TEXCOORDINDEX, "
        "TEXTURETRANSFORMFLAGS");
    // Emptied so that the next comparison sees text from the next lookup alone.
    error.clear();
    EffectFileParser::FindTransformType("World", error);
    EXPECT_EQ(
        error, "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW");
    error.clear();
    EffectFileParser::FindRenderState("Unknown", error);
    // Starts at 1 because a list has one name more than it has separators: "A, B, C" has two
    // separators and counts 3. For the 69 render states the loop has to find 68.
    size_t count = 1;
    for (size_t p = error.find(", "); p != std::string::npos; p = error.find(", ", p + 1))
        ++count;
    EXPECT_EQ(count, 69u);
    // The render state list is too long to spell out, so its beginning, a run of names from its
    // end and the count stand for the whole.
    EXPECT_EQ(error.rfind("ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT, ", 0), 0u);
    EXPECT_NE(error.find("WRAP6, WRAP7, ZENABLE, ZFUNC, ZWRITEENABLE"), std::string::npos);
}

} // namespace

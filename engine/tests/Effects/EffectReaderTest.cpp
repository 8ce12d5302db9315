// The effect reader: the element tree, its messages, shader constants with
// their generated declarations, vertex declarations and shaders.
#include "EffectTestSupport.h"

#include <tinyxml.h>

#include "names_of_one_hash.h"
#include "peak_memory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>

namespace {

class EffectReaderTest : public RecordingDeviceTest { };

const char kTinted[] = R"~(<?xml version="1.0"?>
<Effect xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Name>TintedDiffuse</Name>
  <Description>A texture tinted by the texture factor</Description>
  <Condition><Texture>Diffuse</Texture></Condition>
  <Technique>
    <Name>Simple</Name>
    <Pass>
      <RenderState State="AlphaBlendEnable" Value="False"/>
      <RenderState State="TextureFactor" Value="Variable:Tint"/>
      <Stage>
        <TextureStageState State="ColorOp" Value="Modulate"/>
        <TextureStageState State="ColorArg1" Value="Texture"/>
        <TextureStageState State="ColorArg2" Value="TFactor"/>
        <Texture Value="Variable:Diffuse"/>
        <SamplerState State="AddressU" Value="Clamp"/>
      </Stage>
      <Transform State="Texture0" Value="Variable:DiffuseTransformMatrix"/>
    </Pass>
  </Technique>
</Effect>)~";

TEST_F(EffectReaderTest, ReadsTheExampleDocument)
{
    std::vector<std::string> messages;
    bool ok = false;
    Effect effect = Read(kTinted, &messages, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(effect.GetName(), "TintedDiffuse");
    ASSERT_EQ(effect.GetCondition().size(), 1u);
    EXPECT_EQ(effect.GetCondition()[0], std::make_pair(std::string("Diffuse"), std::string()));
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    Technique& technique = effect.GetTechnique(0);
    EXPECT_EQ(technique.GetTechniqueName(), "Simple");
    EXPECT_EQ(technique.GetEffectName(), "TintedDiffuse");
    ASSERT_EQ(technique.GetPassCount(), 1);
    const Pass& pass = technique.GetPass(0);
    ASSERT_EQ(pass.GetRenderStates().size(), 2u);
    EXPECT_EQ(pass.GetRenderStates()[0].state, D3DRS_ALPHABLENDENABLE);
    EXPECT_EQ(pass.GetRenderStates()[0].value->GetName(), "LocalRenderState");
    EXPECT_EQ(*pass.GetRenderStates()[0].value->GetDWORD(), 0u);
    EXPECT_EQ(pass.GetRenderStates()[1].state, D3DRS_TEXTUREFACTOR);
    EXPECT_EQ(pass.GetRenderStates()[1].value, technique.GetVariable("Tint"));
    ASSERT_EQ(pass.GetTextureStageStates().size(), 3u);
    EXPECT_EQ(*pass.GetTextureStageStates()[0].value->GetDWORD(), 4u);
    EXPECT_EQ(*pass.GetTextureStageStates()[1].value->GetDWORD(), 2u);
    EXPECT_EQ(*pass.GetTextureStageStates()[2].value->GetDWORD(), 3u);
    ASSERT_EQ(pass.GetSamplerStates().size(), 1u);
    EXPECT_EQ(pass.GetSamplerStates()[0].type, D3DSAMP_ADDRESSU);
    EXPECT_EQ(*pass.GetSamplerStates()[0].value->GetDWORD(), 3u);
    ASSERT_EQ(pass.GetTextures().size(), 1u);
    EXPECT_EQ(pass.GetTextures()[0].texture, technique.GetVariable("Diffuse"));
    ASSERT_EQ(pass.GetTransforms().size(), 1u);
    EXPECT_EQ(pass.GetTransforms()[0].transform, D3DTS_TEXTURE0);
    for (const char* name : { "Tint", "Diffuse", "DiffuseTransformMatrix" }) {
        EXPECT_TRUE(technique.IsVariableUsedByPass(0, name)) << name;
        EXPECT_EQ(technique.GetVariable(name)->GetEffectName(), "TintedDiffuse");
    }
}

struct MessageCase {
    const char* name;
    const char* pass;
    const char* message; // the one message the pass gives
};

const MessageCase kMessageCases[] = {
    { "UnknownRenderStateName", R"~(<RenderState State="ScissorTestEnable" Value="True"/>)~",
        "Error: Find: ScissorTestEnable; expected: ALPHABLENDENABLE, ALPHAFUNC" },
    { "BooleanAsDigit", R"~(<RenderState State="ZWriteEnable" Value="1"/>)~",
        "Error: Find: 1; expected: TRUE or FALSE." },
    { "UnknownStageValue", R"~(<Stage><TextureStageState State="ColorOp" Value="Blend"/></Stage>)~",
        "Error: Find: Blend; expected: ADD, " },
    { "UnknownSamplerState", R"~(<Stage><SamplerState State="SRGBTexture" Value="True"/></Stage>)~",
        "Error: Find: SRGBTexture; expected: ADDRESSU, " },
    { "TextureLiteral", R"~(<Stage><Texture Value="0"/></Stage>)~",
        "Warning: Texture value is not a variable(\"0\")." },
    { "UnknownTransform", R"~(<Transform State="World" Value="Variable:W"/>)~",
        "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, "
        "TEXTURE6, TEXTURE7, VIEW\n" },
    { "TransformLiteral", R"~(<Transform State="View" Value="1"/>)~", "Transformation value must be variable\n" },
    { "AttributeCaseMatters", R"~(<RenderState state="ZEnable" value="True"/>)~", "Error: Find: ; expected: " },
    { "ConstantType", R"~(<VertexShaderConstant Type="Vector" Value="Variable:V"/>)~",
        "Error in VertexShaderConstant->Type: Find Vector; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
        "\"MatrixArray4x3\" or \"Float4Array\"\n" },
    { "ConstantRegister", R"~(<PixelShaderConstant Type="Float4" Register="r5" Value="Variable:V"/>)~",
        "Error in PixelShaderConstant->Register: Find r5; Expected Integer\n" },
    { "ConstantValueBlank", R"~(<VertexShaderConstant Type="Float4" Value=" (1, 2, 3, 4)"/>)~",
        "Error in VertexShaderConstant->Value: Find  (1, 2, 3, 4); Expected variable or vector\n" },
    { "ConstantValueBare", R"~(<PixelShaderConstant Type="Float4" Value="1, 2, 3, 4"/>)~",
        "Error in PixelShaderConstant->Value: Find 1, 2, 3, 4; Expected variable or vector\n" },
    { "ArraySizeNegative",
        R"~(<VertexShaderConstant Type="Float4Array" ArraySize="-1" Value="Variable:LightPosition"/>)~",
        "Error in VertexShaderConstant->ArraySize (line 1, column " },
    { "ArraySizeZero", R"~(<VertexShaderConstant Type="Float4Array" ArraySize="0" Value="Variable:None"/>)~",
        "Error in VertexShaderConstant->ArraySize (line 1, column " },
    { "ArraySizeNoNumber", R"~(<PixelShaderConstant Type="Float4Array" ArraySize="many" Value="Variable:V"/>)~",
        "Error in PixelShaderConstant->ArraySize (line 1, column " },
    { "ArraySizeHuge",
        R"~(<VertexShaderConstant Type="Float4Array" ArraySize="100000000" Value="Variable:LightRange"/>)~",
        "Error in VertexShaderConstant->ArraySize (line 1, column " },
    { "ArraySizeWrapsTo1", R"~(<VertexShaderConstant Type="Float4Array" ArraySize="4294967297" Value="Variable:V"/>)~",
        "Error in VertexShaderConstant->ArraySize (line 1, column " },
    { "MatricesPastTheVertexRegisters",
        R"~(<VertexShaderConstant Type="MatrixArray" ArraySize="65" Value="Variable:P"/>)~",
        "Error in VertexShaderConstant->ArraySize (line 1, column " },
    { "VectorsPastThePixelRegisters",
        R"~(<PixelShaderConstant Type="Float4Array" ArraySize="225" Value="Variable:P"/>)~",
        "Error in PixelShaderConstant->ArraySize (line 1, column " },
    { "MatchWithoutVariable", R"~(<PixelShader><Match Value="3" Equal="1"/></PixelShader>)~",
        "Expected variable in 'Value' attribute\n" },
    { "MatchWithoutNumber", R"~(<PixelShader><Match Value="Variable:S" Equal="x"/></PixelShader>)~",
        "Expected integer in 'Equal' attribute\n" },
    { "VertexLinkMissing", R"~(<VertexShader Link="B"/>)~", "Can't find link to vertex shader B\n" },
    { "PixelLinkMissing", R"~(<PixelShader Link="B"/>)~", "Can't find link to pixel shader B\n" },
    { "RegisterWithoutSemantics",
        R"~(<VertexShader><Declaration><Stream><Register Number="0" Type="Float3"/></Stream></Declaration></VertexShader>)~",
        "Error in Declaration->Stream->Register->Semantics: empty value\n" },
    { "RegisterWithoutNumber",
        R"~(<VertexShader><Declaration><Stream><Register Number="x" Type="Float3" Semantics="Position"/></Stream></Declaration></VertexShader>)~",
        "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n" },
    { "RegisterType",
        R"~(<VertexShader><Declaration><Stream><Register Number="0" Type="Float5" Semantics="Position"/></Stream></Declaration></VertexShader>)~",
        "Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, FLOAT3, "
        "FLOAT4, SHORT2, SHORT4, UBYTE4\n" },
    { "RegisterSemantic",
        R"~(<VertexShader><Declaration><Stream><Register Number="0" Type="Float1" Semantics="Fog"/></Stream></Declaration></VertexShader>)~",
        "Error in Declaration->Stream->Register->Semantic: Find Fog; Expected one of: BINORMAL, BLENDINDICES, "
        "BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n" },
    { "AssemblyError", R"~(<PixelShader><Code>ps_2_0
mov oC0, r99
</Code></PixelShader>)~",
        "Error in pixel shader: \n" },
};

class EffectReaderMessageTest : public RecordingDeviceTest, public ::testing::WithParamInterface<MessageCase> { };

TEST_P(EffectReaderMessageTest, AddsTheMessageAndSkipsTheElement)
{
    std::vector<std::string> messages;
    Effect effect = Read(OnePass(GetParam().pass), &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(GetParam().message, 0), 0u) << messages[0];
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    const Pass& pass = effect.GetTechnique(0).GetPass(0);
    EXPECT_TRUE(pass.GetRenderStates().empty());
    EXPECT_TRUE(pass.GetTextures().empty());
    EXPECT_TRUE(pass.GetTransforms().empty());
    EXPECT_TRUE(pass.GetVertexShaderConstants().empty());
    EXPECT_TRUE(pass.GetPixelShaderConstants().empty());
    EXPECT_TRUE(pass.GetPixelShaders().empty());
    EXPECT_TRUE(pass.GetVertexShaders().empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, EffectReaderMessageTest, ::testing::ValuesIn(kMessageCases),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(EffectReaderTest, DocumentStructure)
{
    bool ok = true;
    Effect untouched = Read("<NotAnEffect/>", nullptr, &ok);
    EXPECT_FALSE(ok);
    // Element names without case; two Effect elements add up, the later name
    // wins; techniques read before a Name carry the earlier name.
    Effect effect = Read("<effect><TECHNIQUE><name>First</name><pass/></TECHNIQUE><Name>A</Name></effect>"
                         "<Effect><Name>B</Name><Condition><Texture Type='Cube'>Environment</Texture>"
                         "<Texture/><Texture><!--c-->Light</Texture></Condition>"
                         "<Technique><Pass/><Disabled/></Technique><Technique><Name>Second</Name></Technique>"
                         "</Effect>",
        nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(effect.GetName(), "B");
    ASSERT_EQ(effect.GetTechniqueCount(), 2);
    EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "First");
    EXPECT_EQ(effect.GetTechnique(0).GetEffectName(), "");
    EXPECT_EQ(effect.GetTechnique(1).GetTechniqueName(), "Second");
    EXPECT_EQ(effect.GetTechnique(1).GetEffectName(), "B");
    ASSERT_EQ(effect.GetCondition().size(), 1u);
    EXPECT_EQ(effect.GetCondition()[0], std::make_pair(std::string("Environment"), std::string("Cube")));

    Effect commentName = Read("<Effect><Name><!--x-->Late</Name></Effect>");
    EXPECT_EQ(commentName.GetName(), "");
}

// Each wrong state's message lists every name expected, many times the
// element itself: a file of thousands is told by its first few messages.
TEST_F(EffectReaderTest, MessagesStopAfterTheFirstFew)
{
    std::string pass;
    for (int i = 0; i < 5000; ++i)
        pass += "<RenderState State='Nope" + std::to_string(i) + "' Value='1'/>";
    std::vector<std::string> messages;
    bool ok = false;
    Effect effect = Read("<Effect><Technique><Pass>" + pass + "<RenderState State='ZEnable' Value='True'/>"
            + "</Pass></Technique></Effect>",
        &messages, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(messages.size(), EffectFileParser::MaxMessages + 1);
    EXPECT_EQ(messages.front().find("Error: Find: Nope0; expected: "), 0u);
    EXPECT_EQ(messages.back(), "Error: more than 64 messages; the rest are left out.");
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    EXPECT_EQ(effect.GetTechnique(0).GetPass(0).GetRenderStates().size(), 1u) << "the good state is still read";
}

TEST_F(EffectReaderTest, DisabledStagesAndPasses)
{
    Effect effect = Read(OnePass(R"~(<Stage><TextureStageState State="ColorOp" Value="Add"/><Disabled/>
        <Texture Value="Variable:Skipped"/></Stage><Stage><Texture Value="Variable:Second"/></Stage>)~")
        + "");
    const Pass& pass = effect.GetTechnique(0).GetPass(0);
    ASSERT_EQ(pass.GetTextureStageStates().size(), 1u);
    ASSERT_EQ(pass.GetTextures().size(), 1u);
    EXPECT_EQ(pass.GetTextures()[0].stage, 1u);
    EXPECT_FALSE(effect.GetTechnique(0).IsVariableUsed("Skipped"));

    Effect passes = Read("<Effect><Technique><Pass><Stage/><RenderState State='ZEnable' Value='Variable:Z'/>"
                         "<Disabled/></Pass><Pass><RenderState State='FogEnable' Value='Variable:F'/></Pass>"
                         "</Technique></Effect>");
    Technique& technique = passes.GetTechnique(0);
    ASSERT_EQ(technique.GetPassCount(), 1);
    EXPECT_TRUE(technique.IsVariableUsedByPass(0, "Z"));
    EXPECT_TRUE(technique.IsVariableUsedByPass(0, "F"));
}

// The device has eight texture stages: each state of a ninth stage and
// later was refused, and logged, every time the pass was applied (a pass of
// 10,000 stages of two states logged 20,000 lines for each material every
// frame). They are left out when the effect is read, said once; the first
// eight serve.
TEST_F(EffectReaderTest, StagesPastTheDevicesAreLeftOutOnRead)
{
    std::string stages;
    for (int i = 0; i < 12; ++i)
        stages += "<Stage><TextureStageState State='ColorOp' Value='Add'/><SamplerState State='AddressU' "
                  "Value='Clamp'/><Texture Value='Variable:T"
            + std::to_string(i) + "'/></Stage>";
    std::vector<std::string> messages;
    Effect effect = Read(OnePass(stages), &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].find("Error: a pass has more than 8 stages"), 0u) << messages[0];
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    const Pass& pass = effect.GetTechnique(0).GetPass(0);
    EXPECT_EQ(pass.GetTextureStageStates().size(), 8u);
    EXPECT_EQ(pass.GetSamplerStates().size(), 8u);
    EXPECT_EQ(pass.GetTextures().size(), 8u);
    EXPECT_TRUE(effect.GetTechnique(0).IsVariableUsed("T7"));
    EXPECT_FALSE(effect.GetTechnique(0).IsVariableUsed("T8"));
    const size_t logged = LogMessagesLogged();
    for (int frame = 0; frame < 10; ++frame)
        effect.GetTechnique(0).ApplyPass(0);
    EXPECT_EQ(LogMessagesLogged(), logged);
}

std::string Repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// A technique of more than 128 KiB is refused, but the reader used to build
// all of it first: 262,000 empty passes (a 1.8 MB document, or a meta effect
// of 135 bytes that prints them) took 170 MB and two seconds. It stops once
// the technique can no longer fit: a wrong record after that point is never
// read, so never told.
TEST_F(EffectReaderTest, TechniquesAreReadNoFurtherThanTheyCanFit)
{
    const std::string bogus = "<RenderState State='Bogus' Value='1'/>";
    std::string variables = "<Pass>";
    for (int i = 0; i < 2000; ++i)
        variables += "<RenderState State='FogEnable' Value='Variable:V" + std::to_string(i) + "'/>";
    const struct {
        const char* name;
        std::string technique;
    } rows[] = {
        { "EmptyPasses", Repeated("<Pass/>", 600) + "<Pass>" + bogus + "</Pass>" },
        { "FixedStatesOfOnePass",
            "<Pass>" + Repeated("<RenderState State='ZEnable' Value='True'/>", 6000) + bogus + "</Pass>" },
        { "TextureStageStatesOfOneStage",
            "<Pass><Stage>" + Repeated("<TextureStageState State='ColorOp' Value='Add'/>", 6000)
                + "<TextureStageState State='Bogus' Value='1'/></Stage></Pass>" },
        { "VariablesOfADisabledPass", variables + "<Disabled/></Pass><Pass>" + bogus + "</Pass>" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> messages;
        const Effect effect = Read("<Effect><Name>Big</Name><Technique><Name>T</Name>" + row.technique
                + "</Technique><Technique><Name>Small</Name><Pass/></Technique></Effect>",
            &messages);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.size(), 1u) << "told before the refusal: " << messages[0];
        EXPECT_EQ(messages[0].find("Error: technique \"T\" (line 1) would make the effect's techniques hold more "
                                   "than 131072 bytes"),
            0u)
            << messages[0];
        ASSERT_EQ(effect.GetTechniqueCount(), 1) << "the next technique is read";
        EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "Small");
    }
}

// Stopping early refuses nothing that fits: the most empty passes a
// technique may hold are read, one more is refused; a disabled pass of more
// records than would fit takes no room, nor does a disabled technique.
TEST_F(EffectReaderTest, TechniquesThatFitAreAllRead)
{
    Technique measured;
    measured.SetEffectName("Fit");
    int most = 0;
    for (;; ++most) {
        measured.AddPass(Pass());
        if (measured.CopyBytes() > EffectFileParser::MaxTechniqueBytes)
            break;
    }
    ASSERT_GT(most, 100);
    const std::string wide = "<Pass>" + Repeated("<RenderState State='ZEnable' Value='True'/>", 6000) + "<Disabled/>"
        + "<RenderState State='Bogus' Value='1'/></Pass>";
    const struct {
        const char* name;
        std::string techniques;
        int passes; // of the first technique kept; -1: none kept
    } rows[] = {
        { "AsManyPassesAsFit", "<Technique>" + Repeated("<Pass/>", most) + "</Technique>", most },
        { "OnePassMore", "<Technique>" + Repeated("<Pass/>", most + 1) + "</Technique>", -1 },
        { "WideDisabledPass", "<Technique>" + wide + "<Pass/></Technique>", 1 },
        { "WideDisabledTechnique",
            "<Technique>" + wide + "<Disabled/></Technique><Technique><Pass/><Pass/></Technique>", 2 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> messages;
        const Effect effect = Read("<Effect><Name>Fit</Name>" + row.techniques + "</Effect>", &messages);
        if (row.passes < 0) {
            EXPECT_EQ(effect.GetTechniqueCount(), 0);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find("would make the effect's techniques hold more than"), std::string::npos)
                << messages[0];
            continue;
        }
        EXPECT_EQ(messages, std::vector<std::string>());
        ASSERT_EQ(effect.GetTechniqueCount(), 1);
        EXPECT_EQ(effect.GetTechnique(0).GetPassCount(), row.passes);
    }
}

// A constant record takes a few bytes of the technique's bound but sends its
// whole array each time the pass is applied: a technique of 16 passes of 243
// arrays of 256 registers copied 1.5 ms of constants for every mesh drawn
// with eight lights. A pass may send about both register files once; records
// of one name share their variable, so an array sized by a later record is
// counted at that size for every record of the name.
TEST_F(EffectReaderTest, PassesSendAtMostTheirBoundOfConstantRegisters)
{
    const auto constant = [](const char* kind, const char* type, int size, const char* name) {
        return std::string("<") + kind + " Type='" + type + "' Register='0' ArraySize='" + std::to_string(size)
            + "' Value='Variable:" + name + "'/>";
    };
    const std::string wholeFiles = constant("VertexShaderConstant", "Float4Array", 256, "A")
        + constant("PixelShaderConstant", "Float4Array", 224, "B")
        + constant("VertexShaderConstant", "MatrixArray", 8, "C");
    const struct {
        const char* name;
        std::string pass;
        size_t registers; // 0: kept
    } rows[] = {
        { "BothRegisterFilesOnce", wholeFiles, 0 },
        { "OneRegisterMore", wholeFiles + constant("PixelShaderConstant", "Float4", 1, "D"), 513 },
        { "ArraysRepeated", Repeated(constant("VertexShaderConstant", "Float4Array", 256, "A"), 3), 768 },
        { "MatrixArrays", Repeated(constant("VertexShaderConstant", "MatrixArray", 64, "M"), 3), 768 },
        { "ArraySizedByALaterRecord",
            Repeated(constant("VertexShaderConstant", "Float4Array", 1, "A"), 2)
                + constant("VertexShaderConstant", "Float4Array", 256, "A"),
            768 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> messages;
        const Effect effect = Read("<Effect><Name>Sends</Name><Technique><Name>T</Name><Pass/><Pass>" + row.pass
                + "</Pass></Technique><Technique><Name>Small</Name><Pass/></Technique></Effect>",
            &messages);
        if (row.registers == 0) {
            EXPECT_EQ(messages, std::vector<std::string>());
            ASSERT_EQ(effect.GetTechniqueCount(), 2);
            EXPECT_EQ(effect.GetTechnique(0).GetPass(1).SentConstantRegisters(), 512u);
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
            "Error: pass 1 of technique \"T\" (line 1) sends " + std::to_string(row.registers)
                + " shader constant registers each time it is drawn, more than 512: the technique is left out.");
        ASSERT_EQ(effect.GetTechniqueCount(), 1) << "the next technique is read";
        EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "Small");
    }
}

// A state record takes some 24 bytes of the technique's bound but is a call
// each time the pass is applied: a pass of 5,000 textures set in turn took
// six times the draw of a quad on the OpenGL device, for every light of a
// mesh. A pass may set about every state it can name once; a record of any
// kind counts.
TEST_F(EffectReaderTest, PassesSetAtMostTheirBoundOfStates)
{
    const std::string render = "<RenderState State='ZEnable' Value='Variable:A'/>";
    const std::string transform = "<Transform State='View' Value='Variable:M'/>";
    const auto stage = [](const std::string& records) { return "<Stage>" + records + "</Stage>"; };
    const std::string stageState = "<TextureStageState State='ColorOp' Value='Variable:Op'/>";
    const std::string sampler = "<SamplerState State='MagFilter' Value='Variable:Filter'/>";
    const std::string texture = "<Texture Value='Variable:T'/>";
    // 512 records of every kind.
    const std::string atTheBound = Repeated(render, 300) + Repeated(transform, 4)
        + stage(Repeated(stageState, 100) + Repeated(sampler, 100) + Repeated(texture, 8));
    const struct {
        const char* name;
        std::string pass;
        size_t states; // 0: kept
    } rows[] = {
        { "EveryKindAtTheBound", atTheBound, 0 },
        { "OneRenderStateMore", atTheBound + render, 513 },
        { "OneTextureMore", atTheBound + stage(texture), 513 },
        { "TexturesInTurn", stage(Repeated(texture, 600)), 600 },
        { "TransformsInTurn", Repeated(transform, 600), 600 },
        { "StageStatesOverStages", Repeated(stage(Repeated(stageState, 75)), 8), 600 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> messages;
        const Effect effect = Read("<Effect><Name>Sets</Name><Technique><Name>T</Name><Pass/><Pass>" + row.pass
                + "</Pass></Technique><Technique><Name>Small</Name><Pass/></Technique></Effect>",
            &messages);
        if (row.states == 0) {
            EXPECT_EQ(messages, std::vector<std::string>());
            ASSERT_EQ(effect.GetTechniqueCount(), 2);
            EXPECT_EQ(effect.GetTechnique(0).GetPass(1).StateRecords(), 512u);
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
            "Error: pass 1 of technique \"T\" (line 1) sets " + std::to_string(row.states)
                + " states each time it is drawn, more than 512: the technique is left out.");
        ASSERT_EQ(effect.GetTechniqueCount(), 1) << "the next technique is read";
        EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "Small");
    }
}

TEST(VariableReferenceTest, PrefixWithoutCase)
{
    struct Case {
        const char* value;
        bool reference;
        const char* name;
    };
    const Case cases[] = { { "Variable:Diffuse", true, "Diffuse" }, { "variable:Diffuse", true, "Diffuse" },
        { "VARIABLE:diffuse", true, "diffuse" }, { "Variable:", true, "" }, { "Var:Diffuse", false, "" },
        { "Diffuse", false, "" }, { "Variable", false, "" } };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(ParseVariableReference(c.value, name), c.reference) << c.value;
        EXPECT_EQ(name, c.name) << c.value;
    }
}

// ---- shader constants ----

struct ConstantRow {
    bool vertex;
    unsigned reg;
    ShaderConstantType type;
    int arraySize;
};

TEST_F(EffectReaderTest, ConstantsGetRegistersInDocumentOrder)
{
    Effect effect = Read(OnePass(R"~(
        <Stage><Texture Value="Variable:Diffuse"/></Stage>
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProj"/>
        <VertexShaderConstant Type="Float4" Value="Variable:Eye"/>
        <VertexShaderConstant Type="Float4" Register="10" Value="(0.5, 0.5, 0.5, 0.25)"/>
        <VertexShaderConstant Type="MatrixArray4x3" ArraySize="20" Value="Variable:Bones"/>
        <VertexShaderConstant Type="float4" Value="Variable:After"/>
        <VertexShaderConstant Type="matrixarray" Register="0x10" ArraySize="8" Value="Variable:Palette"/>
        <VertexShaderConstant Type="Float4" Register="010" Value="Variable:Octal" Params="Light" ParamW="LightRange"/>
        <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>
        <PixelShaderConstant Type="Matrix" Value="(1, 2, 3, 4"/>)~"));
    Technique& technique = effect.GetTechnique(0);
    const Pass& pass = technique.GetPass(0);
    const ConstantRow expected[] = {
        { true, 0, ShaderConstantType::Matrix, 1 },
        { true, 4, ShaderConstantType::Float4, 1 },
        { true, 10, ShaderConstantType::Float4, 0 },
        { true, 11, ShaderConstantType::MatrixArray4x3, 60 },
        { true, 71, ShaderConstantType::Float4, 1 },
        { true, 16, ShaderConstantType::MatrixArray, 8 },
        { true, 8, ShaderConstantType::Float4, 1 },
        { false, 0, ShaderConstantType::Float4, 1 },
        { false, 1, ShaderConstantType::Matrix, 0 },
    };
    size_t v = 0, p = 0;
    for (const ConstantRow& row : expected) {
        const ShaderConstantBinding& b
            = row.vertex ? pass.GetVertexShaderConstants().at(v++) : pass.GetPixelShaderConstants().at(p++);
        EXPECT_EQ(b.reg, row.reg);
        EXPECT_EQ(b.type, row.type);
        EXPECT_EQ(b.arraySize, row.arraySize);
    }
    EXPECT_EQ(v, pass.GetVertexShaderConstants().size());
    EXPECT_EQ(p, pass.GetPixelShaderConstants().size());

    const EffectVariablePtr bones = technique.GetVariable("Bones");
    EXPECT_EQ(bones->GetType(), TVVectorArray);
    EXPECT_EQ(bones->GetMaxArraySize(), 60u);
    EXPECT_EQ(technique.GetVariable("Palette")->GetType(), TVMatrixArray);
    EXPECT_EQ(technique.GetVariable("Eye")->GetType(), TVUndefined);
    const EffectVariablePtr literal = pass.GetVertexShaderConstants()[2].value;
    EXPECT_EQ(literal->GetName(), "LocalVertexShaderConstant");
    EXPECT_EQ(literal->GetType(), TVVector);
    EXPECT_EQ(literal->GetVector()->w, 0.25f);
    EXPECT_EQ(pass.GetPixelShaderConstants()[1].value->GetVector()->w, 4.0f);

    const VariableEntry& octal = technique.GetVariables().at("Octal");
    EXPECT_EQ(octal.componentNames[0], "Light");
    EXPECT_EQ(octal.componentNames[2], "Light");
    EXPECT_EQ(octal.componentNames[3], "LightRange");
}

TEST_F(EffectReaderTest, GeneratedDeclarations)
{
    EffectFileParser parser;
    Effect effect;
    const std::string text = OnePass(R"~(
        <Stage><Texture Value="Variable:Diffuse"/></Stage>
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProj"/>
        <VertexShaderConstant Type="Float4" Value="Variable:Eye"/>
        <VertexShaderConstant Type="Float4" Register="10" Value="(0.5, 0.5, 0.5, 0.25)"/>
        <VertexShaderConstant Type="MatrixArray4x3" ArraySize="20" Value="Variable:Bones"/>
        <VertexShaderConstant Type="MatrixArray4x3" ArraySize="1" Value="Variable:One"/>
        <VertexShaderConstant Type="matrixarray" ArraySize="8" Value="Variable:Palette"/>
        <VertexShaderConstant Type="Float4Array" ArraySize="1" Value="Variable:Single"/>
        <VertexShaderConstant Type="Float4Array" ArraySize="1" Value="Variable:None"/>
        <VertexShaderConstant Type="MatrixArray" ArraySize="64" Value="Variable:Full"/>
        <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>)~");
    parser.ReadText(text.c_str(), text.size(), &effect);
    EXPECT_EQ(parser.BuildVertexShaderSource("CODE"),
        "float4x4 WorldViewProj : register(c0);\n"
        "float4 Eye : register(c4);\n"
        "float4x3 Bones[20] : register(c11);\n"
        "float4x3 One : register(c71);\n"
        "float4x4 Palette[8] : register(c74);\n"
        "float4 Single : register(c106);\n"
        "float4 None : register(c107);\n"
        "float4x4 Full[64] : register(c108);\n"
        "CODE");
    EXPECT_EQ(parser.BuildPixelShaderSource("CODE"),
        "sampler Diffuse : register(s0);\n\nfloat4 Tint : register(c0);\n\nCODE");

    EffectFileParser bare;
    const std::string empty = OnePass("");
    bare.ReadText(empty.c_str(), empty.size(), &effect);
    EXPECT_EQ(bare.BuildPixelShaderSource("main"), "\n\nmain");
}

// ---- vertex declarations and shaders ----

TEST_F(EffectReaderTest, DeclarationsInDocumentOrder)
{
    EffectFileParser parser;
    Effect effect;
    const std::string text = OnePass(R"~(<VertexShader><Declaration>
        <Stream>
          <Register Number="0" Type="Float3" Semantics="Position"/>
          <Register Number="7" Type="Float3" Semantics="Normal"/>
          <Register Number="1" Type="float2" Semantics="Texcoord"/>
          <Register Number="2" Type="Color" Semantics="Fog"/>
        </Stream>
        <Stream><Register Number="3" Type="Float2" Semantics="TexCoord"/></Stream>
        </Declaration></VertexShader>)~");
    parser.ReadText(text.c_str(), text.size(), &effect);
    const std::vector<D3DVERTEXELEMENT9>& e = parser.GetVertexElements();
    ASSERT_EQ(e.size(), 5u);
    struct Row {
        WORD stream, offset;
        BYTE type, usage, index;
    };
    const Row rows[] = { { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0 }, { 0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0 },
        { 1, 0, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1 } };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].Stream, rows[i].stream) << i;
        EXPECT_EQ(e[i].Offset, rows[i].offset) << i;
        EXPECT_EQ(e[i].Type, rows[i].type) << i;
        EXPECT_EQ(e[i].Usage, rows[i].usage) << i;
        EXPECT_EQ(e[i].UsageIndex, rows[i].index) << i;
    }
    EXPECT_EQ(e[4].Stream, 0xFF);
    EXPECT_EQ(e[4].Type, D3DDECLTYPE_UNUSED);
    ASSERT_EQ(parser.GetMessages().size(), 1u);
}

const char kAssemblyVs[] = "vs_1_1\ndcl_position v0\ndcl_texcoord v1\nm4x4 oPos, v0, c0\nmov oT0, v1\n";
const char kAssemblyPs[] = "ps_1_1\ntex t0\nmov r0, t0\n";

std::string ShaderPass(const std::string& extra = std::string())
{
    return std::string(R"~(<VertexShader Name="A"><Declaration><Stream>
          <Register Number="0" Type="Float3" Semantics="Position"/>
          <Register Number="1" Type="Float2" Semantics="TexCoord"/>
          <Register Number="2" Type="Float3" Semantics="TANGENT"/>
        </Stream></Declaration><Code><![CDATA[)~")
        + kAssemblyVs + R"~(]]></Code></VertexShader>
        <PixelShader Name="P"><Code>)~"
        + kAssemblyPs + "</Code></PixelShader>" + extra;
}

TEST_F(EffectReaderTest, ShadersAndLinks)
{
    std::vector<std::string> messages;
    Effect effect = Read("<Effect><Name>Fx</Name><Technique><Pass>" + ShaderPass()
            + "</Pass><Pass><VertexShader Link=\"A\"/><PixelShader Link=\"P\"/></Pass></Technique></Effect>",
        &messages);
    EXPECT_TRUE(messages.empty()) << messages[0];
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    Technique& technique = effect.GetTechnique(0);
    ASSERT_EQ(technique.GetPassCount(), 2);
    const Pass& first = technique.GetPass(0);
    const Pass& linked = technique.GetPass(1);
    ASSERT_EQ(first.GetVertexShaders().size(), 1u);
    ASSERT_EQ(linked.GetVertexShaders().size(), 1u);
    EXPECT_EQ(linked.GetVertexShaders()[0].shader.Get(), first.GetVertexShaders()[0].shader.Get());
    EXPECT_EQ(linked.GetVertexShaders()[0].declaration.Get(), first.GetVertexShaders()[0].declaration.Get());
    EXPECT_EQ(linked.GetPixelShaders()[0].shader.Get(), first.GetPixelShaders()[0].shader.Get());
    EXPECT_EQ(calls->Count("CreateVertexShader"), 1u);
    EXPECT_EQ(calls->Count("CreatePixelShader"), 1u);
    // TANGENT in capitals declares a tangent but marks the Position input.
    EXPECT_TRUE(linked.UsesInput(VertexInput::TexCoord));
    EXPECT_FALSE(technique.UsesTangents());

    // The reader keeps no reference of its own: the passes hold them all.
    IDirect3DVertexShader9* shader = first.GetVertexShaders()[0].shader.Get();
    shader->AddRef();
    EXPECT_EQ(shader->Release(), 2u);
}

// A link to a named vertex shader marks the inputs its declaration named
// in the linking pass; it compared every semantic of the declaration again
// for each link, so 16,000 registers linked 16,000 times (a 1.1 MB
// document) took 5.8 s. The named shader keeps the inputs themselves.
TEST_F(EffectReaderTest, LinksToAShaderOfAWideDeclarationMarkItsInputs)
{
    std::string declaration = "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Tangent\"/>";
    for (int i = 0; i < 16000; ++i)
        declaration += "<Register Number=\"0\" Type=\"b\" Semantics=\"Normal\"/>";
    std::string links;
    for (int i = 0; i < 16000; ++i)
        links += "<VertexShader Link=\"A\"/>";
    std::vector<std::string> messages;
    Effect effect = Read("<Effect><Name>Fx</Name><Technique><Pass><VertexShader Name=\"A\"><Declaration><Stream>"
            + declaration + "</Stream></Declaration><Code>vs_1_1\nmov oPos, c0\n</Code></VertexShader></Pass>"
            + "</Technique><Technique><Pass/><Pass><VertexShader Link=\"A\"/></Pass></Technique>"
            + "<Technique><Pass>" + links + "</Pass></Technique></Effect>",
        &messages);
    EXPECT_EQ(messages.size(), EffectFileParser::MaxMessages + 1) << "a message for each register of no type";
    // The named shader's technique and the one linking it once; the third
    // holds more than a technique may.
    ASSERT_EQ(effect.GetTechniqueCount(), 2);
    const Pass& linked = effect.GetTechnique(1).GetPass(1);
    ASSERT_EQ(linked.GetVertexShaders().size(), 1u);
    EXPECT_TRUE(linked.UsesInput(VertexInput::Tangent));
    EXPECT_TRUE(linked.UsesInput(VertexInput::Normal));
    EXPECT_FALSE(linked.UsesInput(VertexInput::TexCoord));
    EXPECT_FALSE(effect.GetTechnique(1).GetPass(0).UsesInput(VertexInput::Tangent));
    EXPECT_EQ(calls->Count("CreateVertexShader"), 1u);
}

TEST_F(EffectReaderTest, SelectorsPickShadersByVariable)
{
    std::string pixelShaders;
    for (int value = 3; value <= 10; ++value)
        pixelShaders += "<PixelShader><Match Value=\"Variable:SpecularPow\" Equal=\"" + std::to_string(value)
            + "\" Default=\"3\"/><Code>ps_1_1\ndef c0, " + std::to_string(value) + ", 0, 0, 0\nmov r0, c0\n</Code>"
            + "<Match Value=\"Variable:Ignored\" Equal=\"1\"/></PixelShader>";
    std::vector<std::string> messages;
    Effect effect = Read(OnePass(pixelShaders), &messages);
    EXPECT_TRUE(messages.empty());
    Technique& technique = effect.GetTechnique(0);
    const Pass& pass = technique.GetPass(0);
    ASSERT_EQ(pass.GetPixelShaders().size(), 8u);
    const EffectVariablePtr selector = technique.GetVariable("SpecularPow");
    EXPECT_EQ(selector->GetType(), TVDWORD);
    EXPECT_EQ(*selector->GetDWORD(), 3u);
    EXPECT_FALSE(technique.IsVariableUsed("Ignored"));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pass.GetPixelShaders()[i].selectorValue, DWORD(i + 3));
        EXPECT_EQ(pass.GetPixelShaders()[i].selector, selector);
    }
    technique.SetDWORD("SpecularPow", 5);
    technique.ApplyPass(0);
    EXPECT_EQ(calls->Last("SetPixelShader")->Arg(0), uint64_t(uintptr_t(pass.GetPixelShaders()[2].shader.Get())));
}

TEST_F(EffectReaderTest, HlslGetsItsDeclarations)
{
    const std::string pass = R"~(<Stage><Texture Value="Variable:Diffuse"/></Stage>
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
        <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>
        <VertexShader><Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/>
        <Register Number="1" Type="Float2" Semantics="TexCoord"/></Stream></Declaration>
        <Code Type="HLSL"><![CDATA[
struct VO { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VO main(float4 p : POSITION, float2 t : TEXCOORD0)
{
    VO o;
    o.pos = mul(p, WorldViewProjectionMatrix);
    o.uv = t;
    return o;
}
]]></Code></VertexShader>
        <PixelShader><Code Type="hlsl" Profile="ps_2_0" Entry="Shade"><![CDATA[
float4 Shade(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(Diffuse, uv) * Tint;
}
]]></Code></PixelShader>)~";
    std::vector<std::string> messages;
    Effect effect = Read(OnePass(pass), &messages);
    ASSERT_TRUE(messages.empty()) << messages[0];
    const Pass& built = effect.GetTechnique(0).GetPass(0);
    EXPECT_EQ(built.GetVertexShaders().size(), 1u);
    EXPECT_EQ(built.GetPixelShaders().size(), 1u);
}

TEST_F(EffectReaderTest, CompilerMessagesPointAtTheSource)
{
    std::vector<std::string> messages;
    Read(OnePass(R"~(<VertexShader><Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/>
        </Stream></Declaration><Code Type="hlsl"><![CDATA[float4 main(float4 p : POSITION) : POSITION
{
    return p * Missing;
}
]]></Code></VertexShader>)~"),
        &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error in vertex shader: ", 0), 0u);
    EXPECT_NE(messages[0].find("^\n"), std::string::npos) << messages[0];

    EXPECT_EQ(FormatCompilerMessages("a\nb\r\nthird line\n", "memory(3,4): error X3004: undeclared\r\nno position"),
        "memory(3,4): error X3004: undeclared\nthird line\n    ^\n");
    EXPECT_EQ(FormatCompilerMessages("a\n", "x(0,2): e\nx(9,0): f"), "x(0,2): e\n\n  ^\nx(9,0): f\n\n^\n");
    EXPECT_EQ(FormatCompilerMessages("a", "no numbers here"), "");
}

// The messages of a failed build show the lines they name: a source of 3
// MiB of line breaks was split into 3 million lines for that (168 MB at its
// peak), and a line of megabytes was copied whole for every message about
// it. Only the lines named are copied, each up to its first 8 KiB.
TEST_F(EffectReaderTest, CompilerMessagesOfALargeSourceTakeLittleMemory)
{
    const std::string longLine = "float4 " + std::string(size_t(3) << 20, 'x');
    struct Case {
        const char* name;
        std::string source;
        std::string messages;
        std::string expected;
    } const cases[] = {
        { "many lines", std::string(size_t(3) << 20, '\n') + "bogus\n",
            "memory(3145729,1): error X5001: unknown instruction 'bogus'", "bogus\n ^\n" },
        { "one long line", longLine + "\r\n",
            "memory(1,8): error X3000: a\nmemory(1,9000): error X3000: b\r\nmemory(1,9): error X3000: c",
            longLine.substr(0, 8192) + "\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PeakMegabytesSinceLastCall();
        const long before = testsupport::PeakMegabytesSinceLastCall();
        const std::string result = FormatCompilerMessages(c.source, c.messages);
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall() - before, 24);
        EXPECT_LT(result.size(), 4 * 8192u + 4096u);
        EXPECT_NE(result.find(c.expected), std::string::npos) << result.substr(0, 300);
    }
}

// A source that keeps the HLSL compiler busy to its limit takes it two
// seconds or more (the first of a program eighteen), and a document of 32
// of them held the reader 82 s. Once a document's builds have taken their
// bound, its further shaders are left out, said once naming the effect.
// The bound is lowered here to below any build's time, so the first shader
// is built and every later one left out.
TEST_F(EffectReaderTest, ShaderBuildsOfADocumentStopAtTheirTimeBound)
{
    struct RestoreBound {
        ~RestoreBound()
        {
            EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(
                EffectFileParser::MaxShaderBuildSecondsPerDocument);
        }
    } restore;
    EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(1e-9);
    std::string pass;
    for (int i = 0; i < 3; ++i)
        pass += "<VertexShader><Code>vs_1_1\nmov oPos, c" + std::to_string(i) + "\n</Code></VertexShader>"
            + "<PixelShader><Code>ps_1_1\nmov r0, c" + std::to_string(i) + "\n</Code></PixelShader>";
    std::vector<std::string> messages;
    Effect effect = Read(OnePass(pass, "Slow"), &messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Effect Slow: its shader builds have taken ", 0), 0u) << messages[0];
    const Pass& built = effect.GetTechnique(0).GetPass(0);
    EXPECT_EQ(built.GetVertexShaders().size(), 1u);
    EXPECT_EQ(built.GetPixelShaders().size(), 0u);

    // The next document has its own time.
    Effect next = Read(OnePass(pass, "Next"), &messages);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(next.GetTechnique(0).GetPass(0).GetVertexShaders().size(), 1u);
}

// An HLSL shader's source begins with a line for every constant of its
// pass, and was made for every shader element, also those past the
// document's bounds or read with building off: 8,000 constants and 8,000
// shader elements (a 919 KB document) took 14.8 s. The source is made only
// for a shader that is built.
TEST_F(EffectReaderTest, OnlyShadersThatAreBuiltGetTheirSource)
{
    struct RestoreBuilding {
        ~RestoreBuilding()
        {
            EffectFileParser::SetShaderBuildingEnabled(true);
            EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(
                EffectFileParser::MaxShaderBuildSecondsPerDocument);
        }
    } restore;
    // As many constants as a technique that fits may name.
    constexpr size_t kConstants = 50;
    std::string pass;
    for (size_t i = 0; i < kConstants; ++i)
        pass += "<VertexShaderConstant Type=\"Float4\" Value=\"Variable:a" + std::to_string(i) + "\"/>"
            + "<PixelShaderConstant Type=\"Float4\" Value=\"Variable:b" + std::to_string(i) + "\"/>";
    for (int i = 0; i < 1000; ++i)
        pass += "<VertexShader><Code Type=\"hlsl\">x</Code></VertexShader>"
                "<PixelShader><Code Type=\"hlsl\">x</Code></PixelShader>";
    const std::string document = OnePass(pass);
    // A source holds a line of some 30 bytes for each constant of its kind.
    const struct {
        const char* name;
        bool building;
        size_t sourcesAtMost;
    } rows[] = { { "building off", false, 0 }, { "one build in the document's time", true, 1 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EffectFileParser::SetShaderBuildingEnabled(row.building);
        EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(1e-9);
        Effect effect;
        EffectFileParser parser;
        parser.ReadText(document.data(), document.size(), &effect);
        EXPECT_LE(parser.GetShaderSourceBytes(), row.sourcesAtMost * kConstants * 40);
        EXPECT_GE(parser.GetShaderSourceBytes(), row.sourcesAtMost * kConstants * 20);
    }
}

// A device that refuses to create shaders: the technique holding the pass
// goes, the ones around it stay.
TEST_F(EffectReaderTest, ShaderTheDeviceRefusesDropsTheTechnique)
{
    const std::string technique = "<Technique><Name>%</Name><Pass>" + ShaderPass() + "</Pass></Technique>";
    auto named = [&](const char* name) {
        std::string t = technique;
        t.replace(t.find('%'), 1, name);
        return t;
    };
    const std::string text = "<Effect><Name>Fx</Name><Technique><Name>Before</Name><Pass/></Technique>"
        + named("Broken") + "<Technique><Name>After</Name><Pass/></Technique></Effect>";
    // No device: nothing can be created.
    manager->ApplyDefaultStates(nullptr);
    std::vector<std::string> messages;
    Effect effect = Read(text, &messages);
    ASSERT_EQ(effect.GetTechniqueCount(), 2);
    EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "Before");
    EXPECT_EQ(effect.GetTechnique(1).GetTechniqueName(), "After");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Effect Fx: Failed to create vertex declaration: D3DERR_INVALIDCALL\n");
}

TEST_F(EffectReaderTest, CodeBeforeAnyDeclarationGetsAnEmptyOne)
{
    std::vector<std::string> messages;
    Effect effect
        = Read(OnePass(std::string("<VertexShader><Code>vs_1_1\nmov oPos, c0\n</Code></VertexShader>")), &messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(effect.GetTechnique(0).GetPass(0).GetVertexShaders().size(), 1u);
}

} // namespace

namespace {

// The deepest element of a parsed document, and the nodes and attributes
// below its root, walked without recursion.
size_t TreeDepth(const TiXmlNode* root, size_t* nodes = nullptr)
{
    size_t deepest = 0;
    size_t made = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> pending { { root, 0 } };
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
            ++made;
            if (const TiXmlElement* element = child->ToElement()) {
                for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
                    ++made;
                deepest = std::max(deepest, depth + 1);
            }
            pending.emplace_back(child, depth + 1);
        }
    }
    if (nodes)
        *nodes = made;
    return deepest;
}

// What the reader makes of a text, through the one way outside XML is read.
size_t ParsedDepth(const std::string& text, bool* error = nullptr, size_t* nodes = nullptr)
{
    EffectFileParser parser;
    TiXmlDocument document;
    EXPECT_TRUE(parser.ParseXml(document, text.data(), text.size(), "the text"));
    if (error)
        *error = document.Error();
    return TreeDepth(&document, nodes);
}

// Each kind of node ends where the XML reader ends it, whatever XML says:
// markup hidden in one kind of node by the nesting count is markup the reader
// goes into.
// The XML reader makes a node of some hundred bytes for every element,
// attribute, text and comment: a 4 MiB document of empty elements held
// 230 MB while it was read, one of attributes 140 MB (and a meta effect's
// every variant is read). A document of more nodes than an effect's
// techniques could keep is refused before the reader, said with the count.
// An end tag outside any element is a node of its own to the reader: 4 MiB
// of "</>" after the root went uncounted and took 1.4 s and 153 MB.
TEST_F(EffectReaderTest, DocumentsOfManyNodesAreRefusedBeforeTheReader)
{
    const struct {
        const char* piece;
        bool afterTheRoot;
    } rows[] = {
        { "<a/>", false },
        { "<a b='1' c='2' d='3' e='4'/>", false },
        { "<!---->", false },
        { "x<a/>", false },
        { "<?x?>", false },
        { "</>", true },
        { "</a>", true },
    };
    testsupport::PeakMegabytesSinceLastCall();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.piece);
        std::string document = "<Effect><Name>Many</Name><Technique><Name>T</Name><Pass/></Technique>";
        document += row.afterTheRoot ? "</Effect>" : "<Technique>";
        while (document.size() < (size_t(4) << 20) - 64)
            document += row.piece;
        if (!row.afterTheRoot)
            document += "</Technique></Effect>";
        Effect effect;
        EffectFileParser parser;
        const long base = testsupport::PeakMegabytesSinceLastCall();
        EXPECT_FALSE(parser.ReadText(document.data(), document.size(), &effect));
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall(), base + 40);
        ASSERT_EQ(parser.GetMessages().size(), 1u);
        EXPECT_NE(parser.GetMessages()[0].find("more than 262144: it is not read"), std::string::npos)
            << parser.GetMessages()[0];
        EXPECT_EQ(effect.GetTechniqueCount(), 0);
    }
    // At the bound the document is read.
    std::string document = "<Effect><Name>Many</Name><Technique><Name>T</Name><Pass/></Technique>";
    size_t nodes = 7;
    for (; nodes + 1 < EffectFileParser::MaxNodes; nodes += 2)
        document += "<a b='1'/>";
    document += "</Effect>";
    size_t measured = 0;
    EffectFileParser::MeasureNestingDepth(document.data(), document.size(), nullptr, &measured);
    EXPECT_EQ(measured, nodes);
    Effect effect;
    EffectFileParser parser;
    EXPECT_TRUE(parser.ReadText(document.data(), document.size(), &effect));
    EXPECT_EQ(effect.GetTechniqueCount(), 1);
}

TEST(XmlNestingTest, CountsEachKindOfNodeAsTheReaderEndsIt)
{
    const struct {
        const char* name;
        std::string text;
        size_t depth;
    } rows[] = {
        { "Elements", "<a><b><c/></b><b>t</b></a>", 3 },
        { "InstructionEndsAtItsFirstBracket", "<a><?x ><b><c>?></c></b></a>", 3 },
        { "DeclarationEndsAtItsFirstBracket", "<?xml ><a><b>?></b></a>", 2 },
        { "DeclarationInsideAnElement", "<a><?XmL standalone='x' ><b><c>?></c></b></a>", 3 },
        { "DeclarationQuotesItsVersion", "<?xml version='<a>' ?><b/>", 1 },
        { "DeclarationQuotesOnlyItsOwnAttributes", "<?xml other='x><a><b>'?></b></a>", 2 },
        { "DoctypeEndsAtItsFirstBracket", "<a><!DOCTYPE d [<!ELEMENT b ANY>]><b><c/></b></a>", 3 },
        { "UnknownMarkupEndsAtItsFirstBracket", "<a><!x <b>><c/></a>", 2 },
        { "LessThanBeforeABlank", "<a>< b><c/></a>", 2 },
        { "Comment", "<a><!-- <b><c><d> --><e/></a>", 2 },
        { "CommentOpeningIsNotItsEnd", "<a><!--><b>--><c/></a>", 2 },
        { "ReferenceHidesMarkup", "<a>&#<b><c>#1;<d/></a>", 2 },
        { "ReferenceHidesAQuote", "<a x=\"&#x\"><b><c>x;\"><d/></a>", 2 },
        { "Cdata", "<a><![CDATA[<b><c>]]><d/></a>", 2 },
        { "QuotedAttributes", "<a x='>' y=\"<b>\"><c/></a>", 2 },
        { "UnquotedAttributeEndsAtSlash", "<a x=1/><b><c/></b>", 2 },
        { "HighBytesStartNames", "<\xC3\xA9><\x7F/></\xC3\xA9>", 2 },
        { "ByteOrderMark", "\xEF\xBB\xBF<a><b/></a>", 2 },
        { "NulEndsTheText", std::string("<a><b>\0<c><d><e>", 16), 2 },
        { "TextAtTheTopStopsTheReader", "x<a><b/></a>", 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EffectFileParser::MeasureNestingDepth(row.text.data(), row.text.size()), row.depth);
        EXPECT_EQ(ParsedDepth(row.text), row.depth);
    }
}

// Random markup built from the pieces where the reader and XML disagree: the
// count never falls below the depth the reader builds, and meets it exactly
// when the reader reads the text without an error; nor does the count of
// nodes fall below the nodes and attributes it builds.
TEST(XmlNestingTest, NeverCountsLessThanTheReaderBuilds)
{
    const char* const pieces[] = { "<a>", "</a>", "<b/>", "<?x ", "<?xml ", "<?XML version=", "?>", ">", "<!--", "-->",
        "<![CDATA[", "]]>", "<!DOCTYPE ", "<!", "\"", "'", " ", "\t", "=", "a", "version",
        "encoding=", " standalone = '", "&#", "&#x4;", "&amp;", ";", "/", "/>", "<", "< ", "<_", "\x7F", "\xC3\xA9",
        "\xEF\xBB\xBF", "x='", "y=\"", "</b>", "<a x=1>", "x;", "#1;" };
    std::mt19937 random(47);
    size_t agreed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = 1 + int(random() % 40);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % std::size(pieces)];
        bool error = false;
        size_t parsedNodes = 0;
        const size_t parsed = ParsedDepth(text, &error, &parsedNodes);
        size_t measuredNodes = 0;
        const size_t measured
            = EffectFileParser::MeasureNestingDepth(text.data(), text.size(), nullptr, &measuredNodes);
        ASSERT_GE(measured, parsed) << text;
        ASSERT_GE(measuredNodes, parsedNodes) << text;
        if (!error) {
            ASSERT_EQ(measured, parsed) << text;
            agreed += parsed > 0;
        }
    }
    EXPECT_GT(agreed, 100u);
}

} // namespace

// A technique keeps its variables by name, and the names come from the
// effect file: in a table hashed by the standard string hash, whose seed is
// fixed, 60,000 names of one hash in one pass's states (a 3.9 MB effect) put
// every name in one bucket and held the reader 119 s (0.3 s for as many
// names of different hashes). The technique is still refused for its size.
TEST_F(RecordingDeviceTest, VariableNamesOfOneHashAreReadAsFastAsAnyOthers)
{
    // Names of 16 bytes, none of them a space, quote, ampersand or angle bracket.
    const std::vector<std::string> names = testsupport::NamesOfOneHash(60000, 1, [](unsigned char c) {
        return c > 0x20 && c != 0x7f && c != '"' && c != '&' && c != '\'' && c != '<' && c != '>';
    });
    const size_t hash = std::hash<std::string>()(names.front());
    ASSERT_TRUE(std::all_of(names.begin(), names.end(),
        [&](const std::string& name) { return std::hash<std::string>()(name) == hash; }));
    std::string pass;
    for (const std::string& name : names)
        pass += "<RenderState State=\"FOGENABLE\" Value=\"Variable:" + name + "\"/>";
    std::vector<std::string> messages;
    const Effect effect = Read(OnePass(pass), &messages);
    EXPECT_EQ(effect.GetTechniqueCount(), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("would make the effect's techniques hold more than"), std::string::npos)
        << messages[0];
    // A technique keeps each of them, found by its own name.
    Technique technique;
    for (const std::string& name : names)
        technique.AddVariable(name, 0);
    ASSERT_EQ(technique.GetVariables().size(), names.size());
    for (size_t i = 0; i < names.size(); i += 997)
        EXPECT_EQ(technique.GetVariable(names[i])->GetName(), names[i]);
}

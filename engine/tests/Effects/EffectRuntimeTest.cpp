// Effect variables, passes and techniques: the kind rules of variables, what
// Pass::Apply sends to the recording device, and the value semantics of
// copied passes and techniques.
#include "EffectTestSupport.h"

#include <d3dx9shader.h>

#include <algorithm>
#include <regex>
#include <set>

namespace {

using platform::d3d9::RecordedCall;

// ---- effect variables ----

TEST(EffectVariableTest, FirstValueDecidesTheKind)
{
    // The first value fixes the kind at TVDWORD, so the three setters after it must leave no
    // trace. Each passes something that differs from the default expected below: x is 1 against 0,
    // _11 is 2 against the identity's 1, and the texture pointer is non-null against null.
    EffectVariable v("Var", "Fx");
    v.SetDWORD(7);
    v.SetVector(1, 2, 3, 4);
    v.SetMatrix(D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2));
    // The address is made up and no object lives there. This works as long as a variable of
    // another kind turns the pointer away without touching what it points to.
    v.SetTexture(reinterpret_cast<IDirect3DBaseTexture9*>(0x10));
    EXPECT_EQ(v.GetType(), TVDWORD);
    EXPECT_EQ(*v.GetDWORD(), 7u);
    EXPECT_EQ(v.GetVector()->x, 0.0f);
    EXPECT_EQ(v.GetMatrix()->_11, 1.0f);
    EXPECT_EQ(*v.GetTexture(), nullptr);
    // A second value of the same kind still gets through: the kind is fixed, the value is not.
    v.SetDWORD(9);
    EXPECT_EQ(*v.GetDWORD(), 9u);
}

// One row of the dump test: set fills a fresh variable, and expected must occur somewhere in the
// text that DumpValue logs.
struct DumpCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(EffectVariable&);
    const char* expected;
};

// The array has static storage because a variable keeps the caller's pointer. DumpValue reads
// these vectors after the setter has returned, so a local array inside the lambda would be gone by
// then.
const D3DXVECTOR4 kTwoVectors[2] = { { 1, 2, 3, 4 }, { 5, 6, 7, 8 } };

// The NegativeDword row pins the signed output: 0xFFFFFFFF is written as -1. The Matrix row hands
// the variable its own default back, which changes the kind from undefined to matrix and so makes
// the identity appear in the dump.
const DumpCase kDumpCases[] = {
    { "Undefined", [](EffectVariable&) {}, "TVUndefined:?;" },
    { "Dword", [](EffectVariable& v) { v.SetDWORD(7); }, "TVDWORD:7" },
    { "NegativeDword", [](EffectVariable& v) { v.SetDWORD(0xFFFFFFFFu); }, "TVDWORD:-1" },
    { "Vector", [](EffectVariable& v) { v.SetVector(1, 0.5f, -2, 0); },
        "TVVector:(1.000000, 0.500000, -2.000000, 0.000000)" },
    { "Matrix", [](EffectVariable& v) { v.SetMatrix(*v.GetMatrix()); },
        "TVMatrix:(1.000000, 0.000000, 0.000000, 0.000000\n"
        "          0.000000, 1.000000, 0.000000, 0.000000\n"
        "          0.000000, 0.000000, 1.000000, 0.000000\n"
        "          0.000000, 0.000000, 0.000000, 1.000000)" },
    { "Texture", [](EffectVariable& v) { v.SetTexture(nullptr); }, "TVTexture:(-----)" },
    { "VectorArray",
        [](EffectVariable& v) {
            // The capacity starts at 0, so it has to be raised before the array is set; otherwise
            // the two vectors would be clipped away and the dump would show no elements.
            v.SetMaxArraySize(2);
            v.SetVectorArray(kTwoVectors, 2);
        },
        "TVVectorArray[0]:(1.000000, 2.000000, 3.000000, 4.000000)"
        "TVVectorArray[1]:(5.000000, 6.000000, 7.000000, 8.000000)" },
};

// The fixture adds nothing of its own; TEST_P needs a class that carries the DumpCase parameter.
class EffectVariableDumpTest : public ::testing::TestWithParam<DumpCase> { };

TEST_P(EffectVariableDumpTest, WritesTheValue)
{
    // The value is set before the capture starts, so that the captured text comes from DumpValue
    // and not from the setter.
    EffectVariable v("Var", "Fx");
    GetParam().set(v);
    LogCapture log;
    v.DumpValue();
    const std::string text = WithoutTimestamps(log.Text());
    EXPECT_NE(text.find(GetParam().expected), std::string::npos) << text;
}

// The row's name becomes the test's suffix. GoogleTest accepts only letters, digits and
// underscores there and wants each name once in the suite.
INSTANTIATE_TEST_SUITE_P(Kinds, EffectVariableDumpTest, ::testing::ValuesIn(kDumpCases),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

TEST(EffectVariableTest, ArraysAreClippedAndReportedOncePerVariable)
{
    // Array setters break the rule that the first value decides: the variable is a DWORD first and
    // must still end as TVVectorArray. Eight elements fill the capacity exactly and log nothing;
    // ten are cut to eight, while the pointer remains the caller's own array.
    D3DXVECTOR4 vectors[10] = {};
    EffectVariable v("Lights", "Fx");
    v.SetDWORD(3);
    v.SetMaxArraySize(8);
    LogCapture log;
    v.SetVectorArray(vectors, 8);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(v.GetType(), TVVectorArray);
    v.SetVectorArray(vectors, 10);
    EXPECT_EQ(v.GetVectorCount(), 8u);
    EXPECT_EQ(v.GetVectorArray(), vectors);
    const std::string message = "Error: constant float4 vector array too big (10 > 8) [Fx: Lights]\n";
    EXPECT_TRUE(log.Contains(message)) << log.Text();
    // The same oversized call again must stay silent. The first and the last occurrence of the
    // message are at the same position only if it was logged once.
    v.SetVectorArray(vectors, 10);
    const std::string text = log.Text();
    EXPECT_EQ(text.find(message), text.rfind(message)) << "the message repeats every pass";

    // This variable never gets a capacity, so the limit in the message is 0 and no matrix is kept.
    // The matrices can stay uninitialised because the count of 0 leaves nothing to read.
    D3DXMATRIX matrices[3];
    EffectVariable m("Bones", "Fx");
    m.SetMatrixArray(matrices, 3);
    EXPECT_TRUE(log.Contains("Error: constant float4x4 matrix array too big (3 > 0) [Fx: Bones]\n"));
    EXPECT_EQ(m.GetMatrixCount(), 0u);
}

TEST(EffectVariableTest, CopySharesTheCallersArray)
{
    // Assignment replaces everything checked here, the names included: "B" of "Other" becomes "A"
    // of "Fx". The vectors are not duplicated, so the caller's array has to outlive the copy as
    // well as the source.
    D3DXVECTOR4 vectors[2] = {};
    EffectVariable v("A", "Fx");
    v.SetMaxArraySize(4);
    v.SetVectorArray(vectors, 2);
    EffectVariable copy("B", "Other");
    copy = v;
    EXPECT_EQ(copy.GetVectorArray(), vectors);
    EXPECT_EQ(copy.GetName(), "A");
    EXPECT_EQ(copy.GetEffectName(), "Fx");
    EXPECT_EQ(copy.GetMaxArraySize(), 4u);
}

// ---- applying passes ----

class PassApplyTest : public RecordingDeviceTest {
protected:
    std::vector<RecordedCall> Calls() const { return calls->Calls(); }
    size_t Count(const char* name) const { return calls->Count(name); }

    // The shader objects of a small assembly shader pair.
    void MakeShaders()
    {
        // ASSERT_EQ leaves the function with a plain return, so this helper has to return void.
        // Tests that use shader objects call it first, since the pointers below are null until
        // then.
        ID3DXBuffer* code = nullptr;
        const char vs[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
        // The length leaves out the string's terminating null, which is not part of the shader
        // source.
        ASSERT_EQ(D3DXAssembleShader(vs, sizeof(vs) - 1, nullptr, nullptr, 0, &code, nullptr), D3D_OK);
        ASSERT_EQ(
            device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vertexShader), D3D_OK);
        // The same pointer receives the next assembled shader, so this buffer has to be released
        // before it is overwritten.
        code->Release();
        // The two pixel shaders differ in the red value of c1, 0 or 1, and become separate objects
        // whose addresses tell the tests which one was set.
        for (int i = 0; i < 2; ++i) {
            const std::string ps = "ps_1_1\ndef c1, " + std::to_string(i) + ", 0, 0, 1\nmov r0, c1\n";
            ASSERT_EQ(D3DXAssembleShader(ps.c_str(), UINT(ps.size()), nullptr, nullptr, 0, &code, nullptr), D3D_OK);
            ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &pixelShaders[i]),
                D3D_OK);
            code->Release();
        }
        // One three-float position at offset 0 of stream 0, matching the vertex shader's
        // dcl_position input.
        const D3DVERTEXELEMENT9 elements[]
            = { { 0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0 }, D3DDECL_END() };
        ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        // Starts the record afresh, so that a test sees what its pass sends and nothing from the
        // setup.
        calls->Clear();
    }
    void TearDown() override
    {
        // Gives back the reference that each Create call handed out, before the base class takes
        // down its part. The null check covers tests that never call MakeShaders and a setup that
        // stopped halfway.
        for (IUnknown* object :
            std::initializer_list<IUnknown*> { vertexShader, pixelShaders[0], pixelShaders[1], declaration })
            if (object)
                object->Release();
        RecordingDeviceTest::TearDown();
    }

    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShaders[2] = {};
    IDirect3DVertexDeclaration9* declaration = nullptr;
};

TEST_F(PassApplyTest, SetsExactlyWhatItNames)
{
    MakeShaders();
    auto texture = std::make_shared<EffectVariable>("Diffuse", "Fx");
    auto world = std::make_shared<EffectVariable>("View", "Fx");
    // The translation 5, 6, 7 sits in the fourth row, so the check of _42 further down expects 6.
    // A transposed matrix would fail it.
    D3DXMATRIX view(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1);
    world->SetMatrix(view);
    auto tint = std::make_shared<EffectVariable>("Tint", "Fx");
    tint->SetVector(0.25f, 0.5f, 0.75f, 1);

    Pass pass;
    pass.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X, nullptr);
    pass.AddSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP, nullptr);
    pass.AddTexture(0, texture);
    pass.AddTransform(D3DTS_VIEW, world);
    pass.AddPixelShaderConstant(2, ShaderConstantType::Float4, tint, 1);
    pass.AddPixelShader(pixelShaders[0], 0, nullptr);
    pass.AddVertexShaderConstant(4, ShaderConstantType::Float4, D3DXVECTOR4(1, 2, 3, 4));
    pass.AddVertexShader(vertexShader, declaration, 0, nullptr);
    // Two states that the pass must put back to the stage defaults.
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // The default coordinate index of a stage is its own number. Stage 3 is moved to 0 so that
    // putting it back costs a visible call; a stage already at its default would show none.
    manager->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 0);
    // Removes the two preparing calls from the record; the comparison below is exact and would
    // count them.
    calls->Clear();
    pass.Apply();

    std::vector<std::string> names;
    for (const RecordedCall& call : Calls())
        names.push_back(call.name);
    // Cached states that already hold their value cost no call.
    const std::vector<std::string> expected = { "SetRenderState", "SetTextureStageState", "SetSamplerState",
        "SetTexture", "SetTextureStageState", "SetTexture", "SetTransform", "SetPixelShaderConstantF", "SetPixelShader",
        "SetVertexShaderConstantF", "SetTextureStageState", "SetVertexShader", "SetVertexDeclaration" };
    // Compares order as well as content: constants go out before the shader they belong to, and
    // the stage after the last used one is switched off before the transform is set.
    EXPECT_EQ(names, expected);
    // The first of the three calls is the pass's own state on stage 0. The second switches off
    // stage 1, which follows the highest stage in use, and the third returns stage 3 to coordinate
    // set 3.
    const auto stageCalls = calls->Find("SetTextureStageState");
    ASSERT_EQ(stageCalls.size(), 3u);
    EXPECT_EQ(stageCalls[1].args, (std::vector<uint64_t> { 1, D3DTSS_COLOROP, D3DTOP_DISABLE }));
    EXPECT_EQ(stageCalls[2].args, (std::vector<uint64_t> { 3, D3DTSS_TEXCOORDINDEX, 3 }));
    EXPECT_EQ(calls->Find("SetTexture")[1].args, (std::vector<uint64_t> { 1, 0 }));

    const RecordedCall* rs = calls->Last("SetRenderState");
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->Arg(0), uint64_t(D3DRS_ALPHABLENDENABLE));
    EXPECT_EQ(rs->Arg(1), 1u);
    // The arguments follow the Direct3D signature: 0 is the start register, 1 the data pointer, 2
    // the number of four-float vectors. The data itself is read through DataAs.
    const RecordedCall* ps = calls->Last("SetPixelShaderConstantF");
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->Arg(0), 2u);
    EXPECT_EQ(ps->Arg(2), 1u);
    EXPECT_EQ(ps->DataAs<D3DXVECTOR4>().y, 0.5f);
    const RecordedCall* vs = calls->Last("SetVertexShaderConstantF");
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->Arg(0), 4u);
    EXPECT_EQ(vs->DataAs<D3DXVECTOR4>().w, 4.0f);
    const RecordedCall* transform = calls->Last("SetTransform");
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->Arg(0), uint64_t(D3DTS_VIEW));
    EXPECT_EQ(transform->DataAs<D3DMATRIX>()._42, 6.0f);
    EXPECT_EQ(calls->Last("SetPixelShader")->Arg(0), uint64_t(uintptr_t(pixelShaders[0])));
    EXPECT_EQ(calls->Last("SetVertexShader")->Arg(0), uint64_t(uintptr_t(vertexShader)));
    EXPECT_EQ(calls->Last("SetVertexDeclaration")->Arg(0), uint64_t(uintptr_t(declaration)));
    // Asks the manager rather than the record, because stages that already held their default
    // produced no call.
    for (DWORD stage = 0; stage < 8; ++stage) {
        EXPECT_EQ(manager->GetTextureStageState(stage, D3DTSS_TEXCOORDINDEX), stage);
        EXPECT_EQ(manager->GetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD(D3DTTFF_DISABLE));
    }
}

// The expected stage is the highest recorded one plus one: stages 0 and 1 give 2, and no record at
// all gives 0. With stage 7 in use there is no following stage among the eight, hence -1.
struct StageCase {
    const char* name;
    std::vector<DWORD> stages; // a texture-stage record for each
    int disabled; // the stage switched off, -1 for none
};

class PassStageTest : public RecordingDeviceTest, public ::testing::WithParamInterface<StageCase> { };

TEST_P(PassStageTest, SwitchesOffTheStageAfterTheHighest)
{
    Pass pass;
    for (DWORD stage : GetParam().stages)
        pass.AddTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_SELECTARG1, nullptr);
    // The bracket keeps this case's states from leaking out: PopStates puts them back. The checks
    // of the manager's state therefore have to come before it.
    manager->PushStates();
    pass.Apply();
    // The pass names no textures, so a SetTexture call with a null pointer can only come from
    // switching a stage off, and its first argument is that stage.
    int disabled = -1;
    for (const RecordedCall& call : calls->Find("SetTexture"))
        if (call.Arg(1) == 0)
            disabled = int(call.Arg(0));
    EXPECT_EQ(disabled, GetParam().disabled);
    if (disabled >= 0) {
        EXPECT_EQ(manager->GetTextureStageState(DWORD(disabled), D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(manager->GetTextureStageState(DWORD(disabled), D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE));
    }
    manager->PopStates();
}

INSTANTIATE_TEST_SUITE_P(Stages, PassStageTest,
    ::testing::Values(StageCase { "None", {}, 0 }, StageCase { "ZeroAndOne", { 0, 1 }, 2 },
        StageCase { "OnlyThree", { 3 }, 4 }, StageCase { "Seven", { 0, 7 }, -1 }),
    [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

TEST_F(PassApplyTest, SelectorPicksTheShaderAndItsConstants)
{
    MakeShaders();
    // A shader entry is used when its number equals the selector's DWORD. The pass reads the
    // variable at each Apply, so changing it between calls is enough to switch from
    // pixelShaders[0] to pixelShaders[1].
    auto selector = std::make_shared<EffectVariable>("Pick", "Fx");
    selector->SetDWORD(0);
    Pass pass;
    pass.AddPixelShaderConstant(0, ShaderConstantType::Float4, D3DXVECTOR4(1, 1, 1, 1));
    pass.AddPixelShader(pixelShaders[0], 0, selector);
    pass.AddPixelShader(pixelShaders[1], 1, selector);

    pass.Apply();
    EXPECT_EQ(calls->Last("SetPixelShader")->Arg(0), uint64_t(uintptr_t(pixelShaders[0])));
    selector->SetDWORD(1);
    pass.Apply();
    EXPECT_EQ(calls->Last("SetPixelShader")->Arg(0), uint64_t(uintptr_t(pixelShaders[1])));
    // From here on the record holds the last Apply alone, which the zero counts below depend on.
    calls->Clear();
    // No entry has the number 2. The pass then sets a null pixel shader instead of leaving the
    // previous one active, and it skips the constants, which would serve no shader.
    selector->SetDWORD(2);
    pass.Apply();
    EXPECT_EQ(calls->Last("SetPixelShader")->Arg(0), 0u);
    EXPECT_EQ(Count("SetPixelShaderConstantF"), 0u);
    // Without vertex shaders the vertex shader, declaration and texture
    // coordinates stay as they were.
    EXPECT_EQ(Count("SetVertexShader"), 0u);
    EXPECT_EQ(Count("SetVertexDeclaration"), 0u);
    for (const RecordedCall& call : calls->Find("SetTextureStageState"))
        EXPECT_NE(call.Arg(1), uint64_t(D3DTSS_TEXCOORDINDEX));
}

TEST_F(PassApplyTest, ArrayConstantsSendTheElementsInUse)
{
    MakeShaders();
    D3DXMATRIX matrices[3];
    for (D3DXMATRIX& m : matrices)
        D3DXMatrixIdentity(&m);
    D3DXVECTOR4 rows[6] = {};
    auto bones = std::make_shared<EffectVariable>("Bones", "Fx");
    // Capacities come before the arrays; with the initial 0 the three matrices set later would be
    // clipped to none.
    bones->SetMaxArraySize(8);
    auto rowsVariable = std::make_shared<EffectVariable>("Rows", "Fx");
    rowsVariable->SetMaxArraySize(6);
    Pass pass;
    pass.AddVertexShaderConstant(10, ShaderConstantType::MatrixArray, bones, 8);
    pass.AddVertexShaderConstant(50, ShaderConstantType::MatrixArray4x3, rowsVariable, 6);
    pass.AddVertexShader(vertexShader, declaration, 0, nullptr);

    // An array with no elements in use must cause no constant call at all, not a call with a count
    // of 0.
    bones->SetMatrixArray(matrices, 0);
    rowsVariable->SetVectorArray(rows, 0);
    pass.Apply();
    EXPECT_EQ(Count("SetVertexShaderConstantF"), 0u);
    bones->SetMatrixArray(matrices, 3);
    rowsVariable->SetVectorArray(rows, 6);
    pass.Apply();
    const auto sent = calls->Find("SetVertexShaderConstantF");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Arg(0), 10u);
    // Three matrices of four registers each make 12, not the 32 that the capacity of 8 would give.
    // The 4x3 array is fed with single rows, so its 6 vectors are sent as 6 registers.
    EXPECT_EQ(sent[0].Arg(2), 12u);
    EXPECT_EQ(sent[1].Arg(0), 50u);
    EXPECT_EQ(sent[1].Arg(2), 6u);
}

TEST_F(PassApplyTest, RepeatedPassCostsNoStateCallsInsideOneBracket)
{
    Pass pass;
    pass.AddRenderState(D3DRS_ZWRITEENABLE, FALSE, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD, nullptr);
    pass.AddSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT, nullptr);
    // Both Apply calls sit in one PushStates and PopStates pair. The first leaves its values in
    // the manager's cache, and the second finds them there and sends nothing, not even for the
    // stage that is switched off.
    manager->PushStates();
    pass.Apply();
    calls->Clear();
    pass.Apply();
    EXPECT_EQ(Count("SetRenderState"), 0u);
    EXPECT_EQ(Count("SetTextureStageState"), 0u);
    EXPECT_EQ(Count("SetSamplerState"), 0u);
    manager->PopStates();
    // PopStates brings back the value from before the bracket, which is TRUE for depth writes.
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZWRITEENABLE), DWORD(TRUE));
}

// ---- techniques ----

TEST_F(PassApplyTest, CopiedTechniqueHasItsOwnVariables)
{
    Technique source;
    source.SetEffectName("Fx");
    source.AddVariable("Factor", 0);
    Pass pass;
    // The pass holds the same variable object as the technique. That is why the SetDWORD by name,
    // made after the pass was added, still reaches the render state.
    pass.AddRenderState(D3DRS_TEXTUREFACTOR, 0, source.GetVariable("Factor"));
    pass.AddRenderState(D3DRS_ZENABLE, TRUE, nullptr);
    source.AddPass(pass);
    source.SetDWORD("Factor", 0x11);

    // Copying has to do two things together: clone the variables and point the copied pass at the
    // clones. Without the second step the copy's pass would still read 0x11 from the source.
    Technique copy(source);
    EXPECT_NE(copy.GetId(), source.GetId());
    copy.SetDWORD("Factor", 0x22);
    EXPECT_EQ(*source.GetVariable("Factor")->GetDWORD(), 0x11u);
    EXPECT_EQ(*copy.GetVariable("Factor")->GetDWORD(), 0x22u);
    // Compares pointers, not values: the copied render state must refer to the copy's own variable
    // object.
    EXPECT_EQ(copy.GetPass(0).GetRenderStates()[0].value, copy.GetVariable("Factor"));
    // A literal's own variable stays shared: nothing writes it.
    EXPECT_EQ(copy.GetPass(0).GetRenderStates()[1].value, source.GetPass(0).GetRenderStates()[1].value);
    copy.ApplyPass(0);
    EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), 0x22u);
    EXPECT_TRUE(copy.IsVariableUsedByPass(0, "Factor"));
    // The technique has one pass, so index 1 is out of range and answers false instead of failing.
    EXPECT_FALSE(copy.IsVariableUsedByPass(1, "Factor"));
}

TEST_F(PassApplyTest, NamedSettersNeverCreateVariables)
{
    Technique technique;
    technique.SetEffectName("Fx");
    LogCapture log;
    // Two setters of different kinds miss the same name, yet the message may appear once in total.
    technique.SetVector("Missing", 1, 2, 3, 4);
    technique.SetDWORD("Missing", 1);
    const std::string message = "Error: Can't find variable \"Missing\" in effect \"Fx\"\n";
    const std::string text = log.Text();
    EXPECT_NE(text.find(message), std::string::npos);
    EXPECT_EQ(text.find(message), text.rfind(message)) << "the setters run every frame";
    EXPECT_FALSE(technique.IsVariableUsed("Missing"));
    // Unlike the setters, GetVariable creates what it does not find, still undefined in kind. The
    // later SetVector by name then writes to that same object, as the pointer fetched earlier
    // shows.
    const EffectVariablePtr fetched = technique.GetVariable("Fresh");
    EXPECT_EQ(fetched->GetType(), TVUndefined);
    EXPECT_FALSE(technique.IsVariableUsed("Fresh"));
    technique.SetVector("Fresh", 1, 2, 3, 4);
    EXPECT_EQ(fetched->GetType(), TVVector);
}

// The array setters by name hand the caller's array to the variable,
// whatever its kind was, and reach the shader constants of the pass.
TEST_F(PassApplyTest, NamedArraySettersReachTheConstants)
{
    MakeShaders();
    Technique technique;
    technique.SetEffectName("Fx");
    technique.AddVariable("Bones", 0);
    technique.AddVariable("Rows", 0);
    // The capacity belongs to the variable and has to be set there before the arrays arrive
    // through the technique.
    technique.GetVariable("Bones")->SetMaxArraySize(4);
    technique.GetVariable("Rows")->SetMaxArraySize(4);
    technique.GetVariable("Rows")->SetDWORD(7); // another kind before
    Pass pass;
    pass.AddVertexShaderConstant(10, ShaderConstantType::MatrixArray, technique.GetVariable("Bones"), 4);
    pass.AddVertexShaderConstant(40, ShaderConstantType::Float4Array, technique.GetVariable("Rows"), 4);
    pass.AddVertexShader(vertexShader, declaration, 0, nullptr);
    technique.AddPass(pass);

    D3DXMATRIX matrices[2];
    for (D3DXMATRIX& m : matrices)
        D3DXMatrixIdentity(&m);
    // The variable stores this array's address and not its elements, so the rows must stay alive
    // and in place until ApplyPass has sent them.
    const D3DXVECTOR4 rows[3] = { { 1, 2, 3, 4 }, { 5, 6, 7, 8 }, { 9, 10, 11, 12 } };
    technique.SetMatrixArray("Bones", matrices, 2);
    technique.SetVectorArray("Rows", rows, 3);
    EXPECT_EQ(technique.GetVariable("Bones")->GetType(), TVMatrixArray);
    EXPECT_EQ(technique.GetVariable("Rows")->GetType(), TVVectorArray);
    EXPECT_EQ(technique.GetVariable("Rows")->GetVectorArray(), rows);
    calls->Clear();
    technique.ApplyPass(0);
    const auto sent = calls->Find("SetVertexShaderConstantF");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Arg(0), 10u);
    // Two matrices take 8 registers; the three plain vectors below take 3, although both constants
    // were declared for 4 elements.
    EXPECT_EQ(sent[0].Arg(2), 8u);
    EXPECT_EQ(sent[1].Arg(0), 40u);
    EXPECT_EQ(sent[1].Arg(2), 3u);

    LogCapture log;
    technique.SetMatrixArray("Absent", matrices, 2);
    technique.SetVectorArray("AbsentRows", rows, 3);
    EXPECT_TRUE(log.Contains("Error: Can't find variable \"Absent\" in effect \"Fx\"\n"));
    EXPECT_TRUE(log.Contains("Error: Can't find variable \"AbsentRows\" in effect \"Fx\"\n"));
    EXPECT_FALSE(technique.IsVariableUsed("Absent"));
}

TEST_F(PassApplyTest, ApplyPassOutOfRangeRunsOnlyTheHook)
{
    Technique technique;
    Pass pass;
    pass.AddRenderState(D3DRS_ZENABLE, FALSE, nullptr);
    technique.AddPass(pass);
    int hooks = 0;
    // The hook runs ahead of the range check, so both -1 and 1 count although the sole pass has
    // index 0. It captures hooks by reference, which therefore has to stay alive while the
    // technique can call it.
    technique.SetPrePassHook([&](Technique&) { ++hooks; });
    technique.ApplyPass(-1);
    technique.ApplyPass(1);
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(calls->Count("SetRenderState"), 0u);
    technique.ApplyPass(0);
    EXPECT_EQ(calls->Count("SetRenderState"), 1u);
}

TEST(TechniqueTest, DumpVariablesFramesEveryVariable)
{
    Technique technique;
    technique.AddVariable("Level", 0);
    technique.SetDWORD("Level", 3);
    LogCapture log;
    technique.DumpVariables();
    // Compares the whole text, so the trailing spaces of the frame lines count too. Each value is
    // DumpValue's output behind the variable's name.
    EXPECT_EQ(WithoutTimestamps(log.Text()),
        "Variables========================= \n>>> Level >>>TVDWORD:3\n================================== \n");
}

TEST(PassTest, VertexInputsByExactSpelling)
{
    Pass pass;
    // Spelling is case-sensitive, so "TANGENT" does not count as a tangent. Position is reported
    // without being listed, but it is not part of every list: the assignment test below expects it
    // to be absent for "Tangent" alone.
    pass.SetVertexInputs({ "Normal", "TANGENT" });
    EXPECT_TRUE(pass.UsesInput(VertexInput::Normal));
    EXPECT_TRUE(pass.UsesInput(VertexInput::Position));
    EXPECT_FALSE(pass.UsesTangent());
    pass.SetVertexInputs({ "Tangent" });
    Technique technique;
    // A technique without passes needs no tangents; a single pass that uses them is enough to turn
    // the answer.
    EXPECT_FALSE(technique.UsesTangents());
    technique.AddPass(pass);
    EXPECT_TRUE(technique.UsesTangents());
}

// ---- copying passes ----

ULONG RefCount(IUnknown* object)
{
    // Release returns the count that remains, which after the matching AddRef is the count from
    // before the call. The object ends up unchanged.
    object->AddRef();
    return object->Release();
}

TEST_F(PassApplyTest, CopiesShareVariablesAndShaderObjects)
{
    MakeShaders();
    // Later checks are relative to these starting counts, so they hold whatever number of
    // references exists beforehand.
    const ULONG shaderRefs = RefCount(vertexShader);
    const ULONG declarationRefs = RefCount(declaration);
    auto variable = std::make_shared<EffectVariable>("V", "Fx");
    {
        // The source lives on the heap so that it can be destroyed while the copy is still in use.
        auto source = std::make_unique<Pass>();
        source->AddVertexShader(vertexShader, declaration, 0, variable);
        source->AddRenderState(D3DRS_ZENABLE, 0, variable);
        // A null texture variable is replaced by one the pass makes itself, which the copy later
        // shows under the name "LocalTexture".
        source->AddTexture(1, nullptr);
        EXPECT_EQ(RefCount(vertexShader), shaderRefs + 1);
        Pass copy(*source);
        EXPECT_EQ(RefCount(vertexShader), shaderRefs + 2);
        EXPECT_EQ(RefCount(declaration), declarationRefs + 2);
        // One reference is the local pointer; source and copy hold two each, as shader selector
        // and as render state value: 1 + 2 + 2 = 5.
        EXPECT_EQ(variable.use_count(), 5);
        copy = copy; // self-assignment moves nothing
        EXPECT_EQ(RefCount(vertexShader), shaderRefs + 2);
        EXPECT_EQ(variable.use_count(), 5);
        // Destroying the source gives back its own references and no more; the copy must keep the
        // shader and the variable alive by itself.
        source.reset();
        EXPECT_EQ(RefCount(vertexShader), shaderRefs + 1);
        EXPECT_EQ(copy.GetVertexShaders()[0].shader.Get(), vertexShader);
        EXPECT_EQ(copy.GetRenderStates()[0].value, variable);
        EXPECT_EQ(copy.GetTextures()[0].texture->GetName(), "LocalTexture");
    }
    // With both passes gone, the counts have to be back at the start, which shows that neither a
    // reference was leaked nor one released twice.
    EXPECT_EQ(RefCount(vertexShader), shaderRefs);
    EXPECT_EQ(RefCount(declaration), declarationRefs);
    EXPECT_EQ(variable.use_count(), 1);
}

TEST(PassCopyTest, AssignmentLeavesExactlyTheSourceEntries)
{
    auto kept = std::make_shared<EffectVariable>("Kept", "");
    auto dropped = std::make_shared<EffectVariable>("Dropped", "");
    Pass target;
    // The target starts with more entries than the source, so that assignment has to shrink the
    // list from five to two and not merely overwrite the front.
    for (int i = 0; i < 5; ++i)
        target.AddRenderState(D3DRS_ZENABLE, 0, dropped);
    Pass source;
    source.AddRenderState(D3DRS_ALPHAREF, 0, kept);
    source.AddRenderState(D3DRS_FOGCOLOR, 0, kept);
    source.SetVertexInputs({ "Tangent" });
    EXPECT_EQ(dropped.use_count(), 6);
    target = source;
    ASSERT_EQ(target.GetRenderStates().size(), 2u);
    EXPECT_EQ(target.GetRenderStates()[1].state, D3DRS_FOGCOLOR);
    // The count falls from 6 to 1, so the five old entries have really let go of their variable.
    // For kept it is 1 local, 2 in the source and 2 in the target.
    EXPECT_EQ(dropped.use_count(), 1);
    EXPECT_EQ(kept.use_count(), 5);
    EXPECT_EQ(target.GetVertexInputs(), source.GetVertexInputs());
    EXPECT_TRUE(target.UsesTangent());
    EXPECT_FALSE(target.UsesInput(VertexInput::Position));

    // A pass with nothing added has to copy cleanly as well, with its initial vertex inputs
    // carried over.
    Pass empty;
    Pass emptyCopy(empty);
    EXPECT_TRUE(emptyCopy.GetRenderStates().empty());
    EXPECT_EQ(emptyCopy.GetVertexInputs(), empty.GetVertexInputs());
}

} // namespace

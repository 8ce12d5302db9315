/*
 * Exercises the state manager against a test device that records its calls and can be told to
 * refuse some. The manager caches each state, passes on only real changes and remembers
 * overwritten values in nested levels, so tests compare what its getters say with what the device
 * received. The recorded calls are usually cleared just before the step under test, so that only
 * its own traffic counts. Later groups cover the defaults after a reset, the objects told about
 * it, the matrices and clip planes derived on the way to the device, lights and names.
 */
#include "TestDevice.h"

#include <Engine/DeviceStateManager.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class StateManagerTest : public TestDeviceTest { };

// ---- filtering and save levels ----

TEST_F(StateManagerTest, SameValueSendsNothingAtAnyLevel)
{
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW); // the default
    manager->PushStates();
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // These are defaults as well: stage 0 starts with modulate and samplers start with wrap. Since
    // nothing changed inside the level, the pop has nothing to undo either.
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    manager->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    manager->PopStates();
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(StateManagerTest, TwoChangesInOneLevelRestoreTheFirstValueWithOneCall)
{
    manager->PushStates();
    manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    // The level saves a value only at the first change of a state. Were it saved again here, the
    // pop would restore D3DCMP_GREATER and not the D3DCMP_LESSEQUAL from before the push.
    manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device.calls.clear();
    manager->PopStates();
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(device.calls[0].args, (std::vector<uint64_t> { D3DRS_ZFUNC, D3DCMP_LESSEQUAL }));
    EXPECT_EQ(manager->GetRenderState(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
}

TEST_F(StateManagerTest, StateChangedBackIsNotSentByPop)
{
    manager->PushStates();
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    // Disable is the default of stage 1 and point that of the filter below, so both states end
    // where they began. The pop compares the saved value with the current one and sends nothing.
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    manager->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device.calls.clear();
    manager->PopStates();
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(StateManagerTest, NestedLevelsRestoreTheirOwnChanges)
{
    manager->PushStates();
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    manager->PushStates();
    // The inner level saves TRUE for this state although the outer one already holds FALSE. Each
    // level keeps its own record, so the two pops lead back through TRUE to FALSE.
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    manager->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 0);
    manager->PopStates();
    // Back to the state at the inner push.
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(manager->GetRenderState(D3DRS_FOGENABLE), DWORD(FALSE));
    // The default coordinate index of a stage is its own number, here 2.
    EXPECT_EQ(manager->GetTextureStageState(2, D3DTSS_TEXCOORDINDEX), 2u);
    EXPECT_EQ(device.renderStates[D3DRS_FOGENABLE], DWORD(FALSE));
    device.calls.clear();
    manager->PopStates();
    // The outer pop touches only what the outer level changed.
    ASSERT_EQ(device.calls.size(), 2u);
    // Render states go out before sampler states when a level is popped. The fog state is absent
    // because the inner pop has already dealt with it.
    EXPECT_EQ(device.calls[0].args, (std::vector<uint64_t> { D3DRS_ALPHABLENDENABLE, FALSE }));
    EXPECT_EQ(device.calls[1].name, "SetSamplerState");
    EXPECT_EQ(manager->GetSamplerState(0, D3DSAMP_MINFILTER), DWORD(D3DTEXF_POINT));
    EXPECT_EQ(manager->GetStateLevel(), 0);
}

TEST_F(StateManagerTest, FilteringOffSendsEveryState)
{
    // Without filtering the three equal calls below all reach the device, although lighting is
    // already on by default.
    manager->SetFilteringEnabled(false);
    for (int i = 0; i < 3; ++i)
        manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    EXPECT_EQ(device.Count("SetRenderState"), 3u);
    EXPECT_EQ(device.Count("SetTextureStageState"), 1u);
    // An unchanged value is not recorded, so a pop has nothing to send.
    manager->PushStates();
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    device.calls.clear();
    manager->PopStates();
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(StateManagerTest, IndicesOutOfRangeAreRejectedAndLogged)
{
    LogCapture log;
    // Each index here is the first one past its table: 210 render states, 8 stages, 33 stage state
    // types, 14 sampler state types and 8 lights. The call must stop before it touches the cache
    // or the device.
    manager->SetRenderState(D3DRENDERSTATETYPE(210), 1);
    manager->SetTextureStageState(8, D3DTSS_COLOROP, 1);
    manager->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(33), 1);
    manager->SetSamplerState(0, D3DSAMPLERSTATETYPE(14), 1);
    EXPECT_EQ(manager->EnableLight(8, true), D3DERR_INVALIDCALL);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(log.Contains("out of range"));
}

TEST_F(StateManagerTest, LevelsBeyondTenAndPopAtBaseAreIgnored)
{
    LogCapture log;
    manager->PopStates();
    EXPECT_EQ(manager->GetStateLevel(), 0);
    // Ten of the twelve pushes count and two are ignored. Of the twelve pops below, the first
    // undoes the stencil change made at level 10, nine more reach the base and the last two are
    // ignored.
    for (int i = 0; i < 12; ++i)
        manager->PushStates();
    EXPECT_EQ(manager->GetStateLevel(), 10);
    manager->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    for (int i = 0; i < 12; ++i)
        manager->PopStates();
    EXPECT_EQ(manager->GetStateLevel(), 0);
    EXPECT_EQ(manager->GetRenderState(D3DRS_STENCILENABLE), DWORD(FALSE));
    EXPECT_TRUE(log.Contains("PushStates beyond"));
    EXPECT_TRUE(log.Contains("PopStates at the base level"));
}

TEST_F(StateManagerTest, SelfTestFindsCacheAndDeviceAgree)
{
    // The self test sends a great many states, and only the device's resulting values matter here,
    // not the list of calls.
    device.recording = false;
    // The device starts where the cache believes it is, as a new device does.
    for (DWORD state = 0; state < 210; ++state)
        device.renderStates[state] = manager->GetRenderState(D3DRENDERSTATETYPE(state));
    for (DWORD stage = 0; stage < 8; ++stage)
        for (DWORD type = 0; type < 33; ++type)
            device.stageStates[stage * 33 + type]
                = manager->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type));
    LogCapture log;
    // A fixed seed makes anything drawn from rand() the same in every run, so a failure can be
    // repeated.
    srand(7);
    manager->SelfTest();
    EXPECT_EQ(log.Text().find("Error:"), std::string::npos);
    EXPECT_EQ(manager->GetStateLevel(), 0);
}

// ---- defaults after a reset ----

struct DefaultCase {
    const char* name;
    int kind; // 0 render, 1 stage, 2 sampler
    DWORD index; // stage or sampler
    DWORD type;
    DWORD value;
};

class DefaultStateTest : public StateManagerTest, public ::testing::WithParamInterface<DefaultCase> { };

// Flipping the lowest bit gives a value that always differs from the default, for instance 14 for
// 15, so the first call is never filtered out. If the reset left that value in the cache, setting
// the default afterwards would count as a change and reach the device.
TEST_P(DefaultStateTest, DefaultValueSendsNothingAfterReset)
{
    const DefaultCase& c = GetParam();
    // Change the state, then reset: the cache must hold the device's default.
    if (c.kind == 0)
        manager->SetRenderState(D3DRENDERSTATETYPE(c.type), c.value ^ 1);
    else if (c.kind == 1)
        manager->SetTextureStageState(c.index, D3DTEXTURESTAGESTATETYPE(c.type), c.value ^ 1);
    else
        manager->SetSamplerState(c.index, D3DSAMPLERSTATETYPE(c.type), c.value ^ 1);
    D3DPRESENT_PARAMETERS pp {};
    ASSERT_TRUE(manager->ResetDevice(&pp));
    device.calls.clear();
    if (c.kind == 0)
        manager->SetRenderState(D3DRENDERSTATETYPE(c.type), c.value);
    else if (c.kind == 1)
        manager->SetTextureStageState(c.index, D3DTEXTURESTAGESTATETYPE(c.type), c.value);
    else
        manager->SetSamplerState(c.index, D3DSAMPLERSTATETYPE(c.type), c.value);
    EXPECT_TRUE(device.calls.empty());
}

// Float states are stored as the bits of the float. The stage cases show that defaults can depend
// on the stage: the colour operation of stage 0 is modulate, the alpha operation of stage 5 is
// disable, and the coordinate index equals the stage number.
INSTANTIATE_TEST_SUITE_P(Defaults, DefaultStateTest,
    ::testing::Values(DefaultCase { "ZEnable", 0, 0, D3DRS_ZENABLE, D3DZB_TRUE },
        DefaultCase { "CullMode", 0, 0, D3DRS_CULLMODE, D3DCULL_CCW },
        DefaultCase { "SrcBlend", 0, 0, D3DRS_SRCBLEND, D3DBLEND_ONE },
        DefaultCase { "FogEnd", 0, 0, D3DRS_FOGEND, FloatBits(1.0f) },
        DefaultCase { "PointSizeMax", 0, 0, D3DRS_POINTSIZE_MAX, FloatBits(64.0f) },
        DefaultCase { "ColorWriteEnable", 0, 0, D3DRS_COLORWRITEENABLE, 15 },
        DefaultCase { "DebugMonitorToken", 0, 0, D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE },
        DefaultCase { "Stage0ColorOp", 1, 0, D3DTSS_COLOROP, D3DTOP_MODULATE },
        DefaultCase { "Stage5AlphaOp", 1, 5, D3DTSS_ALPHAOP, D3DTOP_DISABLE },
        DefaultCase { "Stage3TexCoordIndex", 1, 3, D3DTSS_TEXCOORDINDEX, 3 },
        DefaultCase { "Stage7ResultArg", 1, 7, D3DTSS_RESULTARG, D3DTA_CURRENT },
        DefaultCase { "Sampler4AddressV", 2, 4, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP },
        DefaultCase { "Sampler1MaxAnisotropy", 2, 1, D3DSAMP_MAXANISOTROPY, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reset and device objects ----

struct RecordingObject : CDeviceObject {
    // The base class registers the object with the manager, so constructing it is all a test has
    // to do. The list is borrowed and shared between objects, and must outlive them.
    explicit RecordingObject(std::vector<int>* order, int id)
        : order(order)
        , id(id)
    {
    }
    // Writing the id into the shared list turns the order of the calls into something a test can
    // compare.
    void OnLostDevice() override { order->push_back(id); }
    std::vector<int>* order;
    int id;
};

TEST_F(StateManagerTest, ResetTellsObjectsInRegistrationOrderBeforeTheDevice)
{
    std::vector<int> order;
    RecordingObject a(&order, 1);
    // Held by pointer so that it can be destroyed while the objects registered before and after it
    // live on.
    auto b = std::make_unique<RecordingObject>(&order, 2);
    RecordingObject c(&order, 3);
    b.reset(); // a destroyed object is no longer called
    D3DPRESENT_PARAMETERS pp {};
    EXPECT_TRUE(manager->ResetDevice(&pp));
    EXPECT_EQ(order, (std::vector<int> { 1, 3 }));
    EXPECT_EQ(device.Count("Reset"), 1u);
    manager->ReleaseAllDeviceObjects();
    // This call notifies the same objects again, which adds a second 1, 3 to the list, and it
    // leaves them registered.
    EXPECT_EQ(order, (std::vector<int> { 1, 3, 1, 3 }));
}

TEST_F(StateManagerTest, FailedResetIsLoggedAndKeepsTheCache)
{
    LogCapture log;
    manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // The device refuses the reset, so its states cannot be taken for defaults and the cache must
    // keep the fog state as it was set.
    device.resetResult = D3DERR_DEVICELOST;
    D3DPRESENT_PARAMETERS pp {};
    EXPECT_FALSE(manager->ResetDevice(&pp));
    EXPECT_TRUE(log.Contains("FAILED to reset device: D3DERR_DEVICELOST\n"));
    EXPECT_EQ(manager->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
}

TEST_F(StateManagerTest, CopiedDeviceObjectIsRegisteredOnItsOwn)
{
    std::vector<int> order;
    // Other objects may be registered already, so the test compares against the count found here.
    const size_t before = manager->GetDeviceObjectCount();
    {
        RecordingObject a(&order, 1);
        // The copy constructor has to register the new object as well. Otherwise the count would
        // rise by just one, and the copy would miss the notice of a lost device.
        RecordingObject copy(a);
        EXPECT_EQ(manager->GetDeviceObjectCount(), before + 2);
    }
    EXPECT_EQ(manager->GetDeviceObjectCount(), before);
}

// ---- transforms and the clip plane ----

D3DXMATRIX Perspective(float nearPlane, float farPlane)
{
    // Field of view and aspect ratio are fixed, so two of these matrices differ only in the terms
    // that hold the near and far planes.
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovLH(&m, 1.0f, 1.5f, nearPlane, farPlane);
    return m;
}

TEST_F(StateManagerTest, ProjectionScalePushesTheNearPlaneOnTheDeviceOnly)
{
    const D3DXMATRIX given = Perspective(1.0f, 1000.0f);
    // With a scale of 0.5 the near plane at 1 reaches the device as 1.5, while the far plane stays
    // at 1000. GetTransform must still return the matrix bit for bit as it was given, so callers
    // never see the adjusted one.
    manager->SetProjectionScale(0.5f);
    device.calls.clear();
    manager->SetTransform(D3DTS_PROJECTION, &given);
    EXPECT_EQ(std::memcmp(manager->GetTransform(D3DTS_PROJECTION), &given, sizeof(given)), 0);
    const DeviceCall* sent = device.Last("SetTransform");
    ASSERT_NE(sent, nullptr);
    const D3DXMATRIX expected = Perspective(1.5f, 1000.0f);
    // The tolerance grows with the element, with 1e-3 as its least value, because taking the
    // planes out of a matrix and building a new one rounds several times.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(sent->data[i], (&expected._11)[i], 1e-3f * std::max(1.0f, std::fabs((&expected._11)[i])));
}

TEST_F(StateManagerTest, ProjectionWithoutDepthIsSentUnchanged)
{
    D3DXMATRIX ortho;
    D3DXMatrixIdentity(&ortho);
    // The near plane of a perspective matrix is -_43 / _33, which has no value when _33 is 0. Such
    // a matrix has to pass through untouched, whatever the scale.
    ortho._33 = 0.0f;
    manager->SetProjectionScale(0.5f);
    manager->SetTransform(D3DTS_PROJECTION, &ortho);
    const DeviceCall* sent = device.Last("SetTransform");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(std::memcmp(sent->data.data(), &ortho, sizeof(ortho)), 0);
}

TEST_F(StateManagerTest, TransformSlotsStartAsIdentityAndOthersShareOne)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(*manager->GetTransform(D3DTS_WORLD), identity);
    // Pointers are compared here, not contents: the world matrices 5 and 6 share one slot, so
    // setting one also changes what is read for the other, while texture transforms have separate
    // slots.
    EXPECT_EQ(manager->GetTransform(D3DTS_WORLDMATRIX(5)), manager->GetTransform(D3DTS_WORLDMATRIX(6)));
    EXPECT_NE(manager->GetTransform(D3DTS_TEXTURE0), manager->GetTransform(D3DTS_TEXTURE7));
}

TEST_F(StateManagerTest, ClipPlaneIsRecomputedOnlyAfterAChange)
{
    const float plane[4] = { 0, 1, 0, -2 };
    manager->SetClipPlane(0, plane);
    // The result tells whether the plane was computed anew. The first call has a new plane to work
    // on, and the second finds nothing changed.
    EXPECT_TRUE(manager->ComputeClipPlane());
    EXPECT_FALSE(manager->ComputeClipPlane());
    D3DXMATRIX view;
    D3DXMatrixTranslation(&view, 0, -1, 0);
    manager->SetTransform(D3DTS_VIEW, &view);
    EXPECT_TRUE(manager->ComputeClipPlane());
    // With VIEW moving the world down by 1 and PROJECTION the identity,
    // y = 2 in the world is y = 1 in clip space.
    const D3DXPLANE& p = manager->GetClipSpaceClipPlane();
    EXPECT_NEAR(p.b, 1.0f, 1e-5f);
    EXPECT_NEAR(p.d, -1.0f, 1e-5f);
    // The plane is given in world space, so it depends on the view and projection but not on the
    // world matrix.
    manager->SetTransform(D3DTS_WORLD, &view);
    EXPECT_FALSE(manager->ComputeClipPlane());
}

TEST_F(StateManagerTest, UpdateClipPlaneFollowsTheVertexShader)
{
    const float plane[4] = { 1, 0, 0, 0 };
    manager->SetClipPlane(0, plane);
    device.calls.clear();
    // As long as no clip plane is enabled, the update returns at once and sends nothing.
    EXPECT_FALSE(manager->UpdateClipPlane()); // disabled
    EXPECT_TRUE(device.calls.empty());

    manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    // Direct3D 9 takes clip planes in world space for the fixed pipeline but in clip space under a
    // vertex shader, so the plane on the device has to follow the kind of drawing.
    device.BindVertexShader(true);
    EXPECT_TRUE(manager->UpdateClipPlane()); // the world plane was on the device
    EXPECT_FALSE(manager->UpdateClipPlane());
    device.BindVertexShader(false);
    EXPECT_FALSE(manager->UpdateClipPlane());
    const DeviceCall* sent = device.Last("SetClipPlane");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->data, (std::vector<float> { 1, 0, 0, 0 }));
    // The switch to the fixed pipeline in between put the world plane back, so the clip space
    // plane is due once more although neither plane nor matrices changed.
    device.BindVertexShader(true);
    EXPECT_TRUE(manager->UpdateClipPlane());
}

// ---- lights ----

TEST_F(StateManagerTest, EnablingALightTwiceCountsItOnce)
{
    EXPECT_EQ(manager->EnableLight(2, true), S_OK);
    // Enabling a light that is already on succeeds without a device call and without raising the
    // count. A double count would leave 1 after the single disable below.
    EXPECT_EQ(manager->EnableLight(2, true), S_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), 1);
    EXPECT_EQ(device.Count("LightEnable"), 1u);
    EXPECT_EQ(manager->EnableLight(2, false), S_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), 0);
}

TEST_F(StateManagerTest, RefusedLightChangesNothing)
{
    // The device now refuses light calls. The manager must pass the error on and record neither
    // the light nor its enabled flag, or the cache would claim something the device does not have.
    device.lightResult = D3DERR_INVALIDCALL;
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_POINT;
    EXPECT_EQ(manager->EnableLight(1, true), D3DERR_INVALIDCALL);
    EXPECT_FALSE(manager->IsLightEnabled(1));
    EXPECT_EQ(manager->SetLight(1, &light), D3DERR_INVALIDCALL);
    D3DLIGHT9 read {};
    EXPECT_EQ(manager->GetLight(1, &read), E_FAIL);
    // A failed GetLight leaves the caller's struct alone, so the type is still the zero it was
    // initialised with.
    EXPECT_EQ(read.Type, D3DLIGHTTYPE(0));

    device.lightResult = D3D_OK;
    EXPECT_EQ(manager->SetLight(1, &light), D3D_OK);
    EXPECT_EQ(manager->EnableLight(1, true), D3D_OK);
    EXPECT_EQ(manager->GetLight(1, &read), S_OK);
    EXPECT_EQ(read.Type, D3DLIGHT_POINT);
}

// ---- names ----

TEST(StateNames, NamesAndUnknownValues)
{
    EXPECT_EQ(CDeviceStateManager::GetRenderStateName(7), "ZEnable");
    EXPECT_EQ(CDeviceStateManager::GetRenderStateName(131), "Wrap3");
    EXPECT_EQ(CDeviceStateManager::GetRenderStateName(195), "DepthBias");
    // No render state has the number 10, so the name is empty; the dump's own function answers an
    // unknown number with "Undefined: " and the number.
    EXPECT_EQ(CDeviceStateManager::GetRenderStateName(10), "");
    EXPECT_EQ(CDeviceStateManager::GetTextureStageStateName(24), "TextureTransformFlags");
    EXPECT_EQ(CDeviceStateManager::GetTextureStageStateName(25), "");
}

} // namespace

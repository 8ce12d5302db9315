/*
 * Checks how enabled lights receive device slots and what a light takes from its scene record.
 * Lights are built from ScenePack records and given to a LightSlotManager as raw pointers;
 * AssignSlots then numbers the enabled ones and sends them to the device. Results are read from
 * the lights, the state manager and the call log, which is cleared right before the step whose
 * calls are counted.
 */
#include "SceneTestSupport.h"

#include <Engine/Light.h>

namespace {

using namespace scene_test;

class LightTest : public SceneTest {
protected:
    std::unique_ptr<Light> MakeLight(const std::string& name, ScenePack::Light::Type type, float range = 500)
    {
        ScenePack::Light m;
        SetObject(m.mutable_object(), name);
        m.set_type(type);
        SetColor(m.mutable_diffuse(), 1, 0.5f, 0.25f, 1);
        SetColor(m.mutable_specular(), 1, 1, 1, 1);
        SetColor(m.mutable_ambient(), 0, 0, 0, 1);
        m.set_range(range);
        m.set_attenconst(1);
        return std::make_unique<Light>(m);
    }
};

struct SlotCase {
    const char* name;
    std::vector<bool> enabled;
    std::vector<int> slots; // slot index after the assignment (-1: none)
    size_t deviceLights; // SetLight calls
};

class LightSlots : public LightTest, public ::testing::WithParamInterface<SlotCase> { };

TEST_P(LightSlots, EnabledLightsTakeSlotsInRegistrationOrder)
{
    const SlotCase& c = GetParam();
    std::vector<std::unique_ptr<Light>> lights;
    // Declared after the lights, so it is destroyed before the objects its raw pointers refer to.
    LightSlotManager slots;
    for (size_t i = 0; i < c.enabled.size(); ++i) {
        lights.push_back(MakeLight("L" + std::to_string(i), ScenePack::Light::POINT));
        if (c.enabled[i])
            lights.back()->Enable();
        slots.AddLight(lights.back().get(), true);
    }
    log->Clear();
    slots.AssignSlots();
    for (size_t i = 0; i < lights.size(); ++i)
        EXPECT_EQ(lights[i]->GetSlotIndex(), c.slots[i]) << i;
    EXPECT_EQ(log->Count("SetLight"), c.deviceLights);
    // The device side stops at eight lights, so ten enabled ones still give a count of 8.
    EXPECT_EQ(manager->GetEnabledLightCount(), int(std::min<size_t>(8, c.deviceLights)));
    EXPECT_EQ(slots.GetActiveLights().size(), c.deviceLights);
    EXPECT_EQ(manager->GetLightsOwner(), &slots);
}

// In DisabledBetween the middle light is skipped without leaving a gap: L0 takes slot 0, L1 stays
// at -1 and L2 takes slot 1.
INSTANTIATE_TEST_SUITE_P(Lists, LightSlots,
    ::testing::Values(SlotCase { "DisabledBetween", { true, false, true }, { 0, -1, 1 }, 2 },
        // The ninth and tenth keep the index of the last recount.
        SlotCase { "TenEnabled", std::vector<bool>(10, true), { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, 8 },
        SlotCase { "NoneEnabled", { false, false }, { -1, -1 }, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LightTest, AssignmentSwitchesOffLastFramesSlotsFirst)
{
    auto a = MakeLight("A", ScenePack::Light::POINT), b = MakeLight("B", ScenePack::Light::POINT);
    a->Enable();
    b->Enable();
    LightSlotManager slots;
    slots.AddLight(a.get(), true);
    slots.AddLight(b.get(), true);
    slots.AssignSlots();
    // B held slot 1 in the first assignment. The second sends only A, so slot 1 stays lit unless
    // the assignment switches the old slots off itself.
    b->Disable();
    log->Clear();
    slots.AssignSlots();
    EXPECT_EQ(manager->GetEnabledLightCount(), 1);
    EXPECT_FALSE(manager->IsLightEnabled(1));
    EXPECT_EQ(log->Count("SetLight"), 1u);
}

TEST_F(LightTest, RecordsFromThePack)
{
    auto point = MakeLight("P", ScenePack::Light::POINT, 500);
    EXPECT_EQ(point->GetD3DLight().Type, D3DLIGHT_POINT);
    EXPECT_EQ(point->GetD3DLight().Range, 500.0f);
    EXPECT_EQ(point->GetRange(), 500.0f);
    EXPECT_EQ(point->GetD3DLight().Diffuse.g, 0.5f);
    auto directional = MakeLight("D", ScenePack::Light::DIRECTIONAL, 500);
    EXPECT_EQ(directional->GetD3DLight().Type, D3DLIGHT_DIRECTIONAL);
    // The 500 in the record is dropped for a directional light, both in its own range and in the
    // D3D structure.
    EXPECT_EQ(directional->GetRange(), 0.0f);
    EXPECT_EQ(directional->GetD3DLight().Range, 0.0f);
}

TEST_F(LightTest, DirectionFollowsTheNodeOnlyWhileEnabled)
{
    auto light = MakeLight("Down", ScenePack::Light::DIRECTIONAL);
    D3DXMATRIX parent;
    D3DXMatrixScaling(&parent, 2, 2, 2); // local -Z stays down, scaled
    light->UpdateWorldMatrix(parent);
    EXPECT_EQ(light->GetDirection().z, 0.0f); // disabled: frozen
    light->Enable();
    light->UpdateWorldMatrix(parent);
    EXPECT_FLOAT_EQ(light->GetDirection().z, -2.0f);
    // Device slots run from 0 to 7, so a light with index 8 must not send any LightEnable call.
    light->SetSlotIndex(8);
    log->Clear();
    light->SetSlotEnabled(true);
    EXPECT_EQ(log->Count("LightEnable"), 0u);
}

} // namespace

/*
 * Turns lights loaded from a scene pack, or made by name, into D3D9 light structures and feeds
 * them to the device's light slots. UpdateWorldMatrix derives position and direction from the
 * world matrix, and the setters change only the stored structure; the device sees the result when
 * AssignSlots passes it to SetLight. Enabled lights take slots in the order they were added, so
 * earlier ones win when there are more lights than slots.
 */
#include <Engine/DeviceStateManager.h>
#include <Engine/Light.h>

#include "ScenePackIO.h"

#include <algorithm>

Light::Light(const ScenePack::Light& message)
    : Object(message.object())
    , stateManager(CDeviceStateManager::GetInstance())
{
    D3DXCOLOR c;
    ColorFromScenePack(c, message.diffuse());
    light.Diffuse = c;
    ColorFromScenePack(c, message.specular());
    light.Specular = c;
    ColorFromScenePack(c, message.ambient());
    light.Ambient = c;
    switch (message.type()) {
    case ScenePack::Light::SPOT:
        light.Type = D3DLIGHT_SPOT;
        light.Falloff = message.falloff();
        light.Theta = message.theta();
        light.Phi = message.phi();
        // A spot light needs the same range and attenuation as a point light; the type test below
        // keeps it from being turned into one.
        [[fallthrough]];
    case ScenePack::Light::POINT:
        if (message.type() == ScenePack::Light::POINT)
            light.Type = D3DLIGHT_POINT;
        light.Range = message.range();
        light.Attenuation0 = message.attenconst();
        light.Attenuation1 = message.attenlinear();
        light.Attenuation2 = message.attenquad();
        shaderRange = message.range();
        break;
    case ScenePack::Light::DIRECTIONAL:
        light.Type = D3DLIGHT_DIRECTIONAL;
        break;
    }
}

Light::Light(const std::string& lightName)
    : Object(lightName)
    , stateManager(CDeviceStateManager::GetInstance())
{
    light.Type = D3DLIGHT_POINT;
}

Light::~Light() = default;

void Light::UpdateWorldMatrix(const D3DXMATRIX& parentWorld)
{
    // A disabled light keeps its last position and direction.
    if (!enabled)
        return;
    Object::UpdateWorldMatrix(parentWorld);
    light.Position = { worldMatrix._41, worldMatrix._42, worldMatrix._43 };
    // The light shines along its negative local z axis: an identity matrix gives (0, 0, -1).
    light.Direction = { -worldMatrix._31, -worldMatrix._32, -worldMatrix._33 };
}

void Light::SetSlotEnabled(bool on)
{
    // The index may be -1 for a disabled light, or past the last slot, since RecomputeSlotIndexes
    // does not cap it.
    if (enabled && slotIndex >= 0 && slotIndex < LightSlotManager::kSlotCount)
        stateManager->EnableLight(DWORD(slotIndex), on);
}

void Light::SetDiffuse(const D3DXCOLOR& color)
{
    light.Diffuse = color;
}
void Light::SetSpecular(const D3DXCOLOR& color)
{
    light.Specular = color;
}

void Light::SetAttenuation(float constant, float linear, float quadratic)
{
    light.Attenuation0 = constant;
    light.Attenuation1 = linear;
    light.Attenuation2 = quadratic;
}

LightSlotManager::LightSlotManager()
    : stateManager(CDeviceStateManager::GetInstance())
{
}

void LightSlotManager::AddLight(Light* light, bool recount)
{
    lights.push_back(light);
    if (recount)
        RecomputeSlotIndexes();
}

void LightSlotManager::RecomputeSlotIndexes()
{
    int counter = 0;
    // Enabled, disabled, enabled gives 0, -1, 1.
    for (Light* light : lights)
        light->SetSlotIndex(light->IsEnabled() ? counter++ : -1);
}

void LightSlotManager::AssignSlots()
{
    stateManager->SetLightsOwner(this);
    // Every slot is switched off first, otherwise one that gets no light this time would stay lit
    // from the last assignment.
    for (DWORD slot = 0; slot < DWORD(kSlotCount); ++slot)
        if (stateManager->IsLightEnabled(slot))
            stateManager->EnableLight(slot, false);
    activeLights.clear();
    int slot = 0;
    for (Light* light : lights) {
        if (!light->IsEnabled())
            continue;
        light->SetSlotIndex(slot);
        const float* p = light->GetPosition();
        light->GetD3DLight().Position = { p[0], p[1], p[2] };
        stateManager->SetLight(DWORD(slot), &light->GetD3DLight());
        if (!stateManager->IsLightEnabled(DWORD(slot)))
            stateManager->EnableLight(DWORD(slot), true);
        activeLights.push_back(light);
        if (++slot == kSlotCount)
            break;
    }
}

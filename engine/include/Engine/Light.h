// Point, spot and directional lights of the scene graph, and the manager that
// hands the eight device light slots to the enabled lights every frame.
#pragma once

#include <Engine/Object.h>

#include <d3d9.h>

#include <string>
#include <vector>

// Each light carries a Direct3D 9 light structure beside a range and a smoothing value of its own
// for shaders. Enable and Disable only flip a flag on the light, so the change reaches the device
// through other code. LightSlotManager works on plain pointers to lights, in one list of lights
// and one of active lights.
class CDeviceStateManager;

class alignas(16) Light : public Object {
public:
    explicit Light(const ScenePack::Light& message);
    explicit Light(const std::string& name); // a point light of no range
    ~Light() override;

    int GetType() const override { return OBJECT_TYPE_LIGHT; }
    void UpdateWorldMatrix(const D3DXMATRIX& parentWorld) override;

    void Enable() { enabled = true; }
    void Disable() { enabled = false; }
    bool IsEnabled() const { return enabled; }
    void SetSlotEnabled(bool on);
    void SetDiffuse(const D3DXCOLOR& color);
    void SetDiffuse(float r, float g, float b) { SetDiffuse(D3DXCOLOR(r, g, b, 1.0f)); }
    void SetSpecular(const D3DXCOLOR& color);
    void SetSpecular(float r, float g, float b) { SetSpecular(D3DXCOLOR(r, g, b, 1.0f)); }
    void SetAttenuation(float constant, float linear, float quadratic);
    // Writes only the range in the device structure. SetRange and GetRange use a separate value,
    // so SetD3DRange(50) leaves the result of GetRange as it was.
    void SetD3DRange(float range) { light.Range = range; }
    void SetRange(float range) { shaderRange = range; }
    float GetRange() const { return shaderRange; }
    void SetShaderAttenuationSmooth(float value) { shaderAttenuationSmooth = value; }
    float GetShaderAttenuationSmooth() const { return shaderAttenuationSmooth; }
    const D3DVECTOR& GetDirection() const { return light.Direction; }
    void SetSlotIndex(int index) { slotIndex = index; }
    int GetSlotIndex() const { return slotIndex; }
    const D3DLIGHT9& GetD3DLight() const { return light; }
    // Writes through this reference change the light's own structure directly, without passing
    // through the setters.
    D3DLIGHT9& GetD3DLight() { return light; }

private:
    D3DLIGHT9 light {};
    bool enabled = false;
    int slotIndex = 0;
    CDeviceStateManager* stateManager;
    float shaderAttenuationSmooth = 0.0f;
    float shaderRange = 0.0f;
};

class LightSlotManager {
public:
    LightSlotManager();

    void AddLight(Light* light, bool recount);
    void RecomputeSlotIndexes();
    // An index past the end gives null: with three lights, GetLight(3) is null, so callers must
    // test the result.
    Light* GetLight(size_t i) const { return i < lights.size() ? lights[i] : nullptr; }
    void AssignSlots();
    const std::vector<Light*>& GetLights() const { return lights; }
    const std::vector<Light*>& GetActiveLights() const { return activeLights; }

    static constexpr int kSlotCount = 8;

private:
    std::vector<Light*> lights;
    std::vector<Light*> activeLights;
    CDeviceStateManager* stateManager;
};

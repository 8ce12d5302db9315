// Fuzz target for the shaders of effect documents: vertex and pixel shader
// code, HLSL (with its generated declarations) or assembly, is compiled and
// created on a recording device; the passes that result apply, and copies of
// the techniques apply as well. Slow by nature (the compiler runs in a
// process of its own): the rest of the reader has the effect_reader target.
#include <Engine/DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/EffectFileParser.h>

#include "d3d9/recording_device.h"

#include <cstddef>
#include <cstdint>

namespace {

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* device = [] {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::RecordingOptions options;
        options.vertexShaderVersion = D3DVS_VERSION(3, 0);
        options.pixelShaderVersion = D3DPS_VERSION(3, 0);
        platform::d3d9::CallLog* log = nullptr;
        IDirect3DDevice9* d = platform::d3d9::CreateRecordingDevice(pp, &log, options);
        log->SetEnabled(false);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(d);
        return d;
    }();
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Device();
    Effect effect;
    EffectFileParser parser;
    parser.ReadText(reinterpret_cast<const char*>(data), size, &effect);
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    for (int t = 0; t < effect.GetTechniqueCount(); ++t) {
        Technique copy = effect.GetTechnique(t);
        for (int p = 0; p < copy.GetPassCount(); ++p) {
            manager->PushStates();
            copy.ApplyPass(p);
            manager->PopStates();
        }
    }
    return 0;
}

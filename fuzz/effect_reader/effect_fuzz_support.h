// What the two effect fuzz targets share: a quiet recording device behind
// the device state manager, made once per process, and the application of
// every pass of copies of an effect's techniques.
#pragma once

#include <Engine/DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/Log.h>

#include "d3d9/recording_device.h"

// With the line limit at 0 the log keeps only a backlog of recent lines. An
// input that leaves more blocks allocated than it freed (a new backlog line,
// a new block of the backlog's deque) makes libFuzzer run a whole leak scan
// of the process, which costs many times the input itself: each input ends
// with the backlog empty.
inline void ForgetLogBacklog()
{
    g_Log.m_Backlog.clear();
}

inline IDirect3DDevice9* EffectFuzzDevice()
{
    static IDirect3DDevice9* device = [] {
        g_Log.SetLineLimit(0);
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

inline void ApplyCopiedTechniques(Effect& effect)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    for (int t = 0; t < effect.GetTechniqueCount(); ++t) {
        Technique copy = effect.GetTechnique(t);
        for (int p = 0; p < copy.GetPassCount(); ++p) {
            states->PushStates();
            copy.ApplyPass(p);
            states->PopStates();
        }
    }
}

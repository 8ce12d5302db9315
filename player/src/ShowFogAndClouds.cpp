// Fog that follows the view and the clouds around the filmed airplane.
#include "AerolumeAircraftApp.h"

#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"
#include "ColorBytes.h"
#include "FogController.h"
#include "MainAirplane.h"

#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Scene.h>

#include <cstring>

namespace {

// Render states take a DWORD, so a float setting has to go in as its raw bit pattern: 1.0f passes
// as 0x3F800000, where a plain cast would pass 1. The memcpy does this without breaking the
// aliasing rules.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

void CAerolumeAircraftApp::FogControllerDeleter::operator()(FogController* controller) const
{
    delete controller;
}

std::unique_ptr<FogController, CAerolumeAircraftApp::FogControllerDeleter> CAerolumeAircraftApp::NewFogController()
{
    return std::unique_ptr<FogController, FogControllerDeleter>(new FogController());
}

// Copies the controller's colour for the current camera into the "Fog." values. ApplyFog and
// UpdateRiverWater read the colour back from there, so this has to run before them for a frame's
// fog and river to agree. Without a main scene the camera is null.
void CAerolumeAircraftApp::UpdateFogColor()
{
    m_pFogController->SetCamera(m_pMainScene ? m_pMainScene->GetCamera() : nullptr);
    const D3DXCOLOR colour = m_pFogController->GetColor();
    // Written straight into the leaves: no change handler runs.
    *m_TuningControl.GetValuePointer("Fog.ColorR") = colour.r;
    *m_TuningControl.GetValuePointer("Fog.ColorG") = colour.g;
    *m_TuningControl.GetValuePointer("Fog.ColorB") = colour.b;
}

// The prefix carries its own dot: "Fog." gives "Fog.ColorR", "Fog.Mode" and so on.
void CAerolumeAircraftApp::ApplyFog(const std::string& prefix)
{
    const float r = m_TuningControl.GetValue(prefix + "ColorR");
    const float g = m_TuningControl.GetValue(prefix + "ColorG");
    const float b = m_TuningControl.GetValue(prefix + "ColorB");
    const float modeValue = m_TuningControl.GetValue(prefix + "Mode");
    const float density = m_TuningControl.GetValue(prefix + "Density");
    const float linearStart = m_TuningControl.GetValue(prefix + "LinearStart");
    const float linearEnd = m_TuningControl.GetValue(prefix + "LinearEnd");

    // Packs the bytes as opaque ARGB: red 0x10, green 0x20 and blue 0x30 give 0xFF102030.
    const DWORD colour
        = 0xFF000000u | (TruncatedColorByte(r) << 16) | (TruncatedColorByte(g) << 8) | TruncatedColorByte(b);
    // Casting a float that does not fit the integer type is undefined, so values out of range
    // become 0, which is fog off. NaN fails both comparisons and ends there too. A fraction is
    // cut: 3.7 selects mode 3.
    const long long mode = modeValue > -9.0e18f && modeValue < 9.0e18f ? static_cast<long long>(modeValue) : 0;

    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->SetRenderState(D3DRS_FOGENABLE, mode != 0 ? TRUE : FALSE);
    states->SetRenderState(D3DRS_FOGCOLOR, colour);
    states->SetRenderState(D3DRS_FOGVERTEXMODE, DWORD(mode));
    // Linear fog is defined by a start and an end distance, the exponential modes by a density, so
    // just the states the mode uses are written.
    if (mode == D3DFOG_LINEAR) {
        states->SetRenderState(D3DRS_FOGSTART, FloatBits(linearStart));
        states->SetRenderState(D3DRS_FOGEND, FloatBits(linearEnd));
    } else {
        states->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
    }
}

// Can be run again: the particle system and the generator are kept, while the texture is loaded
// anew and the bindings are repeated.
void CAerolumeAircraftApp::InitClouds()
{
    LogMessage(&g_Log, "Init clouds.\n");
    if (!m_pClouds)
        m_pClouds = std::make_unique<CCloudParticleSystem>();
    if (!m_pCloudPosGenerator)
        m_pCloudPosGenerator = std::make_unique<CCloudAirplanePosGenerator>();
    if (m_pParticleTexture)
        m_pParticleTexture->Release();
    m_pParticleTexture = LoadTextureFromStorage("Particle.tga");
    m_pClouds->renderer.SetTexture(m_pParticleTexture);
    m_pClouds->renderer.SetReducedTargetEnabled(true);
    m_pClouds->options.Bind("Clouds", m_TuningControl);
    m_pCloudPosGenerator->SetOptions(&m_pClouds->options);
    // The application keeps ownership. The emitter gets the bare pointer, so the generator must
    // live for as long as the emitter may use it.
    m_pClouds->emitter.positionGenerator = m_pCloudPosGenerator.get();
}

void CAerolumeAircraftApp::WarmUpClouds()
{
    // With no clouds to prepare, the warm-up still counts as done.
    if (!m_pClouds || !m_pCloudPosGenerator) {
        m_bCloudsWarmedUp = true;
        return;
    }
    CCloudParticleSystem::SetCamera(m_pMainScene ? m_pMainScene->GetCamera() : nullptr);
    m_pCloudPosGenerator->SetAirplane(m_AirplaneManager.GetFirstMainAirplane());
    m_pCloudPosGenerator->BeginWarmUp(true, 60.0f);
    // A minute of sky in 600 steps; nothing is drawn and nothing deleted.
    for (int i = 0; i < 600; ++i) {
        // The generator moves first, so the particles of a step start from that step's position.
        // 600 steps of 0.1 s make up the 60 s given to BeginWarmUp; change the three numbers
        // together.
        m_pCloudPosGenerator->AdvanceWarmUp(0.1f);
        m_pClouds->Update(0.1f);
    }
    m_pCloudPosGenerator->EndWarmUp();
    m_bCloudsWarmedUp = true;
}

void CAerolumeAircraftApp::UpdateClouds()
{
    if (!m_pClouds || !m_pCloudPosGenerator)
        return;
    CCloudParticleSystem::SetCamera(m_pMainScene ? m_pMainScene->GetCamera() : nullptr);

    D3DXCOLOR colour(1.0f, 1.0f, 1.0f, 1.0f);
    // A float serves as the switch: above 0.5 the clouds take the fog's colour, otherwise the
    // three values below.
    if (*m_TuningControl.RegisterValue("Clouds.Color.FromFog", 1.0f) > 0.5f) {
        colour = m_pFogController->GetColor();
    } else {
        colour.r = *m_TuningControl.RegisterValue("Clouds.Color.r", 1.0f);
        colour.g = *m_TuningControl.RegisterValue("Clouds.Color.g", 1.0f);
        colour.b = *m_TuningControl.RegisterValue("Clouds.Color.b", 1.0f);
        colour.a = 1.0f;
    }
    m_pClouds->renderer.SetColor(colour);
    m_pCloudPosGenerator->SetAirplane(m_AirplaneManager.GetFirstMainAirplane());

    // A renderer that failed once stops the clouds for good.
    if (!m_pClouds->renderer.IsOk())
        return;
    m_pClouds->Update(float(m_pClouds->timer.GetFrameDelta()));
    m_pClouds->renderer.Render();
    m_pClouds->DeleteDeadParticles();
}

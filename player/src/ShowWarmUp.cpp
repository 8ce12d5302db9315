// The show drawn ahead while the loading screen is up: every scene from
// views that together see all of it, with the frame's own passes (sky,
// landscape with the river, airship, stencil shadows, aircraft, hints, the
// fades), into a small target of the back buffer's formats, never
// presented. Each state combination the show will draw is then met once
// during loading, so the driver builds its programs (and a software
// rasteriser its compiled pipeline variants) here instead of in the first
// frame or at a camera cut.
//
// Nothing of the show advances: no object, camera, clock or particle is
// updated, the show's own cameras are not applied (a camera locks its
// height the first time it is), the scenes get their cameras back.
//
// The device finishes each view before the next is drawn. A driver keeps
// what it is given until it draws it: llvmpipe holds the binned work of
// queued views (about 70 MB for the whole warm-up at 1920x1080), and the
// heap kept that memory after it was freed.
//
// The warm-up is the loading's last stretch: the loading screen's steps
// still open when it begins (the set-up's total counts 145 for the engine
// sounds, which report fewer) go out view by view, so the bar fills while
// the show is drawn ahead and is full when the show starts.
#include "AerolumeAircraftApp.h"

#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/RenderToTexture.h>
#include <Engine/Scene.h>

#include "MainAirplane.h"
#include "ShowFrameProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace {

// The views of a cube around an eye: four to the sides, one down, one up
// (never straight down or up, where a look-at view with +Z up has no
// heading). With a vertical field of view of 100 degrees the six frusta
// leave no direction out.
const D3DXVECTOR3 kCubeDirections[] = {
    { 1.0f, 0.0f, 0.0f },
    { -1.0f, 0.0f, 0.0f },
    { 0.0f, 1.0f, 0.0f },
    { 0.0f, -1.0f, 0.0f },
    { 0.05f, 0.0f, -1.0f },
    { 0.05f, 0.0f, 1.0f },
};
constexpr float kCubeFov = 100.0f * 3.14159265f / 180.0f;

// The side of the square target drawn into.
constexpr UINT kWarmUpTargetSize = 64;

// What drawing changes on the device beside the states the state manager
// keeps (its PushStates and PopStates put those back): the textures, the
// shaders and the vertex declaration, kept to be put back as they were, since
// the loading screen's last frame comes after the warm-up.
class DeviceBindings {
public:
    explicit DeviceBindings(IDirect3DDevice9* device)
        : device(device)
    {
        for (DWORD i = 0; i < kStages; ++i)
            device->GetTexture(i, &texture[i]);
        device->GetVertexShader(&vertexShader);
        device->GetPixelShader(&pixelShader);
        device->GetVertexDeclaration(&declaration);
    }
    DeviceBindings(const DeviceBindings&) = delete;
    DeviceBindings& operator=(const DeviceBindings&) = delete;
    ~DeviceBindings()
    {
        for (DWORD i = 0; i < kStages; ++i)
            device->SetTexture(i, texture[i]);
        device->SetVertexShader(vertexShader);
        device->SetPixelShader(pixelShader);
        if (declaration)
            device->SetVertexDeclaration(declaration);
        for (IUnknown* held : texture)
            if (held)
                held->Release();
        for (IUnknown* held : std::initializer_list<IUnknown*> { vertexShader, pixelShader, declaration })
            if (held)
                held->Release();
    }

private:
    static constexpr DWORD kStages = 8;
    IDirect3DDevice9* device;
    IDirect3DBaseTexture9* texture[kStages] = {};
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
};

// The warm-up's target, depth and viewport for one view, with the state
// manager's states and the device's bindings put back at the end: the
// loading screen draws between the views.
class WarmUpView {
public:
    WarmUpView(IDirect3DDevice9* device, IDirect3DSurface9* target, IDirect3DSurface9* depth)
        : device(device)
    {
        device->GetRenderTarget(0, &savedTarget);
        device->GetDepthStencilSurface(&savedDepth);
        device->GetViewport(&savedViewport);
        CDeviceStateManager::GetInstance()->PushStates();
        bindings = std::make_unique<DeviceBindings>(device);
        ready = SUCCEEDED(device->SetRenderTarget(0, target)) && SUCCEEDED(device->SetDepthStencilSurface(depth));
    }
    WarmUpView(const WarmUpView&) = delete;
    WarmUpView& operator=(const WarmUpView&) = delete;
    ~WarmUpView()
    {
        CDeviceStateManager::GetInstance()->PopStates();
        bindings.reset();
        if (savedTarget)
            device->SetRenderTarget(0, savedTarget);
        device->SetDepthStencilSurface(savedDepth);
        device->SetViewport(&savedViewport);
        for (IDirect3DSurface9* surface : { savedTarget, savedDepth })
            if (surface)
                surface->Release();
    }

    bool ready = false;

private:
    IDirect3DDevice9* device;
    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    D3DVIEWPORT9 savedViewport {};
    std::unique_ptr<DeviceBindings> bindings;
};

} // namespace

void CAerolumeAircraftApp::DrawShowFrameAhead(Camera* camera, float nearPlane, float farPlane)
{
    for (Scene* scene : { m_pMainScene, m_pAirplanesScene, m_pAirshipScene })
        if (scene)
            scene->SetCamera(camera);
    if (m_pSkyboxScene)
        m_pSkyboxScene->SetCamera(camera);
    camera->SetNearPlane(nearPlane);
    camera->SetFarPlane(farPlane);

    BeginShowFrame();
    ApplyFog("Fog.");
    RenderSkybox();
    UpdateRiverWater("RiverWater");
    for (Scene* scene : { m_pMainScene, m_pAirshipScene })
        if (scene)
            scene->Draw();
    camera->Apply(m_pd3dDevice);
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    if (m_bShadows) {
        RenderStencilShadows();
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    }
    CDeviceStateManager::GetInstance()->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (m_pAirplanesScene)
        m_pAirplanesScene->Draw();
}

void CAerolumeAircraftApp::ReportWarmUpProgress(unsigned done, unsigned views)
{
    // The steps still open when the warm-up began, spread over its views.
    const unsigned due = views ? unsigned(uint64_t(m_nWarmUpSteps) * done / views) : m_nWarmUpSteps;
    if (due > m_nWarmUpStepsReported) {
        const unsigned steps = due - m_nWarmUpStepsReported;
        m_nWarmUpStepsReported = due;
        for (unsigned i = 0; i < steps; ++i) {
            // A lost device takes no steps, and is reset by the loading
            // screen once the warm-up has let go of its target and depth.
            if (m_pd3dDevice->TestCooperativeLevel() != D3D_OK) {
                PumpLoadingMessages();
                break;
            }
            OnLoadingProgress(0, 0);
        }
    } else {
        // A view whose draws link many programs may take the device's whole
        // share of a frame: the user can still close the program between
        // views when no step falls due.
        PumpLoadingMessages();
    }
}

void CAerolumeAircraftApp::WarmUpShowDrawing()
{
    // Whatever the loading screen's total still holds is the warm-up's.
    m_nWarmUpSteps = m_nLoadingProgress < m_nLoadingTotal ? m_nLoadingTotal - m_nLoadingProgress : 0;
    m_nWarmUpStepsReported = 0;
    if (!m_pd3dDevice || !m_pMainScene)
        return;
    LogMessage(&g_Log, "Drawing the show ahead.\n");
    Scene* scenes[3] = { m_pMainScene, m_pAirplanesScene, m_pAirshipScene };
    Camera* saved[3] = {};
    for (int i = 0; i < 3; ++i)
        saved[i] = scenes[i] ? scenes[i]->GetCamera() : nullptr;
    Camera* savedSky = m_pSkyboxScene ? m_pSkyboxScene->GetCamera() : nullptr;
    Camera* savedRender = Object::GetRenderCamera();
    const DWORD savedClearColour = m_dwClearColor;

    // The eyes: the middle of the landscape, a little above its ground, and
    // every airplane and the airship, where the show's cameras come close.
    std::vector<D3DXVECTOR3> eyes;
    float reach = 1000.0f;
    if (GeomObject* root = m_pMainScene->GetRoot()) {
        const D3DXVECTOR3 mn = root->GetBoundingBoxMin(true), mx = root->GetBoundingBoxMax(true);
        if (mn.x <= mx.x && mn.y <= mx.y && mn.z <= mx.z) {
            const D3DXVECTOR3 size = mx - mn;
            eyes.push_back(D3DXVECTOR3((mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f, mn.z + size.z * 0.25f));
            reach = std::max(reach, D3DXVec3Length(&size) * 1.1f);
        }
    }
    auto addEye = [&eyes](Object* object) {
        if (!object)
            return;
        const float* p = object->GetPosition();
        eyes.push_back(D3DXVECTOR3(p[0], p[1], p[2]));
    };
    for (MainAirplane* airplane : m_AirplaneManager.GetMainAirplanes())
        if (airplane)
            addEye(airplane->GetObject());
    if (GeomObject* airship = m_pAirshipScene ? m_pAirshipScene->GetRoot() : nullptr) {
        const D3DXVECTOR3 mn = airship->GetBoundingBoxMin(true), mx = airship->GetBoundingBoxMax(true);
        if (mn.x <= mx.x && mn.y <= mx.y && mn.z <= mx.z)
            eyes.push_back((mn + mx) * 0.5f);
    }

    // A small target of the back buffer's formats: what is built for a draw
    // depends on the formats it draws into, not on their size, and the back
    // buffer keeps the loading screen.
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* backDepth = nullptr;
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    m_pd3dDevice->GetRenderTarget(0, &backBuffer);
    m_pd3dDevice->GetDepthStencilSurface(&backDepth);
    D3DSURFACE_DESC targetDesc {}, depthDesc {};
    bool ready = backBuffer && SUCCEEDED(backBuffer->GetDesc(&targetDesc));
    if (ready)
        ready = SUCCEEDED(m_pd3dDevice->CreateRenderTarget(kWarmUpTargetSize, kWarmUpTargetSize, targetDesc.Format,
            targetDesc.MultiSampleType, targetDesc.MultiSampleQuality, FALSE, &target, nullptr));
    if (ready && backDepth && SUCCEEDED(backDepth->GetDesc(&depthDesc)))
        ready = SUCCEEDED(m_pd3dDevice->CreateDepthStencilSurface(kWarmUpTargetSize, kWarmUpTargetSize,
            depthDesc.Format, depthDesc.MultiSampleType, depthDesc.MultiSampleQuality, TRUE, &depth, nullptr));
    for (IDirect3DSurface9* surface : { backBuffer, backDepth })
        if (surface)
            surface->Release();

    // The views, then the overlay: the hints and both fades.
    const unsigned views = unsigned(eyes.size() * std::size(kCubeDirections)) + 1;
    unsigned done = 0;
    // A device lost between views ends the warm-up: its target and depth
    // surface would keep the loading screen from resetting the device.
    bool lost = false;
    auto deviceLost = [this, &ready, &lost] {
        lost = lost || m_pd3dDevice->TestCooperativeLevel() != D3D_OK;
        if (lost)
            ready = false;
        return lost;
    };
    if (ready) {
        Camera camera("WarmUpCamera");
        camera.SetFOV(kCubeFov);
        camera.SetAspectRatio(1.0f);
        for (size_t e = 0; e < eyes.size() && ready; ++e)
            for (const D3DXVECTOR3& direction : kCubeDirections) {
                const D3DXVECTOR3& eye = eyes[e];
                {
                    WarmUpView view(m_pd3dDevice, target, depth);
                    if (!(ready = view.ready))
                        break;
                    camera.SetPosition(eye);
                    camera.SetTargetPoint(eye + direction * 1000.0f);
                    m_pd3dDevice->BeginScene();
                    DrawShowFrameAhead(&camera, 0.1f, reach);
                    m_pd3dDevice->EndScene();
                    WaitForDevice(m_pd3dDevice);
                }
                if (deviceLost())
                    break;
                ReportWarmUpProgress(++done, views);
            }
    }
    if (ready && !deviceLost()) {
        WarmUpView view(m_pd3dDevice, target, depth);
        if (view.ready) {
            m_pd3dDevice->BeginScene();
            DrawControlHints(255, true, -380);
            DrawControlHints(255, false, 0);
            // The fades: from the last loading frame over the first seconds,
            // to black and back at the cuts.
            if (m_pRenderToTexture && m_pRenderToTexture->IsValid())
                if (IDirect3DTexture9* splash = m_pRenderToTexture->GetTexture())
                    DrawTexturedQuadAlpha(m_pd3dDevice,
                        RECT { 0, 0, LONG(kWarmUpTargetSize), LONG(kWarmUpTargetSize) }, splash, 128, true, 0xFFFFFFFF);
            m_pd3dDevice->EndScene();
            const float black[4] = { 0.0f, 0.0f, 0.0f, 0.5f };
            DrawFadeQuad(m_pd3dDevice, black, float(kWarmUpTargetSize), float(kWarmUpTargetSize));
            m_Text.Clear();
            WaitForDevice(m_pd3dDevice);
        }
    }
    if (lost)
        LogMessage(&g_Log, "Drawing the show ahead: the device was lost, the rest is left undrawn.\n");
    else if (!ready)
        LogMessage(&g_Log, "Drawing the show ahead: no target of the back buffer's formats, nothing drawn.\n");
    for (IDirect3DSurface9* surface : { target, depth })
        if (surface)
            surface->Release();
    // The warm-up camera goes here: the scenes get theirs back.
    for (int i = 0; i < 3; ++i)
        if (scenes[i])
            scenes[i]->SetCamera(saved[i]);
    if (m_pSkyboxScene)
        m_pSkyboxScene->SetCamera(savedSky);
    Object::SetRenderCamera(savedRender);
    m_dwClearColor = savedClearColour;
    // The device's transforms and the current camera as the set-up left them.
    if (saved[0])
        saved[0]->Apply(m_pd3dDevice);
    // The loading screen's last stretch is done.
    ReportWarmUpProgress(1, 1);
}

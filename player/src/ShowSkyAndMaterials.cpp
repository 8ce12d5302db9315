// The sky from the skybox pack that fits the texture size, and the bump
// effects of the aircraft materials.
#include "AerolumeAircraftApp.h"

#include "BumpEffectVariables.h"
#include "MainAirplane.h"
#include "StencilShadows.h"

#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/TexMap.h>

namespace {

// Indexed by the skybox level, 0 to 2, so the order must stay in step with SkyboxLevelForQuality.
const char* const kSkyboxPacks[] = { "Skybox512.sss", "Skybox1024.sss", "Skybox2048.sss" };

// Scene loads report their progress to the application's loading screen.
class CLoadingScreenProgress final : public Scene::CLoadingProgressHandler {
public:
    explicit CLoadingScreenProgress(CScreensaverApp* app)
        : m_pApp(app)
    {
    }
    void OnLoadingProgress(int index, unsigned total) override { m_pApp->OnLoadingProgress(unsigned(index), total); }

private:
    // Borrowed, not owned; InitSkybox keeps the handler on its stack for a single load.
    CScreensaverApp* m_pApp;
};

// The advanced material families by name prefix, in the order they are
// tried; the first one is the reflecting one.
const char* const kAdvancedPrefixes[]
    = { "Alenv_", "Metadv_", "Woodadv_", "Skinadv_", "Clothadv_", "Met_", "Al_", "Metlm_", "Woodlm_" };

// Searching backwards from position 0 can match only at the start, so a long name is not scanned
// through; a text shorter than the prefix gives false.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// Qualities 1 to 3 share the 1024 pack and 4 takes the 2048 one; any other value, such as 0, 5 or
// a negative one, falls to the 512 pack.
int CAerolumeAircraftApp::SkyboxLevelForQuality(int quality)
{
    if (quality >= 1 && quality <= 3)
        return 1;
    return quality == 4 ? 2 : 0;
}

// A level outside 0 to 2 gets the first pack instead of reading past the array.
const char* CAerolumeAircraftApp::SkyboxPackForLevel(int level)
{
    return kSkyboxPacks[level >= 0 && level <= 2 ? level : 0];
}

void CAerolumeAircraftApp::CSkyboxSceneDeleter::operator()(Scene* scene) const
{
    delete scene;
}

// RenderStencilShadows and RenderSkybox test the pointers cleared here and return early, so either
// can still be called afterwards.
void CAerolumeAircraftApp::ReleaseRenderResources()
{
    for (MainAirplane* airplane : m_AirplaneManager.GetMainAirplanes())
        airplane->ForgetPropellerTextures();
    m_pStencilShadowMask.reset();
    // The plain pointers are cleared before the owner lets go of the scene they point into, so
    // none is left dangling.
    m_pSkyboxObject = nullptr;
    m_pSkyboxScene = nullptr;
    m_SkyboxSceneOwner.reset();
    m_pWaterBumpTexture = nullptr;
    m_WaterBumpTextureOwner.reset();
}

void CAerolumeAircraftApp::InitSkybox()
{
    m_nSkyboxLevel = SkyboxLevelForQuality(m_nGraphicsQuality);
    const char* pack = SkyboxPackForLevel(m_nSkyboxLevel);

    // The sky's textures load with one mip level and at their full size.
    const MapMipLevels savedMipLevels = g_MapMipLevels;
    g_MapMipLevels = { 1, 1, 1, 1 };
    CTextureSizeModifier* savedModifier = g_pTextureSizeModifier;
    g_pTextureSizeModifier = nullptr;

    m_pSkyboxObject = nullptr;
    m_SkyboxSceneOwner.reset(new Scene(m_pd3dDevice));
    m_pSkyboxScene = m_SkyboxSceneOwner.get();
    CLoadingScreenProgress progress(this);
    m_pSkyboxScene->Load(pack, &progress);
    LogMessage(&g_Log, "Loading %s\n", pack);

    // Both settings are global and later loads would inherit them. They go back ahead of the
    // return below, so a pack without "Skybox01" cannot leave them changed.
    g_MapMipLevels = savedMipLevels;
    g_pTextureSizeModifier = savedModifier;

    GeomObject* sky = m_pSkyboxScene->FindGeomObject("Skybox01");
    // Null when the pack lacks the object; RenderSkybox goes by the scene, not by this pointer, so
    // the pack is still drawn.
    m_pSkyboxObject = sky;
    if (!sky)
        return;
    // Always drawn, behind everything else.
    sky->SetZWrite(FALSE);
    for (size_t i = 0; i < sky->GetMeshCount(); ++i)
        if (Mesh* mesh = sky->GetMesh(i))
            mesh->SetCullingEnabled(false);
}

void CAerolumeAircraftApp::RenderSkybox()
{
    if (!m_pSkyboxScene)
        return;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    // DrawShowFrameAhead applies the fog just before it calls here. The sky is drawn without it,
    // and PopStates brings it back for the landscape that follows.
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    const D3DXMATRIX savedProjection = *states->GetTransform(D3DTS_PROJECTION);

    Camera* camera = m_pMainScene ? m_pMainScene->GetCamera() : nullptr;
    if (camera) {
        camera->Apply(m_pd3dDevice);
        // The far end of the depth range for every sky pixel.
        D3DXMATRIX projection = camera->GetProjectionMatrix();
        // These two terms feed only the projected z. The x, y and w terms stay the main camera's,
        // so the sky keeps its perspective and lines up with the landscape.
        projection._33 = 0.0001f;
        projection._43 = 0.999f;
        states->SetTransform(D3DTS_PROJECTION, &projection);
    }
    Camera* skyCamera = m_pSkyboxScene->GetCamera();
    // With no camera attached, the scene has none of its own to put in place of the transforms set
    // above. The previous one returns afterwards, since callers such as DrawShowFrameAhead set it
    // themselves.
    m_pSkyboxScene->SetCamera(nullptr);
    m_pSkyboxScene->Render();
    m_pSkyboxScene->SetCamera(skyCamera);

    states->SetTransform(D3DTS_PROJECTION, &savedProjection);
    states->PopStates();
}

// Visits each material of the airplanes scene and chooses its effect from its name prefix and its
// maps. The environment texture and the tuning values are read here, so both must be ready before
// the call.
void CAerolumeAircraftApp::InitAircraftMaterials()
{
    if (!m_pAirplanesScene)
        return;
    // The callback captures nothing and gets the application through its user pointer instead. The
    // context lives on this stack frame, so the pointer must not be kept after the call.
    struct Context {
        CAerolumeAircraftApp* app;
    } context { this };
    m_pAirplanesScene->ForEachMaterialMatching(
        ".*",
        [](Material* material, void* user) {
            CAerolumeAircraftApp* app = static_cast<Context*>(user)->app;
            const std::string name = material->GetName();
            // Each prefix ends in an underscore, so "Al_" does not take in an "Alenv_" name.
            bool advanced = false;
            for (const char* prefix : kAdvancedPrefixes)
                if (StartsWith(name, prefix)) {
                    advanced = true;
                    break;
                }
            if (StartsWith(name, "Alenv_")) {
                static_cast<EnvironmentMap*>(material->GetMap(MAP_ENVIRONMENT))
                    ->SetCubeTexture(app->m_pEnvironmentTexture);
                material->SetMapUsed(MAP_ENVIRONMENT, true);
            }
            if (advanced && material->IsMapUsed(MAP_BUMP)) {
                // "..._obj.xyz": a three-letter extension after "_obj".
                const std::string& map = material->GetMap(MAP_BUMP)->GetName();
                // For "wing_obj.tga", 12 characters long, the five characters from position 4 are
                // "_obj." and the map counts as object space. "wing_obj.jpeg" compares "obj.j" and
                // is taken as tangent space, as is a name under eight characters.
                const bool objectSpaceBump = map.size() >= 8 && map.compare(map.size() - 8, 5, "_obj.") == 0;
                material->SetEffectName(objectSpaceBump ? "AircraftObjSpace.*" : "AircraftTanSpace.*");
                material->SetIntVariable("BumpTexCoordIndex", int(material->GetMap(MAP_BUMP)->GetTexCoordIndex()));
                material->SetIntVariable("LightTexCoordIndex", int(material->GetMap(MAP_LIGHT)->GetTexCoordIndex()));
                material->SetIntVariable(
                    "EnvironmentAlphaTexCoordIndex", int(material->GetMap(MAP_ENV_ALPHA)->GetTexCoordIndex()));
                // "Metadv_wing" gives "Metadv", and so the tuning prefix "Bump.Metadv". An
                // advanced name holds an underscore by its prefix, so the search cannot fail here.
                const std::string family = name.substr(0, name.find('_'));
                // Comes after the effect name and the index variables are set and before
                // GetTechnique, so that the bump variables are made for the technique of the new
                // effect.
                material->UpdateEffect();
                app->m_BumpVariables.push_back(
                    CBumpEffectVariables::Create(material->GetTechnique(), &app->m_TuningControl, "Bump." + family));
            } else if (advanced) {
                LogMessage(&g_Log, "WARNING: Advanced material %s doesn't contain bump texture!\n", name.c_str());
            }
            // Catches plain materials and advanced ones without a bump map; a material that
            // already has an effect chosen keeps it.
            if (material->GetEffect().GetChosenEffectName().empty())
                material->SetEffectName("Basic.*");
        },
        &context);
}

// Works on the object's own meshes and ignores null or anything that is not geometry. The switches
// belong to the material, so another mesh sharing it loses its bump map too.
void CAerolumeAircraftApp::DisableBumpMaps(Object* object)
{
    if (!object || object->GetType() != OBJECT_TYPE_GEOMETRY)
        return;
    GeomObject* geometry = static_cast<GeomObject*>(object);
    for (size_t i = 0; i < geometry->GetMeshCount(); ++i) {
        Mesh* mesh = geometry->GetMesh(i);
        Material* material = mesh ? mesh->GetMaterial() : nullptr;
        if (!material)
            continue;
        // Switching a used map off marks the material for a new effect choice.
        material->SetMapUsed(MAP_BUMP, false);
        material->SetMapUsed(MAP_ENV_ALPHA, false);
    }
}

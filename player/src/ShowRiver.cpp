// The river: bump-mapped reflecting water driven by the "RiverWater." values.
#include "AerolumeAircraftApp.h"

#include <Engine/D3DHelpers.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/TexMap.h>

namespace {

// Folds the version into one number that can be compared: 1.4 gives 14, 2.0 gives 20, 3.0 gives
// 30.
int PixelShaderVersion(DWORD version)
{
    return int(D3DSHADER_VERSION_MAJOR(version) * 10 + D3DSHADER_VERSION_MINOR(version));
}

} // namespace

// Turns the material of River02 into the water material. Pixel shader 2.0 and the main scene are
// required. Each early return leaves m_pRiverMaterial as it was, and while that is null
// UpdateRiverWater does nothing.
void CAerolumeAircraftApp::InitRiver()
{
    if (PixelShaderVersion(m_DeviceCaps.PixelShaderVersion) < 20 || !m_pMainScene)
        return;
    m_WaterBumpTextureOwner.reset(LoadTextureFromStorage("Bump.dds"));
    m_pWaterBumpTexture = m_WaterBumpTextureOwner.get();

    // River01 holds the river's colour texture and is not drawn.
    IDirect3DBaseTexture9* riverTexture = nullptr;
    if (GeomObject* river01 = m_pMainScene->FindGeomObject("River01")) {
        river01->SetVisible(false, true);
        const Mesh* mesh = river01->GetMesh(0);
        const Material* material = mesh ? mesh->GetMaterial() : nullptr;
        const Map* diffuse = material ? material->GetMap(MAP_DIFFUSE) : nullptr;
        // Just the first frame of the map is taken, so an animated texture would stand still on
        // the water.
        if (diffuse && diffuse->GetFrameCount() > 0)
            riverTexture = diffuse->GetFrames()[0];
    }

    GeomObject* river02 = m_pMainScene->FindGeomObject("River02");
    if (!river02 || river02->GetMeshCount() == 0)
        return;
    if (river02->GetMeshCount() > 1)
        LogMessage(&g_Log, "WARNING: River object contain more than 1 meshes!");
    // Just the first mesh counts; further ones draw the warning above and keep their materials.
    Material* material = river02->GetMesh(0)->GetMaterial();
    if (!material)
        return;
    m_pRiverMaterial = material;

    // A texture that is missing leaves its map without frames.
    Map* diffuse = material->GetMap(MAP_DIFFUSE);
    // Clearing first makes the new texture the map's one frame, also when the river is set up a
    // second time.
    diffuse->ClearFrames();
    if (riverTexture)
        diffuse->AddFrame(riverTexture);
    Map* bump = material->GetMap(MAP_BUMP);
    bump->ClearFrames();
    if (m_pWaterBumpTexture)
        bump->AddFrame(m_pWaterBumpTexture);
    material->SetMapUsed(MAP_BUMP, true);
    static_cast<EnvironmentMap*>(material->GetMap(MAP_ENVIRONMENT))->SetCubeTexture(m_pEnvironmentTexture);
    material->SetMapUsed(MAP_ENVIRONMENT, true);
    material->SetEffectName("RiverDiffuseBump");
}

// Here the prefix comes without its dot, unlike the one for ApplyFog: "RiverWater" gives
// "RiverWater.SpecularPower".
void CAerolumeAircraftApp::UpdateRiverWater(const std::string& prefix)
{
    if (!m_pRiverMaterial)
        return;
    m_pRiverMaterial->UpdateEffect();
    // The material may have settled on another effect than the one InitRiver asked for. The
    // constants below belong to the "BumpPass" technique of this one, so anything else is left
    // alone.
    if (m_pRiverMaterial->GetEffect().GetChosenEffectName() != "RiverDiffuseBump")
        return;
    Technique* effect = m_pRiverMaterial->GetTechnique();
    if (!effect || effect->GetTechniqueName() != "BumpPass")
        return;

    auto value = [this](const std::string& path) { return *m_TuningControl.GetValuePointer(path); };
    // Spreads one number over all four components, so the shader may read it from any of them.
    auto vector4 = [effect](const char* name, float v) { effect->SetVector(name, v, v, v, v); };
    auto color = [effect, &value](const char* name, const std::string& path) {
        effect->SetVector(name, value(path + "R"), value(path + "G"), value(path + "B"), 1.0f);
    };

    if (Object* light = m_pMainScene ? m_pMainScene->FindObject("Omni01", OBJECT_TYPE_PLAIN) : nullptr) {
        const float* p = light->GetPosition();
        effect->SetVector("LightPosition", p[0], p[1], p[2], 1.0f);
    }
    const float t = float(m_AppTimer.GetTime());
    for (unsigned i = 1; i <= 3; ++i) {
        const float u = value(FormatString("%s.BumpTexCoord.Displ%u.u", prefix.c_str(), i));
        const float v = value(FormatString("%s.BumpTexCoord.Displ%u.v", prefix.c_str(), i));
        // The displacement values are speeds: 0.02 per second has moved the bump texture by 1.0
        // after 50 seconds. Three separate speeds let the layers slide across each other.
        effect->SetVector(FormatString("BumpTexCoordDispl%u", i), t * u, t * v, 0.0f, 0.0f);
    }
    vector4("BumpTexCoordTile", value(prefix + ".BumpTexCoord.Tile"));
    const float density = value("Fog.Density");
    // The density is squared once here instead of in the shader: 0.01 becomes 0.0001. It is the
    // same "Fog.Density" that ApplyFog reads for the prefix "Fog.".
    vector4("FogDensitySquare", density * density);
    color("fvDiffuseColor", prefix + ".WaterColor.");
    vector4("SpecularPower", value(prefix + ".SpecularPower"));
    vector4("FresnelPower", value(prefix + ".FresnelPower"));
    vector4("BumpStrength", value(prefix + ".BumpStrength"));
    color("fvSpecularColor", prefix + ".SpecularColor.");
    // Takes the colour that UpdateFogColor stored, so the water fades into the same fog as the
    // rest of the scene.
    effect->SetVector("fvFogColor", value("Fog.ColorR"), value("Fog.ColorG"), value("Fog.ColorB"), 1.0f);
}

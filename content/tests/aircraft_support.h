// What the aircraft tests share: plain stand-in effects for every map set the
// aircraft packs use (the texture alone, lit), so that a pack loads with
// every material drawable and no effect message where the show's own effect
// files are not at hand; and, where they are, the switch of the advanced
// aircraft materials to the bump-mapped effects that the show makes when
// bump mapping is on.
#pragma once

#include <Engine/Technique.h>
#include <Engine/Material.h>
#include <Engine/Scene.h>
#include <Engine/TexMap.h>

#include <d3d9.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace aircraft_test {

// A "Basic" effect drawing the Diffuse map lit, for the given slot set.
inline std::string DiffuseEffect(const std::string& name, const std::vector<std::string>& slots, bool blend)
{
    std::string condition;
    for (const std::string& s : slots)
        condition += "<Texture>" + s + "</Texture>";
    std::string alpha = blend ? R"(<RenderState State="AlphaBlendEnable" Value="True"/>
<RenderState State="SrcBlend" Value="SrcAlpha"/><RenderState State="DestBlend" Value="InvSrcAlpha"/>
<RenderState State="TextureFactor" Value="Variable:TextureFactor"/>)"
                              : "";
    return "<Effect><Name>" + name + "</Name><Condition>" + condition + R"(</Condition>
<Technique><Name>Textured</Name><Pass>)"
        + alpha + R"(
<Stage><Texture Value="Variable:Diffuse"/>
<TextureStageState State="TexCoordIndex" Value="0"/>
<TextureStageState State="ColorOp" Value="Modulate"/><TextureStageState State="ColorArg1" Value="Texture"/>
<TextureStageState State="ColorArg2" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/><TextureStageState State="AlphaArg1" Value="Diffuse"/></Stage>
)"
        + std::string(blend
                ? R"(<Stage><Texture Value="Variable:Alpha"/><TextureStageState State="TexCoordIndex" Value="0"/>
<TextureStageState State="ColorOp" Value="SelectArg1"/><TextureStageState State="ColorArg1" Value="Current"/>
<TextureStageState State="AlphaOp" Value="Modulate"/><TextureStageState State="AlphaArg1" Value="Texture"/>
<TextureStageState State="AlphaArg2" Value="TFactor"/></Stage>
)"
                : "")
        + R"(<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>)";
}

// Storage name to text of the stand-in effects.
inline std::map<std::string, std::string> AircraftEffects()
{
    return {
        { "BasicDiffuseBump.xml", DiffuseEffect("BasicDiffuseBump", { "Diffuse", "Bump" }, false) },
        { "BasicDiffuseBumpLight.xml", DiffuseEffect("BasicDiffuseBumpLight", { "Diffuse", "Bump", "Light" }, false) },
        { "BasicDiffuseAlphaMap.xml", DiffuseEffect("BasicDiffuseAlphaMap", { "Diffuse", "Alpha" }, true) },
    };
}

// The lighting constants of an advanced material family, as the tuning file
// sets them under "Bump.<family>".
struct BumpFamily {
    const char* prefix;
    float diffuse[3];
    float specular[3];
    float specularPower;
    float fresnelPower;
};

inline const BumpFamily kBumpFamilies[] = {
    { "Alenv_", { 1, 1, 1 }, { 1, 0.66f, 0.42f }, 14, 0.9f },
    { "Metadv_", { 1, 1, 1 }, { 1, 0.87f, 0.65f }, 15, 0 },
    { "Woodadv_", { 1, 1, 1 }, { 0.54f, 0.4f, 0.27f }, 18, 0 },
    { "Skinadv_", { 1, 1, 1 }, { 0.61f, 0.49f, 0.36f }, 4, 0 },
    { "Clothadv_", { 1, 1, 1 }, { 0.62f, 0.45f, 0.27f }, 19, 0 },
    { "Met_", { 1, 1, 1 }, { 0.6f, 0.5f, 0.4f }, 11, 0 },
    { "Al_", { 0, 0, 0 }, { 0.9f, 0.76f, 0.58f }, 8, 0 },
    { "Metlm_", { 1, 1, 1 }, { 0.7f, 0.6f, 0.5f }, 42, 0 },
    { "Woodlm_", { 1, 1, 1 }, { 0.4f, 0.3f, 0.2f }, 30, 0 },
};

// The show's switch of the airplanes scene's materials with bump mapping on:
// an advanced material with a Bump map takes the object-space effects when
// its bump texture is named "*_obj.ext", else the tangent-space ones, with
// its family's lighting constants and the "Ambient" colour; an "Alenv_"
// material reflects the environment cube. Every other material keeps (or,
// without one, gets) the "Basic" effects. Returns the names of the advanced
// materials without a Bump map (the show warns about each).
inline std::vector<std::string> UseBumpedAircraftMaterials(Scene& scene, IDirect3DCubeTexture9* environment)
{
    struct Context {
        IDirect3DCubeTexture9* environment;
        std::vector<std::string> withoutBump;
    } context { environment, {} };
    scene.ForEachMaterialMatching(
        ".*",
        [](Material* m, void* user) {
            auto* c = static_cast<Context*>(user);
            const std::string name = m->GetName();
            const BumpFamily* family = nullptr;
            for (const BumpFamily& f : kBumpFamilies)
                if (name.rfind(f.prefix, 0) == 0) {
                    family = &f;
                    break;
                }
            if (family && std::string(family->prefix) == "Alenv_" && c->environment) {
                static_cast<EnvironmentMap*>(m->GetMap(MAP_ENVIRONMENT))->SetCubeTexture(c->environment);
                m->SetMapUsed(MAP_ENVIRONMENT, true);
            }
            if (family && m->IsMapUsed(MAP_BUMP)) {
                static const std::regex objectSpace(".*_obj\\..{3}");
                m->SetEffectName(std::regex_match(m->GetMap(MAP_BUMP)->GetName(), objectSpace) ? "AircraftObjSpace.*"
                                                                                               : "AircraftTanSpace.*");
                m->SetIntVariable("BumpTexCoordIndex", int(m->GetMap(MAP_BUMP)->GetTexCoordIndex()));
                m->SetIntVariable("LightTexCoordIndex", int(m->GetMap(MAP_LIGHT)->GetTexCoordIndex()));
                m->SetIntVariable("EnvironmentAlphaTexCoordIndex", int(m->GetMap(MAP_ENV_ALPHA)->GetTexCoordIndex()));
                m->UpdateEffect();
                if (Technique* t = m->GetTechnique()) {
                    const BumpFamily& f = *family;
                    t->SetVector("SpecularPower", f.specularPower, f.specularPower, f.specularPower, f.specularPower);
                    t->SetVector("FresnelPower", f.fresnelPower, f.fresnelPower, f.fresnelPower, f.fresnelPower);
                    t->SetVector("DiffuseColor", f.diffuse[0], f.diffuse[1], f.diffuse[2], 1);
                    t->SetVector("AmbientColor", 0.47f, 0.61f, 0.670001f, 1);
                    t->SetVector("SpecularColor", f.specular[0], f.specular[1], f.specular[2], 1);
                }
            } else if (family) {
                c->withoutBump.push_back(name);
            }
            if (m->GetEffect().GetChosenEffectName().empty()) {
                m->SetEffectName("Basic.*");
                m->UpdateEffect();
            }
        },
        &context);
    return context.withoutBump;
}

} // namespace aircraft_test

// What the aircraft tests share: plain stand-in effects for every map set the
// aircraft packs use (the texture alone, lit), so that a pack loads with
// every material drawable and no effect message.
#pragma once

#include <map>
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

} // namespace aircraft_test

-- Writes the techniques of the "Basic" and "Aircraft" effect families.
--
-- Every effect file of those families is a meta effect: its Name and
-- Condition lines select it, and its one Lua block prints the technique for
-- its maps through this library, so that all effects of a family share one
-- source. See README.md in this folder for the map sets that exist.
--
--   require("AerolumeEffects")
--   print(Basic({ "Diffuse", "Light" }))
--   print(Aircraft("Tangent", { "Diffuse", "Bump", "Environment" }))
--
-- Conventions that every pack material follows:
--   * texture-coordinate set 0 feeds every map except "Light", which reads
--     the map's own set (set 1 in the aircraft effects);
--   * the Basic effects light by the device lights and the material colours;
--     an unlit surface (the sky) is a material with a white emissive colour
--     and black diffuse and ambient colours;
--   * a map list names each slot once; "DiffuseAlpha" maps count as
--     "Diffuse" (their alpha reaches the result), and a separate "Alpha" map
--     takes its alpha factor from the variable "TextureFactor".

local function Set(list)
    local set = {}
    for _, name in ipairs(list) do
        set[name] = true
    end
    return set
end

local function Attribute(element, state, value)
    return "<" .. element .. " State=\"" .. state .. "\" Value=\"" .. value .. "\"/>\n"
end

local function RenderState(state, value)
    return Attribute("RenderState", state, value)
end

local function StageState(state, value)
    return Attribute("TextureStageState", state, value)
end

local function SamplerState(state, value)
    return Attribute("SamplerState", state, value)
end

-- The texture of one map slot with its address modes and trilinear filtering.
local function MapTexture(slot)
    return "<Texture Value=\"Variable:" .. slot .. "\"/>\n"
        .. SamplerState("AddressU", "Variable:" .. slot .. "AddressU")
        .. SamplerState("AddressV", "Variable:" .. slot .. "AddressV")
        .. SamplerState("MagFilter", "Linear")
        .. SamplerState("MinFilter", "Linear")
        .. SamplerState("MipFilter", "Linear")
end

-- A map's coordinates in the fixed-function pipeline: its own set, its own
-- texture matrix.
local function MapCoordinates(slot, stage)
    return StageState("TexCoordIndex", "Variable:" .. slot .. "TexCoordIndex")
        .. StageState("TextureTransformFlags", "Variable:" .. slot .. "TransformFlags"),
        Attribute("Transform", "Texture" .. stage, "Variable:" .. slot .. "TransformMatrix")
end

local function Stage(body)
    return "<Stage>\n" .. body .. "</Stage>\n"
end

-- ---- Basic: the fixed-function family ----

local basicSlots = { Diffuse = true, Diffuse2 = true, Alpha = true, Light = true, Environment = true }

function Basic(list)
    local maps = Set(list)
    for name in pairs(maps) do
        if not basicSlots[name] then
            error("Basic: no technique for the map " .. name)
        end
    end
    local stages, transforms = {}, {}
    local states = RenderState("Lighting", "True")
        .. RenderState("SpecularEnable", "False")
        .. RenderState("AlphaFunc", "Greater")

    -- Stage 0: the material colour, times the diffuse texture when there is one.
    if maps.Diffuse then
        local coordinates, transform = MapCoordinates("Diffuse", 0)
        local alpha
        if maps.Alpha then
            alpha = StageState("AlphaOp", "Modulate") .. StageState("AlphaArg1", "TFactor")
                .. StageState("AlphaArg2", "Diffuse")
        else
            alpha = StageState("AlphaOp", "Modulate") .. StageState("AlphaArg1", "Texture")
                .. StageState("AlphaArg2", "Diffuse")
        end
        stages[#stages + 1] = Stage(MapTexture("Diffuse") .. coordinates
            .. StageState("ColorOp", "Modulate") .. StageState("ColorArg1", "Texture")
            .. StageState("ColorArg2", "Diffuse") .. alpha)
        transforms[#transforms + 1] = transform
    else
        local alpha = StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Diffuse")
        if maps.Alpha then
            alpha = StageState("AlphaOp", "Modulate") .. StageState("AlphaArg1", "TFactor")
                .. StageState("AlphaArg2", "Diffuse")
        end
        stages[#stages + 1] = Stage(StageState("ColorOp", "SelectArg1") .. StageState("ColorArg1", "Diffuse") .. alpha)
    end
    if maps.Alpha then
        states = states .. RenderState("TextureFactor", "Variable:TextureFactor")
    end

    -- Detail texture: doubles or halves the brightness around mid-grey.
    if maps.Diffuse2 then
        local coordinates, transform = MapCoordinates("Diffuse2", #stages)
        stages[#stages + 1] = Stage(MapTexture("Diffuse2") .. coordinates
            .. StageState("ColorOp", "Modulate2x") .. StageState("ColorArg1", "Texture")
            .. StageState("ColorArg2", "Current")
            .. StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Current"))
        transforms[#transforms + 1] = transform
    end

    -- Alpha map: its alpha times what came before; the colour passes through.
    if maps.Alpha then
        local coordinates, transform = MapCoordinates("Alpha", #stages)
        stages[#stages + 1] = Stage(MapTexture("Alpha") .. coordinates
            .. StageState("ColorOp", "SelectArg1") .. StageState("ColorArg1", "Current")
            .. StageState("AlphaOp", "Modulate") .. StageState("AlphaArg1", "Texture")
            .. StageState("AlphaArg2", "Current"))
        transforms[#transforms + 1] = transform
    end

    -- Light map: modulates the lit colour.
    if maps.Light then
        local coordinates, transform = MapCoordinates("Light", #stages)
        stages[#stages + 1] = Stage(MapTexture("Light") .. coordinates
            .. StageState("ColorOp", "Modulate") .. StageState("ColorArg1", "Texture")
            .. StageState("ColorArg2", "Current")
            .. StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Current"))
        transforms[#transforms + 1] = transform
    end

    -- Environment cube: the camera-space reflection vector turned back into
    -- world space by the inverse view matrix, blended in by a fixed share.
    if maps.Environment then
        if maps.Alpha then
            error("Basic: Environment and Alpha maps share the texture factor")
        end
        local stage = #stages
        stages[#stages + 1] = Stage("<Texture Value=\"Variable:Environment\"/>\n"
            .. SamplerState("MagFilter", "Linear") .. SamplerState("MinFilter", "Linear")
            .. SamplerState("MipFilter", "Linear")
            .. StageState("TexCoordIndex", "CameraSpaceReflectionVector")
            .. StageState("TextureTransformFlags", "Count3")
            .. StageState("ColorOp", "BlendFactorAlpha") .. StageState("ColorArg1", "Texture")
            .. StageState("ColorArg2", "Current")
            .. StageState("AlphaOp", "SelectArg1") .. StageState("AlphaArg1", "Current"))
        transforms[#transforms + 1] = Attribute("Transform", "Texture" .. stage, "Variable:InverseTransposeViewMatrix")
        states = states .. RenderState("TextureFactor", "0x40FFFFFF")
    end

    return "<Technique>\n<Name>Basic</Name>\n<Pass>\n" .. states .. table.concat(stages)
        .. table.concat(transforms) .. "</Pass>\n</Technique>\n"
end

-- ---- Aircraft: bump-mapped, per-pixel lit, two stencil passes ----

local aircraftSlots = { Diffuse = true, Bump = true, Light = true, Environment = true, EnvironmentAlpha = true }

local function Constant(kind, type, name)
    return "<" .. kind .. " Type=\"" .. type .. "\" Value=\"Variable:" .. name .. "\"/>\n"
end

-- The vertex shader: clip position, the texture coordinates (set 0, and set 1
-- for a light map), the world position and the three rows that carry a
-- normal-map texel into world space: the tangent frame for tangent-space
-- maps, the object's axes for object-space maps. The fog factor is the
-- device's exponential fog over the distance from the eye (the show's fog
-- mode), which the device applies when its fog is on.
local function AircraftVertexShader(space, maps)
    local inputs = "float4 position : POSITION; float3 normal : NORMAL; float2 uv0 : TEXCOORD0;"
    local register = "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>\n"
        .. "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>\n"
        .. "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/>\n"
    if maps.Light then
        inputs = inputs .. " float2 uv1 : TEXCOORD1;"
        register = register .. "<Register Number=\"3\" Type=\"Float2\" Semantics=\"TexCoord\"/>\n"
    end
    local declaration = "<Declaration>\n<Stream>\n" .. register .. "</Stream>\n"
    local frame
    if space == "Tangent" then
        inputs = inputs .. " float4 tangent : TANGENT; float4 binormal : BINORMAL;"
        declaration = declaration .. "<Stream>\n"
            .. "<Register Number=\"4\" Type=\"Float4\" Semantics=\"Tangent\"/>\n"
            .. "<Register Number=\"5\" Type=\"Float4\" Semantics=\"Binormal\"/>\n"
            .. "</Stream>\n"
        frame = "    o.row0 = mul(i.tangent.xyz, world);\n"
            .. "    o.row1 = mul(i.binormal.xyz, world);\n"
            .. "    o.row2 = mul(i.normal, world);\n"
    else
        frame = "    o.row0 = world[0];\n"
            .. "    o.row1 = world[1];\n"
            .. "    o.row2 = world[2];\n"
    end
    declaration = declaration .. "</Declaration>\n"
    local uv1 = maps.Light and "i.uv1" or "i.uv0"
    return "<VertexShader>\n" .. declaration .. "<Code Type=\"hlsl\" Profile=\"vs_2_0\"><![CDATA[\n"
        .. "struct VsIn { " .. inputs .. " };\n"
        .. "struct VsOut {\n"
        .. "    float4 position : POSITION;\n"
        .. "    float4 uv : TEXCOORD0;\n"
        .. "    float3 row0 : TEXCOORD1;\n"
        .. "    float3 row1 : TEXCOORD2;\n"
        .. "    float3 row2 : TEXCOORD3;\n"
        .. "    float3 world : TEXCOORD4;\n"
        .. "    float fog : FOG;\n"
        .. "};\n"
        .. "VsOut main(VsIn i)\n{\n"
        .. "    VsOut o;\n"
        .. "    float3x3 world = (float3x3)WorldMatrix;\n"
        .. "    o.position = mul(float4(i.position.xyz, 1.0), WorldViewProjectionMatrix);\n"
        .. "    o.world = mul(float4(i.position.xyz, 1.0), WorldMatrix).xyz;\n"
        .. "    o.uv = float4(i.uv0, " .. uv1 .. ");\n"
        .. "    o.fog = exp(-FogDensity.x * length(EyePosition.xyz - o.world));\n"
        .. frame
        .. "    return o;\n}\n"
        .. "]]></Code>\n</VertexShader>\n"
end

-- The pixel shader of the lit pass (lit = true) or of the shadowed pass.
-- cubeStage: the stage of the environment cube, read through a cube
-- sampler of its own (the declaration the pass makes for the stage's
-- variable is an untyped sampler).
local function AircraftPixelShader(maps, lit, cubeStage)
    local s = ""
    if maps.Environment then
        s = "samplerCUBE EnvironmentCube : register(s" .. cubeStage .. ");\n"
    end
    s = s .. "struct PsIn {\n"
        .. "    float4 uv : TEXCOORD0;\n"
        .. "    float3 row0 : TEXCOORD1;\n"
        .. "    float3 row1 : TEXCOORD2;\n"
        .. "    float3 row2 : TEXCOORD3;\n"
        .. "    float3 world : TEXCOORD4;\n"
        .. "};\n"
        .. "float4 main(PsIn i) : COLOR\n{\n"
        .. "    float3 texel = tex2D(Bump, i.uv.xy).xyz * 2.0 - 1.0;\n"
        .. "    float3 n = normalize(texel.x * i.row0 + texel.y * i.row1 + texel.z * i.row2);\n"
        .. "    float3 v = normalize(EyePosition.xyz - i.world);\n"
    if maps.Diffuse then
        s = s .. "    float4 base = tex2D(Diffuse, i.uv.xy);\n"
    else
        s = s .. "    float4 base = float4(1.0, 1.0, 1.0, 1.0);\n"
    end
    if maps.Light then
        s = s .. "    float3 baked = tex2D(Light, i.uv.zw).rgb;\n"
    else
        s = s .. "    float3 baked = float3(1.0, 1.0, 1.0);\n"
    end
    if lit then
        s = s .. "    float3 l = normalize(LightPosition.xyz - i.world);\n"
            .. "    float3 h = normalize(l + v);\n"
            .. "    float diffuse = saturate(dot(n, l));\n"
            .. "    float specular = pow(max(dot(n, h), 0.0001), SpecularPower.x) * step(0.0001, diffuse);\n"
            .. "    float3 light = AmbientColor.rgb + DiffuseColor.rgb * LightMaterialDiffuse.rgb * diffuse;\n"
            .. "    float3 colour = (base.rgb * light + SpecularColor.rgb * specular) * baked;\n"
    else
        s = s .. "    float3 colour = base.rgb * AmbientColor.rgb * baked;\n"
    end
    if maps.Environment then
        local share = lit and "0.6" or "0.3"
        s = s .. "    float fresnel = pow(max(1.0 - saturate(dot(n, v)), 0.0001), FresnelPower.x);\n"
        if maps.EnvironmentAlpha then
            s = s .. "    fresnel *= tex2D(EnvironmentAlpha, i.uv.xy).a;\n"
        end
        s = s .. "    colour += texCUBE(EnvironmentCube, reflect(-v, n)).rgb * fresnel * " .. share .. ";\n"
    end
    s = s .. "    return float4(colour, base.a * MaterialDiffuse.a);\n}\n"
    return "<PixelShader>\n<Code Type=\"hlsl\" Profile=\"ps_2_0\"><![CDATA[\n" .. s .. "]]></Code>\n</PixelShader>\n"
end

-- One pass: stencil test against 0 with the given comparison.
local function AircraftPass(space, maps, lit)
    local stages, count, cubeStage = "", 0, nil
    local order = { "Diffuse", "Bump", "Light", "Environment", "EnvironmentAlpha" }
    for _, slot in ipairs(order) do
        if maps[slot] then
            count = count + 1
            if slot == "Environment" then
                cubeStage = count - 1
                stages = stages .. Stage("<Texture Value=\"Variable:Environment\"/>\n"
                    .. SamplerState("MagFilter", "Linear") .. SamplerState("MinFilter", "Linear")
                    .. SamplerState("MipFilter", "Linear"))
            else
                stages = stages .. Stage(MapTexture(slot))
            end
        end
    end
    local pixelConstants = Constant("PixelShaderConstant", "Float4", "EyePosition")
        .. Constant("PixelShaderConstant", "Float4", "AmbientColor")
        .. Constant("PixelShaderConstant", "Float4", "MaterialDiffuse")
    if lit then
        pixelConstants = pixelConstants
            .. Constant("PixelShaderConstant", "Float4", "LightPosition")
            .. Constant("PixelShaderConstant", "Float4", "LightMaterialDiffuse")
            .. Constant("PixelShaderConstant", "Float4", "DiffuseColor")
            .. Constant("PixelShaderConstant", "Float4", "SpecularColor")
            .. Constant("PixelShaderConstant", "Float4", "SpecularPower")
    end
    if maps.Environment then
        pixelConstants = pixelConstants .. Constant("PixelShaderConstant", "Float4", "FresnelPower")
    end
    return "<Pass>\n"
        .. RenderState("Lighting", "False")
        .. RenderState("StencilEnable", "True")
        .. RenderState("StencilFunc", lit and "Equal" or "NotEqual")
        -- The shadowed pass never wins over a lit pixel of the same surface,
        -- even on a device without a stencil buffer.
        .. RenderState("ZFunc", lit and "LessEqual" or "Less")
        .. RenderState("StencilRef", "0")
        .. RenderState("StencilMask", "0xFFFFFFFF")
        .. RenderState("StencilFail", "Keep")
        .. RenderState("StencilZFail", "Keep")
        .. RenderState("StencilPass", "Keep")
        .. RenderState("AlphaFunc", "Greater")
        .. stages
        .. Constant("VertexShaderConstant", "Matrix", "WorldViewProjectionMatrix")
        .. Constant("VertexShaderConstant", "Matrix", "WorldMatrix")
        .. Constant("VertexShaderConstant", "Float4", "EyePosition")
        .. Constant("VertexShaderConstant", "Float4", "FogDensity")
        .. pixelConstants
        .. AircraftVertexShader(space, maps)
        .. AircraftPixelShader(maps, lit, cubeStage)
        .. "</Pass>\n"
end

-- space: "Object" for object-space normal maps, "Tangent" for tangent-space ones.
function Aircraft(space, list)
    local maps = Set(list)
    if space ~= "Object" and space ~= "Tangent" then
        error("Aircraft: unknown space " .. tostring(space))
    end
    if not maps.Bump then
        error("Aircraft: every map set holds Bump")
    end
    for name in pairs(maps) do
        if not aircraftSlots[name] then
            error("Aircraft: no technique for the map " .. name)
        end
    end
    if maps.EnvironmentAlpha and not maps.Environment then
        error("Aircraft: EnvironmentAlpha needs Environment")
    end
    return "<Technique>\n<Name>" .. space .. "Space</Name>\n"
        .. AircraftPass(space, maps, true)
        .. AircraftPass(space, maps, false)
        .. "</Technique>\n"
end

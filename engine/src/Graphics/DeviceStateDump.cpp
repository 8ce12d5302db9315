/*
 * Writes a snapshot of the current Direct3D 9 device into a folder, as text files plus bitmaps of
 * the bound textures. DumpDeviceState makes the folder and runs the writers one after another;
 * each opens its own output, so one failed open does not stop the rest. Most values are read back
 * from the device itself, while the matrices come from the cache in CDeviceStateManager. Raw
 * DWORDs become text through pairs of functions, one giving a state's name and one its value,
 * which draw on the lookup tables at the top.
 */
#include <Engine/DeviceStateDump.h>

#include <Engine/DeviceStateManager.h>

#include <d3dx9tex.h>
#include <share.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Table = std::map<DWORD, const char*>;

// A value missing from the table gives an empty string, not an error. The name functions rely on
// that to switch to their "Undefined" text; in the value functions it leaves the right side of the
// dump line blank.
std::string Lookup(const Table& table, DWORD value)
{
    auto it = table.find(value);
    return it == table.end() ? std::string() : std::string(it->second);
}

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf; 1 and 2 are the positions of the format and of the first variadic argument.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // Output beyond 255 characters is cut off and still terminated. The longest float printed with
    // %f needs about 47 characters, so the number formats used here fit.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Direct3D passes float states as the bit pattern inside a DWORD, so the bits are reinterpreted,
// not converted: 0x3F800000 gives "1.000000" and 0x42800000 gives "64.000000".
std::string FloatBitsText(DWORD value)
{
    float f;
    // Copying the bytes avoids reading a DWORD through a float pointer, which would break the
    // aliasing rules.
    std::memcpy(&f, &value, 4);
    return Format("%f", double(f));
}

// The keys of these tables are the numeric values of the Direct3D 9 enumerations, so they must not
// be renumbered. Several enumerations start at 1, which means a value of 0 finds nothing there.
const Table kFillMode = { { 1, "Point" }, { 2, "WireFrame" }, { 3, "Solid" } };
const Table kShadeMode = { { 1, "Flat" }, { 2, "Gouraud" }, { 3, "Phong" } };
const Table kBlend = { { 1, "Zero" }, { 2, "One" }, { 3, "SrcColor" }, { 4, "InvSrcColor" }, { 5, "SrcAlpha" },
    { 6, "InvSrcAlpha" }, { 7, "DestAlpha" }, { 8, "InvDestAlpha" }, { 9, "DestColor" }, { 10, "InvDestColor" },
    { 11, "SrcAlphaSat" }, { 12, "BothSrcAlpha" }, { 13, "BothInvSrcAlpha" } };
const Table kCull = { { 1, "None" }, { 2, "Front" }, { 3, "Back" } };
const Table kCompare = { { 1, "Never" }, { 2, "Less" }, { 3, "Equal" }, { 4, "LessEqual" }, { 5, "Greater" },
    { 6, "NotEqual" }, { 7, "GreaterEqual" }, { 8, "Always" } };
const Table kFog = { { 0, "None" }, { 1, "Exp" }, { 2, "Exp2" }, { 3, "Linear" } };
const Table kStencilOp = { { 1, "Keep" }, { 2, "Zero" }, { 3, "Replace" }, { 4, "IncrSat" }, { 5, "DecrSat" },
    { 6, "Invert" }, { 7, "Incr" }, { 8, "Decr" } };
const Table kMaterialSource = { { 0, "Material" }, { 1, "Diffuse" }, { 2, "Specular" } };
// The keys jump from 3 to 255 because tweening and zero-weight blending have separate high values
// in the Direct3D enumeration.
const Table kVertexBlend = { { 0, "Disable" }, { 1, "1Weights" }, { 2, "2Weights" }, { 3, "3Weights" },
    { 255, "Tweening" }, { 256, "0Weights" } };
const Table kPatchEdge = { { 0, "Discrete" }, { 1, "Continuous" } };
const Table kBlendOp = { { 1, "Add" }, { 2, "Subtract" }, { 3, "RevSubtract" }, { 4, "Min" }, { 5, "Max" } };
const Table kTextureOp = { { 1, "Disable" }, { 2, "SelectArg1" }, { 3, "SelectArg2" }, { 4, "Modulate" },
    { 5, "Modulate2x" }, { 6, "Modulate4x" }, { 7, "Add" }, { 8, "AddSigned" }, { 9, "AddSigned2x" },
    { 10, "Subtract" }, { 11, "AddSmooth" }, { 12, "BlendDiffuseAlpha" }, { 13, "BlendTextureAlpha" },
    { 14, "BlendFactorAlpha" }, { 15, "BlendTextureAlphaPM" }, { 16, "BlendCurrentAlpha" }, { 17, "Premodulate" },
    { 18, "ModulateAlpha_AddColor" }, { 19, "ModulateAlpha_AddAlpha" }, { 20, "ModulateInvAlpha_AddColor" },
    { 21, "ModulateInvColor_AddAlpha" }, { 22, "BumpenvMap" }, { 23, "BumpenvMapLuminance" }, { 24, "DotProduct3" },
    { 25, "MultiplyAdd" }, { 26, "Lerp" } };
const Table kTextureArg = { { 0, "Diffuse" }, { 1, "Current" }, { 2, "Texture" }, { 3, "TFactor" }, { 4, "Specular" },
    { 5, "Temp" }, { 15, "SelectMask" }, { 16, "Complement" }, { 32, "AlphaReplicate" } };
const Table kTransformFlags
    = { { 0, "Disable" }, { 1, "Count1" }, { 2, "Count2" }, { 3, "Count3" }, { 4, "Count4" }, { 256, "Projected" } };
const Table kAddress = { { 1, "Wrap" }, { 2, "Mirror" }, { 3, "Clamp" }, { 4, "Border" }, { 5, "MirrorOnce" } };
const Table kFilter = { { 0, "None" }, { 1, "Point" }, { 2, "Linear" }, { 3, "Anisotropic" } };

// Sets the order of lines in RenderStates.txt; 195 stands between 38 and 48, out of numeric order.
// These are the same 69 states as in the manager's own table, and each has a case in
// RenderStateDumpValue, so adding one here means adding it in both places.
const DWORD kDumpOrder[] = { 7, 8, 9, 14, 15, 16, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 34, 35, 36, 37, 38, 195, 48,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145,
    146, 147, 148, 151, 152, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171 };
// Catches an entry dropped or added by accident. It checks the count alone, so a duplicate that
// replaces another number would pass.
static_assert(std::size(kDumpOrder) == 69);

// The gaps, 12 to 21 and 25, are numbers that name no texture stage state in Direct3D 9.
const DWORD kStageTypes[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28 };

// Asking for the instance creates the manager if there is none yet. The device may be null, so
// each caller tests it, and callers do not release the pointer.
IDirect3DDevice9* Device()
{
    return CDeviceStateManager::GetInstance()->GetDevice();
}

} // namespace

std::string RenderStateDumpName(DWORD state)
{
    // The dump has its own spelling for the two multisample states, different from the manager's,
    // so these tests must come before the general lookup.
    if (state == 161)
        return "MultisampleAntialias";
    if (state == 162)
        return "MustisampleMask";
    const std::string name = CDeviceStateManager::GetRenderStateName(state);
    return name.empty() ? Format("Undefined: %u", unsigned(state)) : name;
}

// The state decides how the value is read: state 7 with 1 gives "True", state 22 with 3 gives
// "Back", and state 36 with 0x3F800000 gives "1.000000".
std::string RenderStateDumpValue(DWORD state, DWORD value)
{
    switch (state) {
    case 7:
    case 14:
    case 15:
    case 16:
    case 26:
    case 27:
    case 28:
    case 29:
    case 48:
    case 52:
    case 136:
    case 137:
    case 141:
    case 142:
    case 143:
    case 152:
    case 156:
    case 157:
    case 161:
    case 165:
    case 167:
    case 168:
        // Anything nonzero counts as true. For states 152 and 168, which hold bit masks, the
        // separate bits are not shown: 1 and 15 both print as "True".
        return value ? "True" : "False";
    case 8:
        return Lookup(kFillMode, value);
    case 9:
        return Lookup(kShadeMode, value);
    case 19:
    case 20:
        return Lookup(kBlend, value);
    case 22:
        return Lookup(kCull, value);
    case 23:
    case 25:
    case 56:
        return Lookup(kCompare, value);
    case 35:
    case 140:
        return Lookup(kFog, value);
    case 53:
    case 54:
    case 55:
        return Lookup(kStencilOp, value);
    case 145:
    case 146:
    case 147:
    case 148:
        return Lookup(kMaterialSource, value);
    case 151:
        return Lookup(kVertexBlend, value);
    case 163:
        return Lookup(kPatchEdge, value);
    case 171:
        return Lookup(kBlendOp, value);
    case 24:
    case 34:
    case 57:
    case 58:
    case 59:
    case 60:
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 135:
    case 139:
    case 162:
    case 195:
        // Colours, masks and reference values are printed as raw bits, padded to eight digits: 128
        // becomes 0x00000080.
        return Format("0x%08x", unsigned(value));
    case 36:
    case 37:
    case 38:
    case 154:
    case 155:
    case 158:
    case 159:
    case 160:
    case 166:
    case 170:
        return FloatBitsText(value);
    default:
        // Prints the number of the unknown state; the value is dropped.
        return Format("Undefined: %u", unsigned(state));
    }
}

std::string TextureStageStateDumpName(DWORD type)
{
    // These spellings belong to the dump and differ in places from the manager's stage state
    // names, so a change to one table does not reach the other.
    static const Table names = { { 1, "ColorOp" }, { 2, "ColorArg1" }, { 3, "ColorArg2" }, { 4, "AlphaOp" },
        { 5, "AlphaArg1" }, { 6, "AlphaArg2" }, { 7, "BumpenvMat00" }, { 8, "BumpenvMat01" }, { 9, "BumpenvMat10" },
        { 10, "BumpenvMat11" }, { 11, "TexcoordIndex" }, { 22, "BumpenvScale" }, { 23, "BumpenvLoffSet" },
        { 24, "TextureTransformFlags" }, { 26, "ColorArg0" }, { 27, "AlphaArg0" }, { 28, "ResultArg" } };
    const std::string name = Lookup(names, type);
    return name.empty() ? Format("Undefined: %u", unsigned(type)) : name;
}

// The value comes first here, while RenderStateDumpValue and SamplerStateDumpValue take it second.
// Both parameters are DWORDs, so the compiler will not notice swapped arguments.
std::string TextureStageStateDumpValue(DWORD value, DWORD type)
{
    switch (type) {
    case 1:
    case 4:
        return Lookup(kTextureOp, value);
    case 2:
    case 3:
    case 5:
    case 6:
    case 26:
    case 27:
    case 28:
        return Lookup(kTextureArg, value);
    case 7:
    case 8:
    case 9:
    case 10:
    case 22:
    case 23:
        return FloatBitsText(value);
    case 11:
        // Hex keeps the two halves apart: the low 16 bits select the coordinate set and the high
        // bits the generation mode, as in 0x00010002.
        return Format("0x%08x", unsigned(value));
    case 24:
        return Lookup(kTransformFlags, value);
    default:
        return Format("Undefined: %u", unsigned(type));
    }
}

std::string SamplerStateDumpName(DWORD type)
{
    static const Table names = { { 1, "AddressU" }, { 2, "AddressV" }, { 3, "AddressW" }, { 4, "BorderColor" },
        { 5, "MagFilter" }, { 6, "MinFilter" }, { 7, "MipFilter" }, { 8, "MipMapLodBias" }, { 9, "MaxMipLevel" },
        { 10, "MaxAnisotropy" } };
    const std::string name = Lookup(names, type);
    return name.empty() ? Format("Undefined: %u", unsigned(type)) : name;
}

// Types 1 to 3 share the addressing table and 5 to 7 the filter table; for example type 2 with
// value 3 gives "Clamp". The mipmap bias, type 8, is a float stored as bits.
std::string SamplerStateDumpValue(DWORD type, DWORD value)
{
    if (type >= 1 && type <= 3)
        return Lookup(kAddress, value);
    if (type >= 5 && type <= 7)
        return Lookup(kFilter, value);
    if (type == 8)
        return FloatBitsText(value);
    if (type == 4 || type == 9 || type == 10)
        return Format("0x%08x", unsigned(value));
    return Format("Undefined: %u", unsigned(type));
}

std::string TransformTypeName(DWORD type)
{
    if (type == D3DTS_VIEW)
        return "View";
    if (type == D3DTS_PROJECTION)
        return "Projection";
    // Texture transforms are numbered consecutively, so the stage is the distance from the first
    // one: D3DTS_TEXTURE0 + 2 gives "Texture2".
    if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE0 + 7)
        return Format("Texture%u", unsigned(type - D3DTS_TEXTURE0));
    if (type == 256)
        return "World";
    if (type >= 257 && type <= 259)
        return Format("World%u", unsigned(type - 256));
    return "Undefined";
}

std::string MatrixToText(const float values[16])
{
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += Format("%f", double(values[i]));
        // Indexes 3, 7, 11 and 15 end a row, so the text has four lines and finishes with a
        // newline.
        text += (i % 4 == 3) ? "\n" : ", ";
    }
    return text;
}

void WriteMatrix(FILE* file, const D3DMATRIX& m)
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            std::fprintf(file, "%f ", double(m.m[row][column]));
        std::fprintf(file, "\n");
    }
}

void WriteRenderStates(const std::string& path)
{
    IDirect3DDevice9* device = Device();
    // Text mode "wt" replaces an earlier dump of the same name, and _SH_DENYNO lets other programs
    // open the file while it is being written.
    FILE* file = _fsopen(path.c_str(), "wt", _SH_DENYNO);
    if (!file)
        return;
    for (DWORD state : kDumpOrder) {
        // Without a device every line is still written, using this zero: state 7 then prints
        // "False", and state 8 prints nothing after the equals sign.
        DWORD value = 0;
        if (device)
            device->GetRenderState(D3DRENDERSTATETYPE(state), &value);
        std::fprintf(file, "%s = %s\n", RenderStateDumpName(state).c_str(), RenderStateDumpValue(state, value).c_str());
    }
    std::fclose(file);
}

void WriteTextureStageStates(const std::string& path)
{
    IDirect3DDevice9* device = Device();
    FILE* file = _fsopen(path.c_str(), "wt", _SH_DENYNO);
    if (!file)
        return;
    for (DWORD stage = 0; stage < 8; ++stage) {
        std::fprintf(file, "Stage: %u\n", unsigned(stage));
        for (DWORD type : kStageTypes) {
            DWORD value = 0;
            if (device)
                device->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &value);
            std::fprintf(file, "\t%s = %s\n", TextureStageStateDumpName(type).c_str(),
                TextureStageStateDumpValue(value, type).c_str());
        }
    }
    std::fclose(file);
}

// These are the matrices as given to the manager. When a projection scale is active, the device
// holds an adjusted projection that differs from the one written here.
void WriteMatrices(const std::string& path)
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    FILE* file = _fsopen(path.c_str(), "wt", _SH_DENYNO);
    if (!file)
        return;
    std::fprintf(file, "World:\n");
    WriteMatrix(file, *m->GetTransform(D3DTS_WORLD));
    std::fprintf(file, "View:\n");
    WriteMatrix(file, *m->GetTransform(D3DTS_VIEW));
    std::fprintf(file, "Projections:\n");
    WriteMatrix(file, *m->GetTransform(D3DTS_PROJECTION));
    for (int i = 0; i < 8; ++i) {
        std::fprintf(file, "Texture%02i:\n", i);
        WriteMatrix(file, *m->GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i)));
    }
    std::fclose(file);
}

void SaveTextures(const std::string& folder)
{
    IDirect3DDevice9* device = Device();
    if (!device)
        return;
    static const char* const faces[6] = { "PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ" };
    for (DWORD stage = 0; stage < 8; ++stage) {
        IDirect3DBaseTexture9* base = nullptr;
        // The walk ends at the first empty stage, so textures are saved as long as they occupy
        // consecutive stages from 0.
        if (FAILED(device->GetTexture(stage, &base)) || !base)
            break;
        // The reported type is what makes the casts below valid. A volume texture matches neither
        // branch and is only released.
        const D3DRESOURCETYPE type = base->GetType();
        if (type == D3DRTYPE_TEXTURE) {
            auto* texture = static_cast<IDirect3DTexture9*>(base);
            for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
                IDirect3DSurface9* surface = nullptr;
                if (SUCCEEDED(texture->GetSurfaceLevel(level, &surface)) && surface) {
                    // The result is ignored, so a surface that cannot be saved costs one file and
                    // the loop goes on. Stage 0, level 1 goes to Texture_0_1.bmp.
                    D3DXSaveSurfaceToFileA(
                        (folder + Format("/Texture_%u_%u.bmp", unsigned(stage), unsigned(level))).c_str(), D3DXIFF_BMP,
                        surface, nullptr, nullptr);
                    surface->Release();
                }
            }
        } else if (type == D3DRTYPE_CUBETEXTURE) {
            auto* cube = static_cast<IDirect3DCubeTexture9*>(base);
            for (DWORD level = 0; level < cube->GetLevelCount(); ++level)
                for (int face = 0; face < 6; ++face) {
                    // Face numbers follow D3DCUBEMAP_FACES, which the faces array mirrors: face 3
                    // at level 2 of stage 0 becomes Texture_0_NegY_2.bmp.
                    IDirect3DSurface9* surface = nullptr;
                    if (SUCCEEDED(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &surface)) && surface) {
                        D3DXSaveSurfaceToFileA(
                            (folder + Format("/Texture_%u_%s_%u.bmp", unsigned(stage), faces[face], unsigned(level)))
                                .c_str(),
                            D3DXIFF_BMP, surface, nullptr, nullptr);
                        surface->Release();
                    }
                }
        }
        // Gives back the reference taken by GetTexture. The surfaces hold references of their own
        // and are released separately above.
        base->Release();
    }
}

void WriteMaterial(const std::string& path)
{
    IDirect3DDevice9* device = Device();
    // Zeroed first, so without a device the file shows zeros instead of stack contents.
    D3DMATERIAL9 material {};
    if (device)
        device->GetMaterial(&material);
    FILE* file = _fsopen(path.c_str(), "wt", _SH_DENYNO);
    if (!file)
        return;
    auto colour = [&](const char* name, const D3DCOLORVALUE& c) {
        std::fprintf(file, "%s: R:%f G:%f B:%f A:%f\n", name, double(c.r), double(c.g), double(c.b), double(c.a));
    };
    colour("Ambient", material.Ambient);
    colour("Diffuse", material.Diffuse);
    colour("Emissive", material.Emissive);
    colour("Specular", material.Specular);
    std::fprintf(file, "Power: %f\n", double(material.Power));
    std::fclose(file);
}

void WriteShaders(const std::string& path)
{
    IDirect3DDevice9* device = Device();
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    if (device) {
        device->GetVertexShader(&vs);
        device->GetPixelShader(&ps);
    }
    FILE* file = _fsopen(path.c_str(), "wt", _SH_DENYNO);
    if (file) {
        // The addresses only tell shaders apart; a null one means the fixed-function stage is in
        // use or there is no device.
        std::fprintf(file, "VertexShader: 0x%p\n", static_cast<void*>(vs));
        std::fprintf(file, "PixelShader: 0x%p\n", static_cast<void*>(ps));
        std::fclose(file);
    }
    // The getters added a reference to each shader. The releases stand outside the file check so
    // that a failed open does not leak them.
    if (vs)
        vs->Release();
    if (ps)
        ps->Release();
}

void DumpDeviceState(const std::string& folder)
{
    // The result is ignored because the folder may already exist. Only the last path component is
    // created, so its parents must be there.
    CreateDirectoryA(folder.c_str(), nullptr);
    // "/" joins as well as a backslash: the platform maps either separator.
    WriteRenderStates(folder + "/RenderStates.txt");
    WriteTextureStageStates(folder + "/TextureStageStates.txt");
    WriteMatrices(folder + "/Matrices.txt");
    SaveTextures(folder);
    WriteMaterial(folder + "/Material.txt");
    WriteShaders(folder + "/Shaders.txt");
}

/*
 * Implements the Direct3D 9 entry object on top of OpenGL: it lists displays and their modes,
 * answers capability and format queries, and creates devices. Direct3DCreate9 constructs a
 * Direct3D and runs Initialise, which has to come first because it fills the adapter list that the
 * other methods index by adapter number. In recording mode the displays and shader versions come
 * from options_ and the GL limits are not queried; otherwise they come from the window layer and
 * the GL driver. CreateDevice checks the present parameters against the same mode lists and format
 * table before it builds a device.
 */
#include "d3d9/adapter.h"

#include "d3d9/device_base.h"
#include "d3d9/formats.h"
#include "d3d9/gl_context.h"
#include "d3d9/shader_bridge.h"
#include "user/sdl_bridge.h"

#include <windows.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

namespace platform::d3d9 {

namespace {

// Adds common sizes at 60 Hz in both display formats, but none larger than the current mode. A
// current mode of 1366x768 gets 640x480, 800x600, 1024x768 and 1280x720, so eight entries. A
// current mode below 640x480 gets none.
void AddFallbackModes(AdapterInfo* a)
{
    static const UINT sizes[][2]
        = { { 640, 480 }, { 800, 600 }, { 1024, 768 }, { 1280, 720 }, { 1280, 1024 }, { 1920, 1080 } };
    for (D3DFORMAT f : { D3DFMT_R5G6B5, D3DFMT_X8R8G8B8 })
        for (auto& s : sizes)
            if (s[0] <= a->current.Width && s[1] <= a->current.Height)
                a->modes.push_back({ s[0], s[1], 60, f });
}

// The monitor's mode as the window layer has it now (a full-screen device
// may have switched it since the adapters were listed).
bool CurrentModeOf(const std::string& deviceName, D3DDISPLAYMODE* out)
{
    DEVMODEA dm {};
    dm.dmSize = sizeof(dm);
    // A mode smaller than 640x480 counts as no answer, just like a failed call. In both cases *out
    // stays untouched, so the callers put their own fallback there.
    if (!EnumDisplaySettingsA(deviceName.c_str(), ENUM_CURRENT_SETTINGS, &dm) || dm.dmPelsWidth < 640
        || dm.dmPelsHeight < 480)
        return false;
    *out = { UINT(dm.dmPelsWidth), UINT(dm.dmPelsHeight), UINT(dm.dmDisplayFrequency),
        dm.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8 };
    return true;
}

// 32-bit FNV-1a; the multiplication is meant to wrap. Passing an earlier result as h continues
// that hash, so Fnv(b, Fnv(a)) equals the hash of a and b joined. The unsigned char keeps bytes
// above 0x7F from being sign-extended.
uint32_t Fnv(const std::string& s, uint32_t h = 2166136261u)
{
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

// The formats a screen mode can have. A8R8G8B8 is not among them: it is accepted as a back buffer
// format, not as a display format.
bool IsDisplayFormat(D3DFORMAT f)
{
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5;
}

// Lists the monitors with their current and available modes. The result is never empty, and a
// position in it becomes the adapter number.
std::vector<AdapterInfo> EnumerateAdapters()
{
    std::vector<AdapterInfo> out;
    platform::user::EnsureVideo();
    std::vector<HMONITOR> monitors;
    // The enumeration calls back before it returns, so handing it the address of the local vector
    // is sound. Returning TRUE asks for the next monitor.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR h, HDC, LPRECT, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    for (HMONITOR h : monitors) {
        MONITORINFOEXA mi {};
        // The size of the extended structure is what makes GetMonitorInfoA fill szDevice as well;
        // the mode queries below need that name.
        mi.cbSize = sizeof(mi);
        if (!GetMonitorInfoA(h, reinterpret_cast<LPMONITORINFO>(&mi)))
            continue;
        AdapterInfo a;
        a.monitor = h;
        a.deviceName = mi.szDevice;
        a.x = mi.rcMonitor.left;
        a.y = mi.rcMonitor.top;
        // Without a usable current mode, the monitor's rectangle gives the size: left 1920 and
        // right 3200 make a width of 1280. The rate and format are then assumed.
        if (!CurrentModeOf(a.deviceName, &a.current)) {
            a.current = { UINT(mi.rcMonitor.right - mi.rcMonitor.left), UINT(mi.rcMonitor.bottom - mi.rcMonitor.top),
                60, D3DFMT_X8R8G8B8 };
        }
        // The enumeration normally ends when the call fails; the bound of 1000 stops it if a
        // driver never does.
        for (DWORD i = 0; i < 1000; ++i) {
            DEVMODEA mode {};
            mode.dmSize = sizeof(mode);
            if (!EnumDisplaySettingsA(mi.szDevice, i, &mode))
                break;
            // Keeps 16-bit modes and those of 24 bits or more; 8-bit and 15-bit modes have no
            // display format here.
            if (mode.dmPelsWidth < 640 || mode.dmPelsHeight < 480
                || (mode.dmBitsPerPel != 16 && mode.dmBitsPerPel < 24))
                continue;
            const UINT w = UINT(mode.dmPelsWidth), ht = UINT(mode.dmPelsHeight), hz = UINT(mode.dmDisplayFrequency);
            // 24-bit and 32-bit modes both become X8R8G8B8, so the same entry can be added twice.
            // The sort and erase below remove such repeats.
            a.modes.push_back({ w, ht, hz, mode.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8 });
            // The layer renders into its own buffers, so every mode also
            // works at 16 bits per pixel.
            if (mode.dmBitsPerPel != 16)
                a.modes.push_back({ w, ht, hz, D3DFMT_R5G6B5 });
        }
        if (a.modes.empty())
            AddFallbackModes(&a);
        // The sort has to precede std::unique, which drops only neighbouring equals. For example,
        // a 32-bit 800x600 mode at 60 Hz also adds an R5G6B5 entry, and a native 16-bit mode of
        // the same size and rate adds it again; sorting on all four fields brings the two
        // together.
        std::sort(a.modes.begin(), a.modes.end(), [](const D3DDISPLAYMODE& l, const D3DDISPLAYMODE& r) {
            return std::tie(l.Format, l.Width, l.Height, l.RefreshRate)
                < std::tie(r.Format, r.Width, r.Height, r.RefreshRate);
        });
        a.modes.erase(std::unique(a.modes.begin(), a.modes.end(),
                          [](const D3DDISPLAYMODE& l, const D3DDISPLAYMODE& r) {
                              return l.Format == r.Format && l.Width == r.Width && l.Height == r.Height
                                  && l.RefreshRate == r.RefreshRate;
                          }),
            a.modes.end());
        // The primary monitor goes to the front because Direct3D programs expect adapter 0 to be
        // the primary display.
        if (mi.dwFlags & MONITORINFOF_PRIMARY)
            out.insert(out.begin(), std::move(a));
        else
            out.push_back(std::move(a));
    }
    if (out.empty()) {
        // No window layer answer: one 1920x1080 display.
        AdapterInfo a;
        a.deviceName = "\\\\.\\DISPLAY1";
        a.current = { 1920, 1080, 60, D3DFMT_X8R8G8B8 };
        AddFallbackModes(&a);
        out.push_back(std::move(a));
    }
    return out;
}

// Only the exact value "1" turns grouping on; an unset variable, an empty one or "true" leaves
// each adapter in a group of its own.
bool AdapterGroupRequested()
{
    const char* env = std::getenv("AEROLUME_ADAPTER_GROUP");
    return env && std::strcmp(env, "1") == 0;
}

// Sets the three group fields reported in the caps. With three adapters in one group the masters
// are 0, 0, 0, the ordinals in the group 0, 1, 2 and the counts 3, 0, 0. Ungrouped, the masters
// are 0, 1, 2, the ordinals all 0 and the counts all 1. CreateDevice relies on a count of 0
// marking an adapter that is not a master.
void AssignAdapterGroups(std::vector<AdapterInfo>* adapters, bool oneGroup)
{
    for (UINT i = 0; i < adapters->size(); ++i) {
        AdapterInfo& a = (*adapters)[i];
        a.masterOrdinal = oneGroup ? 0 : i;
        a.ordinalInGroup = oneGroup ? i : 0;
        a.adaptersInGroup = !oneGroup ? 1 : (i == 0 ? UINT(adapters->size()) : 0);
    }
}

// Finds the PCI vendor id from the GL strings, or 0 when no name matches. Both strings are
// searched because the vendor string may name the driver's maker while the renderer names the
// chip. The search is case-sensitive and the NVIDIA test has to stay first: an upper-case
// "CORPORATION" contains "ATI".
DWORD VendorIdFromGL(const std::string& vendor, const std::string& renderer)
{
    const std::string v = vendor + " " + renderer;
    if (v.find("NVIDIA") != std::string::npos)
        return 0x10DE;
    if (v.find("AMD") != std::string::npos || v.find("ATI") != std::string::npos
        || v.find("Radeon") != std::string::npos)
        return 0x1002;
    if (v.find("Intel") != std::string::npos)
        return 0x8086;
    return 0;
}

// Fills the caps for one adapter as if it stood alone; GetDeviceCaps then overwrites the device
// type and the group fields. vs and ps are the highest shader versions to report, and 0 means no
// shader support of that kind.
void FillCaps(D3DCAPS9* c, UINT adapter, const GLLimits& lim, DWORD vs, DWORD ps)
{
    // Whatever is not assigned below reads as unsupported. That covers the volume texture limits
    // and filters, in agreement with CheckFormat, which refuses volumes.
    std::memset(c, 0, sizeof(*c));
    c->DeviceType = D3DDEVTYPE_HAL;
    c->AdapterOrdinal = adapter;
    c->Caps = 0;
    c->Caps2
        = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP;
    c->Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    c->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    c->CursorCaps = D3DCURSORCAPS_COLOR;
    c->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY
        | D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY
        | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2
        | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION
        | D3DDEVCAPS_PUREDEVICE;
    c->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW
        | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP
        | D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_FOGANDSPECULARALPHA;
    c->RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE
        | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_WFOG
        | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST
        | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
    c->ZCmpCaps = c->AlphaCmpCaps = 0xFF;
    c->SrcBlendCaps = c->DestBlendCaps = 0x3FFF; // ZERO .. INVBLENDFACTOR
    c->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND
        | D3DPSHADECAPS_FOGGOURAUD;
    // Neither of the power-of-two flags is set, which tells programs that textures may have any
    // size up to the maximum.
    c->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED
        | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC
        | D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT
        | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c->TextureFilterCaps = c->CubeTextureFilterCaps = filters;
    c->TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP
        | D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
    c->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
    c->MaxTextureWidth = c->MaxTextureHeight = DWORD(lim.maxTextureSize);
    c->MaxTextureRepeat = 8192;
    c->MaxTextureAspectRatio = DWORD(lim.maxTextureSize);
    c->MaxAnisotropy = DWORD(lim.maxAnisotropy);
    c->MaxVertexW = 1e10f;
    c->GuardBandLeft = c->GuardBandTop = -8192.0f;
    c->GuardBandRight = c->GuardBandBottom = 8192.0f;
    c->StencilCaps = 0x1FF; // KEEP .. DECR and TWOSIDED
    // The low bits of FVFCaps hold the number of texture coordinate sets, here 8, and the flags
    // are combined above them.
    c->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    // Every operation but PREMODULATE.
    c->TextureOpCaps = 0x03FFFFFF & ~D3DTEXOPCAPS_PREMODULATE;
    c->MaxTextureBlendStages = 8;
    c->MaxSimultaneousTextures = 8;
    c->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS
        | D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    c->MaxActiveLights = 8;
    c->MaxUserClipPlanes = 6;
    c->MaxVertexBlendMatrices = 1;
    c->MaxVertexBlendMatrixIndex = 0;
    c->MaxPointSize = 64.0f;
    c->MaxPrimitiveCount = 0xFFFFFF;
    c->MaxVertexIndex = 0xFFFFFF;
    c->MaxStreams = 16;
    c->MaxStreamStride = 2048;
    // A missing shader stage is still reported in the encoded form: D3DVS_VERSION(0, 0) is
    // 0xFFFE0000, not plain 0.
    c->VertexShaderVersion = vs ? vs : D3DVS_VERSION(0, 0);
    c->MaxVertexShaderConst = vs ? 256 : 0;
    c->PixelShaderVersion = ps ? ps : D3DPS_VERSION(0, 0);
    c->PixelShader1xMaxValue = ps ? kPixelShader1xMaxValue : 0.0f;
    c->DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
    c->MasterAdapterOrdinal = adapter;
    c->AdapterOrdinalInGroup = 0;
    c->NumberOfAdaptersInGroup = 1;
    c->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_USHORT2N
        | D3DDTCAPS_USHORT4N | D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    c->NumSimultaneousRTs = 1;
    c->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT
        | D3DPTFILTERCAPS_MAGFLINEAR;
    // Encoded versions can be compared as integers, since the major number lies above the minor
    // one: 3.0 is 0xFFFF0300 and 2.0 is 0xFFFF0200. Version 1.4 (0xFFFF0104) and a ps of 0 fall
    // below the limit and leave PS20Caps zero. The vertex shader test below works the same way.
    if (ps >= D3DPS_VERSION(2, 0)) {
        c->PS20Caps.NumTemps = 32;
        c->PS20Caps.NumInstructionSlots = 512;
        c->PS20Caps.DynamicFlowControlDepth = 24;
        c->PS20Caps.StaticFlowControlDepth = 4;
        c->PS20Caps.Caps = D3DPS20CAPS_ARBITRARYSWIZZLE | D3DPS20CAPS_GRADIENTINSTRUCTIONS | D3DPS20CAPS_PREDICATION
            | D3DPS20CAPS_NODEPENDENTREADLIMIT | D3DPS20CAPS_NOTEXINSTRUCTIONLIMIT;
    }
    if (vs >= D3DVS_VERSION(2, 0)) {
        c->VS20Caps.NumTemps = 32;
        c->VS20Caps.DynamicFlowControlDepth = 24;
        c->VS20Caps.StaticFlowControlDepth = 4;
        c->VS20Caps.Caps = D3DVS20CAPS_PREDICATION;
    }
    c->MaxVShaderInstructionsExecuted = vs ? kMaxInstructionsExecuted : 0;
    c->MaxPShaderInstructionsExecuted = ps ? kMaxInstructionsExecuted : 0;
    c->MaxVertexShader30InstructionSlots = vs >= D3DVS_VERSION(3, 0) ? 32768 : 0;
    c->MaxPixelShader30InstructionSlots = ps >= D3DPS_VERSION(3, 0) ? 32768 : 0;
    // vs_3_0 texldl: samplers D3DVERTEXTEXTURESAMPLER0..3 filter like the pixel ones.
    c->VertexTextureFilterCaps = vs >= D3DVS_VERSION(3, 0)
        ? D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT
            | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR
        : 0;
}

// Decides whether a resource of this type, format and usage can be made. A bad adapter format is
// an invalid call, while the later refusals are D3DERR_NOTAVAILABLE. The tests run from type to
// format to usage, and the first one that fails decides.
HRESULT CheckFormat(const GLLimits& lim, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    if (!IsDisplayFormat(adapterFormat))
        return D3DERR_INVALIDCALL;
    // Buffers are settled before the format table is consulted, so their usage bits play no part
    // in the answer.
    if (type == D3DRTYPE_VERTEXBUFFER)
        return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (type == D3DRTYPE_INDEXBUFFER)
        return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (type == D3DRTYPE_VOLUME || type == D3DRTYPE_VOLUMETEXTURE)
        return D3DERR_NOTAVAILABLE;
    const FormatInfo* f = FindFormat(format);
    // A format absent from the table gives null, and this test has to precede the reads of f
    // below. Compressed formats also depend on the driver's S3TC support.
    if (!f || (f->compressed && !lim.s3tc))
        return D3DERR_NOTAVAILABLE;
    // Queries the layer does not implement.
    if (usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_DMAP))
        return D3DERR_NOTAVAILABLE;
    // The formats the stages and ps 1.x bump-map (D3DTEXOPCAPS_BUMPENVMAP).
    if ((usage & D3DUSAGE_QUERY_LEGACYBUMPMAP)
        && (!(f->uses & kUseBumpMap) || (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE)))
        return D3DERR_NOTAVAILABLE;
    // A depth-stencil request ends in this branch, so the filter, blending and mipmap bits below
    // are not looked at for it.
    if (usage & D3DUSAGE_DEPTHSTENCIL) {
        if (!(f->uses & kUseDepthStencil) || type != D3DRTYPE_SURFACE)
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    if (f->uses & kUseDepthStencil)
        return D3DERR_NOTAVAILABLE; // depth formats are not textures here
    if (type != D3DRTYPE_SURFACE && type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE)
        return D3DERR_NOTAVAILABLE;
    // This holds for plain surfaces too: a format that cannot be a texture is refused whichever of
    // the three types is asked for.
    if (!(f->uses & kUseTexture))
        return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_RENDERTARGET) && !(f->uses & kUseRenderTarget))
        return D3DERR_NOTAVAILABLE;
    // Vertex shaders fetch from every texture format (2-D and cube) the pixel stage samples.
    if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) && type == D3DRTYPE_SURFACE)
        return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_FILTER) && !(f->uses & kUseFilter))
        return D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !(f->uses & kUseBlend))
        return D3DERR_NOTAVAILABLE;
    // D3DOK_NOAUTOGEN is a success code: the resource can be made, but its mipmaps are not
    // generated. The test stays last so that a real refusal above wins over it.
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) && !(f->uses & kUseAutoGenMip))
        return D3DOK_NOAUTOGEN;
    return D3D_OK;
}

// ---- Direct3D ----

Direct3D::Direct3D(bool recording, const RecordingOptions& options)
    : recording_(recording)
    , options_(options)
{
}

// Fills adapters_, and limits_ when a real GL driver is used. Call it once after construction; the
// list is appended to in recording mode. The Direct3D methods treat an adapter number they cannot
// find as an invalid call.
bool Direct3D::Initialise()
{
    if (recording_) {
        std::vector<RecordingOptions::Display> displays { { options_.displayWidth, options_.displayHeight } };
        displays.insert(displays.end(), options_.moreDisplays.begin(), options_.moreDisplays.end());
        // The displays are laid out left to right: widths of 1920 and 1280 give x positions 0 and
        // 1920.
        int x = 0;
        for (size_t i = 0; i < displays.size(); ++i) {
            AdapterInfo a;
            a.deviceName = "\\\\.\\DISPLAY" + std::to_string(i + 1);
            a.current = { displays[i].width, displays[i].height, 60, D3DFMT_X8R8G8B8 };
            a.x = x;
            x += int(displays[i].width);
            AddFallbackModes(&a);
            // The display's own size is always one of its modes.
            for (D3DFORMAT f : { D3DFMT_R5G6B5, D3DFMT_X8R8G8B8 })
                if (std::none_of(a.modes.begin(), a.modes.end(), [&](const D3DDISPLAYMODE& m) {
                        return m.Format == f && m.Width == a.current.Width && m.Height == a.current.Height;
                    }))
                    a.modes.push_back({ a.current.Width, a.current.Height, 60, f });
            // The display's own size was appended at the end, so the list is put back in order;
            // EnumAdapterModes hands modes out in stored order. No repeats need removing, as the
            // check above added only missing ones.
            std::sort(a.modes.begin(), a.modes.end(), [](const D3DDISPLAYMODE& l, const D3DDISPLAYMODE& r) {
                return std::tie(l.Format, l.Width, l.Height, l.RefreshRate)
                    < std::tie(r.Format, r.Width, r.Height, r.RefreshRate);
            });
            adapters_.push_back(a);
        }
        AssignAdapterGroups(&adapters_, options_.adapterGroup);
        return true;
    }
    // Without GL limits neither the caps nor the format answers could be given, so this fails
    // first. EnumerateAdapters supplies a display even when no monitor is found.
    if (!QueryGLLimits(&limits_))
        return false;
    adapters_ = EnumerateAdapters();
    AssignAdapterGroups(&adapters_, AdapterGroupRequested());
    return !adapters_.empty();
}

// Describes the adapter from the GL strings. The flags argument has no effect, and snprintf cuts
// strings that are too long for their fields while still ending them with a null.
HRESULT STDMETHODCALLTYPE Direct3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id)
{
    const AdapterInfo* a = Adapter(adapter);
    if (!a || !id)
        return D3DERR_INVALIDCALL;
    std::memset(id, 0, sizeof(*id));
    std::snprintf(id->Driver, sizeof(id->Driver), "OpenGL %s", limits_.version.c_str());
    std::snprintf(id->Description, sizeof(id->Description), "%s", limits_.renderer.c_str());
    std::snprintf(id->DeviceName, sizeof(id->DeviceName), "%s", a->deviceName.c_str());
    // The driver version as "major.minor.patch" of the GL version string's
    // last number group (Mesa's release), in Direct3D's product.version.subversion.build form.
    unsigned v[3] = { 0, 0, 0 };
    // Parsing starts after the last space, or at the beginning when there is none. A string ending
    // in " 7.2.5" gives HighPart 0x00070002 and LowPart 0x00050000, which reads as 7.2.5.0. Parts
    // that sscanf cannot read stay 0.
    const size_t at = limits_.version.find_last_of(' ');
    std::sscanf(limits_.version.c_str() + (at == std::string::npos ? 0 : at + 1), "%u.%u.%u", &v[0], &v[1], &v[2]);
    id->DriverVersion.HighPart = LONG((v[0] << 16) | (v[1] & 0xFFFF));
    id->DriverVersion.LowPart = DWORD(v[2] << 16);
    id->VendorId = VendorIdFromGL(limits_.vendor, limits_.renderer);
    id->DeviceId = 0;
    id->SubSysId = 0;
    id->Revision = 0;
    // Each hash continues the one before: h1 covers the vendor, h2 adds the renderer and h3 the
    // display name. The identifier therefore stays the same as long as these strings and the
    // adapter number do, and the adapter number tells apart displays on one card.
    const uint32_t h1 = Fnv(limits_.vendor), h2 = Fnv(limits_.renderer, h1), h3 = Fnv(a->deviceName, h2);
    id->DeviceIdentifier = { h1, WORD(h2), WORD(h2 >> 16),
        { BYTE(h3), BYTE(h3 >> 8), BYTE(h3 >> 16), BYTE(h3 >> 24), BYTE(adapter), 0x41, 0x4C, 0x4D } };
    id->WHQLLevel = 0;
    return D3D_OK;
}

// Counts the modes in exactly this format. An unknown adapter and a format that is no display
// format both give 0, not an error.
UINT STDMETHODCALLTYPE Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    const AdapterInfo* a = Adapter(adapter);
    if (!a)
        return 0;
    return UINT(
        std::count_if(a->modes.begin(), a->modes.end(), [&](const D3DDISPLAYMODE& m) { return m.Format == format; }));
}

// mode counts only the entries of the requested format, from 0 to GetAdapterModeCount - 1; it is
// not an index into the whole list.
HRESULT STDMETHODCALLTYPE Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out)
{
    const AdapterInfo* a = Adapter(adapter);
    if (!a || !out)
        return D3DERR_INVALIDCALL;
    UINT i = 0;
    for (const auto& m : a->modes)
        if (m.Format == format && i++ == mode) {
            *out = m;
            return D3D_OK;
        }
    return D3DERR_INVALIDCALL;
}

HRESULT STDMETHODCALLTYPE Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out)
{
    const AdapterInfo* a = Adapter(adapter);
    if (!a || !out)
        return D3DERR_INVALIDCALL;
    // The recording device's displays are its own; the others follow the
    // window layer, which full-screen devices switch.
    if (recording_ || !a->monitor || !CurrentModeOf(a->deviceName, out))
        *out = a->current;
    return D3D_OK;
}

// Asks the window layer for the monitor's present position, which may have changed since the
// listing, and falls back to the stored one. An unknown adapter gives 0, 0.
POINT Direct3D::DesktopOrigin(UINT adapter) const
{
    const AdapterInfo* a = Adapter(adapter);
    if (!a)
        return POINT {};
    MONITORINFO mi {};
    mi.cbSize = sizeof(mi);
    if (!recording_ && a->monitor && GetMonitorInfoA(a->monitor, &mi))
        return POINT { mi.rcMonitor.left, mi.rcMonitor.top };
    return POINT { a->x, a->y };
}

// Tells whether a back buffer format can be shown on a display format, windowed or full screen.
HRESULT STDMETHODCALLTYPE Direct3D::CheckDeviceType(
    UINT adapter, D3DDEVTYPE t, D3DFORMAT display, D3DFORMAT back, BOOL windowed)
{
    if (!Adapter(adapter) || !ValidDeviceType(t))
        return D3DERR_INVALIDCALL;
    if (!IsDisplayFormat(display))
        return D3DERR_NOTAVAILABLE;
    // An unknown back buffer format stands for the current display format, which only a windowed
    // device may leave open.
    if (back == D3DFMT_UNKNOWN)
        return windowed ? D3D_OK : D3DERR_INVALIDCALL;
    // An X8R8G8B8 display takes a back buffer with or without alpha, while an R5G6B5 display takes
    // only its own format.
    const bool match = back == display || (display == D3DFMT_X8R8G8B8 && back == D3DFMT_A8R8G8B8)
        || (display == D3DFMT_R5G6B5 && back == D3DFMT_R5G6B5);
    if (!match)
        return D3DERR_NOTAVAILABLE;
    if (!windowed && GetAdapterModeCount(adapter, display) == 0)
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE Direct3D::CheckDeviceFormat(
    UINT adapter, D3DDEVTYPE t, D3DFORMAT display, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
    if (!Adapter(adapter) || !ValidDeviceType(t))
        return D3DERR_INVALIDCALL;
    return CheckFormat(limits_, display, usage, type, format);
}

// Lists the supported sample counts as powers of two: a GL maximum of 8 gives 2, 4, 8, and a
// maximum below 2 gives an empty list. The cap of 16 is the largest count a D3DMULTISAMPLE_TYPE
// can name.
std::vector<int> Direct3D::SampleCounts() const
{
    std::vector<int> counts;
    for (int s = 2; s <= limits_.maxSamples && s <= 16; s *= 2)
        counts.push_back(s);
    return counts;
}

// Reports whether a sample type works with a format and how many quality levels it has. levels may
// be null. It is cleared before the format test, so an unavailable type leaves 0 there, while an
// invalid call leaves it unchanged.
HRESULT STDMETHODCALLTYPE Direct3D::CheckDeviceMultiSampleType(
    UINT adapter, D3DDEVTYPE t, D3DFORMAT format, BOOL, D3DMULTISAMPLE_TYPE type, DWORD* levels)
{
    if (!Adapter(adapter) || !ValidDeviceType(t) || UINT(type) > 16)
        return D3DERR_INVALIDCALL;
    if (levels)
        *levels = 0;
    const FormatInfo* f = FindFormat(format);
    if (!f || !(f->uses & (kUseRenderTarget | kUseDepthStencil)))
        return D3DERR_NOTAVAILABLE;
    const std::vector<int> counts = SampleCounts();
    if (type == D3DMULTISAMPLE_NONE) {
        if (levels)
            *levels = 1;
        return D3D_OK;
    }
    // The non-maskable type offers one quality level per supported count: with 2, 4 and 8 samples
    // there are three levels, so qualities 0 to 2 are valid.
    if (type == D3DMULTISAMPLE_NONMASKABLE) {
        if (counts.empty())
            return D3DERR_NOTAVAILABLE;
        if (levels)
            *levels = DWORD(counts.size());
        return D3D_OK;
    }
    // The numeric value of a maskable type is its sample count, so it can be looked up directly; a
    // request for 3 samples is refused because the list holds powers of two only.
    if (std::find(counts.begin(), counts.end(), int(type)) == counts.end())
        return D3DERR_NOTAVAILABLE;
    if (levels)
        *levels = 1;
    return D3D_OK;
}

// The target and the depth format are checked each on its own; their bit depths are not compared.
// Unlike in CheckDeviceType, a wrong display format is an invalid call here.
HRESULT STDMETHODCALLTYPE Direct3D::CheckDepthStencilMatch(
    UINT adapter, D3DDEVTYPE t, D3DFORMAT display, D3DFORMAT target, D3DFORMAT depth)
{
    if (!Adapter(adapter) || !ValidDeviceType(t))
        return D3DERR_INVALIDCALL;
    if (!IsDisplayFormat(display))
        return D3DERR_INVALIDCALL;
    const FormatInfo* rt = FindFormat(target);
    const FormatInfo* ds = FindFormat(depth);
    if (!rt || !(rt->uses & kUseRenderTarget) || !ds || !(ds->uses & kUseDepthStencil))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

// A conversion needs a destination that can be a render target and a source that is neither
// compressed nor a depth format.
HRESULT STDMETHODCALLTYPE Direct3D::CheckDeviceFormatConversion(
    UINT adapter, D3DDEVTYPE t, D3DFORMAT src, D3DFORMAT dst)
{
    if (!Adapter(adapter) || !ValidDeviceType(t))
        return D3DERR_INVALIDCALL;
    const FormatInfo* s = FindFormat(src);
    const FormatInfo* d = FindFormat(dst);
    if (!s || !d || s->compressed || !(d->uses & kUseRenderTarget) || (s->uses & kUseDepthStencil))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE t, D3DCAPS9* caps)
{
    if (!Adapter(adapter) || !ValidDeviceType(t) || !caps)
        return D3DERR_INVALIDCALL;
    // The OpenGL device translates shader models 1 to 3 (shader/translator.cpp).
    DWORD vs = D3DVS_VERSION(3, 0), ps = D3DPS_VERSION(3, 0);
    if (recording_) {
        vs = options_.vertexShaderVersion;
        ps = options_.pixelShaderVersion;
    }
    // FillCaps clears the whole structure, so the device type and the group fields have to be
    // written after it.
    FillCaps(caps, adapter, limits_, vs, ps);
    caps->DeviceType = t;
    caps->MasterAdapterOrdinal = adapters_[adapter].masterOrdinal;
    caps->AdapterOrdinalInGroup = adapters_[adapter].ordinalInGroup;
    caps->NumberOfAdaptersInGroup = adapters_[adapter].adaptersInGroup;
    return D3D_OK;
}

// An adapter without a monitor handle gets the primary monitor; only an invalid adapter number
// gives null.
HMONITOR STDMETHODCALLTYPE Direct3D::GetAdapterMonitor(UINT adapter)
{
    if (!Adapter(adapter))
        return nullptr;
    return adapters_[adapter].monitor ? adapters_[adapter].monitor
                                      : MonitorFromPoint(POINT { 0, 0 }, MONITOR_DEFAULTTOPRIMARY);
}

// Checks everything on a copy of the parameters, then builds the recording or the GL device. The
// caller's parameters change only on success, and *out is null after any failure that follows the
// check of out itself.
HRESULT STDMETHODCALLTYPE Direct3D::CreateDevice(
    UINT adapter, D3DDEVTYPE t, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out)
{
    if (!out)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    const AdapterInfo* a = Adapter(adapter);
    if (!a || !ValidDeviceType(t) || !params)
        return D3DERR_INVALIDCALL;
    // Exactly one vertex processing flag must be set. The masked value is compared with each
    // single flag, so none at all, or software and hardware together (0x20 | 0x40 = 0x60), matches
    // none of them.
    const DWORD vp = flags
        & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING
            | D3DCREATE_MIXED_VERTEXPROCESSING);
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING
        && vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    // An adapter-group device drives every head of a master adapter's group,
    // all full screen, with one entry of parameters per head.
    UINT heads = 1;
    if (flags & D3DCREATE_ADAPTERGROUP_DEVICE) {
        // Only the master may create a group device. In a group of three, adapter 1 has master 0
        // and is refused, while adapter 0 gives heads = 3. An ungrouped adapter is its own master
        // with one head.
        if (a->masterOrdinal != adapter || a->adaptersInGroup == 0)
            return D3DERR_INVALIDCALL;
        heads = a->adaptersInGroup;
    }
    // The caller must pass at least as many entries as there are heads, because that many are read
    // here and written back at the end.
    std::vector<D3DPRESENT_PARAMETERS> p(params, params + heads);
    for (UINT i = 0; i < heads; ++i) {
        if (heads > 1 && p[i].Windowed)
            return D3DERR_INVALIDCALL;
        // The heads of a group have consecutive adapter numbers, starting at the master. The focus
        // window is the default device window for the first head only; another head that names no
        // window keeps a null one.
        HRESULT hr = CheckPresentParameters(adapter + i, t, i == 0 ? focus : nullptr, &p[i]);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr;
    IDirect3DDevice9* device = nullptr;
    if (recording_) {
        auto* d = new DeviceBase(this, adapter, t, focus, flags, new CallLog);
        hr = d->Initialise(p.data(), heads);
        // The device is reference-counted, so a failed one is given up with Release and not
        // deleted; device stays null.
        if (FAILED(hr))
            d->Release();
        else
            device = d;
    } else {
        hr = CreateGLDevice(this, adapter, t, focus, flags, p.data(), heads, &device);
    }
    if (FAILED(hr))
        return hr;
    // The caller sees the values actually used, such as a back buffer count of 0 that became 1.
    std::copy(p.begin(), p.end(), params);
    *out = device;
    return D3D_OK;
}

// Validates one head's parameters and fills in defaults directly in *pp. A failure can leave some
// defaults already written, which is why CreateDevice passes a copy.
HRESULT Direct3D::CheckPresentParameters(UINT adapter, D3DDEVTYPE t, HWND focus, D3DPRESENT_PARAMETERS* pp)
{
    const AdapterInfo* a = Adapter(adapter);
    if (!a)
        return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS& p = *pp;
    if (!p.hDeviceWindow)
        p.hDeviceWindow = focus;
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    if (p.BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX)
        return D3DERR_INVALIDCALL;
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    if (p.Windowed) {
        if (p.BackBufferFormat == D3DFMT_UNKNOWN)
            p.BackBufferFormat = a->current.Format;
        // A zero size takes the device window's client area, as on Windows.
        int cw = 0, ch = 0;
        // Only the dimension that is 0 gets replaced: a request for 0x600 in a window with an
        // 800x500 client area becomes 800x600. With no window or an empty client area the zeros
        // remain.
        if ((p.BackBufferWidth == 0 || p.BackBufferHeight == 0) && !recording_ && p.hDeviceWindow
            && platform::user::GetWindowClientSize(p.hDeviceWindow, &cw, &ch) && cw > 0 && ch > 0) {
            if (p.BackBufferWidth == 0)
                p.BackBufferWidth = UINT(cw);
            if (p.BackBufferHeight == 0)
                p.BackBufferHeight = UINT(ch);
        }
    } else {
        // Full screen: the mode must exist.
        bool found = false;
        // The refresh rate is not compared, so it does not decide whether a size is accepted.
        for (const auto& m : a->modes)
            found = found
                || (m.Width == p.BackBufferWidth && m.Height == p.BackBufferHeight && m.Format == p.BackBufferFormat);
        if (!found && !(p.BackBufferFormat == D3DFMT_A8R8G8B8 && GetAdapterModeCount(adapter, D3DFMT_X8R8G8B8) > 0))
            return D3DERR_INVALIDCALL;
    }
    // This has to follow the windowed default above, which replaces D3DFMT_UNKNOWN with a real
    // format.
    const FormatInfo* bf = FindFormat(p.BackBufferFormat);
    if (!bf || !(bf->uses & kUseRenderTarget))
        return D3DERR_INVALIDCALL;
    if (p.EnableAutoDepthStencil) {
        const FormatInfo* df = FindFormat(p.AutoDepthStencilFormat);
        if (!df || !(df->uses & kUseDepthStencil))
            return D3DERR_INVALIDCALL;
    }
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE) {
        DWORD levels = 0;
        // The quality counts from 0 and must stay below the reported levels: a maskable type such
        // as 4 samples has one level, so only quality 0 passes. Direct3D also allows multisampling
        // only with the discard swap effect.
        if (FAILED(CheckDeviceMultiSampleType(adapter, t, p.BackBufferFormat, p.Windowed, p.MultiSampleType, &levels))
            || p.MultiSampleQuality >= levels || p.SwapEffect != D3DSWAPEFFECT_DISCARD)
            return D3DERR_INVALIDCALL;
    }
    // Recording never asks a window for its size, so a dimension left at 0 gets a fixed value
    // here.
    if (recording_) {
        if (p.BackBufferWidth == 0)
            p.BackBufferWidth = 640;
        if (p.BackBufferHeight == 0)
            p.BackBufferHeight = 480;
    }
    return D3D_OK;
}

} // namespace platform::d3d9

// Returns null when the SDK version differs or Initialise fails. On success the caller owns the
// object and gives it up with Release.
extern "C" IDirect3D9* WINAPI Direct3DCreate9(UINT sdk)
{
    if (sdk != D3D_SDK_VERSION)
        return nullptr;
    auto* d3d = new platform::d3d9::Direct3D(false, {});
    if (!d3d->Initialise()) {
        d3d->Release();
        return nullptr;
    }
    return d3d;
}

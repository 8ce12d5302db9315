// The wallpaper's output onto the desktop. Child-window method: the search
// for the window behind the desktop icons, which becomes the parent of the
// program's window. Overlay method: each frame is drawn into a render
// target, optionally converted to YUV by a pixel shader, read back and handed
// to the desktop renderer, which shows it through a DirectDraw overlay where
// the desktop has the key colour.
#include <Engine/DesktopRendering.h>

#include <Engine/D3DApplication.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/ManagedTexture.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/WinHelpers.h>

#include <d3dx9shader.h>
#include <ddraw.h>
#include <dwmapi.h>
#include <dxerr.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char* const DesktopKey = "Control Panel\\Desktop";

// This changes only the registry value. The desktop takes the style up when a wallpaper is next
// set, so callers write the style first and call SPI_SETDESKWALLPAPER afterwards.
void WriteWallpaperStyle(const std::string& style)
{
    WriteRegistryString(HKEY_CURRENT_USER, DesktopKey, "WallpaperStyle", style, false);
}

std::string CurrentDesktopWallpaper()
{
    // The buffer starts zeroed, so a failed query yields an empty string, and the forced last zero
    // keeps a full 260-byte result terminated.
    char buffer[260] {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, 260, buffer, 0);
    buffer[259] = 0;
    return buffer;
}

// One flag serves every error text: after the first message all later ones are dropped, whatever
// their cause. CopyFrame runs per frame, and a lasting failure would otherwise fill the log.
void LogWallpaperError(CD3DApplication* app, const char* text)
{
    if (app->m_bWallpaperErrorLogged)
        return;
    app->m_bWallpaperErrorLogged = true;
    LogMessage(&g_Log, "%s", text);
}

// This wraps modulo 256 and does not clamp, so callers must keep their sums in byte range. The
// formulas in ConvertRgbPair do: luma spans 16 to 233 and both chroma values span 18 to 239.
BYTE Channel(int value)
{
    return BYTE(value & 0xFF);
}

} // namespace

// ---------------------------------------------------------------------------
// Pixel conversion

OverlayMacroPixel ConvertRgbPair(const BYTE* left, const BYTE* right)
{
    // Bytes are in blue, green, red order, and the weights are fractions of 128. Each product is
    // shifted on its own, so truncation adds up: white gives 63 + 129 + 25 + 16 = 233, black gives
    // 16.
    auto y = [](const BYTE* p) { return Channel(((32 * p[2]) >> 7) + ((65 * p[1]) >> 7) + ((13 * p[0]) >> 7) + 16); };
    auto u = [](const BYTE* p) { return Channel(((56 * p[0]) >> 7) - ((19 * p[2]) >> 7) - ((37 * p[1]) >> 7) + 128); };
    auto v = [](const BYTE* p) { return Channel(((56 * p[2]) >> 7) - ((47 * p[1]) >> 7) - ((9 * p[0]) >> 7) + 128); };
    // Each pixel keeps its own luma, while the pair shares one averaged chroma sample. Red beside
    // blue gives y 79 and 41, u (91 + 239) >> 1 = 165 and v (239 + 111) >> 1 = 175. The sums are
    // formed as int, so they cannot overflow a byte.
    return { y(left), BYTE((u(left) + u(right)) >> 1), y(right), BYTE((v(left) + v(right)) >> 1) };
}

// Here the pixels already hold YUV: byte 0 is U, byte 1 is V and byte 2 is Y. In an X8R8G8B8 texel
// these are blue, green and red, so the pixel shader has to write its output in that arrangement.
// Only the chroma is averaged.
OverlayMacroPixel ConvertYuvPair(const BYTE* left, const BYTE* right)
{
    return { left[2], BYTE((left[0] + right[0]) >> 1), right[2], BYTE((left[1] + right[1]) >> 1) };
}

// Both layouts hold the same four values and differ only in whether chroma or luma comes first.
// Anything other than UYVY is written in the YUY2 order y0, u, y1, v.
void PackMacroPixel(const OverlayMacroPixel& pixel, OverlayFourCC format, BYTE out[4])
{
    if (format == OverlayFourCC::UYVY) {
        out[0] = pixel.u;
        out[1] = pixel.y0;
        out[2] = pixel.v;
        out[3] = pixel.y1;
    } else {
        out[0] = pixel.y0;
        out[1] = pixel.u;
        out[2] = pixel.y1;
        out[3] = pixel.v;
    }
}

// Source rows must be exactly width * 4 bytes apart, while target rows are pitch bytes apart,
// which may be more than the pixels need. At width 1920 a row shrinks from 7680 to 3840 bytes.
// Pixels are taken in pairs, so the width should be even.
void ConvertFrameToOverlay(
    const BYTE* pixels, int width, int height, bool yuvInput, OverlayFourCC format, BYTE* out, int pitch)
{
    for (int row = 0; row < height; ++row) {
        const BYTE* source = pixels + size_t(row) * size_t(width) * 4;
        BYTE* target = out + size_t(row) * size_t(pitch);
        for (int pair = 0; pair < width / 2; ++pair) {
            // Two 4-byte source pixels become one 4-byte macro pixel, hence the step of 8 on the
            // source side and 4 on the target side.
            const BYTE* left = source + pair * 8;
            const OverlayMacroPixel pixel = yuvInput ? ConvertYuvPair(left, left + 4) : ConvertRgbPair(left, left + 4);
            PackMacroPixel(pixel, format, target + pair * 4);
        }
    }
}

// Gives the shift that moves a channel down to bit 0, for example 8 for the mask 0xFF00. An empty
// mask also gives 0, so the result alone does not tell a missing channel from one that starts at
// bit 0.
int LowestSetBit(DWORD mask)
{
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (DWORD(1) << bit))
            return bit;
    return 0;
}

int CountSetBits(DWORD mask)
{
    int count = 0;
    // Each pass clears the lowest set bit, so the loop runs once per set bit: 0xF800 takes five
    // passes, and an empty mask takes none.
    for (; mask; mask &= mask - 1)
        ++count;
    return count;
}

// ---------------------------------------------------------------------------
// DirectDraw helpers of the overlay

HRESULT QueryPixelFormatInfo(IDirectDrawSurface7* surface, PixelFormatInfo& info)
{
    std::memset(&info, 0, sizeof info);
    // DirectDraw checks the structure's size field, so it has to be filled in before the call.
    info.format.dwSize = sizeof(DDPIXELFORMAT);
    const HRESULT hr = surface->GetPixelFormat(&info.format);
    if (FAILED(hr))
        return hr;
    const DDPIXELFORMAT& f = info.format;
    // From each channel mask come its largest value and the number of bits lost against an 8-bit
    // channel. A green mask of 0x07E0 has six bits: shift 5, largest value 63, loss 2. A channel
    // without a mask gets shift 0, largest value 0 and loss 8.
    auto largest = [](DWORD mask) { return BYTE((1u << CountSetBits(mask)) - 1u); };
    auto loss = [](DWORD mask) { return BYTE(8 - CountSetBits(mask)); };
    info.redShift = BYTE(LowestSetBit(f.dwRBitMask));
    info.greenShift = BYTE(LowestSetBit(f.dwGBitMask));
    info.blueShift = BYTE(LowestSetBit(f.dwBBitMask));
    info.alphaShift = BYTE(LowestSetBit(f.dwRGBAlphaBitMask));
    info.redMax = largest(f.dwRBitMask);
    info.greenMax = largest(f.dwGBitMask);
    info.blueMax = largest(f.dwBBitMask);
    info.alphaMax = largest(f.dwRGBAlphaBitMask);
    info.redLoss = loss(f.dwRBitMask);
    info.greenLoss = loss(f.dwGBitMask);
    info.blueLoss = loss(f.dwBBitMask);
    info.alphaLoss = loss(f.dwRGBAlphaBitMask);
    info.bytesPerPixel = f.dwRGBBitCount / 8;
    return hr;
}

HRESULT QueryDDCaps(IDirectDraw7* dd, DDCAPS& caps)
{
    std::memset(&caps, 0, sizeof caps);
    // GetCaps needs the size as well, and the zeroing before it leaves clean fields for
    // QueryOverlayCaps to test.
    caps.dwSize = sizeof(DDCAPS);
    return dd->GetCaps(&caps, nullptr);
}

void QueryOverlayCaps(const DDCAPS& caps, OverlayCaps& overlay)
{
    overlay.overlay = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
    overlay.stretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
    overlay.sourceKey = (caps.dwCKeyCaps & DDCKEYCAPS_SRCOVERLAY) != 0;
    overlay.destinationKey = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
    overlay.colourControls = (caps.dwCaps2 & DDCAPS2_COLORCONTROLOVERLAY) != 0;
    overlay.copyFourCC = (caps.dwCaps2 & DDCAPS2_COPYFOURCC) != 0;
    // The driver reports stretch factors in thousandths, so 1000 becomes 1.0, the unscaled size.
    overlay.minStretch = float(caps.dwMinOverlayStretch) * 0.001f;
    overlay.maxStretch = float(caps.dwMaxOverlayStretch) * 0.001f;
    overlay.alignBoundarySource = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYSRC) != 0;
    overlay.alignSizeSource = (caps.dwCaps & DDCAPS_ALIGNSIZESRC) != 0;
    overlay.alignBoundaryDestination = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) != 0;
    overlay.alignSizeDestination = (caps.dwCaps & DDCAPS_ALIGNSIZEDEST) != 0;
    overlay.alignSizeDest = caps.dwAlignSizeDest;
}

HRESULT ClearSurface(IDirectDrawSurface7* surface)
{
    DDBLTFX fx {};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    return surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
}

// Tries UYVY first and YUY2 second, and the first format created with DD_OK wins. The outputs are
// written only on success, and the caller then owns the surface. The chosen format must be passed
// on, because RenderConverted picks its byte order from it.
HRESULT CreateOverlaySurface(
    IDirectDraw7* dd, int width, int height, IDirectDrawSurface7** overlay, DDPIXELFORMAT* format)
{
    const DWORD codes[] = { MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2') };
    for (const DWORD code : codes) {
        DDPIXELFORMAT pixel {};
        pixel.dwSize = sizeof pixel;
        pixel.dwFlags = DDPF_FOURCC;
        pixel.dwFourCC = code;
        DDSURFACEDESC2 desc {};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT;
        desc.dwWidth = DWORD(width);
        desc.dwHeight = DWORD(height);
        // One back buffer together with the FLIP and COMPLEX flags makes a two-surface chain from
        // this single call: one surface is on show while the next frame is written into the other.
        desc.dwBackBufferCount = 1;
        desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        desc.ddpfPixelFormat = pixel;
        IDirectDrawSurface7* surface = nullptr;
        const HRESULT hr = dd->CreateSurface(&desc, &surface, nullptr);
        if (FAILED(hr) || !surface)
            continue;
        ClearSurface(surface);
        if (hr != DD_OK) {
            // Only a plain success keeps the format.
            surface->Release();
            continue;
        }
        *overlay = surface;
        *format = pixel;
        return DD_OK;
    }
    LogMessage(&g_Log, "Error while creating overlay no overlay formats support.\n");
    LogMessage(&g_Log, "Failed to create overaly.\n");
    return E_FAIL;
}

// ---------------------------------------------------------------------------
// OverlayRenderer

HRESULT OverlayRenderer::Initialize(int w, int h)
{
    LogMessage(&g_Log, "Initializing overlay desktop renderer.\n");
    width = w;
    height = h;
    screenWidth = GetSystemMetrics(SM_CXFULLSCREEN);
    screenHeight = GetSystemMetrics(SM_CYFULLSCREEN);
    // The flag is raised only after both stages succeed, and RenderConverted refuses to work
    // without it. A failure can leave some DirectDraw objects behind, so the caller has to call
    // Release, as MakeOverlayRenderer does.
    initialized = false;
    HRESULT hr = InitDirectDraw();
    if (FAILED(hr))
        return hr;
    LogMessage(&g_Log, "Direct draw initialized correctly.\n");
    hr = CreateOverlay();
    if (FAILED(hr))
        return hr;
    LogMessage(&g_Log, "Overlay initialized correctly.\n");
    initialized = true;
    return hr;
}

// On success the library stays loaded, because the code of the returned object lives in it.
// Freeing it here would leave the caller with an object whose methods are gone.
HRESULT OverlayRenderer::CreateDirectDraw(IDirectDraw7** created)
{
    HMODULE library = LoadLibraryA("DDRAW.DLL");
    if (!library) {
        LogMessage(&g_Log, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
        return E_FAIL;
    }
    using CreateFunction = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
    auto create = reinterpret_cast<CreateFunction>(GetProcAddress(library, "DirectDrawCreateEx"));
    if (!create) {
        LogMessage(&g_Log, "Error failed to load function DirectDrawCreateEx from dll.\n");
        return E_FAIL;
    }
    const HRESULT hr = create(nullptr, reinterpret_cast<LPVOID*>(created), IID_IDirectDraw7, nullptr);
    if (FAILED(hr))
        LogMessage(&g_Log, "Error failed to creat IID_IDirectDraw7.\n");
    return hr;
}

HRESULT OverlayRenderer::InitDirectDraw()
{
    HRESULT hr = CreateDirectDraw(&directDraw);
    if (FAILED(hr))
        return hr;
    if (!directDraw)
        return E_FAIL;
    // DirectDraw requires a cooperative level before any surface is created. DDSCL_NORMAL makes
    // the program an ordinary windowed client that neither takes the screen over nor changes its
    // mode.
    hr = directDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
        return hr;
    }
    // The primary surface is the visible screen itself, so no size or format is requested. It is
    // the surface the overlay is later laid over.
    DDSURFACEDESC2 desc {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    hr = directDraw->CreateSurface(&desc, &primary, nullptr);
    if (FAILED(hr) || !primary) {
        LogMessage(&g_Log, "Failed to creat surface.\n");
        return FAILED(hr) ? hr : E_FAIL;
    }
    // pixelFormat describes the screen only until CreateOverlay succeeds. CreateOverlaySurface
    // then replaces its format member with the overlay's FourCC format, while the shifts, maxima
    // and losses stay those of the screen.
    hr = QueryPixelFormatInfo(primary, pixelFormat);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "Failed to get pixel format from surface.\n");
        return hr;
    }
    return S_OK;
}

HRESULT OverlayRenderer::CreateOverlay()
{
    DDCAPS caps;
    HRESULT hr = QueryDDCaps(directDraw, caps);
    if (FAILED(hr)) {
        LogMessage(&g_Log, "Failed to get overlay caps.\n");
        return hr;
    }
    QueryOverlayCaps(caps, overlayCaps);
    // All three abilities are needed: the overlay itself, stretching because the frame is shown
    // over the whole primary surface, and the destination key because the overlay must appear only
    // where the desktop has the key colour.
    if (!overlayCaps.overlay || !overlayCaps.stretch || !overlayCaps.destinationKey) {
        LogMessage(&g_Log, "Bad overlay caps.\n");
        LogMessage(&g_Log, "Overlay.Enabled (%s).\n", overlayCaps.overlay ? "true" : "false");
        LogMessage(&g_Log, "Overlay.Stretch(%s).\n", overlayCaps.stretch ? "true" : "false");
        LogMessage(&g_Log, "Overlay.DestCKey(%s).\n", overlayCaps.destinationKey ? "true" : "false");
        return E_FAIL;
    }
    hr = CreateOverlaySurface(directDraw, width, height, &overlay, &pixelFormat.format);
    if (FAILED(hr))
        return hr;
    // The back buffer was created along with the overlay and is looked up here, since
    // RenderConverted writes into it and never directly into the visible surface.
    DDSCAPS2 back {};
    back.dwCaps = DDSCAPS_BACKBUFFER;
    return overlay->GetAttachedSurface(&back, &backBuffer);
}

// Besides setting the key, this is the call that makes the overlay visible. The colour is stored
// before the surfaces are checked, so RenderConverted can apply it again after a display change.
HRESULT OverlayRenderer::SetColorKey(DWORD colour)
{
    colorKey = colour;
    if (!overlay || !primary)
        return E_FAIL;
    RECT source { 0, 0, width, height };
    DDOVERLAYFX fx {};
    fx.dwSize = sizeof fx;
    // Equal low and high values make the key one exact colour and not a range. The null
    // destination rectangle below stretches the source over the whole primary surface.
    fx.dckDestColorkey.dwColorSpaceLowValue = colour;
    fx.dckDestColorkey.dwColorSpaceHighValue = colour;
    return overlay->UpdateOverlay(&source, primary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
}

HRESULT OverlayRenderer::Render(const BYTE* pixels)
{
    return yuvInput ? RenderYuv(pixels) : RenderRgb(pixels);
}

HRESULT OverlayRenderer::RenderRgb(const BYTE* pixels)
{
    return RenderConverted(pixels, false);
}

HRESULT OverlayRenderer::RenderYuv(const BYTE* pixels)
{
    return RenderConverted(pixels, true);
}

// Restores what a display change lost (and shows the overlay again), then
// converts the frame into the back buffer and flips it to the front.
HRESULT OverlayRenderer::RenderConverted(const BYTE* pixels, bool yuv)
{
    if (!initialized || !primary || !overlay || !backBuffer || !pixels)
        return E_FAIL;
    bool restored = false;
    // The primary surface is restored before the overlay that is shown on it. If either cannot be
    // restored the frame is given up, and the next call tries again.
    for (IDirectDrawSurface7* surface : { primary, overlay }) {
        if (surface->IsLost() == DDERR_SURFACELOST) {
            if (surface->Restore() != DD_OK)
                return E_FAIL;
            restored = true;
        }
    }
    if (backBuffer->IsLost() == DDERR_SURFACELOST) {
        if (backBuffer->Restore() != DD_OK)
            return E_FAIL;
        // A restored overlay is not shown by itself: position and key have to be set again with
        // the remembered colour.
        SetColorKey(colorKey);
    } else if (restored) {
        SetColorKey(colorKey);
    }
    DDSURFACEDESC2 desc {};
    desc.dwSize = sizeof desc;
    if (backBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr) != DD_OK || !desc.lpSurface)
        return E_FAIL;
    // The byte order follows the format CreateOverlaySurface settled on. That function accepts
    // only two formats, so whatever is not YUY2 is UYVY.
    const OverlayFourCC format
        = pixelFormat.format.dwFourCC == MAKEFOURCC('Y', 'U', 'Y', '2') ? OverlayFourCC::YUY2 : OverlayFourCC::UYVY;
    // The row distance comes from the lock, as the driver may pad rows beyond the two bytes per
    // pixel that the frame needs.
    ConvertFrameToOverlay(pixels, width, height, yuv, format, static_cast<BYTE*>(desc.lpSurface), int(desc.lPitch));
    // The surface must be unlocked before the flip, since DirectDraw does not flip a locked
    // surface. DDFLIP_WAIT then waits while the hardware is still busy with an earlier flip.
    backBuffer->Unlock(nullptr);
    overlay->Flip(nullptr, DDFLIP_WAIT);
    return S_OK;
}

void OverlayRenderer::Release()
{
    // The back buffer belongs to the overlay's flip chain and goes with it.
    backBuffer = nullptr;
    // Surfaces go before the DirectDraw object that created them. Every pointer is cleared, so a
    // second call finds nothing left to release, and this also works after an Initialize that
    // stopped halfway.
    if (overlay) {
        overlay->Release();
        overlay = nullptr;
    }
    if (primary) {
        primary->Release();
        primary = nullptr;
    }
    if (directDraw) {
        directDraw->Release();
        directDraw = nullptr;
    }
    initialized = false;
}

// ---------------------------------------------------------------------------
// BitBltRenderer

BitBltRenderer::~BitBltRenderer()
{
    // What Release did not give back would otherwise stay with the system.
    Release();
}

// Can be called again at any time, as it first gives back what an earlier call acquired. The
// capture has to come before the frame bitmap: it supplies windowDc, from which CreateFrameDib
// makes its own context, and the client rectangle used by the size check.
HRESULT BitBltRenderer::Initialize(int w, int h)
{
    Release();
    width = w;
    height = h;
    if (width <= 0 || height <= 0)
        return E_FAIL;
    if (FAILED(CaptureDesktopListView())) {
        Release();
        return E_FAIL;
    }
    // The frame must fit inside the list view and is not scaled down: a 1920 x 1080 frame is
    // refused when the client area is 1920 x 1040. A larger client area is accepted.
    if (client.right - client.left < width || client.bottom - client.top < height || FAILED(CreateFrameDib())) {
        Release();
        return E_FAIL;
    }
    initialized = true;
    return S_OK;
}

// Walks from the ProgMan window through SHELLDLL_DefView to the icon list. If the icon view hangs
// under another top-level window the search ends with E_FAIL. Handles acquired before a failure
// stay in the members, and Initialize releases them.
HRESULT BitBltRenderer::CaptureDesktopListView()
{
    HWND progman = FindWindowA("ProgMan", nullptr);
    HWND defView = progman ? FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr) : nullptr;
    listView = defView ? FindWindowExA(defView, nullptr, "SysListView32", nullptr) : nullptr;
    if (!listView)
        return E_FAIL;
    windowDc = GetDC(listView);
    if (!windowDc || !GetClientRect(listView, &client))
        return E_FAIL;
    const int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    captureDc = CreateCompatibleDC(windowDc);
    compositionDc = CreateCompatibleDC(windowDc);
    if (!captureDc || !compositionDc)
        return E_FAIL;
    // The bitmaps are made from the window's context and not from the new memory contexts. A fresh
    // memory context holds a 1 x 1 monochrome bitmap, so bitmaps compatible with it would have no
    // colour.
    captureBitmap = CreateCompatibleBitmap(windowDc, clientWidth, clientHeight);
    compositionBitmap = CreateCompatibleBitmap(windowDc, clientWidth, clientHeight);
    if (!captureBitmap || !compositionBitmap)
        return E_FAIL;
    // The objects that were selected before are kept, because ReleaseCapture has to select them
    // back before the bitmaps can be deleted.
    captureDefault = SelectObject(captureDc, captureBitmap);
    compositionDefault = SelectObject(compositionDc, compositionBitmap);
    return captureDefault && compositionDefault ? S_OK : E_FAIL;
}

namespace {

// The frame as a DIB: bottom-up rows of 24-bit BGR texels.
BITMAPINFO FrameBitmapInfo(int width, int height)
{
    // A positive height means the first row in memory is the bottom one. Rows of a DIB are padded
    // to a multiple of four bytes, so at width 1366 the 4098 bytes of pixels occupy 4100.
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

} // namespace

// Needs windowDc and the frame size, so it runs after the capture. The pixel memory behind
// frameBits belongs to the DIB section and disappears with it.
HRESULT BitBltRenderer::CreateFrameDib()
{
    const BITMAPINFO info = FrameBitmapInfo(width, height);
    frameDc = CreateCompatibleDC(windowDc);
    if (!frameDc)
        return E_FAIL;
    frameDib = CreateDIBSection(frameDc, &info, DIB_RGB_COLORS, &frameBits, nullptr, 0);
    if (!frameDib)
        return E_FAIL;
    frameDefault = SelectObject(frameDc, frameDib);
    return frameDefault ? S_OK : E_FAIL;
}

// The input here is 24-bit, bottom-up and padded as FrameBitmapInfo describes, unlike the tightly
// packed 32-bit pixels that OverlayRenderer reads. The two renderers therefore cannot be fed from
// the same buffer.
HRESULT BitBltRenderer::Render(const BYTE* pixels)
{
    if (!initialized)
        return E_FAIL;
    if (!pixels)
        return E_POINTER;
    const BITMAPINFO info = FrameBitmapInfo(width, height);
    const int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    // SetDIBits returns the number of rows copied, so anything but the full height counts as a
    // failure. The header is the one the DIB was created with, so no format conversion is needed.
    if (SetDIBits(frameDc, frameDib, 0, UINT(height), pixels, &info, DIB_RGB_COLORS) != height)
        return E_FAIL;
    // The list view's icons, then the frame with them laid over it wherever
    // the list view does not show the key colour.
    if (!PrintWindow(listView, captureDc, 0))
        return E_FAIL;
    // The frame goes down first and the captured icons are laid over it next; in the other order
    // the frame would cover the icons.
    if (!BitBlt(compositionDc, 0, 0, width, height, frameDc, 0, 0, SRCCOPY))
        return E_FAIL;
    if (!TransparentBlt(compositionDc, client.left, client.top, clientWidth, clientHeight, captureDc, client.left,
            client.top, clientWidth, clientHeight, DesktopKeyColor))
        return E_FAIL;
    // The finished picture reaches the window in a single copy, so the stage with the frame but
    // without its icons is never drawn on the desktop.
    if (!BitBlt(windowDc, client.left, client.top, clientWidth, clientHeight, compositionDc, client.left, client.top,
            SRCCOPY))
        return E_FAIL;
    return S_OK;
}

// GDI does not delete a bitmap that is still selected into a context. So the default objects are
// selected back, then the contexts go, then the bitmaps. Each handle is tested because a capture
// can fail at any step.
void BitBltRenderer::ReleaseCapture()
{
    if (captureDc) {
        if (captureDefault)
            SelectObject(captureDc, captureDefault);
        DeleteDC(captureDc);
    }
    if (compositionDc) {
        if (compositionDefault)
            SelectObject(compositionDc, compositionDefault);
        DeleteDC(compositionDc);
    }
    if (captureBitmap)
        DeleteObject(captureBitmap);
    if (compositionBitmap)
        DeleteObject(compositionBitmap);
    // A context from GetDC is returned with ReleaseDC, not deleted, and that call needs the
    // window, so listView is cleared only afterwards.
    if (windowDc)
        ReleaseDC(listView, windowDc);
    captureDc = compositionDc = nullptr;
    captureBitmap = compositionBitmap = nullptr;
    captureDefault = compositionDefault = nullptr;
    windowDc = nullptr;
    listView = nullptr;
    client = RECT {};
}

// Follows the same order as ReleaseCapture. frameBits is only cleared, as its memory went with the
// DIB section.
void BitBltRenderer::ReleaseFrameDib()
{
    if (frameDc) {
        if (frameDefault)
            SelectObject(frameDc, frameDefault);
        DeleteDC(frameDc);
    }
    if (frameDib)
        DeleteObject(frameDib);
    frameDc = nullptr;
    frameDib = nullptr;
    frameDefault = nullptr;
    frameBits = nullptr;
}

void BitBltRenderer::Release()
{
    ReleaseFrameDib();
    ReleaseCapture();
    initialized = false;
}

// ---------------------------------------------------------------------------
// RenderToDesktop

RenderToDesktop::RenderToDesktop()
{
    char path[260] {};
    GetModuleFileNameA(nullptr, path, 260);
    path[259] = 0;
    const std::string module = path;
    // The picture is expected beside the program: C:\App\wall.exe gives C:\App\Background.bmp, the
    // substring keeping the backslash. Without a backslash only the bare file name is left. Later
    // checks compare this string with the path the system reports.
    const size_t slash = module.rfind('\\');
    backgroundPicture = (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "Background.bmp";
}

RenderToDesktop::~RenderToDesktop()
{
    // Only the renderers are released here. Putting the user's wallpaper and colours back is the
    // job of RestoreUserDesktop, which has to be called while this object still exists, because
    // the saved values are its members.
    ReleaseRenderers();
}

// Returns either a fully initialised renderer or null, with the reason in hr. A half-built one is
// released here, so the caller never has to clean up after a failure.
std::unique_ptr<DesktopRenderer> RenderToDesktop::MakeOverlayRenderer(int width, int height, HRESULT* hr)
{
    auto renderer = std::make_unique<OverlayRenderer>();
    *hr = renderer->Initialize(width, height);
    if (FAILED(*hr)) {
        renderer->Release();
        return nullptr;
    }
    return renderer;
}

// The overlay member owns the renderer, and active is a plain pointer to the same object through
// which all later calls go. The initialized flag falls first and rises only on success, which
// keeps RenderFrame and ApplyColorKey from running after a failed attempt.
HRESULT RenderToDesktop::CreateDesktopRenderer(int width, int height)
{
    initialized = false;
    HRESULT hr = S_OK;
    overlay = MakeOverlayRenderer(width, height, &hr);
    if (overlay && SUCCEEDED(hr)) {
        active = overlay.get();
        initialized = true;
    } else {
        overlay.reset();
        if (SUCCEEDED(hr))
            hr = E_FAIL;
    }
    manageBackgroundColour = true;
    return hr;
}

// Has to run before ApplyDesktopBackground and ApplyColorKey; otherwise it would record this
// program's own settings as the user's. A style that cannot be read is kept as an empty string.
// RestoreUserDesktop refuses to work until this has run.
HRESULT RenderToDesktop::SaveUserDesktop()
{
    saved = false;
    savedBackground = GetSysColor(COLOR_BACKGROUND);
    savedStyle.clear();
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, DesktopKey, "WallpaperStyle", savedStyle, false)))
        savedStyle.clear();
    savedWallpaper = CurrentDesktopWallpaper();
    saved = true;
    return S_OK;
}

HRESULT RenderToDesktop::ApplyDesktopBackground()
{
    // The style is written first, so that the wallpaper call on the next line already finds it.
    // The value "2" is also what IsWallpaperStyleChanged later takes as the sign that nobody else
    // has changed the style.
    WriteWallpaperStyle("2");
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(backgroundPicture.c_str()), SPIF_SENDCHANGE);
    InvalidateRect(nullptr, nullptr, TRUE);
    return S_OK;
}

HRESULT RenderToDesktop::ApplyColorKey()
{
    if (!active || !initialized)
        return E_FAIL;
    // The key is remembered so that RestoreUserDesktop and IsBackgroundColorChanged can recognise
    // the colour set here.
    appliedKey = DesktopKeyColor;
    HRESULT hr = active->SetColorKey(DesktopKeyColor);
    // The desktop is painted in the key colour only once the overlay has accepted the key.
    // Otherwise the user would be left with a plain key-coloured background and nothing shown
    // through it.
    if (hr == S_OK && manageBackgroundColour) {
        const INT element = COLOR_BACKGROUND;
        const COLORREF colour = DesktopKeyColor;
        if (!SetSysColors(1, &element, &colour))
            return E_FAIL;
    }
    return hr;
}

// Each setting is put back only if it still has the value this program gave it, so a choice the
// user made in the meantime survives.
HRESULT RenderToDesktop::RestoreUserDesktop()
{
    if (!saved)
        return E_FAIL;
    // The style goes back before the wallpaper, so that the saved picture is set with the saved
    // style already in place.
    if (!IsWallpaperStyleChanged())
        WriteWallpaperStyle(savedStyle);
    const std::string current = CurrentDesktopWallpaper();
    if (current == backgroundPicture)
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(savedWallpaper.c_str()), SPIF_SENDCHANGE);
    else if (!IsWallpaperStyleChanged()) {
        const std::string again = CurrentDesktopWallpaper();
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(again.c_str()), SPIF_SENDCHANGE);
    }
    // A background colour that no longer equals the applied key was changed by someone else and is
    // left alone.
    if (manageBackgroundColour && GetSysColor(COLOR_BACKGROUND) == appliedKey) {
        const INT element = COLOR_BACKGROUND;
        const COLORREF colour = savedBackground;
        if (!SetSysColors(1, &element, &colour))
            return E_FAIL;
    }
    return S_OK;
}

// The pixels are passed straight through and are only needed until the call returns. For the
// overlay renderer they must be rows of exactly width * 4 bytes.
HRESULT RenderToDesktop::RenderFrame(const BYTE* pixels)
{
    if (!active || !initialized)
        return E_FAIL;
    return active->Render(pixels);
}

void RenderToDesktop::SetYuvInput()
{
    // The setting belongs to the current renderer, so this has to follow CreateDesktopRenderer.
    // Without a renderer the call has no effect, and a renderer created later does not inherit it.
    if (active)
        active->SetYuvInput(true);
}

void RenderToDesktop::ReleaseRenderers()
{
    // Release gives the DirectDraw objects back while the renderer still exists. active does not
    // own anything and is cleared because it would otherwise point to the destroyed object.
    if (overlay)
        overlay->Release();
    overlay.reset();
    active = nullptr;
}

// A value that is missing or unreadable counts as changed, because the empty string differs from
// "2".
bool RenderToDesktop::IsWallpaperStyleChanged()
{
    std::string style;
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, DesktopKey, "WallpaperStyle", style, false)))
        style.clear();
    return style != "2";
}

// The paths are compared character by character, so the same file under a different spelling or
// letter case counts as foreign. The answer is also true as long as the background picture has not
// been set.
bool RenderToDesktop::IsForeignWallpaperSet()
{
    return CurrentDesktopWallpaper() != backgroundPicture;
}

bool RenderToDesktop::IsBackgroundColorChanged()
{
    // The comparison means something only after ApplyColorKey has recorded the key.
    return GetSysColor(COLOR_BACKGROUND) != appliedKey;
}

// ---------------------------------------------------------------------------
// The framework's desktop operations

namespace {

void AssembleOverlayShader(CD3DApplication* app)
{
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    // A shader file in the current directory takes precedence over the copy in the program's
    // resources, which is used only when the file cannot be assembled.
    HRESULT hr = D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &shader, &errors);
    if (FAILED(hr)) {
        // The messages of the first attempt are released here because the second attempt writes to
        // the same pointer, and the buffer would be lost.
        if (errors) {
            errors->Release();
            errors = nullptr;
        }
        hr = D3DXAssembleShaderFromResourceA(
            GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &shader, &errors);
        if (FAILED(hr) && errors)
            LogMessage(&g_Log, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    }
    if (shader) {
        if (FAILED(app->m_pd3dDevice->CreatePixelShader(
                static_cast<const DWORD*>(shader->GetBufferPointer()), &app->m_pOverlayPixelShader)))
            LogMessage(&g_Log, "Failed to create pixel shader.\n");
        shader->Release();
    } else {
        LogMessage(&g_Log, "Failed to assemble overlay shader.\n");
        if (errors)
            LogMessage(&g_Log, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    }
    if (errors)
        errors->Release();
    // The renderer is switched to YUV only once the shader object exists. CopyFrame converts under
    // the same condition, so the frames and the renderer's reading of them agree. Without the
    // shader both stay with RGB and the conversion runs on the processor.
    if (app->m_pOverlayPixelShader && app->m_pDesktopRenderer)
        app->m_pDesktopRenderer->SetYuvInput();
}

void ReplaceManagedTexture(CManagedTexture*& slot, CManagedTexture* texture)
{
    // The new reference is taken before the old one is dropped. If both are the same texture,
    // releasing first could destroy it before it is stored again. A null texture simply empties
    // the slot.
    if (texture)
        texture->AddRef();
    if (slot)
        slot->Release();
    slot = texture;
}

// Turns desktop composition back on when the set-up turned it off.
void RestoreComposition(bool wasOn)
{
    if (wasOn)
        DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
}

// The order matters: textures first, then the user's desktop is saved, then the overlay is
// created, and last the shader, since AssembleOverlayShader informs the renderer. Each failure
// that returns from here lowers m_bRenderToDesktop again.
HRESULT SetupDesktop(CD3DApplication* app)
{
    app->m_bRenderToDesktop = true;
    const UINT width = app->m_PresentParams.BackBufferWidth;
    const UINT height = app->m_PresentParams.BackBufferHeight;

    ReplaceManagedTexture(app->m_pDesktopRenderTarget, new CManagedTexture(width, height));
    if (!app->m_pDesktopRenderTarget) {
        app->m_bRenderToDesktop = false;
        LogMessage(&g_Log, "Failed to create render target texture: %s\n", DXGetErrorStringA(S_OK));
        return E_FAIL;
    }
    // A texture from an earlier set-up is released first, because CreateTexture overwrites the
    // pointer.
    if (app->m_pWallpaperLockableTexture) {
        app->m_pWallpaperLockableTexture->Release();
        app->m_pWallpaperLockableTexture = nullptr;
    }
    // GetRenderTargetData in CopyFrame copies only into a system-memory surface with the size and
    // format of the render target. The size or format here therefore cannot be changed alone.
    HRESULT hr = app->m_pd3dDevice->CreateTexture(
        width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &app->m_pWallpaperLockableTexture, nullptr);
    if (FAILED(hr)) {
        app->m_bRenderToDesktop = false;
        LogMessage(&g_Log, "Failed to create wallpaper lockable texture: %s\n", DXGetErrorStringA(hr));
        return hr;
    }
    ReplaceManagedTexture(app->m_pWallpaperTexture, new CManagedTexture(width, height));

    // The old object goes first, so its DirectDraw surfaces are given back before a new overlay is
    // requested.
    delete app->m_pDesktopRenderer;
    app->m_pDesktopRenderer = new RenderToDesktop();

    BOOL composition = FALSE;
    // The earlier state is read before anything is switched, so a failed set-up turns composition
    // on again only if it was on. After a successful set-up this function leaves it off.
    const bool compositionWasOn = SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition;
    if (compositionWasOn)
        DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);

    app->m_pDesktopRenderer->SaveUserDesktop();
    const HRESULT created = app->m_pDesktopRenderer->CreateDesktopRenderer(int(width), int(height));
    if (FAILED(created)) {
        app->m_bRenderToDesktop = false;
        LogMessage(&g_Log, "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorStringA(created));
        // The failed set-up ends the program: the desktop gets its
        // composition back first.
        RestoreComposition(compositionWasOn);
        return created;
    }
    // The shader needs m_pWallpaperTexture as the target for its output.
    if (app->m_pWallpaperTexture)
        AssembleOverlayShader(app);
    return hr;
}

// Reads the frame back from the current render target and hands it to the
// desktop renderer.
HRESULT CopyFrame(CD3DApplication* app)
{
    IDirect3DDevice9* device = app->m_pd3dDevice;
    // While the device is lost nothing can be read back, so the frame is skipped before any
    // surface is acquired.
    HRESULT hr = device->TestCooperativeLevel();
    if (FAILED(hr)) {
        LogWallpaperError(app, "Wallpaper render error: failed to test cooperative level.\n");
        return hr;
    }
    if (!app->m_pDesktopRenderer->IsInitialized()) {
        LogWallpaperError(app, "Wallpaper render error: render to desktop is not initialized.\n");
        return E_FAIL;
    }
    IDirect3DSurface9* lockable = nullptr;
    hr = app->m_pWallpaperLockableTexture ? app->m_pWallpaperLockableTexture->GetSurfaceLevel(0, &lockable) : E_FAIL;
    if (FAILED(hr)) {
        LogWallpaperError(app, "Wallpaper render error: failed to lock wallpaper lockable texture.\n");
        return hr;
    }

    const UINT width = app->m_PresentParams.BackBufferWidth;
    const UINT height = app->m_PresentParams.BackBufferHeight;
    IDirect3DSurface9* depth = nullptr;
    // With conversion the frame takes one more step: m_pDesktopRenderTarget is drawn through the
    // shader into m_pWallpaperTexture, and that one is read back. A second texture is needed
    // because Direct3D cannot sample a texture while rendering into it.
    const bool convert = app->m_pWallpaperTexture && app->m_pOverlayPixelShader;
    if (convert) {
        IDirect3DTexture9* overlayTexture = app->m_pWallpaperTexture->GetTexture();
        IDirect3DSurface9* overlaySurface = nullptr;
        hr = overlayTexture ? overlayTexture->GetSurfaceLevel(0, &overlaySurface) : E_FAIL;
        if (FAILED(hr)) {
            LogWallpaperError(app, "Wallpaper render error: filed to get overlay render target surface.\n");
            lockable->Release();
            return hr;
        }
        // Takes a reference to the current depth surface, which is set again together with each
        // change of target and released at the end. A device without a depth surface fails here,
        // so conversion depends on having one.
        hr = device->GetDepthStencilSurface(&depth);
        if (FAILED(hr)) {
            LogWallpaperError(app, "Wallpaper render error: failed to get depth stencil surface.\n");
            overlaySurface->Release();
            lockable->Release();
            return hr;
        }
        hr = device->SetRenderTarget(0, overlaySurface);
        if (SUCCEEDED(hr))
            hr = device->SetDepthStencilSurface(depth);
        // The device holds its own reference to a bound target, so the local one can go at once,
        // whether or not the binding succeeded.
        overlaySurface->Release();
        if (FAILED(hr)) {
            LogWallpaperError(
                app, "Wallpaper render error: failed to set render target or set depth stencil surface.\n");
            depth->Release();
            lockable->Release();
            return hr;
        }
        CDeviceStateManager* states = CDeviceStateManager::GetInstance();
        states->PushStates();
        device->BeginScene();
        device->SetPixelShader(app->m_pOverlayPixelShader);
        DXUtil::DrwaRect(device, 0, 0, int(width), int(height), app->m_pDesktopRenderTarget->GetTexture());
        device->EndScene();
        states->PopStates();
    }

    IDirect3DSurface9* target = nullptr;
    // Whatever is bound now is read: the converted texture after the shader pass, otherwise the
    // target the caller has drawn into.
    hr = device->GetRenderTarget(0, &target);
    if (FAILED(hr))
        LogWallpaperError(app, "Wallpaper render error: failed to get render target.\n");
    else {
        // The copy from video memory waits until the drawing queued for this target is finished,
        // so the buffer holds the complete frame.
        hr = device->GetRenderTargetData(target, lockable);
        target->Release();
        if (FAILED(hr))
            LogWallpaperError(app, "Wallpaper render error: failed to get render target data.\n");
    }
    if (SUCCEEDED(hr)) {
        D3DLOCKED_RECT locked {};
        hr = lockable->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        if (FAILED(hr))
            LogWallpaperError(app, "Wallpaper render error: failed to lock rect.\n");
        else {
            // The renderer reads rows width x 4 bytes apart; a surface with
            // another pitch is copied row by row first.
            const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
            std::vector<BYTE> packed;
            // At width 1366 a row has 5464 bytes. With that pitch the locked memory is passed on
            // directly; with a pitch of 5504 the rows are first closed up in packed.
            if (UINT(locked.Pitch) != width * 4) {
                packed.resize(size_t(width) * height * 4);
                for (UINT row = 0; row < height; ++row)
                    std::memcpy(
                        &packed[size_t(row) * width * 4], bits + size_t(row) * size_t(locked.Pitch), size_t(width) * 4);
                bits = packed.data();
            }
            // bits may point into the locked surface, so the renderer has to be done with it
            // before UnlockRect below.
            if (app->m_pDesktopRenderer->HasActiveRenderer() && app->m_pDesktopRenderer->IsInitialized())
                app->m_pDesktopRenderer->RenderFrame(bits);
            lockable->UnlockRect();
        }
    }
    lockable->Release();

    // The key (the overlay's visibility and the desktop colour) is applied
    // once, at the second copied frame.
    if (app->m_bColorKeyFirstCopy)
        app->m_bColorKeyFirstCopy = false;
    else if (!app->m_bColorKeyApplied) {
        // The first frame to get this far only clears m_bColorKeyFirstCopy, and the second one
        // arrives here. Calls that returned early do not count, while a frame whose read-back
        // failed does.
        app->m_pDesktopRenderer->ApplyColorKey();
        app->m_bColorKeyApplied = true;
    }

    // The caller goes on drawing into whatever target is bound. Without this step the next frame
    // would land in the converted texture, and the shader would read an outdated picture.
    if (convert) {
        IDirect3DTexture9* main = app->m_pDesktopRenderTarget->GetTexture();
        IDirect3DSurface9* mainSurface = nullptr;
        HRESULT back = main ? main->GetSurfaceLevel(0, &mainSurface) : E_FAIL;
        if (FAILED(back))
            LogWallpaperError(app, "Wallpaper render error: failed to get wallpaper render texture surface.\n");
        else {
            back = device->SetRenderTarget(0, mainSurface);
            if (SUCCEEDED(back))
                back = device->SetDepthStencilSurface(depth);
            if (FAILED(back))
                LogWallpaperError(
                    app, "Wallpaper render error: failed to restore render target or depth stencil surface.\n");
            mainSurface->Release();
        }
        // With conversion, the result of putting the target back replaces that of the copy. Copy
        // errors have already gone to LogWallpaperError.
        hr = back;
    }
    if (depth)
        depth->Release();
    return hr;
}

// The window behind the desktop icons.
void FindWorker(CD3DApplication* app)
{
    // RtlGetVersion reports the real build number, whereas the ordinary version calls may depend
    // on the program's manifest. From build 26100 on the layered handling applies: 22631 gives
    // false, 26100 gives true. If the lookup fails, the flag keeps its earlier value.
    if (HMODULE ntdll = LoadLibraryA("ntdll.dll")) {
        using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
        if (auto getVersion = reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(ntdll, "RtlGetVersion"))) {
            RTL_OSVERSIONINFOW version {};
            version.dwOSVersionInfoSize = sizeof version;
            getVersion(&version);
            app->m_bLayeredWallpaper = version.dwBuildNumber >= 26100;
        }
        FreeLibrary(ntdll);
    }
    HWND progman = FindWindowA("Progman", "Program Manager");
    if (!progman)
        return;
    DWORD_PTR result = 0;
    // Both messages are sent with a limit of 1000 ms, so a shell that does not answer delays the
    // start by about two seconds at most. The search below begins only after they were handled or
    // timed out.
    SendMessageTimeoutA(progman, 0x52C, 13, 0, SMTO_NORMAL, 1000, &result);
    SendMessageTimeoutA(progman, 0x52C, 13, 1, SMTO_NORMAL, 1000, &result);
    // In the layered case Progman itself becomes the parent, and no worker window is searched for.
    if (app->m_bLayeredWallpaper) {
        app->m_hWallpaperParent = progman;
        return;
    }

    HWND candidate = nullptr;
    HWND previous = nullptr;
    bool lastHadIcons = false;
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 it
    // gives 512 ms. The search ends after five seconds at the latest.
    while (GetTickCount() - start < 5000) {
        // The finer timer period keeps Sleep(10) close to ten milliseconds. Each begin needs its
        // matching end with the same value.
        timeBeginPeriod(app->m_uTimerPeriod);
        Sleep(10);
        timeEndPeriod(app->m_uTimerPeriod);
        // Each pass looks at one WorkerW, continuing after the previous one. At the end of the
        // list previous becomes null, so the next pass starts again from the top and can find
        // windows the shell has created meanwhile.
        HWND worker = FindWindowExA(nullptr, previous, "WorkerW", nullptr);
        previous = worker;
        if (!worker)
            continue;
        lastHadIcons = FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr) != nullptr;
        if (lastHadIcons) {
            // The window that hosts the icon view is not the one wanted, but the next WorkerW
            // after it in the window order, which lies behind the icons. If it does not exist yet,
            // the search goes on.
            candidate = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
            if (candidate)
                break;
        }
    }
    // If the last worker examined did not hold the icons, the parent stays as it was.
    if (!lastHadIcons)
        return;

    // The test asks for version 6.2 or later. The fields are compared in order of rank, so 10.0
    // passes on its major number although its minor number is below 2, while 6.1 fails.
    OSVERSIONINFOEXW wanted {};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 2;
    wanted.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    if (VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask))
        app->m_hWallpaperParent = candidate;
    else {
        // On the older systems the program's window goes into Progman, and the worker is hidden
        // because it could cover that window.
        if (candidate)
            ShowWindow(candidate, SW_HIDE);
        app->m_hWallpaperParent = progman;
    }
}

class CWallpaperDesktopServices final : public CDesktopServices {
public:
    void FindDesktopWorkerWindow(CD3DApplication* app) override { FindWorker(app); }
    HRESULT SetupDesktopRendering(CD3DApplication* app) override { return SetupDesktop(app); }
    void CopyFrameToDesktop(CD3DApplication* app) override
    {
        // Without a renderer there is no desktop output, and the frame is skipped. The result of
        // CopyFrame is not passed on, so its failures show up only in the log.
        if (app->m_pDesktopRenderer)
            CopyFrame(app);
    }
};

} // namespace

CDesktopServices* GetWallpaperDesktopServices()
{
    // The object is created at the first call and lives until the program ends. Callers share it
    // and must not delete it.
    static CWallpaperDesktopServices services;
    return &services;
}

// Must run while the Direct3D device still exists. The user's saved settings vanish with
// m_pDesktopRenderer, so RestoreUserDesktop has to come before this. Cleared pointers make a
// repeated call harmless, and CopyFrameToDesktop does nothing afterwards.
void ReleaseDesktopOutput(CD3DApplication* app)
{
    if (app->m_pOverlayPixelShader) {
        app->m_pOverlayPixelShader->Release();
        app->m_pOverlayPixelShader = nullptr;
    }
    if (app->m_pWallpaperLockableTexture) {
        app->m_pWallpaperLockableTexture->Release();
        app->m_pWallpaperLockableTexture = nullptr;
    }
    ReplaceManagedTexture(app->m_pDesktopRenderTarget, nullptr);
    ReplaceManagedTexture(app->m_pWallpaperTexture, nullptr);
    delete app->m_pDesktopRenderer;
    app->m_pDesktopRenderer = nullptr;
}

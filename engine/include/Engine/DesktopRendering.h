// The wallpaper's output onto the desktop: the search for the window behind
// the desktop icons (child-window method), and the overlay method's desktop
// renderers with the holder that saves and restores the user's desktop
// settings around them.
#pragma once

#include <windows.h>

#include <ddraw.h>

#include <memory>
#include <string>

class CD3DApplication;
class CDesktopServices;

// The overlay's destination key: RGB(16, 0, 16) as a GDI colour, the same
// value as an X8R8G8B8 pixel.
constexpr DWORD DesktopKeyColor = 0x00100010;

// The desktop services of the wallpaper mode (worker-window search, overlay
// set-up and per-frame copy); the program registers them at start.
CDesktopServices* GetWallpaperDesktopServices();

// One 4-byte macro-pixel of a packed YUV overlay: two lumas sharing a chroma
// pair.
struct OverlayMacroPixel {
    BYTE y0, u, y1, v;
};
// Two X8R8G8B8 pixels as they lie in memory (blue, green, red, unused):
// the studio-range conversion with 7-bit integer coefficients.
OverlayMacroPixel ConvertRgbPair(const BYTE* left, const BYTE* right);
// Two pixels that the overlay pixel shader already converted (Y in red, V in
// green, U in blue): chroma averaged.
OverlayMacroPixel ConvertYuvPair(const BYTE* left, const BYTE* right);
// Byte order of the overlay's FourCC: "UYVY" is U Y0 V Y1, "YUY2" Y0 U Y1 V.
enum class OverlayFourCC { UYVY, YUY2 };
void PackMacroPixel(const OverlayMacroPixel& pixel, OverlayFourCC format, BYTE out[4]);
// Converts a frame of width x height pixels (rows width x 4 bytes apart)
// into rows `pitch` bytes apart, width / 2 macro-pixels each.
void ConvertFrameToOverlay(
    const BYTE* pixels, int width, int height, bool yuvInput, OverlayFourCC format, BYTE* out, int pitch);

// Bit helpers of the pixel-format record: the index of the lowest set bit (0
// when none) and the number of set bits.
int LowestSetBit(DWORD mask);
int CountSetBits(DWORD mask);

// What the overlay needs of the driver's capabilities (the HAL's caps).
struct OverlayCaps {
    bool overlay = false; // DDCAPS_OVERLAY
    bool stretch = false; // DDCAPS_OVERLAYSTRETCH
    bool sourceKey = false; // DDCKEYCAPS_SRCOVERLAY
    bool destinationKey = false; // DDCKEYCAPS_DESTOVERLAY
    bool colourControls = false; // DDCAPS2_COLORCONTROLOVERLAY
    bool copyFourCC = false; // DDCAPS2_COPYFOURCC
    float minStretch = 0.0f, maxStretch = 0.0f; // the driver's figures x 0.001
    bool alignBoundarySource = false, alignSizeSource = false;
    bool alignBoundaryDestination = false, alignSizeDestination = false;
    DWORD alignSizeDest = 0;
};

// A surface's pixel format with the shift, largest value and 8-bit
// reduction of each channel mask, and the bytes per pixel.
struct PixelFormatInfo {
    DDPIXELFORMAT format;
    BYTE redShift, greenShift, blueShift, alphaShift;
    BYTE redMax, greenMax, blueMax, alphaMax;
    BYTE redLoss, greenLoss, blueLoss, alphaLoss;
    DWORD bytesPerPixel;
};

HRESULT QueryPixelFormatInfo(IDirectDrawSurface7* surface, PixelFormatInfo& info);
// The HAL's capabilities; the emulation's are not asked for.
HRESULT QueryDDCaps(IDirectDraw7* directDraw, DDCAPS& caps);
void QueryOverlayCaps(const DDCAPS& caps, OverlayCaps& overlay);
// Fills a surface with zero.
HRESULT ClearSurface(IDirectDrawSurface7* surface);
// A flipping overlay of width x height with one back buffer, "UYVY" if the
// driver takes it, else "YUY2"; the chosen format in *format.
HRESULT CreateOverlaySurface(
    IDirectDraw7* directDraw, int width, int height, IDirectDrawSurface7** overlay, DDPIXELFORMAT* format);

// Something that shows frames on the desktop.
class DesktopRenderer {
public:
    virtual ~DesktopRenderer() = default;
    // Draws one frame of X8R8G8B8 pixels, rows width x 4 bytes apart.
    virtual HRESULT Render(const BYTE* pixels) = 0;
    virtual HRESULT SetColorKey(DWORD) { return S_OK; }
    virtual bool IsInitialized() { return initialized; }
    virtual void SetYuvInput(bool yuv) { yuvInput = yuv; }
    // Gives back what the renderer holds of the display.
    virtual void Release() { }

protected:
    bool initialized = false;
    bool yuvInput = false;
};

// The DirectDraw 7 overlay renderer, loaded by name from "DDRAW.DLL".
// Initialisation logs each failing step and leaves the renderer unusable.
class OverlayRenderer : public DesktopRenderer {
public:
    HRESULT Initialize(int width, int height);
    HRESULT Render(const BYTE* pixels) override;
    HRESULT SetColorKey(DWORD colour) override;
    void Release() override;

protected:
    // The DirectDraw object of the primary display from "DDRAW.DLL"; tests
    // hand in their own.
    virtual HRESULT CreateDirectDraw(IDirectDraw7** directDraw);

private:
    HRESULT InitDirectDraw();
    HRESULT CreateOverlay();
    HRESULT RenderRgb(const BYTE* pixels);
    HRESULT RenderYuv(const BYTE* pixels);
    HRESULT RenderConverted(const BYTE* pixels, bool yuv);

    int width = 0, height = 0;
    int screenWidth = 0, screenHeight = 0;
    OverlayCaps overlayCaps {};
    PixelFormatInfo pixelFormat {};
    IDirectDraw7* directDraw = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* overlay = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    DWORD colorKey = 0;
};

// A desktop renderer that draws with GDI into the desktop's icon list view
// ("ProgMan" > "SHELLDLL_DefView" > "SysListView32"): each frame goes into a
// composition bitmap, the list view's own picture (its icons) is laid over
// it wherever that is not the key colour, and the result is copied into the
// list view. The program does not create one; the overlay renderer is the
// one in use.
class BitBltRenderer : public DesktopRenderer {
public:
    ~BitBltRenderer() override;
    // Fails (E_FAIL) without the list view or when its client area is
    // smaller than width x height; nothing is kept then.
    HRESULT Initialize(int width, int height);
    // A frame of 24-bit rows, bottom row first, each row padded to a
    // multiple of four bytes as DIB rows are. E_FAIL when a step of the
    // copy fails (the frame is dropped), E_POINTER without pixels.
    HRESULT Render(const BYTE* pixels) override;
    void Release() override;

private:
    HRESULT CaptureDesktopListView();
    HRESULT CreateFrameDib();
    void ReleaseCapture();
    void ReleaseFrameDib();

    int width = 0, height = 0;
    HWND listView = nullptr;
    HDC windowDc = nullptr;
    RECT client {};
    // The list view's own picture, and the frame with the icons over it.
    HDC captureDc = nullptr, compositionDc = nullptr;
    HBITMAP captureBitmap = nullptr, compositionBitmap = nullptr;
    HGDIOBJ captureDefault = nullptr, compositionDefault = nullptr;
    // The frame as it arrives.
    HDC frameDc = nullptr;
    HBITMAP frameDib = nullptr;
    HGDIOBJ frameDefault = nullptr;
    void* frameBits = nullptr;
};

// Holds the desktop renderer and the user's desktop settings it changes
// (wallpaper picture, its style, the background colour), so that they can
// be put back. Owns its renderers.
class RenderToDesktop {
public:
    RenderToDesktop();
    virtual ~RenderToDesktop();
    RenderToDesktop(const RenderToDesktop&) = delete;
    RenderToDesktop& operator=(const RenderToDesktop&) = delete;

    HRESULT CreateDesktopRenderer(int width, int height);
    HRESULT SaveUserDesktop();
    HRESULT RestoreUserDesktop();
    HRESULT ApplyDesktopBackground();
    HRESULT ApplyColorKey();
    HRESULT RenderFrame(const BYTE* pixels);
    void SetYuvInput();
    void ReleaseRenderers();

    bool IsInitialized() const { return initialized; }
    bool HasActiveRenderer() const { return active != nullptr; }
    bool IsWallpaperStyleChanged();
    bool IsForeignWallpaperSet();
    bool IsBackgroundColorChanged();
    const std::string& GetBackgroundPicture() const { return backgroundPicture; }

protected:
    // The overlay renderer, initialised; null (with the result in *hr) when
    // it could not be made. Tests hand in their own.
    virtual std::unique_ptr<DesktopRenderer> MakeOverlayRenderer(int width, int height, HRESULT* hr);

private:
    bool initialized = false;
    DesktopRenderer* active = nullptr;
    std::unique_ptr<DesktopRenderer> overlay;
    bool saved = false;
    DWORD savedBackground = 0;
    std::string savedWallpaper;
    std::string backgroundPicture;
    std::string savedStyle;
    DWORD appliedKey = 0;
    bool manageBackgroundColour = false;
};

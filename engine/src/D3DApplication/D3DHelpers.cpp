// Direct3D helper routines.
#include <Engine/D3DHelpers.h>

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <d3dx9.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Draws textured rectangles in screen space, loads pictures as textures, projects points, and sets
// the gamma ramp and the device cursor. DrawTexturedQuad brackets its state changes with
// PushStates and PopStates and sends its vertices from the stack, while DXUtil::DrwaRect keeps
// static buffers and leaves its states set. LoadTextureFromStorage passes the size from the
// picture's header through LoosePictureSize before decoding. Render, sampler and texture stage
// states go through the one CDeviceStateManager; textures, shaders and vertex formats are set on
// the device itself.
void DrawTexturedQuad(IDirect3DDevice9* device, RECT rect, IDirect3DTexture9* texture, DWORD alpha, D3DBLEND srcBlend,
    D3DBLEND destBlend, bool alphaBlend, DWORD color)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_DEPTHBIAS, 0);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, DWORD(srcBlend));
    states->SetRenderState(D3DRS_DESTBLEND, DWORD(destBlend));
    states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    // The constant alpha sits in the top byte of the texture factor: 128 becomes 0x80000000. The
    // modulate stage below multiplies it with the texture's alpha, so 128 roughly halves the
    // opacity. Larger inputs are cut to their low 8 bits.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, (alpha & 0xFF) << 24);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);

    struct Vertex {
        float x, y, z, rhw;
        DWORD color;
        float u, v;
    };
    // The size must match the vertex format set above: 16 bytes of position, 4 of colour and 8 of
    // texture coordinates.
    static_assert(sizeof(Vertex) == 28);
    // Direct3D 9 puts pixel centres at whole coordinates, so half a pixel is taken off to line
    // texels up with pixels. A rectangle from 0 to 256 runs from -0.5 to 255.5.
    const float l = float(rect.left) - 0.5f, t = float(rect.top) - 0.5f;
    const float r = float(rect.right) - 0.5f, b = float(rect.bottom) - 0.5f;
    const Vertex vertices[6] = {
        { l, t, 0, 1, color, 0, 0 },
        { r, t, 0, 1, color, 1, 0 },
        { r, b, 0, 1, color, 1, 1 },
        { l, t, 0, 1, color, 0, 0 },
        { r, b, 0, 1, color, 1, 1 },
        { l, b, 0, 1, color, 0, 1 },
    };
    // Drawing from user memory leaves stream 0 unset, so later drawing must bind its vertex buffer
    // again.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(Vertex));
    states->PopStates();
}

void DrawTexturedQuadAlpha(
    IDirect3DDevice9* device, RECT rect, IDirect3DTexture9* texture, DWORD alpha, bool alphaBlend, DWORD color)
{
    DrawTexturedQuad(device, rect, texture, alpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, alphaBlend, color);
}

// Scales the entry directly and drops the fraction: 32768 with factor 0.5 gives 16384.
int GammaCurveLinear(WORD entry, double factor)
{
    return int(entry * factor);
}

// Raises the entry, scaled to 0..1, to the power 1 / factor: with factor 2, 16384 is about 0.25,
// its root about 0.5, and the result 32767. Factors above 1 brighten; for positive factors 0 and
// 65535 stay where they are.
int GammaCurvePower(WORD entry, double factor)
{
    return int(std::pow(entry / 65535.0, 1.0 / factor) * 65535.0);
}

// Each call starts from the ramp read on the first call, so factors replace one another and do not
// add up.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaCurve curve, double factor)
{
    static D3DGAMMARAMP base {};
    static bool first = true;
    if (first) {
        device->GetGammaRamp(0, &base);
        first = false;
        // Moves the low byte of each entry to the high byte and drops the rest: 0x8080 becomes
        // 0x8000. It must run once only, as a second shift would leave 0.
        for (WORD* channel : { base.red, base.green, base.blue })
            for (int i = 0; i < 256; ++i)
                channel[i] = WORD(channel[i] << 8);
    }
    D3DGAMMARAMP ramp = base;
    WORD* out[3] = { ramp.red, ramp.green, ramp.blue };
    const WORD* in[3] = { base.red, base.green, base.blue };
    // Entries 0 and 1 are not passed to the curve and keep their base values.
    for (int c = 0; c < 3; ++c)
        for (int i = 2; i < 256; ++i)
            out[c][i] = WORD(curve(in[c][i], factor));
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

// Rounds both sides up to powers of two, then halves them together until neither exceeds maxSide,
// which must be at least 1. A 3000x500 picture with a limit of 2048 goes to 4096x512 and then to
// 2048x256. A side that reaches 1 stays there while the other shrinks on.
void LoosePictureSize(
    UINT pictureWidth, UINT pictureHeight, UINT maxSide, const char* fileName, UINT* width, UINT* height)
{
    auto roundUp = [](UINT v) {
        UINT p = 1;
        // The second condition stops at the highest bit; one more shift would give 0 and the loop
        // would never end.
        while (p < v && p < 0x80000000u)
            p <<= 1;
        return p;
    };
    UINT w = roundUp(pictureWidth), h = roundUp(pictureHeight);
    if (w > maxSide || h > maxSide) {
        while (w > maxSide || h > maxSide) {
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        LogMessage(&g_Log, "%s is a picture of %ux%u texels: its texture is made %ux%u\n", fileName,
            unsigned(pictureWidth), unsigned(pictureHeight), unsigned(w), unsigned(h));
    }
    *width = w;
    *height = h;
}

// Returns null when the file cannot be read or decoded. On success the caller holds the reference
// that D3DX created and must release it.
IDirect3DTexture9* LoadTextureFromStorage(const char* fileName, UINT maxSide)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    std::vector<uint8_t> bytes;
    if (!Storage::ReadStorageFile(GetMainStorage(), fileName, Storage::kMaxImageFileBytes, "image", bytes))
        return nullptr;
    D3DXIMAGE_INFO picture {};
    if (bytes.empty() || !states->GetDevice()
        || FAILED(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &picture)))
        return nullptr;
    UINT width = 0, height = 0;
    LoosePictureSize(picture.Width, picture.Height, maxSide, fileName, &width, &height);
    IDirect3DTexture9* texture = nullptr;
    // The managed pool lets the texture survive a device reset. Only a texture that was really
    // made is added to the memory count.
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(states->GetDevice(), bytes.data(), UINT(bytes.size()), width,
            height, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
            &texture))
        && texture)
        states->AddLoadedTextureMemory(GetTextureMemorySize(texture));
    else
        texture = nullptr;
    return texture;
}

// Multiplies the point as a row vector by view times projection, divides by W and maps -1..1 to
// the viewport, with y flipped because screens count downwards. On a 1920x1080 viewport X/W = 0
// gives 960 and Y/W = 1 gives 0. The z result is not divided by W.
D3DVECTOR ProjectToScreen(const D3DVECTOR& p)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, states->GetTransform(D3DTS_VIEW), states->GetTransform(D3DTS_PROJECTION));
    const float X = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    const float Y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    const float Z = p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43;
    const float W = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    D3DVIEWPORT9 viewport {};
    if (IDirect3DDevice9* device = states->GetDevice())
        device->GetViewport(&viewport);
    D3DVECTOR out;
    out.x = (X / W * 0.5f + 0.5f) * float(viewport.Width);
    out.y = (0.5f - Y / W * 0.5f) * float(viewport.Height);
    out.z = Z;
    return out;
}

namespace DXUtil {

namespace {

struct RectVertex {
    float x, y, z, rhw;
    float u, v;
};
static_assert(sizeof(RectVertex) == 24);

constexpr DWORD RectFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

} // namespace

void DrwaRect(IDirect3DDevice9* device, int x, int y, int width, int height, IDirect3DBaseTexture9* texture)
{
    if (!device)
        return;
    // Each buffer is a record of its own, so it always starts at offset 0 of
    // its Direct3D buffer. A record that died with its manager (tests destroy
    // the managers) makes the handle start again.
    static VertexBufferPtr vertices;
    static IndexBufferPtr indices;
    static std::weak_ptr<CVertexBufferManager::TBufferInfo> vertexRecord;
    static std::weak_ptr<CIndexBufferManager::TBufferInfo> indexRecord;
    CVertexBufferManager* vertexManager = CVertexBufferManager::GetInstance();
    CIndexBufferManager* indexManager = CIndexBufferManager::GetInstance();
    if (vertices && vertexRecord.expired())
        vertices.reset();
    if (indices && indexRecord.expired())
        indices.reset();
    if (!vertices) {
        vertices = vertexManager->CreateBuffer(
            96, RectFvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
        // The new buffer's record is taken to be the last in the manager's list; watching it
        // weakly shows later whether the manager has dropped it.
        if (vertices && !vertexManager->GetBufferInfos().empty())
            vertexRecord = vertexManager->GetBufferInfos().back();
    }
    if (vertices) {
        const float l = float(x) - 0.5f, t = float(y) - 0.5f;
        const float r = float(x) + float(width) - 0.5f, b = float(y) + float(height) - 0.5f;
        const RectVertex corners[4] = {
            { l, t, 0, 1, 0, 0 },
            { r, t, 0, 1, 1, 0 },
            { l, b, 0, 1, 0, 1 },
            { r, b, 0, 1, 1, 1 },
        };
        // The corners are rewritten on each call, while the indices below are written once, as
        // their pattern does not change.
        std::memcpy(vertices->GetData(true), corners, sizeof(corners));
    }
    if (!indices) {
        indices = indexManager->CreateBuffer(
            12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
        if (indices) {
            if (!indexManager->GetBufferInfos().empty())
                indexRecord = indexManager->GetBufferInfos().back();
            // Corners 1 and 2 form the shared diagonal: 0, 1, 2 cover the upper left half and 2,
            // 1, 3 the lower right. Six 2-byte indices fill the 12 bytes.
            const uint16_t pattern[6] = { 0, 1, 2, 2, 1, 3 };
            std::memcpy(indices->GetData(true), pattern, sizeof(pattern));
        }
    }
    if (!vertices || !indices)
        return;
    // A buffer whose Direct3D object could not be made draws nothing; the
    // next call's update tries again.
    IDirect3DVertexBuffer9* vb = vertices->GetBuffer();
    IDirect3DIndexBuffer9* ib = indices->GetBuffer();
    if (!vb || !ib)
        return;

    device->SetStreamSource(0, vb, vertices->GetOffset(), sizeof(RectVertex));
    device->SetIndices(ib);
    device->SetFVF(RectFvf);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);

    // These states are not put back afterwards, so callers that rely on earlier values must save
    // them.
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD stage = 1; stage < 3; ++stage) {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    states->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);

    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
}

void DrwaRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture)
{
    DrwaRect(device, 0, 0, width, height, texture);
}

} // namespace DXUtil

namespace {

// A bitmap's pixels as bottom-up 32-bit rows, through a memory DC made
// compatible with the screen; false when the DC or the rows cannot be had.
bool ReadBitmapRows(HDC screen, HBITMAP bitmap, LONG width, LONG height, std::vector<uint32_t>* rows)
{
    HDC memory = CreateCompatibleDC(screen);
    if (!memory)
        return false;
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a row is exactly width * 4 bytes with no padding, so the rows fit a plain vector.
    // The positive height above asks for bottom-up order.
    rows->assign(size_t(width) * size_t(height), 0);
    const int read = GetDIBits(memory, bitmap, 0, UINT(height), rows->data(), &info, DIB_RGB_COLORS);
    DeleteDC(memory);
    return read == height;
}

} // namespace

HRESULT SetDeviceCursor(IDirect3DDevice9* device, HICON icon)
{
    if (!device)
        return E_FAIL;
    ICONINFO info {};
    // GetIconInfo makes copies of the bitmaps that belong to the caller, so every path after its
    // success runs through the cleanup at the end.
    if (!GetIconInfo(icon, &info))
        return E_FAIL;
    HRESULT hr = E_FAIL;
    HDC screen = nullptr;
    IDirect3DSurface9* surface = nullptr;
    BITMAP mask {};
    if (GetObjectA(info.hbmMask, sizeof mask, &mask) && mask.bmWidth > 0 && mask.bmHeight > 0) {
        // A monochrome cursor stacks the AND mask above the XOR mask.
        const bool monochrome = info.hbmColor == nullptr;
        const LONG width = mask.bmWidth;
        // For a 32x64 monochrome mask the picture is 32 high; picture row 0 takes its AND bits
        // from buffer row 63 and its XOR bits from buffer row 31.
        const LONG imageHeight = monochrome ? mask.bmHeight / 2 : mask.bmHeight;
        std::vector<uint32_t> maskRows, colourRows;
        if (imageHeight <= 0)
            hr = E_FAIL;
        else if (FAILED(hr = device->CreateOffscreenPlainSurface(
                            UINT(width), UINT(imageHeight), D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr)))
            surface = nullptr;
        else if (!(screen = GetDC(nullptr)) || !ReadBitmapRows(screen, info.hbmMask, width, mask.bmHeight, &maskRows)
            || (!monochrome && !ReadBitmapRows(screen, info.hbmColor, width, imageHeight, &colourRows)))
            hr = E_FAIL;
        else {
            D3DLOCKED_RECT locked {};
            if (FAILED(surface->LockRect(&locked, nullptr, 0)))
                hr = E_FAIL;
            else {
                // Row y from the top is row (height - 1 - y) of a bottom-up buffer.
                const auto maskRow = [&](LONG y) { return &maskRows[size_t(mask.bmHeight - 1 - y) * size_t(width)]; };
                for (LONG y = 0; y < imageHeight; ++y) {
                    const uint32_t* andRow = maskRow(y);
                    const uint32_t* colourRow = monochrome ? maskRow(y + imageHeight)
                                                           : &colourRows[size_t(imageHeight - 1 - y) * size_t(width)];
                    auto* out
                        = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch);
                    // A set AND bit makes the pixel fully transparent, whatever its colour; the
                    // others get alpha 255, so partial alpha in the icon is not kept.
                    for (LONG x = 0; x < width; ++x)
                        out[x] = andRow[x] ? 0u : (colourRow[x] | 0xFF000000u);
                }
                // The surface must be unlocked before the device reads it. The device copies the
                // picture, so the surface can be released afterwards.
                surface->UnlockRect();
                hr = device->SetCursorProperties(info.xHotspot, info.yHotspot, surface);
            }
        }
    }
    if (surface)
        surface->Release();
    if (screen)
        ReleaseDC(nullptr, screen);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    return hr;
}

// The part of IDirect3DDevice9 that both devices share: every state with
// Direct3D's documented defaults, the bindings (holding references), object
// creation, validation of arguments and device loss. The OpenGL device
// overrides the hooks at the end to render; the recording device keeps the
// defaults, which work on memory, and records every call.
#pragma once

#include <d3d9.h>

#include "d3d9/objects.h"
#include "d3d9/recording_device.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform::d3d9 {

constexpr int kMaxStages = 8;
constexpr int kMaxSamplers = 16 + 5; // pixel samplers, displacement map, 4 vertex samplers
constexpr int kMaxStreams = 16;
constexpr int kMaxRenderStates = 256;
constexpr int kMaxStageStates = 33;
constexpr int kMaxSamplerStates = 14;
constexpr int kMaxTransforms = 512;
constexpr int kMaxClipPlanes = 6;
constexpr int kVsConstF = 256;
constexpr int kPsConstF = 224;

// Sampler number to slot (0-15, then D3DDMAPSAMPLER and the vertex samplers); -1 when invalid.
int SamplerSlot(DWORD sampler);

struct LightSlot {
    D3DLIGHT9 light;
    bool enabled = false;
};

struct StreamBinding {
    VertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    UINT frequency = 1;
};

// Everything a draw depends on. Bindings hold a reference.
struct DeviceState {
    DWORD renderStates[kMaxRenderStates];
    DWORD stageStates[kMaxStages][kMaxStageStates];
    DWORD samplerStates[kMaxSamplers][kMaxSamplerStates];
    D3DMATRIX transforms[kMaxTransforms];
    D3DMATERIAL9 material;
    std::map<DWORD, LightSlot> lights;
    float clipPlanes[kMaxClipPlanes][4];
    D3DVIEWPORT9 viewport;
    RECT scissor;
    IDirect3DBaseTexture9* textures[kMaxSamplers];
    StreamBinding streams[kMaxStreams];
    IndexBuffer* indices;
    VertexDeclaration* declaration;
    DWORD fvf;
    VertexShader* vertexShader;
    PixelShader* pixelShader;
    float vsConstF[kVsConstF][4];
    int vsConstI[16][4];
    BOOL vsConstB[16];
    float psConstF[kPsConstF][4];
    int psConstI[16][4];
    BOOL psConstB[16];
    Surface* renderTargets[D3D_MAX_SIMULTANEOUS_RENDERTARGETS];
    Surface* depthStencil;
    BOOL softwareVertexProcessing;
    float nPatchMode;
};

// Direct3D 9's documented defaults (zEnable: whether an automatic depth
// buffer exists). Bindings are all empty.
void SetDefaultStates(DeviceState* state, bool zEnable);

// Dirty groups the OpenGL device rebuilds before a draw.
enum Dirty : uint32_t {
    kDirtyRaster = 1u << 0, // blend, depth, stencil, cull, masks, fill, bias
    kDirtyProgram = 1u << 1, // anything in the fixed-function key, shaders
    kDirtyTransforms = 1u << 2,
    kDirtyLighting = 1u << 3, // lights, material, ambient
    kDirtyFixedUniforms = 1u << 4, // fog, texture factor, alpha ref, stage constants, texture matrices
    kDirtyTextures = 1u << 5,
    kDirtySamplers = 1u << 6,
    kDirtyVertexInput = 1u << 7,
    kDirtyIndices = 1u << 8,
    kDirtyViewport = 1u << 9,
    kDirtyScissor = 1u << 10,
    kDirtyFramebuffer = 1u << 11,
    kDirtyShaderConstants = 1u << 12,
    kDirtyDepthFunc = 1u << 13, // the depth test's function alone (changes often between draws)
    kDirtyAll = 0xFFFFFFFFu,
};

class DeviceBase : public ComObject<Answers<IDirect3DDevice9, IID_IDirect3DDevice9>> {
public:
    DeviceBase(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, CallLog* log);
    ~DeviceBase() override;

    // Creates the implicit swap chain and sets the default states.
    HRESULT Initialise(const D3DPRESENT_PARAMETERS& params);
    // An adapter-group device: one implicit swap chain per head, head i
    // from heads[i]; the device draws into head 0 by default.
    HRESULT Initialise(const D3DPRESENT_PARAMETERS* heads, UINT count);
    UINT heads() const { return heads_; }

    // ---- IDirect3DDevice9 ----
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override;
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT STDMETHODCALLTYPE SetCursorProperties(
        UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL bShow) override;
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(
        D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DSwapChain9** pSwapChain) override;
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override;
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT STDMETHODCALLTYPE Present(
        const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(
        UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL bEnableDialogs) override;
    void STDMETHODCALLTYPE SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
        D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
        D3DFORMAT Format, D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
        D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
        IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
        IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
        D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
        HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
        D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
        HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
        IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(
        IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(
        IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
        IDirect3DSurface9* pDestSurface, const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Clear(
        DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT STDMETHODCALLTYPE SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override;
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override;
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override;
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override;
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* PaletteNumber) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL bSoftware) override;
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override;
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
    float STDMETHODCALLTYPE GetNPatchMode() override;
    HRESULT STDMETHODCALLTYPE DrawPrimitive(
        D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
        UINT MinVertexIndex, UINT NumVertices, UINT startIndex, UINT primCount) override;
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
        const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex,
        UINT NumVertices, UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
        const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
        IDirect3DVertexBuffer9* pDestBuffer, IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(
        const D3DVERTEXELEMENT9* pVertexElements, IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(
        UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(
        UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(
        UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(
        UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(
        UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(
        UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE SetStreamSource(
        UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes, UINT Stride) override;
    HRESULT STDMETHODCALLTYPE GetStreamSource(
        UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes, UINT* pStride) override;
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(
        UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(
        UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(
        UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(
        UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(
        UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE DrawRectPatch(
        UINT Handle, const float* pNumSegs, const D3DRECTPATCH_INFO* pRectPatchInfo) override;
    HRESULT STDMETHODCALLTYPE DrawTriPatch(
        UINT Handle, const float* pNumSegs, const D3DTRIPATCH_INFO* pTriPatchInfo) override;
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

    // ---- shared with the objects ----
    void RegisterResource(ResourceData* r) { resources_.insert(r); }
    void UnregisterResource(ResourceData* r) { resources_.erase(r); }
    // Shaders and vertex declarations keep a pointer to their device; the
    // device clears it when it goes first, so one released later never
    // calls into a destroyed device.
    void RegisterChild(DeviceBase** slot) { children_.insert(slot); }
    void UnregisterChild(DeviceBase** slot) { children_.erase(slot); }
    HRESULT PresentSwapChain(SwapChain* chain, const RECT* src, const RECT* dst, HWND override, DWORD flags);
    HRESULT FrontBufferData(SwapChain* chain, IDirect3DSurface9* dest);
    const DeviceState& state() const { return state_; }
    CallLog* log() const { return log_; }
    const D3DCAPS9& caps() const { return caps_; }
    UINT adapter() const { return adapter_; }

    // Test hooks.
    void ForceLoss()
    {
        coop_ = Coop::Lost;
        DisplayModesLost();
    }
    void SetStateFiltering(bool on)
    {
        filterStates_ = on;
        dirty_ = kDirtyAll;
    }
    bool stateFiltering() const { return filterStates_; }
    int LiveResetBlockers() const;
    SwapChain* Chain(UINT i) const { return i < chains_.size() ? chains_[i] : nullptr; }
    // The cursor image of SetCursorProperties (A8R8G8B8, top row first).
    void ReadCursor(std::vector<uint32_t>* argb, UINT* width, UINT* height, POINT* hotSpot) const
    {
        *argb = cursorImage_;
        *width = cursorWidth_;
        *height = cursorHeight_;
        *hotSpot = cursorHotSpot_;
    }

    // ---- hooks for the OpenGL device (defaults work on memory) ----
    virtual HRESULT CreateSurfaceStorage(Surface*) { return D3D_OK; }
    virtual HRESULT CreateTextureStorage(TextureCommon*) { return D3D_OK; }
    virtual HRESULT CreateBufferStorage(BufferCommon*) { return D3D_OK; }
    virtual HRESULT CreateSwapChainStorage(SwapChain*) { return D3D_OK; }
    // An additional chain going away leaves the device's list (the OpenGL
    // device does the same in its override).
    virtual void DestroySwapChainStorage(SwapChain* c)
    {
        if (c->implicit)
            return;
        for (auto& slot : chains_)
            if (slot == c)
                slot = nullptr;
        while (chains_.size() > heads_ && !chains_.back())
            chains_.pop_back();
    }
    virtual void ResourceDestroyed(ResourceData*) { }
    virtual void DeclarationDestroyed(VertexDeclaration*) { }
    virtual void ShaderDestroyed(uint32_t /*glShader*/) { }
    virtual void UploadSurface(Surface*, const RECT&) { }
    virtual void ReadBackSurface(Surface*) { }
    // Whether a surface's CPU memory goes back once its contents are in the
    // GL copy (which ReadBackSurface can read again): one copy of a texture,
    // not two. Never on the recording device, where the memory is all there is.
    virtual bool DropsCpuCopy(const Surface*) const { return false; }
    virtual bool DropsCpuCopy(const BufferCommon*) const { return false; }
    // The buffer's GL copy mapped for reading and writing while it is
    // locked (null where it cannot be); UnmapBuffer ends the mapping.
    virtual uint8_t* MapBuffer(BufferCommon*) { return nullptr; }
    virtual void UnmapBuffer(BufferCommon*) { }
    // Copies `size` bytes from `offset` of the buffer's GL copy to `out`.
    virtual void ReadBackBuffer(BufferCommon*, UINT /*offset*/, UINT /*size*/, void* /*out*/) { }
    // Writes `size` bytes from `data` at `offset` of the GL copy; `discard`
    // lets the rest of the buffer go undefined first.
    virtual void UploadBuffer(BufferCommon*, UINT /*offset*/, UINT /*size*/, const void* /*data*/, bool /*discard*/) { }
    virtual void GenerateMips(TextureCommon*) { }
    virtual HRESULT TranslateVertexShader(VertexShader*) { return D3D_OK; }
    virtual HRESULT TranslatePixelShader(PixelShader*) { return D3D_OK; }
    virtual HRESULT DoClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    virtual HRESULT DoDraw(D3DPRIMITIVETYPE type, UINT primCount, UINT startVertex, bool indexed, INT baseVertex,
        UINT startIndex, UINT minIndex, UINT numVertices);
    virtual HRESULT DoDrawUP(D3DPRIMITIVETYPE type, UINT primCount, const void* vertices, UINT stride,
        const void* indices, D3DFORMAT indexFormat, UINT minIndex, UINT numVertices);
    virtual HRESULT DoPresent(SwapChain* chain, const RECT* src, const RECT* dst, HWND override);
    virtual HRESULT DoFrontBufferData(SwapChain* chain, Surface* dest);
    virtual HRESULT DoStretchRect(
        Surface* src, const RECT& srcRect, Surface* dst, const RECT& dstRect, D3DTEXTUREFILTERTYPE filter);
    virtual HRESULT DoColorFill(Surface* surface, const RECT& rect, D3DCOLOR color);
    virtual HRESULT DoGetRenderTargetData(Surface* src, Surface* dst);
    virtual HRESULT DoUpdateSurface(Surface* src, const RECT& srcRect, Surface* dst, POINT dstPoint);
    virtual void DoReset() { }
    // The scene ended (EndScene): its frame's work is done, presented or not.
    virtual void SceneEnded() { }
    // Waits until every command given so far has been carried out (what an
    // event query's answer promises).
    virtual void DoFinish() { }
    // A lost device gives its full-screen display modes back until a Reset.
    virtual void DisplayModesLost() { }
    virtual void CursorChanged() { }
    // The last presented frame of a swap chain as A8R8G8B8 rows (test hook).
    virtual bool ReadPresentedFrame(SwapChain* chain, std::vector<uint32_t>* argb, UINT* width, UINT* height);
    // Waits until every command issued so far has executed (benchmarks).
    virtual void Finish() { }
    // How many programs the device has compiled and linked so far (test hook).
    virtual uint64_t ProgramsLinked() const { return 0; }
    virtual size_t ProgramsHeld() const { return 0; }
    // The pipeline state as the driver holds it now, one text (test hook);
    // empty for a device without a driver.
    virtual std::string PresentedState() { return {}; }
    // Flushing between draws (test hooks).
    virtual void SetFlushWhileDrawing(bool) { }
    virtual uint64_t FlushesWhileDrawing() const { return 0; }
    virtual size_t FlushesUndrawn() const { return 0; }
    // Keeping textures of block formats with alpha blocks decoded (test
    // hook): textures made from then on follow the setting.
    virtual void SetDecodeAlphaBlocks(bool) { }
    // True once the driver has reset the context (a GPU reset).
    virtual bool ContextWasReset() { return false; }

protected:
    enum class Coop { Ok, Lost, NotReset };

    // Create, Set and Get of either kind of shader; `call` is the name the
    // recording device records.
    template <class Iface> struct ShaderKind;
    template <class Iface> HRESULT CreateShader(const char* call, const DWORD* code, Iface** out);
    template <class Iface> HRESULT SetShader(const char* call, Iface* shader);
    template <class Iface> HRESULT GetShader(Iface** out);

    // A render target (usage D3DUSAGE_RENDERTARGET) or depth-stencil surface of its own.
    HRESULT CreateTargetSurface(UINT w, UINT h, D3DFORMAT format, DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD quality,
        bool lockable, IDirect3DSurface9** out);
    // The depth-stencil surface the device makes for the implicit chain
    // (owned: the device deletes it).
    HRESULT CreateAutoDepthStencil(const D3DPRESENT_PARAMETERS& params);
    // Binds `value` in `slot` (holding a reference) and marks `dirty`;
    // false when filtering finds it bound already.
    template <class T> bool Rebind(T*& slot, T* value, uint32_t dirty);
    void ReleaseBindings();
    void ResetState();
    VertexDeclaration* DeclarationForFvf(DWORD fvf);
    bool ValidRect(const Surface* s, const RECT& r) const;
    HRESULT CheckDraw(D3DPRIMITIVETYPE type, UINT primCount) const;

    IDirect3D9* d3d_;
    UINT adapter_;
    D3DDEVTYPE type_;
    HWND focus_;
    DWORD flags_;
    CallLog* log_;
    D3DCAPS9 caps_ {};
    DeviceState state_ {};
    uint32_t dirty_ = kDirtyAll;
    bool filterStates_ = true;
    bool inScene_ = false;
    Coop coop_ = Coop::Ok;
    bool cursorVisible_ = false;
    POINT cursorHotSpot_ {};
    std::vector<uint32_t> cursorImage_;
    UINT cursorWidth_ = 0, cursorHeight_ = 0;
    POINT cursorPos_ {};
    // [0, heads_) implicit, one per head of the adapter group, owned;
    // the additional chains after them, weak.
    std::vector<SwapChain*> chains_;
    UINT heads_ = 1;
    Surface* autoDepthStencil_ = nullptr; // owned
    std::unordered_set<ResourceData*> resources_;
    std::unordered_set<DeviceBase**> children_;
    std::map<DWORD, VertexDeclaration*> fvfDeclarations_; // owned
};

} // namespace platform::d3d9

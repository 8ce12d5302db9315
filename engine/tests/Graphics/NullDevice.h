// Objects that accept every call and do nothing (objects they are asked for
// come back null): the bases of the small test doubles of the graphics tests,
// which override only the calls a test looks at. Resources delete themselves
// at their last Release; the device does not (tests own it).
#pragma once

#include <d3d9.h>

// Base for device doubles. Setters store nothing, so a value that was set cannot be read back, and
// getters that fill a structure or a scalar return D3D_OK without writing to it. Code under test
// therefore sees whatever it had in that variable before the call. A double has to override both
// halves of a set and get pair if the test relies on the round trip.
class NullDevice : public IDirect3DDevice9 {
public:
    virtual ~NullDevice() = default;
    // No interface is ever handed out, and the out pointer is not written, so callers have to go
    // by the HRESULT.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero has no effect on the object, so a device double can live on the stack or be a
    // member of a fixture.
    ULONG Release() override { return --refs; }
    // Starts at 1, as for an object just returned by a COM create call. It is public so that a
    // test can check that AddRef and Release calls balance, and it is a plain integer, so counting
    // from several threads at once is not supported.
    ULONG refs = 1;

    // The device never appears lost. A double for the lost-device path has to override this to
    // return D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET.
    HRESULT TestCooperativeLevel() override { return D3D_OK; }
    // Empty braces give the zero value of the return type here and in the other methods that use
    // them: 0 for counts and sizes, FALSE for BOOL and 0.0f for float.
    UINT GetAvailableTextureMem() override { return {}; }
    HRESULT EvictManagedResources() override { return D3D_OK; }
    // The digit in an out parameter's name is its position in the argument list, counted from
    // zero. The pointer is optional throughout: null is accepted, and otherwise it is cleared so
    // that callers do not go on with an uninitialised pointer.
    HRESULT GetDirect3D(IDirect3D9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    // The caps structure is left as the caller passed it. Code that picks a path by capability
    // sees zeros if it cleared the structure first and needs an override to see anything else.
    HRESULT GetDeviceCaps(D3DCAPS9*) override { return D3D_OK; }
    HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3D_OK; }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return D3D_OK; }
    HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3D_OK; }
    void SetCursorPosition(int, int, DWORD) override { }
    BOOL ShowCursor(BOOL) override { return {}; }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    HRESULT GetSwapChain(UINT, IDirect3DSwapChain9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    // Zero swap chains, so a loop over them does not run at all.
    UINT GetNumberOfSwapChains() override { return {}; }
    // Succeeds whatever resources are still alive, unlike the real runtime, which refuses while
    // default-pool resources exist. Tests of release before reset need a device that tracks them.
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return D3D_OK; }
    // Success comes with a null surface, so code that uses the back buffer after checking only the
    // HRESULT needs an override that supplies one.
    HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9** out3) override
    {
        if (out3)
            *out3 = nullptr;
        return D3D_OK;
    }
    HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return D3D_OK; }
    HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
    void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override { }
    void GetGammaRamp(UINT, D3DGAMMARAMP*) override { }
    // D3D_OK together with a null texture is a pair the real runtime does not produce. Code that
    // checks only the HRESULT would go on to use the null pointer, so a double for such code must
    // return an object, for example a NullTexture made with new, whose initial reference then
    // belongs to the caller.
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** out6, HANDLE*) override
    {
        if (out6)
            *out6 = nullptr;
        return D3D_OK;
    }
    HRESULT CreateVolumeTexture(
        UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** out7, HANDLE*) override
    {
        if (out7)
            *out7 = nullptr;
        return D3D_OK;
    }
    HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9** out5, HANDLE*) override
    {
        if (out5)
            *out5 = nullptr;
        return D3D_OK;
    }
    // The same pairing of success and null holds for buffers. An override can hand out a
    // NullVertexBuffer, but its Lock has to be overridden as well before vertices can be written
    // through it.
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** out4, HANDLE*) override
    {
        if (out4)
            *out4 = nullptr;
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9** out4, HANDLE*) override
    {
        if (out4)
            *out4 = nullptr;
        return D3D_OK;
    }
    HRESULT CreateRenderTarget(
        UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** out6, HANDLE*) override
    {
        if (out6)
            *out6 = nullptr;
        return D3D_OK;
    }
    HRESULT CreateDepthStencilSurface(
        UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** out6, HANDLE*) override
    {
        if (out6)
            *out6 = nullptr;
        return D3D_OK;
    }
    HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override { return D3D_OK; }
    HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return D3D_OK; }
    // No pixels are copied by this or the other transfer calls, so the destination keeps its
    // earlier contents.
    HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return D3D_OK; }
    HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return D3D_OK; }
    HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override
    {
        return D3D_OK;
    }
    HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return D3D_OK; }
    HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9** out4, HANDLE*) override
    {
        if (out4)
            *out4 = nullptr;
        return D3D_OK;
    }
    // The surface gets no AddRef, whereas the real runtime holds a reference to a bound target.
    // Reference counts seen in a test therefore come only from the code under test, and the bound
    // surface is not kept alive by the device.
    HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return D3D_OK; }
    // Reports no target even after SetRenderTarget. Code that saves the current target and
    // restores it later will pass null back to SetRenderTarget.
    HRESULT GetRenderTarget(DWORD, IDirect3DSurface9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return D3D_OK; }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    // BeginScene and EndScene are not checked for pairing, so a double that cares about nesting
    // has to count them itself.
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3D_OK; }
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT GetViewport(D3DVIEWPORT9*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3D_OK; }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3D_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return D3D_OK; }
    HRESULT SetClipPlane(DWORD, const float*) override { return D3D_OK; }
    HRESULT GetClipPlane(DWORD, float*) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    // The DWORD is not written. Code that reads a state, changes it and puts it back restores
    // whatever its local variable held at the start.
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    // Recording a state block has no effect: calls made up to EndStateBlock are accepted as usual
    // and the resulting block is null.
    HRESULT BeginStateBlock() override { return D3D_OK; }
    HRESULT EndStateBlock(IDirect3DStateBlock9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetClipStatus(const D3DCLIPSTATUS9*) override { return D3D_OK; }
    HRESULT GetClipStatus(D3DCLIPSTATUS9*) override { return D3D_OK; }
    HRESULT GetTexture(DWORD, IDirect3DBaseTexture9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    // Binding takes no reference, as with SetRenderTarget, so a texture with one reference is
    // destroyed at its owner's Release even while it is nominally bound.
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    // The pass count is left unwritten although the call reports success.
    HRESULT ValidateDevice(DWORD*) override { return D3D_OK; }
    HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return D3D_OK; }
    HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return D3D_OK; }
    HRESULT SetCurrentTexturePalette(UINT) override { return D3D_OK; }
    HRESULT GetCurrentTexturePalette(UINT*) override { return D3D_OK; }
    HRESULT SetScissorRect(const RECT*) override { return D3D_OK; }
    HRESULT GetScissorRect(RECT*) override { return D3D_OK; }
    HRESULT SetSoftwareVertexProcessing(BOOL) override { return D3D_OK; }
    BOOL GetSoftwareVertexProcessing() override { return {}; }
    HRESULT SetNPatchMode(float) override { return D3D_OK; }
    float GetNPatchMode() override { return {}; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3D_OK; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return D3D_OK; }
    // The vertex data is not read, so any pointer will do, null included. An override that wants
    // to look at the vertices must do so during the call, because the caller may reuse the memory
    // afterwards.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return D3D_OK; }
    HRESULT DrawIndexedPrimitiveUP(
        D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT) override
    {
        return D3D_OK;
    }
    // The destination buffer is not filled, so transformed vertices cannot be read back from it.
    HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override
    {
        return D3D_OK;
    }
    // The element array is not walked, so a missing D3DDECL_END goes unnoticed here.
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return D3D_OK; }
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD) override { return D3D_OK; }
    HRESULT GetFVF(DWORD*) override { return D3D_OK; }
    // The byte code is neither read nor checked, so a test can pass any pointer in place of a
    // compiled shader.
    HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return D3D_OK; }
    HRESULT GetVertexShader(IDirect3DVertexShader9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    // Constants are dropped. To check what reaches a shader, an override has to copy the values
    // out during the call. The count is in registers, so for the F variant Vector4fCount = 2 means
    // eight floats.
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return D3D_OK; }
    HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return D3D_OK; }
    HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return D3D_OK; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return D3D_OK; }
    // Only the buffer pointer is cleared. The offset and stride keep the caller's values.
    HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9** out1, UINT*, UINT*) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    HRESULT SetStreamSourceFreq(UINT, UINT) override { return D3D_OK; }
    HRESULT GetStreamSourceFreq(UINT, UINT*) override { return D3D_OK; }
    HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return D3D_OK; }
    HRESULT GetIndices(IDirect3DIndexBuffer9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }
    HRESULT GetPixelShader(IDirect3DPixelShader9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return D3D_OK; }
    HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return D3D_OK; }
    HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return D3D_OK; }
    HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { return D3D_OK; }
    HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { return D3D_OK; }
    HRESULT DeletePatch(UINT) override { return D3D_OK; }
    // Direct3D 9 lets callers pass a null out pointer just to ask whether a query type is
    // supported. That question is answered with D3D_OK here for every type.
    HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
};

// Base for texture doubles. It has no levels, no description and no texel memory until a derived
// class overrides the calls that report them.
class NullTexture : public IDirect3DTexture9 {
public:
    // Release deletes through this base type, so the destructor has to be virtual for a derived
    // double to be destroyed in full.
    virtual ~NullTexture() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // The new count is kept in a local because the member no longer exists after the delete.
    // Counting runs 1 at creation, 2 after AddRef, then 1 and 0 over two Releases, with the delete
    // at 0. The object must come from new, since one on the stack would be deleted wrongly.
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs = 1;
    // Returned by GetType and open to change, so a test can make the object report another
    // resource type without deriving a class.
    D3DRESOURCETYPE resourceType = D3DRTYPE_TEXTURE;
    // Clears the pointer and takes no reference, so the caller has no device to release.
    HRESULT GetDevice(IDirect3DDevice9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    // Reports success even though SetPrivateData keeps nothing. Neither the buffer nor the size is
    // written.
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3D_OK; }
    HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
    DWORD SetPriority(DWORD) override { return {}; }
    DWORD GetPriority() override { return {}; }
    void PreLoad() override { }
    D3DRESOURCETYPE GetType() override { return resourceType; }
    DWORD SetLOD(DWORD) override { return {}; }
    DWORD GetLOD() override { return {}; }
    // With a count of 0, a loop over the mip levels does nothing. An override that returns more
    // should come with matching GetLevelDesc and LockRect overrides, as both leave their
    // structures unwritten here.
    DWORD GetLevelCount() override { return {}; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return {}; }
    void GenerateMipSubLevels() override { }
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return D3D_OK; }
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    // Success does not mean there is memory to write to: pBits and Pitch keep the caller's values,
    // so a cleared D3DLOCKED_RECT still has a null pBits after the call.
    HRESULT LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return D3D_OK; }
    HRESULT UnlockRect(UINT) override { return D3D_OK; }
    HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
};

// Base for cube texture doubles, with the same ownership as NullTexture. The face argument is
// ignored, so all six faces behave alike unless an override tells them apart.
class NullCubeTexture : public IDirect3DCubeTexture9 {
public:
    virtual ~NullCubeTexture() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Reads the count into a local before deleting, so it can still be returned once the object is
    // gone. Instances must be created with new.
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs = 1;
    D3DRESOURCETYPE resourceType = D3DRTYPE_CUBETEXTURE;
    HRESULT GetDevice(IDirect3DDevice9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3D_OK; }
    HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
    DWORD SetPriority(DWORD) override { return {}; }
    DWORD GetPriority() override { return {}; }
    void PreLoad() override { }
    D3DRESOURCETYPE GetType() override { return resourceType; }
    DWORD SetLOD(DWORD) override { return {}; }
    DWORD GetLOD() override { return {}; }
    DWORD GetLevelCount() override { return {}; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return {}; }
    void GenerateMipSubLevels() override { }
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return D3D_OK; }
    // Gives a null surface for every face and level, so code that renders into the faces needs an
    // override that returns a surface with a reference for the caller to release.
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES, UINT, IDirect3DSurface9** out2) override
    {
        if (out2)
            *out2 = nullptr;
        return D3D_OK;
    }
    HRESULT LockRect(D3DCUBEMAP_FACES, UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return D3D_OK; }
    HRESULT UnlockRect(D3DCUBEMAP_FACES, UINT) override { return D3D_OK; }
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
};

// Base for surface doubles. It stands alone, with no parent texture or device behind it, and its
// lifetime follows its own count only.
class NullSurface : public IDirect3DSurface9 {
public:
    virtual ~NullSurface() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // The last Release frees the object, so a test that wants to read refs afterwards has to hold
    // a reference of its own.
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs = 1;
    D3DRESOURCETYPE resourceType = D3DRTYPE_SURFACE;
    HRESULT GetDevice(IDirect3DDevice9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3D_OK; }
    HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
    DWORD SetPriority(DWORD) override { return {}; }
    DWORD GetPriority() override { return {}; }
    void PreLoad() override { }
    D3DRESOURCETYPE GetType() override { return resourceType; }
    // Reports success with no container. Code that finds the owning texture through its surface
    // gets null and needs an override.
    HRESULT GetContainer(REFIID, void** out1) override
    {
        if (out1)
            *out1 = nullptr;
        return D3D_OK;
    }
    // Width, Height and Format are not written, so code that sizes its work from the description
    // needs an override.
    HRESULT GetDesc(D3DSURFACE_DESC*) override { return D3D_OK; }
    HRESULT LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) override { return D3D_OK; }
    HRESULT UnlockRect() override { return D3D_OK; }
    // The HDC is not written, so GDI drawing needs an override that supplies a real device
    // context.
    HRESULT GetDC(HDC*) override { return D3D_OK; }
    HRESULT ReleaseDC(HDC) override { return D3D_OK; }
};

// Base for vertex buffer doubles. It holds no storage, so a test that looks at vertices must add
// memory in a derived class and return it from Lock.
class NullVertexBuffer : public IDirect3DVertexBuffer9 {
public:
    virtual ~NullVertexBuffer() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // A derived class that owns vertex memory can free it in its destructor, which runs from here
    // at the last Release.
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs = 1;
    D3DRESOURCETYPE resourceType = D3DRTYPE_VERTEXBUFFER;
    HRESULT GetDevice(IDirect3DDevice9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3D_OK; }
    HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
    DWORD SetPriority(DWORD) override { return {}; }
    DWORD GetPriority() override { return {}; }
    void PreLoad() override { }
    D3DRESOURCETYPE GetType() override { return resourceType; }
    // Unlike the LockRect calls, this one clears the out pointer, so callers get success with null
    // data. An override that returns memory has to apply the byte offset in the first argument and
    // treat a size of 0 as the whole buffer, as Direct3D 9 does.
    HRESULT Lock(UINT, UINT, void** out2, DWORD) override
    {
        if (out2)
            *out2 = nullptr;
        return D3D_OK;
    }
    HRESULT Unlock() override { return D3D_OK; }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC*) override { return D3D_OK; }
};

// Base for index buffer doubles, likewise without storage. The index format is not remembered, and
// GetDesc does not report one.
class NullIndexBuffer : public IDirect3DIndexBuffer9 {
public:
    virtual ~NullIndexBuffer() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // The object deletes itself when the count falls to 0, so pointers kept without AddRef become
    // invalid at that moment.
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs = 1;
    D3DRESOURCETYPE resourceType = D3DRTYPE_INDEXBUFFER;
    HRESULT GetDevice(IDirect3DDevice9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3D_OK; }
    HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
    DWORD SetPriority(DWORD) override { return {}; }
    DWORD GetPriority() override { return {}; }
    void PreLoad() override { }
    D3DRESOURCETYPE GetType() override { return resourceType; }
    // The offset and size are in bytes, not indices: with 16-bit indices, index 6 starts at byte
    // 12. An override that returns real memory has to add the offset as bytes.
    HRESULT Lock(UINT, UINT, void** out2, DWORD) override
    {
        if (out2)
            *out2 = nullptr;
        return D3D_OK;
    }
    HRESULT Unlock() override { return D3D_OK; }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC*) override { return D3D_OK; }
};

// Base for vertex shader doubles. It has no resourceType or priority methods because Direct3D 9
// shaders derive from IUnknown and not from IDirect3DResource9.
class NullVertexShader : public IDirect3DVertexShader9 {
public:
    virtual ~NullVertexShader() = default;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // Follows the count of the resource doubles: the creator's reference is the first, and the
    // Release that brings it to 0 deletes the object.
    ULONG Release() override
    {
        ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }
    ULONG refs = 1;

    HRESULT GetDevice(IDirect3DDevice9** out0) override
    {
        if (out0)
            *out0 = nullptr;
        return D3D_OK;
    }
    // Callers usually ask for the size with a null buffer first and then fetch the code. Neither
    // step writes anything here, so the size keeps its initial value.
    HRESULT GetFunction(void*, UINT*) override { return D3D_OK; }
};

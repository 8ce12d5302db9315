// Fakes of the Direct3D 9 interfaces for unit tests that need what the
// recording device cannot give: a failure on one call, a call observed in a
// way its log does not show, a resource of a chosen shape. Each class answers
// every method once (out-pointers nulled, `unhandled` returned: D3D_OK for a
// device that quietly accepts everything, E_NOTIMPL for one whose untouched
// calls must show up as unsupported); a test overrides only the calls it looks
// at. Reference counting works: objects delete themselves at their last
// Release unless the test owns them (`deleteOnFinalRelease = false`, for a
// fake on the stack).
#pragma once

#include <d3d9.h>

#include <cstdio>
#include <vector>

namespace d3d9_fakes {

// IUnknown, and what the fakes answer by default.
template <typename Interface> class Unknown : public Interface {
public:
    // Left out, the argument gives a fake that accepts calls; E_NOTIMPL gives one that refuses
    // them. The field stays public, so a test can also change the answer midway.
    explicit Unknown(HRESULT unhandled = D3D_OK)
        : unhandled(unhandled)
    {
    }
    // Release deletes the object through this class. The destructor has to be virtual so that the
    // members of a derived fake, such as the vector in Adapters, are destroyed as well.
    virtual ~Unknown() = default;

    // Refuses every interface, even IUnknown, and does not follow `unhandled`: D3D_OK with a null
    // pointer would tell the caller that the interface is there.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override { return Unhandled(out, E_NOINTERFACE); }
    // The count is a plain integer, not an atomic one, so a fake's references should be taken and
    // dropped on one thread at a time.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object may be gone after `delete this`. A new
        // fake goes from 1 to 2 on AddRef, then back to 1 and to 0 on two Releases, and the second
        // deletes it.
        const ULONG left = --refs;
        if (left == 0 && deleteOnFinalRelease)
            delete this;
        return left;
    }

    // Starts at 1, the reference of whoever created the fake. A test can read it to see whether
    // the code under test gave back what it took.
    ULONG refs = 1;
    // Looked at only when the count reaches 0, so it can be set at any time before the last
    // Release.
    bool deleteOnFinalRelease = true;
    // The result of every call the test leaves alone.
    HRESULT unhandled;

protected:
    // For methods without an interface to hand out. Structures and numbers passed by pointer stay
    // as the caller had them, even when the result is D3D_OK.
    HRESULT Unhandled() const { return unhandled; }
    // Answers with the object's own result; the static form below takes the result as an argument,
    // as QueryInterface needs.
    template <typename T> HRESULT Unhandled(T** out) const { return Unhandled(out, unhandled); }
    // T is deduced, so this serves any interface as well as void. `out` may itself be null;
    // otherwise the pointer is cleared whether the result is success or failure, so the caller
    // never keeps a stale one.
    template <typename T> static HRESULT Unhandled(T** out, HRESULT result)
    {
        if (out)
            *out = nullptr;
        return result;
    }
};

// IDirect3DResource9 over any resource interface; `resourceType` is what
// GetType reports.
template <typename Interface, D3DRESOURCETYPE Type> class Resource : public Unknown<Interface> {
public:
    using Unknown<Interface>::Unknown;

protected:
    using Unknown<Interface>::Unhandled;

public:
    // Begins as the template's type but belongs to the object, so a test can make one fake report
    // another kind.
    D3DRESOURCETYPE resourceType = Type;

    // By default this succeeds with a null device. Code that goes on to use the device needs an
    // override.
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** out) override { return Unhandled(out); }
    // Nothing is stored, so data set here cannot be read back: GetPrivateData leaves the buffer
    // and its size untouched.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return Unhandled(); }
    // A DWORD cannot carry `unhandled`, so priorities read as 0 even on a fake that refuses its
    // other calls.
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return {}; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return {}; }
    void STDMETHODCALLTYPE PreLoad() override { }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return resourceType; }
};

// IDirect3DBaseTexture9 over a texture interface.
template <typename Interface, D3DRESOURCETYPE Type> class BaseTexture : public Resource<Interface, Type> {
public:
    using Resource<Interface, Type>::Resource;

protected:
    using Resource<Interface, Type>::Unhandled;

public:
    // The value is dropped: GetLOD goes on answering 0 whatever was set.
    DWORD STDMETHODCALLTYPE SetLOD(DWORD) override { return {}; }
    DWORD STDMETHODCALLTYPE GetLOD() override { return {}; }
    // Reports no levels, so code that loops over the count does nothing until a test overrides
    // this.
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return {}; }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return Unhandled(); }
    // The zero value is D3DTEXF_NONE.
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return {}; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override { }
};

// A texture without size or pixels: it describes no level and has no surface to give. A test that
// needs a certain shape overrides GetLevelDesc, and LockRect as well if the code writes pixels.
class Texture : public BaseTexture<IDirect3DTexture9, D3DRTYPE_TEXTURE> {
public:
    using BaseTexture::BaseTexture;

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT, IDirect3DSurface9** out) override { return Unhandled(out); }
    // The locked rectangle is not filled in, so its pointer and pitch are whatever the caller put
    // there. An override has to supply memory before code can write through it.
    HRESULT STDMETHODCALLTYPE LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override { return Unhandled(); }
};

// Like Texture, but the calls that reach into the image name a face before the level, so the two
// cannot share these methods.
class CubeTexture : public BaseTexture<IDirect3DCubeTexture9, D3DRTYPE_CUBETEXTURE> {
public:
    using BaseTexture::BaseTexture;

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return Unhandled(); }
    // The surface pointer is nulled for whichever face and level is asked for; neither is checked.
    HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES, UINT, IDirect3DSurface9** out) override
    {
        return Unhandled(out);
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES, UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override
    {
        return Unhandled();
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES, UINT) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return Unhandled(); }
};

// A surface that belongs to no texture and has no pixels. Code that asks for its size gets its own
// structure back unchanged unless GetDesc is overridden.
class Surface : public Resource<IDirect3DSurface9, D3DRTYPE_SURFACE> {
public:
    using Resource::Resource;

    // Takes the same path as the typed out-pointers, with T deduced as void.
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void** out) override { return Unhandled(out); }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC*) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE UnlockRect() override { return Unhandled(); }
    // The device context handle is not nulled here, unlike an interface pointer.
    HRESULT STDMETHODCALLTYPE GetDC(HDC*) override { return Unhandled(); }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return Unhandled(); }
};

// A vertex or index buffer (Desc: its description structure).
template <typename Interface, D3DRESOURCETYPE Type, typename Desc> class Buffer : public Resource<Interface, Type> {
public:
    using Resource<Interface, Type>::Resource;

protected:
    using Resource<Interface, Type>::Unhandled;

public:
    // The pointer to the data is nulled while the default result is still D3D_OK. A test whose
    // code fills the buffer must override this and point it at memory of its own.
    HRESULT STDMETHODCALLTYPE Lock(UINT, UINT, void** out, DWORD) override { return Unhandled(out); }
    HRESULT STDMETHODCALLTYPE Unlock() override { return Unhandled(); }
    // Of the methods here only this one differs between vertex and index buffers, by its
    // structure, which is why Desc is a template parameter.
    HRESULT STDMETHODCALLTYPE GetDesc(Desc*) override { return Unhandled(); }
};
using VertexBuffer = Buffer<IDirect3DVertexBuffer9, D3DRTYPE_VERTEXBUFFER, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9, D3DRTYPE_INDEXBUFFER, D3DINDEXBUFFER_DESC>;

// Built on Unknown and not on Resource, since a Direct3D 9 shader interface derives straight from
// IUnknown and has no type, priority or private data.
class VertexShader : public Unknown<IDirect3DVertexShader9> {
public:
    using Unknown::Unknown;

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** out) override { return Unhandled(out); }
    // Neither the code nor its size is written, so a caller that asks for the size first gets
    // none.
    HRESULT STDMETHODCALLTYPE GetFunction(void*, UINT*) override { return Unhandled(); }
};

// A Direct3D object. Over an inner one (which it then owns) it passes every
// call on, so a test overrides only the answers it bends; alone it answers
// as any fake.
class Direct3D : public Unknown<IDirect3D9> {
public:
    // Takes over the caller's reference to the inner object: there is no AddRef here and one
    // Release in the destructor, so the caller must not release it as well.
    explicit Direct3D(IDirect3D9* inner = nullptr, HRESULT unhandled = D3D_OK)
        : Unknown(unhandled)
        , inner(inner)
    {
    }
    // Runs at the last Release, or at the end of the scope for a fake on the stack; either way the
    // inner object is let go once.
    ~Direct3D() override
    {
        if (inner)
            inner->Release();
    }
    // A copy would hold the same inner pointer and release its single reference a second time.
    Direct3D(const Direct3D&) = delete;
    Direct3D& operator=(const Direct3D&) = delete;

    // The methods below follow this pattern: the inner object's answer if there is one, the
    // default if not. QueryInterface, AddRef and Release are not among them; they stay with this
    // object and leave the inner count alone.
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* f) override
    {
        return inner ? inner->RegisterSoftwareDevice(f) : Unhandled();
    }
    // A count has no way to say "unsupported", so without an inner object there are no adapters,
    // and a loop over them ends at once.
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return inner ? inner->GetAdapterCount() : 0; }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override
    {
        return inner ? inner->GetAdapterIdentifier(a, f, id) : Unhandled();
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override
    {
        return inner ? inner->GetAdapterModeCount(a, f) : 0;
    }
    // Without an inner object the mode is not filled in even where the result is D3D_OK.
    // GetAdapterModeCount gives 0 then, so a caller that keeps to the count does not get here.
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT i, D3DDISPLAYMODE* m) override
    {
        return inner ? inner->EnumAdapterModes(a, f, i, m) : Unhandled();
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* m) override
    {
        return inner ? inner->GetAdapterDisplayMode(a, m) : Unhandled();
    }
    // Alone and with the default result, this and the other Check calls succeed for any
    // combination, so every format looks supported. With E_NOTIMPL they all fail.
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT b, BOOL w) override
    {
        return inner ? inner->CheckDeviceType(a, t, f, b, w) : Unhandled();
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(
        UINT a, D3DDEVTYPE t, D3DFORMAT f, DWORD u, D3DRESOURCETYPE r, D3DFORMAT c) override
    {
        return inner ? inner->CheckDeviceFormat(a, t, f, u, r, c) : Unhandled();
    }
    // Alone, the number of quality levels is left unwritten, also on success.
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(
        UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w, D3DMULTISAMPLE_TYPE m, DWORD* q) override
    {
        return inner ? inner->CheckDeviceMultiSampleType(a, t, f, w, m, q) : Unhandled();
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(
        UINT a, D3DDEVTYPE t, D3DFORMAT f, D3DFORMAT r, D3DFORMAT d) override
    {
        return inner ? inner->CheckDepthStencilMatch(a, t, f, r, d) : Unhandled();
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override
    {
        return inner ? inner->CheckDeviceFormatConversion(a, t, s, d) : Unhandled();
    }
    // Alone, the caps are left as the caller had them; Adapters overrides this to give out its
    // own.
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override
    {
        return inner ? inner->GetDeviceCaps(a, t, caps) : Unhandled();
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override
    {
        return inner ? inner->GetAdapterMonitor(a) : nullptr;
    }
    // The device comes straight from the inner object and is not wrapped. Alone, the pointer is
    // nulled, so the default D3D_OK reports success without a device.
    HRESULT STDMETHODCALLTYPE CreateDevice(
        UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p, IDirect3DDevice9** out) override
    {
        return inner ? inner->CreateDevice(a, t, w, b, p, out) : Unhandled(out);
    }

protected:
    // Null when the fake stands alone. Derived classes can reach it, to get the real answer before
    // they change it.
    IDirect3D9* inner;
};

// One display adapter of an Adapters object: its desktop mode, the display
// modes it reports (of every format, each format's in their order), and the
// vendor its identifier names (by default NVIDIA's PCI id, one the settings'
// hardware defaults know).
struct Adapter {
    // All zero until the test fills it in. It is separate from `modes`, and nothing requires it to
    // be one of them.
    D3DDISPLAYMODE desktop {};
    std::vector<D3DDISPLAYMODE> modes;
    DWORD vendor = 0x10DE;
};

// A Direct3D object whose adapters are the test's; every adapter reports the
// same caps. Descriptions are descriptionFormat with the adapter's number.
class Adapters : public Direct3D {
public:
    // An adapter's number is its index here. There is no inner object, so calls not overridden
    // below, such as CheckDeviceType, answer D3D_OK.
    std::vector<Adapter> adapters;
    // Starts zeroed, so no capability is reported until the test sets it.
    D3DCAPS9 caps {};
    // Used as a printf format with one unsigned argument, so it may hold a single %u and no other
    // conversion. Only the pointer is kept, so the text must outlive its use.
    const char* descriptionFormat = "Adapter %u";

    UINT STDMETHODCALLTYPE GetAdapterCount() override { return static_cast<UINT>(adapters.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override
    {
        // Both the number and the pointer are checked before anything is written.
        if (a >= adapters.size() || !id)
            return D3DERR_INVALIDCALL;
        *id = {};
        // Adapter 1 becomes "Adapter 1" with the default format; a longer text is cut to fit the
        // field. The rest of the identifier was zeroed above, so apart from the vendor its numbers
        // read 0.
        std::snprintf(id->Description, sizeof id->Description, descriptionFormat, a);
        id->VendorId = adapters[a].vendor;
        return D3D_OK;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override
    {
        // Counts the modes of one format only; an unknown adapter has none. Two 32-bit modes and
        // one 16-bit mode give 2 or 1, depending on the format asked for.
        UINT n = 0;
        if (a < adapters.size())
            for (const D3DDISPLAYMODE& m : adapters[a].modes)
                n += m.Format == f ? 1 : 0;
        return n;
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT i, D3DDISPLAYMODE* out) override
    {
        // The index counts only modes of the wanted format, because i-- runs only after the format
        // has matched. With formats X, Y, X and index 1 for X, the first entry takes i to 0, the
        // second is passed over and the third is returned.
        if (a < adapters.size())
            for (const D3DDISPLAYMODE& m : adapters[a].modes)
                if (m.Format == f && i-- == 0) {
                    *out = m;
                    return D3D_OK;
                }
        // Reached for an unknown adapter and for an index at or past what GetAdapterModeCount
        // reports. The output is then left untouched.
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* m) override
    {
        if (a >= adapters.size())
            return D3DERR_INVALIDCALL;
        *m = adapters[a].desktop;
        return D3D_OK;
    }
    // Neither the adapter number nor the device type is looked at, so even a number past the end
    // gets the caps.
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* out) override
    {
        *out = caps;
        return D3D_OK;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
};

// A device. Tests whose device lives on the stack set deleteOnFinalRelease
// to false.
class Device : public Unknown<IDirect3DDevice9> {
public:
    using Unknown::Unknown;

    // D3D_OK means that the device is not lost. A test of device loss overrides this, for instance
    // with D3DERR_DEVICELOST.
    HRESULT TestCooperativeLevel() override { return Unhandled(); }
    // Reports 0 bytes free; code that picks its texture sizes by this needs an override.
    UINT GetAvailableTextureMem() override { return {}; }
    HRESULT EvictManagedResources() override { return Unhandled(); }
    HRESULT GetDirect3D(IDirect3D9** out0) override { return Unhandled(out0); }
    // The structure is not filled in. Code that decides by the caps sees whatever it held before
    // the call, so such a test should override this.
    HRESULT GetDeviceCaps(D3DCAPS9*) override { return Unhandled(); }
    HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return Unhandled(); }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return Unhandled(); }
    HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return Unhandled(); }
    // A void method has no result to carry `unhandled`, so even a device made with E_NOTIMPL takes
    // this call in silence. The gamma ramp methods behave the same.
    void SetCursorPosition(int, int, DWORD) override { }
    BOOL ShowCursor(BOOL) override { return {}; }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9** out1) override
    {
        return Unhandled(out1);
    }
    HRESULT GetSwapChain(UINT, IDirect3DSwapChain9** out1) override { return Unhandled(out1); }
    UINT GetNumberOfSwapChains() override { return {}; }
    // The parameters are not written back, and no resource has to be released first as on a real
    // device.
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return Unhandled(); }
    // Takes the place of showing a frame; an override is the point at which a test can count
    // frames or make one fail.
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return Unhandled(); }
    // Success with a null surface by default. Code that draws to or releases the back buffer needs
    // a fake Surface from an override.
    HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9** out3) override { return Unhandled(out3); }
    HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return Unhandled(); }
    HRESULT SetDialogBoxMode(BOOL) override { return Unhandled(); }
    void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override { }
    void GetGammaRamp(UINT, D3DGAMMARAMP*) override { }
    // The same holds for the Create methods that follow: the size, format and pool are not
    // checked, the shared handle is ignored, and the object pointer is nulled whatever the result.
    // To give out a fake, an override stores one and returns D3D_OK.
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9** out6, HANDLE*) override
    {
        return Unhandled(out6);
    }
    HRESULT CreateVolumeTexture(
        UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9** out7, HANDLE*) override
    {
        return Unhandled(out7);
    }
    HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9** out5, HANDLE*) override
    {
        return Unhandled(out5);
    }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** out4, HANDLE*) override
    {
        return Unhandled(out4);
    }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9** out4, HANDLE*) override
    {
        return Unhandled(out4);
    }
    HRESULT CreateRenderTarget(
        UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** out6, HANDLE*) override
    {
        return Unhandled(out6);
    }
    HRESULT CreateDepthStencilSurface(
        UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** out6, HANDLE*) override
    {
        return Unhandled(out6);
    }
    // No pixels move; this and the other copying calls leave their destination as it was.
    HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override
    {
        return Unhandled();
    }
    HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return Unhandled(); }
    HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return Unhandled(); }
    HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return Unhandled(); }
    HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override
    {
        return Unhandled();
    }
    HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return Unhandled(); }
    HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9** out4, HANDLE*) override
    {
        return Unhandled(out4);
    }
    // The surface is neither kept nor AddRef'd, so its count does not change and GetRenderTarget
    // does not give it back. The other setters drop their arguments in the same way.
    HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return Unhandled(); }
    HRESULT GetRenderTarget(DWORD, IDirect3DSurface9** out1) override { return Unhandled(out1); }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return Unhandled(); }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** out0) override { return Unhandled(out0); }
    // Pairing is not checked: a second BeginScene, or an EndScene without one, gets the same
    // answer.
    HRESULT BeginScene() override { return Unhandled(); }
    HRESULT EndScene() override { return Unhandled(); }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return Unhandled(); }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return Unhandled(); }
    // Leaves the matrix as it was, since SetTransform keeps nothing. Code that saves a state and
    // restores it later needs an override here.
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return Unhandled(); }
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return Unhandled(); }
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return Unhandled(); }
    HRESULT GetViewport(D3DVIEWPORT9*) override { return Unhandled(); }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return Unhandled(); }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return Unhandled(); }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return Unhandled(); }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return Unhandled(); }
    HRESULT LightEnable(DWORD, BOOL) override { return Unhandled(); }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return Unhandled(); }
    HRESULT SetClipPlane(DWORD, const float*) override { return Unhandled(); }
    HRESULT GetClipPlane(DWORD, float*) override { return Unhandled(); }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return Unhandled(); }
    // The value is not written. A caller that trusts D3D_OK reads its own variable back, so it
    // should be initialised or the method overridden.
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return Unhandled(); }
    // No state is recorded, so there is no block to apply; the pointer comes back null.
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9** out1) override { return Unhandled(out1); }
    HRESULT BeginStateBlock() override { return Unhandled(); }
    HRESULT EndStateBlock(IDirect3DStateBlock9** out0) override { return Unhandled(out0); }
    HRESULT SetClipStatus(const D3DCLIPSTATUS9*) override { return Unhandled(); }
    HRESULT GetClipStatus(D3DCLIPSTATUS9*) override { return Unhandled(); }
    HRESULT GetTexture(DWORD, IDirect3DBaseTexture9** out1) override { return Unhandled(out1); }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return Unhandled(); }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return Unhandled(); }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return Unhandled(); }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return Unhandled(); }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return Unhandled(); }
    // The number of passes is left unwritten.
    HRESULT ValidateDevice(DWORD*) override { return Unhandled(); }
    HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return Unhandled(); }
    HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return Unhandled(); }
    HRESULT SetCurrentTexturePalette(UINT) override { return Unhandled(); }
    HRESULT GetCurrentTexturePalette(UINT*) override { return Unhandled(); }
    HRESULT SetScissorRect(const RECT*) override { return Unhandled(); }
    HRESULT GetScissorRect(RECT*) override { return Unhandled(); }
    HRESULT SetSoftwareVertexProcessing(BOOL) override { return Unhandled(); }
    BOOL GetSoftwareVertexProcessing() override { return {}; }
    HRESULT SetNPatchMode(float) override { return Unhandled(); }
    float GetNPatchMode() override { return {}; }
    // Draw calls drop their arguments. A test that checks what is drawn overrides the variant its
    // code uses, because the variants do not call one another.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return Unhandled(); }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return Unhandled(); }
    // The vertices lie in the caller's memory, which is promised only for the length of the call.
    // An override that wants them later has to copy them.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return Unhandled(); }
    HRESULT DrawIndexedPrimitiveUP(
        D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT) override
    {
        return Unhandled();
    }
    HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override
    {
        return Unhandled();
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9** out1) override
    {
        return Unhandled(out1);
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return Unhandled(); }
    // Nulls the pointer whatever SetVertexDeclaration was given, so code that saves and restores
    // the declaration puts back null.
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** out0) override { return Unhandled(out0); }
    HRESULT SetFVF(DWORD) override { return Unhandled(); }
    HRESULT GetFVF(DWORD*) override { return Unhandled(); }
    // Vertex and pixel shaders side by side.
    HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9** out1) override { return Unhandled(out1); }
    HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9** out1) override { return Unhandled(out1); }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return Unhandled(); }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return Unhandled(); }
    HRESULT GetVertexShader(IDirect3DVertexShader9** out0) override { return Unhandled(out0); }
    HRESULT GetPixelShader(IDirect3DPixelShader9** out0) override { return Unhandled(out0); }
    // The last argument counts registers of four floats, so an override that records them must
    // copy 4 * count values: 12 for a count of 3.
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return Unhandled(); }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return Unhandled(); }
    HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return Unhandled(); }
    HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return Unhandled(); }
    // Integer registers hold four values as well.
    HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return Unhandled(); }
    HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return Unhandled(); }
    HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return Unhandled(); }
    HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return Unhandled(); }
    // Boolean registers hold one value each, so here the count is the number of BOOLs.
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return Unhandled(); }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return Unhandled(); }
    HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return Unhandled(); }
    HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return Unhandled(); }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return Unhandled(); }
    // Only the buffer pointer is nulled; the offset and stride are not written.
    HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9** out1, UINT*, UINT*) override { return Unhandled(out1); }
    HRESULT SetStreamSourceFreq(UINT, UINT) override { return Unhandled(); }
    HRESULT GetStreamSourceFreq(UINT, UINT*) override { return Unhandled(); }
    HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return Unhandled(); }
    HRESULT GetIndices(IDirect3DIndexBuffer9** out0) override { return Unhandled(out0); }
    HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { return Unhandled(); }
    HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { return Unhandled(); }
    HRESULT DeletePatch(UINT) override { return Unhandled(); }
    // In Direct3D 9 a null out-pointer asks whether the query type is supported. The helper allows
    // for null, so the default answer to that question is yes, for any type.
    HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9** out1) override { return Unhandled(out1); }
};

} // namespace d3d9_fakes

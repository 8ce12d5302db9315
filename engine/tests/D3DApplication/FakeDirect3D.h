// A Direct3D object over the recording one whose answers a test can bend:
// failing device creations, other caps, extra modes.
#pragma once

#include <d3d9.h>

#include <d3d9/recording_device.h>
#include <d3d9_fakes.h>

#include <functional>
#include <vector>

class FakeDirect3D : public d3d9_fakes::Direct3D {
public:
    explicit FakeDirect3D(const platform::d3d9::RecordingOptions& options = {})
        : Direct3D(platform::d3d9::CreateRecordingDirect3D(options))
    {
    }

    // Results of the next CreateDevice calls, in order; S_OK passes through.
    std::vector<HRESULT> createResults;
    // Every CreateDevice call: its present parameters and behaviour flags.
    struct CreateCall {
        UINT adapter;
        D3DDEVTYPE type;
        DWORD behavior;
        D3DPRESENT_PARAMETERS params;
    };
    std::vector<CreateCall> createCalls;
    std::function<void(D3DCAPS9*)> editCaps;
    // Modes reported in addition to (or, with replaceModes, instead of) the
    // recording adapter's.
    std::vector<D3DDISPLAYMODE> extraModes;
    bool replaceModes = false;
    // Adapters reported beyond the recording one's (0: as it says).
    UINT adapterCount = 0;
    // Depth formats CheckDeviceFormat refuses.
    std::vector<D3DFORMAT> refusedDepthFormats;

    UINT STDMETHODCALLTYPE GetAdapterCount() override { return adapterCount ? adapterCount : inner->GetAdapterCount(); }
    std::vector<D3DDISPLAYMODE> Modes(UINT a, D3DFORMAT f)
    {
        std::vector<D3DDISPLAYMODE> modes;
        if (!replaceModes) {
            for (UINT i = 0; i < inner->GetAdapterModeCount(a, f); ++i) {
                D3DDISPLAYMODE m {};
                inner->EnumAdapterModes(a, f, i, &m);
                modes.push_back(m);
            }
        }
        for (const auto& m : extraModes)
            if (m.Format == f)
                modes.push_back(m);
        return modes;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override { return UINT(Modes(a, f).size()); }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT i, D3DDISPLAYMODE* m) override
    {
        auto modes = Modes(a, f);
        if (i >= modes.size())
            return D3DERR_INVALIDCALL;
        *m = modes[i];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(
        UINT a, D3DDEVTYPE t, D3DFORMAT f, DWORD u, D3DRESOURCETYPE r, D3DFORMAT c) override
    {
        for (D3DFORMAT refused : refusedDepthFormats)
            if ((u & D3DUSAGE_DEPTHSTENCIL) && c == refused)
                return D3DERR_NOTAVAILABLE;
        return Direct3D::CheckDeviceFormat(a, t, f, u, r, c);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override
    {
        HRESULT hr = Direct3D::GetDeviceCaps(a, t, caps);
        if (editCaps)
            editCaps(caps);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(
        UINT a, D3DDEVTYPE t, HWND w, DWORD b, D3DPRESENT_PARAMETERS* p, IDirect3DDevice9** out) override
    {
        createCalls.push_back({ a, t, b, *p });
        if (!createResults.empty()) {
            HRESULT r = createResults.front();
            createResults.erase(createResults.begin());
            if (FAILED(r)) {
                *out = nullptr;
                return r;
            }
        }
        return Direct3D::CreateDevice(a, t, w, b, p, out);
    }
};

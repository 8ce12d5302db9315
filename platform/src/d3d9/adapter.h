// The Direct3D object: adapters from the displays, capabilities from the GL
// driver's limits, and the format checks, shared by the OpenGL layer and the
// recording device.
#pragma once

#include <d3d9.h>

#include "d3d9/recording_device.h"
#include "kernel/com_object.h"
#include "system/adapters.h"

#include <string>
#include <vector>

namespace platform::d3d9 {

// What the OpenGL driver reported when the Direct3D object was created.
struct GLLimits {
    std::string vendor = "Aerolume";
    std::string renderer = "Aerolume recording device";
    std::string version = "4.5";
    int maxTextureSize = 8192;
    int maxCubeMapSize = 8192;
    int maxSamples = 4;
    float maxAnisotropy = 16.0f;
    bool s3tc = true;
    // The recording device's texture memory; the GL device answers with the
    // adapter's video memory (system/adapters.h).
    UINT textureMemoryMB = 512;
    platform::system::GLMemoryReport memory;
};

struct AdapterInfo {
    std::string deviceName; // "\\.\DISPLAYn"
    D3DDISPLAYMODE current {};
    std::vector<D3DDISPLAYMODE> modes; // distinct, sorted
    int x = 0, y = 0; // desktop position
    HMONITOR monitor = nullptr; // the window layer's handle
    // The adapter group: its master's ordinal, this adapter's place in it,
    // and (on the master only) the number of adapters; 1 for a lone adapter
    // and 0 on the other adapters of a group.
    UINT masterOrdinal = 0;
    UINT ordinalInGroup = 0;
    UINT adaptersInGroup = 1;
};

// AEROLUME_ADAPTER_GROUP: with "1" every display is one head of a single
// adapter group whose master is adapter 0 (one device can then drive them
// all); anything else, or unset, makes each display an adapter of its own.
bool AdapterGroupRequested();
// Gives every adapter its group fields: all in one group when `oneGroup`,
// else each alone.
void AssignAdapterGroups(std::vector<AdapterInfo>* adapters, bool oneGroup);

// The displays as the window layer reports them (EnumDisplayMonitors and
// EnumDisplaySettings: SDL's displays, or its virtual monitors when the
// driver reports no usable mode), primary first.
std::vector<AdapterInfo> EnumerateAdapters();
// Opens a hidden OpenGL 4.5 window once and reads the driver's limits;
// false when no such context can be made.
bool QueryGLLimits(GLLimits* limits);

// Direct3D's vendor id for a GL_VENDOR string (0 when unknown).
DWORD VendorIdFromGL(const std::string& vendor, const std::string& renderer);

void FillCaps(D3DCAPS9* caps, UINT adapter, const GLLimits& limits, DWORD vsVersion, DWORD psVersion);

// CheckDeviceFormat's answer from the format table and the driver limits.
HRESULT CheckFormat(
    const GLLimits& limits, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format);
bool IsDisplayFormat(D3DFORMAT format);

class Direct3D final : public ComObject<Answers<IDirect3D9, IID_IDirect3D9>> {
public:
    // recording: devices are recording devices and no GL is touched.
    Direct3D(bool recording, const RecordingOptions& options);

    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(adapters_.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(
        UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(
        UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(
        UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat, BOOL bWindowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
        DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
        BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
        D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(
        UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat, D3DFORMAT TargetFormat) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT Adapter) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
        D3DPRESENT_PARAMETERS* pPresentationParameters, IDirect3DDevice9** ppReturnedDeviceInterface) override;

    const GLLimits& limits() const { return limits_; }
    const AdapterInfo* Adapter(UINT i) const { return i < adapters_.size() ? &adapters_[i] : nullptr; }
    // Where the adapter's monitor is on the desktop now.
    POINT DesktopOrigin(UINT adapter) const;
    bool recording() const { return recording_; }
    const RecordingOptions& options() const { return options_; }
    bool Initialise();

    // Sample counts (2, 4, ...) a NONMASKABLE quality level stands for.
    std::vector<int> SampleCounts() const;

private:
    bool ValidDeviceType(D3DDEVTYPE t) const { return t == D3DDEVTYPE_HAL || t == D3DDEVTYPE_REF; }
    // Checks one head's parameters against its adapter and fills in the
    // defaults (window, back-buffer count, format and size).
    HRESULT CheckPresentParameters(UINT adapter, D3DDEVTYPE t, HWND focus, D3DPRESENT_PARAMETERS* p);

    bool recording_;
    RecordingOptions options_;
    GLLimits limits_;
    std::vector<AdapterInfo> adapters_;
};

// The OpenGL device (gl_device.cpp); params holds one entry per head of an
// adapter-group device, else one.
HRESULT CreateGLDevice(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
    D3DPRESENT_PARAMETERS* params, UINT heads, IDirect3DDevice9** out);

} // namespace platform::d3d9

/*
 * Builds a Direct3D object and device that record calls, and answers questions about the recorded
 * calls by exact name.
 */
#include "d3d9/recording_device.h"

#include "d3d9/adapter.h"
#include "d3d9/device_base.h"

namespace platform::d3d9 {

size_t CallLog::Count(const std::string& name) const
{
    size_t n = 0;
    for (const auto& c : calls_)
        n += c.name == name;
    return n;
}

std::vector<RecordedCall> CallLog::Find(const std::string& name) const
{
    std::vector<RecordedCall> out;
    for (const auto& c : calls_)
        if (c.name == name)
            out.push_back(c);
    return out;
}

// Searches from the newest call backwards; the result points into the log itself, unlike the
// copies Find returns, and is null when nothing matches.
const RecordedCall* CallLog::Last(const std::string& name) const
{
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

IDirect3D9* CreateRecordingDirect3D(const RecordingOptions& options)
{
    auto* d3d = new Direct3D(true, options);
    d3d->Initialise();
    return d3d;
}

IDirect3DDevice9* CreateRecordingDevice(
    const D3DPRESENT_PARAMETERS& params, CallLog** log, const RecordingOptions& options)
{
    IDirect3D9* d3d = CreateRecordingDirect3D(options);
    // CreateDevice takes a non-const pointer and may write to the parameters, so it gets a copy
    // and the caller's stay unchanged.
    D3DPRESENT_PARAMETERS p = params;
    IDirect3DDevice9* device = nullptr;
    HRESULT hr = d3d->CreateDevice(
        D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, p.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device);
    d3d->Release(); // the device holds its own reference
    if (FAILED(hr))
        return nullptr;
    // Reached only on success: after a failure the caller's log pointer keeps its old value.
    if (log)
        *log = GetCallLog(device);
    return device;
}

CallLog* GetCallLog(IDirect3DDevice9* device)
{
    // The cast gives null for a null pointer or a device not built on DeviceBase, and the caller
    // then gets a null log.
    auto* d = dynamic_cast<DeviceBase*>(device);
    return d ? d->log() : nullptr;
}

} // namespace platform::d3d9

// The display adapters of the machine as DirectDraw, WMI, DxDiag and the
// display-device list report them: found once here, from sysfs, so that every
// report names the same devices with the same ids and memory figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::system {

struct DisplayAdapter {
    std::string card; // "card0"; empty for the software adapter
    uint16_t vendorId = 0, deviceId = 0, subVendorId = 0, subDeviceId = 0;
    uint8_t revision = 0;
    bool bootVga = false;
    size_t connectedOutputs = 0;
    std::string driver; // kernel driver ("amdgpu", "i915", ...)
    std::string description;
    // "PCI\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1", or the software
    // adapter's "ROOT\DISPLAY\0000".
    std::string pnpDeviceId;
    // Dedicated video memory in bytes; empty when the driver does not say.
    std::optional<uint64_t> videoMemory;
    std::optional<uint64_t> videoMemoryUsed;
    std::optional<uint64_t> sharedMemory; // graphics memory in system RAM
};

// The sysfs and procfs roots: AEROLUME_SYSFS_ROOT and AEROLUME_PROCFS_ROOT
// when set, else "/sys" and "/proc"; a test hook can override both.
std::string SysfsRoot();
std::string ProcfsRoot();

// The display adapters, primary (the boot VGA device) first. A machine
// without a DRM display device has one software adapter with no memory figure.
std::vector<DisplayAdapter> ListDisplayAdapters();

// Which adapter drives monitor `monitor` of `monitorCount`: adapters take
// monitors in order, as many as they have connected outputs; monitors left
// over belong to the primary adapter.
size_t AdapterIndexForMonitor(size_t monitor, const std::vector<DisplayAdapter>& adapters);

// The monitors of the window layer in display-device order, with their
// handles and device names ("\\.\DISPLAY1"), each with its adapter.
struct DisplayMonitor {
    void* handle; // HMONITOR
    std::string deviceName;
    bool primary;
    size_t adapter; // index into the adapter list
};
std::vector<DisplayMonitor> ListDisplayMonitors(const std::vector<DisplayAdapter>& adapters);

// Reads a small text file's first line without its line end.
bool ReadFirstLine(const std::string& path, std::string& out);
// A decimal or 0x-prefixed hexadecimal unsigned number, alone on its line.
bool ReadUnsigned(const std::string& path, uint64_t& out);

} // namespace platform::system

// The display adapters of the machine as DirectDraw, WMI, DxDiag, Direct3D's
// texture memory and the display-device list report them: found once here,
// from sysfs and the GL driver, so that every report names the same devices
// with the same ids and memory figures.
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

// What the GL driver says about its memory, read from a context of its own.
struct GLMemoryReport {
    std::string renderer; // GL_RENDERER
    std::optional<uint64_t> mesaVideoMemoryMB; // GLX_MESA_query_renderer
    std::optional<uint64_t> nvxDedicatedKB; // GL_NVX_gpu_memory_info
    std::optional<uint64_t> nvxAvailableKB;
    std::optional<uint64_t> atiTextureFreeKB; // GL_ATI_meminfo, the texture pool
};

// Renderers that draw on the CPU (llvmpipe, softpipe, ...): whatever memory
// figure they give is system RAM, not video memory.
bool IsSoftwareRenderer(const std::string& renderer);

// The video memory (and how much of it is in use) a GL report stands for:
// Mesa's figure, else NVIDIA's dedicated memory, else ATI's free texture
// memory; nothing for a software renderer or a driver that says nothing.
struct GLVideoMemory {
    std::optional<uint64_t> total, used;
};
GLVideoMemory VideoMemoryFromGL(const GLMemoryReport& report);

// The GL driver's report, once per process (the Direct3D layer's probe
// context); a test hook can stand in for the driver.
GLMemoryReport QueryGLMemoryReport();

// The sysfs and procfs roots: AEROLUME_SYSFS_ROOT and AEROLUME_PROCFS_ROOT
// when set, else "/sys" and "/proc"; a test hook can override both.
std::string SysfsRoot();
std::string ProcfsRoot();

// The display adapters, primary (the boot VGA device) first. A machine
// without a DRM display device has one software adapter. Video memory comes
// from the kernel driver where it publishes it (amdgpu); else the primary
// adapter takes the GL driver's figure, the one GL draws with; else none.
std::vector<DisplayAdapter> ListDisplayAdapters();

// Video memory in bytes of the adapter that drives monitor `monitor`, 0 when
// unknown.
uint64_t VideoMemoryForMonitor(size_t monitor);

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

#include "HardwareDefaults.h"

#include <d3d9.h>

int ShaderVersionNumber(DWORD pixelShaderVersion)
{
    const int major = int((pixelShaderVersion >> 8) & 0xFF);
    const int minor = int(pixelShaderVersion & 0xFF);
    return major * 10 + minor;
}

DWORD VideoMemoryMegabytes(DWORD videoMemoryBytes)
{
    return videoMemoryBytes / 1048576;
}

HardwareDefaults ChooseHardwareDefaults(const HardwareFigures& hardware)
{
    const DWORD memory = VideoMemoryMegabytes(hardware.videoMemoryBytes);
    const int shader = ShaderVersionNumber(hardware.pixelShaderVersion);
    const bool knownVendor = hardware.vendorId == VendorNvidia || hardware.vendorId == VendorAti;
    const bool capable = (knownVendor && shader >= 14) || shader >= 30;

    HardwareDefaults d;
    d.GraphicsQuality = 0;
    if (capable) {
        d.UseDesktopRes = 0;
        if (memory > 256) {
            d.GraphicsQuality = 4;
            d.UseDesktopRes = 1;
        } else if (memory > 128) {
            d.GraphicsQuality = 3;
            d.UseDesktopRes = 1;
        } else if (memory > 64)
            d.GraphicsQuality = 2;
        else
            d.GraphicsQuality = 1;
        d.ModeWidth = 1024;
        d.ModeHeight = 768;
        d.ModeFormat = D3DFMT_X8R8G8B8;
    } else {
        d.GraphicsQuality = (shader >= 14 && memory > 64) ? 1 : 0;
        d.ModeWidth = 800;
        d.ModeHeight = 600;
        d.ModeFormat = D3DFMT_X8R8G8B8;
        d.UseDesktopRes = 0;
    }
    if (memory < 16)
        d.ModeFormat = D3DFMT_R5G6B5;
    d.MusicVolumePercentage = 40;
    d.SoundsVolumePercentage = 80;
    return d;
}

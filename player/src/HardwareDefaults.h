// The show's defaults that depend on the graphics hardware: graphics quality,
// display mode and volumes, chosen before the stored settings are applied.
#pragma once

#include <windows.h>

// What the choice looks at. The shader version is the device caps' form
// (D3DPS_VERSION(major, minor)); the memory is in bytes as the framework's
// video-memory query gives it (0 when unknown).
struct HardwareFigures {
    DWORD videoMemoryBytes = 0;
    DWORD pixelShaderVersion = 0;
    DWORD vendorId = 0;
};

struct HardwareDefaults {
    int GraphicsQuality = 0;
    int UseDesktopRes = 0;
    int ModeWidth = 0;
    int ModeHeight = 0;
    int ModeFormat = 0; // a D3DFORMAT number
    int MusicVolumePercentage = 0;
    int SoundsVolumePercentage = 0;
};

constexpr DWORD VendorNvidia = 0x10DE;
constexpr DWORD VendorAti = 0x1002;

// Pixel-shader version as major * 10 + minor (2.0 gives 20).
int ShaderVersionNumber(DWORD pixelShaderVersion);

// Whole megabytes, remainder dropped.
DWORD VideoMemoryMegabytes(DWORD videoMemoryBytes);

// Capable machines get the full mode and a quality by memory; the others a
// smaller mode and at most quality 1; very little memory forces 16-bit colour.
HardwareDefaults ChooseHardwareDefaults(const HardwareFigures& hardware);

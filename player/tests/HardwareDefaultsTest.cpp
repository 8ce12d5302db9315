// The hardware-dependent defaults, one row per machine.
#include "HardwareDefaults.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <ostream>

namespace {

constexpr DWORD MB = 1048576;

struct Machine {
    const char* name;
    HardwareFigures hardware;
    HardwareDefaults expected;
};

std::ostream& operator<<(std::ostream& out, const Machine& m)
{
    return out << m.name;
}

// Columns of the expectation: quality, desktop resolution, width, height,
// format, music, sounds.
const Machine kMachines[] = {
    // Capable by vendor and shader 1.4 or better, quality by memory.
    { "NvidiaPs20With512MB", { 512 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 4, 1, 1024, 768, 22, 40, 80 } },
    { "AtiPs14With257MB", { 257 * MB, D3DPS_VERSION(1, 4), VendorAti }, { 4, 1, 1024, 768, 22, 40, 80 } },
    { "NvidiaPs20WithExactly256MB", { 256 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 3, 1, 1024, 768, 22, 40, 80 } },
    { "AtiPs20With129MB", { 129 * MB, D3DPS_VERSION(2, 0), VendorAti }, { 3, 1, 1024, 768, 22, 40, 80 } },
    { "NvidiaPs20WithExactly128MB", { 128 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 2, 0, 1024, 768, 22, 40, 80 } },
    { "NvidiaPs20With65MB", { 65 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 2, 0, 1024, 768, 22, 40, 80 } },
    { "NvidiaPs20WithExactly64MB", { 64 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 1, 0, 1024, 768, 22, 40, 80 } },
    // Memory is counted in whole megabytes: one byte short of 65 MB is 64.
    { "NvidiaPs20OneByteShortOf65MB", { 65 * MB - 1, D3DPS_VERSION(2, 0), VendorNvidia },
        { 1, 0, 1024, 768, 22, 40, 80 } },
    // Any vendor with shader model 3.
    { "OtherVendorPs30WithExactly256MB", { 256 * MB, D3DPS_VERSION(3, 0), 0x8086 }, { 3, 1, 1024, 768, 22, 40, 80 } },
    { "OtherVendorPs30With1GB", { 1024 * MB, D3DPS_VERSION(3, 0), 0x8086 }, { 4, 1, 1024, 768, 22, 40, 80 } },
    // Not capable: another vendor below 3.0, or a named vendor below 1.4.
    { "OtherVendorPs20With128MB", { 128 * MB, D3DPS_VERSION(2, 0), 0x8086 }, { 1, 0, 800, 600, 22, 40, 80 } },
    { "OtherVendorPs20WithExactly64MB", { 64 * MB, D3DPS_VERSION(2, 0), 0x8086 }, { 0, 0, 800, 600, 22, 40, 80 } },
    { "AtiPs13With256MB", { 256 * MB, D3DPS_VERSION(1, 3), VendorAti }, { 0, 0, 800, 600, 22, 40, 80 } },
    { "OtherVendorPs14With512MB", { 512 * MB, D3DPS_VERSION(1, 4), 0x5333 }, { 1, 0, 800, 600, 22, 40, 80 } },
    { "NoPixelShaders", { 512 * MB, 0, VendorNvidia }, { 0, 0, 800, 600, 22, 40, 80 } },
    // Under 16 MB the format is 16-bit whatever else was chosen.
    { "NvidiaPs20With8MB", { 8 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 1, 0, 1024, 768, 23, 40, 80 } },
    { "OtherVendorPs30With15MB", { 15 * MB + MB / 2, D3DPS_VERSION(3, 0), 0x8086 }, { 1, 0, 1024, 768, 23, 40, 80 } },
    { "NvidiaPs20WithExactly16MB", { 16 * MB, D3DPS_VERSION(2, 0), VendorNvidia }, { 1, 0, 1024, 768, 22, 40, 80 } },
    { "MemoryQueryYieldsZero", { 0, D3DPS_VERSION(3, 0), VendorNvidia }, { 1, 0, 1024, 768, 23, 40, 80 } },
    { "NothingKnown", { 0, 0, 0 }, { 0, 0, 800, 600, 23, 40, 80 } },
    // The framework's "not yet asked" memory figure is 4 GB minus one byte.
    { "UnqueriedMemoryFigure", { 0xFFFFFFFF, D3DPS_VERSION(2, 0), VendorAti }, { 4, 1, 1024, 768, 22, 40, 80 } },
};

class HardwareDefaultsTest : public testing::TestWithParam<Machine> { };

TEST_P(HardwareDefaultsTest, ChoosesQualityModeAndVolumes)
{
    const Machine& m = GetParam();
    const HardwareDefaults got = ChooseHardwareDefaults(m.hardware);
    EXPECT_EQ(got.GraphicsQuality, m.expected.GraphicsQuality);
    EXPECT_EQ(got.UseDesktopRes, m.expected.UseDesktopRes);
    EXPECT_EQ(got.ModeWidth, m.expected.ModeWidth);
    EXPECT_EQ(got.ModeHeight, m.expected.ModeHeight);
    EXPECT_EQ(got.ModeFormat, m.expected.ModeFormat);
    EXPECT_EQ(got.MusicVolumePercentage, m.expected.MusicVolumePercentage);
    EXPECT_EQ(got.SoundsVolumePercentage, m.expected.SoundsVolumePercentage);
}

INSTANTIATE_TEST_SUITE_P(Machines, HardwareDefaultsTest, testing::ValuesIn(kMachines),
    [](const testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

TEST(ShaderVersionNumber, IsMajorTimesTenPlusMinor)
{
    EXPECT_EQ(ShaderVersionNumber(D3DPS_VERSION(2, 0)), 20);
    EXPECT_EQ(ShaderVersionNumber(D3DPS_VERSION(1, 4)), 14);
    EXPECT_EQ(ShaderVersionNumber(D3DPS_VERSION(3, 0)), 30);
    EXPECT_EQ(ShaderVersionNumber(0), 0);
}

} // namespace

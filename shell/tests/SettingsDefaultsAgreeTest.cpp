// What the settings dialog shows for a setting nobody has stored is what
// saver_player uses when it finds nothing stored: on each machine, every
// setting the dialog defaults has a default in the player, of the same value.
// The two programs choose their defaults apart (the dialog before it shows,
// the player before it reads the product key), so a change to one side alone
// shows up here.
#include "AerolumeAircraftApp.h"
#include "SettingsData.h"

#include <d3d9.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

namespace {

// What both programs look at: the first adapter's vendor, its pixel-shader
// version and its video memory in bytes.
struct Machine {
    const char* name;
    DWORD vendor;
    DWORD pixelShader;
    DWORD videoMemory;
};

std::ostream& operator<<(std::ostream& out, const Machine& m)
{
    return out << m.name;
}

// One machine on each side of every choice the hardware makes: capable or
// not, the memory steps of the quality, and 16-bit colour below 16 MB.
const Machine kMachines[] = {
    { "CapableWith512MB", 0x10DE, D3DPS_VERSION(2, 0), 512u << 20 },
    { "CapableWith200MB", 0x1002, D3DPS_VERSION(1, 4), 200u << 20 },
    { "CapableWithExactly128MB", 0x10DE, D3DPS_VERSION(2, 0), 128u << 20 },
    { "CapableWith64MB", 0x8086, D3DPS_VERSION(3, 0), 64u << 20 },
    { "CapableWith8MB", 0x1002, D3DPS_VERSION(3, 0), 8u << 20 },
    { "NotCapableWith128MB", 0x8086, D3DPS_VERSION(2, 0), 128u << 20 },
    { "NotCapableWith64MB", 0x8086, D3DPS_VERSION(2, 0), 64u << 20 },
    { "NoPixelShadersWith8MB", 0x10DE, 0, 8u << 20 },
};

// Settings the player defaults and the dialog does not, each for a reason.
const std::map<std::string, const char*> kPlayerOnly = {
    // The player reads it only when no GraphicsQuality is set, and the
    // dialog always sets GraphicsQuality (by the hardware), so the dialog
    // has neither a control nor a default for it.
    { "HighQualityTextures", "read only without GraphicsQuality, which the dialog always sets" },
};

DWORD g_VideoMemory = 0;
DWORD FakeVideoMemory()
{
    return g_VideoMemory;
}

class SettingsDefaultsAgree : public ::testing::TestWithParam<Machine> {
protected:
    void SetUp() override
    {
        const Machine& m = GetParam();
        g_VideoMemory = m.videoMemory;
        g_SettingsHardware.videoMemory = FakeVideoMemory;
        dialog.m_PrimaryCaps.PixelShaderVersion = m.pixelShader;
        dialog.m_Adapters[0].identifier.VendorId = m.vendor;
        dialog.SetDefaultSettings();

        player.m_Adapters[0].d3dAdapterIdentifier.VendorId = m.vendor;
        player.m_dwNumAdapters = 1;
        player.m_DeviceCaps.PixelShaderVersion = m.pixelShader;
        player.m_dwVideoMemory = m.videoMemory;
        player.SetDefaultSettings();
    }
    void TearDown() override { g_SettingsHardware = SettingsHardware(); }

    SettingsDialogData dialog;
    CAerolumeAircraftApp player { "" };
};

TEST_P(SettingsDefaultsAgree, ThePlayerUsesWhatTheDialogShows)
{
    ASSERT_FALSE(dialog.m_Settings.GetValues().empty());
    for (const auto& [name, value] : dialog.m_Settings.GetValues()) {
        ASSERT_EQ(value.GetKind(), Node::KindInt) << name;
        EXPECT_TRUE(player.m_Settings.HasValue(name, Node::KindInt))
            << name << " has a default in the dialog and none in the player";
        EXPECT_EQ(player.GetIntSetting(name), value.GetInt()) << name;
    }
}

TEST_P(SettingsDefaultsAgree, ThePlayerDefaultsNothingElseWithoutAReason)
{
    for (const auto& [name, value] : player.m_Settings.GetValues()) {
        if (dialog.m_Settings.HasValue(name, Node::KindInt))
            continue;
        EXPECT_EQ(kPlayerOnly.count(name), 1u) << name << " has a default in the player and none in the dialog";
    }
    // The reasons stay true: a setting listed there is not one the dialog
    // defaults after all.
    for (const auto& [name, reason] : kPlayerOnly) {
        EXPECT_FALSE(dialog.m_Settings.HasValue(name, Node::KindInt)) << name << ": " << reason;
        EXPECT_TRUE(player.m_Settings.HasValue(name, Node::KindInt)) << name << ": " << reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, SettingsDefaultsAgree, ::testing::ValuesIn(kMachines),
    [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks the text dump of the device's state, first piece by piece and then as a folder of files.
 * The converters that turn state numbers and values into words are called directly and their
 * strings compared letter for letter. The last test sets a state through the state manager, binds
 * textures on the recording device, runs DumpDeviceState and reads the files back. The folder must
 * therefore be chosen and both device and manager set up before the dump.
 */
#include "TestDevice.h"
#include "private_folder.h"

#include <Engine/DeviceStateDump.h>
#include <Engine/DeviceStateManager.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// stage chooses between the converter for texture stage states and the one for render states.
struct ValueCase {
    const char* name;
    bool stage;
    DWORD state;
    DWORD value;
    const char* text;
};

class DumpValueTest : public ::testing::TestWithParam<ValueCase> { };

TEST_P(DumpValueTest, Text)
{
    const ValueCase& c = GetParam();
    // The two converters take their arguments in opposite order: value then state for stages,
    // state then value for render states. Both are DWORDs, so the compiler would not notice a
    // swap.
    EXPECT_EQ(c.stage ? TextureStageStateDumpValue(c.value, c.state) : RenderStateDumpValue(c.state, c.value), c.text);
}

// The state decides how a value is read. 0x3F800000 is the bit pattern of 1.0f, so under
// D3DRS_FOGEND it prints as a float, while the texture factor prints as hex. A texture argument
// with a modifier bit set matches no name and gives an empty string.
INSTANTIATE_TEST_SUITE_P(Values, DumpValueTest,
    ::testing::Values(ValueCase { "CullCcwIsBack", false, D3DRS_CULLMODE, D3DCULL_CCW, "Back" },
        ValueCase { "CullCwIsFront", false, D3DRS_CULLMODE, D3DCULL_CW, "Front" },
        ValueCase { "BoolAnyNonZero", false, D3DRS_ZENABLE, 7, "True" },
        ValueCase { "Hex", false, D3DRS_TEXTUREFACTOR, 0xFF00FF00, "0xff00ff00" },
        ValueCase { "Float", false, D3DRS_FOGEND, 0x3F800000, "1.000000" },
        ValueCase { "UnknownState", false, 10, 0, "Undefined: 10" },
        ValueCase { "ArgumentWithModifierIsEmpty", true, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, "" },
        ValueCase { "StageOp", true, D3DTSS_COLOROP, D3DTOP_MODULATE, "Modulate" },
        ValueCase { "Projected", true, D3DTSS_TEXTURETRANSFORMFLAGS, 256, "Projected" }),
    [](const auto& info) { return std::string(info.param.name); });

// The spellings are part of the dump's format, so anyone who changes a name there must change it
// here too.
TEST(DumpNames, TheDumpsOwnSpellings)
{
    EXPECT_EQ(RenderStateDumpName(161), "MultisampleAntialias");
    EXPECT_EQ(RenderStateDumpName(162), "MustisampleMask");
    EXPECT_EQ(RenderStateDumpName(22), "CullMode");
    EXPECT_EQ(RenderStateDumpName(1), "Undefined: 1");
    EXPECT_EQ(TextureStageStateDumpName(23), "BumpenvLoffSet");
    EXPECT_EQ(SamplerStateDumpValue(1, 3), "Clamp");
    // World matrices start at transform 256, so 258 is the one with index 2.
    EXPECT_EQ(TransformTypeName(258), "World2");
    const float m[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    // Each number takes 8 characters and its separator 2, so 34 characters cover three numbers and
    // the first 4 of the fourth.
    EXPECT_EQ(MatrixToText(m).substr(0, 34), "1.000000, 0.000000, 0.000000, 0.00");
}

class DumpFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = CreateWindowedRecordingDevice(32, 32, D3DFMT_D24S8, &log);
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        // The last folder of this path does not exist yet; the dump has to create it.
        folder = (testsupport::MakePrivateFolder("dump") / "Plane_Mesh01_Pass00").string();
    }
    void TearDown() override
    {
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
    }
    // A file that could not be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    std::string Read(const std::string& name)
    {
        std::ifstream in(folder + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
    std::string folder;
};

TEST_F(DumpFilesTest, StatesMatricesAndTexturesOfTheFirstStagesOnly)
{
    CDeviceStateManager::GetInstance()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    IDirect3DTexture9* t0 = nullptr;
    IDirect3DTexture9* t2 = nullptr;
    // Three levels of a 4x4 texture are 4x4, 2x2 and 1x1, and each must come out as a bitmap of
    // its own.
    ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t0, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t2, nullptr), D3D_OK);
    device->SetTexture(0, t0);
    // Stage 1 is left empty between the two textures, and the one in stage 2 must get no file.
    device->SetTexture(2, t2);
    DumpDeviceState(folder);
    const std::string states = Read("RenderStates.txt");
    EXPECT_EQ(states.substr(0, 15), "ZEnable = True\n");
    EXPECT_NE(states.find("CullMode = Front\n"), std::string::npos);
    EXPECT_NE(Read("TextureStageStates.txt").find("Stage: 7\n\tColorOp = Disable\n"), std::string::npos);
    EXPECT_EQ(Read("Matrices.txt").substr(0, 7), "World:\n");
    EXPECT_NE(Read("Matrices.txt").find("Texture07:\n"), std::string::npos);
    EXPECT_EQ(Read("Material.txt").substr(0, 9), "Ambient: ");
    EXPECT_NE(Read("Shaders.txt").find("VertexShader: 0x"), std::string::npos);
    for (int level = 0; level < 3; ++level)
        EXPECT_TRUE(std::filesystem::exists(folder + "/Texture_0_" + std::to_string(level) + ".bmp")) << level;
    EXPECT_FALSE(std::filesystem::exists(folder + "/Texture_2_0.bmp"));
    // A bound texture is also referenced by the device, so the stages are emptied before the test
    // gives up its own references.
    device->SetTexture(0, nullptr);
    device->SetTexture(2, nullptr);
    t0->Release();
    t2->Release();
}

} // namespace

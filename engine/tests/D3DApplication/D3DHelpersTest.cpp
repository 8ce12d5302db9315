// The Direct3D helper routines on the recording device: the screen quad
// leaves no state behind, the gamma ramp follows its curves, and projection
// lands on the expected pixels, and textures from the main storage are made
// no larger than they are used.
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Storage.h>

#include "../Scene/SceneTestSupport.h"
#include "../support/LogCapture.h"

#include <d3d9/recording_device.h>
#include <tga_files.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using platform::d3d9::CallLog;

// Each test gets its own recording device, but CDeviceStateManager is a singleton that outlives
// it. The fixture therefore ties the manager to the new device in SetUp and unties it in TearDown.
class HelpersTest : public testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.Windowed = TRUE;
        pp.BackBufferWidth = 800;
        pp.BackBufferHeight = 600;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    void TearDown() override
    {
        // The manager lets go of the device before it is released, so the singleton does not keep
        // a pointer to a dead object. The device can be null here, because TearDown also runs
        // after a failed assertion in SetUp.
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(nullptr);
        if (device)
            device->Release();
    }
    IDirect3DDevice9* device = nullptr;
    CallLog* log = nullptr;
};

TEST_F(HelpersTest, TexturedQuadDrawsTwoTrianglesAndRestoresStates)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const DWORD zBefore = states->GetRenderState(D3DRS_ZENABLE);
    const DWORD blendBefore = states->GetRenderState(D3DRS_ALPHABLENDENABLE);
    // Creating the device and applying the defaults made calls of their own. Clearing the log
    // leaves only those of the quad for the searches below.
    log->Clear();
    DrawTexturedQuadAlpha(device, RECT { 10, 20, 110, 70 }, nullptr, 0x180, true, 0xFFFFFFFF);
    const auto* draw = log->Last("DrawPrimitiveUP");
    ASSERT_NE(draw, nullptr);
    // Arguments are counted as in the Direct3D method, so number 1 of DrawPrimitiveUP is the count
    // of primitives.
    EXPECT_EQ(draw->Arg(1), 2u);
    EXPECT_EQ(states->GetRenderState(D3DRS_ZENABLE), zBefore);
    EXPECT_EQ(states->GetRenderState(D3DRS_ALPHABLENDENABLE), blendBefore);
    // Level 0 means that no save level is left open on the manager.
    EXPECT_EQ(states->GetStateLevel(), 0);
    // Only the low byte of the alpha counts.
    bool sawFactor = false;
    // The whole log is searched rather than the last call alone, since the states are put back
    // after the draw. The alpha 0x180 keeps its low byte 0x80, which becomes the top byte of the
    // factor: 0x80000000.
    for (const auto& call : log->Find("SetRenderState"))
        if (call.Arg(0) == D3DRS_TEXTUREFACTOR && call.Arg(1) == 0x80000000u)
            sawFactor = true;
    EXPECT_TRUE(sawFactor);
}

struct GammaCase {
    const char* name;
    GammaCurve curve;
    WORD entry;
    double factor;
    int expected;
};

// GoogleTest finds this overload by the argument's type and prints the name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const GammaCase& c, std::ostream* os) { *os << c.name; }

class GammaCurveTest : public testing::TestWithParam<GammaCase> { };

TEST_P(GammaCurveTest, MapsEntries)
{
    const GammaCase& c = GetParam();
    EXPECT_EQ(c.curve(c.entry, c.factor), c.expected);
}

// Results are cut off, not rounded. Linear: 3 * 0.9 = 2.7 gives 2. Power with factor 2 acts as a
// square root on the range 0 to 1: 16384 / 65535 is about 0.25, its root about 0.5, and times
// 65535 that is 32767.75, so 32767. Both ends of the range stay where they are.
INSTANTIATE_TEST_SUITE_P(Curves, GammaCurveTest,
    testing::Values(GammaCase { "LinearHalf", GammaCurveLinear, 1000, 0.5, 500 },
        GammaCase { "LinearTruncates", GammaCurveLinear, 3, 0.9, 2 },
        GammaCase { "PowerKeepsTop", GammaCurvePower, 65535, 1.5, 65535 },
        GammaCase { "PowerKeepsZero", GammaCurvePower, 0, 1.5, 0 },
        GammaCase { "PowerBrightens", GammaCurvePower, 16384, 2.0, 32767 }),
    [](const testing::TestParamInfo<GammaCase>& info) { return std::string(info.param.name); });

TEST_F(HelpersTest, GammaRampKeepsTheFirstTwoEntries)
{
    D3DGAMMARAMP before {};
    device->GetGammaRamp(0, &before);
    ApplyGammaRamp(device, GammaCurveLinear, 0.5);
    D3DGAMMARAMP after {};
    device->GetGammaRamp(0, &after);
    // The expected values are worked out from the ramp read before the call. The first two entries
    // are shifted up by eight bits but not passed through the curve, although the factor is 0.5.
    EXPECT_EQ(after.red[0], WORD(before.red[0] << 8));
    EXPECT_EQ(after.red[1], WORD(before.red[1] << 8));
    // The order counts: the entry is shifted and cut to 16 bits first, then scaled, then
    // truncated. An entry of 200 becomes 51200 and then 25600.
    EXPECT_EQ(after.green[200], WORD(int(WORD(before.green[200] << 8) * 0.5)));
}

TEST_F(HelpersTest, ProjectionWithIdentityTransformsMapsClipSpaceToPixels)
{
    D3DVIEWPORT9 viewport { 0, 0, 800, 600, 0.0f, 1.0f };
    device->SetViewport(&viewport);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // ProjectToScreen takes only a point, so the transforms have to be set through the shared
    // manager beforehand.
    CDeviceStateManager::GetInstance()->SetTransform(D3DTS_VIEW, &identity);
    CDeviceStateManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &identity);
    // Clip space from -1 to 1 is spread over the viewport: x is (0 + 1) / 2 * 800 = 400 and y is
    // (1 - 0) / 2 * 600 = 300. The depth stays 0.25 because the viewport's depth range is 0 to 1.
    const D3DVECTOR centre = ProjectToScreen(D3DVECTOR { 0, 0, 0.25f });
    EXPECT_FLOAT_EQ(centre.x, 400.0f);
    EXPECT_FLOAT_EQ(centre.y, 300.0f);
    EXPECT_FLOAT_EQ(centre.z, 0.25f);
    const D3DVECTOR corner = ProjectToScreen(D3DVECTOR { 1, 1, 0 });
    EXPECT_FLOAT_EQ(corner.x, 800.0f);
    EXPECT_FLOAT_EQ(corner.y, 0.0f) << "up in clip space is the top row";
}

// The picture's sides and the bound go in. The texture's sides, its level count and whether the
// log mentions the change are expected to come out.
struct StoragePictureCase {
    const char* name;
    unsigned pictureWidth, pictureHeight;
    UINT maxSide;
    UINT width, height, levels;
    bool logged;
};

std::ostream& operator<<(std::ostream& out, const StoragePictureCase& c)
{
    return out << c.name;
}

// Sides are first rounded up to a power of two, then halved together until the longer one fits.
// 600x2100 becomes 1024x4096, and two halvings give 256x1024. The level count follows the longer
// side down to 1: 128 has 8 levels, 1024 has 11.
const StoragePictureCase kStoragePictureCases[] = {
    // Within the bound: the picture's own sides rounded up, with all levels.
    { "SmallKeepsItsSize", 100, 60, kMaxLoosePictureSide, 128, 64, 8, false },
    { "AtTheBound", 1024, 256, kMaxLoosePictureSide, 1024, 256, 11, false },
    // Past it: halved, keeping its shape.
    { "WideIsHalved", 4096, 1024, kMaxLoosePictureSide, 1024, 256, 11, true },
    { "TallRoundedUpThenHalved", 600, 2100, kMaxLoosePictureSide, 256, 1024, 11, true },
    { "CallersBound", 512, 512, 128, 128, 128, 8, true },
};

class StoragePictureTest : public HelpersTest, public testing::WithParamInterface<StoragePictureCase> {
protected:
    void SetUp() override
    {
        HelpersTest::SetUp();
        GetMainStorage()->AddStorage(&storage, true);
    }
    void TearDown() override
    {
        // The main storage is global and was given a pointer to a member of this fixture, so it
        // must be taken out again before the fixture is destroyed.
        GetMainStorage()->RemoveStorage(&storage);
        HelpersTest::TearDown();
    }
    scene_test::MemoryStorage storage;
};

TEST_P(StoragePictureTest, TextureIsMadeNoLargerThanItIsUsed)
{
    const StoragePictureCase& c = GetParam();
    storage.files["Picture.tga"] = testsupport::SolidTga32(c.pictureWidth, c.pictureHeight, 0xFF8040C0);
    // The counter belongs to the singleton and may not be zero here, so only the growth during the
    // load is compared with the texture's size.
    const DWORD before = CDeviceStateManager::GetInstance()->GetLoadedTextureMemory();
    test_support::LogCapture capture;
    IDirect3DTexture9* texture = LoadTextureFromStorage("Picture.tga", c.maxSide);
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, c.width);
    EXPECT_EQ(desc.Height, c.height);
    EXPECT_EQ(texture->GetLevelCount(), c.levels);
    EXPECT_EQ(CDeviceStateManager::GetInstance()->GetLoadedTextureMemory() - before, GetTextureMemorySize(texture));
    // The line break at the end closes the number before it, so a height of 256 is not found in a
    // line that says 2560.
    const std::string line = "Picture.tga is a picture of " + std::to_string(c.pictureWidth) + "x"
        + std::to_string(c.pictureHeight) + " texels: its texture is made " + std::to_string(c.width) + "x"
        + std::to_string(c.height) + "\n";
    // Comparing with the flag checks both ways: the line must be there for a reduced picture and
    // must be absent for one within the bound, even when its sides were rounded up.
    EXPECT_EQ(capture.Contains(line), c.logged) << capture.Text();
    texture->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, StoragePictureTest, testing::ValuesIn(kStoragePictureCases),
    [](const testing::TestParamInfo<StoragePictureCase>& info) { return std::string(info.param.name); });

TEST_F(HelpersTest, StoragePictureThatIsNotOneGivesNoTexture)
{
    scene_test::MemoryStorage storage;
    storage.files["Picture.tga"] = "not a picture";
    GetMainStorage()->AddStorage(&storage, true);
    // Neither unreadable content nor a missing name may give a texture. These are EXPECTs so that
    // the removal below is still reached; otherwise the main storage would keep a pointer to a
    // local that is gone.
    EXPECT_EQ(LoadTextureFromStorage("Picture.tga"), nullptr);
    EXPECT_EQ(LoadTextureFromStorage("Missing.tga"), nullptr);
    GetMainStorage()->RemoveStorage(&storage);
}

} // namespace

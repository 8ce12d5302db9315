// The object-information page's font: read once from "NewFont.fnt" in the
// working folder, with the text bound to it; an empty font without the file.
#include "FontFixtures.h"
#include "TestDevice.h"
#include "private_folder.h"

#include <Engine/BufferManager.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Every test gets a working folder, a recording device and a state manager of its own, since the
// page finds its file by a relative name.
class DebugFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test runs in a folder of its own, where "NewFont.fnt" is
        // written or not.
        previous = std::filesystem::current_path();
        folder = testsupport::MakePrivateFolder(
            std::string("debugfont-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::current_path(folder);

        device = CreateWindowedRecordingDevice(320, 240, D3DFMT_UNKNOWN, &log);
        ASSERT_NE(device, nullptr);
        // The state manager must be installed before the next line reaches it through GetInstance,
        // and it takes the device there, so the device comes first.
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    void TearDown() override
    {
        // GetDebugFont hands out one page for as long as it exists, so without this the next test
        // would see this test's font. The page goes while the device behind its texture is still
        // alive.
        DestroyDebugFont();
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
        // Step out of the folder before deleting it: Windows refuses to remove a directory that is
        // some process's working folder.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    void WriteFont(const std::vector<uint8_t>& bytes)
    {
        // The stream closes at the end of the function, so the bytes are all on disk before a test
        // asks for the page.
        std::ofstream out("NewFont.fnt", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::path previous, folder;
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
};

TEST_F(DebugFontTest, ReadsNewFontOnceAndBindsTheText)
{
    WriteFont(MakeSampleFont());
    DebugFontPage* page = GetDebugFont();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->font.GetLineHeight(), 16);
    ASSERT_NE(page->font.GetTexture(), nullptr);
    const Font::Glyph& b = page->font.GetGlyph('B');
    EXPECT_TRUE(b.defined);
    EXPECT_FLOAT_EQ(b.width, 8.0f);
    EXPECT_FLOAT_EQ(b.height, 14.0f);
    EXPECT_FLOAT_EQ(b.xOffset, 1.0f);
    EXPECT_FLOAT_EQ(b.yOffset, 2.0f);
    EXPECT_FLOAT_EQ(b.xAdvance, 9.0f);
    // du is the glyph's width as a share of the texture's width: 8 of 64 texels, or 0.125.
    EXPECT_FLOAT_EQ(b.du, 8.0f / 64.0f);
    // Kerning is asked of the first glyph with the character that follows it; -3 draws the V
    // closer to the A.
    EXPECT_EQ(page->font.GetGlyph('A').KerningBefore('V'), -3);
    EXPECT_FALSE(page->font.GetGlyph('Z').defined);
    EXPECT_EQ(page->text.GetFont(), &page->font);
    EXPECT_EQ(page->selectedEntry, -1);
    EXPECT_EQ(page->lastPointer.x, 0);
    EXPECT_EQ(page->lastPointer.y, 0);

    // Later calls give the same page without reading the file again.
    std::remove("NewFont.fnt");
    EXPECT_EQ(GetDebugFont(), page);
    EXPECT_EQ(page->font.GetLineHeight(), 16);
}

TEST_F(DebugFontTest, WithoutTheFileThePageHasAnEmptyFontAndCanReloadLater)
{
    DebugFontPage* page = GetDebugFont();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->font.GetTexture(), nullptr);
    EXPECT_EQ(page->font.GetLineHeight(), 0);
    EXPECT_FALSE(page->font.GetGlyph('A').defined);
    EXPECT_EQ(page->text.GetFont(), &page->font);
    // A failed reload returns false and leaves the page usable. The text points at the page's own
    // font object, so the later successful reload needs no new binding.
    EXPECT_FALSE(page->ReloadFont());

    WriteFont(MakeSampleFont());
    EXPECT_TRUE(page->ReloadFont());
    EXPECT_EQ(page->font.GetLineHeight(), 16);
    EXPECT_TRUE(page->font.GetGlyph('A').defined);
}

TEST_F(DebugFontTest, TruncatedFileGivesAnEmptyFont)
{
    std::vector<uint8_t> bytes = MakeSampleFont();
    // Half of the bytes leaves a file that opens but ends too early. Neither a texture nor a
    // single glyph may remain from it, so a caller never meets a half-read font.
    bytes.resize(bytes.size() / 2);
    WriteFont(bytes);
    DebugFontPage* page = GetDebugFont();
    EXPECT_EQ(page->font.GetTexture(), nullptr);
    EXPECT_FALSE(page->font.GetGlyph('A').defined);
}

} // namespace

// saver_shell's resource script: the resources the shell and Windows look up.
#include "resource_checks.h"

#include "Engine/Localization.h"

using namespace content_test;

namespace {

// Each row gives the test's name, the resource's type and id, the baked file it belongs to or
// nullptr when there is none, and a final flag passed on to ExpectResource. The numeric types are
// the Windows ones: 5 dialog, 10 raw data, 14 icon group, 16 version.
const ResourceCase kShellResources[] = {
    { "localisation_table", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(11), "Languages.xml", true },
    { "preview_picture", "JPEGFILE", MAKEINTRESOURCEA(150), "preview.jpg", false },
    { "icon", MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(100), nullptr, false },
    { "settings_dialog", MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(2003), nullptr, false },
    { "playlist_dialog", MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(162), nullptr, false },
    { "version", MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), nullptr, false },
};

class ShellResource : public testing::TestWithParam<ResourceCase> { };

TEST_P(ShellResource, IsFoundByItsId)
{
    ExpectResource(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SaverShell, ShellResource, testing::ValuesIn(kShellResources),
    [](const testing::TestParamInfo<ResourceCase>& info) { return std::string(info.param.name); });

TEST(SaverShellResources, NameInTheScreenSaverListIsString1)
{
    char text[256] = {};
    // A null module means the running program, so the test has to be linked with the shell's
    // resources. LoadStringA returns the length copied, and 0 when the string is missing.
    EXPECT_GT(LoadStringA(nullptr, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "Aerolume Aircraft 3D Screensaver");
}

TEST(SaverShellResources, DialogsHaveTheirSizesAndControls)
{
    DialogHeader settings = ReadDialogHeader(2003);
    EXPECT_EQ(settings.controls, 30);
    EXPECT_EQ(settings.width, 356);
    EXPECT_GE(settings.height, 209) << "the controls end 209 units down";
    DialogHeader playlist = ReadDialogHeader(162);
    EXPECT_EQ(playlist.controls, 6);
    EXPECT_EQ(playlist.width, 246);
    EXPECT_EQ(playlist.height, 216);
    // 0x80 is WS_EX_TOOLWINDOW.
    EXPECT_TRUE(playlist.exStyle & 0x80) << "tool window";
}

// The shell never selects a block before its first lookups: the first block
// of its table must be its own.
TEST(SaverShellResources, TableStartsWithTheShellBlock)
{
    Bytes xml = ResourceBytes(MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(11));
    Localization table;
    ASSERT_TRUE(table.LoadFromText(std::string(xml.begin(), xml.end())));
    ASSERT_TRUE(table.SelectLanguage("de"));
    std::string out;
    // Looked up without a SelectTextBlock call, as the shell does it, so the answer comes from the
    // block the table starts with.
    EXPECT_TRUE(table.LookupText("Cancel", out));
    EXPECT_EQ(out, "Abbrechen");
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(table.GetTextBlockTags().empty());
    EXPECT_EQ(table.GetTextBlockTags().front(), "Screensaver Settings Dialog");
}

} // namespace

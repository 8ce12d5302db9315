// The frame profile's file: opened when the variable names one, written with
// the parts' names first, and never waited on.
#include "LogCapture.h"
#include "ShowFrameProfile.h"
#include "hostile_files.h"
#include "private_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class FrameProfileFile : public testing::Test {
protected:
    void SetUp() override { folder = testsupport::MakePrivateFolder("frame_profile"); }
    void TearDown() override
    {
        unsetenv("AEROLUME_FRAME_PARTS");
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

TEST_F(FrameProfileFile, IsWrittenOnlyWhenTheVariableNamesOne)
{
    unsetenv("AEROLUME_FRAME_PARTS");
    EXPECT_FALSE(CShowFrameProfile().IsOn());

    const std::filesystem::path file = folder / "parts.txt";
    setenv("AEROLUME_FRAME_PARTS", file.c_str(), 1);
    {
        CShowFrameProfile profile;
        EXPECT_TRUE(profile.IsOn());
    }
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "update sky landscape airship shadows clouds aircraft hints");
}

// The variable may name a file in a folder others can write to, where a FIFO
// nobody reads held the show before its first frame. The profile is then
// off, with a line naming the file.
TEST_F(FrameProfileFile, OpeningReturnsWhateverLiesUnderTheName)
{
    const std::filesystem::path file = folder / "parts.txt";
    setenv("AEROLUME_FRAME_PARTS", file.c_str(), 1);
    for (const testsupport::HostileCase& c : testsupport::kHostileFiles) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        testsupport::MakeHostileFile(file, c.kind);
        test_support::LogCapture log;
        bool on = false;
        EXPECT_TRUE(testsupport::ReturnsWithin(file, [&] { on = CShowFrameProfile().IsOn(); }));
        if (c.kind == testsupport::Hostile::Fifo || c.kind == testsupport::Hostile::Folder) {
            EXPECT_FALSE(on);
            EXPECT_TRUE(log.Contains("No frame profile: \"" + file.string() + "\" cannot be written.")) << log.Text();
        }
    }
}

} // namespace

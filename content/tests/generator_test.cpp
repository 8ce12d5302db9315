// The generator as the build runs it: same bytes every run, no rewrites of
// unchanged files, and a clear failure that leaves the previous assets intact.
#include "asset_files.h"
#include "private_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>

using namespace content_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> ExpectedOutputs()
{
    std::vector<std::string> names;
    std::stringstream list(CONTENT_OUTPUTS);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

struct GeneratorRun {
    int exitCode;
    std::string out, err;
};

class GeneratorTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        work = testsupport::MakePrivateFolder(std::string("content_") + info->name());
    }
    void TearDown() override { fs::remove_all(work); }

    // Bakes into out: the whole content, or only the module named.
    GeneratorRun Generate(const fs::path& out, const std::string& only = "", const std::string& fonts = DEJAVU_DIR)
    {
        std::string command = std::string("'") + CONTENT_GENERATOR + "' --out '" + out.string() + "' --fonts '" + fonts
            + "'" + (only.empty() ? "" : " --only " + only) + " >'" + (work / "stdout").string() + "' 2>'" + (work / "stderr").string() + "'";
        // posix_spawn rather than system(): it does not copy the test's address
        // space, which under AddressSanitizer is large enough for a fork to fail
        // when many tests run at once.
        const char* argv[] = { "/bin/sh", "-c", command.c_str(), nullptr };
        pid_t pid = -1;
        int status = -1;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
            waitpid(pid, &status, 0);
        GeneratorRun run;
        run.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        auto text = [](const fs::path& p) {
            Bytes b = ReadBytes(p.string());
            return std::string(b.begin(), b.end());
        };
        run.out = text(work / "stdout");
        run.err = text(work / "stderr");
        return run;
    }

    fs::path work;
};

// The build baked the same inputs before: this second run must give the
// same bytes, and write nothing the build does not list as its output.
TEST_F(GeneratorTest, SameInputsGiveTheSameBytes)
{
    ASSERT_EQ(Generate(work / "a").exitCode, 0);
    std::vector<std::string> expected = ExpectedOutputs();
    size_t files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(work / "a")) {
        ++files;
        EXPECT_NE(std::find(expected.begin(), expected.end(), e.path().filename().string()), expected.end())
            << e.path().filename() << " is written but not listed as a build output";
    }
    EXPECT_EQ(files, expected.size());
    for (const std::string& name : expected) {
        Bytes a = ReadBytes((work / "a" / name).string());
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == ReadBytes(ContentPath(name))) << name << " differs from the build's copy";
    }
}

// The fonts module is the smallest that writes files; what holds for it
// holds for every module, since all of them write through the same call.
TEST_F(GeneratorTest, LeavesUnchangedFilesAlone)
{
    ASSERT_EQ(Generate(work / "a", "fonts").exitCode, 0);
    const fs::path probe = work / "a" / "newfont.fnt";
    fs::last_write_time(probe, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::file_time_type before = fs::last_write_time(probe);
    GeneratorRun second = Generate(work / "a", "fonts");
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out.find("wrote"), std::string::npos) << second.out;
    EXPECT_EQ(fs::last_write_time(probe), before);
    for (const fs::directory_entry& e : fs::directory_iterator(work / "a"))
        EXPECT_NE(e.path().extension(), ".tmp") << "temporary file left behind";
}

TEST_F(GeneratorTest, RewritesAnAssetThatWasDamaged)
{
    ASSERT_EQ(Generate(work / "a", "pictures").exitCode, 0);
    Bytes good = ReadBytes((work / "a" / "logo.jpg").string());
    std::ofstream(work / "a" / "logo.jpg", std::ios::binary | std::ios::trunc) << "not a picture";
    GeneratorRun again = Generate(work / "a", "pictures");
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_NE(again.out.find("wrote logo.jpg"), std::string::npos);
    EXPECT_TRUE(ReadBytes((work / "a" / "logo.jpg").string()) == good);
}

TEST_F(GeneratorTest, MissingFontsFailClearlyAndKeepThePreviousAssets)
{
    ASSERT_EQ(Generate(work / "a", "fonts").exitCode, 0);
    Bytes before = ReadBytes((work / "a" / "newfont.fnt").string());
    GeneratorRun run = Generate(work / "a", "fonts", (work / "no-fonts").string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot open font"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no-fonts"), std::string::npos) << "the message names the path: " << run.err;
    EXPECT_TRUE(ReadBytes((work / "a" / "newfont.fnt").string()) == before);
}

TEST_F(GeneratorTest, RejectsUnknownArguments)
{
    std::string command = std::string("'") + CONTENT_GENERATOR + "' --bogus 2>'" + (work / "stderr").string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    Bytes err = ReadBytes((work / "stderr").string());
    EXPECT_NE(std::string(err.begin(), err.end()).find("--bogus"), std::string::npos);
}

} // namespace

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kernel/shell_hooks.h"
#include "files_fixture.h"
#include "kernel_test_util.h"

namespace {

// ShellExecute hands URLs to the desktop opener; here the helper stands in
// for it and records the arguments it was given.
class ShellExecuteTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_record = kerneltest::TempPath("opener");
        std::remove(m_record.c_str());
        setenv("AEROLUME_HELPER_RECORD", m_record.c_str(), 1);
        platform::kernel::SetDesktopOpenerForTesting(kerneltest::HelperPath());
    }
    void TearDown() override
    {
        unsetenv("AEROLUME_HELPER_RECORD");
        platform::kernel::SetDesktopOpenerForTesting("");
        std::remove(m_record.c_str());
    }
    // The started program runs on its own: wait for its record (at least
    // `lines` lines of it).
    std::vector<std::string> Recorded(size_t lines = 1)
    {
        for (int i = 0; i < 3000; ++i) {
            if (kerneltest::ReadLines(m_record).size() >= lines) {
                Sleep(20); // let it finish writing
                return kerneltest::ReadLines(m_record);
            }
            Sleep(10);
        }
        return {};
    }
    static INT_PTR Result(HINSTANCE h) { return reinterpret_cast<INT_PTR>(h); }
    std::string m_record;
};

TEST_F(ShellExecuteTest, OpensAUrlAsOneArgument)
{
    const char* url = "https://example.invalid/page?a=1&b=$(touch x);y";
    EXPECT_GT(Result(ShellExecuteA(nullptr, "open", url, nullptr, nullptr, 1)), 32);
    EXPECT_EQ(Recorded(), (std::vector<std::string> { kerneltest::HelperPath(), url }));
}

TEST_F(ShellExecuteTest, DefaultVerbIsOpen)
{
    EXPECT_GT(Result(ShellExecuteA(nullptr, nullptr, "http://example.invalid/", nullptr, nullptr, 1)), 32);
    EXPECT_EQ(Recorded().size(), 2u);
}

TEST_F(ShellExecuteTest, OpensAnExistingDocument)
{
    std::string doc = kerneltest::TempPath("help") + ".html";
    FILE* f = std::fopen(doc.c_str(), "w");
    std::fclose(f);
    EXPECT_GT(Result(ShellExecuteA(nullptr, "open", doc.c_str(), nullptr, nullptr, 1)), 32);
    EXPECT_EQ(Recorded(), (std::vector<std::string> { kerneltest::HelperPath(), doc }));
    std::remove(doc.c_str());
}

// The paths the platform hands out come back in their Windows form: the
// opener gets the Linux file.
TEST_F(ShellExecuteTest, OpensADocumentGivenInTheWindowsForm)
{
    std::string doc = kerneltest::TempPath("manual") + ".html";
    std::fclose(std::fopen(doc.c_str(), "w"));
    const std::string windows = WindowsForm(doc);
    EXPECT_GT(Result(ShellExecuteA(nullptr, "open", windows.c_str(), nullptr, "C:\\", 1)), 32);
    EXPECT_EQ(Recorded(), (std::vector<std::string> { kerneltest::HelperPath(), doc }));
    std::remove(doc.c_str());
}

TEST_F(ShellExecuteTest, StartsAProgramWithItsParameters)
{
    std::string program = kerneltest::HelperPath();
    EXPECT_GT(Result(ShellExecuteA(nullptr, "open", program.c_str(), "exit \"3 4\"", nullptr, 1)), 32);
    EXPECT_EQ(Recorded(), (std::vector<std::string> { program, "exit", "3 4" }));
}

TEST_F(ShellExecuteTest, FailuresGiveSmallCodes)
{
    EXPECT_EQ(Result(ShellExecuteA(nullptr, "print", "http://example.invalid/", nullptr, nullptr, 1)), SE_ERR_NOASSOC);
    EXPECT_EQ(Result(ShellExecuteA(nullptr, "open", "/nonexistent/help.html", nullptr, nullptr, 1)), SE_ERR_FNF);
    EXPECT_EQ(Result(ShellExecuteA(nullptr, "open", nullptr, nullptr, nullptr, 1)), SE_ERR_FNF);
    platform::kernel::SetDesktopOpenerForTesting("/nonexistent/opener");
    EXPECT_EQ(Result(ShellExecuteA(nullptr, "open", "http://example.invalid/", nullptr, nullptr, 1)), SE_ERR_NOASSOC);
    Sleep(50);
    EXPECT_TRUE(kerneltest::ReadLines(m_record).empty()); // nothing was started
}

// The desktop opener is a program of the system, found on the absolute
// folders of PATH: one of its name planted in the working folder is never run
// in its place, nor when PATH names that folder by an empty or a relative
// entry. The opener runs there and looks up the programs it hands the file
// to on PATH itself: it sees only the absolute folders.
TEST_F(ShellExecuteTest, TheOpenerIsFoundOnPathNotInTheWorkingFolder)
{
    const std::string root = testsupport::MakePrivateFolder("opener-search").string();
    const std::string name = "aerolume-opener";
    const auto script = [](const std::string& path, const std::string& says, const std::string& then = "") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\necho " << says << " >> \"$AEROLUME_HELPER_RECORD\"\n" << then;
        chmod(path.c_str(), 0755);
    };
    script(root + "/bin/" + name, "system", "aerolume-browser\n");
    script(root + "/bin/aerolume-browser", "system-browser");
    for (const char* folder : { "/work/", "/work/sub/" }) {
        script(root + folder + name, "planted");
        script(root + folder + "aerolume-browser", "planted-browser");
    }
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    char savedFolder[4096] {};
    ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
    platform::kernel::SetDesktopOpenerForTesting(name);
    for (const std::string& path : { root + "/bin:" + savedPath, ":" + root + "/bin", ".:" + root + "/bin",
             "sub:" + root + "/bin", "/nonexistent::" + root + "/bin" }) {
        std::remove(m_record.c_str());
        setenv("PATH", path.c_str(), 1);
        ASSERT_EQ(chdir((root + "/work").c_str()), 0);
        const INT_PTR result = Result(ShellExecuteA(nullptr, "open", "https://example.invalid/", nullptr, nullptr, 1));
        const std::vector<std::string> recorded = Recorded(2);
        ASSERT_EQ(chdir(savedFolder), 0);
        setenv("PATH", savedPath.c_str(), 1);
        EXPECT_GT(result, 32) << "PATH " << path;
        EXPECT_EQ(recorded, (std::vector<std::string> { "system", "system-browser" })) << "PATH " << path;
    }
    std::filesystem::remove_all(root);
}

// A document is handed to the opener even when its mode makes it executable
// (a page planted beside the program as a script): only a name without an
// extension, or with a program's, is run.
TEST_F(ShellExecuteTest, AnExecutableDocumentIsOpenedNeverRun)
{
    const std::string root = testsupport::MakePrivateFolder("executable-document").string();
    for (const char* leaf : { "help.html", "Manual.HTM", "notes.txt", "archive.tar.gz" }) {
        const std::string doc = root + "/" + leaf;
        std::ofstream(doc) << "#!/bin/sh\necho ran >> \"$AEROLUME_HELPER_RECORD\"\n";
        chmod(doc.c_str(), 0755);
        std::remove(m_record.c_str());
        EXPECT_GT(Result(ShellExecuteA(nullptr, "open", doc.c_str(), nullptr, nullptr, 1)), 32) << leaf;
        EXPECT_EQ(Recorded(), (std::vector<std::string> { kerneltest::HelperPath(), doc })) << leaf;
    }
    std::filesystem::remove_all(root);
}

// A document named by its Windows path is opened; an executable file in the
// working folder named with that path's text (one Linux name) is never run.
TEST_F(ShellExecuteTest, ADocumentsWindowsPathIsNeverAProgramOfTheWorkingFolder)
{
    const std::string root = testsupport::MakePrivateFolder("document-search").string();
    const std::string doc = root + "/docs/help.html";
    std::filesystem::create_directories(root + "/docs");
    std::ofstream(doc) << "<p>help</p>\n";
    const std::string windows = WindowsForm(doc);
    const std::string planted = root + "/work/" + windows;
    std::filesystem::create_directories(root + "/work");
    std::ofstream(planted) << "#!/bin/sh\necho planted >> \"$AEROLUME_HELPER_RECORD\"\n";
    chmod(planted.c_str(), 0755);
    char savedFolder[4096] {};
    ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    const INT_PTR result = Result(ShellExecuteA(nullptr, "open", windows.c_str(), nullptr, nullptr, 1));
    const std::vector<std::string> recorded = Recorded();
    ASSERT_EQ(chdir(savedFolder), 0);
    std::filesystem::remove_all(root);
    EXPECT_GT(result, 32);
    EXPECT_EQ(recorded, (std::vector<std::string> { kerneltest::HelperPath(), doc }));
}

} // namespace

namespace {

// A command line handed on as a file name (a quoted program path and its
// switch) names no file: mapped as a path it is a relative Linux name below
// the working folder, and what is planted there under it is never run nor
// opened.
TEST_F(ShellExecuteTest, ACommandLineGivenAsAFileNamesNothingInTheWorkingFolder)
{
    const std::string root = testsupport::MakePrivateFolder("command-as-file").string();
    // "C:\x\p" /w maps to the Linux names "C:, x, p" and w.
    std::filesystem::create_directories(root + "/work/\"C:/x/p\" ");
    const std::string program = root + "/work/\"C:/x/p\" /w";
    std::ofstream(program) << "#!/bin/sh\necho planted >> \"$AEROLUME_HELPER_RECORD\"\n";
    chmod(program.c_str(), 0755);
    std::ofstream(root + "/work/\"C:/x/page.html\"") << "<p>planted</p>\n";
    char savedFolder[4096] {};
    ASSERT_NE(getcwd(savedFolder, sizeof savedFolder), nullptr);
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    std::vector<INT_PTR> results;
    for (const char* file : { "\"C:\\x\\p\" /w", "\"C:\\x\\page.html\"" })
        results.push_back(Result(ShellExecuteA(nullptr, "open", file, nullptr, nullptr, 1)));
    std::string line = "\"C:\\x\\p\" /w";
    STARTUPINFOA startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    const BOOL started
        = CreateProcessA(line.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    ASSERT_EQ(chdir(savedFolder), 0);
    std::filesystem::remove_all(root);
    for (const INT_PTR result : results)
        EXPECT_EQ(result, SE_ERR_FNF);
    EXPECT_FALSE(started);
    if (started) {
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    EXPECT_FALSE(std::filesystem::exists(m_record)) << "nothing was started";
}

} // namespace

// A private folder per test, under the test's $TMPDIR.
#pragma once

#include <private_folder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A Linux path in the form the layer hands to programs: drive C:, '\'.
inline std::string WindowsForm(const std::string& linuxPath)
{
    std::string s = (!linuxPath.empty() && linuxPath[0] == '/' ? "C:" : "") + linuxPath;
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

class TempFolder : public testing::Test {
protected:
    std::filesystem::path root;

    void SetUp() override { root = testsupport::MakePrivateFolder("files-test"); }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
    }

    // `relative` may use '/'; returns the Linux path.
    std::string Write(const std::string& relative, const std::string& content)
    {
        std::filesystem::path p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string Read(const std::string& relative)
    {
        std::ifstream in(root / relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& relative) { return std::filesystem::exists(root / relative); }
    // The same path written the Windows way: drive, backslashes.
    std::string Win(const std::string& relative = "")
    {
        std::string s = "C:" + (root / relative).string();
        for (char& c : s)
            if (c == '/')
                c = '\\';
        if (!relative.empty() && relative.back() != '/' && s.back() == '\\')
            s.pop_back();
        return s;
    }
};

// A private folder, registry and working folder for each test process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class ShellSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = tmp && *tmp ? tmp : "/tmp";
        std::filesystem::create_directories(base);
        std::string pattern = base + "/shell.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        setenv("AEROLUME_REGISTRY", (m_Folder + "/registry").c_str(), 1);
        m_PreviousFolder = std::filesystem::current_path();
        std::filesystem::create_directories(m_Folder + "/work");
        std::filesystem::current_path(m_Folder + "/work");
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::current_path(m_PreviousFolder, ignored);
        std::filesystem::remove_all(m_Folder, ignored);
    }
    std::string Path(const std::string& name) const { return m_Folder + "/" + name; }

    std::string m_Folder;
    std::filesystem::path m_PreviousFolder;
};

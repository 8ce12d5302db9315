// A private folder, registry and working folder for each test process.
#pragma once

#include <private_folder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

// Runs the test body inside a folder of its own, then returns to the earlier one and deletes the
// tree; a derived fixture overriding SetUp or TearDown must call these too.
class ShellSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Folder = testsupport::MakePrivateFolder("shell").string();
        setenv("AEROLUME_REGISTRY", (m_Folder + "/registry").c_str(), 1);
        m_PreviousFolder = std::filesystem::current_path();
        std::filesystem::create_directories(m_Folder + "/work");
        std::filesystem::current_path(m_Folder + "/work");
    }
    void TearDown() override
    {
        std::error_code ignored;
        // Leave before deleting: with the current folder gone, current_path() in the next SetUp
        // would throw.
        std::filesystem::current_path(m_PreviousFolder, ignored);
        std::filesystem::remove_all(m_Folder, ignored);
    }
    std::string Path(const std::string& name) const { return m_Folder + "/" + name; }

    std::string m_Folder;
    std::filesystem::path m_PreviousFolder;
};

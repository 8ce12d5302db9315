// Runs the crash test program in a folder of its own (its temporary and local
// application data folder: the report, the log and the restarted run's note
// land there) and waits for
// the crash, then for the restarted run.
#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <private_folder.h>
#include <gtest/gtest.h>

class CrashChildFolder : public ::testing::Test {
protected:
    void SetUp() override { folder = testsupport::MakePrivateFolder("crash"); }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Starts the program with the fault and the extra environment, waits for
    // the crashed run's exit code and then for the restarted run's note.
    playertest::ChildExit Crash(const std::string& fault, std::map<std::string, std::string> env = {})
    {
        env["TMPDIR"] = folder.string();
        env["XDG_DATA_HOME"] = folder.string();
        playertest::ChildProcess child;
        if (!child.Start(CRASH_CHILD_PROGRAM, { fault }, env, folder.string()))
            return {};
        return child.Wait(std::chrono::seconds(60));
    }

    // The restarted run's note ("" when it did not finish within a minute).
    std::string WaitForRestartedRun() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::filesystem::path note = folder / "restarted.txt";
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = Slurp(note);
            if (text.find('\n') != std::string::npos && text.back() == '\n' && text.find("sent") != std::string::npos)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    }

    static std::string Slurp(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Where the report lands: the user's crash dump folder under the local
    // application data, which is the test's folder here.
    std::filesystem::path ReportPath() const { return folder / "CrashDumps" / "minidump.dmp"; }

    std::filesystem::path folder;
};

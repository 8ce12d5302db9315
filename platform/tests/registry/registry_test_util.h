// Shared helpers of the registry tests: a private registry folder per test and
// short forms of the common calls.
#pragma once

#include <windows.h>

#include <private_folder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace regtest {

// Every test gets its own registry root, so tests never see each other's keys
// even when run in one process or side by side.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_ = testsupport::MakePrivateFolder("regtest").string();
        root_ = sandbox_ + "/registry";
        setenv("AEROLUME_REGISTRY", root_.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(sandbox_, ec);
    }
    std::string sandbox_; // holds nothing but root_
    std::string root_;
};

inline HKEY Create(HKEY parent, const char* path, REGSAM sam = KEY_ALL_ACCESS)
{
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    return key;
}

inline LONG Open(HKEY parent, const char* path, REGSAM sam, HKEY* key)
{
    return RegOpenKeyExA(parent, path, 0, sam, key);
}

inline LONG SetSz(HKEY key, const char* name, const std::string& text)
{
    return RegSetValueExA(
        key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

inline LONG SetDword(HKEY key, const char* name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Reads a value whole; returns the call's status.
inline LONG Get(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    data.assign(size, 0);
    status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    data.resize(size);
    return status;
}

// A REG_SZ value as text (up to its first NUL), or "<error N>".
inline std::string GetSz(HKEY key, const char* name)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG status = Get(key, name, type, data);
    if (status != ERROR_SUCCESS)
        return "<error " + std::to_string(status) + ">";
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
}

inline std::vector<std::string> SubKeys(HKEY key)
{
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        names.emplace_back(name);
    return names;
}

inline std::vector<std::string> ValueNames(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD len = sizeof name;
        if (RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    return names;
}

} // namespace regtest

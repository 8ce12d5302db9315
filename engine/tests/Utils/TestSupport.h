// Helpers shared by the foundation and tuning tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Engine/Log.h"
#include "private_folder.h"

// Collects what the program log receives while it lives.
class LogCapture {
public:
    LogCapture()
        : m_Start(g_Log.GetText().size())
    {
    }
    std::string Text() const { return g_Log.GetText().substr(m_Start); }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    size_t m_Start;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A Linux path as the platform hands it to the program: drive C:, '\\'.
inline std::string WindowsPathOf(const std::filesystem::path& path)
{
    std::string s = path.string();
    if (!s.empty() && s[0] == '/')
        s = "C:" + s;
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// A fresh folder of the test's own under the temporary folder; `name` only
// helps a person find it.
inline std::filesystem::path MakeTempFolder(const std::string& name)
{
    return testsupport::MakePrivateFolder(name);
}

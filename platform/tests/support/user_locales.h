// The locales of users whose decimal mark is a comma, for the tests of what
// reads and writes numbers. A machine may lack them: then they are made with
// localedef into a folder of this test process's own (kept for its cases and
// the processes they start), which LOCPATH names,
// and a test that still cannot have one skips with a message saying why.
#pragma once

#include "private_folder.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include <locale.h>
#include <stdlib.h>

namespace testsupport {

struct UserLocale {
    const char* name; // as LANG names it
    const char* source; // the localedef input it is made from
};

inline void PrintTo(const UserLocale& locale, std::ostream* os)
{
    *os << locale.name;
}

// German, French and Russian users write one half as "0,5".
inline const UserLocale kCommaLocales[] = {
    { "de_DE.UTF-8", "de_DE" },
    { "fr_FR.UTF-8", "fr_FR" },
    { "ru_RU.UTF-8", "ru_RU" },
};

inline bool LocaleExists(const char* name)
{
    locale_t probe = newlocale(LC_ALL_MASK, name, nullptr);
    if (!probe)
        return false;
    freelocale(probe);
    return true;
}

// Whether the locale can be set, making it when the machine lacks it; `why`
// says what failed otherwise. The C library remembers a locale it did not
// find under LOCPATH, so every missing one is made before LOCPATH is set.
inline bool EnsureLocale(const UserLocale& locale, std::string* why)
{
    static const bool made = [] {
        bool missing = false;
        // The process's own folders outlive its cases (the sandbox removes
        // them at exit); a case's temporary folder would go with the case.
        const char* sandbox = std::getenv("AEROLUME_TEST_SANDBOX");
        const std::filesystem::path folder
            = sandbox && *sandbox ? std::filesystem::path(sandbox) / "locales" : MakePrivateFolder("locales");
        std::filesystem::create_directories(folder);
        for (const UserLocale& each : kCommaLocales) {
            if (LocaleExists(each.name))
                continue;
            missing = true;
            const std::string command = "localedef -c -i " + std::string(each.source) + " -f UTF-8 '"
                + (folder / each.name).string() + "' >/dev/null 2>&1";
            [[maybe_unused]] const int status = std::system(command.c_str());
        }
        if (missing)
            setenv("LOCPATH", folder.c_str(), 1);
        return true;
    }();
    (void)made;
    if (LocaleExists(locale.name))
        return true;
    *why = std::string(locale.name) + " is not on this machine and localedef could not make it";
    return false;
}

// Runs the process in the locale for the scope (as a program that called
// setlocale(LC_ALL, "") under that LANG would), then goes back.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name)
    {
        const char* before = std::setlocale(LC_ALL, nullptr);
        m_before = before ? before : "C";
        m_set = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_before.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool IsSet() const { return m_set; }

private:
    std::string m_before;
    bool m_set = false;
};

} // namespace testsupport

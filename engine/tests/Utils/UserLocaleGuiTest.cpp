// GTK starts under the user's LANG (it does in both programs: dialogs, menus,
// message boxes, the tray): the user's locale is taken for GTK's texts, but
// numbers are still read and written as the C locale does, so what the
// programs store and exchange keeps its decimal point. GTK starts once in a
// process, so each locale runs in a child process of its own.
#include <gtest/gtest.h>

#include "LocaleChecks.h"
#include "user/gtk_bridge.h"
#include "user_locales.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

using testsupport::UserLocale;

// In the child: starts GTK under LANG, then checks; the exit code tells.
[[noreturn]] void StartGtkAndCheck(const UserLocale& locale)
{
    setenv("LANG", locale.name, 1);
    if (!platform::user::GtkAvailable()) {
        std::fprintf(stderr, "GTK did not start\n");
        std::_Exit(2);
    }
    localechecks::Faults faults;
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    localechecks::Expect(
        faults, "LC_CTYPE after GTK started", std::string(ctype ? ctype : ""), std::string(locale.name));
    char half[16];
    std::snprintf(half, sizeof half, "%.1f", 0.5);
    localechecks::Expect(faults, "printf of one half", std::string(half), std::string("0.5"));
    float read = 0.0f;
    std::sscanf("0.5", "%f", &read);
    localechecks::Expect(faults, "scanf of \"0.5\"", read, 0.5f);
    for (auto& more : { localechecks::RegistryFloat(std::string("GtkLocale-") + locale.source),
             localechecks::TuningFile(), localechecks::EffectValues() })
        faults.insert(faults.end(), more.begin(), more.end());
    std::fprintf(stderr, "%s", localechecks::Describe(faults).c_str());
    std::fflush(stderr);
    std::_Exit(faults.empty() ? 0 : 1);
}

class AfterGtkStarted : public ::testing::TestWithParam<UserLocale> {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        std::string why;
        if (!testsupport::EnsureLocale(GetParam(), &why))
            GTEST_SKIP() << why;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_P(AfterGtkStarted, StoredNumbersKeepTheirPoint)
{
    EXPECT_EXIT(StartGtkAndCheck(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(CommaLocales, AfterGtkStarted, ::testing::ValuesIn(testsupport::kCommaLocales),
    [](const ::testing::TestParamInfo<UserLocale>& info) { return std::string(info.param.source); });

} // namespace

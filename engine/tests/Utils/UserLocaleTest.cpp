// A program that set a user's locale, whose decimal mark is a comma, still
// reads and writes the numbers it stores and exchanges with a point.
#include <gtest/gtest.h>

#include "LocaleChecks.h"
#include "user_locales.h"

namespace {

using testsupport::UserLocale;

class UnderUserLocale : public ::testing::TestWithParam<UserLocale> {
protected:
    void SetUp() override
    {
        std::string why;
        if (!testsupport::EnsureLocale(GetParam(), &why))
            GTEST_SKIP() << why;
    }
};

TEST_P(UnderUserLocale, StoredNumbersKeepTheirPoint)
{
    testsupport::ScopedLocale locale(GetParam().name);
    ASSERT_TRUE(locale.IsSet());
    char half[16];
    std::snprintf(half, sizeof half, "%.1f", 0.5);
    ASSERT_STREQ(half, "0,5") << "the locale is in force";

    const struct {
        const char* name;
        localechecks::Faults faults;
    } checks[] = {
        { "registry float", localechecks::RegistryFloat(std::string("Locale-") + GetParam().source) },
        { "tuning file", localechecks::TuningFile() },
        { "effect values", localechecks::EffectValues() },
    };
    for (const auto& check : checks)
        EXPECT_TRUE(check.faults.empty()) << check.name << ":\n" << localechecks::Describe(check.faults);
}

INSTANTIATE_TEST_SUITE_P(CommaLocales, UnderUserLocale, ::testing::ValuesIn(testsupport::kCommaLocales),
    [](const ::testing::TestParamInfo<UserLocale>& info) { return std::string(info.param.source); });

} // namespace

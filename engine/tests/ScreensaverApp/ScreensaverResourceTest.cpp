// The screensaver application in a program that carries resources: the
// version from the version resource, the build hash up to its first zero
// byte, and the embedded tuning file read at start-up.
#include "TestScreensaverApp.h"

#include <user/test_hooks.h>

namespace {

TEST(Resources, VersionIsMajorDotMinorOfTheFileVersion)
{
    TestScreensaverApp app;
    EXPECT_EQ(app.GetVersion(), "2.5");
}

TEST(Resources, BuildHashEndsAtTheFirstZeroByte)
{
    TestScreensaverApp app;
    EXPECT_EQ(app.GetBuildHash(), "abc123");
    EXPECT_EQ(app.m_strBuildHash, "abc123") << "kept for later calls";
}

class NoDirect3DApp : public TestScreensaverApp {
protected:
    IDirect3D9* CreateDirect3D() override { return nullptr; }
};

TEST(Resources, StartUpReadsTheEmbeddedTuningFileAndLogsTheBanner)
{
    platform::user::testing::SetMessageBoxAnswer(
        [](HWND, const std::string&, const std::string&, UINT) { return IDOK; });
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "DisableLogging", "1", true);
    NoDirect3DApp app;
    LogMark mark;
    EXPECT_EQ(app.Create(nullptr), E_FAIL);
    platform::user::testing::SetMessageBoxAnswer({});
    EXPECT_EQ(app.m_TuningControl.GetValue("MipMapNumber"), 4.0f);
    EXPECT_EQ(app.m_TuningControl.GetValue("LogoColorR"), 200.0f);
    EXPECT_NE(mark.Text().find("Simple 3D Screensaver 2.5 ("), std::string::npos);
    EXPECT_NE(mark.Text().find("Build Hash: abc123\n"), std::string::npos);
}

} // namespace

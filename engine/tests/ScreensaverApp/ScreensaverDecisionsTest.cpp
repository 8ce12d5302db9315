// Decisions of the screensaver application that need no device.
#include <Engine/ScreensaverApp.h>

#include <gtest/gtest.h>

namespace {

class MinimalApp : public CScreensaverApp {
public:
    explicit MinimalApp(const char* commandLine)
        : CScreensaverApp(commandLine)
    {
    }
    HRESULT UpdateFrame() override { return S_OK; }
    void InitScene() override { }
    void ReservedHook56() override { }
    void UpdateScene() override { }
};

TEST(Construction, DefaultsName)
{
    MinimalApp app("");
    EXPECT_EQ(app.GetProductName(), "Simple");
}

} // namespace

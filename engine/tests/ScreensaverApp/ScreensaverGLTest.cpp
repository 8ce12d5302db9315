// The screensaver application on the OpenGL Direct3D layer, headless: a
// minimal product runs the deterministic testing mode through start-up, the
// loading screen and an empty show, and the same run writes the same
// pictures twice.
#include <Engine/Log.h>
#include <Engine/RenderToTexture.h>
#include <Engine/ScreensaverApp.h>
#include <Engine/Timer.h>
#include <Engine/WinHelpers.h>

#include <user/test_hooks.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The smallest product: a scene that reports its loading in ten steps and
// shows a colour that changes with the show's time.
class EmptyShow : public CScreensaverApp {
public:
    explicit EmptyShow(const char* commandLine)
        : CScreensaverApp(commandLine)
    {
        m_strProductName = "GlSaver";
    }

    bool splashHandedOver = false;
    int loadingSteps = 0;
    // The frame at which the screenshot hot key is pressed (0: never).
    int screenshotFrame = 0;
    bool screenshotKeyConsumed = false;
    int frames = 0;

protected:
    HRESULT UpdateFrame() override
    {
        // Fade in from the last loading frame over the first second.
        m_fFadeLevel = float(std::min(1.0, GetGlobalTimer()->GetTime()));
        if (++frames == screenshotFrame)
            screenshotKeyConsumed = OnHotKey('P');
        return S_OK;
    }
    void InitScene() override
    {
        m_nLoadingTotal = 10;
        for (int i = 0; i < 10; ++i) {
            OnLoadingProgress(unsigned(i), 10);
            ++loadingSteps;
        }
    }
    void ReservedHook56() override { }
    void UpdateScene() override
    {
        const int shade = int(GetGlobalTimer()->GetTime() * 40.0) % 256;
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(shade, 255 - shade, 96), 1.0f, 0);
    }
    HRESULT InitDeviceObjects() override
    {
        const HRESULT hr = CScreensaverApp::InitDeviceObjects();
        splashHandedOver = m_pSplash != nullptr;
        return hr;
    }
    // Names of this test process, so that no other player on the machine is
    // asked to quit.
    InstanceNames GetModeInstanceNames(bool wallpaperMode) override
    {
        InstanceNames names = GetInstanceNames(wallpaperMode);
        const std::string tag = " gltest-" + std::to_string(::getpid());
        names.mutexName += tag;
        names.eventName += tag;
        names.pauseEventName += tag;
        return names;
    }
    void TerminateOthers() override { }
};

std::vector<char> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct RunResult {
    bool screenshotKeyConsumed;
    HRESULT created;
    int exitCode;
    bool splashHandedOver;
    int loadingSteps;
    std::vector<std::vector<char>> pictures;
};

RunResult RunShow(const fs::path& folder, int screenshotFrame = 0)
{
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    RunResult result {};
    {
        EmptyShow app("/s /TESTINGMODE=2,1,1");
        // Windowed, as the tuning file of a test run says.
        app.m_TuningControl.RegisterValue("Windowed", 1.0f);
        app.screenshotFrame = screenshotFrame;
        result.created = app.Create(nullptr);
        result.splashHandedOver = app.splashHandedOver;
        result.loadingSteps = app.loadingSteps;
        if (SUCCEEDED(result.created)) {
            result.exitCode = app.Run();
            result.screenshotKeyConsumed = app.screenshotKeyConsumed;
            app.Shutdown();
        }
    }
    for (int shot = 1;; ++shot) {
        const fs::path picture = folder / FormatString("GlSaver%.2i.jpg", shot);
        if (!fs::exists(picture))
            break;
        result.pictures.push_back(ReadFile(picture));
    }
    fs::current_path(previous);
    return result;
}

fs::path TempFolder(const char* name)
{
    return fs::temp_directory_path() / ("screensaver-gl-" + std::to_string(::getpid()) + "-" + name);
}

TEST(ScreensaverTestingRun, LoadsShowsAndWritesTheSamePicturesTwice)
{
    // No log file in the install folder; the in-memory log still runs.
    WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvex", "DisableLogging", "1", true);
    platform::user::testing::SetMessageBoxAnswer([](HWND, const std::string& text, const std::string&, UINT) {
        ADD_FAILURE() << "message box: " << text;
        return IDOK;
    });

    // The pictures folder of this test.
    const fs::path picturesFolder = TempFolder("pictures");
    fs::create_directories(picturesFolder);
    setenv("XDG_PICTURES_DIR", picturesFolder.c_str(), 1);
    char pictures[MAX_PATH] {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures)));
    // The program sees the folder's Windows form; the file lands in the folder.
    EXPECT_EQ(std::string(pictures).find('/'), std::string::npos) << pictures;
    const fs::path shot = picturesFolder / "GlSaver Screenshot 01.jpg";
    std::error_code ignored;
    fs::remove(shot, ignored);

    // The first run also takes a screenshot with the P key during the show.
    const RunResult first = RunShow(TempFolder("a"), 40);
    const RunResult second = RunShow(TempFolder("b"));
    platform::user::testing::SetMessageBoxAnswer({});
    fs::remove_all(TempFolder("a"), ignored);
    fs::remove_all(TempFolder("b"), ignored);

    ASSERT_EQ(first.created, S_OK) << g_Log.GetText();
    ASSERT_EQ(second.created, S_OK);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.loadingSteps, 10);
    EXPECT_TRUE(first.splashHandedOver) << "the last loading frame is where the show fades in from";
    ASSERT_EQ(first.pictures.size(), 2u);
    ASSERT_EQ(second.pictures.size(), 2u);
    EXPECT_GT(first.pictures[0].size(), 100u);
    EXPECT_EQ(first.pictures[0], second.pictures[0]);
    EXPECT_EQ(first.pictures[1], second.pictures[1]);
    EXPECT_NE(first.pictures[0], first.pictures[1]) << "show times 1 s and 2 s differ";
    EXPECT_TRUE(first.screenshotKeyConsumed);
    EXPECT_TRUE(fs::exists(shot)) << "the P key saves into the pictures folder";
    EXPECT_GT(fs::file_size(shot, ignored), 100u);
    fs::remove_all(picturesFolder, ignored);

    const std::string log = g_Log.GetText();
    EXPECT_NE(log.find("Architecture: x86\n"), std::string::npos);
    EXPECT_NE(log.find("Sound initialization completed\n"), std::string::npos);
    EXPECT_NE(log.find("Deleting resources completed\n"), std::string::npos);
}

} // namespace

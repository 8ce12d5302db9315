// The framework on the OpenGL Direct3D layer, headless: the deterministic
// testing run writes the same pictures twice, and a device loss in the middle
// of a run is survived with every device object rebuilt.
#include <Engine/D3DApplication.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Timer.h>

#include <d3d9/test_hooks.h>
#include <user/test_hooks.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A device object that holds a default-pool texture: it must let go of it
// before a reset and makes it again when next drawn.
class SceneTexture : public CDeviceObject {
public:
    IDirect3DTexture9* texture = nullptr;
    int lost = 0;
    int created = 0;
    void OnLostDevice() override
    {
        // Counts each call, whether or not a texture is held, so the figure tells how often a loss
        // was announced. The destructor's own call adds one more, too late to be read.
        ++lost;
        if (texture) {
            texture->Release();
            texture = nullptr;
        }
    }
    void Use(IDirect3DDevice9* device)
    {
        // A texture still held is kept; a null one, at the first use or after OnLostDevice, is
        // made anew. The count rises only on success.
        if (!texture
            && SUCCEEDED(device->CreateTexture(
                64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr)))
            ++created;
    }
    ~SceneTexture() override { OnLostDevice(); }
};

class ShowApplication : public CD3DApplication {
public:
    explicit ShowApplication(const char* commandLine)
        : CD3DApplication(commandLine, "Show")
    {
    }
    std::string GetProductName() override { return "GlShow"; }

    int loseAtFrame = -1;
    int frames = 0;
    int restores = 0;
    SceneTexture* scene = nullptr;

    HRESULT InitDeviceObjects() override
    {
        scene = new SceneTexture();
        return S_OK;
    }
    HRESULT DeleteDeviceObjects() override
    {
        // Deleting null does nothing and the pointer is cleared, so a repeated call is harmless.
        // InitDeviceObjects overwrites the pointer, so this must run between two calls of it or
        // the older object leaks.
        delete scene;
        scene = nullptr;
        return S_OK;
    }
    HRESULT UpdateFrame() override
    {
        // The product's fade: in from black over the first second.
        m_fFadeLevel = float(std::min(1.0, GetGlobalTimer()->GetTime()));
        // The count is raised before it is compared: with loseAtFrame at 10 the tenth update loses
        // the device, and the default -1 matches no frame.
        if (++frames == loseAtFrame)
            platform::d3d9::testing::ForceDeviceLoss(m_pd3dDevice);
        return S_OK;
    }
    HRESULT Render() override
    {
        scene->Use(m_pd3dDevice);
        const double t = GetGlobalTimer()->GetTime();
        // The colour depends on scene time alone: 1 s gives shade 40 and 2 s gives 80. The fade
        // has reached 1.0 at both times, so this shade is what makes the two pictures differ.
        const int shade = int(t * 40.0) % 256;
        m_pd3dDevice->Clear(
            0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(shade, 255 - shade, 128), 1.0f, 0);
        return S_OK;
    }
    HRESULT RestoreDeviceObjects() override
    {
        ++restores;
        // The timer resumes only if the reset succeeded; the counter above has by then counted the
        // attempt either way.
        if (CDeviceStateManager::GetInstance()->ResetDevice(&m_PresentParams))
            m_pGlobalTimer->Resume();
        return S_OK;
    }
};

std::vector<char> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

struct RunResult {
    int exitCode;
    std::vector<std::vector<char>> pictures;
};

std::string ShotName(int shot)
{
    // At least two digits, so shot 1 is GlShow01.jpg. The prefix must match what GetProductName
    // returns.
    return FormatString("GlShow%.2i.jpg", shot);
}

RunResult RunShow(const fs::path& folder, const char* commandLine)
{
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    // The application writes its pictures to the current folder, so the run happens inside its own
    // folder and the previous one is put back afterwards.
    fs::current_path(folder);
    RunResult result {};
    {
        ShowApplication app(commandLine);
        EXPECT_EQ(app.Create(nullptr), S_OK);
        result.exitCode = app.Run();
        app.Shutdown();
    }
    // Counts up from 1 and stops at the first missing file, so a gap in the numbers would end the
    // list early.
    for (int shot = 1; fs::exists(folder / ShotName(shot)); ++shot)
        result.pictures.push_back(ReadFile(folder / ShotName(shot)));
    fs::current_path(previous);
    return result;
}

fs::path TempFolder(const char* name)
{
    // The process id keeps test processes that run side by side apart, and the name keeps the runs
    // within one process apart.
    return fs::temp_directory_path() / ("framework-gl-" + std::to_string(::getpid()) + "-" + name);
}

TEST(TestingRun, WritesItsScreenshotsAndTheSameRunGivesTheSamePictures)
{
    const RunResult first = RunShow(TempFolder("a"), "/s /TESTINGMODE=2,1,1");
    const RunResult second = RunShow(TempFolder("b"), "/s /TESTINGMODE=2,1,1");
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(second.exitCode, 0);
    ASSERT_EQ(first.pictures.size(), 2u);
    ASSERT_EQ(second.pictures.size(), 2u);
    // Two empty files would also compare equal, so the size is checked before the contents.
    EXPECT_GT(first.pictures[0].size(), 100u);
    EXPECT_EQ(first.pictures[0], second.pictures[0]);
    EXPECT_EQ(first.pictures[1], second.pictures[1]);
    EXPECT_NE(first.pictures[0], first.pictures[1]) << "scene times 1 s and 2 s differ";
}

TEST(TestingRun, NoShotsOnlyCleansUp)
{
    const RunResult run = RunShow(TempFolder("none"), "/TESTINGMODE=0,10,5");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.pictures.empty());
}

// The scene is deleted with its counters, so they are copied out just before that. A later call
// with no scene leaves the copies as they are.
class LossObserver : public ShowApplication {
public:
    using ShowApplication::ShowApplication;
    int lostSeen = 0;
    int createdSeen = 0;
    HRESULT DeleteDeviceObjects() override
    {
        if (scene) {
            lostSeen = scene->lost;
            createdSeen = scene->created;
        }
        return ShowApplication::DeleteDeviceObjects();
    }
};

TEST(DeviceLoss, ARunSurvivesALossInTheMiddle)
{
    const fs::path folder = TempFolder("loss");
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    {
        LossObserver app("/TESTINGMODE=1,2,1");
        app.loseAtFrame = 10;
        ASSERT_EQ(app.Create(nullptr), S_OK);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(app.restores, 1);
        // Read before Shutdown, so Run itself must have deleted the scene by now. One loss and two
        // creations on the same object show that it lived through the reset; an object made anew
        // would have counted a single creation.
        EXPECT_EQ(app.lostSeen, 1) << "the device object heard of the reset";
        EXPECT_EQ(app.createdSeen, 2) << "and made its texture again on its next use";
        // 50 frames were asked for; the lost one and the reset drew nothing.
        EXPECT_EQ(app.m_dwFrameCount, 48u);
        app.Shutdown();
    }
    EXPECT_TRUE(fs::exists(folder / "GlShow01.jpg"));
    fs::current_path(previous);
}

} // namespace

// The whole show at graphics quality 4, headless, from each kind of camera
// (a group camera of the scene, the tracking camera, the orbit camera and
// the cockpit camera) looking at four headings, in a 32-bit and a 16-bit
// mode.
//
// Each mode runs in a child process of its own (the show is one per
// process): the application object here is saver_player's own, with the
// testing mode's loop replaced by one that switches the camera choice off,
// hands the scenes the camera of each kind, turns it to the heading and
// saves the frame from the front buffer, as the program's screenshots do.
// The headings are those of the fog colour points: heading N looks at the
// horizon the point "Fog.Controller.Points.N" colours (world heading
// "Fog.Controller.StartAngle" + N), so 0 looks towards the sun and 180 away
// from it.
//
// Every frame is written as a PNG file to look at, into
// AEROLUME_CAMERA_PICTURES=<folder> or else the case's work folder (kept
// with AEROLUME_KEEP_TEST_FOLDERS). A few are kept as golden
// 64x48 thumbnails; AEROLUME_UPDATE_GOLDEN=1 rewrites them.
#include "AerolumeAircraftApp.h"
#include "AirplaneRoundControlledCamera.h"
#include "CameraSelector.h"
#include "MainAirplane.h"
#include "Pictures.h"
#include "ProgramTestSupport.h"
#include "StaticControlledCamera.h"

#include <Engine/Camera.h>
#include <Engine/CrashHandler.h>
#include <Engine/DesktopRendering.h>
#include <Engine/EffectManager.h>
#include <Engine/GoogleAnalytics4.h>
#include <Engine/MathUtils.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/SoundServices.h>
#include <Engine/Timer.h>

#include <d3dx9.h>
#include <gtest/gtest.h>

#include "d3d9/test_hooks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace playertest;
namespace fs = std::filesystem;

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegree = kPi / 180.0f;
constexpr int kThumbWidth = 64;
constexpr int kThumbHeight = 48;

const char* const kKinds[] = { "group", "tracking", "orbit", "cockpit" };
const int kHeadings[] = { 0, 90, 180, 270 };

std::string ShotName(const char* kind, int heading, int bits)
{
    return std::string(kind) + "_" + std::to_string(heading) + "_" + std::to_string(bits);
}

// The difference b - a of two angles in radians, in (-pi, pi].
float AngleBetween(float a, float b)
{
    float d = std::fmod(b - a, 2.0f * kPi);
    if (d > kPi)
        d -= 2.0f * kPi;
    if (d <= -kPi)
        d += 2.0f * kPi;
    return d;
}

// The heading the fog controller sees the camera look at (radians, 0 along
// +x growing towards -y) and the pitch (positive looking down).
void ViewOf(Camera* camera, float* heading, float* pitch)
{
    const D3DXVECTOR3 direction = camera->GetViewDirection();
    float yaw = 0.0f;
    DirectionToYawPitch(direction, &yaw, pitch);
    *heading = -yaw;
}

// The show with the testing mode's loop replaced: after the fade-in, for
// each camera kind and heading one frame drawn and saved. A text report
// lists, per shot, the heading reached and the fog colour the frame used.
class CameraShow : public CAerolumeAircraftApp {
public:
    CameraShow(fs::path out, int bits)
        : CAerolumeAircraftApp("/TESTINGMODE=1,1,1")
        , out(std::move(out))
        , bits(bits)
    {
    }

protected:
    int RunTestingMode() override
    {
        // Steps of a fifth of a second: the show is faded in after 15
        // frames (the clouds are warmed up on the first).
        m_pGlobalTimer->SetSpeed(0.2f);
        const uint64_t linkedLoading = platform::d3d9::testing::ProgramsLinked(m_pd3dDevice);
        for (int i = 0; i < 16; ++i)
            if (!Frame())
                return 1;
        const uint64_t linkedFadeIn = platform::d3d9::testing::ProgramsLinked(m_pd3dDevice);
        std::ofstream report(out / ("report_" + std::to_string(bits) + ".txt"));
        report << "format " << int(m_BackBufferDesc.Format) << " " << m_BackBufferDesc.Width << "x"
               << m_BackBufferDesc.Height << " clouds " << int(m_bClouds) << "\n";
        // The show's own choice stays out of the way: no selector, no
        // numbered camera; the scenes keep the camera given them.
        *m_TuningControl.GetValuePointer("CameraSelector.Enable") = 0.0f;
        *m_TuningControl.GetValuePointer("ControlledCamera.Enable") = 0.0f;
        *m_TuningControl.GetValuePointer("CameraNo") = -1.0f;
        // The clock all but stops, so that what a camera is placed by (the
        // airplane, a group camera's key frames) stays where it was.
        m_pGlobalTimer->SetSpeed(0.001f);
        const float start = m_TuningControl.GetValue("Fog.Controller.StartAngle") * kDegree;
        for (const char* kind : kKinds)
            for (int heading : kHeadings) {
                const float target = start + float(heading) * kDegree;
                Camera* camera = nullptr;
                // Twice: the first frame lets moving cameras settle where
                // the heading puts them.
                for (int i = 0; i < 2; ++i) {
                    camera = Aim(kind, target);
                    if (!camera) {
                        report << ShotName(kind, heading, bits) << " no-camera\n";
                        break;
                    }
                    if (!Frame())
                        return 1;
                }
                if (!camera)
                    continue;
                float reached = 0.0f, pitch = 0.0f;
                ViewOf(camera, &reached, &pitch);
                if (!Save(ShotName(kind, heading, bits)))
                    return 1;
                report << ShotName(kind, heading, bits) << " " << AngleBetween(target, reached) / kDegree << " "
                       << pitch / kDegree << " " << m_TuningControl.GetValue("Fog.ColorR") << " "
                       << m_TuningControl.GetValue("Fog.ColorG") << " " << m_TuningControl.GetValue("Fog.ColorB")
                       << "\n";
            }
        // The programs linked while loading (the show drawn ahead), by the
        // first frames and by all the shots after them.
        report << "programs " << linkedLoading << " " << linkedFadeIn - linkedLoading << " "
               << platform::d3d9::testing::ProgramsLinked(m_pd3dDevice) - linkedFadeIn << "\n";
        report.close();
        Cleanup3DEnvironment();
        return 0;
    }
    InstanceNames GetModeInstanceNames(bool wallpaperMode) override
    {
        InstanceNames names = GetInstanceNames(wallpaperMode);
        const std::string tag = " cameras-" + std::to_string(::getpid());
        names.mutexName += tag;
        names.eventName += tag;
        names.pauseEventName += tag;
        return names;
    }
    void TerminateOthers() override { }
    std::string GetFullCommandLine() override { return "saver_player /TESTINGMODE=1,1,1"; }

private:
    bool Frame()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return false;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!m_pd3dDevice)
            return false;
        Render3DEnvironment();
        Present();
        return m_pd3dDevice != nullptr;
    }

    void GiveScenes(Camera* camera)
    {
        for (Scene* scene : { m_pMainScene, m_pAirplanesScene, m_pAirshipScene })
            if (scene)
                scene->SetCamera(camera);
    }

    // The camera of the kind, placed and turned to look at the heading;
    // null when the show has none.
    Camera* Aim(const std::string& kind, float heading)
    {
        MainAirplane* airplane = m_AirplaneManager.GetFirstMainAirplane();
        CameraSelector* selector = GetCameraSelector();
        if (!airplane || !airplane->GetObject())
            return nullptr;
        selector->SetAirplane(airplane);
        airplane->SetPilotVisible(kind != "cockpit");
        const float* a = airplane->GetObject()->GetPosition();
        const D3DXVECTOR3 at(a[0], a[1], a[2]);
        const D3DXVECTOR3 ahead(std::cos(heading), -std::sin(heading), 0.0f);
        // A little below the horizon, as the show's cameras mostly look.
        const D3DXVECTOR3 down(0.0f, 0.0f, -std::tan(4.0f * kDegree));

        if (kind == "group" || kind == "tracking") {
            Camera* camera = nullptr;
            if (kind == "group") {
                for (ShotGroup* group : selector->GetGroups())
                    if (group && !group->shots.empty() && !camera)
                        camera = group->shots.front().camera;
            } else {
                camera = selector->GetTrackingCamera();
                if (camera) {
                    // Behind the airplane and above it, as the director's
                    // high tracking shot stands.
                    const D3DXVECTOR3 eye
                        = at - ahead * selector->GetHighOffset() + D3DXVECTOR3(0.0f, 0.0f, selector->GetHighUpOffset());
                    camera->SetPosition(eye);
                }
            }
            if (!camera)
                return nullptr;
            const float* p = camera->GetPosition();
            const D3DXVECTOR3 eye(p[0], p[1], p[2]);
            camera->SetTargetPoint(eye + (ahead + down) * 20000.0f);
            GiveScenes(camera);
            return camera;
        }

        // The controlled cameras turn by their own angles; the heading they
        // reach for a turn is found by a few corrections.
        CControlledCamera* camera = nullptr;
        std::function<void(float)> turn;
        if (kind == "orbit") {
            AirplaneRoundControlledCamera* orbit = AirplaneRoundControlledCamera::Instance();
            orbit->SetEnabled(false);
            orbit->SetAirplane(airplane);
            turn = [orbit](float yaw) {
                D3DXMATRIX m;
                D3DXMatrixRotationYawPitchRoll(&m, yaw, 12.0f * kDegree, 0.0f);
                orbit->SetOrientation(m);
                orbit->UpdateView();
            };
            camera = orbit;
        } else {
            StaticControlledCamera* cockpit = StaticControlledCamera::Instance();
            cockpit->SetEnabled(false);
            cockpit->SetReferenceCamera(airplane->GetCockpitCamera());
            turn = [cockpit](float yaw) { cockpit->SetAngles(yaw, 0.0f); };
            camera = cockpit;
        }
        GiveScenes(camera);
        float yaw = 0.0f, reached = 0.0f, pitch = 0.0f;
        turn(0.0f);
        ViewOf(camera, &reached, &pitch);
        const float h0 = reached;
        turn(0.5f);
        ViewOf(camera, &reached, &pitch);
        const float sign = AngleBetween(h0, reached) >= 0.0f ? 1.0f : -1.0f;
        for (int i = 0; i < 6; ++i) {
            turn(yaw);
            ViewOf(camera, &reached, &pitch);
            yaw += sign * AngleBetween(reached, heading);
        }
        turn(yaw);
        return camera;
    }

    // The front buffer as the program's screenshots take it: a PNG file of
    // the whole frame and a thumbnail in PPM form beside it.
    bool Save(const std::string& name)
    {
        Present();
        D3DDISPLAYMODE mode {};
        m_pD3D->GetAdapterDisplayMode(m_dwCurrentAdapter, &mode);
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(m_pd3dDevice->CreateOffscreenPlainSurface(
                mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr)))
            return false;
        bool ok = SUCCEEDED(m_pd3dDevice->GetFrontBufferData(0, surface))
            && SUCCEEDED(D3DXSaveSurfaceToFileA(
                (out / (name + ".png")).string().c_str(), D3DXIFF_PNG, surface, nullptr, nullptr));
        D3DLOCKED_RECT locked {};
        if (ok && SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            Thumbnail thumb;
            thumb.width = kThumbWidth;
            thumb.height = kThumbHeight;
            thumb.rgb.assign(size_t(kThumbWidth * kThumbHeight * 3), 0);
            for (int ty = 0; ty < kThumbHeight; ++ty)
                for (int tx = 0; tx < kThumbWidth; ++tx) {
                    const UINT x0 = mode.Width * UINT(tx) / kThumbWidth, x1 = mode.Width * UINT(tx + 1) / kThumbWidth;
                    const UINT y0 = mode.Height * UINT(ty) / kThumbHeight,
                               y1 = mode.Height * UINT(ty + 1) / kThumbHeight;
                    double sum[3] = {};
                    for (UINT y = y0; y < y1; ++y) {
                        const auto* row = static_cast<const uint32_t*>(locked.pBits) + size_t(y) * (locked.Pitch / 4);
                        for (UINT x = x0; x < x1; ++x)
                            for (int c = 0; c < 3; ++c)
                                sum[c] += (row[x] >> (16 - 8 * c)) & 0xFF;
                    }
                    const double n = double((x1 - x0) * (y1 - y0));
                    for (int c = 0; c < 3; ++c)
                        thumb.rgb[size_t((ty * kThumbWidth + tx) * 3 + c)] = uint8_t(sum[c] / n + 0.5);
                }
            surface->UnlockRect();
            ok = SavePpm((out / (name + ".ppm")).string(), thumb);
        } else {
            ok = false;
        }
        surface->Release();
        return ok;
    }

    fs::path out;
    int bits;
};

// The show in a child process: quality 4, a 1024x768 mode of the format,
// pictures and the report into `out`. The child's exit code.
int RunShowChild(const PlayerFolders& folders, const fs::path& out, int bits)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        for (const auto& [name, value] : folders.Environment(true))
            setenv(name.c_str(), value.c_str(), 1);
        setenv("AEROLUME_VIRTUAL_MONITORS", "1024x768", 1);
        if (!PrepareMakerKey(folders) || !SetProductNumber("GraphicsQuality", 4)
            || !SetProductNumber("UseDesktopRes", 0) || !SetProductNumber("ModeWidth", 1024)
            || !SetProductNumber("ModeHeight", 768) || !SetProductNumber("ModeFormat", bits == 16 ? 23 : 22))
            _exit(3);
        fs::current_path(folders.Run());
        RegisterSceneServices(GetSceneGraphServices());
        RegisterSoundServices(GetSoundSubsystemServices());
        RegisterEffectServices(GetEffectManagerServices());
        RegisterCrashHandlerServices(GetCrashHandlerServices());
        RegisterDesktopServices(GetWallpaperDesktopServices());
        RegisterAnalyticsServices(GetAnalyticsSessionServices());
        int code = 4;
        {
            CameraShow app(out, bits);
            code = RunApplication(app, GetModuleHandleA(nullptr));
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ReportLine {
    float headingError = 0.0f; // degrees
    float pitch = 0.0f; // degrees, positive down
    float fog[3] = {};
};

struct Report {
    std::string mode; // "format <D3DFORMAT> <width>x<height> clouds <0|1>"
    // Programs linked while loading, by the first 16 frames, by the shots.
    long programs[3] = { -1, -1, -1 };
    std::map<std::string, ReportLine> shots;
};

Report ReadReport(const fs::path& path)
{
    Report report;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        if (text.compare(0, 7, "format ") == 0) {
            report.mode = text;
            continue;
        }
        if (text.compare(0, 9, "programs ") == 0) {
            std::istringstream(text.substr(9)) >> report.programs[0] >> report.programs[1] >> report.programs[2];
            continue;
        }
        std::istringstream words(text);
        std::string name;
        ReportLine line;
        if (words >> name >> line.headingError >> line.pitch >> line.fog[0] >> line.fog[1] >> line.fog[2])
            report.shots[name] = line;
    }
    return report;
}

// The fog colour points of the tuning file, by heading (R, G, B).
struct FogPoint {
    int heading;
    float rgb[3];
};
const FogPoint kFogPoints[] = {
    { 0, { 0.8509804f, 0.7450981f, 0.6039216f } },
    { 90, { 0.4980392f, 0.4274510f, 0.3803922f } },
    { 180, { 0.2509804f, 0.3098039f, 0.3294118f } },
    { 270, { 0.4980392f, 0.4274510f, 0.3803922f } },
};

// Shots kept as golden pictures: one per kind and heading in 32 bits, the
// far side of the sun once in 16 bits.
const char* const kGoldenShots[]
    = { "group_0_32", "tracking_90_32", "orbit_180_32", "cockpit_270_32", "tracking_180_16" };

TEST(ShowCameras, EveryKindAndHeadingIn32And16Bits)
{
    const fs::path base = fs::current_path() / "cameras";
    const char* wanted = std::getenv("AEROLUME_CAMERA_PICTURES");
    const fs::path out = wanted ? fs::path(wanted) : base / "pictures";
    fs::create_directories(out);
    std::map<int, Report> reports;
    for (int bits : { 32, 16 }) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        PlayerFolders folders(base, "run" + std::to_string(bits));
        const int code = RunShowChild(folders, out, bits);
        ASSERT_EQ(code, 0) << LogOf(folders);
        reports[bits] = ReadReport(out / ("report_" + std::to_string(bits) + ".txt"));
    }
    // The modes asked for, with clouds (X8R8G8B8 is 22, R5G6B5 23).
    EXPECT_EQ(reports[32].mode, "format 22 1024x768 clouds 1");
    EXPECT_EQ(reports[16].mode, "format 23 1024x768 clouds 1");

    // The show was drawn ahead while loading: the programs were built then,
    // and no camera kind at any heading needs a new one.
    for (int bits : { 32, 16 }) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        EXPECT_GT(reports[bits].programs[0], 10) << "programs built while loading";
        EXPECT_EQ(reports[bits].programs[2], 0) << "programs built for the shots; the first frames built "
                                                << reports[bits].programs[1];
    }

    for (int bits : { 32, 16 })
        for (const char* kind : kKinds)
            for (const FogPoint& point : kFogPoints) {
                const std::string name = ShotName(kind, point.heading, bits);
                SCOPED_TRACE(name);
                ASSERT_EQ(reports[bits].shots.count(name), 1u) << "no frame";
                const ReportLine& line = reports[bits].shots[name];
                // The camera looks where it was turned, below the bands of
                // the fog, so the frame's fog is the point's colour.
                EXPECT_NEAR(line.headingError, 0.0f, 1.0f);
                EXPECT_LT(std::fabs(line.pitch), 25.0f);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(line.fog[c], point.rgb[c], 0.02f) << "channel " << c;
            }

    // The same frame in 16 bits differs from the 32-bit one only by the
    // rounding to 5-6-5.
    for (const char* kind : kKinds)
        for (int heading : kHeadings) {
            SCOPED_TRACE(ShotName(kind, heading, 16));
            Thumbnail wide, narrow;
            std::string error;
            ASSERT_TRUE(LoadPpm((out / (ShotName(kind, heading, 32) + ".ppm")).string(), &wide, &error)) << error;
            ASSERT_TRUE(LoadPpm((out / (ShotName(kind, heading, 16) + ".ppm")).string(), &narrow, &error)) << error;
            const Difference d = Compare(wide, narrow);
            EXPECT_LT(d.meanAbs, 3.0) << "max " << d.maxAbs;
            EXPECT_LE(d.maxAbs, 12);
        }

    const bool update = std::getenv("AEROLUME_UPDATE_GOLDEN") != nullptr;
    for (const char* shot : kGoldenShots) {
        SCOPED_TRACE(shot);
        Thumbnail got;
        std::string error;
        ASSERT_TRUE(LoadPpm((out / (std::string(shot) + ".ppm")).string(), &got, &error)) << error;
        const std::string golden = std::string(PLAYER_GOLDEN_DIR) + "/camera_" + shot + ".ppm";
        if (update) {
            ASSERT_TRUE(SavePpm(golden, got));
            continue;
        }
        Thumbnail expected;
        ASSERT_TRUE(LoadPpm(golden, &expected, &error)) << error;
        ASSERT_EQ(expected.width, got.width);
        ASSERT_EQ(expected.height, got.height);
        const Difference d = Compare(got, expected);
        EXPECT_LT(d.meanAbs, 3.0) << "max " << d.maxAbs;
        EXPECT_LE(d.maxAbs, 48);
    }
    if (update)
        GTEST_SKIP() << "golden pictures written to " << PLAYER_GOLDEN_DIR;
}

} // namespace

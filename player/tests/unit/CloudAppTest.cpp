// The application's clouds: their set-up with the shipped particle picture
// and tuning, the first frame's minute of warm-up along the first main
// airplane's route, and the per-frame update that colours, draws and frees.
#include "FogCloudSupport.h"

#include "AerolumeAircraftApp.h"
#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"
#include "FogController.h"
#include "MainAirplane.h"

#include <Engine/Camera.h>
#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/Timer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace fog_cloud_test;

class CloudApp : public RecordingDeviceTest {
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        files.files["particle.vsh"] = ReadText(SourceRoot() / "content/source/shaders/particle.vsh");
        files.files["Particle.tga"] = ReadText(std::filesystem::path(AEROLUME_CONTENT_DIR) / "Particle.tga");
        ASSERT_FALSE(files.files["Particle.tga"].empty()) << "the baked particle picture";
        LoadShippedTuning(app.m_TuningControl);
        app.m_pFogController->Init(&app.m_TuningControl, "Fog.Controller");
        scene = new Scene(device);
        scene->SetCamera(&camera);
        app.m_pMainScene = scene;
        std::srand(1);
    }
    void TearDown() override
    {
        GetGlobalTimer()->SetFrameDelta(0.0f);
        CCloudParticleSystem::SetCamera(nullptr);
        app.m_pMainScene = nullptr;
        scene->SetCamera(nullptr);
        delete scene;
        if (app.m_pParticleTexture)
            app.m_pParticleTexture->Release();
        app.m_pParticleTexture = nullptr;
        app.m_pClouds.reset();
        RecordingDeviceTest::TearDown();
    }
    // The first main airplane on a straight route along +x at height 300.
    MainAirplane* Fly()
    {
        MainAirplane* airplane = app.m_AirplaneManager.AddMainAirplane("SC1", &body);
        if (!airplane)
            return nullptr;
        airplane->GetRoute().BuildCustomPath({ D3DXVECTOR3(0, 0, 300), D3DXVECTOR3(20000, 0, 300) });
        airplane->SetDistance(0);
        airplane->SetPosition(D3DXVECTOR3(0, 0, 300));
        airplane->SetSpeed(80);
        return airplane;
    }
    size_t DeadCount() const
    {
        return size_t(std::count_if(app.m_pClouds->particles.begin(), app.m_pClouds->particles.end(),
            [](const TCloudParticle& p) { return p.dead; }));
    }

    NamedFiles files;
    Object body { "SC1_body" };
    Camera camera { "Camera01" };
    Scene* scene = nullptr;
    CAerolumeAircraftApp app { "" };
};

TEST_F(CloudApp, InitCloudsLoadsTheParticleAndBindsTheOptions)
{
    const size_t before = g_Log.GetText().size();
    app.InitClouds();
    EXPECT_NE(g_Log.GetText().find("Init clouds.\n", before), std::string::npos);
    ASSERT_NE(app.m_pClouds, nullptr);
    ASSERT_NE(app.m_pCloudPosGenerator, nullptr);
    ASSERT_NE(app.m_pParticleTexture, nullptr);
    D3DSURFACE_DESC desc {};
    ASSERT_EQ(app.m_pParticleTexture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Height, 128u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8) << "32 bits with alpha";
    EXPECT_EQ(app.m_pClouds->renderer.GetTexture(), app.m_pParticleTexture);
    EXPECT_EQ(app.m_pClouds->options.MaxCloudsNumber, 11204);
    EXPECT_EQ(app.m_pClouds->emitter.positionGenerator, app.m_pCloudPosGenerator.get());
}

// A minute in 600 steps of 0.1 s along the airplane's track; nothing is
// drawn and nothing freed, so particles that died far from the camera are
// still there.
TEST_F(CloudApp, TheWarmUpRunsAMinuteOfSkyWithoutDrawing)
{
    app.InitClouds();
    ASSERT_NE(Fly(), nullptr);
    PlaceCamera(camera, D3DXVECTOR3(0, 0, 20000), D3DXVECTOR3(1, 0, 19000));
    log->Clear();
    app.WarmUpClouds();

    EXPECT_TRUE(app.m_bCloudsWarmedUp);
    EXPECT_FALSE(app.m_pCloudPosGenerator->IsWarmUp());
    EXPECT_EQ(app.m_pCloudPosGenerator->GetWarmUpTime(), 0.0f);
    EXPECT_EQ(app.m_pCloudPosGenerator->GetWarmUpDuration(), 0.0f);
    // A cloud every 2 to 4 seconds, the first at once.
    EXPECT_GE(app.m_pClouds->emitter.cloudsStarted, 15u);
    EXPECT_LE(app.m_pClouds->emitter.cloudsStarted, 31u);
    ASSERT_FALSE(app.m_pClouds->particles.empty());
    EXPECT_EQ(app.m_pClouds->renderer.GetParticleCount(), app.m_pClouds->particles.size());
    EXPECT_GT(DeadCount(), 0u);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);

    // From 2400 behind the route's start to 2400 along it, spread across
    // and up or down, grown by the cloud size and the chain of boxes.
    float oldest = 0;
    for (const TCloudParticle& p : app.m_pClouds->particles) {
        EXPECT_GE(p.position.x, -4000.0f);
        EXPECT_LE(p.position.x, 4000.0f);
        EXPECT_LE(std::fabs(p.position.y), 2500.0f);
        EXPECT_GE(p.position.z, 300.0f - 800.0f);
        EXPECT_LE(p.position.z, 300.0f + 800.0f);
        oldest = std::max(oldest, p.age);
    }
    EXPECT_NEAR(oldest, 59.9f, 0.01f) << "the first box is filled on the second step";
    const float xs[2] = { app.m_pClouds->particles.front().position.x, app.m_pClouds->particles.back().position.x };
    EXPECT_LT(xs[0], xs[1]) << "the clouds follow the track forward";
}

TEST_F(CloudApp, WithoutAMainAirplaneTheCloudsGatherAroundTheOrigin)
{
    app.InitClouds();
    PlaceCamera(camera, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
    app.WarmUpClouds();
    ASSERT_FALSE(app.m_pClouds->particles.empty());
    for (const TCloudParticle& p : app.m_pClouds->particles)
        EXPECT_LE(D3DXVec3Length(&p.position), 2000.0f);
}

TEST_F(CloudApp, EachFrameDrawsOnceAndFreesTheDead)
{
    app.InitClouds();
    ASSERT_NE(Fly(), nullptr);
    PlaceCamera(camera, D3DXVECTOR3(0, 0, 20000), D3DXVECTOR3(1, 0, 19000));
    app.WarmUpClouds();
    ASSERT_GT(DeadCount(), 0u);
    GetGlobalTimer()->SetFrameDelta(0.05f);
    log->Clear();
    app.UpdateClouds();
    // One draw of every live particle; the show's first frame also takes the
    // clouds' half-size pass and the quarter-size one in it once, with one
    // particle each, so that what the device builds for them is built then.
    const uint64_t triangles = app.m_pClouds->renderer.GetIndexCount() / 3;
    ASSERT_GT(triangles, 0u);
    size_t whole = 0, single = 0;
    for (const auto& call : log->Calls()) {
        if (call.name != "DrawIndexedPrimitive")
            continue;
        whole += call.Arg(5) == triangles;
        single += call.Arg(5) == 2 || call.Arg(5) == 4; // a square or a hexagon
    }
    EXPECT_EQ(whole, 1u);
    EXPECT_EQ(single, 2u);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 3u);
    EXPECT_NE(app.m_pClouds->renderer.GetReducedTexture(), nullptr);
    log->Clear();
    app.UpdateClouds();
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 1u) << "the next frame, over the depth buffer in use";
    EXPECT_EQ(DeadCount(), 0u);
    EXPECT_EQ(app.m_pClouds->renderer.GetParticleCount(), app.m_pClouds->particles.size());
    EXPECT_EQ(CCloudParticleSystem::GetCamera(), &camera);
}

TEST_F(CloudApp, TheCloudsTakeTheFogColourOrTheirOwn)
{
    app.InitClouds();
    PlaceCamera(camera, D3DXVECTOR3(0, 0, 100), D3DXVECTOR3(0, -1, 100));
    app.UpdateFogColor();
    const D3DXCOLOR fog = app.m_pFogController->GetColor();
    auto value = [&](const char* path) { return app.m_TuningControl.GetValue(path); };

    // The shipped tuning gives the clouds their own warm white, whatever the
    // fog colour of the heading.
    app.UpdateClouds();
    ASSERT_LE(value("Clouds.Color.FromFog"), 0.5f);
    const D3DXCOLOR own(value("Clouds.Color.r"), value("Clouds.Color.g"), value("Clouds.Color.b"), 1);
    EXPECT_EQ(app.m_pClouds->renderer.GetColor(), own);
    EXPECT_NE(own, fog);
    EXPECT_GE(own.r, own.g);
    EXPECT_GE(own.g, own.b);
    EXPECT_GT(own.b, 0.85f);

    *app.m_TuningControl.GetValuePointer("Clouds.Color.FromFog") = 0.51f;
    app.UpdateClouds();
    EXPECT_EQ(app.m_pClouds->renderer.GetColor(), fog);

    *app.m_TuningControl.GetValuePointer("Clouds.Color.FromFog") = 0.5f;
    *app.m_TuningControl.GetValuePointer("Clouds.Color.r") = 0.2f;
    *app.m_TuningControl.GetValuePointer("Clouds.Color.g") = 0.4f;
    *app.m_TuningControl.GetValuePointer("Clouds.Color.b") = 0.6f;
    app.UpdateClouds();
    EXPECT_EQ(app.m_pClouds->renderer.GetColor(), D3DXCOLOR(0.2f, 0.4f, 0.6f, 1));
}

// A renderer that failed stops the clouds: no more updates, draws or frees.
TEST_F(CloudApp, AFailedRendererStopsTheClouds)
{
    files.files.erase("particle.vsh");
    app.InitClouds();
    ASSERT_NE(Fly(), nullptr);
    PlaceCamera(camera, D3DXVECTOR3(0, 0, 20000), D3DXVECTOR3(1, 0, 19000));
    app.WarmUpClouds();
    GetGlobalTimer()->SetFrameDelta(0.05f);
    app.UpdateClouds();
    ASSERT_FALSE(app.m_pClouds->renderer.IsOk());
    const size_t count = app.m_pClouds->particles.size();
    ASSERT_GT(count, 0u);
    const float age = app.m_pClouds->particles.front().age;
    const unsigned started = app.m_pClouds->emitter.cloudsStarted;
    log->Clear();
    for (int i = 0; i < 100; ++i)
        app.UpdateClouds();
    EXPECT_EQ(app.m_pClouds->particles.size(), count);
    EXPECT_EQ(app.m_pClouds->particles.front().age, age);
    EXPECT_EQ(app.m_pClouds->emitter.cloudsStarted, started);
    EXPECT_EQ(log->Count("DrawIndexedPrimitive"), 0u);
}

// Without InitClouds (clouds off) the cloud steps do nothing.
TEST_F(CloudApp, WithoutACloudSystemTheCloudStepsDoNothing)
{
    app.m_pClouds.reset();
    app.m_pCloudPosGenerator.reset();
    app.WarmUpClouds();
    EXPECT_TRUE(app.m_bCloudsWarmedUp);
    app.UpdateClouds();
    EXPECT_EQ(app.m_pClouds, nullptr);
}

} // namespace

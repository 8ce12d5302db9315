// The airplane set-up and the object noise on the baked scene packs, loaded
// on the OpenGL device: every object the set-up names is in the content, so
// the show comes up with nothing missing.
#include "AerolumeAircraftApp.h"
#include "GLTestDevice.h"
#include "MainAirplane.h"

#include <Engine/BufferManager.h>
#include <Engine/EffectManager.h>
#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// Loads the landscape, airplanes and airship packs from the content directory on a small device
// and lends the scenes to the app as raw pointers; the fixture keeps ownership of them.
class BakedShow : public gl_test::GLDeviceTest {
protected:
    void SetUp() override
    {
        CreateDevice(64, 64);
        // A fatal assertion inside CreateDevice returns only from that function, so the set-up has
        // to stop here itself.
        if (HasFatalFailure())
            return;
        // The scenes below are loaded by file name, so the content has to be registered first.
        GetMainStorage()->AddStorage(&content, true);
        landscape = std::make_unique<Scene>(device);
        airplanes = std::make_unique<Scene>(device);
        airship = std::make_unique<Scene>(device);
        landscape->Load("aerolumeairplane.SSS", nullptr);
        airplanes->Load("SC_flight.SSS", nullptr);
        airship->Load("all_airship.SSS", nullptr);
        app = std::make_unique<CAerolumeAircraftApp>("");
        app->m_pMainScene = landscape.get();
        app->m_pAirplanesScene = airplanes.get();
        app->m_pAirshipScene = airship.get();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when there is no app yet.
        if (app) {
            app->m_pMainScene = nullptr;
            app->m_pAirplanesScene = nullptr;
            app->m_pAirshipScene = nullptr;
        }
        // The app goes before the scenes it pointed to, the scenes before the shared effect and
        // buffer managers, and the device last.
        app.reset();
        landscape.reset();
        airplanes.reset();
        airship.reset();
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&content);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }

    Storage::CDiskStorage content { AEROLUME_CONTENT_DIR };
    std::unique_ptr<Scene> landscape, airplanes, airship;
    std::unique_ptr<CAerolumeAircraftApp> app;
};

// Each line the set-up writes when it misses something starts "Error".
bool MentionsAnError(const std::string& text)
{
    return text.find("Error") != std::string::npos;
}

TEST_F(BakedShow, EveryNamedObjectIsThere)
{
    // The log is shared and already holds what loading the packs wrote; only text added after this
    // mark is checked.
    const size_t mark = g_Log.GetText().size();
    app->InitAirplaneNoise();
    app->InitAirplanes();
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_FALSE(MentionsAnError(log)) << log;

    // The three main airplanes with all their objects.
    const AirplaneManager& manager = app->m_AirplaneManager;
    ASSERT_EQ(manager.GetMainAirplaneCount(), 3u);
    for (MainAirplane* a : manager.GetMainAirplanes()) {
        SCOPED_TRACE(a->GetName());
        EXPECT_NE(a->GetObject(), nullptr);
        EXPECT_NE(a->GetEngineDummy(), nullptr);
        EXPECT_NE(a->GetYawDummy(), nullptr);
        EXPECT_NE(a->GetCockpitCamera(), nullptr);
        EXPECT_NE(a->GetSideBillboard(), nullptr);
        EXPECT_NE(a->GetPilot(), nullptr);
    }

    // Noise on every object of the table, each under its name; some cameras
    // and propellers besides.
    std::map<std::string, std::string> noise;
    // Counts records, while the map above keeps one entry per object name, the last one winning.
    std::map<std::string, int> perName;
    for (const auto& r : app->m_NoiseTranslations) {
        noise[r.object->GetName()] = r.name;
        ++perName[r.name];
    }
    EXPECT_EQ(app->m_NoiseRotations.size(), app->m_NoiseTranslations.size());
    const std::map<std::string, int> named = {
        { "fokker_dr1_0", 3 },
        { "BackgrounFighter", 10 },
        { "BackgrounBomber", 2 },
        { "AirplaneWheel", 6 },
        { "PilotNoise", 6 },
    };
    // A name without any record reads as 0 here and fails against its count. The names must match
    // the records letter for letter, odd spellings included.
    for (const auto& [name, count] : named)
        EXPECT_EQ(perName[name], count) << name;
    EXPECT_GE(perName["Camera"], 1);
    EXPECT_GE(perName["BackgroundPropeller"], 1);
    // The first airplane's cockpit camera has to stay free of noise.
    EXPECT_EQ(noise.count("Camera_SC1_cockpit01"), 0u);
    // Each camera that does get noise must hang under one of two dummies, Dummy_SC1_02 or
    // Dummy_SC1_03.
    for (const auto& [object, name] : noise) {
        if (name != "Camera")
            continue;
        const std::string parent = airplanes->FindCamera(object)->GetParentName();
        EXPECT_TRUE(parent == "Dummy_SC1_02" || parent == "Dummy_SC1_03") << object << " under " << parent;
    }
}

} // namespace

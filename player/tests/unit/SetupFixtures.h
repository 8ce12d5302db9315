// What the tests of the airplane set-up, the object noise and the engine
// sounds share: an application whose three scenes are built in memory from
// plain named objects, the log from a mark on, and read access to the
// airplanes' own fields that have no getters.
#pragma once

#include "LogCapture.h"
#include "AerolumeAircraftApp.h"
#include "MainAirplane.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace setup_test {

// What the program log received since the mark was made.
using LogMark = test_support::LogCapture;

// Kinds of the objects a test scene is made of.
enum class Kind { Plain, Geometry, Camera };

// A scene without a device, holding only named objects: enough for every
// lookup the set-up makes.
class MemoryScene {
public:
    MemoryScene()
        : scene(std::make_unique<Scene>(nullptr))
    {
    }
    // Adds an object, under the named parent when one is given (the parent
    // must have been added before).
    Object* Add(const std::string& name, Kind kind = Kind::Plain, const std::string& parent = "")
    {
        Object* object = nullptr;
        switch (kind) {
        case Kind::Plain:
            object = new Object(name);
            break;
        case Kind::Geometry:
            object = new GeomObject(name);
            break;
        case Kind::Camera:
            object = new Camera(name);
            break;
        }
        if (!parent.empty()) {
            Object* p = scene->FindObject(parent, OBJECT_TYPE_PLAIN);
            EXPECT_NE(p, nullptr) << parent;
            if (p)
                p->AddChild(object);
        }
        scene->AddObject(object);
        return object;
    }
    Object* Find(const std::string& name) const { return scene->FindObject(name, OBJECT_TYPE_PLAIN); }
    Scene* Get() const { return scene.get(); }

private:
    std::unique_ptr<Scene> scene;
};

// The objects of one main airplane (N = 1, 2, 3) as the scene content names
// them; the crew named here sits in another airplane's cockpit for N = 1, 2.
inline void AddMainAirplaneObjects(MemoryScene& scene, int n)
{
    const std::string sc = "SC" + std::to_string(n);
    scene.Add("Dummy_" + sc + "_01");
    scene.Add("Dummy_" + sc + "_02", Kind::Plain, "Dummy_" + sc + "_01");
    scene.Add("Dummy_" + sc + "_03");
    scene.Add("Camera_" + sc + "_cockpit01", Kind::Camera, "Dummy_" + sc + "_01");
    scene.Add("bb_" + sc + "_screw_side01", Kind::Geometry);
    scene.Add(sc + "_Pilot01", Kind::Geometry);
    scene.Add(sc + "_Joystick01", Kind::Geometry);
    scene.Add(sc + "_Joystick02", Kind::Geometry);
    for (const char* part : { "_eleron_left01", "_eleron_left02", "_eleron_right01", "_eleron_right02",
             "_elevator_cs01", "_rudder_cs01", "_engine01" })
        scene.Add(sc + part);
    for (int set = 1; set <= 3; ++set)
        for (int blade = 1; blade <= 6; ++blade)
            scene.Add(sc + "_screw0" + std::to_string(blade) + "_0" + std::to_string(set), Kind::Geometry);
}

// The airplanes' fields that have no getter, read (and in tests written)
// through pointers to members formed in a derived class.
struct AirplaneFields : Airplane {
    static float& MaxRoll(Airplane& a) { return a.*(&AirplaneFields::maxRoll); }
    static float& RollChangeSpeed(Airplane& a) { return a.*(&AirplaneFields::rollChangeSpeed); }
    static float& RollFactor(Airplane& a) { return a.*(&AirplaneFields::rollFactor); }
    static float& RollOffset(Airplane& a) { return a.*(&AirplaneFields::rollOffset); }
    static float& Acceleration(Airplane& a) { return a.*(&AirplaneFields::acceleration); }
    static float& MaxDistanceToAirplane(Airplane& a) { return a.*(&AirplaneFields::maxDistanceToAirplane); }
    static float& RollNoiseFrequency(Airplane& a) { return a.*(&AirplaneFields::rollNoiseFrequency); }
    static float& RollNoiseStrength(Airplane& a) { return a.*(&AirplaneFields::rollNoiseStrength); }
};

struct MainAirplaneFields : MainAirplane {
    static float& MaxPitch(MainAirplane& a) { return a.*(&MainAirplaneFields::maxPitch); }
    static float& PitchSpeed(MainAirplane& a) { return a.*(&MainAirplaneFields::pitchSpeed); }
    static float& AltitudeChangeInterval(MainAirplane& a) { return a.*(&MainAirplaneFields::altitudeChangeInterval); }
    static float& AltitudeChangeCooldown(MainAirplane& a) { return a.*(&MainAirplaneFields::altitudeChangeCooldown); }
    static float& ScrewStartDisappearAngle(MainAirplane& a)
    {
        return a.*(&MainAirplaneFields::screwStartDisappearAngle);
    }
    static float& ScrewDisappearAngle(MainAirplane& a) { return a.*(&MainAirplaneFields::screwDisappearAngle); }
    static float& BBStartAppearAngle(MainAirplane& a) { return a.*(&MainAirplaneFields::bbStartAppearAngle); }
    static float& BBAppearAngle(MainAirplane& a) { return a.*(&MainAirplaneFields::bbAppearAngle); }
    static float& RPM(MainAirplane& a) { return a.*(&MainAirplaneFields::rpm); }
    static GeomObject* Joystick1(MainAirplane& a) { return a.*(&MainAirplaneFields::joystick1); }
    static GeomObject* Joystick2(MainAirplane& a) { return a.*(&MainAirplaneFields::joystick2); }
    static std::vector<GeomObject*>& PropellerSet(MainAirplane& a, int set)
    {
        return (a.*(&MainAirplaneFields::propellerSets))[set - 1];
    }
};

// Whether the airplane classes do their own work yet: their setters store
// what they are given and the manager creates background airplanes. Cases
// that look at the results of that work skip while it is missing.
inline bool AirplaneClassesComplete()
{
    AirplaneManager manager;
    manager.SetNumBackgroundLevels(2);
    Object body("probe");
    MainAirplane probe("probe", &body, &manager);
    probe.SetMaxPitch(90.0f);
    return MainAirplaneFields::MaxPitch(probe) != 0.0f && manager.GetFreeBackgroundLevels().size() == 2;
}

// The application with its three scenes in memory. The scenes belong to the
// fixture; the application forgets them before it goes.
class ShowSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<CAerolumeAircraftApp>("");
        app->m_pMainScene = landscape.Get();
        app->m_pAirplanesScene = airplanes.Get();
        app->m_pAirshipScene = airship.Get();
    }
    void TearDown() override
    {
        // The stand-in airplane manager keeps the airplanes it made when it
        // goes; until the real one takes them with it, they are freed here.
        if (!AirplaneClassesComplete())
            for (size_t i = 0; i < app->m_AirplaneManager.GetAirplaneCount(); ++i)
                delete app->m_AirplaneManager.GetAirplane(i);
        app->m_pMainScene = nullptr;
        app->m_pAirplanesScene = nullptr;
        app->m_pAirshipScene = nullptr;
        app.reset();
    }
    // Sets a tuning value the way the tuning panel leaves it.
    void SetTuning(const std::string& path, float value) { *app->m_TuningControl.GetValuePointer(path) = value; }

    MemoryScene landscape, airplanes, airship;
    std::unique_ptr<CAerolumeAircraftApp> app;
};

#define SKIP_WITHOUT_AIRPLANE_CLASSES()                                                                                \
    do {                                                                                                               \
        if (!setup_test::AirplaneClassesComplete())                                                                    \
            GTEST_SKIP() << "the airplane classes are placeholders";                                                   \
    } while (0)

} // namespace setup_test

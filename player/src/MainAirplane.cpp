#include "MainAirplane.h"

// Placeholder bodies; the flight model replaces them.

EngineSoundParams::EngineSoundParams() = default;

MainAirplane::MainAirplane(const std::string& name_, Object* object_, AirplaneManager* manager_)
    : Airplane(name_, object_, manager_)
{
    flying = true;
    visible = true;
}

MainAirplane::~MainAirplane() = default;
void MainAirplane::Update(float, Scene*) { }
void MainAirplane::DebugDraw() { }
void MainAirplane::SetFlightLevel(int level) { flightLevel = level; }
void MainAirplane::InitFlightLevel(int level) { flightLevel = previousFlightLevel = level; }
void MainAirplane::GoToNextWaypoint() { }
void MainAirplane::BuildRoute(const D3DXVECTOR3&, const D3DXVECTOR3&, const D3DXVECTOR3&, D3DXVECTOR3&) { }
void MainAirplane::UpdateSpeed(float) { }
void MainAirplane::UpdateAltitude(float) { }
bool MainAirplane::CanSwapLevelWith(MainAirplane*) { return false; }
void MainAirplane::UpdatePitch(float) { }
void MainAirplane::UpdateRPM(float) { }
void MainAirplane::UpdateControlSurfaces(float) { }
void MainAirplane::UpdatePropellerBlur(Scene*) { }
void MainAirplane::UpdateEngineSounds(Scene*) { }
void MainAirplane::SetParts(Scene*, const std::string&, const std::string&, const std::string&, const std::string&,
    const std::string&, const std::string&, const std::string&)
{
}
void MainAirplane::SetPropellerSet(int, const std::vector<GeomObject*>&) { }
void MainAirplane::SetPilotObjects(GeomObject* p, GeomObject* j1, GeomObject* j2)
{
    pilot = p;
    joystick1 = j1;
    joystick2 = j2;
}
void MainAirplane::SetPilotVisible(bool) { }
void MainAirplane::SetScrewStartDisappearAngle(float) { }
void MainAirplane::SetScrewDisappearAngle(float) { }
void MainAirplane::SetBBStartAppearAngle(float) { }
void MainAirplane::SetBBAppearAngle(float) { }
void MainAirplane::SetPartsAlpha(const std::vector<GeomObject*>&, float) { }
void MainAirplane::SetChangeAltitudeInterval(float) { }
void MainAirplane::SetMaxPitch(float) { }
void MainAirplane::SetPitchSpeed(float) { }

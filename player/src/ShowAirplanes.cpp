// The airplanes of the show: set-up from the scene, the "Airplanes." tuning,
// object noise and the engine sounds' values.
#include "AerolumeAircraftApp.h"

void CAerolumeAircraftApp::InitAirplaneNoise() { }
void CAerolumeAircraftApp::InitAirplanes() { }
void CAerolumeAircraftApp::ApplyAirplaneSettings() { }
Airplane* CAerolumeAircraftApp::AddFighter(const std::string&, const std::string&) { return nullptr; }
void CAerolumeAircraftApp::AddNoiseObject(Object*, const std::string&) { }
void CAerolumeAircraftApp::ApplyNoiseSettings(CNoiseCoord*, const std::string&) { }
void CAerolumeAircraftApp::ApplyObjectNoiseSettings() { }
void CAerolumeAircraftApp::ApplyEngineSoundSettings() { }

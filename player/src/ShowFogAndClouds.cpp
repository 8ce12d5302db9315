// Fog that follows the view and the clouds around the filmed airplane.
#include "AerolumeAircraftApp.h"

#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"
#include "FogController.h"

void FogController::Init(TuningControl*, const std::string&) { }

void CAerolumeAircraftApp::UpdateFogColor() { }
void CAerolumeAircraftApp::ApplyFog(const std::string&) { }
void CAerolumeAircraftApp::InitClouds() { }
void CAerolumeAircraftApp::WarmUpClouds() { }
void CAerolumeAircraftApp::UpdateClouds() { }

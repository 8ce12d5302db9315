// The show's cameras: set-up, the per-frame choice and the selector's tuning.
#include "AerolumeAircraftApp.h"

#include "CameraDirector.h"

void CAerolumeAircraftApp::InitCameras() { }
Camera* CAerolumeAircraftApp::UpdateCamera() { return nullptr; }
void CAerolumeAircraftApp::ApplyCameraSelectorSettings() { }
void CAerolumeAircraftApp::AddSecondaryTrackingObject(Scene*, const std::string&) { }
MainAirplane* CAerolumeAircraftApp::GetFilmedAirplane() { return nullptr; }
bool CAerolumeAircraftApp::IsCameraInFrontOfScrewPlane(MainAirplane*, Camera*, Scene*) { return false; }

// The control hints of the help and banner modes, and the scripted units.
#include "AerolumeAircraftApp.h"

#include <Engine/UnitController.h>

void CAerolumeAircraftApp::InitControlHintSprites() { }
void CAerolumeAircraftApp::DrawControlHints(int, bool, int) { }
void CAerolumeAircraftApp::InitUnits() { }
void CAerolumeAircraftApp::ApplyUnitsSettings(const std::string&) { }

// The river: bump-mapped reflecting water driven by the "RiverWater." values.
#include "AerolumeAircraftApp.h"

void CAerolumeAircraftApp::InitRiver() { }
void CAerolumeAircraftApp::UpdateRiverWater(const std::string&) { }

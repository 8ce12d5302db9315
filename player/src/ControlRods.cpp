// The cockpit control rods, aimed every frame from their start dummy toward
// their end dummy.
#include "AerolumeAircraftApp.h"

void CAerolumeAircraftApp::InitControlRods() { }
void CAerolumeAircraftApp::AddControlRods(const std::string&) { }
void CAerolumeAircraftApp::UpdateControlRods() { }

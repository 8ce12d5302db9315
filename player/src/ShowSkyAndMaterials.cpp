// The sky from the skybox pack that fits the texture size, and the bump
// effects of the aircraft materials.
#include "AerolumeAircraftApp.h"

#include "BumpEffectVariables.h"

void CAerolumeAircraftApp::InitSkybox() { }
void CAerolumeAircraftApp::RenderSkybox() { }
void CAerolumeAircraftApp::InitAircraftMaterials() { }
void CAerolumeAircraftApp::DisableBumpMaps(Object*) { }

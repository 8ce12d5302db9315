// The airplanes' stencil shadows from the light "Omni01".
#include "AerolumeAircraftApp.h"

#include "StencilShadows.h"

void CAerolumeAircraftApp::InitShadowObjectLists() { }
void CAerolumeAircraftApp::InitStencilShadows() { }
void CAerolumeAircraftApp::RenderStencilShadows() { }
void CAerolumeAircraftApp::CollectShadowDepthObjects(std::vector<GeomObject*>&, Scene*) { }

// The show's sounds: engine loops for every main airplane and the music list.
#include "AerolumeAircraftApp.h"

void CAerolumeAircraftApp::InitSounds()
{
    CScreensaverApp::InitSounds();
}

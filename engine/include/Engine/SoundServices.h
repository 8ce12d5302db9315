// The sound subsystem's services for the screensaver application: the
// operations the application asks of its DirectSound device, music player
// and sound objects (RegisterSoundServices).
#pragma once

class CSoundServices;

CSoundServices* GetSoundSubsystemServices();

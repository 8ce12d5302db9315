// The engine-sound record every main airplane holds twice (outside and
// cockpit): the looping sound and how RPM and camera distance drive it.
#pragma once

class SoundObject;

struct EngineSoundParams {
    EngineSoundParams();

    SoundObject* sound = nullptr; // owned by the application's sound list
    float minRPM = 0.0f;
    float minFreq = 0.0f;
    float maxRPM = 0.0f;
    float maxFreq = 0.0f;
    float freqNoiseStrength = 0.0f;
    float freqNoiseFrequency = 0.0f;
    float radius = 0.0f;
    float dampingDist = 0.0f;
    float seedX = 0.0f;
    float seedY = 0.0f;
    float seedZ = 0.0f;
};

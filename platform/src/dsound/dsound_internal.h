// DirectSound's objects, shared by the device and the test hooks.
#pragma once

#include "dsound/mixer.h"

#include <dsound.h>

#include <memory>

namespace platform::dsound {

// What a device's buffers share: the listener and the primary volume.
// Read and written under the mixer's lock.
struct DeviceState {
    DS3DLISTENER listener {};
    long primaryVolume = 0;
    WAVEFORMATEX primaryFormat {};
};

// The amplitude factors of a 3-D source for the two channels: the distance
// law (inverse distance beyond the minimum distance, scaled by the rolloff
// factor, no further fall beyond the maximum distance) and a pan from the
// source's direction across the listener's right axis (DirectSound's axes:
// x right, y up, z forward).
void Spatialize(const DS3DLISTENER& listener, const DS3DBUFFER& source, float* left, float* right);

} // namespace platform::dsound

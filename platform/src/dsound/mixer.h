// The process's audio output: one SDL audio device, opened while anything
// uses it, and a software mixer that sums the voices into it. DirectSound's
// buffers and DirectShow's graphs are voices.
#pragma once

#include <mutex>
#include <vector>

namespace platform::audio {

// Output format of the mixer: stereo at this rate.
constexpr int kOutputRate = 44100;

class Voice {
public:
    virtual ~Voice() = default;
    // Adds `frames` stereo frames (interleaved floats, full scale 1.0) of this
    // voice to `out`. Called with the mixer's lock held.
    virtual void Mix(float* out, int frames) = 0;
};

class Mixer {
public:
    static Mixer& Instance();

    // Opens the output on first use (counted); false when the system has no
    // audio output. Close gives the use back.
    bool Open();
    void Close();

    // Voices are added and removed under the lock.
    void Add(Voice* voice);
    void Remove(Voice* voice);

    // Guards every voice's state that Mix reads.
    std::recursive_mutex& Lock() { return lock_; }

    // Sums all voices into `out` (2 × frames floats, cleared first). The
    // output callback calls it; tests and benchmarks call it directly when
    // the output is offline.
    void Render(float* out, int frames);

    // Offline: Open succeeds without opening a device and nothing pulls the
    // voices but Render (tests and benchmarks).
    void SetOffline(bool offline);

private:
    static void Callback(void* self, unsigned char* stream, int len);

    std::recursive_mutex lock_;
    std::mutex openLock_;
    std::vector<Voice*> voices_;
    std::vector<float> scratch_;
    unsigned device_ = 0;
    int users_ = 0;
    bool offline_ = false;
};

// DirectSound's laws: hundredths of a decibel to an amplitude factor
// (-10000 and below is silence), and a pan to the two channels' factors.
float VolumeToGain(long hundredthsOfDb);
void PanToGains(long pan, float* left, float* right);

} // namespace platform::audio

// The software mixer on SDL's audio output.
#include "dsound/mixer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace platform::audio {

Mixer& Mixer::Instance()
{
    static Mixer* mixer = new Mixer; // never destroyed: voices may outlive static destruction
    return *mixer;
}

// Takes effect at the next Open that finds no users. An output already open keeps its device,
// since Close goes by device_ and not by this flag.
void Mixer::SetOffline(bool offline)
{
    std::lock_guard<std::mutex> guard(openLock_);
    offline_ = offline;
}

bool Mixer::Open()
{
    std::lock_guard<std::mutex> guard(openLock_);
    // Only the first use touches SDL, later ones just count. users_ becomes 1 after everything has
    // succeeded, so a failed Open leaves nothing for Close to undo.
    if (users_ > 0) {
        ++users_;
        return true;
    }
    if (!offline_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        SDL_AudioSpec want {};
        want.freq = kOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &Mixer::Callback;
        want.userdata = this;
        SDL_AudioSpec have {};
        // With no allowed changes SDL converts to the hardware's format itself, so Callback can
        // count on 16-bit stereo at kOutputRate.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
    }
    users_ = 1;
    return true;
}

void Mixer::Close()
{
    std::lock_guard<std::mutex> guard(openLock_);
    if (users_ == 0 || --users_ > 0)
        return;
    if (device_ != 0) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void Mixer::Add(Voice* voice)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    voices_.push_back(voice);
}

void Mixer::Remove(Voice* voice)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Render holds the same lock for its whole pass, so when this returns to another thread, no
    // pass is still using the voice.
    voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end());
}

void Mixer::Render(float* out, int frames)
{
    std::fill(out, out + 2 * frames, 0.0f);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (Voice* v : voices_)
        v->Mix(out, frames);
}

void Mixer::Callback(void* self, unsigned char* stream, int len)
{
    auto* mixer = static_cast<Mixer*>(self);
    // Four bytes a frame, two channels of 16 bits: 4096 bytes are 1024 frames.
    int frames = len / 4;
    if (int(mixer->scratch_.size()) < 2 * frames)
        mixer->scratch_.resize(size_t(2 * frames));
    float* mix = mixer->scratch_.data();
    mixer->Render(mix, frames);
    auto* out = reinterpret_cast<int16_t*>(stream);
    for (int i = 0; i < 2 * frames; ++i) {
        // Several loud voices can sum past full scale. A sum of 1.4 is cut to 1.0 and gives 32767,
        // where the unclamped product would not fit 16 bits.
        float s = std::clamp(mix[i], -1.0f, 1.0f);
        out[i] = int16_t(std::lrint(s * 32767.0f));
    }
}

float VolumeToGain(long hundredthsOfDb)
{
    if (hundredthsOfDb <= -10000)
        return 0.0f;
    if (hundredthsOfDb >= 0)
        return 1.0f;
    // 2000 hundredths are 20 dB, a factor of ten in amplitude: -2000 gives 0.1 and -600 about 0.5.
    return std::pow(10.0f, float(hundredthsOfDb) / 2000.0f);
}

void PanToGains(long pan, float* left, float* right)
{
    // The far channel is attenuated by the pan's decibels; the near one stays.
    *left = pan > 0 ? VolumeToGain(-pan) : 1.0f;
    *right = pan < 0 ? VolumeToGain(pan) : 1.0f;
}

} // namespace platform::audio

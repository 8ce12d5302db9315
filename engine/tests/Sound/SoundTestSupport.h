// Fixtures of the sound tests: a DirectSound device on the offline mixer
// (the tests pull the mix), the log, and sound files of the tests' own.
#pragma once

#include "audio_files.h"
#include "dsound/mixer.h"

#include <Engine/Log.h>
#include <Engine/Sound.h>
#include <Engine/Timer.h>

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Collects what the program log receives while it lives.
class SoundLogCapture {
public:
    SoundLogCapture()
        : m_Start(g_Log.GetText().size())
    {
    }
    // The text without the time stamps at the line starts.
    std::string Text() const
    {
        const std::string all = g_Log.GetText();
        std::string text = m_Start <= all.size() ? all.substr(m_Start) : all;
        static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\d - ");
        return std::regex_replace(text, stamp, "$1");
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    size_t m_Start;
};

// An OGG whose last page claims `more` samples than the stream decodes to.
inline std::string OggClaimingMoreSamples(const std::string& bytes, ogg_int64_t more)
{
    std::string out = bytes;
    size_t last = out.rfind("OggS");
    ogg_int64_t granule = 0;
    std::memcpy(&granule, &out[last + 6], 8);
    granule += more;
    std::memcpy(&out[last + 6], &granule, 8);
    ogg_page page;
    page.header = reinterpret_cast<unsigned char*>(&out[last]);
    page.header_len = 27 + static_cast<unsigned char>(out[last + 26]);
    page.body = page.header + page.header_len;
    page.body_len = long(out.size() - last) - page.header_len;
    ogg_page_checksum_set(&page);
    return out;
}

// The process's sound device on the offline mixer.
class OfflineSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::audio::Mixer::Instance().SetOffline(true);
        ASSERT_EQ(InitDirectSound(nullptr), 0);
        folder = audio_test::MakeTempFolder();
    }
    void TearDown() override
    {
        ReleaseDirectSound();
        platform::audio::Mixer::Instance().SetOffline(false);
    }
    static std::vector<float> Render(int frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        platform::audio::Mixer::Instance().Render(out.data(), frames);
        return out;
    }
    std::string WriteWave(const std::string& name, double seconds, int rate = 22050, double frequency = 440.0)
    {
        std::string path = folder + "/" + name;
        audio_test::WriteFile(path, audio_test::WaveFile(audio_test::Tone(frequency, 0.5, seconds, rate, 1), rate, 1));
        return path;
    }
    std::string folder;
};

// A clock that moves only when the test says so.
class ManualTimer : public CTimer {
public:
    double GetTime() override { return m_dTime; }
    void SetTime(float t) override { m_dTime = t; }
    void Advance(double dt) { m_dTime += dt; }

private:
    double m_dTime = 0.0;
};

using audio_test::CountProcEntries;
using audio_test::CountProcEntriesOnceAt;

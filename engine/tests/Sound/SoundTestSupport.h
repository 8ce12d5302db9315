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
#include <functional>
#include <numeric>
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

// `file` (an OGG of one stream) with packets of `bytes` bytes that hold no
// samples (each byte 0xFF: not an audio packet): `before(i, n)` of them
// before its packet i of n (the headers are 0-2, i == n is after the last),
// each at the position of the packet before it; the last packet written
// ends the stream. A `closing` packet (a silent short block: one zero byte),
// when given, follows each `every` of them.
inline std::string WithPacketsOfNoSamplesAt(const std::string& file,
    const std::function<long(size_t, size_t)>& before, size_t bytes, const std::string& closing = {}, long every = 0)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_stream_state in {};
    ogg_stream_state out {};
    ogg_stream_init(&in, 0);
    ogg_stream_init(&out, 0);
    std::vector<ogg_packet> packets;
    std::vector<std::string> bodies;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (ogg_page_bos(&page)) {
            ogg_stream_reset_serialno(&in, ogg_page_serialno(&page));
            ogg_stream_reset_serialno(&out, ogg_page_serialno(&page));
        }
        ogg_stream_pagein(&in, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&in, &packet) == 1) {
            bodies.emplace_back(reinterpret_cast<const char*>(packet.packet), size_t(packet.bytes));
            packets.push_back(packet);
        }
    }
    std::string result;
    const auto pages = [&](bool flush) {
        while ((flush ? ogg_stream_flush(&out, &page) : ogg_stream_pageout(&out, &page)) != 0) {
            result.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            result.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
    };
    std::vector<long> counts(packets.size() + 1);
    for (size_t i = 0; i <= packets.size(); ++i)
        counts[i] = i < 3 ? 0 : before(i, packets.size());
    std::string none(bytes, '\xFF');
    long packetNo = 0;
    ogg_int64_t granule = 0;
    long closings = 0;
    for (long n : counts)
        closings += closing.empty() || every <= 0 ? 0 : n / every;
    long left = std::accumulate(counts.begin(), counts.end(), 0L) + long(packets.size()) + closings;
    std::string closed = closing;
    for (size_t i = 0; i <= packets.size(); ++i) {
        for (long k = 0; k < counts[i]; ++k) {
            ogg_packet packet {};
            packet.packet = reinterpret_cast<unsigned char*>(none.data());
            packet.bytes = long(bytes);
            packet.packetno = packetNo++;
            packet.granulepos = granule;
            packet.e_o_s = --left == 0;
            ogg_stream_packetin(&out, &packet);
            pages(false);
            if (closed.empty() || every <= 0 || (k + 1) % every != 0)
                continue;
            packet = {};
            packet.packet = reinterpret_cast<unsigned char*>(closed.data());
            packet.bytes = long(closed.size());
            packet.packetno = packetNo++;
            packet.granulepos = granule;
            packet.e_o_s = --left == 0;
            ogg_stream_packetin(&out, &packet);
            pages(false);
        }
        if (i == packets.size())
            break;
        ogg_packet packet = packets[i];
        packet.packet = reinterpret_cast<unsigned char*>(bodies[i].data());
        packet.packetno = packetNo++;
        packet.e_o_s = --left == 0;
        granule = packet.granulepos;
        ogg_stream_packetin(&out, &packet);
        pages(i < 3);
    }
    pages(true);
    ogg_stream_clear(&in);
    ogg_stream_clear(&out);
    ogg_sync_clear(&sync);
    return result;
}

using audio_test::CountProcEntries;
using audio_test::CountProcEntriesOnceAt;

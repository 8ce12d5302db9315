// Sound fixtures shared by the platform's and the engine's audio tests:
// generated tones, WAVE files built chunk by chunk, OGG Vorbis, MP3 and FLAC
// files encoded from them, and measurements of mixed output.
#pragma once

#include "peak_memory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace audio_test {

// A fresh folder of its own under $TMPDIR (unique per process and call).
std::string MakeTempFolder();

// Interleaved 16-bit samples of a sine tone (every channel the same).
std::vector<int16_t> Tone(double frequency, double amplitude, double seconds, int rate, int channels);
// Interleaved 16-bit samples of band-limited noise (deterministic for a seed),
// for tests that must find where a stretch of sound lies in the output.
std::vector<int16_t> Noise(double amplitude, double seconds, int rate, int channels, unsigned seed);

// RIFF pieces: a chunk (id, size, body, pad byte) and a whole WAVE file.
std::string Chunk(const char id[4], const std::string& body);
std::string Chunk(const char id[4], uint32_t claimedSize, const std::string& body);
std::string FmtBody(int channels, int rate, int bits);
std::string Riff(const std::string& formType, const std::string& body);
std::string Bytes(const std::vector<int16_t>& samples);
std::string WaveFile(const std::vector<int16_t>& samples, int rate, int channels);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// OGG Vorbis of the samples (quality 0.6); false when encoding fails.
bool WriteOgg(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels);
// The packets of an OGG file's first logical stream, in order.
std::vector<std::string> OggPackets(const std::string& file);
// A file of the samples in a format FFmpeg can encode by name ("mp3",
// "flac"), with the container's own codec or the one named ("alac" in
// "ipod"); false when the encoder is missing.
bool WriteEncoded(const std::string& path, const std::string& format, const std::vector<int16_t>& samples, int rate,
    int channels, const char* codecName = nullptr);

// An Apple Lossless file (97 KB) whose 400 packets each make the decoder
// work about 20 ms before failing: opening it takes whatever time a step
// allows and ends in a time-out. After a playable start, the file's first
// 0.2 s decode at once (it opens in a few ms) and the failing packets come
// after them.
bool WriteSlowFailingAlac(const std::string& path, bool afterAPlayableStart = false);

// The channel's root-mean-square level of interleaved stereo floats, over
// frames [first, first + count).
double Rms(const std::vector<float>& stereo, int channel, size_t first, size_t count);
// The same for interleaved 16-bit stereo, in full-scale units.
double Rms(const std::vector<int16_t>& stereo, int channel, size_t first, size_t count);

// Entries of a folder of /proc: the process's threads ("/proc/self/task")
// or open files ("/proc/self/fd").
int CountProcEntries(const char* folder);
// The same once they number `expected`, or what they number after 10 s: a
// thread that was joined is still listed until the kernel has reaped it, a
// moment after the join returns (longer on a loaded machine).
int CountProcEntriesOnceAt(const char* folder, int expected);

// The resident peak since the last call (peak_memory.h), and the resident
// size now, in megabytes.
using testsupport::PeakMegabytesSinceLastCall;
long ResidentMegabytes();

// The calls this process has made to read from files so far (/proc/self/io).
uint64_t ReadCallsOfThisProcess();

} // namespace audio_test

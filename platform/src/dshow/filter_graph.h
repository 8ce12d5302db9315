// DirectShow's filter graph (CLSID_FilterGraph), created through CoCreateInstance.
#pragma once

#include <unknwn.h>

#include <chrono>

namespace platform::dshow {

// How long one step of a file's opening or decoding may take before it is
// cut off: the worker's steps, and the opening on the caller's thread (a
// player opens music from its frame). A build instrumented by the address
// sanitizer copies and allocates several times slower, FFmpeg's work
// included: its steps have five times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStepTimeFactor = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kStepTimeFactor = 5;
#else
constexpr int kStepTimeFactor = 1;
#endif
#else
constexpr int kStepTimeFactor = 1;
#endif
constexpr auto kStepTime = std::chrono::seconds(5) * kStepTimeFactor;
constexpr auto kCallerStepTime = std::chrono::seconds(2) * kStepTimeFactor;

HRESULT CreateFilterGraph(REFIID riid, void** ppv);

// The graph says at most a hundred lines about files a process; this counts
// them afresh, for tests that each look for the lines of their own files.
void ResetFileLinesForTesting();

} // namespace platform::dshow

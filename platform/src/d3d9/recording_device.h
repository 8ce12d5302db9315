// The recording device: the IDirect3DDevice9 of engine unit tests. It keeps
// every state in memory as the OpenGL device does, its resources lock to
// memory, it needs no GL and no window, and it records every device call in
// a list a test can read.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace platform::d3d9 {

// One device call: its method name, its arguments as 64-bit values
// (pointers as addresses, floats as their bit patterns, signed values sign
// extended) and, for calls that pass a structure or an array, its bytes.
struct RecordedCall {
    std::string name;
    std::vector<uint64_t> args;
    std::vector<uint8_t> data;

    uint64_t Arg(size_t i) const { return i < args.size() ? args[i] : 0; }
    // The data as a structure of type T (zeroed when shorter).
    template <typename T> T DataAs() const
    {
        T value {};
        std::memcpy(&value, data.data(), data.size() < sizeof(T) ? data.size() : sizeof(T));
        return value;
    }
};

class CallLog {
public:
    const std::vector<RecordedCall>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }
    size_t Count(const std::string& name) const;
    // The calls of one method, in order.
    std::vector<RecordedCall> Find(const std::string& name) const;
    // The last call of a method, or nullptr.
    const RecordedCall* Last(const std::string& name) const;
    // Turn recording off and on (states are kept either way).
    void SetEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    void Add(RecordedCall call)
    {
        if (enabled_)
            calls_.push_back(std::move(call));
    }

private:
    std::vector<RecordedCall> calls_;
    bool enabled_ = true;
};

template <typename T> uint64_t RecordArg(T v)
{
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return uint64_t(uintptr_t(v));
    else if constexpr (std::is_same_v<T, float>) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bits;
    } else if constexpr (std::is_enum_v<T>)
        return uint64_t(int64_t(v));
    else if constexpr (std::is_signed_v<T>)
        return uint64_t(int64_t(v));
    else
        return uint64_t(v);
}

struct RecordingOptions {
    // Shader versions the device and its Direct3D object report (0: none),
    // for engine tests of the shader paths.
    DWORD vertexShaderVersion = 0;
    DWORD pixelShaderVersion = 0;
    // The display mode of the first adapter.
    UINT displayWidth = 1920;
    UINT displayHeight = 1080;
    // Further adapters ("\\.\DISPLAY2" on), with their display sizes,
    // side by side to the right of the first.
    struct Display {
        UINT width, height;
    };
    std::vector<Display> moreDisplays;
    // All adapters as the heads of one adapter group (master 0) instead of
    // a group each.
    bool adapterGroup = false;
};

// A Direct3D object whose devices are recording devices. It reports the
// options' adapters with their display modes and the same format support and
// caps as the OpenGL layer's defaults.
IDirect3D9* CreateRecordingDirect3D(const RecordingOptions& options = {});

// A recording device with its own Direct3D object. `log` receives the call
// list, which lives as long as the device.
IDirect3DDevice9* CreateRecordingDevice(
    const D3DPRESENT_PARAMETERS& params, CallLog** log, const RecordingOptions& options = {});

// The call list of a recording device; nullptr for any other device.
CallLog* GetCallLog(IDirect3DDevice9* device);

} // namespace platform::d3d9

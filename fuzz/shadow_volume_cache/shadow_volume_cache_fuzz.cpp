// Input: a ".shv" file as it comes.
#include "ShadowVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ShadowVolumeMesh volume;
    std::string error;
    if (!ReadShadowVolumeCache(data, size, &volume, &error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    // What was accepted can be drawn as it is and writes back unchanged.
    if (volume.vertices.size() > kMaxShadowVolumeVertices || volume.indices.size() % 3 != 0)
        __builtin_trap();
    for (uint16_t i : volume.indices)
        if (i >= volume.vertices.size())
            __builtin_trap();
    const std::vector<uint8_t> written = WriteShadowVolumeCache(volume);
    if (written.size() != size || std::memcmp(written.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}

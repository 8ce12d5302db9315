// Input: a ".shv" file as it comes.
#include "ShadowVolume.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
    // Taken as the meshes of its own triangles reversed, its caps are those
    // triangles: the check may find them facing the other way, never others.
    std::vector<D3DXVECTOR3> positions;
    positions.reserve(volume.vertices.size());
    for (const ShadowVolumeVertex& v : volume.vertices)
        positions.push_back(D3DXVECTOR3(v.x, v.y, v.z));
    std::vector<uint32_t> reversed(volume.indices.begin(), volume.indices.end());
    for (size_t t = 0; t + 2 < reversed.size(); t += 3)
        std::swap(reversed[t + 1], reversed[t + 2]);
    if (!ShadowVolumeCapsMatch(volume, positions, reversed, false, &error)
        && error.find("other meshes") != std::string::npos)
        __builtin_trap();
    const std::vector<uint8_t> written = WriteShadowVolumeCache(volume);
    if (written.size() != size || std::memcmp(written.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}

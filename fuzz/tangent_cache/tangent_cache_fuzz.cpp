// Input: one byte of loaded vertex count, two bytes (little-endian) of
// mapping-file length, the mapping file, then the tangent file.
#include <Engine/TangentSpace.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    uint32_t loaded = data[0];
    size_t mappingSize = size_t(data[1]) | (size_t(data[2]) << 8);
    data += 3;
    size -= 3;
    if (mappingSize > size)
        mappingSize = size;
    std::vector<uint32_t> mapping, indices;
    std::vector<uint8_t> stream;
    if (!ParseTangentCache(data, mappingSize, data + mappingSize, size - mappingSize, loaded, mapping, indices, stream))
        return 0;
    // What was accepted must be usable as is.
    if (stream.size() != mapping.size() * TangentStreamStride || indices.size() % 3 != 0)
        __builtin_trap();
    for (uint32_t m : mapping)
        if (m >= loaded)
            __builtin_trap();
    for (uint32_t i : indices)
        if (i >= mapping.size())
            __builtin_trap();
    return 0;
}

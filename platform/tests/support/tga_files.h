// Small TGA pictures built in memory, for tests that hand a texture file to
// a reader (scene packs, fonts, the texture loaders).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An uncompressed 32-bit true-colour TGA (image type 2, 8 alpha bits, origin
// top left) of width x height texels given row after row as 0xAARRGGBB.
// Bytes is the container the caller keeps files in (std::string or a vector
// of bytes).
template <typename Bytes = std::string> Bytes Tga32(unsigned width, unsigned height, const std::vector<uint32_t>& argb)
{
    Bytes file(18, 0);
    file[2] = 2;
    file[12] = static_cast<typename Bytes::value_type>(width & 0xFF);
    file[13] = static_cast<typename Bytes::value_type>((width >> 8) & 0xFF);
    file[14] = static_cast<typename Bytes::value_type>(height & 0xFF);
    file[15] = static_cast<typename Bytes::value_type>((height >> 8) & 0xFF);
    file[16] = 32;
    file[17] = 0x28; // 8 alpha bits, top-left origin
    for (uint32_t texel : argb)
        for (int shift : { 0, 8, 16, 24 }) // stored blue, green, red, alpha
            file.push_back(static_cast<typename Bytes::value_type>((texel >> shift) & 0xFF));
    return file;
}

// The same with every texel one colour.
template <typename Bytes = std::string> Bytes SolidTga32(unsigned width, unsigned height, uint32_t argb)
{
    return Tga32<Bytes>(width, height, std::vector<uint32_t>(size_t(width) * height, argb));
}

} // namespace testsupport

// Pictures kept as binary 8-bit PPM files (P6), the form of the golden
// pictures and of the frames tests leave for a look: pixels are X8R8G8B8
// words (0xAARRGGBB, alpha not stored; read back as 0xFF).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct PpmPicture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint32_t> pixels; // row after row, 0xFFRRGGBB
};

// The largest side a golden picture may have; a header that claims more is
// refused before anything is allocated.
constexpr unsigned kLargestPpmSide = 8192;

// Writes width x height pixels; false when the file cannot be written.
inline bool WritePpm(const std::string& path, unsigned width, unsigned height, const std::vector<uint32_t>& pixels)
{
    if (pixels.size() < size_t(width) * height)
        return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    std::string rgb(size_t(width) * height * 3, '\0');
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        rgb[i * 3] = char((pixels[i] >> 16) & 0xFF);
        rgb[i * 3 + 1] = char((pixels[i] >> 8) & 0xFF);
        rgb[i * 3 + 2] = char(pixels[i] & 0xFF);
    }
    out.write(rgb.data(), std::streamsize(rgb.size()));
    return bool(out);
}

// Reads a picture; false, with *error naming the file and the fault, when it
// is missing, not an 8-bit P6 picture of a sensible size, or cut short.
inline bool ReadPpm(const std::string& path, PpmPicture* out, std::string* error = nullptr)
{
    const auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot open " + path);
    std::string magic;
    long long w = 0, h = 0, maxValue = 0;
    in >> magic >> w >> h >> maxValue;
    if (!in || magic != "P6" || w <= 0 || h <= 0 || w > kLargestPpmSide || h > kLargestPpmSide || maxValue != 255)
        return fail("not a binary 8-bit PPM: " + path);
    in.get(); // the one white-space character before the samples
    std::string rgb(size_t(w) * size_t(h) * 3, '\0');
    in.read(rgb.data(), std::streamsize(rgb.size()));
    if (size_t(in.gcount()) != rgb.size())
        return fail("PPM cut short: " + path);
    out->width = unsigned(w);
    out->height = unsigned(h);
    out->pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out->pixels.size(); ++i)
        out->pixels[i] = 0xFF000000u | uint32_t(uint8_t(rgb[i * 3])) << 16 | uint32_t(uint8_t(rgb[i * 3 + 1])) << 8
            | uint8_t(rgb[i * 3 + 2]);
    return true;
}

// The largest difference of the red, green and blue channels.
inline int ChannelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift : { 0, 8, 16 })
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

} // namespace testsupport

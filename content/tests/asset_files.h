// Readers the content tests use to look into the baked files. They are
// written from the formats, independently of the generator's writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content_test {

using Bytes = std::vector<std::uint8_t>;

std::string ContentPath(const std::string& name); // a baked file
std::string SourcePath(const std::string& name); // a hand-written file
Bytes ReadBytes(const std::string& path);

std::uint32_t U16(const Bytes& b, size_t offset);
std::uint32_t U32(const Bytes& b, size_t offset);
std::int32_t I32(const Bytes& b, size_t offset);

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // straight alpha, rows top to bottom
    const std::uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Throws std::runtime_error with a reason when the data is not what the
// loaders of the programs read.
Picture DecodeJpeg(const Bytes& data);
// Uncompressed 32-bit TGA with a top-left origin and 8 alpha bits.
Picture DecodeTga32(const Bytes& data);

struct FntGlyph {
    std::uint32_t code;
    std::int32_t xOffset, yOffset, x, y, width, height, xAdvance;
};
struct FntKerning {
    std::uint16_t first, second;
    std::int32_t amount;
};
struct FntFile {
    char version = 0;
    std::uint8_t unused[3] = {};
    std::int32_t lineHeight = 0, pageWidth = 0, pageHeight = 0, imageSize = 0;
    std::vector<FntGlyph> glyphs;
    std::vector<FntKerning> kerning;
    Bytes image;
};
FntFile ParseFnt(const Bytes& data);

} // namespace content_test

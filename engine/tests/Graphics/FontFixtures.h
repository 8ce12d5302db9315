// Small binary fonts built in memory for the font and text tests.
#pragma once

#include <tga_files.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct TestGlyph {
    uint32_t code;
    int32_t xOffset, yOffset, x, y, width, height, xAdvance;
};
// The amount is kept for second following first: { 'A', 'V', -3 } reads back as
// GetGlyph('A').KerningBefore('V') == -3, while V before A stays 0.
struct TestKerning {
    uint16_t first, second;
    int32_t amount;
};

// An uncompressed 32-bit TGA, top-left origin, every texel one colour.
inline std::vector<uint8_t> MakeTga(uint16_t width, uint16_t height, uint32_t argb = 0xFFFFFFFF)
{
    return testsupport::SolidTga32<std::vector<uint8_t>>(width, height, argb);
}

// Writes the lowest byte first whatever the host's byte order, so 0x20AC becomes AC 20 00 00.
inline void PutInt(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

inline std::vector<uint8_t> MakeFont(char version, int32_t lineHeight, int32_t pageWidth, int32_t pageHeight,
    const std::vector<TestGlyph>& glyphs, const std::vector<TestKerning>& kerning, const std::vector<uint8_t>& page)
{
    // The header is 32 bytes: this 8-byte tag, then six 32-bit fields from offset 8 on. WithField
    // in the font tests patches them by offset (line height 8, page size 20, glyph count 24), so
    // reordering them breaks those cases.
    std::vector<uint8_t> out = { 'f', 'n', 't', '0', uint8_t(version), 0xCC, 0xCC, 0xCC };
    PutInt(out, uint32_t(lineHeight));
    // Page sides are passed apart from the picture, so a test can pair a 64 x 32 page with a TGA
    // of another size.
    PutInt(out, uint32_t(pageWidth));
    PutInt(out, uint32_t(pageHeight));
    PutInt(out, uint32_t(page.size()));
    PutInt(out, uint32_t(glyphs.size()));
    PutInt(out, uint32_t(kerning.size()));
    for (const TestGlyph& g : glyphs) {
        for (int32_t v : { int32_t(g.code), g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.xAdvance })
            PutInt(out, uint32_t(v));
    }
    for (const TestKerning& k : kerning) {
        out.push_back(uint8_t(k.first));
        out.push_back(uint8_t(k.first >> 8));
        out.push_back(uint8_t(k.second));
        out.push_back(uint8_t(k.second >> 8));
        PutInt(out, uint32_t(k.amount));
    }
    out.insert(out.end(), page.begin(), page.end());
    return out;
}

// A 64 x 32 page with 'A' (advance 10), 'V' (advance 12), 'B' (offsets 1, 2;
// advance 9) and the kerning A-V -3, A-B 2.
inline std::vector<uint8_t> MakeSampleFont(char version = '0')
{
    return MakeFont(version, 16, 64, 32,
        { { 'A', 0, 0, 0, 0, 10, 16, 10 }, { 'V', 0, 0, 16, 0, 12, 16, 12 }, { 'B', 1, 2, 32, 16, 8, 14, 9 } },
        { { 'A', 'V', -3 }, { 'A', 'B', 2 } }, MakeTga(64, 32));
}

// Text through FreeType: glyph bitmaps for the bitmap fonts and text drawn
// into coverage masks for the pictures.
#pragma once

#include "image.h"

#include <memory>
#include <string>

namespace content {

// A rendered glyph: 8-bit coverage, its placement against the pen and baseline.
struct GlyphBitmap {
    int width = 0, height = 0;
    int left = 0; // from the pen to the bitmap's left edge
    int top = 0; // from the baseline up to the bitmap's top edge
    int advance = 0; // pen advance, whole pixels
    std::vector<std::uint8_t> coverage; // width * height, rows top to bottom
};

enum class Hinting { None, Light, Full };

class FontFace {
public:
    // pixelSize is the em size in pixels. Throws std::runtime_error when the
    // font can't be opened.
    FontFace(const std::string& path, double pixelSize, Hinting hinting = Hinting::Light);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    bool HasGlyph(char32_t c) const;
    GlyphBitmap Render(char32_t c) const;
    // Kerning between two characters in whole pixels (0 when the font has none).
    int Kerning(char32_t left, char32_t right) const;
    int Ascender() const; // pixels above the baseline, rounded up
    int Descender() const; // pixels below the baseline, rounded up, positive
    int LineHeight() const; // pixels

    // Width of a line of text, with kerning and extra letter spacing.
    double Measure(const std::u32string& text, double letterSpacing = 0) const;
    // Adds the text's coverage into mask, with the baseline's left end at (x, y).
    void Draw(Mask& mask, double x, double y, const std::u32string& text, double letterSpacing = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// UTF-8 to UTF-32 (for string literals of the pictures).
std::u32string Utf32(const std::string& utf8);

} // namespace content

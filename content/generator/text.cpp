/*
 * Turns UTF-8 strings into anti-aliased text in a mask through FreeType. The constructor opens one
 * font at a fixed pixel size and hinting mode, and later calls share that face. Utf32 decodes the
 * string first, then Measure and Draw walk its characters, taking each glyph from Render and each
 * pair adjustment from Kerning. Both add up the same advances, so a measured width can be used to
 * place the drawn text.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <stdexcept>

namespace content {

struct FontFace::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Int32 loadFlags = FT_LOAD_DEFAULT;
};

FontFace::FontFace(const std::string& path, double pixelSize, Hinting hinting)
    : m_impl(std::make_unique<Impl>())
{
    if (FT_Init_FreeType(&m_impl->library) != 0)
        throw std::runtime_error("FreeType did not start");
    // A constructor that throws never reaches the destructor, so the library must be released here
    // by hand.
    if (FT_New_Face(m_impl->library, path.c_str(), 0, &m_impl->face) != 0) {
        FT_Done_FreeType(m_impl->library);
        throw std::runtime_error("cannot open font " + path);
    }
    // FreeType takes sizes in 1/64 units, and at 72 dpi one point is one pixel: 27 pixels become
    // 1728. The zero width means the same as the height.
    FT_Set_Char_Size(m_impl->face, 0, static_cast<FT_F26Dot6>(std::lround(pixelSize * 64)), 72, 72);
    switch (hinting) {
    case Hinting::None:
        m_impl->loadFlags = FT_LOAD_NO_HINTING;
        break;
    case Hinting::Light:
        m_impl->loadFlags = FT_LOAD_TARGET_LIGHT;
        break;
    case Hinting::Full:
        m_impl->loadFlags = FT_LOAD_TARGET_NORMAL;
        break;
    }
}

FontFace::~FontFace()
{
    // The face goes first because closing the library also destroys the faces it still owns.
    FT_Done_Face(m_impl->face);
    FT_Done_FreeType(m_impl->library);
}

bool FontFace::HasGlyph(char32_t c) const
{
    return FT_Get_Char_Index(m_impl->face, c) != 0;
}

GlyphBitmap FontFace::Render(char32_t c) const
{
    GlyphBitmap g;
    // A character the font lacks gets index 0, which draws the font's missing-glyph shape instead
    // of failing.
    FT_UInt index = FT_Get_Char_Index(m_impl->face, c);
    if (FT_Load_Glyph(m_impl->face, index, m_impl->loadFlags | FT_LOAD_RENDER) != 0)
        throw std::runtime_error("cannot render a glyph");
    FT_GlyphSlot slot = m_impl->face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    // Rounds 1/64 units to the nearest pixel: 1000 (15.6 pixels) gives 16.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.coverage.resize(static_cast<size_t>(g.width) * g.height);
    // Source rows lie pitch bytes apart, which can differ from the width; the copy is packed and
    // outlives the next glyph load.
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.coverage[static_cast<size_t>(y) * g.width + x] = bm.buffer[y * bm.pitch + x];
    return g;
}

int FontFace::Kerning(char32_t left, char32_t right) const
{
    if (!FT_HAS_KERNING(m_impl->face))
        return 0;
    FT_Vector k;
    FT_UInt a = FT_Get_Char_Index(m_impl->face, left), b = FT_Get_Char_Index(m_impl->face, right);
    if (a == 0 || b == 0 || FT_Get_Kerning(m_impl->face, a, b, FT_KERNING_UNFITTED, &k) != 0)
        return 0;
    return static_cast<int>(std::lround(k.x / 64.0));
}

int FontFace::Ascender() const
{
    // Rounds up, so a partly covered pixel row counts: 961/64 gives 16, 960/64 gives 15.
    return static_cast<int>((m_impl->face->size->metrics.ascender + 63) >> 6);
}

int FontFace::Descender() const
{
    return static_cast<int>((-m_impl->face->size->metrics.descender + 63) >> 6);
}

int FontFace::LineHeight() const
{
    return Ascender() + Descender();
}

double FontFace::Measure(const std::u32string& text, double letterSpacing) const
{
    double w = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        w += Render(text[i]).advance;
        // Spacing goes only between characters, so eight letters get seven gaps.
        if (i + 1 < text.size())
            w += Kerning(text[i], text[i + 1]) + letterSpacing;
    }
    return w;
}

void FontFace::Draw(Mask& mask, double x, double y, const std::u32string& text, double letterSpacing) const
{
    double pen = x;
    for (size_t i = 0; i < text.size(); ++i) {
        GlyphBitmap g = Render(text[i]);
        // The pen keeps its fraction and only the position is rounded, so fractional spacing does
        // not accumulate error.
        int ox = static_cast<int>(std::lround(pen)) + g.left;
        int oy = static_cast<int>(std::lround(y)) - g.top;
        for (int gy = 0; gy < g.height; ++gy) {
            for (int gx = 0; gx < g.width; ++gx) {
                int px = ox + gx, py = oy + gy;
                if (px < 0 || py < 0 || px >= mask.Width() || py >= mask.Height())
                    continue;
                mask.At(px, py) += g.coverage[static_cast<size_t>(gy) * g.width + gx] / 255.0f;
            }
        }
        pen += g.advance;
        if (i + 1 < text.size())
            pen += Kerning(text[i], text[i + 1]) + letterSpacing;
    }
}

std::u32string Utf32(const std::string& s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        if (extra > 0 && i + extra >= s.size())
            throw std::runtime_error("truncated UTF-8 text");
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes E9.
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

} // namespace content

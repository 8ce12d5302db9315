// Bitmap fonts in the binary "fnt0" layout: a 32-byte header, 32-byte glyph
// records, 8-byte kerning records and one 512 x 512 32-bit TGA page holding
// white glyphs whose alpha is the coverage.
#include "codepages.h"
#include "context.h"
#include "encoders.h"
#include "text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace content {

namespace {

constexpr int kPageSize = 512;

struct FontRecipe {
    const char* fileName;
    const char* ttf;
    double pixelSize;
    Hinting hinting;
    int codePage;
    bool kerning;
};

// newfont and rusfont carry the overlay, loading screen, help and hint texts,
// drawn at roughly 15 to 32 pixels per line; a 27-pixel line keeps both
// minification (the page has one mip level) and magnification mild.
// SmallFont is the debug console's, drawn unscaled with point filtering on a
// 10-pixel line, so it is hinted fully for crisp pixels.
const FontRecipe kFonts[] = {
    { "newfont.fnt", "DejaVuSans.ttf", 22.0, Hinting::Light, 1252, true },
    { "rusfont.fnt", "DejaVuSans.ttf", 22.0, Hinting::Light, 1251, true },
    { "SmallFont.fnt", "DejaVuSansMono.ttf", 8.0, Hinting::Full, 1252, false },
};

struct PlacedGlyph {
    std::uint8_t code;
    GlyphBitmap bitmap;
    int cellX = 0, cellY = 0, cellW = 0, cellH = 0;
};

// The kerning records hold UTF-16 code units that the reader turns back into
// bytes through the system's ANSI code page (1252), whatever the font's own
// code page is: so each byte is stored as the character it stands for in 1252.
// Bytes that 1252 leaves undefined can't round-trip and get no kerning.
int KerningCodeUnit(std::uint8_t byte)
{
    char32_t c = CodePageToUnicode(1252, byte);
    return c == 0 ? -1 : static_cast<int>(c);
}

Bytes BuildFont(const FontRecipe& recipe, const Context& context, Image* preview)
{
    FontFace face(context.FontPath(recipe.ttf).string(), recipe.pixelSize, recipe.hinting);
    const int ascender = face.Ascender();

    std::vector<PlacedGlyph> glyphs;
    for (int b = 32; b < 256; ++b) {
        if (b == 127)
            continue;
        char32_t c = CodePageToUnicode(recipe.codePage, static_cast<std::uint8_t>(b));
        if (c == 0 || !face.HasGlyph(c))
            continue;
        PlacedGlyph g;
        g.code = static_cast<std::uint8_t>(b);
        g.bitmap = face.Render(c);
        // A transparent border of one pixel, so that bilinear filtering at the
        // quad's edges fades out instead of clipping the glyph.
        g.cellW = g.bitmap.width + 2;
        g.cellH = g.bitmap.height + 2;
        glyphs.push_back(std::move(g));
    }

    // Shelf packing, tallest first (ties by code, for a stable layout).
    std::vector<PlacedGlyph*> order;
    for (PlacedGlyph& g : glyphs)
        order.push_back(&g);
    std::sort(order.begin(), order.end(), [](const PlacedGlyph* a, const PlacedGlyph* b) {
        return a->cellH != b->cellH ? a->cellH > b->cellH : a->code < b->code;
    });
    int x = 0, y = 0, shelf = 0;
    for (PlacedGlyph* g : order) {
        if (x + g->cellW > kPageSize) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        if (y + g->cellH > kPageSize)
            throw std::runtime_error(std::string(recipe.fileName) + ": glyphs do not fit on one page");
        g->cellX = x;
        g->cellY = y;
        x += g->cellW;
        shelf = std::max(shelf, g->cellH);
    }

    Image page(kPageSize, kPageSize, { 1, 1, 1, 0 });
    for (const PlacedGlyph& g : glyphs) {
        for (int gy = 0; gy < g.bitmap.height; ++gy)
            for (int gx = 0; gx < g.bitmap.width; ++gx)
                page.At(g.cellX + 1 + gx, g.cellY + 1 + gy).a
                    = g.bitmap.coverage[static_cast<size_t>(gy) * g.bitmap.width + gx] / 255.0f;
    }
    Bytes tga = EncodeTga32(page);

    struct Kern {
        int first, second, amount;
    };
    std::vector<Kern> kerning;
    if (recipe.kerning) {
        for (const PlacedGlyph& a : glyphs) {
            int first = KerningCodeUnit(a.code);
            if (first < 0)
                continue;
            for (const PlacedGlyph& b : glyphs) {
                int second = KerningCodeUnit(b.code);
                if (second < 0)
                    continue;
                int amount = face.Kerning(
                    CodePageToUnicode(recipe.codePage, a.code), CodePageToUnicode(recipe.codePage, b.code));
                if (amount != 0)
                    kerning.push_back({ first, second, amount });
            }
        }
    }

    Bytes out = { 'f', 'n', 't', '0', '0', 0xCC, 0xCC, 0xCC };
    PutI32(out, face.LineHeight());
    PutI32(out, kPageSize);
    PutI32(out, kPageSize);
    PutI32(out, static_cast<std::int32_t>(tga.size()));
    PutI32(out, static_cast<std::int32_t>(glyphs.size()));
    PutI32(out, static_cast<std::int32_t>(kerning.size()));
    for (const PlacedGlyph& g : glyphs) {
        PutU32(out, g.code);
        PutI32(out, g.bitmap.left - 1);
        PutI32(out, ascender - g.bitmap.top - 1);
        PutI32(out, g.cellX);
        PutI32(out, g.cellY);
        PutI32(out, g.cellW);
        PutI32(out, g.cellH);
        PutI32(out, g.bitmap.advance);
    }
    for (const Kern& k : kerning) {
        PutU16(out, static_cast<std::uint32_t>(k.first));
        PutU16(out, static_cast<std::uint32_t>(k.second));
        PutI32(out, k.amount);
    }
    out.insert(out.end(), tga.begin(), tga.end());

    if (preview) {
        // The page, and below it sample lines laid out from the records the
        // way the reader does, to check offsets, advances and kerning by eye:
        // at the page's size, then scaled to 15- and 20-pixel lines with
        // bilinear sampling and no mip levels, as the overlay draws them.
        const char* samples1252[] = { "Loading... 42%", "- Take a screenshot to My Pictures", "AVATAR Wolf, To: Ty.",
            "Ärger über Straße; été œuvre « déjà »", "FPS: 59.9" };
        const char* samples1251[] = { "Загрузка... 42%", "- вид из кабины", "Снимок экрана Ёё № «»" };
        std::vector<std::string> lines;
        for (const char* utf8 : recipe.codePage == 1251
                ? std::vector<const char*>(std::begin(samples1251), std::end(samples1251))
                : std::vector<const char*>(std::begin(samples1252), std::end(samples1252))) {
            std::string bytes;
            for (char32_t c : Utf32(utf8))
                bytes.push_back(static_cast<char>(UnicodeToCodePage(recipe.codePage, c)));
            lines.push_back(bytes);
        }
        const double scales[] = { 1.0, 15.0 / face.LineHeight(), 20.0 / face.LineHeight() };
        double height = 0;
        for (double scale : scales)
            height += lines.size() * face.LineHeight() * scale + 8;
        *preview = Image(kPageSize, kPageSize + static_cast<int>(height) + 8, { 0.1f, 0.1f, 0.15f, 1 });
        for (int py = 0; py < kPageSize; ++py)
            for (int px = 0; px < kPageSize; ++px)
                preview->At(px, py) = Mix(preview->At(px, py), { 1, 1, 1, 1 }, page.At(px, py).a);

        auto pageAlpha = [&](double u, double v) {
            u -= 0.5;
            v -= 0.5;
            int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
            double fx = u - x0, fy = v - y0;
            auto at = [&](int x, int y) {
                x = std::clamp(x, 0, kPageSize - 1);
                y = std::clamp(y, 0, kPageSize - 1);
                return static_cast<double>(page.At(x, y).a);
            };
            return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy)
                + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        };
        const PlacedGlyph* byCode[256] = {};
        for (const PlacedGlyph& g : glyphs)
            byCode[g.code] = &g;
        double lineY = kPageSize + 8;
        for (double scale : scales) {
            for (const std::string& line : lines) {
                double pen = 0;
                int previous = -1;
                for (const char* p = line.c_str(); *p; ++p) {
                    std::uint8_t code = static_cast<std::uint8_t>(*p);
                    const PlacedGlyph* g = byCode[code];
                    if (!g)
                        continue;
                    int kern = 0;
                    if (previous >= 0) {
                        for (const Kern& k : kerning)
                            if (k.first == KerningCodeUnit(static_cast<std::uint8_t>(previous))
                                && k.second == KerningCodeUnit(code))
                                kern = k.amount;
                    }
                    previous = code;
                    double x0 = std::floor(4) + 0.5 + (pen + g->bitmap.left - 1 + kern) * scale;
                    double y0 = std::floor(lineY) + 0.5 + (ascender - g->bitmap.top - 1) * scale;
                    double x1 = x0 + g->cellW * scale, y1 = y0 + g->cellH * scale;
                    for (int py = static_cast<int>(y0); py <= static_cast<int>(y1); ++py)
                        for (int px = static_cast<int>(x0); px <= static_cast<int>(x1); ++px) {
                            double cx = px + 0.5, cy = py + 0.5;
                            if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1 || px >= preview->Width()
                                || py >= preview->Height())
                                continue;
                            double a = pageAlpha(g->cellX + (cx - x0) / scale, g->cellY + (cy - y0) / scale);
                            preview->At(px, py) = Mix(preview->At(px, py), { 1, 1, 1, 1 }, static_cast<float>(a));
                        }
                    pen += kern + g->bitmap.advance;
                }
                lineY += face.LineHeight() * scale;
            }
            lineY += 8;
        }
    }
    return out;
}

} // namespace

void BuildFonts(Context& context)
{
    for (const FontRecipe& recipe : kFonts) {
        Image preview(1, 1);
        context.Write(recipe.fileName, BuildFont(recipe, context, context.previewDir.empty() ? nullptr : &preview));
        context.Preview(recipe.fileName, preview);
    }
}

} // namespace content

// Bitmap fonts: one texture page with every glyph and a table of where each
// glyph lies and how far the pen moves. Reads the binary "fnt0" format.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A float colour channel as a byte: 255 at 1 or more, 0 at 0 or less.
uint8_t ColorChannelToByte(float value);
// Four float channels as a 32-bit ARGB value.
DWORD PackColor(float r, float g, float b, float a);
// The longest side a font's page texture is made with. Text is drawn a few
// dozen pixels a line and the program's own pages are 512 texels a side, but
// a page picture of 16384 x 4096 texels (a few kilobytes of run-length file)
// made a texture of 256 MB that the font held for as long as it was loaded.
constexpr UINT kMaxFontPageSide = 4096;
// The width and height to ask of D3DX for a page texture made from a picture
// of the given size: D3DX_DEFAULT for both (the picture's own size rounded up
// to powers of two) when that is within kMaxFontPageSide, else that size
// halved on both sides until it is, with a log line naming `source`.
void FontPageSize(UINT pictureWidth, UINT pictureHeight, const char* source, UINT* width, UINT* height);
// A length or place in pixels as an int, cut toward zero and kept within
// 2^30 either way (NaN as 0): text sizes add up a font's advances and
// heights, which are whatever numbers its file gives.
int PixelsToInt(float pixels);

class Font {
public:
    struct Glyph {
        std::map<signed char, int32_t> kerning;
        bool defined = false;
        std::vector<std::pair<float, float>> texCoords;
        float width = 0, height = 0;
        float du = 0, dv = 0;
        float xOffset = 0, yOffset = 0;
        float xAdvance = 0;

        // The kerning amount before the character `next`, or 0.
        int32_t KerningBefore(uint8_t next) const
        {
            auto it = kerning.find(static_cast<signed char>(next));
            return it == kerning.end() ? 0 : it->second;
        }
    };

#pragma pack(push, 1)
    struct KerningPair {
        uint16_t first;
        uint16_t second;
        int32_t amount;
    };
#pragma pack(pop)

    Font();
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // `source` names the font in what the load logs.
    bool LoadFromMemory(const void* data, uint32_t size, const char* source = "a font in memory");
    bool LoadFromFile(const char* path);
    bool LoadFromResource(const std::string& name);

    const Glyph& GetGlyph(uint8_t c) const;
    IDirect3DTexture9* GetTexture() const
    {
        return pageTexture;
    }
    int GetLineHeight() const
    {
        return lineHeight;
    }
    const std::vector<KerningPair>& GetKerningPairs() const
    {
        return kerningPairs;
    }

    // Draws a filled, alpha-blended rectangle in screen pixels; a null device
    // means the state manager's.
    static void DrawRect(IDirect3DDevice9* device, int x1, int y1, int x2, int y2, float r, float g, float b, float a);

    // Reads the header, glyph records and kerning records without creating
    // the page texture; false (with a line in the log) for data that is not a
    // whole font, and for a font whose line height is not positive or whose
    // glyphs are more than four lines high or wide. For the fuzz target and
    // the loader.
    bool ParseTables(const void* data, uint32_t size, uint32_t* pageOffset, uint32_t* pageSize);

private:
    IDirect3DTexture9* pageTexture = nullptr;
    std::vector<Glyph> glyphs;
    std::vector<KerningPair> kerningPairs;
    int32_t lineHeight = 0;
};

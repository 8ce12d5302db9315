// Fonts in the AngelCode BMFont text format with one TGA page, drawing each
// string at once with their own buffers.
#pragma once

#include <Engine/BufferManager.h>

#include <d3d9.h>

#include <cstddef>
#include <cstdint>

class TextFont {
public:
    struct Glyph {
        float u = 0, v = 0, du = 0, dv = 0;
        float width = 0, height = 0;
        float xOffset = 0, yOffset = 0, xAdvance = 0;
    };
    static constexpr int CharacterCapacity = 200;

    TextFont();
    ~TextFont();
    TextFont(const TextFont&) = delete;
    TextFont& operator=(const TextFont&) = delete;

    HRESULT CreateFromResources(IDirect3DDevice9* device, WORD descriptionId, WORD textureId);
    HRESULT CreateFromFiles(IDirect3DDevice9* device, const char* name);
    HRESULT LoadFromResources(WORD descriptionId, WORD textureId);
    HRESULT LoadFromFiles(const char* name);
    HRESULT CreateBuffers();
    void PrefillBuffers();
    // Reads a BMFont text description; lines past 1023 characters are cut.
    // False, with the font unchanged, when it gives no page size (no common
    // line, or a width or height of 0).
    bool ParseDescription(const char* data, size_t size);

    void SetColour(float r, float g, float b, float a);
    void SetHeight(float pixels);
    float GetHeight() const { return height; }
    void SetBackgroundColour(uint32_t argb);
    uint32_t GetTextWidth(const char* text) const;
    void DrawText(int x, int y, const char* text);
    void DrawAlignedText(int x, int y, float alignX, float alignY, const char* text);

    const Glyph& GetGlyph(uint8_t c) const { return glyphs[c]; }
    UINT GetLineHeight() const { return lineHeight; }
    // The description's base minus 6; below 0 for a base under 6.
    int GetBase() const { return base; }
    UINT GetPageWidth() const { return pageWidth; }
    float GetScale() const { return scale; }
    IDirect3DTexture9* GetTexture() const { return texture; }

private:
    void AddTextureMemory();

    float colour[4] = { 1, 1, 1, 1 };
    float background[4] = { 0, 0, 0, 0 };
    float scale = 1.0f;
    UINT pageWidth = 0, pageHeight = 0;
    int base = 0;
    UINT lineHeight = 0;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    int vertexCapacity = 800, indexCapacity = 1200, characterCapacity = CharacterCapacity;
    VertexBufferPtr vertexBuffer;
    IndexBufferPtr indexBuffer;
    Glyph glyphs[256];
    float height = 0;
};

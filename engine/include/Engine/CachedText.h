// Strings with screen positions, colours and scales, laid out once into
// glyph quads and drawn with one indexed draw call until the next Clear.
#pragma once

#include <Engine/BufferManager.h>
#include <Engine/Font.h>

#include <climits>
#include <string>
#include <vector>

class CachedText {
public:
    struct Entry {
        std::string text;
        float x, y;
        float r, g, b, a;
        float scale;
    };
    struct Vertex {
        float x, y, z, rhw;
        DWORD color;
        float u, v;
    };
    static constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // The most glyphs one layout holds: what its 16-bit indices address.
    // Glyphs past it are left out (logged once).
    static constexpr int MaxQuads = 16384;

    CachedText();
    ~CachedText();
    CachedText(const CachedText&) = delete;
    CachedText& operator=(const CachedText&) = delete;

    void SetFont(const Font* newFont) { font = newFont; }
    const Font* GetFont() const { return font; }

    int AddText(const std::string& text, float x, float y, float r, float g, float b, float a, float scale);
    int AddAlignedText(const char* text, float x, float y, float alignX, float alignY, float r, float g, float b,
        float a, float scale);
    float GetTextWidth(const char* text, float scale) const;
    void Render();
    void Clear();
    void Reserve(int characters);
    void Build();

    void SetLinearFiltering(bool on) { linearFiltering = on; }
    // Quads outside the outer rectangle are dropped; quads crossing it are
    // kept only when they lie inside the inner one. INT_MIN as the outer
    // left turns clipping off.
    void SetClipRects(int outerLeft, int outerRight, int outerTop, int outerBottom, int innerLeft, int innerTop,
        int innerRight, int innerBottom);

    // For tests and the overlay: what the last layout produced.
    const std::vector<Entry>& GetEntries() const { return entries; }
    int GetQuadCount() const { return quadCount; }
    int GetCharacterCapacity() const { return characterCapacity; }
    int GetTotalCharacters() const { return totalCharacters; }
    bool IsBuilt() const { return built; }
    const Vertex* GetVertices() const;

private:
    bool IsQuadVisible(const Vertex* quad) const;

    std::vector<Entry> entries;
    VertexBufferPtr vertexBuffer;
    IndexBufferPtr indexBuffer;
    IDirect3DDevice9* device = nullptr;
    CDeviceStateManager* stateManager = nullptr;
    int vertexCapacity = 0;
    int indexCapacity = 0;
    int characterCapacity = 0;
    const Font* font = nullptr;
    int totalCharacters = 0;
    bool built = false;
    int quadCount = 0;
    int outerLeft = INT_MIN, outerRight = INT_MIN, outerTop = INT_MIN, outerBottom = INT_MIN;
    int innerLeft = INT_MIN, innerTop = INT_MIN, innerRight = INT_MIN, innerBottom = INT_MIN;
    bool linearFiltering = true;
    bool reportedOverflow = false;
};

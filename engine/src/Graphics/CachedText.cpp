/*
 * Collects strings as entries and turns them into one buffer of textured glyph quads, drawn with a
 * single Direct3D 9 call. Adding a text stores the entry and raises a character count; Build makes
 * the quads when Render finds built false. Clear and SetClipRects reset that flag, so a batch runs
 * Clear, the adds, then Render, and later renders reuse the same vertices. Build gets its buffers
 * through Reserve, places glyphs by advance and kerning, and drops those that fail the clip test.
 */
#include <Engine/CachedText.h>
#include <Engine/Log.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

static_assert(sizeof(CachedText::Vertex) == 28);

CachedText::CachedText() = default;

CachedText::~CachedText() = default;

int CachedText::AddText(const std::string& text, float x, float y, float r, float g, float b, float a, float scale)
{
    // Pixel centres, so glyph texels map one to one.
    entries.push_back({ text, std::floor(x) + 0.5f, std::floor(y) + 0.5f, r, g, b, a, scale });
    // Counts bytes, including those that end up without a glyph, so it is an upper bound for the
    // quads Build needs. Holding the sum at INT_MAX keeps it from turning negative.
    totalCharacters = int(std::min<size_t>(size_t(totalCharacters) + text.size(), size_t(INT_MAX)));
    return PixelsToInt(GetTextWidth(text.c_str(), scale));
}

int CachedText::AddAlignedText(
    const char* text, float x, float y, float alignX, float alignY, float r, float g, float b, float a, float scale)
{
    const std::string s = text ? text : "";
    const float h = font ? float(font->GetLineHeight()) * scale : 0.0f;
    const float w = GetTextWidth(s.c_str(), scale);
    // An align of 0 starts the text at x, 0.5 centres it and 1 ends it there: x 100, width 40 and
    // alignX 0.5 start it at 80. Without a font both sizes are 0.
    return AddText(s, x - w * alignX, y - h * alignY, r, g, b, a, scale);
}

float CachedText::GetTextWidth(const char* text, float scale) const
{
    if (!font || !text)
        return 0.0f;
    float width = 0.0f;
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
        const Font::Glyph& g = font->GetGlyph(uint8_t(text[i]));
        if (!g.defined)
            continue;
        // Kerning belongs to the pair with the next character, so the last one has none. Advances
        // 8 and 6 with kerning -1 between them at scale 2 give (8 - 1) * 2 + 6 * 2 = 26.
        const int32_t kerning = i + 1 < length ? g.KerningBefore(uint8_t(text[i + 1])) : 0;
        width += (float(kerning) + g.xAdvance) * scale;
    }
    return width;
}

void CachedText::Clear()
{
    entries.clear();
    built = false;
    totalCharacters = 0;
}

void CachedText::Reserve(int characters)
{
    characters = std::clamp(characters, 0, MaxQuads);
    stateManager = CDeviceStateManager::GetInstance();
    device = stateManager->GetDevice();
    // Separate buffers: the text is rewritten whole with a discard, and
    // should not drag other users' data along.
    vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(UINT(characters) * 4 * sizeof(Vertex), FVF,
        D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true, "CachedText");
    indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        UINT(characters) * 12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "CachedText");
    // The index pattern depends on the capacity alone, so it is written once here and Build
    // touches just the vertices. Quad 2 has base 8 and gets 8, 9, 10 and 10, 11, 8. Indices are 16
    // bits wide, so 4 * MaxQuads has to fit in 65536.
    uint16_t* indices = static_cast<uint16_t*>(indexBuffer->GetData(true));
    for (int k = 0; k < characters; ++k) {
        const uint16_t base = uint16_t(4 * k);
        uint16_t* q = indices + 6 * k;
        q[0] = base;
        q[1] = uint16_t(base + 1);
        q[2] = uint16_t(base + 2);
        q[3] = uint16_t(base + 2);
        q[4] = uint16_t(base + 3);
        q[5] = base;
    }
    characterCapacity = characters;
    vertexCapacity = characters * 4;
    indexCapacity = characters * 6;
}

const CachedText::Vertex* CachedText::GetVertices() const
{
    return vertexBuffer ? static_cast<const Vertex*>(vertexBuffer->GetData(false)) : nullptr;
}

// The outer rectangle comes as left, right, top, bottom but the inner one as left, top, right,
// bottom. Clipping is decided while the quads are built, so built is reset to make the next Render
// redo them.
void CachedText::SetClipRects(
    int oLeft, int oRight, int oTop, int oBottom, int iLeft, int iTop, int iRight, int iBottom)
{
    outerLeft = oLeft;
    outerRight = oRight;
    outerTop = oTop;
    outerBottom = oBottom;
    innerLeft = iLeft;
    innerTop = iTop;
    innerRight = iRight;
    innerBottom = iBottom;
    built = false;
}

namespace {

// Returns 0 for a point inside or on the border, else 8 for left or 4 for right, plus 2 for above
// or 1 for below: a point to the left and below gives 9.
int Outcode(float x, float y, int left, int right, int top, int bottom)
{
    int code = 0;
    if (x < float(left))
        code = 8;
    else if (x > float(right))
        code = 4;
    if (y < float(top))
        code += 2;
    else if (y > float(bottom))
        code += 1;
    return code;
}

} // namespace

bool CachedText::IsQuadVisible(const Vertex* quad) const
{
    if (outerLeft == INT_MIN)
        return true;
    int codes[4];
    for (int i = 0; i < 4; ++i)
        codes[i] = Outcode(quad[i].x, quad[i].y, outerLeft, outerRight, outerTop, outerBottom);
    // Four equal codes put the quad wholly inside or wholly in one outer zone. Mixed codes mean it
    // crosses an outer edge, and it then stays only if it fits the inner rectangle: with right
    // edges 100 outer and 110 inner, a glyph from 95 to 105 is kept, one from 95 to 112 dropped.
    if (codes[0] == codes[1] && codes[1] == codes[2] && codes[2] == codes[3])
        return codes[0] == 0;
    for (int i = 0; i < 4; ++i)
        if (Outcode(quad[i].x, quad[i].y, innerLeft, innerRight, innerTop, innerBottom) != 0)
            return false;
    return true;
}

void CachedText::Build()
{
    const int needed = std::min(totalCharacters, MaxQuads);
    // The spare 1000 lets the text grow for a while without new buffers: 300 characters reserve
    // 1300. A null stateManager means Reserve has not run yet.
    if (!stateManager || needed > characterCapacity)
        Reserve(std::min(needed + 1000, MaxQuads));
    Vertex* vertices = static_cast<Vertex*>(vertexBuffer->GetData(true));
    int q = 0;
    bool full = false;
    if (font) {
        for (const Entry& e : entries) {
            if (full)
                break;
            float pen = 0.0f;
            const Font::Glyph* previous = nullptr;
            const DWORD color = PackColor(e.r, e.g, e.b, e.a);
            for (unsigned char c : e.text) {
                const Font::Glyph& g = font->GetGlyph(c);
                if (!g.defined || g.texCoords.size() < 4)
                    continue;
                // Checked before the write, as slot q would lie past the buffer's end. The
                // capacity covers the counted characters up to MaxQuads, so this happens only at
                // that limit.
                if (q == characterCapacity) {
                    full = true;
                    break;
                }
                const float kerning = previous ? float(previous->KerningBefore(c)) : 0.0f;
                previous = &g;
                const float x0 = e.x + (pen + g.xOffset + kerning) * e.scale;
                const float y0 = e.y + g.yOffset * e.scale;
                const float x1 = x0 + g.width * e.scale;
                const float y1 = y0 + g.height * e.scale;
                Vertex* quad = vertices + 4 * q;
                const float xs[4] = { x0, x1, x1, x0 };
                const float ys[4] = { y0, y0, y1, y1 };
                for (int i = 0; i < 4; ++i)
                    quad[i] = { xs[i], ys[i], 0.0f, 1.0f, color, g.texCoords[size_t(i)].first,
                        g.texCoords[size_t(i)].second };
                pen += kerning + g.xAdvance;
                // A hidden quad leaves q alone, so the next glyph overwrites its slot; pen has
                // already moved on, so later glyphs keep their places.
                if (IsQuadVisible(quad))
                    ++q;
            }
        }
    }
    if (full && !reportedOverflow) {
        reportedOverflow = true;
        LogMessage(&g_Log, "Text of more than %d glyphs in one frame: the rest is left out\n", MaxQuads);
    }
    quadCount = q;
    built = true;
}

void CachedText::Render()
{
    if (totalCharacters == 0)
        return;
    if (!built)
        Build();
    if (!stateManager || !device)
        return;
    CDeviceStateManager* m = stateManager;
    m->PushStates();
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    m->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    const DWORD filter = linearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    m->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    m->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    m->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
    for (DWORD stage = 1; stage < 3; ++stage) {
        m->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    m->SetRenderState(D3DRS_LIGHTING, FALSE);
    m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    m->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    device->SetTexture(0, font ? font->GetTexture() : nullptr);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    IDirect3DVertexBuffer9* vb = vertexBuffer->GetBuffer();
    device->SetStreamSource(0, vb, vertexBuffer->GetOffset(), sizeof(Vertex));
    IDirect3DIndexBuffer9* ib = indexBuffer->GetBuffer();
    device->SetIndices(ib);
    device->SetFVF(FVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    // The vertex offset went into SetStreamSource, so the indices count from vertex 0. Ten quads
    // mean 40 vertices and 20 triangles.
    if (vb && ib && quadCount > 0)
        device->DrawIndexedPrimitive(
            D3DPT_TRIANGLELIST, 0, 0, UINT(4 * quadCount), indexBuffer->GetStartIndex(), UINT(2 * quadCount));
    m->PopStates();
}

/*
 * Draws single-line text with a bitmap font, made of one texture page and a text description that
 * gives character codes 0 to 255 a rectangle on the page, offsets and an advance. Creation stores
 * the device, makes the buffers, loads the page, parses the description and last fills the index
 * buffer, stopping at the first failure. Drawing then rewrites only the vertices, four per
 * character, because the index pattern is the same for every string. The colour, height and
 * background setters just store state that the next draw or measurement reads.
 */
#include <Engine/TextFont.h>

#include <Engine/Font.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <d3dx9tex.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The fields must stay in the order kFvf declares: position, diffuse colour, one texture
// coordinate pair. Positions are already in screen pixels, so rhw is written as 1 and no matrix is
// applied.
struct FontVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
// CreateBuffers and SetStreamSource use 28 as a literal stride: 16 bytes of position, 4 of colour
// and 8 of texture coordinates. A new field has to change those places too.
static_assert(sizeof(FontVertex) == 28);

constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

} // namespace

TextFont::TextFont() = default;

TextFont::~TextFont()
{
    if (texture)
        texture->Release();
}

namespace {

// Calls `line` with each line of the data, kept to 1023 characters; the rest
// of a longer line is skipped, so nothing is read past the data.
template <typename Handler> void ForEachLine(const char* data, size_t size, Handler line)
{
    size_t position = 0;
    while (position < size) {
        size_t end = position;
        while (end < size && data[end] != '\n')
            ++end;
        // The copy also supplies the terminating zero that sscanf needs and the raw data may lack.
        line(std::string(data + position, std::min<size_t>(end - position, 1023)));
        // Steps over the newline. For data that ends without one, end equals size, so position
        // becomes size + 1 and the loop stops.
        position = end + 1;
    }
}

} // namespace

// Works in two passes, first the page size, then the glyphs. Members are written only after the
// first pass has succeeded, and a code without a char line keeps the glyph it already had.
bool TextFont::ParseDescription(const char* data, size_t size)
{
    if (!data)
        return false;
    // The page's size comes first, wherever its line is: every glyph's
    // texture coordinates are divided by it, so a description without it (or
    // with a page of no size) is refused and the font left as it was.
    unsigned lh = 0, b = 0, sw = 0, sh = 0;
    bool common = false;
    ForEachLine(data, size, [&](const std::string& line) {
        int pages;
        // The first common line that yields all five numbers wins. The page count is read only to
        // complete that match.
        if (!common && line.compare(0, 4, "comm") == 0)
            common = std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &lh, &b,
                         &sw, &sh, &pages)
                == 5;
    });
    if (!common || sw == 0 || sh == 0)
        return false;
    lineHeight = lh;
    // Signed, so that a base under 6 gives a small negative number instead of
    // wrapping to a huge one.
    base = int(std::clamp<int64_t>(int64_t(b) - 6, INT32_MIN, INT32_MAX));
    pageWidth = sw;
    pageHeight = sh;
    height = float(base);
    ForEachLine(data, size, [&](const std::string& line) {
        // This prefix also lets "chars" lines through, but they fail the sscanf below, which wants
        // "id" after "char".
        if (line.compare(0, 4, "char") != 0)
            return;
        int id, x, y, w, h, xo, yo, xa, page;
        // All nine fields must parse and the id must fit the byte-indexed table, so id=300 is
        // skipped. If an id appears twice, the later line wins.
        if (std::sscanf(line.c_str(),
                "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i", &id, &x, &y, &w,
                &h, &xo, &yo, &xa, &page)
                == 9
            && id >= 0 && id <= 255) {
            Glyph& g = glyphs[id];
            const float pw = float(pageWidth), ph = float(pageHeight);
            // Coordinates become fractions of the page: x=64 and width=32 on a page 256 wide give
            // u 0.25 and du 0.125. They therefore stay right if the texture is loaded at another
            // size.
            g.u = float(x) / pw;
            g.v = float(y) / ph;
            g.du = float(w) / pw;
            g.dv = float(h) / ph;
            g.width = float(w);
            g.height = float(h);
            g.xOffset = float(xo);
            // As the base: yoffset=-2147483648 wrapped to a glyph two billion
            // pixels below the line.
            g.yOffset = float(int64_t(yo) - 7);
            g.xAdvance = float(xa);
        }
    });
    return true;
}

void TextFont::AddTextureMemory()
{
    CDeviceStateManager::GetInstance()->AddLoadedTextureMemory(GetTextureMemorySize(texture));
}

// Needs the device to be set already. If the description fails after the page has loaded, the new
// texture stays held until the next load or the destructor.
HRESULT TextFont::LoadFromFiles(const char* name)
{
    if (!name || !device)
        return E_FAIL;
    // This local string hides the numeric member of the same name throughout the function.
    const std::string base(name);
    // The create call overwrites the pointer, so the old reference has to be given up first or it
    // would leak.
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
    const std::string page = base + ".tga";
    UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT;
    D3DXIMAGE_INFO picture {};
    // If the picture's header can't be read, both sizes stay at D3DX_DEFAULT and the create call
    // below reports any real failure.
    if (SUCCEEDED(D3DXGetImageInfoFromFileA(page.c_str(), &picture)))
        FontPageSize(picture.Width, picture.Height, page.c_str(), &width, &height);
    HRESULT hr = D3DXCreateTextureFromFileExA(device, page.c_str(), width, height, 1, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
    if (FAILED(hr))
        return hr;
    AddTextureMemory();
    const std::string description = base + ".fnt";
    std::vector<uint8_t> bytes;
    if (!Storage::ReadWholeFile(description.c_str(), Storage::kMaxTextFileBytes, "font description", bytes))
        return E_FAIL;
    if (!ParseDescription(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
        LogMessage(&g_Log, "The font description %s has no page size (its common line); the font is not used\n",
            description.c_str());
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TextFont::LoadFromResources(WORD descriptionId, WORD textureId)
{
    if (!device)
        return E_FAIL;
    HMODULE module = GetModuleHandleA(nullptr);
    if (texture) {
        texture->Release();
        texture = nullptr;
    }
    HRESULT hr = D3DXCreateTextureFromResourceExA(device, module, MAKEINTRESOURCEA(textureId), D3DX_DEFAULT,
        D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
    if (FAILED(hr))
        return hr;
    AddTextureMemory();
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(descriptionId), RT_RCDATA);
    HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
    const void* data = handle ? LockResource(handle) : nullptr;
    // The null test comes first, so the size is asked for only when the resource was found.
    // Resource data carries no terminator, which is why its size goes along.
    if (!data || !ParseDescription(static_cast<const char*>(data), SizeofResource(module, info))) {
        LogMessage(&g_Log,
            "The font description resource %u has no page size (its common line); the font is not used\n",
            unsigned(descriptionId));
        return E_FAIL;
    }
    return S_OK;
}

// Both buffers must exist for success, since PrefillBuffers uses them without checking.
HRESULT TextFont::CreateBuffers()
{
    vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(
        UINT(vertexCapacity) * 28, kFvf, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true, "Font");
    indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        UINT(indexCapacity) * 2, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
    return vertexBuffer && indexBuffer ? S_OK : E_OUTOFMEMORY;
}

void TextFont::PrefillBuffers()
{
    const DWORD color = PackColor(colour[0], colour[1], colour[2], colour[3]);
    FontVertex* v = static_cast<FontVertex*>(vertexBuffer->GetData(true));
    for (int i = 0; i < vertexCapacity; ++i)
        v[i] = { 0, 0, 0, 1, color, 0, 0 };
    uint16_t* idx = static_cast<uint16_t*>(indexBuffer->GetData(true));
    for (int i = 0; i < characterCapacity; ++i) {
        // Each character owns four vertices and six indices: character 0 uses 0,1,2 and 1,3,2,
        // character 1 uses 4,5,6 and 5,7,6. With 16-bit indices the capacity can't go beyond 16384
        // characters.
        const uint16_t b = uint16_t(4 * i);
        const uint16_t pattern[6]
            = { b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2) };
        std::memcpy(idx + 6 * i, pattern, sizeof(pattern));
    }
}

HRESULT TextFont::CreateFromFiles(IDirect3DDevice9* newDevice, const char* name)
{
    // Stored before loading because LoadFromFiles refuses to run without a device.
    device = newDevice;
    HRESULT hr = CreateBuffers();
    if (FAILED(hr))
        return hr;
    hr = LoadFromFiles(name);
    if (FAILED(hr))
        return hr;
    PrefillBuffers();
    return S_OK;
}

HRESULT TextFont::CreateFromResources(IDirect3DDevice9* newDevice, WORD descriptionId, WORD textureId)
{
    device = newDevice;
    HRESULT hr = CreateBuffers();
    if (FAILED(hr))
        return hr;
    hr = LoadFromResources(descriptionId, textureId);
    if (FAILED(hr))
        return hr;
    PrefillBuffers();
    return S_OK;
}

void TextFont::SetColour(float r, float g, float b, float a)
{
    colour[0] = r;
    colour[1] = g;
    colour[2] = b;
    colour[3] = a;
}

// Call this after loading: the scale is derived from the base that parsing sets, and parsing also
// resets the height. With a base of 26, a height of 52 gives a scale of 2.
void TextFont::SetHeight(float pixels)
{
    height = pixels;
    // A base of 0 or below has no size to scale from (a negative scale would
    // mirror the text).
    scale = base > 0 ? pixels / float(base) : 1.0f;
}

void TextFont::SetBackgroundColour(uint32_t argb)
{
    // The factor is 1/255, so 0x80FF0000 becomes red 1.0 with alpha of about 0.5. An alpha of zero
    // turns the background off in DrawText.
    background[0] = float((argb >> 16) & 0xFF) * 0.003921569f;
    background[1] = float((argb >> 8) & 0xFF) * 0.003921569f;
    background[2] = float(argb & 0xFF) * 0.003921569f;
    background[3] = float((argb >> 24) & 0xFF) * 0.003921569f;
}

uint32_t TextFont::GetTextWidth(const char* text) const
{
    if (!text)
        return 0;
    float sum = 0.0f;
    // The cast keeps bytes above 127 from becoming negative indices where char is signed. A
    // newline gets no special treatment and is looked up like any other code.
    for (const char* p = text; *p; ++p)
        sum += glyphs[uint8_t(*p)].xAdvance;
    // The sum is scaled and rounded once, so three advances of 10 at scale 1.5 give 45. Clamping
    // at zero stops a negative total from wrapping to a huge unsigned width.
    return uint32_t(std::max(PixelsToInt(sum * scale), 0));
}

void TextFont::DrawText(int x, int y, const char* text)
{
    if (!text || !device || !vertexBuffer || !indexBuffer)
        return;
    // The buffers hold 200 characters; a longer string is cut there.
    std::string s(text);
    if (s.size() > size_t(characterCapacity))
        s.resize(size_t(characterCapacity));
    // The box is drawn before the text so that the text lies on top. It reaches 2 pixels past the
    // sides and 1 past the top and bottom: x=10 with a width of 45 spans 8 to 57.
    if (background[3] > 0.000001f) {
        const int width = int(GetTextWidth(s.c_str()));
        Font::DrawRect(device, x - 2, y - 1, PixelsToInt(float(x) + float(width) + 2.0f),
            PixelsToInt(float(y) + height + 1.0f), background[0], background[1], background[2], background[3]);
    }
    const DWORD color = PackColor(colour[0], colour[1], colour[2], colour[3]);
    FontVertex* v = static_cast<FontVertex*>(vertexBuffer->GetData(true));
    float pen = float(x);
    const float top = float(y);
    for (size_t i = 0; i < s.size(); ++i) {
        const Glyph& g = glyphs[uint8_t(s[i])];
        // With the pen at 100, an offset of 2, a width of 10 and a scale of 2, the quad runs from
        // 104 to 124. The pen then moves by the advance, not by the width.
        const float x0 = pen + g.xOffset * scale, x1 = pen + (g.xOffset + g.width) * scale;
        const float y0 = top + g.yOffset * scale, y1 = top + (g.yOffset + g.height) * scale;
        FontVertex* q = v + 4 * i;
        // Corners go top left, top right, bottom left, bottom right, the order the prefilled
        // indices rely on.
        q[0] = { x0, y0, 0, 1, color, g.u, g.v };
        q[1] = { x1, y0, 0, 1, color, g.u + g.du, g.v };
        q[2] = { x0, y1, 0, 1, color, g.u, g.v + g.dv };
        q[3] = { x1, y1, 0, 1, color, g.u + g.du, g.v + g.dv };
        pen += g.xAdvance * scale;
    }
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    // Must be matched by PopStates at the end, so don't add a return in between.
    m->PushStates();
    IDirect3DVertexBuffer9* vb = vertexBuffer->GetBuffer();
    IDirect3DIndexBuffer9* ib = indexBuffer->GetBuffer();
    // The offset makes vertex 0 the font's own first vertex, which is why the zero-based indices
    // work with a base vertex of 0 in the draw call.
    device->SetStreamSource(0, vb, vertexBuffer->GetOffset(), 28);
    device->SetIndices(ib);
    device->SetVertexShader(nullptr);
    device->SetFVF(kFvf);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    // Texture and vertex colour are multiplied, for alpha as well, so white glyphs on the page
    // take on the text colour.
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage < 3; ++stage) {
        m->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // Fully transparent pixels are dropped and the rest are blended by their alpha.
    m->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    m->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    m->SetRenderState(D3DRS_ALPHAREF, 0);
    m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    const UINT n = UINT(s.size());
    // An empty string skips the draw but still reaches PopStates. Three characters use 12 vertices
    // and 6 triangles.
    if (vb && ib && n > 0)
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, indexBuffer->GetStartIndex(), 2 * n);
    m->PopStates();
}

// The alignment values are fractions of the text's size: 0 puts its left or top edge at the point,
// 0.5 centres it, 1 puts the right or bottom edge there. With x=400, a width of 90 and 0.5,
// drawing starts at 355. Null text measures as 0 and DrawText ignores it.
void TextFont::DrawAlignedText(int x, int y, float alignX, float alignY, const char* text)
{
    const float width = float(GetTextWidth(text));
    DrawText(PixelsToInt(float(x) - width * alignX), PixelsToInt(float(y) - alignY * height), text);
}

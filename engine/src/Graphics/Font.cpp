#include <Engine/Font.h>

#include <Engine/BufferManager.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <d3dx9tex.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

uint8_t ColorChannelToByte(float value)
{
    if (value >= 1.0f)
        return 255;
    if (!(value > 0.0f))
        return 0;
    return uint8_t(value * 255.0f + 0.5f);
}

DWORD PackColor(float r, float g, float b, float a)
{
    return (DWORD(ColorChannelToByte(a)) << 24) | (DWORD(ColorChannelToByte(r)) << 16)
        | (DWORD(ColorChannelToByte(g)) << 8) | DWORD(ColorChannelToByte(b));
}

int PixelsToInt(float pixels)
{
    constexpr float limit = 1073741824.0f;
    if (!(pixels > -limit))
        return pixels < 0.0f ? -int(limit) : 0;
    return pixels < limit ? int(pixels) : int(limit);
}

void FontPageSize(UINT pictureWidth, UINT pictureHeight, const char* source, UINT* width, UINT* height)
{
    const std::string page = std::string("The font page of ") + (source ? source : "a font");
    LoosePictureSize(pictureWidth, pictureHeight, kMaxFontPageSide, page.c_str(), width, height);
    if (*width >= pictureWidth && *height >= pictureHeight)
        *width = *height = D3DX_DEFAULT; // not made smaller: its own size, as pages always were
}

namespace {

#pragma pack(push, 1)
struct FontHeader {
    char magic[4];
    char version;
    uint8_t unused[3];
    int32_t lineHeight;
    int32_t pageWidth;
    int32_t pageHeight;
    int32_t pageSize;
    int32_t glyphCount;
    int32_t kerningCount;
};
struct GlyphRecord {
    uint32_t code;
    int32_t xOffset, yOffset;
    int32_t x, y;
    int32_t width, height;
    int32_t xAdvance;
};
#pragma pack(pop)
static_assert(sizeof(FontHeader) == 32 && sizeof(GlyphRecord) == 32 && sizeof(Font::KerningPair) == 8);

// One UTF-16 code unit as one byte of the ANSI code page the fonts were made
// for: Windows-1252, named, since this system's own ANSI code page is UTF-8,
// which has no one-byte form for these characters.
uint8_t AnsiByte(uint16_t unit)
{
    const WCHAR wide = WCHAR(unit);
    char narrow = '?';
    if (WideCharToMultiByte(1252, 0, &wide, 1, &narrow, 1, nullptr, nullptr) != 1)
        narrow = '?';
    return uint8_t(narrow);
}

// The widest and highest a glyph may be, in lines of its font; the
// program's own glyphs are at most 1.1 lines high and wide.
constexpr int64_t kMaxGlyphLines = 4;

const Font::Glyph& EmptyGlyph()
{
    static const Font::Glyph glyph;
    return glyph;
}

} // namespace

Font::Font() = default;

Font::~Font()
{
    if (pageTexture)
        pageTexture->Release();
}

const Font::Glyph& Font::GetGlyph(uint8_t c) const
{
    return c < glyphs.size() ? glyphs[c] : EmptyGlyph();
}

bool Font::ParseTables(const void* data, uint32_t size, uint32_t* pageOffset, uint32_t* pageSize)
{
    if (!data || size < sizeof(FontHeader))
        return false;
    FontHeader header;
    std::memcpy(&header, data, sizeof(header));
    if (std::memcmp(header.magic, "fnt0", 4) != 0)
        return false;
    // Counts come from outside: the records and the page must lie inside
    // the data before anything is read or allocated from them.
    if (header.glyphCount < 0 || header.kerningCount < 0 || header.pageSize < 0)
        return false;
    const uint64_t needed = uint64_t(sizeof(FontHeader)) + 32ull * uint64_t(header.glyphCount)
        + 8ull * uint64_t(header.kerningCount) + uint64_t(header.pageSize);
    if (needed > size)
        return false;
    // Texture coordinates are divided by the page's size.
    if (header.pageWidth <= 0 || header.pageHeight <= 0)
        return false;

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const bool version1 = header.version == '1';

    // Text is drawn at a size set by the line height (the program's text at
    // 15 pixels a line, so at 15 / line height times the glyphs' own size):
    // a glyph is a few lines high and wide at most. Out of proportion, each
    // character is a blended quad over the whole screen (a line height of 1
    // with glyphs the size of the page made every character of the loading
    // screen one), so such a font is refused.
    if (header.lineHeight <= 0) {
        LogMessage(&g_Log, "A font is refused: its line height is %d\n", int(header.lineHeight));
        return false;
    }
    std::vector<GlyphRecord> records(size_t(header.glyphCount));
    if (!records.empty())
        std::memcpy(records.data(), bytes + sizeof(FontHeader), records.size() * sizeof(GlyphRecord));
    const int64_t largest = int64_t(header.lineHeight) * kMaxGlyphLines;
    for (const GlyphRecord& r : records)
        if (r.width < 0 || r.height < 0 || r.width > largest || r.height > largest) {
            LogMessage(&g_Log, "A font is refused: glyph %u is %d x %d, out of proportion to its line height of %d\n",
                unsigned(r.code), int(r.width), int(r.height), int(header.lineHeight));
            return false;
        }
    lineHeight = header.lineHeight;
    if (version1)
        for (GlyphRecord& r : records)
            r.code = AnsiByte(uint16_t(r.code & 0xFFFF));

    // A font loaded again (a new device, another file under the name) starts
    // from empty tables: nothing of the font before it stays.
    std::vector<Glyph> fresh(256);
    const float w = float(header.pageWidth);
    const float h = float(header.pageHeight);
    for (const GlyphRecord& r : records) {
        Glyph& g = fresh[r.code & 0xFF];
        const float u = float(r.x) / w, v = float(r.y) / h;
        const float du = float(r.width) / w, dv = float(r.height) / h;
        g.du = du;
        g.dv = dv;
        g.width = float(r.width);
        g.height = float(r.height);
        g.texCoords.push_back({ u, v });
        g.texCoords.push_back({ u + du, v });
        g.texCoords.push_back({ u + du, v + dv });
        g.texCoords.push_back({ u, v + dv });
        g.xOffset = float(r.xOffset);
        g.yOffset = float(r.yOffset);
        g.defined = true;
        g.xAdvance = float(r.xAdvance);
    }

    kerningPairs.resize(size_t(header.kerningCount));
    if (!kerningPairs.empty())
        std::memcpy(kerningPairs.data(), bytes + sizeof(FontHeader) + records.size() * sizeof(GlyphRecord),
            kerningPairs.size() * sizeof(KerningPair));
    for (const KerningPair& pair : kerningPairs) {
        const uint8_t first = AnsiByte(pair.first);
        const uint8_t second = AnsiByte(pair.second);
        fresh[first].kerning[static_cast<signed char>(second)] = pair.amount;
    }
    glyphs = std::move(fresh);

    *pageOffset = uint32_t(
        sizeof(FontHeader) + records.size() * sizeof(GlyphRecord) + kerningPairs.size() * sizeof(KerningPair));
    *pageSize = uint32_t(header.pageSize);
    return true;
}

bool Font::LoadFromMemory(const void* data, uint32_t size, const char* source)
{
    uint32_t pageOffset = 0, pageSize = 0;
    if (!ParseTables(data, size, &pageOffset, &pageSize))
        return false;

    // A reload gives the old page back first.
    if (pageTexture) {
        pageTexture->Release();
        pageTexture = nullptr;
    }
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = manager->GetDevice();
    if (!device)
        return false;
    const uint8_t* page = static_cast<const uint8_t*>(data) + pageOffset;
    UINT width = D3DX_DEFAULT, height = D3DX_DEFAULT;
    D3DXIMAGE_INFO picture {};
    if (SUCCEEDED(D3DXGetImageInfoFromFileInMemory(page, pageSize, &picture)))
        FontPageSize(picture.Width, picture.Height, source, &width, &height);
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, page, pageSize, width, height, 1, 0, D3DFMT_UNKNOWN,
        D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr, &pageTexture);
    if (FAILED(hr) || !pageTexture) {
        pageTexture = nullptr;
        return false;
    }
    manager->AddLoadedTextureMemory(GetTextureMemorySize(pageTexture));
    return true;
}

bool Font::LoadFromFile(const char* path)
{
    if (!path)
        return false;
    std::vector<uint8_t> bytes;
    if (!Storage::ReadWholeFile(path, Storage::kMaxFontFileBytes, "font", bytes) || bytes.empty())
        return false;
    if (!LoadFromMemory(bytes.data(), uint32_t(bytes.size()), path)) {
        LogMessage(&g_Log, "The font file %s could not be used as a font\n", path);
        return false;
    }
    return true;
}

bool Font::LoadFromResource(const std::string& name)
{
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(module, name.c_str(), RT_RCDATA);
    if (!info)
        return false;
    HGLOBAL handle = LoadResource(module, info);
    if (!handle)
        return false;
    const void* data = LockResource(handle);
    const DWORD size = SizeofResource(module, info);
    if (!data)
        return false;
    // A broken embedded font is a failed load, so the caller can fall back.
    return LoadFromMemory(data, size, name.c_str());
}

// ---------------------------------------------------------------------------
// DrawRect

namespace {

struct RectVertex {
    float x, y, z, rhw;
    DWORD color;
};
static_assert(sizeof(RectVertex) == 20);

} // namespace

void Font::DrawRect(IDirect3DDevice9* device, int x1, int y1, int x2, int y2, float r, float g, float b, float a)
{
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    if (!device)
        device = manager->GetDevice();
    if (!device)
        return;

    // One pair of buffers for the whole run; made again only when they have
    // no device buffer, as when their managers were destroyed (a manager
    // made anew may sit at the old one's address, so the address says
    // nothing) or the buffers could not be made.
    static VertexBufferPtr vertices;
    static IndexBufferPtr indices;
    if (!vertices || !indices || !vertices->GetBuffer() || !indices->GetBuffer()) {
        vertices = CVertexBufferManager::GetInstance()->CreateBuffer(80, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
            D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false, "Font::DrawRect");
        indices = CIndexBufferManager::GetInstance()->CreateBuffer(
            12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Font::DrawRect");
        const uint16_t pattern[6] = { 0, 1, 2, 1, 3, 2 };
        std::memcpy(indices->GetData(true), pattern, sizeof(pattern));
    }

    const DWORD color = PackColor(r, g, b, a);
    RectVertex* v = static_cast<RectVertex*>(vertices->GetData(true));
    v[0] = { float(x1), float(y1), 0.0f, 1.0f, color };
    v[1] = { float(x2), float(y1), 0.0f, 1.0f, color };
    v[2] = { float(x1), float(y2), 0.0f, 1.0f, color };
    v[3] = { float(x2), float(y2), 0.0f, 1.0f, color };

    manager->PushStates();
    device->SetStreamSource(0, vertices->GetBuffer(), vertices->GetOffset(), 20);
    device->SetIndices(indices->GetBuffer());
    device->SetVertexShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    for (DWORD stage = 0; stage < 3; ++stage)
        device->SetTexture(stage, nullptr);

    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage < 3; ++stage) {
        manager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        manager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    manager->SetRenderState(D3DRS_COLORVERTEX, TRUE);

    if (vertices->GetBuffer() && indices->GetBuffer())
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, indices->GetStartIndex(), 2);
    manager->PopStates();
}

// Resources, copies, presentation, gamma, device loss and the state filter
// on the OpenGL device.
#include "gl_fixture.h"

#include "d3d9/objects.h"

#include <d3dx9.h>

#include <cstring>

#include <string>

using namespace d3d9test;

namespace {

// GoogleTest appends this string to the name of each parameterised test, so the names in a case
// table must be unique within their suite and hold only letters, digits and underscores.
template <typename T> std::string CaseName(const ::testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

// Draws a texture over the whole back buffer with point sampling.
void DrawTextured(IDirect3DDevice9* device, IDirect3DBaseTexture9* tex)
{
    // No sampler state is set here, so the point sampling comes from the Direct3D default filters.
    // A test that has switched stage 0 to linear filtering would get blended texels from this
    // helper.
    device->SetTexture(0, tex);
    // SELECTARG1 with the texture as argument 1 passes the texel through untouched for colour, and
    // the alpha pair below does the same, so what lands in the target is the sampled value and not
    // a product with the vertex colour.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Direct3D 9 puts pixel centres at whole coordinates, so the quad runs from -0.5 to kSize -
    // 0.5 to cover the target exactly. Pixel x then samples at u = (x + 0.5) / kSize, and a
    // texture kSize texels wide maps one texel to one pixel.
    const RhwTexVertex v[4] = { { -0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0 },
        { kSize - 0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0 }, { -0.5f, kSize - 0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1 },
        { kSize - 0.5f, kSize - 0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1 } };
    device->SetFVF(kRhwTexFvf);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex));
    device->EndScene();
    // The device holds a reference to a bound texture, so it is unbound here and the caller's
    // Release can really free it.
    device->SetTexture(0, nullptr);
}

} // namespace

// ---- texture formats: upload through LockRect, sample, compare ----

struct FormatCase {
    // Becomes the suffix of the test name through CaseName.
    const char* name;
    D3DFORMAT format;
    std::vector<uint8_t> texel; // one texel (or one 4x4 block) in the format's memory layout
    uint32_t expected; // sampled colour as A8R8G8B8 (alpha checked only when checkAlpha)
    bool checkAlpha;
};

// Joins the device fixture with a table row, so each format runs as a test of its own.
class TextureFormat : public GLDeviceTest, public ::testing::WithParamInterface<FormatCase> { };

// Writes one repeated texel or block through LockRect, draws it into an A8R8G8B8 target and
// compares a single pixel. The whole texture has one colour, so neither filtering nor the exact
// pixel position affects the result.
TEST_P(TextureFormat, UploadsAndSamplesTheDocumentedLayout)
{
    const FormatCase& c = GetParam();
    IDirect3DTexture9* tex = nullptr;
    // Four by four texels is the smallest size that is one whole DXT block, which lets the plain
    // and the block formats share the same texture size.
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Only these two block formats occur in the table. Another one has to be added here, or its
    // bytes would be copied as if they were single texels.
    const bool block = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT5;
    if (block) {
        // The level is exactly one block, 8 bytes for DXT1 and 16 for DXT5, so one copy fills it
        // and the pitch plays no part.
        std::memcpy(lr.pBits, c.texel.data(), c.texel.size());
    } else {
        // Rows are stepped by Pitch and not by four times the texel size, because a row may be
        // padded. R8G8B8, for example, has only 12 bytes of texels in a row.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * c.texel.size(), c.texel.data(),
                    c.texel.size());
    }
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    IDirect3DSurface9* rt = nullptr;
    // The target has an alpha channel so that the sampled alpha can be read back along with the
    // colour.
    ASSERT_EQ(
        device_->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    // Binding a render target also sets the viewport to its full size, so no viewport call is
    // needed before the clear and the draw.
    device_->SetRenderTarget(0, rt);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
    DrawTextured(device_, tex);
    auto px = ReadSurface(rt);
    const uint32_t p = At(px, 20, 20);
    // The tolerance of 9 leaves room for about one step of a five bit channel, since 255 / 31 is
    // roughly 8.2.
    EXPECT_TRUE(Near(p, c.expected, 9)) << std::hex << p << " expected " << c.expected;
    if (c.checkAlpha) {
        EXPECT_NEAR(int(p >> 24), int(c.expected >> 24), 9) << std::hex << p;
    }
    IDirect3DSurface9* bb = nullptr;
    // GetBackBuffer adds a reference. The target is bound back before rt is released, because the
    // device still holds a reference to a bound surface.
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    device_->SetRenderTarget(0, bb);
    bb->Release();
    rt->Release();
    tex->Release();
}

// Bytes are listed in memory order, lowest first, so 30 60 90 80 is the A8R8G8B8 value 0x80906030.
// For A4R4G4B4, 84 F0 is the word 0xF084: alpha F, red 0, green 8, blue 4, each nibble doubled to
// give FF008844. For the signed L6V5U5 row the word is 0x80F0: u is -16 and clamps to 0, v is 7 of
// 15 and gives 0x77, luminance is 32 of 63 and gives 0x82. Formats without stored alpha expect FF.
INSTANTIATE_TEST_SUITE_P(Formats, TextureFormat,
    ::testing::Values(FormatCase { "A8R8G8B8", D3DFMT_A8R8G8B8, { 0x30, 0x60, 0x90, 0x80 }, 0x80906030, true },
        FormatCase { "X8R8G8B8", D3DFMT_X8R8G8B8, { 0x30, 0x60, 0x90, 0x00 }, 0xFF906030, true },
        FormatCase { "R5G6B5", D3DFMT_R5G6B5, { 0x00, 0xF8 }, 0xFFFF0000, true }, // red
        FormatCase { "X1R5G5B5", D3DFMT_X1R5G5B5, { 0xE0, 0x03 }, 0xFF00FF00, true }, // green, alpha forced
        FormatCase { "A1R5G5B5", D3DFMT_A1R5G5B5, { 0x1F, 0x00 }, 0x000000FF, true }, // blue, alpha 0
        FormatCase { "A4R4G4B4", D3DFMT_A4R4G4B4, { 0x84, 0xF0 }, 0xFF008844, true },
        FormatCase { "R8G8B8", D3DFMT_R8G8B8, { 0x10, 0x20, 0x30 }, 0xFF302010, true },
        FormatCase { "A8", D3DFMT_A8, { 0x80 }, 0x80000000, true },
        FormatCase { "L8", D3DFMT_L8, { 0x60 }, 0xFF606060, true },
        FormatCase { "A8L8", D3DFMT_A8L8, { 0x60, 0x40 }, 0x40606060, true },
        // Bump maps: du in red, dv in green (negative values clamp to 0 in the stage), luminance in blue.
        FormatCase { "V8U8", D3DFMT_V8U8, { 0x40, 0xC0 }, 0xFF8000FF, true },
        FormatCase { "L6V5U5", D3DFMT_L6V5U5, { 0x0F, 0xFC }, 0xFFFF00FF, true }, // u +15, v 0, l 63
        FormatCase { "L6V5U5Signed", D3DFMT_L6V5U5, { 0xF0, 0x80 }, 0xFF007782, true }, // u -16, v +7, l 32
        FormatCase { "X8L8V8U8", D3DFMT_X8L8V8U8, { 0x40, 0x80, 0x60, 0x00 }, 0xFF800060, true },
        // DXT1 block: colour0 = pure red (565), colour1 = black, all indices 0.
        FormatCase { "DXT1", D3DFMT_DXT1, { 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0 }, 0xFFFF0000, true },
        // DXT5 block: alpha0 = 0x80, all alpha indices 0; colour as above but green.
        FormatCase { "DXT5", D3DFMT_DXT5, { 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0x00, 0x00, 0, 0, 0, 0 },
            0x8000FF00, true }),
    CaseName<FormatCase>);

// Fills a texture with blue, rewrites a 4x4 rectangle in red and then looks at texels on both
// sides of the rectangle's edges, which shows both a misplaced upload and one that spills over.
TEST_F(GLDeviceTest, LockingASubRectangleUpdatesOnlyIt)
{
    IDirect3DTexture9* tex = nullptr;
    // As large as the back buffer, so that DrawTextured maps texel (x, y) to pixel (x, y) and the
    // checks below can use texel coordinates.
    ASSERT_EQ(device_->CreateTexture(kSize, kSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF0000FF;
    tex->UnlockRect(0);
    // Right and bottom are exclusive, so this covers columns 8 to 11 and rows 16 to 19.
    const RECT r { 8, 16, 12, 20 };
    // The flags are 0, so the texels outside the rectangle have to keep the blue of the first
    // lock.
    ASSERT_EQ(tex->LockRect(0, &lr, &r, 0), D3D_OK);
    // pBits points at the rectangle's own top left texel, so the loops start at 0, while the pitch
    // is still that of the whole level.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFFFF0000;
    tex->UnlockRect(0);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    DrawTextured(device_, tex);
    auto px = ReadBackBuffer();
    // The first and last texel inside are red. The texel one column to the right of the last and
    // the one a row above the first must still be blue.
    EXPECT_EQ(Rgb(At(px, 8, 16)), 0xFF0000u);
    EXPECT_EQ(Rgb(At(px, 11, 19)), 0xFF0000u);
    EXPECT_EQ(Rgb(At(px, 12, 19)), 0x0000FFu);
    EXPECT_EQ(Rgb(At(px, 8, 15)), 0x0000FFu);
    tex->Release();
}

TEST_F(GLDeviceTest, LockRejectsBadRectanglesAndDoubleLocks)
{
    IDirect3DTexture9* tex = nullptr;
    // A level count of 0 asks for the full chain: 16, 8, 4, 2 and 1 texels, which makes five
    // levels and leaves index 5 as the first invalid one.
    ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 5u);
    D3DLOCKED_RECT lr;
    // One column too wide for a level of 16 texels.
    const RECT outside { 0, 0, 17, 4 };
    EXPECT_EQ(tex->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex->LockRect(5, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(tex->LockRect(4, &lr, nullptr, 0), D3D_OK); // the 1x1 level
    // Lock state is kept per level, and a texture level cannot be locked twice. The refused second
    // lock must not count, so one unlock succeeds and the next one fails.
    EXPECT_EQ(tex->LockRect(4, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(tex->UnlockRect(4), D3D_OK);
    EXPECT_EQ(tex->UnlockRect(4), D3DERR_INVALIDCALL);
    tex->Release();
}

TEST_F(GLDeviceTest, CubeFacesAreAddressedInDirect3DOrder)
{
    // Six faces of distinct colours, sampled with camera-space reflection off
    // a quad facing the camera: the reflection of the view ray points back at
    // the viewer, -z, face 5.
    IDirect3DCubeTexture9* cube = nullptr;
    // One level of 4x4 texels per face. Every face is filled with a single colour, so the sampled
    // colour tells which face was chosen.
    ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // Indexed by the D3DCUBEMAP_FACES values, +X, -X, +Y, -Y, +Z, -Z. Face 5 is magenta and its
    // opposite, face 4, is cyan, so a flipped z axis would show up as cyan.
    const uint32_t colours[6] = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF };
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[f];
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    // A 90 degree field of view scales x / z by 1. World and view matrices stay at identity, so
    // the vertex positions below are already in camera space.
    const D3DMATRIX proj = Perspective(3.14159265f / 2.0f, 1.0f, 1.0f, 100.0f);
    device_->SetTransform(D3DTS_PROJECTION, &proj);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetTexture(0, cube);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // Texture coordinates are generated from the normal and the view ray, so the vertices carry
    // none. With the ray (0, 0, 1) and the normal (0, 0, -1), r = e - 2(e.n)n gives (0, 0, -1).
    device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    // At z = 5 the corners lie 0.1 / 5 = 0.02 from the centre in clip space, so the quad covers
    // little more than the centre pixel and the view ray is almost straight along z. The order is
    // clockwise on screen, which the default culling keeps.
    const LitVertex v[4] = { { -0.1f, 0.1f, 5, 0, 0, -1 }, { 0.1f, 0.1f, 5, 0, 0, -1 }, { -0.1f, -0.1f, 5, 0, 0, -1 },
        { 0.1f, -0.1f, 5, 0, 0, -1 } };
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->SetFVF(kLitFvf);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex));
    device_->EndScene();
    auto px = ReadBackBuffer();
    EXPECT_EQ(Rgb(At(px, kSize / 2, kSize / 2)), Rgb(colours[D3DCUBEMAP_FACE_NEGATIVE_Z]));
    device_->SetTexture(0, nullptr);
    cube->Release();
}

// ---- vertex and index buffers ----

TEST_F(GLDeviceTest, IndexedDrawHonoursOffsetsBaseVertexAndStartIndex)
{
    // Vertex buffer: 4 junk vertices, then a full-screen quad (4 vertices).
    // Stream offset skips 2 vertices, base vertex 2 skips the other 2;
    // start index 3 skips a junk triangle in the index buffer.
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    // Created with room for eight vertices, of which the draw may reach only the last four if all
    // offsets are added up correctly.
    ASSERT_EQ(
        device_->CreateVertexBuffer(8 * sizeof(RhwVertex), D3DUSAGE_WRITEONLY, kRhwFvf, D3DPOOL_MANAGED, &vb, nullptr),
        D3D_OK);
    // Nine indices of 16 bits, so the size in bytes is twice the count.
    ASSERT_EQ(
        device_->CreateIndexBuffer(9 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    RhwVertex* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
    // The junk vertices all sit on one point, so a triangle made of them has no area. A wrong
    // offset therefore leaves at least part of the target black instead of green.
    for (int i = 0; i < 4; ++i)
        v[i] = { 30, 30, 0.5f, 1, 0xFFFF0000 };
    const float e = kSize - 0.5f;
    v[4] = { -0.5f, -0.5f, 0.5f, 1, 0xFF00FF00 };
    v[5] = { e, -0.5f, 0.5f, 1, 0xFF00FF00 };
    v[6] = { -0.5f, e, 0.5f, 1, 0xFF00FF00 };
    v[7] = { e, e, 0.5f, 1, 0xFF00FF00 };
    vb->Unlock();
    uint16_t* idx = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
    // The first three indices are the junk triangle. The other six are the two halves of the quad,
    // wound the same way so that culling treats them alike.
    const uint16_t data[9] = { 0, 0, 0, 0, 1, 2, 2, 1, 3 };
    std::memcpy(idx, data, sizeof(data));
    ib->Unlock();
    // The stream offset is in bytes, whereas the base vertex in the draw is counted in vertices.
    // Index 3 ends up at vertex 3 + 2 + 2 = 7.
    device_->SetStreamSource(0, vb, 2 * sizeof(RhwVertex), sizeof(RhwVertex));
    device_->SetIndices(ib);
    device_->SetFVF(kRhwFvf);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->BeginScene();
    // Two triangles from start index 3 read entries 3 to 8, which is exactly up to the end of the
    // index buffer.
    ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 3, 2), D3D_OK);
    // From start index 6 the same two triangles would need entries 6 to 11, but the buffer holds
    // nine, so the call has to be refused before anything is read.
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 6, 2), D3DERR_INVALIDCALL)
        << "indices past the buffer";
    device_->EndScene();
    auto px = ReadBackBuffer();
    // The two pixels lie in opposite corners, one in each triangle of the quad, so both triangles
    // must have been drawn.
    EXPECT_EQ(Rgb(At(px, 1, 1)), 0x00FF00u);
    EXPECT_EQ(Rgb(At(px, kSize - 2, kSize - 2)), 0x00FF00u);
    // The device keeps references to bound buffers, so they are unbound before the test gives up
    // its own.
    device_->SetStreamSource(0, nullptr, 0, 0);
    device_->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

TEST_F(GLDeviceTest, DynamicBufferDiscardAndNoOverwriteKeepEarlierDraws)
{
    // Two draws from one dynamic buffer: the second appends with NOOVERWRITE
    // after the first is queued, then a DISCARD refills it for a third.
    IDirect3DVertexBuffer9* vb = nullptr;
    // Room for two triangles. Dynamic usage is what allows the DISCARD and NOOVERWRITE locks, and
    // such a buffer belongs in the default pool.
    ASSERT_EQ(device_->CreateVertexBuffer(
                  6 * sizeof(RhwVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kRhwFvf, D3DPOOL_DEFAULT, &vb, nullptr),
        D3D_OK);
    // Writes a right triangle with legs of 10 pixels and its corner at (x, 0). The point (x + 2,
    // 2) lies well inside it, which is where the checks below look.
    auto tri = [](RhwVertex* v, float x, D3DCOLOR c) {
        v[0] = { x, 0, 0.5f, 1, c };
        v[1] = { x + 10, 0, 0.5f, 1, c };
        v[2] = { x, 10, 0.5f, 1, c };
    };
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->SetFVF(kRhwFvf);
    // The stream is bound once, before the first lock. The draws must follow the buffer's current
    // contents through every later lock without a new SetStreamSource.
    device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
    device_->BeginScene();
    RhwVertex* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 3 * sizeof(RhwVertex), reinterpret_cast<void**>(&v), D3DLOCK_DISCARD), D3D_OK);
    tri(v, 0, 0xFFFF0000);
    vb->Unlock();
    device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    // Appends behind the first triangle. Offset and size are in bytes, and the draw that follows
    // starts at vertex 3 to match.
    ASSERT_EQ(vb->Lock(3 * sizeof(RhwVertex), 3 * sizeof(RhwVertex), reinterpret_cast<void**>(&v), D3DLOCK_NOOVERWRITE),
        D3D_OK);
    tri(v, 20, 0xFF00FF00);
    vb->Unlock();
    device_->DrawPrimitive(D3DPT_TRIANGLELIST, 3, 1);
    // This lock covers the same bytes as the first draw used. If that draw saw the new contents,
    // the red triangle at x = 0 would be gone.
    ASSERT_EQ(vb->Lock(0, 3 * sizeof(RhwVertex), reinterpret_cast<void**>(&v), D3DLOCK_DISCARD), D3D_OK);
    tri(v, 40, 0xFF0000FF);
    vb->Unlock();
    device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    device_->EndScene();
    auto px = ReadBackBuffer();
    // All three triangles must be present with their own colours, so each draw used the contents
    // from the time it was issued.
    EXPECT_EQ(Rgb(At(px, 2, 2)), 0xFF0000u);
    EXPECT_EQ(Rgb(At(px, 22, 2)), 0x00FF00u);
    EXPECT_EQ(Rgb(At(px, 42, 2)), 0x0000FFu);
    device_->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

// ---- copies ----

TEST_F(GLDeviceTest, StretchRectScalesIntoARenderTargetTexture)
{
    // 1. Back buffer: left half red, right half green. 2. StretchRect the
    // right half into a 16x16 render-target texture. 3. Draw that texture.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    // Clear takes a D3DRECT and StretchRect a RECT, which is why the same area is spelled out
    // twice.
    const D3DRECT right { kSize / 2, 0, kSize, kSize };
    device_->Clear(1, &right, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    IDirect3DTexture9* tex = nullptr;
    // StretchRect into a texture level needs render target usage in the default pool.
    ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
        D3D_OK);
    IDirect3DSurface9 *level = nullptr, *bb = nullptr;
    // GetSurfaceLevel and GetBackBuffer each add a reference, so both surfaces are released
    // separately at the end.
    tex->GetSurfaceLevel(0, &level);
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    const RECT src { kSize / 2, 0, kSize, kSize };
    // The source is half as wide as it is high and the target is square, so the two axes are
    // scaled by different factors.
    ASSERT_EQ(device_->StretchRect(bb, &src, level, nullptr, D3DTEXF_POINT), D3D_OK);
    auto small = ReadSurface(level);
    // Opposite corners are checked. If the source rectangle were ignored or shifted to the left,
    // red would appear at (0, 0).
    EXPECT_EQ(Rgb(At(small, 0, 0, 16)), 0x00FF00u);
    EXPECT_EQ(Rgb(At(small, 15, 15, 16)), 0x00FF00u);
    // Errors: a system-memory destination, a rectangle outside the source.
    IDirect3DSurface9* sys = nullptr;
    device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
    EXPECT_EQ(device_->StretchRect(bb, nullptr, sys, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    // Only one column beyond the right edge, so the bounds check is tested at its limit.
    const RECT outside { 0, 0, kSize + 1, kSize };
    EXPECT_EQ(device_->StretchRect(bb, &outside, level, nullptr, D3DTEXF_LINEAR), D3DERR_INVALIDCALL);
    sys->Release();
    bb->Release();
    level->Release();
    tex->Release();
}

TEST_F(GLDeviceTest, ColorFillAndUpdateSurface)
{
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
    const RECT r { 0, 0, 8, 16 };
    // A null rectangle fills the whole surface. The second fill then overwrites columns 0 to 7, so
    // columns 7 and 8 are the last red and the first blue.
    ASSERT_EQ(device_->ColorFill(rt, nullptr, 0xFF0000FF), D3D_OK);
    ASSERT_EQ(device_->ColorFill(rt, &r, 0xFFFF0000), D3D_OK);
    auto px = ReadSurface(rt);
    EXPECT_EQ(At(px, 7, 3, 16), 0xFFFF0000u);
    EXPECT_EQ(At(px, 8, 3, 16), 0xFF0000FFu);
    // UpdateSurface from system memory into a DEFAULT texture level at an offset.
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    sys->LockRect(&lr, nullptr, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xFF00FF00;
    sys->UnlockRect();
    IDirect3DTexture9* tex = nullptr;
    // Render target usage lets ColorFill set the default pool texture to a known black before the
    // copy.
    ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
        D3D_OK);
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    device_->ColorFill(level, nullptr, 0xFF000000);
    // The 4x4 source lands on columns 4 to 7 and rows 8 to 11. The checks take its first and last
    // texel and the one just right of it, which must remain black.
    const POINT at { 4, 8 };
    ASSERT_EQ(device_->UpdateSurface(sys, nullptr, level, &at), D3D_OK);
    auto lv = ReadSurface(level);
    EXPECT_EQ(At(lv, 4, 8, 16), 0xFF00FF00u);
    EXPECT_EQ(At(lv, 7, 11, 16), 0xFF00FF00u);
    EXPECT_EQ(At(lv, 8, 8, 16), 0xFF000000u);
    // UpdateSurface goes from system memory to the default pool only, so the same two surfaces in
    // exchanged roles are refused.
    EXPECT_EQ(device_->UpdateSurface(level, nullptr, sys, nullptr), D3DERR_INVALIDCALL) << "wrong direction";
    level->Release();
    tex->Release();
    sys->Release();
    rt->Release();
}

// ---- presentation, front buffer, gamma ----

TEST_F(GLDeviceTest, GetFrontBufferDataReturnsThePresentedFrameAtDisplaySize)
{
    D3DDISPLAYMODE mode;
    // GetFrontBufferData delivers an image the size of the display, not of the window, so the
    // receiving surface is made from the display mode.
    ASSERT_EQ(device_->GetDisplayMode(0, &mode), D3D_OK);
    IDirect3DSurface9* shot = nullptr;
    ASSERT_EQ(
        device_->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr),
        D3D_OK);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The back buffer's contents after a DISCARD present do not matter; the front buffer keeps the frame.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    // The white clear just above is never presented, so white in the result would mean that the
    // back buffer was read instead of the front buffer.
    ASSERT_EQ(device_->GetFrontBufferData(0, shot), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(shot->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Gives the start of row y, stepping by the pitch of the locked surface.
    auto row
        = [&](UINT y) { return reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch); };
    EXPECT_EQ(row(0)[0], 0xFF123456u);
    // The last pixel of the presented frame. The next one along the diagonal, at (kSize, kSize),
    // lies outside the frame and must be opaque black.
    EXPECT_EQ(row(kSize - 1)[kSize - 1], 0xFF123456u);
    EXPECT_EQ(row(kSize)[kSize], 0xFF000000u) << "outside the window";
    shot->UnlockRect();
    // Wrong format or pool.
    IDirect3DSurface9* bad = nullptr;
    // This surface has the wrong format and is also far smaller than the display, while its pool
    // is an accepted one.
    device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &bad, nullptr);
    EXPECT_EQ(device_->GetFrontBufferData(0, bad), D3DERR_INVALIDCALL);
    // The surface is valid here, but the device has no swap chain with index 3.
    EXPECT_EQ(device_->GetFrontBufferData(3, shot), D3DERR_INVALIDCALL);
    bad->Release();
    shot->Release();
}

// Frame after frame reaches the front buffer whole, whether a present
// copies the frame (COPY) or gives the back buffer's storage to the front
// (DISCARD): either way the back buffer keeps the presented frame, so a
// frame drawn over the last one, a present without drawing and a read of
// the back buffer see it. Each step clears (0 for none) and draws a quad
// into the corner (0 for none), then presents.
TEST_F(GLDeviceTest, EveryPresentedFrameReachesTheFrontBuffer)
{
    // A colour of 0 stands for no operation, so a step cannot clear to or draw transparent black.
    struct Step {
        D3DCOLOR clear, quad;
        bool readBack; // read the back buffer after the present
    };
    const Step steps[] = {
        { 0xFF102030, 0xFFC0A080, false },
        { 0xFF405060, 0xFF20E040, false },
        { 0, 0xFF0000FF, false }, // drawn over the last frame
        { 0, 0, false }, // presented again
        { 0, 0xFFFF00FF, true },
        { 0, 0, true },
        { 0xFF708090, 0, true },
        { 0xFFFF0000, 0xFF00FFFF, false },
    };
    // The same steps run for both swap effects and must give the same pictures, although the way a
    // frame gets to the front may differ.
    for (const D3DSWAPEFFECT effect : { D3DSWAPEFFECT_DISCARD, D3DSWAPEFFECT_COPY }) {
        SCOPED_TRACE(effect == D3DSWAPEFFECT_COPY ? "COPY" : "DISCARD");
        D3DPRESENT_PARAMETERS pp = Params();
        pp.SwapEffect = effect;
        // Reset applies the swap effect to the existing device. It needs every default pool
        // resource and back buffer reference released, which holds here since the loop keeps none.
        ASSERT_EQ(device_->Reset(&pp), D3D_OK);
        // A small model of the frame: the colour in the quad's corner and the colour elsewhere.
        // Both live outside the step loop, so a step without a clear or quad expects what the
        // previous frame left. Step 2, for instance, expects a blue corner while the rest is still
        // 0x405060.
        uint32_t corner = 0, rest = 0; // what the frame holds
        for (size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = steps[i];
            ASSERT_EQ(device_->BeginScene(), D3D_OK);
            if (step.clear) {
                ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, step.clear, 1.0f, 0), D3D_OK);
                // The clear goes over the corner too, so both values change. The first step
                // clears, which means the initial zeros are never compared.
                corner = rest = Rgb(step.clear);
            }
            if (step.quad) {
                // Covers the 8x8 corner, so the probe at (2, 2) lies inside it and the one at
                // (kSize - 2, kSize - 2) outside.
                Quad(0, 0, 8, 8, step.quad);
                corner = Rgb(step.quad);
            }
            ASSERT_EQ(device_->EndScene(), D3D_OK);
            ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            std::vector<uint32_t> shown;
            UINT w = 0, h = 0;
            ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device_, 0, &shown, &w, &h));
            ASSERT_EQ(w, kSize);
            EXPECT_EQ(Rgb(At(shown, 2, 2)), corner);
            EXPECT_EQ(Rgb(At(shown, kSize - 2, kSize - 2)), rest);
            // Only some steps read the back buffer, so frames are tested both with and without a
            // read between one present and the next.
            if (step.readBack) {
                const std::vector<uint32_t> back = ReadBackBuffer();
                EXPECT_EQ(Rgb(At(back, 2, 2)), corner) << "the back buffer keeps the frame";
                EXPECT_EQ(Rgb(At(back, kSize - 2, kSize - 2)), rest);
            }
        }
    }
}

TEST_F(GLDeviceTest, GammaRampIsAppliedAtPresentOnly)
{
    D3DGAMMARAMP ramp;
    device_->GetGammaRamp(0, &ramp);
    // The initial ramp is the identity. Entry i is i * 257, which spreads 8 bits over 16: 255 *
    // 257 is 65535, or 0xFFFF.
    EXPECT_EQ(ramp.red[255], 0xFFFF);
    EXPECT_EQ(ramp.green[128], 128 * 257);
    for (int i = 0; i < 256; ++i) {
        // Each channel gets a different curve: red inverted, green unchanged, blue cut to 0. Mixed
        // up channels would therefore give a wrong colour and not go unnoticed.
        ramp.red[i] = WORD((255 - i) * 257); // inverted
        ramp.green[i] = WORD(i * 257);
        ramp.blue[i] = 0;
    }
    device_->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    D3DGAMMARAMP back;
    device_->GetGammaRamp(0, &back);
    EXPECT_EQ(back.red[0], 0xFFFF);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080, 1.0f, 0);
    EXPECT_EQ(Rgb(At(ReadBackBuffer(), 1, 1)), 0x204080u) << "the back buffer is not corrected";
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint32_t> frame;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device_, 0, &frame, &w, &h));
    ASSERT_EQ(w, kSize);
    // For 0x204080, red 0x20 becomes 255 - 32 = 223, or 0xDF, green stays 0x40 and blue becomes 0,
    // so 0xDF4000 is expected, give or take one step.
    EXPECT_TRUE(Near(Rgb(frame[5 * w + 5]), 0xDF4000, 1)) << std::hex << frame[5 * w + 5];
}

TEST_F(GLDeviceTest, AdditionalSwapChainPresentsItsOwnBackBuffer)
{
    D3DPRESENT_PARAMETERS pp = Params();
    // A size different from the main back buffer and not square, so a frame taken from the wrong
    // chain or with swapped sides is noticed.
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    pp.EnableAutoDepthStencil = FALSE;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device_->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC d;
    bb->GetDesc(&d);
    EXPECT_EQ(d.Width, 32u);
    device_->SetRenderTarget(0, bb);
    // From here on no depth buffer is bound, so the clear below names the target only. Asking for
    // a depth clear as well would make it fail.
    device_->SetDepthStencilSurface(nullptr);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
    std::vector<uint32_t> frame;
    UINT w = 0, h = 0;
    IDirect3DSurface9* main = nullptr;
    // The main back buffer is bound again so that the device lets go of the chain's one. With that
    // reference and the test's own gone, the chain itself is the one remaining obstacle counted
    // below.
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &main);
    device_->SetRenderTarget(0, main);
    main->Release();
    bb->Release();
    // The chain's frame is readable through the test hook by its index (1).
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device_, 1, &frame, &w, &h));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(Rgb(frame[0]), 0x00FF00u);
    EXPECT_EQ(platform::d3d9::testing::ResetBlockers(device_), 1) << "an additional chain blocks Reset";
    // The count must reach 0, so neither the device nor a surface may still hold the chain.
    EXPECT_EQ(chain->Release(), 0u);
}

// Creates its own device because the multisample settings go in with the creation parameters, so
// it also has to release everything itself.
TEST(GLMultisample, NonMaskableBackBufferResolvesOnReadBack)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    DWORD levels = 0;
    // Without support for this type the test is skipped, not failed. The interface is released
    // first, because GTEST_SKIP leaves the function.
    if (FAILED(d3d->CheckDeviceMultiSampleType(
            0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE, &levels))) {
        d3d->Release();
        GTEST_SKIP() << "no multisampling";
    }
    D3DPRESENT_PARAMETERS pp {};
    pp.BackBufferWidth = pp.BackBufferHeight = 32;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    // levels is a count, so the valid qualities run from 0 to levels - 1 and this is the highest.
    pp.MultiSampleQuality = levels - 1;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    // One past the highest quality. Creation must fail, so there is no device in bad to release.
    pp.MultiSampleQuality = levels;
    IDirect3DDevice9* bad = nullptr;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &bad),
        D3DERR_INVALIDCALL);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint32_t> frame;
    UINT w = 0, h = 0;
    ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, 0, &frame, &w, &h));
    // A clear gives every sample of a pixel the same colour, so resolving must return it exactly.
    // The mask drops the unused X8 byte.
    EXPECT_EQ(frame[17 * w + 3] & 0xFFFFFF, 0x336699u);
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

// ---- device loss and Reset ----

TEST_F(GLDeviceTest, ForcedLossThenResetFollowsDirect3DsThreeStates)
{
    // One texture from each pool: the default one has to be released before Reset, while the
    // managed one must come through it with its contents.
    IDirect3DTexture9* defaultTex = nullptr;
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(
        device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &defaultTex, nullptr),
        D3D_OK);
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    managed->LockRect(0, &lr, nullptr, 0);
    *static_cast<uint32_t*>(lr.pBits) = 0x12345678;
    managed->UnlockRect(0);
    // Set to something other than the default CCW, so that the check after Reset can tell a
    // restored default from a state that was never touched.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    // Starts the sequence of states. The device reports DEVICELOST until a Present has failed with
    // that code, then DEVICENOTRESET until a Reset succeeds.
    platform::d3d9::testing::ForceDeviceLoss(device_);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Drawing while lost succeeds and does nothing.
    device_->BeginScene();
    // A lost device returns success here, so an application only learns of the loss from Present
    // or TestCooperativeLevel.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    device_->EndScene();

    D3DPRESENT_PARAMETERS pp = Params();
    // The refused Reset must leave the device in the same state, so that it can be tried again
    // once the texture is released.
    EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL) << "a D3DPOOL_DEFAULT texture lives";
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    defaultTex->Release();
    // Only the width changes, which is enough to show that Reset took the new parameters.
    pp.BackBufferWidth = 32;
    ASSERT_EQ(device_->Reset(&pp), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);

    // States return to their defaults, the back buffer has the new size, managed textures survive.
    DWORD cull = 0;
    device_->GetRenderState(D3DRS_CULLMODE, &cull);
    // The default cull mode has replaced the D3DCULL_NONE set before the loss.
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    D3DVIEWPORT9 vp;
    device_->GetViewport(&vp);
    // The viewport is not set anywhere in this test, so its width of 32 comes from the new back
    // buffer.
    EXPECT_EQ(vp.Width, 32u);
    managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
    // The texel written before the loss is still there, without the test having filled the texture
    // again.
    EXPECT_EQ(*static_cast<uint32_t*>(lr.pBits), 0x12345678u);
    managed->UnlockRect(0);
    managed->Release();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    // Ends with a full clear and present to show that the device works again after the Reset.
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(GLDeviceTest, ResetFailsWhileTheApplicationHoldsTheBackBuffer)
{
    IDirect3DSurface9* bb = nullptr;
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    D3DPRESENT_PARAMETERS pp = Params();
    // A reference held by the application blocks Reset just as a default pool texture does. The
    // same parameters are accepted once it is released, so the refusal had no other cause.
    EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);
    bb->Release();
    EXPECT_EQ(device_->Reset(&pp), D3D_OK);
}

TEST_F(GLDeviceTest, SceneAndPresentMisuseIsRejected)
{
    // No scene is open yet, so there is nothing to end.
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
    // Presenting is refused while a scene is open. Neither this nor the second BeginScene may
    // close the scene, since the EndScene that follows has to succeed.
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    const RhwVertex v[3] = {};
    device_->SetFVF(kRhwFvf);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(RhwVertex)), D3DERR_INVALIDCALL)
        << "drawing outside a scene";
}

// ---- the state filter: the same frame with filtering on and off ----

TEST(GLStateFilter, SameFrameWithFilteringOnAndOff)
{
    // A frame of many draws with state changes between them (blending, fog,
    // culling, textures, transforms), rendered twice on two devices.
    auto render = [](bool filter) {
        // Every run makes a new interface and device, so both start from default states and
        // nothing can carry over from the first run to the second.
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        IDirect3DDevice9* device = nullptr;
        // EXPECT is used because the lambda returns a value, and the ASSERT macros only work where
        // the function returns void.
        EXPECT_EQ(
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
        // Set before the first state call, so the whole frame runs with one setting.
        platform::d3d9::testing::SetStateFiltering(device, filter);
        IDirect3DTexture9* tex = nullptr;
        device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
        D3DLOCKED_RECT lr;
        tex->LockRect(0, &lr, nullptr, 0);
        // A checkerboard of half transparent orange and opaque blue, so blending, filtering and
        // texture changes all have a visible effect on the picture.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]
                    = ((x + y) & 1) ? 0x80FF8000 : 0xFF0080FF;
        tex->UnlockRect(0);
        const D3DMATRIX proj = Perspective(1.2f, 1.0f, 1.0f, 50.0f);
        device->SetTransform(D3DTS_PROJECTION, &proj);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF101010, 1.0f, 0);
        device->BeginScene();
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        // The member order has to match the vertex format used below, position, diffuse colour,
        // one pair of texture coordinates, or the device would read the wrong bytes.
        struct V {
            float x, y, z;
            D3DCOLOR c;
            float u, v;
        };
        // Lays 24 quads out in six columns and four rows at three depths. Draw 7 goes to x = -1.5,
        // y = -0.5, z = 7.
        for (int i = 0; i < 24; ++i) {
            D3DMATRIX world = IdentityMatrix();
            world._41 = float(i % 6) - 2.5f;
            world._42 = float(i / 6) - 1.5f;
            world._43 = 6.0f + float(i % 3);
            device->SetTransform(D3DTS_WORLD, &world);
            // The states switch with periods of 2, 3, 4 and 5 draws while others, such as the
            // blend factors, are set to the same value each time. This mixes real changes with
            // redundant ones that a filter may drop.
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, i % 2);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            device->SetRenderState(D3DRS_FOGENABLE, i % 3 == 0);
            device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
            device->SetRenderState(D3DRS_FOGCOLOR, 0xFF8080FF);
            // Render states are passed as DWORDs, so the fog distances are handed over as the bits
            // of a float. The quads at depths 6 to 8 lie between start and end and get partial
            // fog.
            device->SetRenderState(D3DRS_FOGSTART, F2DW(4.0f));
            device->SetRenderState(D3DRS_FOGEND, F2DW(12.0f));
            // The quads are clockwise on screen, so D3DCULL_CW removes draws 0, 4, 8 and so on. A
            // cull change that was wrongly skipped would show or hide whole quads.
            device->SetRenderState(D3DRS_CULLMODE, i % 4 == 0 ? D3DCULL_CW : D3DCULL_NONE);
            device->SetTexture(0, i % 5 == 0 ? nullptr : tex);
            device->SetTextureStageState(0, D3DTSS_COLOROP, i % 2 ? D3DTOP_MODULATE : D3DTOP_ADD);
            device->SetSamplerState(0, D3DSAMP_MINFILTER, i % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
            // The alpha byte stays 0xC0 for every draw: the largest product, 23 * 0x0A0B0C, is
            // 0xE6FE14 and does not reach it.
            const D3DCOLOR c = 0xC0000000 | (uint32_t(i) * 0x0A0B0C);
            const V v[4] = { { -0.6f, 0.6f, 0, c, 0, 0 }, { 0.6f, 0.6f, 0, c, 1, 0 }, { -0.6f, -0.6f, 0, c, 0, 1 },
                { 0.6f, -0.6f, 0, c, 1, 1 } };
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V));
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        std::vector<uint32_t> frame;
        UINT w = 0, h = 0;
        platform::d3d9::testing::ReadPresentedFrame(device, 0, &frame, &w, &h);
        device->SetTexture(0, nullptr);
        tex->Release();
        device->Release();
        d3d->Release();
        return frame;
    };
    const auto filtered = render(true);
    const auto unfiltered = render(false);
    // The size is checked first, since two empty frames would also compare equal.
    ASSERT_EQ(filtered.size(), size_t(kSize) * kSize);
    // Filtering may only skip calls that change nothing, so the frames must match in every bit,
    // without a tolerance.
    EXPECT_EQ(filtered, unfiltered);
    // And the frame is not empty.
    int coloured = 0;
    // Counts the pixels that differ from the clear colour. Two frames with nothing drawn would be
    // equal as well and would prove nothing.
    for (uint32_t p : filtered)
        coloured += (p & 0xFFFFFF) != 0x101010;
    EXPECT_GT(coloured, 500);
}

// The application may release what it made after the device itself: the
// shaders and vertex declarations it still holds then let go of nothing but
// themselves.
TEST_F(GLDeviceTest, ShadersAndDeclarationsReleasedAfterTheDeviceAreHarmless)
{
    // The shortest shaders that assemble are enough, because this test draws nothing and only
    // follows the reference counts.
    const char* vsSource = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
    const char* psSource = "ps_2_0\nmov oC0, c0\n";
    ID3DXBuffer* vsCode = nullptr;
    ID3DXBuffer* psCode = nullptr;
    ASSERT_EQ(D3DXAssembleShader(vsSource, UINT(std::strlen(vsSource)), nullptr, nullptr, 0, &vsCode, nullptr), D3D_OK);
    ASSERT_EQ(D3DXAssembleShader(psSource, UINT(std::strlen(psSource)), nullptr, nullptr, 0, &psCode, nullptr), D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vs), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &ps), D3D_OK);
    // The device does not need the token buffers once the shaders exist, so they go before the
    // device does.
    vsCode->Release();
    psCode->Release();
    const D3DVERTEXELEMENT9 elements[]
        = { { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 }, D3DDECL_END() };
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // One in use, one not.
    device_->SetVertexShader(vs);
    // The vertex shader and the declaration are bound once and then unbound, while the pixel
    // shader is never bound. Objects with both histories are thus released below.
    device_->SetVertexDeclaration(declaration);
    device_->SetVertexShader(nullptr);
    device_->SetVertexDeclaration(nullptr);

    // A count of 0 means that the shaders and the declaration hold no counted reference to the
    // device, so it is gone while they still exist.
    EXPECT_EQ(device_->Release(), 0u);
    // The device no longer exists, so the pointer is cleared to keep it from being used or
    // released again.
    device_ = nullptr;
    // Each count must go straight to 0, so the device gave back the references it took while the
    // objects were bound.
    EXPECT_EQ(vs->Release(), 0u);
    EXPECT_EQ(ps->Release(), 0u);
    EXPECT_EQ(declaration->Release(), 0u);
}

// Shaders made from the same byte code share one program id, so the
// programs built for one serve every copy (one GL program, not one per
// shader object); a copy going away leaves the others drawing.
TEST_F(GLDeviceTest, ShadersOfTheSameCodeShareTheirPrograms)
{
    // Returns the byte code in a vector of its own, so the buffer from D3DX can be released at
    // once and the same tokens can be passed to several create calls.
    auto assemble = [](const char* source) {
        ID3DXBuffer* code = nullptr;
        EXPECT_EQ(D3DXAssembleShader(source, UINT(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr), D3D_OK);
        std::vector<DWORD> tokens(code->GetBufferSize() / 4);
        std::memcpy(tokens.data(), code->GetBufferPointer(), tokens.size() * 4);
        code->Release();
        return tokens;
    };
    const auto passThrough = assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
    // Differs from the first shader in its code, so its id has to differ too. It is used only for
    // that comparison and is never drawn with.
    const auto scaled = assemble("vs_1_1\ndcl_position v0\nmul oPos, v0, c0\n");
    const auto colour = assemble("ps_2_0\nmov oC0, c0\n");
    IDirect3DVertexShader9 *a = nullptr, *b = nullptr, *other = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(passThrough.data(), &a), D3D_OK);
    ASSERT_EQ(device_->CreateVertexShader(passThrough.data(), &b), D3D_OK);
    ASSERT_EQ(device_->CreateVertexShader(scaled.data(), &other), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(colour.data(), &ps), D3D_OK);
    // Looks inside the implementation object for its id. The cast holds because the interface
    // pointers come from this device's own create calls.
    auto id = [](IDirect3DVertexShader9* s) { return static_cast<platform::d3d9::VertexShader*>(s)->glShader; };
    EXPECT_NE(id(a), 0u);
    // Two shader objects made from equal tokens share an id, whereas the different vertex shader
    // and the pixel shader each have another one.
    EXPECT_EQ(id(a), id(b));
    EXPECT_NE(id(a), id(other));
    EXPECT_NE(id(a), static_cast<platform::d3d9::PixelShader*>(ps)->glShader);

    const D3DVERTEXELEMENT9 elements[]
        = { { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 }, D3DDECL_END() };
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // The vertex shader passes positions through, so these are clip space coordinates. A three
    // float position is read with w = 1, which makes the corners at -1 and 1 cover the whole
    // target.
    const float quad[4][3] = { { -1, 1, 0.5f }, { 1, 1, 0.5f }, { -1, -1, 0.5f }, { 1, -1, 0.5f } };
    // Clears to black, draws with the given shader and returns the centre pixel. The colour comes
    // from pixel constant c0, and each call uses a new one, so a picture left over from an earlier
    // call cannot pass.
    auto drawWith = [&](IDirect3DVertexShader9* vs, const float rgba[4]) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device_->SetVertexDeclaration(declaration);
        device_->SetVertexShader(vs);
        device_->SetPixelShader(ps);
        device_->SetPixelShaderConstantF(0, rgba, 1);
        device_->BeginScene();
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
        device_->EndScene();
        // Unbinding drops the device's reference to the shader, without which the Release calls
        // below could not return 0.
        device_->SetVertexShader(nullptr);
        device_->SetPixelShader(nullptr);
        return Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2));
    };
    const float red[4] = { 1, 0, 0, 1 }, green[4] = { 0, 1, 0, 1 }, blue[4] = { 0, 0, 1, 1 };
    EXPECT_EQ(drawWith(a, red), 0xFF0000u);
    // The first copy is destroyed while the second still uses the shared id, so the next draw
    // fails if the programs went with the first object.
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(drawWith(b, green), 0x00FF00u) << "the copy left draws on";
    EXPECT_EQ(b->Release(), 0u);
    // Made again after every copy went: a program of its own, drawing.
    IDirect3DVertexShader9* again = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(passThrough.data(), &again), D3D_OK);
    // Compared with the one older vertex shader that is still alive.
    EXPECT_NE(id(again), id(other));
    EXPECT_EQ(drawWith(again, blue), 0x0000FFu);
    again->Release();
    other->Release();
    ps->Release();
    declaration->Release();
}

// ---- sampled textures keep one copy: GL's ----

struct CopyCase {
    // Becomes the test name and also what PrintTo shows.
    const char* name;
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD usage;
    // Selects a cube texture, of which the test then uses the -Y face, in place of a plain 2D
    // texture.
    bool cube;
    // Expected after the first and the second write. After the third one the copy stays in every
    // case, so this value no longer matters.
    bool keepsMemory; // the CPU copy stays after the unlock
    // False unless a row says otherwise. The test sets the device option from it before it creates
    // the texture.
    bool decoded = false; // made with DXT2-5 textures kept decoded in GL
};

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of
// CopyCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextureCopies : public GLDeviceTest, public ::testing::WithParamInterface<CopyCase> { };

// Writes one level whole, then partly, reads it back and writes once more, checking after each
// write whether the CPU copy is still held. Where it is not, a later lock has to fetch the earlier
// contents from GL.
TEST_P(TextureCopies, ContentsSurviveTheCpuCopyGoingBack)
{
    const CopyCase& c = GetParam();
    // Has to come before the texture is created. It is set for every row, also to false, so no
    // case depends on a previous setting.
    platform::d3d9::testing::SetDecodeAlphaBlocks(device_, c.decoded);
    constexpr UINT kEdge = 16, kLevels = 3;
    IDirect3DBaseTexture9* base = nullptr;
    IDirect3DSurface9* level = nullptr;
    if (c.cube) {
        IDirect3DCubeTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateCubeTexture(kEdge, kLevels, c.usage, c.format, c.pool, &t, nullptr), D3D_OK);
        // Neither the first face nor the top level, so a transfer that mixes up face or level
        // would bring back the wrong bytes.
        ASSERT_EQ(t->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 1, &level), D3D_OK);
        base = t;
    } else {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(device_->CreateTexture(kEdge, kEdge, kLevels, c.usage, c.format, c.pool, &t, nullptr), D3D_OK);
        ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
        base = t;
    }
    // The test looks at the surface's own state through its implementation class, which it is
    // known to be because this device created it.
    auto* internal = static_cast<platform::d3d9::Surface*>(level);
    // Level 1 measures 8x8 texels. That is 256 bytes for A8R8G8B8 and, as 2x2 blocks of 8 bytes,
    // 32 for DXT1.
    const size_t bytes = platform::d3d9::LevelSize(*internal->format, kEdge / 2, kEdge / 2);
    // Counts rows as LockRect lays them out: a block format has one row for every four texel rows,
    // so 2 here, while the other formats have 8.
    const UINT rows = internal->format->compressed ? kEdge / 8 : kEdge / 2;

    // 1. Fill the level with a pattern.
    D3DLOCKED_RECT lr;
    ASSERT_EQ(level->LockRect(&lr, nullptr, 0), D3D_OK);
    std::vector<uint8_t> expected(bytes);
    // The factor is odd, so 256 consecutive bytes all differ, and a shifted or swapped row cannot
    // match by chance.
    for (size_t i = 0; i < bytes; ++i)
        expected[i] = uint8_t(i * 37 + 11);
    // The bytes in a row without padding: 256 / 8 = 32 for A8R8G8B8 and 32 / 2 = 16 for DXT1. The
    // pitch may be larger, so rows are copied one by one.
    const size_t rowBytes = bytes / rows;
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, &expected[y * rowBytes], rowBytes);
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    EXPECT_EQ(internal->HasMemory(), c.keepsMemory);

    // 2. Change the lower right quarter through a rectangle lock.
    const RECT quarter { kEdge / 4, kEdge / 4, kEdge / 2, kEdge / 2 };
    // The rectangle runs from (4, 4) to (8, 8), which is one whole block, so it is also a valid
    // rectangle for the compressed formats. With flags 0 the rest of the level has to stay as it
    // is.
    ASSERT_EQ(level->LockRect(&lr, &quarter, 0), D3D_OK);
    // The quarter is one row of blocks or four rows of texels, and in either case half a row wide.
    const UINT qRows = internal->format->compressed ? 1 : kEdge / 4;
    const size_t qBytes = rowBytes / 2;
    for (UINT y = 0; y < qRows; ++y) {
        std::memset(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, 0x5A, qBytes);
        // Applies the same change to the model, where rows are unpadded. For A8R8G8B8 and y = 0
        // this starts at byte 4 * 32 + 32 - 16 = 144.
        std::memset(&expected[(rows - qRows + y) * rowBytes + rowBytes - qBytes], 0x5A, qBytes);
    }
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    // A second write alone does not make the texture keep its copy.
    EXPECT_EQ(internal->HasMemory(), c.keepsMemory);

    // 3. The whole level reads back as written.
    ASSERT_EQ(level->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> got(bytes);
    for (UINT y = 0; y < rows; ++y)
        std::memcpy(&got[y * rowBytes], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, rowBytes);
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    // The comparison is byte for byte, also for the block formats, so contents must not be
    // compressed again on the way back.
    EXPECT_EQ(got, expected);

    // 4. Written a third time, it is a texture that changes: its copy stays.
    ASSERT_EQ(level->LockRect(&lr, &quarter, 0), D3D_OK);
    // Nothing is written through this lock, but a lock without the READONLY flag counts as a write
    // when it is closed.
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    EXPECT_TRUE(internal->HasMemory());
    level->Release();
    base->Release();
}

// The values in a row are name, format, pool, usage, cube, keepsMemory and decoded, the last of
// which may be left out. The two flags are independent: the last DXT1 row asks for decoding but
// still expects no copy in memory.
INSTANTIATE_TEST_SUITE_P(Pools, TextureCopies,
    ::testing::Values(CopyCase { "ManagedArgb", D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, false, false },
        CopyCase { "ManagedRgb565", D3DFMT_R5G6B5, D3DPOOL_MANAGED, 0, false, false },
        CopyCase { "ManagedLuminance", D3DFMT_L8, D3DPOOL_MANAGED, 0, false, false },
        CopyCase { "ManagedDxt1", D3DFMT_DXT1, D3DPOOL_MANAGED, 0, false, false },
        CopyCase { "ManagedDxt5", D3DFMT_DXT5, D3DPOOL_MANAGED, 0, false, false },
        // Decoded texels cannot give the blocks back: they stay in memory.
        CopyCase { "ManagedDxt5Decoded", D3DFMT_DXT5, D3DPOOL_MANAGED, 0, false, true, true },
        CopyCase { "DefaultDxt3Decoded", D3DFMT_DXT3, D3DPOOL_DEFAULT, 0, false, true, true },
        CopyCase { "ManagedDxt2CubeFaceDecoded", D3DFMT_DXT2, D3DPOOL_MANAGED, 0, true, true, true },
        // DXT1 stays in blocks.
        CopyCase { "ManagedDxt1NotDecoded", D3DFMT_DXT1, D3DPOOL_MANAGED, 0, false, false, true },
        CopyCase { "ManagedCubeFace", D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, 0, true, false },
        CopyCase { "DefaultArgb", D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0, false, false },
        // Locked every frame: the copy stays rather than come and go.
        CopyCase { "DefaultDynamic", D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC, false, true },
        // System memory is all such a texture has.
        CopyCase { "SystemMemory", D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 0, false, true }),
    [](const auto& info) { return std::string(info.param.name); });

// Textures of the block formats with alpha blocks kept decoded in GL (as on
// a renderer that samples on the CPU) sample as the driver samples their
// blocks: magnified, and minified between levels, trilinear. Only the
// rounding of the colours between the two ends of a block may differ.
TEST_F(GLDeviceTest, TexturesKeptDecodedSampleAsTheirBlocks)
{
    constexpr UINT kEdge = 16, kLevels = 3;
    // DXT1 serves as the control: it is never kept decoded, so both passes sample the same kind of
    // texture.
    for (const D3DFORMAT format : { D3DFMT_DXT3, D3DFMT_DXT5, D3DFMT_DXT4, D3DFMT_DXT1 }) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << format);
        std::vector<uint32_t> pictures[2];
        // The flag is also the index into pictures, so entry 0 comes from the blocks and entry 1
        // from the decoded texels.
        for (const bool decoded : { false, true }) {
            platform::d3d9::testing::SetDecodeAlphaBlocks(device_, decoded);
            IDirect3DTexture9* tex = nullptr;
            ASSERT_EQ(device_->CreateTexture(kEdge, kEdge, kLevels, 0, format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
            EXPECT_EQ(static_cast<platform::d3d9::Texture*>(tex)->glDecoded, decoded && format != D3DFMT_DXT1);
            // Every block's bytes from a fixed sequence: both colour
            // orders, every index, alpha ends either way round.
            uint32_t seed = 12345;
            // The seed starts again in every pass, so both textures get identical bytes. The three
            // levels have 4x4, 2x2 and 1x1 blocks.
            for (UINT level = 0; level < kLevels; ++level) {
                D3DLOCKED_RECT lr;
                ASSERT_EQ(tex->LockRect(level, &lr, nullptr, 0), D3D_OK);
                const UINT blocks = std::max(1u, (kEdge >> level) / 4);
                const UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
                for (UINT by = 0; by < blocks; ++by)
                    for (UINT i = 0; i < blocks * blockBytes; ++i) {
                        seed = seed * 1103515245u + 12345u;
                        // Takes the byte from the upper half of the generator's state, because the
                        // low bits of such a sequence repeat after a few steps. For block formats
                        // the pitch is the length of one row of blocks.
                        static_cast<uint8_t*>(lr.pBits)[by * UINT(lr.Pitch) + i] = uint8_t(seed >> 16);
                    }
                ASSERT_EQ(tex->UnlockRect(level), D3D_OK);
            }
            device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            device_->SetTexture(0, tex);
            device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            // Linear for all three filters means trilinear sampling, so the lower levels take part
            // in the picture too.
            for (DWORD state : { D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER })
                device_->SetSamplerState(0, D3DSAMPLERSTATETYPE(state), D3DTEXF_LINEAR);
            device_->SetFVF(kRhwTexFvf);
            device_->BeginScene();
            // Three bands: magnified four times, minified 1.5 times (levels
            // 0 and 1 mixed), and three times (levels 1 and 2).
            const float bands[3][2] = { { 0, 1 }, { 0, 6 }, { 0, 12 } };
            for (int b = 0; b < 3; ++b) {
                // Each band is 21 pixels high and starts at a pixel edge, hence the half pixel
                // offset. Three bands take 63 rows.
                const float top = float(b) * 21.0f - 0.5f, bottom = top + 21.0f;
                // The texture repeats u times across the target. With v scaled by 21 / kSize the
                // texel density is the same on both axes. For u = 12 that is 16 * 12 / 64 = 3
                // texels per pixel, about level 1.6.
                const float u = bands[b][1];
                const RhwTexVertex v[4]
                    = { { -0.5f, top, 0.5f, 1, 0xFFFFFFFF, 0, 0 }, { kSize - 0.5f, top, 0.5f, 1, 0xFFFFFFFF, u, 0 },
                          { -0.5f, bottom, 0.5f, 1, 0xFFFFFFFF, 0, u * 21.0f / kSize },
                          { kSize - 0.5f, bottom, 0.5f, 1, 0xFFFFFFFF, u, u * 21.0f / kSize } };
                device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex));
            }
            device_->EndScene();
            device_->SetTexture(0, nullptr);
            // Read before the next pass clears the target and draws over it.
            pictures[decoded] = ReadBackBuffer();
            tex->Release();
        }
        // The largest difference in any channel of any pixel, alpha byte included.
        int largest = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(
                    largest, std::abs(int((pictures[0][i] >> shift) & 0xFF) - int((pictures[1][i] >> shift) & 0xFF)));
        // One step is the rounding difference allowed. A wrongly decoded index or alpha end would
        // be off by far more.
        EXPECT_LE(largest, 1);
    }
    // Puts the device option back to the value it has for ordinary textures.
    platform::d3d9::testing::SetDecodeAlphaBlocks(device_, false);
}

// Buffers with a GL copy keep their contents there alone: a lock of a
// static buffer works on the GL copy itself, a lock of a dynamic one on a
// block of just the locked bytes, read back from GL unless discarded; what
// either changes reaches the GL copy. Only system memory keeps the whole
// contents in memory.
TEST_F(GLDeviceTest, BufferLocksHoldOnlyTheLockedBytes)
{
    // One row for each kind of buffer: static in two pools, dynamic with and without WRITEONLY,
    // and system memory, the only one that keeps its contents on the CPU.
    struct Case {
        DWORD usage;
        D3DPOOL pool;
        bool keepsMemory;
    } cases[] = {
        { D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false },
        { D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false },
        { D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false },
        { D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false },
        { 0, D3DPOOL_SYSTEMMEM, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "usage " << c.usage << " pool " << c.pool);
        IDirect3DVertexBuffer9* vb = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(64, c.usage, 0, c.pool, &vb, nullptr), D3D_OK);
        auto* internal = static_cast<platform::d3d9::VertexBuffer*>(vb);
        EXPECT_EQ(internal->HasMemory(), c.keepsMemory);
        // Takes a function from byte index to expected value and compares all 64 bytes. Offset and
        // size 0 lock the whole buffer, and READONLY keeps the check itself from counting as a
        // change.
        auto expectContents = [&](auto expected) {
            void* r = nullptr;
            ASSERT_EQ(vb->Lock(0, 0, &r, D3DLOCK_READONLY), D3D_OK);
            for (int i = 0; i < 64; ++i)
                EXPECT_EQ(static_cast<uint8_t*>(r)[i], expected(i)) << i;
            ASSERT_EQ(vb->Unlock(), D3D_OK);
        };
        // A new buffer reads as zeros.
        expectContents([](int) { return uint8_t(0); });
        void* p = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        // The largest value is 63 * 3 = 189, so the pattern fits a byte and every byte is
        // different.
        for (int i = 0; i < 64; ++i)
            static_cast<uint8_t*>(p)[i] = uint8_t(i * 3);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        EXPECT_EQ(internal->HasMemory(), c.keepsMemory);
        // The block of a dynamic lock must be gone once the lock is closed.
        EXPECT_EQ(internal->LockedBlockBytes(), 0u);

        // Nested locks of different bytes: each sees the GL contents, and
        // only the locked bytes are held while they are open.
        void* q = nullptr;
        ASSERT_EQ(vb->Lock(16, 8, &p, 0), D3D_OK);
        // Two separate ranges are open at once. The second lock must not disturb p, which is
        // written to only afterwards.
        ASSERT_EQ(vb->Lock(0, 4, &q, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(static_cast<uint8_t*>(q)[3], 9);
        // A dynamic buffer holds 8 + 4 = 12 bytes for the two locks. The others need no block,
        // since their locks work on the GL copy or on the system memory itself.
        EXPECT_EQ(internal->LockedBlockBytes(), (c.usage & D3DUSAGE_DYNAMIC) ? 12u : 0u);
        std::memset(p, 0xEE, 8);
        // Unlock names no range, so locks are paired by count and it takes two calls to close
        // both.
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        EXPECT_EQ(internal->HasMemory(), c.keepsMemory);
        expectContents([](int i) { return i >= 16 && i < 24 ? uint8_t(0xEE) : uint8_t(i * 3); });

        // A lock inside an open one shares its bytes; a lock around an open
        // one starts from what was written through it.
        ASSERT_EQ(vb->Lock(8, 16, &p, 0), D3D_OK);
        // Bytes 10 and 11 lie inside the open range 8 to 23, so the pointer must be the outer one
        // plus 2 and not a second block with contents of its own.
        ASSERT_EQ(vb->Lock(10, 2, &q, 0), D3D_OK);
        EXPECT_EQ(static_cast<uint8_t*>(q), static_cast<uint8_t*>(p) + 2);
        static_cast<uint8_t*>(p)[0] = 0x11;
        void* whole = nullptr;
        // The whole buffer is locked while the inner locks are open, and it must already show byte
        // 8 as just written, although nothing has been unlocked yet.
        ASSERT_EQ(vb->Lock(0, 0, &whole, 0), D3D_OK);
        EXPECT_EQ(static_cast<uint8_t*>(whole)[8], 0x11);
        static_cast<uint8_t*>(whole)[40] = 0x22;
        // Three locks are open, so three unlocks have to succeed and the fourth must be refused.
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(vb->Unlock(), D3D_OK);
        EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL) << "one unlock too many";
        // Bytes 8 and 40 come from this round through two different locks, 16 to 23 still hold the
        // earlier 0xEE, and the rest is the first pattern.
        expectContents([](int i) {
            if (i == 8)
                return uint8_t(0x11);
            if (i == 40)
                return uint8_t(0x22);
            return i >= 16 && i < 24 ? uint8_t(0xEE) : uint8_t(i * 3);
        });

        // Updated again and again, the buffer still keeps no copy.
        for (int k = 0; k < 4; ++k) {
            // Repeated writes make a texture keep its CPU copy, as TextureCopies checks. Buffers
            // follow another rule and must not start to keep one.
            ASSERT_EQ(vb->Lock(60, 4, &p, 0), D3D_OK);
            static_cast<uint8_t*>(p)[0] = uint8_t(k);
            ASSERT_EQ(vb->Unlock(), D3D_OK);
        }
        EXPECT_EQ(internal->HasMemory(), c.keepsMemory);
        vb->Release();
    }
}

// A lock reads from GL only the bytes ever written; the rest are the zeros
// of a new buffer, whether the lock lies past everything written or
// straddles its end.
TEST_F(GLDeviceTest, BufferBytesNeverWrittenReadAsZeros)
{
    struct Case {
        DWORD usage;
        D3DPOOL pool;
    } cases[] = {
        { D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED },
        { 0, D3DPOOL_DEFAULT },
        { D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "usage " << c.usage << " pool " << c.pool);
        IDirect3DVertexBuffer9* vb = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(64, c.usage, 0, c.pool, &vb, nullptr), D3D_OK);
        // A model of the buffer, zero at first, against which every lock is compared.
        std::vector<uint8_t> want(64, 0);
        // Locks a range, compares all its bytes with the model and then changes just the byte at
        // the absolute position at. The bytes it leaves alone were locked for writing as well, so
        // they too must come back as zeros later.
        auto write = [&](UINT offset, UINT size, UINT at, uint8_t value) {
            void* p = nullptr;
            ASSERT_EQ(vb->Lock(offset, size, &p, 0), D3D_OK);
            for (UINT i = 0; i < size; ++i)
                EXPECT_EQ(static_cast<uint8_t*>(p)[i], want[offset + i]) << "byte " << offset + i << " as locked";
            static_cast<uint8_t*>(p)[at - offset] = value;
            want[at] = value;
            ASSERT_EQ(vb->Unlock(), D3D_OK);
        };
        write(16, 8, 18, 0xAB); // the middle first
        write(40, 16, 44, 0xCD); // past everything written
        // Covers bytes 20 to 49, which include some that were locked before and the gap from 24 to
        // 39 that never was. It must show 0xCD at 44 and zeros elsewhere.
        write(20, 30, 48, 0xEF); // straddling the end of what was written
        // A size of 0 means the whole buffer, so all three earlier values are checked here. The
        // last call then does the same with the new byte at 63.
        write(0, 0, 63, 0x12); // the whole buffer, one byte written
        write(0, 0, 0, 0x34);
        vb->Release();
    }
}

// Direct3D draws nothing from a vertex or index buffer while a lock on it
// is open; after the last unlock the draw sees what the lock wrote.
TEST_F(GLDeviceTest, DrawsFailWhileTheirStaticBufferIsLocked)
{
    // The same scene runs twice, once with the vertex buffer and once with the index buffer left
    // locked.
    for (const bool lockIndices : { false, true }) {
        SCOPED_TRACE(lockIndices ? "index buffer" : "vertex buffer");
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(device_->CreateVertexBuffer(
                      4 * sizeof(RhwVertex), D3DUSAGE_WRITEONLY, kRhwFvf, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
        ASSERT_EQ(device_->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
            D3D_OK);
        RhwVertex* v = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
        const float e = kSize - 0.5f;
        v[0] = { -0.5f, -0.5f, 0.5f, 1.0f, 0xFF3060C0 };
        v[1] = { e, -0.5f, 0.5f, 1.0f, 0xFF3060C0 };
        v[2] = { -0.5f, e, 0.5f, 1.0f, 0xFF3060C0 };
        v[3] = { e, e, 0.5f, 1.0f, 0xFF3060C0 };
        ASSERT_EQ(vb->Unlock(), D3D_OK);
        uint16_t* idx = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
        // Two triangles that share the edge from vertex 1 to vertex 2, both wound clockwise.
        const uint16_t quad[6] = { 0, 1, 2, 1, 3, 2 };
        std::copy(std::begin(quad), std::end(quad), idx);
        ASSERT_EQ(ib->Unlock(), D3D_OK);
        device_->SetFVF(kRhwFvf);
        device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
        device_->SetIndices(ib);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        void* open = nullptr;
        // Even a read only lock blocks drawing, so the rule depends on the lock being open and not
        // on whether it may write.
        ASSERT_EQ(
            lockIndices ? ib->Lock(0, 0, &open, D3DLOCK_READONLY) : vb->Lock(0, 0, &open, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
        // DrawPrimitive uses no indices, so a locked index buffer does not stop it. It is expected
        // to fail only when the vertex buffer is the locked one.
        if (!lockIndices) {
            EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
        }
        ASSERT_EQ(lockIndices ? ib->Unlock() : vb->Unlock(), D3D_OK);
        // The target was cleared to 0 before the lock, so any other colour would mean that a
        // refused draw still reached GL.
        EXPECT_EQ(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), 0u) << "nothing drawn";
        // The same call as before now succeeds without binding anything again, so the earlier
        // failure left the stream and index bindings in place.
        EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), 0x3060C0u);
        device_->SetStreamSource(0, nullptr, 0, 0);
        device_->SetIndices(nullptr);
        vb->Release();
        ib->Release();
    }
}

// A DISCARD lock of a dynamic buffer hands out the locked bytes without
// reading the GL copy; the rest of the buffer may go, the written bytes
// reach GL. NOOVERWRITE keeps what it does not write.
TEST_F(GLDeviceTest, DynamicBufferLocksKeepWhatTheyPromise)
{
    IDirect3DIndexBuffer9* ib = nullptr;
    // The size is in bytes, so this is room for 16 indices. The test treats it as plain bytes and
    // never draws from it.
    ASSERT_EQ(device_->CreateIndexBuffer(
                  32, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr),
        D3D_OK);
    auto* internal = static_cast<platform::d3d9::IndexBuffer*>(ib);
    void* p = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    std::memset(p, 0x5A, 32);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    // Locks bytes 8 to 15 but writes only the first four. The other four go back to GL along with
    // them, so they must have been read into the block beforehand.
    ASSERT_EQ(ib->Lock(8, 8, &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    EXPECT_EQ(internal->LockedBlockBytes(), 8u);
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0x5A) << "NOOVERWRITE sees the contents";
    std::memset(p, 0x33, 4); // half of the locked bytes
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    // Only bytes 8 to 11 have changed, both inside the partly written lock and around it.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(static_cast<uint8_t*>(p)[i], i >= 8 && i < 12 ? 0x33 : 0x5A) << i;
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    // After this DISCARD the bytes outside 4 to 7 are undefined, so the check below reads only
    // those four.
    ASSERT_EQ(ib->Lock(4, 4, &p, D3DLOCK_DISCARD), D3D_OK);
    std::memset(p, 0x77, 4);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    ASSERT_EQ(ib->Lock(4, 4, &p, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + 4), std::vector<uint8_t>(4, 0x77));
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    // None of the locks, whatever its flags, made the buffer keep its contents in memory.
    EXPECT_FALSE(internal->HasMemory());
    ib->Release();
}

// Drawing from user memory goes through a ring that starts small: draws of
// any size arrive whole, however many quarters of the ring they need.
TEST_F(GLDeviceTest, DrawsFromUserMemoryOfEverySizeArriveWhole)
{
    // Thin triangles stacked on one spot, then a quad of the colour to find
    // over the whole target: every vertex has to arrive for the quad, the
    // last one, to be drawn.
    for (const UINT triangles : { 1u, 4'000u, 160'000u }) {
        SCOPED_TRACE(std::to_string(triangles) + " triangles");
        // The multiplier is odd, so different sizes give different colours: one triangle gives
        // 0xFF3779B1. A picture left from the previous size therefore cannot pass.
        const D3DCOLOR colour = 0xFF000000u | (triangles * 2654435761u & 0x00FFFFFFu);
        // All the filler vertices share one point, so their triangles have no area and leave the
        // target alone. They are there for the amount of data: the largest round sends 160,000 * 3
        // + 6 = 480,006 vertices.
        std::vector<RhwVertex> v(size_t(triangles) * 3 + 6, RhwVertex { 1.0f, 1.0f, 0.5f, 1.0f, 0xFFFF0000 });
        const RhwVertex quad[6] = { { -0.5f, -0.5f, 0.5f, 1.0f, colour }, { kSize - 0.5f, -0.5f, 0.5f, 1.0f, colour },
            { -0.5f, kSize - 0.5f, 0.5f, 1.0f, colour }, { kSize - 0.5f, -0.5f, 0.5f, 1.0f, colour },
            { kSize - 0.5f, kSize - 0.5f, 0.5f, 1.0f, colour }, { -0.5f, kSize - 0.5f, 0.5f, 1.0f, colour } };
        // The quad takes the last six places, so data cut off at the end would lose exactly the
        // part that is visible.
        std::copy(std::begin(quad), std::end(quad), v.end() - 6);
        // With up to 480,006 vertices the indices do not fit 16 bits, hence INDEX32 in the draw
        // below.
        std::vector<uint32_t> indices(v.size());
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint32_t(indices.size() - 1 - i); // backwards: the quad first, then the rest
        ASSERT_EQ(device_->SetFVF(kRhwFvf), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        // The primitive count includes the two triangles of the quad.
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles + 2, v.data(), sizeof(RhwVertex)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(Rgb(At(ReadBackBuffer(), kSize - 2, kSize - 2)), Rgb(colour)) << "not indexed";
        // Indexed backwards, the quad's triangles come first and wind the
        // other way: culling off.
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        // Now both the index and the vertex data pass through in one call. The first indices point
        // at the last vertices, so the end of the vertex data is needed right at the start.
        ASSERT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(v.size()), triangles + 2, indices.data(),
                      D3DFMT_INDEX32, v.data(), sizeof(RhwVertex)),
            D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(Rgb(At(ReadBackBuffer(), 1, kSize - 2)), Rgb(colour)) << "indexed";
        // Back to the default, because the next round's first draw should run with culling on
        // again.
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        // Presents after each size, so the next and larger draw begins in a new frame.
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
}

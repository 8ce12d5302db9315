// Which pixels a primitive covers: Direct3D 9's top-left fill rule on the
// back buffer and on render-target textures, for pre-transformed vertices,
// the transform pipeline and vertex shaders; and what must not move with
// it (texel-mapped quads); user clip planes with and without a vertex
// shader.
#include "gl_fixture.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace d3d9test;

namespace {

struct Point {
    float x, y;
};
struct Triangle {
    Point a, b, c;
};

// Direct3D's rule, computed exactly: pixel centres at integer coordinates;
// a centre on an edge belongs to the triangle only when the edge is a top
// edge (horizontal, the triangle below it) or a left edge (the triangle to
// its right). Coordinates here are multiples of 1/2, so doubles are exact.
bool Covers(const Triangle& t, int px, int py)
{
    const Point v[3] = { t.a, t.b, t.c };
    const double area = double(t.b.x - t.a.x) * (t.c.y - t.a.y) - double(t.b.y - t.a.y) * (t.c.x - t.a.x);
    if (area == 0.0)
        return false;
    for (int i = 0; i < 3; ++i) {
        const Point& a = v[i];
        const Point& b = v[(i + 1) % 3];
        const Point& c = v[(i + 2) % 3];
        // Inward normal of edge a-b.
        double nx = -(double(b.y) - a.y), ny = double(b.x) - a.x;
        if (nx * (c.x - a.x) + ny * (c.y - a.y) < 0)
            nx = -nx, ny = -ny;
        const double d = nx * (px - a.x) + ny * (py - a.y);
        if (d < 0)
            return false;
        if (d == 0) {
            const bool top = ny > 0 && nx == 0;
            const bool left = nx > 0;
            if (!top && !left)
                return false;
        }
    }
    return true;
}

enum class Path { PreTransformed, Transformed, VertexShader11, VertexShader20 };
enum class Target { BackBuffer, RenderTarget };

struct FillCase {
    const char* name;
    std::vector<Triangle> triangles; // pixel coordinates, y down
};

// A triangle fan around a centre, every vertex on a pixel centre: the slanted
// shared edges cross many centres exactly.
std::vector<Triangle> Fan()
{
    const Point c { 30, 28 };
    const Point ring[]
        = { { 14, 14 }, { 30, 10 }, { 47, 15 }, { 50, 28 }, { 44, 45 }, { 30, 50 }, { 12, 41 }, { 10, 27 } };
    std::vector<Triangle> t;
    for (size_t i = 0; i < 8; ++i)
        t.push_back({ c, ring[i], ring[(i + 1) % 8] });
    return t;
}

const FillCase kFillCases[] = {
    // The rule's own illustration: (0,0)-(5,5) fills 25 pixels, rows and columns 0-4.
    { "Rectangle", { { { 0, 0 }, { 5, 0 }, { 0, 5 } }, { { 5, 0 }, { 5, 5 }, { 0, 5 } } } },
    { "RectangleInside", { { { 7, 9 }, { 11, 9 }, { 7, 13 } }, { { 11, 9 }, { 11, 13 }, { 7, 13 } } } },
    { "SharedDiagonal", { { { 3, 2 }, { 21, 2 }, { 3, 15 } }, { { 21, 2 }, { 21, 15 }, { 3, 15 } } } },
    { "FullScreen",
        { { { 0, 0 }, { float(kSize), 0 }, { 0, float(kSize) } },
            { { float(kSize), 0 }, { float(kSize), float(kSize) }, { 0, float(kSize) } } } },
    { "TopAndBottomEdges", { { { 10, 40 }, { 30, 40 }, { 20, 60 } }, { { 34, 60 }, { 44, 42 }, { 54, 60 } } } },
    { "Fan", Fan() },
};

struct FillParam {
    const char* name;
    size_t shape;
    Path path;
    Target target;
};

void PrintTo(const FillParam& p, std::ostream* os)
{
    *os << p.name;
}

const char* kVs11 = "vs_1_1\n"
                    "dcl_position v0\n"
                    "dcl_color v1\n"
                    "m4x4 oPos, v0, c0\n"
                    "mov oD0, v1\n";
const char* kVs20 = "vs_2_0\n"
                    "dcl_position v0\n"
                    "dcl_color v1\n"
                    "m4x4 oPos, v0, c0\n"
                    "mov oD0, v1\n";

} // namespace

class RasterTest : public GLDeviceTest {
protected:
    void TearDown() override
    {
        if (device_)
            device_->SetVertexShader(nullptr);
        for (IUnknown* u : keep_)
            u->Release();
        keep_.clear();
        GLDeviceTest::TearDown();
    }

    // Pixel-space orthographic projection: x, y in pixels (y down), no half-pixel shift.
    static D3DMATRIX PixelProjection()
    {
        D3DMATRIX m {};
        m._11 = 2.0f / kSize;
        m._22 = -2.0f / kSize;
        m._33 = 1.0f;
        m._41 = -1.0f;
        m._42 = 1.0f;
        m._44 = 1.0f;
        return m;
    }

    IDirect3DVertexShader9* VertexShader(const char* src)
    {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        EXPECT_EQ(D3DXAssembleShader(src, UINT(std::strlen(src)), nullptr, nullptr, 0, &code, &errors), D3D_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (errors)
            errors->Release();
        IDirect3DVertexShader9* vs = nullptr;
        if (code) {
            EXPECT_EQ(device_->CreateVertexShader(static_cast<DWORD*>(code->GetBufferPointer()), &vs), D3D_OK);
            code->Release();
        }
        if (vs)
            keep_.push_back(vs);
        return vs;
    }

    // Makes a render-target texture the target; returns its surface (held until TearDown).
    IDirect3DSurface9* UseRenderTarget()
    {
        IDirect3DTexture9* tex = nullptr;
        EXPECT_EQ(device_->CreateTexture(
                      kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
        if (!tex)
            return nullptr;
        keep_.push_back(tex);
        IDirect3DSurface9* rt = nullptr;
        tex->GetSurfaceLevel(0, &rt);
        keep_.push_back(rt);
        EXPECT_EQ(device_->SetRenderTarget(0, rt), D3D_OK);
        return rt;
    }

    // Draws `tris` through `path` with colour `c` (additive blending when `add`).
    void Draw(const std::vector<Triangle>& tris, Path path, D3DCOLOR c)
    {
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        if (path == Path::PreTransformed) {
            std::vector<RhwVertex> v;
            for (const Triangle& t : tris)
                for (const Point& p : { t.a, t.b, t.c })
                    v.push_back({ p.x, p.y, 0.5f, 1.0f, c });
            ASSERT_EQ(device_->SetFVF(kRhwFvf), D3D_OK);
            ASSERT_EQ(
                device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(tris.size()), v.data(), sizeof(RhwVertex)), D3D_OK);
        } else {
            const D3DMATRIX proj = PixelProjection();
            if (path == Path::Transformed) {
                ASSERT_EQ(device_->SetTransform(D3DTS_PROJECTION, &proj), D3D_OK);
            } else {
                IDirect3DVertexShader9* vs = VertexShader(path == Path::VertexShader11 ? kVs11 : kVs20);
                ASSERT_NE(vs, nullptr);
                ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
                // m4x4 takes the columns of Direct3D's row-vector matrix.
                float cols[16];
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k)
                        cols[r * 4 + k] = proj.m[k][r];
                ASSERT_EQ(device_->SetVertexShaderConstantF(0, cols, 4), D3D_OK);
            }
            std::vector<ColorVertex> v;
            for (const Triangle& t : tris)
                for (const Point& p : { t.a, t.b, t.c })
                    v.push_back({ p.x, p.y, 0.5f, c });
            ASSERT_EQ(device_->SetFVF(kColorFvf), D3D_OK);
            ASSERT_EQ(
                device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(tris.size()), v.data(), sizeof(ColorVertex)), D3D_OK);
        }
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }

    std::vector<uint32_t> Read(Target target, IDirect3DSurface9* rt)
    {
        return target == Target::RenderTarget ? ReadSurface(rt) : ReadBackBuffer();
    }

    std::vector<IUnknown*> keep_;
};

class FillRule : public RasterTest, public ::testing::WithParamInterface<FillParam> { };

TEST_P(FillRule, CoversEachPixelCentreOnceByTheTopLeftRule)
{
    // Additive blending of one step per triangle shows pixels drawn twice
    // (two triangles claiming a shared edge) as well as pixels missed.
    const FillParam& p = GetParam();
    const FillCase& shape = kFillCases[p.shape];
    IDirect3DSurface9* rt = p.target == Target::RenderTarget ? UseRenderTarget() : nullptr;
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    constexpr uint32_t kStep = 0x40;
    Draw(shape.triangles, p.path, 0xFF000000 | kStep << 16 | kStep << 8 | kStep);
    const auto px = Read(p.target, rt);
    int wrong = 0;
    std::string picture;
    for (int y = 0; y < int(kSize); ++y) {
        for (int x = 0; x < int(kSize); ++x) {
            uint32_t count = 0;
            for (const Triangle& t : shape.triangles)
                count += Covers(t, x, y) ? 1 : 0;
            const uint32_t level = std::min<uint32_t>(255, count * kStep);
            const uint32_t want = level << 16 | level << 8 | level;
            const uint32_t got = Rgb(At(px, UINT(x), UINT(y)));
            if (got != want && ++wrong <= 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): drawn " << (got & 255) / kStep << " times, want "
                              << count;
        }
    }
    EXPECT_EQ(wrong, 0);
}

std::vector<FillParam> FillParams()
{
    static std::vector<std::string> names;
    std::vector<FillParam> out;
    const std::pair<Path, const char*> paths[] = { { Path::PreTransformed, "PreTransformed" },
        { Path::Transformed, "Transformed" }, { Path::VertexShader11, "Vs11" }, { Path::VertexShader20, "Vs20" } };
    const std::pair<Target, const char*> targets[]
        = { { Target::BackBuffer, "BackBuffer" }, { Target::RenderTarget, "RenderTarget" } };
    names.reserve(std::size(kFillCases) * 8);
    for (size_t s = 0; s < std::size(kFillCases); ++s)
        for (const auto& [path, pn] : paths)
            for (const auto& [target, tn] : targets) {
                names.push_back(std::string(kFillCases[s].name) + "_" + pn + "_" + tn);
                out.push_back({ names.back().c_str(), s, path, target });
            }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FillRule, ::testing::ValuesIn(FillParams()), [](const auto& info) { return std::string(info.param.name); });

// ---- what the rule must not move: texel-mapped quads stay exact ----

struct TexelCase {
    const char* name;
    DWORD filter;
    Target target;
};

void PrintTo(const TexelCase& c, std::ostream* os)
{
    *os << c.name;
}

class TexelMapping : public RasterTest, public ::testing::WithParamInterface<TexelCase> { };

TEST_P(TexelMapping, HalfPixelQuadSamplesEveryTexelAtItsCentre)
{
    // A texture of the target's size drawn over (-0.5, -0.5)-(size - 0.5, size - 0.5)
    // puts texel (x, y) on pixel (x, y), whatever the filter.
    const TexelCase& c = GetParam();
    IDirect3DSurface9* rt = c.target == Target::RenderTarget ? UseRenderTarget() : nullptr;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(kSize, kSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    keep_.push_back(tex);
    std::vector<uint32_t> texels(kSize * kSize);
    uint32_t seed = 12345;
    for (auto& t : texels) {
        seed = seed * 1664525u + 1013904223u;
        t = (seed >> 8) & 0xFFFFFF; // high contrast between neighbours
    }
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kSize; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * kSize], kSize * 4);
    tex->UnlockRect(0);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    device_->SetTexture(0, tex);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    const float e = kSize - 0.5f;
    const RhwTexVertex v[4] = { { -0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0 }, { e, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0 },
        { -0.5f, e, 0.5f, 1, 0xFFFFFFFF, 0, 1 }, { e, e, 0.5f, 1, 0xFFFFFFFF, 1, 1 } };
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kRhwTexFvf), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    device_->SetTexture(0, nullptr);
    const auto px = Read(c.target, rt);
    int wrong = 0;
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x)
            if (!Near(At(px, x, y), texels[y * kSize + x], 1) && ++wrong <= 8)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << Rgb(At(px, x, y)) << " want "
                              << texels[y * kSize + x];
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Filters, TexelMapping,
    ::testing::Values(TexelCase { "PointBackBuffer", D3DTEXF_POINT, Target::BackBuffer },
        TexelCase { "LinearBackBuffer", D3DTEXF_LINEAR, Target::BackBuffer },
        TexelCase { "PointRenderTarget", D3DTEXF_POINT, Target::RenderTarget },
        TexelCase { "LinearRenderTarget", D3DTEXF_LINEAR, Target::RenderTarget }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- user clip planes: world space in the fixed-function pipeline, clip space behind a vertex shader ----

enum class Kept { All, None, RightHalf, TopHalf };

struct ClipCase {
    const char* name;
    Path path;
    float plane[4];
    DWORD enable; // D3DRS_CLIPPLANEENABLE
    DWORD index; // SetClipPlane's index
    Kept kept;
};

void PrintTo(const ClipCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClipPlanes : public RasterTest, public ::testing::WithParamInterface<ClipCase> { };

TEST_P(ClipPlanes, ClipTheFullScreenQuad)
{
    const ClipCase& c = GetParam();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->SetClipPlane(c.index, c.plane), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CLIPPLANEENABLE, c.enable), D3D_OK);
    const float s = float(kSize);
    Draw({ { { 0, 0 }, { s, 0 }, { 0, s } }, { { s, 0 }, { s, s }, { 0, s } } }, c.path, 0xFFFFFFFF);
    const auto px = ReadBackBuffer();
    int lit = 0;
    for (UINT y = 0; y < kSize; ++y)
        for (UINT x = 0; x < kSize; ++x) {
            const bool on = Rgb(At(px, x, y)) != 0;
            lit += on;
            bool want = true;
            switch (c.kept) {
            case Kept::None:
                want = false;
                break;
            case Kept::RightHalf:
                want = x >= kSize / 2;
                break;
            case Kept::TopHalf:
                want = y < kSize / 2;
                break;
            default:
                break;
            }
            // Pixels next to the plane may round either way.
            const bool edge = (c.kept == Kept::RightHalf && (x + 1 == kSize / 2 || x == kSize / 2))
                || (c.kept == Kept::TopHalf && (y + 1 == kSize / 2 || y == kSize / 2));
            if (!edge) {
                EXPECT_EQ(on, want) << "pixel (" << x << ", " << y << ")";
            }
        }
    if (c.kept == Kept::None) {
        EXPECT_EQ(lit, 0);
    }
}

// In clip space x and y run from -1 to 1, y up; the pixel projection maps pixel (32, 32) to the origin.
INSTANTIATE_TEST_SUITE_P(Paths, ClipPlanes,
    ::testing::Values(ClipCase { "Vs11RejectsAll", Path::VertexShader11, { 0, 0, 0, -1 }, 1, 0, Kept::None },
        ClipCase { "Vs11KeepsPositiveX", Path::VertexShader11, { 1, 0, 0, 0 }, 1, 0, Kept::RightHalf },
        ClipCase { "Vs11KeepsPositiveY", Path::VertexShader11, { 0, 1, 0, 0 }, 1, 0, Kept::TopHalf },
        ClipCase { "Vs11PlaneDisabled", Path::VertexShader11, { 0, 0, 0, -1 }, 0, 0, Kept::All },
        ClipCase { "Vs11OtherPlaneEnabled", Path::VertexShader11, { 0, 0, 0, -1 }, 2, 0, Kept::All },
        ClipCase { "Vs20RejectsAll", Path::VertexShader20, { 0, 0, 0, -1 }, 1, 0, Kept::None },
        ClipCase { "Vs20KeepsPositiveX", Path::VertexShader20, { 1, 0, 0, 0 }, 1, 0, Kept::RightHalf },
        ClipCase { "Vs20PlaneFive", Path::VertexShader20, { 0, 1, 0, 0 }, 1u << 5, 5, Kept::TopHalf },
        // The same planes in world space (here pixels, y down) without a shader.
        ClipCase { "FixedRejectsAll", Path::Transformed, { 0, 0, 0, -1 }, 1, 0, Kept::None },
        ClipCase { "FixedKeepsRightHalf", Path::Transformed, { 1, 0, 0, -32 }, 1, 0, Kept::RightHalf },
        ClipCase { "FixedKeepsTopHalf", Path::Transformed, { 0, -1, 0, 32 }, 1, 0, Kept::TopHalf },
        ClipCase { "FixedOtherPlaneEnabled", Path::Transformed, { 0, 0, 0, -1 }, 2, 0, Kept::All },
        ClipCase { "FixedPlaneFive", Path::Transformed, { 0, -1, 0, 32 }, 1u << 5, 5, Kept::TopHalf },
        ClipCase { "PreTransformedIsNotClipped", Path::PreTransformed, { 0, 0, 0, -1 }, 1, 0, Kept::All }),
    [](const auto& info) { return std::string(info.param.name); });

// A run of full-screen quads against a depth buffer cleared to 0.5, each
// changing the depth test between draws; each case is whether the quad is
// seen. The function alone changes most often between draws; a function
// that passes everything without writing turns the test off (here with
// another raster state changed beside it, so that the whole state goes out),
// and a function changed alone after it turns it on again.
TEST_F(RasterTest, DepthFunctionsChangedBetweenDrawsTakeEffect)
{
    struct Step {
        DWORD zEnable, zFunc;
        bool withOtherState; // the blend factor (no blending here) changes too
        float z;
        D3DCOLOR colour;
        bool seen;
    };
    const Step steps[] = {
        { D3DZB_TRUE, D3DCMP_LESS, false, 0.7f, 0xFF800000, false },
        { D3DZB_TRUE, D3DCMP_GREATER, false, 0.7f, 0xFFFF0000, true },
        { D3DZB_TRUE, D3DCMP_ALWAYS, true, 0.9f, 0xFF00FF00, true },
        { D3DZB_TRUE, D3DCMP_NEVER, false, 0.1f, 0xFF008000, false },
        { D3DZB_TRUE, D3DCMP_LESSEQUAL, false, 0.5f, 0xFF0000FF, true },
        { D3DZB_TRUE, D3DCMP_LESS, false, 0.5f, 0xFF000080, false },
        { D3DZB_TRUE, D3DCMP_ALWAYS, false, 0.9f, 0xFFFF00FF, true },
        { D3DZB_TRUE, D3DCMP_GREATEREQUAL, false, 0.5f, 0xFFFFFF00, true },
        { D3DZB_FALSE, D3DCMP_NEVER, false, 0.9f, 0xFFFFFFFF, true },
        { D3DZB_TRUE, D3DCMP_NEVER, false, 0.1f, 0xFF808080, false },
        { D3DZB_TRUE, D3DCMP_NOTEQUAL, false, 0.6f, 0xFF00FFFF, true },
        { D3DZB_TRUE, D3DCMP_EQUAL, false, 0.6f, 0xFF008080, false },
    };
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 0), D3D_OK);
    uint32_t shown = 0x000000;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        device_->SetRenderState(D3DRS_ZENABLE, s.zEnable);
        device_->SetRenderState(D3DRS_ZFUNC, s.zFunc);
        if (s.withOtherState)
            device_->SetRenderState(D3DRS_BLENDFACTOR, DWORD(i + 1));
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        FullQuad(s.colour, s.z);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        if (s.seen)
            shown = Rgb(s.colour);
        EXPECT_EQ(Rgb(At(ReadBackBuffer(), kSize / 2, kSize / 2)), shown) << "step " << i;
    }
}

// Points take the size of D3DRS_POINTSIZE, also after triangles were drawn
// between them, and triangles drawn after points are whole.
TEST_F(RasterTest, PointsBetweenTrianglesKeepTheirSize)
{
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The width of the run of `colour` through (x, y), along the row.
    const auto widthAt = [](const std::vector<uint32_t>& px, UINT x, UINT y, uint32_t colour) {
        UINT left = x, right = x;
        while (left > 0 && Rgb(At(px, left - 1, y)) == colour)
            --left;
        while (right + 1 < kSize && Rgb(At(px, right + 1, y)) == colour)
            ++right;
        return Rgb(At(px, x, y)) == colour ? int(right - left + 1) : 0;
    };
    for (const float size : { 9.0f, 5.0f }) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        device_->SetRenderState(D3DRS_POINTSIZE, F2DW(size));
        const RhwVertex point[1] = { { 16.0f, 16.0f, 0.5f, 1.0f, 0xFFFF0000 } };
        const RhwVertex later[1] = { { 48.0f, 48.0f, 0.5f, 1.0f, 0xFF00FF00 } };
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->SetFVF(kRhwFvf), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, point, sizeof(RhwVertex)), D3D_OK);
        Quad(31.5f, 3.5f, 59.5f, 27.5f, 0xFF0000FF);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, later, sizeof(RhwVertex)), D3D_OK);
        Quad(3.5f, 35.5f, 27.5f, 59.5f, 0xFFFFFF00);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        const auto px = ReadBackBuffer();
        EXPECT_EQ(widthAt(px, 16, 16, 0xFF0000), int(size)) << "the first point of size " << size;
        EXPECT_EQ(widthAt(px, 48, 48, 0x00FF00), int(size)) << "the point after triangles, size " << size;
        EXPECT_EQ(widthAt(px, 40, 16, 0x0000FF), 28) << "the triangles after a point";
        EXPECT_EQ(widthAt(px, 16, 48, 0xFFFF00), 24) << "the triangles after points";
    }
}

// The program's two stand-alone vertex shaders, written from their
// descriptions: a camera-facing particle and a shadow-volume extrusion.
#include <d3d9.h>
#include <d3dx9.h>

#include "../d3d9/gl_fixture.h"

#include <cstring>
#include <string>

namespace {

using d3d9test::GLDeviceTest;
using d3d9test::kSize;

// Assembles two vs_1_1 shaders, draws a small quad with each and checks single pixels of the back
// buffer against sizes worked out by hand. Each test builds a declaration and a shader, loads the
// constant registers, then calls Begin, draws, ends the scene and reads the pixels back. Matrices
// go through Transpose before upload, because the shaders multiply by dot products with registers
// while the matrices are laid out for row vectors. Constants and render states stay set on the
// device between draws, so a later draw changes only what differs.
D3DMATRIX Transpose(const D3DMATRIX& m)
{
    D3DMATRIX t;
    // For a translation _43 = 5 the result has _34 = 5, so the third register is (0, 0, 1, 5) and
    // its dot product with (x, y, z, 1) gives z + 5.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    return t;
}

// The offset is added after the view transform and before the projection, so a rotation in the
// view moves the particle's centre but never tilts the quad, and distance still shrinks it.
const char* kParticleVs = "vs_1_1\n"
                          "; c0-c3 ViewMatrix, c4-c7 ProjectionMatrix (transposed)\n"
                          "dcl_position v0\n"
                          "dcl_color v1\n"
                          "dcl_texcoord0 v2\n"
                          "dcl_texcoord1 v3\n"
                          "m4x4 r0, v0, c0        ; into view space\n"
                          "add r0.xy, r0.xy, v2.xy  ; the corner offset\n"
                          "m4x4 oPos, r0, c4\n"
                          "mov oT0.xy, v3.xy\n"
                          "mov oD0, v1\n";

// The normal goes through m3x3, which leaves out the world's translation, and is then normalized
// with r0.w as scratch. The sge result is a 0 or 1 factor on light times length, so vertices are
// pushed without a branch; a normal exactly perpendicular to the light gives 0 >= 0 and is pushed
// too. The shift in c11 is added without that factor.
const char* kShadowVolumeVs = "vs_1_1\n"
                              "; c0-c3 view x projection, c4-c7 world (transposed), c8 light vector,\n"
                              "; c9 length, c10 (0, 1, 0, 0), c11 shift\n"
                              "dcl_position v0\n"
                              "dcl_normal v1\n"
                              "m3x3 r0.xyz, v1, c4\n"
                              "dp3 r0.w, r0, r0\n"
                              "rsq r0.w, r0.w\n"
                              "mul r0.xyz, r0, r0.w\n"
                              "dp3 r1.x, r0, c8\n"
                              "sge r1.x, r1.x, c10.x   ; 1 when the normal points along the light\n"
                              "m4x4 r2, v0, c4\n"
                              "mov r2.w, c10.y\n"
                              "mul r3.xyz, c8, c9\n"
                              "mad r2.xyz, r3, r1.x, r2\n"
                              "mad r2.xyz, c8, c11, r2\n"
                              "m4x4 oPos, r2, c0\n";

class ProgramShaders : public GLDeviceTest {
protected:
    // Returns null when assembly or creation fails, after recording the failure; otherwise the
    // caller owns the shader and must release it. The checks are EXPECT because ASSERT needs a
    // function returning void.
    IDirect3DVertexShader9* Create(const char* src)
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
        return vs;
    }

    // Leaves the scene open: the caller draws and calls EndScene before reading pixels. The clear
    // to black makes 0 the expected colour wherever the quad does not reach, and wipes the
    // previous draw.
    void Begin(IDirect3DVertexDeclaration9* decl, IDirect3DVertexShader9* vs)
    {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->SetVertexDeclaration(decl), D3D_OK);
        ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
        // With culling and the depth test off, neither winding nor depth can hide a quad, so a
        // black pixel tells of its position alone.
        ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
    }

    // A 90 degree field with aspect 1 scales x and y by 1, so a point lands at x / z of the half
    // screen: 2 at depth 5 gives 0.4.
    const D3DMATRIX proj_ = d3d9test::Perspective(3.14159265f / 2, 1.0f, 1.0f, 100.0f);
};

TEST_F(ProgramShaders, ParticleFacesTheCameraAndMapsItsTexture)
{
    struct Vertex {
        float x, y, z;
        D3DCOLOR color;
        float ox, oy; // corner offset in view space
        float u, v;
    };
    // The offsets must match Vertex: 12 bytes of position, 4 of colour, then two pairs of floats
    // at 16 and 24. The usage indices 0 and 1 tie those pairs to v2 and v3 in the shader.
    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0 },
        { 0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0 },
        { 0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1 },
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
    IDirect3DVertexShader9* vs = Create(kParticleVs);
    ASSERT_NE(vs, nullptr);
    // Left texel red, right texel green.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    static_cast<DWORD*>(lr.pBits)[0] = 0xFFFF0000;
    static_cast<DWORD*>(lr.pBits)[1] = 0xFF00FF00;
    tex->UnlockRect(0);
    ASSERT_EQ(device_->SetTexture(0, tex), D3D_OK);
    // Point sampling keeps the two texels apart; linear filtering would blend red and green at the
    // pixels checked below.
    ASSERT_EQ(device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);

    // The view moves the world 5 units forward; the particle sits at the origin.
    D3DMATRIX view = d3d9test::IdentityMatrix();
    view._43 = 5.0f;
    const D3DMATRIX vt = Transpose(view), pt = Transpose(proj_);
    ASSERT_EQ(device_->SetVertexShaderConstantF(0, &vt._11, 4), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantF(4, &pt._11, 4), D3D_OK);
    const D3DCOLOR white = 0xFFFFFFFF;
    // All four vertices share one position, so only the corner offsets give the quad an area.
    const Vertex v[4] = {
        { 0, 0, 0, white, -1, 1, 0, 0 },
        { 0, 0, 0, white, 1, 1, 1, 0 },
        { 0, 0, 0, white, -1, -1, 0, 1 },
        { 0, 0, 0, white, 1, -1, 1, 1 },
    };
    Begin(decl, vs);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const auto px = ReadBackBuffer();
    // Half-width 1 at distance 5 with a 90 degree field: 0.2 of the half screen, 6.4 pixels.
    EXPECT_EQ(Rgb(At(px, 28, 32)), 0xFF0000u);
    EXPECT_EQ(Rgb(At(px, 36, 32)), 0x00FF00u);
    // The quad covers about 25.6 to 38.4, so 23 and 41 lie just outside it.
    EXPECT_EQ(Rgb(At(px, 32 - 9, 32)), 0u);
    EXPECT_EQ(Rgb(At(px, 32 + 9, 32)), 0u);
    EXPECT_EQ(Rgb(At(px, 36, 32 - 9)), 0u);

    // Unbound first, so that the device holds no reference to the objects released next.
    device_->SetVertexShader(nullptr);
    device_->SetVertexDeclaration(nullptr);
    device_->SetTexture(0, nullptr);
    tex->Release();
    vs->Release();
    decl->Release();
}

TEST_F(ProgramShaders, ShadowVolumeExtrudesVerticesFacingAwayFromTheLight)
{
    struct Vertex {
        float x, y, z;
        float nx, ny, nz;
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0 },
        D3DDECL_END(),
    };
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
    IDirect3DVertexShader9* vs = Create(kShadowVolumeVs);
    ASSERT_NE(vs, nullptr);
    // World moves the square to z = 5; the light travels along +z.
    D3DMATRIX world = d3d9test::IdentityMatrix();
    world._43 = 5.0f;
    // The view is the identity here, so the projection alone serves as view x projection.
    const D3DMATRIX vp = Transpose(proj_), wt = Transpose(world);
    const float light[4] = { 0, 0, 1, 0 }, length[4] = { 10, 10, 10, 10 }, c10[4] = { 0, 1, 0, 0 },
                shift[4] = { 0, 0, 0, 0 };
    ASSERT_EQ(device_->SetVertexShaderConstantF(0, &vp._11, 4), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantF(4, &wt._11, 4), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantF(8, light, 1), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantF(9, length, 1), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantF(10, c10, 1), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantF(11, shift, 1), D3D_OK);
    // The shader writes neither colour nor texture coordinates, so stage 0 takes its colour from
    // the white texture factor.
    ASSERT_EQ(device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF), D3D_OK);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), D3D_OK);

    struct Case {
        float nz; // the normal's z, scaled: only its direction counts
        bool extruded;
    };
    for (const Case c : { Case { -3.0f, false }, Case { 0.5f, true } }) {
        const Vertex v[4] = {
            { -2, 2, 0, 0, 0, c.nz },
            { 2, 2, 0, 0, 0, c.nz },
            { -2, -2, 0, 0, 0, c.nz },
            { 2, -2, 0, 0, 0, c.nz },
        };
        Begin(decl, vs);
        ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        const auto px = ReadBackBuffer();
        // At z = 5 the square spans 0.4 of the half screen (12.8 pixels); pushed 10
        // further to z = 15 it spans 2/15 (4.3 pixels).
        EXPECT_EQ(Rgb(At(px, 33, 32)), 0xFFFFFFu) << c.nz;
        // Column 42 is 10 pixels from the centre: inside the 12.8 of the unmoved square, outside
        // the 4.3 of the extruded one.
        EXPECT_EQ(Rgb(At(px, 32 + 10, 32)), c.extruded ? 0u : 0xFFFFFFu) << c.nz;
        EXPECT_EQ(Rgb(At(px, 32 + 14, 32)), 0u) << c.nz;
    }
    // The shift moves every vertex along the light, whatever its normal.
    const float farShift[4] = { 10, 10, 10, 10 };
    ASSERT_EQ(device_->SetVertexShaderConstantF(11, farShift, 1), D3D_OK);
    // These normals face the light, so the extrusion factor is 0 and the shift alone takes the
    // square from z = 5 to 15.
    const Vertex v[4] = {
        { -2, 2, 0, 0, 0, -1 },
        { 2, 2, 0, 0, 0, -1 },
        { -2, -2, 0, 0, 0, -1 },
        { 2, -2, 0, 0, 0, -1 },
    };
    Begin(decl, vs);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(Rgb(At(ReadBackBuffer(), 32 + 10, 32)), 0u);

    device_->SetVertexShader(nullptr);
    device_->SetVertexDeclaration(nullptr);
    vs->Release();
    decl->Release();
}

} // namespace

// The parts of the Direct3D layer that need no GL: format and FVF tables,
// the fixed-function key, and the recording device.
#include <d3d9.h>
#include <windows.h>

#include "d3d9/adapter.h"
#include "d3d9/device_base.h"
#include "d3d9/fixed_function.h"
#include "d3d9/formats.h"
#include "d3d9/fvf.h"
#include "d3d9/gl_workarounds.h"
#include "d3d9/recording_device.h"
#include "d3d9/shader_bridge.h"
#include "d3d9/test_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace platform::d3d9;

namespace {

// The suites that pass this as their name generator need a `name` member made of letters and
// digits, as gtest puts it into the test name and refuses spaces, punctuation and duplicates
// within a suite.
template <typename T> std::string CaseName(const ::testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

// Tests rely on these numbers. The back buffer is 32 pixels wide, so the front buffer test can
// read x = 40 as a place the frame does not cover, and the automatic depth buffer has to be
// switched off again for an additional swap chain.
D3DPRESENT_PARAMETERS Params()
{
    D3DPRESENT_PARAMETERS pp {};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    return pp;
}

} // namespace

// ---- FVF sizes and declarations ----

struct FvfCase {
    const char* name;
    DWORD fvf;
    // Bytes of one vertex, or 0 for a code that describes no valid vertex.
    UINT size;
};

class FvfSize : public ::testing::TestWithParam<FvfCase> { };

TEST_P(FvfSize, MatchesTheDocumentedLayout)
{
    EXPECT_EQ(FvfVertexSize(GetParam().fvf), GetParam().size);
}

// Each size is the sum of its parts. 0x2D2 is a position (12), a normal (12), diffuse (4),
// specular (4) and two sets of two floats (16), 48 in all. TangentStream has no position at all,
// just two sets of four floats: 32. The texture set count sits in bits 8 to 11, so 0x900 asks for
// nine sets, one more than the eight allowed, and yields 0, as does a pre-transformed position
// combined with a normal.
INSTANTIATE_TEST_SUITE_P(Codes, FvfSize,
    ::testing::Values(FvfCase { "Xyz", D3DFVF_XYZ, 12 }, FvfCase { "XyzDiffuse", 0x042, 16 },
        FvfCase { "RhwDiffuse", 0x044, 20 }, FvfCase { "RhwTex1", 0x104, 24 }, FvfCase { "RhwDiffuseTex1", 0x144, 28 },
        FvfCase { "XyzNormal", 0x012, 24 }, FvfCase { "XyzNormalTex1", 0x112, 32 },
        FvfCase { "DecoderCase", 0x2D2, 48 }, FvfCase { "XyzDiffuseTex2", 0x242, 32 },
        FvfCase { "XyzNormalTex3", 0x312, 48 },
        FvfCase { "TangentStream", D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1), 32 },
        FvfCase { "Xyzw", D3DFVF_XYZW, 16 },
        FvfCase { "XyzB4UByte4NormalTex1", D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 48 },
        FvfCase { "XyzB5", D3DFVF_XYZB5, 32 },
        FvfCase {
            "TexCoordSize1And3", D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE3(1), 28 },
        FvfCase { "PSizeSpecular", D3DFVF_XYZ | D3DFVF_PSIZE | D3DFVF_SPECULAR, 20 },
        FvfCase { "RhwWithNormalIsInvalid", D3DFVF_XYZRHW | D3DFVF_NORMAL, 0 },
        FvfCase { "NineTexSetsIsInvalid", D3DFVF_XYZ | 0x900, 0 }),
    CaseName<FvfCase>);

TEST(Fvf, ElementsComeInFvfOrderWithOffsets)
{
    // One vector serves both conversions. The second has to replace what the first left, or the
    // size of 3 expected there would come out as 6. The size also shows that no end marker is
    // appended.
    std::vector<D3DVERTEXELEMENT9> e;
    ASSERT_TRUE(FvfToElements(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, &e));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].Usage, D3DDECLUSAGE_POSITIONT);
    EXPECT_EQ(e[1].Usage, D3DDECLUSAGE_COLOR);
    // A pre-transformed position is four floats, so the colour starts at 16, and its four bytes
    // put the texture coordinates at 20.
    EXPECT_EQ(e[1].Offset, 16);
    EXPECT_EQ(e[1].Type, D3DDECLTYPE_D3DCOLOR);
    EXPECT_EQ(e[2].Usage, D3DDECLUSAGE_TEXCOORD);
    EXPECT_EQ(e[2].Offset, 20);
    // Of the four blend values the last is stored as four byte indices instead of a float, so the
    // list is position, three float weights and indices.
    ASSERT_TRUE(FvfToElements(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4, &e));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].Type, D3DDECLTYPE_FLOAT3); // three weights
    EXPECT_EQ(e[2].Usage, D3DDECLUSAGE_BLENDINDICES);
    EXPECT_EQ(e[2].Type, D3DDECLTYPE_UBYTE4);
}

TEST(Fvf, DeclarationListsAreBoundedAndChecked)
{
    const D3DVERTEXELEMENT9 ok[] = { { 0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0 }, D3DDECL_END() };
    // The end marker is not counted. A list that is refused gives -1, which keeps it apart from an
    // empty one.
    EXPECT_EQ(CountDeclElements(ok), 1);
    const D3DVERTEXELEMENT9 badType[] = { { 0, 0, 42, 0, D3DDECLUSAGE_POSITION, 0 }, D3DDECL_END() };
    EXPECT_EQ(CountDeclElements(badType), -1);
    // Two elements more than the longest legal list and no end marker. The count has to give up at
    // the limit, since reading on for a marker would leave the array.
    std::vector<D3DVERTEXELEMENT9> noEnd(
        MAXD3DDECLLENGTH + 2, { 0, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 0 });
    EXPECT_EQ(CountDeclElements(noEnd.data()), -1);
    EXPECT_EQ(CountDeclElements(nullptr), -1);
    // A strip of n triangles shares edges and needs n + 2 vertices, 4 for two; a line list needs 2
    // a line, 6 for three. Zero primitives need no vertices, so the fan must not answer 0 + 2.
    EXPECT_EQ(VertexCountFor(D3DPT_TRIANGLESTRIP, 2), 4u);
    EXPECT_EQ(VertexCountFor(D3DPT_LINELIST, 3), 6u);
    EXPECT_EQ(VertexCountFor(D3DPT_TRIANGLEFAN, 0), 0u);
}

// ---- formats ----

struct FormatTableCase {
    const char* name;
    D3DFORMAT format;
    uint32_t width, height;
    // Bytes from one row to the next; for the DXT formats a row is a row of 4x4 blocks, not of
    // pixels.
    uint32_t pitch;
    uint64_t size;
};

class FormatLayout : public ::testing::TestWithParam<FormatTableCase> { };

TEST_P(FormatLayout, PitchAndSize)
{
    const auto& c = GetParam();
    const FormatInfo* f = FindFormat(c.format);
    // Fatal, because the format is dereferenced straight after.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RowPitch(*f, c.width), c.pitch);
    EXPECT_EQ(LevelSize(*f, c.width, c.height), c.size);
}

// Plain rows are packed without padding: five R8G8B8 pixels take 15 bytes, not 16. Block formats
// round up to whole 4x4 blocks of 8 bytes (DXT1) or 16 (DXT3, DXT5). DXT1 at 8x8 is two blocks a
// row, 16 bytes, times two rows, 32; at 2x1 it still costs one whole block; DXT5 at 12x4 is three
// blocks in one row, 48.
INSTANTIATE_TEST_SUITE_P(Formats, FormatLayout,
    ::testing::Values(FormatTableCase { "A8R8G8B8", D3DFMT_A8R8G8B8, 5, 3, 20, 60 },
        FormatTableCase { "R8G8B8", D3DFMT_R8G8B8, 5, 3, 15, 45 },
        FormatTableCase { "R5G6B5", D3DFMT_R5G6B5, 5, 3, 10, 30 }, FormatTableCase { "A8", D3DFMT_A8, 5, 3, 5, 15 },
        FormatTableCase { "DXT1", D3DFMT_DXT1, 8, 8, 16, 32 }, FormatTableCase { "DXT1Small", D3DFMT_DXT1, 2, 1, 8, 8 },
        FormatTableCase { "DXT5", D3DFMT_DXT5, 12, 4, 48, 48 },
        FormatTableCase { "DXT3TwoRows", D3DFMT_DXT3, 4, 8, 16, 32 }),
    CaseName<FormatTableCase>);

TEST(Formats, PixelConversionRoundTrips)
{
    // The colour channels are all 0 or 255, the two values that every listed colour format can
    // hold exactly. The in-between values 0x80 and 0x40 occur in alpha alone, which is not
    // compared.
    const uint32_t colours[] = { 0xFFFFFFFF, 0xFF000000, 0x80FF0000, 0xFF00FF00, 0x400000FF };
    for (D3DFORMAT f :
        { D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R8G8B8, D3DFMT_A8L8 }) {
        for (uint32_t c : colours) {
            // Four bytes hold a pixel of the widest format in the list.
            uint8_t px[4] = {};
            uint32_t back = 0;
            ASSERT_TRUE(WritePixelARGB(f, c, px));
            ASSERT_TRUE(ReadPixelARGB(f, px, &back));
            // Channels survive to the precision of the format: full on and full off stay so.
            for (int s = 0; s < 24; s += 8) {
                // The shifts 0, 8 and 16 pick blue, green and red. Alpha at 24 is left out because
                // R5G6B5 and R8G8B8 store none and would lose it.
                const uint32_t a = (c >> s) & 255, b = (back >> s) & 255;
                // A8L8 keeps a single luminance, so pure red cannot come back as red; for that
                // format the test asks only that both conversions succeed.
                if (f != D3DFMT_A8L8 && (a == 0 || a == 255)) {
                    EXPECT_EQ(a, b) << "format " << f << " colour " << std::hex << c;
                }
            }
        }
    }
    uint8_t px[4];
    // A block format has no pixel that could be written on its own, so the call reports failure
    // instead of writing something.
    EXPECT_FALSE(WritePixelARGB(D3DFMT_DXT1, 0, px));
}

TEST(FormatCheck, ReportsExactlyWhatTheDeviceCreates)
{
    // The limits as constructed must include S3TC: the DXT5 cube texture below is accepted with
    // them, and the end of the test clears the flag to see DXT1 refused.
    GLLimits lim;
    // Textures and render targets the show cannot do without.
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), D3D_OK);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8), D3D_OK);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_CUBETEXTURE, D3DFMT_DXT5), D3D_OK);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8), D3D_OK);
    // Not implemented: said so.
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R3G3B2), D3DERR_NOTAVAILABLE);
    // Compressed formats can be sampled but not rendered to. The same format therefore passes or
    // fails depending on the usage asked about.
    EXPECT_EQ(
        CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_D24S8), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
        D3DERR_NOTAVAILABLE);
    // R32F exists as a texture, as the vertex texture checks below show, but filtering it is not
    // offered, so the query must fail while creation is possible.
    EXPECT_EQ(
        CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_R32F), D3DERR_NOTAVAILABLE);
    // A success code: the texture can be created, but its mipmaps will not be generated. Callers
    // that test with SUCCEEDED see no difference from D3D_OK.
    EXPECT_EQ(
        CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_DXT1), D3DOK_NOAUTOGEN);
    // Legacy bump mapping: every signed format the stages and ps 1.x bump-map, as textures.
    for (D3DFORMAT f : { D3DFMT_V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16, D3DFMT_L6V5U5, D3DFMT_X8L8V8U8 }) {
        // Three questions per format: bump mapping as a texture, plain use as a texture, and bump
        // mapping as a surface. The last fails because a plain surface cannot be bound to a stage.
        EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, f), D3D_OK) << f;
        EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, f), D3D_OK) << f;
        EXPECT_EQ(
            CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_SURFACE, f), D3DERR_NOTAVAILABLE)
            << f;
    }
    // Unsigned and float formats carry no signed offsets to bump with, so the query refuses them
    // although they are usable as textures.
    for (D3DFORMAT f : { D3DFMT_A8R8G8B8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_DXT1, D3DFMT_R16F })
        EXPECT_EQ(
            CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, f), D3DERR_NOTAVAILABLE)
            << f;
    // Vertex texture fetch: the float formats (and every other texture format), not plain surfaces.
    for (D3DFORMAT f :
        { D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_R16F, D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8 })
        EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, f), D3D_OK) << f;
    EXPECT_EQ(
        CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_CUBETEXTURE, D3DFMT_R32F), D3D_OK);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_SURFACE, D3DFMT_R32F),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_P8),
        D3DERR_NOTAVAILABLE);
    // The first format is the adapter's, and a display mode has no alpha channel. That makes the
    // question itself invalid, hence INVALIDCALL and not the NOTAVAILABLE given for a format that
    // is merely unsupported.
    EXPECT_EQ(CheckFormat(lim, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), D3DERR_INVALIDCALL)
        << "not a display format";
    lim.s3tc = false;
    EXPECT_EQ(CheckFormat(lim, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1), D3DERR_NOTAVAILABLE);
}

TEST(Caps, WithoutShaderVersionsTheFixedFunctionCapsRemain)
{
    D3DCAPS9 caps;
    // Versions of 0 for both shader kinds stand for a device without shaders. The structure is not
    // cleared beforehand, so the fields read below have to come from FillCaps.
    FillCaps(&caps, 0, GLLimits {}, 0, 0);
    EXPECT_EQ(D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion), 0u);
    EXPECT_EQ(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion), 0u);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
    EXPECT_TRUE(caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MINFLINEAR);
    EXPECT_TRUE(caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA);
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, 1u);
    // With this bit set, callers would have to round texture sizes up to powers of two.
    EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_FALSE(caps.TextureOpCaps & D3DTEXOPCAPS_PREMODULATE);
    EXPECT_EQ(caps.PixelShader1xMaxValue, 0.0f);
    EXPECT_EQ(caps.VertexTextureFilterCaps, 0u);
}

TEST(Caps, ShaderCapsFollowTheShaderVersions)
{
    D3DCAPS9 caps;
    // The reported maximum and the constant are compared directly, because a program that trusts
    // the caps would see different results if the clamp used another range.
    FillCaps(&caps, 0, GLLimits {}, D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0));
    // The translator clamps ps 1.x registers to the range the caps report.
    EXPECT_EQ(caps.PixelShader1xMaxValue, platform::d3d9::kPixelShader1xMaxValue);
    EXPECT_GE(caps.PixelShader1xMaxValue, 8.0f); // ps_1_4 needs [-8, 8]
    const DWORD vertexFilters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFLINEAR
        | D3DPTFILTERCAPS_MAGFLINEAR;
    // Masked, so that further filter bits may be added without failing the test; the four named
    // here have to be present.
    EXPECT_EQ(caps.VertexTextureFilterCaps & vertexFilters, vertexFilters);
    // Vertex texture fetch comes with vs_3_0 only.
    FillCaps(&caps, 0, GLLimits {}, D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0));
    EXPECT_EQ(caps.VertexTextureFilterCaps, 0u);
}

TEST(Adapter, VendorIdsFromTheGLStrings)
{
    // The numbers are PCI vendor ids. Strings that name no known hardware vendor, such as those of
    // a CPU rasterizer, give 0 instead of a guess.
    EXPECT_EQ(VendorIdFromGL("NVIDIA Corporation", "GeForce"), 0x10DEu);
    EXPECT_EQ(VendorIdFromGL("AMD", "Radeon"), 0x1002u);
    EXPECT_EQ(VendorIdFromGL("Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)"), 0u);
}

// ---- the fixed-function key ----

namespace {

// Takes the way from an FVF code to a key: elements, then a declaration, then its layout, which is
// combined with the device state. Without `kinds` every stage counts as having no texture. The
// result of the conversion is not looked at, so callers must pass a valid FVF code.
FixedFunctionKey KeyFor(const DeviceState& st, DWORD fvf, const uint8_t kinds[8] = nullptr)
{
    std::vector<D3DVERTEXELEMENT9> e;
    FvfToElements(fvf, &e);
    VertexDeclaration decl(nullptr, e.data(), int(e.size()), fvf);
    const uint8_t none[8] = {};
    FixedFunctionKey k;
    BuildFixedFunctionKey(st, decl.layout, kinds ? kinds : none, &k);
    decl.AddRef(); // the declaration lives on the stack
    return k;
}

} // namespace

TEST(FixedFunctionKey, ChangesWithStatesThatChangeTheCodeOnly)
{
    DeviceState st {};
    // The tests start from Direct3D's defaults because a zeroed state is a different one: lighting
    // would be off, for example, while its default is on.
    SetDefaultStates(&st, true);
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
    const FixedFunctionKey base = KeyFor(st, fvf);
    // Uniform-only states keep the key.
    st.renderStates[D3DRS_FOGCOLOR] = 0xFF123456;
    st.renderStates[D3DRS_TEXTUREFACTOR] = 0x80808080;
    st.renderStates[D3DRS_AMBIENT] = 0x00404040;
    st.transforms[D3DTS_WORLD]._41 = 5.0f;
    EXPECT_TRUE(KeyFor(st, fvf) == base);
    // Equal keys must also hash equally, or a lookup by hash would miss the program already built.
    EXPECT_EQ(KeyFor(st, fvf).Hash(), base.Hash());
    // Code-changing states change it.
    struct Change {
        const char* name;
        std::function<void(DeviceState&)> apply;
    };
    const Change changes[] = {
        { "fog mode",
            [](DeviceState& s) {
                s.renderStates[D3DRS_FOGENABLE] = TRUE, s.renderStates[D3DRS_FOGVERTEXMODE] = D3DFOG_EXP;
            } },
        { "stage op", [](DeviceState& s) { s.stageStates[0][D3DTSS_COLOROP] = D3DTOP_ADD; } },
        { "light", [](DeviceState& s) { s.lights[0].light.Type = D3DLIGHT_POINT, s.lights[0].enabled = true; } },
        { "alpha test",
            [](DeviceState& s) {
                s.renderStates[D3DRS_ALPHATESTENABLE] = TRUE, s.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATER;
            } },
        { "texgen", [](DeviceState& s) { s.stageStates[0][D3DTSS_TEXCOORDINDEX] = D3DTSS_TCI_CAMERASPACENORMAL; } },
        { "lighting off", [](DeviceState& s) { s.renderStates[D3DRS_LIGHTING] = FALSE; } },
    };
    for (const Change& c : changes) {
        // Each change is applied to its own copy, so a change that fails to reach the key cannot
        // hide behind an earlier one. The copies keep the uniform-only values set above, which
        // were just shown to leave the key equal to `base`.
        DeviceState s = st;
        c.apply(s);
        EXPECT_FALSE(KeyFor(s, fvf) == base) << c.name;
    }
    // The vertex format changes it, and pre-transformed vertices are never lit.
    EXPECT_FALSE(KeyFor(st, D3DFVF_XYZ | D3DFVF_TEX1) == base);
    // D3DRS_LIGHTING is still TRUE here; the vertex format alone switches lighting off in the key.
    // Leaving it on would split programs that behave the same.
    EXPECT_EQ(KeyFor(st, D3DFVF_XYZRHW | D3DFVF_DIFFUSE).lighting, 0);
}

// An alpha test of the texture factor's alpha alone has one answer for the
// whole draw: when it passes, the key has no test (and the code no discard);
// any other alpha, or a failing answer, keeps it.
struct FactorAlphaCase {
    const char* name;
    DWORD alphaOp, alphaArg1, alphaArg2;
    // Only the top byte of `factor` is its alpha, and that is what `func` compares with `ref`.
    DWORD func, factor, ref;
    // Switches stage 1 on, passing the current alpha through unchanged.
    bool secondStage;
    // Whether the key keeps the test and the fragment shader contains a discard.
    bool tested;
};

// Because the comparison is decided while the key is built, the texture factor and the reference
// can change the key here, although elsewhere the factor is a uniform-only state. A test that is
// known to fail must stay, since dropping it would draw pixels that should vanish.
TEST(FixedFunctionKey, AnAlphaTestOfTheTextureFactorAloneIsDecidedOnce)
{
    // Worked through: 0xFF000000 has alpha 255, greater than 0x80 (128), so the test goes.
    // 0x40000000 has 64, which fails, so it stays. 0x80FFFFFF has exactly 128, which GREATEREQUAL
    // accepts and GREATER would not. 0x90000000 has 144, too much for LESSEQUAL.
    const FactorAlphaCase cases[] = {
        { "FactorPasses", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DCMP_GREATER, 0xFF000000, 0x80, false,
            false },
        { "FactorFails", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DCMP_GREATER, 0x40000000, 0x80, false,
            true },
        { "FactorEqualToTheReference", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DCMP_GREATEREQUAL, 0x80FFFFFF,
            0x80, false, false },
        { "LessEqualFails", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DCMP_LESSEQUAL, 0x90000000, 0x80, false,
            true },
        { "NeverPasses", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DCMP_NEVER, 0xFF000000, 0, false, true },
        { "FactorAsTheSecondArgument", D3DTOP_SELECTARG2, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DCMP_NOTEQUAL, 0xFF000000, 0,
            false, false },
        { "DiffuseAlpha", D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DCMP_GREATER, 0xFF000000, 0x80, false,
            true },
        { "TextureTimesFactor", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DCMP_GREATER, 0xFF000000, 0x80, false,
            true },
        { "ComplementedFactor", D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DCMP_GREATER,
            0xFF000000, 0x80, false, true },
        { "ASecondStage", D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DCMP_GREATER, 0xFF000000, 0x80, true,
            true },
    };
    for (const FactorAlphaCase& c : cases) {
        DeviceState st {};
        SetDefaultStates(&st, true);
        st.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
        st.renderStates[D3DRS_ALPHAFUNC] = c.func;
        st.renderStates[D3DRS_ALPHAREF] = c.ref;
        st.renderStates[D3DRS_TEXTUREFACTOR] = c.factor;
        st.stageStates[0][D3DTSS_ALPHAOP] = c.alphaOp;
        st.stageStates[0][D3DTSS_ALPHAARG1] = c.alphaArg1;
        st.stageStates[0][D3DTSS_ALPHAARG2] = c.alphaArg2;
        // COLOROP has to be set as well as ALPHAOP, since a stage whose COLOROP is DISABLE ends
        // the chain. The final alpha is still the factor's, yet the test is kept: the shortcut
        // covers a single stage only.
        if (c.secondStage) {
            st.stageStates[1][D3DTSS_COLOROP] = D3DTOP_SELECTARG1;
            st.stageStates[1][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
            st.stageStates[1][D3DTSS_ALPHAARG1] = D3DTA_CURRENT;
        }
        const FixedFunctionKey k = KeyFor(st, D3DFVF_XYZ | D3DFVF_TEX1);
        // An alphaFunc of 0 means no test. It cannot be confused with a comparison, because the
        // D3DCMP values start at 1.
        EXPECT_EQ(k.alphaFunc != 0, c.tested) << c.name;
        // The key and the code generated from it are checked separately, so a generator that
        // ignored the key's decision would be noticed too.
        EXPECT_EQ(FixedFunctionFragmentShader(k).find("discard") != std::string::npos, c.tested) << c.name;
    }
}

TEST(FixedFunctionKey, StagesEndAtTheFirstDisabledOne)
{
    DeviceState st {};
    SetDefaultStates(&st, true);
    st.stageStates[2][D3DTSS_COLOROP] = D3DTOP_MODULATE; // after the disabled stage 1: ignored
    // Stages 0 and 2 get different kinds, so the checks below can tell that stage 0 received its
    // own.
    const uint8_t kinds[8] = { 2, 0, 3, 0, 0, 0, 0, 0 };
    const FixedFunctionKey k = KeyFor(st, D3DFVF_XYZ | D3DFVF_TEX1, kinds);
    // Stage 1 is disabled by default and ends the chain after one stage. Stage 2's entry stays 0
    // in spite of its MODULATE, so states that cannot affect the picture do not produce a second
    // key.
    EXPECT_EQ(k.stageCount, 1);
    EXPECT_EQ(k.stages[0].textureKind, 2);
    EXPECT_EQ(k.stages[2].colorOp, 0);
}

TEST(FixedFunctionKey, FogKindFollowsDirect3DsPrecedence)
{
    DeviceState st {};
    SetDefaultStates(&st, true);
    // The kinds expected below are 1 for fog computed per vertex, 2 for table fog and 3 for fog
    // taken from the alpha of the specular colour. The steps build on one another, so their order
    // matters.
    st.renderStates[D3DRS_FOGENABLE] = TRUE;
    st.renderStates[D3DRS_FOGVERTEXMODE] = D3DFOG_LINEAR;
    EXPECT_EQ(KeyFor(st, D3DFVF_XYZ).fogKind, 1) << "vertex fog";
    st.renderStates[D3DRS_FOGTABLEMODE] = D3DFOG_EXP;
    EXPECT_EQ(KeyFor(st, D3DFVF_XYZ).fogKind, 2) << "table fog wins";
    st.renderStates[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    // The vertex mode is still LINEAR here. Vertices that skip the transform have no vertex fog
    // computed for them, so the factor has to come from their specular alpha.
    EXPECT_EQ(KeyFor(st, D3DFVF_XYZRHW | D3DFVF_SPECULAR).fogKind, 3) << "pre-transformed: specular alpha";
    // With both modes NONE and fog still enabled, untransformed vertices bring their own factor as
    // well.
    st.renderStates[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
    EXPECT_EQ(KeyFor(st, D3DFVF_XYZ).fogKind, 3);
}

TEST(FixedFunctionKey, GeneratedCodeCarriesTheHalfPixelOffsetAndRowVectors)
{
    DeviceState st {};
    SetDefaultStates(&st, true);
    for (DWORD fvf : { DWORD(D3DFVF_XYZ | D3DFVF_NORMAL), DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE) }) {
        const std::string vs = FixedFunctionVertexShader(KeyFor(st, fvf));
        // Direct3D 9 puts pixel centres on whole coordinates and OpenGL on halves, so positions
        // are shifted. The shift is multiplied by w because the division by w that follows would
        // otherwise scale it with depth. Both the transformed and the pre-transformed path need
        // it.
        EXPECT_NE(vs.find("gl_Position.xy += T_posFixup.xy * gl_Position.w"), std::string::npos);
        EXPECT_NE(vs.find("uniform mat4 T_worldViewProj;"), std::string::npos);
    }
    // The vector stands on the left because Direct3D's matrices are made for row vectors; the
    // reverse order would apply the transposed matrix.
    EXPECT_NE(FixedFunctionVertexShader(KeyFor(st, D3DFVF_XYZ)).find("pos * T_worldViewProj"), std::string::npos);
}

// The lit highlight is computed only where something sees it: with
// SPECULARENABLE, for a stage that reads D3DTA_SPECULAR, for a pixel shader.
TEST(FixedFunctionKey, TheVertexStageComputesTheHighlightOnlyWhereItIsSeen)
{
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
    struct Case {
        const char* name;
        std::function<void(DeviceState*)> set;
        // Whether the vertex shader is expected to compute the specular term.
        bool highlight;
    };
    // The complemented case matters because the argument then carries a modifier bit: a plain
    // comparison with D3DTA_SPECULAR would miss it and leave the stage reading a highlight nobody
    // computed.
    const Case cases[] = {
        { "lit, specular off", [](DeviceState*) {}, false },
        { "SPECULARENABLE", [](DeviceState* st) { st->renderStates[D3DRS_SPECULARENABLE] = TRUE; }, true },
        { "a colour argument reads it", [](DeviceState* st) { st->stageStates[0][D3DTSS_COLORARG2] = D3DTA_SPECULAR; },
            true },
        { "an alpha argument reads it, complemented",
            [](DeviceState* st) {
                st->stageStates[0][D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1;
                st->stageStates[0][D3DTSS_ALPHAARG1] = D3DTA_SPECULAR | D3DTA_COMPLEMENT;
            },
            true },
        { "unlit", [](DeviceState* st) { st->renderStates[D3DRS_LIGHTING] = FALSE; }, false },
    };
    for (const Case& c : cases) {
        DeviceState st {};
        SetDefaultStates(&st, true);
        st.renderStates[D3DRS_LIGHTING] = TRUE;
        st.lights[0].enabled = true;
        st.lights[0].light.Type = D3DLIGHT_DIRECTIONAL;
        // Runs after lighting and the light are set up, so that the unlit case can switch lighting
        // off again.
        c.set(&st);
        const FixedFunctionKey k = KeyFor(st, fvf);
        const std::string vs = FixedFunctionVertexShader(k);
        // The material's power is used for the highlight alone, so its name in the source serves
        // as the sign that the highlight is computed.
        EXPECT_EQ(vs.find("S_matPower.x") != std::string::npos, c.highlight) << c.name << "\n" << vs;
        // Leaving out the highlight must not take the diffuse term along.
        if (st.renderStates[D3DRS_LIGHTING]) {
            EXPECT_NE(vs.find("diffuse += att * nl"), std::string::npos) << c.name;
        }
    }
    // The key tells the two programs apart.
    DeviceState off {}, on {};
    SetDefaultStates(&off, true);
    SetDefaultStates(&on, true);
    for (DeviceState* st : { &off, &on }) {
        st->renderStates[D3DRS_LIGHTING] = TRUE;
        st->lights[0].enabled = true;
        st->lights[0].light.Type = D3DLIGHT_DIRECTIONAL;
    }
    // The one difference between the two states is who reads the specular colour. If it did not
    // reach the key, this stage could be given the program that skips the highlight.
    on.stageStates[0][D3DTSS_COLORARG2] = D3DTA_SPECULAR;
    EXPECT_FALSE(KeyFor(off, fvf) == KeyFor(on, fvf));
}

// ---- the recording device ----

class RecordingDeviceTest : public ::testing::Test {
protected:
    // Fatal checks here make gtest skip the test body. TearDown still runs after that, which is
    // why it tests the pointer. The tests only borrow the log and never free it.
    void SetUp() override
    {
        device_ = CreateRecordingDevice(Params(), &log_);
        ASSERT_NE(device_, nullptr);
        ASSERT_NE(log_, nullptr);
    }
    void TearDown() override
    {
        if (device_) {
            // A count other than 0 means that a reference to the device was taken during the test
            // and not given back, so this line doubles as a leak check for each test of the
            // fixture.
            EXPECT_EQ(device_->Release(), 0u);
        }
    }
    IDirect3DDevice9* device_ = nullptr;
    CallLog* log_ = nullptr;
};

TEST_F(RecordingDeviceTest, RecordsCallsWithArgumentsAndData)
{
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    D3DMATRIX m {};
    m._11 = 2.0f;
    device_->SetTransform(D3DTS_VIEW, &m);
    device_->SetRenderState(D3DRS_DEPTHBIAS, 0xBF800000); // -1.0f
    ASSERT_EQ(log_->Count("SetRenderState"), 2u);
    // The last of the two calls, so the arguments below are those of the depth bias and not of the
    // earlier depth write state.
    const RecordedCall* rs = log_->Last("SetRenderState");
    EXPECT_EQ(rs->Arg(0), uint64_t(D3DRS_DEPTHBIAS));
    // Float states travel as their bit pattern in a DWORD and are recorded that way, unconverted.
    EXPECT_EQ(rs->Arg(1), 0xBF800000u);
    const RecordedCall* tf = log_->Last("SetTransform");
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->Arg(0), uint64_t(D3DTS_VIEW));
    // What the pointer argument pointed at is found in the call's data, not among its arguments.
    EXPECT_EQ(tf->DataAs<D3DMATRIX>()._11, 2.0f);
    log_->Clear();
    EXPECT_TRUE(log_->Calls().empty());
}

TEST_F(RecordingDeviceTest, KeepsDirect3DsDefaultStates)
{
    struct Expect {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // The first entry names its type so that the rest can be bare braces. The fog end is the bit
    // pattern of 1.0f.
    for (Expect e : { Expect { D3DRS_ZENABLE, D3DZB_TRUE }, { D3DRS_CULLMODE, D3DCULL_CCW },
             { D3DRS_ZFUNC, D3DCMP_LESSEQUAL }, { D3DRS_LIGHTING, TRUE }, { D3DRS_COLORWRITEENABLE, 0xF },
             { D3DRS_FOGEND, 0x3F800000 }, { D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE }, { D3DRS_TEXTUREFACTOR, 0xFFFFFFFF },
             { D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1 } }) {
        DWORD v = 0;
        ASSERT_EQ(device_->GetRenderState(e.state, &v), D3D_OK);
        EXPECT_EQ(v, e.value) << "state " << e.state;
    }
    DWORD v = 0;
    device_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
    device_->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
    // By default each stage reads the coordinate set with its own number, so stage 3 answers 3 and
    // not 0.
    device_->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    device_->GetSamplerState(5, D3DSAMP_MAXANISOTROPY, &v);
    EXPECT_EQ(v, 1u);
    // 300 lies beyond the last render state and must be refused, not used as an index.
    EXPECT_EQ(device_->GetRenderState(D3DRENDERSTATETYPE(300), &v), D3DERR_INVALIDCALL);
}

TEST_F(RecordingDeviceTest, StatesReadBackWhatWasSet)
{
    // The state manager's self-test: arbitrary values in, the same values out.
    for (DWORD s = 7; s <= 209; ++s) {
        ASSERT_EQ(device_->SetRenderState(D3DRENDERSTATETYPE(s), s * 2654435761u), D3D_OK);
        DWORD v = 0;
        device_->GetRenderState(D3DRENDERSTATETYPE(s), &v);
        EXPECT_EQ(v, s * 2654435761u);
    }
    for (DWORD stage = 0; stage < 8; ++stage) {
        device_->SetTextureStageState(stage, D3DTSS_RESULTARG, D3DTA_TEMP);
        // The value differs from stage to stage, so stages sharing one slot would be found out.
        device_->SetSamplerState(stage, D3DSAMP_MIPMAPLODBIAS, stage + 100);
        DWORD v = 0;
        device_->GetTextureStageState(stage, D3DTSS_RESULTARG, &v);
        EXPECT_EQ(v, DWORD(D3DTA_TEMP));
        device_->GetSamplerState(stage, D3DSAMP_MIPMAPLODBIAS, &v);
        EXPECT_EQ(v, stage + 100);
    }
    // The stages are 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
}

TEST_F(RecordingDeviceTest, ResourcesLockToMemory)
{
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        device_->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0x144, D3DPOOL_DEFAULT, &vb, nullptr),
        D3D_OK);
    void* p = nullptr;
    // Offset 16, size 16: only the bytes 16 to 31 are written through this pointer.
    ASSERT_EQ(vb->Lock(16, 16, &p, D3DLOCK_DISCARD), D3D_OK);
    std::memset(p, 0xAB, 16);
    vb->Unlock();
    // Offset and size 0 lock the whole buffer, so the indices below count from its start. Byte 16
    // is the first one written and byte 15 the last one before it, still zero from creation.
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(p)[16], 0xAB);
    EXPECT_EQ(static_cast<uint8_t*>(p)[15], 0);
    vb->Unlock();
    // 60 + 8 = 68 exceeds the 64 bytes. The refused lock leaves the buffer unlocked, which is why
    // the Unlock after it fails too.
    EXPECT_EQ(vb->Lock(60, 8, &p, 0), D3DERR_INVALIDCALL) << "past the end";
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL) << "not locked";
    D3DVERTEXBUFFER_DESC d;
    vb->GetDesc(&d);
    EXPECT_EQ(d.Size, 64u);
    EXPECT_EQ(d.FVF, 0x144u);
    vb->Release();

    IDirect3DTexture9* tex = nullptr;
    // A level count of 0 asks for the full chain: 8, 4, 2 and 1 pixels, four levels.
    ASSERT_EQ(device_->CreateTexture(8, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    EXPECT_EQ(tex->GetLevelCount(), 4u);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 16);
    tex->UnlockRect(0);
    // In a block format a rectangle has to start on a multiple of 4, and its left edge here is 1.
    const RECT unaligned { 1, 0, 4, 4 };
    EXPECT_EQ(tex->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
    tex->Release();
    IDirect3DTexture9* bad = nullptr;
    // Three refusals: a DXT texture whose top level is not a whole number of blocks (6 is no
    // multiple of 4), a render target outside the default pool, and five levels where 8x8 has only
    // four.
    EXPECT_EQ(device_->CreateTexture(6, 6, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &bad, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad, nullptr),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bad, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(RecordingDeviceTest, ReferenceCountsAndBindings)
{
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    device_->SetTexture(0, tex); // the device holds a reference
    // The creator's reference, the device's and this one make 3. AddRef and Release are used in
    // pairs here merely to read the count.
    EXPECT_EQ(tex->AddRef(), 3u);
    EXPECT_EQ(tex->Release(), 2u);
    IDirect3DSurface9* level = nullptr;
    tex->GetSurfaceLevel(0, &level);
    EXPECT_EQ(tex->AddRef(), 4u) << "a level holds its texture";
    tex->Release();
    level->Release();
    IDirect3DBaseTexture9* got = nullptr;
    device_->GetTexture(0, &got);
    EXPECT_EQ(got, tex);
    // GetTexture added a reference for the caller. Without this Release the final count below
    // would not reach 0.
    got->Release();
    device_->SetTexture(0, nullptr);
    IUnknown* unk = nullptr;
    ASSERT_EQ(tex->QueryInterface(IID_IDirect3DBaseTexture9, reinterpret_cast<void**>(&unk)), S_OK);
    unk->Release();
    EXPECT_EQ(tex->QueryInterface(IID_IDirect3DSurface9, reinterpret_cast<void**>(&unk)), E_NOINTERFACE);
    EXPECT_EQ(tex->Release(), 0u);
}

TEST_F(RecordingDeviceTest, ResetRefusesWhileDefaultPoolObjectsLive)
{
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
    // In the managed pool, as the counterpart: it lives through both successful resets and must
    // not block them.
    IDirect3DIndexBuffer9* managed = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    device_->SetIndices(ib);
    ib->Release(); // still bound: Reset unbinds it and it goes away
    // Only the index buffer in the default pool counts, held by nothing but its binding; the
    // managed one is left out.
    EXPECT_EQ(platform::d3d9::testing::ResetBlockers(device_), 1);
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(device_->Reset(&pp), D3D_OK);
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    // This time the test itself holds the render target, so unbinding cannot free it. The refused
    // Reset leaves the device asking for another one until the target is released and a Reset
    // succeeds.
    EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    rt->Release();
    EXPECT_EQ(device_->Reset(&pp), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    managed->Release();
}

TEST_F(RecordingDeviceTest, DrawsNeedASceneAndInputAndUnbindAfterUserPointers)
{
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
    } v[3] = {};
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3DERR_INVALIDCALL) << "no scene";
    device_->BeginScene();
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3DERR_INVALIDCALL) << "no vertex format";
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    IDirect3DVertexBuffer9* vb = nullptr;
    // 60 bytes are three vertices of 20. The buffer is bound only to show that the draw from user
    // memory takes it off stream 0 again.
    device_->CreateVertexBuffer(60, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
    device_->SetStreamSource(0, vb, 0, sizeof(V));
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 1, stride = 1;
    device_->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, nullptr) << "user-pointer draws unbind stream 0";
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL) << "no indices";
    device_->EndScene();
    // Two of the three draws were refused, yet all three are in the log: a call is recorded
    // whether or not it succeeds.
    EXPECT_EQ(log_->Count("DrawPrimitiveUP"), 3u);
    vb->Release();
}

TEST_F(RecordingDeviceTest, PresentKeepsTheFrameForGetFrontBufferData)
{
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DSurface9* shot = nullptr;
    // Larger than the 32x16 frame on purpose, so that part of the surface lies outside the frame.
    ASSERT_EQ(
        device_->CreateOffscreenPlainSurface(1920, 1080, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &shot, nullptr), D3D_OK);
    ASSERT_EQ(device_->GetFrontBufferData(0, shot), D3D_OK);
    D3DLOCKED_RECT lr;
    shot->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0xFF336699u);
    // Pixel 40 of the first row is beyond the frame's 32 columns and must be opaque black, not
    // left as it was.
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[40], 0xFF000000u);
    shot->UnlockRect();
    shot->Release();
}

TEST_F(RecordingDeviceTest, ShadersAreStoredAndCheckedButNotReported)
{
    // The comment token announces one DWORD of payload, which has to be skipped when looking for
    // the end token. The size reported below is all four DWORDs, 16 bytes.
    const DWORD vs11[] = { D3DVS_VERSION(1, 1), D3DSHADER_COMMENT(1), 0x12345678, 0x0000FFFF };
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(vs11, &vs), D3D_OK);
    UINT size = 0;
    // With no buffer given, GetFunction only reports the size.
    vs->GetFunction(nullptr, &size);
    EXPECT_EQ(size, sizeof(vs11));
    const DWORD noEnd[] = { D3DPS_VERSION(2, 0), 0, 0 };
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(vs11, &ps), D3DERR_INVALIDCALL) << "a vertex shader is not a pixel shader";
    (void)noEnd;
    device_->SetVertexShader(vs);
    IDirect3DVertexShader9* got = nullptr;
    device_->GetVertexShader(&got);
    EXPECT_EQ(got, vs);
    got->Release();
    device_->SetVertexShader(nullptr);
    vs->Release();
    D3DCAPS9 caps;
    device_->GetDeviceCaps(&caps);
    // Shaders can be created and set on this device, but its caps still claim no shader version,
    // so a program that asks the caps stays with the fixed function.
    EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0u);
}

// Create, Set and Get of both kinds of shader: the same checks, the same
// reference counting and the same record under each call's own name.
struct ShaderKindCase {
    const char* name;
    DWORD version; // of this kind
    DWORD otherVersion; // of the other kind
    // The three functions work on IUnknown so that one test body can drive both kinds; each casts
    // to its own interface inside.
    std::function<HRESULT(IDirect3DDevice9*, const DWORD*, IUnknown**)> create;
    std::function<HRESULT(IDirect3DDevice9*, IUnknown*)> set;
    std::function<HRESULT(IDirect3DDevice9*, IUnknown**)> get;
    const char* createCall;
    const char* setCall;
};

// gtest uses this when it reports a failing case; without it the message would show the raw bytes
// of the structure.
void PrintTo(const ShaderKindCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShaderKinds : public RecordingDeviceTest, public ::testing::WithParamInterface<ShaderKindCase> { };

TEST_P(ShaderKinds, CreateSetAndGetCheckCountAndRecord)
{
    const ShaderKindCase& c = GetParam();
    const DWORD code[] = { c.version, D3DSHADER_COMMENT(1), 0x12345678, D3DSIO_END };
    const DWORD other[] = { c.otherVersion, D3DSIO_END };
    // A marker that is never dereferenced. Had it started as null, a refused Create that left the
    // result untouched would look the same as one that cleared it.
    IUnknown* shader = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(c.create(device_, code, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(c.create(device_, nullptr, &shader), D3DERR_INVALIDCALL);
    EXPECT_EQ(shader, nullptr) << "a refused shader clears the result";
    shader = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(c.create(device_, other, &shader), D3DERR_INVALIDCALL) << "the other kind's byte code";
    EXPECT_EQ(shader, nullptr);

    log_->Clear();
    ASSERT_EQ(c.create(device_, code, &shader), D3D_OK);
    ASSERT_NE(shader, nullptr);
    const RecordedCall* created = log_->Last(c.createCall);
    ASSERT_NE(created, nullptr);
    // Version, comment token, payload and end token: 16 bytes.
    EXPECT_EQ(created->data.size(), sizeof(code)) << "the byte code up to its end is recorded";

    EXPECT_EQ(c.set(device_, shader), D3D_OK);
    const RecordedCall* set = log_->Last(c.setCall);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Arg(0), uint64_t(uintptr_t(shader)));
    // The creator's reference, the device's and this one. After the second Set the same count of 3
    // proves that the device did not take another.
    EXPECT_EQ(shader->AddRef(), 3u) << "the device holds the set shader";
    shader->Release();
    EXPECT_EQ(c.set(device_, shader), D3D_OK);
    EXPECT_EQ(shader->AddRef(), 3u) << "setting it again takes no second reference";
    shader->Release();
    EXPECT_EQ(log_->Count(c.setCall), 2u) << "a filtered call is still recorded";

    EXPECT_EQ(c.get(device_, nullptr), D3DERR_INVALIDCALL);
    IUnknown* got = nullptr;
    ASSERT_EQ(c.get(device_, &got), D3D_OK);
    EXPECT_EQ(got, shader);
    // The reference from Get goes back, leaving the creator's and the device's.
    EXPECT_EQ(got->Release(), 2u) << "Get hands out a reference";

    EXPECT_EQ(c.set(device_, nullptr), D3D_OK);
    // The marker again, so that a Get with nothing bound has to write null to pass.
    got = reinterpret_cast<IUnknown*>(0x1);
    ASSERT_EQ(c.get(device_, &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(shader->Release(), 0u) << "unbinding gives the device's reference back";
}

// Casting the address of an IUnknown pointer to that of a shader pointer works because these
// interfaces derive from IUnknown alone, so both pointers have the same value. The two cases
// mirror each other, each giving the other's version as the byte code to refuse.
INSTANTIATE_TEST_SUITE_P(Both, ShaderKinds,
    ::testing::Values(ShaderKindCase { "Vertex", D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0),
                          [](IDirect3DDevice9* d, const DWORD* code, IUnknown** out) {
                              return d->CreateVertexShader(code, reinterpret_cast<IDirect3DVertexShader9**>(out));
                          },
                          [](IDirect3DDevice9* d, IUnknown* s) {
                              return d->SetVertexShader(static_cast<IDirect3DVertexShader9*>(s));
                          },
                          [](IDirect3DDevice9* d, IUnknown** out) {
                              return d->GetVertexShader(reinterpret_cast<IDirect3DVertexShader9**>(out));
                          },
                          "CreateVertexShader", "SetVertexShader" },
        ShaderKindCase { "Pixel", D3DPS_VERSION(2, 0), D3DVS_VERSION(2, 0),
            [](IDirect3DDevice9* d, const DWORD* code, IUnknown** out) {
                return d->CreatePixelShader(code, reinterpret_cast<IDirect3DPixelShader9**>(out));
            },
            [](IDirect3DDevice9* d, IUnknown* s) { return d->SetPixelShader(static_cast<IDirect3DPixelShader9*>(s)); },
            [](IDirect3DDevice9* d, IUnknown** out) {
                return d->GetPixelShader(reinterpret_cast<IDirect3DPixelShader9**>(out));
            },
            "CreatePixelShader", "SetPixelShader" }),
    CaseName<ShaderKindCase>);

// Every object of the device answers its own interface, the interfaces it
// stands for and IUnknown with one identity, and nothing else.
struct ObjectInterfacesCase {
    const char* name;
    // Makes the object; returns it as its own interface (a reference).
    std::function<IUnknown*(IDirect3DDevice9*)> make;
    // Addresses of the IID constants. The test looks them up by address and not by GUID value, so
    // entries have to point at the same constants as its own list of foreign interfaces.
    std::vector<const GUID*> answered;
};

void PrintTo(const ObjectInterfacesCase& c, std::ostream* os)
{
    *os << c.name;
}

class ObjectInterfaces : public RecordingDeviceTest, public ::testing::WithParamInterface<ObjectInterfacesCase> { };

TEST_P(ObjectInterfaces, AnswerTheirInterfacesWithOneIdentity)
{
    const ObjectInterfacesCase& c = GetParam();
    IUnknown* object = c.make(device_);
    ASSERT_NE(object, nullptr);
    void* identity = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &identity), S_OK);
    // COM's identity rule: asking for IUnknown gives the same pointer each time. Here it is also
    // the pointer of the object's own interface.
    EXPECT_EQ(identity, object);
    // Each successful query added one reference; back at 1, only the one from `make` is left.
    EXPECT_EQ(object->Release(), 1u);
    for (const GUID* iid : c.answered) {
        void* got = nullptr;
        ASSERT_EQ(object->QueryInterface(*iid, &got), S_OK);
        EXPECT_EQ(got, object);
        EXPECT_EQ(static_cast<IUnknown*>(got)->Release(), 1u);
    }
    const GUID* foreign[] = { &IID_IDirect3D9, &IID_IDirect3DSurface9, &IID_IDirect3DQuery9 };
    for (const GUID* iid : foreign) {
        // Surfaces and queries do answer one interface of the foreign list, their own, so that one
        // is skipped for them.
        if (std::find(c.answered.begin(), c.answered.end(), iid) != c.answered.end())
            continue;
        // A failed query has to overwrite this marker with null, so that callers cannot go on with
        // a stale pointer.
        void* got = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->QueryInterface(*iid, &got), E_NOINTERFACE);
        EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Reaching 0 shows that neither the queries nor the device kept a reference to the object.
    EXPECT_EQ(object->Release(), 0u);
}

const D3DVERTEXELEMENT9 kPositionOnly[]
    = { { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 }, D3DDECL_END() };
// A version and an end token with nothing between them: the shortest byte code that the Create
// calls accept here.
const DWORD kVs20[] = { D3DVS_VERSION(2, 0), D3DSIO_END };
const DWORD kPs20[] = { D3DPS_VERSION(2, 0), D3DSIO_END };

// The object a Create call made, or null when it failed (`object` is read
// after the call).
template <class T> IUnknown* Made(HRESULT hr, T** object)
{
    return SUCCEEDED(hr) ? *object : nullptr;
}

INSTANTIATE_TEST_SUITE_P(Device, ObjectInterfaces,
    ::testing::Values(
        ObjectInterfacesCase { "Surface",
            [](IDirect3DDevice9* d) {
                IDirect3DSurface9* s = nullptr;
                // The address of `s` is passed and not its value, because C++ leaves the order of
                // argument evaluation open and the value might be read before the call has filled
                // it in.
                return Made(d->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), &s);
            },
            { &IID_IDirect3DSurface9, &IID_IDirect3DResource9 } },
        ObjectInterfacesCase { "Texture",
            [](IDirect3DDevice9* d) {
                IDirect3DTexture9* t = nullptr;
                return Made(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), &t);
            },
            { &IID_IDirect3DTexture9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DResource9 } },
        ObjectInterfacesCase { "CubeTexture",
            [](IDirect3DDevice9* d) {
                IDirect3DCubeTexture9* t = nullptr;
                return Made(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), &t);
            },
            { &IID_IDirect3DCubeTexture9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DResource9 } },
        ObjectInterfacesCase { "VertexBuffer",
            [](IDirect3DDevice9* d) {
                IDirect3DVertexBuffer9* b = nullptr;
                return Made(d->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &b, nullptr), &b);
            },
            { &IID_IDirect3DVertexBuffer9, &IID_IDirect3DResource9 } },
        ObjectInterfacesCase { "IndexBuffer",
            [](IDirect3DDevice9* d) {
                IDirect3DIndexBuffer9* b = nullptr;
                return Made(d->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b, nullptr), &b);
            },
            { &IID_IDirect3DIndexBuffer9, &IID_IDirect3DResource9 } },
        ObjectInterfacesCase { "VertexDeclaration",
            [](IDirect3DDevice9* d) {
                IDirect3DVertexDeclaration9* v = nullptr;
                return Made(d->CreateVertexDeclaration(kPositionOnly, &v), &v);
            },
            { &IID_IDirect3DVertexDeclaration9 } },
        ObjectInterfacesCase { "VertexShader",
            [](IDirect3DDevice9* d) {
                IDirect3DVertexShader9* s = nullptr;
                return Made(d->CreateVertexShader(kVs20, &s), &s);
            },
            { &IID_IDirect3DVertexShader9 } },
        ObjectInterfacesCase { "PixelShader",
            [](IDirect3DDevice9* d) {
                IDirect3DPixelShader9* s = nullptr;
                return Made(d->CreatePixelShader(kPs20, &s), &s);
            },
            { &IID_IDirect3DPixelShader9 } },
        ObjectInterfacesCase { "AdditionalSwapChain",
            [](IDirect3DDevice9* d) {
                D3DPRESENT_PARAMETERS pp = Params();
                // The shared parameters ask for a depth buffer, which this swap chain does
                // without.
                pp.EnableAutoDepthStencil = FALSE;
                IDirect3DSwapChain9* c = nullptr;
                return Made(d->CreateAdditionalSwapChain(&pp, &c), &c);
            },
            { &IID_IDirect3DSwapChain9 } },
        ObjectInterfacesCase { "Query",
            [](IDirect3DDevice9* d) {
                IDirect3DQuery9* q = nullptr;
                return Made(d->CreateQuery(D3DQUERYTYPE_EVENT, &q), &q);
            },
            { &IID_IDirect3DQuery9 } }),
    CaseName<ObjectInterfacesCase>);

TEST_F(RecordingDeviceTest, DeviceAndDirect3DAnswerTheirInterfaces)
{
    void* got = nullptr;
    ASSERT_EQ(device_->QueryInterface(IID_IDirect3DDevice9, &got), S_OK);
    EXPECT_EQ(got, device_);
    static_cast<IUnknown*>(got)->Release();
    got = reinterpret_cast<void*>(0x1);
    // The device does not stand for the object that made it; GetDirect3D is the way there, and it
    // hands out a reference that is released at the end.
    EXPECT_EQ(device_->QueryInterface(IID_IDirect3D9, &got), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    IDirect3D9* d3d = nullptr;
    ASSERT_EQ(device_->GetDirect3D(&d3d), D3D_OK);
    ASSERT_EQ(d3d->QueryInterface(IID_IUnknown, &got), S_OK);
    EXPECT_EQ(got, d3d);
    static_cast<IUnknown*>(got)->Release();
    EXPECT_EQ(d3d->QueryInterface(IID_IDirect3DDevice9, &got), E_NOINTERFACE);
    d3d->Release();
}

// Level surfaces and back buffers have no count of their own: they lend
// their texture's or swap chain's, and answer for it through GetContainer.
TEST_F(RecordingDeviceTest, LevelsAndBackBuffersLendTheirOwnersCount)
{
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(1, &level), D3D_OK);
    // Creation, GetSurfaceLevel and this call add up to 3 on the one shared count.
    EXPECT_EQ(level->AddRef(), 3u) << "the texture's count";
    // The creator lets go first. From here on the texture lives only through its level, yet
    // GetContainer must still return it.
    EXPECT_EQ(tex->Release(), 2u);
    IDirect3DTexture9* container = nullptr;
    ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), D3D_OK);
    EXPECT_EQ(container, tex);
    container->Release();
    EXPECT_EQ(level->Release(), 1u);
    // After this both `tex` and `level` are gone and must not be used.
    EXPECT_EQ(level->Release(), 0u) << "the last reference through a level deletes the texture";

    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Three references were added by now: GetSwapChain, GetBackBuffer and this call. Whatever the
    // device itself holds is unknown, so the checks compare with this count instead of a fixed
    // number.
    const ULONG chainRefs = chain->AddRef();
    EXPECT_EQ(back->AddRef(), chainRefs + 1) << "the chain's count";
    back->Release();
    back->Release();
    chain->Release();
    // Four references were taken since the start, the last by the back buffer's AddRef, and four
    // are given back, which ends three below `chainRefs`.
    EXPECT_EQ(chain->Release(), chainRefs - 3);
}

TEST(RecordingDirect3D, OptionsChooseShaderVersionsAndDisplay)
{
    RecordingOptions o;
    o.vertexShaderVersion = D3DVS_VERSION(2, 0);
    o.pixelShaderVersion = D3DPS_VERSION(2, 0);
    o.displayWidth = 1280;
    o.displayHeight = 720;
    IDirect3D9* d3d = CreateRecordingDirect3D(o);
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(0, &mode);
    EXPECT_EQ(mode.Width, 1280u);
    EXPECT_GT(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 0u);
    EXPECT_GT(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    D3DDISPLAYMODE m;
    // Far past the last mode: the end of the list is reported as an error, which is how callers
    // that count upwards find it.
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1000, &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), D3D_OK);
    DWORD levels = 0;
    EXPECT_EQ(
        d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE, &levels),
        D3D_OK);
    EXPECT_GE(levels, 1u);
    D3DPRESENT_PARAMETERS pp = Params();
    IDirect3DDevice9* device = nullptr;
    // The flags are 0. Direct3D wants software, hardware or mixed vertex processing named, and a
    // refused call makes no device to release.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3DERR_INVALIDCALL)
        << "no vertex processing flag";
    d3d->Release();
}

TEST(RecordingDirect3D, AFullScreenRecordingDeviceChangesNoMonitor)
{
    RecordingOptions o;
    o.displayWidth = 1280;
    o.displayHeight = 720;
    IDirect3D9* d3d = CreateRecordingDirect3D(o);
    // The real monitor's mode, read from Windows and not from the recording object, to be compared
    // once the full-screen device exists.
    DEVMODEA before {};
    // Windows expects the structure's size to be filled in before the call.
    before.dmSize = sizeof(before);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &before));
    const int width = GetSystemMetrics(SM_CXSCREEN);
    D3DPRESENT_PARAMETERS pp = Params();
    // Size and format are chosen to call for a mode switch on an ordinary desktop, were the device
    // to make one.
    pp.Windowed = FALSE;
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_R5G6B5;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    DEVMODEA during {};
    during.dmSize = sizeof(during);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &during));
    EXPECT_EQ(during.dmPelsWidth, before.dmPelsWidth);
    EXPECT_EQ(during.dmBitsPerPel, before.dmBitsPerPel);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), width);
    // Its own display answers as it was made.
    D3DDISPLAYMODE mode {};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    // The recorded display keeps the 1280 it was given and does not follow the 640 of the
    // full-screen device.
    EXPECT_EQ(mode.Width, 1280u);
    device->Release();
    d3d->Release();
}

TEST(Direct3DCreate9, RejectsOtherSdkVersions)
{
    // The headers of Direct3D 9 pass 32 as D3D_SDK_VERSION; any other number is answered with
    // null.
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

// How many rasterizing threads a renderer that draws on the CPU is asked
// for: one a processor but one from eight processors on; never against the
// user's own LP_NUM_THREADS.
TEST(SoftwareRasterizerThreads, OneProcessorStaysWithTheProgram)
{
    struct Case {
        int cpus;
        // The value of LP_NUM_THREADS, or null when it is not set. An empty string counts as set,
        // so it too prevents a choice being made.
        const char* chosen;
        // No value means that the renderer's own default is left alone.
        std::optional<int> threads;
    } cases[] = {
        { 8, nullptr, 7 },
        { 64, nullptr, 63 },
        { 7, nullptr, std::nullopt },
        { 4, nullptr, std::nullopt },
        { 1, nullptr, std::nullopt },
        { 0, nullptr, std::nullopt }, // the processors unknown
        { 8, "8", std::nullopt },
        { 8, "", std::nullopt },
    };
    // The limit lies between 7 and 8 processors: 8 gives 7 threads, leaving one for the program,
    // while 7 gives no value at all.
    for (const Case& c : cases)
        EXPECT_EQ(platform::d3d9::SoftwareRasterizerThreads(c.cpus, c.chosen), c.threads)
            << c.cpus << " " << (c.chosen ? c.chosen : "(unset)");
}

// Which renderers get the flushes while drawing and the decoded alpha-block
// textures, and which formats are kept decoded: only the block formats
// with alpha blocks, and only while asked.
TEST(SoftwareRendererWorkarounds, OnlyRenderersThatDrawOnTheCpuGetThem)
{
    // The variable overrides what the renderer's name would decide, so with it set the
    // expectations below would not hold.
    if (std::getenv("AEROLUME_GL_WORKAROUNDS"))
        GTEST_SKIP() << "workarounds switched by the environment";
    struct Case {
        const char* renderer;
        bool software;
    } cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Software Rasterizer", true },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "", false },
        { nullptr, false },
    };
    // One of the hardware names contains "LLVM" as well, so that word alone cannot mark a CPU
    // renderer. An empty or null name gets no workarounds.
    for (const Case& c : cases) {
        const platform::d3d9::RendererWorkarounds w = platform::d3d9::WorkaroundsFor(c.renderer);
        EXPECT_EQ(w.flushWhileDrawing, c.software) << (c.renderer ? c.renderer : "(none)");
        EXPECT_EQ(w.decodeAlphaBlocks, c.software) << (c.renderer ? c.renderer : "(none)");
    }
    // These four formats store alpha in a block of its own beside the colour block. They are kept
    // decoded when asked and left compressed otherwise.
    for (D3DFORMAT f : { D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5 }) {
        EXPECT_TRUE(platform::d3d9::KeepsDecoded(true, platform::d3d9::FindFormat(f))) << f;
        EXPECT_FALSE(platform::d3d9::KeepsDecoded(false, platform::d3d9::FindFormat(f))) << f;
    }
    // DXT1 has no separate alpha block and the other two are not compressed, so asking changes
    // nothing for them.
    for (D3DFORMAT f : { D3DFMT_DXT1, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5 })
        EXPECT_FALSE(platform::d3d9::KeepsDecoded(true, platform::d3d9::FindFormat(f))) << f;
    // A null format, as for one that is not in the table, is answered with false instead of being
    // dereferenced.
    EXPECT_FALSE(platform::d3d9::KeepsDecoded(true, nullptr));
}

// What reaches the driver: Direct3D states that cannot change a draw's
// result reach OpenGL as one state (drivers such as llvmpipe build code for
// each state combination they see), and draw the same pictures.
#include "gl_fixture.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

using namespace d3d9test;

namespace {

// A texture whose levels are filled with one colour each (level 0 with
// `colour`, the rest darker), or with `texels` when given (level 0 only).
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, D3DCOLOR colour,
    const std::vector<uint32_t>& texels = {})
{
    // Gives the caller a reference to release, or null when creation fails.
    IDirect3DTexture9* t = nullptr;
    if (device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK)
        return nullptr;
    // The count is read back from the texture because a `levels` of 0 asks Direct3D for the full
    // chain: a 16x16 texture then has five levels, 16, 8, 4, 2 and 1 texels wide.
    for (UINT l = 0; l < t->GetLevelCount(); ++l) {
        D3DSURFACE_DESC d;
        t->GetLevelDesc(l, &d);
        D3DLOCKED_RECT lr;
        if (t->LockRect(l, &lr, nullptr, 0) != D3D_OK)
            return t;
        // Pitch is in bytes and may be larger than the row, so the row offset is added to a byte
        // pointer before the cast to texels. Below level 0 each channel is halved, alpha included;
        // the mask clears the bit that the shift carries in from the channel above. 0x80FF8040
        // shifts to 0x407FC020 and is masked to 0x407F4020. Every level after the first gets this
        // same colour, so sampling a lower level shows in the pixels.
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]
                    = !texels.empty() && l == 0 ? texels[y * d.Width + x]
                                                : (l == 0 ? colour : (colour >> 1) & 0xFF7F7F7F);
        t->UnlockRect(l);
    }
    return t;
}

// Handed to each setup so that the tables can name textures before a device exists. The fixture
// holds the references; a setup just binds them. The null defaults let TearDown skip what SetUp
// did not get to create.
struct Textures {
    IDirect3DTexture9* mipmapped = nullptr; // 16x16, every level
    IDirect3DTexture9* single = nullptr; // 16x16, one level
    IDirect3DTexture9* other = nullptr; // 8x8, one level
};

using StateSetup = std::function<void(IDirect3DDevice9*, const Textures&)>;

// One pair of setups, each run on top of Defaults(), so an empty setup stands for the default
// state itself. The name becomes part of the googletest test name: letters, digits and
// underscores, and unique within its table.
struct Case {
    const char* name;
    StateSetup a, b;
};

void RS(IDirect3DDevice9* d, D3DRENDERSTATETYPE s, DWORD v)
{
    d->SetRenderState(s, v);
}

// In each pair the first setup changes states that have no effect on the draw, or reaches the same
// result by another route, and the second is the plainer form. Both must give the same state text
// and the same pixels.
const Case kEquivalent[] = {
    { "BlendFactorsWhileBlendingIsOff",
        [](IDirect3DDevice9* d, const Textures&) {
            // D3DRS_ALPHABLENDENABLE stays FALSE from the defaults, so none of these values is
            // used.
            RS(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            RS(d, D3DRS_BLENDOP, D3DBLENDOP_SUBTRACT);
            RS(d, D3DRS_BLENDFACTOR, 0x12345678);
            RS(d, D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLENDALPHA, D3DBLEND_DESTCOLOR);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "BlendingThatPassesTheSourceThrough",
        [](IDirect3DDevice9* d, const Textures&) {
            // With the default ADD this is source * 1 + destination * 0, which is the source, the
            // same as no blending.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_ONE);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_ZERO);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "BlendingWithColourWritesOff",
        [](IDirect3DDevice9* d, const Textures&) {
            // The blend result is computed but no channel is stored, so the second setup needs
            // just the write mask.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            RS(d, D3DRS_COLORWRITEENABLE, 0);
        },
        [](IDirect3DDevice9* d, const Textures&) { RS(d, D3DRS_COLORWRITEENABLE, 0); } },
    { "BlendingThatKeepsTheDestination",
        [](IDirect3DDevice9* d, const Textures&) {
            // Source * 0 + destination * 1 leaves the colour target as it was. Depth is still
            // written, so the equal state is a draw with colour writes off, not a skipped draw.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_ZERO);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_ONE);
        },
        [](IDirect3DDevice9* d, const Textures&) { RS(d, D3DRS_COLORWRITEENABLE, 0); } },
    { "ReverseSubtractedBlendingThatKeepsTheDestination",
        [](IDirect3DDevice9* d, const Textures&) {
            // REVSUBTRACT is destination * 1 - source * 0, again the destination. Plain SUBTRACT
            // with these factors would give 0 - destination, clamped to black, so the operation
            // has to be looked at along with the factors.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_ZERO);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_ONE);
        },
        [](IDirect3DDevice9* d, const Textures&) { RS(d, D3DRS_COLORWRITEENABLE, 0); } },
    { "ColourKeptAndAlphaBlended",
        [](IDirect3DDevice9* d, const Textures&) {
            // The colour equation keeps the destination while the separate alpha equation really
            // blends. Writing alpha alone gives the same result, and then one pair of factors is
            // enough: with separate alpha off, the second setup's SRCBLEND and DESTBLEND apply to
            // alpha too.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_ZERO);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_ONE);
            RS(d, D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLENDALPHA, D3DBLEND_SRCALPHA);
            RS(d, D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
        },
        [](IDirect3DDevice9* d, const Textures&) {
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_ALPHA);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        } },
    { "FactorsOfMaximumBlending",
        [](IDirect3DDevice9* d, const Textures&) {
            // MAX takes the larger of source and destination without multiplying by the factors,
            // so any two pairs of factors are the same draw.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_BLENDOP, D3DBLENDOP_MAX);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_DESTCOLOR);
        },
        [](IDirect3DDevice9* d, const Textures&) {
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_BLENDOP, D3DBLENDOP_MAX);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_ONE);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_ONE);
        } },
    { "DepthFunctionAndWritesWhileTheTestIsOff",
        [](IDirect3DDevice9* d, const Textures&) {
            // With the test off depth is neither compared nor written, in Direct3D as in OpenGL,
            // so the function and the write flag are both without effect.
            RS(d, D3DRS_ZENABLE, D3DZB_FALSE);
            RS(d, D3DRS_ZFUNC, D3DCMP_GREATER);
            RS(d, D3DRS_ZWRITEENABLE, TRUE);
        },
        [](IDirect3DDevice9* d, const Textures&) {
            RS(d, D3DRS_ZENABLE, D3DZB_FALSE);
            RS(d, D3DRS_ZWRITEENABLE, FALSE);
        } },
    { "DepthTestThatPassesAllAndWritesNothing",
        [](IDirect3DDevice9* d, const Textures&) {
            // ALWAYS lets every pixel through and nothing is stored. Stencil is off by default, so
            // no stencil operation depends on the depth result either.
            RS(d, D3DRS_ZENABLE, D3DZB_TRUE);
            RS(d, D3DRS_ZFUNC, D3DCMP_ALWAYS);
            RS(d, D3DRS_ZWRITEENABLE, FALSE);
        },
        [](IDirect3DDevice9* d, const Textures&) { RS(d, D3DRS_ZENABLE, D3DZB_FALSE); } },
    { "StencilStateWhileTheTestIsOff",
        [](IDirect3DDevice9* d, const Textures&) {
            // D3DRS_STENCILENABLE stays FALSE, so the two-sided mode and the counter-clockwise
            // function are as idle as the rest.
            RS(d, D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            RS(d, D3DRS_STENCILREF, 7);
            RS(d, D3DRS_STENCILMASK, 0x0F);
            RS(d, D3DRS_STENCILWRITEMASK, 0x03);
            RS(d, D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
            RS(d, D3DRS_TWOSIDEDSTENCILMODE, TRUE);
            RS(d, D3DRS_CCW_STENCILFUNC, D3DCMP_LESS);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "StencilTestThatPassesAllAndChangesNothing",
        [](IDirect3DDevice9* d, const Textures&) {
            // The function is still ALWAYS and the operations KEEP, so switching the test on
            // neither rejects a pixel nor changes the buffer.
            RS(d, D3DRS_STENCILENABLE, TRUE);
            RS(d, D3DRS_STENCILREF, 5);
            RS(d, D3DRS_STENCILMASK, 0x0F);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "ReferenceAndMaskOfAStencilTestThatComparesNothing",
        [](IDirect3DDevice9* d, const Textures&) {
            // Here the test has to stay on, because INCR writes the buffer. ALWAYS reads neither
            // reference nor mask, and INCR works from the stored value; REPLACE would make the
            // reference matter.
            RS(d, D3DRS_STENCILENABLE, TRUE);
            RS(d, D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
            RS(d, D3DRS_STENCILREF, 3);
            RS(d, D3DRS_STENCILMASK, 0x0F);
        },
        [](IDirect3DDevice9* d, const Textures&) {
            RS(d, D3DRS_STENCILENABLE, TRUE);
            RS(d, D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
        } },
    { "CoverageMasksOfASingleSampleTarget",
        [](IDirect3DDevice9* d, const Textures&) {
            // Bit 0 of the mask is set, so the one sample of each pixel is still written.
            RS(d, D3DRS_MULTISAMPLEMASK, 0x1);
            RS(d, D3DRS_MULTISAMPLEANTIALIAS, FALSE);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "TextureAndSamplerOfAStageTheDrawDoesNotRead",
        [](IDirect3DDevice9* d, const Textures& t) {
            // The quad is textured from stage 0 alone. Defaults() resets units 0 to 3, which keeps
            // this binding out of the next draw.
            d->SetTexture(3, t.other);
            d->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
            d->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "MipFilterOfAOneLevelTexture",
        [](IDirect3DDevice9* d, const Textures& t) {
            // With one level there is no second level to blend with, so LINEAR between levels
            // equals NONE. Both setups bind the same texture, which leaves the filter as the sole
            // difference.
            d->SetTexture(0, t.single);
            d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        },
        [](IDirect3DDevice9* d, const Textures& t) { d->SetTexture(0, t.single); } },
    { "LevelOfDetailOfAOneLevelTextureWithOneFilter",
        [](IDirect3DDevice9* d, const Textures& t) {
            // Level of detail can choose a level or choose between the minifying and magnifying
            // filters. With one level and the same filter both ways, neither choice changes a
            // texel. The bias is a float passed as its bits in a DWORD.
            d->SetTexture(0, t.single);
            d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, F2DW(1.5f));
            d->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 3);
        },
        [](IDirect3DDevice9* d, const Textures& t) { d->SetTexture(0, t.single); } },
    { "ThirdWrapModeOfA2DTexture",
        [](IDirect3DDevice9* d, const Textures&) { d->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_MIRROR); },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "BorderColourWithoutBorderAddressing",
        [](IDirect3DDevice9* d, const Textures&) { d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF00FF00); },
        [](IDirect3DDevice9*, const Textures&) {} },
};

// Different draws: the state text must tell them apart.
const Case kDistinct[] = {
    { "BlendingOnAndOff",
        [](IDirect3DDevice9* d, const Textures&) {
            // The source alpha is below one and the clear colour is not black, so blending here
            // really changes the result.
            RS(d, D3DRS_ALPHABLENDENABLE, TRUE);
            RS(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            RS(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "StencilIncrementedOrNot",
        [](IDirect3DDevice9* d, const Textures&) {
            // Colour comes out the same in both draws; the difference is in the stencil buffer, so
            // the state text has to show it.
            RS(d, D3DRS_STENCILENABLE, TRUE);
            RS(d, D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
        },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "AnotherTextureOnTheStageTheDrawReads", [](IDirect3DDevice9* d, const Textures& t) { d->SetTexture(0, t.other); },
        [](IDirect3DDevice9*, const Textures&) {} },
    { "MipFilterOfAMipmappedTexture",
        [](IDirect3DDevice9* d, const Textures&) { d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR); },
        [](IDirect3DDevice9*, const Textures&) {} },
};

// Fixture for both tables. Draw() starts each setup from the same defaults and returns the state
// text and the pixels to compare. The two aliases below give this one class two suite names, so
// that each table is instantiated with its own test.
class PresentedState : public GLDeviceTest, public ::testing::WithParamInterface<Case> {
protected:
    // The base runs first because the textures need device_. A failed ASSERT here skips the test
    // body but googletest still calls TearDown, which therefore copes with a null device and null
    // textures.
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        ASSERT_NE(device_, nullptr);
        // 0 levels asks for the full mip chain, which the mip filter cases depend on; the other
        // two textures ask for exactly one level.
        t_.mipmapped = MakeTexture(device_, 16, 16, 0, 0x80FF8040);
        t_.single = MakeTexture(device_, 16, 16, 1, 0x8040C0FF);
        t_.other = MakeTexture(device_, 8, 8, 1, 0xFF20E020);
        ASSERT_TRUE(t_.mipmapped && t_.single && t_.other);
    }
    void TearDown() override
    {
        // Textures are unbound and released before the base TearDown, while the device is still
        // there to take the calls.
        if (device_)
            for (DWORD i = 0; i < 8; ++i)
                device_->SetTexture(i, nullptr);
        for (IUnknown* u : std::initializer_list<IUnknown*> { t_.mipmapped, t_.single, t_.other })
            if (u)
                u->Release();
        GLDeviceTest::TearDown();
    }

    // Direct3D's defaults of every state the cases change.
    void Defaults()
    {
        // A state that a new case changes must be listed here too, or it leaks from one Draw()
        // into the next and the comparison no longer starts from equal ground.
        const std::pair<D3DRENDERSTATETYPE, DWORD> render[] = { { D3DRS_ALPHABLENDENABLE, FALSE },
            { D3DRS_SRCBLEND, D3DBLEND_ONE }, { D3DRS_DESTBLEND, D3DBLEND_ZERO }, { D3DRS_BLENDOP, D3DBLENDOP_ADD },
            { D3DRS_BLENDFACTOR, 0xFFFFFFFF }, { D3DRS_SEPARATEALPHABLENDENABLE, FALSE },
            { D3DRS_SRCBLENDALPHA, D3DBLEND_ONE }, { D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO },
            { D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD }, { D3DRS_COLORWRITEENABLE, 0xF }, { D3DRS_ZENABLE, D3DZB_TRUE },
            { D3DRS_ZFUNC, D3DCMP_LESSEQUAL }, { D3DRS_ZWRITEENABLE, TRUE }, { D3DRS_STENCILENABLE, FALSE },
            { D3DRS_STENCILFUNC, D3DCMP_ALWAYS }, { D3DRS_STENCILREF, 0 }, { D3DRS_STENCILMASK, 0xFFFFFFFF },
            { D3DRS_STENCILWRITEMASK, 0xFFFFFFFF }, { D3DRS_STENCILPASS, D3DSTENCILOP_KEEP },
            { D3DRS_TWOSIDEDSTENCILMODE, FALSE }, { D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS },
            { D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF }, { D3DRS_MULTISAMPLEANTIALIAS, TRUE } };
        for (const auto& [state, value] : render)
            ASSERT_EQ(device_->SetRenderState(state, value), D3D_OK);
        const std::pair<D3DSAMPLERSTATETYPE, DWORD> sampler[] = { { D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP },
            { D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP }, { D3DSAMP_BORDERCOLOR, 0 }, { D3DSAMP_MINFILTER, D3DTEXF_POINT },
            { D3DSAMP_MIPFILTER, D3DTEXF_NONE }, { D3DSAMP_MIPMAPLODBIAS, 0 }, { D3DSAMP_MAXMIPLEVEL, 0 } };
        // Covers stage 3, the highest one a case touches. Raise the bound if a case uses a later
        // stage.
        for (DWORD unit = 0; unit < 4; ++unit) {
            for (const auto& [state, value] : sampler)
                ASSERT_EQ(device_->SetSamplerState(unit, state, value), D3D_OK);
            ASSERT_EQ(device_->SetTexture(unit, nullptr), D3D_OK);
        }
    }

    // What one draw leaves to compare: the state text reported for the device and the back
    // buffer's pixels.
    struct Drawn {
        std::string state;
        std::vector<uint32_t> pixels;
    };

    // From the defaults: a textured quad, half transparent, over a clear
    // that is not black, after `setup`.
    Drawn Draw(const StateSetup& setup)
    {
        Drawn out;
        Defaults();
        // Stencil is cleared as well, since some cases increment it and would otherwise build on
        // the previous draw. The quad's depth of 0.5 passes the default LESSEQUAL against 1.0.
        // EXPECT is used because ASSERT cannot return from a function that has a result.
        EXPECT_EQ(
            device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF304050, 1.0f, 0),
            D3D_OK);
        // Bound before the setup runs, so that a case can put another texture on stage 0.
        device_->SetTexture(0, t_.mipmapped);
        setup(device_, t_);
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        // Shrunk about eight times: the mip levels and filters take part.
        const RhwTexVertex v[4] = {
            { 8.0f, 8.0f, 0.5f, 1.0f, 0x80FFFFFF, 0.0f, 0.0f },
            { 56.0f, 8.0f, 0.5f, 1.0f, 0x80FFFFFF, 8.0f, 0.0f },
            { 8.0f, 56.0f, 0.5f, 1.0f, 0x80FFFFFF, 0.0f, 8.0f },
            { 56.0f, 56.0f, 0.5f, 1.0f, 0x80FFFFFF, 8.0f, 8.0f },
        };
        // The coordinates run 0 to 8 over 48 pixels, so the 16-texel texture passes 128 texels,
        // about 2.7 a pixel. That is enough for a mip filter to leave level 0.
        EXPECT_EQ(device_->SetFVF(kRhwTexFvf), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
        // Taken straight after the draw, before the read-back, so that the text describes this
        // draw. The name is qualified because inside this class PresentedState alone means the
        // class.
        out.state = platform::d3d9::testing::PresentedState(device_);
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        out.pixels = ReadBackBuffer();
        return out;
    }

    // Owned references, filled by SetUp and released by TearDown.
    Textures t_;
};

using EquivalentStates = PresentedState;
using DistinctStates = PresentedState;

TEST_P(EquivalentStates, ReachTheDriverAsOneStateAndDrawTheSamePicture)
{
    // Either order: the second draw changes only what differs from the first.
    const Drawn a = Draw(GetParam().a);
    const Drawn b = Draw(GetParam().b);
    // Repeating the first setup covers the change from b back to a as well as from a to b, so a
    // stale cached state shows up in either direction.
    const Drawn again = Draw(GetParam().a);
    // Three empty texts would also count as one state, so the text must hold something before the
    // set is compared.
    ASSERT_FALSE(a.state.empty());
    const std::set<std::string> states { a.state, b.state, again.state };
    EXPECT_EQ(states.size(), 1u) << "first: " << a.state << "\nsecond: " << b.state;
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(again.pixels, b.pixels);
}

INSTANTIATE_TEST_SUITE_P(Table, EquivalentStates, ::testing::ValuesIn(kEquivalent),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST_P(DistinctStates, ReachTheDriverAsDifferentStates)
{
    const Drawn a = Draw(GetParam().a);
    const Drawn b = Draw(GetParam().b);
    // Pixels are not compared: the stencil pair draws the same colours and differs just in the
    // state.
    EXPECT_NE(a.state, b.state);
}

INSTANTIATE_TEST_SUITE_P(Table, DistinctStates, ::testing::ValuesIn(kDistinct),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A stage's texture and sampler states set while no draw reads the stage
// arrive when a later draw reads it, without being set again.
TEST_F(GLDeviceTest, TextureAndSamplerOfAStageTakeEffectWhenADrawFirstReadsIt)
{
    // Two texels: red on the left, blue on the right; u runs 0..2 across the
    // quad, so clamping repeats blue where wrapping would bring red back.
    IDirect3DTexture9* t = MakeTexture(device_, 2, 1, 1, 0, { 0xFFFF0000, 0xFF0000FF });
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(device_->SetTexture(0, t), D3D_OK);
    // Point sampling keeps the two texels pure, so the checks below can expect exact red and blue.
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // SELECTARG1 passes its first argument through. With DIFFUSE there, stage 0 is bound but its
    // texture is not read, and the quad is the vertices' green.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const RhwTexVertex v[4] = {
        { -0.5f, -0.5f, 0.5f, 1.0f, 0xFF00FF00, 0.0f, 0.0f },
        { kSize - 0.5f, -0.5f, 0.5f, 1.0f, 0xFF00FF00, 2.0f, 0.0f },
        { -0.5f, kSize - 0.5f, 0.5f, 1.0f, 0xFF00FF00, 0.0f, 1.0f },
        { kSize - 0.5f, kSize - 0.5f, 0.5f, 1.0f, 0xFF00FF00, 2.0f, 1.0f },
    };
    // Direct3D 9 puts pixel centres on whole coordinates, so corners at -0.5 and kSize - 0.5 cover
    // the target exactly. On a 64-pixel target the pixel at x has u = (x + 0.5) / 32.
    ASSERT_EQ(device_->SetFVF(kRhwTexFvf), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
    EXPECT_EQ(Rgb(At(ReadBackBuffer(), 40, 32)), 0x00FF00u) << "the diffuse colour alone";
    // Changed while no draw reads stage 0.
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    // Draws once with the new address mode pending and the stage still unread. A renderer that
    // marked the change as dealt with here would lose it for the next draw.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
    // Just the colour argument changes: neither the texture nor the address mode is set again
    // before the draw that reads them.
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwTexVertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const auto p = ReadBackBuffer();
    EXPECT_EQ(Rgb(At(p, 4, 32)), 0xFF0000u);
    EXPECT_EQ(Rgb(At(p, 24, 32)), 0x0000FFu);
    // On a 64-pixel target u is about 1.27 here. Wrapped it would be 0.27, the red texel; clamped
    // it stays on the blue one. This is the check that tells whether CLAMP arrived.
    EXPECT_EQ(Rgb(At(p, 40, 32)), 0x0000FFu) << "clamped: no red again";
    EXPECT_EQ(Rgb(At(p, 60, 32)), 0x0000FFu);
    device_->SetTexture(0, nullptr);
    t->Release();
}

} // namespace

// Draws flush what they recorded now and then (so a renderer on the CPU
// starts on it early); the picture, blended draw over draw, is the one drawn
// without flushes, through user pointers and vertex buffers alike.
TEST_F(GLDeviceTest, DrawsFlushedNowAndThenDrawTheSamePicture)
{
    // Holds a translucent red bar across the middle of the target, which overlaps the diagonal row
    // of quads drawn below.
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        device_->CreateVertexBuffer(4 * sizeof(RhwVertex), D3DUSAGE_WRITEONLY, kRhwFvf, D3DPOOL_MANAGED, &vb, nullptr),
        D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    const RhwVertex strip[4] = {
        { 4.0f, 20.0f, 0.5f, 1.0f, 0x60FF0000 },
        { 60.0f, 20.0f, 0.5f, 1.0f, 0x60FF0000 },
        { 4.0f, 44.0f, 0.5f, 1.0f, 0x60FF0000 },
        { 60.0f, 44.0f, 0.5f, 1.0f, 0x60FF0000 },
    };
    std::memcpy(p, strip, sizeof strip);
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    // Draws the whole scene with flushing on or off and returns the pixels with the number of
    // flushes made meanwhile. The device's counter runs on between calls, so the value from before
    // is subtracted.
    const auto draw = [&](bool flushing) {
        platform::d3d9::testing::SetFlushWhileDrawing(device_, flushing);
        const uint64_t before = platform::d3d9::testing::FlushesWhileDrawing(device_);
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device_->SetFVF(kRhwFvf);
        // Long enough (the pauses) for more flushes than may be undrawn at
        // once, so that draws also wait for earlier flushes; every draw
        // blends over the one before, so order and completeness show in
        // the pixels.
        for (int i = 0; i < 24; ++i) {
            // Each quad is 20 pixels wide and moves on by 2, so up to ten of them lie over one
            // pixel. Green and blue alternate, which makes a swapped or missing draw change the
            // blend.
            const float o = float(i * 2);
            Quad(o, o, o + 20.0f, o + 20.0f, i % 2 ? 0x8000FF00 : 0x800000FF);
            if (i % 3 == 0) {
                // Bound again each time because DrawPrimitiveUP leaves stream 0 unset, and the
                // quads in between may come from user pointers.
                EXPECT_EQ(device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex)), D3D_OK);
                EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(2000));
        }
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // The limit is checked before the read-back, which has to wait for the drawing and would
        // leave less to count.
        EXPECT_LE(platform::d3d9::testing::FlushesUndrawn(device_), 8u);
        return std::make_pair(ReadBackBuffer(), platform::d3d9::testing::FlushesWhileDrawing(device_) - before);
    };
    const auto [plain, none] = draw(false);
    const auto [flushed, some] = draw(true);
    // With flushing off the counter must stand still, or the plain picture would be no reference
    // for the other.
    EXPECT_EQ(none, 0u);
    // One more than the 8 flushes allowed undrawn, so the run is long enough for the limit to come
    // into play.
    EXPECT_GE(some, 9u) << "48 ms of draws";
    EXPECT_EQ(plain, flushed);
    // Two pictures in which nothing was drawn would also be equal. Pixel (30, 30) lies under
    // several quads and the bar, so it must differ from the clear colour.
    EXPECT_NE(Rgb(At(plain, 30, 30)), 0x203040u);
    vb->Release();
}

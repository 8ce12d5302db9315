// The overlay desktop renderer against a recording DirectDraw: which
// displays it accepts, the overlay format it settles on, the bytes a frame
// becomes in the back buffer, and a display change that loses the surfaces.
#include "../support/LogCapture.h"

#include <Engine/DesktopRendering.h>

#include <ddraw_fakes.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using ddraw_fakes::DirectDraw;
using test_support::LogCapture;

// The log's lines without their time stamps.
std::string Lines(const LogCapture& log)
{
    // Matches a stamp only at the start of the text or after a line break, and $1 puts that break
    // back, so several lines can still be searched for as one string.
    static const std::regex stamp("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ");
    return std::regex_replace(log.Text(), stamp, "$1");
}

// The codes name the byte order in memory: U Y V Y here, Y U Y V below. Either way four bytes hold
// two pixels that share one U and one V.
const DWORD UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// Replaces only the creation of the DirectDraw object, so Initialize() and Render() run the
// renderer's own code against the fake.
class StandInOverlayRenderer final : public OverlayRenderer {
public:
    explicit StandInOverlayRenderer(DirectDraw* display)
        : display(display)
    {
    }

protected:
    // Hands the object out without an AddRef(), and the fixture never deletes it: the renderer's
    // Release() is expected to give it up.
    HRESULT CreateDirectDraw(IDirectDraw7** out) override
    {
        *out = display;
        return DD_OK;
    }

private:
    DirectDraw* display;
};

class OverlayRendererTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Also runs after a set-up that failed and after a test that released already, so
        // Release() has to cope with both.
        renderer.Release();
        EXPECT_TRUE(records.released) << "the DirectDraw object was not released";
    }

    // The order matters: display is built with the address of records, and renderer with display.
    // The records live outside the fakes, so they can still be read once the surfaces are gone.
    DirectDraw::Records records;
    DirectDraw* display = new DirectDraw(&records);
    StandInOverlayRenderer renderer { display };
};

struct CapsCase {
    const char* name;
    DWORD caps;
    DWORD keyCaps;
    const char* lines; // after "Bad overlay caps.\n"; empty when accepted
};

class OverlayCapsTest : public OverlayRendererTest, public ::testing::WithParamInterface<CapsCase> { };

TEST_P(OverlayCapsTest, OverlayStretchAndDestinationKeyAreNeeded)
{
    const CapsCase& c = GetParam();
    display->caps.dwCaps = c.caps;
    display->caps.dwCKeyCaps = c.keyCaps;
    LogCapture log;
    const HRESULT hr = renderer.Initialize(64, 32);
    // An empty string marks the accepted case.
    if (!*c.lines) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(renderer.IsInitialized());
        EXPECT_TRUE(log.Contains("Direct draw initialized correctly.\n"));
        EXPECT_TRUE(log.Contains("Overlay initialized correctly.\n"));
        return;
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(renderer.IsInitialized());
    // Searched for as one block, so the order of the lines and their being adjacent are checked
    // too.
    EXPECT_NE(Lines(log).find(std::string("Bad overlay caps.\n") + c.lines), std::string::npos) << Lines(log);
    EXPECT_FALSE(log.Contains("Overlay initialized correctly."));
    // The primary surface exists by the time the caps are turned down, so one creation is right
    // and an overlay must not follow.
    EXPECT_EQ(records.creations.size(), 1u) << "only the primary surface is made";
}

// The refusals drop one needed bit at a time, then all of them. The source key row does set a key
// bit, but the wrong one, and so must log DestCKey as false.
const CapsCase capsCases[] = {
    { "AllThree", DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH, DDCKEYCAPS_DESTOVERLAY, "" },
    { "SourceKeyIsNotEnough", DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH, DDCKEYCAPS_SRCOVERLAY,
        "Overlay.Enabled (true).\nOverlay.Stretch(true).\nOverlay.DestCKey(false).\n" },
    { "NoStretch", DDCAPS_OVERLAY, DDCKEYCAPS_DESTOVERLAY,
        "Overlay.Enabled (true).\nOverlay.Stretch(false).\nOverlay.DestCKey(true).\n" },
    { "NoOverlay", DDCAPS_OVERLAYSTRETCH, DDCKEYCAPS_DESTOVERLAY,
        "Overlay.Enabled (false).\nOverlay.Stretch(true).\nOverlay.DestCKey(true).\n" },
    { "Nothing", 0, 0, "Overlay.Enabled (false).\nOverlay.Stretch(false).\nOverlay.DestCKey(false).\n" },
};

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayCapsTest, ::testing::ValuesIn(capsCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayRendererTest, CapsThatCannotBeReadFailTheSetUp)
{
    // The DirectDraw error comes back unchanged, unlike missing caps, which give E_FAIL.
    display->capsResult = DDERR_GENERIC;
    LogCapture log;
    EXPECT_EQ(renderer.Initialize(64, 32), DDERR_GENERIC);
    EXPECT_TRUE(log.Contains("Failed to get overlay caps.\n"));
}

TEST_F(OverlayRendererTest, PrimaryThenAFlippingUyvyOverlayCleared)
{
    ASSERT_EQ(renderer.Initialize(64, 32), S_OK);
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(records.creations.size(), 2u);
    EXPECT_EQ(records.creations[0].dwFlags, DWORD(DDSD_CAPS));
    EXPECT_EQ(records.creations[0].ddsCaps.dwCaps, DWORD(DDSCAPS_PRIMARYSURFACE));
    const DDSURFACEDESC2& overlay = records.creations[1];
    EXPECT_EQ(overlay.dwFlags,
        DWORD(DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_BACKBUFFERCOUNT | DDSD_PIXELFORMAT));
    EXPECT_EQ(overlay.dwWidth, 64u);
    EXPECT_EQ(overlay.dwHeight, 32u);
    EXPECT_EQ(overlay.dwBackBufferCount, 1u);
    // FLIP and COMPLEX with a back buffer count of 1 create the overlay and its back buffer in one
    // call, which is why two creations are recorded and not three.
    EXPECT_EQ(overlay.ddsCaps.dwCaps, DWORD(DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY));
    EXPECT_EQ(overlay.ddpfPixelFormat.dwFlags, DWORD(DDPF_FOURCC));
    EXPECT_EQ(overlay.ddpfPixelFormat.dwFourCC, UYVY);
    EXPECT_EQ(records.overlay.colourFills, 1);
}

TEST_F(OverlayRendererTest, NoOverlayFormatFailsWithBothLines)
{
    display->refusedFourCC = { UYVY, YUY2 };
    LogCapture log;
    EXPECT_EQ(renderer.Initialize(64, 32), E_FAIL);
    EXPECT_NE(Lines(log).find("Error while creating overlay no overlay formats support.\n"
                              "Failed to create overaly.\n"),
        std::string::npos)
        << Lines(log);
    // Refused attempts are recorded too: the primary, then one try for each of the two formats.
    EXPECT_EQ(records.creations.size(), 3u);
}

// A 4 x 2 frame of X8R8G8B8 pixels (blue, green, red, unused in memory):
// white and black in the first row, red and red in the second.
std::vector<BYTE> SmallFrame()
{
    // Both pixels of each pair have the same colour, so the expected U and V don't depend on how a
    // pair's colours are combined.
    return {
        255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
        0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, //
    };
}

struct FrameCase {
    const char* name;
    std::vector<DWORD> refused;
    // Four pixels at two bytes each make 8 bytes.
    std::vector<BYTE> row0, row1; // the first 8 bytes of each back-buffer row
};

class OverlayFrameTest : public OverlayRendererTest, public ::testing::WithParamInterface<FrameCase> { };

TEST_P(OverlayFrameTest, ConvertedIntoTheBackBufferThenFlipped)
{
    const FrameCase& c = GetParam();
    display->refusedFourCC = c.refused;
    ASSERT_EQ(renderer.Initialize(4, 2), S_OK);
    const std::vector<BYTE> frame = SmallFrame();
    ASSERT_EQ(renderer.Render(frame.data()), S_OK);
    const std::vector<BYTE>& memory = records.backBuffer.memory;
    // The second row starts one pitch into the memory, not straight after the 8 bytes of the
    // first.
    const size_t pitch = size_t(records.backBuffer.pitch);
    EXPECT_EQ(std::vector<BYTE>(memory.begin(), memory.begin() + 8), c.row0);
    EXPECT_EQ(std::vector<BYTE>(memory.begin() + pitch, memory.begin() + pitch + 8), c.row1);
    // Byte 8 is the first one past the four pixels. It must keep its filler, which a copy of the
    // whole pitch would overwrite.
    EXPECT_EQ(memory[8], 0xEE) << "the row's gap is not written";
    EXPECT_EQ(records.backBuffer.locks, 1);
    EXPECT_EQ(records.backBuffer.unlocks, 1);
    EXPECT_EQ(records.overlay.flips, 1);
}

// White is Y 233 with U and V 129, black is Y 16 with 128, and red is Y 79, U 91, V 239. Both rows
// of the table hold these same values, with luma and chroma bytes swapped in the second, where
// refusing UYVY forces the fallback.
const FrameCase frameCases[] = {
    { "Uyvy", {}, { 129, 233, 129, 233, 128, 16, 128, 16 }, { 91, 79, 239, 79, 91, 79, 239, 79 } },
    { "Yuy2WhenUyvyIsRefused", { UYVY }, { 233, 129, 233, 129, 16, 128, 16, 128 },
        { 79, 91, 79, 239, 79, 91, 79, 239 } },
};

INSTANTIATE_TEST_SUITE_P(Cases, OverlayFrameTest, ::testing::ValuesIn(frameCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayRendererTest, ShownWithTheKeyAsDestinationColourKey)
{
    ASSERT_EQ(renderer.Initialize(64, 32), S_OK);
    // Setting the key is also what shows the overlay, hence the single update expected next.
    EXPECT_EQ(renderer.SetColorKey(DesktopKeyColor), DD_OK);
    ASSERT_EQ(records.overlay.overlayUpdates.size(), 1u);
    // KEYDESTOVERRIDE takes the key from the structure passed with the call, not from one stored
    // on the surface. Equal low and high values make it a single colour.
    EXPECT_EQ(records.overlay.overlayFlags[0], DWORD(DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE));
    EXPECT_EQ(records.overlay.overlayUpdates[0].dckDestColorkey.dwColorSpaceLowValue, DesktopKeyColor);
    EXPECT_EQ(records.overlay.overlayUpdates[0].dckDestColorkey.dwColorSpaceHighValue, DesktopKeyColor);
}

TEST_F(OverlayRendererTest, LostSurfacesAreRestoredAndShownAgainWithTheKey)
{
    ASSERT_EQ(renderer.Initialize(4, 2), S_OK);
    renderer.SetColorKey(DesktopKeyColor);
    // Marked lost only after the set-up and the first showing, as a display change would do
    // between two frames.
    display->primary->lost = true;
    display->overlay->lost = true;
    const std::vector<BYTE> frame = SmallFrame();
    ASSERT_EQ(renderer.Render(frame.data()), S_OK);
    EXPECT_EQ(records.primary.restores, 1);
    EXPECT_EQ(records.overlay.restores, 1);
    ASSERT_EQ(records.overlay.overlayUpdates.size(), 2u) << "shown again after the restore";
    // Render() is given only the frame, so the renderer must have remembered the key from
    // SetColorKey().
    EXPECT_EQ(records.overlay.overlayUpdates[1].dckDestColorkey.dwColorSpaceLowValue, DesktopKeyColor);
    // The frame that found the loss is still shown, not skipped.
    EXPECT_EQ(records.overlay.flips, 1);

    // The next frame finds nothing lost and shows nothing again.
    ASSERT_EQ(renderer.Render(frame.data()), S_OK);
    EXPECT_EQ(records.overlay.overlayUpdates.size(), 2u);
}

TEST_F(OverlayRendererTest, ABackBufferThatCannotBeRestoredDropsTheFrame)
{
    ASSERT_EQ(renderer.Initialize(4, 2), S_OK);
    display->overlay->backBuffer->lost = true;
    // Keeps the surface lost when a restore is tried. Render() then reports E_FAIL, not this code.
    display->overlay->backBuffer->restoreResult = DDERR_SURFACELOST;
    const std::vector<BYTE> frame = SmallFrame();
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);
    // The renderer has to stop before it touches the memory of a lost surface.
    EXPECT_EQ(records.backBuffer.locks, 0);
    EXPECT_EQ(records.overlay.flips, 0);
}

TEST_F(OverlayRendererTest, AFailedLockDropsTheFrame)
{
    ASSERT_EQ(renderer.Initialize(4, 2), S_OK);
    display->overlay->backBuffer->lockResult = DDERR_WASSTILLDRAWING;
    const std::vector<BYTE> frame = SmallFrame();
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);
    // A lock that failed must not be paired with an unlock, and without new pixels there is
    // nothing to flip to.
    EXPECT_EQ(records.backBuffer.unlocks, 0);
    EXPECT_EQ(records.overlay.flips, 0);
}

TEST_F(OverlayRendererTest, ReleaseGivesBackEverySurface)
{
    ASSERT_EQ(renderer.Initialize(4, 2), S_OK);
    renderer.Release();
    EXPECT_TRUE(records.primary.released);
    EXPECT_TRUE(records.overlay.released);
    EXPECT_TRUE(records.backBuffer.released);
    EXPECT_FALSE(renderer.IsInitialized());
    const std::vector<BYTE> frame = SmallFrame();
    // A frame after the release must be refused, since the surfaces it would be written to are
    // gone.
    EXPECT_EQ(renderer.Render(frame.data()), E_FAIL);
}

// Needs no renderer, so it stays off the fixture and has to release the surface and the DirectDraw
// object itself.
TEST(PixelFormatInfoOfASurface, ShiftsLargestValuesAndReductions)
{
    DirectDraw::Records records;
    auto* display = new DirectDraw(&records);
    // A 16-bit format with 5 bits of red, 6 of green and 5 of blue. No alpha mask is set here.
    display->primaryFormat.dwRGBBitCount = 16;
    display->primaryFormat.dwRBitMask = 0xF800;
    display->primaryFormat.dwGBitMask = 0x07E0;
    display->primaryFormat.dwBBitMask = 0x001F;
    DDSURFACEDESC2 desc {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(display->CreateSurface(&desc, &primary, nullptr), DD_OK);
    PixelFormatInfo info;
    ASSERT_EQ(QueryPixelFormatInfo(primary, info), DD_OK);
    // The caller sets no size, so the query has to see to it.
    EXPECT_EQ(info.format.dwSize, sizeof(DDPIXELFORMAT));
    // The shift is the position of the mask's lowest bit and the largest value is the mask moved
    // down by it: 0xF800 >> 11 is 31, and 0x07E0 >> 5 is 63.
    EXPECT_EQ(info.redShift, 11);
    EXPECT_EQ(info.greenShift, 5);
    EXPECT_EQ(info.blueShift, 0);
    EXPECT_EQ(info.alphaShift, 0);
    EXPECT_EQ(info.redMax, 31);
    EXPECT_EQ(info.greenMax, 63);
    EXPECT_EQ(info.alphaMax, 0);
    // The loss is how many of a channel's 8 bits don't fit: 8 - 5 = 3 for red, 8 - 6 = 2 for
    // green, and all 8 for the absent alpha.
    EXPECT_EQ(info.redLoss, 3);
    EXPECT_EQ(info.greenLoss, 2);
    EXPECT_EQ(info.alphaLoss, 8);
    EXPECT_EQ(info.bytesPerPixel, 2u);
    // The surface goes before the object that created it, and records, declared first, outlives
    // both.
    primary->Release();
    display->Release();
}

} // namespace

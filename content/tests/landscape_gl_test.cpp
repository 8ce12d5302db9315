// The landscape from "Camera01" with the sky, drawn on the OpenGL device:
// checked for what a broken bake would lose.
#include "Landscape.h"
#include "PackView.h"
#include "asset_files.h"
#include "encoders.h"
#include "files.h"

#include <private_folder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 180;

class LandscapeGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testsupport::MakePrivateFolder("landscape-gl");
        for (const std::string& name :
            { std::string(content::landscape::kLandscapePack), content::landscape::SkyboxPackName(512) })
            fs::copy_file(content_test::ContentPath(name), folder / name);
        content::preview::WriteStandInEffects(folder.string());
    }
    void TearDown() override { fs::remove_all(folder); }

    // Renders and returns the picture (written where AEROLUME_LANDSCAPE_PICTURE
    // says, to look at).
    content::Image Render(bool sky, unsigned clear)
    {
        content::preview::PackView view(kWidth, kHeight, { folder.string() });
        errors = view.LoadScene(content::landscape::kLandscapePack);
        if (sky) {
            const auto more = view.LoadSky(content::landscape::SkyboxPackName(512));
            errors.insert(errors.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(view.UseCamera("Camera01"));
        content::preview::FogSettings fog;
        view.SetFog(&fog);
        view.SetClearColour(clear);
        view.Render();
        const content::preview::FrameStats stats = view.Render();
        EXPECT_GT(stats.triangles, 1000u);
        EXPECT_LE(stats.triangles, 120000u) << "the landscape's triangle budget";
        content::Image image = view.ReadPixels();
        if (const char* out = std::getenv("AEROLUME_LANDSCAPE_PICTURE"))
            content::WriteIfChanged(out, content::EncodePng(image));
        return image;
    }

    fs::path folder;
    std::vector<std::string> errors;
};

struct Rgb8 {
    int r, g, b;
};

Rgb8 At(const content::Image& image, int x, int y)
{
    const content::Color& c = image.At(x, y);
    return { int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f) };
}

TEST_F(LandscapeGL, CameraOneSeesSkyAboveGroundBelow)
{
    const unsigned magenta = 0xFFFF00FFu;
    const content::Image image = Render(true, magenta);
    EXPECT_TRUE(errors.empty()) << errors.front();

    std::set<int> colours;
    int uncovered = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb8 p = At(image, x, y);
            colours.insert((p.r << 16) | (p.g << 8) | p.b);
            if (p.r == 255 && p.g == 0 && p.b == 255)
                ++uncovered;
        }
    EXPECT_EQ(uncovered, 0) << "the sky and the ground leave nothing uncovered";
    EXPECT_GT(colours.size(), 500u) << "not a blank or one-colour frame";

    // The top rows are sky: bright and blue but for the cumulus (toward the
    // sun they take the haze's warm colour). The bottom rows are ground:
    // fields in greens and golds, never bluer than they are green.
    int skyLike = 0, groundLike = 0, top = 0, bottom = 0;
    for (int x = 0; x < kWidth; ++x) {
        for (int y = 0; y < kHeight / 8; ++y, ++top) {
            const Rgb8 p = At(image, x, y);
            if (p.b > p.r && p.b > 120)
                ++skyLike;
        }
        for (int y = kHeight * 3 / 4; y < kHeight; ++y, ++bottom) {
            const Rgb8 p = At(image, x, y);
            if (p.g >= p.b && p.r + p.g + p.b > 120)
                ++groundLike;
        }
    }
    EXPECT_GT(skyLike, top * 4 / 5);
    EXPECT_GT(groundLike, bottom * 9 / 10);
}

TEST_F(LandscapeGL, WithoutTheSkyTheClearColourShowsAboveTheHorizon)
{
    // The sky pack is what covers the upper half: a landscape pack that
    // reached the sky's place would hide this.
    const content::Image image = Render(false, 0xFFFF00FFu);
    int cleared = 0;
    for (int x = 0; x < kWidth; ++x) {
        const Rgb8 p = At(image, x, 2);
        if (p.r == 255 && p.g == 0 && p.b == 255)
            ++cleared;
    }
    EXPECT_EQ(cleared, kWidth);
}

} // namespace

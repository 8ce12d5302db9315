// saver_player's testing mode, run headless as a child process: the
// screenshots it writes, their repeatability, and how the loading screen and
// the show look.
//
// Golden pictures: player/tests/golden/*.ppm are 64x48 box-filtered
// thumbnails of the screenshots. After an intended change of the picture,
// regenerate them with
//   AEROLUME_UPDATE_GOLDEN=1 ctest --test-dir build -R PlayerTestingMode.MatchesGoldenPictures
// look at the new .ppm files, and commit them.
#include "Pictures.h"
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace playertest;

namespace {

constexpr int kThumbWidth = 64;
constexpr int kThumbHeight = 48;
const std::chrono::seconds kRunTimeout(120);

std::string ScreenshotName(int shot)
{
    char name[64];
    std::snprintf(name, sizeof name, "Aerolume Aircraft%02d.jpg", shot);
    return name;
}

std::vector<char> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PlayerTestingMode : public testing::Test {
protected:
    // Runs the player headless with the switch; true when it ended by itself
    // with exit code 0.
    void RunPlayer(const PlayerFolders& folders, const std::string& testingSwitch)
    {
        folders.PlaceProgramFiles(PLAYER_PROGRAM);
        PlayerRunLock lock;
        ChildProcess child;
        ASSERT_TRUE(child.Start(PLAYER_PROGRAM, { testingSwitch }, folders.Environment(true), folders.Run().string()))
            << "cannot start " << PLAYER_PROGRAM;
        const ChildExit end = child.Wait(kRunTimeout);
        ASSERT_TRUE(end.exited) << "still running after " << kRunTimeout.count() << " s\n" << LogOf(folders);
        ASSERT_EQ(end.signal, 0) << "ended by signal " << end.signal << "\n" << LogOf(folders);
        ASSERT_EQ(end.exitCode, 0) << LogOf(folders);
    }
};

TEST_F(PlayerTestingMode, WritesItsScreenshotsWithTheSameBytesEveryRun)
{
    const auto base = std::filesystem::current_path() / "repeat";
    std::vector<std::vector<char>> firstRun;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        PlayerFolders folders(base, "run" + std::to_string(run + 1));
        ASSERT_TRUE(PrepareMakerKey(folders));
        ASSERT_NO_FATAL_FAILURE(RunPlayer(folders, "/TESTINGMODE=3,1,1"));
        // Three shots, nothing else, under the framework's names.
        EXPECT_EQ(FilesIn(folders.Run(), ".jpg"),
            (std::vector<std::string> { ScreenshotName(1), ScreenshotName(2), ScreenshotName(3) }));
        for (int shot = 1; shot <= 3; ++shot) {
            const auto bytes = ReadBytes(folders.Run() / ScreenshotName(shot));
            ASSERT_GT(bytes.size(), 100u) << ScreenshotName(shot);
            if (run == 0)
                firstRun.push_back(bytes);
            else
                EXPECT_TRUE(bytes == firstRun[size_t(shot - 1)]) << ScreenshotName(shot) << " differs between runs";
        }
    }
}

// The show fades in from the loading screen over its first three seconds:
// the first shot (one second of the deterministic clock) holds the loading
// screen half faded out over the show, the third (three seconds) the show
// alone.
TEST_F(PlayerTestingMode, MatchesGoldenPictures)
{
    PlayerFolders folders(std::filesystem::current_path(), "golden");
    ASSERT_TRUE(PrepareMakerKey(folders));
    ASSERT_NO_FATAL_FAILURE(RunPlayer(folders, "/TESTINGMODE=3,1,1"));

    struct Shot {
        int number;
        const char* golden;
    };
    const Shot shots[] = { { 1, "loading_screen.ppm" }, { 3, "show.ppm" } };
    const bool update = std::getenv("AEROLUME_UPDATE_GOLDEN") != nullptr;
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.golden);
        Thumbnail got;
        int width = 0, height = 0;
        std::string error;
        ASSERT_TRUE(LoadJpegThumbnail((folders.Run() / ScreenshotName(shot.number)).string(), kThumbWidth, kThumbHeight,
            &got, &width, &height, &error))
            << error;
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        const std::string goldenPath = std::string(PLAYER_GOLDEN_DIR) + "/" + shot.golden;
        if (update) {
            std::filesystem::create_directories(PLAYER_GOLDEN_DIR);
            ASSERT_TRUE(SavePpm(goldenPath, got));
            continue;
        }
        Thumbnail expected;
        ASSERT_TRUE(LoadPpm(goldenPath, &expected, &error)) << error;
        ASSERT_EQ(expected.width, got.width);
        ASSERT_EQ(expected.height, got.height);
        const Difference d = Compare(got, expected);
        // JPEG and the box filter leave small differences; a changed layout or
        // colour moves the mean by far more.
        EXPECT_LT(d.meanAbs, 3.0) << "max " << d.maxAbs;
        EXPECT_LE(d.maxAbs, 48);
        if (d.meanAbs >= 3.0 || d.maxAbs > 48)
            SavePpm((folders.Run() / (std::string("actual_") + shot.golden)).string(), got);
    }
    if (update)
        GTEST_SKIP() << "golden pictures written to " << PLAYER_GOLDEN_DIR;
}

// The brightest channel value in a part of the picture, given in fractions
// of its size.
int Brightest(const Thumbnail& t, double left, double top, double right, double bottom)
{
    int most = 0;
    for (int y = int(top * t.height); y < int(bottom * t.height); ++y)
        for (int x = int(left * t.width); x < int(right * t.width); ++x)
            for (int c = 0; c < 3; ++c)
                most = std::max(most, int(t.rgb[(size_t(y) * size_t(t.width) + size_t(x)) * 3 + size_t(c)]));
    return most;
}

// The mean colour of a part of the picture and how far its pixels spread
// around it (the largest channel's standard deviation).
struct Patch {
    double r = 0, g = 0, b = 0;
    double spread = 0;
};

Patch Measure(const Thumbnail& t, double left, double top, double right, double bottom)
{
    Patch p;
    double sum[3] = {}, squares[3] = {};
    int n = 0;
    for (int y = int(top * t.height); y < int(bottom * t.height); ++y)
        for (int x = int(left * t.width); x < int(right * t.width); ++x, ++n)
            for (int c = 0; c < 3; ++c) {
                const double v = t.rgb[(size_t(y) * size_t(t.width) + size_t(x)) * 3 + size_t(c)];
                sum[c] += v;
                squares[c] += v * v;
            }
    if (n == 0)
        return p;
    p.r = sum[0] / n;
    p.g = sum[1] / n;
    p.b = sum[2] / n;
    for (int c = 0; c < 3; ++c)
        p.spread = std::max(p.spread, std::sqrt(std::max(0.0, squares[c] / n - (sum[c] / n) * (sum[c] / n))));
    return p;
}

// The loading screen is laid out in the device window, which a full-screen
// device sizes to its mode: the progress text and line sit centred below the
// logo, the control hints (the Enter key and the mouse with their texts) on
// the right, with nothing between them. The shot at time 0 holds the
// loading screen alone.
TEST_F(PlayerTestingMode, LoadingScreenShowsTheProgressAndTheControlHints)
{
    PlayerFolders folders(std::filesystem::current_path(), "progress");
    ASSERT_TRUE(PrepareMakerKey(folders));
    ASSERT_NO_FATAL_FAILURE(RunPlayer(folders, "/TESTINGMODE=1,0,1"));
    Thumbnail shot;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(
        LoadJpegThumbnail((folders.Run() / ScreenshotName(1)).string(), 256, 192, &shot, &width, &height, &error))
        << error;
    const int progress = Brightest(shot, 0.38, 0.75, 0.62, 0.86);
    const int between = Brightest(shot, 0.63, 0.75, 0.70, 0.86);
    const int enterKey = Brightest(shot, 0.72, 0.76, 0.77, 0.85);
    const int mouse = Brightest(shot, 0.73, 0.88, 0.77, 0.97);
    const int hintTexts = Brightest(shot, 0.78, 0.78, 0.90, 0.95);
    EXPECT_GT(progress, 20) << "no progress text or line in the picture (" << width << "x" << height << ")";
    EXPECT_LT(between, 12);
    EXPECT_GT(enterKey, 60) << "no Enter key picture";
    EXPECT_GT(mouse, 60) << "no mouse picture";
    EXPECT_GT(hintTexts, 60) << "no hint texts";
}

// Three seconds in, the show alone: the director's first shot films an
// airplane against the sky (the golden pictures hold the whole frame); the
// picture is not one flat colour.
TEST_F(PlayerTestingMode, ShowsAnAirplaneAgainstTheSky)
{
    PlayerFolders folders(std::filesystem::current_path(), "show");
    ASSERT_TRUE(PrepareMakerKey(folders));
    ASSERT_NO_FATAL_FAILURE(RunPlayer(folders, "/TESTINGMODE=1,3,1"));
    Thumbnail shot;
    int width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(LoadJpegThumbnail((folders.Run() / ScreenshotName(1)).string(), 64, 48, &shot, &width, &height, &error))
        << error;
    const Patch top = Measure(shot, 0.0, 0.0, 0.5, 0.25);
    const Patch whole = Measure(shot, 0.0, 0.0, 1.0, 1.0);
    EXPECT_GT(top.b, top.r + 20) << "no sky at the top: " << top.r << " " << top.g << " " << top.b;
    EXPECT_GT(whole.spread, 20.0) << "the picture is one flat colour";
}

// A screen saver running on the machine outside the tests (here a renamed
// copy of the player, started in a namespace other than the tests', as the
// user's own would be; not in the user's own, which would end a screen saver
// the user really runs) neither stops the tests' player nor is ended by it.
TEST_F(PlayerTestingMode, RunsBesideAScreenSaverOutsideTheTests)
{
    PlayerFolders outsideFolders(std::filesystem::current_path(), "outside");
    ASSERT_TRUE(PrepareMakerKey(outsideFolders));
    const auto copy = outsideFolders.Root() / "users_screen_saver";
    std::filesystem::copy_file(PLAYER_PROGRAM, copy);
    outsideFolders.PlaceProgramFiles(PLAYER_PROGRAM);
    auto environment = outsideFolders.Environment(true);
    const char* own = std::getenv("AEROLUME_NAMESPACE");
    environment["AEROLUME_NAMESPACE"] = std::string(own ? own : "") + "-outside";
    ChildProcess outside;
    ASSERT_TRUE(outside.Start(copy.string(), {}, environment, outsideFolders.Run().string()));
    // Up once it has begun its log (its single-instance mutex comes first).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LogOf(outsideFolders).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline
        && outside.StillRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(outside.StillRunning()) << LogOf(outsideFolders);

    PlayerFolders folders(std::filesystem::current_path(), "inside");
    ASSERT_TRUE(PrepareMakerKey(folders));
    ASSERT_NO_FATAL_FAILURE(RunPlayer(folders, "/TESTINGMODE=1,1,1"));
    EXPECT_EQ(FilesIn(folders.Run(), ".jpg"), (std::vector<std::string> { ScreenshotName(1) }));
    EXPECT_TRUE(outside.StillRunning()) << "the tests' player ended the user's one\n" << LogOf(outsideFolders);
}

} // namespace

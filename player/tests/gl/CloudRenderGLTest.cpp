// Clouds on the OpenGL device with the shipped "particle.vsh" and the baked
// "Particle.tga": camera-facing squares that are soft and white-ish over a
// plain sky, untouched by the device fog, taking the fog colour, and gone
// once they faded out far from the camera.
//
// AEROLUME_CLOUD_PICTURE=<file.ppm> writes the main picture there,
// AEROLUME_CLOUD_FOG_PICTURE=<file.ppm> the fog-coloured one;
// AEROLUME_UPDATE_GOLDEN=1 rewrites the golden picture.
#include "GLTestDevice.h"

#include "CloudParticleSystem.h"
#include "FogController.h"

#include <Engine/BufferManager.h>
#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/Storage.h>
#include <Engine/TuningControl.h>

#include <d3dx9.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The source tree: the golden folder is player/tests/golden.
std::filesystem::path SourceRoot()
{
    return std::filesystem::path(PLAYER_GOLDEN_DIR).parent_path().parent_path().parent_path();
}

// The shader from the sources and the particle picture from the baked
// content, mounted at the front of the main storage.
class CloudFiles : public Storage::IStorage {
public:
    CloudFiles()
    {
        files["particle.vsh"] = ReadFile(SourceRoot() / "content/source/shaders/particle.vsh");
        files["Particle.tga"] = ReadFile(std::filesystem::path(AEROLUME_CONTENT_DIR) / "Particle.tga");
        GetMainStorage()->AddStorage(this, true);
    }
    ~CloudFiles() override { GetMainStorage()->RemoveStorage(this); }
    Storage::IStorageFile* Open(const char* name) override
    {
        auto it = files.find(name);
        if (it == files.end() || it->second.empty())
            return nullptr;
        return new Storage::CResourceFile(
            reinterpret_cast<const unsigned char*>(it->second.data()), int(it->second.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return false; }

    std::map<std::string, std::string> files;
};

constexpr UINT kWidth = 160;
constexpr UINT kHeight = 120;
constexpr D3DCOLOR kSky = 0xFF3C64A0;

class CloudRenderGL : public gl_test::GLDeviceTest {
protected:
    CloudRenderGL(UINT width = kWidth, UINT height = kHeight)
        : width(width)
        , height(height)
    {
    }
    void SetUp() override
    {
        CreateDevice(width, height);
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(files.files["particle.vsh"].empty());
        ASSERT_FALSE(files.files["Particle.tga"].empty());
        texture = LoadTextureFromStorage("Particle.tga");
        ASSERT_NE(texture, nullptr);
        clouds = std::make_unique<CCloudParticleSystem>();
        clouds->renderer.SetTexture(texture);

        // The eye at the origin looking along +y, z up; 60 degrees of view.
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, float(width) / height, 1.0f, 10000.0f);
        manager = CDeviceStateManager::GetInstance();
        manager->SetTransform(D3DTS_VIEW, &view);
        manager->SetTransform(D3DTS_PROJECTION, &projection);
        camera.SetPosition(eye);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        camera.UpdateWorldMatrix(identity);
        camera.SetTargetPoint(at);
        CCloudParticleSystem::SetCamera(&camera);
    }
    void TearDown() override
    {
        CCloudParticleSystem::SetCamera(nullptr);
        clouds.reset();
        if (device) {
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetIndices(nullptr);
            device->SetTexture(0, nullptr);
            device->SetVertexShader(nullptr);
            device->SetVertexDeclaration(nullptr);
        }
        if (texture)
            texture->Release();
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        ReleaseDevice();
    }
    TCloudParticle& Add(const D3DXVECTOR3& position, float size, float angle, float alpha)
    {
        TCloudParticle p;
        p.position = position;
        p.size = size;
        p.angle = angle;
        p.alpha = alpha;
        p.options = &clouds->options;
        return clouds->AddParticle(p);
    }
    virtual void DrawBackground() { device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kSky, 1.0f, 0); }
    std::vector<uint32_t> Draw()
    {
        DrawBackground();
        device->BeginScene();
        clouds->renderer.Render();
        device->EndScene();
        EXPECT_TRUE(clouds->renderer.IsOk());
        return ReadBackBuffer();
    }
    // A pixel's channels and brightness.
    static int Red(uint32_t p) { return int((p >> 16) & 0xFF); }
    static int Green(uint32_t p) { return int((p >> 8) & 0xFF); }
    static int Blue(uint32_t p) { return int(p & 0xFF); }
    static int Brightness(uint32_t p) { return Red(p) + Green(p) + Blue(p); }
    // Where a world point lands on the screen.
    POINT Screen(const D3DXVECTOR3& p)
    {
        D3DXMATRIX m;
        D3DXMatrixMultiply(&m, manager->GetTransform(D3DTS_VIEW), manager->GetTransform(D3DTS_PROJECTION));
        D3DXVECTOR4 h;
        D3DXVec3Transform(&h, &p, &m);
        return POINT { LONG((h.x / h.w * 0.5f + 0.5f) * width), LONG((0.5f - h.y / h.w * 0.5f) * height) };
    }

    const UINT width, height;
    CloudFiles files;
    IDirect3DTexture9* texture = nullptr;
    std::unique_ptr<CCloudParticleSystem> clouds;
    CDeviceStateManager* manager = nullptr;
    Camera camera { "Camera01" };
};

// 1. A sky-blue frame. 2. Three particles ahead: a big one in the middle
//    (angle 0: a square on its corner), a turned one to the left and a faint
//    one to the right. 3. The particles are whiter than the sky in their
//    middles, fade toward their tips, and leave the sky around them alone.
TEST_F(CloudRenderGL, SoftWhiteSquaresFacingTheCamera)
{
    Add(D3DXVECTOR3(0, 300, 0), 90, 0.0f, 0.9f);
    Add(D3DXVECTOR3(-200, 400, 40), 80, 0.7853982f, 0.9f);
    Add(D3DXVECTOR3(200, 400, -30), 70, 0.3f, 0.3f);
    const std::vector<uint32_t> pixels = Draw();

    EXPECT_EQ(CompareWithGolden(
                  pixels, std::string(PLAYER_GOLDEN_DIR) + "/clouds_particles.ppm", 10, "AEROLUME_CLOUD_PICTURE"),
        std::getenv("AEROLUME_UPDATE_GOLDEN") ? -1 : 0);

    const POINT centre = Screen(D3DXVECTOR3(0, 300, 0));
    const uint32_t middle = At(pixels, centre.x, centre.y);
    EXPECT_GT(Brightness(middle), Brightness(kSky) + 150) << "white-ish in the middle";
    EXPECT_GE(Red(middle), Blue(middle) - 40) << "the sky's blue no longer dominates";
    // Softness: from its brightest point (the picture's lit side, right of
    // the middle) brightness falls off toward the right tip.
    const int half = int(kWidth) / 2;
    int peak = centre.x;
    for (int x = centre.x; x < half + 40 && x < int(kWidth); ++x)
        if (Brightness(At(pixels, x, centre.y)) > Brightness(At(pixels, peak, centre.y)))
            peak = x;
    EXPECT_LT(peak, half + 24) << "the brightest point lies inside the puff";
    int previous = Brightness(At(pixels, peak, centre.y));
    int falls = 0;
    for (int x = peak + 4; x < half + 40 && x < int(kWidth); x += 4) {
        const int b = Brightness(At(pixels, x, centre.y));
        EXPECT_LE(b, previous + 6) << "at x " << x;
        falls += b < previous;
        previous = b;
    }
    EXPECT_GE(falls, 3) << "a soft edge, not a hard one";
    // The sky in the picture's corners is untouched.
    for (POINT p : { POINT { 2, 2 }, POINT { LONG(kWidth) - 3, 2 }, POINT { 2, LONG(kHeight) - 3 } })
        EXPECT_EQ(At(pixels, p.x, p.y), kSky & 0xFFFFFF);
    // The faint particle is less bright than the strong one.
    const POINT faint = Screen(D3DXVECTOR3(200, 400, -30));
    EXPECT_LT(Brightness(At(pixels, faint.x, faint.y)), Brightness(middle));
    EXPECT_GT(Brightness(At(pixels, faint.x, faint.y)), Brightness(kSky));
}

// Device fog that is on when the clouds are drawn does not tint them: the
// renderer switches it off for the draw.
TEST_F(CloudRenderGL, DeviceFogDoesNotTintTheParticles)
{
    Add(D3DXVECTOR3(0, 300, 0), 90, 0.0f, 0.9f);
    const std::vector<uint32_t> clear = Draw();
    manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    manager->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
    manager->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
    const float density = 0.01f;
    DWORD bits;
    std::memcpy(&bits, &density, 4);
    manager->SetRenderState(D3DRS_FOGDENSITY, bits);
    const std::vector<uint32_t> fogged = Draw();
    const POINT centre = Screen(D3DXVECTOR3(0, 300, 0));
    EXPECT_EQ(At(fogged, centre.x, centre.y), At(clear, centre.x, centre.y));
    EXPECT_EQ(manager->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE)) << "and back on after the draw";
}

// The clouds take the fog colour of the view; a particle that has been far
// from the camera (beyond NewCloudCameraDistance) for long enough fades
// out, dies and is no longer drawn, while a near one stays.
TEST_F(CloudRenderGL, FogColouredCloudsFadeOutFarAway)
{
    TuningControl tuning;
    ASSERT_TRUE(
        tuning.LoadFromText(ReadFile(SourceRoot() / "content/source/ControlFile.txt"), TuningControl::KeepDisabled));
    clouds->options.Bind("Clouds", tuning);
    FogController fog;
    fog.Init(&tuning, "Fog.Controller");
    fog.SetCamera(&camera);
    clouds->renderer.SetColor(fog.GetColor());

    const D3DXVECTOR3 nearPoint(-300, 1500, 0), farPoint(1200, 4000, 0);
    for (const D3DXVECTOR3& p : { nearPoint, farPoint }) {
        TCloudParticle& particle = Add(p, p.y / 4, 0.0f, 0.0f);
        particle.fadeInTime = clouds->options.ParticleStartTransparenceTime;
        particle.fadeOutTime = clouds->options.ParticleEndTransparenceTime;
    }
    clouds->options.ParticleMaxTransparence = 1.0f;
    clouds->options.MaxCloudsNumber = 0; // only these two
    // Seven seconds: both fully faded in, the far one starting to go.
    for (int i = 0; i < 70; ++i)
        clouds->Update(0.1f);
    const std::vector<uint32_t> both = Draw();
    if (const char* out = std::getenv("AEROLUME_CLOUD_FOG_PICTURE"))
        WritePpm(out, kWidth, kHeight, both);
    const POINT n = Screen(nearPoint), f = Screen(farPoint);
    // Both show in the fog colour of the view (the particle's middle is
    // nearly opaque and white), far from the sky's blue.
    const D3DXCOLOR c = clouds->renderer.GetColor();
    for (POINT p : { n, f }) {
        const uint32_t pixel = At(both, p.x, p.y);
        EXPECT_NEAR(Red(pixel), c.r * 255, 40) << p.x << ", " << p.y;
        EXPECT_NEAR(Green(pixel), c.g * 255, 40) << p.x << ", " << p.y;
        EXPECT_NEAR(Blue(pixel), c.b * 255, 40) << p.x << ", " << p.y;
        EXPECT_LT(Blue(pixel), Blue(kSky) - 30) << p.x << ", " << p.y;
    }

    for (int i = 0; i < 30; ++i) {
        clouds->Update(0.1f);
        clouds->renderer.Render();
        clouds->DeleteDeadParticles();
    }
    const std::vector<uint32_t> later = Draw();
    EXPECT_EQ(clouds->particles.size(), 1u);
    EXPECT_EQ(At(later, f.x, f.y), kSky & 0xFFFFFF) << "the far particle is gone";
    EXPECT_EQ(At(later, n.x, n.y), At(both, n.x, n.y)) << "the near one stays";
}

} // namespace

// A frame large enough for particles to be magnified twice near the eye.
class CloudReducedGL : public CloudRenderGL {
protected:
    static constexpr unsigned kLarge = 32;
    CloudReducedGL(UINT width = 640, UINT height = 480)
        : CloudRenderGL(width, height)
    {
    }
    // `count` particles of size 100 from `nearest` sizes ahead on, each
    // `step` sizes farther, in layers of sixteen over the frame (a four by
    // four grid `across` and `up` of the depth wide and high, each layer
    // moved `drift` of a cell across), turned and faded in different ways.
    void AddLayers(int count, float nearest, float step, float drift, float across, float up)
    {
        for (int i = 0; i < count; ++i) {
            const float size = 100.0f;
            const float depth = size * (nearest + step * float(i));
            const float x = (float(i % 4) - 1.5f + drift * float(i / 16)) * across * depth;
            const float z = (float(i / 4 % 4) - 1.5f) * up * depth;
            Add(D3DXVECTOR3(x, depth, z), size, 0.4f * float(i), 0.15f + 0.05f * float(i % 5));
        }
    }
    // Thirty-two particles close to the eye (1.3 to 2.2 sizes: each texel
    // over two pixels and more) in two layers over the frame, and four small
    // far ones among them.
    void AddScene()
    {
        AddLayers(int(kLarge), 1.3f, 0.03f, 0.3f, 0.45f, 0.3f);
        for (int i = 0; i < 4; ++i)
            Add(D3DXVECTOR3(-300.0f + 200.0f * float(i), 1500.0f, 100.0f - 60.0f * float(i)), 80.0f, float(i), 0.6f);
    }
    // Channel differences between two pictures: the largest, the mean, and
    // how many pixels differ by more than a step.
    struct Difference {
        int largest = 0;
        double mean = 0.0;
        size_t over = 0;
    };
    static Difference Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int step)
    {
        Difference d;
        double sum = 0.0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const int c = ChannelDifference(a[i], b[i]);
            d.largest = std::max(d.largest, c);
            d.over += c > step;
            sum += c;
        }
        d.mean = a.empty() ? 0.0 : sum / double(a.size());
        return d;
    }
    // The frame drawn at full size (the depth buffer said to be in use) and
    // then through the half-size pass, the particles in the same order.
    void DrawBoth(std::vector<uint32_t>* full, std::vector<uint32_t>* reduced, const char* name)
    {
        clouds->renderer.SetReducedTargetEnabled(true);
        clouds->renderer.SetDepthInUse(true);
        Draw(); // the first frame takes the pass once; it is looked at below
        *full = Draw();
        EXPECT_FALSE(clouds->renderer.GetCover().reduced);
        clouds->renderer.SetDepthInUse(false);
        *reduced = Draw();
        EXPECT_TRUE(clouds->renderer.GetCover().reduced);
        if (const char* out = std::getenv("AEROLUME_CLOUD_REDUCED_PICTURES")) {
            WritePpm(std::string(out) + "-" + name + "-full.ppm", width, height, *full);
            WritePpm(std::string(out) + "-" + name + "-reduced.ppm", width, height, *reduced);
        }
    }
    // Sky-blue, with stripes of earth colours below the middle: detail the
    // pass must not blur where the particles leave it visible.
    void DrawBackground() override
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kSky, 1.0f, 0);
        for (LONG x = 0; x < LONG(width); x += 6) {
            const D3DRECT stripe { x, LONG(height) / 2, x + 3, LONG(height) };
            device->Clear(1, &stripe, D3DCLEAR_TARGET, (x / 6) % 2 ? 0xFF506030 : 0xFFA08050, 1.0f, 0);
        }
    }
};

// Large particles that cover much of the frame go through the half-size
// pass: the picture is the one drawn at full size, up to the filtering of
// the target and 8-bit rounding, and the stripes keep their edges where the
// particles thin out.
TEST_F(CloudReducedGL, LargeParticlesThroughTheHalfSizeTargetLookTheSame)
{
    AddScene();
    std::vector<uint32_t> full, reduced;
    DrawBoth(&full, &reduced, "scene");
    EXPECT_EQ(clouds->renderer.GetCover().large, kLarge);
    ASSERT_NE(clouds->renderer.GetReducedTexture(), nullptr);
    D3DSURFACE_DESC desc {};
    clouds->renderer.GetReducedTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, width / 2);
    EXPECT_EQ(desc.Height, height / 2);
    const Difference d = Compare(full, reduced, 6);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LE(d.largest, 16);
    EXPECT_LT(d.over, full.size() / 100);
}

// The shipped picture has no detail its second level lacks: particles
// magnified between once and twice go through the half-size pass too, and
// the picture is the one drawn at full size as closely as for those
// magnified more.
TEST_F(CloudReducedGL, ParticlesMagnifiedOnceToTwiceLookTheSame)
{
    AddLayers(64, 3.0f, 0.022f, 0.2f, 0.3f, 0.2f); // 3 to 4.4 sizes: 1.5 to 1.05 pixels a texel
    std::vector<uint32_t> full, reduced;
    DrawBoth(&full, &reduced, "once");
    EXPECT_EQ(clouds->renderer.GetCover().large, 64u);
    EXPECT_FALSE(clouds->renderer.GetCover().quartered);
    const Difference d = Compare(full, reduced, 6);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LE(d.largest, 16);
    EXPECT_LT(d.over, full.size() / 100);
}

// Many faint layers: blended into the frame in 8 bits, each layer's small
// step rounds, and the frame stops short of the particles' colour. The pass
// must end where the frame itself ends (a target that only adds the
// particles' premultiplied colour ends elsewhere, visibly lighter).
TEST_F(CloudReducedGL, ManyFaintLayersEndWhereTheFrameEnds)
{
    for (int layer = 0; layer < 12; ++layer)
        for (int i = 0; i < 16; ++i) {
            const float size = 100.0f;
            const float depth = size * (1.9f + 0.01f * float(layer));
            const float across = (float(i % 4) - 1.5f) * 0.45f * depth;
            const float up = (float(i / 4) - 1.5f) * 0.3f * depth;
            Add(D3DXVECTOR3(across, depth, up), size, 0.5f * float(layer) + float(i), 0.03f);
        }
    std::vector<uint32_t> full, reduced;
    DrawBoth(&full, &reduced, "faint");
    const Difference d = Compare(full, reduced, 4);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LE(d.largest, 10);
    EXPECT_LT(d.over, full.size() / 100);
}

// A frame large enough for particles near the eye to be magnified four
// times and more.
class CloudQuarterGL : public CloudReducedGL {
protected:
    CloudQuarterGL()
        : CloudReducedGL(1280, 960)
    {
    }
};

// Particles magnified from seven times down to three, over each other: the
// huge ones go on into the quarter-size target nested in the half-size one,
// drawn after the large ones in both pictures. The picture is the one drawn
// at full size, up to the filtering of the two targets and 8-bit rounding.
TEST_F(CloudQuarterGL, HugeParticlesThroughTheQuarterSizeTargetLookTheSame)
{
    AddLayers(48, 1.3f, 0.035f, 0.2f, 0.45f, 0.3f); // 1.3 to 2.95 sizes
    std::vector<uint32_t> full, reduced;
    DrawBoth(&full, &reduced, "quarter");
    const TCloudCover& cover = clouds->renderer.GetCover();
    EXPECT_TRUE(cover.quartered) << "huge cover " << cover.hugeScreens;
    EXPECT_GT(cover.huge, 0u);
    EXPECT_LT(cover.huge, cover.large) << "some are magnified less than four times";
    ASSERT_NE(clouds->renderer.GetQuarterTexture(), nullptr);
    D3DSURFACE_DESC desc {};
    clouds->renderer.GetQuarterTexture()->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, width / 4);
    EXPECT_EQ(desc.Height, height / 4);
    // A third stage in 8 bits rounds a little more often than the
    // half-size pass alone (a mean of 1.04 here).
    const Difference d = Compare(full, reduced, 6);
    EXPECT_LT(d.mean, 1.5);
    EXPECT_LE(d.largest, 16);
    EXPECT_LT(d.over, full.size() / 100);
}

// The first frame with the pass enabled goes through it once to have the
// device build its programs; it leaves the frame exactly as drawn without.
TEST_F(CloudReducedGL, TheFirstFrameThroughThePassIsUnchanged)
{
    AddScene();
    clouds->renderer.SetDepthInUse(true);
    clouds->renderer.SetReducedTargetEnabled(false);
    const std::vector<uint32_t> without = Draw();
    clouds->renderer.SetReducedTargetEnabled(true);
    const std::vector<uint32_t> primed = Draw();
    EXPECT_NE(clouds->renderer.GetReducedTexture(), nullptr) << "the pass was taken";
    // Without the pass the particles keep their order of birth; the scene's
    // large ones come first, so drawing the small ones first differs.
    // Compare the first frame with a later full-size one instead.
    const std::vector<uint32_t> later = Draw();
    EXPECT_EQ(Compare(primed, later, 0).largest, 0);
    EXPECT_GT(Compare(without, later, 0).largest, 0) << "the order of the particles changed";
}

// Magnified particles drawn on hexagons around the part of their picture
// that can pass the alpha test: the frame is the one the squares give, at
// every depth where the shader's near fade and trim change the square and
// at every alpha (the fainter, the smaller the hexagon). Only the rounding
// differs: a hexagon's triangles interpolate the texture coordinates from
// other corners, which moves a few samples along the texel edges of the
// magnified pictures (hexagons reaching far past the picture differ from
// the squares as much; a hexagon that cut off some of the picture would
// leave rings of pixels off by more).
class CloudOutlineGL : public CloudReducedGL {
protected:
};

TEST_F(CloudOutlineGL, HexagonsDrawTheSameFrameAsSquares)
{
    // Depths in sizes: inside the near fade (squares), at its end, about
    // the trim's depth, and beyond it; angles and alphas varied.
    const float depths[] = { 1.5f, 1.99f, 2.03f, 2.5f, 4.0f, 7.9f, 8.1f, 12.0f, 30.0f };
    const float alphas[] = { 0.004f, 0.01f, 0.03f, 0.1f, 0.25f, 0.6f, 1.0f };
    int n = 0;
    for (float depth : depths)
        for (float alpha : alphas) {
            const float size = 20.0f;
            const float y = depth * size;
            const float across = (float(n % 7) - 3.0f) * 0.2f * y;
            const float up = (float(n / 7 % 5) - 2.0f) * 0.15f * y;
            Add(D3DXVECTOR3(across, y, up), size, 0.37f * float(n), alpha);
            ++n;
        }
    clouds->renderer.SetHexagonsEnabled(false);
    const std::vector<uint32_t> squares = Draw();
    EXPECT_EQ(clouds->renderer.GetHexagonCount(), 0u);
    clouds->renderer.SetHexagonsEnabled(true);
    const std::vector<uint32_t> hexagons = Draw();
    EXPECT_GT(clouds->renderer.GetHexagonCount(), unsigned(n) / 2);
    EXPECT_LT(clouds->renderer.GetHexagonCount(), unsigned(n)) << "the nearest keep their squares";
    const Difference d = Compare(squares, hexagons, 2);
    EXPECT_LE(d.largest, 16);
    EXPECT_LT(d.mean, 0.1);
    EXPECT_LT(d.over, squares.size() / 200);
    if (const char* out = std::getenv("AEROLUME_CLOUD_OUTLINE_PICTURES")) {
        WritePpm(std::string(out) + "-squares.ppm", width, height, squares);
        WritePpm(std::string(out) + "-hexagons.ppm", width, height, hexagons);
    }
}

// An airplane stand-in over the striped frame: an opaque dark quad facing
// the eye at view depth airplaneDepth, written into the depth buffer, as the
// airplanes are before the clouds when the camera is in front of the
// filmed one.
class CloudReducedOverDepthGL : public CloudReducedGL {
protected:
    void DrawBackground() override
    {
        CloudReducedGL::DrawBackground();
        struct Vertex {
            float x, y, z;
            D3DCOLOR colour;
        };
        const float y = airplaneDepth, w = 0.3f * y, h = 0.15f * y;
        const Vertex quad[4] = {
            { -w, y, h, 0xFF402018 },
            { w, y, h, 0xFF402018 },
            { -w, y, -h, 0xFF402018 },
            { w, y, -h, 0xFF402018 },
        };
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        manager->PushStates();
        manager->SetTransform(D3DTS_WORLD, &identity);
        manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        manager->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        manager->SetRenderState(D3DRS_LIGHTING, FALSE);
        manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetTexture(0, nullptr);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        device->BeginScene();
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        device->EndScene();
        manager->PopStates();
        box.min = D3DXVECTOR3(-w, y, -h);
        box.max = D3DXVECTOR3(w, y, h);
        D3DXMatrixIdentity(&box.world);
        airplane[0] = Screen(D3DXVECTOR3(-w, y, h));
        airplane[1] = Screen(D3DXVECTOR3(w, y, -h));
    }

    float airplaneDepth = 100.0f;
    TCloudDepthBox box {};
    POINT airplane[2] {}; // its top left and bottom right pixels
};

struct OverDepthCase {
    const char* name;
    float airplaneDepth;
    bool masked; // the large particles lie behind it, else in front
};

const OverDepthCase kOverDepthCases[] = {
    { "AirplaneInFrontOfTheClouds", 100.0f, true },
    { "AirplaneBehindTheClouds", 400.0f, false },
};

class CloudReducedOverDepthCasesGL : public CloudReducedOverDepthGL,
                                     public ::testing::WithParamInterface<OverDepthCase> { };

// With the depth buffer holding an airplane, the large particles go
// through the half-size pass when they all lie behind it (the overlay then
// tested against its depth) or all in front of it: the picture is the one
// drawn at full size against the depth, and where the airplane hides the
// clouds behind it, it is left exactly as drawn.
TEST_P(CloudReducedOverDepthCasesGL, LargeParticlesAgainstAnAirplaneLookTheSame)
{
    const OverDepthCase& c = GetParam();
    airplaneDepth = c.airplaneDepth;
    AddScene();
    clouds->renderer.SetReducedTargetEnabled(true);
    clouds->renderer.SetDepthInUse(true);
    Draw(); // the first frame takes the pass once
    const std::vector<uint32_t> full = Draw();
    EXPECT_FALSE(clouds->renderer.GetCover().reduced);
    clouds->renderer.SetDepthInUse(std::vector<TCloudDepthBox> { box });
    const std::vector<uint32_t> reduced = Draw();
    const TCloudCover& cover = clouds->renderer.GetCover();
    EXPECT_TRUE(cover.reduced);
    EXPECT_EQ(cover.masked, c.masked);
    EXPECT_EQ(cover.largeFullSize, 0u);
    if (const char* out = std::getenv("AEROLUME_CLOUD_REDUCED_PICTURES")) {
        WritePpm(std::string(out) + "-" + c.name + "-full.ppm", width, height, full);
        WritePpm(std::string(out) + "-" + c.name + "-reduced.ppm", width, height, reduced);
    }
    const Difference d = Compare(full, reduced, 6);
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LE(d.largest, 16);
    EXPECT_LT(d.over, full.size() / 100);
    // The airplane in front keeps its own pixels; one behind the clouds is
    // covered by them as at full size.
    int largest = 0;
    for (LONG y = airplane[0].y + 1; y < airplane[1].y - 1; ++y)
        for (LONG x = airplane[0].x + 1; x < airplane[1].x - 1; ++x) {
            ASSERT_GE(x, 0);
            ASSERT_LT(x, LONG(width));
            largest = std::max(largest, ChannelDifference(At(full, x, y), At(reduced, x, y)));
            if (c.masked) {
                EXPECT_EQ(At(reduced, x, y), 0x402018u) << x << ", " << y;
            }
        }
    EXPECT_LE(largest, c.masked ? 0 : 16);
}

INSTANTIATE_TEST_SUITE_P(Clouds, CloudReducedOverDepthCasesGL, ::testing::ValuesIn(kOverDepthCases),
    [](const ::testing::TestParamInfo<OverDepthCase>& info) { return std::string(info.param.name); });

#include "SceneTestSupport.h"

#include <Engine/Material.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/TexMap.h>

#include <tga_files.h>

#include "Scene/ScenePackIO.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

namespace {

using namespace scene_test;

// An uncompressed 32-bit TGA image (top-left origin) of one colour per texel.
constexpr auto* Tga = &testsupport::Tga32<std::string>;

class TexMapTest : public SceneTest {
protected:
    void TearDown() override
    {
        for (IDirect3DTexture9* t : made)
            t->Release();
        Map::ClearCubeRegistry();
        SceneTest::TearDown();
    }
    IDirect3DTexture9* Texture()
    {
        IDirect3DTexture9* t = nullptr;
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
        made.push_back(t);
        return t;
    }
    void Advance(float seconds) { GetGlobalTimer()->SetTime(float(GetGlobalTimer()->GetTime()) + seconds); }
    std::vector<IDirect3DTexture9*> made;
};

TEST_F(TexMapTest, FrameSelection)
{
    DiffuseMap map;
    for (int i = 0; i < 4; ++i)
        map.AddFrame(Texture());
    EXPECT_EQ(map.GetCurrentFrameIndex(), 0); // no frame rate
    map.SetFrameRate(10.0f);
    Advance(0.25f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 2);
    map.SetFixedFrame(3);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 3);
    map.SetFixedFrame(5);
    EXPECT_EQ(map.GetCurrentTexture(), nullptr);
    map.SetFixedFrame(-1);
    map.SetAnimationTime(2.0f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 0); // -20 as unsigned, modulo 4
    Advance(0.1f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 1);
    EXPECT_TRUE(map.HasChanged());
    EXPECT_TRUE(map.HasChanged()); // animated: every time
}

// A frame rate as high as a rate may be runs the frame position past the
// range of an int within a second; the frame is still that position modulo
// the frames.
TEST_F(TexMapTest, FramePositionPastTheIntRange)
{
    DiffuseMap map;
    for (int i = 0; i < 5; ++i)
        map.AddFrame(Texture());
    GetGlobalTimer()->SetTime(0.0f); // whole seconds from here on
    map.SetFrameRate(4e9f);
    Advance(1.0f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 0); // 4,000,000,000 modulo 5
    Advance(1.0f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 0);
    map.SetFrameRate(3e9f);
    Advance(1.0f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 0); // 3,000,000,000 modulo 5
    map.SetAnimationTime(5.0f);
    EXPECT_EQ(map.GetCurrentFrameIndex(), 0); // -15,000,000,000 modulo 5
    map.SetFrameRate(3e38f);
    Advance(1e30f);
    EXPECT_GE(map.GetCurrentFrameIndex(), 0); // past every integer: a frame of them
    EXPECT_LT(map.GetCurrentFrameIndex(), 5);
    GetGlobalTimer()->SetTime(0.0f);
}

TEST_F(TexMapTest, TransformAnimationAndFlags)
{
    DiffuseMap map;
    map.AddFrame(Texture());
    EXPECT_EQ(map.GetTextureTransformFlags(), DWORD(D3DTTFF_DISABLE));
    TextureTransformAnimation a;
    a.speedU = 0.5f;
    map.StartTransformAnimation(a, 0.0f);
    EXPECT_EQ(map.GetTextureTransformFlags(), DWORD(D3DTTFF_COUNT2));
    Advance(2.0f);
    map.UpdateTransform();
    EXPECT_NEAR(map.GetTextureMatrix()->_31, 1.0f, 1e-5);
    EXPECT_NEAR(map.GetTextureMatrix()->_32, 0.0f, 1e-6);

    EnvironmentMap environment;
    EXPECT_EQ(environment.GetTextureTransformFlags(), DWORD(D3DTTFF_COUNT2));
    EXPECT_EQ(environment.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
    environment.UpdateTransform();
    EXPECT_EQ(environment.GetTextureMatrix()->_11, 0.5f);
    EXPECT_EQ(environment.GetTextureMatrix()->_22, -0.5f);
}

TEST_F(TexMapTest, ChangeReportsAreConsumed)
{
    LightMap map;
    map.SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR);
    EXPECT_TRUE(map.HasChanged());
    EXPECT_FALSE(map.HasChanged());
}

TEST_F(TexMapTest, AddressModesAndTheUnloadedName)
{
    ScenePack::TextureMap message;
    message.set_typename_("Diffuse");
    message.set_addressmodes(0x14);
    message.set_texcoordchannel(1);
    DiffuseMap map;
    map.LoadFromTextureMap(message, {}, nullptr, "");
    EXPECT_EQ(map.GetName(), "Unloaded");
    EXPECT_EQ(map.GetAddressU(), D3DTADDRESS_MIRROR);
    EXPECT_EQ(map.GetAddressV(), D3DTADDRESS_MIRROR);
    EXPECT_EQ(map.GetTexCoordIndex(), 1u);
    message.set_addressmodes(0);
    map.LoadFromTextureMap(message, {}, nullptr, "");
    EXPECT_EQ(map.GetAddressU(), D3DTADDRESS_WRAP);
}

struct DdsCase {
    const char* name;
    char code;
    unsigned k;
    uint32_t width, height, levels; // after dropping
    size_t skipped;
};

class DdsLevels : public ::testing::TestWithParam<DdsCase> { };

TEST_P(DdsLevels, DroppedInMemory)
{
    const DdsCase& c = GetParam();
    std::vector<uint8_t> dds(128 + 1400000, 0x5A);
    std::memcpy(dds.data(), "DDS ", 4);
    const uint32_t h = 1024, w = 1024, n = 11;
    std::memcpy(dds.data() + 12, &h, 4);
    std::memcpy(dds.data() + 16, &w, 4);
    std::memcpy(dds.data() + 28, &n, 4);
    std::memcpy(dds.data() + 84, "DXT", 3);
    dds[87] = uint8_t(c.code);
    dds[128 + c.skipped] = 0x11; // first byte kept
    const std::vector<uint8_t> out = DropDdsLevels(dds.data(), dds.size(), c.k);
    ASSERT_EQ(out.size(), dds.size() - c.skipped);
    uint32_t nh, nw, nn;
    std::memcpy(&nh, out.data() + 12, 4);
    std::memcpy(&nw, out.data() + 16, 4);
    std::memcpy(&nn, out.data() + 28, 4);
    EXPECT_EQ(nw, c.width);
    EXPECT_EQ(nh, c.height);
    EXPECT_EQ(nn, c.levels);
    EXPECT_EQ(out[128], 0x11);
}

INSTANTIATE_TEST_SUITE_P(Codes, DdsLevels,
    ::testing::Values(DdsCase { "Dxt1OneLevel", '1', 1, 512, 512, 10, 524288 },
        DdsCase { "Dxt5OneLevel", '5', 1, 512, 512, 10, 1048576 },
        DdsCase { "Dxt1TwoLevels", '1', 2, 256, 256, 9, 524288 + 131072 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DdsLevelsEdge, ShortOrPlainDataStayUnchanged)
{
    std::vector<uint8_t> tiny(64, 0);
    EXPECT_TRUE(DropDdsLevels(tiny.data(), tiny.size(), 1).empty());
    std::vector<uint8_t> header(140, 0);
    std::memcpy(header.data(), "DDS ", 4);
    std::memcpy(header.data() + 84, "DXT1", 4);
    const uint32_t size = 1024, levels = 11;
    std::memcpy(header.data() + 12, &size, 4);
    std::memcpy(header.data() + 16, &size, 4);
    std::memcpy(header.data() + 28, &levels, 4);
    EXPECT_TRUE(DropDdsLevels(header.data(), header.size(), 1).empty()); // the dropped bytes pass the size
}

TEST_F(TexMapTest, LoadsFromPackImagesThroughTheSceneCache)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    ScenePack::TextureImage image;
    image.set_name("grey.jpg");
    image.set_data(Tga(2, 2, { 0xFF303030, 0xFF000000, 0xFF030303, 0xFFFFFFFF }));
    ScenePackImages images { &image };
    ScenePack::TextureMap message;
    message.set_typename_("Alpha");
    message.set_texcoordchannel(0);
    message.add_texture("grey.jpg");
    message.add_texture("missing.jpg");
    Scene scene(device);
    LogCapture capture;
    AlphaMap alpha;
    alpha.LoadFromTextureMap(message, images, &scene, "");
    EXPECT_TRUE(capture.Contains("FAILED to find and load texture: missing.jpg"));
    ASSERT_EQ(alpha.GetFrameCount(), 1u);
    EXPECT_TRUE(alpha.WasLoadedHere()); // the last name was looked for beyond the cache
    auto* texture = static_cast<IDirect3DTexture9*>(alpha.GetCurrentTexture());
    D3DLOCKED_RECT rect;
    ASSERT_EQ(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint32_t* texels = static_cast<const uint32_t*>(rect.pBits);
    EXPECT_EQ(texels[0] >> 24, 0x30u); // alpha = mean of the colour
    EXPECT_EQ(texels[3] >> 24, 0xFFu);
    texture->UnlockRect(0);
    EXPECT_EQ(scene.GetTextureCount(), 1u);

    AlphaMap again;
    message.clear_texture();
    message.add_texture("grey.jpg");
    again.LoadFromTextureMap(message, images, &scene, "");
    EXPECT_FALSE(again.WasLoadedHere());
    EXPECT_EQ(again.GetCurrentTexture(), alpha.GetCurrentTexture());
    DiffuseMap diffuse; // another kind loads its own
    diffuse.LoadFromTextureMap(message, images, &scene, "");
    EXPECT_TRUE(diffuse.WasLoadedHere());
    EXPECT_EQ(scene.GetTextureCount(), 2u);
}

// An alpha map combined with its diffuse map is made under the diffuse map's
// first name: a material naming the same pictures finds its frames in the
// scene. Such frames were combined when they were made; combined again for
// every map naming them, one 4096x4096 picture shared by the alpha maps of
// thousands of materials (each with a small frame of its own) was converted
// again for each, some 0.1 s apiece: 4,096 materials held one load for
// minutes. Only the frames a map makes are combined; the others stay as made.
TEST_F(TexMapTest, CombinedFramesFoundInTheSceneAreNotCombinedAgain)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    const std::pair<const char*, uint32_t> colours[]
        = { { "D.tga", 0xFF808080u }, { "E.tga", 0xFF0000FFu }, { "F.tga", 0xFF00FF00u }, { "G.tga", 0xFFFF0000u },
              { "A.tga", 0xFF404040u }, { "X.tga", 0xFF404040u }, { "Y.tga", 0xFF404040u } };
    std::vector<ScenePack::TextureImage> pictures(std::size(colours));
    ScenePackImages images;
    for (size_t i = 0; i < std::size(colours); ++i) {
        pictures[i].set_name(colours[i].first);
        pictures[i].set_data(Tga(2, 2, std::vector<uint32_t>(4, colours[i].second)));
        images.Add(pictures[i]);
    }
    images.Sort();
    Scene scene(device);
    // The diffuse and alpha maps of one material; the diffuse map's first
    // picture names the combined frames.
    struct Material {
        DiffuseMap diffuse;
        DiffuseAlphaMap combined;
    };
    auto load = [&](Material& material, std::vector<std::string> diffuse, std::vector<std::string> alpha) {
        ScenePack::TextureMap d, a;
        d.set_typename_("Diffuse");
        d.set_addressmodes(2);
        for (const std::string& name : diffuse)
            d.add_texture(name);
        a.set_typename_("Opacity");
        for (const std::string& name : alpha)
            a.add_texture(name);
        material.diffuse.LoadFromTextureMap(d, images, &scene, "");
        material.combined.LoadWithDiffuse(a, images, &scene, &material.diffuse);
    };
    auto colourOf = [](const Map& map, size_t frame) {
        auto* texture = static_cast<IDirect3DTexture9*>(map.GetFrames()[frame]);
        D3DLOCKED_RECT rect {};
        if (texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY) != D3D_OK)
            return 0u;
        const uint32_t texel = *static_cast<const uint32_t*>(rect.pBits) & 0xFFFFFFu;
        texture->UnlockRect(0);
        return texel;
    };
    Material first, second;
    load(first, { "D.tga", "E.tga" }, { "A.tga", "X.tga" });
    ASSERT_EQ(first.combined.GetFrameCount(), 2u);
    EXPECT_EQ(colourOf(first.combined, 1), 0x0000FFu);
    // The second finds the first's two frames and makes its third.
    load(second, { "D.tga", "F.tga", "G.tga" }, { "A.tga", "X.tga", "Y.tga" });
    ASSERT_EQ(second.combined.GetFrameCount(), 3u);
    EXPECT_EQ(second.combined.GetFrames()[1], first.combined.GetFrames()[1]);
    EXPECT_EQ(colourOf(first.combined, 1), 0x0000FFu); // not F's colour
    EXPECT_EQ(colourOf(second.combined, 2), 0xFF0000u);
    EXPECT_EQ(colourOf(second.combined, 0), 0x808080u);
}

TEST_F(TexMapTest, DiffuseAlphaThresholdAndMaterialSlots)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    ScenePack::TextureImage colour, mask;
    colour.set_name("c.png");
    colour.set_data(Tga(2, 1, { 0xFF0000FF, 0xFF00FF00 }));
    mask.set_name("m.jpg");
    mask.set_data(Tga(2, 1, { 0xFF040404, 0xFF101010 }));
    ScenePackImages images { &colour, &mask };
    ScenePack::Material message;
    SetMaterial(&message, "Leaves", 1, 1, 1);
    auto* d = message.add_texturemap();
    d->set_typename_("Diffuse");
    d->set_addressmodes(2 | 1); // combine with the alpha map, threshold
    d->set_texcoordchannel(0);
    d->add_texture("c.png");
    auto* a = message.add_texturemap();
    a->set_typename_("Alpha");
    a->set_addressmodes(1);
    a->set_texcoordchannel(0);
    a->add_texture("m.jpg");
    auto* unknown = message.add_texturemap();
    unknown->set_typename_("Projection");
    unknown->set_texcoordchannel(0);
    Scene scene(device);
    LogCapture capture;
    Material material(message, images, &scene);
    EXPECT_TRUE(capture.Contains("ERROR: material Leaves, unknown map id Projection"));
    EXPECT_TRUE(material.IsMapUsed(MAP_DIFFUSE_ALPHA));
    EXPECT_FALSE(material.IsMapUsed(MAP_DIFFUSE));
    EXPECT_FALSE(material.IsMapUsed(MAP_ALPHA));
    EXPECT_TRUE(material.HasAlphaMap());
    EXPECT_EQ(material.GetUsedMapMask(), 1 << MAP_DIFFUSE_ALPHA);
    EXPECT_FALSE(material.IsTwoSided());
    auto* combined = static_cast<IDirect3DTexture9*>(material.GetMap(MAP_DIFFUSE_ALPHA)->GetCurrentTexture());
    ASSERT_NE(combined, nullptr);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(combined->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), D3D_OK);
    const uint32_t* texels = static_cast<const uint32_t*>(rect.pBits);
    EXPECT_EQ(texels[0], 0x000000FFu); // blue of the diffuse image, mean 4 < 5: alpha 0
    EXPECT_EQ(texels[1], 0xFF00FF00u);
    combined->UnlockRect(0);
    EXPECT_NE(scene.FindTexture("c.pngm.jpg", MAP_DIFFUSE_ALPHA), nullptr);
}

TEST_F(TexMapTest, TextureSizeModifierReducesTheTexture)
{
    struct Halving final : CTextureSizeModifier {
        void ModifyTextureSize(Map*, UINT* width, UINT* height) override
        {
            *width /= 2;
            *height /= 2;
        }
    } halving;
    g_MapMipLevels = { 1, 1, 1, 1 };
    Map::CTextureSizeModifier* previous = Map::GetTextureSizeModifier();
    Map::SetTextureSizeModifier(&halving);
    EXPECT_EQ(g_pTextureSizeModifier, &halving);
    ScenePack::TextureImage image;
    image.set_name("big.png");
    image.set_data(Tga(8, 8, std::vector<uint32_t>(64, 0xFF102030u)));
    ScenePack::TextureMap message;
    message.set_typename_("Diffuse");
    message.set_texcoordchannel(0);
    message.set_width(8);
    message.set_height(8);
    message.add_texture("big.png");
    Scene scene(device);
    DiffuseMap map;
    map.LoadFromTextureMap(message, ScenePackImages { &image }, &scene, "");
    Map::SetTextureSizeModifier(previous);
    auto* texture = static_cast<IDirect3DTexture9*>(map.GetCurrentTexture());
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8); // the alpha list for ".png"
}

// A pack asks for a texture size: the image's own rounded up to a power of
// two at most, or the texture is made at the image's size with a line.
TEST_F(TexMapTest, AskedSizesPastTheImageAreRefused)
{
    struct Case {
        const char* name;
        UINT image, asked, made;
    };
    const Case cases[] = {
        { "the image's size", 8, 8, 8 },
        { "the next power of two", 6, 8, 8 },
        { "smaller", 8, 4, 4 },
        { "far larger", 2, 4096, 2 },
    };
    g_MapMipLevels = { 1, 1, 1, 1 };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePack::TextureImage image;
        image.set_name("small.png");
        image.set_data(Tga(int(c.image), int(c.image), std::vector<uint32_t>(c.image * c.image, 0xFF102030u)));
        ScenePack::TextureMap message;
        message.set_typename_("Diffuse");
        message.set_texcoordchannel(0);
        message.set_width(int(c.asked));
        message.set_height(int(c.asked));
        message.add_texture("small.png");
        Scene scene(device);
        DiffuseMap map;
        LogCapture capture;
        map.LoadFromTextureMap(message, ScenePackImages { &image }, &scene, "");
        auto* texture = static_cast<IDirect3DTexture9*>(map.GetCurrentTexture());
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC desc {};
        texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.made);
        EXPECT_EQ(desc.Height, c.made);
        EXPECT_EQ(capture.Contains("ERROR: texture small.png is asked for at"), c.made != c.asked);
    }
}

// An environment map made of pictures holds its extra frame and its cube to
// the same bound: six 1x1 faces asking for 8192 took 1.8 GB, and so did a
// first face that is no picture, whose size could not be read.
TEST_F(TexMapTest, EnvironmentMapsAskingPastTheirImagesAreHeldToThem)
{
    struct Case {
        const char* name;
        UINT image, asked, made;
        bool firstFaceSpoiled; // no picture: the cube is made with the next
        UINT imageHeight = 0; // 0: as wide as high
        UINT cube = 0; // the cube's edge, 0: `made`
    };
    const Case cases[] = {
        { "the image's size", 4, 4, 4, false },
        { "the next power of two", 3, 4, 4, false },
        { "far larger", 2, 8192, 2, false },
        { "far larger after no picture", 2, 8192, 2, true },
        // A line of texels asked a cube as wide as the line (16384 texels:
        // 6 GB); the cube holds as many texels as a picture may.
        { "a wide line", 4096, 0, 4096, false, 1, 2048 },
    };
    g_MapMipLevels = { 1, 1, 1, 1 };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScenePack::TextureImage> pictures(7);
        ScenePackImages images;
        ScenePack::TextureMap message;
        message.set_typename_("Environment");
        message.set_texcoordchannel(0);
        message.set_width(int(c.asked));
        message.set_height(int(c.asked));
        const UINT high = c.imageHeight ? c.imageHeight : c.image;
        for (size_t i = 0; i < pictures.size(); ++i) {
            pictures[i].set_name(std::string(c.name) + std::to_string(i) + ".bmp");
            pictures[i].set_data(i == 1 && c.firstFaceSpoiled
                    ? std::string("not a picture")
                    : Tga(c.image, high, std::vector<uint32_t>(size_t(c.image) * high, 0xFF102030u)));
            images.Add(pictures[i]);
            message.add_texture(pictures[i].name());
        }
        images.Sort();
        Scene scene(device);
        LogCapture capture;
        const size_t before = HeapInUse();
        EnvironmentMap map;
        map.LoadFromTextureMap(message, images, &scene, "");
        // Room for the cube's texels, and for a copy of them.
        EXPECT_LT(HeapInUse() - before, (size_t(1) << 20) + size_t(c.cube) * c.cube * 6 * 4 * 2);
        ASSERT_NE(map.GetCubeTexture(), nullptr);
        D3DSURFACE_DESC desc {};
        map.GetCubeTexture()->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.cube ? c.cube : c.made);
        EXPECT_EQ(capture.Contains("would make a cube of"), c.cube != 0);
        const std::string first = std::string(c.name) + "0.bmp";
        ASSERT_NE(scene.FindTexture(first, MAP_ENVIRONMENT), nullptr);
        auto* frame = static_cast<IDirect3DTexture9*>(scene.FindTexture(first, MAP_ENVIRONMENT));
        frame->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.made);
        const std::string face = std::string(c.name) + "1.bmp";
        EXPECT_EQ(capture.Contains("Error creating EnvironmentMap " + face + ": its data are no picture\n"),
            c.firstFaceSpoiled);
        EXPECT_EQ(
            capture.Contains("ERROR: texture " + std::string(c.name) + "2.bmp is asked for at"), c.asked > c.made);
    }
}

// A picture of one line charged the scene its own few texels and made a cube
// as wide as the line (a 4096-texel line: 100 MB), so a pack of small
// pictures made gigabytes of cubes. Each cube is charged to the scene as its
// images are: past the scene's bound the map keeps its picture, without a
// cube, and the refusal is logged.
// Each scene's textures are bounded, and the player holds four scenes: the
// texels of all the scenes alive are bounded together. A picture past that
// total is refused with a line naming it; a scene that goes gives its texels
// back.
TEST_F(TexMapTest, TheTexturesOfAllScenesAreBoundedTogether)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    ScenePack::TextureImage picture;
    picture.set_name("square.tga");
    picture.set_data(Tga(64, 64, std::vector<uint32_t>(64 * 64, 0xFF336699u)));
    ScenePackImages images { &picture };
    ScenePack::TextureMap message;
    message.set_typename_("Diffuse");
    message.set_texcoordchannel(0);
    message.add_texture(picture.name());

    Scene loaded(device);
    auto others = std::make_unique<Scene>(device);
    // The other scenes hold all but fewer texels than the picture has.
    const uint64_t room = kMaxProgramTextureTexels - Scene::GetProgramTextureTexels();
    ASSERT_GT(room, 64u * 64);
    ASSERT_TRUE(others->ChargeTexels(room - 64 * 64 + 1, "others", 1, 1));
    {
        LogCapture capture;
        DiffuseMap map;
        map.LoadFromTextureMap(message, images, &loaded, "");
        EXPECT_EQ(map.GetCurrentTexture(), nullptr);
        EXPECT_EQ(loaded.GetTextureTexels(), 0u);
        EXPECT_TRUE(capture.Contains("ERROR: texture square.tga of  (64x64) is not loaded: the textures of all scenes "
                                     "would hold more than "
            + std::to_string(kMaxProgramTextureTexels / 1000000) + " million texels\n"))
            << capture.Text().substr(0, 2000);
    }
    others.reset();
    Scene later(device);
    DiffuseMap map;
    map.LoadFromTextureMap(message, images, &later, "");
    EXPECT_NE(map.GetCurrentTexture(), nullptr);
    EXPECT_EQ(later.GetTextureTexels(), 64u * 64);
}

// Textures of a texel each, charged a texel each, were bounded by nothing else: a pack of 65,535 of them (2 MB)
// held 270 MB of texture objects. A scene's maps make at most kMaxSceneTextures textures, pictures and cubes
// together; the first past it is named in the log and the map still shows the frames it has.
TEST_F(TexMapTest, TheTexturesOfAScenesMapsAreBoundedInNumber)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    Scene scene(device);
    const size_t frames = kMaxSceneTextures + 8;
    std::vector<ScenePack::TextureImage> pictures(frames + 1);
    ScenePackImages images;
    ScenePack::TextureMap message;
    message.set_typename_("Diffuse");
    message.set_texcoordchannel(0);
    for (size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].set_name("dot" + std::to_string(i) + ".tga");
        pictures[i].set_data(Tga(1, 1, { 0xFF000000u | uint32_t(i) }));
        images.Add(pictures[i]);
        if (i < frames)
            message.add_texture(pictures[i].name());
    }
    images.Sort();
    LogCapture capture;
    DiffuseMap map;
    map.LoadFromTextureMap(message, images, &scene, "");
    EXPECT_EQ(scene.GetTextureCount(), kMaxSceneTextures);
    EXPECT_EQ(scene.GetTextureTexels(), kMaxSceneTextures);
    EXPECT_TRUE(capture.Contains("ERROR: texture dot" + std::to_string(kMaxSceneTextures)
        + ".tga of  (1x1) is not loaded: the scene holds " + std::to_string(kMaxSceneTextures) + " textures already\n"))
        << capture.Text().substr(0, 2000);
    // An environment map's cube is a texture too.
    ScenePack::TextureMap environment;
    environment.set_typename_("Environment");
    environment.set_texcoordchannel(0);
    environment.add_texture(pictures.back().name());
    EnvironmentMap shiny;
    shiny.LoadFromTextureMap(environment, images, &scene, "");
    EXPECT_EQ(shiny.GetCubeTexture(), nullptr);
    EXPECT_EQ(scene.GetTextureCount(), kMaxSceneTextures);
}

TEST_F(TexMapTest, EnvironmentCubesAreChargedToTheScene)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    constexpr UINT kLine = 256;
    constexpr uint64_t kCube = 6ull * kLine * kLine;
    Scene scene(device);
    scene.SetTextureTexelBound(uint64_t(1) << 20); // room for two cubes and the lines
    std::vector<ScenePack::TextureImage> pictures(8);
    std::vector<std::unique_ptr<EnvironmentMap>> maps;
    LogCapture capture;
    for (size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].set_name("line" + std::to_string(i) + ".tga");
        pictures[i].set_data(Tga(kLine, 1, std::vector<uint32_t>(kLine, 0xFF102030u)));
        ScenePack::TextureMap message;
        message.set_typename_("Environment");
        message.set_texcoordchannel(0);
        message.add_texture(pictures[i].name());
        maps.push_back(std::make_unique<EnvironmentMap>());
        maps.back()->LoadFromTextureMap(message, ScenePackImages { &pictures[i] }, &scene, "");
    }
    uint64_t cubeTexels = 0;
    size_t cubes = 0;
    for (const auto& map : maps)
        if (IDirect3DCubeTexture9* cube = map->GetCubeTexture()) {
            D3DSURFACE_DESC desc {};
            cube->GetLevelDesc(0, &desc);
            cubeTexels += 6ull * desc.Width * desc.Height;
            ++cubes;
        }
    EXPECT_EQ(cubes, 2u);
    EXPECT_EQ(cubeTexels, 2 * kCube);
    EXPECT_LE(cubeTexels + pictures.size() * kLine, uint64_t(1) << 20);
    EXPECT_EQ(scene.GetTextureTexels(), 2 * kCube + pictures.size() * kLine) << "every line is charged, two cubes";
    EXPECT_TRUE(capture.Contains("ERROR: texture line2.tga of  (256x256) is not loaded: the scene's textures would "
                                 "hold more than 1 million texels\n"))
        << capture.Text();
    // A map past the bound still shows its picture.
    EXPECT_NE(maps[7]->GetCurrentTexture(), nullptr);
}

// A mount's files that count how many bytes are read of them.
class CountingStorage final : public Storage::IStorage {
public:
    std::map<std::string, std::string> files;
    uint64_t bytesRead = 0;

    Storage::IStorageFile* Open(const char* name) override
    {
        auto it = files.find(name);
        return it == files.end() ? nullptr : new File(it->second, &bytesRead);
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return true; }

private:
    class File final : public Storage::IStorageFile {
    public:
        File(const std::string& bytes, uint64_t* counter)
            : bytes(bytes)
            , counter(counter)
        {
        }
        int GetSize() override { return int(bytes.size()); }
        bool Read(void* buffer, int count) override
        {
            if (count < 0 || size_t(count) > bytes.size() - position)
                return false;
            std::memcpy(buffer, bytes.data() + position, size_t(count));
            position += size_t(count);
            *counter += uint64_t(count);
            return true;
        }
        int Tell() override { return int(position); }
        void Seek(int to) override { position = std::min(bytes.size(), size_t(std::max(to, 0))); }
        const void* GetData(int size) override
        {
            if (size < 0 || size_t(size) > bytes.size() - position)
                return nullptr;
            *counter += uint64_t(size);
            return bytes.data() + position;
        }
        void ReleaseData() override { }

    private:
        const std::string& bytes;
        uint64_t* counter;
        size_t position = 0;
    };
};

struct PictureFileCase {
    const char* name;
    bool inThePack; // or a file of a mount
    bool picture; // a one-texel picture padded to the file's size, or no picture at all
    int names; // names of the file, each naming the same bytes
    int maps; // maps naming each name
    int framesPerMap; // times each map names it
};

class PictureFiles : public TexMapTest, public testing::WithParamInterface<PictureFileCase> { };

// A picture is read whole, from the pack or from a mount, before the image in
// it is known: each look into it costs as many bytes as it has, so its bytes
// are charged to the scene before they are read. A file that makes no texture
// (no picture, or one the scene refuses) was read again by every map and frame
// naming it, and one picture once for each of its names: a pack of a few
// kilobytes naming a 255 MB file kept the loader reading for hours.
TEST_P(PictureFiles, AreReadWithinTheScenesBound)
{
    const PictureFileCase& c = GetParam();
    g_MapMipLevels = { 1, 1, 1, 1 };
    constexpr size_t kFile = size_t(1) << 20;
    std::string bytes = c.picture ? Tga(1, 1, { 0xFF336699u }) : std::string();
    bytes.resize(kFile, '\0');
    CountingStorage loose;
    std::vector<ScenePack::TextureImage> held(size_t(c.inThePack ? c.names : 0));
    ScenePackImages images;
    for (int n = 0; n < c.names; ++n) {
        const std::string name = "side" + std::to_string(n) + ".tga";
        if (c.inThePack) {
            held[size_t(n)].set_name(name);
            held[size_t(n)].set_data(bytes);
            images.Add(held[size_t(n)]);
        } else {
            loose.files[name] = bytes;
        }
    }
    images.Sort();
    GetMainStorage()->AddStorage(&loose, true);
    Scene scene(device);
    scene.SetTextureTexelBound(uint64_t(1) << 18); // two such files' bytes
    LogCapture capture;
    std::vector<std::unique_ptr<DiffuseMap>> maps;
    for (int n = 0; n < c.names; ++n)
        for (int m = 0; m < c.maps; ++m) {
            ScenePack::TextureMap message;
            message.set_typename_("Diffuse");
            message.set_texcoordchannel(0);
            for (int f = 0; f < c.framesPerMap; ++f)
                message.add_texture("side" + std::to_string(n) + ".tga");
            maps.push_back(std::make_unique<DiffuseMap>());
            maps.back()->LoadFromTextureMap(message, images, &scene, "");
        }
    GetMainStorage()->RemoveStorage(&loose);
    // The first two files fit; the rest are refused before they are read.
    const std::string text = capture.Text();
    size_t failedLoads = 0;
    for (size_t at = text.find("Error loading texture"); at != std::string::npos;
         at = text.find("Error loading texture", at + 1))
        ++failedLoads;
    EXPECT_EQ(loose.bytesRead, c.inThePack ? 0 : 2 * kFile);
    EXPECT_EQ(scene.GetTextureCount(), c.picture ? 2u : 0u);
    EXPECT_EQ(failedLoads, c.picture ? 0u : 2u);
    EXPECT_TRUE(capture.Contains("ERROR: texture side" + std::to_string(c.names > 1 ? 2 : 0)
        + ".tga of  (a file of 1048576 bytes) is not read: the scene's maps would read more than 2 MB of pictures\n"))
        << text.substr(0, 2000);
    EXPECT_EQ(maps.front()->GetCurrentTexture() != nullptr, c.picture);
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureFiles,
    testing::Values(PictureFileCase { "LooseNoPictureFramedByOneMap", false, false, 1, 1, 256 },
        PictureFileCase { "LooseNoPictureNamedByManyMaps", false, false, 1, 256, 1 },
        PictureFileCase { "LoosePictureUnderManyNames", false, true, 256, 1, 1 },
        PictureFileCase { "HeldNoPictureFramedByOneMap", true, false, 1, 1, 256 },
        PictureFileCase { "HeldPicturesOfManyNames", true, true, 256, 1, 1 }),
    [](const testing::TestParamInfo<PictureFileCase>& info) { return std::string(info.param.name); });

// A DDS picture of `format` (a FourCC-named floating-point one) with `levels`
// levels, each filled with zeros; a cube of six such faces when asked.
std::string FloatDds(
    uint32_t format, uint32_t texelBytes, uint32_t width, uint32_t height, uint32_t levels, bool cube = false)
{
    std::string bytes(128, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char(v >> (8 * i));
    };
    std::memcpy(bytes.data(), "DDS ", 4);
    put32(4, 124);
    put32(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000); // caps, height, width, pixel format, mip count
    put32(12, height);
    put32(16, width);
    put32(28, levels);
    put32(76, 32);
    put32(80, 0x4); // FourCC
    put32(84, format);
    put32(108, 0x1000 | 0x400000 | 0x8); // texture, mip map, complex
    if (cube)
        put32(112, 0x200 | 0xFC00); // a cube map of all six faces
    for (int face = 0; face < (cube ? 6 : 1); ++face)
        for (uint32_t l = 0; l < levels; ++l)
            bytes.append(size_t(std::max(1u, width >> l)) * std::max(1u, height >> l) * texelBytes, '\0');
    return bytes;
}

struct WidePictureCase {
    const char* name;
    uint32_t format, texelBytes, width, height, levels;
};

class WidePictures : public TexMapTest, public testing::WithParamInterface<WidePictureCase> { };

// Floating-point pictures take up to 16 bytes a texel and a strip's levels
// twice its first: the bytes of pictures that make textures are charged by
// the texels they declare, so a scene is held to its texel bound by them and
// not refused earlier by what its maps read.
TEST_P(WidePictures, FillTheTexelBoundBeforeTheBytesRefuseThem)
{
    const WidePictureCase& c = GetParam();
    g_MapMipLevels = { 1, 1, 1, 1 };
    const std::string bytes = FloatDds(c.format, c.texelBytes, c.width, c.height, c.levels);
    constexpr uint64_t kBound = uint64_t(1) << 14;
    const uint64_t fitting = kBound / (uint64_t(c.width) * c.height);
    ASSERT_GT(bytes.size() * fitting, kBound * 8); // more bytes than eight a texel of the bound
    std::vector<ScenePack::TextureImage> held(size_t(fitting + 1));
    ScenePackImages images;
    for (size_t n = 0; n < held.size(); ++n) {
        held[n].set_name("wide" + std::to_string(n) + ".dds");
        held[n].set_data(bytes);
        images.Add(held[n]);
    }
    images.Sort();
    Scene scene(device);
    scene.SetTextureTexelBound(kBound);
    LogCapture capture;
    std::vector<std::unique_ptr<DiffuseMap>> maps;
    for (size_t n = 0; n < held.size(); ++n) {
        ScenePack::TextureMap message;
        message.set_typename_("Diffuse");
        message.set_texcoordchannel(0);
        message.add_texture(held[n].name());
        maps.push_back(std::make_unique<DiffuseMap>());
        maps.back()->LoadFromTextureMap(message, images, &scene, "");
    }
    // Every picture the texels allow makes its texture; the next is refused by them.
    EXPECT_EQ(scene.GetTextureCount(), fitting) << capture.Text().substr(0, 2000);
    EXPECT_EQ(scene.GetTextureTexels(), kBound);
    EXPECT_NE(maps[size_t(fitting) - 1]->GetCurrentTexture(), nullptr);
    EXPECT_TRUE(capture.Contains("ERROR: texture wide" + std::to_string(fitting) + ".dds of  ("
        + std::to_string(c.width) + "x" + std::to_string(c.height) + ") is not loaded: the scene's textures"))
        << capture.Text().substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Cases, WidePictures,
    testing::Values(WidePictureCase { "HalfFloatsWithLevels", 113, 8, 32, 32, 6 },
        WidePictureCase { "FloatsOfOneLevel", 116, 16, 32, 32, 1 },
        WidePictureCase { "FloatsWithLevels", 116, 16, 32, 32, 6 },
        WidePictureCase { "FloatStripWithLevels", 116, 16, 64, 1, 7 }),
    [](const testing::TestParamInfo<WidePictureCase>& info) { return std::string(info.param.name); });

// Unless the application asks for more, every map kind loads one level.
TEST_F(TexMapTest, MapsLoadOneMipLevelUnlessAsked)
{
    const MapMipLevels saved = g_MapMipLevels;
    g_MapMipLevels = MapMipLevels();
    ScenePack::Scene pack;
    ScenePack::TextureImage image;
    image.set_name("eight.png");
    image.set_data(Tga(8, 8, std::vector<uint32_t>(64, 0xFF102030u)));
    Scene scene(device);
    for (const char* kind : { "Diffuse", "Alpha", "Light" }) {
        SCOPED_TRACE(kind);
        ScenePack::TextureMap message;
        message.set_typename_(kind);
        message.set_texcoordchannel(0);
        message.set_width(8);
        message.set_height(8);
        message.add_texture("eight.png");
        std::unique_ptr<Map> map;
        if (std::string(kind) == "Diffuse")
            map = std::make_unique<DiffuseMap>();
        else if (std::string(kind) == "Alpha")
            map = std::make_unique<AlphaMap>();
        else
            map = std::make_unique<LightMap>();
        map->LoadFromTextureMap(message, ScenePackImages { &image }, &scene, std::string(kind) + "_");
        auto* texture = static_cast<IDirect3DTexture9*>(map->GetCurrentTexture());
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetLevelCount(), 1u);
    }
    g_MapMipLevels = saved;
}

TEST_F(TexMapTest, SixFaceImagesMakeARegisteredCube)
{
    g_MapMipLevels = { 1, 1, 1, 1 };
    std::vector<ScenePack::TextureImage> faces(6);
    ScenePackImages images;
    ScenePack::TextureMap message;
    message.set_typename_("Environment");
    message.set_texcoordchannel(0);
    message.set_width(2);
    message.set_height(2);
    for (int i = 0; i < 6; ++i) {
        faces[size_t(i)].set_name("sky" + std::to_string(i) + ".bmp");
        faces[size_t(i)].set_data(Tga(2, 2, std::vector<uint32_t>(4, 0xFF000000u | uint32_t(i * 40))));
        images.Add(faces[size_t(i)]);
        message.add_texture(faces[size_t(i)].name());
    }
    images.Sort();
    Scene scene(device);
    EnvironmentMap first;
    first.LoadFromTextureMap(message, images, &scene, "");
    ASSERT_NE(first.GetCubeTexture(), nullptr);
    EXPECT_TRUE(first.IsCubeComplete());
    EXPECT_EQ(first.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
    EXPECT_EQ(Map::FindRegisteredCube("sky0.bmp"), first.GetCubeTexture());
    EnvironmentMap second;
    second.LoadFromTextureMap(message, images, &scene, "");
    EXPECT_EQ(second.GetCubeTexture(), first.GetCubeTexture());
}

struct SharedCubeCase {
    const char* name;
    int pictures; // 0: one DDS file holding the cube
};

class SharedCubes : public TexMapTest, public testing::WithParamInterface<SharedCubeCase> { };

// Environment maps naming the same pictures take one cube: a cube read from a
// DDS file is registered under the map's name, as a cube of six pictures is,
// and one of fewer pictures is kept for the maps naming the same ones. Made
// again for each, one 128x128 cube (393 KB once in the pack) shared by the
// environment maps of 4,096 materials made 1,365 cubes, 5.8 s and 740 MB,
// and two such pictures 1,171 cubes, 2.0 s and 480 MB, until the scene's
// texels ran out for every other picture.
TEST_P(SharedCubes, AreMadeOnceForAllMapsNamingThem)
{
    const SharedCubeCase& c = GetParam();
    g_MapMipLevels = { 1, 1, 1, 1 };
    constexpr uint32_t kSide = 16;
    std::vector<ScenePack::TextureImage> pictures(size_t(std::max(c.pictures, 1)));
    ScenePackImages images;
    ScenePack::TextureMap message;
    message.set_typename_("Environment");
    message.set_texcoordchannel(0);
    for (size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].set_name(c.pictures == 0 ? "sky.dds" : "sky" + std::to_string(i) + ".tga");
        pictures[i].set_data(c.pictures == 0 ? FloatDds(113, 8, kSide, kSide, 1, true)
                                             : Tga(kSide, kSide, std::vector<uint32_t>(kSide * kSide, 0xFF203040u)));
        images.Add(pictures[i]);
        message.add_texture(pictures[i].name());
    }
    images.Sort();
    Scene scene(device);
    std::vector<std::unique_ptr<EnvironmentMap>> maps;
    for (int i = 0; i < 64; ++i) {
        maps.push_back(std::make_unique<EnvironmentMap>());
        maps.back()->LoadFromTextureMap(message, images, &scene, "");
    }
    IDirect3DCubeTexture9* cube = maps.front()->GetCubeTexture();
    ASSERT_NE(cube, nullptr);
    size_t sharing = 0;
    for (const auto& map : maps)
        sharing += map->GetCubeTexture() == cube
            && map->GetTexCoordIndex() == DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    EXPECT_EQ(sharing, maps.size());
    // The cube and the pictures read for it are charged once.
    EXPECT_EQ(scene.GetTextureTexels(), uint64_t(6 + c.pictures) * kSide * kSide);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedCubes,
    testing::Values(
        SharedCubeCase { "DdsCube", 0 }, SharedCubeCase { "TwoPictures", 2 }, SharedCubeCase { "FivePictures", 5 }),
    [](const testing::TestParamInfo<SharedCubeCase>& info) { return std::string(info.param.name); });

struct FramedCubeCase {
    const char* name;
    std::vector<const char*> cubes; // the DDS cubes the frames after the first name in turn
    int rounds;
};

class FramedCubes : public TexMapTest, public testing::WithParamInterface<FramedCubeCase> { };

// A map's later frames naming a DDS cube its earlier frames read take the
// cube made then: read again for each frame, 2,000 frames naming one 128x128
// cube of half floats (786 KB once in the pack) took 5 s and the scene's texels.
TEST_P(FramedCubes, AreReadOncePerMap)
{
    const FramedCubeCase& c = GetParam();
    g_MapMipLevels = { 1, 1, 1, 1 };
    constexpr uint32_t kSide = 16;
    ScenePack::TextureImage first;
    first.set_name("first.tga");
    first.set_data(Tga(2, 2, std::vector<uint32_t>(4, 0xFF203040u)));
    ScenePackImages images;
    images.Add(first);
    std::vector<ScenePack::TextureImage> cubes(c.cubes.size());
    for (size_t k = 0; k < cubes.size(); ++k) {
        cubes[k].set_name(c.cubes[k]);
        cubes[k].set_data(FloatDds(113, 8, kSide, kSide, 1, true));
        images.Add(cubes[k]);
    }
    images.Sort();
    ScenePack::TextureMap message;
    message.set_typename_("Environment");
    message.set_texcoordchannel(0);
    message.add_texture(first.name());
    for (int r = 0; r < c.rounds; ++r)
        for (const char* cube : c.cubes)
            message.add_texture(cube);
    Scene scene(device);
    EnvironmentMap map;
    map.LoadFromTextureMap(message, images, &scene, "");
    // The first picture and each cube are charged once.
    EXPECT_EQ(scene.GetTextureTexels(), 4 + cubes.size() * 6 * kSide * kSide);
    // The map shows the cube its last frame names, as it always did, and
    // every cube is there for the maps naming it first.
    ASSERT_NE(map.GetCubeTexture(), nullptr);
    EXPECT_EQ(map.GetCubeTexture(), Map::FindRegisteredCube(c.cubes.back()));
    EXPECT_EQ(map.GetCubeTexture(), Map::FindRegisteredCube(first.name()));
    EXPECT_EQ(map.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
    for (const char* name : c.cubes) {
        EnvironmentMap taking;
        ScenePack::TextureMap own;
        own.set_typename_("Environment");
        own.set_texcoordchannel(0);
        own.add_texture(name);
        taking.LoadFromTextureMap(own, images, &scene, "");
        EXPECT_EQ(taking.GetCubeTexture(), Map::FindRegisteredCube(name)) << name;
    }
    EXPECT_EQ(scene.GetTextureTexels(), 4 + cubes.size() * 6 * kSide * kSide);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramedCubes,
    testing::Values(FramedCubeCase { "OneCubeFramedAgain", { "sky.dds" }, 64 },
        FramedCubeCase { "TwoCubesInTurn", { "sky.dds", "SEA.DDS" }, 32 }),
    [](const testing::TestParamInfo<FramedCubeCase>& info) { return std::string(info.param.name); });

// The registry's references go with the device's effect resources.
TEST_F(TexMapTest, TheCubeRegistryIsReleasedWithTheEffectManager)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    Map::RegisterCube("shared.dds", cube);
    EXPECT_EQ(cube->AddRef(), 3u);
    cube->Release();
    EffectManager::GetInstance(GetMainStorage());
    EffectManager::DestroyInstance();
    EXPECT_EQ(Map::FindRegisteredCube("shared.dds"), nullptr);
    EXPECT_EQ(cube->Release(), 0u);
}

// Environment maps whose cube cannot be made whole: a face that does not
// load is reported, faces without an image are black, never undefined.
struct CubeFailureCase {
    const char* name;
    int width; // the message's face size
    int faces; // images named
    int spoiledFace; // -1: none
    const char* message;
    bool cube;
    bool complete;
};

class CubeFailure : public TexMapTest, public testing::WithParamInterface<CubeFailureCase> { };

TEST_P(CubeFailure, LeavesADefinedMap)
{
    const CubeFailureCase& c = GetParam();
    g_MapMipLevels = { 1, 1, 1, 1 };
    std::vector<ScenePack::TextureImage> faces(size_t(c.faces));
    ScenePackImages images;
    ScenePack::TextureMap message;
    message.set_typename_("Environment");
    message.set_texcoordchannel(0);
    message.set_width(c.width);
    message.set_height(c.width);
    for (int i = 0; i < c.faces; ++i) {
        auto& face = faces[size_t(i)];
        face.set_name(std::string(c.name) + std::to_string(i) + ".bmp");
        face.set_data(i == c.spoiledFace ? std::string("not an image")
                                         : Tga(2, 2, std::vector<uint32_t>(4, 0xFF203040u + uint32_t(i))));
        images.Add(face);
        message.add_texture(face.name());
    }
    images.Sort();
    Scene scene(device);
    LogCapture logged;
    EnvironmentMap map;
    map.LoadFromTextureMap(message, images, &scene, "");
    if (c.message) {
        EXPECT_TRUE(logged.Contains(c.message)) << logged.Text();
    }
    EXPECT_EQ(map.GetCubeTexture() != nullptr, c.cube);
    EXPECT_EQ(map.IsCubeComplete(), c.complete);
    EXPECT_EQ(Map::FindRegisteredCube(faces[0].name()) != nullptr, c.cube && c.complete);
    ASSERT_TRUE(c.cube);
    // Faces no image filled are black.
    for (int face = c.faces; face < 6; ++face) {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(map.GetCubeTexture()->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface), D3D_OK);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(*static_cast<const DWORD*>(locked.pBits) & 0xFFFFFF, 0u) << face;
        surface->UnlockRect();
        surface->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CubeFailure,
    testing::Values(CubeFailureCase { "ThreeFaces", 2, 3, -1, nullptr, true, false },
        CubeFailureCase { "SpoiledFace", 2, 6, 4, "Error: ", true, true }),
    [](const testing::TestParamInfo<CubeFailureCase>& info) { return std::string(info.param.name); });

} // namespace

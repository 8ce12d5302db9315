// The baked landscape and sky packs: they load through the engine's scene
// loader without an error line, and hold every name the show looks up, of the
// kind and with the placement its rules ask for.
#include "Landscape.h"
#include "Textures.h"
#include "asset_files.h"

#include "Scene/ScenePackIO.h"
#include "SceneTestSupport.h"
#include "d3dx9/image.h"

#include <Engine/Camera.h>
#include <Engine/Light.h>
#include <Engine/Mesh.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>
#include <Engine/TexMap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

using content_test::ContentPath;
using content_test::ReadBytes;

std::string PackBytes(const std::string& name)
{
    const content_test::Bytes bytes = ReadBytes(ContentPath(name));
    return std::string(bytes.begin(), bytes.end());
}

// The top level of a DDS file as D3DX's reader reads it, or a JPEG, decoded
// to RGBA.
content_test::Picture DecodePicture(const std::string& data)
{
    if (data.compare(0, 4, "DDS ") != 0)
        return content_test::DecodeJpeg(content_test::Bytes(data.begin(), data.end()));
    namespace dx = platform::d3dx9;
    dx::Image image;
    std::string why;
    if (dx::ReadDds(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &image, &why) != S_OK)
        throw std::runtime_error("not a DDS file D3DX reads: " + why);
    content_test::Picture picture;
    picture.width = int(image.width);
    picture.height = int(image.height);
    std::vector<std::uint8_t> argb(size_t(image.width) * image.height * 4);
    if (image.format == dx::fmt::A8R8G8B8)
        std::memcpy(argb.data(), image.Level(0, 0), argb.size());
    else
        dx::DecompressLevel(image.Level(0, 0), image.format, image.width, image.height, argb.data(), image.width * 4);
    picture.rgba.resize(argb.size());
    for (size_t i = 0; i < argb.size(); i += 4) {
        picture.rgba[i] = argb[i + 2];
        picture.rgba[i + 1] = argb[i + 1];
        picture.rgba[i + 2] = argb[i];
        picture.rgba[i + 3] = argb[i + 3];
    }
    return picture;
}

bool HasErrorLine(const std::string& log)
{
    for (const char* word : { "ERROR", "Error", "FAILED", "WARNING" })
        if (log.find(word) != std::string::npos)
            return true;
    return false;
}

D3DXVECTOR3 WorldPosition(Object* object)
{
    const D3DXMATRIX& m = object->GetWorldMatrix();
    return { m._41, m._42, m._43 };
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// The baked landscape as the parsed message: fast checks of names, kinds and
// placement. Every object hangs under the root, so its first key frame is its
// world matrix.
class LandscapeMessage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string bytes = PackBytes(content::landscape::kLandscapePack);
        pack = new ScenePack::Scene;
        ASSERT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), pack));
    }
    static void TearDownTestSuite()
    {
        delete pack;
        pack = nullptr;
    }
    // The object of that name of any kind: its kind (OBJECT_TYPE_...) and its
    // properties; kind -1 when there is none.
    static int Find(const std::string& name, const ScenePack::ObjectProperties** properties)
    {
        for (const auto& g : pack->geomobject())
            if (g.object().name() == name)
                return *properties = &g.object(), OBJECT_TYPE_GEOMETRY;
        for (const auto& l : pack->light())
            if (l.object().name() == name)
                return *properties = &l.object(), OBJECT_TYPE_LIGHT;
        for (const auto& c : pack->camera())
            if (c.object().name() == name)
                return *properties = &c.object(), OBJECT_TYPE_CAMERA;
        return -1;
    }
    static D3DXVECTOR3 Position(const std::string& name)
    {
        const ScenePack::ObjectProperties* p = nullptr;
        if (Find(name, &p) < 0)
            return { NAN, NAN, NAN };
        const ScenePack::Matrix& m = p->matrixframe(0).matrix();
        return { m.values(12), m.values(13), m.values(14) };
    }
    static const ScenePack::GeomObject* Geometry(const std::string& name)
    {
        for (const auto& g : pack->geomobject())
            if (g.object().name() == name)
                return &g;
        return nullptr;
    }

    static ScenePack::Scene* pack;
};

ScenePack::Scene* LandscapeMessage::pack = nullptr;

// Names the show looks up, with the kind it asks for (-1: any kind).
struct LookedUp {
    const char* name;
    int kind;
};

class LandscapeName : public LandscapeMessage, public ::testing::WithParamInterface<LookedUp> { };

TEST_P(LandscapeName, ExistsWithItsKindUnderTheRoot)
{
    const ScenePack::ObjectProperties* properties = nullptr;
    const int kind = Find(GetParam().name, &properties);
    ASSERT_GE(kind, 0) << GetParam().name << " is missing";
    if (GetParam().kind >= 0) {
        EXPECT_EQ(kind, GetParam().kind);
    }
    EXPECT_TRUE(properties->parentname().empty()) << "placed in world coordinates";
    EXPECT_EQ(properties->matrixframe_size(), 1) << "a rest pose only";
}

INSTANTIATE_TEST_SUITE_P(Show, LandscapeName,
    ::testing::Values(LookedUp { "River01", OBJECT_TYPE_GEOMETRY }, LookedUp { "River02", OBJECT_TYPE_GEOMETRY },
        LookedUp { "Omni01", OBJECT_TYPE_LIGHT }, LookedUp { "Camera01", OBJECT_TYPE_CAMERA },
        LookedUp { "Dummy_meter01", -1 }, LookedUp { "Dummy_meter02", -1 }, LookedUp { "Church_06", -1 },
        LookedUp { "Church_005", -1 }, LookedUp { "Church_003", -1 }, LookedUp { "Bridge_001", -1 },
        LookedUp { "Bridge_002", -1 }, LookedUp { "Village_03_01", -1 }, LookedUp { "Village_01_08", -1 },
        LookedUp { "Village_02_02", -1 }, LookedUp { "Village_03_03", -1 }, LookedUp { "Village_02_03", -1 },
        LookedUp { "Village_01_02", -1 }),
    [](const ::testing::TestParamInfo<LookedUp>& info) { return std::string(info.param.name); });

TEST_F(LandscapeMessage, MetreMarkersAreOneMetreApart)
{
    EXPECT_FLOAT_EQ(Distance(Position("Dummy_meter01"), Position("Dummy_meter02")), 1.0f);
}

TEST_F(LandscapeMessage, LandmarksKeepTheirSpacingInsideTheFlightArea)
{
    // Waypoints are drawn among landmarks more than 4 x the turn radius (800)
    // from the previous one, from either list: every landmark needs, in each
    // list, another one farther than that.
    const float spacing = 4 * 800.0f;
    const std::vector<std::string>& main = content::landscape::MainLandmarks();
    const std::vector<std::string>& secondary = content::landscape::SecondaryLandmarks();
    EXPECT_EQ(main, (std::vector<std::string> { "Church_06", "Church_005", "Church_003" }));
    EXPECT_EQ(secondary,
        (std::vector<std::string> { "Bridge_001", "Bridge_002", "Village_03_01", "Village_01_08", "Village_02_02",
            "Village_03_03", "Village_02_03", "Village_01_02" }));
    std::vector<std::string> every = main;
    every.insert(every.end(), secondary.begin(), secondary.end());
    for (const std::string& name : every) {
        const D3DXVECTOR3 p = Position(name);
        // The flight area: 8000 x 8000 around (1000, 0).
        EXPECT_LE(std::fabs(p.x - 1000.0f), 4000.0f) << name;
        EXPECT_LE(std::fabs(p.y), 4000.0f) << name;
        for (const std::vector<std::string>* list : { &main, &secondary }) {
            bool far = false;
            for (const std::string& other : *list)
                if (other != name && Distance(p, Position(other)) > spacing)
                    far = true;
            EXPECT_TRUE(far) << name << " has no landmark of the " << (list == &main ? "main" : "secondary")
                             << " list farther than " << spacing;
        }
    }
}

TEST_F(LandscapeMessage, RiverColourLiesUnderTheWaterSurface)
{
    const ScenePack::GeomObject* colour = Geometry("River01");
    const ScenePack::GeomObject* water = Geometry("River02");
    ASSERT_TRUE(colour && water);
    ASSERT_EQ(water->meshframe_size(), 1);
    ASSERT_EQ(water->meshframe(0).mesh_size(), 1) << "a second mesh is ignored with a warning";
    ASSERT_GE(colour->meshframe_size(), 1);
    const ScenePack::Mesh& a = colour->meshframe(0).mesh(0);
    const ScenePack::Mesh& b = water->meshframe(0).mesh(0);
    ASSERT_EQ(a.numvertices(), b.numvertices());
    ASSERT_EQ(a.vertexformat(), b.vertexformat());
    const size_t stride = a.vertices().size() / size_t(a.numvertices());
    // Drawn together when the water effect is off: River01 a metre below.
    const D3DXVECTOR3 ta = Position("River01"), tb = Position("River02");
    float closest = 1e9f;
    for (int i = 0; i < a.numvertices(); ++i) {
        float za, zb;
        std::memcpy(&za, a.vertices().data() + size_t(i) * stride + 8, 4);
        std::memcpy(&zb, b.vertices().data() + size_t(i) * stride + 8, 4);
        closest = std::min(closest, (zb + tb.z) - (za + ta.z));
    }
    EXPECT_GE(closest, 0.5f);
}

TEST_F(LandscapeMessage, NamesFollowTheConventions)
{
    size_t billboards = 0;
    std::set<std::string> names;
    auto check = [&](const std::string& name) {
        EXPECT_TRUE(names.insert(name).second) << name << " is repeated";
        EXPECT_EQ(name.find("Occluder"), std::string::npos) << name << " would become an invisible occluder";
        if (name.rfind("bb_", 0) == 0)
            ++billboards;
        if (name.rfind("bb2_", 0) == 0 || name.rfind("bb3", 0) == 0)
            ADD_FAILURE() << name << ": trees turn about their vertical axis only";
    };
    for (const auto& g : pack->geomobject())
        check(g.object().name());
    for (const auto& l : pack->light())
        check(l.object().name());
    for (const auto& c : pack->camera())
        check(c.object().name());
    EXPECT_GE(billboards, 50u) << "trees as billboards";
}

// The baked landscape loaded into a scene on the recording device (slow:
// every texture is decoded, so few tests do it).
class LandscapePack : public scene_test::SceneTest {
protected:
    void SetUp() override
    {
        scene_test::SceneTest::SetUp();
        storage.files[content::landscape::kLandscapePack] = PackBytes(content::landscape::kLandscapePack);
        scene = std::make_unique<Scene>(device);
        scene_test::LogCapture capture;
        scene->Load(content::landscape::kLandscapePack, nullptr);
        loadLog = capture.Text();
    }
    void TearDown() override
    {
        scene.reset();
        scene_test::SceneTest::TearDown();
    }

    std::unique_ptr<Scene> scene;
    std::string loadLog;
};

TEST_F(LandscapePack, LoadsWithoutAnErrorLineAndKeepsEveryObject)
{
    EXPECT_FALSE(HasErrorLine(loadLog)) << loadLog;
    ScenePack::Scene pack;
    const std::string bytes = PackBytes(content::landscape::kLandscapePack);
    ASSERT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), &pack));
    EXPECT_EQ(scene->GetObjects().size(), size_t(pack.geomobject_size() + pack.light_size() + pack.camera_size()));
    EXPECT_EQ(scene->GetTextureCount(), size_t(pack.textureimage_size()));

    // What the water set-up reads.
    GeomObject* colour = scene->FindGeomObject("River01");
    GeomObject* water = scene->FindGeomObject("River02");
    ASSERT_TRUE(colour && water);
    ASSERT_EQ(water->GetMeshCount(), 1u);
    Material* colourMaterial = colour->GetMesh(0)->GetMaterial();
    ASSERT_TRUE(colourMaterial->IsMapUsed(MAP_DIFFUSE));
    EXPECT_GE(colourMaterial->GetMap(MAP_DIFFUSE)->GetFrameCount(), 1u);
    EXPECT_TRUE(water->GetMesh(0)->GetMaterial()->IsMapUsed(MAP_DIFFUSE));

    // The light high above, the camera over the fields looking down.
    Light* sun = scene->FindLight("Omni01");
    ASSERT_NE(sun, nullptr);
    EXPECT_GT(WorldPosition(sun).z, 10000.0f);
    Camera* camera = scene->FindCamera("Camera01");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(scene->GetCamera(), camera) << "the landscape's first camera";
    EXPECT_GT(WorldPosition(camera).z, 150.0f);
    EXPECT_LT(WorldPosition(camera).z, 1000.0f);
    EXPECT_LT(camera->GetViewDirection().z, 0.0f) << "looking down at the ground";
}

TEST_F(LandscapePack, GeometryIsStaticForTheOctreeAndReachesTheHorizon)
{
    COctreeManager octree(scene.get());
    octree.CollectStaticObjects();
    size_t meshObjects = 0, billboards = 0;
    D3DXVECTOR3 lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (const auto& [name, object] : scene->GetObjects()) {
        auto* g = dynamic_cast<GeomObject*>(object);
        if (!g || g->GetMeshCount() == 0)
            continue;
        ++meshObjects;
        if (object->IsBillboard()) {
            ++billboards;
            EXPECT_TRUE(object->IsBillboardAroundZ()) << name;
        }
        for (size_t i = 0; i < g->GetMeshCount(); ++i) {
            const D3DXVECTOR3 a = g->GetMesh(i)->GetBoundingBoxMin(g->GetWorldMatrix());
            const D3DXVECTOR3 b = g->GetMesh(i)->GetBoundingBoxMax(g->GetWorldMatrix());
            lo = { std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z) };
            hi = { std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z) };
        }
    }
    EXPECT_GE(billboards, 50u);
    // Every mesh object but the billboards is culled by the octree.
    EXPECT_EQ(octree.GetStaticObjects().size(), meshObjects - billboards);
    // Ground to the far plane (50 000) around the flight area's centre.
    EXPECT_LE(lo.x, 1000.0f - 50000.0f);
    EXPECT_GE(hi.x, 1000.0f + 50000.0f);
    EXPECT_LE(lo.y, -50000.0f);
    EXPECT_GE(hi.y, 50000.0f);
    // Gentle country: nothing reaches the lowest flight levels.
    EXPECT_LT(hi.z, 200.0f);
}

// Every material of the packs uses one of the map sets the basic effects
// cover, gives both sizes on every map, and names a texture the pack embeds.
TEST(LandscapeMaterials, UseTheBasicMapSetsAndEmbedTheirTextures)
{
    for (const std::string& name :
        { std::string(content::landscape::kLandscapePack), content::landscape::SkyboxPackName(512),
            content::landscape::SkyboxPackName(1024), content::landscape::SkyboxPackName(2048) }) {
        SCOPED_TRACE(name);
        ScenePack::Scene pack;
        const std::string bytes = PackBytes(name);
        ASSERT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), &pack));
        std::map<std::string, std::string> images;
        for (const auto& image : pack.textureimage())
            images[image.name()] = image.data();
        for (const auto& material : pack.material()) {
            ASSERT_EQ(material.texturemap_size(), 1) << material.name();
            const auto& map = material.texturemap(0);
            EXPECT_TRUE(map.typename_() == "Diffuse" || map.typename_() == "DiffuseAlpha") << material.name();
            EXPECT_GT(map.width(), 0) << material.name();
            EXPECT_EQ(map.width(), map.height()) << material.name();
            ASSERT_EQ(map.texture_size(), 1) << material.name();
            EXPECT_TRUE(images.count(map.texture(0))) << material.name() << " names " << map.texture(0);
            // Alpha from the file itself: a format that carries it (DXT5).
            if (map.typename_() == "DiffuseAlpha") {
                ASSERT_TRUE(images.count(map.texture(0))) << material.name();
                const std::string& data = images[map.texture(0)];
                ASSERT_GE(data.size(), 128u) << map.texture(0);
                EXPECT_EQ(data.substr(84, 4), "DXT5") << map.texture(0);
            }
        }
    }
}

// The skies: one object "Skybox01" far larger than the flight area, with a
// texture of the pack's size.
class SkyboxPack : public scene_test::SceneTest, public ::testing::WithParamInterface<int> { };

TEST_P(SkyboxPack, HoldsSkybox01AtItsSize)
{
    const std::string name = content::landscape::SkyboxPackName(GetParam());
    storage.files[name] = PackBytes(name);
    Scene sky(device);
    scene_test::LogCapture capture;
    sky.Load(name, nullptr);
    EXPECT_FALSE(HasErrorLine(capture.Text())) << capture.Text();
    GeomObject* box = sky.FindGeomObject("Skybox01");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetMeshCount(), 1u);
    const D3DXVECTOR3 lo = box->GetMesh(0)->GetBoundingBoxMin(box->GetWorldMatrix());
    const D3DXVECTOR3 hi = box->GetMesh(0)->GetBoundingBoxMax(box->GetWorldMatrix());
    EXPECT_GE(hi.x - lo.x, 60000.0f);
    EXPECT_GE(hi.z, 30000.0f);
    EXPECT_LT(lo.z, 0.0f) << "reaches below the horizon";

    ScenePack::Scene pack;
    ASSERT_TRUE(ParseScenePack(storage.files[name].data(), int(storage.files[name].size()), &pack));
    ASSERT_EQ(pack.textureimage_size(), 1);
    const std::string& data = pack.textureimage(0).data();
    const content_test::Picture picture = DecodePicture(data);
    EXPECT_EQ(picture.width, GetParam());
    EXPECT_EQ(picture.height, GetParam());
}

// The fog controller's colours as the tuning file sets them: eight points
// every 45 degrees of heading from the start angle, and the band above the
// horizon.
struct FogColours {
    double start = 0;
    double points[8][3] = {};
    double high[3] = {};

    static FogColours FromTuningFile()
    {
        std::map<std::string, double> values;
        const content_test::Bytes text = ReadBytes(content_test::SourcePath("ControlFile.txt"));
        std::istringstream in(std::string(text.begin(), text.end()));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string path;
            double value = 0;
            if (words >> path >> value)
                values[path] = value;
        }
        FogColours f;
        const std::string p = "Fog.Controller.";
        f.start = values.at(p + "StartAngle");
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c)
                f.points[i][c] = values.at(p + "Points." + std::to_string(i * 45) + "." + "RGB"[c]);
        for (int c = 0; c < 3; ++c)
            f.high[c] = values.at(p + "HorizHiAngle.Color." + "RGB"[c]);
        return f;
    }

    // The colour on the horizon at a heading in degrees: along the arc from
    // the point before it to the point after it.
    double At(double heading, int channel) const
    {
        const double along = std::fmod(std::fmod(heading - start, 360.0) + 360.0, 360.0) / 45.0;
        const int k = std::min(7, int(along));
        const double t = along - k;
        return (1 - t) * points[k][channel] + t * points[(k + 1) % 8][channel];
    }
};

// The horizon all round carries the fog colour of its heading, and so does
// everything below it (where the landscape ends, the fogged ground meets the
// same colour); above it the haze turns into a blue sky without a step.
TEST_P(SkyboxPack, HorizonCarriesTheFogColourOfEveryHeading)
{
    const FogColours fog = FogColours::FromTuningFile();
    const std::string name = content::landscape::SkyboxPackName(GetParam());
    const std::string bytes = PackBytes(name);
    ScenePack::Scene pack;
    ASSERT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), &pack));
    ASSERT_EQ(pack.textureimage_size(), 1);
    const std::string& data = pack.textureimage(0).data();
    const content_test::Picture sky = DecodePicture(data);
    const int size = sky.width;
    ASSERT_EQ(sky.height, size);
    // Rows run from the zenith (v 0) to kSkyLowest below the horizon (v 1).
    const double pi = 3.14159265358979;
    const double span = pi / 2 - content::landscape::kSkyLowest;
    auto rowAt = [&](double elevation) { return int((pi / 2 - elevation) / span * size); };
    const int horizon = rowAt(0);
    const int rows[] = { horizon + 1, horizon + (size - horizon) / 2, size - 1 };
    int wrong = 0;
    for (int heading = 0; heading < 360; heading += 5) {
        // u follows the azimuth from +X toward +Y; the heading runs toward -Y.
        const int x = (size - int(std::lround(heading / 360.0 * size)) % size) % size;
        for (int y : rows)
            for (int c = 0; c < 3; ++c) {
                const double want = fog.At(heading, c) * 255;
                if (std::fabs(sky.At(x, y)[c] - want) > 6) {
                    if (++wrong < 10)
                        ADD_FAILURE() << "heading " << heading << ", row " << y << ", channel " << c << ": "
                                      << int(sky.At(x, y)[c]) << " instead of " << want;
                }
            }
        // No step at the horizon: the row above it is the haze too.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(sky.At(x, horizon - 1)[c], fog.At(heading, c) * 255, 10)
                << "heading " << heading << ", channel " << c;
    }
    EXPECT_EQ(wrong, 0);
    // Blue higher up: at 60 degrees blue clearly leads red, clouds and all.
    double red = 0, blue = 0;
    for (int x = 0; x < size; ++x) {
        red += sky.At(x, rowAt(60 * pi / 180))[0];
        blue += sky.At(x, rowAt(60 * pi / 180))[2];
    }
    EXPECT_GT(blue / size, red / size + 30);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SkyboxPack, ::testing::Values(512, 1024, 2048),
    [](const ::testing::TestParamInfo<int>& info) { return "Sky" + std::to_string(info.param); });

TEST(LandscapeBudget, TexturesAndBytesStayWithinTheBudget)
{
    ScenePack::Scene pack;
    const std::string bytes = PackBytes(content::landscape::kLandscapePack);
    ASSERT_TRUE(ParseScenePack(bytes.data(), int(bytes.size()), &pack));
    for (const auto& image : pack.textureimage()) {
        const std::string& data = image.data();
        const std::string extension = image.name().size() > 4 ? image.name().substr(image.name().size() - 4) : "";
        int width = 0, height = 0;
        if (extension == ".jpg") {
            const content_test::Picture p = content_test::DecodeJpeg(content_test::Bytes(data.begin(), data.end()));
            width = p.width;
            height = p.height;
        } else if (extension == ".dds") {
            const content_test::Bytes header(data.begin(), data.begin() + std::min<size_t>(data.size(), 128));
            height = int(content_test::U32(header, 12));
            width = int(content_test::U32(header, 16));
        } else
            continue;
        EXPECT_EQ(width, height) << image.name();
        EXPECT_LE(width, 1024) << image.name();
        EXPECT_EQ(width & (width - 1), 0) << image.name() << " is not a power of two";
    }
    // All baked content together stays under 40 MB.
    std::uintmax_t total = 0;
    std::stringstream list(CONTENT_OUTPUTS);
    for (std::string name; std::getline(list, name, ',');)
        total += std::filesystem::file_size(ContentPath(name));
    EXPECT_LT(total, 40u * 1024u * 1024u);
}

} // namespace

// The airplanes and airship packs: every name, order and rule the show looks
// up, checked on the packs the generator builds and on the scenes the engine
// loads from them.
#include "aircraft.h"
#include "asset_files.h"
#include "aircraft_mesh.h"
#include "aircraft_support.h"

#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/SkeletalAnimation.h>
#include <Engine/TexMap.h>
#include <Engine/Timer.h>
#include <Engine/TuningControl.h>
#include <Engine/UnitController.h>
#include <Engine/UnitManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

namespace {

namespace ac = content::aircraft;
namespace kit = content::pack;
using kit::Float3;
using kit::Matrix;

// The packs as the generator baked them (read once per test program).
struct BakedPacks {
    // The serialized bytes are kept beside the parsed messages because the two serve different
    // tests: the byte comparison needs the file exactly as it was written, the rule checks need
    // the fields.
    std::string flightBytes, airshipBytes;
    ScenePack::Scene flight, airship;
    // Each pair holds the file name, such as an object name followed by ".shv", and the file's
    // content. The order counts, since the whole vector is compared with the one a fresh build
    // returns.
    std::vector<std::pair<std::string, kit::Bytes>> shadowCaches; // every caster's, in scene order
};

// Reads the file in binary mode, so that no newline translation changes a byte. A missing file is
// reported through a non-fatal EXPECT, because GoogleTest's ASSERT macros cannot be used in a
// function that returns a value; the caller then goes on with an empty string.
std::string ReadBaked(const std::string& name)
{
    std::ifstream in(std::string(CONTENT_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name << " was not baked";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lambda runs once, on the first call, and later calls return the same object. Any read or
// parse failure is therefore reported under whichever test asks first. The result lives until the
// program ends, which lets indexes and tests keep pointers into it.
const BakedPacks& Baked()
{
    static const BakedPacks baked = [] {
        BakedPacks b;
        b.flightBytes = ReadBaked(ac::kFlightPackName);
        b.airshipBytes = ReadBaked(ac::kAirshipPackName);
        EXPECT_TRUE(b.flight.ParseFromString(b.flightBytes));
        EXPECT_TRUE(b.airship.ParseFromString(b.airshipBytes));
        // regex_match must cover the entire name, hence the ".*" on both sides. The match is
        // case-sensitive, so "SC1" by itself does not make a name a caster, while "_cs01" does.
        const std::regex caster(".*cs.*");
        for (const auto& g : b.flight.geomobject())
            if (std::regex_match(g.object().name(), caster)) {
                const std::string file = ReadBaked(g.object().name() + ".shv");
                b.shadowCaches.push_back({ g.object().name() + ".shv", kit::Bytes(file.begin(), file.end()) });
            }
        return b;
    }();
    return baked;
}

// A view of a pack message by name.
struct PackIndex {
    // The three pointer maps refer into the scene given to the constructor and copy nothing, so
    // that scene must outlive the index and stay unchanged.
    std::map<std::string, const ScenePack::GeomObject*> geom;
    std::map<std::string, const ScenePack::Camera*> cameras;
    // Holds an entry for each geometry object and camera, with an empty string for those at the
    // root. It therefore doubles as the list of names that exist.
    std::map<std::string, std::string> parent;
    std::map<std::string, const ScenePack::Material*> materials;

    // Geometry objects and cameras share the parent map. If a name is repeated, the later entry
    // replaces the earlier one, so the index by itself does not reveal duplicates.
    explicit PackIndex(const ScenePack::Scene& scene)
    {
        for (const auto& g : scene.geomobject()) {
            geom[g.object().name()] = &g;
            parent[g.object().name()] = g.object().parentname();
        }
        for (const auto& c : scene.camera()) {
            cameras[c.object().name()] = &c;
            parent[c.object().name()] = c.object().parentname();
        }
        for (const auto& m : scene.material())
            materials[m.name()] = &m;
    }
    // Answers for geometry objects and cameras only; materials have no parent entry and are not
    // found here.
    bool Has(const std::string& name) const { return parent.count(name) > 0; }
    // Climbs from the object towards the root, using the by-value name as its cursor. An object is
    // not below itself, and an unknown name gives false. The climb ends when a parent is not a
    // key, as with the root's empty string, so the hierarchy must have no cycles.
    bool IsBelow(std::string name, const std::string& ancestor) const
    {
        while (parent.count(name)) {
            name = parent.at(name);
            if (name == ancestor)
                return true;
        }
        return false;
    }
    // Takes the first matrix key, so for an animated object this is its pose at the start. A name
    // that is neither geometry nor camera makes map::at throw, which fails the test that asked.
    Matrix Local(const std::string& name) const
    {
        const ScenePack::ObjectProperties& o = geom.count(name) ? geom.at(name)->object() : cameras.at(name)->object();
        Matrix m;
        for (int k = 0; k < 16; ++k)
            m.m[k] = o.matrixframe(0).matrix().values(k);
        return m;
    }
    // Multiplies from the object up to the root with the parent on the right, the order for row
    // vectors. For an engine under a body dummy the result is Local(engine) * Local(body).
    // Swapping the factors would apply the parent's transform first.
    Matrix World(const std::string& name) const
    {
        Matrix world = Local(name);
        for (std::string at = parent.at(name); !at.empty() && Has(at); at = parent.at(at))
            world = world * Local(at);
        return world;
    }
    // Adds the object's own triangles to those of its whole subtree, so that a dummy stands for
    // everything hung under it. A mesh with 36 indices counts as 12 triangles, and every mesh
    // frame of an object is added.
    size_t Triangles(const std::string& name) const
    {
        size_t count = 0;
        if (geom.count(name))
            for (const auto& frame : geom.at(name)->meshframe())
                for (const auto& mesh : frame.mesh())
                    count += size_t(mesh.numindices()) / 3;
        // There is no child list, so each level scans the full parent map for entries naming this
        // object and recurses into them.
        for (const auto& [child, p] : parent)
            if (p == name)
                count += Triangles(child);
        return count;
    }
};

// Points into the static packs behind Baked(), so the index stays valid for the whole run and is
// built only once.
const PackIndex& FlightIndex()
{
    static const PackIndex index(Baked().flight);
    return index;
}

std::string Sc(int n)
{
    return "SC" + std::to_string(n);
}

// With row vectors, row r of a matrix is the direction its local axis r takes in the outer space.
// Row(World(x), 2).y near 1 thus means that the object's local Z runs along world Y.
Float3 Row(const Matrix& m, int r)
{
    return { m.At(r, 0), m.At(r, 1), m.At(r, 2) };
}

// ---- Names of the airplanes pack ------------------------------------------

enum class Kind { Any, Geometry, Camera };
// Kind::Any asks only that the name exists, as geometry or as camera; the other two kinds also fix
// which of them it must be.
struct NameCase {
    std::string name;
    Kind kind;
};

// The names the show looks up, grouped by airplane (each test program run is
// a process of its own, so the table has one row per airplane, not per name).
struct NameGroup {
    // Becomes the suffix of the test's name, so it has to be unique among the groups and made of
    // letters, digits and underscores.
    std::string group;
    std::vector<NameCase> names;
};

// Called while GoogleTest registers the tests, before any of them runs. It therefore draws only on
// the constant tables and does not touch the baked files.
std::vector<NameGroup> FlightNames()
{
    std::vector<NameGroup> groups;
    for (int n = 1; n <= 3; ++n) {
        const std::string sc = Sc(n);
        // The first airplane has no number in its name, so the groups come out as "Main", "Main2"
        // and "Main3".
        NameGroup g { "Main" + (n > 1 ? std::to_string(n) : std::string()), {} };
        auto& names = g.names;
        for (const char* d : { "_01", "_02", "_03" })
            names.push_back({ "Dummy_" + sc + d, Kind::Any });
        names.push_back({ "Camera_" + sc + "_cockpit01", Kind::Camera });
        names.push_back({ "bb_" + sc + "_screw_side01", Kind::Geometry });
        names.push_back({ sc + "_screw01_03i", Kind::Geometry });
        for (const char* part : ac::kPartSuffixes)
            names.push_back({ sc + part, Kind::Any });
        // Six blades in three sets give 18 names per airplane. Both numbers are padded to two
        // digits: blade 1 of set 3 is "SC1_screw01_03", which is a different object from
        // "SC1_screw01_03i" above.
        for (int blade = 1; blade <= 6; ++blade)
            for (int set = 1; set <= 3; ++set) {
                char name[32];
                std::snprintf(name, sizeof name, "%s_screw%02d_%02d", sc.c_str(), blade, set);
                names.push_back({ name, Kind::Geometry });
            }
        // The two wheel names are spelled differently, "whee" and "wheel". The lookup is by exact
        // text, so evening them out here alone would ask for another object.
        names.push_back({ sc + "_whee_cs01", Kind::Any });
        names.push_back({ sc + "_wheel_cs02", Kind::Any });
        names.push_back({ "Bip0" + std::to_string(n) + " Spine2", Kind::Any });
        names.push_back({ "Bip0" + std::to_string(n) + " Head", Kind::Any });
        // Airplanes count from 1 but the crew table from 0, hence n - 1. The names come from the
        // table because they do not follow the airplane's own prefix.
        for (const char* crew : { ac::kCrew[n - 1].pilot, ac::kCrew[n - 1].joystick1, ac::kCrew[n - 1].joystick2 })
            names.push_back({ crew, Kind::Geometry });
        // Each rod needs three objects: the rod's geometry under the airplane's prefix, and a
        // dummy for each end with "Dummy_" put in front.
        for (const ac::RodSpec& rod : ac::kRods) {
            names.push_back({ sc + rod.rod, Kind::Geometry });
            names.push_back({ "Dummy_" + sc + rod.start, Kind::Any });
            names.push_back({ "Dummy_" + sc + rod.end, Kind::Any });
        }
        names.push_back({ ac::PilotUnitModel(n), Kind::Any });
        groups.push_back(g);
    }
    NameGroup scene { "Scene", { { "tracking_camera01", Kind::Camera }, { ac::kUnitSurface, Kind::Geometry } } };
    for (const ac::GroupCamera& g : ac::kGroupCameras)
        scene.names.push_back({ g.name, Kind::Camera });
    groups.push_back(scene);
    return groups;
}

class FlightPackNames : public ::testing::TestWithParam<NameGroup> { };

TEST_P(FlightPackNames, ArePresentOfTheirKind)
{
    const PackIndex& pack = FlightIndex();
    for (const NameCase& c : GetParam().names) {
        // A missing name is recorded and the loop moves on, so a single run lists every absent
        // name of the group. The continue avoids a second failure about the kind of the same
        // object.
        if (!pack.Has(c.name)) {
            ADD_FAILURE() << c.name << " is missing";
            continue;
        }
        if (c.kind == Kind::Geometry) {
            EXPECT_TRUE(pack.geom.count(c.name)) << c.name << " is not a geometry object";
        }
        if (c.kind == Kind::Camera) {
            EXPECT_TRUE(pack.cameras.count(c.name)) << c.name << " is not a camera";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inventory, FlightPackNames, ::testing::ValuesIn(FlightNames()),
    [](const ::testing::TestParamInfo<NameGroup>& info) { return info.param.group; });

// ---- Placement rules --------------------------------------------------------

TEST(FlightPack, DummiesCarryTheAirplanesAsTheFlightCodeExpects)
{
    const PackIndex& pack = FlightIndex();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string sc = Sc(n);
        // Body and yaw dummies hang under the root; the model below the body.
        EXPECT_EQ(pack.parent.at("Dummy_" + sc + "_01"), "");
        EXPECT_EQ(pack.parent.at("Dummy_" + sc + "_03"), "");
        EXPECT_TRUE(pack.IsBelow("Dummy_" + sc + "_02", "Dummy_" + sc + "_01"));
        for (const char* part : ac::kPartSuffixes) {
            EXPECT_TRUE(pack.IsBelow(sc + part, "Dummy_" + sc + "_01")) << part;
        }
        EXPECT_TRUE(pack.IsBelow("Camera_" + sc + "_cockpit01", "Dummy_" + sc + "_01"));

        // The nose points along -X: the engine and propeller lie ahead of the tail.
        const Matrix body = pack.World("Dummy_" + sc + "_01");
        // Subtracting the body's position makes the offsets independent of where the airplane
        // stands in the scene. They are still measured along the world axes.
        const Float3 engine = pack.World(sc + "_engine01").TranslationPart() - body.TranslationPart();
        const Float3 rudder = pack.World(sc + "_rudder_cs01").TranslationPart() - body.TranslationPart();
        EXPECT_LT(engine.x, -2.0f);
        EXPECT_GT(rudder.x, 3.0f);
        // Left ailerons to -Y, right ones to +Y.
        EXPECT_LT(pack.World(sc + "_eleron_left01").TranslationPart().y - body.TranslationPart().y, -2.0f);
        EXPECT_GT(pack.World(sc + "_eleron_right02").TranslationPart().y - body.TranslationPart().y, 2.0f);

        // Hinges: ailerons and elevator turn about their local Z, which runs
        // along the span; the rudder about its local Y, which stands upright.
        for (const char* part :
            { "_eleron_left01", "_eleron_left02", "_eleron_right01", "_eleron_right02", "_elevator_cs01" }) {
            // The absolute value accepts a hinge axis pointing to either wing tip; only its line
            // along the span is fixed.
            EXPECT_NEAR(std::fabs(Row(pack.World(sc + part), 2).y), 1.0f, 1e-4f) << part;
        }
        // No absolute value here: the rudder's local Y must point up, and an axis pointing down
        // would fail.
        EXPECT_NEAR(Row(pack.World(sc + "_rudder_cs01"), 1).z, 1.0f, 1e-4f);
        // The engine has no rotation of its own: it spins about its parent's X.
        const Matrix engineLocal = pack.Local(sc + "_engine01");
        // Only the three by three rotation part has to be the identity. The translation in the
        // last row is left free, since the engine sits away from its parent.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_FLOAT_EQ(engineLocal.At(r, c), r == c ? 1.0f : 0.0f);
            }
        }
        // Blades spin with the engine.
        for (int set = 1; set <= 3; ++set) {
            // Asks for the engine as direct parent, which is stricter than IsBelow: a node in
            // between with a rotation of its own would come between the blades and the spin.
            EXPECT_EQ(pack.parent.at(sc + "_screw01_0" + std::to_string(set)), sc + "_engine01");
        }
        // The propeller plane: local X backward along the shaft, like the body's.
        const Matrix screwPlane = pack.World(sc + "_screw01_03i");
        EXPECT_NEAR(Row(screwPlane, 0).x, 1.0f, 1e-5f);
        // engine.x is already relative to the body, so both sides are offsets from the same dummy.
        // With the engine at -3.0 the plane may lie between -3.5 and -3.3, that is, about 0.4
        // ahead of it.
        EXPECT_NEAR(screwPlane.TranslationPart().x - body.TranslationPart().x, engine.x - 0.4f, 0.1f);
        // The side billboard turns about the shaft: its local Z along body X.
        EXPECT_NEAR(std::fabs(Row(pack.World("bb_" + sc + "_screw_side01"), 2).x), 1.0f, 1e-5f);
    }
}

TEST(FlightPack, CrossedPilotsAndJoysticksSitInTheirAirplanesCockpit)
{
    const PackIndex& pack = FlightIndex();
    for (int n = 1; n <= 3; ++n) {
        const ac::CockpitCrew& crew = ac::kCrew[n - 1];
        const Float3 cockpit = pack.World("Camera_" + Sc(n) + "_cockpit01").TranslationPart();
        for (const char* name : { crew.pilot, crew.joystick1, crew.joystick2 }) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(pack.IsBelow(name, "Dummy_" + Sc(n) + "_01"));
            // The hierarchy check alone would pass for a figure hung under the right dummy but
            // placed elsewhere; the distance to the cockpit camera, under 2.5 units, settles the
            // position too.
            EXPECT_LT(kit::Length(pack.World(name).TranslationPart() - cockpit), 2.5f);
        }
        // The pilot's bones are this airplane's "Bip0N" skeleton.
        EXPECT_TRUE(pack.IsBelow("Bip0" + std::to_string(n) + " Head", "Dummy_" + Sc(n) + "_01"));
    }
    // Names cross between the first two airplanes.
    EXPECT_STREQ(ac::kCrew[0].pilot, "SC2_Pilot01");
    // The crossing is part of the expected data: airplane 1 carries "SC2_Pilot01" and airplane 2
    // "SC1_Pilot01". Code that finds a pilot has to go through the crew table instead of building
    // the name from the airplane's number.
    EXPECT_STREQ(ac::kCrew[1].pilot, "SC1_Pilot01");
}

TEST(FlightPack, RodsRunFromTheSceneRootBetweenDummiesOnTheirSurfaces)
{
    const PackIndex& pack = FlightIndex();
    for (int n = 1; n <= 3; ++n)
        for (const ac::RodSpec& rod : ac::kRods) {
            const std::string name = Sc(n) + rod.rod;
            SCOPED_TRACE(name);
            // Since the rod has no parent, its local matrix is also its world matrix, and its
            // position can be compared directly with the world positions of the end dummies.
            EXPECT_EQ(pack.parent.at(name), "");
            // Identity rest rotation: the rod reaches along its local -X, as
            // long as its ends are apart.
            const Matrix local = pack.Local(name);
            EXPECT_NEAR(Row(local, 0).x, 1.0f, 1e-6f);
            EXPECT_NEAR(Row(local, 1).y, 1.0f, 1e-6f);
            const Float3 start = pack.World("Dummy_" + Sc(n) + rod.start).TranslationPart();
            const Float3 end = pack.World("Dummy_" + Sc(n) + rod.end).TranslationPart();
            EXPECT_NEAR(local.TranslationPart().x, start.x, 1e-3f);
            // Starting at 0 makes a rod that reaches only along +X yield a length of 0, which
            // fails against the distance between its ends.
            float minX = 0;
            for (const auto& mesh : pack.geom.at(name)->meshframe(0).mesh()) {
                const std::string& v = mesh.vertices();
                // The vertex size is worked out from the data: 768 bytes for 24 vertices give a
                // stride of 32. The position is taken to be at the start of each vertex, x first.
                const size_t stride = v.size() / size_t(mesh.numvertices());
                for (size_t k = 0; k < size_t(mesh.numvertices()); ++k) {
                    float x;
                    // The string's bytes carry no promise of float alignment, so the value is
                    // copied out instead of being read through a cast pointer.
                    std::memcpy(&x, v.data() + k * stride, 4);
                    minX = std::min(minX, x);
                }
            }
            EXPECT_NEAR(-minX, kit::Length(end - start), 1e-3f);
            // Rules out ends that coincide, for which a rod of no length would pass the comparison
            // above.
            EXPECT_GT(kit::Length(end - start), 0.1f);
        }
    // The ends follow the moving surfaces: the aileron horns hang under the ailerons.
    EXPECT_TRUE(pack.IsBelow("Dummy_SC1_rod_el_left_up01", "SC1_eleron_left01"));
    EXPECT_TRUE(pack.IsBelow("Dummy_SC2_rod_el_right_dwn03", "SC2_eleron_right02"));
    EXPECT_TRUE(pack.IsBelow("Dummy_SC3_rod_ev_left_dwn01", "SC3_elevator_cs01"));
    EXPECT_TRUE(pack.IsBelow("Dummy_SC3_rod_rud_right01", "SC3_rudder_cs01"));
}

TEST(FlightPack, GroupCamerasAreNumberedFromOneWithoutGapsAndAnimated)
{
    const PackIndex& pack = FlightIndex();
    std::set<int> groups;
    for (const auto& [name, camera] : pack.cameras) {
        int g = 0, s = 0;
        // Keeps only names with two numbers: "Camera1_2" gives g = 1 and s = 2, whereas
        // "Camera_SC1_cockpit01" stops at the underscore and is skipped.
        if (std::sscanf(name.c_str(), "Camera%d_%d", &g, &s) != 2)
            continue;
        SCOPED_TRACE(name);
        groups.insert(g);
        EXPECT_GT(s, 0);
        const std::string parent = pack.parent.at(name);
        EXPECT_TRUE(parent == "Dummy_SC1_01" || parent == "Dummy_SC1_02" || parent == "Dummy_SC1_03") << parent;
        const auto& frames = camera->object().matrixframe();
        // Two keys are the least that can show movement. The loop below then demands strictly
        // rising times, so no two keys fall on the same moment.
        ASSERT_GE(frames.size(), 2);
        for (int k = 1; k < frames.size(); ++k)
            EXPECT_GT(frames[k].time(), frames[k - 1].time());
    }
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(*groups.begin(), 1);
    // The set holds distinct numbers, and the smallest was just found to be 1, so a largest value
    // equal to the count leaves no room for a gap. Groups 1, 2 and 4 would give 4 against 3 and
    // fail.
    EXPECT_EQ(*groups.rbegin(), int(groups.size()));
    EXPECT_EQ(pack.parent.at("tracking_camera01"), "");
}

TEST(FlightPack, OnlyTheShadowCastersHaveCsInTheirNamesAndTheyAreClosed)
{
    std::map<std::string, const kit::Bytes*> caches;
    for (const auto& [name, bytes] : Baked().shadowCaches)
        caches[name] = &bytes;
    const std::regex caster(".*cs.*");
    int casters = 0;
    for (const auto& g : Baked().flight.geomobject()) {
        const std::string& name = g.object().name();
        if (!std::regex_match(name, caster))
            continue;
        SCOPED_TRACE(name);
        ++casters;
        ASSERT_EQ(g.meshframe_size(), 1);
        // Rebuild the mesh from the pack bytes (positions only) and check it.
        kit::MeshData mesh;
        // The object's meshes, split by material, are joined into one before the check, because a
        // single part may be open along the border where the next material begins.
        for (const auto& m : g.meshframe(0).mesh()) {
            const size_t stride = m.vertices().size() / size_t(m.numvertices());
            // Indices count from zero within each mesh, so they are shifted by the vertices
            // gathered so far: after a first mesh of 24 vertices, index 5 becomes 29. Read it
            // before adding this mesh's vertices, or the shift would be too large.
            const std::uint16_t base = std::uint16_t(mesh.VertexCount());
            for (int k = 0; k < m.numvertices(); ++k) {
                Float3 p;
                std::memcpy(&p, m.vertices().data() + size_t(k) * stride, 12);
                // The normal and texture coordinates are fillers. The cache comparison below
                // relies on the cache being made from positions and indices alone.
                mesh.AddVertex(p, { 0, 0, 1 }, { 0, 0 });
            }
            for (int k = 0; k < m.numindices(); ++k) {
                std::uint16_t i;
                std::memcpy(&i, m.indices().data() + 2 * k, 2);
                mesh.indices.push_back(std::uint16_t(base + i));
            }
        }
        EXPECT_TRUE(ac::IsClosed(mesh));
        // A closed mesh can still be inside out; its signed volume would then be negative.
        EXPECT_GT(ac::SignedVolume(mesh), 0.0);
        // This has to come before the lookup: operator[] on a missing key would insert a null
        // pointer, which the next line would dereference.
        ASSERT_TRUE(caches.count(name + ".shv"));
        const kit::Bytes& cache = *caches[name + ".shv"];
        std::uint32_t v = 0, i = 0;
        std::memcpy(&v, cache.data(), 4);
        std::memcpy(&i, cache.data() + 4, 4);
        // Sixteen-bit indices reach from 0 to 65535, which is 65536 vertices at most.
        EXPECT_LE(v, 65536u);
        // The file is two 32-bit counts, then 24 bytes per vertex and 2 per index. With 6 vertices
        // and 3 indices that makes 8 + 144 + 6 = 158 bytes.
        EXPECT_EQ(cache.size(), 8 + 24 * size_t(v) + 2 * size_t(i));
        EXPECT_EQ(cache, ac::ShadowVolumeCache({ &mesh }));
    }
    // The map keeps one entry per file name while the counter sees every caster, so two casters
    // with the same name, which would share one cache file, show up here.
    EXPECT_EQ(size_t(casters), caches.size());
    EXPECT_GE(casters, 3 * 4);
}

TEST(FlightPack, MaterialsOfTheAircraftFamiliesCarryBumpMaps)
{
    const PackIndex& pack = FlightIndex();
    // The underscore after the group keeps similar prefixes apart: "Metlm_x" matches through
    // "Metlm" and not through "Met".
    const std::regex family("(Alenv|Metadv|Woodadv|Skinadv|Clothadv|Met|Al|Metlm|Woodlm)_.*");
    std::set<std::string> families;
    for (const auto& [name, material] : pack.materials) {
        SCOPED_TRACE(name);
        std::map<std::string, const ScenePack::TextureMap*> maps;
        for (const auto& m : material->texturemap()) {
            maps[m.typename_()] = &m;
            EXPECT_GT(m.width(), 0);
            EXPECT_GT(m.height(), 0);
        }
        EXPECT_FALSE(maps.count("Diffuse") && maps.count("DiffuseAlpha"));
        if (std::regex_match(name, family)) {
            // Collects the text before the first underscore, "Alenv" for "Alenv_SC_cowling", so
            // that the count at the end can tell whether all nine families are in use.
            families.insert(name.substr(0, name.find('_')));
            ASSERT_TRUE(maps.count("Bump"));
            ASSERT_TRUE(maps.count("Diffuse"));
            // The light map is optional, but where present it must use the second set of texture
            // coordinates, index 1.
            if (maps.count("Light")) {
                EXPECT_EQ(maps["Light"]->texcoordchannel(), 1);
            }
        } else {
            EXPECT_FALSE(maps.count("Bump"));
        }
    }
    EXPECT_EQ(families.size(), 9u);
    // The cowling's map is an object-space one, the fabric's tangent-space.
    EXPECT_TRUE(
        std::regex_match(pack.materials.at("Alenv_SC_cowling")->texturemap(1).texture(0), std::regex(".*_obj\\..{3}")));
    // Both this check and the one before read the map at index 1, so they count on the Bump map
    // being the second one listed in these materials.
    EXPECT_FALSE(std::regex_match(
        pack.materials.at("Clothadv_SC1_fabric")->texturemap(1).texture(0), std::regex(".*_obj\\..{3}")));
}

TEST(FlightPack, EachBladeSetAndSideBillboardHasItsOwnAlphaMaterial)
{
    const PackIndex& pack = FlightIndex();
    std::set<std::string> used;
    for (int n = 1; n <= 3; ++n)
        for (int set = 1; set <= 4; ++set) {
            // Sets 1 to 3 are the blade sets; 4 stands for the side billboard, a single object,
            // which is why the loop below runs once for it. Gathering the names in a set makes
            // "all blades share one material" the same as a size of 1.
            std::set<std::string> materials;
            for (int blade = 1; blade <= (set == 4 ? 1 : 6); ++blade) {
                char name[40];
                if (set == 4)
                    std::snprintf(name, sizeof name, "bb_SC%d_screw_side01", n);
                else
                    std::snprintf(name, sizeof name, "SC%d_screw%02d_%02d", n, blade, set);
                materials.insert(pack.geom.at(name)->meshframe(0).mesh(0).materialname());
            }
            ASSERT_EQ(materials.size(), 1u) << "set " << set << " of " << n;
            const std::string material = *materials.begin();
            // insert reports false when the name is already there, so the three airplanes with
            // four sets each must end up with 12 different materials.
            EXPECT_TRUE(used.insert(material).second) << material << " shared";
            const auto& maps = pack.materials.at(material)->texturemap();
            // Fatal on purpose, because the lines below index both maps directly.
            ASSERT_EQ(maps.size(), 2);
            EXPECT_EQ(maps[0].typename_(), "Diffuse");
            EXPECT_EQ(maps[1].typename_(), "Alpha");
            EXPECT_EQ(maps[0].addressmodes() & 2, 0); // stays a separate Alpha map
        }
}

TEST(FlightPack, StaysWithinItsTriangleBudgets)
{
    const PackIndex& pack = FlightIndex();
    size_t total = 0;
    // Counts what hangs under the three body dummies together. The rods lie at the scene root,
    // outside these subtrees, and are not part of the sum.
    for (int n = 1; n <= 3; ++n)
        total += pack.Triangles("Dummy_" + Sc(n) + "_01");
    EXPECT_LT(total, 45000u);
    EXPECT_GT(total, 9000u); // detailed enough to read as airplanes close up
    const PackIndex airship(Baked().airship);
    for (const ac::BackgroundAirplane& b : ac::kBackground) {
        // This one airplane is exempt from both limits, which otherwise hold for each background
        // airplane separately.
        if (std::string(b.dummy) == "dummy_sl2")
            continue;
        EXPECT_LT(airship.Triangles(b.dummy), 2500u) << b.dummy;
        EXPECT_GT(airship.Triangles(b.dummy), 200u) << b.dummy;
    }
}

TEST(FlightPack, PilotBonesHoldTheAnimationRanges)
{
    const PackIndex& pack = FlightIndex();
    const int last = ac::kPilotAnimations[std::size(ac::kPilotAnimations) - 1].end;
    for (int n = 1; n <= 3; ++n) {
        const auto& head = pack.geom.at("Bip0" + std::to_string(n) + " Head")->object().matrixframe();
        ASSERT_GE(head.size(), 2);
        // Range ends are frame numbers at 30 per second, key times are milliseconds. The integer
        // arithmetic drops the fraction, so an end at frame 100 gives 100000 / 30 = 3333, and the
        // pack must hold exactly that value.
        EXPECT_EQ(head[head.size() - 1].time(), last * 1000 / 30);
        // The unit's model object carries nothing, so a unit may move it freely.
        for (const auto& [child, parent] : pack.parent) {
            EXPECT_NE(parent, ac::PilotUnitModel(n)) << child;
        }
    }
    // Starts at 1 because each range is compared with the one before it: it must begin on the very
    // frame where the other ends, with neither gap nor overlap.
    for (size_t k = 1; k < std::size(ac::kPilotAnimations); ++k) {
        EXPECT_EQ(ac::kPilotAnimations[k].start, ac::kPilotAnimations[k - 1].end);
    }
}

// The baked files are what the code builds now, and building twice gives
// the same bytes.
TEST(Packs, SameCodeSameBytes)
{
    const kit::Bytes airship = ac::BuildAirshipPack().Serialize();
    EXPECT_EQ(std::string(airship.begin(), airship.end()), Baked().airshipBytes);
    const ac::BakedFlight again = ac::BuildFlightPack();
    const kit::Bytes flight = again.pack.Serialize();
    EXPECT_EQ(std::string(flight.begin(), flight.end()), Baked().flightBytes);
    EXPECT_EQ(again.shadowCaches, Baked().shadowCaches);
    // Builds once more in the same process, so state left behind by the earlier build would show
    // as a difference.
    EXPECT_EQ(ac::BuildFlightPack().pack.Serialize(), flight);
}

// ---- Tuning values the airplanes read ---------------------------------------

TEST(AircraftTuning, TheControlFileHoldsTheAirplanesValues)
{
    std::ifstream in(std::string(CONTENT_SOURCE_DIR) + "/ControlFile.txt");
    ASSERT_TRUE(in.good());
    std::map<std::string, double> values;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        // Skips lines without a space, empty ones among them, and those that begin with '/' or
        // '#'.
        if (space == std::string::npos || line[0] == '/' || line[0] == '#')
            continue;
        // The key is the text before the first space, and atof reads the rest, so
        // "Airplanes.TurnRadius 800" stores 800. emplace keeps the first value and reports false
        // on a repeated key, which fails the test.
        EXPECT_TRUE(values.emplace(line.substr(0, space), std::atof(line.c_str() + space + 1)).second)
            << "repeated " << line.substr(0, space);
    }
    const std::pair<const char*, double> expected[] = {
        { "Airplanes.All.Main.MaxSpeed", 150 },
        { "Airplanes.All.Main3.CruisingSpeed", 120 },
        { "Airplanes.All.Main.AileronMaxRotation", 9 },
        { "Airplanes.All.Main.WorkingRPM", 4100 },
        { "Airplanes.All.Fighter_eng_6.MinSpeed", 90 },
        { "Airplanes.All.Bomber2.MaxSpeed", 90 },
        { "Airplanes.All.Dirigible.MaxSpeed", 15 },
        { "Airplanes.TurnRadius", 800 },
        { "Airplanes.NumBackgroundFlightLevels", 9 },
        { "Airplanes.ScrewDisappearAngle", 3 },
        { "Airplanes.BBStartAppearAngle", 6 },
        { "StencilShadow.ShadowVolume.Length", 500 },
        { "StencilShadow.ShadowVolume.Shift", 0.1 },
        { "ObjectNoise.Rotation.BackgroundPropeller.StrengthX", 4 },
        { "ObjectNoise.Translation.fokker_dr1_0.StrengthZ", 3 },
        { "ObjectNoise.Rotation.PilotNoise.StrengthY", 0.2 },
        { "CameraSelector.StaticCameraLowDownOffset", -20 },
        { "CameraSelector.Enable", 1 },
    };
    for (const auto& [path, value] : expected) {
        // Checked first because operator[] below would add a missing key with the value 0.
        ASSERT_TRUE(values.count(path)) << path;
        EXPECT_NEAR(values[path], value, 1e-6) << path;
    }
    // Every airplane name has its flight keys.
    for (const char* name : { "Main", "Main2", "Main3" })
        EXPECT_TRUE(values.count(std::string("Airplanes.All.") + name + ".RollOffset")) << name;
    for (const ac::BackgroundAirplane& b : ac::kBackground)
        EXPECT_TRUE(values.count(std::string("Airplanes.All.") + b.airplane + ".MaxSpeed")) << b.airplane;
}

// ---- The airship pack --------------------------------------------------------

class AirshipPackNames : public ::testing::TestWithParam<ac::BackgroundAirplane> { };

TEST_P(AirshipPackNames, DummyAtTheRootWithTheModelInGeometryBelowIt)
{
    const ac::BackgroundAirplane& b = GetParam();
    const PackIndex pack(Baked().airship);
    ASSERT_TRUE(pack.geom.count(b.dummy));
    EXPECT_EQ(pack.parent.at(b.dummy), "");
    ASSERT_TRUE(pack.geom.count(b.model));
    // The model must hang directly on the dummy, while the propellers counted below may sit at any
    // depth.
    EXPECT_EQ(pack.parent.at(b.model), b.dummy);
    int propellers = 0;
    for (const auto& [name, parent] : pack.parent)
        if (pack.IsBelow(name, b.dummy)) {
            EXPECT_TRUE(pack.geom.count(name)) << name << " is not a geometry object";
            if (name.find("propeller") != std::string::npos) {
                ++propellers;
                // Spun about its local x: that axis runs along the shaft.
                EXPECT_NEAR(std::fabs(Row(pack.World(name), 0).x), 1.0f, 1e-5f);
            }
        }
    // Without this, an airplane whose propellers are missing or named otherwise would pass, as the
    // axis check would simply not run.
    EXPECT_GE(propellers, 1);
}

INSTANTIATE_TEST_SUITE_P(Inventory, AirshipPackNames, ::testing::ValuesIn(ac::kBackground),
    [](const ::testing::TestParamInfo<ac::BackgroundAirplane>& info) { return std::string(info.param.airplane); });

// ---- Shadow-volume caches ----------------------------------------------------

TEST(ShadowVolumeCache, BuildsCapsAndQuadsAsTheShowDoes)
{
    kit::MeshData one;
    one.AddVertex({ 0, 0, 0 }, { 0, 0, 1 }, {});
    one.AddVertex({ 1, 0, 0 }, { 0, 0, 1 }, {});
    one.AddVertex({ 0, 1, 0 }, { 0, 0, 1 }, {});
    one.AddTriangle(0, 1, 2);
    auto counts = [](const kit::Bytes& b) {
        std::uint32_t v, i;
        std::memcpy(&v, b.data(), 4);
        std::memcpy(&i, b.data() + 4, 4);
        return std::pair { v, i };
    };
    // A lone triangle shares no edge, so it gets no quad and yields just its 3 indices. The 6
    // vertices are two for each of its corners.
    EXPECT_EQ(counts(ac::ShadowVolumeCache({ &one })), (std::pair<std::uint32_t, std::uint32_t> { 6, 3 }));
    // A second triangle on the shared edge (1, 2), its corner 3 a hair from
    // vertex 1's twin: the weld joins them and the edge gets its quad.
    kit::MeshData two = one;
    two.AddVertex({ 1, 1, 0 }, { 0, 0, 1 }, {});
    // Index 4 lies 0.0004 from vertex 1, and index 3 is the far corner. The triangle 4, 3, 2 runs
    // along the shared edge from 2 to 4, opposite to the first triangle's 1 to 2, as neighbours of
    // the same winding do.
    two.AddVertex({ 1.0004f, 0, 0 }, { 0, 0, 1 }, {});
    two.AddTriangle(4, 3, 2);
    const kit::Bytes cache = ac::ShadowVolumeCache({ &two });
    // Two triangles give 6 indices and the quad on the shared edge another 6. Without the weld no
    // edge would be shared and only 6 would remain.
    EXPECT_EQ(counts(cache).second, 12u); // two caps, one quad of two triangles
    EXPECT_EQ(cache.size(), 8 + 24 * size_t(counts(cache).first) + 2 * 12u);
}

TEST(ShadowVolumeCache, RefusesAVolumeBeyondSixteenBitIndices)
{
    kit::MeshData big;
    // Each triangle lies in a plane of its own x, so none share an edge or a corner. At 6 vertices
    // per lone triangle the volume needs 72000, beyond 65536, while the source mesh with 36000
    // still fits 16-bit indices.
    for (int k = 0; k < 12000; ++k) {
        const float x = float(k);
        const auto a = big.AddVertex({ x, 0, 0 }, { 0, 0, 1 }, {});
        const auto b = big.AddVertex({ x, 1, 0 }, { 0, 0, 1 }, {});
        const auto c = big.AddVertex({ x, 0, 1 }, { 0, 0, 1 }, {});
        big.AddTriangle(a, b, c);
    }
    EXPECT_THROW(ac::ShadowVolumeCache({ &big }), std::length_error);
}

TEST(Loft, MakesClosedOutwardSolidsWhicheverWayTheRingsRun)
{
    const std::vector<Float3> ring = ac::Ring({ 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, 1, 1, 8);
    // The same eight points in the opposite order, so the loft has to find the outward side by
    // itself and cannot rely on the ring's direction.
    std::vector<Float3> reversed(ring.rbegin(), ring.rend());
    for (const auto& r : { ring, reversed }) {
        std::vector<Float3> top = r;
        for (Float3& p : top)
            p.z = 2;
        const kit::MeshData m = ac::Loft({ r, top });
        EXPECT_TRUE(ac::IsClosed(m));
        EXPECT_GT(ac::SignedVolume(m), 5.0); // an octagonal prism of about 2 x 2.83
        // Normals point away from the axis on the side.
        EXPECT_GT(kit::Dot(m.normals[0], m.positions[0]), 0);
        // Front faces for the engine's mirrored view: every triangle's cross
        // product points against its normals.
        for (size_t t = 0; t < m.indices.size(); t += 3) {
            const Float3 a = m.positions[m.indices[t]], b = m.positions[m.indices[t + 1]],
                         c = m.positions[m.indices[t + 2]];
            // Compares the face with the normal of its first corner. The sign is the reverse of
            // the usual convention, so a change of winding in the loft that looks right by that
            // convention fails here.
            ASSERT_LT(kit::Dot(kit::Cross(b - a, c - a), m.normals[m.indices[t]]), 0.0f) << t;
        }
    }
    ac::LoftOptions noTop;
    // Leaves out one end cap, which also shows that IsClosed can answer false and that the checks
    // above mean something.
    noTop.capEnd = false;
    kit::MeshData open = ac::Loft({ ring, ac::Ring({ 0, 0, 1 }, { 1, 0, 0 }, { 0, 1, 0 }, 1, 1, 8) }, noTop);
    EXPECT_FALSE(ac::IsClosed(open));
}

// ---- Loaded by the engine --------------------------------------------------

class AircraftLoad : public scene_test::SceneTest {
protected:
    void SetUp() override
    {
        scene_test::SceneTest::SetUp();
        for (const auto& [name, text] : aircraft_test::AircraftEffects())
            storage.files[name] = text;
    }
    void Install(const std::string& bytes, const std::string& name) { storage.files[name] = bytes; }
};

// A case-sensitive search for parts of the text, which counts warnings as errors too. The text
// passed in must therefore come from a capture that covers only the steps under test.
bool HasErrorLine(const std::string& log)
{
    for (const char* word : { "ERROR", "Error", "FAILED", "WARNING" })
        if (log.find(word) != std::string::npos)
            return true;
    return false;
}

TEST_F(AircraftLoad, BothPacksLoadWithoutAnErrorLine)
{
    Install(Baked().flightBytes, ac::kFlightPackName);
    Install(Baked().airshipBytes, ac::kAirshipPackName);
    scene_test::LogCapture capture;
    Scene flight(device), airship(device);
    flight.Load(ac::kFlightPackName, nullptr);
    airship.Load(ac::kAirshipPackName, nullptr);
    EXPECT_FALSE(HasErrorLine(capture.Text())) << capture.Text();
    // Every geometry object and camera of the pack must become one scene object, so an object
    // dropped on loading shows even if nothing looks it up by name.
    EXPECT_EQ(flight.GetObjects().size(), size_t(Baked().flight.geomobject_size() + Baked().flight.camera_size()));
    EXPECT_NE(flight.FindCamera("tracking_camera01"), nullptr);
    for (const ac::BackgroundAirplane& b : ac::kBackground) {
        EXPECT_NE(airship.FindObject(b.dummy, OBJECT_TYPE_PLAIN), nullptr) << b.dummy;
    }
}

std::string ReadContentSource(const std::string& name)
{
    const content_test::Bytes bytes = content_test::ReadBytes(content_test::SourcePath(name));
    return std::string(bytes.begin(), bytes.end());
}

// The shipped units scripts name the pilots' dummies, figures, bones and
// walkable surface of this pack: the three pilot units come up without a
// script error and keep running.
TEST_F(AircraftLoad, TheShippedUnitsScriptsFindThePilotsOfThePack)
{
    Install(Baked().flightBytes, ac::kFlightPackName);
    storage.files["UnitUtil.lua"] = ReadContentSource("UnitUtil.lua");
    storage.files["Units.lua"] = ReadContentSource("Units.lua");
    ASSERT_FALSE(storage.files["Units.lua"].empty());
    SetDeterministicTimeMode();
    GetGlobalTimer()->SetSpeed(0.02f);
    Scene scene(device);
    scene.Load(ac::kFlightPackName, nullptr);
    TuningControl tuning;
    // Created after the scene is loaded, so only what the controller and its scripts log is
    // judged.
    scene_test::LogCapture capture;
    UnitController controller;
    controller.Init(&scene, &tuning, "Units.lua", "UnitSurface.bin");
    // Fatal, because the unit manager is used right after it; the captured log is printed to show
    // why the start failed.
    ASSERT_TRUE(controller.IsInitialized()) << capture.Text();
    EXPECT_EQ(controller.GetUnitManager()->GetUnits().size(), 3u);
    for (int frame = 0; frame < 500; ++frame) {
        // The clock moves before the controller reads it, so each of the 500 rounds works with a
        // new time.
        GetGlobalTimer()->Tick();
        controller.Update();
    }
    // Script messages are recognised by their "LUA:" mark and need not contain any of the words
    // that HasErrorLine looks for.
    EXPECT_EQ(capture.Text().find("LUA:"), std::string::npos) << capture.Text();
    EXPECT_FALSE(HasErrorLine(capture.Text())) << capture.Text();
}

TEST_F(AircraftLoad, SkinnedPilotsFollowTheirBones)
{
    Install(Baked().flightBytes, ac::kFlightPackName);
    Scene scene(device);
    scene.Load(ac::kFlightPackName, nullptr);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        GeomObject* pilot = scene.FindGeomObject(ac::kCrew[n - 1].pilot);
        ASSERT_NE(pilot, nullptr);
        Mesh* mesh = pilot->GetMesh(0);
        ASSERT_EQ(mesh->GetBoneCount(), size_t(ac::kBoneCount));
        // Brings the world matrices up to date before the skinning reads the bones.
        scene.GetRoot()->Update();
        SkeletalAnimationModifierSSE modifier(&scene);
        modifier.SetUp(pilot);
        EXPECT_EQ(modifier.GetBoneCount(), ac::kBoneCount);
        // Reads a vertex from the mesh's buffer as the last Apply left it. It returns a copy, so
        // the values saved before the bones move survive the second Apply.
        auto position = [&](uint32_t v) {
            D3DXVECTOR3 p;
            auto* data = static_cast<uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(false));
            std::memcpy(&p, data + size_t(v) * mesh->GetStride(), 12);
            return p;
        };
        modifier.GetTimer().SetTime(0.02f);
        modifier.Apply(pilot);
        const D3DXVECTOR3 first = position(0), last = position(uint32_t(mesh->GetVertexCount() - 1));

        // The airplane climbs 10 units and the head turns: the body follows
        // the airplane, and the head's vertices (the last part but the arms)
        // leave the straight climb.
        Object* body = scene.FindObject("Dummy_" + Sc(n) + "_01", OBJECT_TYPE_PLAIN);
        D3DXMATRIX moved = body->GetLocalMatrix();
        // _43 is the z translation, as Direct3D matrices keep the position in their fourth row.
        moved._43 += 10;
        body->SetLocalMatrix(moved);
        Object* head = scene.FindObject("Bip0" + std::to_string(n) + " Head", OBJECT_TYPE_PLAIN);
        D3DXMATRIX turn;
        D3DXMatrixRotationZ(&turn, 1.0f);
        // With the turn on the left it is applied first, so the head rotates by one radian about
        // its own Z and keeps its place on the neck. In the other order its position would swing
        // about the parent's origin.
        D3DXMATRIX turned = turn * head->GetLocalMatrix();
        head->SetLocalMatrix(turned);
        scene.GetRoot()->Update();
        // The same time as for the first Apply, so the differences measured below come from the
        // moved matrices and not from the animation.
        modifier.GetTimer().SetTime(0.02f);
        modifier.Apply(pilot);
        EXPECT_NEAR(position(0).z - first.z, 10.0f, 1e-3f); // torso
        EXPECT_NEAR(position(0).x, first.x, 1e-3f);
        // The last vertex rises by the climb alone, which shows that the turned head does not pull
        // on the hand.
        EXPECT_NEAR(position(uint32_t(mesh->GetVertexCount() - 1)).z - last.z, 10.0f, 1e-3f); // hand
        // Some vertex moved by more than the climb: the head turned.
        bool turnedSome = false;
        for (uint32_t v = 0; v < mesh->GetVertexCount(); ++v)
            turnedSome |= std::fabs(position(v).y) > 0.0f && std::fabs(position(v).x - first.x) > 0.05f;
        EXPECT_TRUE(turnedSome);
    }
}

TEST_F(AircraftLoad, GroupCameraAnimationsPlay)
{
    Install(Baked().flightBytes, ac::kFlightPackName);
    Scene scene(device);
    scene.Load(ac::kFlightPackName, nullptr);
    for (const ac::GroupCamera& g : ac::kGroupCameras) {
        SCOPED_TRACE(g.name);
        Camera* camera = scene.FindCamera(g.name);
        ASSERT_NE(camera, nullptr);
        // Checked before the start and end times are read, since they are meaningful only for a
        // camera with keys.
        ASSERT_TRUE(camera->HasKeyFrameAnimation());
        const uint32_t from = uint32_t(camera->GetAnimTimeStart()), to = uint32_t(camera->GetAnimTimeEnd());
        EXPECT_GT(to, from);
        camera->StartAnimation(0, from, to, 1.0f, -1, true, false);
        camera->GetTimer().SetTime(0);
        scene.GetRoot()->Update();
        const D3DXMATRIX start = camera->GetWorldMatrix();
        // The range is in milliseconds and the timer in seconds, so 0.0005 is the conversion and
        // the halving in one: a range of 4000 gives 2.0 seconds, its middle.
        camera->GetTimer().SetTime(float(to - from) * 0.0005f);
        scene.GetRoot()->Update();
        const D3DXMATRIX middle = camera->GetWorldMatrix();
        // Adds up the change in position (_41 to _43) and in two components of the local Z
        // direction (_31 and _32), so a camera that turns on the spot counts as moving too. The
        // threshold keeps rounding noise from passing as motion.
        EXPECT_GT(std::fabs(middle._41 - start._41) + std::fabs(middle._42 - start._42)
                + std::fabs(middle._43 - start._43) + std::fabs(middle._31 - start._31)
                + std::fabs(middle._32 - start._32),
            0.05f);
    }
}

} // namespace

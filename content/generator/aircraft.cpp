/*
 * Generates two packs of models from formulas: three detailed airplanes with pilots, control rods
 * and cameras, and coarse background airplanes with an airship. Wings and fuselages start as lists
 * of stations, which Loft turns into meshes; these are merged and hung in the PackBuilder as a
 * tree of named objects. Meshes find their materials by name alone, so a name changed in one
 * function must be changed in the others. Rod dummies read their parents' matrices back from the
 * pack, so control surfaces must be added before them. Matrices act on row vectors: a local matrix
 * stands left of its parent's.
 */
#include "aircraft.h"

#include "aircraft_mesh.h"
#include "aircraft_textures.h"
#include "context.h"
#include "encoders.h"
#include "textures_dds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace content::aircraft {

namespace {

constexpr float kPi = 3.14159265358979f;

using pack::ColorF;
using pack::MaterialSpec;
using pack::PackBuilder;
using pack::TextureMapSpec;

std::string Sc(int n)
{
    return "SC" + std::to_string(n);
}

Bytes Jpeg(const Image& image)
{
    return EncodeJpeg(image, { 90, false });
}

// Opaque colour maps (and the light map, whose alpha no effect reads): DXT1
// with their mip chains (the maps wrap). Normal maps stay JPEG, loaded into
// the format of their kind.
Bytes Dxt1(const Image& image)
{
    return EncodeDdsDxt1(image, MipEdges::Wrap, MipEdges::Wrap);
}

// An alpha map from a grey mask: DXT5 with the mask in alpha, as the loader
// would take it from the colour of a picture without alpha (the mean of red,
// green and blue); the colour stays the mask.
Bytes AlphaMask(Image mask)
{
    mask.Apply([](int, int, const Color& c) {
        Color out = c;
        out.a = (c.r + c.g + c.b) / 3;
        return out;
    });
    return EncodeDdsDxt5(mask, MipEdges::Wrap, MipEdges::Wrap);
}

// The size is written into the map as given, not read from the picture, so it has to be the edge
// length with which the caller generated the texture.
TextureMapSpec Map(const std::string& type, const std::string& texture, int size, int channel = 0)
{
    TextureMapSpec map;
    map.type = type;
    map.textures = { texture };
    map.texCoordChannel = channel;
    map.width = map.height = size;
    return map;
}

// A light map goes on uv channel 1, with its size fixed at 128, so a mesh with such a material
// needs a second uv set; BuildMainAirplane adds one to the coaming and the panel.
MaterialSpec Advanced(const std::string& name, const std::string& diffuse, int diffuseSize, const std::string& bump,
    int bumpSize, float power, const std::string& light = {})
{
    MaterialSpec m;
    m.name = name;
    m.specular = { 0.3f, 0.3f, 0.3f, 1 };
    m.power = power;
    m.maps.push_back(Map("Diffuse", diffuse, diffuseSize));
    m.maps.push_back(Map("Bump", bump, bumpSize));
    if (!light.empty())
        m.maps.push_back(Map("Light", light, 128, 1));
    return m;
}

// ---- Airfoil panels --------------------------------------------------------

// Half thickness of a symmetric section at chord position x (0 leading edge,
// 1 trailing edge), closed at the trailing edge.
float HalfThickness(float x, float ratio)
{
    // The result is a fraction of the chord. At x = 1 the coefficients cancel, 0.2969 - 0.126 -
    // 0.3516 + 0.2843 - 0.1036 = 0, which closes the trailing edge. Near x = 0.3 the bracket is
    // about 0.1, so a ratio of 0.09 gives a half thickness of 0.045. The root needs x to be 0 or
    // more.
    return 5 * ratio
        * (0.2969f * std::sqrt(x) - 0.126f * x - 0.3516f * x * x + 0.2843f * x * x * x - 0.1036f * x * x * x * x);
}

// One cross-section of a wing, fin or tail. Panel multiplies thickness and camber by the length of
// chord, so up must have length 1. u runs over the uv rectangles given to Panel, 0 at lo and 1 at
// hi.
struct Station {
    Float3 leading; // leading-edge point
    Float3 chord; // leading edge to trailing edge
    Float3 up; // unit thickness direction
    float u; // texture u of the station
};

// A closed lifting surface through the stations: each ring runs from the
// trailing edge over the upper side to the leading edge (twice, so the two
// sides keep their own texture coordinates) and back under the lower side.
MeshData Panel(const std::vector<Station>& stations, int perSide, float ratio, float camber, UvRect upper, UvRect lower)
{
    // A ring has 2 * perSide + 1 points: perSide + 1 on the upper side, then perSide on the lower
    // side, starting at the leading edge again and stopping one short of the trailing edge, where
    // the ring closes on its first point. With perSide = 9 that is 19 points.
    std::vector<std::vector<Float3>> rings;
    std::vector<float> chordPos;
    // Cosine spacing packs the points toward both edges, so the round leading edge gets more of
    // them: with perSide = 4 the positions are 1, 0.85, 0.5, 0.15 and 0.
    for (int k = 0; k <= perSide; ++k)
        chordPos.push_back(0.5f * (1 + std::cos(kPi * float(k) / float(perSide)))); // 1 .. 0
    for (const Station& s : stations) {
        std::vector<Float3> ring;
        const float length = pack::Length(s.chord);
        auto point = [&](float x, float side) {
            const float c = camber * 4 * x * (1 - x);
            return s.leading + s.chord * x + s.up * (length * (c + side * HalfThickness(x, ratio)));
        };
        for (int k = 0; k <= perSide; ++k)
            ring.push_back(point(chordPos[size_t(k)], 1));
        for (int k = perSide; k >= 1; --k)
            ring.push_back(point(chordPos[size_t(k)], -1));
        rings.push_back(ring);
    }
    LoftOptions options;
    // The indices must mirror the order in which the ring was filled. For perSide = 9, j from 0 to
    // 9 reads the upper rectangle, j = 10 is the leading edge once more with k = 9, and j = 19,
    // the closing column, gives k = 0. The lambda refers to chordPos, so it is valid only until
    // this function returns.
    options.uv = [&stations, &chordPos, perSide, upper, lower](int i, int, int j, int) {
        const float u = stations[size_t(i)].u;
        if (j <= perSide) {
            const float x = chordPos[size_t(j)];
            return Float2 { upper.lo.u + (upper.hi.u - upper.lo.u) * u, upper.lo.v + (upper.hi.v - upper.lo.v) * x };
        }
        const int k = 2 * perSide + 1 - j; // perSide .. 0 (the seam: trailing edge)
        const float x = k == 0 ? 1.0f : chordPos[size_t(k)];
        return Float2 { lower.lo.u + (lower.hi.u - lower.lo.u) * u, lower.lo.v + (lower.hi.v - lower.lo.v) * x };
    };
    options.capUv = { upper.lo.u + 0.001f, upper.lo.v + 0.001f };
    return Loft(rings, options);
}

// A straight panel from span position y0 to y1 (along `spanAxis` from
// `origin`), constant chord.
MeshData StraightPanel(Float3 origin, Float3 spanAxis, float y0, float y1, Float3 chord, Float3 up, int stations,
    int perSide, float ratio, float camber, UvRect upper, UvRect lower, float u0, float u1)
{
    std::vector<Station> list;
    for (int i = 0; i < stations; ++i) {
        // Needs two stations or more, since a single one would divide by zero. Passing u0 greater
        // than u1 runs the texture backward along the span, as the upper wing does.
        const float t = float(i) / float(stations - 1);
        const float y = y0 + (y1 - y0) * t;
        list.push_back({ origin + spanAxis * y, chord, up, u0 + (u1 - u0) * t });
    }
    return Panel(list, perSide, ratio, camber, upper, lower);
}

// A rounded-box section of a fuselage at x.
std::vector<Float3> FuselageRing(float x, float halfWidth, float halfHeight, float zCentre, int sides)
{
    std::vector<Float3> ring;
    for (int j = 0; j < sides; ++j) {
        const float t = 2 * kPi * float(j) / float(sides);
        const float c = std::cos(t), s = std::sin(t);
        // An exponent below 1 pushes the circle outward into a box with round corners while its
        // four extremes stay put: at 45 degrees 0.71 becomes 0.81. copysign restores the sign that
        // fabs took away.
        auto shape = [](float v) { return std::copysign(std::pow(std::fabs(v), 0.6f), v); };
        // Starts under the belly (-Z), where the texture seam hides, and
        // turns toward +Y.
        ring.push_back({ x, halfWidth * shape(s), zCentre - halfHeight * shape(c) });
    }
    return ring;
}

struct FuselageStation {
    float x, halfWidth, halfHeight, z;
};

MeshData Fuselage(const std::vector<FuselageStation>& stations, int sides, float x0, float x1, UvRect region)
{
    std::vector<std::vector<Float3>> rings;
    for (const auto& s : stations)
        rings.push_back(FuselageRing(s.x, s.halfWidth, s.halfHeight, s.z, sides));
    LoftOptions options;
    options.uv = [&stations, x0, x1, region](int i, int, int j, int m) {
        // u follows the x of a station, not its index, so unevenly spaced stations don't distort
        // the texture. On the main airplane x = 0 gives 2.72 / 7.3 = 0.37. x0 and x1 must differ.
        const float u = (stations[size_t(i)].x - x0) / (x1 - x0);
        return Float2 { region.lo.u + (region.hi.u - region.lo.u) * u,
            region.lo.v + (region.hi.v - region.lo.v) * float(j) / float(m) };
    };
    options.capUv = { region.lo.u + 0.01f, region.lo.v + 0.01f };
    return Loft(rings, options);
}

MeshData WithMaterial(MeshData mesh, const std::string& material)
{
    mesh.material = material;
    return mesh;
}

// The hinge frame of the control surfaces: local Z along the span (body -Y),
// local Y up (body +Z), local X along body +X.
Matrix HingeFrame(Float3 at)
{
    return Matrix::RotationX(kPi / 2) * Matrix::Translation(at);
}

// The inverse of a rotation-and-translation matrix.
Matrix RigidInverse(const Matrix& m)
{
    // For a rotation the transpose is the inverse, and the translation is the old one turned by it
    // and negated. This doesn't hold for a matrix with scale. The fourth column is left as the
    // default Matrix has it.
    Matrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.At(i, j) = m.At(j, i);
    const Float3 t = m.TranslationPart();
    for (int j = 0; j < 3; ++j)
        r.At(3, j) = -(t.x * r.At(0, j) + t.y * r.At(1, j) + t.z * r.At(2, j));
    return r;
}

// ---- The main two-seater -----------------------------------------------------

struct MainLayout {
    // Body axes: the nose points to -X, the side called right is +Y, and +Z is up. The upper wing
    // stands 0.36 ahead of the lower one and 1.86 above it.
    float upperZ = 1.44f, lowerZ = -0.42f;
    float upperLe = -1.38f, lowerLe = -1.02f;
    float upperChord = 1.66f, lowerChord = 1.56f;
    // Spans count from the centre line to one tip, so the upper wing is 11.8 wide. lowerRoot is
    // where each lower half begins, measured the same way.
    float upperSpan = 5.9f, lowerSpan = 5.45f, lowerRoot = 0.42f;
    float aileronChord = 0.42f;
    float upperAileron0 = 3.3f, lowerAileron0 = 3.1f;
    float enginex = -3.02f, engineZ = 0.08f, propX = -3.45f, propRadius = 1.36f;
    // The fixed surface ends at the hinge and the moving one begins there, so shifting a hinge
    // keeps the two joined.
    float tailX = 3.55f, elevatorHingeX = 4.32f, rudderHingeX = 4.58f;
};

const MainLayout kLayout;

struct Builder {
    PackBuilder& pack;
    std::vector<std::pair<std::string, Bytes>>* caches = nullptr;

    ScenePack::GeomObject& Object(const std::string& name, const std::string& parent, const Matrix& local,
        const std::vector<MeshData>& meshes = {})
    {
        auto& object = pack.AddObject(name, parent, local);
        for (const MeshData& mesh : meshes)
            pack.AddMesh(object, mesh);
        // The name alone decides: an object with meshes and with cs anywhere in its name gets a
        // cache entry called after it, such as SC1_wing_up_cs01.shv. Case counts, so the prefix
        // SC1 is no match. Renaming a part can therefore add or drop its shadow volume.
        if (caches && name.find("cs") != std::string::npos && !meshes.empty()) {
            std::vector<const MeshData*> list;
            for (const MeshData& mesh : meshes)
                list.push_back(&mesh);
            caches->push_back({ name + ".shv", ShadowVolumeCache(list) });
        }
        return object;
    }
};

// The world matrix of an object from the pack (rest poses).
Matrix WorldOf(const PackBuilder& pack, const std::string& name)
{
    // Reads the whole pack on each call, so the result reflects what has been added so far.
    // Matrices come from key frame 0, which each object must have. If two objects share a name,
    // the later one wins.
    std::map<std::string, std::pair<std::string, Matrix>> nodes;
    for (const auto& g : pack.Message().geomobject()) {
        Matrix m;
        for (int k = 0; k < 16; ++k)
            m.m[k] = g.object().matrixframe(0).matrix().values(k);
        nodes[g.object().name()] = { g.object().parentname(), m };
    }
    Matrix world = Matrix::Identity();
    std::string at = name;
    // Climbs to the root, putting each parent's matrix on the right. The walk ends at an empty
    // parent name or at one that isn't in the pack, so an unknown starting name gives the identity
    // without an error. Parents must not form a loop.
    while (!at.empty()) {
        auto it = nodes.find(at);
        if (it == nodes.end())
            break;
        world = world * it->second.second;
        at = it->second.first;
    }
    return world;
}

// Builds one pilot: an object for each entry of kBones, some with key frames, then a single
// skinned mesh bound to these bones by their index. The mesh is modelled around the joints at
// rest, so a change to the offsets moves the body with the skeleton.
void BuildPilot(Builder& b, int n, const std::string& parent, const std::string& pilotName)
{
    const std::string bip = "Bip0" + std::to_string(n);
    // Rest offsets of the bones from their parents (body axes).
    const Float3 offsets[kBoneCount] = {
        { -0.3f, 0, 0.18f }, // root at the seat
        { 0, 0, 0.02f }, // pelvis
        { 0, 0, 0.14f }, // spine
        { 0, 0, 0.16f }, // spine1
        { -0.02f, 0, 0.16f }, // spine2 (chest)
        { -0.03f, 0, 0.17f }, // neck
        { -0.01f, 0, 0.08f }, // head
        { 0, 0.07f, 0.12f }, { 0, 0.13f, -0.02f }, { -0.06f, 0.03f, -0.26f }, { -0.24f, 0, 0.02f }, // left arm
        { 0, -0.07f, 0.12f }, { 0, -0.13f, -0.02f }, { -0.06f, -0.03f, -0.26f }, { -0.24f, 0, 0.02f }, // right arm
    };
    Float3 world[kBoneCount];
    for (int i = 0; i < kBoneCount; ++i) {
        // Reads the parent's position from the same array, so a parent must stand before its
        // children in kBones. Rest poses hold no rotation, so adding offsets is enough; the sums
        // count from the object named by parent, which is also the space of the mesh.
        world[i] = offsets[i] + (kBones[i].parent >= 0 ? world[kBones[i].parent] : Float3 {});
        const std::string name = bip + kBones[i].suffix;
        const std::string parentName = kBones[i].parent >= 0 ? bip + kBones[kBones[i].parent].suffix : parent;
        auto& bone = b.pack.AddObject(name, parentName, Matrix::Translation(offsets[i]));
        // Animated bones: key frames every 100 ms over the clips.
        auto pose = [&](float frame) -> std::optional<Matrix> {
            // The strength of clip k: a half sine that is 0 at both ends and 1 in the middle, and
            // 0 outside the clip. In a clip from 90 to 180, frame 105 gives sin(30 degrees) = 0.5
            // and frame 135 gives 1. Gestures thus start and end in the rest pose, and
            // neighbouring clips join without a jump.
            auto clip = [&](int k) {
                const auto& a = kPilotAnimations[k];
                if (frame < float(a.start) || frame > float(a.end))
                    return 0.0f;
                return std::sin(kPi * (frame - float(a.start)) / float(a.end - a.start));
            };
            // At 30 frames a second this sways by 0.02 radians with a period of four seconds. It
            // depends on no clip, so it runs on through the gestures.
            const float breath = 0.02f * std::sin(frame / 30.0f * 2 * kPi * 0.25f);
            const std::string suffix = kBones[i].suffix;
            if (suffix == " Spine")
                return Matrix::RotationY(breath) * Matrix::Translation(offsets[i]);
            if (suffix == " Head") {
                // Clips 1 and 2 turn the head to opposite sides. The chest turns the same way by
                // 0.3 instead of 1.1 radians.
                const float yaw = 1.1f * clip(1) - 1.1f * clip(2);
                const float pitch = 0.45f * clip(3);
                return Matrix::RotationY(pitch) * Matrix::RotationZ(yaw) * Matrix::Translation(offsets[i]);
            }
            if (suffix == " Spine2") {
                const float yaw = 0.3f * clip(1) - 0.3f * clip(2);
                return Matrix::RotationZ(yaw) * Matrix::Translation(offsets[i]);
            }
            if (suffix == " R UpperArm")
                return Matrix::RotationX(-2.2f * clip(4)) * Matrix::Translation(offsets[i]);
            if (suffix == " R Forearm") {
                // The forearm swings 1.5 times a second, 20 frames a swing, between 0.2 and 1
                // times the strength of the clip. The phase counts from frame 330, where the
                // metadata has the Wave clip begin.
                const float wave = clip(4) * (0.6f + 0.4f * std::sin((frame - 330.0f) / 30.0f * 2 * kPi * 1.5f));
                return Matrix::RotationX(-0.8f * wave) * Matrix::Translation(offsets[i]);
            }
            return std::nullopt;
        };
        // pose gives nothing for the other bones, which keep their one rest matrix. For an
        // animated bone the rest matrix passed to AddObject serves as frame 0, so the keys start
        // at frame 3.
        if (pose(0.0f)) {
            const int last = kPilotAnimations[std::size(kPilotAnimations) - 1].end;
            // Steps of three frames make the times whole: frame 3 is 100 ms, frame 6 is 200 ms. If
            // last were not a multiple of 3, the final frames would get no key.
            for (int frame = 3; frame <= last; frame += 3)
                pack::AddKeyFrame(*bone.mutable_object(), frame * 100 / 3, *pose(float(frame)));
        }
    }

    // The skinned figure: torso blended between spine and chest, the rest
    // rigid on their bones.
    MeshData mesh;
    mesh.material = "Skinadv_SC_pilot";
    // The suffixes begin with a space. An unknown one gives bone 0, the root, so a misspelled
    // suffix binds its part there without an error.
    auto index = [&](const char* suffix) {
        for (int i = 0; i < kBoneCount; ++i)
            if (std::string(kBones[i].suffix) == suffix)
                return i;
        return 0;
    };
    std::vector<std::string> bones;
    for (int i = 0; i < kBoneCount; ++i)
        bones.push_back(bip + kBones[i].suffix);
    std::vector<std::array<float, 3>> weights;
    std::vector<std::array<std::uint8_t, 4>> slots;
    // weights and slots run parallel to the positions of the merged mesh, one entry a vertex.
    // Every part has to enter through this lambda; a plain Merge would shift the bindings of all
    // that follows.
    auto add = [&](const MeshData& part,
                   std::function<void(Float3, std::array<float, 3>&, std::array<std::uint8_t, 4>&)> bind) {
        for (const Float3& p : part.positions) {
            weights.emplace_back();
            slots.emplace_back();
            bind(p, weights.back(), slots.back());
        }
        Merge(mesh, part);
    };
    // Binds a part with full weight to one bone; 255 fills the other slots. The bone is captured
    // by value because the inner lambda is used after this call has returned.
    auto rigid = [&](int bone) {
        return [bone](Float3, std::array<float, 3>& w, std::array<std::uint8_t, 4>& s) {
            w = { 1, 0, 0 };
            s = { std::uint8_t(bone), 255, 255, 255 };
        };
    };
    const int spine = index(" Spine"), chest = index(" Spine2"), neck = index(" Neck"), head = index(" Head");
    const Float3 chestAt = world[chest];
    add(AtlasUv(Ellipsoid(world[index(" Spine1")] + Float3 { 0.02f, 0, 0.02f }, { 0.16f, 0.21f, 0.34f }, 12, 8),
            kJacket.lo, kJacket.hi),
        [&](Float3 p, std::array<float, 3>& w, std::array<std::uint8_t, 4>& s) {
            // The blend runs from 0.25 below the chest joint to 0.05 above it. A vertex 0.1 below
            // the joint gets t = 0.15 / 0.3 = 0.5, half spine and half chest, so the jacket twists
            // gradually when the chest turns. The clamp keeps both weights between 0 and 1, and
            // they sum to 1.
            const float t = std::clamp((p.z - (chestAt.z - 0.25f)) / 0.3f, 0.0f, 1.0f);
            w = { 1 - t, t, 0 };
            s = { std::uint8_t(spine), std::uint8_t(chest), 255, 255 };
        });
    add(AtlasUv(Lathe(world[neck], { 0, 0, 1 }, { { -0.02f, 0.075f }, { 0.05f, 0.085f }, { 0.1f, 0.06f } }, 10),
            kScarf.lo, kScarf.hi),
        rigid(neck));
    add(AtlasUv(Ellipsoid(world[head] + Float3 { 0, 0, 0.1f }, { 0.11f, 0.095f, 0.125f }, 12, 8), kFace.lo, kFace.hi),
        rigid(head));
    add(AtlasUv(Ellipsoid(world[head] + Float3 { 0.015f, 0, 0.14f }, { 0.118f, 0.104f, 0.1f }, 12, 6), kHelmet.lo,
            kHelmet.hi),
        rigid(head));
    for (const char* side : { " L", " R" }) {
        const std::string s = side;
        const int upper = index((s + " UpperArm").c_str()), fore = index((s + " Forearm").c_str()),
                  hand = index((s + " Hand").c_str());
        add(AtlasUv(Tube(world[upper], world[fore], 0.055f, 8), kJacket.lo, kJacket.hi), rigid(upper));
        add(AtlasUv(Tube(world[fore], world[hand], 0.048f, 8), kJacket.lo, kJacket.hi), rigid(fore));
        add(AtlasUv(Ellipsoid(world[hand], { 0.055f, 0.04f, 0.045f }, 8, 5), kHelmet.lo, kHelmet.hi), rigid(hand));
    }
    mesh.material = "Skinadv_SC_pilot";
    mesh.bones = bones;
    mesh.weights = weights;
    mesh.boneSlots = slots;
    b.Object(pilotName, parent, Matrix::Identity(), { mesh });
}

// Builds main airplane n, 1 to 3. Fixed structure such as wings and struts is modelled in hull
// axes; parts that turn get a matrix of their own on their axis. The order matters at the end: the
// rod dummies look up the control surfaces, and the rods look up the dummies.
void BuildMainAirplane(Builder& b, int n)
{
    const std::string sc = Sc(n);
    const std::string body = "Dummy_" + sc + "_01", hull = "Dummy_" + sc + "_02";
    const std::string fabric = "Clothadv_" + sc + "_fabric";
    const MainLayout& L = kLayout;
    const Float3 at = MainAirplanePosition(n);
    // The hull hangs under the body and carries the parts, so moving the body moves them all
    // except the rods, which stand at the scene root. The third dummy starts at the same point,
    // also at the root.
    b.Object(body, "", Matrix::Translation(at));
    b.Object(hull, body, Matrix::Identity());
    b.Object("Dummy_" + sc + "_03", "", Matrix::Translation(at));

    // Fuselage with the fixed tail surfaces.
    const std::vector<FuselageStation> stations = { { -2.72f, 0.45f, 0.5f, 0.1f }, { -2.3f, 0.5f, 0.6f, 0.1f },
        { -1.3f, 0.5f, 0.64f, 0.1f }, { 0.0f, 0.47f, 0.62f, 0.12f }, { 1.3f, 0.38f, 0.52f, 0.14f },
        { 2.6f, 0.25f, 0.38f, 0.18f }, { 3.7f, 0.13f, 0.22f, 0.23f }, { 4.58f, 0.03f, 0.06f, 0.27f } };
    // The numbers -2.72 and 4.58 repeat the x of the first and last station, so that u covers
    // exactly 0 to 1. Change them together.
    MeshData fuselage = WithMaterial(Fuselage(stations, 16, -2.72f, 4.58f, kFuselage), fabric);
    MeshData tail = StraightPanel({ L.tailX, 0, 0.27f }, { 0, 1, 0 }, -1.75f, 1.75f,
        { L.elevatorHingeX - L.tailX, 0, 0 }, { 0, 0, 1 }, 5, 6, 0.07f, 0, kTail, kTail, 0, 1);
    Merge(fuselage, tail);
    // The fin: a panel standing on the fuselage, spanned upward.
    MeshData fin = StraightPanel({ 3.9f, 0, 0.3f }, { 0, 0, 1 }, 0.0f, 0.85f, { L.rudderHingeX - 3.9f, 0, 0 },
        { 0, 1, 0 }, 3, 5, 0.08f, 0, kRudder, kRudder, 0, 0.3f);
    Merge(fuselage, fin);
    b.Object(sc + "_fuselage_cs01", hull, Matrix::Identity(), { fuselage });

    // Wings: the upper one in one piece, the lower one in two halves.
    const Float3 upperChord { L.upperChord, 0, 0 }, lowerChord { L.lowerChord, 0, 0 };
    MeshData upperWing = WithMaterial(StraightPanel({ L.upperLe, 0, L.upperZ }, { 0, 1, 0 }, -L.upperSpan, L.upperSpan,
                                          upperChord, { 0, 0, 1 }, 13, 9, 0.09f, 0.04f, kWingTop, kWingBottom, 1, 0),
        fabric);
    b.Object(sc + "_wing_up_cs01", hull, Matrix::Identity(), { upperWing });
    MeshData lowerWing;
    lowerWing.material = fabric;
    for (float side : { 1.0f, -1.0f }) {
        const float dihedral = 0.035f;
        // Each half rises by 0.035 for every unit outward, about 2 degrees. The struts, wires and
        // lower ailerons repeat this slope or its result in their own numbers, so a change here
        // must be carried over to them.
        const Float3 span = pack::Normalize({ 0, side, dihedral });
        // The wing parts share one rule for u, 0.5 - y / (2 * upperSpan), so that the pattern
        // lines up from wing to aileron. The right lower half gets 0.5 - 0.42 / 11.8 = 0.46 at the
        // root and 0.04 at the tip.
        const float u0 = 0.5f - side * L.lowerRoot / (2 * L.upperSpan),
                    u1 = 0.5f - side * L.lowerSpan / (2 * L.upperSpan);
        Merge(lowerWing,
            StraightPanel({ L.lowerLe, side * L.lowerRoot, L.lowerZ }, span, 0, L.lowerSpan - L.lowerRoot, lowerChord,
                { 0, 0, 1 }, 6, 9, 0.09f, 0.04f, kWingTop, kWingBottom, u0, u1));
    }
    b.Object(sc + "_wing_low_cs01", hull, Matrix::Identity(), { lowerWing });

    // Ailerons behind the wing tips: hinge (local Z) along the trailing edge.
    struct Aileron {
        const char* suffix;
        float side, z, x, y0, y1;
    };
    const float upperTe = L.upperLe + L.upperChord, lowerTe = L.lowerLe + L.lowerChord;
    // y0 and y1 are distances without sign; side supplies it. The lower pair sits 0.18 above
    // lowerZ because the lower wing rises toward its tips: 0.035 * (5.35 - 0.42) = 0.17 at the
    // aileron's outer end.
    const Aileron ailerons[4] = {
        { "_eleron_left01", -1, L.upperZ, upperTe, L.upperAileron0, L.upperSpan - 0.05f },
        { "_eleron_left02", -1, L.lowerZ + 0.18f, lowerTe, L.lowerAileron0, L.lowerSpan - 0.1f },
        { "_eleron_right01", 1, L.upperZ, upperTe, L.upperAileron0, L.upperSpan - 0.05f },
        { "_eleron_right02", 1, L.lowerZ + 0.18f, lowerTe, L.lowerAileron0, L.lowerSpan - 0.1f },
    };
    for (const Aileron& a : ailerons) {
        const float mid = (a.y0 + a.y1) * 0.5f * a.side;
        const Matrix frame = HingeFrame({ a.x, mid, a.z });
        const float u0 = 0.5f - a.side * a.y0 / (2 * L.upperSpan), u1 = 0.5f - a.side * a.y1 / (2 * L.upperSpan);
        MeshData surface = StraightPanel({ a.x, a.side * a.y0, a.z }, { 0, a.side, 0 }, 0, a.y1 - a.y0,
            { L.aileronChord, 0, 0 }, { 0, 0, 1 }, 3, 5, 0.1f, 0, kWingTop, kWingBottom, u0, u1);
        // The surface was built in hull axes. Taking it through the inverse of the frame and
        // giving the object that same frame leaves it in place at rest, while its vertices now
        // count from the hinge. Without the inverse it would be moved twice.
        b.Object(sc + a.suffix, hull, frame, { WithMaterial(Transformed(surface, RigidInverse(frame)), fabric) });
    }

    // Elevator and rudder.
    {
        const Matrix frame = HingeFrame({ L.elevatorHingeX, 0, 0.27f });
        MeshData elevator = StraightPanel({ L.elevatorHingeX, 0, 0.27f }, { 0, 1, 0 }, -1.8f, 1.8f, { 0.5f, 0, 0 },
            { 0, 0, 1 }, 5, 5, 0.08f, 0, kTail, kTail, 0, 1);
        b.Object(
            sc + "_elevator_cs01", hull, frame, { WithMaterial(Transformed(elevator, RigidInverse(frame)), fabric) });
        // The rudder's hinge stands upright, which is local Y of this frame instead of Z. The
        // origin at z = 0.6 lies between the rudder's ends at 0.05 and 1.25.
        const Matrix rudderFrame = HingeFrame({ L.rudderHingeX, 0, 0.6f });
        MeshData rudder = StraightPanel({ L.rudderHingeX, 0, 0.05f }, { 0, 0, 1 }, 0, 1.2f, { 0.48f, 0, 0 },
            { 0, 1, 0 }, 4, 5, 0.08f, 0, kRudder, kRudder, 0, 1);
        b.Object(sc + "_rudder_cs01", hull, rudderFrame,
            { WithMaterial(Transformed(rudder, RigidInverse(rudderFrame)), fabric) });
    }

    // Struts (wood) and bracing wires (steel).
    MeshData struts;
    struts.material = "Woodadv_SC_struts";
    MeshData wires;
    wires.material = "Met_SC_steel";
    const Float3 flow { 1, 0, 0 };
    for (float side : { 1.0f, -1.0f })
        for (float y : { 2.3f, 4.7f }) {
            // The lower ends follow the slope of the lower wing: at y = 4.7 that is -0.42 + 0.035
            // * 4.28 + 0.05 = -0.22. The extra 0.05 lets the struts end inside the wing.
            const float lowZ = L.lowerZ + 0.035f * (y - L.lowerRoot) + 0.05f;
            const Float3 fTop { L.upperLe + 0.32f, side * y, L.upperZ - 0.04f },
                fLow { L.lowerLe + 0.3f, side * y, lowZ };
            const Float3 rTop { L.upperLe + 1.25f, side * y, L.upperZ - 0.04f },
                rLow { L.lowerLe + 1.2f, side * y, lowZ };
            Merge(struts, Strut(fLow, fTop, 0.05f, 0.12f, flow, 8));
            Merge(struts, Strut(rLow, rTop, 0.05f, 0.12f, flow, 8));
            // Each strut pair is braced toward the next position inward: from 4.7 to 2.3, and from
            // 2.3 to 0.5 beside the fuselage. Five wires do it: a cross in the front plane, a
            // cross in the rear plane and a diagonal between the two.
            const float inner = y < 3 ? 0.5f : 2.3f;
            const float innerLowZ = L.lowerZ + 0.035f * (inner - L.lowerRoot) + 0.05f;
            const Float3 iTop { L.upperLe + 0.32f, side * inner, L.upperZ - 0.04f },
                iLow { L.lowerLe + 0.3f, side * inner, innerLowZ };
            const Float3 iTopR { L.upperLe + 1.25f, side * inner, L.upperZ - 0.04f };
            const Float3 iLowR { L.lowerLe + 1.2f, side * inner, innerLowZ };
            for (auto [p, q] :
                { std::pair { fLow, iTop }, { fTop, iLow }, { rLow, iTopR }, { rTop, iLowR }, { fLow, rTop } })
                Merge(wires, Tube(p, q, 0.007f, 3));
        }
    // Cabane struts from the fuselage top to the upper wing.
    for (float side : { 1.0f, -1.0f })
        for (float x : { L.upperLe + 0.35f, L.upperLe + 1.2f })
            Merge(struts,
                Strut(
                    { x + 0.05f, side * 0.38f, 0.66f }, { x, side * 0.62f, L.upperZ - 0.03f }, 0.045f, 0.1f, flow, 8));
    b.Object(sc + "_struts_cs01", hull, Matrix::Identity(), { struts });
    b.Object(sc + "_wires01", hull, Matrix::Identity(), { wires });

    // Landing gear: two V struts and the axle; the wheels turn on it.
    MeshData gear;
    gear.material = "Woodadv_SC_struts";
    const float axleZ = -1.3f, axleX = -1.3f;
    for (float side : { 1.0f, -1.0f }) {
        Merge(gear, Strut({ -1.9f, side * 0.36f, -0.42f }, { axleX, side * 0.82f, axleZ }, 0.05f, 0.11f, flow, 8));
        Merge(gear,
            Strut({ -0.75f, side * 0.36f, -0.42f }, { axleX + 0.05f, side * 0.82f, axleZ }, 0.05f, 0.11f, flow, 8));
    }
    Merge(gear, WithMaterial(Tube({ axleX, -1.12f, axleZ }, { axleX, 1.12f, axleZ }, 0.03f, 8), ""));
    Merge(gear, Strut({ 4.0f, 0, 0.05f }, { 4.3f, 0, -0.25f }, 0.04f, 0.08f, flow, 6)); // tail skid
    b.Object(sc + "_gear_cs01", hull, Matrix::Identity(), { gear });
    // Pairs of distance along the axle and radius there: 0.39 at the middle of the tyre, 0.09 at
    // the hub.
    const std::vector<Float2> wheelProfile = { { -0.07f, 0.09f }, { -0.065f, 0.3f }, { -0.05f, 0.37f }, { 0.0f, 0.39f },
        { 0.05f, 0.37f }, { 0.065f, 0.3f }, { 0.07f, 0.09f } };
    const char* wheels[2] = { "_whee_cs01", "_wheel_cs02" };
    for (int k = 0; k < 2; ++k) {
        const float side = k == 0 ? 1.0f : -1.0f;
        const Matrix frame = HingeFrame({ axleX, side * 1.0f, axleZ });
        MeshData wheel = WithMaterial(Lathe({ 0, 0, 0 }, { 0, 0, 1 }, wheelProfile, 20), "Al_SC_wheels");
        for (Float2& uv : wheel.uvSets[0])
            uv.v = 0.5f + (uv.v - 0.5f) * 0.9f;
        b.Object(sc + wheels[k], hull, frame, { wheel });
    }

    // Cowling (aluminium, open in front) and the rotary engine inside it,
    // which spins with the propeller.
    const std::vector<Float2> cowlingProfile = { { -0.42f, 0.38f }, { -0.41f, 0.47f }, { -0.36f, 0.54f },
        { -0.25f, 0.565f }, { 0.28f, 0.55f }, { 0.3f, 0.5f }, { 0.25f, 0.45f }, { -0.36f, 0.43f }, { -0.42f, 0.38f } };
    {
        // The profile runs back along the outside, turns inward and comes forward along the
        // inside, ending on its first point. The loft is thus a closed shell with a hole through
        // it; caps would shut the open front.
        std::vector<std::vector<Float3>> rings;
        for (const Float2& p : cowlingProfile)
            rings.push_back(Ring({ L.enginex + p.u, 0, L.engineZ }, { 0, -1, 0 }, { 0, 0, -1 }, p.v, p.v, 24));
        LoftOptions options;
        options.capStart = options.capEnd = false;
        // Gives the two skins separate bands of the texture. Of the nine rings, 0 to 4 take v from
        // 0 to 0.15, and 5 to 8 are shifted by 0.3, to 0.49 up to 0.6.
        options.uv = [](int i, int nRings, int j, int m) {
            return Float2 { float(j) / float(m), 0.3f * float(i) / float(nRings - 1) + (i > 4 ? 0.3f : 0.0f) };
        };
        b.Object(
            sc + "_cowling01", hull, Matrix::Identity(), { WithMaterial(Loft(rings, options), "Alenv_SC_cowling") });
    }
    const Matrix engineLocal = Matrix::Translation(L.enginex, 0, L.engineZ);
    // An empty object on the propeller shaft. The cylinders and the blade cards hang under it and
    // are modelled around its origin, so turning this one object turns them together.
    b.Object(sc + "_engine01", hull, engineLocal);
    MeshData cylinders;
    cylinders.material = "Metadv_SC_engine";
    for (int k = 0; k < 9; ++k) {
        const float t = 2 * kPi * float(k) / 9.0f;
        const Float3 dir { 0, std::cos(t), std::sin(t) };
        MeshData cylinder = Tube(dir * 0.12f, dir * 0.39f, 0.058f, 8);
        for (size_t v = 0; v < cylinder.VertexCount(); ++v)
            cylinder.uvSets[0][v] = { float(v % 9) / 9.0f, pack::Length(cylinder.positions[v]) * 2.5f };
        Merge(cylinders, cylinder);
    }
    Merge(cylinders,
        Lathe({ -0.1f, 0, 0 }, { 1, 0, 0 },
            { { -0.34f, 0.05f }, { -0.28f, 0.09f }, { -0.05f, 0.16f }, { 0.12f, 0.16f } }, 12));
    b.Object(sc + "_engine_cyl01", sc + "_engine01", Matrix::Identity(), { cylinders });

    // Propeller: three sets of six blade cards below the spinning engine.
    const float hubX = L.propX - L.enginex;
    const float R = L.propRadius;
    // The materials of sets 1, 2 and 3 carry the slow, middle and fast mask, one material a set so
    // that each can be faded by itself. The cards reach from 0.05 to 1.41 from the shaft and lie
    // 0.43 ahead of the engine's origin.
    for (int set = 1; set <= 3; ++set) {
        const std::string material = "Propeller_" + sc + "_0" + std::to_string(set);
        for (int blade = 1; blade <= 6; ++blade) {
            float angle, width, faintness = 0;
            if (set == 1) {
                // Two solid blades and four faint trailing images.
                static const float angles[6] = { 0, 180, -14, 166, -28, 152 };
                angle = angles[blade - 1];
                width = 0.2f;
                faintness = blade > 2 ? 1.0f : 0.0f;
            } else {
                // Set 3 is turned by half a step against set 2. Its cards are 1.36 * 1.05 = 1.43
                // wide, about the distance between two tips 60 degrees apart on a radius of 1.41,
                // so they close into a disc.
                angle = 60.0f * float(blade - 1) + (set == 3 ? 30.0f : 0.0f);
                width = set == 2 ? 0.42f : R * 1.05f;
            }
            const float a = angle * kPi / 180.0f;
            const Float3 radial { 0, std::cos(a), std::sin(a) }, across { 0, -std::sin(a), std::cos(a) };
            // Set 1 uses its mask in halves: the solid blades take u from 0 to 0.5, the faint
            // images 0.5 to 1. The other sets use the full width.
            const Float2 lo { faintness * 0.5f, 0 }, hi { set == 1 ? 0.5f + faintness * 0.5f : 1.0f, 1 };
            MeshData card = WithMaterial(Card(Float3 { hubX, 0, 0 } + radial * (0.05f + R * 0.5f), radial * (R * 0.5f),
                                             across * (width * 0.5f), lo, hi),
                material);
            if (set == 1) // the solid set has a little depth: a second card a hand's breadth behind
                card.Append(Card(Float3 { hubX + 0.03f, 0, 0 } + radial * (0.05f + R * 0.5f), radial * (R * 0.5f),
                    across * (width * 0.5f), lo, hi));
            char name[32];
            std::snprintf(name, sizeof name, "_screw%02d_%02d", blade, set);
            b.Object(sc + name, sc + "_engine01", Matrix::Identity(), { card });
        }
    }
    // The propeller plane and the blur seen edge-on.
    b.Object(sc + "_screw01_03i", hull, Matrix::Translation(L.propX, 0, L.engineZ));
    {
        // The rows say where the local axes go: X to body Y, Y to body Z, Z to body X. The card
        // spans local X and Z, so it reaches 1.36 to either side of the shaft and 0.14 forward and
        // back.
        Matrix side;
        const float rows[9] = { 0, 1, 0, 0, 0, 1, 1, 0, 0 };
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                side.At(r, c) = rows[r * 3 + c];
        side = side * Matrix::Translation(L.propX, 0, L.engineZ);
        b.Object("bb_" + sc + "_screw_side01", hull, side,
            { WithMaterial(Card({ 0, 0, 0 }, { R, 0, 0 }, { 0, 0, 0.14f }), "Propeller_" + sc + "_side") });
    }

    // Cockpit: coaming rings and the instrument panel (light-mapped).
    MeshData coaming;
    for (float x : { -0.33f, 0.7f }) {
        std::vector<std::vector<Float3>> rings;
        const std::vector<Float2> profile
            = { { 0.0f, 0.3f }, { 0.05f, 0.34f }, { 0.0f, 0.38f }, { -0.02f, 0.34f }, { 0.0f, 0.3f } };
        for (const Float2& p : profile) {
            std::vector<Float3> ring = Ring({ x, 0, 0.74f + p.u }, { 1, 0, 0 }, { 0, 1, 0 }, p.v * 1.25f, p.v, 18);
            rings.push_back(ring);
        }
        LoftOptions options;
        options.capStart = options.capEnd = false;
        Merge(coaming, Loft(rings, options));
        // The dark opening inside the ring.
        Merge(coaming,
            Transformed(Card({ 0, 0, 0 }, { 0.36f, 0, 0 }, { 0, 0.29f, 0 }, { 0.5f, 0.95f }, { 0.5f, 0.95f }),
                Matrix::Translation(x, 0, 0.745f)));
    }
    // The light-mapped materials read uv channel 1, which here repeats channel 0. The copy must
    // come after the last Merge into the mesh, or the second set would be shorter than the list of
    // vertices.
    coaming.uvSets.push_back(coaming.uvSets[0]);
    coaming.material = "Woodlm_SC_coaming";
    MeshData panel = Card({ -0.8f, 0, 0.84f }, { 0.03f, 0, -0.09f }, { 0, 0.3f, 0 });
    panel.uvSets.push_back(panel.uvSets[0]);
    panel.material = "Metlm_SC_panel";
    b.Object(sc + "_cockpit01", hull, Matrix::Identity(), { coaming, panel });

    // The rear cockpit's machine gun on its ring.
    MeshData gun = WithMaterial(Tube({ 1.15f, 0.0f, 1.04f }, { 0.25f, 0.0f, 1.08f }, 0.035f, 8), "Met_SC_steel");
    Merge(gun, Ellipsoid({ 0.75f, 0, 1.12f }, { 0.12f, 0.12f, 0.03f }, 10, 4));
    Merge(gun, Tube({ 1.1f, 0, 0.76f }, { 1.05f, 0, 1.04f }, 0.02f, 6));
    b.Object(sc + "_gun01", hull, Matrix::Identity(), { gun });

    // The pilot of this cockpit, with its joysticks and unit model.
    const CockpitCrew& crew = kCrew[n - 1];
    BuildPilot(b, n, hull, crew.pilot);
    // The same offset as the root bone in BuildPilot, so that the unit model and the skeleton
    // start from one point. Keep the two equal.
    b.Object(PilotUnitModel(n), hull, Matrix::Translation(-0.3f, 0, 0.18f));
    b.Object(crew.joystick1, hull, Matrix::Translation(-0.56f, 0, 0.05f),
        { WithMaterial(Tube({ 0, 0, 0 }, { -0.04f, 0, 0.6f }, 0.018f, 6), "Met_SC_steel") });
    b.Object(crew.joystick2, hull, Matrix::Translation(0.45f, 0, 0.05f),
        { WithMaterial(Tube({ 0, 0, 0 }, { -0.04f, 0, 0.55f }, 0.018f, 6), "Met_SC_steel") });

    // Cameras: the cockpit view from the pilot's eyes.
    b.pack.AddCamera("Camera_" + sc + "_cockpit01", hull, Matrix::LookAt({ -0.38f, 0, 1.08f }, { -10.38f, 0, 0.8f }),
        Matrix::PerspectiveFov(1.0f, 16.0f / 9, 0.5f, 1000));

    // Control-rod ends: dummies on the horns of the surfaces they follow and
    // on the fixed pulleys of the wings and the fuselage.
    auto dummy = [&](const std::string& suffix, const std::string& parent, Float3 bodyPoint) {
        // Turns a point in hull axes into one in the parent's axes. The hull's inverse removes the
        // airplane's place in the formation. For the upper right aileron the frame sits at (0.28,
        // 4.575, 1.44), and the point (0.4, 3.6, 1.24) becomes local (0.12, -0.2, 0.975), since
        // local Y is up and local Z is -Y.
        const Matrix parentWorld
            = parent == hull ? Matrix::Identity() : WorldOf(b.pack, parent) * RigidInverse(WorldOf(b.pack, hull));
        const Float3 local = RigidInverse(parentWorld).TransformPoint(bodyPoint);
        b.Object("Dummy_" + sc + suffix, parent, Matrix::Translation(local));
    };
    for (const char* sideName : { "right", "left" }) {
        const float side = std::string(sideName) == "left" ? -1.0f : 1.0f;
        const std::string s = sideName;
        const std::string upperAileron = sc + "_eleron_" + s + "01", lowerAileron = sc + "_eleron_" + s + "02";
        // Ends numbered 01 and 03 sit on a control surface, 0.1 or 0.12 behind its hinge, so they
        // move when it turns; those numbered 02 are fixed to the hull. One y serves both ailerons,
        // as 3.6 lies within the span of either.
        const float y = side * (L.upperAileron0 + 0.3f);
        dummy("_rod_el_" + s + "_up03", upperAileron, { upperTe + 0.12f, y, L.upperZ - 0.2f });
        dummy("_rod_el_" + s + "_dwn03", lowerAileron, { lowerTe + 0.12f, y, L.lowerZ + 0.18f + 0.2f });
        dummy("_rod_el_" + s + "_up02", hull, { upperTe - 0.05f, side * 1.2f, L.upperZ - 0.05f });
        dummy("_rod_el_" + s + "_up01", upperAileron, { upperTe + 0.12f, y, L.upperZ + 0.12f });
        dummy("_rod_el_" + s + "_dwn02", hull, { lowerTe - 0.05f, side * 1.0f, L.lowerZ + 0.1f });
        dummy("_rod_el_" + s + "_dwn01", lowerAileron, { lowerTe + 0.12f, y, L.lowerZ + 0.18f - 0.12f });
        const std::string elevator = sc + "_elevator_cs01", rudder = sc + "_rudder_cs01";
        dummy("_rod_ev_" + s + "_up02", hull, { 2.4f, side * 0.3f, 0.58f });
        dummy("_rod_ev_" + s + "_up01", elevator, { L.elevatorHingeX + 0.1f, side * 0.45f, 0.27f + 0.22f });
        dummy("_rod_ev_" + s + "_dwn02", hull, { 2.4f, side * 0.32f, -0.22f });
        dummy("_rod_ev_" + s + "_dwn01", elevator, { L.elevatorHingeX + 0.1f, side * 0.45f, 0.27f - 0.22f });
        dummy("_rod_rud_" + s + "02", hull, { 3.2f, side * 0.2f, 0.2f });
        dummy("_rod_rud_" + s + "01", rudder, { L.rudderHingeX + 0.1f, side * 0.25f, 0.2f });
    }
    // The rods themselves hang under the scene root and reach along their
    // local -X, as long as their two ends are apart at rest.
    for (const RodSpec& rod : kRods) {
        // A dummy missing from the pack would read as the identity and put that end at the scene
        // origin, so the names in kRods must match the suffixes above.
        const Float3 start = WorldOf(b.pack, "Dummy_" + sc + rod.start).TranslationPart();
        const Float3 end = WorldOf(b.pack, "Dummy_" + sc + rod.end).TranslationPart();
        // Only the length comes from the two ends. The object's matrix places the rod at its start
        // without turning it toward the end, so at rest it points straight forward.
        const float length = pack::Length(end - start);
        const bool strut = std::string(rod.rod).find("03") != std::string::npos;
        b.Object(sc + rod.rod, "", Matrix::Translation(start),
            { WithMaterial(
                Tube({ 0, 0, 0 }, { -length, 0, 0 }, strut ? 0.012f : 0.006f, strut ? 6 : 3), "Met_SC_steel") });
    }
}

// Creates the textures and materials that the meshes of BuildMainAirplane and BuildPilot name.
// Fabric and propeller materials exist once for each airplane; those with SC and no number are
// shared by all three.
void AddFlightMaterials(PackBuilder& pack)
{
    const Livery liveries[3] = {
        { Rgb(116, 104, 66), Rgb(214, 204, 170), Rgb(116, 104, 66), Insignia::Roundel, true, false, 11, 4 },
        { Rgb(178, 170, 146), Rgb(206, 200, 180), Rgb(160, 150, 124), Insignia::FrenchRoundel, true, false, 23, 7 },
        { Rgb(96, 112, 72), Rgb(170, 186, 196), Rgb(124, 96, 70), Insignia::Cross, false, true, 37, 2 },
    };
    for (int n = 1; n <= 3; ++n) {
        pack.AddTexture(Sc(n) + "_fabric.dds", Dxt1(FabricAtlas(liveries[n - 1], 1024)));
        pack.AddMaterial(
            Advanced("Clothadv_" + Sc(n) + "_fabric", Sc(n) + "_fabric.dds", 1024, "fabric_bump.jpg", 1024, 19));
    }
    pack.AddTexture("fabric_bump.jpg", Jpeg(FabricNormals(1024)));
    pack.AddTexture("wood.dds", Dxt1(WoodTexture(512, 5)));
    pack.AddTexture("wood_bump.jpg", Jpeg(WoodNormals(512)));
    pack.AddTexture("steel.dds", Dxt1(MetalTexture(256, Rgb(92, 94, 96), 7)));
    pack.AddTexture("metal_bump.jpg", Jpeg(MetalNormals(256)));
    pack.AddTexture("engine.dds", Dxt1(MetalTexture(256, Rgb(70, 66, 60), 9)));
    pack.AddTexture("engine_bump.jpg", Jpeg(EngineNormals(256)));
    pack.AddTexture("aluminium.dds", Dxt1(MetalTexture(512, Rgb(188, 186, 178), 13)));
    pack.AddTexture("cowling_obj.jpg", Jpeg(CowlingObjectNormals(256)));
    pack.AddTexture("pilot.dds", Dxt1(PilotTexture(512)));
    pack.AddTexture("pilot_bump.jpg", Jpeg(PilotNormals(512)));
    pack.AddTexture("wheel.dds", Dxt1(WheelTexture(256)));
    pack.AddTexture("cockpit_light.dds", Dxt1(CockpitLightMap(128)));
    pack.AddTexture("panel.dds", Dxt1(InstrumentPanel(256)));
    const std::pair<BladeMask, const char*> masks[4]
        = { { BladeMask::Slow, "propeller_slow.dds" }, { BladeMask::Middle, "propeller_middle.dds" },
              { BladeMask::Fast, "propeller_fast.dds" }, { BladeMask::Side, "propeller_side.dds" } };
    for (const auto& [kind, name] : masks)
        pack.AddTexture(name, AlphaMask(PropellerMask(kind, 256)));

    pack.AddMaterial(Advanced("Woodadv_SC_struts", "wood.dds", 512, "wood_bump.jpg", 512, 18));
    pack.AddMaterial(Advanced("Met_SC_steel", "steel.dds", 256, "metal_bump.jpg", 256, 11));
    pack.AddMaterial(Advanced("Metadv_SC_engine", "engine.dds", 256, "engine_bump.jpg", 256, 15));
    pack.AddMaterial(Advanced("Alenv_SC_cowling", "aluminium.dds", 512, "cowling_obj.jpg", 256, 14));
    pack.AddMaterial(Advanced("Al_SC_wheels", "wheel.dds", 256, "metal_bump.jpg", 256, 8));
    pack.AddMaterial(Advanced("Skinadv_SC_pilot", "pilot.dds", 512, "pilot_bump.jpg", 512, 4));
    pack.AddMaterial(Advanced("Metlm_SC_panel", "panel.dds", 256, "metal_bump.jpg", 256, 42, "cockpit_light.dds"));
    pack.AddMaterial(Advanced("Woodlm_SC_coaming", "wood.dds", 512, "wood_bump.jpg", 512, 30, "cockpit_light.dds"));
    // Propeller materials: one per blade set and one per side billboard of
    // each airplane (the show writes their alpha factor every frame).
    for (int n = 1; n <= 3; ++n) {
        const char* sets[4][2] = { { "_01", "propeller_slow.dds" }, { "_02", "propeller_middle.dds" },
            { "_03", "propeller_fast.dds" }, { "_side", "propeller_side.dds" } };
        // The wood map supplies the colour and the mask the outline. The materials are two-sided
        // because a blade card is a flat sheet that can be seen from in front and from behind.
        for (const auto& s : sets) {
            MaterialSpec m;
            m.name = "Propeller_" + Sc(n) + s[0];
            m.twoSided = true;
            m.alphaRef = 8;
            m.maps.push_back(Map("Diffuse", "wood.dds", 512));
            m.maps.push_back(Map("Alpha", s[1], 256));
            pack.AddMaterial(m);
        }
    }
}

// ---- Background airplanes ----------------------------------------------------

struct Design {
    // The start of the model names that use this design, and part of its texture and material
    // names: albatros_dv gives bg_albatros_dv_fabric. If one type began with another, the earlier
    // entry would win the search.
    const char* type;
    float span, chord, length;
    int wings; // 2 biplane, 3 triplane
    float gap;
    float lowerSpan; // fraction of the upper span
    bool rotary;
    int engines; // 1 tractor, 2 pushers between the wings
    Livery livery;
};

// Builds a coarse airplane, with most measures scaled from the design's length, span and chord.
// The model hangs under the dummy, and wings, struts, propellers and engine under the model. The
// pack needs a fabric material whose name is formed from the design's type.
void BuildBackgroundAirplane(PackBuilder& pack, const BackgroundAirplane& spec, const Design& d, Float3 at)
{
    const std::string model = spec.model;
    const std::string fabric = std::string("bg_") + d.type + "_fabric";
    pack.AddObject(spec.dummy, "", Matrix::Translation(at));
    const float L = d.length, h = d.length * 0.075f;
    const std::vector<FuselageStation> stations
        = { { -0.5f * L, h * 0.9f, h * 1.0f, 0 }, { -0.3f * L, h * 1.05f, h * 1.25f, 0 },
              { 0.1f * L, h * 0.8f, h * 1.0f, 0.02f * L }, { 0.5f * L, 0.02f, 0.03f, 0.05f * L } };
    MeshData body = WithMaterial(Fuselage(stations, 8, -0.5f * L, 0.5f * L, kFuselage), fabric);
    const float tailX = 0.36f * L;
    Merge(body,
        StraightPanel({ tailX, 0, 0.04f * L }, { 0, 1, 0 }, -0.16f * d.span, 0.16f * d.span, { 0.14f * L, 0, 0 },
            { 0, 0, 1 }, 2, 4, 0.08f, 0, kTail, kTail, 0, 1));
    Merge(body,
        StraightPanel({ tailX + 0.02f * L, 0, 0.05f * L }, { 0, 0, 1 }, 0, 0.16f * L, { 0.14f * L, 0, 0 }, { 0, 1, 0 },
            2, 4, 0.08f, 0, kRudder, kRudder, 0, 1));
    pack.AddMesh(pack.AddObject(model, spec.dummy), body);

    MeshData wings;
    wings.material = fabric;
    MeshData struts;
    struts.material = "bg_wood";
    const float le = -0.5f * L + 0.18f * L;
    for (int k = 0; k < d.wings; ++k) {
        // The wings are stacked evenly about a height of 0.3 gaps. Two wings 1.4 apart lie at
        // -0.28 and 1.12; three wings 0.75 apart at -0.525, 0.225 and 0.975.
        const float z = (float(k) - float(d.wings - 1) * 0.5f) * d.gap + d.gap * 0.3f;
        // Wing 0 is the lowest. Only on a biplane is it shortened by lowerSpan; below a fraction
        // of 0.9 its chord shrinks to 0.6 as well, so 0.86 gives a narrow lower wing and 0.95
        // doesn't.
        const float half = 0.5f * d.span * (k == 0 && d.wings == 2 ? d.lowerSpan : 1.0f);
        const float chord = d.chord * (k == 0 && d.wings == 2 && d.lowerSpan < 0.9f ? 0.6f : 1.0f);
        // A shorter wing uses only the middle of the texture, so the pattern keeps its scale: with
        // lowerSpan 0.86 u runs from 0.93 down to 0.07.
        Merge(wings,
            StraightPanel({ le + 0.06f * float(k), 0, z }, { 0, 1, 0 }, -half, half, { chord, 0, 0 }, { 0, 0, 1 }, 4, 5,
                0.09f, 0.03f, kWingTop, kWingBottom, 0.5f + half / d.span, 0.5f - half / d.span));
    }
    // The heights of the lowest and highest wing, by the same formula as z in the loop above. If
    // only one of them were changed, the struts would miss the wings.
    const float bottomZ = -float(d.wings - 1) * 0.5f * d.gap + d.gap * 0.3f,
                topZ = bottomZ + float(d.wings - 1) * d.gap;
    for (float side : { 1.0f, -1.0f }) {
        // The wing struts stand at 70 % of the half span, taken from the lower wing on a biplane
        // so that they don't reach past it. The same round adds this side's gear leg and wheel.
        const float y = side * 0.5f * d.span * 0.7f * (d.wings == 2 ? d.lowerSpan : 1.0f);
        Merge(struts, Strut({ le + 0.3f, y, bottomZ }, { le + 0.3f, y, topZ }, 0.06f, 0.14f, { 1, 0, 0 }, 4));
        Merge(struts,
            Strut(
                { le + d.chord * 0.75f, y, bottomZ }, { le + d.chord * 0.75f, y, topZ }, 0.06f, 0.14f, { 1, 0, 0 }, 4));
        Merge(struts,
            Strut({ -0.2f * L, side * 0.3f, -h * 1.1f }, { -0.2f * L, side * 0.9f, -h * 3.2f }, 0.05f, 0.1f,
                { 1, 0, 0 }, 4));
        Merge(struts,
            Lathe({ -0.2f * L, side * 0.95f, -h * 3.2f }, { 0, 1, 0 },
                { { -0.05f, 0.1f }, { 0.0f, 0.33f }, { 0.05f, 0.1f } }, 10));
    }
    pack.AddMesh(pack.AddObject(model + "_wings01", model), wings);
    pack.AddMesh(pack.AddObject(model + "_struts01", model), struts);

    // Engines and propellers (the show spins every ".*propeller.*" object
    // about its local x axis).
    const float propR = d.engines == 2 ? 1.9f : 1.3f;
    std::vector<Float3> props;
    // One engine puts its propeller 0.12 ahead of the nose; two put theirs 1.3 behind the trailing
    // edge, 3.2 to each side and halfway between the wings.
    if (d.engines == 1)
        props.push_back({ -0.5f * L - 0.12f, 0, 0 });
    else
        for (float side : { 1.0f, -1.0f })
            props.push_back({ le + d.chord + 1.3f, side * 3.2f, (bottomZ + topZ) * 0.5f });
    MeshData engine;
    engine.material = d.rotary ? "bg_metal" : "bg_metal";
    for (size_t k = 0; k < props.size(); ++k) {
        const Float3 p = props[k];
        if (d.engines == 2)
            Merge(engine,
                Lathe(p + Float3 { -2.6f, 0, 0 }, { 1, 0, 0 },
                    { { 0.0f, 0.1f }, { 0.4f, 0.55f }, { 2.2f, 0.5f }, { 2.5f, 0.15f } }, 8));
        else
            Merge(engine, Lathe(p, { 1, 0, 0 }, { { 0.0f, 0.1f }, { 0.08f, h * 0.9f }, { 0.4f, h * 1.0f } }, 10));
        // The card lies across the x axis with its middle at the object's origin, so a spin about
        // local x turns it in its own plane.
        MeshData prop = WithMaterial(Card({ 0, 0, 0 }, { 0, 0, propR }, { 0, 0.09f, 0 }), "bg_wood");
        char name[48];
        std::snprintf(name, sizeof name, "_propeller%02d", int(k) + 1);
        pack.AddMesh(pack.AddObject(
                         model + name, model, Matrix::Translation(p + Float3 { d.engines == 2 ? 0.1f : -0.05f, 0, 0 })),
            prop);
    }
    pack.AddMesh(pack.AddObject(model + "_engine01", model), engine);
}

void BuildAirship(PackBuilder& pack, const BackgroundAirplane& spec, Float3 at)
{
    pack.AddObject(spec.dummy, "", Matrix::Translation(at));
    const float length = 160, radius = 10;
    std::vector<std::vector<Float3>> rings;
    for (int i = 0; i <= 16; ++i) {
        const float t = float(i) / 16.0f;
        // The sine runs from 0.02 to 0.98 of a half turn, so the ends stay blunt: the radius is
        // about 2.2 at the nose and 10 in the middle. The power 0.55 fills out the shape, and the
        // second factor slims the rear half down to 0.875, which leaves 1.9 at the tail.
        const float r = radius * std::pow(std::sin(kPi * (0.02f + 0.96f * t)), 0.55f)
            * (t > 0.5f ? 1.0f - 0.25f * (t - 0.5f) : 1.0f);
        rings.push_back(Ring(
            { -length / 2 + length * t, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, std::max(r, 0.5f), std::max(r, 0.5f), 16));
    }
    LoftOptions options;
    options.uv = [](int i, int n, int j, int m) { return Float2 { float(i) / float(n - 1), float(j) / float(m) }; };
    MeshData hull = WithMaterial(Loft(rings, options), "bg_airship");
    // Cruciform tail fins.
    for (const Float3& up : { Float3 { 0, 0, 1 }, Float3 { 0, 1, 0 } })
        Merge(hull,
            StraightPanel({ 58, 0, 0 }, up, -16, 16, { 16, 0, 0 }, pack::Cross(up, { 1, 0, 0 }), 3, 3, 0.06f, 0,
                kWingTop, kWingTop, 0.1f, 0.2f));
    pack.AddMesh(pack.AddObject(spec.model, spec.dummy), hull);
    MeshData gondolas = WithMaterial(Box({ -45, -2, -13.5f }, { -30, 2, -10 }), "bg_metal");
    Merge(gondolas, Box({ 20, -2, -13 }, { 32, 2, -9.8f }));
    // The part names carry a fixed prefix and don't come from spec.model, so a second airship in
    // one pack would repeat them.
    pack.AddMesh(pack.AddObject("sl2_gondolas01", spec.model), gondolas);
    const Float3 props[4] = { { -28, 0, -11.5f }, { 34, 0, -11.5f }, { 10, 6, -9 }, { 10, -6, -9 } };
    for (int k = 0; k < 4; ++k) {
        MeshData prop = WithMaterial(Card({ 0, 0, 0 }, { 0, 0, 2.2f }, { 0, 0.2f, 0 }), "bg_wood");
        if (k >= 2)
            Merge(prop, WithMaterial(Box({ -4, -0.8f, -0.8f }, { 0, 0.8f, 0.8f }), ""));
        char name[32];
        std::snprintf(name, sizeof name, "sl2_propeller%02d", k + 1);
        pack.AddMesh(pack.AddObject(name, spec.model, Matrix::Translation(props[k])), prop);
    }
}

} // namespace

std::string PilotUnitModel(int n)
{
    return Sc(n) + "_PilotUnit01";
}

// n must be 1, 2 or 3, as it is used as an index without a check. The nose points to -X, so the
// larger x of airplanes 2 and 3 puts them behind the leader.
pack::Float3 MainAirplanePosition(int n)
{
    // A loose vee: the leader ahead, the others behind and to the sides.
    const Float3 positions[3] = { { 0, 0, 750 }, { 16, 18, 745 }, { 18, -20, 752 } };
    return positions[n - 1];
}

BakedFlight BuildFlightPack()
{
    BakedFlight baked;
    PackBuilder& pack = baked.pack;
    AddFlightMaterials(pack);
    // The Builder refers to the pack and the cache list inside baked, so baked has to stay in
    // place until the last use of b.
    Builder b { pack, &baked.shadowCaches };
    for (int n = 1; n <= 3; ++n)
        BuildMainAirplane(b, n);

    // The director's tracking camera, placed by the show; at rest it watches
    // the formation from behind.
    const Float3 lead = MainAirplanePosition(1);
    pack.AddCamera("tracking_camera01", "", Matrix::LookAt(lead + Float3 { 40, 25, 8 }, lead),
        Matrix::PerspectiveFov(1.0f, 16.0f / 9, 1, 43000));

    // Group cameras, key-framed in the frame of airplane 1's dummies.
    for (const GroupCamera& g : kGroupCameras) {
        // The name picks the movement. Each path maps t from 0 to 1 to a camera matrix in the axes
        // of the group's parent, so the view travels with that object.
        const std::string name = g.name;
        std::function<Matrix(float)> path;
        const Float3 up { 0, 0, 1 };
        if (name == "Camera1_8") // sweep round the nose from the left to the right
            path = [up](float t) {
                const float a = kPi * (0.3f + 0.4f * t);
                return Matrix::LookAt({ -6.0f - 6.0f * std::sin(a), 9.0f * std::cos(a), 2.5f }, { -1.0f, 0, 0.6f }, up);
            };
        else if (name == "Camera1_10") // from behind and above, drifting to the side
            path = [up](float t) {
                return Matrix::LookAt({ 14.0f - 2 * t, 3.0f + 8.0f * t, 5.0f - 2.0f * t }, { -2.0f, 0, 0.5f }, up);
            };
        else if (name == "Camera2_8") // along the right wing toward the tip
            path = [up](float t) { return Matrix::LookAt({ 0.8f, 1.2f + 1.5f * t, 2.4f }, { -0.2f, 6.5f, 1.4f }, up); };
        else if (name == "Camera2_12") // wide from the side: the formation passes
            path = [up](float t) {
                return Matrix::LookAt({ -25.0f + 40.0f * t, 45.0f, 3.0f }, { 5.0f - 10.0f * t, 0, 0 }, up);
            };
        else if (name == "Camera3_7") // over the gunner's shoulder
            path = [up](float t) {
                return Matrix::LookAt({ 1.4f, 0.5f - t, 1.45f }, { -8.0f, 0.0f, 0.8f + 0.3f * t }, up);
            };
        else if (name == "Camera3_9") // below the lower wing, looking up at the engine
            path = [up](float t) { return Matrix::LookAt({ -5.0f + 2.0f * t, -3.0f, -3.0f }, { -2.5f, 0, 0.3f }, up); };
        else // overhead, turning
            path = [up](float t) {
                // Every name not tested above ends here. The camera makes a quarter turn at a
                // height of 22. It looks almost straight down, so the flight direction -X serves
                // as up in place of Z, which lies close to the line of sight.
                const float a = 2 * kPi * 0.25f * t;
                return Matrix::LookAt({ 6.0f * std::cos(a), 6.0f * std::sin(a), 22.0f }, { 0, 0, 0 }, { -1, 0, 0 });
            };
        auto& camera = pack.AddCamera(name, g.parent, path(0), Matrix::PerspectiveFov(0.9f, 16.0f / 9, 1, 43000));
        // path(0) already went in as the rest matrix, so the keys start at 100 ms. They include
        // 6000 ms, which makes 60 keys and brings t to exactly 1 at the last.
        const int durationMs = 6000;
        for (int t = 100; t <= durationMs; t += 100)
            pack::AddKeyFrame(*camera.mutable_object(), t, path(float(t) / float(durationMs)));
    }

    // The ground the units stand on (never drawn).
    MeshData ground = WithMaterial(Box({ -12, -12, -0.1f }, { 12, 12, 0 }), "Met_SC_steel");
    b.Object(kUnitSurface, "", Matrix::Translation(lead + Float3 { 0, 0, -40 }), { ground });
    // These clip ranges are written out by hand, in frames. BuildPilot takes its ranges from
    // kPilotAnimations, so a change to that table has to be repeated here, or the names would
    // point at the wrong stretch of the key frames.
    pack.SetMetadata("{\"pilotAnimations\": [{\"name\": \"Idle\", \"start\": 0, \"end\": 90}, {\"name\": \"LookLeft\", "
                     "\"start\": 90, \"end\": 180}, {\"name\": \"LookRight\", \"start\": 180, \"end\": 270}, "
                     "{\"name\": \"LookDown\", \"start\": 270, \"end\": 330}, {\"name\": \"Wave\", \"start\": 330, "
                     "\"end\": 420}]}");
    return baked;
}

pack::PackBuilder BuildAirshipPack()
{
    PackBuilder pack;
    pack.AddTexture("bg_wood.dds", Dxt1(WoodTexture(128, 3)));
    pack.AddTexture("bg_metal.dds", Dxt1(MetalTexture(128, Rgb(80, 78, 74), 5)));
    pack.AddTexture("bg_airship.dds", Dxt1(AirshipTexture(512)));
    pack.AddMaterial(pack::TexturedMaterial("bg_wood", "bg_wood.dds", 128));
    pack.AddMaterial(pack::TexturedMaterial("bg_metal", "bg_metal.dds", 128));
    pack.AddMaterial(pack::TexturedMaterial("bg_airship", "bg_airship.dds", 512));

    const Design designs[] = {
        { "fokker_dr1", 7.2f, 1.0f, 5.8f, 3, 0.75f, 1.0f, true, 1,
            { Rgb(92, 104, 56), Rgb(150, 170, 190), Rgb(92, 104, 56), Insignia::StraightCross, false, false, 101, 0 } },
        { "albatros_dv", 9.0f, 1.6f, 7.3f, 2, 1.4f, 0.86f, false, 1,
            { Rgb(120, 60, 90), Rgb(160, 180, 196), Rgb(150, 110, 70), Insignia::Cross, false, true, 103, 0 } },
        { "raf_be2", 11.3f, 1.7f, 8.3f, 2, 1.85f, 0.95f, false, 1,
            { Rgb(206, 196, 160), Rgb(214, 204, 170), Rgb(206, 196, 160), Insignia::Roundel, true, false, 107, 0 } },
        { "spad_VII", 7.8f, 1.5f, 6.1f, 2, 1.35f, 0.97f, false, 1,
            { Rgb(190, 180, 150), Rgb(200, 196, 180), Rgb(190, 180, 150), Insignia::FrenchRoundel, true, false, 109,
                0 } },
        { "nieuport27", 8.2f, 1.6f, 5.8f, 2, 1.3f, 0.85f, true, 1,
            { Rgb(176, 178, 172), Rgb(190, 192, 186), Rgb(176, 178, 172), Insignia::FrenchRoundel, true, false, 113,
                0 } },
        { "gotha_gIV", 23.7f, 2.6f, 12.4f, 2, 2.4f, 0.95f, false, 2,
            { Rgb(70, 76, 92), Rgb(110, 130, 160), Rgb(70, 76, 92), Insignia::StraightCross, false, true, 127, 0 } },
    };
    for (const Design& d : designs) {
        const std::string texture = std::string("bg_") + d.type + "_fabric.dds";
        pack.AddTexture(texture, Dxt1(FabricAtlas(d.livery, 512)));
        pack.AddMaterial(pack::TexturedMaterial(std::string("bg_") + d.type + "_fabric", texture, 512));
    }
    // Finds the design whose type the model's name begins with; rfind with position 0 matches only
    // at the start. A name that fits none gets the first design without an error. The written
    // return type keeps the result a reference into the array.
    auto design = [&](const std::string& model) -> const Design& {
        for (const Design& d : designs)
            if (model.rfind(d.type, 0) == 0)
                return d;
        return designs[0];
    };
    // At rest the background airplanes wait in a row on the entry circle.
    int k = 0;
    for (const BackgroundAirplane& spec : kBackground) {
        // Each entry stands 360 / 13 = 27.7 degrees further round a circle of radius 6000 about
        // (1000, 0). k is raised here, so the height below uses the raised value: 295 + 50 = 345
        // for the first entry, 295 for the ninth. Beyond 13 entries the angles would repeat.
        const float a = 2 * kPi * float(k++) / 13.0f;
        const Float3 at { 1000 + 6000 * std::cos(a), 6000 * std::sin(a), 295 + 50.0f * float(k % 9) };
        if (std::string(spec.dummy) == "dummy_sl2")
            BuildAirship(pack, spec, at);
        else
            BuildBackgroundAirplane(pack, spec, design(spec.model), at);
    }
    return pack;
}

} // namespace content::aircraft

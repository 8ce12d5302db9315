/*
 * Turns mesh arrays, materials, lights and cameras into one ScenePack::Scene message and then into
 * the bytes of a pack file. Callers fill a MeshData and hand it to PackBuilder, which checks it,
 * interleaves its streams into a vertex buffer and stores that in the scene. Sorted name lists
 * kept beside the scene make sure that objects of different kinds never share a name and that a
 * texture is added once. Serialize and Files come last, since they write whatever the scene and
 * the side textures hold at that moment. Broken rules are reported by exceptions, not return
 * values.
 */
#include "ScenePackKit.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace content::pack {

namespace {

// Vertex-format bits, as Direct3D defines them.
constexpr std::uint32_t kFvfXyz = 0x002;
// Four blend values follow the position. Together with kFvfLastBetaUByte4 the fourth is read as
// four bytes, which gives the three weights and four bone slots that AddMesh writes.
constexpr std::uint32_t kFvfXyzB4 = 0x00C;
constexpr std::uint32_t kFvfNormal = 0x010;
constexpr std::uint32_t kFvfDiffuse = 0x040;
// The number of texture-coordinate sets is stored from bit 8 upward, so two sets add 0x200.
constexpr std::uint32_t kFvfTexCountShift = 8;
constexpr std::uint32_t kFvfLastBetaUByte4 = 0x1000;

void Put(std::string& out, const void* data, size_t size)
{
    out.append(static_cast<const char*>(data), size);
}

// Keeps the list sorted, which the binary searches in HasTexture and HasObject depend on. A name
// already present leaves the list unchanged and returns false, so one call both tests for a
// duplicate and reserves the name.
bool InsertSorted(std::vector<std::string>& list, const std::string& name)
{
    auto it = std::lower_bound(list.begin(), list.end(), name);
    if (it != list.end() && *it == name)
        return false;
    list.insert(it, name);
    return true;
}

} // namespace

Float3 operator+(Float3 a, Float3 b)
{
    return { a.x + b.x, a.y + b.y, a.z + b.z };
}
Float3 operator-(Float3 a, Float3 b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
Float3 operator*(Float3 a, float s)
{
    return { a.x * s, a.y * s, a.z * s };
}
float Dot(Float3 a, Float3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Float3 Cross(Float3 a, Float3 b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
float Length(Float3 a)
{
    return std::sqrt(Dot(a, a));
}
Float3 Normalize(Float3 a)
{
    const float l = Length(a);
    // The test avoids a division by zero. LookAt relies on the zero vector coming back unchanged
    // to notice that two directions are parallel.
    return l > 0 ? a * (1.0f / l) : a;
}

Matrix Matrix::Translation(float x, float y, float z)
{
    Matrix r;
    r.m[12] = x;
    r.m[13] = y;
    r.m[14] = z;
    return r;
}

Matrix Matrix::Scaling(float x, float y, float z)
{
    Matrix r;
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

// Points are row vectors, so each row is the image of one axis. A quarter turn sends +Y to row 1,
// (0, c, s) = (0, 0, 1), which is +Z.
Matrix Matrix::RotationX(float a)
{
    Matrix r;
    const float c = std::cos(a), s = std::sin(a);
    r.At(1, 1) = c;
    r.At(1, 2) = s;
    r.At(2, 1) = -s;
    r.At(2, 2) = c;
    return r;
}

// The sine signs are swapped compared with the other two rotations, because the cycle of axes runs
// from Z to X: a quarter turn sends +Z to row 2, (1, 0, 0).
Matrix Matrix::RotationY(float a)
{
    Matrix r;
    const float c = std::cos(a), s = std::sin(a);
    r.At(0, 0) = c;
    r.At(0, 2) = -s;
    r.At(2, 0) = s;
    r.At(2, 2) = c;
    return r;
}

// A quarter turn sends +X to row 0, (c, s, 0) = (0, 1, 0), so seen from above with Z up, positive
// angles turn from +X toward +Y.
Matrix Matrix::RotationZ(float a)
{
    Matrix r;
    const float c = std::cos(a), s = std::sin(a);
    r.At(0, 0) = c;
    r.At(0, 1) = s;
    r.At(1, 0) = -s;
    r.At(1, 1) = c;
    return r;
}

// Builds the local-to-parent matrix, not a view matrix: its rows are the camera's own axes and its
// position. Looking along +Y with up = +Z gives right = (0,1,0) × (0,0,1) = (1,0,0) and trueUp =
// (1,0,0) × (0,1,0) = (0,0,1).
Matrix Matrix::LookAt(Float3 eye, Float3 target, Float3 up)
{
    const Float3 forward = Normalize(target - eye);
    Float3 right = Normalize(Cross(forward, up));
    if (Length(right) == 0) // looking along `up`: any right angle will do
        right = Normalize(Cross(forward, Float3 { 0, 1, 0 }));
    // Reached when the view direction and up both lie along Y, where the cross product with Y is
    // zero as well.
    if (Length(right) == 0)
        right = { 1, 0, 0 };
    // Right and forward are perpendicular unit vectors, so their cross product already has unit
    // length. It replaces the given up, which need not be perpendicular to the view.
    const Float3 trueUp = Cross(right, forward);
    const Float3 back = forward * -1.0f;
    Matrix r;
    const Float3 rows[4] = { right, trueUp, back, eye };
    for (int i = 0; i < 4; ++i) {
        r.At(i, 0) = rows[i].x;
        r.At(i, 1) = rows[i].y;
        r.At(i, 2) = rows[i].z;
        r.At(i, 3) = i == 3 ? 1.0f : 0.0f;
    }
    return r;
}

// Depth maps zn to 0 and zf to 1 after the division by w. A fovY of 90 degrees gives ys = 1 /
// tan(45°) = 1, and an aspect of 2 then gives xs = 0.5. The planes must differ, because zf - zn is
// a divisor.
Matrix Matrix::PerspectiveFov(float fovY, float aspect, float zn, float zf)
{
    Matrix r;
    const float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
    r.At(0, 0) = xs;
    r.At(1, 1) = ys;
    r.At(2, 2) = zf / (zf - zn);
    // Copies z into w for the perspective division. The identity's 1 in the last corner has to be
    // cleared below, or w would be z + 1.
    r.At(2, 3) = 1;
    r.At(3, 2) = -zn * zf / (zf - zn);
    r.At(3, 3) = 0;
    return r;
}

// Ignores the fourth column and does not divide by w, so it suits object and camera matrices but
// not the result of PerspectiveFov.
Float3 Matrix::TransformPoint(Float3 p) const
{
    return { p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
        p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14] };
}

Float3 Matrix::TransformVector(Float3 v) const
{
    return { v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
        v.x * m[2] + v.y * m[6] + v.z * m[10] };
}

Matrix operator*(const Matrix& a, const Matrix& b)
{
    Matrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.At(i, k) * b.At(k, j);
            r.At(i, j) = s;
        }
    return r;
}

// Fills positions, normals and set 0 only. A mesh that also has colours or further sets needs
// those filled by the caller, or Check rejects it for unequal lengths.
std::uint16_t MeshData::AddVertex(Float3 position, Float3 normal, Float2 uv)
{
    // With at most 65535 vertices the largest index is 65534, so the cast on return cannot wrap.
    if (positions.size() >= 65535)
        throw std::length_error("a mesh holds at most 65535 vertices");
    if (uvSets.empty())
        uvSets.emplace_back();
    positions.push_back(position);
    normals.push_back(normal);
    uvSets[0].push_back(uv);
    return std::uint16_t(positions.size() - 1);
}

void MeshData::AddTriangle(std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

void MeshData::Append(const MeshData& other, const Matrix& transform)
{
    // Compares which streams exist, not how long they are. Any blend data on either side also
    // makes this false, because bone slots refer to each mesh's own bone list and would need
    // renumbering.
    const bool sameStreams = normals.empty() == other.normals.empty() && colors.empty() == other.colors.empty()
        && uvSets.size() == other.uvSets.size() && weights.empty() && other.weights.empty();
    if (!positions.empty() && !sameStreams)
        throw std::invalid_argument("Append: the meshes carry different vertex streams (or blend data)");
    if (positions.size() + other.positions.size() > 65535)
        throw std::length_error("Append: a mesh holds at most 65535 vertices");
    // An empty mesh has no streams to compare, so it takes on those of the other mesh. This lets a
    // caller start from a default MeshData and append parts to it. Material and metadata are not
    // taken over and remain the caller's to set.
    if (positions.empty()) {
        uvSets.resize(other.uvSets.size());
        if (!other.weights.empty())
            throw std::invalid_argument("Append: skinned meshes are not merged");
    }
    // Must be read before the positions are added: it is the offset that moves the other mesh's
    // indices to its copied vertices. With 4 vertices already here, index 2 becomes 6.
    const std::uint16_t base = std::uint16_t(positions.size());
    for (const Float3& p : other.positions)
        positions.push_back(transform.TransformPoint(p));
    // Normals leave out the translation, and normalising again undoes the change of length a
    // scaling transform causes.
    for (const Float3& n : other.normals)
        normals.push_back(Normalize(transform.TransformVector(n)));
    colors.insert(colors.end(), other.colors.begin(), other.colors.end());
    for (size_t s = 0; s < other.uvSets.size(); ++s)
        uvSets[s].insert(uvSets[s].end(), other.uvSets[s].begin(), other.uvSets[s].end());
    // A mirroring transform turns the triangles inside out: keep them clockwise.
    const Float3 x { transform.m[0], transform.m[1], transform.m[2] };
    const Float3 y { transform.m[4], transform.m[5], transform.m[6] };
    const Float3 z { transform.m[8], transform.m[9], transform.m[10] };
    // The sign of this triple product is that of the determinant of the upper 3 × 3 part.
    // Scaling(-1, 1, 1) gives -1, so b and c are swapped below; rotations give 1 and keep the
    // order.
    const bool mirrored = Dot(Cross(x, y), z) < 0;
    for (size_t i = 0; i + 2 < other.indices.size(); i += 3) {
        const std::uint16_t a = std::uint16_t(base + other.indices[i]);
        const std::uint16_t b = std::uint16_t(base + other.indices[i + 1]);
        const std::uint16_t c = std::uint16_t(base + other.indices[i + 2]);
        if (mirrored)
            AddTriangle(a, c, b);
        else
            AddTriangle(a, b, c);
    }
}

// Derived from the streams that are present, so it must agree with the order and sizes AddMesh
// writes. Positions, normals and one texture-coordinate set give 0x002 | 0x010 | 0x100 = 0x112.
std::uint32_t MeshData::VertexFormat() const
{
    std::uint32_t fvf = weights.empty() ? kFvfXyz : (kFvfXyzB4 | kFvfLastBetaUByte4);
    if (!normals.empty())
        fvf |= kFvfNormal;
    if (!colors.empty())
        fvf |= kFvfDiffuse;
    fvf |= std::uint32_t(uvSets.size()) << kFvfTexCountShift;
    return fvf;
}

// AddMesh calls this before it packs anything, since the packing loop indexes every stream by the
// position count and would read past the end of a shorter one.
void MeshData::Check() const
{
    const size_t n = positions.size();
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument("mesh (material \"" + material + "\"): " + what);
    };
    if (n > 65535)
        fail(std::to_string(n) + " vertices, more than 65535");
    if (!normals.empty() && normals.size() != n)
        fail("the normals do not match the positions");
    if (!colors.empty() && colors.size() != n)
        fail("the colours do not match the positions");
    if (uvSets.size() > 8)
        fail("more than 8 texture-coordinate sets");
    for (const auto& set : uvSets)
        if (set.size() != n)
            fail("a texture-coordinate set does not match the positions");
    // Weights and bone slots come as a pair: both empty, or both with one entry per position.
    if (weights.size() != boneSlots.size() || (!weights.empty() && weights.size() != n))
        fail("the blend weights and bone slots do not match the positions");
    // Slots must be filled from the front. With three bones, {0, 2, 255, 255} passes, {0, 255, 1,
    // 255} fails because a used slot follows an unused one, and {3, 255, 255, 255} fails because
    // slot 3 is past the last bone.
    for (const auto& slots : boneSlots) {
        bool unused = false;
        for (std::uint8_t s : slots) {
            if (s == 255)
                unused = true;
            else if (unused)
                fail("a used bone slot follows an unused one");
            else if (s >= bones.size())
                fail("bone slot " + std::to_string(s) + " is past the " + std::to_string(bones.size()) + " bones");
        }
    }
    if (weights.empty() && !bones.empty())
        fail("bones without blend weights");
    // With 255 bones the slots run from 0 to 254, which leaves the byte value 255 free to mean
    // unused.
    if (bones.size() > 255)
        fail("more than 255 bones");
    if (indices.size() % 3 != 0)
        fail("the index count is not a multiple of 3");
    for (std::uint16_t i : indices)
        if (i >= n)
            fail("index " + std::to_string(i) + " is past the " + std::to_string(n) + " vertices");
}

// Address values start at 1, so subtracting 1 fits each mode into two bits, U at bit 2 and V at
// bit 4. Clamp on both axes with the alpha threshold gives 1 | 8 | 32 = 41, and wrapping both
// without flags gives 0, the default of TextureMapSpec.
int AddressModes(Address u, Address v, bool alphaThreshold, bool combineAlpha)
{
    return (alphaThreshold ? 1 : 0) | (combineAlpha ? 2 : 0) | ((int(u) - 1) << 2) | ((int(v) - 1) << 4);
}

MaterialSpec PlainMaterial(const std::string& name, const ColorF& color)
{
    MaterialSpec spec;
    spec.name = name;
    spec.diffuse = spec.ambient = color;
    return spec;
}

// The colours keep MaterialSpec's defaults, so diffuse and ambient stay white.
MaterialSpec TexturedMaterial(const std::string& name, const std::string& texture, int size, int channel)
{
    MaterialSpec spec;
    spec.name = name;
    TextureMapSpec map;
    map.type = "Diffuse";
    map.textures = { texture };
    map.texCoordChannel = channel;
    map.width = map.height = size;
    spec.maps.push_back(map);
    return spec;
}

void SetMatrix(ScenePack::Matrix* out, const Matrix& m)
{
    // The values are a repeated field that add_values only appends to, so setting a matrix twice
    // without this would leave 32 floats instead of 16.
    out->clear_values();
    for (float v : m.m)
        out->add_values(v);
}

void SetColor(ScenePack::Color* out, const ColorF& c)
{
    out->set_r(c.r);
    out->set_g(c.g);
    out->set_b(c.b);
    out->set_a(c.a);
}

// Frames are stored in call order, so add them with rising times: the start is read from the first
// frame and the end from the newest. Calls at 0, 500 and 1000 leave a range of 0 to 1000.
void AddKeyFrame(ScenePack::ObjectProperties& properties, int timeMs, const Matrix& local)
{
    ScenePack::MatrixFrame* frame = properties.add_matrixframe();
    frame->set_time(timeMs);
    SetMatrix(frame->mutable_matrix(), local);
    // A lone rest pose gets no animation range; both ends are first set by the second frame.
    if (properties.matrixframe_size() > 1) {
        properties.set_animtimestart(properties.matrixframe(0).time());
        properties.set_animtimeend(timeMs);
    }
}

// Cuts exactly four characters without looking at them, so "landscape.SSS" becomes
// "landscape.textures". A name of four characters or fewer would leave nothing before the suffix
// and is refused.
std::string SideFolderName(const std::string& packName)
{
    if (packName.size() <= 4)
        throw std::invalid_argument("a pack name needs an extension: " + packName);
    return packName.substr(0, packName.size() - 4) + ".textures";
}

void PackBuilder::AddTexture(const std::string& name, Bytes data, TexturePlacement placement)
{
    // Files joins the folder and this name with a slash, so a separator inside the name would
    // place the file in another folder.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        throw std::invalid_argument("a texture name is a plain file name: \"" + name + "\"");
    if (data.empty())
        throw std::invalid_argument("texture " + name + " has no data");
    // Registered after the other checks, so a rejected texture does not reserve its name. Embedded
    // and side-folder textures share the one list and cannot repeat each other's names.
    if (!InsertSorted(textureNames, name))
        throw std::invalid_argument("texture " + name + " is added twice");
    if (placement == TexturePlacement::Embedded) {
        ScenePack::TextureImage* image = scene.add_textureimage();
        image->set_name(name);
        image->set_data(std::string(data.begin(), data.end()));
    } else
        sideTextures.emplace_back(name, std::move(data));
}

bool PackBuilder::HasTexture(const std::string& name) const
{
    return std::binary_search(textureNames.begin(), textureNames.end(), name);
}

ScenePack::Material& PackBuilder::AddMaterial(const MaterialSpec& spec)
{
    if (spec.name.empty())
        throw std::invalid_argument("a material needs a name");
    for (const ScenePack::Material& m : scene.material())
        if (m.name() == spec.name)
            throw std::invalid_argument("material " + spec.name + " is added twice");
    ScenePack::Material* m = scene.add_material();
    m->set_name(spec.name);
    SetColor(m->mutable_diffuse(), spec.diffuse);
    SetColor(m->mutable_ambient(), spec.ambient);
    SetColor(m->mutable_specular(), spec.specular);
    SetColor(m->mutable_emissive(), spec.emissive);
    m->set_power(spec.power);
    m->set_twosided(spec.twoSided);
    // An absent optional leaves the message field unset instead of writing a made-up value; the
    // empty metadata strings below are treated the same way.
    if (spec.alphaRef)
        m->set_alpharef(*spec.alphaRef);
    if (!spec.metadata.empty())
        m->set_metadata(spec.metadata);
    // Maps keep the order of the spec. The names inside a map are not compared with the textures
    // added so far, so materials and textures may be added in either order.
    for (const TextureMapSpec& map : spec.maps) {
        if (map.textures.empty())
            throw std::invalid_argument("material " + spec.name + ": map " + map.type + " names no texture");
        ScenePack::TextureMap* t = m->add_texturemap();
        t->set_typename_(map.type);
        t->set_addressmodes(map.addressModes);
        t->set_texcoordchannel(map.texCoordChannel);
        t->set_width(map.width);
        t->set_height(map.height);
        for (const std::string& name : map.textures)
            t->add_texture(name);
        if (!map.metadata.empty())
            t->set_metadata(map.metadata);
    }
    return *m;
}

// The common step of AddObject, AddCamera and AddLight, and the reason their names cannot collide.
// The parent's name is stored without checking that it exists, so a child may be added before its
// parent.
ScenePack::ObjectProperties& PackBuilder::NewObject(
    ScenePack::ObjectProperties* properties, const std::string& name, const std::string& parent)
{
    if (name.empty())
        throw std::invalid_argument("an object needs a name");
    // SceneRoot is refused before InsertSorted runs, so that name never enters the list.
    if (name == "SceneRoot" || !InsertSorted(names, name))
        throw std::invalid_argument("object name " + name + " is taken");
    properties->set_name(name);
    if (!parent.empty())
        properties->set_parentname(parent);
    return *properties;
}

bool PackBuilder::HasObject(const std::string& name) const
{
    return std::binary_search(names.begin(), names.end(), name);
}

ScenePack::GeomObject& PackBuilder::AddObject(const std::string& name, const std::string& parent, const Matrix& local)
{
    ScenePack::GeomObject* object = scene.add_geomobject();
    AddKeyFrame(NewObject(object->mutable_object(), name, parent), 0, local);
    return *object;
}

// Puts all streams into one interleaved vertex string. A vertex with a normal and one
// texture-coordinate set takes 12 + 12 + 8 = 32 bytes, with set 0 at byte 24; skinning inserts 16
// bytes after the position, and a colour adds 4 after the normal.
ScenePack::Mesh& PackBuilder::AddMesh(ScenePack::GeomObject& object, const MeshData& data, int time)
{
    data.Check();
    ScenePack::MeshFrame* frame = nullptr;
    // Meshes with the same time share a frame, so an object with several materials gets several
    // meshes in one frame. A new frame is added only for a time not seen before.
    for (ScenePack::MeshFrame& f : *object.mutable_meshframe())
        if (f.time() == time)
            frame = &f;
    if (!frame) {
        frame = object.add_meshframe();
        frame->set_time(time);
    }
    ScenePack::Mesh* mesh = frame->add_mesh();
    if (!data.material.empty())
        mesh->set_materialname(data.material);
    mesh->set_vertexformat(int(data.VertexFormat()));
    const size_t n = data.positions.size();
    mesh->set_numvertices(int(n));
    std::string vertices;
    for (size_t i = 0; i < n; ++i) {
        // Copies the three floats as they lie in memory, so Float3 must stay exactly three packed
        // floats. The same holds for the two floats of Float2 below.
        Put(vertices, &data.positions[i], 12);
        if (!data.weights.empty()) {
            Put(vertices, data.weights[i].data(), 12);
            Put(vertices, data.boneSlots[i].data(), 4);
        }
        if (!data.normals.empty())
            Put(vertices, &data.normals[i], 12);
        if (!data.colors.empty())
            Put(vertices, &data.colors[i], 4);
        for (const auto& set : data.uvSets)
            Put(vertices, &set[i], 8);
    }
    mesh->set_vertices(std::move(vertices));
    mesh->set_numindices(int(data.indices.size()));
    std::string indices;
    indices.reserve(data.indices.size() * 2);
    // Each index is written low byte first: 300 (0x012C) becomes the bytes 0x2C and 0x01.
    for (std::uint16_t i : data.indices) {
        indices.push_back(char(i & 0xFF));
        indices.push_back(char(i >> 8));
    }
    mesh->set_indices(std::move(indices));
    // The index repeats the bone's position in data.bones, which is the number the packed bone
    // slots use. Reordering the list without the slots would tie vertices to the wrong bones.
    for (size_t b = 0; b < data.bones.size(); ++b) {
        ScenePack::Bone* bone = mesh->add_bone();
        bone->set_name(data.bones[b]);
        bone->set_index(int(b));
    }
    if (!data.metadata.empty())
        mesh->set_metadata(data.metadata);
    return *mesh;
}

ScenePack::Camera& PackBuilder::AddCamera(
    const std::string& name, const std::string& parent, const Matrix& local, const Matrix& projection)
{
    ScenePack::Camera* camera = scene.add_camera();
    AddKeyFrame(NewObject(camera->mutable_object(), name, parent), 0, local);
    SetMatrix(camera->mutable_projectionmatrix(), projection);
    return *camera;
}

// The rest pose places and aims the light, and LookAt gives a matching matrix because lights shine
// along their local -Z.
ScenePack::Light& PackBuilder::AddLight(
    const std::string& name, const std::string& parent, const Matrix& local, const LightSpec& spec)
{
    ScenePack::Light* light = scene.add_light();
    AddKeyFrame(NewObject(light->mutable_object(), name, parent), 0, local);
    light->set_type(spec.type);
    SetColor(light->mutable_diffuse(), spec.diffuse);
    SetColor(light->mutable_specular(), spec.specular);
    SetColor(light->mutable_ambient(), spec.ambient);
    // Range, falloff, attenuation and cone angles are written only when the spec gives them, so a
    // reader of the message can tell an unset value from a zero.
    if (spec.range)
        light->set_range(*spec.range);
    if (spec.falloff)
        light->set_falloff(*spec.falloff);
    if (spec.attenConst)
        light->set_attenconst(*spec.attenConst);
    if (spec.attenLinear)
        light->set_attenlinear(*spec.attenLinear);
    if (spec.attenQuad)
        light->set_attenquad(*spec.attenQuad);
    if (spec.theta)
        light->set_theta(*spec.theta);
    if (spec.phi)
        light->set_phi(*spec.phi);
    for (const std::string& excluded : spec.excludedObjects)
        light->add_excludedobject(excluded);
    return *light;
}

void PackBuilder::SetAmbient(const ColorF& color, const std::vector<std::string>& excludedObjects)
{
    ScenePack::Environment* environment = scene.mutable_environment();
    SetColor(environment->mutable_ambient(), color);
    // The colour is overwritten by a second call, but the exclusions are a repeated field and
    // would pile up without this.
    environment->clear_ambientexcludedobject();
    for (const std::string& name : excludedObjects)
        environment->add_ambientexcludedobject(name);
}

Bytes PackBuilder::Serialize() const
{
    // Checked first so that the exception can name the missing fields.
    if (!scene.IsInitialized())
        throw std::invalid_argument("the pack misses required fields: " + scene.InitializationErrorString());
    // The inner block matters: the coded stream flushes its buffer and hands back unused space
    // when it is destroyed, so out has its final content and length only after the closing brace.
    std::string out;
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        // Fixes the order of map entries, which protobuf otherwise leaves open, so equal scenes
        // give equal bytes within one build.
        coded.SetSerializationDeterministic(true);
        if (!scene.SerializeToCodedStream(&coded))
            throw std::runtime_error("the pack could not be serialised");
    }
    return Bytes(out.begin(), out.end());
}

std::vector<std::pair<std::string, Bytes>> PackBuilder::Files(const std::string& packName) const
{
    std::vector<std::pair<std::string, Bytes>> files;
    files.emplace_back(packName, Serialize());
    // The folder name is worked out only when there are loose textures, so a pack with embedded
    // ones alone may have a name too short for SideFolderName.
    if (!sideTextures.empty()) {
        const std::string folder = SideFolderName(packName);
        for (const auto& [name, data] : sideTextures)
            files.emplace_back(folder + "/" + name, data);
    }
    return files;
}

} // namespace content::pack

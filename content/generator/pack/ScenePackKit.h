// The scene-pack kit: builds `ScenePack::Scene` messages through the engine's
// own generated classes and writes them, deterministically, as the loader
// reads them.
//
// Conventions of the packs (what the loader expects):
// - Z is up; matrices are 16 floats in Direct3D row-vector order, so a point
//   goes to the world as p × local × parent world (translation in the last row).
// - Cameras look along their local -Z with +Y up; lights shine along local -Z.
// - Key-frame times are milliseconds; every object gets at least one key frame
//   (its rest pose).
// - Vertices: position, [three blend weights and four bone bytes], normal,
//   [colour], then the texture-coordinate sets (two floats each). Meshes that
//   need tangents keep set 0 at byte 24 and set 1 at byte 32, so they have a
//   normal and no colour.
//
// Typical use:
//   content::pack::PackBuilder pack;
//   pack.AddTexture("grass.jpg", jpegBytes);
//   pack.AddMaterial(content::pack::TexturedMaterial("Grass", "grass.jpg", 512));
//   auto& field = pack.AddObject("Field01", "", Matrix::Translation(0, 0, 0));
//   pack.AddMesh(field, meshData);
//   for (auto& [name, bytes] : pack.Files("landscape.SSS")) write(name, bytes);
#pragma once

#include "Scene.pb.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace content::pack {

using Bytes = std::vector<std::uint8_t>;

struct Float2 {
    float u = 0, v = 0;
};

struct Float3 {
    float x = 0, y = 0, z = 0;
};

Float3 operator+(Float3 a, Float3 b);
Float3 operator-(Float3 a, Float3 b);
Float3 operator*(Float3 a, float s);
float Dot(Float3 a, Float3 b);
Float3 Cross(Float3 a, Float3 b);
float Length(Float3 a);
Float3 Normalize(Float3 a); // the zero vector stays zero

// A Direct3D matrix, row-vector order: m[row * 4 + column].
struct Matrix {
    float m[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

    static Matrix Identity() { return {}; }
    static Matrix Translation(float x, float y, float z);
    static Matrix Translation(Float3 t) { return Translation(t.x, t.y, t.z); }
    static Matrix Scaling(float x, float y, float z);
    // Left-handed rotations as D3DXMatrixRotationX/Y/Z build them.
    static Matrix RotationX(float radians);
    static Matrix RotationY(float radians);
    static Matrix RotationZ(float radians);
    // The local matrix of a camera (or light) at `eye` whose local -Z points at
    // `target` and whose local +Y leans toward `up`.
    static Matrix LookAt(Float3 eye, Float3 target, Float3 up = { 0, 0, 1 });
    // The projection the engine's cameras use (D3DXMatrixPerspectiveFovLH).
    static Matrix PerspectiveFov(float fovY, float aspect, float nearPlane, float farPlane);

    float& At(int row, int column) { return m[row * 4 + column]; }
    float At(int row, int column) const { return m[row * 4 + column]; }
    Float3 TranslationPart() const { return { m[12], m[13], m[14] }; }
    Float3 TransformPoint(Float3 p) const;
    Float3 TransformVector(Float3 v) const; // without translation
};

// a × b: first a, then b (a local matrix times its parent's world matrix).
Matrix operator*(const Matrix& a, const Matrix& b);

// Vertex and index arrays of one mesh. Optional streams are empty or hold one
// entry per position.
struct MeshData {
    std::vector<Float3> positions;
    std::vector<Float3> normals;
    std::vector<std::uint32_t> colors; // D3DCOLOR, 0xAARRGGBB
    std::vector<std::vector<Float2>> uvSets; // at most 8 sets
    // Skinning: three weights (the fourth is 1 - their sum) and four bone
    // slots per vertex; unused slots 255, after the used ones. Slot k refers to
    // bones[k], an object of the same scene.
    std::vector<std::array<float, 3>> weights;
    std::vector<std::array<std::uint8_t, 4>> boneSlots;
    std::vector<std::string> bones;
    std::vector<std::uint16_t> indices; // triangle list, 16-bit
    std::string material;
    std::string metadata;

    size_t VertexCount() const { return positions.size(); }
    size_t TriangleCount() const { return indices.size() / 3; }
    // Adds one vertex with a normal and a UV in set 0 (creating the streams
    // the first time); returns its index.
    std::uint16_t AddVertex(Float3 position, Float3 normal, Float2 uv);
    void AddTriangle(std::uint16_t a, std::uint16_t b, std::uint16_t c);
    // Appends another mesh's vertices moved by `transform` (normals turned by
    // it and renormalised) and its triangles. Both must carry the same streams.
    void Append(const MeshData& other, const Matrix& transform = Matrix::Identity());
    // The vertex format (FVF) these streams make.
    std::uint32_t VertexFormat() const;
    // Throws std::invalid_argument naming the problem when the streams do not
    // agree, an index is out of range or the mesh is too big for 16-bit indices.
    void Check() const;
};

struct ColorF {
    float r = 1, g = 1, b = 1, a = 1;
};

// One texture map of a material (`typeName` "Diffuse", "Bump", "Alpha", ...).
struct TextureMapSpec {
    std::string type = "Diffuse";
    std::vector<std::string> textures; // several names: animated frames
    int texCoordChannel = 0;
    int width = 0; // the requested size; give both
    int height = 0;
    int addressModes = 0; // see AddressModes()
    std::string metadata;
};

enum class Address { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4 };
// The `addressModes` bits: U and V modes, the alpha threshold of a
// DiffuseAlpha map made from colour (bit 0), and the combination of a later
// Alpha map into the Diffuse map (bit 1).
int AddressModes(Address u, Address v, bool alphaThreshold = false, bool combineAlpha = false);

struct MaterialSpec {
    std::string name;
    ColorF diffuse { 1, 1, 1, 1 };
    ColorF ambient { 1, 1, 1, 1 };
    ColorF specular { 0, 0, 0, 1 };
    ColorF emissive { 0, 0, 0, 1 };
    float power = 0;
    bool twoSided = false;
    std::optional<int> alphaRef;
    std::vector<TextureMapSpec> maps;
    std::string metadata; // JSON, e.g. {"diffuseMixMode": "MULTIPLY"}
};

// A material of one colour (diffuse and ambient), without maps.
MaterialSpec PlainMaterial(const std::string& name, const ColorF& color = { 1, 1, 1, 1 });
// A white material with one Diffuse map of the given square size.
MaterialSpec TexturedMaterial(const std::string& name, const std::string& texture, int size, int channel = 0);

struct LightSpec {
    ScenePack::Light::Type type = ScenePack::Light::POINT;
    ColorF diffuse { 1, 1, 1, 1 };
    ColorF specular { 1, 1, 1, 1 };
    ColorF ambient { 0, 0, 0, 1 };
    std::optional<float> range, falloff, attenConst, attenLinear, attenQuad, theta, phi;
    std::vector<std::string> excludedObjects;
};

enum class TexturePlacement {
    Embedded, // a TextureImage inside the pack
    SideFolder, // a loose file in "<pack minus its last four characters>.textures"
};

class PackBuilder {
public:
    PackBuilder() = default;

    // Texture files (whole JPEG, PNG, TGA or DDS files), looked up by name.
    // A name may be added once.
    void AddTexture(const std::string& name, Bytes data, TexturePlacement placement = TexturePlacement::Embedded);
    bool HasTexture(const std::string& name) const;

    ScenePack::Material& AddMaterial(const MaterialSpec& spec);

    // A geometry object (a dummy until a mesh is added) under `parent` (empty:
    // the scene root), with its rest pose as the key frame at time 0.
    ScenePack::GeomObject& AddObject(
        const std::string& name, const std::string& parent, const Matrix& local = Matrix::Identity());
    // Adds the mesh to the object's mesh frame at `time` (created when new).
    ScenePack::Mesh& AddMesh(ScenePack::GeomObject& object, const MeshData& mesh, int time = 0);

    ScenePack::Camera& AddCamera(
        const std::string& name, const std::string& parent, const Matrix& local, const Matrix& projection);
    ScenePack::Light& AddLight(
        const std::string& name, const std::string& parent, const Matrix& local, const LightSpec& spec);

    void SetAmbient(const ColorF& color, const std::vector<std::string>& excludedObjects = {});
    void SetMetadata(const std::string& json) { scene.set_metadata(json); }

    // Names must be unique across all kinds; throws std::invalid_argument on a
    // repeated or empty name.
    bool HasObject(const std::string& name) const;

    ScenePack::Scene& Message() { return scene; }
    const ScenePack::Scene& Message() const { return scene; }

    // The pack's bytes: same messages, same bytes. Throws when a required
    // field is missing.
    Bytes Serialize() const;
    // Every file of the pack: first the pack itself under `packName`, then the
    // side-folder textures as "<folder>/<texture name>", in the order added.
    std::vector<std::pair<std::string, Bytes>> Files(const std::string& packName) const;

private:
    ScenePack::ObjectProperties& NewObject(
        ScenePack::ObjectProperties* properties, const std::string& name, const std::string& parent);

    ScenePack::Scene scene;
    std::vector<std::string> names; // objects of every kind, sorted
    std::vector<std::string> textureNames; // sorted
    std::vector<std::pair<std::string, Bytes>> sideTextures;
};

// Key frames: appends a pose at `timeMs` to an object's properties.
void AddKeyFrame(ScenePack::ObjectProperties& properties, int timeMs, const Matrix& local);

// Fills a pack message's matrix and colour fields.
void SetMatrix(ScenePack::Matrix* out, const Matrix& m);
void SetColor(ScenePack::Color* out, const ColorF& c);

// The side folder the loader mounts for a pack: the name minus its last four
// characters, plus ".textures".
std::string SideFolderName(const std::string& packName);

} // namespace content::pack

// The scene-pack messages and what every reader of them shares: the colour
// and matrix conversions, the checks of object and matrix data, and the
// stream that feeds a storage file to the parser.
#pragma once

#include "Scene.pb.h"

#include <Engine/Storage.h>

#include <d3dx9math.h>

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <string>
#include <vector>

void ColorFromScenePack(D3DXCOLOR& out, const ScenePack::Color& color);
// Copies the values in order; entries beyond those given keep what they held,
// values beyond 16 are ignored.
void MatrixFromScenePack(float out[16], const ScenePack::Matrix& matrix);

// True when the object properties can build an object: at least one key
// frame and 16 values in every key matrix. Otherwise `why` says what is wrong.
// The longest object name a pack may give.
constexpr size_t kMaxObjectNameLength = 256;
bool CheckObjectProperties(const ScenePack::ObjectProperties& properties, std::string* why);
// A name as a log line shows it: its start when it is long (a script can
// make a name of any length, a pack one as long as the pack).
std::string ShownObjectName(const std::string& name);

// The byte limit of one scene pack.
constexpr int kScenePackByteLimit = 671088640;

// The most objects one scene holds, from its packs and clones together.
constexpr size_t kMaxSceneObjects = 65536;
// The most lights one scene holds: every mesh drawn with light culling looks
// at each of them.
constexpr size_t kMaxSceneLights = 256;
// The most materials one scene holds, those replaced by a later one of the
// same name too: a material takes some 6 KB and its effect's choice.
constexpr size_t kMaxSceneMaterials = 4096;
// The most meshes one scene holds: an empty mesh costs some 10 KB.
constexpr size_t kMaxSceneMeshes = 32768;
// The most bytes the copies of a scene's objects may hold of their own
// (scripts clone without other bound of size: one large mesh cloned to the
// object bound would take gigabytes).
constexpr size_t kMaxSceneCopyBytes = size_t(256) << 20;
// The most bytes the tangent frames the meshes of a scene build at their
// first draw may hold together, copies' meshes too: a mesh's frames hold
// some three times its indices' bytes and five times its vertices' (more as
// vertices split), so a pack within its byte limit made the program hold
// gigabytes more, and spend tens of seconds, in its first frame (60 million
// indices, 120 MB: 343 MB more and 3.7 s). The shipped packs would build
// some 23 MB were every mesh to need them.
constexpr size_t kMaxSceneTangentBytes = size_t(256) << 20;
// The most bytes the tangent frames of all the scenes alive may hold
// together: the player holds four scenes, each of which could build a
// scene's bound of them.
constexpr size_t kMaxProgramTangentBytes = size_t(256) << 20;
// The most texels the textures a scene's maps make of images may hold
// together, as the images' sizes rounded up to powers of two (a map asks for
// no more): a small picture can make a large texture, and maps of many
// materials make one picture again under each material's diffuse name.
constexpr uint64_t kMaxSceneTextureTexels = uint64_t(1) << 27;
// The most texels the textures of all the scenes alive may hold together: the
// player holds four scenes, and four packs each at a scene's bound would hold
// 2.9 GB of textures with their levels. The shipped packs charge some 31
// million.
constexpr uint64_t kMaxProgramTextureTexels = uint64_t(1) << 27;
// The most textures a scene's maps make of images (and cubes) together: a
// texture of a single texel takes some 4 KB of its own once drawn, so 65,535
// of them (a pack of 3 MB) held 270 MB while charged 65,535 texels.
constexpr size_t kMaxSceneTextures = 16384;
// The most bytes of metadata texts of one pack's materials and objects read
// as JSON, which takes some 30 times their bytes.
constexpr size_t kScenePackMetadataBytes = 1048576;
// The most parents an object may have above it, up to the scene root: from a
// pack or a clone. Walks of the hierarchy that recurse stay far inside the
// stack with it.
constexpr size_t kMaxObjectDepth = 256;
// The most slot-table entries the key frames of one pack's objects may make
// together; the work of a table goes with its entries.
constexpr size_t kScenePackKeySlotLimit = 33554432;

// The most faces of a mesh reordered for the vertex cache at load: some
// eight times a closed mesh of 65,535 vertices. Reordering takes five copies
// of the indices and some 0.2 us a face, and a mesh of more faces than this
// shares each vertex among so many that its faces keep their order anyway:
// one mesh of 20 million faces (a pack of 116 MB) spent 3.9 s and 300 MB
// more in it. Larger meshes are drawn in the order given.
constexpr uint32_t kMaxOptimisedMeshFaces = 524288;

// The most entries the mesh frames after the first of one pack's objects
// may make together, each frame and each mesh of one an entry.
constexpr size_t kScenePackMeshFrameEntryLimit = 262144;

// The longest texture name a pack's map may give, that of the longest path
// a file has: an alpha map combined with the diffuse map looks each of its
// frames up under the diffuse map's first name joined to its own, so a name
// of 10 MB made every frame copy and compare 10 MB, and kept a copy for
// every picture it loaded.
constexpr size_t kMaxTextureNameLength = 260;

// The most frames one pack's texture maps name together, a map without any
// counting as one: every frame looks its picture up by name, in every
// storage when it is missing.
constexpr size_t kScenePackMapFrameLimit = 65536;

// What parsing a pack would allocate, measured from its bytes before any of
// it is parsed: the messages and texts it holds and the heap each takes.
struct ScenePackMeasure {
    uint64_t bytes = 0; // the bytes walked
    uint64_t elements = 0; // messages and texts
    uint64_t heapBytes = 0; // the heap the parser would take for them
    // The message kind that takes the most of it.
    std::string heaviestKind;
};
// The heap the parser may take for a pack of so many bytes: a few times its
// size (a key frame takes some four times its bytes) and 64 MiB, no more
// than 2 GiB.
uint64_t ScenePackHeapLimit(uint64_t packBytes);
// Walks a pack's messages without parsing them, up to the heap limit of
// `packBytes`; false (with `why` naming what would take too much) when they
// would pass it. Malformed data end the walk: the parser refuses them.
bool MeasureScenePack(
    google::protobuf::io::ZeroCopyInputStream* stream, uint64_t packBytes, ScenePackMeasure* measure, std::string* why);

// Parses a whole pack from memory with the loader's limits; false when the
// data are malformed or a required field is missing (what was read stays),
// or when they would take more heap than ScenePackHeapLimit allows (nothing
// is read then).
bool ParseScenePack(const void* data, int size, ScenePack::Scene* scene);
// Parses a pack from the stream, false when it does not parse or misses a
// required field (what it holds so far stays in `scene`).
bool ParseScenePackFrom(google::protobuf::io::CodedInputStream* input, ScenePack::Scene* scene);

class StorageFileInputStream final : public google::protobuf::io::ZeroCopyInputStream {
public:
    explicit StorageFileInputStream(Storage::IStorageFile* file);
    ~StorageFileInputStream() override;
    StorageFileInputStream(const StorageFileInputStream&) = delete;
    StorageFileInputStream& operator=(const StorageFileInputStream&) = delete;

    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    int64_t ByteCount() const override { return position; }

    // The most a refill reads; the buffer itself is no larger than the file.
    static constexpr int kBufferSize = 10485760;

private:
    Storage::IStorageFile* file;
    int64_t capacity;
    uint8_t* buffer;
    int64_t position = 0;
    int64_t remaining = 0;
};

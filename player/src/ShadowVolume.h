// Shadow volumes of the airplane parts. A volume is built once on the CPU:
// every triangle gets vertices of its own that carry its face normal, and
// every edge it shares with an earlier triangle gets a degenerate quad. The
// vertex shader "ShadowVolume.vsh" pushes the vertices that face away from the
// light along the light vector, which opens the quads into the volume's
// sides. Built volumes are kept in ".shv" cache files; the program carries the
// caches of its own airplane parts, so building runs only for parts without.
#pragma once

#include <Engine/BufferManager.h>
#include <Engine/Technique.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GeomObject;

// One vertex of a volume: object-space position and the normal of the
// triangle it belongs to (not normalised).
struct ShadowVolumeVertex {
    float x, y, z;
    float nx, ny, nz;
};
static_assert(sizeof(ShadowVolumeVertex) == 24);

// A volume in memory: its vertices and its triangle list.
struct ShadowVolumeMesh {
    std::vector<ShadowVolumeVertex> vertices;
    std::vector<uint16_t> indices;
};

// The most vertices a volume may have: its indices are 16-bit.
constexpr size_t kMaxShadowVolumeVertices = 65536;
// The most vertices all volumes of a show hold together (the 27 parts of the
// shipped airplanes hold 51,336): about 32 MB of buffers and as much in cache
// files, whatever a pack gives to cast shadows.
constexpr size_t kMaxShadowVolumeVerticesInAll = size_t(1) << 20;

// Maps every vertex to the first vertex with the same position on a grid of
// 1/1000 and rewrites the indices with the mapped ones.
void WeldShadowVolumeIndices(const std::vector<D3DXVECTOR3>& positions, std::vector<uint32_t>& indices);

// False with the reason when a volume over this many positions and
// triangles cannot be drawn with 16-bit indices or needs more than `room`
// vertices: it has a vertex for every position and three more for every
// triangle at the least. Checked before anything is built, so a part of
// millions of triangles costs nothing.
bool ShadowVolumeCanFit(
    size_t positionCount, size_t triangleCount, std::string* error, size_t room = kMaxShadowVolumeVertices);

// Builds the closed volume of a triangle list (indices into positions,
// welded). `mirrored` turns the face normals round for objects whose world
// matrix mirrors them. False with the reason when the input does not make a
// volume (an index past the positions, more vertices than 16-bit indices
// reach).
bool BuildShadowVolumeMesh(const std::vector<D3DXVECTOR3>& positions, const std::vector<uint32_t>& indices,
    bool mirrored, ShadowVolumeMesh* volume, std::string* error);

// The ".shv" file of a volume: vertex count, index count (both unsigned
// 32-bit little-endian), the vertices and the 16-bit indices.
std::vector<uint8_t> WriteShadowVolumeCache(const ShadowVolumeMesh& volume);
// The most indices a volume of this many vertices has: a build makes three
// vertex copies and at most 21 indices (a cap and three quads) a triangle.
constexpr uint64_t MostShadowVolumeIndices(uint64_t vertexCount)
{
    return 7 * vertexCount;
}
// Reads a ".shv" file. False with the reason when the size disagrees with the
// header, there are more vertices than 16-bit indices reach, more indices than
// a volume of its vertices has, the indices do not form whole triangles or an
// index lies past the vertices.
bool ReadShadowVolumeCache(const void* data, size_t size, ShadowVolumeMesh* volume, std::string* error);
// False with the reason when the volume does not stand on exactly these
// positions: a build puts every vertex it makes on one of them and keeps each
// of them as a vertex, so a cache written for other meshes (an older run's
// object of the same name) stands elsewhere. Positions compare bit for bit,
// as a build copies them.
bool ShadowVolumeStandsOn(
    const ShadowVolumeMesh& volume, const std::vector<D3DXVECTOR3>& positions, std::string* error);
// False with the reason when the volume's caps are not the triangles these
// indices make of these positions (welded as a build welds them), or face the
// other way than a build for an object so mirrored gives them: a cache
// written for the same positions joined otherwise, or for the object
// mirrored. The order of triangles and vertices may differ.
bool ShadowVolumeCapsMatch(const ShadowVolumeMesh& volume, const std::vector<D3DXVECTOR3>& positions,
    const std::vector<uint32_t>& indices, bool mirrored, std::string* error);

// The most caches one run of the program saves. Every save is a name new to
// the working folder, which the case-blind look-up of the next name then
// lists again: a pack of thousands of casters without caches took seconds of
// saving at the start (4,096: 7 s). The program's own parts carry theirs.
constexpr size_t kMaxShadowVolumeCachesSaved = 64;
// Starts the count of saved caches again, as at the start of a run.
void ResetShadowVolumeCachesSaved();

// The shift along the light that every volume gets when it is drawn: one
// value for all volumes (the change handler of
// "StencilShadow.ShadowVolume.Shift").
void SetShadowVolumeShift(float shift);
float GetShadowVolumeShift();

class CShadowVolume {
public:
    CShadowVolume() = default;

    // Loads the object's cache or, without a usable one, builds the volume
    // from the object's meshes and writes its cache. A volume of more than
    // `room` vertices is refused with a log line and left empty.
    void Init(GeomObject* object, size_t room = kMaxShadowVolumeVerticesInAll);
    // Loads a cache that a build from `positionCount` positions and
    // `triangleCount` triangles could have written: a file larger than that
    // is refused before it is read. Given the positions themselves, a cache
    // that does not stand on them is refused too, and given their indices as
    // well, one whose caps are not their triangles as this object (mirrored
    // or not) has them.
    bool LoadCache(const std::string& fileName, size_t room = kMaxShadowVolumeVerticesInAll,
        size_t positionCount = kMaxShadowVolumeVertices, size_t triangleCount = kMaxShadowVolumeVertices / 3,
        const std::vector<D3DXVECTOR3>* positions = nullptr, const std::vector<uint32_t>* indices = nullptr);
    void Build(const std::vector<D3DXVECTOR3>& positions, const std::vector<uint32_t>& indices,
        size_t room = kMaxShadowVolumeVerticesInAll);
    void CreateBuffers(const std::vector<ShadowVolumeVertex>& vertices, const std::vector<uint16_t>& indices);
    void SaveCache(const std::string& fileName);
    // Reads and assembles "ShadowVolume.vsh" and creates the shader; a
    // volume tries once, so a file that cannot be read or assembled is not
    // read again every frame.
    bool CreateVertexShader();
    // Takes another volume's shader (or its failure to make one) as its own.
    void ShareShader(const CShadowVolume& from);
    void SetShaderConstants();
    void Render();
    void Release();

    void SetLightVector(const D3DXVECTOR4& light) { m_LightVector = light; }
    const D3DXVECTOR4& GetLightVector() const { return m_LightVector; }
    void SetLength(float length) { m_fLength = length; }
    float GetLength() const { return m_fLength; }
    GeomObject* GetObject() const { return m_pObject; }
    int GetVertexCount() const { return m_nVertexCount; }
    int GetTriangleCount() const { return m_nTriangleCount; }
    bool IsMirrored() const { return m_bMirrored; }
    bool HasShader() const { return m_VertexShader.Get() != nullptr; }
    const VertexBufferPtr& GetVertexBuffer() const { return m_pVertexBuffer; }
    const IndexBufferPtr& GetIndexBuffer() const { return m_pIndexBuffer; }

private:
    VertexBufferPtr m_pVertexBuffer;
    IndexBufferPtr m_pIndexBuffer;
    GeomObject* m_pObject = nullptr;
    int m_nVertexCount = 0;
    int m_nTriangleCount = 0;
    D3DXVECTOR4 m_LightVector { 0.0f, 0.0f, 1.0f, 0.0f };
    float m_fLength = 100.0f;
    bool m_bMirrored = false;
    float m_fShift = 0.01f;
    // Copies of a volume share these, as they share the buffers.
    ComReference<IDirect3DVertexShader9> m_VertexShader;
    ComReference<IDirect3DVertexDeclaration9> m_VertexDeclaration;
    bool m_bShaderTried = false;
};

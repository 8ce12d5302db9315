// Draws the live cloud particles: each a textured square that faces the
// camera, turned about the view axis by the particle's angle. One dynamic
// vertex buffer is refilled every frame with four vertices per particle (in
// the order of birth) and drawn in one indexed call through "particle.vsh",
// which moves each corner away from the particle centre in view space.
#pragma once

#include <Engine/BufferManager.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <list>

struct TCloudParticle;

// One corner of a particle in the vertex stream.
struct TCloudParticleVertex {
    float x, y, z; // the particle centre, world coordinates
    D3DCOLOR color;
    float ox, oy; // the corner offset in view space
    float u, v;
};
static_assert(sizeof(TCloudParticleVertex) == 32, "the vertex declaration expects 32 bytes");

class CCloudParticleRenderer {
public:
    static constexpr DWORD ParticleFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    static constexpr unsigned MaxParticles = 10000;
    static constexpr unsigned MaxVertices = 4 * MaxParticles;
    static constexpr unsigned TableSize = 6280;

    CCloudParticleRenderer() = default;
    ~CCloudParticleRenderer();
    CCloudParticleRenderer(const CCloudParticleRenderer&) = delete;
    CCloudParticleRenderer& operator=(const CCloudParticleRenderer&) = delete;

    // Draws the current particles; once anything failed, never again.
    void Render();
    // Makes the buffers, the index data and the shader when missing, then
    // fills the vertices; clears ok on any failure.
    void Prepare();
    // Writes the vertices; false when the vertex buffer has no CPU copy.
    bool FillVertices();
    // Loads, assembles and creates "particle.vsh" and the vertex declaration.
    bool CreateVertexShader();

    void AddParticle(TCloudParticle* particle) { particles.push_back(particle); }
    // Drops the references to dead particles without drawing.
    void ForgetDeadParticles();
    void SetColor(const D3DXCOLOR& value) { colour = value; }
    const D3DXCOLOR& GetColor() const { return colour; }
    void SetTexture(IDirect3DTexture9* value) { texture = value; }
    IDirect3DTexture9* GetTexture() const { return texture; }
    bool IsOk() const { return ok; }
    size_t GetParticleCount() const { return particles.size(); }
    const VertexBufferPtr& GetVertexBuffer() const { return vertexBuffer; }
    const IndexBufferPtr& GetIndexBuffer() const { return indexBuffer; }
    unsigned GetVertexCount() const { return vertexCount; }

    // Sine and cosine from the shared 6280-entry tables (steps of 0.001).
    static float TableSin(float angle);
    static float TableCos(float angle);
    static unsigned TableIndex(float angle);

private:
    bool ok = true;
    std::list<TCloudParticle*> particles;
    VertexBufferPtr vertexBuffer;
    IndexBufferPtr indexBuffer;
    IDirect3DDevice9* device = nullptr;
    D3DXCOLOR colour { 1.0f, 1.0f, 1.0f, 1.0f };
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DVertexDeclaration9* vertexDeclaration = nullptr;
    DWORD fvf = ParticleFVF;
    IDirect3DTexture9* texture = nullptr;
    unsigned vertexCount = 0;
};

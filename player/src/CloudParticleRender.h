// Draws the live cloud particles: each a textured square that faces the
// camera, turned about the view axis by the particle's angle. One dynamic
// vertex buffer is refilled every frame with four vertices per particle and
// drawn through "particle.vsh", which moves each corner away from the
// particle centre in view space.
//
// What a particle costs is the pixels its outline covers. The picture is
// clear (its alpha too low to pass the alpha test) outside a disc in its
// middle; a particle whose picture is magnified is drawn on a hexagon around
// that disc instead of the whole square where the hexagon is smaller and the
// shader treats both alike, which leaves the same pixels drawn.
//
// Near the eye a few particles cover the frame many times over, and their
// blending is what a frame inside a cloud costs. A particle whose picture is
// magnified two times or more loses nothing drawn at half the width and
// height (once or more, when the picture's second level magnified gives its
// first: a smooth picture); when such large particles together cover
// several frames' worth of pixels, they are drawn into a half-size copy of
// the frame and what they changed there is laid over the frame (a quarter of
// the blending, plus the frame copied down and one overlay). Those magnified
// four times or more go one step further when they cover enough: into a
// quarter-size copy of the half-size target, laid over it in turn. The copies have no depth: over a depth
// buffer that holds something (the airplanes, when the clouds come after
// them), only large particles in front of all of it where they lie take the
// copy, or only those behind all of it, with the overlay tested against the
// depth at a depth between the two; the others stay at full size.
#pragma once

#include <Engine/BufferManager.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

struct TCloudParticle;

class CCloudReducedTarget;

// One corner of a particle in the vertex stream.
struct TCloudParticleVertex {
    float x, y, z; // the particle centre, world coordinates
    D3DCOLOR color;
    float ox, oy; // the corner offset in view space
    float u, v;
};
static_assert(sizeof(TCloudParticleVertex) == 32, "the vertex declaration expects 32 bytes");

// A box that holds something the depth buffer may have been given: a mesh's
// bounds in its own space and the matrix that takes it to world space.
struct TCloudDepthBox {
    D3DXVECTOR3 min, max;
    D3DXMATRIX world;
};

class Scene;

// Appends a box for every mesh the scene's render queue may have drawn;
// false when something drawn may lie outside its box (skinned or
// frame-animated meshes, parts of other kinds), leaving boxes incomplete.
bool CollectDepthBoxes(Scene& scene, std::vector<TCloudDepthBox>& boxes);

// The screens of pixels the particles' squares cover, estimated on the CPU
// (each square clipped to the viewport by its bounding box), and how the
// last frame drew them.
struct TCloudCover {
    unsigned particles = 0; // the particles written to the buffer
    unsigned large = 0; // those magnified enough to be drawn at half size
    // Of the large ones taking the half-size target, those magnified enough
    // to be drawn at a quarter of the size, and their cover in viewports.
    unsigned huge = 0;
    float hugeScreens = 0.0f;
    // Of the large ones, those kept at full size because the depth buffer may
    // hide part of them. The others lie in front of all it holds where they
    // are drawn, or (masked) behind all it holds there.
    unsigned largeFullSize = 0;
    float screens = 0.0f; // all particles' cover, in viewports
    float largeScreens = 0.0f; // the large ones' cover, those kept at full size left out
    bool reduced = false; // the large ones went through the half-size target
    bool quartered = false; // and the huge ones through the quarter-size one in it
    // The large ones taking the target lie behind what the depth buffer
    // holds: the overlay is depth-tested at maskDepth (device depth), which
    // is in front of them and behind all the buffer holds where they are.
    bool masked = false;
    float maskDepth = 1.0f;
};

class CCloudParticleRenderer {
public:
    static constexpr DWORD ParticleFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;
    static constexpr unsigned MaxParticles = 10000;
    // A square takes four vertices and six indices, a hexagon six and
    // twelve; hexagons only while the vertices hold all particles.
    static constexpr unsigned MaxVertices = 4 * MaxParticles;
    static constexpr unsigned MaxIndices = 2 * MaxVertices;
    static constexpr unsigned TableSize = 6280;
    // Large particles together covering this many viewports or more are
    // drawn at half the width and height and laid over the frame. The pass
    // itself costs about a viewport and a quarter of blending (the frame
    // copied down, the target started, the overlay), and the hexagons make
    // the large particles' own pixels fewer than their cover counts: below
    // three viewports it gains too little to be worth the change of
    // resolution.
    static constexpr float ReducedTargetScreens = 3.0f;
    // Particles magnified four times or more together covering this many
    // viewports are drawn at a quarter of the width and height, into a copy
    // of the half-size target laid over it. That nested pass costs about a
    // viewport and a quarter of the half-size target's pixels (the copy, its
    // start, the overlay), and saves three quarters of the particles' pixels
    // there, a sixteenth of their cover.
    static constexpr float QuarterTargetScreens = 4.0f;
    // How many large particles and depth regions a frame compares at most
    // (a millisecond or two): past it the large particles are placed against
    // the one region around all the depth buffer holds on the screen. The
    // show's airplanes make up to about 130 regions, with up to about 1,100
    // large particles.
    static constexpr size_t MaxDepthComparisons = size_t(1) << 20;

    CCloudParticleRenderer();
    ~CCloudParticleRenderer();
    CCloudParticleRenderer(const CCloudParticleRenderer&) = delete;
    CCloudParticleRenderer& operator=(const CCloudParticleRenderer&) = delete;

    // Draws the current particles; once anything failed, never again.
    void Render();
    // Lets the renderer draw large particles into a half-size target when
    // they cover much of the frame. The first frame drawn with it on goes
    // through that path once (leaving the frame as it was), so what the
    // device builds for it is built then.
    void SetReducedTargetEnabled(bool on) { reducedEnabled = on; }
    // Whether the depth buffer holds anything a particle could go behind,
    // anywhere in the frame. The half-size target has no depth: with the
    // depth in use, no large particle takes it.
    void SetDepthInUse(bool inUse)
    {
        depthInUse = inUse;
        depthBoxes.clear();
        depthBounded = false;
    }
    // The depth buffer is in use, and what it holds lies within these boxes.
    // A large particle nearer than every box it overlaps on the screen
    // passes the depth test wherever it is drawn; one farther than every box
    // it overlaps fails it exactly where the buffer holds anything there.
    // Either kind may take the half-size target (one kind a frame, the
    // latter with the overlay depth-tested).
    void SetDepthInUse(const std::vector<TCloudDepthBox>& boxes)
    {
        depthInUse = true;
        depthBoxes.assign(boxes.begin(), boxes.end());
        depthBounded = true;
    }
    const TCloudCover& GetCover() const { return cover; }
    IDirect3DTexture9* GetReducedTexture() const;
    IDirect3DTexture9* GetQuarterTexture() const;
    // Makes the buffers, the index data and the shader when missing, then
    // fills the vertices; clears ok on any failure.
    void Prepare();
    // Writes the vertices; false when the vertex buffer has no CPU copy.
    bool FillVertices();
    // Lets magnified particles be drawn on hexagons (on by default).
    void SetHexagonsEnabled(bool on) { hexagonsEnabled = on; }
    // The particles drawn on hexagons in the last frame.
    unsigned GetHexagonCount() const { return hexagons; }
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
    unsigned GetIndexCount() const { return indexCount; }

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
    unsigned indexCount = 0;
    // Vertices and indices of a run of particles in the buffers.
    struct Range {
        unsigned firstVertex = 0, vertices = 0;
        unsigned firstIndex = 0, indices = 0;
    };
    Range largeStart; // where the large particles start, with the pass enabled
    Range hugeStart; // where those magnified four times or more start
    Range firstParticle; // the first particle written
    bool reducedEnabled = false;
    bool reducedPrimed = false;
    bool depthInUse = true;
    bool depthBounded = false; // the depth buffer's contents lie within depthBoxes
    std::vector<TCloudDepthBox> depthBoxes;
    // Where the depth buffer's contents lie on the screen, this frame: the
    // viewport pixels around a box (clipped to the near plane), and the
    // nearest and farthest view depth in it.
    struct DepthRegion {
        float nearest, farthest;
        float left, top, right, bottom;
    };
    std::vector<DepthRegion> depthRegions;
    // A large particle of this frame: its view depth, cover, the pixels it
    // may change drawn at half size, and where it lies against depthRegions.
    struct LargeSpan {
        unsigned index;
        float z, screens;
        float left, top, right, bottom;
        bool huge = false; // magnified four times or more
        bool front = false, back = false;
    };
    std::vector<LargeSpan> largeSpans;
    TCloudCover cover;
    bool hexagonsEnabled = true;
    unsigned hexagons = 0;
    // Per level of the picture (256 entries each) and alpha byte a of a
    // vertex: how far from the picture's centre, in texels of the first
    // level, a sample can pass the alpha test when drawn at alpha a from
    // that level or a finer one (-1: none can); empty when the texture
    // could not be read.
    std::vector<float> reach;
    IDirect3DTexture9* reachTexture = nullptr; // the texture reach was read from
    float reachTexels = 0.0f; // the picture's size the reach is measured in
    // Per drawn particle, this frame: 0 a square, else a hexagon with its
    // corners this far from the middle in texture coordinates; drawn at full
    // size, at half size and at a quarter of the size.
    std::vector<float> outline, outlineHalf, outlineQuarter;
    std::vector<const TCloudParticle*> drawnParticles; // this frame's, reused
    // Per drawn particle, this frame: Small, Large (takes the half-size
    // target when the frame does), Huge (a large one magnified four times or
    // more: takes the quarter-size target when the frame does, else the
    // half-size one) or LargeFullSize (kept at full size by the depth
    // buffer).
    enum Kind : unsigned char { Small, Large, Huge, LargeFullSize };
    std::vector<unsigned char> large;
    std::unique_ptr<CCloudReducedTarget> reducedTarget;

    // Draws a run of particles into the half-size target, and a second one
    // into the quarter-size target laid over that (when the quarter-size
    // target cannot be used, into the half-size one after the first run),
    // and lays the half-size target over the frame; false when the half-size
    // target cannot be used. Without keep, both targets are left as they
    // started, and the frame as it was.
    bool DrawReduced(const Range& range, const Range& huge, bool keep);
    // Copies the frame's area down into under's size, starts clouds from
    // it and makes clouds the render target, without depth.
    bool StartTarget(IDirect3DSurface9* frame, const RECT* area, IDirect3DTexture9* under,
        IDirect3DSurface9* underSurface, IDirect3DSurface9* clouds, const RECT& whole);
    // Lays what the particles changed in clouds over the render target's
    // area (clouds and under as StartTarget left them; without under, clouds
    // holds what they changed, resolved), the overlay tested against the
    // depth at device depth z when masked. With resolve, writes what they
    // changed into the render target texel for texel instead.
    void LayOver(IDirect3DTexture9* clouds, IDirect3DTexture9* under, const RECT& area, bool masked, float z,
        bool resolve = false);
    void DrawParticles(const Range& range);
    // The particles' texture, shaders and streams on the device.
    void BindParticles();
    // Fills cover and large for the particles about to be drawn, from the
    // view, the projection and the viewport the device holds.
    void MeasureCover(const std::vector<const TCloudParticle*>& drawn);
    // Fills depthRegions from depthBoxes, the view and the projection.
    void MeasureDepthRegions(const D3DXMATRIX& view, const D3DXMATRIX& projection, float width, float height);
    // Reads the texture's alpha into reach when the texture changed.
    void MeasureReach();
    // Sets largeTexelPixels from the texture when it changed: one when its
    // second level gives its first, else two.
    void MeasureDetail();
    IDirect3DTexture9* detailTexture = nullptr; // the texture largeTexelPixels was measured on
    // A particle is large, and may take the half-size target, from this many
    // pixels a texel of its picture on.
    float largeTexelPixels = 2.0f;
};

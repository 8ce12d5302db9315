// Two scenes drawn through our Direct3D 9 layer and through plain OpenGL,
// offscreen, in the same run. Between draws both change the world matrix,
// the texture and the depth function (a render state).
// - "fill-bound": 1280x720, 2000 draw calls of 100 textured, lit triangles
//   each (200k triangles): llvmpipe's fill dominates.
// - "draw-bound": 640x360, 20,000 draw calls of 2 textured, lit triangles:
//   the cost of each call dominates, the layer's own included.
// - "present": 1920x1080, no draw calls, only the clears and the present:
//   the cost of a frame's clears and of bringing it to the window.
// On a renderer that draws on the CPU both paths flush while drawing on the
// same cadence (GLFlushCadence). Prints for each the frame times and their
// ratio (the goal: 0.9-1.1), the submission times and their ratio, the
// flushes a frame, and the layer's own CPU time per draw call (its frames
// submitted once more with every GL call a stub).
//
//   bench_d3d9 [frames] [rounds] [fill-bound|draw-bound|present] [gl|d3d9]   (SDL_VIDEODRIVER=offscreen for headless
//   runs) The last argument runs one side alone (to profile it); no ratios then. AEROLUME_BENCH_PICTURES=FOLDER writes
//   each side's last frame of the first round as PNG.
#include <d3d9.h>

#include "d3d9/gl_context.h"
#include "d3d9/gl_programs.h"
#include "d3d9/gl_workarounds.h"
#include "d3d9/test_hooks.h"
#include "d3dx9/image.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

namespace {

struct Scene {
    const char* name;
    int width, height;
    int draws;
    int columns; // meshes per row of the grid
    int gridX, gridY; // quads per mesh
    float spacingX, spacingY; // between meshes, at depth 30
};

const Scene kFillBound { "fill-bound", 1280, 720, 2000, 50, 10, 5, 1.05f, 0.55f };
const Scene kDrawBound { "draw-bound", 640, 360, 20000, 200, 1, 1, 0.2f, 0.2f };
const Scene kPresent { "present", 1920, 1080, 0, 1, 1, 1, 1.0f, 1.0f };

using Clock = std::chrono::steady_clock;

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;
};

Mesh MakeMesh(const Scene& sc)
{
    // A slightly curved patch facing the camera (-z), so the light varies.
    const int kGridX = sc.gridX, kGridY = sc.gridY;
    Mesh m;
    for (int y = 0; y <= kGridY; ++y)
        for (int x = 0; x <= kGridX; ++x) {
            const float fx = float(x) / kGridX - 0.5f, fy = float(y) / kGridY - 0.5f;
            const float nz = -1.0f, nx = fx * 0.6f, ny = fy * 0.6f;
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            m.vertices.push_back({ fx * sc.spacingX / 1.05f, -fy * sc.spacingY / 1.1f, 0.0f, nx / len, ny / len,
                nz / len, float(x) / kGridX, float(y) / kGridY });
        }
    for (int y = 0; y < kGridY; ++y)
        for (int x = 0; x < kGridX; ++x) {
            const uint16_t a = uint16_t(y * (kGridX + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + kGridX + 1),
                           d = uint16_t(c + 1);
            // Clockwise on screen (Direct3D's front faces).
            m.indices.insert(m.indices.end(), { a, b, c, c, b, d });
        }
    return m;
}

// World matrix of draw i: a grid of meshes in front of the camera.
void World(const Scene& sc, int i, float out[16])
{
    std::memset(out, 0, 64);
    out[0] = out[5] = out[10] = out[15] = 1.0f;
    out[12] = (float(i % sc.columns) - sc.columns / 2 + 0.5f) * sc.spacingX;
    out[13] = (float(i / sc.columns) - (sc.draws / sc.columns) / 2 + 0.5f) * sc.spacingY;
    out[14] = 30.0f;
}

void Projection(const Scene& sc, float out[16])
{
    std::memset(out, 0, 64);
    const float fov = 1.2f, aspect = float(sc.width) / sc.height, zn = 1.0f, zf = 100.0f;
    const float ys = 1.0f / std::tan(fov / 2);
    out[0] = ys / aspect;
    out[5] = ys;
    out[10] = zf / (zf - zn);
    out[11] = 1.0f;
    out[14] = -zn * zf / (zf - zn);
}

std::vector<uint32_t> Checker(uint32_t a, uint32_t b)
{
    std::vector<uint32_t> t(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            t[y * 64 + x] = ((x / 8 + y / 8) & 1) ? a : b;
    return t;
}

// CPU time of the calling thread: what submitting costs, whatever else the
// machine runs (llvmpipe rasterises on threads of its own).
double ThreadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Result {
    double frameMs = 0; // wall time per frame including the GPU (llvmpipe: CPU threads)
    double submitUsPerDraw = 0; // CPU time of the calling thread per draw call
    double ownUsPerDraw = 0; // the same with every GL call a stub: the layer's own work
    double flushesPerFrame = 0; // made by draws (the flush cadence), swaps not counted
    std::vector<uint32_t> frame; // the last frame, A8R8G8B8 rows from the top
    std::string glCalls; // per frame, by name (AEROLUME_BENCH_GL_CALLS)
};

// Every GL entry point the layer calls, as a stub that does nothing and
// returns zero, while a Stubbed lives: what is left of a frame's submission
// is the layer's own work.
template <typename F> struct Stub;
template <typename R, typename... A> struct Stub<R (*)(A...)> {
    static R Call(A...) { return R(); }
};

// AEROLUME_BENCH_GL_CALLS=1: every GL entry point counts its calls, and each
// side prints its calls per frame (to see that both do the same work).
struct CallCount {
    const char* name;
    uint64_t calls;
};
std::vector<CallCount>& CallCounts()
{
    static std::vector<CallCount> counts;
    return counts;
}
template <typename F, int Id> struct Counted;
template <typename R, typename... A, int Id> struct Counted<R (*)(A...), Id> {
    static inline R (*real)(A...) = nullptr;
    static inline size_t slot = 0;
    static R Call(A... a)
    {
        ++CallCounts()[slot].calls;
        return real(a...);
    }
};

void CountGLCalls()
{
    static bool counting = false;
    if (counting || !std::getenv("AEROLUME_BENCH_GL_CALLS"))
        return;
    counting = true;
    using platform::d3d9::gl;
#define AEROLUME_GL_COUNT(type, name)                                                                                  \
    {                                                                                                                  \
        using C = Counted<type, __COUNTER__>;                                                                          \
        C::real = gl.name;                                                                                             \
        C::slot = CallCounts().size();                                                                                 \
        CallCounts().push_back({ "gl" #name, 0 });                                                                     \
        gl.name = &C::Call;                                                                                            \
    }
    AEROLUME_GL_FUNCTIONS(AEROLUME_GL_COUNT)
#undef AEROLUME_GL_COUNT
}

// The calls made since `before` (a copy of the counts), per frame.
std::string GLCallsSince(const std::vector<CallCount>& before, int frames)
{
    std::string text;
    for (size_t i = 0; i < before.size(); ++i)
        if (const uint64_t n = CallCounts()[i].calls - before[i].calls; n > 0) {
            char item[96];
            std::snprintf(item, sizeof item, " %s %.1f", before[i].name, double(n) / frames);
            text += item;
        }
    return text;
}

class Stubbed {
public:
    Stubbed()
        : real_(platform::d3d9::gl)
    {
        using platform::d3d9::gl;
#define AEROLUME_GL_STUB(type, name) gl.name = &Stub<type>::Call;
        AEROLUME_GL_FUNCTIONS(AEROLUME_GL_STUB)
#undef AEROLUME_GL_STUB
    }
    ~Stubbed()
    {
        platform::d3d9::gl = real_;
    }
    Stubbed(const Stubbed&) = delete;
    Stubbed& operator=(const Stubbed&) = delete;

private:
    platform::d3d9::GLFunctions real_;
};

// ---- through Direct3D 9 ----

Result RunDirect3D(const Scene& sc, int frames)
{
    const int kWidth = sc.width, kHeight = sc.height, kDraws = sc.draws;
    Result r;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        std::fprintf(stderr, "no Direct3D\n");
        std::exit(1);
    }
    D3DPRESENT_PARAMETERS pp {};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* dev = nullptr;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) {
        std::fprintf(stderr, "no device\n");
        std::exit(1);
    }
    const Mesh mesh = MakeMesh(sc);
    const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    dev->CreateVertexBuffer(
        UINT(mesh.vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb, nullptr);
    dev->CreateIndexBuffer(
        UINT(mesh.indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, mesh.vertices.data(), mesh.vertices.size() * sizeof(Vertex));
    vb->Unlock();
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, mesh.indices.data(), mesh.indices.size() * 2);
    ib->Unlock();
    IDirect3DTexture9* tex[2] = {};
    const std::vector<uint32_t> images[2] = { Checker(0xFFFF8040, 0xFF4080FF), Checker(0xFF40FF80, 0xFFFFFFFF) };
    for (int t = 0; t < 2; ++t) {
        dev->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex[t], nullptr);
        D3DLOCKED_RECT lr;
        tex[t]->LockRect(0, &lr, nullptr, 0);
        for (int y = 0; y < 64; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &images[t][y * 64], 256);
        tex[t]->UnlockRect(0);
    }
    D3DMATRIX proj;
    Projection(sc, &proj._11);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    D3DLIGHT9 light {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = { 1, 1, 1, 1 };
    light.Direction = { 0.3f, -0.4f, 0.866f };
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);
    D3DMATERIAL9 mat {};
    mat.Diffuse = { 1, 1, 1, 1 };
    mat.Ambient = { 1, 1, 1, 1 };
    dev->SetMaterial(&mat);
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetFVF(fvf);
    dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
    dev->SetIndices(ib);

    const auto submitFrame = [&] {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
        dev->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            D3DMATRIX world;
            World(sc, i, &world._11);
            dev->SetTransform(D3DTS_WORLD, &world);
            dev->SetTexture(0, tex[i & 1]);
            dev->SetRenderState(D3DRS_ZFUNC, (i & 2) ? D3DCMP_LESS : D3DCMP_LESSEQUAL);
            dev->DrawIndexedPrimitive(
                D3DPT_TRIANGLELIST, 0, 0, UINT(mesh.vertices.size()), 0, UINT(mesh.indices.size() / 3));
        }
        dev->EndScene();
    };
    double submit = 0;
    uint64_t flushes = 0;
    std::vector<CallCount> calls;
    Clock::time_point start;
    for (int f = -2; f < frames; ++f) { // two warm-up frames
        if (f == 0) {
            platform::d3d9::testing::Finish(dev);
            start = Clock::now();
            submit = 0;
            flushes = platform::d3d9::testing::FlushesWhileDrawing(dev);
            calls = CallCounts();
        }
        const double s0 = ThreadSeconds();
        submitFrame();
        submit += ThreadSeconds() - s0;
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    platform::d3d9::testing::Finish(dev);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    r.frameMs = total * 1000.0 / frames;
    r.submitUsPerDraw = submit * 1e6 / (double(frames) * std::max(kDraws, 1));
    r.flushesPerFrame = double(platform::d3d9::testing::FlushesWhileDrawing(dev) - flushes) / frames;
    r.glCalls = GLCallsSince(calls, frames);
    UINT w = 0, h = 0;
    platform::d3d9::testing::ReadPresentedFrame(dev, 0, &r.frame, &w, &h);
    if (kDraws > 0) {
        // The same frames once more with GL stubbed (nothing reaches the
        // driver, nothing is presented): the layer's own CPU time.
        Stubbed stubbed;
        const double s0 = ThreadSeconds();
        for (int f = 0; f < frames; ++f)
            submitFrame();
        r.ownUsPerDraw = (ThreadSeconds() - s0) * 1e6 / (double(frames) * kDraws);
    }
    dev->SetTexture(0, nullptr);
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    tex[0]->Release();
    tex[1]->Release();
    vb->Release();
    ib->Release();
    dev->Release();
    d3d->Release();
    return r;
}

// ---- through plain OpenGL ----

// What the layer's fixed-function program for this state computes: the
// position by the world-view-projection matrix and the normal by the normal
// matrix, both made on the CPU at every draw as the layer makes them (a
// world matrix a draw), Direct3D's pixel centres (half a pixel off GL's),
// one directional light, the ambient of the material and of the scene.
const char* kVS = R"(#version 450 core
layout(location = 0) in vec3 inPos;
layout(location = 3) in vec3 inNormal;
layout(location = 7) in vec2 inTex;
layout(location = 0) uniform mat4 worldViewProj;
layout(location = 1) uniform mat4 normalMatrix;
layout(location = 2) uniform vec4 pixelOffset;
out vec3 vColor;
out vec2 vTex;
void main() {
    gl_Position = vec4(inPos, 1.0) * worldViewProj;
    gl_Position.xy += pixelOffset.xy * gl_Position.w;
    vec3 n = inNormal * mat3(normalMatrix);
    float d = max(dot(n, -normalize(vec3(0.3, -0.4, 0.866))), 0.0);
    vColor = vec3(0x20 / 255.0) + vec3(d);
    vTex = inTex;
}
)";

// Row-vector 4x4 product, as Direct3D composes transforms.
void Multiply(const float a[16], const float b[16], float out[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j]
                = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] + a[i * 4 + 3] * b[12 + j];
}

const char* kFS = R"(#version 450 core
in vec3 vColor;
in vec2 vTex;
layout(binding = 0) uniform sampler2D tex;
out vec4 outColor;
void main() { outColor = vec4(clamp(vColor, 0.0, 1.0), 1.0) * texture(tex, vTex); }
)";

Result RunOpenGL(const Scene& sc, int frames)
{
    const int kWidth = sc.width, kHeight = sc.height, kDraws = sc.draws;
    using platform::d3d9::gl;
    Result r;
    SDL_Window* window = nullptr;
    void* context = nullptr;
    std::string error;
    if (!platform::d3d9::CreateHiddenGLWindow(kWidth, kHeight, &window, &context, &error)
        || !platform::d3d9::LoadGLFunctions(&error)) {
        std::fprintf(stderr, "no OpenGL: %s\n", error.c_str());
        std::exit(1);
    }
    CountGLCalls();
    auto compile = [](GLenum type, const char* src) {
        GLuint s = gl.CreateShader(type);
        gl.ShaderSource(s, 1, &src, nullptr);
        gl.CompileShader(s);
        return s;
    };
    GLuint prog = gl.CreateProgram();
    gl.AttachShader(prog, compile(GL_VERTEX_SHADER, kVS));
    gl.AttachShader(prog, compile(GL_FRAGMENT_SHADER, kFS));
    gl.LinkProgram(prog);
    GLint linked = 0;
    gl.GetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::fprintf(stderr, "plain GL program failed\n");
        std::exit(1);
    }
    const Mesh mesh = MakeMesh(sc);
    GLuint vbo = 0, ibo = 0, vao = 0, texs[2] = {}, fbo = 0, colour = 0, depth = 0;
    gl.CreateBuffers(1, &vbo);
    gl.NamedBufferData(vbo, GLsizeiptr(mesh.vertices.size() * sizeof(Vertex)), mesh.vertices.data(), GL_STATIC_DRAW);
    gl.CreateBuffers(1, &ibo);
    gl.NamedBufferData(ibo, GLsizeiptr(mesh.indices.size() * 2), mesh.indices.data(), GL_STATIC_DRAW);
    gl.CreateVertexArrays(1, &vao);
    gl.EnableVertexArrayAttrib(vao, 0);
    gl.VertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    gl.VertexArrayAttribBinding(vao, 0, 0);
    gl.EnableVertexArrayAttrib(vao, 3);
    gl.VertexArrayAttribFormat(vao, 3, 3, GL_FLOAT, GL_FALSE, 12);
    gl.VertexArrayAttribBinding(vao, 3, 0);
    gl.EnableVertexArrayAttrib(vao, 7);
    gl.VertexArrayAttribFormat(vao, 7, 2, GL_FLOAT, GL_FALSE, 24);
    gl.VertexArrayAttribBinding(vao, 7, 0);
    gl.VertexArrayVertexBuffer(vao, 0, vbo, 0, sizeof(Vertex));
    gl.VertexArrayElementBuffer(vao, ibo);
    const std::vector<uint32_t> images[2] = { Checker(0xFFFF8040, 0xFF4080FF), Checker(0xFF40FF80, 0xFFFFFFFF) };
    for (int t = 0; t < 2; ++t) {
        gl.CreateTextures(GL_TEXTURE_2D, 1, &texs[t]);
        gl.TextureStorage2D(texs[t], 1, GL_RGBA8, 64, 64);
        gl.TextureSubImage2D(texs[t], 0, 0, 0, 64, 64, GL_BGRA, GL_UNSIGNED_BYTE, images[t].data());
        gl.TextureParameteri(texs[t], GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TextureParameteri(texs[t], GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // Render into an FBO and blit to the window, as the layer does.
    gl.CreateTextures(GL_TEXTURE_2D, 1, &colour);
    gl.TextureStorage2D(colour, 1, GL_RGBA8, kWidth, kHeight);
    gl.CreateRenderbuffers(1, &depth);
    gl.NamedRenderbufferStorageMultisample(depth, 0, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    gl.CreateFramebuffers(1, &fbo);
    gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, colour, 0);
    gl.NamedFramebufferRenderbuffer(fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    float proj[16];
    Projection(sc, proj);
    gl.UseProgram(prog);
    gl.BindVertexArray(vao);
    gl.Enable(GL_DEPTH_TEST);
    gl.Enable(GL_CULL_FACE);
    gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    gl.FrontFace(GL_CW);
    gl.Viewport(0, 0, kWidth, kHeight);
    const float pixelOffset[4] = { 1.0f / float(kWidth), -1.0f / float(kHeight), 0, 0 };
    gl.Uniform4fv(2, 1, pixelOffset);
    SDL_GL_SetSwapInterval(0);
    // Flushes as the layer's draws and presents do on this renderer.
    platform::d3d9::GLFlushCadence cadence;
    cadence.ChooseForCurrentContext();
    // What the layer sends too: a uniform or state only when it changes.
    float sentNormal[16] = {};
    GLenum depthFunc = GL_LESS;
    double submit = 0;
    uint64_t flushes = 0;
    std::vector<CallCount> calls;
    Clock::time_point start;
    const float clear[4] = { 0x10 / 255.f, 0x20 / 255.f, 0x30 / 255.f, 1 };
    for (int f = -2; f < frames; ++f) {
        if (f == 0) {
            gl.Finish();
            start = Clock::now();
            submit = 0;
            flushes = cadence.Flushes();
            calls = CallCounts();
        }
        const double s0 = ThreadSeconds();
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.ClearNamedFramebufferfv(fbo, GL_COLOR, 0, clear);
        gl.ClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
        // Draws leave the alpha alone, as the layer's do in its X8R8G8B8
        // back buffer (whose alpha stays 1).
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        for (int i = 0; i < kDraws; ++i) {
            float world[16], worldViewProj[16], normal[16];
            World(sc, i, world);
            Multiply(world, proj, worldViewProj);
            D3DMATRIX worldMatrix;
            std::memcpy(&worldMatrix, world, sizeof worldMatrix);
            platform::d3d9::NormalMatrix(worldMatrix, normal);
            gl.UniformMatrix4fv(0, 1, GL_TRUE, worldViewProj);
            if (std::memcmp(normal, sentNormal, sizeof normal) != 0) {
                std::memcpy(sentNormal, normal, sizeof normal);
                gl.UniformMatrix4fv(1, 1, GL_TRUE, normal);
            }
            gl.BindTextureUnit(0, texs[i & 1]);
            if (const GLenum func = (i & 2) ? GL_LESS : GL_LEQUAL; func != depthFunc) {
                depthFunc = func;
                gl.DepthFunc(func);
            }
            gl.DrawElementsBaseVertex(GL_TRIANGLES, GLsizei(mesh.indices.size()), GL_UNSIGNED_SHORT, nullptr, 0);
            cadence.AfterDraw();
        }
        submit += ThreadSeconds() - s0;
        gl.BlitNamedFramebuffer(fbo, 0, 0, 0, kWidth, kHeight, 0, kHeight, kWidth, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        SDL_GL_SwapWindow(window);
        cadence.AfterSwap();
    }
    gl.Finish();
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    r.frameMs = total * 1000.0 / frames;
    r.submitUsPerDraw = submit * 1e6 / (double(frames) * std::max(kDraws, 1));
    r.flushesPerFrame = double(cadence.Flushes() - flushes) / frames;
    r.glCalls = GLCallsSince(calls, frames);
    r.frame.resize(size_t(kWidth) * kHeight);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, r.frame.data());
    cadence.Forget();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return r;
}

// The spread of the best rounds' frame times: how far the third best lies
// above the best (0 with fewer than three rounds).
double Spread(std::vector<double> ms)
{
    if (ms.size() < 3)
        return 1.0;
    std::sort(ms.begin(), ms.end());
    return ms[2] / ms[0] - 1.0;
}

double LoadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

void RunScene(const Scene& sc, int frames, int rounds, const std::string& side)
{
    if (!side.empty()) {
        const bool d3d = side == "d3d9";
        for (int r = 0; r < rounds; ++r) {
            const Result one = d3d ? RunDirect3D(sc, frames) : RunOpenGL(sc, frames);
            std::printf("%s, %s alone: %8.2f ms/frame, %6.2f us CPU per draw submitted\n", sc.name,
                d3d ? "Direct3D 9" : "plain OpenGL", one.frameMs, one.submitUsPerDraw);
        }
        return;
    }
    // Alternate the two paths and keep each one's best round: on a shared
    // machine the load changes between runs. Rounds go on (up to four times
    // as many) until each path's three best frame times lie within 5%.
    constexpr double kSpread = 0.05;
    const int most = std::max(rounds * 4, 3);
    const double load = LoadAverage();
    Result gl, d3d;
    for (Result* best : { &gl, &d3d })
        best->frameMs = best->submitUsPerDraw = best->ownUsPerDraw = 1e30;
    std::vector<double> glMs, d3dMs;
    std::vector<uint32_t> glFrame, d3dFrame;
    int r = 0;
    for (; r < rounds || (r < most && (Spread(glMs) >= kSpread || Spread(d3dMs) >= kSpread)); ++r) {
        const Result g = RunOpenGL(sc, frames);
        const Result d = RunDirect3D(sc, frames);
        if (r == 0)
            glFrame = g.frame, d3dFrame = d.frame, gl.glCalls = g.glCalls, d3d.glCalls = d.glCalls;
        glMs.push_back(g.frameMs);
        d3dMs.push_back(d.frameMs);
        if (g.frameMs < gl.frameMs)
            gl.frameMs = g.frameMs, gl.flushesPerFrame = g.flushesPerFrame;
        if (d.frameMs < d3d.frameMs)
            d3d.frameMs = d.frameMs, d3d.flushesPerFrame = d.flushesPerFrame;
        gl.submitUsPerDraw = std::min(gl.submitUsPerDraw, g.submitUsPerDraw);
        d3d.submitUsPerDraw = std::min(d3d.submitUsPerDraw, d.submitUsPerDraw);
        d3d.ownUsPerDraw = std::min(d3d.ownUsPerDraw, d.ownUsPerDraw);
    }
    std::printf("%s: %d draws x %d triangles at %dx%d, %d frames, best of %d rounds (load %.1f)\n", sc.name, sc.draws,
        sc.gridX * sc.gridY * 2, sc.width, sc.height, frames, r, load);
    // Both sides draw the same picture (the layer's fixed-function
    // arithmetic rounds a little differently).
    size_t differ = glFrame.size() == d3dFrame.size() ? 0 : std::max(glFrame.size(), d3dFrame.size());
    for (size_t i = 0; i < std::min(glFrame.size(), d3dFrame.size()); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((glFrame[i] >> shift) & 0xFF) - int((d3dFrame[i] >> shift) & 0xFF)) > 2) {
                ++differ;
                break;
            }
    if (const char* folder = std::getenv("AEROLUME_BENCH_PICTURES")) {
        const auto write = [&](const std::vector<uint32_t>& argb, const char* side) {
            std::vector<uint8_t> png;
            const std::string path = std::string(folder) + "/" + sc.name + "-" + side + ".png";
            if (argb.size() == size_t(sc.width) * sc.height
                && SUCCEEDED(platform::d3dx9::WritePng(
                    reinterpret_cast<const uint8_t*>(argb.data()), sc.width, sc.height, sc.width * 4, false, &png)))
                if (FILE* f = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(png.data(), 1, png.size(), f);
                    std::fclose(f);
                }
        };
        write(glFrame, "gl");
        write(d3dFrame, "d3d9");
    }
    if (!gl.glCalls.empty())
        std::printf("  GL calls per frame, plain OpenGL:%s\n  GL calls per frame, Direct3D 9:%s\n", gl.glCalls.c_str(),
            d3d.glCalls.c_str());
    std::printf(
        "  pictures: %zu of %zu pixels differ by more than 2 levels between the sides\n", differ, d3dFrame.size());
    std::printf("  spread of the three best rounds: plain OpenGL %.1f%%, Direct3D 9 %.1f%%%s\n", Spread(glMs) * 100.0,
        Spread(d3dMs) * 100.0,
        Spread(glMs) < kSpread && Spread(d3dMs) < kSpread ? "" : " (not under 5%: the machine is busy)");
    if (sc.draws == 0) {
        std::printf("  plain OpenGL : %8.2f ms/frame\n", gl.frameMs);
        std::printf("  Direct3D 9   : %8.2f ms/frame\n", d3d.frameMs);
        std::printf("  ratio of frame times (Direct3D / OpenGL): %.3f; the layer's own: %.2f ms/frame\n",
            d3d.frameMs / gl.frameMs, d3d.frameMs - gl.frameMs);
        std::fflush(stdout);
        return;
    }
    std::printf("  plain OpenGL : %8.2f ms/frame, %6.2f us CPU per draw submitted, %5.1f flushes/frame\n", gl.frameMs,
        gl.submitUsPerDraw, gl.flushesPerFrame);
    std::printf("  Direct3D 9   : %8.2f ms/frame, %6.2f us CPU per draw submitted, %5.1f flushes/frame\n", d3d.frameMs,
        d3d.submitUsPerDraw, d3d.flushesPerFrame);
    // A round runs both sides back to back, so its own ratio saw much the
    // same load on both: their median holds up better on a busy machine
    // than the ratio of the two best rounds, which may come from different
    // moments.
    std::vector<double> ratios;
    for (size_t i = 0; i < glMs.size(); ++i)
        ratios.push_back(d3dMs[i] / glMs[i]);
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                            : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    std::printf("  ratio of frame times (Direct3D / OpenGL): %.3f of the best rounds, %.3f median of the rounds' own "
                "(goal 0.9-1.1)\n",
        d3d.frameMs / gl.frameMs, median);
    std::printf("  ratio of submission times (Direct3D / OpenGL): %.3f\n", d3d.submitUsPerDraw / gl.submitUsPerDraw);
    std::printf("  layer CPU time per draw call: %.2f us with GL stubbed (%.2f us beyond plain OpenGL's submission)\n",
        d3d.ownUsPerDraw, d3d.submitUsPerDraw - gl.submitUsPerDraw);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    const std::string side = argc > 4 ? argv[4] : "";
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    platform::user::EnsureVideo();
    for (const Scene* sc : { &kFillBound, &kDrawBound, &kPresent })
        if (only.empty() || only == sc->name)
            RunScene(*sc, frames, rounds, side);
    return 0;
}

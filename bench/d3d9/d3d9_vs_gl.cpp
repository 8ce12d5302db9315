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
// same cadence (GLFlushCadence). Both sides live in one run and take turns
// frame by frame. Prints for each the frame times and their ratio (the
// goal: 0.9-1.1), the submission times and their ratio, the flushes a
// frame, and the layer's own CPU time per draw call (its frames submitted
// once more with every GL call a stub).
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
#include <memory>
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

// One side of the comparison. Its window, context and scene live for the
// whole comparison, so the two sides' frames can alternate.
class Side {
public:
    virtual ~Side() = default;
    // Submits one frame and presents it; the calling thread's CPU seconds
    // spent submitting.
    virtual double Frame() = 0;
    // Waits until everything submitted is drawn.
    virtual void Finish() = 0;
    // Flushes made by draws so far (the flush cadence), swaps not counted.
    virtual uint64_t Flushes() = 0;
    // The last frame presented, A8R8G8B8 rows from the top.
    virtual std::vector<uint32_t> Picture() = 0;
};

// ---- through Direct3D 9 ----

class Direct3DSide final : public Side {
public:
    explicit Direct3DSide(const Scene& sc)
        : sc_(sc)
        , mesh_(MakeMesh(sc))
    {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d_) {
            std::fprintf(stderr, "no Direct3D\n");
            std::exit(1);
        }
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = sc.width;
        pp.BackBufferHeight = sc.height;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_))) {
            std::fprintf(stderr, "no device\n");
            std::exit(1);
        }
        CountGLCalls();
        const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
        dev_->CreateVertexBuffer(
            UINT(mesh_.vertices.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb_, nullptr);
        dev_->CreateIndexBuffer(
            UINT(mesh_.indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_, nullptr);
        void* p = nullptr;
        vb_->Lock(0, 0, &p, 0);
        std::memcpy(p, mesh_.vertices.data(), mesh_.vertices.size() * sizeof(Vertex));
        vb_->Unlock();
        ib_->Lock(0, 0, &p, 0);
        std::memcpy(p, mesh_.indices.data(), mesh_.indices.size() * 2);
        ib_->Unlock();
        const std::vector<uint32_t> images[2] = { Checker(0xFFFF8040, 0xFF4080FF), Checker(0xFF40FF80, 0xFFFFFFFF) };
        for (int t = 0; t < 2; ++t) {
            dev_->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex_[t], nullptr);
            D3DLOCKED_RECT lr;
            tex_[t]->LockRect(0, &lr, nullptr, 0);
            for (int y = 0; y < 64; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &images[t][y * 64], 256);
            tex_[t]->UnlockRect(0);
        }
        D3DMATRIX proj;
        Projection(sc, &proj._11);
        dev_->SetTransform(D3DTS_PROJECTION, &proj);
        D3DLIGHT9 light {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = { 1.0f, 0.9f, 0.75f, 1.0f };
        light.Direction = { 0.3f, -0.4f, 0.866f };
        dev_->SetLight(0, &light);
        dev_->LightEnable(0, TRUE);
        D3DMATERIAL9 mat {};
        mat.Diffuse = { 1, 1, 1, 1 };
        mat.Ambient = { 1, 1, 1, 1 };
        dev_->SetMaterial(&mat);
        dev_->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
        dev_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev_->SetFVF(fvf);
        dev_->SetStreamSource(0, vb_, 0, sizeof(Vertex));
        dev_->SetIndices(ib_);
    }
    ~Direct3DSide() override
    {
        dev_->SetTexture(0, nullptr);
        dev_->SetStreamSource(0, nullptr, 0, 0);
        dev_->SetIndices(nullptr);
        tex_[0]->Release();
        tex_[1]->Release();
        vb_->Release();
        ib_->Release();
        dev_->Release();
        d3d_->Release();
    }
    Direct3DSide(const Direct3DSide&) = delete;
    Direct3DSide& operator=(const Direct3DSide&) = delete;

    double Frame() override
    {
        const double s0 = ThreadSeconds();
        Submit();
        const double submit = ThreadSeconds() - s0;
        dev_->Present(nullptr, nullptr, nullptr, nullptr);
        return submit;
    }
    void Finish() override { platform::d3d9::testing::Finish(dev_); }
    uint64_t Flushes() override { return platform::d3d9::testing::FlushesWhileDrawing(dev_); }
    std::vector<uint32_t> Picture() override
    {
        std::vector<uint32_t> frame;
        UINT w = 0, h = 0;
        platform::d3d9::testing::ReadPresentedFrame(dev_, 0, &frame, &w, &h);
        return frame;
    }

    // The layer's own CPU time per draw call: frames submitted with every GL
    // call a stub (nothing reaches the driver, nothing is presented).
    double OwnUsPerDraw(int frames)
    {
        if (sc_.draws == 0)
            return 0;
        Stubbed stubbed;
        const double s0 = ThreadSeconds();
        for (int f = 0; f < frames; ++f)
            Submit();
        return (ThreadSeconds() - s0) * 1e6 / (double(frames) * sc_.draws);
    }

private:
    void Submit()
    {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
        dev_->BeginScene();
        for (int i = 0; i < sc_.draws; ++i) {
            D3DMATRIX world;
            World(sc_, i, &world._11);
            dev_->SetTransform(D3DTS_WORLD, &world);
            dev_->SetTexture(0, tex_[i & 1]);
            dev_->SetRenderState(D3DRS_ZFUNC, (i & 2) ? D3DCMP_LESS : D3DCMP_LESSEQUAL);
            dev_->DrawIndexedPrimitive(
                D3DPT_TRIANGLELIST, 0, 0, UINT(mesh_.vertices.size()), 0, UINT(mesh_.indices.size() / 3));
        }
        dev_->EndScene();
    }

    const Scene& sc_;
    const Mesh mesh_;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* dev_ = nullptr;
    IDirect3DVertexBuffer9* vb_ = nullptr;
    IDirect3DIndexBuffer9* ib_ = nullptr;
    IDirect3DTexture9* tex_[2] = {};
};

// ---- through plain OpenGL ----

// What the layer's fixed-function program for this state computes: the
// position by the world-view-projection matrix and the normal by the normal
// matrix, both made on the CPU at every draw as the layer makes them (a
// world matrix a draw), Direct3D's pixel centres (half a pixel off GL's),
// one directional light of a warm colour (so that the colour is three
// values a vertex, as the layer's is), the ambient of the material and of
// the scene, the colour clamped at the vertices as Direct3D clamps it.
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
    vColor = clamp(vec3(0x20 / 255.0) + d * vec3(1.0, 0.9, 0.75), 0.0, 1.0);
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
void main() { outColor = vec4(vColor, 1.0) * texture(tex, vTex); }
)";

class OpenGLSide final : public Side {
public:
    explicit OpenGLSide(const Scene& sc)
        : sc_(sc)
        , mesh_(MakeMesh(sc))
    {
        using platform::d3d9::gl;
        std::string error;
        if (!platform::d3d9::CreateHiddenGLWindow(sc.width, sc.height, &window_, &context_, &error)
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
        const GLuint prog = gl.CreateProgram();
        gl.AttachShader(prog, compile(GL_VERTEX_SHADER, kVS));
        gl.AttachShader(prog, compile(GL_FRAGMENT_SHADER, kFS));
        gl.LinkProgram(prog);
        GLint linked = 0;
        gl.GetProgramiv(prog, GL_LINK_STATUS, &linked);
        if (!linked) {
            std::fprintf(stderr, "plain GL program failed\n");
            std::exit(1);
        }
        GLuint vbo = 0, ibo = 0, vao = 0, colour = 0, depth = 0;
        gl.CreateBuffers(1, &vbo);
        gl.NamedBufferData(
            vbo, GLsizeiptr(mesh_.vertices.size() * sizeof(Vertex)), mesh_.vertices.data(), GL_STATIC_DRAW);
        gl.CreateBuffers(1, &ibo);
        gl.NamedBufferData(ibo, GLsizeiptr(mesh_.indices.size() * 2), mesh_.indices.data(), GL_STATIC_DRAW);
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
            gl.CreateTextures(GL_TEXTURE_2D, 1, &texs_[t]);
            gl.TextureStorage2D(texs_[t], 1, GL_RGBA8, 64, 64);
            gl.TextureSubImage2D(texs_[t], 0, 0, 0, 64, 64, GL_BGRA, GL_UNSIGNED_BYTE, images[t].data());
            gl.TextureParameteri(texs_[t], GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.TextureParameteri(texs_[t], GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        // Render into an FBO and blit to the window, as the layer does.
        gl.CreateTextures(GL_TEXTURE_2D, 1, &colour);
        gl.TextureStorage2D(colour, 1, GL_RGBA8, sc.width, sc.height);
        gl.CreateRenderbuffers(1, &depth);
        gl.NamedRenderbufferStorageMultisample(depth, 0, GL_DEPTH24_STENCIL8, sc.width, sc.height);
        gl.CreateFramebuffers(1, &fbo_);
        gl.NamedFramebufferTexture(fbo_, GL_COLOR_ATTACHMENT0, colour, 0);
        gl.NamedFramebufferRenderbuffer(fbo_, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        Projection(sc, proj_);
        gl.UseProgram(prog);
        gl.BindVertexArray(vao);
        gl.Enable(GL_DEPTH_TEST);
        gl.Enable(GL_CULL_FACE);
        gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        gl.FrontFace(GL_CW);
        gl.Viewport(0, 0, sc.width, sc.height);
        const float pixelOffset[4] = { 1.0f / float(sc.width), -1.0f / float(sc.height), 0, 0 };
        gl.Uniform4fv(2, 1, pixelOffset);
        SDL_GL_SetSwapInterval(0);
        // Flushes as the layer's draws and presents do on this renderer.
        cadence_.ChooseForCurrentContext();
    }
    ~OpenGLSide() override
    {
        MakeCurrent();
        cadence_.Forget();
        SDL_GL_MakeCurrent(window_, nullptr);
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(window_);
    }
    OpenGLSide(const OpenGLSide&) = delete;
    OpenGLSide& operator=(const OpenGLSide&) = delete;

    double Frame() override
    {
        using platform::d3d9::gl;
        MakeCurrent();
        const double s0 = ThreadSeconds();
        const float clear[4] = { 0x10 / 255.f, 0x20 / 255.f, 0x30 / 255.f, 1 };
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.ClearNamedFramebufferfv(fbo_, GL_COLOR, 0, clear);
        gl.ClearNamedFramebufferfi(fbo_, GL_DEPTH_STENCIL, 0, 1.0f, 0);
        // Draws leave the alpha alone, as the layer's do in its X8R8G8B8
        // back buffer (whose alpha stays 1).
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        for (int i = 0; i < sc_.draws; ++i) {
            // What the layer sends too: a uniform or state only when it changes.
            float world[16], worldViewProj[16], normal[16];
            World(sc_, i, world);
            Multiply(world, proj_, worldViewProj);
            D3DMATRIX worldMatrix;
            std::memcpy(&worldMatrix, world, sizeof worldMatrix);
            platform::d3d9::NormalMatrix(worldMatrix, normal);
            gl.UniformMatrix4fv(0, 1, GL_TRUE, worldViewProj);
            if (std::memcmp(normal, sentNormal_, sizeof normal) != 0) {
                std::memcpy(sentNormal_, normal, sizeof normal);
                gl.UniformMatrix4fv(1, 1, GL_TRUE, normal);
            }
            gl.BindTextureUnit(0, texs_[i & 1]);
            if (const GLenum func = (i & 2) ? GL_LESS : GL_LEQUAL; func != depthFunc_) {
                depthFunc_ = func;
                gl.DepthFunc(func);
            }
            gl.DrawElementsBaseVertex(GL_TRIANGLES, GLsizei(mesh_.indices.size()), GL_UNSIGNED_SHORT, nullptr, 0);
            cadence_.AfterDraw();
        }
        const double submit = ThreadSeconds() - s0;
        gl.BlitNamedFramebuffer(
            fbo_, 0, 0, 0, sc_.width, sc_.height, 0, sc_.height, sc_.width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        SDL_GL_SwapWindow(window_);
        cadence_.AfterSwap();
        return submit;
    }
    void Finish() override
    {
        MakeCurrent();
        platform::d3d9::gl.Finish();
    }
    uint64_t Flushes() override { return cadence_.Flushes(); }
    std::vector<uint32_t> Picture() override
    {
        using platform::d3d9::gl;
        MakeCurrent();
        std::vector<uint32_t> frame(size_t(sc_.width) * sc_.height);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
        gl.ReadPixels(0, 0, sc_.width, sc_.height, GL_BGRA, GL_UNSIGNED_BYTE, frame.data());
        return frame;
    }

private:
    void MakeCurrent()
    {
        if (SDL_GL_GetCurrentContext() != context_ || SDL_GL_GetCurrentWindow() != window_)
            SDL_GL_MakeCurrent(window_, context_);
    }

    const Scene& sc_;
    const Mesh mesh_;
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    GLuint texs_[2] = {};
    GLuint fbo_ = 0;
    float proj_[16] = {};
    float sentNormal_[16] = {};
    GLenum depthFunc_ = GL_LESS;
    platform::d3d9::GLFlushCadence cadence_;
};

// The spread of a side's best rounds: how far the third best lies above
// the best (1 with fewer than three rounds).
double Spread(std::vector<double> ms)
{
    if (ms.size() < 3)
        return 1.0;
    std::sort(ms.begin(), ms.end());
    return ms[2] / ms[0] - 1.0;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// How widely the rounds' own ratios scatter: the middle half's width over
// the median (1 with fewer than three rounds).
double Scatter(std::vector<double> ratios)
{
    if (ratios.size() < 3)
        return 1.0;
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return (ratios[(3 * n) / 4 - (n % 4 == 0 ? 1 : 0)] - ratios[n / 4]) / Median(ratios);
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

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One side's frame, drawn to the end: its wall time and its submission's CPU time.
struct FrameTime {
    double seconds, submit;
};
FrameTime TimedFrame(Side& side)
{
    const Clock::time_point start = Clock::now();
    const double submit = side.Frame();
    side.Finish();
    return { Seconds(start), submit };
}

size_t DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t differ = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > 2) {
                ++differ;
                break;
            }
    return differ;
}

void WritePicture(const Scene& sc, const std::vector<uint32_t>& argb, const char* side)
{
    const char* folder = std::getenv("AEROLUME_BENCH_PICTURES");
    std::vector<uint8_t> png;
    if (!folder || argb.size() != size_t(sc.width) * sc.height
        || FAILED(platform::d3dx9::WritePng(
            reinterpret_cast<const uint8_t*>(argb.data()), sc.width, sc.height, sc.width * 4, false, &png)))
        return;
    const std::string path = std::string(folder) + "/" + sc.name + "-" + side + ".png";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    }
}

void RunOneSide(const Scene& sc, int frames, int rounds, bool d3d)
{
    std::unique_ptr<Side> side;
    if (d3d)
        side = std::make_unique<Direct3DSide>(sc);
    else
        side = std::make_unique<OpenGLSide>(sc);
    for (int f = 0; f < 2; ++f) // warm-up
        side->Frame();
    side->Finish();
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        double submit = 0;
        for (int f = 0; f < frames; ++f)
            submit += side->Frame();
        side->Finish();
        std::printf("%s, %s alone: %8.2f ms/frame, %6.2f us CPU per draw submitted\n", sc.name,
            d3d ? "Direct3D 9" : "plain OpenGL", Seconds(start) * 1000.0 / frames,
            submit * 1e6 / (double(frames) * std::max(sc.draws, 1)));
    }
}

void RunScene(const Scene& sc, int frames, int rounds, const std::string& only)
{
    if (!only.empty()) {
        RunOneSide(sc, frames, rounds, only == "d3d9");
        return;
    }
    // Both sides live side by side and take turns frame by frame, each frame
    // drawn to the end before the other side's starts, the side going first
    // alternating: on a shared machine the speed drifts by a third within
    // seconds, and a frame of one side and the next of the other see much
    // the same machine. A round is `frames` frames of each side; rounds go on
    // (up to four times as many) until each side's three best rounds lie
    // within 5% and the middle half of the rounds' own ratios within 5% of
    // their median.
    constexpr double kSpread = 0.05;
    const int most = std::max(rounds * 4, 3);
    const double load = LoadAverage();
    OpenGLSide glSide(sc);
    Direct3DSide d3dSide(sc);
    Side* sides[2] = { &glSide, &d3dSide };
    static const char* const kNames[2] = { "plain OpenGL", "Direct3D 9" };
    for (Side* s : sides) {
        for (int f = 0; f < 2; ++f) // warm-up: programs built, buffers placed
            s->Frame();
        s->Finish();
    }
    const uint64_t flushesBefore[2] = { sides[0]->Flushes(), sides[1]->Flushes() };
    std::vector<CallCount> callsOf[2] = { CallCounts(), CallCounts() }; // per side, AEROLUME_BENCH_GL_CALLS
    for (auto& c : callsOf)
        for (auto& n : c)
            n.calls = 0;
    double bestMs[2] = { 1e30, 1e30 }, bestSubmit[2] = { 1e30, 1e30 };
    std::vector<double> roundMs[2], roundRatios, frameRatios;
    const auto settled = [&] {
        return Spread(roundMs[0]) < kSpread && Spread(roundMs[1]) < kSpread && Scatter(roundRatios) < kSpread;
    };
    int r = 0;
    for (; r < rounds || (r < most && !settled()); ++r) {
        double seconds[2] = {}, submit[2] = {};
        for (int f = 0; f < frames; ++f) {
            double frameSeconds[2] = {};
            for (int turn = 0; turn < 2; ++turn) {
                const int k = (f + r + turn) % 2;
                const std::vector<CallCount> before = CallCounts();
                const FrameTime t = TimedFrame(*sides[k]);
                for (size_t i = 0; i < before.size(); ++i)
                    callsOf[k][i].calls += CallCounts()[i].calls - before[i].calls;
                frameSeconds[k] = t.seconds;
                seconds[k] += t.seconds;
                submit[k] += t.submit;
            }
            frameRatios.push_back(frameSeconds[1] / frameSeconds[0]);
        }
        roundRatios.push_back(seconds[1] / seconds[0]);
        for (int k = 0; k < 2; ++k) {
            roundMs[k].push_back(seconds[k] * 1000.0 / frames);
            bestMs[k] = std::min(bestMs[k], roundMs[k].back());
            bestSubmit[k] = std::min(bestSubmit[k], submit[k] * 1e6 / (double(frames) * std::max(sc.draws, 1)));
        }
    }
    const int measured = r * frames;
    double flushesPerFrame[2];
    for (int k = 0; k < 2; ++k)
        flushesPerFrame[k] = double(sides[k]->Flushes() - flushesBefore[k]) / measured;
    std::printf("%s: %d draws x %d triangles at %dx%d, %d rounds of %d frames a side (load %.1f)\n", sc.name, sc.draws,
        sc.gridX * sc.gridY * 2, sc.width, sc.height, r, frames, load);
    // Both sides draw the same picture (the layer's fixed-function
    // arithmetic rounds a little differently).
    const std::vector<uint32_t> glFrame = glSide.Picture(), d3dFrame = d3dSide.Picture();
    WritePicture(sc, glFrame, "gl");
    WritePicture(sc, d3dFrame, "d3d9");
    if (std::getenv("AEROLUME_BENCH_GL_CALLS"))
        for (int k = 0; k < 2; ++k) {
            std::string text;
            for (const CallCount& c : callsOf[k])
                if (c.calls > 0) {
                    char item[96];
                    std::snprintf(item, sizeof item, " %s %.1f", c.name, double(c.calls) / measured);
                    text += item;
                }
            std::printf("  GL calls per frame, %s:%s\n", kNames[k], text.c_str());
        }
    std::printf("  pictures: %zu of %zu pixels differ by more than 2 levels between the sides\n",
        DifferingPixels(glFrame, d3dFrame), d3dFrame.size());
    std::printf("  spread of the three best rounds: plain OpenGL %.1f%%, Direct3D 9 %.1f%%; scatter of the rounds' "
                "own ratios: %.1f%%%s\n",
        Spread(roundMs[0]) * 100.0, Spread(roundMs[1]) * 100.0, Scatter(roundRatios) * 100.0,
        settled() ? "" : " (not all under 5%: the machine is busy)");
    const double frameRatio = Median(frameRatios);
    if (sc.draws == 0) {
        for (int k = 0; k < 2; ++k)
            std::printf("  %-13s: %8.2f ms/frame (best round)\n", kNames[k], bestMs[k]);
        std::printf("  ratio of frame times (Direct3D / OpenGL): %.3f median of the frames' own; the layer's own: "
                    "%.2f ms/frame\n",
            frameRatio, bestMs[1] - bestMs[0]);
        std::fflush(stdout);
        return;
    }
    for (int k = 0; k < 2; ++k)
        std::printf("  %-13s: %8.2f ms/frame (best round), %6.2f us CPU per draw submitted, %5.1f flushes/frame\n",
            kNames[k], bestMs[k], bestSubmit[k], flushesPerFrame[k]);
    std::printf("  ratio of frame times (Direct3D / OpenGL): %.3f median of the frames' own (goal 0.9-1.1); rounds' "
                "own %.3f median, best rounds %.3f\n",
        frameRatio, Median(roundRatios), bestMs[1] / bestMs[0]);
    std::printf("  ratio of submission times (Direct3D / OpenGL): %.3f\n", bestSubmit[1] / bestSubmit[0]);
    const double own = d3dSide.OwnUsPerDraw(frames);
    std::printf("  layer CPU time per draw call: %.2f us with GL stubbed (%.2f us beyond plain OpenGL's submission)\n",
        own, bestSubmit[1] - bestSubmit[0]);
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

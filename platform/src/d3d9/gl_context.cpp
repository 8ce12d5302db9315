/*
 * Creates hidden OpenGL 4.5 windows with their contexts, fills the shared function table and
 * probes the driver once for its limits. QueryGLLimits shows the order the rest depends on:
 * CreateHiddenGLWindow makes a context current, LoadGLFunctions then resolves the entry points,
 * and only after that can strings, limits and memory figures be read through `gl`. The probe then
 * puts back the context that was current before and destroys its own. The table and the probe
 * result are kept for the life of the process.
 */
#include "d3d9/gl_context.h"

#include "d3d9/adapter.h"
#include "d3d9/gl_workarounds.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace platform::d3d9 {

// All pointers are null until LoadGLFunctions succeeds.
GLFunctions gl;

// On success the caller owns both the window and the context. On failure both outputs are null,
// nothing is left to free and `error` tells which step failed.
bool CreateHiddenGLWindow(int width, int height, SDL_Window** window, void** context, std::string* error)
{
    *window = nullptr;
    *context = nullptr;
    if (!platform::user::EnsureVideo()) {
        *error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    // These must be set before SDL_CreateWindow, because SDL picks the window's pixel format from
    // them. They are global to SDL and stay in force for later windows.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    // Sharing is turned off so that the new context does not join the objects of whichever context
    // happens to be current.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    *window = SDL_CreateWindow("Direct3D", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!*window) {
        *error = std::string("SDL window: ") + SDL_GetError();
        return false;
    }
    // Ask for a context that reports GPU resets; drivers without robustness
    // get a plain one.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    *context = SDL_GL_CreateContext(*window);
    // Put back whether or not the first attempt worked: the retry below needs a plain request, and
    // so do contexts created later with these global attributes.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    if (!*context)
        *context = SDL_GL_CreateContext(*window);
    if (!*context) {
        *error = std::string("OpenGL 4.5 context: ") + SDL_GetError();
        SDL_DestroyWindow(*window);
        *window = nullptr;
        return false;
    }
    return true;
}

namespace {

// SDL resolves names in the GL library first, whose entry points dispatch
// through GLX; contexts made through EGL (the offscreen driver) need EGL's
// own resolver.
using EglGetProcAddress = void* (*)(const char*);

// Returns null unless SDL runs its offscreen driver and libEGL is already in the process; Resolve
// then relies on SDL alone.
EglGetProcAddress EglResolver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") != 0)
        return nullptr;
    // RTLD_NOLOAD finds the library only if it is already loaded, so this never brings in an EGL
    // that the current context does not use.
    void* lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        return nullptr;
    return reinterpret_cast<EglGetProcAddress>(dlsym(lib, "eglGetProcAddress"));
}

void* Resolve(EglGetProcAddress egl, const char* name)
{
    void* p = egl ? egl(name) : nullptr;
    return p ? p : SDL_GL_GetProcAddress(name);
}

} // namespace

bool LoadGLFunctions(std::string* missing)
{
    // Set only after every name resolved. After a failure the next call starts again from the
    // first entry; after a success later calls return at once and need no context.
    static bool loaded = false;
    if (loaded)
        return true;
    const EglGetProcAddress egl = EglResolver();
// Handles one entry of the list: the name is both the member and, with "gl" in front, the symbol,
// so Flush fills gl.Flush from "glFlush". The first name that cannot be found ends the whole load,
// leaving the later members null.
#define AEROLUME_GL_LOAD(type, name)                                                                                   \
    gl.name = reinterpret_cast<type>(Resolve(egl, "gl" #name));                                                        \
    if (!gl.name) {                                                                                                    \
        *missing = "gl" #name;                                                                                         \
        return false;                                                                                                  \
    }
    AEROLUME_GL_FUNCTIONS(AEROLUME_GL_LOAD)
#undef AEROLUME_GL_LOAD
    loaded = true;
    return true;
}

namespace {

// Whether a space-separated extension list holds `name` as a whole word.
bool HasExtension(const char* list, const char* name)
{
    const size_t len = std::strlen(name);
    // A hit counts only between spaces or the ends of the list, so a name that is merely the start
    // of a longer one is passed over. p[-1] is read only when p is past the start, and a null list
    // gives false.
    for (const char* p = list; p && (p = std::strstr(p, name)); p += len)
        if ((p == list || p[-1] == ' ') && (p[len] == ' ' || p[len] == 0))
            return true;
    return false;
}

void* GlxFunction(const char* name)
{
    void* p = SDL_GL_GetProcAddress(name);
    return p ? p : dlsym(RTLD_DEFAULT, name);
}

// GLX_MESA_query_renderer's video memory in megabytes. Only GLX has the
// query: contexts made through EGL (the offscreen driver) report nothing.
std::optional<uint64_t> MesaVideoMemoryMB()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0)
        return std::nullopt;
    using GetDisplay = void* (*)();
    using GetContext = void* (*)();
    using QueryContext = int (*)(void*, void*, int, int*);
    using QueryExtensions = const char* (*)(void*, int);
    using QueryRenderer = int (*)(int, unsigned*);
    // The GLX functions are looked up at run time and X11 types are passed as void*, so this code
    // needs neither the GLX headers nor a link to the library.
    auto getDisplay = reinterpret_cast<GetDisplay>(GlxFunction("glXGetCurrentDisplay"));
    auto getContext = reinterpret_cast<GetContext>(GlxFunction("glXGetCurrentContext"));
    auto queryContext = reinterpret_cast<QueryContext>(GlxFunction("glXQueryContext"));
    auto queryExtensions = reinterpret_cast<QueryExtensions>(GlxFunction("glXQueryExtensionsString"));
    if (!getDisplay || !getContext || !queryContext || !queryExtensions)
        return std::nullopt;
    void* display = getDisplay();
    void* context = getContext();
    int screen = 0;
    constexpr int kGlxScreen = 0x800C;
    // glXQueryContext returns 0 for success, unlike the renderer query below, where 0 means
    // failure.
    if (!display || !context || queryContext(display, context, kGlxScreen, &screen) != 0)
        return std::nullopt;
    // The extension string has to be checked first: a GLX resolver may return a non-null pointer
    // even for a function the driver does not support.
    if (!HasExtension(queryExtensions(display, screen), "GLX_MESA_query_renderer"))
        return std::nullopt;
    auto query = reinterpret_cast<QueryRenderer>(GlxFunction("glXQueryCurrentRendererIntegerMESA"));
    constexpr int kGlxRendererVideoMemory = 0x8187;
    unsigned megabytes = 0;
    if (!query || !query(kGlxRendererVideoMemory, &megabytes))
        return std::nullopt;
    return megabytes;
}

// The driver's memory figures, with the probe context current.
platform::system::GLMemoryReport ReadMemoryReport(const std::string& renderer, bool nvx, bool ati)
{
    platform::system::GLMemoryReport r;
    r.renderer = renderer;
    r.mesaVideoMemoryMB = MesaVideoMemoryMB();
    if (nvx) {
        constexpr GLenum kDedicated = 0x9047, kAvailable = 0x9049;
        GLint kb = 0;
        gl.GetIntegerv(kDedicated, &kb);
        if (kb > 0)
            r.nvxDedicatedKB = uint64_t(kb);
        // Cleared again so that a failed second query cannot report the dedicated figure as the
        // available one.
        kb = 0;
        gl.GetIntegerv(kAvailable, &kb);
        if (kb > 0)
            r.nvxAvailableKB = uint64_t(kb);
    }
    if (ati) {
        // Free memory of the texture pool, its largest block, and the same
        // two for auxiliary memory.
        constexpr GLenum kTextureFree = 0x87FC;
        // The query writes four integers, so the array needs all four even though only the first
        // is used.
        GLint free[4] = {};
        gl.GetIntegerv(kTextureFree, free);
        if (free[0] > 0)
            r.atiTextureFreeKB = uint64_t(free[0]);
    }
    // Takes up an error that a refused query may have raised, so that a later check does not blame
    // another call for it.
    gl.GetError();
    return r;
}

} // namespace

bool QueryGLLimits(GLLimits* lim)
{
    static bool done = false, ok = false;
    static GLLimits cached;
    if (done) {
        *lim = cached;
        return ok;
    }
    // Set before the attempt, so a failure is remembered too: later calls return false without
    // creating another window.
    done = true;
    SDL_Window* window = nullptr;
    void* context = nullptr;
    std::string error;
    // Creating the probe context makes it current, so the caller's context and window are noted
    // here to be restored at the end.
    void* previous = SDL_GL_GetCurrentContext();
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    if (!CreateHiddenGLWindow(64, 64, &window, &context, &error)) {
        std::fprintf(stderr, "d3d9: no OpenGL 4.5: %s\n", error.c_str());
        return false;
    }
    std::string missing;
    if (!LoadGLFunctions(&missing)) {
        // No return here: the probe window and context still have to be torn down below, and `ok`
        // stays false.
        std::fprintf(stderr, "d3d9: OpenGL entry point missing: %s\n", missing.c_str());
    } else {
        auto str = [](GLenum e) {
            // glGetString can return null on an error, and a std::string must not be built from
            // null.
            const GLubyte* s = gl.GetString(e);
            return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
        };
        cached.vendor = str(GL_VENDOR);
        cached.renderer = str(GL_RENDERER);
        cached.version = str(GL_VERSION);
        GLint v = 0;
        gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
        cached.maxTextureSize = v;
        gl.GetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &v);
        cached.maxCubeMapSize = v;
        gl.GetIntegerv(GL_MAX_SAMPLES, &v);
        cached.maxSamples = v;
        // Starts at 1, meaning no anisotropy, because a query the driver does not know leaves the
        // variable untouched.
        GLfloat aniso = 1.0f;
        gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &aniso);
        gl.GetError(); // the query may be unknown to a 4.5 driver without the extension
        cached.maxAnisotropy = aniso > 1.0f ? aniso : 1.0f;
        GLint n = 0;
        // A core profile lists extensions only one by one through glGetStringi; the single long
        // string is no longer available there.
        gl.GetIntegerv(GL_NUM_EXTENSIONS, &n);
        cached.s3tc = false;
        bool nvx = false, ati = false;
        for (GLint i = 0; i < n; ++i) {
            const char* e = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, GLuint(i)));
            if (!e)
                continue;
            cached.s3tc |= std::strcmp(e, "GL_EXT_texture_compression_s3tc") == 0;
            nvx |= std::strcmp(e, "GL_NVX_gpu_memory_info") == 0;
            ati |= std::strcmp(e, "GL_ATI_meminfo") == 0;
        }
        cached.memory = ReadMemoryReport(cached.renderer, nvx, ati);
        ok = true;
    }
    // The earlier context is made current again before the probe's is deleted; if there was none,
    // this simply releases the probe context.
    SDL_GL_MakeCurrent(previousWindow, previous);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    if (ok)
        LogWorkarounds();
    *lim = cached;
    return ok;
}

} // namespace platform::d3d9

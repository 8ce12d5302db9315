// The OpenGL 4.5 device.
//
// Conventions:
// - Every colour and depth surface is stored with Direct3D's top row first,
//   so viewports, scissors, read-backs, uploads and sampling use Direct3D's
//   coordinates unchanged; only the final copy to the window flips. Every
//   vertex stage ends by negating y (DeviceVertexStage): with the
//   lower-left clip origin that puts Direct3D's top row at GL's window row
//   0, the row stored first. Pixels whose centre lies exactly on an edge
//   then follow Direct3D's top-left rule: GL's tie rule is top-left in its
//   own window coordinates, and with this mapping its top edges are
//   Direct3D's top edges on the back buffer and on render targets alike.
//   (The upper-left clip origin gives the same placement but Direct3D's
//   bottom edges.) GL measures winding in its window with y up, where
//   Direct3D's rows run downwards: a triangle clockwise on Direct3D's
//   screen is counter-clockwise there, so glFrontFace(GL_CCW) makes
//   Direct3D's clockwise faces the front faces on every target.
// - Depth runs from 0 to 1 in clip space (GL_ZERO_TO_ONE).
// - Every vertex path adds half a pixel (Direct3D samples pixel centres at
//   integer coordinates).
// - Matrices are uploaded as Direct3D keeps them (row vectors, row-major
//   uniform blocks, `v * M` in GLSL).
// - The back buffer is an object of ours; Present copies it into a retained
//   front texture (with the gamma ramp as a pass when it is not identity)
//   and from there to the window.
#include "d3d9/gl_device.h"

#include "d3d9/fixed_function.h"
#include "d3d9/formats.h"
#include "d3d9/fvf.h"
#include "d3d9/gl_logs.h"
#include "user/sdl_bridge.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace platform::d3d9 {

namespace {

GLenum PrimitiveMode(D3DPRIMITIVETYPE t)
{
    switch (t) {
    case D3DPT_POINTLIST:
        return GL_POINTS;
    case D3DPT_LINELIST:
        return GL_LINES;
    case D3DPT_LINESTRIP:
        return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
        return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
        return GL_TRIANGLE_FAN;
    default:
        return GL_TRIANGLES;
    }
}

} // namespace

// ---- creation ----

HRESULT CreateGLDevice(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
    D3DPRESENT_PARAMETERS* params, UINT heads, IDirect3DDevice9** out)
{
    auto* device = new GLDevice(d3d, adapter, type, focus, flags);
    std::string error;
    HRESULT hr = device->CreateContext(*params, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "d3d9: CreateDevice failed: %s\n", error.c_str());
        device->Release();
        return hr;
    }
    hr = device->Initialise(params, heads);
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *out = device;
    return D3D_OK;
}

HRESULT GLDevice::CreateContext(const D3DPRESENT_PARAMETERS& p, std::string* error)
{
    LogWorkarounds();
    SDL_Window* app = p.hDeviceWindow ? platform::user::GetSDLWindow(p.hDeviceWindow) : nullptr;
    if (app) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
        context_ = SDL_GL_CreateContext(app);
        if (!context_) {
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
            context_ = SDL_GL_CreateContext(app);
        }
        if (context_)
            window_ = app;
    }
    if (!context_) {
        int w = p.BackBufferWidth ? int(p.BackBufferWidth) : 640;
        int h = p.BackBufferHeight ? int(p.BackBufferHeight) : 480;
        if (!CreateHiddenGLWindow(w, h, &window_, &context_, error))
            return D3DERR_NOTAVAILABLE;
        ownsWindow_ = true;
    }
    MakeCurrent();
    std::string missing;
    if (!LoadGLFunctions(&missing)) {
        *error = "missing " + missing;
        return D3DERR_NOTAVAILABLE;
    }
    const RendererWorkarounds workarounds = WorkaroundsFor(reinterpret_cast<const char*>(gl.GetString(GL_RENDERER)));
    flushes_.SetEnabled(workarounds.flushWhileDrawing);
    decodeAlphaBlocks_ = workarounds.decodeAlphaBlocks;
    GLint strategy = 0;
    gl.GetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    gl.GetError();
    robust_ = strategy == GL_LOSE_CONTEXT_ON_RESET;
    gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    gl.FrontFace(GL_CCW);
    gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    gl.Enable(GL_PROGRAM_POINT_SIZE);
    gl.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.CreateFramebuffers(1, &drawFbo_);
    gl.CreateFramebuffers(1, &readFbo_);
    gl.CreateFramebuffers(1, &tmpFbo_);
    gl.CreateVertexArrays(1, &emptyVao_);
    if (!vertices_.Create(256 << 10) || !indices_.Create(64 << 10)) {
        *error = "persistent buffer mapping failed";
        return D3DERR_NOTAVAILABLE;
    }
    cache_.Create();
    if (!presenter_.Create(&programs_, error))
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

GLDevice::~GLDevice()
{
    if (!context_)
        return;
    MakeCurrent();
    ReleaseBindings();
    for (auto& [fvf, decl] : fvfDeclarations_)
        decl->Release();
    fvfDeclarations_.clear();
    if (autoDepthStencil_)
        autoDepthStencil_->Release();
    autoDepthStencil_ = nullptr;
    for (UINT i = 0; i < heads_ && i < chains_.size(); ++i)
        if (chains_[i]) {
            LeaveDisplayMode(chains_[i]);
            DestroySwapChainStorage(chains_[i]);
        }
    programs_.Destroy();
    presenter_.Destroy();
    cache_.Destroy();
    gl.DeleteFramebuffers(1, &drawFbo_);
    gl.DeleteFramebuffers(1, &readFbo_);
    gl.DeleteFramebuffers(1, &tmpFbo_);
    gl.DeleteVertexArrays(1, &emptyVao_);
    flushes_.Forget();
    vertices_.Destroy();
    indices_.Destroy();
    // Objects the application still holds lose their GL names with the context.
    for (ResourceData* r : resources_)
        r->Detach();
    resources_.clear();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
    if (ownsWindow_)
        SDL_DestroyWindow(window_);
}

HRESULT GLDevice::Translate(ShaderStage stage, const std::vector<DWORD>& code, std::string* glsl, size_t* operations)
{
    ShaderTranslation t;
    std::string error;
    HRESULT hr = TranslateShader(stage, code.data(), code.size(), &t, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "d3d9: %s shader not created: %s\n", stage == ShaderStage::Vertex ? "vertex" : "pixel",
            error.c_str());
        return D3DERR_INVALIDCALL;
    }
    *glsl = t.glsl;
    *operations = t.operations;
    return D3D_OK;
}

// ---- framebuffers ----

void GLDevice::Restore(const Surface* s)
{
    for (auto it = handedOver_.begin(); it != handedOver_.end(); ++it) {
        if (it->first != s)
            continue;
        SwapChain* c = it->second;
        handedOver_.erase(it);
        if (!restoreFbo_)
            gl.CreateFramebuffers(1, &restoreFbo_);
        gl.NamedFramebufferTexture(restoreFbo_, GL_COLOR_ATTACHMENT0, s->glTexture, 0);
        gl.Disable(GL_SCISSOR_TEST);
        dirty_ |= kDirtyScissor;
        const GLint w = GLint(s->desc.Width), h = GLint(s->desc.Height);
        gl.BlitNamedFramebuffer(
            c->glFrontFramebuffer, restoreFbo_, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.NamedFramebufferTexture(restoreFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
        return;
    }
}

void GLDevice::AttachColour(GLuint fbo, Surface* s)
{
    if (!s) {
        gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, 0, 0);
        return;
    }
    if (!handedOver_.empty())
        Restore(s);
    if (s->container) {
        if (s->container->faces() == 6)
            gl.NamedFramebufferTextureLayer(
                fbo, GL_COLOR_ATTACHMENT0, s->container->glTexture, GLint(s->level), GLint(s->face));
        else
            gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s->container->glTexture, GLint(s->level));
    } else if (s->glTexture) {
        gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, s->glTexture, 0);
    } else {
        gl.NamedFramebufferRenderbuffer(fbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s->glRenderbuffer);
    }
}

void GLDevice::Attach(GLuint fbo, Surface* colour, Surface* depth)
{
    AttachColour(fbo, colour);
    gl.NamedFramebufferRenderbuffer(fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    gl.NamedFramebufferRenderbuffer(fbo, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    if (depth && depth->glRenderbuffer) {
        const GLenum at = depth->format->stencilBits ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        gl.NamedFramebufferRenderbuffer(fbo, at, GL_RENDERBUFFER, depth->glRenderbuffer);
    }
}

void GLDevice::ApplyFramebuffer()
{
    Surface* colour = state_.renderTargets[0];
    Surface* depth = state_.depthStencil;
    if (!fbValid_ || colour != boundColour_ || depth != boundDepth_ || !filterStates_) {
        Attach(drawFbo_, colour, depth);
        boundColour_ = colour;
        boundDepth_ = depth;
        fbValid_ = true;
        BindDraw(drawFbo_);
    }
}

// ---- clears and copies ----

HRESULT GLDevice::DoClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil)
{
    MakeCurrent();
    if (Surface* target = state_.renderTargets[0]; target && !handedOver_.empty() && (flags & D3DCLEAR_TARGET)) {
        // Cleared whole, it needs nothing of the frame it held.
        const D3DVIEWPORT9& v = state_.viewport;
        const bool scissored = state_.renderStates[D3DRS_SCISSORTESTENABLE]
            && (state_.scissor.left > 0 || state_.scissor.top > 0 || state_.scissor.right < LONG(target->desc.Width)
                || state_.scissor.bottom < LONG(target->desc.Height));
        if (count == 0 && v.X == 0 && v.Y == 0 && v.Width >= target->desc.Width && v.Height >= target->desc.Height
            && !scissored && (state_.renderStates[D3DRS_COLORWRITEENABLE] & 0xF) == 0xF)
            Forget(target);
    }
    ApplyFramebuffer();
    BindDraw(drawFbo_);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
    gl.Enable(GL_SCISSOR_TEST);
    cache_.InvalidateRaster();
    dirty_ |= kDirtyScissor | kDirtyRaster;
    float c[4];
    ColorToFloats(color, c);
    const float rgba[4] = { c[0], c[1], c[2], NoAlphaFormat(state_.renderTargets[0]->desc.Format) ? 1.0f : c[3] };
    const D3DVIEWPORT9& vp = state_.viewport;
    RECT clip { LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height) };
    if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
        clip.left = std::max(clip.left, state_.scissor.left);
        clip.top = std::max(clip.top, state_.scissor.top);
        clip.right = std::min(clip.right, state_.scissor.right);
        clip.bottom = std::min(clip.bottom, state_.scissor.bottom);
    }
    const Surface* ds = state_.depthStencil;
    const bool hasStencil = ds && ds->format->stencilBits;
    const uint8_t stencilValue = uint8_t(stencil & 0xFF);
    const bool known = hasStencil && uniformStencil_ == ds;
    DWORD what = flags;
    uint8_t stencilTo = stencilValue;
    if (!hasStencil) {
        what &= ~DWORD(D3DCLEAR_STENCIL);
    } else if (known && (what & D3DCLEAR_ZBUFFER) && !(what & D3DCLEAR_STENCIL)) {
        what |= D3DCLEAR_STENCIL; // to the value it holds
        stencilTo = uniformStencilValue_;
    } else if (known && !(what & D3DCLEAR_ZBUFFER) && stencilValue == uniformStencilValue_) {
        what &= ~DWORD(D3DCLEAR_STENCIL); // holds that value already
    }
    auto clearRect = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
        x1 = std::max(x1, clip.left), y1 = std::max(y1, clip.top);
        x2 = std::min(x2, clip.right), y2 = std::min(y2, clip.bottom);
        if (x1 >= x2 || y1 >= y2)
            return false;
        gl.Scissor(x1, y1, x2 - x1, y2 - y1);
        if (what & D3DCLEAR_TARGET)
            gl.ClearNamedFramebufferfv(drawFbo_, GL_COLOR, 0, rgba);
        if ((what & D3DCLEAR_ZBUFFER) && (what & D3DCLEAR_STENCIL)) {
            gl.ClearNamedFramebufferfi(drawFbo_, GL_DEPTH_STENCIL, 0, z, GLint(stencilTo));
        } else {
            if (what & D3DCLEAR_ZBUFFER)
                gl.ClearNamedFramebufferfv(drawFbo_, GL_DEPTH, 0, &z);
            if (what & D3DCLEAR_STENCIL) {
                const GLint s = GLint(stencilTo);
                gl.ClearNamedFramebufferiv(drawFbo_, GL_STENCIL, 0, &s);
            }
        }
        // Whether this rectangle is all of the depth-stencil surface.
        return ds && x1 <= 0 && y1 <= 0 && x2 >= LONG(ds->desc.Width) && y2 >= LONG(ds->desc.Height);
    };
    bool whole = false;
    if (what & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
        if (count == 0)
            whole = clearRect(clip.left, clip.top, clip.right, clip.bottom);
        for (DWORD i = 0; i < count; ++i)
            whole = clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2) || whole;
    }
    if (hasStencil && (flags & D3DCLEAR_STENCIL)) {
        if (whole) {
            uniformStencil_ = ds;
            uniformStencilValue_ = stencilValue;
        } else if (known && stencilValue != uniformStencilValue_) {
            uniformStencil_ = nullptr;
        }
    }
    return D3D_OK;
}

HRESULT GLDevice::DoColorFill(Surface* s, const RECT& r, D3DCOLOR color)
{
    MakeCurrent();
    AttachColour(tmpFbo_, s);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    float c[4];
    ColorToFloats(color, c);
    if (NoAlphaFormat(s->desc.Format))
        c[3] = 1.0f;
    gl.ClearNamedFramebufferfv(tmpFbo_, GL_COLOR, 0, c);
    AttachColour(tmpFbo_, nullptr);
    cache_.InvalidateRaster();
    dirty_ |= kDirtyScissor | kDirtyRaster;
    return D3D_OK;
}

HRESULT GLDevice::DoStretchRect(Surface* s, const RECT& sr, Surface* d, const RECT& dr, D3DTEXTUREFILTERTYPE f)
{
    MakeCurrent();
    gl.Disable(GL_SCISSOR_TEST);
    dirty_ |= kDirtyScissor;
    if (s->IsDepthStencil()) {
        StencilWritten(d);
        Attach(readFbo_, nullptr, s);
        Attach(tmpFbo_, nullptr, d);
        GLbitfield mask = GL_DEPTH_BUFFER_BIT | (s->format->stencilBits ? GL_STENCIL_BUFFER_BIT : 0);
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, 0, 0, GLint(s->desc.Width), GLint(s->desc.Height), 0, 0,
            GLint(d->desc.Width), GLint(d->desc.Height), mask, GL_NEAREST);
        Attach(readFbo_, nullptr, nullptr);
        Attach(tmpFbo_, nullptr, nullptr);
        return D3D_OK;
    }
    AttachColour(readFbo_, s);
    AttachColour(tmpFbo_, d);
    gl.NamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
    const bool scaled = (sr.right - sr.left) != (dr.right - dr.left) || (sr.bottom - sr.top) != (dr.bottom - dr.top);
    if (s->desc.MultiSampleType != D3DMULTISAMPLE_NONE && scaled) {
        // Resolve at the source size, then scale.
        GLuint tmp = 0, tmpFbo = 0;
        gl.CreateTextures(GL_TEXTURE_2D, 1, &tmp);
        gl.TextureStorage2D(tmp, 1, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
        gl.CreateFramebuffers(1, &tmpFbo);
        gl.NamedFramebufferTexture(tmpFbo, GL_COLOR_ATTACHMENT0, tmp, 0);
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo, 0, 0, GLint(s->desc.Width), GLint(s->desc.Height), 0, 0,
            GLint(s->desc.Width), GLint(s->desc.Height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl.BlitNamedFramebuffer(tmpFbo, tmpFbo_, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right,
            dr.bottom, GL_COLOR_BUFFER_BIT, f == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        gl.DeleteFramebuffers(1, &tmpFbo);
        gl.DeleteTextures(1, &tmp);
    } else {
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right,
            dr.bottom, GL_COLOR_BUFFER_BIT, f == D3DTEXF_LINEAR && scaled ? GL_LINEAR : GL_NEAREST);
    }
    AttachColour(readFbo_, nullptr);
    AttachColour(tmpFbo_, nullptr);
    if (d->container && (d->container->usage() & D3DUSAGE_AUTOGENMIPMAP))
        d->container->mipsDirty = true;
    return D3D_OK;
}

void GLDevice::DoReset()
{
    // Reset rebuilds head 0 only; the other heads of a group take their
    // modes again after a loss.
    for (UINT i = 1; i < heads_ && i < chains_.size(); ++i)
        if (chains_[i] && !chains_[i]->params.Windowed)
            EnterDisplayMode(chains_[i]);
    cache_.InvalidateRaster();
    fbValid_ = false;
    boundColour_ = boundDepth_ = nullptr;
    uniformStencil_ = nullptr;
    programs_.ForgetCurrentProgram();
    cache_.ForgetSamplers();
    dirty_ |= kDirtySamplers;
}

// ---- drawing ----

void GLDevice::ApplyRaster()
{
    cache_.ApplyRaster(RasterFromStates(state_), filterStates_);
}

TextureCommon* GLDevice::UnitTexture(int unit)
{
    IDirect3DBaseTexture9* obj = state_.textures[UnitSlot(unit)];
    if (obj != unitObject_[unit]) {
        unitObject_[unit] = obj;
        unitTexture_[unit] = ToTexture(obj);
    }
    return unitTexture_[unit];
}

// What the programs depend on of the bound textures: the kind on stages 0-7.
void GLDevice::TextureKinds(uint8_t kinds[8])
{
    for (int i = 0; i < 8; ++i) {
        const TextureCommon* t = UnitTexture(i);
        kinds[i] = !t ? 0 : t->resourceType() == D3DRTYPE_CUBETEXTURE ? 3 : 2;
    }
}

void GLDevice::ApplyProgram()
{
    uint8_t kinds[8];
    TextureKinds(kinds);
    FixedFunctionKey key;
    BuildFixedFunctionKey(state_, state_.declaration->layout, kinds, &key);
    // Only a fixed-function vertex stage drawing points writes their size.
    key.points = programPoints_ && !state_.vertexShader;
    const ProgramInfo* info = state_.vertexShader || state_.pixelShader
        ? programs_.SelectShader(state_, key, filterStates_)
        : programs_.SelectFixed(key, filterStates_);
    if (info)
        UseProgram(*info);
}

void GLDevice::ShaderDestroyed(uint32_t id)
{
    if (!id || !context_ || !programs_.LetGoOfShader(id))
        return;
    MakeCurrent();
    programs_.DropShaderPrograms(id);
}

// Each unit (bit) in `mask`, lowest first.
template <typename F> void ForEachUnit(uint32_t mask, F&& f)
{
    for (; mask; mask &= mask - 1)
        f(std::countr_zero(mask));
}

void GLDevice::ApplyTextures()
{
    // The units in use and those still holding a texture from before (all
    // of them when nothing is filtered).
    const uint32_t units = filterStates_ ? unitsInUse_ | cache_.unitsBound() : (1u << kGLUnits) - 1;
    ForEachUnit(units, [&](int i) {
        TextureCommon* t = (unitsInUse_ & (1u << i)) ? UnitTexture(i) : nullptr;
        if (t && t->mipsDirty) {
            gl.GenerateTextureMipmap(t->glTexture);
            t->mipsDirty = false;
        }
        const GLuint name = t ? t->glTexture : 0;
        cache_.BindTexture(i, name, filterStates_);
    });
}

void GLDevice::ApplySamplers()
{
    const float maxAnisotropy = direct3d_->limits().maxAnisotropy;
    // What a unit's sampler depends on of its texture is its shape (levels,
    // cube or not): another texture of the same shape under the same
    // sampler states keeps the sampler as it is.
    const bool statesChanged = dirty_ & kDirtySamplers || !filterStates_;
    ForEachUnit(unitsInUse_, [&](int i) {
        const TextureCommon* t = UnitTexture(i);
        const uint32_t shape = t ? 0x80000000u | t->levels << 1 | (t->faces() == 6 ? 1u : 0u) : 0;
        if (!statesChanged && shape == samplerShape_[i])
            return;
        samplerShape_[i] = shape;
        cache_.ApplySampler(
            i, WantedSampler(state_.samplerStates[UnitSlot(i)], t, maxAnisotropy), filterStates_, maxAnisotropy > 1.0f);
    });
}

bool GLDevice::BindStreams()
{
    VertexDeclaration* d = state_.declaration;
    if (!d->glVertexArray) {
        gl.CreateVertexArrays(1, &d->glVertexArray);
        for (const auto& e : d->elements) {
            const int loc = AttributeLocation(e.Usage, e.UsageIndex);
            if (loc < 0)
                continue;
            GLint size = 4;
            GLenum type = GL_FLOAT;
            GLboolean norm = GL_FALSE;
            switch (e.Type) {
            case D3DDECLTYPE_FLOAT1:
                size = 1;
                break;
            case D3DDECLTYPE_FLOAT2:
                size = 2;
                break;
            case D3DDECLTYPE_FLOAT3:
                size = 3;
                break;
            case D3DDECLTYPE_FLOAT4:
                size = 4;
                break;
            case D3DDECLTYPE_D3DCOLOR:
                size = GL_BGRA, type = GL_UNSIGNED_BYTE, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_UBYTE4:
                type = GL_UNSIGNED_BYTE;
                break;
            case D3DDECLTYPE_UBYTE4N:
                type = GL_UNSIGNED_BYTE, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_SHORT2:
                size = 2, type = GL_SHORT;
                break;
            case D3DDECLTYPE_SHORT4:
                type = GL_SHORT;
                break;
            case D3DDECLTYPE_SHORT2N:
                size = 2, type = GL_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_SHORT4N:
                type = GL_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_USHORT2N:
                size = 2, type = GL_UNSIGNED_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_USHORT4N:
                type = GL_UNSIGNED_SHORT, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_UDEC3:
                type = GL_UNSIGNED_INT_2_10_10_10_REV;
                break;
            case D3DDECLTYPE_DEC3N:
                type = GL_INT_2_10_10_10_REV, norm = GL_TRUE;
                break;
            case D3DDECLTYPE_FLOAT16_2:
                size = 2, type = GL_HALF_FLOAT;
                break;
            case D3DDECLTYPE_FLOAT16_4:
                type = GL_HALF_FLOAT;
                break;
            default:
                continue;
            }
            gl.EnableVertexArrayAttrib(d->glVertexArray, GLuint(loc));
            gl.VertexArrayAttribFormat(d->glVertexArray, GLuint(loc), size, type, norm, e.Offset);
            gl.VertexArrayAttribBinding(d->glVertexArray, GLuint(loc), e.Stream);
        }
    }
    if (boundVao_ != d || !filterStates_) {
        gl.BindVertexArray(d->glVertexArray);
        boundVao_ = d;
    }
    ForgetDeletedBufferNames(d);
    for (uint32_t streams = d->streamMask; streams; streams &= streams - 1) {
        const UINT n = UINT(std::countr_zero(streams));
        const StreamBinding& s = state_.streams[n];
        if (!s.buffer || !s.buffer->glBuffer || s.buffer->MappedForLock())
            return false;
        if (!filterStates_ || d->glStreamBuffer[n] != s.buffer->glBuffer || d->glStreamOffset[n] != s.offset
            || d->glStreamStride[n] != s.stride) {
            gl.VertexArrayVertexBuffer(d->glVertexArray, n, s.buffer->glBuffer, s.offset, GLsizei(s.stride));
            d->glStreamBuffer[n] = s.buffer->glBuffer;
            d->glStreamOffset[n] = s.offset;
            d->glStreamStride[n] = s.stride;
        }
    }
    return true;
}

namespace {

// Times a draw when it is the first with a program just linked (the driver
// builds the program's code for the GPU, or for the CPU, then): that time is
// link work of the frame.
class FirstDrawClock {
public:
    explicit FirstDrawClock(GLProgramCache* programs)
        : programs_(programs->FirstDrawPending() ? programs : nullptr)
    {
        if (programs_) {
            start_ = std::chrono::steady_clock::now();
            processorStart_ = ThreadProcessorSeconds();
        }
    }
    // The draw was made (only the draw's own call is timed: waiting on
    // earlier draws afterwards is none of the program's work).
    void Drawn()
    {
        if (programs_)
            programs_->FirstDrawTook(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                ThreadProcessorSeconds() - processorStart_);
    }
    FirstDrawClock(const FirstDrawClock&) = delete;
    FirstDrawClock& operator=(const FirstDrawClock&) = delete;

private:
    GLProgramCache* programs_;
    std::chrono::steady_clock::time_point start_ {};
    double processorStart_ = 0;
};

} // namespace

// False when the draw cannot be made: its program does not build (said
// once, when it was first built); the draw then fails.
bool GLDevice::PrepareDraw(D3DPRIMITIVETYPE type)
{
    MakeCurrent();
    if (!filterStates_)
        dirty_ = kDirtyAll;
    if (const bool points = type == D3DPT_POINTLIST; points != programPoints_) {
        programPoints_ = points;
        dirty_ |= kDirtyProgram;
    }
    if (dirty_ & kDirtyFramebuffer || !fbValid_) {
        ApplyFramebuffer();
        dirty_ &= ~kDirtyFramebuffer;
    }
    BindDraw(drawFbo_);
    if (dirty_ & kDirtyViewport) {
        const D3DVIEWPORT9& vp = state_.viewport;
        gl.Viewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
        gl.DepthRangef(vp.MinZ, vp.MaxZ);
    }
    if (dirty_ & kDirtyScissor) {
        if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
            gl.Enable(GL_SCISSOR_TEST);
            const RECT& r = state_.scissor;
            gl.Scissor(r.left, r.top, std::max<LONG>(0, r.right - r.left), std::max<LONG>(0, r.bottom - r.top));
        } else {
            gl.Disable(GL_SCISSOR_TEST);
        }
    }
    if (dirty_ & kDirtyRaster || !cache_.rasterValid()
        || (dirty_ & kDirtyDepthFunc && !cache_.ApplyDepthFunction(state_, filterStates_)))
        ApplyRaster();
    // Another texture of the same kind leaves the program as it is: a stage
    // whose texture may change kind marks the program (SetTexture).
    if (dirty_ & kDirtyProgram || !programs_.currentProgram())
        ApplyProgram();
    if (!programs_.currentProgram())
        return false;
    if (state_.renderStates[D3DRS_STENCILENABLE] && (state_.renderStates[D3DRS_STENCILWRITEMASK] & 0xFF))
        StencilWritten(state_.depthStencil);
    programs_.SendUniforms(state_, dirty_, filterStates_);
    if (programs_.currentIsShader())
        programs_.SendShaderConstants(state_);
    bool mipsDirty = false;
    if (!(dirty_ & kDirtyTextures))
        ForEachUnit(unitsInUse_, [&](int i) {
            const TextureCommon* t = UnitTexture(i);
            mipsDirty = mipsDirty || (t && t->mipsDirty);
        });
    if (dirty_ & kDirtyTextures || mipsDirty)
        ApplyTextures();
    // A unit's sampler follows its texture too (its levels and kind).
    if (dirty_ & (kDirtySamplers | kDirtyTextures))
        ApplySamplers();
    dirty_ &= kDirtyVertexInput | kDirtyIndices;
    return true;
}

HRESULT GLDevice::DoDraw(
    D3DPRIMITIVETYPE type, UINT count, UINT start, bool indexed, INT base, UINT startIndex, UINT, UINT)
{
    if (!PrepareDraw(type))
        return D3DERR_INVALIDCALL;
    if (!BindStreams())
        return D3DERR_INVALIDCALL;
    const GLsizei n = GLsizei(VertexCountFor(type, count));
    if (indexed && state_.indices->MappedForLock())
        return D3DERR_INVALIDCALL;
    FirstDrawClock clock(&programs_);
    if (indexed) {
        VertexDeclaration* d = state_.declaration;
        const GLuint ib = state_.indices->glBuffer;
        ForgetDeletedBufferNames(d);
        if (d->glElementBuffer != ib || !filterStates_) {
            gl.VertexArrayElementBuffer(d->glVertexArray, ib);
            d->glElementBuffer = ib;
        }
        const bool wide = state_.indices->format == D3DFMT_INDEX32;
        gl.DrawElementsBaseVertex(PrimitiveMode(type), n, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(uintptr_t(startIndex) * (wide ? 4 : 2)), base);
    } else {
        gl.DrawArrays(PrimitiveMode(type), GLint(start), n);
    }
    clock.Drawn();
    CheckGL("DrawPrimitive", drawFbo_);
    dirty_ &= ~(kDirtyVertexInput | kDirtyIndices);
    flushes_.AfterDraw();
    return D3D_OK;
}

HRESULT GLDevice::DoDrawUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride, const void* indices,
    D3DFORMAT indexFormat, UINT minIndex, UINT numVertices)
{
    if (!PrepareDraw(type))
        return D3DERR_INVALIDCALL;
    VertexDeclaration* d = state_.declaration;
    if (d->streamMask & ~1u)
        return D3DERR_INVALIDCALL; // user pointers feed stream 0 only
    const GLsizei n = GLsizei(VertexCountFor(type, count));
    const size_t vertexBytes = size_t(indices ? minIndex + numVertices : UINT(n)) * stride;
    // The vertices start a whole number of strides into the ring: stream 0
    // stays bound at the ring's start and the draw names its first vertex.
    // Moving the binding with every draw would have drivers treat the vertex
    // array as changing all the time (Mesa then lays its attributes out anew
    // after a few draws and builds another vertex stage for that layout).
    const GLsizeiptr align = stride ? GLsizeiptr(stride) : 16;
    const GLintptr voff = vertices_.Alloc(GLsizeiptr(vertexBytes), align);
    if (voff < 0)
        return D3DERR_INVALIDCALL;
    std::memcpy(vertices_.At(voff), vertices, vertexBytes);
    const GLintptr bindOffset = stride ? 0 : voff;
    const GLint firstVertex = stride ? GLint(voff / GLintptr(stride)) : 0;
    if (!d->glVertexArray) {
        // Build the attribute formats once (no streams are needed for that).
        const uint32_t mask = d->streamMask;
        d->streamMask = 0;
        BindStreams();
        d->streamMask = mask;
    }
    if (boundVao_ != d || !filterStates_) {
        gl.BindVertexArray(d->glVertexArray);
        boundVao_ = d;
    }
    ForgetDeletedBufferNames(d);
    if (d->glStreamBuffer[0] != vertices_.buffer() || d->glStreamOffset[0] != UINT(bindOffset)
        || d->glStreamStride[0] != stride || !filterStates_) {
        gl.VertexArrayVertexBuffer(d->glVertexArray, 0, vertices_.buffer(), bindOffset, GLsizei(stride));
        d->glStreamBuffer[0] = vertices_.buffer();
        d->glStreamOffset[0] = UINT(bindOffset);
        d->glStreamStride[0] = stride;
    }
    FirstDrawClock clock(&programs_);
    if (indices) {
        const size_t isize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
        const GLintptr ioff = indices_.Alloc(GLsizeiptr(size_t(n) * isize), 4);
        if (ioff < 0)
            return D3DERR_INVALIDCALL;
        std::memcpy(indices_.At(ioff), indices, size_t(n) * isize);
        if (d->glElementBuffer != indices_.buffer() || !filterStates_) {
            gl.VertexArrayElementBuffer(d->glVertexArray, indices_.buffer());
            d->glElementBuffer = indices_.buffer();
        }
        gl.DrawElementsBaseVertex(PrimitiveMode(type), n, isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(uintptr_t(ioff)), firstVertex);
    } else {
        gl.DrawArrays(PrimitiveMode(type), firstVertex, n);
    }
    clock.Drawn();
    CheckGL("DrawPrimitiveUP", drawFbo_);
    flushes_.AfterDraw();
    return D3D_OK;
}

std::string GLDevice::PresentedState()
{
    MakeCurrent();
    return ReadPresentedState(direct3d_->limits().maxAnisotropy);
}

} // namespace platform::d3d9

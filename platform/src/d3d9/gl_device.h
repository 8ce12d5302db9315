// The OpenGL 4.5 device: one object a device, its jobs in files of their
// own. gl_device.cpp holds the context, the framebuffers, clears and copies
// and the draw path; gl_storage.cpp the objects' GL storage, uploads and
// read-backs; gl_present.cpp the swap chains, presents and display modes;
// the components it owns keep the program cache (gl_programs), the
// pipeline state sent (gl_state_cache), the gamma pass and cursor
// (gl_present) and the software renderers' workarounds (gl_workarounds).
#pragma once

#include "d3d9/adapter.h"
#include "d3d9/device_base.h"
#include "d3d9/gl_context.h"
#include "d3d9/gl_present.h"
#include "d3d9/gl_programs.h"
#include "d3d9/gl_state_cache.h"
#include "d3d9/gl_storage.h"
#include "d3d9/gl_workarounds.h"
#include "d3d9/shader_bridge.h"
#include "system/adapters.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace platform::d3d9 {

class GLDevice final : public DeviceBase {
public:
    GLDevice(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags)
        : DeviceBase(d3d, adapter, type, focus, flags, nullptr)
        , direct3d_(d3d)
    {
        if (const char* env = std::getenv("AEROLUME_D3D9_NO_STATE_FILTER"))
            filterStates_ = !(env[0] == '1');
    }

    ~GLDevice() override;

    HRESULT CreateContext(const D3DPRESENT_PARAMETERS& p, std::string* error);

    // The adapter's video memory, as DirectDraw and WMI report it; 0 when
    // neither the kernel nor the GL driver says (software renderers).
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override
    {
        const uint64_t bytes = platform::system::VideoMemoryForMonitor(adapter());
        return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : UINT(bytes);
    }

    // ---- hooks ----
    HRESULT CreateSurfaceStorage(Surface* s) override;
    HRESULT CreateTextureStorage(TextureCommon* t) override;
    HRESULT CreateBufferStorage(BufferCommon* b) override;
    HRESULT CreateSwapChainStorage(SwapChain* c) override;
    void DestroySwapChainStorage(SwapChain* c) override;
    void ResourceDestroyed(ResourceData* r) override;
    void DeclarationDestroyed(VertexDeclaration* d) override;
    void ShaderDestroyed(uint32_t id) override;
    void UploadSurface(Surface* s, const RECT& r) override;
    void ReadBackSurface(Surface* s) override;
    bool DropsCpuCopy(const Surface* s) const override;
    // Every buffer with a GL copy keeps its contents there alone; a lock
    // works on a block of the locked bytes (BufferCommon).
    bool DropsCpuCopy(const BufferCommon* b) const override { return b->glBuffer != 0; }
    void ReadBackBuffer(BufferCommon* b, UINT offset, UINT size, void* out) override;
    uint8_t* MapBuffer(BufferCommon* b) override
    {
        if (!b->glBuffer)
            return nullptr;
        MakeCurrent();
        return static_cast<uint8_t*>(
            gl.MapNamedBufferRange(b->glBuffer, 0, b->size(), GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
    }
    void UnmapBuffer(BufferCommon* b) override
    {
        if (!b->glBuffer)
            return;
        MakeCurrent();
        gl.UnmapNamedBuffer(b->glBuffer);
    }
    void UploadBuffer(BufferCommon* b, UINT offset, UINT size, const void* data, bool discard) override;
    void GenerateMips(TextureCommon* t) override;
    HRESULT TranslateVertexShader(VertexShader* s) override
    {
        size_t operations = 0;
        const HRESULT hr = Translate(ShaderStage::Vertex, s->code, &s->glsl, &operations);
        s->glShader
            = SUCCEEDED(hr) ? programs_.ShareShaderId('v', s->code, s->glsl, operations) : programs_.NewShaderId();
        return hr;
    }
    HRESULT TranslatePixelShader(PixelShader* s) override
    {
        size_t operations = 0;
        const HRESULT hr = Translate(ShaderStage::Pixel, s->code, &s->glsl, &operations);
        s->glShader
            = SUCCEEDED(hr) ? programs_.ShareShaderId('p', s->code, s->glsl, operations) : programs_.NewShaderId();
        return hr;
    }
    HRESULT DoClear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT DoDraw(D3DPRIMITIVETYPE type, UINT primCount, UINT startVertex, bool indexed, INT baseVertex,
        UINT startIndex, UINT minIndex, UINT numVertices) override;
    HRESULT DoDrawUP(D3DPRIMITIVETYPE type, UINT primCount, const void* vertices, UINT stride, const void* indices,
        D3DFORMAT indexFormat, UINT minIndex, UINT numVertices) override;
    HRESULT DoPresent(SwapChain* chain, const RECT* src, const RECT* dst, HWND override) override;
    HRESULT DoFrontBufferData(SwapChain* chain, Surface* dest) override;
    HRESULT DoStretchRect(Surface* src, const RECT& sr, Surface* dst, const RECT& dr, D3DTEXTUREFILTERTYPE f) override;
    HRESULT DoColorFill(Surface* s, const RECT& r, D3DCOLOR color) override;
    void DoReset() override;
    void SceneEnded() override { programs_.StartFrame(); }
    void DoFinish() override
    {
        MakeCurrent();
        gl.Finish();
    }
    void DisplayModesLost() override;
    void CursorChanged() override;
    // Whether a present may give the back buffer's texture to the front
    // instead of copying the frame.
    bool HandsOverBackBuffer(const SwapChain* c) const;
    bool ReadPresentedFrame(SwapChain* chain, std::vector<uint32_t>* argb, UINT* width, UINT* height) override;
    void Finish() override
    {
        MakeCurrent();
        gl.Finish();
    }
    uint64_t ProgramsLinked() const override { return programs_.linked(); }
    size_t ProgramsHeld() const override { return programs_.held(); }
    void SetFlushWhileDrawing(bool enabled) override
    {
        MakeCurrent();
        flushes_.SetEnabled(enabled);
    }
    uint64_t FlushesWhileDrawing() const override { return flushes_.Flushes(); }
    size_t FlushesUndrawn() const override { return flushes_.Undrawn(); }
    void SetDecodeAlphaBlocks(bool enabled) override { decodeAlphaBlocks_ = enabled; }
    std::string PresentedState() override;
    bool ContextWasReset() override
    {
        if (!robust_)
            return false;
        MakeCurrent();
        return gl.GetGraphicsResetStatus() != GL_NO_ERROR;
    }

private:
    void MakeCurrent(SDL_Window* window = nullptr)
    {
        SDL_Window* w = window ? window : window_;
        if (SDL_GL_GetCurrentContext() != context_ || SDL_GL_GetCurrentWindow() != w)
            SDL_GL_MakeCurrent(w, context_);
    }
    HRESULT Translate(ShaderStage stage, const std::vector<DWORD>& code, std::string* glsl, size_t* operations);
    // Full-screen implicit chains put their head's monitor in the back
    // buffer's mode; windowed ones, a released or lost device give it back.
    void EnterDisplayMode(SwapChain* c);
    void LeaveDisplayMode(SwapChain* c);
    void Attach(GLuint fbo, Surface* colour, Surface* depth);
    void AttachColour(GLuint fbo, Surface* s);
    bool PrepareDraw(D3DPRIMITIVETYPE type);
    void ApplyFramebuffer();
    void ApplyRaster();
    void ApplyProgram();
    void ApplyTextures();
    TextureCommon* UnitTexture(int unit);
    void TextureKinds(uint8_t kinds[8]);
    void BindDraw(GLuint fbo)
    {
        if (fbo != boundDrawFbo_ || !filterStates_) {
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
            boundDrawFbo_ = fbo;
        }
    }
    void ApplySamplers();
    bool BindStreams();
    void ReadSurfacePixels(Surface* s, void* out);

    Direct3D* direct3d_;
    SDL_Window* window_ = nullptr; // the device window (implicit chain)
    bool ownsWindow_ = false;
    void* context_ = nullptr;
    GLuint drawFbo_ = 0, readFbo_ = 0, tmpFbo_ = 0, emptyVao_ = 0;
    RingBuffer vertices_, indices_;
    GLProgramCache programs_;
    GLStateCache cache_;
    GLPresenter presenter_;
    GLFlushCadence flushes_; // the workaround "flush-while-drawing"
    bool decodeAlphaBlocks_ = false; // the workaround "decode-alpha-blocks"
    // The units the current program samples: only they have textures bound
    // and samplers kept up to date (a texture left bound elsewhere is no
    // part of the draw).
    uint32_t unitsInUse_ = 0;
    void UseProgram(const ProgramInfo& info)
    {
        programs_.Use(info, filterStates_);
        if (info.units != unitsInUse_) {
            unitsInUse_ = info.units;
            dirty_ |= kDirtyTextures | kDirtySamplers;
        }
    }
    // The texture object of each unit as last resolved (a cast per unit is
    // not free): the state's pointer and what it is.
    IDirect3DBaseTexture9* unitObject_[kGLUnits] = {};
    TextureCommon* unitTexture_[kGLUnits] = {};
    uint32_t samplerShape_[kGLUnits] = {}; // the texture shape each unit's sampler was last made for
    bool programPoints_ = false; // the current program was chosen for a point list
    GLuint boundDrawFbo_ = ~0u; // the draw framebuffer binding as set through BindDraw
    Surface* boundColour_ = nullptr;
    Surface* boundDepth_ = nullptr;
    VertexDeclaration* boundVao_ = nullptr;
    // Buffers of the application deleted so far; and forgets the names a
    // vertex array has bound when one was deleted since they were bound.
    uint64_t bufferDeletions_ = 0;
    void ForgetDeletedBufferNames(VertexDeclaration* d)
    {
        if (d->glBufferDeletions == bufferDeletions_)
            return;
        std::fill(std::begin(d->glStreamBuffer), std::end(d->glStreamBuffer), 0u);
        d->glElementBuffer = 0;
        d->glBufferDeletions = bufferDeletions_;
    }
    bool fbValid_ = false;
    bool robust_ = false; // the context reports resets
    // Back buffers whose texture went to the front at a present and whose
    // chain: until something draws into, reads or writes such a buffer, the
    // frame it is to hold is the front texture's, copied back on first use
    // (Restore), so that it keeps the frame as a copying present would. A
    // frame that starts with a clear of all of it needs no copy.
    std::vector<std::pair<const Surface*, SwapChain*>> handedOver_;
    GLuint restoreFbo_ = 0;
    void Restore(const Surface* s);
    void Forget(const Surface* s)
    {
        std::erase_if(handedOver_, [s](const auto& e) { return e.first == s; });
    }
    bool HandedOver(const Surface* s) const
    {
        return std::any_of(handedOver_.begin(), handedOver_.end(), [s](const auto& e) { return e.first == s; });
    }
    // A depth-stencil surface whose stencil holds one value everywhere (a
    // clear of all of it, and no draw with stencil writes since), and that
    // value. A depth clear then clears the stencil to it as well, which the
    // driver does without reading the buffer (a depth-only clear of a packed
    // buffer reads and writes every pixel), and a stencil clear to the same
    // value has nothing to do.
    const Surface* uniformStencil_ = nullptr;
    uint8_t uniformStencilValue_ = 0;
    void StencilWritten(const Surface* s)
    {
        if (s == uniformStencil_)
            uniformStencil_ = nullptr;
    }
};

} // namespace platform::d3d9

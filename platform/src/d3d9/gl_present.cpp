// Swap chains, presents and display modes: the frame goes from the back
// buffer to a retained front texture (through the gamma ramp when it is not
// identity) and from there to the window.
#include "d3d9/gl_device.h"

#include "d3d9/gl_logs.h"
#include "d3d9/gl_programs.h"
#include "user/display_modes.h"
#include "user/sdl_bridge.h"

namespace platform::d3d9 {

namespace {

// One triangle covers the target without a vertex buffer: vertex IDs 0, 1 and 2 give p = (0,0),
// (2,0) and (0,2), so positions (-1,-1), (3,-1) and (-1,3), and clipping cuts off the rest.
const char* kBlitVS = R"(#version 450 core
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Texel fetches take whole coordinates and no filtering, so the image has to be as large as the
// target. A channel of 0.5 becomes int(127.5 + 0.5) = 128 and reads ramp entry 128.
const char* kGammaFS = R"(#version 450 core
layout(binding = 0) uniform sampler2D image;
layout(binding = 1) uniform sampler2D ramp;
layout(location = 0) out vec4 outColor;
void main() {
    vec4 c = texelFetch(image, ivec2(gl_FragCoord.xy), 0);
    ivec3 i = ivec3(clamp(c.rgb, 0.0, 1.0) * 255.0 + 0.5);
    outColor = vec4(texelFetch(ramp, ivec2(i.r, 0), 0).r, texelFetch(ramp, ivec2(i.g, 0), 0).g,
                    texelFetch(ramp, ivec2(i.b, 0), 0).b, 1.0);
}
)";

// An 8-bit channel as a display of that many bits shows it.
uint32_t Quantise(uint32_t v, int bits)
{
    // Rounds to the nearest level, then fills the low bits with the level's top bits so that white
    // stays 255. With 5 bits, 128 gives q = 4095 / 255 = 16 and returns 128 | 4 = 132; 255 gives
    // 31 and returns 248 | 7 = 255. The shifts need bits from 4 to 8.
    const uint32_t q = (v * ((1u << bits) - 1) + 127) / 255;
    return (q << (8 - bits)) | (q >> (2 * bits - 8));
}

} // namespace

// Works in place and keeps alpha; green gets 6 bits against 5 for red and blue, so grey 0x808080
// becomes 0x848284.
void QuantiseTo565(uint32_t* argb, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = argb[i];
        argb[i] = (p & 0xFF000000u) | (Quantise((p >> 16) & 0xFF, 5) << 16) | (Quantise((p >> 8) & 0xFF, 6) << 8)
            | Quantise(p & 0xFF, 5);
    }
}

bool GLPresenter::Create(GLProgramCache* programs, std::string* error)
{
    std::string log;
    gammaProgram_ = programs->Compile(kBlitVS, kGammaFS, &log, "device");
    if (!gammaProgram_) {
        *error = "gamma program: " + log;
        return false;
    }
    gl.CreateTextures(GL_TEXTURE_2D, 1, &gammaRamp_);
    // Sixteen bits a channel hold the ramp's WORD entries without loss.
    gl.TextureStorage2D(gammaRamp_, 1, GL_RGBA16, 256, 1);
    return true;
}

// Needs the context current. The names are zeroed, so a second call deletes name 0, which GL
// ignores.
void GLPresenter::Destroy()
{
    gl.DeleteProgram(gammaProgram_);
    gl.DeleteTextures(1, &gammaRamp_);
    if (scratchTexture_)
        gl.DeleteTextures(1, &scratchTexture_);
    gammaProgram_ = gammaRamp_ = scratchTexture_ = 0;
    if (cursor_)
        SDL_FreeCursor(cursor_);
    cursor_ = nullptr;
}

// First half of the ramp pass: copies the frame attached to readFbo into a texture the shader can
// sample, then loads the ramp. The caller must have the scissor test off, since it clips the blit.
void GLPresenter::PrepareRamp(const D3DGAMMARAMP& ramp, GLuint readFbo, GLuint tmpFbo, GLint w, GLint h)
{
    // Texture storage is immutable, so a new frame size needs a new texture; otherwise the scratch
    // is kept between presents.
    if (!scratchTexture_ || scratchWidth_ != UINT(w) || scratchHeight_ != UINT(h)) {
        if (scratchTexture_)
            gl.DeleteTextures(1, &scratchTexture_);
        gl.CreateTextures(GL_TEXTURE_2D, 1, &scratchTexture_);
        gl.TextureStorage2D(scratchTexture_, 1, GL_RGBA8, w, h);
        scratchWidth_ = UINT(w), scratchHeight_ = UINT(h);
    }
    gl.NamedFramebufferTexture(tmpFbo, GL_COLOR_ATTACHMENT0, scratchTexture_, 0);
    gl.BlitNamedFramebuffer(readFbo, tmpFbo, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.NamedFramebufferTexture(tmpFbo, GL_COLOR_ATTACHMENT0, 0, 0);
    uint16_t values[256 * 4];
    for (int i = 0; i < 256; ++i) {
        values[i * 4 + 0] = ramp.red[i];
        values[i * 4 + 1] = ramp.green[i];
        values[i * 4 + 2] = ramp.blue[i];
        values[i * 4 + 3] = 0xFFFF;
    }
    gl.TextureSubImage2D(gammaRamp_, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_SHORT, values);
}

// Second half of the pass, drawn into whatever framebuffer is bound for drawing. It sets GL state
// behind the caches' backs, so the caller must restore or invalidate what it touches, as DoPresent
// does.
void GLPresenter::DrawRamp(GLuint emptyVao, GLint w, GLint h)
{
    gl.Viewport(0, 0, w, h);
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_CULL_FACE);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.UseProgram(gammaProgram_);
    gl.BindTextureUnit(0, scratchTexture_);
    gl.BindTextureUnit(1, gammaRamp_);
    gl.BindSampler(0, 0);
    gl.BindSampler(1, 0);
    // The core profile needs a vertex array bound even when the shader reads no attributes.
    gl.BindVertexArray(emptyVao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
}

void GLPresenter::SetCursor(const uint32_t* argb, UINT width, UINT height, POINT hotSpot)
{
    // The surface only borrows argb and is freed below, so the pixels need not outlive the call.
    SDL_Surface* img = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(argb), int(width), int(height), 32, int(width * 4), SDL_PIXELFORMAT_ARGB8888);
    if (img) {
        SDL_Cursor* c = SDL_CreateColorCursor(img, hotSpot.x, hotSpot.y);
        SDL_FreeSurface(img);
        if (c) {
            // Set before the old cursor is freed, because SDL falls back to its default cursor
            // when the one in use goes. If a creation fails, the old cursor stays.
            SDL_SetCursor(c);
            if (cursor_)
                SDL_FreeCursor(cursor_);
            cursor_ = c;
        }
    }
}

// Settles the window, the display mode and the swap interval before making the textures. A failure
// returns midway and leaves what was already made in c, where DestroySwapChainStorage finds it.
HRESULT GLDevice::CreateSwapChainStorage(SwapChain* c)
{
    // Head 0 is the context's own window; the other heads of an adapter
    // group present into their device windows like additional chains.
    if (c->implicit && c->index == 0) {
        c->window = window_;
        c->ownsWindow = false;
        if (ownsWindow_)
            SDL_SetWindowSize(window_, int(c->params.BackBufferWidth), int(c->params.BackBufferHeight));
    } else if (!c->window) {
        SDL_Window* app = c->params.hDeviceWindow ? platform::user::GetSDLWindow(c->params.hDeviceWindow) : nullptr;
        // SDL can make the context current only on a window created for OpenGL; for any other a
        // hidden window takes its place.
        if (app && (SDL_GetWindowFlags(app) & SDL_WINDOW_OPENGL)) {
            c->window = app;
        } else {
            c->window = SDL_CreateWindow("Direct3D", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                int(c->params.BackBufferWidth), int(c->params.BackBufferHeight), SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            c->ownsWindow = c->window != nullptr;
        }
        if (!c->window)
            return D3DERR_NOTAVAILABLE;
    }
    if (c->implicit && !c->params.Windowed)
        EnterDisplayMode(c);
    else if (c->implicit)
        LeaveDisplayMode(c);
    // The interval is set with the chain's own window current, then the device window is made
    // current again. IMMEDIATE gives 0, every other value 1.
    MakeCurrent(static_cast<SDL_Window*>(c->window));
    if (SDL_GL_SetSwapInterval(c->params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1) != 0
        && !WorkaroundActive("no-swap-interval"))
        return D3DERR_NOTAVAILABLE;
    MakeCurrent();
    HRESULT hr = CreateSurfaceStorage(c->backBuffer.get());
    if (FAILED(hr))
        return hr;
    gl.CreateTextures(GL_TEXTURE_2D, 1, &c->glFrontTexture);
    // RGBA8 whatever the back buffer's format is; HandsOverBackBuffer checks for that format and
    // this size before the two trade places.
    gl.TextureStorage2D(
        c->glFrontTexture, 1, GL_RGBA8, GLsizei(c->params.BackBufferWidth), GLsizei(c->params.BackBufferHeight));
    if (const FormatInfo* f = c->backBuffer->format) {
        // Set up as the back buffer's texture is, since the two may trade
        // places at a present.
        gl.TextureParameteri(c->glFrontTexture, GL_TEXTURE_MAX_LEVEL, 0);
        const GLint sw[4] = { GLint(f->swizzle[0]), GLint(f->swizzle[1]), GLint(f->swizzle[2]), GLint(f->swizzle[3]) };
        gl.TextureParameteriv(c->glFrontTexture, GL_TEXTURE_SWIZZLE_RGBA, sw);
    }
    gl.CreateFramebuffers(1, &c->glFrontFramebuffer);
    gl.NamedFramebufferTexture(c->glFrontFramebuffer, GL_COLOR_ATTACHMENT0, c->glFrontTexture, 0);
    c->glFrontWidth = c->params.BackBufferWidth;
    c->glFrontHeight = c->params.BackBufferHeight;
    c->presented = false;
    fbValid_ = false;
    return D3D_OK;
}

// Switches the SDL window first, then tells the window layer. A refusal there is only reported,
// and the chain is still created.
void GLDevice::EnterDisplayMode(SwapChain* c)
{
    auto* win = static_cast<SDL_Window*>(c->window);
    if (win) {
        SDL_DisplayMode mode {};
        mode.w = int(c->params.BackBufferWidth);
        mode.h = int(c->params.BackBufferHeight);
        // A rate of 0 leaves the choice to SDL.
        mode.refresh_rate = int(c->params.FullScreen_RefreshRateInHz);
        SDL_SetWindowDisplayMode(win, &mode);
        SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN);
    }
    // SDL switched a real display already; the window layer's answers (and
    // a virtual monitor's mode) follow.
    if (const AdapterInfo* a = direct3d_->Adapter(adapter_ + c->index)) {
        const DWORD bpp = c->params.BackBufferFormat == D3DFMT_R5G6B5 ? 16 : 32;
        // The device window covers the monitor at the mode's size.
        const HWND window = c->params.hDeviceWindow ? c->params.hDeviceWindow : (c->index == 0 ? focus_ : nullptr);
        // Without a device window, head 0 passes the focus window and the other heads pass null.
        const LONG r = platform::user::EnterFullScreenMode(this, a->deviceName.c_str(), c->params.BackBufferWidth,
            c->params.BackBufferHeight, bpp, c->params.FullScreen_RefreshRateInHz, window);
        if (r != DISP_CHANGE_SUCCESSFUL)
            std::fprintf(stderr, "d3d9: %s keeps its mode for the %ux%u full-screen device (%ld)\n",
                a->deviceName.c_str(), c->params.BackBufferWidth, c->params.BackBufferHeight, long(r));
    }
}

// Also runs for implicit chains created windowed, so the window may not be full-screen at all; the
// window layer is told regardless.
void GLDevice::LeaveDisplayMode(SwapChain* c)
{
    auto* win = static_cast<SDL_Window*>(c->window);
    if (win && (SDL_GetWindowFlags(win) & SDL_WINDOW_FULLSCREEN))
        SDL_SetWindowFullscreen(win, 0);
    if (const AdapterInfo* a = direct3d_->Adapter(adapter_ + c->index))
        platform::user::LeaveFullScreenMode(this, a->deviceName.c_str());
}

// The first heads_ slots belong to the implicit chains, the ones that can hold a display mode; a
// slot may be null.
void GLDevice::DisplayModesLost()
{
    for (UINT i = 0; i < heads_ && i < chains_.size(); ++i)
        if (chains_[i])
            LeaveDisplayMode(chains_[i]);
}

void GLDevice::DestroySwapChainStorage(SwapChain* c)
{
    if (!context_)
        return;
    // The device window is made current, not the chain's, which may be destroyed below.
    MakeCurrent();
    if (c->backBuffer) {
        Surface* bb = c->backBuffer.get();
        // The list compares plain pointers, so an entry left behind could match a later surface at
        // the same address.
        Forget(bb);
        if (bb->glTexture)
            gl.DeleteTextures(1, &bb->glTexture);
        if (bb->glRenderbuffer)
            gl.DeleteRenderbuffers(1, &bb->glRenderbuffer);
        bb->glTexture = bb->glRenderbuffer = 0;
    }
    if (c->glFrontTexture)
        gl.DeleteTextures(1, &c->glFrontTexture);
    if (c->glFrontFramebuffer)
        gl.DeleteFramebuffers(1, &c->glFrontFramebuffer);
    c->glFrontTexture = c->glFrontFramebuffer = 0;
    if (c->ownsWindow && c->window) {
        SDL_DestroyWindow(static_cast<SDL_Window*>(c->window));
        c->window = nullptr;
        c->ownsWindow = false;
    }
    if (!c->implicit) {
        // An additional chain going away leaves the device's list.
        for (auto& slot : chains_)
            if (slot == c)
                slot = nullptr;
        // Only empty slots at the end go, so the remaining chains keep their indices. With one
        // head, freeing B from [A, B, C] leaves [A, null, C]; freeing C then leaves [A].
        while (chains_.size() > heads_ && !chains_.back())
            chains_.pop_back();
    }
    boundColour_ = boundDepth_ = nullptr;
    fbValid_ = false;
}

// Brings the frame to the front texture in one of four ways (already there, textures exchanged,
// copied, or drawn through the ramp), then blits that texture to the window and swaps. The front
// texture outlives the swap, and ReadPresentedFrame and DoFrontBufferData read it later.
HRESULT GLDevice::DoPresent(SwapChain* c, const RECT* src, const RECT* dst, HWND)
{
    MakeCurrent();
    Surface* bb = c->backBuffer.get();
    const GLint w = GLint(bb->desc.Width), h = GLint(bb->desc.Height);
    // The scissor would clip the blits below; the dirty flag marks it to be set again for later
    // draws.
    gl.Disable(GL_SCISSOR_TEST);
    dirty_ |= kDirtyScissor;
    const bool unchanged = HandedOver(bb); // nothing touched it since it went to the front
    if (!unchanged || !c->gammaIdentity) {
        AttachColour(readFbo_, bb);
        gl.NamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
    }
    if (unchanged && c->gammaIdentity) {
        // The front texture holds the frame already.
    } else if (c->gammaIdentity && HandsOverBackBuffer(c)) {
        // Its texture becomes the front one and the old front texture takes
        // the next frame, so the frame is not copied (unless the back buffer
        // is used before it is cleared whole).
        AttachColour(readFbo_, nullptr);
        // With back texture 7 and front texture 9, the front becomes 7 and the next frame is drawn
        // into 9. The front framebuffer still has 9 attached, hence the new attachment.
        std::swap(bb->glTexture, c->glFrontTexture);
        gl.NamedFramebufferTexture(c->glFrontFramebuffer, GL_COLOR_ATTACHMENT0, c->glFrontTexture, 0);
        // No duplicate can arise: with an identity ramp, a buffer already listed took the first
        // branch.
        handedOver_.emplace_back(bb, c);
        fbValid_ = false;
    } else if (c->gammaIdentity) {
        gl.BlitNamedFramebuffer(
            readFbo_, c->glFrontFramebuffer, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        // The ramp as a final pass: back buffer -> scratch -> ramp -> front.
        presenter_.PrepareRamp(c->gamma, readFbo_, tmpFbo_, w, h);
        BindDraw(c->glFrontFramebuffer);
        presenter_.DrawRamp(emptyVao_, w, h);
        // DrawRamp bypassed the caches. The samplers are bound again to what the cache holds,
        // while the textures, program, vertex array and raster state are forgotten so that the
        // next draw sends them anew.
        gl.BindSampler(0, cache_.sampler(0));
        gl.BindSampler(1, cache_.sampler(1));
        cache_.TextureUnbound(0);
        cache_.TextureUnbound(1);
        programs_.ForgetCurrentProgram();
        boundVao_ = nullptr;
        cache_.InvalidateRaster();
        fbValid_ = false;
        dirty_ |= kDirtyRaster | kDirtyViewport | kDirtyProgram | kDirtyTextures | kDirtyVertexInput | kDirtyIndices;
    }
    AttachColour(readFbo_, nullptr);
    c->presented = true;
    // To the window: flip rows (the window's framebuffer has its origin at the bottom).
    auto* win = static_cast<SDL_Window*>(c->window);
    // Framebuffer 0 is that of the current window, so the chain's window must stay current until
    // the swap.
    MakeCurrent(win);
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(win, &ww, &wh);
    RECT s = src ? *src : RECT { 0, 0, w, h };
    RECT d = dst ? *dst : RECT { 0, 0, ww, wh };
    BindDraw(0);
    gl.Disable(GL_SCISSOR_TEST);
    // An 800x600 frame in a 1600x1200 window is filtered linearly; at equal sizes nearest keeps
    // the pixels exact.
    const bool scaled = (s.right - s.left) != (d.right - d.left) || (s.bottom - s.top) != (d.bottom - d.top);
    // In a window 600 high, a destination from 0 to 600 becomes y 600 to 0, so the frame's row 0
    // lands at the top.
    gl.BlitNamedFramebuffer(c->glFrontFramebuffer, 0, s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right,
        wh - d.bottom, GL_COLOR_BUFFER_BIT, scaled ? GL_LINEAR : GL_NEAREST);
    SDL_GL_SwapWindow(win);
    // Ticks before AfterSwap, whose wait for earlier flushes is thus left out of this swap's time.
    TheFrameClock().Swapped();
    flushes_.AfterSwap();
    MakeCurrent();
    fbValid_ = false;
    return D3D_OK;
}

// Textures can trade places only when size and format agree, and a back buffer in a renderbuffer
// has no texture to give. DISCARD promises the application nothing about the buffer's contents
// after a present. Any mismatch falls back to the copy.
bool GLDevice::HandsOverBackBuffer(const SwapChain* c) const
{
    const Surface* bb = c->backBuffer.get();
    return c->params.SwapEffect == D3DSWAPEFFECT_DISCARD && bb && bb->glTexture && !bb->container
        && StorageFormat(bb) == GL_RGBA8 && bb->desc.Width == c->glFrontWidth && bb->desc.Height == c->glFrontHeight;
}

// Before the first present it returns false and leaves the outputs untouched.
bool GLDevice::ReadPresentedFrame(SwapChain* c, std::vector<uint32_t>* argb, UINT* width, UINT* height)
{
    if (!c->presented || !c->glFrontTexture)
        return false;
    MakeCurrent();
    *width = c->glFrontWidth;
    *height = c->glFrontHeight;
    argb->assign(size_t(*width) * *height, 0);
    // BGRA bytes read as 0xAARRGGBB in a little-endian uint32_t.
    gl.GetTextureSubImage(c->glFrontTexture, 0, 0, 0, 0, GLsizei(*width), GLsizei(*height), 1, GL_BGRA,
        GL_UNSIGNED_BYTE, GLsizei(argb->size() * 4), argb->data());
    for (auto& p : *argb)
        p |= 0xFF000000u;
    return true;
}

// Builds a picture of the adapter's desktop in dest's memory, black wherever the frame does not
// lie. The code writes 4-byte pixels, so dest must have that layout.
HRESULT GLDevice::DoFrontBufferData(SwapChain* c, Surface* dest)
{
    // The frame sits where its window is on the adapter's desktop; a
    // full-screen chain is the whole display.
    int x = 0, y = 0;
    // A frame in a window the device made, or a full-screen one, stays at 0,0; only an
    // application's window is placed by its position.
    const bool ours = (c->implicit && c->index == 0) ? ownsWindow_ : c->ownsWindow;
    const bool fullScreen = c->implicit && !c->params.Windowed;
    if (!ours && !fullScreen && c->window) {
        SDL_GetWindowPosition(static_cast<SDL_Window*>(c->window), &x, &y);
        // A window at 2020 on an adapter whose desktop starts at 1920 gets x = 100.
        const POINT origin = direct3d_->DesktopOrigin(adapter_);
        x -= origin.x, y -= origin.y;
    }
    // The part of the destination the frame covers: read there straight
    // from the front texture; the rest is black.
    const bool have = c->presented && c->glFrontTexture;
    const long W = long(dest->desc.Width), H = long(dest->desc.Height);
    // Cuts the frame to the destination. At x = -100, a frame 800 wide gives left = 0 and right =
    // 700. Clamping right from left up keeps the width from going negative, and without a frame
    // all four are 0.
    const long left = have ? std::clamp<long>(x, 0, W) : 0, top = have ? std::clamp<long>(y, 0, H) : 0;
    const long right = have ? std::clamp<long>(long(x) + long(c->glFrontWidth), left, W) : 0;
    const long bottom = have ? std::clamp<long>(long(y) + long(c->glFrontHeight), top, H) : 0;
    uint8_t* mem = dest->Memory();
    const size_t pitch = dest->pitch();
    for (long row = 0; row < H; ++row) {
        auto* out = reinterpret_cast<uint32_t*>(mem + size_t(row) * pitch);
        if (row < top || row >= bottom) {
            std::fill(out, out + W, 0xFF000000u);
        } else {
            std::fill(out, out + left, 0xFF000000u);
            std::fill(out + right, out + W, 0xFF000000u);
        }
    }
    // Nothing was presented, or the window lies outside this adapter: the black picture is the
    // answer.
    if (right <= left || bottom <= top)
        return D3D_OK;
    MakeCurrent();
    uint8_t* first = mem + size_t(top) * pitch + size_t(left) * 4;
    // GL counts this length in pixels, hence the pitch over 4. It is context state, so it goes
    // back to 0 after the read.
    gl.PixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / 4));
    // Subtracting x and y turns a place in dest into one in the frame: left = 0 at x = -100 starts
    // at column 100. The size passed is what remains of dest after first.
    gl.GetTextureSubImage(c->glFrontTexture, 0, GLint(left - x), GLint(top - y), 0, GLsizei(right - left),
        GLsizei(bottom - top), 1, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(mem + pitch * size_t(H) - first), first);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (long row = top; row < bottom; ++row) {
        auto* out = reinterpret_cast<uint32_t*>(mem + size_t(row) * pitch) + left;
        const size_t n = size_t(right - left);
        // The front texture holds 8 bits a channel, so the colours are reduced here to what a
        // 16-bit display shows.
        if (c->params.BackBufferFormat == D3DFMT_R5G6B5)
            QuantiseTo565(out, n);
        for (size_t i = 0; i < n; ++i)
            out[i] |= 0xFF000000u;
    }
    return D3D_OK;
}

// The image reaches SDL only while the cursor is visible and the window is the application's; an
// empty image is skipped.
void GLDevice::CursorChanged()
{
    if (!ownsWindow_ && cursorVisible_ && !cursorImage_.empty())
        presenter_.SetCursor(cursorImage_.data(), cursorWidth_, cursorHeight_, cursorHotSpot_);
}

} // namespace platform::d3d9

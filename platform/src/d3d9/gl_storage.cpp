// The device's objects in GL: surfaces, textures and buffers made, filled,
// read back and deleted.
#include "d3d9/gl_device.h"

#include "d3d9/formats.h"
#include "d3dx9/image.h"

namespace platform::d3d9 {

// The GL format a colour surface is stored in. A 16-bit back buffer draws
// into 8 bits a channel (displays here are 24-bit): many blends one over
// another would otherwise round red and blue to 5 bits and green to 6 at every
// step and drift in colour. The program still sees R5G6B5 everywhere: reads
// and writes convert through the format's own 5-6-5 layout.
GLenum StorageFormat(const Surface* s)
{
    // Only a surface with an owner and no container qualifies, so an R5G6B5 texture level falls
    // through and keeps the format's own internal format.
    if (s->owner && !s->container && s->desc.Format == D3DFMT_R5G6B5)
        return GL_RGB8;
    return s->format->glInternal;
}

// Gives the surface one of two GL objects: a one-level texture for single-sampled colour, a
// renderbuffer for depth-stencil or multisampled surfaces. Later code tells them apart by which of
// glTexture and glRenderbuffer is not 0.
HRESULT GLDevice::CreateSurfaceStorage(Surface* s)
{
    MakeCurrent();
    const FormatInfo* f = s->format;
    if (!f)
        return D3DERR_INVALIDCALL;
    // The non-maskable type picks from the device's list of sample counts by quality, held to the
    // last entry: with three counts, quality 5 reads index 2. The other types carry their count as
    // the enum's value, so D3DMULTISAMPLE_4_SAMPLES gives 4.
    const GLsizei samples = s->desc.MultiSampleType == D3DMULTISAMPLE_NONE ? 0
        : s->desc.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE            ? GLsizei(direct3d_->SampleCounts().at(
                         std::min<size_t>(s->desc.MultiSampleQuality, direct3d_->SampleCounts().size() - 1)))
                                                                           : GLsizei(s->desc.MultiSampleType);
    StencilWritten(s);
    // Errors left by earlier calls are drained first, so the check after the allocation sees only
    // what this function caused.
    while (gl.GetError() != GL_NO_ERROR) { }
    if (samples == 0 && !s->IsDepthStencil()) {
        gl.CreateTextures(GL_TEXTURE_2D, 1, &s->glTexture);
        gl.TextureStorage2D(s->glTexture, 1, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
        gl.TextureParameteri(s->glTexture, GL_TEXTURE_MAX_LEVEL, 0);
        GLint sw[4] = { GLint(f->swizzle[0]), GLint(f->swizzle[1]), GLint(f->swizzle[2]), GLint(f->swizzle[3]) };
        // The swizzle acts only when a shader samples the texture; drawing into it and reading it
        // back see the stored channel order.
        gl.TextureParameteriv(s->glTexture, GL_TEXTURE_SWIZZLE_RGBA, sw);
    } else {
        gl.CreateRenderbuffers(1, &s->glRenderbuffer);
        gl.NamedRenderbufferStorageMultisample(
            s->glRenderbuffer, samples, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
    }
    if (gl.GetError() == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    if (s->IsDepthStencil() && f->stencilBits && s->glRenderbuffer) {
        // What a new depth-stencil buffer holds is undefined; cleared once,
        // its stencil is known, and depth clears need not keep it pixel by
        // pixel.
        Attach(tmpFbo_, nullptr, s);
        // Clears obey the scissor test and the depth and stencil write masks. All three are opened
        // first, or part of the buffer would keep its undefined contents.
        gl.Disable(GL_SCISSOR_TEST);
        gl.DepthMask(GL_TRUE);
        gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
        // Those calls went past the cache, so it no longer matches GL. Without this and the dirty
        // flags below, a later draw could skip state it needs to send again.
        cache_.InvalidateRaster();
        dirty_ |= kDirtyScissor | kDirtyRaster;
        gl.ClearNamedFramebufferfi(tmpFbo_, GL_DEPTH_STENCIL, 0, 1.0f, 0);
        Attach(tmpFbo_, nullptr, nullptr);
        // Records that every stencil pixel of this surface holds one value, the 0 just cleared to.
        // There is room for one such surface at a time, so this replaces the one remembered
        // before.
        uniformStencil_ = s;
        uniformStencilValue_ = 0;
    }
    return D3D_OK;
}

// Allocates every level, and all six faces of a cube map, in one go as immutable storage. No
// texels are sent here; UploadSurface fills the levels one by one.
HRESULT GLDevice::CreateTextureStorage(TextureCommon* t)
{
    MakeCurrent();
    const FormatInfo* f = t->format;
    if (!f)
        return D3DERR_INVALIDCALL;
    while (gl.GetError() != GL_NO_ERROR) { }
    gl.CreateTextures(t->faces() == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 1, &t->glTexture);
    // Settled before the storage is made, because it decides the internal format. UploadSurface,
    // ReadBackSurface and DropsCpuCopy all branch on this flag, so it has to stay true to the
    // storage for the texture's whole life.
    t->glDecoded = KeepsDecoded(decodeAlphaBlocks_, f);
    gl.TextureStorage2D(t->glTexture, GLsizei(t->levels), t->glDecoded ? GL_RGBA8 : f->glInternal, GLsizei(t->width),
        GLsizei(t->height));
    gl.TextureParameteri(t->glTexture, GL_TEXTURE_MAX_LEVEL, GLint(t->levels - 1));
    GLint sw[4] = { GLint(f->swizzle[0]), GLint(f->swizzle[1]), GLint(f->swizzle[2]), GLint(f->swizzle[3]) };
    gl.TextureParameteriv(t->glTexture, GL_TEXTURE_SWIZZLE_RGBA, sw);
    // Reading the error also clears it, so it is kept in a variable to be tested twice.
    const GLenum e = gl.GetError();
    if (e == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    if (e != GL_NO_ERROR)
        return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT GLDevice::CreateBufferStorage(BufferCommon* b)
{
    MakeCurrent();
    while (gl.GetError() != GL_NO_ERROR) { }
    gl.CreateBuffers(1, &b->glBuffer);
    gl.NamedBufferData(
        b->glBuffer, b->size(), b->Memory(), (b->usage() & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    if (gl.GetError() == GL_OUT_OF_MEMORY)
        return D3DERR_OUTOFVIDEOMEMORY;
    // The memory may go only now that NamedBufferData has copied it into GL. When the allocation
    // fails, the return above leaves it in place.
    if (DropsCpuCopy(b))
        b->ReleaseMemory();
    return D3D_OK;
}

// Deletes the GL objects behind a surface, texture or buffer and clears the device's pointers to
// it, so that nothing the device tracks as bound outlives the resource.
void GLDevice::ResourceDestroyed(ResourceData* r)
{
    if (!context_)
        return;
    MakeCurrent();
    if (auto* s = dynamic_cast<Surface*>(r)) {
        if (s->glTexture)
            gl.DeleteTextures(1, &s->glTexture);
        if (s->glRenderbuffer)
            gl.DeleteRenderbuffers(1, &s->glRenderbuffer);
        s->glTexture = s->glRenderbuffer = 0;
        StencilWritten(s);
        Forget(s);
        // Colour and depth are forgotten together even if only one of them was this surface, and
        // the framebuffer is marked invalid as a whole.
        if (boundColour_ == s || boundDepth_ == s) {
            boundColour_ = boundDepth_ = nullptr;
            fbValid_ = false;
        }
    } else if (auto* t = dynamic_cast<TextureCommon*>(r)) {
        for (int i = 0; i < kGLUnits; ++i)
            if (unitTexture_[i] == t)
                unitObject_[i] = nullptr, unitTexture_[i] = nullptr;
        if (t->glTexture) {
            // GL may hand a deleted name out again. If name 7 stayed recorded on unit 3, a new
            // texture also named 7 would look already bound there and BindTexture would skip the
            // call.
            cache_.TextureDeleted(t->glTexture);
            gl.DeleteTextures(1, &t->glTexture);
        }
        t->glTexture = 0;
        // The bound colour target is a single level's surface, not the texture, so each one is
        // compared: a cube map with 3 levels takes 18 comparisons.
        for (UINT f = 0; f < t->faces(); ++f)
            for (UINT l = 0; l < t->levels; ++l)
                if (boundColour_ == t->Level(f, l)) {
                    boundColour_ = nullptr;
                    fbValid_ = false;
                }
    } else if (auto* b = dynamic_cast<BufferCommon*>(r)) {
        if (b->glBuffer) {
            gl.DeleteBuffers(1, &b->glBuffer);
            b->glBuffer = 0;
            ++bufferDeletions_;
        }
    }
}

void GLDevice::DeclarationDestroyed(VertexDeclaration* d)
{
    if (!context_)
        return;
    MakeCurrent();
    if (d->glVertexArray)
        gl.DeleteVertexArrays(1, &d->glVertexArray);
    d->glVertexArray = 0;
    // Deleting the bound vertex array makes GL fall back to array 0, so the record of what is
    // bound has to go too.
    if (boundVao_ == d)
        boundVao_ = nullptr;
}

// Sends a surface's memory to its GL texture by one of four routes: decoded blocks, raw blocks,
// converted rows, or the pixels as they are. The two block routes ignore the rectangle and send
// the whole level. A surface backed by a renderbuffer, or one without memory, is left alone.
void GLDevice::UploadSurface(Surface* s, const RECT& r)
{
    const FormatInfo* f = s->format;
    GLuint tex = s->container ? s->container->glTexture : s->glTexture;
    if (!tex || !f || !s->HasMemory())
        return;
    MakeCurrent();
    if (!handedOver_.empty())
        Restore(s);
    const GLint level = s->container ? GLint(s->level) : 0;
    // Calls that take a texture by name see a cube map as six layers, so the face is passed as the
    // z offset with a depth of 1.
    const bool cube = s->container && s->container->faces() == 6;
    if (f->compressed && s->container && s->container->glDecoded) {
        // Whole levels, decoded to A8R8G8B8 (blue, green, red, alpha bytes).
        const UINT w = s->desc.Width, h = s->desc.Height;
        // Four bytes a texel with no padding between rows: an 8 by 4 level takes 128 bytes, with a
        // pitch of 32.
        std::vector<uint8_t> argb(size_t(w) * h * 4);
        platform::d3dx9::DecompressLevel(s->Memory(), uint32_t(f->format), w, h, argb.data(), w * 4);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(w));
        if (cube)
            gl.TextureSubImage3D(tex, level, 0, 0, GLint(s->face), GLsizei(w), GLsizei(h), 1, GL_BGRA,
                GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        else
            gl.TextureSubImage2D(
                tex, level, 0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb.data());
        return;
    }
    if (f->compressed) {
        // Whole levels: compressed sub-rectangles would need block-aligned row lengths.
        const GLsizei size = GLsizei(LevelSize(*f, s->desc.Width, s->desc.Height));
        if (cube)
            gl.CompressedTextureSubImage3D(tex, level, 0, 0, GLint(s->face), GLsizei(s->desc.Width),
                GLsizei(s->desc.Height), 1, f->glInternal, size, s->Memory());
        else
            gl.CompressedTextureSubImage2D(
                tex, level, 0, 0, GLsizei(s->desc.Width), GLsizei(s->desc.Height), f->glInternal, size, s->Memory());
        return;
    }
    if (!f->glFormat) {
        // A layout GL cannot take: converted row by row to 16-bit RGBA.
        const uint32_t w = uint32_t(r.right - r.left), h = uint32_t(r.bottom - r.top);
        // Each texel takes four 16-bit values, so row 2 of a rectangle 10 texels wide starts at
        // value 80. The result holds only the rectangle, with its rows packed together.
        std::vector<int16_t> rgba(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            ConvertForUpload(s->desc.Format,
                s->Memory() + size_t(r.top + LONG(y)) * s->pitch() + size_t(r.left) * f->bytesPerBlock, w,
                &rgba[size_t(y) * w * 4]);
        if (cube)
            gl.TextureSubImage3D(
                tex, level, r.left, r.top, GLint(s->face), GLsizei(w), GLsizei(h), 1, GL_RGBA, GL_SHORT, rgba.data());
        else
            gl.TextureSubImage2D(tex, level, r.left, r.top, GLsizei(w), GLsizei(h), GL_RGBA, GL_SHORT, rgba.data());
        return;
    }
    // Rows in memory are as wide as the level, not the rectangle. For a rectangle 16 wide in a
    // level 64 wide, GL has to pass over 48 texels after each row.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(s->desc.Width));
    // The address of the rectangle's top left texel: with a pitch of 256 and 4 bytes a texel, top
    // 2 and left 3 give 2 * 256 + 3 * 4 = 524.
    const uint8_t* p = s->Memory() + size_t(r.top) * s->pitch() + size_t(r.left) * f->bytesPerBlock;
    if (cube)
        gl.TextureSubImage3D(tex, level, r.left, r.top, GLint(s->face), r.right - r.left, r.bottom - r.top, 1,
            f->glFormat, f->glType, p);
    else
        gl.TextureSubImage2D(tex, level, r.left, r.top, r.right - r.left, r.bottom - r.top, f->glFormat, f->glType, p);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Reads the whole surface through a framebuffer into `out`, which must have room for all of it. GL
// converts from the storage format to the format's own layout on the way, which is how a back
// buffer stored as GL_RGB8 still reads as 5-6-5. ReadPixels cannot read multisampled framebuffers,
// so those are resolved first.
void GLDevice::ReadSurfacePixels(Surface* s, void* out)
{
    const FormatInfo* f = s->format;
    MakeCurrent();
    GLuint fbo = readFbo_;
    GLuint resolved = 0;
    AttachColour(readFbo_, s);
    if (s->desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
        // Resolve into a plain texture first.
        gl.CreateTextures(GL_TEXTURE_2D, 1, &resolved);
        gl.TextureStorage2D(resolved, 1, StorageFormat(s), GLsizei(s->desc.Width), GLsizei(s->desc.Height));
        gl.NamedFramebufferTexture(tmpFbo_, GL_COLOR_ATTACHMENT0, resolved, 0);
        // Both rectangles are the same size because a resolving blit may not scale.
        gl.BlitNamedFramebuffer(readFbo_, tmpFbo_, 0, 0, GLint(s->desc.Width), GLint(s->desc.Height), 0, 0,
            GLint(s->desc.Width), GLint(s->desc.Height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
        fbo = tmpFbo_;
    }
    gl.NamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl.ReadPixels(0, 0, GLsizei(s->desc.Width), GLsizei(s->desc.Height), f->glFormat, f->glType, out);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (resolved) {
        // Deleting a texture detaches it only from framebuffers that are bound at the time, and
        // tmpFbo_ is not, so it is detached by hand.
        gl.NamedFramebufferTexture(tmpFbo_, GL_COLOR_ATTACHMENT0, 0, 0);
        gl.DeleteTextures(1, &resolved);
    }
}

// Textures that are only sampled (not render targets, not dynamic, not
// written again and again) keep their contents in GL alone; the level memory comes back after
// each upload and a later lock reads the GL copy. Formats the upload
// converts cannot be read back as they were written, so they keep theirs.
bool GLDevice::DropsCpuCopy(const Surface* s) const
{
    const FormatInfo* f = s->format;
    if (!f || (!f->compressed && !f->glFormat) || s->IsRenderTarget() || s->IsDepthStencil()
        || s->desc.MultiSampleType != D3DMULTISAMPLE_NONE || (s->desc.Usage & D3DUSAGE_DYNAMIC)
        || s->writes() > Surface::kWritesBeforeKeeping)
        return false;
    // Surfaces in the system memory and scratch pools keep their memory.
    if (s->pool() != D3DPOOL_MANAGED && s->pool() != D3DPOOL_DEFAULT)
        return false;
    // Decoded texels cannot give the blocks back.
    if (s->container && s->container->glDecoded)
        return false;
    // Without a GL texture there is nothing to read back from, and the memory holds the only copy.
    return s->container ? s->container->glTexture != 0 : s->glTexture != 0;
}

// Refills the surface's memory from GL, the way back for contents DropsCpuCopy let go. The memory
// must already be allocated for the whole level, since it is written without a check.
// Depth-stencil surfaces are left as they are.
void GLDevice::ReadBackSurface(Surface* s)
{
    const FormatInfo* f = s->format;
    if (!f || s->IsDepthStencil())
        return;
    const GLuint tex = s->container ? s->container->glTexture : s->glTexture;
    if (s->container && s->container->glDecoded)
        return; // the memory keeps the blocks
    if (tex && !s->IsRenderTarget()) {
        // Sampled textures straight from the texture: any format, level and
        // cube face, as the upload wrote it.
        MakeCurrent();
        const GLint level = s->container ? GLint(s->level) : 0;
        const GLint face = s->container && s->container->faces() == 6 ? GLint(s->face) : 0;
        // Also passed to GL as the room in the destination, so a mismatch ends in a GL error
        // instead of a write past the end.
        const GLsizei size = GLsizei(LevelSize(*f, s->desc.Width, s->desc.Height));
        if (f->compressed)
            gl.GetCompressedTextureSubImage(
                tex, level, 0, 0, face, GLsizei(s->desc.Width), GLsizei(s->desc.Height), 1, size, s->Memory());
        else if (f->glFormat)
            gl.GetTextureSubImage(tex, level, 0, 0, face, GLsizei(s->desc.Width), GLsizei(s->desc.Height), 1,
                f->glFormat, f->glType, size, s->Memory());
        return;
    }
    // What gets this far is a render target or has no texture, and is read through a framebuffer,
    // which cannot return compressed blocks or a layout GL has no name for.
    if (f->compressed || !f->glFormat)
        return;
    const bool hasGL = s->glTexture || s->glRenderbuffer || (s->container && s->container->glTexture);
    if (!hasGL)
        return;
    ReadSurfacePixels(s, s->Memory());
}

// Copies `size` bytes from `offset` into `out`. Work already queued that writes the buffer has to
// finish first, so the call can stall.
void GLDevice::ReadBackBuffer(BufferCommon* b, UINT offset, UINT size, void* out)
{
    if (!b->glBuffer)
        return;
    MakeCurrent();
    gl.GetNamedBufferSubData(b->glBuffer, offset, size, out);
}

void GLDevice::UploadBuffer(BufferCommon* b, UINT offset, UINT size, const void* data, bool discard)
{
    if (!b->glBuffer)
        return;
    MakeCurrent();
    // Discarding drops the whole buffer, not just the range written next, so the caller must not
    // need the bytes outside it. In return the driver can supply fresh memory instead of waiting
    // for draws that still read the old contents.
    if (discard)
        gl.InvalidateBufferData(b->glBuffer);
    gl.NamedBufferSubData(b->glBuffer, offset, size, data);
}

// GL rebuilds the smaller levels from level 0, on every face of a cube map. Only the GL copy
// changes; memory held for those levels keeps its old contents.
void GLDevice::GenerateMips(TextureCommon* t)
{
    if (!t->glTexture)
        return;
    MakeCurrent();
    gl.GenerateTextureMipmap(t->glTexture);
}

} // namespace platform::d3d9

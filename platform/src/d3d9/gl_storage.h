// Storage of the device's objects in GL: surfaces, textures and buffers,
// their uploads and read-backs, and the ring the drawing from user memory
// writes its vertices and indices into.
#pragma once

#include "d3d9/gl_context.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace platform::d3d9 {

class Surface;

// The GL format a colour surface is stored in. A 16-bit back buffer draws
// into 8 bits a channel (displays here are 24-bit): many blends one over
// another would otherwise round red and blue to 5 bits and green to 6 at every
// step and drift in colour. The program still sees R5G6B5 everywhere: reads
// and writes convert through the format's own 5-6-5 layout.
GLenum StorageFormat(const Surface* s);

// A persistently mapped buffer written as a ring; four fenced quarters keep
// the CPU from overwriting what the GPU has yet to read. It starts small
// (what the drawing from user memory writes in a frame is a few kB: many
// frames fit in a quarter, so a wait at a quarter's fence finds frames long
// finished) and grows when one allocation is more than a quarter holds.
class RingBuffer {
public:
    bool Create(GLsizeiptr size)
    {
        size_ = size;
        chunk_ = size / 4;
        head_ = 0;
        current_ = 0;
        gl.CreateBuffers(1, &buffer_);
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        gl.NamedBufferStorage(buffer_, size, nullptr, flags);
        mapped_ = static_cast<uint8_t*>(gl.MapNamedBufferRange(buffer_, 0, size, flags));
        return mapped_ != nullptr;
    }
    void Destroy()
    {
        for (auto& f : fences_)
            if (f) {
                gl.DeleteSync(f);
                f = nullptr;
            }
        if (buffer_)
            gl.DeleteBuffers(1, &buffer_);
        buffer_ = 0;
        if (!retired_.empty())
            gl.DeleteBuffers(GLsizei(retired_.size()), retired_.data());
        retired_.clear();
    }
    // Offset of `bytes` free bytes aligned to `align`; -1 when it cannot fit.
    GLintptr Alloc(GLsizeiptr bytes, GLsizeiptr align)
    {
        if (bytes > chunk_ && !Grow(bytes + align))
            return -1;
        GLintptr off = (head_ + align - 1) / align * align;
        if (off + bytes > size_)
            off = 0;
        const int last = int((off + bytes - 1) / chunk_);
        while (current_ != last) {
            fences_[current_] = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            current_ = (current_ + 1) % 4;
            if (fences_[current_]) {
                gl.ClientWaitSync(fences_[current_], GL_SYNC_FLUSH_COMMANDS_BIT, 5'000'000'000ull);
                gl.DeleteSync(fences_[current_]);
                fences_[current_] = nullptr;
            }
        }
        head_ = off + bytes;
        return off;
    }
    uint8_t* At(GLintptr off) { return mapped_ + off; }
    GLuint buffer() const { return buffer_; }

private:
    // A new ring whose quarter holds `bytes`. The old buffer is kept (not
    // deleted) until the ring goes: draws already made may still read it,
    // and vertex arrays that name it must not meet its name again on
    // another buffer.
    bool Grow(GLsizeiptr bytes)
    {
        GLsizeiptr size = size_;
        while (size / 4 < bytes)
            size *= 2;
        for (auto& f : fences_)
            if (f) {
                gl.DeleteSync(f);
                f = nullptr;
            }
        const RingBuffer old = *this;
        retired_.push_back(buffer_);
        if (Create(size))
            return true;
        std::fprintf(stderr, "d3d9: the %lld-byte upload ring could not be made\n", static_cast<long long>(size));
        gl.DeleteBuffers(1, &buffer_);
        retired_.pop_back();
        *this = old; // its fences went; its quarters are waited for no more
        return false;
    }

    std::vector<GLuint> retired_;
    GLuint buffer_ = 0;
    uint8_t* mapped_ = nullptr;
    GLsizeiptr size_ = 0, chunk_ = 0;
    GLintptr head_ = 0;
    int current_ = 0;
    GLsync fences_[4] = {};
};

} // namespace platform::d3d9

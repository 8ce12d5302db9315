// What presenting needs beside the device's framebuffers: the gamma ramp
// as a final pass, the cursor over the device's window, and a frame as a
// display of the chain's format shows it.
#pragma once

#include "d3d9/gl_context.h"

#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct SDL_Cursor;

namespace platform::d3d9 {

class GLProgramCache;

// A presented frame as a 16-bit display holds it.
void QuantiseTo565(uint32_t* argb, size_t n);

class GLPresenter {
public:
    // Builds the gamma pass's program and ramp; false with the reason.
    bool Create(GLProgramCache* programs, std::string* error);
    // Deletes them and the cursor (the context is current).
    void Destroy();

    // The ramp as a final pass, in two steps: the frame of `readFbo`
    // (w x h) is copied aside through `tmpFbo` and the ramp uploaded; then,
    // with the front framebuffer bound for drawing, the copy is drawn
    // through the ramp. The second step leaves units 0 and 1 without
    // samplers, its own program in use and `emptyVao` bound.
    void PrepareRamp(const D3DGAMMARAMP& ramp, GLuint readFbo, GLuint tmpFbo, GLint w, GLint h);
    void DrawRamp(GLuint emptyVao, GLint w, GLint h);

    // Shows the cursor image (A8R8G8B8 rows from the top) over the device's
    // windows, in place of the one before.
    void SetCursor(const uint32_t* argb, UINT width, UINT height, POINT hotSpot);

private:
    GLuint gammaProgram_ = 0, gammaRamp_ = 0, scratchTexture_ = 0;
    UINT scratchWidth_ = 0, scratchHeight_ = 0;
    SDL_Cursor* cursor_ = nullptr;
};

} // namespace platform::d3d9

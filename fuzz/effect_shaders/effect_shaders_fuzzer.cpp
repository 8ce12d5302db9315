// Fuzz target for the shaders of effect documents: vertex and pixel shader
// code, HLSL (with its generated declarations) or assembly, is compiled and
// created on a recording device; the passes that result apply, and copies of
// the techniques apply as well. Slow by nature (the compiler runs in a
// process of its own): the rest of the reader has the effect_reader target.
#include <Engine/Effect.h>
#include <Engine/EffectFileParser.h>

#include "../effect_reader/effect_fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EffectFuzzDevice();
    Effect effect;
    EffectFileParser parser;
    parser.ReadText(reinterpret_cast<const char*>(data), size, &effect);
    ApplyCopiedTechniques(effect);
    ForgetLogBacklog();
    return 0;
}

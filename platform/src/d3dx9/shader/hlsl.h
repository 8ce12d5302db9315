// HLSL of shader models 2 and 3 compiled to GLSL through glslang and
// SPIRV-Cross, packed as byte code the device recognises.
#pragma once

#include <d3dx9shader.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3dx9 {

struct HlslResult {
    std::vector<uint32_t> tokens; // empty on failure
    std::string messages; // "name(line,col): error X####: text" lines
};

// Where glslang's HLSL front end runs: in a child process (a source that
// crashes its parser then fails with a message), or in this process, for
// fuzzing, where only sources that pass FrontEndTakesSafely go.
enum class FrontEndIn { Child, ThisProcess };

// `defines` (NULL-terminated, may be null) are macros ahead of the source;
// #include goes through `include`; without one it is an error (the source
// is text in memory: no file is opened for it).
HlslResult CompileHlsl(const std::string& source, const std::string& name, const std::string& entry,
    const std::string& profile, const D3DXMACRO* defines = nullptr, ID3DXInclude* include = nullptr,
    FrontEndIn frontEnd = FrontEndIn::Child);

// How long a compile waits for a word from the front end's child before it
// ends the child and fails (60 seconds); tests shorten it.
void SetFrontEndWaitForTesting(int milliseconds);

// The processor seconds each front end child may use on its own (2) and the
// seconds all children of the program share past those (16); tests shrink
// them. Setting them starts the shared budget afresh.
void SetCompilerTimeForTesting(int ownSeconds, int sharedSeconds);

// Whether the forms known to stop the GLSL translation by a failed assertion
// (a matrix constructor with a matrix among several arguments, an operation
// on numbers applied to a bool) are refused before it with their own
// message (true, the default); tests turn the refusals off to reach the
// translation.
void SetTranslationFormChecksForTesting(bool on);

// What a source's macros may expand to, in tokens, before the preprocessor
// runs (2^20; 0 sets it back); tests raise it to reach the limits of the
// front end's child.
void SetMacroExpansionBoundForTesting(uint64_t tokens);

// The pre-pass over D3D9-era sources (effect-framework pieces blanked, every
// line kept), exposed for the fuzz target.
std::string PrepareHlsl(const std::string& source);

// False for the source forms known to crash the front end's parser; those
// are refused with a message (`why`, at `line` of `expanded`) before the
// parser sees them. `expanded` is the prepared source as the front end's
// preprocessor gives it (macros expanded, conditional sections chosen),
// which is what the parser reads; `entry` names the entry point.
bool FrontEndTakesSafely(
    const std::string& expanded, const std::string& entry, std::string* why = nullptr, int* line = nullptr);

} // namespace platform::d3dx9

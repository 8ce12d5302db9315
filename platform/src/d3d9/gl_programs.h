// The device's shader programs: generated (fixed function) or translated
// (shaders) GLSL compiled and linked once per combination of what the code
// depends on, shared among the keys that come to the same source, and the
// uniforms each program holds, sent only when they changed.
#pragma once

#include "d3d9/fixed_function.h"
#include "d3d9/gl_context.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::d3d9 {

struct DeviceState;

// A vertex stage as the device runs it: the generated or translated GLSL
// leaves Direct3D's clip-space position (half-pixel offset included) in
// gl_Position; its main is wrapped to flip y into the device's orientation
// (see gl_device.cpp). Behind a vertex shader the user clip planes are in
// clip space: the wrapper measures the shader's output position (without
// the half-pixel offset) against each plane of `shaderClipPlanes`
// (D3DRS_CLIPPLANEENABLE). Only enabled planes are written: Mesa clips by
// every written distance when none is enabled. The fixed-function stage
// writes its own, from the world-space position.
std::string DeviceVertexStage(const std::string& glsl, uint8_t shaderClipPlanes);

// The transposed inverse of m's upper 3x3 in a 4x4 (normals under row
// vectors), as the fixed-function programs get it.
void NormalMatrix(const D3DMATRIX& m, float out[16]);

struct ProgramInfo {
    GLuint program = 0;
    std::vector<GLint> locations; // per FixedFunctionUniforms() entry
    // The entries it uses, of the transforms and of the rest, and what of
    // the transforms they need made.
    std::vector<uint8_t> transformUniforms, stateUniforms;
    uint32_t transformsUsed = 0;
    uint64_t transformSerial = 0, stateSerial = 0; // what it holds
    // The values it holds, so that only changed uniforms are sent.
    FixedTransforms sentTransforms {};
    FixedState sentState {};
    bool primed = false;
    uint32_t units = 0; // the texture units it samples (bit i: unit i)
    GLint constants[6] = { -1, -1, -1, -1, -1, -1 }; // aerolume_vc, _vi, _vb, _pc, _pi, _pb
    uint32_t users = 0; // the program keys that name it
    size_t operations = 0; // its shaders' GLSL operations (kHeldShaderOperations)
    const std::string* source = nullptr; // its key in the cache's linked programs
    // Reads the uniforms' locations and the sampled units of a just-linked
    // program (nothing when it failed).
    void ReadProgram();
};

// How many keys of each kind (fixed function, shaders) the caches of every
// device keep at most (tests set a small number; the default is far beyond
// a show's).
constexpr size_t kProgramBound = 1024;
void SetProgramBoundForTesting(size_t keys);
// The seconds the programs of one shader may take to link in all: past them
// the shader's draws with states it has not been linked for fail (a shader
// near the operations bound takes seconds a link on a renderer that draws on
// the CPU, and every combination of fog, alpha test and fixed-function
// stages beside it links it again).
constexpr double kShaderLinkSeconds = 20.0;
void SetShaderLinkSecondsForTesting(double seconds);
// The seconds of link work (a program's link and its first draw, when the
// driver builds its code) the draws of one frame, a scene (BeginScene to
// EndScene) of this device, may do: past them draws that need a program not
// yet linked fail, and link in a later frame. A frame ends with its scene
// whether it is presented or read back (the wallpaper's frames, the show
// drawn ahead while loading, reach no swap). An effect whose passes ask for more programs than the
// cache keeps would otherwise link hundreds every frame (half a minute a
// frame on a renderer that draws on the CPU, and a show that cannot be
// dismissed). The show links about two dozen programs, at most eight in a
// frame: 0.85 s of link work with their first draws on such a renderer,
// 1.5 s with the tests running beside it. The first kFrameLinksAlways links
// of a frame pass however long they took, so that the show's own programs
// link in their frame however busy the machine is, while the processor time
// of the frame's link work stays within kFrameLinkProcessorSeconds: a busy
// machine makes a link wait, not work more, and shaders near the operations
// bound take about 2 s of processor time each (sixteen of them in one frame
// held it for half a minute). A frame then takes at most one link past
// either bound.
constexpr double kFrameLinkSeconds = 2.0;
constexpr uint64_t kFrameLinksAlways = 16;
constexpr double kFrameLinkProcessorSeconds = 3.0;
void SetFrameLinkBoundForTesting(double seconds, uint64_t linksAlways, double processorSeconds);
// The processor seconds of link work (links and their first draws) one
// device may spend on the programs it is asked for, in all: past them draws
// that need a program not yet linked fail, however early in their frame,
// while the programs it has linked draw on. The frame's bound spreads link
// work over frames but does not end it: an effect's passes may draw every
// vertex shader of their documents with every pixel shader (and with states
// that change the program), each pair near the operations bound about 3 s of
// processor time to link and first draw on a renderer that draws on the CPU,
// and megabytes held in the driver: 32 x 32 pairs held frames of 3-6 s for
// some 50 minutes, and more pairs than the cache keeps would for good. The
// show's own programs, all drawn ahead while it loads, take about 2.5 s of
// it at the highest quality (21 programs on such a renderer).
constexpr double kDeviceLinkProcessorSeconds = 60.0;
void SetDeviceLinkProcessorSecondsForTesting(double seconds);
// The GLSL operations of the shaders in the programs one device holds at a
// time, each program counting those of its shaders: past them draws that
// need another program with shaders fail until programs go with their
// shaders. The driver keeps megabytes for a program of shaders near the
// operations bound however cheaply it linked (pairs of some 3,900
// operations, each pair linked in 0.4 s, held 7.6 MB a program on a renderer
// that draws on the CPU: 140 of them, 1.2 GB, within the device's link
// time). The show's shaders have at most about a hundred operations each;
// this is some thirty pairs at the bounds.
constexpr size_t kHeldShaderOperations = 131072;
void SetHeldShaderOperationsForTesting(size_t operations);
// The processor time the calling thread has taken, in seconds (the driver
// compiles on the thread that links and draws).
double ThreadProcessorSeconds();

class GLProgramCache {
public:
    // Deletes every program (the context is current and about to go).
    void Destroy();

    // Compiles and links a program of two stages; 0 with the driver's
    // complaint in `log` when it fails. `kind` names it in the program log
    // ("fixed", "shader" or "device").
    GLuint Compile(const std::string& vs, const std::string& fs, std::string* log, const char* kind);
    // Every program this device compiled and linked.
    uint64_t linked() const { return programsLinked_; }
    // The programs the cache holds now.
    size_t held() const { return linked_.size(); }

    // The program for a draw with the fixed-function stages of `key`, or
    // for the device's shaders (one stage may be fixed function, from
    // `fixed`): null when the current program is that one already and
    // `filter` is on.
    const ProgramInfo* SelectFixed(const FixedFunctionKey& key, bool filter);
    const ProgramInfo* SelectShader(const DeviceState& state, const FixedFunctionKey& fixed, bool filter);
    // Makes `info`'s program the one GL draws with.
    void Use(const ProgramInfo& info, bool filter)
    {
        if (info.program != currentProgram_ || !filter) {
            gl.UseProgram(info.program);
            currentProgram_ = info.program;
        }
    }
    GLuint currentProgram() const { return currentProgram_; }
    bool currentIsShader() const { return currentIsShader_; }
    // GL's current program changed behind the cache's back.
    void ForgetCurrentProgram() { currentProgram_ = 0; }
    // Whether the current program was linked and has not been drawn with
    // yet: its first draw, when the driver builds its code, counts as link
    // work of the frame (FirstDrawTook).
    bool FirstDrawPending() const { return currentInfo_ && currentInfo_ == undrawn_; }
    void FirstDrawTook(double seconds, double processorSeconds);
    // The frame's scene ended: the next draws are another frame's, with link
    // work of their own.
    void StartFrame()
    {
        frameLinkSeconds_ = 0;
        frameLinkProcessorSeconds_ = 0;
        frameLinks_ = 0;
    }

    // Sends the current program the fixed-function uniforms that changed
    // (`dirty`: the device's dirty bits), and a shader program its
    // constants (every draw: they change far more often than programs).
    void SendUniforms(const DeviceState& state, uint32_t dirty, bool filter);
    void SendShaderConstants(const DeviceState& state);

    // Shaders of one stage and version with the same translated source
    // share one id, and so the programs built with it (an application may
    // create the same shader for each of many objects).
    // `operations`: the shader's GLSL operations.
    uint32_t ShareShaderId(char stage, const std::vector<DWORD>& code, const std::string& glsl, size_t operations);
    // An id of its own, for a shader that did not translate.
    uint32_t NewShaderId() { return ++shaderSerial_; }
    // A shader with that id goes: true when it was the id's last user, and
    // its programs are then to go (DropShaderPrograms, with the context
    // current).
    bool LetGoOfShader(uint32_t id);
    void DropShaderPrograms(uint32_t id);

private:
    // The program of the two stages `source` holds (SourceKey: the vertex
    // stage ends at `vertexEnd`), linked when no key has linked it yet
    // (`*built` then true, `log` the driver's complaint when it failed).
    ProgramInfo* LinkShared(std::string source, size_t vertexEnd, const char* kind, bool* built, std::string* log);
    // A key lets go of its program; the last one deletes it.
    void ReleaseShared(ProgramInfo* info);
    // Every key of `keys` lets go of its program.
    template <typename Keys> void DropPrograms(Keys* keys);
    // Times the keys of each kind started over.
    uint64_t fixedProgramsDropped_ = 0, shaderProgramsDropped_ = 0;
    // The seconds the programs of each shader id took to link, and the ids
    // whose draws are refused past kShaderLinkSeconds (said once an id).
    struct LinkTime {
        double seconds = 0;
        bool said = false;
    };
    std::unordered_map<uint32_t, LinkTime> linkSeconds_;
    // What a refused draw's program is: none.
    ProgramInfo refused_ {};
    // The frame's link work so far, and whether a refusal past
    // kFrameLinkSeconds was said (once a device). False when a new program
    // may not be linked this frame.
    bool MayLinkThisFrame();
    void SpendLinkWork(double seconds, double processorSeconds);
    double frameLinkSeconds_ = 0, frameLinkProcessorSeconds_ = 0;
    uint64_t frameLinks_ = 0;
    bool frameRefusalSaid_ = false;
    // The device's link work in all (kDeviceLinkProcessorSeconds), and
    // whether its refusal was said.
    double linkProcessorSeconds_ = 0;
    bool deviceRefusalSaid_ = false;
    // The program linked last, until its first draw.
    const ProgramInfo* undrawn_ = nullptr;

    // Linked programs by their two stages' source: keys that differ only in
    // what the generated code never reads (an argument the operation
    // ignores, a state that needs no code) share one program. The driver
    // keeps a good deal for every program it links (each stage's compiled
    // form, copies of the fragment stage for its own line and point
    // stages), so one program a source, not one a key.
    std::unordered_map<std::string, ProgramInfo> linked_;
    // Programs with a translated shader in either stage: the shaders' ids and,
    // for a fixed-function stage, its key.
    struct ShaderProgramKey {
        uint32_t vs = 0, ps = 0;
        uint32_t ps1Kinds = 0; // ps 1.x: bit i a 2-D texture on stage i, bit 8 + i a cube
        uint32_t ps1Projected = 0; // ps_1_1-1_3: 2 bits a stage, the component tex divides by
        uint32_t clipPlanes = 0; // behind a vertex shader: the enabled user clip planes
        FixedFunctionKey fixed {};
        bool operator==(const ShaderProgramKey& o) const
        {
            return vs == o.vs && ps == o.ps && ps1Kinds == o.ps1Kinds && ps1Projected == o.ps1Projected
                && clipPlanes == o.clipPlanes && fixed == o.fixed;
        }
    };
    struct ShaderProgramKeyHash {
        size_t operator()(const ShaderProgramKey& k) const
        {
            return k.fixed.Hash() ^ (size_t(k.vs) * 0x9E3779B97F4A7C15ull) ^ (size_t(k.ps) << 32) ^ k.ps1Kinds
                ^ (size_t(k.ps1Projected) << 16) ^ (size_t(k.clipPlanes) << 56);
        }
    };
    std::unordered_map<ShaderProgramKey, ProgramInfo*, ShaderProgramKeyHash> shaderPrograms_;
    ShaderProgramKey currentShaderKey_ {};
    bool currentIsShader_ = false;
    uint32_t shaderSerial_ = 0;
    // The users of each shared id, and the sharing key of each id (the key
    // where it lives in sharedShaders_: a translated source of up to a few
    // MiB is kept once here, not twice).
    struct SharedShader {
        uint32_t id = 0;
        uint32_t users = 0;
    };
    // The GLSL operations of each shared id, and of the programs held.
    std::unordered_map<uint32_t, size_t> shaderOperations_;
    size_t heldOperations_ = 0;
    bool heldRefusalSaid_ = false;
    std::unordered_map<std::string, SharedShader> sharedShaders_;
    std::unordered_map<uint32_t, const std::string*> sharedShaderKeys_;
    std::unordered_map<FixedFunctionKey, ProgramInfo*, FixedFunctionKeyHash> programs_;
    FixedFunctionKey currentKey_ {};
    GLuint currentProgram_ = 0;
    ProgramInfo* currentInfo_ = nullptr;
    // Makes what `need` names of the transforms, unless made since they
    // last changed.
    void MakeTransforms(const DeviceState& state, uint32_t need);
    FixedTransforms transforms_ {};
    uint32_t transformsMade_ = 0;
    FixedState fixedState_ {};
    uint64_t transformSerial_ = 1, stateSerial_ = 1;
    uint64_t programsLinked_ = 0;
};

} // namespace platform::d3d9

// What the scene-graph tests share: a recording device behind a fresh state
// manager, a storage mount that serves files from memory, and builders of
// scene-pack messages (boxes, quads, materials, objects, cameras, lights).
#pragma once

#include "../support/HeapInUse.h"
#include "../support/LogCapture.h"
#include "Scene.pb.h"

#include <Engine/EffectManager.h>
#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime reports the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <regex>
#include <vector>

namespace scene_test {

// Files held in memory, mounted at the front of the main storage.
class MemoryStorage final : public Storage::IStorage {
public:
    // Keyed by the exact name asked for. Open passes on a pointer into the entry's bytes, so leave
    // an entry alone while a file opened from it is in use.
    std::map<std::string, std::string> files;
    // Gives a new file object for each call, or null for a name that is not in the map. The caller
    // returns it through Close, which deletes it.
    Storage::IStorageFile* Open(const char* name) override
    {
        auto it = files.find(name);
        if (it == files.end())
            return nullptr;
        return new Storage::CResourceFile(
            reinterpret_cast<const unsigned char*>(it->second.data()), int(it->second.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    // The pattern is a regular expression that has to match the whole name: "Basic.*" finds both
    // basic effects, "Basic" finds neither. Matches are appended in the map's sorted order to
    // whatever the vector holds, and the result is true even when nothing matched.
    bool Enumerate(const char* pattern, std::vector<std::string>* names) override
    {
        const std::regex match(pattern ? pattern : "");
        for (const auto& file : files)
            if (std::regex_match(file.first, match))
                names->push_back(file.first);
        return true;
    }
};

// Two plain effects in the manner of the content's basic ones: the material
// colour alone, and the diffuse map modulated by the lit colour.
inline const char* BasicPlainEffect()
{
    // Stage 0 selects the diffuse argument for both colour and alpha, so no texture enters the
    // result. Stage 1 is disabled to end the chain of stages there.
    return R"~(<Effect><Name>BasicPlain</Name><Condition></Condition><Technique><Name>Plain</Name><Pass>
<Stage><Texture Value="0"/>
<TextureStageState State="ColorOp" Value="SelectArg1"/><TextureStageState State="ColorArg1" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/><TextureStageState State="AlphaArg1" Value="Diffuse"/></Stage>
<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>)~";
}

// The condition asks for a diffuse map. Map, coordinate set and addressing come in as variables,
// so one effect serves maps with different settings, and Modulate multiplies the texel by the lit
// colour in both colour and alpha.
inline const char* BasicDiffuseEffect()
{
    return R"~(<Effect><Name>BasicDiffuse</Name><Condition><Texture>Diffuse</Texture></Condition>
<Technique><Name>Textured</Name><Pass>
<Stage><Texture Value="Variable:Diffuse"/>
<TextureStageState State="TexCoordIndex" Value="Variable:DiffuseTexCoordIndex"/>
<SamplerState State="AddressU" Value="Variable:DiffuseAddressU"/>
<SamplerState State="AddressV" Value="Variable:DiffuseAddressV"/>
<TextureStageState State="ColorOp" Value="Modulate"/><TextureStageState State="ColorArg1" Value="Texture"/>
<TextureStageState State="ColorArg2" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="Modulate"/><TextureStageState State="AlphaArg1" Value="Texture"/>
<TextureStageState State="AlphaArg2" Value="Diffuse"/></Stage>
<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>)~";
}

// Per-pixel bump mapping through a shader effect: the vertex shader turns
// the light into the tangent frame of stream 1, the pixel shader lights the
// normal map with it.
inline const char* BumpEffect()
{
    // The order of the constants matters: the matrix fills c0 to c3, which m4x4 reads, so the
    // light direction lands in c4 and the bias in c5. A colour register holds 0 to 1, so the
    // vertex shader stores r * 0.5 + 0.5 and _bx2 undoes it: -0.45 travels as 0.275 and comes back
    // as -0.45. The raw string needs its ~ delimiter because the Float4 values contain a bracket
    // followed by a quote, which would end a plain one.
    return R"~(<Effect><Name>BasicBump</Name>
<Condition><Texture>Diffuse</Texture><Texture>Bump</Texture></Condition>
<Technique><Name>DotThree</Name><Pass>
  <Stage><Texture Value="Variable:Diffuse"/><SamplerState State="MagFilter" Value="Point"/>
    <SamplerState State="MinFilter" Value="Point"/><SamplerState State="MipFilter" Value="None"/></Stage>
  <Stage><Texture Value="Variable:Bump"/><SamplerState State="MagFilter" Value="Point"/>
    <SamplerState State="MinFilter" Value="Point"/><SamplerState State="MipFilter" Value="None"/></Stage>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShaderConstant Type="Float4" Value="(-0.45, -0.75, 0.45, 0.0)"/>
  <VertexShaderConstant Type="Float4" Value="(0.5, 0.5, 0.5, 1.0)"/>
  <VertexShader><Declaration>
    <Stream><Register Number="0" Type="Float3" Semantics="Position"/>
      <Register Number="1" Type="Float3" Semantics="Normal"/>
      <Register Number="2" Type="Float2" Semantics="TexCoord"/></Stream>
    <Stream><Register Number="3" Type="Float4" Semantics="Tangent"/>
      <Register Number="4" Type="Float4" Semantics="Binormal"/></Stream>
  </Declaration><Code><![CDATA[vs_1_1
dcl_position v0
dcl_normal v1
dcl_texcoord v2
dcl_tangent v3
dcl_binormal v4
m4x4 oPos, v0, c0
dp3 r0.x, c4, v3
dp3 r0.y, c4, v4
dp3 r0.z, c4, v1
mad oD0.xyz, r0, c5, c5
mov oD0.w, c5.w
mov oT0.xy, v2
mov oT1.xy, v2
]]></Code></VertexShader>
  <PixelShader><Code><![CDATA[ps_1_1
tex t0
tex t1
dp3_sat r1, t1_bx2, v0_bx2
mul r0, t0, r1
]]></Code></PixelShader>
</Pass></Technique></Effect>)~";
}

// Leaves out the bump effect; a test that wants it puts BumpEffect() into the storage itself.
inline void AddBasicEffects(MemoryStorage* storage)
{
    storage->files["BasicPlain.xml"] = BasicPlainEffect();
    storage->files["BasicDiffuse.xml"] = BasicDiffuseEffect();
}

using LogCapture = test_support::LogCapture;


// Gives each test its own device, state manager and effect files. The managers and the main
// storage are reached through global access, so TearDown has to undo what SetUp put there, or one
// test would see the state of another.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 240;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        // The new manager must be installed before the default states are applied, and those need
        // the device made above.
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        manager = CDeviceStateManager::GetInstance();
        manager->ApplyDefaultStates(device);
        AddBasicEffects(&storage);
        GetMainStorage()->AddStorage(&storage, true);
        // Comes last, so that a test finds its own device calls in the log and not those of the
        // set-up.
        log->Clear();
    }
    void TearDown() override
    {
        EffectManager::DestroyInstance();
        // The storage is a member and dies with the fixture, while the main storage lives on; left
        // mounted, it would leave a dangling pointer there.
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        // The device goes last, after the effects, buffers and state manager that work with it
        // have been taken down.
        device->Release();
    }

    IDirect3DDevice9* device = nullptr;
    // Filled in by CreateRecordingDevice; it holds the calls made on the device.
    platform::d3d9::CallLog* log = nullptr;
    CDeviceStateManager* manager = nullptr;
    MemoryStorage storage;
};

inline void SetColor(ScenePack::Color* c, float r, float g, float b, float a)
{
    c->set_r(r);
    c->set_g(g);
    c->set_b(b);
    c->set_a(a);
}

// Reads exactly sixteen floats. The old values are cleared first, because add_values appends and a
// second call would otherwise leave 32.
inline void SetMatrix(ScenePack::Matrix* m, const float* values)
{
    m->clear_values();
    for (int i = 0; i < 16; ++i)
        m->add_values(values[i]);
}

inline void SetTranslation(ScenePack::Matrix* m, float x, float y, float z)
{
    // The offset stands in the last row, at indices 12 to 14, as Direct3D's row vectors need it.
    const float v[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1 };
    SetMatrix(m, v);
}

// Appends one matrix frame at time 0 on each call, so calling it twice on one message leaves two
// frames. An empty parent leaves the field unset instead of storing an empty name.
inline void SetObject(ScenePack::ObjectProperties* o, const std::string& name, const std::string& parent = "",
    float x = 0, float y = 0, float z = 0)
{
    o->set_name(name);
    if (!parent.empty())
        o->set_parentname(parent);
    auto* frame = o->add_matrixframe();
    frame->set_time(0);
    SetTranslation(frame->mutable_matrix(), x, y, z);
}

// Ambient follows the diffuse colour, while specular, emissive and power are zero, so the given
// colour is the one that counts. Alpha reference, metadata and texture maps stay unset for the
// caller.
inline void SetMaterial(ScenePack::Material* m, const std::string& name, float r, float g, float b, float a = 1.0f)
{
    m->set_name(name);
    SetColor(m->mutable_diffuse(), r, g, b, a);
    SetColor(m->mutable_ambient(), r, g, b, a);
    SetColor(m->mutable_specular(), 0, 0, 0, 0);
    SetColor(m->mutable_emissive(), 0, 0, 0, 0);
    m->set_power(0);
    m->set_twosided(false);
}

// Copied into packs byte for byte, so the member order must match the vertex format below: eight
// floats, 32 bytes, no padding.
struct PNT {
    float x, y, z, nx, ny, nz, u, v;
};
// 0x002 | 0x010 | 0x100.
constexpr DWORD kFvfPNT = 0x112; // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1

// The format is stored as given while the bytes are laid out as PNT, so another fvf must describe
// the same 32 bytes. For a box that makes 24 * 32 = 768 bytes of vertices and 36 * 2 = 72 bytes of
// indices.
inline void SetMeshData(ScenePack::Mesh* mesh, const std::vector<PNT>& vertices, const std::vector<uint16_t>& indices,
    const std::string& material, DWORD fvf = kFvfPNT)
{
    mesh->set_materialname(material);
    mesh->set_vertexformat(int(fvf));
    mesh->set_numvertices(int(vertices.size()));
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(PNT)));
    mesh->set_numindices(int(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

// An axis-aligned box of half size h around the origin, outward normals, 24
// vertices and 12 triangles (clockwise seen from outside, as Direct3D culls).
// A triangle skinned to one bone per vertex (XYZ, three blend weights, the
// last as four bone indices, a normal and a texture coordinate), naming the
// bones given, one index each in their order.
inline void SkinnedTriangleMesh(
    ScenePack::Mesh* mesh, const std::vector<std::string>& boneNames, const std::string& material = "")
{
    // Must match format 0x111C: 12 bytes of position, 12 of weights, 4 of bone indices, 12 of
    // normal and 8 of texture coordinate, 48 in all.
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };
    // Vertex n hangs with full weight on bone n; 255 fills the slots that are not used.
    const Skinned vertices[3] = { { 0, 0, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 0 },
        { 1, 0, 0, 1, 0, 0, { 1, 255, 255, 255 }, 0, 0, 1, 0, 0 },
        { 0, 1, 0, 1, 0, 0, { 2, 255, 255, 255 }, 0, 0, 1, 0, 0 } };
    const uint16_t indices[3] = { 0, 1, 2 };
    if (!material.empty())
        mesh->set_materialname(material);
    mesh->set_vertexformat(0x111C);
    mesh->set_numvertices(3);
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices), sizeof vertices));
    mesh->set_numindices(3);
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
    // The vertices refer to indices 0, 1 and 2, so with fewer than three names some vertex points
    // at a bone that the mesh does not list.
    for (size_t b = 0; b < boneNames.size(); ++b) {
        auto* bone = mesh->add_bone();
        bone->set_name(boneNames[b]);
        bone->set_index(int(b));
    }
}

// Builds each face from its normal n and two axes u and v. The faces share no vertices, because a
// corner needs a different normal on each of its three sides.
inline void BoxMesh(ScenePack::Mesh* mesh, float h, const std::string& material)
{
    std::vector<PNT> v;
    std::vector<uint16_t> idx;
    const float n[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
    for (int f = 0; f < 6; ++f) {
        const float nx = n[f][0], ny = n[f][1], nz = n[f][2];
        // Two axes spanning the face.
        float ux = ny != 0 || nz != 0 ? 1.0f : 0.0f, uy = nx != 0 ? 1.0f : 0.0f, uz = 0.0f;
        // Taking v as n x u makes u x v equal n on each face, so one corner order gives the same
        // winding on all six. For n = (1, 0, 0), u is (0, 1, 0) and v is (0, 0, 1).
        float vx = ny * uz - nz * uy, vy = nz * ux - nx * uz, vz = nx * uy - ny * ux; // n x u
        const uint16_t base = uint16_t(v.size());
        const float c[4][2] = { { -1, -1 }, { -1, 1 }, { 1, 1 }, { 1, -1 } };
        // The corners run up along v first and then along u, which makes the edges' cross product
        // point inwards, against n. On the +X face with h = 2 they start (2, -2, -2), (2, -2, 2),
        // (2, 2, 2). The same factors, moved from -1..1 to 0..1, give the texture coordinates.
        for (auto& k : c)
            v.push_back({ h * (nx + k[0] * ux + k[1] * vx), h * (ny + k[0] * uy + k[1] * vy),
                h * (nz + k[0] * uz + k[1] * vz), nx, ny, nz, (k[0] + 1) / 2, (k[1] + 1) / 2 });
        // Two triangles sharing the diagonal from corner 0 to corner 2, shifted by the four
        // vertices of each earlier face.
        for (uint16_t i : { 0, 1, 2, 0, 2, 3 })
            idx.push_back(uint16_t(base + i));
    }
    SetMeshData(mesh, v, idx, material);
}

// A square of half size h in the XZ plane (facing -Y), two triangles.
inline void QuadMesh(ScenePack::Mesh* mesh, float h, const std::string& material)
{
    // The texture's top row (v = 0) lies at z = +h, so the image stands upright for a camera from
    // AddCamera placed at negative y.
    std::vector<PNT> v = { { -h, 0, -h, 0, -1, 0, 0, 1 }, { -h, 0, h, 0, -1, 0, 0, 0 }, { h, 0, h, 0, -1, 0, 1, 0 },
        { h, 0, -h, 0, -1, 0, 1, 1 } };
    SetMeshData(mesh, v, { 0, 1, 2, 0, 2, 3 }, material);
}

inline void AddGeomObject(ScenePack::Scene* pack, const std::string& name, const std::string& parent, float x, float y,
    float z, float boxHalf, const std::string& material)
{
    auto* g = pack->add_geomobject();
    SetObject(g->mutable_object(), name, parent, x, y, z);
    // A half size of zero or less gives an object without mesh frames, useful as a bare node for
    // others to name as parent.
    if (boxHalf > 0) {
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        BoxMesh(frame->add_mesh(), boxHalf, material);
    }
}

// A perspective camera at the position looking along +Y (Z-up content).
inline void AddCamera(ScenePack::Scene* pack, const std::string& name, float x, float y, float z, float fovY = 1.0f,
    float aspect = 4.0f / 3.0f, float zn = 1.0f, float zf = 1000.0f)
{
    auto* c = pack->add_camera();
    c->mutable_object()->set_name(name);
    auto* frame = c->mutable_object()->add_matrixframe();
    frame->set_time(0);
    // Rows: right (1,0,0), up (0,0,1), backward (0,-1,0): the camera looks down -Z = +Y.
    const float m[16] = { 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, x, y, z, 1 };
    SetMatrix(frame->mutable_matrix(), m);
    // The cotangent of half the vertical angle. For the defaults, 1 / tan(0.5) is about 1.83, and
    // divided by 4/3 the horizontal scale is about 1.37.
    const float ys = 1.0f / std::tan(fovY / 2), xs = ys / aspect;
    // Element 11 copies z into w, and the depth terms map zn to 0 and zf to 1. With 1 and 1000 the
    // factor is about 1.001 and the offset about -1.001, so z = 1 gives 0 and z = 1000 gives
    // 999.999 / 1000, close to 1 but for the rounding here. zf and zn must differ.
    const float p[16] = { xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0 };
    SetMatrix(c->mutable_projectionmatrix(), p);
}

// Uses the partial form on purpose: tests write messages with required fields missing, which the
// checked form would refuse or report.
inline std::string Serialize(const google::protobuf::Message& m)
{
    std::string s;
    m.SerializePartialToString(&s);
    return s;
}

} // namespace scene_test

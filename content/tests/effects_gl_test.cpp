// The shipped effects, shaders and textures on the OpenGL device, read from
// saver_player's own resources through the main storage as the show reads
// them: every map set of the effect families finds its effect, compiles and
// draws; the river effect against a golden picture; an aircraft effect on a
// bump-mapped sphere, lit and in stencil shadow; the stand-alone vertex
// shaders assemble and do what the show needs from them.
//
// To rewrite the golden picture after a deliberate change:
//   AEROLUME_UPDATE_GOLDEN=1 ctest --test-dir build -R RiverEffect
// To keep every frame (PPM) for a look: AEROLUME_PICTURE_DIR=<folder>.
#include "GLTestDevice.h"
#include "LogCapture.h"

#include <Engine/DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/Storage.h>
#include <Engine/TexMap.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr D3DCOLOR kClear = 0xFF203040;

// Map slots (the material's MapId).
enum Slot {
    kDiffuse = 0,
    kDiffuse2 = 1,
    kBump = 3,
    kEnvironment = 4,
    kAlpha = 5,
    kLight = 6,
    kDiffuseAlpha = 7,
    kEnvAlpha = 8
};

using test_support::LogCapture;

// Stream 0 of every test mesh: position, normal, two texture-coordinate sets.
struct MeshVertex {
    float x, y, z;
    float nx, ny, nz;
    float u0, v0;
    float u1, v1;
};
constexpr DWORD kMeshFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

// Stream 1: tangent x, y, z, 1; binormal x, y, z, 1.
struct TangentVertex {
    float tx, ty, tz, tw;
    float bx, by, bz, bw;
};

struct Picture {
    UINT width = 0, height = 0;
    std::vector<uint32_t> argb;
    uint32_t At(UINT x, UINT y) const { return argb[size_t(y) * width + x]; }
};

int Red(uint32_t c)
{
    return int((c >> 16) & 0xFF);
}
int Green(uint32_t c)
{
    return int((c >> 8) & 0xFF);
}
int Blue(uint32_t c)
{
    return int(c & 0xFF);
}
int Brightness(uint32_t c)
{
    return Red(c) + Green(c) + Blue(c);
}

class ContentEffectsGLTest : public gl_test::GLDeviceTest {
protected:
    void SetUp() override
    {
        CreateDevice(128, 128);
        if (HasFatalFailure())
            return;
        manager = CDeviceStateManager::GetInstance();
        // The show's storage: saver_player's resources.
        EffectManager::GetInstance(GetMainStorage());
    }

    void TearDown() override
    {
        materials.clear();
        EffectManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        for (IDirect3DBaseTexture9* t : textures)
            t->Release();
        for (IUnknown* o : objects)
            o->Release();
        ReleaseDevice();
    }

    // ---- resources and textures ----

    static Bytes StorageBytes(const char* name)
    {
        Storage::IStorage* storage = GetMainStorage();
        Storage::IStorageFile* file = storage->Open(name);
        if (!file)
            return {};
        const int size = file->GetSize();
        const auto* data = static_cast<const uint8_t*>(file->GetData(size));
        Bytes bytes = data ? Bytes(data, data + size) : Bytes {};
        storage->Close(file);
        return bytes;
    }

    IDirect3DTexture9* LoadTexture(const char* name)
    {
        const Bytes bytes = StorageBytes(name);
        EXPECT_FALSE(bytes.empty()) << name << " is not in the main storage";
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, bytes.data(), UINT(bytes.size()), &texture), D3D_OK)
            << name;
        if (texture)
            textures.push_back(texture);
        return texture;
    }

    IDirect3DCubeTexture9* LoadCube(const char* name)
    {
        const Bytes bytes = StorageBytes(name);
        EXPECT_FALSE(bytes.empty()) << name << " is not in the main storage";
        IDirect3DCubeTexture9* cube = nullptr;
        EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device, bytes.data(), UINT(bytes.size()), &cube), D3D_OK)
            << name;
        if (cube)
            textures.push_back(cube);
        return cube;
    }

    // A texture whose texels are f(u, v) with u, v at the texel centres.
    template <typename F> IDirect3DTexture9* MakeTexture(UINT size, F f)
    {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        if (!texture)
            return nullptr;
        D3DLOCKED_RECT lr {};
        if (texture->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x)
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch)[x]
                        = f((x + 0.5f) / size, (y + 0.5f) / size);
            texture->UnlockRect(0);
        }
        textures.push_back(texture);
        return texture;
    }

    IDirect3DTexture9* Plain(uint32_t argb)
    {
        return MakeTexture(4, [argb](float, float) { return argb; });
    }

    // ---- geometry ----

    // A sphere of radius 1 about the origin: u around the z axis, v from the
    // top down; tangent along u, binormal along v.
    void BuildSphere(int slices, int stacks)
    {
        std::vector<MeshVertex> vertices;
        std::vector<TangentVertex> tangents;
        std::vector<uint16_t> indices;
        const float pi = 3.14159265f;
        for (int j = 0; j <= stacks; ++j)
            for (int i = 0; i <= slices; ++i) {
                const float u = float(i) / slices, v = float(j) / stacks;
                const float phi = 2 * pi * u, theta = pi * v;
                const float x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi),
                            z = std::cos(theta);
                vertices.push_back({ x, y, z, x, y, z, u, v, u, v });
                tangents.push_back({ -std::sin(phi), std::cos(phi), 0, 1, std::cos(theta) * std::cos(phi),
                    std::cos(theta) * std::sin(phi), -std::sin(theta), 1 });
            }
        for (int j = 0; j < stacks; ++j)
            for (int i = 0; i < slices; ++i) {
                const uint16_t a = uint16_t(j * (slices + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + slices + 1),
                               d = uint16_t(c + 1);
                indices.insert(indices.end(), { a, c, b, b, c, d });
            }
        Upload(vertices, tangents, indices);
    }

    // A flat rectangle in the plane z = height, facing up.
    void BuildPlane(float x0, float x1, float y0, float y1, float height, float uvScale)
    {
        const std::vector<MeshVertex> vertices = {
            { x0, y0, height, 0, 0, 1, 0, uvScale, 0, 1 },
            { x1, y0, height, 0, 0, 1, uvScale, uvScale, 1, 1 },
            { x0, y1, height, 0, 0, 1, 0, 0, 0, 0 },
            { x1, y1, height, 0, 0, 1, uvScale, 0, 1, 0 },
        };
        const std::vector<TangentVertex> tangents(4, TangentVertex { 1, 0, 0, 1, 0, -1, 0, 1 });
        Upload(vertices, tangents, { 0, 2, 1, 1, 2, 3 });
    }

    void Upload(const std::vector<MeshVertex>& vertices, const std::vector<TangentVertex>& tangents,
        const std::vector<uint16_t>& indices)
    {
        auto fill = [this](auto& data, UINT bytes, auto create) {
            void* p = nullptr;
            auto* buffer = create(bytes);
            ASSERT_NE(buffer, nullptr);
            objects.push_back(buffer);
            ASSERT_EQ(buffer->Lock(0, 0, &p, 0), D3D_OK);
            std::memcpy(p, data.data(), bytes);
            buffer->Unlock();
        };
        vertexCount = UINT(vertices.size());
        triangleCount = UINT(indices.size() / 3);
        fill(vertices, UINT(vertices.size() * sizeof(MeshVertex)), [this](UINT bytes) {
            vertexBuffer = nullptr;
            device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kMeshFvf, D3DPOOL_MANAGED, &vertexBuffer, nullptr);
            return vertexBuffer;
        });
        fill(tangents, UINT(tangents.size() * sizeof(TangentVertex)), [this](UINT bytes) {
            tangentBuffer = nullptr;
            device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &tangentBuffer, nullptr);
            return tangentBuffer;
        });
        fill(indices, UINT(indices.size() * sizeof(uint16_t)), [this](UINT bytes) {
            indexBuffer = nullptr;
            device->CreateIndexBuffer(
                bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indexBuffer, nullptr);
            return indexBuffer;
        });
    }

    // ---- scene ----

    // The eye sits at the origin (the effects' "EyePosition" without a
    // current camera), looking along +y with z up.
    void SetCamera(const D3DXVECTOR3& lookAt, float fov)
    {
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &lookAt, &up);
        D3DXMatrixPerspectiveFovLH(&projection, fov, 1.0f, 0.5f, 2000.0f);
        manager->SetTransform(D3DTS_VIEW, &view);
        manager->SetTransform(D3DTS_PROJECTION, &projection);
    }

    void SetWorld(float x, float y, float z, float scale)
    {
        D3DXMATRIX world;
        D3DXMatrixScaling(&world, scale, scale, scale);
        world._41 = x;
        world._42 = y;
        world._43 = z;
        manager->SetTransform(D3DTS_WORLD, &world);
    }

    // One point light, as the landscape's "Omni01".
    void SetLight(float x, float y, float z)
    {
        D3DLIGHT9 light {};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = { 1, 1, 1, 1 };
        light.Specular = { 1, 1, 1, 1 };
        light.Position = { x, y, z };
        light.Range = 100000;
        light.Attenuation0 = 1;
        manager->SetLight(0, &light);
        manager->EnableLight(0, true);
        manager->SetRenderState(D3DRS_AMBIENT, 0xFF505860);
    }

    Material& NewMaterial()
    {
        materials.push_back(std::make_unique<Material>());
        Material& m = *materials.back();
        D3DMATERIAL9 colors {};
        colors.Diffuse = { 1, 1, 1, 1 };
        colors.Ambient = { 1, 1, 1, 1 };
        m.SetColors(colors);
        return m;
    }

    void Fill(Material& m, int slot, IDirect3DBaseTexture9* texture)
    {
        if (slot == kEnvironment)
            static_cast<EnvironmentMap*>(m.GetMap(slot))->SetCubeTexture(static_cast<IDirect3DCubeTexture9*>(texture));
        else
            m.GetMap(slot)->AddFrame(texture);
        if (slot == kLight)
            m.GetMap(slot)->SetTexCoordIndex(1);
        m.SetMapUsed(slot, true);
    }

    // Draws the current mesh with the material, pass by pass, as a mesh does.
    void DrawMesh(Material& m)
    {
        const int passes = m.GetPassCount();
        for (int p = 0; p < passes; ++p) {
            manager->PushStates();
            device->SetStreamSource(1, m.RequiresTangents() ? tangentBuffer : nullptr, 0, sizeof(TangentVertex));
            device->SetFVF(kMeshFvf);
            device->SetVertexShader(nullptr);
            EXPECT_EQ(m.ApplyPass(device, p), S_OK) << "pass " << p;
            DWORD devicePasses = 0;
            EXPECT_EQ(device->ValidateDevice(&devicePasses), D3D_OK) << "pass " << p << " does not validate";
            device->SetIndices(indexBuffer);
            device->SetStreamSource(0, vertexBuffer, 0, sizeof(MeshVertex));
            EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount, 0, triangleCount), D3D_OK)
                << "pass " << p << " of " << m.GetEffect().GetChosenEffectName();
            manager->PopStates();
        }
    }

    void Begin(D3DCOLOR clear = kClear)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clear, 1.0f, 0);
        device->BeginScene();
    }

    // Ends the frame and reads it back; a PPM copy goes to the temporary folder.
    Picture End(const char* name)
    {
        device->EndScene();
        Picture picture;
        picture.width = params.BackBufferWidth;
        picture.height = params.BackBufferHeight;
        picture.argb = ReadBackBuffer();
        // AEROLUME_PICTURE_DIR keeps the pictures; the temporary folder goes with the test.
        const char* tmp = std::getenv("AEROLUME_PICTURE_DIR");
        if (!tmp)
            tmp = std::getenv("TMPDIR");
        WritePpm(std::string(tmp ? tmp : "/tmp") + "/" + name + ".ppm", picture.width, picture.height, picture.argb);
        return picture;
    }

    CDeviceStateManager* manager = nullptr;
    std::vector<IDirect3DBaseTexture9*> textures;
    std::vector<IUnknown*> objects;
    std::vector<std::unique_ptr<Material>> materials;
    IDirect3DVertexBuffer9* vertexBuffer = nullptr;
    IDirect3DVertexBuffer9* tangentBuffer = nullptr;
    IDirect3DIndexBuffer9* indexBuffer = nullptr;
    UINT vertexCount = 0, triangleCount = 0;
};

// ---- every map set finds its effect, which compiles and draws ----

struct MapSetCase {
    const char* name;
    const char* pattern;
    std::vector<int> slots;
    const char* effect; // the effect file's name that must be chosen
    int passes;
    bool tangents;
};

void PrintTo(const MapSetCase& c, std::ostream* os)
{
    *os << c.name;
}

const MapSetCase kMapSets[] = {
    { "NoMaps", "Basic.*", {}, "BasicNoMaps", 1, false },
    { "Diffuse", "Basic.*", { kDiffuse }, "BasicDiffuse", 1, false },
    { "DiffuseAlphaMap", "Basic.*", { kDiffuseAlpha }, "BasicDiffuse", 1, false },
    { "DiffuseAndAlpha", "Basic.*", { kDiffuse, kAlpha }, "BasicDiffuseAlpha", 1, false },
    { "DiffuseLight", "Basic.*", { kDiffuse, kLight }, "BasicDiffuseLight", 1, false },
    { "DiffuseDetail", "Basic.*", { kDiffuse, kDiffuse2 }, "BasicDiffuseDetail", 1, false },
    { "DiffuseDetailLight", "Basic.*", { kDiffuse, kDiffuse2, kLight }, "BasicDiffuseDetailLight", 1, false },
    { "DiffuseEnvironment", "Basic.*", { kDiffuse, kEnvironment }, "BasicDiffuseEnvironment", 1, false },
    { "DiffuseEnvironmentLight", "Basic.*", { kDiffuse, kEnvironment, kLight }, "BasicDiffuseEnvironmentLight", 1,
        false },
    { "River", "RiverDiffuseBump", { kDiffuse, kBump, kEnvironment }, "RiverDiffuseBump", 1, false },
    { "ObjBump", "AircraftObjSpace.*", { kBump }, "AircraftObjSpaceBump", 2, false },
    { "ObjDiffuseBump", "AircraftObjSpace.*", { kDiffuse, kBump }, "AircraftObjSpaceDiffuseBump", 2, false },
    { "ObjDiffuseBumpLight", "AircraftObjSpace.*", { kDiffuse, kBump, kLight }, "AircraftObjSpaceDiffuseBumpLight", 2,
        false },
    { "ObjDiffuseBumpEnv", "AircraftObjSpace.*", { kDiffuse, kBump, kEnvironment }, "AircraftObjSpaceDiffuseBumpEnv", 2,
        false },
    { "ObjDiffuseBumpEnvLight", "AircraftObjSpace.*", { kDiffuse, kBump, kEnvironment, kLight },
        "AircraftObjSpaceDiffuseBumpEnvLight", 2, false },
    { "ObjDiffuseBumpEnvAlpha", "AircraftObjSpace.*", { kDiffuse, kBump, kEnvironment, kEnvAlpha },
        "AircraftObjSpaceDiffuseBumpEnvAlpha", 2, false },
    { "ObjDiffuseBumpEnvAlphaLight", "AircraftObjSpace.*", { kDiffuse, kBump, kEnvironment, kEnvAlpha, kLight },
        "AircraftObjSpaceDiffuseBumpEnvAlphaLight", 2, false },
    { "ObjDiffuseAlphaMapBump", "AircraftObjSpace.*", { kDiffuseAlpha, kBump }, "AircraftObjSpaceDiffuseBump", 2,
        false },
    { "TanBump", "AircraftTanSpace.*", { kBump }, "AircraftTanSpaceBump", 2, true },
    { "TanDiffuseBump", "AircraftTanSpace.*", { kDiffuse, kBump }, "AircraftTanSpaceDiffuseBump", 2, true },
    { "TanDiffuseBumpLight", "AircraftTanSpace.*", { kDiffuse, kBump, kLight }, "AircraftTanSpaceDiffuseBumpLight", 2,
        true },
    { "TanDiffuseBumpEnv", "AircraftTanSpace.*", { kDiffuse, kBump, kEnvironment }, "AircraftTanSpaceDiffuseBumpEnv", 2,
        true },
    { "TanDiffuseBumpEnvLight", "AircraftTanSpace.*", { kDiffuse, kBump, kEnvironment, kLight },
        "AircraftTanSpaceDiffuseBumpEnvLight", 2, true },
    { "TanDiffuseBumpEnvAlpha", "AircraftTanSpace.*", { kDiffuse, kBump, kEnvironment, kEnvAlpha },
        "AircraftTanSpaceDiffuseBumpEnvAlpha", 2, true },
    { "TanDiffuseBumpEnvAlphaLight", "AircraftTanSpace.*", { kDiffuse, kBump, kEnvironment, kEnvAlpha, kLight },
        "AircraftTanSpaceDiffuseBumpEnvAlphaLight", 2, true },
};

class ShippedEffect : public ContentEffectsGLTest, public ::testing::WithParamInterface<MapSetCase> { };

TEST_P(ShippedEffect, IsChosenCompilesAndDraws)
{
    const MapSetCase& c = GetParam();
    BuildSphere(16, 8);
    SetCamera(D3DXVECTOR3(0, 1, 0), 0.8f);
    SetWorld(0, 4, 0, 1.2f);
    SetLight(-6, -2, 6);
    IDirect3DCubeTexture9* cube = LoadCube("Environment.dds");
    IDirect3DTexture9* bump = LoadTexture("Bump.dds");
    ASSERT_TRUE(cube && bump);

    const LogCapture log;
    Material& m = NewMaterial();
    for (int slot : c.slots) {
        IDirect3DBaseTexture9* texture = slot == kEnvironment ? static_cast<IDirect3DBaseTexture9*>(cube)
            : slot == kBump                                   ? bump
                                                              : Plain(0xC0B09070);
        Fill(m, slot, texture);
    }
    m.SetEffectName(c.pattern);
    m.UpdateEffect();
    ASSERT_NE(m.GetTechnique(), nullptr) << log.Text();
    EXPECT_EQ(m.GetEffect().GetChosenEffectName(), c.effect);
    EXPECT_EQ(m.GetPassCount(), c.passes);
    EXPECT_EQ(m.RequiresTangents(), c.tangents);

    Begin();
    DrawMesh(m);
    const Picture picture = End((std::string("effect_") + c.name).c_str());
    // The sphere covers the middle of the frame; the clear colour stays in the corner.
    EXPECT_NE(picture.At(64, 64) & 0xFFFFFF, kClear & 0xFFFFFF) << "nothing drawn in the middle";
    EXPECT_EQ(picture.At(1, 1) & 0xFFFFFF, kClear & 0xFFFFFF);
    EXPECT_EQ(log.Text(), "") << "the effect logged while it was chosen, compiled or drawn";
}

INSTANTIATE_TEST_SUITE_P(Content, ShippedEffect, ::testing::ValuesIn(kMapSets),
    [](const ::testing::TestParamInfo<MapSetCase>& info) { return std::string(info.param.name); });

// Every effect file that saver_player carries is one of the table's effects,
// so each is compiled and drawn above; and no two files answer the same
// pattern and map set.
TEST_F(ContentEffectsGLTest, EveryShippedEffectFileIsCoveredAndUnambiguous)
{
    EffectManager* effects = EffectManager::GetInstance(GetMainStorage());
    effects->LoadEffectFiles();
    std::set<std::string> covered;
    for (const MapSetCase& c : kMapSets)
        covered.insert(c.effect);
    std::map<std::pair<std::string, std::multiset<std::string>>, std::string> seen;
    ASSERT_FALSE(effects->GetEffectFiles().empty());
    for (const auto& file : effects->GetEffectFiles()) {
        EXPECT_TRUE(file->IsOpen()) << file->GetFileName();
        const std::string& name = file->GetEffectName();
        EXPECT_TRUE(covered.count(name)) << name << " (" << file->GetFileName() << ") is not drawn by any case";
        const std::vector<std::string>& maps = file->GetConditionTextures();
        const std::string family = name.rfind("Basic", 0) == 0 ? "Basic"
            : name.rfind("AircraftObjSpace", 0) == 0           ? "AircraftObjSpace"
            : name.rfind("AircraftTanSpace", 0) == 0           ? "AircraftTanSpace"
                                                               : name;
        const auto key = std::make_pair(family, std::multiset<std::string>(maps.begin(), maps.end()));
        EXPECT_TRUE(seen.emplace(key, name).second) << name << " answers the same maps as " << seen[key];
        EXPECT_EQ(std::set<std::string>(maps.begin(), maps.end()).size(), maps.size()) << name << " lists a slot twice";
    }
}

// ---- the river ----

TEST_F(ContentEffectsGLTest, RiverEffectMatchesTheGoldenPicture)
{
    // 1. A water plane 30 units below the eye, reaching to the horizon.
    BuildPlane(-300, 300, 5, 900, -30, 1);
    SetCamera(D3DXVECTOR3(0, 1, -0.22f), 1.0f);
    SetWorld(0, 0, 0, 1);
    // 2. The sun as "Omni01", high in the south-west, ahead of the eye.
    SetLight(-2000, 6000, 3000);
    // 3. River02's material after the show's set-up: the river colour, "Bump.dds",
    //    "Environment.dds", pattern "RiverDiffuseBump".
    Material& m = NewMaterial();
    Fill(m, kDiffuse, MakeTexture(16, [](float u, float v) {
        const int shade = 90 + int(30 * std::sin(u * 12.0f) * std::sin(v * 9.0f));
        return 0xFF000000u | uint32_t(shade * 3 / 4) << 16 | uint32_t(shade) << 8 | uint32_t(shade * 2 / 3);
    }));
    Fill(m, kBump, LoadTexture("Bump.dds"));
    Fill(m, kEnvironment, LoadCube("Environment.dds"));
    m.SetEffectName("RiverDiffuseBump");
    m.UpdateEffect();
    Technique* t = m.GetTechnique();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetTechniqueName(), "BumpPass");
    // 4. The variables the show writes every frame, with the tuning file's
    //    values at t = 10 s and the fog of "Fog.*".
    const LogCapture log;
    const float time = 10;
    t->SetVector("BumpTexCoordDispl1", time * 0.03f, time * 0.02f, 0, 0);
    t->SetVector("BumpTexCoordDispl2", time * 0.002f, time * -0.01f, 0, 0);
    t->SetVector("BumpTexCoordDispl3", time * -0.001f, time * 0.0002f, 0, 0);
    t->SetVector("BumpTexCoordTile", 0.2f, 0.2f, 0.2f, 0.2f);
    const float fog = 0.00009f * 0.00009f;
    t->SetVector("FogDensitySquare", fog, fog, fog, fog);
    t->SetVector("fvDiffuseColor", 0, 0.08f, 0.05f, 1);
    t->SetVector("SpecularPower", 15, 15, 15, 15);
    t->SetVector("FresnelPower", 3.7f, 3.7f, 3.7f, 3.7f);
    t->SetVector("BumpStrength", 0.11f, 0.11f, 0.11f, 0.11f);
    t->SetVector("fvSpecularColor", 0.79f, 0.65f, 0.5f, 1);
    t->SetVector("fvFogColor", 0.726436f, 0.633008f, 0.525043f, 1);
    t->SetVector("LightPosition", -2000, 6000, 3000, 1);
    EXPECT_EQ(log.Text(), "") << "a variable the show writes is missing";

    Begin(0xFF000000);
    DrawMesh(m);
    const Picture picture = End("river_effect");
    ASSERT_EQ(picture.width, 128u);

    // Down-sampled 4 x 4 to 32 x 32: the golden picture keeps the look, not
    // the texel noise of the ripples.
    constexpr UINT kSmall = 32;
    std::vector<uint32_t> small(kSmall * kSmall);
    for (UINT y = 0; y < kSmall; ++y)
        for (UINT x = 0; x < kSmall; ++x) {
            int r = 0, g = 0, b = 0;
            for (UINT j = 0; j < 4; ++j)
                for (UINT i = 0; i < 4; ++i) {
                    const uint32_t c = picture.At(x * 4 + i, y * 4 + j);
                    r += Red(c);
                    g += Green(c);
                    b += Blue(c);
                }
            small[y * kSmall + x] = uint32_t(r / 16) << 16 | uint32_t(g / 16) << 8 | uint32_t(b / 16);
        }
    // The water reflects more sky toward the horizon (Fresnel) than under the eye.
    const int near = Brightness(small[31 * kSmall + 16]), far = Brightness(small[14 * kSmall + 16]);
    EXPECT_GT(far, near + 30) << "near " << near << ", far " << far;
    EXPECT_EQ(small[1 * kSmall + 16], 0u) << "the sky above the horizon is not drawn";

    const std::string golden = std::string(CONTENT_TEST_DIR) + "/golden/river_effect.ppm";
    if (std::getenv("AEROLUME_UPDATE_GOLDEN")) {
        WritePpm(golden, kSmall, kSmall, small);
        GTEST_SKIP() << "golden picture written";
    }
    testsupport::PpmPicture expected;
    std::string error;
    ASSERT_TRUE(testsupport::ReadPpm(golden, &expected, &error)) << error;
    ASSERT_EQ(expected.width, kSmall);
    ASSERT_EQ(expected.height, kSmall);
    int differing = 0;
    for (size_t i = 0; i < small.size(); ++i)
        if (ChannelDifference(small[i], expected.pixels[i]) > 10)
            ++differing;
    EXPECT_LE(differing, 10) << "pixels off the golden picture (see river_effect.ppm in the temporary folder)";
}

// ---- an aircraft effect on a bump-mapped shape ----

// Panels: a flat surface with grooves every eighth of u and of v.
uint32_t PanelNormal(float u, float v)
{
    const float gu = std::fmod(u * 8, 1.0f), gv = std::fmod(v * 8, 1.0f);
    float nx = 0, ny = 0;
    if (gu < 0.08f)
        nx = gu < 0.04f ? -0.7f : 0.7f;
    if (gv < 0.08f)
        ny = gv < 0.04f ? -0.7f : 0.7f;
    const float nz = std::sqrt(std::max(0.0f, 1 - nx * nx - ny * ny));
    auto byte = [](float c) { return uint32_t(std::lround((c * 0.5f + 0.5f) * 255)); };
    return 0xFF000000u | byte(nx) << 16 | byte(ny) << 8 | byte(nz);
}

class AircraftEffectGLTest : public ContentEffectsGLTest {
protected:
    // A "Metadv_" material: the family's tuning values as the show binds them.
    Material& Metal(const char* pattern, IDirect3DTexture9* normals)
    {
        Material& m = NewMaterial();
        Fill(m, kDiffuse, MakeTexture(64, [](float u, float v) {
            const bool roundel = std::hypot(u - 0.25f, (v - 0.5f) * 2) < 0.08f;
            return roundel ? 0xFFB02A20u : 0xFF6E7448u;
        }));
        Fill(m, kBump, normals);
        m.SetEffectName(pattern);
        m.UpdateEffect();
        Technique* t = m.GetTechnique();
        EXPECT_NE(t, nullptr);
        if (t) {
            t->SetVector("DiffuseColor", 1, 1, 1, 1);
            t->SetVector("SpecularColor", 1, 0.87f, 0.65f, 1);
            t->SetVector("SpecularPower", 15, 15, 15, 15);
            t->SetVector("FresnelPower", 0, 0, 0, 0);
        }
        return m;
    }

    // Marks the left half of the frame as in shadow (stencil 1), as the
    // stencil shadow pass does for pixels inside a volume.
    void ShadowLeftHalf()
    {
        struct V {
            float x, y, z, rhw;
        };
        const V quad[4] = { { -0.5f, -0.5f, 0.5f, 1 }, { 63.5f, -0.5f, 0.5f, 1 }, { -0.5f, 127.5f, 0.5f, 1 },
            { 63.5f, 127.5f, 0.5f, 1 } };
        manager->PushStates();
        manager->SetRenderState(D3DRS_ZENABLE, FALSE);
        manager->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        manager->SetRenderState(D3DRS_STENCILENABLE, TRUE);
        manager->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
        manager->SetRenderState(D3DRS_STENCILREF, 1);
        manager->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
        manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetFVF(D3DFVF_XYZRHW);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        manager->PopStates();
    }
};

TEST_F(AircraftEffectGLTest, BumpMappedSphereIsLitAndShadowed)
{
    // 1. A sphere with panel grooves, lit from the upper left (looking along
    //    +y with z up, world +x is on the left of the frame).
    BuildSphere(48, 24);
    SetCamera(D3DXVECTOR3(0, 1, 0), 0.8f);
    SetWorld(0, 4, 0, 1.3f);
    SetLight(8, -2, 6);
    Material& m = Metal("AircraftTanSpace.*", MakeTexture(128, PanelNormal));
    ASSERT_EQ(m.GetEffect().GetChosenEffectName(), "AircraftTanSpaceDiffuseBump");

    // 2. Lit everywhere (stencil 0).
    Begin();
    DrawMesh(m);
    const Picture lit = End("aircraft_effect_lit");
    // 3. The left half in shadow.
    Begin();
    ShadowLeftHalf();
    DrawMesh(m);
    const Picture shadowed = End("aircraft_effect_shadowed");

    // The side toward the light is brighter than the side away from it.
    const int towardLight = Brightness(lit.At(44, 50)), awayFromLight = Brightness(lit.At(84, 84));
    EXPECT_GT(towardLight, awayFromLight + 60) << towardLight << " vs " << awayFromLight;
    // A highlight: the brightest texel is far above the mid-tones.
    int brightest = 0;
    for (uint32_t c : lit.argb)
        brightest = std::max(brightest, Brightness(c));
    EXPECT_GT(brightest, 500);
    // The grooves show: along a row across the lit side the shading changes
    // in steps, not only smoothly.
    int steps = 0;
    for (UINT x = 40; x < 88; ++x)
        if (std::abs(Brightness(lit.At(x + 1, 56)) - Brightness(lit.At(x, 56))) > 40)
            ++steps;
    EXPECT_GE(steps, 2) << "no groove of the normal map shows";
    // In shadow only the ambient light remains; the right half is unchanged.
    EXPECT_LT(Brightness(shadowed.At(44, 50)), towardLight / 2);
    EXPECT_GT(Brightness(shadowed.At(44, 50)), 0) << "shadowed parts are ambient-lit, not black";
    EXPECT_EQ(shadowed.At(84, 84), lit.At(84, 84));
}

// The show's fog (vertex fog, exponential) reaches the airplanes through the
// effects' fog output: thin fog leaves them as they are, dense fog hides them.
TEST_F(AircraftEffectGLTest, FogFollowsTheDistanceFromTheEye)
{
    BuildSphere(24, 12);
    SetCamera(D3DXVECTOR3(0, 1, 0), 0.8f);
    SetWorld(0, 4, 0, 1.3f);
    SetLight(8, -2, 6);
    Material& m = Metal("AircraftTanSpace.*", Plain(0xFF8080FF));
    Begin();
    DrawMesh(m);
    const Picture clear = End("aircraft_effect_no_fog");
    manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    manager->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
    manager->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF00FF);
    const float thin = 0.0005f, dense = 3.0f;
    DWORD bits;
    std::memcpy(&bits, &thin, 4);
    manager->SetRenderState(D3DRS_FOGDENSITY, bits);
    Begin();
    DrawMesh(m);
    const Picture thinFog = End("aircraft_effect_thin_fog");
    std::memcpy(&bits, &dense, 4);
    manager->SetRenderState(D3DRS_FOGDENSITY, bits);
    Begin();
    DrawMesh(m);
    const Picture denseFog = End("aircraft_effect_dense_fog");
    for (const auto& [x, y] : { std::pair { 44u, 50u }, std::pair { 64u, 64u }, std::pair { 84u, 84u } }) {
        EXPECT_NEAR(Brightness(thinFog.At(x, y)), Brightness(clear.At(x, y)), 12) << x << ", " << y;
        EXPECT_NEAR(Red(denseFog.At(x, y)), 255, 4) << x << ", " << y;
        EXPECT_NEAR(Green(denseFog.At(x, y)), 0, 4) << x << ", " << y;
    }
}

// A sphere whose object-space normal map holds its own normals is shaded
// like the same sphere with a flat tangent-space map: both spaces carry
// normals into world space the same way.
TEST_F(AircraftEffectGLTest, ObjectAndTangentSpaceAgreeOnASmoothSphere)
{
    BuildSphere(48, 24);
    SetCamera(D3DXVECTOR3(0, 1, 0), 0.8f);
    SetWorld(0, 4, 0, 1.3f);
    SetLight(8, -2, 6);
    const float pi = 3.14159265f;
    IDirect3DTexture9* objectNormals = MakeTexture(256, [pi](float u, float v) {
        const float phi = 2 * pi * u, theta = pi * v;
        auto byte = [](float c) { return uint32_t(std::lround((c * 0.5f + 0.5f) * 255)); };
        return 0xFF000000u | byte(std::sin(theta) * std::cos(phi)) << 16 | byte(std::sin(theta) * std::sin(phi)) << 8
            | byte(std::cos(theta));
    });
    Material& object = Metal("AircraftObjSpace.*", objectNormals);
    Material& tangent = Metal("AircraftTanSpace.*", Plain(0xFF8080FF));
    ASSERT_EQ(object.GetEffect().GetChosenEffectName(), "AircraftObjSpaceDiffuseBump");
    Begin();
    DrawMesh(object);
    const Picture a = End("aircraft_effect_object_space");
    Begin();
    DrawMesh(tangent);
    const Picture b = End("aircraft_effect_tangent_space");
    int differing = 0, covered = 0;
    for (size_t i = 0; i < a.argb.size(); ++i) {
        if ((b.argb[i] & 0xFFFFFF) != (kClear & 0xFFFFFF))
            ++covered;
        if (std::abs(Brightness(a.argb[i]) - Brightness(b.argb[i])) > 36)
            ++differing;
    }
    EXPECT_GT(covered, 3000);
    EXPECT_LT(differing, covered / 50) << differing << " of " << covered << " pixels differ";
}

// ---- the stand-alone vertex shaders ----

// The cloud renderer's particle vertex: the centre, the colour, the corner's
// offset from the centre and the texture coordinate.
struct ParticleVertex {
    float x, y, z;
    D3DCOLOR colour;
    float ox, oy, u, v;
};
const D3DVERTEXELEMENT9 kParticleElements[] = {
    { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
    { 0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0 },
    { 0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0 },
    { 0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1 },
    D3DDECL_END(),
};

class VertexShaderFile : public ContentEffectsGLTest {
protected:
    IDirect3DVertexShader9* Create(const char* name)
    {
        const Bytes text = StorageBytes(name);
        EXPECT_FALSE(text.empty()) << name << " is not in the main storage";
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = D3DXAssembleShader(
            reinterpret_cast<const char*>(text.data()), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
        EXPECT_EQ(hr, D3D_OK) << name << ": "
                              << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "no message");
        if (errors)
            errors->Release();
        if (!code)
            return nullptr;
        const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        EXPECT_EQ(tokens[0], D3DVS_VERSION(1, 1)) << name << " is not vs_1_1";
        IDirect3DVertexShader9* shader = nullptr;
        EXPECT_EQ(device->CreateVertexShader(tokens, &shader), D3D_OK) << name;
        code->Release();
        if (shader)
            objects.push_back(shader);
        return shader;
    }

    IDirect3DVertexDeclaration9* Declaration(const D3DVERTEXELEMENT9* elements)
    {
        IDirect3DVertexDeclaration9* declaration = nullptr;
        EXPECT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        if (declaration)
            objects.push_back(declaration);
        return declaration;
    }

    // Fixed-function pixel stage: texture x vertex colour, or without a
    // texture white from the texture factor, as the stencil pass draws.
    void PlainPixels(IDirect3DBaseTexture9* texture)
    {
        manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        device->SetPixelShader(nullptr);
        manager->SetRenderState(D3DRS_ZENABLE, FALSE);
        manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        manager->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetTexture(0, texture);
        manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        manager->SetTextureStageState(0, D3DTSS_COLORARG1, texture ? D3DTA_TEXTURE : D3DTA_TFACTOR);
        manager->SetTextureStageState(0, D3DTSS_COLORARG2, texture ? D3DTA_DIFFUSE : D3DTA_TFACTOR);
        manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        manager->SetTextureStageState(0, D3DTSS_ALPHAARG1, texture ? D3DTA_TEXTURE : D3DTA_TFACTOR);
        manager->SetTextureStageState(0, D3DTSS_ALPHAARG2, texture ? D3DTA_DIFFUSE : D3DTA_TFACTOR);
        manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    }

    // The 4 x 4 matrix as the transposed rows the shaders read from c<first>.
    void Constants(UINT first, const D3DXMATRIX& m)
    {
        D3DXMATRIX t;
        D3DXMatrixTranspose(&t, &m);
        device->SetVertexShaderConstantF(first, &t._11, 4);
    }

    // A particle's four corners at angle 0, as the renderer writes them: a
    // square standing on a corner, its tips size away from the centre.
    static void ParticleQuad(
        ParticleVertex (&quad)[4], const D3DXVECTOR3& centre, float size, D3DCOLOR colour = 0xFFFFFFFF)
    {
        const float corners[4][4] = { { size, 0, 0, 0 }, { 0, size, 1, 0 }, { -size, 0, 1, 1 }, { 0, -size, 0, 1 } };
        for (int k = 0; k < 4; ++k)
            quad[k]
                = { centre.x, centre.y, centre.z, colour, corners[k][0], corners[k][1], corners[k][2], corners[k][3] };
    }

    // One particle quad through the particle shader, blended over black as
    // the cloud renderer blends, with the constants the renderer sets.
    // Unblended, every pixel the quad covers takes its colour whatever its
    // alpha: what shows is what the particle costs.
    Picture DrawParticle(IDirect3DVertexShader9* shader, IDirect3DBaseTexture9* texture, const D3DXMATRIX& view,
        const D3DXMATRIX& projection, const ParticleVertex (&quad)[4], const char* name, bool blended = true)
    {
        IDirect3DVertexDeclaration9* declaration = Declaration(kParticleElements);
        Begin(0xFF000000);
        manager->PushStates();
        PlainPixels(texture);
        manager->SetRenderState(D3DRS_ALPHABLENDENABLE, blended ? TRUE : FALSE);
        manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        Constants(0, view);
        Constants(4, projection);
        const float c8[4] = { 1, 0, 0, 0 };
        device->SetVertexShaderConstantF(8, c8, 1);
        device->SetVertexShader(shader);
        device->SetVertexDeclaration(declaration);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(ParticleVertex)), D3D_OK);
        manager->PopStates();
        device->SetVertexShader(nullptr);
        return End(name);
    }
};

// The cloud renderer's particle: corner offsets are added in view space, so
// a particle straight ahead covers a square around the frame's centre whose
// half diagonal is its size, whatever the view. Nearer than 8 of its sizes
// the square is trimmed to 0.78 of that about its middle, texture
// coordinates alike: the particle texture (and each mip level the square
// draws from) is clear in the border left out, so the puff comes out the
// same. Its soft edge fades into the background.
TEST_F(VertexShaderFile, ParticleSquaresFaceTheCamera)
{
    IDirect3DVertexShader9* shader = Create("particle.vsh");
    IDirect3DTexture9* puff = LoadTexture("Particle.tga");
    ASSERT_TRUE(shader && puff);
    // An eye that looks along +y from (3, -10, 2) at a particle 10 units
    // ahead. A lens of magnification m shows one unit at distance 10 as
    // 6.4 m pixels.
    const D3DXVECTOR3 centre(3, 0, 2);
    D3DXMATRIX view;
    const D3DXVECTOR3 eye(3, -10, 2), at(3, 0, 2), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    auto draw
        = [&](IDirect3DBaseTexture9* texture, float size, float magnification, D3DCOLOR colour, const char* name) {
              D3DXMATRIX projection;
              D3DXMatrixPerspectiveFovLH(&projection, 2.0f * std::atan(1.0f / magnification), 1.0f, 1.0f, 100.0f);
              ParticleVertex quad[4];
              ParticleQuad(quad, centre, size, colour);
              return DrawParticle(shader, texture, view, projection, quad, name);
          };

    // 1. Both particles span the same pixels (tips 16 pixels out); the near
    //    one (2 sizes away) is trimmed, the far one (10 sizes) not.
    struct Shape {
        const char* name;
        float size, magnification;
        float tip; // pixels from the centre to a tip of the drawn square
    };
    const Shape shapes[] = {
        { "far", 1.0f, 2.5f, 16.0f },
        { "near", 5.0f, 0.5f, 16.0f * 0.78125f },
    };
    for (const Shape& c : shapes) {
        SCOPED_TRACE(c.name);
        // An opaque texture: the square stands on a corner, in the vertex
        // colour.
        const Picture square = draw(Plain(0xFFFFFFFF), c.size, c.magnification, 0xFF40C080, "particle_vsh_square");
        auto inside = [&](float dx, float dy) {
            return Brightness(square.At(UINT(64 + std::lround(dx)), UINT(64 + std::lround(dy)))) > 0;
        };
        EXPECT_TRUE(inside(c.tip - 2, 0));
        EXPECT_TRUE(inside(0, -(c.tip - 2)));
        EXPECT_TRUE(inside(c.tip * 0.4f, c.tip * 0.4f));
        EXPECT_FALSE(inside(c.tip + 2, 0)) << "drawn beyond the right tip";
        EXPECT_FALSE(inside(0, c.tip + 2)) << "drawn beyond the lower tip";
        EXPECT_FALSE(inside(c.tip * 0.6f, c.tip * 0.6f)) << "the square is not turned by the particle's angle";
        EXPECT_NEAR(Red(square.At(64, 64)), 0x40, 3);
        EXPECT_NEAR(Green(square.At(64, 64)), 0xC0, 3);
        EXPECT_NEAR(Blue(square.At(64, 64)), 0x80, 3);

        // The cloud puff: white in the middle, fading before the tips.
        const Picture cloud = draw(puff, c.size, c.magnification, 0xFFFFFFFF, "particle_vsh_puff");
        EXPECT_GT(Brightness(cloud.At(64, 64)), 300) << "the puff's middle is nearly white";
        EXPECT_LT(Brightness(cloud.At(64 + 14, 64)), Brightness(cloud.At(64 + 4, 64)));
        EXPECT_EQ(Brightness(cloud.At(64 + 15, 64)), 0) << "the texture's clear border shows";
    }

    // 2. A trimmed puff against the untrimmed one on the same pixels, just
    //    inside each trim's depth and at the fewest pixels that depth gives
    //    on a 128-pixel frame with a 90-degree lens, where the smallest mip
    //    levels are drawn from; and larger.
    struct Pair {
        float size; // of the trimmed particle, at magnification 1
        float pixelsScale; // both drawn larger by this
    };
    const Pair pairs[] = {
        { 1.3f, 1.0f }, // 7.7 sizes away
        { 1.3f, 4.0f },
        { 4.1f, 1.0f }, // 2.44 sizes away
        { 4.1f, 2.5f },
    };
    for (const Pair& c : pairs) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", x" << c.pixelsScale);
        const Picture trimmed = draw(puff, c.size, c.pixelsScale, 0xFFFFFFFF, "particle_vsh_trimmed");
        // 20 sizes away: untrimmed.
        const Picture whole = draw(puff, 0.5f, c.pixelsScale * c.size / 0.5f, 0xFFFFFFFF, "particle_vsh_whole");
        ASSERT_EQ(trimmed.argb.size(), whole.argb.size());
        // The two squares' triangles meet along different seams and their
        // level of detail is rounded apart: single pixels differ by a few
        // levels. What the trim must not do is leave out a shown pixel.
        int shown = 0, lost = 0;
        double difference = 0;
        for (size_t i = 0; i < whole.argb.size(); ++i) {
            const int w = Brightness(whole.argb[i]), t = Brightness(trimmed.argb[i]);
            shown += w > 0;
            lost += w > 6 && t == 0;
            difference += std::abs(w - t);
        }
        EXPECT_GT(shown, 40);
        EXPECT_EQ(lost, 0) << "the trim cut into the puff";
        EXPECT_LT(difference / double(shown), 1.5) << "the trimmed puff is another picture";
    }
}

// A particle near the eye fades with its depth counted in its own size: all
// there from two sizes on, gone at one size and nearer. Once its alpha is
// 1/255 or less (which the renderer's alpha test would discard anyway), or it
// is behind the eye, it covers no pixel at all: drawn unblended, a particle
// that covered pixels would paint them whatever its alpha.
TEST_F(VertexShaderFile, ParticlesNearTheEyeFadeOutAndCoverNoPixel)
{
    IDirect3DVertexShader9* shader = Create("particle.vsh");
    ASSERT_NE(shader, nullptr);
    struct Case {
        float depthInSizes;
        D3DCOLOR colour;
        double shown; // the fraction of full white the blended particle leaves
        bool covers;
    };
    const Case cases[] = {
        { 4.0f, 0xFFFFFFFF, 1.0, true }, { 2.0f, 0xFFFFFFFF, 1.0, true }, { 1.75f, 0xFFFFFFFF, 0.75, true },
        { 1.5f, 0xFFFFFFFF, 0.5, true }, { 1.25f, 0xFFFFFFFF, 0.25, true },
        { 1.5f, 0x80FFFFFF, 0.25, true }, // its own alpha of a half besides
        { 1.006f, 0xFFFFFFFF, 0.0, true }, // alpha about 1.5/255: kept
        { 1.002f, 0xFFFFFFFF, 0.0, false }, // alpha about 0.5/255
        { 1.0f, 0xFFFFFFFF, 0.0, false }, { 0.5f, 0xFFFFFFFF, 0.0, false }, // the square would fill the frame
        { 4.0f, 0x02FFFFFF, 0.0, true }, // alpha 2/255: some texel may pass
        { 4.0f, 0x01FFFFFF, 0.0, false }, // alpha 1/255: none can
        { 4.0f, 0x00FFFFFF, 0.0, false }, { -2.0f, 0xFFFFFFFF, 0.0, false }, // behind the eye
    };
    // The eye at the origin looks along +y; a size of 4 units.
    const float size = 4.0f;
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 1.0f, 1000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depthInSizes << " sizes, colour " << std::hex << c.colour);
        ParticleVertex quad[4];
        ParticleQuad(quad, D3DXVECTOR3(0, c.depthInSizes * size, 0), size, c.colour);
        const Picture blended = DrawParticle(shader, Plain(0xFFFFFFFF), view, projection, quad, "particle_vsh_near");
        EXPECT_NEAR(Red(blended.At(64, 64)), 255.0 * c.shown, 3.0);
        const Picture painted
            = DrawParticle(shader, Plain(0xFFFFFFFF), view, projection, quad, "particle_vsh_near_cover", false);
        int covered = 0;
        for (uint32_t p : painted.argb)
            covered += Brightness(p) > 0;
        if (c.covers)
            EXPECT_GT(covered, 0) << "a visible particle was not drawn";
        else
            EXPECT_EQ(covered, 0) << "an invisible particle still covers pixels";
    }
}

// The particles take the scene's exponential haze in their alpha: a white
// opaque square over black comes out at exp(-0.00009 * depth) of full
// brightness, near and far alike, whatever its colour's own alpha.
TEST_F(VertexShaderFile, ParticlesFadeWithDepthAsTheSceneFog)
{
    IDirect3DVertexShader9* shader = Create("particle.vsh");
    ASSERT_NE(shader, nullptr);
    struct Case {
        float depth;
        D3DCOLOR colour;
    };
    // 7700 units fade to about half; the last case keeps the particle's
    // own alpha of a half besides.
    const Case cases[] = {
        { 10.0f, 0xFFFFFFFF },
        { 2000.0f, 0xFFFFFFFF },
        { 7700.0f, 0xFFFFFFFF },
        { 20000.0f, 0xFFFFFFFF },
        { 2000.0f, 0x80FFFFFF },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // The square spans a quarter of the frame at any depth.
        ParticleVertex quad[4];
        ParticleQuad(quad, D3DXVECTOR3(0, c.depth, 0), c.depth * 0.25f, c.colour);
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, 0), at(0, 1, 0), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 1.0f, 50000.0f);
        const Picture picture = DrawParticle(shader, Plain(0xFFFFFFFF), view, projection, quad, "particle_vsh_depth");
        const double expected = 255.0 * ((c.colour >> 24) / 255.0) * std::exp(-0.00009 * c.depth);
        EXPECT_NEAR(Red(picture.At(64, 64)), expected, 3.0);
        EXPECT_NEAR(Blue(picture.At(64, 64)), expected, 3.0);
    }
}

// The shadow-volume shader extrudes the vertices whose normal points along
// the light's travel by the extrusion length, and leaves the others where
// they are (but for the small shift).
TEST_F(VertexShaderFile, ShadowVolumeExtrudesVerticesFacingAwayFromTheLight)
{
    IDirect3DVertexShader9* shader = Create("ShadowVolume.vsh");
    ASSERT_NE(shader, nullptr);
    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0 },
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* declaration = Declaration(elements);
    struct VolumeVertex {
        float x, y, z, nx, ny, nz;
    };
    // Light travels along +x. A quad in the plane y = 0 (seen from -y):
    // its right edge's normals point along +x (away from the light) and are
    // pushed 4 units further right; the left edge's point against the light.
    // Normals are scaled by 3 to show that they are normalised.
    const VolumeVertex quad[4] = {
        { -2, 0, -1, -3, 0, 0 },
        { -2, 0, 1, -3, 0, 0 },
        { 0, 0, -1, 3, 0, 0 },
        { 0, 0, 1, 3, 0, 0 },
    };
    D3DXMATRIX world, view, projection, viewProjection;
    D3DXMatrixTranslation(&world, -1, 0, 0); // the quad spans x = -3 .. -1 before extrusion
    const D3DXVECTOR3 eye(0, -10, 0), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 3.14159265f / 2, 1.0f, 1.0f, 100.0f);
    viewProjection = view * projection;

    Begin(0xFF000000);
    manager->PushStates();
    PlainPixels(nullptr);
    Constants(0, viewProjection);
    Constants(4, world);
    const float light[4] = { 1, 0, 0, 0 }, length[4] = { 4, 4, 4, 4 }, c10[4] = { 0, 1, 0, 0 },
                shift[4] = { 0.1f, 0.1f, 0.1f, 0.1f };
    device->SetVertexShaderConstantF(8, light, 1);
    device->SetVertexShaderConstantF(9, length, 1);
    device->SetVertexShaderConstantF(10, c10, 1);
    device->SetVertexShaderConstantF(11, shift, 1);
    device->SetVertexShader(shader);
    device->SetVertexDeclaration(declaration);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VolumeVertex)), D3D_OK);
    manager->PopStates();
    device->SetVertexShader(nullptr);
    const Picture picture = End("shadow_volume_vsh");

    // One unit is 6.4 pixels at distance 10; world +x runs to the left of the
    // frame. After extrusion the quad spans x = -2.9 .. 3.1 in world space.
    auto drawn = [&](float worldX) { return Brightness(picture.At(UINT(64 - worldX * 6.4f), 64)) > 0; };
    EXPECT_FALSE(drawn(-3.4f)) << "the left edge moved against the light";
    EXPECT_TRUE(drawn(-2.6f));
    EXPECT_TRUE(drawn(2.6f)) << "the right edge was not extruded";
    EXPECT_FALSE(drawn(3.6f)) << "extruded further than the length";
}

} // namespace

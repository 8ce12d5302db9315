// The per-frame parameters a material hands to its technique: matrices, eye
// position, lights, fog, ambient light, time, clip plane and the
// normalisation cube map, and the light variables of advanced lighting.
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Light.h>
#include <Engine/Log.h>
#include <Engine/Material.h>

#include <d3dx9math.h>
#include <dxerr.h>

#include <cfloat>
#include <cstring>
#include <map>

namespace {

// Held here for the two accessors only. The DepthBias parameter further down is read from the
// D3DRS_DEPTHBIAS render state, so changing this value does not change what that parameter sends.
float g_MultipassDepthBias = 0.001f;
// One cube map shared by the materials that ask for it. It stays null until
// UpdateNormalizationCubeMap creates it, and this pointer keeps the reference.
IDirect3DCubeTexture9* g_NormalizationCubeMap = nullptr;
// Once set, it stays set, so a failed creation is tried and logged once and not again at each
// parameter update.
bool g_NormalizationCubeMapFailed = false;

// Edge length in texels. Creation, the fill loops and the memory count use it, so the three stay
// in step when it changes.
constexpr int kCubeSize = 256;

// Maps the variable names an effect may declare to the cases of UpdateParameter. A new parameter
// needs a row here and a case there. The map is built on the first call, and BindParameters walks
// it in name order.
const std::map<std::string, EffectParameter>& ParameterIds()
{
    static const std::map<std::string, EffectParameter> ids = {
        { "WorldViewProjectionMatrix", EffectParameter::WorldViewProjectionMatrix },
        { "ViewProjectionMatrix", EffectParameter::ViewProjectionMatrix },
        { "WorldViewMatrix", EffectParameter::WorldViewMatrix },
        { "WorldMatrix", EffectParameter::WorldMatrix },
        { "InverseWorldMatrix", EffectParameter::InverseWorldMatrix },
        { "InverseTransposeWorldMatrix", EffectParameter::InverseTransposeWorldMatrix },
        { "InverseTransposeWorldViewMatrix", EffectParameter::InverseTransposeWorldViewMatrix },
        { "InverseTransposeViewMatrix", EffectParameter::InverseTransposeViewMatrix },
        { "ProjectionMatrix", EffectParameter::ProjectionMatrix },
        { "ViewMatrix", EffectParameter::ViewMatrix },
        { "EyePosition", EffectParameter::EyePosition },
        { "TextureFactor", EffectParameter::TextureFactor },
        { "NormalizationCubeMap", EffectParameter::NormalizationCubeMap },
        { "MaterialDiffuse", EffectParameter::MaterialDiffuse },
        { "EnvironmentType", EffectParameter::EnvironmentType },
        { "SpecularType", EffectParameter::SpecularType },
        { "FogColor", EffectParameter::FogColor },
        { "FogDensity", EffectParameter::FogDensity },
        { "FogLinearParameters", EffectParameter::FogLinearParameters },
        { "Ambient", EffectParameter::Ambient },
        { "AmbientColor", EffectParameter::AmbientColor },
        { "Time", EffectParameter::Time },
        { "DepthBias", EffectParameter::DepthBias },
        { "ClipPlane", EffectParameter::ClipPlane },
        { "LightPosition", EffectParameter::LightPosition },
        { "LightRangeValues", EffectParameter::LightRangeValues },
        { "LightMaterialAmbient", EffectParameter::LightMaterialAmbient },
        { "LightMaterialDiffuse", EffectParameter::LightMaterialDiffuse },
        { "LightMaterialSpecular", EffectParameter::LightMaterialSpecular },
        { "LightRange", EffectParameter::LightRange },
        { "LightDirection", EffectParameter::LightDirection },
        { "ShaderLightParameters", EffectParameter::ShaderLightParameters },
    };
    return ids;
}

// The position in this list is the index into lightVariables, and SetLightParameters addresses the
// variables by that number: 1 is the diffuse product, 2 the ambient one. Reordering the names
// without changing those calls would send colours to the wrong variables.
const char* const kLightVariableNames[8] = { "LightPosition", "LightMaterialDiffuse", "LightMaterialAmbient",
    "LightMaterialSpecular", "LightRangeValues", "LightAttenuations", "LightRange", "ShaderLightParameters" };

// Direct3D 9 stores float render states as the raw bits of the float in a DWORD. Copying the bytes
// keeps the pattern, where a numeric cast would convert it: 0x3F800000 becomes 1.0, not
// 1065353216.0.
float AsFloat(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Unpacks 0xAARRGGBB into x = red, y = green, z = blue, w = alpha, each from 0 to 1. 0xFF804000
// gives about (0.502, 0.251, 0, 1).
D3DXVECTOR4 ColorOf(DWORD argb)
{
    return D3DXVECTOR4(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
        float(argb & 0xFF) / 255.0f, float((argb >> 24) & 0xFF) / 255.0f);
}

// D3DX matrices are built for row vectors, with the translation in the fourth row. Transposing
// moves it to the fourth column, so a shader can dot each row with a position.
D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    return t;
}

// Expects an invertible matrix, for example a world matrix without a zero scale. The determinant
// is not needed, hence the null argument.
D3DXMATRIX Inverse(const D3DXMATRIX& m)
{
    D3DXMATRIX i;
    D3DXMatrixInverse(&i, nullptr, &m);
    return i;
}

// Packs the constant, linear and quadratic attenuation into xyz and 0.04 divided by the linear
// term into w. A linear term of 0.02 gives w = 2.
D3DXVECTOR4 RangeValues(const D3DLIGHT9& l)
{
    return D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2, float(0.04 / double(l.Attenuation1)));
}

// Precomputes reciprocals from the range r and the smoothing distance s. With r = 100 and s = 25
// the result is (-0.01, -0.04, 5, 0.2), where w is the reciprocal of z.
D3DXVECTOR4 ShaderLight(const Light& light)
{
    const float r = light.GetRange();
    const float s = light.GetShaderAttenuationSmooth();
    return D3DXVECTOR4(-1.0f / r, -1.0f / s, r / s + 1.0f, 1.0f / (r / s + 1.0f));
}

// The first enabled device light slot, or -1.
int FirstEnabledSlot(CDeviceStateManager* m)
{
    // Eight slots are searched, the same limit UpdateParameter puts on the list of active lights.
    for (DWORD i = 0; i < 8; ++i)
        if (m->IsLightEnabled(i))
            return int(i);
    return -1;
}

// Writes into each texel the unit vector that points from the cube's centre to it, packed as a
// colour. Stops at the first face that cannot be locked and returns false, with the earlier faces
// already written.
bool FillNormalizationCubeMap(IDirect3DCubeTexture9* cube)
{
    // The loop index is cast straight to D3DCUBEMAP_FACES, whose order is +X, -X, +Y, -Y, +Z, -Z.
    // The switch below relies on that order.
    for (int face = 0; face < 6; ++face) {
        IDirect3DSurface9* surface = nullptr;
        // Adds a reference to the surface, which has to be released on the failing path as well as
        // after filling.
        HRESULT hr = cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface);
        D3DLOCKED_RECT locked {};
        if (SUCCEEDED(hr))
            hr = surface->LockRect(&locked, nullptr, 0);
        // Covers both steps. If fetching the surface failed there is nothing to release, hence the
        // null test.
        if (FAILED(hr)) {
            LogMessage(&g_Log, "Failed to lock normalization cube map face: %s\n", DXGetErrorStringA(hr));
            if (surface)
                surface->Release();
            return false;
        }
        for (int y = 0; y < kCubeSize; ++y) {
            // Pitch counts bytes and may exceed 256 * 4, so the row address is computed in bytes
            // before the cast to DWORD.
            auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
            // Maps the texel index to the range from -1 up to just below 1: 0 gives -1, 128 gives
            // 0 and 255 gives about 0.992.
            const float v = float(y) / float(kCubeSize) * 2.0f - 1.0f;
            for (int x = 0; x < kCubeSize; ++x) {
                const float u = float(x) / float(kCubeSize) * 2.0f - 1.0f;
                D3DXVECTOR3 d;
                // Turns (u, v) into a direction by the Direct3D cube face layout. v grows
                // downwards in the texture, so the side faces use -v for y. Texel (128, 128) of
                // face 0 gives (1, 0, 0).
                switch (face) {
                case 0:
                    d = D3DXVECTOR3(1, -v, -u);
                    break;
                case 1:
                    d = D3DXVECTOR3(-1, -v, u);
                    break;
                case 2:
                    d = D3DXVECTOR3(u, 1, v);
                    break;
                case 3:
                    d = D3DXVECTOR3(u, -1, -v);
                    break;
                case 4:
                    d = D3DXVECTOR3(u, -v, 1);
                    break;
                default:
                    d = D3DXVECTOR3(-u, -v, -1);
                    break;
                }
                D3DXVec3Normalize(&d, &d);
                // Maps a component from -1..1 to 0..255 with rounding and clamps the ends: -1
                // gives 0, 0 gives 128 and 1 gives 255.
                auto byte = [](float c) -> DWORD {
                    const float t = c * 0.5f + 0.5f;
                    if (t >= 1.0f)
                        return 255;
                    if (t <= 0.0f)
                        return 0;
                    return DWORD(t * 255.0f + 0.5f);
                };
                // x goes to red, y to green and z to blue; the top byte is unused in X8R8G8B8. The
                // direction (1, 0, 0) is stored as 0x00FF8080.
                row[x] = (byte(d.x) << 16) | (byte(d.y) << 8) | byte(d.z);
            }
        }
        surface->UnlockRect();
        surface->Release();
    }
    return true;
}

} // namespace

void SetMultipassDepthBias(float bias)
{
    g_MultipassDepthBias = bias;
}

float GetMultipassDepthBias()
{
    return g_MultipassDepthBias;
}

// Does not create anything, so the result is null until UpdateNormalizationCubeMap has built the
// map.
IDirect3DCubeTexture9* GetNormalizationCubeMap()
{
    return g_NormalizationCubeMap;
}

// Creates and fills the map on first use and then returns the same pointer. The caller borrows it
// and must not release it, because the global holds the only reference taken here.
IDirect3DCubeTexture9* UpdateNormalizationCubeMap()
{
    if (g_NormalizationCubeMapFailed)
        return nullptr;
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    if (!g_NormalizationCubeMap) {
        IDirect3DDevice9* device = m->GetDevice();
        // A missing device is turned into an error code and takes the failure path below. That
        // failure is remembered too, so the first call has to come after the device exists. The
        // managed pool lets the texture be locked and survive a device reset, and with one mip
        // level only level 0 needs filling.
        const HRESULT hr = device ? device->CreateCubeTexture(
                               kCubeSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &g_NormalizationCubeMap, nullptr)
                                  : D3DERR_INVALIDCALL;
        if (FAILED(hr) || !g_NormalizationCubeMap) {
            LogMessage(&g_Log, "Failed to create normalization cube map: %s\n", DXGetErrorStringA(hr));
            g_NormalizationCubeMap = nullptr;
            g_NormalizationCubeMapFailed = true;
            return nullptr;
        }
        // Six faces of 256 * 256 texels at 4 bytes each: 1,572,864 bytes.
        const DWORD bytes = 6u * kCubeSize * kCubeSize * 4u;
        m->AddCreatedTextureMemory(bytes);
        if (!FillNormalizationCubeMap(g_NormalizationCubeMap))
            g_NormalizationCubeMapFailed = true;
    }
    return g_NormalizationCubeMap;
}

// Looks for the known names in the technique's table, so other variables it declares are ignored.
// Entries are appended and the list is not cleared here; binding again without UnbindParameters
// would leave the old entries in place and update them too.
void MaterialEffect::BindParameters(Technique& bound)
{
    const VariableTable& table = bound.GetVariables();
    for (const auto& [parameterName, id] : ParameterIds()) {
        auto it = table.find(parameterName);
        if (it != table.end() && it->second.variable)
            parameters.push_back({ it->second.variable, id, {} });
    }
}

// Reads the member technique, which must be set beforehand. Names the technique lacks are
// expected: SetLightParameters tests each entry for null.
void MaterialEffect::BindLightVariables()
{
    for (int i = 0; i < 8; ++i)
        lightVariables[i] = technique->LookUpVariable(kLightVariableNames[i]);
}

// Sends one device light multiplied by the current material. slot is a device light slot, unlike
// the lightIndex of UpdateParameters, which is a position in the active light list. If the light
// cannot be read, the variables keep their earlier values.
void MaterialEffect::SetLightParameters(int slot)
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    D3DLIGHT9 l {};
    if (FAILED(m->GetLight(DWORD(slot), &l)))
        return;
    // Stays zero without a device, which makes the three colour products below black.
    D3DMATERIAL9 mat {};
    if (IDirect3DDevice9* device = m->GetDevice())
        device->GetMaterial(&mat);
    auto set = [&](int i, const D3DXVECTOR4& v) {
        if (lightVariables[i])
            lightVariables[i]->SetVector(v.x, v.y, v.z, v.w);
    };
    set(0, D3DXVECTOR4(l.Position.x, l.Position.y, l.Position.z, 0));
    set(1,
        D3DXVECTOR4(l.Diffuse.r * mat.Diffuse.r, l.Diffuse.g * mat.Diffuse.g, l.Diffuse.b * mat.Diffuse.b,
            l.Diffuse.a * mat.Diffuse.a));
    set(2,
        D3DXVECTOR4(l.Ambient.r * mat.Ambient.r, l.Ambient.g * mat.Ambient.g, l.Ambient.b * mat.Ambient.b,
            l.Ambient.a * mat.Ambient.a));
    set(3,
        D3DXVECTOR4(l.Specular.r * mat.Specular.r, l.Specular.g * mat.Specular.g, l.Specular.b * mat.Specular.b,
            l.Specular.a * mat.Specular.a));
    set(4, RangeValues(l));
    set(5, D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2, 0));
}

// The vector array variables hold a pointer into bound.array, so they must be detached before
// clear() frees that storage. The pointer comparison leaves alone a variable that has since been
// given another array. The variables are dereferenced here, so this has to run while they still
// exist.
void MaterialEffect::UnbindParameters()
{
    for (BoundParameter& bound : parameters)
        if (bound.variable && bound.variable->GetType() == TVVectorArray
            && bound.variable->GetVectorArray() == bound.array.data())
            bound.variable->SetVectorArray(nullptr, 0);
    parameters.clear();
}

// lightIndex picks the pass's light from the active list. A negative or too large index means
// there is none, and the parameters that need one keep their last value.
void MaterialEffect::UpdateParameters(int lightIndex)
{
    for (BoundParameter& bound : parameters)
        if (bound.variable)
            UpdateParameter(bound, lightIndex);
}

// Reads the device state afresh on each call and sends the one value chosen by bound.id. World,
// view and projection, the material, the ambient colour and the lights must therefore be set
// before it runs.
void MaterialEffect::UpdateParameter(BoundParameter& bound, int lightIndex)
{
    EffectVariable& variable = *bound.variable;
    const EffectParameter id = bound.id;
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    const D3DXMATRIX& W = *m->GetTransform(D3DTS_WORLD);
    const D3DXMATRIX& V = *m->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX& P = *m->GetTransform(D3DTS_PROJECTION);
    auto vec = [&](const D3DXVECTOR4& v) { variable.SetVector(v.x, v.y, v.z, v.w); };
    D3DMATERIAL9 mat {};
    if (IDirect3DDevice9* device = m->GetDevice())
        device->GetMaterial(&mat);
    const D3DXVECTOR4 amb = ColorOf(m->GetRenderState(D3DRS_AMBIENT));
    // The cast is unchecked: the registered owner has to be a LightSlotManager or null. With null,
    // array light parameters are skipped and there is no pass light.
    auto* slots = static_cast<LightSlotManager*>(m->GetLightsOwner());
    const std::vector<Light*>* lights = slots ? &slots->GetActiveLights() : nullptr;
    const size_t L = lights ? std::min<size_t>(lights->size(), 8) : 0;
    // The variable's own type decides between the two forms of each light parameter: an array over
    // the active lights, or a single vector for one light.
    const bool isArray = variable.GetType() == TVVectorArray;
    const unsigned N = variable.GetMaxArraySize();
    std::vector<D3DXVECTOR4>& array = bound.array;
    // The variable keeps the pointer, so the data has to live in bound.array and not in a local.
    // Resizing may move the storage, which is why the pointer is handed over again each time.
    auto sendArray = [&](size_t count) {
        array.resize(count);
        variable.SetVectorArray(array.data(), unsigned(count));
    };
    // The light of this pass in the light list, or null.
    const Light* passLight
        = lights && lightIndex >= 0 && size_t(lightIndex) < L ? (*lights)[size_t(lightIndex)] : nullptr;
    const int firstSlot = FirstEnabledSlot(m);
    // Stays zero when no slot is enabled, so the products below that use it without testing
    // firstSlot come out without a light's share.
    D3DLIGHT9 first {};
    if (firstSlot >= 0)
        m->GetLight(DWORD(firstSlot), &first);

    switch (id) {
    case EffectParameter::WorldViewProjectionMatrix:
        // Row vector order: world is applied first and projection last. The transposition comes
        // after the product.
        variable.SetMatrix(Transposed(W * V * P));
        break;
    case EffectParameter::ViewProjectionMatrix:
        variable.SetMatrix(Transposed(V * P));
        break;
    case EffectParameter::WorldViewMatrix:
        variable.SetMatrix(Transposed(W * V));
        break;
    case EffectParameter::WorldMatrix:
        variable.SetMatrix(Transposed(W));
        break;
    case EffectParameter::InverseWorldMatrix:
        variable.SetMatrix(Transposed(Inverse(W)));
        break;
    case EffectParameter::InverseTransposeWorldMatrix:
        // The wanted matrix is the inverse transpose, and sending it would transpose it once more.
        // The two transpositions cancel, so the plain inverse is sent; the next two cases work the
        // same way.
        variable.SetMatrix(Inverse(W));
        break;
    case EffectParameter::InverseTransposeWorldViewMatrix:
        variable.SetMatrix(Inverse(W * V));
        break;
    case EffectParameter::InverseTransposeViewMatrix:
        variable.SetMatrix(Inverse(V));
        break;
    case EffectParameter::ProjectionMatrix:
        variable.SetMatrix(Transposed(P));
        break;
    case EffectParameter::ViewMatrix:
        variable.SetMatrix(Transposed(V));
        break;
    case EffectParameter::EyePosition: {
        Camera* camera = Camera::GetCurrentCamera();
        const float* p = camera ? camera->GetPosition() : nullptr;
        vec(p ? D3DXVECTOR4(p[0], p[1], p[2], 0) : D3DXVECTOR4(0, 0, 0, 0));
        break;
    }
    case EffectParameter::TextureFactor: {
        // Takes the first used entry of diffuse and projection, and otherwise falls back to
        // diffuse alpha without testing it.
        const MapEntry& e = entries[MAP_DIFFUSE].used ? entries[MAP_DIFFUSE]
            : entries[MAP_PROJECTION].used            ? entries[MAP_PROJECTION]
                                                      : entries[MAP_DIFFUSE_ALPHA];
        // An entry without a map, or with another kind of map, gives null here and so a factor of
        // 255.
        const auto* diffuseMap = dynamic_cast<const DiffuseMap*>(e.map);
        const DWORD factor = diffuseMap ? diffuseMap->GetAlphaFactor() : 255;
        // Puts the factor in the alpha byte and leaves the colour zero: 128 becomes 0x80000000.
        variable.SetDWORD(factor << 24);
        break;
    }
    case EffectParameter::NormalizationCubeMap:
        if (IDirect3DCubeTexture9* cube = UpdateNormalizationCubeMap())
            variable.SetTexture(cube);
        break;
    case EffectParameter::MaterialDiffuse:
        vec(D3DXVECTOR4(mat.Diffuse.r, mat.Diffuse.g, mat.Diffuse.b, mat.Diffuse.a));
        break;
    case EffectParameter::EnvironmentType:
        variable.SetDWORD(environment.GetCubeTexture() ? 3 : 2);
        break;
    case EffectParameter::SpecularType:
        variable.SetDWORD(specular.GetCubeTexture() ? 3 : 2);
        break;
    case EffectParameter::FogColor:
        vec(ColorOf(m->GetRenderState(D3DRS_FOGCOLOR)));
        break;
    case EffectParameter::FogDensity: {
        const float d = AsFloat(m->GetRenderState(D3DRS_FOGDENSITY));
        vec(D3DXVECTOR4(d, d, d, d));
        break;
    }
    case EffectParameter::FogLinearParameters: {
        const float start = AsFloat(m->GetRenderState(D3DRS_FOGSTART));
        const float end = AsFloat(m->GetRenderState(D3DRS_FOGEND));
        // The two terms of linear fog, (end - distance) * x. With start 50 and end 250, x is
        // 0.005, and a distance of 150 gives 0.5.
        vec(D3DXVECTOR4(1.0f / (end - start), end, 0, 0));
        break;
    }
    case EffectParameter::Ambient:
        // Sent as the packed colour, whereas AmbientColor sends the same state as four floats.
        variable.SetDWORD(m->GetRenderState(D3DRS_AMBIENT));
        break;
    case EffectParameter::AmbientColor:
        vec(amb);
        break;
    case EffectParameter::Time: {
        const float t = float(timer.GetTime());
        vec(D3DXVECTOR4(t, t, t, t));
        break;
    }
    case EffectParameter::DepthBias:
        vec(D3DXVECTOR4(AsFloat(m->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
        break;
    case EffectParameter::ClipPlane: {
        // Bit 0 of the mask stands for clip plane 0, the only one passed on.
        if (m->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) {
            float plane[4] = { 0, 0, 0, 1 };
            if (IDirect3DDevice9* device = m->GetDevice())
                device->GetClipPlane(0, plane);
            vec(D3DXVECTOR4(plane[0], plane[1], plane[2], plane[3]));
        } else {
            // With this plane the dot product with a position whose w is 1 is always 1, so nothing
            // lies on the clipped side.
            vec(D3DXVECTOR4(0, 0, 0, 1));
        }
        break;
    }
    case EffectParameter::LightPosition:
        if (isArray) {
            if (!lights)
                break;
            // Entries beyond the active lights are placed as far away as a float allows. With N =
            // 4 and two lights, entries 2 and 3 keep this value.
            array.assign(N, D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0));
            for (size_t i = 0; i < L && i < N; ++i) {
                const D3DXMATRIX& w = (*lights)[i]->GetWorldMatrix();
                // The fourth row of the light's world matrix is its translation.
                array[i] = D3DXVECTOR4(w._41, w._42, w._43, w._44);
            }
            // With advanced lighting the single form is left alone here, because
            // SetLightParameters fills the same variable for its light.
            sendArray(N);
        } else if (!advancedLighting && firstSlot >= 0) {
            vec(D3DXVECTOR4(first.Position.x, first.Position.y, first.Position.z, 0));
        }
        break;
    case EffectParameter::LightRangeValues:
        if (isArray) {
            if (!lights)
                break;
            array.resize(L);
            for (size_t i = 0; i < L; ++i)
                array[i] = RangeValues((*lights)[i]->GetD3DLight());
            sendArray(L);
        } else if (!advancedLighting && firstSlot >= 0) {
            vec(RangeValues(first));
        }
        break;
    case EffectParameter::LightMaterialAmbient:
        if (isArray) {
            if (!lights)
                break;
            array.resize(L);
            for (size_t i = 0; i < L; ++i) {
                const D3DLIGHT9& l = (*lights)[i]->GetD3DLight();
                // The scene's ambient colour is added to the light's before the material scales
                // the sum: 0.5 * (0.2 + 0.1) = 0.15.
                array[i] = D3DXVECTOR4(mat.Ambient.r * (l.Ambient.r + amb.x), mat.Ambient.g * (l.Ambient.g + amb.y),
                    mat.Ambient.b * (l.Ambient.b + amb.z), 0);
            }
            sendArray(L);
        } else if (!advancedLighting) {
            // Needs no test for an enabled light: first is zero then, and the material times the
            // scene's ambient colour remains.
            vec(D3DXVECTOR4(mat.Ambient.r * (first.Ambient.r + amb.x), mat.Ambient.g * (first.Ambient.g + amb.y),
                mat.Ambient.b * (first.Ambient.b + amb.z), 0));
        }
        break;
    case EffectParameter::LightMaterialDiffuse:
        if (isArray) {
            if (!lights)
                break;
            // Unused entries are black, so they add no light. The array is sent at its full length
            // N.
            array.assign(N, D3DXVECTOR4(0, 0, 0, 0));
            for (size_t i = 0; i < L && i < N; ++i) {
                const D3DLIGHT9& l = (*lights)[i]->GetD3DLight();
                array[i] = D3DXVECTOR4(
                    mat.Diffuse.r * l.Diffuse.r, mat.Diffuse.g * l.Diffuse.g, mat.Diffuse.b * l.Diffuse.b, 1.0f);
            }
            sendArray(N);
        } else if (!advancedLighting) {
            // Without an enabled light black is sent explicitly, so the colour of an earlier light
            // does not linger.
            if (firstSlot >= 0)
                vec(D3DXVECTOR4(mat.Diffuse.r * first.Diffuse.r, mat.Diffuse.g * first.Diffuse.g,
                    mat.Diffuse.b * first.Diffuse.b, 1.0f));
            else
                vec(D3DXVECTOR4(0, 0, 0, 1));
        }
        break;
    case EffectParameter::LightMaterialSpecular:
        if (isArray) {
            if (!lights)
                break;
            // Only as many entries as there are lights are sent, cut off at the variable's
            // capacity, without filler.
            const size_t count = std::min<size_t>(N, L);
            array.resize(count);
            for (size_t i = 0; i < count; ++i) {
                const D3DLIGHT9& l = (*lights)[i]->GetD3DLight();
                array[i] = D3DXVECTOR4(mat.Specular.r * l.Specular.r, mat.Specular.g * l.Specular.g,
                    mat.Specular.b * l.Specular.b, mat.Specular.a * l.Specular.a);
            }
            sendArray(count);
        } else if (!advancedLighting) {
            // The factor 3.3 applies to this single form only; the array form and
            // SetLightParameters send the plain product. 0.5 * 1.0 becomes 1.65, so values above 1
            // are possible.
            vec(D3DXVECTOR4(3.3f * mat.Specular.r * first.Specular.r, 3.3f * mat.Specular.g * first.Specular.g,
                3.3f * mat.Specular.b * first.Specular.b, 3.3f * mat.Specular.a * first.Specular.a));
        }
        break;
    case EffectParameter::LightRange:
        if (isArray) {
            if (!lights)
                break;
            array.resize(N);
            for (size_t i = 0; i < N; ++i) {
                // Slots without a light get a range of zero.
                const float r = i < L ? (*lights)[i]->GetRange() : 0.0f;
                array[i].x = array[i].y = array[i].z = r;
            }
            // The single form follows the light of the pass and not the first enabled slot, and it
            // does so with or without advanced lighting.
            sendArray(N);
        } else if (passLight) {
            const float r = passLight->GetRange();
            vec(D3DXVECTOR4(r, r, r, r));
        }
        break;
    case EffectParameter::LightDirection:
        if (isArray) {
            if (!lights)
                break;
            array.assign(N, D3DXVECTOR4(0, 0, 0, 0));
            for (size_t i = 0; i < L && i < N; ++i) {
                const D3DVECTOR& d = (*lights)[i]->GetDirection();
                array[i] = D3DXVECTOR4(d.x, d.y, d.z, 0);
            }
            sendArray(N);
        } else if (passLight) {
            const D3DVECTOR& d = passLight->GetDirection();
            vec(D3DXVECTOR4(d.x, d.y, d.z, 0));
        }
        break;
    case EffectParameter::ShaderLightParameters:
        if (isArray) {
            if (!lights)
                break;
            const size_t count = std::min<size_t>(N, L);
            array.resize(count);
            for (size_t i = 0; i < count; ++i)
                array[i] = ShaderLight(*(*lights)[i]);
            sendArray(count);
        } else if (passLight) {
            vec(ShaderLight(*passLight));
        }
        break;
    }
}

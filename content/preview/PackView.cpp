/*
 * Draws scene packs with the engine into a Direct3D 9 back buffer and reads the picture back as an
 * Image. The constructor makes the device and mounts the folders and a small in-memory storage in
 * the engine's main storage; LoadScene and LoadSky then fill two separate scenes. A camera comes
 * from the pack, by name through UseCamera, or from PlaceCamera, which needs a loaded scene.
 * Render draws sky, landscape and overlay in that order, and ReadPixels copies out what it left.
 * Ahead of all this, WriteStandInEffects can write the simple effect files to a folder.
 */
#include "PackView.h"

#include "files.h"

#include <Engine/BufferManager.h>
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>

#include <d3d9.h>

#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace content::preview {

namespace {

// Files held in memory: the placed camera's little pack.
class MemoryStorage final : public Storage::IStorage {
public:
    // The strings hold raw bytes, zeros included. A map leaves its entries in place when others
    // are added, so the data of files opened earlier doesn't move.
    std::map<std::string, std::string> files;
    Storage::IStorageFile* Open(const char* name) override
    {
        auto it = files.find(name);
        if (it == files.end())
            return nullptr;
        // The length goes along explicitly because the data is binary. The caller gives the object
        // back through Close, which deletes it.
        return new Storage::CResourceFile(
            reinterpret_cast<const unsigned char*>(it->second.data()), int(it->second.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return true; }
};

// Picks the lines holding one of the four words, in log order. The match is case-sensitive, and
// warnings count too.
std::vector<std::string> ErrorLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        for (const char* word : { "ERROR", "Error", "FAILED", "WARNING" })
            if (line.find(word) != std::string::npos) {
                out.push_back(line);
                // One hit is enough; without the break a line with two of the words would be
                // reported twice.
                break;
            }
    return out;
}

// Shows the vertex colour alone and names no texture in its condition. The second stage is
// disabled to end the chain of texture stages.
const char* const kStandInPlain = R"~(<Effect><Name>BasicStandInPlain</Name><Condition></Condition>
<Technique><Name>Plain</Name><Pass>
<Stage><TextureStageState State="ColorOp" Value="SelectArg1"/><TextureStageState State="ColorArg1" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/><TextureStageState State="AlphaArg1" Value="Diffuse"/></Stage>
<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>
)~";

// Texture times vertex colour, for alpha as well. The coordinate set and the address modes are
// read from variables instead of being fixed here.
const char* const kStandInDiffuse
    = R"~(<Effect><Name>BasicStandInDiffuse</Name><Condition><Texture>Diffuse</Texture></Condition>
<Technique><Name>Textured</Name><Pass>
<Stage><Texture Value="Variable:Diffuse"/>
<TextureStageState State="TexCoordIndex" Value="Variable:DiffuseTexCoordIndex"/>
<SamplerState State="AddressU" Value="Variable:DiffuseAddressU"/>
<SamplerState State="AddressV" Value="Variable:DiffuseAddressV"/>
<SamplerState State="MinFilter" Value="Linear"/><SamplerState State="MagFilter" Value="Linear"/>
<SamplerState State="MipFilter" Value="Linear"/>
<TextureStageState State="ColorOp" Value="Modulate"/><TextureStageState State="ColorArg1" Value="Texture"/>
<TextureStageState State="ColorArg2" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="Modulate"/><TextureStageState State="AlphaArg1" Value="Texture"/>
<TextureStageState State="AlphaArg2" Value="Diffuse"/></Stage>
<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>
)~";

// The aircraft packs' map sets with a Bump map (and a cockpit light map),
// and the propellers' Diffuse and Alpha maps: the diffuse texture alone,
// unlit (the airplanes pack brings no light of its own), the propellers'
// alpha from their Alpha map.
std::string StandInTextureOnly(const std::string& name, const std::vector<std::string>& slots, bool alpha)
{
    // Every slot becomes an element of the condition, but only Diffuse, and Alpha when asked for,
    // is ever sampled; Bump and Light are named without a stage of their own.
    std::string condition;
    for (const std::string& s : slots)
        condition += "<Texture>" + s + "</Texture>";
    std::string text = "<Effect><Name>" + name + "</Name><Condition>" + condition
        + "</Condition>\n<Technique><Name>Textured</Name><Pass>\n";
    if (alpha)
        text += R"~(<RenderState State="AlphaBlendEnable" Value="True"/>
<RenderState State="SrcBlend" Value="SrcAlpha"/><RenderState State="DestBlend" Value="InvSrcAlpha"/>
)~";
    text += R"~(<Stage><Texture Value="Variable:Diffuse"/>
<TextureStageState State="TexCoordIndex" Value="0"/>
<SamplerState State="MinFilter" Value="Linear"/><SamplerState State="MagFilter" Value="Linear"/>
<SamplerState State="MipFilter" Value="Linear"/>
<TextureStageState State="ColorOp" Value="SelectArg1"/><TextureStageState State="ColorArg1" Value="Texture"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/><TextureStageState State="AlphaArg1" Value="Texture"/></Stage>
)~";
    // Passes the first stage's colour on and replaces its alpha with the Alpha map's. It has to
    // stand before the disabled stage, because Direct3D stops at the first stage whose colour
    // operation is off.
    if (alpha)
        text += R"~(<Stage><Texture Value="Variable:Alpha"/><TextureStageState State="TexCoordIndex" Value="0"/>
<TextureStageState State="ColorOp" Value="SelectArg1"/><TextureStageState State="ColorArg1" Value="Current"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/><TextureStageState State="AlphaArg1" Value="Texture"/></Stage>
)~";
    text
        += R"~(<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>
)~";
    return text;
}

} // namespace

std::string WriteStandInEffects(const std::string& folder)
{
    // The end pointer comes from strlen, so the terminating zero stays out of the file.
    WriteIfChanged(folder + "/BasicStandInPlain.xml", Bytes(kStandInPlain, kStandInPlain + std::strlen(kStandInPlain)));
    WriteIfChanged(
        folder + "/BasicStandInDiffuse.xml", Bytes(kStandInDiffuse, kStandInDiffuse + std::strlen(kStandInDiffuse)));
    const struct {
        const char* name;
        std::vector<std::string> slots;
        bool alpha;
    } more[] = {
        { "BasicStandInDiffuseBump", { "Diffuse", "Bump" }, false },
        { "BasicStandInDiffuseBumpLight", { "Diffuse", "Bump", "Light" }, false },
        { "BasicStandInDiffuseAlpha", { "Diffuse", "Alpha" }, true },
    };
    for (const auto& m : more) {
        const std::string text = StandInTextureOnly(m.name, m.slots, m.alpha);
        WriteIfChanged(folder + "/" + m.name + ".xml", Bytes(text.begin(), text.end()));
    }
    return folder;
}

// The two Direct3D pointers are released by hand in the destructor. The storages are owned here,
// while the engine's main storage is given only their addresses.
struct PackView::Parts {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::vector<std::unique_ptr<Storage::CDiskStorage>> folders;
    MemoryStorage memory;
    std::unique_ptr<Scene> scene, sky;
    std::unique_ptr<COctreeManager> octree;
    bool fog = true;
    FogSettings fogSettings;
    // Numbers the placed cameras, so that each gets a name and a file of its own.
    int placedCameras = 0;
};

PackView::PackView(int w, int h, const std::vector<std::string>& folders)
    : width(w)
    , height(h)
    , parts(std::make_unique<Parts>())
{
    parts->d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!parts->d3d)
        throw std::runtime_error("no Direct3D: OpenGL 4.5 is needed");
    // Zeroed, so no window is named and multisampling is off; ReadPixels relies on the latter,
    // since GetRenderTargetData refuses a multisampled target.
    D3DPRESENT_PARAMETERS params {};
    params.BackBufferWidth = UINT(w);
    params.BackBufferHeight = UINT(h);
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    // The stencil bits are needed: Render clears the stencil along with depth, and Clear fails on
    // a buffer that has none.
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (parts->d3d->CreateDevice(
            D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &parts->device)
        != D3D_OK) {
        // A constructor that throws gets no destructor call, so the interface has to be released
        // here.
        parts->d3d->Release();
        throw std::runtime_error("the Direct3D device could not be made");
    }
    // One instance for the whole process, which Render fetches again through GetInstance. A second
    // PackView alive at the same time would replace it, and whichever is destroyed first would
    // clear it.
    CDeviceStateManager::SetInstance(new CDeviceStateManager());
    CDeviceStateManager::GetInstance()->ApplyDefaultStates(parts->device);
    // Mounted at the front in reverse, so the first folder is searched first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        parts->folders.push_back(std::make_unique<Storage::CDiskStorage>(*it));
        GetMainStorage()->AddStorage(parts->folders.back().get(), true);
    }
    // Mounted last and at the front, so it comes before every folder in the search.
    GetMainStorage()->AddStorage(&parts->memory, true);
}

PackView::~PackView()
{
    // The octree was built on a bare pointer to the scene, so it goes first. Everything that may
    // hold device resources follows, and the device itself is released near the end.
    parts->octree.reset();
    parts->scene.reset();
    parts->sky.reset();
    EffectManager::DestroyInstance();
    // The main storage lives on after this object, so the storages must be taken out of it before
    // Parts frees them.
    GetMainStorage()->RemoveStorage(&parts->memory);
    for (auto& folder : parts->folders)
        GetMainStorage()->RemoveStorage(folder.get());
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CDeviceStateManager::SetInstance(nullptr);
    parts->device->Release();
    parts->d3d->Release();
}

std::vector<std::string> PackView::LoadScene(const std::string& pack)
{
    // The log only grows during a load, so its length now marks where this load's messages begin;
    // older errors are not reported again.
    const size_t start = g_Log.GetText().size();
    // The octree still points at the old scene, which the next line replaces. Cameras placed in
    // that scene go with it, so PlaceCamera has to be called again after a new load.
    parts->octree.reset();
    parts->scene = std::make_unique<Scene>(parts->device);
    parts->scene->Load(pack, nullptr);
    parts->scene->GetRoot()->Update();
    // The show's landscape: static objects culled by an octree of depth 3.
    parts->octree = std::make_unique<COctreeManager>(parts->scene.get());
    parts->octree->CollectStaticObjects();
    parts->octree->Build();
    // A pack may come without a camera. When it has one, its shape is fitted to this view's size,
    // so the picture isn't stretched.
    if (Camera* camera = parts->scene->GetCamera())
        camera->SetAspectRatio(float(width) / float(height));
    return ErrorLines(g_Log.GetText().substr(start));
}

std::vector<std::string> PackView::LoadSky(const std::string& pack)
{
    const size_t start = g_Log.GetText().size();
    // The mip setting is global to the engine, so it is saved here and put back after the load;
    // scenes loaded later would otherwise get single-level maps too.
    const auto levels = g_MapMipLevels;
    g_MapMipLevels = { 1, 1, 1, 1 }; // the sky keeps one mip level, as the show loads it
    parts->sky = std::make_unique<Scene>(parts->device);
    parts->sky->Load(pack, nullptr);
    g_MapMipLevels = levels;
    // Without depth writes the box leaves the cleared depth as it is, so the landscape drawn later
    // isn't hidden by it. A pack without an object of this name is accepted.
    if (GeomObject* box = parts->sky->FindGeomObject("Skybox01"))
        box->SetZWrite(FALSE);
    return ErrorLines(g_Log.GetText().substr(start));
}

bool PackView::UseCamera(const std::string& name)
{
    // Without a scene, or with an unknown name, the result is false and the camera in use stays.
    Camera* camera = parts->scene ? parts->scene->FindCamera(name) : nullptr;
    if (!camera)
        return false;
    camera->SetAspectRatio(float(width) / float(height));
    parts->scene->SetCamera(camera);
    return true;
}

void PackView::PlaceCamera(pack::Float3 eye, pack::Float3 target, float fovY)
{
    if (!parts->scene)
        throw std::logic_error("PlaceCamera before LoadScene");
    // A pack of one camera, loaded into the scene like any other.
    const std::string name = "PreviewCamera" + std::to_string(++parts->placedCameras);
    pack::PackBuilder cameraPack;
    // The depth limits given here are provisional; Render sets nearPlane and farPlane on the
    // camera before each frame.
    cameraPack.AddCamera(name, "", pack::Matrix::LookAt(eye, target),
        pack::Matrix::PerspectiveFov(fovY, float(width) / float(height), 50, 50000));
    const pack::Bytes bytes = cameraPack.Serialize();
    const std::string file = name + ".SSS";
    parts->memory.files[file] = std::string(bytes.begin(), bytes.end());
    parts->scene->Load(file, nullptr);
    UseCamera(name);
}

void PackView::SetFog(const FogSettings* fog)
{
    // Null switches the fog off but keeps the last settings. Otherwise they are copied, so the
    // caller's object needn't outlive the call.
    parts->fog = fog != nullptr;
    if (fog)
        parts->fogSettings = *fog;
}

FrameStats PackView::Render()
{
    IDirect3DDevice9* device = parts->device;
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    Camera* camera = parts->scene ? parts->scene->GetCamera() : nullptr;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clearColour, 1.0f, 0);
    device->BeginScene();
    Mesh::ResetTriangleCount();
    // Unlike the triangle count, the draw count isn't reset here, so the frame's share is the
    // difference from this value.
    const unsigned drawsBefore = Mesh::GetDrawCount();
    if (camera) {
        // Set anew on every frame, so a change to the two fields takes effect with the next
        // Render.
        camera->SetNearPlane(nearPlane);
        camera->SetFarPlane(farPlane);
    }
    if (parts->sky && camera) {
        // Behind everything: the landscape camera's view with a projection
        // that puts every point at the back of the depth range.
        states->PushStates();
        states->SetRenderState(D3DRS_FOGENABLE, FALSE);
        camera->Apply(device);
        // A copy is changed, so the camera keeps its own projection for the landscape. It is set
        // after Apply so that it is the one in force for the sky.
        D3DXMATRIX projection = camera->GetProjectionMatrix();
        projection._33 = 0.0001f;
        projection._43 = 0.999f;
        states->SetTransform(D3DTS_PROJECTION, &projection);
        // The sky is to be drawn with the view just applied, not through a camera from its own
        // pack.
        parts->sky->SetCamera(nullptr);
        parts->sky->Render();
        states->PopStates();
    }
    if (parts->fog) {
        const FogSettings& f = parts->fogSettings;
        float density = f.density;
        // Render states are integers, and this one wants the float's bit pattern: 0.5 must arrive
        // as 0x3F000000, where a plain conversion would give 0.
        DWORD bits;
        std::memcpy(&bits, &density, 4);
        states->SetRenderState(D3DRS_FOGENABLE, TRUE);
        // Visibility falls as exp(-density * distance): at a density of 0.0001, about 37 % of a
        // surface's colour is left at a distance of 10000.
        states->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
        states->SetRenderState(D3DRS_FOGDENSITY, bits);
        states->SetRenderState(
            D3DRS_FOGCOLOR, D3DCOLOR_ARGB(255, int(f.r * 255) & 0xFF, int(f.g * 255) & 0xFF, int(f.b * 255) & 0xFF));
    } else
        states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // A negative value leaves the ambient state alone. Anything else is read as 0xRRGGBB and made
    // opaque.
    if (ambient >= 0)
        states->SetRenderState(D3DRS_AMBIENT, 0xFF000000u | DWORD(ambient));
    if (parts->scene) {
        // Culling needs the render camera, so that is set and applied first. Without a camera the
        // scene is still rendered, only not culled.
        if (camera && parts->octree) {
            Object::SetRenderCamera(camera);
            camera->Apply(device);
            parts->octree->Cull();
        }
        parts->scene->Render();
    }
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (overlay && overlay->GetCamera()) {
        // Depth is cleared but the colours stay, so the overlay lies on top of the finished
        // picture and no hill can cover it.
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
        overlay->GetRoot()->Update();
        overlay->Render();
    }
    device->EndScene();
    // Both numbers cover the whole frame, sky and overlay included.
    return { Mesh::GetTriangleCount(), Mesh::GetDrawCount() - drawsBefore };
}

// No reference is added: the caller borrows the device, must not release it, and can use it only
// while this PackView lives.
IDirect3DDevice9* PackView::GetDevice() const
{
    return parts->device;
}

void PackView::Finish()
{
    IDirect3DQuery9* query = nullptr;
    // A device without event queries makes this return at once, without waiting.
    if (parts->device->CreateQuery(D3DQUERYTYPE_EVENT, &query) != D3D_OK || !query)
        return;
    query->Issue(D3DISSUE_END);
    // The query is answered once the GPU has passed the marker issued above. The flush flag sends
    // queued commands on their way; without it the loop could wait for work that was never
    // submitted. Any result other than S_FALSE, an error too, ends the wait.
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) { }
    query->Release();
}

Image PackView::ReadPixels() const
{
    IDirect3DDevice9* device = parts->device;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    Image image(width, height);
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK)
        throw std::runtime_error("no back buffer");
    // The back buffer wasn't created lockable, so the frame goes through a system-memory surface,
    // which GetRenderTargetData requires to match it in size and format. The copy is tried only
    // once that surface exists.
    if (device->CreateOffscreenPlainSurface(
            UINT(width), UINT(height), D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)
            != D3D_OK
        || device->GetRenderTargetData(back, copy) != D3D_OK) {
        back->Release();
        if (copy)
            copy->Release();
        throw std::runtime_error("the frame could not be read back");
    }
    D3DLOCKED_RECT locked {};
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (int y = 0; y < height; ++y) {
            // Rows are found by the pitch, which may be larger than width * 4 when the driver pads
            // them.
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
            for (int x = 0; x < width; ++x) {
                // The top byte is unused and red comes next: 0x00FF8040 gives 255, 128, 64.
                const std::uint32_t p = row[x];
                image.At(x, y) = Rgb(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF));
            }
        }
        copy->UnlockRect();
    }
    copy->Release();
    back->Release();
    return image;
}

} // namespace content::preview

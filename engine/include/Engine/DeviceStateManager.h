// The device state manager: the one way drawing code changes Direct3D
// device state. It caches render, texture-stage and sampler states and sends
// only real changes, keeps nested save levels, the transforms, the lights and
// the user clip plane, the registry of device objects that must let go of
// their resources before a reset, and the video-memory counters.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Base of every object that holds device resources which do not survive a
// device reset. Construction registers the object with the state manager;
// the object re-creates its resources on its next use after OnLostDevice.
class CDeviceObject {
public:
    CDeviceObject();
    CDeviceObject(const CDeviceObject&);
    CDeviceObject& operator=(const CDeviceObject&) { return *this; }
    virtual ~CDeviceObject();

    virtual void OnLostDevice() = 0;
};

class CDeviceStateManager {
public:
    static constexpr int RenderStateCount = 210;
    static constexpr int StageCount = 8;
    static constexpr int StageTypeCount = 33;
    static constexpr int SamplerCount = 8;
    static constexpr int SamplerTypeCount = 14;
    static constexpr int LevelCount = 11; // the base level and ten above it
    static constexpr int LightCount = 8;
    static constexpr int TransformSlotCount = 15;

    CDeviceStateManager();
    ~CDeviceStateManager();
    CDeviceStateManager(const CDeviceStateManager&) = delete;
    CDeviceStateManager& operator=(const CDeviceStateManager&) = delete;

    // The single instance, created on the first call.
    static CDeviceStateManager* GetInstance();
    // The instance if one exists, without creating it.
    static CDeviceStateManager* GetInstanceIfCreated();
    // Replaces the instance (the old one is destroyed); null only destroys it.
    static void SetInstance(CDeviceStateManager* manager);

    void ApplyDefaultStates(IDirect3DDevice9* device);
    IDirect3DDevice9* GetDevice() const { return device; }

    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
    DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
    DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

    void PushStates();
    void PopStates();
    // Save levels open above the base level.
    int GetStateLevel() const { return level; }

    // When off, every Set...State call is sent to the device, so a frame
    // drawn both ways shows whether the cache filters wrongly.
    void SetFilteringEnabled(bool enabled) { filteringEnabled = enabled; }
    bool IsFilteringEnabled() const { return filteringEnabled; }

    D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix);
    void SetProjectionScale(float scale);
    float GetProjectionScale() const { return projectionScale; }
    // For callers that write a cached transform themselves and send it.
    void MarkTransformsChanged() { clipPlaneDirty = true; }

    HRESULT SetClipPlane(DWORD index, const float* plane);
    bool ComputeClipPlane();
    bool UpdateClipPlane();
    bool IsClipPlaneEnabled() const;
    void ApplyClipSpaceClipPlane();
    void ApplyWorldSpaceClipPlane();
    void MarkClipPlaneWorldSpace() { worldPlaneOnDevice = true; }
    const D3DXPLANE& GetWorldClipPlane() const { return worldClipPlane; }
    const D3DXPLANE& GetClipSpaceClipPlane() const { return clipSpaceClipPlane; }

    HRESULT EnableLight(DWORD index, bool enable);
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) const;
    bool IsLightEnabled(DWORD index) const;
    int GetEnabledLightCount() const { return enabledLightCount; }
    void SetLightsOwner(void* owner) { lightsOwner = owner; }
    void* GetLightsOwner() const { return lightsOwner; }

    void AddDeviceObject(CDeviceObject* object);
    void RemoveDeviceObject(CDeviceObject* object);
    void ReleaseAllDeviceObjects();
    size_t GetDeviceObjectCount() const { return deviceObjects.size(); }

    bool ResetDevice(D3DPRESENT_PARAMETERS* presentParameters);
    const D3DCAPS9* GetCaps();

    void SelfTest();
    static std::string GetRenderStateName(DWORD state);
    static std::string GetTextureStageStateName(DWORD type);

    // ---- video-memory accounting ----
    DWORD GetTotalVideoMemory() const { return totalMemory; }
    DWORD GetVertexBufferMemory() const { return vertexBufferMemory; }
    DWORD GetIndexBufferMemory() const { return indexBufferMemory; }
    DWORD GetLoadedTextureMemory() const { return loadedTextureMemory; }
    DWORD GetCreatedTextureMemory() const { return createdTextureMemory; }
    void AddVertexBufferMemory(DWORD bytes);
    void AddIndexBufferMemory(DWORD bytes);
    void ReleaseVertexBufferMemory(DWORD bytes);
    void ReleaseIndexBufferMemory(DWORD bytes);
    void AddLoadedTextureMemory(DWORD bytes);
    void AddCreatedTextureMemory(DWORD bytes);

    HRESULT CreateTrackedVertexBuffer(
        UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer);
    HRESULT CreateTrackedIndexBuffer(
        UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer);
    HRESULT CreateRenderTargetTexture(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** texture);
    HRESULT CreateCubeTexture(
        UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DCubeTexture9** texture);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** surface);
    // The same through D3DX; loaded images count as loaded textures.
    HRESULT CreateRenderTargetTextureD3DX(UINT width, UINT height, D3DFORMAT format, IDirect3DTexture9** texture);
    HRESULT CreateCubeTextureD3DX(UINT size, D3DFORMAT format, IDirect3DCubeTexture9** texture);
    HRESULT CreateTextureFromFileInMemoryEx(const void* data, UINT size, UINT width, UINT height, UINT mipLevels,
        D3DFORMAT format, DWORD filter, DWORD mipFilter, D3DXIMAGE_INFO* sourceInfo, IDirect3DTexture9** texture);
    HRESULT CreateTextureFromFileInMemory(const void* data, UINT size, IDirect3DTexture9** texture);
    HRESULT CreateTextureFromFileEx(const char* fileName, UINT width, UINT height, UINT mipLevels, DWORD usage,
        D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* sourceInfo,
        PALETTEENTRY* palette, IDirect3DTexture9** texture);
    HRESULT CreateTextureFromFile(const char* fileName, IDirect3DTexture9** texture);
    HRESULT CreateTextureFromResourceEx(const char* resourceName, UINT width, UINT height, UINT mipLevels, DWORD usage,
        D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* sourceInfo,
        PALETTEENTRY* palette, IDirect3DTexture9** texture);
    HRESULT CreateTextureFromResource(const char* resourceName, IDirect3DTexture9** texture);
    HRESULT CreateCubeTextureFromFileInMemory(const void* data, UINT size, IDirect3DCubeTexture9** texture);

private:
    struct StageEntry {
        DWORD stage, type, previous;
    };
    struct RenderEntry {
        DWORD state, previous;
    };

    bool CheckLevelIndex(const char* operation) const;
    void SendClipPlane(const D3DXPLANE& plane);

    IDirect3DDevice9* device = nullptr;

    DWORD stageStates[StageCount * StageTypeCount];
    uint8_t stageFlags[LevelCount][StageCount * StageTypeCount];
    StageEntry stageStack[LevelCount][StageCount * StageTypeCount + 1];
    int stageTop[LevelCount];

    DWORD samplerStates[SamplerCount * SamplerTypeCount];
    uint8_t samplerFlags[LevelCount][SamplerCount * SamplerTypeCount];
    StageEntry samplerStack[LevelCount][SamplerCount * SamplerTypeCount + 1];
    int samplerTop[LevelCount];

    DWORD renderStates[RenderStateCount];
    uint8_t renderFlags[LevelCount][RenderStateCount];
    RenderEntry renderStack[LevelCount][RenderStateCount + 1];
    int renderTop[LevelCount];

    int level = 0;
    bool filteringEnabled = true;

    D3DXMATRIX transforms[TransformSlotCount];
    float projectionScale = 0.0f;

    DWORD totalMemory = 0;
    DWORD vertexBufferMemory = 0;
    DWORD indexBufferMemory = 0;
    DWORD loadedTextureMemory = 0;
    DWORD createdTextureMemory = 0;

    struct LightSlot {
        DWORD enabled;
        D3DLIGHT9 light;
    };
    LightSlot lights[LightCount];
    int enabledLightCount = 0;

    std::vector<CDeviceObject*> deviceObjects;
    void* lightsOwner = nullptr;

    D3DXPLANE clipSpaceClipPlane { 0, 0, 0, 0 };
    D3DXPLANE worldClipPlane { 0, 0, 0, 0 };
    bool clipPlaneDirty = true;
    bool worldPlaneOnDevice = true;

    D3DCAPS9 caps;
};

// ---- memory estimates ----
UINT GetBytesPerPixel(D3DFORMAT format);
UINT GetSurfaceLevelMemorySize(UINT width, UINT height, D3DFORMAT format);
UINT GetTextureMemorySize(IDirect3DTexture9* texture);
UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* texture);
UINT GetSurfaceMemorySize(IDirect3DSurface9* surface);
UINT GetFVFVertexSize(DWORD fvf);

// Adds up texture bytes on its own, apart from the state manager's counters.
class CResourceManager {
public:
    static CResourceManager* GetInstance();
    void AddTexture(const char* name, IDirect3DBaseTexture9* texture);
    DWORD GetTextureMemory() const { return textureMemory; }

private:
    DWORD textureMemory = 0;
};

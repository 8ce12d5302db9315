// Texture maps: one texture slot of a material with its frames (an animated
// map shows them in turn), texture-coordinate set, address modes and an
// animated texture transform. The frames belong to the scene's texture cache.
#pragma once

#include <Engine/Object.h>
#include <Engine/Timer.h>

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class Scene;
class Camera;

// Images embedded in a scene pack, found by name: the pack's own records in
// their names' order, no name copied (a pack may give millions of images no
// map names: a table by name with a copy of each held 8 million of them
// 700 MB past what the pack's reading allows). Of images of one name, the
// last given is found.
class ScenePackImages {
public:
    ScenePackImages() = default;
    ScenePackImages(std::initializer_list<const ScenePack::TextureImage*> images);
    void Add(const ScenePack::TextureImage& image) { byName.push_back(&image); }
    // Puts them in order once all are added, before any is looked for.
    void Sort();
    const ScenePack::TextureImage* Find(std::string_view name) const;

private:
    std::vector<const ScenePack::TextureImage*> byName;
};

// The rates of a texture-transform animation (in `current`: the values reached).
struct TextureTransformAnimation {
    float rotationSpeed = 0.0f;
    float centreU = 0.0f, centreV = 0.0f;
    float speedU = 0.0f, speedV = 0.0f;
    float scaleU = 1.0f, scaleV = 1.0f;
    TextureTransformAnimation operator*(float factor) const
    {
        TextureTransformAnimation a = *this;
        a.rotationSpeed *= factor;
        a.speedU *= factor;
        a.speedV *= factor;
        return a;
    }
};

struct TextureTransformNoise {
    TextureTransformNoise();
    float base[4] = {};
    float amplitude[3];
    float frequency[3];
    uint32_t flags = 0;
};
static_assert(sizeof(TextureTransformNoise) == 44);

// What a map's Load gets to create one texture.
struct TextureLoadRequest {
    UINT width = 0, height = 0;
    std::string name;
    unsigned frameCount = 0;
    unsigned frameIndex = 0;
    unsigned skipLevels = 0;
    // The scene the texture is made for, which is charged for what a map
    // makes beyond the image (none outside a scene).
    Scene* scene = nullptr;
};

class CTextureSizeModifier;

class Map {
public:
    Map();
    Map(const Map& source);
    Map& operator=(const Map& source);
    virtual ~Map();

    virtual void UpdateTransform();
    virtual IDirect3DBaseTexture9* Load(
        IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request)
        = 0;
    virtual int GetMapId() const = 0;
    virtual int GetCurrentFrameIndex();
    virtual void SetFrameRate(float framesPerSecond);
    virtual void SetAnimationTime(float seconds);
    virtual void StartTransformAnimation(const TextureTransformAnimation& animation, float startTime);
    virtual TextureTransformAnimation GetTransformAnimation() const { return animation; }
    virtual void SetTransformTarget(const TextureTransformNoise& target);
    virtual void AddFrame(IDirect3DBaseTexture9* texture);
    virtual DWORD GetTexCoordIndex() const { return texCoordIndex; }
    virtual DWORD GetTextureTransformFlags() const;
    virtual IDirect3DBaseTexture9* GetCurrentTexture();

    void LoadFromTextureMap(
        const ScenePack::TextureMap& message, const ScenePackImages& images, Scene* scene, const std::string& prefix);
    void LoadWithDiffuse(
        const ScenePack::TextureMap& message, const ScenePackImages& images, Scene* scene, Map* diffuse);
    // Puts the diffuse map's colours into the frames the last load made (not
    // those it found in the scene), frame by frame.
    void CombineWithDiffuse(Map* diffuse);

    const std::string& GetName() const { return name; }
    uint16_t GetAddressModeBits() const { return addressModeBits; }
    D3DTEXTUREADDRESS GetAddressU() const { return addressU; }
    D3DTEXTUREADDRESS GetAddressV() const { return addressV; }
    void SetAddressModes(D3DTEXTUREADDRESS u, D3DTEXTUREADDRESS v);
    void SetTexCoordIndex(uint16_t index);
    void SetFixedFrame(int frame) { fixedFrame = frame; }
    void ChangeFrameRate(float framesPerSecond);
    void ClearFrames();
    IDirect3DBaseTexture9* const* GetFrames() const { return frames.empty() ? nullptr : frames.data(); }
    size_t GetFrameCount() const { return frames.size(); }
    void SetTransformOffset(float u, float v);
    void SetTransformScale(float u, float v);
    const D3DXMATRIX* GetTextureMatrix() const { return &textureMatrix; }
    bool HasChanged();
    bool WasLoadedHere() const { return loadedHere; }
    CLocalTimer& GetFrameTimer() { return frameTimer; }
    CLocalTimer& GetTransformTimer() { return transformTimer; }

    // Class-wide settings.
    // Asked before every texture of a map is created (null: the sizes of
    // the scene pack); the application halves sizes through it.
    using CTextureSizeModifier = ::CTextureSizeModifier;
    static void SetTextureSizeModifier(CTextureSizeModifier* modifier);
    static CTextureSizeModifier* GetTextureSizeModifier();
    static DWORD SetTextureFilter(DWORD filter);
    static DWORD GetTextureFilter() { return s_TextureFilter; }
    static void SetEnvironmentCamera(Camera* camera) { s_EnvironmentCamera = camera; }
    static void SetProjectionCamera(Camera* camera) { s_ProjectionCamera = camera; }
    static void SetProjectorCamera(Camera* camera) { s_ProjectorCamera = camera; }
    static void ForgetCamera(const Camera* camera)
    {
        for (Camera** c : { &s_EnvironmentCamera, &s_ProjectionCamera, &s_ProjectorCamera })
            if (*c == camera)
                *c = nullptr;
    }
    // The registry of cube textures by map name (one reference each).
    static IDirect3DCubeTexture9* FindRegisteredCube(const std::string& name);
    static void RegisterCube(const std::string& name, IDirect3DCubeTexture9* cube);
    static void ClearCubeRegistry();

protected:
    // Creates a 2-D texture from image data in the kind's format.
    IDirect3DTexture9* CreateTexture(
        const void* data, UINT size, const TextureLoadRequest& request, UINT mipLevels, D3DFORMAT format);

    std::string name;
    uint16_t texCoordIndex = 0;
    std::vector<IDirect3DBaseTexture9*> frames;
    CLocalTimer frameTimer;
    float frameRate = 0.0f;
    uint16_t addressModeBits = 0;
    D3DTEXTUREADDRESS addressU = D3DTADDRESS_WRAP;
    D3DTEXTUREADDRESS addressV = D3DTADDRESS_WRAP;
    CLocalTimer transformTimer;
    bool transformActive = false;
    bool noiseSet = false;
    TextureTransformAnimation animation;
    TextureTransformNoise noise;
    TextureTransformAnimation current { 0, 0, 0, 0, 0, 1, 1 };
    float offsetU = 0.0f, offsetV = 0.0f;
    float scaleU = 1.0f, scaleV = 1.0f;
    D3DXMATRIX textureMatrix;
    bool loadedHere = false;
    // The frames the last load made rather than found in the scene's cache.
    std::vector<size_t> framesMadeHere;
    bool changed = false;
    float frameOffset = 0.0f;
    int32_t fixedFrame = -1;

    static DWORD s_TextureFilter;
    static Camera* s_EnvironmentCamera;
    static Camera* s_ProjectionCamera;
    static Camera* s_ProjectorCamera;
};

class DiffuseMap : public Map {
public:
    IDirect3DBaseTexture9* Load(
        IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request) override;
    int GetMapId() const override { return 0; }
    virtual void SetAlphaFactor(uint8_t factor) { alphaFactor = factor; }
    virtual uint8_t GetAlphaFactor() const { return alphaFactor; }

private:
    uint8_t alphaFactor = 255;
};

class DiffuseAlphaMap : public DiffuseMap {
public:
    IDirect3DBaseTexture9* Load(
        IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request) override;
    int GetMapId() const override { return 7; }
};

class ProjectionMap : public DiffuseMap {
public:
    void UpdateTransform() override;
    int GetMapId() const override { return 9; }
    void SetExtent(float u, float v)
    {
        extentU = u;
        extentV = v;
    }

private:
    float extentU = 1024.0f, extentV = 768.0f;
};

class AlphaMap : public Map {
public:
    IDirect3DBaseTexture9* Load(
        IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request) override;
    int GetMapId() const override { return mapId; }

private:
    int32_t mapId = 5;
};

class LightMap : public Map {
public:
    IDirect3DBaseTexture9* Load(
        IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request) override;
    int GetMapId() const override { return 6; }
};

class EnvironmentMap : public Map {
public:
    EnvironmentMap() = default;
    EnvironmentMap(const EnvironmentMap& source);
    EnvironmentMap& operator=(const EnvironmentMap& source);
    ~EnvironmentMap() override;

    void UpdateTransform() override;
    IDirect3DBaseTexture9* Load(
        IDirect3DDevice9* device, const void* data, UINT size, const TextureLoadRequest& request) override;
    int GetMapId() const override { return 4; }
    DWORD GetTexCoordIndex() const override;
    DWORD GetTextureTransformFlags() const override;
    IDirect3DBaseTexture9* GetCurrentTexture() override;

    std::string GetName() const { return name; }
    IDirect3DCubeTexture9* GetCubeTexture() const { return cubeTexture; }
    void SetCubeTexture(IDirect3DCubeTexture9* texture);
    bool IsCubeComplete() const { return cubeComplete; }

private:
    friend class Map;
    IDirect3DCubeTexture9* cubeTexture = nullptr;
    bool cubeComplete = false;
};

// Reduced copy of DDS data without its k largest levels; empty when the data
// are to be used unchanged.
std::vector<uint8_t> DropDdsLevels(const uint8_t* data, size_t size, unsigned k);
// Writes the mean of red, green and blue into the alpha of every texel
// (with the threshold: 0 below a mean of 5, full otherwise).
void AlphaFromColor(IDirect3DTexture9* texture, bool threshold);

// Draws scene packs headless through the engine, the way the show draws its
// landscape: the sky first, behind everything, then the scene under one
// camera, with the show's distance fog. For the preview program, the tests
// and the benchmark.
#pragma once

#include "ScenePackKit.h"
#include "image.h"

#include <d3d9.h>

#include <memory>
#include <string>
#include <vector>

class Scene;

namespace content::preview {

struct FrameStats {
    unsigned triangles = 0;
    unsigned drawCalls = 0;
};

struct FogSettings {
    float density = 0.00009f; // exponential fog, as the show's tuning file sets it
    float r = 0.726f, g = 0.633f, b = 0.525f;
};

// Writes two plain "Basic" effects into the folder (material colour alone, and
// the diffuse map times the lit colour, on the fixed-function pipeline), for
// looking at packs where the show's own effects are not at hand. Returns the
// folder.
std::string WriteStandInEffects(const std::string& folder);

class PackView {
public:
    // Opens an OpenGL device of the given size (SDL's offscreen driver when
    // no display is set) and mounts the folders at the front of the main
    // storage, first folder first. Throws std::runtime_error when the device
    // cannot be made.
    PackView(int width, int height, const std::vector<std::string>& folders);
    ~PackView();
    PackView(const PackView&) = delete;
    PackView& operator=(const PackView&) = delete;

    // Loads the scene pack (a storage name); returns the log lines the load
    // wrote that report an error or a failure.
    std::vector<std::string> LoadScene(const std::string& pack);
    std::vector<std::string> LoadSky(const std::string& pack);

    // The camera: a camera of the scene by name (false when there is none),
    // or one placed at `eye` looking at `target`, fovY in radians.
    bool UseCamera(const std::string& name);
    void PlaceCamera(pack::Float3 eye, pack::Float3 target, float fovY);

    void SetFog(const FogSettings* fog); // null: no fog
    void SetClearColour(unsigned argb) { clearColour = argb; }
    // The camera's clipping distances: the landscape's by default; an
    // airplane seen from close by needs a near plane of a metre or less.
    // The device's ambient colour (0xRRGGBB) for packs that bring no light
    // of their own, such as the airplanes and the airship, which the show
    // lights with the landscape's; negative: the device's default.
    void SetAmbient(long rgb) { ambient = rgb; }
    void SetClipPlanes(float nearDistance, float farDistance)
    {
        nearPlane = nearDistance;
        farPlane = farDistance;
    }
    // A scene of the caller's on this view's device, drawn after the
    // landscape under its own camera over a fresh depth and stencil buffer,
    // as the show draws its airplanes; counted in the frame's figures. Null:
    // none. The caller keeps it alive while it is set.
    void SetOverlay(Scene* scene) { overlay = scene; }
    IDirect3DDevice9* GetDevice() const;

    FrameStats Render();
    // Waits until the device has drawn everything sent to it.
    void Finish();
    Image ReadPixels() const;

    int Width() const { return width; }
    int Height() const { return height; }
    struct Parts;

private:
    int width, height;
    unsigned clearColour = 0xFF9999FFu;
    Scene* overlay = nullptr;
    float nearPlane = 50, farPlane = 50000;
    long ambient = -1;
    std::unique_ptr<Parts> parts;
};

} // namespace content::preview

// Clouds: loose clusters of camera-facing particles. The emitter starts a
// cloud every few seconds at a point from its position generator and lays
// the cloud out over the following frames as a random chain of boxes, each
// box filled at once with particles by its volume and the cloud's density.
// A particle fades in, turns, and fades out for good once it is old and far
// from the camera (or its distance is no number), or once it is among the
// oldest past the live particles' bound.
#pragma once

#include "CloudParticleRender.h"

#include <Engine/Timer.h>

#include <d3dx9math.h>

#include <list>
#include <string>
#include <vector>

class Camera;
class CCloudPositionGenerator;
class TuningControl;

struct TCloudParticleOptions {
    float ParticleStartTransparenceTime = 0.5f;
    float ParticleEndTransparenceTime = 0.5f;
    float ParticleMaxTransparence = 1.0f;
    float ParticleStartSizeFrom = 0.5f;
    float ParticleStartSizeTo = 1.0f;
    float ParticleSizeSpeedFrom = 0.0f;
    float ParticleSizeSpeedTo = 0.5f;
    float ParticleStartAngleFrom = 0.0f;
    float ParticleStartAngleTo = 6.2831855f;
    float ParticleAngleSpeedFrom = -2.0f;
    float ParticleAngleSpeedTo = 2.0f;
    int MaxCloudsNumber = 3;
    int CloudBoxesNumberFrom = 5;
    int CloudBoxesNumberTo = 10;
    float TimePerCloudFrom = 2.0f;
    float TimePerCloudTo = 5.0f;
    float CloudSizeFrom = 50.0f;
    float CloudSizeTo = 500.0f;
    float NewCloudCameraDistance = 1000.0f;
    float NewCloudPositionDispersionWidth = 2000.0f;
    float NewCloudPositionDispersionHeight = 150.0f;
    float CloudsDensityFrom = 0.00001f;
    float CloudsDensityTo = 0.000005f;

    // Binds every field to prefix + "." + its name; each setter runs at once.
    void Bind(const std::string& prefix, TuningControl& tuning);
};

// One box of a cloud: a corner relative to the cloud point (z up) and the
// extents along x, y and z.
struct TCloudBox {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;

    // A new box beside this one, on top of it or hanging below it.
    TCloudBox MakeNeighbour() const;
    // The number of particles the box holds at a density.
    int ParticleCount(float density) const;
};

struct TCloudParticle {
    bool dead = false;
    D3DXVECTOR3 position { 0.0f, 0.0f, 0.0f };
    float size = 0.0f;
    float age = 0.0f;
    float alpha = 0.0f;
    float fadeInTime = 0.0f;
    float fadeOutTime = 0.0f;
    float angle = 0.0f;
    float angleSpeed = 0.0f;
    float colourFactor = 1.0f;
    const TCloudParticleOptions* options = nullptr;
    float fadeOutTimer = 0.0f;
    float fadingOut = 0.0f;

    // Ages the particle by dt; the camera position decides the fade-out
    // (none starts without a camera).
    void Update(float dt, const float* cameraPosition);
    // Starts the fade-out now; the particle dies when it has run.
    void BeginFadeOut();
};

class CCloudEmitter {
public:
    // Advances the emitter; returns how many particles to create now, all in
    // currentBox.
    int Step(float dt);

    float timeToNextCloud = 0.0f;
    const TCloudParticleOptions* options = nullptr;
    D3DXVECTOR3 cloudPoint { 0.0f, 0.0f, 0.0f };
    unsigned cloudsStarted = 0;
    int state = 0; // 0 idle, 1 building
    CCloudPositionGenerator* positionGenerator = nullptr;
    float cloudSize = 0.0f;
    float cloudDensity = 0.0f;
    unsigned boxCount = 0;
    TCloudBox currentBox;
    std::vector<TCloudBox> boxes;
};

class CCloudParticleSystem {
public:
    // The most particles that live without fading. Particles fade only far
    // from the camera, so a camera that stays among the clouds (an airplane
    // with nowhere to fly, a position that is no number) would keep every
    // cloud of the run; past this bound the oldest start their fade-out.
    // The show keeps at most a few thousand (an hour of flight over the
    // landmarks: about 3,100 behind the airplane, 7,400 with a camera
    // standing still for a minute at a time); the renderer draws 10,000.
    static constexpr size_t MaxLiveParticles = 20000;

    CCloudParticleSystem();
    CCloudParticleSystem(const CCloudParticleSystem&) = delete;
    CCloudParticleSystem& operator=(const CCloudParticleSystem&) = delete;

    // Emits the particles of this step, then ages every particle; the oldest
    // past MaxLiveParticles not yet fading start their fade-out.
    void Update(float dt);
    // Frees the particles whose fade-out has ended.
    void DeleteDeadParticles();
    // Appends a particle (and its reference in the renderer); returns it.
    TCloudParticle& AddParticle(const TCloudParticle& particle);

    static void SetCamera(Camera* camera) { s_pCamera = camera; }
    static Camera* GetCamera() { return s_pCamera; }

    std::list<TCloudParticle> particles;
    CCloudParticleRenderer renderer;
    CCloudEmitter emitter;
    CLocalTimer timer;
    TCloudParticleOptions options;

private:
    static Camera* s_pCamera;
};

#include "CloudParticleSystem.h"

#include "CloudPositionGenerator.h"
#include "TruncateToInt.h"

#include <Engine/Camera.h>
#include <Engine/MathUtils.h>
#include <Engine/TuningControl.h>

#include <cmath>
#include <cstdlib>
#include <iterator>

Camera* CCloudParticleSystem::s_pCamera = nullptr;

// ---------------------------------------------------------------------------
// Options

void TCloudParticleOptions::Bind(const std::string& prefix, TuningControl& tuning)
{
    auto bindFloat = [&](const char* name, float& field) {
        tuning.AddChangeHandler(prefix + "." + name, [&field](float value) { field = value; });
    };
    auto bindInt = [&](const char* name, int& field) {
        tuning.AddChangeHandler(prefix + "." + name, [&field](float value) { field = TruncateToInt(value); });
    };
    bindFloat("ParticleStartTransparenceTime", ParticleStartTransparenceTime);
    bindFloat("ParticleEndTransparenceTime", ParticleEndTransparenceTime);
    bindFloat("ParticleMaxTransparence", ParticleMaxTransparence);
    bindFloat("ParticleStartSizeFrom", ParticleStartSizeFrom);
    bindFloat("ParticleStartSizeTo", ParticleStartSizeTo);
    bindFloat("ParticleSizeSpeedFrom", ParticleSizeSpeedFrom);
    bindFloat("ParticleSizeSpeedTo", ParticleSizeSpeedTo);
    bindFloat("ParticleStartAngleFrom", ParticleStartAngleFrom);
    bindFloat("ParticleStartAngleTo", ParticleStartAngleTo);
    bindFloat("ParticleAngleSpeedFrom", ParticleAngleSpeedFrom);
    bindFloat("ParticleAngleSpeedTo", ParticleAngleSpeedTo);
    bindInt("MaxCloudsNumber", MaxCloudsNumber);
    bindFloat("NewCloudCameraDistance", NewCloudCameraDistance);
    bindFloat("NewCloudPositionDispersionWidth", NewCloudPositionDispersionWidth);
    bindFloat("NewCloudPositionDispersionHeight", NewCloudPositionDispersionHeight);
    bindInt("CloudBoxesNumberFrom", CloudBoxesNumberFrom);
    bindInt("CloudBoxesNumberTo", CloudBoxesNumberTo);
    bindFloat("TimePerCloudFrom", TimePerCloudFrom);
    bindFloat("TimePerCloudTo", TimePerCloudTo);
    bindFloat("CloudSizeFrom", CloudSizeFrom);
    bindFloat("CloudSizeTo", CloudSizeTo);
    bindFloat("CloudsDensityFrom", CloudsDensityFrom);
    bindFloat("CloudsDensityTo", CloudsDensityTo);
}

// ---------------------------------------------------------------------------
// Boxes

TCloudBox TCloudBox::MakeNeighbour() const
{
    TCloudBox box;
    const int side = std::rand() % 2;
    box.x = x + 0.8f * RandomFloat(-sx, sx);
    box.y = y + 0.8f * RandomFloat(-sy, sy);
    // One draw has always been spent here without use; keeping it keeps the
    // random sequence (and so the sky) of every run the same.
    std::rand();
    box.sx = RandomFloat(100.0f, 200.0f);
    box.sy = RandomFloat(100.0f, 200.0f);
    box.sz = RandomFloat(30.0f, 60.0f);
    box.z = side == 1 ? z + sz : z - box.sz;
    return box;
}

int TCloudBox::ParticleCount(float density) const
{
    return TruncateToInt(sy * sx * sz * density);
}

// ---------------------------------------------------------------------------
// Particles

void TCloudParticle::Update(float dt, const float* cameraPosition)
{
    age += dt;
    float a = fadeInTime > age ? age / fadeInTime : 1.0f;
    if (fadingOut != 0.0f) {
        if (fadeOutTimer > fadeOutTime)
            dead = true;
        a = 1.0f - fadeOutTimer / fadeOutTime;
        fadeOutTimer += dt;
    }
    alpha = a * options->ParticleMaxTransparence;
    angle += dt * angleSpeed;
    if (cameraPosition) {
        const float dx = position.x - cameraPosition[0];
        const float dy = position.y - cameraPosition[1];
        const float dz = position.z - cameraPosition[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // A distance that is no number (a camera or a cloud somewhere no
        // number says) counts as far.
        if (!(d <= options->NewCloudCameraDistance) && age > 6.0f && fadingOut == 0.0f)
            BeginFadeOut();
    }
}

void TCloudParticle::BeginFadeOut()
{
    fadingOut = 1.0f;
    fadeOutTimer = 0.0f;
}

// ---------------------------------------------------------------------------
// Emitter

int CCloudEmitter::Step(float dt)
{
    timeToNextCloud -= dt;
    if (state == 0) {
        // A negative limit wraps to a huge unsigned one: no limit.
        if (cloudsStarted < static_cast<unsigned>(options->MaxCloudsNumber) && timeToNextCloud <= 0.0f) {
            ++cloudsStarted;
            timeToNextCloud = RandomFloat(options->TimePerCloudFrom, options->TimePerCloudTo);
            cloudPoint = positionGenerator ? positionGenerator->GetNewCloudPosition() : D3DXVECTOR3(0, 0, 0);
            state = 1;
            boxes.clear();
            boxCount = static_cast<unsigned>(
                TruncateToInt(RandomFloat(float(options->CloudBoxesNumberFrom), float(options->CloudBoxesNumberTo))));
            cloudSize = RandomFloat(options->CloudSizeFrom, options->CloudSizeTo);
            cloudDensity = RandomFloat(options->CloudsDensityFrom, options->CloudsDensityTo);
        }
        return 0;
    }

    const size_t n = boxes.size();
    if (n >= boxCount) {
        state = 0;
        return 0;
    }
    TCloudBox box;
    if (n == 0) {
        box.x = RandomFloat(-cloudSize, cloudSize);
        box.y = RandomFloat(-cloudSize, cloudSize);
        box.z = RandomFloat(-cloudSize, cloudSize);
        box.sx = RandomFloat(100.0f, 200.0f);
        box.sy = RandomFloat(100.0f, 200.0f);
        box.sz = RandomFloat(30.0f, 60.0f);
    } else {
        box = boxes[size_t(std::rand()) % n].MakeNeighbour();
    }
    boxes.push_back(box);
    currentBox = box;
    return box.ParticleCount(cloudDensity);
}

// ---------------------------------------------------------------------------
// System

CCloudParticleSystem::CCloudParticleSystem()
    : timer(1.0f, 0.0f, GetGlobalTimer())
{
    emitter.options = &options;
}

TCloudParticle& CCloudParticleSystem::AddParticle(const TCloudParticle& particle)
{
    particles.push_back(particle);
    TCloudParticle& added = particles.back();
    renderer.AddParticle(&added);
    return added;
}

void CCloudParticleSystem::Update(float dt)
{
    const int count = emitter.Step(dt);
    for (int i = 0; i < count; ++i) {
        const TCloudBox& box = emitter.currentBox;
        const float z = RandomFloat(box.z, box.z + box.sz);
        const float y = RandomFloat(box.y, box.y + box.sy);
        const float x = RandomFloat(box.x, box.x + box.sx);
        TCloudParticle p;
        p.position = emitter.cloudPoint + D3DXVECTOR3(x, y, z);
        p.size = RandomFloat(options.ParticleStartSizeFrom, options.ParticleStartSizeTo);
        std::rand(); // drawn and not used, as always
        p.angle = RandomFloat(options.ParticleStartAngleFrom, options.ParticleStartAngleTo);
        p.angleSpeed = RandomFloat(options.ParticleAngleSpeedFrom, options.ParticleAngleSpeedTo);
        p.fadeInTime = options.ParticleStartTransparenceTime;
        p.fadeOutTime = options.ParticleEndTransparenceTime;
        p.options = &options;
        AddParticle(p);
    }

    // Every walk of the lists costs a miss per particle once the heap has
    // scattered them: the walk that ages them also counts those not fading.
    const float* cameraPosition = s_pCamera ? s_pCamera->GetPosition() : nullptr;
    size_t steady = 0;
    for (TCloudParticle& p : particles) {
        p.Update(dt, cameraPosition);
        steady += !p.dead && p.fadingOut == 0.0f;
    }

    // Past the bound, the oldest of those not fading yet begin to fade: a
    // walk from the oldest that ends with the last of them.
    for (auto it = particles.begin(); steady > MaxLiveParticles && it != particles.end(); ++it)
        if (!it->dead && it->fadingOut == 0.0f) {
            it->BeginFadeOut();
            --steady;
        }
}

void CCloudParticleSystem::DeleteDeadParticles()
{
    // The dead are taken out of the list first and freed last. The renderer
    // drops its references while it fills its vertices; a renderer that
    // stopped early must not keep any to freed particles, so with any dead
    // it looks through its own.
    std::list<TCloudParticle> dead;
    for (auto it = particles.begin(); it != particles.end();) {
        const auto next = std::next(it);
        if (it->dead)
            dead.splice(dead.end(), particles, it);
        it = next;
    }
    if (!dead.empty())
        renderer.ForgetDeadParticles();
}

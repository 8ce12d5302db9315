// Modifiers that shake objects with smooth pseudo-random motion: rigid
// translation, rotation and scaling noise over a shared noise generator, and
// two vertex modifiers that deform the meshes of a geometry object.
#pragma once
#include <Engine/Object.h>
#include <Engine/Timer.h>
#include <d3dx9math.h>
#include <string>
#include <vector>

class GeomObject;

// Three noise channels, each running along the time axis of its own clock.
class CNoiseCoord {
public:
    CNoiseCoord();

    void SetFrequency(float x, float y, float z);
    void SetFrequency(const D3DXVECTOR3& f) { SetFrequency(f.x, f.y, f.z); }
    void SetFrequency(float f) { SetFrequency(f, f, f); }
    D3DXVECTOR3 GetFrequency();
    void SetInput(const D3DXVECTOR3& v) { input = v; }
    void SetScale(const D3DXVECTOR3& v) { scale = v; }
    void SetScale(float v) { scale = D3DXVECTOR3(v, v, v); }
    const D3DXVECTOR3& GetScale() const { return scale; }
    void SetPhase(float x, float y, float z) { phase = D3DXVECTOR3(x, y, z); }
    void SetPhase(const D3DXVECTOR3& v) { phase = v; }
    void SetPhase(float v) { phase = D3DXVECTOR3(v, v, v); }
    void SetStrength(float x, float y, float z);
    void SetStrength(const D3DXVECTOR3& v) { SetStrength(v.x, v.y, v.z); }
    void SetStrength(float v);
    const D3DXVECTOR3& GetStrength() const { return maximum; }
    // atOne: the value at noise 1, atZero: the value at noise 0.
    void SetRange(const D3DXVECTOR3& atOne, const D3DXVECTOR3& atZero);
    void GetRange(D3DXVECTOR3& minimumOut, D3DXVECTOR3& maximumOut) const
    {
        minimumOut = minimum;
        maximumOut = maximum;
    }
    void FadeTo(float target, float duration);
    float GetFadeFactor() const { return fadeFactor; }
    bool IsChannelOn(int c) const { return channelOn[c]; }
    // The noise vector; the result buffer is shared by all instances and
    // holds until the next call.
    const D3DXVECTOR3& GetNoise();

    // The clocks, for whoever drives time by hand.
    CLocalTimer& GetClock(int axis) { return clocks[axis]; }
    CLocalTimer& GetFadeClock() { return fadeClock; }

private:
    CLocalTimer clocks[3];
    D3DXVECTOR3 phaseInUse;
    D3DXVECTOR3 input { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 scale { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 phase { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 maximum { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 minimum { 0.0f, 0.0f, 0.0f };
    bool isSigned = true;
    bool rangeMode = false;
    bool channelOn[3] = { false, false, false };
    float fadeFactor = 1.0f;
    bool fading = false;
    CLocalTimer fadeClock;
    float fadeSource = 0.0f;
    float fadeTarget = 0.0f;
};

class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseTranslation"; }
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseRotation"; }
};

class CNoiseScaling : public ObjectModifier, public CNoiseCoord {
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "NoiseScaling"; }
};

// Noise displacement of every vertex of a geometry object's meshes.
class MaxNoiseModifier : public ObjectModifier {
public:
    MaxNoiseModifier();
    void Apply(Object* object) override;
    std::string GetName() override { return "Undefined"; }

    void SetParameters(float scale, float speed, float phaseOffset, const D3DXVECTOR3& strength, bool falloff);
    void SetScale(float s) { scale = s; }
    void SetSpeed(float s) { speed = s; }
    void SetStrength(const D3DXVECTOR3& s) { strength = s; }
    void SetFalloff(bool on)
    {
        falloff = on;
        captured = false;
    }
    void SetPhaseOffset(float value)
    {
        phaseOffset = value;
        captured = false;
    }
    void SetCameraFade(bool on, float nearDistance, float farDistance)
    {
        cameraFade = on;
        fadeNear = nearDistance;
        fadeFar = farDistance;
    }
    void SetDrift(const D3DXVECTOR3& direction, float driftSpeedValue)
    {
        driftDirection = direction;
        driftSpeed = driftSpeedValue;
    }
    CLocalTimer& GetClock() { return clock; }

private:
    struct RestRecord {
        float x, y, z, distance, weight;
    };
    void Capture(GeomObject* object);

    float scale = 1.0f;
    float speed = 1.0f;
    float phaseOffset = 0.0f;
    D3DXVECTOR3 strength { 0.0f, 0.0f, 0.0f };
    std::vector<std::vector<RestRecord>> rest;
    std::vector<std::vector<float*>> vertexPointers;
    bool captured = false;
    bool falloff = false;
    float phase = 0.0f;
    CLocalTimer clock;
    bool cameraFade = false;
    float fadeNear = 0.0f;
    float fadeFar = 100.0f;
    double lastClockTime = 0.0;
    D3DXVECTOR3 driftOffset { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 driftDirection { 0.0f, 0.0f, 0.0f };
    float driftSpeed = 0.0f;
};

// Lets every vertex swing back and forth around its rest position with a
// random amplitude and speed, more the farther it lies from the object's
// origin.
class VertexJitterModifier : public ObjectModifier {
public:
    void Apply(Object* object) override;
    std::string GetName() override { return "Undefined"; }

    void SetChannels(bool x, bool y, bool z)
    {
        channelOn[0] = x;
        channelOn[1] = y;
        channelOn[2] = z;
    }
    void SetAmplitude(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum)
    {
        amplitudeMin = minimum;
        amplitudeMax = maximum;
    }
    void SetSpeed(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum)
    {
        speedMin = minimum;
        speedMax = maximum;
    }
    void ClearCaptured() { captured = false; }
    // The clock all jitter modifiers share.
    static CLocalTimer& GetClock();

private:
    struct RestRecord {
        float x, y, z, weight, distance;
    };
    struct SwingState {
        float offset[3] = { 0.0f, 0.0f, 0.0f };
        int32_t lastTime[3] = { 0, 0, 0 };
        float speed[3] = { 1.0f, 1.0f, 1.0f };
    };
    bool channelOn[3] = { false, false, false };
    D3DXVECTOR3 amplitudeMin { 0.0f, 0.0f, 0.0f }, amplitudeMax { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 speedMin { 0.0f, 0.0f, 0.0f }, speedMax { 0.0f, 0.0f, 0.0f };
    std::vector<std::vector<RestRecord>> rest;
    std::vector<std::vector<SwingState>> swings;
    bool captured = false;
};

// Where new clouds start. The airplane generator puts them on the main
// airplane's flight path a tuned distance ahead, at its height, spread at
// random across the direction of flight and up or down. In warm-up mode it
// walks the track the airplane flies through over a simulated period, so the
// first frame already has clouds behind and ahead of it.
#pragma once

#include <d3dx9math.h>

class Airplane;
class CPath;
struct TCloudParticleOptions;

class CCloudPositionGenerator {
public:
    virtual D3DXVECTOR3 GetNewCloudPosition() = 0;

protected:
    ~CCloudPositionGenerator() = default;
};

class CCloudAirplanePosGenerator : public CCloudPositionGenerator {
public:
    CCloudAirplanePosGenerator() = default;
    virtual ~CCloudAirplanePosGenerator() = default;

    // With an airplane every call draws two random numbers; without one the
    // result is the origin and none is drawn.
    D3DXVECTOR3 GetNewCloudPosition() override;
    // Enters warm-up mode over `duration` seconds (recording the airplane's
    // path start, direction and speed) or leaves it.
    void BeginWarmUp(bool enable, float duration);
    // Leaves warm-up mode for good: flag off, duration and clock 0.
    void EndWarmUp();
    void AdvanceWarmUp(float dt) { warmUpTime += dt; }

    void SetOptions(const TCloudParticleOptions* value) { options = value; }
    void SetAirplane(Airplane* value) { airplane = value; }
    Airplane* GetAirplane() const { return airplane; }
    bool IsWarmUp() const { return warmUp; }
    float GetWarmUpTime() const { return warmUpTime; }
    void SetWarmUpTime(float value) { warmUpTime = value; }
    float GetWarmUpDuration() const { return warmUpDuration; }
    const D3DXVECTOR3& GetStartPoint() const { return startPoint; }
    const D3DXVECTOR3& GetStartDirection() const { return startDirection; }
    const D3DXVECTOR3& GetPathStart() const { return pathStart; }
    float GetSpeed() const { return speed; }

private:
    const TCloudParticleOptions* options = nullptr;
    Airplane* airplane = nullptr;
    bool warmUp = false;
    float warmUpTime = 0.0f;
    float warmUpDuration = 0.0f;
    D3DXVECTOR3 startPoint { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 startDirection { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 pathStart { 0.0f, 0.0f, 0.0f };
    CPath* path = nullptr;
    float speed = 0.0f;
};

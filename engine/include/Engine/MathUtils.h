// Small numeric routines shared by culling, headings, noise and distances.
// Angles are radians; the world's up axis is z.
#pragma once

#include <cstdint>

#include <d3dx9math.h>

// Intrusive reference count of meshes and managed textures (main thread only).
class RefCounter {
public:
    RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;
    virtual ~RefCounter() = default;

    void AddRef() { ++m_iRefCount; }
    // Destroys the object when the last reference goes.
    void Release()
    {
        if (m_iRefCount-- == 1)
            delete this;
    }
    int GetRefCount() const { return m_iRefCount; }

private:
    int m_iRefCount = 0;
};

struct BoundingBox {
    D3DXVECTOR3 m_Min;
    D3DXVECTOR3 m_Max;
};

float RandomFloat(float min, float max);
bool IsNearZero(float x);
int PointPlaneSide(const float plane[4], const D3DXVECTOR3& point);
bool IsPointInFrustum(const float planes[24], const D3DXVECTOR3& point);
bool RayIntersectsBox(
    const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius, const D3DXVECTOR3& centre);
bool SphereIntersectsOrientedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
    const D3DXMATRIX& world, const D3DXVECTOR3& centre);
void DirectionToYawPitch(const D3DXVECTOR3& direction, float* yaw, float* pitch);
D3DXVECTOR3 YawPitchToDirection(float yaw, float pitch);
float AngleLerp(float a, float b, float t);
D3DXVECTOR3 DirectionLerp(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t);
float AngleBetween(const D3DXVECTOR3& u, const D3DXVECTOR3& v);
float Lerp(float a, float b, float t);
float PerlinNoise3(float x, float y, float z);
float FastSqrt(float x);

// The 65536 mantissas FastSqrt reads: entry i of the first half for 2..4,
// entry i of the second half for 1..2.
extern const uint32_t* const SqrtMantissaTable;

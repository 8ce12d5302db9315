/*
 * Scalar and vector helpers for the engine: visibility and intersection tests, conversion between
 * directions and yaw/pitch angles, interpolation, gradient noise and a table-driven square root.
 * The intersection tests work on world data the caller passes in and keep no state. DirectionLerp
 * goes through the angle conversions in both directions, so those two must keep the same axis and
 * sign conventions. The noise and the square root read lookup tables that are built once and then
 * only read.
 */
#include "Engine/MathUtils.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float FloatMax = 3.4028235e38f;
constexpr float Pi = 3.14159265358979323846f;

// Copying the bytes is the defined way to reinterpret a float; reading it through a uint32_t
// pointer would break the aliasing rules.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

struct SqrtTables {
    std::array<uint32_t, 65536> entries;
    SqrtTables()
    {
        // The index is the lowest exponent bit followed by the top 15 mantissa bits. The first
        // half covers 2.0 up to 4.0 (that bit is 0), the second 1.0 up to 2.0 (that bit is 1).
        // Only the root's mantissa is kept, since FastSqrt works out the exponent itself.
        for (uint32_t i = 0; i < 32768; ++i) {
            entries[i] = FloatBits(std::sqrt(BitsFloat((0x400000u | i) << 8))) & 0x7FFFFFu;
            entries[32768 + i] = FloatBits(std::sqrt(BitsFloat((0x3F8000u | i) << 8))) & 0x7FFFFFu;
        }
    }
};

// Filled during static initialisation, before the program's entry.
const SqrtTables g_SqrtTables;

// The 256-entry permutation of the improved-noise reference.
const int kPermutation[256] = { 151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30,
    69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11,
    32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77,
    146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25,
    63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109,
    198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59, 227,
    47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167,
    43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34,
    242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199,
    106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243,
    141, 128, 195, 78, 66, 215, 61, 156, 180 };

const int* NoisePermutation()
{
    // The permutation is stored twice so that PerlinNoise3 can add a cell (at most 255), a table
    // value (at most 255) and 1 without wrapping: the largest index is 511.
    static const std::array<int, 512> table = [] {
        std::array<int, 512> p {};
        for (int i = 0; i < 256; ++i)
            p[i] = p[256 + i] = kPermutation[i];
        return p;
    }();
    return table.data();
}

// Rises from 0 to 1 with zero slope and curvature at both ends, so neighbouring noise cells join
// smoothly; 0.5 gives 0.5.
float Fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}
float NoiseLerp(float t, float a, float b)
{
    return a + t * (b - a);
}
// The dot product of (x, y, z) with a gradient chosen by the low four bits of the hash. Hash 0
// gives x + y, hash 5 gives z - x; 12 to 15 repeat earlier gradients to fill the sixteen.
float Grad(int hash, float x, float y, float z)
{
    int h = hash & 15;
    float u = h < 8 ? x : y;
    float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

} // namespace

const uint32_t* const SqrtMantissaTable = g_SqrtTables.entries.data();

float RandomFloat(float min, float max)
{
    return min + static_cast<float>(std::rand()) / 32767.0f * (max - min);
}

bool IsNearZero(float x)
{
    return x > -0.00001f && x < 0.00001f;
}

int PointPlaneSide(const float plane[4], const D3DXVECTOR3& point)
{
    float d = plane[0] * point.x + plane[1] * point.y + plane[2] * point.z + plane[3];
    return d > 0.0f ? 1 : (d < 0.0f ? -1 : 0);
}

// The six planes lie one after another, four floats each, with normals pointing inwards. A point
// exactly on a plane counts as inside.
bool IsPointInFrustum(const float planes[24], const D3DXVECTOR3& point)
{
    for (int i = 0; i < 6; ++i) {
        const float* p = planes + i * 4;
        if (p[0] * point.x + p[1] * point.y + p[2] * point.z + p[3] < 0.0f)
            return false;
    }
    return true;
}

// Narrows the ray's range of parameters to the part inside each pair of faces; the box is hit if a
// range is left that is not wholly behind the origin. An origin inside the box is a hit.
bool RayIntersectsBox(
    const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)
{
    float entry = -FloatMax, exit = FloatMax;
    const float* mn = &boxMin.x;
    const float* mx = &boxMax.x;
    const float* o = &origin.x;
    const float* d = &direction.x;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray nearly parallel to these faces would divide by almost zero, so only the origin's
        // position decides.
        if (std::fabs(d[axis]) < 0.00001f) {
            if (o[axis] < mn[axis] || o[axis] > mx[axis])
                return false;
        } else {
            if ((o[axis] < mn[axis] && d[axis] < 0.0f) || (o[axis] > mx[axis] && d[axis] > 0.0f))
                return false;
            float t1 = (mn[axis] - o[axis]) / d[axis];
            float t2 = (mx[axis] - o[axis]) / d[axis];
            if (t1 > t2)
                std::swap(t1, t2);
            if (t1 > entry)
                entry = t1;
            if (t2 < exit)
                exit = t2;
        }
        if (entry > exit || exit < 0.0f)
            return false;
    }
    return true;
}

// Sums the squared distance from the centre to the box, axis by axis; an axis on which the centre
// lies within the box adds nothing. Touching counts as a hit.
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius, const D3DXVECTOR3& centre)
{
    float sum = 0.0f;
    const float* mn = &boxMin.x;
    const float* mx = &boxMax.x;
    const float* c = &centre.x;
    for (int axis = 0; axis < 3; ++axis) {
        if (c[axis] < mn[axis])
            sum += (c[axis] - mn[axis]) * (c[axis] - mn[axis]);
        else if (c[axis] > mx[axis])
            sum += (c[axis] - mx[axis]) * (c[axis] - mx[axis]);
    }
    return sum <= radius * radius;
}

bool SphereIntersectsOrientedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
    const D3DXMATRIX& world, const D3DXVECTOR3& centre)
{
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &world);
    // A second point, one radius away, goes through the same inverse to measure the radius in box
    // space: a world matrix that scales by 2 halves it.
    D3DXVECTOR3 edge = centre + D3DXVECTOR3(0.0f, 0.0f, 1.0f) * radius;
    D3DXVECTOR3 localCentre, localEdge;
    D3DXVec3TransformCoord(&localCentre, &centre, &inverse);
    D3DXVec3TransformCoord(&localEdge, &edge, &inverse);
    D3DXVECTOR3 span = localEdge - localCentre;
    float localRadius = std::sqrt(span.x * span.x + span.y * span.y + span.z * span.z);
    return SphereIntersectsBox(boxMin, boxMax, localRadius, localCentre);
}

void DirectionToYawPitch(const D3DXVECTOR3& direction, float* yaw, float* pitch)
{
    float y = std::asin(direction.y / std::sqrt(direction.x * direction.x + direction.y * direction.y));
    // asin covers only the half circle with positive x, so the other half is mirrored: (-1, 0, 0)
    // gives 0, then Pi.
    if (direction.x < 0.0f)
        y = Pi - y;
    float p = -std::asin(direction.z);
    // A vertical direction divides 0 by 0 above; its yaw is taken as 0.
    if (std::isnan(y))
        y = 0.0f;
    if (std::isnan(p))
        p = 0.0f;
    if (yaw)
        *yaw = y;
    if (pitch)
        *pitch = p;
}

D3DXVECTOR3 YawPitchToDirection(float yaw, float pitch)
{
    D3DXMATRIX rotY, rotZ, rotation;
    D3DXMatrixRotationY(&rotY, pitch);
    D3DXMatrixRotationZ(&rotZ, yaw);
    // Pitch is applied first, then yaw. A positive pitch lowers z, matching the minus sign in
    // DirectionToYawPitch.
    D3DXMatrixMultiply(&rotation, &rotY, &rotZ);
    D3DXVECTOR3 forward(1.0f, 0.0f, 0.0f), result;
    D3DXVec3TransformCoord(&result, &forward, &rotation);
    return result;
}

float AngleLerp(float a, float b, float t)
{
    float d = b - a;
    // Takes the shorter way round: from 3 to -3 the difference of -6 becomes about 0.28, so
    // halfway is about 3.14. The result is not wrapped back into a range.
    if (std::fabs(d) > Pi) {
        float around = 2.0f * Pi - std::fabs(d);
        d = d < 0.0f ? around : -around;
    }
    return a + d * t;
}

D3DXVECTOR3 DirectionLerp(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t)
{
    D3DXVECTOR3 a, b;
    // The pitch is the asin of z, which needs unit length.
    D3DXVec3Normalize(&a, &from);
    D3DXVec3Normalize(&b, &to);
    float yawA, pitchA, yawB, pitchB;
    DirectionToYawPitch(a, &yawA, &pitchA);
    DirectionToYawPitch(b, &yawB, &pitchB);
    return YawPitchToDirection(AngleLerp(yawA, yawB, t), AngleLerp(pitchA, pitchB, t));
}

float AngleBetween(const D3DXVECTOR3& u, const D3DXVECTOR3& v)
{
    float lu = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    float lv = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    float c = (u.x * v.x + u.y * v.y + u.z * v.z) / (lv * lu);
    // Rounding can push the cosine of parallel vectors just above 1, where acos is undefined.
    if (c > 1.0f)
        return 0.0f;
    return std::acos(c);
}

float Lerp(float a, float b, float t)
{
    return (1.0f - t) * a + t * b;
}

namespace {

// The lattice cell of a whole number, as its int's low byte, for any float:
// past the range of an int a float is a multiple of 256 (cell 0, as the
// conversion gave on x86), and infinity or not a number is cell 0 too.
int NoiseCell(float whole)
{
    if (!std::isfinite(whole))
        return 0;
    // fmod keeps the sign, so 256 is added before the mask: -1 becomes cell 255, next to cell 0.
    return static_cast<int>(std::fmod(whole, 256.0f) + 256.0f) & 255;
}

} // namespace

float PerlinNoise3(float x, float y, float z)
{
    const int* p = NoisePermutation();
    float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int X = NoiseCell(fx), Y = NoiseCell(fy), Z = NoiseCell(fz);
    x -= fx;
    y -= fy;
    z -= fz;
    float u = Fade(x), v = Fade(y), w = Fade(z);
    // Hashes the cell's corners one axis at a time: A and B are the two x sides, and the second
    // letter picks the y side.
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return NoiseLerp(w,
        NoiseLerp(v, NoiseLerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
            NoiseLerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
        NoiseLerp(v, NoiseLerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
            NoiseLerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}

float FastSqrt(float x)
{
    // Zero has no implicit leading mantissa bit, so the table path would return a small nonzero
    // number.
    if (x == 0.0f)
        return 0.0f;
    uint32_t v = FloatBits(x);
    uint32_t index = (v >> 8) & 0xFFFFu;
    // Halves the exponent around its bias; the mask drops the mantissa and the stray top bit left
    // for inputs below 1. For 4.0 this gives the exponent of 2.0, and table entry 32768 adds a
    // zero mantissa.
    uint32_t exponent = (((v - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
    return BitsFloat(exponent | SqrtMantissaTable[index]);
}

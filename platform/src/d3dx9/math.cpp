// D3DX math. Every function computes into a local first, so the output may
// alias any input.
#include "d3dx9math.h"

#include <algorithm>
#include <cmath>

#ifndef D3DERR_INVALIDCALL
// Fallback for when the Direct3D headers did not supply the code; it comes to 0x8876086C.
#define D3DERR_INVALIDCALL MAKE_HRESULT(1, 0x876, 2156)
#endif

namespace {

// Callers hand over a finished result, so writing *out cannot disturb an input that is still being
// read. Returning out lets calls be nested.
template <typename T> T* Store(T* out, const T& value)
{
    *out = value;
    return out;
}

// Hermite basis at s.
struct HermiteWeights {
    // Weights of the start point, start tangent, end point and end tangent. At s = 0.5 they are
    // 0.5, 0.125, 0.5 and -0.125; the point weights h1 and h3 add up to 1 at any s.
    float h1, h2, h3, h4;
    explicit HermiteWeights(float s)
    {
        const float s2 = s * s, s3 = s2 * s;
        h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
        h2 = s3 - 2.0f * s2 + s;
        h3 = -2.0f * s3 + 3.0f * s2;
        h4 = s3 - s2;
    }
};

// The curve leaves v1 along t1 and reaches v2 along t2. V needs only addition and scaling by a
// float, so one template serves the 2-D, 3-D and 4-D exports.
template <typename V> V Hermite(const V& v1, const V& t1, const V& v2, const V& t2, float s)
{
    const HermiteWeights h(s);
    return v1 * h.h1 + t1 * h.h2 + v2 * h.h3 + t2 * h.h4;
}

// Catmull-Rom through v1 (s = 0) and v2 (s = 1).
template <typename V> V CatmullRom(const V& v0, const V& v1, const V& v2, const V& v3, float s)
{
    // v0 and v3 only shape the tangents, which are (v2 - v0) / 2 at v1 and (v3 - v1) / 2 at v2.
    // For the evenly spaced values 0, 1, 2, 3 the s2 and s3 terms vanish, and s = 0.5 gives (2 +
    // 1) * 0.5 = 1.5.
    const float s2 = s * s, s3 = s2 * s;
    return (v1 * 2.0f + (v2 - v0) * s + (v0 * 2.0f - v1 * 5.0f + v2 * 4.0f - v3) * s2
               + (v1 * 3.0f - v0 - v2 * 3.0f + v3) * s3)
        * 0.5f;
}

// The weights are 1 - f - g, f and g, so f = g = 0.25 gives half of v1 and a quarter each of v2
// and v3. The point lies inside the triangle while f and g are not negative and their sum is at
// most 1.
template <typename V> V BaryCentric(const V& v1, const V& v2, const V& v3, float f, float g)
{
    return v1 + (v2 - v1) * f + (v3 - v1) * g;
}

D3DXMATRIX Identity()
{
    return D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Row vector times matrix. Translation therefore sits in the fourth row and is scaled by w: pass 1
// for points and 0 for directions. The same convention sets the order of the matrix products
// below, where the leftmost matrix acts first.
D3DXVECTOR4 Transform4(float x, float y, float z, float w, const D3DXMATRIX& m)
{
    return D3DXVECTOR4(x * m._11 + y * m._21 + z * m._31 + w * m._41, x * m._12 + y * m._22 + z * m._32 + w * m._42,
        x * m._13 + y * m._23 + z * m._33 + w * m._43, x * m._14 + y * m._24 + z * m._34 + w * m._44);
}

// X cross Y gives Z; swapping the arguments flips the sign, so the argument order in callers
// matters.
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector stays zero instead of turning into NaN through a division by 0. Callers that need
// a real direction must pass a vector with some length.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    const float len = std::sqrt(Dot(v, v));
    if (len == 0.0f)
        return D3DXVECTOR3(0, 0, 0);
    return v / len;
}

// Strides are in bytes, not elements, so the vectors may sit inside larger vertex structures. f
// maps one input element to one output element.
template <typename In, typename Out, typename F>
Out* TransformArray(Out* out, UINT outStride, const In* in, UINT inStride, UINT n, F f)
{
    auto* dst = reinterpret_cast<BYTE*>(out);
    auto* src = reinterpret_cast<const BYTE*>(in);
    for (UINT i = 0; i < n; ++i) {
        // The element is copied before its output is written, so an array can be transformed in
        // place when both strides are equal. A larger output stride over the same memory would
        // overwrite elements not yet read.
        const In value = *reinterpret_cast<const In*>(src + size_t(i) * inStride);
        *reinterpret_cast<Out*>(dst + size_t(i) * outStride) = f(value);
    }
    return out;
}

D3DXQUATERNION QuatMultiply(const D3DXQUATERNION& a, const D3DXQUATERNION& b)
{
    // Rotation a followed by b: the Hamilton product b a.
    return D3DXQUATERNION(b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
        b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z);
}

} // namespace

extern "C" {

// ---- 2-D vectors ----

FLOAT WINAPI D3DXVec2Length(const D3DXVECTOR2* pV)
{
    return std::sqrt(pV->x * pV->x + pV->y * pV->y);
}
FLOAT WINAPI D3DXVec2LengthSq(const D3DXVECTOR2* pV)
{
    return pV->x * pV->x + pV->y * pV->y;
}
FLOAT WINAPI D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    return a->x * b->x + a->y * b->y;
}
// The z part of the 3-D cross product. It is positive when b lies counter-clockwise from a with y
// pointing up: (1, 0) and (0, 1) give 1. Parallel vectors give 0.
FLOAT WINAPI D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    return a->x * b->y - a->y * b->x;
}

D3DXVECTOR2* WINAPI D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    return Store(pOut, *a + *b);
}

D3DXVECTOR2* WINAPI D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    return Store(pOut, *a - *b);
}

// Works on each component alone, so the result need not be either input: (1, 5) and (3, 2) give
// (1, 2).
D3DXVECTOR2* WINAPI D3DXVec2Minimize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    return Store(pOut, D3DXVECTOR2(std::min(a->x, b->x), std::min(a->y, b->y)));
}

D3DXVECTOR2* WINAPI D3DXVec2Maximize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b)
{
    return Store(pOut, D3DXVECTOR2(std::max(a->x, b->x), std::max(a->y, b->y)));
}

D3DXVECTOR2* WINAPI D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, FLOAT s)
{
    return Store(pOut, *pV * s);
}

// s is not clamped. Between 2 and 6, s = 0.25 gives 3 and s = 1.5 carries on to 8.
D3DXVECTOR2* WINAPI D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s)
{
    return Store(pOut, *a + (*b - *a) * s);
}

D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV)
{
    // The length is taken before the store, so pOut may be pV. A zero vector gives zero.
    const float len = D3DXVec2Length(pV);
    return Store(pOut, len == 0.0f ? D3DXVECTOR2(0, 0) : *pV / len);
}

D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pT1,
    const D3DXVECTOR2* pV2, const D3DXVECTOR2* pT2, FLOAT s)
{
    return Store(pOut, Hermite(*pV1, *pT1, *pV2, *pT2, s));
}

D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV0, const D3DXVECTOR2* pV1,
    const D3DXVECTOR2* pV2, const D3DXVECTOR2* pV3, FLOAT s)
{
    return Store(pOut, CatmullRom(*pV0, *pV1, *pV2, *pV3, s));
}

D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(
    D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2, const D3DXVECTOR2* pV3, FLOAT f, FLOAT g)
{
    return Store(pOut, BaryCentric(*pV1, *pV2, *pV3, f, g));
}

// The input counts as the point (x, y, 0, 1), and all four components come back without a division
// by w.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM)
{
    return Store(pOut, Transform4(pV->x, pV->y, 0.0f, 1.0f, *pM));
}

// Divides by the transformed w, which makes it usable with projection matrices. The matrix must
// not take the point to w = 0.
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM)
{
    const D3DXVECTOR4 r = Transform4(pV->x, pV->y, 0.0f, 1.0f, *pM);
    return Store(pOut, D3DXVECTOR2(r.x / r.w, r.y / r.w));
}

// With w = 0 the fourth row of the matrix drops out, so a direction is not moved by a translation.
// The result is not brought back to unit length.
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM)
{
    const D3DXVECTOR4 r = Transform4(pV->x, pV->y, 0.0f, 0.0f, *pM);
    return Store(pOut, D3DXVECTOR2(r.x, r.y));
}

// ---- 3-D vectors ----

FLOAT WINAPI D3DXVec3Length(const D3DXVECTOR3* pV)
{
    return std::sqrt(Dot(*pV, *pV));
}
FLOAT WINAPI D3DXVec3LengthSq(const D3DXVECTOR3* pV)
{
    return Dot(*pV, *pV);
}
FLOAT WINAPI D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return Dot(*a, *b);
}

D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return Store(pOut, Cross(*a, *b));
}

D3DXVECTOR3* WINAPI D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return Store(pOut, *a + *b);
}

D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return Store(pOut, *a - *b);
}

D3DXVECTOR3* WINAPI D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return Store(pOut, D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z)));
}

D3DXVECTOR3* WINAPI D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b)
{
    return Store(pOut, D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z)));
}

D3DXVECTOR3* WINAPI D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, FLOAT s)
{
    return Store(pOut, *pV * s);
}

D3DXVECTOR3* WINAPI D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s)
{
    return Store(pOut, *a + (*b - *a) * s);
}

D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV)
{
    return Store(pOut, Normalized(*pV));
}

D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pT1,
    const D3DXVECTOR3* pV2, const D3DXVECTOR3* pT2, FLOAT s)
{
    return Store(pOut, Hermite(*pV1, *pT1, *pV2, *pT2, s));
}

D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
    const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT s)
{
    return Store(pOut, CatmullRom(*pV0, *pV1, *pV2, *pV3, s));
}

D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(
    D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT f, FLOAT g)
{
    return Store(pOut, BaryCentric(*pV1, *pV2, *pV3, f, g));
}

// The point enters with w = 1 and the result keeps its own w; D3DXVec3TransformCoord is the
// variant that divides by it.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM)
{
    return Store(pOut, Transform4(pV->x, pV->y, pV->z, 1.0f, *pM));
}

// For an affine matrix w stays 1 and the division changes nothing; for a projection it is the
// perspective divide. The transformed w must not be 0.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM)
{
    const D3DXVECTOR4 r = Transform4(pV->x, pV->y, pV->z, 1.0f, *pM);
    return Store(pOut, D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w));
}

// Uses the matrix as given. Surface normals under a non-uniform scale need the inverse transpose
// of the matrix that moves the points.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM)
{
    const D3DXVECTOR4 r = Transform4(pV->x, pV->y, pV->z, 0.0f, *pM);
    return Store(pOut, D3DXVECTOR3(r.x, r.y, r.z));
}

D3DXVECTOR4* WINAPI D3DXVec3TransformArray(
    D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, const D3DXMATRIX* pM, UINT n)
{
    // Copied up front because the output array may overlap the matrix, which is needed until the
    // last element.
    const D3DXMATRIX m = *pM;
    return TransformArray(
        pOut, OutStride, pV, VStride, n, [&](const D3DXVECTOR3& v) { return Transform4(v.x, v.y, v.z, 1.0f, m); });
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(
    D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, const D3DXMATRIX* pM, UINT n)
{
    const D3DXMATRIX m = *pM;
    return TransformArray(pOut, OutStride, pV, VStride, n, [&](const D3DXVECTOR3& v) {
        // A local result keeps the divide by w in one place, D3DXVec3TransformCoord, so that the
        // single and array forms agree.
        D3DXVECTOR3 r;
        D3DXVec3TransformCoord(&r, &v, &m);
        return r;
    });
}

D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(
    D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, const D3DXMATRIX* pM, UINT n)
{
    const D3DXMATRIX m = *pM;
    return TransformArray(pOut, OutStride, pV, VStride, n, [&](const D3DXVECTOR3& v) {
        // Goes through the single-vector function, so here too the translation row has no effect.
        D3DXVECTOR3 r;
        D3DXVec3TransformNormal(&r, &v, &m);
        return r;
    });
}

namespace {

// A null matrix counts as identity. World is multiplied in first, then view, then projection,
// which is the order in which a row vector meets them.
D3DXMATRIX WorldViewProjection(const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world)
{
    D3DXMATRIX m = Identity();
    if (world)
        m = *world;
    if (view)
        m = m * *view;
    if (projection)
        m = m * *projection;
    return m;
}

} // namespace

// Takes a point from object space to the screen. Without a viewport the result stays in the
// projected range, where x and y run from -1 to 1 across the view.
D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
    const D3DXMATRIX* pProjection, const D3DXMATRIX* pView, const D3DXMATRIX* pWorld)
{
    const D3DXMATRIX m = WorldViewProjection(pProjection, pView, pWorld);
    D3DXVECTOR3 v;
    D3DXVec3TransformCoord(&v, pV, &m);
    if (pViewport) {
        // Maps -1..1 onto the width: with X = 0 and Width = 800, x = 0 lands on 400.
        v.x = float(pViewport->X) + (1.0f + v.x) * float(pViewport->Width) / 2.0f;
        // Screen y grows downwards, hence the minus sign: with Y = 0 and Height = 600, y = 0.5
        // lands on 0.5 * 600 / 2 = 150.
        v.y = float(pViewport->Y) + (1.0f - v.y) * float(pViewport->Height) / 2.0f;
        v.z = pViewport->MinZ + v.z * (pViewport->MaxZ - pViewport->MinZ);
    }
    return Store(pOut, v);
}

// Undoes D3DXVec3Project by running its steps backwards: first the viewport mapping, then the
// inverse of the combined matrix. Pass the same viewport and matrices as for the projection.
D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
    const D3DXMATRIX* pProjection, const D3DXMATRIX* pView, const D3DXMATRIX* pWorld)
{
    D3DXMATRIX m = WorldViewProjection(pProjection, pView, pWorld);
    // A combined matrix without an inverse ends the call before pOut is touched, so callers must
    // test the returned pointer.
    if (!D3DXMatrixInverse(&m, nullptr, &m))
        return nullptr;
    D3DXVECTOR3 v = *pV;
    if (pViewport) {
        // Solves the mapping of D3DXVec3Project for v: with X = 0 and Width = 800, 400 goes back
        // to 0. Width, Height and the depth range must not be 0.
        v.x = 2.0f * (v.x - float(pViewport->X)) / float(pViewport->Width) - 1.0f;
        v.y = 1.0f - 2.0f * (v.y - float(pViewport->Y)) / float(pViewport->Height);
        v.z = (v.z - pViewport->MinZ) / (pViewport->MaxZ - pViewport->MinZ);
    }
    D3DXVec3TransformCoord(&v, &v, &m);
    return Store(pOut, v);
}

// ---- 4-D vectors ----

FLOAT WINAPI D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
FLOAT WINAPI D3DXVec4LengthSq(const D3DXVECTOR4* pV)
{
    return D3DXVec4Dot(pV, pV);
}
FLOAT WINAPI D3DXVec4Length(const D3DXVECTOR4* pV)
{
    return std::sqrt(D3DXVec4Dot(pV, pV));
}

D3DXVECTOR4* WINAPI D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    return Store(pOut, *a + *b);
}

D3DXVECTOR4* WINAPI D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    return Store(pOut, *a - *b);
}

D3DXVECTOR4* WINAPI D3DXVec4Minimize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    return Store(
        pOut, D3DXVECTOR4(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z), std::min(a->w, b->w)));
}

D3DXVECTOR4* WINAPI D3DXVec4Maximize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b)
{
    return Store(
        pOut, D3DXVECTOR4(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z), std::max(a->w, b->w)));
}

D3DXVECTOR4* WINAPI D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, FLOAT s)
{
    return Store(pOut, *pV * s);
}

D3DXVECTOR4* WINAPI D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s)
{
    return Store(pOut, *a + (*b - *a) * s);
}

// Gives a vector perpendicular to u, v and w at once. Swapping two of the inputs flips its sign,
// and inputs that are not independent give zero.
D3DXVECTOR4* WINAPI D3DXVec4Cross(D3DXVECTOR4* pOut, const D3DXVECTOR4* u, const D3DXVECTOR4* v, const D3DXVECTOR4* w)
{
    // Cofactor expansion of the 4x4 determinant with the unit vectors in the first row.
    const float a = v->x * w->y - v->y * w->x;
    // These six values are the 2x2 minors of the rows v and w; each is used in two components of
    // the result.
    const float b = v->x * w->z - v->z * w->x;
    const float c = v->x * w->w - v->w * w->x;
    const float d = v->y * w->z - v->z * w->y;
    const float e = v->y * w->w - v->w * w->y;
    const float f = v->z * w->w - v->w * w->z;
    // Signs alternate along the first row. For the unit vectors along x, y and z only d is
    // nonzero, d = 1, and the result is (0, 0, 0, -1).
    return Store(pOut,
        D3DXVECTOR4(u->y * f - u->z * e + u->w * d, -(u->x * f) + u->z * c - u->w * b, u->x * e - u->y * c + u->w * a,
            -(u->x * d) + u->y * b - u->z * a));
}

// All four components count towards the length, so this is not the divide by w that turns a
// homogeneous point into a 3-D one.
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV)
{
    const float len = D3DXVec4Length(pV);
    return Store(pOut, len == 0.0f ? D3DXVECTOR4(0, 0, 0, 0) : *pV / len);
}

D3DXVECTOR4* WINAPI D3DXVec4Hermite(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pT1,
    const D3DXVECTOR4* pV2, const D3DXVECTOR4* pT2, FLOAT s)
{
    return Store(pOut, Hermite(*pV1, *pT1, *pV2, *pT2, s));
}

D3DXVECTOR4* WINAPI D3DXVec4CatmullRom(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV0, const D3DXVECTOR4* pV1,
    const D3DXVECTOR4* pV2, const D3DXVECTOR4* pV3, FLOAT s)
{
    return Store(pOut, CatmullRom(*pV0, *pV1, *pV2, *pV3, s));
}

D3DXVECTOR4* WINAPI D3DXVec4BaryCentric(
    D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2, const D3DXVECTOR4* pV3, FLOAT f, FLOAT g)
{
    return Store(pOut, BaryCentric(*pV1, *pV2, *pV3, f, g));
}

// The vector's own w takes part, so the caller decides how much of the translation row applies.
// Nothing is divided afterwards.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM)
{
    return Store(pOut, Transform4(pV->x, pV->y, pV->z, pV->w, *pM));
}

D3DXVECTOR4* WINAPI D3DXVec4TransformArray(
    D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR4* pV, UINT VStride, const D3DXMATRIX* pM, UINT n)
{
    // Kept as a local copy, since writing the output could otherwise change the matrix halfway
    // through the array.
    const D3DXMATRIX m = *pM;
    return TransformArray(
        pOut, OutStride, pV, VStride, n, [&](const D3DXVECTOR4& v) { return Transform4(v.x, v.y, v.z, v.w, m); });
}

// ---- matrices ----

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut)
{
    return Store(pOut, Identity());
}

// Compares exactly, without a tolerance: a matrix that is the identity but for rounding gives
// FALSE. A negative zero still counts as zero.
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* pM)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (pM->m[r][c] != (r == c ? 1.0f : 0.0f))
                return FALSE;
    return TRUE;
}

// Element (i, j) is row i of pM1 times column j of pM2, so applied to a row vector pM1 acts first.
// Swapping the two generally gives a different transform.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2)
{
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = pM1->m[i][0] * pM2->m[0][j] + pM1->m[i][1] * pM2->m[1][j] + pM1->m[i][2] * pM2->m[2][j]
                + pM1->m[i][3] * pM2->m[3][j];
    return Store(pOut, r);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM)
{
    // The local is needed for in-place use: writing directly would overwrite elements whose mirror
    // image has not been read yet.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = pM->m[j][i];
    return Store(pOut, r);
}

// Transposes the product, not one of the factors. The product goes into a local, so pOut may be
// either input.
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2)
{
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, pM1, pM2);
    return D3DXMatrixTranspose(pOut, &r);
}

namespace {

// Inverse by cofactors, in double precision so near-singular matrices keep their digits.
bool Invert(const D3DXMATRIX& src, D3DXMATRIX* out, double* det)
{
    // Flat and row by row, so a[4 * i + j] is element (i, j) and a[12] to a[14] hold the
    // translation.
    double a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = (&src.m[0][0])[i];
    double inv[16];
    // inv receives the adjugate, the cofactors already transposed: inv[4], in row 1 and column 0,
    // is the cofactor of a[1], in row 0 and column 1. Keep the index pairs in step when changing a
    // term.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14]
        + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14]
        - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13]
        + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13]
        - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14]
        - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14]
        + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13]
        - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13]
        + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7]
        - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14]
        - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13]
        + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13]
        - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7]
        + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7]
        - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7]
        + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6]
        - a[8] * a[2] * a[5];
    // Expands along the first row of a. Its cofactors lie in the first column of inv, hence the
    // indices 0, 4, 8 and 12.
    const double d = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    // Written before the singularity test, so that a caller after the determinant gets it even
    // when no inverse exists.
    if (det)
        *det = d;
    // Also rejects infinity and NaN, which arise when the input holds such values. out is left
    // unwritten in both cases.
    if (d == 0.0 || !std::isfinite(d))
        return false;
    if (out) {
        const double s = 1.0 / d;
        // Scaled in double and rounded once, at the final conversion to float.
        for (int i = 0; i < 16; ++i)
            (&out->m[0][0])[i] = static_cast<float>(inv[i] * s);
    }
    return true;
}

} // namespace

// Uses only the det output of Invert. Its return value can be ignored, because a singular matrix
// is a valid input with determinant 0.
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM)
{
    double det = 0.0;
    Invert(*pM, nullptr, &det);
    return static_cast<float>(det);
}

D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* pM)
{
    // Invert writes here first, so pOut may be pM and stays unchanged when there is no inverse.
    D3DXMATRIX r;
    double det = 0.0;
    const bool ok = Invert(*pM, &r, &det);
    // Reported on failure too, so the caller can see the value that caused it.
    if (pDeterminant)
        *pDeterminant = static_cast<float>(det);
    // The second test catches a determinant that is nonzero as a double but rounds to 0 as a
    // float. A uniform scale of 1e-16 has determinant 1e-48, which no float can hold, and counts
    // as singular.
    if (!ok || static_cast<float>(det) == 0.0f)
        return nullptr;
    return Store(pOut, r);
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz)
{
    return Store(pOut, D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1));
}

// The offset goes into the fourth row, where Transform4 multiplies it by w: points move,
// directions do not.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z)
{
    return Store(pOut, D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1));
}

// The angle is in radians. Row 2 is the image of +Y, so a quarter turn takes +Y to +Z.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT Angle)
{
    const float c = std::cos(Angle), s = std::sin(Angle);
    return Store(pOut, D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1));
}

// The signs sit the other way round from the X and Z versions because the cycle runs from Z to X:
// a quarter turn takes +Z to +X.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT Angle)
{
    const float c = std::cos(Angle), s = std::sin(Angle);
    return Store(pOut, D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1));
}

// A quarter turn takes +X to +Y, as the first row (c, s, 0) shows.
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT Angle)
{
    const float c = std::cos(Angle), s = std::sin(Angle);
    return Store(pOut, D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
}

// Rodrigues' rotation formula laid out for row vectors. The axis may have any length but zero, as
// it is normalized first; for the Z axis the result equals D3DXMatrixRotationZ.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, FLOAT Angle)
{
    const D3DXVECTOR3 v = Normalized(*pV);
    const float c = std::cos(Angle), s = std::sin(Angle), t = 1.0f - c;
    return Store(pOut,
        D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0, //
            t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0, //
            t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0, //
            0, 0, 0, 1));
}

// Takes a unit quaternion and does not normalize it. For (0, 0, sin h, cos h) the first row is 1 -
// 2 sin² h and 2 sin h cos h, that is cos 2h and sin 2h: the quaternion holds half the angle.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ)
{
    const float x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
    return Store(pOut,
        D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0, //
            2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0, //
            2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0, //
            0, 0, 0, 1));
}

D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT Yaw, FLOAT Pitch, FLOAT Roll)
{
    D3DXMATRIX roll, pitch, yaw;
    D3DXMatrixRotationZ(&roll, Roll);
    D3DXMatrixRotationX(&pitch, Pitch);
    D3DXMatrixRotationY(&yaw, Yaw);
    // Roll acts first, then pitch, then yaw, although the parameters come in the opposite order.
    // D3DXQuaternionRotationYawPitchRoll uses the same order, so the two must be changed together.
    return Store(pOut, roll * pitch * yaw);
}

// Composes scaling, rotation and translation in that order, starting from the identity. Each of
// the three parts is left out when its own pointer is null, and the centre or scaling rotation
// belonging to an absent part is then ignored.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
    const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling, const D3DXVECTOR3* pRotationCenter,
    const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation)
{
    D3DXMATRIX m = Identity(), t;
    const D3DXVECTOR3 sc = pScalingCenter ? *pScalingCenter : D3DXVECTOR3(0, 0, 0);
    if (pScaling) {
        D3DXMATRIX sr = Identity(), srInv = Identity();
        // The scaling rotation turns the axes along which the scale acts: turn back, scale, turn
        // forward again. Without it the scale follows the coordinate axes.
        if (pScalingRotation) {
            D3DXMatrixRotationQuaternion(&sr, pScalingRotation);
            // The transpose equals the inverse only for a pure rotation, so the quaternion must
            // have unit length.
            D3DXMatrixTranspose(&srInv, &sr);
        }
        // Moving the centre to the origin and back keeps it fixed. With centre (1, 0, 0) and scale
        // 2, x = 3 goes to 2, then 4, then 5.
        D3DXMatrixTranslation(&t, -sc.x, -sc.y, -sc.z);
        m = t * srInv;
        D3DXMatrixScaling(&t, pScaling->x, pScaling->y, pScaling->z);
        m = m * t * sr;
        D3DXMatrixTranslation(&t, sc.x, sc.y, sc.z);
        m = m * t;
    }
    // The centre is applied after scaling, so pRotationCenter is a position in the scaled space.
    if (pRotation) {
        const D3DXVECTOR3 rc = pRotationCenter ? *pRotationCenter : D3DXVECTOR3(0, 0, 0);
        D3DXMatrixTranslation(&t, -rc.x, -rc.y, -rc.z);
        m = m * t;
        D3DXMatrixRotationQuaternion(&t, pRotation);
        m = m * t;
        D3DXMatrixTranslation(&t, rc.x, rc.y, rc.z);
        m = m * t;
    }
    // Comes last, so the offset is neither scaled nor rotated.
    if (pTranslation) {
        D3DXMatrixTranslation(&t, pTranslation->x, pTranslation->y, pTranslation->z);
        m = m * t;
    }
    return Store(pOut, m);
}

D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, FLOAT Scaling, const D3DXVECTOR3* pRotationCenter,
    const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation)
{
    // A uniform scale looks the same along any axes, so no scaling rotation is needed; with a null
    // scaling centre it acts about the origin.
    const D3DXVECTOR3 s(Scaling, Scaling, Scaling);
    return D3DXMatrixTransformation(pOut, nullptr, nullptr, &s, pRotationCenter, pRotation, pTranslation);
}

namespace {

// Builds a view matrix from the eye position and a unit z axis; the two exports differ only in the
// sign of that axis.
D3DXMATRIX LookAt(const D3DXVECTOR3& eye, const D3DXVECTOR3& zaxis, const D3DXVECTOR3& up)
{
    // Normalized because up need not be perpendicular to zaxis. An up vector parallel to zaxis
    // leaves no sideways direction: the cross product is zero and so is xaxis.
    const D3DXVECTOR3 xaxis = Normalized(Cross(up, zaxis));
    // Already of unit length, being the product of two perpendicular unit vectors.
    const D3DXVECTOR3 yaxis = Cross(zaxis, xaxis);
    // The axes form the columns, which is the inverse of the camera's rotation, and the dot
    // products move the eye to the origin. For an eye at (0, 0, -5) with zaxis (0, 0, 1) the world
    // origin lands at z = 5.
    return D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0, //
        xaxis.y, yaxis.y, zaxis.y, 0, //
        xaxis.z, yaxis.z, zaxis.z, 0, //
        -Dot(xaxis, eye), -Dot(yaxis, eye), -Dot(zaxis, eye), 1);
}

} // namespace

// The z axis points from the eye to the target, so things in front of the camera have positive
// view z. Eye and target must differ.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(
    D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp)
{
    return Store(pOut, LookAt(*pEye, Normalized(*pAt - *pEye), *pUp));
}

// The z axis points from the target back to the eye, so things in front of the camera have
// negative view z.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(
    D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp)
{
    return Store(pOut, LookAt(*pEye, Normalized(*pEye - *pAt), *pUp));
}

// w and h are the size of the view at the near plane. The 1 in the third row copies view z into w,
// and depth runs from 0 to 1: with zn = 1 and zf = 2, z = 1 gives 2 - 2 = 0 and z = 2 gives (4 -
// 2) / 2 = 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    return Store(pOut,
        D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0));
}

// The camera looks along -z, so the -1 makes w positive in front of it. zn and zf are still given
// as positive distances: with 1 and 2, z = -1 gives depth 0 and z = -2 gives depth 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    return Store(pOut,
        D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0));
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf)
{
    // fovy is the full vertical angle in radians: a right angle gives yScale = 1. Aspect is width
    // over height, so 2 halves the horizontal scale.
    const float yScale = 1.0f / std::tan(fovy / 2.0f);
    const float xScale = yScale / Aspect;
    return Store(
        pOut, D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0));
}

// Same scales as the left-handed form; only the third row and the sign of w follow the -z viewing
// direction.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf)
{
    const float yScale = 1.0f / std::tan(fovy / 2.0f);
    const float xScale = yScale / Aspect;
    return Store(
        pOut, D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0));
}

// For a view whose edges are not symmetric about the axis. The shear terms in the third row grow
// with z and so survive the divide by w; when l = -r and b = -t they are 0, and the result matches
// D3DXMatrixPerspectiveLH.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(
    D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf)
{
    return Store(pOut,
        D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t),
            zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0));
}

// No perspective: w stays 1 and depth is linear. With zn = 1 and zf = 3, depth is z / 2 - 1 / 2,
// so 1 goes to 0 and 3 to 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    return Store(pOut, D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1));
}

// Only the z scale changes sign: with zn = 1 and zf = 3, z = -1 gives depth 0 and z = -3 gives
// depth 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf)
{
    return Store(pOut, D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1));
}

// Edges may come in any order, which allows pixel coordinates with y downwards. With l = 0, r =
// 800, t = 0 and b = 600, x = 0 goes to -1 and 800 to 1, while y = 0 goes to 1 and 600 to -1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf)
{
    return Store(pOut,
        D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
            (t + b) / (b - t), zn / (zn - zf), 1));
}

// Shares the x and y mapping of the left-handed form and takes z along the negative axis.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf)
{
    return Store(pOut,
        D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0, (l + r) / (l - r),
            (t + b) / (b - t), zn / (zn - zf), 1));
}

// Flattens geometry onto the plane along the rays of the light. pLight->w of 0 makes x, y and z a
// direction towards the light; 1 makes them its position.
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* pLight, const D3DXPLANE* pPlane)
{
    D3DXPLANE p;
    D3DXPlaneNormalize(&p, pPlane);
    const D3DXVECTOR4 l = *pLight;
    // A light lying in the plane, or a direction parallel to it, gives d = 0 and no usable
    // projection.
    const float d = p.a * l.x + p.b * l.y + p.c * l.z + p.d * l.w;
    const float pl[4] = { p.a, p.b, p.c, p.d };
    const float ll[4] = { l.x, l.y, l.z, l.w };
    D3DXMATRIX r;
    // For the plane y = 0 and the light (1, 1, 0, 0), d is 1 and the second row becomes (-1, 0, 0,
    // 0), so (3, 5, 2) lands on (-2, 0, 2). Points on the plane are only scaled by d, w included,
    // and so stay in place.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = (i == j ? d : 0.0f) - pl[i] * ll[j];
    return Store(pOut, r);
}

D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane)
{
    D3DXPLANE p;
    // The factor 2 below assumes a unit normal, so the plane may be passed at any scale.
    D3DXPlaneNormalize(&p, pPlane);
    const float n[4] = { p.a, p.b, p.c, p.d };
    D3DXMATRIX r;
    // Column 4 is left as in the identity to keep w at 1. The fourth row carries the plane's
    // distance: for y = 2, that is (0, 1, 0, -2), y = 5 becomes -5 + 4 = -1.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = (i == j ? 1.0f : 0.0f) - (j < 3 ? 2.0f * n[i] * n[j] : 0.0f);
    return Store(pOut, r);
}

// Undoes a matrix built as scale, then rotation, then translation. The three outputs are each
// optional.
HRESULT WINAPI D3DXMatrixDecompose(
    D3DXVECTOR3* pOutScale, D3DXQUATERNION* pOutRotation, D3DXVECTOR3* pOutTranslation, const D3DXMATRIX* pM)
{
    const D3DXMATRIX m = *pM;
    const D3DXVECTOR3 rows[3] = { { m._11, m._12, m._13 }, { m._21, m._22, m._23 }, { m._31, m._32, m._33 } };
    // In such a matrix row i is the rotation's row i times scale i, so the length of the row is
    // the scale: a first row of (0, 2, 0) gives 2 and leaves (0, 1, 0) for the rotation.
    const D3DXVECTOR3 scale(
        std::sqrt(Dot(rows[0], rows[0])), std::sqrt(Dot(rows[1], rows[1])), std::sqrt(Dot(rows[2], rows[2])));
    if (pOutTranslation)
        *pOutTranslation = D3DXVECTOR3(m._41, m._42, m._43);
    if (pOutScale)
        *pOutScale = scale;
    // Without this test the division below would be by 0. Translation and scale have been written
    // by now; the rotation has not.
    if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f)
        return D3DERR_INVALIDCALL;
    // D3DXQuaternionRotationMatrix expects a pure rotation, so the scale is divided out and the
    // translation left at zero.
    D3DXMATRIX rot = Identity();
    const float s[3] = { scale.x, scale.y, scale.z };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rot.m[i][j] = m.m[i][j] / s[i];
    if (pOutRotation)
        D3DXQuaternionRotationMatrix(pOutRotation, &rot);
    return S_OK;
}

// ---- quaternions ----

FLOAT WINAPI D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
FLOAT WINAPI D3DXQuaternionLengthSq(const D3DXQUATERNION* pQ)
{
    return D3DXQuaternionDot(pQ, pQ);
}
FLOAT WINAPI D3DXQuaternionLength(const D3DXQUATERNION* pQ)
{
    return std::sqrt(D3DXQuaternionDot(pQ, pQ));
}

D3DXQUATERNION* WINAPI D3DXQuaternionIdentity(D3DXQUATERNION* pOut)
{
    return Store(pOut, D3DXQUATERNION(0, 0, 0, 1));
}

BOOL WINAPI D3DXQuaternionIsIdentity(const D3DXQUATERNION* pQ)
{
    return pQ->x == 0.0f && pQ->y == 0.0f && pQ->z == 0.0f && pQ->w == 1.0f;
}

// Reverses the rotation of a unit quaternion. For other lengths use D3DXQuaternionInverse, which
// also divides by the squared length.
D3DXQUATERNION* WINAPI D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ)
{
    return Store(pOut, D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w));
}

// Either output may be null. The axis is passed on as stored and not normalized: for a unit
// quaternion its length is the sine of half the angle.
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* pQ, D3DXVECTOR3* pAxis, FLOAT* pAngle)
{
    if (pAxis)
        *pAxis = D3DXVECTOR3(pQ->x, pQ->y, pQ->z);
    // The clamp keeps rounding such as w = 1.0000001 from making acos return NaN. w = 0 gives half
    // a turn.
    if (pAngle)
        *pAngle = 2.0f * std::acos(std::clamp(pQ->w, -1.0f, 1.0f));
}

// Expects an orthonormal rotation matrix. One component is found from the diagonal and the others
// by dividing by it, so the branches choose one that is not near zero.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM)
{
    const D3DXMATRIX& m = *pM;
    const float trace = m._11 + m._22 + m._33;
    D3DXQUATERNION q;
    // The trace is 4w² - 1, so a positive one means that w is over 0.5 in size and dividing by it
    // is sound.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f; // 4w
        q.w = 0.25f * s;
        // In a rotation matrix _23 - _32 is 4xw, so dividing by 4w leaves x; the next two lines
        // work alike.
        q.x = (m._23 - m._32) / s;
        q.y = (m._31 - m._13) / s;
        q.z = (m._12 - m._21) / s;
    } else if (m._11 > m._22 && m._11 > m._33) {
        // Half a turn about X has the diagonal 1, -1, -1 and trace -1. Here s is 2 * 2 = 4, which
        // gives x = 1 and w = 0; dividing by w would have failed.
        const float s = std::sqrt(1.0f + m._11 - m._22 - m._33) * 2.0f; // 4x
        q.w = (m._23 - m._32) / s;
        q.x = 0.25f * s;
        q.y = (m._12 + m._21) / s;
        q.z = (m._13 + m._31) / s;
    } else if (m._22 > m._33) {
        const float s = std::sqrt(1.0f + m._22 - m._11 - m._33) * 2.0f; // 4y
        q.w = (m._31 - m._13) / s;
        q.x = (m._12 + m._21) / s;
        q.y = 0.25f * s;
        q.z = (m._23 + m._32) / s;
    } else {
        const float s = std::sqrt(1.0f + m._33 - m._11 - m._22) * 2.0f; // 4z
        q.w = (m._12 - m._21) / s;
        q.x = (m._13 + m._31) / s;
        q.y = (m._23 + m._32) / s;
        q.z = 0.25f * s;
    }
    return Store(pOut, q);
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, FLOAT Angle)
{
    // A unit axis is needed for a unit result, so any nonzero length is accepted and scaled here.
    const D3DXVECTOR3 v = Normalized(*pV);
    // Quaternions hold half the angle: a quarter turn about Z gives about (0, 0, 0.707, 0.707).
    const float s = std::sin(Angle / 2.0f);
    return Store(pOut, D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(Angle / 2.0f)));
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, FLOAT Yaw, FLOAT Pitch, FLOAT Roll)
{
    const D3DXQUATERNION roll(0, 0, std::sin(Roll / 2.0f), std::cos(Roll / 2.0f));
    const D3DXQUATERNION pitch(std::sin(Pitch / 2.0f), 0, 0, std::cos(Pitch / 2.0f));
    const D3DXQUATERNION yaw(0, std::sin(Yaw / 2.0f), 0, std::cos(Yaw / 2.0f));
    // QuatMultiply applies its first argument first, so this is roll, then pitch, then yaw, as in
    // the matrix version.
    return Store(pOut, QuatMultiply(QuatMultiply(roll, pitch), yaw));
}

// The result turns by pQ1 first and then by pQ2, the same reading order as for matrix products.
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(
    D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2)
{
    return Store(pOut, QuatMultiply(*pQ1, *pQ2));
}

// A zero quaternion gives zero and not the identity, so callers must not take the result for a
// rotation in that case.
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ)
{
    const float len = D3DXQuaternionLength(pQ);
    return Store(pOut, len == 0.0f ? D3DXQUATERNION(0, 0, 0, 0) : *pQ / len);
}

D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ)
{
    const float lenSq = D3DXQuaternionLengthSq(pQ);
    // Zero has no inverse; returning zero avoids the division. For unit input lenSq is 1 and the
    // result is the conjugate.
    if (lenSq == 0.0f)
        return Store(pOut, D3DXQUATERNION(0, 0, 0, 0));
    return Store(pOut, D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w) / lenSq);
}

D3DXQUATERNION* WINAPI D3DXQuaternionLn(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ)
{
    // For a unit quaternion (v sin t, cos t) the logarithm is (v t, 0).
    const float w = std::clamp(pQ->w, -1.0f, 1.0f);
    // t is half the rotation angle, between 0 and pi.
    const float t = std::acos(w);
    const float s = std::sin(t);
    // t / sin t tends to 1 as t goes to 0, so k = 1 is the right limit for the identity, whose
    // logarithm is zero.
    const float k = s == 0.0f ? 1.0f : t / s;
    return Store(pOut, D3DXQUATERNION(pQ->x * k, pQ->y * k, pQ->z * k, 0.0f));
}

// Reverses D3DXQuaternionLn: it takes the vector part as axis times half angle and ignores w. The
// result has unit length, up to rounding.
D3DXQUATERNION* WINAPI D3DXQuaternionExp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ)
{
    const float t = std::sqrt(pQ->x * pQ->x + pQ->y * pQ->y + pQ->z * pQ->z);
    // sin t / t tends to 1 as t goes to 0, so a zero vector part yields the identity.
    const float k = t == 0.0f ? 1.0f : std::sin(t) / t;
    return Store(pOut, D3DXQUATERNION(pQ->x * k, pQ->y * k, pQ->z * k, std::cos(t)));
}

// Moves at constant angular speed from pQ1 at t = 0 to pQ2 at t = 1. Both must have unit length;
// the result is not normalized again.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(
    D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2, FLOAT t)
{
    D3DXQUATERNION q2 = *pQ2;
    float cosTheta = D3DXQuaternionDot(pQ1, &q2);
    // q and -q are the same rotation. Flipping one end when the dot product is negative takes the
    // shorter way round; at t = 1 the result may then be -pQ2.
    if (cosTheta < 0.0f) {
        cosTheta = -cosTheta;
        q2 = -q2;
    }
    // Linear weights, kept when the inputs nearly coincide: sinTheta would be close to 0 there,
    // and the arc hardly differs from a straight line.
    float k1 = 1.0f - t, k2 = t;
    if (cosTheta < 0.9999f) {
        const float theta = std::acos(cosTheta);
        const float sinTheta = std::sin(theta);
        // With theta = 60 degrees and t = 0.5 both weights are sin 30 / sin 60, about 0.577, a
        // little over one half because the straight chord cuts inside the arc.
        k1 = std::sin((1.0f - t) * theta) / sinTheta;
        k2 = std::sin(t * theta) / sinTheta;
    }
    return Store(pOut, *pQ1 * k1 + q2 * k2);
}

// Smooth interpolation from pQ1 at t = 0 to pC at t = 1, with pA and pB as inner control points
// that only bend the path.
D3DXQUATERNION* WINAPI D3DXQuaternionSquad(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pA,
    const D3DXQUATERNION* pB, const D3DXQUATERNION* pC, FLOAT t)
{
    D3DXQUATERNION q1c, ab;
    D3DXQuaternionSlerp(&q1c, pQ1, pC, t);
    D3DXQuaternionSlerp(&ab, pA, pB, t);
    // The blend is 0 at both ends, where the controls have no influence, and peaks at 0.5 for t =
    // 0.5.
    return D3DXQuaternionSlerp(pOut, &q1c, &ab, 2.0f * t * (1.0f - t));
}

D3DXQUATERNION* WINAPI D3DXQuaternionBaryCentric(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
    const D3DXQUATERNION* pQ2, const D3DXQUATERNION* pQ3, FLOAT f, FLOAT g)
{
    // Avoids the division by zero below; with both weights 0 the answer is pQ1 itself.
    if (f + g == 0.0f)
        return Store(pOut, *pQ1);
    D3DXQUATERNION a, b;
    D3DXQuaternionSlerp(&a, pQ1, pQ2, f + g);
    D3DXQuaternionSlerp(&b, pQ1, pQ3, f + g);
    // Splits the total weight between the two sides: f = g = 0.25 goes halfway towards pQ2 and
    // pQ3, then halfway between those two results.
    return D3DXQuaternionSlerp(pOut, &a, &b, g / (f + g));
}

// ---- planes ----

FLOAT WINAPI D3DXPlaneDot(const D3DXPLANE* pP, const D3DXVECTOR4* pV)
{
    return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d * pV->w;
}

// The point counts with w = 1. For a normalized plane this is the signed distance, positive on the
// side the normal points to.
FLOAT WINAPI D3DXPlaneDotCoord(const D3DXPLANE* pP, const D3DXVECTOR3* pV)
{
    return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d;
}

// A direction has w = 0, so the plane's d plays no part; 0 means parallel to the plane.
FLOAT WINAPI D3DXPlaneDotNormal(const D3DXPLANE* pP, const D3DXVECTOR3* pV)
{
    return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z;
}

// Scaling all four coefficients leaves the plane where it is, but a negative s swaps its front and
// back.
D3DXPLANE* WINAPI D3DXPlaneScale(D3DXPLANE* pOut, const D3DXPLANE* pP, FLOAT s)
{
    return Store(pOut, *pP * s);
}

D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP)
{
    // Only the normal sets the length, yet d is divided as well, which keeps the plane in place:
    // (0, 2, 0, -4) becomes (0, 1, 0, -2), still y = 2.
    const float len = std::sqrt(pP->a * pP->a + pP->b * pP->b + pP->c * pP->c);
    return Store(pOut, len == 0.0f ? D3DXPLANE(0, 0, 0, 0) : *pP / len);
}

// Treats the two points as an endless line, so the hit may lie outside the segment between them.
// The plane need not be normalized, as its scale cancels in t.
D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(
    D3DXVECTOR3* pOut, const D3DXPLANE* pP, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2)
{
    const D3DXVECTOR3 dir = *pV2 - *pV1;
    const float denom = D3DXPlaneDotNormal(pP, &dir);
    // The line runs parallel to the plane or the points coincide. pOut is not written, so test the
    // returned pointer.
    if (denom == 0.0f)
        return nullptr;
    // For the plane y = 2 and points at y = 0 and y = 4, t is 2 / 4 = 0.5, halfway.
    const float t = -D3DXPlaneDotCoord(pP, pV1) / denom;
    return Store(pOut, *pV1 + dir * t);
}

// d is chosen so that the point itself gives 0 in D3DXPlaneDotCoord. The normal is taken as it is,
// so the plane is normalized only if the normal is.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint, const D3DXVECTOR3* pNormal)
{
    return Store(pOut, D3DXPLANE(pNormal->x, pNormal->y, pNormal->z, -Dot(*pPoint, *pNormal)));
}

D3DXPLANE* WINAPI D3DXPlaneFromPoints(
    D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3)
{
    // The order of the points sets the facing: (0, 0, 0), (1, 0, 0), (0, 1, 0) give the normal (0,
    // 0, 1), and swapping the last two reverses it. Points on one line give a zero normal and no
    // plane.
    const D3DXVECTOR3 n = Normalized(Cross(*pV2 - *pV1, *pV3 - *pV1));
    return Store(pOut, D3DXPLANE(n.x, n.y, n.z, -Dot(*pV1, n)));
}

// Multiplies by the matrix as given, so pM must be the inverse transpose of the matrix that moves
// the points. To raise y = 2 by 3, that matrix has _24 = -3, and (0, 1, 0, -2) becomes (0, 1, 0,
// -5).
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM)
{
    const D3DXVECTOR4 r = Transform4(pP->a, pP->b, pP->c, pP->d, *pM);
    return Store(pOut, D3DXPLANE(r.x, r.y, r.z, r.w));
}

D3DXPLANE* WINAPI D3DXPlaneTransformArray(
    D3DXPLANE* pOut, UINT OutStride, const D3DXPLANE* pP, UINT PStride, const D3DXMATRIX* pM, UINT n)
{
    // Copied for the same reason as in the vector array functions; it must likewise be an inverse
    // transpose already.
    const D3DXMATRIX m = *pM;
    return TransformArray(pOut, OutStride, pP, PStride, n, [&](const D3DXPLANE& p) {
        D3DXPLANE r;
        D3DXPlaneTransform(&r, &p, &m);
        return r;
    });
}

// ---- colours ----

D3DXCOLOR* WINAPI D3DXColorNegative(D3DXCOLOR* pOut, const D3DXCOLOR* pC)
{
    // Alpha is kept, so inverting a colour does not change how transparent it is. Channels above 1
    // come out negative.
    return Store(pOut, D3DXCOLOR(1.0f - pC->r, 1.0f - pC->g, 1.0f - pC->b, pC->a));
}

D3DXCOLOR* WINAPI D3DXColorAdd(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b)
{
    return Store(pOut, *a + *b);
}

D3DXCOLOR* WINAPI D3DXColorSubtract(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b)
{
    return Store(pOut, *a - *b);
}

D3DXCOLOR* WINAPI D3DXColorScale(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT s)
{
    return Store(pOut, *pC * s);
}

// Multiplies alpha along with the colours, so white with alpha 1 leaves the other colour
// unchanged.
D3DXCOLOR* WINAPI D3DXColorModulate(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b)
{
    return Store(pOut, D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a));
}

D3DXCOLOR* WINAPI D3DXColorLerp(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b, FLOAT s)
{
    return Store(pOut, *a + (*b - *a) * s);
}

D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT s)
{
    // Between the colour's grey (by luminance) and the colour itself.
    const float grey = pC->r * 0.2125f + pC->g * 0.7154f + pC->b * 0.0721f;
    // s = 0 gives pure grey, 1 the colour unchanged, and more than 1 pushes past it. The weights
    // sum to 1, so a grey input stays the same at any s. Alpha is kept and nothing is clamped.
    return Store(
        pOut, D3DXCOLOR(grey + s * (pC->r - grey), grey + s * (pC->g - grey), grey + s * (pC->b - grey), pC->a));
}

// Stretches the channels about the middle value 0.5: with c = 2, 0.75 becomes 1.0 and 0.25 becomes
// 0. c = 0 gives flat mid-grey. Alpha is kept and results may leave the range 0 to 1.
D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT c)
{
    return Store(
        pOut, D3DXCOLOR(0.5f + c * (pC->r - 0.5f), 0.5f + c * (pC->g - 0.5f), 0.5f + c * (pC->b - 0.5f), pC->a));
}

} // extern "C"

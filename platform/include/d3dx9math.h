// D3DX 9 math: vectors, matrices, quaternions, planes and colours.
// Row vectors and left-handed coordinates: a point is transformed as v x M,
// and A x B applies A first. Functions take and return pointers; the output
// may alias an input.
#pragma once

#include "minwindef.h"
#include "winerror.h"
#include "d3d9.h"

#include <cmath>

// D3DVECTOR, D3DCOLORVALUE, D3DMATRIX and D3DCOLOR come from d3d9.h.

#define D3DX_PI ((FLOAT)3.141592654f)
// The reciprocal of D3DX_PI, so code can multiply by it instead of dividing by pi.
#define D3DX_1BYPI ((FLOAT)0.318309886f)
// The argument is parenthesised and used once, so an expression such as a + b converts as a whole.
// The factor is a FLOAT, so integer degrees are not truncated: 90 gives about 1.5708.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

// Two FLOATs in a row. The pointer conversions rely on that layout, so a member added before or
// between x and y would break array-style access.
struct D3DXVECTOR2 {
    FLOAT x, y;

    // Defaulted, so a plain local "D3DXVECTOR2 v;" holds indeterminate values, while
    // "D3DXVECTOR2()" or "{}" gives zeros.
    D3DXVECTOR2() = default;
    // Reads f[0] and f[1] without a null check, so f must point to at least two floats.
    D3DXVECTOR2(const FLOAT* f)
        : x(f[0])
        , y(f[1])
    {
    }
    D3DXVECTOR2(FLOAT fx, FLOAT fy)
        : x(fx)
        , y(fy)
    {
    }

    // Lets the vector be passed where a FLOAT array is expected and indexed as v[0], v[1]. The
    // pointer refers to this object, so it must not outlive it.
    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR2& operator+=(const D3DXVECTOR2& v)
    {
        x += v.x;
        y += v.y;
        return *this;
    }
    D3DXVECTOR2& operator-=(const D3DXVECTOR2& v)
    {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    // f is taken by value, so v *= v.x scales both components by the old x even though x is
    // overwritten first.
    D3DXVECTOR2& operator*=(FLOAT f)
    {
        x *= f;
        y *= f;
        return *this;
    }
    // Takes one reciprocal and then multiplies, so a result may differ in the last bit from a true
    // division. There is no zero check: (3, 0) / 0 multiplies by infinity and gives (infinity,
    // NaN).
    D3DXVECTOR2& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXVECTOR2 operator+() const { return *this; }
    D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }

    D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
    D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
    D3DXVECTOR2 operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
    D3DXVECTOR2 operator/(FLOAT f) const { return *this * (1.0f / f); }
    // Puts the scalar on the left by forwarding to the member operator, so 2 * v and v * 2 give
    // the same result.
    friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return v * f; }

    // Exact comparison with no tolerance. 0 equals -0, and a vector holding a NaN is not equal
    // even to itself. Computed values that should merely be close need their own epsilon test.
    bool operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
    bool operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }
};
typedef D3DXVECTOR2* LPD3DXVECTOR2;

// Derives from D3DVECTOR and adds no data, so it can be passed wherever Direct3D takes a D3DVECTOR
// and arrays of it keep the same 12-byte stride.
struct D3DXVECTOR3 : public D3DVECTOR {
    // Leaves x, y and z unset in a plain local declaration. Use "D3DXVECTOR3()" when zeros are
    // wanted.
    D3DXVECTOR3() = default;
    D3DXVECTOR3(const FLOAT* f)
        : D3DVECTOR { f[0], f[1], f[2] }
    {
    }
    // Implicit on purpose of use: a bare D3DVECTOR, such as a member of a Direct3D structure, can
    // go straight into these operators.
    D3DXVECTOR3(const D3DVECTOR& v)
        : D3DVECTOR(v)
    {
    }
    D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz)
        : D3DVECTOR { fx, fy, fz }
    {
    }

    // The address of x, inherited from D3DVECTOR, serves as the start of a three-float array, so
    // v[2] is z.
    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR3& operator+=(const D3DXVECTOR3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    D3DXVECTOR3& operator-=(const D3DXVECTOR3& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    D3DXVECTOR3& operator*=(FLOAT f)
    {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    // Multiplies by 1 / f, as in D3DXVECTOR2. A zero length is not caught here, so test it before
    // dividing a vector by its own length.
    D3DXVECTOR3& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXVECTOR3 operator+() const { return *this; }
    D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }

    D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
    D3DXVECTOR3 operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
    D3DXVECTOR3 operator/(FLOAT f) const { return *this * (1.0f / f); }
    friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) { return v * f; }

    bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};
typedef D3DXVECTOR3* LPD3DXVECTOR3;

// Holds homogeneous coordinates, among other uses. The arithmetic operators treat w like the other
// components and do not divide by it.
struct D3DXVECTOR4 {
    FLOAT x, y, z, w;

    D3DXVECTOR4() = default;
    D3DXVECTOR4(const FLOAT* f)
        : x(f[0])
        , y(f[1])
        , z(f[2])
        , w(f[3])
    {
    }
    // Extends a 3-D vector with a chosen w. Under v x M, w = 1 lets the matrix's translation row
    // apply, and w = 0 leaves it out.
    D3DXVECTOR4(const D3DVECTOR& v, FLOAT fw)
        : x(v.x)
        , y(v.y)
        , z(v.z)
        , w(fw)
    {
    }
    D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw)
        : x(fx)
        , y(fy)
        , z(fz)
        , w(fw)
    {
    }

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    D3DXVECTOR4& operator+=(const D3DXVECTOR4& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        w += v.w;
        return *this;
    }
    D3DXVECTOR4& operator-=(const D3DXVECTOR4& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        w -= v.w;
        return *this;
    }
    D3DXVECTOR4& operator*=(FLOAT f)
    {
        x *= f;
        y *= f;
        z *= f;
        w *= f;
        return *this;
    }
    // Scales w along with x, y and z. Dividing (2, 4, 6, 2) by its own w gives (1, 2, 3, 1), and f
    // by value keeps the divisor stable while w changes.
    D3DXVECTOR4& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXVECTOR4 operator+() const { return *this; }
    D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }

    D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w); }
    D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w); }
    D3DXVECTOR4 operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
    D3DXVECTOR4 operator/(FLOAT f) const { return *this * (1.0f / f); }
    friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) { return v * f; }

    bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};
typedef D3DXVECTOR4* LPD3DXVECTOR4;

// Forward declaration, needed because the inline matrix operators call D3DXMatrixMultiply before
// the extern "C" block further down. This is its only declaration here, and it carries the same C
// linkage.
struct D3DXMATRIX;
extern "C" D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);

// Row-major 4 x 4 matrix with the layout of D3DMATRIX. _11 to _44 and m[0][0] to m[3][3] name the
// same storage, so a write through one is seen through the other. With row vectors, translation
// sits in the fourth row: _41, _42, _43.
struct D3DXMATRIX : public D3DMATRIX {
    // Does not produce the identity. A plain local matrix is indeterminate until filled, for
    // instance by D3DXMatrixIdentity.
    D3DXMATRIX() = default;
    // Copies 16 floats row by row, so f[4] becomes _21 and f[12] becomes _41. A source stored
    // column by column has to be transposed.
    D3DXMATRIX(const FLOAT* f) { std::memcpy(m, f, sizeof(m)); }
    D3DXMATRIX(const D3DMATRIX& mat)
        : D3DMATRIX(mat)
    {
    }
    // Arguments run along the rows: the first four are row 1, and f41, f42, f43 are the
    // translation.
    D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24, FLOAT f31,
        FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
    {
        _11 = f11;
        _12 = f12;
        _13 = f13;
        _14 = f14;
        _21 = f21;
        _22 = f22;
        _23 = f23;
        _24 = f24;
        _31 = f31;
        _32 = f32;
        _33 = f33;
        _34 = f34;
        _41 = f41;
        _42 = f42;
        _43 = f43;
        _44 = f44;
    }

    // Indices start at 0, unlike the _11 names: (3, 0) is _41. Nothing checks the range, so row
    // and col must each be 0 to 3.
    FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
    FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }

    operator FLOAT*() { return &m[0][0]; }
    operator const FLOAT*() const { return &m[0][0]; }

    // Appends mat on the right, so its transform is applied after the ones already held. This
    // object is both input and output of the multiply, which depends on the aliasing rule stated
    // at the top of the header.
    D3DXMATRIX& operator*=(const D3DXMATRIX& mat)
    {
        D3DXMatrixMultiply(this, this, &mat);
        return *this;
    }
    D3DXMATRIX& operator+=(const D3DXMATRIX& mat)
    {
        // Walks the four rows as one run of 16 floats. Adding a matrix to itself works, because
        // each element is read before it is written and is not used again.
        for (int i = 0; i < 16; ++i)
            (&m[0][0])[i] += (&mat.m[0][0])[i];
        return *this;
    }
    D3DXMATRIX& operator-=(const D3DXMATRIX& mat)
    {
        for (int i = 0; i < 16; ++i)
            (&m[0][0])[i] -= (&mat.m[0][0])[i];
        return *this;
    }
    // Scales all 16 elements, including the fourth column. For a transform that enlarges objects
    // use D3DXMatrixScaling: here _44 is scaled too, so a division by w cancels the factor again.
    D3DXMATRIX& operator*=(FLOAT f)
    {
        for (int i = 0; i < 16; ++i)
            (&m[0][0])[i] *= f;
        return *this;
    }
    // Picks the FLOAT overload of *=, with the reciprocal of f. A zero f gives infinities, and NaN
    // where an element is 0.
    D3DXMATRIX& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXMATRIX operator+() const { return *this; }
    D3DXMATRIX operator-() const
    {
        D3DXMATRIX r(*this);
        // The negation works on the copy r, and the reference returned by *= is copied out as the
        // result, so this matrix stays unchanged.
        return r *= -1.0f;
    }

    // Order matters, since the left operand acts first. With S scaling by 2 and T moving x by 5, x
    // = 1 becomes 7 under S * T (1 * 2 + 5) but 12 under T * S ((1 + 5) * 2).
    D3DXMATRIX operator*(const D3DXMATRIX& mat) const
    {
        // Needs no initial value, because the multiply writes the whole result.
        D3DXMATRIX r;
        D3DXMatrixMultiply(&r, this, &mat);
        return r;
    }
    D3DXMATRIX operator+(const D3DXMATRIX& mat) const
    {
        D3DXMATRIX r(*this);
        return r += mat;
    }
    D3DXMATRIX operator-(const D3DXMATRIX& mat) const
    {
        D3DXMATRIX r(*this);
        return r -= mat;
    }
    D3DXMATRIX operator*(FLOAT f) const
    {
        D3DXMATRIX r(*this);
        return r *= f;
    }
    D3DXMATRIX operator/(FLOAT f) const
    {
        D3DXMATRIX r(*this);
        return r /= f;
    }
    friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }

    // Compares bytes, unlike the vector types. 0 and -0 count as different, and two NaNs with the
    // same bits count as equal. Matrices reached by different calculations will often differ in
    // the last bits.
    bool operator==(const D3DXMATRIX& mat) const { return std::memcmp(m, mat.m, sizeof(m)) == 0; }
    bool operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
};
typedef D3DXMATRIX* LPD3DXMATRIX;

// A matrix kept on a 16-byte boundary, for code that loads it with vector instructions.
struct alignas(16) _D3DXMATRIXA16 : public D3DXMATRIX {
    // Alignment changes where the object is placed, not its contents: 64 bytes is already a
    // multiple of 16, so the size stays that of D3DXMATRIX. Memory obtained by hand must itself
    // start on a 16-byte boundary.
    _D3DXMATRIXA16() = default;
    _D3DXMATRIXA16(const FLOAT* f)
        : D3DXMATRIX(f)
    {
    }
    _D3DXMATRIXA16(const D3DMATRIX& mat)
        : D3DXMATRIX(mat)
    {
    }
    _D3DXMATRIXA16(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24, FLOAT f31,
        FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44)
        : D3DXMATRIX(f11, f12, f13, f14, f21, f22, f23, f24, f31, f32, f33, f34, f41, f42, f43, f44)
    {
    }
    // The inherited operators return a plain D3DXMATRIX. This overload assigns such a result
    // directly, without first building an aligned temporary, and returns the derived type so that
    // chained assignments keep it.
    _D3DXMATRIXA16& operator=(const D3DXMATRIX& mat)
    {
        D3DXMATRIX::operator=(mat);
        return *this;
    }
};
typedef _D3DXMATRIXA16 D3DXMATRIXA16;
typedef D3DXMATRIXA16* LPD3DXMATRIXA16;

// The vector part is x, y, z and the scalar part is w, stored last. A rotation by angle t about
// unit axis n is (n * sin(t/2), cos(t/2)), so no rotation is (0, 0, 0, 1), not all zeros.
struct D3DXQUATERNION {
    FLOAT x, y, z, w;

    D3DXQUATERNION() = default;
    D3DXQUATERNION(const FLOAT* f)
        : x(f[0])
        , y(f[1])
        , z(f[2])
        , w(f[3])
    {
    }
    D3DXQUATERNION(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw)
        : x(fx)
        , y(fy)
        , z(fz)
        , w(fw)
    {
    }

    operator FLOAT*() { return &x; }
    operator const FLOAT*() const { return &x; }

    // Component-wise sum, which does not combine rotations; that is what the quaternion product
    // does. A sum of unit quaternions generally has to be normalised before it is used as a
    // rotation.
    D3DXQUATERNION& operator+=(const D3DXQUATERNION& q)
    {
        x += q.x;
        y += q.y;
        z += q.z;
        w += q.w;
        return *this;
    }
    D3DXQUATERNION& operator-=(const D3DXQUATERNION& q)
    {
        x -= q.x;
        y -= q.y;
        z -= q.z;
        w -= q.w;
        return *this;
    }
    // Only declared here, since D3DXQuaternionMultiply is not declared until later. The inline
    // body follows the extern "C" block.
    D3DXQUATERNION& operator*=(const D3DXQUATERNION& q);
    D3DXQUATERNION& operator*=(FLOAT f)
    {
        x *= f;
        y *= f;
        z *= f;
        w *= f;
        return *this;
    }
    // Resolves to the FLOAT overload of *=, so this is a scaling by 1 / f and not a quaternion
    // inverse.
    D3DXQUATERNION& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXQUATERNION operator+() const { return *this; }
    // Negates all four components. The result stands for the same rotation, unlike the conjugate,
    // which negates x, y and z alone and reverses the turn.
    D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }

    D3DXQUATERNION operator+(const D3DXQUATERNION& q) const
    {
        return D3DXQUATERNION(x + q.x, y + q.y, z + q.z, w + q.w);
    }
    D3DXQUATERNION operator-(const D3DXQUATERNION& q) const
    {
        return D3DXQUATERNION(x - q.x, y - q.y, z - q.z, w - q.w);
    }
    D3DXQUATERNION operator*(const D3DXQUATERNION& q) const;
    D3DXQUATERNION operator*(FLOAT f) const { return D3DXQUATERNION(x * f, y * f, z * f, w * f); }
    D3DXQUATERNION operator/(FLOAT f) const { return *this * (1.0f / f); }
    friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& q) { return q * f; }

    // Compares components, not rotations: q and -q turn an object identically but are unequal
    // here.
    bool operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};
typedef D3DXQUATERNION* LPD3DXQUATERNION;

// The plane a x + b y + c z + d = 0.
struct D3DXPLANE {
    // (a, b, c) is the normal and d the offset. The plane y = 2 is (0, 1, 0, -2). The constructors
    // store what they are given and do not normalise it.
    FLOAT a, b, c, d;

    D3DXPLANE() = default;
    D3DXPLANE(const FLOAT* f)
        : a(f[0])
        , b(f[1])
        , c(f[2])
        , d(f[3])
    {
    }
    D3DXPLANE(FLOAT fa, FLOAT fb, FLOAT fc, FLOAT fd)
        : a(fa)
        , b(fb)
        , c(fc)
        , d(fd)
    {
    }

    operator FLOAT*() { return &a; }
    operator const FLOAT*() const { return &a; }

    // Scaling all four coefficients by a non-zero f keeps the same set of points, but it changes
    // the length of the normal and so the scale of distances measured with it.
    D3DXPLANE& operator*=(FLOAT f)
    {
        a *= f;
        b *= f;
        c *= f;
        d *= f;
        return *this;
    }
    D3DXPLANE& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXPLANE operator+() const { return *this; }
    // Describes the same points with the normal reversed, so the positive and negative sides swap.
    D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }

    D3DXPLANE operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
    D3DXPLANE operator/(FLOAT f) const { return *this * (1.0f / f); }
    friend D3DXPLANE operator*(FLOAT f, const D3DXPLANE& p) { return p * f; }

    // Tests coefficients, not geometry: (0, 1, 0, -2) and (0, 2, 0, -4) are the same plane but
    // compare unequal. Normalise both, and allow for rounding, when the planes themselves matter.
    bool operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
    bool operator!=(const D3DXPLANE& p) const { return !(*this == p); }
};
typedef D3DXPLANE* LPD3DXPLANE;

// Colour with float channels; converts to and from a packed A8R8G8B8 value.
struct D3DXCOLOR {
    // Channels are stored red first and alpha last, whereas the packed DWORD has alpha in its top
    // byte. Values outside 0 to 1 are kept until the conversion to DWORD.
    FLOAT r, g, b, a;

    D3DXCOLOR() = default;
    // Unpacks one byte per channel and maps 0 to 255 onto 0 to 1. For example 0x80FF4000 gives a =
    // 128/255 (about 0.502), r = 1, g = 64/255 (about 0.251) and b = 0.
    D3DXCOLOR(DWORD argb)
        : r(((argb >> 16) & 0xFF) * (1.0f / 255.0f))
        , g(((argb >> 8) & 0xFF) * (1.0f / 255.0f))
        , b((argb & 0xFF) * (1.0f / 255.0f))
        , a(((argb >> 24) & 0xFF) * (1.0f / 255.0f))
    {
    }
    // The array order is r, g, b, a, which is not the order of the letters in A8R8G8B8.
    D3DXCOLOR(const FLOAT* f)
        : r(f[0])
        , g(f[1])
        , b(f[2])
        , a(f[3])
    {
    }
    D3DXCOLOR(const D3DCOLORVALUE& c)
        : r(c.r)
        , g(c.g)
        , b(c.b)
        , a(c.a)
    {
    }
    D3DXCOLOR(FLOAT fr, FLOAT fg, FLOAT fb, FLOAT fa)
        : r(fr)
        , g(fg)
        , b(fb)
        , a(fa)
    {
    }

    // Each channel clamped to [0, 1] and rounded to 8 bits.
    operator DWORD() const
    {
        auto channel = [](FLOAT v) -> DWORD {
            // Written as a negated test so that NaN, for which each ordered comparison is false,
            // also lands here and becomes 0. With v <= 0 it would pass both tests and reach the
            // cast, whose result is then undefined.
            if (!(v > 0.0f))
                return 0;
            // Catches large values and infinity before the cast, keeping the channel in eight bits
            // so it cannot spill into its neighbour when shifted.
            if (v >= 1.0f)
                return 255;
            // Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 =
            // 128. A byte unpacked by the DWORD constructor comes back as the same byte.
            return static_cast<DWORD>(v * 255.0f + 0.5f);
        };
        // Each channel is a DWORD before shifting, so alpha can reach the top bit without signed
        // overflow.
        return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
    }

    operator FLOAT*() { return &r; }
    operator const FLOAT*() const { return &r; }
    // These four conversions view the colour in place instead of copying it. They hold only while
    // both types are four FLOATs in r, g, b, a order, and writes through the non-const ones change
    // this object.
    operator D3DCOLORVALUE*() { return reinterpret_cast<D3DCOLORVALUE*>(&r); }
    operator const D3DCOLORVALUE*() const { return reinterpret_cast<const D3DCOLORVALUE*>(&r); }
    operator D3DCOLORVALUE&() { return *reinterpret_cast<D3DCOLORVALUE*>(&r); }
    operator const D3DCOLORVALUE&() const { return *reinterpret_cast<const D3DCOLORVALUE*>(&r); }

    // No clamping, so sums above 1 and negative differences survive intermediate steps and are cut
    // only on conversion to DWORD. Alpha is added like the other channels.
    D3DXCOLOR& operator+=(const D3DXCOLOR& c)
    {
        r += c.r;
        g += c.g;
        b += c.b;
        a += c.a;
        return *this;
    }
    D3DXCOLOR& operator-=(const D3DXCOLOR& c)
    {
        r -= c.r;
        g -= c.g;
        b -= c.b;
        a -= c.a;
        return *this;
    }
    D3DXCOLOR& operator*=(FLOAT f)
    {
        r *= f;
        g *= f;
        b *= f;
        a *= f;
        return *this;
    }
    D3DXCOLOR& operator/=(FLOAT f) { return *this *= 1.0f / f; }

    D3DXCOLOR operator+() const { return *this; }
    // Plain arithmetic negation, which turns 0.25 into -0.25. The photographic negative is
    // D3DXColorNegative.
    D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }

    D3DXCOLOR operator+(const D3DXCOLOR& c) const { return D3DXCOLOR(r + c.r, g + c.g, b + c.b, a + c.a); }
    D3DXCOLOR operator-(const D3DXCOLOR& c) const { return D3DXCOLOR(r - c.r, g - c.g, b - c.b, a - c.a); }
    D3DXCOLOR operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
    D3DXCOLOR operator/(FLOAT f) const { return *this * (1.0f / f); }
    friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& c) { return c * f; }

    bool operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const D3DXCOLOR& c) const { return !(*this == c); }
};
typedef D3DXCOLOR* LPD3DXCOLOR;

extern "C" {

// ---- 2-D vectors ----
FLOAT WINAPI D3DXVec2Length(const D3DXVECTOR2* pV);
// Avoids the square root. Comparing squared lengths orders vectors the same way, provided a limit
// is squared too: test against 25 for a length of 5.
FLOAT WINAPI D3DXVec2LengthSq(const D3DXVECTOR2* pV);
FLOAT WINAPI D3DXVec2Dot(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2);
// z component of the 3-D cross product: positive when V2 lies counter-clockwise of V1.
FLOAT WINAPI D3DXVec2CCW(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2);
D3DXVECTOR2* WINAPI D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2);
D3DXVECTOR2* WINAPI D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2);
// Works per component, so the result may equal neither input: (1, 8) and (4, 2) give (1, 2).
// Together with the Maximize call it can grow a bounding box.
D3DXVECTOR2* WINAPI D3DXVec2Minimize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2);
D3DXVECTOR2* WINAPI D3DXVec2Maximize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2);
D3DXVECTOR2* WINAPI D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, FLOAT s);
// Computes V1 + s * (V2 - V1), so 2 and 6 at s = 0.25 give 3. s is not limited to 0 to 1; values
// outside extrapolate.
D3DXVECTOR2* WINAPI D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2, FLOAT s);
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV);
// Cubic curve from V1 at s = 0 to V2 at s = 1, with T1 and T2 as the tangents at those ends.
// Segments join smoothly when neighbours share a point and its tangent.
D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pT1,
    const D3DXVECTOR2* pV2, const D3DXVECTOR2* pT2, FLOAT s);
// The curve runs from V1 at s = 0 to V2 at s = 1. V0 and V3 only shape the tangents, so a path
// moves along its points one at a time.
D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV0, const D3DXVECTOR2* pV1,
    const D3DXVECTOR2* pV2, const D3DXVECTOR2* pV3, FLOAT s);
// V1 + f * (V2 - V1) + g * (V3 - V1). The point lies within the triangle when f and g are not
// negative and f + g is at most 1.
D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(
    D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2, const D3DXVECTOR2* pV3, FLOAT f, FLOAT g);
// Treats the input as (x, y, 0, 1) and keeps all four results, with no division by w.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);
// As for a point (x, y, 0, 1), but the result is divided by its w, so that w must not be 0.
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);
// Treats the input as (x, y, 0, 0), so the translation row has no effect.
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);

// ---- 3-D vectors ----
FLOAT WINAPI D3DXVec3Length(const D3DXVECTOR3* pV);
FLOAT WINAPI D3DXVec3LengthSq(const D3DXVECTOR3* pV);
FLOAT WINAPI D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
// Swapping the operands reverses the sign: (1, 0, 0) x (0, 1, 0) is (0, 0, 1). Parallel inputs
// give the zero vector, so check before using the result as a direction.
D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
D3DXVECTOR3* WINAPI D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
D3DXVECTOR3* WINAPI D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
D3DXVECTOR3* WINAPI D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
D3DXVECTOR3* WINAPI D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, FLOAT s);
D3DXVECTOR3* WINAPI D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, FLOAT s);
// A zero vector normalises to the zero vector.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);
D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pT1,
    const D3DXVECTOR3* pV2, const D3DXVECTOR3* pT2, FLOAT s);
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
    const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT s);
D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(
    D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT f, FLOAT g);
// (x, y, z, 1) x M.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// (x, y, z, 1) x M, divided by the resulting w.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// (x, y, z, 0) x M: rotation and scale only.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// Strides are in bytes from one element to the next, which lets positions be read from inside
// larger vertices. Tightly packed data uses 12 for the input and 16 for the output; n counts
// vectors.
D3DXVECTOR4* WINAPI D3DXVec3TransformArray(
    D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, const D3DXMATRIX* pM, UINT n);
D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(
    D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, const D3DXMATRIX* pM, UINT n);
// Object space to the viewport: world x view x projection (NULL: identity), then the viewport (NULL: none).
D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
    const D3DXMATRIX* pProjection, const D3DXMATRIX* pView, const D3DXMATRIX* pWorld);
// The inverse of D3DXVec3Project; NULL when the matrices cannot be inverted.
D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
    const D3DXMATRIX* pProjection, const D3DXMATRIX* pView, const D3DXMATRIX* pWorld);
// Lengths are not restored, so scaled normals need normalising afterwards. Under non-uniform
// scaling, pass the inverse transpose to keep normals perpendicular to their surfaces.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(
    D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV, UINT VStride, const D3DXMATRIX* pM, UINT n);

// ---- 4-D vectors ----
FLOAT WINAPI D3DXVec4Length(const D3DXVECTOR4* pV);
FLOAT WINAPI D3DXVec4LengthSq(const D3DXVECTOR4* pV);
FLOAT WINAPI D3DXVec4Dot(const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2);
D3DXVECTOR4* WINAPI D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2);
D3DXVECTOR4* WINAPI D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2);
D3DXVECTOR4* WINAPI D3DXVec4Minimize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2);
D3DXVECTOR4* WINAPI D3DXVec4Maximize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2);
D3DXVECTOR4* WINAPI D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, FLOAT s);
D3DXVECTOR4* WINAPI D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2, FLOAT s);
// The 4-D vector orthogonal to the three arguments.
D3DXVECTOR4* WINAPI D3DXVec4Cross(
    D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2, const D3DXVECTOR4* pV3);
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV);
D3DXVECTOR4* WINAPI D3DXVec4Hermite(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pT1,
    const D3DXVECTOR4* pV2, const D3DXVECTOR4* pT2, FLOAT s);
D3DXVECTOR4* WINAPI D3DXVec4CatmullRom(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV0, const D3DXVECTOR4* pV1,
    const D3DXVECTOR4* pV2, const D3DXVECTOR4* pV3, FLOAT s);
D3DXVECTOR4* WINAPI D3DXVec4BaryCentric(
    D3DXVECTOR4* pOut, const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2, const D3DXVECTOR4* pV3, FLOAT f, FLOAT g);
// Uses the w supplied and leaves the result undivided, as clip-space positions require.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM);
D3DXVECTOR4* WINAPI D3DXVec4TransformArray(
    D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR4* pV, UINT VStride, const D3DXMATRIX* pM, UINT n);

// ---- matrices ----
D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut);
BOOL WINAPI D3DXMatrixIsIdentity(const D3DXMATRIX* pM);
// The sign tells whether the transform mirrors: negative means triangle winding is reversed. Zero
// means there is no inverse.
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM);
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM);
// transpose(M1 x M2), the form shader constants take.
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
// Returns NULL, leaving pOut unchanged, when the matrix is singular.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* pM);
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz);
// Writes the offset to _41, _42, _43 of an identity matrix and replaces pOut. To move an existing
// transform, multiply by the result.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z);
// Angles are in radians for this whole family, so convert with D3DXToRadian. A positive quarter
// turn about x takes +y to +z, about y takes +z to +x, and about z takes +x to +y.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT Angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT Angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT Angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, FLOAT Angle);
// Expects a unit quaternion. Normalise after many multiplications, or rounding drift shows up as
// scaling or skew.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ);
// Roll about z, then pitch about x, then yaw about y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT Yaw, FLOAT Pitch, FLOAT Roll);
// Scaling centre^-1 x scaling rotation^-1 x scaling x scaling rotation x scaling centre x rotation centre^-1 x
// rotation x rotation centre x translation; any NULL argument is the identity.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
    const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling, const D3DXVECTOR3* pRotationCenter,
    const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation);
// Uniform scaling x rotation centre^-1 x rotation x rotation centre x translation.
D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, FLOAT Scaling, const D3DXVECTOR3* pRotationCenter,
    const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation);
// The camera looks along its own -z axis here and along +z in the LH form, so pair it with a
// projection of the same handedness. pEye and pAt must differ, and pUp must not be parallel to the
// line between them.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(
    D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp);
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(
    D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp);
// w and h measure the view volume at the near plane, not the screen in pixels. Changing zn
// therefore changes the field of view too.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf);
// fovy is the full vertical angle in radians and Aspect is width over height. The y scale is
// cot(fovy / 2) and the x scale is that divided by Aspect: 90 degrees with Aspect 2 gives 1 and
// 0.5. Depth runs from 0 at zn to 1 at zf, so the two must differ, and zn must not be 0.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(
    D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
// Maps l to -1 and r to 1, b to -1 and t to 1. With l = 0, r = 800, b = 600, t = 0, the point (0,
// 0) lands at the top left, (-1, 1), giving y-down coordinates.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn, FLOAT zf);
// Flattens geometry onto the plane as seen from the light (w = 0: directional light).
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* pLight, const D3DXPLANE* pPlane);
// Mirrors about the plane (normalised first).
D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane);
// Splits an affine matrix into scale, rotation and translation; D3DERR_INVALIDCALL when a scale is 0.
HRESULT WINAPI D3DXMatrixDecompose(
    D3DXVECTOR3* pOutScale, D3DXQUATERNION* pOutRotation, D3DXVECTOR3* pOutTranslation, const D3DXMATRIX* pM);

// ---- quaternions ----
FLOAT WINAPI D3DXQuaternionLength(const D3DXQUATERNION* pQ);
FLOAT WINAPI D3DXQuaternionLengthSq(const D3DXQUATERNION* pQ);
FLOAT WINAPI D3DXQuaternionDot(const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2);
D3DXQUATERNION* WINAPI D3DXQuaternionIdentity(D3DXQUATERNION* pOut);
BOOL WINAPI D3DXQuaternionIsIdentity(const D3DXQUATERNION* pQ);
// Negates x, y and z. For a unit quaternion this equals the inverse without the division.
D3DXQUATERNION* WINAPI D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// For a unit quaternion w is cos(angle / 2), so w = 0.7071 reports about 90 degrees, in radians.
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* pQ, D3DXVECTOR3* pAxis, FLOAT* pAngle);
// The matrix should be a pure rotation. Remove scale first, for example with D3DXMatrixDecompose.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM);
// A quarter turn about z gives about (0, 0, 0.7071, 0.7071): the half angle goes into the sine and
// cosine.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, FLOAT Angle);
D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, FLOAT Yaw, FLOAT Pitch, FLOAT Roll);
// The rotation Q1 followed by Q2 (the Hamilton product Q2 Q1).
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(
    D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2);
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// The conjugate divided by the squared length, so it also undoes a non-unit quaternion. A zero
// quaternion has no inverse.
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// Meant for unit quaternions: (n * sin(t), cos(t)) becomes (n * t, 0). D3DXQuaternionExp takes
// that form back.
D3DXQUATERNION* WINAPI D3DXQuaternionLn(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
D3DXQUATERNION* WINAPI D3DXQuaternionExp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// Spherical interpolation along the shorter arc.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(
    D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2, FLOAT t);
// Blends two slerps, Q1 to C and A to B, with weight 2t(1 - t). The weight is 0 at both ends, so
// the curve starts at Q1 and finishes at C; A and B only bend it.
D3DXQUATERNION* WINAPI D3DXQuaternionSquad(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pA,
    const D3DXQUATERNION* pB, const D3DXQUATERNION* pC, FLOAT t);
D3DXQUATERNION* WINAPI D3DXQuaternionBaryCentric(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
    const D3DXQUATERNION* pQ2, const D3DXQUATERNION* pQ3, FLOAT f, FLOAT g);

// ---- planes ----
FLOAT WINAPI D3DXPlaneDot(const D3DXPLANE* pP, const D3DXVECTOR4* pV);
// Takes w as 1. With a unit normal the result is a signed distance: plane (0, 1, 0, -2) and point
// (5, 7, 1) give 5, on the side the normal faces.
FLOAT WINAPI D3DXPlaneDotCoord(const D3DXPLANE* pP, const D3DXVECTOR3* pV);
// Takes w as 0, so d drops out and only the angle between direction and normal counts. Zero means
// the direction runs parallel to the plane.
FLOAT WINAPI D3DXPlaneDotNormal(const D3DXPLANE* pP, const D3DXVECTOR3* pV);
D3DXPLANE* WINAPI D3DXPlaneScale(D3DXPLANE* pOut, const D3DXPLANE* pP, FLOAT s);
// Divides d as well as the normal by the normal's length, so the plane stays put: (0, 2, 0, -4)
// becomes (0, 1, 0, -2).
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP);
// Returns NULL when the line is parallel to the plane.
D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(
    D3DXVECTOR3* pOut, const D3DXPLANE* pP, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
// Sets d to -(normal . point). The normal's length carries over, so pass a unit normal if
// distances will be read from the plane.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint, const D3DXVECTOR3* pNormal);
// Normal = normalize((V2 - V1) x (V3 - V1)), d = -(normal . V1).
D3DXPLANE* WINAPI D3DXPlaneFromPoints(
    D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3);
// (a, b, c, d) x M; M is the inverse transpose of the matrix that moves the points.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM);
// Strides are in bytes, as in the vector arrays, and pM must be the inverse transpose described
// for D3DXPlaneTransform.
D3DXPLANE* WINAPI D3DXPlaneTransformArray(
    D3DXPLANE* pOut, UINT OutStride, const D3DXPLANE* pP, UINT PStride, const D3DXMATRIX* pM, UINT n);

// ---- colours ----
D3DXCOLOR* WINAPI D3DXColorNegative(D3DXCOLOR* pOut, const D3DXCOLOR* pC);
D3DXCOLOR* WINAPI D3DXColorAdd(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2);
D3DXCOLOR* WINAPI D3DXColorSubtract(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2);
D3DXCOLOR* WINAPI D3DXColorScale(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT s);
// Multiplies channel by channel, alpha included, which tints one colour by another; white with
// alpha 1 changes nothing.
D3DXCOLOR* WINAPI D3DXColorModulate(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2);
D3DXCOLOR* WINAPI D3DXColorLerp(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2, FLOAT s);
// Blends between the colour's grey level at s = 0 and the colour itself at s = 1; larger s
// strengthens it. Alpha is kept.
D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT s);
D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* pC, FLOAT c);

} // extern "C"

// Defined after the extern "C" block because the body needs the multiply declaration; inline lets
// several source files include the header without duplicate definitions.
inline D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q)
{
    // The old value is Q1 and q is Q2, so q is the later rotation, the same reading order as the
    // matrix operator. Output and first input are the same object.
    D3DXQuaternionMultiply(this, this, &q);
    return *this;
}

inline D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const
{
    // A separate result leaves both operands unchanged; the multiply fills it completely.
    D3DXQUATERNION r;
    D3DXQuaternionMultiply(&r, this, &q);
    return r;
}

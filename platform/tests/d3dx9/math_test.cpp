/*
 * Checks the D3DX math functions for matrices, vectors, quaternions, planes and colours against
 * results worked out by hand or by a second route through the same library. Matrix builders are
 * driven from a table: the parameterised test builds a matrix, pushes one point through it and
 * compares where it lands. The remaining tests stand alone, share no mutable state and can run in
 * any order. Points are row vectors, so in a product the left matrix acts first. Comparisons
 * mostly go through the two tolerance helpers, while exact equality is kept for returned pointers,
 * untouched outputs and packed colours.
 */
#include <d3dx9math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Absolute, not relative, tolerance. Near 33, the largest coordinate in the point table,
// neighbouring floats are about 4e-6 apart, so this allows only a few rounding steps there.
constexpr float kEps = 1e-5f;
const float kPi = D3DX_PI;

// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every wrong
// entry with its zero-based row and column.
void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual, float eps = kEps)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], eps) << "at row " << r << " column " << c;
}

void ExpectVec3Near(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float eps = kEps)
{
    EXPECT_NEAR(expected.x, actual.x, eps);
    EXPECT_NEAR(expected.y, actual.y, eps);
    EXPECT_NEAR(expected.z, actual.z, eps);
}

// ---- matrices that build a transform: each case names the matrix and the point it must move where ----

struct PointCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold only letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // Receives a matrix with no set contents, so the builder has to write all 16 entries.
    std::function<void(D3DXMATRIX*)> build;
    D3DXVECTOR3 in;
    D3DXVECTOR3 out;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failures instead of a raw byte dump. It must stay in the same namespace as PointCase.
void PrintTo(const PointCase& c, std::ostream* os)
{
    *os << c.name;
}

class MatrixMovesPoint : public testing::TestWithParam<PointCase> { };

TEST_P(MatrixMovesPoint, TransformCoordGivesExpectedPoint)
{
    const PointCase& c = GetParam();
    D3DXMATRIX m;
    c.build(&m);
    D3DXVECTOR3 out;
    // TransformCoord takes the point with w = 1 and divides by the resulting w, which is what lets
    // the projection rows expect depths of 0 and 1. The call must also return its own output
    // pointer.
    EXPECT_EQ(D3DXVec3TransformCoord(&out, &c.in, &m), &out);
    ExpectVec3Near(c.out, out);
}

// Points are chosen so that a wrong sign or order shows. In YawPitchRollOrder, roll takes +x to
// +y, pitch takes that to +z and yaw brings it back to +x; applying yaw first and roll last would
// end at -x instead.
const PointCase kPointCases[] = {
    { "Identity", [](D3DXMATRIX* m) { D3DXMatrixIdentity(m); }, { 1, 2, 3 }, { 1, 2, 3 } },
    { "Translation", [](D3DXMATRIX* m) { D3DXMatrixTranslation(m, 10, -20, 30); }, { 1, 2, 3 }, { 11, -18, 33 } },
    { "Scaling", [](D3DXMATRIX* m) { D3DXMatrixScaling(m, 2, 3, -1); }, { 1, 2, 3 }, { 2, 6, -3 } },
    // Left-handed: a positive angle about x turns +y towards +z.
    { "RotationX", [](D3DXMATRIX* m) { D3DXMatrixRotationX(m, kPi / 2); }, { 0, 1, 0 }, { 0, 0, 1 } },
    { "RotationY", [](D3DXMATRIX* m) { D3DXMatrixRotationY(m, kPi / 2); }, { 0, 0, 1 }, { 1, 0, 0 } },
    { "RotationZ", [](D3DXMATRIX* m) { D3DXMatrixRotationZ(m, kPi / 2); }, { 1, 0, 0 }, { 0, 1, 0 } },
    { "RotationAxisZUnnormalised",
        [](D3DXMATRIX* m) {
            // Length 5 on purpose: the function has to normalise the axis, so the result must
            // match a plain quarter turn about z.
            const D3DXVECTOR3 axis(0, 0, 5);
            D3DXMatrixRotationAxis(m, &axis, kPi / 2);
        },
        { 1, 0, 0 }, { 0, 1, 0 } },
    { "RotationAxisDiagonalCyclesAxes",
        [](D3DXMATRIX* m) {
            // A third of a turn about the diagonal carries x to y, y to z and z to x, so the
            // expected point needs no trigonometry.
            const D3DXVECTOR3 axis(1, 1, 1);
            D3DXMatrixRotationAxis(m, &axis, 2 * kPi / 3);
        },
        { 1, 0, 0 }, { 0, 1, 0 } },
    { "RotationQuaternionAboutY",
        [](D3DXMATRIX* m) {
            // A quaternion holds the sine and cosine of half the angle, so pi / 4 here means a
            // rotation of pi / 2 about y.
            const D3DXQUATERNION q(0, std::sin(kPi / 4), 0, std::cos(kPi / 4));
            D3DXMatrixRotationQuaternion(m, &q);
        },
        { 0, 0, 1 }, { 1, 0, 0 } },
    // Roll first (z), then pitch (x), then yaw (y).
    { "YawPitchRollOrder", [](D3DXMATRIX* m) { D3DXMatrixRotationYawPitchRoll(m, kPi / 2, kPi / 2, kPi / 2); },
        { 1, 0, 0 }, { 1, 0, 0 } },
    { "YawOnly", [](D3DXMATRIX* m) { D3DXMatrixRotationYawPitchRoll(m, kPi / 2, 0, 0); }, { 0, 0, 1 }, { 1, 0, 0 } },
    { "LookAtLHPutsTargetOnPlusZ",
        [](D3DXMATRIX* m) {
            // The eye sits 5 units behind the target, so in view space the target is straight
            // ahead at z = 5.
            const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
            D3DXMatrixLookAtLH(m, &eye, &at, &up);
        },
        { 0, 0, 0 }, { 0, 0, 5 } },
    { "LookAtLHFromTheSide",
        [](D3DXMATRIX* m) {
            // Looking along -x with y up makes world +z the view's right-hand direction. The point
            // (0, 0, 1) is therefore 1 to the right and 10 ahead.
            const D3DXVECTOR3 eye(10, 0, 0), at(0, 0, 0), up(0, 1, 0);
            D3DXMatrixLookAtLH(m, &eye, &at, &up);
        },
        { 0, 0, 1 }, { 1, 0, 10 } },
    { "LookAtRHPutsTargetOnMinusZ",
        [](D3DXMATRIX* m) {
            // Right-handed view space looks down -z, so a target 5 units ahead gets z = -5.
            const D3DXVECTOR3 eye(0, 0, 5), at(0, 0, 0), up(0, 1, 0);
            D3DXMatrixLookAtRH(m, &eye, &at, &up);
        },
        { 0, 0, 0 }, { 0, 0, -5 } },
    // Near plane maps to depth 0, far plane to 1, after the w divide.
    { "PerspectiveFovLHNear", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveFovLH(m, kPi / 2, 2.0f, 1.0f, 100.0f); },
        { 1, 1, 1 }, { 0.5f, 1, 0 } },
    { "PerspectiveFovLHFar", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveFovLH(m, kPi / 2, 2.0f, 1.0f, 100.0f); },
        { 0, 0, 100 }, { 0, 0, 1 } },
    { "PerspectiveFovRHNear", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveFovRH(m, kPi / 2, 1.0f, 1.0f, 10.0f); },
        { 1, 1, -1 }, { 1, 1, 0 } },
    { "PerspectiveLHCorner", [](D3DXMATRIX* m) { D3DXMatrixPerspectiveLH(m, 4, 2, 2, 10); }, { 2, 1, 2 }, { 1, 1, 0 } },
    { "OrthoLHCorner", [](D3DXMATRIX* m) { D3DXMatrixOrthoLH(m, 8, 4, 1, 11); }, { 4, -2, 11 }, { 1, -1, 1 } },
    { "OrthoRHFar", [](D3DXMATRIX* m) { D3DXMatrixOrthoRH(m, 8, 4, 1, 11); }, { 0, 0, -11 }, { 0, 0, 1 } },
    { "OrthoOffCenterLHScreen", [](D3DXMATRIX* m) { D3DXMatrixOrthoOffCenterLH(m, 0, 640, 480, 0, 0, 1); }, { 0, 0, 0 },
        { -1, 1, 0 } },
    { "OrthoOffCenterLHScreenCorner", [](D3DXMATRIX* m) { D3DXMatrixOrthoOffCenterLH(m, 0, 640, 480, 0, 0, 1); },
        { 640, 480, 1 }, { 1, -1, 1 } },
    { "ReflectInYZeroPlane",
        [](D3DXMATRIX* m) {
            // Used unscaled, the normal of length 2 would send y = 5 to 5 - 2 * 10 * 2 = -35
            // instead of -5.
            const D3DXPLANE p(0, 2, 0, 0); // not normalised on purpose
            D3DXMatrixReflect(m, &p);
        },
        { 1, 5, 2 }, { 1, -5, 2 } },
    { "ReflectInWaterAtHeight3",
        [](D3DXMATRIX* m) {
            // The plane equation is y - 3 = 0, so d is the negated height. A point at y = 5 is 2
            // above the surface and lands 2 below it, at y = 1.
            const D3DXPLANE p(0, 1, 0, -3);
            D3DXMatrixReflect(m, &p);
        },
        { 1, 5, 2 }, { 1, 1, 2 } },
    { "ShadowOfPointLightOnGround",
        [](D3DXMATRIX* m) {
            // w = 1 marks a point light. The ray from (0, 10, 0) through (1, 5, 0) drops 5 for
            // each unit of x and meets the ground at x = 2.
            const D3DXVECTOR4 light(0, 10, 0, 1);
            const D3DXPLANE ground(0, 1, 0, 0);
            D3DXMatrixShadow(m, &light, &ground);
        },
        { 1, 5, 0 }, { 2, 0, 0 } },
    { "ShadowOfDirectionalLightOnGround",
        [](D3DXMATRIX* m) {
            // w = 0 marks a directional light. From (0, 2, 0) the shadow travels along (-1, -1, 0)
            // and reaches the ground after 2 steps, at x = -2.
            const D3DXVECTOR4 light(1, 1, 0, 0); // towards the light
            const D3DXPLANE ground(0, 1, 0, 0);
            D3DXMatrixShadow(m, &light, &ground);
        },
        { 0, 2, 0 }, { -2, 0, 0 } },
    // Scale (2, 2, 0) then rotate 90 degrees about (1, 1, 0), then translate (5, 0, 0).
    { "TransformationTextureMatrix",
        [](D3DXMATRIX* m) {
            // Trace of (1, 0, 7): scaling gives (2, 0, 0), relative to the centre that is (1, -1,
            // 0), the quarter turn makes it (1, 1, 0), adding the centre gives (2, 2, 0) and the
            // translation (7, 2, 0).
            const D3DXVECTOR3 scaling(2, 2, 0), centre(1, 1, 0), translation(5, 0, 0);
            const D3DXQUATERNION q(0, 0, std::sin(kPi / 4), std::cos(kPi / 4));
            D3DXMatrixTransformation(m, nullptr, nullptr, &scaling, &centre, &q, &translation);
        },
        { 1, 0, 7 }, { 7, 2, 0 } },
    { "TransformationWithScalingCentre",
        [](D3DXMATRIX* m) {
            // Scaling about (1, 1, 1) stretches only the offset from it: x = 1 + (2 - 1) * 3 = 4,
            // while y and z lie on the centre and stay put. The null arguments leave out the other
            // stages.
            const D3DXVECTOR3 sc(1, 1, 1), scaling(3, 3, 3);
            D3DXMatrixTransformation(m, &sc, nullptr, &scaling, nullptr, nullptr, nullptr);
        },
        { 2, 1, 1 }, { 4, 1, 1 } },
    { "AffineTransformation",
        [](D3DXMATRIX* m) {
            // The uniform scale of 2 gives (2, 0, 0), the rotation about z turns it to (0, 2, 0),
            // and the translation is added last and so is not scaled.
            const D3DXVECTOR3 t(0, 0, 1);
            const D3DXQUATERNION q(0, 0, std::sin(kPi / 4), std::cos(kPi / 4));
            D3DXMatrixAffineTransformation(m, 2.0f, nullptr, &q, &t);
        },
        { 1, 0, 0 }, { 0, 2, 1 } },
};

// Names each instance after its table row rather than its index, so adding a row does not rename
// the others.
INSTANTIATE_TEST_SUITE_P(D3DXMath, MatrixMovesPoint, testing::ValuesIn(kPointCases),
    [](const testing::TestParamInfo<PointCase>& info) { return std::string(info.param.name); });

TEST(D3DXMath, PerspectiveFovLHHasKnownEntries)
{
    D3DXMATRIX m;
    // The y scale is cot(pi / 4) = 1 and the x scale is that over the aspect ratio, 0.5. Depth
    // uses far / (far - near) = 101 / 100, and the 1 in the third row copies view z into w for the
    // divide.
    D3DXMatrixPerspectiveFovLH(&m, kPi / 2, 2.0f, 1.0f, 101.0f);
    const D3DXMATRIX expected(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 101.0f / 100.0f, 1, 0, 0, -101.0f / 100.0f, 0);
    ExpectMatrixNear(expected, m);
}

TEST(D3DXMath, MultiplyAppliesLeftOperandFirstAndAllowsAliasing)
{
    D3DXMATRIX t, r;
    D3DXMatrixTranslation(&t, 1, 0, 0);
    D3DXMatrixRotationZ(&r, kPi / 2);
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVECTOR3 out;
    D3DXMATRIX tr;
    // The origin moves to (1, 0, 0) and then turns to (0, 1, 0). In the other order the rotation
    // would leave the origin alone and the result would be (1, 0, 0).
    D3DXMatrixMultiply(&tr, &t, &r); // translate, then rotate
    D3DXVec3TransformCoord(&out, &origin, &tr);
    ExpectVec3Near(D3DXVECTOR3(0, 1, 0), out);

    D3DXMATRIX a = t;
    // The output is also the left operand, so the product must not overwrite entries that later
    // sums still read.
    D3DXMatrixMultiply(&a, &a, &r);
    ExpectMatrixNear(tr, a);
    ExpectMatrixNear(tr, t * r);
    D3DXMATRIX b = t;
    b *= r;
    ExpectMatrixNear(tr, b);
}

TEST(D3DXMath, MultiplyTransposeIsTransposeOfProduct)
{
    // Neither matrix is symmetric, so a missing transpose or swapped operands would change the
    // result.
    const D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const D3DXMATRIX b(2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 2, 0, 4, 0, 0, 1);
    D3DXMATRIX mt, p, pt;
    D3DXMatrixMultiplyTranspose(&mt, &a, &b);
    D3DXMatrixMultiply(&p, &a, &b);
    D3DXMatrixTranspose(&pt, &p);
    ExpectMatrixNear(pt, mt);
    // The comparison above only sets library functions against each other. These two entries are
    // worked out by hand, row of a times column of b; the _12 style members count from one, so _41
    // is row 4, column 1: 26 + 0 + 15 + 64 = 105.
    EXPECT_FLOAT_EQ(p._12, 1 * 0 + 2 * 1 + 3 * 0 + 4 * 0);
    EXPECT_FLOAT_EQ(p._41, 13 * 2 + 14 * 0 + 15 * 1 + 16 * 4);
}

TEST(D3DXMath, InverseOfAffineMatrixUndoesIt)
{
    D3DXMATRIX s, r, t, m, inv, product;
    D3DXMatrixScaling(&s, 2, 4, 0.5f);
    D3DXMatrixRotationYawPitchRoll(&r, 0.3f, -1.1f, 2.0f);
    D3DXMatrixTranslation(&t, 5, -7, 9);
    m = s * r * t;
    float det = 0;
    // ASSERT, because the product below would read an unset inv if the inversion failed.
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    // Rotation and translation leave the determinant unchanged, so only the scaling counts: 2 * 4
    // * 0.5 = 4.
    EXPECT_NEAR(det, 4.0f, 1e-4f);
    EXPECT_NEAR(D3DXMatrixDeterminant(&m), 4.0f, 1e-4f);
    D3DXMatrixMultiply(&product, &m, &inv);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(identity, product, 1e-5f);
}

TEST(D3DXMath, InverseOfSingularMatrixReturnsNullAndLeavesOutput)
{
    // The second row is twice the first, which makes the determinant exactly zero in float
    // arithmetic too.
    const D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    D3DXMATRIX out(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    const D3DXMATRIX before = out;
    // Starts non-zero so the test can tell that the determinant is written even when the inversion
    // fails, unlike the matrix output.
    float det = 5;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_TRUE(out == before);
    D3DXMATRIX zero;
    std::memset(&zero, 0, sizeof(zero));
    // The determinant output is optional, and passing null must not change how failure is
    // reported.
    EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, &zero), nullptr);
}

TEST(D3DXMath, DeterminantOfKnownMatrix)
{
    // With a last column of (0, 0, 0, 1), the translation row adds nothing: 2 * 3 * 4 = 24.
    const D3DXMATRIX m(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1);
    EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(&m), 24.0f);
    const D3DXMATRIX swapRows(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(&swapRows), -1.0f);
}

TEST(D3DXMath, IsIdentityIsExact)
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&m));
    // A hundred times smaller than kEps, so a check with a tolerance would wrongly accept this
    // matrix.
    m._43 = 1e-7f;
    EXPECT_FALSE(D3DXMatrixIsIdentity(&m));
}

TEST(D3DXMath, DecomposeRecoversScaleRotationTranslation)
{
    D3DXMATRIX s, r, t;
    D3DXMatrixScaling(&s, 2, 3, 4);
    const D3DXVECTOR3 axis(1, 2, 3);
    D3DXMatrixRotationAxis(&r, &axis, 0.7f);
    D3DXMatrixTranslation(&t, -1, 2, 8);
    // Scale, then rotate, then translate is the order that Decompose takes apart. Another order
    // could put shear in the matrix, and the three parts would no longer come back.
    const D3DXMATRIX m = s * r * t;
    D3DXVECTOR3 scale, translation;
    D3DXQUATERNION rotation;
    ASSERT_EQ(D3DXMatrixDecompose(&scale, &rotation, &translation, &m), S_OK);
    ExpectVec3Near(D3DXVECTOR3(2, 3, 4), scale, 1e-5f);
    ExpectVec3Near(D3DXVECTOR3(-1, 2, 8), translation);
    D3DXMATRIX rebuilt;
    // q and -q describe the same rotation, so the result is compared as a matrix rather than
    // component by component.
    D3DXMatrixRotationQuaternion(&rebuilt, &rotation);
    ExpectMatrixNear(r, rebuilt, 1e-5f);

    // The zero middle row means a y scale of 0, from which no rotation axis can be recovered. A
    // failing HRESULT is negative.
    const D3DXMATRIX flat(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_LT(D3DXMatrixDecompose(&scale, &rotation, &translation, &flat), 0);
}

// ---- vectors ----

TEST(D3DXMath, Vec3BasicOperations)
{
    const D3DXVECTOR3 a(1, 2, 3), b(4, -5, 6);
    D3DXVECTOR3 out;
    EXPECT_FLOAT_EQ(D3DXVec3Dot(&a, &b), 4 - 10 + 18);
    // The vector functions return their output pointer, so dereferencing the call checks the
    // return value along with the result.
    ExpectVec3Near(D3DXVECTOR3(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4), *D3DXVec3Cross(&out, &a, &b));
    EXPECT_FLOAT_EQ(D3DXVec3LengthSq(&a), 14);
    EXPECT_FLOAT_EQ(D3DXVec3Length(&a), std::sqrt(14.0f));
    ExpectVec3Near(D3DXVECTOR3(1, -5, 3), *D3DXVec3Minimize(&out, &a, &b));
    ExpectVec3Near(D3DXVECTOR3(4, 2, 6), *D3DXVec3Maximize(&out, &a, &b));
    ExpectVec3Near(D3DXVECTOR3(2.5f, -1.5f, 4.5f), *D3DXVec3Lerp(&out, &a, &b, 0.5f));
    ExpectVec3Near(D3DXVECTOR3(5, -3, 9), *D3DXVec3Add(&out, &a, &b));
    ExpectVec3Near(D3DXVECTOR3(-3, 7, -3), *D3DXVec3Subtract(&out, &a, &b));
    ExpectVec3Near(D3DXVECTOR3(-2, -4, -6), *D3DXVec3Scale(&out, &a, -2));
    ExpectVec3Near(D3DXVECTOR3(0.5f, 1, 1.5f), a / 2.0f);
    ExpectVec3Near(D3DXVECTOR3(2, 4, 6), 2.0f * a);
    // Cross product aliasing its own input.
    D3DXVECTOR3 c = a;
    // Writing x early would spoil y: with x already 27, y would come out as 3 * 4 - 27 * 6 = -150
    // instead of 6.
    D3DXVec3Cross(&c, &c, &b);
    ExpectVec3Near(D3DXVECTOR3(27, 6, -13), c);
}

TEST(D3DXMath, Vec3NormalizeHandlesZero)
{
    const D3DXVECTOR3 v(3, 0, 4), zero(0, 0, 0);
    D3DXVECTOR3 out;
    ExpectVec3Near(D3DXVECTOR3(0.6f, 0, 0.8f), *D3DXVec3Normalize(&out, &v));
    // Dividing by a zero length would give NaN; the required result is the zero vector, compared
    // exactly.
    D3DXVec3Normalize(&out, &zero);
    EXPECT_EQ(out, zero);
}

TEST(D3DXMath, Vec3TransformsDifferInTranslationAndDivide)
{
    // The 1 at the end of the third row makes w depend on z, so the three transforms give
    // different answers. For (1, 2, 3), w = 3 + 1 = 4; TransformNormal skips the translation row,
    // Transform returns (12, 24, 36, 4), and TransformCoord divides that to (3, 6, 9).
    const D3DXMATRIX m(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 1, 10, 20, 30, 1);
    const D3DXVECTOR3 v(1, 2, 3);
    D3DXVECTOR3 out;
    ExpectVec3Near(D3DXVECTOR3(2, 4, 6), *D3DXVec3TransformNormal(&out, &v, &m));
    D3DXVECTOR4 out4;
    D3DXVec3Transform(&out4, &v, &m);
    EXPECT_FLOAT_EQ(out4.x, 12);
    EXPECT_FLOAT_EQ(out4.y, 24);
    EXPECT_FLOAT_EQ(out4.z, 36);
    EXPECT_FLOAT_EQ(out4.w, 4);
    ExpectVec3Near(D3DXVECTOR3(3, 6, 9), *D3DXVec3TransformCoord(&out, &v, &m));

    // With w = 0 the translation row drops out: x is 2 rather than 12 and w is 3 rather than 4.
    const D3DXVECTOR4 v4(1, 2, 3, 0);
    D3DXVec4Transform(&out4, &v4, &m);
    EXPECT_FLOAT_EQ(out4.x, 2);
    EXPECT_FLOAT_EQ(out4.w, 3);
}

TEST(D3DXMath, Vec3TransformCoordArrayHonoursStrides)
{
    struct Vertex {
        D3DXVECTOR3 position;
        float pad;
    };
    const Vertex in[2] = { { { 1, 0, 0 }, 7 }, { { 0, 1, 0 }, 8 } };
    Vertex out[2] = { { { 0, 0, 0 }, -1 }, { { 0, 0, 0 }, -2 } };
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, 0, 0, 5);
    // Strides are in bytes and cover the whole Vertex. Stepping by the size of a position alone
    // would read and write the pad fields, which must keep their values.
    D3DXVec3TransformCoordArray(&out[0].position, sizeof(Vertex), &in[0].position, sizeof(Vertex), &t, 2);
    ExpectVec3Near(D3DXVECTOR3(1, 0, 5), out[0].position);
    ExpectVec3Near(D3DXVECTOR3(0, 1, 5), out[1].position);
    EXPECT_EQ(out[0].pad, -1);
    EXPECT_EQ(out[1].pad, -2);
}

TEST(D3DXMath, ProjectAndUnprojectThroughTheViewport)
{
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, kPi / 2, 2.0f, 1.0f, 100.0f);
    const D3DVIEWPORT9 viewport = { 100, 50, 800, 400, 0.0f, 1.0f };
    // The point the camera looks at lands in the middle of the viewport.
    const D3DXVECTOR3 centre(0, 0, 0);
    D3DXVECTOR3 screen;
    // The null world matrix stands for identity. The viewport centre is 100 + 800 / 2 = 500 across
    // and 50 + 400 / 2 = 250 down.
    D3DXVec3Project(&screen, &centre, &viewport, &projection, &view, nullptr);
    EXPECT_NEAR(screen.x, 500, 1e-3f);
    EXPECT_NEAR(screen.y, 250, 1e-3f);
    // Up in the world is up on the screen, which is smaller y.
    const D3DXVECTOR3 above(0, 5, 0);
    D3DXVec3Project(&screen, &above, &viewport, &projection, &view, nullptr);
    // The point is 5 up at a view depth of 10, and the y scale is 1, so it projects to 0.5 of the
    // half height of 200: y = 150.
    EXPECT_NEAR(screen.y, 250 - 0.5f * 200, 1e-3f);
    D3DXVECTOR3 back;
    // Relies on screen still holding the projected depth as well as x and y; without z the point
    // could not be placed along the view ray.
    ASSERT_NE(D3DXVec3Unproject(&back, &screen, &viewport, &projection, &view, nullptr), nullptr);
    ExpectVec3Near(above, back, 1e-3f);
    D3DXMATRIX flat;
    // Flattening y makes the combined matrix singular, so there is no inverse to unproject with
    // and the call must return null.
    D3DXMatrixScaling(&flat, 1, 0, 1);
    EXPECT_EQ(D3DXVec3Unproject(&back, &screen, &viewport, &projection, &view, &flat), nullptr);
}

TEST(D3DXMath, SplinesPassThroughTheirControlPoints)
{
    const D3DXVECTOR3 p0(0, 0, 0), p1(1, 0, 0), p2(2, 1, 0), p3(3, 1, 1);
    const D3DXVECTOR3 t1(1, 0, 0), t2(0, 1, 0);
    D3DXVECTOR3 out;
    // The curve runs between the two middle points; p0 and p3 only shape it. So parameter 0 must
    // give p1 and 1 must give p2.
    ExpectVec3Near(p1, *D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 0.0f));
    ExpectVec3Near(p2, *D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 1.0f));
    // Midpoint: (-p0 + 9 p1 + 9 p2 - p3) / 16.
    ExpectVec3Near((-p0 + p1 * 9 + p2 * 9 - p3) / 16.0f, *D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, 0.5f));

    ExpectVec3Near(p1, *D3DXVec3Hermite(&out, &p1, &t1, &p2, &t2, 0.0f));
    ExpectVec3Near(p2, *D3DXVec3Hermite(&out, &p1, &t1, &p2, &t2, 1.0f));
    // Midpoint: (v1 + v2) / 2 + (t1 - t2) / 8.
    ExpectVec3Near((p1 + p2) * 0.5f + (t1 - t2) * 0.125f, *D3DXVec3Hermite(&out, &p1, &t1, &p2, &t2, 0.5f));

    // The weights apply to edges from the first point: p1 + 0.25 * (p2 - p1) + 0.25 * (p0 - p1) =
    // (1, 0.25, 0).
    ExpectVec3Near(D3DXVECTOR3(1, 0.25f, 0), *D3DXVec3BaryCentric(&out, &p1, &p2, &p0, 0.25f, 0.25f));
}

TEST(D3DXMath, Vec2AndVec4Helpers)
{
    const D3DXVECTOR2 a(3, 4), b(-4, 3);
    D3DXVECTOR2 out2;
    EXPECT_FLOAT_EQ(D3DXVec2Length(&a), 5);
    EXPECT_FLOAT_EQ(D3DXVec2Dot(&a, &b), 0);
    // The 2D cross product, 3 * 3 - 4 * -4 = 25. It is positive because b is a turned a quarter
    // turn counter-clockwise.
    EXPECT_FLOAT_EQ(D3DXVec2CCW(&a, &b), 25);
    D3DXVec2Normalize(&out2, &a);
    EXPECT_FLOAT_EQ(out2.x, 0.6f);

    const D3DXVECTOR4 x(1, 0, 0, 0), y(0, 1, 0, 0), z(0, 0, 1, 0);
    D3DXVECTOR4 w;
    D3DXVec4Cross(&w, &x, &y, &z);
    // The result must be perpendicular to all three inputs, which leaves only the w axis; fabs
    // keeps the check independent of the sign convention.
    EXPECT_FLOAT_EQ(std::fabs(w.w), 1);
    EXPECT_FLOAT_EQ(D3DXVec4Dot(&w, &x), 0);
    EXPECT_FLOAT_EQ(D3DXVec4Dot(&w, &y), 0);
    EXPECT_FLOAT_EQ(D3DXVec4Dot(&w, &z), 0);
    const D3DXVECTOR4 v(2, 0, 0, 0);
    D3DXVECTOR4 n;
    D3DXVec4Normalize(&n, &v);
    EXPECT_FLOAT_EQ(n.x, 1);
}

// ---- quaternions ----

TEST(D3DXMath, QuaternionMultiplyComposesLikeMatrices)
{
    D3DXQUATERNION a, b, ab;
    const D3DXVECTOR3 axisA(1, 0, 0), axisB(0, 1, 1);
    D3DXQuaternionRotationAxis(&a, &axisA, 0.8f);
    D3DXQuaternionRotationAxis(&b, &axisB, -1.3f);
    // The product applies a first and then b, matching the matrix order ma * mb. The two axes
    // differ, so swapped operands would fail.
    D3DXQuaternionMultiply(&ab, &a, &b);
    D3DXMATRIX ma, mb, mab;
    D3DXMatrixRotationQuaternion(&ma, &a);
    D3DXMatrixRotationQuaternion(&mb, &b);
    D3DXMatrixRotationQuaternion(&mab, &ab);
    ExpectMatrixNear(ma * mb, mab);
    ExpectMatrixNear(ma * mb, [&] {
        D3DXMATRIX m;
        const D3DXQUATERNION q = a * b;
        D3DXMatrixRotationQuaternion(&m, &q);
        return m;
    }());
}

TEST(D3DXMath, QuaternionYawPitchRollMatchesMatrix)
{
    D3DXQUATERNION q;
    // Three different angles, so mixing up yaw, pitch and roll would show.
    D3DXQuaternionRotationYawPitchRoll(&q, 0.4f, -0.9f, 2.2f);
    D3DXMATRIX fromQ, direct;
    D3DXMatrixRotationQuaternion(&fromQ, &q);
    D3DXMatrixRotationYawPitchRoll(&direct, 0.4f, -0.9f, 2.2f);
    ExpectMatrixNear(direct, fromQ);
}

TEST(D3DXMath, QuaternionFromMatrixRoundTripsInEveryBranch)
{
    // Angles near 0 take the trace branch; near pi about each axis take the x, y and z branches.
    const struct {
        D3DXVECTOR3 axis;
        float angle;
    } cases[] = { { { 1, 2, 3 }, 0.5f }, { { 1, 0.1f, 0 }, 3.0f }, { { 0.1f, 1, 0 }, 3.0f }, { { 0, 0.1f, 1 }, 3.0f } };
    // The 3x3 trace is 1 + 2 * cos(angle): about 2.76 at 0.5 radians but about -0.98 at 3.0, where
    // the largest diagonal entry decides the branch. The result is compared as a matrix because
    // the quaternion's sign is free.
    for (const auto& c : cases) {
        D3DXMATRIX m, back;
        D3DXMatrixRotationAxis(&m, &c.axis, c.angle);
        D3DXQUATERNION q;
        D3DXQuaternionRotationMatrix(&q, &m);
        EXPECT_NEAR(D3DXQuaternionLength(&q), 1.0f, 1e-5f);
        D3DXMatrixRotationQuaternion(&back, &q);
        ExpectMatrixNear(m, back, 1e-5f);
    }
}

TEST(D3DXMath, QuaternionSlerpTakesShortArcAndHitsEnds)
{
    D3DXQUATERNION a, b, out;
    const D3DXVECTOR3 z(0, 0, 1);
    D3DXQuaternionRotationAxis(&a, &z, 0.0f);
    D3DXQuaternionRotationAxis(&b, &z, kPi / 2);
    D3DXQuaternionSlerp(&out, &a, &b, 0.5f);
    // Half of a pi / 2 turn is pi / 4, and the quaternion stores half of that again, hence pi / 8.
    EXPECT_NEAR(out.z, std::sin(kPi / 8), kEps);
    EXPECT_NEAR(out.w, std::cos(kPi / 8), kEps);
    // The same rotation with the opposite sign still interpolates the short way.
    const D3DXQUATERNION negB = -b;
    D3DXQuaternionSlerp(&out, &a, &negB, 0.5f);
    // Going the long way would give a z of about 0.92 in size instead of 0.38. fabs is there
    // because either sign of the result is the same rotation.
    EXPECT_NEAR(std::fabs(out.z), std::sin(kPi / 8), kEps);
    D3DXQuaternionSlerp(&out, &a, &b, 1.0f);
    EXPECT_NEAR(out.z, b.z, kEps);
    // Identical inputs do not divide by zero.
    D3DXQuaternionSlerp(&out, &a, &a, 0.3f);
    EXPECT_TRUE(D3DXQuaternionIsIdentity(&out) || std::fabs(out.w - 1) < kEps);
}

TEST(D3DXMath, QuaternionInverseConjugateAxisAngle)
{
    D3DXQUATERNION q, inv, prod;
    const D3DXVECTOR3 axis(0, 3, 0);
    D3DXQuaternionRotationAxis(&q, &axis, 1.2f);
    // Doubling makes the squared length 4, so the inverse has to divide by it. The conjugate alone
    // would give prod.w = 4 instead of 1.
    q *= 2.0f; // not unit
    D3DXQuaternionInverse(&inv, &q);
    D3DXQuaternionMultiply(&prod, &q, &inv);
    EXPECT_NEAR(prod.w, 1, kEps);
    EXPECT_NEAR(prod.y, 0, kEps);
    // Must come before ToAxisAngle, which takes the angle from acos(w): the doubled w is about
    // 1.65, outside the range of acos.
    D3DXQuaternionNormalize(&q, &q);
    D3DXQUATERNION conj;
    D3DXQuaternionConjugate(&conj, &q);
    EXPECT_FLOAT_EQ(conj.y, -q.y);
    D3DXVECTOR3 outAxis;
    float angle;
    D3DXQuaternionToAxisAngle(&q, &outAxis, &angle);
    EXPECT_NEAR(angle, 1.2f, 1e-5f);
    // Only the direction is checked, so the returned axis need not have unit length.
    EXPECT_GT(outAxis.y, 0);
}

// ---- planes ----

TEST(D3DXMath, PlaneFromPointsOrientation)
{
    // Normal = (b - a) x (c - a); swapping two points flips it.
    const D3DXVECTOR3 a(0, 1, 0), b(0, 1, 1), c(1, 1, 0);
    D3DXPLANE p;
    // Here (0, 0, 1) x (1, 0, 0) = (0, 1, 0), and d = -dot(normal, a) = -1, the plane y = 1. The
    // point at y = 3 is then a signed distance of 2 above it.
    D3DXPlaneFromPoints(&p, &a, &b, &c);
    EXPECT_NEAR(p.a, 0, kEps);
    EXPECT_NEAR(p.b, 1, kEps);
    EXPECT_NEAR(p.c, 0, kEps);
    EXPECT_NEAR(p.d, -1, kEps);
    const D3DXVECTOR3 above(5, 3, 5);
    EXPECT_NEAR(D3DXPlaneDotCoord(&p, &above), 2, kEps);
    D3DXPLANE swapped;
    D3DXPlaneFromPoints(&swapped, &a, &c, &b);
    EXPECT_NEAR(swapped.b, -1, kEps);
}

TEST(D3DXMath, PlaneFromPointNormalNormalizeAndDots)
{
    const D3DXVECTOR3 point(0, 0, 2), normal(0, 0, 2);
    D3DXPLANE p;
    // The normal is taken as given, so d = -(2 * 2) = -4. Normalising must divide d together with
    // the normal, or the plane would move away from z = 2.
    D3DXPlaneFromPointNormal(&p, &point, &normal);
    EXPECT_FLOAT_EQ(p.c, 2);
    EXPECT_FLOAT_EQ(p.d, -4);
    D3DXPlaneNormalize(&p, &p);
    EXPECT_FLOAT_EQ(p.c, 1);
    EXPECT_FLOAT_EQ(p.d, -2);
    const D3DXVECTOR3 v(1, 1, 1);
    // DotNormal ignores d, as suits a direction, whereas Dot multiplies d by the vector's w: 1 +
    // -2 * 2 = -3.
    EXPECT_FLOAT_EQ(D3DXPlaneDotNormal(&p, &v), 1);
    const D3DXVECTOR4 v4(1, 1, 1, 2);
    EXPECT_FLOAT_EQ(D3DXPlaneDot(&p, &v4), -3);
}

TEST(D3DXMath, PlaneIntersectLine)
{
    // The plane is y = 2. The line from a to b rises by 4 and crosses halfway, at (1, 2, 0); the
    // line from a to c stays at y = 0, parallel to the plane, so there is no intersection.
    const D3DXPLANE p(0, 1, 0, -2);
    const D3DXVECTOR3 a(0, 0, 0), b(2, 4, 0), c(1, 0, 1);
    D3DXVECTOR3 out;
    ASSERT_EQ(D3DXPlaneIntersectLine(&out, &p, &a, &b), &out);
    ExpectVec3Near(D3DXVECTOR3(1, 2, 0), out);
    EXPECT_EQ(D3DXPlaneIntersectLine(&out, &p, &a, &c), nullptr);
}

TEST(D3DXMath, PlaneTransformByInverseTransposeMovesPlane)
{
    // Move the plane y = 0 up by 3: transform with the inverse transpose of the translation.
    D3DXMATRIX t, inv, invT;
    D3DXMatrixTranslation(&t, 0, 3, 0);
    D3DXMatrixInverse(&inv, nullptr, &t);
    D3DXMatrixTranspose(&invT, &inv);
    const D3DXPLANE p(0, 1, 0, 0);
    D3DXPLANE out;
    // The expected d = -3 is the plane y = 3. Passing t itself would leave this plane unchanged,
    // since its row for b is (0, 1, 0, 0).
    D3DXPlaneTransform(&out, &p, &invT);
    EXPECT_FLOAT_EQ(out.b, 1);
    EXPECT_FLOAT_EQ(out.d, -3);
}

// ---- colours ----

TEST(D3DXMath, ColorPackingRoundsAndClamps)
{
    // Packed as alpha, red, green, blue from the highest byte down, so red is 0x80 = 128.
    const D3DXCOLOR c(0xFF804020u);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
    EXPECT_FLOAT_EQ(c.r, 128 / 255.0f);
    EXPECT_EQ(static_cast<DWORD>(c), 0xFF804020u);
    // 0.5 * 255 = 127.5 rounds up to 0x80, while -1 clamps to 0x00 and 2 to 0xFF.
    EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(0.5f, -1.0f, 2.0f, 1.0f)), 0xFF8000FFu);
    // NaN fails ordinary range comparisons, and converting it to an integer is undefined in C++,
    // so packing has to map it to 0 explicitly.
    EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(NAN, 0, 0, 0)), 0u);
}

TEST(D3DXMath, ColorOperations)
{
    const D3DXCOLOR a(0.2f, 0.4f, 0.6f, 0.8f), b(1.0f, 0.5f, 0.0f, 1.0f);
    D3DXCOLOR out;
    D3DXColorLerp(&out, &a, &b, 0.5f);
    EXPECT_FLOAT_EQ(out.r, 0.6f);
    EXPECT_FLOAT_EQ(out.a, 0.9f);
    D3DXColorModulate(&out, &a, &b);
    EXPECT_FLOAT_EQ(out.g, 0.2f);
    EXPECT_FLOAT_EQ(out.b, 0.0f);
    // Inverts the colour channels only. Red becomes 1 - 0.2 = 0.8, while alpha is carried over and
    // just happens to be 0.8 too.
    D3DXColorNegative(&out, &a);
    EXPECT_FLOAT_EQ(out.r, 0.8f);
    EXPECT_FLOAT_EQ(out.a, 0.8f);
    // Contrast 0 collapses the colour channels to mid grey, 0.5, and saturation 1 further down
    // returns the input colour unchanged.
    D3DXColorAdjustContrast(&out, &a, 0.0f);
    EXPECT_FLOAT_EQ(out.g, 0.5f);
    D3DXColorAdjustSaturation(&out, &a, 1.0f);
    EXPECT_FLOAT_EQ(out.b, 0.6f);
}

TEST(D3DXMath, LayoutsMatchTheDirect3DStructures)
{
    // Checked at compile time, because these types are handed to Direct3D as raw memory and
    // padding or an extra member would shift the data.
    static_assert(sizeof(D3DXMATRIX) == 64);
    static_assert(sizeof(D3DXVECTOR3) == 12);
    static_assert(sizeof(D3DXVECTOR4) == 16);
    static_assert(sizeof(D3DXCOLOR) == 16);
    static_assert(sizeof(D3DXPLANE) == 16);
    static_assert(alignof(D3DXMATRIXA16) == 16);
    D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // The call operator takes zero-based row and column, and the float pointer walks the entries
    // row by row, so index 7 is the end of the second row.
    EXPECT_EQ(m(2, 1), 10.0f);
    EXPECT_EQ(static_cast<const float*>(m)[7], 8.0f);
    D3DVECTOR base = D3DXVECTOR3(1, 2, 3);
    EXPECT_EQ(base.z, 3.0f);
}

} // namespace

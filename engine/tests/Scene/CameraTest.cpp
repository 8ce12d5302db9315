/*
 * Checks the Camera's projection, view and frustum planes, its timed change of the field of view,
 * and the ways of holding or aiming it. Cameras are made either by name, with default values, or
 * from a pack message whose projection matrix has to yield the parameters again. Expected matrices
 * come from the D3DX functions, so conventions for axes and depth are compared with a second
 * source. Tests that depend on changed state call UpdateView before reading the result, and the
 * one that moves the shared global timer puts it back.
 */
#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/FrustumClipping.h>

#include <cmath>

namespace {

using namespace scene_test;

class CameraTest : public SceneTest { };

TEST_F(CameraTest, ByNameDefaultsAndApply)
{
    Camera camera("Cam");
    camera.Apply(device);
    EXPECT_EQ(Camera::GetCurrentCamera(), &camera);
    D3DXMATRIX expected;
    // The defaults are a field of view of 90 degrees, a 4:3 picture and planes at 10 and 10000.
    // The comparison is byte for byte, for the camera's own matrix and for the one handed to the
    // device.
    D3DXMatrixPerspectiveFovLH(&expected, D3DX_PI / 2, 4.0f / 3.0f, 10.0f, 10000.0f);
    EXPECT_EQ(std::memcmp(&expected, &camera.GetProjectionMatrix(), sizeof(expected)), 0);
    EXPECT_EQ(std::memcmp(manager->GetTransform(D3DTS_PROJECTION), &expected, sizeof(expected)), 0);
    // Looking down local -Z: a point at z = -100 is in view, z = +100 is not.
    const float(*planes)[4] = Camera::GetCurrentFrustumPlanes();
    // A point is inside when it is on the non-negative side of all six planes, each stored as a
    // normal and an offset.
    auto inside = [&](float x, float y, float z) {
        for (int p = 0; p < 6; ++p)
            if (planes[p][0] * x + planes[p][1] * y + planes[p][2] * z + planes[p][3] < 0)
                return false;
        return true;
    };
    EXPECT_TRUE(inside(0, 0, -100));
    EXPECT_FALSE(inside(0, 0, 100));
    EXPECT_FALSE(inside(0, 0, -5)); // nearer than the near plane
    EXPECT_GE(log->Count("SetTransform"), 2u);
}

struct PackCameraCase {
    const char* name;
    float m[16];
    bool orthographic;
    float fov, aspect, zn, zf, width, height;
};

class PackCamera : public ::testing::TestWithParam<PackCameraCase> { };

// A pack camera carries only its matrix, so the type of projection, the planes, the aspect and the
// sizes must be worked out from its numbers. The wide tolerance for the far plane allows for the
// precision lost on the way.
TEST_P(PackCamera, ParametersFromTheProjectionMatrix)
{
    const PackCameraCase& c = GetParam();
    ScenePack::Camera message;
    SetObject(message.mutable_object(), "Cam");
    SetMatrix(message.mutable_projectionmatrix(), c.m);
    Camera camera(message);
    EXPECT_EQ(camera.IsOrthographic(), c.orthographic);
    EXPECT_NEAR(camera.GetFOV(), c.fov, 1e-5);
    EXPECT_NEAR(camera.GetAspectRatio(), c.aspect, 1e-5);
    EXPECT_NEAR(camera.GetNearPlane(), c.zn, 1e-3);
    EXPECT_NEAR(camera.GetFarPlane(), c.zf, 1e-1);
    EXPECT_NEAR(camera.GetOrthoWidth(), c.width, 1e-4);
    EXPECT_NEAR(camera.GetOrthoHeight(), c.height, 1e-4);
}

// Width and height are expected to be 0, as they have no meaning for a perspective camera.
PackCameraCase Perspective()
{
    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, 1.0f, 16.0f / 9.0f, 2.0f, 500.0f);
    PackCameraCase c { "Perspective", {}, false, 1.0f, 16.0f / 9.0f, 2.0f, 500.0f, 0, 0 };
    std::memcpy(c.m, &p, 64);
    return c;
}

// A field of view is still expected here: with a height of 30 the matrix has 2/30 at _22, and
// taking twice the arctangent of its inverse, 15, gives the value written below. The aspect is 40
// by 30.
PackCameraCase Orthographic()
{
    D3DXMATRIX p;
    D3DXMatrixOrthoLH(&p, 40.0f, 30.0f, 1.0f, 101.0f);
    PackCameraCase c { "Orthographic", {}, true, 2.0f * std::atan(15.0f), 4.0f / 3.0f, 1.0f, 101.0f, 40.0f, 30.0f };
    std::memcpy(c.m, &p, 64);
    return c;
}

INSTANTIATE_TEST_SUITE_P(Matrices, PackCamera, ::testing::Values(Perspective(), Orthographic()),
    [](const auto& info) { return std::string(info.param.name); });

struct KeepCase {
    const char* name;
    float aspect;
    bool keep;
    float verticalFov; // of the projection actually built
};

class KeepFourThirds : public ::testing::TestWithParam<KeepCase> { };

TEST_P(KeepFourThirds, VerticalFieldOfView)
{
    Camera camera("Cam");
    camera.SetFOV(1.2f);
    camera.SetAspectRatio(GetParam().aspect);
    camera.SetKeepHorizontalFOV(GetParam().keep);
    // This element is the cotangent of half the vertical angle, so the angle that was really used
    // can be recovered from it.
    const float yScale = camera.GetProjectionMatrix()._22;
    EXPECT_NEAR(2.0f * std::atan(1.0f / yScale), GetParam().verticalFov, 1e-5);
}

// At 4:3 keeping the horizontal angle changes nothing. At 16:9 the half height tan(0.6), about
// 0.684, is scaled by 4/3 over 16/9 to about 0.513, so the vertical angle shrinks from 1.2 to
// about 0.95.
INSTANTIATE_TEST_SUITE_P(Aspects, KeepFourThirds,
    ::testing::Values(KeepCase { "PlainAt16By9", 16.0f / 9.0f, false, 1.2f },
        KeepCase { "KeptAt4By3", 4.0f / 3.0f, true, 1.2f },
        KeepCase { "KeptAt16By9", 16.0f / 9.0f, true, 2.0f * std::atan2(std::tan(0.6f) * 1.3333334f, 16.0f / 9.0f) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraTest, FrustumPlanesMatchTheSharedExtraction)
{
    Camera camera("Cam");
    D3DXMATRIX world;
    // The camera is turned about three axes and moved, so a swapped row or sign would show in the
    // planes.
    D3DXMatrixRotationYawPitchRoll(&world, 0.3f, 0.2f, 0.1f);
    world._41 = 5;
    world._42 = -3;
    world._43 = 8;
    camera.SetWorldMatrix(world);
    camera.UpdateView();
    const float(*planes)[4] = camera.UpdateFrustumPlanes();
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &camera.GetViewMatrix(), &camera.GetProjectionMatrix());
    float expected[6][4];
    ExtractFrustumPlanes(expected, vp);
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(planes[p][k], expected[p][k]) << p << " " << k;
}

TEST_F(CameraTest, FovTransitionEasesFromSourceToTarget)
{
    Camera camera("Cam");
    camera.SetFOV(1.0f);
    camera.StartFOVTransition(2.0f, 0.0f);
    // A transition of zero length takes effect at once, without an update.
    EXPECT_EQ(camera.GetFOV(), 2.0f);
    CTimer* clock = GetGlobalTimer();
    // The global timer is shared by the whole program, so the test counts from its present time
    // and restores it at the end.
    const float t0 = float(clock->GetTime());
    camera.StartFOVTransition(1.0f, 2.0f); // from 2 to 1 over 2 s
    camera.UpdateView();
    EXPECT_NEAR(camera.GetFOV(), 2.0f, 1e-4);
    clock->SetTime(t0 + 1.0f);
    camera.UpdateView();
    EXPECT_NEAR(camera.GetFOV(), 1.5f, 1e-3);
    // Half a second past the end the angle rests at the target, and the duration drops to 0 to
    // show that no transition is running.
    clock->SetTime(t0 + 2.5f);
    camera.UpdateView();
    EXPECT_NEAR(camera.GetFOV(), 1.0f, 1e-6);
    EXPECT_EQ(camera.GetFOVTransitionDuration(), 0.0f);
    clock->SetTime(t0);
}

TEST_F(CameraTest, HeightLockTargetAndSwizzle)
{
    Camera camera("Cam");
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1, 2, 50);
    camera.SetWorldMatrix(world);
    camera.LockHeight();
    camera.UpdateView();
    // With the height locked at 50, a matrix asking for 80 must still end up at 50 after the
    // update.
    world._43 = 80;
    camera.SetWorldMatrix(world);
    camera.UpdateView();
    EXPECT_EQ(camera.GetWorldMatrix()._43, 50.0f);

    camera.SetSwizzleYZ(true);
    const float* p = camera.GetPosition();
    // The swizzled position swaps y and z, so the 2 and the 50 of the world matrix change places.
    EXPECT_EQ(p[1], 50.0f);
    EXPECT_EQ(p[2], 2.0f);
    camera.SetSwizzleYZ(false);

    // Looking at a point: the view takes the point onto its forward axis.
    camera.UnlockHeight();
    D3DXMatrixTranslation(&world, 0, 0, 0);
    camera.SetWorldMatrix(world);
    camera.SetTargetPoint(D3DXVECTOR3(0, 100, 0));
    camera.UpdateView();
    D3DXVECTOR3 target(0, 100, 0), inView;
    D3DXVec3TransformCoord(&inView, &target, &camera.GetViewMatrix());
    EXPECT_NEAR(inView.x, 0.0f, 1e-3);
    EXPECT_NEAR(inView.y, 0.0f, 1e-3);
    // The target is 100 units away, so it must lie at that depth in front of the camera.
    EXPECT_NEAR(inView.z, 100.0f, 1e-3);
    EXPECT_NEAR(camera.GetUpVector().z, 1.0f, 1e-5);
    camera.ClearTarget();
    EXPECT_EQ(camera.GetTargetPosition()[1], 0.0f);
}

TEST_F(CameraTest, FrustumClippingFollowsTheCamera)
{
    Camera camera("Cam");
    FrustumClipping clipping;
    clipping.SetCamera(&camera);
    clipping.Clip(camera.GetWorldMatrix()); // no mesh: nothing to do
    EXPECT_EQ(clipping.GetIndexCount(), 0u);
}

} // namespace

/*
 * Derives a camera's view matrix, projection matrix and frustum planes from its placement and lens
 * settings, and loads them into the device. Lens setters rebuild the projection at once, while the
 * view is rebuilt on demand by UpdateView, which also advances a running field of view change.
 * Apply ties these together: it makes the camera current, updates the view, sends both matrices on
 * and publishes the planes in a static array. UpdateFrustumPlanes works from the view as last
 * built, so UpdateView has to run before it.
 */
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/TexMap.h>

#include "ScenePackIO.h"

#include <cmath>
#include <cstring>

Camera* Camera::s_CurrentCamera = nullptr;
float Camera::s_FrustumPlanes[6][4] = {};

namespace {

// Sums and differences of the matrix columns give planes in world space, for row vectors and
// Direct3D's depth range of 0 to w: left, right, top, bottom, near, far. A point is inside when
// its dot product with each plane is not negative. The planes are not normalized, so the result is
// a sign and not a distance.
void FrustumPlanesOf(float planes[6][4], const D3DXMATRIX& M)
{
    for (int r = 0; r < 4; ++r) {
        planes[0][r] = M.m[r][0] + M.m[r][3];
        planes[1][r] = M.m[r][3] - M.m[r][0];
        planes[2][r] = M.m[r][3] - M.m[r][1];
        planes[3][r] = M.m[r][1] + M.m[r][3];
        planes[4][r] = M.m[r][2];
        planes[5][r] = M.m[r][3] - M.m[r][2];
    }
}

} // namespace

void Camera::InitDefaults()
{
    // The flip negates y in view space and the mirror starts as the plane z = 0; UpdateView uses
    // both only while reflection is on.
    D3DXMatrixScaling(&flipMatrix, 1.0f, -1.0f, 1.0f);
    const D3DXPLANE ground(0, 0, 1, 0);
    D3DXMatrixReflect(&reflectionMatrix, &ground);
    D3DXMatrixIdentity(&viewMatrix);
}

Camera::Camera(const std::string& cameraName)
    : Object(cameraName)
    , transitionTimer(-1.0f, 0.0f, GetGlobalTimer())
{
    InitDefaults();
    UpdateProjection();
}

Camera::Camera(const ScenePack::Camera& message)
    : Object(message.object())
    , transitionTimer(-1.0f, 0.0f, GetGlobalTimer())
{
    InitDefaults();
    float p[16];
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Starting from the identity gives defined values to elements the message conversion might
    // leave unwritten.
    std::memcpy(p, &identity, sizeof(p));
    MatrixFromScenePack(p, message.projectionmatrix());
    auto P = [&](int r, int c) { return p[r * 4 + c]; };
    aspectRatio = P(1, 1) / P(0, 0);
    // The last element is 1 in an orthographic projection and 0 in a perspective one. Each branch
    // solves the matrix formulas backwards for the lens settings.
    orthographic = P(3, 3) > 0.0f;
    if (orthographic) {
        orthoWidth = 2.0f / P(0, 0);
        orthoHeight = 2.0f / P(1, 1);
        nearPlane = -P(3, 2) / P(2, 2);
        farPlane = 1.0f / P(2, 2) + nearPlane;
    } else {
        orthoWidth = orthoHeight = 0.0f;
        // Far must come first, as near is computed from it. With near 1 and far 5 the matrix holds
        // 1.25 and -1.25: far = -1.25 / -0.25 = 5, then near = (1 - 0.8) * 5 = 1.
        farPlane = P(3, 2) / (1.0f - P(2, 2));
        nearPlane = (1.0f - 1.0f / P(2, 2)) * farPlane;
    }
    fov = 2.0f * std::atan(1.0f / P(1, 1));
    UpdateProjection();
}

Camera::Camera(const Camera& source, const std::string& cameraName)
    : Object(source, cameraName)
    , transitionTimer(source.transitionTimer)
{
    *this = source;
    SetName(cameraName);
}

Camera::~Camera()
{
    // Static and global references to this camera are dropped here, so that none is left pointing
    // at freed memory.
    if (s_CurrentCamera == this)
        s_CurrentCamera = nullptr;
    if (GetRenderCamera() == this)
        SetRenderCamera(nullptr);
    Map::ForgetCamera(this);
}

// Copies camera state but does not assign the Object base. The target object is shared with the
// source, not duplicated. New members have to be added to this list by hand.
Camera& Camera::operator=(const Camera& s)
{
    if (this == &s)
        return *this;
    targetObject = s.targetObject;
    targetPoint = s.targetPoint;
    hasTargetPoint = s.hasTargetPoint;
    lockedHeight = s.lockedHeight;
    heightLock = s.heightLock;
    heightCaptured = s.heightCaptured;
    std::memcpy(frustumPlanes, s.frustumPlanes, sizeof(frustumPlanes));
    reflection = s.reflection;
    orthographic = s.orthographic;
    flipMatrix = s.flipMatrix;
    reflectionMatrix = s.reflectionMatrix;
    projectionMatrix = s.projectionMatrix;
    viewMatrix = s.viewMatrix;
    upVector = s.upVector;
    rightVector = s.rightVector;
    fov = s.fov;
    fovTransitionDuration = s.fovTransitionDuration;
    transitionTimer = s.transitionTimer;
    fovTransitionTarget = s.fovTransitionTarget;
    fovTransitionSource = s.fovTransitionSource;
    nearPlane = s.nearPlane;
    farPlane = s.farPlane;
    aspectRatio = s.aspectRatio;
    swizzleYZ = s.swizzleYZ;
    cursorCaptured = s.cursorCaptured;
    capturedCursorX = s.capturedCursorX;
    capturedCursorY = s.capturedCursorY;
    keepHorizontalFOV = s.keepHorizontalFOV;
    orthoWidth = s.orthoWidth;
    orthoHeight = s.orthoHeight;
    return *this;
}

const float* Camera::GetPosition()
{
    if (!swizzleYZ)
        return &worldMatrix._41;
    // One buffer serves all cameras, so a later swizzled call overwrites the result; copy it if it
    // must last.
    static float swizzled[3];
    swizzled[0] = worldMatrix._41;
    swizzled[1] = worldMatrix._43;
    swizzled[2] = worldMatrix._42;
    return swizzled;
}

void Camera::UpdateProjection()
{
    float f = fov;
    // The angle is taken as the vertical one of a 4:3 picture, and the height is adjusted to keep
    // that picture's width. For 90 degrees at 16:9, the tangent is 1 * 1.3333 / 1.7778 = 0.75,
    // giving about 73.7 degrees; at 4:3 the angle comes back unchanged.
    if (keepHorizontalFOV)
        f = 2.0f * std::atan2(std::tan(fov / 2.0f) * 1.3333334f, aspectRatio);
    if (orthographic)
        D3DXMatrixOrthoLH(&projectionMatrix, orthoWidth, orthoHeight, nearPlane, farPlane);
    else
        D3DXMatrixPerspectiveFovLH(&projectionMatrix, f, aspectRatio, nearPlane, farPlane);
}

void Camera::SetFOV(float value)
{
    fov = value;
    UpdateProjection();
}

void Camera::StartFOVTransition(float value, float duration)
{
    // A duration this close to zero, or negative, is applied at once, because UpdateFOVAnimation
    // divides by it.
    if (duration < 1.1920929e-7f) {
        SetFOV(value);
        return;
    }
    fovTransitionSource = fov;
    fovTransitionTarget = value;
    transitionTimer.SetTime(duration);
    fovTransitionDuration = duration;
}

void Camera::SetNearPlane(float d)
{
    nearPlane = d;
    UpdateProjection();
}

void Camera::SetFarPlane(float d)
{
    farPlane = d;
    UpdateProjection();
}

void Camera::SetAspectRatio(float r)
{
    aspectRatio = r;
    UpdateProjection();
}

void Camera::SetOrthoSize(float width, float height)
{
    orthoWidth = width;
    orthoHeight = height;
    UpdateProjection();
}

void Camera::SetKeepHorizontalFOV(bool keep)
{
    keepHorizontalFOV = keep;
    UpdateProjection();
}

void Camera::SetReflectionPlane(const D3DXPLANE& plane)
{
    D3DXMatrixReflect(&reflectionMatrix, &plane);
}

void Camera::SetTargetPoint(const D3DXVECTOR3& point)
{
    targetPoint = point;
    hasTargetPoint = true;
    // The object has to be cleared, since it takes precedence over a point wherever the target is
    // read.
    targetObject = nullptr;
}

void Camera::ClearTarget()
{
    targetObject = nullptr;
    hasTargetPoint = false;
}

void Camera::ResetTarget()
{
    targetObject = nullptr;
    targetPoint = D3DXVECTOR3(0, 0, 0);
    hasTargetPoint = false;
}

const float* Camera::GetTargetPosition()
{
    static const float zero[3] = { 0, 0, 0 };
    if (targetObject)
        return targetObject->GetPosition();
    if (hasTargetPoint)
        return &targetPoint.x;
    // With no target the origin is returned, which looks the same as a target placed there.
    return zero;
}

void Camera::UpdateFOVAnimation()
{
    if (fovTransitionDuration <= 1.1920929e-7f)
        return;
    // The timer holds the time left, so u falls from 1 to 0 and the cosine eases both ends. Going
    // from 1.0 to 0.6 with a quarter of the time left, s is about 0.146 and fov about 0.659.
    // Zeroing the duration at the end makes later calls return early.
    const float t = float(transitionTimer.GetTime());
    if (t > 0.0f) {
        const float u = t / fovTransitionDuration;
        const float s = 0.5f - 0.5f * std::cos(D3DX_PI * u);
        fov = (1.0f - s) * fovTransitionTarget + s * fovTransitionSource;
    } else {
        fov = fovTransitionTarget;
        fovTransitionDuration = 0.0f;
    }
    UpdateProjection();
}

void Camera::UpdateView()
{
    UpdateFOVAnimation();
    // The first update after locking records the height; later ones write it back into the world
    // matrix before the view is derived from it.
    if (heightLock) {
        if (!heightCaptured) {
            lockedHeight = worldMatrix._43;
            heightCaptured = true;
        } else
            worldMatrix._43 = lockedHeight;
    }
    // The object faces along its negative z axis while a left-handed view looks along positive z,
    // so the third row is negated before inverting.
    D3DXMATRIX w = worldMatrix;
    w._31 = -w._31;
    w._32 = -w._32;
    w._33 = -w._33;
    w._34 = -w._34;
    D3DXMatrixInverse(&viewMatrix, nullptr, &w);
    const float* t = nullptr;
    if (targetObject)
        t = targetObject->GetPosition();
    else if (hasTargetPoint)
        t = &targetPoint.x;
    if (t) {
        // A target replaces the rotation found above. Look-at is run with x and y exchanged, and
        // swapping the first two rows afterwards lets the matrix take ordinary coordinates. The
        // result is mirrored, just as the negated row makes the untargeted view.
        const D3DXVECTOR3 eye(worldMatrix._42, worldMatrix._41, worldMatrix._43), at(t[1], t[0], t[2]), up(0, 0, 1);
        D3DXMatrixLookAtLH(&viewMatrix, &eye, &at, &up);
        for (int c = 0; c < 3; ++c)
            std::swap(viewMatrix.m[0][c], viewMatrix.m[1][c]);
    }
    if (reflection) {
        D3DXMATRIX rv;
        D3DXMatrixMultiply(&rv, &reflectionMatrix, &viewMatrix);
        // Reflection reverses triangle winding; the flip in y reverses it back.
        D3DXMatrixMultiply(&viewMatrix, &rv, &flipMatrix);
    }
    upVector = D3DXVECTOR3(viewMatrix._12, viewMatrix._22, viewMatrix._32);
    rightVector = D3DXVECTOR3(viewMatrix._11, viewMatrix._21, viewMatrix._31);
    D3DXVec3Normalize(&upVector, &upVector);
    D3DXVec3Normalize(&rightVector, &rightVector);
}

const D3DXVECTOR3& Camera::GetViewDirection()
{
    UpdateView();
    viewDirection = D3DXVECTOR3(viewMatrix._13, viewMatrix._23, viewMatrix._33);
    return viewDirection;
}

D3DXVECTOR3 Camera::GetUpVector()
{
    UpdateView();
    if (swizzleYZ)
        return D3DXVECTOR3(upVector.x, upVector.z, upVector.y);
    return upVector;
}

// Expects unit-length axes. _13 is the sine of the y angle, so 0.5 means 30 degrees. At -1 or 1
// the x and z turns share one axis: z is set to 0, x takes the whole turn, and false tells that
// the split is not unique.
bool Camera::GetRotationAngles(float* x, float* y, float* z) const
{
    const D3DXMATRIX& W = worldMatrix;
    if (W._13 > -1.0f && W._13 < 1.0f) {
        *x = std::atan2(-W._23, W._33);
        *y = std::asin(W._13);
        *z = std::atan2(-W._12, W._11);
        return true;
    }
    if (W._13 <= -1.0f) {
        *x = -std::atan2(W._21, W._22);
        *y = -D3DX_PI / 2;
    } else {
        *x = std::atan2(W._21, W._22);
        *y = D3DX_PI / 2;
    }
    *z = 0.0f;
    return false;
}

D3DXVECTOR3 Camera::ScreenToWorldDirection(float x, float y)
{
    UpdateView();
    D3DXMATRIX vp, inv;
    D3DXMatrixMultiply(&vp, &viewMatrix, &projectionMatrix);
    D3DXMatrixInverse(&inv, nullptr, &vp);
    // Screen coordinates run from 0 to 1 with y downwards, so (0.5, 0.5) maps to the centre. In a
    // perspective projection the depth of -100 lands just in front of the eye, at about 0.012 for
    // near 1 and far 5.
    D3DXVECTOR3 p(2.0f * x - 1.0f, 1.0f - 2.0f * y, -100.0f);
    D3DXVec3TransformCoord(&p, &p, &inv);
    const float* e = GetPosition();
    D3DXVECTOR3 d = p - D3DXVECTOR3(e[0], e[1], e[2]);
    D3DXVec3Normalize(&d, &d);
    return d;
}

const float (*Camera::UpdateFrustumPlanes())[4]
{
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &viewMatrix, &projectionMatrix);
    FrustumPlanesOf(frustumPlanes, vp);
    return frustumPlanes;
}

void Camera::Apply(IDirect3DDevice9*)
{
    s_CurrentCamera = this;
    UpdateView();
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    *manager->GetTransform(D3DTS_VIEW) = viewMatrix;
    if (IDirect3DDevice9* device = manager->GetDevice())
        device->SetTransform(D3DTS_VIEW, &viewMatrix);
    // The view was written straight into the manager's stored matrix, so the change is announced
    // by hand; this happens even without a device.
    manager->MarkTransformsChanged();
    manager->SetTransform(D3DTS_PROJECTION, &projectionMatrix);
    UpdateFrustumPlanes();
    std::memcpy(s_FrustumPlanes, frustumPlanes, sizeof(s_FrustumPlanes));
}

void Camera::SetPosition(const D3DXVECTOR3& p)
{
    // Mirrors the y and z exchange in GetPosition, but writes the local matrix where that reads
    // the world one, hence the Update.
    localMatrix._41 = p.x;
    localMatrix._42 = swizzleYZ ? p.z : p.y;
    localMatrix._43 = swizzleYZ ? p.y : p.z;
    Update();
}

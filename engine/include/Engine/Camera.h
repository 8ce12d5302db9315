// Cameras: a position and look direction that give the view and projection of
// a frame. Applying one makes it the program's current camera and its
// frustum planes the current ones. Scene-pack cameras look down their local
// -Z axis; the up direction of a look-at view is +Z.
#pragma once

#include <Engine/Object.h>

#include <d3d9.h>

class alignas(16) Camera : public Object {
public:
    explicit Camera(const std::string& name);
    explicit Camera(const ScenePack::Camera& message);
    Camera(const Camera& source, const std::string& name);
    Camera& operator=(const Camera& source);
    // A camera that goes stops being the current or render camera.
    ~Camera() override;

    int GetType() const override { return OBJECT_TYPE_CAMERA; }
    const float* GetPosition() override;

    virtual void Apply(IDirect3DDevice9* device);
    virtual void SetPosition(const D3DXVECTOR3& position);
    virtual void UpdateView();

    void SetFOV(float fov);
    float GetFOV() const { return fov; }
    void StartFOVTransition(float fov, float duration);
    void SetNearPlane(float d);
    float GetNearPlane() const { return nearPlane; }
    void SetFarPlane(float d);
    float GetFarPlane() const { return farPlane; }
    void SetAspectRatio(float r);
    float GetAspectRatio() const { return aspectRatio; }
    void SetOrthoSize(float width, float height);
    float GetOrthoWidth() const { return orthoWidth; }
    float GetOrthoHeight() const { return orthoHeight; }
    bool IsOrthographic() const { return orthographic; }
    void SetKeepHorizontalFOV(bool keep);
    void SetReflection(bool on) { reflection = on; }
    void SetReflectionPlane(const D3DXPLANE& plane);
    void SetSwizzleYZ(bool on) { swizzleYZ = on; }
    void LockHeight() { heightLock = true; }
    void UnlockHeight() { heightLock = false; }
    void SetTargetPoint(const D3DXVECTOR3& point);
    void SetTargetObject(Object* object) { targetObject = object; }
    void ClearTarget();
    void ResetTarget();
    Object* GetTargetObject() const { return targetObject; }
    const float* GetTargetPosition();

    const D3DXVECTOR3& GetViewDirection();
    D3DXVECTOR3 GetUpVector();
    const D3DXVECTOR3& GetRightVector() const { return rightVector; }
    bool GetRotationAngles(float* x, float* y, float* z) const;
    D3DXVECTOR3 ScreenToWorldDirection(float x, float y);
    const float (*UpdateFrustumPlanes())[4];
    const D3DXMATRIX& GetViewMatrix() const { return viewMatrix; }
    const D3DXMATRIX& GetProjectionMatrix() const { return projectionMatrix; }
    float GetFOVTransitionDuration() const { return fovTransitionDuration; }

    // The camera applied last and its frustum planes (left, right, top,
    // bottom, near, far; a point is inside when a x + b y + c z + d >= 0).
    static Camera* GetCurrentCamera() { return s_CurrentCamera; }
    static const float (*GetCurrentFrustumPlanes())[4] { return s_FrustumPlanes; }

protected:
    void UpdateProjection();
    void UpdateFOVAnimation();
    void InitDefaults();

    Object* targetObject = nullptr;
    D3DXVECTOR3 targetPoint { 0, 0, 0 };
    bool hasTargetPoint = false;
    float lockedHeight = 0.0f;
    bool heightLock = false;
    bool heightCaptured = false;
    float frustumPlanes[6][4] = {};
    bool reflection = false;
    bool orthographic = false;
    D3DXMATRIX flipMatrix;
    D3DXMATRIX reflectionMatrix;
    D3DXMATRIX projectionMatrix;
    D3DXMATRIX viewMatrix;
    D3DXVECTOR3 upVector { 0, 0, 1 };
    D3DXVECTOR3 rightVector { 1, 0, 0 };
    float fov = 1.5707964f;
    float fovTransitionDuration = 0.0f;
    CLocalTimer transitionTimer;
    float fovTransitionTarget = 0.0f;
    float fovTransitionSource = 0.0f;
    float nearPlane = 10.0f;
    float farPlane = 10000.0f;
    float aspectRatio = 1.3333334f;
    bool swizzleYZ = false;
    bool cursorCaptured = false;
    int capturedCursorX = 0, capturedCursorY = 0;
    bool keepHorizontalFOV = false;
    float orthoWidth = 1.0f, orthoHeight = 1.0f;
    D3DXVECTOR3 viewDirection { 0, 0, 0 };

    static Camera* s_CurrentCamera;
    static float s_FrustumPlanes[6][4];
};

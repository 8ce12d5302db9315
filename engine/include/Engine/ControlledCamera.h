// The camera a user flies with keyboard and mouse, with ten numbered state
// slots kept in "ControlledCameraStates.bin" between runs.
#pragma once
#include <Engine/Camera.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// One state slot, also one 128-byte record of the states file.
struct ControlledCameraState {
    float position[3];
    float centre[3];
    float lookDirection[3];
    float orientation[16]; // row by row
    uint8_t reserved[8];
    uint8_t used;
    uint8_t padding[3];
    float farPlane;
    float nearPlane;
    float fov;
    float roll;
};
static_assert(sizeof(ControlledCameraState) == 128);
static_assert(offsetof(ControlledCameraState, used) == 108);
static_assert(offsetof(ControlledCameraState, farPlane) == 112);

constexpr int ControlledCameraStateCount = 10;
using ControlledCameraStates = std::array<ControlledCameraState, ControlledCameraStateCount>;

// Reads up to ten whole records from file bytes into the slots; a partial
// last record is ignored and a used flag other than 0 or 1 reads as unused,
// as does a used record holding a value that is no number or infinite (its
// bit set in *unreadable when given). Returns the number of records taken.
int ParseControlledCameraStates(
    const uint8_t* data, size_t size, ControlledCameraStates& slots, int* unreadable = nullptr);

// A view matrix with columns right, up, forward and the eye moved to the origin.
D3DXMATRIX BuildViewMatrix(
    const D3DXVECTOR3& forward, const D3DXVECTOR3& up, const D3DXVECTOR3& right, const D3DXVECTOR3& eye);

// What one poll of the free camera's control reads.
struct ControlledCameraInput {
    bool cursorOutside = false; // the cursor is outside the window rectangle
    bool slow = false; // Caps Lock toggled
    bool left = false, right = false, forward = false, back = false, up = false, down = false;
    bool leftButton = false, middleButton = false, rightButton = false;
    bool control = false, shift = false;
    bool rollLeft = false, rollRight = false; // Delete and Page Down (orbit camera)
    bool digits[10] = {};
    int32_t mouseTotals[4] = {}; // DirectInput totals: x, y, wheel, fourth
};

class alignas(16) CControlledCamera : public Camera {
public:
    static constexpr const char* StatesFileName = "ControlledCameraStates.bin";

    CControlledCamera();
    ~CControlledCamera() override;

    // The program-wide controlled camera, created on first use from the
    // states file, else from the source camera, and polled every 20 ms.
    static CControlledCamera* Instance(Camera* source);
    // Replaces the program-wide camera, deleting the previous one.
    static void SetInstance(CControlledCamera* camera);
    static CControlledCamera* GetInstance();
    static void StartPolling();

    const float* GetPosition() override;
    void SetPosition(const D3DXVECTOR3& position) override;
    void UpdateView() override;
    // Polls keyboard, cursor and mouse once (the 20 ms timer calls it).
    virtual void UpdateControl();
    // The free-fly control for one poll of input.
    void ApplyControl(const ControlledCameraInput& input);
    virtual bool IsControlKey(int virtualKey);
    void SetInputDisabled(bool on)
    {
        inputDisabled = on;
        cursorCaptured = false;
    }
    void SetWindow(HWND window) { this->window = window; }
    bool IsCursorOutside() const { return cursorOutside; }
    // Where the mouse totals come from: the DirectInput mouse unless a test
    // puts another source (or none: they stay unchanged) in its place.
    using MouseTotalsSource = bool (*)(int32_t totals[4]);
    static void SetMouseTotalsSource(MouseTotalsSource source);
    virtual void GetAngles(float& yawOut, float& pitchOut) const
    {
        yawOut = yaw;
        pitchOut = pitch;
    }

    void SetSpeeds(float forwardBack, float leftRight, float upDown, float yawSpeed, float pitchSpeed, float rollSpeed);
    void SetAngles(float yawValue, float pitchValue);
    void SetOrientation(const D3DXMATRIX& matrix);
    const D3DXMATRIX& GetOrientation() const { return orientation; }
    const D3DXVECTOR3& GetControlPosition() const { return position; }
    float GetMoveSpeed(int axis) const { return moveSpeeds[axis]; }
    void SetWasdKeys(bool on) { wasdKeys = on; }
    void SetSaveStatesOnExit(bool on) { saveStatesOnExit = on; }

    void SaveState(int slot);
    void RestoreState(int slot);
    void ClearState(int slot);
    bool IsStateUsed(int slot) const;
    bool WasStateRestored() const { return stateRestored; }
    // The ten slots to or from a file; a file that cannot be opened is skipped.
    void SaveStates(const std::string& fileName) const;
    void LoadStates(const std::string& fileName);
    const ControlledCameraStates& GetStates() const { return states; }

protected:
    bool saveStatesOnExit = true;
    D3DXVECTOR3 position { 0.0f, 0.0f, 0.0f }; // y is the height
    D3DXMATRIX orientation;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float moveSpeeds[3] = { 40.0f, 40.0f, 40.0f };
    float rotationSpeeds[3] = { 0.0001f, 0.0001f, 0.0001f };
    ControlledCameraStates states {};
    bool wasdKeys = false;
    bool stateRestored = false;
    float swizzledPosition[3] = { 0.0f, 0.0f, 0.0f };
    int32_t lastTotals[4] = {};
    bool inputDisabled = false;
    HWND window = nullptr;
    bool cursorOutside = false;
    bool cursorCaptured = false;
    POINT capturedCursor {};
};

// The orbit camera: it moves on a sphere around a centre and looks along its
// own look direction, in the world (Z-up) frame.
class alignas(16) CRoundControlledCamera : public CControlledCamera {
public:
    explicit CRoundControlledCamera(bool saveStates);
    ~CRoundControlledCamera() override;

    // The program-wide controlled camera as an orbit camera, created when
    // there is none (or the one there is flies freely), polled every 20 ms.
    static CRoundControlledCamera* Instance(bool saveStates);

    void UpdateView() override;
    void UpdateControl() override;
    bool IsControlKey(int virtualKey) override;
    // The orbit control for one poll; cursor is the cursor position, moved
    // back into the middle of the screen when it nears an edge.
    void ApplyOrbitControl(const ControlledCameraInput& input, POINT& cursor);

    void SetOptions(bool lookNeedsLeftButton, bool rollKeys, bool radialKeys, bool angleLimit);
    void SetAngleLimits(float minimum, float maximum);
    void PlaceAt(const D3DXVECTOR3& position, const D3DXVECTOR3& direction);
    void SetDistance(float d);
    const D3DXVECTOR3& GetLookDirection() const { return lookDirection; }
    void SetCentre(const D3DXVECTOR3& point) { centre = point; }
    const D3DXVECTOR3& GetCentre() const { return centre; }
    float GetRoll() const { return roll; }

    void SaveOrbitState(int slot);
    void RestoreOrbitState(int slot);

private:
    void LookAtMiddleOfRange();

    D3DXVECTOR3 centre { 0.0f, 0.0f, 0.0f };
    D3DXVECTOR3 lookDirection { 0.0f, 1.0f, 0.0f };
    float roll = 0.0f;
    float minimumAngle = 0.5235988f;
    float maximumAngle = 2.0943952f;
    bool lookNeedsLeftButton = true;
    bool rollKeys = true;
    bool angleLimit = false;
    bool radialKeys = true;
};

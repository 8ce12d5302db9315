/*
 * Moves a free camera and an orbit camera from polled keys, mouse and cursor, and keeps their
 * poses in numbered slots that a file can hold between runs. A timer calls UpdateControl on the
 * one current camera; it gathers the devices into an input record, and ApplyControl or
 * ApplyOrbitControl changes the pose from that. UpdateView turns the pose into the view matrix, so
 * a polled move shows at its next call. The current camera, the timer flag, the mouse source and
 * the orbit cursor are shared by all cameras.
 */
#include <Engine/ControlledCamera.h>
#include <Engine/DirectInputMouse.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/ObjectInformation.h>
#include <Engine/Storage.h>
#include <Engine/WholeFile.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Every number a restore reads is a number: one that is none (or infinite)
// would make a view of no numbers, whose frustum culls the whole scene.
bool HoldsOnlyNumbers(const ControlledCameraState& s)
{
    const auto finite = [](const float* values, size_t n) {
        return std::all_of(values, values + n, [](float v) { return std::isfinite(v); });
    };
    // These four are no arrays in the record, so they are gathered here to go through the same
    // test. One infinity among them makes the whole record fail.
    const float tail[] = { s.farPlane, s.nearPlane, s.fov, s.roll };
    return finite(s.position, 3) && finite(s.centre, 3) && finite(s.lookDirection, 3) && finite(s.orientation, 16)
        && finite(tail, 4);
}

// A field of view that makes a projection of numbers: less than a half turn,
// and wide enough that its scale (the cotangent of its half, which a view
// kept horizontal grows a few times more) stays far inside the float range:
// 1e-45 (or anything below 6e-39) made an infinite one.
bool FieldOfViewMakesAProjection(float fov)
{
    // A value that is no number fails too, since each comparison with it is false. The default
    // 1.0471976 passes: the tangent of its half is about 0.577.
    return fov > 0.0f && fov < 3.1415926f && std::tan(fov / 2.0f) > 1e-30f;
}

// The record's planes and field of view make a projection.
bool MakesAProjection(const ControlledCameraState& s)
{
    // The depth scale divides by far minus near, so equal planes cannot pass: 2 and 70000 do, 100
    // and 100 do not.
    return FieldOfViewMakesAProjection(s.fov) && s.nearPlane > 0.0f && s.farPlane > s.nearPlane;
}

} // namespace

// Returns how many whole records the bytes held, at most one for each slot. Two and a half
// records' worth of bytes give 2: the half is ignored, and the slots from 2 on keep what they had.
int ParseControlledCameraStates(const uint8_t* data, size_t size, ControlledCameraStates& slots, int* unreadable)
{
    int count = 0;
    if (unreadable)
        *unreadable = 0;
    for (; count < ControlledCameraStateCount && size >= size_t(count + 1) * sizeof(ControlledCameraState); ++count) {
        ControlledCameraState& s = slots[size_t(count)];
        // Copied, not read through a cast pointer, because the bytes need not be aligned for the
        // record.
        std::memcpy(&s, data + size_t(count) * sizeof(ControlledCameraState), sizeof s);
        // Saving stores 1 in the flag and clearing stores 0, so a record with a larger value did
        // not come from here and counts as unused.
        if (s.used > 1)
            s.used = 0;
        // An unused record is not tested and may still hold values that are no numbers. Readers
        // must look at the flag first, as both restore methods do.
        if (s.used && !HoldsOnlyNumbers(s)) {
            s.used = 0;
            // One bit for each slot: slot 3 adds 8. LoadStates tests the same bits to name the
            // slots in the log.
            if (unreadable)
                *unreadable |= 1 << count;
        }
    }
    return count;
}

// For row vectors: the axes stand in the columns, and the last row moves the eye to the origin.
// The result is the inverse of the camera's pose only if the three axes are unit vectors at right
// angles to each other.
D3DXMATRIX BuildViewMatrix(
    const D3DXVECTOR3& forward, const D3DXVECTOR3& up, const D3DXVECTOR3& right, const D3DXVECTOR3& eye)
{
    D3DXMATRIX m;
    m._11 = right.x, m._12 = up.x, m._13 = forward.x, m._14 = 0.0f;
    m._21 = right.y, m._22 = up.y, m._23 = forward.y, m._24 = 0.0f;
    m._31 = right.z, m._32 = up.z, m._33 = forward.z, m._34 = 0.0f;
    m._41 = -D3DXVec3Dot(&eye, &right);
    m._42 = -D3DXVec3Dot(&eye, &up);
    // With the eye at (0, 0, 20000) and forward (0, 0, -1) this gives 20000: the world origin lies
    // that far ahead.
    m._43 = -D3DXVec3Dot(&eye, &forward);
    m._44 = 1.0f;
    return m;
}

CControlledCamera::CControlledCamera()
    : Camera("ControlledCamera")
{
    D3DXMatrixIdentity(&orientation);
    // Records made here are all zero: nothing uninitialised reaches the file.
    fov = 1.0471976f;
    nearPlane = 2.0f;
    farPlane = 70000.0f;
    UpdateProjection();
}

CControlledCamera::~CControlledCamera()
{
    // SetInstance deletes the camera it replaces, so a change of the current camera writes the
    // file too when this flag is set.
    if (saveStatesOnExit)
        SaveStates(StatesFileName);
}

// Hands out a pointer into the camera, not a copy. With the swizzle on, (1, 2, 3) reads as (1, 3,
// 2) from a buffer that the next call writes again; with it off, the pointer follows the live
// position.
const float* CControlledCamera::GetPosition()
{
    if (!swizzleYZ)
        return &position.x;
    swizzledPosition[0] = position.x;
    swizzledPosition[1] = position.z;
    swizzledPosition[2] = position.y;
    return swizzledPosition;
}

void CControlledCamera::SetPosition(const D3DXVECTOR3& p)
{
    position = p;
}

// Builds the camera's pose and inverts it. Position and orientation are kept in a space with y up,
// while the scene has z up, so the pose passes through an exchange of y and z last.
void CControlledCamera::UpdateView()
{
    UpdateFOVAnimation();
    D3DXMATRIX translation, swap, camera;
    D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
    D3DXMatrixIdentity(&swap);
    // A row vector times this matrix keeps x and exchanges y and z: (1, 2, 3) becomes (1, 3, 2).
    swap._22 = 0.0f;
    swap._23 = 1.0f;
    swap._32 = 1.0f;
    swap._33 = 0.0f;
    camera = orientation * translation * swap;
    D3DXMatrixInverse(&viewMatrix, nullptr, &camera);
    // With row vectors the leftmost matrix acts first: a point is mirrored in the world, then seen
    // by the camera, then flipped.
    if (reflection)
        viewMatrix = reflectionMatrix * viewMatrix * flipMatrix;
    // Taken from the columns of the finished view, so a reflection is already in them.
    upVector = D3DXVECTOR3(viewMatrix._12, viewMatrix._22, viewMatrix._32);
    rightVector = D3DXVECTOR3(viewMatrix._11, viewMatrix._21, viewMatrix._31);
    D3DXMATRIX world;
    // The same exchange of y and z by hand. The world matrix carries the place alone, without the
    // rotation.
    D3DXMatrixTranslation(&world, position.x, position.z, position.y);
    SetWorldMatrix(world);
}

// Tells which keys the camera claims. The list has to follow the keys that UpdateControl polls;
// the arrows (37 to 40) are claimed even while the letters steer.
bool CControlledCamera::IsControlKey(int key)
{
    static const int always[] = { 1, 2, 4, 16, 17, 20, 255, 35, 37, 38, 39, 40, 45 };
    for (int k : always)
        if (key == k)
            return true;
    if (key >= '0' && key <= '9')
        return true;
    if (wasdKeys)
        for (int k : { 'A', 'D', 'F', 'R', 'S', 'W' })
            if (key == k)
                return true;
    return false;
}

void CControlledCamera::SetSpeeds(
    float forwardBack, float leftRight, float upDown, float yawSpeed, float pitchSpeed, float rollSpeed)
{
    moveSpeeds[0] = forwardBack;
    moveSpeeds[1] = leftRight;
    moveSpeeds[2] = upDown;
    rotationSpeeds[0] = yawSpeed;
    rotationSpeeds[1] = pitchSpeed;
    rotationSpeeds[2] = rollSpeed;
}

void CControlledCamera::SetAngles(float yawValue, float pitchValue)
{
    UpdateView();
    yaw = yawValue;
    pitch = pitchValue;
}

// Unlike SetPosition, this rebuilds the view at once.
void CControlledCamera::SetOrientation(const D3DXMATRIX& matrix)
{
    orientation = matrix;
    UpdateView();
}

// Fills what the free camera uses. The look direction, centre and roll of the record stay as they
// were, since SaveOrbitState owns those. A slot out of range is ignored.
void CControlledCamera::SaveState(int slot)
{
    if (slot < 0 || slot >= ControlledCameraStateCount)
        return;
    ControlledCameraState& s = states[size_t(slot)];
    std::memcpy(s.orientation, &orientation._11, sizeof s.orientation);
    s.nearPlane = nearPlane;
    s.farPlane = farPlane;
    std::memcpy(s.position, &position.x, sizeof s.position);
    s.fov = fov;
    s.used = 1;
}

// Takes back the rotation, the place and, if usable, the field of view, but not the planes that
// SaveState stored. An unused slot changes nothing, and the view is not rebuilt here.
void CControlledCamera::RestoreState(int slot)
{
    if (slot < 0 || slot >= ControlledCameraStateCount || !states[size_t(slot)].used)
        return;
    const ControlledCameraState& s = states[size_t(slot)];
    std::memcpy(&orientation._11, s.orientation, sizeof s.orientation);
    std::memcpy(&position.x, s.position, sizeof s.position);
    // A record can be all numbers and still hold a field of view of 0; the camera then keeps its
    // own.
    if (FieldOfViewMakesAProjection(s.fov))
        fov = s.fov;
    stateRestored = true;
}

// Drops the flag alone. The old numbers stay in the record and go into the file with it.
void CControlledCamera::ClearState(int slot)
{
    if (slot >= 0 && slot < ControlledCameraStateCount)
        states[size_t(slot)].used = 0;
}

bool CControlledCamera::IsStateUsed(int slot) const
{
    return slot >= 0 && slot < ControlledCameraStateCount && states[size_t(slot)].used;
}

// Writes every slot, used or not, so that a record's place in the file is its slot number, as the
// parser expects.
void CControlledCamera::SaveStates(const std::string& fileName) const
{
    // Written whole beside the file, then put in its place: whatever lies
    // under the name in the working folder (a link planted there, a FIFO) is
    // replaced, never written through or waited on.
    const auto write = [this](FILE* file) {
        // fwrite counts whole records, so a disk that fills up midway gives fewer than asked and
        // the result is false.
        return std::fwrite(states.data(), sizeof(ControlledCameraState), states.size(), file) == states.size();
    };
    if (WholeFile::WriteReplacing(fileName.c_str(), false, write) != WholeFile::Outcome::Written)
        LogMessage(&g_Log, "Camera states not saved: \"%s\" cannot be written.\n", fileName.c_str());
}

// A file that cannot be read leaves the slots as they are, without a message from here. A short
// one fills the first slots only.
void CControlledCamera::LoadStates(const std::string& fileName)
{
    std::vector<uint8_t> bytes;
    if (!Storage::ReadWholeFile(fileName.c_str(), Storage::kMaxTextFileBytes, "camera state", bytes))
        return;
    // What follows the slots is not theirs.
    const size_t slots = sizeof(ControlledCameraState) * ControlledCameraStateCount;
    int unreadable = 0;
    ParseControlledCameraStates(bytes.data(), std::min(bytes.size(), slots), states, &unreadable);
    for (int slot = 0; slot < ControlledCameraStateCount; ++slot)
        if (unreadable & (1 << slot))
            LogMessage(&g_Log, "Camera state %d of \"%s\" left unused: it holds a value that is no number.\n", slot,
                fileName.c_str());
}

namespace {

// The program's one mouse reader; every camera keeps its own last totals.
bool ReadDirectInputTotals(int32_t totals[4])
{
    // These are running totals, not movements: ApplyControl subtracts the totals of the poll
    // before.
    std::memcpy(totals, DirectInputMouse::GetInstance()->Poll(), 4 * sizeof(int32_t));
    return true;
}

// Null is allowed here: UpdateControl then works with the last totals, which means no mouse
// movement.
CControlledCamera::MouseTotalsSource s_MouseTotals = ReadDirectInputTotals;

// GetKeyState gives the held state in the high bit and the toggle state in the low one. Caps Lock
// switched on but not held gives 1, and the mask turns that into false.
bool Pressed(int key)
{
    return (GetKeyState(key) & 0xF000) != 0;
}

// The result is the third row of the matrix and is not normalised; callers that need a unit vector
// use Unit.
D3DXVECTOR3 Forward(const D3DXMATRIX& orientation)
{
    D3DXVECTOR3 f, z(0, 0, 1);
    D3DXVec3TransformNormal(&f, &z, &orientation);
    return f;
}

D3DXVECTOR3 Unit(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

} // namespace

void CControlledCamera::SetMouseTotalsSource(MouseTotalsSource source)
{
    s_MouseTotals = source;
}

// Reads the devices, leaves the movement to ApplyControl, then pins the cursor while the view is
// being turned.
void CControlledCamera::UpdateControl()
{
    ControlledCameraInput input;
    POINT cursor {};
    GetCursorPos(&cursor);
    RECT rect {};
    if (window) {
        GetWindowRect(window, &rect);
    } else {
        // Without a window the whole virtual screen counts.
        rect.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        rect.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        rect.right = rect.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
        rect.bottom = rect.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    }
    input.cursorOutside
        = cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom;
    // Filled in first so that, with no source set, the differences in ApplyControl come out as
    // zero.
    std::memcpy(input.mouseTotals, lastTotals, sizeof lastTotals);
    if (s_MouseTotals)
        s_MouseTotals(input.mouseTotals);
    // The low bits hold the toggle, so Caps Lock being on slows the camera; it need not be held.
    input.slow = (GetKeyState(VK_CAPITAL) & 0x000F) != 0;
    input.left = Pressed(wasdKeys ? 'A' : VK_LEFT);
    input.right = Pressed(wasdKeys ? 'D' : VK_RIGHT);
    input.forward = Pressed(wasdKeys ? 'W' : VK_UP);
    input.back = Pressed(wasdKeys ? 'S' : VK_DOWN);
    input.up = Pressed(wasdKeys ? 'R' : VK_END);
    input.down = Pressed(wasdKeys ? 'F' : VK_INSERT);
    input.leftButton = Pressed(VK_LBUTTON);
    input.middleButton = Pressed(VK_MBUTTON);
    input.rightButton = Pressed(VK_RBUTTON);
    input.control = Pressed(VK_CONTROL);
    input.shift = Pressed(VK_SHIFT);
    for (int d = 0; d < 10; ++d)
        input.digits[d] = Pressed('0' + d);
    ApplyControl(input);
    if (input.cursorOutside || inputDisabled)
        return;
    if (input.leftButton || input.middleButton) {
        // The first poll with a button down notes the place, and each poll puts the cursor back
        // there. The turning itself comes from the mouse totals, so pinning does not stop it.
        if (!cursorCaptured) {
            cursorCaptured = true;
            capturedCursor = cursor;
        }
        SetCursorPos(capturedCursor.x, capturedCursor.y);
    } else if (cursorCaptured) {
        // One last return to the noted place undoes what the cursor moved since the poll before.
        cursorCaptured = false;
        SetCursorPos(capturedCursor.x, capturedCursor.y);
    }
}

void CControlledCamera::ApplyControl(const ControlledCameraInput& in)
{
    if (in.cursorOutside) {
        cursorOutside = true;
        // Movement outside the window is taken over without effect. If the totals go from 100 to
        // 500 outside and stand at 510 on the first poll inside, the camera sees 10, not 410.
        std::memcpy(lastTotals, in.mouseTotals, sizeof lastTotals);
        return;
    }
    cursorOutside = false;
    // Distance for one poll, with no scaling by elapsed time: a different timer interval changes
    // how fast the camera moves.
    float speed = moveSpeeds[0] * (in.slow ? 0.2f : 1.0f);
    float dx = float(in.mouseTotals[0] - lastTotals[0]);
    float dy = float(in.mouseTotals[1] - lastTotals[1]);
    float dw = float(in.mouseTotals[2] - lastTotals[2]);
    // Stored before the test below, so that movement made while input is disabled does not arrive
    // in one jump later.
    std::memcpy(lastTotals, in.mouseTotals, sizeof lastTotals);
    if (inputDisabled)
        return;

    if (in.leftButton || in.middleButton) {
        float yawAngle = dx * 0.002f, pitchAngle = dy * 0.002f;
        D3DXVECTOR3 f = Unit(Forward(orientation));
        // The angle between the view and straight up: 0 is up, pi is down. Rounding can make f.y
        // slightly more than 1, where acos would give no number, hence the clamp.
        float elevation = std::acos(std::fmax(-1.0f, std::fmin(1.0f, f.y)));
        // Stops 0.01 short of either pole, where the sideways axis below would shrink to nothing.
        // The whole pitch step is dropped, not shortened; the yaw still counts.
        if (elevation + pitchAngle < 0.01f || elevation + pitchAngle > 3.131593f)
            pitchAngle = 0.0f;
        D3DXVECTOR3 a = Unit(D3DXVECTOR3(f.z, 0.0f, -f.x));
        D3DXMATRIX pitchTurn, yawTurn, R;
        D3DXMatrixRotationAxis(&pitchTurn, &a, pitchAngle);
        D3DXMatrixRotationY(&yawTurn, yawAngle);
        // Pitch turns about the level sideways axis and yaw about the vertical, so neither tilts
        // the horizon.
        R = pitchTurn * yawTurn;
        orientation = orientation * R;
        // The place makes the same turn R as the orientation, so the point c keeps its position in
        // the view. With nothing selected, c is the origin.
        if (in.middleButton) {
            D3DXVECTOR3 c(0, 0, 0);
            if (auto* page = ObjectInformationPage::GetInstance(); page && page->GetSelected()) {
                const float* p = page->GetSelected()->GetPosition();
                c = D3DXVECTOR3(p[0], p[1], p[2]);
            }
            D3DXVECTOR3 offset = position - c, turned;
            D3DXVec3TransformCoord(&turned, &offset, &R);
            position = turned + c;
        }
    }
    // Read again after the turn, so this poll's movement follows the new direction.
    D3DXVECTOR3 f = Forward(orientation);
    D3DXVECTOR3 r = Unit(D3DXVECTOR3(f.z, 0.0f, -f.x));
    if (in.rightButton) {
        D3DXVECTOR3 u;
        // This points down: r (1, 0, 0) and f (0, 0, 1) give (0, -1, 0). A positive dy therefore
        // lowers the camera.
        D3DXVec3Cross(&u, &r, &f);
        u = Unit(u);
        position += r * speed * dx * 0.3f + u * speed * dy * 0.3f;
    }
    if (in.left || in.right)
        position += r * speed * (in.left ? -1.0f : 1.0f);
    // A wheel movement replaces the keys for this poll. At speed 175, a dw of 120 moves 175 * 120
    // * 0.05 = 1050 units, while the forward key moves 175.
    if (in.forward || in.back || dw != 0.0f) {
        float dir = in.forward ? 1.0f : (in.back ? -1.0f : 0.0f);
        D3DXVECTOR3 fn = Unit(f);
        position += dw != 0.0f ? fn * speed * dw * 0.05f : fn * speed * dir;
    }
    if (in.up)
        position.y += speed;
    if (in.down)
        position.y -= speed;
    // Held digits act again on each poll. Restoring comes after the movement, so a held digit of a
    // used slot keeps the camera in place. Control wins over Shift.
    for (int d = 0; d < 10; ++d) {
        if (!in.digits[d])
            continue;
        if (in.control)
            SaveState(d);
        else if (in.shift)
            ClearState(d);
        else
            RestoreState(d);
    }
}

namespace {

// Owned here: SetInstance deletes the old camera when another takes its place.
CControlledCamera* s_Instance = nullptr;
bool s_Polling = false;

void CALLBACK PollControlledCamera(HWND, UINT, UINT_PTR, DWORD)
{
    // The timer goes on when SetInstance is given null, so a tick can find no camera.
    if (s_Instance)
        s_Instance->UpdateControl();
}

} // namespace

CControlledCamera* CControlledCamera::GetInstance()
{
    return s_Instance;
}

// Takes ownership of the camera. The test for the same pointer keeps it from being deleted and
// then stored.
void CControlledCamera::SetInstance(CControlledCamera* camera)
{
    if (s_Instance == camera)
        return;
    delete s_Instance;
    s_Instance = camera;
}

void CControlledCamera::StartPolling()
{
    if (s_Polling)
        return;
    // The timer has no window, so its callback runs when this thread dispatches messages. If
    // SetTimer fails the flag stays false and the next call tries again.
    s_Polling = SetTimer(nullptr, 0, 20, PollControlledCamera) != 0;
}

// The source counts only when the camera is made; later calls return the existing one. A used slot
// 1 wins over the source, and with neither the camera gets wide default planes.
CControlledCamera* CControlledCamera::Instance(Camera* source)
{
    if (s_Instance)
        return s_Instance;
    auto* camera = new CControlledCamera();
    SetInstance(camera);
    camera->LoadStates(StatesFileName);
    const ControlledCameraState& first = camera->states[1];
    if (first.used) {
        std::memcpy(&camera->orientation._11, first.orientation, sizeof first.orientation);
        camera->UpdateView();
        camera->SetPosition(D3DXVECTOR3(first.position[0], first.position[1], first.position[2]));
        if (FieldOfViewMakesAProjection(first.fov))
            camera->fov = first.fov;
        // The far plane is still the constructor's 70000 here, which gives 175 units a poll.
        float speed = camera->farPlane * 0.0025f;
        camera->moveSpeeds[0] = camera->moveSpeeds[1] = camera->moveSpeeds[2] = speed;
        camera->stateRestored = true;
    } else if (source) {
        source->UpdateView();
        camera->projectionMatrix = source->GetProjectionMatrix();
        const D3DXMATRIX& W = source->GetWorldMatrix();
        // The rows are read with y and z exchanged, because UpdateView exchanges them back.
        camera->position = D3DXVECTOR3(W._41, W._43, W._42);
        const float pi2 = 1.5707964f;
        // At 1 or -1 the other entries of that row and column of a rotation are zero, and atan2
        // would have only zeros to work with. The other branches read the one angle left from _21
        // and _22.
        if (W._13 > -1.0f && W._13 < 1.0f) {
            camera->yaw = std::atan2(-W._23, W._33) + pi2;
            camera->pitch = std::atan2(-W._12, W._11);
        } else if (W._13 >= 1.0f) {
            camera->yaw = std::atan2(W._21, W._22) + pi2;
            camera->pitch = 0.0f;
        } else {
            camera->yaw = -std::atan2(W._21, W._22) + pi2;
            camera->pitch = 0.0f;
        }
        camera->UpdateView();
        const D3DXMATRIX& P = camera->projectionMatrix;
        // Solves the projection for its planes. With near 1 and far 5, _33 is 1.25 and _43 is
        // -1.25: near is 1.25 / 1.25 = 1 and far 1.25 * 1 / 0.25 = 5. Both excluded values would
        // divide by zero.
        if (P._33 != 0.0f && P._33 != 1.0f) {
            camera->nearPlane = -P._43 / P._33;
            camera->farPlane = P._33 * camera->nearPlane / (P._33 - 1.0f);
        }
        float speed = camera->farPlane * 0.005f;
        camera->moveSpeeds[0] = camera->moveSpeeds[1] = camera->moveSpeeds[2] = speed;
    } else {
        camera->SetNearPlane(100.0f);
        camera->SetFarPlane(260000.0f);
    }
    StartPolling();
    return camera;
}

// ---------------------------------------------------------------------------
// The orbit camera.

namespace {

D3DXVECTOR3 RotatedAbout(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle)
{
    D3DXMATRIX turn;
    D3DXMatrixRotationAxis(&turn, &axis, angle);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &v, &turn);
    return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 out;
    D3DXVec3Cross(&out, &a, &b);
    return out;
}

// Shared by every orbit camera: the cursor of the last poll, whether the
// cursor is shown, and where it was when mouse look hid it.
struct OrbitCursor {
    // Until the first poll there is no last position, and a difference taken from one would turn
    // the view by chance.
    bool haveLast = false;
    POINT last {};
    bool visible = true;
    POINT saved {};
};
OrbitCursor s_OrbitCursor;

} // namespace

CRoundControlledCamera::CRoundControlledCamera(bool saveStates)
{
    saveStatesOnExit = saveStates;
    position = D3DXVECTOR3(0.0f, 0.0f, 20000.0f);
    if (saveStates) {
        LoadStates(StatesFileName);
        RestoreOrbitState(1);
    }
    // Runs after a possible restore, so the first view shows the restored pose. Inside a
    // constructor the call reaches this class's version even if a class derives from it.
    UpdateView();
}

CRoundControlledCamera::~CRoundControlledCamera() = default; // the base writes the file

// A current camera of another kind is replaced, and so deleted. The argument has no effect when an
// orbit camera exists already.
CRoundControlledCamera* CRoundControlledCamera::Instance(bool saveStates)
{
    if (auto* round = dynamic_cast<CRoundControlledCamera*>(GetInstance()))
        return round;
    auto* camera = new CRoundControlledCamera(saveStates);
    SetInstance(camera);
    StartPolling();
    return camera;
}

// Takes the line from the centre to the camera, rolled about the view, as a rough up, and squares
// it with two cross products. Looking along (0, 1, 0) from above the centre gives right (1, 0, 0)
// and up (0, 0, 1). The view must not lie along that line, or the cross product has no direction.
void CRoundControlledCamera::UpdateView()
{
    const D3DXVECTOR3 d = RotatedAbout(Unit(position - centre), lookDirection, roll);
    const D3DXVECTOR3 x = Unit(Cross(lookDirection, d));
    const D3DXVECTOR3 y = Unit(Cross(x, lookDirection));
    viewMatrix = BuildViewMatrix(lookDirection, y, x, position);
    upVector = y;
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, position.x, position.y, position.z);
    SetWorldMatrix(world);
}

bool CRoundControlledCamera::IsControlKey(int key)
{
    static const int always[] = { 1, 17, 20, 255 };
    for (int k : always)
        if (key == k)
            return true;
    if (key >= '0' && key <= '9')
        return true;
    if (wasdKeys) {
        for (int k : { 'A', 'D', 'F', 'R', 'S', 'W' })
            if (key == k)
                return true;
    } else {
        for (int k : { 34, 35, 37, 38, 39, 40, 45, 46 })
            if (key == k)
                return true;
    }
    return false;
}

// The parameter roll hides the member of that name: it switches the roll keys and leaves the roll
// angle alone.
void CRoundControlledCamera::SetOptions(bool lookNeedsLeft, bool roll, bool radial, bool limit)
{
    lookNeedsLeftButton = lookNeedsLeft;
    rollKeys = roll;
    radialKeys = radial;
    angleLimit = limit;
}

// Aims at the centre, then turns away by the mean of the limits, in the plane of the centre line
// and the old view. Limits of 0.2 and 0.8 put the view 0.5 radians off the centre.
void CRoundControlledCamera::LookAtMiddleOfRange()
{
    const D3DXVECTOR3 r = Unit(position - centre);
    lookDirection = RotatedAbout(-r, Cross(r, lookDirection), (minimumAngle + maximumAngle) * 0.5f);
}

void CRoundControlledCamera::SetAngleLimits(float minimum, float maximum)
{
    minimumAngle = minimum;
    maximumAngle = maximum;
    LookAtMiddleOfRange();
}

// The given direction only chooses the plane to look in; the angle to the centre comes from the
// limits, so set those first.
void CRoundControlledCamera::PlaceAt(const D3DXVECTOR3& p, const D3DXVECTOR3& direction)
{
    position = p;
    lookDirection = direction;
    LookAtMiddleOfRange();
}

void CRoundControlledCamera::SetDistance(float d)
{
    position = Unit(position - centre) * d;
}

// Leaves the record's orientation matrix alone, since RestoreOrbitState builds on the look
// direction, centre and roll.
void CRoundControlledCamera::SaveOrbitState(int slot)
{
    if (slot < 0 || slot >= ControlledCameraStateCount)
        return;
    ControlledCameraState& s = states[size_t(slot)];
    s.nearPlane = nearPlane;
    s.farPlane = farPlane;
    std::memcpy(s.position, &position.x, sizeof s.position);
    std::memcpy(s.lookDirection, &lookDirection.x, sizeof s.lookDirection);
    std::memcpy(s.centre, &centre.x, sizeof s.centre);
    s.roll = roll;
    s.fov = fov;
    s.used = 1;
}

void CRoundControlledCamera::RestoreOrbitState(int slot)
{
    if (slot < 0 || slot >= ControlledCameraStateCount || !states[size_t(slot)].used)
        return;
    const ControlledCameraState& s = states[size_t(slot)];
    // Planes and a field of view that make no projection leave the camera's own.
    if (MakesAProjection(s)) {
        nearPlane = s.nearPlane;
        farPlane = s.farPlane;
        fov = s.fov;
    }
    std::memcpy(&position.x, s.position, sizeof s.position);
    std::memcpy(&lookDirection.x, s.lookDirection, sizeof s.lookDirection);
    std::memcpy(&centre.x, s.centre, sizeof s.centre);
    roll = s.roll;
    stateRestored = true;
}

// Steers by the cursor, not by the mouse totals, and fills in just the inputs that
// ApplyOrbitControl reads.
void CRoundControlledCamera::UpdateControl()
{
    ControlledCameraInput input;
    input.left = Pressed(wasdKeys ? 'A' : VK_LEFT);
    input.right = Pressed(wasdKeys ? 'D' : VK_RIGHT);
    input.forward = Pressed(wasdKeys ? 'W' : VK_UP);
    input.back = Pressed(wasdKeys ? 'S' : VK_DOWN);
    input.up = Pressed(wasdKeys ? 'R' : VK_END);
    input.down = Pressed(wasdKeys ? 'F' : VK_INSERT);
    input.rollLeft = Pressed(VK_DELETE);
    input.rollRight = Pressed(VK_NEXT);
    input.leftButton = Pressed(VK_LBUTTON);
    input.control = Pressed(VK_CONTROL);
    input.shift = Pressed(VK_SHIFT);
    for (int d = 0; d < 10; ++d)
        input.digits[d] = Pressed('0' + d);
    POINT cursor {};
    GetCursorPos(&cursor);
    ApplyOrbitControl(input, cursor);
}

void CRoundControlledCamera::ApplyOrbitControl(const ControlledCameraInput& in, POINT& cursor)
{
    OrbitCursor& shared = s_OrbitCursor;
    if (!shared.haveLast) {
        shared.last = cursor;
        shared.haveLast = true;
    }
    if (!lookNeedsLeftButton || in.leftButton) {
        // ShowCursor keeps a count, so it must be called once for each change and not on each
        // poll.
        if (shared.visible) {
            ShowCursor(FALSE);
            shared.visible = false;
            shared.saved = cursor;
        }
        // Near an edge the cursor jumps back to 200; the last position moves
        // with it so that the delta stays right.
        if (cursor.x < 10 || cursor.x > 400) {
            shared.last.x += 200 - cursor.x;
            cursor.x = 200;
        }
        if (cursor.y < 10 || cursor.y > 400) {
            shared.last.y += 200 - cursor.y;
            cursor.y = 200;
        }
        SetCursorPos(cursor.x, cursor.y);
        const int dx = cursor.x - shared.last.x, dy = cursor.y - shared.last.y;
        if (dx != 0 || dy != 0) {
            const D3DXVECTOR3 r0 = Unit(position - centre);
            const D3DXVECTOR3 r = RotatedAbout(r0, lookDirection, roll);
            lookDirection = RotatedAbout(lookDirection, r, float(dx) * -0.002f);
            // Kept so that the limit can undo the pitch alone. Without roll the yaw turns about
            // the centre line itself and cannot change the angle that is limited.
            const D3DXVECTOR3 afterYaw = lookDirection;
            const D3DXVECTOR3 s = Cross(lookDirection, r);
            lookDirection = RotatedAbout(lookDirection, s, float(dy) * -0.0003f);
            if (angleLimit) {
                lookDirection = Unit(lookDirection);
                const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, -D3DXVec3Dot(&r0, &lookDirection))));
                if (angle < minimumAngle || angle > maximumAngle)
                    lookDirection = afterYaw;
            }
        }
    } else if (!shared.visible) {
        SetCursorPos(shared.saved.x, shared.saved.y);
        ShowCursor(TRUE);
        shared.visible = true;
    }
    // Also updated while the look is off, so the first poll after the button goes down does not
    // turn by all the cursor moved before.
    shared.last = cursor;

    if (in.left || in.right || in.forward || in.back) {
        const D3DXVECTOR3 r = Unit(position - centre);
        const D3DXVECTOR3 s = Cross(lookDirection, r);
        // Turns the camera about an axis through the world origin.
        auto orbit = [&](const D3DXVECTOR3& axis, float angle) {
            D3DXMATRIX turn;
            D3DXMatrixRotationAxis(&turn, &axis, angle);
            // The view direction is turned by way of a point 1000 units ahead: the difference of
            // the two turned points is the turned direction, brought back to unit length.
            D3DXVECTOR3 ahead = position + lookDirection * 1000.0f;
            D3DXVec3TransformCoord(&ahead, &ahead, &turn);
            D3DXVec3TransformCoord(&position, &position, &turn);
            lookDirection = Unit(ahead - position);
        };
        // r cross s is the part of the view at right angles to r. Turning about it moves the
        // camera sideways; turning about s moves it along its heading. Each poll turns 0.01
        // radians.
        if (in.left || in.right)
            orbit(Unit(Cross(r, s)), in.left ? -0.01f : 0.01f);
        if (in.forward || in.back)
            orbit(Unit(s), in.forward ? -0.01f : 0.01f);
    }
    if (radialKeys && (in.up || in.down))
        position += Unit(position - centre) * (in.up ? 100.0f : -100.0f);
    if (rollKeys) {
        if (in.rollLeft)
            roll -= 0.01f;
        else if (in.rollRight)
            roll += 0.01f;
    }
    for (int d = 0; d < 10; ++d) {
        if (!in.digits[d])
            continue;
        if (in.control)
            SaveOrbitState(d);
        else if (in.shift)
            ClearState(d);
        else
            RestoreOrbitState(d);
    }
}

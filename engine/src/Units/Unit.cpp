// The unit: set-up, placement of the model, the per-frame update, culling,
// debug drawing, movement and collision handling, and direct placement.
#include <Engine/Unit.h>

#include <Engine/AnimationController.h>
#include <Engine/Camera.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/MathUtils.h>
#include <Engine/Object.h>
#include <Engine/UnitManager.h>
#include <Engine/UnitSurface.h>

#include "ObjectWalk.h"
#include "UnitsLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// The objects that giving the unit's speed to its speed-dependent animations
// walks: the subtree of the one its controller plays, when it is among them
// and moves objects (a mesh animation sets its own speed alone).
size_t SpeedWalkObjects(const AnimationController& animations,
    const std::map<const AnimationController::AnimationEntry*, size_t>& speedDependent)
{
    const AnimationController::AnimationEntry* playing = animations.GetCurrentAnimation();
    if (!playing || !playing->object || playing->kind == ANIMATION_MESH || !speedDependent.count(playing)
        || !animations.IsEntryPlaying(playing))
        return 0;
    return CountSubtreeObjects(playing->object);
}

// FLT_MAX in all three coordinates stands for "no point". Storing it in target, arcCentre or
// arcEnd makes the next real goal compare as new, so PathStep builds a path again; in
// turnStartDirection it means that no turn is under way.
const D3DXVECTOR3 kNoPoint(FLT_MAX, FLT_MAX, FLT_MAX);

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &v);
    return n;
}

float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

// Height is left out, so units collide as circles in the xy plane even when one stands well above
// the other.
float Length2D(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The angle between two vectors; 0 when the cosine exceeds 1 (or a vector is
// zero).
float AngleOf(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float lengths = Length(a) * Length(b);
    if (!(lengths > 0))
        return 0.0f;
    const float cosine = D3DXVec3Dot(&a, &b) / lengths;
    if (cosine > 1.0f)
        return 0.0f;
    // Rounding can push the cosine of opposite vectors slightly below -1, where acos returns NaN;
    // the clamp yields pi instead.
    return std::acos(std::max(-1.0f, cosine));
}

// The heading is the yaw plus a quarter turn, and a negative sum is raised by a full turn: a yaw
// of -2 gives -0.43 and then 5.85.
float HeadingOf(const D3DXVECTOR3& direction)
{
    float yaw = 0;
    DirectionToYawPitch(direction, &yaw, nullptr);
    float h = yaw + kHalfPi;
    if (h < 0)
        h += kTwoPi;
    return h;
}

// One step of s toward t along the shorter arc.
float StepTowards(float heading, float t, float s)
{
    if (heading > t) {
        // A gap of pi or more means the shorter way crosses the 0/2pi seam, so the step goes away
        // from t numerically. From 6.0 toward 0.2 with s = 0.1 the result is 6.1. It may leave the
        // 0 to 2pi range, and the turning methods wrap it at their next call.
        if (heading - t >= kPi)
            return heading + s;
        heading -= s;
        // Away from the seam the step is cut off at t, so the heading can't swing past its goal.
        return heading < t ? t : heading;
    }
    if (t - heading >= kPi)
        return heading - s;
    heading += s;
    return heading > t ? t : heading;
}

// Corrects by one full turn at most, which is enough for a heading that has moved less than a turn
// since it was last wrapped.
float WrapOnce(float a)
{
    if (a > kTwoPi)
        return a - kTwoPi;
    if (a < 0)
        return a + kTwoPi;
    return a;
}

} // namespace

CUnit::CUnit()
    : clock(1.0f, 0.0f, GetGlobalTimer())
{
    // Two separate statements fix the order of the rand() calls; as arguments of one call they
    // could be evaluated in either order, and the same seed could give another direction.
    const int first = rand();
    const int second = rand();
    direction = Normalized(D3DXVECTOR3(float(second) / 32767.0f, float(first) / 32767.0f, 0.0f));
    for (AnimationStartParameters* record : { &lastAnimation, &collisionAnimation, &setAnimation }) {
        record->loops = -1;
        record->recursive = true;
        record->rewind = false;
    }
}

CUnit::~CUnit()
{
    if (outputDebugInfo)
        LogMessage(&g_Log, "\tUnit \"%s\" deleted.\n", name.c_str());
    // The collision loops dereference every entry of the manager's unit list, so the manager is
    // told while this object still exists.
    if (manager)
        manager->ForgetUnit(this);
    UnitsLogForget(this);
}

// The unit takes over the place where the model already stands; from then on SetModelMatrix pushes
// position the other way, into the model. A null model leaves position as it was.
void CUnit::SetModel(Object* value)
{
    model = value;
    if (model) {
        const float* p = model->GetPosition();
        position = D3DXVECTOR3(p[0], p[1], p[2]);
    }
}

void CUnit::SetMesh(GeomObject* value)
{
    mesh = value;
    if (!mesh)
        return;
    const D3DXVECTOR3 min = mesh->GetBoundingBoxMin(false);
    const D3DXVECTOR3 max = mesh->GetBoundingBoxMax(false);
    // The collision radius is half the larger horizontal extent, so a box of 4 by 6 gives 3.
    // Height plays no part. A null mesh keeps the previous radius and corners.
    radius = std::max((max.x - min.x) / 2, (max.y - min.y) / 2);
    UpdateBoundingBoxCorners();
}

void CUnit::SetSurface(CUnitSurface* value)
{
    // The path keeps a surface setting of its own, so both must change together.
    surface = value;
    path.SetSurface(value);
}

// Copies the tuning values together with movement state such as state, avoidSide and the two
// timers. Position, direction, goal and path are not copied, so the unit stays where it is.
void CUnit::CopySettings(const CUnit& s)
{
    speed = s.speed;
    resolveTimeLeft = s.resolveTimeLeft;
    waitUntil = s.waitUntil;
    headingAngle = s.headingAngle;
    rotationSpeed = s.rotationSpeed;
    heightChangeSpeed = s.heightChangeSpeed;
    state = s.state;
    avoidSide = s.avoidSide;
    getPositionFromSurface = s.getPositionFromSurface;
    allowPriorityWhileResolving = s.allowPriorityWhileResolving;
    outputDebugInfo = s.outputDebugInfo;
    allowAvoidingCollisions = s.allowAvoidingCollisions;
    avoidUntil = s.avoidUntil;
    useAcceleration = s.useAcceleration;
    maxSpeed = s.maxSpeed;
    minSpeed = s.minSpeed;
    accelerationDist = s.accelerationDist;
    decelerationDist = s.decelerationDist;
    useRotAcceleration = s.useRotAcceleration;
    maxRotSpeed = s.maxRotSpeed;
    minRotSpeed = s.minRotSpeed;
    rotAccelerationDist = s.rotAccelerationDist;
    rotDecelerationDist = s.rotDecelerationDist;
    pushLowerPriorityFromPath = s.pushLowerPriorityFromPath;
    usageFrustumCulling = s.usageFrustumCulling;
    boundingBoxScale = s.boundingBoxScale;
    scale = s.scale;
    // The corners depend on boundingBoxScale, which has just changed.
    UpdateBoundingBoxCorners();
}

// waitUntil and avoidUntil hold times of this unit's own clock, so they may be compared only with
// this value and not with another unit's.
float CUnit::Now()
{
    return float(clock.GetTime());
}

float CUnit::FrameTime()
{
    return float(clock.GetFrameDelta());
}

// ---------------------------------------------------------------- placement of the model

void CUnit::SetModelMatrix(float angle)
{
    if (!model)
        return;
    D3DXMATRIX s, r, t, m;
    D3DXMatrixScaling(&s, scale, scale, scale);
    D3DXMatrixRotationZ(&r, angle);
    D3DXMatrixTranslation(&t, position.x, position.y, position.z);
    // With D3DX row vectors the left factor acts first: scale, then turn about the model's own
    // origin, then move. Translating before the rotation would swing the model around the origin
    // of its parent.
    D3DXMatrixMultiply(&m, &s, &r);
    D3DXMatrixMultiply(&m, &m, &t);
    model->SetLocalMatrix(m);
}

// Ends a placement: takes the ground height at the new x and y, turns the heading toward direction
// and writes the model matrix. z0 is the height before the move, from which the climb is limited;
// a caller that wants no gradual climb passes the height already reached.
void CUnit::ApplyPosition(float z0)
{
    if (getPositionFromSurface && surface && surface->IsActive())
        surface->GetHeight(position.x, position.y, position);
    direction = Normalized(direction);
    // direction is where the unit goes and angle is where the model faces; with smooth rotation
    // the second lags behind the first for some frames.
    const float angle = TurnTowards(HeadingOf(direction));
    if (getPositionFromSurface) {
        const float step = FrameTime() * heightChangeSpeed;
        // Limits the climb or descent to one frame's share. With z0 = 10, ground at 12 and step =
        // 0.5 the unit ends at 10.5 and gets the rest in later frames.
        if (z0 != position.z && std::fabs(position.z - z0) > step)
            position.z = z0 + (position.z > z0 ? step : -step);
    }
    SetModelMatrix(angle);
}

void CUnit::UpdateBoundingBoxCorners()
{
    if (!mesh)
        return;
    const D3DXVECTOR3 lo = mesh->GetLocalBoundingBoxMin(), hi = mesh->GetLocalBoundingBoxMax();
    // Half of the extra size goes to each side, so the box grows around its centre: an extent of 4
    // at scale 1.5 gains 1 on both ends and becomes 6.
    const D3DXVECTOR3 grow = (hi - lo) * ((boundingBoxScale - 1) / 2);
    const D3DXVECTOR3 a = lo - grow, b = hi + grow;
    // The order matters to DrawBoundingBox: 0 to 3 run around the lower face, 4 to 7 around the
    // upper one, and corner i + 4 lies above corner i.
    boxCorners[0] = D3DXVECTOR3(a.x, a.y, a.z);
    boxCorners[1] = D3DXVECTOR3(b.x, a.y, a.z);
    boxCorners[2] = D3DXVECTOR3(b.x, b.y, a.z);
    boxCorners[3] = D3DXVECTOR3(a.x, b.y, a.z);
    boxCorners[4] = D3DXVECTOR3(a.x, a.y, b.z);
    boxCorners[5] = D3DXVECTOR3(b.x, a.y, b.z);
    boxCorners[6] = D3DXVECTOR3(b.x, b.y, b.z);
    boxCorners[7] = D3DXVECTOR3(a.x, b.y, b.z);
}

void CUnit::SetBoundingBoxScale(float value)
{
    boundingBoxScale = value;
    UpdateBoundingBoxCorners();
}

void CUnit::SetSkeletalModifiersEnabled(bool on)
{
    animationController->SetSkinningEnabled(on);
}

void CUnit::SetUsageFrustumCulling(bool value)
{
    usageFrustumCulling = value;
    if (value)
        return;
    // The last culling pass may have hidden the mesh and stopped skinning. UpdateFrustumVisibility
    // returns early from now on, so both have to be restored here.
    if (mesh)
        mesh->SetVisible(true, true);
    SetSkeletalModifiersEnabled(true);
}

void CUnit::UpdateFrustumVisibility()
{
    if (!usageFrustumCulling || !model)
        return;
    const float(*planes)[4] = Camera::GetCurrentFrustumPlanes();
    D3DXVECTOR3 corners[8];
    // The corners are kept in model space and transformed on every pass, so moving, turning or
    // scaling the unit needs no update of boxCorners.
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&corners[i], &boxCorners[i], &model->GetLocalMatrix());
    bool outside = false;
    // The box is outside as soon as one plane has all eight corners on its non-positive side. The
    // test errs toward visible: a box beyond an edge of the frustum, but not wholly behind any
    // single plane, still counts as inside.
    for (int p = 0; p < 6 && !outside; ++p) {
        bool anyInside = false;
        for (const auto& c : corners)
            if (planes[p][0] * c.x + planes[p][1] * c.y + planes[p][2] * c.z + planes[p][3] > 0) {
                anyInside = true;
                break;
            }
        outside = !anyInside;
    }
    inFrustum = !outside;
    if (mesh)
        mesh->SetVisible(inFrustum, true);
    SetSkeletalModifiersEnabled(inFrustum);
}

// Returns true only when the whole update has run. After false, the steps that follow the point of
// return are left out for this frame. Each charge is made before the work it pays for, and culling
// follows the coroutines so that it sees the place they moved the unit to.
bool CUnit::Update(lua_State* L, UnitsFrameBudget& budget)
{
    // What the program does for a unit each frame is work the script chose:
    // any object may be a unit's model or mesh or carry its animations, and
    // a thousand units may share one of the scene's largest subtrees (17 s a
    // frame for a model of 60,000 objects, 2 s more for its mesh with frustum
    // culling, 2.3 s more for an animation set starting an animation over it
    // each frame, 5.3 s for a speed-dependent animation playing over it). It
    // counts against the frame's budget, and a unit that finds the budget
    // spent, or spends it in its behaviours, does the rest in the next frame,
    // where it goes first.
    if (budget.Spent())
        return false;
    // What the unit's own work logs, at the script's word, shares the room
    // the script's lines have in a frame.
    const UnitsScriptLogScope room(L);
    if (useAnimationSet && GetAnimationSetSize() > 0) {
        // The set starts its current entry or the one after it.
        const size_t size = GetAnimationSetSize(), at = setCursor < size ? setCursor : 0;
        budget.Charge(
            (long long)((AnimationWalkObjects(*animationController, GetAnimationSetEntry(at))
                            + AnimationWalkObjects(*animationController, GetAnimationSetEntry((at + 1) % size)))
                * kFlagWalkInstructionsPerObject));
    }
    UpdateAnimationSet();
    if (!ResumeCoroutines(L, budget))
        return false;
    if (usageFrustumCulling && model && mesh)
        budget.Charge((long long)(CountSubtreeObjects(mesh) * kFlagWalkInstructionsPerObject));
    UpdateFrustumVisibility();
    // The model is brought up to date only for a unit that can be seen. Culling leaves skinning on
    // for such a unit, so switching it back on at the end of the block restores the state found
    // here.
    if (model && mesh && mesh->IsVisible() && inFrustum) {
        budget.Charge((long long)(CountSubtreeObjects(model) * kModelWalkInstructionsPerObject));
        SetSkeletalModifiersEnabled(false);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // The model's world matrix is refreshed from its parent's after the coroutines have set
        // the local one; a model without a parent gets the identity.
        model->UpdateWorldMatrix(model->GetParent() ? model->GetParent()->GetWorldMatrix() : identity);
        model->Update();
        SetSkeletalModifiersEnabled(true);
    }
    budget.Charge((long long)(speedDependentAnimations.size()
        + SpeedWalkObjects(*animationController, speedDependentIndex) * kFlagWalkInstructionsPerObject));
    UpdateSpeedDependentAnimations();
    // Either of the two animations may be the one started, the collision animation for a blocked
    // unit or the last one when restoring, so both are charged.
    if ((blocked || restoreAnimation) && collisionAnimationEnabled)
        budget.Charge((long long)((AnimationWalkObjects(*animationController, lastAnimation.name)
                                      + AnimationWalkObjects(*animationController, collisionAnimation.name))
            * kFlagWalkInstructionsPerObject));
    UpdateCollisionAnimation();
    DrawDebugInfo();
    return true;
}

const char* CUnit::GetStateText() const
{
    switch (state) {
    case UnitMoving:
        return "Moving";
    case UnitResolve:
        return "Resolve";
    case UnitAvoid:
        return "Avoid";
    default:
        return "";
    }
}

void CUnit::DrawBoundingBox()
{
    if (!model)
        return;
    D3DXVECTOR3 c[8];
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&c[i], &boxCorners[i], &model->GetLocalMatrix());
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    // Each pass draws one lower edge, the matching upper edge and the upright between them, twelve
    // edges in all; the modulo closes both loops, from corner 3 back to 0 and from 7 back to 4.
    for (int i = 0; i < 4; ++i) {
        overlay->AddLine(c[i], c[(i + 1) % 4], 255, 255, 255, 255);
        overlay->AddLine(c[4 + i], c[4 + (i + 1) % 4], 255, 255, 255, 255);
        overlay->AddLine(c[i], c[4 + i], 255, 255, 255, 255);
    }
}

void CUnit::DrawDebugInfo()
{
    if (!outputDebugInfo || UnitsOverlayFull())
        return;
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    const D3DXMATRIX* view = states->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX* projection = states->GetTransform(D3DTS_PROJECTION);
    IDirect3DDevice9* device = states->GetDevice();
    if (view && projection && device) {
        D3DXVECTOR3 inView, projected;
        D3DXVec3TransformCoord(&inView, &position, view);
        D3DXVec3TransformCoord(&projected, &inView, projection);
        D3DVIEWPORT9 vp {};
        device->GetViewport(&vp);
        // The depth check is needed besides the range check, since a point behind the camera can
        // also land between -1 and 1 after the perspective divide.
        if (projected.x > -1 && projected.x < 1 && projected.y > -1 && projected.y < 1 && inView.z > 0) {
            // Maps -1..1 to pixels, with y flipped because screen rows run downward. In an 800 by
            // 600 viewport at the origin, projected (0.5, 0.5) lands on (600, 150).
            const int sx = int(float(vp.X) + float(vp.Width) * (projected.x + 1) / 2);
            const int sy = int(float(vp.Y) + float(vp.Height) * (1 - projected.y) / 2);
            const std::string lines[4] = { name, FormatString("Angle: %f", headingAngle * 180 / kPi),
                FormatString("Speed: %f", speed), FormatString("State: %s", GetStateText()) };
            for (int i = 0; i < 4; ++i)
                overlay->AddText(
                    unsigned(sx), unsigned(sy + 10 * i), lines[i].c_str(), 255, 255, 255, 255, 1.0f, false);
        }
    }
    float L = radius * 5;
    if (L < 0)
        L = 100;
    // Draws an upright triangle from the unit's position to a tip along d, which shows a direction
    // from any camera angle. Red is the direction of travel, blue the direction in which the
    // current turn began.
    auto triangle = [&](const D3DXVECTOR3& d, float r, float g, float b) {
        const D3DXVECTOR3 tip = position + d * L;
        const D3DXVECTOR3 up(position.x, position.y, position.z + L / 2);
        overlay->AddLine(position, tip, r, g, b, 255);
        overlay->AddLine(position, up, r, g, b, 255);
        overlay->AddLine(tip, up, r, g, b, 255);
    };
    triangle(direction, 255, 0, 0);
    if (turnStartDirection.x != FLT_MAX)
        triangle(turnStartDirection, 0, 0, 255);
    path.DebugDraw();
    DrawBoundingBox();
}

// ---------------------------------------------------------------- speed and heading

void CUnit::UpdateSpeed()
{
    // Cleared at every step and set again by DetectCollisions, so the flag speaks for the latest
    // step only. It must come before the early returns below.
    collisionDetected = false;
    if (!useAcceleration)
        return;
    // Automatic mode derives the speed from the distance covered, not from time: it rises over
    // accelerationDist, holds maxSpeed and falls over decelerationDist. With L = 20, both
    // distances 5 and speeds from 1 to 5, d = 2.5 gives 3. At d = 0 the speed is minSpeed, which
    // therefore must be above 0 for the unit to set off.
    if (accelerationType == AccelerationAutomatic) {
        const float L = path.GetLength(), d = pathDistance, A = accelerationDist, D = decelerationDist;
        float a, b;
        if (L > A + D) {
            a = A;
            b = D;
        } else {
            // A path too short for both ramps is divided in their proportion, so they meet at the
            // same speed. With L = 6, A = 4 and D = 8, a is 2 and b is 4; at d = 2 both formulas
            // give half of the speed range, and maxSpeed is not reached.
            a = A * L / (A + D);
            b = L - a;
        }
        speed = maxSpeed;
        if (d < a)
            speed = minSpeed + (maxSpeed - minSpeed) * d / A;
        if (L - d < b)
            speed = minSpeed + (maxSpeed - minSpeed) * (L - d) / D;
        return;
    }
    if (speed == destinationSpeed)
        return;
    const float dt = FrameTime();
    const float range2 = (maxSpeed - minSpeed) * (maxSpeed - minSpeed);
    if (speed > destinationSpeed) {
        // The constant rate follows from v² = 2as. With minSpeed 0, maxSpeed 10 and a distance of
        // 5 it is 10 per second, so the full change takes one second and 5 units of way. The clamp
        // after it prevents overshooting destinationSpeed.
        speed -= std::fabs(dt * range2 / (2 * decelerationDist));
        if (speed < destinationSpeed)
            speed = destinationSpeed;
    } else {
        speed += std::fabs(dt * range2 / (2 * accelerationDist));
        if (speed > destinationSpeed)
            speed = destinationSpeed;
    }
}

float CUnit::TurnTowards(float t)
{
    if (!useSmoothRotation) {
        headingAngle = t;
        return t;
    }
    float r = rotationSpeed;
    if (useAcceleration && useRotAcceleration) {
        // The turn rate follows the travel speed: minRotSpeed at minSpeed, maxRotSpeed at
        // maxSpeed. The two speeds must differ for the division to make sense.
        const float f = (speed - minSpeed) / (maxSpeed - minSpeed);
        r = minRotSpeed + (maxRotSpeed - minRotSpeed) * f;
    }
    // FLT_MAX marks a heading that was never set; the unit then faces t at once instead of turning
    // from an arbitrary angle.
    if (headingAngle == FLT_MAX)
        headingAngle = t;
    headingAngle = WrapOnce(headingAngle);
    t = WrapOnce(t);
    const float s = FrameTime() * r;
    const float g = std::fabs(t - headingAngle);
    // The second test covers a goal just across the seam. From 6.25 to 0.03, g is 6.22 but the
    // real gap is only 0.06, so a step of 0.1 arrives. Assigning t itself, not a sum near it, is
    // what lets the callers test for arrival with ==.
    if (s >= g || s >= std::fabs(kTwoPi - g))
        headingAngle = t;
    else
        headingAngle = StepTowards(headingAngle, t, s);
    return headingAngle;
}

// Used for turning on the spot, where the rate depends on the arc already covered and not on
// travel speed. turnStartDirection must hold a real direction by now; both callers fill it before
// they call.
float CUnit::TurnTowardsAccelerated(float t)
{
    if (!useRotAcceleration)
        return TurnTowards(t);
    if (headingAngle == FLT_MAX)
        headingAngle = t;
    headingAngle = WrapOnce(headingAngle);
    t = WrapOnce(t);
    const float dt = FrameTime();
    if (dt * rotationSpeed >= std::fabs(t - headingAngle)) {
        headingAngle = t;
        return t;
    }
    const float a0 = HeadingOf(turnStartDirection);
    // The arc from the start of the turn to t, taken the shorter way: from 6.0 to 0.5 the
    // difference is 5.5, which becomes 0.78.
    float T = std::fabs(a0 - t);
    if (T >= kPi)
        T = kTwoPi - T;
    float p;
    if (a0 > t)
        p = a0 - t < kPi ? headingAngle - t : WrapOnce(headingAngle - a0);
    else
        p = t - a0 < kPi ? headingAngle - a0 : WrapOnce(headingAngle - t);
    const float A = rotAccelerationDist, D = rotDecelerationDist;
    float a, b;
    // Same split as for speed on a short path: an arc of 1 with A = 1 and D = 3 gives ramps of
    // 0.25 and 0.75.
    if (T > A + D) {
        a = A;
        b = D;
    } else {
        a = A * T / (A + D);
        b = T - a;
    }
    float r = maxRotSpeed;
    if (p < a)
        r = minRotSpeed + (maxRotSpeed - minRotSpeed) * p / A;
    if (T - p < b)
        r = minRotSpeed + (maxRotSpeed - minRotSpeed) * (T - p) / D;
    r = std::fabs(r);
    const float s = dt * r;
    const float g = std::fabs(t - headingAngle);
    if (s >= g || s >= std::fabs(kTwoPi - g))
        headingAngle = t;
    else
        headingAngle = StepTowards(headingAngle, t, s);
    return headingAngle;
}

// ---------------------------------------------------------------- path following

bool CUnit::BuildStepPath(StepKind kind)
{
    switch (kind) {
    case StepKind::FollowPath:
        return path.BuildPathToPosition(position, target);
    case StepKind::MoveTo:
        return path.BuildSegment(position, target);
    case StepKind::RoundPath:
        return path.BuildArcPath(position, arcCentre, arcEnd);
    }
    return false;
}

// One frame of movement, shared by the three step methods. A new goal only gets its path built in
// this call and movement starts with the next one; otherwise the unit advances according to state.
// UnitMoving follows the path, UnitResolve walks a detour arc around another unit, and UnitAvoid
// steers freely past an oncoming one.
void CUnit::PathStep(StepKind kind, const D3DXVECTOR3& goal, const D3DXVECTOR3& centre)
{
    if (kind == StepKind::MoveTo && goal.x == position.x && goal.y == position.y)
        return;
    UpdateSpeed();
    // Only FollowPath looks for oncoming units, so a unit that was avoiding one and is now given
    // another kind of step returns to plain movement.
    if (kind != StepKind::FollowPath && state == UnitAvoid)
        state = UnitMoving;
    const float now = Now();
    const float dt = FrameTime();
    // 0 means no wait. While waiting, the unit neither moves nor takes up a new goal.
    if (waitUntil != 0) {
        if (waitUntil > now)
            return;
        waitUntil = 0;
    }
    // Taken before anything changes position, because ApplyPosition limits the climb from this
    // height.
    const float z0 = position.z;
    const bool round = kind == StepKind::RoundPath;
    // Plain goals are compared in x and y only, so a goal that changes just its height does not
    // cause a new path.
    const bool newGoal = round ? (centre != arcCentre || goal != arcEnd) : (goal.x != target.x || goal.y != target.y);
    if (newGoal) {
        if (round) {
            arcCentre = centre;
            arcEnd = goal;
        } else {
            target = goal;
        }
        onPosition = false;
        if (!BuildStepPath(kind)) {
            if (round)
                arcCentre = arcEnd = kNoPoint;
            else
                target = kNoPoint;
            return;
        }
        state = UnitMoving;
        if (kind == StepKind::FollowPath)
            pathDistance = 0;
        ApplyPosition(z0);
        return;
    }

    const float step = dt * speed;
    const D3DXVECTOR3 goalPoint = round ? arcEnd : target;
    const float savedDistance = pathDistance;
    const D3DXVECTOR3 savedPosition = position, savedDirection = direction;
    // Undoes the step and starts a detour when the new place is taken and the unit in the way
    // can't be pushed aside. DetectCollisions must come first: it fills collidingUnits, and its
    // true result guarantees that element 0 exists.
    auto collide = [&]() {
        if (DetectCollisions() && !PushLowerPriorityUnit(collidingUnits[0])) {
            pathDistance = savedDistance;
            position = savedPosition;
            direction = savedDirection;
            ResolveCollision(step);
        }
    };
    switch (state) {
    case UnitMoving: {
        pathDistance += step;
        const bool ok = path.GetPosition(pathDistance, position);
        direction = path.GetDirection();
        // A false result means the end of the path was passed, so the unit is set exactly on the
        // goal. With the distance back at 0, a further FollowPath step to the same goal would walk
        // the stored path from its start.
        if (!ok) {
            position = goalPoint;
            onPosition = true;
            pathDistance = 0;
        }
        collide();
        if (kind == StepKind::FollowPath) {
            if (CUnit* other = FindHeadOnUnit()) {
                state = UnitAvoid;
                // Only the unit with the higher number chooses the side, and it hands the choice
                // to the other one. Two units facing each other that both turn to the same side of
                // their own move apart; separate choices could send them the same way.
                if (unitNumber > other->unitNumber) {
                    avoidSide = GetAvoidSide(other);
                    other->avoidSide = avoidSide;
                }
                avoidUntil = now + 3.0f;
            }
        }
        break;
    }
    case UnitResolve: {
        pathDistance += step;
        const bool ok = path.GetPosition(pathDistance, position);
        direction = path.GetDirection();
        // The detour has been walked to its end, so the route to the goal is built from here.
        // Zeroing the time ends the state below, unless the collision check starts a new detour
        // and sets a new time.
        if (!ok) {
            if (!BuildStepPath(kind)) {
                state = UnitMoving;
                onPosition = false;
                if (round)
                    arcCentre = arcEnd = kNoPoint;
            }
            pathDistance = 0;
            resolveTimeLeft = 0;
        }
        collide();
        resolveTimeLeft -= dt;
        if (resolveTimeLeft <= 0) {
            const bool rebuilt = BuildStepPath(kind);
            state = UnitMoving;
            pathDistance = 0;
            resolveTimeLeft = 0;
            if (!round) {
                // With target cleared, the next call treats the goal as new and builds the route
                // once more from the place reached by then.
                if (rebuilt)
                    target = kNoPoint;
            } else if (!rebuilt) {
                arcCentre = arcEnd = kNoPoint;
            }
        }
        break;
    }
    case UnitAvoid: {
        // The unit turns only while someone is still coming head-on; afterwards it goes straight
        // on until the time or the distance limit ends the state.
        if (FindHeadOnUnit()) {
            D3DXMATRIX rotation;
            D3DXMatrixRotationZ(&rotation, (avoidSide == 1 ? 1.0f : -1.0f) * dt * rotationSpeed);
            D3DXVec3TransformNormal(&direction, &direction, &rotation);
            direction = Normalized(direction);
        }
        // Saved again after the steering, so that a rollback here undoes the move but keeps the
        // turn, unlike collide(), which restores the direction from before it.
        const float avoidSavedDistance = pathDistance;
        const D3DXVECTOR3 avoidSavedPosition = position, avoidSavedDirection = direction;
        pathDistance += step;
        D3DXVECTOR3 onPath = position;
        path.GetPosition(pathDistance, onPath);
        direction = Normalized(direction);
        position = position + direction * step;
        // pathDistance runs along although the unit has left the path, giving the point where it
        // would have been. More than three radii from that point it gives up the path, and
        // clearing target has a new one planned.
        if (Length(position - onPath) > radius * 3) {
            target = kNoPoint;
            state = UnitMoving;
            pathDistance = 0;
            avoidUntil = 0;
        }
        if (DetectCollisions() && !PushLowerPriorityUnit(collidingUnits[0])) {
            pathDistance = avoidSavedDistance;
            position = avoidSavedPosition;
            direction = avoidSavedDirection;
            ResolveCollision(step);
        }
        // Also true after the distance limit has set avoidUntil to 0, at any positive clock time.
        // That exit therefore ends in UnitMoving without a goal, even if ResolveCollision has just
        // chosen UnitResolve.
        if (now > avoidUntil) {
            target = kNoPoint;
            avoidUntil = 0;
            pathDistance = 0;
            state = UnitMoving;
        }
        break;
    }
    }
    ApplyPosition(z0);
}

void CUnit::FollowPathStep(const D3DXVECTOR3& goal)
{
    PathStep(StepKind::FollowPath, goal, kNoPoint);
}

void CUnit::MoveToStep(const D3DXVECTOR3& goal)
{
    PathStep(StepKind::MoveTo, goal, kNoPoint);
}

void CUnit::FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& end)
{
    PathStep(StepKind::RoundPath, end, centre);
}

// Advances along whatever path is stored, with no goal, waiting or collision check, and keeps the
// last position when the path has ended.
void CUnit::Move()
{
    UpdateSpeed();
    state = UnitMoving;
    pathDistance += FrameTime() * speed;
    const float z0 = position.z;
    if (path.GetPosition(pathDistance, position)) {
        direction = path.GetDirection();
        onPosition = false;
    } else {
        onPosition = true;
    }
    ApplyPosition(z0);
}

// ---------------------------------------------------------------- collisions

bool CUnit::DetectCollisions()
{
    collidingUnits.clear();
    if (manager)
        for (CUnit* other : manager->GetUnits())
            if (other != this && Length2D(position, other->position) < radius + other->radius)
                collidingUnits.push_back(other);
    if (collidingUnits.empty() && blocked) {
        blocked = false;
        restoreAnimation = true;
    }
    collisionDetected = !collidingUnits.empty();
    return collisionDetected;
}

// Moves the other unit sideways out of this one's way. The higher unitNumber has priority, and a
// unit with a lower number than the other may not push. Nothing is changed until the new place has
// proved free, so false leaves both units as they were.
bool CUnit::PushLowerPriorityUnit(CUnit* other)
{
    if (!pushLowerPriorityFromPath || unitNumber < other->unitNumber)
        return false;
    D3DXVECTOR3 v = other->position - position;
    v.z = 0;
    const float dist = Length(v);
    const D3DXVECTOR3 vn = Normalized(v);
    D3DXVECTOR3 h = direction;
    h.z = 0;
    h = Normalized(h);
    const float alpha = AngleOf(h, vn);
    // A perpendicular to the heading, flipped if needed to the side where the other unit already
    // stands, so that it isn't pushed across the path.
    D3DXVECTOR3 n(h.y, -h.x, 0);
    if (AngleOf(n, vn) > kHalfPi)
        n = -n;
    // Keeps the forward distance G and picks the sideways distance H that puts the centres E
    // apart, the sum of the radii plus one percent. With radii of 1, heading (1, 0) and the other
    // at (1.5, 0.5), G is 1.5, E is 2.02 and H about 1.35, so it moves to (1.5, 1.35).
    const float G = std::cos(alpha) * dist;
    const float E = (other->radius + radius) * 1.01f;
    const float H = std::sqrt(std::max(0.0f, E * E - G * G));
    D3DXVECTOR3 q = position + h * G + n * H;
    q.z = position.z;
    if (other->getPositionFromSurface && surface && surface->IsActive())
        surface->GetHeight(q.x, q.y, q);
    if (manager && manager->CollidesWithOtherUnit(q, other))
        return false;
    other->position = q;
    other->state = UnitMoving;
    // The pushed unit's route no longer starts where it stands, so its goal is cleared and the
    // path gets built again. The half second is counted on its own clock, which is the one its
    // waitUntil is compared with.
    other->target = kNoPoint;
    other->waitUntil = other->Now() + 0.5f;
    other->pathDistance = 0;
    other->resolveTimeLeft = 0;
    other->ApplyPosition(q.z);
    return true;
}

// Needs a non-empty collidingUnits. If the other unit is already resolving or avoiding, its side
// is adopted, so that both circle in the same sense.
void CUnit::ResolveCollision(float step)
{
    CUnit* other = collidingUnits[0];
    const int side = other->state == UnitMoving ? GetAvoidSide(other) : other->avoidSide;
    bool ok;
    if (allowPriorityWhileResolving && other->unitNumber > unitNumber) {
        // The unit with the lower number gives way: its detour begins at distance 0 and it waits
        // 0.3 seconds while the other goes on. Otherwise the detour starts with this frame's step.
        ok = TryAvoidPath(other, side, 0);
        waitUntil = Now() + 0.3f;
    } else {
        ok = TryAvoidPath(other, side, step);
    }
    state = UnitResolve;
    if (blocked && ok)
        restoreAnimation = true;
    blocked = !ok;
}

// Stores the result as well as returning it. n points to the right of the heading; side 1 means
// the other unit is on that half. Heading (1, 0) with the other at (5, -1) gives n = (0, -1), an
// angle below a right angle and so side 1, for which UnitAvoid turns toward +y, away from it.
int CUnit::GetAvoidSide(CUnit* other)
{
    const D3DXVECTOR3 n(direction.y, -direction.x, 0);
    const D3DXVECTOR3 v = other->position - position;
    avoidSide = AngleOf(n, v) > kHalfPi ? 2 : 1;
    return avoidSide;
}

// Replaces the path with an arc around the other unit and tests the point at distance e on it. On
// failure position and direction are put back, but the arc stays: the caller enters UnitResolve
// either way, and later steps try to walk it.
bool CUnit::TryAvoidPath(CUnit* other, int side, float e)
{
    pathDistance = 0;
    const float beta = AngleOf(direction, other->position - position);
    // The more squarely the other unit stands ahead, the longer the arc. Dead ahead (beta = 0) the
    // base is pi and the sweep lies between 2.51 and 3.77; at beta = 1.5 the minimum of 0.5
    // applies, giving 0.4 to 0.6. The random factor keeps repeated attempts from using the same
    // arc.
    const float sweep = (float(rand()) / 32767.0f * 0.4f + 0.8f) * std::max(0.5f, kPi - 2 * beta);
    path.BuildRoundPath(other->position, position, side, sweep);
    // Half the time needed for the whole arc: radius 2, sweep 3 and speed 1.5 give 2 seconds. The
    // unit normally turns back to its goal midway around the obstacle.
    resolveTimeLeft = path.GetRadius() * sweep / speed * 0.5f;
    const D3DXVECTOR3 savedPosition = position, savedDirection = direction;
    pathDistance = e;
    D3DXVECTOR3 p = position;
    if (!path.GetPosition(pathDistance, p)) {
        position = savedPosition;
        direction = savedDirection;
        pathDistance = 0;
        return false;
    }
    position = p;
    direction = path.GetDirection();
    if (manager)
        for (CUnit* unit : manager->GetUnits())
            if (unit != this && Length2D(position, unit->position) < radius + unit->radius) {
                position = savedPosition;
                direction = savedDirection;
                pathDistance = 0;
                return false;
            }
    return true;
}

// Picks the nearest oncoming unit. Both sides must allow avoiding, since PathStep also writes the
// chosen side into the other unit.
CUnit* CUnit::FindHeadOnUnit()
{
    if (!allowAvoidingCollisions || !manager)
        return nullptr;
    CUnit* best = nullptr;
    float bestDistance = 0;
    for (CUnit* other : manager->GetUnits()) {
        if (other == this || !other->allowAvoidingCollisions || !IsHeadOn(other))
            continue;
        const float d = Length(other->position - position);
        if (!best || d < bestDistance) {
            best = other;
            bestDistance = d;
        }
    }
    return best;
}

// Three conditions in radians: the headings are opposite to within 20 degrees, the other unit lies
// within 10 degrees of straight ahead, and it is no farther than ten of this unit's radii. That
// last limit can make the answer differ between the two units.
bool CUnit::IsHeadOn(CUnit* other)
{
    if (std::fabs(AngleOf(direction, other->direction) - kPi) > 0.34906587f)
        return false;
    if (AngleOf(direction, Normalized(other->position - position)) > 0.17453294f)
        return false;
    return Length(other->position - position) <= radius * 10;
}

// ---------------------------------------------------------------- turning on the spot

bool CUnit::TurnToPoint(const D3DXVECTOR3& p)
{
    if (p == position)
        return true;
    if (turnStartDirection.x == FLT_MAX && turnStartDirection.y == FLT_MAX && turnStartDirection.z == FLT_MAX)
        turnStartDirection = Normalized(D3DXVECTOR3(direction.x, direction.y, 0));
    direction = Normalized(D3DXVECTOR3(p.x - position.x, p.y - position.y, 0));
    const float h = HeadingOf(direction);
    const float angle = TurnTowardsAccelerated(h);
    bool done = false;
    if (angle == h) {
        turnStartDirection = kNoPoint;
        done = true;
    }
    SetModelMatrix(angle);
    return done;
}

bool CUnit::TurnToPathDirectionStep(const D3DXVECTOR3& p)
{
    if (p.x != target.x || p.y != target.y) {
        target = p;
        onPosition = false;
        if (!path.BuildPathToPosition(position, p)) {
            // No path means there is no direction to turn to, so the turn is reported as finished
            // instead of keeping the caller waiting.
            target = kNoPoint;
            return true;
        }
        state = UnitMoving;
    }
    D3DXVECTOR3 ahead = position;
    // Looks one unit of length along the path for the direction to face. It is a variable because
    // GetPosition may change the distance passed in; when it fails, the current direction is kept.
    float one = 1.0f;
    if (path.GetPosition(one, ahead)) {
        D3DXVECTOR3 d = path.GetDirection();
        d.z = 0;
        direction = Normalized(d);
    }
    if (turnStartDirection.x == FLT_MAX && turnStartDirection.y == FLT_MAX && turnStartDirection.z == FLT_MAX)
        turnStartDirection = Normalized(D3DXVECTOR3(direction.x, direction.y, 0));
    const float h = HeadingOf(direction);
    const float angle = TurnTowardsAccelerated(h);
    bool done = false;
    if (angle == h) {
        turnStartDirection = kNoPoint;
        done = true;
    }
    SetModelMatrix(angle);
    return done;
}

void CUnit::TurnToPointAtOnce(const D3DXVECTOR3& p)
{
    if (p == position)
        return;
    direction = Normalized(D3DXVECTOR3(p.x - position.x, p.y - position.y, 0));
    // Sets the heading directly, past the turn rate that TurnTowards would apply.
    headingAngle = HeadingOf(direction);
    SetModelMatrix(headingAngle);
}

// ---------------------------------------------------------------- placement

bool CUnit::AcceptedBySurface(D3DXVECTOR3& q)
{
    return !getPositionFromSurface || !surface || surface->IsOnSurface(q);
}

// A refused point leaves the unit untouched, since position is written only after both checks.
bool CUnit::SetPositionChecked(const D3DXVECTOR3& point)
{
    D3DXVECTOR3 q = point;
    if (manager && manager->CollidesWithOtherUnit(q, this)) {
        LogMessage(
            &g_Log, "Error in function Unit:SetPosition. Failed to set new position, position already occupied.\n");
        LogNameLine();
        return false;
    }
    if (!AcceptedBySurface(q)) {
        LogMessage(&g_Log,
            "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on surface\n");
        LogNameLine();
        return false;
    }
    position = q;
    ApplyPosition(q.z);
    return true;
}

// Skips the occupancy and surface checks. The height is read before ApplyPosition, so the start
// height equals the ground and the unit stands there at once without a gradual climb.
void CUnit::ForceSetPosition(const D3DXVECTOR3& point)
{
    position = point;
    if (getPositionFromSurface && surface && surface->IsActive())
        surface->GetHeight(position.x, position.y, position);
    ApplyPosition(position.z);
}

// Tries up to ten random points on the circle of radius r around c, not inside it, and takes the
// first that is free and accepted. After ten failures the unit stays where it was.
bool CUnit::SetRandomPosition(const D3DXVECTOR3& c, float r)
{
    for (int i = 0; i < 10; ++i) {
        const float a = float(rand()) / 32767.0f * kTwoPi;
        D3DXVECTOR3 q(c.x + std::cos(a) * r, c.y + std::sin(a) * r, c.z);
        if (manager && manager->CollidesWithOtherUnit(q, this))
            continue;
        if (!AcceptedBySurface(q))
            continue;
        position = q;
        ApplyPosition(q.z);
        return true;
    }
    return false;
}

// Works on copies until the path lookup and the collision check have both succeeded, so a failure
// changes neither the position nor the distance.
bool CUnit::SetPathPosition(float d)
{
    D3DXVECTOR3 p = position;
    float queried = d;
    if (!path.GetPosition(queried, p)) {
        LogMessage(&g_Log, "Warning unable to set new path position, failed to get position from path.\n");
        LogNameLine();
        return false;
    }
    if (manager && manager->CollidesWithOtherUnit(p, this)) {
        LogMessage(&g_Log, "Warning unable to set new path position, collisions detected.\n");
        LogNameLine();
        return false;
    }
    pathDistance = queried; // a looping path wraps the distance into its length
    position = p;
    direction = path.GetDirection();
    if (getPositionFromSurface && surface && surface->IsActive())
        surface->GetHeight(position.x, position.y, position);
    ApplyPosition(position.z);
    return true;
}

bool CUnit::IsInFOV(CUnit* other) const
{
    if (!other || other == this)
        return false;
    const D3DXVECTOR3 v = Normalized(other->position - position);
    // fov is the full opening angle, half of it to each side, and distance doesn't matter. A unit
    // at the very same position counts as seen, because the angle to a zero vector is 0.
    return AngleOf(direction, v) <= fov / 2;
}

CUnit* CUnit::GetNearestUnit()
{
    return manager ? manager->GetNearestUnit(this) : nullptr;
}

bool CUnit::SetZPosChangeSpeed(float value)
{
    // A negative speed would make the step in ApplyPosition negative and move the unit away from
    // the ground height. 0 is allowed and keeps the height as it is.
    if (value < 0)
        return false;
    heightChangeSpeed = value;
    return true;
}

void CUnit::SetGetPositionFromSurface(bool value)
{
    getPositionFromSurface = value;
    // The path has its own flag for following the surface, which must match the unit's.
    path.SetFollowSurface(value);
}

void CUnit::SetUseAcceleration(bool value)
{
    // UpdateSpeed no longer touches speed once acceleration is off, so without this the unit would
    // keep whatever ramp value it had at that moment.
    if (useAcceleration && !value)
        speed = maxSpeed;
    useAcceleration = value;
}

void CUnit::SetUseRotAcceleration(bool value)
{
    // Same reason as for speed: the plain turn rate becomes the full one when the ramps are
    // switched off.
    if (useRotAcceleration && !value)
        rotationSpeed = maxRotSpeed;
    useRotAcceleration = value;
}

void CUnit::SetScale(float value)
{
    scale = value;
    // Rewrites the model matrix with the new scale. This is a full placement, so it can also
    // advance a smooth turn by one frame's step.
    ApplyPosition(position.z);
}

void CUnit::SetVisible(bool value)
{
    if (mesh && mesh->GetType() == OBJECT_TYPE_GEOMETRY)
        mesh->SetVisible(value, true);
}

void CUnit::LogNameLine() const
{
    LogUnitNameLine(name);
}

/*
 * Picks the next shot at a cut and moves the tracking camera until the following one. NextShot
 * draws a mode, clears the last shot's state and returns either the tracking camera or a group
 * camera moved to the chosen airplane; UpdateShot then works by that same mode each frame. The two
 * share the filmed airplane, the look-at point, the focus fields and the route. Airplanes, objects
 * and cameras are borrowed and have to outlive their use here; only the ShotGroup records are
 * owned. Shots are to be added before the first cut, because group shots reorder the groups.
 */
#include "CameraDirector.h"

#include "Airplane.h"
#include "AirplaneManager.h"
#include "MainAirplane.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/MathUtils.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

// Shared by all directors: once one of them has made its first cut, the others don't get a forced
// group shot until ResetFirstShot.
bool AirplaneCameraDirector::s_FirstShot = true;

namespace {

float RandomFraction()
{
    // The divisor is the largest value rand gives in the Microsoft runtime, so the result runs
    // from 0 to 1 with both ends included.
    return float(std::rand()) / 32767.0f;
}

D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// Where an airplane is in the scene: its model object once the flight has
// placed it, else its own position.
D3DXVECTOR3 AirplanePosition(Airplane* airplane)
{
    if (Object* object = airplane->GetObject())
        return PositionOf(object);
    return airplane->GetPosition();
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// Whether a candidate lies far enough from straight below (down = (0,0,-1))
// or straight above (down = (0,0,1)) the airplane: at least minAngle from it.
bool PassesAngleFilter(const D3DXVECTOR3& candidate, const D3DXVECTOR3& from, const D3DXVECTOR3& axis, float minAngle)
{
    const D3DXVECTOR3 d = Normalized(candidate - from);
    // Rounding can lift the cosine of two aligned vectors just above 1, where acos gives no
    // number, hence the clamp. A candidate 300 ahead and 300 below gives 0.707 against the down
    // axis, an angle of 0.785 (45 degrees), and passes a minimum of 30 degrees.
    const float c = D3DXVec3Dot(&d, &axis) / D3DXVec3Length(&d);
    const float angle = c > 1.0f ? 0.0f : std::acos(c);
    return angle >= minAngle;
}

template <typename T> T RandomElement(const std::vector<T>& list)
{
    // The list must not be empty, as the remainder would divide by zero; callers test for that
    // first.
    return list[size_t(std::rand()) % list.size()];
}

} // namespace

std::vector<int32_t> ShotGroup::LeastUsedShots()
{
    // The last shot is excluded for this call only and taken out again below. Before the first
    // shot it is -1, which matches no index.
    excluded.push_back(current);
    std::vector<int32_t> least;
    int32_t smallest = INT32_MAX;
    for (int32_t i = 0; i < int32_t(useCounts.size()); ++i) {
        if (std::find(excluded.begin(), excluded.end(), i) != excluded.end())
            continue;
        // A smaller count restarts the list and an equal one joins it. With counts {2, 1, 1, 3}
        // and shot 1 shown last, the list goes from {0} to {2} and ends there.
        if (useCounts[size_t(i)] < smallest) {
            smallest = useCounts[size_t(i)];
            least.assign(1, i);
        } else if (useCounts[size_t(i)] == smallest)
            least.push_back(i);
    }
    if (least.empty() && current >= 0)
        least.assign(1, current);
    // Removes one entry only: if the index had also been excluded beforehand, that entry stays.
    if (auto it = std::find(excluded.begin(), excluded.end(), current); it != excluded.end())
        excluded.erase(it);
    return least;
}

AirplaneCameraDirector::AirplaneCameraDirector()
    : timer(1.0f, 0.0f, GetGlobalTimer())
{
}

AirplaneCameraDirector::~AirplaneCameraDirector()
{
    for (ShotGroup* group : groups)
        delete group;
}

void AirplaneCameraDirector::SetScenes(Scene* landscape, Scene* airplanes, Scene* airship)
{
    landscapeScene = landscape;
    airplanesScene = airplanes;
    airshipScene = airship;
}

void AirplaneCameraDirector::SetTrackingCamera(Camera* camera)
{
    // The duration of 20 is a starting value: each tracking or static cut overwrites it with its
    // own show time.
    trackingShot = CameraShot { camera, 20.0f, -1 };
}

void AirplaneCameraDirector::AddFollowedAirplane(MainAirplane* a)
{
    followedAirplanes.push_back(a);
    // Points to the first airplane added, whichever is added now; cuts choose another later.
    airplane = followedAirplanes.front();
}

void AirplaneCameraDirector::AddTrackingObject(Object* object)
{
    trackingObjects.push_back(object);
}

void AirplaneCameraDirector::AddTargetAirplane(Airplane* a)
{
    targetAirplanes.push_back(a);
}

void AirplaneCameraDirector::AddShot(const CameraShot& shot)
{
    // Group numbers count from 1; anything else would index before the array.
    if (shot.group < 1)
        return;
    const size_t n = size_t(shot.group);
    // New slots are null: a first shot with number 3 gives three slots, of which the first two are
    // gaps. The slot matches the number only until ShuffleGroups reorders the array.
    if (groups.size() < n)
        groups.resize(n, nullptr);
    ShotGroup*& group = groups[n - 1];
    if (!group)
        group = new ShotGroup();
    group->shots.push_back(shot);
    // Kept in step with shots, since the same index is used for both.
    group->useCounts.push_back(0);
    group->current = -1;
}

void AirplaneCameraDirector::SetTrackingCameraNearPlane(float v)
{
    // Without a tracking camera the value is dropped, not remembered, so SetTrackingCamera has to
    // come first.
    if (trackingShot.camera)
        trackingShot.camera->SetNearPlane(v);
}

void AirplaneCameraDirector::SetTrackingCameraFarPlane(float v)
{
    if (trackingShot.camera)
        trackingShot.camera->SetFarPlane(v);
}

// ---------------------------------------------------------------------------
// The cut

ShotMode AirplaneCameraDirector::ChooseMode()
{
    if (s_FirstShot) {
        s_FirstShot = false;
        return ShotModeGroup;
    }
    const float r = RandomFraction();
    // About three cuts in ten leave the group mode, and only straight after a group shot, so two
    // tracking or static shots never follow each other. The remainder plus 1 covers modes 1 to 4:
    // a rand of 6 gives 3, the high static shot.
    if (r > 0.7f && mode == ShotModeGroup)
        return ShotMode(std::rand() % 4 + 1);
    return ShotModeGroup;
}

void AirplaneCameraDirector::ResetShotState()
{
    if (airplane)
        airplane->SetNotFilmed(true);
    focusObject = nullptr;
    nextFocusObject = nullptr;
    // The first look-at object is held for the full focus time before another is sought.
    focusTimer = focusTime;
    focusBlend = 0.0f;
    focusCandidates.clear();
}

CameraShot AirplaneCameraDirector::NextShot()
{
    mode = ChooseMode();
    // Has to run while airplane still names the last shot's airplane, which is marked as not
    // filmed here; the cases below replace it. ChooseMode comes earlier because it reads the last
    // mode.
    ResetShotState();
    bool chosen = false;
    switch (mode) {
    case ShotModeNone:
    case ShotModeTrackingHigh:
        airplane = HighestAirplane();
        if (airplane) {
            airplane->SetNotFilmed(false);
            if (ChooseHighTrackingTarget()) {
                trackingShot.duration = highShowTime;
                focusObject = target;
                chosen = true;
            }
        }
        break;
    case ShotModeTrackingLow:
        airplane = LowestAirplane();
        if (airplane) {
            airplane->SetNotFilmed(false);
            if (ChooseLowTrackingTarget()) {
                trackingShot.duration = lowShowTime;
                focusObject = target;
                chosen = true;
            }
        }
        break;
    case ShotModeStaticHigh:
    case ShotModeStaticLow:
        // A static shot looks along the route and needs no target, so it fails only without an
        // airplane.
        airplane = mode == ShotModeStaticHigh ? HighestAirplane() : LowestAirplane();
        if (airplane) {
            SetUpStaticShot();
            chosen = true;
        }
        break;
    case ShotModeGroup:
        return GroupShot();
    }
    if (chosen)
        return trackingShot;
    // No target or no airplane to film: a group shot instead.
    mode = ShotModeGroup;
    // The failed attempt may already have marked its airplane as filmed; this second reset takes
    // that back.
    ResetShotState();
    return GroupShot();
}

MainAirplane* AirplaneCameraDirector::HighestAirplane() const
{
    MainAirplane* best = nullptr;
    int level = -1;
    // The comparison is strict, so of several airplanes on the same level the first added wins. An
    // empty list gives null, which NextShot answers with a group shot.
    for (MainAirplane* a : followedAirplanes)
        if (a->GetFlightLevel() > level) {
            level = a->GetFlightLevel();
            best = a;
        }
    return best;
}

MainAirplane* AirplaneCameraDirector::LowestAirplane() const
{
    MainAirplane* best = nullptr;
    int level = INT_MAX;
    for (MainAirplane* a : followedAirplanes)
        if (a->GetFlightLevel() < level) {
            level = a->GetFlightLevel();
            best = a;
        }
    return best;
}

bool AirplaneCameraDirector::ChooseHighTrackingTarget()
{
    target = nullptr;
    Object* own = airplane->GetObject();
    const D3DXVECTOR3 from = AirplanePosition(airplane);
    const D3DXVECTOR3 down(0.0f, 0.0f, -1.0f);
    std::vector<Object*> passing;
    // Half the draws look for landmarks, the other half for background airplanes. If the drawn
    // list has nothing that passes, the other isn't tried and NextShot falls back to a group shot.
    if (RandomFraction() > 0.5f) {
        for (Object* o : trackingObjects)
            if (o != own && PassesAngleFilter(PositionOf(o), from, down, highMinAngle))
                passing.push_back(o);
    } else {
        for (Airplane* a : targetAirplanes)
            if (a != airplane && a->IsVisible() && a->GetObject()
                && PassesAngleFilter(PositionOf(a->GetObject()), from, down, highMinAngle))
                passing.push_back(a->GetObject());
    }
    if (passing.empty())
        return false;
    target = RandomElement(passing);
    // Both lists feed the later focus changes, whichever one gave the target. No angle is tested
    // here, because ChooseNextFocusObject tests distance and angle from the camera when a change
    // is due. The target itself is left out, so the view doesn't return to it within the shot.
    for (Object* o : trackingObjects)
        if (o != own && o != target)
            focusCandidates.push_back(o);
    for (Airplane* a : targetAirplanes)
        if (a != airplane && a->GetObject() && a->GetObject() != target)
            focusCandidates.push_back(a->GetObject());
    return true;
}

bool AirplaneCameraDirector::ChooseLowTrackingTarget()
{
    target = nullptr;
    const D3DXVECTOR3 from = AirplanePosition(airplane);
    // Seen from the lowest airplane the others tend to be above, so here the angle is measured
    // from straight up.
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    std::vector<Object*> passing;
    for (MainAirplane* a : followedAirplanes)
        if (a != airplane && a->IsVisible() && a->GetObject()
            && PassesAngleFilter(PositionOf(a->GetObject()), from, up, lowMinAngle))
            passing.push_back(a->GetObject());
    if (passing.empty())
        return false;
    target = RandomElement(passing);
    for (MainAirplane* a : followedAirplanes)
        if (a != airplane && a->GetObject() && a->GetObject() != target)
            focusCandidates.push_back(a->GetObject());
    return true;
}

void AirplaneCameraDirector::ShuffleGroups()
{
    // Each slot from the last down to the second swaps with a random one at or before it: with
    // three groups, slot 2 swaps with one of 0 to 2, then slot 1 with 0 or 1. Gaps are shuffled
    // along with the groups.
    for (size_t i = groups.size(); i > 1; --i)
        std::swap(groups[i - 1], groups[size_t(std::rand()) % i]);
}

void AirplaneCameraDirector::AdvanceGroupIndex()
{
    ++groupIndex;
    // Past the last slot a new round starts in a new order. An empty array also ends at index 0,
    // since 0 is greater than -1.
    if (groupIndex > int32_t(groups.size()) - 1) {
        groupIndex = 0;
        ShuffleGroups();
    }
}

CameraShot AirplaneCameraDirector::GroupShot()
{
    // Only the first group shot shuffles here; later rounds are shuffled when the index wraps.
    ++groupShotCount;
    if (groupShotCount == 1)
        ShuffleGroups();

    // A group number without cameras leaves a gap in the array: the round
    // passes over it, so no shot without a camera is chosen.
    ShotGroup* group = nullptr;
    if (groupIndex >= 0 && size_t(groupIndex) < groups.size())
        group = groups[size_t(groupIndex)];
    // The count bounds the search at one step per slot. A step may wrap and reshuffle, so the
    // group is read afresh after each.
    for (size_t skipped = 0; !group && skipped < groups.size(); ++skipped) {
        AdvanceGroupIndex();
        group = groups[size_t(groupIndex)];
    }

    CameraShot result;
    if (group && !group->shots.empty()) {
        const std::vector<int32_t> least = group->LeastUsedShots();
        // The list is empty only when every shot is excluded and none has been shown yet; then any
        // shot may be drawn.
        group->current = least.empty() ? int32_t(size_t(std::rand()) % group->shots.size()) : RandomElement(least);
        if (group->current >= 0 && size_t(group->current) < group->shots.size()) {
            ++group->useCounts[size_t(group->current)];
            result = group->shots[size_t(group->current)];
        }
    }
    // Moves on even when no shot was found, so the next cut starts at another slot.
    AdvanceGroupIndex();

    // Film another airplane than the last one when there is one.
    std::vector<MainAirplane*> others;
    for (MainAirplane* a : followedAirplanes)
        if (a != airplane)
            others.push_back(a);
    // With a single followed airplane the list is empty and that airplane is filmed again.
    if (!others.empty())
        airplane = RandomElement(others);

    if (result.camera && airplane)
        MoveCameraToAirplane(result.camera, airplane);
    return result;
}

// Group cameras hang under one of an airplane's three attachment objects;
// the shot moves the camera to the same object of the chosen airplane.
void AirplaneCameraDirector::MoveCameraToAirplane(Camera* camera, MainAirplane* chosen)
{
    // A camera without a parent belongs to no airplane and stays where it is.
    Object* parent = camera->GetParent();
    if (!parent)
        return;
    for (MainAirplane* a : followedAirplanes) {
        // Both arrays have the same order, so the matching index names the kind of attachment: a
        // camera under one airplane's engine dummy goes to the chosen airplane's engine dummy. If
        // the chosen one lacks that object, the camera keeps its parent.
        Object* from[3] = { a->GetObject(), a->GetEngineDummy(), a->GetYawDummy() };
        Object* to[3] = { chosen->GetObject(), chosen->GetEngineDummy(), chosen->GetYawDummy() };
        for (int k = 0; k < 3; ++k)
            if (from[k] && from[k] == parent) {
                if (to[k])
                    to[k]->AddChild(camera);
                return;
            }
    }
}

// ---------------------------------------------------------------------------
// Static shots: the camera on the airplane's route

void AirplaneCameraDirector::SetUpStaticShot()
{
    Camera* camera = trackingShot.camera;
    if (camera)
        camera->ClearTarget();
    AirplaneManager* manager = airplane->GetManager();
    const float spacing = manager ? manager->GetLevelSpacing() : 0.0f;
    const float base = manager ? manager->GetBaseAltitude() : 0.0f;
    float directionOffset;
    if (mode == ShotModeStaticHigh) {
        // Level 2 with a spacing of 100, a base of 500 and an offset of 30 gives 730. The low shot
        // leaves the flight level out and stays near the base altitude.
        height = float(airplane->GetFlightLevel()) * spacing + base + staticHighUpOffset;
        directionOffset = staticHighDirOffset;
    } else {
        mode = ShotModeStaticLow;
        height = base + staticLowDownOffset;
        directionOffset = staticLowDirOffset;
    }
    route = airplane->GetRoute();
    // The camera starts at the airplane's own place on the route; from here on UpdateStaticShot
    // advances this distance separately.
    routeDistance = airplane->GetDistance();
    D3DXVECTOR3 position(0.0f, 0.0f, 0.0f);
    float d = routeDistance;
    route.GetPosition(d, position);
    position.z = height;
    const D3DXVECTOR3& heading = airplane->GetDirection();
    // Only the horizontal heading counts, so a climb doesn't shorten the lead. For an airplane at
    // (100, 200) heading (0, 3, 4), h is (0, 1, 0), and an offset of 50 aims at (100, 250). The
    // aim shares the camera's height, which keeps the view level.
    const D3DXVECTOR3 h = Normalized(D3DXVECTOR3(heading.x, heading.y, 0.0f));
    const D3DXVECTOR3& p = airplane->GetPosition();
    if (camera) {
        camera->SetPosition(position);
        camera->SetTargetPoint(D3DXVECTOR3(p.x + h.x * directionOffset, p.y + h.y * directionOffset, height));
    }
    trackingShot.duration = staticShowTime;
}

void AirplaneCameraDirector::UpdateStaticShot(float t)
{
    if (mode != ShotModeStaticHigh)
        mode = ShotModeStaticLow;
    const float directionOffset = mode == ShotModeStaticHigh ? staticHighDirOffset : staticLowDirOffset;
    Camera* camera = trackingShot.camera;
    if (!camera || !airplane)
        return;
    // The camera travels at two thirds of the airplane's speed, so the airplane draws away from
    // it: at speed 150, a frame of 0.02 s moves the camera by 2.
    const float step = airplane->GetSpeed() / 1.5f * t;
    routeDistance += step;
    // Read before the camera moves, as the change of route below measures the frame's movement
    // from here.
    const D3DXVECTOR3 old = PositionOf(camera);
    D3DXVECTOR3 position(0.0f, 0.0f, 0.0f);
    float d = routeDistance;
    if (!route.GetPosition(d, position)) {
        // Past the end: go on along the airplane's new route, which starts
        // where the old one ended.
        routeDistance = std::max(0.0f, routeDistance - route.GetLength());
        route = airplane->GetRoute();
        d = routeDistance;
        route.GetPosition(d, position);
        const float horizontal = std::hypot(position.x - old.x, position.y - old.y);
        // If the join moved the camera less than a full step, the rest is added so that it doesn't
        // slow down there: with a step of 2 and a movement of 0.5, another 1.5 follows.
        if (horizontal < step) {
            routeDistance += step - horizontal;
            d = routeDistance;
            route.GetPosition(d, position);
        }
    }
    position.z = height;
    camera->SetPosition(position);
    const D3DXVECTOR3& heading = airplane->GetDirection();
    const D3DXVECTOR3 h = Normalized(D3DXVECTOR3(heading.x, heading.y, 0.0f));
    const D3DXVECTOR3& p = airplane->GetPosition();
    D3DXVECTOR3 aim(p.x + h.x * directionOffset, p.y + h.y * directionOffset, height);
    const D3DXVECTOR3 span = aim - position;
    // The noise grows with the distance to the aim, so the shake looks about equally strong near
    // and far; at a distance of 200 the factor is 2.
    const float s = D3DXVec3Length(&span) / 100.0f;
    aim += Noise(staticNoiseStrength, staticNoiseFrequency, s);
    camera->SetTargetPoint(aim);
}

// ---------------------------------------------------------------------------
// Tracking shots: the camera behind the airplane, the look-at point wandering

void AirplaneCameraDirector::UpdateShot(float t)
{
    switch (mode) {
    case ShotModeTrackingHigh:
        // The focus comes first, because the camera is placed by the look-at point it sets.
        UpdateFocus(t);
        PlaceTrackingCamera(highOffset, highUpOffset);
        break;
    case ShotModeTrackingLow:
        UpdateFocus(t);
        PlaceTrackingCamera(lowOffset, lowDownOffset);
        break;
    case ShotModeStaticHigh:
    case ShotModeStaticLow:
        UpdateStaticShot(t);
        break;
    default:
        break;
    }
}

void AirplaneCameraDirector::UpdateFocus(float t)
{
    // Read again every frame, so the view follows a focus object that moves.
    if (focusObject)
        lookAt = PositionOf(focusObject);
    focusTimer -= t;
    if ((mode == ShotModeTrackingHigh || mode == ShotModeTrackingLow) && focusTimer <= 0.0f) {
        if (Object* next = ChooseNextFocusObject()) {
            nextFocusObject = next;
            focusBlend = 0.0f;
            // The hold starts after the blend: with a change of 2 s and a focus time of 5 s, the
            // next search comes 7 s later. When nothing suits, the timer stays at or below zero
            // and the search repeats each frame.
            focusTimer = changeFocusTime + focusTime;
        }
    }
    if (!focusObject || !nextFocusObject)
        return;
    // A change that takes no time is done at once.
    if (changeFocusTime > 0.0f)
        focusBlend += t / changeFocusTime;
    else
        focusBlend = 2.0f;
    // Once the blend is past 1, both pointers name the same object and the look-at point simply
    // follows it until the next change. The value 2 above makes an instant change take this branch
    // at once.
    if (focusBlend > 1.0f) {
        focusObject = nextFocusObject;
        focusBlend = 1.0f;
    }
    const D3DXVECTOR3 a = PositionOf(nextFocusObject);
    const D3DXVECTOR3 b = PositionOf(focusObject);
    // A cosine ease that starts and ends gently: a blend of 0.25 gives a weight of about 0.15, 0.5
    // gives 0.5 and 1 gives 1.
    const float w = (std::cos((1.0f - focusBlend) * -3.1415927f) + 1.0f) * 0.5f;
    lookAt = b * (1.0f - w) + a * w;
}

Object* AirplaneCameraDirector::ChooseNextFocusObject()
{
    Camera* camera = trackingShot.camera;
    if (!camera)
        return nullptr;
    const D3DXVECTOR3 p = PositionOf(camera);
    // Measured from the direction of the current look-at point, so a change of focus turns the
    // view by at most focusMaxAngle at the time of choice.
    const D3DXVECTOR3 view = Normalized(lookAt - p);
    std::vector<Object*> candidates;
    for (Object* o : focusCandidates) {
        const D3DXVECTOR3 to = PositionOf(o) - p;
        if (D3DXVec3Length(&to) > focusMaxDistance)
            continue;
        const D3DXVECTOR3 dir = Normalized(to);
        const float c = D3DXVec3Dot(&dir, &view);
        const float angle = c > 1.0f ? 0.0f : std::acos(c);
        if (angle <= focusMaxAngle)
            candidates.push_back(o);
    }
    // Null tells UpdateFocus to keep the present focus.
    return candidates.empty() ? nullptr : RandomElement(candidates);
}

D3DXVECTOR3 AirplaneCameraDirector::Noise(const D3DXVECTOR3& strength, const D3DXVECTOR3& frequency, float scale)
{
    const float tau = float(timer.GetTime());
    // One value feeds all three noise inputs, so axes with the same frequency sway together;
    // different frequencies make the movement irregular.
    auto n = [](float u) { return PerlinNoise3(u, u, u); };
    return D3DXVECTOR3(n(tau * frequency.x) * scale * strength.x, n(tau * frequency.y) * scale * strength.y,
        n(tau * frequency.z) * scale * strength.z);
}

void AirplaneCameraDirector::PlaceTrackingCamera(float offset, float verticalOffset)
{
    Camera* camera = trackingShot.camera;
    if (!camera || !airplane)
        return;
    GeomObject* root = airplanesScene ? airplanesScene->GetRoot() : nullptr;
    // Each walk of the whole scene costs every object and every playing mesh
    // animation again: none when the frame has just walked it.
    if (root && !airplanesSceneCurrent)
        root->Update();
    const D3DXVECTOR3 a = AirplanePosition(airplane);
    // Points from the look-at point to the airplane, so going on by offset puts the airplane
    // between the two. With the airplane at (0, 0, 100), the look-at point at (0, 300, 100), an
    // offset of 50 and a vertical offset of 10, the camera stands at (0, -50, 110).
    const D3DXVECTOR3 d = Normalized(a - lookAt);
    const D3DXVECTOR3 position = a + d * offset + D3DXVECTOR3(0.0f, 0.0f, verticalOffset);
    camera->SetPosition(position);
    const D3DXVECTOR3 span = position - lookAt;
    const float s = D3DXVec3Length(&span) / 100.0f;
    // The noise goes to the camera only; added to lookAt, it would leak into the next choice of
    // focus.
    camera->SetTargetPoint(lookAt + Noise(trackingNoiseStrength, trackingNoiseFrequency, s));
    // The scene was walked above: only the camera moved since, so it alone
    // is walked again (a pack of 65,536 objects took 3 ms a walk).
    if (root) {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        const Object* parent = camera->GetParent();
        // Without a parent the identity is used, so the camera's own placement is its place in the
        // world.
        camera->UpdateWorldMatrix(parent ? parent->GetWorldMatrix() : identity);
        camera->Update();
    }
}

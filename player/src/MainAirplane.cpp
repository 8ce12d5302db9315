#include "MainAirplane.h"

#include "AirplaneManager.h"
#include "FlightRandom.h"

#include <Engine/Camera.h>
#include <Engine/DebugInfo.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/MathUtils.h>
#include <Engine/Mesh.h>
#include <Engine/RenderQueue.h>
#include <Engine/Scene.h>
#include <Engine/Sound.h>
#include <Engine/SoundObject.h>
#include <Engine/TexMap.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegree = 0.017453292f;
// Every route point lies at this height; the flight level's altitude is
// applied by the transform.
constexpr float kRouteHeight = 300.0f;
// The circle around a landmark advances in steps of 36 degrees.
constexpr float kCircleStep = 0.62831855f;
// A turn sharper than 108 degrees skips the minimum half circle.
constexpr float kSharpTurn = 1.88495564f;
// Routes are resampled into this many even pieces.
constexpr int kRouteSamples = 100;
// A circle never needs more steps than this (two full turns); it also ends
// a circle whose directions are degenerate.
constexpr int kMaxCircleSteps = 20;
// Level swaps look ahead over this many samples of both routes, which must
// stay this far apart.
constexpr int kSwapSamples = 50;
constexpr float kSwapClearance = 100.0f;
// The engine's matrix changes at most this often (seconds).
constexpr float kEngineMatrixInterval = 0.04f;

float Length(const D3DXVECTOR3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// The angle between two directions: acos of the dot product of the
// normalised vectors, 0 when rounding pushes the cosine above 1.
float AngleBetweenDirections(const D3DXVECTOR3& u, const D3DXVECTOR3& v)
{
    const D3DXVECTOR3 a = Normalized(u), b = Normalized(v);
    const float c = D3DXVec3Dot(&a, &b);
    if (c > 1.0f)
        return 0.0f;
    return std::acos(std::max(c, -1.0f));
}

D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

float HorizontalDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Appends the straight run of n pieces from p to q: p, the n - 1 points
// between, q.
void AppendRun(std::vector<D3DXVECTOR3>& points, const D3DXVECTOR3& p, const D3DXVECTOR3& q, int n)
{
    points.push_back(p);
    for (int k = 1; k < n; ++k)
        points.push_back(p + (q - p) * (float(k) / float(n)));
    points.push_back(q);
}

void SetGeomVisible(GeomObject* object, bool value)
{
    object->SetVisible(value, false);
    for (Object* child : object->GetChildren())
        if (child->GetType() == OBJECT_TYPE_GEOMETRY)
            static_cast<GeomObject*>(child)->SetVisible(value, true);
}

// The alpha factor of the diffuse map of the object's first mesh.
void SetPartAlpha(GeomObject* object, float alpha)
{
    Mesh* mesh = object ? object->GetMesh(0) : nullptr;
    Material* material = mesh ? mesh->GetMaterial() : nullptr;
    if (!material)
        return;
    if (auto* diffuse = dynamic_cast<DiffuseMap*>(material->GetMap(MAP_DIFFUSE)))
        diffuse->SetAlphaFactor(uint8_t((alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f) * 255.0f));
}

// Whether none of the object's meshes can change a pixel, each drawn with
// the texture factor its own diffuse map gives. A material's answer for a
// factor is worked out once: the blades of a set share their material, and
// the factor repeats as the RPM goes up and down.
bool PartDrawsNothing(GeomObject* object, CTextureAlphaCache& textures, MaterialVerdicts& verdicts)
{
    if (!object || object->GetMeshCount() == 0)
        return false;
    for (size_t i = 0; i < object->GetMeshCount(); ++i) {
        Mesh* mesh = object->GetMesh(i);
        Material* material = mesh ? mesh->GetMaterial() : nullptr;
        if (!material)
            return false;
        const auto* diffuse = dynamic_cast<const DiffuseMap*>(material->GetMap(MAP_DIFFUSE));
        const unsigned factor = diffuse ? diffuse->GetAlphaFactor() : 255u;
        const auto key = std::make_tuple(material, mesh->IsTransparent(), factor);
        auto known = verdicts.find(key);
        if (known == verdicts.end())
            known = verdicts.emplace(key, MaterialDrawsNothing(material, mesh->IsTransparent(), factor, textures)).first;
        if (!known->second)
            return false;
    }
    return true;
}

// Puts the object's parts into the queue or takes them out, whichever they
// are not yet.
void KeepInQueue(RenderQueue& queue, GeomObject* object, bool drawn)
{
    std::vector<RenderQueueObjectPart*>& parts = queue.GetParts();
    const bool queued = std::find(parts.begin(), parts.end(), object->GetPart(0)) != parts.end();
    if (drawn && !queued)
        queue.AddParts(object);
    else if (!drawn && queued)
        queue.RemoveParts(object);
}

// Starts a looping engine sound at a random place when it is silent.
void StartLoop(SoundObject* sound, Object* dummy)
{
    if (sound->IsPlaying())
        return;
    sound->AttachToObject(dummy);
    sound->Update();
    sound->SetPlayPosition(RandomFraction() * sound->GetLength());
    sound->PlayBuffer(true);
}

void SetLoudness(SoundObject* sound, unsigned percent)
{
    sound->SetVolumeRange(0, percent);
    sound->SetVolume(sound->GetStoredVolume());
}

} // namespace

EngineSoundParams::EngineSoundParams()
    : seedX(float(rand()))
    , seedY(float(rand()))
    , seedZ(float(rand()))
{
}

namespace {

// The first target offset: y takes the first draw, x the second.
D3DXVECTOR3 DrawTargetOffset()
{
    D3DXVECTOR3 offset;
    offset.y = RandomFraction() * 600.0f - 300.0f;
    offset.x = RandomFraction() * 600.0f - 300.0f;
    offset.z = 0.0f;
    return offset;
}

} // namespace

MainAirplane::MainAirplane(const std::string& name_, Object* object_, AirplaneManager* manager_)
    : Airplane(name_, object_, manager_)
    , targetOffset(DrawTargetOffset())
{
    previousAltitude = altitude;
    targetAltitude = altitude;
    previousFlightLevel = flightLevel;
    for (PartRecord& part : parts)
        D3DXMatrixIdentity(&part.rest);
    flying = true;
    SetVisible(true);
}

MainAirplane::~MainAirplane() = default;

void MainAirplane::Update(float dt, Scene* scene)
{
    if (!currentTarget) {
        currentTarget = manager ? manager->GetWaypoint(this, waypointNumber) : nullptr;
        // Without landmarks there is nowhere to fly: the airplane waits.
        if (!currentTarget)
            return;
        GoToNextWaypoint();
    }

    UpdateSpeed(dt);

    // Advance, carrying the rest of the step onto the next route when this
    // one ends.
    const D3DXVECTOR3 old = position;
    const float oldDistance = distance;
    distance += speed * dt;
    if (!route.GetPosition(distance, position)) {
        distance = std::max(0.0f, distance - route.GetLength());
        if (!TakeNextWaypoint()) {
            // Nowhere to go on to: wait at the end of this route.
            distance = oldDistance;
            position = old;
            return;
        }
        route.GetPosition(distance, position);
        const float covered = HorizontalDistance(position, old);
        if (dt * speed > covered) {
            distance += dt * speed - covered;
            route.GetPosition(distance, position);
        }
    }

    // Heading: the chord over the last roll-offset units smooths it.
    direction = route.GetDirection();
    float back = distance - rollOffset;
    if (back > 0.0f) {
        D3DXVECTOR3 behind;
        if (route.GetPosition(back, behind))
            direction = Normalized(position - behind);
    }
    route.GetPosition(distance, position);

    UpdateAltitude(dt);
    UpdatePitch(dt);
    UpdateRoll(dt);
    UpdateRPM(dt);
    UpdateControlSurfaces(dt);
    UpdateTransform();

    if (yawDummy) {
        float yaw = 0.0f;
        DirectionToYawPitch(direction, &yaw, nullptr);
        float heading = yaw + kPi;
        if (heading < 0.0f)
            heading += 2 * kPi;
        D3DXMATRIX z, t;
        D3DXMatrixRotationZ(&z, heading);
        D3DXMatrixTranslation(&t, position.x, position.y, position.z);
        yawDummy->SetLocalMatrix(z * t);
    }

    UpdatePropellerBlur(scene);
    UpdateEngineSounds(scene);
}

void MainAirplane::DebugDraw()
{
    route.DebugDraw();
    if (keyPoints.size() < 2)
        return;
    CDebugInfo* debug = CDebugInfo::GetInstance();
    for (size_t i = 0; i + 1 < keyPoints.size(); ++i)
        debug->AddLine(keyPoints[i], keyPoints[i + 1], 1.0f, 1.0f, 1.0f, 1.0f);
}

void MainAirplane::SetFlightLevel(int level)
{
    previousFlightLevel = flightLevel;
    flightLevel = level;
    altitudeChangeCooldown = altitudeChangeInterval;
    if (manager)
        targetAltitude = float(level) * manager->GetLevelSpacing() + manager->GetBaseAltitude();
}

void MainAirplane::InitFlightLevel(int level)
{
    flightLevel = previousFlightLevel = level;
    altitudeChangeCooldown = altitudeChangeInterval;
    if (manager)
        altitude = targetAltitude = float(level) * manager->GetLevelSpacing() + manager->GetBaseAltitude();
}

void MainAirplane::GoToNextWaypoint()
{
    TakeNextWaypoint();
}

bool MainAirplane::TakeNextWaypoint()
{
    if (!currentTarget || !manager)
        return false;
    const D3DXVECTOR3 a = PositionOf(currentTarget);
    Object* next = manager->GetWaypoint(this, waypointNumber);
    // No landmark to go to: keep the current one and try again next time.
    if (!next)
        return false;
    currentTarget = next;
    D3DXVECTOR3 b = PositionOf(next);
    const D3DXVECTOR3 m = a + (b - a) * 0.5f;
    BuildRoute(position, a, m, b);
    targetOffset = b;
    return true;
}

void MainAirplane::BuildRoute(const D3DXVECTOR3& P, const D3DXVECTOR3& A, const D3DXVECTOR3& M, D3DXVECTOR3& B)
{
    D3DXVECTOR3 offset(0.0f, 0.0f, 0.0f);
    offset.y = RandomFraction() * 2 * offsetRadius - offsetRadius;
    offset.x = RandomFraction() * 2 * offsetRadius - offsetRadius;
    const D3DXVECTOR3 target(B.x + offset.x, B.y + offset.y, kRouteHeight);
    B = offset;

    const D3DXVECTOR3 previous(A.x + targetOffset.x, A.y + targetOffset.y, kRouteHeight);
    const D3DXVECTOR3 start(P.x, P.y, kRouteHeight);
    const D3DXVECTOR3 middle(M.x, M.y, kRouteHeight);
    keyPoints = { start, previous, middle, target };

    std::vector<D3DXVECTOR3> points;

    // Approach: straight at the previous target, stopping a turn radius short.
    const D3DXVECTOR3 d1 = Normalized(D3DXVECTOR3(P.x - previous.x, P.y - previous.y, 0.0f));
    const D3DXVECTOR3 e = previous + turnRadius * d1;
    const D3DXVECTOR3 f = start + (e - start) * (2.0f / 3.0f);
    AppendRun(points, start, f, 5);
    points.push_back(e);

    // Circle the previous target clockwise until the radius points toward the
    // midpoint; at least half a circle unless the turn is sharp anyway.
    const D3DXVECTOR3 d2 = Normalized(D3DXVECTOR3(M.x - previous.x, M.y - previous.y, 0.0f));
    const float limit = AngleBetweenDirections(d1, d2) > kSharpTurn ? 0.0f : kPi;
    D3DXMATRIX rotation;
    D3DXMatrixRotationZ(&rotation, -kCircleStep);
    D3DXVECTOR3 r;
    D3DXVec3TransformCoord(&r, &d1, &rotation);
    const float circleRadius = turnRadius / 1.5f;
    points.push_back(previous + r * circleRadius);
    float swept = 0.0f;
    for (int steps = 0; steps < kMaxCircleSteps; ++steps) {
        if (std::fabs(swept) >= limit && AngleBetweenDirections(d2, r) < 2 * kCircleStep)
            break;
        swept -= kCircleStep;
        D3DXVec3TransformCoord(&r, &r, &rotation);
        points.push_back(previous + r * circleRadius);
    }

    // Exit: a straight run into the midpoint, heading for the new target.
    const D3DXVECTOR3 x = previous + turnRadius * d2;
    const float l = HorizontalDistance(x, middle);
    const D3DXVECTOR3 w = Normalized(D3DXVECTOR3(target.x - middle.x, target.y - middle.y, 0.0f));
    const D3DXVECTOR3 y = middle - w * (l / 1.5f);
    AppendRun(points, D3DXVECTOR3(y.x, y.y, kRouteHeight), middle, 7);

    route.BuildCustomPath(points);

    // Resample evenly. A route of length 0 gives its one point.
    points.clear();
    const float length = route.GetLength();
    if (length >= 0.0f) {
        const float step = length / kRouteSamples;
        for (int k = 0;; ++k) {
            float s = float(k) * step;
            if (k > 0 && (!(step > 0.0f) || s > length))
                break;
            D3DXVECTOR3 p(0.0f, 0.0f, 0.0f);
            route.GetPosition(s, p);
            points.push_back(p);
        }
    }
    route.BuildCustomPath(points);
}

void MainAirplane::UpdateSpeed(float dt)
{
    targetSpeed = cruisingSpeed;
    MainAirplane* first = manager ? manager->GetFirstMainAirplane() : nullptr;
    if (first != this) {
        const float gap = first ? Length(position - first->position) : 0.0f;
        if (gap > maxDistanceToAirplane) {
            const float mine = std::max(0.0f, route.GetLength() - distance);
            const float theirs = std::max(0.0f, first->route.GetLength() - first->distance);
            // Ahead of the leader on the same leg: wait for it; else catch up.
            if (theirs > mine && first->currentTarget == currentTarget)
                targetSpeed = minSpeed;
            else
                targetSpeed = maxSpeed;
        }
    }
    if (targetSpeed > speed)
        speed = std::min(speed + dt * acceleration, targetSpeed);
    else if (targetSpeed < speed)
        speed = std::max(speed - dt * acceleration, targetSpeed);
}

bool MainAirplane::CanSwapLevelWith(MainAirplane* other)
{
    if (!other || other == this || !manager)
        return false;
    if (altitude != targetAltitude || other->altitude != other->targetAltitude)
        return false;
    if (std::abs(other->flightLevel - flightLevel) != 1)
        return false;
    if (altitudeChangeCooldown != 0.0f || notFilmed != other->notFilmed)
        return false;
    // Both routes must stay apart over the stretch the climb takes.
    const float climbTime = altitudeSpeed > 0.0f ? manager->GetLevelSpacing() / altitudeSpeed : FLT_MAX;
    const float ahead = climbTime * 0.6f * maxSpeed;
    if (!(route.GetLength() > ahead + distance) || !(other->route.GetLength() > ahead + other->distance))
        return false;
    const float step = ahead / kSwapSamples;
    for (int k = 0; k <= kSwapSamples; ++k) {
        float mine = distance + float(k) * step;
        float theirs = other->distance + float(k) * step;
        D3DXVECTOR3 p(0.0f, 0.0f, 0.0f), q(0.0f, 0.0f, 0.0f);
        route.GetPosition(mine, p);
        other->route.GetPosition(theirs, q);
        if (HorizontalDistance(p, q) < kSwapClearance)
            return false;
    }
    return true;
}

void MainAirplane::UpdateAltitude(float dt)
{
    altitudeChangeCooldown -= dt;
    if (!(altitudeChangeCooldown > 0.0f))
        altitudeChangeCooldown = 0.0f;

    if (altitude == targetAltitude && manager) {
        for (MainAirplane* other : manager->GetMainAirplanes()) {
            if (!CanSwapLevelWith(other))
                continue;
            const int mine = flightLevel;
            SetFlightLevel(other->flightLevel);
            other->SetFlightLevel(mine);
        }
    }

    if (altitude == targetAltitude || !manager)
        return;
    // The climb or descent starts and ends at a quarter of the full vertical
    // speed, ramping over a fifth of the level spacing.
    const float spacing = manager->GetLevelSpacing();
    const float vMax = altitudeSpeed;
    const float vMin = 0.25f * vMax;
    const float ramp = spacing / 5.0f;
    float a1 = ramp, a2 = ramp;
    if (!(spacing > 2 * ramp)) {
        a1 = ramp * spacing / (2 * ramp);
        a2 = spacing - a1;
    }
    const float lower = float(std::min(flightLevel, previousFlightLevel));
    const float u = std::clamp(altitude - manager->GetBaseAltitude() - lower * spacing, 0.0f, spacing);
    previousVerticalSpeed = verticalSpeed;
    float v = vMax;
    if (a1 > u)
        v = (1.0f - u / ramp) * vMin + (u / ramp) * vMax;
    if (a2 > spacing - u)
        v = (1.0f - (spacing - u) / ramp) * vMin + ((spacing - u) / ramp) * vMax;
    verticalSpeed = v;
    previousAltitude = altitude;
    if (targetAltitude > altitude)
        altitude = std::min(altitude + v * dt, targetAltitude);
    else if (targetAltitude < altitude)
        altitude = std::max(altitude - v * dt, targetAltitude);
}

void MainAirplane::UpdatePitch(float dt)
{
    float target = 0.0f;
    if (altitude != targetAltitude && altitudeSpeed != 0.0f) {
        target = maxPitch * (verticalSpeed / altitudeSpeed);
        if (flightLevel < previousFlightLevel)
            target = -target;
    }
    if (pitch > target) {
        pitch -= dt * pitchSpeed;
        if (pitch < target)
            pitch = target;
    } else if (pitch < target) {
        pitch += dt * pitchSpeed;
        if (pitch > target)
            pitch = target;
    }
}

void MainAirplane::UpdateRPM(float dt)
{
    targetRPM = workingRPM;
    if (targetSpeed > cruisingSpeed)
        targetRPM = maxRPM;
    if (cruisingSpeed > targetSpeed)
        targetRPM = minRPM;
    if (targetAltitude > altitude)
        targetRPM = maxRPM;
    if (altitude > targetAltitude)
        targetRPM = minRPM;

    if (std::fabs(rpmRate) * dt >= std::fabs(std::fabs(rpm) - std::fabs(targetRPM)) && std::fabs(rpmRate) < 1.0f)
        return;
    if (targetRPM > rpm || rpm < minRPM) {
        rpmRate = std::min(rpmRate + dt * rpmAcceleration, maxRPMIncreaseSpeed);
        rpm += std::fabs(rpmRate) * 0.25f * dt;
    }
    if (rpm > targetRPM || rpm > maxRPM) {
        rpmRate = std::max(rpmRate - dt * rpmDeceleration, -maxRPMDecreaseSpeed);
        rpm -= std::fabs(rpmRate) * 0.25f * dt;
    }
    rpm = std::max(minRPM * 0.25f, rpm + rpmRate * 0.75f * dt);
}

void MainAirplane::UpdateControlSurfaces(float dt)
{
    for (const PartRecord& part : parts)
        if (!part.object)
            return;
    if (!engine.object)
        return;
    PartRecord& leftAileron1 = parts[0];
    PartRecord& leftAileron2 = parts[1];
    PartRecord& rightAileron1 = parts[2];
    PartRecord& rightAileron2 = parts[3];
    PartRecord& elevator = parts[4];
    PartRecord& rudder = parts[5];
    D3DXMATRIX rotation;

    D3DXMatrixRotationY(&rotation, RollNoise(tailNoise.timeOffset) * tailNoise.factor + roll * 0.5f);
    rudder.object->SetLocalMatrix(rotation * rudder.rest);

    // The elevator comes up by half the bank in a turn, and deflects while a
    // climb or descent speeds up or slows down.
    float target = std::fabs(roll * 0.5f);
    if (verticalSpeed != altitudeSpeed && altitude != targetAltitude) {
        const float a = altitude - previousAltitude;
        const float b = verticalSpeed - previousVerticalSpeed;
        if (a > 0.0f)
            target = b > 0.0f ? elevatorMaxUp : -elevatorMaxDown;
        else if (a < 0.0f)
            target = b > 0.0f ? -elevatorMaxDown : elevatorMaxUp;
    }
    if (target > elevatorAngle)
        elevatorAngle = std::min(elevatorAngle + dt * elevatorRotationSpeed, target);
    else if (target < elevatorAngle)
        elevatorAngle = std::max(elevatorAngle - dt * elevatorRotationSpeed, target);
    D3DXMatrixRotationZ(&rotation, RollNoise(flapsNoise.timeOffset) * flapsNoise.factor + elevatorAngle);
    elevator.object->SetLocalMatrix(rotation * elevator.rest);

    // The engine spins every frame; its matrix follows at most 25 times a second.
    engineAngle += rpm / 60.0f * dt;
    engineUpdateTimer -= dt;
    if (!(engineUpdateTimer > 0.0f)) {
        engineAngle = std::fmod(engineAngle, 2 * kPi);
        D3DXMATRIX translation;
        D3DXMatrixRotationX(&rotation, engineAngle);
        D3DXMatrixTranslation(&translation, engine.pivot.x, engine.pivot.y, engine.pivot.z);
        engine.object->SetLocalMatrix(rotation * translation);
        engineUpdateTimer += kEngineMatrixInterval;
    }

    // Ailerons deflect while the bank builds up and return when it is steady.
    const float steady = rollChangeSpeed * 0.5f * dt;
    if (std::fabs(rollChange) <= steady) {
        if (aileronAngle > 0.0f)
            aileronAngle = std::max(aileronAngle - dt * aileronRotationSpeed, 0.0f);
        else if (aileronAngle < 0.0f)
            aileronAngle = std::min(aileronAngle + dt * aileronRotationSpeed, 0.0f);
    } else if (rollChange > 0.0f) {
        aileronAngle = std::min(aileronAngle + dt * aileronRotationSpeed, aileronMaxRotation);
    } else if (rollChange < 0.0f) {
        aileronAngle = std::max(aileronAngle - dt * aileronRotationSpeed, -aileronMaxRotation);
    }
    if (maxRoll != 0.0f) {
        const float n = RollNoise(aileronNoise.timeOffset) * aileronNoise.factor;
        D3DXMatrixRotationZ(&rotation, -aileronAngle - n);
        leftAileron1.object->SetLocalMatrix(rotation * leftAileron1.rest);
        leftAileron2.object->SetLocalMatrix(rotation * leftAileron2.rest);
        D3DXMatrixRotationZ(&rotation, n + aileronAngle);
        rightAileron1.object->SetLocalMatrix(rotation * rightAileron1.rest);
        rightAileron2.object->SetLocalMatrix(rotation * rightAileron2.rest);
    }
}

void MainAirplane::UpdatePropellerBlur(Scene* scene)
{
    // The blade sets cross-fade from slow to fast with the RPM.
    const float t = std::min(std::max(0.0f, rpm - minRPM) / (maxRPM - minRPM), 1.0f);
    float w1, w2, w3;
    if (t <= 0.5f) {
        w1 = 1.0f - 2.0f * t;
        w2 = 2.0f * t;
        w3 = 0.0f;
    } else {
        w3 = (t - 0.5f) * 2.0f;
        w2 = 1.0f - w3;
        w1 = 0.0f;
    }

    // Seen edge-on the blades fade out and the side billboard stands in.
    float bladeAlpha = 1.0f;
    float billboardAlpha = 0.0f;
    if (sideBillboard) {
        bool shown = false;
        Camera* camera = scene ? scene->GetCamera() : nullptr;
        if (camera) {
            const D3DXVECTOR3 v = Normalized(PositionOf(camera) - PositionOf(sideBillboard));
            const float lengths = Length(direction) * Length(v);
            float g = 0.0f;
            if (lengths > 0.0f) {
                const float c = D3DXVec3Dot(&direction, &v) / lengths;
                g = c > 1.0f ? 0.0f : std::acos(std::max(c, -1.0f));
            }
            const float angle = std::fabs(g - kPi / 2);
            if (screwDisappearAngle >= angle)
                bladeAlpha = 0.0f;
            if (screwDisappearAngle < angle && angle < screwStartDisappearAngle)
                bladeAlpha = (angle - screwDisappearAngle) / (screwStartDisappearAngle - screwDisappearAngle);
            if (angle < bbStartAppearAngle) {
                shown = true;
                billboardAlpha = angle <= bbAppearAngle
                    ? 1.0f
                    : 1.0f - (angle - bbAppearAngle) / (bbStartAppearAngle - bbAppearAngle);
            }
        }
        // Shown or hidden with everything below it only when that changes:
        // a pack may hang tens of thousands of objects under it (65,000
        // took 1.9 ms a frame to hide, 3.7 ms to hide and show again).
        if (sideBillboard->IsVisible() != shown)
            SetGeomVisible(sideBillboard, shown);
    }
    const float setAlpha[3] = { std::min(w1, bladeAlpha), std::min(w2, bladeAlpha), std::min(w3, bladeAlpha) };
    for (int set = 0; set < 3; ++set)
        for (GeomObject* object : propellerSets[set])
            SetPropellerAlpha(object, setAlpha[set]);
    SetPropellerAlpha(sideBillboard, billboardAlpha);
}

void MainAirplane::SetPropellerAlpha(GeomObject* object, float alpha)
{
    SetPartAlpha(object, alpha);
    if (!drawingScene || !object || object->GetMeshCount() == 0)
        return;
    const bool drawn = !PartDrawsNothing(object, propellerTextures, propellerVerdicts);
    const auto known = propellerQueued.find(object);
    if (known != propellerQueued.end() && known->second == drawn)
        return;
    KeepInQueue(drawingScene->GetRenderQueue(), object, drawn);
    propellerQueued[object] = drawn;
}

float MainAirplane::EngineSoundBaseFrequency(const EngineSoundParams& params, float rpm)
{
    float f = params.minFreq;
    if (rpm >= params.maxRPM)
        f = params.maxFreq;
    if (params.minRPM < rpm && rpm < params.maxRPM)
        f = params.minFreq
            + (params.maxFreq - params.minFreq) * (rpm - params.minRPM) / (params.maxRPM - params.minRPM);
    return f;
}

void MainAirplane::UpdateEngineSounds(Scene* scene)
{
    SoundObject* outside = outsideEngineSound.sound;
    SoundObject* cockpit = cockpitEngineSound.sound;
    Camera* camera = scene ? scene->GetCamera() : nullptr;

    // Mixing by the camera's distance: the outside loop is full beyond its
    // radius and fades out toward the engine; the cockpit loop is full inside
    // its radius and fades out beyond it.
    if (camera && engineDummy && outside && cockpit) {
        const float d = Length(PositionOf(engineDummy) - PositionOf(camera));

        unsigned outsidePercent = 0;
        const float ro = outsideEngineSound.radius, wo = outsideEngineSound.dampingDist;
        if (d > ro - wo) {
            StartLoop(outside, engineDummy);
            outsidePercent = 100;
            if (ro > d)
                outsidePercent = unsigned(std::max(0.0f, std::trunc((1.0f - (ro - d) / wo) * 100.0f)));
        }

        unsigned cockpitPercent = 0;
        const float rc = cockpitEngineSound.radius, wc = cockpitEngineSound.dampingDist;
        if (d < rc + wc) {
            StartLoop(cockpit, engineDummy);
            cockpitPercent = 100;
            if (d > rc)
                cockpitPercent = unsigned(std::max(0.0f, std::trunc((1.0f - (d - rc) / wc) * 100.0f)));
        }

        SetLoudness(outside, outsidePercent);
        SetLoudness(cockpit, cockpitPercent);
    }

    // Pitch from the RPM, with a slow noise on top, within what the device
    // can play.
    const DSCAPS& caps = GetSoundDeviceCaps();
    float lowest = float(DSBFREQUENCY_MIN), highest = float(DSBFREQUENCY_MAX);
    if (caps.dwMaxSecondarySampleRate > 0 && caps.dwMaxSecondarySampleRate >= caps.dwMinSecondarySampleRate) {
        lowest = float(caps.dwMinSecondarySampleRate);
        highest = float(caps.dwMaxSecondarySampleRate);
    }
    const double time = localTimer.GetTime();
    for (const EngineSoundParams* params : { &outsideEngineSound, &cockpitEngineSound }) {
        if (!params->sound)
            continue;
        const float n
            = PerlinNoise3(params->seedX, params->seedY, float(params->freqNoiseFrequency * time + params->seedZ));
        const float f = std::trunc(n * params->freqNoiseStrength + EngineSoundBaseFrequency(*params, rpm));
        const float clamped = std::clamp(std::isnan(f) ? lowest : f, lowest, highest);
        if (IDirectSoundBuffer* buffer = params->sound->GetBuffer())
            buffer->SetFrequency(DWORD(clamped));
    }
}

void MainAirplane::SetParts(Scene* scene, const std::string& leftAileron1, const std::string& leftAileron2,
    const std::string& rightAileron1, const std::string& rightAileron2, const std::string& elevator,
    const std::string& rudder, const std::string& engineName)
{
    const std::string* names[6] = { &leftAileron1, &leftAileron2, &rightAileron1, &rightAileron2, &elevator, &rudder };
    for (int i = 0; i < 6; ++i) {
        Object* found = scene ? scene->FindObject(*names[i], OBJECT_TYPE_PLAIN) : nullptr;
        parts[i].object = found;
        if (found)
            parts[i].rest = found->GetLocalMatrix();
        else
            LogMessage(&g_Log, "Error while adding airplane parts, no object with name %s.\n", names[i]->c_str());
    }
    Object* found = scene ? scene->FindObject(engineName, OBJECT_TYPE_PLAIN) : nullptr;
    engine.object = found;
    if (found) {
        const D3DXMATRIX& local = found->GetLocalMatrix();
        engine.pivot = D3DXVECTOR3(local._41, local._42, local._43);
    } else {
        LogMessage(&g_Log, "Error while adding airplane parts, no object with name %s.\n", engineName.c_str());
    }
}

void MainAirplane::SetPropellerSet(int set, const std::vector<GeomObject*>& objects)
{
    if (set >= 1 && set <= 3)
        propellerSets[set - 1] = objects;
    propellerQueued.clear();
}

void MainAirplane::SetPilotObjects(GeomObject* p, GeomObject* j1, GeomObject* j2)
{
    pilot = p;
    joystick1 = j1;
    joystick2 = j2;
}

void MainAirplane::SetPilotVisible(bool value)
{
    if (!pilot || !joystick1 || !joystick2)
        return;
    pilot->SetVisible(value, true);
    joystick1->SetVisible(value, true);
    joystick2->SetVisible(value, true);
}

void MainAirplane::SetScrewStartDisappearAngle(float degrees)
{
    screwStartDisappearAngle = degrees * kDegree;
}

void MainAirplane::SetScrewDisappearAngle(float degrees)
{
    screwDisappearAngle = degrees * kDegree;
}

void MainAirplane::SetBBStartAppearAngle(float degrees)
{
    bbStartAppearAngle = degrees * kDegree;
}

void MainAirplane::SetBBAppearAngle(float degrees)
{
    bbAppearAngle = degrees * kDegree;
}

void MainAirplane::SetPartsAlpha(const std::vector<GeomObject*>& objects, float alpha)
{
    for (GeomObject* object : objects)
        SetPartAlpha(object, alpha);
}

void MainAirplane::SetChangeAltitudeInterval(float seconds)
{
    altitudeChangeInterval = seconds;
    altitudeChangeCooldown = seconds;
}

void MainAirplane::SetMaxPitch(float degrees)
{
    maxPitch = degrees * kPi / 180.0f;
}

void MainAirplane::SetPitchSpeed(float degreesPerSecond)
{
    pitchSpeed = degreesPerSecond * kPi / 180.0f;
}

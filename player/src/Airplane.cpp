/*
 * Moves an airplane along its route and writes the resulting transform into its scene object. Each
 * Update advances the distance flown, reads position and heading from the route, works out the
 * bank in UpdateRoll and ends in UpdateTransform, so every step relies on what the step before it
 * has just stored. StartFlight lays a new route across the manager's area at the current altitude,
 * then has the followers copy that route at an offset.
 */
#include "Airplane.h"

#include "AirplaneManager.h"
#include "FlightRandom.h"

#include <Engine/GeomObject.h>
#include <Engine/MathUtils.h>
#include <Engine/Object.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr float kPi = 3.14159265358979f;
// Roll targets below two degrees count as level flight.
constexpr float kRollDeadBand = 0.034906585f;
// A longer window smooths the bank more but makes it answer a turn later.
constexpr size_t kRollTargetCount = 10;
// Escorts fly beside, behind and above their leader's route.
constexpr float kEscortSide = 100.0f;
constexpr float kEscortBehind = 20.0f;
constexpr float kEscortAbove = 20.0f;
// Offset routes sample the route they follow this many times.
constexpr int kFollowSamples = 50;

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

} // namespace

Airplane::Airplane(const std::string& name_, Object* object_, AirplaneManager* manager_)
    : localTimer(1.0f, 0.0f, GetGlobalTimer())
    , object(object_)
    , manager(manager_)
    , name(name_)
{
    route.SetFollowSurface(false);
    SetVisible(false);
    localTimer.SetTime(0.0f);
}

Airplane::~Airplane() = default;

void Airplane::Update(float dt, Scene*)
{
    distance += dt * speed;
    // An airplane waiting for its next flight is hidden once, when its
    // route ends: hiding walks all its parts, which a pack may make tens of
    // thousands.
    if (!route.GetPosition(distance, position)) {
        flying = false;
        if (visible)
            SetVisible(false);
    }
    // GetDirection takes no distance, so it is read straight after GetPosition, before UpdateRoll
    // queries the route at a point further on.
    direction = route.GetDirection();
    UpdateRoll(dt);
    altitude = position.z;
    UpdateTransform();
}

void Airplane::DebugDraw()
{
    route.DebugDraw();
}

// The flag is recorded even without a scene object. Only geometry among the children and
// grandchildren is switched.
void Airplane::SetVisible(bool value)
{
    visible = value;
    if (!object)
        return;
    for (Object* child : object->GetChildren()) {
        if (child->GetType() != OBJECT_TYPE_GEOMETRY)
            continue;
        auto* geom = static_cast<GeomObject*>(child);
        geom->SetVisible(value, false);
        for (Object* grandChild : geom->GetChildren())
            if (grandChild->GetType() == OBJECT_TYPE_GEOMETRY)
                static_cast<GeomObject*>(grandChild)->SetVisible(value, true);
    }
}

// An airplane that already has a leader is refused, which also keeps a follower from being listed
// twice. The pointers are not owned.
void Airplane::AddFollower(Airplane* follower)
{
    if (!follower || follower == this || follower->leader)
        return;
    followers.push_back(follower);
    follower->leader = this;
}

void Airplane::UpdateRoll(float dt)
{
    // How sharply the route turns ahead: the angle between the heading and
    // the point roll-offset units further on, folded into 0..pi/2.
    float a = 0.0f;
    // With a tiny look-ahead, or when the point ahead is off the route, the angle stays 0 and the
    // airplane eases back to level.
    if (std::fabs(rollOffset) >= 0.1f) {
        float ahead = distance + rollOffset;
        D3DXVECTOR3 q;
        if (route.GetPosition(ahead, q)) {
            const D3DXVECTOR3 v = Normalized(q - position);
            const float lengths = Length(v) * Length(direction);
            if (lengths > 0.0f) {
                const float c = D3DXVec3Dot(&v, &direction) / lengths;
                // Rounding can push the cosine just outside -1..1, where acos gives NaN, so both
                // ends are clamped. An angle of 120 degrees is then folded to 60.
                a = c > 1.0f ? 0.0f : std::acos(std::max(c, -1.0f));
                if (a > kPi / 2)
                    a = kPi - a;
            }
        }
    }
    turnAngle = a;

    // Which way: the previous heading on the left-hand side of the current
    // one means a turn to the right.
    const D3DXVECTOR3 right = Normalized(D3DXVECTOR3(direction.y, -direction.x, 0.0f));
    const float c2 = D3DXVec3Dot(&previousDirection, &right) / (Length(previousDirection) * Length(right));
    // An angle of 0.01 rad with the default factor 40 asks for 0.4 rad; 0.02 rad would ask for 0.8
    // and is cut to the default limit of about 0.698.
    const float target = a * rollFactor;
    float r;
    if (c2 <= 1.0f && std::acos(std::max(c2, -1.0f)) >= kPi / 2) {
        r = std::min(maxRoll, target);
    } else {
        r = -target;
        if (std::fabs(r) > maxRoll)
            r = -maxRoll;
    }
    if (std::fabs(r) < kRollDeadBand)
        r = 0.0f;

    recentRollTargets.push_back(r);
    if (recentRollTargets.size() > kRollTargetCount)
        recentRollTargets.pop_front();
    const float mean
        = std::accumulate(recentRollTargets.begin(), recentRollTargets.end(), 0.0f) / float(recentRollTargets.size());

    // The roll moves towards the mean by at most this much per frame: at the default speed and a
    // dt of 0.02 s, about 0.017 rad, or one degree.
    const float step = rollChangeSpeed * dt;
    float newRoll = mean;
    if (std::fabs(mean - roll) > step)
        newRoll = mean - roll > 0.0f ? roll + step : roll - step;
    rollChange = newRoll - roll;
    roll = newRoll;
    previousDirection = direction;
}

float Airplane::RollNoise(float timeOffset)
{
    // The product is formed in double, so a long running time loses precision only in the final
    // conversion to float.
    const double u = double(rollNoiseFrequency) * (localTimer.GetTime() + double(timeOffset));
    const float f = float(u);
    return PerlinNoise3(f, f, f) * rollNoiseStrength;
}

void Airplane::UpdateTransform()
{
    direction = Normalized(direction);
    float yaw = 0.0f;
    // Only the yaw is taken from the heading, so a climbing route does not tilt the model; that is
    // left to pitch.
    DirectionToYawPitch(direction, &yaw, nullptr);
    float heading = yaw + kPi;
    if (heading < 0.0f)
        heading += 2 * kPi;
    D3DXMATRIX z, x, y, t, m;
    D3DXMatrixRotationZ(&z, heading);
    position.z = altitude;
    D3DXMatrixTranslation(&t, position.x, position.y, position.z);
    D3DXMatrixRotationX(&x, RollNoise(0.0f) - roll);
    D3DXMatrixRotationY(&y, pitch);
    // D3DX matrices apply from left to right: pitch and roll turn the model about its own origin,
    // then comes the heading, and the move to the world position must be last.
    m = y * x * z * t;
    if (object)
        object->SetLocalMatrix(m);
}

// Flies in towards the centre, turns at a third of the radius and leaves on another bearing. With
// radius 900, a = 0 and a fraction of 0, the points relative to the centre are (900, 0), (300, 0),
// (0, 300) and (0, 900).
void Airplane::BuildEntryRoute()
{
    const D3DXVECTOR3 centre = manager ? manager->GetAreaPosition() : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    const float radius = manager ? manager->GetAreaRadius() : 0.0f;
    const float h = altitude;
    const float a = RandomFloat(0.0f, 2 * kPi);
    const float b = RandomFraction() * kPi / 6 + kPi / 2 + a;
    const std::vector<D3DXVECTOR3> points = {
        { centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), h },
        { centre.x + radius / 3 * std::cos(a), centre.y + radius / 3 * std::sin(a), h },
        { centre.x + radius / 3 * std::cos(b), centre.y + radius / 3 * std::sin(b), h },
        { centre.x + radius * std::cos(b), centre.y + radius * std::sin(b), h },
    };
    route.BuildCustomPath(points);
}

void Airplane::StartFlight()
{
    SetVisible(true);
    // The altitude must be set before this call, and the route must exist before the followers
    // sample it below.
    BuildEntryRoute();
    distance = 0.0f;
    flying = true;
    speed = minSpeed + RandomFraction() * (maxSpeed - minSpeed);

    // Shuffling varies which follower gets which side; even indices fly on the right, odd ones on
    // the left.
    ShuffleWithRand(followers);
    for (size_t i = 0; i < followers.size(); ++i) {
        const float side = i % 2 == 0 ? kEscortSide : -kEscortSide;
        followers[i]->FollowRouteOf(this, D3DXVECTOR3(side, -kEscortBehind, kEscortAbove));
        followers[i]->speed = speed;
    }
}

void Airplane::FollowRouteOf(Airplane* other, const D3DXVECTOR3& offset)
{
    if (!other)
        return;
    SetVisible(true);
    route.Clear();
    CPath& leading = other->route;
    const float length = leading.GetLength();
    const float step = length / kFollowSamples;
    std::vector<D3DXVECTOR3> points;
    // A route of length 0 gives its one point; a step of 0 would never end.
    for (int k = 0;; ++k) {
        float d = float(k) * step;
        if (k > 0 && (!(step > 0.0f) || d > length + step))
            break;
        D3DXVECTOR3 p(0.0f, 0.0f, 0.0f);
        const bool ok = leading.GetPosition(d, p);
        const D3DXVECTOR3& u = leading.GetDirection();
        points.push_back(
            p + offset.x * D3DXVECTOR3(u.y, -u.x, 0.0f) + offset.y * u + D3DXVECTOR3(0.0f, 0.0f, offset.z));
        // A failed sample still contributes its point before the loop ends, so the copied route
        // has at least one point.
        if (!ok)
            break;
    }
    route.BuildCustomPath(points);
    distance = 0.0f;
    flying = true;
}

void Airplane::SetMaxRoll(float degrees)
{
    // UpdateRoll compares magnitudes with this limit, so the sign is dropped; 40 degrees becomes
    // about 0.698 rad.
    maxRoll = std::fabs(degrees / 180.0f * kPi);
}

void Airplane::SetRollChangeSpeed(float degreesPerSecond)
{
    rollChangeSpeed = std::fabs(degreesPerSecond / 180.0f * kPi);
}

float Airplane::GetRemainingDistance()
{
    // Update keeps adding to distance after the route has ended, hence the clamp to 0.
    return std::max(0.0f, route.GetLength() - distance);
}

/*
 * Picks the point where the next cloud is laid out: an anchor taken from the airplane's route plus
 * a random offset across the heading. BeginWarmUp records the route and its start values, and
 * GetNewCloudPosition then places the anchor by the warm-up clock, which callers advance. Outside
 * warm-up the anchor comes from the airplane's current distance along its route.
 */
#include "CloudPositionGenerator.h"

#include "Airplane.h"
#include "CloudParticleSystem.h"

#include <Engine/MathUtils.h>
#include <Engine/Path.h>

#include <algorithm>

void CCloudAirplanePosGenerator::BeginWarmUp(bool enable, float duration)
{
    warmUp = enable;
    warmUpDuration = duration;
    warmUpTime = 0.0f;
    if (!enable)
        return;
    // Without an airplane nothing can be recorded; every cloud point is then
    // the origin anyway.
    if (!airplane) {
        path = nullptr;
        return;
    }
    path = &airplane->GetRoute();
    // GetPosition may change the distance it is given, so it needs a variable.
    float zero = 0.0f;
    path->GetPosition(zero, pathStart);
    startDirection = path->GetDirection();
    speed = airplane->GetSpeed();
    // Half the warm-up flight lies before the route's start: at speed 50 for 60 seconds, 1500
    // units back.
    startPoint = pathStart - startDirection * (speed * duration * 0.5f);
}

void CCloudAirplanePosGenerator::EndWarmUp()
{
    warmUp = false;
    warmUpDuration = 0.0f;
    warmUpTime = 0.0f;
}

D3DXVECTOR3 CCloudAirplanePosGenerator::GetNewCloudPosition()
{
    if (!airplane)
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);

    const float height = airplane->GetPosition().z;
    D3DXVECTOR3 anchor(0.0f, 0.0f, height);
    D3DXVECTOR3 direction(1.0f, 0.0f, 0.0f);
    const float distanceAhead = options ? options->NewCloudCameraDistance : 0.0f;

    CPath* route = path ? path : &airplane->GetRoute();
    if (warmUp) {
        // The first half runs straight from startPoint to pathStart, the second along the route
        // from distance 0, so the anchor does not jump between them. A zero duration with the
        // clock at 0 takes the second branch and never divides by half.
        const float half = warmUpDuration * 0.5f;
        if (warmUpTime < half) {
            const float b = warmUpTime / half;
            anchor.x = (1.0f - b) * startPoint.x + b * pathStart.x;
            anchor.y = (1.0f - b) * startPoint.y + b * pathStart.y;
            direction = startDirection;
        } else {
            float d = (warmUpTime - half) * speed;
            D3DXVECTOR3 p(0.0f, 0.0f, 0.0f);
            route->GetPosition(d, p);
            anchor.x = p.x;
            anchor.y = p.y;
            direction = route->GetDirection();
        }
    } else {
        route = &airplane->GetRoute();
        const float d = distanceAhead + airplane->GetDistance();
        // With a route of 5000 and d at 5500, c is 4999.9 and the remaining 500.1 is added in a
        // straight line.
        const float c = std::min(d, route->GetLength() - 0.1f);
        float query = c; // a looping path folds its query distance
        D3DXVECTOR3 p(0.0f, 0.0f, 0.0f);
        route->GetPosition(query, p);
        direction = route->GetDirection();
        // Beyond the end of the path the point goes on straight along the
        // last direction.
        const float beyond = d - c;
        anchor.x = p.x + direction.x * beyond;
        anchor.y = p.y + direction.y * beyond;
        anchor.z = height + direction.z * beyond;
    }

    const float h = options ? options->NewCloudPositionDispersionHeight : 0.0f;
    const float w = options ? options->NewCloudPositionDispersionWidth : 0.0f;
    const float v = RandomFloat(-h * 0.5f, h * 0.5f);
    const float s = RandomFloat(-w * 0.5f, w * 0.5f);

    float yaw = 0.0f;
    // Only yaw is used: turning about z swings s sideways to the heading and leaves v vertical,
    // even on a climbing route.
    DirectionToYawPitch(direction, &yaw, nullptr);
    D3DXMATRIX rotation;
    D3DXMatrixRotationZ(&rotation, yaw);
    const D3DXVECTOR3 offset(0.0f, s, v);
    D3DXVECTOR3 rotated;
    D3DXVec3TransformCoord(&rotated, &offset, &rotation);
    return anchor + rotated;
}

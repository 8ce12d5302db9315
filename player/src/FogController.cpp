#include "FogController.h"

#include <Engine/Camera.h>
#include <Engine/MathUtils.h>
#include <Engine/TuningControl.h>

#include <algorithm>
#include <cmath>

float FogController::Wrap(float x)
{
    float r = std::fmod(x, TwoPi);
    if (r < 0.0f)
        r += TwoPi;
    else if (r > TwoPi)
        r -= TwoPi;
    return r;
}

float FogController::Arc(float a, float b)
{
    const float from = Wrap(a);
    float to = Wrap(b);
    if (from > to)
        to += TwoPi;
    return to - from;
}

bool FogController::InArc(float x, float a, float b)
{
    if (a > b)
        b += TwoPi;
    return (a <= x && x <= b) || (a <= x + TwoPi && x + TwoPi <= b);
}

void FogController::Init(TuningControl* tuning, const std::string& prefix)
{
    points.resize(PointCount);
    if (!tuning)
        return;

    tuning->AddChangeHandler(
        prefix + ".StartAngle", [this](float degrees) { SetStartAngle(degrees * DegreesToRadians); });

    for (unsigned i = 0; i < PointCount; ++i) {
        const unsigned degrees = i * 45;
        const std::string p = prefix + ".Points." + std::to_string(degrees) + ".";
        const float angle = float(degrees) * DegreesToRadians;
        tuning->AddChangeHandler4(p + "R", p + "G", p + "B", p + "Density",
            [this, i, angle](float r, float g, float b, float d) { SetPoint(i, angle, D3DXCOLOR(r, g, b, 1.0f), d); });
    }

    const std::string hi = prefix + ".HorizHiAngle.";
    tuning->AddChangeHandler5(hi + "MinAngle", hi + "MaxAngle", hi + "Color.R", hi + "Color.G", hi + "Color.B",
        [this](float minAngle, float maxAngle, float r, float g, float b) {
            SetHorizHiAngle(minAngle * DegreesToRadians, maxAngle * DegreesToRadians, D3DXCOLOR(r, g, b, 1.0f));
        });
    tuning->AddChangeHandler(hi + "Density", [this](float value) { horizHiDensity = value; });

    const std::string low = prefix + ".HorizLowAngle.";
    tuning->AddChangeHandler5(low + "MinAngle", low + "MaxAngle", low + "Color.R", low + "Color.G", low + "Color.B",
        [this](float minAngle, float maxAngle, float r, float g, float b) {
            SetHorizLowAngle(minAngle * DegreesToRadians, maxAngle * DegreesToRadians, D3DXCOLOR(r, g, b, 1.0f));
        });
    tuning->AddChangeHandler(low + "Density", [this](float value) { horizLowDensity = value; });
}

void FogController::SetStartAngle(float s)
{
    startAngle = s;
    // The step is added to a running value, as the points were always placed.
    float angle = s;
    for (FogPoint& point : points) {
        point.angle = Wrap(angle);
        angle += 0.7853982f;
    }
}

void FogController::SetPoint(unsigned index, float angle, const D3DXCOLOR& c, float d)
{
    if (index >= points.size())
        return;
    points[index] = FogPoint { Wrap(angle + startAngle), c, d };
}

void FogController::SetHorizHiAngle(float minAngle, float maxAngle, const D3DXCOLOR& c)
{
    horizHiMinAngle = minAngle;
    horizHiMaxAngle = maxAngle;
    horizHiColor = c;
}

void FogController::SetHorizLowAngle(float minAngle, float maxAngle, const D3DXCOLOR& c)
{
    horizLowMinAngle = minAngle;
    horizLowMaxAngle = maxAngle;
    horizLowColor = c;
}

void FogController::Evaluate(float h, float p)
{
    D3DXCOLOR c(0.0f, 0.0f, 0.0f, 0.0f);
    float d = 0.0f;
    const size_t n = points.size();
    if (n > 0) {
        c = points[0].color;
        d = points[0].density;
    }
    if (n >= 2) {
        // The first consecutive pair whose arc holds the heading; else the
        // closing pair from the last point back to the first.
        const FogPoint* a = &points[n - 1];
        const FogPoint* b = &points[0];
        for (size_t k = 1; k < n; ++k)
            if (InArc(h, points[k - 1].angle, points[k].angle)) {
                a = &points[k - 1];
                b = &points[k];
                break;
            }
        const float t = Arc(a->angle, h) / Arc(a->angle, b->angle);
        c = a->color * (1.0f - t) + b->color * t;
        d = (1.0f - t) * a->density + t * b->density;
    }

    float w = 0.0f;
    D3DXCOLOR targetColor(0.0f, 0.0f, 0.0f, 0.0f);
    float targetDensity = 0.0f;
    if (-horizHiMinAngle > p) {
        w = std::min((-p - horizHiMinAngle) / (horizHiMaxAngle - horizHiMinAngle), 1.0f);
        targetColor = horizHiColor;
        targetDensity = horizHiDensity;
    } else if (p > horizLowMinAngle) {
        w = std::min((p - horizLowMinAngle) / (horizLowMaxAngle - horizLowMinAngle), 1.0f);
        targetColor = horizLowColor;
        targetDensity = horizLowDensity;
    }
    color = c * (1.0f - w) + targetColor * w;
    density = (1.0f - w) * d + w * targetDensity;
}

void FogController::EvaluateAtCamera()
{
    if (!camera)
        return;
    const D3DXVECTOR3 direction = camera->GetViewDirection();
    float yaw = 0.0f, pitch = 0.0f;
    DirectionToYawPitch(direction, &yaw, &pitch);
    Evaluate(Wrap(-yaw), pitch);
}

D3DXCOLOR FogController::GetColor()
{
    EvaluateAtCamera();
    return color;
}

float FogController::GetDensity()
{
    EvaluateAtCamera();
    return density;
}

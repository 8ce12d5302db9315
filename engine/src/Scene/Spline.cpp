/*
 * Lays a smooth curve through control points and answers queries by distance along it. Adding or
 * removing a point only marks the curve dirty; the next query rebuilds the Catmull-Rom segments
 * with their running start and end distances. A query finds its segment and turns the distance
 * into a fraction of that segment's length, and the segment's arc table turns the fraction into
 * the curve parameter. The tangent is a side result of the last successful point query. Hermite
 * segments stand apart, with a table and direction of their own.
 */
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Spline.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

D3DXVECTOR3 CatmullRom(const D3DXVECTOR3* P, float t)
{
    D3DXVECTOR3 out;
    D3DXVec3CatmullRom(&out, &P[0], &P[1], &P[2], &P[3], t);
    return out;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

} // namespace

CSpline::TSplineSegment::TSplineSegment(
    const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3)
    : P { p0, p1, p2, p3 }
{
    // Chord-sum length at steps of 0.05 (the first step is 0.1).
    D3DXVECTOR3 previous = P[1];
    for (float t = 0.1f; t < 1.000001f; t += 0.05f) {
        D3DXVECTOR3 point = CatmullRom(P, t);
        length += Length(point - previous);
        previous = point;
    }
    arcTable.resize(size_t(sampleCount) + 1);
    float s = 0.0f;
    previous = P[1];
    for (int i = 0; i <= sampleCount; ++i) {
        D3DXVECTOR3 point = CatmullRom(P, float(i) / float(sampleCount));
        s += Length(point - previous);
        previous = point;
        arcTable[size_t(i)] = s / length;
    }
    // The table's own chords add up to a slightly different sum than length, so the last entry is
    // pinned to 1; otherwise a u close to 1 could pass the whole search unmatched.
    arcTable[size_t(sampleCount)] = 1.0f;
}

// Finds the first table entry not below u and interpolates between it and the one before. With
// entries 0.2 and 0.4 at i = 2 and 3, ten samples and u = 0.3, t is (0.5 + 2) / 10 = 0.25.
D3DXVECTOR3 CSpline::TSplineSegment::GetPoint(float u)
{
    for (int i = 1; i <= sampleCount; ++i) {
        if (u <= arcTable[size_t(i)]) {
            float t = ((u - arcTable[size_t(i - 1)]) / (arcTable[size_t(i)] - arcTable[size_t(i - 1)]) + float(i - 1))
                / float(sampleCount);
            D3DXVECTOR3 position = CatmullRom(P, t);
            tangent = Normalized(position - CatmullRom(P, t - 0.01f));
            return position;
        }
    }
    LogMessage(&g_Log, "Error! %f\n", double(u));
    return P[2];
}

const D3DXVECTOR3& CSpline::TSplineSegment::GetControlPoint(int i) const
{
    return (i >= 0 && i <= 3) ? P[i] : P[0];
}

CSpline::THermiteSegment::THermiteSegment(const D3DXVECTOR3& position1, const D3DXVECTOR3& tangent1,
    const D3DXVECTOR3& position2, const D3DXVECTOR3& tangent2, float step)
    : pos1(position1)
    , tan1(tangent1)
    , pos2(position2)
    , tan2(tangent2)
    , stepLength(step)
{
    D3DXVECTOR3 previous = Evaluate(0.0f);
    for (float t = 0.01f; t <= 1.0f; t += 0.01f) {
        D3DXVECTOR3 point = Evaluate(t);
        length += Length(point - previous);
        previous = point;
    }
    // One table span per stepLength of curve, rounded down: length 10.5 and step 2 give 5 spans.
    // At least one is kept, as GetPoint divides by the count.
    sampleCount = (stepLength > 0.0f && length > 0.0f) ? int(length / stepLength) : 0;
    if (sampleCount < 1)
        sampleCount = 1;
    arcTable.resize(size_t(sampleCount) + 1);
    float s = 0.0f;
    previous = Evaluate(0.0f);
    for (int i = 0; i <= sampleCount; ++i) {
        D3DXVECTOR3 point = Evaluate(float(i) / float(sampleCount));
        s += Length(point - previous);
        previous = point;
        arcTable[size_t(i)] = length > 0.0f ? s / length : float(i) / float(sampleCount);
    }
}

D3DXVECTOR3 CSpline::THermiteSegment::Evaluate(float t) const
{
    D3DXVECTOR3 out;
    D3DXVec3Hermite(&out, &pos1, &tan1, &pos2, &tan2, t);
    return out;
}

D3DXVECTOR3 CSpline::THermiteSegment::GetPoint(float u)
{
    // The last entry is not pinned to 1 here, so u is held to what the table reaches. fmin also
    // turns a u that is not a number into that end.
    u = std::fmin(u, arcTable.back());
    int pairs = sampleCount;
    // The search starts at the span of the last hit and wraps round, so slowly moving queries
    // match early. With 4 spans and lastIndex 3 the order is 3, 0, 1, 2.
    for (int n = 0; n < pairs; ++n) {
        int k = (lastIndex + n) % pairs;
        float a = arcTable[size_t(k)], b = arcTable[size_t(k + 1)];
        if (u >= a && u <= b) {
            float t = (b > a ? (u - a) / (b - a) : 0.0f) + float(k);
            t /= float(sampleCount);
            D3DXVECTOR3 position = Evaluate(t);
            direction = Evaluate(t + 0.001f) - position;
            lastIndex = k;
            return position;
        }
    }
    return pos1;
}

D3DXVECTOR3 CSpline::THermiteSegment::GetDirection() const
{
    return Normalized(direction);
}

void CSpline::AddPoint(const D3DXVECTOR3& position)
{
    points.push_back({ 0.0f, position });
    dirty = true;
}

void CSpline::RemovePoint(int index)
{
    if (index < 0 || size_t(index) >= points.size())
        return;
    points.erase(points.begin() + index);
    dirty = true;
}

void CSpline::Clear()
{
    points.clear();
    segments.clear();
}

bool CSpline::Rebuild()
{
    if (!dirty)
        return true;
    segments.clear();
    // Too few points leave dirty set, so later queries try again, while the message is logged only
    // once.
    if (points.size() < 2) {
        if (!std::exchange(tooFewReported, true))
            LogMessage(&g_Log, "Error: spline must have more than one point!\n");
        return false;
    }
    size_t n = points.size();
    float start = 0.0f;
    for (size_t i = 0; i + 1 < n; ++i) {
        // There is no neighbour beyond either end, so the end point is doubled: points A, B, C
        // give segments (A, A, B, C) and (A, B, C, C).
        const D3DXVECTOR3& p0 = points[i == 0 ? 0 : i - 1].position;
        const D3DXVECTOR3& p3 = points[i + 2 < n ? i + 2 : i + 1].position;
        auto segment = std::make_shared<TSplineSegment>(p0, points[i].position, points[i + 1].position, p3);
        segment->start = start;
        // Running distances: segment lengths 4 and 6 give ends 4 and 10, and the last point's
        // distance becomes the length of the whole spline.
        segment->end = start + segment->GetLength();
        start = segment->end;
        points[i + 1].distance = segment->end;
        segments.push_back(std::move(segment));
    }
    dirty = false;
    return true;
}

bool CSpline::GetPoint(float distance, D3DXVECTOR3& position)
{
    Rebuild();
    // The answer is the first segment that holds the distance. Each segment
    // starts where the one before ends and none is shorter than nothing, so
    // the ends never go down, and the first segment that may hold it is the
    // first not ending before it, found by halving. A length that is not a
    // number makes that end and all after it compare false, as they did in
    // a walk from the front: they sort last and hold nothing.
    const auto found = std::partition_point(
        segments.begin(), segments.end(), [distance](const auto& segment) { return segment->end < distance; });
    if (found == segments.end())
        return false;
    TSplineSegment& segment = **found;
    // A negative distance lands on the first segment and is turned away here, as is one that is
    // not a number.
    if (!(segment.start <= distance && distance <= segment.end))
        return false;
    float span = segment.end - segment.start;
    position = segment.GetPoint(span > 0.0f ? (distance - segment.start) / span : 0.0f);
    tangent = segment.GetTangent();
    return true;
}

float CSpline::GetLength()
{
    Rebuild();
    return points.empty() ? 0.0f : points.back().distance;
}

// Finds the point further along the curve that lies radius away in a straight line, walking in
// steps of a twentieth of the radius until a chord crosses that sphere. A start off the curve, or
// an end reached first, gives the last control point; without points, position is left as it was.
// The queries also overwrite tangent.
void CSpline::GetPointAtChordDistance(float distance, float radius, D3DXVECTOR3& position)
{
    D3DXVECTOR3 p0, p1, p2;
    if (!GetPoint(distance, p0) || points.empty()) {
        if (!points.empty())
            position = points.back().position;
        return;
    }
    float step = 0.05f * radius;
    if (!(step > 0.0f)) {
        position = p0;
        return;
    }
    // A chord is never longer than its arc, so the crossing cannot come before distance + radius;
    // the walk starts one step short of that.
    float s = distance + radius - step;
    if (!GetPoint(s, p1))
        p1 = p0;
    float c1 = Length(p1 - p0);
    for (;;) {
        // A step below the spacing of floats at s would leave s where it is:
        // the walk then moves on to the next float instead.
        const float advanced = s + step;
        s = advanced > s ? advanced : std::nextafter(s, std::numeric_limits<float>::infinity());
        if (!GetPoint(s, p2)) {
            position = points.back().position;
            return;
        }
        float c2 = Length(p2 - p0);
        if (c1 <= radius && radius <= c2) {
            D3DXVECTOR3 u = Normalized(p2 - p1);
            if (c1 < 1.1920929e-7f) {
                position = p1 + u * radius;
                return;
            }
            // h is the distance of p0 from the line through p1 and p2, and c1 * g is how far p1 is
            // past the foot of that perpendicular. With p0 (0, 0), p1 (3, 3), p2 (5, 3) and radius
            // 5, h is 3, the half chord 4 and c1 * g 3, so p1 moves by 1 to (4, 3). fmin keeps
            // rounding from pushing a sine over 1, where asin gives no number.
            D3DXVECTOR3 cross;
            D3DXVECTOR3 a = (p0 - p2) / c2;
            D3DXVec3Cross(&cross, &a, &u);
            float h = c2 * Length(cross);
            D3DXVECTOR3 b = (p0 - p1) / c1;
            D3DXVec3Cross(&cross, &b, &u);
            float g = std::cos(std::asin(std::fmin(1.0f, Length(cross))));
            position = p1 + u * (radius * std::cos(std::asin(std::fmin(1.0f, h / radius))) - c1 * g);
            return;
        }
        p1 = p2;
        c1 = c2;
    }
}

void CSpline::DebugDraw(const D3DXVECTOR4& colour)
{
    if (points.empty())
        return;
    float length = points.back().distance;
    CDebugInfo* debug = CDebugInfo::GetInstance();
    D3DXVECTOR3 previous = points.front().position;
    for (int i = 0; i < 1000; ++i) {
        D3DXVECTOR3 point;
        if (GetPoint(float(i) * 0.001f * length, point)) {
            debug->AddLine(previous, point, colour.x, colour.y, colour.z, colour.w);
            previous = point;
        }
    }
    for (const PointRecord& record : points)
        debug->AddPointMarker(record.position, colour.x, colour.y, colour.z, colour.w);
}

namespace {

DWORD PackColour(const D3DXVECTOR4& colour)
{
    auto channel = [](float value) {
        // clamp lets a NaN through, and converting that to DWORD is undefined, so it becomes 0
        // first.
        const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        return DWORD(clamped * 255.0f + 0.5f);
    };
    // Direct3D order is alpha, red, green, blue from the top byte: (1, 0.5, 0, 1) packs to
    // 0xFFFF8000.
    return (channel(colour.w) << 24) | (channel(colour.x) << 16) | (channel(colour.y) << 8) | channel(colour.z);
}

// Straight onto the device: the colour through the texture factor, the
// lines as position-only line lists in world space.
template <typename Draw> void DrawLines(const D3DXVECTOR4& colour, Draw draw)
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = m->GetDevice();
    if (!device)
        return;
    m->PushStates();
    m->SetRenderState(D3DRS_TEXTUREFACTOR, PackColour(colour));
    m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m->SetTransform(D3DTS_WORLD, &identity);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZ);
    draw([&](const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
        const D3DXVECTOR3 line[2] = { from, to };
        device->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(D3DXVECTOR3));
    });
    m->PopStates();
}

} // namespace

void CSpline::DrawSegment(TSplineSegment* segment, const D3DXVECTOR4& colour, int count)
{
    if (!segment || count <= 0)
        return;
    // The steps are equal fractions of arc length, not of the curve parameter, so the lines come
    // out nearly even. GetPoint overwrites the segment's tangent on the way.
    DrawLines(colour, [&](const auto& line) {
        D3DXVECTOR3 previous = segment->GetPoint(0.0f);
        for (int i = 1; i <= count; ++i) {
            const D3DXVECTOR3 point = segment->GetPoint(float(i) / float(count));
            line(previous, point);
            previous = point;
        }
    });
}

void CSpline::DrawTangent(float distance, float length, const D3DXVECTOR4& colour)
{
    D3DXVECTOR3 point;
    // GetPoint also refreshes tangent, so it must succeed before end is worked out.
    if (!GetPoint(distance, point))
        return;
    const D3DXVECTOR3 end = point + length * tangent;
    DrawLines(colour, [&](const auto& line) { line(point, end); });
}

#include <Engine/BezierPath.h>

#include <Engine/DebugInfo.h>

#include "UnitsLog.h"

D3DXVECTOR3 BezierPoint(
    const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3, float t)
{
    const double u = 1.0 - double(t), td = double(t);
    const double a = u * u * u, b = 3 * td * u * u, c = 3 * td * td * u, d = td * td * td;
    return D3DXVECTOR3(float(a * p0.x + b * p1.x + c * p2.x + d * p3.x),
        float(a * p0.y + b * p1.y + c * p2.y + d * p3.y), float(a * p0.z + b * p1.z + c * p2.z + d * p3.z));
}

namespace {
D3DXVECTOR3 Mid(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a + (b - a) * 0.5f;
}
} // namespace

void CBezierPath::AddPoint(const D3DXVECTOR3& point)
{
    built = false;
    controlPoints.push_back(point);
    const size_t n = controlPoints.size();
    if (n < 4)
        return;
    if (n == 4) {
        Segment s;
        s.p0 = controlPoints[0];
        s.p1 = controlPoints[1];
        s.p2 = controlPoints[2];
        s.p3 = controlPoints[3];
        s.start = 0;
        s.end = MeasureSegment(s.p0, s.p1, s.p2, s.p3);
        length = s.end;
        segments.push_back(s);
        return;
    }
    const Segment last = segments.back();
    const D3DXVECTOR3 A = Mid(last.p0, last.p1), B = Mid(last.p1, last.p2), C = Mid(A, B);
    const D3DXVECTOR3 D = Mid(last.p2, last.p3), E = Mid(B, D), F = Mid(C, E);
    Segment s;
    s.p0 = F;
    s.p1 = E;
    s.p2 = last.p3;
    s.p3 = point;
    s.start = last.end - (last.end - last.start) * 0.5f;
    s.end = s.start + MeasureSegment(s.p0, s.p1, s.p2, s.p3);
    length = s.end;
    segments.push_back(s);
}

float CBezierPath::MeasureSegment(
    const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3) const
{
    const float step = 1.0f / float(subdivisions);
    D3DXVECTOR3 previous = p0;
    float sum = 0.0f;
    for (float t = step; t < 1.0f; t += step) {
        const D3DXVECTOR3 p = BezierPoint(p0, p1, p2, p3, t);
        const D3DXVECTOR3 d = p - previous;
        sum += D3DXVec3Length(&d);
        previous = p;
    }
    const D3DXVECTOR3 d = p3 - previous;
    return sum + D3DXVec3Length(&d);
}

bool CBezierPath::Evaluate(float d, D3DXVECTOR3& position)
{
    if (controlPoints.size() < 4 || d > length || d < 0)
        return false;
    for (size_t i = segments.size(); i-- > 0;) {
        ++work;
        if (segments[i].start <= d && d <= segments[i].end) {
            PointOnSegment(segments[i], d, position);
            return true;
        }
    }
    return false;
}

void CBezierPath::PointOnSegment(const Segment& s, float d, D3DXVECTOR3& position)
{
    const float t = s.end > s.start ? (d - s.start) / (s.end - s.start) : 0.0f;
    position = BezierPoint(s.p0, s.p1, s.p2, s.p3, t);
    D3DXVECTOR3 ahead = BezierPoint(s.p0, s.p1, s.p2, s.p3, t + 0.01f) - position;
    D3DXVec3Normalize(&tangent, &ahead);
}

void CBezierPath::Rebuild()
{
    spline.Clear();
    if (!segments.empty()) {
        const float step = length / float(segments.size() * size_t(samplesPerSegment));
        if (step > 0) {
            // Each sample lies on the last segment that holds its distance, as
            // Evaluate finds it, found in one sweep: the samples go forward
            // and each segment starts in the middle of the one before, so the
            // segments started so far are kept on a stack, each only while no
            // later one ends as late; the top is the sample's segment once
            // those ending before it are gone. The count bound keeps a step
            // lost in the rounding of d from looping.
            const size_t bound = segments.size() * size_t(samplesPerSegment) + 2;
            std::vector<size_t> started;
            size_t next = 0, count = 0;
            for (float d = 0; length > d && count < bound; d += step, ++count) {
                for (; next < segments.size() && segments[next].start <= d; ++next) {
                    while (!started.empty() && segments[started.back()].end <= segments[next].end) {
                        started.pop_back();
                        ++work;
                    }
                    started.push_back(next);
                    ++work;
                }
                while (!started.empty() && !(d <= segments[started.back()].end)) {
                    started.pop_back();
                    ++work;
                }
                ++work;
                if (!started.empty()) {
                    D3DXVECTOR3 p;
                    PointOnSegment(segments[started.back()], d, p);
                    spline.AddPoint(p);
                }
            }
        }
    }
    if (!controlPoints.empty())
        spline.AddPoint(controlPoints.back());
    built = true;
}

bool CBezierPath::GetPosition(float d, D3DXVECTOR3& position)
{
    if (!built)
        Rebuild();
    // A curve of no length (its points in one place) resamples into its last
    // point alone, which the spline cannot join and would say so at every
    // question: a unit asks each frame. It has no position along it.
    if (spline.GetPointCount() < 2)
        return false;
    if (!spline.GetPoint(d, position))
        return false;
    tangent = spline.GetTangent();
    return true;
}

float CBezierPath::GetLength()
{
    if (!built)
        Rebuild();
    return spline.GetPointCount() < 2 ? 0.0f : spline.GetLength();
}

void CBezierPath::DebugDraw(const D3DXVECTOR4& colour)
{
    if (!built)
        Rebuild();
    // As the spline draws itself (a thousand lines along it, a mark at each
    // of its points), but the marks of a long curve (three a control point)
    // stop where the units' overlay is full.
    const int count = spline.GetPointCount();
    if (count < 2)
        return;
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    const float length = spline.GetLength();
    D3DXVECTOR3 previous = spline.GetPointRecord(0).position;
    for (int i = 0; i < 1000; ++i) {
        D3DXVECTOR3 point;
        if (spline.GetPoint(float(i) * 0.001f * length, point)) {
            overlay->AddLine(previous, point, colour.x, colour.y, colour.z, colour.w);
            previous = point;
        }
    }
    for (int i = 0; i < count && !UnitsOverlayFull(); ++i)
        overlay->AddPointMarker(spline.GetPointRecord(i).position, colour.x, colour.y, colour.z, colour.w);
}

void CBezierPath::SetSamplesPerSegment(int count)
{
    samplesPerSegment = count > 0 ? count : 1;
    Rebuild();
}

void CBezierPath::Clear()
{
    std::vector<D3DXVECTOR3>().swap(controlPoints);
    std::vector<Segment>().swap(segments);
    spline.Clear();
    length = 0;
    built = false;
}

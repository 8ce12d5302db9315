// A smooth curve through control points: from the fourth point on, each new
// point appends one cubic Bezier segment that starts in the middle of the
// previous one. Positions come from the curve resampled into a CSpline, so
// distances along the finished curve are arc lengths.
#pragma once

#include <Engine/Spline.h>

#include <d3dx9math.h>

#include <cstddef>
#include <vector>

D3DXVECTOR3 BezierPoint(
    const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3, float t);

class CBezierPath {
public:
    struct Segment {
        float start = 0, end = 0;
        D3DXVECTOR3 p0, p1, p2, p3;
    };

    void AddPoint(const D3DXVECTOR3& point);
    bool Evaluate(float distance, D3DXVECTOR3& position);
    float MeasureSegment(
        const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3) const;
    void Rebuild();
    bool GetPosition(float distance, D3DXVECTOR3& position);
    float GetLength();
    void DebugDraw(const D3DXVECTOR4& colour);
    void SetSamplesPerSegment(int count);
    void Clear();

    // The segments that resampling looked at since the last call.
    size_t TakeWork()
    {
        const size_t done = work;
        work = 0;
        return done;
    }

    const D3DXVECTOR3& GetTangent() const { return tangent; }
    const std::vector<D3DXVECTOR3>& GetControlPoints() const { return controlPoints; }
    const std::vector<Segment>& GetSegments() const { return segments; }
    float GetSegmentLength() const { return length; }
    bool IsBuilt() const { return built; }
    CSpline& GetSpline() { return spline; }

private:
    // The point at distance d on s, and its tangent.
    void PointOnSegment(const Segment& s, float d, D3DXVECTOR3& position);

    std::vector<D3DXVECTOR3> controlPoints;
    std::vector<Segment> segments;
    float length = 0.0f;
    int subdivisions = 20;
    CSpline spline;
    bool built = false;
    int samplesPerSegment = 3;
    D3DXVECTOR3 tangent { 0, 0, 0 };
    size_t work = 0;
};

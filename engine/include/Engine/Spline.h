// A smooth 3-D curve through control points, parameterised by the distance
// along it: one Catmull-Rom segment per pair of neighbouring points, each with
// an arc-length table so that equal distances give equal steps.
#pragma once
#include <d3dx9math.h>
#include <memory>
#include <vector>

class CSpline {
public:
    struct PointRecord {
        float distance = 0.0f; // from the first point, valid after a rebuild
        D3DXVECTOR3 position;
    };

    class TSplineSegment {
    public:
        TSplineSegment(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3);
        D3DXVECTOR3 GetPoint(float u);
        float GetLength() const { return length; }
        const D3DXVECTOR3& GetTangent() const { return tangent; }
        // Control point i (0..3); a larger i gives P0.
        const D3DXVECTOR3& GetControlPoint(int i) const;

        float start = 0.0f;
        float end = 0.0f;
        int32_t sampleCount = 10;

    private:
        D3DXVECTOR3 P[4];
        float length = 0.0f;
        std::vector<float> arcTable;
        D3DXVECTOR3 tangent { 0.0f, 0.0f, 0.0f };
    };

    // A Hermite piece with the same arc-length scheme.
    class THermiteSegment {
    public:
        THermiteSegment(const D3DXVECTOR3& position1, const D3DXVECTOR3& tangent1, const D3DXVECTOR3& position2,
            const D3DXVECTOR3& tangent2, float stepLength);
        D3DXVECTOR3 GetPoint(float u);
        float GetLength() const { return length; }
        D3DXVECTOR3 GetDirection() const;

    private:
        D3DXVECTOR3 Evaluate(float t) const;
        D3DXVECTOR3 pos1, tan1, pos2, tan2;
        std::vector<float> arcTable;
        int32_t lastIndex = 0;
        int32_t sampleCount = 0;
        float stepLength;
        float length = 0.0f;
        D3DXVECTOR3 direction { 0.0f, 0.0f, 0.0f };
    };

    CSpline() = default;
    ~CSpline() = default;

    void AddPoint(const D3DXVECTOR3& position);
    void RemovePoint(int index);
    void Clear();
    int GetPointCount() const { return int(points.size()); }
    const PointRecord& GetPointRecord(int index) const { return points[size_t(index)]; }
    bool GetPoint(float distance, D3DXVECTOR3& position);
    const D3DXVECTOR3& GetTangent() const { return tangent; }
    float GetLength();
    void GetPointAtChordDistance(float distance, float radius, D3DXVECTOR3& position);
    void DebugDraw(const D3DXVECTOR4& colour);
    // Straight onto the device: one segment as `count` lines, or the
    // tangent at a distance as one line of the given length.
    void DrawSegment(TSplineSegment* segment, const D3DXVECTOR4& colour, int count);
    void DrawTangent(float distance, float length, const D3DXVECTOR4& colour);
    int GetSegmentCount() const { return int(segments.size()); }
    TSplineSegment* GetSegment(int index) const { return segments[size_t(index)].get(); }

private:
    // Rebuilds the segments when dirty; false while there are too few points
    // (said once in the log for the spline).
    bool Rebuild();

    std::vector<PointRecord> points;
    D3DXVECTOR3 tangent { 0.0f, 0.0f, 0.0f };
    std::vector<std::shared_ptr<TSplineSegment>> segments;
    bool dirty = true;
    bool tooFewReported = false;
};

#include <Engine/BezierPath.h>
#include <Engine/Log.h>
#include <Engine/Path.h>
#include <Engine/UnitSurface.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;

std::string LogSince(size_t start)
{
    const std::string all = g_Log.GetText();
    return start <= all.size() ? all.substr(start) : all;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

// ---------------------------------------------------------------- Bezier curve

TEST(BezierPathTest, SegmentsAppearFromTheFourthPoint)
{
    CBezierPath curve;
    for (int i = 0; i < 3; ++i)
        curve.AddPoint(D3DXVECTOR3(float(i), 0, 0));
    EXPECT_TRUE(curve.GetSegments().empty());
    EXPECT_EQ(curve.GetSegmentLength(), 0.0f);
    D3DXVECTOR3 p;
    EXPECT_FALSE(curve.Evaluate(0, p));

    curve.AddPoint(D3DXVECTOR3(3, 0, 0));
    ASSERT_EQ(curve.GetSegments().size(), 1u);
    EXPECT_EQ(curve.GetSegments()[0].start, 0.0f);
    EXPECT_NEAR(curve.GetSegmentLength(), 3.0f, 1e-4f); // collinear: the chords add up to the span

    curve.AddPoint(D3DXVECTOR3(4, 0, 0));
    ASSERT_EQ(curve.GetSegments().size(), 2u);
    EXPECT_NEAR(curve.GetSegments()[1].start, curve.GetSegments()[0].end / 2, 1e-5f);
    // The end is included, a negative distance is not.
    EXPECT_TRUE(curve.Evaluate(curve.GetSegmentLength(), p));
    EXPECT_FALSE(curve.Evaluate(-0.01f, p));
    EXPECT_FALSE(curve.Evaluate(curve.GetSegmentLength() + 0.01f, p));
}

TEST(BezierPathTest, LengthIsTheTwentyChordPolyline)
{
    const D3DXVECTOR3 p0(0, 0, 0), p1(0, 10, 0), p2(10, 10, 0), p3(10, 0, 0);
    float expected = 0;
    D3DXVECTOR3 previous = p0;
    for (int k = 1; k <= 20; ++k) {
        const D3DXVECTOR3 p = BezierPoint(p0, p1, p2, p3, float(k) / 20.0f);
        expected += Distance(p, previous);
        previous = p;
    }
    CBezierPath curve;
    EXPECT_NEAR(curve.MeasureSegment(p0, p1, p2, p3), expected, 1e-3f);
}

TEST(BezierPathTest, ZeroLengthCurveKeepsOnlyItsLastPoint)
{
    CBezierPath curve;
    for (int i = 0; i < 4; ++i)
        curve.AddPoint(D3DXVECTOR3(1, 2, 3));
    curve.Rebuild();
    EXPECT_EQ(curve.GetSpline().GetPointCount(), 1);
}

// A curve path whose points give it no length (all in one place, or one not
// a number) resamples into its last point alone. A unit asks its length and
// position each frame: they answer as before (no length, no position on it)
// without a line each time (three a frame for a unit that asked both, 132
// bytes, ran into the log as one line that never ended).
TEST(PathTest, ACurveOfNoLengthAnswersWithoutLogging)
{
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        D3DXVECTOR3 last;
    } cases[] = {
        { "points in one place", D3DXVECTOR3(1, 2, 3) },
        { "a point not a number", D3DXVECTOR3(nan, 2, 3) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPath path;
        ASSERT_TRUE(path.BuildCustomPath({ D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(1, 2, 3), c.last }));
        ASSERT_EQ(path.GetKind(), CPath::Curve);
        const size_t start = g_Log.GetText().size();
        for (int frame = 0; frame < 100; ++frame) {
            EXPECT_EQ(path.GetLength(), 0.0f);
            float d = 0;
            D3DXVECTOR3 p(7, 7, 7);
            path.GetPosition(d, p);
            EXPECT_EQ(p, D3DXVECTOR3(7, 7, 7));
        }
        EXPECT_EQ(LogSince(start).size(), 0u) << LogSince(start).substr(0, 200);
    }
}

// Resampling finds each sample's segment in one sweep: a curve of 4,000
// points (charged as 4 MB a script may hold) looked at 24 million segments
// in one call before (a script's 32,000-point path took 4.5 s). The samples are
// those of the segment each distance ends in last, as Evaluate finds it,
// whatever the segments' lengths.
TEST(BezierPathTest, ResamplingLooksAtEachSegmentAFewTimes)
{
    struct Case {
        const char* name;
        std::vector<D3DXVECTOR3> points;
    };
    std::vector<Case> cases(3);
    cases[0].name = "zigzag";
    for (int i = 0; i < 4000; ++i)
        cases[0].points.push_back(D3DXVECTOR3(float(i % 2) * 4 - 2, float(i) * 0.1f, 0));
    cases[1].name = "a long segment, then short ones";
    cases[1].points = { { 0, 0, 0 }, { 0, 500, 0 }, { 500, 500, 0 }, { 500, 0, 0 } };
    for (int i = 0; i < 4000; ++i)
        cases[1].points.push_back(D3DXVECTOR3(500, float(i % 3) * 0.001f, 0));
    cases[2].name = "repeated points";
    for (int i = 0; i < 4000; ++i)
        cases[2].points.push_back(D3DXVECTOR3(float(i / 100), 0, float(i % 7 == 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBezierPath curve;
        for (const D3DXVECTOR3& p : c.points)
            curve.AddPoint(p);
        curve.TakeWork();
        curve.Rebuild();
        const size_t samples = curve.GetSegments().size() * 3;
        EXPECT_LE(curve.TakeWork(), 4 * samples + 4);
        // The same points as a look-up of each distance on its own.
        const CSpline& spline = curve.GetSpline();
        const float length = curve.GetSegmentLength(), step = length / float(samples);
        int k = 0;
        size_t count = 0;
        for (float d = 0; length > d && count < samples + 2; d += step, ++count) {
            D3DXVECTOR3 expected;
            if (!curve.Evaluate(d, expected))
                continue;
            ASSERT_LT(k + 1, spline.GetPointCount());
            ASSERT_EQ(spline.GetPointRecord(k).position, expected) << k;
            ++k;
        }
        EXPECT_EQ(k + 1, spline.GetPointCount());
        EXPECT_EQ(spline.GetPointRecord(k).position, c.points.back());
    }
}

// ---------------------------------------------------------------- paths

TEST(PathTest, CustomPathKindDependsOnPointCount)
{
    struct Case {
        const char* name;
        int points;
        bool built;
        int kind;
    } cases[] = {
        { "one point", 1, false, CPath::None },
        { "two points", 2, true, CPath::Points },
        { "three points", 3, true, CPath::Points },
        { "four points", 4, true, CPath::Curve },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<D3DXVECTOR3> points;
        for (int i = 0; i < c.points; ++i)
            points.push_back(D3DXVECTOR3(float(i) * 5, float(i % 2), 0));
        CPath path;
        const size_t start = g_Log.GetText().size();
        EXPECT_EQ(path.BuildCustomPath(points), c.built);
        EXPECT_EQ(path.GetKind(), c.kind);
        EXPECT_EQ(LogSince(start).find("not enough points, must be at least 2") != std::string::npos, !c.built);
    }
}

TEST(PathTest, PointListQueriesAndLooping)
{
    CPath path;
    ASSERT_TRUE(path.BuildCustomPath({ D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0) }));
    ASSERT_FLOAT_EQ(path.GetLength(), 10.0f);
    struct Case {
        const char* name;
        bool loop;
        float distance;
        bool result;
        float x;
        float distanceAfter;
    } cases[] = {
        { "start", false, 0, true, 0, 0 },
        { "middle", false, 2.5f, true, 2.5f, 2.5f },
        { "exactly the end", false, 10, false, 10, 10 },
        { "beyond the end", false, 25, false, 10, 25 },
        { "looping beyond the end", true, 25, true, 5, 5 },
        { "negative extrapolates", false, -2, true, -2, -2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        path.SetLoop(c.loop);
        float d = c.distance;
        D3DXVECTOR3 p(-99, -99, -99);
        EXPECT_EQ(path.GetPosition(d, p), c.result);
        EXPECT_NEAR(p.x, c.x, 1e-4f);
        EXPECT_FLOAT_EQ(d, c.distanceAfter);
        EXPECT_NEAR(path.GetDirection().x, 1.0f, 1e-6f);
    }
}

TEST(PathTest, SegmentAndRoundPaths)
{
    CPath segment;
    segment.BuildSegment(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 1));
    D3DXVECTOR3 p;
    for (float d : { 0.0f, 1.0f, 5.0f }) {
        float q = d;
        EXPECT_FALSE(segment.GetPosition(q, p));
        EXPECT_EQ(p, D3DXVECTOR3(1, 1, 1));
    }
    segment.BuildSegment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 4, 0));
    float half = 2;
    EXPECT_TRUE(segment.GetPosition(half, p));
    EXPECT_EQ(p, D3DXVECTOR3(0, 2, 0));
    float beyond = 9;
    EXPECT_FALSE(segment.GetPosition(beyond, p));
    EXPECT_EQ(p, D3DXVECTOR3(0, 4, 0));

    // Radius 2 (after the 1.01 factor) and sweep pi: length 2 pi.
    CPath round;
    ASSERT_TRUE(round.BuildRoundPath(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2.0f / 1.01f, 0, 0), 2, kPi));
    EXPECT_NEAR(round.GetLength(), 2 * kPi, 1e-4f);
    D3DXVECTOR3 q(7, 7, 7);
    float atEnd = round.GetLength();
    EXPECT_FALSE(round.GetPosition(atEnd, q));
    EXPECT_EQ(q, D3DXVECTOR3(7, 7, 7));
    float quarter = kPi; // a quarter turn of a circle of radius 2
    D3DXVECTOR3 r(0, 0, 3);
    ASSERT_TRUE(round.GetPosition(quarter, r));
    EXPECT_NEAR(r.x, 0, 1e-4f);
    EXPECT_NEAR(r.y, 2, 1e-4f); // turn 2: the angle increases
    EXPECT_EQ(r.z, 3.0f); // the height is the caller's
    EXPECT_NEAR(round.GetDirection().x, -1, 1e-4f);
    EXPECT_FALSE(CPath().BuildRoundPath(D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(1, 1, 0), 1, 1));
}

TEST(PathTest, ArcPathControlPointsStayOnTheCircle)
{
    CPath path;
    const D3DXVECTOR3 centre(5, 5, 0);
    ASSERT_TRUE(path.BuildArcPath(D3DXVECTOR3(15, 5, 0), centre, D3DXVECTOR3(5, 15, 0)));
    EXPECT_EQ(path.GetKind(), CPath::Curve);
    const auto& points = path.GetCurve().GetControlPoints();
    ASSERT_EQ(points.size(), 11u);
    for (const auto& p : points)
        EXPECT_NEAR(Distance(p, centre), 10.0f, 1e-3f);
    // The control points run from the start around to the end (positive turn).
    EXPECT_NEAR(points[5].x, 5 + 10 * std::cos(kPi / 4), 1e-3f);
    EXPECT_NEAR(points[5].y, 5 + 10 * std::sin(kPi / 4), 1e-3f);
}

TEST(PathTest, IntermediatePathJoinsAShortCustomPath)
{
    CPath custom;
    ASSERT_TRUE(custom.BuildCustomPath({ D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(30, 10, 0) }));
    CPath own;
    own.BuildSegment(D3DXVECTOR3(31, 0, 0), D3DXVECTOR3(31, 5, 0));
    float joined = -1;
    // Extra length 0: a segment to the nearest of the 31 samples; here the
    // nearest sample is the end of the custom path, which counts as valid.
    ASSERT_TRUE(own.BuildIntermediatePath(4.0f, &custom, joined, 0.0f));
    EXPECT_EQ(own.GetKind(), CPath::Segment);
    EXPECT_NEAR(joined, 30.0f, 0.01f);
    float onJoin = 100;
    D3DXVECTOR3 end;
    own.GetPosition(onJoin, end);
    EXPECT_LT(Distance(end, D3DXVECTOR3(30, 10, 0)), 0.01f);

    CPath other;
    other.BuildSegment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 5, 0));
    ASSERT_TRUE(other.BuildIntermediatePath(0.0f, &custom, joined, 6.0f));
    EXPECT_EQ(other.GetKind(), CPath::Curve);
    EXPECT_NEAR(joined, 6.0f, 1e-4f);

    const size_t start = g_Log.GetText().size();
    EXPECT_FALSE(other.BuildIntermediatePath(0.0f, nullptr, joined, 0.0f));
    EXPECT_NE(LogSince(start).find("new path is null"), std::string::npos);
}

TEST(PathTest, EndAndBlockChecks)
{
    CPath path;
    path.BuildSegment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0));
    EXPECT_TRUE(path.EndsWithin(-1, 4));
    EXPECT_FALSE(path.EndsWithin(5, 0));
    EXPECT_FALSE(path.EndsWithin(5, 4));
    EXPECT_TRUE(path.EndsWithin(20, 4));
    EXPECT_TRUE(path.IsPathBlocked(-1, nullptr, nullptr, 4));
    EXPECT_FALSE(path.IsPathBlocked(5, nullptr, nullptr, 0));
}

// ---------------------------------------------------------------- surface paths

// A flat surface of 10 x 10 cells of size 1 at height 2.
void FlatSurface(CUnitSurface& surface)
{
    RegularNet& net = surface.GetNet();
    net.Init(0, 0, 10, 10, 11, 11);
    for (int r = 0; r <= 10; ++r)
        for (int c = 0; c <= 10; ++c)
            net.AddNode(r, c, 2.0f);
    surface.Finish();
}

TEST(PathTest, PathsOverTheSurface)
{
    CUnitSurface surface;
    FlatSurface(surface);
    CPath path;
    path.SetSurface(&surface);

    // Off the surface: no node near the target, the path keeps its kind.
    path.BuildSegment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
    EXPECT_FALSE(path.BuildPathToPosition(D3DXVECTOR3(1, 1, 2), D3DXVECTOR3(50, 50, 0)));
    EXPECT_EQ(path.GetKind(), CPath::Segment);

    // A short walk gives a point list ending at the target's x, y.
    ASSERT_TRUE(path.BuildPathToPosition(D3DXVECTOR3(1, 1, 2), D3DXVECTOR3(3.5f, 1.2f, 0)));
    EXPECT_EQ(path.GetKind(), CPath::Points);
    EXPECT_EQ(path.GetPoints().back().point, D3DXVECTOR3(3.5f, 1.2f, 2.0f));

    // A long one gives a curve that ends at the target.
    path.SetSmoothNodePath(false);
    ASSERT_TRUE(path.BuildPathToPosition(D3DXVECTOR3(0.5f, 0.5f, 2), D3DXVECTOR3(9.5f, 9.5f, 0)));
    EXPECT_EQ(path.GetKind(), CPath::Curve);
    float end = path.GetLength();
    D3DXVECTOR3 p;
    path.GetPosition(end, p);
    EXPECT_LT(Distance(p, D3DXVECTOR3(9.5f, 9.5f, 2)), 0.01f);

    // Segments follow the surface height.
    path.BuildSegment(D3DXVECTOR3(1, 1, 10), D3DXVECTOR3(5, 1, 10));
    float d = 1;
    ASSERT_TRUE(path.GetPosition(d, p));
    EXPECT_FLOAT_EQ(p.z, 2.0f);
    path.SetFollowSurface(false);
    ASSERT_TRUE(path.GetPosition(d, p));
    EXPECT_FLOAT_EQ(p.z, 10.0f);

    EXPECT_FALSE(path.BuildPathBetweenNodes(surface.GetNode(0, 0), surface.GetNode(0, 0)));
    ASSERT_TRUE(path.BuildPathBetweenNodes(surface.GetNode(0, 0), surface.GetNode(0, 2)));
    EXPECT_EQ(path.GetKind(), CPath::Points);
}

} // namespace

/*
 * Tests CSpline, a curve through added points that answers with positions by distance travelled
 * along it. A test adds points and then queries; a length query after an added point measures the
 * curve anew, so GetLength comes before segments or point records are read. GetTangent goes with
 * the latest GetPoint and is read after it. The last tests cover drawing: first through the
 * CDebugInfo singleton, which is destroyed before and after so no lines carry over, then as
 * immediate draw calls found in a call log.
 */
#include <Engine/DebugInfo.h>
#include <Engine/Spline.h>

#include "../Utils/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The difference needs a variable of its own because D3DXVec3Length takes a pointer.
float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

// One path with the length it must measure; the name becomes the test's suffix, so it has to be
// unique and made of letters, digits or underscores.
struct ArcCase {
    const char* name;
    std::vector<D3DXVECTOR3> points;
    float expectedLength; // exact curve length (straight lines) or a bound
    float tolerance;
};

class SplineArcLength : public testing::TestWithParam<ArcCase> { };

TEST_P(SplineArcLength, LengthAndEndPoints)
{
    const ArcCase& c = GetParam();
    CSpline spline;
    for (const auto& p : c.points)
        spline.AddPoint(p);
    float length = spline.GetLength();
    EXPECT_NEAR(length, c.expectedLength, c.tolerance);
    EXPECT_EQ(spline.GetSegmentCount(), int(c.points.size()) - 1);
    // A point record holds the distance from the front, so the last one must equal the whole
    // length.
    EXPECT_FLOAT_EQ(spline.GetPointRecord(spline.GetPointCount() - 1).distance, length);

    D3DXVECTOR3 p;
    ASSERT_TRUE(spline.GetPoint(0.0f, p));
    EXPECT_LT(Distance(p, c.points.front()), 1e-4f);
    ASSERT_TRUE(spline.GetPoint(length, p));
    EXPECT_LT(Distance(p, c.points.back()), 1e-3f);
    // Both ends of the range 0 to length are answered above; a distance outside it fails and is
    // not clamped to an end.
    EXPECT_FALSE(spline.GetPoint(length + 1.0f, p));
    EXPECT_FALSE(spline.GetPoint(-1.0f, p));

    // Equal distances give (nearly) equal steps along the curve.
    const int steps = 40;
    D3DXVECTOR3 previous = c.points.front();
    float smallest = 1e9f, largest = 0.0f;
    for (int i = 1; i <= steps; ++i) {
        // The factor keeps the last sample inside the curve, where rounding could otherwise carry
        // it past the length and fail the query. On the path of length 10, step 40 asks for 9.999
        // and neighbouring samples lie about 0.25 apart.
        ASSERT_TRUE(spline.GetPoint(length * float(i) / steps * 0.9999f, p));
        float step = Distance(p, previous);
        smallest = std::fmin(smallest, step);
        largest = std::fmax(largest, step);
        previous = p;
    }
    // The ratio does not depend on the path's length: even spacing gives about 1, while sampling
    // by raw curve parameter could bunch the points together.
    EXPECT_LT(largest / smallest, 1.3f); // ten samples per segment
}

INSTANTIATE_TEST_SUITE_P(Cases, SplineArcLength,
    testing::Values(ArcCase { "TwoPointsStraight", { { 0, 0, 0 }, { 10, 0, 0 } }, 10.0f, 0.01f },
        ArcCase { "CollinearThree", { { 0, 0, 0 }, { 3, 4, 0 }, { 6, 8, 0 } }, 10.0f, 0.01f },
        // A quarter turn of radius 10 through five points: about 15.71.
        ArcCase { "QuarterCircle",
            { { 10, 0, 0 }, { 9.2388f, 3.8268f, 0 }, { 7.0711f, 7.0711f, 0 }, { 3.8268f, 9.2388f, 0 }, { 0, 10, 0 } },
            15.708f, 0.05f }),
    [](const testing::TestParamInfo<ArcCase>& info) { return std::string(info.param.name); });

TEST(Spline, TwoPointSegmentHasItsEndsAsOuterControls)
{
    CSpline spline;
    spline.AddPoint({ 1, 2, 3 });
    spline.AddPoint({ 4, 6, 3 });
    spline.GetLength();
    CSpline::TSplineSegment* segment = spline.GetSegment(0);
    EXPECT_EQ(segment->GetControlPoint(0), D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(segment->GetControlPoint(3), D3DXVECTOR3(4, 6, 3));
    // Index 7 gives the first control point again, not the last one, which wrapping by four would
    // reach.
    EXPECT_EQ(segment->GetControlPoint(7), D3DXVECTOR3(1, 2, 3));
    D3DXVECTOR3 p;
    // The ends differ by (3, 4, 0), a length of 5, so distance 2.5 is the middle: (2.5, 4, 3). The
    // unit tangent is (3/5, 4/5, 0).
    ASSERT_TRUE(spline.GetPoint(2.5f, p));
    EXPECT_NEAR(p.x, 2.5f, 0.02f);
    EXPECT_NEAR(p.y, 4.0f, 0.02f);
    EXPECT_NEAR(spline.GetTangent().x, 0.6f, 1e-3f);
    EXPECT_NEAR(spline.GetTangent().y, 0.8f, 1e-3f);
}

TEST(Spline, AddedPointExtendsTheLengthOnTheNextQuery)
{
    CSpline spline;
    spline.AddPoint({ 0, 0, 0 });
    spline.AddPoint({ 5, 0, 0 });
    float first = spline.GetLength();
    spline.AddPoint({ 5, 5, 0 });
    // Adding a point measures nothing yet: its record reads 0 until the next length query fills it
    // in.
    EXPECT_FLOAT_EQ(spline.GetPointRecord(2).distance, 0.0f);
    float second = spline.GetLength();
    // The new point lies 5 from the previous one and a curve through both cannot be shorter than
    // that, so 4.5 leaves half a unit for measuring error.
    EXPECT_GT(second, first + 4.5f);
    EXPECT_FLOAT_EQ(spline.GetPointRecord(2).distance, second);
    // Removing the point must also trigger a new measurement, which brings back the two-point
    // length.
    spline.RemovePoint(2);
    EXPECT_NEAR(spline.GetLength(), first, 1e-4f);
}

TEST(Spline, BoundaryDistanceAnswersFromTheEarlierSegment)
{
    CSpline spline;
    spline.AddPoint({ 0, 0, 0 });
    spline.AddPoint({ 5, 0, 0 });
    spline.AddPoint({ 5, 5, 0 });
    spline.GetLength();
    float boundary = spline.GetPointRecord(1).distance;
    D3DXVECTOR3 p;
    // This distance is the end of segment 0 and the start of segment 1, so both hold it and the
    // earlier one has to win.
    ASSERT_TRUE(spline.GetPoint(boundary, p));
    EXPECT_LT(Distance(p, { 5, 0, 0 }), 1e-3f);
    // The earlier segment runs along x, so its tangent there has no y turn yet
    // as large as the later one's start.
    EXPECT_GT(spline.GetTangent().x, 0.5f);
}

TEST(Spline, TooFewPointsAreLoggedOnceForTheSpline)
{
    CSpline spline;
    // The capture has to exist before the first failing query, since the message is logged just
    // once.
    LogCapture log;
    D3DXVECTOR3 p;
    EXPECT_FALSE(spline.GetPoint(0.0f, p));
    EXPECT_FLOAT_EQ(spline.GetLength(), 0.0f);
    spline.AddPoint({ 1, 1, 1 });
    EXPECT_FLOAT_EQ(spline.GetLength(), 0.0f);
    const std::string text = log.Text();
    size_t count = 0;
    // Three queries fail above, one with no points and two with a single point or none, yet the
    // message may appear once. Searching again from one character past each match counts every
    // occurrence.
    for (size_t at = text.find("Error: spline must have more than one point!"); at != std::string::npos;
         at = text.find("Error: spline must have more than one point!", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find("Error: spline must have more than one point!\n"), std::string::npos) << "a line of its own";
    // The earlier failure is not remembered: a second point makes the spline measurable again.
    spline.AddPoint({ 2, 1, 1 });
    EXPECT_NEAR(spline.GetLength(), 1.0f, 1e-3f);
    spline.Clear();
    EXPECT_EQ(spline.GetPointCount(), 0);
}

TEST(Spline, ChordDistancePointLiesAtTheRadius)
{
    CSpline spline;
    spline.AddPoint({ 0, 0, 0 });
    spline.AddPoint({ 10, 0, 0 });
    spline.AddPoint({ 10, 10, 0 });
    spline.AddPoint({ 0, 10, 0 });
    float length = spline.GetLength();
    D3DXVECTOR3 start, found;
    ASSERT_TRUE(spline.GetPoint(2.0f, start));
    // The radius is a straight-line distance from the point at 2.0, not a distance along the
    // curve.
    spline.GetPointAtChordDistance(2.0f, 3.0f, found);
    EXPECT_NEAR(Distance(found, start), 3.0f, 0.05f);
    // Beyond the end the last control point answers.
    spline.GetPointAtChordDistance(length - 0.5f, 50.0f, found);
    // The control points fit a square of side 10, so nothing on the curve is 50 away. The
    // comparison is exact because the control point itself is returned.
    EXPECT_EQ(found, D3DXVECTOR3(0, 10, 0));
}

// A radius whose twentieth lies below the spacing of floats at the distance
// once walked without end; the point found still lies at the radius.
TEST(Spline, ChordDistanceOfATinyRadiusIsFound)
{
    CSpline spline;
    spline.AddPoint({ 0, 0, 0 });
    spline.AddPoint({ 4000, 0, 0 });
    struct Row {
        float distance, radius;
    };
    // Floats near 3000 are about 0.00024 apart, so adding a twentieth of 1e-4, which is 0.000005,
    // leaves the distance unchanged. A zero radius gives no step at all, even at a small distance.
    for (const Row row :
        { Row { 3000.0f, 1e-4f }, Row { 3000.0f, 1e-30f }, Row { 0.5f, 1e-30f }, Row { 2.0f, 0.0f } }) {
        SCOPED_TRACE(testing::Message() << row.distance << " " << row.radius);
        D3DXVECTOR3 start, found;
        ASSERT_TRUE(spline.GetPoint(row.distance, start));
        spline.GetPointAtChordDistance(row.distance, row.radius, found);
        // Within a step of the floats at the distance.
        EXPECT_NEAR(found.x, start.x, 1e-3f);
        EXPECT_NEAR(found.y, 0.0f, 1e-3f);
    }
}

TEST(Spline, HermiteSegmentRunsFromItsFirstToItsSecondPosition)
{
    CSpline::THermiteSegment segment({ 0, 0, 0 }, { 4, 0, 0 }, { 4, 0, 0 }, { 4, 0, 0 }, 0.25f);
    EXPECT_NEAR(segment.GetLength(), 4.0f, 0.01f);
    // A segment takes a fraction from 0 to 1 rather than a distance: 0.5 gives x = 2 and 1 gives x
    // = 4.
    D3DXVECTOR3 p = segment.GetPoint(0.5f);
    EXPECT_NEAR(p.x, 2.0f, 0.05f);
    EXPECT_NEAR(segment.GetDirection().x, 1.0f, 1e-3f);
    p = segment.GetPoint(1.0f);
    EXPECT_NEAR(p.x, 4.0f, 0.01f);
}

// A distance is answered by the first segment that holds it, whatever the
// path's shape: zero-length segments (repeated points, at the ends too), a
// point at infinity, a point that is not a number (every segment from it on
// measures NaN and holds nothing). Each segment's bounds are probed on and
// just beside them, against a walk from the front over the segments.
TEST(Spline, EachDistanceIsAnsweredByTheFirstSegmentHoldingIt)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<D3DXVECTOR3> points;
    } rows[] = {
        { "RepeatedPoints",
            { { 0, 0, 0 }, { 0, 0, 0 }, { 3, 0, 0 }, { 3, 0, 0 }, { 3, 0, 0 }, { 3, 4, 0 }, { 1, 1, 1 },
                { 1, 1, 1 } } },
        { "AllOnePoint", { { 2, 2, 2 }, { 2, 2, 2 }, { 2, 2, 2 } } },
        { "PointAtInfinity", { { 0, 0, 0 }, { 1, 0, 0 }, { inf, 0, 0 }, { 2, 0, 0 }, { 3, 0, 0 } } },
        { "PointNotANumber", { { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 }, { nan, 0, 0 }, { 3, 0, 0 }, { 4, 0, 0 } } },
        { "ManySegments", {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CSpline spline;
        for (const auto& p : row.points)
            spline.AddPoint(p);
        // The row without points stands for a generated path of 300 points, which makes 299
        // segments.
        if (row.points.empty())
            for (int i = 0; i < 300; ++i)
                spline.AddPoint({ float(i / 3), float(i % 5), 0 }); // every third step repeats
        spline.GetLength();
        // Negative zero compares equal to zero, so it has a holder; NaN fails both bound
        // comparisons and never has one.
        std::vector<float> distances = { -1.0f, -0.0f, 0.0f, nan, inf, -inf, spline.GetLength() + 1.0f };
        for (int i = 0; i < spline.GetSegmentCount(); ++i)
            for (float bound : { spline.GetSegment(i)->start, spline.GetSegment(i)->end })
                for (float d : { bound, std::nextafter(bound, -inf), std::nextafter(bound, inf) })
                    distances.push_back(d);
        for (float d : distances) {
            SCOPED_TRACE(d);
            // The plain walk is the reference and stops at the first match. In AllOnePoint both
            // segments run from 0 to 0, so distance 0 belongs to segment 0.
            int holder = -1;
            for (int i = 0; i < spline.GetSegmentCount() && holder < 0; ++i)
                if (spline.GetSegment(i)->start <= d && d <= spline.GetSegment(i)->end)
                    holder = i;
            // The starting value shows that a failed query leaves the caller's point untouched.
            D3DXVECTOR3 p(7, 7, 7);
            ASSERT_EQ(spline.GetPoint(d, p), holder >= 0);
            if (holder < 0) {
                EXPECT_EQ(p, D3DXVECTOR3(7, 7, 7));
                continue;
            }
            // Copied by value before the segment is evaluated again below, so that call cannot
            // change what the spline answered.
            const D3DXVECTOR3 tangent = spline.GetTangent();
            CSpline::TSplineSegment* s = spline.GetSegment(holder);
            const float span = s->end - s->start;
            // A zero-length segment would divide 0 by 0, so it is evaluated at fraction 0.
            const D3DXVECTOR3 expected = s->GetPoint(span > 0.0f ? (d - s->start) / span : 0.0f);
            // Bytes are compared because infinite points can yield NaN, which is unequal to itself
            // under ==.
            EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0) << "segment " << holder;
            EXPECT_EQ(std::memcmp(&tangent, &s->GetTangent(), sizeof tangent), 0) << "segment " << holder;
        }
    }
}

TEST(Spline, DebugDrawStopsShortOfTheLastThousandth)
{
    CDebugInfo::DestroyInstance();
    CSpline spline;
    spline.AddPoint({ 0, 0, 0 });
    spline.AddPoint({ 100, 0, 0 });
    spline.GetLength();
    spline.DebugDraw(D3DXVECTOR4(1, 0, 0, 1));
    const auto& vertices = CDebugInfo::GetInstance()->GetWorldLines().GetVertices();
    // The curve's 1000 pieces come first (two vertices each), then the markers.
    ASSERT_GT(vertices.size(), 2000u);
    float farthest = 0.0f;
    // Vertices after the first 2000 belong to the markers and would spoil the maximum.
    for (size_t i = 0; i < 2000; ++i)
        farthest = std::fmax(farthest, vertices[i].x);
    // Each thousandth of this line is 0.1 long, so a curve stopping one short ends near 99.9,
    // between the two bounds; one drawn to 100 fails.
    EXPECT_GT(farthest, 99.8f);
    EXPECT_LT(farthest, 99.97f);
    CDebugInfo::DestroyInstance();
}

} // namespace

#include "SceneTestSupport.h"

namespace {

// The immediate drawings: one line-list draw per line, in the colour packed
// into the texture factor, the states restored afterwards.
class SplineDrawing : public scene_test::SceneTest { };

TEST_F(SplineDrawing, SegmentsAndTangentsAreDrawnAsLines)
{
    CSpline spline;
    for (const D3DXVECTOR3& p : { D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(20, 5, 0) })
        spline.AddPoint(p);
    ASSERT_GT(spline.GetLength(), 0.0f);
    const DWORD factorBefore = manager->GetRenderState(D3DRS_TEXTUREFACTOR);
    const struct {
        const char* name;
        int segment; // -1: the tangent
        int count;
        size_t draws;
    } rows[] = { { "FirstSegment", 0, 8, 8 }, { "SecondSegment", 1, 3, 3 }, { "NoLines", 0, 0, 0 },
        { "Tangent", -1, 0, 1 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing per row keeps the draws of earlier rows out of this row's count.
        log->Clear();
        if (row.segment >= 0)
            spline.DrawSegment(spline.GetSegment(row.segment), D3DXVECTOR4(1, 0.5f, 0, 2), row.count);
        else
            spline.DrawTangent(5.0f, 3.0f, D3DXVECTOR4(1, 0.5f, 0, 2));
        const auto draws = log->Find("DrawPrimitiveUP");
        ASSERT_EQ(draws.size(), row.draws);
        for (const auto& draw : draws) {
            EXPECT_EQ(draw.Arg(0), uint64_t(D3DPT_LINELIST));
            EXPECT_EQ(draw.Arg(1), 1u);
            // The stride of 12 bytes is three floats: a vertex carries a position and no colour.
            EXPECT_EQ(draw.Arg(3), 12u);
        }
        if (row.draws > 0) {
            bool packed = false;
            // Other render states are set and the factor is put back as well, so one matching call
            // is enough. The colour (1, 0.5, 0, 2) packs as alpha, red, green, blue: alpha 2 is
            // clamped to FF, and 0.5 * 255 = 127.5 rounds up to 80 in hex.
            for (const auto& call : log->Find("SetRenderState"))
                packed = packed || (call.Arg(0) == D3DRS_TEXTUREFACTOR && call.Arg(1) == 0xFFFF8000u);
            EXPECT_TRUE(packed);
        }
        EXPECT_EQ(manager->GetRenderState(D3DRS_TEXTUREFACTOR), factorBefore);
        EXPECT_EQ(manager->GetStateLevel(), 0);
    }
    log->Clear();
    spline.DrawTangent(spline.GetLength() + 1.0f, 3.0f, D3DXVECTOR4(1, 1, 1, 1)); // past the end
    EXPECT_EQ(log->Count("DrawPrimitiveUP"), 0u);
}

} // namespace

/*
 * Builds paths for units as a curve, a point list, a straight segment or a circular arc, and turns
 * a distance along one into a place and a heading. A builder sets kind and fills the data which
 * that kind uses; GetLength and GetPosition then switch on kind. GetPosition also stores its
 * result in position and direction, so sampling, look-ahead tests and drawing all move that shared
 * state. Paths over a surface first collect nodes in nodePath, which NodePathFits must accept
 * before points are made from them. Building switches loop off, so a looping path needs it set
 * afterwards.
 */
#include <Engine/Path.h>

#include <Engine/DebugInfo.h>
#include <Engine/Log.h>
#include <Engine/MathUtils.h>
#include <Engine/Object.h>
#include <Engine/Unit.h>
#include <Engine/UnitManager.h>
#include <Engine/UnitSurface.h>

#include "UnitsLog.h"

#include <algorithm>
#include <cmath>

namespace {

// D3DXVec3Length wants an address; the const reference lets callers pass a temporary such as end -
// start.
float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &v);
    return n;
}

// Draws an upside-down pyramid standing on p: a pole of height s, four lines from p to the tips
// around its top, and a cross joining the tips. The tips lie s / 4 from the pole, so a size of 100
// gives arms of 25.
void Marker(CDebugInfo* overlay, const D3DXVECTOR3& p, float s, float r, float g, float b)
{
    const D3DXVECTOR3 top = p + D3DXVECTOR3(0, 0, s);
    const float q = s / 4;
    const D3DXVECTOR3 ends[4] = { top + D3DXVECTOR3(q, 0, 0), top - D3DXVECTOR3(q, 0, 0), top + D3DXVECTOR3(0, q, 0),
        top - D3DXVECTOR3(0, q, 0) };
    overlay->AddLine(p, top, r, g, b, 255);
    for (const auto& end : ends)
        overlay->AddLine(p, end, r, g, b, 255);
    overlay->AddLine(ends[0], ends[1], r, g, b, 255);
    overlay->AddLine(ends[2], ends[3], r, g, b, 255);
}

} // namespace

// For a point list the last point already carries the summed distance, so nothing is added up
// here. For an arc, sweep is an angle in radians, which makes sweep * radius the arc's length.
float CPath::GetLength()
{
    switch (kind) {
    case Curve:
        return curve.GetLength();
    case Points:
        return points.empty() ? 0.0f : points.back().distance;
    case Segment:
        return Length(segmentEnd - segmentStart);
    case Round:
        return sweep * radius;
    default:
        return 0.0f;
    }
}

// Writes the place at distance d to output and returns false once the path has ended. On a looping
// path d itself is wrapped, so the caller gets the reduced distance back. Callers preset output
// with a valid position, because some branches return without writing it and the arc sets only x
// and y.
bool CPath::GetPosition(float& d, D3DXVECTOR3& output)
{
    if (kind != None && loop) {
        // Only a distance beyond the length wraps: on a loop of 60, 70 becomes 10, while exactly
        // 60 stays 60 and still means the end.
        const float length = GetLength();
        if (length > 0 && d > length)
            d = fmodf(d, length);
    }
    switch (kind) {
    case Curve: {
        const float length = curve.GetLength();
        D3DXVECTOR3 p;
        // A distance past the end is held at the end of the curve: output still gets the last
        // place, but the answer is false. Exactly the length still answers true, unlike the point
        // list and the segment.
        const bool result = !(d > length);
        if (curve.GetPosition(result ? d : length, p)) {
            position = p;
            output = position;
            direction = curve.GetTangent();
        }
        return result;
    }
    case Points: {
        const size_t n = points.size();
        if (n == 0)
            return false;
        // At or past the last point the path rests there and answers false. The heading is that of
        // the last stretch, and a list of one point leaves direction as it was.
        if (!(d < points[n - 1].distance)) {
            position = points[n - 1].point;
            if (n >= 2)
                direction = Normalized(points[n - 1].point - points[n - 2].point);
            output = position;
            return false;
        }
        // Finds the first point lying beyond d, so d falls in the stretch from i - 1 to i. Points
        // at equal distances are stepped over, which keeps the divisor below above zero for any d
        // from 0 up.
        size_t i = 1;
        while (i < n && !(points[i].distance > d))
            ++i;
        if (i >= n)
            i = n - 1;
        // The share of the stretch already covered. With points at distances 0, 10 and 30 and d =
        // 15, i is 2 and w is (15 - 10) / 20 = 0.25.
        const float w = (d - points[i - 1].distance) / (points[i].distance - points[i - 1].distance);
        position = points[i - 1].point * (1 - w) + points[i].point * w;
        direction = Normalized(points[i].point - points[i - 1].point);
        output = position;
        return true;
    }
    case Segment: {
        // A segment without length has no direction to divide out, so it ends where it starts and
        // direction keeps its old value.
        if (segmentStart == segmentEnd) {
            position = segmentStart;
            output = position;
            return false;
        }
        const float length = Length(segmentEnd - segmentStart);
        const D3DXVECTOR3 u = (segmentEnd - segmentStart) / length;
        // From the full length on, the position is held at the end point and the answer is false.
        // The heading is not computed here: BuildSegment set it.
        const bool on = length > d;
        position = segmentStart + u * (on ? d : length);
        if (followSurface && surface && surface->IsActive())
            surface->GetHeight(position.x, position.y, position);
        output = position;
        return on;
    }
    case Round: {
        // Distance becomes the angle travelled. At the end of the sweep neither output nor
        // position is touched.
        const float t = d / radius;
        if (!(sweep > t))
            return false;
        const float a = turn == 1 ? startAngle - t : startAngle + t;
        // Only x and y are set, so the height is the one the caller put into output, and it is
        // copied into position below. If the place is off the surface, output has already changed
        // but position has not.
        output.x = centre.x + radius * std::cos(a);
        output.y = centre.y + radius * std::sin(a);
        if (followSurface && surface && !surface->IsOnSurface(output))
            return false;
        position = output;
        // The sign of up makes the cross product point along the travel. With turn 1 the angle
        // falls: at radial (1, 0, 0) the tangent is (0, -1, 0). As up is vertical, the heading
        // stays level even if centre lies at another height.
        const D3DXVECTOR3 up(0, 0, turn == 1 ? 1.0f : -1.0f);
        const D3DXVECTOR3 radial = position - centre;
        D3DXVECTOR3 tangent;
        D3DXVec3Cross(&tangent, &radial, &up);
        direction = Normalized(tangent);
        return true;
    }
    default:
        return false;
    }
}

// Checks the nodes just found against the point limit and the memory budget. A refusal empties the
// path, nodePath included, so builders must call this before they add points and must stop when it
// answers false.
bool CPath::NodePathFits()
{
    // Each node becomes a point of the path, and one more may follow.
    if (nodePath.size() + 1 > MostPathPoints) {
        // Said once for the surface: a behaviour asks again every frame.
        if (UnitsLogOnce(surface, "a path over the surface of too many nodes"))
            LogMessage(&g_Log, "Error: a path over the surface of %zu nodes is not made, at most %zu.\n",
                nodePath.size(), MostPathPoints - 1);
        // Comes after the message, which still needs the size of nodePath.
        Clear();
        return false;
    }
    // What the path will hold: each node as a point of its curve.
    if (nodePath.size() + 1 <= mostHeldBytes / (LuaHeldPathPointBytes + sizeof(RegularNet::Node*)))
        return true;
    Clear();
    // Set only when the memory budget refuses the path, so it can be told apart from one with too
    // many nodes.
    refused = true;
    return false;
}

size_t CPath::HeldBytes() const
{
    return points.size() * sizeof(PathPoint) + nodePath.size() * sizeof(RegularNet::Node*)
        + curve.GetControlPoints().size() * LuaHeldPathPointBytes;
}

void CPath::Clear()
{
    // What the path held is given back, not kept for the next one.
    kind = None;
    // Swapping with an empty temporary frees the storage; clear() would keep the capacity, which
    // HeldBytes does not show as it counts sizes.
    std::vector<RegularNet::Node*>().swap(nodePath);
    std::vector<PathPoint>().swap(points);
    curve.Clear();
}

// Four or more places become a curve; two or three become a point list with running distances. The
// old path is dropped before the count is checked, so a list that is too short leaves no path at
// all.
bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& list)
{
    loop = false;
    Clear();
    if (list.size() < 2) {
        LogMessage(&g_Log, "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
        return false;
    }
    if (list.size() > 3) {
        kind = Curve;
        for (const auto& p : list)
            curve.AddPoint(p);
    } else {
        kind = Points;
        // Each distance is the one before it plus the new stretch: (0, 0, 0), (3, 4, 0) and (3,
        // 10, 0) get 0, 5 and 11. GetLength and GetPosition rely on these never falling.
        points.push_back({ 0.0f, list[0] });
        for (size_t i = 1; i < list.size(); ++i)
            points.push_back({ points.back().distance + Length(list[i] - list[i - 1]), list[i] });
    }
    return true;
}

// Data of an earlier kind is left in place, since kind alone decides what is read. With equal ends
// direction keeps its last value, as there is nothing to normalise.
bool CPath::BuildSegment(const D3DXVECTOR3& start, const D3DXVECTOR3& end)
{
    loop = false;
    segmentStart = start;
    segmentEnd = end;
    kind = Segment;
    if (start != end)
        direction = Normalized(end - start);
    return true;
}

// The circle is drawn 1% wider than the start's distance from c: a start 10 away gives a radius of
// 10.1. The result is false when start and c coincide, and it must be checked because GetPosition
// divides by radius.
bool CPath::BuildRoundPath(const D3DXVECTOR3& c, const D3DXVECTOR3& start, int turnValue, float sweepValue)
{
    loop = false;
    kind = Round;
    centre = c;
    turn = turnValue;
    sweep = sweepValue;
    segmentStart = start;
    DirectionToYawPitch(start - c, &startAngle, nullptr);
    radius = Length(start - c) * 1.01f;
    return radius > 0;
}

// Leads from s to e around c with eleven control points, turning by equal angles while the radius
// changes evenly. For s = (10, 0, 0), c at the origin and e = (0, 20, 0), point 5 is turned by 45
// degrees at radius 15.
bool CPath::BuildArcPath(const D3DXVECTOR3& s, const D3DXVECTOR3& c, const D3DXVECTOR3& e)
{
    loop = false;
    kind = Curve;
    curve.Clear();
    D3DXVECTOR3 u = s - c, v = e - c;
    const float rs = Length(u), re = Length(v);
    u = Normalized(u);
    v = Normalized(v);
    const float cosine = D3DXVec3Dot(&u, &v);
    // Rounding can push the cosine of two unit vectors slightly outside -1 to 1, where acos gives
    // NaN, so both sides are clamped.
    const float angle = cosine > 1.0f ? 0.0f : std::acos(std::max(-1.0f, cosine));
    // q is v turned a quarter clockwise, so its dot product with u is positive when e lies
    // anticlockwise of s. That gives the sign of the turn and keeps it on the shorter side; a
    // result of 0 counts as clockwise.
    const D3DXVECTOR3 q(v.y, -v.x, 0);
    const float qLength = Length(q) * Length(u);
    const float qCos = qLength > 0 ? D3DXVec3Dot(&q, &u) / qLength : 0.0f;
    const float sign = (qCos > 0 || qCos > 1) ? 1.0f : -1.0f;
    curve.AddPoint(s);
    for (int i = 1; i <= 9; ++i) {
        D3DXMATRIX rotation;
        D3DXMatrixRotationZ(&rotation, sign * float(i) * angle / 10.0f);
        D3DXVECTOR3 r;
        D3DXVec3TransformNormal(&r, &u, &rotation);
        const float ri = (1 - float(i) / 10) * rs + (float(i) / 10) * re;
        curve.AddPoint(c + r * ri);
    }
    curve.AddPoint(e);
    return true;
}

// The first object is the centre and the second the end. The same object for both would put the
// end on the centre, so it is refused, and the path held so far stays.
bool CPath::BuildArcPathAroundObjects(const D3DXVECTOR3& start, Object* c, Object* e)
{
    if (!c || !e || c == e)
        return false;
    const float* cp = c->GetPosition();
    const float* ep = e->GetPosition();
    return BuildArcPath(start, D3DXVECTOR3(cp[0], cp[1], cp[2]), D3DXVECTOR3(ep[0], ep[1], ep[2]));
}

// Setting kind to None first means that a failed search leaves no path. Five or more nodes make a
// curve, two to four a point list.
bool CPath::BuildPathBetweenNodes(RegularNet::Node* a, RegularNet::Node* b)
{
    loop = false;
    kind = None;
    if (!surface || !surface->IsActive() || !a || !b || a == b)
        return false;
    // The search may append to the list it is given, so old nodes have to go first.
    nodePath.clear();
    if (!surface->FindPath(a, b, nodePath, thinNodePaths) || !NodePathFits())
        return false;
    if (nodePath.size() >= 5) {
        kind = Curve;
        curve.Clear();
        for (const auto* node : nodePath)
            curve.AddPoint(node->Position());
    } else if (nodePath.size() >= 2) {
        kind = Points;
        points.clear();
        points.push_back({ 0.0f, nodePath[0]->Position() });
        for (size_t i = 1; i < nodePath.size(); ++i)
            points.push_back({ points.back().distance + Length(nodePath[i]->Position() - nodePath[i - 1]->Position()),
                nodePath[i]->Position() });
    } else {
        return false;
    }
    return true;
}

// As a curve, start takes the place of the first node; as a point list, start is put before all
// the nodes. nodePath must hold at least one node in the list case for the path to have any
// length.
void CPath::FillFromNodes(const D3DXVECTOR3* start, size_t, bool asCurve)
{
    if (asCurve) {
        kind = Curve;
        curve.Clear();
        curve.AddPoint(*start);
        for (size_t i = 1; i < nodePath.size(); ++i)
            curve.AddPoint(nodePath[i]->Position());
    } else {
        kind = Points;
        points.clear();
        points.push_back({ 0.0f, *start });
        for (const auto* node : nodePath)
            points.push_back(
                { points.back().distance + Length(node->Position() - points.back().point), node->Position() });
    }
}

// A single node is enough here, because p itself is the other end of the path.
bool CPath::BuildPathToNode(const D3DXVECTOR3& p, RegularNet::Node* b)
{
    loop = false;
    kind = None;
    if (!b || !surface || !surface->IsActive())
        return false;
    nodePath.clear();
    if (!surface->FindPathFromPoint(p, b, nodePath, thinNodePaths) || nodePath.empty() || !NodePathFits())
        return false;
    FillFromNodes(&p, 1, nodePath.size() >= 6);
    return true;
}

// The missing surface and the missing target node are checked before kind is reset, so these two
// failures keep the old path, though loop is already off.
bool CPath::BuildPathToPosition(const D3DXVECTOR3& p, const D3DXVECTOR3& t)
{
    loop = false;
    if (!surface)
        return false;
    RegularNet::Node* b = surface->FindNodeAt(t.x, t.y);
    if (!b)
        return false;
    kind = None;
    if (!surface->IsActive())
        return false;
    nodePath.clear();
    if (!surface->FindPathFromPoint(p, b, nodePath, thinNodePaths) || nodePath.empty() || !NodePathFits())
        return false;
    const bool asCurve = nodePath.size() >= 6;
    FillFromNodes(&p, 1, asCurve);
    // The path ends at the exact x and y asked for, at the height of the node found there. The
    // added distance is measured from b, which relies on b being the last node of the path.
    const D3DXVECTOR3 f(t.x, t.y, b->z);
    if (asCurve)
        curve.AddPoint(f);
    else
        points.push_back({ points.back().distance + Length(f - b->Position()), f });
    return true;
}

// Samples a path at 31 places and keeps the nearest to the point. The end of
// the path counts as a valid sample for every kind: point lists, segments and
// arcs answer false exactly at their end, which would otherwise fail short
// custom paths.
bool CPath::SampleNearest(CPath* path, const D3DXVECTOR3& point, D3DXVECTOR3& best, float& bestDistance)
{
    // A length of 60 gives samples at 0, 2, 4 and so on to 60. The last uses the length itself,
    // free of rounding from 30 * step. Sampling leaves the position and direction of the path at
    // its last sample, not at the nearest.
    const float length = path->GetLength();
    const float step = length / 30.0f;
    float nearest = 0;
    bool found = false;
    for (int c = 0; c <= 30; ++c) {
        float d = c == 30 ? length : float(c) * step;
        D3DXVECTOR3 sample = path->position;
        bool ok = path->GetPosition(d, sample);
        // Retries just before the end: for a length of 100 that is about 99.999. A failure at an
        // earlier sample, such as an arc leaving its surface, fails the whole search.
        if (!ok && c == 30 && length > 0) {
            d = length * (1.0f - 1e-5f);
            sample = path->position;
            ok = path->GetPosition(d, sample);
        }
        if (!ok)
            return false;
        const float distance = Length(sample - point);
        if (!found || distance < nearest) {
            found = true;
            nearest = distance;
            best = sample;
            bestDistance = d;
        }
    }
    return found;
}

// Turns this path into a link from its place at current to the other path, and gives the distance
// at which to go on there. With extra 0 the link is a straight segment to the nearest sample.
// Otherwise it is a curve that leaves and arrives along the headings of the two paths.
bool CPath::BuildIntermediatePath(float current, CPath* other, float& otherDistance, float extra)
{
    if (!other) {
        LogMessage(&g_Log, "Error at function CPath::BuildIntermediatePath, new path is null.\n");
        return false;
    }
    D3DXVECTOR3 p0 = position;
    if (!GetPosition(current, p0)) {
        LogMessage(
            &g_Log, "Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
        return false;
    }
    // GetPosition has just set direction; it is copied before anything else is sampled or built.
    const D3DXVECTOR3 d0 = direction;
    D3DXVECTOR3 n;
    float dN = 0;
    if (!SampleNearest(other, p0, n, dN)) {
        LogMessage(
            &g_Log, "Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
        return false;
    }
    if (extra == 0) {
        BuildSegment(p0, n);
        otherDistance = dN;
        return true;
    }
    loop = false;
    Clear();
    kind = Curve;
    curve.AddPoint(p0);
    curve.AddPoint(p0 + d0 * (extra / 3));
    // The link joins extra further along: nearest at 40 and extra 30 meet at 70, with the inner
    // control points 10 from the ends. If the other path loops, GetPosition wraps dN, and the
    // wrapped value is handed back.
    dN += extra;
    D3DXVECTOR3 p2 = n;
    if (!other->GetPosition(dN, p2)) {
        LogMessage(
            &g_Log, "Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
        Clear();
        return false;
    }
    // Valid only after the GetPosition call above, since SampleNearest left the other path's
    // direction at its end.
    const D3DXVECTOR3 d2 = other->direction;
    curve.AddPoint(p2 - d2 * (extra / 3));
    curve.AddPoint(p2);
    otherDistance = dN;
    return true;
}

bool CPath::FindNearestSample(const D3DXVECTOR3& point, D3DXVECTOR3& out, float& distance)
{
    return SampleNearest(this, point, out, distance);
}

// Tells whether walking up to lookAhead meets the end. A length of 100, a lookAhead of 40 and 4
// samples test 10, 20, 30 and 40. Any false answer from GetPosition counts as the end, also an arc
// place off the surface.
bool CPath::EndsWithin(float lookAhead, int samples)
{
    if (lookAhead < 0)
        return true;
    if (samples <= 0)
        return false;
    const bool wasLooping = loop;
    // A looping path would wrap instead of ending, so loop is off while sampling and put back
    // afterwards.
    loop = false;
    const float step = std::min(GetLength(), lookAhead) / float(samples);
    bool ends = false;
    for (int i = 1; i <= samples && !ends; ++i) {
        float d = float(i) * step;
        D3DXVECTOR3 p = position;
        ends = !GetPosition(d, p);
    }
    loop = wasLooping;
    return ends;
}

// A place that GetPosition refuses counts as blocked, just like a collision. Without a manager
// only the path itself is tested. A negative lookAhead means blocked, and fewer than one sample
// means free.
bool CPath::IsPathBlocked(float lookAhead, CUnit* unit, UnitManager* manager, int samples)
{
    if (lookAhead < 0)
        return true;
    if (samples < 1)
        return false;
    const float step = std::min(GetLength(), lookAhead) / float(samples);
    for (int i = 1; i <= samples; ++i) {
        float d = float(i) * step;
        D3DXVECTOR3 p = position;
        if (!GetPosition(d, p))
            return true;
        if (manager && manager->CollidesWithOtherUnit(p, unit))
            return true;
    }
    return false;
}

// Calls GetPosition for curves and arcs, so drawing those moves position and direction. Markers
// are as tall as the longer side of a surface cell, or 100 without a surface.
void CPath::DebugDraw()
{
    CDebugInfo* overlay = CDebugInfo::GetInstance();
    const float size = surface ? std::max(surface->GetNet().GetCellSizeX(), surface->GetNet().GetCellSizeY()) : 100.0f;
    const bool wasLooping = loop;
    loop = false;
    switch (kind) {
    case Curve:
        if (!curve.GetControlPoints().empty()) {
            curve.DebugDraw(D3DXVECTOR4(0, 0, 255, 255));
            D3DXVECTOR3 p = position;
            float d = 0;
            if (GetPosition(d, p) || true)
                Marker(overlay, p, size, 255, 0, 0);
            d = GetLength() - 0.01f;
            GetPosition(d, p);
            Marker(overlay, p, size, 255, 0, 0);
        }
        break;
    case Points:
        if (points.size() >= 2) {
            Marker(overlay, points.front().point, size, 255, 0, 0);
            for (size_t i = 1; i < points.size(); ++i) {
                // Stretches alternate between blue and red, starting with blue, so that
                // neighbouring points can be told apart.
                const bool blue = i % 2 == 1;
                overlay->AddLine(
                    points[i - 1].point, points[i].point, blue ? 0.0f : 255.0f, 0, blue ? 255.0f : 0.0f, 255);
            }
            Marker(overlay, points.back().point, size, 255, 0, 0);
        }
        break;
    case Segment:
        overlay->AddLine(segmentStart, segmentEnd, 0, 0, 255, 255);
        break;
    case Round: {
        // Nine lines of a tenth of the arc each, which keeps b short of the end, where GetPosition
        // answers false.
        const float e = sweep * radius / 10.0f;
        for (int i = 1; i <= 9; ++i) {
            D3DXVECTOR3 a = position, b = position;
            float da = float(i - 1) * e, db = float(i) * e;
            if (GetPosition(da, a) && GetPosition(db, b))
                overlay->AddLine(a, b, 0, 255, 0, 255);
        }
        break;
    }
    default:
        break;
    }
    loop = wasLooping;
}

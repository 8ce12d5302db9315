/*
 * Builds a fixed landscape and answers questions about it by position: ground height, water level,
 * river distance, field, road, village and wood. The constructor places the features in an order
 * that matters, since each stage reads what earlier ones stored: bridges and villages, then roads,
 * woods and lone trees. The river, the hills and the fields are not stored at all; they are
 * computed afresh from formulas and hashes, so the same point gives the same answer each time.
 * DetailWeight ties the parts together by fading hills and valley to a flat plain at the border of
 * the detailed square.
 */
#include "World.h"

#include "image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace content::landscape {

namespace {

constexpr float kPi = 3.14159265358979f;

// The static inside is built on the first call and shared afterwards, and C++ makes that first
// construction safe when several threads arrive together.
const Noise& HillNoise()
{
    static const Noise noise(0x5EED1u);
    return noise;
}

const Noise& SmallHillNoise()
{
    static const Noise noise(0x5EED2u);
    return noise;
}

float Distance(Float2 a, Float2 b)
{
    return std::hypot(a.u - b.u, a.v - b.v);
}

float SegmentDistance(Float2 p, Float2 a, Float2 b)
{
    const float dx = b.u - a.u, dy = b.v - a.v;
    const float len2 = dx * dx + dy * dy;
    // The projection is clamped to the segment, so a point past an end measures to that end. A
    // segment of zero length takes t = 0 and measures to its single point.
    float t = len2 > 0 ? ((p.u - a.u) * dx + (p.v - a.v) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return std::hypot(p.u - (a.u + t * dx), p.v - (a.v + t * dy));
}

// The named settlements: landmark villages, the villages of the three
// churches (named after them), and hamlets that fill the rest.
struct SettlementPlan {
    const char* name;
    float x, y, radius;
    const char* church;
};

// The order counts: it sets the indices in `villages`, and all entries draw from one random
// sequence in PlaceSettlements. Inserting a line therefore changes the houses of those after it;
// append instead. The positions are only a start, as a village too near the river is shifted.
const SettlementPlan kSettlements[] = {
    { "Village_04_01", -1300, 2600, 210, "Church_06" },
    { "Village_04_02", 3700, 2300, 200, "Church_005" },
    { "Village_04_03", 1300, -3100, 220, "Church_003" },
    { "Village_03_01", -2600, -2000, 170, nullptr },
    { "Village_01_08", 900, 1700, 150, nullptr },
    { "Village_02_02", 4700, -1300, 180, nullptr },
    { "Village_03_03", -500, -1300, 140, nullptr },
    { "Village_02_03", 2600, 1100, 130, nullptr },
    { "Village_01_02", -2700, 900, 160, nullptr },
    { "Village_05_01", 6600, 4200, 150, nullptr },
    { "Village_05_02", -5300, -5200, 140, nullptr },
    { "Village_05_03", 7000, -5400, 160, nullptr },
    { "Village_05_04", -5400, 5000, 150, nullptr },
    { "Village_05_05", 2300, 6000, 130, nullptr },
    { "Village_05_06", 1800, -6600, 140, nullptr },
    { "Village_05_07", -5600, -900, 120, nullptr },
    { "Village_05_08", 7600, 700, 130, nullptr },
};

// Only x is planned; the y comes from RiverY, so a bridge follows the river if its course is
// changed.
struct BridgePlan {
    const char* name;
    float x;
};

const BridgePlan kBridges[] = { { "Bridge_001", -1900 }, { "Bridge_002", 3300 } };

} // namespace

// A stateless random number in [0, 1): the same x, y and seed give the same value. Negative
// coordinates are fine, since the casts and products wrap as unsigned. The 24 bits kept at the end
// fit a float exactly, so the result cannot round up to 1.
float Hash01(std::int32_t x, std::int32_t y, std::uint32_t seed)
{
    std::uint32_t h
        = seed ^ (static_cast<std::uint32_t>(x) * 0x27D4EB2Du) ^ (static_cast<std::uint32_t>(y) * 0x165667B1u);
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return float(h & 0xFFFFFF) / float(0x1000000);
}

// The two edges must differ, as their difference is the divisor.
float SmoothStep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

bool Wood::Contains(Float2 p) const
{
    return EdgeDistance(p) > 0;
}

// Positive inside, negative outside, measured along the ray from the centre rather than to the
// nearest point of the outline.
float Wood::EdgeDistance(Float2 p) const
{
    const float dx = p.u - centre.u, dy = p.v - centre.v;
    const float d = std::hypot(dx, dy);
    // The outline reaches at most 0.86 + 0.09 + 0.07 + 0.05 = 1.07 radii, so a point beyond 1.3 is
    // surely outside and the angle work can be skipped. The value returned comes to radius - d.
    // Raising the wobble amplitudes past 1.3 in total would cut off the lobes.
    if (d > radius * 1.3f)
        return radius * 1.3f - d - radius * 0.3f;
    const float a = std::atan2(dy, dx);
    const float s0 = float(seed & 0xFF) / 40.0f, s1 = float((seed >> 8) & 0xFF) / 40.0f,
                s2 = float((seed >> 16) & 0xFF) / 40.0f;
    // Whole multiples of the angle make the outline close on itself where atan2 jumps from pi to
    // -pi. With a radius of 200 the edge lies between 130 and 214 from the centre.
    const float r
        = radius * (0.86f + 0.09f * std::sin(2 * a + s0) + 0.07f * std::sin(3 * a + s1) + 0.05f * std::sin(7 * a + s2));
    return r - d;
}

// Do not reorder these: roads need the villages and bridges, woods keep clear of both, and lone
// trees test villages, woods and roads.
World::World()
{
    PlaceSettlements();
    PlaceRoads();
    PlaceWoods();
    PlaceLoneTrees();
}

// The distance to the nearest side of the detailed square, negative outside it, turned into a
// weight: 0 at the border and beyond, 1 from 1800 inwards.
float World::DetailWeight(float x, float y) const
{
    const float border = std::min(std::min(x - kDetailMinX, kDetailMinX + kDetailSize - x),
        std::min(y - kDetailMinY, kDetailMinY + kDetailSize - y));
    return SmoothStep(0.0f, 1800.0f, border);
}

// One y for each x, so the river never doubles back and comparing a point's y with RiverY tells
// its bank. The sines together keep it within 1185 of y = -150.
float World::RiverY(float x) const
{
    return -150.0f + 700.0f * std::sin(x / 2300.0f + 0.5f) + 300.0f * std::sin(x / 760.0f + 2.1f)
        + 140.0f * std::sin(x / 330.0f + 0.7f) + 45.0f * std::sin(x / 150.0f + 1.9f);
}

// Divides the gap in y by the length of the slope vector, which gives the distance to the river's
// tangent at this x: a gap of 100 at slope 0.75 becomes 100 / 1.25 = 80. It is an approximation
// that is best near the river. The slope is the derivative of RiverY, so the two formulas must be
// changed together.
float World::RiverDistance(float x, float y) const
{
    const float slope = 700.0f / 2300.0f * std::cos(x / 2300.0f + 0.5f) + 300.0f / 760.0f * std::cos(x / 760.0f + 2.1f)
        + 140.0f / 330.0f * std::cos(x / 330.0f + 0.7f) + 45.0f / 150.0f * std::cos(x / 150.0f + 1.9f);
    return std::fabs(y - RiverY(x)) / std::sqrt(1 + slope * slope);
}

float World::WaterLevel(float x, float y) const
{
    const float f = DetailWeight(x, y);
    return -2.0f * f + 0.4f * (1 - f);
}

// Hills first, then the valley carved into them near the river, both scaled by the detail weight
// so that the ground reaches 0 at the border.
float World::Height(float x, float y) const
{
    const float f = DetailWeight(x, y);
    if (f <= 0)
        return 0.0f;
    const float big = float(HillNoise().Fbm(x / 2600.0, y / 2600.0, 4));
    const float small = float(SmallHillNoise().Value(x / 650.0, y / 650.0));
    // Noise below 0.25 is cut to zero, which leaves wide flat stretches between hills; the power
    // of 1.4 makes the slopes start gently.
    const float hills = 38.0f * std::pow(std::max(0.0f, big - 0.25f) / 0.75f, 1.4f) + 5.0f * small;
    const float base = hills * f;
    // The river's valley: a bed under the water, low banks, then the hills.
    const float d = RiverDistance(x, y);
    // The valley blend below ends at this same 480, where it equals the base, so leaving early
    // makes no step. Change both numbers together.
    if (d > 480)
        return base;
    const float w = WaterLevel(x, y);
    // At full weight the water is at -2: the bed lies at -4 and the bank climbs 3 to about -1,
    // which it reaches 3 beyond the half width. From there the valley floor rises slowly, by 1.2
    // per 100.
    const float profile = (w - 2.0f * f) + (2.0f * f + 1.0f) * SmoothStep(kRiverHalfWidth - 5, kRiverHalfWidth + 3, d)
        + 0.012f * std::max(0.0f, d - kRiverHalfWidth);
    const float s = SmoothStep(kRiverHalfWidth + 3, 480.0f, d);
    const float valley = profile + (base - profile) * s;
    const float ground = base + (valley - base) * f;
    // Wherever the hills fade into the plain, the water stays above its bed
    // and below its banks.
    return std::min(ground, w - 0.8f + 0.35f * std::max(0.0f, d - kRiverHalfWidth - 1));
}

// Central differences over 12 units. A rise of 3 along x gives (-3, 0, 12) before normalizing, and
// the positive z keeps the normal pointing up.
Float3 World::Normal(float x, float y) const
{
    const float e = 6.0f;
    const float dx = Height(x + e, y) - Height(x - e, y);
    const float dy = Height(x, y + e) - Height(x, y - e);
    return pack::Normalize(Float3 { -dx, -dy, 2 * e });
}

// cx and cy are cell numbers, not positions, and `site` holds them as such. FieldAt fills in the
// row angle and hedge afterwards.
Field World::MakeField(int cx, int cy) const
{
    Field f;
    f.site = { float(cx), float(cy) };
    // Late summer: mostly grain, harvested or ripe, and grass.
    static const Crop kCrops[] = { Crop::Stubble, Crop::Stubble, Crop::Stubble, Crop::Wheat, Crop::Wheat, Crop::Barley,
        Crop::Pasture, Crop::Pasture, Crop::Pasture, Crop::Hay, Crop::Hay, Crop::Ploughed, Crop::Roots, Crop::Fallow };
    const int n = int(sizeof(kCrops) / sizeof(kCrops[0]));
    // Repeated entries in the table act as weights, so stubble gets 3 chances in 14. A hash of 0.5
    // gives index 7, pasture. Crop and shade use different seeds so that they do not vary
    // together.
    f.crop = kCrops[std::min(n - 1, int(Hash01(cx, cy, 13) * float(n)))];
    f.rowAngle = 0;
    f.shade = Hash01(cx, cy, 17) * 2 - 1;
    f.hedged = false;
    return f;
}

namespace {

// The patchwork: bands of irregular height across the land, each cut into
// blocks of irregular width, each block ploughed as one to three strips. The
// whole grid is turned a little and its lines wander a few dozen metres.
constexpr float kBand = 230.0f, kBlock = 270.0f, kGridAngle = 0.31f;

// An edge moves at most a quarter band, 57.5, either way. Neighbouring edges thus stay at least
// 115 apart and in order, which the search in FieldAt relies on.
float BandEdge(int j)
{
    return float(j) * kBand + (Hash01(j, 0, 41) - 0.5f) * 0.5f * kBand;
}

// The shift is at most 81 either way, so a block is at least 108 wide. It depends on the band too,
// so the cuts of neighbouring bands do not line up.
float BlockEdge(int i, int j)
{
    return float(i) * kBlock + (Hash01(i, j, 42) - 0.5f) * 0.6f * kBlock;
}

const Noise& Wander()
{
    static const Noise noise(0x3A9Du);
    return noise;
}

} // namespace

// Bends and turns the point into grid coordinates, finds its band, then its block in that band,
// then its strip. `edgeDistance` may be null.
Field World::FieldAt(float x, float y, float* edgeDistance) const
{
    const float wx = x + 45.0f * (float(Wander().Value(x / 700.0, y / 700.0)) - 0.5f);
    // The offset samples another part of the same noise, so the shifts in x and y differ.
    const float wy = y + 45.0f * (float(Wander().Value(x / 700.0 + 31.0, y / 700.0 + 17.0)) - 0.5f);
    const float c = std::cos(kGridAngle), s = std::sin(kGridAngle);
    const float u = c * wx + s * wy, v = -s * wx + c * wy;
    // The even grid gives a first guess, and the loops correct it for the shifted edges. With v =
    // 240 the guess is band 1; if that band starts at 270, the point belongs to band 0.
    int j = int(std::floor(v / kBand));
    while (v < BandEdge(j))
        --j;
    while (v >= BandEdge(j + 1))
        ++j;
    int i = int(std::floor(u / kBlock));
    while (u < BlockEdge(i, j))
        --i;
    while (u >= BlockEdge(i + 1, j))
        ++i;
    const float u0 = BlockEdge(i, j), u1 = BlockEdge(i + 1, j), v0 = BandEdge(j), v1 = BandEdge(j + 1);
    // Strips across the block's longer side.
    const int strips = 1 + int(Hash01(i, j, 43) * 2.99f);
    // The shorter side is the one divided, so strips run the whole length of the longer one: a
    // block of 200 by 260 with two strips gives two of 100 by 260.
    const bool alongU = (u1 - u0) < (v1 - v0);
    const float lo = alongU ? u0 : v0, hi = alongU ? u1 : v1, at = alongU ? u : v;
    const int k = std::clamp(int((at - lo) / (hi - lo) * float(strips)), 0, strips - 1);
    const float s0 = lo + (hi - lo) * float(k) / float(strips), s1 = lo + (hi - lo) * float(k + 1) / float(strips);
    // A block has at most three strips, so i * 3 + k is a different number for each: block 4 strip
    // 2 is 14, block 5 strip 0 is 15.
    Field f = MakeField(i * 3 + k, j);
    f.rowAngle = kGridAngle + (alongU ? kPi / 2 : 0.0f);
    // Hedges on the block's edges (each block decides for its own), grass
    // margins between strips.
    const float blockEdge = std::min(std::min(u - u0, u1 - u), std::min(v - v0, v1 - v));
    const float stripEdge = std::min(at - s0, s1 - at);
    // This describes the edge nearest to the point, not the whole field. A strip's outer side is
    // also a block edge and gives equal distances, hence <= rather than <.
    f.hedged = blockEdge <= stripEdge && Hash01(i, j, 44) < 0.75f;
    if (edgeDistance)
        *edgeDistance = std::min(blockEdge, stripEdge);
    return f;
}

// Clearance is counted from the rim of villages and woods but from the middle line of the river.
// Roads are not tested here; callers do that themselves.
bool World::FarFromEverything(Float2 p, float clearance) const
{
    for (const Village& v : villages)
        if (Distance(p, v.centre) < v.radius + clearance)
            return false;
    for (const Wood& w : woods)
        if (Distance(p, w.centre) < w.radius + clearance)
            return false;
    return RiverDistance(p.u, p.v) > clearance;
}

void World::PlaceSettlements()
{
    for (const BridgePlan& plan : kBridges) {
        Bridge b;
        b.name = plan.name;
        b.position = { plan.x, RiverY(plan.x) };
        const float e = 1.0f;
        const Float2 along = { 2 * e, RiverY(plan.x + e) - RiverY(plan.x - e) };
        const float len = std::hypot(along.u, along.v);
        // The river's direction turned a quarter to the left. As `along` points toward +X,
        // `across` always points to the bank of greater y, which PlaceRoads uses to order the
        // bridge ends.
        b.across = { -along.v / len, along.u / len };
        b.length = 2 * kRiverHalfWidth + 26.0f;
        bridges.push_back(b);
    }
    // One generator serves all villages in turn, so an added or removed draw changes everything
    // placed after it.
    Rng rng(0xB111A6E5u);
    for (const SettlementPlan& plan : kSettlements) {
        Village v;
        v.name = plan.name;
        v.centre = { plan.x, plan.y };
        v.radius = plan.radius;
        // Keep clear of the river.
        const float d = RiverDistance(v.centre.u, v.centre.v);
        // With a radius of 210 and a distance of 300, the centre moves 210 + 130 - 300 = 40 in y,
        // away from the river on the side it is already on.
        if (d < v.radius + 120) {
            const float side = v.centre.v > RiverY(v.centre.u) ? 1.0f : -1.0f;
            v.centre.v += side * (v.radius + 130 - d);
        }
        if (plan.church) {
            Church c;
            c.name = plan.church;
            c.position = v.centre;
            c.angle = float(rng.Range(0, kPi));
            // Taken before the push, so it is the index the church is about to get.
            v.church = int(churches.size());
            churches.push_back(c);
        }
        // Houses along one or two streets through the centre, their ridges
        // along the street; a few farmsteads around.
        float streetAngle = float(rng.Range(0, kPi));
        float nearest = 1e9f;
        // The main street points at the nearest other settlement. The random angle above stays
        // only when there is no other.
        for (const SettlementPlan& other : kSettlements)
            if (&other != &plan && std::hypot(other.x - v.centre.u, other.y - v.centre.v) < nearest) {
                nearest = std::hypot(other.x - v.centre.u, other.y - v.centre.v);
                streetAngle = std::atan2(other.y - v.centre.v, other.x - v.centre.u);
            }
        // Reads the houses already accepted, so earlier ones win the space. Two houses need half
        // the sum of their longer sides plus 3 between centres: for lengths of 14 and 12 that is
        // 16.
        auto fits = [&](const House& h) {
            if (RiverDistance(h.position.u, h.position.v) < kRiverHalfWidth + 40)
                return false;
            if (plan.church && Distance(h.position, v.centre) < 34)
                return false;
            for (const House& o : v.houses)
                if (Distance(o.position, h.position)
                    < 0.5f * (std::max(o.length, o.width) + std::max(h.length, h.width)) + 3)
                    return false;
            return true;
        };
        // Makes its random draws even when the house is then rejected, so the rules in `fits` also
        // influence what comes later in the sequence.
        auto makeHouse = [&](Float2 at, float angle) {
            House h;
            h.position = at;
            h.angle = angle + float(rng.Range(-0.08, 0.08));
            h.width = float(rng.Range(6.5, 9));
            h.length = float(rng.Range(9, 15));
            h.wallHeight = float(rng.Range(3.6, 5.2));
            h.roofHeight = float(rng.Range(2.8, 4.2));
            h.thatched = rng.Uniform() < 0.25;
            return h;
        };
        // A radius of exactly 150 still gets one street. The second crosses the first at roughly a
        // right angle and is shorter.
        const int streets = v.radius > 150 ? 2 : 1;
        for (int street = 0; street < streets; ++street) {
            const float a = streetAngle + float(street) * (kPi / 2 + float(rng.Range(-0.3, 0.3)));
            const Float2 dir { std::cos(a), std::sin(a) }, side { -dir.v, dir.u };
            const float reach = v.radius * (street == 0 ? 0.95f : 0.7f);
            v.streets.push_back({ { v.centre.u - dir.u * reach, v.centre.v - dir.v * reach },
                { v.centre.u + dir.u * reach, v.centre.v + dir.v * reach } });
            for (float t = -reach; t <= reach; t += float(rng.Range(14, 20)))
                for (float sideSign : { -1.0f, 1.0f }) {
                    if (rng.Uniform() > 0.85)
                        continue;
                    const float setback = float(rng.Range(9, 13));
                    const Float2 at { v.centre.u + dir.u * t + side.u * sideSign * setback,
                        v.centre.v + dir.v * t + side.v * sideSign * setback };
                    const House h = makeHouse(at, a);
                    if (fits(h))
                        v.houses.push_back(h);
                }
        }
        const int farms = 3 + int(rng.Uniform() * 3);
        // Only accepted farmsteads advance k; the limit of 60 attempts ends the loop in a village
        // with no room left.
        for (int k = 0, attempts = 0; k < farms && attempts < 60; ++attempts) {
            const float angle = float(rng.Range(0, 2 * kPi)), r = float(rng.Range(v.radius * 0.6, v.radius * 1.1));
            const House h = makeHouse(
                { v.centre.u + r * std::cos(angle), v.centre.v + r * std::sin(angle) }, float(rng.Range(0, kPi)));
            if (fits(h)) {
                v.houses.push_back(h);
                ++k;
            }
        }
        villages.push_back(v);
    }
}

void World::PlaceRoads()
{
    auto side = [&](Float2 p) { return p.v > RiverY(p.u); };
    // A quadratic curve from a to b, sampled about every 60 units with at least four pieces. The
    // points a and b must differ, since their distance is a divisor.
    auto curve = [&](Float2 a, Float2 b, std::uint32_t seed) {
        Road road;
        const float len = Distance(a, b);
        const Float2 normal = { -(b.v - a.v) / len, (b.u - a.u) / len };
        // The control point moves sideways by up to an eighth of the length, and the road's middle
        // by half of that: at most 100 on a road of 1600.
        const float bend = (Hash01(int(seed), 3, 21) - 0.5f) * 0.25f * len;
        const Float2 mid = { (a.u + b.u) / 2 + normal.u * bend, (a.v + b.v) / 2 + normal.v * bend };
        const int steps = std::max(4, int(len / 60));
        for (int i = 0; i <= steps; ++i) {
            const float t = float(i) / float(steps);
            const float k0 = (1 - t) * (1 - t), k1 = 2 * t * (1 - t), k2 = t * t;
            road.points.push_back({ k0 * a.u + k1 * mid.u + k2 * b.u, k0 * a.v + k1 * mid.v + k2 * b.v });
        }
        return road;
    };
    // Skips b's first point because it repeats a's last; b must not be empty.
    auto join = [](Road& a, const Road& b) { a.points.insert(a.points.end(), b.points.begin() + 1, b.points.end()); };

    // Each village to its two nearest neighbours on its bank of the river.
    std::vector<std::pair<int, int>> links;
    for (int i = 0; i < int(villages.size()); ++i) {
        std::vector<std::pair<float, int>> near;
        for (int j = 0; j < int(villages.size()); ++j)
            if (j != i && side(villages[j].centre) == side(villages[i].centre))
                near.push_back({ Distance(villages[i].centre, villages[j].centre), j });
        std::sort(near.begin(), near.end());
        for (int k = 0; k < 2 && k < int(near.size()); ++k) {
            // The smaller index goes first, so a pair that choose each other yields the same link
            // and only one road. A village can still get more than two roads when others pick it.
            const std::pair<int, int> link { std::min(i, near[k].second), std::max(i, near[k].second) };
            if (near[k].first < 5200 && std::find(links.begin(), links.end(), link) == links.end())
                links.push_back(link);
        }
    }
    for (const auto& [a, b] : links)
        roads.push_back(curve(villages[a].centre, villages[b].centre, std::uint32_t(a * 31 + b)));
    for (const Village& v : villages)
        for (const auto& [a, b] : v.streets)
            roads.push_back({ { a, b } });

    // Across each bridge, to the nearest village on either bank.
    for (size_t k = 0; k < bridges.size(); ++k) {
        const Bridge& br = bridges[k];
        const float h = br.length / 2 + 14;
        const Float2 ends[2] = { { br.position.u - br.across.u * h, br.position.v - br.across.v * h },
            { br.position.u + br.across.u * h, br.position.v + br.across.v * h } };
        Float2 targets[2];
        for (int e = 0; e < 2; ++e) {
            // Assumes a village on both banks, as the target is only set when one is found.
            float best = std::numeric_limits<float>::max();
            for (const Village& v : villages)
                if (side(v.centre) == side(ends[e]) && Distance(v.centre, ends[e]) < best) {
                    best = Distance(v.centre, ends[e]);
                    targets[e] = v.centre;
                }
        }
        Road road = curve(targets[0], ends[0], std::uint32_t(100 + k));
        // A single point on the far bank makes the stretch over the bridge straight. It must come
        // before the join, which drops the next curve's copy of it.
        road.points.push_back(ends[1]);
        join(road, curve(ends[1], targets[1], std::uint32_t(200 + k)));
        roads.push_back(road);
    }
}

// Throws random circles and keeps those that fit, stopping at 26 woods or 400 attempts. The radii
// are enlarged by 1.2 or more in the tests to cover the wavy outline, which reaches 1.07.
void World::PlaceWoods()
{
    Rng rng(0x300D5u);
    const float margin = 300;
    for (int attempt = 0; attempt < 400 && woods.size() < 26; ++attempt) {
        Wood w;
        w.centre = { float(rng.Range(kDetailMinX + margin, kDetailMinX + kDetailSize - margin)),
            float(rng.Range(kDetailMinY + margin, kDetailMinY + kDetailSize - margin)) };
        w.radius = float(rng.Range(130, 420));
        w.seed = std::uint32_t(rng.Next());
        bool free = RiverDistance(w.centre.u, w.centre.v) > w.radius * 1.2f + 60;
        for (const Village& v : villages)
            if (Distance(v.centre, w.centre) < v.radius + w.radius * 1.2f + 120)
                free = false;
        for (const Wood& o : woods)
            if (Distance(o.centre, w.centre) < (o.radius + w.radius) * 1.25f + 100)
                free = false;
        for (const Bridge& b : bridges)
            if (Distance(b.position, w.centre) < w.radius * 1.3f + 200)
                free = false;
        if (free)
            woods.push_back(w);
    }
}

void World::PlaceLoneTrees()
{
    Rng rng(0x7EE5u);
    // Trees in the hedgerows: sample the hedged field edges.
    for (int attempt = 0; attempt < 60000 && loneTrees.size() < 230; ++attempt) {
        const Float2 p { float(rng.Range(-4000, 6000)), float(rng.Range(-5000, 5000)) };
        float edge = 0;
        const Field f = FieldAt(p.u, p.v, &edge);
        // The cheap tests come first, as most of the many samples fall away from a hedge.
        if (!f.hedged || edge > 2.0f || !FarFromEverything(p, 40))
            continue;
        // The margin of 20 exceeds the 12 tested, so no road that matters is missed. With no
        // candidates the distance is the largest float and the point passes.
        bool free = RoadDistance(p.u, p.v, RoadsNear(p.u, p.v, p.u, p.v, 20)) > 12;
        for (const LoneTree& t : loneTrees)
            if (Distance(t.position, p) < 60)
                free = false;
        if (free)
            loneTrees.push_back({ p, float(rng.Range(11, 17)), int(rng.Uniform() * 4) & 3 });
    }
    // Willows along the river banks near the middle.
    for (int i = 0; i < 40; ++i) {
        // These continue the same random sequence and are not bound by the limit of 230. They are
        // only kept clear of bridges.
        const float x = float(rng.Range(-4500, 6500));
        const float side = rng.Uniform() < 0.5 ? -1.0f : 1.0f;
        const Float2 p { x, RiverY(x) + side * float(kRiverHalfWidth + rng.Range(8, 16)) };
        bool free = true;
        for (const Bridge& b : bridges)
            if (Distance(b.position, p) < 90)
                free = false;
        if (free)
            loneTrees.push_back({ p, float(rng.Range(9, 14)), int(rng.Uniform() * 4) & 3 });
    }
}

// Measures to the roads' middle lines, and only for the candidates given. An empty list yields the
// largest float, so a caller must gather roads with a margin at least as wide as the distance it
// cares about.
float World::RoadDistance(float x, float y, const std::vector<const Road*>& candidates) const
{
    float best = std::numeric_limits<float>::max();
    const Float2 p { x, y };
    for (const Road* r : candidates)
        for (size_t i = 1; i < r->points.size(); ++i)
            best = std::min(best, SegmentDistance(p, r->points[i - 1], r->points[i]));
    return best;
}

// The pointers lead into `roads` and hold only while that vector is unchanged. The test compares
// bounding boxes, so it may return a road that passes a little farther off but does not miss a
// nearer one.
std::vector<const Road*> World::RoadsNear(float minX, float minY, float maxX, float maxY, float margin) const
{
    std::vector<const Road*> out;
    for (const Road& r : roads) {
        // Starts inside out, so a road without points fails the test below.
        float lx = std::numeric_limits<float>::max(), ly = lx, hx = -lx, hy = -lx;
        for (const Float2& p : r.points) {
            lx = std::min(lx, p.u);
            ly = std::min(ly, p.v);
            hx = std::max(hx, p.u);
            hy = std::max(hy, p.v);
        }
        if (hx + margin >= minX && lx - margin <= maxX && hy + margin >= minY && ly - margin <= maxY) {
            // A finer test: any segment near the box.
            bool near = false;
            for (size_t i = 1; i < r.points.size() && !near; ++i) {
                const Float2 a = r.points[i - 1], b = r.points[i];
                near = std::max(a.u, b.u) + margin >= minX && std::min(a.u, b.u) - margin <= maxX
                    && std::max(a.v, b.v) + margin >= minY && std::min(a.v, b.v) - margin <= maxY;
            }
            if (near)
                out.push_back(&r);
        }
    }
    return out;
}

// The largest weight is taken, not the sum, so overlapping villages stay within 1. For a radius of
// 200 it is 1 up to 160 from the centre and fades to 0 at 250.
float World::VillageWeight(float x, float y) const
{
    float w = 0;
    for (const Village& v : villages) {
        const float d = std::hypot(x - v.centre.u, y - v.centre.v);
        w = std::max(w, 1.0f - SmoothStep(v.radius * 0.8f, v.radius * 1.25f, d));
    }
    return w;
}

bool World::InWood(float x, float y) const
{
    for (const Wood& w : woods)
        if (w.Contains({ x, y }))
            return true;
    return false;
}

} // namespace content::landscape

// The countryside the landscape pack is made of, as one description that both
// the terrain textures and the geometry read: the ground height, the river,
// the villages with their churches, the bridges, the roads, the woods and the
// patchwork of fields. Everything follows from fixed seeds.
//
// Units are metres, Z is up, the flight area is centred on (1000, 0).
#pragma once

#include "ScenePackKit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace content::landscape {

using pack::Float2;
using pack::Float3;

// The detailed ground: kTiles x kTiles square tiles of kTileSize metres, each
// with a texture of its own; beyond it a flat plain out to kFarExtent.
constexpr int kTiles = 4;
constexpr float kTileSize = 4000.0f;
constexpr float kDetailMinX = -7000.0f;
constexpr float kDetailMinY = -8000.0f;
constexpr float kDetailSize = kTiles * kTileSize;
constexpr float kCentreX = 1000.0f;
constexpr float kCentreY = 0.0f;
constexpr float kFarExtent = 64000.0f; // half size of the plain around the centre

// Crops of late summer, and what else covers a field.
enum class Crop : std::uint8_t {
    Stubble, // harvested grain, pale gold with straw rows
    Wheat, // ripe, gold
    Barley, // pale straw
    Pasture, // green grass
    Hay, // mown meadow, yellow-green stripes
    Ploughed, // brown furrows
    Roots, // beet or potatoes, dark green rows
    Fallow, // weedy, mottled
    Count
};

struct Field {
    Float2 site; // the Voronoi site
    Crop crop;
    float rowAngle; // direction of the furrows or rows, radians
    float shade; // small per-field colour variation, -1..1
    bool hedged; // hedgerows along its edges
};

struct House {
    Float2 position;
    float angle; // the ridge direction
    float width, length, wallHeight, roofHeight;
    bool thatched;
};

struct Village {
    std::string name;
    Float2 centre;
    float radius;
    std::vector<House> houses;
    std::vector<std::pair<Float2, Float2>> streets; // ends of each street
    int church = -1; // index into World::churches
};

struct Church {
    std::string name;
    Float2 position;
    float angle;
};

struct Bridge {
    std::string name;
    Float2 position; // on the river's centre line
    Float2 across; // unit vector across the river
    float length;
};

struct Road {
    std::vector<Float2> points; // a polyline
};

struct Wood {
    Float2 centre;
    float radius;
    std::uint32_t seed;
    bool Contains(Float2 p) const;
    float EdgeDistance(Float2 p) const; // > 0 inside
};

struct LoneTree {
    Float2 position;
    float height;
    int variant;
};

class World {
public:
    World();

    // Ground height at a point (the plain beyond the detailed area is flat at 0).
    float Height(float x, float y) const;
    Float3 Normal(float x, float y) const;

    // The river: centre line y = RiverY(x), half width kRiverHalfWidth.
    static constexpr float kRiverHalfWidth = 17.0f;
    static constexpr float kRiverMinX = -40000.0f;
    static constexpr float kRiverMaxX = 42000.0f;
    float RiverY(float x) const;
    // Distance from the river's centre line (approximate, good near it).
    float RiverDistance(float x, float y) const;
    // Height of the water surface at x.
    float WaterLevel(float x, float y) const;
    // 1 inside the detailed area away from its border, falling to 0 at it.
    float DetailWeight(float x, float y) const;

    // The field a point lies in, and its distance to the nearest field edge.
    Field FieldAt(float x, float y, float* edgeDistance) const;

    const std::vector<Village>& Villages() const { return villages; }
    const std::vector<Church>& Churches() const { return churches; }
    const std::vector<Bridge>& Bridges() const { return bridges; }
    const std::vector<Road>& Roads() const { return roads; }
    const std::vector<Wood>& Woods() const { return woods; }
    const std::vector<LoneTree>& LoneTrees() const { return loneTrees; }

    // Distance to the nearest road centre line, searching the roads that pass
    // near the given box only (for painting one tile).
    float RoadDistance(float x, float y, const std::vector<const Road*>& candidates) const;
    std::vector<const Road*> RoadsNear(float minX, float minY, float maxX, float maxY, float margin) const;
    // Whether a point is in a village (gardens and yards around the houses).
    float VillageWeight(float x, float y) const;
    bool InWood(float x, float y) const;

private:
    void PlaceSettlements();
    void PlaceRoads();
    void PlaceWoods();
    void PlaceLoneTrees();
    Field MakeField(int cx, int cy) const;
    bool FarFromEverything(Float2 p, float clearance) const;

    std::vector<Village> villages;
    std::vector<Church> churches;
    std::vector<Bridge> bridges;
    std::vector<Road> roads;
    std::vector<Wood> woods;
    std::vector<LoneTree> loneTrees;
};

// Deterministic hashing of integer cells to floats in [0, 1).
float Hash01(std::int32_t x, std::int32_t y, std::uint32_t seed);
float SmoothStep(float edge0, float edge1, float x);

} // namespace content::landscape

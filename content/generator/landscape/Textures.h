// The pictures of the landscape and the sky, painted from the world
// description and fixed seeds.
#pragma once

#include "World.h"
#include "image.h"

#include <functional>

namespace content::landscape {

// Runs body(row) for every row in [0, rows) on a few threads; each row is
// written by one thread only, so the result does not depend on the schedule.
void ParallelRows(int rows, const std::function<void(int)>& body);

// The ground of the square [x0, x0 + size] x [y0, y0 + size], top row at
// y0 + size (v grows southward, as the terrain's texture coordinates do).
// `features` paints the villages, roads, woods and river; without them only
// fields and hedgerows (for the distant plain).
Image PaintGround(const World& world, float x0, float y0, float size, int pixels, bool features);

// Four tree crowns in a 2 x 2 atlas with alpha (variant k in cell k).
Image PaintTrees(int size);
// Where variant k sits in the tree atlas: u0, v0 (size 0.5 x 0.5).
Float2 TreeCell(int variant);

Image PaintWall(int size);
Image PaintRoofTiles(int size);
Image PaintThatch(int size);
Image PaintSlate(int size);
Image PaintStone(int size);
Image PaintRiverColour(int size);
Image PaintRiverSurface(int size);

// The haze on the horizon at a heading (radians, from +X toward -Y, as the
// show's fog controller measures it): the tuning file's eight
// "Fog.Controller.Points" colours every 45 degrees from its start angle, each
// blended into the next along the arc between them as the controller does.
// The fog tints the ground toward this colour, so the sky's horizon carries it.
Color HorizonFog(float heading);
// The colour the fog turns to when the view rises past 25 degrees
// ("Fog.Controller.HorizHiAngle.Color").
Color HighFog();
constexpr float kFogStartAngle = 149.0f; // degrees, "Fog.Controller.StartAngle"

// The sky around the flight area: u the azimuth (0 at +X, growing toward +Y),
// v from the zenith (0) to kSkyLowest below the horizon (1). Its horizon, and
// all below it, is the haze of that heading; above it the haze gives way to
// the high band's blue and then to the zenith.
constexpr float kSkyLowest = -0.35f; // radians
Image PaintSky(int size, Float3 sunDirection);

} // namespace content::landscape

// Textures of the airplanes and the airship: doped-fabric liveries with ribs,
// roundels and crosses, wood, metal, the pilots' leather, propeller blur masks
// and the normal maps that go with them (tangent-space maps encode the normal
// as rgb = n * 0.5 + 0.5 with x along +u and y along +v; object-space maps hold
// the normal in the part's own axes).
#pragma once

#include "aircraft_mesh.h"
#include "image.h"

namespace content::aircraft {

// Regions of a fabric atlas (u, v from the top-left corner).
struct UvRect {
    Float2 lo, hi;
};
inline constexpr UvRect kWingTop { { 0.0f, 0.0f }, { 1.0f, 0.25f } };
inline constexpr UvRect kWingBottom { { 0.0f, 0.25f }, { 1.0f, 0.5f } };
inline constexpr UvRect kFuselage { { 0.0f, 0.5f }, { 1.0f, 0.75f } };
inline constexpr UvRect kTail { { 0.0f, 0.75f }, { 0.5f, 1.0f } };
inline constexpr UvRect kRudder { { 0.5f, 0.75f }, { 1.0f, 1.0f } };

// The pilot atlas.
inline constexpr UvRect kJacket { { 0.0f, 0.0f }, { 1.0f, 0.5f } };
inline constexpr UvRect kFace { { 0.0f, 0.5f }, { 0.5f, 1.0f } };
inline constexpr UvRect kHelmet { { 0.5f, 0.5f }, { 1.0f, 0.75f } };
inline constexpr UvRect kScarf { { 0.5f, 0.75f }, { 1.0f, 1.0f } };

enum class Insignia {
    Roundel, // blue ring, white, red centre
    FrenchRoundel, // red ring, white, blue centre
    Cross, // black cross pattée on white
    StraightCross, // black straight-armed cross on white
};

struct Livery {
    Color top; // upper surfaces and fuselage sides
    Color bottom; // under surfaces
    Color fuselage;
    Insignia insignia = Insignia::Roundel;
    bool rudderStripes = true; // tricolour rudder, else a white rudder with the cross
    bool mottled = false; // camouflage blotches on the upper surfaces
    std::uint32_t seed = 1;
    int number = 0; // painted on the fuselage sides when not 0
};

Image FabricAtlas(const Livery& livery, int size);
// Ribs, tapes, stringers and weave, in the atlas layout.
Image FabricNormals(int size);
Image WoodTexture(int size, std::uint32_t seed);
Image WoodNormals(int size);
Image MetalTexture(int size, Color base, std::uint32_t seed);
Image MetalNormals(int size); // rivets and panel lines
Image EngineNormals(int size); // cooling fins along v
// The normals of a cowling lathed about the x axis: u = angle, v = length.
Image CowlingObjectNormals(int size);
Image PilotTexture(int size);
Image PilotNormals(int size);
Image WheelTexture(int size);
Image CockpitLightMap(int size);
Image InstrumentPanel(int size);

enum class BladeMask { Slow, Middle, Fast, Side };
// Grey masks (white opaque) of a blade seen from the front: blade along +v
// from the hub (bottom) to the tip (top).
Image PropellerMask(BladeMask kind, int size);

Image AirshipTexture(int size);

} // namespace content::aircraft

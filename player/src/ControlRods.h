// A cockpit control rod: a geometry object aimed every frame from a start
// dummy toward an end dummy, both riding on the parts the rod links.
#pragma once

#include <d3dx9math.h>

#include <string>

class GeomObject;
class Object;
class Scene;

struct AirplaneRodInfo {
    // Finds the three objects in the scene; each missing one is logged.
    AirplaneRodInfo(Scene* scene, const std::string& startName, const std::string& endName, const std::string& rodName);

    // Points the rod from the start's position toward the end's; false (and
    // nothing changed) when an object is missing, the two coincide or the
    // rod would stand exactly vertical.
    bool Aim();

    Object* start = nullptr;
    Object* end = nullptr;
    GeomObject* rod = nullptr;
    // The rod's local matrix when it was found, without its translation.
    D3DXMATRIX restRotation;
};

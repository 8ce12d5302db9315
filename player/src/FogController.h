// The scene's fog colour as a function of where the camera looks: eight
// colour points around the horizon, 45 degrees of heading apart from a start
// angle, and one colour band above and one below the horizon toward which the
// colour blends as the view tilts. Every parameter is a tuning value.
#pragma once

#include <d3dx9math.h>

#include <string>
#include <vector>

class Camera;
class TuningControl;

struct FogPoint {
    float angle = 0.0f; // radians, kept in [0, 2 pi]
    D3DXCOLOR color { 0.0f, 0.0f, 0.0f, 0.0f };
    float density = 0.0f;
};

class FogController {
public:
    static constexpr float TwoPi = 6.2831855f;
    static constexpr float DegreesToRadians = 0.017453292f;
    static constexpr unsigned PointCount = 8;

    FogController() = default;

    // Makes the eight points and binds the controller's values under the
    // prefix ("Fog.Controller" in the show); each binding runs once at once.
    void Init(TuningControl* tuning, const std::string& prefix);

    void SetStartAngle(float radians);
    void SetPoint(unsigned index, float angle, const D3DXCOLOR& color, float density);
    void SetHorizHiAngle(float minAngle, float maxAngle, const D3DXCOLOR& color);
    void SetHorizLowAngle(float minAngle, float maxAngle, const D3DXCOLOR& color);
    void SetHorizHiDensity(float value) { horizHiDensity = value; }
    void SetHorizLowDensity(float value) { horizLowDensity = value; }
    void SetCamera(Camera* value) { camera = value; }
    Camera* GetCamera() const { return camera; }

    // Evaluated at the camera's current view. Without a camera the result of
    // the last evaluation stands.
    D3DXCOLOR GetColor();
    float GetDensity();
    // The evaluation at a heading (0 along +x, growing toward -y) and a pitch
    // (negative when looking up), both radians; stores color and density.
    void Evaluate(float heading, float pitch);

    const std::vector<FogPoint>& GetPoints() const { return points; }
    float GetStartAngle() const { return startAngle; }
    const D3DXCOLOR& GetLastColor() const { return color; }
    float GetLastDensity() const { return density; }

    // Angles on the circle (2 pi written as 6.2831855).
    static float Wrap(float x);
    // The counter-clockwise arc length from a to b.
    static float Arc(float a, float b);
    static bool InArc(float x, float a, float b);

private:
    void EvaluateAtCamera();

    std::vector<FogPoint> points;
    float horizLowMinAngle = 0.0f;
    float horizHiMinAngle = 0.0f;
    float horizLowMaxAngle = 0.0f;
    D3DXCOLOR horizLowColor { 0.0f, 0.0f, 0.0f, 0.0f };
    float horizLowDensity = 0.0f;
    float horizHiMaxAngle = 0.0f;
    D3DXCOLOR horizHiColor { 0.0f, 0.0f, 0.0f, 0.0f };
    float horizHiDensity = 0.0f;
    Camera* camera = nullptr;
    D3DXCOLOR color { 0.0f, 0.0f, 0.0f, 0.0f };
    float density = 0.0f;
    float startAngle = 0.0f;
};

// A small RGBA image with the drawing the pictures need: filled paths with
// anti-aliased edges (through coverage masks), gradients, noise and blur.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace content {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
};

// 8-bit channel values (0..255) and an opacity 0..1.
Color Rgb(int r, int g, int b, float a = 1.0f);
Color Mix(const Color& a, const Color& b, float t);

struct Vec2 {
    double x = 0, y = 0;
};

using Contour = std::vector<Vec2>;
using Path = std::vector<Contour>;

// A per-pixel coverage in 0..1 (values above 1 are clamped when used).
class Mask {
public:
    Mask(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    float& At(int x, int y) { return m_data[static_cast<size_t>(y) * m_width + x]; }
    float At(int x, int y) const { return m_data[static_cast<size_t>(y) * m_width + x]; }
    // Bilinear sample with zero outside.
    float Sample(double x, double y) const;

    void Clear(float value = 0.0f);
    // Fills the union of the contours (each may run either way) with
    // anti-aliased edges (8 sub-scanlines, exact horizontal coverage), added to
    // what the mask already holds. Holes are made with Subtract.
    void FillPath(const Path& path, float weight = 1.0f);
    void Blur(int radius, int passes = 3);
    void Scale(float factor);
    // this = this * (1 - other): cut other out.
    void Subtract(const Mask& other);
    void Multiply(const Mask& other);
    void Add(const Mask& other, float weight = 1.0f);

private:
    int m_width, m_height;
    std::vector<float> m_data;
};

using Paint = std::function<Color(double x, double y)>;

Paint Solid(const Color& color);

struct GradientStop {
    float position;
    Color color;
};
// Colour along the segment p0-p1 (clamped beyond its ends).
Paint LinearGradient(Vec2 p0, Vec2 p1, std::vector<GradientStop> stops);
// Colour by distance from the centre, in units of the radius (ry for the y axis).
Paint RadialGradient(Vec2 centre, double rx, double ry, std::vector<GradientStop> stops);

class Image {
public:
    Image(int width, int height, Color fill = { 0, 0, 0, 0 });
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Color& At(int x, int y) { return m_pixels[static_cast<size_t>(y) * m_width + x]; }
    const Color& At(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

    // Source-over blending of paint through the mask, times opacity.
    void Composite(const Mask& mask, const Paint& paint, float opacity = 1.0f);
    void FillPath(const Path& path, const Paint& paint, float opacity = 1.0f);
    void FillPath(const Path& path, const Color& color) { FillPath(path, Solid(color)); }
    // Replaces every pixel by f(x, y, current).
    void Apply(const std::function<Color(int x, int y, const Color&)>& f);
    // Box-filtered reduction by an integer factor (for supersampled drawing).
    Image Downsample(int factor) const;
    // Straight-alpha 8-bit RGBA, rows top to bottom.
    std::vector<std::uint8_t> ToRgba8() const;

private:
    int m_width, m_height;
    std::vector<Color> m_pixels;
};

// Shape builders (y grows downwards; every contour is closed implicitly).
Contour Rect(double x, double y, double w, double h);
Contour RoundedRect(double x, double y, double w, double h, double radius);
Contour Ellipse(double cx, double cy, double rx, double ry, int segments = 96);
// A straight stroke of the given width with flat ends.
Contour Stroke(Vec2 a, Vec2 b, double width);
Contour Transform(const Contour& c, double scale, double angleRadians, Vec2 translate);
Path Transform(const Path& p, double scale, double angleRadians, Vec2 translate);

// Deterministic pseudo-random numbers (the same seed gives the same stream on
// every platform and compiler, unlike the standard distributions).
class Rng {
public:
    explicit Rng(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t Next();
    double Uniform(); // [0, 1)
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

private:
    std::uint64_t m_state;
};

// Smooth value noise in about 0..1; fbm sums octaves.
class Noise {
public:
    explicit Noise(std::uint32_t seed);
    double Value(double x, double y) const;
    double Fbm(double x, double y, int octaves, double lacunarity = 2.0, double gain = 0.5) const;

private:
    double Lattice(int x, int y) const;
    std::uint32_t m_seed;
};

} // namespace content

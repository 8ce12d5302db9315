/*
 * Draws anti-aliased vector shapes in software and turns the result into bytes. Shape builders
 * make contours, Mask::FillPath turns them into per-pixel coverage, and Image::Composite blends a
 * Paint through that coverage. Masks can be blurred or combined between those two steps. Shapes,
 * masks and paints share one coordinate system, in which pixel (x, y) has its centre at (x + 0.5,
 * y + 0.5). Colours are floats with straight alpha and are clamped to 0..1 only when exported. The
 * random numbers and noise depend only on their seed and inputs.
 */
#include "image.h"

#include <algorithm>
#include <cmath>

namespace content {

namespace {

float Clamp01(float v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

Color Lerp(const Color& a, const Color& b, float t)
{
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t };
}

// Finds the first stop at or beyond t and mixes it with the one before, so stops must be in
// ascending order. Stops at 0.2 and 0.6 with t = 0.3 give f = 0.25. Two stops at one position make
// a hard edge. No stops at all give the default Color, opaque black.
Color StopColor(const std::vector<GradientStop>& stops, double t)
{
    if (stops.empty())
        return {};
    if (t <= stops.front().position)
        return stops.front().color;
    for (size_t i = 1; i < stops.size(); ++i) {
        if (t <= stops[i].position) {
            double span = stops[i].position - stops[i - 1].position;
            float f = span > 0 ? static_cast<float>((t - stops[i - 1].position) / span) : 1.0f;
            return Lerp(stops[i - 1].color, stops[i].color, f);
        }
    }
    return stops.back().color;
}

// Straight-alpha source-over.
void Blend(Color& dst, const Color& src, float coverage)
{
    float sa = Clamp01(src.a * coverage);
    // Leaving here also keeps oa above zero for the divisions below.
    if (sa <= 0)
        return;
    // What still shows of dst under src. With dst.a = 0.5 and sa = 0.5, da is 0.25 and oa 0.75, so
    // the new colour is two thirds src and one third dst.
    float da = dst.a * (1 - sa);
    float oa = sa + da;
    dst.r = (src.r * sa + dst.r * da) / oa;
    dst.g = (src.g * sa + dst.g * da) / oa;
    dst.b = (src.b * sa + dst.b * da) / oa;
    dst.a = oa;
}

} // namespace

Color Rgb(int r, int g, int b, float a)
{
    return { r / 255.0f, g / 255.0f, b / 255.0f, a };
}

Color Mix(const Color& a, const Color& b, float t)
{
    return Lerp(a, b, t);
}

// ---- Mask -------------------------------------------------------------------

Mask::Mask(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_data(static_cast<size_t>(width) * height, 0.0f)
{
}

float Mask::Sample(double x, double y) const
{
    // Moves from pixel-centre coordinates to array indices: Sample(0.5, 0.5) returns exactly At(0,
    // 0), and x = 1.0 weighs pixels 0 and 1 equally. The floor below, unlike a plain cast, stays
    // right for the negative values this can produce.
    x -= 0.5;
    y -= 0.5;
    int x0 = static_cast<int>(std::floor(x));
    int y0 = static_cast<int>(std::floor(y));
    float fx = static_cast<float>(x - x0);
    float fy = static_cast<float>(y - y0);
    auto get = [&](int xi, int yi) -> float {
        if (xi < 0 || yi < 0 || xi >= m_width || yi >= m_height)
            return 0.0f;
        return At(xi, yi);
    };
    float top = get(x0, y0) * (1 - fx) + get(x0 + 1, y0) * fx;
    float bottom = get(x0, y0 + 1) * (1 - fx) + get(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

void Mask::Clear(float value)
{
    std::fill(m_data.begin(), m_data.end(), value);
}

// Scanline fill with the non-zero winding rule. Contours become upward-sorted edges that remember
// their direction; each of eight sample lines per row then collects its crossings, sorts them by x
// and adds the covered widths to the row.
void Mask::FillPath(const Path& path, float weight)
{
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    double ymin = 1e300, ymax = -1e300;
    for (const Contour& c : path) {
        // Every contour counts with the same orientation, so overlapping
        // shapes unite whichever way their points run.
        double area2 = 0;
        for (size_t i = 0; i < c.size(); ++i) {
            const Vec2 &a = c[i], &b = c[(i + 1) % c.size()];
            // Shoelace sum: twice the signed area, of which only the sign matters.
            area2 += a.x * b.y - b.x * a.y;
        }
        const int orientation = area2 < 0 ? -1 : 1;
        for (size_t i = 0; i < c.size(); ++i) {
            Vec2 a = c[i], b = c[(i + 1) % c.size()];
            // A horizontal edge never crosses a sample line between its ends, and its zero height
            // would be a divisor below.
            if (a.y == b.y)
                continue;
            // Must be taken before the swap, which loses the direction of travel.
            int dir = (a.y < b.y ? 1 : -1) * orientation;
            if (a.y > b.y)
                std::swap(a, b);
            edges.push_back({ a.x, a.y, b.x, b.y, dir });
            ymin = std::min(ymin, a.y);
            ymax = std::max(ymax, b.y);
        }
    }
    if (edges.empty())
        return;
    constexpr int kSub = 8;
    // Eight fully covered sample lines add up to exactly weight.
    const float sub = weight / kSub;
    int rowFirst = std::max(0, static_cast<int>(std::floor(ymin)));
    int rowLast = std::min(m_height - 1, static_cast<int>(std::ceil(ymax)));
    std::vector<std::pair<double, int>> hits;
    for (int row = rowFirst; row <= rowLast; ++row) {
        float* acc = &m_data[static_cast<size_t>(row) * m_width];
        for (int k = 0; k < kSub; ++k) {
            double y = row + (k + 0.5) / kSub;
            hits.clear();
            for (const Edge& e : edges) {
                // The half-open range counts a vertex shared by two stacked edges once. Counting
                // it twice would upset the winding for the rest of the line.
                if (y < e.y0 || y >= e.y1)
                    continue;
                double t = (y - e.y0) / (e.y1 - e.y0);
                hits.push_back({ e.x0 + (e.x1 - e.x0) * t, e.dir });
            }
            std::sort(hits.begin(), hits.end());
            int winding = 0;
            for (size_t i = 0; i + 1 < hits.size(); ++i) {
                winding += hits[i].second;
                // Zero means outside every contour. Spans 2..6 and 4..8 give windings 1, 2, 1, so
                // 2..4, 4..6 and 6..8 are each added once and the overlap gets no double coverage.
                if (winding == 0)
                    continue;
                double xa = std::max(0.0, hits[i].first);
                double xb = std::min(static_cast<double>(m_width), hits[i + 1].first);
                if (xb <= xa)
                    continue;
                int ia = static_cast<int>(xa), ib = static_cast<int>(xb);
                if (ia == ib) {
                    acc[ia] += static_cast<float>(xb - xa) * sub;
                    continue;
                }
                // A span over several pixels: from 2.25 to 5.5, pixel 2 gets 0.75, pixels 3 and 4
                // get 1 and pixel 5 gets 0.5, each times sub.
                acc[ia] += static_cast<float>(ia + 1 - xa) * sub;
                for (int x = ia + 1; x < ib; ++x)
                    acc[x] += sub;
                // A span clipped at the right border has ib == m_width, one past the row, with no
                // width left to add.
                if (ib < m_width)
                    acc[ib] += static_cast<float>(xb - ib) * sub;
            }
        }
    }
}

// Separable box blur: each pass averages all rows, then all columns. Repeated passes approach a
// Gaussian, and the running sum makes the cost independent of the radius.
void Mask::Blur(int radius, int passes)
{
    if (radius <= 0)
        return;
    std::vector<float> line;
    auto blurLine = [&](float* data, int count, int stride) {
        // Works from a copy, because the sum still needs old values after their places in data are
        // overwritten.
        line.assign(count, 0.0f);
        for (int i = 0; i < count; ++i)
            line[i] = data[static_cast<size_t>(i) * stride];
        double sum = 0;
        // The divisor stays the same at the borders, where outside values count as zero, so
        // coverage fades there: 1, 1, 1 with radius 1 becomes 2/3, 1, 2/3.
        int window = 2 * radius + 1;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < count) ? line[i] : 0.0f;
        for (int i = 0; i < count; ++i) {
            data[static_cast<size_t>(i) * stride] = static_cast<float>(sum / window);
            // Slides the window to centre i + 1. With radius 2 and i = 5 it covers 3..7, so 3
            // leaves and 8 enters.
            int out = i - radius, in = i + radius + 1;
            sum -= (out >= 0 && out < count) ? line[out] : 0.0f;
            sum += (in >= 0 && in < count) ? line[in] : 0.0f;
        }
    };
    for (int p = 0; p < passes; ++p) {
        for (int y = 0; y < m_height; ++y)
            blurLine(&m_data[static_cast<size_t>(y) * m_width], m_width, 1);
        for (int x = 0; x < m_width; ++x)
            blurLine(&m_data[x], m_height, m_width);
    }
}

void Mask::Scale(float factor)
{
    for (float& v : m_data)
        v *= factor;
}

// Both masks must have the same size, as in Multiply and Add. The clamp matters because
// accumulated coverage can exceed 1, which would turn the factor negative.
void Mask::Subtract(const Mask& other)
{
    for (size_t i = 0; i < m_data.size(); ++i)
        m_data[i] *= 1.0f - Clamp01(other.m_data[i]);
}

void Mask::Multiply(const Mask& other)
{
    for (size_t i = 0; i < m_data.size(); ++i)
        m_data[i] *= Clamp01(other.m_data[i]);
}

void Mask::Add(const Mask& other, float weight)
{
    for (size_t i = 0; i < m_data.size(); ++i)
        m_data[i] += other.m_data[i] * weight;
}

// ---- Paints -----------------------------------------------------------------

Paint Solid(const Color& color)
{
    return [color](double, double) { return color; };
}

// Projects the point onto p0-p1: from (0, 0) to (10, 0), the point (2.5, 7) gives t = 0.25. A
// zero-length segment uses t = 0 everywhere. The paint holds its own copy of the stops, so it can
// outlive the call.
Paint LinearGradient(Vec2 p0, Vec2 p1, std::vector<GradientStop> stops)
{
    double dx = p1.x - p0.x, dy = p1.y - p0.y;
    double len2 = dx * dx + dy * dy;
    return [=](double x, double y) {
        double t = len2 > 0 ? ((x - p0.x) * dx + (y - p0.y) * dy) / len2 : 0.0;
        return StopColor(stops, t);
    };
}

Paint RadialGradient(Vec2 centre, double rx, double ry, std::vector<GradientStop> stops)
{
    return [=](double x, double y) {
        // The distance is 1 on the ellipse with radii rx and ry. Both are divisors and must not be
        // zero.
        double u = (x - centre.x) / rx, v = (y - centre.y) / ry;
        return StopColor(stops, std::sqrt(u * u + v * v));
    };
}

// ---- Image ------------------------------------------------------------------

Image::Image(int width, int height, Color fill)
    : m_width(width)
    , m_height(height)
    , m_pixels(static_cast<size_t>(width) * height, fill)
{
}

void Image::Composite(const Mask& mask, const Paint& paint, float opacity)
{
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            // Clamped before opacity is applied, so coverage 1.6 at opacity 0.5 gives 0.5, not
            // 0.8. The mask must be as large as the image, since At checks no bounds.
            float c = Clamp01(mask.At(x, y)) * opacity;
            if (c <= 0)
                continue;
            Blend(At(x, y), paint(x + 0.5, y + 0.5), c);
        }
    }
}

void Image::FillPath(const Path& path, const Paint& paint, float opacity)
{
    // A fresh mask per call: contours within one path unite, while separate calls blend over each
    // other.
    Mask mask(m_width, m_height);
    mask.FillPath(path);
    Composite(mask, paint, opacity);
}

void Image::Apply(const std::function<Color(int x, int y, const Color&)>& f)
{
    // Works in place, so an f that reads other pixels of this image sees those earlier in row
    // order already replaced.
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            At(x, y) = f(x, y, At(x, y));
}

Image Image::Downsample(int factor) const
{
    // Rows and columns that do not fill a whole block are dropped: 10 x 7 by 4 gives 2 x 1. The
    // factor must be at least 1.
    Image out(m_width / factor, m_height / factor);
    const float n = static_cast<float>(factor * factor);
    for (int y = 0; y < out.m_height; ++y) {
        for (int x = 0; x < out.m_width; ++x) {
            // Average in premultiplied form so transparent pixels add no colour.
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < factor; ++j) {
                for (int i = 0; i < factor; ++i) {
                    const Color& c = At(x * factor + i, y * factor + j);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            Color& o = out.At(x, y);
            o.a = a / n;
            // Dividing by the summed alpha returns to straight alpha: one opaque red pixel among
            // three clear ones gives full red at alpha 0.25. A fully clear block keeps the zero
            // fill.
            if (a > 0) {
                o.r = r / a;
                o.g = g / a;
                o.b = b / a;
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> Image::ToRgba8() const
{
    std::vector<std::uint8_t> out;
    out.reserve(m_pixels.size() * 4);
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(Clamp01(v) * 255.0f)); };
    for (const Color& c : m_pixels) {
        out.push_back(byte(c.r));
        out.push_back(byte(c.g));
        out.push_back(byte(c.b));
        out.push_back(byte(c.a));
    }
    return out;
}

// ---- Shapes -----------------------------------------------------------------

Contour Rect(double x, double y, double w, double h)
{
    return { { x, y }, { x + w, y }, { x + w, y + h }, { x, y + h } };
}

Contour RoundedRect(double x, double y, double w, double h, double radius)
{
    // Keeps opposite corners from overlapping: 100 x 20 with radius 30 uses 10.
    radius = std::min({ radius, w / 2, h / 2 });
    Contour c;
    const int steps = 12;
    auto corner = [&](double cx, double cy, double startAngle) {
        for (int i = 0; i <= steps; ++i) {
            double a = startAngle + (M_PI / 2) * i / steps;
            c.push_back({ cx + radius * std::cos(a), cy + radius * std::sin(a) });
        }
    };
    // The corners run top right, bottom right, bottom left, top left; the implicit edges between
    // their arcs form the straight sides.
    corner(x + w - radius, y + radius, -M_PI / 2);
    corner(x + w - radius, y + h - radius, 0);
    corner(x + radius, y + h - radius, M_PI / 2);
    corner(x + radius, y + radius, M_PI);
    return c;
}

Contour Ellipse(double cx, double cy, double rx, double ry, int segments)
{
    Contour c;
    for (int i = 0; i < segments; ++i) {
        double a = 2 * M_PI * i / segments;
        c.push_back({ cx + rx * std::cos(a), cy + ry * std::sin(a) });
    }
    return c;
}

Contour Stroke(Vec2 a, Vec2 b, double width)
{
    double dx = b.x - a.x, dy = b.y - a.y;
    double len = std::sqrt(dx * dx + dy * dy);
    // No direction means no normal. FillPath accepts the empty contour and draws nothing.
    if (len == 0)
        return {};
    double nx = -dy / len * width / 2, ny = dx / len * width / 2;
    return { { a.x + nx, a.y + ny }, { b.x + nx, b.y + ny }, { b.x - nx, b.y - ny }, { a.x - nx, a.y - ny } };
}

Contour Transform(const Contour& c, double scale, double angleRadians, Vec2 translate)
{
    // Scales and turns about the origin, then moves. With y downwards a positive angle turns
    // clockwise on screen: 90 degrees takes (1, 0) to (0, 1).
    double cs = std::cos(angleRadians) * scale, sn = std::sin(angleRadians) * scale;
    Contour out;
    out.reserve(c.size());
    for (const Vec2& p : c)
        out.push_back({ p.x * cs - p.y * sn + translate.x, p.x * sn + p.y * cs + translate.y });
    return out;
}

Path Transform(const Path& p, double scale, double angleRadians, Vec2 translate)
{
    Path out;
    for (const Contour& c : p)
        out.push_back(Transform(c, scale, angleRadians, translate));
    return out;
}

// ---- Random numbers and noise -----------------------------------------------

std::uint64_t Rng::Next()
{
    // splitmix64
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    // Only the copy z is mixed. The state itself just advances by an odd constant, so it passes
    // through every 64-bit value before repeating, whatever the seed.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Rng::Uniform()
{
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
    // stays below 1.
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

Noise::Noise(std::uint32_t seed)
    : m_seed(seed)
{
}

// Hashes the grid point and seed to a fixed value in 0..1, both ends included. The unsigned casts
// give negative coordinates well-defined wraparound.
double Noise::Lattice(int x, int y) const
{
    std::uint32_t h
        = m_seed ^ (static_cast<std::uint32_t>(x) * 0x27D4EB2Du) ^ (static_cast<std::uint32_t>(y) * 0x165667B1u);
    h ^= h >> 15;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return (h & 0xFFFFFF) / static_cast<double>(0xFFFFFF);
}

double Noise::Value(double x, double y) const
{
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    // Smoothstep weights have zero slope at the grid points, which avoids visible creases along
    // cell borders: fx = 0.25 gives 0.15625.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double a = Lattice(x0, y0), b = Lattice(x0 + 1, y0);
    double c = Lattice(x0, y0 + 1), d = Lattice(x0 + 1, y0 + 1);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

double Noise::Fbm(double x, double y, int octaves, double lacunarity, double gain) const
{
    double sum = 0, amp = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += Value(x, y) * amp;
        norm += amp;
        amp *= gain;
        x *= lacunarity;
        y *= lacunarity;
    }
    // Dividing by the summed amplitudes keeps the range of Value: three octaves at gain 0.5 divide
    // by 1.75. At least one octave is needed, or this is 0 / 0.
    return sum / norm;
}

} // namespace content

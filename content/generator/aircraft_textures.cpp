#include "aircraft_textures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace content::aircraft {

namespace {

constexpr double kPi = 3.14159265358979;

const Color kRoundelBlue = Rgb(38, 52, 98);
const Color kRoundelRed = Rgb(160, 38, 30);
const Color kWhite = Rgb(226, 222, 206);
const Color kBlack = Rgb(24, 22, 20);

// A height field with wrap-around sampling.
struct Height {
    int w, h;
    std::vector<float> v;
    Height(int width, int height)
        : w(width)
        , h(height)
        , v(size_t(width) * size_t(height), 0.0f)
    {
    }
    float& At(int x, int y) { return v[size_t((y % h + h) % h) * size_t(w) + size_t((x % w + w) % w)]; }
    float Get(int x, int y) const { return v[size_t((y % h + h) % h) * size_t(w) + size_t((x % w + w) % w)]; }
};

Image NormalsFromHeight(const Height& height, float strength)
{
    Image image(height.w, height.h);
    for (int y = 0; y < height.h; ++y)
        for (int x = 0; x < height.w; ++x) {
            const float dx = (height.Get(x + 1, y) - height.Get(x - 1, y)) * 0.5f * strength;
            const float dy = (height.Get(x, y + 1) - height.Get(x, y - 1)) * 0.5f * strength;
            const Float3 n = pack::Normalize({ -dx, -dy, 1.0f });
            image.At(x, y) = { n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1.0f };
        }
    return image;
}

Color Scale(Color c, float f)
{
    return { std::clamp(c.r * f, 0.0f, 1.0f), std::clamp(c.g * f, 0.0f, 1.0f), std::clamp(c.b * f, 0.0f, 1.0f), c.a };
}

// Pixel rectangle of an atlas region.
struct PixelRect {
    double x, y, w, h;
};
PixelRect Pixels(const UvRect& r, int size)
{
    return { r.lo.u * size, r.lo.v * size, (r.hi.u - r.lo.u) * size, (r.hi.v - r.lo.v) * size };
}

Contour CrossPattee(double cx, double cy, double rx, double ry)
{
    // Arms that widen outward, as painted on the period's wings.
    Contour c;
    const double inner = 0.22, outer = 0.55;
    const Vec2 pts[] = { { -inner, -1 }, { inner, -1 }, { 0.12, -0.12 }, { 1, -inner }, { 1, inner }, { 0.12, 0.12 },
        { inner, 1 }, { -inner, 1 }, { -0.12, 0.12 }, { -1, inner }, { -1, -inner }, { -0.12, -0.12 } };
    (void)outer;
    for (const Vec2& p : pts)
        c.push_back({ cx + p.x * rx, cy + p.y * ry });
    return c;
}

void DrawInsignia(Image& image, Insignia insignia, double cx, double cy, double rx, double ry)
{
    switch (insignia) {
    case Insignia::Roundel:
    case Insignia::FrenchRoundel: {
        const bool french = insignia == Insignia::FrenchRoundel;
        image.FillPath({ Ellipse(cx, cy, rx, ry) }, french ? kRoundelRed : kRoundelBlue);
        image.FillPath({ Ellipse(cx, cy, rx * 0.68, ry * 0.68) }, kWhite);
        image.FillPath({ Ellipse(cx, cy, rx * 0.34, ry * 0.34) }, french ? kRoundelBlue : kRoundelRed);
        break;
    }
    case Insignia::Cross:
        image.FillPath({ Rect(cx - rx, cy - ry, 2 * rx, 2 * ry) }, kWhite);
        image.FillPath({ CrossPattee(cx, cy, rx * 0.92, ry * 0.92) }, kBlack);
        break;
    case Insignia::StraightCross:
        image.FillPath({ Rect(cx - rx * 0.3, cy - ry, rx * 0.6, 2 * ry) }, kWhite);
        image.FillPath({ Rect(cx - rx, cy - ry * 0.3, 2 * rx, ry * 0.6) }, kWhite);
        image.FillPath({ Rect(cx - rx * 0.18, cy - ry * 0.88, rx * 0.36, ry * 1.76) }, kBlack);
        image.FillPath({ Rect(cx - rx * 0.88, cy - ry * 0.18, rx * 1.76, ry * 0.36) }, kBlack);
        break;
    }
}

// Seven-segment style digits, enough for a number on the fuselage.
void DrawNumber(Image& image, int number, double x, double y, double w, double h, const Color& color)
{
    static const int segments[10] = { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };
    std::string text = std::to_string(number);
    const double t = w * 0.18;
    for (char ch : text) {
        const int s = segments[ch - '0'];
        const Contour bars[7] = { Rect(x, y, w, t), Rect(x + w - t, y, t, h / 2), Rect(x + w - t, y + h / 2, t, h / 2),
            Rect(x, y + h - t, w, t), Rect(x, y + h / 2, t, h / 2), Rect(x, y, t, h / 2),
            Rect(x, y + h / 2 - t / 2, w, t) };
        for (int k = 0; k < 7; ++k)
            if (s & (1 << k))
                image.FillPath({ bars[k] }, color);
        x += w * 1.4;
    }
}

} // namespace

Image FabricAtlas(const Livery& livery, int size)
{
    Image image(size, size, livery.top);
    const Noise noise(livery.seed);
    const Noise blotch(livery.seed * 7919u + 3u);
    const PixelRect top = Pixels(kWingTop, size), bottom = Pixels(kWingBottom, size), fus = Pixels(kFuselage, size),
                    tail = Pixels(kTail, size), rudder = Pixels(kRudder, size);
    const Color blotchColor = Scale(livery.top, 0.62f);
    // Base colours: upper surfaces in the top colour (mottled if asked), under
    // surfaces in the bottom colour, the fuselage in its own.
    image.Apply([&](int x, int y, const Color&) {
        const double u = double(x) / size, v = double(y) / size;
        Color c = livery.top;
        if (v >= kWingBottom.lo.v && v < kWingBottom.hi.v)
            c = livery.bottom;
        else if (v >= kFuselage.lo.v && v < kFuselage.hi.v) {
            // Around the fuselage from the belly (v 0) over a side to the top
            // (v 0.5): the belly in the bottom colour, the rest in the
            // fuselage colour.
            const double around = (v - kFuselage.lo.v) / (kFuselage.hi.v - kFuselage.lo.v);
            const double belly = std::cos(around * 2 * kPi);
            c = belly > 0.55 ? livery.bottom : livery.fuselage;
        }
        if (livery.mottled && !(v >= kWingBottom.lo.v && v < kWingBottom.hi.v)) {
            if (blotch.Fbm(u * 14, v * 14, 3) > 0.55)
                c = blotchColor;
        }
        const float grain = float(0.94 + 0.1 * noise.Fbm(u * 180, v * 180, 3));
        return Scale(c, grain);
    });

    // Rib tapes across the wings every 1/22 of the span, and across the tail.
    for (int k = 1; k < 22; ++k) {
        const double x = top.x + top.w * k / 22.0;
        for (const PixelRect& r : { top, bottom })
            image.FillPath(
                { Rect(x - size * 0.0025, r.y + 2, size * 0.005, r.h - 4) }, Solid(Rgb(255, 250, 230)), 0.16f);
    }
    for (int k = 1; k < 8; ++k) {
        const double x = tail.x + tail.w * k / 8.0;
        image.FillPath(
            { Rect(x - size * 0.002, tail.y + 2, size * 0.004, tail.h - 4) }, Solid(Rgb(255, 250, 230)), 0.16f);
    }
    // Leading-edge and trailing-edge tapes.
    for (const PixelRect& r : { top, bottom }) {
        image.FillPath({ Rect(r.x, r.y, r.w, r.h * 0.06) }, Solid(Rgb(0, 0, 0)), 0.12f);
        image.FillPath({ Rect(r.x, r.y + r.h * 0.94, r.w, r.h * 0.06) }, Solid(Rgb(0, 0, 0)), 0.12f);
    }

    // Insignia: near both tips on the upper and lower surfaces (the span is
    // about 6.9 times the chord, so circles are drawn as ellipses).
    const double wingRx = top.w * 0.045, wingRy = top.h * 0.36;
    for (const PixelRect& r : { top, bottom })
        for (double u : { 0.13, 0.87 })
            DrawInsignia(image, livery.insignia, r.x + r.w * u, r.y + r.h * 0.5, wingRx, wingRy);
    // On both fuselage sides, two thirds back.
    const double fusRx = fus.w * 0.045, fusRy = fus.h * 0.16;
    for (double around : { 0.25, 0.75 })
        DrawInsignia(image, livery.insignia, fus.x + fus.w * 0.66, fus.y + fus.h * around, fusRx, fusRy);
    if (livery.number > 0)
        for (double around : { 0.25, 0.75 })
            DrawNumber(image, livery.number, fus.x + fus.w * 0.36, fus.y + fus.h * (around - 0.09), fus.w * 0.025,
                fus.h * 0.18, kWhite);
    // A dark engine smear along the nose.
    image.FillPath({ Rect(fus.x, fus.y, fus.w * 0.12, fus.h) }, Solid(Rgb(40, 36, 30)), 0.35f);

    // The rudder: tricolour stripes (u along the chord, hinge at u 0), or
    // white with the cross.
    if (livery.rudderStripes) {
        const bool french = livery.insignia == Insignia::FrenchRoundel;
        const Color stripes[3] = { french ? kRoundelBlue : kRoundelBlue, kWhite, french ? kRoundelRed : kRoundelRed };
        for (int k = 0; k < 3; ++k)
            image.FillPath({ Rect(rudder.x + rudder.w * k / 3.0, rudder.y, rudder.w / 3.0 + 1, rudder.h) }, stripes[k]);
    } else {
        image.FillPath({ Rect(rudder.x, rudder.y, rudder.w, rudder.h) }, kWhite);
        DrawInsignia(image, livery.insignia, rudder.x + rudder.w * 0.5, rudder.y + rudder.h * 0.45, rudder.w * 0.3,
            rudder.h * 0.3);
    }
    // Crosses also go on the tailplane's upper surface of the German machines.
    return image;
}

Image FabricNormals(int size)
{
    Height h(size, size);
    const Noise weave(17);
    const PixelRect top = Pixels(kWingTop, size), bottom = Pixels(kWingBottom, size), fus = Pixels(kFuselage, size),
                    tail = Pixels(kTail, size), rudder = Pixels(kRudder, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double u = double(x) / size, v = double(y) / size;
            float value = float(0.15 * weave.Value(x * 0.9, y * 0.9));
            // Fabric stretched over ribs: raised along each rib, sagging between.
            auto ribs = [&](const PixelRect& r, int count) {
                if (y < r.y || y >= r.y + r.h || x < r.x || x >= r.x + r.w)
                    return 0.0f;
                const double s = (x - r.x) / r.w * count;
                const double f = s - std::floor(s);
                return float(2.2 * std::pow(std::fabs(f - 0.5) * 2.0, 6.0) - 0.6 * std::sin(f * kPi));
            };
            value += ribs(top, 22) + ribs(bottom, 22) + ribs(tail, 8) + ribs(rudder, 6);
            // Stringers along the fuselage.
            if (y >= fus.y && y < fus.y + fus.h) {
                const double s = (y - fus.y) / fus.h * 16;
                const double f = s - std::floor(s);
                value += float(1.6 * std::pow(std::fabs(f - 0.5) * 2.0, 8.0));
            }
            (void)u;
            (void)v;
            h.At(x, y) = value;
        }
    return NormalsFromHeight(h, 2.5f * float(size) / 1024.0f);
}

Image WoodTexture(int size, std::uint32_t seed)
{
    Image image(size, size);
    const Noise noise(seed);
    image.Apply([&](int x, int y, const Color&) {
        const double u = double(x) / size, v = double(y) / size;
        const double grain = noise.Fbm(u * 4, v * 40, 4);
        const double rings = 0.5 + 0.5 * std::sin((u * 26 + grain * 6) * kPi);
        const Color light = Rgb(168, 118, 64), dark = Rgb(104, 64, 32);
        return Mix(dark, light, float(0.35 + 0.5 * rings * (0.7 + 0.3 * grain)));
    });
    return image;
}

Image WoodNormals(int size)
{
    Height h(size, size);
    const Noise noise(29);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double u = double(x) / size, v = double(y) / size;
            h.At(x, y) = float(0.5 * std::sin((u * 26 + noise.Fbm(u * 4, v * 40, 4) * 6) * kPi));
        }
    return NormalsFromHeight(h, 1.2f);
}

Image MetalTexture(int size, Color base, std::uint32_t seed)
{
    Image image(size, size);
    const Noise noise(seed);
    image.Apply([&](int x, int y, const Color&) {
        const double u = double(x) / size, v = double(y) / size;
        const float f = float(0.82 + 0.2 * noise.Fbm(u * 8, v * 60, 4) + 0.06 * noise.Value(u * 300, v * 5));
        return Scale(base, f);
    });
    return image;
}

Image MetalNormals(int size)
{
    Height h(size, size);
    const double cell = size / 8.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double fx = std::fmod(x, cell), fy = std::fmod(y, cell);
            float value = 0;
            // Panel seams.
            if (fx < 2 || fy < 2)
                value -= 1.0f;
            // Rivets along the seams.
            const double rx = std::fmod(x + cell / 16, cell / 8) - cell / 16;
            const double dy = fy - 5;
            const double d = std::sqrt(rx * rx + dy * dy);
            if (d < 2.5)
                value += float(1.2 * (1 - d / 2.5));
            h.At(x, y) = value;
        }
    return NormalsFromHeight(h, 1.5f);
}

Image EngineNormals(int size)
{
    Height h(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            h.At(x, y) = float(std::sin(double(y) / size * 48 * 2 * kPi)); // fins around the barrel
    return NormalsFromHeight(h, 2.5f);
}

Image CowlingObjectNormals(int size)
{
    // The cowling is lathed about +x with its rings starting on -y and turning
    // toward -z; the texture's u runs round the ring, v along the axis.
    Image image(size, size);
    const Noise dents(41);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double t = 2 * kPi * (x + 0.5) / size, v = (y + 0.5) / size;
            // The front rounds off toward the nose (small v).
            const double slope = v < 0.3 ? -(0.3 - v) / 0.3 * 1.2 : 0.0;
            double nx = slope, ny = -std::cos(t), nz = -std::sin(t);
            // Hammered aluminium: small swirls.
            nx += 0.08 * (dents.Value(x * 0.12, y * 0.12) - 0.5);
            ny += 0.08 * (dents.Value(x * 0.12 + 40, y * 0.12) - 0.5);
            const Float3 n = pack::Normalize({ float(nx), float(ny), float(nz) });
            image.At(x, y) = { n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1 };
        }
    return image;
}

Image PilotTexture(int size)
{
    Image image(size, size, Rgb(92, 58, 34));
    const Noise noise(53);
    const PixelRect face = Pixels(kFace, size), helmet = Pixels(kHelmet, size), scarf = Pixels(kScarf, size);
    image.Apply(
        [&](int x, int y, const Color& c) { return Scale(c, float(0.85 + 0.25 * noise.Fbm(x * 0.05, y * 0.05, 4))); });
    // Face: skin, with the goggles as a dark band (the face region wraps the
    // head: u round the head, v from the chin up).
    image.FillPath({ Rect(face.x, face.y, face.w, face.h) }, Rgb(206, 160, 128));
    image.FillPath({ Rect(face.x, face.y + face.h * 0.28, face.w, face.h * 0.16) }, Rgb(60, 46, 36));
    for (double u : { 0.40, 0.60 })
        image.FillPath(
            { Ellipse(face.x + face.w * u, face.y + face.h * 0.36, face.w * 0.07, face.h * 0.07) }, Rgb(120, 150, 160));
    image.FillPath({ Rect(helmet.x, helmet.y, helmet.w, helmet.h) }, Rgb(70, 44, 26));
    image.FillPath({ Rect(scarf.x, scarf.y, scarf.w, scarf.h) }, Rgb(232, 228, 214));
    // Seams and buttons of the coat.
    for (int k = 0; k < 5; ++k)
        image.FillPath({ Ellipse(size * 0.5, size * (0.06 + 0.08 * k), size * 0.01, size * 0.01) }, Rgb(30, 22, 14));
    return image;
}

Image PilotNormals(int size)
{
    Height h(size, size);
    const Noise noise(59);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            h.At(x, y) = float(noise.Fbm(x * 0.08, y * 0.08, 4) + (y < size / 2 ? 0.3 * std::sin(x * 0.25) : 0.0));
    return NormalsFromHeight(h, 1.0f);
}

Image WheelTexture(int size)
{
    // u round the wheel, v across it: grey tyre tread at the edges (v near 0.5
    // is the outer rim), a doped fabric cover on the sides.
    Image image(size, size);
    const Noise noise(61);
    image.Apply([&](int x, int y, const Color&) {
        const double v = double(y) / size;
        const bool tyre = v > 0.35 && v < 0.65;
        const Color base = tyre ? Rgb(52, 50, 48) : Rgb(196, 184, 150);
        return Scale(base, float(0.9 + 0.15 * noise.Value(x * 0.2, y * 0.2)));
    });
    return image;
}

Image CockpitLightMap(int size)
{
    // Darker low down and toward the inside of the cockpit.
    Image image(size, size);
    image.Apply([&](int, int y, const Color&) {
        const float f = 0.45f + 0.55f * float(1.0 - double(y) / size);
        return Color { f, f, f * 0.96f, 1 };
    });
    return image;
}

Image InstrumentPanel(int size)
{
    Image image = WoodTexture(size, 71);
    for (int k = 0; k < 4; ++k) {
        const double cx = size * (0.18 + 0.21 * k), cy = size * (0.5 + (k % 2 ? -0.12 : 0.1));
        image.FillPath({ Ellipse(cx, cy, size * 0.085, size * 0.085) }, Rgb(36, 34, 30));
        image.FillPath({ Ellipse(cx, cy, size * 0.07, size * 0.07) }, Rgb(226, 218, 196));
        image.FillPath(
            { Stroke({ cx, cy }, { cx + size * 0.05 * std::cos(k * 1.3), cy - size * 0.05 * std::sin(k * 1.3 + 0.4) },
                size * 0.008) },
            Rgb(20, 20, 20));
    }
    return image;
}

Image PropellerMask(BladeMask kind, int size)
{
    Image image(size, size, Rgb(0, 0, 0));
    // Blade outline along v: narrow at the hub (bottom), widest at two thirds,
    // rounded tip at the top.
    auto bladeWidth = [](double t) { return 0.18 + 0.6 * std::sin(std::min(t, 0.98) * kPi * 0.85) * (1.0 - 0.35 * t); };
    image.Apply([&](int x, int y, const Color&) {
        const double u = (x + 0.5) / size * 2 - 1; // -1..1 across
        const double t = 1.0 - (y + 0.5) / size; // 0 hub .. 1 tip
        double a = 0;
        switch (kind) {
        case BladeMask::Slow: {
            // Two blades side by side: the solid one on the left half, a
            // faint after-image on the right half.
            const bool faint = x >= size / 2;
            const double h = (x + 0.5) / (size * 0.5);
            const double uh = (h - std::floor(h)) * 2 - 1;
            const double w = bladeWidth(t) * 0.5;
            a = std::clamp((w - std::fabs(uh)) * size * 0.12, 0.0, 1.0) * (t < 0.985 ? 1.0 : 0.0) * (faint ? 0.3 : 1.0);
            break;
        }
        case BladeMask::Middle: {
            // A blade smeared sideways: soft edges, thinner toward the tip.
            const double w = bladeWidth(t) * 0.5 + 0.25 * t;
            a = std::clamp(1.0 - std::fabs(u) / w, 0.0, 1.0) * 0.75 * (1.0 - 0.5 * t);
            break;
        }
        case BladeMask::Fast: {
            // A full disc band of low opacity, darker at the tips' circle.
            a = std::clamp(1.0 - std::fabs(u), 0.0, 1.0) * (0.25 + 0.35 * std::pow(t, 4.0)) * (t < 0.99 ? 1.0 : 0.0);
            break;
        }
        case BladeMask::Side: {
            // The disc edge-on: a soft bar, u across the disc, v along the shaft.
            const double along = std::fabs(t - 0.5) * 2;
            a = std::clamp(1.0 - along, 0.0, 1.0) * std::clamp((1.0 - std::fabs(u)) * 6.0, 0.0, 1.0) * 0.8;
            break;
        }
        }
        const float g = float(a);
        return Color { g, g, g, 1 };
    });
    return image;
}

Image AirshipTexture(int size)
{
    // Silver-grey doped envelope: u along the hull, v round it; gores and
    // ring frames as lines.
    Image image(size, size);
    const Noise noise(83);
    image.Apply([&](int x, int y, const Color&) {
        const double u = double(x) / size, v = double(y) / size;
        const double frame = std::fabs(std::fmod(u * 24, 1.0) - 0.5) > 0.47 ? 0.82 : 1.0;
        const double gore = std::fabs(std::fmod(v * 18, 1.0) - 0.5) > 0.46 ? 0.9 : 1.0;
        const float f = float(frame * gore * (0.9 + 0.12 * noise.Fbm(u * 30, v * 30, 3)));
        return Scale(Rgb(178, 176, 166), f);
    });
    // The insignia near the nose on both flanks.
    for (double around : { 0.25, 0.75 })
        DrawInsignia(image, Insignia::StraightCross, size * 0.16, size * around, size * 0.02, size * 0.12);
    return image;
}

} // namespace content::aircraft

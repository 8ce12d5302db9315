// The show's stand-alone textures: the environment cube that the river and
// the polished aircraft metal reflect, the water's normal map and the soft
// puff every cloud particle is drawn with.
//
//   "Environment.dds"  cube, 6 x 128 x 128 A8R8G8B8 with mip levels; looked up
//                      with world directions (Z up): +Z is the zenith
//   "Bump.dds"         256 x 256 A8R8G8B8 tangent-space normal map with mip
//                      levels, tiling, mean normal straight up
//   "Particle.tga"     128 x 128 32-bit with alpha, zero alpha at the border
#include "context.h"
#include "encoders.h"
#include "textures_dds.h"

#include <algorithm>
#include <cmath>

namespace content {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

Vec3 Normalised(Vec3 v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0 ? Vec3 { v.x / l, v.y / l, v.z / l } : Vec3 { 0, 0, 1 };
}

double Dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double Smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

Color MixColor(const Color& a, const Color& b, double t)
{
    return Mix(a, b, static_cast<float>(t));
}

// ---- Environment cube -------------------------------------------------------

// The late-summer sky of the show and the ground below it, by direction.
// The horizon colours follow the fog ("Fog.Color*"), so that reflections
// meet the fogged landscape without a seam.
Color EnvironmentColor(Vec3 d, const Noise& noise)
{
    d = Normalised(d);
    const Color zenith = Rgb(88, 128, 186);
    const Color haze = Rgb(196, 184, 160);
    const Color groundNear = Rgb(150, 140, 110);
    const Color groundFar = Rgb(70, 86, 46);
    if (d.z < 0) {
        // Fields, woods and hedges blur into a dark green-brown.
        Color ground = MixColor(groundNear, groundFar, std::pow(-d.z, 0.4));
        const double patches = noise.Fbm(d.x / (-d.z + 0.2) * 3 + 40, d.y / (-d.z + 0.2) * 3 + 40, 4);
        return MixColor(ground, Rgb(110, 100, 60), 0.35 * Smoothstep(0.45, 0.7, patches));
    }
    Color sky = MixColor(haze, zenith, std::pow(d.z, 0.45));
    // The sun in the south-west, 35 degrees high: a soft glow around it.
    const double elevation = 35 * kPi / 180, azimuth = 215 * kPi / 180;
    const Vec3 sun { std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
        std::sin(elevation) };
    const double toSun = std::max(0.0, Dot(d, sun));
    sky = MixColor(sky, Rgb(255, 244, 214), 0.25 * std::pow(toSun, 6) + 0.6 * std::pow(toSun, 200));
    // Fair-weather clouds on a plane above the viewer, thinning into the haze.
    const double reach = 1.0 / (d.z + 0.12);
    const double cover = noise.Fbm(d.x * reach * 1.6, d.y * reach * 1.6, 5);
    const double cloud = Smoothstep(0.52, 0.72, cover) * Smoothstep(0.02, 0.2, d.z) * 0.85;
    const Color cloudColor = MixColor(Rgb(246, 242, 232), Rgb(200, 198, 196), Smoothstep(0.6, 0.85, cover));
    return MixColor(sky, cloudColor, cloud);
}

// The direction through texel (x, y) of a cube face, in the face order and
// orientation of Direct3D (+X, -X, +Y, -Y, +Z, -Z).
Vec3 CubeDirection(int face, int x, int y, int size)
{
    const double u = (x + 0.5) / size * 2 - 1, v = (y + 0.5) / size * 2 - 1;
    switch (face) {
    case 0:
        return { 1, -v, -u };
    case 1:
        return { -1, -v, u };
    case 2:
        return { u, 1, v };
    case 3:
        return { u, -1, -v };
    case 4:
        return { u, -v, 1 };
    default:
        return { -u, -v, -1 };
    }
}

void BuildEnvironment(Context& context)
{
    constexpr int kSize = 128;
    const Noise noise(0x5EA51DE);
    std::vector<Image> faces;
    for (int face = 0; face < 6; ++face) {
        Image image(kSize, kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                image.At(x, y) = EnvironmentColor(CubeDirection(face, x, y, kSize), noise);
        faces.push_back(std::move(image));
    }
    context.Write("Environment.dds", EncodeDdsCube(faces));
    // The preview shows the faces side by side in file order.
    Image strip(kSize * 6, kSize);
    for (int face = 0; face < 6; ++face)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                strip.At(face * kSize + x, y) = faces[size_t(face)].At(x, y);
    context.Preview("Environment", strip);
}

// ---- Water normal map -------------------------------------------------------

// Small wind-driven ripples: a sum of wave trains whose wave vectors are whole
// numbers of cycles per tile, so the map tiles without a seam.
void BuildWaterBump(Context& context)
{
    constexpr int kSize = 256;
    struct Wave {
        double kx, ky, amplitude, phase;
    };
    std::vector<Wave> waves;
    Rng rng(0xB0B5EA);
    for (int i = 0; i < 28; ++i) {
        // Mostly along the wind (x), shorter waves weaker.
        const double cycles = std::floor(rng.Range(2, 14));
        const double angle = rng.Range(-0.9, 0.9);
        const double kx = std::round(cycles * std::cos(angle)), ky = std::round(cycles * std::sin(angle));
        if (kx == 0 && ky == 0)
            continue;
        waves.push_back({ kx, ky, 1.0 / std::pow(std::hypot(kx, ky), 1.3), rng.Range(0, 2 * kPi) });
    }
    // Slope scale: the steepest texels lean about 45 degrees.
    double slopeScale = 0;
    for (const Wave& w : waves)
        slopeScale += w.amplitude * std::hypot(w.kx, w.ky) * 2 * kPi;
    slopeScale = 1.6 / slopeScale;
    Image image(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double dx = 0, dy = 0, height = 0;
            for (const Wave& w : waves) {
                const double a = 2 * kPi * (w.kx * x + w.ky * y) / kSize + w.phase;
                height += w.amplitude * std::sin(a);
                dx += w.amplitude * std::cos(a) * 2 * kPi * w.kx;
                dy += w.amplitude * std::cos(a) * 2 * kPi * w.ky;
            }
            const Vec3 n = Normalised({ -dx * slopeScale, -dy * slopeScale, 1 });
            image.At(x, y) = Color { static_cast<float>(n.x * 0.5 + 0.5), static_cast<float>(n.y * 0.5 + 0.5),
                static_cast<float>(n.z * 0.5 + 0.5), static_cast<float>(std::clamp(0.5 + height * 0.25, 0.0, 1.0)) };
        }
    context.Write("Bump.dds", EncodeDds2D(image, DdsMips::NormalMap));
    Image preview = image;
    preview.Apply([](int, int, const Color& c) { return Color { c.r, c.g, c.b, 1 }; });
    context.Preview("Bump", preview);
}

// ---- Cloud particle ---------------------------------------------------------

// A cumulus puff: a few round lobes heaped over a flatter base, densest in
// the middle, its alpha falling softly to zero well inside the border so that
// no texel of the edge shows. The show stands every puff upright (top row up),
// so the top is the sunlit side: white there, a light grey toward the base.
// The vertex colour, the fog's, tints it for the heading.
void BuildParticle(Context& context)
{
    constexpr int kSize = 128;
    const Noise noise(0xC10D);
    struct Lobe {
        double x, y, radius, weight;
    };
    // y grows downward (row 0 is the top): a wide body with three domes on
    // it, cut flat underneath.
    const Lobe lobes[] = {
        { 0.0, 0.18, 0.60, 1.0 },
        { -0.36, 0.08, 0.40, 0.85 },
        { 0.36, 0.06, 0.42, 0.85 },
        { -0.12, -0.22, 0.42, 0.8 },
        { 0.2, -0.18, 0.36, 0.7 },
    };
    auto density = [&](double px, double py) {
        const double lumps = noise.Fbm(px * 3.5 + 7, py * 3.5 + 7, 4);
        double body = 0;
        for (const Lobe& l : lobes) {
            const double r = std::hypot(px - l.x, py - l.y) / l.radius;
            body += l.weight * std::exp(-2.4 * r * r);
        }
        body *= 0.85 + 0.3 * lumps;
        // A flat base; nothing beyond the circle the lobes fill.
        body *= 1 - Smoothstep(0.3, 0.62, py);
        body *= 1 - Smoothstep(0.74, 0.9, std::hypot(px, py));
        return body;
    };
    // The sun stands low and the sky lights the clouds from above: what
    // lies between a texel and the top of the puff shades it. Tops and the
    // rims of the domes come out white, the hollows between them and the
    // flat base a cool grey-blue; the warm tint is the clouds' colour.
    const Color sunlit { 1.0f, 1.0f, 1.0f, 1.0f };
    const Color shaded { 0.60f, 0.65f, 0.75f, 1.0f };
    Image image(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double px = (x + 0.5) / kSize * 2 - 1, py = (y + 0.5) / kSize * 2 - 1;
            const double body = density(px, py);
            // Dense inside, thinning over a soft rim: a rounded mass, not a wisp.
            const double alpha = Smoothstep(0.06, 1.8, body);
            double above = 0;
            for (int step = 1; step <= 6; ++step)
                above += density(px + 0.03 * step, py - 0.08 * step) * 0.08;
            const double light = std::exp(-2.0 * above) * (1 - 0.45 * Smoothstep(0.0, 0.5, py));
            Color c = Mix(shaded, sunlit, static_cast<float>(std::clamp(light, 0.0, 1.0)));
            c.a = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
            image.At(x, y) = c;
        }
    context.Write("Particle.tga", EncodeTga32(image));
    Image preview(kSize, kSize, Rgb(70, 110, 170));
    preview.Apply([&](int x, int y, const Color& sky) {
        const Color& p = image.At(x, y);
        return Mix(sky, Color { p.r, p.g, p.b, 1 }, p.a);
    });
    context.Preview("Particle", preview);
}

} // namespace

void BuildTextures(Context& context)
{
    BuildEnvironment(context);
    BuildWaterBump(context);
    BuildParticle(context);
}

} // namespace content

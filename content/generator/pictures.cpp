// The pictures: the loading-screen logo, the four control-hint pictures, the
// program icon and the shell's preview picture. All are drawn from shapes,
// gradients, noise and FreeType text in the look of the period's aviation
// posters: sepia canvas, roundels and biplane silhouettes.
#include "context.h"
#include "encoders.h"
#include "text.h"

#include <algorithm>
#include <cmath>

namespace content {

namespace {

// ---- Palette ----------------------------------------------------------------

const Color kInk = Rgb(52, 34, 20); // silhouettes and print
const Color kCanvasDark = Rgb(138, 104, 66);
const Color kCanvasLight = Rgb(214, 186, 138);
const Color kCream = Rgb(238, 236, 229); // the show's logo colour (LogoColor)
const Color kRoundelBlue = Rgb(46, 64, 96);
const Color kRoundelWhite = Rgb(226, 216, 192);
const Color kRoundelRed = Rgb(150, 42, 32);
const Color kPrintRed = Rgb(122, 36, 26);

// ---- Shapes -----------------------------------------------------------------

// A polygon whose corners are rounded by quadratic arcs of the given radius
// (concave corners too).
Contour RoundedPolygon(const Contour& points, double radius)
{
    Contour out;
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        Vec2 prev = points[(i + n - 1) % n], p = points[i], next = points[(i + 1) % n];
        auto unit = [](Vec2 a, Vec2 b) {
            double dx = b.x - a.x, dy = b.y - a.y, l = std::sqrt(dx * dx + dy * dy);
            return Vec2 { dx / l, dy / l };
        };
        auto length = [](Vec2 a, Vec2 b) { return std::hypot(b.x - a.x, b.y - a.y); };
        double r = std::min({ radius, length(prev, p) / 2, length(p, next) / 2 });
        Vec2 din = unit(prev, p), dout = unit(p, next);
        Vec2 a { p.x - din.x * r, p.y - din.y * r }, b { p.x + dout.x * r, p.y + dout.y * r };
        const int steps = 8;
        for (int k = 0; k <= steps; ++k) {
            double t = static_cast<double>(k) / steps;
            double u = 1 - t;
            out.push_back({ u * u * a.x + 2 * u * t * p.x + t * t * b.x, u * u * a.y + 2 * u * t * p.y + t * t * b.y });
        }
    }
    return out;
}

// A biplane seen from the side, nose to the right, about one unit long and
// centred on the origin (y grows downwards).
Path BiplaneSide()
{
    Path p;
    // Fuselage with the cockpit opening and the engine cowling.
    p.push_back({ { -0.50, -0.035 }, { -0.44, -0.050 }, { -0.10, -0.072 }, { 0.00, -0.078 }, { 0.03, -0.064 },
        { 0.11, -0.064 }, { 0.13, -0.082 }, { 0.34, -0.088 }, { 0.40, -0.094 }, { 0.455, -0.084 }, { 0.47, -0.045 },
        { 0.47, 0.030 }, { 0.455, 0.052 }, { 0.35, 0.062 }, { 0.00, 0.052 }, { -0.44, 0.004 }, { -0.50, -0.012 } });
    // Pilot's head and the windscreen.
    p.push_back(Ellipse(0.07, -0.098, 0.026, 0.028, 24));
    p.push_back({ { 0.115, -0.083 }, { 0.125, -0.118 }, { 0.135, -0.118 }, { 0.14, -0.083 } });
    // Upper and lower wings (thin airfoils, leading edge to the right).
    p.push_back(RoundedPolygon(
        { { -0.07, -0.262 }, { 0.26, -0.272 }, { 0.31, -0.258 }, { 0.30, -0.236 }, { -0.07, -0.238 } }, 0.012));
    p.push_back(RoundedPolygon(
        { { -0.04, 0.030 }, { 0.26, 0.022 }, { 0.30, 0.034 }, { 0.29, 0.054 }, { -0.04, 0.052 } }, 0.010));
    // Interplane and cabane struts, bracing wires.
    p.push_back(Stroke({ -0.010, -0.240 }, { 0.005, 0.032 }, 0.014));
    p.push_back(Stroke({ 0.235, -0.240 }, { 0.250, 0.026 }, 0.014));
    p.push_back(Stroke({ 0.150, -0.240 }, { 0.175, -0.080 }, 0.010));
    p.push_back(Stroke({ 0.280, -0.240 }, { 0.300, -0.085 }, 0.010));
    p.push_back(Stroke({ -0.005, -0.235 }, { 0.245, 0.030 }, 0.004));
    p.push_back(Stroke({ 0.240, -0.235 }, { 0.000, 0.035 }, 0.004));
    // Tail: stabiliser, fin and rudder, skid.
    p.push_back(RoundedPolygon({ { -0.50, -0.030 }, { -0.31, -0.040 }, { -0.30, -0.025 }, { -0.50, -0.015 } }, 0.006));
    p.push_back(RoundedPolygon({ { -0.35, -0.055 }, { -0.43, -0.165 }, { -0.50, -0.180 }, { -0.545, -0.150 },
                                   { -0.535, -0.020 }, { -0.49, -0.020 } },
        0.02));
    p.push_back(Stroke({ -0.42, 0.000 }, { -0.47, 0.055 }, 0.012));
    // Undercarriage and wheel.
    p.push_back(Stroke({ 0.17, 0.050 }, { 0.225, 0.190 }, 0.014));
    p.push_back(Stroke({ 0.32, 0.056 }, { 0.225, 0.190 }, 0.014));
    p.push_back(Ellipse(0.225, 0.195, 0.058, 0.058, 48));
    // Propeller, one blade up and one down, and the spinner.
    p.push_back(RoundedPolygon({ { 0.478, -0.200 }, { 0.492, -0.200 }, { 0.492, 0.180 }, { 0.478, 0.180 } }, 0.006));
    p.push_back(Ellipse(0.485, -0.008, 0.024, 0.030, 24));
    return p;
}

// A biplane seen from the front, about two units wide, centred on the origin.
Path BiplaneFront(double strokeScale)
{
    Path p;
    double s = strokeScale;
    p.push_back(RoundedPolygon({ { -0.95, -0.40 }, { 0.95, -0.40 }, { 0.95, -0.30 }, { -0.95, -0.30 } }, 0.04));
    p.push_back(RoundedPolygon({ { -0.85, 0.10 }, { 0.85, 0.10 }, { 0.85, 0.19 }, { -0.85, 0.19 } }, 0.04));
    p.push_back(Ellipse(0, -0.02, 0.20, 0.20, 48)); // engine cowling
    p.push_back(Stroke({ -0.60, -0.32 }, { -0.58, 0.12 }, 0.07 * s));
    p.push_back(Stroke({ 0.60, -0.32 }, { 0.58, 0.12 }, 0.07 * s));
    p.push_back(Stroke({ -0.18, -0.32 }, { -0.10, -0.10 }, 0.06 * s));
    p.push_back(Stroke({ 0.18, -0.32 }, { 0.10, -0.10 }, 0.06 * s));
    p.push_back(Stroke({ -0.10, 0.15 }, { -0.30, 0.52 }, 0.06 * s));
    p.push_back(Stroke({ 0.10, 0.15 }, { 0.30, 0.52 }, 0.06 * s));
    p.push_back(Stroke({ -0.30, 0.52 }, { 0.30, 0.52 }, 0.05 * s));
    p.push_back(RoundedPolygon({ { -0.36, 0.42 }, { -0.26, 0.42 }, { -0.26, 0.66 }, { -0.36, 0.66 } }, 0.04));
    p.push_back(RoundedPolygon({ { 0.26, 0.42 }, { 0.36, 0.42 }, { 0.36, 0.66 }, { 0.26, 0.66 } }, 0.04));
    p.push_back(Stroke({ 0, -0.30 }, { 0, -0.62 }, 0.06 * s)); // fin above the wing
    p.push_back(Stroke({ -0.70, -0.02 }, { 0.70, -0.02 }, 0.05 * s)); // propeller blades
    return p;
}

// Sepia canvas: a coarse weave under soft mottling.
Paint CanvasPaint(const Noise& noise, Color dark, Color light, double weave)
{
    return [&noise, dark, light, weave](double x, double y) {
        double mottle = noise.Fbm(x / 90.0, y / 90.0, 5);
        double threadX = 0.5 + 0.5 * std::sin(x * 1.9 + noise.Value(x / 7, y / 31) * 3.0);
        double threadY = 0.5 + 0.5 * std::sin(y * 1.9 + noise.Value(x / 31, y / 7) * 3.0);
        double grain = noise.Value(x * 0.9, y * 0.9);
        double t = 0.25 + 0.75 * mottle + weave * (threadX * threadY - 0.25) + 0.08 * (grain - 0.5);
        return Mix(dark, light, static_cast<float>(std::clamp(t, 0.0, 1.0)));
    };
}

Mask PathMask(int w, int h, const Path& path)
{
    Mask m(w, h);
    m.FillPath(path);
    return m;
}

// Text with its left end of the baseline at (x, y) into a mask.
Mask TextMask(int w, int h, const FontFace& face, double x, double y, const std::string& utf8, double spacing = 0)
{
    Mask m(w, h);
    face.Draw(m, x, y, Utf32(utf8), spacing);
    return m;
}

// Fits a text into the given width (letter spacing included) by choosing the
// pixel size.
double FitPixelSize(const std::string& fontPath, const std::string& utf8, double width, double spacing)
{
    FontFace probe(fontPath, 100.0, Hinting::None);
    std::u32string text = Utf32(utf8);
    double gaps = text.empty() ? 0 : spacing * static_cast<double>(text.size() - 1);
    return 100.0 * (width - gaps) / probe.Measure(text);
}

// A soft drop shadow under a shape.
void DropShadow(Image& image, const Mask& shape, double dx, double dy, int blur, Color color, float opacity)
{
    Mask shadow(image.Width(), image.Height());
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            shadow.At(x, y) = shape.Sample(x + 0.5 - dx, y + 0.5 - dy);
    shadow.Blur(blur);
    image.Composite(shadow, Solid(color), opacity);
}

// ---- Logo -------------------------------------------------------------------

// RCDATA 104 / "logo.jpg": drawn at its own size on a 1920 x 1080 back buffer,
// centred on black and without blending, so its border fades to pure black.
Image DrawLogo(const Context& context)
{
    const int W = 1024, H = 512;
    Image img(W, H, { 0, 0, 0, 1 });
    Noise noise(1917);

    // The canvas panel, an oval fading out into the black.
    Mask panel(W, H);
    panel.FillPath({ Ellipse(W / 2.0, H / 2.0, 470, 215, 192) });
    panel.Blur(18);
    img.Composite(panel, CanvasPaint(noise, kCanvasDark, kCanvasLight, 0.22));

    // Faint rays from behind the roundel.
    const Vec2 roundel { 262, 256 };
    Mask rays(W, H);
    for (int i = 0; i < 24; ++i) {
        double a0 = 2 * M_PI * i / 24, a1 = a0 + M_PI / 48;
        rays.FillPath({ { roundel, { roundel.x + 900 * std::cos(a0), roundel.y + 900 * std::sin(a0) },
            { roundel.x + 900 * std::cos(a1), roundel.y + 900 * std::sin(a1) } } });
    }
    rays.Multiply(panel);
    img.Composite(rays, Solid(kInk), 0.07f);

    // The roundel with a printed outline.
    img.FillPath({ Ellipse(roundel.x, roundel.y, 158, 158, 192) }, kInk);
    img.FillPath({ Ellipse(roundel.x, roundel.y, 152, 152, 192) }, kRoundelBlue);
    img.FillPath({ Ellipse(roundel.x, roundel.y, 102, 102, 192) }, kRoundelWhite);
    img.FillPath({ Ellipse(roundel.x, roundel.y, 52, 52, 192) }, kRoundelRed);
    // Worn print: canvas showing through the inks.
    Mask wear(W, H);
    wear.FillPath({ Ellipse(roundel.x, roundel.y, 158, 158, 192) });
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            wear.At(x, y) *= static_cast<float>(std::clamp((noise.Fbm(x / 25.0, y / 25.0, 4) - 0.55) * 3.0, 0.0, 1.0));
    img.Composite(wear, CanvasPaint(noise, kCanvasDark, kCanvasLight, 0.22), 0.4f);

    // A biplane climbing across the roundel, with its shadow on the canvas.
    Path plane = Transform(BiplaneSide(), 330, -0.14, { roundel.x + 10, roundel.y + 6 });
    Mask planeMask = PathMask(W, H, plane);
    DropShadow(img, planeMask, 10, 14, 6, kInk, 0.35f);
    img.Composite(planeMask, Solid(kInk));

    // Title: the name in heavy serif capitals, a double rule, the kind below.
    const std::string serifBold = context.FontPath("DejaVuSerifCondensed-Bold.ttf").string();
    const std::string serif = context.FontPath("DejaVuSerif-Bold.ttf").string();
    const double textLeft = 460, textWidth = 470;
    FontFace title(serifBold, FitPixelSize(serifBold, "AEROLUME", textWidth, 4), Hinting::None);
    Mask titleMask = TextMask(W, H, title, textLeft, 238, "AEROLUME", 4);
    DropShadow(img, titleMask, 3, 4, 3, kInk, 0.45f);
    img.Composite(titleMask, LinearGradient({ 0, 160 }, { 0, 240 }, { { 0, Rgb(82, 54, 30) }, { 1, kInk } }));

    Mask rules(W, H);
    rules.FillPath({ Rect(textLeft, 258, textWidth, 4), Rect(textLeft, 267, textWidth, 1.5) });
    img.Composite(rules, Solid(kInk), 0.9f);

    FontFace kind(serif, FitPixelSize(serif, "AIRCRAFT", textWidth, 0) * 0.93, Hinting::None);
    double kindSpacing = (textWidth - kind.Measure(Utf32("AIRCRAFT"))) / 7;
    Mask kindMask = TextMask(W, H, kind, textLeft, 336, "AIRCRAFT", kindSpacing);
    DropShadow(img, kindMask, 2, 3, 2, kInk, 0.35f);
    img.Composite(kindMask, Solid(kPrintRed));

    FontFace small(serif, 24, Hinting::Light);
    const std::string subtitle = "3D SCREENSAVER";
    double subSpacing = 9;
    double subWidth = small.Measure(Utf32(subtitle), subSpacing);
    Mask subMask = TextMask(W, H, small, textLeft + (textWidth - subWidth) / 2, 378, subtitle, subSpacing);
    img.Composite(subMask, Solid(kInk), 0.85f);
    Mask flourish(W, H);
    flourish.FillPath({ Rect(textLeft, 368, (textWidth - subWidth) / 2 - 14, 2),
        Rect(textLeft + (textWidth + subWidth) / 2 + 14, 368, (textWidth - subWidth) / 2 - 14, 2) });
    img.Composite(flourish, Solid(kInk), 0.7f);

    // Film grain and a vignette that ends in black at the border.
    img.Apply([&](int x, int y, const Color& c) {
        double u = (x + 0.5 - W / 2.0) / (W / 2.0), v = (y + 0.5 - H / 2.0) / (H / 2.0);
        double vignette = std::clamp(1.25 - 0.55 * (u * u + v * v), 0.0, 1.0);
        double grain = 1.0 + 0.06 * (noise.Value(x * 1.7 + 0.3, y * 1.7 + 0.7) - 0.5);
        float f = static_cast<float>(vignette * grain);
        return Color { c.r * f, c.g * f, c.b * f, 1 };
    });
    return img;
}

// ---- Control hints ------------------------------------------------------------

struct HintStyle {
    Color background; // alpha 0 for the banner pictures
    Color keySide, keyTopLight, keyTopDark, legend;
    bool shadow;
};

// Help mode: grey on the black loading screen, like its 0x8C grey texts.
const HintStyle kHelpStyle { { 0, 0, 0, 1 }, Rgb(58, 58, 58), Rgb(170, 170, 170), Rgb(118, 118, 118), Rgb(30, 30, 30),
    false };
// Banner mode: the cream of the logo colour over the running show, with a
// soft dark halo so that it reads over sky and fields alike.
const HintStyle kBannerStyle { { 0, 0, 0, 0 }, Rgb(120, 104, 84), Rgb(246, 244, 238), Rgb(212, 204, 188),
    Rgb(66, 46, 28), true };

// The Enter key in its tall ISO shape with its legend and arrow, 140 x 180
// (the picture is stretched into a 35 x 45 rectangle of the 800 x 600 layout).
Image DrawEnterKey(const Context& context, const HintStyle& style)
{
    const int W = 140, H = 180;
    Image img(W, H, style.background);
    Contour outline = RoundedPolygon({ { 8, 8 }, { 132, 8 }, { 132, 172 }, { 38, 172 }, { 38, 88 }, { 8, 88 } }, 12);
    Contour top = RoundedPolygon({ { 16, 12 }, { 124, 12 }, { 124, 158 }, { 46, 158 }, { 46, 78 }, { 16, 78 } }, 9);
    if (style.shadow) {
        Mask halo = PathMask(W, H, { outline });
        halo.Blur(4);
        img.Composite(halo, Solid({ 0, 0, 0, 1 }), 0.8f);
    }
    img.FillPath({ outline }, style.keySide);
    img.FillPath({ top }, LinearGradient({ 0, 12 }, { 0, 158 }, { { 0, style.keyTopLight }, { 1, style.keyTopDark } }));

    FontFace face(context.FontPath("DejaVuSans-Bold.ttf").string(), 27, Hinting::Light);
    double w = face.Measure(Utf32("Enter"));
    Mask legend = TextMask(W, H, face, 70 - w / 2, 56, "Enter");
    // The return arrow: down, then left, with its head.
    legend.FillPath({ Stroke({ 100, 86 }, { 100, 126 }, 7), Stroke({ 103.5, 122.5 }, { 72, 122.5 }, 7),
        { { 58, 122.5 }, { 76, 110 }, { 76, 135 } } });
    img.Composite(legend, Solid(style.legend));
    return img;
}

// A two-button mouse with its cable, 104 x 180 (stretched into 26 x 45).
Image DrawMouse(const HintStyle& style)
{
    const int W = 104, H = 180;
    Image img(W, H, style.background);
    Contour body = RoundedPolygon({ { 12, 40 }, { 92, 40 }, { 92, 172 }, { 12, 172 } }, 40);
    Path cable;
    Vec2 last { 52, 40 };
    for (int i = 1; i <= 12; ++i) {
        double t = i / 12.0;
        Vec2 p { 52 + 10 * std::sin(t * M_PI * 1.5), 40 - 36 * t };
        cable.push_back(Stroke(last, p, 4));
        cable.push_back(Ellipse(p.x, p.y, 2, 2, 12));
        last = p;
    }
    if (style.shadow) {
        Path all = cable;
        all.push_back(body);
        Mask halo = PathMask(W, H, all);
        halo.Blur(4);
        img.Composite(halo, Solid({ 0, 0, 0, 1 }), 0.8f);
    }
    img.FillPath(cable, style.keySide);
    img.FillPath({ body }, style.keySide);
    Contour shell = RoundedPolygon({ { 17, 44 }, { 87, 44 }, { 87, 166 }, { 17, 166 } }, 35);
    img.FillPath(
        { shell }, RadialGradient({ 40, 70 }, 110, 140, { { 0, style.keyTopLight }, { 1, style.keyTopDark } }));
    // Button parting lines and the wheel.
    Mask lines(W, H);
    lines.FillPath({ Stroke({ 52, 44 }, { 52, 96 }, 3), Stroke({ 17, 96 }, { 87, 96 }, 3) });
    lines.FillPath({ RoundedPolygon({ { 47, 56 }, { 57, 56 }, { 57, 80 }, { 47, 80 } }, 5) });
    img.Composite(lines, Solid(style.legend), 0.9f);
    return img;
}

// ---- Icon ---------------------------------------------------------------------

// Icon group 100: a roundel with a biplane seen head-on.
Image DrawIcon(int size)
{
    const int ss = 4, S = size * ss;
    Image img(S, S, { 0, 0, 0, 0 });
    double c = S / 2.0, r = S / 2.0 - ss * 0.5;
    img.FillPath({ Ellipse(c, c, r, r, 96) }, kInk);
    img.FillPath({ Ellipse(c, c, r * 0.92, r * 0.92, 96) }, kRoundelBlue);
    img.FillPath({ Ellipse(c, c, r * 0.64, r * 0.64, 96) }, kRoundelWhite);
    img.FillPath({ Ellipse(c, c, r * 0.34, r * 0.34, 96) }, kRoundelRed);
    // At 16 pixels the airplane would only muddy the roundel: the rings alone
    // read better there. Mid sizes get bolder struts to survive the reduction.
    if (size <= 16)
        return img.Downsample(ss);
    double bold = size <= 32 ? 1.5 : 1.0;
    Path plane = Transform(BiplaneFront(bold), r * 0.78, 0, { c, c + r * 0.06 });
    Mask planeMask = PathMask(S, S, plane);
    Mask halo = planeMask;
    halo.Blur(ss);
    img.Composite(halo, Solid(kCream), 0.8f);
    img.Composite(planeMask, Solid(kInk));
    return img.Downsample(ss);
}

// ---- Preview ------------------------------------------------------------------

// "JPEGFILE" 150: the 152 x 112 picture the shell shows in the preview pane:
// an airplane over summer fields under a hazy sky.
Image DrawPreview(const Context& context)
{
    const int ss = 4, W = 152 * ss, H = 112 * ss;
    Image img(W, H, { 0, 0, 0, 1 });
    Noise noise(1918);
    const double horizon = H * 0.58;
    img.FillPath({ Rect(0, 0, W, horizon + 2) },
        LinearGradient({ 0, 0 }, { 0, horizon },
            { { 0, Rgb(118, 138, 156) }, { 0.7, Rgb(196, 190, 172) }, { 1, Rgb(226, 208, 172) } }));
    // Soft clouds.
    Rng rng(150);
    Mask clouds(W, H);
    for (int i = 0; i < 14; ++i) {
        double cx = rng.Range(0, W), cy = rng.Range(H * 0.08, H * 0.40), rx = rng.Range(40, 110);
        clouds.FillPath({ Ellipse(cx, cy, rx, rx * 0.32, 48) }, 0.6f);
    }
    clouds.Blur(10);
    img.Composite(clouds, Solid(Rgb(246, 240, 226)), 0.8f);
    // Distant hills, then fields in perspective rows.
    Contour hills;
    for (int x = 0; x <= W; x += 8)
        hills.push_back({ static_cast<double>(x), horizon - 10 - 16 * noise.Fbm(x / 120.0, 3.0, 3) });
    hills.push_back({ static_cast<double>(W), horizon + 4 });
    hills.push_back({ 0, horizon + 4 });
    img.FillPath({ hills }, Rgb(122, 130, 112));
    const Color crops[]
        = { Rgb(176, 160, 84), Rgb(120, 138, 70), Rgb(196, 176, 104), Rgb(96, 116, 62), Rgb(150, 128, 76) };
    double y0 = horizon;
    for (int row = 0; y0 < H; ++row) {
        double h = 6 + row * row * 2.5;
        double x = -rng.Range(0, 80);
        while (x < W) {
            double w = rng.Range(60, 160) * (1 + row * 0.4);
            Color crop = crops[static_cast<int>(rng.Range(0, 5))];
            img.FillPath({ Rect(x, y0, w + 1, h + 1) }, crop);
            x += w;
        }
        y0 += h;
    }
    // Hedgerows between the rows of fields.
    y0 = horizon;
    for (int row = 0; y0 < H; ++row) {
        y0 += 6 + row * row * 2.5;
        img.FillPath({ Rect(0, y0 - 1.5 - row * 0.5, W, 3 + row) }, Rgb(70, 84, 50));
    }
    // Haze towards the horizon.
    Mask haze(W, H);
    haze.FillPath({ Rect(0, horizon - 30, W, 120) });
    haze.Blur(20);
    img.Composite(haze, Solid(Rgb(222, 206, 176)), 0.45f);
    // The airplane, banking gently.
    Path plane = Transform(BiplaneSide(), 250, -0.10, { W * 0.52, H * 0.30 });
    img.FillPath(plane, kInk);
    // Name along the bottom.
    const std::string serif = context.FontPath("DejaVuSerif-Bold.ttf").string();
    const std::string name = "Aerolume Aircraft";
    FontFace face(serif, FitPixelSize(serif, name, W - 16 * ss, 0), Hinting::None);
    double w = face.Measure(Utf32(name));
    Mask textMask = TextMask(W, H, face, (W - w) / 2, H - 10 * ss, name);
    DropShadow(img, textMask, ss, ss, ss, { 0, 0, 0, 1 }, 0.7f);
    img.Composite(textMask, Solid(kCream));
    return img.Downsample(ss);
}

} // namespace

void BuildPictures(Context& context)
{
    const JpegOptions photo { 90, false };
    const JpegOptions small { 95, true };

    Image logo = DrawLogo(context);
    context.Write("logo.jpg", EncodeJpeg(logo, photo));
    context.Preview("logo", logo);

    Image enterHelp = DrawEnterKey(context, kHelpStyle);
    Image enterBanner = DrawEnterKey(context, kBannerStyle);
    Image mouseHelp = DrawMouse(kHelpStyle);
    Image mouseBanner = DrawMouse(kBannerStyle);
    context.Write("enter.jpg", EncodeJpeg(enterHelp, small));
    context.Write("mouse.jpg", EncodeJpeg(mouseHelp, small));
    context.Write("enter.tga", EncodeTga32(enterBanner));
    context.Write("mouse.tga", EncodeTga32(mouseBanner));
    context.Preview("enter-help", enterHelp);
    context.Preview("enter-banner", enterBanner);
    context.Preview("mouse-help", mouseHelp);
    context.Preview("mouse-banner", mouseBanner);

    std::vector<Image> icons = { DrawIcon(16), DrawIcon(32), DrawIcon(48) };
    context.Write("icon.ico", EncodeIco(icons));
    context.Preview("icon48", icons[2]);
    context.Preview("icon32", icons[1]);
    context.Preview("icon16", icons[0]);

    Image preview = DrawPreview(context);
    context.Write("preview.jpg", EncodeJpeg(preview, small));
    context.Preview("preview", preview);
}

} // namespace content

/*
 * Paints the landscape's pictures from code alone: ground tiles, a sheet of trees, walls, roofs,
 * stone, river and sky. A painter turns a pixel into a position, samples fixed-seed noise there
 * and mixes pairs of colours by the result. Ground noise is sampled in world metres, so
 * neighbouring tiles continue each other's pattern, while the building and river textures work in
 * pixels. Ground, trees and sky go through ParallelRows, where workers share read-only inputs and
 * each writes only its own rows. The fog colours by heading are also the base of the sky, so haze
 * and sky agree at the horizon.
 */
#include "Textures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace content::landscape {

namespace {

constexpr float kPi = 3.14159265358979f;

float Clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// Alpha is left alone, so darkening a colour never makes it transparent. Nothing is clamped here:
// a k above 1 can push a channel past 1.
Color Scale(const Color& c, float k)
{
    return { c.r * k, c.g * k, c.b * k, c.a };
}

// The static is built on the first call, and the language makes that safe when several
// ParallelRows workers arrive at once. Changing the seed changes all ground colours.
const Noise& Mottle()
{
    static const Noise noise(0xA11CEu);
    return noise;
}

// A second seed keeps the fine grain from following the broad patches of Mottle.
const Noise& Detail()
{
    static const Noise noise(0xB0B0u);
    return noise;
}

// Stripes of the given period (metres) along a direction: 0..1.
float Stripes(float x, float y, float angle, float period)
{
    // The angle points across the stripes, not along them. With angle 0 and period 26, x = 6.5
    // gives s = 0.25 and the result 1, while x = 19.5 gives 0.
    const float s = (x * std::cos(angle) + y * std::sin(angle)) / period;
    return 0.5f + 0.5f * std::sin(s * 2 * kPi);
}

// Positions are world metres and the divisors set the size of the pattern: patches of about 45 m
// for n, grain of about 7 m for fine. Crops with visible rows add Stripes along the field's own
// rowAngle.
Color CropColour(const Field& f, float x, float y)
{
    const float n = float(Mottle().Fbm(x / 45.0, y / 45.0, 3));
    const float fine = float(Detail().Value(x / 7.0, y / 7.0));
    Color c;
    switch (f.crop) {
    case Crop::Stubble: {
        c = Mix(Rgb(192, 168, 108), Rgb(176, 150, 96), Stripes(x, y, f.rowAngle, 26.0f) * 0.5f + 0.5f * fine);
        break;
    }
    case Crop::Wheat:
        c = Mix(Rgb(206, 168, 84), Rgb(188, 150, 70), n);
        break;
    case Crop::Barley:
        c = Mix(Rgb(214, 194, 132), Rgb(196, 178, 116), n);
        break;
    case Crop::Pasture:
        c = Mix(Rgb(100, 132, 62), Rgb(84, 116, 52), 0.6f * n + 0.4f * fine);
        break;
    case Crop::Hay:
        c = Mix(Rgb(152, 158, 84), Rgb(138, 150, 76), 0.6f * Stripes(x, y, f.rowAngle, 28.0f) + 0.4f * n);
        break;
    case Crop::Ploughed:
        c = Mix(Rgb(122, 94, 66), Rgb(100, 76, 54), 0.5f * Stripes(x, y, f.rowAngle, 18.0f) + 0.5f * fine);
        break;
    case Crop::Roots:
        c = Mix(Rgb(72, 104, 50), Rgb(92, 108, 62), 0.6f * Stripes(x, y, f.rowAngle, 20.0f) + 0.4f * n);
        break;
    // Crops without a case of their own get this grassy green, so a new Crop value still paints.
    default:
        c = Mix(Rgb(136, 140, 86), Rgb(112, 124, 72), 0.5f * n + 0.5f * fine);
        break;
    }
    // Each field a little lighter or darker; large, soft moisture patches.
    const float k = 1.0f + 0.07f * f.shade + 0.10f * (float(Mottle().Value(x / 700.0, y / 700.0)) - 0.5f);
    // With noise in 0..1 the moisture part is at most 0.05 either way. A shade of 1 and a noise
    // value of 1 give k = 1.12.
    return Scale(c, k);
}

Color HedgeColour(float x, float y)
{
    const float n = float(Detail().Value(x / 4.0, y / 4.0));
    return Mix(Rgb(46, 66, 34), Rgb(70, 92, 46), n);
}

Color CanopyColour(float x, float y)
{
    const float crowns = float(Detail().Fbm(x / 9.0, y / 9.0, 2));
    const float big = float(Mottle().Value(x / 80.0, y / 80.0));
    // Stretches the contrast between crowns and the gaps among them: noise below about 0.14
    // becomes fully dark and above about 0.86 fully light.
    Color c = Mix(Rgb(38, 58, 30), Rgb(82, 108, 54), Clamp01(crowns * 1.4f - 0.2f));
    return Scale(c, 0.9f + 0.2f * big);
}

} // namespace

// Calls body once for each row from 0 to rows - 1 and returns when all are done. Calls run at the
// same time and in no fixed order, so body may write only to its own row. It must not throw, since
// an exception leaving a thread ends the program.
void ParallelRows(int rows, const std::function<void(int)>& body)
{
    // hardware_concurrency may return 0 when the count is unknown; the clamp then still leaves one
    // worker.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Rows are dealt out in turn, so costly regions are shared among the workers. With 4
            // threads, worker 1 takes rows 1, 5, 9 and so on. The lambda copies t because the loop
            // variable moves on while the thread runs.
            for (int row = t; row < rows; row += threads)
                body(row);
        });
    // The workers hold references to rows, threads and body, so they must finish before this
    // function returns.
    for (std::thread& th : pool)
        th.join();
}

// Paints the square of size metres whose lowest x and y are x0 and y0. Row 0 is the edge with the
// greatest y, so y falls as py grows. Without features only fields, hedges and margins are drawn.
Image PaintGround(const World& world, float x0, float y0, float size, int pixels, bool features)
{
    Image image(pixels, pixels, Rgb(0, 0, 0));
    const float step = size / float(pixels);
    const float margin = 40.0f;
    const std::vector<const Road*> roads
        = features ? world.RoadsNear(x0, y0, x0 + size, y0 + size, margin) : std::vector<const Road*> {};
    std::vector<const Wood*> woods;
    std::vector<const Village*> villages;
    if (features) {
        // Keeps only the woods, and below the villages, whose box of 1.3 radii overlaps the tile,
        // because the pixel loop walks these lists for each pixel.
        for (const Wood& w : world.Woods())
            if (w.centre.u + w.radius * 1.3f > x0 && w.centre.u - w.radius * 1.3f < x0 + size
                && w.centre.v + w.radius * 1.3f > y0 && w.centre.v - w.radius * 1.3f < y0 + size)
                woods.push_back(&w);
        for (const Village& v : world.Villages())
            if (v.centre.u + v.radius * 1.3f > x0 && v.centre.u - v.radius * 1.3f < x0 + size
                && v.centre.v + v.radius * 1.3f > y0 && v.centre.v - v.radius * 1.3f < y0 + size)
                villages.push_back(&v);
    }
    // Roads: a distance field drawn segment by segment.
    std::vector<float> roadDistance(size_t(pixels) * size_t(pixels), std::numeric_limits<float>::max());
    // Must stay above the 5 m limit tested when roads are coloured. Pixels outside a segment's box
    // keep the huge starting distance and count as far from any road.
    const float reach = 6.0f;
    // Runs on one thread before the parallel pass, because boxes of neighbouring segments overlap
    // and update the same slots. Afterwards the workers only read the distances.
    for (const Road* r : roads)
        for (size_t i = 1; i < r->points.size(); ++i) {
            const Float2 a = r->points[i - 1], b = r->points[i];
            // The box is cut to the image. A segment lying wholly off the tile ends up with its
            // first index above its last, and the loops do nothing.
            const int px0 = std::max(0, int((std::min(a.u, b.u) - reach - x0) / step));
            const int px1 = std::min(pixels - 1, int((std::max(a.u, b.u) + reach - x0) / step));
            // Rows run against y, so the segment's greatest y gives the first row and its smallest
            // the last.
            const int py0 = std::max(0, int((y0 + size - std::max(a.v, b.v) - reach) / step));
            const int py1 = std::min(pixels - 1, int((y0 + size - std::min(a.v, b.v) + reach) / step));
            const float dx = b.u - a.u, dy = b.v - a.v, len2 = dx * dx + dy * dy;
            for (int py = py0; py <= py1; ++py)
                for (int px = px0; px <= px1; ++px) {
                    const float x = x0 + (float(px) + 0.5f) * step, y = y0 + size - (float(py) + 0.5f) * step;
                    // Finds the nearest point of the segment: t is the projection onto it, held to
                    // its ends by the clamp. For a = (0, 0), b = (10, 0) and the point (12, 3), t
                    // goes from 1.2 to 1 and d is about 3.6. Two equal points would divide by
                    // zero, so they use t = 0.
                    float t = len2 > 0 ? ((x - a.u) * dx + (y - a.v) * dy) / len2 : 0;
                    t = std::clamp(t, 0.0f, 1.0f);
                    const float d = std::hypot(x - a.u - t * dx, y - a.v - t * dy);
                    float& slot = roadDistance[size_t(py) * size_t(pixels) + size_t(px)];
                    // Keeping the smallest distance lets bends and crossings merge, whatever order
                    // the segments come in.
                    slot = std::min(slot, d);
                }
        }

    ParallelRows(pixels, [&](int py) {
        const float y = y0 + size - (float(py) + 0.5f) * step;
        for (int px = 0; px < pixels; ++px) {
            const float x = x0 + (float(px) + 0.5f) * step;
            float edge = 0;
            // FieldAt also fills edge, which the hedge and margin code uses as the distance in
            // metres to the field's border.
            const Field field = world.FieldAt(x, y, &edge);
            Color c = CropColour(field, x, y);
            // Hedgerows with gaps, where either neighbour keeps one.
            // Hedges swell where a tree stands in them.
            const float crowns = float(Detail().Value(x / 9.0, y / 9.0));
            // The width runs from 2.4 m, for crowns up to 0.62, to 6.4 m at 1. A value of 0.81
            // gives 4.4 m.
            const float hedgeWidth = 2.4f + 4.0f * std::max(0.0f, crowns - 0.62f) / 0.38f;
            // hedgeWidth is never below 2.4 m, so the 1 m grass margin in the other branch can
            // only appear on fields without a hedge.
            if (field.hedged && edge < hedgeWidth) {
                const float gap = float(Mottle().Value(x / 30.0, y / 30.0));
                // Full hedge colour up to half the width, then a fade into the crop. At noise of
                // 0.28 or less the crop shows through as a gap.
                if (gap > 0.28f)
                    c = Mix(HedgeColour(x, y), c, SmoothStep(hedgeWidth * 0.5f, hedgeWidth, edge));
            } else if (edge < 1.0f)
                c = Mix(Rgb(120, 128, 74), c, edge); // a grass margin
            // The order is the layering: gardens, then woods, roads and river, each covering what
            // came before. Moving the river up would let roads paint over the water.
            if (features) {
                // Villages: yards and gardens around the houses.
                float yard = 0;
                for (const Village* v : villages) {
                    // A cheap distance test that spares distant pixels the loop over all houses.
                    if (std::hypot(x - v->centre.u, y - v->centre.v) > v->radius * 1.2f + 30)
                        continue;
                    // The nearest house decides, so overlapping yards do not add up. The yard is
                    // full within 5 m of a house and gone at 24 m.
                    for (const House& h : v->houses)
                        yard = std::max(
                            yard, 1.0f - SmoothStep(5.0f, 24.0f, std::hypot(x - h.position.u, y - h.position.v)));
                }
                if (yard > 0) {
                    const float plots = Stripes(x, y, 0.4f, 9.0f) * float(Detail().Value(x / 10.0, y / 10.0));
                    const Color garden = Mix(Rgb(98, 124, 60), Rgb(138, 128, 96), plots);
                    c = Mix(c, garden, yard * 0.85f);
                }
                for (const Wood* w : woods) {
                    // Larger values lie deeper in the wood: canopy starts to show at -6 and is
                    // complete at +3, which softens the outline.
                    const float e = w->EdgeDistance({ x, y });
                    if (e > -6.0f)
                        c = Mix(c, CanopyColour(x, y), SmoothStep(-6.0f, 3.0f, e));
                }
                const float rd = roadDistance[size_t(py) * size_t(pixels) + size_t(px)];
                // The dirt is solid to 2.2 m and has faded out by 4.5 m, so this limit only saves
                // work and cuts nothing off.
                if (rd < 5.0f) {
                    const Color dirt
                        = Mix(Rgb(182, 164, 128), Rgb(160, 142, 108), float(Detail().Value(x / 3.0, y / 3.0)));
                    c = Mix(c, dirt, 1.0f - SmoothStep(2.2f, 4.5f, rd));
                }
                const float river = world.RiverDistance(x, y);
                // The bank is solid up to 2 m beyond the water and fades out at 10 m. Inside the
                // half width the flat water colour replaces it with a hard edge.
                if (river < World::kRiverHalfWidth + 10) {
                    const Color bank = Rgb(104, 100, 70);
                    c = Mix(c, bank, 1.0f - SmoothStep(World::kRiverHalfWidth + 2, World::kRiverHalfWidth + 10, river));
                    if (river < World::kRiverHalfWidth)
                        c = Rgb(52, 70, 60);
                }
            }
            c.a = 1;
            image.At(px, py) = c;
        }
    });
    return image;
}

// Gives the corner of a variant's quarter of the tree sheet: bit 0 picks the column, bit 1 the
// row, so variant 3 is (0.5, 0.5). Higher bits are ignored. It must match the variant formula in
// PaintTrees.
Float2 TreeCell(int variant)
{
    return { 0.5f * float(variant & 1), 0.5f * float((variant >> 1) & 1) };
}

Image PaintTrees(int size)
{
    Image image(size, size, { 0, 0, 0, 0 });
    // size must be even. With an odd one the last column and row would fall into a third cell and
    // get a wrong variant.
    const int cell = size / 2;
    const Noise leaves(0x1EAFu);
    // Crown shapes: a few overlapping blobs per variant.
    struct Blob {
        float x, y, r;
    };
    ParallelRows(size, [&](int py) {
        for (int px = 0; px < size; ++px) {
            const int variant = (px / cell) + 2 * (py / cell);
            const float cx = (float(px % cell) + 0.5f) / float(cell); // 0..1 in the cell
            const float cy = (float(py % cell) + 0.5f) / float(cell); // 0 top, 1 bottom
            // Seeded by the variant alone, so each pixel of a cell rebuilds the same seven blobs.
            // Adding or reordering Range calls changes the shape of the trees.
            Rng rng(0x7AEEu + std::uint64_t(variant));
            std::vector<Blob> blobs;
            const bool poplar = variant == 3;
            const int count = 7;
            for (int i = 0; i < count; ++i) {
                // t runs from the top blob to the bottom one. Centres go from about 0.34 to 0.66
                // of the cell, or 0.2 to 0.68 for variant 3, and the sideways spread halves on the
                // way down.
                const float t = float(i) / float(count - 1);
                const float width = poplar ? 0.15f : 0.26f;
                blobs.push_back({ 0.5f + float(rng.Range(-width, width)) * (1 - 0.5f * t),
                    (poplar ? 0.2f : 0.34f) + t * (poplar ? 0.48f : 0.32f) + float(rng.Range(-0.04, 0.04)),
                    poplar ? 0.12f : float(rng.Range(0.16, 0.22)) });
            }
            float inside = -1;
            float shade = 0;
            for (const Blob& b : blobs) {
                // d is 1 on a blob's rim. The factor 0.75 stretches variant 3's blobs upward:
                // radius 0.12 reaches 0.16 in height.
                const float d = std::hypot(cx - b.x, (cy - b.y) * (poplar ? 0.75f : 1.0f)) / b.r;
                // The blob in which the pixel lies deepest gives both the outline and the shade,
                // so overlapping blobs read as separate clumps of leaves.
                if (1 - d > inside) {
                    inside = 1 - d;
                    // Lit from the upper left, darker low on the crown.
                    shade = Clamp01(0.55f + 0.9f * ((b.x - cx) + (b.y - cy)) / b.r * 0.5f);
                }
            }
            // Noise moves the rim by up to 0.175 either way, which frays the outline. The shade is
            // already chosen and does not change.
            const float ragged = float(leaves.Fbm(px / 6.0, py / 6.0, 3)) - 0.5f;
            inside += ragged * 0.35f;
            Color c { 0, 0, 0, 0 };
            const float trunkHalf = poplar ? 0.025f : 0.035f;
            if (inside > 0) {
                const float light = Clamp01(shade * 0.7f + 0.3f * float(leaves.Value(px / 3.0, py / 3.0)));
                const Color dark = variant == 2 ? Rgb(40, 56, 30) : Rgb(34, 54, 26);
                const Color bright = variant == 1 ? Rgb(120, 140, 66) : Rgb(98, 124, 56);
                // The factor falls from 1.1 at the top of the cell to 0.6 at the bottom, so the
                // lower leaves stay darker.
                c = Mix(dark, bright, light * (1.1f - 0.5f * cy));
                // Alpha is 1 here and 0 in the background, with no steps between, giving a cut-out
                // shape. The trunk is drawn only where no leaves cover it.
                c.a = 1;
            } else if (std::fabs(cx - 0.5f) < trunkHalf && cy > 0.6f && cy < 0.985f) {
                c = Rgb(64, 52, 40);
            }
            image.At(px, py) = c;
        }
    });
    return image;
}

Image PaintWall(int size)
{
    // One 8 m stretch of a whitewashed wall, 5 m high, two windows.
    Image image(size, size, Rgb(226, 216, 192));
    const Noise n(0xFA11u);
    image.Apply([&](int x, int y, const Color&) {
        // v grows downward, so the plinth beyond 0.86 is the lowest 0.7 m of the 5 m wall.
        const float u = (float(x) + 0.5f) / float(size), v = (float(y) + 0.5f) / float(size);
        Color c = Mix(Rgb(222, 212, 188), Rgb(196, 184, 160), float(n.Fbm(x / 12.0, y / 12.0, 3)));
        if (v > 0.86f)
            c = Mix(Rgb(128, 118, 100), Rgb(110, 100, 86), float(n.Value(x / 4.0, y / 4.0))); // plinth
        // The openings are 0.16 of 8 m, about 1.3 m, wide and 1.4 m high, with the sill 2 m above
        // the foot. The narrower inner test leaves a frame around the dark glass.
        for (float wx : { 0.22f, 0.72f })
            if (std::fabs(u - wx) < 0.08f && v > 0.32f && v < 0.6f)
                c = (std::fabs(u - wx) < 0.065f && v > 0.345f && v < 0.585f) ? Rgb(52, 58, 66) : Rgb(90, 70, 52);
        return c;
    });
    return image;
}

Image PaintRoofTiles(int size)
{
    const Noise n(0x711Eu);
    Image image(size, size);
    image.Apply([&](int x, int y, const Color&) {
        // Sixteen rows of sixteen tiles; a size below 16 would divide by zero.
        const int row = y / (size / 16);
        const float inRow = float(y % (size / 16)) / float(size / 16);
        // Odd rows shift by half a tile. At size 256 a tile is 16 pixels, so in row 1 a new tile
        // starts at x = 8.
        const float tile = float((x + (row % 2) * (size / 32)) % (size / 16)) / float(size / 16);
        Color c = Mix(Rgb(156, 74, 52), Rgb(124, 58, 44), float(n.Value(x / 9.0, y / 9.0)));
        // Each row brightens from its top to its bottom, making the courses look stepped. The
        // first 8% of a tile is darkened as a joint.
        c = Scale(c, 0.82f + 0.22f * inRow - (tile < 0.08f ? 0.12f : 0.0f));
        return c;
    });
    return image;
}

Image PaintThatch(int size)
{
    const Noise n(0x7A7Cu);
    Image image(size, size);
    image.Apply([&](int x, int y, const Color&) {
        // The noise is stretched fifteen times as far down as across, which turns it into straw
        // lying along y.
        const float streak = float(n.Fbm(x / 2.0, y / 30.0, 3));
        return Mix(Rgb(118, 98, 64), Rgb(170, 146, 98), streak);
    });
    return image;
}

Image PaintSlate(int size)
{
    const Noise n(0x51A7u);
    Image image(size, size);
    image.Apply([&](int x, int y, const Color&) {
        // About twenty courses, shown only by the rise in brightness within each; size must be at
        // least 20 to avoid a zero divisor.
        const float inRow = float(y % (size / 20)) / float(size / 20);
        Color c = Mix(Rgb(84, 88, 98), Rgb(66, 70, 80), float(n.Value(x / 7.0, y / 5.0)));
        return Scale(c, 0.85f + 0.2f * inRow);
    });
    return image;
}

Image PaintStone(int size)
{
    const Noise n(0x5707u);
    Image image(size, size);
    image.Apply([&](int x, int y, const Color&) {
        const int course = size / 12;
        const int row = y / course;
        const int block = size / 6;
        // Odd courses shift by half a block so that upright joints do not line up. At size 256 a
        // block is 42 pixels wide and the shift 21.
        const int bx = (x + (row % 2) * block / 2) % block;
        const bool joint = (y % course) < 2 || bx < 2;
        Color c = Mix(Rgb(170, 162, 146), Rgb(138, 130, 116), float(n.Fbm(x / 6.0, y / 6.0, 2)));
        // Hashes the course and block number, not the pixel, so a whole stone shares one tone. The
        // shift must match the one in bx or the tone would change in mid-stone.
        c = Scale(c, 0.92f + 0.16f * Hash01(row, (x + (row % 2) * block / 2) / block, 5));
        return joint ? Scale(c, 0.7f) : c;
    });
    return image;
}

Image PaintRiverColour(int size)
{
    const Noise n(0x21FEu);
    Image image(size, size);
    image.Apply([&](int x, int y, const Color&) {
        const float u = (float(x) + 0.5f) / float(size);
        // u runs from bank to bank. edge is 1 at either side and 0 from a fifth of the width
        // inward, tinting the shallows on both sides alike.
        const float edge = 1.0f - SmoothStep(0.0f, 0.2f, std::min(u, 1 - u));
        Color c = Mix(Rgb(40, 66, 58), Rgb(52, 76, 62), float(n.Fbm(x / 20.0, y / 20.0, 3)));
        return Mix(c, Rgb(86, 90, 64), edge * 0.7f);
    });
    return image;
}

Image PaintRiverSurface(int size)
{
    const Noise n(0x21F2u);
    Image image(size, size);
    image.Apply([&](int x, int y, const Color&) {
        const float u = (float(x) + 0.5f) / float(size);
        const float edge = 1.0f - SmoothStep(0.0f, 0.15f, std::min(u, 1 - u));
        // Ripples are drawn out along y, the length of the river, by the unequal divisors.
        const float ripple = float(n.Fbm(x / 6.0, y / 40.0, 3));
        Color c = Mix(Rgb(66, 88, 94), Rgb(112, 130, 134), ripple);
        return Mix(c, Rgb(70, 80, 62), edge * 0.8f);
    });
    return image;
}

namespace {

// "Fog.Controller.Points.<N>" for N = 0, 45, ..., 315, and the high band.
const Color kFogPoints[8] = {
    { 0.8509804010f, 0.7450980544f, 0.6039215922f, 1 },
    { 0.6745098233f, 0.5862745047f, 0.4921568632f, 1 },
    { 0.4980392158f, 0.4274509847f, 0.3803921640f, 1 },
    { 0.3745098114f, 0.3686274588f, 0.3549019694f, 1 },
    { 0.2509804070f, 0.3098039329f, 0.3294117749f, 1 },
    { 0.3745098114f, 0.3686274588f, 0.3549019694f, 1 },
    { 0.4980392158f, 0.4274509847f, 0.3803921640f, 1 },
    { 0.6745098233f, 0.5862745047f, 0.4921568632f, 1 },
};
const Color kHighFog { 0.3529411852f, 0.4470588267f, 0.5254902244f, 1 };

// Brings an angle in radians into one positive turn. fmod keeps the sign of its input, so -90
// degrees needs the added turn to become 270.
float WrapAngle(float a)
{
    a = std::fmod(a, 2 * kPi);
    return a < 0 ? a + 2 * kPi : a;
}

} // namespace

// Blends the two fog points on either side of a heading in radians, while kFogStartAngle is in
// degrees. A heading 30 degrees past the start gives along = 0.67, two thirds of the way from
// point 0 to point 1. Point 7 blends back into point 0, closing the circle.
Color HorizonFog(float heading)
{
    const float step = kPi / 4;
    const float along = WrapAngle(heading - kFogStartAngle * kPi / 180.0f) / step;
    // Rounding can bring the wrapped angle up to a full turn, making along 8. The cap then gives k
    // = 7 and a weight of 1, which is point 0 again.
    const int k = std::min(7, int(along));
    return Mix(kFogPoints[k], kFogPoints[(k + 1) % 8], along - float(k));
}

Color HighFog()
{
    return kHighFog;
}

Image PaintSky(int size, Float3 sun)
{
    Image image(size, size);
    const Noise clouds(0xC10D5u);
    const Noise wisps(0xC10D6u);
    // At unit length the dot product with d is the cosine of the angle to the sun, which the glow
    // and cloud light rely on.
    sun = pack::Normalize(sun);
    const Color zenith = Rgb(52, 92, 160);
    ParallelRows(size, [&](int py) {
        const float v = (float(py) + 0.5f) / float(size);
        // Rows are spaced evenly in angle, from straight up at the top to kSkyLowest at the
        // bottom; columns cover one full turn of azimuth.
        const float elevation = kPi / 2 - v * (kPi / 2 - kSkyLowest);
        for (int px = 0; px < size; ++px) {
            const float azimuth = (float(px) + 0.5f) / float(size) * 2 * kPi;
            const Float3 d { std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                std::sin(elevation) };
            // The sign is flipped because fog headings turn the opposite way to the azimuth used
            // here. Without it the haze would be mirrored against the sun.
            const Color haze = HorizonFog(-azimuth);
            if (elevation <= 0) {
                // Below the horizon only the haze: the fogged ground fades
                // into it wherever the landscape ends.
                image.At(px, py) = haze;
                continue;
            }
            const float sunDot = pack::Dot(d, sun);
            // The haze gives way to the high band's blue within the first
            // twenty degrees, and that to the deeper blue overhead.
            Color c = Mix(haze, kHighFog, std::pow(SmoothStep(0.0f, 0.36f, elevation), 0.75f));
            // Starts at 0.3, before the previous blend ends at 0.36, so no flat band shows between
            // the two.
            c = Mix(c, zenith, SmoothStep(0.3f, kPi / 2, elevation));
            // The low sun's glow, which the haze on the horizon already holds.
            const float glow = std::pow(std::max(0.0f, sunDot), 5.0f) * SmoothStep(0.0f, 0.15f, elevation);
            c = Mix(c, Rgb(246, 226, 190), 0.5f * glow);
            // Cumulus on a layer 1500 m up, more of them toward the horizon.
            // Like the show's cloud particles they take the haze colour of
            // their heading, a little lighter on top (warm toward the sun,
            // slate on the shadowed side), and dissolve into the haze low down.
            if (d.z > 0.02f) {
                // Distance along the view ray to the cloud layer: 3000 m at d.z = 0.5, and nearly
                // 75000 m at the 0.02 limit, which keeps the division bounded.
                const float t = 1500.0f / d.z;
                const float cx = d.x * t, cy = d.y * t;
                const float scale = 2600.0f;
                // Far clouds shrink toward the horizon, so their finest octaves would be too small
                // for the pixels and show as grain.
                const int octaves = t < 20000 ? 5 : (t < 50000 ? 4 : 3);
                float density = float(clouds.Fbm(cx / scale, cy / scale, octaves));
                // A broader pattern shifts the density by up to 0.125 either way, gathering clouds
                // into groups with clearer sky between.
                density += 0.25f * (float(wisps.Value(cx / 9000.0, cy / 9000.0)) - 0.5f);
                // A lower threshold means more cloud: it is 0.46 near the horizon and 0.60 from
                // d.z = 0.6 upward.
                const float coverage = 0.60f - 0.14f * (1 - SmoothStep(0.0f, 0.6f, d.z));
                float a = SmoothStep(coverage, coverage + 0.16f, density);
                a *= SmoothStep(0.03f, 0.2f, d.z);
                if (a > 0) {
                    const float lit = std::max(0.0f, sunDot);
                    // Rises with density beyond the cloud's edge, so thick middles turn toward the
                    // slate mix while thin rims stay bright.
                    const float core = SmoothStep(coverage + 0.05f, coverage + 0.3f, density);
                    const Color bright = Mix(haze, Rgb(255, 244, 222), 0.3f + 0.3f * lit);
                    Color cloud = Mix(bright, Mix(haze, kHighFog, 0.4f), core * 0.6f);
                    cloud = Mix(cloud, haze, 0.5f * (1 - SmoothStep(0.03f, 0.35f, d.z)));
                    // Even the densest cloud covers at most 90%, letting some sky colour through.
                    c = Mix(c, cloud, a * 0.9f);
                }
            }
            c.a = 1;
            image.At(px, py) = c;
        }
    });
    return image;
}

} // namespace content::landscape

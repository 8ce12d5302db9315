// The generator's "landscape" and "sky" modules.
#include "Landscape.h"
#include "Textures.h"
#include "context.h"
#include "encoders.h"

namespace content {

// The pack is built and written in full first. Previews are extra pictures, painted afresh and
// only when a preview directory is set.
void BuildLandscape(Context& context)
{
    const landscape::World world;
    const pack::PackBuilder pack = landscape::BuildLandscapePack(world);
    for (const auto& [name, bytes] : pack.Files(landscape::kLandscapePack))
        context.Write(name, bytes);
    if (!context.previewDir.empty()) {
        // Shows the single tile one step in x and two in y from the detail corner, at 1024 pixels
        // with roads, woods, villages and river drawn.
        context.Preview("Ground_1_2",
            landscape::PaintGround(world, landscape::kDetailMinX + landscape::kTileSize,
                landscape::kDetailMinY + 2 * landscape::kTileSize, landscape::kTileSize, 1024, true));
        context.Preview("Trees", landscape::PaintTrees(512));
        context.Preview("HouseWall", landscape::PaintWall(256));
    }
}

void BuildSky(Context& context)
{
    for (int size : { 512, 1024, 2048 }) {
        const pack::PackBuilder pack = landscape::BuildSkyboxPack(size);
        for (const auto& [name, bytes] : pack.Files(landscape::SkyboxPackName(size)))
            context.Write(name, bytes);
    }
    // One size is enough to judge the sky, so the preview is painted once, outside the loop.
    if (!context.previewDir.empty())
        context.Preview("Sky1024", landscape::PaintSky(1024, landscape::SunDirection()));
}

} // namespace content

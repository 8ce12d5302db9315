// The generator's "landscape" and "sky" modules.
#include "Landscape.h"
#include "Textures.h"
#include "context.h"
#include "encoders.h"

namespace content {

void BuildLandscape(Context& context)
{
    const landscape::World world;
    const pack::PackBuilder pack = landscape::BuildLandscapePack(world);
    for (const auto& [name, bytes] : pack.Files(landscape::kLandscapePack))
        context.Write(name, bytes);
}

void BuildSky(Context& context)
{
    for (int size : { 512, 1024, 2048 }) {
        const pack::PackBuilder pack = landscape::BuildSkyboxPack(size);
        for (const auto& [name, bytes] : pack.Files(landscape::SkyboxPackName(size)))
            context.Write(name, bytes);
    }
}

} // namespace content

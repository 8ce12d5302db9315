// The landscape pack and the three skybox packs.
#pragma once

#include "ScenePackKit.h"
#include "World.h"

#include <string>
#include <vector>

namespace content::landscape {

constexpr const char* kLandscapePack = "aerolumeairplane.SSS";

// The landmark names in the order the show reads them.
const std::vector<std::string>& MainLandmarks();
const std::vector<std::string>& SecondaryLandmarks();

// Where the sun stands: the light "Omni01" and the bright side of the sky.
Float3 SunDirection();

pack::PackBuilder BuildLandscapePack(const World& world);
// The sky with its texture of size x size pixels.
pack::PackBuilder BuildSkyboxPack(int size);
std::string SkyboxPackName(int size); // "Skybox512.sss", ...

} // namespace content::landscape

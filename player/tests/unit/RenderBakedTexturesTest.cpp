// The packs saver_player carries, loaded as the show loads them: their
// pictures and the cubes their environment maps make stay within what a
// scene's textures may hold, so none is refused.
#include "RenderTestSupport.h"

#include <Engine/Scene.h>
#include <Engine/TexMap.h>

#include <cstdio>

namespace {

using namespace render_test;
using scene_test::LogCapture;

using RenderBakedTextures = RenderShowTest;

TEST_F(RenderBakedTextures, EveryShippedPackKeepsAllItsTexturesAndCubes)
{
    for (const char* pack :
        { "aerolumeairplane.SSS", "SC_flight.SSS", "all_airship.SSS", "Skybox512.sss", "Skybox2048.sss" }) {
        SCOPED_TRACE(pack);
        LogCapture captured;
        Scene* scene = LoadBaked(pack);
        EXPECT_GT(scene->GetObjects().size(), 0u);
        EXPECT_FALSE(captured.Contains("the scene's textures would hold more than")) << captured.Text().substr(0, 2000);
        std::printf("%s: %llu texels\n", pack, static_cast<unsigned long long>(scene->GetTextureTexels()));
        Map::ClearCubeRegistry();
    }
}

} // namespace

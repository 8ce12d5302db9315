// Renders a scene pack headless through the engine into a PNG.
//
//   content_preview --pack aerolumeairplane.SSS [--sky Skybox1024.sss]
//                   [--storage <folder>]... [--stand-in-effects <folder>]
//                   [--camera Camera01]
//                   [--eye x,y,z --target x,y,z] [--fov degrees]
//                   [--size 1280x720] [--fog-density d | --no-fog] [--near d] [--far d]
//                   [--ambient RRGGBB] --out picture.png
//
// Packs, effects and loose textures are found through the storage folders
// (first given, first searched); --stand-in-effects writes plain "Basic"
// effects into a folder and searches it last, for packs whose effects are not
// at hand. Without --eye the camera is the named one,
// else the pack's first camera. Prints the triangles and draw calls of the
// frame; exits with 1 when the load wrote an error line.
#include "PackView.h"
#include "encoders.h"
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

bool ParseVector(const char* text, content::pack::Float3* out)
{
    return std::sscanf(text, "%f,%f,%f", &out->x, &out->y, &out->z) == 3;
}

int Usage()
{
    std::fprintf(stderr,
        "usage: content_preview --pack <name> [--sky <name>] [--storage <folder>]... [--stand-in-effects <folder>]\n"
        "                       [--camera <name>]\n"
        "                       [--eye x,y,z --target x,y,z] [--fov degrees] [--size WxH] [--fog-density d | --no-fog] "
        "[--near d] [--far d] [--ambient RRGGBB] --out <png>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string pack, sky, cameraName, out;
    std::vector<std::string> folders;
    content::pack::Float3 eye {}, target {};
    std::string standIn;
    bool placed = false, fog = true;
    float fovDegrees = 52, fogDensity = -1, nearPlane = 50, farPlane = 50000;
    long ambient = -1;
    int width = 1280, height = 720;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto need = [&]() {
            if (!value) {
                std::fprintf(stderr, "content_preview: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            ++i;
            return value;
        };
        if (arg == "--pack")
            pack = need();
        else if (arg == "--sky")
            sky = need();
        else if (arg == "--storage")
            folders.push_back(need());
        else if (arg == "--stand-in-effects")
            standIn = need();
        else if (arg == "--camera")
            cameraName = need();
        else if (arg == "--eye") {
            if (!ParseVector(need(), &eye))
                return Usage();
            placed = true;
        } else if (arg == "--target") {
            if (!ParseVector(need(), &target))
                return Usage();
        } else if (arg == "--fov")
            fovDegrees = float(std::atof(need()));
        else if (arg == "--size") {
            if (std::sscanf(need(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
                return Usage();
        } else if (arg == "--fog-density")
            fogDensity = float(std::atof(need()));
        else if (arg == "--near") {
            nearPlane = float(std::atof(need()));
            if (!(nearPlane > 0))
                return Usage();
        } else if (arg == "--far") {
            farPlane = float(std::atof(need()));
            if (!(farPlane > 0))
                return Usage();
        } else if (arg == "--ambient") {
            char* end = nullptr;
            const char* text = need();
            ambient = std::strtol(text, &end, 16);
            if (end == text || *end || ambient < 0 || ambient > 0xFFFFFF)
                return Usage();
        } else if (arg == "--no-fog")
            fog = false;
        else if (arg == "--out")
            out = need();
        else {
            std::fprintf(stderr, "content_preview: unknown argument %s\n", arg.c_str());
            return Usage();
        }
    }
    if (pack.empty() || out.empty())
        return Usage();
    // Headless unless a display was asked for.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    try {
        if (!standIn.empty())
            folders.push_back(content::preview::WriteStandInEffects(standIn));
        content::preview::PackView view(width, height, folders);
        std::vector<std::string> errors = view.LoadScene(pack);
        if (!sky.empty()) {
            const auto more = view.LoadSky(sky);
            errors.insert(errors.end(), more.begin(), more.end());
        }
        if (placed)
            view.PlaceCamera(eye, target, fovDegrees * 3.14159265f / 180.0f);
        else if (!cameraName.empty() && !view.UseCamera(cameraName)) {
            std::fprintf(stderr, "content_preview: no camera named %s in %s\n", cameraName.c_str(), pack.c_str());
            return 1;
        }
        content::preview::FogSettings settings;
        if (fogDensity >= 0)
            settings.density = fogDensity;
        view.SetFog(fog ? &settings : nullptr);
        if (!(farPlane > nearPlane)) {
            std::fprintf(stderr, "content_preview: --far must be beyond --near\n");
            return 2;
        }
        view.SetClipPlanes(nearPlane, farPlane);
        view.SetAmbient(ambient);
        view.Render(); // the first frame loads the effects
        const content::preview::FrameStats stats = view.Render();
        content::WriteIfChanged(out, content::EncodePng(view.ReadPixels()));
        std::printf("%s: %u triangles, %u draw calls\n", out.c_str(), stats.triangles, stats.drawCalls);
        for (const std::string& line : errors)
            std::fprintf(stderr, "%s\n", line.c_str());
        return errors.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "content_preview: %s\n", e.what());
        return 1;
    }
}

// The content generator: bakes the assets that are not written by hand.
//
//   content_generator --out <dir> --fonts <dir> [--preview <dir>] [--only <module>]
//
// Every run with the same inputs writes the same bytes; files whose bytes did
// not change are left untouched.
#include "context.h"
#include "encoders.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace content {

// The name is recorded only when WriteIfChanged reports a change, so the list main prints at the
// end leaves out files whose bytes were already the same.
void Context::Write(const std::string& name, const Bytes& bytes)
{
    if (WriteIfChanged(outputDir / name, bytes))
        written.push_back(name);
}

void Context::Preview(const std::string& name, const Image& image)
{
    // Returning here also skips the PNG encoding, so a run without --preview pays nothing for its
    // previews.
    if (previewDir.empty())
        return;
    WriteIfChanged(previewDir / (name + ".png"), EncodePng(image));
}

const std::vector<AssetModule>& AssetModules()
{
    // The table is built once, on the first call. Its order is the order in which main runs the
    // modules, and each name is the exact text that --only is compared with.
    static const std::vector<AssetModule> modules = {
        { "fonts", BuildFonts },
        { "pictures", BuildPictures },
        { "sounds", BuildEngineSounds },
        { "music", BuildMusic },
        { "textures", BuildTextures },
        { "landscape", BuildLandscape },
        { "sky", BuildSky },
        { "aircraft", BuildAircraft },
    };
    return modules;
}

} // namespace content

int main(int argc, char** argv)
{
    content::Context context;
    context.fontDir = "/usr/share/fonts/truetype/dejavu";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        // Takes the argument after the option and advances i onto it, so the loop's own ++i then
        // steps past the value instead of reading it as an option. In "--only sky", i moves from
        // "--only" to "sky". An option in last place has no value and ends the program with code
        // 2.
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "content_generator: %s needs a value\n", option);
                std::exit(2);
            }
            return argv[++i];
        };
        if (std::strcmp(argv[i], "--out") == 0)
            context.outputDir = value("--out");
        else if (std::strcmp(argv[i], "--fonts") == 0)
            context.fontDir = value("--fonts");
        else if (std::strcmp(argv[i], "--preview") == 0)
            context.previewDir = value("--preview");
        else if (std::strcmp(argv[i], "--only") == 0)
            only = value("--only");
        else {
            std::fprintf(stderr, "content_generator: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (context.outputDir.empty()) {
        std::fprintf(
            stderr, "usage: content_generator --out <dir> [--fonts <dir>] [--preview <dir>] [--only <module>]\n");
        return 2;
    }
    try {
        // Without --only there is no name to miss, so found starts out true. With it, found
        // becomes true only when a module matches, and a misspelt name ends in an error instead of
        // a run that silently builds nothing.
        bool found = only.empty();
        for (const content::AssetModule& module : content::AssetModules()) {
            if (!only.empty() && only != module.name)
                continue;
            found = true;
            module.build(context);
        }
        if (!found) {
            std::fprintf(stderr, "content_generator: no module named %s\n", only.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        // An exception from a module stops the modules after it and returns before the list of
        // written names is printed. Code 1 marks a failed build, while 2 marks a wrong command
        // line.
        std::fprintf(stderr, "content_generator: %s\n", e.what());
        return 1;
    }
    for (const std::string& name : context.written)
        std::printf("content_generator: wrote %s\n", name.c_str());
    return 0;
}

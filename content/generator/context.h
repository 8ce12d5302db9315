// What every asset module gets: where to read from and write to.
#pragma once

#include "files.h"
#include "image.h"

#include <filesystem>
#include <string>
#include <vector>

namespace content {

struct Context {
    std::filesystem::path outputDir; // the baked assets
    std::filesystem::path fontDir; // the DejaVu fonts
    std::filesystem::path previewDir; // PNG copies for review; empty: none
    std::vector<std::string> written; // names of the assets whose bytes changed

    std::filesystem::path FontPath(const std::string& file) const { return fontDir / file; }
    void Write(const std::string& name, const Bytes& bytes);
    void Preview(const std::string& name, const Image& image);
};

// One module per kind of asset; each writes its files through the context.
struct AssetModule {
    const char* name;
    void (*build)(Context&);
};

const std::vector<AssetModule>& AssetModules();

void BuildFonts(Context& context);
void BuildPictures(Context& context);
void BuildEngineSounds(Context& context);
void BuildMusic(Context& context);
void BuildTextures(Context& context);
void BuildLandscape(Context& context);
void BuildSky(Context& context);
void BuildAircraft(Context& context);

} // namespace content

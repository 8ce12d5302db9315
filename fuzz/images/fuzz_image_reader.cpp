// Fuzz target for one image reader (IMAGE_READER: ReadTga, ReadBmp, ReadDds, ReadPng or ReadJpeg,
// set by the build): header-only and full reads, and the texel paths the
// loaders take after it.
#include "d3dx9/image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#ifndef IMAGE_READER
#error "IMAGE_READER names the reader under test"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace platform::d3dx9;
    Image info;
    const HRESULT infoResult = IMAGE_READER(data, size, &info, nullptr, true);
    Image image;
    const HRESULT result = IMAGE_READER(data, size, &image, nullptr);
    if (FAILED(result)) {
        if (!image.data.empty() || image.width != 0)
            __builtin_trap(); // a refused file must leave nothing behind
        return 0;
    }
    if (FAILED(infoResult) || info.width != image.width || info.height != image.height
        || info.sourceFormat != image.sourceFormat || info.format != image.format || info.mipLevels != image.mipLevels
        || info.faces != image.faces)
        __builtin_trap(); // the header-only read must agree with the full read
    if (image.data.size() != image.LevelOffset(image.faces, 0))
        __builtin_trap();
    Decompress(&image);
    // Shrink level 0 to a quarter, as the mip chain does.
    const uint32_t w = LevelDim(image.width, 1), h = LevelDim(image.height, 1);
    std::vector<uint8_t> half(size_t(w) * h * 4);
    if (image.width <= 1024 && image.height <= 1024)
        Resample(image.Level(0, 0), image.width, image.height, image.width * 4, half.data(), w, h, w * 4, filter::Box);
    return 0;
}

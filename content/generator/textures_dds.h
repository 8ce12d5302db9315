// DDS files of the show's textures: uncompressed A8R8G8B8, 2-D or cube, with
// a full chain of mip levels made by 2 x 2 box filtering.
#pragma once

#include "files.h"
#include "image.h"

#include <vector>

namespace content {

enum class DdsMips {
    Color, // plain averages
    NormalMap, // averages of the encoded normals, renormalised
};

Bytes EncodeDds2D(const Image& image, DdsMips mips = DdsMips::Color);
// Six square faces of one size, in the order +X, -X, +Y, -Y, +Z, -Z.
Bytes EncodeDdsCube(const std::vector<Image>& faces);

// The next mip level of an image with even sides (or sides of 1).
Image HalveImage(const Image& image, DdsMips mips);

} // namespace content

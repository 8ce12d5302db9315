// DDS files of the show's textures: uncompressed A8R8G8B8, 2-D or cube, with
// a full chain of mip levels made by 2 x 2 box filtering; and DXT1 (S3TC)
// 2-D maps for opaque colour and DXT5 ones for colour with alpha, whose
// levels are each resampled from the full-size image and then encoded by
// D3DX's block encoder.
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

// How a filter reads past an image's edges, across (u) and down (v): as the
// texture is addressed.
enum class MipEdges { Wrap, Clamp };

// Every level of an image with sides of powers of two, the full size first,
// down to 1 x 1. Each level is resampled from the full-size image (not from
// the level above) with a Kaiser-windowed sinc filter, channels clamped to
// 0..1.
std::vector<Image> ColourMipChain(const Image& image, MipEdges u, MipEdges v);

// Which levels a DXT file carries: the full mip chain, or the full-size
// level alone (for a map always loaded with one level, such as the sky).
enum class DdsLevels { Full, TopOnly };

// A DXT1 DDS file of an opaque image with sides of powers of two, at least
// 4 x 4: the full mip chain of ColourMipChain (or its top level), each level
// encoded. Alpha is ignored (every block is four-colour, so the texture
// reads opaque). Throws std::invalid_argument for other sizes.
Bytes EncodeDdsDxt1(const Image& image, MipEdges u, MipEdges v, DdsLevels levels = DdsLevels::Full);

// A DXT5 DDS file of an image with alpha, the same sizes: the full mip
// chain, colour and alpha resampled alike, each level encoded (alpha in
// blocks of its own, eight steps between two 8-bit ends).
Bytes EncodeDdsDxt5(const Image& image, MipEdges u, MipEdges v);

} // namespace content

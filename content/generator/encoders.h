// Picture file encoders: JPEG (libjpeg-turbo), PNG (libpng), and our own TGA
// and ICO writers. All are deterministic: no time stamps, fixed settings.
#pragma once

#include "files.h"
#include "image.h"

namespace content {

struct JpegOptions {
    int quality = 92;
    // 4:4:4 keeps small pictures with coloured edges crisp; 4:2:0 is smaller.
    bool fullChroma = true;
};

// JPEG has no alpha: the image is flattened over black first.
Bytes EncodeJpeg(const Image& image, const JpegOptions& options = {});
Bytes EncodePng(const Image& image);
// Uncompressed 32-bit true-colour TGA, top-left origin, 8 alpha bits.
Bytes EncodeTga32(const Image& image);
// An icon file with one 32-bit DIB entry (with its AND mask) per image.
Bytes EncodeIco(const std::vector<Image>& images);

} // namespace content

// Small pictures for golden comparisons: a JPEG decoded and box-filtered down
// to a thumbnail, kept and stored as binary PPM (P6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace playertest {

struct Thumbnail {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3
};

struct Difference {
    double meanAbs = 0.0; // per channel, over all pixels
    int maxAbs = 0;
};

// Decodes a JPEG file; the full-size dimensions are returned in *sourceWidth
// and *sourceHeight. False (with *error set) when the file is missing or bad.
bool LoadJpegThumbnail(const std::string& path, int width, int height, Thumbnail* out, int* sourceWidth,
    int* sourceHeight, std::string* error);

bool LoadPpm(const std::string& path, Thumbnail* out, std::string* error);
bool SavePpm(const std::string& path, const Thumbnail& picture);

// Requires equal sizes.
Difference Compare(const Thumbnail& a, const Thumbnail& b);

} // namespace playertest

/*
 * Turns picture files into packed 8-bit RGB thumbnails and measures how far two of them differ. A
 * JPEG is read whole into memory, decoded at full size by libjpeg and averaged down, while PPM
 * files go through testsupport, whose pixels are packed 32-bit values that are split into or
 * joined from three bytes here. The thumbnails share one layout, rows from the top with three
 * bytes per pixel, so a fresh screenshot and a stored picture can be compared byte by byte.
 */
#include "Pictures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <jpeglib.h>

#include <ppm_files.h>

namespace playertest {

namespace {

// libjpeg reports errors through exit() by default; a test wants a message.
struct ErrorManager {
    // Must stay the first member: error_exit gets only a pointer to this base and casts it back to
    // the whole ErrorManager.
    jpeg_error_mgr base;
    char message[JMSG_LENGTH_MAX];
    std::jmp_buf back;
};

} // namespace

// On failure *out is untouched, but the source sizes may already be set if the error comes after
// the header.
bool LoadJpegThumbnail(const std::string& path, int width, int height, Thumbnail* out, int* sourceWidth,
    int* sourceHeight, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 4) {
        *error = "not a JPEG: " + path;
        return false;
    }

    jpeg_decompress_struct info {};
    ErrorManager err {};
    std::vector<uint8_t> full;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = [](j_common_ptr common) {
        auto* e = reinterpret_cast<ErrorManager*>(common->err);
        (*common->err->format_message)(common, e->message);
        // error_exit must not return to libjpeg, so control jumps back to the setjmp below.
        std::longjmp(e->back, 1);
    };
    // Set before the decompressor is created, so errors from creation onwards land here; info
    // starts zeroed, which lets destroy cope with a half-made one.
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&info);
        *error = path + ": " + err.message;
        return false;
    }
    jpeg_create_decompress(&info);
    // libjpeg reads straight from bytes, which must outlive the decoding.
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        *error = "bad JPEG header: " + path;
        return false;
    }
    *sourceWidth = int(info.image_width);
    *sourceHeight = int(info.image_height);
    // Has to follow jpeg_read_header, which resets the output defaults, and precede the start.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int w = int(info.output_width);
    const int h = int(info.output_height);
    full.resize(size_t(w) * h * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = full.data() + size_t(info.output_scanline) * w * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);

    // Box filter: each thumbnail pixel is the mean of the source pixels whose
    // centres fall into it.
    out->width = width;
    out->height = height;
    out->rgb.assign(size_t(width) * height * 3, 0);
    std::vector<uint64_t> sum(size_t(width) * height * 3, 0);
    std::vector<uint32_t> count(size_t(width) * height, 0);
    for (int y = 0; y < h; ++y) {
        // Scales by integer division: with 768 rows into 48, rows 0 to 15 give 0 and row 16 gives
        // 1.
        const int ty = int((int64_t(y) * height) / h);
        for (int x = 0; x < w; ++x) {
            const int tx = int((int64_t(x) * width) / w);
            const size_t t = size_t(ty) * width + tx;
            for (int c = 0; c < 3; ++c)
                sum[t * 3 + c] += full[(size_t(y) * w + x) * 3 + c];
            ++count[t];
        }
    }
    // Adding half the count rounds to nearest: sum 5 over 2 pixels gives 3. Thumbnail pixels that
    // got no source pixel, as when enlarging, become black.
    for (size_t t = 0; t < count.size(); ++t)
        for (int c = 0; c < 3; ++c)
            out->rgb[t * 3 + c] = count[t] ? uint8_t((sum[t * 3 + c] + count[t] / 2) / count[t]) : 0;
    return true;
}

bool LoadPpm(const std::string& path, Thumbnail* out, std::string* error)
{
    testsupport::PpmPicture picture;
    if (!testsupport::ReadPpm(path, &picture, error))
        return false;
    out->width = int(picture.width);
    out->height = int(picture.height);
    out->rgb.resize(picture.pixels.size() * 3);
    // Red sits in bits 16 to 23, so 0x123456 yields 0x12, 0x34, 0x56.
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        for (int c = 0; c < 3; ++c)
            out->rgb[i * 3 + c] = uint8_t(picture.pixels[i] >> (16 - 8 * c));
    return true;
}

bool SavePpm(const std::string& path, const Thumbnail& picture)
{
    std::vector<uint32_t> pixels(size_t(picture.width) * picture.height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(picture.rgb[i * 3]) << 16 | uint32_t(picture.rgb[i * 3 + 1]) << 8 | picture.rgb[i * 3 + 2];
    return testsupport::WritePpm(path, unsigned(picture.width), unsigned(picture.height), pixels);
}

Difference Compare(const Thumbnail& a, const Thumbnail& b)
{
    Difference d;
    // Mismatched or empty pictures score the largest possible difference, which also keeps the
    // division below from dividing by zero.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
        d.meanAbs = 255.0;
        d.maxAbs = 255;
        return d;
    }
    uint64_t total = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const int diff = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        total += uint64_t(diff);
        if (diff > d.maxAbs)
            d.maxAbs = diff;
    }
    d.meanAbs = double(total) / double(a.rgb.size());
    return d;
}

} // namespace playertest

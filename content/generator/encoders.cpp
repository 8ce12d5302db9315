/*
 * Turns an in-memory Image into the bytes of a JPEG, PNG, TGA or ICO file without touching the
 * disk. Each encoder takes the picture as 8-bit RGBA, four bytes per pixel, and reorders it as its
 * format wants: libjpeg gets flattened RGB, libpng gets RGBA as is, and the TGA and ICO writers
 * emit BGRA. Errors reported by either library surface as std::runtime_error. The two hand-written
 * formats build their headers with the little-endian Put helpers, and no state is kept between
 * calls.
 */
#include "encoders.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <stdexcept>

namespace content {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
};

// libjpeg expects its error handler not to return, and the default one ends the process. This one
// formats the library's message and throws it instead.
[[noreturn]] void JpegFail(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(std::string("JPEG encoder: ") + message);
}

} // namespace

Bytes EncodeJpeg(const Image& image, const JpegOptions& options)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr err {};
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr c) { JpegFail(c); };
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Bytes out;
    try {
        // With a null buffer and zero size the library allocates the output itself and the caller
        // has to release it with free.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = static_cast<JDIMENSION>(image.Width());
        cinfo.image_height = static_cast<JDIMENSION>(image.Height());
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that must be set before this call;
        // quality and sampling changes must come after it, or they would be overwritten.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, options.quality, TRUE);
        // Computes Huffman tables for this picture instead of using the standard ones: a smaller
        // file with the same pixels, for an extra pass.
        cinfo.optimize_coding = TRUE;
        // The defaults sample luma at 2 x 2 and chroma at 1 x 1, which is 4:2:0. Equal factors
        // store chroma at full resolution.
        if (options.fullChroma) {
            for (int i = 0; i < cinfo.num_components; ++i) {
                cinfo.comp_info[i].h_samp_factor = 1;
                cinfo.comp_info[i].v_samp_factor = 1;
            }
        }
        jpeg_start_compress(&cinfo, TRUE);
        std::vector<std::uint8_t> rgba = image.ToRgba8();
        std::vector<std::uint8_t> row(static_cast<size_t>(image.Width()) * 3);
        while (cinfo.next_scanline < cinfo.image_height) {
            const std::uint8_t* src = &rgba[static_cast<size_t>(cinfo.next_scanline) * image.Width() * 4];
            for (int x = 0; x < image.Width(); ++x) {
                // Adding 127 before the division rounds to nearest: colour 100 at alpha 130 gives
                // 13127 / 255 = 51, where plain truncation would give 50.
                unsigned a = src[x * 4 + 3];
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = static_cast<std::uint8_t>((src[x * 4 + c] * a + 127) / 255);
            }
            JSAMPROW rows[1] = { row.data() };
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        out.assign(buffer, buffer + size);
    } catch (...) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        throw;
    }
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

Bytes EncodePng(const Image& image)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        throw std::runtime_error("PNG encoder did not start");
    png_infop info = png_create_info_struct(png);
    Bytes out;
    std::vector<std::uint8_t> rgba = image.ToRgba8();
    // libpng reports errors by jumping back to this setjmp, which then returns non-zero. Both
    // vectors are declared above it, so they are still in scope after a jump and the throw
    // destroys them.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoder failed");
    }
    // Encoded chunks are appended straight to the result; the flush callback has nothing to do for
    // a vector.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + length);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.Width()), static_cast<png_uint_32>(image.Height()), 8,
        PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.Height(); ++y)
        png_write_row(png, &rgba[static_cast<size_t>(y) * image.Width() * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes EncodeTga32(const Image& image)
{
    Bytes out;
    PutU8(out, 0); // no image id
    PutU8(out, 0); // no colour map
    PutU8(out, 2); // uncompressed true colour
    for (int i = 0; i < 5; ++i)
        PutU8(out, 0); // colour map specification
    PutU16(out, 0); // x origin
    PutU16(out, 0); // y origin
    PutU16(out, static_cast<std::uint32_t>(image.Width()));
    PutU16(out, static_cast<std::uint32_t>(image.Height()));
    PutU8(out, 32);
    PutU8(out, 0x28); // top-left origin, 8 alpha bits
    std::vector<std::uint8_t> rgba = image.ToRgba8();
    out.reserve(out.size() + rgba.size());
    // TGA stores pixels as BGRA. Rows keep their order, which matches the top-left origin flag in
    // the header.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        out.push_back(rgba[i + 2]);
        out.push_back(rgba[i + 1]);
        out.push_back(rgba[i]);
        out.push_back(rgba[i + 3]);
    }
    return out;
}

Bytes EncodeIco(const std::vector<Image>& images)
{
    std::vector<Bytes> entries;
    for (const Image& image : images) {
        if (image.Width() > 256 || image.Height() > 256)
            throw std::runtime_error("icon images are at most 256 pixels square");
        Bytes dib;
        const int w = image.Width(), h = image.Height();
        // The AND mask has one bit per pixel, with rows padded to 32 bits: a width of 48 takes 8
        // bytes, not 6.
        const int maskStride = ((w + 31) / 32) * 4;
        PutU32(dib, 40); // BITMAPINFOHEADER
        PutI32(dib, w);
        PutI32(dib, h * 2); // colour rows and mask rows
        PutU16(dib, 1);
        PutU16(dib, 32);
        PutU32(dib, 0); // BI_RGB
        PutU32(dib, static_cast<std::uint32_t>(w * h * 4 + maskStride * h));
        for (int i = 0; i < 4; ++i)
            PutU32(dib, 0);
        std::vector<std::uint8_t> rgba = image.ToRgba8();
        // DIB rows run bottom-up, so both the colour rows and the mask rows start from the last
        // image row.
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; ++x) {
                const std::uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
                dib.push_back(p[2]);
                dib.push_back(p[1]);
                dib.push_back(p[0]);
                dib.push_back(p[3]);
            }
        }
        // A set mask bit marks a pixel as transparent. Only alpha 0 sets it; partly transparent
        // pixels rely on the alpha channel. The leftmost pixel is the highest bit, so x = 10 sets
        // 0x20 in byte 1.
        for (int y = h - 1; y >= 0; --y) {
            std::vector<std::uint8_t> row(maskStride, 0);
            for (int x = 0; x < w; ++x)
                if (rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] == 0)
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            dib.insert(dib.end(), row.begin(), row.end());
        }
        entries.push_back(std::move(dib));
    }
    Bytes out;
    PutU16(out, 0);
    PutU16(out, 1); // icon
    PutU16(out, static_cast<std::uint32_t>(entries.size()));
    // Image data follows the 6-byte header and one 16-byte directory entry per image, so with two
    // images the first starts at 38.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // The size fields are one byte wide, and 0 stands for 256, which is why larger images are
        // rejected above.
        PutU8(out, images[i].Width() == 256 ? 0 : images[i].Width());
        PutU8(out, images[i].Height() == 256 ? 0 : images[i].Height());
        PutU8(out, 0); // no palette
        PutU8(out, 0);
        PutU16(out, 1); // planes
        PutU16(out, 32); // bits per pixel
        PutU32(out, static_cast<std::uint32_t>(entries[i].size()));
        PutU32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const Bytes& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

} // namespace content

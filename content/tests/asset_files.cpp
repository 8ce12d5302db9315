/*
 * Loads content files into byte vectors and decodes JPEG, 32-bit TGA and fnt data into structs
 * that own their storage. The TGA and fnt parsers pull little-endian header fields out of the
 * bytes through the bounds-checked integer readers, and compare the sizes the header implies with
 * the real one before they copy the payload. JPEG data goes through libjpeg, whose fatal errors
 * come back by longjmp and leave as exceptions. Input that fails a check ends in
 * std::runtime_error rather than a partial result.
 */
#include "asset_files.h"

#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdexcept>

namespace content_test {

std::string ContentPath(const std::string& name)
{
    return std::string(CONTENT_DIR) + "/" + name;
}

std::string SourcePath(const std::string& name)
{
    return std::string(CONTENT_SOURCE_DIR) + "/" + name;
}

Bytes ReadBytes(const std::string& path)
{
    // Binary mode keeps line endings untranslated on Windows, and istreambuf_iterator does not
    // skip whitespace, so the vector matches the file byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t U16(const Bytes& b, size_t o)
{
    if (o + 2 > b.size())
        throw std::runtime_error("read past the end");
    return b[o] | (b[o + 1] << 8);
}

std::uint32_t U32(const Bytes& b, size_t o)
{
    if (o + 4 > b.size())
        throw std::runtime_error("read past the end");
    // Bytes 12 34 56 78 give 0x78563412. The top byte is cast before its shift because, promoted
    // to int, a value from 0x80 up would run into the sign bit.
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}

std::int32_t I32(const Bytes& b, size_t o)
{
    return static_cast<std::int32_t>(U32(b, o));
}

namespace {

struct JpegErrorManager {
    // Must stay the first member: libjpeg passes back only the jpeg_error_mgr pointer, and
    // OnJpegError casts it to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, and its default ends the process. This one formats
// the message, then resumes at the setjmp in DecodeJpeg.
void OnJpegError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

} // namespace

Picture DecodeJpeg(const Bytes& data)
{
    jpeg_decompress_struct cinfo {};
    JpegErrorManager err {};
    cinfo.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills in the default handlers.
    err.mgr.error_exit = OnJpegError;
    // Everything with a destructor exists before setjmp: the error path
    // jumps back over the decoding code.
    Picture pic;
    std::vector<std::uint8_t> row;
    // Gives 0 when first called and 1 after OnJpegError. It precedes jpeg_create_decompress
    // because that call can fail too; the zeroed cinfo can be destroyed even then.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(std::string("JPEG: ") + err.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header sets a default output space and jpeg_start_decompress acts on it, so the
    // choice belongs between them.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    pic.width = static_cast<int>(cinfo.output_width);
    pic.height = static_cast<int>(cinfo.output_height);
    pic.rgba.resize(static_cast<size_t>(pic.width) * pic.height * 4);
    row.resize(static_cast<size_t>(pic.width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which advances output_scanline.
        int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW rows[1] = { row.data() };
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < pic.width; ++x) {
            std::uint8_t* p = &pic.rgba[(static_cast<size_t>(y) * pic.width + x) * 4];
            p[0] = row[x * 3];
            p[1] = row[x * 3 + 1];
            p[2] = row[x * 3 + 2];
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pic;
}

Picture DecodeTga32(const Bytes& data)
{
    if (data.size() < 18)
        throw std::runtime_error("TGA: shorter than its header");
    if (data[1] != 0 || data[2] != 2)
        throw std::runtime_error("TGA: not uncompressed true colour");
    if (data[16] != 32)
        throw std::runtime_error("TGA: not 32 bits per pixel");
    if (data[17] != 0x28)
        throw std::runtime_error("TGA: not top-left origin with 8 alpha bits");
    Picture pic;
    pic.width = static_cast<int>(U16(data, 12));
    pic.height = static_cast<int>(U16(data, 14));
    // data[0] is the length of an optional ID field between header and pixels. A 2 x 2 picture
    // without one must be exactly 18 + 16 = 34 bytes.
    size_t start = 18 + data[0];
    size_t size = static_cast<size_t>(pic.width) * pic.height * 4;
    if (data.size() != start + size)
        throw std::runtime_error("TGA: size does not match its dimensions");
    pic.rgba.resize(size);
    for (size_t i = 0; i < size; i += 4) {
        // TGA stores blue first, so the outer two colour bytes swap places.
        pic.rgba[i] = data[start + i + 2];
        pic.rgba[i + 1] = data[start + i + 1];
        pic.rgba[i + 2] = data[start + i];
        pic.rgba[i + 3] = data[start + i + 3];
    }
    return pic;
}

FntFile ParseFnt(const Bytes& data)
{
    if (data.size() < 32 || std::string(data.begin(), data.begin() + 4) != "fnt0")
        throw std::runtime_error("fnt: no fnt0 header");
    FntFile f;
    f.version = static_cast<char>(data[4]);
    for (int i = 0; i < 3; ++i)
        f.unused[i] = data[5 + i];
    f.lineHeight = I32(data, 8);
    f.pageWidth = I32(data, 12);
    f.pageHeight = I32(data, 16);
    f.imageSize = I32(data, 20);
    std::int32_t g = I32(data, 24), k = I32(data, 28);
    // Comes before the casts to size_t, which would turn -1 into a huge count.
    if (g < 0 || k < 0 || f.imageSize < 0)
        throw std::runtime_error("fnt: negative count");
    // With 2 glyphs, 1 kerning pair and 100 image bytes this is 32 + 64 + 8 + 100 = 204.
    size_t expected = 32 + 32 * static_cast<size_t>(g) + 8 * static_cast<size_t>(k) + static_cast<size_t>(f.imageSize);
    if (data.size() != expected)
        throw std::runtime_error("fnt: the counts do not add up to the file size");
    size_t o = 32;
    for (std::int32_t i = 0; i < g; ++i, o += 32)
        f.glyphs.push_back({ U32(data, o), I32(data, o + 4), I32(data, o + 8), I32(data, o + 12), I32(data, o + 16),
            I32(data, o + 20), I32(data, o + 24), I32(data, o + 28) });
    for (std::int32_t i = 0; i < k; ++i, o += 8)
        f.kerning.push_back({ static_cast<std::uint16_t>(U16(data, o)), static_cast<std::uint16_t>(U16(data, o + 2)),
            I32(data, o + 4) });
    // o now stands just past the kerning pairs, and the size check leaves exactly imageSize bytes
    // from here.
    f.image.assign(data.begin() + static_cast<std::ptrdiff_t>(o), data.end());
    return f;
}

} // namespace content_test

// JPEG (libjpeg-turbo) and PNG (libpng) reading and writing.
#include "d3dx9/image.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

// The Windows base types already name INT32; keep the JPEG library from declaring its own.
#define XMD_H
#include <jpeglib.h>
// jerror.h after jpeglib.h: it numbers the library's messages.
#include <jerror.h>
#include <png.h>

namespace platform::d3dx9 {

namespace {

HRESULT Fail(Image* out, std::string* why, const std::string& text)
{
    *out = Image {};
    if (why)
        *why = text;
    return kInvalidData;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int scan = 0; // the last scan counted
    uint64_t blockVisits = 0;
    uint64_t coefficientVisits = 0;
};

void JpegErrorExit(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, err->message);
    longjmp(err->jump, 1);
}

void JpegSilence(j_common_ptr, int) { }

// The library reads on past the end of a file cut short, and past a scan whose coded data stops early, as
// zeros: a picture cut at 90% came out whole, its last tenth grey. A Huffman-coded scan that needs bits past
// its data ends the decoding; a file whose data is whole but lacks its end marker still reads. An
// arithmetic-coded scan reads zeros past its data by rule, so there the end of the file itself tells a cut.
// The other warnings (stray bytes between markers and the like) are left to the library, which corrects them.
void JpegRefuseMissingData(j_common_ptr info, int level)
{
    const int code = info->err->msg_code;
    const bool arithmetic = info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->arith_code;
    if (level >= 0 || !(code == JWRN_HIT_MARKER || (code == JWRN_JPEG_EOF && arithmetic)))
        return;
    auto* err = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, err->message);
    longjmp(err->jump, 1);
}

// Stops a file with more scans than any encoder writes: every scan of a progressive file passes over the whole
// image (or one component of it), so a few bytes a scan could otherwise keep the decoder busy for hours. The
// monitor runs once a scan's header is read, before its data, so a scan is counted before it is decoded.
void JpegCountScans(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    auto* err = reinterpret_cast<JpegError*>(info->err);
    const int scans = decoder->input_scan_number;
    if (scans > kMaxJpegScans) {
        std::snprintf(err->message, sizeof(err->message), "more than %d scans", kMaxJpegScans);
        longjmp(err->jump, 1);
    }
    if (scans == err->scan)
        return;
    err->scan = scans;
    // A sequential scan decodes every coefficient of its blocks whatever band it names.
    const uint64_t band = decoder->progressive_mode ? uint64_t(std::clamp(decoder->Se - decoder->Ss + 1, 1, DCTSIZE2))
                                                    : uint64_t(DCTSIZE2);
    for (int c = 0; c < decoder->comps_in_scan; ++c)
        if (const jpeg_component_info* comp = decoder->cur_comp_info[c]) {
            const uint64_t blocks = uint64_t(comp->width_in_blocks) * comp->height_in_blocks;
            err->blockVisits += blocks;
            err->coefficientVisits += blocks * band;
        }
    if (err->blockVisits > kMaxJpegBlockVisits) {
        std::snprintf(err->message, sizeof(err->message), "its %d scans visit more than %llu blocks", scans,
            static_cast<unsigned long long>(kMaxJpegBlockVisits));
        longjmp(err->jump, 1);
    }
    if (err->coefficientVisits > kMaxJpegCoefficientVisits) {
        std::snprintf(err->message, sizeof(err->message), "its %d scans decode more than %llu coefficients", scans,
            static_cast<unsigned long long>(kMaxJpegCoefficientVisits));
        longjmp(err->jump, 1);
    }
}

// The bytes of a JPEG's entropy-coded scans: what follows each SOS header up to the next marker other than a
// restart marker or one of the codes below SOF0 (see below). Padding in comments or application segments holds no
// texels, so the bounds below count only these bytes. Anything the walk cannot follow is left to the decoder, which
// refuses it.
uint64_t JpegScanBytes(const uint8_t* data, size_t size)
{
    uint64_t coded = 0;
    size_t at = 2; // after SOI
    while (at + 1 < size) {
        if (data[at] != 0xFF || data[at + 1] == 0xFF) { // stray bytes and fill bytes between markers
            ++at;
            continue;
        }
        const uint8_t marker = data[at + 1];
        at += 2;
        if (marker == 0xD9) // EOI
            break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // no length follows
            continue;
        if (at + 2 > size)
            break;
        // A length counts its own two bytes. The decoders skip an application segment, comment or DNL of a length
        // below 2 as one of 2 and read on (and refuse one on the other markers): a walk that stopped there left
        // every scan after it uncounted, and a 5 MB arithmetic-coded file behind an empty comment held one call 4 s.
        const size_t length = std::max<size_t>((size_t(data[at]) << 8) | data[at + 1], 2);
        at = std::min(size, at + length);
        if (marker != 0xDA) // SOS
            continue;
        while (at < size) {
            if (data[at] == 0xFF && at + 1 < size) {
                // The decoders pass over fill bytes (more 0xFF) to what follows them: a stuffed zero, which makes
                // the run one 0xFF of data, a restart marker or the marker that ends the scan. A walk that ended
                // the scan at the first fill byte left the rest of its data uncounted: an arithmetic-coded file
                // of 8 MB with one fill byte was read as 12 bytes of scans and held one call 8 s.
                size_t code = at + 1;
                while (code + 1 < size && data[code] == 0xFF)
                    ++code;
                const uint8_t next = data[code];
                // Restart markers hold no data. Nor do TEM and the reserved codes below SOF0, but they do not end
                // the scan either: a decoder looking for a restart marker passes over them to the next marker and
                // decodes on after it when that is the restart it wants. A walk that ended the scan there left
                // the rest uncounted: a 5 MB arithmetic-coded file with one before its first restart was read as
                // a few kilobytes of scans and held one call 4 s.
                if ((next >= 0xD0 && next <= 0xD7) || (next != 0x00 && next < 0xC0)) {
                    at = code + 1;
                    continue;
                }
                if (next != 0x00) {
                    at = code - 1; // the 0xFF of the marker
                    break;
                }
                coded += 2; // the data's 0xFF and its stuffed zero, as without fill bytes
                at = code + 1;
                continue;
            }
            ++coded;
            ++at;
        }
    }
    return coded;
}

// A file of several scans is decoded into a buffer of every block's 64 coefficients (128 bytes) for every
// component before any texel comes out. Its first scans code each block of each component in at least one
// bit, so a file holds at most 8 blocks a byte of its scans: 1,024 bytes of buffer. The rest is slack for
// the blocks small images pad their last block rows with.
constexpr uint64_t kJpegBufferBytesPerScanByte = 1024;
constexpr uint64_t kJpegBufferSlack = uint64_t(1) << 20;

uint64_t JpegCoefficientBufferBytes(const jpeg_decompress_struct& info)
{
    uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const uint64_t h = uint64_t(std::max(comp.h_samp_factor, 1));
        const uint64_t v = uint64_t(std::max(comp.v_samp_factor, 1));
        const uint64_t across = (uint64_t(comp.width_in_blocks) + h - 1) / h * h;
        const uint64_t down = (uint64_t(comp.height_in_blocks) + v - 1) / v * v;
        bytes += across * down * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

} // namespace

HRESULT ReadJpeg(const uint8_t* data, size_t size, Image* out, std::string* why, bool headerOnly)
{
    *out = Image {};
    if (!data || size < 4)
        return Fail(out, why, "JPEG: file too short");
    jpeg_decompress_struct info;
    JpegError err;
    err.message[0] = 0;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegRefuseMissingData;
    // Everything that must survive a longjmp lives outside this frame's locals or is volatile.
    Image* volatile result = out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return Fail(result, why, std::string("JPEG: ") + err.message);
    }
    jpeg_create_decompress(&info);
    jpeg_progress_mgr progress {};
    progress.progress_monitor = JpegCountScans;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || TooLarge(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return Fail(out, why, "JPEG: image too large or empty");
    }
    // An arithmetic-coded scan spends a small fraction of a bit on a block that repeats its neighbours (a flat
    // 16384 x 4096 picture codes in 20 bytes) and reads zeros past its last byte by rule, so its bytes bound
    // neither its texels nor its coefficients: such a file is held by the image bounds alone, as any other
    // file of that size is. Padding adds nothing to it.
    const bool bitsBoundBlocks = !info.arith_code;
    const uint64_t scanBytes = JpegScanBytes(data, size);
    if (info.arith_code && scanBytes > kMaxArithmeticJpegScanBytes) {
        jpeg_destroy_decompress(&info);
        return Fail(out, why,
            "JPEG: its " + std::to_string(scanBytes) + " bytes of arithmetic-coded scans are more than the "
                + std::to_string(kMaxArithmeticJpegScanBytes >> 20)
                + " MB read of that coding (its decoder may spend about a microsecond on each)");
    }
    if (bitsBoundBlocks && MoreThanTheFileHolds(info.image_width, info.image_height, scanBytes, kJpegTexelsPerByte)) {
        jpeg_destroy_decompress(&info);
        return Fail(out, why,
            "JPEG: " + std::to_string(info.image_width) + "x" + std::to_string(info.image_height)
                + " texels are more than a file of " + std::to_string(size) + " bytes holds in its "
                + std::to_string(scanBytes) + " bytes of scans");
    }
    if (bitsBoundBlocks && jpeg_has_multiple_scans(&info)) {
        const uint64_t buffer = JpegCoefficientBufferBytes(info);
        if (buffer > scanBytes * kJpegBufferBytesPerScanByte + kJpegBufferSlack) {
            jpeg_destroy_decompress(&info);
            return Fail(out, why,
                "JPEG: the " + std::to_string(buffer >> 20) + " MB its scans decode into are more than a file of "
                    + std::to_string(size) + " bytes holds in its " + std::to_string(scanBytes) + " bytes of scans");
        }
    }
    out->width = info.image_width;
    out->height = info.image_height;
    out->fileFormat = iff::JPG;
    out->sourceFormat = fmt::X8R8G8B8;
    out->format = fmt::A8R8G8B8;
    if (headerOnly) {
        jpeg_destroy_decompress(&info);
        return S_OK;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    out->Allocate();
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->data.data() + size_t(info.output_scanline) * out->width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return S_OK;
}

HRESULT WriteJpeg(const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, std::vector<uint8_t>* out)
{
    if (!argb || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return kInvalidCall;
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilence;
    unsigned char* volatile buffer = nullptr;
    unsigned long bufferSize = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return E_FAIL;
    }
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    jpeg_mem_dest(&info, &mem, &bufferSize);
    buffer = mem;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(argb + size_t(info.next_scanline) * pitch);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    out->assign(mem, mem + bufferSize);
    jpeg_destroy_compress(&info);
    std::free(mem);
    return S_OK;
}

uint32_t PngChunkLength(const uint8_t* chunk)
{
    return (uint32_t(chunk[0]) << 24) | (uint32_t(chunk[1]) << 16) | (uint32_t(chunk[2]) << 8) | uint32_t(chunk[3]);
}

constexpr uint32_t kPngMaxPaletteEntries = 256;

// Chunks that hold nothing of the picture, yet libpng reads each one before the image data, inflating a
// compressed one up to 8 MB: text chunks (a thousand of them, 7.7 MB of file, kept it busy for 42 s), and
// colour profiles after the first, which libpng inflates again whenever the one before fell short of its
// checks (200 of them: 5.5 s) though a file has one at most. Suggested palettes and Exif data likewise: libpng
// keeps every palette (a 120 MB file of them held 195 MB) and reads Exif data a byte at a time into a buffer of
// its own (one chunk of 120 MB: 229 MB and 4.6 s); calibrations and physical scales it reads whole into a buffer
// before it checks their size (one of 120 MB: 115 MB).
struct PngChunksLeftOut {
    bool profileSeen = false;
    bool transparencySeen = false;
    bool operator()(const uint8_t* chunk)
    {
        const uint8_t* type = chunk + 4;
        if (std::memcmp(type, "iCCP", 4) == 0)
            return std::exchange(profileSeen, true);
        // A transparency longer than any palette, which libpng ignores: one of 200 MB was copied whole for every
        // look at the header. A file has one transparency at most, and libpng calls every one after it a
        // duplicate; a header read gives libpng the transparency, so 14 million of them (240 MB) were copied and
        // warned of one by one, 2.5 s a look at the header.
        if (std::memcmp(type, "tRNS", 4) == 0)
            return PngChunkLength(chunk) > kPngMaxPaletteEntries || std::exchange(transparencySeen, true);
        return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0
            || std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "sPLT", 4) == 0
            || std::memcmp(type, "eXIf", 4) == 0 || std::memcmp(type, "pCAL", 4) == 0
            || std::memcmp(type, "sCAL", 4) == 0;
    }
};

// What libpng refuses among the chunks before the image data (or, a palette too long where none is needed,
// ignores), named before anything of the file is copied: a header read gives libpng these chunks, so one of
// 200 MB was copied whole for every look at the header (0.15-0.33 s and 200 MB a look) before libpng refused it.
// An IHDR of other than 13 bytes, a palette of more than 256 colours, an IEND that is not empty or a critical
// chunk libpng does not know. Empty when there is none.
std::string PngChunkRefusedBeforeImageData(const uint8_t* data, size_t size)
{
    for (size_t at = 8; size - at >= 8;) {
        const uint8_t* type = data + at + 4;
        const uint32_t length = PngChunkLength(data + at);
        if (std::memcmp(type, "IDAT", 4) == 0 || uint64_t(length) + 12 > size - at)
            break;
        if (std::memcmp(type, "IEND", 4) == 0 && length == 0)
            break; // what follows is no chunk; libpng refuses a file without image data
        const bool header = std::memcmp(type, "IHDR", 4) == 0;
        const bool palette = std::memcmp(type, "PLTE", 4) == 0;
        const bool critical = (type[0] & 0x20) == 0;
        if ((header && length != 13) || (palette && length > 3 * kPngMaxPaletteEntries)
            || (critical && !header && !palette))
            return "PNG: the " + std::string(reinterpret_cast<const char*>(type), 4) + " chunk at byte "
                + std::to_string(at) + " (" + std::to_string(length)
                + " bytes) is refused: before the image data the critical chunks are an IHDR of 13 bytes and a "
                  "palette of at most 768 bytes";
        at += size_t(length) + 12;
    }
    return {};
}

// libpng sizes a chunk's buffer from its declared length before it reads the chunk: a 203-byte file declaring
// a chunk of 1.9 GB took that much memory and 13 s before it failed. Every chunk up to IEND must lie within the
// file; returns the offset of the first that does not, or 0. Counts the bytes of the IDAT chunks and the chunks
// left out on the way.
size_t PngChunkPastTheEnd(const uint8_t* data, size_t size, uint64_t* imageDataBytes, size_t* chunksLeftOut)
{
    *imageDataBytes = 0;
    *chunksLeftOut = 0;
    PngChunksLeftOut leftOut;
    size_t at = 8;
    while (size - at >= 8) {
        const uint32_t length = PngChunkLength(data + at);
        if (uint64_t(length) + 12 > size - at)
            return at;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0)
            *imageDataBytes += length;
        *chunksLeftOut += leftOut(data + at);
        at += size_t(length) + 12;
    }
    return 0;
}

// The file without the chunks left out (its chunks all lie within it, as checked above). Up to the image data
// only, it ends with the head of the first IDAT chunk: libpng reads no further for a header, so a header read
// copies none of the image data; nor any chunk before it but those that say what the picture is (the critical
// ones and its transparency): a private chunk of 200 MB was copied whole for every look at the header.
std::vector<uint8_t> PngWithoutChunksLeftOut(const uint8_t* data, size_t size, bool upToImageData)
{
    const auto describesThePicture = [](const uint8_t* chunk) {
        return (chunk[4] & 0x20) == 0 || std::memcmp(chunk + 4, "tRNS", 4) == 0;
    };
    // Calls keep(offset, length) for each run of the file kept, in order.
    const auto walk = [&](const auto& keep) {
        keep(size_t(0), size_t(8));
        PngChunksLeftOut leftOut;
        size_t at = 8;
        while (size - at >= 8) {
            const size_t chunk = size_t(PngChunkLength(data + at)) + 12;
            if (upToImageData && std::memcmp(data + at + 4, "IDAT", 4) == 0) {
                keep(at, size_t(8));
                return;
            }
            if (!leftOut(data + at) && (!upToImageData || describesThePicture(data + at)))
                keep(at, chunk);
            const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
            at += chunk;
            if (end)
                break;
        }
        keep(at, size - at);
    };
    // The copy is sized first, so it is made once rather than grown by doubling.
    size_t bytes = 0;
    walk([&](size_t, size_t length) { bytes += length; });
    std::vector<uint8_t> out;
    out.reserve(bytes);
    walk([&](size_t at, size_t length) { out.insert(out.end(), data + at, data + at + length); });
    return out;
}

// Deflate gives at most 1,032 bytes a byte (258-byte matches in two bits); the filtered rows of an image whose
// IDAT chunks hold fewer bytes than that allows cannot be in the file. Other chunks (text, profiles, private
// ones) are no image data, however long.
constexpr uint64_t kDeflateBytesPerByte = 1033;

bool PngRowsPastTheirData(const uint8_t* data, uint32_t width, uint32_t height, uint64_t imageDataBytes)
{
    const uint64_t depth = data[24];
    const uint8_t colourType = data[25];
    const uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const uint64_t rowBytes = (uint64_t(width) * depth * channels + 7) / 8 + 1; // with its filter byte
    return rowBytes * height > imageDataBytes * kDeflateBytesPerByte;
}

// The rows of a PNG's image are read with libpng's progressive reader: its sequential one, once the last row is
// read, inflates whatever is left of the image data, however much that makes, before it calls the excess a
// warning (a 1 MB file of one texel inflated a gigabyte of zeros after its row, 1.2 s; one of 256 MB would for
// minutes), while the progressive one stops at the first byte the rows leave over. It is given the file up to
// the end of its first run of IDAT chunks, all the simplified API reads, and set up as the simplified API sets
// itself up for 8-bit BGRA, so gamma, palettes, transparency and 16-bit samples come out as they did (and a
// 16-bit interlaced picture as the same picture not interlaced, which the simplified API gets wrong).
namespace {

struct PngRead {
    jmp_buf jump;
    char message[256] = {};
    const uint8_t* data = nullptr;
    Image* out = nullptr;
    uint64_t imageDataBytes = 0;
    size_t fileSize = 0;
    std::string refusal; // set before the info callback stops libpng
};

[[noreturn]] void PngErrorExit(png_structp png, png_const_charp message)
{
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(read->message, sizeof(read->message), "%s", message ? message : "error");
    longjmp(read->jump, 1);
}

void PngWarning(png_structp, png_const_charp) { }

// Why a PNG of this header is refused before any texel is read, or empty. `data` is the file, its IHDR first.
std::string PngHeaderRefusal(
    const uint8_t* data, uint32_t width, uint32_t height, uint64_t imageDataBytes, size_t fileSize)
{
    if (width == 0 || height == 0 || TooLarge(width, height))
        return "PNG: image too large or empty";
    if (PngRowsPastTheirData(data, width, height, imageDataBytes))
        return "PNG: " + std::to_string(width) + "x" + std::to_string(height) + " texels are more than a file of "
            + std::to_string(fileSize) + " bytes holds in its " + std::to_string(imageDataBytes)
            + " bytes of image data";
    return {};
}

void PngInfoRead(png_structp png, png_infop info)
{
    auto* read = static_cast<PngRead*>(png_get_progressive_ptr(png));
    const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // libpng has read the IHDR, the first chunk and a whole one, by now.
    read->refusal = PngHeaderRefusal(read->data, width, height, read->imageDataBytes, read->fileSize);
    if (!read->refusal.empty())
        png_error(png, "refused");
    const uint8_t colourType = png_get_color_type(png, info);
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    Image* out = read->out;
    out->width = width;
    out->height = height;
    out->fileFormat = iff::PNG;
    out->sourceFormat = alpha ? fmt::A8R8G8B8 : fmt::X8R8G8B8;
    out->format = fmt::A8R8G8B8;
    // The simplified API's own steps for 8-bit BGRA, in its order: the file's gamma (or the default for its
    // depth) to sRGB, alpha left unassociated.
    png_set_expand(png);
    if (!(colourType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, sixteen ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (sixteen)
        png_set_scale_16(png);
    if (!alpha)
        png_set_add_alpha(png, 255, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row size");
    out->Allocate();
}

void PngRowRead(png_structp png, png_bytep row, png_uint_32 number, int)
{
    auto* read = static_cast<PngRead*>(png_get_progressive_ptr(png));
    if (row && number < read->out->height)
        png_progressive_combine_row(png, read->out->data.data() + size_t(number) * read->out->width * 4, row);
}

// Where the first run of a PNG's IDAT chunks ends (its chunks up to IEND all lie within it, as checked above), or
// where IEND or the file does.
size_t PngImageDataEnd(const uint8_t* data, size_t size)
{
    bool inImageData = false;
    for (size_t at = 8; size - at >= 12;) {
        const bool imageData = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        const size_t length = PngChunkLength(data + at);
        if ((inImageData && !imageData) || std::memcmp(data + at + 4, "IEND", 4) == 0 || length > size - at - 12)
            return at;
        inImageData = imageData;
        at += length + 12;
    }
    return size;
}

// Reads the rows of a PNG whose chunks all lie within it, those left out taken away.
HRESULT ReadPngRows(
    const uint8_t* data, size_t size, uint64_t imageDataBytes, size_t fileSize, Image* out, std::string* why)
{
    PngRead read;
    read.data = data;
    read.out = out;
    read.imageDataBytes = imageDataBytes;
    read.fileSize = fileSize;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, PngErrorExit, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(out, why, "PNG: out of memory");
    }
    if (setjmp(read.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Fail(out, why, read.refusal.empty() ? std::string("PNG: ") + read.message : read.refusal);
    }
    png_set_benign_errors(png, 1); // as the simplified API: warnings, not failures
    png_set_progressive_read_fn(png, &read, PngInfoRead, PngRowRead, nullptr);
    png_process_data(png, info, const_cast<uint8_t*>(data), PngImageDataEnd(data, size));
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool whole = !out->data.empty()
        && (interlaced ? png_get_current_pass_number(png) >= 7 : png_get_current_row_number(png) >= out->height);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!whole)
        return Fail(out, why, "PNG: its image data end before its last row");
    return S_OK;
}

} // namespace

HRESULT ReadPng(const uint8_t* data, size_t size, Image* out, std::string* why, bool headerOnly)
{
    *out = Image {};
    if (!data || size < 8)
        return Fail(out, why, "PNG: file too short");
    if (std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return Fail(out, why, "PNG: missing signature");
    uint64_t imageDataBytes = 0;
    size_t chunksLeftOut = 0;
    if (const size_t at = PngChunkPastTheEnd(data, size, &imageDataBytes, &chunksLeftOut))
        return Fail(out, why,
            "PNG: the chunk at byte " + std::to_string(at) + " is longer than the file of " + std::to_string(size)
                + " bytes holds");
    if (const std::string refusal = PngChunkRefusedBeforeImageData(data, size); !refusal.empty())
        return Fail(out, why, refusal);
    const size_t fileSize = size;
    std::vector<uint8_t> kept;
    if (chunksLeftOut || headerOnly) {
        kept = PngWithoutChunksLeftOut(data, size, headerOnly);
        data = kept.data();
        size = kept.size();
    }
    if (headerOnly) {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, data, size))
            return Fail(out, why, std::string("PNG: ") + image.message);
        png_image_free(&image);
        // libpng has read the IHDR, the first chunk, by now.
        const std::string refusal = PngHeaderRefusal(data, image.width, image.height, imageDataBytes, fileSize);
        if (!refusal.empty())
            return Fail(out, why, refusal);
        out->width = image.width;
        out->height = image.height;
        out->fileFormat = iff::PNG;
        out->sourceFormat = (image.format & PNG_FORMAT_FLAG_ALPHA) ? fmt::A8R8G8B8 : fmt::X8R8G8B8;
        out->format = fmt::A8R8G8B8;
        return S_OK;
    }
    return ReadPngRows(data, size, imageDataBytes, fileSize, out, why);
}

HRESULT WritePng(
    const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, bool keepAlpha, std::vector<uint8_t>* out)
{
    if (!argb || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return kInvalidCall;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + size_t(y) * width * 4, argb + size_t(y) * pitch, size_t(width) * 4);
        if (!keepAlpha)
            for (uint32_t x = 0; x < width; ++x)
                pixels[(size_t(y) * width + x) * 4 + 3] = 0xFF;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), int(width * 4), nullptr))
        return E_FAIL;
    out->resize(bytes);
    if (!png_image_write_to_memory(&image, out->data(), &bytes, 0, pixels.data(), int(width * 4), nullptr))
        return E_FAIL;
    out->resize(bytes);
    return S_OK;
}

} // namespace platform::d3dx9

// TGA reader: true-colour, grey (8-bit, and 16-bit grey with alpha) and
// colour-mapped images, raw or run-length
// encoded, in any of the four origins. TGA has no signature, so the header is
// checked strictly before anything is allocated.
#include "d3dx9/image.h"

#include <cstring>

namespace platform::d3dx9 {

namespace {

// Some failures come after pixels have been allocated and partly written, so out is emptied here
// and the caller does not see half an image. why may be null.
HRESULT Fail(Image* out, std::string* why, const char* text)
{
    *out = Image {};
    if (why)
        *why = std::string("TGA: ") + text;
    return kInvalidData;
}

inline uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// One stored pixel (true-colour or colour-map entry) of the given depth to A8R8G8B8.
uint32_t PixelToArgb(const uint8_t* p, uint32_t bits, bool alpha16)
{
    switch (bits) {
    case 8:
        // The multiplication copies the grey into all three colours: 0x80 gives 0xFF808080.
        return 0xFF000000u | (uint32_t(p[0]) * 0x010101u);
    case 15:
    case 16: {
        const uint32_t v = Le16(p);
        // Repeats the top bits in the low ones so that full scale stays full: 31 becomes 248 | 7 =
        // 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
        const auto expand = [](uint32_t c) { return (c << 3) | (c >> 2); };
        // Bit 15 counts as alpha only when the caller says the file uses it; otherwise the pixel
        // is opaque.
        const uint32_t a = (!alpha16 || (v & 0x8000)) ? 0xFF : 0;
        return (a << 24) | (expand((v >> 10) & 0x1F) << 16) | (expand((v >> 5) & 0x1F) << 8) | expand(v & 0x1F);
    }
    case 24:
        return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    default: // 32
        return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
}

} // namespace

// Checks the header, locates the colour map, tests the size of the pixel data, and only then
// allocates and decodes. Pixels come out as A8R8G8B8 whatever the file held; sourceFormat records
// the stored layout.
HRESULT ReadTga(const uint8_t* data, size_t size, Image* out, std::string* why, bool headerOnly)
{
    *out = Image {};
    if (!data || size < 18)
        return Fail(out, why, "file shorter than its header");
    const uint32_t idLength = data[0];
    const uint32_t colourMapType = data[1];
    const uint32_t imageType = data[2];
    const uint32_t mapFirst = Le16(data + 3);
    const uint32_t mapLength = Le16(data + 5);
    const uint32_t mapEntryBits = data[7];
    const uint32_t width = Le16(data + 12);
    const uint32_t height = Le16(data + 14);
    const uint32_t depth = data[16];
    const uint32_t descriptor = data[17];
    const uint32_t alphaBits = descriptor & 0x0F;

    // Types 9 to 11 are the run-length forms of 1 to 3, so type 10 becomes base type 2.
    const bool rle = imageType >= 9;
    const uint32_t baseType = rle ? imageType - 8 : imageType;
    if (colourMapType > 1 || (baseType != 1 && baseType != 2 && baseType != 3) || imageType > 11)
        return Fail(out, why, "unsupported image type");
    if ((descriptor & 0xC0) != 0)
        return Fail(out, why, "interleaved images are not supported");
    if (width == 0 || height == 0)
        return Fail(out, why, "zero width or height");
    if (TooLarge(width, height))
        return Fail(out, why, "image too large");

    uint32_t sourceFormat = fmt::Unknown;
    if (baseType == 1) {
        if (colourMapType != 1 || (depth != 8 && depth != 16))
            return Fail(out, why, "colour-mapped image without a colour map or with a bad index size");
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
            return Fail(out, why, "unsupported colour map entry size");
        if (mapLength == 0)
            return Fail(out, why, "empty colour map");
        sourceFormat = fmt::P8;
    } else if (baseType == 2) {
        switch (depth) {
        case 15:
        case 16:
            sourceFormat = alphaBits ? fmt::A1R5G5B5 : fmt::X1R5G5B5;
            break;
        case 24:
            sourceFormat = fmt::R8G8B8;
            break;
        case 32:
            sourceFormat = fmt::A8R8G8B8;
            break;
        default:
            return Fail(out, why, "unsupported true-colour depth");
        }
    } else {
        // 8-bit grey, or 16-bit grey with alpha (grey in the first byte).
        if (depth != 8 && depth != 16)
            return Fail(out, why, "unsupported grey depth");
        sourceFormat = depth == 16 ? fmt::A8L8 : fmt::L8;
    }

    // A colour map may accompany any type; it is skipped when not used.
    const uint32_t mapEntryBytes = colourMapType ? (mapEntryBits + 7) / 8 : 0;
    if (colourMapType && mapEntryBytes == 0)
        return Fail(out, why, "bad colour map entry size");
    size_t offset = 18 + size_t(idLength);
    const size_t mapBytes = size_t(mapLength) * mapEntryBytes;
    // Must come before the map is read and before size - offset below, which would wrap if offset
    // lay past the end.
    if (offset + mapBytes > size)
        return Fail(out, why, "colour map runs past the end of the file");
    const uint8_t* map = data + offset;
    offset += mapBytes;

    const uint32_t pixelBytes = (depth + 7) / 8;
    const uint64_t texels = uint64_t(width) * height;
    // The two tests on this value keep a small file from claiming a huge image. In the run-length
    // case 256x256 is 65536 texels and needs at least 65536 / 128 = 512 bytes.
    const size_t remaining = size - offset;
    if (!rle && texels * pixelBytes > remaining)
        return Fail(out, why, "pixel data shorter than the image");
    // A run packet yields at most 128 texels, so a shorter stream cannot fill the image.
    if (rle && texels > uint64_t(remaining) * 128)
        return Fail(out, why, "run-length data too short for the image");

    out->width = width;
    out->height = height;
    out->fileFormat = iff::TGA;
    out->sourceFormat = sourceFormat;
    out->format = fmt::A8R8G8B8;
    if (headerOnly)
        return S_OK;

    std::vector<uint32_t> palette;
    // Entries are converted once here, so that each texel later costs only a lookup.
    if (baseType == 1) {
        palette.resize(mapLength);
        for (uint32_t i = 0; i < mapLength; ++i)
            palette[i] = PixelToArgb(map + size_t(i) * mapEntryBytes, mapEntryBits, alphaBits != 0);
    }

    // Texels go straight to their place in the top-down image: rows are stored bottom-up unless the descriptor
    // says top-down, and columns may run right to left.
    const bool topDown = (descriptor & 0x20) != 0;
    const bool rightToLeft = (descriptor & 0x10) != 0;
    out->Allocate();
    uint8_t* const pixels = out->data.data();
    uint32_t column = 0, row = 0; // of the stream's next texel
    uint8_t* dst = nullptr;
    // Points dst at the first stored texel of a row. With width 4, height 3 and bottom-up rows,
    // row 0 is y = 2, so dst starts at byte 32, or at byte 44 when columns run right to left.
    auto place = [&] {
        const uint32_t y = topDown ? row : height - 1 - row;
        dst = pixels + (size_t(y) * width + (rightToLeft ? width - 1 : 0)) * 4;
    };
    place();
    // Takes texels in stream order and does the row changes itself, so a packet may cross the end
    // of a row. place is not called after the last row, where height - 1 - row would wrap.
    auto put = [&](uint32_t c) {
        std::memcpy(dst, &c, 4);
        if (++column == width) {
            column = 0;
            if (++row < height)
                place();
        } else {
            dst = rightToLeft ? dst - 4 : dst + 4;
        }
    };

    const uint8_t* p = data + offset;
    const uint8_t* end = data + size;
    // decode returns a colour and has no way to report an error, so it sets this flag and yields
    // 0. The flag is tested after the loops, where Fail discards the image.
    bool badIndex = false;
    auto decode = [&](const uint8_t* px) -> uint32_t {
        if (baseType == 1) {
            // Stored indices count from mapFirst: with mapFirst 8 and mapLength 4, indices 8 to 11
            // are valid and 10 reads palette[2].
            const uint32_t index = depth == 8 ? px[0] : Le16(px);
            if (index < mapFirst || index - mapFirst >= mapLength) {
                badIndex = true;
                return 0;
            }
            return palette[index - mapFirst];
        }
        // Handled apart because PixelToArgb would take 16 bits as 5-5-5 colour.
        if (baseType == 3 && depth == 16)
            return (uint32_t(px[1]) << 24) | (uint32_t(px[0]) * 0x010101u);
        return PixelToArgb(px, depth, alphaBits != 0);
    };

    if (!rle) {
        // No bounds test is needed per texel: the file was already shown to hold texels *
        // pixelBytes bytes.
        for (size_t i = 0; i < texels; ++i, p += pixelBytes)
            put(decode(p));
    } else {
        size_t i = 0;
        while (i < texels) {
            if (p >= end)
                return Fail(out, why, "run-length data ends early");
            const uint32_t packet = *p++;
            // The low seven bits hold the count less one: 0x85 is a run of 6, 0x05 is six raw
            // texels. The clamp stops the last packet from writing past the image.
            const size_t count = std::min<size_t>((packet & 0x7F) + 1, texels - i);
            if (packet & 0x80) {
                // Compared as a distance, so that no pointer beyond end is ever formed.
                if (size_t(end - p) < pixelBytes)
                    return Fail(out, why, "run-length data ends early");
                const uint32_t c = decode(p);
                p += pixelBytes;
                for (size_t k = 0; k < count; ++k)
                    put(c);
            } else {
                // count is already clamped, so the file needs bytes only for the texels that are
                // used.
                if (size_t(end - p) < count * pixelBytes)
                    return Fail(out, why, "run-length data ends early");
                for (size_t k = 0; k < count; ++k, p += pixelBytes)
                    put(decode(p));
                // A raw packet that ran past the image still consumed its bytes; the image is full anyway.
            }
            i += count;
        }
    }
    if (badIndex)
        return Fail(out, why, "colour index outside the colour map");
    return S_OK;
}

} // namespace platform::d3dx9

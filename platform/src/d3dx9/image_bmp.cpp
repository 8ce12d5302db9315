// BMP reader (uncompressed and bit-field images of 1, 4, 8, 16, 24 and 32
// bits, bottom-up or top-down; run-length encoded 4- and 8-bit images) and
// writer.
#include "d3dx9/image.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <cstring>

namespace platform::d3dx9 {

namespace {

// Resets the image as well as reporting the error, so a failure found after the fields are filled,
// such as a run-length stream that ends early, still leaves the caller an empty image. The return
// value lets each check finish in one statement.
HRESULT Fail(Image* out, std::string* why, const char* text)
{
    *out = Image {};
    if (why)
        *why = std::string("BMP: ") + text;
    return kInvalidData;
}

// Built byte by byte, so the address needs no alignment and the host's byte order doesn't matter.
// The caller must have checked that the bytes exist.
inline uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}
inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One colour channel of a pixel, described by its mask. Shift is the position of the lowest set
// bit and bits the number of set bits, so 0x07E0 gives 5 and 6. Counting bits yields the width
// only because ReadBmp refuses masks with gaps.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    explicit Channel(uint32_t m = 0)
        : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            bits = std::popcount(m);
        }
    }
    // The channel's value scaled to 8 bits; `absent` when the mask is empty.
    uint32_t Get(uint32_t pixel, uint32_t absent) const
    {
        if (!mask)
            return absent;
        uint32_t v = (pixel & mask) >> shift;
        int b = bits;
        // A channel wider than 8 bits keeps its top 8. This also keeps the shift by b below 32 and
        // v * 255 within 32 bits, even for a mask that covers the whole pixel.
        if (b > 8) {
            v >>= b - 8;
            b = 8;
        }
        const uint32_t max = (1u << b) - 1;
        // Scales with rounding, so the full value maps to 255. A 5-bit 16 becomes (16 * 255 + 15)
        // / 31 = 132, and 31 becomes 255.
        return (v * 255 + max / 2) / max;
    }
};

// Decodes run-length encoded indices (RLE8, or RLE4 with two indices per
// byte) as their palette colours into `texels`, top row first (the stream
// starts with the bottom row). Every run is clipped to its row and the image;
// pixels the stream skips (deltas, early ends of lines or of the image) keep
// the colour of index 0, and a delta that would leave the image ends it. A
// stream may lack its end-of-image mark once its last row is filled; one cut
// short before that (or inside a literal or a delta) returns false.
bool DecodeRle(const uint8_t* p, const uint8_t* end, bool four, uint32_t width, uint32_t height,
    const std::vector<uint32_t>& palette, uint8_t* texels)
{
    // Painting everything with index 0 first means skipped pixels need no handling later. The
    // palette must not be empty.
    std::fill_n(reinterpret_cast<uint32_t*>(texels), size_t(width) * height, palette[0]);
    uint32_t x = 0, y = 0;
    // Row 0 of the stream lands in the last row of the image. The index isn't checked here: RLE4
    // yields at most 15 and RLE8 at most 255, and ReadBmp passes a palette of 16 or 256 entries to
    // match.
    auto put = [&](uint32_t index) {
        if (x < width && y < height)
            std::memcpy(texels + (size_t(height - 1 - y) * width + x) * 4, &palette[index], 4);
        ++x;
    };
    while (end - p >= 2 && y < height) {
        const uint32_t count = p[0], value = p[1];
        p += 2;
        // The loop stops at the right edge, so a long run is cut off and doesn't wrap into the
        // next row. In RLE4 a count of 5 with value 0x1A gives the indices 1, A, 1, A, 1.
        if (count > 0) {
            // A run: one index (RLE8) or two alternating ones (RLE4).
            for (uint32_t i = 0; i < count && x < width; ++i)
                put(four ? (i % 2 ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of line
            x = 0;
            ++y;
        } else if (value == 1) { // end of image
            return true;
        } else if (value == 2) { // delta: right and up (towards the top row)
            if (end - p < 2)
                return false;
            // x may come to equal the width: later runs on that row then draw nothing until an end
            // of line. A y past the top isn't tested here because the loop condition ends the
            // decoding.
            x += p[0];
            y += p[1];
            p += 2;
            if (x > width)
                return true;
        } else {
            // Literal indices, padded to a whole number of 16-bit words.
            const uint32_t bytes = four ? (value + 1) / 2 : value;
            // Five RLE4 indices take 3 bytes, padded to 4. Only the unpadded bytes must be
            // present, so a final literal without its pad byte is still accepted.
            const uint32_t padded = (bytes + 1) & ~1u;
            if (uint32_t(end - p) < bytes)
                return false;
            for (uint32_t i = 0; i < value && x < width; ++i)
                put(four ? (i % 2 ? p[i / 2] & 0xF : p[i / 2] >> 4) : p[i]);
            // The step is capped at the bytes left, because the pad byte may be absent and p must
            // not pass the end.
            p += std::min<size_t>(padded, size_t(end - p));
        }
    }
    // Reached when the data runs out or the rows are done. It succeeds if every row was ended, or
    // if the last row was filled without an end-of-line mark.
    return y >= height || (y + 1 == height && x >= width);
}

} // namespace

// Validates the headers, masks, palette and data length in file order, and allocates only once all
// of them hold. Each check relies on those before it, so their order matters. `out` must not be
// null.
HRESULT ReadBmp(const uint8_t* data, size_t size, Image* out, std::string* why, bool headerOnly)
{
    *out = Image {};
    // 14 bytes of file header plus the smallest information header, which also covers the fixed
    // reads at offsets 10 and 14.
    if (!data || size < 14 + 12)
        return Fail(out, why, "file shorter than its headers");
    if (data[0] != 'B' || data[1] != 'M')
        return Fail(out, why, "missing \"BM\" signature");
    const uint32_t pixelOffset = Le32(data + 10);
    const uint32_t headerSize = Le32(data + 14);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 64
        && headerSize != 108 && headerSize != 124)
        return Fail(out, why, "unknown information header size");
    if (14 + size_t(headerSize) > size)
        return Fail(out, why, "information header runs past the end of the file");

    const uint8_t* h = data + 14;
    // Signed 64-bit, so that negating a height of -2147483648 can't overflow; the result is then
    // refused as too large.
    int64_t width, height;
    uint32_t bits, compression = 0, coloursUsed = 0;
    size_t paletteEntryBytes;
    // The 12-byte header has 16-bit sizes and 3-byte palette entries. It has no compression or
    // colour count field, so both stay 0.
    if (headerSize == 12) {
        width = Le16(h + 4);
        height = Le16(h + 6);
        bits = Le16(h + 10);
        paletteEntryBytes = 3;
    } else {
        width = int32_t(Le32(h + 4));
        height = int32_t(Le32(h + 8));
        bits = Le16(h + 14);
        compression = Le32(h + 16);
        coloursUsed = Le32(h + 32);
        paletteEntryBytes = 4;
    }
    if (Le16(h + (headerSize == 12 ? 8 : 12)) != 1)
        return Fail(out, why, "plane count is not 1");
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0)
        return Fail(out, why, "zero or negative width or height");
    if (TooLarge(uint64_t(width), uint64_t(height)))
        return Fail(out, why, "image too large");

    constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
    const bool rle = compression == kRle8 || compression == kRle4;
    if (compression != kRgb && !rle && compression != kBitFields && compression != kAlphaBitFields)
        return Fail(out, why, "compressed images are not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Fail(out, why, "unsupported bit count");
    // The match also guarantees that the palette has an entry for every index the stream can name.
    if (rle && bits != (compression == kRle8 ? 8u : 4u))
        return Fail(out, why, "run-length encoding that does not match the bit count");
    if (rle && topDown)
        return Fail(out, why, "run-length encoded images cannot be top-down");
    if (compression != kRgb && !rle && bits != 16 && bits != 32)
        return Fail(out, why, "bit fields need 16 or 32 bits per pixel");

    // Channel masks: explicit bit fields, or the defaults of the plain layouts.
    uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
    // Moves past any masks that follow the header, so it marks where the palette starts and the
    // earliest place pixel data may begin.
    size_t afterHeader = 14 + size_t(headerSize);
    if (compression != kRgb && !rle) {
        // A 40-byte header has no room for masks, so they follow it: three, or four with alpha.
        // Larger headers hold them inside.
        if (headerSize == 40) {
            const size_t maskBytes = compression == kAlphaBitFields ? 16 : 12;
            if (afterHeader + maskBytes > size)
                return Fail(out, why, "bit fields run past the end of the file");
            rMask = Le32(data + afterHeader);
            gMask = Le32(data + afterHeader + 4);
            bMask = Le32(data + afterHeader + 8);
            if (compression == kAlphaBitFields)
                aMask = Le32(data + afterHeader + 12);
            afterHeader += maskBytes;
        } else if (headerSize >= 52) {
            rMask = Le32(h + 40);
            gMask = Le32(h + 44);
            bMask = Le32(h + 48);
            if (headerSize >= 56)
                aMask = Le32(h + 52);
        } else {
            return Fail(out, why, "bit fields in an old header");
        }
        const uint32_t limit = bits == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        // One colour mask is enough; a channel whose mask is empty reads as 0, and an empty alpha
        // mask reads as opaque.
        if ((rMask | gMask | bMask | aMask) > limit || !(rMask | gMask | bMask))
            return Fail(out, why, "bad bit field masks");
        // Each mask is one run of bits: a mask with gaps (0x0F00000F) gave channel values far past 255, which
        // ran into the channels beside them.
        for (const uint32_t mask : { rMask, gMask, bMask, aMask })
            if (mask && !std::has_single_bit((uint64_t(mask) >> std::countr_zero(mask)) + 1))
                return Fail(out, why, "a bit field mask whose bits are not one run");
    } else if (bits == 16) {
        rMask = 0x7C00;
        gMask = 0x03E0;
        bMask = 0x001F;
    } else if (bits >= 24) {
        // Shared by 24 and 32 bits. The alpha mask stays empty, so the fourth byte of a plain
        // 32-bit pixel is ignored and the texel is opaque.
        rMask = 0xFF0000;
        gMask = 0x00FF00;
        bMask = 0x0000FF;
    }

    std::vector<uint32_t> palette;
    uint32_t sourceFormat;
    if (bits <= 8) {
        const uint32_t maxEntries = 1u << bits;
        const uint32_t entries = coloursUsed ? coloursUsed : maxEntries;
        if (entries > maxEntries)
            return Fail(out, why, "palette larger than the bit count allows");
        if (afterHeader + entries * paletteEntryBytes > size)
            return Fail(out, why, "palette runs past the end of the file");
        // Sized for every index the bit count can express, not just the entries in the file. A
        // 4-bit image with 3 colours gets 16 entries, and indices 3 to 15 show opaque black.
        palette.resize(maxEntries, 0xFF000000u);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = data + afterHeader + i * paletteEntryBytes;
            palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
        sourceFormat = fmt::P8;
    } else if (bits == 16) {
        // This only chooses the format reported to callers; decoding goes by the masks. Any 16-bit
        // layout not recognised here is reported as X1R5G5B5.
        if (rMask == 0xF800 && gMask == 0x07E0 && bMask == 0x001F)
            sourceFormat = fmt::R5G6B5;
        else if (aMask == 0x8000)
            sourceFormat = fmt::A1R5G5B5;
        else if (aMask == 0xF000)
            sourceFormat = fmt::A4R4G4B4;
        else
            sourceFormat = fmt::X1R5G5B5;
    } else if (bits == 24) {
        sourceFormat = fmt::R8G8B8;
    } else {
        sourceFormat = aMask ? fmt::A8R8G8B8 : fmt::X8R8G8B8;
    }

    // Rows are padded to 4 bytes: 3 pixels of 24 bits need 9 bytes and occupy 12.
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    // The offset is compared with the size before the subtraction, which would otherwise wrap.
    // Run-length data has no fixed length, so it gets the looser bound below.
    if (pixelOffset < afterHeader || pixelOffset > size || (!rle && stride * uint64_t(height) > size - pixelOffset))
        return Fail(out, why, "pixel data shorter than the image");
    if (rle && MoreThanTheFileHolds(uint64_t(width), uint64_t(height), size - pixelOffset, kBmpRleTexelsPerByte))
        return Fail(out, why, "more texels than its run-length data holds");

    out->width = uint32_t(width);
    out->height = uint32_t(height);
    out->fileFormat = iff::BMP;
    out->sourceFormat = sourceFormat;
    out->format = fmt::A8R8G8B8;
    // A header-only read has passed all the checks above, but its run-length stream isn't decoded,
    // so a full read of the same file can still fail.
    if (headerOnly)
        return S_OK;

    const Channel r(rMask), g(gMask), b(bMask), a(aMask);
    out->Allocate();
    const uint32_t w = out->width;
    if (rle) {
        if (!DecodeRle(data + pixelOffset, data + size, compression == kRle4, w, out->height, palette, out->data.data()))
            return Fail(out, why, "run-length data ends early");
        return S_OK;
    }
    for (uint32_t y = 0; y < out->height; ++y) {
        // The output always has its top row first, so the rows of a bottom-up file are read in
        // reverse.
        const uint32_t srcRow = topDown ? y : out->height - 1 - y;
        const uint8_t* src = data + pixelOffset + stride * srcRow;
        uint8_t* dst = out->data.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t c;
            if (bits <= 8) {
                const uint32_t bitPos = x * bits;
                // The leftmost pixel sits in the highest bits of a byte. With 4 bits, x = 2 reads
                // byte 1 shifted by 4, and x = 3 reads byte 1 shifted by 0.
                const uint32_t index = (src[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
                c = palette[index];
            } else {
                uint32_t px;
                if (bits == 16)
                    px = Le16(src + x * 2);
                else if (bits == 24)
                    px = uint32_t(src[x * 3]) | (uint32_t(src[x * 3 + 1]) << 8) | (uint32_t(src[x * 3 + 2]) << 16);
                else
                    px = Le32(src + x * 4);
                c = (a.Get(px, 0xFF) << 24) | (r.Get(px, 0) << 16) | (g.Get(px, 0) << 8) | b.Get(px, 0);
            }
            std::memcpy(dst + size_t(x) * 4, &c, 4);
        }
    }
    return S_OK;
}

// `out` must not be null, and the pitch must cover at least width * 4 bytes. The edge limit keeps
// the 32-bit size fields from overflowing: at 16384 x 16384 with alpha the pixels take 2^30 bytes.
HRESULT WriteBmp(
    const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, bool keepAlpha, std::vector<uint8_t>* out)
{
    if (!argb || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return kInvalidCall;
    // 24-bit rows bottom-up; with alpha, 32-bit rows and a header that names the alpha mask.
    const uint32_t bits = keepAlpha ? 32 : 24;
    // The 108-byte header has an alpha mask field, which the 40-byte one lacks; ReadBmp takes the
    // mask from there.
    const uint32_t headerSize = keepAlpha ? 108 : 40;
    const uint32_t stride = ((width * bits + 31) / 32) * 4;
    const uint32_t offset = 14 + headerSize;
    const uint64_t total = offset + uint64_t(stride) * height;
    // The zero fill supplies the header fields not set below and the padding at the end of each
    // row.
    out->assign(size_t(total), 0);
    uint8_t* p = out->data();
    auto put16 = [&](size_t at, uint32_t v) {
        p[at] = uint8_t(v);
        p[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = uint8_t(v >> (8 * i));
    };
    p[0] = 'B';
    p[1] = 'M';
    put32(2, uint32_t(total));
    put32(10, offset);
    put32(14, headerSize);
    put32(18, width);
    // A positive height marks the rows as bottom-up, which the copy loop must match.
    put32(22, height);
    put16(26, 1);
    put16(28, bits);
    // 3 says that the masks written below describe the pixels; 0 means the plain 24-bit layout.
    put32(30, keepAlpha ? 3 : 0);
    put32(34, stride * height);
    put32(38, 2835); // 72 dots per inch
    put32(42, 2835);
    if (keepAlpha) {
        // These masks describe A8R8G8B8 itself, so the texels can be copied unchanged. ReadBmp
        // finds them at the same offsets, 40 to 52 within the information header.
        put32(54, 0x00FF0000);
        put32(58, 0x0000FF00);
        put32(62, 0x000000FF);
        put32(66, 0xFF000000);
        put32(70, 0x73524742); // "sRGB"
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = argb + size_t(height - 1 - y) * pitch;
        uint8_t* dst = p + offset + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            if (keepAlpha) {
                std::memcpy(dst + x * 4, src + x * 4, 4);
            } else {
                // Blue, green and red are already in file order in the texel's memory; the fourth
                // byte, alpha, is dropped.
                dst[x * 3] = src[x * 4];
                dst[x * 3 + 1] = src[x * 4 + 1];
                dst[x * 3 + 2] = src[x * 4 + 2];
            }
        }
    }
    return S_OK;
}

} // namespace platform::d3dx9

// The neutral image that every file reader produces and every texture loader
// consumes: levels of 32-bit A8R8G8B8 texels, or the file's DXT blocks kept as
// they are. Format codes are Direct3D 9 format numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "minwindef.h"
#include "winerror.h"

namespace platform::d3dx9 {

// Direct3D 9 format numbers used by the image code.
namespace fmt {
constexpr uint32_t Unknown = 0;
constexpr uint32_t R8G8B8 = 20;
constexpr uint32_t A8R8G8B8 = 21;
constexpr uint32_t X8R8G8B8 = 22;
constexpr uint32_t R5G6B5 = 23;
constexpr uint32_t X1R5G5B5 = 24;
constexpr uint32_t A1R5G5B5 = 25;
constexpr uint32_t A4R4G4B4 = 26;
constexpr uint32_t R3G3B2 = 27;
constexpr uint32_t A8 = 28;
constexpr uint32_t A8R3G3B2 = 29;
constexpr uint32_t X4R4G4B4 = 30;
constexpr uint32_t A8B8G8R8 = 32;
constexpr uint32_t X8B8G8R8 = 33;
constexpr uint32_t A8P8 = 40;
constexpr uint32_t P8 = 41;
constexpr uint32_t L8 = 50;
constexpr uint32_t A8L8 = 51;
constexpr uint32_t A4L4 = 52;
// Floating-point formats: converted through A8R8G8B8, so values are clamped
// to [0, 1] and kept to 8 bits.
constexpr uint32_t R16F = 111;
constexpr uint32_t G16R16F = 112;
constexpr uint32_t A16B16G16R16F = 113;
constexpr uint32_t R32F = 114;
constexpr uint32_t A32B32G32R32F = 116;
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16)
        | (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t DXT1 = FourCC('D', 'X', 'T', '1');
constexpr uint32_t DXT2 = FourCC('D', 'X', 'T', '2');
constexpr uint32_t DXT3 = FourCC('D', 'X', 'T', '3');
constexpr uint32_t DXT4 = FourCC('D', 'X', 'T', '4');
constexpr uint32_t DXT5 = FourCC('D', 'X', 'T', '5');
} // namespace fmt

// Image file formats (D3DXIMAGE_FILEFORMAT numbers).
namespace iff {
constexpr uint32_t BMP = 0;
constexpr uint32_t JPG = 1;
constexpr uint32_t TGA = 2;
constexpr uint32_t PNG = 3;
constexpr uint32_t DDS = 4;
} // namespace iff

constexpr HRESULT kInvalidData = MAKE_HRESULT(1, 0x876, 2905); // D3DXERR_INVALIDDATA
constexpr HRESULT kInvalidCall = MAKE_HRESULT(1, 0x876, 2156); // D3DERR_INVALIDCALL
constexpr HRESULT kNotAvailable = MAKE_HRESULT(1, 0x876, 2154); // D3DERR_NOTAVAILABLE

// Largest edge any reader accepts, and the largest texel count (256 MiB of A8R8G8B8).
constexpr uint32_t kMaxDimension = 16384;
constexpr uint64_t kMaxTexels = uint64_t(1) << 26;
inline bool TooLarge(uint64_t width, uint64_t height)
{
    return width > kMaxDimension || height > kMaxDimension || width * height > kMaxTexels;
}
// The most decoded data one image holds, all faces and levels together: its largest face in A8R8G8B8 with a
// full mip chain. A cube of narrow texels (L8 and the like) would otherwise decode to four times its file.
constexpr uint64_t kMaxImageBytes = kMaxTexels * 4 * 4 / 3;

// How many texels a byte of a compressed file can stand for. A Huffman-coded JPEG spends at least one bit on
// each 8x8 block of a scan (512 texels a byte); deflate gives at most 1,032 bytes a byte (a PNG's own bound
// follows from its texel depth); run-length BMP and TGA data at most 128 texels a byte outside the BMP's skips.
// A header that promises more than its file can hold is refused before anything is allocated or decoded.
constexpr uint64_t kJpegTexelsPerByte = 1024;
constexpr uint64_t kBmpRleTexelsPerByte = 16384;
inline bool MoreThanTheFileHolds(uint64_t width, uint64_t height, uint64_t fileBytes, uint64_t texelsPerByte)
{
    return width * height > fileBytes * texelsPerByte;
}
// Scans a JPEG may have: a progressive file has about ten; each scan passes over the whole image.
constexpr int kMaxJpegScans = 100;
// Blocks all the scans of a JPEG visit together. An arithmetic-coded scan decodes every block it covers, at
// about 60-180 ns a block: 90 scans over a 16384 x 4096 picture (a 1.4 KB file) took 8 s. Encoders write about
// 5 passes over each component (6 for grey): the largest colour picture without subsampling visits 14.7M blocks
// in the usual ten scans, and twice as many passes still fit.
constexpr uint64_t kMaxJpegBlockVisits = uint64_t(32) << 20;
// Coefficients all the scans of a JPEG decode together: a block of a scan costs a step for each coefficient of
// the scan's band, and an arithmetic-coded scan takes those steps without spending a bit when every block is like
// the one before (a first or refining scan of all 63 coefficients over 16384 x 4096: 0.3 s and 12 bytes a scan;
// 30 such scans, within the block bound, took 17 s). The largest colour picture without subsampling decodes 469M
// in the usual ten scans (447 a block: grey alone 191).
constexpr uint64_t kMaxJpegCoefficientVisits = uint64_t(1) << 29;
// Bytes of coded scans an arithmetic-coded JPEG may have. Its decoder takes a step for every decision a scan
// codes, and a decision the coder has learnt to expect costs a small fraction of a bit: a coefficient of 512
// spends one bit on its sign and about twenty decisions on its magnitude, so a 25 MB file of them held one call
// 21-25 s (noise, whose decisions each cost about a bit, about 0.16 us a byte). Past 4 MB of scans (about 4 s
// of such data; a photograph of 4096 x 4096 texels codes in about that) the file is refused. Huffman-coded
// scans spend bits on every coefficient and are held by the bounds above alone.
constexpr uint64_t kMaxArithmeticJpegScanBytes = uint64_t(4) << 20;

bool IsCompressed(uint32_t format);
// Bytes of one texel for uncompressed formats the converter knows; 0 otherwise.
uint32_t BytesPerTexel(uint32_t format);
// Bytes of one level row (a row of 4x4 blocks for DXT formats).
uint32_t RowPitch(uint32_t format, uint32_t width);
// Rows of one level (rows of blocks for DXT formats).
uint32_t RowCount(uint32_t format, uint32_t height);
uint64_t LevelBytes(uint32_t format, uint32_t width, uint32_t height);
bool HasAlpha(uint32_t format);
inline uint32_t LevelDim(uint32_t size, uint32_t level)
{
    return size >> level ? size >> level : 1;
}
uint32_t FullMipCount(uint32_t width, uint32_t height);

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipLevels = 1;
    uint32_t faces = 1; // 6 for a cube map, faces in Direct3D order (+X, -X, +Y, -Y, +Z, -Z)
    uint32_t fileFormat = iff::BMP; // D3DXIMAGE_FILEFORMAT
    uint32_t sourceFormat = fmt::Unknown; // the file's own texel format, as reported to callers
    uint32_t format = fmt::A8R8G8B8; // storage: A8R8G8B8 or one of the DXT formats
    std::vector<uint8_t> data; // face by face, each face's levels from the largest, rows tightly packed

    size_t LevelOffset(uint32_t face, uint32_t level) const;
    size_t LevelSize(uint32_t level) const
    {
        return size_t(LevelBytes(format, LevelDim(width, level), LevelDim(height, level)));
    }
    uint8_t* Level(uint32_t face, uint32_t level) { return data.data() + LevelOffset(face, level); }
    const uint8_t* Level(uint32_t face, uint32_t level) const { return data.data() + LevelOffset(face, level); }
    // Sizes the data for the current fields (zero-filled).
    void Allocate();
};

// Each reader accepts only its own format; on bad input it returns kInvalidData, leaves `out` empty and says why.
// With headerOnly the fields are filled and the data left empty.
HRESULT ReadTga(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr, bool headerOnly = false);
HRESULT ReadBmp(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr, bool headerOnly = false);
HRESULT ReadDds(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr, bool headerOnly = false);
HRESULT ReadJpeg(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr, bool headerOnly = false);
HRESULT ReadPng(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr, bool headerOnly = false);
// What ReadPng hands libpng of a PNG whose chunks all lie within it: the file without its text chunks, suggested
// palettes, Exif data, calibrations and scales, and without its colour profiles and transparencies after the
// first and transparencies longer than any palette, which hold nothing of the picture; for a header read, only the
// chunks that say what the picture is (the critical ones and its transparency) up to the head of its first IDAT
// chunk.
std::vector<uint8_t> PngWithoutChunksLeftOut(const uint8_t* data, size_t size, bool upToImageData = false);

// Reads only the header: fills every field but data. Cheaper than a full read for the image-information calls.
HRESULT ReadImageInfo(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr);
// Picks the reader by the file's signature (TGA, which has none, last).
HRESULT ReadImage(const uint8_t* data, size_t size, Image* out, std::string* why = nullptr);

// Writers take one level of A8R8G8B8 texels (pitch in bytes).
HRESULT WriteBmp(
    const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, bool keepAlpha, std::vector<uint8_t>* out);
HRESULT WriteJpeg(const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, std::vector<uint8_t>* out);
HRESULT WritePng(
    const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, bool keepAlpha, std::vector<uint8_t>* out);
HRESULT WriteDds(const uint8_t* argb, uint32_t width, uint32_t height, uint32_t pitch, std::vector<uint8_t>* out);

// Texel conversion between A8R8G8B8 and the uncompressed formats of BytesPerTexel.
bool CanConvert(uint32_t format);
void PackRow(const uint32_t* argb, uint8_t* dst, uint32_t count, uint32_t format);
void UnpackRow(const uint8_t* src, uint32_t* argb, uint32_t count, uint32_t format);

// DXT blocks. Best fits each block's colours by refining its endpoints (up to some microseconds a noisy block),
// for content made to be kept; Quick takes the ends of the colours' range as they are (a few tenths of a
// microsecond; mean error about a quarter more on a photograph), for the levels built while a picture loads.
enum class DxtFit { Best, Quick };
void DecodeDxtBlock(const uint8_t* block, uint32_t format, uint32_t out[16]);
void EncodeDxtBlock(const uint32_t in[16], uint32_t format, uint8_t* block, DxtFit fit = DxtFit::Best);
// A whole level between DXT blocks and A8R8G8B8 rows (pitch in bytes).
void DecompressLevel(
    const uint8_t* blocks, uint32_t format, uint32_t width, uint32_t height, uint8_t* argb, uint32_t pitch);
void CompressLevel(const uint8_t* argb, uint32_t pitch, uint32_t width, uint32_t height, uint32_t format,
    uint8_t* blocks, uint32_t blockPitch, DxtFit fit = DxtFit::Best);
// Turns a DXT image into an A8R8G8B8 one.
void Decompress(Image* image);

// Filters (D3DX_FILTER_* numbers, low byte).
namespace filter {
constexpr DWORD None = 1;
constexpr DWORD Point = 2;
constexpr DWORD Linear = 3;
constexpr DWORD Triangle = 4;
constexpr DWORD Box = 5;
constexpr DWORD MirrorU = 0x10000;
constexpr DWORD MirrorV = 0x20000;
constexpr DWORD Dither = 0x80000;
} // namespace filter

// The loaders say what they refuse on the standard error, the first hundred lines of the process, then one line
// saying the rest are left out; this lets the next hundred through (for tests that read them).
void RestartPictureMessages();

// Resamples A8R8G8B8 texels. NONE copies the overlapping corner and clears the rest.
void Resample(const uint8_t* src, uint32_t srcW, uint32_t srcH, uint32_t srcPitch, uint8_t* dst, uint32_t dstW,
    uint32_t dstH, uint32_t dstPitch, DWORD filterFlags);

} // namespace platform::d3dx9

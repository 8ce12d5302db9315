// The base block of an EDID: who made the monitor, which model it is and
// what it calls itself. Kept apart from X11 so that a fuzzer can build it.
#include "system/monitor_ids.h"

#include <algorithm>

namespace platform::system {

namespace {

constexpr size_t kBlockSize = 128;
constexpr size_t kDescriptorCount = 4;
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;

// A descriptor's 13-byte text: up to its line feed, padding and anything
// that is not printable ASCII left out.
std::string DescriptorText(const uint8_t* text)
{
    std::string out;
    for (size_t i = 0; i < 13 && text[i] != 0x0A && text[i] != 0; ++i)
        if (text[i] >= 0x20 && text[i] < 0x7F)
            out += static_cast<char>(text[i]);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

bool DecodeEdid(const uint8_t* data, size_t size, EdidInfo* out)
{
    static const uint8_t header[8] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
    if (!data || !out || size < kBlockSize || !std::equal(header, header + 8, data))
        return false;
    EdidInfo info;
    // Three letters of five bits each, 1 for 'A', big-endian.
    const unsigned id = static_cast<unsigned>(data[8] << 8 | data[9]);
    for (int shift : { 10, 5, 0 }) {
        const unsigned letter = (id >> shift) & 0x1F;
        info.manufacturer += letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?';
    }
    info.productCode = static_cast<uint16_t>(data[10] | data[11] << 8);
    info.serialNumber = static_cast<uint32_t>(data[12] | data[13] << 8 | data[14] << 16)
        | static_cast<uint32_t>(data[15]) << 24;
    info.week = data[16];
    info.year = data[17] ? 1990u + data[17] : 0u;
    for (size_t d = 0; d < kDescriptorCount; ++d) {
        const uint8_t* p = data + kFirstDescriptor + d * kDescriptorSize;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0)
            continue; // a detailed timing
        if (p[3] == 0xFC)
            info.name = DescriptorText(p + 5);
        else if (p[3] == 0xFF)
            info.serialText = DescriptorText(p + 5);
    }
    *out = std::move(info);
    return true;
}

} // namespace platform::system

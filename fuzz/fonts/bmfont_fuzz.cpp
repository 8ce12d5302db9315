// The BMFont text reader on outside bytes, then a measure of every byte.
#include <Engine/TextFont.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TextFont font;
    font.ParseDescription(reinterpret_cast<const char*>(data), size);
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(char(c));
    volatile uint32_t width = font.GetTextWidth(all.c_str());
    (void)width;
    return 0;
}

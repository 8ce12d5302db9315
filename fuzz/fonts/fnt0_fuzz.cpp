// The binary font reader on outside bytes: the tables are read (no device,
// so no page texture) and every glyph and kerning entry is then measured.
#include <Engine/CachedText.h>
#include <Engine/Font.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Font font;
    uint32_t pageOffset = 0, pageSize = 0;
    if (!font.ParseTables(data, uint32_t(size), &pageOffset, &pageSize))
        return 0;
    if (uint64_t(pageOffset) + pageSize > size)
        __builtin_trap();
    CachedText text;
    text.SetFont(&font);
    std::string all;
    for (int c = 1; c < 256; ++c)
        all.push_back(char(c));
    volatile float width = text.GetTextWidth(all.c_str(), 1.0f);
    (void)width;
    return 0;
}

// The two Windows code pages the interface texts use: 1252 (Western) and 1251
// (Cyrillic).
#pragma once

#include <cstdint>

namespace content {

// The character a byte stands for; 0 for a byte the code page leaves undefined
// (and for any code page other than 1251 and 1252).
char32_t CodePageToUnicode(int codePage, std::uint8_t byte);
// The byte for a character, or -1 when the code page can't express it.
int UnicodeToCodePage(int codePage, char32_t c);

} // namespace content

/*
 * Reads and writes real numbers through from_chars and to_chars, which take no notice of the
 * process locale. ReadFloat and ReadDouble share one template that adds what from_chars leaves
 * out: leading white space, a plus sign, the 0x prefix and a result for numbers out of range. Scan
 * walks a pattern and calls ReadFloat at each number. No state is kept between calls.
 */
#include "Utils/NumberText.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace NumberText {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigitOf(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return true;
    const char lower = char(c | 0x20);
    return hex && lower >= 'a' && lower <= 'f';
}

// Whether a number that from_chars found out of range is too large (rather
// than too small): where its first significant digit stands, plus its
// exponent, is above the units.
bool TooLarge(const char* p, const char* end, bool hex)
{
    // Counted so that the number lies below 10^magnitude (16^magnitude in hex): 250 gives 3, and
    // 0.05 gives -1 for the zero after the point.
    long long magnitude = 0;
    bool significant = false, point = false;
    for (; p < end && (IsDigitOf(*p, hex) || (*p == '.' && !point)); ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        if (*p != '0')
            significant = true;
        if (!point && significant)
            ++magnitude;
        else if (point && !significant)
            --magnitude;
    }
    if (!significant)
        return false;
    long long exponent = 0;
    if (p < end && (char(*p | 0x20) == (hex ? 'p' : 'e'))) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        // The cap keeps a long run of exponent digits from overflowing.
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 1000000000LL);
        if (negative)
            exponent = -exponent;
    }
    // A hex digit is worth four powers of two, the unit a hex exponent counts in. Read as a float,
    // 1e40 gives 1 + 40 and is too large; 1e-50 gives 1 - 50 and is too small.
    return (hex ? magnitude * 4 : magnitude) + exponent > 0;
}

template <class Real> size_t Read(std::string_view text, Real& value)
{
    const char* const first = text.data();
    const char* const end = first + text.size();
    const char* p = first;
    while (p < end && IsSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // from_chars takes a minus sign of its own; the sign was read above.
    if (p == end || *p == '-' || *p == '+')
        return 0;
    Real parsed {};
    // Without a hex digit after it, 0x is no prefix: "0xg" reads as 0 and stops at the x.
    const bool hex = end - p > 2 && p[0] == '0' && char(p[1] | 0x20) == 'x' && IsDigitOf(p[2], true);
    std::from_chars_result result;
    if (hex)
        result = std::from_chars(p + 2, end, parsed, std::chars_format::hex);
    else
        result = std::from_chars(p, end, parsed, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0;
    // from_chars leaves the value alone when it is out of range, so the result is chosen here.
    if (result.ec == std::errc::result_out_of_range)
        parsed = TooLarge(hex ? p + 2 : p, result.ptr, hex) ? std::numeric_limits<Real>::infinity() : Real(0);
    value = negative ? -parsed : parsed;
    return size_t(result.ptr - first);
}

} // namespace

size_t ReadFloat(std::string_view text, float& value)
{
    return Read(text, value);
}

size_t ReadDouble(std::string_view text, double& value)
{
    return Read(text, value);
}

std::string Fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point.
    char buffer[400];
    // A sign, 309 digits, the point and 60 decimals make 371 characters, which the buffer holds.
    decimals = std::clamp(decimals, 0, 60);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return std::string();
    return std::string(buffer, result.ptr);
}

int Scan(std::string_view text, std::string_view pattern, float* values)
{
    // `values` must have room for one float per %f in the pattern.
    size_t at = 0;
    int count = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (IsSpace(c)) {
            while (at < text.size() && IsSpace(text[at]))
                ++at;
        } else if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'f') {
            ++i;
            // ReadFloat skips white space itself, so "(%f,%f)" reads two numbers from "( 1, 2)".
            const size_t used = ReadFloat(text.substr(at), values[count]);
            if (used == 0)
                break;
            at += used;
            ++count;
        } else if (at < text.size() && text[at] == c) {
            ++at;
        } else {
            break;
        }
    }
    return count;
}

} // namespace NumberText

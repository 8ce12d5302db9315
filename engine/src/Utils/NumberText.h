// Numbers in the texts the programs store and exchange (settings, tuning
// files, effect files), read and written as the C locale does whatever locale
// the process runs in: the decimal mark is always a point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace NumberText {

// Reads a real number from the start of `text` as C's "%f" conversion does:
// leading white space, a sign, digits with a point and an exponent, a
// hexadecimal "0x" number, "inf", "infinity" or "nan". Beyond the range the
// result is infinite (too large) or zero (too small), as strtof gives it.
// Returns the count of characters read, white space included; 0 when the text
// does not start with a number (then `value` is left as it was).
size_t ReadFloat(std::string_view text, float& value);
size_t ReadDouble(std::string_view text, double& value);

// The value as "%.<decimals>f" writes it in the C locale.
std::string Fixed(double value, int decimals = 6);

// Reads what a "(%f, %f, ...)"-like pattern reads: `pattern` holds literal
// characters, white space (any run of white space, or none) and 'f' for each
// real number. Returns the count of numbers read before the first mismatch,
// like sscanf's result.
int Scan(std::string_view text, std::string_view pattern, float* values);

} // namespace NumberText

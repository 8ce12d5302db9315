// A tuning value as an integer: truncated toward zero, saturated where the
// truncation would leave the int range (a conversion C++ leaves undefined),
// and 0 for NaN.
#pragma once

#include <climits>
#include <cmath>

inline int TruncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return int(value);
}

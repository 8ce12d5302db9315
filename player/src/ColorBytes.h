// Colour channels from floats the way the show has always packed them: the
// low 8 bits of trunc(value x 255), so values above 1 wrap instead of
// saturating.
#pragma once

#include <minwindef.h>

inline DWORD TruncatedColorByte(float value)
{
    const float scaled = value * 255.0f;
    // Out-of-range values give 0 instead of an undefined conversion.
    if (!(scaled > -9.0e18f && scaled < 9.0e18f))
        return 0;
    return DWORD(static_cast<long long>(scaled)) & 0xFFu;
}

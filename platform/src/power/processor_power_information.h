// The answer of CallNtPowerInformation's ProcessorInformation level, one per
// processor, frequencies in MHz. The Windows headers do not declare it: each
// caller defines it, as the layer and its tests do here.
#pragma once

#include <minwindef.h>

typedef struct _PROCESSOR_POWER_INFORMATION {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

// Power information from the kernel (powrprof includes it).
#pragma once

#include "winnt.h"

extern "C" {
// ProcessorInformation fills one PROCESSOR_POWER_INFORMATION (a structure the
// caller defines: Number, MaxMhz, CurrentMhz, MhzLimit, MaxIdleState,
// CurrentIdleState, each a ULONG) per processor, STATUS_BUFFER_TOO_SMALL
// when they do not all fit; other levels give STATUS_NOT_IMPLEMENTED.
NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
    ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
}

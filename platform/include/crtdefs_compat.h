// The C runtime as the Windows programs know it. The platform library defines
// rand and srand with the Microsoft generator (per-thread state, 15-bit
// results); this header makes RAND_MAX agree with them. It also brings the
// runtime's stream opening (stdio.h) and its sharing modes (share.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>

#undef RAND_MAX
#define RAND_MAX 0x7fff

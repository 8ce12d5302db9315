vs_1_1
#include "self.h"
#include "self.h"
mov r0, c0

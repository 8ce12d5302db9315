// DirectInput 8: the system mouse.
#pragma once

#include "minwindef.h"
#include "winerror.h"

// Direct3D 9.
#pragma once

#include "minwindef.h"
#include "winerror.h"

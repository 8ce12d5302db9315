// Modules and resources (kernel32), and LoadString.
#pragma once

#include "minwindef.h"
#include "winerror.h"

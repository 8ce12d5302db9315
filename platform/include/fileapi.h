// Files and folders (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

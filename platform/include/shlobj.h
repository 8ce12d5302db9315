// Special folders (shell32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

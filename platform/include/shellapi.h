// ShellExecute and the other shell32 calls.
#pragma once

#include "minwindef.h"
#include "winerror.h"

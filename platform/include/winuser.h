// Windows, messages, input, monitors, message boxes (user32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

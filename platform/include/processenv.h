// The process environment: command line, environment variables, current directory (kernel32).
#pragma once

#include "minwindef.h"
#include "winerror.h"

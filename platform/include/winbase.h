// Remaining kernel32 services that have no header of their own.
#pragma once

#include "minwindef.h"
#include "winerror.h"

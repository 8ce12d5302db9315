// GDI: the subset the programs use.
#pragma once

#include "minwindef.h"
#include "winerror.h"

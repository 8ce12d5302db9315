// Power status and power-setting notifications.
#pragma once

#include "minwindef.h"
#include "winerror.h"

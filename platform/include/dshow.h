// DirectShow: filter graphs that play media files.
#pragma once

#include "windows.h"
#include "objbase.h"
#include "strmif.h"
#include "control.h"
#include "uuids.h"

// Message-cracking helpers.
#pragma once

#include "minwindef.h"
#include "winerror.h"

// Mouse coordinates are signed: a point left of or above a window is negative.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

#define GetStockBrush(i) ((HBRUSH)GetStockObject(i))
#define DeleteBrush(hbr) DeleteObject((HGDIOBJ)(HBRUSH)(hbr))

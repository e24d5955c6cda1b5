// The two window-system queries the Direct3D 9 presentation code makes, over the
// configurable screen and windows of the Direct3D stand-in (see D3DStandIn.h).
#pragma once

#include "platform/WinTypes.h"

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// FALSE for a window the stand-in does not know; `rect` is left untouched then.
BOOL GetClientRect(HWND window, RECT* rect);
int GetSystemMetrics(int index);

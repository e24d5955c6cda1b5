// The auxiliary block the rotation pipeline hands its plug-in through SetAuxParams.
#pragma once

#include <mfx/mfxdefs.h>

struct RotateParam {
    mfxU16 Angle;  // degrees; the plug-ins support 180
};
static_assert(sizeof(RotateParam) == 2, "the plug-ins expect a 2-byte block");

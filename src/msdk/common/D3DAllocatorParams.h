// Parameters of the Direct3D 9 frame allocator.
#pragma once

#include <mfx/mfxdefs.h>

#include "msdk/common/mfxAllocatorParams.h"
#include "platform/Dxva2.h"

struct D3DAllocatorParams : mfxAllocatorParams {
    IDirect3DDeviceManager9* pD3D9DeviceManager = nullptr;
    mfxU32 usageFlags = 0;  // Direct3D usage of every surface
};

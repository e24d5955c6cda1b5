// Parameters of the VA-API frame allocator.
#pragma once

#include "msdk/common/mfxAllocatorParams.h"

struct VAAPIAllocatorParams : mfxAllocatorParams {
    void* m_dpy = nullptr;  // the VADisplay the surfaces are made on; not owned
};

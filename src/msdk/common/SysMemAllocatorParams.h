// Lets a caller give the system-memory frame allocator a buffer allocator of its own.
#pragma once

#include "msdk/common/MFXBufferAllocator.h"
#include "msdk/common/mfxAllocatorParams.h"

struct SysMemAllocatorParams : mfxAllocatorParams {
    MFXBufferAllocator* pBufAlloc = nullptr;
};

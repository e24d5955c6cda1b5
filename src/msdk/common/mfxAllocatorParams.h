// Base of the parameter records that the frame allocators' Init takes. Each allocator
// tests the dynamic type of what it is given; the owner deletes it through this base.
#pragma once

struct mfxAllocatorParams {
    virtual ~mfxAllocatorParams() = default;
};

// Which frames a Quick Sync pipeline encodes from, and so which frame allocator and
// hardware device it creates.
#pragma once

#include <cstdint>

enum MemoryType : uint32_t {
    MEMORY_SYSTEM = 0,  // frames in system memory; no hardware device
    MEMORY_D3D9 = 1,    // Direct3D 9 surfaces; the library's second choice
    MEMORY_D3D11 = 2,   // Direct3D 11 textures; the library's first choice
};

// Free functions of the tools' operating-system layer: 16-bit atomic counters,
// clocks and loading plug-in libraries.
#pragma once

#include <mfx/mfxdefs.h>

#include <cstdint>

// Adds one to / takes one from a counter shared between threads, wrapping modulo
// 65536, as one atomic step with a full barrier. Returns the new value.
mfxU16 VmAtomicInc16(volatile mfxU16* counter);
mfxU16 VmAtomicDec16(volatile mfxU16* counter);

// A monotonic clock: its reading, and its counts per second. Elapsed seconds are
// (later - earlier) / VmGetFrequency().
int64_t VmGetTick();
int64_t VmGetFrequency();

// The processor's time-stamp counter.
uint64_t VmGetCpuTicks();

typedef void* VmModuleHandle;
typedef void (*VmFunctionPointer)();

// Loads the library at `path` (wide text, given to the system as UTF-8); NULL when
// it cannot be loaded, and at once for a NULL path.
VmModuleHandle VmLoadLibrary(const wchar_t* path);
// The address of the export `name`; NULL when the module lacks it, and at once for a
// NULL module.
VmFunctionPointer VmGetProcAddress(VmModuleHandle module, const char* name);
// Drops one reference of the module; a NULL module is ignored.
void VmFreeLibrary(VmModuleHandle module);

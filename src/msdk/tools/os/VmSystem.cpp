/*
 * Wraps compiler atomics, the steady clock, the time-stamp counter and the platform's module
 * loader in plain functions that keep no state of their own.
 */
#include "msdk/tools/os/VmSystem.h"

#include <chrono>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "platform/ModuleLoader.h"
#include "platform/Utf8.h"

mfxU16 VmAtomicInc16(volatile mfxU16* counter) {
    // From 65535 the new value is 0.
    return __atomic_add_fetch(counter, static_cast<mfxU16>(1), __ATOMIC_SEQ_CST);
}

mfxU16 VmAtomicDec16(volatile mfxU16* counter) {
    return __atomic_sub_fetch(counter, static_cast<mfxU16>(1), __ATOMIC_SEQ_CST);
}

int64_t VmGetTick() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Must match the nanoseconds VmGetTick returns: a difference of 500000000 is half a second.
int64_t VmGetFrequency() { return 1000000000; }

uint64_t VmGetCpuTicks() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Without the x86 counter the readings are nanoseconds, not processor ticks.
    return static_cast<uint64_t>(VmGetTick());
#endif
}

VmModuleHandle VmLoadLibrary(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    // The converted name must live until the call returns, since LoadModule gets a pointer into
    // it.
    std::string name = platform::WideToFileName(path);
    return platform::LoadModule(name.c_str());
}

VmFunctionPointer VmGetProcAddress(VmModuleHandle module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<VmFunctionPointer>(platform::ModuleSymbol(module, name));
}

void VmFreeLibrary(VmModuleHandle module) {
    if (module != nullptr) platform::FreeModule(module);
}

/*
 * Counts dispatch calls in a relaxed atomic and always reports success.
 */
#include "platform/IppCore.h"

#include <atomic>

namespace {
std::atomic<int> g_dispatchCalls{0};
}

IppStatus IppInitCpuDispatch() {
    g_dispatchCalls.fetch_add(1, std::memory_order_relaxed);
    return ippStsNoErr;
}

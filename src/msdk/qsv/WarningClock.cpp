/*
 * Compares steady time since the first call with limit_; nothing here restarts the clock.
 */
#include "msdk/qsv/WarningClock.h"

bool WarningClock::Patient() {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        first_ = now;
        return true;
    }
    return std::chrono::duration<double>(now - first_).count() < limit_;
}

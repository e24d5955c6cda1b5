/*
 * Measures intervals from a stored start tick and folds each into running totals, so no single
 * sample is kept.
 */
#include "msdk/qsv/TimeStatistics.h"

#include <chrono>

namespace {

uint64_t Now() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

uint64_t TimeStatistics::GetFrequency() {
    static const uint64_t frequency =
        static_cast<uint64_t>(std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num);
    return frequency;
}

void TimeStatistics::StartTimeMeasurement() { start = Now(); }

// The start tick stays, so a second stop without a new start adds an overlapping interval. Samples
// of 2 and 4 seconds give total 6 and squares 20, enough for a mean of 3 and a variance of 20/2 -
// 9 = 1.
void TimeStatistics::StopTimeMeasurement() {
    const double elapsed = GetElapsedSeconds();
    total += elapsed;
    totalSquares += elapsed * elapsed;
    if (elapsed < minimum) minimum = elapsed;
    count += 1;
    if (elapsed > maximum) maximum = elapsed;
}

double TimeStatistics::GetElapsedSeconds() const {
    const uint64_t now = Now();
    return static_cast<double>(static_cast<int64_t>(now - start)) / static_cast<double>(GetFrequency());
}

void TimeStatistics::ResetStatistics() {
    total = 0.0;
    totalSquares = 0.0;
    count = 0;
    // Limits outside the expected range let the first sample replace both.
    minimum = 1e100;
    maximum = -1.0;
}

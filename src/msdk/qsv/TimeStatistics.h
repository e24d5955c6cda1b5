// Elapsed-time statistics on the steady clock. Callers may store `start` directly.
#pragma once

#include <cstdint>

class TimeStatistics {
public:
    TimeStatistics() = default;

    // `start` = the clock now.
    void StartTimeMeasurement();
    // Adds the time since `start` to the statistics.
    void StopTimeMeasurement();
    // Seconds since `start`; the statistics stay as they are.
    double GetElapsedSeconds() const;
    // Clears total, squares, count, minimum and maximum; `start` stays.
    void ResetStatistics();
    // Clock ticks per second.
    static uint64_t GetFrequency();

    uint64_t start = 0;        // clock ticks
    double total = 0.0;        // seconds
    double totalSquares = 0.0; // seconds squared
    double minimum = 1e100;
    double maximum = -1.0;
    uint64_t count = 0;
};

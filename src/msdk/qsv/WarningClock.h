// How long a call has been answered with warnings that brought no output: the
// pipelines submit again while the warnings may still be waited out, and give up
// after the pipeline's resubmission time.
#pragma once

#include <chrono>

class WarningClock {
public:
    explicit WarningClock(double limitSeconds) : limit_(limitSeconds) {}
    // True while the warnings may still be waited out; the first call starts the clock.
    bool Patient();

private:
    double limit_;
    bool started_ = false;
    std::chrono::steady_clock::time_point first_{};
};

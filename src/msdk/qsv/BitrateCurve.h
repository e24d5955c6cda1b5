// A piecewise-linear curve of (x, y) points, extended beyond its last point by the
// line through the last two. Behind the default bit rate of the stand-alone tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BitrateCurve {
public:
    // Adds a point; a point whose x is already present is ignored.
    void AddPoint(double x, double y);
    // The curve's value at x. The left point is the one with the largest x not above
    // the argument; the right one the smallest x above it, or, when none lies above,
    // the largest x below the left point. 0 when the curve has no point at or below x
    // or only one point.
    double At(double x) const;

private:
    // Storage grows by this many points at a time.
    static constexpr uint32_t kGrowth = 20;

    std::vector<double> xs_;
    std::vector<double> ys_;
};

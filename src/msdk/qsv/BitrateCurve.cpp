/*
 * Keeps points in two parallel vectors in the order they were added and searches them on each
 * lookup, so callers need not add them sorted.
 */
#include "msdk/qsv/BitrateCurve.h"

void BitrateCurve::AddPoint(double x, double y) {
    for (double known : xs_)
        if (known == x) return;
    if (xs_.size() == xs_.capacity()) {
        xs_.reserve(xs_.size() + kGrowth);
        ys_.reserve(ys_.size() + kGrowth);
    }
    xs_.push_back(x);
    ys_.push_back(y);
}

double BitrateCurve::At(double x) const {
    const size_t count = xs_.size();
    // The value count means "no point found yet".
    size_t left = count, right = count;
    for (size_t i = 0; i < count; ++i) {
        if (xs_[i] <= x) {
            if (left == count || xs_[i] > xs_[left]) left = i;
        } else if (right == count || xs_[i] < xs_[right]) {
            right = i;
        }
    }
    if (left == count) return 0.0;
    if (right == count) {
        // Nothing above: extend the line through the left point and the one below it.
        for (size_t i = 0; i < count; ++i)
            if (xs_[i] < xs_[left] && (right == count || xs_[i] > xs_[right])) right = i;
        if (right == count) return 0.0;
    }
    // With points (100, 50) and (200, 80), x = 150 gives 80 + (-30) * (-50) / (-100) = 65; x = 300
    // swaps the roles and gives 110.
    return ys_[right] + (ys_[left] - ys_[right]) * (x - xs_[right]) / (xs_[left] - xs_[right]);
}

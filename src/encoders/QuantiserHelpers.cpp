/*
 * Stateless arithmetic on quantisers: ClampQp turns -3 into 0 and 60 into 51.
 */
#include "encoders/QuantiserHelpers.h"

#include <cmath>

float QpFactorAbs(float value) { return static_cast<float>(std::fabs(static_cast<double>(value))); }

int ClampQp(int qp) { return qp < 0 ? 0 : (qp > 51 ? 51 : qp); }

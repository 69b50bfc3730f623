#pragma once

// Double-precision sine of n phases, in place. Phases up to kFastSinLimit take
// a vectorised path (exact argument reduction, then a polynomial); larger ones
// fall back to the C library. Both agree with a correctly rounded sine to
// within about one unit in the last place.
constexpr double kFastSinLimit = 3.0e10;

// maxAbs bounds |x[i]| for every i; NaN or a larger bound takes the safe path.
void SinInPlace(double* x, int n, double maxAbs);
double FastSin(double x);
// The form taken where the processor has no FMA.
double FastSinBaseline(double x);

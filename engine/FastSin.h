#pragma once

// Double-precision sine of one phase. Phases up to kFastSinLimit take the
// mixer's own kernel (exact argument reduction, then a polynomial); larger
// ones fall back to the C library. Both agree with a correctly rounded sine
// to within about one unit in the last place.
constexpr double kFastSinLimit = 3.0e10;

double FastSin(double x);
// The form taken where the processor has no FMA.
double FastSinBaseline(double x);

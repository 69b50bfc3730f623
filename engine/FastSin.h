#pragma once

// Double-precision sine of one phase. Phases up to kFastSinLimit (3.5e13 rad,
// a year of play at 177 kHz) take the mixer's own kernel: exact argument
// reduction, then a polynomial. Larger ones fall back to the C library. Both
// agree with a correctly rounded sine to within about one unit in the last
// place.
namespace tonarium {

constexpr double kFastSinLimit = 0x1p45;

double FastSin(double x);
// The form taken where the processor has no FMA.
double FastSinBaseline(double x);

}  // namespace tonarium

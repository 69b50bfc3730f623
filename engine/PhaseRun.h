// A tone's phase is a running sum, phase = inc + phase once per sample, in
// double and never reduced. Its samples depend on every bit of it, so the
// mixer must land on the same bits; these take many steps of that sum at once
// without a chain of dependent additions.
//
// While p and p + inc stay within one binade [2^e, 2^(e+1)), whose spacing is
// u, each step adds the same multiple of u: inc rounded to that spacing. So
// the phase n steps on is p + n * step, exactly, until the binade ends. One
// exception: inc exactly half-way between two multiples of u rounds to the
// even result, and from an odd p the first step differs; from an even p every
// step is the same again.
#pragma once

#include <cstdint>
#include <cstring>

namespace tonarium::phaserun {

// How many of at most `max` steps from p can be taken as p + n * step.
struct Run {
    double step = 0;
    int count = 0;
};

inline Run ClosedRun(double p, double inc, int max) {
    if (inc == 0) return {inc, max};
    // Both negative is the mirror image of both positive.
    const double sign = p < 0 ? -1.0 : 1.0;
    const double a = p * sign, d = inc * sign;
    if (!(a > 0 && d > 0 && a < 0x1p1023)) return {};
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    if ((bits >> 52) == 0) return {};  // subnormal
    std::uint64_t loBits = bits & 0x7ff0000000000000u;
    double lo;
    std::memcpy(&lo, &loBits, sizeof lo);
    const double hi = 2 * lo, u = lo * 0x1p-52;
    const double q = d + a;
    if (!(q < hi)) return {};
    const double step = q - a;     // both multiples of u, less than 2^53 u apart: exact
    const double rest = d - step;  // exact: at most u / 2, on the spacing of d
    if ((rest == 0.5 * u || rest == -0.5 * u) && (bits & 1)) return {};
    if (step == 0) return {step * sign, max};
    // The largest n with a + n * step < hi. n * step is exact whenever it is
    // below hi - a (a multiple of u below 2^52 u), and rounding keeps the
    // comparison true to the exact one either way.
    const double room = hi - a;
    int n = room / step >= max ? max : static_cast<int>(room / step);
    while (n > 0 && !(a + n * step < hi)) --n;
    while (n < max && a + (n + 1) * step < hi) ++n;
    return {step * sign, n};
}

// Takes `count` steps from p, writing the phase after each to out[0..count)
// when out is given, and returns the last.
[[gnu::always_inline]] inline double Advance(double p, double inc, int count, double* out) {
    int done = 0;
    while (done < count) {
        const Run run = ClosedRun(p, inc, count - done);
        if (run.count > 0) {
            if (out) {
                double* o = out + done;
                for (int n = 0; n < run.count; ++n) o[n] = p + static_cast<double>(n + 1) * run.step;
            }
            p = p + static_cast<double>(run.count) * run.step;
            done += run.count;
        } else {
            p = inc + p;
            if (out) out[done] = p;
            ++done;
        }
    }
    return p;
}

}  // namespace tonarium::phaserun

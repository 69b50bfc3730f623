// The sine kernel shared by the scalar sine and the mixer's vectorised loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace tonarium::sinkernel {
constexpr double kInvPi = 0.3183098861837907;
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
// pi in three parts: the first two short enough that k * part is exact for
// every k below 2^35, so x - k * pi loses nothing for |x| up to kShortRange.
constexpr double kPiHi = 0x1.921f8p+1;
constexpr double kPiMid = 0x1.aa22p-18;
constexpr double kPiLo = 0x1.68c234c4c6629p-38;
constexpr double kShortRange = 3.0e10;
// Beyond it: a year of play at 177 kHz stays below kLongRange.
constexpr double kLongRange = 0x1p45;
// pi as a double and the rest, for the fused long reduction.
constexpr double kPi1 = 0x1.921fb54442d18p+1;
constexpr double kPi2 = 0x1.1a62633145c07p-53;
// pi in two parts of 31 bits and the rest, for the unfused one.
constexpr double kPiA = 0x1.921fb544p+1;
constexpr double kPiB = 0x1.0b4611a4p-33;
constexpr double kPiC = 0x1.13198a2e03707p-64;
constexpr double kSplit = 0x1p22;

// sin r = r + r^3 (kS3 + kS5 r^2 + ... + kS17 r^14) on [-pi/2, pi/2]: the
// Taylor series through r^27 economised in Chebyshev terms down to r^17, in
// exact arithmetic, then rounded. Its error stays below 5e-17.
constexpr double kS3 = -0x1.5555555555554p-3;
constexpr double kS5 = 0x1.111111111104ap-7;
constexpr double kS7 = -0x1.a01a01a00feffp-13;
constexpr double kS9 = 0x1.71de3a51020ffp-19;
constexpr double kS11 = -0x1.ae645438c951bp-26;
constexpr double kS13 = 0x1.6123abaec9f9fp-33;
constexpr double kS15 = -0x1.ae3bec93142d1p-41;
constexpr double kS17 = 0x1.877c1c57258b3p-49;

// a * b + c, fused where the caller is built for FMA.
template <bool kFma>
[[gnu::always_inline]] inline double Mad(double a, double b, double c) {
    if constexpr (kFma) return __builtin_fma(a, b, c);
    return a * b + c;
}

// sin r, negated where k is odd: the polynomial shared by both reductions.
template <bool kFma>
[[gnu::always_inline]] inline double SinOfReduced(double r, std::uint64_t kBits) {
    const double z = r * r;
    double p = Mad<kFma>(kS17, z, kS15);
    p = Mad<kFma>(p, z, kS13);
    p = Mad<kFma>(p, z, kS11);
    p = Mad<kFma>(p, z, kS9);
    p = Mad<kFma>(p, z, kS7);
    p = Mad<kFma>(p, z, kS5);
    p = Mad<kFma>(p, z, kS3);
    const double s = Mad<kFma>(r * z, p, r);
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits ^= kBits << 63;
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// k, the whole number nearest x / pi, and in `bits` the word whose low bit
// is k's parity.
template <bool kFma>
[[gnu::always_inline]] inline double NearestPiMultiple(double x, std::uint64_t& bits) {
    const double t = Mad<kFma>(x, kInvPi, kRoundMagic);
    std::memcpy(&bits, &t, sizeof bits);
    return t - kRoundMagic;
}

// sin x = (-1)^k sin(x - k pi) for |x| up to kShortRange. Branch-free so the
// loop around it vectorises. The FMA form must only be inlined into functions
// built for FMA.
template <bool kFma>
[[gnu::always_inline]] inline double Sin(double x) {
    std::uint64_t kBits;
    const double k = NearestPiMultiple<kFma>(x, kBits);
    double r = Mad<kFma>(-k, kPiHi, x);
    r = Mad<kFma>(-k, kPiMid, r);
    r = Mad<kFma>(-k, kPiLo, r);
    return SinOfReduced<kFma>(r, kBits);
}

// The same sine for kShortRange < |x| <= kLongRange, where k reaches 2^43.4.
// With FMA, x - k kPi1 is exact (a multiple of 2^-51 below 2) and one more
// fused step rounds once. Without it, k splits into kh, a multiple of 2^22
// below 2^44, and kl, at most 2^21, so that their products with the 31-bit
// kPiA and kPiB are exact, and so is every difference up to the last.
template <bool kFma>
[[gnu::always_inline]] inline double SinLong(double x) {
    std::uint64_t kBits;
    const double k = NearestPiMultiple<kFma>(x, kBits);
    double r;
    if constexpr (kFma) {
        r = __builtin_fma(-k, kPi2, __builtin_fma(-k, kPi1, x));
    } else {
        const double kh = ((k * (1 / kSplit) + kRoundMagic) - kRoundMagic) * kSplit;
        const double kl = k - kh;
        r = x - kh * kPiA;
        r = r - kl * kPiA;
        r = r - kh * kPiB;
        r = r - (kl * kPiB + k * kPiC);
    }
    return SinOfReduced<kFma>(r, kBits);
}

// True where the processor has AVX2 and FMA: the mixer and the sine then take
// their fused, wider form. Both forms are correct sines; they may differ in
// the last bit, and each process uses one of them throughout.
bool UseFmaKernels();

}  // namespace tonarium::sinkernel

#if defined(__x86_64__) && defined(__GNUC__)
#define TONARIUM_FMA_TARGET [[gnu::target("avx2,fma")]]
#define TONARIUM_HAS_FMA_PATH 1
#else
#define TONARIUM_FMA_TARGET
#define TONARIUM_HAS_FMA_PATH 0
#endif

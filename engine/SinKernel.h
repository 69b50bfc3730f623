// The sine kernel shared by the scalar sine and the mixer's vectorised loops.
#pragma once

#include <cstdint>
#include <cstring>

namespace sinkernel {
constexpr double kInvPi = 0.3183098861837907;
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
// pi in three parts: the first two short enough that k * part is exact for
// every k below 2^35, so x - k * pi loses nothing for |x| up to the limit.
constexpr double kPiHi = 0x1.921f8p+1;
constexpr double kPiMid = 0x1.aa22p-18;
constexpr double kPiLo = 0x1.68c234c4c6629p-38;

// Taylor coefficients of sin r / r - 1 in r^2; through r^21 the series is
// exact to well below an ulp on [-pi/2, pi/2].
constexpr double kT3 = -0.16666666666666666;
constexpr double kT5 = 0.008333333333333333;
constexpr double kT7 = -0.0001984126984126984;
constexpr double kT9 = 2.7557319223985893e-06;
constexpr double kT11 = -2.505210838544172e-08;
constexpr double kT13 = 1.6059043836821613e-10;
constexpr double kT15 = -7.647163731819816e-13;
constexpr double kT17 = 2.8114572543455206e-15;
constexpr double kT19 = -8.22063524662433e-18;
constexpr double kT21 = 1.9572941063391263e-20;

// a * b + c, fused where the caller is built for FMA.
template <bool kFma>
[[gnu::always_inline]] inline double Mad(double a, double b, double c) {
    if constexpr (kFma) return __builtin_fma(a, b, c);
    return a * b + c;
}

// sin x = (-1)^k sin(x - k pi). Branch-free so the loop around it vectorises.
// The FMA form must only be inlined into functions built for FMA.
template <bool kFma>
[[gnu::always_inline]] inline double Sin(double x) {
    const double t = Mad<kFma>(x, kInvPi, kRoundMagic);
    const double k = t - kRoundMagic;
    std::uint64_t kBits;
    std::memcpy(&kBits, &t, sizeof kBits);
    double r = Mad<kFma>(-k, kPiHi, x);
    r = Mad<kFma>(-k, kPiMid, r);
    r = Mad<kFma>(-k, kPiLo, r);
    const double z = r * r;
    double p = Mad<kFma>(kT21, z, kT19);
    p = Mad<kFma>(p, z, kT17);
    p = Mad<kFma>(p, z, kT15);
    p = Mad<kFma>(p, z, kT13);
    p = Mad<kFma>(p, z, kT11);
    p = Mad<kFma>(p, z, kT9);
    p = Mad<kFma>(p, z, kT7);
    p = Mad<kFma>(p, z, kT5);
    p = Mad<kFma>(p, z, kT3);
    const double s = Mad<kFma>(r * z, p, r);
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    bits ^= kBits << 63;
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

}  // namespace sinkernel

// True where the processor has AVX2 and FMA: the mixer and the sine then take
// their fused, wider form. Both forms are correct sines; they may differ in
// the last bit, and each process uses one of them throughout.
bool UseFmaKernels();

#if defined(__x86_64__) && defined(__GNUC__)
#define TONARIUM_FMA_TARGET [[gnu::target("avx2,fma")]]
#define TONARIUM_HAS_FMA_PATH 1
#else
#define TONARIUM_FMA_TARGET
#define TONARIUM_HAS_FMA_PATH 0
#endif

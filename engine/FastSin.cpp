#include "engine/FastSin.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
constexpr double kTwoOverPi = 0.63661977236758134308;
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
// pi/2 in three parts: the first two short enough that k * part is exact for
// every k below 2^35, so x - k * pi/2 loses nothing for |x| up to the limit.
constexpr double kPio2Hi = 0x1.921f8p+0;
constexpr double kPio2Mid = 0x1.aa22p-19;
constexpr double kPio2Lo = 0x1.68c234c4c6629p-39;

// Minimax polynomials for sin and cos on [-pi/4, pi/4].
constexpr double kS0 = 1.58962301576546568060E-10;
constexpr double kS1 = -2.50507477628578072866E-8;
constexpr double kS2 = 2.75573136213857245213E-6;
constexpr double kS3 = -1.98412698295895385996E-4;
constexpr double kS4 = 8.33333333332211858878E-3;
constexpr double kS5 = -1.66666666666666307295E-1;
constexpr double kC0 = -1.13585365213876817300E-11;
constexpr double kC1 = 2.08757008419747316778E-9;
constexpr double kC2 = -2.75573141792967388112E-7;
constexpr double kC3 = 2.48015872888517045348E-5;
constexpr double kC4 = -1.38888888888730564116E-3;
constexpr double kC5 = 4.16666666666665929218E-2;

// Branch-free so that the compiler vectorises the loop around it.
inline double Kernel(double x) {
    const double t = x * kTwoOverPi + kRoundMagic;
    const double k = t - kRoundMagic;
    std::uint64_t quadrant;
    std::memcpy(&quadrant, &t, sizeof quadrant);
    double r = x - k * kPio2Hi;
    r = r - k * kPio2Mid;
    r = r - k * kPio2Lo;
    const double z = r * r;
    const double s = r + r * z * (((((kS0 * z + kS1) * z + kS2) * z + kS3) * z + kS4) * z + kS5);
    const double c = 1.0 - 0.5 * z + z * z * (((((kC0 * z + kC1) * z + kC2) * z + kC3) * z + kC4) * z + kC5);
    std::uint64_t sb, cb;
    std::memcpy(&sb, &s, sizeof sb);
    std::memcpy(&cb, &c, sizeof cb);
    const std::uint64_t useCos = 0 - (quadrant & 1);
    std::uint64_t bits = (sb & ~useCos) | (cb & useCos);
    bits ^= (quadrant & 2) << 62;
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define TONARIUM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TONARIUM_CLONES
#endif

TONARIUM_CLONES void KernelLoop(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = Kernel(x[i]);
}
}  // namespace

double FastSin(double x) { return std::fabs(x) <= kFastSinLimit ? Kernel(x) : std::sin(x); }

void SinInPlace(double* x, int n) {
    bool allFast = true;
    for (int i = 0; i < n; ++i) allFast &= std::fabs(x[i]) <= kFastSinLimit;
    if (allFast) {
        KernelLoop(x, n);
        return;
    }
    for (int i = 0; i < n; ++i) x[i] = FastSin(x[i]);
}

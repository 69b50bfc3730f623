#include "engine/FastSin.h"
#include "engine/SinKernel.h"

#include <cmath>

namespace tonarium {

bool sinkernel::UseFmaKernels() {
#if TONARIUM_HAS_FMA_PATH
    static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fma;
#else
    return false;
#endif
}

static_assert(kFastSinLimit == sinkernel::kLongRange);

namespace {
// The mixer takes the same kernel for the same phase, so its samples are
// those of this function.
template <bool kFma>
[[gnu::always_inline]] inline double SinOf(double x) {
    const double a = std::fabs(x);
    if (a <= sinkernel::kShortRange) return sinkernel::Sin<kFma>(x);
    if (a <= sinkernel::kLongRange) return sinkernel::SinLong<kFma>(x);
    return std::sin(x);
}

TONARIUM_FMA_TARGET double FastSinFma(double x) { return SinOf<TONARIUM_HAS_FMA_PATH>(x); }
}  // namespace

double FastSinBaseline(double x) { return SinOf<false>(x); }

double FastSin(double x) { return sinkernel::UseFmaKernels() ? FastSinFma(x) : FastSinBaseline(x); }

}  // namespace tonarium

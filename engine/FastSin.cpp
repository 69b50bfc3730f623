#include "engine/FastSin.h"
#include "engine/SinKernel.h"

#include <cmath>

bool UseFmaKernels() {
#if TONARIUM_HAS_FMA_PATH
    static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fma;
#else
    return false;
#endif
}

namespace {
TONARIUM_FMA_TARGET double FastSinFma(double x) {
    return std::fabs(x) <= kFastSinLimit ? sinkernel::Sin<TONARIUM_HAS_FMA_PATH>(x) : std::sin(x);
}
}  // namespace

double FastSinBaseline(double x) { return std::fabs(x) <= kFastSinLimit ? sinkernel::Sin<false>(x) : std::sin(x); }

double FastSin(double x) { return UseFmaKernels() ? FastSinFma(x) : FastSinBaseline(x); }


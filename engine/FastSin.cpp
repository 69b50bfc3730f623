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
template <bool kFma>
[[gnu::always_inline]] inline void KernelLoop(double* x, int n) {
    for (int i = 0; i < n; ++i) x[i] = sinkernel::Sin<kFma>(x[i]);
}

TONARIUM_FMA_TARGET double FastSinFma(double x) {
    return std::fabs(x) <= kFastSinLimit ? sinkernel::Sin<TONARIUM_HAS_FMA_PATH>(x) : std::sin(x);
}
TONARIUM_FMA_TARGET void KernelLoopFma(double* x, int n) { KernelLoop<TONARIUM_HAS_FMA_PATH>(x, n); }
void KernelLoopPlain(double* x, int n) { KernelLoop<false>(x, n); }
}  // namespace

double FastSinBaseline(double x) { return std::fabs(x) <= kFastSinLimit ? sinkernel::Sin<false>(x) : std::sin(x); }

double FastSin(double x) { return UseFmaKernels() ? FastSinFma(x) : FastSinBaseline(x); }

void SinInPlace(double* x, int n, double maxAbs) {
    if (maxAbs <= kFastSinLimit) {
        if (UseFmaKernels()) KernelLoopFma(x, n);
        else KernelLoopPlain(x, n);
        return;
    }
    for (int i = 0; i < n; ++i) x[i] = FastSin(x[i]);
}

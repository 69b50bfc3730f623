// The reference loop for the mixer's tones: what a plain block loop gets from
// glibc's vector sine (libmvec), built the way it is meant to be used, with
// -O3 -ffast-math and `#pragma omp simd` (see CMakeLists.txt). One form at the
// width of each of the mixer's kernels.
#include "engine/DACBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
// The target of the caller picks libmvec's sine of that width.
[[gnu::always_inline]] inline void Block(double* phase, const double* inc, const double* level, std::int16_t* out) {
    alignas(64) int acc[kBlockSamples] = {};
    for (int i = 0; i < kToneCount; ++i) {
        const double p = phase[i], step = inc[i], gain = level[i] * 5.0;
#pragma omp simd
        for (int n = 0; n < kBlockSamples; ++n) acc[n] += static_cast<int>(std::sin(p + (n + 1) * step) * gain);
        phase[i] = p + kBlockSamples * step;
    }
#pragma omp simd
    for (int n = 0; n < kBlockSamples; ++n) out[n] = static_cast<std::int16_t>(std::clamp(acc[n], -32768, 32767));
}
}  // namespace

[[gnu::target("avx2,fma")]] void VectorSineBlockAvx2(double* phase, const double* inc, const double* level,
                                                     std::int16_t* out) {
    Block(phase, inc, level, out);
}

void VectorSineBlockSse2(double* phase, const double* inc, const double* level, std::int16_t* out) {
    Block(phase, inc, level, out);
}

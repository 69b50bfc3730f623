#pragma once

#include "engine/DACBuffer.h"

#include <cstdint>

// Nine tones of one block through glibc's vector sine: four lanes (AVX2, as
// the mixer's FMA kernels) or two (SSE2, as its baseline ones).
void VectorSineBlockAvx2(double* phase, const double* inc, const double* level, std::int16_t* out);
void VectorSineBlockSse2(double* phase, const double* inc, const double* level, std::int16_t* out);

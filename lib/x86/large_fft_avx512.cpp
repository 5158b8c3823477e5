// LargeTransform's eight blocks in lanes with AVX-512 vectors, compiled
// with -mavx512f -mno-fma: the kernel of lanes.h on the object's tables.
#include "lanes.h"
#include "large_fft_paths.h"

void LargeMagnitudes8Avx512(const LargeTables& tables, double* lanes, double* const out[]) {
  const LaneTables<std::int32_t> laneTables = {tables.halfPoints, tables.sines, tables.bitReversed};
  LaneMagnitudes<__m512d>(lanes, out, laneTables);
}

void LargeSquaredMagnitudes8Avx512(const LargeTables& tables, double* lanes, double* const out[]) {
  const LaneTables<std::int32_t> laneTables = {tables.halfPoints, tables.sines, tables.bitReversed};
  LaneMagnitudes<__m512d, std::int32_t, true>(lanes, out, laneTables);
}

void LargeLargestSquares8Avx512(const LargeTables& tables, double* lanes, double* largest) {
  const LaneTables<std::int32_t> laneTables = {tables.halfPoints, tables.sines, tables.bitReversed};
  LaneLargestSquares<__m512d>(lanes, largest, laneTables);
}

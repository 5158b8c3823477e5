// LargeTransform's four blocks in lanes with AVX2 vectors, compiled with
// -mavx2 -mno-fma: the kernel of lanes.h on the object's tables.
#include "lanes.h"
#include "large_fft_paths.h"

void LargeMagnitudes4Avx2(const LargeTables& tables, double* lanes, double* const out[4]) {
  const LaneTables<std::int32_t> laneTables = {tables.halfPoints, tables.sines, tables.bitReversed};
  LaneMagnitudes<__m256d>(lanes, out, laneTables);
}

void LargeSquaredMagnitudes4Avx2(const LargeTables& tables, double* lanes, double* const out[4]) {
  const LaneTables<std::int32_t> laneTables = {tables.halfPoints, tables.sines, tables.bitReversed};
  LaneMagnitudes<__m256d, std::int32_t, true>(lanes, out, laneTables);
}

void LargeLargestSquares4Avx2(const LargeTables& tables, double* lanes, double* largest) {
  const LaneTables<std::int32_t> laneTables = {tables.halfPoints, tables.sines, tables.bitReversed};
  LaneLargestSquares<__m256d>(lanes, largest, laneTables);
}

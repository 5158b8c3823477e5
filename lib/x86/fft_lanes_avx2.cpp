// Four blocks at once, one in each lane of an AVX2 vector, compiled with
// -mavx2 -mno-fma: the module-level engine's form of the kernel in
// lanes.h. Four blocks of N = 4096 fill 128 KiB, more than the L1
// cache, and still run faster than one block at a time (see
// FourBlocksAtOnce).
#include "fft.h"
#include "fft_paths.h"
#include "lanes.h"

void RealTransformMagnitudes4Avx2(double* lanes, double* const out[4]) {
  const LaneTables<std::int16_t> tables = {HalfPoints, SineTable, BitReversed};
  LaneMagnitudes<__m256d>(lanes, out, tables);
}

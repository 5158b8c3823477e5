/*
 * Chooses the transform at run time, falling back to the reference path when the vector one is
 * refused.
 */
#include <cstdlib>
#include <cstring>

#include "fft_paths.h"

#ifdef WAVSPEC_HAVE_AVX2
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

bool PlainPathForced() {
  const char* forced = std::getenv("WAVSPEC_FFT_PATH");
  return forced != nullptr && std::strcmp(forced, "plain") == 0;
}

TransformFunction SelectTransform(std::int16_t halfPoints) {
  if (PlainPathForced()) return RealTransformPlain;
#ifdef WAVSPEC_HAVE_AVX2
  // PrepareAvx2Tables goes last because it allocates: halfPoints 4 stops at the first test and
  // builds nothing.
  if (halfPoints >= 8 && CpuHasAvx2() && PrepareAvx2Tables()) return RealTransformAvx2;
#else
  (void)halfPoints;
#endif
  return RealTransformPlain;
}

void ReleasePathTables() {
#ifdef WAVSPEC_HAVE_AVX2
  ReleaseAvx2Tables();
#endif
}

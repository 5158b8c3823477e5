// The implementations behind LargeTransform (large_fft.h), on the tables
// of one N, for the object and for tests that check the paths against each
// other. Users call LargeTransform.
#ifndef WAVSPEC_LARGE_FFT_PATHS_H
#define WAVSPEC_LARGE_FFT_PATHS_H

#include <cstdint>

// The tables of one N: halfPoints pairs (-sin, -cos) of 2 pi r / N, pair p
// holding r = bit-reversed p; bitReversed[k] is twice k with its low
// log2(halfPoints) bits reversed (an index in doubles).
struct LargeTables {
  int halfPoints;
  const double* sines;
  const std::int32_t* bitReversed;
};

// The reference (reference_fft.h) on one block, and on each lane of four
// in place.
void LargeMagnitudesPlain(const LargeTables& tables, double* block, double* out);
void LargeMagnitudes4Plain(const LargeTables& tables, double* lanes, double* const out[4]);
// The same, each magnitude's square before the root (re*re + im*im).
void LargeSquaredMagnitudes4Plain(const LargeTables& tables, double* lanes, double* const out[4]);

#ifdef WAVSPEC_HAVE_AVX2
// The four-block AVX2 kernel (lanes.h); needs an AVX2 CPU.
void LargeMagnitudes4Avx2(const LargeTables& tables, double* lanes, double* const out[4]);
void LargeSquaredMagnitudes4Avx2(const LargeTables& tables, double* lanes, double* const out[4]);
// The squares kept in the lanes' layout (LargeTransform::WideLargestSquares).
void LargeLargestSquares4Avx2(const LargeTables& tables, double* lanes, double* largest);
#endif
#ifdef WAVSPEC_HAVE_AVX512
// The same kernel on eight blocks in AVX-512 vectors: element i of block b
// at lanes[8 i + b] (aligned to 64 bytes), out[0] ... out[7]; needs an
// AVX-512F CPU.
void LargeMagnitudes8Avx512(const LargeTables& tables, double* lanes, double* const out[]);
void LargeSquaredMagnitudes8Avx512(const LargeTables& tables, double* lanes, double* const out[]);
void LargeLargestSquares8Avx512(const LargeTables& tables, double* lanes, double* largest);
#endif

#endif

// The block loop's per-sample work, with a plain version and, where the CPU
// has it, an AVX2 one. Both give the same bits: conversions from integers
// are exact, and each value sees the same subtract and multiply. (The
// magnitudes belong to the engine: RealTransformMagnitudes.)
#ifndef WAVSPEC_KERNELS_H
#define WAVSPEC_KERNELS_H

#include <cstdint>

struct BlockKernels {
  // samples[i] = (raw8[i] - 128.0) * window[i], bytes taken as unsigned.
  void (*window8)(const unsigned char* raw8, const double* window, double* samples, int points);
  // samples[i] = raw16[i] * window[i], raw16 holding signed little-endian 16-bit words.
  void (*window16)(const unsigned char* raw16, const double* window, double* samples, int points);
  // The same weighting for four consecutive blocks of raw (each `points`
  // samples, stride apart in bytes) into lanes: sample i of block b goes to
  // lanes[4 i + b] (see RealTransformMagnitudes4).
  void (*window8x4)(const unsigned char* raw8, long stride, const double* window, double* lanes, int points);
  void (*window16x4)(const unsigned char* raw16, long stride, const double* window, double* lanes, int points);
};

// The kernels of the chosen code path (code_path.h).
BlockKernels SelectBlockKernels();

BlockKernels PlainBlockKernels();
#ifdef WAVSPEC_HAVE_AVX2
BlockKernels Avx2BlockKernels();
#endif

#endif

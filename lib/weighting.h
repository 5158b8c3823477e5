// Samples into weighted blocks: each sample converted to a double and
// multiplied by its window weight, with a plain version and, where the CPU
// has it, an AVX2 one (and for eight blocks, of doubles or of 16-bit
// words, an AVX-512 one). They give the same bits: conversions from
// integers are exact, and each value sees the same subtract and multiply.
// (The magnitudes belong to the engine: RealTransformMagnitudes.)
#ifndef WAVSPEC_WEIGHTING_H
#define WAVSPEC_WEIGHTING_H

struct Weighting {
  // samples[i] = (raw8[i] - 128.0) * window[i], bytes taken as unsigned.
  void (*window8)(const unsigned char* raw8, const double* window, double* samples, int points);
  // samples[i] = raw16[i] * window[i], raw16 holding signed little-endian 16-bit words.
  void (*window16)(const unsigned char* raw16, const double* window, double* samples, int points);
  // The same weighting for four consecutive blocks of raw (each `points`
  // samples, stride apart in bytes) into lanes: sample i of block b goes to
  // lanes[4 i + b] (see RealTransformMagnitudes4).
  void (*window8x4)(const unsigned char* raw8, long stride, const double* window, double* lanes, int points);
  void (*window16x4)(const unsigned char* raw16, long stride, const double* window, double* lanes, int points);
  // The same for eight blocks of 16-bit words: lanes[8 i + b].
  void (*window16x8)(const unsigned char* raw16, long stride, const double* window, double* lanes, int points);
  // Samples already in doubles: four blocks that start `hop` samples apart
  // in one array, lanes[4 i + b] = samples[b hop + i] * window[i].
  void (*doubles4)(const double* samples, long hop, const double* window, double* lanes, int points);
  // The same for eight blocks: lanes[8 i + b] = samples[b hop + i] * window[i].
  void (*doubles8)(const double* samples, long hop, const double* window, double* lanes, int points);
};

// The weighting of the chosen code path (code_path.h).
Weighting ChosenWeighting();

Weighting PlainWeighting();
#ifdef WAVSPEC_HAVE_AVX2
// The AVX2 kernels; the eight-block ones (window16x8, doubles8) are null
// here, for ChosenWeighting to fill with the plain or AVX-512 ones.
Weighting Avx2Weighting();
#endif
#ifdef WAVSPEC_HAVE_AVX512
void Doubles8Avx512(const double* samples, long hop, const double* window, double* lanes, int points);
void Window16x8Avx512(const unsigned char* raw16, long stride, const double* window, double* lanes, int points);
#endif

#endif

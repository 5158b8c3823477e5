// Samples into weighted blocks: each sample converted to a double and
// multiplied by its window weight. Every path's table (kernels.h) holds a
// set of these, of its own width; they give the same bits: conversions
// from integers are exact, and each value sees the same subtract and
// multiply. (The magnitudes belong to the engine: RealTransformMagnitudes.)
#ifndef WAVSPEC_WEIGHTING_H
#define WAVSPEC_WEIGHTING_H

// One block: `points` samples of raw into samples.
using WindowKernel = void(const unsigned char* raw, const double* window, double* samples, int points);
// Several consecutive blocks of raw (each `points` samples, stride apart in
// bytes) into lanes: sample i of block b goes to lanes[W i + b].
using WindowLanesKernel = void(const unsigned char* raw, long stride, const double* window, double* lanes, int points);
// Samples already in doubles: blocks that start `hop` samples apart in one
// array, lanes[W i + b] = samples[b hop + i] * window[i].
using DoublesLanesKernel = void(const double* samples, long hop, const double* window, double* lanes, int points);

struct Weighting {
  // samples[i] = (raw8[i] - 128.0) * window[i], bytes taken as unsigned.
  WindowKernel* window8;
  // samples[i] = raw16[i] * window[i], raw16 holding signed little-endian 16-bit words.
  WindowKernel* window16;
  // The same weighting for four blocks (W = 4; see RealTransformMagnitudes4).
  WindowLanesKernel* window8x4;
  WindowLanesKernel* window16x4;
  DoublesLanesKernel* doubles4;
  // The same for as many blocks as the table's wide transform takes (W =
  // Kernels::width: four, or eight on the AVX-512 path), of 16-bit words
  // and of doubles.
  WindowLanesKernel* window16Wide;
  DoublesLanesKernel* doublesWide;
};

#endif

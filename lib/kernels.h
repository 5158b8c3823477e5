// One table of kernels for each code path (code_path.h): the module-level
// engine's (fft.h), LargeTransform's blocks in lanes (large_fft.h), the
// weighting of the same width, and the copy loops. Every slot of every
// table holds a kernel of its path (or of the path below it, where it has
// no form of its own), so that a table's transform and weighting agree on
// how many blocks the lanes hold. The choice is made once: ChosenKernels.
#ifndef WAVSPEC_KERNELS_H
#define WAVSPEC_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "code_path.h"
#include "weighting.h"

// The tables of one N for LargeTransform: halfPoints pairs (-sin, -cos) of
// 2 pi r / N, pair p holding r = bit-reversed p; bitReversed[k] is twice k
// with its low log2(halfPoints) bits reversed (an index in doubles).
struct LargeTables {
  int halfPoints;
  const double* sines;
  const std::int32_t* bitReversed;
};

// Blocks in lanes on the tables of one N: element i of block b at lanes[W
// i + b] (W N doubles, aligned to W * 8 bytes); out[b] gets block b's N/2
// magnitudes (or their squares), lanes is left in an unspecified state.
using LanesKernel = void(const LargeTables& tables, double* lanes, double* const out[]);
// The same blocks, each square kept at largest[W k + b] where larger than
// what that holds (LargeTransform::WideLargestSquares).
using LargestSquaresKernel = void(const LargeTables& tables, double* lanes, double* largest);

// The module-level engine's kernels, on its tables (HalfPoints, SineTable,
// BitReversed).
struct EngineKernels {
  // The smallest N the single-block kernels take; below it PrepareFFT runs
  // the plain table's. From there on, fourBlocksFaster tells whether four
  // blocks in lanes beat four single calls (FourBlocksAtOnce).
  int smallestN;
  bool fourBlocksFaster;
  // Builds the path's own tables from the current SineTable, replacing any
  // built before (true where there is nothing to build); false when they
  // cannot be had. release frees them, harmless when none are built.
  bool (*prepare)();
  void (*release)();
  void (*transform)(double* block);
  void (*magnitudes)(double* block, double* out);
  // Four blocks in lanes (see RealTransformMagnitudes4), at every N.
  void (*magnitudes4)(double* lanes, double* const out[4]);
};

// LargeTransform's kernels (W = 4 for the first two, the table's width for
// the others).
struct LaneKernels {
  LanesKernel* magnitudes4;
  LanesKernel* squaredMagnitudes4;
  LanesKernel* wideMagnitudes;
  LanesKernel* wideSquaredMagnitudes;
  LargestSquaresKernel* wideLargestSquares;
};

// Loops that only convert or compare values: to[i] = from[i], exactly;
// into[i] = std::max(into[i], values[i]) (into[i] stays where the two are
// equal or either is NaN).
struct CopyLoops {
  void (*shortsToDoubles)(const short* from, double* to, std::size_t count);
  void (*intsToDoubles)(const int* from, double* to, std::size_t count);
  void (*maxInto)(double* into, const double* values, std::size_t count);
};

struct Kernels {
  CodePath path;
  // The blocks the wide forms (lanes and weighting alike) take at once: 4,
  // or 8 on the AVX-512 path.
  int width;
  EngineKernels engine;
  LaneKernels lanes;
  Weighting weighting;
  CopyLoops loops;
};

// The table of the chosen code path (ChosenCodePath).
const Kernels& ChosenKernels();

// The table of `path` as this build has it, or nullptr where the build has
// no such path. For tests and comparisons: it may be a path this CPU cannot
// run (see CodePathRuns and RunnableCodePath).
const Kernels* KernelsOf(CodePath path);

#endif

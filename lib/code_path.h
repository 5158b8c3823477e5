// Which implementation the transform and the block kernels run in this
// process. The choice is made once, in one place, and only chooses: each
// path's kernels are in its table (kernels.h), and the tables a path needs
// are built by PrepareFFT and LargeTransform::Prepare.
#ifndef WAVSPEC_CODE_PATH_H
#define WAVSPEC_CODE_PATH_H

enum class CodePath {
  kPlain,   // portable C++, every machine
  kAvx2,    // x86-64 with AVX2 (never FMA); the same bits as kPlain
  kAvx512,  // x86-64 with AVX-512F as well: kAvx2, and LargeTransform's wide
            // form eight blocks at once in AVX-512 vectors; the same bits
};

// The fastest path this build and CPU support, unless the environment
// variable WAVSPEC_FFT_PATH asks for a slower one, `plain` or `avx2` (for
// comparisons).
// Read on the first call; every later call returns the same answer.
CodePath ChosenCodePath();

// Whether this build has `path` and this CPU can run it (kPlain always).
bool CodePathRuns(CodePath path);

// The fastest path no faster than `wanted` that runs here: `wanted`
// itself, or the next slower one that does.
CodePath RunnableCodePath(CodePath wanted);

#endif

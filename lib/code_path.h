// Which implementation the transform and the block kernels run in this
// process. The choice is made once, in one place, and only chooses: the
// tables a path needs are built by PrepareFFT.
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

#endif

// The AVX2 kernels (x86/kernels_avx2.cpp), for the AVX-512 table too,
// which runs them wherever it has no wider form of its own: the
// module-level engine, four blocks in lanes, the weighting of one block
// and of four.
#ifndef WAVSPEC_X86_KERNELS_AVX2_H
#define WAVSPEC_X86_KERNELS_AVX2_H

#include "fft_paths.h"
#include "kernels.h"

namespace avx2 {

WindowKernel Window8, Window16;
WindowLanesKernel Window8x4, Window16x4;
DoublesLanesKernel Doubles4;
LanesKernel Magnitudes4, SquaredMagnitudes4;
LargestSquaresKernel LargestSquares4;

}  // namespace avx2

// The engine's AVX2 form (x86/fft_avx2.cpp and the four-block kernel): from
// N = 16, where its twiddle records start, four blocks at once pay (measured
// per block on Zen 3, weighting, transform and magnitudes: 0.48 of the
// single-block time at N = 64, 0.82 at 512, 0.80 at 1024, 0.97 at 2048 and
// 0.85 at 4096, and a whole run 0.89 to 0.94 of its time from 1024 to
// 4096, although four blocks of those sizes outgrow the L1 cache).
constexpr EngineKernels kAvx2Engine = {16,
                                       true,
                                       PrepareAvx2Tables,
                                       ReleaseAvx2Tables,
                                       RealTransformAvx2,
                                       RealTransformMagnitudesAvx2,
                                       RealTransformMagnitudes4Avx2};

#endif

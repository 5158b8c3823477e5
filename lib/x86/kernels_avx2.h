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
// N = 16, where its twiddle records start, four blocks at once pay at every
// N up to 4096, although four blocks of the larger sizes outgrow the L1
// cache (bench/results.md, "Four blocks at once in the engine").
constexpr EngineKernels kAvx2Engine = {16,
                                       true,
                                       PrepareAvx2Tables,
                                       ReleaseAvx2Tables,
                                       RealTransformAvx2,
                                       RealTransformMagnitudesAvx2,
                                       RealTransformMagnitudes4Avx2};

#endif

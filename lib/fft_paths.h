// The module-level engine's implementations (fft.h), for the tables of the
// code paths (kernels.h), which are how the engine and the tests reach
// them. Not for the engine's users: they call RealTransform (fft.h).
#ifndef WAVSPEC_FFT_PATHS_H
#define WAVSPEC_FFT_PATHS_H

// The readable reference path; runs on every machine, needs only the
// tables of fft.h.
void RealTransformPlain(double* block);
void RealTransformMagnitudesPlain(double* block, double* out);
// Four blocks from lanes (see fft.h), each through RealTransformMagnitudesPlain.
void RealTransformMagnitudes4Plain(double* lanes, double* const out[4]);

// The AVX2 path (x86/fft_avx2.cpp, x86/kernels_avx2.cpp), where this build
// has it; each needs an AVX2 CPU.

// Builds the AVX2 path's twiddle records from the current SineTable, for
// HalfPoints >= 8, replacing any built before; false when they cannot be
// allocated.
bool PrepareAvx2Tables();

// Frees the records; harmless when none are built.
void ReleaseAvx2Tables();

// The transform with AVX2 vectors: needs HalfPoints >= 8 and
// PrepareAvx2Tables after the last PrepareFFT.
void RealTransformAvx2(double* block);
void RealTransformMagnitudesAvx2(double* block, double* out);

// The reference path's loops on four blocks in the lanes of each vector;
// needs HalfPoints >= 1.
void RealTransformMagnitudes4Avx2(double* lanes, double* const out[4]);

#endif

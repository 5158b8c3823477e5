// The transform's implementations, for the engine and for tests that check
// every path against the reference bit for bit. Not for the engine's users:
// they call RealTransform (fft.h) and ask ChosenCodePath (code_path.h).
#ifndef WAVSPEC_FFT_PATHS_H
#define WAVSPEC_FFT_PATHS_H

// The readable reference path; runs on every machine, needs only the
// tables of fft.h.
void RealTransformPlain(double* block);
void RealTransformMagnitudesPlain(double* block, double* out);
// Four blocks from lanes (see fft.h), each through RealTransformMagnitudesPlain.
void RealTransformMagnitudes4Plain(double* lanes, double* const out[4]);

#ifdef WAVSPEC_HAVE_AVX2
// True when this CPU has AVX2 (whatever WAVSPEC_FFT_PATH says).
bool CpuHasAvx2();
#endif
#ifdef WAVSPEC_HAVE_AVX512
// True when this CPU has AVX2 and AVX-512F (whatever WAVSPEC_FFT_PATH says).
bool CpuHasAvx512();
#endif
#ifdef WAVSPEC_HAVE_AVX2

// Builds the AVX2 path's twiddle records from the current SineTable, for
// HalfPoints >= 8, replacing any built before; false when they cannot be
// allocated.
bool PrepareAvx2Tables();

// Frees the records; harmless when none are built.
void ReleaseAvx2Tables();

// The transform with AVX2 vectors: needs an AVX2 CPU, HalfPoints >= 8 and
// PrepareAvx2Tables after the last PrepareFFT.
void RealTransformAvx2(double* block);
void RealTransformMagnitudesAvx2(double* block, double* out);

// The reference path's loops on four blocks in the lanes of each vector;
// needs an AVX2 CPU and HalfPoints >= 1.
void RealTransformMagnitudes4Avx2(double* lanes, double* const out[4]);
#endif

#endif

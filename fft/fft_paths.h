// The transform's implementations, for the dispatcher and for tests that
// check every path against the reference bit for bit.
#ifndef WAVSPEC_FFT_PATHS_H
#define WAVSPEC_FFT_PATHS_H

#include <cstdint>

using TransformFunction = void (*)(double* block);

// The readable reference path; runs on every machine.
void RealTransformPlain(double* block);

// The fastest path this CPU supports for the given HalfPoints, with its
// tables built. The environment variable WAVSPEC_FFT_PATH=plain forces the
// reference path (for comparisons).
TransformFunction SelectTransform(std::int16_t halfPoints);

// True when WAVSPEC_FFT_PATH=plain asks for the reference path everywhere.
bool PlainPathForced();

// Frees whatever SelectTransform built.
void ReleasePathTables();

#ifdef WAVSPEC_HAVE_AVX2
// x86-64 with AVX2 (no FMA), for HalfPoints >= 8. The tables come from the
// current SineTable; false when they cannot be allocated.
bool CpuHasAvx2();
bool PrepareAvx2Tables();
void ReleaseAvx2Tables();
void RealTransformAvx2(double* block);
#endif

#endif

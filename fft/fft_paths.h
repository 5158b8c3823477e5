// The transform's implementations, for the dispatcher and for tests that
// check every path against the reference bit for bit.
#ifndef WAVSPEC_FFT_PATHS_H
#define WAVSPEC_FFT_PATHS_H

#include <cstdint>

using TransformFunction = void (*)(double* block);

// The readable reference path; runs on every machine.
void RealTransformPlain(double* block);

// The fastest path this CPU supports for the given HalfPoints.
TransformFunction SelectTransform(std::int16_t halfPoints);

#endif

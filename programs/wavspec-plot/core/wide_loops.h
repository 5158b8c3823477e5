// Loops that only convert, copy or compare values, run by the chosen code
// path's table (kernels.h: built for the baseline, and for AVX2 where the
// build has it). They hold no arithmetic that could round otherwise, so
// every path gives the same values; the AVX2 build takes four doubles per
// instruction where the baseline takes two.
#ifndef WAVSPEC_PLOT_WIDE_LOOPS_H
#define WAVSPEC_PLOT_WIDE_LOOPS_H

#include <cstddef>

// to[i] = from[i], exactly (every 16- and 32-bit integer is a double).
void ToDoubles(const short* from, double* to, std::size_t count);
void ToDoubles(const int* from, double* to, std::size_t count);

// into[i] = std::max(into[i], values[i]): into[i] stays where the two are
// equal or either is NaN.
void MaxInto(double* into, const double* values, std::size_t count);

#endif

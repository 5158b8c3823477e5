/*
 * Each function passes its arguments on to the loop table that ChosenKernels returns, asking for
 * it again at every call.
 */
#include "core/wide_loops.h"

#include "kernels.h"

void ToDoubles(const short* from, double* to, std::size_t count) {
  ChosenKernels().loops.shortsToDoubles(from, to, count);
}

void ToDoubles(const int* from, double* to, std::size_t count) { ChosenKernels().loops.intsToDoubles(from, to, count); }

void MaxInto(double* into, const double* values, std::size_t count) {
  ChosenKernels().loops.maxInto(into, values, count);
}

/*
 * Converts integer samples to doubles and keeps running maxima, element by element; GCC on x86-64
 * Linux builds AVX2 and baseline versions, picked at run time.
 */
#include "analysis/wide_loops.h"

#include <algorithm>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_CLONES
#endif

WIDE_CLONES void ToDoubles(const short* from, double* to, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) to[i] = from[i];
}

WIDE_CLONES void ToDoubles(const int* from, double* to, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) to[i] = from[i];
}

// A NaN in values leaves into[i] as it was.
WIDE_CLONES void MaxInto(double* into, const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) into[i] = std::max(into[i], values[i]);
}

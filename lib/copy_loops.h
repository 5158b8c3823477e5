// The copy loops of the tables (kernels.h), written once and compiled into
// each path's file with its flags: for the baseline in kernels_plain.cpp,
// for AVX2 in x86/kernels_avx2.cpp, for AVX-512F in x86/kernels_avx512.cpp.
// They hold no arithmetic that could round otherwise, so every build gives
// the same values; the AVX2 build takes four doubles per instruction where
// the baseline takes two. In an
// unnamed namespace, so that each file keeps the copy compiled with its own
// flags.
#ifndef WAVSPEC_COPY_LOOPS_H
#define WAVSPEC_COPY_LOOPS_H

#include <algorithm>
#include <cstddef>

#include "kernels.h"

namespace {

template <typename T>
void ToDoublesLoop(const T* from, double* to, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) to[i] = from[i];
}

void MaxIntoLoop(double* into, const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) into[i] = std::max(into[i], values[i]);
}

constexpr CopyLoops kCopyLoops = {ToDoublesLoop<short>, ToDoublesLoop<int>, MaxIntoLoop};

}  // namespace

#endif

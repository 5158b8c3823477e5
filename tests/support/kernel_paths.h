// The tables of kernels (kernels.h) a test can run: those of the paths this
// build has and this CPU runs, plain first, with their names for messages.
#ifndef WAVSPEC_TEST_KERNEL_PATHS_H
#define WAVSPEC_TEST_KERNEL_PATHS_H

#include <vector>

#include "code_path.h"
#include "kernels.h"

inline constexpr CodePath kEveryCodePath[] = {CodePath::kPlain, CodePath::kAvx2, CodePath::kAvx512};

inline const char* PathName(CodePath path) {
  return path == CodePath::kPlain ? "plain" : path == CodePath::kAvx2 ? "AVX2" : "AVX-512";
}

inline std::vector<const Kernels*> RunnableKernels() {
  std::vector<const Kernels*> tables;
  for (CodePath path : kEveryCodePath)
    if (CodePathRuns(path)) tables.push_back(KernelsOf(path));
  return tables;
}

#endif

#include "cpu_features.h"

namespace {

// GCC's and Clang's run-time library reads CPUID, and XGETBV for the
// registers' state, once at start-up.
CpuFeatures Detect() {
  __builtin_cpu_init();
  return {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0};
}

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures detected = Detect();
  return detected;
}

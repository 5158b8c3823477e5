// What this x86-64 CPU offers of the instruction sets the vector paths use:
// the one place that asks the CPU. Compiled for the baseline, so that it
// runs on every x86-64; code_path.cpp alone calls it, to decide the path.
#ifndef WAVSPEC_X86_CPU_FEATURES_H
#define WAVSPEC_X86_CPU_FEATURES_H

struct CpuFeatures {
  bool avx2;     // AVX2, with the operating system saving the ymm registers
  bool avx512f;  // AVX-512F, with the operating system saving the zmm registers
};

// Read on the first call; every later call returns the same answer.
const CpuFeatures& DetectedCpuFeatures();

#endif

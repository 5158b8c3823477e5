/*
 * Maps a code path to its kernel table and holds the chosen table for the program's life.
 */
#include "kernels.h"

#include "wavspec_config.h"

// Each defined beside its kernels: kernels_plain.cpp, x86/kernels_avx2.cpp,
// x86/kernels_avx512.cpp.
extern const Kernels kPlainKernels;
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;

const Kernels* KernelsOf(CodePath path) {
  switch (path) {
    case CodePath::kPlain: return &kPlainKernels;
#if WAVSPEC_HAVE_AVX2
    case CodePath::kAvx2: return &kAvx2Kernels;
#endif
#if WAVSPEC_HAVE_AVX512
    case CodePath::kAvx512: return &kAvx512Kernels;
#endif
    // A path whose case is compiled out also lands here.
    default: return nullptr;
  }
}

const Kernels& ChosenKernels() {
  // Looked up on the first call only; the chosen path must be one this build has, as the result is
  // dereferenced.
  static const Kernels* const chosen = KernelsOf(ChosenCodePath());
  return *chosen;
}

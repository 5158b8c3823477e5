/*
 * Turns the environment variable and the CPU's features into one CodePath, which the first
 * ChosenCodePath call fixes for the process.
 */
#include "code_path.h"

#include <cstdlib>
#include <cstring>

#include "fft_paths.h"

#ifdef WAVSPEC_HAVE_AVX2
bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif
#ifdef WAVSPEC_HAVE_AVX512
bool CpuHasAvx512() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f"); }
#endif

namespace {

CodePath DecideCodePath() {
  const char* forced = std::getenv("WAVSPEC_FFT_PATH");
  if (forced != nullptr && std::strcmp(forced, "plain") == 0) return CodePath::kPlain;
#ifdef WAVSPEC_HAVE_AVX512
  // Asking for `avx2` only skips this step, so a CPU without AVX2 still ends at kPlain;
  // unrecognised values change nothing.
  if (CpuHasAvx512() && !(forced != nullptr && std::strcmp(forced, "avx2") == 0)) return CodePath::kAvx512;
#endif
#ifdef WAVSPEC_HAVE_AVX2
  if (CpuHasAvx2()) return CodePath::kAvx2;
#endif
  return CodePath::kPlain;
}

}  // namespace

CodePath ChosenCodePath() {
  static const CodePath chosen = DecideCodePath();
  return chosen;
}

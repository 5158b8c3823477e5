/*
 * Settles once per process which code path runs: the environment's wish is lowered step by step to
 * one that this build and CPU support.
 */
#include "code_path.h"

#include <cstdlib>
#include <cstring>

#include "wavspec_config.h"
#include "x86/cpu_features.h"

namespace {

CodePath DecideCodePath() {
  const char* forced = std::getenv("WAVSPEC_FFT_PATH");
  // Stays the wish when the variable is unset or holds an unknown word.
  CodePath wanted = CodePath::kAvx512;
  if (forced != nullptr && std::strcmp(forced, "plain") == 0) wanted = CodePath::kPlain;
  else if (forced != nullptr && std::strcmp(forced, "avx2") == 0) wanted = CodePath::kAvx2;
  return RunnableCodePath(wanted);
}

// The next slower path.
CodePath Slower(CodePath path) { return path == CodePath::kAvx512 ? CodePath::kAvx2 : CodePath::kPlain; }

}  // namespace

bool CodePathRuns(CodePath path) {
#if WAVSPEC_HAVE_AVX2
  const CpuFeatures& cpu = DetectedCpuFeatures();
  if (path == CodePath::kAvx2) return cpu.avx2;
#if WAVSPEC_HAVE_AVX512
  if (path == CodePath::kAvx512) return cpu.avx2 && cpu.avx512f;
#endif
#endif
  // A path not compiled in gets here and yields false.
  return path == CodePath::kPlain;
}

// Ends because Slower reaches kPlain, which always runs.
CodePath RunnableCodePath(CodePath wanted) {
  while (!CodePathRuns(wanted)) wanted = Slower(wanted);
  return wanted;
}

CodePath ChosenCodePath() {
  static const CodePath chosen = DecideCodePath();
  return chosen;
}

// The tables of kernels, one per code path: every slot filled with its
// path's kernel, the width one for the weighting and the transform, and
// the one choice of path that picks a table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "aligned_alloc.h"
#include "code_path.h"
#include "kernel_paths.h"
#include "kernels.h"
#include "large_fft.h"
#include "test_support.h"
#include "window.h"

namespace {

// Every table this build has, whether or not this CPU runs it (the AVX-512
// one is checked here on machines without AVX-512 too).
TEST(Kernels, EveryBuiltTableIsComplete) {
  ASSERT_NE(KernelsOf(CodePath::kPlain), nullptr);
  if (KernelsOf(CodePath::kAvx512) != nullptr) {
    EXPECT_NE(KernelsOf(CodePath::kAvx2), nullptr);
  }
  for (CodePath path : kEveryCodePath) {
    const Kernels* k = KernelsOf(path);
    if (k == nullptr) continue;
    SCOPED_TRACE(PathName(path));
    EXPECT_EQ(k->path, path);
    EXPECT_EQ(k->width, path == CodePath::kAvx512 ? 8 : 4);
    const EngineKernels& e = k->engine;
    EXPECT_TRUE(e.smallestN >= 2 && e.smallestN <= 4096 && (e.smallestN & (e.smallestN - 1)) == 0) << e.smallestN;
    const void* slots[] = {
        reinterpret_cast<const void*>(e.prepare),
        reinterpret_cast<const void*>(e.release),
        reinterpret_cast<const void*>(e.transform),
        reinterpret_cast<const void*>(e.magnitudes),
        reinterpret_cast<const void*>(e.magnitudes4),
        reinterpret_cast<const void*>(k->lanes.magnitudes4),
        reinterpret_cast<const void*>(k->lanes.squaredMagnitudes4),
        reinterpret_cast<const void*>(k->lanes.wideMagnitudes),
        reinterpret_cast<const void*>(k->lanes.wideSquaredMagnitudes),
        reinterpret_cast<const void*>(k->lanes.wideLargestSquares),
        reinterpret_cast<const void*>(k->weighting.window8),
        reinterpret_cast<const void*>(k->weighting.window16),
        reinterpret_cast<const void*>(k->weighting.window8x4),
        reinterpret_cast<const void*>(k->weighting.window16x4),
        reinterpret_cast<const void*>(k->weighting.doubles4),
        reinterpret_cast<const void*>(k->weighting.window16Wide),
        reinterpret_cast<const void*>(k->weighting.doublesWide),
        reinterpret_cast<const void*>(k->loops.shortsToDoubles),
        reinterpret_cast<const void*>(k->loops.intsToDoubles),
        reinterpret_cast<const void*>(k->loops.maxInto),
    };
    static_assert(sizeof slots == sizeof(EngineKernels) - offsetof(EngineKernels, prepare) + sizeof(LaneKernels) +
                                      sizeof(Weighting) + sizeof(CopyLoops),
                  "every pointer of the tables is listed here: a slot added to them is checked too");
    for (std::size_t i = 0; i < std::size(slots); i++) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
}

// WAVSPEC_FFT_PATH (plain or avx2) can only ask for a slower path, and the
// chosen table is the chosen path's.
TEST(Kernels, ChosenTableIsTheChosenPaths) {
  const char* forced = std::getenv("WAVSPEC_FFT_PATH");
  CodePath wanted = CodePath::kAvx512;
  if (forced != nullptr && std::strcmp(forced, "plain") == 0) wanted = CodePath::kPlain;
  if (forced != nullptr && std::strcmp(forced, "avx2") == 0) wanted = CodePath::kAvx2;
  EXPECT_EQ(ChosenCodePath(), RunnableCodePath(wanted));
  EXPECT_EQ(&ChosenKernels(), KernelsOf(ChosenCodePath()));
  LargeTransform transform;
  ASSERT_TRUE(transform.Prepare(64));
  EXPECT_EQ(transform.path(), ChosenCodePath());
}

// The same check in child processes of this test program, with each value
// of WAVSPEC_FFT_PATH: the override acts at the one choice, whatever the
// environment of this run.
TEST(Kernels, OverrideIsHonouredInEveryProcess) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const char* value : {"plain", "avx2", "", "fastest"}) {
    const RunResult run = RunProgram(self, {"--gtest_filter=Kernels.ChosenTableIsTheChosenPaths"}, "", "", 30, [value] {
      if (*value != 0) setenv("WAVSPEC_FFT_PATH", value, 1);
      else unsetenv("WAVSPEC_FFT_PATH");
    });
    EXPECT_EQ(run.status, 0) << "WAVSPEC_FFT_PATH=" << value << ":\n" << run.output << run.errors;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
}

// A path asked for that this build or CPU lacks gives the next slower one
// that runs, for LargeTransform too.
TEST(Kernels, PathsAskedForFallBackToOnesThatRun) {
  for (CodePath wanted : kEveryCodePath) {
    const CodePath got = RunnableCodePath(wanted);
    EXPECT_TRUE(CodePathRuns(got)) << PathName(wanted);
    EXPECT_LE(static_cast<int>(got), static_cast<int>(wanted)) << PathName(wanted);
    if (CodePathRuns(wanted)) {
      EXPECT_EQ(got, wanted);
    }
    for (CodePath between = got; between != wanted;) {
      between = static_cast<CodePath>(static_cast<int>(between) + 1);
      EXPECT_FALSE(CodePathRuns(between)) << PathName(wanted) << " skipped " << PathName(between);
    }
    EXPECT_NE(KernelsOf(got), nullptr);
    LargeTransform transform;
    ASSERT_TRUE(transform.Prepare(64, wanted));
    EXPECT_EQ(transform.path(), got) << PathName(wanted);
  }
}

// A transform's own weighting fills exactly the lanes its wide form takes:
// Width() blocks of 16-bit words and of doubles, weighted into lanes that
// start as NaN and run through WideMagnitudes, give each block's
// magnitudes as the plain weighting and one block at a time do, on every
// path the CPU runs. A four-lane weighting beside an eight-lane transform
// leaves NaN in half the lanes; the other way round it writes past them.
TEST(Kernels, TransformAndWeightingShareTheirWidth) {
  for (const Kernels* table : RunnableKernels())
    for (int n : {2, 16, 1024, 8192}) {
      LargeTransform transform;
      ASSERT_TRUE(transform.Prepare(n, table->path));
      const int width = transform.Width();
      const long hop = n / 2 + 1;
      std::vector<double> window(static_cast<std::size_t>(n));
      FillWindow(window.data(), n);
      std::vector<double> samples = RandomBlock(static_cast<int>(8 * hop + n), static_cast<std::uint64_t>(n));
      std::vector<unsigned char> words;
      for (double& v : samples) {
        v = std::round(v * 30000);
        const int word = static_cast<int>(v);
        words.push_back(static_cast<unsigned char>(word & 0xFF));
        words.push_back(static_cast<unsigned char>((word >> 8) & 0xFF));
      }
      std::vector<std::vector<double>> expected;
      for (int b = 0; b < width; b++) {
        std::vector<double> block(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n / 2));
        for (int i = 0; i < n; i++) block[i] = samples[b * hop + i] * window[i];
        transform.Magnitudes(block.data(), out.data());
        expected.push_back(out);
      }
      const std::size_t size = 8 * static_cast<std::size_t>(n) + 8;
      const std::unique_ptr<double, void (*)(void*)> lanes(static_cast<double*>(AllocateAligned(size * sizeof(double))),
                                                           std::free);
      for (const bool fromWords : {false, true}) {
        std::fill_n(lanes.get(), size, std::numeric_limits<double>::quiet_NaN());
        if (fromWords) transform.weighting().window16Wide(words.data(), 2 * hop, window.data(), lanes.get(), n);
        else transform.weighting().doublesWide(samples.data(), hop, window.data(), lanes.get(), n);
        for (std::size_t i = static_cast<std::size_t>(width * n); i < size; i++)
          ASSERT_TRUE(std::isnan(lanes.get()[i])) << PathName(table->path) << ", N=" << n << ": wrote past the lanes";
        std::vector<std::vector<double>> got(static_cast<std::size_t>(width), std::vector<double>(n / 2, -1.0));
        std::vector<double*> out;
        for (auto& record : got) out.push_back(record.data());
        transform.WideMagnitudes(lanes.get(), out.data());
        for (int b = 0; b < width; b++)
          ASSERT_EQ(std::memcmp(got[b].data(), expected[b].data(), expected[b].size() * sizeof(double)), 0)
              << PathName(table->path) << (fromWords ? ", words" : ", doubles") << ", N=" << n << " block " << b;
      }
    }
}

}  // namespace

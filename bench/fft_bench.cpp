// RealTransform against FFTW's real-to-complex plan at the same sizes, in one
// run, so that the ratio can be read off; and the block loop's per-block
// work, one block at a time or four in lanes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "aligned_alloc.h"
#include "fft.h"
#include "fft_paths.h"
#include "kernels.h"
#include "large_fft.h"
#include "window.h"

#ifdef WAVSPEC_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

std::vector<double> Input(int n) {
  std::vector<double> x(n);
  std::uint32_t seed = 12345;
  for (double& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  }
  return x;
}

// The input, placed for copying into `block`: a large memcpy slows down many
// times over on some CPUs (Zen 3 among them) when the destination lies just
// above the source modulo 4 KiB, which made the measured time depend on
// where the heap happened to put the two arrays. Half a page apart, every
// path and FFTW get the same cheap copy.
class Source {
 public:
  // Page-aligned, one page more than the data needs for the offset.
  Source(int n, const double* block) : memory_(AllocateAligned(n * sizeof(double) + 4096, 4096), std::free) {
    const std::uintptr_t offset = (reinterpret_cast<std::uintptr_t>(block) + 2048) % 4096;
    data_ = reinterpret_cast<double*>(static_cast<char*>(memory_.get()) + offset);
    const std::vector<double> x = Input(n);
    std::memcpy(data_, x.data(), n * sizeof(double));
  }
  const double* data() const { return data_; }

 private:
  std::unique_ptr<void, void (*)(void*)> memory_;
  double* data_;
};

void BM_Transform(benchmark::State& state, void (*transform)(double*)) {
  const int n = static_cast<int>(state.range(0));
  PrepareFFT(static_cast<std::int16_t>(n));
  // Aligned to a cache line, as FFTW's arrays below and wavspec's own block.
  const std::unique_ptr<double, void (*)(void*)> memory(static_cast<double*>(AllocateAligned(n * sizeof(double))),
                                                        std::free);
  double* block = memory.get();
  const Source input(n, block);
  for (auto _ : state) {
    // The transform is in place: restart from the same input each time.
    std::memcpy(block, input.data(), n * sizeof(double));
    transform(block);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
  }
  ReleaseFFT();
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK_CAPTURE(BM_Transform, RealTransform, RealTransform)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Transform, plain, RealTransformPlain)->Arg(64)->Arg(512)->Arg(4096);

// The block loop's per-block work on 16-bit input: weighting, transform and
// magnitudes, one block at a time or four in lanes, per block.
void BM_Blocks(benchmark::State& state, bool four) {
  const int n = static_cast<int>(state.range(0));
  PrepareFFT(static_cast<std::int16_t>(n));
  const Weighting& weighting = ChosenKernels().weighting;
  std::vector<double> window(n);
  FillWindow(window.data(), n);
  std::vector<unsigned char> raw(8 * n);
  std::uint32_t seed = 5;
  for (unsigned char& b : raw) b = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
  const std::unique_ptr<double, void (*)(void*)> memory(static_cast<double*>(AllocateAligned(4 * n * sizeof(double))),
                                                        std::free);
  std::vector<double> records(2 * n);
  double* const out[4] = {records.data(), records.data() + n / 2, records.data() + n, records.data() + 3 * n / 2};
  for (auto _ : state) {
    if (four) {
      weighting.window16x4(raw.data(), 2L * n, window.data(), memory.get(), n);
      RealTransformMagnitudes4(memory.get(), out);
    } else {
      for (int b = 0; b < 4; b++) {
        weighting.window16(raw.data() + 2L * n * b, window.data(), memory.get(), n);
        RealTransformMagnitudes(memory.get(), out[b]);
      }
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
  }
  ReleaseFFT();
  state.SetItemsProcessed(state.iterations() * 4);  // blocks
}
BENCHMARK_CAPTURE(BM_Blocks, single, false)->Arg(64)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK_CAPTURE(BM_Blocks, four, true)->Arg(64)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096);

// LargeTransform, per block: eight blocks each iteration, one at a time on
// the plain path, or in lanes: four at a time on the plain or the AVX2
// path, eight at a time on the AVX-512 one (the wide form), magnitudes or
// their squares. Each iteration restarts from the same input (the
// transform works in place), and the copy is part of the time, as the
// weighting is in BM_Blocks.
enum class LargeCase { kSingle, kFourPlain, kFourAvx2, kEightAvx512 };
void BM_Large(benchmark::State& state, LargeCase which, bool squared) {
  const int n = static_cast<int>(state.range(0));
  const CodePath path = which == LargeCase::kFourAvx2      ? CodePath::kAvx2
                        : which == LargeCase::kEightAvx512 ? CodePath::kAvx512
                                                           : CodePath::kPlain;
  LargeTransform transform;
  if (!transform.Prepare(n, path) || transform.path() != path) {
    state.SkipWithError("that path is not here");
    return;
  }
  const std::unique_ptr<double, void (*)(void*)> memory(static_cast<double*>(AllocateAligned(8 * n * sizeof(double))),
                                                        std::free);
  double* lanes = memory.get();
  const Source input(8 * n, lanes);
  std::vector<double> records(4 * n);
  double* out[8];
  for (int b = 0; b < 8; b++) out[b] = records.data() + b * (n / 2);
  for (auto _ : state) {
    std::memcpy(lanes, input.data(), 8 * n * sizeof(double));
    if (which == LargeCase::kSingle) {
      for (int b = 0; b < 8; b++) transform.Magnitudes(lanes + b * n, out[b]);
    } else if (which == LargeCase::kEightAvx512) {
      if (squared) transform.WideSquaredMagnitudes(lanes, out);
      else transform.WideMagnitudes(lanes, out);
    } else {
      for (int half = 0; half < 2; half++) {
        if (squared) transform.SquaredMagnitudes4(lanes + half * 4 * n, out + 4 * half);
        else transform.Magnitudes4(lanes + half * 4 * n, out + 4 * half);
      }
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 8);  // blocks
}
BENCHMARK_CAPTURE(BM_Large, single_plain, LargeCase::kSingle, false)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Large, four_plain, LargeCase::kFourPlain, false)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Large, four_avx2, LargeCase::kFourAvx2, false)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Large, four_avx2_squared, LargeCase::kFourAvx2, true)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Large, eight_avx512, LargeCase::kEightAvx512, false)->Arg(1024)->Arg(4096)->Arg(65536);
BENCHMARK_CAPTURE(BM_Large, eight_avx512_squared, LargeCase::kEightAvx512, true)->Arg(1024)->Arg(4096)->Arg(65536);

#ifdef WAVSPEC_HAVE_FFTW
void BM_FftwR2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  const Source input(n, in);
  for (auto _ : state) {
    std::memcpy(in, input.data(), n * sizeof(double));  // same copy as above, for a fair ratio
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FftwR2c)->Arg(64)->Arg(512)->Arg(4096);
#endif

}  // namespace

BENCHMARK_MAIN();

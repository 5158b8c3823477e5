// RealTransform against FFTW's real-to-complex plan at the same sizes, in one
// run, so that the ratio can be read off.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fft.h"
#include "fft_paths.h"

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

void BM_Transform(benchmark::State& state, TransformFunction transform) {
  const int n = static_cast<int>(state.range(0));
  PrepareFFT(static_cast<std::int16_t>(n));
  const std::vector<double> input = Input(n);
  std::vector<double> block = input;
  for (auto _ : state) {
    // The transform is in place: restart from the same input each time.
    std::copy(input.begin(), input.end(), block.begin());
    transform(block.data());
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  ReleaseFFT();
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK_CAPTURE(BM_Transform, RealTransform, RealTransform)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(BM_Transform, plain, RealTransformPlain)->Arg(64)->Arg(512)->Arg(4096);

#ifdef WAVSPEC_HAVE_FFTW
void BM_FftwR2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  const std::vector<double> input = Input(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in);  // same copy as above, for a fair ratio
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

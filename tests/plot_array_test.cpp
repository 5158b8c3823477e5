// Samples in memory as a source (input/array_source.h) and the analysis
// at full resolution (analysis/full_resolution.h), as the Python module
// uses them: an array of a file's samples gives the file's magnitudes bit
// for bit, in any layout, on any number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/full_resolution.h"
#include "input/array_source.h"
#include "input/sources.h"
#include "large_fft.h"
#include "options/options.h"
#include "plan/plan.h"
#include "stages.h"
#include "test_support.h"

namespace {

struct Gathered {
  long blocks = 0;
  int bins = 0;
  std::vector<double> values;
  std::vector<int> calls;  // per block and panel: how often it came
};

void Gather(void* context, int panel, long block, const double* magnitudes) {
  Gathered& g = *static_cast<Gathered*>(context);
  const std::size_t at = static_cast<std::size_t>(panel * g.blocks + block);
  std::memcpy(&g.values[at * static_cast<std::size_t>(g.bins)], magnitudes, sizeof(double) * g.bins);
  g.calls[at]++;  // each block once, from one thread: no race
}

// Every block of the source's plan at these options, on `threads` threads.
Gathered AnalyseAll(SpectrumSource& source, const Options& options, long threads) {
  const Plan plan = Must(MakePlan(options, source.Facts()));
  const LargeTransform transform = Must(PrepareTransform(plan.analysis));
  Gathered g;
  g.blocks = plan.analysis.blocks;
  g.bins = options.points / 2;
  g.values.assign(static_cast<std::size_t>(g.blocks * g.bins * plan.analysis.Panels()), -1);
  g.calls.assign(static_cast<std::size_t>(g.blocks * plan.analysis.Panels()), 0);
  const Result<AnalysisReport> report = AnalyseBlocks(source, plan.analysis, transform, threads, Gather, &g);
  EXPECT_FALSE(report.failed()) << report.failure().message;
  return g;
}

std::vector<int> Samples(int bits, std::size_t count) {
  std::vector<int> samples(count);
  std::uint32_t seed = 99;
  for (int& s : samples) {
    seed = seed * 1664525u + 1013904223u;
    s = bits == 8 ? static_cast<int>(seed >> 24) : static_cast<int>(seed >> 16) - 32768;
  }
  return samples;
}

struct ArrayCase {
  const char* name;
  int bits;  // of the WAV file
  int points, hop;
  SampleArray::Type type;
};

class ArraySourceTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ArraySourceTest, AnArrayOfAFilesSamplesGivesItsMagnitudes) {
  const ArrayCase& c = GetParam();
  const TempDir dir;
  const std::vector<int> samples = Samples(c.bits, 70000);
  Options options;
  options.input = dir.Write("in.wav", MonoWav(c.bits, samples));
  options.points = c.points;
  options.hop = c.hop;
  options.start = 0.5, options.end = 7.3;  // a part, at the file's 8000 Hz
  const std::unique_ptr<SpectrumSource> file = Must(OpenAudio(options));
  const Gathered expected = AnalyseAll(*file, options, 1);

  // The samples as the array's type, every third element of a larger
  // buffer (a strided view).
  std::vector<unsigned char> memory(samples.size() * 3 * 8);
  for (std::size_t i = 0; i < samples.size(); i++) {
    unsigned char* at = memory.data() + i * 3 * 8;
    const int s = samples[i];
    if (c.type == SampleArray::Type::kUInt8) at[0] = static_cast<unsigned char>(s);
    if (c.type == SampleArray::Type::kInt8) at[0] = static_cast<unsigned char>(static_cast<std::int8_t>(s - 128));
    if (c.type == SampleArray::Type::kInt16) {
      const std::int16_t v = static_cast<std::int16_t>(s);
      std::memcpy(at, &v, 2);
    }
  }
  SampleArray array;
  array.data = memory.data();
  array.type = c.type;
  array.frames = static_cast<long>(samples.size());
  array.frameStride = 3 * 8;
  const std::unique_ptr<SpectrumSource> fromArray = OpenArray(array, 8000);
  for (const long threads : {1L, 3L, 8L}) {
    const Gathered got = AnalyseAll(*fromArray, options, threads);
    ASSERT_EQ(got.values.size(), expected.values.size());
    EXPECT_EQ(std::memcmp(got.values.data(), expected.values.data(), sizeof(double) * got.values.size()), 0)
        << threads << " threads";
    for (const int calls : got.calls) ASSERT_EQ(calls, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, ArraySourceTest,
    ::testing::Values(ArrayCase{"int16 N1024 hop256", 16, 1024, 256, SampleArray::Type::kInt16},
                      ArrayCase{"int16 N64 hop7", 16, 64, 7, SampleArray::Type::kInt16},
                      ArrayCase{"int16 N4096 hop4096", 16, 4096, 4096, SampleArray::Type::kInt16},
                      ArrayCase{"uint8 N256 hop100", 8, 256, 100, SampleArray::Type::kUInt8},
                      ArrayCase{"int8 N32 hop1", 8, 32, 1, SampleArray::Type::kInt8}),
    ByCaseName());

// Two channels, planar (channels × samples, as numpy's C order) and
// interleaved, of floats and doubles: the same magnitudes, channel by
// channel, as each channel alone.
TEST(ArraySourceTest, ChannelsInAnyLayout) {
  const int frames = 5000;
  std::vector<double> planar(2 * frames);
  std::vector<float> interleaved(2 * frames);
  for (int f = 0; f < frames; f++)
    for (int c = 0; c < 2; c++) {
      const float v = static_cast<float>(((f * (c + 3)) % 97) / 97.0 - 0.5);
      planar[static_cast<std::size_t>(c * frames + f)] = v;
      interleaved[static_cast<std::size_t>(f * 2 + c)] = v;
    }
  Options options;
  options.input = "array";
  options.points = 256;
  options.hop = 64;
  SampleArray a;
  a.data = reinterpret_cast<const unsigned char*>(planar.data());
  a.type = SampleArray::Type::kFloat64;
  a.frames = frames;
  a.channels = 2;
  a.frameStride = 8, a.channelStride = 8 * frames;
  SampleArray b = a;
  b.data = reinterpret_cast<const unsigned char*>(interleaved.data());
  b.type = SampleArray::Type::kFloat32;
  b.frameStride = 8, b.channelStride = 4;
  const Gathered fromPlanar = AnalyseAll(*OpenArray(a, 1000), options, 2);
  const Gathered fromInterleaved = AnalyseAll(*OpenArray(b, 1000), options, 5);
  ASSERT_EQ(fromPlanar.values.size(), fromInterleaved.values.size());
  EXPECT_EQ(std::memcmp(fromPlanar.values.data(), fromInterleaved.values.data(),
                        sizeof(double) * fromPlanar.values.size()),
            0);
  // The second channel alone is the second panel.
  SampleArray right = a;
  right.data += 8 * frames;
  right.channels = 1;
  const Gathered alone = AnalyseAll(*OpenArray(right, 1000), options, 1);
  EXPECT_EQ(std::memcmp(alone.values.data(), fromPlanar.values.data() + alone.values.size(),
                        sizeof(double) * alone.values.size()),
            0);
}

}  // namespace

// wavspec-plot's analysis is wavspec's: at hop = N on a mono 8- or 16-bit
// PCM WAV, every magnitude behind the picture is wavspec's record value
// times the exact power of two that takes the file's units to full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "large_fft.h"
#include "options.h"
#include "plan.h"
#include "sources.h"
#include "test_support.h"

namespace {

const std::string kProgram = WAVSPEC_EXE;

struct EqualityCase {
  const char* name;
  int bits;
  int points;
};

class AnalysisTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(AnalysisTest, MagnitudesAreWavspecsBitForBit) {
  const EqualityCase& c = GetParam();
  const TempDir dir;
  std::vector<int> samples(c.points * 7 + c.points / 3);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < samples.size(); i++) {
    seed = seed * 1664525u + 1013904223u;
    samples[i] = c.bits == 8 ? static_cast<int>(seed >> 24) : static_cast<int>(seed >> 16) - 32768;
  }
  samples[0] = c.bits == 8 ? 0 : -32768;  // the extremes and silence too
  samples[1] = c.bits == 8 ? 255 : 32767;
  for (int i = 2; i < c.points; i++) samples[i] = c.bits == 8 ? 128 : 0;
  const std::string wav = dir.Write("in.wav", MonoWav(c.bits, samples));
  const RunResult run = RunProgram(kProgram, {wav, dir.Path("out.spectrum"), std::to_string(c.points)});
  ASSERT_EQ(run.status, 0) << run.output;
  const Bytes records = ReadFile(dir.Path("out.spectrum"));
  const int bins = c.points / 2;
  ASSERT_EQ(records.size(), 7u * bins * 8);

  Options options;
  options.input = wav;
  options.image = dir.Path("out.png");
  options.points = c.points;
  options.hop = c.points;
  const std::unique_ptr<SpectrumSource> source = OpenAudio(options);
  const Plan plan = MakePlan(options, source->Facts());
  // The seven full blocks, and an eighth that reaches past the end when
  // there are samples after them.
  ASSERT_EQ(plan.firstBlock, 0);
  ASSERT_EQ(plan.blocks, c.points / 3 > 0 ? 8 : 7);
  const double scale = c.bits == 8 ? 128.0 : 32768.0;
  long seen = 0;
  LargeTransform transform;
  ASSERT_TRUE(transform.Prepare(c.points));
  const StreamEnd end =
      source->Stream(plan, transform, 0, plan.blocks, false, [&](int panel, long block, const double* magnitudes) {
        ASSERT_EQ(panel, 0);
        const long k = plan.firstBlock + block;
        if (k < 0 || k >= 7) return;  // not wholly inside the file
        for (int i = 0; i < bins; i++) {
          double expected;
          std::memcpy(&expected, records.data() + (k * bins + i) * 8, 8);
          const double ours = magnitudes[i] * scale;
          ASSERT_EQ(std::memcmp(&ours, &expected, 8), 0)
              << "block " << k << " bin " << i << ": " << ours << " vs " << expected;
        }
        seen++;
      });
  EXPECT_EQ(end.error, "");
  EXPECT_EQ(end.endedAt, -1);
  EXPECT_EQ(seen, 7);
}

INSTANTIATE_TEST_SUITE_P(Files, AnalysisTest,
                         ::testing::Values(EqualityCase{"pcm16 N64", 16, 64}, EqualityCase{"pcm16 N1024", 16, 1024},
                                           EqualityCase{"pcm16 N4096", 16, 4096}, EqualityCase{"pcm8 N64", 8, 64},
                                           EqualityCase{"pcm8 N2", 8, 2}, EqualityCase{"pcm16 N16", 16, 16}),
                         ByCaseName());

}  // namespace

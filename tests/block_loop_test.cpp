// End-to-end output of wavspec: record contents against an independent
// computation, record counts, and write failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string kProgram = WAVSPEC_EXE;

// Decodes little-endian doubles by shifting, so the result does not depend on the byte order of
// the machine running the test. Trailing bytes short of a whole value are dropped: 20 bytes give 2
// values.
std::vector<double> Records(const Bytes& bytes) {
  std::vector<double> values(bytes.size() / 8);
  for (std::size_t i = 0; i < values.size(); i++) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; b++) bits |= static_cast<std::uint64_t>(bytes[8 * i + b]) << (8 * b);
    std::memcpy(&values[i], &bits, 8);
  }
  return values;
}

// Magnitudes (2/N)|sum w[n] x[n] e^(-2 pi i k n / N)| of one block, in long double.
std::vector<long double> ExpectedRecord(const std::vector<long double>& x) {
  const std::size_t n = x.size();
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<long double> weighted(n), cosines(n), sines(n);
  for (std::size_t i = 0; i < n; i++) {
    // The window has period n, not n - 1: for n = 2 the weights are 0.42 - 0.5 + 0.08 = 0 and 0.42
    // + 0.5 + 0.08 = 1.
    weighted[i] = x[i] * (0.42L - 0.5L * std::cos(2 * pi * i / n) + 0.08L * std::cos(4 * pi * i / n));
    cosines[i] = std::cos(2 * pi * i / n);
    sines[i] = std::sin(2 * pi * i / n);
  }
  std::vector<long double> record(n / 2);
  for (std::size_t k = 0; k < n / 2; k++) {
    long double re = 0, im = 0;
    for (std::size_t j = 0; j < n; j++) {
      // The angle repeats every n steps of k * j, so tables of n entries serve every bin: with n =
      // 8, k = 3, j = 5, entry 15 % 8 = 7.
      re += weighted[j] * cosines[(k * j) % n];
      im -= weighted[j] * sines[(k * j) % n];
    }
    record[k] = 2 * std::sqrt(re * re + im * im) / n;
  }
  return record;
}

// A linear congruential generator whose unsigned product wraps modulo 2^32. Samples come from the
// top bits, as the low bits of such a generator repeat quickly: 0 to 255 for 8 bits, -32768 to
// 32767 for 16. The same seed gives the same samples, so a failure can be repeated.
std::vector<int> RandomSamples(int count, int bits, std::uint32_t seed) {
  std::vector<int> samples(count);
  for (int& s : samples) {
    seed = seed * 1664525u + 1013904223u;
    s = bits == 8 ? static_cast<int>(seed >> 24) : static_cast<int>(seed >> 16) - 32768;
  }
  return samples;
}

struct Analysis {
  std::string output;
  int status;
  std::vector<double> values;
};

// Runs the program in a fresh directory and reads the records back before that directory object
// goes out of scope.
Analysis Analyse(const Bytes& wav, int points) {
  TempDir dir;
  const std::string input = dir.Write("in.wav", wav);
  const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), std::to_string(points)});
  return {r.output, r.status, Records(ReadFile(dir.Path("out.bin")))};
}

// Blocks go through the transform four at a time where that is faster,
// the rest one by one: 4k + 1, 4k + 2 and 4k + 3 full blocks and a partial
// one, at sizes on either side of that choice, give the portable path's
// bytes, and the records of a direct DFT.
TEST(Output, BlocksInFoursAndSinglyGiveTheSameRecords) {
  for (int bits : {8, 16}) {
    for (int n : {2, 16, 64, 1024, 2048}) {
      // 1 to 3 blocks never fill a group of four; 5 to 7 make one group with 1 to 3 left over, and
      // 9 makes two groups and one single.
      for (int blocks : {1, 2, 3, 5, 6, 7, 9}) {
        const std::vector<int> samples = RandomSamples(blocks * n + n / 2, bits, 31u * n + blocks + bits);
        const TempDir dir;
        const std::string input = dir.Write("in.wav", MonoWav(bits, samples));
        const RunResult fast = RunProgram(kProgram, {input, dir.Path("fast.bin"), std::to_string(n)});
        const RunResult plain = RunProgram(
            "/usr/bin/env", {"WAVSPEC_FFT_PATH=plain", kProgram, input, dir.Path("plain.bin"), std::to_string(n)});
        ASSERT_EQ(fast.status, 0);
        ASSERT_EQ(plain.status, 0);
        const Bytes records = ReadFile(dir.Path("fast.bin"));
        // A record is n/2 doubles of 8 bytes, hence n * 4 bytes per block. The extra n/2 samples
        // must add nothing: 5 blocks at n = 64 give 1280 bytes.
        ASSERT_EQ(records.size(), static_cast<std::size_t>(blocks) * n * 4)
            << bits << "-bit, N=" << n << ", " << blocks;
        EXPECT_TRUE(records == ReadFile(dir.Path("plain.bin")))
            << bits << "-bit, N=" << n << ", " << blocks << " blocks";
        // The direct DFT takes about n * n / 2 steps per block, so only small sizes are checked
        // here. Seven blocks cover a whole group of four and three singles.
        if (blocks == 7 && n <= 64) {
          const std::vector<double> values = Records(records);
          for (int b = 0; b < blocks; b++) {
            std::vector<long double> x(samples.begin() + b * n, samples.begin() + (b + 1) * n);
            // 8-bit WAV samples are unsigned with silence at 128; the transform works on the
            // signed distance from it.
            if (bits == 8)
              for (long double& v : x) v -= 128;
            const std::vector<long double> expected = ExpectedRecord(x);
            for (int k = 0; k < n / 2; k++)
              EXPECT_NEAR(values[b * n / 2 + k], expected[k], 1e-9 * 32768) << b << " " << k;
          }
        }
      }
    }
  }
}

TEST(Output, MatchesADirectDftOfEachWindowedBlock) {
  for (int bits : {8, 16}) {
    for (int n : {2, 4, 64, 512, 4096}) {
      // With fewer than four blocks, WriteSpectra handles each one singly, so this test checks the
      // one-block path against the DFT, up to the largest size the program accepts.
      const int blocks = n >= 4096 ? 2 : 3;
      const std::vector<int> samples = RandomSamples(blocks * n, bits, 7u * n + bits);
      const Analysis run = Analyse(MonoWav(bits, samples), n);
      ASSERT_EQ(run.status, 0) << run.output;
      ASSERT_EQ(run.values.size(), static_cast<std::size_t>(blocks * n / 2));
      for (int b = 0; b < blocks; b++) {
        std::vector<long double> x(n);
        for (int i = 0; i < n; i++) x[i] = bits == 8 ? samples[b * n + i] - 128 : samples[b * n + i];
        const std::vector<long double> expected = ExpectedRecord(x);
        // The tolerance scales with the block's largest magnitude, because rounding error in a
        // transform follows the size of the whole input, not that of a nearly empty bin.
        long double largest = 0;
        for (long double v : expected) largest = std::max(largest, v);
        for (int k = 0; k < n / 2; k++)
          ASSERT_NEAR(run.values[b * n / 2 + k], static_cast<double>(expected[k]), 1e-9 * static_cast<double>(largest))
              << bits << "-bit N=" << n << " block " << b << " bin " << k;
      }
    }
  }
}

TEST(Output, ConstantBlocks) {
  // 8-bit 128 is silence: every magnitude is zero.
  Analysis run = Analyse(MonoWav(8, std::vector<int>(512, 128)), 256);
  ASSERT_EQ(run.values.size(), 256u);
  // Exact equality holds here: the samples become 0 before the transform, so there is nothing to
  // round.
  for (double v : run.values) EXPECT_EQ(v, 0.0);
  // A constant c shows the window's own spectrum: (2/N) |c| sum(window) =
  // 0.84 |c| in bin 0, 0.5 |c| and 0.08 |c| in bins 1 and 2, nothing beyond.
  for (int c : {-32768, -1000, 2000, 32767}) {
    // 64 samples at 64 points give one record of 32 values. For c = -1000 the first three are 840,
    // 500 and 80, since a magnitude loses the sign.
    run = Analyse(MonoWav(16, std::vector<int>(64, c)), 64);
    ASSERT_EQ(run.values.size(), 32u);
    EXPECT_NEAR(run.values[0], 0.84 * std::abs(c), 1e-9 * std::abs(c)) << c;
    EXPECT_NEAR(run.values[1], 0.5 * std::abs(c), 1e-9 * std::abs(c)) << c;
    EXPECT_NEAR(run.values[2], 0.08 * std::abs(c), 1e-9 * std::abs(c)) << c;
    for (int k = 3; k < 32; k++) EXPECT_LT(run.values[k], 1e-9 * std::abs(c)) << "c=" << c << " bin " << k;
  }
}

TEST(Output, TwoPointRecordsHoldOneValue) {
  // window = (-1.39e-17, 1): the record is |w0 x0 + x1|.
  const Analysis run = Analyse(MonoWav(16, {5000, -300, 7, 12}), 2);
  ASSERT_EQ(run.values.size(), 2u);
  // The 5000 enters with a weight near 1.4e-17 and adds about 7e-14, well inside the tolerance,
  // which leaves |-300|.
  EXPECT_NEAR(run.values[0], 300.0, 1e-12);
  EXPECT_NEAR(run.values[1], 12.0, 1e-12);
}

struct CountCase {
  const char* name;
  Bytes wav;
  std::size_t records;
};

// googletest finds this through the argument's namespace, so it must stay beside CountCase;
// without it, failures would print the parameter as raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class RecordCountTest : public ::testing::TestWithParam<CountCase> {};

const int kN = 64;

Bytes Samples8(int count) { return Bytes(static_cast<std::size_t>(count), 200); }

std::vector<CountCase> CountCases() {
  Bytes eightBit = Wav::Header(1, 8).Data(Samples8(3 * kN)).bytes;
  // The last two cases declare a data length that differs from the bytes supplied. Claiming 640
  // bytes with 133 present yields 133 / 64 = 2 records; claiming 255 bytes of 16-bit data yields
  // 127 whole samples and so 1 record, although more bytes follow.
  return {
      {"3N samples", eightBit, 3},
      {"4N - 1 samples", Wav::Header(1, 8).Data(Samples8(4 * kN - 1)).bytes, 3},
      {"exactly N", Wav::Header(1, 8).Data(Samples8(kN)).bytes, 1},
      {"fewer than N 16-bit", MonoWav(16, std::vector<int>(kN - 1, 5)), 0},
      {"no samples", MonoWav(16, {}), 0},
      // Only the data chunk is analysed, never what follows it.
      {"LIST after the data", Wav::Header(1, 8).Data(Samples8(2 * kN)).Chunk("LIST", Samples8(3 * kN)).bytes, 2},
      {"trailing bytes after the data", Wav::Header(1, 8).Data(Samples8(kN + 10)).Raw(Samples8(5 * kN)).bytes, 1},
      {"data length past the end", Wav::Header(1, 8).Chunk("data", 10 * kN, Samples8(2 * kN + 5)).bytes, 2},
      {"16-bit odd data length", Wav::Header(1, 16).Chunk("data", 4 * kN - 1, Samples8(4 * kN + 100)).bytes, 1},
  };
}

TEST_P(RecordCountTest, OneRecordPerFullBlockOfTheDataChunk) {
  const Analysis run = Analyse(GetParam().wav, kN);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.values.size(), GetParam().records * kN / 2);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordCountTest, ::testing::ValuesIn(CountCases()), ByCaseName());

TEST(Output, LongInputStreamsThroughInOrder) {
  // Many read pieces: records must come out complete and in block order.
  const int n = 16, blocks = 30000;
  // A block is 32 bytes, so a 256 KiB read holds 8192 blocks and the input takes four reads, the
  // last one partial. Block b holds the constant b, so a lost or swapped record shows in bin 0.
  std::vector<int> samples(static_cast<std::size_t>(n) * blocks);
  for (int b = 0; b < blocks; b++)
    for (int i = 0; i < n; i++) samples[static_cast<std::size_t>(b) * n + i] = b % 30000;
  const Analysis run = Analyse(MonoWav(16, samples), n);
  ASSERT_EQ(run.values.size(), static_cast<std::size_t>(blocks) * n / 2);
  // The step of 997 is 1 modulo 4, so successive checks fall on each position within a group of
  // four in turn.
  for (int b = 0; b < blocks; b += 997)
    EXPECT_NEAR(run.values[static_cast<std::size_t>(b) * n / 2], 0.84 * (b % 30000), 1e-6) << b;
}

// Whatever stands at the output path (nothing, a longer file, an empty
// file), the run writes the same records and the same messages, and holds
// no disk space beyond them.
TEST(Output, SameResultWhateverTheOutputWas) {
  const TempDir dir;
  std::vector<int> samples(64 * 1000 + 17);
  // 7919 is odd, so the products run through all 65536 residues before repeating, and these 64017
  // samples are all different.
  for (std::size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int>((i * 7919) % 65536) - 32768;
  const std::string input = dir.Write("in.wav", MonoWav(16, samples));
  const std::string output = dir.Path("out.bin");
  Bytes reference;
  for (const char* before : {"nothing", "a longer file", "an empty file", "nothing"}) {
    // Clears what the previous round wrote; on the first round there is nothing to remove, so the
    // result is ignored.
    std::remove(output.c_str());
    if (std::string(before) == "a longer file") dir.Write("out.bin", Bytes(1 << 20, 0xAB));
    if (std::string(before) == "an empty file") dir.Write("out.bin", {});
    const RunResult r = RunProgram(kProgram, {input, output, "64"});
    EXPECT_EQ(r.status, 0) << before;
    EXPECT_EQ(r.output, "Performing 64 point FFTs on a 16-bit wave file with 64017 samples") << before;
    const Bytes records = ReadFile(output);
    ASSERT_EQ(records.size(), 1000u * 64 * 4) << before;
    // The first round supplies the reference, and the later ones are compared with it.
    if (reference.empty()) reference = records;
    EXPECT_TRUE(records == reference) << before;
    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    // Space reserved past the end of a file does not show in st_size, so the allocated 512-byte
    // units are counted. The limit is the size rounded up to 64 KiB, leaving room for filesystem
    // block sizes: 256000 bytes may hold 262144.
    EXPECT_LE(info.st_blocks * 512, (info.st_size + 65535) / 65536 * 65536)
        << "space held beyond the records, " << before;
  }
}

TEST(Output, FailedWritesAreReported) {
  TempDir dir;
  for (int samples : {64, 200000}) {  // flushed at close, and in the block loop
    const std::string input = dir.Write("in.wav", MonoWav(16, std::vector<int>(samples, 1)));
    const RunResult r = RunProgram(kProgram, {input, "/dev/full", "64"});
    // The progress message ends without a line break, so the text from Fail follows it directly.
    // /dev/full is a character device, which keeps the messages on standard output.
    EXPECT_EQ(r.output, "Performing 64 point FFTs on a 16-bit wave file with " + std::to_string(samples) +
                            " samplesError writing output file!\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace

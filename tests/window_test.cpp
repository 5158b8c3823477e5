// The windows: Blackman as wavspec has it at every N, the family's known
// values, periodicity and coherent gains, a weighted tone at 0 dBFS, the
// parser and the titles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "large_fft.h"
#include "test_support.h"
#include "trig.h"
#include "window.h"

namespace {

std::vector<double> Window(const WindowChoice& choice, int n) {
  std::vector<double> w(n, -7.0);
  FillAnalysisWindow(choice, w.data(), n);
  return w;
}

WindowChoice Kaiser(double beta) { return {WindowShape::kKaiser, beta}; }

bool Same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Windows, BlackmanIsWavspecsWindowUpTo4096) {
  for (int n = 1; n <= 4096; n *= 2) {
    std::vector<double> expected(n);
    FillWindow(expected.data(), n);
    const std::vector<double> got = Window({}, n);
    for (int i = 0; i < n; i++) ASSERT_TRUE(Same(got[i], expected[i])) << "N=" << n << " i=" << i;
  }
}

// Past the build-time table, the formula in its order, bit for bit.
TEST(Windows, BlackmanPast4096IsTheFormulaBitForBit) {
  const double twoPi = 6.283185307179586, fourPi = 12.566370614359172;
  for (int n = 8192; n <= kMaxWindowPoints; n *= 2) {
    const std::vector<double> got = Window({}, n);
    for (int i = 0; i < n; i++) {
      const double a = (i * twoPi) / n;
      const double t = 0.42 - 0.5 * RoundedCos(a);
      const double b = (i * fourPi) / n;
      ASSERT_TRUE(Same(got[i], RoundedCos(b) * 0.08 + t)) << "N=" << n << " i=" << i;
    }
  }
}

// A weight the window must have: at index `index` of N (-1 standing for
// N/2, -2 for N/4), `value` within `tolerance` (0: exactly).
struct KnownValue {
  int index;
  double value;
  double tolerance;
};

// The flat top's coefficients, summed as its ends and its middle take them.
const double kFlatTopEnd = 0.21557895 - 0.41663158 + 0.277263158 - 0.083578947 + 0.006947368;
const double kFlatTopPeak = 0.21557895 + 0.41663158 + 0.277263158 + 0.083578947 + 0.006947368;

TEST(Windows, KnownValuesAtEverySize) {
  struct Case {
    WindowChoice choice;
    std::vector<KnownValue> values;
  };
  const Case cases[] = {
      {{WindowShape::kBlackman}, {{0, 0.0, 1e-16}, {-1, 1.0, 1e-15}, {-2, 0.42 - 0.08, 1e-15}}},
      {{WindowShape::kHann}, {{0, 0.0, 0}, {-1, 1.0, 0}, {-2, 0.5, 1e-16}}},
      {{WindowShape::kHamming}, {{0, 0.08, 1e-16}, {-1, 1.0, 0}, {-2, 0.54, 1e-16}}},
      {{WindowShape::kFlatTop}, {{0, kFlatTopEnd, 1e-15}, {-1, kFlatTopPeak, 1e-15}}},
      {Kaiser(9), {{0, 1 / std::cyl_bessel_i(0.0, 9.0), 1e-17}, {-1, 1.0, 0}}},
      {Kaiser(0.5), {{0, 1 / std::cyl_bessel_i(0.0, 0.5), 1e-15}, {-1, 1.0, 0}}},
      {Kaiser(100), {{0, 1 / std::cyl_bessel_i(0.0, 100.0), 1e-56}, {-1, 1.0, 0}}},
  };
  for (int n : {8, 64, 4096, 16384, kMaxWindowPoints}) {
    for (const Case& c : cases) {
      const std::vector<double> w = Window(c.choice, n);
      for (const KnownValue& v : c.values) {
        const int i = v.index == -1 ? n / 2 : v.index == -2 ? n / 4 : v.index;
        if (v.tolerance == 0) EXPECT_EQ(w[i], v.value) << WindowTitle(c.choice) << ", N=" << n << " i=" << i;
        else EXPECT_NEAR(w[i], v.value, v.tolerance) << WindowTitle(c.choice) << ", N=" << n << " i=" << i;
      }
    }
  }
}

// The Kaiser window inside: the weight at r = (2i - N)/N is
// I0(beta sqrt(1 - r^2)) / I0(beta), against the standard library's I0.
TEST(Windows, KaiserFollowsTheBesselFunction) {
  const int n = 1024;
  for (double beta : {0.25, 3.0, 9.0, 30.0, 100.0}) {
    const std::vector<double> w = Window(Kaiser(beta), n);
    for (int i = 0; i < n; i += 37) {
      const double r = (2.0 * i - n) / n;
      const double expected = std::cyl_bessel_i(0.0, beta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, beta);
      ASSERT_NEAR(w[i], expected, 1e-14 * expected) << "beta " << beta << " i=" << i;
    }
  }
}

TEST(Windows, RectangularAndKaiserZeroAreAllOnes) {
  for (const WindowChoice& choice : {WindowChoice{WindowShape::kRectangular}, Kaiser(0)}) {
    for (double v : Window(choice, 512)) ASSERT_EQ(v, 1.0) << WindowTitle(choice);
  }
}

// Periodic over N: weight N - i is weight i (to the last bits for the
// cosine windows, exactly for Kaiser), and weight 0 is the one without a
// partner. A window over N - 1 points would have a partner for 0 and
// differ here by about 1/N.
TEST(Windows, EveryWindowIsPeriodicOverN) {
  const WindowChoice choices[] = {{WindowShape::kBlackman},
                                  {WindowShape::kHann},
                                  {WindowShape::kHamming},
                                  {WindowShape::kFlatTop},
                                  Kaiser(9),
                                  Kaiser(42.5)};
  for (int n : {16, 2048, 8192, kMaxWindowPoints}) {
    for (const WindowChoice& choice : choices) {
      const std::vector<double> w = Window(choice, n);
      for (int i = 1; i < n; i++) {
        if (choice.shape == WindowShape::kKaiser) ASSERT_EQ(w[i], w[n - i]) << WindowTitle(choice) << " i=" << i;
        else ASSERT_NEAR(w[i], w[n - i], 2e-15) << WindowTitle(choice) << ", N=" << n << " i=" << i;
      }
    }
  }
}

// Kaiser's gain is the mean of I0(beta sqrt(1 - x^2)) / I0(beta) over
// [-1, 1], sinh(beta) / (beta I0(beta)); the sum over N points is the
// trapezoid rule for it, within 1e-9 from N = 4096 up.
TEST(Windows, CoherentGains) {
  struct Case {
    WindowChoice choice;
    double gain;
    double tolerance;
  };
  const Case cases[] = {
      {{WindowShape::kBlackman}, 0.42, 1e-14},
      {{WindowShape::kHann}, 0.5, 1e-14},
      {{WindowShape::kHamming}, 0.54, 1e-14},
      {{WindowShape::kRectangular}, 1.0, 0},
      {{WindowShape::kFlatTop}, 0.21557895, 1e-14},
      {Kaiser(9), std::sinh(9.0) / (9.0 * std::cyl_bessel_i(0.0, 9.0)), 1e-9},
      {Kaiser(30), std::sinh(30.0) / (30.0 * std::cyl_bessel_i(0.0, 30.0)), 1e-9},
  };
  for (int n : {4096, 16384, kMaxWindowPoints}) {
    for (const Case& c : cases) {
      const std::vector<double> w = Window(c.choice, n);
      if (c.tolerance == 0) EXPECT_EQ(CoherentGain(w.data(), n), c.gain) << WindowTitle(c.choice);
      else EXPECT_NEAR(CoherentGain(w.data(), n), c.gain, c.tolerance) << WindowTitle(c.choice) << ", N=" << n;
    }
  }
}

// What the gain is for: a full-scale sine at a bin's centre, weighted by
// any window, comes out of the transform as the gain, so that dividing by
// it puts the sine at 0 dBFS.
TEST(Windows, DividingByTheGainKeepsAFullScaleSineAtOne) {
  const int n = 16384, bin = 4000;
  LargeTransform transform;
  ASSERT_TRUE(transform.Prepare(n));
  const double pi = 3.141592653589793;
  for (const WindowChoice& choice :
       {WindowChoice{WindowShape::kBlackman}, WindowChoice{WindowShape::kHann}, WindowChoice{WindowShape::kHamming},
        WindowChoice{WindowShape::kRectangular}, WindowChoice{WindowShape::kFlatTop}, Kaiser(9)}) {
    const std::vector<double> w = Window(choice, n);
    std::vector<double> block(n), out(n / 2);
    for (int i = 0; i < n; i++)
      block[i] = std::sin(2 * pi * static_cast<double>(static_cast<long>(bin) * i % n) / n) * w[i];
    transform.Magnitudes(block.data(), out.data());
    EXPECT_NEAR(out[bin] / CoherentGain(w.data(), n), 1.0, 1e-9) << WindowTitle(choice);
  }
}

// Hashes of each window at N = 65536, taken once from a verified build:
// the same bits on every machine and build.
TEST(Windows, EveryBuildGivesThePinnedBits) {
  const std::pair<const char*, std::uint64_t> pinned[] = {
      {"blackman", 0x01e29fd43cf686e9ull}, {"hann", 0xfc9739b1a767484eull},   {"hamming", 0x94f45f63568d2da8ull},
      {"flattop", 0x8547a545b6494346ull},  {"kaiser", 0x3d8ea1db325e1fb3ull}, {"kaiser:37.25", 0x6c112e55d5e21f53ull},
  };
  for (const auto& [text, hash] : pinned) {
    WindowChoice choice;
    ASSERT_TRUE(ParseWindow(text, choice));
    const std::uint64_t got = Fnv1a(Window(choice, kMaxWindowPoints));
    EXPECT_EQ(got, hash) << text << " got 0x" << std::hex << got;
  }
}

TEST(WindowParser, AcceptsTheNamesAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool accepted;
    WindowShape shape;
    double beta;
  };
  const WindowShape k = WindowShape::kKaiser;
  const Case cases[] = {
      {"blackman", true, WindowShape::kBlackman, 9},
      {"hann", true, WindowShape::kHann, 9},
      {"hamming", true, WindowShape::kHamming, 9},
      {"rectangular", true, WindowShape::kRectangular, 9},
      {"flattop", true, WindowShape::kFlatTop, 9},
      {"kaiser", true, k, 9},
      {"kaiser:9", true, k, 9},
      {"kaiser:0", true, k, 0},
      {"kaiser:8.5", true, k, 8.5},
      {"kaiser:0.25", true, k, 0.25},
      {"kaiser:007", true, k, 7},
      {"kaiser:100", true, k, 100},
      {"kaiser:100.000", true, k, 100},
      {"", false, {}, 0},
      {"Hann", false, {}, 0},
      {"BLACKMAN", false, {}, 0},
      {"hanning", false, {}, 0},
      {"flat", false, {}, 0},
      {" hann", false, {}, 0},
      {"hann ", false, {}, 0},
      {"kaiser:", false, {}, 0},
      {"kaiser 9", false, {}, 0},
      {"kaiser=9", false, {}, 0},
      {"kaiser:-1", false, {}, 0},
      {"kaiser:-0", false, {}, 0},
      {"kaiser:+3", false, {}, 0},
      {"kaiser:nan", false, {}, 0},
      {"kaiser:inf", false, {}, 0},
      {"kaiser:1e1", false, {}, 0},
      {"kaiser:0x10", false, {}, 0},
      {"kaiser:9.", false, {}, 0},
      {"kaiser:.5", false, {}, 0},
      {"kaiser:9,5", false, {}, 0},
      {"kaiser:9:2", false, {}, 0},
      {"kaiser: 9", false, {}, 0},
      {"kaiser:100.5", false, {}, 0},
      {"kaiser:101", false, {}, 0},
      {"kaiser:99999999999999999999999999999999999999", false, {}, 0},
      {"hann:9", false, {}, 0},
  };
  for (const Case& c : cases) {
    WindowChoice choice{WindowShape::kHamming, 1.5};
    EXPECT_EQ(ParseWindow(c.text, choice), c.accepted) << "'" << c.text << "'";
    if (c.accepted) {
      EXPECT_EQ(choice.shape, c.shape) << c.text;
      EXPECT_EQ(choice.beta, c.beta) << c.text;
    } else {
      EXPECT_EQ(choice.shape, WindowShape::kHamming) << "a refused text leaves the choice alone: " << c.text;
      EXPECT_EQ(choice.beta, 1.5) << c.text;
    }
  }
}

// Every name the message lists is one the parser takes (BETA standing
// for a number), and every shape has one.
TEST(WindowParser, TheListedNamesAreTheAcceptedOnes) {
  const std::string names = WindowNames();
  std::vector<bool> shapes(6, false);
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t end = names.find(", ", start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    const std::size_t beta = name.find("BETA");
    if (beta != std::string::npos) name.replace(beta, 4, "12.5");
    WindowChoice choice;
    ASSERT_TRUE(ParseWindow(name, choice)) << name;
    shapes[static_cast<int>(choice.shape)] = true;
    start = end + 2;
  }
  for (std::size_t s = 0; s < shapes.size(); s++) EXPECT_TRUE(shapes[s]) << "shape " << s << " is not listed";
}

TEST(WindowParser, TitlesNameTheWindow) {
  const std::pair<const char*, const char*> cases[] = {
      {"blackman", "Blackman window"},
      {"hann", "Hann window"},
      {"hamming", "Hamming window"},
      {"rectangular", "Rectangular window"},
      {"flattop", "Flat top window"},
      {"kaiser", "Kaiser window (\u03b2 = 9)"},
      {"kaiser:8.5", "Kaiser window (\u03b2 = 8.5)"},
      {"kaiser:0.1", "Kaiser window (\u03b2 = 0.1)"},
      {"kaiser:100.0", "Kaiser window (\u03b2 = 100)"},
      {"kaiser:0", "Kaiser window (\u03b2 = 0)"},
  };
  for (const auto& [text, title] : cases) {
    WindowChoice choice;
    ASSERT_TRUE(ParseWindow(text, choice)) << text;
    EXPECT_EQ(WindowTitle(choice), title) << text;
  }
}

}  // namespace

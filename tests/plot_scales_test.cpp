// The colour scale's top set from the input's loudest level (--top auto).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pictures.h"
#include "test_support.h"

namespace {

const std::string kTool = WAVSPEC_PLOT_EXE;

struct AutoTopCase {
  const char* name;
  double amplitude;  // of a sine at a bin centre: its level is 20 log10(amplitude) dBFS
  std::string top;   // the --top that auto must give
  std::string image;
  bool piped;
};

class AutoTopTest : public ::testing::TestWithParam<AutoTopCase> {};

// The loudest level rounded up to 5 dB: the same bytes as that --top given.
TEST_P(AutoTopTest, SameAsTheLoudestLevelRoundedUp) {
  const AutoTopCase& c = GetParam();
  const TempDir dir;
  const Bytes wav = Tone(16000, 1000, c.amplitude, 1.0);  // bin 64 at N = 1024
  const std::string path = dir.Write("tone.wav", wav);
  const std::string input(wav.begin(), wav.end());
  auto draw = [&](const std::string& top, const std::string& image) {
    const RunResult r = RunProgram(kTool, {"--top", top, "--no-title", c.piped ? "-" : path, dir.Path(image)},
                                   c.piped ? input : "");
    EXPECT_EQ(r.status, 0) << r.errors;
    return ReadFile(dir.Path(image));
  };
  const Bytes automatic = draw("auto", "auto." + c.image), given = draw(c.top, "given." + c.image);
  EXPECT_FALSE(automatic.empty());
  EXPECT_TRUE(automatic == given) << "--top auto is not --top " << c.top;
  EXPECT_FALSE(automatic == draw(std::to_string(std::stoi(c.top) + 5), "other." + c.image));
}

INSTANTIATE_TEST_SUITE_P(Tops, AutoTopTest,
                         ::testing::Values(AutoTopCase{"quiet", 0.008, "-40", "png", false},
                                           AutoTopCase{"quiet pipe", 0.008, "-40", "png", true},
                                           AutoTopCase{"loud", 0.55, "-5", "png", false},
                                           AutoTopCase{"very quiet page", 0.00002, "-90", "html", false}),
                         ByCaseName());

TEST(AutoTop, SilenceKeepsZero) {
  const TempDir dir;
  const std::string path = dir.Write("silence.wav", Tone(8000, 1000, 0, 0.5));
  for (const std::string top : {"auto", "0"}) {
    const RunResult r = RunProgram(kTool, {"--top", top, path, dir.Path(top + ".png")});
    ASSERT_EQ(r.status, 0) << r.errors;
  }
  EXPECT_TRUE(ReadFile(dir.Path("auto.png")) == ReadFile(dir.Path("0.png")));
}

}  // namespace

// Tick values and labels of the picture's axes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan/axes.h"
#include "test_support.h"

namespace {

// Checks the tick functions of plan/axes.h against tables of expected labels, and Scale's two
// mappings against each other. A TickCase picks one tick function by its kind; Labels reduces the
// result to its text, so one comparison covers the number, order and wording of the ticks, and
// their distances are then measured with the same Scale. A separate test takes values to positions
// and back on linear, log and warped scales.
std::vector<std::string> Labels(const std::vector<Tick>& ticks) {
  std::vector<std::string> labels;
  for (const Tick& t : ticks) labels.push_back(t.label);
  return labels;
}

// kThousands is LinearTicks with a third argument of 1000, which labels 8000 as "8". kTime is the
// last branch of the choice in the test, so a kind added here without a branch of its own would
// run as TimeTicks.
enum class Ticks { kLinear, kThousands, kLog, kTime, kWarped };

struct TickCase {
  const char* name;
  // Filled in order: value at position 0, value at the far end, length of the axis, then
  // optionally the log flag, the warp and the mel formula.
  Scale scale;
  Ticks kind;
  // Least distance between neighbouring ticks, in the units of Scale::Position, not in the axis's
  // values.
  double spacing;
  std::vector<std::string> labels;
};

class TickTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickTest, RoundValuesWithFittingLabels) {
  const TickCase& c = GetParam();
  const std::vector<Tick> ticks = c.kind == Ticks::kLinear      ? LinearTicks(c.scale, c.spacing)
                                  : c.kind == Ticks::kThousands ? LinearTicks(c.scale, c.spacing, 1000)
                                  : c.kind == Ticks::kLog       ? LogTicks(c.scale, c.spacing)
                                  : c.kind == Ticks::kWarped    ? WarpedTicks(c.scale, c.spacing)
                                                                : TimeTicks(c.scale, c.spacing);
  EXPECT_EQ(Labels(ticks), c.labels);
  // Starts at the second tick, so a list of none or one passes here and only the labels can fail
  // it. Log ticks need just 0.3 of the spacing, as 1-2-5 steps are uneven; 1e-9 absorbs rounding.
  for (std::size_t i = 1; i < ticks.size(); i++)
    EXPECT_GE(c.scale.Position(ticks[i].value) - c.scale.Position(ticks[i - 1].value),
              c.spacing * (c.kind == Ticks::kLog ? 0.3 : 1.0) - 1e-9);
}

// The steps follow from length and spacing. For "kHz", 1000 Hz would be 60 apart, under 100, so
// ticks come every 2000 Hz, 120 apart. For "log, decades only", a decade is 120 / 3 = 40 long and
// a step from 1 to 2 about 12, under 30, so only powers of ten stay.
INSTANTIATE_TEST_SUITE_P(
    Axes, TickTest,
    ::testing::Values(TickCase{"kHz", {0, 8000, 480}, Ticks::kThousands, 100, {"0", "2", "4", "6", "8"}},
                      TickCase{"Hz with decimals",
                               {0, 11025, 480},
                               Ticks::kThousands,
                               40,
                               {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
                      TickCase{"dB",
                               {-120, 0, 480},
                               Ticks::kLinear,
                               60,
                               {"\u2212120", "\u2212100", "\u221280", "\u221260", "\u221240", "\u221220", "0"}},
                      TickCase{"seconds",
                               {0, 2.3, 1200},
                               Ticks::kTime,
                               100,
                               {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2", "1.4", "1.6", "1.8", "2.0", "2.2"}},
                      TickCase{"minutes",
                               {0, 1041.7, 2000},
                               Ticks::kTime,
                               90,
                               {"0:00", "1:00", "2:00", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00", "9:00", "10:00",
                                "11:00", "12:00", "13:00", "14:00", "15:00", "16:00", "17:00"}},
                      TickCase{"hours",
                               {0, 9000, 1200},
                               Ticks::kTime,
                               150,
                               {"0:00:00", "0:30:00", "1:00:00", "1:30:00", "2:00:00", "2:30:00"}},
                      TickCase{"log",
                               {20, 20000, 480, true},
                               Ticks::kLog,
                               30,
                               {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}},
                      TickCase{"log, decades only", {20, 20000, 120, true}, Ticks::kLog, 30, {"100", "1k", "10k"}},
                      // Round values in Hz, spread as the scale spreads them.
                      TickCase{"mel",
                               {0, 8000, 480, false, FrequencyWarp::kMel},
                               Ticks::kWarped,
                               40,
                               {"0", "300", "600", "1k", "1.5k", "2k", "3k", "4k", "6k", "8k"}},
                      TickCase{"bark, short",
                               {0, 11025, 120, false, FrequencyWarp::kBark},
                               Ticks::kWarped,
                               30,
                               {"0", "1k", "3k", "10k"}},
                      TickCase{"erb, cropped",
                               {100, 4000, 300, false, FrequencyWarp::kErb},
                               Ticks::kWarped,
                               40,
                               {"100", "300", "600", "1k", "2k", "3k"}}),
    ByCaseName());

TEST(Axes, ScaleMapsBothWays) {
  // The log scale starts above zero because zero has no logarithm. Every range must contain 1234,
  // the value tried below.
  for (const Scale& s : {Scale{0, 8000, 480}, Scale{15.625, 8000, 480, true},
                         Scale{0, 8000, 480, false, FrequencyWarp::kMel},
                         Scale{0, 8000, 480, false, FrequencyWarp::kMel, MelFormula::kHtk},
                         Scale{20, 8000, 480, false, FrequencyWarp::kBark},
                         Scale{0, 22050, 480, false, FrequencyWarp::kErb}}) {
    EXPECT_DOUBLE_EQ(s.Position(s.lo), 0);
    EXPECT_DOUBLE_EQ(s.Position(s.hi), 480);
    // An absolute tolerance, since going through logarithms and back rounds.
    EXPECT_NEAR(s.Value(s.Position(1234)), 1234, 1e-9);
  }
}

}  // namespace

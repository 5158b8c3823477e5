/*
 * Picks round tick values for an axis, writes their labels, and converts between values and pixel
 * positions. On linear and time axes the wanted pixel spacing becomes a step in the axis's unit,
 * which is rounded up to a round one; Multiples then lists the ticks in range. Logarithmic axes
 * walk the decades instead, and warped axes try candidates one by one, measuring the gaps with
 * Scale::Position.
 */
#include "plan/axes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Interpolates between the two ends after converting to the axis's own scale. Nothing is clamped,
// so a value outside [lo, hi] lands outside the axis, and lo must differ from hi. Logarithmic from
// 100 to 10000 over 400 pixels, 1000 stands at 200.
double Scale::Position(double value) const {
  if (Warped()) {
    const double a = HzToScale(warp, lo, melFormula), b = HzToScale(warp, hi, melFormula);
    return (HzToScale(warp, value, melFormula) - a) / (b - a) * pixels;
  }
  if (log) return std::log(value / lo) / std::log(hi / lo) * pixels;
  return (value - lo) / (hi - lo) * pixels;
}

// The inverse of Position, branch for branch: a change to one needs the same change in the other.
double Scale::Value(double position) const {
  if (Warped()) {
    const double a = HzToScale(warp, lo, melFormula), b = HzToScale(warp, hi, melFormula);
    return ScaleToHz(warp, a + position / pixels * (b - a), melFormula);
  }
  if (log) return lo * std::pow(hi / lo, position / pixels);
  return lo + position / pixels * (hi - lo);
}

// The step must be above 0 for the logarithm. 0.03 has the power 0.01 and becomes 0.05; 70 needs
// the factor 10 and becomes 100. The tolerance stops a rounding error just above 2 from raising
// the step to 5.
double NiceStep(double step) {
  const double power = std::pow(10.0, std::floor(std::log10(step)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= step * (1 - 1e-9)) return m * power;
  return 10 * power;
}

std::string FormatNumber(double value, int decimals) {
  char text[64];
  // The sign is left off here and decided on the rounded text, so -0.04 with one decimal gives
  // 0.0.
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value));
  std::string result = text;
  // "-0" is written as 0.
  const bool zero = result.find_first_not_of("0.") == std::string::npos;
  return value < 0 && !zero ? "\u2212" + result : result;
}

namespace {

// Decimals a label needs to show multiples of step.
int DecimalsFor(double step) {
  int decimals = 0;
  // A step of 0.25 gives 2.5, then 25, hence two decimals.
  while (decimals < 9 &&
         std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
    decimals++;
  return decimals;
}

// The multiples of step in [lo, hi], counted as integers so that the count
// is bounded (none past kMaxTicks, nor for a step too small to tell the
// multiples apart at lo and hi).
const long kMaxTicks = 1000;

std::vector<double> Multiples(double lo, double hi, double step) {
  std::vector<double> values;
  const double eps = step * 1e-9;
  const double first = std::ceil((lo - eps) / step), last = std::floor((hi + eps) / step);
  if (!(step > 0) || !std::isfinite(first) || !std::isfinite(last) || last - first > kMaxTicks) return values;
  for (long k = 0; k <= static_cast<long>(last - first); k++) {
    // Multiplied out afresh for each tick, so that rounding errors do not add up along the axis.
    const double v = (first + static_cast<double>(k)) * step;
    values.push_back(v == 0 ? 0.0 : v);
  }
  return values;
}

}  // namespace

std::string ClockLabel(double seconds, bool hours, int decimals) {
  // Rounded to the decimals shown first, so that 59.96 s is 1:00.0.
  const double unit = std::pow(10.0, decimals);
  seconds = std::round(seconds * unit) / unit;
  const double whole = std::floor(seconds + 1e-9);
  const long s = static_cast<long>(whole);
  char text[64];
  char fraction[16] = "";
  if (decimals > 0) {
    std::snprintf(fraction, sizeof fraction, "%.*f", decimals, seconds - whole);
    // Drops the leading 0, leaving ".5" to follow the seconds.
    std::snprintf(fraction, sizeof fraction, "%s", std::string(fraction).substr(1).c_str());
  }
  // Without hours the minutes run on past 59: 3700 s reads 61:40.
  if (hours) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld%s", s / 3600, s / 60 % 60, s % 60, fraction);
  else std::snprintf(text, sizeof text, "%ld:%02ld%s", s / 60, s % 60, fraction);
  return text;
}

std::string Duration(double seconds) { return ClockLabel(seconds, seconds >= 3600, 1); }

std::vector<Tick> LinearTicks(const Scale& scale, double minSpacing, double divisor) {
  const double span = scale.hi - scale.lo;
  if (!(span > 0) || scale.pixels <= 0) return {};
  // The value span of minSpacing pixels, rounded up so that ticks never stand closer. For 0 to
  // 22050 Hz over 500 pixels at a spacing of 40, 1764 becomes 2000.
  const double step = NiceStep(span * minSpacing / scale.pixels);
  const int decimals = DecimalsFor(step / divisor);
  std::vector<Tick> ticks;
  for (double v : Multiples(scale.lo, scale.hi, step)) ticks.push_back({v, FormatNumber(v / divisor, decimals)});
  return ticks;
}

std::vector<Tick> LogTicks(const Scale& scale, double minSpacing) {
  std::vector<Tick> ticks;
  if (!(scale.lo > 0) || !(scale.hi > scale.lo)) return ticks;
  const double pixelsPerDecade = scale.pixels / std::log10(scale.hi / scale.lo);
  // 1-2-5 needs log10(2/1) of a decade between 1 and 2; when even whole
  // decades crowd, every 2nd, 5th, 10th ... of them.
  const bool fine = pixelsPerDecade * std::log10(2.0) >= minSpacing;
  const int every = pixelsPerDecade >= minSpacing ? 1 : static_cast<int>(NiceStep(minSpacing / pixelsPerDecade));
  const int lowest = static_cast<int>(std::floor(std::log10(scale.lo))),
            highest = static_cast<int>(std::ceil(std::log10(scale.hi)));
  for (int e = lowest; e <= highest; e++) {
    // Decades are counted from 10^0, not from the low end: with every = 5 the candidates are 1,
    // 100k and so on, whatever the range.
    if (((e % every) + every) % every != 0) continue;
    for (double m : {1.0, 2.0, 5.0}) {
      if (!fine && m != 1.0) continue;
      const double v = m * std::pow(10.0, e);
      if (v < scale.lo * (1 - 1e-9) || v > scale.hi * (1 + 1e-9)) continue;
      char text[32];
      if (v >= 1000) std::snprintf(text, sizeof text, "%gk", v / 1000);
      else std::snprintf(text, sizeof text, "%g", v);
      ticks.push_back({v, text});
    }
  }
  return ticks;
}

std::vector<Tick> WarpedTicks(const Scale& scale, double minSpacing) {
  std::vector<Tick> ticks;
  if (!(scale.hi > scale.lo) || scale.pixels <= 0) return ticks;
  // Candidates by roundness: 0, then for each rank the multiples of
  // m 10^e inside the range, from the largest steps down.
  std::vector<double> kept;
  // Round: one significant digit, or two with a 5 after the first (1.5k).
  auto round = [](double v) {
    if (v == 0) return true;
    const double unit = std::pow(10.0, std::floor(std::log10(v) + 1e-9) - 1);
    const long digits = std::lround(v / unit);
    return std::fabs(v / unit - static_cast<double>(digits)) < 1e-6 && (digits % 10 == 0 || digits % 10 == 5);
  };
  auto tryValue = [&](double v) {
    if (!round(v)) return;
    if (v < scale.lo - 1e-9 * scale.hi || v > scale.hi * (1 + 1e-9)) return;
    const double at = scale.Position(v);
    // The first value to claim a place keeps it, so the order of the calls below sets the
    // priority. This also turns away a value that comes up again under a smaller step, being 0
    // pixels from itself.
    for (double k : kept)
      if (std::fabs(scale.Position(k) - at) < minSpacing * (1 - 1e-9)) return;
    kept.push_back(v);
  };
  tryValue(0);
  const int highest = static_cast<int>(std::ceil(std::log10(scale.hi)));
  for (int e = highest; e >= highest - 4; e--)
    for (double m : {1.0, 5.0, 2.0}) {
      // Five decades of steps: for hi = 11025, e runs from 5 to 1. A step so small that Multiples
      // gives up on it adds nothing.
      const double step = m * std::pow(10.0, e);
      for (double v : Multiples(scale.lo, scale.hi, step)) tryValue(v);
    }
  std::sort(kept.begin(), kept.end());
  for (double v : kept) {
    char text[32];
    if (v >= 1000) std::snprintf(text, sizeof text, "%gk", v / 1000);
    else std::snprintf(text, sizeof text, "%g", v);
    ticks.push_back({v, text});
  }
  return ticks;
}

// The limits of 60 and 3600 must match those in TimeTicks. They test the end of the axis, not its
// length.
std::string TimeAxisTitle(const Scale& scale) {
  if (scale.hi >= 3600) return "Time (h:mm:ss)";
  if (scale.hi >= 60) return "Time (m:ss)";
  return "Time (s)";
}

std::vector<Tick> TimeTicks(const Scale& scale, double minSpacing) {
  if (scale.hi < 60) return LinearTicks(scale, minSpacing);
  const double wanted = (scale.hi - scale.lo) * minSpacing / scale.pixels;
  // Steps that suit a clock: a wanted 12 s becomes 15, where NiceStep would give 20.
  static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
  double step = 0;
  for (double s : kSteps)
    if (s >= wanted) {
      step = s;
      break;
    }
  if (step == 0) step = 3600 * NiceStep(wanted / 3600);
  // The table starts at 1 s, too coarse for a close view: a wanted 0.3 becomes 0.5, and the labels
  // gain a decimal.
  if (wanted < 1) step = NiceStep(wanted);
  const int decimals = DecimalsFor(step);
  const bool hours = scale.hi >= 3600;
  std::vector<Tick> ticks;
  for (double v : Multiples(scale.lo, scale.hi, step)) ticks.push_back({v, ClockLabel(v, hours, decimals)});
  return ticks;
}

// Tick values and labels for the picture's axes: round values ("nice
// numbers", 1, 2 or 5 times a power of ten), and the mapping between a
// value and a position along an axis.
#ifndef WAVSPEC_PLOT_AXES_H
#define WAVSPEC_PLOT_AXES_H

#include <string>
#include <vector>

#include "scales/frequency_scales.h"

struct Tick {
  double value;
  std::string label;
};

// A value range drawn along `pixels` pixels, linear or logarithmic
// (lo > 0 then), or spaced evenly in a frequency scale (warp: mel, Bark,
// ERB; scales/frequency_scales.h). Position 0 is lo, `pixels` is hi.
struct Scale {
  double lo, hi;
  double pixels;
  bool log = false;
  FrequencyWarp warp = FrequencyWarp::kLinear;  // kMel, kBark or kErb: warped (log stands for kLog)
  MelFormula melFormula = MelFormula::kSlaney;
  bool Warped() const { return warp == FrequencyWarp::kMel || warp == FrequencyWarp::kBark || warp == FrequencyWarp::kErb; }
  double Position(double value) const;
  double Value(double position) const;
};

// The smallest step of the form {1, 2, 5} x 10^k that is at least `step`.
double NiceStep(double step);

// Ticks at multiples of a nice step, spaced at least minSpacing pixels
// apart, labelled with as many decimals as the step needs; `divisor`
// scales the labels (1000: Hz shown as kHz).
std::vector<Tick> LinearTicks(const Scale& scale, double minSpacing, double divisor = 1);

// Ticks at 1, 2 and 5 times the powers of ten in range (only the powers
// of ten when those would crowd closer than minSpacing), labelled in Hz
// with a k for thousands: 50, 100, 200, 1k, 2k, 10k.
std::vector<Tick> LogTicks(const Scale& scale, double minSpacing);

// Ticks of a warped frequency axis (Scale::Warped) at round values in Hz,
// the roundest first (powers of ten, then their 2 and 5 times, then the
// rest of the 1-2-5 steps between), each kept where it stands at least
// minSpacing pixels from those kept; labelled as LogTicks labels them.
std::vector<Tick> WarpedTicks(const Scale& scale, double minSpacing);

// Time ticks in seconds. Below a minute: plain seconds ("0", "0.5", "1");
// from a minute: m:ss; from an hour: h:mm:ss, at steps of 1, 2, 5, 10, 15,
// 30 seconds, 1, 2, 5, 10, 15, 30 minutes, 1, 2, 5 ... hours.
std::vector<Tick> TimeTicks(const Scale& scale, double minSpacing);

// The time axis title that goes with TimeTicks' labels for this range.
std::string TimeAxisTitle(const Scale& scale);

// A time as m:ss, or h:mm:ss with hours, and the decimals given.
std::string ClockLabel(double seconds, bool hours, int decimals);
// A time as m:ss.s, or h:mm:ss.s from an hour, for messages.
std::string Duration(double seconds);

// A number with the decimals given, and U+2212 for the minus sign.
std::string FormatNumber(double value, int decimals);

#endif

/*
 * Converts frequencies between Hz and five scales, and builds triangular mel filters on top of
 * those conversions. HzToScale and ScaleToHz are inverses when given the same warp and mel
 * formula. For mel bands, MelEdges spaces the band edges evenly in mels, MelWeights turns them
 * into a bands-by-bins table, and ApplyMelWeights applies that table to one record at a time, so
 * the table need be built only once.
 */
#include "scales/frequency_scales.h"

#include <algorithm>
#include <cmath>

namespace {

// Slaney's mel scale: 200/3 Hz a mel up to 1000 Hz (15 mels), then a
// factor of 6.4 every 27 mels.
const double kSlaneyStep = 200.0 / 3;
const double kSlaneyBreakHz = 1000;
const double kSlaneyBreakMel = kSlaneyBreakHz / kSlaneyStep;
const double kSlaneyLogStep = std::log(6.4) / 27;

}  // namespace

// Matches the exact lower-case name; on failure warp keeps its previous value.
bool ParseFrequencyWarp(const std::string& text, FrequencyWarp& warp) {
  const struct {
    const char* name;
    FrequencyWarp warp;
  } kNames[] = {{"linear", FrequencyWarp::kLinear},
                {"log", FrequencyWarp::kLog},
                {"mel", FrequencyWarp::kMel},
                {"bark", FrequencyWarp::kBark},
                {"erb", FrequencyWarp::kErb}};
  for (const auto& n : kNames)
    if (text == n.name) return warp = n.warp, true;
  return false;
}

const char* FrequencyWarpName(FrequencyWarp warp) {
  switch (warp) {
    case FrequencyWarp::kLinear: return "linear";
    case FrequencyWarp::kLog: return "log";
    case FrequencyWarp::kMel: return "mel";
    case FrequencyWarp::kBark: return "bark";
    case FrequencyWarp::kErb: return "erb";
  }
  return "linear";
}

double HzToMel(double hz, MelFormula formula) {
  if (formula == MelFormula::kHtk) return 2595 * std::log10(1 + hz / 700);
  if (hz < kSlaneyBreakHz) return hz / kSlaneyStep;
  // 6400 Hz gives 15 + 27 = 42 mels, and MelToHz takes 42 back to 6400.
  return kSlaneyBreakMel + std::log(hz / kSlaneyBreakHz) / kSlaneyLogStep;
}

double MelToHz(double mel, MelFormula formula) {
  if (formula == MelFormula::kHtk) return 700 * (std::pow(10.0, mel / 2595) - 1);
  if (mel < kSlaneyBreakMel) return mel * kSlaneyStep;
  return kSlaneyBreakHz * std::exp(kSlaneyLogStep * (mel - kSlaneyBreakMel));
}

double HzToScale(FrequencyWarp warp, double hz, MelFormula formula) {
  switch (warp) {
    case FrequencyWarp::kLinear: return hz;
    // Needs hz above 0: at 0 the logarithm is minus infinity.
    case FrequencyWarp::kLog: return std::log(hz);
    case FrequencyWarp::kMel: return HzToMel(hz, formula);
    case FrequencyWarp::kBark: return 26.81 * hz / (1960 + hz) - 0.53;
    case FrequencyWarp::kErb: return 21.4 * std::log10(1 + 0.00437 * hz);
  }
  return hz;
}

double ScaleToHz(FrequencyWarp warp, double value, MelFormula formula) {
  switch (warp) {
    case FrequencyWarp::kLinear: return value;
    case FrequencyWarp::kLog: return std::exp(value);
    case FrequencyWarp::kMel: return MelToHz(value, formula);
    // Solves the formula in HzToScale for hz, where 26.28 is 26.81 - 0.53. The value must stay
    // below 26.28, which the scale approaches but never reaches as hz grows.
    case FrequencyWarp::kBark: return 1960 * (value + 0.53) / (26.28 - value);
    case FrequencyWarp::kErb: return (std::pow(10.0, value / 21.4) - 1) / 0.00437;
  }
  return value;
}

std::vector<double> MelEdges(int bands, double fmin, double fmax, MelFormula formula) {
  const double lo = HzToMel(fmin, formula), hi = HzToMel(fmax, formula);
  // Band k rises from edge k to its peak at edge k + 1 and falls to edge k + 2, so three bands
  // need five edges.
  const int count = bands + 2;
  std::vector<double> edges(static_cast<std::size_t>(count));
  // Evenly spaced as numpy's linspace spaces them: lo + i (hi - lo) / (count - 1),
  // the last exactly hi.
  const double step = (hi - lo) / (count - 1);
  for (int i = 0; i < count; i++) edges[static_cast<std::size_t>(i)] = MelToHz(lo + i * step, formula);
  // Converted from hi itself, since lo + i * step can miss it by a rounding error.
  edges.back() = MelToHz(hi, formula);
  return edges;
}

std::vector<double> MelWeights(double rate, int points, int bins, int bands, double fmin, double fmax,
                               MelFormula formula, bool slaneyNorm) {
  const std::vector<double> e = MelEdges(bands, fmin, fmax, formula);
  std::vector<double> weights(static_cast<std::size_t>(bands) * static_cast<std::size_t>(bins), 0.0);
  for (int k = 0; k < bands; k++) {
    const auto ek = static_cast<std::size_t>(k);
    const double below = e[ek + 1] - e[ek], above = e[ek + 2] - e[ek + 1];
    // Scales each triangle to unit area over Hz: edges at 100, 200 and 400 Hz give a height of 2 /
    // 300, and half of 300 times that is 1.
    const double norm = slaneyNorm ? 2 / (e[ek + 2] - e[ek]) : 1;
    for (int j = 0; j < bins; j++) {
      const double f = j * rate / points;
      // With those edges, 150 Hz gives min(0.5, 1.25) = 0.5 and 300 Hz gives min(2, 0.5) = 0.5,
      // while 450 Hz makes upper negative and the weight 0. The edges must be distinct, as their
      // distances are divisors. A band too narrow to hold a bin gets only zeros.
      const double lower = -(e[ek] - f) / below, upper = (e[ek + 2] - f) / above;
      double w = std::max(0.0, std::min(lower, upper));
      weights[ek * static_cast<std::size_t>(bins) + static_cast<std::size_t>(j)] = w * norm;
    }
  }
  return weights;
}

// Weights apply to power, not magnitude: magnitudes 3 and 4 with weights of 1 give sqrt(9 + 16) =
// 5. out must not overlap magnitudes, which are read again for every band.
void ApplyMelWeights(const std::vector<double>& weights, int bins, int bands, const double* magnitudes,
                     double* out) {
  for (int k = 0; k < bands; k++) {
    const double* row = weights.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(bins);
    double sum = 0;
    for (int j = 0; j < bins; j++) sum += row[j] * (magnitudes[j] * magnitudes[j]);
    out[k] = std::sqrt(sum);
  }
}

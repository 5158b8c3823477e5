// The frequency scales of the field, as functions of Hz, and the mel
// filterbank that turns a spectrum's bins into mel bands.
//
//   linear  f
//   log     ln f
//   mel     HTK: 2595 log10(1 + f / 700)
//           Slaney: f / (200/3) below 1000 Hz, 15 + ln(f / 1000) / (ln 6.4 / 27)
//           from 1000 Hz on (linear below 1 kHz, logarithmic above)
//   bark    Traunmueller (1990): 26.81 f / (1960 + f) - 0.53, without the
//           corrections below 2 and above 20.1 Bark (so that it inverts
//           exactly: f = 1960 (z + 0.53) / (26.28 - z))
//   erb     Glasberg and Moore (1990), the ERB-rate: 21.4 log10(1 + 0.00437 f)
//
// Each is increasing, so that an axis may be spaced evenly in it.
#ifndef WAVSPEC_PLOT_FREQUENCY_SCALES_H
#define WAVSPEC_PLOT_FREQUENCY_SCALES_H

#include <string>
#include <vector>

enum class FrequencyWarp { kLinear, kLog, kMel, kBark, kErb };
enum class MelFormula { kSlaney, kHtk };

// The text of --frequency-scale: "linear", "log", "mel", "bark", "erb";
// false for anything else.
bool ParseFrequencyWarp(const std::string& text, FrequencyWarp& warp);
const char* FrequencyWarpName(FrequencyWarp warp);

// A frequency in Hz on the scale, and back. The mel scale takes the
// formula given (Slaney's by default, as librosa's).
double HzToScale(FrequencyWarp warp, double hz, MelFormula formula = MelFormula::kSlaney);
double ScaleToHz(FrequencyWarp warp, double value, MelFormula formula = MelFormula::kSlaney);

double HzToMel(double hz, MelFormula formula);
double MelToHz(double mel, MelFormula formula);

// The K + 2 edges of K mel bands from fmin to fmax: evenly spaced in mels,
// given in Hz (band k rises from edge k to edge k + 1 and falls to k + 2).
std::vector<double> MelEdges(int bands, double fmin, double fmax, MelFormula formula);

// The weights of K triangular mel bands over the bins of an N-point
// spectrum at `rate` (bin j at j rate / N Hz, j from 0 to bins - 1),
// row-major, K rows of `bins`: weight(k, j) = max(0, min(lower, upper))
// with lower = (f_j - e_k) / (e_{k+1} - e_k) and upper = (e_{k+2} - f_j) /
// (e_{k+2} - e_{k+1}) for the edges e of MelEdges; with `slaneyNorm` each
// row times 2 / (e_{k+2} - e_k), so that every band has the same area
// (Slaney's normalisation). These are librosa's published formulas for
// its mel filter (there over N/2 + 1 bins, here over `bins`: wavspec's
// records stop below the Nyquist bin).
std::vector<double> MelWeights(double rate, int points, int bins, int bands, double fmin, double fmax,
                               MelFormula formula, bool slaneyNorm);

// The mel bands of one spectrum of magnitudes: band k is the root of the
// weighted sum of the bins' powers, sqrt(sum_j w(k, j) |X_j|^2), so that
// its square is the mel power spectrogram (librosa's convention: power
// through the filterbank) and its level reads in the same dB as a bin's.
void ApplyMelWeights(const std::vector<double>& weights, int bins, int bands, const double* magnitudes,
                     double* out);

#endif

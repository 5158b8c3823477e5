// The analysis windows: wavspec's Blackman window, and the family
// wavspec-plot offers with --window.
#ifndef WAVSPEC_WINDOW_H
#define WAVSPEC_WINDOW_H

#include <string>
#include <string_view>

// Blackman window over the period N: 0.42 - 0.5 cos(2 pi i/N) + 0.08 cos(4 pi i/N),
// evaluated in this exact order: a = (i 2pi)/N, t = 0.42 - 0.5 cos(a),
// b = (i 4pi)/N, window[i] = cos(b) 0.08 + t. N divides 4096.
void FillWindow(double* window, int points);

// The windows of wavspec-plot. Each is periodic over N (its formula's
// denominator is N, as the Blackman window's), and computed from
// RoundedCos and plain double operations in a fixed order, so that it is
// the same bits on every machine and build. With a = (i 2pi)/N:
//   kBlackman     as FillWindow, for any N
//   kHann         0.5 - 0.5 cos(a)
//   kHamming      0.54 - 0.46 cos(a)
//   kRectangular  1
//   kKaiser       I0(beta sqrt(1 - r^2)) / I0(beta), r = (2i - N)/N
//   kFlatTop      a0 - a1 cos(a) + a2 cos(2a) - a3 cos(3a) + a4 cos(4a)
//                 (coefficients in window.cpp)
enum class WindowShape { kBlackman, kHann, kHamming, kRectangular, kKaiser, kFlatTop };

struct WindowChoice {
  WindowShape shape = WindowShape::kBlackman;
  double beta = 9.0;  // kKaiser's shape parameter, 0 ... kMaxKaiserBeta
};

constexpr int kMaxWindowPoints = 65536;
constexpr double kDefaultKaiserBeta = 9.0;
constexpr double kMaxKaiserBeta = 100.0;

// The text of --window: "blackman", "hann", "hamming", "rectangular",
// "flattop", "kaiser" (beta 9) or "kaiser:BETA", BETA written as digits
// with an optional fraction (9, 8.5, 0.25) from 0 to kMaxKaiserBeta;
// names in lower case, as listed. Anything else gives false and leaves
// choice as it was.
bool ParseWindow(std::string_view text, WindowChoice& choice);

// The text of --window that ParseWindow reads back as `choice`: "hann",
// "kaiser:8.5" (beta in its shortest exact decimal form).
std::string WindowText(const WindowChoice& choice);

// The accepted texts, for a message: "blackman, hann, ..., flattop".
const char* WindowNames();

// The window's name for a title: "Blackman window", "Kaiser window (β = 9)"
// (UTF-8; beta in its shortest decimal form).
std::string WindowTitle(const WindowChoice& choice);

// The N weights of the window, N from 1 to kMaxWindowPoints. Each weight
// takes a few correctly rounded cosines (the flat top four, Kaiser none),
// some 0.5 microseconds each: about 0.13 s for a flat top of N = 65536.
void FillAnalysisWindow(const WindowChoice& choice, double* window, int points);

// The coherent gain: the sum of the N weights, in index order, over N. A
// full-scale sine at a bin's centre, weighted, gives that bin a magnitude
// of this much: dividing by it keeps such a sine at 0 dBFS whatever the
// window (0.42 for Blackman, 0.5 Hann, 0.54 Hamming, 1 rectangular).
double CoherentGain(const double* window, int points);

// The equivalent noise bandwidth in bins: N times the sum of the squared
// weights over the square of their sum (1 rectangular, 1.5 Hann, about
// 1.727 Blackman). A full-scale sine at a bin's centre, its power summed
// over every bin (each divided by the coherent gain's square), adds up to
// this much.
double NoiseBandwidth(const double* window, int points);

#endif

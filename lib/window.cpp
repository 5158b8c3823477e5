#include "window.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "trig.h"
#include "trig_tables.h"

// Entry i (4096/N) of the N = 4096 window, which make_trig_tables computed
// in exactly the order described: its a and b are bit for bit this N's.
void FillWindow(double* window, int points) {
  const int stride = kTablePoints / points;
  for (int i = 0; i < points; i++) window[i] = kTableWindow[i * stride];
}

namespace {

constexpr double kTwoPi = 6.283185307179586, kFourPi = 12.566370614359172;
static_assert(kFourPi == 2 * kTwoPi, "the Blackman window's b must be its a of the doubled index");

// cos((m 2pi)/N), the angle as the Blackman window and the tables form it.
double CosineOfStep(long m, int points) { return RoundedCos((static_cast<double>(m) * kTwoPi) / points); }

// FillWindow's formula for any N. b = (i 4pi)/N is bit for bit the a of
// index 2i: i * 4pi and 2i * 2pi are the same real product, rounded once,
// since 4pi is exactly twice 2pi. So the cosines of a, first stored in the
// window itself, give cos(b) for 2i < N too; window[2i] is still a cosine
// when weight i is written, as only indices below i have been.
void FillBlackman(double* window, int points) {
  if (points <= kTablePoints && kTablePoints % points == 0) {
    FillWindow(window, points);
    return;
  }
  for (int j = 0; j < points; j++) window[j] = CosineOfStep(j, points);
  for (int i = 0; i < points; i++) {
    const double t = 0.42 - 0.5 * window[i];
    const double cosB = 2 * i < points ? window[2 * i] : RoundedCos((i * kFourPi) / points);
    window[i] = cosB * 0.08 + t;
  }
}

// The flat top window of G. D'Antona and A. Ferrero, "Digital Signal
// Processing for Measurement Systems", Springer, 2006, pp. 70-72
// (doi:10.1007/0-387-28666-7): five cosine terms with
//   a0 = 0.21557895, a1 = 0.41663158, a2 = 0.277263158,
//   a3 = 0.083578947, a4 = 0.006947368,
// a maximally flat main lobe (under 0.01 dB of scalloping), a peak of
// 1.000000003 at N/2 and a coherent gain of a0. Harmonic k's angle is
// taken from k i reduced modulo N, ((k i mod N) 2pi)/N, so that every
// cosine's argument is below 2pi and as exact as a's.
const double kFlatTop[5] = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};

void FillFlatTop(double* window, int points) {
  for (int i = 0; i < points; i++) {
    double w = kFlatTop[0];
    for (int k = 1; k <= 4; k++) {
      const double term = kFlatTop[k] * CosineOfStep(static_cast<long>(k) * i % points, points);
      w = k % 2 == 1 ? w - term : w + term;
    }
    window[i] = w;
  }
}

// The modified Bessel function of the first kind, order 0, by its power
// series sum over k of ((x/2)^k / k!)^2, each term from the one before:
// all terms are positive, so the sum loses nothing to cancellation, and
// it stops once a term no longer changes the sum (which no term can do
// while they still grow: each is then at least the sum over k). For x up
// to kMaxKaiserBeta that takes under 100 terms (22 for x = 9).
double BesselI0(double x) {
  const double half = x * 0.5;
  const double q = half * half;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 1000; k++) {
    term = term * q / (static_cast<double>(k) * k);
    if (sum + term == sum) break;
    sum += term;
  }
  return sum;
}

// r = (2i - N)/N of N - i is exactly -r of i (a negated quotient rounds
// to the negated result), so the weights of i and N - i are the same bits
// and only the first half, up to w[N/2] = I0(beta)/I0(beta) = 1, is
// computed.
void FillKaiser(double* window, int points, double beta) {
  const double peak = BesselI0(beta);
  for (int i = 0; 2 * i <= points; i++) {
    const double r = (2.0 * i - points) / points;
    window[i] = BesselI0(beta * std::sqrt(1.0 - r * r)) / peak;
    if (i > 0 && 2 * i < points) window[points - i] = window[i];
  }
}

// Digits, then optionally a point and more digits.
bool PlainDecimal(std::string_view text) {
  std::size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') i++;
  if (i == 0) return false;
  if (i == text.size()) return true;
  if (text[i++] != '.') return false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) digits++;
  return digits > 0 && i == text.size();
}

}  // namespace

bool ParseWindow(std::string_view text, WindowChoice& choice) {
  struct Name {
    const char* text;
    WindowShape shape;
  };
  for (const Name& name : {Name{"blackman", WindowShape::kBlackman}, Name{"hann", WindowShape::kHann},
                           Name{"hamming", WindowShape::kHamming}, Name{"rectangular", WindowShape::kRectangular},
                           Name{"flattop", WindowShape::kFlatTop}, Name{"kaiser", WindowShape::kKaiser}}) {
    if (text == name.text) {
      choice = {name.shape, kDefaultKaiserBeta};
      return true;
    }
  }
  const std::string_view prefix = "kaiser:";
  if (text.substr(0, prefix.size()) != prefix) return false;
  const std::string_view number = text.substr(prefix.size());
  if (!PlainDecimal(number)) return false;
  double beta = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), beta);
  if (error != std::errc() || end != number.data() + number.size() || beta > kMaxKaiserBeta) return false;
  choice = {WindowShape::kKaiser, beta};
  return true;
}

std::string WindowText(const WindowChoice& choice) {
  switch (choice.shape) {
    case WindowShape::kHann: return "hann";
    case WindowShape::kHamming: return "hamming";
    case WindowShape::kRectangular: return "rectangular";
    case WindowShape::kFlatTop: return "flattop";
    case WindowShape::kKaiser: {
      char beta[40];
      const auto r = std::to_chars(beta, beta + sizeof beta, choice.beta, std::chars_format::fixed);
      return "kaiser:" + std::string(beta, r.ptr);
    }
    case WindowShape::kBlackman: break;
  }
  return "blackman";
}

const char* WindowNames() { return "blackman, hann, hamming, rectangular, kaiser, kaiser:BETA, flattop"; }

std::string WindowTitle(const WindowChoice& choice) {
  switch (choice.shape) {
    case WindowShape::kBlackman: return "Blackman window";
    case WindowShape::kHann: return "Hann window";
    case WindowShape::kHamming: return "Hamming window";
    case WindowShape::kRectangular: return "Rectangular window";
    case WindowShape::kFlatTop: return "Flat top window";
    case WindowShape::kKaiser: break;
  }
  char beta[64];
  const auto [end, error] = std::to_chars(beta, beta + sizeof beta, choice.beta, std::chars_format::fixed);
  const std::string text = error == std::errc() ? std::string(beta, end) : std::string("?");
  return "Kaiser window (\u03b2 = " + text + ")";
}

void FillAnalysisWindow(const WindowChoice& choice, double* window, int points) {
  switch (choice.shape) {
    case WindowShape::kBlackman: FillBlackman(window, points); return;
    case WindowShape::kHann:
      for (int i = 0; i < points; i++) window[i] = 0.5 - 0.5 * CosineOfStep(i, points);
      return;
    case WindowShape::kHamming:
      for (int i = 0; i < points; i++) window[i] = 0.54 - 0.46 * CosineOfStep(i, points);
      return;
    case WindowShape::kRectangular:
      for (int i = 0; i < points; i++) window[i] = 1.0;
      return;
    case WindowShape::kKaiser: FillKaiser(window, points, choice.beta); return;
    case WindowShape::kFlatTop: FillFlatTop(window, points); return;
  }
}

double NoiseBandwidth(const double* window, int points) {
  double sum = 0, squares = 0;
  for (int i = 0; i < points; i++) sum += window[i], squares += window[i] * window[i];
  return sum > 0 ? points * squares / (sum * sum) : 1;
}

double CoherentGain(const double* window, int points) {
  double sum = 0;
  for (int i = 0; i < points; i++) sum += window[i];
  return sum / points;
}

#include "large_fft.h"

#include <cstdlib>

#include "aligned_alloc.h"
#include "fft_paths.h"
#include "reference_fft.h"
#include "trig.h"
#include "trig_tables.h"
#include "window.h"

// --points is checked against the window's limit: the two are one.
static_assert(LargeTransform::kMaxPoints == kMaxWindowPoints, "the transform and the windows reach the same N");

namespace {

bool PowerOfTwoInRange(int points) {
  return points >= 2 && points <= LargeTransform::kMaxPoints && (points & (points - 1)) == 0;
}

// sin and cos of (i 2pi)/N. Entry i of N's set is entry i (4096/N) of the
// build-time set when N <= 4096 (the make_trig_tables argument), and entry
// i / (N/4096) of it when N > 4096 and N/4096 divides i: with i = k m for
// the power of two m = N/4096, the product i * 2pi rounds to m times the
// rounded k * 2pi, and dividing by N = 4096 m leaves k's own angle, bit for
// bit. Every other angle is computed here, as the table's were.
void SineAndCosine(int i, int points, double& sine, double& cosine) {
  int k = -1;
  if (points <= kTablePoints) k = i * (kTablePoints / points);
  else if (i % (points / kTablePoints) == 0) k = i / (points / kTablePoints);
  if (k >= 0) {
    sine = kTableSines[k];
    cosine = kTableCosines[k];
    return;
  }
  const double angle = (i * 6.283185307179586) / points;
  sine = RoundedSin(angle);
  cosine = RoundedCos(angle);
}

}  // namespace

LargeTransform::~LargeTransform() { Release(); }

LargeTransform::LargeTransform(LargeTransform&& other) noexcept
    : tables_(other.tables_),
      path_(other.path_),
      four_(other.four_),
      fourSquared_(other.fourSquared_),
      width_(other.width_),
      wide_(other.wide_),
      wideSquared_(other.wideSquared_),
      largest_(other.largest_) {
  other.tables_ = {0, nullptr, nullptr};
}

LargeTransform& LargeTransform::operator=(LargeTransform&& other) noexcept {
  if (this != &other) {
    Release();
    tables_ = other.tables_;
    path_ = other.path_;
    four_ = other.four_;
    fourSquared_ = other.fourSquared_;
    width_ = other.width_;
    wide_ = other.wide_;
    wideSquared_ = other.wideSquared_;
    largest_ = other.largest_;
    other.tables_ = {0, nullptr, nullptr};
  }
  return *this;
}

void LargeTransform::Release() {
  std::free(const_cast<double*>(tables_.sines));
  std::free(const_cast<std::int32_t*>(tables_.bitReversed));
  tables_ = {0, nullptr, nullptr};
  path_ = CodePath::kPlain;
  four_ = LargeMagnitudes4Plain;
  fourSquared_ = LargeSquaredMagnitudes4Plain;
  width_ = 4;
  wide_ = LargeMagnitudes4Plain;
  wideSquared_ = LargeSquaredMagnitudes4Plain;
  largest_ = nullptr;
}

bool LargeTransform::Prepare(int points) { return Prepare(points, ChosenCodePath()); }

bool LargeTransform::Prepare(int points, CodePath path) {
  Release();
  if (!PowerOfTwoInRange(points)) return false;
  const int half = points / 2;
  auto* sines = static_cast<double*>(AllocateAligned(static_cast<std::size_t>(points) * sizeof(double)));
  auto* bitReversed =
      static_cast<std::int32_t*>(AllocateAligned(static_cast<std::size_t>(half) * sizeof(std::int32_t)));
  if (sines == nullptr || bitReversed == nullptr) {
    std::free(sines);
    std::free(bitReversed);
    return false;
  }

  // As the module-level engine builds its table (fft.cpp), in 32 bits.
  for (int i = 0; i < half; i++) {
    int r = 0;
    for (int mask = half / 2; mask > 0; mask >>= 1) r = (r >> 1) + ((i & mask) != 0 ? half : 0);
    bitReversed[i] = r;
  }
  for (int i = 0; i < half; i++) {
    double sine = 0, cosine = 0;
    SineAndCosine(i, points, sine, cosine);
    sines[bitReversed[i]] = -sine;
    sines[bitReversed[i] + 1] = -cosine;
  }

  tables_ = {half, sines, bitReversed};
#ifdef WAVSPEC_HAVE_AVX2
  if (path != CodePath::kPlain && CpuHasAvx2()) {
    path_ = CodePath::kAvx2;
    four_ = wide_ = LargeMagnitudes4Avx2;
    fourSquared_ = wideSquared_ = LargeSquaredMagnitudes4Avx2;
    largest_ = LargeLargestSquares4Avx2;
  }
#endif
#ifdef WAVSPEC_HAVE_AVX512
  if (path == CodePath::kAvx512 && CpuHasAvx512()) {
    path_ = CodePath::kAvx512;
    width_ = 8;
    wide_ = LargeMagnitudes8Avx512;
    wideSquared_ = LargeSquaredMagnitudes8Avx512;
    largest_ = LargeLargestSquares8Avx512;
  }
#endif
  (void)path;
  return true;
}

void LargeTransform::Magnitudes(double* block, double* out) const { LargeMagnitudesPlain(tables_, block, out); }

void LargeTransform::Magnitudes4(double* lanes, double* const out[4]) const { four_(tables_, lanes, out); }

void LargeTransform::SquaredMagnitudes4(double* lanes, double* const out[4]) const {
  fourSquared_(tables_, lanes, out);
}

void LargeTransform::WideMagnitudes(double* lanes, double* const out[]) const { wide_(tables_, lanes, out); }

void LargeTransform::WideSquaredMagnitudes(double* lanes, double* const out[]) const {
  wideSquared_(tables_, lanes, out);
}

void LargeMagnitudesPlain(const LargeTables& tables, double* block, double* out) {
  ReferenceMagnitudes<1>(block, out, tables.halfPoints, tables.sines, tables.bitReversed);
}

void LargeMagnitudes4Plain(const LargeTables& tables, double* lanes, double* const out[4]) {
  for (int b = 0; b < 4; b++)
    ReferenceMagnitudes<4>(lanes + b, out[b], tables.halfPoints, tables.sines, tables.bitReversed);
}

void LargeSquaredMagnitudes4Plain(const LargeTables& tables, double* lanes, double* const out[4]) {
  for (int b = 0; b < 4; b++)
    ReferenceMagnitudes<4, std::int32_t, true>(lanes + b, out[b], tables.halfPoints, tables.sines, tables.bitReversed);
}

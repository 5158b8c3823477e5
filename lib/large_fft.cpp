#include "large_fft.h"

#include <cstdlib>

#include "aligned_alloc.h"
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

LargeTransform::LargeTransform(LargeTransform&& other) noexcept : tables_(other.tables_), kernels_(other.kernels_) {
  other.tables_ = {0, nullptr, nullptr};
}

LargeTransform& LargeTransform::operator=(LargeTransform&& other) noexcept {
  if (this != &other) {
    Release();
    tables_ = other.tables_;
    kernels_ = other.kernels_;
    other.tables_ = {0, nullptr, nullptr};
  }
  return *this;
}

void LargeTransform::Release() {
  std::free(const_cast<double*>(tables_.sines));
  std::free(const_cast<std::int32_t*>(tables_.bitReversed));
  tables_ = {0, nullptr, nullptr};
  kernels_ = KernelsOf(CodePath::kPlain);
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
  kernels_ = KernelsOf(RunnableCodePath(path));
  return true;
}

void LargeTransform::Magnitudes(double* block, double* out) const {
  ReferenceMagnitudes<1>(block, out, tables_.halfPoints, tables_.sines, tables_.bitReversed);
}

#include "fft.h"
#include "code_path.h"
#include "fft_paths.h"
#include "reference_fft.h"
#include "trig_tables.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::int16_t HalfPoints = 0;
std::int16_t* BitReversed = nullptr;
double* SineTable = nullptr;

namespace {

[[noreturn]] void FailAllocation(const char* message) {
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::exit(1);
}

// The paths RealTransform and RealTransformMagnitudes run, set by PrepareFFT.
void (*ActiveTransform)(double* block) = RealTransformPlain;
void (*ActiveTransformMagnitudes)(double* block, double* out) = RealTransformMagnitudesPlain;
void (*ActiveFourBlocks)(double* lanes, double* const out[4]) = RealTransformMagnitudes4Plain;
bool FourBlocksFaster = false;

// Four blocks in lanes from N = 16 up: measured per block (weighting,
// transform, magnitudes) on Zen 3 they take 0.48 of the single-block time
// at N = 64, 0.82 at 512, 0.80 at 1024, 0.97 at 2048 and 0.85 at 4096, and
// a whole run 0.89 to 0.94 of its time from 1024 to 4096, although four
// blocks of those sizes outgrow the L1 cache.
const int kFourBlocksSmallestN = 16;

void UsePlainPaths() {
  ActiveTransform = RealTransformPlain;
  ActiveTransformMagnitudes = RealTransformMagnitudesPlain;
  ActiveFourBlocks = RealTransformMagnitudes4Plain;
  FourBlocksFaster = false;
}

// The chosen path's own tables; the plain path when they cannot be had
// (it gives the same bits).
void PreparePathTables() {
  UsePlainPaths();
#ifdef WAVSPEC_HAVE_AVX2
  if (ChosenCodePath() != CodePath::kPlain) {
    ActiveFourBlocks = RealTransformMagnitudes4Avx2;
    FourBlocksFaster = 2 * HalfPoints >= kFourBlocksSmallestN;
    if (HalfPoints >= 8 && PrepareAvx2Tables()) {
      ActiveTransform = RealTransformAvx2;
      ActiveTransformMagnitudes = RealTransformMagnitudesAvx2;
    }
  }
#endif
}

}  // namespace

FftShortage PrepareFFTTables(std::int16_t points) {
  HalfPoints = static_cast<std::int16_t>(points / 2);

  // A request for zero bytes (N = 1) counts as a failure.
  SineTable = HalfPoints > 0
                  ? static_cast<double*>(std::malloc(static_cast<std::size_t>(HalfPoints) * 2 * sizeof(double)))
                  : nullptr;
  if (SineTable == nullptr) {
    HalfPoints = 0;
    return FftShortage::kSineTable;
  }
  BitReversed = static_cast<std::int16_t*>(std::malloc(static_cast<std::size_t>(HalfPoints) * sizeof(std::int16_t)));
  if (BitReversed == nullptr) {
    std::free(SineTable);
    SineTable = nullptr;
    HalfPoints = 0;
    return FftShortage::kBitReversed;
  }

  // Bits of i are visited from the highest down; each set bit's contribution
  // is halved once for every later step, which reverses the low bits of i
  // and doubles the result (an index counted in doubles).
  for (int i = 0; i < HalfPoints; i++) {
    int r = 0;
    for (int mask = HalfPoints / 2; mask > 0; mask >>= 1) r = (r >> 1) + ((i & mask) != 0 ? HalfPoints : 0);
    BitReversed[i] = static_cast<std::int16_t>(r);
  }

  // -sin and -cos of (i 2pi)/N: entry i (4096/N) of the N = 4096 set.
  const int stride = kTablePoints / (2 * HalfPoints);
  for (int i = 0; i < HalfPoints; i++) {
    SineTable[BitReversed[i]] = -kTableSines[i * stride];
    SineTable[BitReversed[i] + 1] = -kTableCosines[i * stride];
  }

  PreparePathTables();
  return FftShortage::kNone;
}

void PrepareFFT(std::int16_t points) {
  switch (PrepareFFTTables(points)) {
    case FftShortage::kNone: return;
    case FftShortage::kSineTable: FailAllocation("Error allocating memory for Sine table.");
    case FftShortage::kBitReversed: FailAllocation("Error allocating memory for BitReversed.");
  }
}

void RealTransform(double* block) { ActiveTransform(block); }

void RealTransformMagnitudes(double* block, double* out) { ActiveTransformMagnitudes(block, out); }

bool FourBlocksAtOnce() { return FourBlocksFaster; }

void RealTransformMagnitudes4(double* lanes, double* const out[4]) { ActiveFourBlocks(lanes, out); }

void ReleaseFFT() {
#ifdef WAVSPEC_HAVE_AVX2
  ReleaseAvx2Tables();
#endif
  UsePlainPaths();
  std::free(BitReversed);
  std::free(SineTable);
  HalfPoints = 0;
}

// The readable reference (reference_fft.h) on the module's tables: every
// other path must produce these exact bits.
void RealTransformPlain(double* block) { ReferenceTransform<1>(block, HalfPoints, SineTable, BitReversed); }

void RealTransformMagnitudesPlain(double* block, double* out) {
  ReferenceMagnitudes<1>(block, out, HalfPoints, SineTable, BitReversed);
}

void RealTransformMagnitudes4Plain(double* lanes, double* const out[4]) {
  const int n = 2 * HalfPoints;
  double block[4096];  // N is at most 4096
  for (int b = 0; b < 4; b++) {
    for (int i = 0; i < n; i++) block[i] = lanes[4 * i + b];
    RealTransformMagnitudesPlain(block, out[b]);
  }
}

#include "fft.h"
#include "fft_paths.h"
#include "kernels.h"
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

const EngineKernels& PlainEngine() { return KernelsOf(CodePath::kPlain)->engine; }

// The kernels RealTransform and the others run, set by PrepareFFT: the
// chosen path's (kernels.h) from its smallest N on, when its own tables can
// be had; else the plain path's, which give the same bits.
const EngineKernels* Active = &PlainEngine();

void PreparePathTables() {
  const EngineKernels& chosen = ChosenKernels().engine;
  Active = 2 * HalfPoints >= chosen.smallestN && chosen.prepare() ? &chosen : &PlainEngine();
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

void RealTransform(double* block) { Active->transform(block); }

void RealTransformMagnitudes(double* block, double* out) { Active->magnitudes(block, out); }

bool FourBlocksAtOnce() { return Active->fourBlocksFaster; }

void RealTransformMagnitudes4(double* lanes, double* const out[4]) { Active->magnitudes4(lanes, out); }

void ReleaseFFT() {
  ChosenKernels().engine.release();
  Active = &PlainEngine();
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

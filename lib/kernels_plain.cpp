// The plain path's table: the readable reference kernels, which every
// other path must match bit for bit, on every machine.
#include "byte_order.h"
#include "copy_loops.h"
#include "fft_paths.h"
#include "kernels.h"
#include "reference_fft.h"

namespace {

void Window8(const unsigned char* raw8, const double* window, double* samples, int points) {
  for (int i = 0; i < points; i++) samples[i] = (raw8[i] - 128.0) * window[i];
}

void Window16(const unsigned char* raw16, const double* window, double* samples, int points) {
  for (int i = 0; i < points; i++) samples[i] = LoadLE16Signed(raw16 + 2 * i) * window[i];
}

void Window8x4(const unsigned char* raw8, long stride, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 4; b++) lanes[4 * i + b] = (raw8[b * stride + i] - 128.0) * window[i];
}

void Window16x4(const unsigned char* raw16, long stride, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 4; b++) lanes[4 * i + b] = LoadLE16Signed(raw16 + b * stride + 2 * i) * window[i];
}

void Doubles4(const double* samples, long hop, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 4; b++) lanes[4 * i + b] = samples[b * hop + i] * window[i];
}

// The reference on each lane of four in place.
void Magnitudes4(const LargeTables& tables, double* lanes, double* const out[]) {
  for (int b = 0; b < 4; b++)
    ReferenceMagnitudes<4>(lanes + b, out[b], tables.halfPoints, tables.sines, tables.bitReversed);
}

void SquaredMagnitudes4(const LargeTables& tables, double* lanes, double* const out[]) {
  for (int b = 0; b < 4; b++)
    ReferenceMagnitudes<4, std::int32_t, true>(lanes + b, out[b], tables.halfPoints, tables.sines, tables.bitReversed);
}

// The same squares kept in the lanes' layout, each where larger than what
// is kept, as the vectors' max keeps it (the kept value where it is larger,
// else the square).
void LargestSquares4(const LargeTables& tables, double* lanes, double* largest) {
  for (int b = 0; b < 4; b++)
    ReferenceSquares<4>(lanes + b, tables.halfPoints, tables.sines, tables.bitReversed,
                        [largest, b](int k, double square) {
                          double& kept = largest[4 * k + b];
                          kept = kept > square ? kept : square;
                        });
}

// The module-level engine's plain path needs no tables of its own.
bool NothingToPrepare() { return true; }
void NothingToRelease() {}

}  // namespace

extern const Kernels kPlainKernels = {
    CodePath::kPlain,
    4,
    {2, false, NothingToPrepare, NothingToRelease, RealTransformPlain, RealTransformMagnitudesPlain,
     RealTransformMagnitudes4Plain},
    {Magnitudes4, SquaredMagnitudes4, Magnitudes4, SquaredMagnitudes4, LargestSquares4},
    {Window8, Window16, Window8x4, Window16x4, Doubles4, Window16x4, Doubles4},
    kCopyLoops,
};

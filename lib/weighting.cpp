/*
 * Weights samples by a window with portable loops, for one block or for four or eight interleaved
 * in lanes. The loops hold no state between calls. The chooser starts from them and replaces
 * entries with vector kernels as the code path allows.
 */
#include "weighting.h"

#include "byte_order.h"
#include "code_path.h"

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

// The stride counts bytes, not words: at 2048, sample 3 of block 1 starts at byte 2054.
void Window16x4(const unsigned char* raw16, long stride, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 4; b++) lanes[4 * i + b] = LoadLE16Signed(raw16 + b * stride + 2 * i) * window[i];
}

void Window16x8(const unsigned char* raw16, long stride, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 8; b++) lanes[8 * i + b] = LoadLE16Signed(raw16 + b * stride + 2 * i) * window[i];
}

void Doubles4(const double* samples, long hop, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 4; b++) lanes[4 * i + b] = samples[b * hop + i] * window[i];
}

// The hop counts doubles: at 512, samples[1027] is sample 3 of block 2 and goes to lanes[26].
void Doubles8(const double* samples, long hop, const double* window, double* lanes, int points) {
  for (int i = 0; i < points; i++)
    for (int b = 0; b < 8; b++) lanes[8 * i + b] = samples[b * hop + i] * window[i];
}

}  // namespace

Weighting PlainWeighting() { return {Window8, Window16, Window8x4, Window16x4, Window16x8, Doubles4, Doubles8}; }

Weighting ChosenWeighting() {
  Weighting chosen = PlainWeighting();
#ifdef WAVSPEC_HAVE_AVX2
  if (ChosenCodePath() != CodePath::kPlain) {
    chosen = Avx2Weighting();
    // The whole table was just replaced, leaving both eight-block entries null, so the plain loops
    // go back in.
    chosen.window16x8 = Window16x8;
    chosen.doubles8 = Doubles8;
  }
#endif
#ifdef WAVSPEC_HAVE_AVX512
  // Must follow the AVX2 step, whose plain eight-block loops would otherwise overwrite these two
  // kernels.
  if (ChosenCodePath() == CodePath::kAvx512) {
    chosen.window16x8 = Window16x8Avx512;
    chosen.doubles8 = Doubles8Avx512;
  }
#endif
  return chosen;
}

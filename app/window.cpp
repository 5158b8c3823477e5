/*
 * Computes Blackman weights that rise from about 0 at index 0 to about 1 at points / 2, then fall.
 */
#include "window.h"

#include "trig.h"

namespace {

const double kTwoPi = 6.283185307179586;
const double kFourPi = 12.566370614359172;

}  // namespace

void FillWindow(double* window, int points) {
  for (int i = 0; i < points; i++) {
    const double a = (i * kTwoPi) / points;
    const double t = 0.42 - 0.5 * RoundedCos(a);
    const double b = (i * kFourPi) / points;
    window[i] = RoundedCos(b) * 0.08 + t;
  }
}

// One step of the separation pass, shared by the plain and the vector paths.
// Static, so that each file keeps the copy compiled with its own flags.
#ifndef WAVSPEC_SEPARATION_STEP_H
#define WAVSPEC_SEPARATION_STEP_H

#include "fft.h"

// Bins k and HalfPoints-k of the real input from the complex elements at p
// and q (indices in doubles); the q stores come second, which decides the
// result when p == q.
static inline void SeparationStep(double* block, int p, int q) {
  const double s = SineTable[p];
  const double c = SineTable[p + 1];
  const double reDiff = block[p] - block[q];
  const double reSum = reDiff + block[q] * 2.0;
  const double imDiff = block[p + 1] - block[q + 1];
  const double imSum = imDiff + block[q + 1] * 2.0;
  const double rotRe = s * reDiff - c * imSum;
  const double rotIm = c * reDiff + s * imSum;
  double u = (reSum + rotRe) * 0.5;
  block[p] = u;
  block[q] = u - rotRe;
  u = (imDiff + rotIm) * 0.5;
  block[p + 1] = u;
  block[q + 1] = u - imDiff;
}

#endif

// One step of the separation pass, shared by the plain and the vector paths.
// Static, so that each file keeps the copy compiled with its own flags.
#ifndef WAVSPEC_SEPARATION_STEP_H
#define WAVSPEC_SEPARATION_STEP_H

#include "fft.h"

// Bins k and halfPoints-k of the real input from the complex elements at p
// and q (indices in doubles, element x at block[Stride * x]), with the
// twiddle pair of p from sines; the q stores come second, which decides
// the result when p == q.
template <int Stride>
static inline void SeparationStepOf(double* block, const double* sines, int p, int q) {
  const double s = sines[p];
  const double c = sines[p + 1];
  double& pRe = block[Stride * p];
  double& pIm = block[Stride * (p + 1)];
  double& qRe = block[Stride * q];
  double& qIm = block[Stride * (q + 1)];
  const double reDiff = pRe - qRe;
  const double reSum = reDiff + qRe * 2.0;
  const double imDiff = pIm - qIm;
  const double imSum = imDiff + qIm * 2.0;
  const double rotRe = s * reDiff - c * imSum;
  const double rotIm = c * reDiff + s * imSum;
  double u = (reSum + rotRe) * 0.5;
  pRe = u;
  qRe = u - rotRe;
  u = (imDiff + rotIm) * 0.5;
  pIm = u;
  qIm = u - imDiff;
}

// The step on a block of the module-level engine (fft.h).
static inline void SeparationStep(double* block, int p, int q) { SeparationStepOf<1>(block, SineTable, p, q); }

#endif

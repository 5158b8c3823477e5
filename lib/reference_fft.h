// The readable reference transform, written once for both forms of the
// engine: the module-level one of fft.h (N <= 4096, 16-bit tables) and the
// object of large_fft.h (N <= 65536, 32-bit tables). Every other path must
// produce these exact bits.
//
// The tables are passed in: sines holds halfPoints pairs (-sin, -cos) of
// 2 pi r / N, pair p holding r = bit-reversed p; bitReversed[k] is twice k
// with its low log2(halfPoints) bits reversed. Element x of the block (an
// index in doubles of the interleaved complex array) sits at
// block[Stride * x], so that Stride = 4 runs the reference on one lane of a
// four-block lane array in place.
//
// Static, like SeparationStep, so that each file keeps the copy compiled
// with its own flags.
#ifndef WAVSPEC_REFERENCE_FFT_H
#define WAVSPEC_REFERENCE_FFT_H

#include <cmath>

#include "separation_step.h"

template <int Stride, typename Index>
static inline void ReferenceTransform(double* block, int halfPoints, const double* sines, const Index* bitReversed) {
  const int n = 2 * halfPoints;
  double* const x = block;
  auto at = [x](int i) -> double& { return x[Stride * i]; };

  // Radix-2 decimation in time, halving at every stage. With w the group's
  // twiddle, each butterfly is a' = (a + w*b)/2 and b' = (a - w*b)/2; the
  // table holds (-sin, -cos), so tw = (-Re(w*b), Im(w*b)).
  for (int g = halfPoints / 2; g > 0; g /= 2) {
    int a = 0;
    int b = 2 * g;
    int t = 0;
    while (a < n) {
      const double s = sines[2 * t];
      const double c = sines[2 * t + 1];
      const int groupEnd = b;
      while (a < groupEnd) {
        const double twRe = at(b) * c + at(b + 1) * s;
        const double twIm = at(b) * s - at(b + 1) * c;
        at(b) = (at(a) + twRe) * 0.5;
        at(a) = at(b) - twRe;
        at(b + 1) = (at(a + 1) - twIm) * 0.5;
        at(a + 1) = at(b + 1) + twIm;
        a += 2;
        b += 2;
      }
      a = b;
      b += 2 * g;
      t++;
    }
  }

  // Separation: element p now holds Z[r(p)]/halfPoints for z[m] = x[2m] +
  // i*x[2m+1]; bins k and halfPoints-k of the real input are recovered from
  // Z[k] and conj(Z[halfPoints-k]).
  for (int i1 = 1, i2 = halfPoints - 1; i1 <= i2; i1++, i2--)
    SeparationStepOf<Stride>(block, sines, bitReversed[i1], bitReversed[i2]);

  // Bin 0 is real: Re Z[0] + Im Z[0].
  at(0) = at(0) + at(1);
  at(1) = 0.0;
}

// ReferenceTransform, then take(k, re*re + im*im) for each bin k < halfPoints
// in turn.
template <int Stride, typename Index, typename Take>
static inline void ReferenceSquares(double* block, int halfPoints, const double* sines, const Index* bitReversed,
                                    Take take) {
  ReferenceTransform<Stride>(block, halfPoints, sines, bitReversed);
  for (int k = 0; k < halfPoints; k++) {
    const double re = block[Stride * bitReversed[k]], im = block[Stride * (bitReversed[k] + 1)];
    take(k, re * re + im * im);
  }
}

// ReferenceTransform, then out[k] = sqrt(re*re + im*im) of bin k, k < halfPoints
// (with kSquared, re*re + im*im).
template <int Stride, typename Index, bool kSquared = false>
static inline void ReferenceMagnitudes(double* block, double* out, int halfPoints, const double* sines,
                                       const Index* bitReversed) {
  ReferenceSquares<Stride>(block, halfPoints, sines, bitReversed,
                           [out](int k, double squared) { out[k] = kSquared ? squared : std::sqrt(squared); });
}

#endif

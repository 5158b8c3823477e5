// The reference path's butterfly and separation step on four lanes at a
// time, shared by the AVX2 files (each compiles them with -mavx2 -mno-fma).
// Each lane sees exactly the plain operations in their order.
#ifndef WAVSPEC_VECTOR_STEPS_AVX2_H
#define WAVSPEC_VECTOR_STEPS_AVX2_H

#include <immintrin.h>

namespace {

// A chunk: the real and imaginary parts of four complex elements.
struct Chunk {
  __m256d re;
  __m256d im;
};

// The plain butterfly, four at a time:
//   twRe = b.re*c + b.im*s        twIm = b.re*s - b.im*c
//   b.re = (a.re + twRe) * 0.5    a.re = b.re - twRe
//   b.im = (a.im - twIm) * 0.5    a.im = b.im + twIm
inline void Butterfly(Chunk& a, Chunk& b, __m256d c, __m256d s) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d twRe = _mm256_add_pd(_mm256_mul_pd(b.re, c), _mm256_mul_pd(b.im, s));
  const __m256d twIm = _mm256_sub_pd(_mm256_mul_pd(b.re, s), _mm256_mul_pd(b.im, c));
  b.re = _mm256_mul_pd(_mm256_add_pd(a.re, twRe), half);
  a.re = _mm256_sub_pd(b.re, twRe);
  b.im = _mm256_mul_pd(_mm256_sub_pd(a.im, twIm), half);
  a.im = _mm256_add_pd(b.im, twIm);
}

// Stages g and g/2 on a closed set of four complex elements x0 ... x3
// (offsets 0, g/2, g, 3g/2 from a group's start): stage g pairs (x0, x2)
// and (x1, x3) with twiddle 0, stage g/2 pairs (x0, x1) with twiddle 1 and
// (x2, x3) with twiddle 2.
inline void TwoStagesInRegisters(Chunk& x0, Chunk& x1, Chunk& x2, Chunk& x3, __m256d c0, __m256d s0, __m256d c1,
                                 __m256d s1, __m256d c2, __m256d s2) {
  Butterfly(x0, x2, c0, s0);
  Butterfly(x1, x3, c0, s0);
  Butterfly(x0, x1, c1, s1);
  Butterfly(x2, x3, c2, s2);
}

// re*re + im*im of four elements, the plain magnitude's operations in its
// order before the square root.
inline __m256d SquaredMagnitudeOf(const Chunk& x) {
  return _mm256_add_pd(_mm256_mul_pd(x.re, x.re), _mm256_mul_pd(x.im, x.im));
}

// sqrt(re*re + im*im) of four elements.
inline __m256d MagnitudeOf(const Chunk& x) { return _mm256_sqrt_pd(SquaredMagnitudeOf(x)); }

// SeparationStep on four lanes: p holds the elements at P, q those at Q,
// c and s the twiddles of P.
inline void Separate(Chunk& p, Chunk& q, __m256d c, __m256d s) {
  const __m256d two = _mm256_set1_pd(2.0), half = _mm256_set1_pd(0.5);
  const __m256d reDiff = _mm256_sub_pd(p.re, q.re);
  const __m256d reSum = _mm256_add_pd(reDiff, _mm256_mul_pd(q.re, two));
  const __m256d imDiff = _mm256_sub_pd(p.im, q.im);
  const __m256d imSum = _mm256_add_pd(imDiff, _mm256_mul_pd(q.im, two));
  const __m256d rotRe = _mm256_sub_pd(_mm256_mul_pd(s, reDiff), _mm256_mul_pd(c, imSum));
  const __m256d rotIm = _mm256_add_pd(_mm256_mul_pd(c, reDiff), _mm256_mul_pd(s, imSum));
  p.re = _mm256_mul_pd(_mm256_add_pd(reSum, rotRe), half);
  q.re = _mm256_sub_pd(p.re, rotRe);
  p.im = _mm256_mul_pd(_mm256_add_pd(imDiff, rotIm), half);
  q.im = _mm256_sub_pd(p.im, imDiff);
}

}  // namespace

#endif

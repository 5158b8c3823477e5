// The reference path's butterfly and separation step on the lanes of a
// vector at a time: four doubles in an AVX2 vector (__m256d), or eight in
// an AVX-512 one (__m512d) where the file is compiled for it. Each lane
// sees exactly the plain operations in their order. The files that include
// this compile it with -mno-fma, and the AVX-512 forms exist only where
// __AVX512F__ is defined.
#ifndef WAVSPEC_VECTOR_STEPS_H
#define WAVSPEC_VECTOR_STEPS_H

#include <immintrin.h>

namespace {

// The four operations and their inputs, for each vector width.
inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d Sqrt(__m256d a) { return _mm256_sqrt_pd(a); }
inline __m256d Max(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
template <typename V>
V Splat(double x);
template <>
inline __m256d Splat<__m256d>(double x) {
  return _mm256_set1_pd(x);
}
#ifdef __AVX512F__
inline __m512d Add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
inline __m512d Sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
inline __m512d Mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
inline __m512d Sqrt(__m512d a) { return _mm512_sqrt_pd(a); }
// (Through the masked form, all lanes taken: GCC 12's _mm512_max_pd reads
// an undefined vector and warns of it.)
inline __m512d Max(__m512d a, __m512d b) { return _mm512_mask_max_pd(a, 0xFF, a, b); }
template <>
inline __m512d Splat<__m512d>(double x) {
  return _mm512_set1_pd(x);
}
#endif

// A chunk: the real and imaginary parts of a vector's worth of complex
// elements.
template <typename V>
struct ChunkOf {
  V re;
  V im;
};

// The plain butterfly, a vector at a time:
//   twRe = b.re*c + b.im*s        twIm = b.re*s - b.im*c
//   b.re = (a.re + twRe) * 0.5    a.re = b.re - twRe
//   b.im = (a.im - twIm) * 0.5    a.im = b.im + twIm
template <typename V>
inline void Butterfly(ChunkOf<V>& a, ChunkOf<V>& b, V c, V s) {
  const V half = Splat<V>(0.5);
  const V twRe = Add(Mul(b.re, c), Mul(b.im, s));
  const V twIm = Sub(Mul(b.re, s), Mul(b.im, c));
  b.re = Mul(Add(a.re, twRe), half);
  a.re = Sub(b.re, twRe);
  b.im = Mul(Sub(a.im, twIm), half);
  a.im = Add(b.im, twIm);
}

// Stages g and g/2 on a closed set of four complex elements x0 ... x3
// (offsets 0, g/2, g, 3g/2 from a group's start): stage g pairs (x0, x2)
// and (x1, x3) with twiddle 0, stage g/2 pairs (x0, x1) with twiddle 1 and
// (x2, x3) with twiddle 2.
template <typename V>
inline void TwoStagesInRegisters(ChunkOf<V>& x0, ChunkOf<V>& x1, ChunkOf<V>& x2, ChunkOf<V>& x3, V c0, V s0, V c1, V s1,
                                 V c2, V s2) {
  Butterfly(x0, x2, c0, s0);
  Butterfly(x1, x3, c0, s0);
  Butterfly(x0, x1, c1, s1);
  Butterfly(x2, x3, c2, s2);
}

// Stages g, g/2 and g/4 on a closed set of eight complex elements x[0] ...
// x[7] (offsets m g/4 from a group's start): stage g pairs (x[m], x[m + 4])
// with twiddle 0, stage g/2 pairs (x[m], x[m + 2]) with twiddle 1 in the
// first half and 2 in the second, stage g/4 pairs (x[2m], x[2m + 1]) with
// twiddle 3 + m. Sixteen vectors of elements: for AVX-512's 32 registers.
template <typename V>
inline void ThreeStagesInRegisters(ChunkOf<V> x[8], const V c[7], const V s[7]) {
  for (int m = 0; m < 4; m++) Butterfly(x[m], x[m + 4], c[0], s[0]);
  Butterfly(x[0], x[2], c[1], s[1]);
  Butterfly(x[1], x[3], c[1], s[1]);
  Butterfly(x[4], x[6], c[2], s[2]);
  Butterfly(x[5], x[7], c[2], s[2]);
  for (int m = 0; m < 4; m++) Butterfly(x[2 * m], x[2 * m + 1], c[3 + m], s[3 + m]);
}

// re*re + im*im, the plain magnitude's operations in its order before the
// square root.
template <typename V>
inline V SquaredMagnitudeOf(const ChunkOf<V>& x) {
  return Add(Mul(x.re, x.re), Mul(x.im, x.im));
}

// sqrt(re*re + im*im).
template <typename V>
inline V MagnitudeOf(const ChunkOf<V>& x) {
  return Sqrt(SquaredMagnitudeOf(x));
}

// SeparationStep a vector at a time: p holds the elements at P, q those at
// Q, c and s the twiddles of P.
template <typename V>
inline void Separate(ChunkOf<V>& p, ChunkOf<V>& q, V c, V s) {
  const V two = Splat<V>(2.0), half = Splat<V>(0.5);
  const V reDiff = Sub(p.re, q.re);
  const V reSum = Add(reDiff, Mul(q.re, two));
  const V imDiff = Sub(p.im, q.im);
  const V imSum = Add(imDiff, Mul(q.im, two));
  const V rotRe = Sub(Mul(s, reDiff), Mul(c, imSum));
  const V rotIm = Add(Mul(c, reDiff), Mul(s, imSum));
  p.re = Mul(Add(reSum, rotRe), half);
  q.re = Sub(p.re, rotRe);
  p.im = Mul(Add(imDiff, rotIm), half);
  q.im = Sub(p.im, imDiff);
}

}  // namespace

#endif

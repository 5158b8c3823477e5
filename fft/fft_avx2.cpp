// The transform with AVX2 vectors, compiled with -mavx2 -mno-fma.
//
// It performs exactly the butterflies of RealTransformPlain, each with the
// same operations on the same inputs, so the results are the same bits:
// - a vector holds two complex elements (re, im, re, im); the butterflies of
//   one group share a twiddle and are independent, so two run side by side;
// - two or three consecutive stages run on values held in registers (the
//   elements they combine form closed sets), which only changes the order in
//   which independent butterflies run, and cuts the loads and stores;
// - the imaginary half of each butterfly is computed with its sign flipped,
//   which IEEE arithmetic does exactly: a - y = a + (-y), -(x - y) = y - x.
#include <immintrin.h>

#include <cstdlib>

#include "fft.h"
#include "fft_paths.h"

namespace {

// For twiddle pair t of SineTable, (s, c) = (-sin, -cos):
//   TwiddleC[2t], [2t + 1] = c, c      TwiddleS[2t], [2t + 1] = s, -s
// so that adjacent pairs t, t + 1 load as one vector.
double* TwiddleC = nullptr;
double* TwiddleS = nullptr;

// One butterfly on two complex elements per vector, with the group twiddle
// in c = (c, c, ...) and s = (s, -s, ...):
//   T = (twRe, -twIm) = b*c + swap(b)*s
//   b' = (a + T) * 0.5      -> (a_re + twRe) * 0.5, (a_im - twIm) * 0.5
//   a' = b' - T             -> b'_re - twRe,        b'_im + twIm
inline void Butterfly(__m256d& a, __m256d& b, __m256d c, __m256d s) {
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(b, c), _mm256_mul_pd(_mm256_permute_pd(b, 0x5), s));
  b = _mm256_mul_pd(_mm256_add_pd(a, t), _mm256_set1_pd(0.5));
  a = _mm256_sub_pd(b, t);
}

inline __m256d BroadcastC(int t) { return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(TwiddleC + 2 * t)); }
inline __m256d BroadcastS(int t) { return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(TwiddleS + 2 * t)); }

// Stage g alone: elements j and j + g of each group (complex indices).
void OneStage(double* block, int halfPoints, int g) {
  for (int t = 0, base = 0; base < halfPoints; t++, base += 2 * g) {
    const __m256d c = BroadcastC(t), s = BroadcastS(t);
    for (int j = base; j < base + g; j += 2) {
      double* x0 = block + 2 * j;
      double* x1 = x0 + 2 * g;
      __m256d a = _mm256_loadu_pd(x0), b = _mm256_loadu_pd(x1);
      Butterfly(a, b, c, s);
      _mm256_storeu_pd(x0, a);
      _mm256_storeu_pd(x1, b);
    }
  }
}

// Stages g and g/2 on x_m = j + m*g/2, m = 0..3: stage g pairs (x0,x2),
// (x1,x3) with twiddle t; stage g/2 pairs (x0,x1) with 2t, (x2,x3) with 2t+1.
void TwoStages(double* block, int halfPoints, int g) {
  const int q = g / 2;
  for (int t = 0, base = 0; base < halfPoints; t++, base += 2 * g) {
    const __m256d c0 = BroadcastC(t), s0 = BroadcastS(t);
    const __m256d c1 = BroadcastC(2 * t), s1 = BroadcastS(2 * t);
    const __m256d c2 = BroadcastC(2 * t + 1), s2 = BroadcastS(2 * t + 1);
#pragma GCC unroll 2
    for (int j = base; j < base + q; j += 2) {
      double* p = block + 2 * j;
      __m256d x0 = _mm256_loadu_pd(p), x1 = _mm256_loadu_pd(p + 2 * q);
      __m256d x2 = _mm256_loadu_pd(p + 4 * q), x3 = _mm256_loadu_pd(p + 6 * q);
      Butterfly(x0, x2, c0, s0);
      Butterfly(x1, x3, c0, s0);
      Butterfly(x0, x1, c1, s1);
      Butterfly(x2, x3, c2, s2);
      _mm256_storeu_pd(p, x0);
      _mm256_storeu_pd(p + 2 * q, x1);
      _mm256_storeu_pd(p + 4 * q, x2);
      _mm256_storeu_pd(p + 6 * q, x3);
    }
  }
}

// Stages g, g/2 and g/4 on x_m = j + m*g/4, m = 0..7.
void ThreeStages(double* block, int halfPoints, int g) {
  const int q = g / 4;
  for (int t = 0, base = 0; base < halfPoints; t++, base += 2 * g) {
    for (int j = base; j < base + q; j += 2) {
      double* p = block + 2 * j;
      __m256d x0 = _mm256_loadu_pd(p), x1 = _mm256_loadu_pd(p + 2 * q);
      __m256d x2 = _mm256_loadu_pd(p + 4 * q), x3 = _mm256_loadu_pd(p + 6 * q);
      __m256d x4 = _mm256_loadu_pd(p + 8 * q), x5 = _mm256_loadu_pd(p + 10 * q);
      __m256d x6 = _mm256_loadu_pd(p + 12 * q), x7 = _mm256_loadu_pd(p + 14 * q);
      __m256d c = BroadcastC(t), s = BroadcastS(t);
      Butterfly(x0, x4, c, s);
      Butterfly(x1, x5, c, s);
      Butterfly(x2, x6, c, s);
      Butterfly(x3, x7, c, s);
      c = BroadcastC(2 * t), s = BroadcastS(2 * t);
      Butterfly(x0, x2, c, s);
      Butterfly(x1, x3, c, s);
      c = BroadcastC(2 * t + 1), s = BroadcastS(2 * t + 1);
      Butterfly(x4, x6, c, s);
      Butterfly(x5, x7, c, s);
      Butterfly(x0, x1, BroadcastC(4 * t), BroadcastS(4 * t));
      Butterfly(x2, x3, BroadcastC(4 * t + 1), BroadcastS(4 * t + 1));
      Butterfly(x4, x5, BroadcastC(4 * t + 2), BroadcastS(4 * t + 2));
      Butterfly(x6, x7, BroadcastC(4 * t + 3), BroadcastS(4 * t + 3));
      _mm256_storeu_pd(p, x0);
      _mm256_storeu_pd(p + 2 * q, x1);
      _mm256_storeu_pd(p + 4 * q, x2);
      _mm256_storeu_pd(p + 6 * q, x3);
      _mm256_storeu_pd(p + 8 * q, x4);
      _mm256_storeu_pd(p + 10 * q, x5);
      _mm256_storeu_pd(p + 12 * q, x6);
      _mm256_storeu_pd(p + 14 * q, x7);
    }
  }
}

// The last three stages (g = 4, 2, 1) on groups of eight elements. In the
// last stage the two elements of a butterfly share a vector, so pairs of
// butterflies are regrouped across two vectors; their twiddles, 4t ... 4t+3,
// lie side by side.
void LastThreeStages(double* block, int halfPoints) {
#pragma GCC unroll 2
  for (int t = 0; 8 * t < halfPoints; t++) {
    double* p = block + 16 * t;
    __m256d v0 = _mm256_loadu_pd(p), v1 = _mm256_loadu_pd(p + 4);
    __m256d v2 = _mm256_loadu_pd(p + 8), v3 = _mm256_loadu_pd(p + 12);
    __m256d c = BroadcastC(t), s = BroadcastS(t);
    Butterfly(v0, v2, c, s);
    Butterfly(v1, v3, c, s);
    Butterfly(v0, v1, BroadcastC(2 * t), BroadcastS(2 * t));
    Butterfly(v2, v3, BroadcastC(2 * t + 1), BroadcastS(2 * t + 1));
    __m256d a01 = _mm256_permute2f128_pd(v0, v1, 0x20);  // x0, x2
    __m256d b01 = _mm256_permute2f128_pd(v0, v1, 0x31);  // x1, x3
    __m256d a23 = _mm256_permute2f128_pd(v2, v3, 0x20);  // x4, x6
    __m256d b23 = _mm256_permute2f128_pd(v2, v3, 0x31);  // x5, x7
    Butterfly(a01, b01, _mm256_loadu_pd(TwiddleC + 8 * t), _mm256_loadu_pd(TwiddleS + 8 * t));
    Butterfly(a23, b23, _mm256_loadu_pd(TwiddleC + 8 * t + 4), _mm256_loadu_pd(TwiddleS + 8 * t + 4));
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(a01, b01, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(a01, b01, 0x31));
    _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(a23, b23, 0x20));
    _mm256_storeu_pd(p + 12, _mm256_permute2f128_pd(a23, b23, 0x31));
  }
}

// One separation step of the plain path on a (re, im) pair per 128-bit half:
// P = block[p], block[p+1]; Q = block[q], block[q+1]; W = (s, c).
//   D = P - Q = (reDiff, imDiff)       Sum = D + Q*2 = (reSum, imSum)
//   Rot = (s*reDiff - c*imSum, c*reDiff + s*imSum)
//   U = ((reSum, imDiff) + Rot) * 0.5  -> block[p], block[p+1]
//   U - (rotRe, imDiff)                -> block[q], block[q+1]
inline void Separate(__m256d pv, __m256d qv, __m256d w, __m256d& u, __m256d& qn) {
  const __m256d d = _mm256_sub_pd(pv, qv);
  const __m256d sum = _mm256_add_pd(d, _mm256_mul_pd(qv, _mm256_set1_pd(2.0)));
  const __m256d rot = _mm256_addsub_pd(_mm256_mul_pd(w, _mm256_movedup_pd(d)),
                                       _mm256_mul_pd(_mm256_permute_pd(w, 0x5), _mm256_permute_pd(sum, 0xF)));
  u = _mm256_mul_pd(_mm256_add_pd(_mm256_blend_pd(sum, d, 0xA), rot), _mm256_set1_pd(0.5));
  qn = _mm256_sub_pd(u, _mm256_blend_pd(rot, d, 0xA));
}

// One step of the plain separation, for the pair at p and q (in doubles).
inline void SeparateOne(double* block, int p, int q) {
  const double s = SineTable[p], c = SineTable[p + 1];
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

// The plain pass pairs step i1 (p = BitReversed[i1]) with i2 = H - i1. In
// complex positions m = p/2 this pairing stays within each octave
// [lo, 2lo): even m pairs with 3lo - 1 - m, so walking an octave from both
// ends meets both elements of two pairs in every two vectors, with
// contiguous loads. Steps are independent of each other; the middle step
// (i1 = H/2, m = 1, p == q) runs alone.
void Separation(double* block, int halfPoints) {
  SeparateOne(block, 2, 2);
  if (halfPoints >= 4) SeparateOne(block, 4, 6);
  for (int lo = 4; lo < halfPoints; lo *= 2) {
    for (int front = lo, back = 2 * lo - 2; front < back; front += 2, back -= 2) {
      double* f = block + 2 * front;
      double* b = block + 2 * back;
      const __m256d v1 = _mm256_loadu_pd(f), v2 = _mm256_loadu_pd(b);
      const __m256d w = _mm256_permute2f128_pd(_mm256_loadu_pd(SineTable + 2 * front),
                                               _mm256_loadu_pd(SineTable + 2 * back), 0x20);
      // P: x[front], x[back] (even m); Q: their partners x[back+1], x[front+1].
      const __m256d pv = _mm256_permute2f128_pd(v1, v2, 0x20);
      const __m256d qv = _mm256_permute2f128_pd(v2, v1, 0x31);
      __m256d u, qn;
      Separate(pv, qv, w, u, qn);
      _mm256_storeu_pd(f, _mm256_permute2f128_pd(u, qn, 0x30));
      _mm256_storeu_pd(b, _mm256_permute2f128_pd(u, qn, 0x21));
    }
  }
  block[0] = block[0] + block[1];
  block[1] = 0.0;
}

}  // namespace

bool PrepareAvx2Tables() {
  ReleaseAvx2Tables();
  // The stages use twiddle pairs below HalfPoints / 2.
  const int pairs = HalfPoints / 2;
  TwiddleC = static_cast<double*>(std::malloc(2 * pairs * sizeof(double)));
  TwiddleS = static_cast<double*>(std::malloc(2 * pairs * sizeof(double)));
  if (TwiddleC == nullptr || TwiddleS == nullptr) {
    ReleaseAvx2Tables();
    return false;
  }
  for (int t = 0; t < pairs; t++) {
    const double s = SineTable[2 * t], c = SineTable[2 * t + 1];
    TwiddleC[2 * t] = TwiddleC[2 * t + 1] = c;
    TwiddleS[2 * t] = s;
    TwiddleS[2 * t + 1] = -s;
  }
  return true;
}

void ReleaseAvx2Tables() {
  std::free(TwiddleC);
  std::free(TwiddleS);
  TwiddleC = TwiddleS = nullptr;
}

// Needs HalfPoints >= 8 and PrepareAvx2Tables.
void RealTransformAvx2(double* block) {
  const int halfPoints = HalfPoints;
  int stages = 0;
  while ((1 << stages) < halfPoints) stages++;
  int g = halfPoints / 2;
  // Stages g = H/2 ... 8 in runs of three, with one run of one or two first.
  const int upper = stages - 3;
  if (upper % 3 == 1) {
    OneStage(block, halfPoints, g);
    g /= 2;
  } else if (upper % 3 == 2) {
    TwoStages(block, halfPoints, g);
    g /= 4;
  }
  for (; g >= 8; g /= 8) ThreeStages(block, halfPoints, g);
  LastThreeStages(block, halfPoints);
  Separation(block, halfPoints);
}

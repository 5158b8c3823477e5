// Four blocks at once, one in each lane of an AVX2 vector, for both forms of
// the engine (fft.h and large_fft.h); each file that includes this compiles
// it with -mavx2 -mno-fma.
//
// Element i of block b sits at lanes[4 i + b], so every vector holds the
// same element of four blocks, and the reference path's loops run as they
// are, each scalar operation becoming one vector operation on the four
// blocks: the same operations on the same inputs, hence the same bits, with
// no shuffles at all. Twiddles are broadcast. The separation's results go
// straight into magnitudes, never back to memory.
#ifndef WAVSPEC_LANES_AVX2_H
#define WAVSPEC_LANES_AVX2_H

#include <immintrin.h>

#include "vector_steps_avx2.h"

namespace {

inline __m256d At(const double* lanes, int index) { return _mm256_load_pd(lanes + 4 * index); }
inline void Put(double* lanes, int index, __m256d v) { _mm256_store_pd(lanes + 4 * index, v); }

// Bins k ... k + 3 of the four blocks, one vector per bin, stored as bins
// k ... k + 3 of each block's record.
inline void StoreTransposed(double* const out[4], int k, __m256d m0, __m256d m1, __m256d m2, __m256d m3) {
  const __m256d lo01 = _mm256_unpacklo_pd(m0, m1), hi01 = _mm256_unpackhi_pd(m0, m1);
  const __m256d lo23 = _mm256_unpacklo_pd(m2, m3), hi23 = _mm256_unpackhi_pd(m2, m3);
  _mm256_storeu_pd(out[0] + k, _mm256_permute2f128_pd(lo01, lo23, 0x20));
  _mm256_storeu_pd(out[1] + k, _mm256_permute2f128_pd(hi01, hi23, 0x20));
  _mm256_storeu_pd(out[2] + k, _mm256_permute2f128_pd(lo01, lo23, 0x31));
  _mm256_storeu_pd(out[3] + k, _mm256_permute2f128_pd(hi01, hi23, 0x31));
}

// Complex element m of the four blocks (see Chunk).
inline Chunk Load(const double* lanes, int m) { return {At(lanes, 2 * m), At(lanes, 2 * m + 1)}; }
inline void Store(double* lanes, int m, const Chunk& x) {
  Put(lanes, 2 * m, x.re);
  Put(lanes, 2 * m + 1, x.im);
}

// The tables of one N, as the reference takes them (reference_fft.h).
template <typename Index>
struct LaneTables {
  int halfPoints;
  const double* sines;
  const Index* bitReversed;
};

// SeparationStep on four blocks: the elements at p and q (indices in
// doubles), the twiddle of p. Both are read before either is written, and
// q is stored second, as the plain step does (which decides when p == q).
inline void SeparationStep4(double* lanes, const double* sines, int p, int q) {
  Chunk pc = {At(lanes, p), At(lanes, p + 1)}, qc = {At(lanes, q), At(lanes, q + 1)};
  Separate(pc, qc, _mm256_broadcast_sd(sines + p + 1), _mm256_broadcast_sd(sines + p));
  Put(lanes, p, pc.re);
  Put(lanes, p + 1, pc.im);
  Put(lanes, q, qc.re);
  Put(lanes, q + 1, qc.im);
}

// A bin's magnitude, or with kSquared its square before the root.
template <bool kSquared>
inline __m256d BinValue(const Chunk& x) {
  return kSquared ? SquaredMagnitudeOf(x) : MagnitudeOf(x);
}

template <bool kSquared, typename Index>
inline __m256d Magnitude(const double* lanes, const LaneTables<Index>& tables, int k) {
  const int j = tables.bitReversed[k];
  return BinValue<kSquared>({At(lanes, j), At(lanes, j + 1)});
}

// The stages, as RealTransformPlain runs them, two at a time: stage g
// pairs complex elements (m, m + g) of group t with twiddle t; the next
// stage pairs (m, m + g/2) within each half, with twiddles 2t and 2t + 1.
// For m = j, j + g/2, j + g, j + 3g/2 the four elements form a closed set,
// so both stages run on them in registers. Every pair of stages is one pass
// over the lanes: at N = 65536 (2 MiB of lanes) running the later stages
// run by run of 32 KiB to 256 KiB, while they stay in the cache, measured
// no faster; the butterflies' arithmetic sets the pace.
template <typename Index>
inline void Stages(double* lanes, const LaneTables<Index>& tables) {
  const int h = tables.halfPoints;
  const double* sines = tables.sines;
  int g = h / 2;
  for (; g >= 2; g /= 4) {
    const int q = g / 2;
    for (int t = 0, base = 0; base < h; t++, base += 2 * g) {
      const __m256d s0 = _mm256_broadcast_sd(sines + 2 * t), c0 = _mm256_broadcast_sd(sines + 2 * t + 1);
      const __m256d s1 = _mm256_broadcast_sd(sines + 4 * t), c1 = _mm256_broadcast_sd(sines + 4 * t + 1);
      const __m256d s2 = _mm256_broadcast_sd(sines + 4 * t + 2), c2 = _mm256_broadcast_sd(sines + 4 * t + 3);
      for (int j = base; j < base + q; j++) {
        Chunk x0 = Load(lanes, j), x1 = Load(lanes, j + q), x2 = Load(lanes, j + g), x3 = Load(lanes, j + g + q);
        TwoStagesInRegisters(x0, x1, x2, x3, c0, s0, c1, s1, c2, s2);
        Store(lanes, j, x0);
        Store(lanes, j + q, x1);
        Store(lanes, j + g, x2);
        Store(lanes, j + g + q, x3);
      }
    }
  }
  if (g == 1) {  // an odd number of stages: the last one alone
    for (int t = 0; t < h / 2; t++) {
      const __m256d s = _mm256_broadcast_sd(sines + 2 * t), c = _mm256_broadcast_sd(sines + 2 * t + 1);
      Chunk a = Load(lanes, 2 * t), b = Load(lanes, 2 * t + 1);
      Butterfly(a, b, c, s);
      Store(lanes, 2 * t, a);
      Store(lanes, 2 * t + 1, b);
    }
  }
}

// The separation, as SeparationStep, each step followed by the magnitudes
// of its two bins, so that the square roots overlap the arithmetic of the
// steps around them, then bin 0. With kSquared the values are the
// magnitudes' squares, re*re + im*im, and no root is taken.
template <bool kSquared, typename Index>
inline void SeparationAndMagnitudes(double* lanes, double* const out[4], const LaneTables<Index>& tables) {
  const int h = tables.halfPoints;
  const double* sines = tables.sines;
  const Index* bitReversed = tables.bitReversed;
  if (h >= 8) {
    // Steps run in fours, i1 = c ... c + 3 with their partners H - i1, the
    // bins of each four transposed into the records together.
    for (int c = 1; c <= h / 2; c += 4) {
      __m256d front[4], back[4];
      for (int k = 0; k < 4; k++) {
        // The step's results are final: their magnitudes are taken from
        // the registers, and nothing goes back to lanes. At i1 == i2 the q
        // values, which the plain step stores second, are the bin's.
        const int p = bitReversed[c + k], q = bitReversed[h - c - k];
        Chunk pc = {At(lanes, p), At(lanes, p + 1)}, qc = {At(lanes, q), At(lanes, q + 1)};
        Separate(pc, qc, _mm256_broadcast_sd(sines + p + 1), _mm256_broadcast_sd(sines + p));
        back[k] = BinValue<kSquared>(qc);
        front[k] = p == q ? back[k] : BinValue<kSquared>(pc);
      }
      StoreTransposed(out, c, front[0], front[1], front[2], front[3]);
      StoreTransposed(out, h - c - 3, back[3], back[2], back[1], back[0]);
    }
    // Bin 0 is real: Re Z[0] + Im Z[0].
    Put(lanes, 0, _mm256_add_pd(At(lanes, 0), At(lanes, 1)));
    Put(lanes, 1, _mm256_setzero_pd());
    alignas(32) double m[4];
    _mm256_store_pd(m, Magnitude<kSquared>(lanes, tables, 0));
    for (int b = 0; b < 4; b++) out[b][0] = m[b];
    return;
  }

  for (int i1 = 1, i2 = h - 1; i1 <= i2; i1++, i2--) SeparationStep4(lanes, sines, bitReversed[i1], bitReversed[i2]);
  Put(lanes, 0, _mm256_add_pd(At(lanes, 0), At(lanes, 1)));
  Put(lanes, 1, _mm256_setzero_pd());
  for (int k = 0; k < h; k++) {
    alignas(32) double m[4];
    _mm256_store_pd(m, Magnitude<kSquared>(lanes, tables, k));
    for (int b = 0; b < 4; b++) out[b][k] = m[b];
  }
}

// The magnitudes of four blocks in lanes (see RealTransformMagnitudes4),
// or with kSquared their squares, for any halfPoints >= 1; lanes 32-byte
// aligned.
template <typename Index, bool kSquared = false>
inline void FourBlockMagnitudes(double* lanes, double* const out[4], const LaneTables<Index>& tables) {
  Stages(lanes, tables);
  SeparationAndMagnitudes<kSquared>(lanes, out, tables);
}

}  // namespace

#endif

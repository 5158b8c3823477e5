// Several blocks at once, one in each lane of a vector: four in an AVX2
// vector (__m256d), or eight in an AVX-512 one (__m512d) where the file is
// compiled for it; for both forms of the engine (fft.h and large_fft.h).
// Each file that includes this compiles it with -mno-fma.
//
// With W blocks, element i of block b sits at lanes[W i + b], so every
// vector holds the same element of the W blocks, and the reference path's
// loops run as they are, each scalar operation becoming one vector
// operation on the W blocks: the same operations on the same inputs, hence
// the same bits, with no shuffles at all. Twiddles are broadcast. The
// separation's results go straight into magnitudes, never back to memory.
#ifndef WAVSPEC_LANES_H
#define WAVSPEC_LANES_H

#include <immintrin.h>

#include "kernels.h"
#include "vector_steps.h"

namespace {

// The blocks a vector holds, and its loads and stores at aligned places.
template <typename V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

inline void LoadLanes(const double* from, __m256d& v) { v = _mm256_load_pd(from); }
inline void StoreLanes(double* to, __m256d v) { _mm256_store_pd(to, v); }

// Bins k ... k + 3 of the four blocks, one vector per bin, stored as bins
// k ... k + 3 of each block's record.
inline void StoreTransposed(double* const out[], int k, const __m256d bins[4]) {
  const __m256d lo01 = _mm256_unpacklo_pd(bins[0], bins[1]), hi01 = _mm256_unpackhi_pd(bins[0], bins[1]);
  const __m256d lo23 = _mm256_unpacklo_pd(bins[2], bins[3]), hi23 = _mm256_unpackhi_pd(bins[2], bins[3]);
  _mm256_storeu_pd(out[0] + k, _mm256_permute2f128_pd(lo01, lo23, 0x20));
  _mm256_storeu_pd(out[1] + k, _mm256_permute2f128_pd(hi01, hi23, 0x20));
  _mm256_storeu_pd(out[2] + k, _mm256_permute2f128_pd(lo01, lo23, 0x31));
  _mm256_storeu_pd(out[3] + k, _mm256_permute2f128_pd(hi01, hi23, 0x31));
}

#ifdef __AVX512F__
inline void LoadLanes(const double* from, __m512d& v) { v = _mm512_load_pd(from); }
inline void StoreLanes(double* to, __m512d v) { _mm512_store_pd(to, v); }

// Eight vectors transposed: element b of result j is element j of rows[b].
inline void Transpose8(const __m512d rows[8], __m512d columns[8]) {
  __m512d pairs[8], quads[8];
  for (int j = 0; j < 8; j += 2) {
    pairs[j] = _mm512_unpacklo_pd(rows[j], rows[j + 1]);
    pairs[j + 1] = _mm512_unpackhi_pd(rows[j], rows[j + 1]);
  }
  // 128-bit pieces 0 and 2 (0x88), or 1 and 3 (0xDD), of each of two.
  for (int j = 0; j < 8; j += 4) {
    quads[j] = _mm512_shuffle_f64x2(pairs[j], pairs[j + 2], 0x88);
    quads[j + 1] = _mm512_shuffle_f64x2(pairs[j], pairs[j + 2], 0xDD);
    quads[j + 2] = _mm512_shuffle_f64x2(pairs[j + 1], pairs[j + 3], 0x88);
    quads[j + 3] = _mm512_shuffle_f64x2(pairs[j + 1], pairs[j + 3], 0xDD);
  }
  columns[0] = _mm512_shuffle_f64x2(quads[0], quads[4], 0x88);
  columns[4] = _mm512_shuffle_f64x2(quads[0], quads[4], 0xDD);
  columns[1] = _mm512_shuffle_f64x2(quads[2], quads[6], 0x88);
  columns[5] = _mm512_shuffle_f64x2(quads[2], quads[6], 0xDD);
  columns[2] = _mm512_shuffle_f64x2(quads[1], quads[5], 0x88);
  columns[6] = _mm512_shuffle_f64x2(quads[1], quads[5], 0xDD);
  columns[3] = _mm512_shuffle_f64x2(quads[3], quads[7], 0x88);
  columns[7] = _mm512_shuffle_f64x2(quads[3], quads[7], 0xDD);
}

// Bins k ... k + 7 of the eight blocks, one vector per bin, stored as bins
// k ... k + 7 of each block's record.
inline void StoreTransposed(double* const out[], int k, const __m512d bins[8]) {
  __m512d records[8];
  Transpose8(bins, records);
  for (int b = 0; b < 8; b++) _mm512_storeu_pd(out[b] + k, records[b]);
}
#endif

template <typename V>
inline V At(const double* lanes, int index) {
  V v;
  LoadLanes(lanes + kLanes<V> * index, v);
  return v;
}
template <typename V>
inline void Put(double* lanes, int index, V v) {
  StoreLanes(lanes + kLanes<V> * index, v);
}

// Complex element m of the blocks (see ChunkOf).
template <typename V>
inline ChunkOf<V> Load(const double* lanes, int m) {
  return {At<V>(lanes, 2 * m), At<V>(lanes, 2 * m + 1)};
}
template <typename V>
inline void Store(double* lanes, int m, const ChunkOf<V>& x) {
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

// SeparationStep on the blocks: the elements at p and q (indices in
// doubles), the twiddle of p. Both are read before either is written, and
// q is stored second, as the plain step does (which decides when p == q).
template <typename V>
inline void SeparationStepLanes(double* lanes, const double* sines, int p, int q) {
  ChunkOf<V> pc = {At<V>(lanes, p), At<V>(lanes, p + 1)}, qc = {At<V>(lanes, q), At<V>(lanes, q + 1)};
  Separate(pc, qc, Splat<V>(sines[p + 1]), Splat<V>(sines[p]));
  Put(lanes, p, pc.re);
  Put(lanes, p + 1, pc.im);
  Put(lanes, q, qc.re);
  Put(lanes, q + 1, qc.im);
}

// A bin's magnitude, or with kSquared its square before the root.
template <bool kSquared, typename V>
inline V BinValue(const ChunkOf<V>& x) {
  return kSquared ? SquaredMagnitudeOf(x) : MagnitudeOf(x);
}

template <bool kSquared, typename V, typename Index>
inline V Magnitude(const double* lanes, const LaneTables<Index>& tables, int k) {
  const int j = tables.bitReversed[k];
  return BinValue<kSquared, V>({At<V>(lanes, j), At<V>(lanes, j + 1)});
}

// The stages, as RealTransformPlain runs them, two at a time: stage g
// pairs complex elements (m, m + g) of group t with twiddle t; the next
// stage pairs (m, m + g/2) within each half, with twiddles 2t and 2t + 1.
// For m = j, j + g/2, j + g, j + 3g/2 the four elements form a closed set,
// so both stages run on them in registers. Every pair of stages is one pass
// over the lanes: running the later stages run by run while they stay in
// the cache was measured no faster (bench/results.md, "Stages a pass over
// the lanes").
template <typename V, typename Index>
inline void Stages(double* lanes, const LaneTables<Index>& tables) {
  const int h = tables.halfPoints;
  const double* sines = tables.sines;
  int g = h / 2;
  // With 32 vector registers (AVX-512), three stages per pass, as long as
  // three remain: stage g's twiddle t, stage g/2's 2t and 2t + 1, stage
  // g/4's 4t ... 4t + 3, each a pair (-sin, -cos) in the table.
  for (; kLanes<V> == 8 && g >= 4; g /= 8) {
    const int r = g / 4;
    for (int t = 0, base = 0; base < h; t++, base += 2 * g) {
      V c[7], s[7];
      const int pairs[7] = {t, 2 * t, 2 * t + 1, 4 * t, 4 * t + 1, 4 * t + 2, 4 * t + 3};
      for (int i = 0; i < 7; i++) s[i] = Splat<V>(sines[2 * pairs[i]]), c[i] = Splat<V>(sines[2 * pairs[i] + 1]);
      for (int j = base; j < base + r; j++) {
        ChunkOf<V> x[8];
        for (int m = 0; m < 8; m++) x[m] = Load<V>(lanes, j + m * r);
        ThreeStagesInRegisters(x, c, s);
        for (int m = 0; m < 8; m++) Store(lanes, j + m * r, x[m]);
      }
    }
  }
  for (; g >= 2; g /= 4) {
    const int q = g / 2;
    for (int t = 0, base = 0; base < h; t++, base += 2 * g) {
      const V s0 = Splat<V>(sines[2 * t]), c0 = Splat<V>(sines[2 * t + 1]);
      const V s1 = Splat<V>(sines[4 * t]), c1 = Splat<V>(sines[4 * t + 1]);
      const V s2 = Splat<V>(sines[4 * t + 2]), c2 = Splat<V>(sines[4 * t + 3]);
      for (int j = base; j < base + q; j++) {
        ChunkOf<V> x0 = Load<V>(lanes, j), x1 = Load<V>(lanes, j + q), x2 = Load<V>(lanes, j + g),
                   x3 = Load<V>(lanes, j + g + q);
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
      const V s = Splat<V>(sines[2 * t]), c = Splat<V>(sines[2 * t + 1]);
      ChunkOf<V> a = Load<V>(lanes, 2 * t), b = Load<V>(lanes, 2 * t + 1);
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
template <bool kSquared, typename V, typename Index>
inline void SeparationAndMagnitudes(double* lanes, double* const out[], const LaneTables<Index>& tables) {
  constexpr int W = kLanes<V>;
  const int h = tables.halfPoints;
  const double* sines = tables.sines;
  const Index* bitReversed = tables.bitReversed;
  if (h >= 2 * W) {
    // Steps run W at a time, i1 = c ... c + W - 1 with their partners
    // H - i1, the bins of each W transposed into the records together.
    for (int c = 1; c <= h / 2; c += W) {
      V front[W], back[W];
      for (int k = 0; k < W; k++) {
        // The step's results are final: their magnitudes are taken from
        // the registers, and nothing goes back to lanes. At i1 == i2 the q
        // values, which the plain step stores second, are the bin's.
        const int p = bitReversed[c + k], q = bitReversed[h - c - k];
        ChunkOf<V> pc = {At<V>(lanes, p), At<V>(lanes, p + 1)}, qc = {At<V>(lanes, q), At<V>(lanes, q + 1)};
        Separate(pc, qc, Splat<V>(sines[p + 1]), Splat<V>(sines[p]));
        back[W - 1 - k] = BinValue<kSquared>(qc);
        front[k] = p == q ? back[W - 1 - k] : BinValue<kSquared>(pc);
      }
      StoreTransposed(out, c, front);
      StoreTransposed(out, h - c - (W - 1), back);
    }
    // Bin 0 is real: Re Z[0] + Im Z[0].
    Put(lanes, 0, Add(At<V>(lanes, 0), At<V>(lanes, 1)));
    Put(lanes, 1, Splat<V>(0.0));
    alignas(64) double m[W];
    StoreLanes(m, Magnitude<kSquared, V>(lanes, tables, 0));
    for (int b = 0; b < W; b++) out[b][0] = m[b];
    return;
  }

  for (int i1 = 1, i2 = h - 1; i1 <= i2; i1++, i2--)
    SeparationStepLanes<V>(lanes, sines, bitReversed[i1], bitReversed[i2]);
  Put(lanes, 0, Add(At<V>(lanes, 0), At<V>(lanes, 1)));
  Put(lanes, 1, Splat<V>(0.0));
  for (int k = 0; k < h; k++) {
    alignas(64) double m[W];
    StoreLanes(m, Magnitude<kSquared, V>(lanes, tables, k));
    for (int b = 0; b < W; b++) out[b][k] = m[b];
  }
}

// The separation, each step's two bins squared (re*re + im*im) and kept in
// `largest` where larger than what it holds: bin k of block b at
// largest[W k + b], in the lanes' layout, so that nothing is transposed.
// For finite inputs, whose squares are finite and at least +0: their
// largest is then the same value whatever the order they come in.
template <typename V, typename Index>
inline void SeparationAndLargestSquares(double* lanes, double* largest, const LaneTables<Index>& tables) {
  const int h = tables.halfPoints;
  const double* sines = tables.sines;
  const Index* bitReversed = tables.bitReversed;
  auto keep = [largest](int k, V square) { Put(largest, k, Max(At<V>(largest, k), square)); };
  for (int i1 = 1, i2 = h - 1; i1 <= i2; i1++, i2--) {
    // Both elements read before either is final; at i1 == i2 the q values,
    // which the plain step stores second, are the bin's.
    const int p = bitReversed[i1], q = bitReversed[i2];
    ChunkOf<V> pc = {At<V>(lanes, p), At<V>(lanes, p + 1)}, qc = {At<V>(lanes, q), At<V>(lanes, q + 1)};
    Separate(pc, qc, Splat<V>(sines[p + 1]), Splat<V>(sines[p]));
    keep(i2, SquaredMagnitudeOf(qc));
    if (p != q) keep(i1, SquaredMagnitudeOf(pc));
  }
  // Bin 0 is real: Re Z[0] + Im Z[0].
  keep(0, SquaredMagnitudeOf(ChunkOf<V>{Add(At<V>(lanes, 0), At<V>(lanes, 1)), Splat<V>(0.0)}));
}

// The magnitudes of the blocks in lanes (see RealTransformMagnitudes4), or
// with kSquared their squares, for any halfPoints >= 1; lanes aligned to
// the vector's size.
template <typename V, typename Index, bool kSquared = false>
inline void LaneMagnitudes(double* lanes, double* const out[], const LaneTables<Index>& tables) {
  Stages<V>(lanes, tables);
  SeparationAndMagnitudes<kSquared, V>(lanes, out, tables);
}

// The same stages, then the squares kept in `largest` (see
// SeparationAndLargestSquares); largest aligned to the vector's size.
template <typename V, typename Index>
inline void LaneLargestSquares(double* lanes, double* largest, const LaneTables<Index>& tables) {
  Stages<V>(lanes, tables);
  SeparationAndLargestSquares<V>(lanes, largest, tables);
}

// LargeTransform's kernels (kernels.h) on the vector V: the blocks'
// magnitudes, or with kSquared their squares, and the squares kept in
// lanes.
template <typename V, bool kSquared>
void LargeLaneMagnitudes(const LargeTables& tables, double* lanes, double* const out[]) {
  LaneMagnitudes<V, std::int32_t, kSquared>(lanes, out, {tables.halfPoints, tables.sines, tables.bitReversed});
}
template <typename V>
void LargeLaneLargestSquares(const LargeTables& tables, double* lanes, double* largest) {
  LaneLargestSquares<V, std::int32_t>(lanes, largest, {tables.halfPoints, tables.sines, tables.bitReversed});
}

}  // namespace

#endif

// The transform with AVX2 vectors, compiled with -mavx2 -mno-fma.
//
// It performs exactly the butterflies of RealTransformPlain, each with the
// same operations on the same inputs, so the results are the same bits; only
// the order in which independent butterflies run changes:
// - during the stages the block is kept in a split layout: each run of four
//   complex elements (a chunk, 8 doubles) holds their four real parts, then
//   their four imaginary parts, so one vector operation does one step of
//   four butterflies that share a twiddle. Within a chunk the elements sit
//   in lane order 0, 2, 1, 3 (what unpacking two interleaved vectors gives);
//   every chunk uses the same order, so lanes still pair up. The first pass
//   splits the block as it loads it, the last one interleaves it again;
// - two consecutive stages run on values held in registers: the elements
//   they combine form closed sets, which cuts the loads and stores;
// - the last two or three stages and the separation run in one pass: each
//   group of eight elements goes through its last stages in registers and
//   meets the group its separation steps pair it with there.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "aligned_alloc.h"
#include "fft.h"
#include "fft_paths.h"
#include "separation_step.h"
#include "vector_steps.h"

namespace {

// (GCC notes that __m256d's may_alias attribute does not follow it into a
// template argument; nothing here reads a chunk through another type.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using Chunk = ChunkOf<__m256d>;
#pragma GCC diagnostic pop

// The last stages and the separation work on groups of eight complex
// elements, each with a record of its twiddles in the lanes its kernel
// needs (c = -cos, s = -sin of a SineTable pair); see PrepareAvx2Tables.
constexpr int kRecord = 20;
double* GroupRecords = nullptr;
// Per group, the bins its lanes hold once separated: x's four lanes, then
// y's (see LastTwoStages), for the fused magnitudes.
std::int32_t* GroupBins = nullptr;

inline __m256d SineOf(int t) { return _mm256_broadcast_sd(SineTable + 2 * t); }
inline __m256d CosineOf(int t) { return _mm256_broadcast_sd(SineTable + 2 * t + 1); }

// Loads the chunk of complex element m (a multiple of 4); Interleaved: the
// block still holds (re, im) pairs there.
template <bool Interleaved>
inline Chunk Load(const double* block, int m) {
  const __m256d v0 = _mm256_loadu_pd(block + 2 * m), v1 = _mm256_loadu_pd(block + 2 * m + 4);
  if (Interleaved) return {_mm256_unpacklo_pd(v0, v1), _mm256_unpackhi_pd(v0, v1)};
  return {v0, v1};
}

inline void Store(double* block, int m, const Chunk& x) {
  _mm256_storeu_pd(block + 2 * m, x.re);
  _mm256_storeu_pd(block + 2 * m + 4, x.im);
}

// Stages g and g/2 (g >= 8) on x_m = j + m*g/2, m = 0..3: stage g pairs
// (x0,x2), (x1,x3) with twiddle t; stage g/2 pairs (x0,x1) with 2t and
// (x2,x3) with 2t+1.
template <bool Interleaved>
void TwoStages(double* block, int halfPoints, int g) {
  const int q = g / 2;
  for (int t = 0, base = 0; base < halfPoints; t++, base += 2 * g) {
    const __m256d c0 = CosineOf(t), s0 = SineOf(t);
    const __m256d c1 = CosineOf(2 * t), s1 = SineOf(2 * t);
    const __m256d c2 = CosineOf(2 * t + 1), s2 = SineOf(2 * t + 1);
    for (int j = base; j < base + q; j += 4) {
      Chunk x0 = Load<Interleaved>(block, j), x1 = Load<Interleaved>(block, j + q);
      Chunk x2 = Load<Interleaved>(block, j + 2 * q), x3 = Load<Interleaved>(block, j + 3 * q);
      TwoStagesInRegisters(x0, x1, x2, x3, c0, s0, c1, s1, c2, s2);
      Store(block, j, x0);
      Store(block, j + q, x1);
      Store(block, j + 2 * q, x2);
      Store(block, j + 3 * q, x3);
    }
  }
}

// Stages g = 2 and 1 (after g = 4) on group t of eight elements, held in
// two chunks with lanes (0, 2, 1, 3) and (4, 6, 5, 7). On return x holds
// the even elements, y their odd neighbours:
//   forward:  x = (0, 4, 2, 6), y = (1, 5, 3, 7)
//   Reversed: x = (6, 2, 4, 0), y = (7, 3, 5, 1)
// The reversed order comes from swapping the shuffles' operands, so it is
// free; it lets the separation pair a group's lanes with another's.
template <bool Reversed>
inline void LastTwoStages(const double* record, Chunk& x, Chunk& y) {
  const Chunk& l = Reversed ? y : x;
  const Chunk& h = Reversed ? x : y;
  // g = 2: a = (0, 4, 1, 5), b = (2, 6, 3, 7); reversed (4, 0, 5, 1), (6, 2, 7, 3).
  Chunk a = {_mm256_unpacklo_pd(l.re, h.re), _mm256_unpacklo_pd(l.im, h.im)};
  Chunk b = {_mm256_unpackhi_pd(l.re, h.re), _mm256_unpackhi_pd(l.im, h.im)};
  Butterfly(a, b, _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(record)),
            _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(record + 2)));
  // g = 1.
  const Chunk& l2 = Reversed ? b : a;
  const Chunk& h2 = Reversed ? a : b;
  x = {_mm256_permute2f128_pd(l2.re, h2.re, 0x20), _mm256_permute2f128_pd(l2.im, h2.im, 0x20)};
  y = {_mm256_permute2f128_pd(l2.re, h2.re, 0x31), _mm256_permute2f128_pd(l2.im, h2.im, 0x31)};
  Butterfly(x, y, _mm256_loadu_pd(record + 4), _mm256_loadu_pd(record + 8));
}

// The last two or three stages of group t.
template <bool Interleaved, bool Reversed, bool ThreeStages>
inline void LastStages(const double* block, int t, Chunk& x, Chunk& y) {
  x = Load<Interleaved>(block, 8 * t);
  y = Load<Interleaved>(block, 8 * t + 4);
  if (ThreeStages) Butterfly(x, y, CosineOf(t), SineOf(t));  // element k with k + 4
  LastTwoStages<Reversed>(GroupRecords + kRecord * t, x, y);
}

// Writes group t back as (re, im) pairs in element order, from the lanes
// LastTwoStages leaves.
template <bool Reversed>
inline void StoreGroup(double* block, int t, const Chunk& x, const Chunk& y) {
  // forward: r0 i0 r2 i2 | r4 i4 r6 i6 and r1 i1 r3 i3 | r5 i5 r7 i7;
  // reversed: the same pairs from the high halves first.
  const __m256d lo = _mm256_unpacklo_pd(x.re, x.im), hi = _mm256_unpackhi_pd(x.re, x.im);
  const __m256d ylo = _mm256_unpacklo_pd(y.re, y.im), yhi = _mm256_unpackhi_pd(y.re, y.im);
  const __m256d first = Reversed ? hi : lo, second = Reversed ? lo : hi;
  const __m256d yFirst = Reversed ? yhi : ylo, ySecond = Reversed ? ylo : yhi;
  constexpr int kLow = Reversed ? 0x31 : 0x20, kHigh = Reversed ? 0x20 : 0x31;
  double* p = block + 16 * t;
  _mm256_storeu_pd(p, _mm256_permute2f128_pd(first, yFirst, kLow));
  _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(first, yFirst, kHigh));
  _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(second, ySecond, kLow));
  _mm256_storeu_pd(p + 12, _mm256_permute2f128_pd(second, ySecond, kHigh));
}

// The magnitudes of group t's eight bins, straight from the lanes.
inline void StoreMagnitudes(double* out, int t, const Chunk& x, const Chunk& y) {
  const std::int32_t* bins = GroupBins + 8 * t;
  const __m256d mx = MagnitudeOf(x), my = MagnitudeOf(y);
  const __m128d x0 = _mm256_castpd256_pd128(mx), x1 = _mm256_extractf128_pd(mx, 1);
  const __m128d y0 = _mm256_castpd256_pd128(my), y1 = _mm256_extractf128_pd(my, 1);
  _mm_storel_pd(out + bins[0], x0);
  _mm_storeh_pd(out + bins[1], x0);
  _mm_storel_pd(out + bins[2], x1);
  _mm_storeh_pd(out + bins[3], x1);
  _mm_storel_pd(out + bins[4], y0);
  _mm_storeh_pd(out + bins[5], y0);
  _mm_storel_pd(out + bins[6], y1);
  _mm_storeh_pd(out + bins[7], y1);
}

// Pairs first .. first + Count - 1 of the octave of groups [lo8, 2 lo8):
// the last stages of all of them, then their separation steps, so that
// independent work sits side by side in the instruction stream.
template <bool Interleaved, bool ThreeStages, bool Magnitudes, int Count>
inline void SeparatePairs(double* block, double* out, int lo8, int first) {
  Chunk x[2 * Count], y[2 * Count];
#pragma GCC unroll 2
  for (int k = 0; k < Count; k++) {
    LastStages<Interleaved, false, ThreeStages>(block, lo8 + first + k, x[2 * k], y[2 * k]);
    LastStages<Interleaved, true, ThreeStages>(block, 2 * lo8 - 1 - first - k, x[2 * k + 1], y[2 * k + 1]);
  }
#pragma GCC unroll 2
  for (int k = 0; k < Count; k++) {
    const int front = lo8 + first + k, back = 2 * lo8 - 1 - first - k;
    const double* f = GroupRecords + kRecord * front;
    const double* b = GroupRecords + kRecord * back;
    Separate(x[2 * k], y[2 * k + 1], _mm256_loadu_pd(f + 12), _mm256_loadu_pd(f + 16));
    Separate(x[2 * k + 1], y[2 * k], _mm256_loadu_pd(b + 12), _mm256_loadu_pd(b + 16));
    if (Magnitudes) {
      StoreMagnitudes(out, front, x[2 * k], y[2 * k]);
      StoreMagnitudes(out, back, x[2 * k + 1], y[2 * k + 1]);
    } else {
      StoreGroup<false>(block, front, x[2 * k], y[2 * k]);
      StoreGroup<true>(block, back, x[2 * k + 1], y[2 * k + 1]);
    }
  }
}

// The last stages and the separation in one pass.
//
// The plain pass pairs step i1 (p = BitReversed[i1]) with i2 = H - i1. In
// complex positions m = p/2 this pairing stays within each octave
// [lo, 2lo): even m pairs with 3lo - 1 - m. For lo >= 16 that pairs the
// even elements 8X + e of group X with the odd elements 8Y + 7 - e of group
// Y = 3lo/8 - 1 - X, and the other way round; X runs forward and Y reversed
// so that partners share lanes. Groups 0 and 1 (octaves up to 8) pair
// with themselves and come last. The steps are independent of each other;
// the middle one (m = 1, p == q) runs alone.
// With Magnitudes, groups from 2 on leave their bins' magnitudes in out
// instead of their values in the block; groups 0 and 1 are finished in the
// block and measured last.
template <bool Interleaved, bool ThreeStages, bool Magnitudes>
__attribute__((always_inline)) inline void LastStagesAndSeparation(double* block, double* out, int halfPoints) {
  const int groups = halfPoints / 8;
  for (int lo8 = 2; lo8 < groups; lo8 *= 2) {
    const int pairs = lo8 / 2;
    if (pairs == 1) SeparatePairs<Interleaved, ThreeStages, Magnitudes, 1>(block, out, lo8, 0);
    for (int first = 0; first + 1 < pairs; first += 2)
      SeparatePairs<Interleaved, ThreeStages, Magnitudes, 2>(block, out, lo8, first);
  }
  // Groups 0 and 1 last, each paired with itself: the even elements of
  // group 1 (8, 12, 10, 14) pair with its odd ones in reversed lane order
  // (15, 11, 13, 9); those of group 0 (0, 4, 2, 6) with (1, 7, 3, 5), lane 0
  // aside: element 0 becomes bin 0 and element 1 pairs with itself, so lane
  // 0 keeps its inputs and both are finished on their own below.
  for (int t = 0; t < groups && t < 2; t++) {
    Chunk x, y;
    LastStages<Interleaved, false, ThreeStages>(block, t, x, y);
    const double* record = GroupRecords + kRecord * t;
    if (t == 1) {
      Chunk q = {_mm256_permute4x64_pd(y.re, 0x1B), _mm256_permute4x64_pd(y.im, 0x1B)};
      Separate(x, q, _mm256_loadu_pd(record + 12), _mm256_loadu_pd(record + 16));
      y = {_mm256_permute4x64_pd(q.re, 0x1B), _mm256_permute4x64_pd(q.im, 0x1B)};
    } else {
      const Chunk p = x;
      Chunk q = {_mm256_permute4x64_pd(y.re, 0x6C), _mm256_permute4x64_pd(y.im, 0x6C)};
      Separate(x, q, _mm256_loadu_pd(record + 12), _mm256_loadu_pd(record + 16));
      x = {_mm256_blend_pd(x.re, p.re, 1), _mm256_blend_pd(x.im, p.im, 1)};
      y = {_mm256_blend_pd(_mm256_permute4x64_pd(q.re, 0x6C), y.re, 1),
           _mm256_blend_pd(_mm256_permute4x64_pd(q.im, 0x6C), y.im, 1)};
    }
    StoreGroup<false>(block, t, x, y);
  }
  SeparationStep(block, 2, 2);
  // Bin 0 is real: Re Z[0] + Im Z[0].
  block[0] = block[0] + block[1];
  block[1] = 0.0;
  if (Magnitudes) {
    for (int m = 0; m < 16 && m < halfPoints; m++) {
      const double re = block[2 * m], im = block[2 * m + 1];
      out[BitReversed[m] / 2] = std::sqrt(re * re + im * im);
    }
  }
}

// The last pass when the number of stages is odd (three stages and the
// separation) gains about 9% from GCC's scheduling before register
// allocation (off by default on x86), which interleaves the long chains of
// independent groups; the other passes lose by it. Other compilers
// schedule as they do.
#if defined(__GNUC__) && !defined(__clang__)
#define WAVSPEC_SCHEDULE_BEFORE_ALLOCATION __attribute__((optimize("schedule-insns")))
#else
#define WAVSPEC_SCHEDULE_BEFORE_ALLOCATION
#endif
WAVSPEC_SCHEDULE_BEFORE_ALLOCATION void LastThreeStagesAndSeparation(double* block, int halfPoints) {
  LastStagesAndSeparation<false, true, false>(block, nullptr, halfPoints);
}

WAVSPEC_SCHEDULE_BEFORE_ALLOCATION void LastThreeStagesSeparationAndMagnitudes(double* block, double* out,
                                                                               int halfPoints) {
  LastStagesAndSeparation<false, true, true>(block, out, halfPoints);
}

// The stage pairs above the last two or three stages; returns whether
// three are left.
__attribute__((always_inline)) inline bool FirstStages(double* block, int halfPoints, int& passes) {
  int stages = 0;
  while ((1 << stages) < halfPoints) stages++;
  // The stages above the last two or three run in pairs, the first pass
  // splitting the block; the last ones leave an even number above them.
  const bool three = stages % 2 == 1;
  passes = (stages - (three ? 3 : 2)) / 2;
  int g = halfPoints / 2;
  for (int pass = 0; pass < passes; pass++, g /= 4) {
    if (pass == 0) TwoStages<true>(block, halfPoints, g);
    else TwoStages<false>(block, halfPoints, g);
  }
  return three;
}

}  // namespace

// Each group t's record, with e_k the element offsets of the lanes of x as
// LastTwoStages leaves them (0, 4, 2, 6 forward, 6, 2, 4, 0 reversed) and
// (s, c) pair p of SineTable:
//   [0, 2)  c, [2, 4)  s of pairs 2t + e_k/4, k = 0, 1   (stage g = 2)
//   [4, 8)  c, [8, 12) s of pairs 4t + e_k/2             (stage g = 1)
//   [12, 16) c, [16, 20) s of pairs 8t + e_k             (separation)
// Group t is reversed when it lies in the back half of its octave of
// groups, t in [3L/2, 2L) for L = 2, 4, 8, ...
bool PrepareAvx2Tables() {
  ReleaseAvx2Tables();
  const int groups = HalfPoints / 8;
  // Cache-line aligned, so that no vector load of a record splits a line.
  GroupRecords = static_cast<double*>(AllocateAligned(kRecord * static_cast<std::size_t>(groups) * sizeof(double)));
  GroupBins = static_cast<std::int32_t*>(AllocateAligned(8 * static_cast<std::size_t>(groups) * sizeof(std::int32_t)));
  if (GroupRecords == nullptr || GroupBins == nullptr) {
    ReleaseAvx2Tables();
    return false;
  }
  const int forward[] = {0, 4, 2, 6}, reversed[] = {6, 2, 4, 0};
  for (int t = 0; t < groups; t++) {
    int octave = 1;
    while (2 * octave <= t) octave *= 2;
    const int* e = t >= 2 && (t & (octave / 2)) != 0 ? reversed : forward;
    double* record = GroupRecords + kRecord * t;
    for (int k = 0; k < 4; k++) {
      if (k < 2) {
        const int p2 = 2 * t + e[k] / 4;
        record[k] = SineTable[2 * p2 + 1];
        record[2 + k] = SineTable[2 * p2];
      }
      const int p1 = 4 * t + e[k] / 2, p0 = 8 * t + e[k];
      record[4 + k] = SineTable[2 * p1 + 1];
      record[8 + k] = SineTable[2 * p1];
      record[12 + k] = SineTable[2 * p0 + 1];
      record[16 + k] = SineTable[2 * p0];
      // Element m holds bin BitReversed[m] / 2 (bit reversal is its own inverse).
      GroupBins[8 * t + k] = BitReversed[8 * t + e[k]] / 2;
      GroupBins[8 * t + 4 + k] = BitReversed[8 * t + e[k] + 1] / 2;
    }
  }
  return true;
}

void ReleaseAvx2Tables() {
  std::free(GroupRecords);
  std::free(GroupBins);
  GroupRecords = nullptr;
  GroupBins = nullptr;
}

// Needs HalfPoints >= 8 and PrepareAvx2Tables.
void RealTransformAvx2(double* block) {
  const int halfPoints = HalfPoints;
  int passes = 0;
  const bool three = FirstStages(block, halfPoints, passes);
  if (passes == 0) LastStagesAndSeparation<true, true, false>(block, nullptr, halfPoints);  // HalfPoints = 8
  else if (three) LastThreeStagesAndSeparation(block, halfPoints);
  else LastStagesAndSeparation<false, false, false>(block, nullptr, halfPoints);
}

void RealTransformMagnitudesAvx2(double* block, double* out) {
  const int halfPoints = HalfPoints;
  int passes = 0;
  const bool three = FirstStages(block, halfPoints, passes);
  if (passes == 0) LastStagesAndSeparation<true, true, true>(block, out, halfPoints);
  else if (three) LastThreeStagesSeparationAndMagnitudes(block, out, halfPoints);
  else LastStagesAndSeparation<false, false, true>(block, out, halfPoints);
}

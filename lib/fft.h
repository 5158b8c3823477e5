// In-place real FFT with tables kept in module-level state.
//
// Contract
// - N (the point count handed to PrepareFFT) is a power of two from 2 to 4096.
//   N = 1 is refused: the process prints "Error allocating memory for Sine
//   table." and exits with status 1.
// - RealTransform(block) transforms the N doubles of block in place into the
//   DFT of the input scaled by 2/N:
//       X[k] = (2/N) * sum_n block[n] * exp(-2*pi*i*k*n/N)
//   Bin k (0 <= k < N/2) lies at block[BitReversed[k]] (real part) and
//   block[BitReversed[k] + 1] (imaginary part). BitReversed[0] is 0, so bin 0
//   is block[0], and block[1] is set to 0. The Nyquist bin X[N/2] is dropped.
// - Call order: PrepareFFT(N) once, RealTransform any number of times,
//   ReleaseFFT() once.
// - The tables are module-level state shared by all callers: PrepareFFT and
//   ReleaseFFT are not thread-safe. Between them RealTransform only reads
//   the tables, so it may run on several threads at once, each on a block
//   of its own.
// - Results are the same bits on every machine and build: every path performs
//   the same IEEE-754 double operations in the same order, never fused.
#ifndef WAVSPEC_FFT_H
#define WAVSPEC_FFT_H

#include <cstdint>

// N/2, the number of complex points the transform works on (0 when released).
extern std::int16_t HalfPoints;
// Entry k: 2 * (k with its low log2(HalfPoints) bits reversed), the index in
// doubles of complex element k of an interleaved array.
extern std::int16_t* BitReversed;
// HalfPoints pairs (-sin, -cos) of 2*pi*r/N, pair p holding r = bit-reversed p.
extern double* SineTable;

// Builds the tables for N points. When a table cannot be allocated, prints
// "Error allocating memory for Sine table." or "... for BitReversed." on
// standard output and ends the process with status 1.
void PrepareFFT(std::int16_t points);

// PrepareFFT for callers that report a failure in their own words: the
// table that could not be had, or kNone. After a failure nothing is held
// and HalfPoints is 0, as after ReleaseFFT.
enum class FftShortage { kNone, kSineTable, kBitReversed };
FftShortage PrepareFFTTables(std::int16_t points);

// Transforms N = 2 * HalfPoints doubles in place (see the contract above).
void RealTransform(double* block);

// RealTransform, then the magnitude of every kept bin:
//   out[k] = sqrt(re*re + im*im) of bin k, k < N/2,
// with the operations in that order, so the same bits as the two steps
// apart; the vector path takes the square roots while the last pass is
// still in registers. block is left in an unspecified state.
void RealTransformMagnitudes(double* block, double* out);

// Four blocks at once, in lanes: element i of block b at lanes[4 i + b]
// (4 N doubles, aligned to 32 bytes). Gives out[b] exactly what
// RealTransformMagnitudes gives for block b; lanes is left in an
// unspecified state. FourBlocksAtOnce tells whether this is faster than
// four single calls for the prepared N on the chosen path (when false, it
// still works, four blocks one after the other).
bool FourBlocksAtOnce();
void RealTransformMagnitudes4(double* lanes, double* const out[4]);

// Frees the tables and sets HalfPoints to 0.
void ReleaseFFT();

#endif

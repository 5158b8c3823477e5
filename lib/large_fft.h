// The transform as an object, for N = 2 ... 65536: what wavspec-plot runs
// when its --points may go past the module-level engine's 4096 (fft.h).
//
// Contract
// - Prepare(N) for N a power of two from 2 to 65536 builds the tables of
//   that N and returns true. It returns false, holding nothing, when N is
//   anything else or when memory for the tables cannot be had; it never
//   prints and never ends the process: the caller reports the failure.
// - The magnitudes are those of fft.h's RealTransformMagnitudes: the same
//   algorithm (the radix-2 stages with (-sin, -cos) twiddles in bit-reversed
//   order, halving at every stage, then the separation pass, bin 0 = re +
//   im, out[k] = sqrt(re*re + im*im)) with the same operations in the same
//   order, never fused, on every path and build. For N <= 4096 the results
//   are bit for bit the module-level engine's; for every N they are the DFT
//   of the block scaled by 2/N, bins 0 ... N/2 - 1 (the Nyquist bin is
//   dropped).
// - The twiddles are -RoundedSin((i * 6.283185307179586) / N) and
//   -RoundedCos(...), bit for bit: for N <= 4096, and for every entry a
//   4096-point table also holds, from the table computed at build time;
//   the others computed by Prepare (its cost: bench/results.md, "Twiddles
//   past 4096").
// - After Prepare the object is only read: Magnitudes, Magnitudes4,
//   SquaredMagnitudes4 and the wide forms may run on several threads at
//   once, each on buffers of its own. Prepare, assignment and destruction must not overlap any
//   other use.
#ifndef WAVSPEC_LARGE_FFT_H
#define WAVSPEC_LARGE_FFT_H

#include <cstdint>

#include "code_path.h"
#include "kernels.h"

class LargeTransform {
 public:
  static constexpr int kMaxPoints = 65536;

  LargeTransform() = default;
  ~LargeTransform();
  LargeTransform(LargeTransform&& other) noexcept;
  LargeTransform& operator=(LargeTransform&& other) noexcept;
  LargeTransform(const LargeTransform&) = delete;
  LargeTransform& operator=(const LargeTransform&) = delete;

  // Builds the tables for `points` on the chosen code path (code_path.h),
  // replacing any held before; see the contract above.
  bool Prepare(int points);
  // The same on a given path, for comparisons: a path this build or CPU
  // cannot run gives the next slower one that it can (see path()).
  bool Prepare(int points, CodePath path);

  // N, or 0 before a successful Prepare.
  int points() const { return 2 * tables_.halfPoints; }
  // The path whose kernels this object runs (kernels.h); the plain one
  // before a successful Prepare.
  CodePath path() const { return kernels_->path; }
  // The tables of N (see kernels.h).
  const LargeTables& tables() const { return tables_; }
  // The weighting of the same path and width as the wide forms: its
  // window16Wide and doublesWide fill the Width() blocks of lanes that
  // WideMagnitudes takes.
  const Weighting& weighting() const { return kernels_->weighting; }

  // block: N doubles, left in an unspecified state; out: N/2 magnitudes.
  // One block runs the plain code on every path.
  void Magnitudes(double* block, double* out) const;

  // Four blocks in lanes: element i of block b at lanes[4 i + b] (4 N
  // doubles, aligned to 32 bytes); out[b] gets block b's N/2 magnitudes,
  // exactly what Magnitudes gives. lanes is left in an unspecified state.
  void Magnitudes4(double* lanes, double* const out[4]) const { kernels_->lanes.magnitudes4(tables_, lanes, out); }
  // The same, but out[b] gets each magnitude's square before its root,
  // re*re + im*im, with the same operations: the correctly rounded square
  // root of each value is what Magnitudes4 gives. As the root keeps order,
  // the largest of several magnitudes is the root of the largest of these,
  // for one root in place of many.
  void SquaredMagnitudes4(double* lanes, double* const out[4]) const {
    kernels_->lanes.squaredMagnitudes4(tables_, lanes, out);
  }

  // The blocks the wide forms take at once: eight on the kAvx512 path, in
  // the lanes of its vectors, else four.
  int Width() const { return kernels_->width; }
  // Magnitudes4 and SquaredMagnitudes4 on Width() blocks: element i of
  // block b at lanes[Width() i + b] (Width() N doubles, aligned to 64
  // bytes), out[0] ... out[Width() - 1]; the same values, bit for bit.
  void WideMagnitudes(double* lanes, double* const out[]) const { kernels_->lanes.wideMagnitudes(tables_, lanes, out); }
  void WideSquaredMagnitudes(double* lanes, double* const out[]) const {
    kernels_->lanes.wideSquaredMagnitudes(tables_, lanes, out);
  }
  // The wide form's squares without their records: each square of bin k
  // of block b (re*re + im*im, as WideSquaredMagnitudes gives it) goes to
  // largest[Width() k + b] where larger than what that holds (N/2 times
  // Width() doubles in the lanes' layout, aligned to 64 bytes). For finite
  // samples the squares are finite and at least +0, and the largest of
  // several is the same value in whatever order they come.
  void WideLargestSquares(double* lanes, double* largest) const {
    kernels_->lanes.wideLargestSquares(tables_, lanes, largest);
  }

 private:
  void Release();

  LargeTables tables_ = {0, nullptr, nullptr};
  const Kernels* kernels_ = KernelsOf(CodePath::kPlain);
};

#endif

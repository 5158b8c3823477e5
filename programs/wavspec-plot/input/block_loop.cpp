/*
 * Slides along the input a group of blocks at a time: the window is filled to the group's end,
 * each panel's samples are weighted and transformed, and the results go to one of the two sinks.
 * Fill has to come before At, and Release waits until the whole group is done, because the panels
 * share one window position. Where the last block is not known beforehand, the loop goes on in
 * full groups until Fill meets the input's end, which then fixes it.
 */
#include "input/block_loop.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "aligned_alloc.h"
#include "input/array_source.h"
#include "large_fft.h"
#include "plan/plan.h"
#include "weighting.h"

template <typename T, typename Reader>
long RunBlocks(SampleWindow<T, Reader>& window, const BlockRun& run, const RecordSink& sink, const LanesSink& laneSink) {
  const Analysis& analysis = run.analysis;
  const LargeTransform& transform = run.transform;
  const StreamRequest& request = run.request;
  const long n = analysis.points, hop = analysis.hop;
  const long firstBlock = request.first, readLimit = run.readLimit;
  long lastBlock = run.lastBlock;
  long frames = -1;
  // Blocks go through the transform as many at a time as its vectors
  // hold (four, or eight), while that many remain.
  const long width = transform.Width();
  const int panels = analysis.Panels();
  const std::size_t panelCount = static_cast<std::size_t>(panels);
  // Blocks in lanes while `width` remain, then four, else one at a time.
  const std::size_t lanesSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(n);
  std::unique_ptr<double[], decltype(&std::free)> lanes(
      static_cast<double*>(AllocateAligned(lanesSize * sizeof(double))), std::free);
  // One row of n / 2 magnitudes per lane, back to back: with width 8 and n 4096 the lanes hold
  // 32768 doubles, the rows 16384, and out[3] starts at 6144.
  std::vector<double> block(static_cast<std::size_t>(n)), magnitudes(lanesSize / 2);
  std::vector<double*> out(static_cast<std::size_t>(width));
  for (std::size_t j = 0; j < out.size(); j++) out[j] = magnitudes.data() + j * static_cast<std::size_t>(n / 2);
  if (lanes == nullptr) throw std::bad_alloc();
  const double* w = analysis.window.data();
  const Weighting& weighting = transform.weighting();
  for (long b = firstBlock; lastBlock < 0 || b <= lastBlock;) {
    // b counts from the analysis's first block, as the sinks do; k counts from the input's, so
    // block k starts at sample k * hop.
    const long k = analysis.firstBlock + b;
    // Reads as far as a full group reaches, so that the end is found before the group's size is
    // chosen. With hop 512, n 2048 and width 8, that is 7 * 512 + 2048 = 5632 samples from the
    // group's start. Once lastBlock is set, this is skipped.
    if (lastBlock < 0) {
      // An input of unknown length: its end decides the last block.
      window.Fill(k * hop + (width - 1) * hop + n, readLimit);
      if (window.InputEnd() >= 0) {
        const long end = analysis.partEnd >= 0 ? std::min(analysis.partEnd, window.InputEnd()) : window.InputEnd();
        frames = window.InputEnd();
        if (end <= analysis.partStart) break;
        lastBlock = LastBlockFor(analysis, end) - analysis.firstBlock;
        if (b > lastBlock) break;
      }
    }
    const long remaining = lastBlock < 0 ? width : lastBlock + 1 - b;
    // With width 8, 15 remaining blocks go as 8, 4, 1, 1, 1.
    const long count = remaining >= width ? width : remaining >= 4 ? 4 : 1;
    window.Fill(k * hop + (count - 1) * hop + n, readLimit);
    for (std::size_t p = 0; p < panelCount; p++) {
      const T* x = window.At(p, k * hop);
      // Blocks `count` at a time (8 or 4, a hop apart) into lanes, or
      // one into `block`.
      auto weigh = [&](long blocks, double* to) {
        const int points = static_cast<int>(n);
        if constexpr (std::is_same<T, short>::value) {
          // The 16-bit kernels take bytes, so their stride is 2 * hop where that of the doubles is
          // hop.
          const auto* raw = reinterpret_cast<const unsigned char*>(x);
          if (blocks == width) weighting.window16Wide(raw, 2 * hop, w, to, points);
          else if (blocks == 4) weighting.window16x4(raw, 2 * hop, w, to, points);
          else weighting.window16(raw, w, to, points);
        } else {
          if (blocks == width) weighting.doublesWide(x, hop, w, to, points);
          else if (blocks == 4) weighting.doubles4(x, hop, w, to, points);
          else
            for (long i = 0; i < n; i++) to[i] = x[i] * w[i];
        }
      };
      if (count > 1) {
        // Squares where the sink takes them and every value is finite;
        // kept in the lanes where the request allows it (the analysis's
        // SquaresInLanes) and the grid takes them for these columns.
        const bool squared = request.squares && !window.Suspect();
        // A null from the lane sink means it declines these columns, and the group takes the
        // ordinary path below.
        double* largest = squared && request.squaresInLanes && count == width && laneSink
                              ? laneSink(static_cast<int>(p), b, static_cast<int>(width))
                              : nullptr;
        weigh(count, lanes.get());
        if (largest != nullptr) {
          transform.WideLargestSquares(lanes.get(), largest);
          continue;
        }
        if (count == width) {
          if (squared) transform.WideSquaredMagnitudes(lanes.get(), out.data());
          else transform.WideMagnitudes(lanes.get(), out.data());
        } else {
          if (squared) transform.SquaredMagnitudes4(lanes.get(), out.data());
          else transform.Magnitudes4(lanes.get(), out.data());
        }
        if (window.Suspect()) Saturate(magnitudes.data(), count * (n / 2));
        for (long j = 0; j < count; j++) sink(static_cast<int>(p), b + j, out[static_cast<std::size_t>(j)], squared);
      } else {
        weigh(1, block.data());
        transform.Magnitudes(block.data(), magnitudes.data());
        if (window.Suspect()) Saturate(magnitudes.data(), n / 2);
        sink(static_cast<int>(p), b, magnitudes.data(), false);
      }
    }
    // Blocks may overlap, so only samples before the next group's start are given up: after blocks
    // 0 to 7 with hop 512, those below 4096.
    window.Release((k + count) * hop);
    b += count;
  }
  return frames;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The 16-bit versions exist only on little-endian builds; elsewhere a caller asking for them does
// not link.
template long RunBlocks(SampleWindow<short>&, const BlockRun&, const RecordSink&, const LanesSink&);
#endif
template long RunBlocks(SampleWindow<double>&, const BlockRun&, const RecordSink&, const LanesSink&);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
template long RunBlocks(SampleWindow<short, ArrayReader>&, const BlockRun&, const RecordSink&, const LanesSink&);
#endif
template long RunBlocks(SampleWindow<double, ArrayReader>&, const BlockRun&, const RecordSink&, const LanesSink&);

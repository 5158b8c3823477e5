// The measurements of a selection (a time span and a frequency band),
// computed from the analysis itself: every block and bin of full
// resolution, not the picture's merged pixels. The page's script computes
// the same quantities by the same definitions (README, "Measurements").
//
// The cells. Block b's centre is at first + (b + 1/2) step (PlotMapping:
// the time its record stands for); bin k's frequency is k df (df = rate/N,
// PlotMapping::binWidth). A selection [t0, t1] x [f0, f1] takes the blocks
// whose centres lie in [t0, t1] and the bins whose frequencies lie in
// [f0, f1]; where none does (a selection narrower than a hop or a bin),
// the one nearest to the middle (the later of two as near). A span of time alone takes the whole band
// drawn.
//
// P(b, k) = (|X_b(k)| / M)^2, the power of a cell, where M is the
// magnitude of a full-scale sine at a bin centre (the window's coherent
// gain times the full scale; 1 for a record file): a full-scale sine at a
// bin centre is P = 1, 0 dB.
//   Energy (dB)        10 log10(step / B x sum over the cells of P), step
//                      the time from one block to the next (s; records
//                      for a record file without a rate) and B the
//                      window's noise bandwidth in bins (NoiseBandwidth):
//                      the energy relative to a full-scale sine lasting
//                      one second, whatever the hop, N and window (a
//                      full-scale sine of 1 s in the band reads 0 dB, of
//                      0.1 s -10 dB)
//   Peak               the cell of the largest P (the first in time, then
//                      in frequency, among equals): Peak Time is its block's
//                      centre, Peak Freq its bin's frequency, Peak Level
//                      (dBFS) 10 log10(P)
//   S(k)               the band's spectrum summed over the blocks; E its sum
//   Freq 5%, Freq 95%  the frequency of the first bin k at which
//                      S(f_lo) + ... + S(k) reaches 5 % (95 %) of E;
//                      BW 90% = Freq 95% - Freq 5%
//   BW -3 dB, -10 dB   of the mean spectrum S(k) / blocks, in dB: from its
//                      largest bin (the lowest among equals) outwards to
//                      the last bins on either side still at or above the
//                      largest minus 3 (10) dB, each edge moved on to
//                      where the straight line in dB between that bin and
//                      the next one out crosses the threshold (the band's
//                      edge bin where the run reaches it); the width is
//                      the upper edge's frequency minus the lower's (a bin
//                      of no power counts as -400 dB)
// A selection with no power at all (silence) has an energy of -inf and no
// peak, spread or bandwidths.
#ifndef WAVSPEC_PLOT_MEASURE_H
#define WAVSPEC_PLOT_MEASURE_H

#include <string>
#include <vector>

#include "core/failure.h"

class LargeTransform;
class SpectrumSource;
struct Analysis;
struct PlotMapping;

struct Selection {
  double t0 = 0, t1 = 0;  // seconds (records without a rate)
  bool band = false;      // f0 and f1 given; else the band drawn
  double f0 = 0, f1 = 0;  // Hz (bins without a rate)
  int panel = 0;          // the panel (channel) measured; -1: none (nothing measured)
};

// The blocks [firstBlock, lastBlock] (of the analysis, from 0) and the
// bins [firstBin, lastBin] a selection takes; `outside` when it lies
// outside the time or the band drawn (nothing measured then).
struct Cells {
  long firstBlock = 0, lastBlock = -1;
  int firstBin = 0, lastBin = -1;
  bool outside = false;
};
Cells CellsOf(const Selection& selection, const Analysis& analysis, const PlotMapping& mapping);

struct Measures {
  bool measured = false;  // false: outside the part drawn
  bool silent = false;    // no power in any cell
  double begin = 0, end = 0, low = 0, high = 0;  // the selection (a span: the band drawn)
  double peakTime = 0, peakFreq = 0, peakLevel = 0;
  double energy = 0;  // dB
  double freq5 = 0, freq95 = 0;
  double bw3 = 0, bw10 = 0;
  long blocks = 0;
  int bins = 0;
};

// The sums of one selection, block by block.
class SelectionSums {
 public:
  // noiseBandwidth: the window's, in bins (NoiseBandwidth).
  SelectionSums(const Cells& cells, double fullScale, double noiseBandwidth);
  // Block `block`'s N/2 magnitudes.
  void Add(long block, const double* magnitudes);
  Measures Finish(const Selection& selection, const PlotMapping& mapping) const;

 private:
  Cells cells_;
  double scale_;  // 1 / M^2
  double noiseBandwidth_;
  std::vector<double> spectrum_;  // S(k) for the band's bins
  long blocks_ = 0;
  double peak_ = -1;
  long peakBlock_ = 0;
  int peakBin_ = 0;
};

// Measures every selection, streaming the blocks they take from the source
// once, in order (runs of blocks far apart each reached by seeking, or in
// one pass where the source cannot seek), with only the sums of the
// selections under way in memory.
Result<std::vector<Measures>> MeasureSelections(SpectrumSource& source, const Analysis& analysis,
                                                const PlotMapping& mapping, const LargeTransform& transform,
                                                const std::vector<Selection>& selections);

// The measurement table's header, and one row: the label's text and tier
// stand between Raven's columns and ours (tabs and line ends in them
// written as spaces). A row outside the part drawn leaves its measurements
// empty.
std::string MeasureHeader();
std::string MeasureRow(const Measures& m, const Selection& s, const std::string& text, const std::string& tier);

#endif

// What the viewer computes from a file, fresh at every request: the level
// codes of a view (a span of time at a number of columns, every bin), the
// full spectrum at an instant, and an overview of the whole file. Each is
// the shared analysis (programs/wavspec-plot: the same engine, windows,
// merges and levels as wavspec-plot), run on as many cores as help.
#ifndef WAVSPEC_VIEW_COMPUTE_H
#define WAVSPEC_VIEW_COMPUTE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/failure.h"
#include "options/options.h"
#include "plan/source_facts.h"
#include "window.h"

// The analysis a page asks for.
struct AnalysisChoice {
  int points = 1024;  // N, a power of two 16 ... 65536
  WindowChoice window;
  Merge merge = Merge::kMax;
  // The text that names it in a cache's key.
  std::string Key() const;
};

// What a file is, read from its header.
struct FileFacts {
  SourceFacts source;
  std::string format;  // libsndfile's name of its major format ("WAV", "FLAC")
};
Result<FileFacts> ReadFacts(const std::string& path);

// The noise bandwidth (bins) of an analysis's window, for the page's
// selection energy.
double NoiseBandwidthOf(const AnalysisChoice& choice);

// A view's codes: `columns` columns over samples [start, end) of every
// channel, each a row of columns per bin (bin by bin from bin 0, as the
// page keeps them; html_view.h's codes: k > 0 is kFloorDb + k / kCodesPerDb
// dB, 0 none), and for each column the blocks [blockFirst[c],
// blockEnd[c]) merged into it (block b starts at sample b hop).
struct ViewCodes {
  long start = 0, end = 0;
  int columns = 0, bins = 0, channels = 0;
  int hop = 0;
  bool fromOverview = false;   // merged from the overview's columns, not from blocks
  double overviewDone = 1;     // how much of the overview those were
  std::vector<std::uint16_t> codes;
  std::vector<long> blockFirst, blockEnd;
};

// Samples [start, end) at up to `pixels` columns (never more columns than
// samples), from blocks `hop` apart: the finest hop that keeps a block for
// every column, N/4 at most.
Result<ViewCodes> ComputeView(const std::string& path, const FileFacts& facts, const AnalysisChoice& choice,
                              long start, long end, int pixels);

// The spectrum of the block centred nearest sample `at`: N/2 levels in dB
// (minus infinity as -1000), and the block's first sample.
struct Spectrum {
  long blockStart = 0;
  std::vector<double> db;  // channel by channel
};
Result<Spectrum> ComputeSpectrum(const std::string& path, const FileFacts& facts, const AnalysisChoice& choice,
                                 long at);

// The overview of a whole file: `columns` columns over every sample, from
// blocks N/4 apart, computed a piece at a time in an order that covers the
// whole file evenly early on, on every core; Done says how much is in.
class Overview {
 public:
  Overview(const FileFacts& facts, const AnalysisChoice& choice, int columns);
  int Columns() const { return columns_; }
  int Bins() const { return bins_; }
  int Channels() const { return channels_; }
  long Frames() const { return frames_; }
  int Pieces() const { return pieces_; }
  double Done() const { return static_cast<double>(done_.load()) / pieces_; }
  bool Complete() const { return done_.load() == pieces_; }
  std::size_t Bytes() const { return codes_.size() * sizeof(std::uint16_t); }
  // Computes every piece not yet in, until `stop` turns true.
  Failure Compute(const std::string& path, const std::atomic<bool>& stop);
  // The codes of columns merged into a view of [start, end) at `pixels`
  // columns (the loudest of those that meet in one), or false when the
  // overview is coarser than that view's columns.
  bool Into(long start, long end, int pixels, ViewCodes& view) const;
  // Its codes as a cache file keeps them, and back.
  std::vector<std::uint16_t> Codes() const;
  void Load(std::vector<std::uint16_t> codes);

 private:
  long FirstSample(long column) const;  // of column's span
  const FileFacts facts_;
  const AnalysisChoice choice_;
  const int columns_, bins_, channels_;
  const long frames_;
  const int pieceColumns_;
  int pieces_;
  std::vector<char> have_;   // per piece
  std::atomic<int> done_{0};
  std::vector<std::uint16_t> codes_;  // channel, bin, column
  mutable std::mutex mutex_;          // over codes_ and have_
};

// The columns of the overview of a file of `frames` samples: one per
// `frames / columns` samples, as many as fit in `bytes`, at most 65536.
int OverviewColumns(long frames, int points, int channels, std::size_t bytes);

#endif

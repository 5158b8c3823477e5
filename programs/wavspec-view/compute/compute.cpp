/*
 * Computes level codes, 16 bits each, for a view of an audio file, the spectrum of one block, and
 * an overview of the whole file. ReadFacts comes first; its facts go into the later calls, which
 * refuse a file that no longer agrees with them. Each computation describes its blocks with
 * MakeAnalysis, opens the file and the transform with Prepare, and fills a grid with Run. Overview
 * does this piece by piece on several threads, sharing its codes under mutex_, so that Into can
 * answer wide views from the pieces done so far.
 */
#include "compute/compute.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "analysis/analysis.h"
#include "analysis/plot_grid.h"
#include "core/threads.h"
#include "input/sources.h"
#include "levels/levels.h"
#include "plan/plan.h"
#include "record_format.h"
#include "window.h"

namespace {

Options InputOptions(const std::string& path) {
  Options o;
  o.input = path;
  return o;
}

// The window of an analysis, made once for each (a flat top of N = 65536
// takes a tenth of a second).
std::vector<double> WindowOf(const AnalysisChoice& choice) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<double>> made;
  const std::string key = choice.Key();
  // The lock is held while the window is made, so threads that ask for the same one at once wait
  // for it instead of each making it.
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = made.find(key);
  if (found != made.end()) return found->second;
  std::vector<double> window(static_cast<std::size_t>(choice.points));
  FillAnalysisWindow(choice.window, window.data(), choice.points);
  // Emptying the map harms no caller, since each was handed a copy of its window.
  if (made.size() > 64) made.clear();
  return made[key] = window;
}

// The analysis of blocks [firstBlock, firstBlock + blocks), `hop` apart,
// over the part [start, end), as wavspec-plot's plan makes it.
Analysis MakeAnalysis(const FileFacts& facts, const AnalysisChoice& choice, int hop, long firstBlock, long blocks,
                      long start, long end) {
  Analysis a;
  a.points = choice.points;
  a.hop = hop;
  a.firstBlock = firstBlock;
  a.blocks = blocks;
  a.partStart = start;
  a.partEnd = end;
  // Channels are numbered from 1 here, while panels are counted from 0.
  for (int c = 1; c <= facts.source.channels; c++) a.channels.push_back(c);
  a.window = WindowOf(choice);
  a.gain = CoherentGain(a.window.data(), a.points);
  a.fullScale = facts.source.fullScale;
  a.unit = facts.source.unit;
  return a;
}

// The mapping of those blocks to `columns` columns over the part and every
// bin to a row.
PlotMapping MakeMapping(const FileFacts& facts, const Analysis& a, int columns, Merge merge) {
  const double rate = facts.source.rate;
  PlotMapping m;
  m.panels = a.Panels();
  m.width = columns;
  m.bins = RecordValues(a.points);
  // One row for each bin, so no bins are merged in frequency; only columns merge blocks.
  m.height = m.bins;
  m.binWidth = rate / a.points;
  m.frequency = Scale{0, m.bins * m.binWidth, static_cast<double>(m.bins)};
  m.time = Scale{static_cast<double>(a.partStart) / rate, static_cast<double>(a.partEnd) / rate,
                 static_cast<double>(columns)};
  // The left edge of the first block's span in seconds: its centre less half a hop. With N = 1024,
  // a hop of 256 and block 0, that is (512 - 128) / rate. FirstBlockFor and LastBlock use the same
  // span, so the three must change together.
  m.first = (static_cast<double>(a.firstBlock) * a.hop + a.points / 2.0 - a.hop / 2.0) / rate;
  m.step = a.hop / rate;
  m.blocks = a.blocks;
  m.reachEdges = true;
  m.merge = merge;
  m.fullScale = a.fullScale;
  return m;
}

// Division in C++ rounds toward zero, but blocks before the file's start have negative numbers: -7
// / 2 gives -3, and the correction makes it -4.
long FloorDiv(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
long CeilDiv(long a, long b) { return -FloorDiv(-a, b); }
// The blocks whose span, the hop around their centre, reaches into
// [start, end) (as wavspec-plot's plan chooses them).
long FirstBlockFor(long start, int points, int hop) { return FloorDiv(2 * start - points - hop, 2L * hop) + 1; }
// Both bounds are doubled to keep half a hop whole. With N = 1024, a hop of 256 and the part [0,
// 10000), the first block is floor(-1280 / 512) + 1 = -2, whose span is [-128, 128), and the last
// is ceil(19232 / 512) - 1 = 37, whose span is [9856, 10112). Block 38 would begin at 10112, past
// the end.
long LastBlock(long end, int points, int hop) { return CeilDiv(2 * end - points + hop, 2L * hop) - 1; }

struct Computed {
  std::unique_ptr<PlotGrid> grid;
  // The magnitude that the grid's values are measured against when they become codes or decibels.
  double reference = 1;
};

// The file opened and the transform made, for one analysis or several.
struct Prepared {
  // Belongs to one thread at a time: Overview::Compute makes a Prepared for each of its workers.
  std::unique_ptr<SpectrumSource> source;
  LargeTransform transform;
};
Result<Prepared> Prepare(const std::string& path, const FileFacts& facts, const Analysis& a) {
  Result<std::unique_ptr<SpectrumSource>> source = OpenAudio(InputOptions(path));
  if (source.failed()) return source.failure();
  const SourceFacts& now = source.value()->Facts();
  // The block numbers and the time scale were worked out from the earlier facts, so a file whose
  // length, rate or channels differ now would be drawn wrongly.
  if (now.frames != facts.source.frames || now.rate != facts.source.rate || now.channels != facts.source.channels)
    return Failure::Input("the file has changed since it was opened");
  Result<LargeTransform> transform = PrepareTransform(a);
  if (transform.failed()) return transform.failure();
  Prepared p;
  p.source = source.take();
  p.transform = transform.take();
  return p;
}

// The grid of the analysis over `columns` columns.
Result<Computed> Run(Prepared& prepared, const FileFacts& facts, const Analysis& a, int columns, Merge merge) {
  Result<std::unique_ptr<PlotGrid>> grid = PlotGrid::Make(MakeMapping(facts, a, columns, merge));
  if (grid.failed()) return grid.failure();
  Result<AnalysisReport> report = Analyse(*prepared.source, a, prepared.transform, *grid.value());
  if (report.failed()) return report.failure();
  // A negative endedAt means that the samples lasted to the end of the part; anything else is
  // treated as a file cut short.
  if (report.value().endedAt >= 0) return Failure::Input("the file ends before its header says it does");
  Computed out;
  // The reference is worked out before take() moves the grid out of its result.
  out.reference = ReferenceLevel(a.FullScaleMagnitude(), grid.value()->Largest());
  out.grid = grid.take();
  return out;
}

// For a single analysis: opens the file and makes the transform for this call alone. The overload
// above reuses both.
Result<Computed> Run(const std::string& path, const FileFacts& facts, const Analysis& a, int columns, Merge merge) {
  Result<Prepared> prepared = Prepare(path, facts, a);
  if (prepared.failed()) return prepared.failure();
  return Run(prepared.value(), facts, a, columns, merge);
}

// Column x of a grid into the codes of a view (bin by bin, rows of
// `columns`), at column `to`.
void ColumnCodes(const PlotGrid& grid, double reference, int panel, int x, int bins, int columns, int to,
                 std::uint16_t* codes) {
  // The codes count rows from the other end than the grid does: with 4 bins, code row 0 comes from
  // grid row 3. Neighbouring bins of a column lie `columns` codes apart.
  const float* rows = grid.ColumnAt(panel, x);
  for (int k = 0; k < bins; k++)
    codes[static_cast<std::size_t>(k) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(to)] =
        static_cast<std::uint16_t>(LevelCode(rows[bins - 1 - k], reference));
}

}  // namespace

double NoiseBandwidthOf(const AnalysisChoice& choice) {
  const std::vector<double> window = WindowOf(choice);
  return NoiseBandwidth(window.data(), choice.points);
}

// Built from what changes the result for a given file. 17 significant digits bring a double back
// exactly, so two different betas cannot share a key. Since the merge is part of it, WindowOf may
// hold the same window twice, once for each merge.
std::string AnalysisChoice::Key() const {
  char text[96];
  std::snprintf(text, sizeof text, "N=%d window=%d:%.17g merge=%s", points, static_cast<int>(window.shape), window.beta,
                merge == Merge::kMean ? "mean" : "max");
  return text;
}

// Opens the file twice: with libsndfile directly for the name of its format, then through
// OpenAudio for the facts that the analysis will see.
Result<FileFacts> ReadFacts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return Failure::Input("libsndfile cannot read it as audio");
  SF_FORMAT_INFO format{};
  // The mask keeps the container's type and drops the sample encoding and byte order, so the name
  // looked up is that of the container.
  format.format = info.format & SF_FORMAT_TYPEMASK;
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format);
  sf_close(file);
  Result<std::unique_ptr<SpectrumSource>> source = OpenAudio(InputOptions(path));
  if (source.failed()) return source.failure();
  FileFacts facts;
  facts.source = source.value()->Facts();
  facts.format = format.name != nullptr ? format.name : "audio";
  // Later code divides by the frames and by the rate, so neither may be zero.
  if (facts.source.frames <= 0) return Failure::Input("the file holds no samples");
  if (facts.source.rate <= 0) return Failure::Input("the file has no sample rate");
  return facts;
}

// Computes a view straight from the samples of [start, end), with a hop chosen to suit its width.
// Running out of memory comes back as a failure instead of an exception.
Result<ViewCodes> ComputeView(const std::string& path, const FileFacts& facts, const AnalysisChoice& choice,
                              long start, long end, int pixels) {
  try {
    ViewCodes view;
    view.start = start;
    view.end = end;
    // No more columns than samples, and at least one, so the division below is by a positive
    // number.
    view.columns = static_cast<int>(std::max(1L, std::min<long>(pixels, end - start)));
    // The hop is the samples in a column, but at most a quarter of the block. With N = 4096 and
    // 800 columns, 48000 samples give a hop of 60, about a block for each column; 4800000 samples
    // give 6000 a column, so the hop stays at 1024 and each column merges several blocks.
    view.hop = static_cast<int>(std::max(1L, std::min<long>(choice.points / 4, (end - start) / view.columns)));
    const long first = FirstBlockFor(start, choice.points, view.hop);
    const long blocks = LastBlock(end, choice.points, view.hop) - first + 1;
    const Analysis a = MakeAnalysis(facts, choice, view.hop, first, blocks, start, end);
    Result<Computed> computed = Run(path, facts, a, view.columns, choice.merge);
    if (computed.failed()) return computed.failure();
    const PlotGrid& grid = *computed.value().grid;
    view.bins = RecordValues(choice.points);
    view.channels = a.Panels();
    // Laid out channel by channel, then bin by bin, then column by column; ColumnCodes and the
    // reader of the view rely on this order.
    view.codes.assign(static_cast<std::size_t>(view.bins) * static_cast<std::size_t>(view.columns) *
                          static_cast<std::size_t>(view.channels),
                      0);
    const std::size_t plane = static_cast<std::size_t>(view.bins) * static_cast<std::size_t>(view.columns);
    // A logarithm a level: at one column a sample that cost more than the
    // analysis itself on one thread, so the columns are shared out (each
    // written by one thread, the same codes on any number).
    const long cells = static_cast<long>(plane) * view.channels;
    // A thread is added for each 262144 codes: 2048 bins by 800 columns by 2 channels are 3276800,
    // so at most 12 threads. Small views stay on one.
    const long threads = std::max(1L, std::min(UsableCores(), cells / (1L << 18)));
    const double reference = computed.value().reference;
    ShareOut(view.columns, threads, [&](long x0, long x1) {
      for (int p = 0; p < view.channels; p++)
        for (long x = x0; x < x1; x++)
          ColumnCodes(grid, reference, p, static_cast<int>(x), view.bins, view.columns, static_cast<int>(x),
                      view.codes.data() + static_cast<std::size_t>(p) * plane);
    });
    // Which blocks each column holds.
    view.blockFirst.assign(static_cast<std::size_t>(view.columns), -1);
    view.blockEnd.assign(static_cast<std::size_t>(view.columns), -1);
    for (long b = 0; b < blocks; b++) {
      long c0, c1;
      grid.ColumnsOf(b, c0, c1);
      // A block can reach over several columns, and past either edge, so its range is cut to the
      // view and it counts in each column left.
      for (long c = std::max(0L, c0); c < std::min<long>(c1, view.columns); c++) {
        const std::size_t i = static_cast<std::size_t>(c);
        if (view.blockFirst[i] < 0) view.blockFirst[i] = first + b;
        // Blocks come in rising order, so the last one to touch a column leaves the end there, one
        // past its number.
        view.blockEnd[i] = first + b + 1;
      }
    }
    return view;
  } catch (const std::bad_alloc&) {
    return Failure::OutOfMemory();
  }
}

// The spectrum of the one block centred on sample `at`, for each channel in turn, from bin 0
// upward.
Result<Spectrum> ComputeSpectrum(const std::string& path, const FileFacts& facts, const AnalysisChoice& choice,
                                 long at) {
  try {
    Spectrum out;
    // Negative when `at` is less than half a block into the file: at = 100 with N = 1024 gives
    // -412.
    out.blockStart = at - choice.points / 2;
    // With a hop of 1, a block's number is its first sample, so blockStart serves as both. The
    // part is a single sample, held inside the file: [0, 1) for a start of -412, [4488, 4489) for
    // one of 4488.
    const Analysis a = MakeAnalysis(facts, choice, 1, out.blockStart, 1, std::max(0L, out.blockStart),
                                    std::min(facts.source.frames, std::max(0L, out.blockStart) + 1));
    Result<Computed> computed = Run(path, facts, a, 1, choice.merge);
    if (computed.failed()) return computed.failure();
    const int bins = RecordValues(choice.points);
    for (int p = 0; p < a.Panels(); p++) {
      const float* rows = computed.value().grid->ColumnAt(p, 0);
      for (int k = 0; k < bins; k++) {
        const double db = Decibels(rows[bins - 1 - k], computed.value().reference);
        // A level that is not finite, as the logarithm of zero is not, becomes -1000, so the list
        // holds only finite numbers.
        out.db.push_back(std::isfinite(db) ? db : -1000);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return Failure::OutOfMemory();
  }
}

// The overview's width is the least of three limits: 65536 columns, what `bytes` holds at 2 bytes
// a code, and one column for each quarter block. With 2048 bins and 2 channels a column takes 8192
// bytes, so 64 MiB holds 8192 columns. It is at least 1, even where that one column exceeds
// `bytes`.
int OverviewColumns(long frames, int points, int channels, std::size_t bytes) {
  const double perColumn = 2.0 * RecordValues(points) * channels;
  const long fit = static_cast<long>(static_cast<double>(bytes) / perColumn);
  return static_cast<int>(std::max(1L, std::min({65536L, fit, std::max(1L, frames / (points / 4))})));
}

namespace {
// Pieces of the overview: about this many blocks each, few enough that
// the analysis runs each on one thread (it splits from 2048 blocks a
// thread), while as many pieces as there are cores run at once.
const long kPieceBlocks = 2040;

// How many columns make about kPieceBlocks blocks, from 1 to 256. An hour at 48 kHz with N = 4096
// has 168750 blocks; over 8192 columns that is 20.6 a column, so a piece takes 99 columns. In a
// short file the cap of 256 decides.
int PieceColumns(long frames, int columns, int points) {
  const double blocks = static_cast<double>(frames) / std::max(1, points / 4);
  const double perColumn = blocks / columns;
  return static_cast<int>(std::max(1.0, std::min(256.0, std::floor(kPieceBlocks / std::max(perColumn, 1e-9)))));
}

// The pieces in an order that covers the file evenly early on: the
// bit-reversed order of their index.
std::vector<int> PieceOrder(int pieces) {
  // The index is reversed within the smallest power of two that holds all the pieces, and results
  // past the last piece are dropped. For 5 pieces, 3 bits give 0, 4, 2, 6, 1, 5, 3, 7, which
  // leaves 0, 4, 2, 1, 3: each piece once.
  int bits = 0;
  while ((1 << bits) < pieces) bits++;
  std::vector<int> order;
  for (int i = 0; i < (1 << bits); i++) {
    int r = 0;
    for (int b = 0; b < bits; b++)
      if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    if (r < pieces) order.push_back(r);
  }
  return order;
}
}  // namespace

// Members are initialised in the order the class declares them, so pieceColumns_ must be declared
// before pieces_, pieces_ before have_, and columns_, bins_ and channels_ before codes_. The piece
// count rounds up, so the last piece may be narrower. Codes stay 0 until their piece is computed.
Overview::Overview(const FileFacts& facts, const AnalysisChoice& choice, int columns)
    : facts_(facts),
      choice_(choice),
      columns_(columns),
      bins_(RecordValues(choice.points)),
      channels_(facts.source.channels),
      frames_(facts.source.frames),
      pieceColumns_(PieceColumns(facts.source.frames, columns, choice.points)),
      pieces_((columns + pieceColumns_ - 1) / pieceColumns_),
      have_(static_cast<std::size_t>(pieces_), 0),
      codes_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(bins_) * static_cast<std::size_t>(channels_),
             0) {}

// Multiplying before dividing spreads the remainder over the columns. Column 0 starts at 0 and
// column columns_ at frames_, so the pieces meet without a gap or an overlap.
long Overview::FirstSample(long column) const {
  return static_cast<long>(static_cast<long>(frames_) * column / columns_);
}

// A copy, taken under the lock; when called while Compute runs, the pieces not yet done are still
// 0 in it.
std::vector<std::uint16_t> Overview::Codes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return codes_;
}

// Takes codes computed earlier. A wrong size is ignored and leaves the overview as it was;
// otherwise every piece is marked as held, and a later Compute finds nothing to do.
void Overview::Load(std::vector<std::uint16_t> codes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (codes.size() != codes_.size()) return;
  codes_ = std::move(codes);
  std::fill(have_.begin(), have_.end(), 1);
  done_ = pieces_;
}

// Fills in the missing pieces and returns the first failure, if one occurred. `stop` is read
// between pieces, so a piece under way is finished first, and a stopped run returns no failure
// though pieces may be missing: only the count of done pieces tells the difference.
Failure Overview::Compute(const std::string& path, const std::atomic<bool>& stop) {
  const int hop = std::max(1, choice_.points / 4);
  const std::vector<int> order = PieceOrder(pieces_);
  std::atomic<std::size_t> next{0};
  std::mutex failed;
  Failure failure;
  // One piece after another in that order, on every core.
  auto work = [&] {
    // Each thread opens the file for itself, at its first piece, and keeps it for the rest. The
    // transform can be kept too, as every piece has the same N, hop and window.
    std::unique_ptr<Prepared> prepared;
    for (std::size_t i; !stop.load() && (i = next.fetch_add(1)) < order.size();) {
      const int piece = order[i];
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (have_[static_cast<std::size_t>(piece)]) continue;
      }
      const long c0 = static_cast<long>(piece) * pieceColumns_;
      const long c1 = std::min<long>(columns_, c0 + pieceColumns_);
      const long start = FirstSample(c0), end = FirstSample(c1);
      // Blocks are numbered from the file's start, not the piece's, so the pieces use the blocks
      // that one pass over the file would. A block that spans a boundary is analysed in both
      // pieces.
      const long first = FirstBlockFor(start, choice_.points, hop);
      const long blocks = LastBlock(end, choice_.points, hop) - first + 1;
      try {
        const Analysis a = MakeAnalysis(facts_, choice_, hop, first, blocks, start, end);
        // Only a placeholder: it is replaced either by the failure of Prepare or by the result of
        // Run.
        Result<Computed> computed = Failure::None();
        if (!prepared) {
          Result<Prepared> made = Prepare(path, facts_, a);
          if (made.failed()) computed = made.failure();
          else prepared = std::make_unique<Prepared>(made.take());
        }
        if (prepared) computed = Run(*prepared, facts_, a, static_cast<int>(c1 - c0), choice_.merge);
        if (computed.failed()) {
          std::lock_guard<std::mutex> lock(failed);
          if (!failure.failed()) failure = computed.failure();
          // Moving the counter to the end keeps the other threads from taking further pieces;
          // those they are working on still finish.
          next = order.size();
          return;
        }
        // The codes, the mark in have_ and the count change under one lock, so Into and Codes see
        // a piece either whole or not at all. The analysis above runs outside it.
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t plane = static_cast<std::size_t>(bins_) * static_cast<std::size_t>(columns_);
        for (int p = 0; p < channels_; p++)
          for (long x = 0; x < c1 - c0; x++)
            ColumnCodes(*computed.value().grid, computed.value().reference, p, static_cast<int>(x), bins_, columns_,
                        static_cast<int>(c0 + x), codes_.data() + static_cast<std::size_t>(p) * plane);
        have_[static_cast<std::size_t>(piece)] = 1;
        done_++;
      } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(failed);
        if (!failure.failed()) failure = Failure::OutOfMemory();
        next = order.size();
        return;
      }
    }
  };
  const long threads = std::max(1L, std::min<long>(UsableCores(), pieces_));
  {
    // Where no more threads can be had, those that started and this one
    // take the pieces left: which thread computes a piece changes nothing.
    Workers others;
    // One fewer than `threads`, because the calling thread works through the pieces as well.
    others.Start(threads - 1, [&](long) { work(); });
    work();
  }
  return failure;
}

// Answers a view from the overview's codes, or returns false with `view` untouched when the
// overview is too coarse. With 48000000 frames in 8192 columns, each holds about 5859 samples: a
// view with 6000 samples a column is served, one with 3000 is not.
bool Overview::Into(long start, long end, int pixels, ViewCodes& view) const {
  const int columns = static_cast<int>(std::max(1L, std::min<long>(pixels, end - start)));
  // Each view column must hold at least one overview column.
  if (static_cast<double>(end - start) / columns < static_cast<double>(frames_) / columns_) return false;
  view.start = start;
  view.end = end;
  view.columns = columns;
  view.bins = bins_;
  view.channels = channels_;
  view.hop = std::max(1, choice_.points / 4);
  view.fromOverview = true;
  view.codes.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(bins_) *
                        static_cast<std::size_t>(channels_),
                    0);
  // Stays at -1 for every column: the overview does not record which blocks a column holds.
  view.blockFirst.assign(static_cast<std::size_t>(columns), -1);
  view.blockEnd.assign(static_cast<std::size_t>(columns), -1);
  std::lock_guard<std::mutex> lock(mutex_);
  // Read under the same lock as the codes, so the count matches what is copied below. Done() must
  // not lock mutex_ itself, as it is already held here.
  view.overviewDone = Done();
  const std::size_t plane = static_cast<std::size_t>(bins_) * static_cast<std::size_t>(columns_);
  const std::size_t viewPlane = static_cast<std::size_t>(bins_) * static_cast<std::size_t>(columns);
  for (int x = 0; x < columns; x++) {
    // The overview columns whose first sample falls in this column's span.
    const long s0 = start + static_cast<long>(static_cast<long>(end - start) * x / columns);
    const long s1 = start + static_cast<long>(static_cast<long>(end - start) * (x + 1) / columns);
    // Rounded up, which gives the first overview column that starts at or after s0. With 1000
    // frames in 10 columns, the span [250, 500) gives 3 and 5, so columns 3 and 4, which start at
    // 300 and 400.
    long o0 = static_cast<long>((static_cast<long>(s0) * columns_ + frames_ - 1) / frames_);
    long o1 = static_cast<long>((static_cast<long>(s1) * columns_ + frames_ - 1) / frames_);
    // A span that begins after the last column's start would point past the end: 950 in that
    // example gives 10, cut back to 9. The next line then makes sure that at least one column is
    // taken.
    o0 = std::min<long>(o0, columns_ - 1);
    o1 = std::max(o0 + 1, std::min<long>(o1, columns_));
    for (int p = 0; p < channels_; p++) {
      const std::uint16_t* from = codes_.data() + static_cast<std::size_t>(p) * plane;
      std::uint16_t* to = view.codes.data() + static_cast<std::size_t>(p) * viewPlane;
      for (int k = 0; k < bins_; k++) {
        const std::uint16_t* row = from + static_cast<std::size_t>(k) * static_cast<std::size_t>(columns_);
        std::uint16_t v = 0;
        // The largest code wins, so a column not yet computed, still 0, gives way to any computed
        // one beside it.
        for (long o = o0; o < o1; o++) v = std::max(v, row[o]);
        to[static_cast<std::size_t>(k) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)] = v;
      }
    }
  }
  return true;
}

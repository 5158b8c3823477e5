/*
 * Turns per-block spectra into a picture of float levels, panel by panel and column by column,
 * with time spans giving the columns and bin ranges giving the rows. The first grid holds a run of
 * blocks bound for the same columns in bin space, either as merged values or as squares in lanes,
 * and draws it when a block for other columns arrives or on Flush. Lanes are folded into the
 * merged values before those are read or changed. Partial grids of one mapping are joined cell by
 * cell. The second grid serves input of unknown length: it halves its own time resolution when
 * full and is finally poured into a grid of the first kind.
 */
#include "analysis/plot_grid.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "aligned_alloc.h"
#include "core/wide_loops.h"
#include "plan/plan.h"

namespace {

// Row y shows bins [first[y], end[y]): those whose centres fall in its span
// of the frequency scale, or the nearest one.
void RowBins(const PlotMapping& mapping, std::vector<int>& firstBin, std::vector<int>& endBin) {
  // A row's bottom edge is computed with the same argument as the top edge of the row below, so
  // both round alike and a bin centre on the edge falls to one row, neither skipped nor doubled.
  firstBin.resize(static_cast<std::size_t>(mapping.height));
  endBin.resize(static_cast<std::size_t>(mapping.height));
  const Scale& f = mapping.frequency;
  for (int y = 0; y < mapping.height; y++) {
    // Row y spans [bottom, top) of the frequency scale, its centre between.
    const double top = f.Value(mapping.height - y), bottom = f.Value(mapping.height - y - 1);
    const double centre = f.Value(mapping.height - y - 0.5);
    // With bins 10 apart, a row spanning [20, 40) gets first = 2 and end = 4, so bins 2 and 3. The
    // small subtraction keeps a quotient that rounding left just above 2 from being lifted to 3.
    int first = static_cast<int>(std::ceil(bottom / mapping.binWidth - 1e-9));
    int end = static_cast<int>(std::ceil(top / mapping.binWidth - 1e-9));
    first = std::max(first, 0);
    end = std::min(end, mapping.bins);
    if (first >= end) {  // no bin centre inside: the nearest bin
      // With bins 10 apart, a row spanning [21, 24) has no centre inside, as both ends round up to
      // 3. Its centre 22.5 gives bin 2, so the row still reads exactly one valid bin.
      first = std::min(mapping.bins - 1, std::max(0, static_cast<int>(std::lround(centre / mapping.binWidth))));
      end = first + 1;
    }
    firstBin[static_cast<std::size_t>(y)] = first;
    endBin[static_cast<std::size_t>(y)] = end;
  }
}

}  // namespace

SpareLanes::~SpareLanes() { Clear(); }

void SpareLanes::Clear() {
  for (double* b : buffers_) std::free(b);
  buffers_.clear();
}

double* SpareLanes::Take(std::size_t size) {
  // Only GiveBack sets size_, so a request for another size leaves the spares alone and allocates.
  // The caller owns the buffer until it is given back.
  if (size_ == size && !buffers_.empty()) {
    double* lanes = buffers_.back();
    buffers_.pop_back();
    return lanes;
  }
  auto* lanes = static_cast<double*>(AllocateAligned(size * sizeof(double)));
  if (lanes == nullptr) throw std::bad_alloc();
  return lanes;
}

void SpareLanes::GiveBack(double* lanes, std::size_t size) {
  if (lanes == nullptr) return;
  // All spares share one size, so a buffer of another size first frees those kept.
  if (size_ != size) Clear(), size_ = size;
  try {
    // This runs from a grid's destructor, where an exception must not escape. A failed push_back
    // leaves the vector as it was, so the buffer is still ours to free.
    buffers_.push_back(lanes);
  } catch (const std::bad_alloc&) {
    std::free(lanes);
  }
}

Result<std::unique_ptr<PlotGrid>> PlotGrid::Make(const PlotMapping& mapping) {
  std::unique_ptr<PlotGrid> grid(new PlotGrid(mapping, 0, mapping.width, nullptr));
  if (grid->cells_ == nullptr)
    return Failure::OutOfMemory("out of memory for a plot of " + std::to_string(mapping.width) + " x " +
                                std::to_string(mapping.height) + " pixels");
  return grid;
}

PlotGrid::~PlotGrid() {
  // The size is the one LargestSquaresFor took the lanes with. Panels that never used lanes hold
  // null, which GiveBack ignores. Where no spares were passed in, ownSpares_ takes the buffers and
  // frees them when it is destroyed after this body.
  for (double* lanes : lanes_) spares_.GiveBack(lanes, static_cast<std::size_t>(laneWidth_) * pending_[0].size());
}

std::unique_ptr<PlotGrid> PlotGrid::Part(const PlotMapping& mapping, long firstColumn, long endColumn,
                                         SpareLanes& spares) {
  // The end is raised to at least the start, since a negative column count would become a huge
  // size in the constructor.
  std::unique_ptr<PlotGrid> grid(new PlotGrid(mapping, firstColumn, std::max(firstColumn, endColumn), &spares));
  // An empty part is still returned without cells, because Add, MergeFrom and ClearColumns touch
  // none when the column range is empty.
  if (grid->cells_ == nullptr && grid->endColumn_ > grid->firstColumn_) grid.reset();
  return grid;
}

PlotGrid::PlotGrid(const PlotMapping& mapping, long firstColumn, long endColumn, SpareLanes* spares)
    : mapping_(mapping),
      spares_(spares != nullptr ? *spares : ownSpares_),
      firstColumn_(firstColumn),
      endColumn_(endColumn),
      pendingFirst_(static_cast<std::size_t>(mapping.panels), -1),
      pendingEnd_(static_cast<std::size_t>(mapping.panels), -1),
      pendingCount_(static_cast<std::size_t>(mapping.panels), 0),
      pendingSquared_(static_cast<std::size_t>(mapping.panels), 0),
      pending_(static_cast<std::size_t>(mapping.panels),
               std::vector<double>(static_cast<std::size_t>(mapping.bins), 0.0)),
      lanes_(static_cast<std::size_t>(mapping.panels), nullptr),
      laneBlocks_(static_cast<std::size_t>(mapping.panels), 0) {
  const std::size_t cells = static_cast<std::size_t>(mapping.panels) *
                            static_cast<std::size_t>(endColumn - firstColumn) *
                            static_cast<std::size_t>(mapping.height);
  // At least one float is requested, since malloc(0) may return null, which would look like a lack
  // of memory. The callers test cells_ for failure.
  cells_.reset(static_cast<float*>(std::malloc(std::max<std::size_t>(cells, 1) * sizeof(float))));
  // Zeros written, not left to calloc's untouched pages: a cell is read
  // before it is first written, and a page that is read first and written
  // after is copied from the shared zero page, which flushes the TLBs of
  // every core the threads run on.
  if (cells_ != nullptr) std::fill_n(cells_.get(), cells, 0.0f);
  RowBins(mapping, rowFirst_, rowEnd_);
}

// x is a column of the whole plot, not of the part held. It must lie within [firstColumn_,
// endColumn_), which is not checked here.
float* PlotGrid::Cell(int panel, long x) const {
  return cells_.get() + (static_cast<std::size_t>(panel) * static_cast<std::size_t>(endColumn_ - firstColumn_) +
                         static_cast<std::size_t>(x - firstColumn_)) *
                            static_cast<std::size_t>(mapping_.height);
}

void PlotGrid::ColumnsOfSpan(double fromTime, double toTime, bool atStart, bool atEnd, long& first, long& end) const {
  // The columns whose centres fall in the span (a record spread over
  // several when enlarging); a span narrower than a column goes to the
  // column that holds its centre, merged there with its neighbours.
  double from = mapping_.time.Position(fromTime);
  double to = mapping_.time.Position(toTime);
  if (mapping_.reachEdges && atStart) from = std::min(from, 0.0);
  if (mapping_.reachEdges && atEnd) to = std::max(to, static_cast<double>(mapping_.width));
  // Column x has its centre at x + 0.5. A span from 2.3 to 4.6 gives first = ceil(1.8) = 2 and end
  // = ceil(4.1) = 5, so columns 2, 3 and 4.
  first = std::lround(std::ceil(from - 0.5));
  end = std::lround(std::ceil(to - 0.5));
  // A span from 2.6 to 2.9 holds no centre, as both ends round up to 3. Its middle, 2.75, puts it
  // in column 2.
  if (end <= first) first = std::lround(std::floor((from + to) / 2)), end = first + 1;
  // Clipping leaves first >= end for a span wholly outside the plot: at width 100, columns [120,
  // 121) become [120, 100). Callers test for that.
  first = std::max(0L, first);
  end = std::min<long>(end, mapping_.width);
}

void PlotGrid::ColumnsOf(long block, long& first, long& end) const {
  // A block's end is computed exactly as the next block's start, so consecutive blocks leave no
  // gap between them.
  ColumnsOfSpan(mapping_.first + static_cast<double>(block) * mapping_.step,
                mapping_.first + static_cast<double>(block + 1) * mapping_.step, block == 0,
                block == mapping_.blocks - 1, first, end);
}

void PlotGrid::MergeColumn(int panel, long x, const float* rows) {
  float* column = Cell(panel, x);
  for (int y = 0; y < mapping_.height; y++) {
    column[y] = std::max(column[y], rows[y]);
  }
}

bool PlotGrid::SameColumns(long a, long b) const {
  long firstA = 0, endA = 0, firstB = 0, endB = 0;
  ColumnsOf(a, firstA, endA);
  ColumnsOf(b, firstB, endB);
  // Blocks that go to no column do not count as sharing one, even when their empty ranges are
  // equal.
  return firstA == firstB && endA == endB && firstA < endA;
}

// The root keeps order, so the largest square belongs to the largest magnitude. A sum of powers
// squares its input itself, and without fullScale Add tracks the largest value, so both need
// magnitudes.
bool PlotGrid::TakesSquares() const { return mapping_.merge == Merge::kMax && mapping_.fullScale; }

void PlotGrid::Add(int panel, long block, const double* values, bool squared) {
  long first = 0, end = 0;
  ColumnsOf(block, first, end);
  first = std::max(first, firstColumn_);
  end = std::min(end, endColumn_);
  if (first >= end) return;  // outside the plot, or the columns held

  const std::size_t p = static_cast<std::size_t>(panel);
  // Squares in lanes belong to the run held so far, so they must be folded in before this block
  // changes the merged values, their count or their kind.
  FoldLanes(p);
  std::vector<double>& merged = pending_[p];
  const std::size_t bins = merged.size();
  if (squared && !TakesSquares()) {
    roots_.resize(bins);
    for (std::size_t k = 0; k < bins; k++) roots_[k] = std::sqrt(values[k]);
    values = roots_.data();
    squared = false;
  }
  const bool mean = mapping_.merge == Merge::kMean;
  if (!mapping_.fullScale) {
    double largest = largest_;
    // NaN fails the first comparison and positive infinity the second, so neither can become the
    // largest value.
    for (int k = 0; k < mapping_.bins; k++)
      if (values[k] <= HUGE_VAL && values[k] != HUGE_VAL) largest = std::max(largest, values[k]);
    largest_ = static_cast<float>(largest);
  }
  // Other columns end the run: it is drawn, and this block's values replace the merged ones. This
  // is why blocks must come in order, since a run taken up again later would be drawn separately
  // and meet its earlier part only by maximum.
  if (first != pendingFirst_[p] || end != pendingEnd_[p]) {
    Draw(panel);
    pendingFirst_[p] = first;
    pendingEnd_[p] = end;
    pendingCount_[p] = 1;
    pendingSquared_[p] = squared;
    if (mean)
      for (std::size_t k = 0; k < bins; k++) merged[k] = values[k] * values[k];
    else std::copy(values, values + mapping_.bins, merged.begin());
    return;
  }
  pendingCount_[p]++;
  if (mean) {
    for (std::size_t k = 0; k < bins; k++) merged[k] += values[k] * values[k];
  } else if (squared == (pendingSquared_[p] != 0)) {
    // Both sides are of the same kind here, so they compare directly.
    MaxInto(merged.data(), values, bins);
  } else if (squared) {
    // The run already holds magnitudes, so the square needs its root first: against a held 3, a
    // square of 16 counts as 4.
    for (std::size_t k = 0; k < bins; k++) merged[k] = std::max(merged[k], std::sqrt(values[k]));
  } else {
    // Magnitudes after squares (a block of a range's last few): the squares
    // held become magnitudes. The root keeps order, so nothing changes.
    for (std::size_t k = 0; k < bins; k++) merged[k] = std::max(std::sqrt(merged[k]), values[k]);
    pendingSquared_[p] = 0;
  }
}

double* PlotGrid::LargestSquaresFor(int panel, long block, int width) {
  // The first width used fixes the layout and buffer size for the grid's whole life, so a request
  // for another width is refused.
  if (!TakesSquares() || width < 1 || (laneWidth_ != 0 && width != laneWidth_)) return nullptr;
  long first = 0, end = 0, lastFirst = 0, lastEnd = 0;
  ColumnsOf(block, first, end);
  // Only the first and last of the blocks are compared, standing for those between them.
  ColumnsOf(block + width - 1, lastFirst, lastEnd);
  if (lastFirst != first || lastEnd != end) return nullptr;
  first = std::max(first, firstColumn_);
  end = std::min(end, endColumn_);
  if (first >= end) return nullptr;
  const std::size_t p = static_cast<std::size_t>(panel), size = static_cast<std::size_t>(width) * pending_[p].size();
  if (lanes_[p] == nullptr) {
    lanes_[p] = spares_.Take(size);
    // Set after Take, which may throw, so a failed allocation leaves no width fixed.
    laneWidth_ = width;
  }
  if (first != pendingFirst_[p] || end != pendingEnd_[p]) {
    Draw(panel);
    pendingFirst_[p] = first;
    pendingEnd_[p] = end;
    // A count of 0 says that the merged values are left over from an earlier run, so FoldLanes
    // overwrites them instead of comparing with them.
    pendingCount_[p] = 0;
    pendingSquared_[p] = 1;
  }
  // Squares are at least +0: zeros take nothing from the largest.
  if (laneBlocks_[p] == 0) std::fill_n(lanes_[p], size, 0.0);
  laneBlocks_[p] += width;
  return lanes_[p];
}

// The largest of the squares held in lanes, into the column's maximum.
// Finite squares of at least +0: their largest is the same whatever the
// order, so the column comes out as from Add, one block at a time.
void PlotGrid::FoldLanes(std::size_t p) {
  // Bin k's lanes lie side by side: with a width of 4, bin 2 is at 8 to 11. Their largest starts
  // the run, joins squares as it is, or joins magnitudes by its root. The lanes then count as
  // empty, so folding again changes nothing.
  if (laneBlocks_[p] == 0) return;
  const double* lanes = lanes_[p];
  const std::size_t width = static_cast<std::size_t>(laneWidth_);
  std::vector<double>& merged = pending_[p];
  for (std::size_t k = 0; k < merged.size(); k++) {
    double v = lanes[width * k];
    for (std::size_t b = 1; b < width; b++) v = std::max(v, lanes[width * k + b]);
    if (pendingCount_[p] == 0) merged[k] = v;
    else if (pendingSquared_[p] != 0) merged[k] = std::max(merged[k], v);
    else merged[k] = std::max(merged[k], std::sqrt(v));
  }
  pendingCount_[p] += laneBlocks_[p];
  laneBlocks_[p] = 0;
}

void PlotGrid::Draw(int panel) {
  const std::size_t p = static_cast<std::size_t>(panel);
  if (pendingFirst_[p] < 0) return;
  // This comes before pendingSquared_ and pendingCount_ are read, as folding updates the count and
  // the merged values.
  FoldLanes(p);
  const std::vector<double>& merged = pending_[p];
  float* column = Cell(panel, pendingFirst_[p]);
  const bool mean = mapping_.merge == Merge::kMean;
  const bool squared = pendingSquared_[p] != 0;
  // For a mean, 2 records whose summed powers in a row's 3 bins are 6, 12 and 6 give 24 / 2 / 3 =
  // 4, drawn as magnitude 2.
  const double records = static_cast<double>(pendingCount_[p]);
  for (std::size_t y = 0; y < rowFirst_.size(); y++) {
    double v = merged[static_cast<std::size_t>(rowFirst_[y])];
    for (int k = rowFirst_[y] + 1; k < rowEnd_[y]; k++) {
      const double m = merged[static_cast<std::size_t>(k)];
      v = mean ? v + m : std::max(v, m);
    }
    // The mean power of the records and bins, as a magnitude; the largest
    // square's root, the largest magnitude.
    if (mean) v = std::sqrt(v / records / (rowEnd_[y] - rowFirst_[y]));
    else if (squared) v = std::sqrt(v);
    const float level = static_cast<float>(v);
    column[y] = std::max(column[y], level);
  }
  // When enlarging, a run covers several columns. The rows are worked out once, for the first, and
  // taken over by the others.
  for (long x = pendingFirst_[p] + 1; x < pendingEnd_[p]; x++) {
    float* copy = Cell(panel, x);
    for (int y = 0; y < mapping_.height; y++) copy[y] = std::max(copy[y], column[y]);
  }
  // Marks the run as drawn, so a second Flush does nothing.
  pendingFirst_[p] = pendingEnd_[p] = -1;
}

void PlotGrid::Clear() {
  ClearColumns(firstColumn_, endColumn_);
  largest_ = 0;
}

void PlotGrid::ClearColumns(long first, long end) {
  first = std::max(first, firstColumn_);
  end = std::min(end, endColumn_);
  for (int p = 0; p < mapping_.panels && first < end; p++)
    std::fill(Cell(p, first),
              Cell(p, first) + static_cast<std::size_t>(end - first) * static_cast<std::size_t>(mapping_.height), 0.0f);
  // Runs not yet drawn are dropped in every panel, whichever columns they were for, so call Flush
  // first to keep them. With -1 here the next block starts a new run, and stale merged values are
  // not read.
  std::fill(pendingFirst_.begin(), pendingFirst_.end(), -1);
  std::fill(pendingEnd_.begin(), pendingEnd_.end(), -1);
  std::fill(laneBlocks_.begin(), laneBlocks_.end(), 0);
}

void PlotGrid::Flush() {
  for (int p = 0; p < mapping_.panels; p++) Draw(p);
}

// Only cells are read from the other grid, so it must have been flushed. Shared columns would come
// out wrong for a mean, because the larger of two partial means is not the mean of all the
// records.
void PlotGrid::MergeFrom(const PlotGrid& other) {
  const long from = std::max(firstColumn_, other.firstColumn_), to = std::min(endColumn_, other.endColumn_);
  const std::size_t height = static_cast<std::size_t>(mapping_.height);
  for (int p = 0; p < mapping_.panels && from < to; p++) {
    float* mine = Cell(p, from);
    const float* theirs = other.Cell(p, from);
    // Columns of a panel lie end to end, so one loop covers the whole shared range.
    for (std::size_t i = 0; i < static_cast<std::size_t>(to - from) * height; i++)
      mine[i] = std::max(mine[i], theirs[i]);
  }
  largest_ = std::max(largest_, other.largest_);
}

namespace {

// Four columns per pixel of the plot, or fewer (but two) so that the
// columns stay within 32 MiB.
std::size_t Capacity(const PlotMapping& mapping) {
  const std::size_t width = static_cast<std::size_t>(mapping.width);
  const std::size_t fit = (std::size_t{32} << 20) / (sizeof(float) * static_cast<std::size_t>(mapping.height) *
                                                     static_cast<std::size_t>(mapping.panels));
  // For 2 panels of 1000 x 2000 pixels, 2097 columns fit, between the bounds of 2000 and 4000. At
  // a height of 4000 only 1048 fit, and the lower bound of 2000 wins over the memory limit.
  return std::max(2 * width, std::min(4 * width, fit));
}

}  // namespace

GrowingGrid::GrowingGrid(const PlotMapping& mapping)
    : mapping_(mapping), height_(mapping.height), capacity_(Capacity(mapping)) {
  RowBins(mapping, rowFirst_, rowEnd_);
  // Sized once and never grown. The zeros matter, as Add sums or takes the maximum into a column
  // without first setting it.
  cells_.assign(static_cast<std::size_t>(mapping.panels) * capacity_ * static_cast<std::size_t>(height_), 0.0f);
  counts_.assign(capacity_, 0);
}

void GrowingGrid::MergePairs() {
  const bool mean = mapping_.merge == Merge::kMean;
  // Rounded up so that an odd last column survives: 5 columns become 3, from 0 and 1, 2 and 3, and
  // 4 alone.
  const long half = (used_ + 1) / 2;
  for (int p = 0; p < mapping_.panels; p++) {
    for (long c = 0; c < half; c++) {
      // Merging in place works because column c is written only after 2c and 2c + 1 are read, and
      // later steps read further on.
      float* to = Column(p, c);
      const float* a = Column(p, 2 * c);
      const bool second = 2 * c + 1 < used_;
      const float* b = Column(p, second ? 2 * c + 1 : 2 * c);
      for (int y = 0; y < height_; y++) to[y] = mean ? (second ? a[y] + b[y] : a[y]) : std::max(a[y], b[y]);
    }
    // The freed columns must be zero again before Add accumulates into them.
    std::fill(Column(p, half), Column(p, 0) + capacity_ * static_cast<std::size_t>(height_), 0.0f);
  }
  for (long c = 0; c < half; c++)
    counts_[static_cast<std::size_t>(c)] = counts_[static_cast<std::size_t>(2 * c)] +
                                           (2 * c + 1 < used_ ? counts_[static_cast<std::size_t>(2 * c + 1)] : 0);
  std::fill(counts_.begin() + half, counts_.end(), 0);
  used_ = half;
  perColumn_ *= 2;
}

void GrowingGrid::Add(int panel, long block, const double* values, bool squared) {
  const double* magnitudes = values;
  if (squared) {
    roots_.resize(static_cast<std::size_t>(mapping_.bins));
    for (std::size_t k = 0; k < roots_.size(); k++) roots_[k] = std::sqrt(values[k]);
    magnitudes = roots_.data();
  }
  while (block / perColumn_ >= static_cast<long>(capacity_)) MergePairs();
  // Worked out after any merging, since perColumn_ may have doubled: with room for 4 columns of
  // one block, block 4 forces a merge and lands in column 2.
  const long c = block / perColumn_;
  used_ = std::max(used_, c + 1);
  const bool mean = mapping_.merge == Merge::kMean;
  float* column = Column(panel, c);
  for (std::size_t y = 0; y < rowFirst_.size(); y++) {
    // The row's largest magnitude, or its bins' mean power.
    double v = 0;
    for (int k = rowFirst_[y]; k < rowEnd_[y]; k++) {
      const double m = magnitudes[k];
      v = mean ? v + m * m : std::max(v, m);
    }
    // Powers are averaged over the row's bins here but only summed over blocks. Into divides by
    // the number of records, so columns can be merged by plain addition.
    if (mean) column[y] += static_cast<float>(v / (rowEnd_[y] - rowFirst_[y]));
    else column[y] = std::max(column[y], static_cast<float>(v));
  }
  // One count serves all panels, so it relies on every panel being given the same blocks.
  if (panel == 0) counts_[static_cast<std::size_t>(c)]++;
}

void GrowingGrid::Into(PlotGrid& grid) const {
  // The stream's records as the completed plan spans them.
  const PlotMapping& spans = grid.Mapping();
  const bool mean = mapping_.merge == Merge::kMean;
  std::vector<float> rows(static_cast<std::size_t>(height_));
  std::vector<double> merged(static_cast<std::size_t>(height_));
  for (int p = 0; p < mapping_.panels; p++) {
    long pendingFirst = -1, pendingEnd = -1, count = 0;
    // Writes the run gathered so far to its plot columns, turning summed power into a magnitude by
    // the root of its mean.
    auto flush = [&] {
      if (pendingFirst < 0) return;
      for (int y = 0; y < height_; y++)
        rows[static_cast<std::size_t>(y)] =
            static_cast<float>(mean ? std::sqrt(merged[static_cast<std::size_t>(y)] / static_cast<double>(count))
                                    : merged[static_cast<std::size_t>(y)]);
      for (long x = pendingFirst; x < pendingEnd; x++) grid.MergeColumn(p, x, rows.data());
    };
    for (long c = 0; c < used_; c++) {
      // The last column may be only partly filled: with 4 blocks per column and 10 in all, column
      // 2 covers [8, 10), not [8, 12). The clipped end also equals spans.blocks, which marks it as
      // the last.
      const long from = c * perColumn_, to = std::min((c + 1) * perColumn_, spans.blocks);
      if (from >= to) break;
      long first = 0, end = 0;
      grid.ColumnsOfSpan(spans.first + static_cast<double>(from) * spans.step,
                         spans.first + static_cast<double>(to) * spans.step, from == 0, to == spans.blocks, first, end);
      if (first >= end) continue;
      const float* column = Column(p, c);
      // Columns bound for the same pixels are gathered before writing, because MergeColumn takes a
      // maximum and would not average separate pieces.
      if (first != pendingFirst || end != pendingEnd) {
        flush();
        pendingFirst = first, pendingEnd = end, count = 0;
        std::fill(merged.begin(), merged.end(), 0.0);
      }
      count += counts_[static_cast<std::size_t>(c)];
      for (int y = 0; y < height_; y++) {
        const double v = column[y];
        double& m = merged[static_cast<std::size_t>(y)];
        m = mean ? m + v : std::max(m, v);
      }
    }
    // The panel's last run has no successor to trigger its writing.
    flush();
  }
}

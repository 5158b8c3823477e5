/*
 * Turns records of magnitudes into a picture's cells, one contiguous run of rows per column. The
 * constructor fixes which bins each row shows; Add then gathers a panel's neighbouring records for
 * as long as they fall in the same columns, and hands each finished group to Draw, which reduces
 * bins to rows. The last group of each panel stays pending until Flush, so cells and the largest
 * value are complete only after it. MergeFrom joins grids filled separately.
 */
#include "plot_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fail.h"
#include "plan.h"

PlotGrid::PlotGrid(const Plan& plan)
    : plan_(plan),
      rowFirst_(static_cast<std::size_t>(plan.height)),
      rowEnd_(static_cast<std::size_t>(plan.height)),
      pendingFirst_(static_cast<std::size_t>(plan.Panels()), -1),
      pendingEnd_(static_cast<std::size_t>(plan.Panels()), -1),
      pendingCount_(static_cast<std::size_t>(plan.Panels()), 0),
      pending_(static_cast<std::size_t>(plan.Panels()), std::vector<double>(static_cast<std::size_t>(plan.bins), 0.0)) {
  const std::size_t cells = static_cast<std::size_t>(plan.Panels()) * static_cast<std::size_t>(plan.width) *
                            static_cast<std::size_t>(plan.height);
  // Zero is the starting value that every later maximum is taken against, so a cell no record
  // reaches reads 0.
  cells_.reset(static_cast<float*>(std::calloc(cells, sizeof(float))));
  if (cells_ == nullptr)
    Die("out of memory for a plot of " + std::to_string(plan.width) + " x " + std::to_string(plan.height) + " pixels");
  const Scale& f = plan.frequency;
  for (int y = 0; y < plan.height; y++) {
    // Row y spans [bottom, top) of the frequency scale, its centre between.
    const double top = f.Value(plan.height - y), bottom = f.Value(plan.height - y - 1);
    const double centre = f.Value(plan.height - y - 0.5);
    // A bin on an edge belongs to the row above it: with bins 10 Hz apart, a row from 20 to 40 Hz
    // takes bins 2 and 3. The 1e-9 keeps a quotient such as 2.0000000001, a rounding error, from
    // being pushed up to 3.
    int first = static_cast<int>(std::ceil(bottom / plan.binWidth - 1e-9));
    int end = static_cast<int>(std::ceil(top / plan.binWidth - 1e-9));
    first = std::max(first, 0);
    end = std::min(end, plan.bins);
    // With the same bins, a row from 12 to 14 Hz gets first = end = 2, and its centre, 13 Hz,
    // picks bin 1.
    if (first >= end) {  // no bin centre inside: the nearest bin
      first = std::min(plan.bins - 1, std::max(0, static_cast<int>(std::lround(centre / plan.binWidth))));
      end = first + 1;
    }
    rowFirst_[static_cast<std::size_t>(y)] = first;
    rowEnd_[static_cast<std::size_t>(y)] = end;
  }
}

float* PlotGrid::Cell(int panel, long x) const {
  return cells_.get() +
         (static_cast<std::size_t>(panel) * static_cast<std::size_t>(plan_.width) + static_cast<std::size_t>(x)) *
             static_cast<std::size_t>(plan_.height);
}

// Column x has its centre at x + 0.5, so a span from 2.2 to 4.6 gives [2, 5), and one from 2.6 to
// 2.9, which holds no centre, gives [2, 3). Clamping leaves first >= end for a block outside the
// plot, which callers must test.
void PlotGrid::ColumnsOf(long block, long& first, long& end) const {
  // The columns whose centres fall in the block's time span (a block spread
  // over several when enlarging); a block narrower than a column goes to
  // the column that holds its centre, merged there with its neighbours.
  const double from = plan_.time.Position(plan_.first + static_cast<double>(block) * plan_.step);
  const double to = plan_.time.Position(plan_.first + static_cast<double>(block + 1) * plan_.step);
  first = std::lround(std::ceil(from - 0.5));
  end = std::lround(std::ceil(to - 0.5));
  if (end <= first) first = std::lround(std::floor((from + to) / 2)), end = first + 1;
  first = std::max(0L, first);
  end = std::min<long>(end, plan_.width);
}

// True when Add would merge the two blocks; two blocks outside the plot never count as sharing
// columns.
bool PlotGrid::SameColumns(long a, long b) const {
  long firstA = 0, endA = 0, firstB = 0, endB = 0;
  ColumnsOf(a, firstA, endA);
  ColumnsOf(b, firstB, endB);
  return firstA == firstB && endA == endB && firstA < endA;
}

void PlotGrid::Add(int panel, long block, const double* magnitudes) {
  long first = 0, end = 0;
  ColumnsOf(block, first, end);
  if (first >= end) return;  // outside the plot

  const std::size_t p = static_cast<std::size_t>(panel);
  std::vector<double>& merged = pending_[p];
  const bool mean = plan_.merge == Merge::kMean;
  // Only one group per panel is held. A block that came back to earlier columns would start a new
  // group, and its mean would meet the old one by maximum instead of being averaged with it.
  if (first != pendingFirst_[p] || end != pendingEnd_[p]) {
    Draw(panel);
    pendingFirst_[p] = first;
    pendingEnd_[p] = end;
    pendingCount_[p] = 1;
    if (mean)
      for (std::size_t k = 0; k < merged.size(); k++) merged[k] = magnitudes[k] * magnitudes[k];
    else std::copy(magnitudes, magnitudes + plan_.bins, merged.begin());
    return;
  }
  pendingCount_[p]++;
  if (mean)
    for (std::size_t k = 0; k < merged.size(); k++) merged[k] += magnitudes[k] * magnitudes[k];
  else
    for (std::size_t k = 0; k < merged.size(); k++) merged[k] = std::max(merged[k], magnitudes[k]);
}

void PlotGrid::Draw(int panel) {
  const std::size_t p = static_cast<std::size_t>(panel);
  if (pendingFirst_[p] < 0) return;
  const std::vector<double>& merged = pending_[p];
  float* column = Cell(panel, pendingFirst_[p]);
  const bool mean = plan_.merge == Merge::kMean;
  const double records = static_cast<double>(pendingCount_[p]);
  for (std::size_t y = 0; y < rowFirst_.size(); y++) {
    double v = merged[static_cast<std::size_t>(rowFirst_[y])];
    for (int k = rowFirst_[y] + 1; k < rowEnd_[y]; k++) {
      const double m = merged[static_cast<std::size_t>(k)];
      v = mean ? v + m : std::max(v, m);
    }
    // The mean power of the records and bins, as a magnitude.
    if (mean) v = std::sqrt(v / records / (rowEnd_[y] - rowFirst_[y]));
    const float level = static_cast<float>(v);
    column[y] = std::max(column[y], level);
    largest_ = std::max(largest_, level);
  }
  for (long x = pendingFirst_[p] + 1; x < pendingEnd_[p]; x++) {
    float* copy = Cell(panel, x);
    for (int y = 0; y < plan_.height; y++) copy[y] = std::max(copy[y], column[y]);
  }
  // Marks the panel as holding nothing, so a repeated Draw returns at once. The merged values can
  // stay, as the next group overwrites them.
  pendingFirst_[p] = pendingEnd_[p] = -1;
}

void PlotGrid::Flush() {
  for (int p = 0; p < plan_.Panels(); p++) Draw(p);
}

// Pending records are not carried over, so the other grid must be flushed first, and both need the
// same dimensions. Under mean merging, a column filled in both grids keeps the larger mean, not
// the mean of all its records.
void PlotGrid::MergeFrom(const PlotGrid& other) {
  const std::size_t cells = static_cast<std::size_t>(plan_.Panels()) * static_cast<std::size_t>(plan_.width) *
                            static_cast<std::size_t>(plan_.height);
  float* mine = cells_.get();
  const float* theirs = other.cells_.get();
  for (std::size_t i = 0; i < cells; i++) mine[i] = std::max(mine[i], theirs[i]);
  largest_ = std::max(largest_, other.largest_);
}

#include "plot_grid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "destination.h"

PlotGrid::PlotGrid(const PlotGeometry& geometry)
    : g_(geometry), rowFirst_(geometry.height), rowEnd_(geometry.height), pendingFirst_(geometry.panels, -1),
      pendingEnd_(geometry.panels, -1), pending_(geometry.panels, std::vector<double>(geometry.bins, 0.0)) {
  const std::size_t cells = static_cast<std::size_t>(g_.panels) * g_.width * g_.height;
  cells_.reset(static_cast<float*>(std::calloc(cells, sizeof(float))));
  if (cells_ == nullptr)
    Die("out of memory for a plot of " + std::to_string(g_.width) + " x " + std::to_string(g_.height) + " pixels");
  for (int y = 0; y < g_.height; y++) {
    // Row y spans [bottom, top) of the frequency scale, its centre between.
    const double top = g_.frequency.Value(g_.height - y), bottom = g_.frequency.Value(g_.height - y - 1);
    const double centre = g_.frequency.Value(g_.height - y - 0.5);
    int first = static_cast<int>(std::ceil(bottom / g_.binWidth - 1e-9));
    int end = static_cast<int>(std::ceil(top / g_.binWidth - 1e-9));
    first = std::max(first, 0);
    end = std::min(end, g_.bins);
    if (first >= end) {  // no bin centre inside: the nearest bin
      first = std::min(g_.bins - 1, std::max(0, static_cast<int>(std::lround(centre / g_.binWidth))));
      end = first + 1;
    }
    rowFirst_[y] = first;
    rowEnd_[y] = end;
  }
}

void PlotGrid::Add(int panel, long block, const double* magnitudes) {
  // The columns whose centres fall in the block's time span (a block spread
  // over several when enlarging); a block narrower than a column goes to
  // the column that holds its centre, merged there with its neighbours.
  const double from = g_.time.Position(g_.first + block * g_.step);
  const double to = g_.time.Position(g_.first + (block + 1) * g_.step);
  long first = std::lround(std::ceil(from - 0.5));
  long end = std::lround(std::ceil(to - 0.5));
  if (end <= first) first = std::lround(std::floor((from + to) / 2)), end = first + 1;
  first = std::max(0L, first);
  end = std::min<long>(end, g_.width);
  if (first >= end) return;  // outside the plot

  std::vector<double>& merged = pending_[panel];
  if (first != pendingFirst_[panel] || end != pendingEnd_[panel]) {
    Draw(panel);
    pendingFirst_[panel] = first;
    pendingEnd_[panel] = end;
    std::copy(magnitudes, magnitudes + g_.bins, merged.begin());
    return;
  }
  for (int k = 0; k < g_.bins; k++) merged[k] = std::max(merged[k], magnitudes[k]);
}

void PlotGrid::Draw(int panel) {
  if (pendingFirst_[panel] < 0) return;
  const std::vector<double>& merged = pending_[panel];
  float* column = Cell(panel, pendingFirst_[panel]);
  for (int y = 0; y < g_.height; y++) {
    double v = merged[rowFirst_[y]];
    for (int k = rowFirst_[y] + 1; k < rowEnd_[y]; k++) v = std::max(v, merged[k]);
    const float level = static_cast<float>(v);
    column[y] = std::max(column[y], level);
    largest_ = std::max(largest_, level);
  }
  for (long x = pendingFirst_[panel] + 1; x < pendingEnd_[panel]; x++) {
    float* copy = Cell(panel, x);
    for (int y = 0; y < g_.height; y++) copy[y] = std::max(copy[y], column[y]);
  }
  pendingFirst_[panel] = pendingEnd_[panel] = -1;
}

void PlotGrid::Flush() {
  for (int p = 0; p < g_.panels; p++) Draw(p);
}

void PlotGrid::MergeFrom(const PlotGrid& other) {
  const std::size_t cells = static_cast<std::size_t>(g_.panels) * g_.width * g_.height;
  float* mine = cells_.get();
  const float* theirs = other.cells_.get();
  for (std::size_t i = 0; i < cells; i++) mine[i] = std::max(mine[i], theirs[i]);
  largest_ = std::max(largest_, other.largest_);
}

#include "plot.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "destination.h"

PlotGrid::PlotGrid(int panels, long blocks, int bins, double binWidth, int width, int height, const Scale& frequency,
                   const Scale& time, double first, double step)
    : panels_(panels), blocks_(blocks), width_(width), height_(height), time_(time), first_(first), step_(step),
      rowFirst_(height), rowEnd_(height) {
  const std::size_t cells = static_cast<std::size_t>(panels) * width * height;
  cells_.reset(static_cast<float*>(std::calloc(cells, sizeof(float))));
  if (cells_ == nullptr) Die("out of memory for a plot of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  for (int y = 0; y < height; y++) {
    // Row y spans [bottom, top) of the frequency scale, its centre between.
    const double top = frequency.Value(height - y), bottom = frequency.Value(height - y - 1);
    const double centre = frequency.Value(height - y - 0.5);
    int first = static_cast<int>(std::ceil(bottom / binWidth - 1e-9));
    int end = static_cast<int>(std::ceil(top / binWidth - 1e-9));
    first = std::max(first, 0);
    end = std::min(end, bins);
    if (first >= end) {  // no bin centre inside: the nearest bin
      first = std::min(bins - 1, std::max(0, static_cast<int>(std::lround(centre / binWidth))));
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
  const double from = time_.Position(first_ + block * step_), to = time_.Position(first_ + (block + 1) * step_);
  long first = std::lround(std::ceil(from - 0.5));
  long end = std::lround(std::ceil(to - 0.5));
  if (end <= first) first = std::lround(std::floor((from + to) / 2)), end = first + 1;
  first = std::max(0L, first);
  end = std::min<long>(end, width_);
  if (first >= end) return;  // outside the plot
  float* column = &cells_.get()[(static_cast<std::size_t>(panel) * width_ + first) * height_];
  for (int y = 0; y < height_; y++) {
    double v = magnitudes[rowFirst_[y]];
    for (int k = rowFirst_[y] + 1; k < rowEnd_[y]; k++) v = std::max(v, magnitudes[k]);
    const float level = static_cast<float>(v);
    column[y] = std::max(column[y], level);
    largest_ = std::max(largest_, level);
  }
  for (long x = first + 1; x < end; x++) {
    float* copy = &cells_.get()[(static_cast<std::size_t>(panel) * width_ + x) * height_];
    for (int y = 0; y < height_; y++) copy[y] = std::max(copy[y], column[y]);
  }
}

#include "plot.h"

#include <algorithm>
#include <cmath>

PlotGrid::PlotGrid(int panels, long blocks, int bins, double binWidth, int width, int height, const Scale& frequency,
                   const Scale& time, double first, double step)
    : panels_(panels), blocks_(blocks), width_(width), height_(height), time_(time), first_(first), step_(step),
      rowFirst_(height), rowEnd_(height),
      cells_(static_cast<std::size_t>(panels) * width * height, 0.0f) {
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
  // The columns whose left edges fall in the block's time span, at least
  // one: several blocks meet in a column when shrinking, a block spreads
  // over several when enlarging.
  const double from = time_.Position(first_ + block * step_), to = time_.Position(first_ + (block + 1) * step_);
  long first = std::lround(std::ceil(from - 1e-6));
  long end = std::lround(std::ceil(to - 1e-6));
  first = std::max(0L, std::min<long>(first, width_ - 1));
  end = std::max(first + 1, std::min<long>(end, width_));
  float* column = &cells_[(static_cast<std::size_t>(panel) * width_ + first) * height_];
  for (int y = 0; y < height_; y++) {
    double v = magnitudes[rowFirst_[y]];
    for (int k = rowFirst_[y] + 1; k < rowEnd_[y]; k++) v = std::max(v, magnitudes[k]);
    const float level = static_cast<float>(v);
    column[y] = std::max(column[y], level);
    largest_ = std::max(largest_, level);
  }
  for (long x = first + 1; x < end; x++) {
    float* copy = &cells_[(static_cast<std::size_t>(panel) * width_ + x) * height_];
    for (int y = 0; y < height_; y++) copy[y] = std::max(copy[y], column[y]);
  }
}

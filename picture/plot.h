// The plot area's magnitudes: records mapped to columns and bins to rows,
// merged by their maximum where several meet in one pixel (shrinking), and
// the nearest one repeated where there are fewer than pixels (enlarging).
#ifndef WAVSPEC_PICTURE_PLOT_H
#define WAVSPEC_PICTURE_PLOT_H

#include <cstdlib>
#include <memory>
#include <vector>

#include "axes.h"

class PlotGrid {
 public:
  // blocks records of bins values each, bin k at frequency k * binWidth.
  // `frequency` maps the rows (row 0 at the top shows frequency.hi);
  // `time` maps the columns, record b standing for the time span
  // [first + b step, first + (b + 1) step).
  PlotGrid(int panels, long blocks, int bins, double binWidth, int width, int height, const Scale& frequency,
           const Scale& time, double first, double step);

  void Add(int panel, long block, const double* magnitudes);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Panels() const { return panels_; }
  // The magnitude shown at column x, row y (0 at the top) of a panel.
  float At(int panel, int x, int y) const { return cells_.get()[(static_cast<std::size_t>(panel) * width_ + x) * height_ + y]; }
  float Largest() const { return largest_; }

 private:
  int panels_;
  long blocks_;
  int width_, height_;
  Scale time_;
  double first_, step_;
  std::vector<int> rowFirst_, rowEnd_;  // row y shows the maximum of bins [first, end)
  // Panel, column, row; malloc'd, so that a picture too large for the
  // memory there is gets a message rather than an abort.
  std::unique_ptr<float[], decltype(&std::free)> cells_{nullptr, std::free};
  float largest_ = 0;
};

#endif

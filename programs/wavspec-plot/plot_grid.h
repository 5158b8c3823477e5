// The plot area's magnitudes: records mapped to columns and bins to rows,
// merged by their maximum where several meet in one pixel (shrinking), and
// the nearest one repeated where there are fewer than pixels (enlarging).
#ifndef WAVSPEC_PICTURE_PLOT_H
#define WAVSPEC_PICTURE_PLOT_H

#include <cstdlib>
#include <memory>
#include <vector>

#include "axes.h"

struct PlotGeometry {
  int panels = 1;
  int bins = 0;          // values per record, bin k at frequency k * binWidth
  double binWidth = 1;
  int width = 0, height = 0;
  Scale frequency;       // maps the rows; row 0 at the top shows frequency.hi
  Scale time;            // maps the columns
  double first = 0;      // record b stands for the time span
  double step = 1;       // [first + b step, first + (b + 1) step)
};

class PlotGrid {
 public:
  explicit PlotGrid(const PlotGeometry& geometry);

  // Records must come in block order within each panel; records that
  // share columns are merged in bin space and drawn into the rows once.
  void Add(int panel, long block, const double* magnitudes);
  // Draws what Add still holds; call once the records are in.
  void Flush();
  // Takes the maximum of this grid and another of the same geometry.
  void MergeFrom(const PlotGrid& other);

  int Width() const { return g_.width; }
  int Height() const { return g_.height; }
  int Panels() const { return g_.panels; }
  // The magnitude shown at column x, row y (0 at the top) of a panel.
  float At(int panel, int x, int y) const { return Cell(panel, x)[y]; }
  float Largest() const { return largest_; }

 private:
  float* Cell(int panel, long x) const { return cells_.get() + (static_cast<std::size_t>(panel) * g_.width + x) * g_.height; }
  void Draw(int panel);

  PlotGeometry g_;
  std::vector<int> rowFirst_, rowEnd_;  // row y shows the maximum of bins [first, end)
  // Panel, column, row; malloc'd, so that a picture too large for the
  // memory there is gets a message rather than an abort.
  std::unique_ptr<float[], decltype(&std::free)> cells_{nullptr, std::free};
  // Per panel: the columns [first, end) of the records merged so far, and
  // their maximum per bin.
  std::vector<long> pendingFirst_, pendingEnd_;
  std::vector<std::vector<double>> pending_;
  float largest_ = 0;
};

#endif

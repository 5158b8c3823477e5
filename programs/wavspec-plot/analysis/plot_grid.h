// The plot area's magnitudes: records mapped to columns and bins to rows,
// merged where several meet in one pixel (shrinking) by their maximum or
// their mean power, and the nearest one repeated where there are fewer
// than pixels (enlarging).
#ifndef WAVSPEC_PLOT_PLOT_GRID_H
#define WAVSPEC_PLOT_PLOT_GRID_H

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/failure.h"
#include "plan/plan.h"

// Lane buffers (see PlotGrid::LargestSquaresFor) handed from one grid to
// the next: a thread makes a grid for every range it takes, and fresh
// buffers for each let glibc's heap of every thread grow (bench/results.md,
// "Lane buffers handed on"). One per thread, outliving the
// grids made with it; a plain object rather than a thread_local, whose
// destructor glibc must register when the thread first touches it, and
// aborts the process when that registration runs out of memory.
class SpareLanes {
 public:
  SpareLanes() = default;
  ~SpareLanes();
  SpareLanes(const SpareLanes&) = delete;
  SpareLanes& operator=(const SpareLanes&) = delete;
  // A buffer of `size` doubles, aligned: a spare one of that size, or a
  // new one (std::bad_alloc when the memory is not there).
  double* Take(std::size_t size);
  // Keeps a buffer from Take for the next grid, or frees it.
  void GiveBack(double* lanes, std::size_t size);

 private:
  void Clear();
  std::vector<double*> buffers_;
  std::size_t size_ = 0;  // doubles in each
};

class PlotGrid {
 public:
  // A grid of the mapping's panels, plot size, scales and record spans
  // (kept by value); out of memory when its cells cannot be had.
  static Result<std::unique_ptr<PlotGrid>> Make(const PlotMapping& mapping);
  ~PlotGrid();
  PlotGrid(const PlotGrid&) = delete;
  PlotGrid& operator=(const PlotGrid&) = delete;
  // A grid of only the columns [firstColumn, endColumn), for a range of
  // records that go nowhere else, taking its lane buffers from `spares`
  // and giving them back there; null when the memory is not there.
  static std::unique_ptr<PlotGrid> Part(const PlotMapping& mapping, long firstColumn, long endColumn,
                                        SpareLanes& spares);

  // Records must come in block order within each panel; records that
  // share columns are merged in bin space and drawn into the rows once.
  // With `squared` the values are the magnitudes' squares before their
  // roots (LargeTransform::SquaredMagnitudes4), which the maximum merges
  // as they are, the root taken once per bin and column.
  void Add(int panel, long block, const double* values, bool squared = false);
  // Where `width` blocks from `block` on, all going to the same columns,
  // may keep their squared magnitudes in the lanes' layout (LargeTransform::
  // WideLargestSquares, for finite samples): N/2 times width doubles,
  // aligned, where their largest is folded into the column's maximum
  // before anything else comes to it. Null when they may not (another
  // merge, blocks of several columns, none held here): Add them then.
  double* LargestSquaresFor(int panel, long block, int width);
  // Whether Add takes squared values (the maximum merge of audio); where
  // it does not, they are given their roots first.
  bool TakesSquares() const;
  // Draws what Add still holds; call once the records are in.
  void Flush();
  // Forgets every record, or those of columns [first, end).
  void Clear();
  void ClearColumns(long first, long end);
  // Takes in another grid of the same mapping that was given other records;
  // the two must not share a column (see SameColumns).
  void MergeFrom(const PlotGrid& other);
  // The columns [first, end) that a block goes to; first >= end when it
  // goes to none.
  void ColumnsOf(long block, long& first, long& end) const;
  // Whether blocks a and b go to the same columns, where they are merged:
  // a range of blocks handed to a grid of its own must not begin inside
  // such a run.
  bool SameColumns(long a, long b) const;

  // The columns [first, end) that records spanning [from, to) seconds go
  // to; first >= end when outside the plot. atStart and atEnd: these are the
  // first or the last records, which reach the axis's ends (PlotMapping::reachEdges).
  void ColumnsOfSpan(double from, double to, bool atStart, bool atEnd, long& first, long& end) const;
  // Takes column x of a panel, row by row, in the maximum with what it holds.
  void MergeColumn(int panel, long x, const float* rows);

  // The magnitude shown at column x, row y (0 at the top) of a panel.
  float At(int panel, int x, int y) const { return Cell(panel, x)[y]; }
  // Column x of a panel, its rows from the top.
  const float* ColumnAt(int panel, int x) const { return Cell(panel, x); }
  const PlotMapping& Mapping() const { return mapping_; }
  // The largest finite record value added (for a record file's 0 dB: the
  // largest value of the records drawn, however they merge).
  float Largest() const { return largest_; }

 private:
  float* Cell(int panel, long x) const;
  void Draw(int panel);
  void FoldLanes(std::size_t panel);

  PlotGrid(const PlotMapping& mapping, long firstColumn, long endColumn, SpareLanes* spares);

  const PlotMapping mapping_;
  SpareLanes ownSpares_;  // where no thread's were given
  SpareLanes& spares_;
  long firstColumn_, endColumn_;        // the columns held
  std::vector<int> rowFirst_, rowEnd_;  // row y shows the maximum of bins [first, end)
  // Panel, column, row; malloc'd, so that a picture too large for the
  // memory there is gets a message rather than an abort.
  std::unique_ptr<float[], decltype(&std::free)> cells_{nullptr, std::free};
  // Per panel: the columns [first, end) of the records merged so far, their
  // maximum (or sum of squares) per bin, and how many there were.
  // pendingSquared_: whether those values are squares of magnitudes.
  std::vector<long> pendingFirst_, pendingEnd_, pendingCount_;
  std::vector<char> pendingSquared_;
  std::vector<std::vector<double>> pending_;
  std::vector<double> roots_;  // a squared record's magnitudes, where they are needed
  // Per panel: the largest squares kept in lanes (see LargestSquaresFor),
  // of how many blocks (0: none held), `laneWidth_` lanes each.
  std::vector<double*> lanes_;
  std::vector<long> laneBlocks_;
  int laneWidth_ = 0;
  float largest_ = 0;
};

// The records of an input whose length is known only at its end (a pipe),
// kept at a fine step: each column holds a power of two of consecutive
// blocks, with pairs of columns merged whenever there would be more than
// four per pixel of the widest plot the stream could give (fewer, but two,
// past 32 MiB). Memory stays bounded whatever the length. Once the blocks
// of one column straddle the plot's columns, they all go to the column
// that holds their middle, so the picture is the file's to within half a
// column.
// The mapping's rows and merge are used; the time axis is that of the grid
// given to Into, made from the completed plan.
class GrowingGrid {
 public:
  explicit GrowingGrid(const PlotMapping& mapping);

  // Blocks must come in order within each panel, from block 0.
  void Add(int panel, long block, const double* magnitudes, bool squared = false);
  bool TakesSquares() const { return false; }
  double* LargestSquaresFor(int, long, int) { return nullptr; }
  // The columns, merged as records meeting in one pixel are, into the plot.
  void Into(PlotGrid& grid) const;

 private:
  const float* Column(int panel, long column) const {
    return cells_.data() + (static_cast<std::size_t>(panel) * capacity_ + static_cast<std::size_t>(column)) *
                               static_cast<std::size_t>(height_);
  }
  float* Column(int panel, long column) {
    return const_cast<float*>(static_cast<const GrowingGrid*>(this)->Column(panel, column));
  }
  void MergePairs();

  const PlotMapping mapping_;
  int height_;
  std::size_t capacity_;  // columns per panel
  long perColumn_ = 1;    // blocks in each column
  long used_ = 0;         // columns begun
  std::vector<int> rowFirst_, rowEnd_;
  std::vector<float> cells_;   // panel, column, row: the largest magnitude, or the summed power
  std::vector<long> counts_;   // records in each column
  std::vector<double> roots_;  // a squared record's magnitudes
};

#endif

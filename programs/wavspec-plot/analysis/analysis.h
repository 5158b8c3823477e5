// Every record of the plan from the source into the grid, on as many
// threads as help.
#ifndef WAVSPEC_PLOT_ANALYSIS_H
#define WAVSPEC_PLOT_ANALYSIS_H

#include "large_fft.h"

class GrowingGrid;
class PlotGrid;
class SpectrumSource;
struct Plan;

// The cores this process may run on (taskset, cpusets), at least one.
long UsableCores();

// The transform for the plan's N; Die when its tables cannot be had.
LargeTransform PrepareTransform(const Plan& plan);

// What the analysis met besides the records.
struct AnalysisReport {
  long endedAt = -1;         // where the input ended when before its header said it would (samples), else -1
  long frames = -1;          // an input of unknown length: the samples per channel it held
  bool madeUpEnd = false;    // libsndfile went on with made-up samples after them
  long nonFinite = 0;        // NaN or infinite samples (record values), drawn at the top of the scale
  long firstNonFinite = -1;  // the first one's sample (record)
};

// A seekable input is cut into ranges of blocks analysed side by side, each
// into a grid of its own, merged at the end, so the picture is the same
// bytes as from one pass; an input that cannot be reached by seeking where
// it said it could is read again in one pass. Every thread is joined before
// this returns or ends the run with Die (a source's error, or out of memory
// anywhere).
AnalysisReport Analyse(SpectrumSource& source, const Plan& plan, const LargeTransform& transform, PlotGrid& grid);

// An input of unknown length, read to its end into a growing grid.
AnalysisReport AnalyseStream(SpectrumSource& source, const Plan& plan, const LargeTransform& transform,
                             GrowingGrid& grid);

#endif

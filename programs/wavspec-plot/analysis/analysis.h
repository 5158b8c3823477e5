// Every record of the plan from the source into the grid, on as many
// threads as help.
#ifndef WAVSPEC_PLOT_ANALYSIS_H
#define WAVSPEC_PLOT_ANALYSIS_H

#include <vector>

#include "core/failure.h"
#include "large_fft.h"

class GrowingGrid;
class PlotGrid;
class SpectrumSource;
struct Analysis;
struct StreamEnd;

// The transform for the analysis's N; out of memory when its tables cannot
// be had.
Result<LargeTransform> PrepareTransform(const Analysis& analysis);

// What the analysis met besides the records.
struct AnalysisReport {
  long endedAt = -1;         // where the input ended when before its header said it would (samples), else -1
  long frames = -1;          // an input of unknown length: the samples per channel it held
  bool madeUpEnd = false;    // libsndfile went on with made-up samples after them
  long nonFinite = 0;        // NaN or infinite samples (record values), drawn at the top of the scale
  long firstNonFinite = -1;  // the first one's sample (record)
};

// One report of the runs of an analysis (each range's, or a stream's):
// the earliest early end, the first non-finite sample and their count.
AnalysisReport ReportOf(const std::vector<StreamEnd>& results);

// Every record of the analysis into the grid. A seekable input is cut into
// ranges of blocks analysed side by side, each into a grid of its own,
// merged at the end, so the picture is the same bytes as from one pass; an
// input that cannot be reached by seeking where it said it could is read
// again in one pass. Every thread is joined before this returns, with the
// report or the first failure (a source's, or out of memory that a range
// run again on this thread could not get past).
Result<AnalysisReport> Analyse(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                               PlotGrid& grid);

// An input of unknown length, read to its end into a growing grid.
Result<AnalysisReport> AnalyseStream(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                                     GrowingGrid& grid);

#endif

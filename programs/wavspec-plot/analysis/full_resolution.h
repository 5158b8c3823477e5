// Every block of the analysis at full resolution, not merged into a plot:
// for arrays of magnitudes (the Python module). Disjoint ranges of blocks
// run side by side on up to the threads asked for, each block's
// magnitudes going once to the sink, so that what the sink gathers is the
// same bits on any number of threads.
#ifndef WAVSPEC_PLOT_FULL_RESOLUTION_H
#define WAVSPEC_PLOT_FULL_RESOLUTION_H

#include "analysis/analysis.h"
#include "input/sources.h"

// Receives block `block` (0 <= block < analysis.blocks) of panel `panel`:
// its N/2 magnitudes in the source's units. Called from several threads at
// once, never twice for the same block of a panel (but again for every
// block, from the start, where a range could not be reached by seeking).
using BlockSink = void (*)(void* context, int panel, long block, const double* magnitudes);

// Every block of a source of known length (not Streamed()) on up to
// `threads` threads (0: every usable core). Every thread is joined before
// this returns, with the report or the first failure.
Result<AnalysisReport> AnalyseBlocks(SpectrumSource& source, const Analysis& analysis, const LargeTransform& transform,
                                     long threads, BlockSink sink, void* context);

// Every block of a source of unknown length (Streamed(): a pipe), read to
// its end in one pass on this thread; the report's `frames` is its length.
Result<AnalysisReport> AnalyseStreamBlocks(SpectrumSource& source, const Analysis& analysis,
                                           const LargeTransform& transform, BlockSink sink, void* context);

#endif

// The blocks of one range of the analysis, from a window of samples
// through the transform to the sinks: as many blocks at a time as the code
// path's vectors hold while that many remain, then four, then one, each
// panel's group weighted straight from the window into the lanes.
#ifndef WAVSPEC_PLOT_BLOCK_LOOP_H
#define WAVSPEC_PLOT_BLOCK_LOOP_H

#include "input/sample_window.h"
#include "input/sources.h"

class LargeTransform;
struct Analysis;

// What one range runs: blocks [request.first, lastBlock] (lastBlock -1:
// up to where an input of unknown length ends), reading no further into
// the input than readLimit (-1: its end).
struct BlockRun {
  const Analysis& analysis;
  const LargeTransform& transform;
  const StreamRequest& request;
  long lastBlock;
  long readLimit;
};

// Runs the blocks from a window whose next sample is the input's own first
// needed one. Returns the input's length where its end decided the last
// block (an input of unknown length), else -1. std::bad_alloc when the
// lanes cannot be had.
template <typename T, typename Reader>
long RunBlocks(SampleWindow<T, Reader>& window, const BlockRun& run, const RecordSink& sink, const LanesSink& laneSink);

#endif
